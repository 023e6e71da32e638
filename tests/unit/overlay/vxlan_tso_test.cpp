// Software segmentation of large TCP packets: the late cut of encapsulated
// ones in a context's list (sizes, sequence numbers, flags, the 48-segment
// limit, the MTU, the hardware tag, an uplink that segments itself, failed
// allocations, inner IPv4 and IPv6), the egress list stage handing the cut
// out within its list limit, and the plain cut into a new list. Every
// segment's checksums are recomputed by scapy and verified by tshark.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krlisp.h"
#include "krlisp_tso.h"
#include "krpacket.h"
#include "krport_egress_list.h"
#include "krporttable.h"
#include "krsched.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/tso_checks.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tso_checks::have;
using tso_checks::scapy_ready;
using tso_checks::scapy_sums;
using tso_checks::tshark;

constexpr uint32_t kUplink = 17, kVm = 60;
// 4096 bytes before the 32-bit wrap. The fourth segment of the 5000-byte IPv4 case starts at
// payload offset 4152 and so has sequence number 4152 - 4096 = 56.
constexpr uint32_t kSeq = 0xFFFFF000;   // wraps within the larger cuts
constexpr uint16_t kOuterId = 0x4242, kInnerId = 0x7777;
constexpr uint8_t kAck = 0x10, kPsh = 0x08, kFin = 0x01;
// Header lengths in bytes: inner IPv4, TCP with its 12 option bytes, inner IPv6. The expected
// sizes and byte offsets below are built from them.
constexpr uint32_t kHi = 20, kHt = 32, kHi6 = 40;

// The pattern repeats every 256 bytes. None of the full segment sizes used here is a multiple of
// 256 (1384 leaves 104), so a segment filled from its neighbour's offset does not compare equal.
uint8_t payload_byte(uint32_t i) { return (uint8_t)(i * 7 + 3); }

// IPv4 header checksum of the 20 bytes at 'ip'.
void ip_sum(uint8_t *ip)
{
    // The checksum field is part of the summed bytes, so it has to be zero before the loop.
    ip[10] = ip[11] = 0;
    uint32_t s = 0;
    for (int i = 0; i < 20; i += 2) s += kr_get_be16(ip + i);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    kr_put_be16(ip + 10, (uint16_t)~s);
}

// IPv4 (or with 'v6' IPv6) and TCP (32-byte header: NOP, NOP, timestamps)
// with 'payload' bytes behind 'l3' bytes of Ethernet, as a guest hands it
// over for offload: the TCP checksum field holds the pseudo-header's sum only.
Bytes tcp_frame(uint32_t l3, uint32_t payload, uint8_t flags, uint16_t id, bool v6 = false)
{
    const uint32_t hi = v6 ? kHi6 : kHi;
    Bytes f(l3 + hi + kHt + payload, 0);
    // The Ethernet header ends where the IP header starts. With 'l3' 14 it is the start of the
    // buffer; with 64 the first 50 bytes stay zero for vxlan_frame to fill.
    uint8_t *e = f.data() + l3 - 14;
    const uint8_t dmac[6] = {0x00, 0x50, 0x56, 0x00, 0x01, 0x01}, smac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3c};
    memcpy(e, dmac, 6);
    memcpy(e + 6, smac, 6);
    kr_put_be16(e + 12, v6 ? 0x86DD : 0x0800);
    uint8_t *ip = f.data() + l3;
    // Start of the pseudo-header's sum: protocol 6 and the TCP length, header plus payload. Each
    // IP branch adds its own addresses.
    uint32_t s = 6 + kHt + payload;
    if (v6) {
        // fd00::101 to fd00::102, flow label 0x12345.
        const uint8_t head[8] = {0x60, 0x01, 0x23, 0x45, 0, 0, 6, 64};
        memcpy(ip, head, 8);
        // Overwrites the two zero bytes left in 'head'. The IPv6 length does not count the 40-byte
        // header, unlike the IPv4 total length below.
        kr_put_be16(ip + 4, (uint16_t)(kHt + payload));
        for (uint8_t *a : {ip + 8, ip + 24}) {
            a[0] = 0xFD;
            a[14] = 0x01;
        }
        ip[23] = 0x01;
        ip[39] = 0x02;
        // Bytes 8 to 39 are the source and destination addresses, sixteen 16-bit words.
        for (uint32_t i = 8; i < 40; i += 2) s += kr_get_be16(ip + i);
    } else {
        ip[0] = 0x45;
        kr_put_be16(ip + 2, (uint16_t)(kHi + kHt + payload));
        kr_put_be16(ip + 4, id);
        // Don't Fragment set, fragment offset 0. The refusal test replaces the first of these two
        // bytes with 0x20 to make a fragment.
        kr_put_be16(ip + 6, 0x4000);
        ip[8] = 64;
        ip[9] = 6;
        kr_put_be32(ip + 12, 0xC0A80101);
        kr_put_be32(ip + 16, 0xC0A80102);
        ip_sum(ip);
        s += 0xC0A8 + 0x0101 + 0xC0A8 + 0x0102;
    }
    uint8_t *tcp = ip + hi;
    kr_put_be16(tcp, 40000);
    kr_put_be16(tcp + 2, 5201);
    kr_put_be32(tcp + 4, kSeq);
    kr_put_be32(tcp + 8, 0x01020304);
    // The header length in 32-bit words sits in the upper four bits: 32 / 4 = 8 gives 0x80.
    tcp[12] = (kHt / 4) << 4;
    tcp[13] = flags;
    kr_put_be16(tcp + 14, 502);
    const uint8_t opts[12] = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};
    memcpy(tcp + 20, opts, 12);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    // Stored folded but not inverted, unlike in ip_sum: whoever completes the checksum adds the
    // TCP header and payload to this value and inverts the result then.
    kr_put_be16(tcp + 16, (uint16_t)s);
    for (uint32_t i = 0; i < payload; i++) f[l3 + hi + kHt + i] = payload_byte(i);
    return f;
}

// The inner frame inside the 50-byte outer header the encapsulation writes.
Bytes vxlan_frame(uint32_t payload, uint8_t flags, bool v6 = false)
{
    // 64 = outer Ethernet 14 + IPv4 20 + UDP 8 + VXLAN 8 + inner Ethernet 14, so the inner IP
    // header starts at byte 64.
    Bytes f = tcp_frame(64, payload, flags, kInnerId, v6);
    const uint8_t dmac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, smac[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x08};
    memcpy(f.data(), dmac, 6);
    memcpy(f.data() + 6, smac, 6);
    kr_put_be16(f.data() + 12, 0x0800);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(f.size() - 14));
    kr_put_be16(ip + 4, kOuterId);
    kr_put_be16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 17;
    kr_put_be32(ip + 12, 0x0A000001);
    kr_put_be32(ip + 16, 0x0A0000C8);
    ip_sum(ip);
    uint8_t *udp = ip + 20;
    kr_put_be16(udp, 61500);
    kr_put_be16(udp + 2, 8472);
    // Everything behind the outer Ethernet and IPv4 headers, 14 + 20 = 34 bytes. The UDP checksum
    // after it stays zero, which over IPv4 means that none was computed.
    kr_put_be16(udp + 4, (uint16_t)(f.size() - 34));
    // The VXLAN header follows the 8 UDP bytes: the flag for a valid network identifier, then the
    // identifier 0x123456 in bytes 12 to 14.
    udp[8] = 0x08;
    udp[12] = 0x12;
    udp[13] = 0x34;
    udp[14] = 0x56;
    return f;
}

Bytes bytes_of(vmk_PktHandle *p)
{
    // Reads the whole length from offset 0 through the copy call rather than the mapped pointer,
    // since some packets here have only their first 200 or 14 bytes mapped.
    Bytes b(kr_platform_packet_length(p));
    kr_platform_copy_unmapped(p, (uint32_t)b.size(), 0, b.data());
    return b;
}


// Fixture with a physical uplink and a virtual port in a freshly started data path. Each test has
// to give back every packet it makes or receives, because TearDown compares the number of live
// packets with the one taken at the end of SetUp.
class Tso : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.packets = true, .destroy_ports = true}));
        uplink_ = port(kUplink, 1500);
        // An MTU of 1 on the source port would leave no room for payload, so the expected sizes
        // can only come from the destination's side.
        port(kVm, 1);
        dp_test::log_clear();
        // Taken last, so that whatever the start and the port creation allocated belongs to the
        // baseline.
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        // An ASSERT can end a test while an allocation failure is still armed. Clearing it here
        // keeps it out of the next test.
        vmksim_PktFailClear();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked or released twice";
        dp_test::dp_stop();
    }
    static kr_port_entry_t *port(uint32_t ltl, uint32_t mtu)
    {
        uint8_t t[4];
        // The port type follows from the LTL number itself, so callers only choose the number.
        kr_put_le32(t, kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : KR_PORT_TYPE_VIRT);
        EXPECT_EQ(kr_create_port(ltl, t), 0) << ltl;
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->mtu = mtu;
        return e;
    }
    static vmk_PktHandle *packet(const Bytes &f, uint32_t mapped = ~0u, uint16_t headroom = 64)
    {
        return vmksim_PktCreate(f.data(), (uint32_t)f.size(), mapped, headroom);
    }
    static void free_ctx(kr_packet_ctx_t *c)
    {
        // The context's own packet is a member of the list and is released with it. The pointer is
        // cleared before kr_free_packet so that the packet is not released a second time.
        kr_platform_pktlist_free(c->pktlist);
        c->platform_pkt = nullptr;
        kr_free_packet(c);
    }
    kr_port_entry_t *uplink_ = nullptr;
    uint64_t live_ = 0;
};

// ---- The late cut of VXLAN packets -----------------------------------------------------------

TEST_F(Tso, LateCutOfVxlanPackets)
{
    // One large packet and what must become of it. 'mtu' and 'offload' are set on the uplink,
    // 'dest' on the context. An empty 'cut' together with a 'log' means that the cut was begun and
    // given up; an empty 'cut' alone means that none was begun.
    struct Case {
        const char *name;
        uint32_t payload, mss, mtu, dest;
        uint8_t flags;
        bool offload = false, hw_tag = false;
        uint32_t mapped = ~0u;                 // bytes of the large packet in its first piece
        std::vector<uint32_t> cut;             // segment payloads; empty: the packet goes on whole
        bool marked_after = false;             // the large-TCP mark still on a whole packet
        const char *log = nullptr;
        bool v6 = false;                       // the inner packet is IPv6
    };
    // The full segment payload S is the smaller of the MSS and MTU - 64 - Hi - 32; the MTU here
    // covers the outer Ethernet header too. For IPv4 inside and MTU 1500 that is 1500 - 64 - 20 -
    // 32 = 1384, and 5000 = 3 * 1384 + 848. With MTU 9000 the room is 8884, so the MSS of 1448
    // decides and 3000 = 2 * 1448 + 104. With MSS 1000, 48000 bytes make exactly 48 segments and
    // one byte more makes 49.
    const Case cases[] = {
        {"MTU 1500, MSS 1448, 5000 bytes", 5000, 1448, 1500, kUplink, kAck, false, false, ~0u, {1384, 1384, 1384, 848}},
        {"a payload equal to S loses only its mark", 1384, 1448, 1500, kUplink, kAck, false, false, ~0u, {}},
        {"FIN and PSH: PSH kept, FIN on the last only", 3000, 1448, 1500, kUplink, kAck | kPsh | kFin, false, false,
         ~0u, {1384, 1384, 232}},
        {"48 segments", 48000, 1000, 1500, kUplink, kAck, false, false, ~0u, std::vector<uint32_t>(48, 1000)},
        {"49 segments: too many, whole", 48001, 1000, 1500, kUplink, kAck, false, false, ~0u, {}, false,
         "TCPUTILS_INTERNAL_ERR kr_vxlan_tso: too many segments"},
        {"a multi-destination LTL cuts for 1500", 3000, 8948, 9000, 9000, kAck, false, false, ~0u, {1384, 1384, 232}},
        {"an MSS below the MTU's room", 3000, 1448, 9000, kUplink, kAck, false, false, ~0u, {1448, 1448, 104}},
        {"payload beyond the mapped piece", 3000, 1448, 1500, kUplink, kAck, false, false, 200, {1384, 1384, 232}},
        {"every segment gets the hardware tag", 3000, 1448, 1500, kUplink, kAck, false, true, ~0u, {1384, 1384, 232}},
        {"the hardware tag on a packet that needed no cut", 1000, 1448, 1500, kUplink, kAck, false, true, ~0u, {}},
        {"an uplink with VXLAN offload gets it whole", 5000, 1448, 1500, kUplink, kAck, true, false, ~0u, {}, true},
        // Hi 40: S = 1500 - 64 - 40 - 32.
        {"IPv6 inside: MTU 1500, MSS 1448, 5000 bytes", 5000, 1448, 1500, kUplink, kAck, false, false, ~0u,
         {1364, 1364, 1364, 908}, false, nullptr, true},
        {"IPv6 inside: FIN and PSH, beyond the mapped piece", 3000, 1448, 1500, kUplink, kAck | kPsh | kFin, false,
         false, 200, {1364, 1364, 272}, false, nullptr, true},
        {"IPv6 inside: a payload equal to S", 1364, 1448, 1500, kUplink, kAck, false, false, ~0u, {}, false, nullptr,
         true},
        {"IPv6 inside: 49 segments, whole", 48001, 1000, 1500, kUplink, kAck, false, false, ~0u, {}, false,
         "TCPUTILS_INTERNAL_ERR kr_vxlan_tso: too many segments", true},
    };
    // Kept apart by inner protocol because the decoders report a different number of checksums:
    // two IPv4 headers and TCP, or one IPv4 header and TCP over IPv6.
    std::vector<Bytes> checked, checked6;   // for tshark and scapy
    std::vector<Bytes> first_case, first_case6;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        // All cases share the one uplink entry, so both settings are written every time, also to
        // undo those of the case before.
        uplink_->mtu = c.mtu;
        uplink_->uplink_offload_flags = c.offload ? 1 : 0;
        const uint32_t hi = c.v6 ? kHi6 : kHi;
        const Bytes big = vxlan_frame(c.payload, c.flags, c.v6);
        const Bytes small = vxlan_frame(10, kAck, c.v6);
        // The large packet between two others, and the context's own.
        vmk_PktHandle *large = packet(big, c.mapped);
        // Both marks are set in every case, so the checks below show which of them the late cut
        // takes away.
        kr_platform_packet_set_large_tcp(large, c.mss);
        ASSERT_EQ(kr_platform_packet_set_must_csum(large), VMK_OK);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        // Makes the large packet the context's own, with kVm as the source port. It is in the list
        // as well, and a cut may put other packets in its place there.
        kr_packet_setup_context(ctx, large, kVm);
        kr_platform_pktlist_enqueue(ctx->pktlist, packet(small), nullptr);
        kr_platform_pktlist_enqueue(ctx->pktlist, large, nullptr);
        kr_platform_pktlist_enqueue(ctx->pktlist, packet(small), nullptr);
        ctx->dest_ltl = c.dest;
        ctx->lisp_flags |= LISP_ENCAPSULATED;
        ctx->hw_tag = c.hw_tag ? 1 : 0;
        // VLAN and priority are filled in for every case. Only 'hw_tag' decides whether they end
        // up on the packets.
        ctx->vlan = 100;
        ctx->cos = 5;
        // Zero is also expected with 49 segments: a cut that is given up is no error to the
        // caller, and the packet goes on whole.
        EXPECT_EQ(vxlan_late_tso(ctx), 0u);

        std::vector<vmk_PktHandle *> out;
        for (vmk_PktHandle *p = kr_platform_pktlist_head(ctx->pktlist); p != nullptr;
             p = kr_platform_pktlist_next(ctx->pktlist, p))
            out.push_back(p);
        // A packet that stays whole counts as one. The list then holds these and the two small
        // ones around them.
        const size_t n = c.cut.empty() ? 1 : c.cut.size();
        ASSERT_EQ(out.size(), n + 2);
        // The neighbours must keep their bytes and their places, so the segments have to go in
        // exactly where the large packet was, in order.
        EXPECT_EQ(bytes_of(out.front()), small);
        EXPECT_EQ(bytes_of(out.back()), small);
        bool own = false;
        for (vmk_PktHandle *p : out) {
            own |= p == ctx->platform_pkt;
            uint16_t tag = 0;
            kr_platform_get_hw_vlan_tag(p, &tag, nullptr, nullptr);
            // Priority in the top three bits, VLAN in the low twelve: 5 << 13 | 100 = 41060. The
            // small neighbours are checked too, as the tag belongs to the whole list.
            EXPECT_EQ(tag, c.hw_tag ? (5 << 13 | 100) : 0);
        }
        // The large packet may have been replaced by its segments, and the context must not keep
        // pointing at a packet that has left the list.
        EXPECT_TRUE(own) << "the context's packet is one of the list";
        if (c.log != nullptr) {
            EXPECT_EQ(dp_test::log_count(c.log), 1);
        }
        if (c.cut.empty()) {
            const Bytes whole = bytes_of(out[1]);
            if (c.log != nullptr) {
                // Left whole after the cut began: its checksum is complete,
                // every other byte unchanged.
                ASSERT_EQ(whole.size(), big.size());
                Bytes rest = whole;
                // The TCP checksum is at byte 16 of the TCP header, 100 in the frame for IPv4
                // inside and 120 for IPv6. Putting the old value back lets one comparison cover
                // all other bytes.
                memcpy(&rest[64 + hi + 16], &big[64 + hi + 16], 2);
                EXPECT_EQ(rest, big);
                (c.v6 ? checked6 : checked).push_back(whole);
            } else {
                // Includes the TCP checksum field, which still holds only the pseudo-header's sum;
                // the mark that asks for its completion is checked below.
                EXPECT_EQ(whole, big) << "unchanged";
            }
            // Only the uplink with VXLAN offload still needs the mark, since it does the
            // segmentation itself. Elsewhere it must be gone even though nothing was cut.
            EXPECT_EQ(kr_platform_packet_is_large_tcp(out[1]) != 0, c.marked_after);
            // Only a packet that was never begun on keeps its checksum mark.
            EXPECT_EQ(kr_platform_packet_is_must_csum(out[1]) != 0, c.log == nullptr);
            free_ctx(ctx);
            continue;
        }
        // Payload bytes covered by the segments so far: the offset into the large packet's payload
        // and the distance from its first sequence number.
        uint32_t at = 0;
        for (size_t k = 0; k < n; k++) {
            SCOPED_TRACE("segment " + std::to_string(k));
            vmk_PktHandle *p = out[1 + k];
            const Bytes b = bytes_of(p);
            const uint32_t len = c.cut[k];
            // Fatal on a mismatch, because the fixed offsets below index into these bytes.
            ASSERT_EQ(b.size(), 64 + hi + kHt + len);
            EXPECT_EQ(kr_platform_packet_is_large_tcp(p), 0u);
            // Each segment carries a finished checksum, so the mark asking for one must not be
            // left on it.
            EXPECT_EQ(kr_platform_packet_is_must_csum(p), 0u);
            EXPECT_EQ(Bytes(b.begin(), b.begin() + 14), Bytes(big.begin(), big.begin() + 14));
            // Outer IPv4 total length at 14 + 2, identification at 14 + 4 and the UDP length at 34
            // + 4. The lengths follow the segment's size; the identification is the large packet's
            // in all of them.
            EXPECT_EQ(kr_get_be16(&b[16]), b.size() - 14);
            EXPECT_EQ(kr_get_be16(&b[18]), kOuterId);
            EXPECT_EQ(kr_get_be16(&b[38]), b.size() - 34);
            EXPECT_EQ(kr_get_be16(&b[40]), 0) << "UDP checksum";
            // The VXLAN header and the inner Ethernet header, 8 + 14 bytes, copied unchanged.
            EXPECT_EQ(Bytes(b.begin() + 42, b.begin() + 64), Bytes(big.begin() + 42, big.begin() + 64));
            if (c.v6) {
                // The payload length; version, class, flow label, next
                // header, hop limit and addresses as they were.
                EXPECT_EQ(kr_get_be16(&b[68]), kHt + len);
                EXPECT_EQ(Bytes(b.begin() + 64, b.begin() + 68), Bytes(big.begin() + 64, big.begin() + 68));
                EXPECT_EQ(Bytes(b.begin() + 70, b.begin() + 104), Bytes(big.begin() + 70, big.begin() + 104));
            } else {
                EXPECT_EQ(kr_get_be16(&b[66]), kHi + kHt + len);
                // The late cut repeats the inner identification in every segment, whereas the
                // plain cut counts it up.
                EXPECT_EQ(kr_get_be16(&b[68]), kInnerId);
            }
            // Unsigned 32-bit addition, so the expected value wraps just as the sequence number
            // does.
            EXPECT_EQ(kr_get_be32(&b[64 + hi + 4]), kSeq + at);
            const bool last = k + 1 == n;
            // With ACK, PSH and FIN (0x19) on the large packet, the three segments carry 0x18,
            // 0x18 and 0x19. A FIN on an earlier one would end the stream before its last bytes.
            EXPECT_EQ(b[64 + hi + 13], last ? c.flags : (uint8_t)(c.flags & ~kFin));
            EXPECT_EQ(Bytes(b.begin() + 64 + hi + kHt, b.end()),
                      Bytes(big.begin() + 64 + hi + kHt + at, big.begin() + 64 + hi + kHt + at + len));
            at += len;
            (c.v6 ? checked6 : checked).push_back(b);
            // 'c' refers to the array's element, so comparing addresses tells which case is
            // running.
            if (&c == &cases[0]) first_case.push_back(b);
            if (c.v6 && c.payload == 5000) first_case6.push_back(b);
        }
        EXPECT_EQ(at, c.payload);
        free_ctx(ctx);
    }

    // A skip leaves the test here, so the scapy part is passed over as well. All byte checks above
    // have already run.
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: checksums not verified";
    // The table's four frames as tshark decodes them.
    const auto fields =
        tshark(first_case, "frame.len,udp.length,ip.len,tcp.seq,tcp.len,tcp.flags,ip.checksum.status,tcp.checksum.status");
    // "+" joins the outer and the inner IPv4 value, and checksum status 1 means good. For a full
    // segment the frame has 64 + 20 + 32 + 1384 = 1500 bytes, the outer IPv4 packet 1486, UDP 1466
    // and the inner IPv4 packet 1436. The last line's sequence number is past the wrap.
    const std::vector<std::string> want = {
        "1500;1466;1486+1436;4294963200;1384;0x0010;1+1;1",
        "1500;1466;1486+1436;4294964584;1384;0x0010;1+1;1",
        "1500;1466;1486+1436;4294965968;1384;0x0010;1+1;1",
        "964;930;950+900;56;848;0x0010;1+1;1",
    };
    EXPECT_EQ(fields, want);
    const auto fields6 = tshark(first_case6, "frame.len,udp.length,ipv6.plen,tcp.seq,tcp.len,tcp.flags,tcp.checksum.status");
    // The 20 bytes more of IPv6 header leave 1364 per segment, and ipv6.plen is 32 + 1364 = 1396.
    // The last segment starts at offset 3 * 1364 = 4092, four bytes before the wrap, so here the
    // sequence number wraps inside a segment.
    const std::vector<std::string> want6 = {
        "1500;1466;1396;4294963200;1364;0x0010;1",
        "1500;1466;1396;4294964564;1364;0x0010;1",
        "1500;1466;1396;4294965928;1364;0x0010;1",
        "1044;1010;940;4294967292;908;0x0010;1",
    };
    EXPECT_EQ(fields6, want6);
    for (const std::string &l : tshark(checked, "ip.checksum.status,tcp.checksum.status"))
        EXPECT_EQ(l, "1+1;1") << "outer and inner IPv4, then TCP: good";
    for (const std::string &l : tshark(checked6, "ip.checksum.status,tcp.checksum.status"))
        EXPECT_EQ(l, "1;1") << "outer IPv4, then TCP over IPv6: good";
    if (!scapy_ready()) GTEST_SKIP() << "python3-scapy is not installed: checksums not recomputed";
    const auto sums = scapy_sums(checked);
    // The loop below would pass on an empty result, so the number of answers is checked first.
    ASSERT_EQ(sums.size(), checked.size());
    for (const std::string &l : sums) EXPECT_EQ(l, "ok ok ok");
    const auto sums6 = scapy_sums(checked6);
    ASSERT_EQ(sums6.size(), checked6.size());
    for (const std::string &l : sums6) EXPECT_EQ(l, "ok ok") << "outer IPv4, then TCP over IPv6";
}

// The egress list stage cuts a tagged group late and hands it to the uplink
// in calls of at most tx_list_limit packets, as it does a group it tags
// itself; an untagged group goes in one call, as an untagged list does.
TEST_F(Tso, TheEgressListSendsTheCutWithinTheListLimit)
{
    // Static because the lambda that replaces the uplink's transmit function captures nothing and
    // so could not reach an ordinary local.
    static std::vector<uint32_t> calls;
    uplink_->transmit_list = [](uint32_t, void *, vmk_PktList list) -> uint32_t {
        calls.push_back(kr_platform_pktlist_size(list));
        // The transmit function owns the list it is given. Without this release the packets would
        // be missing from the count in TearDown.
        kr_platform_pktlist_free(list);
        return 0;
    };
    uplink_->mtu = 1500;
    // The limit is in the scheduler's global control block, which outlives the loop, so it is put
    // back at the end.
    const uint32_t saved = kr_sched_ctl(kr_sched_control.tx_list_limit);
    struct Case {
        uint8_t hw_tag;
        uint32_t limit;
        std::vector<uint32_t> calls;
    };
    // Two small packets around one cut into four segments.
    const Case cases[] = {{1, 4, {4, 2}}, {1, 1, {1, 1, 1, 1, 1, 1}}, {1, 6, {6}}, {0, 4, {6}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.hw_tag) + " limit " + std::to_string(c.limit));
        calls.clear();
        kr_sched_control.tx_list_limit.store(c.limit);
        vmk_PktHandle *large = packet(vxlan_frame(5000, kAck));
        kr_platform_packet_set_large_tcp(large, 1448);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        kr_packet_setup_context(ctx, large, kVm);
        kr_platform_pktlist_enqueue(ctx->pktlist, packet(vxlan_frame(10, kAck)), nullptr);
        kr_platform_pktlist_enqueue(ctx->pktlist, large, nullptr);
        kr_platform_pktlist_enqueue(ctx->pktlist, packet(vxlan_frame(10, kAck)), nullptr);
        ctx->dest_ltl = kUplink;
        ctx->lisp_flags |= LISP_ENCAPSULATED;
        ctx->hw_tag = c.hw_tag;
        ctx->vlan = 100;
        EXPECT_EQ(kr_port_egress_list_stage(ctx), 0u);
        // The packets have gone out with the list, so only the context itself is left to free and
        // free_ctx is not used.
        EXPECT_EQ(ctx->pktlist, nullptr);
        kr_free_packet(ctx);
        EXPECT_EQ(calls, c.calls);
    }
    kr_sched_control.tx_list_limit.store(saved);
    uplink_->transmit_list = nullptr;
}

// A failed allocation leaves the large packet in its place: untouched when
// the first segment could not be made, whole without its marks after that.
TEST_F(Tso, FailedAllocationsLeaveThePacketWhole)
{
    struct Case {
        const char *name;
        uint32_t pass;   // allocations that succeed first
        bool marks_kept;
    };
    const Case cases[] = {
        {"the first segment", 0, true},
        {"the third segment", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes big = vxlan_frame(5000, kAck);
        vmk_PktHandle *large = packet(big);
        kr_platform_packet_set_large_tcp(large, 1448);
        kr_platform_packet_set_must_csum(large);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        kr_packet_setup_context(ctx, large, kVm);
        kr_platform_pktlist_enqueue(ctx->pktlist, large, nullptr);
        ctx->dest_ltl = kUplink;
        ctx->lisp_flags |= LISP_ENCAPSULATED;
        alignas(16) uint8_t store[VMK_PKTLIST_ITER_STACK_SIZE];
        vmk_PktListIter iter = reinterpret_cast<vmk_PktListIter>(store);
        // Starts the iterator at the head, which is the large packet, as kr_vxlan_tso expects it
        // to stand on the packet it is given.
        ASSERT_EQ(kr_platform_iter_start(iter, ctx->pktlist), VMK_OK);
        // Armed only after the packet, the context and the list exist, so that the count covers
        // just the allocations of the cut. One failure follows after 'pass' successes.
        vmksim_PktFailAfter("vmk_PktAlloc", c.pass, 1);
        EXPECT_EQ(kr_vxlan_tso(ctx, iter, large), KR_VXLAN_TSO_FAILED);
        vmksim_PktFailClear();
        // In the second case two segments had been made before the failure. Neither may stay in
        // the list, and the count in TearDown shows that they were released.
        ASSERT_EQ(kr_platform_pktlist_size(ctx->pktlist), 1u);
        EXPECT_EQ(kr_platform_pktlist_head(ctx->pktlist), large);
        // The iterator must still stand on the large packet, so that a caller walking the list can
        // go on from there.
        EXPECT_EQ(kr_platform_iter_get_pkt(iter), large);
        // The TCP checksum field is unchanged too, even when the marks are gone. The 49-segment
        // packets that come out of vxlan_late_tso differ here: theirs is completed.
        EXPECT_EQ(bytes_of(large), big);
        EXPECT_EQ(kr_platform_packet_is_large_tcp(large) != 0, c.marks_kept);
        EXPECT_EQ(kr_platform_packet_is_must_csum(large) != 0, c.marks_kept);
        free_ctx(ctx);
    }
}

// What is not a VXLAN TCP packet, or cannot be cut, stays as it is.
TEST_F(Tso, PacketsThatCannotBeCutStayAsTheyAre)
{
    // Each case spoils one header byte, the MSS or the MTU of a packet that could otherwise be
    // cut. Offset 0 stands for no change.
    struct Case {
        const char *name;
        uint32_t mss, mtu, offset;   // 'offset' of a byte set to 'value'
        uint8_t value;
        bool v6 = false;
    };
    // Some of the values worked out: 0xFF in the upper length byte turns 5052 into 65468, far
    // beyond the frame. 0x40 gives a TCP header of 4 words, 16 bytes. 0x20 at byte 6 is More
    // Fragments. A next header of 0 is hop-by-hop options. MTU 100 is less than the 116 bytes of
    // headers.
    const Case cases[] = {
        {"inner UDP", 1448, 1500, 64 + 9, 17},
        {"inner IPv4 longer than the frame", 1448, 1500, 64 + 2, 0xFF},
        {"a TCP header shorter than 20 bytes", 1448, 1500, 64 + kHi + 12, 0x40},
        {"an inner fragment", 1448, 1500, 64 + 6, 0x20},
        {"MSS 0", 0, 1500, 0, 0},
        {"an MTU below the headers", 1448, 100, 0, 0},
        {"IPv6 with an extension header in front of TCP", 1448, 1500, 64 + 6, 0, true},
        {"IPv6 longer than the frame", 1448, 1500, 64 + 4, 0xFF, true},
        {"an IPv6 EtherType in front of IPv4", 1448, 1500, 64, 0x45, true},
        {"an IPv4 EtherType in front of IPv6", 1448, 1500, 64, 0x60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes big = vxlan_frame(5000, kAck, c.v6);
        if (c.offset != 0) big[c.offset] = c.value;
        uplink_->mtu = c.mtu;
        vmk_PktHandle *large = packet(big);
        kr_platform_packet_set_large_tcp(large, c.mss);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        kr_packet_setup_context(ctx, large, kVm);
        kr_platform_pktlist_enqueue(ctx->pktlist, large, nullptr);
        ctx->dest_ltl = kUplink;
        alignas(16) uint8_t store[VMK_PKTLIST_ITER_STACK_SIZE];
        vmk_PktListIter iter = reinterpret_cast<vmk_PktListIter>(store);
        ASSERT_EQ(kr_platform_iter_start(iter, ctx->pktlist), VMK_OK);
        // A refusal returns the same code as a failed allocation, so the marks and the bytes are
        // what tell the outcomes apart.
        EXPECT_EQ(kr_vxlan_tso(ctx, iter, large), KR_VXLAN_TSO_FAILED);
        ASSERT_EQ(kr_platform_pktlist_size(ctx->pktlist), 1u);
        EXPECT_EQ(bytes_of(large), big);
        // Still marked: the packet was refused before anything about it was changed, as when the
        // first allocation fails.
        EXPECT_NE(kr_platform_packet_is_large_tcp(large), 0u);
        free_ctx(ctx);
    }
}

// ---- The plain cut ---------------------------------------------------------------------------

TEST_F(Tso, PlainCutIntoANewList)
{
    struct Case {
        const char *name;
        uint32_t payload;
        int shared;   // 1: only 14 bytes mapped, 2: a clone that may not be written; cut from a copy
        std::vector<uint32_t> cut;
    };
    // S is the smaller of the MSS 1448 and 1500 - 14 - 20 - 32 = 1434, so 3000 = 2 * 1434 + 132,
    // and a payload of exactly 1434 needs no cut.
    const Case cases[] = {
        {"three segments", 3000, 0, {1434, 1434, 132}},
        {"from a frame with 14 bytes mapped", 3000, 1, {1434, 1434, 132}},
        {"from a clone that may not be written", 3000, 2, {1434, 1434, 132}},
        {"no cut needed", 1434, 0, {}},
    };
    std::vector<Bytes> checked;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes f = tcp_frame(14, c.payload, kAck | kPsh | kFin, 0x1234);
        vmk_PktHandle *orig = packet(f, ~0u, 64);
        kr_platform_packet_set_large_tcp(orig, 1448);
        kr_platform_packet_set_must_csum(orig);
        vmk_PktHandle *frame = orig;
        // In both shared cases the test holds two packets, the original and the clone. Only the
        // clone is handed to the cut, so the original has to be freed separately below.
        if (c.shared == 1) frame = kr_platform_clone_packet(orig, 14, 0);
        if (c.shared == 2) vmk_PktClone(orig, &frame);
        ASSERT_NE(frame, nullptr);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        // Zeroed so that the length checked after the cut must have been written by it.
        ctx->mapped_len = 0;
        alignas(16) uint8_t ls[64];
        vmk_PktList out = reinterpret_cast<vmk_PktList>(ls);
        // The list lives in raw stack bytes and has to be made empty before it is first used.
        kr_platform_pktlist_clear(out);
        vmk_PktHandle *ref = frame;
        // 14 is the offset of the IP header and 1500 the MTU. The result is the number of
        // segments, 0 when no cut was needed, or -1; the reference tells who owns the frame
        // afterwards.
        const int32_t rc = kr_sw_tso(ctx, &ref, out, 14, 1500);
        if (c.cut.empty()) {
            EXPECT_EQ(rc, 0);
            // With no cut the frame stays with the caller, without its large-TCP mark, and the
            // output list stays empty.
            EXPECT_EQ(ref, frame);
            EXPECT_EQ(kr_platform_packet_is_large_tcp(frame), 0u);
            EXPECT_EQ(kr_platform_pktlist_size(out), 0u);
            EXPECT_EQ(bytes_of(frame), f);
            kr_platform_packet_free(frame);
            kr_free_packet(ctx);
            continue;
        }
        EXPECT_EQ(rc, (int32_t)c.cut.size());
        // After a cut the caller no longer owns the frame: it is either the first segment in 'out'
        // or, when a copy was cut, released.
        EXPECT_EQ(ref, nullptr);
        ASSERT_EQ(kr_platform_pktlist_size(out), c.cut.size());
        if (c.shared) {
            EXPECT_EQ(ctx->mapped_len, 14 + kHi + kHt + c.payload) << "the copy's mapped length";
            kr_platform_packet_free(orig);
        }
        uint32_t at = 0, k = 0;
        for (vmk_PktHandle *p = kr_platform_pktlist_head(out); p != nullptr; p = kr_platform_pktlist_next(out, p), k++) {
            SCOPED_TRACE("segment " + std::to_string(k));
            const Bytes b = bytes_of(p);
            const uint32_t len = c.cut[k];
            ASSERT_EQ(b.size(), 14 + kHi + kHt + len);
            if (k == 0 && !c.shared) {
                // A frame that may be written is shortened in place, so only the later segments
                // are new packets.
                EXPECT_EQ(p, frame) << "the frame is the first segment";
            }
            if (k > 0) {
                EXPECT_EQ(vmk_PktGetHeadroomLen(p), KR_SW_TSO_HEADROOM);
            }
            if (k == 0 && c.shared) {
                // Cut from a copy, the first segment is a new packet as well and has the same
                // headroom as the others.
                EXPECT_EQ(vmk_PktGetHeadroomLen(p), KR_SW_TSO_HEADROOM);
            }
            EXPECT_EQ(kr_platform_packet_is_large_tcp(p), 0u);
            EXPECT_EQ(kr_platform_packet_is_must_csum(p), 0u);
            EXPECT_EQ(kr_get_be16(&b[16]), kHi + kHt + len);
            // The identification goes up by one for each segment: 0x1234, 0x1235, 0x1236.
            EXPECT_EQ(kr_get_be16(&b[18]), 0x1234 + k) << "identification";
            EXPECT_EQ(kr_get_be32(&b[14 + kHi + 4]), kSeq + at);
            EXPECT_EQ(b[14 + kHi + 13], k + 1 == c.cut.size() ? (kAck | kPsh | kFin) : (kAck | kPsh));
            EXPECT_EQ(Bytes(b.begin() + 14 + kHi + kHt, b.end()),
                      Bytes(f.begin() + 14 + kHi + kHt + at, f.begin() + 14 + kHi + kHt + at + len));
            at += len;
            checked.push_back(b);
        }
        kr_platform_pktlist_free(out);
        kr_free_packet(ctx);
    }
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: checksums not verified";
    const auto ids = tshark(checked, "ip.id,ip.checksum.status,tcp.checksum.status");
    // Three cases that cut, with three segments each. The position within a case is therefore i %
    // 3, and the identification starts again at 0x1234 for each of them.
    ASSERT_EQ(ids.size(), 9u);
    for (size_t i = 0; i < ids.size(); i++)
        EXPECT_EQ(ids[i], std::string(i % 3 == 0 ? "0x1234" : i % 3 == 1 ? "0x1235" : "0x1236") + ";1;1");
    if (!scapy_ready()) GTEST_SKIP() << "python3-scapy is not installed: checksums not recomputed";
    for (const std::string &l : scapy_sums(checked)) EXPECT_EQ(l, "ok ok");
}

TEST_F(Tso, PlainCutRefusalsAndFailures)
{
    // 3000 bytes would make three segments. Arguments are refused first, with the frame staying
    // the caller's, and the same frame then goes through a cut that fails half way.
    const Bytes f = tcp_frame(14, 3000, kAck, 0x1234);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    ASSERT_NE(ctx, nullptr);
    alignas(16) uint8_t ls[64];
    vmk_PktList out = reinterpret_cast<vmk_PktList>(ls);
    kr_platform_pktlist_clear(out);

    vmk_PktHandle *frame = packet(f);
    kr_platform_packet_set_large_tcp(frame, 1448);
    vmk_PktHandle *ref = frame;
    EXPECT_EQ(kr_sw_tso(ctx, &ref, nullptr, 14, 1500), -1);
    EXPECT_EQ(ref, frame) << "a null output list leaves the reference alone";
    EXPECT_EQ(dp_test::log_count("TCPUTILS_INV_ARGS kr_sw_tso: L"), 1);
    EXPECT_EQ(kr_sw_tso(nullptr, &ref, out, 14, 1500), -1);
    vmk_PktHandle *none = nullptr;
    EXPECT_EQ(kr_sw_tso(ctx, &none, out, 14, 1500), -1);
    EXPECT_EQ(kr_sw_tso(ctx, nullptr, out, 14, 1500), -1);
    // The null context, the null frame and the null reference each log the same line once, on top
    // of the one for the null list.
    EXPECT_EQ(dp_test::log_count("TCPUTILS_INV_ARGS kr_sw_tso: L"), 4);
    // Byte 34 is the start of the TCP header. Source port 40000 is 0x9C40, so the version field
    // read there would be 9 and not 4.
    EXPECT_EQ(kr_sw_tso(ctx, &ref, out, 34, 1500), -1) << "no IPv4 header at that offset";
    EXPECT_EQ(ref, frame);

    // A segment that cannot be allocated: everything is released.
    vmksim_PktFailAfter("vmk_PktAlloc", 1, 1);
    EXPECT_EQ(kr_sw_tso(ctx, &ref, out, 14, 1500), -1);
    vmksim_PktFailClear();
    // Unlike a refusal, a failure after the cut has begun uses up the frame: the reference is
    // cleared and the list is empty, so the test has only the context left to free. The late cut
    // instead keeps its packet in the list.
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(kr_platform_pktlist_size(out), 0u);
    EXPECT_EQ(dp_test::log_count("TCPUTILS_NO_MEM create_tcp_segs: alloc failed"), 1);
    kr_free_packet(ctx);
}

}  // namespace
