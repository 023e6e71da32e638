// A host's whole configuration replayed through the configuration cache by
// two supervisor test peers on a running host with corvald, through the real
// handlers: VLANs with private VLANs among them (148496, associated by
// 148503), static MACs (148498), port channels (148493), segments (148496)
// and an uplink's MTU and admin state (148501) and VLAN list (148491), and
// virtual zones on uplinks vmnic6 to vmnic9 (0x22c01, zone_replay.h), service
// nodes (0x27802), service paths (0x2781b), two virtual ports' bindings to
// paths (0x27803) and an organisation flag (0x27816).
// Whatever happens halfway through a replay, the data path read back
// (config_checker.h; nodes by 459, paths by 702, the ports' paths and flags
// by 44) ends up holding what the configuring supervisor sent: after corvald
// is killed and started again, and when the master designation moves to the
// other supervisor and back.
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
#include "sup_tlv.h"

namespace {

using suptest::bytes;
using suptest::CARD;
using suptest::sup_host;
using sup_link::sup_session;
using sup_peer::pc_member;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SUP_B = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t OPC_CBL = 148491, OPC_PC_MEMB = 148493, OPC_BD_CONFIG = 148496, OPC_STATIC_MAC = 148498,
                   OPC_PORT_CMD = 148501, OPC_PVLAN_ASSOC = 148503, OPC_AGING = 148514, OPC_UUFB = 148537,
                   OPC_PC_LB = 68614;
constexpr uint32_t kPrimary = 3, kIsolated = 4, kCommunity = 5, kMacStatic = 0x10;
constexpr uint32_t kCmdAdmin = 2, kCmdMtu = 6, kCmdMode = 8, kModeTrunk = 10;
constexpr uint32_t kPortUplink = 22;   // vmnic5: its link and VLAN items, the static MACs
constexpr uint32_t kZoneUplinks = 26;  // vmnic6 to vmnic9 (LTLs 23 to 26): the zones' ports
constexpr uint32_t OPC_VSN = 0x27802, OPC_BIND = 0x27803, OPC_ORG = 0x27816, OPC_PATH = 0x2781b;
constexpr uint32_t kVnicLtl = 49;      // vm0.eth0 and vm1.eth0: 49 and 50

uint32_t uplink(uint32_t ltl)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, CARD, ltl - 17, 0);
    return i;
}

uint32_t vnic_if(uint32_t ltl)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, CARD, ltl - kVnicLtl, 0);
    return i;
}

uint32_t channel_if(uint32_t channel)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, channel);
    return i;
}

// Service insertion: layer-3 nodes, paths through them, virtual ports bound
// to paths and their organisation flags.
struct svc_config {
    std::map<uint16_t, uint32_t> nodes;                 // index -> address
    std::map<uint16_t, std::vector<uint16_t>> paths;    // index -> its nodes
    std::map<uint32_t, uint16_t> bindings;              // LTL -> path
    std::map<uint32_t, uint8_t> org;                    // LTL -> flag
};

// What the data path holds of 'want'; 'other' the other supervisor's, none
// of which may show unless 'want' has it too.
std::string svc_differences(const svc_config &want, const svc_config &other)
{
    std::string d;
    auto out = [](uint32_t op, uint32_t arg, uint32_t size) {
        bytes b(size, 0);
        if (kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT, b.data(), size, nullptr) != 0) b.clear();
        return b;
    };
    std::set<uint16_t> nodes, paths;
    std::set<uint32_t> ports;
    for (const svc_config *c : {&want, &other}) {
        for (const auto &[n, ip] : c->nodes) nodes.insert(n);
        for (const auto &[p, svcs] : c->paths) paths.insert(p);
        for (const auto &[l, path] : c->bindings) ports.insert(l);
        for (const auto &[l, flag] : c->org) ports.insert(l);
    }
    for (uint16_t n : nodes) {
        const bytes i = out(459, n, 44);
        auto w = want.nodes.find(n);
        const bool configured = !i.empty() && i[0] != 0;
        if (w == want.nodes.end()) {
            if (configured) d += "node " + std::to_string(n) + " configured\n";
        } else if (!configured || kr_get_be32(&i[4]) != w->second) {
            d += "node " + std::to_string(n) + (configured ? " at another address" : " missing") + "\n";
        }
    }
    for (uint16_t p : paths) {
        const bytes i = out(702, p, 72);
        auto w = want.paths.find(p);
        const bool valid = !i.empty() && i[0] != 0;
        if (w == want.paths.end()) {
            if (valid) d += "path " + std::to_string(p) + " defined\n";
            continue;
        }
        std::vector<uint16_t> svcs;
        for (uint32_t k = 0; valid && k < i[2] && k < 4; k++) svcs.push_back(kr_get_le16(&i[8 + 16 * k]));
        if (!valid || svcs != w->second) d += "path " + std::to_string(p) + (valid ? " other nodes" : " missing") + "\n";
    }
    for (uint32_t l : ports) {
        const bytes i = out(44, l, 1044);
        if (i.empty()) {
            d += "port " + std::to_string(l) + " unreadable\n";
            continue;
        }
        auto b = want.bindings.find(l);
        auto o = want.org.find(l);
        const uint32_t path = kr_get_le16(&i[772]), flag = i[774];
        if (path != (b != want.bindings.end() ? b->second : 0u))
            d += "port " + std::to_string(l) + " on path " + std::to_string(path) + "\n";
        if (flag != (o != want.org.end() ? o->second : 0u))
            d += "port " + std::to_string(l) + " organisation " + std::to_string(flag) + "\n";
    }
    return d;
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
    svc_config svc = {};
    // The host-wide settings: the aging time's type (4: off) and time, flood
    // blocking, the channels' load-balancing algorithm.
    uint32_t aging_type = 0, aging = 300, uufb = 0, lb_algo = 2;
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
        // The data path traces every version probe it is asked for.
        ASSERT_EQ(hasbel("debug lanyx all"), "");
        for (const char *n : {"vm0.eth0", "vm1.eth0"})
            for (const std::string &cmd : {std::string("port add dvs0 vnic ") + n, std::string("port connect ") + n,
                                           std::string("port up ") + n})
                ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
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
            ASSERT_NO_FATAL_FAILURE(request(s, OPC_AGING, [&](uint32_t token) {
                return sup_peer::build_aging_req(token, 1, c.aging, c.aging_type);
            }));
            ASSERT_NO_FATAL_FAILURE(
                request(s, OPC_UUFB, [&](uint32_t token) { return sup_peer::build_uufb_req(token, c.uufb); }));
            ASSERT_NO_FATAL_FAILURE(
                request(s, OPC_PC_LB, [&](uint32_t) { return sup_peer::build_pc_lb_cfg_req(c.lb_algo, {CARD}); }));
            if (want != nullptr) {
                want->aging = c.aging_type == 4 ? 0 : c.aging_type == 2 ? 300 : c.aging;
                want->uufb = c.uufb;
                want->lb_algo = c.lb_algo;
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
        if (parts >= 2) {
            ASSERT_NO_FATAL_FAILURE(send_services(s, c.svc));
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
    static std::string hasbel(const std::string &args) { return krtest::run(std::string(KR_HASBEL) + " " + args + " 2>&1"); }
    // The nodes of 'c' not probed (op 699, as the data path's trace shows it)
    // since the log ring was last cleared, within 20 s.
    std::string unprobed(const svc_config &c)
    {
        std::string missing;
        wait([&] {
            const std::string ring = hasbel("show last 20000");
            missing.clear();
            for (const auto &[n, ip] : c.nodes) {
                char line[96];
                snprintf(line, sizeof line, "kr_vns_sdp_vsn_version_probe: Vsn id %d bd 0 IP 0x%x", (int)n, ip);
                if (ring.find(line) == std::string::npos) missing += std::string(line) + "\n";
            }
            return missing.empty();
        }, 20);
        return missing;
    }
    // Deletes the nodes and paths of 'c' and unbinds its ports, straight in the data path.
    static void clear_services(const svc_config &c)
    {
        for (const auto &[l, path] : c.bindings) {
            bytes rec(16, 0);
            kr_put_le32(&rec[8], l);
            ASSERT_EQ(kr_dpa_call_indirect1(456, 8, KR_DPA_COPY_IN, rec.data(), 16, nullptr), 0);
        }
        for (const auto &[l, flag] : c.org) {
            bytes rec(8, 0);
            kr_put_le32(&rec[0], l);
            ASSERT_EQ(kr_dpa_call_indirect1(552, 10, KR_DPA_COPY_IN, rec.data(), 8, nullptr), 0);
        }
        for (const auto &[p, svcs] : c.paths) {
            bytes rec(60, 0);
            kr_put_le16(&rec[0], p);
            ASSERT_EQ(kr_dpa_call_indirect1(698, 0, KR_DPA_COPY_IN, rec.data(), 60, nullptr), 0);
        }
        for (const auto &[n, ip] : c.nodes) {
            bytes rec(24, 0);
            kr_put_le16(&rec[0], n);
            ASSERT_EQ(kr_dpa_call_indirect1(697, 0, KR_DPA_COPY_IN, rec.data(), 24, nullptr), 0);
        }
    }
    // The nodes, then the paths, the bindings and the organisation flags.
    void send_services(sup_session &s, const svc_config &c)
    {
        using sup_peer::tlv_writer;
        for (const auto &[n, ip] : c.nodes)
            ASSERT_NO_FATAL_FAILURE(request(s, OPC_VSN, [&, n = n, ip = ip](uint32_t) {
                return tlv_writer()
                    .u16(0, n).u16(2, 0).u32(144, 0).u32(3, ip).u8(40, 1).u8(1, 1).u8(168, 0).u8(169, 0)
                    .u8(82, 2).u8(104, 1).u16(105, 6633).u8(166, 0)
                    .finish();
            }));
        for (const auto &[p, svcs] : c.paths)
            ASSERT_NO_FATAL_FAILURE(request(s, OPC_PATH, [&, p = p, svcs = svcs](uint32_t) {
                tlv_writer w;
                w.u16(91, p).u8(130, 1).u8(156, 1).u32(129, 0x700 + p).u8(131, 1).u8(125, uint8_t(svcs.size()));
                w.u8(167, 0);
                for (uint16_t v : svcs) w.nested(117, tlv_writer().u8(132, 0).u16(91, v).u32(108, 1).u32(110, v));
                return w.finish();
            }));
        for (uint32_t ltl : {kVnicLtl, kVnicLtl + 1}) {
            auto b = c.bindings.find(ltl);
            const uint16_t path = b != c.bindings.end() ? b->second : 0;
            ASSERT_NO_FATAL_FAILURE(request(s, OPC_BIND, [&](uint32_t) {
                return tlv_writer().u16(0, 1).u16(91, 0).u8(6, path != 0 ? 1 : 0).u16(133, path).u32(4, vnic_if(ltl))
                    .u16(43, 0).u16(107, 0).finish();
            }));
            auto o = c.org.find(ltl);
            const uint8_t flag = o != c.org.end() ? o->second : 0;
            ASSERT_NO_FATAL_FAILURE(request(s, OPC_ORG, [&](uint32_t) {
                return tlv_writer().u32(4, vnic_if(ltl)).u8(55, flag).finish();
            }));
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
                             {{4, {23, 24, {25, 26}}}},
                             {{{1, 0x0a0a0001}, {2, 0x0a0a0002}},
                              {{5, {1}}, {6, {1, 2}}},
                              {{kVnicLtl, 5}, {kVnicLtl + 1, 6}},
                              {{kVnicLtl, 1}}},
                             2, 0, 1, 5};
const sup_config kConfigB = {{{100, {18}}, {102, {19, 20, 21}}}, 10, 40, 24, 0xb, 6100, 250, 1600, 5,
                             {{4, {23, 24, {}}}, {7, {25, 26, {}}}},
                             {{{1, 0x0a0b0001}, {3, 0x0a0b0003}},
                              {{5, {3}}, {7, {1, 3}}},
                              {{kVnicLtl, 7}},
                              {{kVnicLtl + 1, 1}}},
                             4, 0, 0, 3};

TEST_F(WholeReplay, AKilledAgentStartedAgainReplaysTheWholeConfiguration)
{
    sup_session &a = h.add_peer(SUP_A);
    ASSERT_TRUE(h.start_agent({})) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_messages();
    krtest::expected_config want;
    ASSERT_NO_FATAL_FAILURE(insertion(a, kConfigA, &want));
    ASSERT_EQ(differences(want, kConfigA), "") << h.agent_messages();
    ASSERT_EQ(svc_differences(kConfigA.svc, kConfigB.svc), "") << h.agent_messages();

    // The next insertion's replay stops halfway: corvald dies there.
    ASSERT_NO_FATAL_FAILURE(insertion(a, kConfigA, nullptr, 2));
    ASSERT_TRUE(h.kill_agent());
    // Service insertion emptied behind its back: only the replay brings it back.
    ASSERT_NO_FATAL_FAILURE(clear_services(kConfigA.svc));
    ASSERT_NE(svc_differences(kConfigA.svc, kConfigB.svc), "");
    ASSERT_EQ(hasbel("clear"), "Cleared log\n");
    ASSERT_TRUE(h.start_agent({})) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_messages();
    ASSERT_NO_FATAL_FAILURE(insertion(a, kConfigA, &want));
    EXPECT_EQ(differences(want, kConfigA), "") << h.agent_messages();
    EXPECT_EQ(svc_differences(kConfigA.svc, kConfigB.svc), "") << h.agent_messages();
    EXPECT_EQ(unprobed(kConfigA.svc), "") << "every node probed again";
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
    ASSERT_EQ(svc_differences(kConfigA.svc, kConfigB.svc), "") << h.agent_messages();

    // A replays again; halfway B becomes the master. The switchover to B
    // waits for both to be inserted: A's replay ends first.
    ASSERT_NO_FATAL_FAILURE(insertion(a, kConfigA, nullptr, 2));
    ASSERT_EQ(hasbel("clear"), "Cleared log\n");
    a.set_role(2);
    b.set_role(1);
    ASSERT_NO_FATAL_FAILURE(send_config(a, kConfigA, nullptr));
    a.send_modins_end(0);
    ASSERT_TRUE(wait([&] { return a.take_modins_resp(sup_link::OPC_MODINS_END).has_value(); }, 60));
    EXPECT_TRUE(wait([&] { return differences(want_b, kConfigB).empty(); }, 30))
        << differences(want_b, kConfigB) << h.agent_messages();
    EXPECT_TRUE(wait([&] { return svc_differences(kConfigB.svc, kConfigA.svc).empty(); }, 30))
        << svc_differences(kConfigB.svc, kConfigA.svc) << h.agent_messages();
    EXPECT_EQ(unprobed(kConfigB.svc), "") << "the new master's nodes probed";

    // Back to A.
    ASSERT_EQ(hasbel("clear"), "Cleared log\n");
    a.set_role(1);
    b.set_role(2);
    EXPECT_TRUE(wait([&] { return differences(want_a, kConfigA).empty(); }, 30))
        << differences(want_a, kConfigA) << h.agent_messages();
    EXPECT_TRUE(wait([&] { return svc_differences(kConfigA.svc, kConfigB.svc).empty(); }, 30))
        << svc_differences(kConfigA.svc, kConfigB.svc) << h.agent_messages();
    EXPECT_EQ(unprobed(kConfigA.svc), "") << "its nodes probed again";
}

}  // namespace
