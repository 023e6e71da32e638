// The port-channel row's apply and switchover: a new table that differs from
// the old one tears every channel of the data path down and creates the new
// table's, with the channels' counters carried over and adjusted for the
// members that left or joined; and an uplink taken out of its channel in
// every supervisor's cache after a port event.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdov_switchover.h"
#include "krdovinfo_api.h"
#include "krintf_cache.h"
#include "krlog.h"
#include "krpc_cfg_log.h"
#include "krpc_cfg_cache.h"
#include "krport_link_cache.h"


namespace {

constexpr uint32_t kSlots = KR_PC_CACHE_ENTRIES, kSubGroups = KR_PC_CACHE_SUB_GROUPS;
// A sub-group's bitmap can name 32 members, but a data-path record has room for eight. Loops that
// fill a record stop at this limit, so a ninth member is left out and never spills into the next
// sub-group's slots.
constexpr uint32_t kSgMax = KR_PC_CACHE_SG_SLOTS;
constexpr uint32_t kRecSize = KR_CHANNEL_MEMBERS_SIZE;

// The write counterpart of kr_pc_cache_dp_get: one little-endian 32-bit word for 'arg', 0 on
// success. The teardown paths ignore the answer, since nothing more can be undone there.
int dp_set(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return kr_dov_dpa(op, arg, KR_DOV_DPA_IN, w, sizeof w);
}

// A free entry is marked by its channel number alone, so channel 0 reads as used.
bool used(const kr_pc_cache_entry_t &e) { return e.channel != KR_PC_CACHE_FREE; }
bool bit(const kr_pc_cache_entry_t &e, uint32_t g, uint32_t n)
{
    // A bitmap without the 32-bit size counts as empty. This also covers an entry that was only
    // zeroed, whose size field is 0.
    return e.sg_members[g].size == BITBYTES(32) && bmp32_is_bit_set(&e.sg_members[g], (int)n) != 0;
}
bool has_members(const kr_pc_cache_entry_t &e)
{
    for (uint32_t g = 0; g < kSubGroups; g++)
        for (uint32_t n = 0; n < 32; n++)
            if (bit(e, g, n)) return true;
    return false;
}
// A channel is worth creating, or carrying counters for, only when it is both used and populated.
// A used entry without members is cleaned up by kr_prog_pc_updates_cache instead.
bool live(const kr_pc_cache_entry_t &e) { return used(e) && has_members(e); }
void entry_free(kr_pc_cache_entry_t &e)
{
    // The zeroing must come first: it also wipes the channel number and the bitmap sizes, which
    // the next two lines then set to their free values.
    memset(&e, 0, sizeof e);
    e.channel = KR_PC_CACHE_FREE;
    for (auto &sg : e.sg_members) bmp32_init(&sg);
}

// 'e' without the members 'other' holds.
kr_pc_cache_entry_t minus(const kr_pc_cache_entry_t &e, const kr_pc_cache_entry_t &other)
{
    // The copy keeps the channel number and LTLs, so the result can go straight to the counter
    // functions. It may have no members left.
    kr_pc_cache_entry_t r = e;
    // Members are compared sub-group by sub-group: LTL 20 in sub-group 3 of 'e' and sub-group 5 of
    // 'other' stays in the result.
    for (uint32_t g = 0; g < kSubGroups; g++)
        for (uint32_t n = 0; n < 32; n++)
            if (bit(other, g, n) && bit(r, g, n)) bmp32_clear_bit(&r.sg_members[g], (int)n);
    return r;
}

void put_member(uint8_t *rec, uint32_t g, uint32_t k, uint32_t ltl)
{
    // The record's member area is a flat array of 32-bit words, eight to a sub-group. Sub-group 2,
    // slot 3 is word 8 * 2 + 3 = 19, 76 bytes into the area.
    kr_put_le32(rec + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (kSgMax * g + k), ltl);
}

// The data-path LTL of a channel number now, 0 when it holds none.
uint32_t channel_ltl(uint32_t channel, bool *failed)
{
    uint32_t s = kSlots, l = 0;
    *failed = kr_pc_cache_dp_get(255, channel, &s) != 0;
    // A failed read sets the slot to 0, which is also a valid slot, so the failure has to be
    // tested beside the range. A channel without a slot gives 0 with *failed false; so does a
    // failed read of the slot's LTL, since *failed reports only the slot lookup.
    if (*failed || s >= kSlots) return 0;
    if (kr_pc_cache_dp_get(124, s, &l) != 0) return 0;
    return l;
}

// Operation 527 takes the name as its counted part, the whole 16-byte field.
int set_ifname(uint32_t ltl, const char *name)
{
    uint8_t buf[16] = {};
    // At most 15 characters are copied into the zeroed buffer, so the name always ends in a zero
    // byte and the unused rest of the field is zero.
    memcpy(buf, name, strnlen(name, sizeof buf - 1));
    uint32_t count = sizeof buf;
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(527, ltl, KR_DOV_DPA_IN | 0x04, buf, 0, &count);
}

// Fills the eight member slots of each sub-group by repeating its members in
// order, the form the data path balances over (as the port agent writes it).
void spread_members(uint8_t *rec, const uint32_t members[kSubGroups][kSgMax], const uint32_t *count)
{
    // With members 17, 20 and 21 the eight slots become 17, 20, 21, 17, 20, 21, 17, 20. An empty
    // sub-group gets eight zeros, and the test for 0 also keeps the modulo from dividing by zero.
    for (uint32_t g = 0; g < kSubGroups; g++)
        for (uint32_t k = 0; k < kSgMax; k++) put_member(rec, g, k, count[g] != 0 ? members[g][k % count[g]] : 0);
}

}  // namespace

// ---- Creating one channel -------------------------------------------------------------

int kr_config_channel_cache(const kr_pc_cache_entry_t *e)
{
    if (e == nullptr) return -1;
    const uint32_t L = e->ltl, c = e->channel, G = e->global_ltl, I = e->ifindex;
    // The slot is fixed by the channel LTL: 561 is slot 0 and 568 is slot 7. An LTL below 561
    // wraps to a huge unsigned value, and the next line refuses it along with LTLs past the last
    // slot.
    const uint32_t s = L - KR_PC_FIRST_LTL;
    if (L < KR_PC_FIRST_LTL || s >= kSlots) {
        PC_ERR("index(%d) out of bounds\n", (int)s);
        return -1;
    }
    if (dp_set(254, s, c) != 0) {
        PC_ERR("Failed to set chan no (%d) , pce_idx (%d) \n", (int)c, (int)s);
        return -1;
    }
    if (dp_set(125, s, L) != 0) {
        PC_ERR("Setting port_ind (%d) failed for lltl (%d) \n", (int)s, (int)L);
        // Only the channel number has been written so far, so only that is taken back.
        dp_set(254, s, KR_PC_CACHE_FREE);
        return -1;
    }
    // Undoes operations 254 and 125 together; the later failure paths call it before they delete
    // the port with operation 95.
    auto free_slot = [&] {
        dp_set(254, s, KR_PC_CACHE_FREE);
        dp_set(125, s, 0);
    };
    // Once this succeeds the port exists, so every later failure that ends in -1 must also delete
    // it. A failed admin state, interface index or name is only logged, and the creation goes on.
    if (dp_set(94, L, 3) != 0) {
        PC_ERR("create port failed for lltl(%d) \n", (int)L);
        free_slot();
        return -1;
    }
    PC_TRACE("created new PC port_entry ltl (%d) with pc_entry_ind (%d)\n", (int)L, (int)s);
    if (dp_set(30, L, 1) == 0)
        PC_TRACE("Setting admin/port state for ltl (%d) success\n", (int)L);
    else
        PC_ERR("Error setting admin/port state for ltl %d\n", (int)L);
    if (dp_set(144, G, L) != 0) {
        PC_ERR("pixm_gltl_set_lltl failed gltl %x lltl %d\n", (unsigned)G, (int)L);
        free_slot();
        dp_set(95, L, 0);
        return -1;
    }
    if (dp_set(123, L, s) != 0) {
        PC_ERR("Setting PCE Ind failed for %d pce_ind %d\n", (int)L, (int)s);
        free_slot();
        // The data path drops a mapping only while its port exists.
        dp_set(144, G, 0);
        dp_set(95, L, 0);
        return -1;
    }
    if (dp_set(28, L, I) != 0) {
        PC_ERR("Setting if_index %x failed for %d \n", (unsigned)I, (int)L);
    } else {
        char name[16] = {};
        snprintf_if_index_short(name, sizeof name, I);
        PC_DEBUG("Setting ifname %s for if_index %x and ltl %d\n", name, (unsigned)I, (int)L);
        if (set_ifname(L, name) != 0) PC_ERR("Setting ifname %s failed for %d \n", name, (int)L);
    }
    // The members, sub-group after sub-group; a sub-group lists at most the
    // eight members the record has room for.
    uint32_t members[kSubGroups][kSgMax] = {}, count[kSubGroups] = {};
    // 0 can stand for "none" because member LTLs start at 17. When several members answer
    // operation 209 with a non-zero value, the last one found is used.
    uint32_t priv_member = 0;
    for (uint32_t g = 0; g < kSubGroups; g++) {
        for (uint32_t n = 0; n < 32 && count[g] < kSgMax; n++) {
            if (!bit(*e, g, n)) continue;
            uint32_t m = KR_PC_FIRST_MEMBER + n;
            PC_TRACE("Setting mbr ltl(%d) on cnt(%d) for pc ltl (%d)\n", (int)m, (int)count[g], (int)L);
            members[g][count[g]] = m;
            uint32_t priv = 0;
            if (kr_pc_cache_dp_get(209, m, &priv) == 0 && priv != 0) {
                PC_TRACE("Found priv mem (%d) in pc ltl(%d) \n", (int)m, (int)L);
                priv_member = m;
            }
            count[g]++;
        }
        PC_DEBUG("Sub grp %d has %d members\n", (int)g, (int)count[g]);
    }
    // Each sub-group's count is written, zeros included, as a pair of words: the sub-group number,
    // then its member count.
    for (uint32_t g = 0; g < kSubGroups; g++) {
        uint8_t r[8];
        kr_put_le32(r, g);
        kr_put_le32(r + 4, count[g]);
        kr_dov_dpa(135, s, KR_DOV_DPA_IN, r, sizeof r);
    }
    uint8_t rec[kRecSize] = {};
    // The counts give the distinct members, not the filled slots: three members spread over eight
    // slots are still recorded as 3.
    for (uint32_t g = 0; g < kSubGroups; g++) kr_put_le32(rec + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * g, count[g]);
    spread_members(rec, members, count);
    if (kr_dov_dpa(121, s, KR_DOV_DPA_IN, rec, sizeof rec) != 0) {
        PC_ERR("Set members failed for %d\n", (int)s);
        return 0;
    }
    if (priv_member != 0) {
        PC_TRACE("Applying priv mem (%d) prof on pc ltl (%d) \n", (int)priv_member, (int)L);
        dp_set(210, priv_member, L);
    }
    PC_TRACE(" %s Notifying QoS for PC ltl = %d state change \n", "kr_program_pc_members_cache", (int)L);
    kr_qos_interface_state_chg(L);
    return 0;
}

// ---- Counters of members that left or joined ---------------------------------------------

namespace {

// Members that left: their channel LTL in the data path cleared and their
// counters handed to the channel's base (operation 505), so that the
// channel's totals keep the traffic they carried. The removed members are
// listed from the cache: the rebuilt channel's own record no longer has them.
void stats_remove_members(const kr_pc_cache_entry_t &e)
{
    const char *fn = "kr_program_pc_stats_remove_members_cache";
    uint32_t s = kSlots;
    if (kr_pc_cache_dp_get(255, e.channel, &s) != 0) {
        PC_ERR("%s: Retrieving pce_idx from channel number %d failed\n", fn, (int)e.channel);
        return;
    }
    uint8_t d[kRecSize] = {};
    bool any = false;
    for (uint32_t g = 0; g < kSubGroups; g++) {
        uint32_t k = 0;
        for (uint32_t n = 0; n < 32; n++) {
            if (!bit(e, g, n)) continue;
            uint32_t m = KR_PC_FIRST_MEMBER + n;
            PC_TRACE("%s: Removing mbr ltl(%d) for pc ltl (%d)\n", fn, (int)m, (int)e.ltl);
            uint32_t pc = 0;
            if (kr_pc_cache_dp_get(126, m, &pc) == 0 && pc != 0) dp_set(127, m, 0);
            // Members beyond the eighth of a sub-group still have their channel LTL cleared above,
            // but they do not fit in the record handed to operation 505.
            if (k < kSgMax) put_member(d, g, k++, m);
            any = true;
        }
    }
    // This test comes after the loop on purpose: the members' channel LTLs are cleared even when
    // the channel no longer has a slot.
    if (s >= kSlots || !any) return;   // no channel to hand counters to
    uint32_t l = 0;
    if (kr_pc_cache_dp_get(124, s, &l) != 0) {
        PC_WARN("KRPORTCHANNEL_PORTINDX_ERR %s: dpa_kr_get_channel_port_index failed channel: %d index: %d\n", fn,
                (int)e.channel, (int)s);
        return;
    }
    if (kr_dov_dpa(505, l, KR_DOV_DPA_IN, d, sizeof d) != 0) PC_ERR("%s: Set channel stats failed for %d\n", fn, (int)s);
}

}  // namespace

int kr_program_pc_stats_add_members_cache(const kr_pc_cache_entry_t *e)
{
    const char *fn = "kr_program_pc_stats_add_members_cache";
    if (e == nullptr) return -1;
    uint32_t s = kSlots;
    if (kr_pc_cache_dp_get(255, e->channel, &s) != 0) {
        PC_ERR("%s: Retrieving pce_idx from channel number %d failed\n", fn, (int)e->channel);
        return -1;
    }
    uint8_t r[kRecSize] = {};
    if (kr_dov_dpa(120, s, KR_DOV_DPA_OUT, r, sizeof r) != 0) {
        PC_ERR("%s: Get members failed for %d\n", fn, (int)s);
        return -1;
    }
    // The joined members, each listed once: the data path counts every
    // non-zero slot.
    uint8_t j[kRecSize] = {};
    bool any = false;
    for (uint32_t g = 0; g < kSubGroups; g++) {
        uint32_t c = 0;
        for (uint32_t n = 0; n < 32 && c < kSgMax; n++) {
            if (!bit(*e, g, n)) continue;
            PC_TRACE("Setting mbr ltl(%d) on cnt(%d) for pc ltl (%d)\n", (int)(KR_PC_FIRST_MEMBER + n), (int)c,
                     (int)e->ltl);
            put_member(j, g, c++, KR_PC_FIRST_MEMBER + n);
            any = true;
        }
        PC_DEBUG("Sub grp %d has %d members\n", (int)g, (int)c);
    }
    if (kr_pc_cache_dp_get(255, e->channel, &s) != 0) {
        PC_WARN("KRPORTCHANNEL_PCEINDX_ERR %s: dpa_kr_get_pce_index_from_channel failed %d\n", fn, (int)e->channel);
        return 1;
    }
    uint32_t l = 0;
    if (s < kSlots && kr_pc_cache_dp_get(124, s, &l) != 0) {
        PC_WARN("KRPORTCHANNEL_PORTINDX_ERR %s: dpa_kr_get_channel_port_index failed channel: %d index: %d\n", fn,
                (int)e->channel, (int)s);
        return 1;
    }
    // With no joined member, or no slot for the channel, there is nothing to subtract, and that
    // counts as success.
    if (s >= kSlots || !any) return 0;
    if (kr_dov_dpa(504, l, KR_DOV_DPA_IN, j, sizeof j) != 0) PC_ERR("%s: Set channel stats failed for %d\n", fn, (int)s);
    return 0;
}

// ---- Programming a new table ------------------------------------------------------------------

int kr_prog_pc_updates_cache(const kr_pc_cache_entry_t *a, kr_pc_cache_entry_t *b, uint32_t *equal,
                             kr_dov_cache_t *cache)
{
    const char *fn = "kr_prog_pc_updates_cache";
    // Static storage keeps 184 bytes for each slot off the stack, so the function must not run
    // twice at once. The buffer is cleared on each call so that no counters survive from an
    // earlier one.
    static uint8_t counters[kSlots][KR_PC_PORT_STATS_SIZE];
    memset(counters, 0, sizeof counters);
    if (a == nullptr || b == nullptr || equal == nullptr) {
        PC_ERR("NULL Arg\n");
        return -1;
    }
    *equal = 0;
    // The sorted copies serve only to pair old and new channels by number. Programming works on
    // 'b' itself, whose entries keep their own slots and LTLs.
    kr_pc_cache_entry_t so[kSlots], sn[kSlots];
    if (kr_pc_tbl_equal(a, b, so, sn)) {
        PC_TRACE("Cache and Temp PC Cache are equal\n");
        *equal = 1;
        return 0;
    }
    // The old channels' counters are read while the old channels still
    // stand: the teardown destroys their ports, and with them what they
    // counted.
    bool have[kSlots] = {};
    // have[k] and counters[k] belong to so[k], the sorted order. A failed slot lookup here returns
    // before the teardown, with the old channels still in place.
    for (uint32_t k = 0; k < kSlots; k++) {
        if (!live(so[k])) continue;
        bool failed = false;
        uint32_t l = channel_ltl(so[k].channel, &failed);
        if (failed) {
            PC_WARN("KRPORTCHANNEL_PCEINDX_ERR %s: dpa_kr_get_pce_index_from_channel failed %d\n", fn,
                    (int)so[k].channel);
            return 1;
        }
        if (l != 0) have[k] = kr_dov_dpa(45, l, KR_DOV_DPA_OUT, counters[k], KR_PC_PORT_STATS_SIZE) == 0;
    }
    kr_pfm_cleanup_pc(1, kr_mac_t{});
    // 'b' is changed on the way: free and member-less entries are reset, so that afterwards the
    // table lists only channels with members.
    for (uint32_t i = 0; i < kSlots; i++) {
        kr_pc_cache_entry_t &e = b[i];
        if (!used(e)) {
            entry_free(e);
        } else if (!has_members(e)) {
            PC_TRACE("%s: calling cleanup for pc ltl %u\n", "kr_prog_pc_cache_tbl", (unsigned)e.ltl);
            kr_cleanup_port_channel(e.ltl);
            entry_free(e);
        } else {
            kr_config_channel_cache(&e);
        }
    }
    kr_intf_cache_set_reprog(cache);
    for (uint32_t n = 0; n < kSlots; n++) {
        if (!live(sn[n])) continue;
        for (uint32_t k = 0; k < kSlots; k++) {
            if (!live(so[k]) || so[k].channel != sn[n].channel || !have[k]) continue;
            bool failed = false;
            // The LTL is looked up afresh, because a channel may have been rebuilt in another slot
            // than the one its counters were read from.
            uint32_t l = channel_ltl(sn[n].channel, &failed);
            if (failed) {
                PC_WARN("KRPORTCHANNEL_PCEINDX_ERR %s: dpa_kr_get_pce_index_from_channel failed %d\n", fn,
                        (int)sn[n].channel);
                return 1;
            }
            if (l != 0) kr_dov_dpa(136, l, KR_DOV_DPA_IN, counters[k], KR_PC_PORT_STATS_SIZE);
        }
    }
    // Counters are first restored, then adjusted for members that left, then for those that
    // joined. If a channel had 17 and 18 and now has 18 and 19, this loop hands over 17 and the
    // next one subtracts 19. Channels missing from the new table have no match and are skipped.
    for (uint32_t k = 0; k < kSlots; k++) {
        if (!live(so[k])) continue;
        for (uint32_t n = 0; n < kSlots; n++) {
            if (!used(sn[n]) || sn[n].channel != so[k].channel) continue;
            stats_remove_members(minus(so[k], sn[n]));
            break;
        }
    }
    for (uint32_t n = 0; n < kSlots; n++) {
        if (!live(sn[n])) continue;
        for (uint32_t k = 0; k < kSlots; k++) {
            if (!used(so[k]) || so[k].channel != sn[n].channel) continue;
            kr_pc_cache_entry_t joined = minus(sn[n], so[k]);
            kr_program_pc_stats_add_members_cache(&joined);
            break;
        }
    }
    return 0;
}

// ---- Apply and switchover -------------------------------------------------------------------

int kr_pc_cfg_apply_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        PC_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    uint32_t equal = 0;
    // A table that was given up on part-way stays unrecorded: the cached
    // table still differs from the next identical replay, which programs it.
    const int rc = kr_prog_pc_updates_cache(cache->pc_cfg, cache->temp_pc_cfg, &equal, cache);
    // The temporary table ends up empty on both branches; only a changed and fully programmed
    // table replaces the cached one.
    if (equal != 0 || rc != 0)
        kr_pc_tbl_init(cache->temp_pc_cfg);
    else
        kr_pc_tbl_updt_cache(cache->pc_cfg, cache->temp_pc_cfg);
    // Runs on the cached table as it now stands, so it must follow the copy above.
    for (auto &e : cache->pc_cfg) kr_cleanup_pc_intf_node(&e, cache);
    return 0;
}

int kr_pc_cfg_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    if (from == nullptr || to == nullptr) {
        PC_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    uint32_t equal = 0;
    // The new supervisor's cached table is programmed in place, so resets of its unused entries
    // stay in it. The temporary tables take no part.
    kr_prog_pc_updates_cache(from->pc_cfg, to->pc_cfg, &equal, to);
    for (auto &e : to->pc_cfg) kr_cleanup_pc_intf_node(&e, to);
    return 0;
}

// ---- An uplink leaving after a port event -----------------------------------------------------

int kr_check_and_remove_from_pc_cache(uint32_t m, uint32_t)
{
    PC_TRACE("mbr_lltl(%d)\n", (int)m);
    uint8_t macs[10][6] = {};
    uint32_t count = 0;
    if (kr_get_dov_mac_info_all(macs, &count) != 0) {
        PC_ERR("Failed to get DOV MAC Info \n");
        return -1;
    }
    if (count == 0) {
        PC_TRACE("num_conns=0, nothing to do\n");
        return 0;
    }
    PC_TRACE("Num of DOV connections %d\n", (int)count);
    for (uint32_t i = 0; i < count && i < 10; i++) {
        dov_info *info = kr_dov_info_lookup(macs[i]);
        if (info == nullptr) {
            char s[18];
            PC_ERR("DOV INFO NULL for %s\n", kr_dov_mac_str(macs[i], s));
            continue;
        }
        kr_dov_cache_t *cache = &info->cache;
        kr_pc_cache_entry_t *found = nullptr;
        uint32_t g = kSubGroups;
        // Limits m - 17 to bits 0 to 31: LTL 17 is bit 0, LTL 48 is bit 31. Without it a smaller
        // LTL would wrap. It also bounds the cache->intf[m] index below, which is reached only
        // when a member was found.
        const bool uplink = m >= KR_PC_FIRST_MEMBER && m <= KR_PC_LAST_MEMBER;
        for (uint32_t s = 0; s < kSlots && found == nullptr && uplink; s++) {
            if (!live(cache->pc_cfg[s])) continue;
            for (uint32_t sg = 0; sg < kSubGroups && found == nullptr; sg++)
                if (bit(cache->pc_cfg[s], sg, m - KR_PC_FIRST_MEMBER)) {
                    found = &cache->pc_cfg[s];
                    g = sg;
                }
        }
        if (found == nullptr) {
            PC_TRACE("LTL %d not found in Cache\n", (int)m);
            continue;
        }
        PC_TRACE("LTL %d found in PC %d, SUB-GRP %d\n", (int)m, (int)found->channel, (int)g);
        uint32_t slot = kSlots, ltl = 0;
        // With 'allocate' 0 this only looks the channel up; an LTL of 0 means no slot was found.
        // The removal below uses the returned slot. A failure skips this supervisor only, and the
        // loop goes on with the next.
        if (kr_get_pce_lltl_for_channel_cache(cache->pc_cfg, found->channel, 0, &slot, &ltl) != 0 || ltl == 0) {
            PC_ERR("No free pcs in cache\n");
            continue;
        }
        PC_TRACE("Got PC LTL = %d, pce_idx = %d for chann num %d\n", (int)ltl, (int)slot, (int)found->channel);
        PC_TRACE("DELETE mem_ltl %d --> pc_lltl %d\n", (int)m, (int)ltl);
        // QoS is told while the member is still in the table; the removal follows, and may free
        // the entry if this was its last member.
        kr_qos_pc_member_delete_notify_handler(nullptr, ltl, m);
        kr_pc_mem_del_cache(cache, 0, &cache->pc_cfg[slot], m, g, nullptr);
        // The data path's value is reset only when the cached default was set successfully.
        if (kr_port_sgid_cache_set_default(cache->intf[m], 0) == 0) dp_set(251, m, KR_SGID_NONE);
    }
    return 0;
}
