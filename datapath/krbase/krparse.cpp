// The basic parse that binds every received frame to its context before any
// stage runs, and the unwrapping of frames injected into a bridge domain.
#include "krparse.h"

#include <algorithm>
#include <cstring>

#include "dravik_inject.h"
#include "kr_placeholders.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krdecode_quick.h"
#include "krlog.h"
#include "krsched.h"

#define PARSE_DEBUG(...) KR_LOG(kr_debug_print_krsched, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t ETH_HDR_LEN = 14;

// The frame's Ethernet header when it is mapped, else null.
const uint8_t *mapped_eth_header(const kr_packet_ctx_t *ctx)
{
    if (ctx->platform_pkt == nullptr) return nullptr;
    return kr_platform_get_contiguous_header(ctx->platform_pkt, 0, ETH_HDR_LEN);
}

bool eth_header_mapped(const kr_packet_ctx_t *ctx) { return mapped_eth_header(ctx) != nullptr; }

// Makes the first min(length, 66) bytes mapped. A clone replaces the packet
// it was made from, so the caller frees whatever the context holds.
bool map_front(kr_packet_ctx_t *ctx)
{
    uint32_t needed = std::min(ctx->length, KR_PARSE_MAP_LEN);
    if (ctx->mapped_len >= needed) return true;
    vmk_PktHandle *before = ctx->platform_pkt;
    kr_packet_map_len(ctx, needed);   // counts the remap and its failures
    if (ctx->platform_pkt == before || ctx->mapped_len < needed) {
        PARSE_DEBUG("Context Mapped Length %d needed %d", (int)ctx->mapped_len, (int)needed);
        return false;
    }
    return true;
}

void copy_addresses(kr_packet_ctx_t *ctx, const uint8_t *eth)
{
    memcpy(ctx->dmac, eth, 6);
    memcpy(ctx->smac, eth + 6, 6);
    ctx->hdr_len = ETH_HDR_LEN;
}

bool is_access_like(uint8_t mode)
{
    return mode == KR_PORT_MODE_ACCESS || mode == KR_PORT_MODE_PVLAN_PROM || mode == KR_PORT_MODE_PVLAN_HOST;
}

// Outcome of the classification steps.
enum class Classified { decode, segment, fail };

// A tagged frame of a foreign VLAN on a port that maps VLANs to bridge domains.
Classified classify_mapped(kr_packet_ctx_t *ctx, kr_port_entry_t *port)
{
    PARSE_DEBUG("Access vlan %d on port %d dst %d mode %d with mappings", (int)ctx->vlan, (int)ctx->src_ltl,
                (int)ctx->dest_ltl, (int)kr_word_get(port->port_mode));
    uint32_t swbd = port->d2b_table != nullptr ? port->d2b_table[ctx->vlan & 0xFFF] : 0;
    PARSE_DEBUG("vlan %d mapped to swbd %d", (int)ctx->vlan, (int)swbd);
    if (swbd == 0) {
        PARSE_DEBUG("no mapping present for this vlan. Drop packet");
        return Classified::fail;
    }
    uint32_t hwbd = kr_swbd_to_hwbd(swbd);
    kr_bd_t *bd = nullptr;
    if (!KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) bd = kr_hwbd_to_bd(hwbd);
    if (bd == nullptr) {
        PARSE_DEBUG("no valid bd pointer. Drop packet");
        return Classified::fail;
    }
    ctx->bd = (uint16_t)hwbd;
    ctx->vlan = 0;
    ctx->segment_id = kr_word_get(bd->segment_id);
    PARSE_DEBUG("vlan %d mapped to segment id %d", (int)ctx->vlan, (int)ctx->segment_id);
    return Classified::segment;
}

// Steps 1 to 8: length, mapping, addresses, tag and VLAN or bridge domain.
// 'failed_early' tells the caller to count the frame as unparseable.
Classified classify(kr_packet_ctx_t *ctx, kr_port_entry_t *port, int32_t tci)
{
    if (ctx->length <= KR_PARSE_MIN_LEN) {
        kr_sched_count(KR_STAT_IDS_TOO_SMALL);
        PARSE_DEBUG("Packet on src %d too small", (int)ctx->src_ltl);
        return Classified::fail;
    }
    if (!map_front(ctx)) return Classified::fail;
    const uint8_t *eth = mapped_eth_header(ctx);
    if (eth == nullptr) {
        kr_sched_count(KR_STAT_NO_MAPPED_HDR);
        PARSE_DEBUG("No ethernet header on src %d", (int)ctx->src_ltl);
        return Classified::fail;
    }
    copy_addresses(ctx, eth);
    ctx->cos = 0;
    ctx->type = 0;

    uint32_t seg_id = kr_word_get(port->seg_id);
    uint16_t native = kr_word_get(port->native_vlan);
    ctx->vlan = (seg_id == 0 || port->seg_vlan_mode == 1) ? native : 0;

    bool tagged;
    if (tci == -1) {
        uint32_t rc = kr_vlan_decap(ctx, kr_word_get(port->hw_vlan_cap));
        if (ctx->platform_pkt == nullptr || rc > 1) {
            kr_sched_count(KR_STAT_VLAN_DECAP_FAIL);
            PARSE_DEBUG("VLAN Decap failed src %d dst %d", (int)ctx->src_ltl, (int)ctx->dest_ltl);
            return Classified::fail;
        }
        tagged = rc == 0;
    } else {
        ctx->vlan = (uint16_t)(tci & 0xFFF);
        ctx->cos = (uint8_t)((tci >> 13) & 7);
        tagged = true;
    }

    uint8_t mode = kr_word_get(port->port_mode);
    if (!is_access_like(mode)) return Classified::decode;
    bool maps = kr_word_get(port->vlan_vxlan_flag) != 0;
    if (!tagged || ctx->vlan == native) {
        if (!maps) return Classified::decode;
        ctx->segment_id = seg_id;
        ctx->vlan = 0;
        ctx->bd = (uint16_t)port->hw_bd;
        return Classified::segment;
    }
    if (!maps) {
        kr_sched_count(KR_STAT_IDS_ACCESS_VLAN);
        PARSE_DEBUG("Non-access vlan %d on port %d dst %d mode %d", (int)ctx->vlan, (int)ctx->src_ltl,
                    (int)ctx->dest_ltl, (int)mode);
        return Classified::fail;
    }
    return classify_mapped(ctx, port);
}

// Only the module's own injections carry its mark: a frame of VLAN 3972 from
// a virtual machine or an uplink is an ordinary frame of that VLAN, which
// chooses no bridge domain.
bool own_injection(const kr_packet_ctx_t *ctx)
{
    uint32_t len = std::min<uint32_t>(ctx->mapped_len, KR_INJECT_HDR_LEN_TAGGED);
    const uint8_t *frame = ctx->platform_pkt != nullptr ? kr_platform_get_contiguous_header(ctx->platform_pkt, 0, len)
                                                        : nullptr;
    return kr_bd_inject_is_own(frame, frame != nullptr ? len : 0);
}

uint32_t parse_failed(kr_port_entry_t *port, bool unparseable)
{
    kr_count_add(port->rx_drops, 1);
    if (unparseable) kr_sched_count(KR_STAT_UNPARSEABLE);
    return 1;
}

// Every step of the parse, for any frame.
[[gnu::noinline]] uint32_t parse_full(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src, int32_t tci)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return 1;
    if (KR_ASSERT_FAILS(port != NULL)) return 1;
    Classified c = classify(ctx, port, tci);
    if (c == Classified::fail) return parse_failed(port, true);

    if (c == Classified::decode && ctx->vlan == KR_INJECT_VLAN && own_injection(ctx)) {
        PARSE_DEBUG("%s: Got packet on Inject VLAN %d", __func__, (int)ctx->vlan);
        if (kr_decode_injected_bd(ctx) != 0) {
            PARSE_DEBUG("%s: BD Injection packet failed parsing", __func__);
            kr_sched_count(KR_STAT_BD_INJ_DROPS);
            return parse_failed(port, false);
        }
    }
    if (uint32_t failed = kr_basic_decode_n_check(ctx); failed != 0) [[unlikely]] {
        if (failed == 1)
            PARSE_DEBUG("%s: IDS L2 checks failed on vlan[%d]", __func__, (int)ctx->vlan);
        else
            PARSE_DEBUG("%s: IDS L3 checks failed on vlan[%d]", __func__, (int)ctx->vlan);
        return parse_failed(port, false);
    }
    ctx->unmatchable = (uint8_t)unmatchable_src;
    ctx->basic_checked = ctx->platform_pkt;
    ctx->basic_hdr_len = ctx->hdr_len;
    return 0;
}

// The usual frame in one pass: long enough and mapped as far as the parse
// wants, with no tag in its metadata, on a port whose mode keeps its VLAN
// (or puts its untagged frames in the port's own segment), not on the
// injection VLAN, and one the quick decode takes. The same fields as the full
// parse, with no step that could log, count or refuse; with the VLAN trace
// on, the decap's quick case is off and so is this. Every check comes before
// the first write: otherwise the full parse runs from the start.
static_assert(KR_PARSE_MIN_LEN + 1 >= KR_QUICK_HDR_LEN, "the parse's own checks leave the headers mapped");
[[gnu::always_inline]] inline bool parse_quick(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src,
                                               int32_t tci)
{
    uint32_t length = ctx->length;
    if (length <= KR_PARSE_MIN_LEN || ctx->mapped_len < std::min(length, KR_PARSE_MAP_LEN)) return false;
    vmk_PktHandle *pkt = ctx->platform_pkt;
    // A packet the host would report as bad is the full parse's to report.
    if ((kr_debug_print_krvlan & KR_LVL_DEBUG) != 0 || !kr_platform_untagged_quiet(pkt)) return false;
    if (tci == -1) length = kr_platform_packet_length(pkt);
    if (kr_platform_packet_mapped_length(pkt) < KR_QUICK_HDR_LEN) return false;
    uint8_t *frame = kr_platform_packet_data_header(pkt);
    if (!kr_ipv4_quick_fits(frame, length)) return false;

    uint32_t seg_id = kr_word_get(port->seg_id);
    uint16_t native = kr_word_get(port->native_vlan);
    uint16_t vlan = tci != -1 ? (uint16_t)(tci & 0xFFF) : (seg_id == 0 || port->seg_vlan_mode == 1) ? native : 0;
    bool segment = false;
    if (is_access_like(kr_word_get(port->port_mode))) {
        // A foreign VLAN is refused or mapped to a domain: the full parse's.
        if (tci != -1 && vlan != native) return false;
        segment = kr_word_get(port->vlan_vxlan_flag) != 0;
    }
    if (!segment && vlan == KR_INJECT_VLAN) return false;

    kr_ipv4_quick_fill(ctx, frame);
    memcpy(ctx->dmac, frame, 6);
    memcpy(ctx->smac, frame + 6, 6);
    ctx->length = length;
    ctx->cos = tci != -1 ? (uint8_t)((tci >> 13) & 7) : 0;
    ctx->type = 0;
    if (segment) {
        ctx->segment_id = seg_id;
        ctx->vlan = 0;
        ctx->bd = (uint16_t)port->hw_bd;
    } else {
        ctx->vlan = vlan;
    }
    ctx->unmatchable = (uint8_t)unmatchable_src;
    ctx->basic_checked = pkt;
    ctx->basic_hdr_len = KR_QUICK_HDR_LEN;
    return true;
}

}  // namespace

uint32_t kr_packet_parse_basic(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src, int32_t tci)
{
    if (ctx != nullptr && port != nullptr && parse_quick(ctx, port, unmatchable_src, tci)) [[likely]]
        return 0;
    return parse_full(ctx, port, unmatchable_src, tci);
}

uint32_t kr_decode_injected_bd(kr_packet_ctx_t *ctx)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return 1;
    uint32_t src = ctx->src_ltl;
    bool may_inject = (src >= KR_LTL_VIRT_FIRST && src <= KR_LTL_VIRT_LAST) || src == KR_LTL_SDP || src == KR_LTL_ARP;
    if (!may_inject) {
        kr_sched_count(KR_STAT_BD_INJ_NON_VIRT);
        PARSE_DEBUG("%s: Drop BD Injected packet on non-virtual LTL %d", __func__, (int)src);
        return 1;
    }
    if (!eth_header_mapped(ctx) || ctx->mapped_len < 16) {
        kr_sched_count(KR_STAT_NO_MAPPED_HDR);
        PARSE_DEBUG("%s: No ethernet header on src %d", __func__, (int)src);
        return 1;
    }
    const uint8_t *outer = kr_platform_get_contiguous_header(ctx->platform_pkt, 0, 16);
    ctx->bd = (uint16_t)((outer[14] << 8) | outer[15]);
    PARSE_DEBUG("%s: Extracted HWBD %d from packets with length %d src_ltl %d", __func__, (int)ctx->bd,
                (int)ctx->length, (int)src);

    uint32_t strip = kr_platform_tag_required() != 0 ? KR_INJECT_HDR_LEN_TAGGED : KR_INJECT_HDR_LEN;
    // An outer header longer than the frame leaves nothing to deliver.
    if (ctx->length <= strip + KR_PARSE_MIN_LEN) {
        kr_sched_count(KR_STAT_IDS_TOO_SMALL);
        PARSE_DEBUG("Packet on src %d too small", (int)src);
        return 1;
    }
    uint32_t inner_len = ctx->length - strip;
    if (kr_strip_packet(ctx->platform_pkt, strip) != 0 || kr_platform_set_pkt_len(ctx->platform_pkt, inner_len) != 0) {
        PARSE_DEBUG("%s: Stripped packet length %d", __func__, (int)kr_platform_packet_length(ctx->platform_pkt));
        return 1;
    }
    kr_platform_pkt_update_header_info(ctx->platform_pkt);
    kr_packet_take(ctx, ctx->platform_pkt);
    PARSE_DEBUG("%s: Stripped packet length %d", __func__, (int)ctx->length);

    if (ctx->length <= KR_PARSE_MIN_LEN) {
        kr_sched_count(KR_STAT_IDS_TOO_SMALL);
        PARSE_DEBUG("Packet on src %d too small", (int)src);
        return 1;
    }
    uint32_t needed = std::min(ctx->length, KR_PARSE_MAP_LEN);
    if (ctx->mapped_len < needed) {
        kr_packet_map_len(ctx, needed);
        if (ctx->mapped_len < needed) {
            PARSE_DEBUG("Context Mapped Length %d needed %d", (int)ctx->mapped_len, (int)needed);
            return 1;
        }
    }
    const uint8_t *eth = mapped_eth_header(ctx);
    if (eth == nullptr) {
        kr_sched_count(KR_STAT_NO_MAPPED_HDR);
        PARSE_DEBUG("%s: No ethernet header on src %d", __func__, (int)src);
        return 1;
    }
    copy_addresses(ctx, eth);
    return 0;
}
