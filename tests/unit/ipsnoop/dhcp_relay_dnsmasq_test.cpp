// The relay against a real server: dnsmasq in a namespace behind the relay
// agent's VLAN, on the far end of a veth pair whose near end is the wire of
// the relay VLAN (an AF_PACKET socket). The client's first DISCOVER finds no
// next hop and the ARP cache's request goes on the wire; the Linux stack's
// answer, taken by stage 1's ARP input, resolves it; the retried DISCOVER
// leaves toward the helper, dnsmasq answers it to giaddr, and its OFFER,
// rewritten by the relay's decapsulation, is read by tshark as the broadcast
// to the client on the LISP VLAN. The relay agent's own address stands in the
// server's neighbour table as the host's interface would announce it. Needs
// root, dnsmasq, ip and tshark; skipped without them.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "dhcp_test_util.h"
#include "krarp.h"
#include "krbd.h"
#include "krlisp.h"
#include "krplatform_vmk.h"
#include "krsched.h"

using namespace dhcp_test;

namespace {

constexpr uint32_t kLisp = 62, kVmknic = 63, kUplink = 20;
constexpr uint16_t kRelayVlan = 100;
const uint8_t kRelayMac[6] = {0x02, 0xaa, 0, 0, 0, 0x02};
constexpr const char *kRelayMacText = "02:aa:00:00:00:02";

uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
uint32_t net_of(uint32_t host)
{
    uint8_t b[4];
    kr_put_be32(b, host);
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}

bool have(const char *cmd) { return system((std::string("command -v ") + cmd + " >/dev/null 2>&1").c_str()) == 0; }
int run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }
std::string output(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

struct Request {
    uint32_t ltl, sip, tip, bd;
    Bytes smac;
};
std::vector<Request> g_requests;
void record_request(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac, const uint8_t *)
{
    g_requests.push_back({ltl, sip, tip, bd, Bytes(smac, smac + 6)});
}

class DhcpRelayDnsmasq : public DhcpFrames {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        if (!have("dnsmasq") && access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
        if (!have("ip")) GTEST_SKIP() << "iproute2 is not installed";
        if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
        ASSERT_NO_FATAL_FAILURE(DhcpFrames::SetUp());
        started_ = true;
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        ASSERT_EQ(kr_arp_init_global_info(), 0);
        arp_ = true;
        port(kLisp)->is_lisp = 1;
        memcpy(port(kVmknic)->mac, kRelayMac, 6);
        port(kUplink);
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = kRelayVlan;
        info.swbd = kRelayVlan;
        info.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        bd_ = info.hwbd;
        // The relay agent's VLAN is the locators' VLAN, whose ARP answers
        // stage 1 learns.
        ASSERT_EQ(kr_lisp_set_rloc_vlan(kRelayVlan), 0u);
        g_requests.clear();
        kr_arp_request_hook = record_request;

        const std::string id = std::to_string(getpid());
        ns_ = "drs" + id;
        near_ = "drh" + id;
        dir_ = "/tmp/dhcp_relay_dnsmasq_" + id;
        ASSERT_EQ(run("mkdir -p " + dir_), 0);
        ASSERT_EQ(run("ip netns add " + ns_), 0);
        made_ = true;
        ASSERT_EQ(run("ip link add " + near_ + " type veth peer name " + ns_), 0);
        ASSERT_EQ(run("ip link set " + ns_ + " netns " + ns_), 0);
        run("sysctl -w net.ipv6.conf." + near_ + ".disable_ipv6=1");
        ASSERT_EQ(run("ip link set " + near_ + " up"), 0);
        ASSERT_EQ(run("ip -n " + ns_ + " addr add 10.1.1.5/24 dev " + ns_), 0);
        ASSERT_EQ(run("ip -n " + ns_ + " link set " + ns_ + " up"), 0);
        ASSERT_EQ(run("ip -n " + ns_ + " neigh replace 10.1.1.2 lladdr " + kRelayMacText + " dev " + ns_ +
                      " nud permanent"),
                  0);
        server_mac_ = output("ip netns exec " + ns_ + " cat /sys/class/net/" + ns_ + "/address");
        // No protocol until the bind: opened for every protocol, the socket
        // would take every interface's frames until then, and the machine's
        // other traffic would fill its queue before the server's answers.
        sock_ = socket(AF_PACKET, SOCK_RAW, 0);
        ASSERT_GE(sock_, 0);
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_ALL);
        sll.sll_ifindex = (int)if_nametoindex(near_.c_str());
        ASSERT_GT(sll.sll_ifindex, 0);
        ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr *>(&sll), sizeof sll), 0);
        ifindex_ = sll.sll_ifindex;
        const std::string dnsmasq = have("dnsmasq") ? "dnsmasq" : "/usr/sbin/dnsmasq";
        ASSERT_EQ(run("ip netns exec " + ns_ + " " + dnsmasq + " --port=0 --interface=" + ns_ +
                      " --bind-interfaces --dhcp-range=10.1.1.50,10.1.1.60,255.255.255.0,1h --dhcp-leasefile=" +
                      dir_ + "/leases --pid-file=" + dir_ + "/pid"),
                  0);
    }
    void TearDown() override
    {
        std::ifstream pid(dir_ + "/pid");
        long p = 0;
        if (pid >> p && p > 1) kill((pid_t)p, SIGTERM);
        if (sock_ >= 0) close(sock_);
        if (made_) {
            run("ip link del " + near_);
            run("ip netns del " + ns_);
        }
        if (!dir_.empty()) run("rm -rf " + dir_);
        if (!started_) return;
        kr_arp_request_hook = nullptr;
        kr_lisp_set_rloc_vlan(0);
        if (bd_ != 0) {
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(bd_, &destroyer, 0);
        }
        if (arp_) kr_arp_exit_global_info();
        if (kr_timer_queue != nullptr) vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        DhcpFrames::TearDown();
    }
    void send(Bytes f)
    {
        if (f.size() < 60) f.resize(60, 0);
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_ifindex = ifindex_;
        sll.sll_halen = 6;
        memcpy(sll.sll_addr, f.data(), 6);
        ASSERT_EQ(sendto(sock_, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&sll), sizeof sll),
                  (ssize_t)f.size());
    }
    // The first frame from the namespace that 'want' takes, within 'ms'.
    Bytes receive(const std::function<bool(const Bytes &)> &want, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd pfd{sock_, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            Bytes f(2048);
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(sock_, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
            f.resize((size_t)n);
            if (want(f)) return f;
        }
        return {};
    }
    // The ARP frame in a context from the vmknic's port on the relay VLAN.
    kr_packet_ctx_t *arp_ctx(const Bytes &frame)
    {
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), (uint32_t)frame.size(), 0);
        kr_packet_ctx_t *c = kr_alloc_packet_context();
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return nullptr;
        kr_packet_setup_context(c, pkt, kVmknic);
        ctxs_.push_back(c);
        c->vlan = kRelayVlan;
        c->bd = (uint16_t)bd_;
        return c;
    }
    std::string ns_, near_, dir_, server_mac_;
    int sock_ = -1, ifindex_ = 0;
    uint32_t bd_ = 0;
    bool made_ = false, started_ = false, arp_ = false;
};

std::string mac_text(const uint8_t *m)
{
    char b[20];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

TEST_F(DhcpRelayDnsmasq, ADiscoverIsRelayedToDnsmasqAndItsOfferBroadcastToTheClient)
{
    const uint32_t relay_ip = ip4(10, 1, 1, 2), helper_ip = ip4(10, 1, 1, 5);
    uint8_t rec[KR_DHCPS_RELAY_CFG_SIZE] = {};
    kr_put_le32(rec + 4, relay_ip);
    kr_put_le32(rec + 8, ip4(255, 255, 255, 0));
    memcpy(rec + 12, kRelayMac, 6);
    rec[18] = (uint8_t)kRelayVlan;
    rec[19] = (uint8_t)(kRelayVlan >> 8);
    kr_put_le32(rec + 20, ip4(10, 1, 1, 1));
    kr_put_le32(rec + 24, kVmknic);
    ASSERT_EQ(kr_dhcps_set_vmk_info_cfg(0, rec), 0u);
    Bytes helper(KR_DHCPS_RELAY_HELPER_FIXED + 4);
    kr_put_le32(&helper[0], 1);
    kr_put_be32(&helper[4], helper_ip);
    kr_put_le32(&helper[8], 1);
    kr_put_le32(&helper[12], kLisp);
    uint32_t len = (uint32_t)helper.size();
    ASSERT_EQ(kr_dhcps_set_relay_helper_addr(0, helper.data(), &len), 0u);
    const Bytes discover = fixture("discover");

    // The first DISCOVER has no next hop yet: dropped, and the cache asks.
    kr_packet_ctx_t *first = ctx(discover, kLisp);
    EXPECT_EQ(kr_dhcps_snoop_pkt(first), KR_DHCPS_FAIL);
    ASSERT_EQ(g_requests.size(), 1u);
    const Request &q = g_requests[0];
    EXPECT_EQ(q.ltl, kVmknic);
    EXPECT_EQ(q.tip, helper_ip);
    EXPECT_EQ(q.bd, bd_);
    // The request on the wire, field by field.
    Bytes req(42, 0);
    memset(&req[0], 0xff, 6);
    memcpy(&req[6], q.smac.data(), 6);
    kr_put_be16(&req[12], 0x0806);
    kr_put_be16(&req[14], 1);
    kr_put_be16(&req[16], 0x0800);
    req[18] = 6;
    req[19] = 4;
    kr_put_be16(&req[20], 1);
    memcpy(&req[22], q.smac.data(), 6);
    kr_put_be32(&req[28], q.sip);
    kr_put_be32(&req[38], q.tip);
    ASSERT_NO_FATAL_FAILURE(send(req));
    const Bytes answer = receive([&](const Bytes &f) {
        return f.size() >= 42 && kr_get_be16(&f[12]) == 0x0806 && kr_get_be16(&f[20]) == 2 &&
               kr_get_be32(&f[28]) == helper_ip;
    });
    ASSERT_FALSE(answer.empty()) << "Linux did not answer the ARP request for 10.1.1.5";
    EXPECT_EQ(mac_text(&answer[22]), server_mac_);
    EXPECT_EQ(kr_arp_input(arp_ctx(answer)), (uint32_t)KR_STAGE_CONTINUE);
    uint8_t nh[6] = {};
    ASSERT_EQ(kr_dhcps_arp_resolve(net_of(helper_ip), nh), 1u) << "the answer was not learnt";
    EXPECT_EQ(mac_text(nh), server_mac_);

    // The retry is relayed to dnsmasq, which answers the relay agent.
    kr_packet_ctx_t *pc = ctx(discover, kLisp);
    pc->stage_mask |= 1u << 7;
    ASSERT_EQ(kr_dhcps_snoop_pkt(pc), 0u);
    ASSERT_EQ(pc->relay_flags, KR_DHCPS_RELAY_ENCAP);
    ASSERT_EQ(kr_dhcps_relay_encap_one_pkt(pc, pc->platform_pkt), pc);
    EXPECT_EQ(pc->vlan, kRelayVlan);
    const Bytes relayed = bytes(pc);
    EXPECT_EQ(mac_text(&relayed[0]), server_mac_);
    ASSERT_NO_FATAL_FAILURE(send(relayed));
    const uint32_t xid = kr_get_be32(&discover[kMsg + 4]);
    const Bytes offer = receive([&](const Bytes &f) {
        return f.size() > kMsg + 240 && kr_get_be16(&f[12]) == 0x0800 && f[kIp + 9] == 17 &&
               kr_get_be16(&f[kUdp]) == 67 && kr_get_be32(&f[kMsg + 4]) == xid;
    });
    ASSERT_FALSE(offer.empty()) << "no answer from dnsmasq; its log: " << output("tail -5 /var/log/syslog");
    EXPECT_EQ(Bytes(&offer[0], &offer[6]), Bytes(kRelayMac, kRelayMac + 6));
    EXPECT_EQ(kr_get_be32(&offer[kIp + 12]), helper_ip);
    EXPECT_EQ(kr_get_be32(&offer[kIp + 16]), relay_ip) << "to giaddr";
    EXPECT_EQ(kr_get_be16(&offer[kUdp + 2]), 67);
    EXPECT_EQ(kr_get_be32(&offer[kMsg + 24]), relay_ip);
    EXPECT_EQ(Bytes(&offer[kMsg + 28], &offer[kMsg + 34]), Bytes(&discover[kMsg + 28], &discover[kMsg + 34]));

    // The relay's decapsulation makes it the broadcast to the client.
    kr_packet_ctx_t *back = ctx(offer, kUplink, kRelayVlan);
    back->stage_mask |= 1u << 7;
    ASSERT_EQ(kr_dhcps_snoop_pkt(back), 0u);
    ASSERT_EQ(back->relay_flags, KR_DHCPS_RELAY_DECAP);
    ASSERT_EQ(kr_dhcps_relay_decap_one_pkt(back), 1u);
    EXPECT_EQ(back->vlan, KR_LISP_VLAN);
    EXPECT_EQ(back->dest_ltl, KR_LISP_FLOOD_LTL);
    // As it leaves on the context's VLAN: tagged.
    Bytes out = bytes(back);
    ASSERT_EQ(out.size(), offer.size());
    const uint8_t tag[4] = {0x81, 0x00, (uint8_t)(back->vlan >> 8), (uint8_t)back->vlan};
    out.insert(out.begin() + 12, tag, tag + 4);
    const std::string pcap = dir_ + "/out.pcap";
    write_pcap(pcap, {out});
    const std::vector<std::string> lines =
        tshark_lines(pcap, "-e vlan.id -e eth.dst -e ip.dst -e udp.dstport -e ip.checksum.status "
                           "-e udp.checksum.status -e dhcp.option.dhcp -e dhcp.ip.your -e dhcp.hw.mac_addr");
    ASSERT_EQ(lines.size(), 1u);
    const std::string chaddr = mac_text(&discover[kMsg + 28]);
    const std::string want = "3970|" + chaddr + "|255.255.255.255|68|1|3|2|";
    EXPECT_EQ(lines[0].substr(0, want.size()), want) << lines[0];
    EXPECT_NE(lines[0].find("|10.1.1.5"), std::string::npos) << "an address of dnsmasq's range: " << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - chaddr.size()), chaddr);
}

}  // namespace
