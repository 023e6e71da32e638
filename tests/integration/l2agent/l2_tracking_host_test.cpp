// The virtual-machine tracking agent in corvald on a running host (root):
// the module view's rows of uplinks on veths carry the driver, version and
// firmware that ethtool -i reads of their Linux devices; the fabric view of a
// host with two port channels and standalone uplinks agrees with keltar's
// port-channel and pinning views, and keeps answering while virtual ports
// attach and detach beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "sup_msgs_agents.h"
#include "sup_msgs_pc.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using suptest::bytes;

constexpr uint32_t OPC_FABRIC_VIEW = 233473, OPC_MODULE_VIEW = 233474, OPC_PC_MEMB = 148493;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

uint32_t dp_u32(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(op, arg, 1, w, sizeof w, nullptr) != 0) return 0xFFFFFFFF;
    return kr_get_le32(w);
}

uint32_t channel_if(uint32_t channel)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, channel);
    return i;
}

std::string keltar(netns_ports &n, const std::string &args)
{
    return krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " " + args + " 2>&1");
}

// ethtool -i of a Linux device: its "key: value" lines.
std::map<std::string, std::string> ethtool_i(const std::string &dev)
{
    std::map<std::string, std::string> out;
    for (const std::string &line : krtest::lines(krtest::run("ethtool -i " + dev + " 2>/dev/null"))) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t v = line.find_first_not_of(' ', colon + 1);
        out[line.substr(0, colon)] = v == std::string::npos ? "" : line.substr(v);
    }
    return out;
}

class Tracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("command -v ethtool") != 0) GTEST_SKIP() << "needs ethtool (apt-get install -y ethtool)";
    }
};

TEST_F(Tracking, TheModuleViewCarriesWhatEthtoolReadsOfEachUplinksDevice)
{
    netns_ports n("trkmod");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &u1 = n.add_uplink(1), &u2 = n.add_uplink(2);
    ASSERT_TRUE(u1.ltl != 0 && u2.ltl != 0);
    std::optional<bytes> a = n.request(OPC_MODULE_VIEW, sup_peer::build_hulvey_modv_req(0));
    std::vector<sup_peer::pnic> rows;
    ASSERT_TRUE(a && sup_peer::parse_modv_pnics(*a, &rows)) << n.host().agent_messages();
    std::map<std::string, sup_peer::pnic> by_name;
    for (const sup_peer::pnic &r : rows) by_name[r.name] = r;
    ASSERT_EQ(by_name.size(), 3u);
    for (const ns_port *u : {&u1, &u2}) {
        SCOPED_TRACE(u->name);
        const sup_peer::pnic &r = by_name[u->name];
        auto e = ethtool_i(u->veth);
        ASSERT_FALSE(e["driver"].empty()) << "ethtool -i " << u->veth;
        EXPECT_EQ(r.if_index, u->ifindex);
        EXPECT_EQ(r.driver, e["driver"]);
        EXPECT_EQ(r.version, e["version"]);
        EXPECT_EQ(r.firmware, e["firmware-version"]);
        EXPECT_EQ(r.description, "Not available") << "added after the agent read the host's NIC table";
    }
    // vmnic0 has no device behind it, but its row in the NIC table.
    const sup_peer::pnic &r0 = by_name["vmnic0"];
    EXPECT_EQ(r0.driver, "");
    EXPECT_EQ(r0.description, "Host stand-in uplink vmnic0 ");
}

// ---- The fabric view ---------------------------------------------------------------------------

// keltar show pc: channel LTL -> sub-group -> {pinned count, member LTLs}.
typedef std::map<uint32_t, std::map<uint32_t, std::pair<uint32_t, std::vector<uint32_t>>>> pc_table;
pc_table shown_channels(const std::string &text)
{
    pc_table out;
    uint32_t pc = 0;
    for (const std::string &line : krtest::lines(text)) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string t; in >> t;) w.push_back(t);
        if (w.empty() || !isdigit((unsigned char)w[0][0]) || w.back().back() != ',') continue;
        if (w.size() == 8) pc = uint32_t(std::stoul(w[2]));
        if (w.size() != 8 && w.size() != 3) continue;
        const size_t at = w.size() - 3;
        std::vector<uint32_t> members;
        std::istringstream m(w[at + 2]);
        for (std::string t; std::getline(m, t, ',');) members.push_back(uint32_t(std::stoul(t)));
        out[pc][uint32_t(std::stoul(w[at]))] = {uint32_t(std::stoul(w[at + 1])), members};
    }
    return out;
}

// keltar show pinning: the pinned virtual ports, name -> {channel LTL, sub-group}.
std::map<std::string, std::pair<uint32_t, uint32_t>> shown_pins(const std::string &text)
{
    std::map<std::string, std::pair<uint32_t, uint32_t>> out;
    for (const std::string &line : krtest::lines(text)) {
        std::istringstream in(line);
        unsigned ltl = 0, pc = 0, dov = 0, eff = 0, iscsi = 0;
        std::string ifx, name;
        if (!(in >> ltl >> ifx >> pc >> dov >> eff >> iscsi >> name) || ltl < 49 || ltl > 560) continue;
        if (pc >= 561 && pc <= 568) out[name] = {pc, eff};
    }
    return out;
}

class Fabric : public Tracking {
protected:
    // Channel 'channel' of 'members', carrying 'vlan' and forwarding on it.
    void channel(netns_ports &n, uint32_t number, const std::vector<ns_port *> &members, uint32_t vlan, uint32_t *pc)
    {
        std::vector<sup_peer::pc_member> m;
        for (ns_port *u : members) {
            uint8_t w[4];
            // The members' links up in the control plane's view, and their
            // native VLAN the channel's, as the supervisor's port profile gives it.
            ASSERT_TRUE(n.until([&] { return dp_u32(39, u->ltl | 0x2000000) == 1; }, 10)) << u->name;
            kr_put_le32(w, 1);
            ASSERT_EQ(kr_dpa_call_indirect1(113, u->ltl, 2, w, 4, nullptr), 0);
            kr_put_le32(w, vlan);
            ASSERT_EQ(kr_dpa_call_indirect1(43, u->ltl, 2, w, 4, nullptr), 0);
            m.push_back({u->ifindex, channel_if(number), 0});
        }
        std::optional<bytes> a = n.request(OPC_PC_MEMB, sup_peer::build_pc_memb_vlans(1, 0x300 + number, {uint16_t(vlan)}, m));
        uint8_t oper = 0;
        uint32_t token = 0;
        std::vector<sup_peer::pc_member> back;
        ASSERT_TRUE(a && sup_peer::parse_pc_memb(*a, &oper, &token, &back)) << n.host().agent_messages();
        for (const sup_peer::pc_member &b : back) ASSERT_EQ(b.status, 0u) << n.host().agent_messages();
        *pc = dp_u32(271, channel_if(number));
        ASSERT_GE(*pc, 561u);
        ns_port as_port;
        as_port.ltl = *pc;
        ASSERT_TRUE(netns_ports::forward_vlan(as_port, vlan));
    }
    std::optional<std::vector<sup_peer::fabv_pc>> fabric_view(netns_ports &n)
    {
        std::optional<bytes> a = n.request(OPC_FABRIC_VIEW, sup_peer::build_hulvey_fabv_req(0, 0));
        std::vector<sup_peer::fabv_pc> out;
        if (!a || !sup_peer::parse_fabric_view(*a, &out)) return std::nullopt;
        return out;
    }
};

TEST_F(Fabric, TheFabricViewAgreesWithKeltarsChannelAndPinningViews)
{
    netns_ports n("trkfab");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    std::vector<ns_port *> up;
    for (uint32_t i = 1; i <= 5; i++) {
        up.push_back(&n.add_uplink(i));
        ASSERT_NE(up.back()->ltl, 0u);
    }
    uint32_t pc5 = 0, pc6 = 0;
    ASSERT_NO_FATAL_FAILURE(channel(n, 5, {up[0], up[1]}, netns_ports::VLAN_A, &pc5));
    ASSERT_NO_FATAL_FAILURE(channel(n, 6, {up[2], up[3]}, netns_ports::VLAN_B, &pc6));
    // Virtual ports pin to the channel of their VLAN when they first flood
    // out of it.
    ns_port &a = n.add_vnic(), &b = n.add_vnic(), &c = n.add_vnic();
    for (ns_port *p : {&a, &b, &c}) ASSERT_TRUE(n.acknowledged(*p));
    ASSERT_TRUE(n.access(a, netns_ports::VLAN_A) && n.access(b, netns_ports::VLAN_A) && n.access(c, netns_ports::VLAN_B));
    for (ns_port *p : {&a, &b, &c}) ASSERT_TRUE(netns_ports::send_from(p->ns, {"eth0"}));

    std::map<std::string, std::pair<uint32_t, uint32_t>> pins;
    ASSERT_TRUE(n.until([&] {
        pins = shown_pins(keltar(n, "show pinning"));
        return pins.size() == 3;
    }, 20)) << keltar(n, "show pinning");
    EXPECT_EQ(pins[a.name].first, pc5);
    EXPECT_EQ(pins[c.name].first, pc6);
    const pc_table shown = shown_channels(keltar(n, "show pc"));
    ASSERT_EQ(shown.size(), 2u) << keltar(n, "show pc");

    std::map<uint32_t, std::string> name_of = {{17, "vmnic0"}};
    std::map<std::string, uint32_t> vnic_if;
    for (const ns_port &p : n.ports()) {
        if (p.uplink) name_of[p.ltl] = p.name;
        else vnic_if[p.name] = p.ifindex;
    }
    auto view = fabric_view(n);
    ASSERT_TRUE(view) << n.host().agent_messages();
    ASSERT_EQ(view->size(), 3u);
    std::set<uint32_t> channels_seen;
    for (const sup_peer::fabv_pc &e : *view) {
        if (e.if_index == 0) {
            // The standalone uplinks, one sub-group each, numbered from 0.
            std::set<std::string> names;
            for (size_t i = 0; i < e.sgids.size(); i++) {
                EXPECT_EQ(e.sgids[i].sgid, i);
                ASSERT_EQ(e.sgids[i].a, 1u);
                names.insert(e.sgids[i].intfs[0].second);
            }
            EXPECT_EQ(names, (std::set<std::string>{"vmnic0", up[4]->name}));
            continue;
        }
        const uint32_t pc = e.if_index == channel_if(5) ? pc5 : e.if_index == channel_if(6) ? pc6 : 0;
        ASSERT_NE(pc, 0u) << std::hex << e.if_index;
        EXPECT_TRUE(channels_seen.insert(pc).second);
        SCOPED_TRACE("channel LTL " + std::to_string(pc));
        const auto &want = shown.at(pc);
        ASSERT_EQ(e.sgids.size(), want.size());
        for (const sup_peer::fabv_sgid &sg : e.sgids) {
            SCOPED_TRACE("sub-group " + std::to_string(sg.sgid));
            ASSERT_EQ(want.count(sg.sgid), 1u);
            const auto &[pinned, members] = want.at(sg.sgid);
            std::vector<std::string> uplinks, want_uplinks;
            for (uint32_t m : members) want_uplinks.push_back(name_of[m]);
            for (size_t i = 0; i < sg.a; i++) uplinks.push_back(sg.intfs[i].second);
            EXPECT_EQ(uplinks, want_uplinks);
            EXPECT_EQ(sg.b, pinned);
            // The pinned virtual ports, named and by the global index the
            // supervisor gave them; the rest of the records empty.
            std::set<std::string> listed, want_listed;
            for (size_t i = sg.a; i < sg.intfs.size(); i++) {
                const auto &[ifx, name] = sg.intfs[i];
                if (ifx == 0) {
                    EXPECT_EQ(name, "");
                    continue;
                }
                listed.insert(name);
                EXPECT_EQ(ifx, vnic_if[name]) << name;
            }
            for (const auto &[name, where] : pins)
                if (where == std::make_pair(pc, sg.sgid)) want_listed.insert(name);
            EXPECT_EQ(listed, want_listed);
        }
    }
    EXPECT_EQ(channels_seen.size(), 2u);

    // Virtual ports attach and detach beside a stream of requests: every
    // answer still parses, within the channels' bounds.
    std::string group;   // the port group that makes the switch offer the attach
    for (unsigned char ch : std::string("netns-ports") + '\0') {
        char h[3];
        snprintf(h, sizeof h, "%02x", ch);
        group += h;
    }
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; !done.load(); i++) {
            const std::string name = "vmchurn" + std::to_string(i % 3) + ".eth0";
            char mac[18];
            snprintf(mac, sizeof mac, "02:00:00:d7:00:%02x", i % 3);
            // At the pace of a busy host, not faster than the agent can
            // take the attaches.
            for (const std::string &cmd : {"port add dvs0 vnic " + name + " mac " + mac, "port connect " + name,
                                           "port set " + name + " prop com.vmware.common.port.portgroupid " + group,
                                           "port up " + name, "port disconnect " + name, "port remove " + name}) {
                n.host().host().ctl(cmd);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    for (int i = 0; i < 20; i++) {
        auto v = fabric_view(n);
        EXPECT_TRUE(v) << "request " << i;
        if (!v) break;
        for (const sup_peer::fabv_pc &e : *v)
            for (const sup_peer::fabv_sgid &sg : e.sgids) EXPECT_LE(sg.a, 8u);
    }
    done = true;
    churn.join();
    EXPECT_TRUE(n.host().agent_alive());
}

}  // namespace
