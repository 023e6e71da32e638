// The virtual-zone agent: the supervisor's zones (MTS messages, or policy
// nodes of policy-download user 8) recorded in the sender's zone row and
// programmed into the data path, their deletes, and the removal of port
// channels and of all zones for the agent's other parts.
//
// Locking: none; every entry point runs on the agent's main thread.
#pragma once

#include <cstdint>

#include "krdov_cache.h"
#include "krpdlagent.h"
#include "mts.h"

extern uint32_t kr_debug_print_krvsimagent;

constexpr uint32_t MTS_OPC_VSIM_ADD = 0x22c01;
constexpr uint32_t MTS_OPC_VSIM_MOD = 0x22c02;
constexpr uint32_t MTS_OPC_VSIM_DEL = 0x22c03;
constexpr uint32_t KR_VSIM_PDL_CALLBACKS = 5;
constexpr uint32_t KR_VSIM_REC_MEMBERS = 256;   // slots of the zone record
// A zone's member count travels in one byte of op 338's record.
constexpr uint32_t KR_VSIM_AGENT_MAX_MEMBERS = 255;
// if_index_type of an interface entry.
enum : uint8_t { KR_VSIM_INTF_INSIDE = 0, KR_VSIM_INTF_OUTSIDE = 1, KR_VSIM_INTF_MEMBER = 2 };
// An entry's status: 0 handled by this host; entries of status 2 are left
// out of a stored-only answer.
constexpr uint32_t KR_VSIM_INTF_HANDLED = 0;
constexpr uint32_t KR_VSIM_INTF_SKIPPED = 2;

// The zone record of op 338 as the agent fills it (kr_vsim_dpa_vzone_encode
// writes its 3,104 bytes).
struct kr_vsim_dpa_vzone_t {
    uint16_t vzone_id;
    uint32_t inside_ltl;
    uint32_t outside_ltl;
    uint8_t default_action;
    uint8_t enabled;
    uint8_t num_member_ltls;
    uint32_t member_ltl[KR_VSIM_REC_MEMBERS];
    uint32_t member_status[KR_VSIM_REC_MEMBERS];
    uint32_t member_ifindex[KR_VSIM_REC_MEMBERS];
    uint32_t inside_ifindex;
    uint32_t outside_ifindex;
    uint32_t inside_status;
    uint32_t outside_status;
};

extern const kr_pdl_callback_row_t kr_vsim_pdl_callback_table_t[KR_VSIM_PDL_CALLBACKS];

// Installs the three handlers (failures only logged) and policy-download
// user 8; that installation's result.
int kr_vsim_agent_init(void);
// Uninstalls user 8 and the three handlers; the last uninstall's result.
int kr_vsim_agent_exit(void);

// Handlers: 0, or negative (no answer); the framework frees the message.
int kr_vsim_add_vzone(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vsim_modify_vzone(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vsim_delete_vzone(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

// Policy-download callbacks of user 8.
int kr_vsimagent_open(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id, uint64_t node_id,
                      uint8_t *payload, uint32_t length, void **out, uint32_t *out_length);
int kr_vsimagent_add_plcy(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                          uint64_t node_id, uint8_t *payload, uint32_t length, void **out, uint32_t *out_length);
// The zone add on the node's data; its result.
int kr_vsimagent_add_plcy_node(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                               uint64_t node_id, uint8_t *payload, uint32_t length, void **out,
                               uint32_t *out_length);
int kr_vsimagent_program(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                         uint64_t node_id, uint8_t *payload, uint32_t length, void **out, uint32_t *out_length);
int kr_vsimagent_add_pinst(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                           uint64_t node_id, uint8_t *payload, uint32_t length, void **out, uint32_t *out_length);

// Nonzero: op 341 clears every zone of the data path (caches untouched); 0 does nothing.
void kr_vsim_cleanup(uint32_t do_cleanup);
// Op 395: the channel leaves the zone that holds it.
void kr_vsimagent_remove_pc(uint32_t pc_ltl);
// Adds the service ports of the zones of the listed local ports (interface
// indexes in network byte order) to multi-destination LTL 'mdl_ltl' (op 147),
// each zone once.
void kr_vsimagent_add_ltl(uint32_t mdl_ltl, const uint32_t *ifindexes, uint32_t count);

// Initial values; -1 for a null record.
int kr_vsim_dpa_vzone_init(kr_vsim_dpa_vzone_t *rec);
void kr_vsim_dpa_vzone_print(const kr_vsim_dpa_vzone_t *rec);
// The 3,104 bytes of op 338.
void kr_vsim_dpa_vzone_encode(const kr_vsim_dpa_vzone_t *rec, uint8_t *out);
// The zone row's value of 'rec'; 0, or -1 for a member LTL that is no port.
int kr_prepare_vsim_update_cfg(kr_vsim_zone_t *value, const kr_vsim_dpa_vzone_t *rec);
