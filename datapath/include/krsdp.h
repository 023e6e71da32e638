// The service data path: it steers the frames of chosen virtual ports through
// service nodes (krsdp_vsn.h). This is its spine: the global control record,
// the start and stop with their unwinding, the heap "vns-sdp" and the
// control-packet pool "vns-ctrlpkt", the five stages it registers, the
// service-port MAC test of the layer-2 lookup, the service paths bound to
// ports and the walk that picks, for one frame, the node that must see it.
//
// Locking: start and stop run alone at module load and unload. The control
// record, the path table and a port's path index are written by operations
// without a lock and read by the stages on any processor: every field is
// read and written whole, as a relaxed atomic, so a walk may see a path being
// rewritten but never a torn field. The walk takes only a node's lock, to
// fold its counters into the node.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "krdpa_contract.h"
#include "krheap.h"
#include "krmempool.h"
#include "krpacket.h"
#include "krsdp_vsn.h"
#include "krsched.h"
#include "vns_utils.h"

extern uint32_t kr_debug_print_lanyxapi;

// ---- The control record ---------------------------------------------------------------------------

struct kr_vns_sdp_control_t {
    std::atomic<uint8_t> enable[KR_VNS_SETTINGS];
    std::atomic<uint8_t> ready;        // 1 once the start completed; never cleared
    std::atomic<uint32_t> value[KR_VNS_SETTINGS];
    std::atomic<uint16_t> global_value;
    std::atomic<uint8_t> exiting;      // set first by the stop; never cleared
    std::atomic<uint8_t> default_version;
    std::atomic<uint8_t> version_bitmap;
};
extern kr_vns_sdp_control_t kr_vns_sdp_control;

constexpr uint8_t KR_VNS_DEFAULT_VERSION = 2;
constexpr uint8_t KR_VNS_VERSION_BITMAP = 6;   // header versions 1 and 2

// Op 457's counters: nothing counts into them.
extern std::atomic<uint64_t> kr_vns_sdp_stats[KR_VNS_STATS_COUNT];

// ---- Memory, locks, the wheel -----------------------------------------------------------------------

constexpr uint32_t KR_VNS_SDP_HEAP_INITIAL = 115720;
constexpr uint32_t KR_VNS_SDP_HEAP_MAX = 246792;
constexpr uint32_t KR_VNS_CTRLPKT_SIZE = 2048;
constexpr uint32_t KR_VNS_CTRLPKT_MAX = 512;
constexpr uint32_t KR_VNS_CTRLPKT_PREALLOC = 256;
// Room for all 255 nodes (four spokes of 256 slots; 250 ms ticks).
constexpr uint32_t KR_VNS_SDP_TIMER_SIZE = 1024;
constexpr uint32_t KR_VNS_SDP_TIMER_SPOKES = 4;
constexpr uint32_t KR_VNS_SDP_TIMER_OWNER = 1;
constexpr uint32_t KR_VNS_NODE_LOCKS = 8;

extern kr_heap_t *kr_vns_sdp_heap;
extern kr_mempool_t *lanyx_ctrlpkt_mempool;
extern aid_timer_t *kr_vns_sdp_timer;
extern vmk_Lock vns_vsntable_lock[KR_VNS_NODE_LOCKS];
// The cached MAC of the service-insertion port (LTL 6), zero until needed.
extern uint8_t kr_vns_sdp_internal_mac[6];

// The wheel's allocation pair: blocks of kr_vns_sdp_heap (the context is not used).
void *vns_common_heap_alloc(void *ctx, uint32_t size);
void vns_common_heap_free(void *ctx, void *buffer);

// One control-packet buffer (an element of "vns-ctrlpkt"): the frame starts
// at 'data', 74 bytes in; callers append bodies at data + len.
struct kr_vns_ctrlpkt_t {
    uint16_t max_len;    // 1464
    uint16_t len;        // reserved room and bodies so far
    uint8_t overhead;    // outer head and lanyx header; len returns to it after a send
    uint8_t version;     // the header version it was built for
    uint8_t *data;
};
constexpr uint32_t KR_VNS_CTRLPKT_DATA_OFF = 74;
constexpr uint16_t KR_VNS_CTRLPKT_MAX_LEN = 1464;
// The destination of a control packet: bridge domain 0 is the layer-3 path.
struct vs_vsn_addr_t {
    uint16_t index;
    uint16_t bd;
    uint32_t ip;   // host byte order
};

// ---- Start and stop ---------------------------------------------------------------------------------

// Starts the service data path (the data path's start step 4). 0, or 1 after
// undoing every step done so far.
int kr_vns_sdp_init(void);
// Sets 'exiting', then undoes the whole start. 0.
int kr_vns_sdp_exit(void);
// Undoes what the start did before its failing step 'step' (20: everything).
void kr_vns_sdp_cleanup(uint32_t step);
// Test hook: when set, asked before each allocation of the start with its
// step and item; a non-zero answer refuses that allocation. Step 2 the pool
// (item 0) and its preallocation (1), 3 the heap, 4 the node table, 6 the
// path table, 7 the hash's bucket array (item 64) and bucket i's head (item
// i), 13 the timer wheel, 16 the layer-3 interface table.
extern int (*kr_vns_sdp_fail_hook)(uint32_t step, uint32_t item);

// The stages the start registers, in order; the stop removes them in reverse.
struct kr_vns_sdp_stage_row_t {
    uint32_t stage;
    const char *name;
    kr_stage_func_t func;
    kr_stage_listfunc_t listfunc;
};
constexpr uint32_t KR_VNS_SDP_STAGES = 5;
extern const kr_vns_sdp_stage_row_t kr_vns_sdp_stage_rows[KR_VNS_SDP_STAGES];

// The layer-2 lookup's test of a frame from LTL 6: true exactly when 'mac' is
// the service-insertion port's MAC, fetched once after the start; false
// before the start completed.
int mac_addr_is_lanyx_internal_mac(const uint8_t *mac);

// ---- Operations of the core ---------------------------------------------------------------------------

uint32_t kr_vns_sdp_set(uint32_t operation, void *record);    // 454: 8 bytes in (and back)
uint32_t kr_vns_sdp_get_stats(uint32_t, void *reply);         // 457: 264 bytes out
uint32_t kr_vns_sdp_get_info(uint32_t index, void *reply);    // 458: 8 bytes out

// ---- Queries of the flow manager (krsdpfm_query.cpp) -----------------------------------------------------

uint32_t vns_sdp_get_flowstats(uint32_t index, void *buffer, uint32_t *length);     // 563: 488 bytes out
uint32_t kr_vns_sdp_get_conns_v2(uint32_t index, void *record, uint32_t *length);   // 572: 12 + 106 x n
uint32_t kr_vns_sdp_get_conns(uint32_t index, void *record, uint32_t *length);      // 714: 12 + 106 x n
// The TCP machine's table as text (argument 0); no operation reaches it.
uint32_t kr_vns_sdp_get_fsm(uint32_t argument, void *buffer);

// ---- Service paths -----------------------------------------------------------------------------------

struct kr_vns_sdp_svc_t {
    uint8_t cluster;
    uint16_t vsn_index;
    uint32_t profile_type;
    uint32_t profile_id;
};
struct kr_vns_sdp_svcpath_t {
    uint8_t valid;
    uint8_t single_node;      // 0: a service chain, whose nodes must speak version 2 or above
    uint32_t port_profile_id;
    uint8_t update_version;   // copied into the frame as its path version
    uint8_t num_svcs;         // 0 to 4
    uint8_t pellam_pos;       // position of the Pellam node; 0 none
    kr_vns_sdp_svc_t svcs[KR_VNS_MAX_SVCS];   // in order of visit on ingress
};
extern kr_vns_sdp_svcpath_t *kr_vns_sdp_svcpath_table;   // 512 entries, 0 never valid

uint32_t kr_vns_sdp_svcpath_cfg(uint32_t, const void *record);          // 698: 60 bytes in
uint32_t kr_vns_get_svcpath_info(uint32_t index, void *reply);          // 702: 72 bytes out
// 456: 16 bytes in. 7 binds the record's port to its path, 8 unbinds it, 6
// sets a node's configured MAC; the whole-port configuration calls 7 and 8.
int kr_vns_sdp_ppcfg(uint32_t operation, const void *record);
// 552: 8 bytes in. 10 sets a port's organisation flag and, when set, replays
// its learnt addresses.
int kr_vns_sdp_orgcfg(uint32_t operation, const void *record);

// ---- A frame's walk along its path ---------------------------------------------------------------------

// The flow manager's per-node deltas (VNS_FLOWSTATS_COUNT).
constexpr uint32_t KR_VNS_FM_DELTAS = 61;

// A frame's service result (on its stage's stack).
struct kr_vns_sdp_result_t {
    uint8_t local_action;
    uint8_t verdict;
    uint8_t flow_layer;
    uint8_t bypass_mask;       // the one bit of the last bypassed position, 0 none
    uint16_t frag_offset;
    uint16_t frag_len;
    uint32_t frag_seq;
    uint8_t residue_len;
    uint8_t cached_actions[KR_VNS_MAX_SVCS];
    uint8_t wscale[2];
    uint16_t ip_frag_pkt_size;
    uint32_t flow_id;
    // The flow manager's deltas of the node a stage asked ('fm_node'), held
    // until the stage folds its own counters, so that one hold of the node's
    // lock takes both; 'fm_held' means something only while 'fm_pending'.
    bool fm_pending;
    uint16_t fm_node;
    uint8_t fm_held[KR_VNS_FM_DELTAS];
};
// A result zeroed but for the held deltas, which its first use writes whole.
inline void kr_vns_sdp_result_clear(kr_vns_sdp_result_t *r) { memset(r, 0, offsetof(kr_vns_sdp_result_t, fm_held)); }

// The frame's service flags (kr_packet_ctx_t::vns_flags).
constexpr uint16_t KR_VNS_PKT_INGRESS = 0x0001;   // its path is walked forward
constexpr uint16_t KR_VNS_PKT_EGRESS = 0x0002;
constexpr uint16_t KR_VNS_PKT_FROM_VSN = 0x0004;  // came back from a service node
constexpr uint16_t KR_VNS_PKT_LANYX_FRAG = 0x0008;  // a lanyx fragment (offset, sequence in the result)
constexpr uint16_t KR_VNS_PKT_OFFLOAD = 0x0010;     // the node asks for the flow's offload
constexpr uint16_t KR_VNS_PKT_RESP_FLAG1 = 0x0020;  // a response's flag bit 1, kept
constexpr uint16_t KR_VNS_PKT_SEGMENT = 0x0040;     // to be segmented before it leaves
constexpr uint16_t KR_VNS_PKT_INJECTED = 0x0080;
constexpr uint16_t KR_VNS_PKT_IPFRAG_SIZE = 0x0100; // the result carries an IP fragment packet size
constexpr uint16_t KR_VNS_PKT_WSCALE = 0x0200;      // the result carries the two window scales
constexpr uint16_t KR_VNS_PKT_NEW_FLOW = 0x0400;    // its flow was just created (told to the node)
constexpr uint16_t KR_VNS_PKT_RESP_FLAG7 = 0x0800;  // a response's flag bit 7, kept
constexpr uint16_t KR_VNS_PKT_PEER_REPLY = 0x8000;  // the flow's reply path is announced to the node

// Slots of the 43 one-byte counters of a stage (ingress / egress pairs).
enum : uint32_t {
    KR_VNS_CNT_BAD_PORT_I = 9, KR_VNS_CNT_BAD_PORT_E = 23,
    KR_VNS_CNT_BAD_VSN_I = 10, KR_VNS_CNT_BAD_VSN_E = 24,
    KR_VNS_CNT_UNREACHABLE_I = 11, KR_VNS_CNT_UNREACHABLE_E = 25,
    KR_VNS_CNT_FAILOPEN_I = 12, KR_VNS_CNT_FAILOPEN_E = 26,
    KR_VNS_CNT_NO_COMMON_VER_I = 37, KR_VNS_CNT_NO_COMMON_VER_E = 38,
    KR_VNS_CNT_CHAIN_VER_I = 41, KR_VNS_CNT_CHAIN_VER_E = 42,
};

// Loads the frame's path into its context: the source port's on ingress (a
// frame from LTL 6 gets none), the destination's on egress. 0, or -1 for a
// port that is not in use (counted in slot 9 / 23).
int kr_vns_update_vsnindex(kr_packet_ctx_t *pkt, bool ingress);
// Folds the frame's counter block into its current node (1 to 255) under
// the node's lock, with the flow manager's deltas its service result holds,
// zeroes the block and moves one position on.
void kr_vns_sdp_next_vsn(kr_packet_ctx_t *pkt, bool forward);
// Walks on from the frame's position to the node it must be redirected to:
// 0 with the context's node index and profile id set, -1 when no node is to
// be visited now; '*drop' is 1 when the frame must be dropped.
int kr_vns_sdp_svcpath_validate_vsn(kr_packet_ctx_t *pkt, bool ingress, uint32_t *drop);

// ---- The stages (built with the flow manager) ---------------------------------------------------------

uint32_t kr_vns_sdp_ingress_stage(kr_packet_ctx_t *packet);
uint32_t kr_vns_sdp_term_egress_stage(kr_packet_ctx_t *packet);
uint32_t kr_vns_sdp_intport_egress_stage(kr_packet_ctx_t *packet);
uint32_t kr_vns_sdp_transp_egress_stage(kr_packet_ctx_t *packet);
// One list routine for four stages; the label names its trace.
uint32_t kr_vns_sdp_encap_list_stage(kr_packet_ctx_t *packet, const char *label);
// Per-frame set-up of a stage's scratch; 0, or -1 when the frame's path
// cannot be loaded.
int kr_vns_sdp_pkt_init(kr_packet_ctx_t *packet, uint8_t *counters, kr_vns_sdp_result_t *result, uint32_t stage);
// Carries out the verdict from the frame's position on: 0 go on, 1 drop.
uint32_t kr_vns_sdp_egress_redirect_packet(kr_packet_ctx_t *packet, uint8_t action, bool ingress);
struct kr_bd_t;
// The record of a bridge domain in use, or null.
kr_bd_t *kr_vns_sdp_get_bd(uint32_t bd);
// A response's 2-bit verdict as a local action.
uint8_t vns_localaction_map(uint8_t verdict);
constexpr uint32_t KR_VNS_STAGE_COUNTERS = 43;
