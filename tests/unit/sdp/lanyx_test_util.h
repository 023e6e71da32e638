// What the lanyx tunnel's tests share: a packet context carrying a frame on
// the stand-in's packet, a service result for it, layer-2 and layer-3 nodes
// of a header version, and lanyx headers written byte by byte as they lie on
// the wire with their CRC from crcmod's "modbus" function (the system's
// Python), not from the tunnel's own code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krpacket.h"
#include "krsdp_vsn.h"
#include "krsdptun.h"
#include "sdp_test_util.h"
#include "vmksim.h"

namespace lanyx_test {

using sdp_test::Bytes;

// A context with the full reset carrying 'frame': 'mapped' bytes of it
// mapped (all when negative) behind 'headroom' bytes of room, its service
// result zeroed. The packet is freed with the context unless a case took it
// (set ctx->platform_pkt to null).
struct Frame {
    explicit Frame(const Bytes &frame, int mapped = -1, uint16_t headroom = 0)
        : ctx(new kr_packet_ctx_t{}), result(new kr_vns_sdp_result_t{})
    {
        kr_init_packet_context(ctx.get());
        const uint32_t m = mapped < 0 ? (uint32_t)frame.size() : (uint32_t)mapped;
        ctx->platform_pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), m, headroom);
        ctx->length = kr_platform_packet_length(ctx->platform_pkt);
        ctx->mapped_len = (uint16_t)kr_platform_packet_mapped_length(ctx->platform_pkt);
        ctx->vns_result = result.get();
    }
    ~Frame()
    {
        if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    uint8_t *data() const { return kr_platform_packet_contents(ctx->platform_pkt); }
    uint32_t length() const { return kr_platform_packet_length(ctx->platform_pkt); }
    Bytes bytes() const { return Bytes(data(), data() + length()); }

    std::unique_ptr<kr_packet_ctx_t> ctx;
    std::unique_ptr<kr_vns_sdp_result_t> result;
};

inline Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A packet context of the pool's shape (the embedded list behind it), from
// std::aligned_alloc.
struct CtxDeleter {
    void operator()(kr_packet_ctx_t *c) const { std::free(c); }
};
using CtxPtr = std::unique_ptr<kr_packet_ctx_t, CtxDeleter>;

// CRC-16, reflected 0xA001, initial 0xFFFF, bit by bit.
inline uint16_t crc16(const uint8_t *p, size_t n)
{
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c & 1) != 0 ? (uint16_t)((c >> 1) ^ 0xA001) : (uint16_t)(c >> 1);
    }
    return c;
}

// A stand-in node's answer, in place, to the version-1 request 'f' (its
// 22-byte head and header): the frame sent back from 'node_mac' to
// 'service_mac' behind a response header keeping the request's direction,
// ports, VLAN and flow id, with 'verdict' (0 deny, 1 permit), the offload
// asked and the node's index; empty when 'f' is no such request.
inline Bytes v1_response(Bytes f, const sdp_test::Mac &service_mac, const sdp_test::Mac &node_mac, uint16_t node,
                         uint8_t verdict)
{
    constexpr uint32_t kHead = KR_VNS_L2_ENCAP_LEN, kHeader = 52;
    if (f.size() < kHead + kHeader || f[kHead] != 1 || f[kHead + 1] != KR_LANYX_REQUEST) return {};
    memcpy(&f[0], service_mac.data(), 6);
    memcpy(&f[6], node_mac.data(), 6);
    uint8_t *h = &f[kHead];
    h[1] = KR_LANYX_RESPONSE;
    h[21] = verdict;
    kr_put_be16(h + 22, 1);   // offload: later frames are not sent
    memset(h + 24, 0, 4);
    kr_put_be16(h + 36, node);
    h[16] = h[17] = 0;
    uint8_t host[kHeader];
    for (uint32_t w = 0; w < kHeader; w += 4)
        for (uint32_t i = 0; i < 4; i++) host[w + i] = h[w + 3 - i];
    kr_put_be16(h + 16, crc16(host, kHeader));
    return f;
}

// Writes the checksum of the 20-byte IPv4 header at 'ip'.
inline void ipv4_checksum(uint8_t *ip)
{
    ip[10] = ip[11] = 0;
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
}

// Hex text, spaces ignored, into bytes.
inline Bytes unhex(const std::string &text)
{
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\n') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    return out;
}

// True when the system's Python has crcmod.
inline bool have_crcmod()
{
    return access("/usr/bin/python3", X_OK) == 0 &&
           system("/usr/bin/python3 -c 'import crcmod.predefined' >/dev/null 2>&1") == 0;
}

// crcmod's "modbus" CRC of each buffer (one Python run for all).
inline std::vector<uint16_t> modbus_crcs(const std::vector<Bytes> &buffers)
{
    char in_path[] = "/tmp/lanyx_crc_XXXXXX";
    const int fd = mkstemp(in_path);
    EXPECT_GE(fd, 0);
    std::string lines;
    for (const Bytes &b : buffers) lines += sdp_test::hex(b.data(), b.size()) + "\n";
    EXPECT_EQ(write(fd, lines.data(), lines.size()), (ssize_t)lines.size());
    close(fd);
    const std::string cmd = std::string("/usr/bin/python3 -c '") +
                            "import sys, crcmod.predefined\n"
                            "f = crcmod.predefined.mkCrcFun(\"modbus\")\n"
                            "for line in open(sys.argv[1]):\n"
                            "    print(f(bytes.fromhex(line.strip())))\n"
                            "' " + in_path;
    std::vector<uint16_t> out;
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (p != nullptr) {
        unsigned value = 0;
        while (fscanf(p, "%u", &value) == 1) out.push_back((uint16_t)value);
        EXPECT_EQ(pclose(p), 0);
    }
    unlink(in_path);
    EXPECT_EQ(out.size(), buffers.size());
    return out;
}

// A header in wire form reversed word by word (its host order) with the CRC
// field zero: what the CRC covers. 'len' bytes, whole words reversed.
inline Bytes crc_input(const Bytes &wire, size_t len)
{
    Bytes h(wire.begin(), wire.begin() + (std::ptrdiff_t)len);
    h[16] = h[17] = 0;
    for (size_t at = 0; at + 4 <= len; at += 4) std::swap(h[at], h[at + 3]), std::swap(h[at + 1], h[at + 2]);
    return h;
}

// Puts crcmod's CRC of each wire header (its whole length) at bytes 16-17,
// most significant byte first.
inline void fill_crcs(std::vector<Bytes *> headers)
{
    std::vector<Bytes> inputs;
    for (Bytes *h : headers) inputs.push_back(crc_input(*h, h->size()));
    const std::vector<uint16_t> crcs = modbus_crcs(inputs);
    for (size_t i = 0; i < headers.size() && i < crcs.size(); i++) {
        (*headers[i])[16] = (uint8_t)(crcs[i] >> 8);
        (*headers[i])[17] = (uint8_t)crcs[i];
    }
}

// A usable node of 'version' in the running service data path: at layer 2
// in hardware bridge domain 'bd' with a configured MAC, or at layer 3 at
// 'ip' (host order).
inline void l2_node(uint16_t index, uint16_t bd, const sdp_test::Mac &mac, uint8_t version, uint8_t type = 0)
{
    sdp_test::vsn_cfg c{.index = index, .ip = sdp_test::ip4(10, 1, 0, (uint8_t)index), .type = type, .bd = bd};
    ASSERT_EQ(kr_vns_sdp_vsn_cfg(0, c.bytes().data()), 0u);
    uint8_t rec[16] = {};
    kr_put_le16(rec, index);
    memcpy(rec + 8, mac.data(), 6);
    ASSERT_EQ(kr_vns_sdp_ppcfg(6, rec), 0);
    kr_vsn_set(kr_vns_sdp_vsn_table->vsn[index].version, version);
}
inline void l3_node(uint16_t index, uint32_t ip, uint8_t version, uint8_t type = 0, uint16_t frag_check = 0)
{
    sdp_test::vsn_cfg c{.index = index, .l3 = 1, .ip = ip, .type = type, .frag = (uint8_t)frag_check};
    ASSERT_EQ(kr_vns_sdp_vsn_cfg(0, c.bytes().data()), 0u);
    kr_vsn_set(kr_vns_sdp_vsn_table->vsn[index].version, version);
}

}  // namespace lanyx_test
