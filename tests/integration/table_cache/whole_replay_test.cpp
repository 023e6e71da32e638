// A host's whole configuration replayed through the configuration cache by
// two supervisor test peers on a running host with corvald, through the real
// handlers: VLANs with private VLANs among them (148496, associated by
// 148503), static MACs (148498), port channels (148493), segments (148496)
// and an uplink's MTU and admin state (148501) and VLAN list (148491), and
// virtual zones on uplinks vmnic6 to vmnic9 (0x22c01, zone_replay.h).
// Whatever happens halfway through a replay, the data path read back
// (config_checker.h) ends up holding what the configuring supervisor sent:
// after corvald is killed and started again, and when the master
// designation moves to the other supervisor and back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "config_checker.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "sup_host.h"
#include "sup_msgs_agents.h"
#include "sup_msgs_l2.h"
#include "sup_msgs_pc.h"
#include "zone_replay.h"

namespace {

using suptest::bytes;
using suptest::CARD;
using suptest::sup_host;
using sup_link::sup_session;
using sup_peer::pc_member;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SUP_B = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t OPC_CBL = 148491, OPC_PC_MEMB = 148493, OPC_BD_CONFIG = 148496, OPC_STATIC_MAC = 148498,
                   OPC_PORT_CMD = 148501, OPC_PVLAN_ASSOC = 148503;
constexpr uint32_t kPrimary = 3, kIsolated = 4, kCommunity = 5, kMacStatic = 0x10;
constexpr uint32_t kCmdAdmin = 2, kCmdMtu = 6, kCmdMode = 8, kModeTrunk = 10;
constexpr uint32_t kPortUplink = 22;   // vmnic5: its link and VLAN items, the static MACs
constexpr uint32_t kZoneUplinks = 26;  // vmnic6 to vmnic9 (LTLs 23 to 26): the zones' ports

uint32_t uplink(uint32_t ltl)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, CARD, ltl - 17, 0);
    return i;
}

uint32_t channel_if(uint32_t channel)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, channel);
    return i;
}

// One supervisor's configuration.
struct sup_config {
    std::map<uint32_t, std::vector<uint32_t>> channels;   // channel -> member LTLs
    uint32_t vlan_first = 0, vlans = 0;                    // VLANs from vlan_first; the last three private
    uint32_t macs = 0;                                     // static MACs on the uplink, 'mac_tag' in each
    uint8_t mac_tag = 0;
    uint32_t seg_first = 0, segments = 0;                  // software bridge domains
    uint32_t mtu = 1500;
    uint32_t uplink_vlans = 0;                             // the uplink's: vlan_first on
    zone_replay::zones zones = {};
};

class WholeReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        for (uint32_t ltl = 18; ltl <= kZoneUplinks; ltl++) {
            const std::string n = "vmnic" + std::to_string(ltl - 17);
            for (const std::string &cmd :
                 {"port add dvs0 uplink " + n + " speed 10000 link up", "port connect " + n, "port up " + n})
                ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
        }
    }

    // h.until, with a heartbeat from one of the joined supervisors in turn
    // every 0.6 s: the one not replaying would otherwise fall silent and be
    // declared failed.
    bool wait(const std::function<bool()> &f, int seconds)
    {
        return h.until([&] {
            auto now = std::chrono::steady_clock::now();
            if (!beating.empty() && now - last_beat > std::chrono::milliseconds(600)) {
                beating[next_beat++ % beating.size()]->send_heartbeat({int(CARD)});
                last_beat = now;
            }
            return f();
        }, seconds);
    }
    bool answered(sup_session &s, uint32_t opcode, uint32_t token)
    {
        return wait([&] {
            for (const sup_session::answer &a : s.answers)
                if (a.opcode == opcode && (a.rr_token & 0x7FFFFFFF) == token) return true;
            return false;
        }, 30);
    }
    // The control plane's view of the uplinks' links, which an insertion start resets.
    static void links_up()
    {
        for (uint32_t ltl = 18; ltl <= kPortUplink; ltl++) {
            uint8_t w[4];
            kr_put_le32(w, 1);
            ASSERT_EQ(kr_dpa_call_indirect1(113, ltl, 2, w, 4, nullptr), 0);
        }
    }
    static sup_peer::bd_info vlan(uint32_t v, uint16_t pvlan_type = 0)
    {
        sup_peer::bd_info b;
        b.swbd = v;
        b.vlan = (uint16_t)v;
        b.vdc = 1;
        b.type = 0;
        b.vlan_type = pvlan_type;
        return b;
    }
    template <typename F>
    void request(sup_session &s, uint32_t opcode, F build)
    {
        const uint32_t token = ++token_;
        s.send_raw(opcode, build(token), token);
        ASSERT_TRUE(answered(s, opcode, token)) << "opcode " << opcode;
    }
    static sup_peer::bd_info segment(uint32_t swbd)
    {
        sup_peer::bd_info b;
        b.swbd = swbd;
        b.type = 1;
        b.vdc = 1;
        b.segid = 30000 + swbd;
        b.mcast_ip = 0xEF020000 + swbd;
        b.encap_mode = 0;
        b.vff_mode = 1;
        b.name = "seg" + std::to_string(swbd);
        b.cfg_flags = 1;
        return b;
    }
    void send_bds(sup_session &s, const std::vector<sup_peer::bd_info> &bds)
    {
        for (size_t at = 0; at < bds.size(); at += 50) {
            sup_peer::bd_config c;
            c.is_create = 1;
            c.token = ++token_;
            for (size_t k = at; k < at + 50 && k < bds.size(); k++) c.bds.push_back(bds[k]);
            s.send_raw(OPC_BD_CONFIG, sup_peer::build_bd_config(c), c.token);
            ASSERT_TRUE(answered(s, OPC_BD_CONFIG, c.token)) << "bridge domains from " << at;
        }
    }
    // Sends 'c' from 's', the first 'part' parts of it (of 4: VLANs with their
    // private VLANs and static MACs, channels, segments, the uplink's items);
    // what the data path is to hold in 'want'.
    void send_config(sup_session &s, const sup_config &c, krtest::expected_config *want, int parts = 4)
    {
        if (want != nullptr) *want = {};
        if (parts >= 1) {
            // The last three VLANs: a primary, and an isolated and a community VLAN associated with it.
            const uint32_t primary = c.vlan_first + c.vlans - 3;
            const std::map<uint32_t, uint16_t> pvlan = {
                {primary, kPrimary}, {primary + 1, kIsolated}, {primary + 2, kCommunity}};
            std::vector<sup_peer::bd_info> v;
            for (uint32_t k = 0; k < c.vlans; k++) {
                auto p = pvlan.find(c.vlan_first + k);
                v.push_back(vlan(c.vlan_first + k, p != pvlan.end() ? p->second : 0));
            }
            ASSERT_NO_FATAL_FAILURE(send_bds(s, v));
            ASSERT_NO_FATAL_FAILURE(request(s, OPC_PVLAN_ASSOC, [&](uint32_t token) {
                return sup_peer::build_pvlan_assoc_req(0, 0, primary, token, {{primary + 1, 2}, {primary + 2, 3}});
            }));
            std::vector<sup_peer::l2_entry> macs;
            for (uint32_t k = 0; k < c.macs; k++) {
                sup_peer::l2_entry e;
                e.mac = {0x02, 0x77, c.mac_tag, 0, (uint8_t)(k >> 8), (uint8_t)k};
                e.vlan = (uint16_t)(c.vlan_first + k % 4);
                e.if_index = uplink(kPortUplink);
                e.flags = kMacStatic;
                macs.push_back(e);
            }
            ASSERT_NO_FATAL_FAILURE(request(s, OPC_STATIC_MAC, [&](uint32_t token) {
                return sup_peer::build_static_mac_req(1, token, macs);
            }));
            if (want != nullptr) {
                for (const auto &b : v) want->vlans.insert(b.vlan);
                for (const auto &[vlan, type] : pvlan) want->pvlans[vlan] = {type, type == kPrimary ? vlan : primary};
                for (const auto &e : macs) want->static_macs[e.vlan][e.mac] = kPortUplink;
            }
        }
        if (parts >= 2)
            for (const auto &[channel, members] : c.channels) {
                std::vector<pc_member> m;
                for (uint32_t ltl : members) m.push_back({uplink(ltl), channel_if(channel), 0});
                const uint32_t token = ++token_;
                s.send_raw(OPC_PC_MEMB, sup_peer::build_pc_memb_vlans(1, token, {(uint16_t)c.vlan_first}, m), token);
                ASSERT_TRUE(answered(s, OPC_PC_MEMB, token)) << "membership of channel " << channel;
                if (want == nullptr) continue;
                krtest::expected_channel &e = want->channels[channel];
                e.ifindex = channel_if(channel);
                for (uint32_t ltl : members) e.members[0].insert(ltl);
            }
        if (parts >= 3) {
            std::vector<sup_peer::bd_info> v;
            for (uint32_t k = 0; k < c.segments; k++) v.push_back(segment(c.seg_first + k));
            ASSERT_NO_FATAL_FAILURE(send_bds(s, v));
            if (want != nullptr)
                for (const auto &b : v)
                    want->segments[b.swbd] = {b.segid, b.mcast_ip, b.encap_mode, b.vff_mode, b.cfg_flags, b.name};
        }
        if (parts >= 4) {
            sup_peer::port_cmd_msg req;
            sup_peer::port_cmd_intf e;
            e.if_index = uplink(kPortUplink);
            e.cmds = {{kCmdMtu, 0, c.mtu, {}}, {kCmdAdmin, 0, 1, {}}, {kCmdMode, 0, kModeTrunk, {}}};
            req.intfs = {e};
            // The zones go first: the port command's answer comes after them.
            zone_replay::send(s, c.zones, uplink, &token_);
            ASSERT_NO_FATAL_FAILURE(request(s, OPC_PORT_CMD, [&](uint32_t) { return sup_peer::build_port_cmd(req); }));
            std::vector<uint16_t> forwarding;
            for (uint32_t k = 0; k < c.uplink_vlans; k++) forwarding.push_back((uint16_t)(c.vlan_first + k));
            ASSERT_NO_FATAL_FAILURE(request(s, OPC_CBL, [&](uint32_t token) {
                return sup_peer::build_cbl_req(token, {}, {{uplink(kPortUplink), forwarding, forwarding}});
            }));
            if (want != nullptr) {
                want->ports[kPortUplink].mtu = (int)c.mtu;
                want->ports[kPortUplink].mode = 1;
                want->ports[kPortUplink].vlans = std::set<uint32_t>(forwarding.begin(), forwarding.end());
            }
        }
    }
    // An insertion of 's' replaying 'c'; with 'parts' below 4 the replay stops there (no end).
    void insertion(sup_session &s, const sup_config &c, krtest::expected_config *want, int parts = 4)
    {
        s.send_modins_start();
        ASSERT_TRUE(wait([&] { return s.take_modins_resp(sup_link::OPC_MODINS_START).has_value(); }, 15))
            << h.agent_messages();
        ASSERT_NO_FATAL_FAILURE(links_up());
        ASSERT_NO_FATAL_FAILURE(send_config(s, c, want, parts));
        if (parts < 4) return;
        s.send_modins_end(0);
        ASSERT_TRUE(wait([&] { return s.take_modins_resp(sup_link::OPC_MODINS_END).has_value(); }, 60))
            << h.agent_messages();
    }
    // What the data path holds against 'want' and the zones of 'c'.
    std::string differences(const krtest::expected_config &want, const sup_config &c)
    {
        std::string t;
        for (const std::string &d : krtest::config_differences(want)) t += d + "\n";
        return t + zone_replay::differences(c.zones);
    }

    sup_host h;
    uint32_t token_ = 0x5000;
    std::vector<sup_session *> beating;   // the supervisors whose heartbeats wait() sends
    size_t next_beat = 0;
    std::chrono::steady_clock::time_point last_beat{};
};

// A's zone 4 has members; B's zone 4 has none, and B's zone 7 takes A's members as its service ports.
const sup_config kConfigA = {{{100, {18, 19}}, {101, {20, 21}}}, 10, 60, 40, 0xa, 6000, 300, 9000, 12,
                             {{4, {23, 24, {25, 26}}}}};
const sup_config kConfigB = {{{100, {18}}, {102, {19, 20, 21}}}, 10, 40, 24, 0xb, 6100, 250, 1600, 5,
                             {{4, {23, 24, {}}}, {7, {25, 26, {}}}}};

TEST_F(WholeReplay, AKilledAgentStartedAgainReplaysTheWholeConfiguration)
{
    sup_session &a = h.add_peer(SUP_A);
    ASSERT_TRUE(h.start_agent({})) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_messages();
    krtest::expected_config want;
    ASSERT_NO_FATAL_FAILURE(insertion(a, kConfigA, &want));
    ASSERT_EQ(differences(want, kConfigA), "") << h.agent_messages();

    // The next insertion's replay stops halfway: corvald dies there.
    ASSERT_NO_FATAL_FAILURE(insertion(a, kConfigA, nullptr, 2));
    ASSERT_TRUE(h.kill_agent());
    ASSERT_TRUE(h.start_agent({})) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_messages();
    ASSERT_NO_FATAL_FAILURE(insertion(a, kConfigA, &want));
    EXPECT_EQ(differences(want, kConfigA), "") << h.agent_messages();
}

TEST_F(WholeReplay, TheMasterMovingHalfwayThroughAReplayLeavesTheNewMastersConfiguration)
{
    sup_session &a = h.add_peer(SUP_A, 0x0601, 1);
    sup_session &b = h.add_peer(SUP_B, 0x0701, 2);
    a.set_peer_link(1);
    b.set_peer_link(1);
    ASSERT_TRUE(h.start_agent({})) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_messages();
    ASSERT_TRUE(h.join(b)) << h.agent_messages();
    beating = {&a, &b};
    krtest::expected_config want_a, want_b;
    ASSERT_NO_FATAL_FAILURE(insertion(a, kConfigA, &want_a));
    ASSERT_NO_FATAL_FAILURE(insertion(b, kConfigB, &want_b));
    ASSERT_EQ(differences(want_a, kConfigA), "") << "the master's configuration, not the slave's\n"
                                                 << h.agent_messages();

    // A replays again; halfway B becomes the master. The switchover to B
    // waits for both to be inserted: A's replay ends first.
    ASSERT_NO_FATAL_FAILURE(insertion(a, kConfigA, nullptr, 2));
    a.set_role(2);
    b.set_role(1);
    ASSERT_NO_FATAL_FAILURE(send_config(a, kConfigA, nullptr));
    a.send_modins_end(0);
    ASSERT_TRUE(wait([&] { return a.take_modins_resp(sup_link::OPC_MODINS_END).has_value(); }, 60));
    EXPECT_TRUE(wait([&] { return differences(want_b, kConfigB).empty(); }, 30))
        << differences(want_b, kConfigB) << h.agent_messages();

    // Back to A.
    a.set_role(1);
    b.set_role(2);
    EXPECT_TRUE(wait([&] { return differences(want_a, kConfigA).empty(); }, 30))
        << differences(want_a, kConfigA) << h.agent_messages();
}

}  // namespace
