// The service-node agent's ping commands and version probes end to end on a
// running host. The agent's code runs in this program on its driven clock,
// supervisor A's peer on its transport; the host's data path sends the pings
// and probes to the service-node peer (tests/peers/service_node), a layer-2
// node on port n.eth0 of VLAN 1, over the host's control socket, and turns
// the peer's replies into notification 29, which reaches device 0 of the
// layer-2 device module: the test hands each one to the agent's notification
// dispatch, as the agent's link would. The supervisor peer's own code builds
// the commands and reads the reports. As a layer-3 node the peer runs in a
// network namespace behind a virtual port of VLAN 1 and is reached through a
// layer-3 service interface, a host kernel NIC of the same VLAN whose address
// the agent gives the data path (notification 27, relayed the same way).
// Needs python3 with scapy and crcmod (the service-node peer), and root with
// ip(8) for the layer-3 case.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_env.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krtbl_caches.h"
#include "dpa_platform.h"
#include "krvnsagent.h"
#include "running_host.h"
#include "sup_vsn.h"
#include "vmkdev.h"

namespace {

using agent_env::bytes;
using agent_env::kA;
using krtest::lines;
using krtest::run;

constexpr uint32_t kOpcPing = 0x27818;
constexpr uint16_t kVlan = 1;
constexpr uint32_t kOpVlanHwbd = 621;
constexpr uint16_t kNode = 1;
constexpr uint32_t kOpSetPortMac = 67, kOpPpcfg = 456, kPpcfgNodeMac = 6;
constexpr uint32_t kServicePortLtl = 6;
constexpr uint32_t kAddressQueryNotify = 27;
const char *const kNodeMac = "02:00:00:00:0f:0a";
const char *const kServicePortMac = "02:00:00:00:0f:06";
const char *const kPort = "n.eth0";
// The node's address as a supervisor sends it: the u32 whose bytes are 10.9.0.10.
const uint32_t kNodeIp = [] {
    const uint8_t b[4] = {10, 9, 0, 10};
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}();

bytes mac_bytes(const std::string &mac)
{
    bytes b;
    for (size_t i = 0; i < mac.size(); i += 3) b.push_back((uint8_t)std::stoul(mac.substr(i, 2), nullptr, 16));
    return b;
}

int call_in(uint32_t op, uint32_t arg, bytes rec)
{
    return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size(), nullptr);
}

uint32_t hw_bd = 0, sw_bd = 0;   // VLAN 1's
std::string setup_failed;

// The node's port on VLAN 1, and the node in the VLAN's bridge domain as the
// agent's node handler programs it.
void make_node()
{
    auto fail = [](const std::string &what) { setup_failed = what; };
    agent_env::port("vnic", kPort, std::string("mac ") + kNodeMac);
    const std::string said = run(std::string(KR_PORT_AGENT) + " --root " + agent_env::host_root() + " access " +
                                 std::to_string(kVlan) + " " + kNodeMac + " 2>&1");
    if (said.find(kNodeMac) == std::string::npos) return fail("the node port's VLAN: " + said);
    bytes sp = mac_bytes(kServicePortMac);
    if (call_in(kOpSetPortMac, kServicePortLtl, sp) != 0) return fail("the service-insertion port's MAC");
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, kVlan);
    kr_put_le16(bd + KR_BDI_VDC, 1);
    if (agent_env::dp(kOpVlanHwbd, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) != 0) return fail("operation 621");
    hw_bd = kr_get_le32(bd + KR_BDI_HWBD);
    memset(bd, 0, sizeof bd);
    if (agent_env::dp(KR_OP_GET_BD_INFO, hw_bd, KR_DPA_COPY_OUT, bd, sizeof bd) != 0) return fail("operation 48");
    sw_bd = kr_get_le32(bd + KR_BDI_SWBD);
    if (sw_bd == 0) return fail("VLAN 1's bridge domain has no software bridge domain");
    bytes node(KR_VNS_VSN_CFG_SIZE, 0);
    kr_put_le16(&node[KR_VSNC_INDEX], kNode);
    node[KR_VSNC_VALID] = 1;
    memcpy(&node[KR_VSNC_IP], &kNodeIp, 4);
    node[KR_VSNC_TYPE] = 1;
    kr_put_le16(&node[KR_VSNC_BD], (uint16_t)hw_bd);
    if (call_in(KR_OP_VNS_SDP_VSN_CFG, 0, node) != 0) return fail("operation 697");
    // The node's address announced from its port (the peer does not speak
    // ARP): a gratuitous ARP request, which the ARP cache learns in a bridge
    // domain with a node; pings look the node's MAC up there, probes go to
    // the MAC it resolves.
    const bytes nm = mac_bytes(kNodeMac);
    bytes f(60, 0);
    for (int i = 0; i < 6; i++) f[i] = 0xFF;
    std::copy(nm.begin(), nm.end(), f.begin() + 6);
    kr_put_be16(&f[12], 0x0806);
    kr_put_be16(&f[14], 1);
    kr_put_be16(&f[16], 0x0800);
    f[18] = 6;
    f[19] = 4;
    kr_put_be16(&f[20], 1);
    std::copy(nm.begin(), nm.end(), f.begin() + 22);
    memcpy(&f[28], &kNodeIp, 4);
    memcpy(&f[38], &kNodeIp, 4);
    std::string h;
    for (uint8_t c : f) {
        char x[3];
        snprintf(x, sizeof x, "%02x", c);
        h += x;
    }
    for (int i = 0; i < 50; i++) {
        if (i % 10 == 0 && agent_env::ctl(std::string("port inject ") + kPort + " " + h) != "ok\n")
            return fail("the node's announcement");
        bytes info(KR_VNS_VSN_INFO_SIZE, 0);
        if (kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_VSN_INFO, kNode, KR_DPA_COPY_OUT, info.data(), (uint32_t)info.size(),
                                  nullptr) == 0 &&
            std::equal(nm.begin(), nm.end(), info.begin() + KR_VSNI_RESOLVED_MAC))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fail("the node's MAC not resolved by its announcement");
}

::testing::Environment *const the_host = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "vnspinghost";
    c.uplinks = 0;
    c.peers = 1;
    c.ports_made = make_node;
    return c;
}());

// A number field of a JSON line the peer wrote (-1 when absent).
long json_num(const std::string &line, const std::string &key)
{
    const std::string k = "\"" + key + "\": ";
    size_t at = line.find(k);
    if (at == std::string::npos || !isdigit((unsigned char)line[at + k.size()])) return -1;
    return std::strtol(line.c_str() + at + k.size(), nullptr, 10);
}

class VnsPingHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scapy_ = run("/usr/bin/python3 -c 'import scapy.layers.l2, crcmod' >/dev/null 2>&1 && echo yes") == "yes\n";
        if (!agent_env::channel_open()) return;
        dev0_ = vmkdev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
    }
    static void TearDownTestSuite()
    {
        stop_peer();
        if (dev0_ >= 0) close(dev0_);
    }
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open()) << "the host's data path did not open";
        ASSERT_TRUE(setup_failed.empty()) << setup_failed;
        ASSERT_GE(dev0_, 0) << "device 0 of the layer-2 device module";
        if (!scapy_) GTEST_SKIP() << "needs python3-scapy and python3-crcmod (the service-node peer)";
        agent_env::record_agent();
        kr_debug_print_krsdpagent = 0xFF;
        kr_debug_print_krsdpverprobe = 0xFF;
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        agent_env::supervisors(KR_DOV_STATE_MODINS_END, 0, &a_, &b_);
        // As the agent's start registers them.
        ASSERT_EQ(kr_dpa_register_notification(KR_VNS_PING_REPLY_NOTIFY, kr_vns_sdp_agent_vsn_ping_reply, 20), 0);
        ASSERT_EQ(kr_sdp_verprobe_init(), 0);
        agent_env::drop_sent();
        relay();
    }
    void TearDown() override
    {
        if (!scapy_) return;
        kr_vns_sdp_agent_ping_flush();
        kr_sdp_verprobe_graceful_exit();
        kr_dpa_unregister_notification(KR_VNS_PING_REPLY_NOTIFY, kr_vns_sdp_agent_vsn_ping_reply);
        stop_peer();
        kr_rix_api_exit();
        kr_dov_api_exit();
        agent_env::release_agent();
        kr_debug_print_krsdpagent = KR_DEBUG_DEFAULT;
        kr_debug_print_krsdpverprobe = KR_DEBUG_DEFAULT;
    }

    // Hands the agent every notification 29 waiting on device 0; how many.
    static int relay()
    {
        int n = 0;
        for (;;) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(dev0_, &set);
            struct timeval tv = {0, 0};
            if (select(dev0_ + 1, &set, nullptr, nullptr, &tv) != 1) break;
            uint8_t frame[2048];
            const ssize_t len = vmkdev_read(dev0_, frame, sizeof frame);
            if (len <= 0) break;
            if (len < 110 + 4 || kr_get_be32(&frame[82]) != MTS_OPC_DP_NOTIFY) continue;
            const uint32_t type = kr_get_be32(&frame[106]);
            if (type == kAddressQueryNotify) {
                kr_send_dpa_notify(type, frame + 110);
                continue;
            }
            if (len < 110 + (ssize_t)KR_VNS_PING_NOTIFY_SIZE || type != KR_VNS_PING_REPLY_NOTIFY) continue;
            kr_send_dpa_notify(KR_VNS_PING_REPLY_NOTIFY, frame + 110);
            n++;
        }
        return n;
    }

    // The peer as the layer-2 node on the host's control socket, or with
    // 'netns' as a layer-3 node on UDP in that namespace at 'bind'.
    static bool start_peer(bool silent, const std::string &netns = "", const std::string &bind = "",
                           uint16_t index = kNode)
    {
        log_ = agent_env::host_root() + "/node.log";
        unlink(log_.c_str());
        int out[2];
        if (pipe(out) != 0) return false;
        std::vector<std::string> args = {"/usr/bin/python3", KR_SERVICE_NODE, "--mode", "ctl", "--root",
                                         agent_env::host_root(), "--port", kPort, "--node-index",
                                         std::to_string(index), "--log", log_};
        if (!netns.empty())
            args = {"/usr/sbin/ip", "netns", "exec", netns, "/usr/bin/python3", KR_SERVICE_NODE, "--mode", "l3",
                    "--bind", bind, "--node-index", std::to_string(index), "--log", log_};
        if (silent) args.push_back("--silent");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        if (pid < 0) {
            close(out[0]);
            return false;
        }
        peer_pid_ = pid;
        std::string said;
        char c;
        fd_set set;
        timeval tv{20, 0};
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        while (said.find('\n') == std::string::npos && select(out[0] + 1, &set, nullptr, nullptr, &tv) > 0 &&
               read(out[0], &c, 1) == 1)
            said += c;
        close(out[0]);
        return said == "ready\n";
    }
    // The version probes the peer logs within 'ms' of real time.
    size_t probes_within(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t n = 0;
        while (std::chrono::steady_clock::now() < end) {
            n += count(peer_rx(), 7);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return n;
    }
    static void stop_peer()
    {
        if (peer_pid_ <= 0) return;
        kill(peer_pid_, SIGTERM);
        int st = 0;
        waitpid(peer_pid_, &st, 0);
        peer_pid_ = -1;
    }
    // What the peer took since the last call, by the lanyx type of each ("rx" lines).
    std::vector<long> peer_rx()
    {
        std::vector<long> out;
        const std::vector<std::string> all = lines(krtest::read_file(log_));
        for (size_t i = log_seen_; i < all.size(); i++)
            if (all[i].find("\"dir\": \"rx\"") != std::string::npos) out.push_back(json_num(all[i], "type"));
        log_seen_ = all.size();
        return out;
    }
    static size_t count(const std::vector<long> &v, long type)
    {
        size_t n = 0;
        for (long t : v) n += t == type ? 1 : 0;
        return n;
    }

    // Supervisor A's reports, read by its peer, that came in until 'want'
    // of them or 'seconds' of real time; the replies relayed meanwhile.
    std::vector<sup_vsn::ping_reply> reports(size_t want, int seconds)
    {
        std::vector<sup_vsn::ping_reply> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (out.size() < want && std::chrono::steady_clock::now() < end) {
            relay();
            agent_env::pump(4);
            for (const auto &m : agent_env::take(kA, kOpcPing)) {
                if (!seen_.insert(m.msg_id).second) continue;   // a repeat of the transport
                EXPECT_EQ(m.dst_sap, KR_VNS_SAP);
                sup_vsn::ping_reply r;
                EXPECT_TRUE(sup_vsn::parse_ping_reply(m.payload, &r));
                out.push_back(r);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return out;
    }

    static bytes ping_cmd(uint16_t cmd_id, uint32_t no_of_seq, uint8_t timeout,
                          sup_vsn::ping_node node = {kVlan, kNodeIp, sw_bd})
    {
        sup_vsn::ping_cmd c;
        c.cmd_id = cmd_id;
        c.seq_start = 1;
        c.timeout = timeout;
        c.ping_tag = 3;
        c.ping_value = 0x01020304;
        c.no_of_seq = no_of_seq;
        c.nodes = {node};
        return sup_vsn::build_ping(c);
    }
    // The command as supervisor A sends it, taken in by the agent's transport.
    static int command(const bytes &payload)
    {
        agent_env::send_from(kA, 1300, kOpcPing, payload, 0x5d2);
        agent_env::drain_agent();
        kr_upacket_t *pak = agent_env::next_received();
        EXPECT_NE(pak, nullptr);
        if (pak == nullptr) return -2;
        mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
        const int rc = kr_vns_sdp_agent_vsn_ping(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
        mts_drop(0, &h);
        return rc;
    }

    static bool scapy_;
    static int dev0_;
    static pid_t peer_pid_;
    static std::string log_;
    size_t log_seen_ = 0;
    std::set<uint32_t> seen_;
    dov_info *a_ = nullptr, *b_ = nullptr;
};
bool VnsPingHost::scapy_ = false;
int VnsPingHost::dev0_ = -1;
pid_t VnsPingHost::peer_pid_ = -1;
std::string VnsPingHost::log_;

TEST_F(VnsPingHost, ThreeSequencesGetThreeReportsWithThePeersRoundTrip)
{
    ASSERT_TRUE(start_peer(false)) << "the service-node peer did not start";
    ASSERT_EQ(command(ping_cmd(21, 3, 2)), 0);
    std::vector<sup_vsn::ping_reply> all;
    for (uint32_t seq = 0; seq < 3; seq++) {
        SCOPED_TRACE(seq);
        std::vector<sup_vsn::ping_reply> r = reports(1, 10);
        ASSERT_EQ(r.size(), 1u) << "the sequence's report, once the peer answered";
        EXPECT_EQ(r[0].seq_num, seq);
        all.push_back(r[0]);
        // The next sequence a second later on the agent's clock.
        agent_env::advance_us(1000000);
    }
    for (const sup_vsn::ping_reply &x : all) {
        EXPECT_EQ(x.cmd_id, 21u);
        EXPECT_EQ(x.ping_tag, 3u);
        EXPECT_EQ(x.ping_value, 0x01020304u);
        ASSERT_EQ(x.nodes.size(), 1u);
        EXPECT_EQ(x.nodes[0].node, (sup_vsn::ping_node{kVlan, kNodeIp, sw_bd}));
        EXPECT_EQ(x.nodes[0].status.err_flag, 0);
        EXPECT_EQ(x.nodes[0].status.err, 0u);
        // The data path's measure, from the ping's sending to the peer's reply.
        EXPECT_GT(x.nodes[0].status.rtt, 0u);
        EXPECT_LT(x.nodes[0].status.rtt, 10000000u);
    }
    EXPECT_EQ(count(peer_rx(), 5), 3u) << "one ping a sequence";
    EXPECT_TRUE(reports(1, 1).empty()) << "three sequences, three reports";
}

TEST_F(VnsPingHost, ASilentPeerIsReportedWithTheReceiveError)
{
    ASSERT_TRUE(start_peer(true)) << "the service-node peer did not start";
    ASSERT_EQ(command(ping_cmd(22, 1, 3)), 0);
    EXPECT_TRUE(reports(1, 2).empty()) << "waiting for its time-out";
    EXPECT_EQ(count(peer_rx(), 5), 1u) << "the peer took the ping";
    agent_env::advance_us(3000000);
    std::vector<sup_vsn::ping_reply> r = reports(1, 5);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].nodes.size(), 1u);
    EXPECT_EQ(r[0].nodes[0].status, (sup_vsn::ping_status{1, 0, 6})) << "the receive-error flag, error 6";
}

TEST_F(VnsPingHost, ThePeerSeesAVersionProbeEverySixtySeconds)
{
    ASSERT_TRUE(start_peer(false)) << "the service-node peer did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peer_rx();
    // As the node handler starts it for a configured node.
    ASSERT_EQ(kr_sdp_verprobe_start(kNode, hw_bd, kNodeIp, 60000000), 0);
    EXPECT_EQ(probes_within(1500), 1u) << "one at once";
    agent_env::advance_us(59000000);
    EXPECT_EQ(probes_within(1000), 0u);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        agent_env::advance_us(1000000);
        EXPECT_EQ(probes_within(1500), 1u) << "60 s on";
        agent_env::advance_us(59000000);
        EXPECT_EQ(probes_within(500), 0u);
    }
    ASSERT_EQ(kr_sdp_verprobe_stop(kNode), 0);
    agent_env::advance_us(120000000);
    EXPECT_EQ(probes_within(1000), 0u) << "stopped";
}

// ---- The peer as a layer-3 node ---------------------------------------------------------------------

// Namespace 'ns' with eth0 at 'mac' and 'ip' behind the host's port 'port'
// (KIND vnic or vmknic) through the veth 'veth'; an empty text, or what failed.
std::string namespace_port(const std::string &ns, const std::string &veth, const std::string &kind,
                           const std::string &port, const std::string &mac, const std::string &ip)
{
    for (const std::string &cmd : {"ip netns add " + ns, "ip link add " + veth + " type veth peer name eth0 netns " + ns,
                                   "ip netns exec " + ns + " ip link set eth0 address " + mac,
                                   "ip netns exec " + ns + " ip addr add " + ip + "/24 dev eth0",
                                   "ip netns exec " + ns + " ip link set eth0 up", "ip link set " + veth + " up"})
        if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return cmd;
    for (const std::string &cmd : {"port add dvs0 " + kind + " " + port + " mac " + mac,
                                   "port attach " + port + " afpacket " + veth, "port connect " + port,
                                   "port up " + port})
        if (agent_env::ctl(cmd).compare(0, 2, "ok") != 0) return cmd;
    return "";
}

TEST_F(VnsPingHost, ALayer3NodeBehindALayer3ServiceInterfaceAnswersProbesAndPingsOrIsReportedSilent)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the network namespaces";
    constexpr uint16_t kL3Node = 2;
    const std::string node_ns = "krvpl3n", vmk_ns = "krvpl3k";
    const std::string node_mac = "02:00:00:00:0f:2a", vmk_mac = "02:00:00:00:0f:27";
    const uint8_t node_ip_bytes[4] = {10, 216, 0, 2};
    uint32_t node_ip;   // as a supervisor sends it
    memcpy(&node_ip, node_ip_bytes, 4);
    struct Cleanup {
        std::string a, b;
        ~Cleanup()
        {
            std::system(("ip netns del " + a + " >/dev/null 2>&1; ip netns del " + b + " >/dev/null 2>&1").c_str());
        }
    } cleanup{node_ns, vmk_ns};
    ASSERT_EQ(namespace_port(node_ns, "krvpl3nv", "vnic", "l3n.eth0", node_mac, "10.216.0.2"), "");
    ASSERT_EQ(namespace_port(vmk_ns, "krvpl3kv", "vmknic", "vmk7", vmk_mac, "10.216.0.1"), "");
    // Both become access ports of VLAN 1; the host kernel NIC is up and the host gives it its address.
    const std::string said = run(std::string(KR_PORT_AGENT) + " --root " + agent_env::host_root() + " access " +
                                 std::to_string(kVlan) + " " + node_mac + " " + vmk_mac + " 2>&1");
    const size_t at = said.find(vmk_mac + " ltl ");
    ASSERT_NE(at, std::string::npos) << said;
    const uint32_t vmk_ltl = (uint32_t)std::stoul(said.substr(at + vmk_mac.size() + 5));
    bytes up(4, 0);
    up[0] = 1;
    ASSERT_EQ(call_in(KR_OP_SET_PORT_ADMIN_STATE, vmk_ltl, up), 0);
    ASSERT_EQ(agent_env::ctl("vmknic-ip vmk7 10.216.0.1").compare(0, 2, "ok"), 0);

    // The layer-3 service interface: its address comes from the agent's
    // answer to notification 27, and it becomes the probe interface.
    ASSERT_EQ(kr_dpa_register_notification(kAddressQueryNotify, kr_query_ip_handler, 4), 0);
    ASSERT_EQ(call_in(KR_OP_VNS_SDP_SET_L3_INTERFACE, vmk_ltl, up), 0);
    auto probe_interface = [] {
        uint8_t w[4] = {};
        return kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_PROBE_INTERFACE, 0, KR_DPA_COPY_OUT, w, 4, nullptr) == 0
                   ? kr_get_le32(w)
                   : 0u;
    };
    bool registered = false;
    for (int i = 0; i < 100 && !registered; i++) {
        relay();
        agent_env::pump(2);
        registered = probe_interface() == vmk_ltl;
        if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kr_dpa_unregister_notification(kAddressQueryNotify, kr_query_ip_handler);
    ASSERT_TRUE(registered) << "the interface did not get its address";

    bytes node(KR_VNS_VSN_CFG_SIZE, 0);
    kr_put_le16(&node[KR_VSNC_INDEX], kL3Node);
    node[KR_VSNC_VALID] = 1;
    node[KR_VSNC_L3] = 1;
    memcpy(&node[KR_VSNC_IP], &node_ip, 4);
    node[KR_VSNC_TYPE] = 4;
    kr_put_le16(&node[KR_VSNC_L3_PORT], 19999);
    ASSERT_EQ(call_in(KR_OP_VNS_SDP_VSN_CFG, 0, node), 0);
    ASSERT_TRUE(start_peer(false, node_ns, "10.216.0.2", kL3Node)) << "the service-node peer did not start";
    const sup_vsn::ping_node target{kVlan, node_ip, 0};

    // The node's MAC comes from the ARP answer to the first pings' request.
    bool answered = false;
    for (uint16_t attempt = 0; attempt < 5 && !answered; attempt++) {
        ASSERT_EQ(command(ping_cmd((uint16_t)(40 + attempt), 1, 1, target)), 0);
        std::vector<sup_vsn::ping_reply> r = reports(1, 3);
        if (r.empty()) {
            agent_env::advance_us(1000000);
            r = reports(1, 3);
        }
        answered = r.size() == 1 && r[0].nodes.size() == 1 && r[0].nodes[0].status.err == 0 &&
                   r[0].nodes[0].status.err_flag == 0;
    }
    ASSERT_TRUE(answered) << "the layer-3 node never answered";
    peer_rx();

    ASSERT_EQ(command(ping_cmd(51, 3, 2, target)), 0);
    for (uint32_t seq = 0; seq < 3; seq++) {
        SCOPED_TRACE(seq);
        std::vector<sup_vsn::ping_reply> r = reports(1, 10);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].cmd_id, 51u);
        EXPECT_EQ(r[0].seq_num, seq);
        ASSERT_EQ(r[0].nodes.size(), 1u);
        EXPECT_EQ(r[0].nodes[0].node, target);
        EXPECT_EQ(r[0].nodes[0].status.err_flag, 0);
        EXPECT_EQ(r[0].nodes[0].status.err, 0u);
        EXPECT_GT(r[0].nodes[0].status.rtt, 0u);
        agent_env::advance_us(1000000);
    }
    EXPECT_EQ(count(peer_rx(), 5), 3u) << "one ping a sequence, over UDP";

    // The version probe reaches the layer-3 node at once and every 60 s.
    ASSERT_EQ(kr_sdp_verprobe_start(kL3Node, 0, node_ip, 60000000), 0);
    EXPECT_EQ(probes_within(1500), 1u) << "one at once";
    agent_env::advance_us(59000000);
    EXPECT_EQ(probes_within(1000), 0u);
    agent_env::advance_us(1000000);
    EXPECT_EQ(probes_within(1500), 1u) << "60 s on";
    ASSERT_EQ(kr_sdp_verprobe_stop(kL3Node), 0);

    // A silent layer-3 node is reported with the receive error.
    stop_peer();
    ASSERT_TRUE(start_peer(true, node_ns, "10.216.0.2", kL3Node)) << "the silent peer did not start";
    log_seen_ = 0;   // its log starts anew
    ASSERT_EQ(command(ping_cmd(52, 1, 3, target)), 0);
    EXPECT_TRUE(reports(1, 2).empty()) << "waiting for its time-out";
    // Beside the command's ping, the node timer's keep-alive pings of a layer-3 node.
    EXPECT_GE(count(peer_rx(), 5), 1u) << "the peer took the ping";
    agent_env::advance_us(3000000);
    std::vector<sup_vsn::ping_reply> silent = reports(1, 5);
    ASSERT_EQ(silent.size(), 1u);
    ASSERT_EQ(silent[0].nodes.size(), 1u);
    EXPECT_EQ(silent[0].nodes[0].status, (sup_vsn::ping_status{1, 0, 6})) << "the receive-error flag, error 6";

    stop_peer();
    node[KR_VSNC_VALID] = 0;
    EXPECT_EQ(call_in(KR_OP_VNS_SDP_VSN_CFG, 0, node), 0);
    bytes off(4, 0);
    EXPECT_EQ(call_in(KR_OP_VNS_SDP_SET_L3_INTERFACE, vmk_ltl, off), 0);
    EXPECT_EQ(probe_interface(), 0u);
}

}  // namespace
