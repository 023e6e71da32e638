// libFuzzer target for the host stand-in's reading of what a tap-vnet
// device hands over: the virtio-net header and the frame behind it become
// a packet with its tag taken off, its large-TCP and checksum marks set or
// the open checksum completed, and short frames padded; a read that cannot
// be carried is dropped. Beyond crashes and sanitizer reports, a finding is
// a packet left alive, a header without requests that changes the frame, a
// large-TCP packet without its MSS or checksum mark, and a frame shorter
// than the wire's least.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The longest read the backend takes: the header and a GSO packet's frame.
    if (size > 10 + 65535 + 18) return 0;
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
            if (len < 14 + 40 || got[12] != 0x08 || got[13] != 0x00) fail("a large packet that is no IPv4 frame");
        }
        vmk_PktRelease(p);
    }
    if (vmksim_PktLiveCount() != live) fail("a packet was left alive");
    return 0;
}
