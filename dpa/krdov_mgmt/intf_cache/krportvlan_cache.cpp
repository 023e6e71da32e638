// The access or native VLAN of a port in the interface cache (sub type 10):
// the port's untagged VLAN, or the software bridge domain of its segment.
// Apply programs it whenever it was not re-sent (VLAN 1) and whenever the
// port's mode is programmed in the same record; a software bridge domain
// compared with itself asks the data path whether the port still carries
// that domain's segment.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "krport_cfg_rec.h"
#include "krport_item.h"
#include "krportvlan_cache.h"

#define NV_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krportvlan_cache, __VA_ARGS__)
#define NV_WARN(...) KR_LOG(kr_debug_print_krportvlan_cache, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t kSubType = 10;
constexpr uint32_t kOpGetPortSegmentId = 670, kOpGetHwbdForSwbd = 623, kOpGetBdInfo = 48;
// The bridge-domain record of operations 623 and 48.
constexpr uint32_t kBdInfoSize = 172, kBdHwbd = 0, kBdSegmentId = 16, kBdSwbd = 32;
constexpr const char *kChangeTest = "kr_is_interface_vlan_changed";

int dpa(uint32_t op, uint32_t arg, uint32_t flags, uint8_t *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return KR_DPA_BAD_ARG;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

int vlan_changed(uint32_t old_vlan, uint32_t new_vlan, uint32_t ltl)
{
    return kr_is_interface_vlan_changed((uint16_t)old_vlan, (uint16_t)new_vlan, ltl);
}

// Its update, clean-up and delete are those of every item; apply and switch
// are its own. 0 and 1 count alike at switchover.
const kr_port_item_t kNative = {
    kSubType,
    &kr_debug_print_krportvlan_cache,
    KR_PORT_PAIR(native_vlan, temp_native_vlan),
    {KR_PCFG_PORT_VLAN, 4, KR_PCFG_F_PORT_VLAN},
    KR_PORT_DEFAULT_VLAN,
    1,
    0,
    {"Temp Port interface vlan for ltl %d in cache updated to %d\n", "Port interface vlan for ltl %d in cache updated to %d\n",
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    vlan_changed,
};

}  // namespace

int kr_is_interface_vlan_changed(uint16_t old_vlan, uint16_t new_vlan, uint32_t ltl)
{
    if (new_vlan < KR_PORT_FIRST_SWBD || old_vlan != new_vlan) return old_vlan != new_vlan ? 1 : 0;
    uint8_t word[4] = {};
    if (dpa(kOpGetPortSegmentId, ltl, KR_DPA_COPY_OUT, word, sizeof word) != 0) {
        NV_WARN("DPADOV_SEGID_ERR %s: Get port_segid failed for LTL %d\n", kChangeTest, (int)ltl);
        return 1;
    }
    uint32_t port_segment = kr_get_le32(word);
    uint8_t bd[kBdInfoSize] = {};
    kr_put_le32(bd + kBdSwbd, new_vlan);
    if (dpa(kOpGetHwbdForSwbd, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) != 0) {
        NV_WARN("DPADOV_SWBD_HWBD %s: Get hwbd failed for swbd %d\n", kChangeTest, (int)new_vlan);
        return 1;
    }
    uint32_t hwbd = kr_get_le32(bd + kBdHwbd);
    if (dpa(kOpGetBdInfo, hwbd, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) != 0) {
        NV_WARN("DPADOV_BD_ERR %s: Get BD info failed for hwbd %d\n", kChangeTest, (int)hwbd);
        return 1;
    }
    return kr_get_le32(bd + kBdSegmentId) != port_segment ? 1 : 0;
}

int kr_interface_vlan_update_cache(intf_cache *node, kr_cfg_spec_t *item)
{
    return kr_port_item_update(&kNative, __func__, node, item);
}

int kr_interface_vlan_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)
{
    if (node == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(kr_debug_print_krportvlan_cache, __func__);
        return -1;
    }
    bool proc = kr_port_processed(node, kSubType);
    int updt_intf_vlan = kr_is_interface_vlan_changed(node->native_vlan, node->temp_native_vlan, node->ltl);
    int updt_port_mode = kr_pcfg_flag(rec, KR_PCFG_F_PORT_MODE) != 0 ? 1 : 0;
    NV_TRACE("Proc = %d, updt_intf_vlan = %d, updt_port_mode = %d, intf vlan = %d, temp intf vlan = %d\n", proc ? 1 : 0,
             updt_intf_vlan, updt_port_mode, (int)node->native_vlan, (int)node->temp_native_vlan);
    if (node->reprog != 0) {
        NV_TRACE("Reprog interface vlan\n");
        updt_intf_vlan = 1;
    }
    if (!proc) {
        // Not re-sent: the default, even over a cached 1.
        NV_TRACE("Interface VLAN not updated. Pushing default\n");
        node->temp_native_vlan = KR_PORT_DEFAULT_VLAN;
    } else if (updt_intf_vlan == 0 && updt_port_mode == 0) {
        node->temp_native_vlan = 0;
        return 0;
    }
    kr_port_item_program(&kNative, node, rec, changed, node->temp_native_vlan);
    NV_TRACE("Pushing interface vlan = %d\n", (int)node->native_vlan);
    node->temp_native_vlan = 0;
    return 0;
}

int kr_interface_vlan_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed)
{
    if (to == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(kr_debug_print_krportvlan_cache, __func__);
        return -1;
    }
    // Without the old owner's node there is nothing to compare: program.
    if (to->reprog == 0 && from != nullptr) {
        if (kr_port_item_is_default(&kNative, from->native_vlan) && kr_port_item_is_default(&kNative, to->native_vlan))
            return 0;
        int updt_intf_vlan = kr_is_interface_vlan_changed(from->native_vlan, to->native_vlan, from->ltl);
        int updt_port_mode = kr_pcfg_flag(rec, KR_PCFG_F_PORT_MODE) != 0 ? 1 : 0;
        NV_TRACE("updt_intf_vlan = %d, updt_port_mode = %d,from_interface_vlan = %d, to_interface_vlan = %d\n",
                 updt_intf_vlan, updt_port_mode, (int)from->native_vlan, (int)to->native_vlan);
        if (updt_intf_vlan == 0 && updt_port_mode == 0) return 0;
    }
    // A VLAN never set (0) goes out as the default: the data path refuses 0
    // and would then skip the rest of the port's record.
    uint16_t vlan = to->native_vlan != 0 ? to->native_vlan : KR_PORT_DEFAULT_VLAN;
    kr_port_item_program(&kNative, nullptr, rec, changed, vlan);
    NV_TRACE("Pushing Interface VLAN = %d\n", (int)vlan);
    return 0;
}

int kr_interface_vlan_temp_cleanup_cache(intf_cache *node, uint32_t update)
{
    return kr_port_item_temp_cleanup(&kNative, node, update);
}

int kr_interface_vlan_delete_cache(intf_cache *node) { return kr_port_item_delete(&kNative, node); }
