// QoS on the frame path: the ingress and egress QoS stages (6 and 25), the
// classification of a packet or packet list into a class of a policy, the
// set actions and policer verdicts that mark or drop what a class holds, and
// the host resource pools that egress queuing tags packets with.
//
// Locking: the stages hold kr_qos_config_lock for reading across a lookup;
// classification, marking and policing run under it and read the installed
// records in place. Counters are added under the slot's lock, a policer's
// tokens under the bucket's; never both at once. The pool table is changed
// by the control context only, every removal of a record under the write
// lock, so that a tagging stage never sees a record that is being freed.
#pragma once

#include <cstdint>

#include "krqos_table.h"

struct kr_packet_ctx_t;

extern uint32_t kr_debug_print_krqos;
extern uint32_t kr_debug_print_krqosqueue;

// ---- Stages ----------------------------------------------------------------------------------------

// Direction codes of kr_dp_qos_lookup.
enum : uint32_t {
    KR_QOS_DIR_INGRESS = 0,
    KR_QOS_DIR_EGRESS = 1,
    KR_QOS_DIR_EGRESS_Q = 2,
};

// Per-packet stage 6: a unicast frame only sets list bit 6; a group frame
// whose class is policed is counted, policed and marked here (1: drop).
uint32_t kr_port_ingress_qos(kr_packet_ctx_t *ctx);
// List stage 6: kr_dp_qos_lookup(ctx, 0).
uint32_t kr_port_ingress_qos_list(kr_packet_ctx_t *ctx);
// Per-packet stage 25: sets list bit 25.
uint32_t kr_port_egress_qos(kr_packet_ctx_t *ctx);
// List stage 25: the egress policy, then (unless it dropped the list) the
// egress queuing policy.
uint32_t kr_port_egress_qos_list(kr_packet_ctx_t *ctx);
// The QoS of one direction for the list: 0 passed (maybe marked), 1 dropped
// (its packets released, destination 0) or the uplink's port entry missing
// (the list untouched); after queue tagging, the last tag's result.
uint32_t kr_dp_qos_lookup(kr_packet_ctx_t *ctx, uint32_t dir);

// ---- Classification --------------------------------------------------------------------------------

// Class maps nest through type-7 filters at most this deep; a deeper one,
// or one already on the walk, does not match.
constexpr uint32_t KR_QOS_MAX_NESTING = 8;

// The first class of 'policy' whose class map matches, or -1; 'filter'
// receives the matching filter's index (0 for match-all).
int32_t kr_qos_classify(kr_packet_ctx_t *ctx, const uint8_t *policy, int32_t *filter);
// -1, or the index of the matching filter (match-any) or 0 (match-all).
int32_t kr_qos_class_match(kr_packet_ctx_t *ctx, uint32_t classmap_id);
// 1 match, 0 none, after negation; 'filter' is a stored 26-byte filter.
uint32_t kr_filter_match(kr_packet_ctx_t *ctx, const uint8_t *filter);

// Protocol numbers of filter type 11.
enum : uint32_t {
    KR_QOS_PROT_RQ9_CNTRL = 11,
    KR_QOS_PROT_RQ9_MGMT = 12,
    KR_QOS_PROT_RQ9_PKT = 13,
    KR_QOS_PROT_VMW_FT = 14,
    KR_QOS_PROT_VMW_ISCSI = 15,
    KR_QOS_PROT_VMW_MGMT = 16,
    KR_QOS_PROT_VMW_NFS = 17,
    KR_QOS_PROT_VMW_VMOTION = 18,
};
// Source LTLs of the supervisor's control (AIPC) and packet-interface traffic.
constexpr uint32_t KR_LTL_AIPC_EXT_INDEX = 10;
constexpr uint32_t KR_LTL_RQ9_PKT_INDEX = 12;

// Marking flags of the context (qos_marks) and where the marks are kept.
constexpr uint8_t KR_QOS_MARK_GROUP_VALID = 0x01;     // qos_mark1 holds the QoS group
constexpr uint8_t KR_QOS_MARK_DISCARD_VALID = 0x02;   // qos_mark0 holds the discard class

// ---- Marking and policing --------------------------------------------------------------------------

// One set action (28 bytes) on the context's single packet, or on every
// packet of its list.
void kr_qos_set(kr_packet_ctx_t *ctx, const uint8_t *set_action);
void kr_qos_list_set(kr_packet_ctx_t *ctx, const uint8_t *set_action);
// The policer's verdict carried out on the packet ('list' 0) or the list:
// 1 drop, 0 transmit (possibly marked down).
uint32_t kr_qos_police(kr_packet_ctx_t *ctx, kr_qos_dp_policer_t *policer, uint32_t list);
// The IPv4 header's checksum over 'words' 16-bit words (its own field taken
// as 0), and the incremental update for one changed word (RFC 1624, eq. 3);
// all values in network order.
uint16_t kr_qos_ip_checksum(const uint8_t *hdr, uint32_t words);
uint16_t kr_qos_ip_checksum_update(uint16_t hc, uint16_t old_word, uint16_t new_word);

// ---- Host resource pools ---------------------------------------------------------------------------

constexpr uint32_t KR_QOS_MAX_RESPOOLS = 64;
constexpr uint32_t KR_QOS_RESPOOL_NAME_SIZE = 30;
constexpr uint32_t KR_QOS_NOT_REMAPPED = KR_QOS_MAX_NODES_PER_LC + 1;   // 3073
enum : uint8_t {
    KR_QOS_RP_OWN = 0,
    KR_QOS_RP_TAKEN = 1,   // taken over from another class
    KR_QOS_RP_GIVEN = 2,   // given to another class
};
// The test request of operations 461 and 462: bw, queue depth, LTL, class id.
constexpr uint32_t KR_QOS_TEST_REQ_SIZE = 16;
constexpr uint32_t KR_QOS_TEST_REQ_CLASS = 12;

struct kr_qos_respool_t {
    uint32_t poolid;            // the host module's slot
    uint32_t gclassid;          // the supervisor's class id of the pool
    uint32_t mapped_classid;    // the class it was remapped from, KR_QOS_NOT_REMAPPED
    uint8_t status;
    char name[KR_QOS_RESPOOL_NAME_SIZE];
};
struct kr_qos_respool_table_t {
    kr_qos_respool_t *respool[KR_QOS_MAX_NODES_PER_LC];
    uint8_t status[KR_QOS_MAX_NODES_PER_LC];
    uint32_t tblid;
};
extern kr_qos_respool_table_t kr_qos_respool_table;
extern uint32_t kr_qos_respool_count;
extern uint32_t kr_qosq_rp_hold_count;

int kr_qos_add_plat_respool(uint32_t lclassid, uint32_t gclassid, uint8_t status);
int kr_qos_del_plat_respool(uint32_t lclassid);                                   // 604
int kr_qos_delete_plat_respool_entry(uint32_t lclassid, uint32_t tblid);
int kr_qos_update_plat_respool_entry(uint32_t lclassid, uint32_t gclassid);
void kr_qos_q_set_respool_tblid(uint32_t tblid);
const char *kr_qos_get_respool_name(uint32_t lclassid);
int kr_qosq_cleanup_rp_hold(void);
// Gives a class without a pool the pool it held before the switch when there
// is one (keeping its supervisor's class id), else a pool as
// kr_qos_add_plat_respool does. 0 or -1.
int kr_qosq_take_held_respool(uint32_t lclassid);
// Moves the pools of every class to the hold list (the end of a table
// switch's preparation); the host pools stay.
void kr_qosq_hold_respools(void);
// Deletes every pool, held ones too (the pool part of operation 554's
// full clean-up, and the stop).
void kr_qos_respool_cleanup(void);
int kr_qos_tag_packet(uint32_t lclassid, vmk_PktHandle *pkt);
uint32_t kr_qos_get_packet_tag(vmk_PktHandle *pkt);
int kr_qos_is_queue_supported(void);                                               // 553
int kr_test_qos_add_plat_respool(uint32_t arg, void *request);                     // 461
