// The basic parse that binds every received frame to its context before any
// stage runs, and the unwrapping of frames injected into a bridge domain.
#include "krparse.h"

#include <algorithm>
#include <cstring>

#include "dravik_inject.h"
#include "krporttable.h"
#include "rq9v.h"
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
    static_assert(KR_PORT_MODE_PVLAN_HOST == KR_PORT_MODE_PVLAN_PROM + 1);
    return mode == KR_PORT_MODE_ACCESS || (uint8_t)(mode - KR_PORT_MODE_PVLAN_PROM) <= 1;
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

// Steps 6 to 8, once the tag is known: the VLAN or bridge domain by the
// port's mode. 'seg_id' and 'native' are the port's as the earlier steps read
// them.
Classified classify_by_mode(kr_packet_ctx_t *ctx, kr_port_entry_t *port, bool tagged, uint32_t seg_id,
                            uint16_t native)
{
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

// The same after the metadata tag was taken with result 'rc'.
Classified classify_decapped(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t rc, uint32_t seg_id,
                             uint16_t native)
{
    if (ctx->platform_pkt == nullptr || rc > 1) {
        kr_sched_count(KR_STAT_VLAN_DECAP_FAIL);
        PARSE_DEBUG("VLAN Decap failed src %d dst %d", (int)ctx->src_ltl, (int)ctx->dest_ltl);
        return Classified::fail;
    }
    return classify_by_mode(ctx, port, rc == 0, seg_id, native);
}

// The VLAN a frame without a tag starts with.
uint16_t default_vlan(const kr_port_entry_t *port, uint32_t seg_id, uint16_t native)
{
    return (seg_id == 0 || port->seg_vlan_mode == 1) ? native : 0;
}

// Steps 1 to 8: length, mapping, addresses, tag and VLAN or bridge domain.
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
    ctx->vlan = default_vlan(port, seg_id, native);
    if (tci == -1) {
        uint32_t rc = kr_vlan_decap(ctx, kr_word_get(port->hw_vlan_cap));
        return classify_decapped(ctx, port, rc, seg_id, native);
    }
    ctx->vlan = (uint16_t)(tci & 0xFFF);
    ctx->cos = (uint8_t)((tci >> 13) & 7);
    return classify_by_mode(ctx, port, true, seg_id, native);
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

// The steps after the classification.
uint32_t parse_classified(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src, Classified c)
{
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

// Every step of the parse, for any frame.
[[gnu::noinline]] uint32_t parse_full(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src,
                                      int32_t tci)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return 1;
    if (KR_ASSERT_FAILS(port != NULL)) return 1;
    return parse_classified(ctx, port, unmatchable_src, classify(ctx, port, tci));
}

// The full parse from the steps after the tag was taken, or known.
[[gnu::noinline]] uint32_t parse_from_decap(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src,
                                            uint32_t rc, uint32_t seg_id, uint16_t native)
{
    return parse_classified(ctx, port, unmatchable_src, classify_decapped(ctx, port, rc, seg_id, native));
}
[[gnu::noinline]] uint32_t parse_from_mode(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src,
                                           bool tagged, uint32_t seg_id, uint16_t native)
{
    return parse_classified(ctx, port, unmatchable_src, classify_by_mode(ctx, port, tagged, seg_id, native));
}

// The usual frame in one pass: long enough and mapped as far as the parse
// wants, on a port whose mode keeps its VLAN (or puts its untagged frames in
// the port's own segment), not on the injection VLAN, and one the quick
// decode takes. A tag in the metadata is taken as the full parse takes it;
// all else is checked before the context is written, and a frame not taken
// goes on through the full parse's later steps from there, with the context
// as those steps expect it. With the VLAN trace on, every frame takes the
// full parse from its start.
static_assert(KR_PARSE_MIN_LEN + 1 >= KR_QUICK_HDR_LEN, "the parse's own checks leave the headers mapped");

// The steps after the tag: 'length', 'vlan' and 'cos' as the tag left them,
// 'quiet' when it was kr_vlan_decap's quick case, whose short-frame mark is
// set here only when the full parse takes over (the source's mark replaces
// it when the parse succeeds). Every check comes before the first write. The
// lambdas are forced inline: a closure the compiler builds on the stack
// costs the usual frame more than the checks.
[[gnu::always_inline]] inline uint32_t parse_quick_tail(kr_packet_ctx_t *ctx, kr_port_entry_t *port,
                                                        uint32_t unmatchable_src, vmk_PktHandle *pkt, uint8_t *frame,
                                                        uint32_t length, uint16_t vlan, uint8_t cos, bool tagged,
                                                        bool quiet, uint32_t seg_id, uint16_t native,
                                                        uint32_t done = 0)
{
    auto head = [&]() __attribute__((always_inline)) {
        ctx->length = length;
        ctx->cos = cos;
        ctx->type = 0;
        ctx->vlan = vlan;
    };
    auto hand_over = [&]() __attribute__((always_inline)) {
        copy_addresses(ctx, frame);
        head();
        if (quiet && length <= KR_VLAN_SHORT_LEN) ctx->unmatchable = 1;
        return parse_from_mode(ctx, port, unmatchable_src, tagged, seg_id, native);
    };
    if (!kr_ipv4_quick_fits(frame, length)) [[unlikely]]
        return hand_over();
    bool segment = false;
    if (is_access_like(kr_word_get(port->port_mode))) {
        // A foreign VLAN is refused or mapped to a domain.
        if (tagged && vlan != native) [[unlikely]]
            return hand_over();
        segment = kr_word_get(port->vlan_vxlan_flag) != 0;
    }
    if (!segment && vlan == KR_INJECT_VLAN) [[unlikely]]
        return hand_over();

    head();
    if (segment) {
        ctx->segment_id = seg_id;
        ctx->vlan = 0;
        ctx->bd = (uint16_t)port->hw_bd;
    }
    kr_ipv4_quick_fill(ctx, frame);
    ctx->unmatchable = (uint8_t)unmatchable_src;
    ctx->basic_checked = pkt;
    ctx->basic_hdr_len = KR_QUICK_HDR_LEN;
    return done;
}

// A frame with a tag in its metadata, or a packet whose look is traced: the
// decap runs as in the full parse, after the steps before it.
[[gnu::noinline]] uint32_t parse_quick_decap(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src,
                                             vmk_PktHandle *pkt, uint8_t *frame)
{
    uint32_t seg_id = kr_word_get(port->seg_id);
    uint16_t native = kr_word_get(port->native_vlan);
    copy_addresses(ctx, frame);
    ctx->cos = 0;
    ctx->type = 0;
    ctx->vlan = default_vlan(port, seg_id, native);
    uint32_t rc = kr_vlan_decap(ctx, kr_word_get(port->hw_vlan_cap));
    if (ctx->platform_pkt != pkt || rc > 1) return parse_from_decap(ctx, port, unmatchable_src, rc, seg_id, native);
    return parse_quick_tail(ctx, port, unmatchable_src, pkt, frame, ctx->length, ctx->vlan, ctx->cos, rc == 0, false,
                            seg_id, native);
}

// A frame whose tag the scheduler hands over.
[[gnu::noinline]] uint32_t parse_quick_given(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src,
                                             int32_t tci, vmk_PktHandle *pkt, uint8_t *frame)
{
    uint32_t seg_id = kr_word_get(port->seg_id);
    uint16_t native = kr_word_get(port->native_vlan);
    return parse_quick_tail(ctx, port, unmatchable_src, pkt, frame, ctx->length, (uint16_t)(tci & 0xFFF),
                            (uint8_t)((tci >> 13) & 7), true, false, seg_id, native);
}

[[gnu::always_inline]] inline uint32_t parse_quick(kr_packet_ctx_t *ctx, kr_port_entry_t *port,
                                                   uint32_t unmatchable_src, int32_t tci, uint32_t one_pass = 0)
{
    uint32_t length = ctx->length;
    vmk_PktHandle *pkt = ctx->platform_pkt;
    uint32_t mapped = ctx->mapped_len;
    if (length <= KR_PARSE_MIN_LEN || (mapped < length && mapped < KR_PARSE_MAP_LEN)) [[unlikely]]
        return parse_full(ctx, port, unmatchable_src, tci);
    if ((kr_debug_print_krvlan & KR_LVL_DEBUG) != 0) [[unlikely]]
        return parse_full(ctx, port, unmatchable_src, tci);
    // A bad packet is the full parse's to report.
    if (!kr_platform_packet_live(pkt) || kr_platform_packet_mapped_length(pkt) < KR_QUICK_HDR_LEN) [[unlikely]]
        return parse_full(ctx, port, unmatchable_src, tci);
    uint8_t *frame = kr_platform_packet_data_header(pkt);
    if (tci != -1) return parse_quick_given(ctx, port, unmatchable_src, tci, pkt, frame);
    if (!kr_platform_untagged_quiet(pkt)) return parse_quick_decap(ctx, port, unmatchable_src, pkt, frame);
    // kr_vlan_decap's quick case.
    length = kr_platform_packet_length(pkt);
    uint32_t seg_id = kr_word_get(port->seg_id);
    uint16_t native = kr_word_get(port->native_vlan);
    return parse_quick_tail(ctx, port, unmatchable_src, pkt, frame, length, default_vlan(port, seg_id, native), 0,
                            false, true, seg_id, native, one_pass);
}

}  // namespace

uint32_t kr_packet_parse_basic(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src, int32_t tci)
{
    if (ctx == nullptr) [[unlikely]]
        return parse_full(ctx, port, unmatchable_src, tci);
    if (port == nullptr) [[unlikely]]
        return parse_full(ctx, port, unmatchable_src, tci);
    return parse_quick(ctx, port, unmatchable_src, tci);
}

uint32_t kr_packet_parse_basic_told(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src,
                                    int32_t tci)
{
    if (ctx == nullptr || port == nullptr) [[unlikely]]
        return parse_full(ctx, port, unmatchable_src, tci);
    return parse_quick(ctx, port, unmatchable_src, tci, KR_PARSE_ONE_PASS);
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
