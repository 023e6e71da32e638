// Frames the data path injects into the host switch as if a port had
// received them: each sender resolves the LTL's host port and queues the
// finished frame on rq9v's input queue.
#include "dravik_inject.h"

#include <atomic>
#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krporttable.h"
#include "rq9v.h"
#include "kr_platform_pkt.h"

#define INJ_ERR(...) KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, __VA_ARGS__)
#define INJ_TRACE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint16_t kEtherArp = 0x0806;
constexpr uint16_t kEtherRarp = 0x8035;
constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherVlan = 0x8100;
// The most frame bytes rq9v's input queue takes.
constexpr uint32_t kInjectFrameMax = 2048;

// ---- Host port resolution ------------------------------------------------------------------------------------

// The first in-use physical entry with the LTL.
uint32_t phys_port(uint32_t ltl) { return kr_phys_ltl_to_port_dev(ltl); }

// A layer-2 device port, else a virtual port (or the service-node or ARP record).
uint32_t device_then_virtual(uint32_t ltl)
{
    uint32_t id = kr_veth_plessor_to_port_dev(ltl);
    return id != 0 ? id : kr_veth_ltl_to_port_dev(ltl);
}

uint32_t queue(uint32_t port_id, const void *frame, uint32_t len, uint32_t vlan)
{
    return wyr_queue_input_packet(port_id, frame, len, (uint16_t)vlan);
}

// ---- Frames built here -----------------------------------------------------------------------------------------

void build_arp(uint8_t frame[KR_ARP_FRAME_SIZE], uint16_t op, const uint8_t *dmac, const uint8_t *smac,
               uint32_t sip, uint32_t tip, const uint8_t *target_hw)
{
    memset(frame, 0, KR_ARP_FRAME_SIZE);
    memcpy(frame, dmac, 6);
    memcpy(frame + 6, smac, 6);
    kr_put_be16(frame + 12, kEtherArp);
    kr_put_be16(frame + 14, 1);
    kr_put_be16(frame + 16, kEtherIpv4);
    frame[18] = 6;
    frame[19] = 4;
    kr_put_be16(frame + 20, op);
    memcpy(frame + 22, smac, 6);
    kr_put_be32(frame + 28, sip);
    if (target_hw != nullptr) memcpy(frame + 32, target_hw, 6);
    kr_put_be32(frame + 38, tip);
}

// ---- The mark of the module's own bridge-domain injections ------------------------------------------------------

std::atomic<uint64_t> g_mark{0};

uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Made once per load, at the first injection, from the host's clocks: no
// frame from outside the module can know it.
uint64_t inject_mark(void)
{
    uint64_t mark = g_mark.load(std::memory_order_acquire);
    if (mark != 0) return mark;
    vmk_TimeVal tv{};
    vmk_GetTimeOfDay(&tv);
    uint64_t seed = vmk_GetTimerCycles() ^ ((uint64_t)tv.usec << 32) ^ (uint64_t)tv.sec ^
                    (uint64_t)(uintptr_t)&seed;
    uint64_t fresh = mix(seed);
    if (fresh == 0) fresh = 1;
    uint64_t expected = 0;
    if (g_mark.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    return expected;
}

uint32_t mark_offset(void) { return kr_platform_tag_required() != 0 ? KR_BD_INJECT_MARK_OFF_TAGGED : KR_BD_INJECT_MARK_OFF; }

}  // namespace

bool kr_bd_inject_is_own(const uint8_t *frame, uint32_t mapped)
{
    uint64_t mark = g_mark.load(std::memory_order_acquire);
    uint32_t off = mark_offset();
    if (frame == nullptr || mark == 0 || mapped < off + KR_BD_INJECT_MARK_LEN) return false;
    return kr_get_be64(frame + off) == mark;
}

int kr_bd_inject_build(uint16_t hwbd, uint8_t *buf, uint32_t len)
{
    // The caller's frame starts at byte 50 and needs its addresses and type.
    if (buf == nullptr || len < KR_INJECT_HDR_LEN + 14) return -1;
    const uint8_t *inner = buf + KR_INJECT_HDR_LEN;
    memmove(buf, inner, 12);
    memset(buf + 12, 0, KR_INJECT_HDR_LEN - 12);
    if (kr_platform_tag_required() != 0) {
        kr_put_be16(buf + 12, kEtherVlan);
        kr_put_be16(buf + 14, KR_INJECT_VLAN);
        memcpy(buf + 16, inner + 12, 2);
        kr_put_be16(buf + 18, hwbd);
    } else {
        memcpy(buf + 12, inner + 12, 2);
        kr_put_be16(buf + KR_BD_INJECT_HWBD_OFF, hwbd);
    }
    kr_put_be64(buf + mark_offset(), inject_mark());
    return 0;
}

// ---- Senders ----------------------------------------------------------------------------------------------------

uint32_t dravik_send_lacp_upstream(uint32_t ltl, const void *frame, uint32_t len)
{
    uint32_t port_id = device_then_virtual(ltl);
    if (port_id == 0) return 0;
    return queue(port_id, frame, len, 0);
}

void dravik_send_ecp_upstream(uint32_t ltl, const void *frame, uint32_t len, uint16_t vlan)
{
    uint32_t port_id = device_then_virtual(ltl);
    if (port_id == 0) {
        INJ_TRACE("Unable to Enqueue the Packet, Invalid Source PortID\n");
        return;
    }
    INJ_TRACE("Enqueuing ECP packet of length %d with Source port %d\n", (int)len, (int)port_id);
    if (queue(port_id, frame, len, vlan) == 0) INJ_TRACE("Error Enqueuing ECP packet\n");
}

void dravik_send_packet(const void *frame, uint32_t len, uint32_t ltl, uint32_t port_type, uint32_t vlan)
{
    uint32_t port_id;
    if (port_type == KR_SEND_PORT_PHYS) {
        port_id = phys_port(ltl);
    } else if (port_type == KR_SEND_PORT_VIRT) {
        port_id = device_then_virtual(ltl);
    } else {
        INJ_ERR("%s: Invalid port type \n", __func__);
        return;
    }
    if (port_id == 0) return;
    // The switch reads a packet's VLAN from its metadata only: a frame that
    // also carries the VLAN in its own tag (the LISP gateway's and ICMP
    // answers) enters without the tag, or the receiving access port's
    // machine would get it tagged.
    const uint8_t *f = static_cast<const uint8_t *>(frame);
    // (Longer frames than the queue takes are refused as they are.)
    if (vlan != 0 && kr_platform_tag_required() == 0 && f != nullptr && len >= 18 && len - 4 <= kInjectFrameMax &&
        kr_get_be16(f + 12) == kEtherVlan && (kr_get_be16(f + 14) & 0xFFF) == (vlan & 0xFFF)) {
        uint8_t untagged[kInjectFrameMax];
        memcpy(untagged, f, 12);
        memcpy(untagged + 12, f + 16, len - 16);
        queue(port_id, untagged, len - 4, vlan);
        return;
    }
    queue(port_id, frame, len, vlan);
}

void dravik_send_arp_request(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                             uint32_t hw, const uint8_t *dmac)
{
    INJ_TRACE("%s: ltl[%d] sip[%x] tip[%x] vlan[%d] hw[%d]\n", __func__, (int)ltl, sip, tip, (int)vlan, (int)hw);
    if (smac == nullptr) return;
    uint32_t port_id = device_then_virtual(ltl);
    if (port_id == 0) return;
    INJ_TRACE("%s: SIP[%x] DIP[%x] BD[%d] %sportID[%x]\n", __func__, sip, tip, (int)vlan, hw != 0 ? "hw " : "",
              port_id);
    uint8_t frame[KR_ARP_FRAME_SIZE];
    build_arp(frame, 1, dmac != nullptr ? dmac : kBroadcast, smac, sip, tip, nullptr);
    queue(port_id, frame, sizeof frame, vlan);
}

void dravik_send_arp_reply(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                           const uint8_t *dmac, uint32_t hw)
{
    INJ_TRACE("%s: ltl[%d] sip[%x] tip[%x] vlan[%d] hw[%d]\n", __func__, (int)ltl, sip, tip, (int)vlan, (int)hw);
    if (smac == nullptr || dmac == nullptr) return;
    uint32_t port_id = kr_veth_plessor_to_port_dev(ltl);
    if (port_id == 0) return;
    INJ_TRACE("%s: SIP[%x] DIP[%x] BD[%d] %s portID[%x]\n", __func__, sip, tip, (int)vlan, hw != 0 ? "hw" : "",
              port_id);
    uint8_t frame[KR_ARP_FRAME_SIZE];
    build_arp(frame, 2, dmac, smac, sip, tip, dmac);
    if (queue(port_id, frame, sizeof frame, vlan) == 0)
        INJ_ERR("Failed to send input pkt (arp_reply) portID[%x] vlan[%d]\n", port_id, (int)vlan);
}

void (*dravik_mac_move_ltl_hook)(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t hw_vlan_rx) = nullptr;

void dravik_send_mac_move_ltl(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t hw_vlan_rx)
{
    if (dravik_mac_move_ltl_hook != nullptr) dravik_mac_move_ltl_hook(ltl, mac, vlan, hw_vlan_rx);
    bool allowed = ltl == 10 || ltl == 12 || (ltl >= KR_LTL_VIRT_FIRST && ltl <= KR_LTL_VIRT_LAST);
    if (!allowed) return;
    uint32_t port_id = kr_veth_ltl_to_port_dev(ltl);
    if (port_id == 0) port_id = kr_veth_plessor_to_port_dev(ltl);
    if (port_id == 0) return;
    dravik_send_mac_move(port_id, mac, vlan, hw_vlan_rx);
}

void dravik_send_mac_move(uint32_t port_id, const uint8_t *mac, uint32_t vlan, uint32_t hw_vlan_rx)
{
    static const uint8_t zero[6] = {};
    if (mac == nullptr || memcmp(mac, zero, 6) == 0) {
        INJ_TRACE("Skipping mac_move addr 00:00:00:00:00:00 on port %d\n", (int)port_id);
        return;
    }
    uint8_t frame[KR_MAC_MOVE_FRAME_SIZE] = {};
    memcpy(frame, kBroadcast, 6);
    memcpy(frame + 6, mac, 6);
    uint32_t h = 14;
    if (hw_vlan_rx == 1 || vlan == 0) {
        kr_put_be16(frame + 12, kEtherRarp);
    } else {
        kr_put_be16(frame + 12, kEtherVlan);
        kr_put_be16(frame + 14, (uint16_t)(vlan & 0xFFF));
        kr_put_be16(frame + 16, kEtherRarp);
        h = 18;
    }
    kr_put_be16(frame + h, 1);
    kr_put_be16(frame + h + 2, kEtherIpv4);
    frame[h + 4] = 6;
    frame[h + 5] = 4;
    kr_put_be16(frame + h + 6, 3);
    memcpy(frame + h + 8, mac, 6);
    memcpy(frame + h + 18, mac, 6);
    queue(port_id, frame, sizeof frame, hw_vlan_rx != 0 ? vlan : 0);
}

uint32_t wyr_send_bd_packet(uint16_t hwbd, uint32_t ltl, uint8_t *buf, uint32_t len)
{
    INJ_TRACE("%s: pkt 0x%lx eth_hdr 0x%lx ethvlhdr 0x%lx\n", __func__, (unsigned long)(uintptr_t)buf,
              (unsigned long)(uintptr_t)(buf != nullptr ? buf + KR_INJECT_HDR_LEN : nullptr),
              (unsigned long)(uintptr_t)buf);
    if (kr_bd_inject_build(hwbd, buf, len) != 0) return 0;

    uint32_t port_id = device_then_virtual(ltl);
    if (port_id == 0) {
        INJ_ERR("%s: Failed to send BD injected packet. No PortID for ltl %d\n", __func__, (int)ltl);
        return 0;
    }
    INJ_TRACE("%s: Sending BD inject packet on BD %d VLAN %d portID %d\n", __func__, (int)hwbd, (int)KR_INJECT_VLAN,
              (int)port_id);
    if (queue(port_id, buf, len, KR_INJECT_VLAN) == 0) {
        INJ_ERR("%s: Send of BD inject packet failed on ltl %d\n", __func__, (int)ltl);
        return 0;
    }
    INJ_TRACE("%s: Sent %d byte packet on HWBD %d (internal VLAN %d) ltl %d\n", __func__, (int)len, (int)hwbd,
              (int)KR_INJECT_VLAN, (int)ltl);
    return 1;
}
