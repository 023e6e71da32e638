// The overlay's ICMP errors: the fragmentation-needed and time-exceeded
// builders byte by byte and as tshark and scapy read them, and the too-big
// senders (layer-3 LISP, VXLAN, and VXLAN's ICMPv6 one) through the frames
// they inject into the switch, with their rate limiting and refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "inject_capture.h"
#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krcard.h"
#include "krlisp.h"
#include "krlisp_icmp.h"
#include "krpacket.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3c}, kGwMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
const Mac kXfaceMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x08};
constexpr uint32_t kVmIp = 0x0A010105, kFarIp = 0xC0A80A0A, kGateway = 0x0A010101, kXfaceIp = 0x0A000001;
constexpr uint32_t kLispPort = 60, kVm = 61, kXface = 520;
constexpr uint16_t kOuterVlan = 100;
constexpr uint32_t kSegment = 0x123456;

// An IPv4 header of 'ihl' words from 'src' to 'dst' (options NOPs) with its
// checksum, and 8 bytes of its payload.
Bytes offending(uint32_t ihl, uint32_t src = kVmIp, uint32_t dst = kFarIp)
{
    Bytes b(ihl * 4 + 8, 0x01);
    b[0] = (uint8_t)(0x40 | ihl);
    b[1] = 0x10;
    kr_put_be16(&b[2], 1500);
    kr_put_be16(&b[4], 0x1234);
    kr_put_be16(&b[6], 0x4000);
    b[8] = 64;
    b[9] = 17;
    kr_put_be16(&b[10], 0);
    kr_put_be32(&b[12], src);
    kr_put_be32(&b[16], dst);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < ihl * 4; i += 2) sum += kr_get_be16(&b[i]);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(&b[10], (uint16_t)~sum);
    for (uint32_t i = 0; i < 8; i++) b[ihl * 4 + i] = (uint8_t)(0xC0 + i);
    return b;
}

// The address as it lies in a packet.
uint32_t wire(uint32_t host)
{
    uint8_t b[4];
    kr_put_be32(b, host);
    uint32_t n;
    memcpy(&n, b, 4);
    return n;
}

// Whether the Internet checksum over 'len' bytes verifies.
bool sums_to_ones(const uint8_t *p, uint32_t len)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < len; i += 2) sum += kr_get_be16(p + i);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

// The ICMP error behind its IPv4 header at 'ip', checked against what it
// must quote.
void expect_error(const uint8_t *ip, uint32_t src, uint32_t dst, uint8_t type, uint8_t code, const Bytes &quoted)
{
    const uint32_t h = (uint32_t)quoted.size() - 8;
    EXPECT_EQ(ip[0], 0x45);
    EXPECT_EQ(ip[1], 0);
    EXPECT_EQ(kr_get_be16(ip + 2), h + 36);
    EXPECT_EQ(kr_get_be16(ip + 4), 0);
    EXPECT_EQ(kr_get_be16(ip + 6), 0) << "no flags";
    EXPECT_EQ(ip[8], 255);
    EXPECT_EQ(ip[9], 1);
    EXPECT_TRUE(sums_to_ones(ip, 20)) << "the header checksum";
    EXPECT_EQ(kr_get_be32(ip + 12), src);
    EXPECT_EQ(kr_get_be32(ip + 16), dst);
    const uint8_t *icmp = ip + 20;
    EXPECT_EQ(icmp[0], type);
    EXPECT_EQ(icmp[1], code);
    EXPECT_TRUE(sums_to_ones(icmp, 8 + h + 8)) << "the ICMP checksum over " << 8 + h + 8 << " bytes";
    EXPECT_EQ(Bytes(icmp + 8, icmp + 8 + h + 8), quoted);
}

// ---- Builders -------------------------------------------------------------------------------------------

TEST(IcmpBuild, TooBigFrames)
{
    struct Case {
        const char *name;
        uint32_t ihl, vlan;
        uint16_t mtu;
        uint32_t frame, l;   // frame length, Ethernet header length
        uint16_t tci;
    } cases[] = {
        {"untagged, 20-byte header", 5, 0, 1450, 70, 14, 0},
        {"IHL 6: total 60, 40-byte message", 6, 0, 1450, 74, 14, 0},
        {"VLAN 3970", 5, 3970, 1400, 74, 18, 0x0F82},
        {"the largest: IHL 15, tagged", 15, 3970, 1450, 114, 18, 0x0F82},
        {"a VLAN argument above 12 bits keeps its low 12", 5, 0x1F82, 1450, 74, 18, 0x0F82},
        {"an MTU of 0", 5, 0, 0, 70, 14, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes q = offending(c.ihl);
        uint8_t buf[KR_ICMP_TOO_BIG_MAX + 8];
        memset(buf, 0xFF, sizeof buf);
        const uint32_t n = kr_icmp_build_pkt_too_big(wire(kGateway), wire(kVmIp), kGwMac.data(), kVmMac.data(), c.vlan,
                                                     c.mtu, q.data(), buf);
        ASSERT_EQ(n, c.frame);
        for (uint32_t i = n; i < sizeof buf; i++) ASSERT_EQ(buf[i], 0xFF) << "written past the frame at " << i;
        EXPECT_EQ(Bytes(buf, buf + 6), Bytes(kVmMac.begin(), kVmMac.end()));
        EXPECT_EQ(Bytes(buf + 6, buf + 12), Bytes(kGwMac.begin(), kGwMac.end()));
        if (c.l == 18) {
            EXPECT_EQ(kr_get_be16(buf + 12), 0x8100);
            EXPECT_EQ(kr_get_be16(buf + 14), c.tci);
        }
        EXPECT_EQ(kr_get_be16(buf + c.l - 2), 0x0800);
        expect_error(buf + c.l, kGateway, kVmIp, 3, 4, q);
        EXPECT_EQ(kr_get_be16(buf + c.l + 24), 0) << "the reserved bytes, whatever the buffer held";
        EXPECT_EQ(kr_get_be16(buf + c.l + 26), c.mtu);
    }
    uint8_t buf[80];
    const Bytes q = offending(5);
    kr_icmp_build_pkt_too_big(0, 0, kGwMac.data(), kVmMac.data(), 0, 1450, q.data(), buf);
    EXPECT_EQ(Bytes(buf + 38, buf + 42), (Bytes{0x00, 0x00, 0x05, 0xAA})) << "MTU 1450";
}

TEST(IcmpBuild, TimeExceeded)
{
    struct Case {
        const char *name;
        uint32_t ihl, total;
    } cases[] = {
        {"a 20-byte header", 5, 56},
        {"a 28-byte header: its checksum covers 44 bytes", 7, 64},
        {"a 60-byte header", 15, 96},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes q = offending(c.ihl);
        uint8_t buf[KR_ICMP_TIME_EXCEEDED_BUF];
        memset(buf, 0xFF, sizeof buf);
        ASSERT_EQ(kr_icmp_get_time_exceeded_buffer(buf, kGateway, kVmIp, q.data()), c.total);
        expect_error(buf, kGateway, kVmIp, 11, 0, q);
        EXPECT_EQ(kr_get_be32(buf + 24), 0u) << "bytes 4-7 of the ICMP header";
        EXPECT_EQ(buf[c.total], 0xFF) << "nothing past the packet";
    }
}

// A quote that is no IPv4 header of 20 bytes or more builds nothing.
TEST(IcmpBuild, RefusesWhatIsNoIpv4Header)
{
    for (uint8_t first : {0x44, 0x60, 0x00, 0x65}) {
        SCOPED_TRACE(first);
        Bytes q = offending(5);
        q[0] = first;
        uint8_t buf[KR_ICMP_TOO_BIG_MAX];
        memset(buf, 0xFF, sizeof buf);
        EXPECT_EQ(kr_icmp_build_pkt_too_big(0, 0, kGwMac.data(), kVmMac.data(), 0, 1450, q.data(), buf), 0u);
        EXPECT_EQ(kr_icmp_get_time_exceeded_buffer(buf, 0, 0, q.data()), 0u);
        EXPECT_EQ(buf[0], 0xFF);
    }
}

// ---- Outside readers ------------------------------------------------------------------------------------

std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    return out;
}

bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string write_pcap(const std::vector<Bytes> &frames)
{
    char path[] = "/tmp/kr_icmp_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    FILE *f = fopen(path, "wb");
    uint8_t gh[24] = {};
    kr_put_le32(gh, 0xa1b2c3d4);
    kr_put_le16(gh + 4, 2);
    kr_put_le16(gh + 6, 4);
    kr_put_le32(gh + 16, 65535);
    kr_put_le32(gh + 20, 1);
    fwrite(gh, 1, sizeof gh, f);
    for (const Bytes &b : frames) {
        uint8_t rh[16] = {};
        kr_put_le32(rh + 8, (uint32_t)b.size());
        kr_put_le32(rh + 12, (uint32_t)b.size());
        fwrite(rh, 1, sizeof rh, f);
        fwrite(b.data(), 1, b.size(), f);
    }
    fclose(f);
    return path;
}

std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> v;
    for (size_t a = 0, b; a < s.size(); a = b + 1) {
        b = s.find('\n', a);
        if (b == std::string::npos) b = s.size();
        v.push_back(s.substr(a, b - a));
    }
    return v;
}

// tshark's fields of each frame (every occurrence, '|' between), VXLAN on
// port 8472, checksums verified (status 1: good).
std::vector<std::string> tshark(const std::vector<Bytes> &frames, const std::string &fields)
{
    const std::string path = write_pcap(frames);
    std::string cmd = "tshark -r " + path +
                      " -d udp.port==8472,vxlan -o ip.check_checksum:TRUE -T fields -E separator=, -E occurrence=a "
                      "-E 'aggregator=|'";
    for (size_t at = 0;;) {
        const size_t comma = fields.find(',', at);
        cmd += " -e " + fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    const std::string out = run(cmd + " 2>/dev/null");
    unlink(path.c_str());
    return lines_of(out);
}

// scapy's reading of each frame: type, code, whether the ICMP checksum is
// what scapy computes itself, the next-hop MTU, the quoted header's length,
// source and destination, and the quoted UDP ports' first byte.
std::vector<std::string> scapy(const std::vector<Bytes> &frames)
{
    const std::string path = write_pcap(frames);
    const std::string script =
        "from scapy.all import rdpcap, ICMP, IP, IPerror, Ether\n"
        "for p in rdpcap('" + path + "'):\n"
        "    i = p[ICMP]\n"
        "    again = ICMP(bytes(i))\n"
        "    c = again.chksum\n"
        "    del again.chksum\n"
        "    ok = ICMP(bytes(again)).chksum == c\n"
        "    q = i[IPerror]\n"
        "    print(i.type, i.code, ok, i.nexthopmtu, q.ihl * 4, q.src, q.dst, p[IP].len)\n";
    const std::string out = run("/usr/bin/python3 - 2>/dev/null <<'EOF'\n" + script + "EOF\n");
    unlink(path.c_str());
    return lines_of(out);
}

std::vector<Bytes> checked_frames()
{
    std::vector<Bytes> frames;
    uint8_t buf[KR_ICMP_TOO_BIG_MAX];
    Bytes q = offending(6);
    uint32_t n = kr_icmp_build_pkt_too_big(wire(kGateway), wire(kVmIp), kGwMac.data(), kVmMac.data(), 0, 1450, q.data(), buf);
    frames.emplace_back(buf, buf + n);
    q = offending(5);
    n = kr_icmp_build_pkt_too_big(wire(kGateway), wire(kVmIp), kGwMac.data(), kVmMac.data(), 3970, 1414, q.data(), buf);
    frames.emplace_back(buf, buf + n);
    // A time-exceeded packet behind a tagged Ethernet header, as the LISP path sends it.
    uint8_t te[KR_ICMP_TIME_EXCEEDED_BUF];
    kr_encap_ether_vlan_hdr(te, kGwMac.data(), kVmMac.data(), 3970);
    q = offending(7);
    n = kr_icmp_get_time_exceeded_buffer(te + 18, kGateway, kVmIp, q.data());
    frames.emplace_back(te, te + 18 + n);
    return frames;
}

TEST(IcmpReaders, TsharkReadsTheErrors)
{
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
    const std::vector<std::string> got =
        tshark(checked_frames(), "vlan.id,ip.len,ip.checksum.status,ip.ttl,icmp.type,icmp.code,icmp.checksum.status,"
                                 "icmp.mtu,ip.src,ip.dst,ip.hdr_len");
    ASSERT_EQ(got.size(), 3u);
    // Each frame's outer header, then the quoted one (tshark's second IPv4 layer).
    EXPECT_EQ(got[0], ",60|1500,1|1,255|64,3,4,1,1450,10.1.1.1|10.1.1.5,10.1.1.5|192.168.10.10,20|24");
    EXPECT_EQ(got[1], "3970,56|1500,1|1,255|64,3,4,1,1414,10.1.1.1|10.1.1.5,10.1.1.5|192.168.10.10,20|20");
    EXPECT_EQ(got[2], "3970,64|1500,1|1,255|64,11,0,1,,10.1.1.1|10.1.1.5,10.1.1.5|192.168.10.10,20|28");
}

TEST(IcmpReaders, ScapyReadsTheErrors)
{
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    const std::vector<std::string> got = scapy(checked_frames());
    if (got.empty()) GTEST_SKIP() << "python3-scapy is not installed";
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "3 4 True 1450 24 10.1.1.5 192.168.10.10 60");
    EXPECT_EQ(got[1], "3 4 True 1414 20 10.1.1.5 192.168.10.10 56");
    EXPECT_EQ(got[2], "11 0 True None 28 10.1.1.5 192.168.10.10 64");
}

// ---- Senders --------------------------------------------------------------------------------------------

class IcmpSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true,
                                                   .packets = true, .destroy_ports = true, .overlay = true}));
        ASSERT_NO_FATAL_FAILURE(capture_.start());
        kr_port_entry_t *lisp = port(kLispPort, 0);
        kr_word_set(lisp->lisp_info[0], kGateway);
        kr_word_set(lisp->is_lisp, 1);
        port(kVm, 0);
        kr_port_entry_t *x = port(kXface, kOuterVlan);
        memcpy(x->mac, kXfaceMac.data(), 6);
        kr_l2lisp_act_xfaces[0] = {kXface, kXfaceIp, 0, 0, 0};
        l2lisp_num_act_xfaces = 1;
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets left behind";
        l2lisp_num_act_xfaces = 0;
        memset(kr_l2lisp_act_xfaces, 0, sizeof kr_l2lisp_act_xfaces);
        capture_.stop();
        dp_test::dp_stop();
    }
    static kr_port_entry_t *port(uint32_t ltl, uint16_t vlan)
    {
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_VIRT);
        EXPECT_EQ(kr_create_port(ltl, t), 0) << ltl;
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->native_vlan = e->cp_info.native_vlan = vlan;
        return e;
    }
    static uint64_t too_big_count() { return kr_lisp_dpstats[KR_LISP_DPSTAT_ICMP_TOO_BIG]; }
    // A VM's frame in the segment with the 50 bytes of the outer header in
    // front, its first 'mapped' bytes mapped, as the encapsulation hands it on.
    kr_packet_ctx_t *vm_frame(const Bytes &ip, uint32_t len, uint32_t mapped = ~0u, uint16_t type = 0x0800)
    {
        Bytes f(50 + 14 + len, 0x5A);
        memcpy(&f[50], kGwMac.data(), 6);
        memcpy(&f[56], kVmMac.data(), 6);
        kr_put_be16(&f[62], type);
        memcpy(&f[64], ip.data(), std::min<size_t>(ip.size(), len));
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), mapped, 0);
        kr_packet_ctx_t *c = kr_alloc_packet_context();
        kr_packet_setup_context(c, p, kVm);
        memcpy(c->smac, kVmMac.data(), 6);
        c->l3_offset = 14;
        c->segment_id = kSegment;
        return c;
    }
    static void free_ctx(kr_packet_ctx_t *c)
    {
        if (c->platform_pkt != nullptr) kr_platform_free_packet(c->platform_pkt);
        c->platform_pkt = nullptr;
        kr_free_packet(c);
    }

    overlay_test::InjectCapture capture_;
    uint64_t live_ = 0;
};

TEST_F(IcmpSend, LispSenderAnswersOnceOnTheLispVlan)
{
    const Bytes q = offending(5);
    const uint64_t before = too_big_count();
    EXPECT_EQ(kr_lisp_send_icmp_unreachable(nullptr, q.data(), kLispPort, kVmMac.data(), KR_LISP_VLAN, 1414), 0u);
    std::vector<overlay_test::Injected> got = overlay_test::InjectCapture::take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, capture_.device()) << "entered from the layer-2 device port";
    // Built tagged for VLAN 3970, it enters with the VLAN as metadata only.
    EXPECT_EQ(got[0].vlan, KR_LISP_VLAN);
    const Bytes &f = got[0].frame;
    ASSERT_EQ(f.size(), 70u);
    uint8_t fixed[6];
    ASSERT_EQ(kr_get_card_fixed_mac_address(1, fixed), 0);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kVmMac.begin(), kVmMac.end()));
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(fixed, fixed + 6)) << "from fixed MAC 1";
    EXPECT_EQ(kr_get_be16(&f[12]), 0x0800);
    expect_error(&f[14], kGateway, kVmIp, 3, 4, q);
    EXPECT_EQ(kr_get_be16(&f[14 + 26]), 1414);
    EXPECT_EQ(too_big_count(), before + 1);

    // The same addresses inside the window: nothing sent, nothing counted.
    EXPECT_EQ(kr_lisp_send_icmp_unreachable(nullptr, q.data(), kLispPort, kVmMac.data(), KR_LISP_VLAN, 1414), 0u);
    EXPECT_TRUE(overlay_test::InjectCapture::take(0).empty());
    EXPECT_EQ(too_big_count(), before + 1);
}

TEST_F(IcmpSend, LispSenderRefusals)
{
    struct Case {
        const char *name;
        uint32_t ltl;
        uint8_t first;   // the quoted header's first byte
    } cases[] = {
        {"an LTL above 568", 569, 0x45},
        {"a port not in use", 70, 0x45},
        {"no IPv4 header to quote", kLispPort, 0x44},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes q = offending(5, kVmIp + c.ltl);
        q[0] = c.first;
        const uint64_t before = too_big_count();
        EXPECT_EQ(kr_lisp_send_icmp_unreachable(nullptr, q.data(), c.ltl, kVmMac.data(), KR_LISP_VLAN, 1414),
                  0xFFFFFFFFu);
        EXPECT_TRUE(overlay_test::InjectCapture::take(0).empty());
        EXPECT_EQ(too_big_count(), before);
    }
}

TEST_F(IcmpSend, VxlanSenderWrapsTheErrorTowardsItsOwnInterface)
{
    // A 24-byte inner header of which only 28 bytes are mapped, as the
    // encapsulation maps no more: the quote is read past the mapping.
    const Bytes q = offending(6);
    kr_packet_ctx_t *c = vm_frame(q, 1500, 50 + 14 + 28);
    EXPECT_EQ(kr_l2lisp_send_icmp_unreachable(c, c->platform_pkt, 1450), 1u);
    std::vector<overlay_test::Injected> got = overlay_test::InjectCapture::take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, capture_.device());
    EXPECT_EQ(got[0].vlan, kOuterVlan) << "the interface's VLAN";
    const Bytes &f = got[0].frame;
    ASSERT_EQ(f.size(), 50u + 74u);
    uint8_t internal[6];
    ASSERT_EQ(kr_get_card_fixed_mac_address(1, internal), 0);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kXfaceMac.begin(), kXfaceMac.end())) << "to this host's own interface";
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(internal, internal + 6))
        << "entering from the device port, never with the interface's MAC as its source";
    EXPECT_EQ(kr_get_be32(&f[30]), kXfaceIp);
    EXPECT_EQ(kr_get_be16(&f[36]), 8472);
    EXPECT_EQ(f[46] << 16 | f[47] << 8 | f[48], (int)kSegment);
    const uint8_t *inner = &f[50];
    EXPECT_EQ(Bytes(inner, inner + 6), Bytes(kVmMac.begin(), kVmMac.end())) << "to the VM";
    EXPECT_EQ(Bytes(inner + 6, inner + 12), Bytes(kXfaceMac.begin(), kXfaceMac.end()));
    EXPECT_EQ(kr_get_be16(inner + 12), 0x0800) << "untagged";
    expect_error(inner + 14, kXfaceIp, kVmIp, 3, 4, q);
    EXPECT_EQ(kr_get_be16(inner + 14 + 26), 1450);
    if (have("tshark")) {
        const std::vector<std::string> t = tshark({f}, "vxlan.vni,icmp.checksum.status,icmp.mtu,ip.src,ip.dst");
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0], "1193046,1,1450,0.0.0.0|10.0.0.1|10.1.1.5,10.0.0.1|10.1.1.5|192.168.10.10");
    }

    // The same addresses inside the window: nothing sent.
    EXPECT_EQ(kr_l2lisp_send_icmp_unreachable(c, c->platform_pkt, 1450), 0u);
    EXPECT_TRUE(overlay_test::InjectCapture::take(0).empty());
    free_ctx(c);
}

TEST_F(IcmpSend, VxlanSenderRefusals)
{
    struct Case {
        const char *name;
        uint32_t len;         // inner bytes behind the Ethernet header
        uint8_t first;
        bool no_xface, no_port;
    } cases[] = {
        {"no active interface", 1500, 0x45, true, false},
        {"the interface's port gone", 1500, 0x45, false, true},
        {"no IPv4 packet", 1500, 0x60, false, false},
        {"shorter than its header and 8 bytes", 27, 0x45, false, false},
        {"an IHL past the packet", 40, 0x4F, false, false},
    };
    uint32_t n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Bytes q = offending(5, kVmIp + ++n);
        q[0] = k.first;
        kr_packet_ctx_t *c = vm_frame(q, k.len);
        l2lisp_num_act_xfaces = k.no_xface ? 0 : 1;
        kr_l2lisp_act_xfaces[0] = {k.no_xface ? 0u : kXface, k.no_xface ? 0u : kXfaceIp, 0, 0, 0};
        if (k.no_port) kr_l2lisp_act_xfaces[0].ltl = 530;
        EXPECT_EQ(kr_l2lisp_send_icmp_unreachable(c, c->platform_pkt, 1450), 0xFFFFFFFFu);
        EXPECT_TRUE(overlay_test::InjectCapture::take(0).empty());
        free_ctx(c);
    }
}

// An IPv6 packet of 'len' bytes (TCP, fd00::5 to fd00::99, the last byte
// of its source 'src_last') with a byte pattern behind its header.
Bytes offending6(uint32_t len, uint8_t src_last = 5)
{
    Bytes b(len, 0);
    b[0] = 0x60;
    kr_put_be16(&b[4], (uint16_t)(len - 40));
    b[6] = 6;
    b[7] = 64;
    b[8] = b[24] = 0xFD;
    b[23] = src_last;
    b[39] = 0x99;
    for (uint32_t i = 40; i < len; i++) b[i] = (uint8_t)(i * 3);
    return b;
}

// A machine's IPv6 packet too big for the path is answered with ICMPv6
// packet too big from the interface's link-local address, quoting as much
// of the packet as keeps the message within 1280 bytes, wrapped towards
// the host's own interface; once per pair of addresses in the window.
TEST_F(IcmpSend, VxlanSenderAnswersIpv6WithPacketTooBig)
{
    struct Case {
        const char *name;
        uint32_t len, quoted;
    } cases[] = {
        {"a 1500-byte packet: 1232 bytes quoted", 1500, 1232},
        {"a 300-byte packet quoted whole", 300, 300},
    };
    std::vector<Bytes> frames;
    uint8_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes q = offending6(c.len, (uint8_t)(5 + n++));
        // Only the headers mapped, as the encapsulation maps no more.
        kr_packet_ctx_t *ctx = vm_frame(q, c.len, 50 + 14 + 48, 0x86DD);
        EXPECT_EQ(kr_l2lisp_send_icmp6_too_big(ctx, ctx->platform_pkt, 1450), 1u);
        std::vector<overlay_test::Injected> got = overlay_test::InjectCapture::take(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].port, capture_.device());
        EXPECT_EQ(got[0].vlan, kOuterVlan);
        const Bytes &f = got[0].frame;
        ASSERT_EQ(f.size(), 50u + 14 + 48 + c.quoted);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kXfaceMac.begin(), kXfaceMac.end()));
        EXPECT_EQ(kr_get_be32(&f[30]), kXfaceIp);
        EXPECT_EQ(kr_get_be16(&f[38]), f.size() - 34);
        EXPECT_EQ(f[46] << 16 | f[47] << 8 | f[48], (int)kSegment);
        const uint8_t *inner = &f[50], *ip = inner + 14, *icmp = ip + 40;
        EXPECT_EQ(Bytes(inner, inner + 6), Bytes(kVmMac.begin(), kVmMac.end()));
        EXPECT_EQ(Bytes(inner + 6, inner + 12), Bytes(kXfaceMac.begin(), kXfaceMac.end()));
        EXPECT_EQ(kr_get_be16(inner + 12), 0x86DD);
        EXPECT_EQ(Bytes(ip, ip + 4), (Bytes{0x60, 0, 0, 0}));
        EXPECT_EQ(kr_get_be16(ip + 4), 8 + c.quoted);
        EXPECT_EQ(ip[6], 58);
        EXPECT_EQ(ip[7], 255);
        const Bytes link_local = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x02, 0x08};
        EXPECT_EQ(Bytes(ip + 8, ip + 24), link_local) << "the interface MAC's EUI-64";
        EXPECT_EQ(Bytes(ip + 24, ip + 40), Bytes(q.begin() + 8, q.begin() + 24)) << "to the packet's source";
        EXPECT_EQ(icmp[0], 2);
        EXPECT_EQ(icmp[1], 0);
        EXPECT_EQ(kr_get_be32(icmp + 4), 1450u);
        EXPECT_EQ(Bytes(icmp + 8, f.data() + f.size()), Bytes(q.begin(), q.begin() + c.quoted));
        // The checksum with the pseudo-header: addresses, length, next header 58.
        uint32_t sum = 8 + c.quoted + 58;
        for (uint32_t i = 8; i < 40; i += 2) sum += kr_get_be16(ip + i);
        for (uint32_t i = 0; i < 8 + c.quoted; i += 2) sum += kr_get_be16(icmp + i);
        while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
        EXPECT_EQ(sum, 0xFFFFu) << "the ICMPv6 checksum";
        frames.push_back(f);

        // The same addresses inside the window: nothing sent.
        EXPECT_EQ(kr_l2lisp_send_icmp6_too_big(ctx, ctx->platform_pkt, 1450), 0u);
        EXPECT_TRUE(overlay_test::InjectCapture::take(0).empty());
        free_ctx(ctx);
    }
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
    const std::vector<std::string> t =
        tshark(frames, "vxlan.vni,icmpv6.type,icmpv6.checksum.status,icmpv6.mtu,ipv6.src,ipv6.dst");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "1193046,2,1,1450,fe80::ff:fe00:208|fd00::5,fd00::5|fd00::99");
    EXPECT_EQ(t[1], "1193046,2,1,1450,fe80::ff:fe00:208|fd00::6,fd00::6|fd00::99");
}

TEST_F(IcmpSend, VxlanIpv6SenderRefusals)
{
    struct Case {
        const char *name;
        uint32_t len;
        void (*edit)(Bytes &);
        bool no_xface;
    } cases[] = {
        {"no IPv6 packet", 1500, [](Bytes &q) { q[0] = 0x45; }, false},
        {"shorter than its header", 39, nullptr, false},
        {"a multicast source", 1500, [](Bytes &q) { q[8] = 0xFF; }, false},
        {"an unspecified source", 1500, [](Bytes &q) { std::fill(q.begin() + 8, q.begin() + 24, 0); }, false},
        {"an ICMPv6 error quoted", 1500,
         [](Bytes &q) {
             q[6] = 58;
             q[40] = 1;   // destination unreachable
         },
         false},
        {"no active interface", 1500, nullptr, true},
    };
    uint8_t n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Bytes q = offending6(std::max<uint32_t>(k.len, 48), (uint8_t)(0x40 + n++));
        if (k.edit != nullptr) k.edit(q);
        kr_packet_ctx_t *c = vm_frame(q, k.len, ~0u, 0x86DD);
        l2lisp_num_act_xfaces = k.no_xface ? 0 : 1;
        kr_l2lisp_act_xfaces[0] = {k.no_xface ? 0u : kXface, k.no_xface ? 0u : kXfaceIp, 0, 0, 0};
        EXPECT_EQ(kr_l2lisp_send_icmp6_too_big(c, c->platform_pkt, 1450), 0xFFFFFFFFu);
        EXPECT_TRUE(overlay_test::InjectCapture::take(0).empty());
        free_ctx(c);
    }
}

}  // namespace
