// The service-node table: up to 255 service nodes (index 1 to 255) that the
// agent configures, each reached at layer 2 through its bridge domain (the
// MAC from the ARP cache's sticky entries) or at layer 3, kept alive by its
// entry on the service data path's timer wheel; the hash that finds a node
// by (bridge domain, address); and the count of nodes per bridge domain,
// which the ARP input and the overlay's layer-3 decapsulation ask.
//
// Locking: node i's counters, pending control packet and its timer's
// re-arming are under vns_vsntable_lock[i & 7] (rank 7). Its configuration,
// flags and MACs are written by the operations without a lock and read by
// the stages on any processor: every such field is read and written whole,
// as a relaxed atomic (kr_vsn_get / kr_vsn_set, kr_vsn_flags_*). The hash
// buckets have reader/writer locks of their own (rank 7); no other lock is
// taken while one is held. The table lives from the service data path's
// start to its stop (null outside).
#pragma once

#include <atomic>
#include <cstdint>

#include "krdpa_contract.h"
#include "vns_utils.h"

extern uint32_t kr_debug_print_lanyx;

// ---- Node entries -------------------------------------------------------------------------------

// flags
constexpr uint32_t KR_VSN_CONFIGURED = 0x001;
constexpr uint32_t KR_VSN_ENABLED = 0x002;
constexpr uint32_t KR_VSN_ONLINE = 0x004;         // counted in the online count
constexpr uint32_t KR_VSN_NO_COMMON_VER = 0x008;  // a version PDU left no version in common
constexpr uint32_t KR_VSN_UP = 0x010;             // a ping reply was seen (layer 3)
constexpr uint32_t KR_VSN_TRAFFIC = 0x020;        // traffic seen since the last timer period
constexpr uint32_t KR_VSN_FAILMODE_OPEN = 0x100;  // unusable: frames pass unserviced (else dropped)
constexpr uint32_t KR_VSN_L3 = 0x400;
constexpr uint32_t KR_VSN_BYPASS_PELLAM = 0x800;
constexpr uint32_t KR_VSN_USABLE = KR_VSN_CONFIGURED | KR_VSN_ENABLED;
// mac_flags
constexpr uint8_t KR_VSN_MAC_CONFIGURED = 0x1;
constexpr uint8_t KR_VSN_MAC_RESOLVED = 0x2;
// types
constexpr uint8_t KR_VSN_TYPE_FERROX = 1;
constexpr uint8_t KR_VSN_TYPE_PELLAM = 3;
constexpr uint8_t KR_VSN_TYPE_MAX = 6;

constexpr uint32_t KR_VSN_TIMER_TICKS = 24;   // a node's period: 6 s on the 250 ms wheel
constexpr uint8_t KR_VSN_PING_CREDIT = 3;
constexpr uint32_t KR_VNS_SDP_APP = 1;        // the service data path's application at the ARP cache

struct kr_vns_ctrlpkt_t;   // a control-packet buffer of "vns-ctrlpkt" (krsdp.h)

struct kr_vns_sdp_vsn_t {
    uint32_t flags;
    uint8_t type;             // 0 to 6; 1 Ferrox, 3 Pellam
    uint8_t mac_flags;
    uint16_t bd;              // hardware bridge domain, 0 none (layer 3)
    uint32_t ip;              // host byte order
    uint8_t resolved_mac[6];  // from the ARP cache
    uint8_t configured_mac[6];
    uint16_t l3_port;
    uint8_t ping_credit;      // replies still to be missed before the node is down
    uint8_t version;          // low 3 bits: the header version used with the node
    uint8_t version_bitmap;
    uint16_t arp_retries;
    uint16_t tcp_state_check;
    uint16_t l3_frag_check;
    // Layer 3: the MAC and bridge domain the node was last reached by (its
    // next hop), whole reads and writes.
    uint8_t next_hop_mac[6];
    uint16_t next_hop_bd;
    uint32_t ctrl_pkt_count;  // flow-note packets sent, under the node's lock
    aid_timer_entry_t timer;  // on "vns-sdp-timer" while online
    uint64_t counters[KR_VNS_VSN_COUNTERS];   // under the node's lock
    kr_vns_ctrlpkt_t *ctrl_pkt;               // pending flow notes, under the node's lock
};

// 256 entries (0 never configured), the online count and the lanyx tunnel's
// software-VLAN-tag flag.
struct kr_vns_sdp_vsn_table_t {
    kr_vns_sdp_vsn_t vsn[KR_VNS_MAX_VSN];
    uint16_t active_count;
    uint8_t sw_vlan_tag;
};
extern kr_vns_sdp_vsn_table_t *kr_vns_sdp_vsn_table;

// Whole reads and writes of a node field shared with the stages.
template <typename T>
inline T kr_vsn_get(const T &field)
{
    return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
}
template <typename T, typename V>
inline void kr_vsn_set(T &field, V value)
{
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}
template <typename T, typename V>
inline void kr_vsn_flags_set(T &field, V bits)
{
    std::atomic_ref<T>(field).fetch_or(static_cast<T>(bits), std::memory_order_relaxed);
}
template <typename T, typename V>
inline void kr_vsn_flags_clear(T &field, V bits)
{
    std::atomic_ref<T>(field).fetch_and(static_cast<T>(~static_cast<T>(bits)), std::memory_order_relaxed);
}
// A MAC of a node, byte by byte.
void kr_vsn_mac_get(const uint8_t *field, uint8_t *out);
void kr_vsn_mac_set(uint8_t *field, const uint8_t *mac);

// The entry of 'index' when it is 1 to 255 and the table exists, else null.
inline kr_vns_sdp_vsn_t *kr_vns_sdp_vsn(uint32_t index)
{
    if (index < 1 || index >= KR_VNS_MAX_VSN || kr_vns_sdp_vsn_table == nullptr) return nullptr;
    return &kr_vns_sdp_vsn_table->vsn[index];
}
// Configured and enabled: the stages may use it.
inline bool kr_vns_sdp_vsn_usable(uint32_t index)
{
    const kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(index);
    return n != nullptr && (kr_vsn_get(n->flags) & KR_VSN_USABLE) == KR_VSN_USABLE;
}

// ---- Node locks ------------------------------------------------------------------------------------

void vns_spin_lock(uint32_t index);
void vns_spin_unlock(uint32_t index);

// ---- Hash by (address, bridge domain) -------------------------------------------------------------

constexpr uint32_t KR_VNS_VSN_HASH_BUCKETS = 64;
// A layer-3 node is filed with bridge domain 0.
int kr_vns_sdp_vsn_hash_add(uint32_t ip, uint16_t bd, uint16_t index);   // 0, or -1 without memory
uint16_t kr_vns_sdp_vsn_hash_lookup(uint32_t ip, uint16_t bd);           // the index, 0 when none
int kr_vns_sdp_vsn_hash_delete(uint32_t ip, uint16_t bd, uint16_t index); // 0, or -1 when none matches
// The bucket of (ip, bd): bits 2 to 7 of kr_compute_hash_value.
uint32_t kr_vns_sdp_vsn_hash_index(uint32_t ip, uint16_t bd);

// ---- Nodes per bridge domain ----------------------------------------------------------------------

extern uint16_t kr_vns_sdp_vsnbd_refcount[KR_VNS_MAX_HWBDS];
// The number of nodes in bridge domain 'bd'; 0 above 4101.
uint16_t kr_vns_sdp_vsnbd(uint32_t bd);
// Moves one node from 'oldbd' to 'newbd' (0: none on that side); a count at
// 0 stays 0 with an assertion.
void kr_vns_sdp_vsnbd_update(uint32_t oldbd, uint32_t newbd);
// Zeroes the counts. 0.
int kr_vns_sdp_api_init(void);

// ---- Liveness, ARP and the node timer ------------------------------------------------------------

// The ARP cache's alive callback for application 1: true while the service
// data path stops, false for no entry or one outside 1 to 255, else whether
// the node sent traffic since its last timer period.
bool kr_vns_sdp_vsn_is_alive(void *entry);
// Handlers of notifications 26 and 25 (the 32-byte record of krdpa_contract.h).
void kr_vns_sdp_arp_entry_resolved(void *notification);
void kr_vns_sdp_arp_entry_deleted(void *notification);
// The per-node callback of "vns-sdp-timer"; 'arg' is the node index.
void kr_vns_sdp_vsn_timer_handler(aid_timer_entry_t *entry, void *arg);

// Whether 'mac' in bridge domain 'bd' is an up node's (configured, enabled
// and online): a layer-2 node's resolved or configured MAC, or the next hop
// a layer-3 node was last reached by there. Reads the node fields whole
// without a lock, as the stages do, so that the MAC table may ask while it
// learns.
bool kr_vns_sdp_is_node_mac(uint16_t bd, const uint8_t *mac);
// Records that layer-3 node 'index' is reached through 'mac' in 'bd' (what
// the layer-3 module resolved for its address), for the MAC table to keep
// that MAC where it is.
void kr_vns_sdp_note_next_hop(uint32_t index, uint16_t bd, const uint8_t *mac);

// The MAC for the layer-2 outer head of a node 1 to 255: the configured one
// when set, else the resolved one. 0, or -1 when it is all zero.
int kr_vns_sdp_get_resolved_vsnmac(uint32_t index, uint8_t *mac);
// Asks the ARP cache for (bd, ip) without a sticky entry. 0, or -1 when unknown.
int kr_vns_sdp_get_vsnmac(uint16_t bd, uint32_t ip, uint8_t *mac);
// Zeroes the node's 43 counters under its lock. 0, or -1 above 255.
int vns_clear_pktstats(uint32_t index);
// Adds one to the node's counter 'slot' under its lock (nodes 1 to 255).
void kr_vns_sdp_vsn_count(uint32_t index, uint32_t slot);
// Slot 33: frames past 1,514 bytes sent whole to a layer-2 node that is
// sized for 9,000 (a type other than 2 and 6 behind a virtual port): a node
// port of MTU 1,500 drops them.
constexpr uint32_t KR_VNS_CNT_OVER_STANDARD = 33;

// ---- The ping and the version probe -----------------------------------------------------------------

// The ping body in a control packet (24 bytes, the text behind it): +0 u16
// text length, +2 u16 node index, +4 u32 sequence, +8 u16 command id, +10
// u16 bridge domain, +12 u32 address as requested (network byte order), +16
// u64 send time in microseconds, computed in 32 bits.
constexpr uint32_t KR_VNS_PING_BODY_SIZE = 24;
constexpr char KR_VNS_PING_TEXT[] = "ABcdEFfhIJ";
constexpr uint32_t KR_VNS_PING_TEXT_LEN = sizeof KR_VNS_PING_TEXT - 1;
// PDU types of control packets.
constexpr uint32_t KR_LANYX_PDU_PING = 5;
constexpr uint32_t KR_LANYX_PDU_VERSION_PROBE = 7;

// A ping: index 0 is the agent's request (the node found by its address),
// else a keep-alive of that node. 0 sent, 1 the send failed, 2 no control buffer.
uint32_t kr_vns_sdp_vsn_ping(uint32_t index, const void *request);
// A version probe to {index, bd, address} (the 8-byte record of operation 699). 0, 1 or 2 as the ping.
uint32_t kr_vns_sdp_vsn_version_probe(uint32_t, const void *request);

// ---- Operations ---------------------------------------------------------------------------------------

uint32_t kr_vns_sdp_vsn_cfg(uint32_t, const void *record);                       // 697: 24 bytes in
uint32_t kr_vns_sdp_get_vsn_info(uint32_t index, void *reply);                   // 459: 44 bytes out
uint32_t vns_sdp_get_pktstats(uint32_t index, void *buffer, uint32_t *length);   // 564: 344 bytes out
uint32_t kr_vns_sdp_get_genericdata(uint32_t type, void *buffer, uint32_t *length);   // 575: 8204 bytes out
// Operation 606: the agent's ping, always with node index 0.
uint32_t kr_vns_sdp_vsn_ping_op(uint32_t, const void *request);
