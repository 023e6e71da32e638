// Frames to a service node and back: each case's frame is wrapped by
// vs_tun_encap for a node of header version 1, handed to the service-node
// test peer, whose answer vs_tun_decap unwraps again; the inner frame must
// come back byte for byte with the peer's verdict and the flow id it was
// sent with in the service result. The peer runs in pipe mode (no root); as
// root also behind a veth in a network namespace, at layer 2 on an AF_PACKET
// socket and at layer 3 on its UDP socket, where the Linux stack itself
// takes the outer IPv4 and UDP. As root too: the fragmentation-needed answer
// to an over-MTU layer-3 frame, delivered into a namespace that stands for
// the sending machine, is cached there as the route's MTU; and a layer-2
// node's MAC is the one its namespace's own ARP reply gave.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>

#include "kr_l3_module.h"
#include "kr_host_ports.h"
#include "kr_platform_pkt.h"
#include "krdpa_contract.h"
#include "krl2table.h"
#include "krpacket.h"
#include "krsdp_vsn.h"
#include "krsdptun.h"
#include "lanyx_peer.h"
#include "sdp_test_util.h"
#include "unit/overlay/inject_capture.h"
#include "vmkapi_pkt.h"

namespace {

using namespace sdp_test;
using lanyx_peer::Peer;

constexpr uint32_t kSrc = 50, kDst = 51, kUplink = 17, kIntf = 520;
constexpr uint32_t kNodePort = 52;   // the layer-2 node's own port
constexpr uint16_t kL2Node = 1, kL3Node = 2;
constexpr uint32_t kL2Bd = 10;
constexpr uint16_t kL3Vlan = 3000;
const uint32_t kL2NodeIp = ip4(10, 9, 0, 1), kL3NodeIp = ip4(10, 77, 0, 200), kIntfIp = ip4(10, 77, 0, 1);
const Mac kL2NodeMac = {0x02, 0x4e, 0x00, 0x00, 0x00, 0x01}, kL3NodeMac = {0x02, 0x4e, 0x00, 0x00, 0x00, 0x02};
const Mac kIntfMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x08};
const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3c}, kFarMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x4d};
const uint32_t kVmIp = ip4(10, 1, 1, 5), kFarIp = ip4(10, 1, 1, 6);

// The peer's verdicts as a response carries them (byte 21).
enum : uint8_t { DENY = 0, PERMIT = 1, ABORT = 2 };

// ---- Frames -----------------------------------------------------------------------------------

void ip_checksum(uint8_t *ip)
{
    const uint32_t ihl = (ip[0] & 15u) * 4;
    kr_put_be16(ip + 10, 0);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < ihl; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
}

// An Ethernet frame of 'len' bytes from the VM, IPv4 'proto' behind an
// optional 802.1Q tag; TCP and UDP get their ports, ICMP an echo request.
Bytes ipv4_frame(uint32_t len, uint8_t proto, uint16_t sport, uint16_t dport, int vlan = -1, bool df = false)
{
    Bytes f(len, 0);
    memcpy(&f[0], kFarMac.data(), 6);
    memcpy(&f[6], kVmMac.data(), 6);
    uint32_t o = 12;
    if (vlan >= 0) {
        kr_put_be16(&f[o], 0x8100);
        kr_put_be16(&f[o + 2], (uint16_t)vlan);
        o += 4;
    }
    kr_put_be16(&f[o], 0x0800);
    uint8_t *ip = &f[o + 2];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(len - o - 2));
    kr_put_be16(ip + 4, 0x4242);
    if (df) kr_put_be16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = proto;
    kr_put_be32(ip + 12, kVmIp);
    kr_put_be32(ip + 16, kFarIp);
    ip_checksum(ip);
    uint8_t *l4 = ip + 20;
    if (proto == 6) {
        kr_put_be16(l4, sport);
        kr_put_be16(l4 + 2, dport);
        kr_put_be32(l4 + 4, 0x01020304);
        l4[12] = 0x50;
        l4[13] = 0x02;   // SYN
        kr_put_be16(l4 + 14, 64240);
    } else if (proto == 17) {
        kr_put_be16(l4, sport);
        kr_put_be16(l4 + 2, dport);
        kr_put_be16(l4 + 4, (uint16_t)(len - o - 22));
    } else if (proto == 1) {
        l4[0] = 8;
        kr_put_be16(l4 + 4, 0x77);
        kr_put_be16(l4 + 6, 1);
    }
    for (uint32_t i = o + 2 + 20 + 20; i < len; i++) f[i] = (uint8_t)(i * 7 + proto);
    return f;
}

// A who-has from the VM, padded to 60 bytes.
Bytes arp_frame()
{
    Bytes f(60, 0);
    memset(&f[0], 0xff, 6);
    memcpy(&f[6], kVmMac.data(), 6);
    kr_put_be16(&f[12], 0x0806);
    kr_put_be16(&f[14], 1);
    kr_put_be16(&f[16], 0x0800);
    f[18] = 6;
    f[19] = 4;
    kr_put_be16(&f[20], 1);
    memcpy(&f[22], kVmMac.data(), 6);
    kr_put_be32(&f[28], kVmIp);
    kr_put_be32(&f[38], kFarIp);
    return f;
}

Bytes bytes_of(vmk_PktHandle *p)
{
    if (p == nullptr) return {};
    Bytes b(kr_platform_packet_length(p));
    vmk_PktCopyBytesOut(b.data(), (uint32_t)b.size(), 0, p);
    return b;
}

// The peer's rules: DNS denied, ICMP aborted, the rest permitted.
std::string write_rules()
{
    const std::string path = "/tmp/lanyx_trip_rules." + std::to_string(getpid()) + ".json";
    std::ofstream(path) << R"([{"ethertype":2048,"proto":17,"dport":53,"verdict":"deny"},)"
                        << R"({"ethertype":2048,"proto":1,"verdict":"abort"}])";
    return path;
}

// ---- Namespaces ---------------------------------------------------------------------------------

std::string log_text()
{
    std::string s;
    for (const std::string &l : dp_test::log_lines()) s += l + "\n";
    return s;
}

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }
std::string out_of(const std::string &cmd, bool with_errors = true)
{
    std::string out;
    if (FILE *p = popen((cmd + (with_errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}
std::string dotted(uint32_t ip)
{
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
           "." + std::to_string(ip & 255);
}
std::string mac_text(const Mac &m)
{
    char t[20];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// tshark's reading of 'frames' (written to a pcap file first): one line of
// the comma-separated 'fields' per frame.
std::vector<std::string> tshark_lines(const std::vector<Bytes> &frames, const std::vector<std::string> &fields)
{
    const std::string path = "/tmp/lanyx_trip." + std::to_string(getpid()) + ".pcap";
    if (!write_pcap(path, frames)) return {};
    std::string cmd = "tshark -r " + path + " -o ip.check_checksum:TRUE -T fields -E separator=,";
    for (const std::string &f : fields) cmd += " -e " + f;
    const std::string out = out_of(cmd, false);
    unlink(path.c_str());
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
        const size_t nl = out.find('\n', at);
        lines.push_back(out.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return lines;
}

// A namespace 'tag' with one end of a veth pair, its MAC and address given;
// the other end stays here, up, with an AF_PACKET socket the test sends and
// receives through. Neither end speaks IPv6, so that only the test's frames
// and the namespace's answers cross.
class Netns {
public:
    Netns(const std::string &tag, const Mac &mac, uint32_t ip)
    {
        const std::string id = std::to_string(getpid() % 100000);
        ns_ = "lx" + tag + id;
        host_ = "lxh" + tag + id;
        far_ = "lxn" + tag + id;
        sh("ip netns del " + ns_);
        sh("ip link del " + host_);
        ok_ = sh("ip netns add " + ns_) == 0 &&
              sh("ip link add " + host_ + " type veth peer name " + far_ + " netns " + ns_) == 0 &&
              sh("sysctl -w net.ipv6.conf." + host_ + ".disable_ipv6=1") == 0 &&
              in("sysctl -w net.ipv6.conf." + far_ + ".disable_ipv6=1") == 0 &&
              in("ip link set " + far_ + " address " + mac_text(mac)) == 0 &&
              in("ip addr add " + dotted(ip) + "/24 dev " + far_) == 0 && in("ip link set lo up") == 0 &&
              in("ip link set " + far_ + " up") == 0 && sh("ip link set " + host_ + " promisc on up") == 0;
        if (!ok_) return;
        // No protocol until the bind: a socket opened for every protocol takes
        // every interface's frames until then, and the machine's other traffic
        // fills its queue, which drops the namespace's answer when it comes.
        fd_ = socket(AF_PACKET, SOCK_RAW, 0);
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(ETH_P_ALL);
        a.sll_ifindex = (int)if_nametoindex(host_.c_str());
        ok_ = fd_ >= 0 && a.sll_ifindex != 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        // The veth's carrier comes up a moment after the link; the far end
        // sends the answers, so both ends must be up.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ok_ && !(out_of("cat /sys/class/net/" + host_ + "/operstate").find("up") == 0 &&
                        out("cat /sys/class/net/" + far_ + "/operstate").find("up") == 0)) {
            ok_ = std::chrono::steady_clock::now() < end;
            usleep(20000);
        }
    }
    ~Netns()
    {
        if (fd_ >= 0) close(fd_);
        sh("ip netns del " + ns_);
        sh("ip link del " + host_);
    }
    bool ok() const { return ok_; }
    const std::string &name() const { return ns_; }
    const std::string &far_end() const { return far_; }
    int in(const std::string &cmd) const { return sh("ip netns exec " + ns_ + " " + cmd); }
    std::string out(const std::string &cmd) const { return out_of("ip netns exec " + ns_ + " " + cmd); }
    bool send(const Bytes &f) const { return ::send(fd_, f.data(), f.size(), 0) == (ssize_t)f.size(); }
    // The first frame that arrives from the namespace and satisfies 'want',
    // within two seconds; empty when none.
    template <typename F>
    Bytes receive(F want) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        uint8_t buf[9216];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            sockaddr_ll from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
            Bytes f(buf, buf + n);
            if (want(f)) return f;
        }
        return {};
    }

private:
    std::string ns_, host_, far_;
    int fd_ = -1;
    bool ok_ = false;
};

bool is_lanyx_l2(const Bytes &f)
{
    return f.size() >= 22 && (kr_get_be16(&f[12]) == 0x8870 || kr_get_be16(&f[12]) <= 1500) && f[14] == 0xAA &&
           f[15] == 0xAA && f[16] == 0x03;
}
bool is_lanyx_l3(const Bytes &f)
{
    return f.size() >= 42 && kr_get_be16(&f[12]) == 0x0800 && f[23] == 17 && kr_get_be16(&f[36]) == 19999;
}

// The service port's frames into the switch enter from the capture's device
// port, as the agent's layer-2 device would take them (the capture itself
// names LTL 16 only).
class ServicePortDevice {
public:
    explicit ServicePortDevice(const overlay_test::InjectCapture &capture)
    {
        kr_veth_plessor_entry_t &r = kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS - 2];
        saved_ = r;
        r.port_id = capture.device();
        r.ltl = KR_LTL_SDP;
        r.in_use = 1;
    }
    ~ServicePortDevice() { kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS - 2] = saved_; }

private:
    kr_veth_plessor_entry_t saved_{};
};

// ---- The fixture ---------------------------------------------------------------------------------

// One frame of a round trip: how it is made and what the peer decides.
struct Trip {
    const char *name;
    Bytes frame;
    int vlan;         // the packet's VLAN; 0 a segment frame
    bool ingress;
    uint32_t flow_id;
    uint8_t verdict;
};

std::vector<Trip> trips()
{
    return {
        {"TCP SYN, 74 bytes", ipv4_frame(74, 6, 40000, 80), 100, true, 0x00000201, PERMIT},
        {"TCP, 1,200 bytes, egress", ipv4_frame(1200, 6, 80, 40000), 100, false, 0x00001202, PERMIT},
        {"UDP to DNS, 90 bytes", ipv4_frame(90, 17, 5353, 53), 100, true, 0x00002303, DENY},
        {"UDP, 1,400 bytes", ipv4_frame(1400, 17, 5000, 6000), 100, true, 0x00ABCD3F, PERMIT},
        {"ICMP echo, 98 bytes", ipv4_frame(98, 1, 0, 0), 100, true, 0x00003404, ABORT},
        {"ARP who-has", arp_frame(), 100, true, 0x00004505, PERMIT},
        {"802.1Q-tagged TCP", ipv4_frame(150, 6, 40001, 443, 100), 100, true, 0x00005606, PERMIT},
        {"segment frame", ipv4_frame(300, 17, 7000, 8000), 0, true, 0x00006707, PERMIT},
    };
}

class LanyxTrip : public Sdp {
protected:
    void SetUp() override
    {
        Sdp::SetUp();
        if (HasFatalFailure()) return;
        live_ = vmksim_PktLiveCount();
        ASSERT_NE(port(kSrc), nullptr);
        ASSERT_NE(port(kDst), nullptr);
        // The layer-2 node in VLAN bridge domain 10, its MAC resolved; type 2
        // speaks header version 1.
        arp_knows(kL2Bd, kL2NodeIp, kL2NodeMac);
        ASSERT_EQ(cfg({.index = kL2Node, .ip = kL2NodeIp, .type = 2, .bd = (uint16_t)kL2Bd}), 0u);
        ASSERT_EQ(kr_vsn_get(vsn(kL2Node).version) & 7, 1);
        ASSERT_TRUE(kr_vns_sdp_vsn_usable(kL2Node));
        ASSERT_NO_FATAL_FAILURE(mac_on_port(kL2Bd, kL2NodeMac, kNodePort));
        memcpy(service_mac_.data(), kr_get_valid_port_entry(KR_LTL_SDP)->mac, 6);
        rules_ = write_rules();
        // The tunnel's traces say why a frame was refused.
        saved_tun_ = kr_debug_print_lanyxtun;
        saved_v1_ = kr_debug_print_lanyxtunv1;
        kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
        kr_debug_print_lanyxtunv1 |= KR_LVL_DEBUG;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        if (l3_id_ != 0) {
            kr_l3_mod_exit(l3_id_);
            kr_vns_sdp_l3_appid = saved_appid_;
        }
        unlink(rules_.c_str());
        kr_debug_print_lanyxtun = saved_tun_;
        kr_debug_print_lanyxtunv1 = saved_v1_;
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets left behind";
        Sdp::TearDown();
    }

    // The layer-3 road: the service data path a client of the layer-3
    // module with one interface (LTL 520 in VLAN 3000), the uplink the
    // node's MAC is learnt behind, and the node's address resolved there.
    void l3_road(uint32_t uplink_mtu = 1500, uint16_t frag_check = 0)
    {
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = kL3Vlan;
        info.swbd = 3100;
        info.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        l3_bd_ = info.hwbd;
        for (uint32_t ltl : {kUplink, kIntf}) {
            kr_port_entry_t *e = port(ltl);
            ASSERT_NE(e, nullptr);
            e->native_vlan = e->cp_info.native_vlan = kL3Vlan;
            e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
            e->cp_info.cbl_state = e->cbl_state = 1;
            e->cp_info.port_state = e->port_state = KR_PORT_STATE_UP;
            e->mtu = ltl == kUplink ? uplink_mtu : 1;
        }
        memcpy(kr_get_valid_port_entry(kIntf)->mac, kIntfMac.data(), 6);
        uint32_t sv = 0;
        ASSERT_EQ(bridge_rtinsert(&ft, kL3NodeMac.data(), 0, kUplink, &sv, (uint16_t)l3_bd_), 0);
        kr_arp_in_learn(l3_bd_, kL3NodeIp, kL3NodeMac.data());
        saved_appid_ = kr_vns_sdp_l3_appid;
        const int id = kr_l3_mod_init([](kr_packet_ctx_t *) { return 0; }, kr_vns_sdp_l3_port);
        ASSERT_GT(id, 0);
        l3_id_ = (uint32_t)id;
        kr_vns_sdp_l3_appid = l3_id_;
        const kr_l3_intf_t intf{kIntf, kIntfIp, 0};
        ASSERT_EQ(kr_l3_add_intf(l3_id_, &intf), 0);
        ASSERT_NO_FATAL_FAILURE(service_interface(kIntf, kIntfIp));
        ASSERT_EQ(cfg({.index = kL3Node, .l3 = 1, .ip = kL3NodeIp, .type = 2, .frag = (uint8_t)frag_check}), 0u);
        kr_vsn_flags_set(vsn(kL3Node).flags, KR_VSN_UP);
        ASSERT_TRUE(kr_vns_sdp_vsn_usable(kL3Node));
    }

    // What vs_tun_encap made of the case's frame for 'node': the whole
    // outgoing frame, or empty after a failure (reported).
    Bytes encap(const Trip &t, uint16_t node)
    {
        vmk_PktHandle *p = vmksim_PktCreate(t.frame.data(), (uint32_t)t.frame.size(), ~0u, 128);
        kr_packet_ctx_t ctx{};
        uint8_t block[KR_VNS_VSN_COUNTERS] = {};
        kr_vns_sdp_result_t result{};
        result.flow_id = t.flow_id;
        kr_packet_take(&ctx, p);
        ctx.src_ltl = t.ingress ? kSrc : kDst;
        ctx.dest_ltl = t.ingress ? kDst : kSrc;
        memcpy(ctx.smac, &t.frame[6], 6);
        memcpy(ctx.dmac, &t.frame[0], 6);
        ctx.vlan = (uint16_t)t.vlan;
        ctx.segment_id = t.vlan == 0 ? 5000 : 0;
        ctx.bd = (uint16_t)kL2Bd;
        ctx.vsn_index = node;
        ctx.vns_flags = t.ingress ? KR_VNS_PKT_INGRESS : KR_VNS_PKT_EGRESS;
        ctx.vns_result = &result;
        ctx.vns_counters = block;
        uint32_t status = 0xFFFF;
        const int rc = vs_tun_encap(&ctx, &status, KR_LANYX_REQUEST);
        EXPECT_EQ(rc, 0) << t.name;
        EXPECT_EQ(status, 0u) << t.name << ": a finished header";
        Bytes out = rc == 0 ? bytes_of(ctx.platform_pkt) : Bytes{};
        if (ctx.platform_pkt != nullptr) kr_platform_free_packet(ctx.platform_pkt);
        return out;
    }

    struct Back {
        int rc = -2;
        uint8_t type = 0;
        Bytes inner;
        kr_vns_sdp_result_t result{};
        uint16_t node = 0;
    };
    // What vs_tun_decap gives for a frame arriving on the service port.
    static Back decap(const Bytes &frame)
    {
        dp_test::log_clear();
        Back b;
        vmk_PktHandle *p = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 0);
        kr_packet_ctx_t ctx{};
        uint8_t block[KR_VNS_VSN_COUNTERS] = {};
        kr_packet_take(&ctx, p);
        // In from the layer-2 node's port, or by the uplink to the layer-3 interface.
        ctx.src_ltl = kNodePort;
        memcpy(ctx.dmac, &frame[0], 6);
        memcpy(ctx.smac, &frame[6], 6);
        ctx.vns_result = &b.result;
        ctx.vns_counters = block;
        kr_packet_parse_header(&ctx, KR_HDR_L2 | KR_HDR_L3);
        const bool layer3 = ctx.rx_type == KR_RX_TYPE_IPV4;
        ctx.src_ltl = layer3 ? kUplink : kNodePort;
        ctx.dest_ltl = layer3 ? kIntf : KR_LTL_SDP;
        uint8_t record[64] = {};
        b.rc = vs_tun_decap(&ctx, nullptr, &b.type, record);
        b.node = ctx.vsn_index;
        if (ctx.platform_pkt != nullptr) {
            b.inner = bytes_of(ctx.platform_pkt);
            kr_platform_free_packet(ctx.platform_pkt);
        }
        return b;
    }

    // Checks one round trip: the frame the node got, its answer and what
    // decapsulation made of it.
    void check_back(const Trip &t, const std::vector<Bytes> &answers, uint16_t node)
    {
        ASSERT_EQ(answers.size(), 1u) << t.name << ": one response";
        const Back b = decap(answers[0]);
        ASSERT_EQ(b.rc, 0) << t.name << "\n" << log_text();
        EXPECT_EQ(b.type, KR_LANYX_RESPONSE) << t.name;
        EXPECT_EQ(b.node, node) << t.name;
        EXPECT_EQ(hex(b.inner.data(), b.inner.size()), hex(t.frame.data(), t.frame.size()))
            << t.name << ": the inner frame byte for byte";
        EXPECT_EQ(b.result.verdict, t.verdict) << t.name;
        EXPECT_EQ(b.result.flow_id, t.flow_id) << t.name;
    }

    uint64_t live_ = 0;
    Mac service_mac_{};
    std::string rules_;
    uint32_t l3_id_ = 0, saved_appid_ = 0, l3_bd_ = 0;
    uint32_t saved_tun_ = 0, saved_v1_ = 0;
};

// ---- Round trips through the pipe peer -------------------------------------------------------------

TEST_F(LanyxTrip, Layer2FramesComeBackWholeWithTheVerdictAndFlowId)
{
    Peer peer({"--mode", "pipe", "--rules", rules_, "--node-index", std::to_string(kL2Node)});
    ASSERT_TRUE(peer.running());
    std::vector<Bytes> wire;
    for (const Trip &t : trips()) {
        SCOPED_TRACE(t.name);
        const Bytes out = encap(t, kL2Node);
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(is_lanyx_l2(out));
        EXPECT_EQ(memcmp(&out[0], kL2NodeMac.data(), 6), 0) << "to the node's resolved MAC";
        EXPECT_EQ(memcmp(&out[6], service_mac_.data(), 6), 0) << "from the service port";
        std::vector<Bytes> answers;
        ASSERT_TRUE(peer.exchange(out, &answers));
        check_back(t, answers, kL2Node);
        wire.push_back(out);
        wire.insert(wire.end(), answers.begin(), answers.end());
    }
    if (sh("command -v tshark") != 0) GTEST_SKIP() << "tshark is not installed";
    // Both directions as tshark decodes 802.3, LLC and SNAP.
    const std::vector<std::string> got = tshark_lines(wire, {"eth.len", "llc.dsap", "llc.control", "llc.oui", "llc.pid"});
    ASSERT_EQ(got.size(), wire.size());
    for (size_t i = 0; i < wire.size(); i++)
        EXPECT_EQ(got[i], std::to_string(wire[i].size() - 14) + ",0xaa,0x0003,174019,0x0136") << "frame " << i;
}

TEST_F(LanyxTrip, Layer3FramesComeBackWholeWithTheVerdictAndFlowId)
{
    ASSERT_NO_FATAL_FAILURE(l3_road());
    Peer peer({"--mode", "pipe", "--rules", rules_, "--node-index", std::to_string(kL3Node)});
    ASSERT_TRUE(peer.running());
    std::vector<Bytes> wire;
    for (const Trip &t : trips()) {
        SCOPED_TRACE(t.name);
        const Bytes out = encap(t, kL3Node);
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(is_lanyx_l3(out)) << hex(out.data(), out.size());
        EXPECT_EQ(kr_get_be32(&out[30]), kL3NodeIp);
        EXPECT_EQ(kr_get_be32(&out[26]), kIntfIp);
        // The hop the node was reached by, for the MAC table to keep where it is.
        uint8_t next_hop[6];
        kr_vsn_mac_get(vsn(kL3Node).next_hop_mac, next_hop);
        EXPECT_EQ(vsn(kL3Node).next_hop_bd, l3_bd_);
        EXPECT_EQ(Bytes(next_hop, next_hop + 6), Bytes(out.begin(), out.begin() + 6));
        std::vector<Bytes> answers;
        ASSERT_TRUE(peer.exchange(out, &answers));
        check_back(t, answers, kL3Node);
        wire.push_back(out);
        wire.insert(wire.end(), answers.begin(), answers.end());
    }
    if (sh("command -v tshark") != 0) GTEST_SKIP() << "tshark is not installed";
    // Both directions: a valid outer IPv4 checksum, port 19999, the UDP
    // length the IPv4 length less 20.
    const std::vector<std::string> got = tshark_lines(wire, {"ip.checksum.status", "udp.dstport", "ip.len", "udp.length"});
    ASSERT_EQ(got.size(), wire.size());
    for (size_t i = 0; i < wire.size(); i++) {
        const size_t ip_len = wire[i].size() - 14;
        EXPECT_EQ(got[i], "1,19999," + std::to_string(ip_len) + "," + std::to_string(ip_len - 20)) << "frame " << i;
    }
}

// ---- Round trips through a namespace (root) ---------------------------------------------------------

TEST_F(LanyxTrip, Layer2NodeInANamespaceAnswersOverAVeth)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
    Netns ns("2", kL2NodeMac, kL2NodeIp);
    ASSERT_TRUE(ns.ok());
    Peer peer({"--mode", "l2", "--iface", ns.far_end(), "--rules", rules_, "--node-index", std::to_string(kL2Node)},
              ns.name());
    ASSERT_TRUE(peer.ready());
    for (const Trip &t : trips()) {
        SCOPED_TRACE(t.name);
        const Bytes out = encap(t, kL2Node);
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(ns.send(out));
        const Bytes answer = ns.receive([](const Bytes &f) { return is_lanyx_l2(f) && f.size() > 22; });
        ASSERT_FALSE(answer.empty()) << "no answer from the namespace";
        EXPECT_EQ(memcmp(&answer[6], kL2NodeMac.data(), 6), 0) << "from the namespace's own MAC";
        check_back(t, {answer}, kL2Node);
    }
}

TEST_F(LanyxTrip, Layer3NodeInANamespaceAnswersThroughTheLinuxStack)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
    ASSERT_NO_FATAL_FAILURE(l3_road());
    Netns ns("3", kL3NodeMac, kL3NodeIp);
    ASSERT_TRUE(ns.ok());
    // The host's interface is known to the namespace, which need not ask.
    ASSERT_EQ(ns.in("ip neigh replace " + dotted(kIntfIp) + " lladdr " + mac_text(kIntfMac) + " dev " + ns.far_end() +
                    " nud permanent"),
              0);
    Peer peer({"--mode", "l3", "--bind", dotted(kL3NodeIp), "--rules", rules_, "--node-index",
               std::to_string(kL3Node)},
              ns.name());
    ASSERT_TRUE(peer.ready());
    for (const Trip &t : trips()) {
        SCOPED_TRACE(t.name);
        const Bytes out = encap(t, kL3Node);
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(ns.send(out));
        const Bytes answer = ns.receive([](const Bytes &f) {
            return f.size() >= 42 && kr_get_be16(&f[12]) == 0x0800 && f[23] == 17 && kr_get_be16(&f[34]) == 19999;
        });
        ASSERT_FALSE(answer.empty()) << "no datagram from the namespace's stack";
        EXPECT_EQ(kr_get_be32(&answer[26]), kL3NodeIp);
        EXPECT_EQ(kr_get_be32(&answer[30]), kIntfIp);
        check_back(t, {answer}, kL3Node);
    }
}

// ---- The fragmentation-needed answer, learnt by the sender (root) --------------------------------------

TEST_F(LanyxTrip, SenderNamespaceCachesTheMtuOfTheFragmentationNeededAnswer)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
    ASSERT_NO_FATAL_FAILURE(l3_road(1500, 0));
    overlay_test::InjectCapture capture;
    ASSERT_NO_FATAL_FAILURE(capture.start());
    // The far end's MAC is not known on a port of this host: the answer
    // enters from the service port.
    ServicePortDevice device(capture);
    Netns ns("v", kVmMac, kVmIp);
    ASSERT_TRUE(ns.ok());
    ASSERT_EQ(ns.in("ip route add default via " + dotted(kFarIp)), 0);
    // The machine answers a ping of 1,500 bytes with DF: the stack learns
    // from an answer quoting its own echo reply without a socket behind it.
    Trip big{"ICMP echo reply, 1,514 bytes, DF", ipv4_frame(1514, 1, 0, 0, -1, true), 100, true, 0x00000909, PERMIT};
    big.frame[34] = 0;
    vmk_PktHandle *p = vmksim_PktCreate(big.frame.data(), (uint32_t)big.frame.size(), ~0u, 128);
    kr_packet_ctx_t ctx{};
    uint8_t block[KR_VNS_VSN_COUNTERS] = {};
    kr_vns_sdp_result_t result{};
    kr_packet_take(&ctx, p);
    ctx.src_ltl = kSrc;
    ctx.dest_ltl = kDst;
    memcpy(ctx.smac, kVmMac.data(), 6);
    memcpy(ctx.dmac, kFarMac.data(), 6);
    ctx.vlan = 100;
    ctx.bd = (uint16_t)kL2Bd;
    ctx.vsn_index = kL3Node;
    ctx.vns_flags = KR_VNS_PKT_INGRESS;
    ctx.vns_result = &result;
    ctx.vns_counters = block;
    uint32_t status = 0;
    EXPECT_EQ(vs_tun_encap(&ctx, &status, KR_LANYX_REQUEST), -1);
    EXPECT_EQ(ctx.platform_pkt, nullptr) << "the frame is answered and freed";
    EXPECT_EQ(block[39], 1) << "slot 39 counts the answer";
    const std::vector<overlay_test::Injected> got = overlay_test::InjectCapture::take(1);
    capture.stop();
    ASSERT_EQ(got.size(), 1u);
    const Bytes &icmp = got[0].frame;
    ASSERT_GE(icmp.size(), 42u);
    ASSERT_EQ(kr_get_be16(&icmp[12]), 0x0800);
    EXPECT_EQ(icmp[23], 1);
    EXPECT_EQ(icmp[34], 3);
    EXPECT_EQ(icmp[35], 4);
    const uint32_t mtu = 1500 - (KR_VNS_L3_ENCAP_LEN + 52);
    EXPECT_EQ(kr_get_be16(&icmp[40]), mtu);
    ASSERT_TRUE(ns.send(icmp));
    std::string route;
    for (int i = 0; i < 50; i++) {
        route = ns.out("ip route get " + dotted(kFarIp));
        if (route.find("mtu") != std::string::npos) break;
        usleep(20000);
    }
    EXPECT_NE(route.find("mtu " + std::to_string(mtu)), std::string::npos) << route;
}

// ---- A node's MAC from its own ARP reply (root) ---------------------------------------------------------

TEST_F(LanyxTrip, Layer2NodeMacIsTheOneItsNamespaceAnsweredArpWith)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
    constexpr uint16_t kNode = 3;
    const uint32_t ip = ip4(10, 9, 0, 3);
    const Mac mac = {0x02, 0x4e, 0x00, 0x00, 0x00, 0x03};
    overlay_test::InjectCapture capture;
    ASSERT_NO_FATAL_FAILURE(capture.start());
    ServicePortDevice device(capture);
    Netns ns("a", mac, ip);
    ASSERT_TRUE(ns.ok());
    // Nothing has told the cache the node's address: its configuration
    // makes the cache ask, and the request enters the switch.
    ASSERT_EQ(cfg({.index = kNode, .ip = ip, .type = 2, .bd = (uint16_t)kL2Bd}), 0u);
    EXPECT_EQ(hex(vsn(kNode).resolved_mac, 6), "000000000000") << "no MAC yet";
    Bytes request;
    for (const overlay_test::Injected &q : overlay_test::InjectCapture::take(1)) {
        Bytes f = q.frame;
        if (f.size() >= 18 && kr_get_be16(&f[12]) == 0x8100) f.erase(f.begin() + 12, f.begin() + 16);
        if (f.size() >= 42 && kr_get_be16(&f[12]) == 0x0806 && kr_get_be16(&f[20]) == 1 && kr_get_be32(&f[38]) == ip)
            request = f;
    }
    ASSERT_FALSE(request.empty()) << "the cache sent no request for the node's address";
    // Bridged onto the veth: the namespace's stack answers for itself.
    ASSERT_TRUE(ns.send(request));
    const Bytes reply = ns.receive([&](const Bytes &f) {
        return f.size() >= 42 && kr_get_be16(&f[12]) == 0x0806 && kr_get_be16(&f[20]) == 2 && kr_get_be32(&f[28]) == ip;
    });
    ASSERT_FALSE(reply.empty()) << "no ARP reply from the namespace";
    ASSERT_EQ(memcmp(&reply[22], mac.data(), 6), 0);
    // The reply through ARP input on the node's bridge domain, as stage 1
    // takes it from the port it arrived on.
    Bytes padded = reply;
    padded.resize(std::max<size_t>(padded.size(), 60), 0);
    vmk_PktHandle *p = vmksim_PktCreate(padded.data(), (uint32_t)padded.size(), ~0u, 0);
    kr_packet_ctx_t ctx{};
    kr_packet_take(&ctx, p);
    ctx.src_ltl = kSrc;
    memcpy(ctx.dmac, &reply[0], 6);
    memcpy(ctx.smac, &reply[6], 6);
    ctx.bd = (uint16_t)kL2Bd;
    ctx.vlan = (uint16_t)kr_word_get(kr_bd_table[kL2Bd].vlan);
    kr_arp_input(&ctx);
    if (ctx.platform_pkt != p) kr_platform_free_packet(ctx.platform_pkt);
    kr_platform_free_packet(p);
    // The cache announced the resolved entry with notification 26 (every
    // notification sent is queued on the agent's device as well).
    bool told = false;
    for (const dp_test::notice_t &n : dp_test::notify_take())
        told |= n.type == 26 && n.data.size() >= 14 && kr_get_le32(&n.data[4]) == ip && memcmp(&n.data[8], mac.data(), 6) == 0;
    EXPECT_TRUE(told) << "notification 26 with the node's address and MAC";
    EXPECT_EQ(hex(vsn(kNode).resolved_mac, 6), hex(mac.data(), 6)) << "the node table has the MAC";
    const Bytes shown = info(kNode);
    EXPECT_EQ(hex(&shown[KR_VSNI_RESOLVED_MAC], 6), hex(mac.data(), 6)) << "operation 459's resolved MAC";
    EXPECT_EQ(shown[KR_VSNI_HAS_CONFIGURED_MAC], 0) << "no MAC was configured";
    EXPECT_EQ(hex(&shown[KR_VSNI_CONFIGURED_MAC], 6), "000000000000");
    // And the frames for the node leave to that MAC.
    const Trip t = trips()[0];
    const Bytes out = encap(t, kNode);
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(hex(out.data(), 6), hex(mac.data(), 6));
    overlay_test::InjectCapture::take(0);
    capture.stop();
}

}  // namespace
