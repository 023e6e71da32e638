// The port-channel row of the cache: storing a membership change, the slot
// choice, member removal, the Cache diff, the rebuild from the data path at
// insertion start, a channel's VLAN lists passed on to its members, and the
// row's temporary clean-up.
#include "krpc_cfg_cache.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdovinfo_api.h"
#include "krintf_cache.h"
#include "krlog.h"
#include "krpc_cfg_log.h"
#include "krport_link_cache.h"
#include "krportvlan_cache.h"


namespace {

// Keeps a supervisor's port channels in tables of KR_PC_CACHE_ENTRIES slots, one current and one
// for a replay, with a member bitmap for each sub-group. A membership item picks the table, finds
// or claims the channel's slot and then sets or clears the member's bit. Its effects on single
// ports go back through kr_dov_cache_update as interface items. An entry is given up with its last
// member, after the channel's interface node has been deleted. At insertion start the current
// table is rebuilt from what the data path reports.
constexpr uint32_t kSlots = KR_PC_CACHE_ENTRIES, kSubGroups = KR_PC_CACHE_SUB_GROUPS;
constexpr uint32_t kSgMax = KR_PC_CACHE_SG_SLOTS;

// Has to hold before KR_PC_FIRST_MEMBER is subtracted from an LTL, or the bit number would wrap.
bool is_member_ltl(uint32_t ltl) { return ltl >= KR_PC_FIRST_MEMBER && ltl <= KR_PC_LAST_MEMBER; }
bool used(const kr_pc_cache_entry_t &e) { return e.channel != KR_PC_CACHE_FREE; }
bool holds(const kr_pc_cache_entry_t &e, uint32_t g, uint32_t ltl)
{
    // A bitmap that was only zeroed does not have this size yet; it counts as empty and is not
    // read.
    return is_member_ltl(ltl) && e.sg_members[g].size == BITBYTES(32) &&
           bmp32_is_bit_set(&e.sg_members[g], (int)(ltl - KR_PC_FIRST_MEMBER)) != 0;
}
uint32_t sg_count(const kr_pc_cache_entry_t &e, uint32_t g)
{
    return e.sg_members[g].size == BITBYTES(32) ? bmp32_bitcount(&e.sg_members[g]) : 0;
}
bool has_members(const kr_pc_cache_entry_t &e)
{
    for (uint32_t g = 0; g < kSubGroups; g++)
        if (sg_count(e, g) != 0) return true;
    return false;
}
void entry_free(kr_pc_cache_entry_t &e)
{
    // The whole entry is zeroed first, because kr_pc_tbl_equal compares raw bytes and leftovers
    // would make two free slots differ. The bitmaps are set up last, since the zeroing wipes their
    // sizes.
    memset(&e, 0, sizeof e);
    e.channel = KR_PC_CACHE_FREE;
    for (auto &sg : e.sg_members) bmp32_init(&sg);
}
void empty_members(kr_pc_cache_entry_t &e)
{
    // Unlike entry_free this keeps the channel and its LTL, which kr_cleanup_pc_intf_node still
    // needs.
    for (auto &sg : e.sg_members) bmp32_init(&sg);
}

const char *mac_text(const uint8_t *mac, char buf[18])
{
    snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

// One type-14 item of 'ltl' through the cache core, as the membership's
// per-port consequences are recorded.
int intf_update(mts_msg_t *msg, uint32_t ltl, uint32_t sub_type, const void *value, uint8_t *mac_out = nullptr)
{
    kr_cfg_spec_t s{};
    s.msg = msg;
    s.ltl_or_vlan = ltl;
    s.cfg_type = KR_CFG_TYPE_INTF;
    s.sub_type = sub_type;
    s.value = value;
    int rc = kr_dov_cache_update(&s);
    // Read back after the update, because the item went in with only its message to identify the
    // sender; mem_add needs the MAC to look up the native VLAN.
    if (mac_out != nullptr) memcpy(mac_out, s.mac, 6);
    return rc;
}

// The rows answer 0 for program now and 1 for stored only; anything else is a failure.
bool crit(int rc) { return rc != 0 && rc != 1; }

// The update value a membership change carries, as the port agent lays it
// out in its memory: u32 global LTL, interface index, channel, member,
// sub-group, then the u8 operation.
struct pc_update_t {
    uint32_t global_ltl, ifindex, channel, member, sgid;
    uint8_t op;
};
pc_update_t read_update(const void *value)
{
    // Copied field by field from fixed offsets, so the value needs no alignment and the struct's
    // padding does not matter. 21 bytes are read, the operation being the last.
    const auto *p = static_cast<const uint8_t *>(value);
    pc_update_t u{};
    memcpy(&u.global_ltl, p + 0, 4);
    memcpy(&u.ifindex, p + 4, 4);
    memcpy(&u.channel, p + 8, 4);
    memcpy(&u.member, p + 12, 4);
    memcpy(&u.sgid, p + 16, 4);
    u.op = p[20];
    return u;
}

// Adding a member: its channel LTL, then the channel's admin state, mode and
// native VLAN taken from it; the answer of the last of these updates.
int mem_add(kr_pc_cache_entry_t &e, uint32_t m, uint32_t g, mts_msg_t *msg)
{
    if (!is_member_ltl(m) || g >= kSubGroups) return -1;
    // A member the sub-group already holds may be added again even when it is full; only a new one
    // needs a free place.
    if (!holds(e, g, m) && sg_count(e, g) >= kSgMax) {
        PC_WARN("KRPORTCHANNEL_INTERNAL_ERR No room for mem ltl %d in PC ltl %d\n", (int)m, (int)e.ltl);
        return -1;
    }
    uint32_t pc_ltl = e.ltl;
    uint8_t mac[6] = {};
    if (crit(intf_update(msg, m, 9, &pc_ltl, mac)))
        PC_WARN("KRPORTCHANNEL_INTERNAL_ERR Crit error in updt of pc ltl for mem ltl %d\n", (int)m);
    // Used when the member has nothing cached: mode 0 and native VLAN 1. A cached VLAN of 0 also
    // leaves 1 in place.
    uint16_t mode = 0, vlan = 1, v = 0;
    if (kr_get_port_mode_cache(msg, m, &v) == 0) mode = v;
    if (kr_get_interface_vlan_cache(kr_mac(mac), m, &v) == 0 && v != 0) vlan = v;
    const uint16_t up = 1;
    if (crit(intf_update(msg, e.ltl, 8, &up)))
        PC_WARN("KRPORTCHANNEL_INTERNAL_ERR Crit error in updt of port state for pc ltl %d\n", (int)e.ltl);
    if (crit(intf_update(msg, e.ltl, 3, &mode)))
        PC_WARN("KRPORTCHANNEL_INTERNAL_ERR Crit error in updt of port mode for pc ltl %d\n", (int)e.ltl);
    int rc = intf_update(msg, e.ltl, 10, &vlan);
    if (crit(rc)) PC_WARN("KRPORTCHANNEL_INTERNAL_ERR Crit error in updt of intf vlan for pc ltl %d\n", (int)e.ltl);
    PC_TRACE("Setting bit index %d for mbr ltl %d \n", (int)(m - KR_PC_FIRST_MEMBER), (int)m);
    // A bitmap that is still all zero gets its size here, before a bit is set in it.
    if (e.sg_members[g].size != BITBYTES(32)) bmp32_init(&e.sg_members[g]);
    bmp32_set_bit(&e.sg_members[g], (int)(m - KR_PC_FIRST_MEMBER));
    return rc;
}

int mem_del_all(kr_dov_cache_t *cache, uint32_t replay, kr_pc_cache_entry_t &e, mts_msg_t *msg)
{
    int rc = 0;
    for (uint32_t g = 0; g < kSubGroups; g++)
        for (uint32_t n = 0; n < 32; n++) {
            // Removing the last member frees the entry, so it is checked again before each bit.
            if (!used(e) || !holds(e, g, KR_PC_FIRST_MEMBER + n)) continue;
            rc = kr_pc_mem_del_cache(cache, replay, &e, KR_PC_FIRST_MEMBER + n, g, msg);
            PC_TRACE("Cache : Deleting mbr ltl(%d) from pc ltl (%d)\n", (int)(KR_PC_FIRST_MEMBER + n), (int)e.ltl);
        }
    return rc;
}

}  // namespace

// ---- Tables -------------------------------------------------------------------------

void kr_pc_tbl_updt_cache(kr_pc_cache_entry_t *dst, kr_pc_cache_entry_t *src)
{
    // A move, not a copy: 'src' is reset afterwards, so the two must be different tables and 'src'
    // cannot be read for the old entries.
    if (dst == nullptr || src == nullptr) return;
    memcpy(dst, src, sizeof(kr_pc_cache_entry_t) * kSlots);
    kr_pc_tbl_init(src);
}

int kr_comp_pc_cfg_entry(const kr_pc_cache_entry_t *a, const kr_pc_cache_entry_t *b)
{
    // Compared rather than subtracted, since an unsigned difference could wrap and give the wrong
    // sign.
    if (a->channel < b->channel) return -1;
    return a->channel > b->channel ? 1 : 0;
}

uint32_t kr_num_pce_members_cache(const kr_pc_cache_entry_t *e)
{
    if (e == nullptr) return 0;
    uint32_t n = 0;
    for (uint32_t g = 0; g < kSubGroups; g++) {
        uint32_t c = sg_count(*e, g);
        PC_DEBUG("Sub grp %d has %d members\n", (int)g, (int)c);
        n += c;
    }
    PC_DEBUG("PCE (Channel = %d, lltl = %d) has %d members\n", (int)e->channel, (int)e->ltl, (int)n);
    return n;
}

// Finds the slot and LTL of channel 'c', asking the data path first so that the cache uses the
// same slot. Returns 0 even when nothing was found or free; then '*ltl' is 0 and '*slot' is past
// the table, and callers must check. -1 means a null argument or a slot held by another channel.
int kr_get_pce_lltl_for_channel_cache(kr_pc_cache_entry_t *t, uint32_t c, uint32_t allocate, uint32_t *slot,
                                      uint32_t *ltl)
{
    if (t == nullptr || slot == nullptr || ltl == nullptr) return -1;
    *slot = kSlots;
    *ltl = 0;
    uint32_t s = kSlots, l = 0;
    if (kr_pc_cache_dp_get(255, c, &s) == 0 && s < kSlots) {
        *slot = s;
        if (kr_pc_cache_dp_get(124, s, &l) == 0) *ltl = l;
    }
    if (*slot < kSlots && *ltl != 0) {
        // The data path's answer is written into the table even when 'allocate' is 0.
        kr_pc_cache_entry_t &e = t[*slot];
        if (used(e) && e.channel != c) {
            PC_ERR("Chan num mismatch, cache and DP inconsistent asserting now, shouldn't happen\n");
            *slot = kSlots;
            *ltl = 0;
            return -1;
        }
        PC_TRACE("Using IDX (%d) for CHAN(%d) - present in DP\n", (int)*slot, (int)c);
        e.channel = c;
        e.ltl = *ltl;
        return 0;
    }
    *slot = kSlots;
    *ltl = 0;
    uint32_t candidate = kSlots;
    for (uint32_t i = 0; i < kSlots; i++) {
        // The first slot free in the table and in the data path is remembered, but the walk goes
        // on, because the channel itself may sit in a later slot and must not get a second one.
        if (candidate == kSlots && !used(t[i])) {
            uint32_t held = kSlots;
            if (kr_pc_cache_dp_get(122, KR_PC_FIRST_LTL + i, &held) != 0 || held >= kSlots) {
                PC_TRACE("Found IDX (%d) for CHAN(%d) - free in Cache and DP\n", (int)i, (int)c);
                candidate = i;
            }
        }
        if (t[i].channel == c) {
            t[i].ltl = KR_PC_FIRST_LTL + i;
            *ltl = t[i].ltl;
            *slot = i;
            PC_TRACE("Found IDX (%d) for CHAN(%d) - present in Cache\n", (int)i, (int)c);
            return 0;
        }
    }
    if (allocate == 0 || candidate == kSlots) return 0;
    t[candidate].channel = c;
    // The slot fixes the LTL: with channels on LTLs 561 to 568, slot 2 is LTL 563.
    t[candidate].ltl = KR_PC_FIRST_LTL + candidate;
    *ltl = t[candidate].ltl;
    *slot = candidate;
    return 0;
}

void kr_cleanup_pc_intf_node(kr_pc_cache_entry_t *e, kr_dov_cache_t *cache)
{
    // An entry that still has members keeps its interface node.
    if (e == nullptr || cache == nullptr || has_members(*e)) return;
    // The lower bound matters for an entry without an LTL: its 0 must not lead to another port's
    // node.
    if (e->ltl < KR_PC_FIRST_LTL || e->ltl > KR_INTF_CACHE_MAX_LTL || cache->intf[e->ltl] == nullptr) return;
    kr_delete_intf_cache_node(&cache->intf[e->ltl]);
    if (cache->intf[e->ltl] != nullptr)
        PC_WARN("KRPORTCHANNEL_INTERNAL_ERR Did not reset intf cache pointer (ltl %d)\n", (int)e->ltl);
}

// Takes 'm' out of the entry, clears its link to the channel and strips the VLANs it had from it.
// Returns 0 when 'm' is no member. After the last member the entry is free, so callers must not go
// on using its channel or LTL.
int kr_pc_mem_del_cache(kr_dov_cache_t *cache, uint32_t replay, kr_pc_cache_entry_t *e, uint32_t m, uint32_t g,
                        mts_msg_t *msg)
{
    if (!is_member_ltl(m) || e == nullptr || cache == nullptr) {
        PC_ERR("NULL Args\n");
        return -1;
    }
    // The sub-group that really holds the member: a removal naming another
    // must neither leave it counted nor cut a member that stays.
    uint32_t held = g < kSubGroups && holds(*e, g, m) ? g : kSubGroups;
    // The named sub-group was tried first. If a removal names 0 but the member sits in 1, the bit
    // is cleared in 1.
    for (uint32_t i = 0; i < kSubGroups && held == kSubGroups; i++)
        if (holds(*e, i, m)) held = i;
    if (held == kSubGroups) {
        PC_TRACE("mbr ltl %d is in no sub-group of pc ltl %d\n", (int)m, (int)e->ltl);
        return 0;
    }
    int rc = 0;
    intf_cache *node = cache->intf[m];
    // With a message the change goes through the cache core like any other item; without one there
    // is no sender to act for, and the node is reset directly.
    if (msg != nullptr) {
        const uint32_t none = 0;
        rc = intf_update(msg, m, 9, &none);
        if (crit(rc)) PC_WARN("KRPORTCHANNEL_INTERNAL_ERR Crit error in updt of pc ltl for mem ltl %d\n", (int)m);
    } else if (node != nullptr) {
        kr_intf_reset_pc_ltl_cache(node, replay);
    }
    if (node != nullptr) {
        // The other VLANs came to the member from its channel, so only the native one stays once
        // it leaves.
        kr_remove_intf_all_vlans_except_native(node, replay);
        kr_remove_intf_all_pvlans_except_native(node, replay);
    }
    PC_TRACE("Clearing bit index %d for mbr ltl %d \n", (int)(m - KR_PC_FIRST_MEMBER), (int)m);
    bmp32_clear_bit(&e->sg_members[held], (int)(m - KR_PC_FIRST_MEMBER));
    if (has_members(*e)) return rc;
    PC_TRACE("Num mbrs = 0, cleaning up PCE and the Cache node for PC LTL \n");
    // Must precede entry_free, which wipes the LTL that finds the node.
    kr_cleanup_pc_intf_node(e, cache);
    entry_free(*e);
    return rc;
}

// ---- The row ----------------------------------------------------------------------------

int kr_pc_cfg_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    // Returns 0 to program now and 1 when the item was only stored or an argument was null; a
    // refused item gives another value, such as -1.
    if (cache == nullptr || item == nullptr || item->value == nullptr) {
        PC_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    const uint32_t replay = kr_dov_in_reconn_mode(kr_mac(item->mac)) != 0 ? 1 : 0;
    char s[18];
    PC_TRACE("Reconn mode = %d for DOV %s\n", (int)replay, mac_text(item->mac, s));
    // A replay builds its own table, so the current one stays intact until the replay is applied
    // or committed.
    kr_pc_cache_entry_t *t = replay != 0 ? cache->temp_pc_cfg : cache->pc_cfg;
    const pc_update_t v = read_update(item->value);
    // A member outside the uplinks is refused before a slot is claimed, so
    // that bad adds cannot use up the eight slots.
    if (v.op == 0 && !is_member_ltl(v.member)) return -1;
    uint32_t slot = kSlots, ltl = 0;
    // The range check comes first, so a channel above 4095 neither reaches the data path nor
    // claims a slot. An LTL of 0 means that no slot was free.
    if (v.channel > 4095 || kr_get_pce_lltl_for_channel_cache(t, v.channel, 1, &slot, &ltl) != 0 || ltl == 0) {
        PC_WARN("KRPORTCHANNEL_INTERNAL_ERR No free pcs in cache\n");
        return -1;
    }
    kr_pc_cache_entry_t &e = t[slot];
    e.ifindex = v.ifindex;
    e.global_ltl = v.global_ltl;
    PC_TRACE("Got PC LTL = %d, pce_idx = %d for chann num %d\n", (int)ltl, (int)slot, (int)v.channel);
    PC_TRACE("%s mem_ltl %d --> pc_ltl %d\n", v.op == 0 ? "ADD" : "DEL", (int)v.member, (int)ltl);
    int rc;
    // Operation 0 adds a member and 1 removes one; a removal naming member 0 empties the channel.
    // Other operations are refused.
    if (v.op == 0)
        rc = mem_add(e, v.member, v.sgid, item->msg);
    else if (v.op == 1 && v.member == 0)
        rc = mem_del_all(cache, replay, e, item->msg);
    else if (v.op == 1)
        rc = kr_pc_mem_del_cache(cache, replay, &e, v.member, v.sgid, item->msg);
    else
        rc = -1;
    // A member item that only stored (the sender replays or may not
    // configure) is answered below like the channel itself.
    if (rc != 0 && rc != 1) return rc;
    if (replay != 0) return 1;
    if (kr_dov_config_allowed(kr_mac(item->mac)) != 0) {
        PC_TRACE("Config allowed from DOV %s\n", s);
        return 0;
    }
    PC_TRACE("Config not allowed from DOV %s\n", s);
    return 1;
}

int kr_pc_cfg_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update)
{
    if (cache == nullptr) return -1;
    // Replaces the whole table, so channels that were not replayed disappear from the cache. The
    // data path is not called.
    if (update != 0) memcpy(cache->pc_cfg, cache->temp_pc_cfg, sizeof cache->pc_cfg);
    kr_pc_tbl_init(cache->temp_pc_cfg);
    return 0;
}

// ---- The Cache diff -----------------------------------------------------------------------

namespace {

void sorted_copy(const kr_pc_cache_entry_t *src, kr_pc_cache_entry_t *out)
{
    memcpy(out, src, sizeof(kr_pc_cache_entry_t) * kSlots);
    // Slots depend on the order in which channels were added, so tables are compared in channel
    // order. Channel 5 in slot 3 of one table and slot 0 of the other then lines up.
    std::stable_sort(out, out + kSlots, [](const kr_pc_cache_entry_t &a, const kr_pc_cache_entry_t &b) {
        return kr_comp_pc_cfg_entry(&a, &b) < 0;
    });
    for (uint32_t k = 0; k < kSlots; k++) {
        if (!used(out[k])) continue;
        // Renumbered by sorted position and with the global LTL cleared, so neither can make equal
        // channels differ. The copies serve comparison only; their LTLs are not those of the real
        // ports.
        out[k].ltl = KR_PC_FIRST_LTL + k;
        out[k].global_ltl = 0;
    }
}

}  // namespace

bool kr_pc_tbl_equal(const kr_pc_cache_entry_t *a, const kr_pc_cache_entry_t *b, kr_pc_cache_entry_t *sa,
                     kr_pc_cache_entry_t *sb)
{
    // Used when the caller does not ask for the sorted copies through 'sa' and 'sb'.
    kr_pc_cache_entry_t wa[kSlots], wb[kSlots];
    sorted_copy(a, sa != nullptr ? sa : wa);
    sorted_copy(b, sb != nullptr ? sb : wb);
    // Compares every byte of all slots, free ones included, so members and interface indexes count
    // too.
    return memcmp(sa != nullptr ? sa : wa, sb != nullptr ? sb : wb, sizeof wa) == 0;
}

// ---- Rebuilding from the data path at insertion start ---------------------------------------

int kr_pc_cfg_cache_modins_start(kr_dov_cache_t *cache, uint32_t version)
{
    if (cache == nullptr) return -1;
    const char *fn = __func__;
    // Built aside, because the old table is still needed further down to find channels that have
    // vanished.
    kr_pc_cache_entry_t r[kSlots];
    kr_pc_tbl_init(r);
    for (uint32_t i = 0; i < kSlots; i++) {
        uint32_t l = 0;
        // A slot for which the data path gives no LTL stays free.
        if (kr_pc_cache_dp_get(124, i, &l) != 0 || l == 0) continue;
        PC_DEBUG("%s: PC LLTL %d found\n", fn, (int)l);
        uint32_t n = 0;
        kr_pc_cache_dp_get(258, i, &n);
        kr_pc_cache_entry_t &e = r[i];
        e.channel = n;
        e.ltl = l;
        if_index_t ifx = 0;
        if_index_eth_port_channel_init(&ifx, n & 0xffff);
        e.ifindex = ifx;
        uint32_t g = 0;
        if (kr_pc_cache_dp_get(163, l, &g) != 0) {
            PC_WARN("KRPORTCHANNEL_INTERNAL_ERR %s:LLTL(%d) --> GLTL failed\n", fn, (int)l);
            // Without a global LTL from the data path, the interface index stands in for it.
            g = e.ifindex;
        }
        // Only version 1 keeps the global LTL; for other versions the field holds the interface
        // index.
        e.global_ltl = version == 1 ? g : e.ifindex;
        PC_DEBUG("%s: Updating Cache :: IDX(%d), LLTL(%d), GLTL(0x%x) PC_IFDX(0x%x) \n", fn, (int)i, (int)l,
                 (unsigned)e.global_ltl, (unsigned)e.ifindex);
        uint8_t rec[KR_CHANNEL_MEMBERS_SIZE] = {};
        bool any = false;
        if (kr_dov_dpa(120, i, KR_DOV_DPA_OUT, rec, sizeof rec) == 0) {
            for (uint32_t sg = 0; sg < kSubGroups; sg++) {
                uint32_t count = kr_get_le32(rec + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * sg);
                if (count == 0) continue;
                any = true;
                // The record has eight slots a sub-group: a larger count reads eight.
                for (uint32_t k = 0; k < count && k < kSgMax; k++) {
                    // Members are stored as consecutive 32-bit values, one sub-group after
                    // another: with eight slots each, slot 2 of sub-group 1 is at byte 4 * (8 + 2)
                    // = 40 of the list.
                    uint32_t m = kr_get_le32(rec + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (kSgMax * sg + k));
                    PC_DEBUG("%s: Setting bit[%d] for mbr ltl[%d]\n", fn, (int)(m - KR_PC_FIRST_MEMBER), (int)m);
                    // An LTL outside the member range would give a bit number beyond the 32-bit
                    // map.
                    if (is_member_ltl(m)) bmp32_set_bit(&e.sg_members[sg], (int)(m - KR_PC_FIRST_MEMBER));
                }
            }
        }
        if (!any) {
            PC_DEBUG("%s: Updating Cache(2) :: IDX(%d), No members ==> Init \n", fn, (int)i);
            // An entry exists only while it has members, so a channel without them goes back to
            // free.
            entry_free(e);
        }
    }
    // Has to run before the new table is moved in, which overwrites the old entries and the LTLs
    // of their nodes.
    for (uint32_t i = 0; i < kSlots; i++) {
        kr_pc_cache_entry_t &e = cache->pc_cfg[i];
        if (!used(e)) continue;
        uint32_t s = kSlots;
        if (kr_pc_cache_dp_get(255, e.channel, &s) != 0 || s >= kSlots) {
            PC_DEBUG("%s:Channel(%d) found in cache, but missing in DP\n", fn, (int)e.channel);
            // The clean-up leaves an entry with members alone, so they are dropped first.
            empty_members(e);
            kr_cleanup_pc_intf_node(&e, cache);
        }
    }
    kr_pc_tbl_updt_cache(cache->pc_cfg, r);
    return 0;
}

// ---- A channel's VLAN lists reach its members ------------------------------------------------

void kr_updt_pc_mem_vlan_list(uint32_t pc_ltl, kr_cfg_spec_t *item)
{
    // Repeats an item for a channel once for each of its members, so that their own VLAN lists
    // follow the channel's. Nothing happens if the sender is unknown, the LTL has no entry or the
    // entry has no members.
    if (item == nullptr) return;
    const uint32_t replay = kr_dov_in_reconn_mode(kr_mac(item->mac)) != 0 ? 1 : 0;
    char s[18];
    PC_TRACE("Reconn mode = %d for DOV %s\n", (int)replay, mac_text(item->mac, s));
    dov_info *info = kr_dov_info_lookup(item->mac);
    if (info == nullptr) return;
    // The same choice as in kr_pc_cfg_update_cache, so a replayed list reaches the members
    // replayed so far.
    kr_pc_cache_entry_t *t = replay != 0 ? info->cache.temp_pc_cfg : info->cache.pc_cfg;
    kr_pc_cache_entry_t *e = nullptr;
    for (uint32_t i = 0; i < kSlots && e == nullptr; i++)
        if (t[i].ltl == pc_ltl) e = &t[i];
    if (e == nullptr) {
        PC_TRACE("%s\n", "NULL");
        return;
    }
    PC_TRACE("Found matching PCE Obj for lltl %d\n", (int)pc_ltl);
    if (!has_members(*e)) {
        PC_TRACE("%s\n", "No members in PCE");
        return;
    }
    // A copy of the entry: a member's update must not walk a changing set.
    const kr_pc_cache_entry_t members = *e;
    for (uint32_t g = 0; g < kSubGroups; g++)
        for (uint32_t n = 0; n < 32; n++) {
            uint32_t m = KR_PC_FIRST_MEMBER + n;
            if (!holds(members, g, m)) continue;
            kr_cfg_spec_t copy = *item;
            // Only the target changes; sub type, value and message stay those of the channel's
            // item.
            copy.ltl_or_vlan = m;
            copy.cfg_type = KR_CFG_TYPE_INTF;
            // Cleared as in intf_update, where an item also enters the core without a MAC.
            memset(copy.mac, 0, sizeof copy.mac);
            // A member that fails is logged and the rest still get the list.
            if (crit(kr_dov_cache_update(&copy)))
                PC_ERR("Crit error in vlan list of pc ltl for mem ltl %d\n", (int)m);
        }
}
