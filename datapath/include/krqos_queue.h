// Uplink class queues: every queuing class of an uplink's (or its port
// channel's) queuing policy is a queue of the class's host pool on the
// uplink's host port, with a bandwidth share. Per uplink the data path keeps
// who refers to each queue, the configured and current shares, the queue
// counters with their baseline and rates, and the congestion that dynamic
// fair queuing acts on. The four QoS tables each keep the queues they want
// per uplink and per port channel (the pending records), applied at commit
// and table switch.
//
// Everything here runs in the control context (data-path operations from the
// agent and the tools, commit and table switch), one call at a time; nothing
// takes a lock of its own. The packet path reads only the pool table
// (krqos.h).
#pragma once

#include <cstdint>

#include "krqos.h"
#include "krqos_table.h"

extern uint32_t kr_debug_print_krqosdq;

constexpr uint32_t KR_QOS_UPLINK_FIRST = 17;
constexpr uint32_t KR_QOS_UPLINK_LAST = 48;
constexpr uint32_t KR_QOS_UPLINKS = 32;
constexpr uint32_t KR_QOS_LTL_TABLE_SIZE = 49;   // indexed by LTL 0..48
constexpr uint32_t KR_QOS_PC_FIRST = 561;
constexpr uint32_t KR_QOS_PC_LAST = 568;
constexpr uint32_t KR_QOS_PCS = 8;
constexpr uint32_t KR_QOS_PC_MEMBERS = 8;

inline bool kr_qos_is_uplink(uint32_t ltl) { return ltl >= KR_QOS_UPLINK_FIRST && ltl <= KR_QOS_UPLINK_LAST; }
inline bool kr_qos_is_pc(uint32_t ltl) { return ltl >= KR_QOS_PC_FIRST && ltl <= KR_QOS_PC_LAST; }

// Who refers to a class's queue on an uplink: each lookup table, the
// uplink's own policy (its LTL), a port channel it belongs to.
struct kr_qos_qref_t {
    uint8_t tables[KR_QOS_MAX_TABLES];
    uint32_t ltl;
    uint32_t pc_ltl;
};

struct kr_qos_queue_t {
    uint64_t bw;            // percent of the link
    uint64_t queue_depth;   // 0: none given
    uint32_t switchportid;
    uint32_t pc_ltl;        // all ones when added directly
    uint32_t tblid;
    uint32_t refcnt;
};

// Six counters as the host keeps them ("in" includes the dropped ones).
struct kr_qos_queue_stats_t {
    uint64_t pkts_in, bytes_in, pkts_out, bytes_out, pkts_dropped, bytes_dropped;
};
static_assert(sizeof(kr_qos_queue_stats_t) == 48);
enum : uint32_t {
    KR_QOS_QC_PKTS_IN = 0,
    KR_QOS_QC_BYTES_IN = 1,
    KR_QOS_QC_PKTS_OUT = 2,
    KR_QOS_QC_BYTES_OUT = 3,
    KR_QOS_QC_PKTS_DROP = 4,
    KR_QOS_QC_BYTES_DROP = 5,
    KR_QOS_QC_COUNTERS = 6,
};

// A class's rates. 'rate' holds the 8-second rates of op 695 (per second,
// bytes), which ops 506 and 240 report; 'period' the fair-queuing pass's
// 3-second rates (packets and kilobytes per second, drops added into packets
// in), from which congestion and deficits are reckoned. Kept apart so that
// neither pass overwrites what the other's readers expect.
struct kr_qos_q_rate_t {
    uint32_t rate[KR_QOS_QC_COUNTERS];
    uint64_t prev[KR_QOS_QC_COUNTERS];
    uint32_t period[KR_QOS_QC_COUNTERS];
};

// A share table: percent per class, its rate in kilobytes per second.
struct kr_qos_pie_t {
    uint32_t shares[KR_QOS_MAX_NODES_PER_LC];
    uint64_t bytes[KR_QOS_MAX_NODES_PER_LC];
    uint32_t changed;
};

struct kr_qos_uplink_q_t {
    kr_qos_qref_t qref[KR_QOS_MAX_NODES_PER_LC];
    kr_qos_queue_t *queue[KR_QOS_MAX_NODES_PER_LC];
    uint32_t policy_id[KR_QOS_MAX_NODES_PER_LC];
    uint32_t switchportid;
    kr_qos_queue_stats_t *q_stats[KR_QOS_MAX_NODES_PER_LC];
    kr_qos_queue_stats_t *q_stats_initial[KR_QOS_MAX_NODES_PER_LC];
    uint32_t pgid;
    uint32_t speed;   // kilobytes per second
    uint64_t ingress_bytes[KR_QOS_MAX_NODES_PER_LC];
    uint64_t bytes_out_total;
    uint64_t ingress_total;
    uint32_t rate_in, rate_out;
    kr_qos_pie_t *pie;      // configured shares
    kr_qos_pie_t *dq_pie;   // current shares, moved by fair queuing
    kr_qos_q_rate_t *q_rate[KR_QOS_MAX_NODES_PER_LC];
    uint32_t deficit[KR_QOS_MAX_NODES_PER_LC];
    uint8_t congested;
};
extern kr_qos_uplink_q_t *kr_qos_ltl_table[KR_QOS_LTL_TABLE_SIZE];

// Port-channel members as the add-instance records last reported them.
struct kr_qos_pc_mbr_t {
    uint32_t member_ltl[KR_QOS_PC_MEMBERS];
    uint32_t count;
};
extern kr_qos_pc_mbr_t *qos_pc_mbr_info;

// ---- Queues (krqos_uplinkq.cpp) ------------------------------------------------------------------

int kr_qos_add_queue(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth, uint32_t pc_ltl,
                     uint32_t policy_id, uint32_t tblid);
int kr_qos_update_queue_entry(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth, uint32_t pc_ltl,
                              uint32_t policy_id, uint32_t tblid);
int kr_qos_modify_queue_params(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth);
// A new current share (fair queuing): the host's refusal is returned and
// changes nothing.
int kr_qos_modify_queue_bw(uint32_t lclassid, uint32_t ltl, uint64_t bw);
int kr_qos_set_qref(uint32_t ltl, uint32_t lclassid, uint32_t pc_ltl, uint32_t tblid);
void kr_qosq_uncond_remove(uint32_t ltl, uint32_t lclassid);
void kr_qosq_del_class_on_phy_ltl(uint32_t ltl, uint32_t via, uint32_t lclassid);
int kr_qosq_delete_by_class(uint32_t lclassid);
int kr_qosq_delete_by_phy_ltl(uint32_t ltl, uint32_t via);
int kr_qos_reprogram_q(uint32_t ltl);                                               // 694
int kr_qos_q_cleanup(uint32_t keep_pools);                                          // 554
int kr_qos_delete_queue_from_node(uint32_t arg, void *buf1, void *buf2);            // 688
int kr_test_qos_add_queue(uint32_t arg, void *request);                             // 462
// The number of classes with a queue on the uplink.
uint32_t kr_qos_get_uplink_class_num(uint32_t ltl);

// ---- Shares ----------------------------------------------------------------------------------------

int kr_qos_q_update_uplink_pie(kr_qos_pie_t *pie, uint32_t lclassid, uint32_t shares, uint32_t capacity);
int kr_qos_q_resize_uplink_pie(kr_qos_pie_t *pie, uint32_t lclassid);
uint32_t kr_qos_q_get_pie_sum(const kr_qos_pie_t *pie, uint32_t except);
int kr_qos_q_validate_uplink_pie(const kr_qos_pie_t *pie, uint32_t lclassid, int32_t shares);
int kr_qos_q_get_uplink_pie(const kr_qos_pie_t *pie, uint32_t *out);
uint32_t kr_qos_q_get_uplink_pie_shares(uint32_t ltl, uint32_t lclassid);
uint64_t kr_qos_q_get_uplink_pie_bytes(uint32_t ltl, uint32_t lclassid);
uint32_t kr_qos_q_convert_bytes_to_shares(uint32_t rate, uint32_t ltl);
void kr_qos_q_display_uplink_pie(const kr_qos_pie_t *pie);
void kr_qos_q_reset_dq_pie(uint8_t restore);

// ---- Statistics, rates and congestion (krqos_qstats.cpp) -------------------------------------------

int kr_qos_get_per_uplink_qstats(uint32_t ltl, uint32_t lclassid);
int kr_qos_get_qstats(uint32_t ltl, void *rec);                                     // 464
int kr_qos_clear_qstats(uint32_t ltl, void *rec);                                   // 707
int kr_qos_get_per_uplink_stats(uint32_t ltl);
int kr_test_qos_get_uplink_stats(uint32_t ltl);                                     // 463
void kr_qos_display_per_uplink_stats(uint32_t ltl);
int kr_per_qrate_update(void);                                                      // 695
int kr_qos_get_qrate(uint32_t ltl, void *rec);                                      // 506
int kr_qos_q_calc_rate(void);
int kr_qos_q_calc_uplink_rate(uint32_t ltl);
uint32_t kr_qos_q_get_local_deficit(uint32_t ltl, uint32_t lclassid);
uint8_t kr_qos_q_is_uplink_congested(uint32_t ltl);
uint32_t kr_qos_q_get_byte_rateIn(uint32_t ltl);
int kr_qos_q_set_ingress_rate(uint32_t ltl, uint32_t lclassid, uint64_t bytes);
int kr_qos_dump_queue_info(void);                                                   // 470

// ---- Pending tables and port-channel members (krqos_qpending.cpp) ---------------------------------

int kr_qos_queue_init(void);
void kr_qos_queue_exit(void);
int kr_qos_init_queues(void);
kr_qos_qinfo_t *kr_qos_get_reg_qinfo(uint32_t tbl, uint32_t ltl);
kr_qos_qinfo_t *kr_qos_get_pc_qinfo(uint32_t tbl, uint32_t pc_ltl);
// The add-instance record's port-channel members.
int kr_qos_upd_pc_mbr_info(const uint8_t *inst_req);
int kr_qosq_delete_by_pc_ltl(uint32_t pc_ltl);
int kr_qosq_delete_by_table(uint32_t tblid);
int kr_qosq_table_switch_prep(uint32_t old_tblid);
int kr_qosq_create_pending(uint32_t tblid);
// Gives a pool to every class that table tblid's pending records want a
// queue for and that has none, the class's own held pool first.
void kr_qosq_pool_pending_classes(uint32_t tblid);
int kr_qos_q_add_pc_member(uint32_t member, void *inst_req);                        // 568
int kr_qos_q_delete_pc_member(uint32_t member, void *rec);                          // 569
uint32_t kr_get_qos_queue_policyid(uint32_t ltl);                                   // 708

// ---- Dynamic fair queuing (krqos_dq.cpp) ----------------------------------------------------------

constexpr uint32_t KR_QOS_DQ_GROUPS = 16;
constexpr uint32_t KR_QOS_PG_NAME_SIZE = 81;

struct kr_qos_dq_stats_t {
    uint32_t classid;
    int32_t value;
};
struct kr_qos_uplink_pg_t {
    uint32_t members;
    uint32_t nclasses;
    uint32_t member[KR_QOS_LTL_TABLE_SIZE];
    uint32_t word1[KR_QOS_MAX_NODES_PER_LC];
    uint32_t word2[KR_QOS_MAX_NODES_PER_LC];
    kr_qos_dq_stats_t *global[KR_QOS_MAX_NODES_PER_LC];
    kr_qos_dq_stats_t *sorted[KR_QOS_MAX_NODES_PER_LC];
    char name[KR_QOS_PG_NAME_SIZE];
};
extern kr_qos_uplink_pg_t *uplink_pg_table[KR_QOS_DQ_GROUPS];
extern uint8_t kr_qos_dq_enabled;

uint32_t krqos_dq_init(uint32_t ltl);
uint32_t krqos_dq_initialize_pg(uint32_t ltl);
void krqos_dq_update_global_class_deficit(uint32_t pgid, uint32_t classid, int32_t deficit);
void krqos_dq_cancel_timer(void);
void krqos_dq_cleanup_pg_table(void);
uint32_t krqos_dq_get_next_free_pgidx(void);
uint32_t krqos_dq_get_pgid_from_name(const char *name);
void krqos_dq_remove_uplink_from_pg(uint32_t pgid, uint32_t ltl);
uint32_t krqos_dq_update_uplink_pg_entry(uint32_t pgid, uint32_t new_classid, uint32_t old_classid);
uint32_t krqos_dq_delete_uplink_pg_entry(uint32_t pgid, uint32_t classid);
int krqos_dq_perform_dfq(uint32_t pgid, uint32_t ltl);
int krqos_dq_timer_hdl(void);                                                       // 537
int kr_qos_dq_start(void);                                                          // 507

// ---- QoS statistics and the instance dump (krqos_stats.cpp) ---------------------------------------

uint32_t kr_qos_get_stats_prep(uint32_t arg, void *pinst, void *reply);            // 239
uint32_t kr_qos_get_stats_data(uint32_t mode, void *buf, uint32_t *count);         // 240
uint32_t kr_qos_get_matchany_data(uint32_t mode, void *buf, uint32_t *count);      // 260
uint32_t kr_qos_dump_pinst_tbls(void);                                             // 371
