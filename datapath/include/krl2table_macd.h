// Software-installed MACs and MAC distribution. In a segment domain with MAC
// distribution each host announces its virtual ports' configured addresses
// (the export, fed by per-slot marks) and installs those other hosts
// announced, each behind its remote tunnel endpoint (static and
// software-installed, stamped with the domain's mac_dsn), and removes them
// when they go stale or the domain loses MAC distribution.
//
// Locking as the MAC table's: one slot lock at a time (read for the export
// and op 732, write for the others); the slot marks are relaxed bytes that
// learning sets under the slot's write lock and the export clears before it
// takes the slot's read lock. rt_export_cursor and the export cookie belong
// to the export alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krl2table.h"

// ---- The slot cursor of the resumable walks (ops 730, 731, 732, 743) ------------------------------
// The low 12 bits are the slot. A stop inside a slot sets the bits above to
// 1 + the entries of that slot to pass over, so it resumes after what it
// already handled and never reads as completion (0), not even in slot 0. A
// plain slot number starts at that slot's first entry. The agent hands the
// word back unchanged.
constexpr uint32_t KR_MACD_CURSOR_SLOT_BITS = 12;
static_assert((1u << KR_MACD_CURSOR_SLOT_BITS) > KR_FT_NSLOTS);
constexpr uint32_t kr_macd_cursor(uint32_t slot, uint32_t skip)
{
    return slot | ((skip + 1) << KR_MACD_CURSOR_SLOT_BITS);
}
constexpr uint32_t kr_macd_cursor_slot(uint32_t c) { return c & ((1u << KR_MACD_CURSOR_SLOT_BITS) - 1); }
constexpr uint32_t kr_macd_cursor_skip(uint32_t c)
{
    return (c >> KR_MACD_CURSOR_SLOT_BITS) != 0 ? (c >> KR_MACD_CURSOR_SLOT_BITS) - 1 : 0;
}
static_assert(kr_macd_cursor(0, 0) != 0 && kr_macd_cursor_skip(kr_macd_cursor(5, 7)) == 7);

// ---- Records (little-endian) ---------------------------------------------------------------------

// Export record (16 bytes): u32 interface index, u32 swbd, MAC, 2 bytes not written.
struct kr_macdistr_entry_t {
    uint32_t if_index;
    uint32_t swbd;
    uint8_t mac[6];
};
constexpr uint32_t KR_MACDISTR_ENTRY_SIZE = 16;
// Writes bytes 0 to 13 only.
void kr_macdistr_entry_encode(const kr_macdistr_entry_t *r, uint8_t *out);
void kr_macdistr_entry_decode(const uint8_t *in, kr_macdistr_entry_t *r);

// Installation record (68 bytes, of which the first 28 are read): u32 global
// LTL, u32 flags (bit 0 add), u32 swbd, MAC, 2 bytes, u32 address count, u32
// remote tunnel endpoint, 40 bytes.
struct kr_swmac_entry_t {
    uint32_t gltl;
    uint32_t flags;
    uint32_t swbd;
    uint8_t mac[6];
    uint32_t num_ips;
    uint32_t remote_ip;
};
constexpr uint32_t KR_SWMAC_ENTRY_SIZE = 68;
constexpr uint32_t KR_SWMAC_ENTRY_READ = 28;
constexpr uint32_t KR_SWMAC_ADD = 0x1;
void kr_swmac_entry_decode(const uint8_t *in, kr_swmac_entry_t *r);
// Writes all 68 bytes, the unread ones 0.
void kr_swmac_entry_encode(const kr_swmac_entry_t *r, uint8_t *out);

// ---- Functions ------------------------------------------------------------------------------------

// Removes a software-installed entry, or only its software-installed part
// when it carries other kinds. The caller holds the entry's slot write lock.
void kr_remove_swinstall_mac(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *entry);
// The walk of op 732 (cursor in and out). 0.
int kr_l2flags_update_upon_vxlan_macd_set(uint32_t hwbd, uint32_t *cursor);
// Removes every software-installed entry of 'hwbd' in one pass.
void kr_clean_l2swmac_upon_vxlan_macd_reset(uint32_t hwbd);

// ---- Operations (0, or 2 for an unusable request) ---------------------------------------------------

// 724: export buffer (u32 count, then count x 16) with its length.
uint32_t kr_mac_learn_bulk_export_entries(uint32_t arg, void *buf, uint32_t *len);
// 725: installation batch (u32 count, then count x 68) with its length.
uint32_t kr_update_bulk_swinstall_macs(uint32_t arg, const void *buf, uint32_t *len);
// 730, 731: u32 cursor in/out.
uint32_t kr_swinstall_macs_set_dirty(uint32_t arg, void *buf);
uint32_t kr_remove_dirty_macs(uint32_t arg, void *buf);
// 732 (hwbd, 0 all), 743 (swbd, 0 all): u32 cursor in/out.
uint32_t kr_inform_dpa_vxlan_macs(uint32_t hwbd, void *buf);
uint32_t kr_mark_and_delete(uint32_t swbd, void *buf);
