// Private-VLAN rules on the way out, runt padding and the in-frame tag test.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krbmp_template.h"
#include "krlog.h"
#include "krport_egress.h"
#include "krportvlan.h"

#define PV_DEBUG(...) KR_LOG(kr_debug_print_krport, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define PV_ERR(...) KR_LOG(kr_debug_print_krport, KR_PORT_LVL_ERROR, __VA_ARGS__)

// The "pvlan %d %d %d vlan %d dst_ltl %d src_ltl %d" arguments of every report.
// The port's association is written by the agent's calls while frames go out:
// its fields are read as relaxed words.
#define PV_ARGS(p, c)                                                                                      \
    (int)kr_word_get((p)->pvlan_type), (int)kr_word_get((p)->pvlan_primary),                               \
        (int)kr_word_get((p)->pvlan_secondary), (int)(c)->vlan, (int)(c)->dest_ltl, (int)(c)->src_ltl

// A refused frame passes anyway on an overlay (LISP) port: only reported there.
static uint32_t pvlan_refuse(const kr_port_entry_t *port, const kr_packet_ctx_t *ctx, const char *kind)
{
    if (kr_word_get(port->is_lisp) != 0) {
        PV_DEBUG("lisp_enabled, skip egress PVLAN %s dropped: pvlan %d %d %d vlan %d dst_ltl %d src_ltl %d", kind,
                 PV_ARGS(port, ctx));
        return 1;
    }
    PV_DEBUG("egress PVLAN %s dropped: pvlan %d %d %d vlan %d dst_ltl %d src_ltl %d", kind, PV_ARGS(port, ctx));
    return 0;
}

// The tables of the association (the promiscuous trunk table and the
// promiscuous port's bitmap) are replaced and freed by the agent's calls only
// under the entry's rw_lock held exclusive (krport_pvlan.cpp): each is read
// here under it held shared, for the one entry or bit a frame needs.

// The VLAN that 'vlan' is translated to on a promiscuous trunk; false when the
// port has no translation table.
static bool pvlan_translate(kr_port_entry_t *port, uint16_t vlan, uint16_t *to)
{
    kr_port_trunk_read_lock(port);
    const uint16_t *table = static_cast<const uint16_t *>(port->pvlan_promis_trunk_table);
    if (table != nullptr)
        *to = std::atomic_ref<uint16_t>(const_cast<uint16_t &>(table[vlan])).load(std::memory_order_relaxed);
    kr_port_trunk_read_unlock(port);
    return table != nullptr;
}

// Whether 'vlan' is one of a promiscuous port's VLANs: 1 or 0, -1 when the
// port has no bitmap.
static int pvlan_promiscuous_has(kr_port_entry_t *port, uint16_t vlan)
{
    kr_port_trunk_read_lock(port);
    const bmp4096_t *bmp = reinterpret_cast<const bmp4096_t *>(port->pvlan_bmp);
    int has = -1;
    if (bmp != nullptr) {
        // A wrong size word is reported; the read stays inside the bits it names.
        const bitset_t *b = kr_bmp_one(bmp);
        has = 0;
        if (!KR_ASSERT_FAILS(vlan < bitset_numbits(b))) {
            uint8_t byte =
                std::atomic_ref<uint8_t>(const_cast<uint8_t &>(b->bits[vlan / 8])).load(std::memory_order_relaxed);
            has = (byte & (0x80u >> (vlan % 8))) != 0 ? 1 : 0;
        }
    }
    kr_port_trunk_read_unlock(port);
    return has;
}

uint32_t kr_egress_check_pvlan(kr_packet_ctx_t **ctx_ref, kr_port_entry_t *port)
{
    if (KR_ASSERT_FAILS(ctx_ref != NULL && *ctx_ref != NULL)) return 0;
    if (KR_ASSERT_FAILS(port != NULL)) return 0;
    kr_packet_ctx_t *ctx = *ctx_ref;
    uint16_t vlan = ctx->vlan & 0xFFF;

    if (kr_word_get(port->port_mode) == KR_PORT_MODE_TRUNK) {
        uint16_t to = 0;
        if (!pvlan_translate(port, vlan, &to)) return 1;
        if (kr_word_get(port->is_lisp) != 0) {
            PV_DEBUG("lisp_enabled, skip VLAN translation %d --> %d", (int)ctx->vlan, (int)to);
            return 1;
        }
        PV_DEBUG("VLAN translation %d --> %d", (int)ctx->vlan, (int)to);
        ctx->vlan = to;
        return 1;
    }

    switch (kr_word_get(port->pvlan_type)) {
    case KR_PVLAN_TYPE_ISOLATED:
        if (ctx->vlan == kr_word_get(port->pvlan_primary)) return 1;
        return pvlan_refuse(port, ctx, "ISOLATED");
    case KR_PVLAN_TYPE_COMMUNITY:
        if (ctx->vlan == kr_word_get(port->pvlan_primary) || ctx->vlan == kr_word_get(port->pvlan_secondary)) return 1;
        return pvlan_refuse(port, ctx, "COMMUNITY");
    case KR_PVLAN_TYPE_PROMISCUOUS: {
        int has = pvlan_promiscuous_has(port, vlan);
        if (has < 0) {
            PV_ERR("PORT_PVLAN_BMP pvlan PRIMARY, but pvlan_bmp == NULL");
            kr_word_set(port->pvlan_type, KR_PVLAN_TYPE_NONE);
            return 0;
        }
        if (has != 0 || pvlan_refuse(port, ctx, "PRIMARY") != 0) {
            ctx->vlan = kr_word_get(port->pvlan_primary);
            return 1;
        }
        return 0;
    }
    default:
        return 1;
    }
}

// Frees the context's packet after a failed padding.
static uint32_t pad_fail(kr_packet_ctx_t *ctx)
{
    if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    ctx->platform_pkt = nullptr;
    return 1;
}

uint32_t kr_pad_runt(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return 1;
    PV_DEBUG("%s: Runt packet length %d LTL[%d] Vlan[%d]", __func__, (int)ctx->length, (int)ctx->src_ltl,
             (int)ctx->vlan);
    vmk_PktHandle *old = ctx->platform_pkt;
    if (old == nullptr) return 1;
    uint32_t len = std::min(ctx->length, kr_platform_packet_length(old));
    if (len >= KR_MIN_FRAME_LEN) return 0;

    vmk_PktHandle *pkt = kr_platform_packet_alloc(KR_MIN_FRAME_LEN);
    if (pkt == nullptr) {
        PV_ERR("PORT_NO_MEM %s: Couldn't alloc a packet: LTL[%d] Vlan[%d]", __func__, (int)ctx->src_ltl,
               (int)ctx->vlan);
        return pad_fail(ctx);
    }
    // A new packet has no frame yet: its 60 bytes are what must be mapped.
    kr_platform_set_pkt_len(pkt, KR_MIN_FRAME_LEN);
    if (kr_platform_packet_mapped_length(pkt) < KR_MIN_FRAME_LEN) {
        vmk_PktHandle *copy = kr_platform_clone_packet(pkt, KR_MIN_FRAME_LEN, 0);
        if (copy != nullptr) {
            kr_platform_free_packet(pkt);
            pkt = copy;
        }
        if (copy == nullptr || kr_platform_packet_mapped_length(pkt) < KR_MIN_FRAME_LEN) {
            PV_ERR("PORT_MAP_PKT %s: Couldn't map pkt len: LTL[%d] Vlan[%d]", __func__, (int)ctx->src_ltl,
                   (int)ctx->vlan);
            kr_platform_free_packet(pkt);
            return pad_fail(ctx);
        }
    }
    uint8_t *frame = kr_platform_packet_mac_header(pkt);
    // The old frame's bytes may lie beyond its mapped part: copied, not read in place.
    if (frame == nullptr || (len != 0 && kr_platform_copy_unmapped(old, len, 0, frame) != 0)) {
        PV_ERR("PORT_MAP_PKT %s: Couldn't map pkt len: LTL[%d] Vlan[%d]", __func__, (int)ctx->src_ltl,
               (int)ctx->vlan);
        kr_platform_free_packet(pkt);
        return pad_fail(ctx);
    }
    memset(frame + len, 0, KR_MIN_FRAME_LEN - len);
    kr_platform_copy_packet_meta_data(old, pkt);
    kr_platform_set_pkt_len(pkt, KR_MIN_FRAME_LEN);

    kr_platform_free_packet(old);
    kr_packet_take(ctx, pkt);
    PV_DEBUG("%s: Runt packet new length %d", __func__, (int)ctx->length);
    return 0;
}

uint32_t kr_packet_has_vlan_tag(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || ctx->platform_pkt == nullptr) return 0;
    const uint8_t *mac = kr_platform_get_contiguous_header(ctx->platform_pkt, 0, 14);
    if (mac == nullptr) return 0;
    return (((uint32_t)mac[12] << 8) | mac[13]) == 0x8100 ? 1 : 0;
}
