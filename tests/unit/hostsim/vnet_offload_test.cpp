// The host's offloads at its ports: what a virtio-net header makes of the
// frame behind it (large TCP packets over IPv4 and IPv6 with their MSS, open
// checksums, a TCP GSO packet inside VXLAN cut into its frames or, on an
// uplink, kept whole, a header that
// lies dropped and counted at the port), and the
// cutting and checksum completion for a port whose backend takes only
// complete frames (every frame checked against checksums computed here and,
// when installed, by tshark).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "plain_portset.h"
#include "unit/tso_checks.h"
#include "vmkapi_port.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }
void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

constexpr uint32_t kTcpHdr = 32;   // with timestamps
constexpr uint32_t kSeq = 0xFFFFF800;

// An untagged frame of TCP (or UDP) with 'payload' bytes over IPv4 or IPv6,
// its transport checksum field holding a stale value as a sender with
// checksum offload leaves it.
Bytes frame(bool v6, bool udp, uint32_t payload)
{
    const uint32_t ip = v6 ? 40 : 20, l4 = udp ? 8 : kTcpHdr;
    Bytes f(14 + ip + l4 + payload, 0);
    const uint8_t macs[12] = {0x00, 0x50, 0x56, 0, 2, 2, 0x00, 0x50, 0x56, 0, 1, 1};
    memcpy(&f[0], macs, 12);
    put16(&f[12], v6 ? 0x86DD : 0x0800);
    uint8_t *h = &f[14];
    if (v6) {
        h[0] = 0x60;
        put16(h + 4, l4 + payload);
        h[6] = udp ? 17 : 6;
        h[7] = 64;
        h[8] = 0xFD;
        h[23] = 1;
        h[24] = 0xFD;
        h[39] = 2;
    } else {
        h[0] = 0x45;
        put16(h + 2, ip + l4 + payload);
        put16(h + 4, 0x1234);
        put16(h + 6, 0x4000);
        h[8] = 64;
        h[9] = udp ? 17 : 6;
        const uint8_t a[8] = {10, 9, 0, 1, 10, 9, 0, 2};
        memcpy(h + 12, a, 8);
        uint32_t s = 0;
        for (uint32_t i = 0; i < 20; i += 2) s += be16(h + i);
        while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
        put16(h + 10, ~s);
    }
    uint8_t *t = h + ip;
    put16(t, 40000);
    put16(t + 2, 5201);
    if (udp) {
        put16(t + 4, 8 + payload);
        put16(t + 6, 0xBEEF);
    } else {
        put16(t + 4, kSeq >> 16);
        put16(t + 6, kSeq);
        t[12] = (kTcpHdr / 4) << 4;
        t[13] = 0x18;   // ACK, PSH
        put16(t + 14, 512);
        put16(t + 16, 0xBEEF);
        const uint8_t ts[12] = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};
        memcpy(t + 20, ts, 12);
    }
    for (uint32_t i = 0; i < payload; i++) f[14 + ip + l4 + i] = static_cast<uint8_t>(i * 13 + 1);
    return f;
}

// A read of a device with the virtio-net header: the header, then the frame.
Bytes read_of(uint8_t flags, uint8_t gso, uint16_t hdr_len, uint16_t gso_size, uint16_t start, uint16_t offset,
              const Bytes &f)
{
    Bytes r = {flags, gso, static_cast<uint8_t>(hdr_len), static_cast<uint8_t>(hdr_len >> 8),
               static_cast<uint8_t>(gso_size), static_cast<uint8_t>(gso_size >> 8), static_cast<uint8_t>(start),
               static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)};
    r.insert(r.end(), f.begin(), f.end());
    return r;
}

// Whether a frame's transport checksum (and IPv4 header checksum) hold,
// computed here over the IP datagram by its own length.
bool sums_hold(const Bytes &f)
{
    const bool v6 = be16(&f[12]) == 0x86DD;
    const uint8_t *ip = &f[14];
    const uint32_t ihl = v6 ? 40 : (ip[0] & 0xFu) * 4;
    const uint32_t l4len = v6 ? be16(ip + 4) : be16(ip + 2) - ihl;
    const uint8_t proto = v6 ? ip[6] : ip[9];
    if (14 + ihl + l4len > f.size()) return false;
    auto fold = [](uint64_t s) {
        while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
        return static_cast<uint16_t>(s);
    };
    uint64_t s = 0;
    if (!v6) {
        for (uint32_t i = 0; i < ihl; i += 2) s += be16(ip + i);
        if (fold(s) != 0xFFFF) return false;
        s = 0;
    }
    for (uint32_t i = v6 ? 8 : 12; i < (v6 ? 40u : 20u); i += 2) s += be16(ip + i);
    s += proto + l4len;
    const uint8_t *t = ip + ihl;
    for (uint32_t i = 0; i + 1 < l4len; i += 2) s += be16(t + i);
    if (l4len & 1) s += uint32_t(t[l4len - 1]) << 8;
    return fold(s) == 0xFFFF;
}

Bytes bytes_of(vmk_PktHandle *p)
{
    Bytes b(vmk_PktFrameLenGet(p));
    vmk_PktCopyBytesOut(b.data(), static_cast<uint32_t>(b.size()), 0, p);
    return b;
}

using plain_portset::activate;

class VnetOffload : public ::testing::Test {
protected:
    void SetUp() override
    {
        live_ = vmksim_PktLiveCount();
        ASSERT_EQ(vmk_PortsetClassRegister("vnet_class", vmk_ModuleCurrentID, activate), VMK_OK);
        ASSERT_EQ(vmksim_PortsetCreate("ps0", "vnet_class"), VMK_OK);
        vmksim_PortSpec desc;
        desc.kind = VMKSIM_PORT_VNIC;
        desc.clientName = "vm1.eth0";
        ASSERT_EQ(vmksim_PortCreate("ps0", desc, &port_), VMK_OK);
        ASSERT_EQ(vmksim_PortConnect(port_), VMK_OK);
        ASSERT_EQ(vmksim_PortEnable(port_), VMK_OK);
    }
    void TearDown() override
    {
        for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
        EXPECT_EQ(vmk_PortsetClassUnregister("vnet_class"), VMK_OK);
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked or released twice";
    }
    vmksim_PortInfo info()
    {
        vmksim_PortInfo i;
        EXPECT_TRUE(vmksim_PortGetInfo(port_, &i));
        return i;
    }
    vmk_PortID port_ = 0;
    uint64_t live_ = 0;
};

constexpr uint8_t kNeeds = 1, kValid = 2;
constexpr uint8_t kTcp4 = 1, kUdp = 3, kTcp6 = 4, kUdpL4 = 5, kEcn = 0x80;

TEST_F(VnetOffload, AHeaderThatLiesDropsTheFrameAndIsCountedAtThePort)
{
    const Bytes v4 = frame(false, false, 4000), v6 = frame(true, false, 4000), u4 = frame(false, true, 3000);
    const uint16_t n4 = static_cast<uint16_t>(v4.size());
    struct Case {
        const char *name;
        Bytes read;
    };
    const Case cases[] = {
        {"GSO size 0", read_of(kNeeds, kTcp4, 66, 0, 34, 16, v4)},
        {"GSO size larger than the frame", read_of(kNeeds, kTcp4, 66, n4 + 1, 34, 16, v4)},
        {"header length past the frame", read_of(kNeeds, kTcp4, n4 + 1, 1448, 34, 16, v4)},
        {"checksum start past the frame", read_of(kNeeds, 0, 0, 0, n4, 16, v4)},
        {"checksum field past the frame", read_of(kNeeds, 0, 0, 0, n4 - 17, 16, v4)},
        {"checksum start inside the Ethernet header", read_of(kNeeds, 0, 0, 0, 13, 0, v4)},
        {"unknown GSO type", read_of(kNeeds, 2, 66, 1448, 34, 16, v4)},
        {"the ECN bit", read_of(kNeeds, kTcp4 | kEcn, 66, 1448, 34, 16, v4)},
        {"UDP fragmentation offload", read_of(kNeeds, kUdp, 42, 1472, 34, 6, u4)},
        {"UDP GSO size 0", read_of(kNeeds, kUdpL4, 42, 0, 34, 6, u4)},
        {"UDP GSO size larger than the frame", read_of(kNeeds, kUdpL4, 42, static_cast<uint16_t>(u4.size() + 1), 34, 6, u4)},
        {"UDP GSO of more datagrams than a send makes", read_of(kNeeds, kUdpL4, 42, 20, 34, 6, u4)},
        {"UDP GSO of a TCP packet", read_of(kNeeds, kUdpL4, 66, 1448, 34, 16, v4)},
        {"UDP GSO whose open checksum is not UDP's", read_of(kNeeds, kUdpL4, 42, 1472, 34, 16, u4)},
        {"UDP GSO without its checksum left open", read_of(0, kUdpL4, 42, 1472, 34, 6, u4)},
        {"TCP segmentation of a UDP datagram", read_of(kNeeds, kTcp4, 42, 1472, 34, 6, u4)},
        {"TCP over IPv4 segmentation of an IPv6 packet", read_of(kNeeds, kTcp4, 86, 1428, 54, 16, v6)},
        {"TCP over IPv6 segmentation of an IPv4 packet", read_of(kNeeds, kTcp6, 66, 1448, 34, 16, v4)},
        {"GSO without its checksum left open", read_of(0, kTcp4, 66, 1448, 34, 16, v4)},
        {"GSO whose open checksum is not TCP's", read_of(kNeeds, kTcp4, 66, 1448, 34, 6, v4)},
        {"an unknown flag", read_of(kNeeds | 4, 0, 0, 0, 34, 16, v4)},
    };
    uint64_t dropped = info().rxDropped, bad = info().rxBadVnet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmk_PktHandle *p = vmksim_VnetReceive(c.read.data(), static_cast<uint32_t>(c.read.size()), port_);
        EXPECT_EQ(p, nullptr);
        if (p != nullptr) vmk_PktRelease(p);
        EXPECT_EQ(info().rxDropped, ++dropped);
        EXPECT_EQ(info().rxBadVnet, ++bad);
    }
}

TEST_F(VnetOffload, TheHeaderBecomesThePacketsMarks)
{
    const Bytes v4 = frame(false, false, 4000), v6 = frame(true, false, 4000);
    const Bytes one = frame(false, false, 1400), u6 = frame(true, true, 300);
    struct Case {
        const char *name;
        Bytes read;
        uint32_t mss;   // 0: not a large packet
        bool csum;
    };
    const Case cases[] = {
        {"TCP over IPv4 GSO", read_of(kNeeds, kTcp4, 66, 1448, 34, 16, v4), 1448, true},
        {"TCP over IPv6 GSO", read_of(kNeeds, kTcp6, 86, 1428, 54, 16, v6), 1428, true},
        {"GSO of one segment: its checksum open only", read_of(kNeeds, kTcp4, 66, 1448, 34, 16, one), 0, true},
        {"UDP over IPv6, checksum open", read_of(kNeeds, 0, 0, 0, 54, 6, u6), 0, true},
        {"a checksum the kernel verified", read_of(kValid, 0, 0, 0, 0, 0, v6), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmk_PktHandle *p = vmksim_VnetReceive(c.read.data(), static_cast<uint32_t>(c.read.size()), port_);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(vmk_PktIsLargeTcpPacket(p) != 0, c.mss != 0);
        if (c.mss != 0) {
            EXPECT_EQ(vmk_PktGetLargeTcpPacketMss(p), c.mss);
        }
        EXPECT_EQ(vmk_PktIsMustCsum(p) != 0, c.csum);
        EXPECT_EQ(bytes_of(p), Bytes(c.read.begin() + 10, c.read.end()));
        vmk_PktRelease(p);
    }
    EXPECT_EQ(info().rxBadVnet, 0u);
}

// A UDP GSO packet (a socket's UDP_SEGMENT send) is cut into its datagrams
// as it arrives: each the size the header gives (the last the rest), its own
// lengths and checksums, IPv4's identification counted up, no marks, the
// payload whole and in order. One of a single datagram is that datagram with
// its checksum open.
TEST_F(VnetOffload, AUdpGsoPacketArrivesAsItsDatagrams)
{
    struct Case {
        const char *name;
        bool v6;
        uint32_t payload;
        uint16_t size;
        std::vector<uint32_t> want;   // datagram payloads; one with csum: the packet as it came
    };
    const Case cases[] = {
        {"IPv4", false, 3000, 1472, {1472, 1472, 56}},
        {"IPv6, an exact multiple", true, 2400, 1200, {1200, 1200}},
        {"IPv4, 128 of 8 bytes", false, 1024, 8, std::vector<uint32_t>(128, 8)},
        {"IPv6, one datagram", true, 900, 900, {900}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes f = frame(c.v6, true, c.payload);
        const uint16_t start = c.v6 ? 54 : 34;
        const Bytes r = read_of(kNeeds, kUdpL4, static_cast<uint16_t>(start + 8), c.size, start, 6, f);
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        ASSERT_EQ(vmksim_VnetReceiveList(r.data(), static_cast<uint32_t>(r.size()), &list, port_), c.want.size());
        const uint32_t hdrs = start + 8;
        Bytes payload;
        uint32_t k = 0;
        while (vmk_PktHandle *p = vmk_PktListPopFirstPkt(&list)) {
            SCOPED_TRACE(k);
            const Bytes b = bytes_of(p);
            EXPECT_FALSE(vmk_PktIsLargeTcpPacket(p));
            if (c.want.size() == 1) {
                EXPECT_TRUE(vmk_PktIsMustCsum(p));
                EXPECT_EQ(b, f);
            } else {
                EXPECT_FALSE(vmk_PktIsMustCsum(p));
                EXPECT_EQ(b.size(), std::max<size_t>(60, hdrs + c.want[k]));
                EXPECT_TRUE(sums_hold(b));
                EXPECT_EQ(be16(&b[start + 4]), 8 + c.want[k]);
                if (!c.v6) {
                    EXPECT_EQ(be16(&b[18]), 0x1234 + k);
                }
                EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), Bytes(f.begin(), f.begin() + 12));
            }
            payload.insert(payload.end(), b.begin() + hdrs, b.begin() + hdrs + c.want[k]);
            vmk_PktRelease(p);
            k++;
        }
        EXPECT_EQ(payload, Bytes(f.begin() + hdrs, f.end()));
    }
    EXPECT_EQ(info().rxBadVnet, 0u);
}

// A port whose backend takes no offloaded frames (here the queue) gets them
// cut and completed: each frame at most the MSS of payload, in order, with
// every checksum right and the payload whole.
TEST_F(VnetOffload, APortWithoutOffloadsGetsCompleteFramesOfTheMss)
{
    struct Case {
        const char *name;
        bool v6, udp;
        uint32_t payload, mss;
        std::vector<uint32_t> cut;   // segment payloads; empty: checksum completed only
    };
    const Case cases[] = {
        {"TCP over IPv4", false, false, 4000, 1448, {1448, 1448, 1104}},
        {"TCP over IPv6", true, false, 4000, 1428, {1428, 1428, 1144}},
        {"TCP over IPv6, an exact multiple", true, false, 2856, 1428, {1428, 1428}},
        {"UDP over IPv4, checksum open", false, true, 1000, 0, {}},
        {"UDP over IPv6, checksum open", true, true, 333, 0, {}},
        {"TCP over IPv6, checksum open", true, false, 100, 0, {}},
    };
    std::vector<Bytes> all;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes f = frame(c.v6, c.udp, c.payload);
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), static_cast<uint32_t>(f.size()), 100, 0);
        if (c.mss != 0) vmk_PktSetLargeTcpPacket(p, c.mss);
        vmk_PktSetMustCsum(p);
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        vmk_PktListAppendPkt(&list, p);
        const uint64_t cut0 = info().txSwCut;
        ASSERT_EQ(vmk_PortOutput(port_, &list, VMK_FALSE), VMK_OK);
        const std::vector<vmksim_Frame> out = vmksim_PortCollect(port_);
        EXPECT_EQ(info().txSwCut, cut0 + (c.cut.empty() ? 0 : 1));
        const uint32_t hdrs = 14 + (c.v6 ? 40 : 20) + (c.udp ? 8 : kTcpHdr);
        const std::vector<uint32_t> want = c.cut.empty() ? std::vector<uint32_t>{c.payload} : c.cut;
        ASSERT_EQ(out.size(), want.size());
        Bytes payload;
        uint32_t seq = kSeq;
        for (size_t k = 0; k < out.size(); k++) {
            SCOPED_TRACE(k);
            const Bytes &b = out[k].bytes;
            ASSERT_EQ(b.size(), hdrs + want[k]);
            EXPECT_TRUE(sums_hold(b));
            if (!c.udp) {
                EXPECT_EQ(be32(&b[hdrs - kTcpHdr + 4]), seq);
                seq += want[k];
                EXPECT_EQ(b[hdrs - kTcpHdr + 13] & 0x08, k + 1 == out.size() ? 0x08 : 0) << "PSH on the last only";
            }
            payload.insert(payload.end(), b.begin() + hdrs, b.end());
            all.push_back(b);
        }
        EXPECT_EQ(payload, Bytes(f.begin() + hdrs, f.end()));
    }
    if (tso_checks::have("tshark")) {
        const std::vector<std::string> got =
            tso_checks::tshark(all, "ip.checksum.status,tcp.checksum.status,udp.checksum.status");
        ASSERT_GE(got.size(), all.size());
        for (size_t i = 0; i < all.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].find("0"), std::string::npos) << got[i];   // 0: bad
            EXPECT_NE(got[i].find("1"), std::string::npos) << got[i];   // 1: good
        }
    }
}

// The whole way: what a device's header says, then a port without offloads.
TEST_F(VnetOffload, AGsoPacketReadFromADeviceLeavesAPortWithoutOffloadsAsGoodFrames)
{
    const Bytes v6 = frame(true, false, 9000);
    const Bytes r = read_of(kNeeds, kTcp6, 86, 1428, 54, 16, v6);
    vmk_PktHandle *p = vmksim_VnetReceive(r.data(), static_cast<uint32_t>(r.size()), port_);
    ASSERT_NE(p, nullptr);
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    vmk_PktListAppendPkt(&list, p);
    ASSERT_EQ(vmk_PortOutput(port_, &list, VMK_FALSE), VMK_OK);
    const std::vector<vmksim_Frame> out = vmksim_PortCollect(port_);
    ASSERT_EQ(out.size(), 7u);   // 9000 bytes in 1428s
    for (const vmksim_Frame &f : out) {
        EXPECT_LE(f.bytes.size(), 14u + 40 + kTcpHdr + 1428);
        EXPECT_TRUE(sums_hold(f.bytes));
    }
}

// 'inner' inside VXLAN over IPv4 to Linux's port, its outer UDP checksum
// field 'udp_sum' (0: none), as a Linux vxlan device hands it to the veth.
Bytes in_vxlan(const Bytes &inner, uint16_t udp_sum)
{
    Bytes f(50, 0);
    const uint8_t macs[12] = {0x00, 0x50, 0x56, 0, 9, 9, 0x02, 0, 0, 0, 0, 1};
    memcpy(&f[0], macs, 12);
    put16(&f[12], 0x0800);
    uint8_t *o = &f[14];
    o[0] = 0x45;
    put16(o + 2, 36 + static_cast<uint32_t>(inner.size()));
    put16(o + 6, 0x4000);
    o[8] = 64;
    o[9] = 17;
    const uint8_t a[8] = {10, 214, 0, 2, 10, 214, 0, 1};
    memcpy(o + 12, a, 8);
    uint8_t *u = &f[34];
    put16(u, 51000);
    put16(u + 2, 8472);
    put16(u + 4, 16 + static_cast<uint32_t>(inner.size()));
    put16(u + 6, udp_sum);
    u[8] = 0x08;
    u[14] = 100;   // VNI 6500
    u[13] = 0x19;
    f.insert(f.end(), inner.begin(), inner.end());
    return f;
}

// Whether a VXLAN frame's outer IPv4 header checksum holds and its UDP
// checksum is none or holds.
bool outer_sums_hold(const Bytes &f)
{
    auto fold = [](uint64_t s) {
        while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
        return static_cast<uint16_t>(s);
    };
    uint64_t s = 0;
    for (uint32_t i = 14; i < 34; i += 2) s += be16(&f[i]);
    if (fold(s) != 0xFFFF) return false;
    if (be16(&f[40]) == 0) return true;
    const uint32_t len = be16(&f[38]);
    if (34 + len > f.size()) return false;
    s = 17 + len;
    for (uint32_t i = 26; i < 34; i += 2) s += be16(&f[i]);
    for (uint32_t i = 0; i + 1 < len; i += 2) s += be16(&f[34 + i]);
    if (len & 1) s += uint32_t(f[34 + len - 1]) << 8;
    return fold(s) == 0xFFFF;
}

// A Linux vxlan device behind a veth hands its TCP GSO packet over whole,
// the header naming the inner TCP checksum: it arrives as the VXLAN frames
// of its MSS a wire would carry, every header and checksum its own.
TEST_F(VnetOffload, ATcpGsoPacketInsideVxlanArrivesAsWholeFrames)
{
    struct Case {
        const char *name;
        bool v6;
        uint16_t udp_sum;
        uint32_t payload;
        uint16_t mss;
    };
    const Case cases[] = {
        {"IPv4 inside, outer checksum", false, 0x7777, 7000, 1398},
        {"IPv6 inside, no outer checksum", true, 0, 4000, 1378},
        {"IPv4 inside, one MSS", false, 0, 1398, 1398},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes inner = frame(c.v6, false, c.payload), f = in_vxlan(inner, c.udp_sum);
        const uint32_t tcp = 50 + 14 + (c.v6 ? 40 : 20), hdrs = tcp + kTcpHdr;
        const Bytes r = read_of(kNeeds, c.v6 ? kTcp6 : kTcp4, static_cast<uint16_t>(hdrs), c.mss,
                                static_cast<uint16_t>(tcp), 16, f);
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        const uint32_t n = (c.payload + c.mss - 1) / c.mss;
        ASSERT_EQ(vmksim_VnetReceiveList(r.data(), static_cast<uint32_t>(r.size()), &list, port_), n);
        Bytes payload;
        uint32_t k = 0;
        while (vmk_PktHandle *p = vmk_PktListPopFirstPkt(&list)) {
            SCOPED_TRACE(k);
            const Bytes b = bytes_of(p);
            const uint32_t len = std::min<uint32_t>(c.mss, c.payload - k * c.mss);
            EXPECT_FALSE(vmk_PktIsLargeTcpPacket(p));
            EXPECT_FALSE(vmk_PktIsMustCsum(p));
            ASSERT_EQ(b.size(), hdrs + len);
            EXPECT_TRUE(outer_sums_hold(b));
            EXPECT_EQ(be16(&b[40]) != 0, c.udp_sum != 0);
            EXPECT_TRUE(sums_hold(Bytes(b.begin() + 50, b.end())));
            EXPECT_EQ(be32(&b[tcp + 4]), kSeq + k * c.mss);
            EXPECT_EQ(b[tcp + 13], k + 1 == n ? 0x18 : 0x10);
            EXPECT_EQ(be16(&b[18]), k);   // the outer identification counts up
            EXPECT_EQ(Bytes(b.begin(), b.begin() + 14), Bytes(f.begin(), f.begin() + 14));
            EXPECT_EQ(Bytes(b.begin() + 26, b.begin() + 38), Bytes(f.begin() + 26, f.begin() + 38));
            EXPECT_EQ(Bytes(b.begin() + 42, b.begin() + 64), Bytes(f.begin() + 42, f.begin() + 64));
            payload.insert(payload.end(), b.begin() + hdrs, b.end());
            vmk_PktRelease(p);
            k++;
        }
        EXPECT_EQ(payload, Bytes(f.begin() + hdrs, f.end()));
    }
    EXPECT_EQ(info().rxBadVnet, 0u);
    EXPECT_EQ(info().rxDropped, 0u);

    // A header that names another checksum, or the other IP version, is a
    // lie; so is a packet whose inner length stops short of its datagram
    // (4,052 bytes of IPv4 said to be 724, 4,032 of IPv6 payload 704), of
    // which a cut would carry the part named and lose the rest.
    const Bytes f4 = in_vxlan(frame(false, false, 4000), 0);
    Bytes short4 = f4, short6 = in_vxlan(frame(true, false, 4000), 0);
    short4[66] = 0x02;
    short6[68] = 0x02;
    const Bytes lies[] = {
        read_of(kNeeds, kTcp4, 116, 1398, 84 + 4, 16, f4),
        read_of(kNeeds, kTcp6, 116, 1398, 84, 16, f4),
        read_of(kNeeds, kTcp4, 116, 0, 84, 16, f4),
        read_of(kNeeds, kTcp4, 116, 1398, 84, 16, short4),
        read_of(kNeeds, kTcp6, 136, 1378, 104, 16, short6),
    };
    for (const Bytes &r : lies) {
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        EXPECT_EQ(vmksim_VnetReceiveList(r.data(), static_cast<uint32_t>(r.size()), &list, port_), 0u);
        vmk_PktListReleaseAllPkts(&list);
    }
    EXPECT_EQ(info().rxBadVnet, std::size(lies));
}

// On an uplink, where the switch decapsulates it, the same packet stays
// whole: its bytes as they came, a large TCP packet of the header's MSS
// whose inner checksum is due. A lie is dropped there as anywhere.
TEST_F(VnetOffload, ATcpGsoPacketInsideVxlanStaysWholeOnAnUplink)
{
    vmksim_PortSpec desc;
    desc.kind = VMKSIM_PORT_UPLINK;
    desc.clientName = "vmnic1";
    vmk_PortID up = 0;
    ASSERT_EQ(vmksim_PortCreate("ps0", desc, &up), VMK_OK);
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6 inside" : "IPv4 inside");
        const Bytes f = in_vxlan(frame(v6, false, 7000), 0);
        const uint32_t tcp = 50 + 14 + (v6 ? 40 : 20);
        const Bytes r = read_of(kNeeds, v6 ? kTcp6 : kTcp4, static_cast<uint16_t>(tcp + kTcpHdr), 1398,
                                static_cast<uint16_t>(tcp), 16, f);
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        ASSERT_EQ(vmksim_VnetReceiveList(r.data(), static_cast<uint32_t>(r.size()), &list, up), 1u);
        vmk_PktHandle *p = vmk_PktListPopFirstPkt(&list);
        EXPECT_EQ(bytes_of(p), f);
        EXPECT_TRUE(vmk_PktIsLargeTcpPacket(p));
        EXPECT_EQ(vmk_PktGetLargeTcpPacketMss(p), 1398u);
        EXPECT_TRUE(vmk_PktIsMustCsum(p));
        vmk_PktRelease(p);
    }
    const Bytes f4 = in_vxlan(frame(false, false, 4000), 0);
    const Bytes lie = read_of(kNeeds, kTcp6, 116, 1398, 84, 16, f4);
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    EXPECT_EQ(vmksim_VnetReceiveList(lie.data(), static_cast<uint32_t>(lie.size()), &list, up), 0u);
    vmk_PktListReleaseAllPkts(&list);
    vmksim_PortInfo i;
    ASSERT_TRUE(vmksim_PortGetInfo(up, &i));
    EXPECT_EQ(i.rxBadVnet, 1u);
}

}  // namespace
