// Card address, slot and domain changes.
#include "krcardchange.h"

#include <cstring>

#include "aipc.h"
#include "dpa_platform.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdovinfo_api.h"
#include "krlog.h"
#include "mts.h"

#define CC_ERR(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_LOG, __VA_ARGS__)
#define CC_TRACE(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_DEBUG, __VA_ARGS__)
#define CC_INFO(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_INFO, __VA_ARGS__)

namespace {
constexpr uint32_t OUT = 1, IN = 2, INOUT = 3;
constexpr uint32_t BD_REC_SIZE = 172, BD_REC_VLAN = 4, BD_REC_VDC = 6;
constexpr uint32_t FT_REC_SIZE = 36, FT_REC_LTL = 0, FT_REC_MAC = 16, FT_REC_KIND = 22;
constexpr uint32_t IFX_TYPE_SHIFT = 24;

int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}
}  // namespace

int kr_card_change_address(uint32_t index, uint32_t ltl, uint32_t vlan)
{
    uint8_t mac[8] = {};
    int rc = dp(75, index, OUT, mac, sizeof mac);
    if (rc != 0) {
        CC_ERR("DPA_MAC_ERR Can't get MAC address for LTL %d\n", (int)ltl);
        return rc;
    }
    if (dp(67, ltl, IN, mac, 6) != 0) CC_ERR("DPA_MAC_ERR kr_set_port_mac_addr() failed for ltl %d\n", (int)ltl);
    if (ltl == 8 && dp(152, 0, IN, mac, 6) != 0) CC_ERR("DPA_MAC_ERR %s: Failed setting user DPA mac\n", __func__);
    if (index == 4 && kr_dpa_platform_aipc_set_mac() != 0)
        CC_ERR("DPA_MAC_ERR %s: Failed setting AIPC DPA MAC\n", __func__);
    uint8_t native[4] = {};
    if (dp(42, ltl | (2u << IFX_TYPE_SHIFT), OUT, native, sizeof native) == 0)
        vlan = kr_get_le32(native);
    else
        CC_ERR("DPA_VLAN_ERR Can't get native VLAN for card type %d, ltl %d\n", (int)index, (int)ltl);
    uint8_t bd[BD_REC_SIZE] = {};
    kr_put_le16(bd + BD_REC_VLAN, (uint16_t)vlan);
    kr_put_le16(bd + BD_REC_VDC, 1);
    rc = dp(621, 0, INOUT, bd, sizeof bd);
    if (rc != 0) {
        CC_ERR("DPA_BD_ERR %s: Can't get BD for VLAN %d\n", __func__, (int)vlan);
        return rc;
    }
    uint32_t bd_id = kr_get_le32(bd);
    // Dynamic entries only: a static entry of the old MAC stays.
    uint8_t rm[5] = {};
    kr_put_le32(rm, ltl);
    rm[4] = 2;
    dp(20, bd_id, IN, rm, sizeof rm);
    CC_TRACE("%s: Add BD FT entry for LTL %d VLAN %d\n", __func__, (int)ltl, (int)vlan);
    uint8_t fte[FT_REC_SIZE] = {};
    kr_put_le32(fte + FT_REC_LTL, ltl);
    memcpy(fte + FT_REC_MAC, mac, 6);
    fte[FT_REC_KIND] = 1;
    rc = dp(17, bd_id, IN, fte, sizeof fte);
    if (rc != 0) CC_ERR("DPA_BD_ERR kr_add_bd_ft_entry() failed\n");
    return rc;
}

int kr_card_change_notify_inband(void) { return kr_card_change_address(2, 1, 3968); }
int kr_card_change_notify_span(void) { return kr_card_change_address(3, 3, 3968); }
int kr_card_change_notify_inband_ps(void) { return kr_card_change_address(6, 5, 3968); }
int kr_card_change_notify_sdp(void) { return kr_card_change_address(8, 6, 1); }
int kr_card_change_notify_userdpa(void) { return kr_card_change_address(4, 8, 1); }

int kr_card_change_notify_aipc(void)
{
    if_index_t ifx = 0;
    if_index_eobc_port_init(&ifx, 0, 0);
    uint8_t rec[4];
    kr_put_le32(rec, ifx);
    int rc = dp(28, 2, IN, rec, sizeof rec);
    if (rc != 0) {
        CC_ERR("DPA_IFINDX_ERR Cannot set AIPC if_index\n");
        return rc;
    }
    return kr_card_change_address(1, 2, 3969);
}

void kr_rix_update_slot_id(uint32_t slot)
{
    CC_INFO("old_slot %d new_slotid %d\n", (int)kr_rix_rt_info.slot_id_assigned, (int)slot);
    if (slot == kr_rix_rt_info.slot_id_assigned) return;
    // 255 means unassigned, and larger slots overflow the 16-bit node address.
    if (slot >= 255) {
        CC_ERR("DPA_INVALID_ARG Slot %d out of range\n", (int)slot);
        return;
    }
    CC_INFO("SETTING CARD NUMBER TO %d\n", (int)slot);
    uint8_t rec[4];
    kr_put_le32(rec, slot);
    dp(55, 0, IN, rec, sizeof rec);
    uint8_t unused[4] = {};
    dp(211, 0, IN, unused, sizeof unused);
    kr_card_change_notify_inband();
    kr_card_change_notify_inband_ps();
    kr_card_change_notify_span();
    kr_card_change_notify_userdpa();
    kr_card_change_notify_sdp();
    kr_set_aipc_nodeaddr_state(((slot + 1) << 8) + 2);
    kr_lacp_utils_update_port_num(slot);
    kr_rix_rt_info.slot_id_assigned = slot;
}

int process_card_domain_id_change(const void *payload)
{
    if (payload == nullptr) return -1;
    uint32_t id = kr_get_le32(static_cast<const uint8_t *>(payload));
    CC_TRACE("%s: Updating AIPC domain ID to %d\n", __func__, (int)id);
    aipc_update_domain_id(id);
    return kr_card_change_notify_userdpa();
}
