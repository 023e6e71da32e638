// Software-installed MACs and MAC distribution: the export of this host's
// configured virtual-port addresses in MAC-distribution domains, the
// installation of the addresses other hosts announced, and their clean-up.
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krl2table.h"
#include "krl2table_macd.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krporttable.h"
#include "krsched.h"

// Keeps the virtual-port addresses of this host and of other hosts in step through the shared MAC
// table ft, locking one slot at a time. On the way out, the marking walks set a byte per slot in
// bridge_vxlan_macd_flags, and the export looks into marked slots alone, clears the mark and fills
// the caller's buffer. On the way in, an accepted add becomes a static, software-installed entry
// stamped with its domain's mac_dsn, and a later clean-up drops entries whose stamp no longer
// matches. The long walks handle at most 4096 entries a call and return a cursor, which the caller
// passes back until it reads 0.
#define MD_ERR(...) KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_LOG, __VA_ARGS__)
#define MD_TRACE(...) KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_DEBUG, __VA_ARGS__)
#define MD_DETAIL(...) KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_ERROR, __VA_ARGS__)

#define MAC_FMT2 "%02x%02x:%02x%02x:%02x%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]
#define ENTRY_FMT MAC_FMT2 " ltl %d flags 0x%04x macflags 0x%04x bd %d"
#define ENTRY_ARGS(e) MAC_ARGS((e)->brt_addr), (int)(e)->brt_ltl, (e)->brt_flags, (e)->brt_macflags, (int)(e)->bd

namespace {

constexpr uint32_t MD_WALK_BUDGET = 4096;
// One more than the walk budget because the export counts an entry before handling it: it stops on
// reaching the 4097th, with 4096 handled.
constexpr uint32_t MD_EXPORT_BUDGET = 4097;
// Mark values: 1 walk the whole slot, 2 an export stopped in it and resumes
// at the table's export cookie. Learning and the markers store 1, so a slot
// changed after a stop is walked whole again.
constexpr uint8_t MD_MARK_ALL = 1;
constexpr uint8_t MD_MARK_RESUME = 2;

// The list head is a sentinel without an address of its own, so the entries begin behind it. The
// caller holds the slot's lock.
kr_bridge_rtnode_t *first(kr_bridge_rtslot_t *slot) { return slot->head->brt_next; }

bool virt(uint32_t ltl) { return kr_ltl_is_virt(ltl); }

bool domain_macdistr(const kr_bd_t *bd)
{
    return (kr_word_get(bd->segment_feature) & KR_SEG_FEATURE_MACDISTR) != 0;
}

// A local configured address of a virtual port, whatever its domain.
bool announced_kind(const kr_bridge_rtnode_t *e)
{
    // The SWINSTALL test keeps an address that another host announced from being treated as one of
    // this host's own.
    return virt(e->brt_ltl) && (e->brt_flags & IFBAF_SWINSTALL) == 0 &&
           ((e->brt_flags & IFBAF_STATIC) != 0 || kr_is_psec_nailed_veth_mac(e));
}

void mark_slot(uint32_t s)
{
    // Without the mark array, or for a slot beyond it, nothing is recorded. Storing MD_MARK_ALL
    // over MD_MARK_RESUME is intended: the slot has changed, so the saved position no longer
    // covers all that must be sent.
    if (bridge_vxlan_macd_flags != nullptr && s < KR_BD_MACD_FLAGS_SIZE)
        kr_word_set(bridge_vxlan_macd_flags[s], MD_MARK_ALL);
}

// Whether 'e' comes before the position (bd, mac) in a slot's list order
// (domains upwards, MACs downwards within a domain).
bool before(const kr_bridge_rtnode_t *e, uint16_t bd, const uint8_t *mac)
{
    if (e->bd != bd) return e->bd < bd;
    // The comparison is turned round because MACs run downwards: for a position at ...:05, an
    // entry ...:09 comes before it. The position's own entry is not before itself, so a resumed
    // export starts on it, or on its successor if it has been deleted meanwhile.
    return memcmp(e->brt_addr, mac, 6) > 0;
}

}  // namespace

// ---- Removing a software-installed entry ----------------------------------------------------------

void kr_remove_swinstall_mac(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *entry)
{
    // Takes the software-installed role away from an entry, which destroys the entry if it had no
    // other role. The callers in this code hold the slot's write lock and must not touch the entry
    // afterwards unless they know that it stayed.
    if (entry == nullptr) return;
    if (KR_ASSERT_FAILS(entry->bd < KR_MAX_HWBDS)) {
        MD_ERR("IFBRIDGE_NULL_PTR %s: bd pointer NULL for bd %d", __func__, (int)entry->bd);
        return;
    }
    // A learned or locally configured address is left as it is, so a delete request for such a MAC
    // has no effect.
    if ((entry->brt_flags & IFBAF_SWINSTALL) == 0) return;
    // A dirty mark is no kind of its own: a stale entry that only carries it goes.
    if ((entry->brt_flags & (uint8_t)~(IFBAF_STATIC | IFBAF_SWINSTALL | IFBAF_DIRTY)) != 0) {
        MD_TRACE("More feature other than VXLAN1.5 MAC Distr is enabled ");
        // The entry lives on for its other feature. STATIC and the other feature's bits stay,
        // while the remote address and the stamp go because they belonged to the installation
        // alone.
        entry->brt_flags &= (uint8_t)~(IFBAF_SWINSTALL | IFBAF_DIRTY);
        entry->brt_remote_ip = 0;
        entry->brt_dsn = 0;
        return;
    }
    // The table's own destroy keeps every count with the entry, the
    // virtual-port count included, and sends nothing for a software-installed entry.
    bridge_rtnode_destroy(table, entry);
}

// ---- The resumable walk ------------------------------------------------------------------------------

namespace {

enum class walk_lock { read, write };

// Handles one entry; true when the entry is gone. Returns through 'end_slot'
// that the rest of the slot is to be passed.
typedef bool (*walk_fn_t)(kr_bridge_rtnode_t *e, uint32_t s, void *arg, bool *end_slot);

// Budget style: ops 730 and 731 count after handling an entry and stop at
// 4096; ops 732 and 743 count before and stop at 4097 without handling it.
enum class budget { after, before };

// Walks the table from the position in '*cursor_word' and leaves there the position to go on from,
// or 0 when the table is done. The cursor holds a slot and the number of entries to pass over in
// it. The lock is given up between slots, so entries may come and go between two calls, and a
// resumed slot is positioned by count and not by entry.
uint32_t resumable_walk(const char *fn, uint32_t *cursor_word, walk_lock lk, budget b, walk_fn_t handle, void *arg)
{
    uint32_t c = *cursor_word;
    *cursor_word = 0;
    uint32_t start = kr_macd_cursor_slot(c);
    uint32_t skip = kr_macd_cursor_skip(c);
    // The cursor word is already 0 here, so a start slot beyond the table ends the caller's loop
    // instead of repeating it.
    if (ft.rt_slots == nullptr || start >= ft.rt_nslots) return 0;
    uint32_t count = 0;
    for (uint32_t s = start; s < ft.rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &ft.rt_slots[s];
        if (lk == walk_lock::read) kr_ft_slot_read_lock(slot);
        else kr_ft_slot_write_lock(slot);
        // Entries kept in this slot so far: a stop resumes after them, so a
        // slot longer than one call's budget is passed in several calls.
        uint32_t kept = 0;
        kr_bridge_rtnode_t *e = first(slot);
        // Passing over entries of an earlier call does not use up the budget. If the slot has
        // become shorter than 'skip', the list ends here and the walk goes on with the next slot.
        for (; s == start && kept < skip && e != nullptr; kept++) e = e->brt_next;
        bool stop = false;
        uint32_t resume = 0;
        while (e != nullptr) {
            // Read before the handler runs, because the handler may destroy the entry.
            kr_bridge_rtnode_t *next = e->brt_next;
            if (b == budget::before && ++count > MD_WALK_BUDGET) {
                stop = true;
                // The entry that broke the budget has not been handled, so 'kept' points at it. If
                // it is the third in slot 10 and the two before it stayed, the cursor is slot 10,
                // skip 2.
                resume = kr_macd_cursor(s, kept);
                break;
            }
            bool end_slot = false;
            // Destroyed entries are not counted, as they will not be on the list when the next
            // call skips. Of five handled entries with two destroyed, the next call passes over
            // three.
            if (!handle(e, s, arg, &end_slot)) kept++;
            if (b == budget::after && ++count >= MD_WALK_BUDGET) {
                stop = true;
                // Here the last entry has been handled. With nothing behind it the walk goes on at
                // the next slot, whose plain number serves as a cursor with skip 0, and after the
                // last slot the cursor becomes 0, which tells the caller that the walk is
                // complete.
                resume = next != nullptr ? kr_macd_cursor(s, kept) : (s + 1 < ft.rt_nslots ? s + 1 : 0);
                break;
            }
            if (end_slot) break;
            e = next;
        }
        if (lk == walk_lock::read) kr_ft_slot_read_unlock(slot);
        else kr_ft_slot_write_unlock(slot);
        if (stop) {
            *cursor_word = resume;
            MD_TRACE("%s Reached Max processed per cycle[%d]", fn, (int)count);
            if (b == budget::after) MD_TRACE("%s Reached Max processed limit per cycle[%d]", fn, (int)MD_WALK_BUDGET);
            return 0;
        }
    }
    return 0;
}

bool set_dirty(kr_bridge_rtnode_t *e, uint32_t, void *, bool *)
{
    if ((e->brt_flags & IFBAF_SWINSTALL) == 0) return false;
    MD_TRACE("Setting DIRTY flags for " ENTRY_FMT, ENTRY_ARGS(e));
    // Changes the entry in place, so this handler has to run under the write lock.
    e->brt_flags |= IFBAF_DIRTY;
    return false;
}

// Whether 'e' was gone after kr_remove_swinstall_mac.
bool remove_swmac(kr_bridge_rtnode_t *e)
{
    MD_TRACE("Deleting SWMAC entry " ENTRY_FMT, ENTRY_ARGS(e));
    // Worked out before the call because the entry may be freed by it. The test repeats the one in
    // kr_remove_swinstall_mac, and the answer holds for a software-installed entry of a valid
    // domain, which remove_stale and mark_and_delete check first. The two masks must be changed
    // together.
    bool destroyed = (e->brt_flags & (uint8_t)~(IFBAF_STATIC | IFBAF_SWINSTALL | IFBAF_DIRTY)) == 0;
    kr_remove_swinstall_mac(&ft, e);
    return destroyed;
}

bool remove_stale(kr_bridge_rtnode_t *e, uint32_t, void *, bool *)
{
    if ((e->brt_flags & IFBAF_SWINSTALL) == 0) return false;
    if (KR_ASSERT_FAILS(e->bd < KR_MAX_HWBDS)) return false;
    // The stamp decides, not the DIRTY bit. With the domain's mac_dsn now at 6, an entry stamped 5
    // goes, while one that was announced again since then carries 6 and stays.
    if (e->brt_dsn == kr_word_get(kr_bd_table[e->bd].mac_dsn)) return false;
    return remove_swmac(e);
}

// Marks a slot for the export at its first fitting entry. An 'arg' of 0 stands for all domains. It
// changes no entry, so the read lock is enough.
bool mark_local(kr_bridge_rtnode_t *e, uint32_t s, void *arg, bool *end_slot)
{
    uint32_t hwbd = *static_cast<uint32_t *>(arg);
    if (hwbd != 0 && e->bd != hwbd) return false;
    if (!announced_kind(e)) return false;
    if (hwbd == 0) {
        if (KR_ASSERT_FAILS(e->bd < KR_MAX_HWBDS)) {
            // A domain the table cannot name: mark, the export decides.
        } else {
            const kr_bd_t *bd = &kr_bd_table[e->bd];
            // Only a live domain without distribution is turned away. An entry of a domain that is
            // not live still marks its slot, since a needless mark costs one walk while a missing
            // one would hold an address back.
            if (kr_bd_is_live(bd) && !domain_macdistr(bd)) return false;
        }
    }
    // One mark covers the whole slot, so the rest of the list is passed over and does not use up
    // the budget.
    mark_slot(s);
    KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_ERROR, "%s vxlan macd flag SET per slot[%d], PROCESSING",
           "kr_inform_dpa_vxlan_macs", (int)s);
    *end_slot = true;
    return false;
}

// Brings entries into line with their domain's present setting: where distribution is on, local
// addresses are marked for export, and where it is off, software-installed ones are removed. It
// does not end the slot early, because entries of other domains may follow that need the other
// treatment.
bool mark_and_delete(kr_bridge_rtnode_t *e, uint32_t s, void *arg, bool *)
{
    uint32_t hwbd = *static_cast<uint32_t *>(arg);
    if (hwbd != 0 && e->bd != hwbd) return false;
    if (KR_ASSERT_FAILS(e->bd < KR_MAX_HWBDS)) return false;
    const kr_bd_t *bd = &kr_bd_table[e->bd];
    if (!kr_bd_is_live(bd)) return false;
    if (!domain_macdistr(bd)) {
        if ((e->brt_flags & IFBAF_SWINSTALL) == 0) return false;
        return remove_swmac(e);
    }
    if (announced_kind(e)) {
        mark_slot(s);
        MD_TRACE("%s vxlan macd flag SET per slot[%d], PROCESSING", "kr_mark_and_delete", (int)s);
        MD_TRACE("Marking MAC entry " ENTRY_FMT, ENTRY_ARGS(e));
    }
    return false;
}

}  // namespace

// 'buf' carries the 32-bit little-endian cursor in both directions. The caller starts with 0 and
// repeats the call with the returned value until 0 comes back.
uint32_t kr_swinstall_macs_set_dirty(uint32_t, void *buf)
{
    MD_TRACE("Entered %s ", __func__);
    if (buf == nullptr) {
        MD_ERR("MACDISTR_NULL_POINTER %s: called with null ptrs", __func__);
        return 2;
    }
    uint32_t cursor = kr_get_le32(static_cast<uint8_t *>(buf));
    MD_TRACE("Slot value sennt by DPA %d ", (int)cursor);
    MD_TRACE("Hash size =%d ", (int)ft.rt_nslots);
    resumable_walk(__func__, &cursor, walk_lock::write, budget::after, set_dirty, nullptr);
    kr_put_le32(static_cast<uint8_t *>(buf), cursor);
    return 0;
}

// Uses the same cursor protocol as kr_swinstall_macs_set_dirty. To spare the addresses that are
// still valid, they have to be installed again after the domain's mac_dsn changed and before this
// walk reaches them.
uint32_t kr_remove_dirty_macs(uint32_t, void *buf)
{
    MD_TRACE("Entered %s ", __func__);
    if (buf == nullptr) {
        MD_ERR("MACDISTR_NULL_POINTER %s: called with null ptrs", __func__);
        return 2;
    }
    uint32_t cursor = kr_get_le32(static_cast<uint8_t *>(buf));
    resumable_walk(__func__, &cursor, walk_lock::write, budget::after, remove_stale, nullptr);
    kr_put_le32(static_cast<uint8_t *>(buf), cursor);
    return 0;
}

int kr_l2flags_update_upon_vxlan_macd_set(uint32_t hwbd, uint32_t *cursor)
{
    resumable_walk("kr_inform_dpa_vxlan_macs", cursor, walk_lock::read, budget::before, mark_local, &hwbd);
    return 0;
}

uint32_t kr_inform_dpa_vxlan_macs(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t cursor = kr_get_le32(static_cast<uint8_t *>(buf));
    KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_ERROR, "Entered %s bd %d slot %d ", __func__, (int)hwbd, (int)cursor);
    kr_l2flags_update_upon_vxlan_macd_set(hwbd, &cursor);
    kr_put_le32(static_cast<uint8_t *>(buf), cursor);
    return 0;
}

uint32_t kr_mark_and_delete(uint32_t swbd, void *buf)
{
    if (buf == nullptr) {
        KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_ERROR, "slot_num == NULL");
        return 2;
    }
    uint32_t hwbd = 0;
    if (swbd == 0) {
        MD_ERR("%s:Search for all entries", __func__);
    } else {
        MD_ERR("%s:Search for swbd=%d", __func__, (int)swbd);
        hwbd = kr_swbd_to_hwbd(swbd);
        // An unknown domain must stop here. Passed on, the 0 would mean all domains to the walk,
        // and a request for one domain would touch the whole table.
        if (hwbd == 0) {
            MD_TRACE("%s: Couldn't get HWBD for SWBD %d", __func__, (int)swbd);
            return 2;
        }
    }
    uint32_t cursor = kr_get_le32(static_cast<uint8_t *>(buf));
    resumable_walk(__func__, &cursor, walk_lock::write, budget::before, mark_and_delete, &hwbd);
    kr_put_le32(static_cast<uint8_t *>(buf), cursor);
    return 0;
}

// Removes the software-installed entries of one domain in a single pass without budget or cursor.
// Here 'hwbd' is compared as it is, so 0 does not stand for all domains.
void kr_clean_l2swmac_upon_vxlan_macd_reset(uint32_t hwbd)
{
    MD_TRACE("Entered %s ", __func__);
    if (ft.rt_slots == nullptr) return;
    for (uint32_t s = 0; s < ft.rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &ft.rt_slots[s];
        kr_ft_slot_write_lock(slot);
        for (kr_bridge_rtnode_t *e = first(slot); e != nullptr;) {
            kr_bridge_rtnode_t *next = e->brt_next;
            if (e->bd == hwbd && (e->brt_flags & IFBAF_SWINSTALL) != 0) remove_swmac(e);
            e = next;
        }
        kr_ft_slot_write_unlock(slot);
    }
}

// ---- The export (op 724) -------------------------------------------------------------------------------

void kr_macdistr_entry_encode(const kr_macdistr_entry_t *r, uint8_t *out)
{
    kr_put_le32(out + 0, r->if_index);
    kr_put_le32(out + 4, r->swbd);
    memcpy(out + 8, r->mac, 6);
}

void kr_macdistr_entry_decode(const uint8_t *in, kr_macdistr_entry_t *r)
{
    r->if_index = kr_get_le32(in + 0);
    r->swbd = kr_get_le32(in + 4);
    memcpy(r->mac, in + 8, 6);
}

// Fills 'buf' with addresses from marked slots. The first word gives the room in records on entry
// and the number written on return. Records follow at a stride of 16 bytes, and '*len' is read but
// not changed.
uint32_t kr_mac_learn_bulk_export_entries(uint32_t, void *buf, uint32_t *len)
{
    if (buf == nullptr || len == nullptr) {
        MD_ERR("MACDISTR_NULL_POINTER %s: called with null ptrs", __func__);
        return 2;
    }
    if (*len <= 3) {
        MD_ERR("MACDISTR_SIZE_ERROR %s: entries_size smaller than minimum size", __func__);
        return 2;
    }
    uint8_t *out = static_cast<uint8_t *>(buf);
    uint64_t k = kr_get_le32(out);
    // Cleared before the checks that follow, so a caller that gets an error or an early return
    // finds a count of 0 and not its own number.
    kr_put_le32(out, 0);
    // The sum is made in 64 bits. In 32 bits a count of 0x10000000 would give 16 * k = 0 and pass
    // with a tiny buffer.
    if (16 * k + 4 > *len) {
        MD_ERR("MACDISTR_SIZE_ERROR %s: num entries mismatched minimum size", __func__);
        return 2;
    }
    if (k == 0 || ft.rt_slots == nullptr || bridge_vxlan_macd_flags == nullptr) return 0;
    uint32_t n = 0;
    uint32_t v = 0;
    const uint32_t nslots = ft.rt_nslots;
    uint32_t s = ft.rt_export_cursor < nslots ? ft.rt_export_cursor : 0;
    // Starts where the last export stopped and goes round the table once, so that busy slots at
    // the front cannot keep later ones waiting.
    for (uint32_t i = 0; i < nslots; i++, s = (s + 1) % nslots) {
        uint8_t mark = kr_word_get(bridge_vxlan_macd_flags[s]);
        if (mark == 0) continue;
        // Cleared before the walk. If an address is added while the slot is being read, its new
        // mark survives and the slot is visited again, whereas clearing afterwards would wipe that
        // mark.
        kr_word_set(bridge_vxlan_macd_flags[s], 0);
        kr_bridge_rtslot_t *slot = &ft.rt_slots[s];
        kr_ft_slot_read_lock(slot);
        kr_bridge_rtnode_t *e = first(slot);
        // The saved position is used only for the slot it was taken in and only if nobody marked
        // the slot again. Otherwise the walk starts at the first entry.
        if (mark == MD_MARK_RESUME && s == ft.rt_export_cursor) {
            while (e != nullptr && before(e, ft.rt_export_bd, ft.rt_export_mac)) e = e->brt_next;
        }
        kr_bridge_rtnode_t *stop_at = nullptr;   // the next entry to look at after a stop
        bool stopped = false;
        for (; e != nullptr; e = e->brt_next) {
            // Counts entries looked at over all slots, not records written, which bounds the time
            // spent on slots without anything to send.
            if (++v >= MD_EXPORT_BUDGET) {
                stopped = true;
                stop_at = e;
                break;
            }
            if ((e->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) != IFBAF_STATIC && !kr_is_psec_nailed_veth_mac(e))
                continue;
            const kr_bd_t *bd = nullptr;
            if (!KR_ASSERT_FAILS(e->bd < KR_MAX_HWBDS)) bd = &kr_bd_table[e->bd];
            if (bd == nullptr || !kr_bd_is_live(bd)) {
                MD_ERR("IFBRIDGE_INTERNAL_ERR %s: Failed to get BD ref for BD %d", __func__, (int)e->bd);
                continue;
            }
            if (kr_word_get(bd->bd_type) != KR_BD_TYPE_SEGMENT || !domain_macdistr(bd) || !virt(e->brt_ltl)) continue;
            MD_TRACE("kr_send_batched_vxlan_mac_learn_notif:MAC %02x:%02xbrt->brt_ltl %08x, brt->bd (%d), "
                     "brt->brt_flags %d",
                     e->brt_addr[4], e->brt_addr[5], e->brt_ltl, (int)e->bd, e->brt_flags);
            uint8_t word[4];
            // A port without an interface index is left out, and as 'n' does not move, the next
            // record takes its place.
            if (kr_get_port_if_index(e->brt_ltl, word) != 0) continue;
            kr_macdistr_entry_t rec{};
            rec.if_index = kr_get_le32(word);
            rec.swbd = kr_word_get(bd->swbd);
            memcpy(rec.mac, e->brt_addr, 6);
            kr_macdistr_entry_encode(&rec, out + 4 + 16 * (size_t)n);
            // With room for two records and A, B and C to send in slot 7, the stop comes after B
            // and the position is C. If B had been the last entry, the mark would stay cleared and
            // the next export would start at slot 8.
            if (++n == k) {
                stopped = true;
                stop_at = e->brt_next;
                break;
            }
        }
        if (stopped) {
            // The next export goes on from the entry after the last one looked
            // at, so a slot that holds more than one batch is passed in turns.
            if (stop_at != nullptr) {
                // Position and mark are stored while the lock is held, since 'stop_at' may be
                // freed once it is released.
                ft.rt_export_cursor = s;
                ft.rt_export_bd = stop_at->bd;
                memcpy(ft.rt_export_mac, stop_at->brt_addr, 6);
                kr_word_set(bridge_vxlan_macd_flags[s], MD_MARK_RESUME);
            } else {
                ft.rt_export_cursor = (s + 1) % nslots;
            }
            kr_ft_slot_read_unlock(slot);
            MD_TRACE("%s Reached Max processed limit per cycle/Msg[%d]", __func__, (int)v);
            break;
        }
        kr_ft_slot_read_unlock(slot);
    }
    if (n > 0) MD_TRACE("%s Msg filled with total num_entries[%d]", __func__, (int)n);
    kr_put_le32(out, n);
    return 0;
}

// ---- Installation (op 725) --------------------------------------------------------------------------------

void kr_swmac_entry_decode(const uint8_t *in, kr_swmac_entry_t *r)
{
    r->gltl = kr_get_le32(in + 0);
    r->flags = kr_get_le32(in + 4);
    r->swbd = kr_get_le32(in + 8);
    memcpy(r->mac, in + 12, 6);
    r->num_ips = kr_get_le32(in + 20);
    r->remote_ip = kr_get_le32(in + 24);
}

void kr_swmac_entry_encode(const kr_swmac_entry_t *r, uint8_t *out)
{
    // Clears the gap behind the MAC and the tail after byte 27, which no field below writes.
    memset(out, 0, KR_SWMAC_ENTRY_SIZE);
    kr_put_le32(out + 0, r->gltl);
    kr_put_le32(out + 4, r->flags);
    kr_put_le32(out + 8, r->swbd);
    memcpy(out + 12, r->mac, 6);
    kr_put_le32(out + 20, r->num_ips);
    kr_put_le32(out + 24, r->remote_ip);
}

namespace {

kr_bridge_rtslot_t *slot_of(uint16_t bd, const uint8_t *mac) { return &ft.rt_slots[bridge_rthash(bd, mac)]; }

kr_bridge_rtnode_t *find_locked(kr_bridge_rtslot_t *slot, const uint8_t *mac, uint16_t bd)
{
    for (kr_bridge_rtnode_t *n = first(slot); n != nullptr; n = n->brt_next) {
        if (n->bd == bd && memcmp(n->brt_addr, mac, 6) == 0) return n;
    }
    return nullptr;
}

// Applies one announced record, an add or a delete, to the slot of its domain and MAC. A record
// that cannot be applied is dropped without a result, so the rest of the batch still goes through.
void install_one(const kr_swmac_entry_t &r)
{
    const char *fn = "kr_update_bulk_swinstall_macs";
    uint32_t hwbd = kr_swbd_to_hwbd(r.swbd);
    MD_TRACE("num_ips %d for entry ", (int)r.num_ips);
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) {
        MD_ERR("IFBRIDGE_NULL_PTR %s: bd pointer NULL for bd %d", fn, (int)hwbd);
        return;
    }
    kr_bd_t *rec = &kr_bd_table[hwbd];
    // Domain 0 means that the lookup found none. Other domains must be segments with distribution
    // on, as the entries of any other domain would be removed again by mark_and_delete.
    if (hwbd == 0 || kr_word_get(rec->bd_type) != KR_BD_TYPE_SEGMENT || !domain_macdistr(rec)) {
        MD_ERR("IFBRIDGE_INTERNAL_ERR %s: BD %d not in SEG_BD ", fn, hwbd == 0 ? 0 : (int)rec->swbd);
        return;
    }
    uint8_t word[4];
    // A global LTL that maps to a local one belongs to a port on this host, whose address the
    // table gets by other means. The test comes before the add flag is looked at, so deletes for
    // such ports are skipped too.
    if (kr_pixm_gltl_get_lltl(r.gltl, word) == 0 && kr_get_le32(word) != 0) {
        MD_TRACE("MAC is native to this RIX. So skip programming in DP ");
        return;
    }
    const uint16_t bd = (uint16_t)hwbd;
    kr_bridge_rtslot_t *slot = slot_of(bd, r.mac);
    if ((r.flags & KR_SWMAC_ADD) == 0) {
        MD_TRACE("%s Processing DEL Mac_entry for port 0x%x", fn, r.gltl);
        kr_ft_slot_write_lock(slot);
        kr_bridge_rtnode_t *e = find_locked(slot, r.mac, bd);
        if (e != nullptr) remove_swmac(e);
        kr_ft_slot_write_unlock(slot);
        return;
    }
    MD_TRACE("%s Processing Add Mac_entry ", fn);
    kr_ft_slot_write_lock(slot);
    kr_bridge_rtnode_t *e = find_locked(slot, r.mac, bd);
    if (e != nullptr) {
        MD_TRACE("Received the SWINSTALLED MAC on reconnect. Reset DIRTY bit ");
        // An entry that is already there is taken over in place and keeps its port. The new stamp
        // is what lets it outlive the next kr_remove_dirty_macs.
        e->brt_flags = (uint8_t)((e->brt_flags | IFBAF_STATIC | IFBAF_SWINSTALL) & ~IFBAF_DIRTY);
        e->brt_remote_ip = r.remote_ip;
        e->brt_dsn = kr_word_get(rec->mac_dsn);
        MD_TRACE("%s Modified existing entry ", fn);
        MD_TRACE("SWMAC entry " ENTRY_FMT, ENTRY_ARGS(e));
        kr_ft_slot_write_unlock(slot);
        return;
    }
    kr_ft_slot_write_unlock(slot);
    // A full domain refuses new addresses only. Refreshing one it already holds returned above and
    // takes no further room.
    if (kr_word_get(rec->ft_entry_count) >= kr_word_get(rec->ft_entry_max)) {
        kr_sched_count(KR_STAT_UPD_NO_SPACE);
        return;
    }
    kr_bridge_rtnode_t *n = kr_rtnode_alloc();
    if (n == nullptr) return;
    memcpy(n->brt_addr, r.mac, 6);
    n->bd = bd;
    n->brt_flags = IFBAF_STATIC | IFBAF_SWINSTALL;
    // The address lies behind another host, so there is no local port. A lookup that finds LTL 0
    // without the DROP flag answers with the domain's flood LTL.
    n->brt_ltl = 0;
    n->brt_remote_ip = r.remote_ip;
    n->brt_dsn = kr_word_get(rec->mac_dsn);
    // From a successful insert on, the table owns the node. When the insert refuses it, the node
    // is still this function's and is given back.
    if (bridge_rtnode_insert(&ft, n, bd) != 0) {
        kr_rtnode_free(n);
        return;
    }
    MD_TRACE("%s Added new entry for port 0x%x", fn, r.gltl);
    MD_TRACE("SWMAC entry " ENTRY_FMT, ENTRY_ARGS(n));
}

}  // namespace

uint32_t kr_update_bulk_swinstall_macs(uint32_t, const void *buf, uint32_t *len)
{
    if (buf == nullptr || len == nullptr) {
        MD_ERR("MACDISTR_NULL_POINTER %s: called with null ptrs", __func__);
        return 2;
    }
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    if (*len < 4) {
        MD_ERR("MACDISTR_SIZE_ERROR %s: Information error between DPA and DP", __func__);
        return 2;
    }
    uint32_t count = kr_get_le32(in);
    MD_TRACE("size = %d ", (int)*len);
    MD_TRACE("num_entries %d ", (int)count);
    // Only the first 28 bytes of a record are read, so 68 x count covers them behind the count word.
    if (count != *len / KR_SWMAC_ENTRY_SIZE) {
        MD_ERR("MACDISTR_SIZE_ERROR %s: Information error between DPA and DP", __func__);
        return 2;
    }
    MD_TRACE("%s Total Mac_entries %d ", __func__, (int)count);
    // Checked once for the batch, because slot_of indexes the slots without a test.
    if (ft.rt_slots == nullptr) return 0;
    for (uint32_t i = 0; i < count; i++) {
        kr_swmac_entry_t r;
        kr_swmac_entry_decode(in + 4 + (size_t)i * KR_SWMAC_ENTRY_SIZE, &r);
        install_one(r);
    }
    return 0;
}
