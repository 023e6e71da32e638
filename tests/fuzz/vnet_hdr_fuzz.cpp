// libFuzzer target for the host stand-in's reading of what a tap-vnet
// device hands over: the virtio-net header and the frame behind it become
// a packet with its tag taken off, its large-TCP and checksum marks set or
// the open checksum completed, and short frames padded; a read that cannot
// be carried is dropped. Beyond crashes and sanitizer reports, a finding is
// a packet left alive, a header without requests that changes the frame, a
// large-TCP packet without its MSS or checksum mark, and a frame shorter
// than the wire's least. The packet then leaves as it would by a port whose
// backend takes no offloads (cut and completed by the host): a finding there
// is a frame that keeps a mark, one longer than its headers and the MSS
// allow, or a TCP or UDP checksum that does not hold.
//
// Input: one read, the 10-byte header then the frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vmkapi_pkt.h"
#include "vmksim_port.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "vnet_hdr_fuzz: %s\n", what);
    abort();
}

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// Whether a frame's TCP or UDP checksum holds over its IP datagram (true for
// anything else, and for UDP over IPv4 without a checksum).
bool transport_sum_holds(const std::vector<uint8_t> &f)
{
    if (f.size() < 14 + 40) return true;
    const uint16_t type = be16(&f[12]);
    const uint8_t *ip = &f[14];
    uint32_t ihl = 0, l4len = 0;
    uint8_t proto = 0;
    uint64_t s = 0;
    if (type == 0x0800 && (ip[0] >> 4) == 4) {
        ihl = (ip[0] & 0xFu) * 4u;
        if (ihl < 20 || be16(ip + 2) < ihl || (be16(ip + 6) & 0x3FFF) != 0) return true;
        l4len = be16(ip + 2) - ihl;
        proto = ip[9];
        for (uint32_t i = 12; i < 20; i += 2) s += be16(ip + i);
    } else if (type == 0x86DD && (ip[0] >> 4) == 6) {
        ihl = 40;
        l4len = be16(ip + 4);
        proto = ip[6];
        for (uint32_t i = 8; i < 40; i += 2) s += be16(ip + i);
    } else {
        return true;
    }
    if ((proto != 6 && proto != 17) || 14 + ihl + l4len > f.size() || l4len < 8) return true;
    const uint8_t *t = ip + ihl;
    if (proto == 17 && type == 0x0800 && be16(t + 6) == 0) return true;
    s += proto + l4len;
    for (uint32_t i = 0; i + 1 < l4len; i += 2) s += be16(t + i);
    if (l4len & 1) s += (uint32_t)t[l4len - 1] << 8;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return s == 0xFFFF;
}

// The packet out of a port without offloads.
void leave_without_offloads(vmk_PktHandle *p)
{
    const bool large = vmk_PktIsLargeTcpPacket(p), marked = large || vmk_PktIsMustCsum(p);
    const uint32_t mss = large ? vmk_PktGetLargeTcpPacketMss(p) : 0;
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    vmk_PktListAppendPkt(&list, p);
    uint32_t cut = 0, dropped = 0;
    vmksim_NicSoftOffload(&list, &cut, &dropped);
    if (cut + dropped > 1 || (!marked && cut + dropped != 0)) fail("the host's cut counted what it did not do");
    for (vmk_PktHandle *q = vmk_PktListGetFirstPkt(&list); q != nullptr; q = q->next) {
        if (vmk_PktIsLargeTcpPacket(q) || (marked && vmk_PktIsMustCsum(q))) fail("a frame left with a mark");
        const uint32_t len = vmk_PktFrameLenGet(q);
        // Ethernet, IP and TCP headers with their options at most.
        if (large && len > 14 + 60 + 60 + mss) fail("a cut frame longer than its headers and the MSS");
        if (marked) {
            std::vector<uint8_t> b(len);
            if (vmk_PktCopyBytesOut(b.data(), len, 0, q) != VMK_OK) fail("a frame that cannot be read");
            if (!transport_sum_holds(b)) fail("a completed checksum that does not hold");
        }
    }
    vmk_PktListReleaseAllPkts(&list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The longest read the backend takes: the header and a GSO packet's frame.
    if (size > 10 + 65535 + 18 + 40) return 0;
    const uint64_t live = vmksim_PktLiveCount();
    vmk_PktHandle *p = vmksim_VnetReceive(data, (uint32_t)size);
    const bool plain = size >= 10 && data[0] == 0 && data[1] == 0;
    if (p == nullptr) {
        if (plain && size >= 24) fail("a frame without requests was dropped");
    } else {
        const uint32_t len = vmk_PktFrameLenGet(p);
        std::vector<uint8_t> got(len);
        if (vmk_PktCopyBytesOut(got.data(), len, 0, p) != VMK_OK) fail("the packet cannot be read");
        if (len < 60) fail("a frame shorter than 60 bytes");
        const uint32_t n = (uint32_t)size - 10;
        const bool tagged = n >= 18 && data[10 + 12] == 0x81 && data[10 + 13] == 0x00;
        if (plain && !tagged) {
            if (len != (n < 60 ? 60 : n) || memcmp(got.data(), data + 10, n < len ? n : len) != 0)
                fail("a frame without requests was changed");
        }
        if (vmk_PktIsLargeTcpPacket(p)) {
            const uint16_t gso_size = (uint16_t)(data[4] | data[5] << 8);
            if (vmk_PktGetLargeTcpPacketMss(p) != gso_size || gso_size == 0) fail("a large TCP packet's MSS");
            if (!vmk_PktIsMustCsum(p)) fail("a large TCP packet without the checksum mark");
            const bool ip = (got[12] == 0x08 && got[13] == 0x00) || (got[12] == 0x86 && got[13] == 0xDD);
            if (len < 14 + 40 || !ip) fail("a large packet that is no IP frame");
        }
        leave_without_offloads(p);
    }
    if (vmksim_PktLiveCount() != live) fail("a packet was left alive");
    return 0;
}
