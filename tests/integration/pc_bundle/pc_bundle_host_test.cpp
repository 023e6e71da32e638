// The supervisor's port-channel membership on a running host with corvald:
// the supervisor test peer builds 148493 with its own layouts and reads the
// answer, the channel is read back with keltar, and (root) real frames cross
// the channel between a virtual port's namespace and a partner namespace
// holding the members' far ends. The configuration cache is on, as on a
// default host: each membership change is cached and, from the sender that
// configures the host, programmed at once. Under each load-balancing
// algorithm the supervisor sets (68614), a flow's frame leaves on the member
// that the supervisor's query (68620) names for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "if_index.h"
#include "pc_partner.h"
#include "sup_host.h"
#include "sup_msgs_agents.h"
#include "sup_msgs_pc.h"

namespace {

using suptest::bytes;
using suptest::CARD;
using suptest::sup_host;
using sup_link::sup_session;
using sup_peer::pc_member;

const sup_link::mac_t MASTER = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr uint32_t OPC_PC_MEMB = 148493, OPC_LINK_STATUS = 148502;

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

std::string keltar(const std::string &root, const std::string &args)
{
    return krtest::run("KR_HOST_ROOT=" + root + " " + KR_KELTAR + " " + args + " 2>&1");
}

class PcHost : public ::testing::Test {
protected:
    // The agent up, joined and inserted.
    void start(const std::vector<std::string> &plain_uplinks)
    {
        ASSERT_TRUE(h.ready());
        sup = &h.add_peer(MASTER);
        ASSERT_TRUE(h.start_agent()) << h.agent_log();
        ASSERT_TRUE(h.join(*sup)) << h.agent_messages();
        ASSERT_TRUE(h.insert(*sup)) << h.agent_messages();
        // Uplinks that come up now, with the agent watching their links.
        for (const std::string &n : plain_uplinks)
            for (const std::string &cmd : {"port add dvs0 uplink " + n + " speed 10000 link up", "port connect " + n,
                                           "port up " + n})
                ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
        enable(plain_uplinks.size());
    }
    // Uplinks 18 on ('count' of them) with their links up in the control
    // plane's view, which the agent's link reporting sets only at a port
    // command's enable or 5 s after the link came up (its link-up timer):
    // set here at once.
    void enable(size_t count)
    {
        for (uint32_t i = 0; i < count; i++) {
            ASSERT_TRUE(h.until([&] { return dp_u32(39, (18 + i) | 0x2000000) == 1; }, 10)) << "uplink LTL " << 18 + i;
            uint8_t w[4];
            kr_put_le32(w, 1);
            ASSERT_EQ(kr_dpa_call_indirect1(113, 18 + i, 2, w, 4, nullptr), 0);
        }
    }
    // Sends a membership change and waits for the answer to its own token;
    // the statuses, empty when none came.
    std::vector<uint32_t> memb(uint8_t oper, const std::vector<pc_member> &m, const std::vector<uint16_t> &vlans = {10})
    {
        const uint32_t token = ++token_;
        sup->send_raw(OPC_PC_MEMB, sup_peer::build_pc_memb_vlans(oper, token, vlans, m), token);
        bytes payload;
        if (!h.until([&] {
                for (const sup_session::answer &a : sup->answers)
                    if (a.opcode == OPC_PC_MEMB && (a.rr_token & 0x7FFFFFFF) == token) {
                        payload = a.payload;
                        return true;
                    }
                return false;
            }, 10))
            return {};
        uint8_t o = 0;
        uint32_t t = 0;
        std::vector<pc_member> back;
        if (!sup_peer::parse_pc_memb(payload, &o, &t, &back) || t != token) return {};
        std::vector<uint32_t> st;
        for (const pc_member &b : back) st.push_back(b.status);
        return st;
    }
    // The link-down reports (148502, state 3) the supervisor got for 'ifindex'.
    size_t link_downs(uint32_t ifindex)
    {
        size_t n = 0;
        for (const auto &msg : sup->notifications) {
            if (msg.h.opcode != OPC_LINK_STATUS) continue;
            std::vector<sup_peer::link_state> e;
            if (!sup_peer::parse_link_status(msg.payload, &e)) continue;
            for (const auto &s : e) n += s.if_index == ifindex && s.state == 3;
        }
        return n;
    }
    // The members keltar lists for the channel in LTL 'pc' ("18,19,").
    std::string shown_members(uint32_t pc)
    {
        for (const std::string &line : krtest::lines(keltar(h.root(), "show pc"))) {
            unsigned index = 0, chan = 0, ltl = 0;
            if (sscanf(line.c_str(), "%u %u %u", &index, &chan, &ltl) == 3 && ltl == pc)
                return line.substr(line.find_last_of(' ') + 1);
        }
        return "";
    }
    sup_host h;
    sup_session *sup = nullptr;
    uint32_t token_ = 0x2000;
};

TEST_F(PcHost, TheSupervisorsMembershipReachesTheDataPathAndADownMemberIsReported)
{
    start({"vmnic1", "vmnic2", "vmnic3"});
    EXPECT_EQ(memb(1, {{uplink(1), channel_if(5), 0}, {uplink(2), channel_if(5), 0}}), (std::vector<uint32_t>{0, 0}))
        << h.agent_messages();
    const uint32_t pc = dp_u32(271, channel_if(5));
    ASSERT_GE(pc, 561u);
    EXPECT_EQ(shown_members(pc), "18,19,");
    EXPECT_EQ(dp_u32(126, 18), pc);

    // A member whose link is down is refused and reported down to the sender.
    ASSERT_EQ(h.host().ctl("port link vmnic3 down").find("error"), std::string::npos);
    ASSERT_TRUE(h.until([&] { return dp_u32(39, 20) == 2; }, 10));
    // The link change itself may be reported first; the refusal adds one.
    h.until([&] { return link_downs(uplink(3)) > 0; }, 5);
    size_t before = link_downs(uplink(3));
    EXPECT_EQ(memb(1, {{uplink(3), channel_if(5), 0}}), (std::vector<uint32_t>{0x42380001}));
    EXPECT_TRUE(h.until([&] { return link_downs(uplink(3)) > before; }, 10)) << h.agent_messages();
    EXPECT_EQ(shown_members(pc), "18,19,");

    // A member leaves; the last one takes the channel with it.
    EXPECT_EQ(memb(0, {{uplink(1), channel_if(5), 0}}), (std::vector<uint32_t>{0}));
    EXPECT_EQ(shown_members(pc), "19,");
    EXPECT_EQ(memb(0, {{uplink(2), channel_if(5), 0}}), (std::vector<uint32_t>{0}));
    EXPECT_EQ(shown_members(pc), "");
    EXPECT_EQ(dp_u32(271, channel_if(5)), 0u);
    // A removal for a channel the data path no longer knows keeps its status.
    EXPECT_EQ(memb(0, {{uplink(2), channel_if(5), 0x51}}), (std::vector<uint32_t>{0x51}));
}

// ---- Real frames -----------------------------------------------------------------

const std::string kVmMac = "02:00:00:00:09:01", kFloodDst = "02:00:00:00:99:99";
constexpr int kFlows = 48;

// One frame per flow, each from its own source MAC, to an address no port
// has: flooded in VLAN 10, it leaves the channel on the member its source
// MAC hashes to.
std::string flood_frames()
{
    return "[Ether(src='02:00:00:10:%02x:%02x' % (i >> 8, i & 255), dst='" + kFloodDst +
           "')/IP(src='10.10.0.1', dst='10.10.0.2')/UDP(sport=1000+i, dport=9)/Raw(b'x'*32) for i in range(" +
           std::to_string(kFlows) + ")]";
}

class PcFrames : public PcHost {
protected:
    void SetUp() override
    {
        std::string why;
        if (!pctest::can_run_frames(&why)) GTEST_SKIP() << why;
    }
    // Floods the flows from the virtual port; the flows seen on each member
    // once every flow has been seen on one.
    std::vector<std::set<std::string>> flows_out(pctest::pc_partner &p)
    {
        auto a = p.watch(0, "ether dst " + kFloodDst), b = p.watch(1, "ether dst " + kFloodDst);
        EXPECT_TRUE(a->listening() && b->listening());
        EXPECT_TRUE(vm->send(flood_frames()));
        std::vector<std::set<std::string>> seen(2);
        h.until([&] {
            for (int m = 0; m < 2; m++) {
                auto s = (m == 0 ? a : b)->srcs();
                seen[m] = std::set<std::string>(s.begin(), s.end());
            }
            return seen[0].size() + seen[1].size() >= (size_t)kFlows;
        }, 15);
        return seen;
    }
    // Channel 7 of vmnic1 and vmnic2 (LTLs 18 and 19) between the virtual
    // port and the partner, carrying VLAN 10; its LTL in 'pc'.
    void bundle(uint32_t *pc_out)
    {
        start({});
        partner = std::make_unique<pctest::pc_partner>(h.host(), "krpc", std::vector<std::string>{"vmnic1", "vmnic2"});
        ASSERT_TRUE(partner->ok()) << partner->why();
        vm = std::make_unique<pctest::vm_side>(h.host(), "krpc", kVmMac);
        ASSERT_TRUE(vm->ok()) << vm->why();
        enable(2);

        // VLAN 10's bridge domain; the members access ports of VLAN 10, as the
        // supervisor's port profile gives them, so that the channel follows them.
        std::vector<uint8_t> bd(172, 0);
        kr_put_le16(&bd[4], 10);
        kr_put_le16(&bd[6], 1);
        kr_put_le32(&bd[32], 10);
        ASSERT_EQ(kr_dpa_call_indirect1(4, 0, 3, bd.data(), (uint32_t)bd.size(), nullptr), 0);
        for (uint32_t ltl : {18u, 19u}) {
            uint8_t w[4];
            kr_put_le32(w, 10);
            ASSERT_EQ(kr_dpa_call_indirect1(43, ltl, 2, w, 4, nullptr), 0);
        }
        ASSERT_EQ(memb(1, {{uplink(1), channel_if(7), 0}}), (std::vector<uint32_t>{0})) << h.agent_messages();
        const uint32_t pc = dp_u32(271, channel_if(7));
        ASSERT_GE(pc, 561u);
        EXPECT_EQ(dp_u32(42, pc), 10u) << "the channel follows its member's native VLAN";
        // VLAN 10 forwarding on the virtual port and on the channel, as the
        // supervisor's forwarding states would give them; a member joining
        // takes the channel's states.
        std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + h.root() + " access 10 " + kVmMac + " " +
                                       std::to_string(pc) + " 2>&1");
        ASSERT_NE(said.find(std::to_string(pc) + " ltl " + std::to_string(pc)), std::string::npos) << said;
        ASSERT_EQ(memb(1, {{uplink(1), channel_if(7), 0}, {uplink(2), channel_if(7), 0}}), (std::vector<uint32_t>{0, 0}));
        ASSERT_EQ(shown_members(pc), "18,19,");
        *pc_out = pc;
    }
    std::unique_ptr<pctest::pc_partner> partner;
    std::unique_ptr<pctest::vm_side> vm;
};

TEST_F(PcFrames, FlowsSpreadOverTheMembersAndMoveToTheOtherWhenOneLeaves)
{
    uint32_t pc = 0;
    ASSERT_NO_FATAL_FAILURE(bundle(&pc));
    pctest::pc_partner &partner = *this->partner;
    auto seen = flows_out(partner);
    EXPECT_EQ(seen[0].size() + seen[1].size(), (size_t)kFlows) << "each flow on exactly one member";
    EXPECT_FALSE(seen[0].empty()) << "member 18 carries some flows";
    EXPECT_FALSE(seen[1].empty()) << "member 19 carries some flows";
    for (const std::string &s : seen[0]) EXPECT_EQ(seen[1].count(s), 0u) << s;

    // Into either member: both reach the virtual port.
    {
        auto in = vm->watch("ether src 02:00:00:00:77:01 or ether src 02:00:00:00:77:02");
        ASSERT_TRUE(in->listening());
        for (int m = 0; m < 2; m++) {
            std::string src = m == 0 ? "02:00:00:00:77:01" : "02:00:00:00:77:02";
            ASSERT_TRUE(partner.send(m, "[Ether(src='" + src + "', dst='" + kVmMac +
                                            "')/IP(src='10.10.0.9', dst='10.10.0.1')/UDP(dport=9)/Raw(b'y'*32)]*3"));
        }
        std::multiset<std::string> got;
        EXPECT_TRUE(h.until([&] {
            got = in->srcs();
            return got.count("02:00:00:00:77:01") > 0 && got.count("02:00:00:00:77:02") > 0;
        }, 10)) << "into member 18: " << got.count("02:00:00:00:77:01") << ", into 19: " << got.count("02:00:00:00:77:02");
    }

    // Member 18 leaves by the supervisor's message: every flow on 19.
    ASSERT_EQ(memb(0, {{uplink(1), channel_if(7), 0}}), (std::vector<uint32_t>{0}));
    seen = flows_out(partner);
    EXPECT_TRUE(seen[0].empty()) << seen[0].size() << " flows still on the member that left";
    EXPECT_EQ(seen[1].size(), (size_t)kFlows);

    // 18 back; then 19's link goes down: every flow on 18.
    ASSERT_EQ(memb(1, {{uplink(1), channel_if(7), 0}}), (std::vector<uint32_t>{0}));
    ASSERT_TRUE(h.until([&] { return shown_members(pc) == "19,18," || shown_members(pc) == "18,19,"; }, 5))
        << shown_members(pc);
    ASSERT_EQ(h.host().ctl("port link vmnic2 down").find("error"), std::string::npos);
    ASSERT_TRUE(h.until([&] { return shown_members(pc) == "18,"; }, 10))
        << "the link-down removal: " << shown_members(pc) << "\n" << h.agent_messages();
    seen = flows_out(partner);
    EXPECT_EQ(seen[0].size(), (size_t)kFlows);
    EXPECT_TRUE(seen[1].empty()) << seen[1].size() << " flows still on the member whose link is down";
}

// ---- Load balancing ----------------------------------------------------------------

constexpr uint32_t OPC_LB_CFG = 68614, OPC_LB_FWD = 68620;
// The flow's flags as the supervisor describes an IPv4 frame with its
// addresses and ports.
constexpr uint32_t FLOW_IPV4 = 0x02, FLOW_L4 = 0x10, FLOW_L3 = 0x20;

// The supervisor's request and its answer's payload (none within 10 s).
std::optional<bytes> ask(sup_host &h, sup_session &sup, uint32_t opcode, const bytes &payload, uint32_t token)
{
    sup.send_raw(opcode, payload, token);
    std::optional<bytes> out;
    h.until([&] {
        for (const sup_session::answer &a : sup.answers)
            if (a.opcode == opcode && (a.rr_token & 0x7FFFFFFF) == token) {
                out = a.payload;
                return true;
            }
        return false;
    }, 10);
    return out;
}

// For each algorithm the supervisor sets, the member that the query names
// for a flow is the member the flow's frame leaves on.
TEST_F(PcFrames, TheMemberNamedForAFlowIsTheOneItsFramesTake)
{
    uint32_t pc = 0;
    ASSERT_NO_FATAL_FAILURE(bundle(&pc));
    constexpr int kLbFlows = 12;
    struct Algo {
        uint32_t number;
        const char *name;
    } algos[] = {{2, "source-mac"}, {1, "destination-mac"}, {12, "source-dest-ip-port"}};
    uint32_t token = 0x7000;
    for (const Algo &al : algos) {
        SCOPED_TRACE(al.name);
        std::optional<bytes> a = ask(h, *sup, OPC_LB_CFG, sup_peer::build_pc_lb_cfg_req(al.number, {CARD}), ++token);
        uint32_t status = 0xFFFF;
        ASSERT_TRUE(a && sup_peer::parse_pc_lb_cfg_rsp(*a, &status));
        ASSERT_EQ(status, 0u) << h.agent_messages();
        ASSERT_EQ(dp_u32(151, 0), al.number) << "the data path's algorithm";

        // Flow i: every field of its own, its source MAC naming it.
        std::map<std::string, uint32_t> named;   // source MAC -> member interface index
        std::string frames = "[";
        for (int i = 0; i < kLbFlows; i++) {
            sup_peer::pc_flow f;
            f.vlan = 10;
            f.src_mac = {0x02, 0x00, 0x00, 0x11, 0x00, uint8_t(i)};
            f.dst_mac = {0x02, 0x00, 0x00, 0x99, 0x00, uint8_t(i)};
            f.src_ip = 0x0A0A0001 + uint32_t(i);
            f.dst_ip = 0x0A0A0101 + uint32_t(7 * i);
            f.src_port = uint16_t(1000 + 3 * i);
            f.dst_port = uint16_t(2000 + 5 * i);
            f.flags = FLOW_IPV4 | FLOW_L3 | FLOW_L4;
            std::optional<bytes> q = ask(h, *sup, OPC_LB_FWD, sup_peer::build_pc_lb_fwd_req(channel_if(7), 0, f), ++token);
            sup_peer::pc_lb_fwd_rsp r;
            ASSERT_TRUE(q && sup_peer::parse_pc_lb_fwd_rsp(*q, &r));
            ASSERT_EQ(r.status, 0u) << "flow " << i;
            EXPECT_EQ(r.pc_if_index, channel_if(7));
            char src[18], dst[18];
            snprintf(src, sizeof src, "02:00:00:11:00:%02x", i);
            snprintf(dst, sizeof dst, "02:00:00:99:00:%02x", i);
            named[src] = r.mem_if_index;
            char ip[64];
            snprintf(ip, sizeof ip, "IP(src='10.10.0.%d', dst='10.10.%d.%d')", 1 + i, (0x101 + 7 * i) >> 8,
                     (0x101 + 7 * i) & 255);
            frames += std::string("Ether(src='") + src + "', dst='" + dst + "')/" + ip + "/UDP(sport=" +
                      std::to_string(1000 + 3 * i) + ", dport=" + std::to_string(2000 + 5 * i) + ")/Raw(b'lb'*16),";
        }
        frames += "]";

        auto m0 = partner->watch(0, "ether[6:4] == 0x02000011"),
             m1 = partner->watch(1, "ether[6:4] == 0x02000011");
        ASSERT_TRUE(m0->listening() && m1->listening());
        ASSERT_TRUE(vm->send(frames));
        std::multiset<std::string> on0, on1;
        EXPECT_TRUE(h.until([&] {
            on0 = m0->srcs();
            on1 = m1->srcs();
            return on0.size() + on1.size() >= size_t(kLbFlows);
        }, 15));
        size_t members_used[2] = {};
        for (const auto &[src, member] : named) {
            const uint32_t took = on0.count(src) == 1 && on1.count(src) == 0   ? uplink(1)
                                  : on1.count(src) == 1 && on0.count(src) == 0 ? uplink(2)
                                                                               : 0;
            EXPECT_EQ(took, member) << src;
            members_used[member == uplink(2)]++;
        }
        EXPECT_NE(members_used[0], 0u) << "every flow named the same member";
        EXPECT_NE(members_used[1], 0u) << "every flow named the same member";
    }
}

}  // namespace
