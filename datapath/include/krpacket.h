// Packet contexts: the record of one frame, or of a group of frames with the
// same decisions, as the stages see it; the "packet" pool they come from;
// their reset, copy, replicate and re-mapping; and the header decoders that
// fill their decoded fields on demand (KR_DATAPATH builds).
//
// A context is held by one thread at a time: the one running the scheduler
// call it belongs to (under the host's portset lock). Only the pool's own
// allocation and free take a lock (the pool lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kr_platform_pkt.h"
#include "krmempool.h"

extern uint32_t kr_debug_print_krpacket;

struct kr_packet_ctx_t;

// One of the scheduler call's two context lists (linked through 'next').
struct kr_ctx_list_t {
    kr_packet_ctx_t *head;
    kr_packet_ctx_t *tail;
};

// Stage masks of a new context: stages 0, 7, 18, 20, 21, 30 per packet; 0
// and 30 per list.
constexpr uint32_t KR_STAGE_MASK_INIT = 0x40340081;
constexpr uint32_t KR_LIST_STAGE_MASK_INIT = 0x40000001;

// Header request bits, by group.
constexpr uint32_t KR_HDR_L2 = 0x1f;
constexpr uint32_t KR_HDR_L3 = 0x3e0;
constexpr uint32_t KR_HDR_L4 = 0x7c00;
constexpr uint32_t KR_HDR_DHCP = 0x78000;
constexpr uint32_t KR_HDR_L2LISP = 0x38000;

// Value codes of the decoded fields.
enum : uint8_t {
    KR_RX_TYPE_OTHER = 0,
    KR_RX_TYPE_IPV4 = 1,
    KR_RX_TYPE_ARP = 3,
};
enum : uint8_t {
    KR_L2_ENCAP_ETHER2 = 1,
    KR_L2_ENCAP_LLC = 2,
    KR_L2_ENCAP_SNAP = 3,
    KR_L2_ENCAP_SNAP_OWN = 4,   // SNAP with OUI 02-A7-C3
};
enum : uint8_t {
    KR_L3_VALID_IPV4 = 2,
    KR_L3_VALID_ARP = 4,
};
enum : uint8_t {
    KR_L4_VALID_TCP_UDP = 2,
    KR_L4_VALID_ICMP = 3,
    KR_L4_VALID_IGMP = 4,
};

// Destination-MAC classes: broadcast (all ones), group (multicast or broadcast).
inline bool kr_mac_is_bcast(const uint8_t *mac)
{
    // Two loads instead of six: asked several times per frame.
    uint32_t hi;
    uint16_t lo;
    memcpy(&hi, mac, 4);
    memcpy(&lo, mac + 4, 2);
    return hi == 0xFFFFFFFFu && lo == 0xFFFFu;
}
inline bool kr_mac_is_group(const uint8_t *mac) { return (mac[0] & 0x01) != 0; }
// Two addresses equal, without a call to memcmp.
inline bool kr_mac_equal(const uint8_t *a, const uint8_t *b)
{
    uint32_t a4, b4;
    uint16_t a2, b2;
    memcpy(&a4, a, 4);
    memcpy(&b4, b, 4);
    memcpy(&a2, a + 4, 2);
    memcpy(&b2, b + 4, 2);
    return ((a4 ^ b4) | (uint32_t)(a2 ^ b2)) == 0;
}

// 'flags' bits.
constexpr uint8_t KR_PKT_FLAG_REPLICA = 0x01;
constexpr uint8_t KR_PKT_FLAG_INBAND_DECAP = 0x02;
constexpr uint8_t KR_PKT_FLAG_IP_MCAST_MAC = 0x04;
constexpr uint8_t KR_PKT_FLAG_FLOODED = 0x08;
constexpr uint8_t KR_PKT_FLAG_SI_REINJECT = 0x10;
// 'pkt_flags' bits.
constexpr uint8_t KR_PKT_DHCP_VALID = 0x01;

constexpr uint32_t KR_ACL_RESULTS = 4;
constexpr uint32_t KR_ACL_RESULT_SIZE = 16;
constexpr uint32_t KR_SI_HDR_SIZE = 12;

// The context. The comments give what the full reset sets ("reset"), and "-"
// where it leaves the field alone. The fields are grouped by what the reset
// and the copy do with them, so that each does its work as a few long runs
// (krpacket.cpp pins the runs): first what neither touches, then what the
// copy takes whole and the reset leaves, then what both the reset and the
// copy set, then what the reset clears and the copy clears or leaves, then
// what the copy takes only when the frame's flags say it is valid. The
// frame path's own fields lie where the two middle groups meet, in the
// first lines of the record.
struct kr_vns_sdp_result_t;

struct kr_packet_ctx_t {
    // Neither reset nor copied.
    kr_packet_ctx_t *next;          // - ; scheduler lists and the pool's free list
    vmk_PktHandle *platform_pkt;
    vmk_PktList pktlist;            // normally the embedded list
    uint16_t mapped_len;

    // Copied whole; not reset.
    uint8_t erspan_ssn;
    uint8_t qos_mark0;
    uint8_t qos_mark1;
    uint16_t old_ingress;
    // The overlay's addressing (krlisp.h): lisp_bd the outer VLAN's domain
    // at encapsulation, the segment's at decapsulation; orig_bd the frame's
    // own; inner_dmac as the tunnel-frame decoder found it; host-order
    // addresses.
    uint16_t lisp_bd;
    uint16_t orig_bd;
    uint8_t lisp_dmac[6];
    uint8_t inner_dmac[6];
    uint8_t lisp_smac[6];
    uint32_t encap_ltl;
    uint32_t encap_sip;
    uint32_t encap_dip;
    uint32_t local_flood_ltl;
    uint32_t ingress_parse;
    uint32_t egress_parse;
    uint32_t src_sec_vlan;
    uint32_t src_ltl;
    uint32_t length;                // frame length
    uint8_t cos;
    uint8_t type;
    uint16_t bd;
    uint16_t vlan;
    uint8_t dmac[6];
    uint8_t smac[6];

    // Reset and copied whole.
    uint32_t stage_mask;            // reset KR_STAGE_MASK_INIT
    uint32_t dest_ltl;              // reset 0; 0 means drop
    uint8_t flags;                  // reset 0; KR_PKT_FLAG_*
    uint8_t sched_state;            // reset 0
    uint16_t hdr_len;               // reset 0
    uint32_t src_stage;             // reset 0
    uint32_t hdrs_parsed;           // reset 0
    uint32_t hdrs_used;             // reset 0
    uint32_t list_stage_mask;       // reset KR_LIST_STAGE_MASK_INIT
    uint8_t rx_type;                // reset 0
    uint8_t l2_valid;               // reset 0
    uint8_t l3_valid;               // reset 0
    uint8_t l4_valid;               // reset 0
    uint16_t ethertype;             // reset 0
    uint8_t mcast;                  // reset 0
    uint8_t no_learn;               // reset 0
    uint8_t is_inband;              // reset 0
    kr_ctx_list_t *active_list;     // reset null
    kr_ctx_list_t *complete_list;   // reset null
    uint64_t list_bytes;            // reset 0
    uint32_t list_pkts;             // reset 0
    uint8_t qos_marks;              // reset 0
    uint8_t pkt_flags;              // reset 0; KR_PKT_DHCP_VALID
    uint8_t l2lisp_valid;           // reset 0
    uint8_t acl_count;              // reset 0
    uint32_t mid_stage_mask;        // reset 0
    uint32_t orig_src_ltl;          // reset 0
    uint32_t act_src_ltl;           // reset 0
    uint32_t dest_sec_vlan;         // reset 0
    uint32_t lisp_flags;            // reset 0
    uint32_t segment_id;            // reset 0
    uint32_t si_tag;                // reset 0
    uint32_t relay_flags;           // reset 0
    uint16_t lisp_drop_reason;      // reset 0

    // Reset; the copy clears them.
    uint8_t hw_tag;                 // reset 0
    uint16_t encap_aux;             // reset 0
    uint8_t flood_pending;          // reset 0
    // The flood stage's walk up to the second member it let through, for
    // its list work to go on from (valid while flood_kept is 1): the two
    // members, bit 0 / 1 whether each is an uplink or port channel, bit 2
    // the walk's "first uplink still to come", and the members it refused
    // for pinning and port blocks (counted again when the list work takes
    // the walk over, as its own walk would); and up to 8 members the walk
    // had read past the second, bit 3 when they end the list. flood_kept 2
    // marks instead a copy the list work made, whose packet is bound and
    // which nothing has run on since: the split of its group of one need
    // not bind it again. The rest of the walk lies with the fields neither
    // reset nor copied.
    uint8_t flood_kept;             // reset 0; KR_FLOOD_KEPT_*
    uint16_t capture;               // reset 0
    uint16_t capture_points;        // reset 0
    kr_packet_ctx_t *sched_link;    // reset null; chain of the single-packet path
    // The packet the basic parse decoded and checked, until the ingress stage
    // takes that check as its own (binding a packet clears it), and the
    // header length the decoders left (basic_hdr_len, further down).
    const vmk_PktHandle *basic_checked;   // reset null

    // Reset; the copy leaves them, or takes them with the headers they belong to.
    uint64_t persist_stamp;         // reset 0
    uint32_t inject_flags;          // reset 0
    uint8_t unmatchable;            // reset 0; KR_GROUP_CLOSED: for the rest of the call (krgroup.h)
    uint8_t span_marker;            // reset 0; 1: a SPAN copy from the supervisor
    uint8_t lacp_flags;             // reset 0; bit 0: for the secondary supervisor
    uint8_t ip_proto;               // reset 255
    uint16_t arp_state;             // reset 0
    uint8_t dhcp_state;             // reset 0

    // Copied when the frame's flags say they are valid; not reset.
    uint8_t l2_encap;
    uint16_t l3_offset;
    uint32_t oui;
    uint32_t ip_sa;                 // host order
    uint32_t ip_da;                 // host order
    uint8_t frag;
    uint8_t tos;
    uint8_t newtos;
    uint16_t ip_hdr_len;
    uint16_t ip_len;
    uint16_t l4_offset;
    uint16_t l4_sport;              // host order
    uint16_t l4_dport;
    uint16_t offset_flags;
    uint8_t icmp_type;
    uint8_t icmp_code;
    // Right behind the layer-4 group, so that a copy of an IPv4 frame writes
    // one run of lines from the record's start to here.
    union {
        uint8_t *raw;
    } h;                            // transport header in the mapped frame, or null
    union {
        uint8_t *raw;
    } nh;                           // network header in the mapped frame, or null
    uint8_t arp_sha[6];
    uint8_t arp_tha[6];
    uint32_t arp_spa;               // network order
    uint32_t arp_tpa;               // network order
    uint16_t arp_op;
    uint8_t dhcp_chaddr[6];
    uint8_t dhcp_op;
    uint8_t dhcp_msg_type;
    uint32_t dhcp_ciaddr;           // network order, like the other three
    uint32_t dhcp_yiaddr;
    uint32_t dhcp_siaddr;
    uint32_t dhcp_giaddr;
    uint32_t dhcp_lease_time;       // host order, 0 when absent
    uint8_t acl_results[KR_ACL_RESULTS][KR_ACL_RESULT_SIZE];
    uint8_t si_hdr[KR_SI_HDR_SIZE];

    // Neither reset nor copied.
    uint64_t quick_key;
    uint64_t quick_addrs;
    uint32_t saved_list_stage_mask;
    uint16_t basic_hdr_len;
    uint16_t encap_vlan;
    uint8_t relay_nh_mac[6];        // the DHCP relay's next hop (stage 3 zeroes it)
    uint32_t lisp_src_ltl;
    uint32_t dest_rloc_ip;
    uint32_t lisp_hdr_word;
    uint32_t encap_mtu;
    uint32_t md_ltl;
    uint8_t flood_kept_bits;
    uint8_t flood_kept_rest_n;
    uint32_t flood_kept_first;
    uint32_t flood_kept_second;
    uint32_t flood_kept_pinned;
    uint32_t flood_kept_blocked;
    uint32_t flood_kept_rest[8];
    // The service insertion's fields (krsdp.h): each of its stages sets them
    // up before it walks the frame's path.
    uint16_t vsn_index;             // the node chosen
    uint16_t vns_profile_id;        // low 16 bits of its service's profile id
    uint16_t vns_path_index;        // the port's path, 0 none
    uint16_t vns_flags;             // KR_VNS_PKT_*
    uint8_t vns_num_svcs;
    uint8_t vns_position;           // the position being considered
    uint8_t vns_path_version;
    uint8_t vns_opt_words;          // lanyx options the frame's header carries, in 32-bit words
    uint8_t saved_l2_encap;         // l2_encap before the lanyx outer head was written
    kr_vns_sdp_result_t *vns_result;
    uint8_t *vns_counters;          // the stage's 43 one-byte counters
    uint8_t *vns_fm_stats;          // the flow manager's 61 deltas while it processes the frame, else null
    // The embedded host packet list follows in the same pool object.
};

constexpr uint8_t KR_FLOOD_KEPT_WALK = 1;
constexpr uint8_t KR_FLOOD_KEPT_FRESH_COPY = 2;

// Where the embedded list lies behind the record.
constexpr size_t KR_PACKET_CTX_LIST_OFFSET = (sizeof(kr_packet_ctx_t) + 15) & ~(size_t)15;

// The context's own packet list (not emptied).
static inline vmk_PktList kr_packet_embedded_list(kr_packet_ctx_t *ctx)
{
    return reinterpret_cast<vmk_PktList>(reinterpret_cast<uint8_t *>(ctx) + KR_PACKET_CTX_LIST_OFFSET);
}

// ---- The "packet" pool -----------------------------------------------------------------------

extern kr_mempool_t *kr_packet_pool;
constexpr uint32_t KR_PACKET_POOL_PER_CPU_MAX = 2000;
constexpr uint32_t KR_PACKET_POOL_PER_CPU_PREALLOC = 200;

// Creates the pool (2000 contexts per processor at most, 200 per processor
// made at once; 2000 and 200 when the platform reports no processor). 0, or
// -1 when the pool cannot be created. One step of the data path's start.
int kr_packet_init(void);
// Frees the scheduler's cached contexts and destroys the pool: the destroy's
// result, or -1 without a pool. Runs after every stage is removed.
int kr_packet_exit(void);

// ---- Contexts ----------------------------------------------------------------------------------

// A context from the pool with the full reset; null when the pool is
// exhausted ("Out of contexts" counted).
KR_DP_EXPORT kr_packet_ctx_t *kr_alloc_packet_context(void);
// The full reset of a context already held.
void kr_init_packet_context(kr_packet_ctx_t *ctx);
// A context from the pool with the short reset only (the caller fills the rest).
KR_DP_EXPORT kr_packet_ctx_t *kr_alloc_packet(void);
// The thread's stack of contexts taken from or given back to the pool in
// batches (kr_packet_batch_begin/end below); krpacket.cpp's own but for the
// free's inline part. Trivial and constant-initialized: no first-use check.
constexpr uint32_t KR_CTX_BATCH_MAX = 32;
struct kr_ctx_batch_t {
    uint32_t depth;
    uint32_t refill;   // contexts asked for at the next refill
    uint32_t count;
    kr_packet_ctx_t *held[KR_CTX_BATCH_MAX];
};
// Initial-exec: the module is loaded with static TLS, so a free reads the
// stack's address from the thread pointer instead of asking for it.
extern thread_local constinit kr_ctx_batch_t kr_ctx_batch [[gnu::tls_model("initial-exec")]];
// kr_free_packet when the context is null, no batch is open or the stack is full.
void kr_free_packet_slow(kr_packet_ctx_t *ctx);
// Returns the context to the pool. Its packet is the caller's to dispose of
// first. Inline: inside a scheduler call it goes onto the thread's stack.
inline void kr_free_packet(kr_packet_ctx_t *ctx)
{
    kr_ctx_batch_t &b = kr_ctx_batch;
    if (ctx != nullptr && b.depth != 0 && b.count < KR_CTX_BATCH_MAX) [[likely]] {
        b.held[b.count++] = ctx;
        return;
    }
    kr_free_packet_slow(ctx);
}
// Between these two calls (pairs may nest; the outermost counts) the
// contexts this thread takes and frees move to and from the pool in batches
// under one take of its lock each; the end gives back what is still held.
// 'expected' sizes the first batch (the contexts the caller foresees).
void kr_packet_batch_begin(uint32_t expected);
void kr_packet_batch_end(void);
// Copies the decoded and forwarding state of 'src' into 'dst' (groups only
// where their valid flags say so). 'dst' keeps its packet, list and mapped
// length; the caller attaches a packet and re-derives the header pointers.
// 'dst' and 'src' are two different contexts.
void kr_copy_packet_context(kr_packet_ctx_t *dst, const kr_packet_ctx_t *src);
// A context from the pool made a copy of 'src' (the full reset's values where
// the copy leaves fields out), or null when the pool is exhausted.
kr_packet_ctx_t *kr_alloc_and_copy_packet_context(const kr_packet_ctx_t *src);
// A new context with its own host packet (a whole duplicate for 'clone_len'
// -1, else a clone with min(clone_len, length) private bytes, 0 meaning 96)
// and the forwarding state of 'src', parsed and checked as at ingress. Null
// when a context or the packet cannot be had, or the check drops the replica.
kr_packet_ctx_t *kr_replicate_packet(kr_packet_ctx_t *src, int32_t clone_len);
// Replaces the context's packet by a clone with 'needed' bytes mapped. On a
// clone failure the context is unchanged; the caller checks mapped_len.
void kr_packet_map_len(kr_packet_ctx_t *ctx, uint32_t needed);
// Re-derives nh.raw and h.raw for the context's current packet, clearing the
// valid flags whose headers are no longer mapped.
void kr_packet_set_header_ptrs(kr_packet_ctx_t *ctx);
// Makes 'pkt' the context's current packet: packet, length and mapped length
// from the host, header pointers derived again.
void kr_packet_take(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt);
// Binds 'pkt' to the context as its only packet: source LTL, the emptied
// embedded list, counters 0, packet, length and mapped length from the host,
// header pointers re-derived.
KR_DP_EXPORT void kr_packet_setup_context(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint32_t src_ltl);

// Prints the packet ('print_flags' bit 0: the header line) when the packet
// log's print switch is on, and records it in the packet log at capture
// 'point'. 'hdr_data' (32 bytes) and 'debug_msg' (64 bytes) may be null.
void kr_packet_print(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, const uint8_t *hdr_data, uint32_t print_flags,
                     uint16_t point, uint32_t max_len, const char *debug_msg);
// Prints the decoded state of the context to the data-path log.
void kr_packet_print_parse(kr_packet_ctx_t *ctx);

// ---- Header decoding ---------------------------------------------------------------------------

// Runs the decoders that 'wanted' needs and that have not run yet. 1, or 0
// when the context has no packet.
uint32_t kr_packet_parse_header(kr_packet_ctx_t *context, uint32_t wanted);
// What stages call: records the bits in hdrs_used, then decodes what is missing.
static inline uint32_t kr_packet_request_headers(kr_packet_ctx_t *ctx, uint32_t bits)
{
    ctx->hdrs_used |= bits;
    if ((ctx->hdrs_parsed & bits) == bits) return 1;
    return kr_packet_parse_header(ctx, bits);
}
// The layer-2 and network decoders with or without the sanity checks: 1 when
// 'check' is set, ids_checks is on and a check failed (the frame is to be
// dropped), else 0.
uint32_t kr_eth_decode_n_check_encap(kr_packet_ctx_t *pak, uint32_t check);
uint32_t kr_ether_decode_encap(kr_packet_ctx_t *pak);
uint32_t kr_nh_decode_n_check_encap(kr_packet_ctx_t *pkt, uint32_t check);
uint32_t kr_nh_decode_encap(kr_packet_ctx_t *pkt);
// Both of the above with their checks in one call, as the basic parse runs
// them: 0, 1 when the layer-2 checks failed, 2 when the network ones did.
uint32_t kr_basic_decode_n_check(kr_packet_ctx_t *ctx);
void kr_th_decode_encap(kr_packet_ctx_t *pkt);
void kr_dhcps_decode_dhcp_pkt(kr_packet_ctx_t *pkt);
void kr_l2lisp_decode_pkt(kr_packet_ctx_t *pc);
