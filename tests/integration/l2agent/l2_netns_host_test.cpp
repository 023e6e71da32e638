// The layer-2 agent in corvald over real frames (root; scapy and tcpdump):
// namespaces behind the host's virtual ports fill the data path's MAC table
// in VLAN and segment bridge domains, and the supervisor test peer secures
// ports and hears their learned and aged addresses, lists the table through
// its filters and pages, pins and drops MACs, and flushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "l2_frames.h"
#include "sup_msgs_agents.h"

namespace {

using namespace l2frames;
using suptest::bytes;

constexpr uint32_t OPC_GET_MAC = 148500, OPC_STATIC_MAC = 148498, OPC_PSEC = 148515, OPC_FLUSH = 148516;
constexpr uint32_t OPC_LEARN = 21597, OPC_AGED = 25605;
constexpr uint32_t NODE_A = 0x0601, NODE_B = 0x0701;
constexpr uint32_t PS_ENABLE = 16, PS_MAX = 18, PS_AGING_TYPE = 20;

std::string keltar(netns_ports &n, const std::string &args)
{
    std::string out;
    run_ticking(n, "KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " " + args, &out);
    return out;
}

std::vector<std::string> numbered(const char *prefix, int n)
{
    std::vector<std::string> out;
    for (int i = 1; i <= n; i++) {
        char t[18];
        snprintf(t, sizeof t, "%s:%02x", prefix, i);
        out.push_back(t);
    }
    return out;
}

sup_peer::port_cmd_intf entry(const ns_port &p, const std::vector<sup_peer::port_cmd> &cmds)
{
    sup_peer::port_cmd_intf e;
    e.if_index = p.ifindex;
    e.cmds = cmds;
    return e;
}

sup_peer::port_cmd cmd(uint32_t code, uint32_t word)
{
    sup_peer::port_cmd c;
    c.code = code;
    c.word = word;
    return c;
}

// Port security on 'p' from the supervisor; true when every status is 0.
bool secure(netns_ports &n, const ns_port &p, const std::vector<sup_peer::port_cmd> &cmds)
{
    sup_peer::port_cmd_msg m;
    m.intfs = {entry(p, cmds)};
    std::optional<bytes> a = n.request(OPC_PSEC, sup_peer::build_port_cmd(m));
    sup_peer::port_cmd_msg back;
    if (!a || !sup_peer::parse_port_cmd(*a, &back) || back.status != 0) return false;
    for (const sup_peer::port_cmd_intf &i : back.intfs)
        if (i.status != 0) return false;
    return true;
}

// The secure-MAC messages of 'opcode' 's' received for the MACs of 'prefix', in order.
struct secure_msg {
    sup_peer::secure_mac m;
    uint32_t dst_node;
};
std::vector<secure_msg> heard(sup_link::sup_session &s, uint32_t opcode, const std::string &prefix, size_t from = 0)
{
    std::vector<secure_msg> out;
    std::set<uint32_t> ids;   // a message the transport delivered again counts once
    for (size_t i = from; i < s.notifications.size(); i++) {
        const sup_link::peer::message &m = s.notifications[i];
        if (m.h.opcode != opcode || !ids.insert(m.h.msg_id).second) continue;
        sup_peer::secure_mac sm;
        bool ok = opcode == OPC_LEARN ? sup_peer::parse_secure_new_learn(m.payload, &sm)
                                      : sup_peer::parse_dyn_sec_mac_aged(m.payload, &sm);
        if (ok && mac_text(sm.mac).compare(0, prefix.size(), prefix) == 0) out.push_back({sm, m.h.dst_node});
    }
    return out;
}

class L2Netns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(L2Netns, SecureMacsOfAPortReachEachSupervisor)
{
    netns_ports n("l2smac", true);
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    sup_link::sup_session &a_sup = n.sup(), &b_sup = *n.sup_b();
    ns_port &a = n.add_vnic(), &c = n.add_vnic();
    ASSERT_TRUE(n.acknowledged(a) && n.acknowledged(c));
    quiet_ipv6(a);
    quiet_ipv6(c);
    ASSERT_TRUE(n.access(a, netns_ports::VLAN_A) && n.access(c, netns_ports::VLAN_A));
    ASSERT_TRUE(secure(n, a, {cmd(PS_ENABLE, 1), cmd(PS_MAX, 64)}));

    // 23 new source MACs on the secure port: one 21597 per supervisor each,
    // to that supervisor's node, under the port's global index and VLAN 10.
    const std::vector<std::string> learned = numbered("02:5a:00:00:00", 23);
    ASSERT_TRUE(scapy(n, a, frames_from(learned)));
    ASSERT_TRUE(n.until([&] { return heard(a_sup, OPC_LEARN, "02:5a").size() >= 23 && heard(b_sup, OPC_LEARN, "02:5a").size() >= 23; }))
        << n.host().agent_messages();
    for (auto [s, node] : {std::pair{&a_sup, NODE_A}, std::pair{&b_sup, NODE_B}}) {
        std::set<std::string> macs;
        for (const secure_msg &m : heard(*s, OPC_LEARN, "02:5a")) {
            EXPECT_EQ(m.m.if_index, a.ifindex);
            EXPECT_EQ(m.m.vlan, netns_ports::VLAN_A);
            EXPECT_EQ(m.dst_node, node);
            EXPECT_TRUE(macs.insert(mac_text(m.m.mac)).second) << "reported twice";
        }
        EXPECT_EQ(macs, std::set<std::string>(learned.begin(), learned.end()));
    }

    // A port that is not secure reports nothing.
    ASSERT_TRUE(scapy(n, c, frames_from({"02:5c:00:00:00:01"})));
    const uint32_t vlan_a = netns_ports::hwbd_of_vlan(netns_ports::VLAN_A);
    ASSERT_TRUE(n.until([&] { return in_table(vlan_a, "02:5c:00:00:00:01"); }, 10));
    n.until([] { return false; }, 2);
    EXPECT_TRUE(heard(a_sup, OPC_LEARN, "02:5c").empty());

    // The supervisor secures what it heard, as it does, with the static MAC
    // request; then operation 486 makes the data path hand every secured
    // entry over again, in batches of ten, each reaching the supervisors once
    // and in the table's order.
    std::vector<sup_peer::l2_entry> secure_adds;
    for (const std::string &m : learned) {
        sup_peer::l2_entry x;
        x.mac = mac_of(m);
        x.vlan = uint16_t(netns_ports::VLAN_A);
        x.if_index = a.ifindex;
        x.flags = 0x20;
        secure_adds.push_back(x);
    }
    std::optional<bytes> added = n.request(OPC_STATIC_MAC, sup_peer::build_static_mac_req(1, 4, secure_adds));
    sup_peer::static_mac_rsp ar;
    ASSERT_TRUE(added && sup_peer::parse_static_mac_rsp(*added, &ar));
    for (const auto &row : ar.rows) EXPECT_EQ(row.first, 0u);
    std::vector<std::string> secured;
    for (const dp_entry &d : table_of(vlan_a))
        if (d.ltl == a.ltl && (d.flags & KR_FTE_F_SECURE) && !(d.flags & KR_FTE_F_STATIC)) secured.push_back(mac_text(d.mac));
    ASSERT_EQ(secured.size(), 23u);
    const size_t from_a = a_sup.notifications.size(), from_b = b_sup.notifications.size();
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_REQUEST_SECURED_DYNAMIC_MACS, 0, 16, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(n.until([&] {
        n.advance(1000000);
        return heard(a_sup, OPC_LEARN, "02:5a", from_a).size() >= 23 && heard(b_sup, OPC_LEARN, "02:5a", from_b).size() >= 23;
    })) << n.host().agent_messages();
    n.until([] { return false; }, 2);
    for (auto [s, from] : {std::pair{&a_sup, from_a}, std::pair{&b_sup, from_b}}) {
        std::vector<std::string> order;
        for (const secure_msg &m : heard(*s, OPC_LEARN, "02:5a", from)) order.push_back(mac_text(m.m.mac));
        EXPECT_EQ(order, secured);
    }
    std::string said = n.host().agent_messages();
    size_t batches = 0;
    for (size_t at = said.find("Got Batched Secure NEW Learn notif from DP"); at != std::string::npos;
         at = said.find("Got Batched Secure NEW Learn notif from DP", at + 1))
        batches++;
    EXPECT_EQ(batches, 3u) << "10, 10 and 3";

    // VLAN 4094 travels as 4094.
    ns_port &b = n.add_vnic();
    ASSERT_TRUE(n.acknowledged(b));
    quiet_ipv6(b);
    ASSERT_TRUE(netns_ports::make_bd(4094, 4094));
    ASSERT_TRUE(n.access(b, 4094) && netns_ports::forward_vlan(b, 4094));
    ASSERT_TRUE(secure(n, b, {cmd(PS_ENABLE, 1), cmd(PS_MAX, 8)}));
    ASSERT_TRUE(scapy(n, b, frames_from({"02:5b:00:00:00:01"})));
    ASSERT_TRUE(n.until([&] { return !heard(a_sup, OPC_LEARN, "02:5b").empty(); })) << n.host().agent_messages();
    EXPECT_EQ(heard(a_sup, OPC_LEARN, "02:5b")[0].m.vlan, 4094u);
    EXPECT_EQ(heard(a_sup, OPC_LEARN, "02:5b")[0].m.if_index, b.ifindex);

    // An aging time and type on the port: its secure entries expire, each
    // reported once to each supervisor as one entry.
    ASSERT_TRUE(secure(n, a, {sup_peer::psec_aging_time_cmd(5, {}), cmd(PS_AGING_TYPE, 1)}));
    ASSERT_TRUE(n.advance(10000000));
    uint8_t zero[4] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_AGE_BD, 65535, 2, zero, 4, nullptr), 0);
    ASSERT_TRUE(n.until([&] { return !heard(a_sup, OPC_AGED, "02:5a").empty() && !heard(b_sup, OPC_AGED, "02:5a").empty(); }))
        << n.host().agent_messages();
    for (auto [s, node] : {std::pair{&a_sup, NODE_A}, std::pair{&b_sup, NODE_B}})
        for (const secure_msg &m : heard(*s, OPC_AGED, "02:5a")) {
            EXPECT_EQ(m.m.count, 1u);
            EXPECT_EQ(m.m.if_index, a.ifindex);
            EXPECT_EQ(m.m.vlan, netns_ports::VLAN_A);
            EXPECT_EQ(m.dst_node, node);
            EXPECT_NE(std::find(learned.begin(), learned.end(), mac_text(m.m.mac)), learned.end());
        }
}

// ---- The MAC table ----

class L2Table : public L2Netns {
protected:
    // Every page of a whole-table listing from 'first', through the supervisor.
    std::vector<sup_peer::get_mac_rsp> pages(netns_ports &n, const sup_peer::get_mac_req &first)
    {
        std::vector<sup_peer::get_mac_rsp> out;
        EXPECT_TRUE(sup_peer::follow_get_mac(first, [&](const bytes &req) {
            std::optional<bytes> a = n.request(OPC_GET_MAC, req);
            return a ? *a : bytes();
        }, &out, 200));
        return out;
    }
};

TEST_F(L2Table, TheSupervisorListsPinsDropsAndFlushesTheNamespacesMacs)
{
    netns_ports n("l2tab");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &a = n.add_vnic(), &b = n.add_vnic(), &e = n.add_vnic(), &c = n.add_vnic(), &d = n.add_vnic();
    for (ns_port *p : {&a, &b, &e, &c, &d}) {
        ASSERT_TRUE(n.acknowledged(*p));
        quiet_ipv6(*p);
    }
    ASSERT_TRUE(n.access(a, netns_ports::VLAN_A) && n.access(b, netns_ports::VLAN_A) && n.access(e, netns_ports::VLAN_A));
    ASSERT_TRUE(n.access(c, netns_ports::VLAN_B));
    ASSERT_TRUE(n.segment(d));
    const uint32_t vlan_a = netns_ports::hwbd_of_vlan(netns_ports::VLAN_A);
    const uint32_t vlan_b = netns_ports::hwbd_of_vlan(netns_ports::VLAN_B);
    const uint32_t seg = netns_ports::hwbd_of_swbd(netns_ports::SEGMENT_SWBD);
    ASSERT_TRUE(n.until_ping(a, b));
    // Each namespace's stack sends from its own address; e's port is secure.
    ASSERT_TRUE(secure(n, e, {cmd(PS_ENABLE, 1), cmd(PS_MAX, 8)}));
    for (ns_port *p : {&a, &b, &e, &c, &d}) ASSERT_TRUE(scapy(n, *p, frames_from({p->mac})));
    ASSERT_TRUE(n.until([&] {
        return in_table(vlan_a, a.mac) && in_table(vlan_a, b.mac) && in_table(vlan_a, e.mac) && in_table(vlan_b, c.mac) &&
               in_table(seg, d.mac);
    })) << "the data path learns in VLAN and segment bridge domains";

    // A secure address S learned on e and secured by the supervisor, and a
    // static entry for M on b, through the static MAC request.
    const std::string S = "02:ee:00:00:00:01", M = "02:cc:00:00:00:01", D = "02:dd:00:00:00:01";
    ASSERT_TRUE(scapy(n, e, frames_from({S})));
    ASSERT_TRUE(n.until([&] { return in_table(vlan_a, S); }, 10));
    sup_peer::l2_entry sec;
    sec.mac = mac_of(S);
    sec.vlan = uint16_t(netns_ports::VLAN_A);
    sec.if_index = e.ifindex;
    sec.flags = 0x20;
    ASSERT_TRUE(n.request(OPC_STATIC_MAC, sup_peer::build_static_mac_req(1, 5, {sec})));
    sup_peer::l2_entry st;
    st.mac = mac_of(M);
    st.vlan = uint16_t(netns_ports::VLAN_A);
    st.if_index = b.ifindex;
    st.flags = 0x10;
    std::optional<bytes> sa = n.request(OPC_STATIC_MAC, sup_peer::build_static_mac_req(1, 1, {st}));
    sup_peer::static_mac_rsp sr;
    ASSERT_TRUE(sa && sup_peer::parse_static_mac_rsp(*sa, &sr));
    ASSERT_EQ(sr.rows.size(), 1u);
    EXPECT_EQ(sr.rows[0].first, 0u);

    // The filters against what the data path holds.
    struct want_t {
        uint32_t hwbd;
        dp_entry e;
    };
    std::vector<want_t> all;
    for (uint32_t prev = 0;;) {
        uint8_t w[4] = {};
        if (kr_dpa_call_indirect1(KR_OP_GET_NEXT_HWBD, prev, 1, w, 4, nullptr) != 0 || kr_get_le32(w) <= prev) break;
        prev = kr_get_le32(w);
        for (const dp_entry &x : table_of(prev)) all.push_back({prev, x});
    }
    struct Case {
        const char *name;
        sup_peer::get_mac_filter f;
        uint8_t option;
        std::function<bool(const want_t &)> keep;
    };
    sup_peer::get_mac_filter none, st_only, dyn_only, by_mac, by_if, by_vlan, this_mod, other_mod, sec_only;
    st_only.static_only = 1;
    dyn_only.dynamic_only = 1;
    by_mac.mac_on = 1;
    by_mac.mac = mac_of(a.mac);
    by_if.if_on = 1;
    by_if.if_index = b.ifindex;
    by_vlan.vlan_on = 1;
    by_vlan.vlan = uint16_t(netns_ports::VLAN_B);
    this_mod.module_on = 1;
    this_mod.module = uint16_t(suptest::CARD + 1);
    other_mod.module_on = 1;
    other_mod.module = uint16_t(suptest::CARD + 2);
    sec_only.secure_only = 1;
    const Case cases[] = {
        {"none", none, 0, [](const want_t &) { return true; }},
        {"static", st_only, 0, [](const want_t &w) { return (w.e.flags & 1) != 0; }},
        {"dynamic", dyn_only, 0, [](const want_t &w) { return (w.e.flags & 1) == 0; }},
        {"address", by_mac, 0, [&](const want_t &w) { return w.e.mac == mac_of(a.mac); }},
        {"interface", by_if, 0, [&](const want_t &w) { return w.e.ltl == b.ltl; }},
        {"VLAN 20", by_vlan, 1, [&](const want_t &w) { return w.hwbd == vlan_b; }},
        {"this module", this_mod, 0, [](const want_t &) { return true; }},
        {"another module", other_mod, 0, [](const want_t &) { return false; }},
        {"secure", sec_only, 0, [](const want_t &w) { return (w.e.flags & 8) != 0; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        sup_peer::get_mac_req r;
        r.token = 3;
        r.cli = sup_peer::get_mac_filter_bytes(k.f);
        r.read_kind = k.option;
        std::multiset<std::string> got, want;
        for (const sup_peer::get_mac_rsp &p : pages(n, r))
            for (const sup_peer::l2_entry &x : p.entries) got.insert(mac_text(x.mac));
        for (const want_t &w : all)
            if (k.keep(w)) want.insert(mac_text(w.e.mac));
        EXPECT_EQ(got, want);
    }
    EXPECT_NE(std::count_if(all.begin(), all.end(), [](const want_t &w) { return (w.e.flags & 8) != 0; }), 0);

    // The pages rebuild keltar's table of each bridge domain, in its order,
    // and name each virtual port by its global index.
    std::map<std::string, std::vector<std::string>> by_bd;
    for (const sup_peer::get_mac_rsp &p : pages(n, sup_peer::get_mac_req{}))
        for (const sup_peer::l2_entry &x : p.entries) {
            by_bd[x.swbd != 0 ? "segment " + std::to_string(netns_ports::SEGMENT_ID) : std::to_string(x.vlan)].push_back(
                mac_text(x.mac));
            if (x.mac == mac_of(a.mac)) {
                EXPECT_EQ(x.if_index, a.ifindex);
            }
        }
    for (const auto &[which, macs] : by_bd) {
        SCOPED_TRACE(which);
        std::istringstream in(keltar(n, "show l2 " + which));
        std::vector<std::string> shown;
        for (std::string line; std::getline(in, line);) {
            std::istringstream w(line);
            std::string type, mac;
            if (w >> type >> mac && mac.size() == 17 && mac[2] == ':') shown.push_back(mac);
        }
        EXPECT_EQ(macs, shown);
    }
    EXPECT_TRUE(by_bd.count("segment " + std::to_string(netns_ports::SEGMENT_ID)));

    // Frames to M reach only b. A broadcast from a marker address after them
    // shows when each capture has had its chance.
    const std::string marker = "02:ff:00:00:00:01";
    const std::string mark = "[Ether(src='" + marker + "', dst='ff:ff:ff:ff:ff:ff', type=0x88b5)/Raw(b'mark' * 20)]";
    {
        capture at_b(n, b), at_e(n, e);
        ASSERT_TRUE(at_b.listening() && at_e.listening());
        ASSERT_TRUE(scapy(n, a, "[Ether(src='" + a.mac + "', dst='" + M + "', type=0x88b5)/Raw(b'pin' * 20)] * 3 + " + mark));
        EXPECT_TRUE(at_b.stop_after(marker) && at_e.stop_after(marker));
        EXPECT_EQ(at_b.srcs().count(a.mac), 3u);
        EXPECT_EQ(at_e.srcs().count(a.mac), 0u);
    }
    // After a drop entry for D, frames to and from D reach nobody.
    sup_peer::l2_entry drop;
    drop.mac = mac_of(D);
    drop.vlan = uint16_t(netns_ports::VLAN_A);
    drop.if_index = b.ifindex;
    drop.flags = 0x2000;
    ASSERT_TRUE(n.request(OPC_STATIC_MAC, sup_peer::build_static_mac_req(1, 2, {drop})));
    {
        capture at_b(n, b), at_e(n, e);
        ASSERT_TRUE(at_b.listening() && at_e.listening());
        ASSERT_TRUE(scapy(n, a, "[Ether(src='" + a.mac + "', dst='" + D + "', type=0x88b5)/Raw(b'drop' * 20)] * 3 + "
                                "[Ether(src='" + D + "', dst='ff:ff:ff:ff:ff:ff', type=0x88b5)/Raw(b'drop' * 20)] * 3 + " +
                                mark));
        EXPECT_TRUE(at_b.stop_after(marker) && at_e.stop_after(marker));
        for (capture *c : {&at_b, &at_e}) {
            EXPECT_EQ(c->srcs().count(a.mac), 0u) << "to the drop address";
            EXPECT_EQ(c->srcs().count(D), 0u) << "from it";
        }
    }

    // The flush of VLAN 10, then of every domain: learned entries go; the
    // static, secure and drop entries stay.
    auto flush = [&](uint32_t flags, uint32_t vlan) {
        std::optional<bytes> fa = n.request(OPC_FLUSH, sup_peer::build_flush_mac_req(9, flags, 0, vlan, mac_addr{}, ""));
        sup_peer::status_rsp fr;
        return fa && sup_peer::parse_flush_mac_rsp(*fa, &fr) && fr.status == 0 && fr.token == 9;
    };
    auto learned_in = [&](uint32_t hwbd) {
        size_t k = 0;
        for (const dp_entry &x : table_of(hwbd)) k += (x.flags & (KR_FTE_F_STATIC | KR_FTE_F_SECURE | KR_FTE_F_PVLAN)) == 0;
        return k;
    };
    ASSERT_GT(learned_in(vlan_a), 0u);
    ASSERT_TRUE(flush(2, netns_ports::VLAN_A));
    EXPECT_EQ(learned_in(vlan_a), 0u);
    EXPECT_TRUE(in_table(vlan_a, M)) << "static";
    EXPECT_TRUE(in_table(vlan_a, D)) << "drop";
    EXPECT_TRUE(in_table(vlan_a, S)) << "secure";
    EXPECT_TRUE(in_table(vlan_b, c.mac)) << "VLAN 20 is left alone";
    ASSERT_TRUE(flush(0, 0));
    EXPECT_EQ(learned_in(vlan_b), 0u);
    EXPECT_EQ(learned_in(seg), 0u);
    EXPECT_TRUE(in_table(vlan_a, M));
}

}  // namespace
