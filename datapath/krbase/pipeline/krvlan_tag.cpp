// The 802.1Q tag between the host packet's metadata and the packet context,
// and an uplink NIC's switch between access and trunk VLAN handling.
#include "krparse.h"

#include <cstring>

#include "kr_platform.h"
#include "kr_platform_dp.h"
#include "krheap.h"
#include "krlog.h"
#include "krportvlan.h"

uint32_t kr_debug_print_krvlan = KR_DEBUG_DEFAULT;

#define VLAN_ERR(...) KR_LOG(kr_debug_print_krvlan, KR_LVL_LOG, __VA_ARGS__)
#define VLAN_DEBUG(...) KR_LOG(kr_debug_print_krvlan, KR_LVL_DEBUG, __VA_ARGS__)

uint32_t kr_vlan_decap_full(kr_packet_ctx_t *ctx, uint32_t hw_cap)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return 1;
    uint16_t tci = 0;
    uint32_t result = 1;
    vmk_PktHandle *pkt = kr_platform_vlan_decap(ctx->platform_pkt, hw_cap, &tci, &result);
    if (pkt == nullptr) {
        VLAN_ERR("VLAN_DECAP Error in vlan decap, LTL[%d] Vlan[%d] HW_CAP[%d]", (int)ctx->src_ltl, (int)ctx->vlan,
                 (int)hw_cap);
        ctx->platform_pkt = nullptr;
        return result;
    }
    ctx->platform_pkt = pkt;
    ctx->length = kr_platform_packet_length(pkt);
    if (result == 0) {
        ctx->cos = (uint8_t)(tci >> 13);
        ctx->vlan = (uint16_t)(tci & 0xFFF);
    }
    if (ctx->length <= KR_VLAN_SHORT_LEN) ctx->unmatchable = 1;
    VLAN_DEBUG("Trunk port TAG found vlan %d COS %d src LTL %d ret %d", (int)ctx->vlan, (int)ctx->cos,
               (int)ctx->src_ltl, (int)result);
    return result;
}

uint32_t kr_vlan_encap(kr_packet_ctx_t *ctx, uint32_t hw_cap)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return 1;
    uint32_t tci = (((uint32_t)ctx->cos << 13) | ctx->vlan) & 0xFFFF;
    vmk_PktHandle *pkt = kr_platform_vlan_encap(ctx->platform_pkt, hw_cap, tci);
    if (pkt == nullptr) {
        VLAN_ERR("VLAN_ENCAP Error in vlan encap, LTL[%d] Vlan[%d] HW_CAP[%d]", (int)ctx->src_ltl, (int)ctx->vlan,
                 (int)hw_cap);
        return 1;
    }
    ctx->platform_pkt = pkt;
    ctx->length = kr_platform_packet_length(pkt);
    return 0;
}

// ---- The NIC's VLAN handling ----------------------------------------------------------------

static void *nic_group(const uint64_t *group_ref) { return reinterpret_cast<void *>((uintptr_t)*group_ref); }

static void nic_group_release(uint64_t *group_ref)
{
    void *group = nic_group(group_ref);
    if (group == nullptr) return;
    kr_platform_vlan_group_dealloc(group, kr_datapath_heap);
    kr_heap_free(kr_datapath_heap, group);
    *group_ref = 0;
}

static int nic_mode_trunk(kr_port_entry_t *port, uint32_t mode, uint64_t *group_ref)
{
    void *device = port->platform_device;
    if (device == nullptr) {
        VLAN_ERR("VLAN_PORT_DEF_NULL port dev NULL");
        return 0;
    }
    if (nic_group(group_ref) == nullptr) {
        uint32_t size = kr_platform_nic_vlan_group_size(device);
        void *group = kr_heap_alloc_internal(kr_datapath_heap, size, "kr_set_nic_mode", __LINE__);
        if (group == nullptr) {
            VLAN_ERR("VLAN_NO_MEMORY Unable to set NIC mode to trunk; not enough memory.");
            return -1;
        }
        memset(group, 0, size);
        *group_ref = (uint64_t)(uintptr_t)group;
        if (kr_platform_vlan_group_alloc(group, kr_datapath_heap) != 0) {
            VLAN_ERR("VLAN_NO_MEMORY %s: Failed allocating platform specific VLAN data", "kr_set_nic_mode");
            kr_heap_free(kr_datapath_heap, group);
            *group_ref = 0;
        }
    }
    int rc = kr_platform_set_nic_mode(device, mode, nic_group(group_ref));
    if (rc == 0) return 0;
    if (void *group = nic_group(group_ref)) {
        kr_heap_free(kr_datapath_heap, group);
        *group_ref = 0;
    }
    VLAN_ERR("VLAN_NIC_MODE_FAIL kr_platform_set_nic_mode FAILED");
    return rc;
}

static int nic_mode_access(kr_port_entry_t *port, uint64_t *group_ref)
{
    void *device = port->platform_device;
    if (device == nullptr) {
        VLAN_DEBUG("port ltl %d has been cleaned up already", (int)port->ltl);
        nic_group_release(group_ref);
        return 0;
    }
    int rc = 0;
    for (uint32_t vlan = 0; vlan < 4096; vlan++) {
        int found = 0;
        if (kr_get_trunk_cbl_state(port->ltl, (uint16_t)vlan, &found) != 1) continue;
        rc = kr_platform_remove_vlan_from_nic(device, vlan, *group_ref);
        if (rc == 0) {
            VLAN_DEBUG("%s: Removed vlan (%d) from LTL (%d)", "kr_set_nic_mode", (int)vlan, (int)port->ltl);
        } else {
            VLAN_ERR("VLAN_NIC_MODE_FAIL Could not delete vlan id %d from nic %d", (int)vlan, (int)port->ltl);
        }
    }
    if (nic_group(group_ref) == nullptr) return rc;
    rc = kr_platform_set_nic_mode(device, 0, nic_group(group_ref));
    nic_group_release(group_ref);
    return rc;
}

int kr_set_nic_mode(kr_port_entry_t *port, uint32_t mode, uint64_t *group_ref)
{
    if (KR_ASSERT_FAILS(port != NULL)) return -1;
    if (KR_ASSERT_FAILS(group_ref != NULL)) return -1;
    return mode != 0 ? nic_mode_trunk(port, mode, group_ref) : nic_mode_access(port, group_ref);
}
