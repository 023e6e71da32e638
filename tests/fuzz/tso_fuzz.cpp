// libFuzzer target for the software segmentation: any frame marked large TCP
// with a fuzzed MSS goes through the plain cut (kr_sw_tso, a fuzzed MTU and
// header offset) or, behind a small packet in a context's list, through the
// late cut of encapsulated packets (vxlan_late_tso, the uplink's MTU
// fuzzed), mapped in part or shared with a clone, with an allocation made
// to fail if asked. Every packet must come back: the live count returns to
// its start after each input. A cut must also keep the payload: the
// segments' lengths add up to their headers and the frame's payload, and
// none is longer than the MTU allows.
//
// Input: a selector byte (bit 0: the plain cut; bit 1: the hardware tag;
// bit 2: only the mapped-length byte's bytes mapped; bit 3: the frame a
// read-only clone; bit 4: the uplink offloads VXLAN; bit 5: the checksum
// mark; bit 6: the packet call named by the fail byte fails after that
// many passes; bit 7: a multi-destination LTL), MSS and MTU (big-endian
// u16 each), the header offset of the plain cut, the mapped length, the
// fail byte, then the frame.
#include <cstdint>
#include <cstring>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krlisp.h"
#include "krlisp_tso.h"
#include "krpacket.h"
#include "krporttable.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kUplink = 17, kVm = 60;
constexpr uint32_t kMaxFrame = 65535 + 64;
constexpr uint32_t kTunnelHdr = KR_VXLAN_TSO_HDR;   // the outer headers and the inner Ethernet header
const uint8_t kSmall[60] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0, 0, 0, 0x02, 0x08, 0x08, 0x00};

kr_port_entry_t *g_uplink;
const char *const kFailing[] = {"vmk_PktAlloc", "vmk_PktPartialCopyWithHeadroom", "vmk_PktClone",
                                "vmk_PktPushHeadroom"};
int g_fail = -1;   // the fail byte when bit 6 asks for a failure

// Arms the failure just before the cut, after the input's own packets.
void arm()
{
    if (g_fail >= 0) vmksim_PktFailAfter(kFailing[g_fail % 4], (uint32_t)g_fail >> 2, 1);
}

void start()
{
    dp_fuzz_start("tso_fuzz", "tso");
    uint8_t t[4];
    kr_put_le32(t, KR_PORT_TYPE_PHYS);
    if (kr_create_port(kUplink, t) != 0) dp_fuzz_fail("the uplink could not be made");
    kr_put_le32(t, KR_PORT_TYPE_VIRT);
    if (kr_create_port(kVm, t) != 0) dp_fuzz_fail("the virtual port could not be made");
    g_uplink = kr_get_ltl_port_entry(kUplink);
}

// The IP and TCP header lengths and the payload at 'l3' of the frame, as
// a cut must see them; false when the frame is no whole TCP segment there
// (over IPv6, TCP right behind the fixed header).
bool tcp_of(const uint8_t *f, uint32_t len, uint32_t l3, uint32_t *hdrs, uint32_t *payload)
{
    if (len >= l3 + 40 && (f[l3] >> 4) == 6) {
        if (f[l3 + 6] != 6 || len < l3 + 60) return false;
        const uint32_t ht = (f[l3 + 52] >> 4) * 4u, plen = kr_get_be16(f + l3 + 4);
        if (ht < 20 || plen < ht || l3 + 40 + plen > len) return false;
        *hdrs = l3 + 40 + ht;
        *payload = plen - ht;
        return true;
    }
    if (len < l3 + 20 || (f[l3] >> 4) != 4 || f[l3 + 9] != 6) return false;
    const uint32_t hi = (f[l3] & 0xFu) * 4;
    if (hi < 20 || len < l3 + hi + 20) return false;
    const uint32_t ht = (f[l3 + hi + 12] >> 4) * 4u, total = kr_get_be16(f + l3 + 2);
    if (ht < 20 || total < hi + ht || l3 + total > len) return false;
    *hdrs = l3 + hi + ht;
    *payload = total - hi - ht;
    return true;
}

// The segments' lengths against the frame's headers and payload.
void check_cut(const uint32_t *lens, uint32_t n, uint32_t hdrs, uint32_t payload, uint32_t mtu)
{
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (lens[i] <= hdrs) dp_fuzz_fail("a segment without payload");
        if (mtu != 0 && lens[i] > mtu) dp_fuzz_fail("a segment longer than the MTU allows");
        sum += lens[i] - hdrs;
    }
    if (sum != payload) dp_fuzz_fail("the segments do not add up to the payload");
}

vmk_PktHandle *packet(const uint8_t *frame, uint32_t len, uint32_t mapped, bool shared, vmk_PktHandle **orig)
{
    vmk_PktHandle *p = vmksim_PktCreate(frame, len, mapped, 64);
    if (p == nullptr) dp_fuzz_fail("no packet");
    *orig = nullptr;
    if (!shared) return p;
    vmk_PktHandle *c = nullptr;
    if (vmk_PktClone(p, &c) != VMK_OK || c == nullptr) dp_fuzz_fail("no clone");
    *orig = p;
    return c;
}

void plain(uint8_t sel, uint16_t mss, int32_t mtu, uint16_t l3, const uint8_t *frame, uint32_t len, uint32_t mapped)
{
    vmk_PktHandle *orig;
    vmk_PktHandle *frame_pkt = packet(frame, len, mapped, (sel & 8) != 0, &orig);
    kr_platform_packet_set_large_tcp(frame_pkt, mss);
    if ((sel & 0x20) != 0) kr_platform_packet_set_must_csum(frame_pkt);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) dp_fuzz_fail("no context");
    alignas(16) uint8_t ls[64];
    vmk_PktList out = reinterpret_cast<vmk_PktList>(ls);
    kr_platform_pktlist_clear(out);
    vmk_PktHandle *ref = frame_pkt;
    arm();
    const int32_t rc = kr_sw_tso(ctx, &ref, out, l3, mtu);
    vmksim_PktFailClear();
    const uint32_t n = kr_platform_pktlist_size(out);
    if (rc > 0) {
        if (ref != nullptr || (uint32_t)rc != n) dp_fuzz_fail("a cut's count or reference is wrong");
        uint32_t hdrs = 0, payload = 0;
        if (!tcp_of(frame, len, l3, &hdrs, &payload)) dp_fuzz_fail("a frame that is no TCP segment was cut");
        static uint32_t lens[65536];
        uint32_t i = 0;
        for (vmk_PktHandle *p = kr_platform_pktlist_head(out); p != nullptr; p = kr_platform_pktlist_next(out, p))
            lens[i++] = kr_platform_packet_length(p);
        check_cut(lens, n, hdrs, payload, (uint32_t)mtu);
    } else {
        if (n != 0) dp_fuzz_fail("packets left in the list of a failed cut");
        if (rc == 0 && ref != frame_pkt) dp_fuzz_fail("a frame that needed no cut was taken");
    }
    kr_platform_pktlist_free(out);
    if (ref != nullptr) kr_platform_packet_free(ref);
    if (orig != nullptr) kr_platform_packet_free(orig);
    kr_free_packet(ctx);
}

void late(uint8_t sel, uint16_t mss, uint16_t mtu, const uint8_t *frame, uint32_t len, uint32_t mapped)
{
    g_uplink->mtu = mtu;
    g_uplink->uplink_offload_flags = (sel & 0x10) != 0 ? 1 : 0;
    vmk_PktHandle *orig;
    vmk_PktHandle *large = packet(frame, len, mapped, (sel & 8) != 0, &orig);
    kr_platform_packet_set_large_tcp(large, mss);
    if ((sel & 0x20) != 0) kr_platform_packet_set_must_csum(large);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) dp_fuzz_fail("no context");
    kr_packet_setup_context(ctx, large, kVm);
    vmk_PktHandle *small = vmksim_PktCreate(kSmall, sizeof kSmall, sizeof kSmall, 64);
    if (small == nullptr) dp_fuzz_fail("no packet");
    kr_platform_pktlist_enqueue(ctx->pktlist, small, nullptr);
    kr_platform_pktlist_enqueue(ctx->pktlist, large, nullptr);
    ctx->dest_ltl = (sel & 0x80) != 0 ? 9000 : kUplink;
    ctx->lisp_flags |= LISP_ENCAPSULATED;
    ctx->hw_tag = (sel & 2) != 0 ? 1 : 0;
    ctx->vlan = 100;
    ctx->cos = 5;
    arm();
    vxlan_late_tso(ctx);
    vmksim_PktFailClear();
    const uint32_t n = kr_platform_pktlist_size(ctx->pktlist);
    if (n == 0 || kr_platform_pktlist_head(ctx->pktlist) != small) dp_fuzz_fail("the packet before the cut moved");
    if (n > 2) {
        uint32_t hdrs = 0, payload = 0;
        if (!tcp_of(frame, len, kTunnelHdr, &hdrs, &payload)) dp_fuzz_fail("a packet that is no TCP segment was cut");
        static uint32_t lens[KR_VXLAN_TSO_MAX_SEGS + 1];
        uint32_t i = 0;
        for (vmk_PktHandle *p = kr_platform_pktlist_next(ctx->pktlist, small); p != nullptr;
             p = kr_platform_pktlist_next(ctx->pktlist, p)) {
            if (i == KR_VXLAN_TSO_MAX_SEGS) dp_fuzz_fail("more segments than the cut's limit");
            lens[i++] = kr_platform_packet_length(p);
        }
        check_cut(lens, i, hdrs, payload, ctx->dest_ltl == kUplink ? mtu : 1500);
    }
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    kr_free_packet(ctx);
    if (orig != nullptr) kr_platform_packet_free(orig);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8 || size - 8 > kMaxFrame) return 0;
    const uint8_t sel = data[0];
    const uint16_t mss = kr_get_be16(data + 1), mtu = kr_get_be16(data + 3);
    const uint16_t l3 = data[5];
    const uint8_t *frame = data + 8;
    const uint32_t len = (uint32_t)(size - 8);
    const uint32_t mapped = (sel & 4) != 0 ? data[6] : len;
    const uint64_t live = vmksim_PktLiveCount();
    const dp_fuzz_held_t before = dp_fuzz_held();
    g_fail = (sel & 0x40) != 0 ? data[7] : -1;
    if ((sel & 1) != 0)
        plain(sel, mss, mtu, l3, frame, len, mapped);
    else
        late(sel, mss, mtu, frame, len, mapped);
    if (vmksim_PktLiveCount() != live) dp_fuzz_fail("packets not counted back to their start");
    dp_fuzz_check_returned(before, "a packet was left alive or freed twice");
    return 0;
}
