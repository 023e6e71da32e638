// The 802.1Q tag between the host packet's metadata and the packet context.
#include "krparse.h"

#include "kr_platform.h"
#include "krlog.h"

// Carries the priority and VLAN number of a tag between a frame and its packet context. In both
// directions the platform layer rewrites the packet, and the handle it returns replaces the old
// one and the length is read again, since either may have changed.
uint32_t kr_debug_print_krvlan = KR_DEBUG_DEFAULT;

#define VLAN_ERR(...) KR_LOG(kr_debug_print_krvlan, KR_LVL_LOG, __VA_ARGS__)
#define VLAN_DEBUG(...) KR_LOG(kr_debug_print_krvlan, KR_LVL_DEBUG, __VA_ARGS__)

uint32_t kr_vlan_decap(kr_packet_ctx_t *ctx, uint32_t hw_cap)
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
        // The priority is the top three bits and the VLAN the low twelve: 0x6064 gives COS 3 and
        // VLAN 100. Bit 12 is dropped.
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
    // COS 5 and VLAN 100 give 0xA064; the mask cuts a COS above 7 to its low three bits.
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
