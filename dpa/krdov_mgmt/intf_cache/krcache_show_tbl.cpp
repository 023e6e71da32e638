// The table sections of the cache display: segments (paged, one segment per
// page), port channels (paged, one channel per page), virtual zones and SPAN
// sessions (always whole).
#include <cstdio>
#include <cstring>

#include "krcache_show.h"
#include "rix_cli.h"

namespace {
// Formats the cache's records as text through kr_rcli_print. A cookie of 0 asks for a whole
// section in one call; any other cookie gives a position, and the paged printers leave the
// position for the following call in cfg_rid_next, the segment printer also its list number in
// cfg_subtype_next. No other state is kept between pages, so each page finds its place again from
// the cookie. Member bitmaps are stored relative to a first LTL, and the two convert functions
// shift them to real LTL numbers before printing. Labels ending in (C) show the cached value,
// those in (T) the temporary one.
constexpr int W = 30;
}

// Shifts a zone's member set by 16 so that bit numbers read as LTLs: stored bit 3 becomes bit 19.
// The destination is emptied first, so a source without a bitset still yields a valid, empty set.
void kr_convert_512bmp(const bmp512_t *src, bmp512_t *dst)
{
    kr_bmp_init(dst);
    const bitset_t *s = kr_bmp_one(src);
    if (s == nullptr) return;
    // A negative bit number ends the walk. Stored bit 495 lands on 511, the last that fits; higher
    // ones would fall outside the 512-bit destination and are left out.
    for (int b = bitset_first_bit(s); b >= 0; b = bitset_next_bit(s, b))
        if (b + 16 < 512) bitset_set_bit(kr_bmp_one(dst), b + 16);
}

// Turns a sub-group's member bits into uplink LTLs by adding 17. Bit 0 becomes 17 and bit 31
// becomes 48, so the result needs the 64-bit map but no range test.
void kr_convert_pc_ltl_bmp(const bmp32_t *src, bmp64_t *dst)
{
    bmp64_init(dst);
    const bitset_t *s = kr_bmp_one(src);
    if (s == nullptr) return;
    for (int b = bitset_first_bit(s); b >= 0; b = bitset_next_bit(s, b)) bmp64_set_bit(dst, b + 17);
}

// ---- Segments -----------------------------------------------------------------

void kr_segment_print_node(const kr_segment_cfg_t *r)
{
    const uint8_t *ip = reinterpret_cast<const uint8_t *>(&r->group_ip);
    kr_rcli_print("Swbd             : %d \n", (int)r->swbd);
    kr_rcli_print("Segment bd name  : %s \n", r->name);
    kr_rcli_print("Segment id       : %d \n", (int)r->segment_id);
    kr_rcli_print("Segment group ip : %d.%d.%d.%d \n", ip[0], ip[1], ip[2], ip[3]);
    kr_rcli_print("Segment encap md : %d \n", (int)r->encap_mode);
    kr_rcli_print("Segment vff md   : %d \n", (int)r->flood_mode);
    kr_rcli_print("flags            : %d \n", (int)r->cache_flags);
    kr_rcli_print("cfg flags        : %d (", (int)r->cfg_flags);
    // Bit 0 picks one of two words, while bits 1 and 2 each append one. A value of 5 prints "5
    // (Unicast, Suppress-ARP)", and 0 prints "0 (Multicast)".
    kr_rcli_print("%s", (r->cfg_flags & 1) ? "Unicast" : "Multicast");
    if (r->cfg_flags & 2) kr_rcli_print(", MAC Distr");
    if (r->cfg_flags & 4) kr_rcli_print(", Suppress-ARP");
    kr_rcli_print(")\n \n");
}

namespace {

// The entry of 'key' copied out; false when it has gone.
bool segment_entry(kr_int32_list_t *list, uint32_t key, kr_segment_cfg_t *out)
{
    // Zeroing first keeps the rest of the record defined when the list's entries are smaller than
    // the struct.
    memset(out, 0, sizeof *out);
    // Entries larger than the struct are refused before the copy, which would otherwise overrun
    // the caller's record.
    if (list->data_size > sizeof *out) return false;
    if (kr_int32_list_get_data(list, key, out) != 0) return false;
    // The name goes to a %s later, so its last byte is forced to a terminator whatever was stored.
    out->name[sizeof out->name - 1] = '\0';
    return true;
}

void print_segment(kr_int32_list_t *list, uint32_t key)
{
    kr_segment_cfg_t rec;
    if (segment_entry(list, key, &rec)) kr_segment_print_node(&rec);
}

}  // namespace

// Walks the cached list, then the temporary one, as a small state machine that a cookie can enter
// midway. Key 0 means both "before the first entry" and "no more entries", so it can never name a
// segment. A cookie of the wrong type prints a message and returns 0; a null cache returns -1.
int kr_segment_print_cache(kr_dov_cache_t *cache, uint32_t cookie)
{
    if (cookie != 0 && kr_cookie_type(cookie) != KR_CFG_TYPE_SEGMENT) {
        kr_rcli_print("CFG TYPE not SEGMENT_CONFIG, invalid cookie\n");
        return 0;
    }
    if (cache == nullptr) return -1;
    kr_int32_list_t *cached = &cache->segment, *temp = &cache->temp_segment;
    const bool paged = cookie != 0;
    bool resume_set = false;
    uint32_t key = kr_cookie_index(cookie);
    enum { CACHED, TEMP_HEAD, TEMP, TAIL } step = CACHED;
    if (key != 0) {
        // Resuming skips the headings, which an earlier page printed. List number 1 continues in
        // the cached list and 2 in the temporary one; any other number goes straight to the
        // closing lines.
        step = kr_cookie_list(cookie) == 1 ? CACHED : kr_cookie_list(cookie) == 2 ? TEMP : TAIL;
    } else {
        kr_rcli_print("\nSegment Configuration\n");
        kr_rcli_print("-------------------\n");
        kr_rcli_print("\n Number of segments in cached list: %d \n", (int)kr_int32_list_count(cached));
        kr_rcli_print("\n Number of segments in temp   list: %d \n", (int)kr_int32_list_count(temp));
        kr_rcli_print("\nCached list of Segments: \n");
        kr_rcli_print("-----------------------\n");
        key = kr_int32_list_next(cached, 0);
        if (key == 0) {
            kr_rcli_print("NIL\n");
            step = TEMP_HEAD;
        }
    }
    // Remembers that this call has already printed a cached segment, so that a paged call stops at
    // the temporary heading instead of putting a second segment on the page.
    bool from_cached_walk = false;
    if (step == CACHED) {
        from_cached_walk = true;
        while (key != 0) {
            print_segment(cached, key);
            const uint32_t next = kr_int32_list_next(cached, key);
            if (paged) {
                cfg_subtype_next = 1;
                cfg_rid_next = (uint16_t)next;
                resume_set = true;
                // With more cached entries the page ends here. After the last one control falls
                // through, so the temporary list's heading closes the same page and the position
                // is overwritten there.
                if (next != 0) return 0;
            }
            key = next;
        }
        step = TEMP_HEAD;
    }
    if (step == TEMP_HEAD) {
        kr_rcli_print("\nTemp list of Segments:   \n");
        kr_rcli_print("-----------------------\n");
        key = kr_int32_list_next(temp, 0);
        // The next page starts directly at the first temporary key, without a heading. When the
        // cached list was empty this branch is skipped, and the first temporary segment appears on
        // the current page.
        if (paged && from_cached_walk) {
            cfg_subtype_next = 2;
            cfg_rid_next = (uint16_t)key;
            return 0;
        }
        step = key != 0 ? TEMP : TAIL;
    }
    if (step == TEMP) {
        while (key != 0) {
            print_segment(temp, key);
            const uint32_t next = kr_int32_list_next(temp, key);
            if (paged) {
                cfg_subtype_next = 2;
                cfg_rid_next = (uint16_t)next;
                resume_set = true;
                break;
            }
            key = next;
        }
    }
    if (kr_int32_list_count(temp) == 0) kr_rcli_print("NIL\n");
    kr_rcli_print("\n");
    // Reached without a stored position when no temporary segment was printed; clearing it keeps
    // an old key from being taken for the next page.
    if (paged && !resume_set) cfg_rid_next = 0;
    return 0;
}

// ---- Port channels --------------------------------------------------------------

int kr_pc_print_cache(kr_dov_cache_t *cache, uint32_t cookie)
{
    if (cookie != 0 && kr_cookie_type(cookie) != KR_CFG_TYPE_PC_CFG) {
        kr_rcli_print("CFG TYPE not PC_CONFIG, invalid cookie\n");
        return 0;
    }
    if (cache == nullptr) return -1;
    // The cookie index is a slot number, not a channel number. With slots 0 and 3 in use, index 0
    // shows slot 0 and leaves 1, index 1 shows slot 3 and leaves 4, and index 4 shows nothing and
    // leaves 8.
    const uint32_t first = cookie != 0 ? kr_cookie_index(cookie) : 0;
    if (first >= KR_PC_CACHE_ENTRIES) {
        cfg_rid_next = KR_PC_CACHE_ENTRIES;
        return 0;
    }
    for (uint32_t s = first; s < KR_PC_CACHE_ENTRIES; s++) {
        const kr_pc_cache_entry_t &c = cache->pc_cfg[s], &t = cache->temp_pc_cfg[s];
        // The cached entry alone decides whether a slot is shown; a channel present only in the
        // temporary table is not listed.
        if (c.channel == KR_PC_CACHE_FREE) continue;
        kr_rcli_print("\nPort Channel %2d Configuration\n", (int)c.channel);
        kr_rcli_print("------------------------------\n");
        kr_rcli_print("\n");
        kr_rcli_print("%*s:\t%d\n", W, "Channel(C)", (int)c.channel);
        kr_rcli_print("%*s:\t%d\n", W, "Channel(T)", (int)t.channel);
        kr_rcli_print("\n");
        kr_rcli_print("%*s:\t0x%08x\n", W, "If index(C)", c.ifindex);
        kr_rcli_print("%*s:\t0x%08x\n", W, "If index(T)", t.ifindex);
        kr_rcli_print("\n");
        kr_rcli_print("%*s:\t0x%08x\n", W, "Global LTL(C)", c.global_ltl);
        kr_rcli_print("%*s:\t0x%08x\n", W, "Global LTL(T)", t.global_ltl);
        kr_rcli_print("\n");
        kr_rcli_print("%*s:\t%d\n", W, "Local LTL(C)", (int)c.ltl);
        kr_rcli_print("%*s:\t%d\n", W, "Local LTL(T)", (int)t.ltl);
        for (int g = 0; g < 32; g++) {
            // A sub-group is printed when either copy has members, so one that was emptied or
            // filled during a replay still shows both lines.
            if (bmp32_bitcount(&c.sg_members[g]) == 0 && bmp32_bitcount(&t.sg_members[g]) == 0) continue;
            bmp64_t cl, tl;
            kr_convert_pc_ltl_bmp(&c.sg_members[g], &cl);
            kr_convert_pc_ltl_bmp(&t.sg_members[g], &tl);
            char lc[30], lt[30];
            snprintf(lc, sizeof lc, "SUB GRP[%d] LTL LIST(C)", g);
            snprintf(lt, sizeof lt, "SUB GRP[%d] LTL LIST(T)", g);
            kr_cache_print_bmp(lc, &cl);
            kr_cache_print_bmp(lt, &tl);
            kr_rcli_print("\n");
        }
        if (cookie != 0) {
            // Stores the slot after this one, even if it is free, since the next call skips free
            // slots itself.
            cfg_rid_next = (uint16_t)(s + 1);
            return 0;
        }
    }
    if (cookie != 0) cfg_rid_next = KR_PC_CACHE_ENTRIES;
    return 0;
}

// ---- Virtual zones -----------------------------------------------------------------

int kr_vsim_print_cache(kr_dov_cache_t *cache, uint32_t)
{
    if (cache == nullptr) return -1;
    for (uint32_t s = 0; s < KR_VSIM_ZONES; s++) {
        const kr_vsim_zone_t &c = cache->vsim_cfg[s], &t = cache->temp_vsim_cfg[s];
        // As with port channels, the cached zone id decides; the temporary values come from the
        // same slot and may belong to a free one.
        if (c.zone_id == KR_VSIM_ZONE_FREE) continue;
        kr_rcli_print("\nVSIM        Configuration\n");
        kr_rcli_print("------------------------------\n");
        kr_rcli_print("\n");
        kr_rcli_print("%*s:\t%d\n", W, "Vzone ID(C)", (int)c.zone_id);
        kr_rcli_print("%*s:\t%d\n", W, "Vzone ID(T)", (int)t.zone_id);
        kr_rcli_print("\n");
        kr_rcli_print("%*s:\t%d\n", W, "inside_ltl(C)", (int)c.inside_ltl);
        kr_rcli_print("%*s:\t%d\n", W, "inside_ltl(T)", (int)t.inside_ltl);
        kr_rcli_print("\n");
        kr_rcli_print("%*s:\t%d\n", W, "outside_ltl(C)", (int)c.outside_ltl);
        kr_rcli_print("%*s:\t%d\n", W, "outside_ltl(T)", (int)t.outside_ltl);
        kr_rcli_print("\n");
        kr_rcli_print("%*s:\t%d\n", W, "enabled(C)", (int)c.enabled);
        kr_rcli_print("%*s:\t%d\n", W, "enabled(T)", (int)t.enabled);
        kr_rcli_print("\n");
        kr_rcli_print("%*s:\t%d\n", W, "default_action(C)", (int)c.default_action);
        kr_rcli_print("%*s:\t%d\n", W, "default_action(T)", (int)t.default_action);
        bmp512_t cl, tl;
        kr_convert_512bmp(&c.members, &cl);
        kr_convert_512bmp(&t.members, &tl);
        kr_cache_print_bmp("Member LTL(C)", &cl);
        kr_cache_print_bmp("Member LTL(T)", &tl);
        kr_rcli_print("\n");
    }
    return 0;
}

// ---- SPAN -------------------------------------------------------------------------------

namespace {

// Prints the keys alone, as these lists carry no data. The walk starts from key 0 and ends when 0
// comes back, so an empty list prints nothing.
void print_keys(kr_int32_list_t *list)
{
    for (uint32_t k = kr_int32_list_next(list, 0); k != 0; k = kr_int32_list_next(list, k))
        kr_rcli_print("%d, ", (int)k);
}

void print_filter(const uint8_t *f)
{
    // VLAN 0 is not looked at. VLAN 100 is bit 4 of byte 12, and VLAN 4095 is in byte 511, the
    // last of the filter.
    for (int v = 1; v <= 4095; v++)
        if (f[v / 8] & (1u << (v % 8))) kr_rcli_print("%d, ", v);
}

}  // namespace

int kr_span_print_cache(kr_dov_cache_t *cache, uint32_t)
{
    if (cache == nullptr) return -1;
    kr_rcli_print("\nSPAN Configuration\n");
    kr_rcli_print("____________________\n\n");
    for (uint32_t i = 0; i < KR_SPAN_SESSIONS; i++) {
        // Only the cached table is read, so sessions re-sent into temp_span_cfg do not appear. The
        // reference is not const because print_keys takes a non-const list.
        kr_span_session_t &s = cache->span_cfg[i];
        if (s.session == 0) continue;
        kr_rcli_print("\tSSN %d\n", (int)s.session);
        kr_rcli_print("\t------------------------------\n");
        kr_rcli_print("\tType          : %s\n", s.type == 0 ? "Local SPAN" : "ERSPAN");
        kr_rcli_print("\tDest IP/LTL   : 0x%x\n", s.dest);
        kr_rcli_print("\tERSPAN ID     : %d\n", (int)s.erspan_id);
        kr_rcli_print("\tERSPAN TTL    : %d\n", (int)s.ttl);
        kr_rcli_print("\tERSPAN IPP    : %d\n", (int)s.ip_prec);
        kr_rcli_print("\tERSPAN DSCP   : %d\n", (int)s.dscp);
        kr_rcli_print("\tERSPAN MTU    : %d\n", (int)s.mtu);
        kr_rcli_print("\tERSPAN HDR_VER: %d\n", (int)s.hdr_version);
        kr_rcli_print("\n\tRX SOURCES: ");
        print_keys(&s.rx_src);
        kr_rcli_print("\n\tTX SOURCES: ");
        print_keys(&s.tx_src);
        kr_rcli_print("\n\tDests: ");
        print_keys(&s.dest_list);
        kr_rcli_print("\n\n\tFilter RX: ");
        print_filter(s.rx_filter);
        kr_rcli_print("\n\n\tFilter TX: ");
        print_filter(s.tx_filter);
        kr_rcli_print("\n\n");
    }
    return 0;
}
