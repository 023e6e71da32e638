// Port VLAN programming for the switch text and the port profiles: a VLAN's
// bridge domain made by the module, and ports moved into or allowed onto VLANs
// through their private settings.
#include <cstdlib>

#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"
#include "krport_inband.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krstrings.h"
#include "krswitchdata.h"

#define SV_ERR(...) KR_LOG(kr_debug_print_krswitchdata, KR_LVL_LOG, __VA_ARGS__)
#define SV_TRACE(...) KR_LOG(kr_debug_print_krswitchdata, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kFirstLtl = KR_LTL_PHYS_FIRST;
constexpr uint32_t kLastLtl = KR_LTL_PC_LAST;
constexpr uint32_t kMaxVlan = 4095;

uint32_t priv(uint32_t ltl) { return ltl | KR_LTL_PRIV_FLAG; }

// 0 with the bridge domain (a secondary private VLAN through its primary), or
// 0 when the VLAN has none.
uint32_t lookup_bd(uint32_t vlan) { return kr_vlan_primary_to_hwbd(vlan); }

int store_forwarding(uint32_t ltl, uint32_t vlan)
{
    kr_port_cbl_state_t r{};
    r.vlan = (uint16_t)vlan;
    r.state = KR_CBL_FWD;
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    kr_port_cbl_state_encode(&r, rec);
    return kr_set_port_cbl_state(priv(ltl), rec);
}

uint32_t priv_mode(uint32_t ltl)
{
    uint8_t buf[4] = {};
    if (kr_get_port_mode(priv(ltl), buf) != 0) return KR_PORT_MODE_ACCESS;
    return kr_get_le32(buf);
}

void put_u32(int (*op)(uint32_t, const void *), uint32_t arg, uint32_t value)
{
    uint8_t buf[4];
    kr_put_le32(buf, value);
    op(arg, buf);
}

void bd_port(uint32_t (*op)(uint32_t, const void *), uint32_t hwbd, uint32_t ltl)
{
    uint8_t buf[4];
    kr_put_le32(buf, ltl);
    op(hwbd, buf);
}

uint32_t create_bd(uint32_t vlan, uint32_t *hwbd)
{
    kr_bd_info_t r{};
    r.vlan = (uint16_t)vlan;
    r.vdc = 1;
    r.swbd = vlan;
    uint32_t rc = kr_create_bd_info(KR_BD_CREATOR_MODULE, &r);
    *hwbd = r.hwbd;
    return rc;
}

}  // namespace

int switch_create_vlan(uint32_t vlan)
{
    uint32_t hwbd = 0;
    if (create_bd(vlan, &hwbd) != 0) {
        SV_ERR("SWD_INVAL_ARGS Can't create vlan %d", (int)vlan);
        return -1;
    }
    return 0;
}

int switch_create_reserved_vlan_if_needed(uint32_t vlan)
{
    uint32_t hwbd = 0;
    if (create_bd(vlan, &hwbd) != 0) {
        SV_ERR("SWD_HWBD_CREATE Can't create HWBD for VLAN %d", (int)vlan);
        return -1;
    }
    SV_TRACE("%s: Call kr_hwbd_create for vlan %d. Got hwbd %d", __func__, (int)vlan, (int)hwbd);
    return 0;
}

void switch_create_vlans_from_words(const char *text)
{
    for (const char *w = text; w != nullptr && *w != '\0'; w = kr_find_next_arg(w)) {
        while (*w == ' ') w++;
        if (*w == '\0') break;
        uint32_t vlan = (uint16_t)strtoul(w, nullptr, 0);
        SV_TRACE("vlan %u", vlan);
        if (switch_create_vlan(vlan) != 0) {
            SV_TRACE("Can't create HWBD for vlan %d", (int)vlan);
            return;
        }
    }
}

int switch_move_port_to_vlan(uint32_t ltl, uint32_t vlan)
{
    put_u32(kr_set_port_mode, priv(ltl), KR_PORT_MODE_ACCESS);
    kr_port_entry_t *entry = kr_get_ltl_port_entry(ltl);
    uint32_t old = entry != nullptr ? kr_word_get(entry->priv_info.native_vlan) : KR_PROFILE_NO_VLAN;
    SV_TRACE("%s: old vlan [%d] new vlan [%d] ltl [%d]", __func__, (int)old, (int)vlan, (int)ltl);
    if (vlan == old && vlan != 1) {
        SV_TRACE("%s: Vlans match, setting FORWARDING for ltl %d VLAN %d", __func__, (int)ltl, (int)vlan);
        store_forwarding(ltl, vlan);
        return 0;
    }
    put_u32(kr_set_port_native_vlan, priv(ltl), vlan);
    kr_update_lacp_vlan_membership(ltl, old, 0);
    if (uint32_t old_bd = lookup_bd(old); old_bd != 0) {
        SV_TRACE("Removing port %d from vlan %d", (int)ltl, (int)old);
        bd_port(kr_remove_bd_port, old_bd, ltl);
    }
    uint32_t bd = lookup_bd(vlan);
    if (bd == 0) {
        SV_ERR("SWD_HWBD_LKUP Can't find vlan %d", (int)vlan);
        return -1;
    }
    SV_TRACE("Adding port %d to vlan %d bd %d", (int)ltl, (int)vlan, (int)bd);
    bd_port(kr_add_bd_port, bd, ltl);
    kr_update_lacp_vlan_membership(ltl, vlan, 1);
    SV_TRACE("%s: Setting ltl %d to FORWARDING on vlan %d", __func__, (int)ltl, (int)vlan);
    store_forwarding(ltl, vlan);
    return 0;
}

int dravik_activate_vlan_on_port(uint32_t ltl, uint32_t vlan)
{
    if (priv_mode(ltl) == KR_PORT_MODE_TRUNK) {
        uint8_t buf[4];
        kr_put_le32(buf, vlan);
        kr_add_trunk_vlan(ltl, buf);
    } else {
        uint32_t bd = lookup_bd(vlan);
        if (bd == 0) {
            SV_TRACE("%s: Failed setting FORWARDING for ltl %d VLAN %d", __func__, (int)ltl, (int)vlan);
            return -1;
        }
        bd_port(kr_add_bd_port, bd, ltl);
    }
    kr_update_lacp_vlan_membership(ltl, vlan, 1);
    SV_TRACE("%s: Setting ltl %d to FORWARDING for VLAN %d", __func__, (int)ltl, (int)vlan);
    int rc = store_forwarding(ltl, vlan);
    SV_TRACE("%s: Set CBL State returned %d", __func__, rc);
    return rc;
}

int kr_set_port_to_vlan(uint32_t ltl, uint32_t vlan)
{
    if (switch_create_vlan(vlan) != 0) return -1;
    return switch_move_port_to_vlan(ltl, vlan) != 0 ? -1 : 0;
}

int kr_add_port_to_vlan(uint32_t ltl, uint32_t vlan, uint32_t how)
{
    if (ltl < kFirstLtl || ltl > kLastLtl) {
        SV_TRACE("%s: LTL number must be between %d and %d inclusive.", __func__, (int)kFirstLtl, (int)kLastLtl);
        return -1;
    }
    if (vlan < 1 || vlan > kMaxVlan) {
        SV_TRACE("%s: VLAN %d is out of range 1-%d.", __func__, (int)vlan, (int)kMaxVlan);
        return -1;
    }
    if (how > 1) return -1;
    switch_create_vlan(vlan);
    if (how == 0) switch_move_port_to_vlan(ltl, vlan);
    else dravik_activate_vlan_on_port(ltl, vlan);
    return 0;
}
