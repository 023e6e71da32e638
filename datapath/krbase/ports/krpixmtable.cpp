// The LTL maps and the multi-destination member lists.
#include "krpixmtable.h"

#include <atomic>

#include "kr_bytes.h"
#include "krcard.h"
#include "krlog.h"

// Translates between global and local LTLs and keeps, for each multi-destination LTL, a row with
// its member list, flags, lookup count and reference count. kr_pixmtable_init builds the pool, the
// hash and then the lists, and kr_pixmtable_exit takes them down. Some global LTLs are computed
// straight into the multi-destination range, and the others go through the hash, whose port
// mappings are mirrored in the port entry's gltl for the reverse direction. The operations in the
// second half wrap these helpers: they exchange little-endian words through a buffer and answer
// with a KR_DPA_STATUS code. Local LTL 0 stands throughout for no mapping, no member or the end of
// a walk.
uint32_t kr_debug_print_krpixmtable = KR_DEBUG_DEFAULT;

// Indexed by the LTL less KR_LTL_MD_FIRST through md_row, which checks nothing itself, so callers
// test md_ltl_ok or loop inside the range first.
kr_pixm_md_entry_t pixm_md_ltl_table[KR_PIXM_MD_ROWS];
// Null before a successful start and after the stop; the hash helpers below then report no mapping
// instead of following the pointer.
kr_int32hash_tbl_t *pixm_ltl_table = nullptr;
kr_mempool_t *pixm_uni_pool = nullptr;
uint32_t pixm_flood_base = 0;
uint32_t pixm_dyn_pool_base = 0;

// True only between the end of a successful start and the stop. Code that touches a member list
// tests it, because the list heads are not set up outside that time.
static bool pixm_lists_made = false;

#define PIXM_ERR(...) KR_LOG(kr_debug_print_krpixmtable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PIXM_TRACE(...) KR_LOG(kr_debug_print_krpixmtable, KR_PORT_LVL_TRACE, __VA_ARGS__)

static bool md_ltl_ok(kr_ltl_t ltl) { return ltl >= KR_LTL_MD_FIRST && ltl <= KR_LTL_MD_LAST; }
static kr_pixm_md_entry_t *md_row(kr_ltl_t ltl) { return &pixm_md_ltl_table[ltl - KR_LTL_MD_FIRST]; }

// ---- Start and stop ----------------------------------------------------------------------

int kr_pixmtable_init(void)
{
    // Without the pool or the hash every later mapping would dereference
    // nothing: the start fails instead.
    pixm_uni_pool = kr_int32hash_mempool_create("PIXM_UNI", 4);
    if (pixm_uni_pool == nullptr) {
        PIXM_ERR("PIXMTABLE_INTERNAL_ERR %s: cannot create the PIXM_UNI pool", __func__);
        return -1;
    }
    // The hash draws on the pool, so the pool is created first and destroyed last.
    pixm_ltl_table = kr_int32hash_tbl_create(kr_datapath_heap, KR_PIXM_HASH_BUCKETS, nullptr, 4, pixm_uni_pool);
    if (pixm_ltl_table == nullptr) {
        PIXM_ERR("PIXMTABLE_INTERNAL_ERR %s: cannot create the global LTL hash", __func__);
        // Undoing the pool here leaves both pointers null, so a stop after a failed start finds
        // nothing to release.
        kr_mempool_destroy(pixm_uni_pool);
        pixm_uni_pool = nullptr;
        return -1;
    }
    for (kr_pixm_md_entry_t &row : pixm_md_ltl_table) {
        kr_int32_list_create_data(&row.ltl_list, 0, nullptr);
        row.flags = 0;
        row.stats = 0;
        row.gltl = 0;
        row.rid_cnt = 0;
    }
    // Raised only after every row has its list, since the flag admits callers to all of them.
    pixm_lists_made = true;
    pixm_flood_base = 0;
    pixm_dyn_pool_base = 0;
    return 0;
}

// Each pointer is nulled and the flag dropped once its resource is gone, so a second call does
// nothing.
void kr_pixmtable_exit(void)
{
    if (pixm_ltl_table != nullptr) kr_int32hash_tbl_destroy(pixm_ltl_table);
    pixm_ltl_table = nullptr;
    if (pixm_uni_pool != nullptr) kr_mempool_destroy(pixm_uni_pool);
    pixm_uni_pool = nullptr;
    if (pixm_lists_made) {
        for (kr_pixm_md_entry_t &row : pixm_md_ltl_table) kr_int32_list_destroy(&row.ltl_list);
        pixm_lists_made = false;
    }
}

// ---- Conversions ------------------------------------------------------------------------------

static kr_ltl_t hash_lookup(uint32_t gltl)
{
    uint32_t ltl = 0;
    // A missing table and a failed read both come back as 0, which callers take as no mapping.
    if (pixm_ltl_table == nullptr || kr_int32hash_tbl_read(pixm_ltl_table, gltl, &ltl) != 0) return 0;
    return ltl;
}

static void hash_remove(uint32_t gltl)
{
    if (pixm_ltl_table != nullptr) kr_int32hash_tbl_remove(pixm_ltl_table, gltl);
}

static int hash_add(uint32_t gltl, kr_ltl_t ltl)
{
    if (pixm_ltl_table == nullptr) return -1;
    return kr_int32hash_tbl_add(pixm_ltl_table, gltl, &ltl);
}

// A global LTL with a zero top byte is never looked up: its low 16 bits are the offset in the
// multi-destination range. For example 0x00000005 gives KR_LTL_MD_FIRST + 5, while 0x01000005 goes
// to the hash.
kr_ltl_t kr_gltl_to_lltl(uint32_t gltl)
{
    if ((gltl >> 24) == 0) return KR_LTL_MD_FIRST + (gltl & 0xFFFF);
    return hash_lookup(gltl);
}

kr_ltl_t kr_gltl_to_lltl_upgrade_AV(uint32_t gltl)
{
    // The first comparison keeps the subtraction from wrapping. With a flood base of 1000, global
    // LTL 1003 gives KR_LTL_MD_FIRST + 3, and 999 falls through to the hash.
    if (gltl >= pixm_flood_base && gltl - pixm_flood_base < KR_MAX_HWBDS)
        return KR_LTL_MD_FIRST + (gltl - pixm_flood_base);
    return hash_lookup(gltl);
}

// Reads the port entry rather than searching the hash, so it is right only while the mapping
// operations keep both halves in step. An invalid port and an unmapped one both give 0.
uint32_t kr_lltl_to_gltl(kr_ltl_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    return entry != nullptr ? entry->gltl : 0;
}

kr_ltl_t kr_dp_ifindex_to_lltl(uint32_t ifindex)
{
    uint8_t word[KR_PORT_U32_REC_SIZE];
    if (kr_get_card_number(0, word) != 0) {
        PIXM_ERR("PIXMTABLE_INTERNAL_ERR %s: pixm failed to get card number", __func__);
        return 0;
    }
    uint32_t card = kr_get_le32(word);
    uint32_t port;
    // Bits 24 to 30 select the interface type, and each type packs its card and port differently.
    // A port on another card gives 0, as it has no local LTL here.
    switch ((ifindex >> 24) & 0x7F) {
    case 22:   // Ethernet port channel
        // A port channel's index is not split into card and port here, so the channel entries are
        // searched for the one that carries it.
        for (kr_ltl_t ltl = KR_LTL_PC_FIRST; ltl <= KR_LTL_PC_LAST; ltl++) {
            kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
            if (entry != nullptr && entry->if_index == ifindex) return ltl;
        }
        return 0;
    case 26:   // physical Ethernet
        // The field can hold up to 127, hence the limit of 32. Index 0x1A030500 is type 26, card
        // 3, port 5: it gives KR_LTL_PHYS_FIRST + 5 on card 3 and 0 on other cards.
        port = (ifindex >> 8) & 0x7F;
        return ((ifindex >> 16) & 0x1F) == card && port < 32 ? KR_LTL_PHYS_FIRST + port : 0;
    case 27:   // local virtual Ethernet
        // Twelve bits could name port 4095, but only 512 are accepted. Index 0x1B030070 is type
        // 27, card 3, port 7.
        port = (ifindex >> 4) & 0xFFF;
        return ((ifindex >> 16) & 0xFF) == card && port < 512 ? KR_LTL_VIRT_FIRST + port : 0;
    case 37:   // module Ethernet
        // Here the card sits in bits 14 to 21 and the port in bits 6 to 13, so 0x2500C140 is card
        // 3, port 5.
        port = (ifindex >> 6) & 0xFF;
        return ((ifindex >> 14) & 0xFF) == card && port < 32 ? KR_LTL_PHYS_FIRST + port : 0;
    default:
        return 0;
    }
}

// ---- Member lists -------------------------------------------------------------------------------

kr_int32_list_t *kr_pixm_get_md_list(kr_ltl_t ltl)
{
    if (!md_ltl_ok(ltl) || !pixm_lists_made) {
        PIXM_TRACE("kr_pixmtable_get_md_list: invalid md ltl %d", ltl);
        return nullptr;
    }
    kr_pixm_md_entry_t *row = md_row(ltl);
    std::atomic_ref<uint64_t> stats(row->stats);   // raised by every processor's flood stage
    // Nothing is ordered by this count, so relaxed access is enough. The load and the store are
    // separate steps, which makes it an approximate statistic.
    stats.store(stats.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return &row->ltl_list;
}

int kr_pixm_add_list_entry(kr_ltl_t ltl, kr_ltl_t member)
{
    // Member 0 is refused because the walk functions return 0 for the end of the list.
    if (!md_ltl_ok(ltl) || !pixm_lists_made || member == 0) return -1;
    return kr_int32_list_add(&md_row(ltl)->ltl_list, member) == 0 ? 0 : -1;
}

int kr_pixm_del_list_entry(kr_ltl_t ltl, kr_ltl_t member)
{
    if (!md_ltl_ok(ltl) || !pixm_lists_made) return -1;
    return kr_int32_list_remove(&md_row(ltl)->ltl_list, member) == 0 ? 0 : -1;
}

bool kr_pixm_has_list_entry(kr_ltl_t ltl, kr_ltl_t member)
{
    if (!md_ltl_ok(ltl) || !pixm_lists_made) return false;
    return kr_int32_list_find(&md_row(ltl)->ltl_list, member) != 0;
}

void kr_pixm_clear_list_entry(kr_ltl_t ltl)
{
    if (!md_ltl_ok(ltl) || !pixm_lists_made) return;
    PIXM_TRACE("removing list for %d", ltl);
    kr_int32_list_remove_entries(&md_row(ltl)->ltl_list);
}

uint32_t kr_pixm_count_list_entry(kr_ltl_t ltl)
{
    // All ones marks an invalid LTL, so that 0 can mean an empty list.
    if (!md_ltl_ok(ltl) || !pixm_lists_made) return 0xFFFFFFFF;
    return kr_int32_list_count(&md_row(ltl)->ltl_list);
}

kr_ltl_t kr_pixm_next_list_entry(kr_ltl_t ltl, kr_ltl_t prev)
{
    kr_int32_list_t *list = kr_pixm_get_md_list(ltl);
    if (list == nullptr) return 0;
    // Passing 0 starts the walk and getting 0 ends it. Each step goes through kr_pixm_get_md_list
    // and is counted: walking three members to the end raises the count by four.
    return prev == 0 ? kr_int32_list_find_next(list, 0) : kr_int32_list_next(list, prev);
}

void kr_pixm_lltl_set_dirty_bit(kr_ltl_t ltl)
{
    // The flags word also holds the in-use mark of the pool, so only the one bit is changed.
    if (md_ltl_ok(ltl)) md_row(ltl)->flags |= KR_PIXM_FLAG_DIRTY;
}

void kr_pixm_lltl_clear_dirty_bit(kr_ltl_t ltl)
{
    if (md_ltl_ok(ltl)) md_row(ltl)->flags &= ~KR_PIXM_FLAG_DIRTY;
}

uint32_t kr_pixm_get_rid_cnt(kr_ltl_t ltl)
{
    if (!md_ltl_ok(ltl)) return 0xFFFFFFFF;
    uint32_t count = md_row(ltl)->rid_cnt;
    PIXM_TRACE("Get rid_cnt %d for LTL %d", count, ltl);
    return count;
}

uint32_t kr_pixm_incr_rid_cnt(kr_ltl_t ltl)
{
    if (!md_ltl_ok(ltl)) return 0xFFFFFFFF;
    uint32_t count = ++md_row(ltl)->rid_cnt;
    PIXM_TRACE("Incr rid_cnt to %d for LTL %d", count, ltl);
    return count;
}

uint32_t kr_pixm_decr_rid_cnt(kr_ltl_t ltl)
{
    if (!md_ltl_ok(ltl)) return 0xFFFFFFFF;
    kr_pixm_md_entry_t *row = md_row(ltl);
    // The count stops at 0; wrapping would yield 0xFFFFFFFF, which callers read as an invalid LTL.
    if (row->rid_cnt > 0) row->rid_cnt--;
    PIXM_TRACE("Decr rid_cnt to %d for LTL %d", row->rid_cnt, ltl);
    return row->rid_cnt;
}

void kr_pixm_reset_rid_cnt(kr_ltl_t ltl)
{
    if (!md_ltl_ok(ltl)) return;
    PIXM_TRACE("Reset rid_cnt %d for LTL %d", md_row(ltl)->rid_cnt, ltl);
    md_row(ltl)->rid_cnt = 0;
}

// ---- Operations ---------------------------------------------------------------------------------

int kr_pixm_list_get_stats(uint32_t ltl, void *buf)
{
    if (!md_ltl_ok(ltl) || buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint64_t lookups = std::atomic_ref<uint64_t>(md_row(ltl)->stats).load(std::memory_order_relaxed);
    // Writes 64 bits, so the buffer must have room for eight bytes, unlike the four-byte
    // operations around it.
    kr_put_le64(static_cast<uint8_t *>(buf), lookups);
    return KR_DPA_STATUS_OK;
}

int kr_pixm_gltl_set_lltl(uint32_t gltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_ltl_t ltl = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (ltl != 0) {
        // Only ports can be mapped this way; a multi-destination LTL gets its global one in
        // kr_pixm_list_ltl_alloc.
        kr_port_entry_t *entry = ltl < KR_LTL_MD_FIRST ? kr_get_valid_port_entry(ltl) : nullptr;
        if (entry == nullptr) return KR_DPA_STATUS_BAD_ARG;
        // A mapping that could not be stored is not reported as made.
        if (hash_add(gltl, ltl) != 0) return KR_DPA_STATUS_FAIL;
        entry->gltl = gltl;
        return KR_DPA_STATUS_OK;
    }
    // A local LTL of 0 asks for the mapping to be removed. The port is found through the map
    // itself, and a global LTL that leads to no port still succeeds with nothing changed.
    kr_ltl_t mapped = kr_gltl_to_lltl(gltl);
    kr_port_entry_t *entry = mapped < KR_LTL_MD_FIRST ? kr_get_valid_port_entry(mapped) : nullptr;
    if (entry != nullptr) {
        hash_remove(gltl);
        entry->gltl = 0;
    }
    return KR_DPA_STATUS_OK;
}

int kr_pixm_gltl_get_lltl(uint32_t gltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_put_le32(static_cast<uint8_t *>(buf), kr_gltl_to_lltl(gltl));
    return KR_DPA_STATUS_OK;
}

int kr_pixm_gltl_get_lltl_av(uint32_t gltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_put_le32(static_cast<uint8_t *>(buf), kr_gltl_to_lltl_upgrade_AV(gltl));
    return KR_DPA_STATUS_OK;
}

int kr_pixm_list_ltl_alloc(uint32_t gltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_ltl_t found = 0;
    // Takes the first free row from KR_PIXM_POOL_FIRST on; rows below the pool are never handed
    // out.
    for (kr_ltl_t ltl = KR_PIXM_POOL_FIRST; ltl <= KR_LTL_MD_LAST; ltl++) {
        if ((md_row(ltl)->flags & KR_PIXM_FLAG_IN_USE) == 0) {
            found = ltl;
            break;
        }
    }
    if (found != 0) {
        kr_pixm_md_entry_t *row = md_row(found);
        row->flags |= KR_PIXM_FLAG_IN_USE;
        row->stats = 0;
        row->gltl = gltl;
        row->rid_cnt = 0;
        if (gltl != 0) hash_add(gltl, found);
        PIXM_TRACE("allocated ltl %d first list %d first pool %d", found, KR_LTL_MD_FIRST, KR_PIXM_POOL_FIRST);
    }
    // With the pool exhausted this writes 0 and the status is still OK, so the caller has to look
    // at the value.
    kr_put_le32(static_cast<uint8_t *>(buf), found);
    return KR_DPA_STATUS_OK;
}

int kr_pixm_list_ltl_free(uint32_t ltl, const void *)
{
    if (!md_ltl_ok(ltl)) return KR_DPA_STATUS_BAD_ARG;
    PIXM_TRACE("removing list entries for %d", ltl);
    kr_pixm_md_entry_t *row = md_row(ltl);
    // Zeroing the flags drops the in-use mark, which lets the allocation scan find the row again,
    // and the dirty mark with it.
    row->flags = 0;
    if (pixm_lists_made) kr_int32_list_remove_entries(&row->ltl_list);
    if (row->gltl != 0) {
        // The row's saved global LTL is the key of its hash entry, so it is used before being
        // zeroed.
        hash_remove(row->gltl);
        row->gltl = 0;
        row->rid_cnt = 0;
    }
    return KR_DPA_STATUS_OK;
}

int kr_pixm_list_add_lltl(uint32_t ltl, const void *buf)
{
    if (!md_ltl_ok(ltl) || buf == nullptr || !pixm_lists_made) return KR_DPA_STATUS_BAD_ARG;
    kr_ltl_t member = kr_get_le32(static_cast<const uint8_t *>(buf));
    kr_int32_list_t *list = &md_row(ltl)->ltl_list;
    // Member 0 is a request to empty the whole list.
    if (member == 0) {
        PIXM_TRACE("removing list entries for %d", ltl);
        kr_int32_list_remove_entries(list);
        return KR_DPA_STATUS_OK;
    }
    PIXM_TRACE("adding to list of %d, added %d", ltl, member);
    // A member that could not be added would be missing from every flood.
    return kr_int32_list_add(list, member) == 0 ? KR_DPA_STATUS_OK : KR_DPA_STATUS_FAIL;
}

int kr_pixm_lltl_get_gltl(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_put_le32(static_cast<uint8_t *>(buf), kr_lltl_to_gltl(ltl));
    return KR_DPA_STATUS_OK;
}

// A member that stays in its list through a clear: a port in use whose
// private view holds the administrative state up.
static bool member_stays(kr_ltl_t member)
{
    // The range is tested first because a list may hold values beyond the port table.
    kr_port_entry_t *entry = member <= KR_MAX_LTL ? kr_get_valid_port_entry(member) : nullptr;
    return entry != nullptr && entry->priv_info.admin_state == KR_PORT_STATE_UP;
}

int kr_pixm_clear_tables(uint32_t, const void *buf)
{
    // The maps are emptied before the buffer is examined, so a null buffer reports a bad argument
    // with the mappings already gone.
    if (pixm_ltl_table != nullptr) kr_int32hash_tbl_remove_entries(pixm_ltl_table);
    // The ports' half of the map goes with it: a global LTL left in an entry
    // would be reported and sent on as the port's, and no later unmapping
    // could find it to remove.
    for (kr_ltl_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
        if (kr_port_entry_t *entry = kr_get_ltl_port_entry(ltl); entry != nullptr && entry->gltl != 0) entry->gltl = 0;
    if (buf == nullptr) {
        PIXM_ERR("PIXMTABLE_INV_ARGS %s: Invalid param", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t reconnect = kr_get_le32(static_cast<const uint8_t *>(buf));
    PIXM_TRACE("kr_pixm_clear_tables(): Reconnect: %d", reconnect);
    // On a reconnect the member lists, flags and counts are kept and only the mappings are
    // dropped.
    if (reconnect != 0 || !pixm_lists_made) return KR_DPA_STATUS_OK;
    for (kr_pixm_md_entry_t &row : pixm_md_ltl_table) {
        kr_ltl_t member = kr_int32_list_find_next(&row.ltl_list, 0);
        while (member != 0) {
            if (member_stays(member)) {
                member = kr_int32_list_next(&row.ltl_list, member);
                continue;
            }
            kr_int32_list_remove(&row.ltl_list, member);
            kr_set_port_default_config(member);
            // The removed member can no longer serve as a position, so the walk restarts at the
            // head. With A up and B and C down, it passes A, removes B, passes A again, removes C,
            // then passes A and ends.
            member = kr_int32_list_find_next(&row.ltl_list, 0);
        }
        row.flags = 0;
        // Every processor's flood stage raises the count meanwhile.
        std::atomic_ref<uint64_t>(row.stats).store(0, std::memory_order_relaxed);
    }
    return KR_DPA_STATUS_OK;
}

int kr_md_get_next_ltl(uint32_t ltl, void *buf)
{
    if (buf == nullptr) {
        PIXM_TRACE("kr_md_get_next_ltl failed, ltl == NULL");
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_ltl_t prev = kr_get_le32(static_cast<const uint8_t *>(buf));
    // Both 0 and all ones start the walk; afterwards the caller hands back the member it last
    // received.
    if (prev == 0xFFFFFFFF) prev = 0;
    PIXM_TRACE("kr_md_get_next_ltl(%d, %d", ltl, prev);
    if (!md_ltl_ok(ltl) || !pixm_lists_made) {
        PIXM_TRACE("kr_md_get_next_ltl failed, list == NULL");
        return KR_DPA_STATUS_END;
    }
    kr_ltl_t next = kr_pixm_next_list_entry(ltl, prev);
    PIXM_TRACE("next_ltl %d", next);
    // At the end the buffer keeps the previous member, so the status alone tells the caller to
    // stop.
    if (next == 0) return KR_DPA_STATUS_END;
    kr_put_le32(static_cast<uint8_t *>(buf), next);
    return KR_DPA_STATUS_OK;
}

int kr_pixm_gltl_set_flood_base(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // Only kr_gltl_to_lltl_upgrade_AV uses this base; kr_gltl_to_lltl goes by the top byte.
    pixm_flood_base = kr_get_le32(static_cast<const uint8_t *>(buf));
    PIXM_TRACE("%s: flood base %d", __func__, pixm_flood_base);
    return KR_DPA_STATUS_OK;
}

int kr_pixm_gltl_set_dyn_pool_base(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    pixm_dyn_pool_base = kr_get_le32(static_cast<const uint8_t *>(buf));
    PIXM_TRACE("%s: dynamic pool base %d", __func__, pixm_dyn_pool_base);
    return KR_DPA_STATUS_OK;
}
