// Flow-monitoring sessions: the agent's transactions that deliver a
// monitor's records (operation 188) and removals (189), verify them (185),
// and commit (186) or abort (187) them into one of the four policy tables;
// the two session slots (199); the switch of the table in force for packet
// lookup (468, 469); the teardown of one table (224).
//
// Locking: the agent issues these operations one at a time from one thread;
// the session records and the lookup table id take no lock. Installation
// and its checks lock the LTL's policy entry themselves (krnf_cache.h).
// Operation 468 swaps the table in force while packets flow: the pointer is
// stored and read as one word.
#pragma once

#include <cstdint>

#include "krlist.h"
#include "krnf_cache.h"
#include "krnf_parser.h"

// Bit 0x80 error messages, 0x10 traces, 0x08 the trace of a switch to the
// table already in force.
extern uint32_t kr_debug_print_krnetflow_config;

constexpr uint32_t KR_NF_SESSIONS = 2;

// The record of operations 188 and 189: u32 monitor id, u32 data type, the
// payload from byte 8.
constexpr uint32_t KR_NF_CONF_HDR = 8;
enum : uint32_t {
    KR_NF_DATA_FLOW_DEF = 7,
    KR_NF_DATA_FLOW_BUILD = 10,
    KR_NF_DATA_FLOW_MON = 11,
    KR_NF_DATA_FLOW_MON_IF_CONFIG = 12,
    KR_NF_DATA_FLOW_MON_ATTR = 13,
};
constexpr uint32_t KR_NF_FLOW_MON_SIZE = 475;       // name 0, description 64, id 128, size 132, type 136
constexpr uint32_t KR_NF_FLOW_MON_ATTR_SIZE = 76;   // active 64, inactive 68, permanent 72 (seconds)
constexpr uint32_t KR_NF_IF_CONFIG_SIZE = 80;       // LTL 0, u8 interface type 4, direction 8, traffic 12
constexpr uint32_t KR_NF_DEFAULT_CACHE_ENTRIES = 65536;

enum : uint32_t {
    KR_NF_DP_SES_OPC_ADD_MON_INST = 1,
    KR_NF_DP_SES_OPC_DEL_MON_INST = 2,
};

// One FLOW_MON_IF_CONFIG record of a session, with what its check reserved.
struct kr_nf_pol_intf_t {
    kr_list_element_t link;
    uint8_t cfg[KR_NF_IF_CONFIG_SIZE];   // the payload as received
    uint32_t ltl;
    uint8_t intf_type;
    uint32_t direction;
    uint32_t traffic;
    uint32_t immediate;                  // 1 only in the forced delete's own entry
    kr_nf_applied_cfg_t *rsvd_cfg;       // the array install or uninstall will put in the slot
    kr_nf_applied_cfg_t *rsvd_entry;     // install: the entry in it to fill
    uint32_t already_applied;
};

// Everything a session holds for one monitor id.
struct kr_nf_pol_inst_t {
    kr_list_element_t link;
    uint32_t monitor_id;
    uint32_t opcode;                     // KR_NF_DP_SES_OPC_*, fixed by the first record
    uint8_t *nf_mon;                     // copy of the FLOW_MON payload, or null
    uint8_t *mon_attr;                   // copy of the FLOW_MON_ATTR payload, or null
    flow_def *fd;                        // until verify hands it to a new monitor
    xty_build *build;
    kr_list_t intf_list;                 // "KR NF Policy interface list"
};

struct kr_nf_dp_ses_t {
    uint32_t state;                      // 0 free, 1 open
    uint32_t dov_id;
    uint32_t table_id;
    kr_list_t pol_instances;             // "KR NF Policy instances List"
    kr_list_t ses_interfaces;            // "KR NF Session Interfaces List"
};
extern kr_nf_dp_ses_t kr_nf_dp_ses[KR_NF_SESSIONS];

// The id of the table in force for packet lookup.
extern uint32_t kr_nf_lookup_table_id;
uint32_t kr_nf_get_lookup_table_id(void);

// Counters of the statistics block.
enum : uint32_t {
    KR_NF_STAT_SES_OPEN = 0, KR_NF_STAT_SES_VERIFY, KR_NF_STAT_SES_COMMIT, KR_NF_STAT_SES_ABORT,
    KR_NF_STAT_SES_ADD_MON, KR_NF_STAT_SES_DEL_MON,
    KR_NF_STAT_MODULE_CLEANUP = 10,
    KR_NF_STAT_OPEN_FAIL = 11, KR_NF_STAT_VERIFY_FAIL, KR_NF_STAT_COMMIT_FAIL, KR_NF_STAT_ABORT_FAIL,
    KR_NF_STAT_ADD_MON_FAIL, KR_NF_STAT_DEL_MON_FAIL,
    KR_NF_STAT_STATUS0 = 21,             // status s counts at 21 + s, s up to 40
    KR_NF_STAT_NO_FREE_FLOWS = 62, KR_NF_STAT_LOST_FLOWS = 63,
    KR_NF_STAT_IN_PERM_FULL = 66, KR_NF_STAT_IN_MEM_FAIL, KR_NF_STAT_IN_MCAST, KR_NF_STAT_IN_NON_IP,
    KR_NF_STAT_IN_LOCK_FAIL, KR_NF_STAT_IN_NO_POLICY,
    KR_NF_STAT_POST_IN_PERM_FULL = 74,
    KR_NF_STAT_OUT_PERM_FULL = 79, KR_NF_STAT_OUT_MEM_FAIL, KR_NF_STAT_OUT_MCAST, KR_NF_STAT_OUT_NON_IP,
    KR_NF_STAT_OUT_LOCK_FAIL, KR_NF_STAT_OUT_NO_POLICY,
};

// ---- Operations ------------------------------------------------------------------------------------

// 199: buffer {u32 dov id, u32 table id}; word 0 becomes the session id. 0 / 1.
uint32_t kr_nf_ses_open(uint32_t arg, void *buf);
// 188 and 189: one record of *len bytes for session 'session'. 0 / 1.
uint32_t kr_nf_add_monitor_config(uint32_t session, void *buf, uint32_t *len);
uint32_t kr_nf_del_monitor_from_intf(uint32_t session, void *buf, uint32_t *len);
// 185, 186, 187: 0 / 1.
uint32_t kr_nf_ses_verify(uint32_t session);
uint32_t kr_nf_ses_commit(uint32_t session);
uint32_t kr_nf_ses_abort(uint32_t session);
// 224: aborts the table's sessions and rebuilds the table: 0, or all ones.
uint32_t kr_nf_cleanup(uint32_t table_id);
// 468: always 0. 469: 0 with the lookup table id, 2 without a buffer.
uint32_t kr_nf_switch_pinst_table(uint32_t table_id, void *buf);
uint32_t kr_nf_get_lookup_table(uint32_t arg, void *buf);

// ---- Internal --------------------------------------------------------------------------------------

// A failure of an operation: its failure counter and, for a status up to
// 40, that status's counter.
void kr_nf_count_failure(uint32_t failures, uint32_t status);

// 0 with the record, 9 (null) when absent, 3 for a session above 1 or no out.
uint32_t kr_nf_policy_lookup(uint32_t session, kr_nf_pol_inst_t **out, uint32_t monitor_id);
uint32_t kr_nf_interface_lookup(uint32_t session, kr_nf_ses_intf_t **out, uint32_t ltl);
// Makes sure the session has a session interface for the LTL: 0; 2 no
// memory; 3 bad session.
uint32_t kr_nf_interface_update(uint32_t session, uint32_t ltl);

// Module start and stop (kr_nf_config_init and its kin) return 3, 0 when a
// list cannot be made, all ones above table 3.
uint32_t kr_nf_config_init(void);
uint32_t kr_nf_config_exit(void);
uint32_t kr_nf_config_init_table(uint32_t table_id);
uint32_t kr_nf_config_exit_table(uint32_t table_id);
