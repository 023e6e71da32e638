// Bridge domains: the records indexed by hardware bridge domain (hwbd), the
// maps from VLAN, software bridge domain (swbd) and segment id to hwbd, the
// lists of live domains and VLANs, their creation, update and destruction, the
// domains' member ports and designated receiver, and the private-VLAN table.
//
// Locking: kr_bd_tables_lock (reader/writer, rank 4) is held for writing
// while in_use, flags, the maps and the lists change, and is released before
// any call into another subsystem. A record's own lock (rank 2) guards the
// domain's MAC entries against the forwarding-entry operations and the port
// code (kr_bd_ft_lock and friends); it is never taken together with the tables
// lock. Getters and the per-frame gates read records without a lock: the
// fields they read are single words written with single stores.
//
// Operation handlers take the argument and the call's buffers as bytes
// (little-endian records, field by field) and answer 0 success, 1 failure, 2
// bad argument, 3 not found or end of list, 4 no such bridge domain.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "krint32list.h"
#include "krmempool.h"
#include "vmkapi.h"
#include "krdpa_contract.h"

// Log classes of the bridge-domain code (0x80 errors, 0x10 trace, 0x08
// events, 0x01 details).
extern uint32_t kr_debug_print_krbd;

// The lock domain of every data-path lock, exported by rq9v.
extern "C" vmk_LockDomainID kr_dp_lock_class;

// ---- Limits --------------------------------------------------------------------------

constexpr uint32_t KR_MAX_HWBDS = 4102;            // hwbd 0 to 4101; 0 is never live
constexpr uint32_t KR_VLAN_HWBD_ENTRIES = 4095;    // VLANs 0 to 4094
constexpr uint32_t KR_BD_MAP_BUCKETS = 1024;
constexpr uint32_t KR_BD_MACD_FLAGS_SIZE = 4093;   // one mark per MAC-table slot
constexpr uint32_t KR_BD_FLOOD_LTL(uint32_t hwbd) { return 569 + hwbd; }
constexpr uint16_t KR_LISP_VLAN = 3970;
constexpr uint32_t KR_BAD_VLAN = 4097;   // no VLAN; read back as VLAN 1

enum : uint32_t { KR_BD_TYPE_VLAN = 0, KR_BD_TYPE_SEGMENT = 1 };
enum : uint8_t { KR_BD_OWNER_AGENT = 0x01, KR_BD_OWNER_MODULE = 0x02 };
enum : uint8_t { KR_SEG_FEATURE_MACDISTR = 0x01, KR_SEG_FEATURE_ARP_TERM = 0x02 };
enum : uint8_t { KR_SEG_MODE_MCAST = 0, KR_SEG_MODE_UCAST = 1 };

// Creator and destroyer codes of creation and destruction.
enum : uint32_t {
    KR_BD_CREATOR_AGENT = 0,
    KR_BD_CREATOR_MODULE = 1,
    KR_BD_CREATOR_DP_INIT = 2,
    KR_BD_DESTROYER_EXIT = 3,
};

// ---- The record --------------------------------------------------------------------------

struct kr_bd_t {
    uint16_t vdc;
    uint16_t vlan;
    uint8_t in_use;           // set last at creation, cleared first at destruction
    uint8_t flags;            // owner bits
    uint8_t mac_dsn;
    uint8_t vtep_dsn;
    vmk_Lock lock;            // the forwarding-table lock, rank 2
    uint32_t ft_entry_max;
    uint32_t ft_entry_count;  // kept by the MAC table
    uint32_t ft_timeout;
    void *arp_table;
    void *vtep_list;
    uint32_t dr_ltl;
    uint32_t multi_uplinks;
    uint32_t swbd;
    uint32_t bd_type;
    uint32_t segment_id;
    uint32_t group_ip;        // host byte order
    uint32_t encap_mode;      // 0 VXLAN, other native
    uint32_t vff_mode;
    uint8_t segment_mode;
    uint8_t segment_feature;
    uint8_t group_mac[6];
    char name[KR_BD_NAME_SIZE];
    uint32_t gw_rewrite;      // non-zero: routed unicast gets the gateway MAC as destination
    uint32_t stage_mask;      // stages added to every frame of the domain at ingress
    uint32_t list_stage_mask; // list stages added to them the same way
    uint8_t flush_pending;    // destroyed, its MAC entries not flushed yet: not handed out again
    // The VLAN access list attached to the domain: its id while the feature
    // word has KR_BD_FEATURE_VACL, both set and cleared under the record's
    // lock, which the VLAN-ACL stage holds while it reads them. Apart from
    // 'flags', whose owner bits decide when the domain may go.
    uint32_t feature_flags;
    uint32_t vacl_id;
};
constexpr uint32_t KR_BD_FEATURE_VACL = 0x20;

// Word access for fields shared with the packet path without a lock.
template <typename T>
static inline T kr_word_get(const T &field)
{
    return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
}
template <typename T, typename V>
static inline void kr_word_set(T &field, V value)
{
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}
template <typename T, typename V>
static inline T kr_word_add(T &field, V delta)
{
    return std::atomic_ref<T>(field).fetch_add(static_cast<T>(delta), std::memory_order_relaxed);
}
// Sets or clears bits of a mask the packet path reads (stage masks).
template <typename T, typename V>
static inline void kr_word_or(T &field, V bits)
{
    std::atomic_ref<T>(field).fetch_or(static_cast<T>(bits), std::memory_order_relaxed);
}
template <typename T, typename V>
static inline void kr_word_clear(T &field, V bits)
{
    std::atomic_ref<T>(field).fetch_and(static_cast<T>(~static_cast<T>(bits)), std::memory_order_relaxed);
}
// Takes 1 from the word unless it is 0; the value before.
template <typename T>
static inline T kr_word_dec_floor(T &field)
{
    std::atomic_ref<T> w(field);
    T v = w.load(std::memory_order_relaxed);
    while (v > 0 && !w.compare_exchange_weak(v, static_cast<T>(v - 1), std::memory_order_relaxed)) {
    }
    return v;
}
// in_use: stored last at creation (release), read first by lookups (acquire).
static inline bool kr_bd_is_live(const kr_bd_t *bd)
{
    return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(bd->in_use)).load(std::memory_order_acquire) == 1;
}
static inline void kr_bd_set_live(kr_bd_t *bd, uint8_t live)
{
    std::atomic_ref<uint8_t>(bd->in_use).store(live, std::memory_order_release);
}

// The two tables below and the private-VLAN table are read per frame and only
// by this module's own code: hidden, they are read without the GOT.
extern __attribute__((visibility("hidden"))) kr_bd_t kr_bd_table[KR_MAX_HWBDS];
extern __attribute__((visibility("hidden"))) uint16_t kr_vlan_hwbd_table[KR_VLAN_HWBD_ENTRIES];
extern kr_int32hash_tbl_t *kr_swbd_table;      // swbd -> hwbd (2 data bytes)
extern kr_int32hash_tbl_t *kr_segment_table;   // segment id -> hwbd (2 data bytes)
extern kr_mempool_t *kr_swbd_pool;
extern kr_mempool_t *kr_segment_pool;
extern kr_int32_list_t kr_hwbd_list;
extern kr_int32_list_t kr_bd_vlan_list;
extern vmk_Lock kr_bd_tables_lock;
// One byte per MAC-table slot: the slot holds addresses to export.
extern uint8_t *bridge_vxlan_macd_flags;

// ---- The information record (172 bytes, little-endian) --------------------------------------

struct kr_bd_info_t {
    uint32_t hwbd;
    uint16_t vlan;
    uint16_t vdc;
    uint32_t dr_ltl;
    uint32_t multi_uplinks;
    uint32_t segment_id;
    uint32_t group_ip;
    uint32_t encap_mode;
    uint32_t vff_mode;
    uint32_t swbd;
    uint16_t bd_type;
    uint8_t segment_mode;
    uint8_t segment_feature;
    char name[KR_BD_NAME_SIZE];
    uint8_t vtep_dsn;
    uint8_t mac_dsn;
};

// Writes every field but the reserved last byte, which stays as it was.
void kr_bd_info_encode(const kr_bd_info_t *info, uint8_t *out);
// The name is always terminated.
void kr_bd_info_decode(const uint8_t *in, kr_bd_info_t *info);

// ---- Life of the layer ------------------------------------------------------------------------

// Makes the records, maps, lists, locks and the MAC table. 0, 1 (a later step
// failed; the caller unwinds with kr_bd_exit) or -1 (a pool failed).
int kr_bd_init(void);
// Destroys every live domain (destroyer 3), the MAC table and the maps. The
// result of the multi-MAC walker's stop.
int kr_bd_exit(uint32_t arg);

// ---- Records, maps and locks ----------------------------------------------------------------

// The record of a live domain, else null (a bad hwbd is reported).
kr_bd_t *kr_hwbd_to_bd(uint32_t hwbd);
// The lowest free hwbd 1 to 4101, 0 when all are in use.
uint32_t kr_get_new_hwbd(void);
bool kr_is_user_created_bd(uint32_t number);
void kr_add_swbd_to_hwbd(uint32_t swbd, uint32_t hwbd);
void kr_del_swbd_to_hwbd(uint32_t swbd);
void kr_add_seg_to_hwbd_map(uint32_t segment_id, uint32_t hwbd);
void kr_del_seg_to_hwbd_map(uint32_t segment_id);
// 'hwbd' gives up 'segment_id': the map's entry goes only when it names
// 'hwbd', and then passes to another live segment domain of the same id.
void kr_release_seg_to_hwbd_map(uint32_t segment_id, uint32_t hwbd);
// The hwbd mapped to 'swbd' / 'segment_id', 0 when none.
uint32_t kr_swbd_to_hwbd(uint32_t swbd);
uint32_t kr_segment_to_hwbd(uint32_t segment_id);

// Takes the record's lock and keeps it only while the domain is in use: 1 and
// *held 1, or 0 and *held 0 (lock released). A bad hwbd is reported, 0.
int kr_bd_ft_lock(uint32_t hwbd, uint32_t *held);
void kr_bd_ft_unlock(uint32_t hwbd, uint32_t *held);
// Inline: the layer-2 stage takes and gives back its domain's lock per frame.
inline int kr_bd_ft_lock_ptr(kr_bd_t *bd, uint32_t *held)
{
    if (held != nullptr) *held = 0;
    if (bd == nullptr || bd->lock == nullptr) return 0;
    vmk_SpinlockLock(bd->lock);
    if (kr_bd_is_live(bd)) {
        if (held != nullptr) *held = 1;
        return 1;
    }
    vmk_SpinlockUnlock(bd->lock);
    return 0;
}
inline void kr_bd_ft_unlock_ptr(kr_bd_t *bd, uint32_t *held)
{
    if (bd == nullptr) return;
    vmk_SpinlockUnlock(bd->lock);
    if (held != nullptr) *held = 0;
}

// Fills 'info' from a live domain. 0, or 4.
uint32_t kr_bd_fill_info(uint32_t hwbd, kr_bd_info_t *info);
// The VLAN's domain without / through its private-VLAN primary (below, with
// the private-VLAN table); 0 when none.
inline uint32_t kr_vlan_to_hwbd(uint32_t vlan);
inline uint32_t kr_vlan_primary_to_hwbd(uint32_t vlan);
// A VLAN's bridge domain exists: VLAN 1 to 4094 whose private-VLAN primary
// (1 to 4094) maps to a bridge domain that is live. The domain, else 0; a
// number beyond the table is reported ("hwbd < KR_MAX_HWBDS") and gives 0.
uint32_t kr_vlan_live_hwbd(uint32_t vlan);

// Creates a lock in kr_dp_lock_class named "rix_" and 'fn' (30 characters).
int kr_bd_lock_create(vmk_Lock *lock, const char *fn, uint32_t type, uint32_t rank);

// ---- Operations of the table (handlers) ---------------------------------------------------------

uint32_t kr_get_number_of_bds(uint32_t arg, void *buf);                       // 2: u32 out
uint32_t kr_get_bd_port_count(uint32_t hwbd, void *buf);                      // 8: u32 out
uint32_t kr_get_bd_ft_entry_count(uint32_t hwbd, void *buf);                  // 10: u32 out
uint32_t kr_get_bd_ft_entry_max(uint32_t hwbd, void *buf);                    // 11: u32 out
uint32_t kr_get_bd_ft_timeout(uint32_t hwbd, void *buf);                      // 13: u32 out
uint32_t kr_get_bd_stats(uint32_t hwbd, const void *buf);                     // 22: buffer not read
uint32_t kr_clear_bd_stats(uint32_t hwbd, const void *buf);                   // 23: buffer not read
uint32_t kr_get_bd_info(uint32_t hwbd, void *buf);                            // 48: 172 bytes out
uint32_t kr_bd_check_dr_sanity(uint32_t hwbd, void *buf);                     // 590: u32 out
uint32_t kr_get_number_of_vlans(uint32_t arg, void *buf);                     // 617: u32 out
uint32_t kr_get_next_vlan(uint32_t vlan, void *buf);                          // 618: u32 out
uint32_t kr_get_next_hwbd(uint32_t hwbd, void *buf);                          // 619: u32 out
uint32_t kr_vlan_lookup_hwbd(uint32_t arg, void *buf);                        // 621: 172 bytes in/out
uint32_t kr_get_hwbd_for_swbd(uint32_t arg, void *buf);                       // 623: 172 bytes in/out
uint32_t kr_get_hwbd_for_bdname(uint32_t arg, void *buf);                     // 629: 172 bytes in/out
uint32_t kr_get_hwbd_for_segid(uint32_t arg, void *buf);                      // 630: 172 bytes in/out
uint32_t kr_vlan_get_exact_hwbd(uint32_t arg, void *buf);                     // 689: 172 bytes in/out
uint32_t kr_get_next_seg_hwbd(uint32_t hwbd, void *buf);                      // 690: u32 out
uint32_t kr_get_bdinfo_for_hwbd(uint32_t hwbd, void *buf);                    // 762: 172 bytes in/out

// ---- Creation, update and destruction -----------------------------------------------------------

// Creates (or, for a known swbd, updates) a domain; writes the hwbd into the
// request. 0, 2 bad request, 3 creation failed.
uint32_t kr_create_bd_info(uint32_t creator, kr_bd_info_t *request);
// The new hwbd, 0 on failure. 'flag' 1, 2 or 3.
uint32_t kr_hwbd_create(kr_bd_info_t *request, uint32_t flag);
// 0; 1 segment mode or features could not be set; 2 another VLAN asked.
uint32_t kr_hwbd_update(uint32_t hwbd, const kr_bd_info_t *request);
void kr_update_port_hwbd(const kr_bd_info_t *request);
void kr_bd_destroy(uint32_t hwbd, const uint32_t *destroyer, uint32_t exiting);

// Op handlers.
uint32_t kr_create_bd(uint32_t creator, void *buf);                           // 4: 172 bytes in/out
uint32_t kr_destroy_hwbd(uint32_t hwbd, const void *buf);                     // 5: u32 destroyer in
uint32_t kr_create_bd_list(uint32_t creator, void *buf, uint32_t *count);     // 361: 516 bytes in/out
uint32_t kr_destroy_bd_list(uint32_t destroyer, void *buf, uint32_t *count);  // 362: 516 bytes in/out
uint32_t kr_clear_bd_list(uint32_t arg, const void *buf);                     // 427: not read
uint32_t kr_destroy_hwbd_for_swbd(uint32_t swbd, const void *buf);            // 620: u32 destroyer in
uint32_t kr_create_bd_batched(uint32_t creator, const void *buf, uint32_t *count);  // 744: u32 n, n x 172
uint32_t kr_destroy_hwbd_for_swbd_batched(uint32_t arg, const void *buf, uint32_t *count);  // 745: u32 n, n x u32

constexpr uint32_t KR_VLAN_SET_BYTES = 516;   // a 4096-bit bitset: u32 size 512, then 512 bytes of bits

// ---- Member ports and designated receiver ----------------------------------------------------

uint32_t kr_add_bd_port(uint32_t hwbd, const void *buf);                      // 6: u32 LTL in
uint32_t kr_remove_bd_port(uint32_t hwbd, const void *buf);                   // 7: u32 LTL word in
// kr_remove_bd_port for walks over every bridge domain: for a port that is not
// a member the removal would only clear the port's headroom and answer 2, so it
// answers 2 and sets *headroom_port instead, for one kr_bd_clear_port_headroom
// after the walk.
uint32_t kr_remove_bd_port_walk(uint32_t hwbd, uint32_t ltl_word, struct kr_port_entry_t **headroom_port);
void kr_bd_clear_port_headroom(struct kr_port_entry_t *entry);
uint32_t kr_get_next_bd_port(uint32_t hwbd, void *buf);                       // 9: u32 cookie in/out
uint32_t kr_bd_check_port(uint32_t hwbd, void *buf);                          // 589: u32 LTL in/out
uint32_t kr_set_bd_dr(uint32_t hwbd, void *buf);                              // 591: u32 LTL in/out

// 0, or -1 for a bad or free domain. 'state' is the triggering port's new
// forwarding state (1 forwarding).
int kr_set_bd_dr_port(uint32_t hwbd, uint8_t state, uint32_t ltl);
void kr_cleanup_bd_dr_port(uint32_t ltl);
uint32_t kr_get_dr_port(uint32_t vlan);
int kr_is_bcast_flood_tx_allowed_on_bd(uint32_t hwbd, uint32_t ltl);
int kr_is_bcast_flood_rx_allowed_on_bd(uint32_t hwbd, uint32_t ltl);
int kr_is_igmp_control_rx_allowed_on_bd(uint32_t hwbd, uint32_t ltl);
uint32_t kr_get_bd_flag(uint32_t hwbd, uint8_t *out);
int kr_bd_dr_candidate_check(uint32_t ltl, uint16_t vlan);
int kr_bd_dr_sanity_check(uint32_t dr_ltl, uint16_t vlan);
struct kr_port_entry_t;
void kr_send_mac_move_for_all_veths(kr_port_entry_t *pc, uint16_t vlan);
void kr_mac_move_and_learn_for_all_ports(const kr_bd_info_t *info);

// ---- Private VLANs ---------------------------------------------------------------------------------

// One entry and the request record of the operations (8 bytes): u16
// primary_vlan, u16 vlan, u32 pvlan_type.
struct kr_pvlan_entry_t {
    uint16_t primary_vlan;
    uint16_t vlan;
    uint32_t pvlan_type;
};
constexpr uint32_t KR_PVLAN_TABLE_ENTRIES = 4095;   // VLANs 0 to 4094
void kr_pvlan_entry_encode(const kr_pvlan_entry_t *e, uint8_t out[KR_PVLAN_ENTRY_SIZE]);
void kr_pvlan_entry_decode(const uint8_t in[KR_PVLAN_ENTRY_SIZE], kr_pvlan_entry_t *e);

extern __attribute__((visibility("hidden"))) kr_pvlan_entry_t kr_pvlan_table[KR_PVLAN_TABLE_ENTRIES];
// The primary VLAN of 'vlan' for VLANs 1 to 4094; any other VLAN as it is.
// Inline: flooding asks it for every candidate port.
inline uint32_t kr_pvlan_primary(uint32_t vlan)
{
    if (vlan < 1 || vlan > KR_PVLAN_TABLE_ENTRIES - 1) return vlan;
    return kr_word_get(kr_pvlan_table[vlan].primary_vlan);
}
// Inline: the ingress stage asks it for every frame.
inline uint32_t kr_vlan_to_hwbd(uint32_t vlan)
{
    return vlan < KR_VLAN_HWBD_ENTRIES ? kr_word_get(kr_vlan_hwbd_table[vlan]) : 0;
}
inline uint32_t kr_vlan_primary_to_hwbd(uint32_t vlan)
{
    if (vlan < 1 || vlan > 4094) return 0;
    return kr_vlan_to_hwbd(kr_pvlan_primary(vlan));
}

uint32_t kr_pvlan_table_init(uint32_t arg, const void *buf);                  // 174: buffer ignored
uint32_t kr_insert_pvlan_table(uint32_t arg, const void *buf);                // 149: 8 bytes in
uint32_t kr_set_pvlan_type(uint32_t arg, const void *buf);                    // 360: 8 bytes in
uint32_t kr_lookup_pvlan_table(uint32_t arg, void *buf);                      // 148: 8 bytes in/out
uint32_t kr_get_next_pvlan(uint32_t vlan, void *buf);                         // 241: 8 bytes out
