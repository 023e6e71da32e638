// Overlay segments of bridge domains: segment mode and features, joining and
// leaving a segment's multicast group, the agent's batch of segment changes,
// the MAC-distribution sequence numbers and counters, and the small questions
// the agent asks about segments.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krbd_segment.h"
#include "krl2table.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krport_link.h"
#include "krporttable.h"

#define SEG_ERR(...) KR_LOG(kr_debug_print_krbd, KR_LVL_LOG, __VA_ARGS__)
#define SEG_TRACE(...) KR_LOG(kr_debug_print_krbd, KR_LVL_DEBUG, __VA_ARGS__)
#define SEG_DETAIL(...) KR_LOG(kr_debug_print_krbd, KR_LVL_ERROR, __VA_ARGS__)

static constexpr uint32_t SEG_NOTIFY_NO_MACDISTR = 38;
static constexpr uint32_t SEG_MD_BUDGET = 4097;

namespace {

struct dotted_t {
    char s[16];
};
dotted_t dotted(uint32_t ip)
{
    dotted_t d;
    snprintf(d.s, sizeof d.s, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return d;
}

void tables_wlock(void) { vmk_SpinlockWriteLock(kr_bd_tables_lock); }
void tables_wunlock(void) { vmk_SpinlockWriteUnlock(kr_bd_tables_lock); }

bool live_segment(const kr_bd_t *bd) { return kr_bd_is_live(bd) && kr_word_get(bd->bd_type) == KR_BD_TYPE_SEGMENT; }

bool macdistr(const kr_bd_t *bd) { return (kr_word_get(bd->segment_feature) & KR_SEG_FEATURE_MACDISTR) != 0; }

// The record of a live segment domain 'hwbd', else null (a bad hwbd is reported).
kr_bd_t *segment_record(uint32_t hwbd)
{
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) return nullptr;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    return live_segment(bd) ? bd : nullptr;
}

uint32_t port_count(uint32_t hwbd)
{
    uint32_t n = kr_pixm_count_list_entry(KR_BD_FLOOD_LTL(hwbd));
    return n == 0xFFFFFFFF ? 0 : n;
}

bool needs_group(uint32_t hwbd, const kr_bd_t *bd)
{
    return port_count(hwbd) != 0 || kr_vlan_vxlan_bd_has_mapping(bd) != 0;
}

// The number of records of a counted payload, or -1 when it is missing or
// the records do not fit its length.
int64_t batch_count(const void *buf, const uint32_t *len, uint32_t record_size)
{
    if (buf == nullptr || len == nullptr || *len == 0) {
        SEG_DETAIL("Payload/Size == NULL or size = 0");
        return -1;
    }
    if (*len < 4) return -1;
    uint64_t n = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (4 + n * record_size > *len) return -1;
    return (int64_t)n;
}

}  // namespace

// ---- The VLAN-to-segment mapping test ----------------------------------------------------------

uint32_t kr_vlan_vxlan_bd_has_mapping(const kr_bd_t *bd)
{
    if (bd == nullptr || bd->swbd == 0 || bd->bd_type == KR_BD_TYPE_VLAN) {
        SEG_TRACE("%s: NULL/Invalid BD or VLAN BD. Hence Returning ", __func__);
        return 0;
    }
    for (kr_ltl_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr || e->vlan_vxlan_flag == 0 || e->b2d_table == nullptr) continue;
        SEG_TRACE("%s: LTL %d has vlan_vxlan mappings", __func__, (int)ltl);
        uint32_t vlan = kr_port_vlan_vxlan_mapping_node_lookup(e->b2d_table, bd->swbd);
        if (vlan != 0) {
            SEG_TRACE("%s: LTL %d:: vlan %d <--> vxlan %d", __func__, (int)ltl, (int)vlan, (int)bd->swbd);
            return vlan;
        }
    }
    return 0;
}

// ---- Joining and leaving groups -----------------------------------------------------------------

void kr_segbd_join_mcast_group(uint32_t group)
{
    if (group == 0) return;
    for (uint32_t h = 1; h < KR_MAX_HWBDS; h++) {
        const kr_bd_t *bd = &kr_bd_table[h];
        if (!live_segment(bd) || bd->group_ip != group) continue;
        SEG_TRACE("%s: Checking HWBD %d", __func__, (int)h);
        if (needs_group(h, bd)) {
            SEG_TRACE("%s: Joining multicast group %s", __func__, dotted(group).s);
            kr_lisp_igmp_operation(0, group, 0);
            kr_lisp_igmp_join_start(h);
            return;
        }
    }
    SEG_TRACE("%s: Noone interested in group %s", __func__, dotted(group).s);
}

void kr_segbd_leave_mcast_group(uint32_t hwbd, uint32_t group, uint32_t skip)
{
    if (group == 0) return;
    for (uint32_t h = 1; h < KR_MAX_HWBDS; h++) {
        const kr_bd_t *bd = &kr_bd_table[h];
        if (!live_segment(bd) || bd->group_ip != group || (skip == 1 && h == hwbd)) continue;
        SEG_TRACE("%s: Checking HWBD %d", __func__, (int)h);
        uint32_t ports = port_count(h);
        if (ports != 0) {
            SEG_TRACE("%s: HWBD %d still has %d ports using group %s", __func__, (int)h, (int)ports,
                      dotted(group).s);
            return;
        }
        if (kr_vlan_vxlan_bd_has_mapping(bd) != 0) return;
        SEG_TRACE("%s Stopping Joins on HWBD %d", __func__, (int)h);
        kr_lisp_igmp_join_stop(h);
    }
    SEG_TRACE("%s: Leave segment group %s. No ports/mappings using it.", __func__, dotted(group).s);
    kr_lisp_igmp_operation(1, group, 0);
}

void kr_segbd_rejoin_mcast_groups(uint32_t old_ip, uint32_t new_ip)
{
    SEG_TRACE("%s: Leave all groups on old IP %s. Rejoin on new IP %s", __func__, dotted(old_ip).s,
              dotted(new_ip).s);
    for (uint32_t h = 1; h < KR_MAX_HWBDS; h++) {
        const kr_bd_t *bd = &kr_bd_table[h];
        if (!live_segment(bd) || kr_word_get(bd->segment_mode) != KR_SEG_MODE_MCAST) continue;
        uint32_t group = bd->group_ip;
        SEG_TRACE("%s: Processing HWBD %d Group IP %s", __func__, (int)h, dotted(group).s);
        if (old_ip != 0) {
            SEG_TRACE("%s: Leave segment group %s on old IP %s", __func__, dotted(group).s, dotted(old_ip).s);
            kr_lisp_igmp_operation(1, group, old_ip);
            kr_lisp_igmp_join_stop(h);
        }
        if (new_ip != 0 && needs_group(h, bd)) {
            SEG_TRACE("%s: Join segment group %s.", __func__, dotted(group).s);
            SEG_TRACE("Adding bd %d to the VXLAN bd list", (int)h);
            kr_lisp_igmp_operation(0, group, new_ip);
            kr_lisp_igmp_join_start(h);
        }
    }
}

// ---- Segment mode and features --------------------------------------------------------------------

uint32_t kr_set_vxlan_segment_mode(uint32_t hwbd, const void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t mode = *static_cast<const uint8_t *>(buf);
    tables_wlock();
    kr_bd_t *bd = segment_record(hwbd);
    if (bd == nullptr) {
        SEG_ERR("BD_INVAL_BD_PORT Failed to update mode for BD %d", (int)hwbd);
        tables_wunlock();
        return 4;
    }
    if (kr_word_get(bd->segment_mode) == mode) {
        tables_wunlock();
        return 0;
    }
    SEG_TRACE("%s setting vxlan mode: %d", __func__, (int)mode);
    kr_word_set(bd->segment_mode, mode);
    uint32_t group = bd->group_ip;
    if (mode != KR_SEG_MODE_MCAST) {
        tables_wunlock();
        kr_segbd_leave_mcast_group(hwbd, group, 1);
        return 0;
    }
    kr_word_set(bd->segment_feature, 0);
    tables_wunlock();
    kr_segbd_join_mcast_group(group);
    kr_vtep_list_clean(bd->vtep_list);
    uint8_t any = 1;
    if (kr_find_macdistr_vxlan(0, &any) == 0 && any == 0) {
        uint8_t zero[4] = {0, 0, 0, 0};
        if (kr_dp_send_notify(SEG_NOTIFY_NO_MACDISTR, zero, sizeof zero) != 0) {
            SEG_ERR("BD_SNED_NOTIF_FAIL %s: Sending notification to DPA to cancel MAC distr timers failed",
                    __func__);
        }
    }
    return 0;
}

uint32_t kr_get_vxlan_segment_mode(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    kr_bd_t *bd = segment_record(hwbd);
    if (bd == nullptr) {
        SEG_ERR("BD_INVAL_BD_PORT Failed to get mode for BD %d", (int)hwbd);
        return 4;
    }
    uint8_t mode = kr_word_get(bd->segment_mode);
    SEG_TRACE("%s getting vxlan mode: %d", __func__, (int)mode);
    *static_cast<uint8_t *>(buf) = mode;
    return 0;
}

uint32_t kr_set_vxlan_segment_feature(uint32_t hwbd, const void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t feature = *static_cast<const uint8_t *>(buf);
    tables_wlock();
    kr_bd_t *bd = segment_record(hwbd);
    if (bd == nullptr) {
        SEG_ERR("BD_INVAL_BD_PORT Failed to update feature for BD %d", (int)hwbd);
        tables_wunlock();
        return 4;
    }
    SEG_TRACE("%s setting vxlan feature: %d", __func__, (int)feature);
    kr_word_set(bd->segment_feature, feature);
    tables_wunlock();
    return 0;
}

uint32_t kr_get_vxlan_segment_feature(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    kr_bd_t *bd = segment_record(hwbd);
    if (bd == nullptr) {
        SEG_ERR("BD_INVAL_BD_PORT Failed to get feature for BD %d", (int)hwbd);
        return 4;
    }
    uint8_t feature = kr_word_get(bd->segment_feature);
    SEG_TRACE("%s getting vxlan feature flags: %x", __func__, (unsigned)feature);
    *static_cast<uint8_t *>(buf) = feature;
    return 0;
}

// ---- The batch of segment changes (op 622) ----------------------------------------------------------

void kr_seg_swbd_info_decode(const uint8_t *in, kr_seg_swbd_info_t *r)
{
    r->vdc = kr_get_le16(in + 0);
    r->segid = kr_get_le32(in + 4);
    r->group_ip = kr_get_le32(in + 8);
    r->encap_mode = kr_get_le32(in + 12);
    r->vff_mode = kr_get_le32(in + 16);
    r->swbd = kr_get_le32(in + 20);
    r->seg_mode = in[24];
    r->cfg_flags = in[25];
}

void kr_seg_swbd_info_encode(const kr_seg_swbd_info_t *r, uint8_t *out)
{
    memset(out, 0, KR_SEG_SWBD_INFO_SIZE);
    kr_put_le16(out + 0, r->vdc);
    kr_put_le32(out + 4, r->segid);
    kr_put_le32(out + 8, r->group_ip);
    kr_put_le32(out + 12, r->encap_mode);
    kr_put_le32(out + 16, r->vff_mode);
    kr_put_le32(out + 20, r->swbd);
    out[24] = r->seg_mode;
    out[25] = r->cfg_flags;
}

namespace {

void set_group(kr_bd_t *bd, uint32_t group_ip)
{
    bd->group_ip = group_ip;
    const uint8_t mac[6] = {0x01, 0x00, 0x5E, (uint8_t)((group_ip >> 16) & 0x7F), (uint8_t)(group_ip >> 8),
                            (uint8_t)group_ip};
    memcpy(bd->group_mac, mac, 6);
}

void change_segid(uint32_t hwbd, kr_bd_t *bd, const kr_seg_swbd_info_t &r)
{
    if (bd->segment_id == r.segid) return;
    SEG_TRACE("%s: HWBD %d SWBD %d: Seg ID changed from %d to %d", "kr_update_seg_swbd", (int)hwbd, (int)bd->swbd,
              (int)bd->segment_id, (int)r.segid);
    kr_release_seg_to_hwbd_map(bd->segment_id, hwbd);
    kr_word_set(bd->segment_id, r.segid);
    kr_word_set(bd->encap_mode, r.encap_mode);
    kr_word_set(bd->vff_mode, r.vff_mode);
    kr_add_seg_to_hwbd_map(r.segid, hwbd);
}

// Group change of opcodes 2 and 4; the tables lock is held on entry and on return.
void change_group(uint32_t hwbd, kr_bd_t *bd, const kr_seg_swbd_info_t &r)
{
    if (bd->group_ip == r.group_ip) return;
    uint32_t old = bd->group_ip;
    SEG_TRACE("%s: HWBD %d SWBD %d: SegGrpIP changed from %s to %s", "kr_update_seg_swbd", (int)hwbd,
              (int)bd->swbd, dotted(old).s, dotted(r.group_ip).s);
    set_group(bd, r.group_ip);
    tables_wunlock();
    if (kr_word_get(bd->segment_mode) == KR_SEG_MODE_MCAST && kr_word_get(bd->encap_mode) == 0) {
        kr_segbd_leave_mcast_group(hwbd, old, 1);
        kr_segbd_join_mcast_group(r.group_ip);
    }
    tables_wlock();
}

// The encapsulation step; the tables lock is held on entry and released here.
void change_encap(uint32_t hwbd, kr_bd_t *bd, const kr_seg_swbd_info_t &r)
{
    if (bd->encap_mode == r.encap_mode) {
        tables_wunlock();
        return;
    }
    SEG_TRACE("%s: HWBD %d SWBD %d: Encap mode changed from %d to %d", "kr_update_seg_swbd", (int)hwbd,
              (int)bd->swbd, (int)bd->encap_mode, (int)r.encap_mode);
    kr_word_set(bd->encap_mode, r.encap_mode);
    uint32_t group = bd->group_ip;
    tables_wunlock();
    if (r.encap_mode != 0) {
        if (group != 0) kr_segbd_leave_mcast_group(hwbd, group, 1);
    } else {
        kr_vdp_cleanup_provisioning(hwbd);
        if (group != 0) kr_segbd_join_mcast_group(group);
    }
}

}  // namespace

uint32_t kr_update_seg_swbd(uint32_t opcode, const void *buf, uint32_t *len)
{
    int64_t n = batch_count(buf, len, KR_SEG_SWBD_INFO_SIZE);
    if (n < 0) return 2;
    SEG_TRACE("Num_bds in payload = %d", (int)n);
    const uint8_t *p = static_cast<const uint8_t *>(buf) + 4;
    for (int64_t i = 0; i < n; i++, p += KR_SEG_SWBD_INFO_SIZE) {
        kr_seg_swbd_info_t r;
        kr_seg_swbd_info_decode(p, &r);
        SEG_TRACE("%s: Got opcode %d for swbd %d segid %d group 0x%x encap mode %d vff mode %d", __func__,
                  (int)opcode, (int)r.swbd, (int)r.segid, r.group_ip, (int)r.encap_mode, (int)r.vff_mode);
        tables_wlock();
        uint32_t hwbd = kr_swbd_to_hwbd(r.swbd);
        if (hwbd == 0 || hwbd >= KR_MAX_HWBDS || !kr_bd_is_live(&kr_bd_table[hwbd])) {
            tables_wunlock();
            continue;
        }
        kr_bd_t *bd = &kr_bd_table[hwbd];
        switch (opcode) {
        case 0:
            change_segid(hwbd, bd, r);
            tables_wunlock();
            break;
        case 4:
            change_segid(hwbd, bd, r);
            change_group(hwbd, bd, r);
            change_encap(hwbd, bd, r);
            break;
        case 1:
            SEG_TRACE("%s: HWBD %d SWBD %d: Segment ID %d deleted", __func__, (int)hwbd, (int)bd->swbd,
                      (int)bd->segment_id);
            kr_release_seg_to_hwbd_map(bd->segment_id, hwbd);
            kr_word_set(bd->segment_id, 0);
            kr_word_set(bd->encap_mode, 0);
            kr_word_set(bd->vff_mode, 0);
            tables_wunlock();
            break;
        case 2:
            change_group(hwbd, bd, r);
            change_encap(hwbd, bd, r);
            break;
        case 3: {
            uint32_t old = bd->group_ip;
            if (old != 0) {
                SEG_TRACE("%s: HWBD %d SWBD %d: SegGrpIP %x deleted", __func__, (int)hwbd, (int)bd->swbd, old);
                bd->group_ip = 0;
            }
            tables_wunlock();
            if (old != 0 && kr_word_get(bd->segment_mode) == KR_SEG_MODE_MCAST)
                kr_segbd_leave_mcast_group(hwbd, old, 1);
            break;
        }
        case 6:
        case 7:
            change_encap(hwbd, bd, r);
            break;
        case 8:
        case 9:
            if (bd->vff_mode != r.vff_mode) {
                SEG_TRACE("%s: HWBD %d SWBD %d: vff mode changed from %d to %d", __func__, (int)hwbd,
                          (int)bd->swbd, (int)bd->vff_mode, (int)r.vff_mode);
                const uint8_t *gw = dorsel_gw_mac_global;
                bool cfged = kr_word_get(dorsel_gw_mac_cfged) != 0;
                SEG_TRACE("%s: Global GW Mac %s - %2x%2x.%2x%2x.%2x%2x", __func__, cfged ? "Cfged" : "Not Cfged",
                          gw[0], gw[1], gw[2], gw[3], gw[4], gw[5]);
                kr_word_set(bd->vff_mode, r.vff_mode);
            }
            tables_wunlock();
            break;
        default:
            tables_wunlock();
            break;
        }
        if (r.seg_mode != kr_word_get(bd->segment_mode)) {
            uint8_t mode = r.seg_mode;
            if (kr_set_vxlan_segment_mode(hwbd, &mode) != 0) {
                SEG_ERR("BD_UPDATE%s: Couldn't set BD mode for BD %d", __func__, (int)hwbd);
                return 1;
            }
        }
        if (r.cfg_flags != kr_word_get(bd->segment_feature)) {
            uint8_t flags = r.cfg_flags;
            if (kr_set_vxlan_segment_feature(hwbd, &flags) != 0) {
                SEG_ERR("BD_UPDATE%s: Couldn't set BD features for BD %d", __func__, (int)hwbd);
                return 1;
            }
        }
    }
    return 0;
}

// ---- Finders ------------------------------------------------------------------------------------------

uint32_t kr_find_macdistr_vxlan(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t found = 0;
    for (uint32_t h = 1; h < KR_MAX_HWBDS && found == 0; h++) {
        const kr_bd_t *bd = &kr_bd_table[h];
        if (live_segment(bd) && kr_word_get(bd->segment_mode) == KR_SEG_MODE_UCAST && macdistr(bd)) found = 1;
    }
    SEG_TRACE("BD is %s present with MAC distribution ", found ? " " : "not");
    *static_cast<uint8_t *>(buf) = found;
    return 0;
}

uint32_t kr_find_unicast_vxlan(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t found = 0;
    for (uint32_t h = 1; h < KR_MAX_HWBDS && found == 0; h++) {
        const kr_bd_t *bd = &kr_bd_table[h];
        if (live_segment(bd) && kr_word_get(bd->segment_mode) == KR_SEG_MODE_UCAST && !macdistr(bd)) found = 1;
    }
    SEG_TRACE("BD is %s present in plain unicast mode ", found ? " " : "not");
    *static_cast<uint8_t *>(buf) = found;
    return 0;
}

// ---- MAC-distribution counting (op 746) -----------------------------------------------------------------

uint32_t kr_count_l2_md_entries(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    uint32_t local = kr_get_le32(rec + KR_MD_COUNT_LOCAL);
    uint32_t installed = kr_get_le32(rec + KR_MD_COUNT_INSTALLED);
    uint32_t total = kr_get_le32(rec + KR_MD_COUNT_TOTAL);
    uint32_t cursor = kr_get_le32(rec + KR_MD_COUNT_CURSOR);
    kr_put_le32(rec + KR_MD_COUNT_CURSOR, 0);
    if (ft.rt_slots == nullptr || cursor >= ft.rt_nslots) return 0;
    uint32_t seen = 0;
    uint32_t next_cursor = 0;
    for (uint32_t s = cursor; s < ft.rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &ft.rt_slots[s];
        kr_ft_slot_read_lock(slot);
        for (kr_bridge_rtnode_t *e = slot->head->brt_next; e != nullptr; e = e->brt_next) {
            seen++;
            if (e->bd >= KR_MAX_HWBDS) continue;
            const kr_bd_t *bd = &kr_bd_table[e->bd];
            if (!live_segment(bd) || !macdistr(bd)) continue;
            if ((e->brt_flags & IFBAF_SWINSTALL) != 0) {
                installed++;
                total++;
            } else if ((e->brt_flags & IFBAF_STATIC) != 0) {
                local++;
                total++;
            }
        }
        kr_ft_slot_read_unlock(slot);
        // Whole slots only: stop before a slot that would take the call past its budget.
        if (s + 1 < ft.rt_nslots && seen + kr_word_get(ft.rt_slots[s + 1].count) > SEG_MD_BUDGET) {
            next_cursor = s + 1;
            break;
        }
    }
    kr_put_le32(rec + KR_MD_COUNT_LOCAL, local);
    kr_put_le32(rec + KR_MD_COUNT_INSTALLED, installed);
    kr_put_le32(rec + KR_MD_COUNT_TOTAL, total);
    kr_put_le32(rec + KR_MD_COUNT_CURSOR, next_cursor);
    return 0;
}

// ---- Sequence numbers (ops 748 and 749) --------------------------------------------------------------------

uint32_t kr_increment_mac_bd_dsn_batched(uint32_t, const void *buf, uint32_t *len)
{
    int64_t n = batch_count(buf, len, 4);
    if (n < 0) return 2;
    const uint8_t *p = static_cast<const uint8_t *>(buf) + 4;
    for (int64_t i = 0; i < n; i++, p += 4) {
        uint32_t swbd = kr_get_le32(p);
        uint32_t hwbd = kr_swbd_to_hwbd(swbd);
        if (hwbd == 0 || hwbd >= KR_MAX_HWBDS) return 1;
        SEG_TRACE("swbd %d ", (int)swbd);
        kr_bd_t *bd = &kr_bd_table[hwbd];
        if (!kr_bd_is_live(bd)) {
            SEG_ERR("BD_DR_NOBD %s: BD not found for hw_bd %d", __func__, (int)hwbd);
            continue;
        }
        uint8_t dsn = (uint8_t)(kr_word_add(bd->mac_dsn, 1) + 1);
        SEG_TRACE("DSN for swbd %u = %u ", swbd, (unsigned)dsn);
    }
    return 0;
}

uint32_t kr_increment_mac_bd_dsn(uint32_t)
{
    for (uint32_t h = 1; h < KR_MAX_HWBDS; h++) {
        kr_bd_t *bd = &kr_bd_table[h];
        if (!live_segment(bd) || kr_word_get(bd->segment_mode) != KR_SEG_MODE_UCAST || !macdistr(bd)) continue;
        uint8_t dsn = (uint8_t)(kr_word_add(bd->mac_dsn, 1) + 1);
        SEG_TRACE("Incremented the bd_dsn to %u for swbd %u", (unsigned)dsn, bd->swbd);
    }
    return 0;
}

// ---- Port segment ids (op 750) and per-swbd questions (ops 764, 766) --------------------------------------

uint32_t kr_update_port_segment_id(uint32_t)
{
    for (kr_ltl_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr) continue;
        uint32_t hwbd = e->hw_bd;
        if (hwbd == 0 || hwbd >= KR_MAX_HWBDS || !live_segment(&kr_bd_table[hwbd])) continue;
        uint32_t seg = kr_word_get(kr_bd_table[hwbd].segment_id);
        SEG_TRACE("%s, ltl %u, hw_bd %u, segment_id %u", __func__, ltl, hwbd, seg);
        kr_word_set(e->seg_id, seg);
    }
    return 0;
}

namespace {

// The live domain of 'swbd' with a segment id, or null.
const kr_bd_t *swbd_segment(uint32_t swbd)
{
    uint32_t hwbd = kr_swbd_to_hwbd(swbd);
    if (hwbd == 0 || hwbd >= KR_MAX_HWBDS) return nullptr;
    const kr_bd_t *bd = &kr_bd_table[hwbd];
    if (!kr_bd_is_live(bd) || kr_word_get(bd->segment_id) == 0) return nullptr;
    return bd;
}

}  // namespace

uint32_t kr_get_encap_mode_for_swbd(uint32_t swbd, void *buf)
{
    if (buf == nullptr) return 2;
    const kr_bd_t *bd = swbd_segment(swbd);
    if (bd == nullptr) return 3;
    kr_put_le32(static_cast<uint8_t *>(buf), kr_word_get(bd->encap_mode));
    return 0;
}

uint32_t kr_get_vff_mode_for_swbd(uint32_t swbd, void *buf)
{
    if (buf == nullptr) return 2;
    const kr_bd_t *bd = swbd_segment(swbd);
    if (bd == nullptr) return 3;
    kr_put_le32(static_cast<uint8_t *>(buf), kr_word_get(bd->vff_mode));
    return 0;
}
