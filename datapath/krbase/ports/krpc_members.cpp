// Port-channel membership changes, the removal of a member and the
// destruction of a channel.
#include "krpc_members.h"

#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krheap.h"
#include "krl2table.h"
#include "krlog.h"
#include "krpc_pinning.h"
#include "krpixmtable.h"
#include "krport_stats.h"
#include "krportvlan_util.h"

#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define PT_INFO(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_INFO, __VA_ARGS__)

namespace {

uint32_t sub_groups_with_members(const kr_portchannel_entry_t *pce)
{
    uint32_t n = 0;
    kr_get_num_sub_group(const_cast<kr_portchannel_entry_t *>(pce), &n);
    return n;
}

void reset_beacons(uint32_t pc_index)
{
    uint8_t buf[4];
    kr_put_le32(buf, pc_index);
    kr_beacon_reset_state(0, buf);
}

// A designated sub-group without members is replaced.
void check_designated(kr_portchannel_entry_t *pce, uint32_t pc_index)
{
    uint32_t bcast = kr_word_get(pce->bcast_sgid);
    if (bcast < KR_PC_MAX_SUB_GROUPS && kr_word_get(pce->num_ports[bcast]) != 0) return;
    PT_TRACE("%s: Zero ports in sub-group[%u] pce_ind[%d]", "kr_set_bcast_sgid", bcast, pc_index);
    uint32_t chosen;
    kr_set_bcast_sgid(pce, &chosen);
}

// Slots walked for a sub-group's members: its count, at most the 8 slots.
uint32_t walked(uint32_t num_ports) { return num_ports < KR_PC_MAX_MEMBERS ? num_ports : KR_PC_MAX_MEMBERS; }

uint32_t slot_of(const uint8_t *members, uint32_t sg, uint32_t k)
{
    return kr_get_le32(members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (KR_PC_MAX_MEMBERS * sg + k));
}

// Adds 'sign' (+1 or -1) times the member's counters at 'offs' to the channel's.
template <size_t N>
void move_stats(uint8_t *pc_stats, const uint8_t *member_stats, const size_t (&offs)[N], int sign,
                const size_t *skip = nullptr, size_t nskip = 0)
{
    for (size_t off : offs) {
        bool skipped = false;
        for (size_t i = 0; i < nskip; i++)
            if (skip[i] == off) skipped = true;
        if (skipped) continue;
        uint64_t pc = kr_get_le64(pc_stats + off), m = kr_get_le64(member_stats + off);
        kr_put_le64(pc_stats + off, sign > 0 ? pc + m : pc - m);
    }
}

void trace_stats(const char *who, const uint8_t *s)
{
    PT_TRACE("%s: %s Ingress: PR %lld BR %lld PD %lld", "kr_set_channel_stats", who,
             (long long)kr_get_le64(s + KR_PORT_STATS_RX_PACKETS_OFF), (long long)kr_get_le64(s + KR_PORT_STATS_RX_BYTES_OFF),
             (long long)kr_get_le64(s + KR_PORT_STATS_RX_DROPS_OFF));
    PT_TRACE("%s: %s Egress: PT %lld BT %lld PD %lld PF %lld", "kr_set_channel_stats", who,
             (long long)kr_get_le64(s + KR_PORT_STATS_TX_PACKETS_OFF), (long long)kr_get_le64(s + KR_PORT_STATS_TX_BYTES_OFF),
             (long long)kr_get_le64(s + KR_PORT_STATS_TX_DROPS_OFF), (long long)kr_get_le64(s + KR_PORT_STATS_TX_FLOOD_OFF));
}

int channel_stats(uint32_t pc_ltl, const void *buf, int sign)
{
    if (buf == nullptr) return KR_DPA_STATUS_FAIL;
    const uint8_t *members = static_cast<const uint8_t *>(buf);
    uint8_t pc[KR_PORT_STATS_SIZE];
    int rc = kr_get_port_stats(pc_ltl, pc);
    if (rc != 0) {
        PT_ERR("PORTTABLE_NO_PC_STATS %s: Getting PC stats failed %d", "kr_set_channel_stats", pc_ltl);
        return KR_DPA_STATUS_FAIL;
    }
    trace_stats("PC", pc);
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) {
            uint32_t ltl = slot_of(members, sg, k);
            if (ltl == 0) continue;
            uint8_t m[KR_PORT_STATS_SIZE];
            if (kr_get_port_stats(ltl, m) != 0) {
                PT_ERR("PORTTABLE_NO_PORT_STATS %s: Getting stats failed %d", "kr_set_channel_stats", ltl);
                return KR_DPA_STATUS_FAIL;
            }
            trace_stats("MBR", m);
            move_stats(pc, m, KR_PC_MOVED_STATS, sign);
        }
    }
    trace_stats("PC", pc);
    kr_set_port_stats(pc_ltl, pc);
    return KR_DPA_STATUS_OK;
}

int set_u32(int (*fn)(uint32_t, const void *), uint32_t arg, uint32_t value)
{
    uint8_t buf[4];
    kr_put_le32(buf, value);
    return fn(arg, buf);
}

}  // namespace

// ---- Operations ----------------------------------------------------------------------------------------------

int kr_set_num_ports_in_pc(uint32_t pc_index, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    uint32_t sg = kr_get_le32(rec), count = kr_get_le32(rec + 4);
    if (sg >= KR_PC_MAX_SUB_GROUPS) {
        PT_ERR("PORTTABLE_INV_PC_SGID %s: ERROR: pce_ind %d sub_grp_id %d", __func__, pc_index, sg);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (pc_index >= KR_MAX_PC) return KR_DPA_STATUS_NO_ENTRY;
    // A sub-group has 8 member slots: a larger count would make every walk of
    // the slots and the member choice read past them.
    if (count > KR_PC_MAX_MEMBERS) {
        PT_ERR("PORTTABLE_INV_ARGS %s: pce_ind %d sub_grp_id %d num_ports %d", __func__, pc_index, sg, count);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_portchannel_entry_t *pce = &kr_portchannel_table[pc_index];
    uint32_t old = kr_word_get(pce->num_ports[sg]);
    kr_word_set(pce->num_ports[sg], count);
    if (old != 0 && count == 0 && sub_groups_with_members(pce) == 1) {
        PT_INFO("Triggering reset of nw-state tracking as only one sg is currently present due to %d going away", sg);
        reset_beacons(pc_index);
    }
    check_designated(pce, pc_index);
    if (old == 0 && count != 0) kr_repin_veths_equally_across_sgs(pc_index);
    return KR_DPA_STATUS_OK;
}

int kr_update_channel_members_sgid_chg(uint32_t pc_index, const void *buf)
{
    if (buf == nullptr || pc_index >= KR_MAX_PC) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Invalid args", __func__);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        if (kr_get_le32(rec + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * sg) > KR_PC_MAX_MEMBERS) {
            PT_ERR("PORTTABLE_INV_ARGS %s: Invalid args", __func__);
            return KR_DPA_STATUS_NO_ENTRY;
        }
    }
    kr_portchannel_entry_t *pce = &kr_portchannel_table[pc_index];
    set_u32(kr_cleanup_pinning_for_pc, 0, kr_word_get(pce->pc_ltl));
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        kr_word_set(pce->num_ports[sg], kr_get_le32(rec + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * sg));
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) kr_word_set(pce->mem_lltl[sg][k], slot_of(rec, sg, k));
    }
    if (sub_groups_with_members(pce) == 1) {
        PT_INFO("%s: Triggering reset of nw-state tracking as only one sub-grp is currently present", __func__);
        reset_beacons(pc_index);
    }
    check_designated(pce, pc_index);
    kr_repin_veths_equally_across_sgs(pc_index);
    return KR_DPA_STATUS_OK;
}

int kr_program_pc_member(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    uint32_t member = kr_get_le32(rec), pc_ltl = kr_get_le32(rec + 4);
    for (uint32_t ltl : {pc_ltl, member}) {
        if (kr_get_valid_port_entry(ltl) == nullptr) {
            PT_ERR("PORTTABLE_INTERNAL_ERR %s: Null port entry for ltl 0x%x", __func__, ltl);
            return KR_DPA_STATUS_BAD_ARG;
        }
    }
    for (uint32_t vlan = 1; vlan < KR_PVLAN_TABLE_ENTRIES; vlan++) {
        if (kr_vlan_live_hwbd(vlan) == 0) continue;
        uint8_t state = 0;
        if (pv_get_cbl(pc_ltl, (uint16_t)vlan, &state) != 0) {
            PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get cbl state for ltl %d, vlan %d", __func__, pc_ltl, vlan);
            continue;
        }
        if (pv_set_cbl(member, (uint16_t)vlan, state) != 0)
            PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set cbl state for ltl %d, vlan %d", __func__, member, vlan);
    }
    return KR_DPA_STATUS_OK;
}

int kr_apply_mbr_profile_to_pc(uint32_t member_ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const kr_port_entry_t *member = kr_get_valid_port_entry(member_ltl);
    if (member == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint32_t pc_ltl = kr_get_le32(static_cast<const uint8_t *>(buf));
    PT_INFO("Applying profile_id %d on ltl %d ", member->profile_id, pc_ltl);
    kr_apply_profile_to_port(pc_ltl, member->profile_id);
    return KR_DPA_STATUS_OK;
}

int kr_set_channel_stats_add(uint32_t pc_ltl, const void *buf) { return channel_stats(pc_ltl, buf, -1); }

int kr_set_channel_stats_del(uint32_t pc_ltl, const void *buf) { return channel_stats(pc_ltl, buf, +1); }

// ---- Removal and destruction ------------------------------------------------------------------------------------

int kr_update_port_stats_pc_removal(uint32_t pc_ltl, uint32_t ltl)
{
    uint8_t pc[KR_PORT_STATS_SIZE], m[KR_PORT_STATS_SIZE];
    if (kr_get_port_stats(pc_ltl, pc) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port stats for PC LTL %d", __func__, pc_ltl);
        return KR_DPA_STATUS_FAIL;
    }
    if (kr_get_port_stats(ltl, m) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port stats for MBR LTL %d", __func__, ltl);
        return KR_DPA_STATUS_FAIL;
    }
    move_stats(pc, m, KR_PC_MOVED_STATS, +1, KR_PC_UCAST_STATS, 2);
    if (kr_set_port_stats(pc_ltl, pc) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Setting PC stats failed %d ", __func__, pc_ltl);
        return KR_DPA_STATUS_FAIL;
    }
    return KR_DPA_STATUS_OK;
}

int kr_remove_port_from_pc(uint32_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get Port Entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    uint32_t pc_ltl = kr_word_get(entry->pc_ltl);
    if (pc_ltl == 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: PC LTL is 0 for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    kr_word_set(entry->pc_ltl, 0);
    entry->bundle_port = 0;
    kr_update_port_stats_pc_removal(pc_ltl, ltl);
    kr_qos_update_policers(pc_ltl);
    kr_remove_all_trunk_vlans_except_native(ltl, nullptr);
    return KR_DPA_STATUS_OK;
}

namespace {

// The removal's work area: the members record and 32 rows of the members left.
struct removal_area_t {
    uint8_t *members = nullptr;
    uint32_t *left = nullptr;   // [32][8]
    ~removal_area_t()
    {
        if (members != nullptr) kr_heap_free(kr_datapath_heap, members);
        if (left != nullptr) kr_heap_free(kr_datapath_heap, left);
    }
};

}  // namespace

int kr_check_and_remove_port_from_pc(uint32_t ltl)
{
    static const char *fn = "kr_check_and_remove_port_from_pc";
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: Failed to get Port Entry for LTL %d", fn, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    uint32_t pc_ltl = kr_word_get(entry->pc_ltl);
    if (pc_ltl == 0) {
        PT_TRACE("LTL %d not part of PC ", ltl);
        return KR_DPA_STATUS_OK;
    }
    kr_port_entry_t *pc = kr_get_valid_port_entry(pc_ltl);
    if (pc == nullptr || pc->pc_entry_index >= KR_MAX_PC) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Getting pc_entry_index failed %d", fn, pc_ltl);
        return KR_DPA_STATUS_FAIL;
    }
    uint32_t index = pc->pc_entry_index;

    removal_area_t area;
    area.members = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_CHANNEL_MEMBERS_SIZE));
    if (area.members == nullptr) {
        PT_ERR("PORTTABLE_NO_MEM %s(%d): Failed to allocate pc mem data", fn, __LINE__);
        return KR_DPA_STATUS_FAIL;
    }
    constexpr uint32_t kLeftBytes = 4 * KR_PC_MAX_SUB_GROUPS * KR_PC_MAX_MEMBERS;
    area.left = static_cast<uint32_t *>(kr_heap_alloc(kr_datapath_heap, kLeftBytes));
    if (area.left == nullptr) {
        PT_ERR("PORTTABLE_NO_MEM %s(%d): Failed to allocate mbr_array ", fn, __LINE__);
        return KR_DPA_STATUS_FAIL;
    }
    memset(area.left, 0, kLeftBytes);
    if (kr_get_channel_members(index, area.members) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Getting PC members failed %d", fn, index);
        return KR_DPA_STATUS_FAIL;
    }

    uint32_t remaining[KR_PC_MAX_SUB_GROUPS] = {};
    uint32_t before = 0;
    bool found = false;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        uint32_t n = kr_get_le32(area.members + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * sg);
        if (n == 0) continue;
        before++;
        for (uint32_t k = 0; k < walked(n); k++) {
            uint32_t m = slot_of(area.members, sg, k);
            if (m != ltl) {
                area.left[KR_PC_MAX_MEMBERS * sg + remaining[sg]++] = m;
                continue;
            }
            if (found) PT_ERR("PORTTABLE_INTERNAL_ERR %s: ERROR ltl %d exists more than once", fn, ltl);
            found = true;
        }
    }
    if (!found) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s:LTL %d not found in PC LTL %d mbr list", fn, ltl, pc_ltl);
        return KR_DPA_STATUS_FAIL;
    }

    // Slot k of a sub-group with m members left holds member k mod m.
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        uint32_t m = remaining[sg];
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) {
            uint32_t v = m != 0 ? area.left[KR_PC_MAX_MEMBERS * sg + k % m] : 0;
            kr_put_le32(area.members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (KR_PC_MAX_MEMBERS * sg + k), v);
        }
    }
    if (kr_set_channel_members(index, area.members) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: setting PC mbrs failed for pce %d", fn, index);
    uint32_t total = 0;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        uint8_t rec[KR_PC_NUM_PORTS_SIZE];
        kr_put_le32(rec, sg);
        kr_put_le32(rec + 4, remaining[sg]);
        if (kr_set_num_ports_in_pc(index, rec) != 0)
            PT_ERR("PORTTABLE_INTERNAL_ERR %s: setting num_ports failed for pce %d, sg %d", fn, index, sg);
        total += remaining[sg];
    }
    kr_remove_port_from_pc(ltl);

    if (total == 0) {
        kr_destroy_port_channel(pc_ltl, index);
        return KR_DPA_STATUS_OK;
    }
    uint32_t after = sub_groups_with_members(&kr_portchannel_table[index]);
    PT_TRACE("%s:Subgrps before/after %d/%d", fn, before, after);
    if (after < before && kr_repin_virtual_ports(index, nullptr) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Repinning virtual ports failed for %d", fn, index);
    return KR_DPA_STATUS_OK;
}

void kr_cleanup_channel_config(uint32_t pc_ltl)
{
    PT_TRACE("%s:Cleaning up channel config for PC LTL %d", __func__, pc_ltl);
    uint8_t ltl_word[4];
    kr_put_le32(ltl_word, pc_ltl);
    kr_pc_remove_priv_config(pc_ltl, ltl_word);

    uint8_t *cfg = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_PORT_CONFIG_SIZE));
    if (cfg == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to allocate port config", __func__);
        return;
    }
    // Pinning, iSCSI, overlay and service settings common to both records.
    auto base = [&]() {
        memset(cfg, 0, KR_PORT_CONFIG_SIZE);
        kr_put_le32(cfg + KR_PC_CFG_LTL, pc_ltl);
        for (uint32_t slot = 0; slot < KR_PC_MAX_SUB_GROUPS; slot++)
            kr_put_le32(cfg + KR_PC_CFG_PINNED_SGIDS + 4 * slot, KR_NO_SUB_GROUP);
        kr_put_le32(cfg + KR_PC_CFG_SGID, KR_NO_SUB_GROUP);
    };

    base();
    for (size_t f : {KR_PC_FLAG_VLAN_LIST, KR_PC_FLAG_PVLAN_LIST, KR_PC_FLAG_SGID, KR_PC_FLAG_PINNED_SGIDS, KR_PC_FLAG_ISCSI_MP, KR_PC_FLAG_UUFB_OVERRIDE,
                     KR_PC_FLAG_L2LISP, KR_PC_FLAG_L3VNSERVICE})
        cfg[f] = 1;
    if (kr_set_port_config(pc_ltl, cfg) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Error in cleaning up VLAN LIST, PVLAN List and Pinned SGID for PC LTL %d",
               __func__, pc_ltl);

    base();
    for (size_t f = KR_PC_FLAG_PORT_MODE; f <= KR_PC_FLAG_MULTI_MAC; f++) cfg[f] = 1;
    kr_put_le32(cfg + KR_PC_CFG_PORT_MODE, KR_PORT_MODE_ACCESS);
    kr_put_le32(cfg + KR_PC_CFG_MTU, 1500);
    kr_put_le32(cfg + KR_PC_CFG_AUTO_NEG, 1);
    kr_put_le32(cfg + KR_PC_CFG_DUPLEX, 1);
    kr_put_le32(cfg + KR_PC_CFG_SPEED, 1000);
    kr_put_le32(cfg + KR_PC_CFG_ADMIN_STATE, 0);
    kr_put_le32(cfg + KR_PC_CFG_PC_LTL, 0);
    kr_put_le32(cfg + KR_PC_CFG_PORT_VLAN, 1);
    if (kr_set_port_config(pc_ltl, cfg) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Error in cleaning up port config for ltl %d", __func__, pc_ltl);
    kr_heap_free(kr_datapath_heap, cfg);
}

int kr_destroy_port_channel(uint32_t pc_ltl, uint32_t pce_index)
{
    if (kr_get_valid_port_entry(pc_ltl) == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for PC LTL %d", __func__, pc_ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    PT_TRACE("%s:Destroying PC LTL %d", __func__, pc_ltl);
    uint8_t word[4];
    if (kr_pixm_lltl_get_gltl(pc_ltl, word) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Get gltl failed for %d", __func__, pc_ltl);
        return KR_DPA_STATUS_FAIL;
    }
    uint32_t gltl = kr_get_le32(word);
    if (kr_vsim_remove_pc(0, &pc_ltl) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to remove DOV config for PC LTL %d", __func__, pc_ltl);
    kr_cleanup_channel_config(pc_ltl);

    if (set_u32(kr_set_port_if_index, pc_ltl, 0) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Set if_ind failed for %d", __func__, pc_ltl);
    uint8_t name[KR_PORT_IFNAME_SIZE] = {};
    uint32_t name_len = KR_PORT_IFNAME_SIZE;
    if (kr_set_port_ifname(pc_ltl, name, &name_len) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Setting ifname %s failed for %d ", __func__, "", pc_ltl);
    if (set_u32(kr_pixm_gltl_set_lltl, gltl, 0) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Clear gltl %x failed", __func__, gltl);
    if (kr_clear_port_stats(pc_ltl, nullptr) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: clear_stats failed for %d", __func__, pc_ltl);
    if (kr_destroy_port(pc_ltl, nullptr) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Destroy Port failed for %d", __func__, pc_ltl);

    uint8_t next[4];
    uint32_t hwbd = 0;
    while (kr_get_next_hwbd(hwbd, next) == KR_DPA_STATUS_OK) {
        uint32_t n = kr_get_le32(next);
        if (n <= hwbd) break;
        hwbd = n;
        uint8_t rec[KR_FT_REMOVE_PORT_REC_SIZE] = {};
        kr_put_le32(rec, pc_ltl);
        rec[4] = 2;   // dynamic entries only
        kr_remove_bd_ft_port(hwbd, rec);
    }
    if (set_u32(kr_set_channel_port_index, pce_index, 0) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Set port_ind failed for %d", __func__, pc_ltl);
    if (set_u32(kr_set_channel_number, pce_index, KR_PC_CHANNEL_FREE) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Set chan# failed for %d", __func__, pc_ltl);
    return KR_DPA_STATUS_OK;
}
