// Frame injection: each sender resolves its LTL's host port by its own rule
// and queues the frame on rq9v's input queue; the ARP and MAC-move frames
// built here byte by byte, checked again by tshark where it is installed, and
// the bridge-domain header with the module's mark; the agent's ECP frames as
// they enter the switch from LTL 16.
#include <cstdio>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include "dravik_inject.h"
#include "hostports_test_util.h"
#include "kr_bytes.h"
#include "krecp.h"
#include "kr_platform_nic.h"

namespace {

using namespace hostports_test;

// What rq9v's helper world injected, frame by frame, as the switch's list
// hook (a recording table in the data path's place) got it.
struct Queued {
    uint32_t port_id;
    std::vector<uint8_t> frame;
    uint16_t vlan;
};
std::mutex g_mutex;
std::vector<Queued> g_got;

int rec_list(uint32_t port, void *list, uint32_t)
{
    std::lock_guard<std::mutex> g(g_mutex);
    while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(static_cast<vmk_PktList>(list))) {
        Queued q{port, std::vector<uint8_t>(vmk_PktFrameLenGet(pkt)), vmk_PktVlanIDGet(pkt)};
        vmk_PktCopyBytesOut(q.frame.data(), (uint32_t)q.frame.size(), 0, pkt);
        g_got.push_back(std::move(q));
        vmk_PktRelease(pkt);
    }
    return 0;
}
int rec_switch(uint32_t, wyr_switch_rec_t *) { return 0; }
int rec_port(uint32_t, wyr_port_state_t *) { return 0; }
uint32_t rec_max(int32_t) { return 0; }
const wyr_switch_hooks_t kRecording = {nullptr, rec_switch, nullptr, rec_port, nullptr, nullptr, nullptr, nullptr,
                                       rec_list, nullptr,    nullptr, nullptr,  nullptr, nullptr, nullptr, rec_max};

const uint8_t kSmac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kDmac[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xaa};

class Inject : public HostSwitch {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start(&kRecording, {.lock_domain = "inject tests", .heap_limit = 40960000,
                                                    .destroy_ports = true}));
        g_got.clear();
        // Host ports behind device port record 2 (LTL 10), the ARP record
        // in record 8 (LTL 16), virtual port 52 and uplink 20.
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};
        p10_ = host_port(VMKSIM_PORT_VNIC, "dev10", mac);
        p16_ = host_port(VMKSIM_PORT_VNIC, "dev16", mac);
        p52_ = host_port(VMKSIM_PORT_VNIC, "vm.eth0", mac);
        p20_ = host_port(VMKSIM_PORT_UPLINK, "vmnic3", mac);
        use(kr_veth_plessor_table[2], p10_, 10);
        use(kr_veth_plessor_table[8], p16_, 16);
        ASSERT_EQ(kr_veth_port_table_add(3, p52_, nullptr), 52u);
        ASSERT_EQ(kr_phys_port_table_add(p20_, nullptr, "vmnic3"), 20u);
    }
    static void use(kr_veth_plessor_entry_t &r, uint32_t port_id, uint32_t ltl)
    {
        r.port_id = port_id;
        r.ltl = ltl;
        r.in_use = 1;
    }
    // The frames injected so far, once 'n' have come (or five seconds
    // passed) and the helper world holds no more.
    static std::vector<Queued> injected(size_t n)
    {
        dp_test::helper_world_delivered([n] {
            std::lock_guard<std::mutex> g(g_mutex);
            return g_got.size() >= n;
        });
        std::lock_guard<std::mutex> g(g_mutex);
        std::vector<Queued> out = g_got;
        g_got.clear();
        return out;
    }
    vmk_PortID p10_ = 0, p16_ = 0, p52_ = 0, p20_ = 0;
};

// tshark's reading of the frames, one line of fields per frame; "" without tshark.
std::string tshark_fields(const std::vector<std::vector<uint8_t>> &frames, const std::string &fields)
{
    if (access("/usr/bin/tshark", X_OK) != 0) return "";
    char path[] = "/tmp/kr_inject_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    std::ofstream f(path, std::ios::binary);
    uint8_t hdr[24] = {};
    kr_put_le32(hdr, 0xa1b2c3d4);
    kr_put_le16(hdr + 4, 2);
    kr_put_le16(hdr + 6, 4);
    kr_put_le32(hdr + 16, 65535);
    kr_put_le32(hdr + 20, 1);
    f.write(reinterpret_cast<const char *>(hdr), sizeof hdr);
    for (const std::vector<uint8_t> &frame : frames) {
        uint8_t rec[16] = {};
        kr_put_le32(rec + 8, (uint32_t)frame.size());
        kr_put_le32(rec + 12, (uint32_t)frame.size());
        f.write(reinterpret_cast<const char *>(rec), sizeof rec);
        f.write(reinterpret_cast<const char *>(frame.data()), (std::streamsize)frame.size());
    }
    f.close();
    std::string cmd = "/usr/bin/tshark -r " + std::string(path) + " -T fields -E separator=, " + fields + " 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    unlink(path);
    return out;
}

TEST_F(Inject, ArpRequestsAndRepliesByteByByte)
{
    dravik_send_arp_request(10, 0x0a000001, 0x0a000002, 100, kSmac, 0, nullptr);
    dravik_send_arp_request(52, 0x0a000001, 0x0a000001, 0, kSmac, 1, kDmac);   // gratuitous
    dravik_send_arp_reply(16, 0x0a000002, 0x0a000001, 100, kSmac, kDmac, 0);
    dravik_send_arp_reply(52, 0x0a000002, 0x0a000001, 100, kSmac, kDmac, 0);   // not a device port: nothing
    dravik_send_arp_request(20, 1, 2, 0, kSmac, 0, nullptr);                  // an uplink: nothing
    std::vector<Queued> g_queued = injected(3);
    ASSERT_EQ(g_queued.size(), 3u);

    const Queued &req = g_queued[0];
    EXPECT_EQ(req.port_id, p10_);
    EXPECT_EQ(req.vlan, 100u);
    ASSERT_EQ(req.frame.size(), 64u);
    const std::vector<uint8_t> want_req = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x06, 0x00, 0x01,
        0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0a, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(req.frame.begin(), req.frame.begin() + 42), want_req);
    EXPECT_EQ(std::vector<uint8_t>(req.frame.begin() + 42, req.frame.end()), std::vector<uint8_t>(22, 0));
    EXPECT_EQ(g_queued[1].port_id, p52_);
    EXPECT_EQ(memcmp(g_queued[1].frame.data(), kDmac, 6), 0);
    const Queued &rep = g_queued[2];
    EXPECT_EQ(rep.port_id, p16_);
    EXPECT_EQ(memcmp(rep.frame.data() + 32, kDmac, 6), 0) << "the reply's target hardware address";
    EXPECT_EQ(kr_get_be16(&rep.frame[20]), 2u);

    std::string seen = tshark_fields({req.frame, g_queued[1].frame, rep.frame},
                                     "-e arp.opcode -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4 -e arp.dst.hw_mac "
                                     "-e arp.isgratuitous");
    if (seen.empty()) GTEST_SKIP() << "tshark is not installed: the frames were checked byte by byte only";
    EXPECT_EQ(seen, "1,10.0.0.1,10.0.0.2,00:00:00:00:00:00,\n"
                    "1,10.0.0.1,10.0.0.1,00:00:00:00:00:00,1\n"
                    "2,10.0.0.2,10.0.0.1,02:66:77:88:99:aa,\n");
}

TEST_F(Inject, MacMoveCarriesItsVlanInTheFrameOrAsMetadataNeverBoth)
{
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    struct Case {
        const char *name;
        uint32_t vlan, hw_vlan_rx;
        bool tagged;
        uint16_t meta;
    };
    const Case cases[] = {
        {"flag 0, VLAN 100: tagged frame", 100, 0, true, 0},
        {"flag 1, VLAN 100: metadata", 100, 1, false, 100},
        {"VLAN 0: untagged, no metadata", 0, 0, false, 0},
    };
    std::vector<std::vector<uint8_t>> frames;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dravik_send_mac_move_ltl(52, mac, c.vlan, c.hw_vlan_rx);
        std::vector<Queued> g_queued = injected(1);
        ASSERT_EQ(g_queued.size(), 1u);
        const std::vector<uint8_t> &f = g_queued[0].frame;
        ASSERT_EQ(f.size(), 60u);
        EXPECT_EQ(g_queued[0].vlan, c.meta);
        EXPECT_EQ(memcmp(f.data() + 6, mac, 6), 0);
        size_t h = c.tagged ? 18 : 14;
        EXPECT_EQ(kr_get_be16(&f[12]), c.tagged ? 0x8100u : 0x8035u);
        if (c.tagged) {
            EXPECT_EQ(kr_get_be16(&f[14]), c.vlan);
            EXPECT_EQ(kr_get_be16(&f[16]), 0x8035u);
        }
        EXPECT_EQ(kr_get_be16(&f[h + 6]), 3u);
        EXPECT_EQ(memcmp(&f[h + 8], mac, 6), 0);
        EXPECT_EQ(memcmp(&f[h + 18], mac, 6), 0);
        frames.push_back(f);
    }
    // Only LTLs 10, 12 and the virtual ones; an all-zero MAC only traced.
    dravik_send_mac_move_ltl(20, mac, 0, 0);
    dravik_send_mac_move_ltl(11, mac, 0, 0);
    const uint8_t zero[6] = {};
    dravik_send_mac_move_ltl(52, zero, 0, 0);
    EXPECT_EQ(log_count("Skipping mac_move addr 00:00:00:00:00:00 on port " + std::to_string(p52_)), 1);
    dravik_send_mac_move_ltl(10, mac, 0, 1);
    std::vector<Queued> g_queued = injected(1);
    ASSERT_EQ(g_queued.size(), 1u) << "only the one from LTL 10";
    EXPECT_EQ(g_queued[0].port_id, p10_);

    std::string seen = tshark_fields(frames, "-e vlan.id -e arp.opcode -e arp.src.hw_mac");
    if (seen.empty()) GTEST_SKIP() << "tshark is not installed: the frames were checked byte by byte only";
    EXPECT_EQ(seen, "100,3,00:50:56:01:02:03\n,3,00:50:56:01:02:03\n,3,00:50:56:01:02:03\n");
}

TEST_F(Inject, PassThroughSendersResolveTheirPortsTheirWay)
{
    std::vector<uint8_t> pdu(60, 0xA5);
    EXPECT_EQ(dravik_send_lacp_upstream(10, pdu.data(), 60), 1u);
    EXPECT_EQ(dravik_send_lacp_upstream(20, pdu.data(), 60), 0u) << "uplinks are no device or virtual ports";
    dravik_send_ecp_upstream(52, pdu.data(), 60, 7);
    dravik_send_ecp_upstream(99, pdu.data(), 60, 7);
    EXPECT_EQ(log_count("Unable to Enqueue the Packet, Invalid Source PortID"), 1);
    dravik_send_packet(pdu.data(), 60, 20, KR_SEND_PORT_PHYS, 5);
    dravik_send_packet(pdu.data(), 60, 52, KR_SEND_PORT_PHYS, 5);   // not an uplink: nothing
    dravik_send_packet(pdu.data(), 60, 52, KR_SEND_PORT_VIRT, 6);
    dravik_send_packet(pdu.data(), 60, 52, 3, 6);
    EXPECT_EQ(log_count("dravik_send_packet: Invalid port type"), 1);
    std::vector<Queued> g_queued = injected(4);
    ASSERT_EQ(g_queued.size(), 4u);
    const uint32_t ports[] = {p10_, p52_, p20_, p52_};
    const uint16_t vlans[] = {0, 7, 5, 6};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_queued[i].port_id, ports[i]);
        EXPECT_EQ(g_queued[i].vlan, vlans[i]);
        EXPECT_EQ(g_queued[i].frame, pdu);
    }
    // The platform layer's injection by LTL goes the same way.
    EXPECT_EQ(kr_platform_init_queue_packet(52, pdu.data(), 60, 9), 1);
    g_queued = injected(1);
    ASSERT_EQ(g_queued.size(), 1u);
    EXPECT_EQ(g_queued[0].port_id, p52_);
    EXPECT_EQ(g_queued[0].vlan, 9u);

    // rq9v refuses what its requests cannot hold.
    std::vector<uint8_t> big(2049, 0xA5);
    EXPECT_EQ(dravik_send_lacp_upstream(10, big.data(), (uint32_t)big.size()), 0u) << "the queue's refusal";
    dravik_send_ecp_upstream(52, big.data(), (uint32_t)big.size(), 7);
    EXPECT_EQ(log_count("Error Enqueuing ECP packet"), 1);
}

// A locally built frame that carries the VLAN it is sent on in its own 802.1Q
// tag (the LISP gateway's and ICMP answers on VLAN 3970) enters with that
// VLAN as metadata only: the switch reads the VLAN from the metadata, so a
// tag left in the bytes would reach the receiving access port's machine.
// Another VLAN's tag, or a tag sent without a VLAN, is the caller's frame.
TEST_F(Inject, PacketTaggedWithItsOwnVlanEntersWithTheVlanAsMetadataOnly)
{
    std::vector<uint8_t> inner(64);
    for (size_t i = 0; i < inner.size(); i++) inner[i] = (uint8_t)i;
    kr_put_be16(&inner[12], 0x0800);
    auto tagged = [&](uint16_t tci) {
        std::vector<uint8_t> f(inner.begin(), inner.begin() + 12);
        f.push_back((uint8_t)0x81);
        f.push_back(0);
        f.push_back((uint8_t)(tci >> 8));
        f.push_back((uint8_t)tci);
        f.insert(f.end(), inner.begin() + 12, inner.end());
        return f;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> sent;
        uint32_t vlan;
        std::vector<uint8_t> entered;
    } cases[] = {
        {"tag of VLAN 3970 on VLAN 3970", tagged(0x0F82), 3970, inner},
        {"priority bits beside the VLAN", tagged(0xAF82), 3970, inner},
        {"tag of another VLAN", tagged(0x0F82), 10, tagged(0x0F82)},
        {"tag without a VLAN", tagged(0x0F82), 0, tagged(0x0F82)},
        {"untagged", inner, 3970, inner},
        {"too short for a tag and a type", std::vector<uint8_t>(inner.begin(), inner.begin() + 17), 3970,
         std::vector<uint8_t>(inner.begin(), inner.begin() + 17)},
    };
    cases[5].sent[12] = cases[5].entered[12] = 0x81;
    cases[5].sent[13] = cases[5].entered[13] = 0x00;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dravik_send_packet(c.sent.data(), (uint32_t)c.sent.size(), 16, KR_SEND_PORT_VIRT, c.vlan);
        std::vector<Queued> got = injected(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].port_id, p16_);
        EXPECT_EQ(got[0].vlan, c.vlan);
        EXPECT_EQ(got[0].frame, c.entered);
    }
}

// The switch's ingress drops frames of 55 bytes and less as too small, so an
// agent frame shorter than the minimum enters padded to 60 bytes, its
// trailer after the padding; a longer one enters as the agent wrote it.
TEST_F(Inject, AgentEcpFramesEnterTheSwitchAtLeastMinimumSized)
{
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_PHYS);
    ASSERT_EQ(kr_create_port(20, type), 0);
    for (uint32_t frame_len : {18u, 38u, 55u, 60u, 64u, 1514u}) {
        SCOPED_TRACE(frame_len);
        const uint32_t len = frame_len + KR_ECP_TRAILER_SIZE;
        std::vector<uint8_t> rec(KR_ECP_TX_HDR_SIZE + len, 0);
        kr_put_le32(&rec[0], 20);
        kr_put_le16(&rec[4], 7);
        kr_put_le16(&rec[6], (uint16_t)(len << 1));
        for (uint32_t i = 0; i < frame_len; i++) rec[KR_ECP_TX_HDR_SIZE + i] = (uint8_t)(i * 5 + 1);
        kr_put_be16(&rec[KR_ECP_TX_HDR_SIZE + 12], KR_ECP_ETHERTYPE);
        uint32_t size = (uint32_t)rec.size();
        ASSERT_EQ(kr_ecp_tx_pdu(0, rec.data(), &size), 0);
        std::vector<Queued> got = injected(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].port_id, p16_);
        std::vector<uint8_t> want(rec.begin() + KR_ECP_TX_HDR_SIZE, rec.end() - KR_ECP_TRAILER_SIZE);
        if (want.size() < 60) want.resize(60, 0);
        want.push_back(20);
        want.push_back(0);
        want.push_back(7);
        want.push_back(0);
        EXPECT_EQ(got[0].frame, want);
    }
}

TEST_F(Inject, BridgeDomainFrameHeaderAndMark)
{
    const uint8_t inner[] = {0x02, 1, 2, 3, 4, 5, 0x02, 6, 7, 8, 9, 10, 0x08, 0x06, 0xDE, 0xAD};
    std::vector<uint8_t> buf(KR_INJECT_HDR_LEN + 60, 0x11);
    memset(buf.data(), 0xCC, KR_INJECT_HDR_LEN);
    memcpy(buf.data() + KR_INJECT_HDR_LEN, inner, sizeof inner);
    EXPECT_EQ(wyr_send_bd_packet(0x1234, 52, buf.data(), (uint32_t)buf.size()), 1u);
    std::vector<Queued> g_queued = injected(1);
    ASSERT_EQ(g_queued.size(), 1u);
    const std::vector<uint8_t> &f = g_queued[0].frame;
    EXPECT_EQ(g_queued[0].vlan, KR_INJECT_VLAN);
    EXPECT_EQ(g_queued[0].port_id, p52_);
    ASSERT_EQ(f.size(), buf.size());
    EXPECT_EQ(memcmp(f.data(), inner, 12), 0) << "the caller's addresses";
    EXPECT_EQ(f[12], 0x08);
    EXPECT_EQ(f[13], 0x06);
    EXPECT_EQ(f[14], 0x12);
    EXPECT_EQ(f[15], 0x34);
    EXPECT_TRUE(kr_bd_inject_is_own(f.data(), (uint32_t)f.size()));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 24, f.begin() + 50), std::vector<uint8_t>(26, 0));
    EXPECT_EQ(memcmp(f.data() + 50, inner, sizeof inner), 0) << "the caller's frame unchanged";

    // Without the mark, or with a wrong one, a frame is not the module's.
    std::vector<uint8_t> other = f;
    other[KR_BD_INJECT_MARK_OFF] ^= 1;
    EXPECT_FALSE(kr_bd_inject_is_own(other.data(), (uint32_t)other.size()));
    EXPECT_FALSE(kr_bd_inject_is_own(f.data(), 23)) << "the mark not mapped";

    // No host port, a refused queue, a buffer without room for a frame.
    EXPECT_EQ(wyr_send_bd_packet(1, 20, buf.data(), (uint32_t)buf.size()), 0u);
    EXPECT_EQ(log_count("wyr_send_bd_packet: Failed to send BD injected packet. No PortID for ltl 20"), 1);
    std::vector<uint8_t> big(2100, 0);
    memcpy(big.data() + KR_INJECT_HDR_LEN, inner, sizeof inner);
    EXPECT_EQ(wyr_send_bd_packet(1, 10, big.data(), (uint32_t)big.size()), 0u);
    EXPECT_EQ(log_count("wyr_send_bd_packet: Send of BD inject packet failed on ltl 10"), 1);
    EXPECT_EQ(wyr_send_bd_packet(1, 10, buf.data(), KR_INJECT_HDR_LEN + 13), 0u);
}

}  // namespace
