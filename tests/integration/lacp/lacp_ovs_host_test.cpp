// Port channels against a real partner on a running host with corvald: Open
// vSwitch's user-space datapath in a namespace of its own (ovs_partner.h)
// bonds the far ends of the veth pairs behind uplinks vmnic1 and vmnic2 (LTL
// 18 and 19), with a client namespace behind an access port of its bridge on
// VLAN 10. The supervisor test peer configures the host as its user does,
// with the supervisor's commands only (sup_cmds.h, served as supervisor_join
// --serve serves them): VLAN 10, the virtual port an access port of it, and
// the channel over both uplinks, with LACP against a balance-tcp bond or
// static against a balance-slb one. Pings cross the channel both ways, the
// host's flows spread over both members, and when one member's veth goes down
// the traffic moves to the other and the member leaves the channel; when it
// comes back the member joins again and carries again. With the offload
// switch off the partner's PDUs go up to the supervisor instead; headless,
// with no supervisor at all, the host bundles the uplinks of its own LACP
// configuration itself. Root only, skipped with a message otherwise.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "ovs_partner.h"
#include "sup_cmds.h"
#include "sup_host.h"
#include "sup_msgs.h"
#include "sup_msgs_agents.h"
#include "sup_served.h"

namespace {

using suptest::bytes;
using suptest::CARD;
using sup_link::sup_session;

const sup_link::mac_t MASTER = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01}, kInbandMac = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x11};
constexpr uint32_t OPC_ETH_INFO = 0x2442f, OPC_CHANNEL_CONFIG = 0x2442e;
constexpr uint32_t kChannel = 7, kVlan = 10;
constexpr uint8_t ST_SYNC = 0x08, ST_COLLECTING = 0x10, ST_DISTRIBUTING = 0x20, ST_DEFAULTED = 0x40;

// Selected, collecting and distributing with a partner of its own.
bool aggregated(const sup_peer::lacp_port &p)
{
    return (p.flags & 0x4) != 0 && (p.actor_state & (ST_SYNC | ST_COLLECTING | ST_DISTRIBUTING | ST_DEFAULTED)) ==
                                       (ST_SYNC | ST_COLLECTING | ST_DISTRIBUTING);
}
const std::string kVmMac = "02:00:00:00:0a:01", kVmIp = "10.214.9.1", kClientIp = "10.214.9.250";

uint32_t uplink(uint32_t port)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, CARD, port, 0);
    return i;
}

uint32_t channel_if(uint32_t channel)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, channel);
    return i;
}

uint32_t dp_u32(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(op, arg, 1, w, sizeof w, nullptr) != 0) return 0xFFFFFFFF;
    return kr_get_le32(w);
}

int sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string hex_text(const std::string &text) { return suptest::hex(bytes(text.begin(), text.end())); }

// The frames of one ethertype that arrive at a member of the partner's
// bond: what the host sent out of the uplink behind it (a packet socket made
// in the partner's namespace, on a thread of its own that enters it).
class host_frames {
public:
    host_frames(const std::string &ns, const std::string &ifname, uint16_t ethertype) : ethertype_(ethertype)
    {
        std::thread([&] {
            const int nsfd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (nsfd < 0) return;
            if (setns(nsfd, CLONE_NEWNET) == 0) {
                fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
                sockaddr_ll a = {};
                a.sll_family = AF_PACKET;
                a.sll_protocol = htons(ETH_P_ALL);
                a.sll_ifindex = (int)if_nametoindex(ifname.c_str());
                if (fd_ >= 0 && (a.sll_ifindex == 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)) {
                    close(fd_);
                    fd_ = -1;
                }
            }
            close(nsfd);
        }).join();
    }
    ~host_frames()
    {
        if (fd_ >= 0) close(fd_);
    }
    host_frames(const host_frames &) = delete;
    host_frames &operator=(const host_frames &) = delete;
    bool ok() const { return fd_ >= 0; }
    // The frames that arrived since the last look (the partner's own going
    // out are not counted), tagged or not.
    int take()
    {
        int n = 0;
        uint8_t f[1600];
        sockaddr_ll from = {};
        socklen_t len = sizeof from;
        // A link gone down is reported once, before what was queued.
        for (int down = 0;;) {
            const ssize_t got = recvfrom(fd_, f, sizeof f, 0, reinterpret_cast<sockaddr *>(&from), &len);
            len = sizeof from;
            if (got < 0) {
                if (errno == ENETDOWN && down++ == 0) continue;
                break;
            }
            if (from.sll_pkttype == PACKET_OUTGOING || got < 14) continue;
            uint16_t type = uint16_t(f[12] << 8 | f[13]);
            if (type == 0x8100 && got >= 18) type = uint16_t(f[16] << 8 | f[17]);
            if (type == ethertype_) n++;
        }
        return n;
    }

private:
    int fd_ = -1;
    uint16_t ethertype_;
};

// Whether 'frame', as it left toward the supervisor, carries an LACPDU that
// 'src' sent: the slow-protocols address, the sender, ethertype 0x8809 and
// subtype 1, wherever the wrapping put them.
bool carries_lacpdu_from(const bytes &frame, const uint8_t src[6])
{
    static const uint8_t dst[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};
    for (size_t i = 0; i + 15 <= frame.size(); i++)
        if (memcmp(&frame[i], dst, 6) == 0 && memcmp(&frame[i + 6], src, 6) == 0 && frame[i + 12] == 0x88 &&
            frame[i + 13] == 0x09 && frame[i + 14] == 0x01)
            return true;
    return false;
}

class LacpOvs : public ::testing::Test {
protected:
    // How the host meets its partner: its supervisor's channel with LACP,
    // a static one, or no supervisor at all.
    enum class how { lacp, on, headless };

    // The host, its two uplinks behind the partner's bond and the virtual
    // port. With a supervisor, the test peer joins and inserts the module
    // before the uplinks come and configures what the host has with its
    // commands, as a user does: VLAN 10, the virtual port an access port of
    // it; the channel is each test's. Headless there is none, and the
    // uplinks come before the agent starts, with the LACP host configuration
    // of channel 7 (operation 535) and a system VLAN 10 from the switch
    // text's port profile of their port group, as a host that lost its
    // supervisor keeps them.
    void bring_host(how h_how)
    {
        if (std::string why = krtest::ovs_partner::missing(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(h.ready());
        const bool headless = h_how == how::headless;
        if (!headless) {
            sup = &h.add_peer(MASTER);
            ASSERT_TRUE(h.start_agent()) << h.agent_log();
            ASSERT_TRUE(h.join(*sup)) << h.agent_messages();
            ASSERT_TRUE(h.insert(*sup)) << h.agent_messages();
            served = std::make_unique<sup_served::served>(*sup, CARD, [this] { h.pump(); },
                                                           [this](const std::string &l) { said += l + "\n"; });
        } else {
            ASSERT_EQ(h.host().ctl("switch-config dvs0 " + hex_text("control-vlan 3970;profile sup-test access 1;"
                                                                    "profile lacp-uplinks trunk 10;"
                                                                    "profile lacp-uplinks native-vlan 10")),
                      "ok\n");
        }
        std::string why;
        ASSERT_TRUE(ovs.start(&why)) << why;
        for (uint32_t n : {1u, 2u}) {
            const std::string name = "vmnic" + std::to_string(n);
            ASSERT_TRUE(ovs.add_link(host_end(n), "m" + std::to_string(n), &why)) << why;
            std::vector<std::string> steps = {"port add dvs0 uplink " + name + " speed 10000 link up mac " + uplink_mac(n),
                                              "port attach " + name + " afpacket " + host_end(n), "port connect " + name};
            if (headless)
                steps.push_back("port set " + name + " prop com.vmware.common.port.portgroupid " +
                                hex_text(std::string("lacp-uplinks") + '\0'));
            steps.push_back("port up " + name);
            for (const std::string &cmd : steps) ASSERT_EQ(h.host().ctl(cmd).compare(0, 2, "ok"), 0) << cmd;
        }
        // Their links up in the control plane's view as well: once the
        // supervisor enabled them; headless, set as the port agent would.
        for (uint32_t ltl : {18u, 19u}) {
            if (!headless) {
                ASSERT_TRUE(until([&] { return dp_u32(39, ltl) == 1; }, 20)) << "uplink LTL " << ltl << "\n" << said;
                continue;
            }
            ASSERT_TRUE(h.until([&] { return dp_u32(39, ltl | 0x2000000) == 1; }, 10)) << "uplink LTL " << ltl;
            uint8_t w[4];
            kr_put_le32(w, 1);
            ASSERT_EQ(kr_dpa_call_indirect1(113, ltl, 2, w, 4, nullptr), 0);
        }
        if (h_how == how::headless) ASSERT_TRUE(ovs.add_bond({"m1", "m2"}, kVlan, "active-backup", true, &why)) << why;
        else if (h_how == how::lacp) ASSERT_TRUE(ovs.add_bond({"m1", "m2"}, kVlan, "balance-tcp", true, &why)) << why;
        else ASSERT_TRUE(ovs.add_bond({"m1", "m2"}, kVlan, "balance-slb", false, &why)) << why;
        ASSERT_TRUE(ovs.add_client(kVlan, kClientIp, &why)) << why;
        // The virtual port's namespace.
        for (const std::string &cmd : std::vector<std::string>
             {std::string("ip netns add ") + vm_ns, "ip link add " + vm_veth + " type veth peer name eth0 netns " + vm_ns,
              "ip netns exec " + vm_ns + " ip link set eth0 address " + kVmMac,
              "ip netns exec " + vm_ns + " ip addr add " + kVmIp + "/24 dev eth0",
              "ip netns exec " + vm_ns + " ip link set eth0 up", "ip link set " + vm_veth + " up"})
            ASSERT_EQ(sh(cmd), 0) << cmd;
        // In a port group of its own, as the supervisor's attach wants it.
        for (const std::string &cmd : std::vector<std::string>{
                 std::string("port add dvs0 vnic vm0.eth0 mac ") + kVmMac, "port attach vm0.eth0 afpacket " + vm_veth,
                 "port connect vm0.eth0",
                 "port set vm0.eth0 prop com.vmware.common.port.portgroupid " + hex_text(std::string("lacp-vms") + '\0'),
                 "port up vm0.eth0"})
            ASSERT_EQ(h.host().ctl(cmd).compare(0, 2, "ok"), 0) << cmd;
        if (headless) {
            for (uint32_t ltl : {18u, 19u}) {
                ASSERT_TRUE(h.until([&] { return dp_u32(209, ltl) == 1; }, 10)) << "system VLAN on LTL " << ltl;
                uint8_t cfg[12];
                kr_put_le32(cfg, kChannel + 1);
                kr_put_le32(cfg + 4, 1);
                kr_put_le32(cfg + 8, 32768);
                ASSERT_EQ(kr_dpa_call_indirect1(535, ltl, 2, cfg, sizeof cfg, nullptr), 0) << "LTL " << ltl;
            }
            ASSERT_TRUE(h.start_agent()) << h.agent_log();
            return;
        }
        ASSERT_EQ(cmd({"vlan", "add", std::to_string(kVlan)}), 0) << said;
        ASSERT_TRUE(until([&] { return served->if_index("vm0") != 0; }, 20)) << "the virtual port's attach\n" << said;
        ASSERT_EQ(cmd({"port", "vm0", "access", std::to_string(kVlan)}), 0) << said;
    }
    void TearDown() override
    {
        sh("ip link del " + vm_veth);
        sh("ip netns del " + vm_ns);
    }

    std::string host_end(uint32_t n) const { return "krlh" + id + "_" + std::to_string(n); }
    static std::string uplink_mac(uint32_t n) { return "02:00:00:00:01:1" + std::to_string(n); }

    // A command of the supervisor's, as supervisor_config hands it on: its
    // exit code, what it printed added to 'said'.
    int cmd(const std::vector<std::string> &argv)
    {
        std::string out;
        const int rc = sup_cmds::run(argv, served.get(), &out);
        said += "$ supervisor_config";
        for (const std::string &a : argv) said += " " + a;
        said += "\n" + out;
        return rc;
    }

    // The exchange: the supervisor between its commands (heartbeats, what
    // the module reports of the channel), or none.
    bool until(const std::function<bool()> &f, int seconds)
    {
        return h.until([&] {
            if (served) served->idle();
            return f();
        }, seconds);
    }

    // The uplinks' records as the supervisor asks for them; none without an answer.
    std::optional<std::vector<sup_peer::lacp_port>> info()
    {
        std::optional<bytes> a =
            served->request(OPC_ETH_INFO, sup_peer::build_lacp_info_req(0x3001, 37, {uplink(1), uplink(2)}));
        uint32_t token = 0;
        std::vector<sup_peer::lacp_port> ports;
        if (!a || !sup_peer::parse_lacp_eth_info(*a, &token, &ports)) return std::nullopt;
        return ports;
    }

    // Pings 'to' from namespace 'from' every 50 ms for 'seconds' while
    // 'during' runs (the exchange kept going); the lost replies, -1 when ping
    // could not run.
    int ping_loss(int seconds, const std::function<void()> &during, const std::string &from = "",
                  const std::string &to = kVmIp)
    {
        const int count = seconds * 20;
        const std::string out = "/tmp/krlping" + id;
        const std::string cmd = "ip netns exec " + (from.empty() ? ovs.client_ns() : from) + " ping -n -q -i 0.05 -W 1 -c " +
                                std::to_string(count) + " " + to + " > " + out + " 2>&1 &";
        if (std::system(cmd.c_str()) != 0) return -1;
        during();
        int received = -1;
        until([&] {
            std::string text = krtest::read_file(out);
            unsigned tx = 0, rx = 0;
            const size_t at = text.find(" packets transmitted, ");
            if (at == std::string::npos) return false;
            const size_t start = text.rfind('\n', at);
            if (sscanf(text.c_str() + (start == std::string::npos ? 0 : start + 1), "%u packets transmitted, %u", &tx,
                       &rx) != 2)
                return false;
            received = (int)rx;
            return true;
        }, seconds + 10);
        unlink(out.c_str());
        return received < 0 ? -1 : count - received;
    }

    // The lost replies of 6 s of pings in which member m2's veth goes down,
    // 2 s in; 'window', when given, how long vmnic2 then stayed in the
    // channel (none when it stayed).
    int loss_while_m2_goes_down(std::optional<std::chrono::milliseconds> *window = nullptr)
    {
        return ping_loss(6, [&] {
            until([] { return false; }, 2);
            const uint32_t pc = dp_u32(126, 19);
            const auto down = std::chrono::steady_clock::now();
            ovs.set_link("m2", false);
            const bool left = until([&] { return dp_u32(126, 19) != pc; }, 2);
            if (window != nullptr && left)
                *window = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - down);
            until([] { return false; }, 2);
        });
    }

    // The member taken down is the partner's backup: the partner's own
    // active-backup failover takes tens of milliseconds of its user-space
    // datapath, in which it still sends on the member that is gone, and that
    // loss is the partner's. Which member carries the host's replies stays
    // the host's choice.
    bool partner_sends_on_m1()
    {
        const std::string said = ovs.appctl("bond/set-active-member bond0 m1");
        return said.find("done") != std::string::npos || said.find("no change") != std::string::npos;
    }

    // 32 UDP flows from the virtual port to the client (ports 5000 to
    // 5031), one datagram each: the ones that left the host by each member.
    // (The partner's bond puts every flow of its own on its active member
    // until it rebalances by load, so the other way is its choice.)
    struct spread {
        int out[2] = {};
    };
    spread flows()
    {
        spread s;
        host_frames on1(ovs.ns(), "m1", 0x0800), on2(ovs.ns(), "m2", 0x0800);
        if (!on1.ok() || !on2.ok()) return s;
        on1.take();
        on2.take();
        sh("ip netns exec " + vm_ns + " bash -c 'for p in $(seq 5000 5031); do echo flow > /dev/udp/" + kClientIp +
           "/$p; done'");
        until([&] {
            s.out[0] += on1.take();
            s.out[1] += on2.take();
            return s.out[0] + s.out[1] >= 32;
        }, 5);
        return s;
    }

    std::string show_lacp_ltl(uint32_t ltl)
    {
        const std::string path = h.root() + "/tmp/dpafifo";
        const size_t before = h.agent_log().size();
        // The agent opens the FIFO anew after each command it read.
        int fd = -1;
        until([&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10);
        if (fd < 0) return "no FIFO";
        const std::string text = "show lacp-ltl " + std::to_string(ltl) + "\n";
        if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) text.size();
        close(fd);
        std::string got;
        until([&] {
            std::string l = h.agent_log();
            if (l.size() <= before) return false;
            got = l.substr(before);
            return got.find("Partner Info") != std::string::npos && got.find("Port State", got.find("Partner Info")) !=
                                                                          std::string::npos;
        }, 10);
        return got;
    }

    const std::string id = std::to_string(getpid() % 100000);
    const std::string vm_ns = "krlv" + id, vm_veth = "krlvh" + id;
    suptest::sup_host h{"lacpovs"};
    sup_session *sup = nullptr;
    std::unique_ptr<sup_served::served> served;
    std::string said;   // the supervisor's commands and what it told
    krtest::ovs_partner ovs{id};
    uint32_t token_ = 0x3000, pc_ltl = 0;
};

class LacpOvsChannel : public LacpOvs {
protected:
    void SetUp() override { bring_host(how::lacp); }
};

// The supervisor's LACP channel over both uplinks against the balance-tcp
// bond: both members aggregated, Open vSwitch negotiated with the host as
// its partner, pings both ways, the host's flows over both members; a member
// whose veth goes down leaves at once and the traffic moves to the other;
// back, it is selected again, rejoins and carries again.
TEST_F(LacpOvsChannel, TheSupervisorsChannelCarriesBothWaysAndAMemberLeavesAndRejoins)
{
    ASSERT_EQ(cmd({"pc", "add", std::to_string(kChannel), "members", "vmnic1,vmnic2", "vlan", std::to_string(kVlan),
                   "lacp", "active"}),
              0)
        << said << show_lacp_ltl(18) << ovs.appctl("lacp/show bond0");
    pc_ltl = dp_u32(271, channel_if(kChannel));
    ASSERT_GE(pc_ltl, 561u) << "the channel's port";
    std::optional<std::vector<sup_peer::lacp_port>> members = info();
    ASSERT_TRUE(members && members->size() == 2 && aggregated((*members)[0]) && aggregated((*members)[1]));

    // The agent's own view, through its debug FIFO and through keltar.
    for (uint32_t ltl : {18u, 19u}) {
        const std::string shown = show_lacp_ltl(ltl);
        EXPECT_NE(shown.find("Current State: KR_LACP_ST_COLLECTING_AND_DISTRIBUTING"), std::string::npos) << shown;
    }
    const std::string keltar =
        krtest::run("KR_HOST_ROOT=" + h.root() + " " + std::string(KR_KELTAR) + " show lacp 2>&1");
    EXPECT_NE(keltar.find("LACP Offload is Enabled"), std::string::npos) << keltar;
    EXPECT_NE(keltar.find("LACP Offload Config for LTL 18\n---------------------------------------------------\n"
                          "Channel No      : 8\nChannel Mode    : Active\n"),
              std::string::npos)
        << keltar;

    // The partner's view: negotiated, both members current and attached,
    // the host as their partner (its last PDU, with the long time-out of an
    // aggregated port, may still be on its way).
    std::string show;
    auto member_ok = [&](const std::string &member, int port) {
        const size_t at = show.find("member: " + member + ": current attached");
        if (at == std::string::npos) return false;
        const std::string m = show.substr(at, show.find("member: ", at + 1) - at);
        return m.find("partner sys_id: 02:a7:c3:00:00:3c\n") != std::string::npos &&
               m.find("partner sys_priority: 32768\n") != std::string::npos &&
               m.find("partner port_id: " + std::to_string(port) + "\n") != std::string::npos &&
               m.find("partner key: " + std::to_string(kChannel) + "\n") != std::string::npos &&
               m.find("partner state: activity aggregation synchronized collecting distributing\n") !=
                   std::string::npos;
    };
    EXPECT_TRUE(until([&] {
        show = ovs.appctl("lacp/show bond0");
        return show.find("status: active negotiated") != std::string::npos && member_ok("m1", 0x602) &&
               member_ok("m2", 0x603);
    }, 10)) << show;

    // Both ways across the channel, and the host's flows over both members
    // once the hash takes their ports.
    ASSERT_TRUE(until([&] { return sh("ip netns exec " + ovs.client_ns() + " ping -c 1 -W 1 " + kVmIp) == 0; }, 20))
        << "no path from the client to the virtual port\n" << said;
    EXPECT_EQ(sh("ip netns exec " + vm_ns + " ping -c 3 -i 0.2 -W 1 " + kClientIp), 0) << "the virtual port to the client";
    ASSERT_EQ(cmd({"pc", "hash", "src-dst-ip-port"}), 0) << said;
    spread s = flows();
    EXPECT_TRUE(s.out[0] > 0 && s.out[1] > 0) << "out of m1 and m2: " << s.out[0] << ", " << s.out[1];

    // m2's veth down: vmnic2 leaves, the replies that hashed to it move to
    // vmnic1. Until the agent takes it out (its notification of the link is
    // read at the device's next poll, up to 100 ms later), a reply every 50
    // ms may leave on the link that is gone.
    std::optional<std::chrono::milliseconds> window;
    const int lost = loss_while_m2_goes_down(&window);
    ASSERT_TRUE(window.has_value()) << "vmnic2 stayed in the channel after its link went down";
    EXPECT_GE(lost, 0) << "ping did not run";
    EXPECT_LE(lost, int(window->count() / 50) + 1) << "replies lost; vmnic2 left after " << window->count() << " ms";
    EXPECT_NE(h.host().ctl("port show vmnic2").find("\nlink=down\n"), std::string::npos);
    s = flows();
    EXPECT_TRUE(s.out[0] >= 32 && s.out[1] == 0) << "out of m1 and m2: " << s.out[0] << ", " << s.out[1];

    // Back: the host reports the link after its settling time, the
    // supervisor starts LACP on it again and bundles it once selected.
    EXPECT_EQ(ping_loss(4, [&] { ovs.set_link("m2", true); }), 0) << "replies lost as the link came back";
    ASSERT_TRUE(until([&] {
        auto ports = info();
        return dp_u32(126, 19) == pc_ltl && ports && ports->size() == 2 && aggregated((*ports)[1]);
    }, 40)) << said;
    EXPECT_NE(said.find("member vmnic2 (0x25014080): selected by its partner, joined channel 7 again: status 0x0"),
              std::string::npos)
        << said;
    s = flows();
    EXPECT_TRUE(s.out[0] > 0 && s.out[1] > 0) << "out of m1 and m2: " << s.out[0] << ", " << s.out[1];
    EXPECT_EQ(ping_loss(2, [] {}), 0) << "replies lost after the member rejoined";
}

class LacpOvsStatic : public LacpOvs {
protected:
    void SetUp() override { bring_host(how::on); }
};

// A static channel (lacp on) against a balance-slb bond, which takes
// broadcasts on its active member only: the client and the virtual port
// know each other's MAC beforehand. Pings both ways; the host's flows over
// both members; a member's veth down and back: it leaves, joins again when
// its link is reported back, and carries again.
TEST_F(LacpOvsStatic, AStaticChannelCarriesBothWaysAndAMemberLeavesAndRejoins)
{
    ASSERT_EQ(cmd({"pc", "add", std::to_string(kChannel), "members", "vmnic1,vmnic2", "vlan", std::to_string(kVlan)}), 0)
        << said;
    pc_ltl = dp_u32(271, channel_if(kChannel));
    ASSERT_GE(pc_ltl, 561u) << "the channel's port";
    const std::string client_mac = krtest::run("ip netns exec " + ovs.client_ns() + " cat /sys/class/net/eth0/address");
    ASSERT_EQ(sh("ip netns exec " + ovs.client_ns() + " ip neigh replace " + kVmIp + " lladdr " + kVmMac +
                 " dev eth0 nud permanent"),
              0);
    ASSERT_EQ(sh("ip netns exec " + vm_ns + " ip neigh replace " + kClientIp + " lladdr " +
                 client_mac.substr(0, client_mac.find('\n')) + " dev eth0 nud permanent"),
              0);
    ASSERT_TRUE(until([&] { return sh("ip netns exec " + ovs.client_ns() + " ping -c 1 -W 1 " + kVmIp) == 0; }, 20))
        << "no path from the client to the virtual port\n" << said;
    EXPECT_EQ(sh("ip netns exec " + vm_ns + " ping -c 3 -i 0.2 -W 1 " + kClientIp), 0) << "the virtual port to the client";
    ASSERT_EQ(cmd({"pc", "hash", "src-dst-ip-port"}), 0) << said;
    spread s = flows();
    EXPECT_TRUE(s.out[0] > 0 && s.out[1] > 0) << "out of m1 and m2: " << s.out[0] << ", " << s.out[1];

    std::optional<std::chrono::milliseconds> window;
    const int lost = loss_while_m2_goes_down(&window);
    ASSERT_TRUE(window.has_value()) << "vmnic2 stayed in the channel after its link went down";
    EXPECT_GE(lost, 0) << "ping did not run";
    EXPECT_LE(lost, int(window->count() / 50) + 1) << "replies lost; vmnic2 left after " << window->count() << " ms";
    s = flows();
    EXPECT_TRUE(s.out[0] >= 32 && s.out[1] == 0) << "out of m1 and m2: " << s.out[0] << ", " << s.out[1];

    ovs.set_link("m2", true);
    ASSERT_TRUE(until([&] { return dp_u32(126, 19) == pc_ltl; }, 30)) << said;
    EXPECT_NE(said.find("member vmnic2 (0x25014080): link up, joined channel 7 again: status 0x0"), std::string::npos)
        << said;
    s = flows();
    EXPECT_TRUE(s.out[0] > 0 && s.out[1] > 0) << "out of m1 and m2: " << s.out[0] << ", " << s.out[1];
    EXPECT_EQ(ping_loss(2, [] {}), 0) << "replies lost after the member rejoined";
    EXPECT_EQ(ping_loss(2, [] {}, vm_ns, kClientIp), 0) << "replies lost after the member rejoined";
}

// With the offload switch turned off by the supervisor's channel
// configuration, the partner's PDUs go up to the supervisor and the agent
// sends none of its own.
TEST_F(LacpOvsChannel, WithTheOffloadOffThePartnersPdusGoToTheSupervisor)
{
    ASSERT_EQ(cmd({"pc", "add", std::to_string(kChannel), "members", "vmnic1,vmnic2", "vlan", std::to_string(kVlan),
                   "lacp", "active"}),
              0)
        << said << ovs.appctl("lacp/show bond0");
    host_frames out1(ovs.ns(), "m1", 0x8809), out2(ovs.ns(), "m2", 0x8809);
    ASSERT_TRUE(out1.ok() && out2.ok()) << "packet sockets on the partner's members";
    int before = 0;
    until([&] {
        before += out1.take() + out2.take();
        return before >= 2;
    }, 5);
    ASSERT_GE(before, 2) << "the agent's PDUs are seen while the offload is on";

    std::map<std::string, std::array<uint8_t, 6>> member_mac;
    for (const char *m : {"m1", "m2"}) {
        const std::string text =
            krtest::run("ip netns exec " + ovs.ns() + " cat /sys/class/net/" + std::string(m) + "/address");
        unsigned v[6];
        ASSERT_EQ(sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 6) << text;
        for (int i = 0; i < 6; i++) member_mac[m][i] = uint8_t(v[i]);
    }
    // The in-band path to the supervisor: the switch text's in-band VLAN is
    // the one the first uplink carries, and the supervisor's in-band MAC is
    // what frames bound for it are sent to.
    ASSERT_EQ(h.host().ctl("switch-config dvs0 " +
                           hex_text("control-vlan 3970;inband-vlan " + std::to_string(suptest::CONTROL_VLAN) +
                                    ";profile sup-test access 1")),
              "ok\n");
    const uint32_t token = ++token_;
    sup->send_raw(sup_peer::OPC_INBAND_MAC, sup_peer::build_inband_mac_notify(kInbandMac, token), token);
    ASSERT_TRUE(until([] {
        uint8_t e[8] = {};
        return kr_dpa_call_indirect1(701, 0, 1, e, sizeof e, nullptr) == 0 && e[6] == 1 &&
               memcmp(e, kInbandMac.data(), 6) == 0;
    }, 10)) << "the in-band MAC taken";
    std::map<std::string, int> upward;
    h.tap = [&](const bytes &f) {
        if (f.size() < 6 || memcmp(f.data(), kInbandMac.data(), 6) != 0) return;
        for (const auto &[m, mac] : member_mac)
            if (carries_lacpdu_from(f, mac.data())) upward[m]++;
    };

    const uint32_t off[9] = {uplink(1), 0, 0, 0, 0, 0, 0, 0x01, 0};
    sup->send_raw(OPC_CHANNEL_CONFIG, sup_peer::build_channel_config(off), ++token_);
    ASSERT_TRUE(until([] { return dp_u32(531, 0) == 0; }, 10)) << "the data path's offload switch";
    const std::string keltar =
        krtest::run("KR_HOST_ROOT=" + h.root() + " " + std::string(KR_KELTAR) + " show lacp 2>&1");
    EXPECT_NE(keltar.find("LACP Offload is Disabled"), std::string::npos) << keltar;
    // What was on its way when the switch turned goes unseen.
    until([] { return false; }, 1);
    out1.take();
    out2.take();

    // The partner times the host out and keeps sending; for at least 5 s the
    // host sends nothing.
    int after = 0;
    const auto start = std::chrono::steady_clock::now();
    until([&] {
        after += out1.take() + out2.take();
        return upward["m1"] > 0 && upward["m2"] > 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(5);
    }, 20);
    h.tap = nullptr;
    EXPECT_GT(upward["m1"], 0) << "the partner's PDUs from m1 reached the supervisor";
    EXPECT_GT(upward["m2"], 0) << "the partner's PDUs from m2 reached the supervisor";
    EXPECT_EQ(after, 0) << "PDUs the host sent with the offload off";
}

class LacpOvsHeadless : public LacpOvs {
protected:
    void SetUp() override { bring_host(how::headless); }
};

// Without a supervisor the host's joining of the switch starts LACP on the
// uplinks of its own configuration; the bundle it programs carries the
// client's pings across a member's link going down.
TEST_F(LacpOvsHeadless, TheHostBundlesItsConfiguredUplinksItself)
{
    EXPECT_EQ(h.dp_heartbeat(), 0) << "no supervisor is heard";
    std::string show;
    auto member_ok = [&](const std::string &member) {
        const size_t at = show.find("member: " + member + ": current attached");
        if (at == std::string::npos) return false;
        const std::string m = show.substr(at, show.find("member: ", at + 1) - at);
        return m.find("partner key: " + std::to_string(kChannel) + "\n") != std::string::npos &&
               m.find("partner state: activity aggregation synchronized collecting distributing\n") !=
                   std::string::npos;
    };
    ASSERT_TRUE(until([&] {
        show = ovs.appctl("lacp/show bond0");
        return show.find("status: active negotiated") != std::string::npos && member_ok("m1") && member_ok("m2");
    }, 60)) << show << show_lacp_ltl(18) << h.agent_log();
    for (uint32_t ltl : {18u, 19u}) {
        const std::string shown = show_lacp_ltl(ltl);
        EXPECT_NE(shown.find("Current State: KR_LACP_ST_COLLECTING_AND_DISTRIBUTING"), std::string::npos) << shown;
    }
    pc_ltl = dp_u32(271, channel_if(kChannel));
    ASSERT_GE(pc_ltl, 561u) << "the channel's port";
    for (uint32_t ltl : {18u, 19u}) EXPECT_EQ(dp_u32(126, ltl), pc_ltl) << "LTL " << ltl << " in the bundle";

    // The virtual port on VLAN 10, as its own port profile would make it.
    krtest::run(std::string(KR_PORT_AGENT) + " --root " + h.root() + " access " + std::to_string(kVlan) + " " +
                kVmMac + " 2>&1");
    ASSERT_TRUE(until([&] { return sh("ip netns exec " + ovs.client_ns() + " ping -c 1 -W 1 " + kVmIp) == 0; }, 20))
        << "no path from the client to the virtual port";
    ASSERT_TRUE(partner_sends_on_m1()) << ovs.appctl("bond/show bond0");
    // A member's link-down reaches the agent as a notification, which wakes
    // no poller of the device: the agent reads it at the device's next poll,
    // up to 100 ms later, and only then takes the uplink out of the channel's
    // member slots. Until then the replies that hash to vmnic2 leave on a
    // link that is gone: one or two of a ping every 50 ms (the window was 20
    // to 110 ms under AddressSanitizer). Whether they hash to vmnic2 depends
    // on the order in which the host bundled the uplinks as each was
    // selected (the supervisor's bundle lists vmnic1 first: its replies ride
    // m1). So the host may lose one reply for every 50 ms of that window.
    host_frames replies_on_m2(ovs.ns(), "m2", 0x0800);
    ASSERT_TRUE(replies_on_m2.ok()) << "packet socket on the partner's m2";
    replies_on_m2.take();
    std::optional<std::chrono::milliseconds> window;
    const int lost = loss_while_m2_goes_down(&window);
    const bool m2_carried = replies_on_m2.take() > 0;
    ASSERT_TRUE(window.has_value()) << "vmnic2 stayed in the channel after its link went down";
    const int allowed = int(window->count() / 50) + 1;
    EXPECT_GE(lost, 0) << "ping did not run";
    EXPECT_LE(lost, allowed) << "replies lost while a member's link went down; they rode " << (m2_carried ? "m2" : "m1")
                             << " and vmnic2 stayed in the channel for " << window->count() << " ms";
}

}  // namespace
