// The VXLAN offload of an uplink's card: large TCP packets inside VXLAN cut
// into complete frames of their MSS (lengths, identifications, sequence
// numbers, flags, payload, metadata; every checksum verified by tshark and
// recomputed by scapy), open inner checksums completed without writing into
// shared buffers, large packets that cannot be cut dropped with nothing
// leaked, and the port applying it only once its card has the capability in
// force.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plain_portset.h"
#include "unit/tso_checks.h"
#include "vmkapi_port.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tso_checks::have;
using tso_checks::scapy_ready;
using tso_checks::scapy_sums;
using tso_checks::tshark;

constexpr uint8_t kFin = 0x01, kPsh = 0x08, kAck = 0x10, kCwr = 0x80;
constexpr uint32_t kSeq = 0xFFFFF000;   // wraps within the cuts
constexpr uint16_t kOuterId = 0xFFFE, kInnerId = 0x7777;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }
void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}

void ip_sum(uint8_t *ip)
{
    const uint32_t ihl = (ip[0] & 0xFu) * 4;
    ip[10] = ip[11] = 0;
    uint32_t s = 0;
    for (uint32_t i = 0; i < ihl; i += 2) s += be16(ip + i);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    put16(ip + 10, ~s);
}

struct FrameShape {
    uint32_t payload;
    uint8_t flags = kAck;
    uint32_t ip_opts = 0;    // bytes of inner IPv4 options
    uint32_t tcp_hdr = 32;   // NOP, NOP, timestamps
    bool udp = false;        // inner UDP instead of TCP
    bool outer_sum = false;  // the outer UDP header carries a checksum
    bool v6 = false;         // the guest's IPv6 (no options) instead of IPv4
};

// An encapsulated frame as the switch hands it to the card: outer IPv4 and
// UDP to port 8472 with their lengths, VXLAN, then the guest's IPv4 and TCP
// (or UDP), its checksum field holding whatever the guest left there.
Bytes vxlan_frame(const FrameShape &s)
{
    const uint32_t ihl = s.v6 ? 40 : 20 + s.ip_opts, l4 = s.udp ? 8 : s.tcp_hdr;
    Bytes f(64 + ihl + l4 + s.payload, 0);
    const uint8_t dmac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, smac[6] = {0x02, 0, 0, 0, 0x02, 0x08};
    memcpy(&f[0], dmac, 6);
    memcpy(&f[6], smac, 6);
    put16(&f[12], 0x0800);
    uint8_t *o = &f[14];
    o[0] = 0x45;
    put16(o + 2, f.size() - 14);
    put16(o + 4, kOuterId);
    put16(o + 6, 0x4000);
    o[8] = 64;
    o[9] = 17;
    put32(o + 12, 0x0A000001);
    put32(o + 16, 0x0A0000C8);
    ip_sum(o);
    uint8_t *u = o + 20;
    put16(u, 61500);
    put16(u + 2, 8472);
    put16(u + 4, f.size() - 34);
    if (s.outer_sum) put16(u + 6, 0x1234);
    u[8] = 0x08;
    put32(u + 12, 0x00123400);
    const uint8_t imac[12] = {0x00, 0x50, 0x56, 0, 1, 1, 0x00, 0x50, 0x56, 0, 0, 0x3c};
    memcpy(&f[50], imac, 12);
    put16(&f[62], s.v6 ? 0x86DD : 0x0800);
    uint8_t *ip = &f[64];
    if (s.v6) {
        ip[0] = 0x60;
        put16(ip + 4, f.size() - 64 - 40);
        ip[6] = s.udp ? 17 : 6;
        ip[7] = 64;
        put32(ip + 8, 0xFD140078);
        put32(ip + 20, 1);
        put32(ip + 24, 0xFD140078);
        put32(ip + 36, 2);
    } else {
        ip[0] = static_cast<uint8_t>(0x40 | ihl / 4);
        put16(ip + 2, f.size() - 64);
        put16(ip + 4, kInnerId);
        put16(ip + 6, 0x4000);
        ip[8] = 64;
        ip[9] = s.udp ? 17 : 6;
        put32(ip + 12, 0xC0A80101);
        put32(ip + 16, 0xC0A80102);
        for (uint32_t i = 20; i < ihl; i++) ip[i] = 1;   // NOPs
        ip_sum(ip);
    }
    uint8_t *t = ip + ihl;
    put16(t, 40000);
    put16(t + 2, 5201);
    if (s.udp) {
        put16(t + 4, 8 + s.payload);
        put16(t + 6, 0xBEEF);
    } else {
        put32(t + 4, kSeq);
        put32(t + 8, 0x01020304);
        t[12] = static_cast<uint8_t>(s.tcp_hdr / 4 << 4);
        t[13] = s.flags;
        put16(t + 14, 502);
        put16(t + 16, 0xBEEF);
        for (uint32_t i = 20; i + 10 <= s.tcp_hdr; i += 12) {
            const uint8_t ts[12] = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};
            memcpy(t + i, ts, 12);
        }
    }
    for (uint32_t i = 0; i < s.payload; i++) f[64 + ihl + l4 + i] = static_cast<uint8_t>(i * 7 + 3);
    return f;
}

Bytes bytes_of(vmk_PktHandle *p)
{
    Bytes b(vmk_PktFrameLenGet(p));
    vmk_PktCopyBytesOut(b.data(), static_cast<uint32_t>(b.size()), 0, p);
    return b;
}

vmk_PktHandle *large(const Bytes &f, uint32_t mss, uint32_t mapped = ~0u)
{
    vmk_PktHandle *p = vmksim_PktCreate(f.data(), static_cast<uint32_t>(f.size()), mapped, 0);
    vmk_PktSetLargeTcpPacket(p, mss);
    vmk_PktSetMustCsum(p);
    return p;
}

std::vector<vmk_PktHandle *> packets_of(vmk_PktList l)
{
    std::vector<vmk_PktHandle *> v;
    for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(l); p != nullptr; p = p->next) v.push_back(p);
    return v;
}

class NicOffload : public ::testing::Test {
protected:
    void SetUp() override
    {
        live_ = vmksim_PktLiveCount();
        vmk_PktListInit(&list_);
    }
    void TearDown() override
    {
        vmksim_PktFailClear();
        vmk_PktListReleaseAllPkts(&list_);
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked or released twice";
    }
    // The card's pass over the list (with 'plain', the host's for a port
    // without offloads, which also takes frames outside VXLAN): what it cut
    // and dropped.
    std::pair<uint32_t, uint32_t> offload(bool plain = false)
    {
        uint32_t cut = 7, dropped = 7;
        (plain ? vmksim_NicSoftOffload : vmksim_NicVxlanOffload)(&list_, &cut, &dropped);
        return {cut, dropped};
    }
    vmk_PktListInternal list_;
    uint64_t live_ = 0;
};

TEST_F(NicOffload, LargeTcpInsideVxlanIsCutIntoCompleteFrames)
{
    struct Case {
        const char *name;
        FrameShape shape;
        uint32_t mss;
        std::vector<uint32_t> cut;   // segment payloads
        uint32_t mapped = ~0u;       // bytes of the packet in its first piece
    };
    const Case cases[] = {
        {"MTU 1500 frames, CWR first, PSH and FIN last", {5000, kAck | kPsh | kFin | kCwr}, 1398, {1398, 1398, 1398, 806}},
        {"a payload of exactly two MSS", {2000}, 1000, {1000, 1000}},
        {"a payload within the MSS: one frame", {700, kAck | kPsh}, 1398, {700}},
        {"no payload", {0, kAck | kFin}, 1398, {0}},
        {"inner IPv4 options, a bare TCP header", {3000, kAck, 8, 20}, 1398, {1398, 1398, 204}},
        {"the payload in pieces past the headers", {3000}, 1398, {1398, 1398, 204}, 90},
        {"an outer UDP checksum is recomputed", {3000, kAck, 0, 32, false, true}, 1398, {1398, 1398, 204}},
        {"an MSS of 64", {200}, 64, {64, 64, 64, 8}},
    };
    std::vector<Bytes> checked, first_case, summed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes big = vxlan_frame(c.shape);
        const uint32_t ihl = 20 + c.shape.ip_opts, h = 64 + ihl + c.shape.tcp_hdr;
        const Bytes small(90, 0x5A);
        vmk_PktListAppendPkt(&list_, vmksim_PktCreate(small.data(), 90, ~0u, 0));
        vmk_PktHandle *p = large(big, c.mss, c.mapped);
        vmk_PktVlanIDSet(p, 100);
        vmk_PktPrioritySet(p, 5);
        vmk_PktSrcPortIDSet(p, 60);
        vmk_PktListAppendPkt(&list_, p);
        EXPECT_EQ(offload(), std::make_pair(1u, 0u));
        const std::vector<vmk_PktHandle *> out = packets_of(&list_);
        ASSERT_EQ(out.size(), 1 + c.cut.size());
        EXPECT_EQ(bytes_of(out[0]), small) << "an unmarked packet passes first, as it came";
        uint32_t at = 0;
        for (size_t k = 0; k < c.cut.size(); k++) {
            SCOPED_TRACE("segment " + std::to_string(k));
            vmk_PktHandle *s = out[1 + k];
            const Bytes b = bytes_of(s);
            const uint32_t len = c.cut[k];
            ASSERT_EQ(b.size(), h + len);
            EXPECT_FALSE(vmk_PktIsLargeTcpPacket(s));
            EXPECT_FALSE(vmk_PktIsMustCsum(s));
            EXPECT_EQ(vmk_PktVlanIDGet(s), 100);
            EXPECT_EQ(vmk_PktPriorityGet(s), 5);
            EXPECT_EQ(vmk_PktSrcPortIDGet(s), 60u);
            EXPECT_EQ(be16(&b[16]), b.size() - 14) << "outer IPv4 length";
            EXPECT_EQ(be16(&b[18]), static_cast<uint16_t>(kOuterId + k));
            EXPECT_EQ(be16(&b[38]), b.size() - 34) << "UDP length";
            EXPECT_EQ(be16(&b[66]), b.size() - 64) << "inner IPv4 length";
            EXPECT_EQ(be16(&b[68]), static_cast<uint16_t>(kInnerId + k));
            EXPECT_EQ(be32(&b[64 + ihl + 4]), kSeq + at);
            uint8_t flags = c.shape.flags;
            if (k != 0) flags &= static_cast<uint8_t>(~kCwr);
            if (k + 1 != c.cut.size()) flags &= static_cast<uint8_t>(~(kFin | kPsh));
            EXPECT_EQ(b[64 + ihl + 13], flags);
            // Every other header byte as it came, then this segment's payload.
            Bytes want(big.begin(), big.begin() + h);
            Bytes got(b.begin(), b.begin() + h);
            const std::pair<uint32_t, uint32_t> moved[] = {
                {16, 2}, {18, 2}, {24, 2}, {38, 2}, {40, 2}, {66, 2}, {68, 2}, {74, 2},   // lengths, ids, sums
                {64 + ihl + 4, 4}, {64 + ihl + 13, 1}, {64 + ihl + 16, 2}};                 // sequence, flags, sum
            for (const auto &[off, n] : moved)
                for (uint32_t i = off; i < off + n; i++) want[i] = got[i] = 0;
            EXPECT_EQ(got, want);
            EXPECT_EQ(Bytes(b.begin() + h, b.end()), Bytes(big.begin() + h + at, big.begin() + h + at + len));
            at += len;
            checked.push_back(b);
            if (&c == &cases[0]) first_case.push_back(b);
            if (c.shape.outer_sum) summed.push_back(b);
        }
        EXPECT_EQ(at, c.shape.payload);
        vmk_PktListReleaseAllPkts(&list_);
    }

    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: checksums not verified";
    const std::vector<std::string> want = {
        "1514;1480;1500+1450;4294963200;1398;0x0090",
        "1514;1480;1500+1450;4294964598;1398;0x0010",
        "1514;1480;1500+1450;4294965996;1398;0x0010",
        "922;888;908+858;98;806;0x0019",
    };
    EXPECT_EQ(tshark(first_case, "frame.len,udp.length,ip.len,tcp.seq,tcp.len,tcp.flags"), want);
    for (const std::string &l : tshark(checked, "ip.checksum.status,tcp.checksum.status"))
        EXPECT_EQ(l, "1+1;1") << "outer and inner IPv4, then TCP: good";
    for (const std::string &l : tshark(summed, "udp.checksum.status")) EXPECT_EQ(l, "1") << "outer UDP: good";
    if (!scapy_ready()) GTEST_SKIP() << "python3-scapy is not installed: checksums not recomputed";
    const auto sums = scapy_sums(checked);
    ASSERT_EQ(sums.size(), checked.size());
    for (const std::string &l : sums) EXPECT_EQ(l, "ok ok ok");
}

// The same with the guest on IPv6: each segment its inner payload length,
// sequence number and checksums, every other header byte as it came.
TEST_F(NicOffload, LargeTcpOverIpv6InsideVxlanIsCutIntoCompleteFrames)
{
    FrameShape shape{5000, kAck | kPsh};
    shape.v6 = true;
    const Bytes big = vxlan_frame(shape);
    const uint32_t h = 64 + 40 + 32, mss = 1378;
    vmk_PktListAppendPkt(&list_, large(big, mss));
    EXPECT_EQ(offload(), std::make_pair(1u, 0u));
    const std::vector<vmk_PktHandle *> out = packets_of(&list_);
    const std::vector<uint32_t> cut = {1378, 1378, 1378, 866};
    ASSERT_EQ(out.size(), cut.size());
    std::vector<Bytes> frames;
    uint32_t at = 0;
    for (size_t k = 0; k < cut.size(); k++) {
        SCOPED_TRACE("segment " + std::to_string(k));
        const Bytes b = bytes_of(out[k]);
        ASSERT_EQ(b.size(), h + cut[k]);
        EXPECT_EQ(be16(&b[16]), b.size() - 14) << "outer IPv4 length";
        EXPECT_EQ(be16(&b[38]), b.size() - 34) << "UDP length";
        EXPECT_EQ(be16(&b[68]), b.size() - 64 - 40) << "inner IPv6 payload length";
        EXPECT_EQ(be32(&b[104 + 4]), kSeq + at);
        EXPECT_EQ(b[104 + 13], k + 1 == cut.size() ? kAck | kPsh : kAck);
        Bytes want(big.begin(), big.begin() + h), got(b.begin(), b.begin() + h);
        for (uint32_t i : {16u, 17u, 18u, 19u, 24u, 25u, 38u, 39u, 68u, 69u, 108u, 109u, 110u, 111u, 117u, 120u, 121u})
            want[i] = got[i] = 0;
        EXPECT_EQ(got, want);
        EXPECT_EQ(Bytes(b.begin() + h, b.end()), Bytes(big.begin() + h + at, big.begin() + h + at + cut[k]));
        at += cut[k];
        frames.push_back(b);
    }
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: checksums not verified";
    for (const std::string &l : tshark(frames, "ip.checksum.status,tcp.checksum.status"))
        EXPECT_EQ(l, "1;1") << "outer IPv4, then the inner TCP: good";
}

// A VXLAN packet whose inner checksum is open gets it, in place when its
// buffer is its own, else in a copy that leaves the shared bytes alone;
// anything else the card does not touch. A pad behind the inner datagram (a
// short inner frame from a wire) stays, as does one behind a plain frame's.
TEST_F(NicOffload, OpenInnerChecksumsAreCompleted)
{
    struct Case {
        const char *name;
        FrameShape shape;
        bool clone = false;     // the packet shares its buffer
        bool vxlan = true;      // false: the UDP port is not VXLAN's
        bool csum_mark = true;
        uint32_t pad = 0;       // bytes behind the inner datagram
        bool plain = false;     // the inner frame alone, to a port without offloads
    };
    const Case cases[] = {
        {"inner TCP", {300, kAck | kPsh}},
        {"inner UDP", {301, 0, 0, 32, true}},
        {"inner UDP under an outer UDP checksum", {300, 0, 0, 32, true, true}},
        {"a clone: the shared bytes stay as they were", {300}, true},
        {"not VXLAN: as it came", {300}, false, false},
        {"no checksum due: as it came", {300}, false, true, false},
        // Bare segments of 54 and 43 bytes, padded to the 60 of a wire.
        {"inner TCP padded inside the outer datagram", {0, kAck, 0, 20}, false, true, true, 6},
        {"inner UDP padded under an outer UDP checksum", {1, 0, 0, 32, true, true}, false, true, true, 17},
        {"a plain padded TCP frame", {0, kAck, 0, 20}, false, true, true, 6, true},
    };
    std::vector<Bytes> tcp, udp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = vxlan_frame(c.shape);
        if (!c.vxlan) put16(&f[36], 53);
        if (c.pad != 0) {
            f.insert(f.end(), c.pad, 0);
            put16(&f[16], be16(&f[16]) + c.pad);
            put16(&f[38], be16(&f[38]) + c.pad);
            ip_sum(&f[14]);
        }
        const uint32_t at = c.plain ? 50 : 0;   // where the frame starts
        if (c.plain) f.erase(f.begin(), f.begin() + at);
        vmk_PktHandle *orig = vmksim_PktCreate(f.data(), static_cast<uint32_t>(f.size()), ~0u, 0);
        if (c.csum_mark) vmk_PktSetMustCsum(orig);
        vmk_PktHandle *p = orig;
        if (c.clone) {
            ASSERT_EQ(vmk_PktClone(orig, &p), VMK_OK);
        }
        vmk_PktListAppendPkt(&list_, p);
        EXPECT_EQ(offload(c.plain), std::make_pair(0u, 0u));
        ASSERT_EQ(vmk_PktListGetCount(&list_), 1u);
        vmk_PktHandle *out = vmk_PktListGetFirstPkt(&list_);
        const Bytes b = bytes_of(out);
        if (c.clone) {
            EXPECT_EQ(bytes_of(orig), f) << "the shared buffer was written";
            vmk_PktRelease(orig);
        }
        if (!c.vxlan || !c.csum_mark) {
            EXPECT_EQ(out, p);
            EXPECT_EQ(b, f);
            EXPECT_EQ(vmk_PktIsMustCsum(out), c.csum_mark);
        } else {
            EXPECT_FALSE(vmk_PktIsMustCsum(out));
            // Only the checksums moved.
            ASSERT_EQ(b.size(), f.size());
            const uint32_t field = (c.shape.udp ? 84 + 6 : 84 + 16) - at;
            Bytes got = b, want = f;
            if (!c.plain) got[40] = got[41] = want[40] = want[41] = 0;
            got[field] = got[field + 1] = want[field] = want[field + 1] = 0;
            EXPECT_EQ(got, want);
            (c.shape.udp ? udp : tcp).push_back(b);
        }
        vmk_PktListReleaseAllPkts(&list_);
    }
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: checksums not verified";
    for (const std::string &l : tshark(tcp, "tcp.checksum.status")) EXPECT_EQ(l, "1");
    const std::vector<std::string> want = {"3+1", "1+1", "1+1"};   // outer: not present (3), then good; inner good
    EXPECT_EQ(tshark(udp, "udp.checksum.status"), want);
}

// A large packet leaves cut or not at all; the packets around it go on. One
// whose inner length stops short of its datagram is a lie as much as one
// that runs past it: a cut would carry the part it names and lose the rest.
TEST_F(NicOffload, LargePacketsThatCannotBeCutAreDropped)
{
    struct Case {
        const char *name;
        uint32_t offset = 0;   // a byte set to 'value' (0: none)
        uint8_t value = 0;
        uint32_t mss = 1398;
        uint32_t allocs = ~0u;   // allocations that succeed first
        bool v6 = false;         // the inner datagram IPv6
        bool plain = false;      // the inner frame alone, to a port without offloads
    };
    const Case cases[] = {
        {"an outer IPv4 length past the frame", 16, 0xFF},
        {"a UDP length other than the outer datagram's", 39, 0x10},
        {"an inner IPv4 length past the outer datagram", 66, 0xFF},
        {"a TCP header shorter than 20 bytes", 64 + 20 + 12, 0x40},
        {"a UDP port that is not VXLAN's", 36, 0x00},
        {"no VXLAN network identifier flag", 42, 0x00},
        {"an inner fragment", 64 + 6, 0x20},
        {"inner UDP", 64 + 9, 17},
        {"an outer ICMP packet", 14 + 9, 1},
        {"MSS 0", 0, 0, 0},
        {"MSS 63", 0, 0, 63},
        {"the third segment finds no memory", 0, 0, 1398, 2},
        // 5,052 inner bytes said to be 700, 3,004; 5,032 of IPv6 payload said to be 680.
        {"an inner IPv4 length short of one MSS", 66, 0x02},
        {"an inner IPv4 length short by more than a segment", 66, 0x0B},
        {"an inner IPv6 payload length short of one MSS", 68, 0x02, 1398, ~0u, true},
        {"a plain IPv4 length short of the frame", 16, 0x02, 1398, ~0u, false, true},
        {"a plain IPv6 payload length short of the frame", 18, 0x02, 1398, ~0u, true, true},
    };
    const Bytes small(90, 0x5A);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameShape shape{5000};
        shape.v6 = c.v6;
        Bytes f = vxlan_frame(shape);
        if (c.plain) f.erase(f.begin(), f.begin() + 50);
        if (c.offset != 0) f[c.offset] = c.value;
        vmk_PktListAppendPkt(&list_, vmksim_PktCreate(small.data(), 90, ~0u, 0));
        vmk_PktListAppendPkt(&list_, large(f, c.mss));
        vmk_PktListAppendPkt(&list_, vmksim_PktCreate(small.data(), 90, ~0u, 0));
        if (c.allocs != ~0u) vmksim_PktFailAfter("vmk_PktAlloc", c.allocs, 1);
        EXPECT_EQ(offload(c.plain), std::make_pair(0u, 1u));
        vmksim_PktFailClear();
        const std::vector<vmk_PktHandle *> out = packets_of(&list_);
        ASSERT_EQ(out.size(), 2u);
        for (vmk_PktHandle *p : out) EXPECT_EQ(bytes_of(p), small);
        vmk_PktListReleaseAllPkts(&list_);
    }
}

// ---- On the port ---------------------------------------------------------------------------

using plain_portset::activate;

// The port cuts once its card has the capability and the host granted it.
TEST_F(NicOffload, AnUplinkCutsOnlyWithTheCapabilityInForce)
{
    ASSERT_EQ(vmk_PortsetClassRegister("nic_class", vmk_ModuleCurrentID, activate), VMK_OK);
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "nic_class"), VMK_OK);
    struct Case {
        const char *name;
        vmksim_PortKind kind;
        uint64_t hw;        // what the card can
        uint64_t granted;   // what the module asked and got
        bool cut;
    };
    const uint64_t kCap = VMKSIM_DEVCAP_VXLAN_OFFLOAD;
    const Case cases[] = {
        {"an uplink with it in force", VMKSIM_PORT_UPLINK, kCap, kCap, true},
        {"never asked for", VMKSIM_PORT_UPLINK, kCap, 0, false},
        {"asked for on a card without it", VMKSIM_PORT_UPLINK, 0, kCap, false},
        {"a virtual NIC", VMKSIM_PORT_VNIC, kCap, kCap, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmksim_PortSpec desc;
        desc.kind = c.kind;
        desc.clientName = "p" + std::to_string(n++);
        desc.hwCapsSupported = c.hw;
        vmk_PortID id = 0;
        ASSERT_EQ(vmksim_PortCreate("ps0", desc, &id), VMK_OK);
        ASSERT_EQ(vmksim_PortConnect(id), VMK_OK);
        ASSERT_EQ(vmksim_PortEnable(id), VMK_OK);
        uint64_t got = 0;
        vmk_PortUpdateDevCap(id, c.granted, &got);
        const Bytes f = vxlan_frame({3000});
        vmk_PktListAppendPkt(&list_, large(f, 1398));
        ASSERT_EQ(vmk_PortOutput(id, &list_, VMK_FALSE), VMK_OK);
        const std::vector<vmksim_Frame> out = vmksim_PortCollect(id);
        vmksim_PortInfo info;
        ASSERT_TRUE(vmksim_PortGetInfo(id, &info));
        // Without the card's part the host cuts, as for any port whose
        // backend (here the queue) takes no large packets.
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[2].bytes.size(), 64 + 52 + 204u);
        EXPECT_EQ(info.txNicCut, c.cut ? 1u : 0u);
        EXPECT_EQ(info.txSwCut, c.cut ? 0u : 1u);
        // Its card's capability goes when the host takes it back.
        vmk_PortUpdateDevCap(id, 0, &got);
        vmk_PktListAppendPkt(&list_, large(f, 1398));
        ASSERT_EQ(vmk_PortOutput(id, &list_, VMK_FALSE), VMK_OK);
        EXPECT_EQ(vmksim_PortCollect(id).size(), 3u);
        ASSERT_TRUE(vmksim_PortGetInfo(id, &info));
        EXPECT_EQ(info.txNicCut, c.cut ? 1u : 0u);
    }
    for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
    EXPECT_EQ(vmk_PortsetClassUnregister("nic_class"), VMK_OK);
}

}  // namespace
