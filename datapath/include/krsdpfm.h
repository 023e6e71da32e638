// The service data path's flow manager: fixed tables of flows (one direction
// of a connection) and connections, the two-candidate hash that files and
// finds flows, the TCP and generic state machines of each connection slot,
// the flow timers on "vns-flow-timer", and the start and teardown that
// create and release all of it (vns_flow_init, vns_flow_graceful_exit).
//
// Every table is created at its full size at start and never resized: the
// packet path takes identifiers from free lists and never allocates.
//
// Locking (all spinlocks of kr_dp_lock_class, taken in rising rank):
// - hash lock b & 0x7FF (rank 5) guards head bucket b, its whole chain and
//   the flow entries filed in it (vns_flow_hashtable_lock);
// - connection lock c & 0x1FF (rank 6) guards connection entry c, its flow
//   ids, flags and state machines (vns_conn_table_lock, by id value);
// - the chain, flow-id and connection-id lists have one lock each (rank 7),
//   always innermost; the node locks of krsdp.h (rank 7) guard the
//   statistics blocks; the wheel's spoke locks are rank 8.
// The state machines take no lock: their callers hold the connection lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "krheap.h"
#include "krmempool.h"
#include "krpacket.h"
#include "vmkapi.h"
#include "vns_utils.h"

extern uint32_t kr_debug_print_lanyxfm;        // bit 0 errors, bit 4 events
extern uint32_t kr_debug_print_lanyxfsm;       // bit 0 the crank's "##" messages and the flow dump
extern uint32_t kr_debug_print_lanyxfsmtcp;    // bit 0x10 TCP transition traces and "FSM ERROR"
extern uint32_t kr_debug_print_lanyxfsmgen;    // bit 0x10 the same for the generic machine
extern uint32_t kr_debug_print_lanyxfmtcp;     // bit 4 the TCP tracking and note events

// ---- Sizes ------------------------------------------------------------------------------------------

constexpr uint32_t VNS_FLOW_TABLE_SIZE = 131072;      // flow ids 1 to 131071
constexpr uint32_t VNS_CONN_TABLE_SIZE = 65536;       // connection ids 1 to 65535
constexpr uint32_t VNS_HASH_TABLE_SIZE = 262144;      // head buckets; two halves of 0x20000
constexpr uint32_t VNS_HASH_HALF = 0x20000;
constexpr uint32_t VNS_CHAIN_TABLE_SIZE = 16384;      // chain buckets 1 to 16383
constexpr uint32_t VNS_HASH_LOCKS = 2048;
constexpr uint32_t VNS_CONN_LOCKS = 512;
constexpr uint32_t VNS_HASH_BUCKET_SLOTS = 4;
constexpr uint32_t VNS_FLOWSTATS_COUNT = 61;
constexpr uint32_t VNS_FLOWSTATS_NODES = 256;
constexpr uint32_t VNS_FLOW_CACHED_SVCS = 3;          // cached positions per side; later ones are not cached
constexpr uint32_t VNS_INCID_MAX = 63;
constexpr uint32_t VNS_FRAGS_PERLIST = 4;
constexpr uint32_t VNS_FRAGS_PERFLOW = 12;

constexpr uint32_t VNS_FLOW_TIMER_SPOKES = 8;         // 125 ms ticks
// A spoke holds one entry less than its share of the size: one more slot
// per spoke leaves room for every flow id, so that a full table still ages.
constexpr uint32_t VNS_FLOW_TIMER_SIZE = (VNS_FLOW_TABLE_SIZE / VNS_FLOW_TIMER_SPOKES + 1) * VNS_FLOW_TIMER_SPOKES;
static_assert((VNS_FLOW_TIMER_SIZE / VNS_FLOW_TIMER_SPOKES - 1) * VNS_FLOW_TIMER_SPOKES >= VNS_FLOW_TABLE_SIZE - 1);
constexpr uint32_t VNS_FLOW_TIMER_OWNER = 0;

// Heaps and pools, with the sizes they are created with.
constexpr uint32_t VNS_HT_HEAP_SIZE = 2297976;        // "vns-ht"
constexpr uint32_t VNS_FT_HEAP_SIZE = 1708152;        // "vns-ft"
constexpr uint32_t VNS_CT_HEAP_SIZE = 856184;         // "vns-ct"
constexpr uint32_t VNS_TMR_HEAP_INITIAL = 4880;       // "vns-tmr"
constexpr uint32_t VNS_TMR_HEAP_MAX = 1082128;
constexpr uint32_t VNS_HTLOCKS_HEAP_SIZE = 20480;     // "vns-htlocks"
constexpr uint32_t VNS_CTLOCKS_HEAP_SIZE = 8192;      // "vns-ctlocks"
constexpr uint32_t VNS_HASHBUCKET_POOL = 278528;      // "vns-hashbucket": 262144 + 16384
constexpr uint32_t VNS_FRAG_POOL_MAX = 262144;        // "vns-frag"
constexpr uint32_t VNS_FRAG_POOL_PREALLOC = 131072;

// Identifier values: index << 8 | incarnation.
constexpr uint32_t vns_id_index(uint32_t value) { return value >> 8; }
constexpr uint32_t vns_id_inc(uint32_t value) { return value & 0xFF; }
constexpr uint32_t vns_id_value(uint32_t index, uint32_t inc) { return index << 8 | inc; }
// A flow id value that names a flow: index 1 to 131071, incarnation 1 to 63.
constexpr bool vns_fid_valid(uint32_t value)
{
    return vns_id_index(value) >= 1 && vns_id_index(value) < VNS_FLOW_TABLE_SIZE && vns_id_inc(value) >= 1 &&
           vns_id_inc(value) <= VNS_INCID_MAX;
}

// ---- Flow flags, connection flags -------------------------------------------------------------------

constexpr uint32_t VNS_FLOW_EMBRYONIC = 0x1;
constexpr uint32_t VNS_FLOW_SIDE_A = 0x2;         // side A has a recorded evaluation
constexpr uint32_t VNS_FLOW_SIDE_B = 0x4;
constexpr uint32_t VNS_FLOW_TIMER_ARMED = 0x8;
constexpr uint32_t VNS_FLOW_IPFRAG = 0x10;        // created from an IP fragment
constexpr uint32_t VNS_FLOW_TCP_NOTE = 0x20;      // a TCP note is pending
constexpr uint32_t VNS_FLOW_DENY_NEXT = 0x40;
constexpr uint32_t VNS_FLOW_COUNT_32 = 0x80;      // counted (32) when deleted
constexpr uint32_t VNS_FLOW_COUNT_33 = 0x100;     // counted (33) when deleted; also a protocol mismatch
constexpr uint32_t VNS_FLOW_DELETE = 0x10000000;  // marked for delete

constexpr uint16_t VNS_CONN_REL0 = 0x1;           // slot-0 flow released
constexpr uint16_t VNS_CONN_REL1 = 0x2;
constexpr uint16_t VNS_CONN_BOUND0 = 0x1000;      // slot-0 flow bound
constexpr uint16_t VNS_CONN_BOUND1 = 0x2000;

// Flow layers (kr_vns_sdp_result_t::flow_layer).
constexpr uint8_t VNS_FLOW_L2 = 2;
constexpr uint8_t VNS_FLOW_L3 = 3;
constexpr uint8_t VNS_FLOW_L4 = 4;

// ---- Flow statistics --------------------------------------------------------------------------------

// Counter indices of a node's block (and of a packet's deltas).
enum : uint32_t {
    VNS_FS_TCP_CREATED = 0, VNS_FS_UDP_CREATED = 1, VNS_FS_L4_CREATED = 2,
    VNS_FS_L3_CREATED = 3, VNS_FS_L2_CREATED = 4,
    VNS_FS_FWD_CREATED = 5, VNS_FS_CONN_CREATED = 6,
    VNS_FS_TCP_DESTROYED = 7, VNS_FS_UDP_DESTROYED = 8, VNS_FS_L4_DESTROYED = 9,
    VNS_FS_L3_DESTROYED = 10, VNS_FS_L2_DESTROYED = 11,
    VNS_FS_DESTROYED_SLOT1 = 12, VNS_FS_DESTROYED_SLOT0 = 13,
    VNS_FS_FID_ALLOC = 14, VNS_FS_FID_FREE = 15, VNS_FS_CID_ALLOC = 16, VNS_FS_CID_FREE = 17,
    VNS_FS_LOOKUP_HIT = 18, VNS_FS_LOOKUP_MISS = 19, VNS_FS_LOOKUP_MISS1 = 20,
    VNS_FS_TCP_TIMEOUT = 21, VNS_FS_UDP_TIMEOUT = 22, VNS_FS_L4_TIMEOUT = 23,
    VNS_FS_L3_TIMEOUT = 24, VNS_FS_L2_TIMEOUT = 25,
    VNS_FS_OFFLOAD_TCP = 26, VNS_FS_OFFLOAD_UDP = 27, VNS_FS_OFFLOAD_L4 = 28,
    VNS_FS_OFFLOAD_L3 = 29, VNS_FS_OFFLOAD_L2 = 30,
    VNS_FS_TCP_REINCARNATED = 31, VNS_FS_EMB_CREATED = 32, VNS_FS_EMB_FORWARD = 33,
    VNS_FS_NO_CID = 35, VNS_FS_NO_FID = 36, VNS_FS_NO_CHAIN = 37, VNS_FS_VALID_AT_INDEX = 38,
    VNS_FS_NO_CHAIN2 = 39, VNS_FS_DELETE_NOT_FOUND = 40,
    VNS_FS_STALE_FID = 42, VNS_FS_TUPLE_DIFFERS = 43, VNS_FS_BAD_VERDICT = 44, VNS_FS_BAD_PAIR = 45,
    VNS_FS_CHAIN_TAKEN = 47, VNS_FS_DELETE_SKIPPED = 49, VNS_FS_INVALID_FID = 50,
    VNS_FS_RECREATED = 51, VNS_FS_CONN_VANISHED = 52, VNS_FS_SECOND_PRESENT = 53,
    VNS_FS_FRAG_REFUSED = 54,   // a node's later fragment its flow's list could not take: dropped
    VNS_FS_TCP_BAD_ACK = 58, VNS_FS_TCP_PAST_WINDOW = 59, VNS_FS_TCP_WINDOW_VAR = 60,
};

struct vns_flowstatsblk_t {
    uint64_t counter[VNS_FLOWSTATS_COUNT];
};
static_assert(sizeof(vns_flowstatsblk_t) == 488);

struct vns_flowstats_table_t {
    vns_flowstatsblk_t *flowstatsblk[VNS_FLOWSTATS_NODES];
};
extern vns_flowstats_table_t vns_flowstats_table;

// ---- State machines ---------------------------------------------------------------------------------

struct vns_flowentry_t;
struct vns_connentry_t;

constexpr uint8_t VNS_FSM_TCP = 0;
constexpr uint8_t VNS_FSM_GEN = 1;

// TCP states and events.
enum : uint8_t {
    VNS_TCP_CLOSED = 0, VNS_TCP_OPEN, VNS_TCP_S_SEEN, VNS_TCP_OAS_SEEN, VNS_TCP_S_AS_SEEN, VNS_TCP_S_OAS_SEEN,
    VNS_TCP_ESTABLISHED, VNS_TCP_F_SEEN, VNS_TCP_OAF_SEEN, VNS_TCP_F_AF_SEEN, VNS_TCP_F_OAF_SEEN, VNS_TCP_TIMEWAIT,
    VNS_TCP_INVALID,
};
enum : uint8_t {
    VNS_TCPEV_INVALID = 0, VNS_TCPEV_OPEN, VNS_TCPEV_SYN, VNS_TCPEV_OACKFORSYN, VNS_TCPEV_ACKFORSYN, VNS_TCPEV_FIN,
    VNS_TCPEV_OACKFORFIN, VNS_TCPEV_ACKFORFIN, VNS_TCPEV_RST, VNS_TCPEV_TIMEOUT, VNS_TCPEV_CLOSE, VNS_TCPEV_DEFAULT,
};
// Generic states and events.
enum : uint8_t { VNS_GEN_CLOSED = 0, VNS_GEN_OPEN, VNS_GEN_CLOSING, VNS_GEN_INVALID };
enum : uint8_t {
    VNS_GENEV_INVALID = 0, VNS_GENEV_OPEN, VNS_GENEV_CLOSE, VNS_GENEV_ABORT, VNS_GENEV_TIMEOUT, VNS_GENEV_DEFAULT,
};

// The machine of one connection slot (the generic block is this record).
struct vns_fsm_t {
    vns_flowentry_t *owner;   // null once released
    uint8_t state;
    uint8_t last_event;
    uint8_t type;             // VNS_FSM_TCP or VNS_FSM_GEN
    uint8_t valid;            // 1 from vns_fsm_init until released
};
static_assert(sizeof(vns_fsm_t) == 16);

// On the crank's stack, handed to every action.
struct vns_fsm_event_t {
    uint8_t commit;
    uint8_t next_event;       // 0 none
    vns_fsm_t *fsm;
};

struct vns_fsm_transition_t;
using vns_fsm_action_t = int (*)(vns_fsm_event_t *event, const vns_fsm_transition_t *row, vns_flowentry_t *flow,
                                 kr_packet_ctx_t *packet);
struct vns_fsm_transition_t {
    uint8_t state;
    uint8_t event;
    uint8_t next_state;
    vns_fsm_action_t action;
};

struct vns_fsm_info_t {
    uint8_t num_events;
    uint8_t num_states;
    uint8_t invalid_state;
    uint8_t default_event;
    const char *const *state_names;
    const char *const *event_names;
    const vns_fsm_transition_t *transitions;
    const vns_fsm_transition_t ***lookup;   // [state][event], from kr_vns_sdp_heap
    void (*print)(vns_flowentry_t *flow, const vns_fsm_transition_t *row);
};
extern vns_fsm_info_t vns_fsm_info[2];

extern const char *const vns_tcpfsm_state_str[13];
extern const char *const vns_tcpfsm_event_str[12];
extern const char *const vns_genfsm_state_str[4];
extern const char *const vns_genfsm_event_str[6];
extern const vns_fsm_transition_t vns_tcpfsm_transitions[51];   // 50 rows and the end row
extern const vns_fsm_transition_t vns_genfsm_transitions[10];   // 9 rows and the end row

// 0, or -1 when a lookup cannot be allocated.
int vns_fsm_module_init(void);
void vns_fsm_module_fini(void);
// The caller zeroed the block first.
void vns_fsm_init(vns_fsm_t *fsm, vns_flowentry_t *owner, uint8_t state, uint8_t type);
// Checks that the machine, the connection and the flow belong together and
// applies 'event'. The result of the last action applied, or -1. The caller
// holds the connection's lock.
int vns_fsm_crank_with_check(vns_fsm_t *fsm, uint8_t event, kr_packet_ctx_t *packet, vns_connentry_t *conn,
                             vns_flowentry_t *flow, const char *caller);
void vns_fsm_fini(vns_fsm_event_t *event);
void vns_fsm_gen_event(vns_fsm_event_t *event, uint8_t next_event);
uint32_t vns_gen_get_state_timeout(const vns_flowentry_t *flow, uint8_t state, uint8_t abort);
void vns_tcpfsm_print(vns_flowentry_t *flow, const vns_fsm_transition_t *row);
void vns_genfsm_print(vns_flowentry_t *flow, const vns_fsm_transition_t *row);
// Writes the TCP machine's lookup as text (type 0 only); the buffer holds it all.
void vns_fsm_dump(uint8_t type, char *buffer);
void vns_fsm_dump_flow(const vns_fsm_t *fsm, const vns_connentry_t *conn, const vns_flowentry_t *flow);

// ---- TCP tracking records and notes -------------------------------------------------------------------

struct vns_tcp_track_t {
    vns_fsm_t fsm;            // the direction's TCP machine
    uint32_t isn;
    uint32_t una;
    uint32_t nxt;
    uint32_t wl1;
    uint32_t wl2;
    uint16_t wnd;
    uint16_t mss;
    uint8_t sack;
    uint8_t scale;
    uint16_t rwnd;
    uint32_t rnxt;
    uint16_t flags;
    uint16_t checks;          // bit 0 sequence in window, bit 1 window shrink, bit 2 acknowledgement
};
static_assert(sizeof(vns_tcp_track_t) == 56);

struct vns_tcp_note_t {
    uint8_t layer;
    uint8_t protocol;
    uint32_t context;
    uint32_t dst_ip;
    uint32_t src_ip;
    uint16_t dst_port;
    uint16_t src_port;
    uint8_t scale;
    uint8_t sack;
    uint16_t mss;
    uint32_t una;
    uint32_t nxt;
    uint16_t rwnd;
    uint16_t flags;           // 0: not sent
    uint16_t src_path;
    uint16_t dst_path;
};

// ---- Records --------------------------------------------------------------------------------------

// A lanyx layer-2 fragment list (80 bytes of pool "vns-frag").
struct vns_frag_t {
    uint32_t seq;
    uint16_t offset;
    uint16_t length;
    vmk_PktHandle *pkt;
};
struct vns_fraglist_t {
    vns_fraglist_t *next;
    uint32_t fid;
    uint8_t count;            // at most VNS_FRAGS_PERLIST
    uint8_t reserved[3];
    vns_frag_t frag[VNS_FRAGS_PERLIST];
};
static_assert(sizeof(vns_fraglist_t) == 80);

// One per flow index, preallocated and reused in place. Endpoint A is the
// packet's source for direction 1 and its destination for direction 0.
struct vns_flowentry_t {
    uint8_t in_use;
    uint8_t protocol;
    uint8_t slot;             // 0 the reverse flow of a new connection, 1 its forward flow
    uint8_t layer;            // VNS_FLOW_L2 / L3 / L4
    uint32_t flags;           // VNS_FLOW_*
    uint32_t fid;
    uint32_t cid;             // 0 until bound
    uint32_t hash_index;      // its head bucket
    uint16_t ethertype;
    uint8_t reply_action;
    uint8_t reply_offload;
    uint32_t context;         // 0x80000000 | segment, or the primary VLAN, or 0
    uint32_t addr_a;
    uint32_t addr_b;
    uint16_t port_a;
    uint16_t port_b;
    uint8_t mac_a[6];
    uint8_t mac_b[6];
    uint32_t bytes;
    uint8_t frags;
    uint8_t bypass_a;
    uint8_t bypass_b;
    uint8_t version_a;
    uint8_t version_b;
    uint16_t path_a;
    uint16_t path_b;
    uint32_t ltl_a;
    uint32_t ltl_b;
    uint8_t actions_a[VNS_FLOW_CACHED_SVCS];
    uint8_t actions_b[VNS_FLOW_CACHED_SVCS];
    uint8_t offload_a[VNS_FLOW_CACHED_SVCS];
    uint8_t offload_b[VNS_FLOW_CACHED_SVCS];
    uint16_t eval_path_a;
    uint16_t eval_path_b;
    uint8_t services_a;
    uint8_t services_b;
    uint16_t node_index;
    uint16_t timeout;         // the period last given to vns_flowtimer_start
    uint16_t activity;        // packets since the timer was last armed
    aid_timer_entry_t timer;
    vns_fraglist_t *fraglist;
};
static_assert(offsetof(vns_flowentry_t, timer) + sizeof(aid_timer_entry_t) == 128);

// One per connection index, preallocated.
struct vns_connentry_t {
    uint8_t in_use;
    uint8_t protocol;
    uint16_t flags;           // VNS_CONN_*
    uint32_t cid;
    uint32_t fid[2];          // slot-0 and slot-1 flow ids
    uint8_t final_action_a[2];
    uint8_t final_action_b[2];
    uint16_t node_index;
    union {
        vns_tcp_track_t tcp[2];   // a TCP connection
        vns_fsm_t gen[2];         // every other protocol
    } fsm;
};
static_assert(sizeof(vns_connentry_t) == 136);

// Handed to the connection-release callback.
struct vns_conn_release_t {
    uint32_t cid;
    uint32_t fid[2];
    uint8_t final_action_a[2];
    uint8_t final_action_b[2];
};
struct vns_flow_cbinfo_t {
    void *context;
    void *second;             // stored only
    void (*conn_release)(void *context, const vns_conn_release_t *record);
};
extern vns_flow_cbinfo_t vns_flow_cbinfo;

// A head or chain bucket (32 bytes of pool "vns-hashbucket"). Slot word i:
// bits 10-31 the flow index (all ones once vacated), bits 8-9 the layer
// minus 1; bits 0-7 belong to the bucket: word 0 the count (bits 0-3) and
// the embryonic marks (bits 4-7), words 1 and 2 the low and high byte of the
// chain link, word 3 a head's chain count.
struct vns_hashbucket_t {
    uint32_t word[VNS_HASH_BUCKET_SLOTS];
    uint32_t sig[VNS_HASH_BUCKET_SLOTS];   // address A, or bytes 2-5 of MAC A big-endian
};
static_assert(sizeof(vns_hashbucket_t) == 32);

// The lookup key of a packet.
struct vns_flow_key_t {
    uint8_t layer_ingress;    // bits 0-3 the layer, bit 4 the ingress flag
    uint8_t protocol;
    uint16_t ethertype;
    uint32_t context;
    uint32_t dst_ip;
    uint32_t src_ip;
    uint16_t dst_port;
    uint16_t src_port;
    uint32_t dst_ltl;
    uint32_t src_ltl;
    uint8_t dst_mac[6];
    uint8_t src_mac[6];
    uint16_t svc_path;
};

// A packet's (or an expiry's, or a query's) processing context, on its stack.
struct vns_flow_pktctx_t {
    uint16_t node;
    uint16_t credit_node;     // the node a freed connection returned
    uint8_t stats[VNS_FLOWSTATS_COUNT];
    vns_tcp_note_t notes[2];  // 1 the packet's own flow, 0 its reverse
};

// What the calling stage gets back.
struct vns_flow_result_t {
    uint32_t flags;
    uint8_t action;
    uint8_t scale;
    uint8_t peer_scale;
};

// ---- The tables ---------------------------------------------------------------------------------------

extern kr_heap_t *vns_flowhashtable_heap;      // "vns-ht"
extern kr_heap_t *vns_flowtable_heap;          // "vns-ft"
extern kr_heap_t *vns_conntable_heap;          // "vns-ct"
extern kr_heap_t *vns_flowtimer_heap;          // "vns-tmr"
extern kr_heap_t *vns_flowhashtable_lock_heap; // "vns-htlocks"
extern kr_heap_t *vns_flowconntable_lock_heap; // "vns-ctlocks"

extern vns_hashbucket_t **vns_flowhashtable;
extern vns_hashbucket_t **vns_flowhashchaintable;
extern aid_fl_t *vns_flowhashchaintable_fl;
extern kr_mempool_t *vns_flowhashbucket_mempool;
extern vns_flowentry_t **vns_flowtable;
extern kr_mempool_t *vns_flowentry_mempool;
extern uint8_t *vns_flow_incid;
extern aid_fl_t *vns_fid_fl;
extern vns_connentry_t **vns_conntable;
extern kr_mempool_t *vns_connentry_mempool;
extern aid_fl_t *vns_cid_fl;
extern uint8_t *vns_conn_incid;
extern kr_mempool_t *vns_fraglist_mempool;
extern kr_mempool_t *vns_flowstatsblk_mempool;
extern vmk_Lock *vns_flowhashtable_spinlock;
extern vmk_Lock *vns_flowconntable_spinlock;
extern vmk_Lock vns_flowhashchaintable_fl_spinlock;
extern vmk_Lock vns_fid_fl_spinlock;
extern vmk_Lock vns_cid_fl_spinlock;
extern aid_timer_t *vns_flowtimer;
extern std::atomic<uint32_t> vns_emb_flow_count;   // embryonic flows filed; read unlocked by the packet path

// ---- Records and identifiers ----------------------------------------------------------------------

// A flow id value, or 0 (counted 36) when none is left.
uint32_t vns_alloc_flowid(vns_flow_pktctx_t *ctx);
// A connection id value, or 0 (counted 35).
uint32_t vns_alloc_connid(vns_flow_pktctx_t *ctx, uint8_t *delta);
uint8_t vns_alloc_flowincid(uint32_t index);
uint8_t vns_alloc_connincid(uint32_t index);
void vns_free_flowid(uint32_t index, uint16_t node, uint8_t *delta);
void vns_free_connid(uint32_t cid, uint16_t node, uint8_t *delta);
void vns_init_connentry(uint8_t protocol, uint32_t cid, uint16_t node);
// The flow id in the other slot. The caller holds the connection lock and
// set the flow's connection id.
uint32_t vns_bind_flow_to_conn(vns_flowentry_t *flow, uint32_t cid);
uint32_t vns_get_peer_flowid(uint32_t cid, uint32_t fid);
void vns_update_flowdestroy_stats(const vns_flowentry_t *flow, uint16_t node, uint8_t *delta);
// The caller holds the node's lock.
void vns_flowstats_update_locked(uint16_t node, uint32_t ignored, const uint8_t *delta, uint32_t count);
void vns_conn_table_lock(uint32_t cid);
void vns_conn_table_unlock(uint32_t cid);

void *vns_conntable_heap_alloc(void *ctx, uint32_t size);
void *vns_flowtable_heap_alloc(void *ctx, uint32_t size);
void *vns_flowhashtable_heap_alloc(void *ctx, uint32_t size);
void *vns_flowtimer_heap_alloc(void *ctx, uint32_t size);
void vns_conntable_heap_free(void *ctx, void *mem);
void vns_flowtable_heap_free(void *ctx, void *mem);
void vns_flowhashtable_heap_free(void *ctx, void *mem);
void vns_flowtimer_heap_free(void *ctx, void *mem);

// ---- The flow hash ------------------------------------------------------------------------------------

// Bob Jenkins' 96-bit mix; the result is c.
uint32_t vns_mix(uint32_t a, uint32_t b, uint32_t c);
// The two candidate head buckets of a key in a direction.
void vns_flow_hash(const vns_flow_key_t *key, int direction, uint32_t *hash1, uint32_t *hash2);
// The embryonic bucket of endpoint B.
uint32_t vns_emb_flow_hash(uint32_t address, uint16_t port, uint8_t protocol);

void vns_flow_hashtable_lock(uint32_t bucket);
void vns_flow_hashtable_unlock(uint32_t bucket);
void vns_build_flow_key(const kr_packet_ctx_t *packet, vns_flow_key_t *key);
// On a hit the lock of *hash_index is held; on a miss none, and *hash_index
// is the candidate to create the flow in.
vns_flowentry_t *vns_flow_lookup(const vns_flow_key_t *key, vns_flow_pktctx_t *ctx, uint32_t *hash_index,
                                 int direction);
vns_flowentry_t *vns_emb_flow_lookup(uint32_t address, uint16_t port, uint8_t protocol, uint32_t *hash_index);
vns_flowentry_t *vns_flowhash_bucket_search(const vns_flow_key_t *key, vns_hashbucket_t *head, int direction);
int vns_flow_match_key(const vns_flow_key_t *key, const vns_flowentry_t *flow, int direction);
// Creates (or completes an embryonic) flow and files it; the caller holds
// the lock of 'hash_index'. Null when no id, entry or chain bucket is had.
vns_flowentry_t *vns_init_flowentry(kr_packet_ctx_t *packet, vns_flow_pktctx_t *ctx, uint32_t hash_index,
                                    int direction, uint8_t slot, uint32_t fid);
// The caller holds the head's lock. 0, or -1.
int vns_flowhash_insert(vns_flowentry_t *flow, vns_hashbucket_t *head, int embryonic, vns_flow_pktctx_t *ctx);
// The caller holds the lock of the flow's head. 0, or -1 (counted 40).
int vns_flowhash_delete(vns_flowentry_t *flow, int free, vns_flow_pktctx_t *ctx);
// A flow marked for delete leaves the hash table, its entry and id are
// freed, and its connection slot is released (the connection with its last
// bound flow). The caller holds the lock of the flow's head.
void vns_release_marked_flow(vns_flowentry_t *flow, vns_flow_pktctx_t *ctx);
void vns_free_chainhashbucket(uint32_t index);

// ---- Queries --------------------------------------------------------------------------------------------

// Lists the connections of node 'node' (format 1) or of service path 'path'
// (format 2) from connection table position 'start' on, at most 'n', into
// 'reply': a head {u64 position of the first connection not listed, 0 at
// the table's end; u32 records written}, then 106-byte records. 0.
int vns_get_conns(uint32_t node, uint64_t start, uint16_t n, void *reply);
int vns_get_conns_v2(uint32_t path, uint64_t start, uint16_t n, void *reply);
// Copies node's 488-byte counter block and sets *length to 488. 0, or -1
// (nothing copied) for a node above 255 or without block, or *length below 488.
int vns_get_flowstats(uint32_t node, void *buffer, uint32_t *length);

// ---- Timers and teardown -----------------------------------------------------------------------------

void vns_initialize_flowfsm(vns_flowentry_t *flow, uint8_t slot);
int vns_flowtimer_start(vns_flowentry_t *flow, uint32_t ticks);
void vns_flowtimer_stop(vns_flowentry_t *flow);
int vns_gen_destroy_flow(vns_flowentry_t *flow, uint32_t cid);
int vns_any_tout_destroy(vns_flowentry_t *flow);
void vns_fsm_pe_update(vns_flowentry_t *flow, uint8_t action);
int vns_process_flow_timeout(vns_flowentry_t *flow, vns_flow_pktctx_t *ctx, vns_tcp_note_t *notes);
void vns_pairflow_update(vns_tcp_note_t *notes, vns_flow_pktctx_t *ctx, vns_flowentry_t *flow, uint32_t arg);
int vns_process_existing_flow(kr_packet_ctx_t *packet, vns_flow_pktctx_t *ctx, vns_flowentry_t *flow,
                              uint32_t *out);
// The node to credit (the entry's own once it is freed).
uint16_t vns_free_connentry(uint32_t cid, uint16_t node, uint8_t *delta);
void vns_free_flowentry(uint32_t index, uint16_t node, uint8_t *delta);
// Frees the fragments a flow holds, their packets and lists.
void vns_free_fraglists(vns_flowentry_t *flow);
// The wheel's expiry handler; 'arg' is the flow id value it was armed with.
void vns_timeout_handler(aid_timer_entry_t *entry, void *arg);

// A processing context zeroed and charged to 'node' (credit_node too), its
// deltas published in 'packet' (when given) for the calls that see only the
// packet.
void vns_flow_pktctx_start(vns_flow_pktctx_t *ctx, uint16_t node, kr_packet_ctx_t *packet);
// Ends a processing context once no bucket lock is held: the deltas are
// unpublished from 'packet', counter 17 goes to credit_node's block under
// that node's lock, every other delta to node's under its own, and the notes
// are sent.
void vns_flow_pktctx_finish(vns_flow_pktctx_t *ctx, kr_packet_ctx_t *packet);
// The same, but node's deltas are written to 'held' ('add': added to what
// it holds) for the caller to fold under the node's lock
// (vns_flowstats_update_locked); true when there was any.
bool vns_flow_pktctx_finish_held(vns_flow_pktctx_t *ctx, kr_packet_ctx_t *packet, uint8_t *held, bool add);

// ---- Start and stop ---------------------------------------------------------------------------------

// Stage codes of a failed start (and 24, the whole teardown).
constexpr uint32_t VNS_FM_EXIT_ALL = 24;
// 'cbinfo' is null or three pointer-sized values copied into vns_flow_cbinfo.
// vns_fsm_module_init's result, or -1 after unwinding what was made.
int vns_flow_init(const vns_flow_cbinfo_t *cbinfo);
void vns_flow_graceful_exit(uint32_t stage);
// Tests: asked for every bucket, entry and statistics block the start takes
// (its stage code and slot); non-zero refuses that one.
extern int (*vns_flow_fail_hook)(uint32_t stage, uint32_t slot);

// ---- Service-chain state of flows ---------------------------------------------------------------------

// Local actions: a flow's cached verdict per service position.
enum : uint8_t {
    VNS_ACTION_NONE = 0, VNS_ACTION_DENY = 1, VNS_ACTION_ABORT = 2, VNS_ACTION_PERMIT = 3,
    VNS_ACTION_PASSTHRU = 4, VNS_ACTION_REDIRECT = 5, VNS_ACTION_INVALID = 6,
};
// "none" ... "invalid"; values above 6 read "invalid".
const char *vns_localaction_str(uint8_t action);

// The packet's flow layer (0, 2, 3 or 4), also written to its service result.
uint8_t vns_classify_packet(kr_packet_ctx_t *packet);
uint8_t vns_get_flow_local_action(kr_packet_ctx_t *packet, vns_flowentry_t *flow);
// The verdict stored (0 none, 15 out of range).
uint8_t vns_update_flow_policy_action(kr_packet_ctx_t *packet, vns_flowentry_t *flow, int direction, int announce);
// 1 when a side was re-recorded.
int vns_update_flow_eval_ids(kr_packet_ctx_t *packet, vns_flowentry_t *flow, int direction);
// 1 when the side's LTL was filled in.
int vns_record_flow_eval(kr_packet_ctx_t *packet, vns_flowentry_t *flow, int direction);
// 1 when the packet is a peer reply.
int vns_reset_peer_eval(kr_packet_ctx_t *packet, vns_flowentry_t *flow, int direction);
void vns_set_peer_reply_path(kr_packet_ctx_t *packet, uint32_t fid, uint32_t cid, uint8_t slot, uint8_t offload,
                             int announce);
void vns_get_flow_cached_actions(kr_packet_ctx_t *packet, const vns_flowentry_t *flow);
void vns_get_default_flow_cached_actions(kr_packet_ctx_t *packet);
bool vns_svc_use_reply_action(uint32_t path, uint32_t position);
bool vns_flowchecks_allowed(uint32_t node);
void vns_fm_init_tcpchecks(vns_flowentry_t *flow, vns_tcp_track_t *track);
void vns_icmp_error_source_check(kr_packet_ctx_t *packet);
// 0 coalesced (the packet is whole), -1 held (the list owns the packet and
// bit 12 of its service flags is set) or refused (bit 12 clear).
int vns_l2frag_insert(kr_packet_ctx_t *packet, vns_flowentry_t *flow);
constexpr uint16_t KR_VNS_PKT_IN_FRAGLIST = 0x1000;

// ---- Flow processing of packets -----------------------------------------------------------------------

// The flow context of a packet: 0x80000000 | its segment, else the primary
// VLAN of a VLAN below 4095, else 0.
uint32_t vns_flow_context(const kr_packet_ctx_t *packet);
// An IPv4 packet with a fragment offset or more-fragments.
bool vns_packet_is_ipfrag(const kr_packet_ctx_t *packet);

// Result flags.
constexpr uint32_t VNS_RESULT_OFFLOAD = 0x1;
constexpr uint32_t VNS_RESULT_SCALES = 0x2;
constexpr uint32_t VNS_RESULT_IPFRAG = 0x4;
constexpr uint32_t VNS_RESULT_NEW_FLOW = 0x8;
constexpr uint32_t VNS_RESULT_TCP = 0x10;

// The local action; 'result' (zeroed by the caller) as the stage reads it.
uint8_t vns_flow_process_packet(kr_packet_ctx_t *packet, vns_flow_result_t *result);
// The same for a stage that folds the node's deltas with its own counters:
// they are added to the packet's service result (fm_held, fm_node,
// fm_pending) instead of the node's block.
uint8_t vns_flow_process_packet_held(kr_packet_ctx_t *packet, vns_flow_result_t *result);
// The flow id, or 0 when the packet got no flow.
uint32_t vns_process_l3packet(kr_packet_ctx_t *packet, vns_flow_pktctx_t *ctx);
// The packet's flow id, or 0 (or emb_fid) with its local action redirect.
// '*bucket' is the bucket the failed lookup of 'key' chose, and on return
// the bucket of the flow returned.
uint32_t vns_create_flowpair(kr_packet_ctx_t *packet, const vns_flow_key_t *key, vns_flow_pktctx_t *ctx,
                             uint32_t *bucket, uint32_t emb_fid, uint32_t emb_cid);

// ---- Packets from service nodes, embryonic flows, TCP notes ----------------------------------------------

// The verdict for a frame a node sent back, or -1 when its tuple cannot be stripped.
int vns_flow_process_vsn_packet(kr_packet_ctx_t *packet, vns_flow_result_t *result);
// ids[0] the flow id value, ids[1] the connection id value. 0, or -1.
int vns_process_invalidfid_vsn_packet(kr_packet_ctx_t *packet, const vns_flow_key_t *key, vns_flow_pktctx_t *ctx,
                                      uint32_t *ids, uint8_t *action);
struct vns_emb_request_t {
    uint32_t address;   // expected destination IPv4 address, host order
    uint16_t port;
    uint16_t node;
    uint8_t protocol;
    uint8_t action;
    uint8_t offload;
    uint32_t parent;    // flow id value of the announcing flow
};
// 0, 128 exists, 130 no flow id, 131 no connection id, 132 not filed, 133 no request.
int vns_flow_create_embryonic(void *ignored, const vns_emb_request_t *request);
void vns_flow_update_events(kr_packet_ctx_t *packet, const vns_tcp_note_t *note);

// ---- TCP flow tracking ----------------------------------------------------------------------------------
// Each takes the connection lock for the two records (inside the flow's
// bucket lock when the caller holds one) and releases it before returning.

// Tracks one TCP segment of 'flow', whose bucket the caller holds. Returns
// the event for the reverse flow: 0, 4 ackforsyn, 7 ackforfin or 8 rst. May
// set the flow's deny-next and note-pending flags, and for a SYN whose
// headers are not all mapped replaces the packet by a clone that maps them.
uint32_t vns_process_tcpflow(kr_packet_ctx_t *packet, vns_flowentry_t *flow);
// Applies such an event to the reverse flow (its bucket held). 0.
int vns_process_tcppairflow(vns_tcp_note_t *notes, vns_flowentry_t *flow, uint32_t event);
// Fills notes[index] (0 or 1) from the flow and its own tracking record.
void vns_retrieve_tcp_notedata(vns_flowentry_t *flow, vns_tcp_note_t *notes, uint32_t index);
// A node's window scales: the flow's own record's first, then the other's.
void vns_update_tcpflow_wndscale(vns_flowentry_t *flow, uint8_t scale, uint8_t peer_scale);
// Applies a node's note to the flow's own tracking record; one with both
// FINs acknowledged or a RST cranks rst.
void vns_update_tcp_flow(vns_flowentry_t *flow, uint32_t, uint32_t, const vns_tcp_note_t *note);

// The control packets (krsdptun_ctrl.cpp): sends a packet's two notes.
void vns_notify_app(vns_tcp_note_t *notes);
