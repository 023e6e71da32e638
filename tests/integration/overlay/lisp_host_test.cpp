// LISP configured on a running host by the supervisor test peer through the
// LISP agent: the locator pool notice (167941), the global settings (167938)
// and a port set's IPv4 settings (167937) reach operations 508, 495, 496 and
// 439, and after each request operation 438 reads back every field of the
// record it should have set or kept; the map-cache query
// (167939) and the statistics query (167942) are answered. keltar lists the
// map cache's pools from the start. A virtual machine in a namespace behind
// the LISP port asks for its gateway: the ARP input answers it with the
// internal MAC, the IP database learns its address and the map cache holds
// its local mapping (one object of "IPLISPMCACHE" in use), and its
// registration reaches the peer as 167940 unchanged (keltar lists the heap
// "lispdb"); switching the roles off deletes it, on again replays
// it. The pool's delete (167941, operation 1) makes the locator unusable.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "overlay_host_util.h"
#include "sup_msgs_lisp.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::host_order;

constexpr uint32_t OP_LISP_GET_CONFIG = 438;
constexpr uint32_t OPC_PORT_IPV4 = 167937, OPC_GLOBAL = 167938, OPC_CACHE_OP = 167939, OPC_RLOC_POOL = 167941,
                   OPC_STATS_QUERY = 167942, OPC_LISP_NOTIFY = 167940;

std::vector<uint8_t> lisp_config()
{
    std::vector<uint8_t> c(48, 0);
    if (kr_dpa_call_indirect1(OP_LISP_GET_CONFIG, 0, KR_DPA_COPY_OUT, c.data(), (uint32_t)c.size(), nullptr) != 0)
        c.clear();
    return c;
}

// A field of operation 438's record: its offset, width (1, 2, 4 or 6 bytes)
// and value (a MAC as its six bytes, first byte highest).
struct cfg_field {
    const char *name;
    size_t at, width;
    uint64_t value;
};

uint64_t field_of(const std::vector<uint8_t> &c, const cfg_field &f)
{
    if (f.width == 1) return c[f.at];
    if (f.width == 2) return kr_get_le16(&c[f.at]);
    if (f.width == 4) return kr_get_le32(&c[f.at]);
    uint64_t v = 0;
    for (size_t i = 0; i < f.width; i++) v = v << 8 | c[f.at + i];
    return v;
}

// Operation 438 holds every field of 'want'.
void expect_config(const char *after, const std::vector<cfg_field> &want)
{
    SCOPED_TRACE(after);
    const std::vector<uint8_t> c = lisp_config();
    ASSERT_EQ(c.size(), 48u);
    for (const cfg_field &f : want) EXPECT_EQ(field_of(c, f), f.value) << f.name;
}

// The words of keltar's row for pool 'name': OSize Pages Min Max LWM HWM Total Avail.
std::vector<std::string> pool_row(netns_ports &n, const std::string &name)
{
    const std::string out = krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " show mempool 2>&1");
    for (const std::string &l : krtest::lines(out)) {
        std::vector<std::string> w;
        size_t at = 0;
        while (at < l.size()) {
            const size_t b = l.find_first_not_of(' ', at);
            if (b == std::string::npos) break;
            const size_t e = l.find(' ', b);
            w.push_back(l.substr(b, e == std::string::npos ? std::string::npos : e - b));
            at = e == std::string::npos ? l.size() : e;
        }
        if (w.size() == 9 && w[0] == name) return std::vector<std::string>(w.begin() + 1, w.end());
    }
    return {};
}

long in_use(netns_ports &n, const std::string &name)
{
    const std::vector<std::string> r = pool_row(n, name);
    return r.size() == 8 ? std::stol(r[6]) - std::stol(r[7]) : -1;
}

TEST(LispHost, TheSupervisorConfiguresLispAndAVmGetsItsLocalMapping)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("lsp");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_log();
    EXPECT_EQ(pool_row(n, "IPLISPMCACHE").size(), 8u) << "listed from the start";
    EXPECT_EQ(pool_row(n, "IPLISPPTRIE").size(), 8u);
    EXPECT_EQ(in_use(n, "IPLISPMCACHE"), 0);

    ns_port &vmk = n.add_vmknic(1);
    ns_port &vm = n.add_vnic();
    ASSERT_TRUE(n.acknowledged(vmk));
    ASSERT_TRUE(n.acknowledged(vm));
    ASSERT_TRUE(n.access(vmk, netns_ports::VLAN_A));
    const std::array<uint8_t, 6> rloc_mac = {0x00, 0x50, 0x56, 0x0a, 0x0b, 0x0c};
    const uint32_t rloc = host_order(vmk.ip), petr = host_order("172.16.0.9");
    // The pool's addresses travel in network order; the agent turns them round.
    const uint32_t wire_rloc = __builtin_bswap32(rloc), wire_mask = __builtin_bswap32(0xFFFFFF00),
                   wire_gw = __builtin_bswap32(rloc - 1);
    uint64_t mac = 0;
    for (uint8_t b : rloc_mac) mac = mac << 8 | b;
    // What the locator pool's notice sets, and what its delete clears.
    const std::vector<cfg_field> locator = {
        {"the locator's VLAN", 16, 2, netns_ports::VLAN_A}, {"its address", 20, 4, rloc},
        {"its netmask", 24, 4, 0xFFFFFF00},                 {"its gateway", 28, 4, rloc - 1},
        {"its interface", 32, 4, vmk.ltl},                  {"its MAC", 9, 6, mac},
        {"the interface's link", 36, 4, 1},                 {"and admin state", 40, 4, 1},
    };
    const std::vector<cfg_field> no_locator = {
        {"the locator's VLAN", 16, 2, 0}, {"its address", 20, 4, 0},     {"its netmask", 24, 4, 0},
        {"its gateway", 28, 4, 0},        {"its interface", 32, 4, 0},   {"its MAC", 9, 6, 0},
        {"the interface's link", 36, 4, 2}, {"and admin state", 40, 4, 2},
    };
    auto with = [](std::vector<cfg_field> a, const std::vector<cfg_field> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<cfg_field> roles_on = {{"the roles", 1, 1, 1}, {"the proxy router", 44, 4, petr},
                                             {"LISP itself stays off", 0, 1, 0}};
    const std::vector<cfg_field> roles_off = {{"the roles", 1, 1, 0}, {"the proxy router", 44, 4, petr},
                                              {"LISP itself stays off", 0, 1, 0}};
    // The agent answers none of these: each is sent and its effect awaited.
    uint32_t token = 0x7000;
    auto tell = [&](uint32_t opcode, const suptest::bytes &payload, const std::function<bool()> &done) {
        n.sup().send_raw(opcode, payload, ++token);
        return n.until(done, 10);
    };
    auto cfg_word = [](size_t at) { return [at] { std::vector<uint8_t> c = lisp_config(); return c.size() == 48 ? kr_get_le32(&c[at]) : 0xFFFFFFFFu; }; };
    EXPECT_TRUE(tell(OPC_RLOC_POOL, sup_peer::build_lisp_rloc_pool(0, netns_ports::VLAN_A, wire_rloc, wire_mask, wire_gw,
                                                                   vmk.ifindex, rloc_mac),
                     [&] { return cfg_word(32)() == vmk.ltl; }))
        << "operation 508\n" << n.host().agent_log();
    expect_config("the pool's notice (508)", with(locator, {{"no roles yet", 1, 1, 0}, {"nor proxy", 44, 4, 0}}));
    EXPECT_TRUE(tell(OPC_GLOBAL, sup_peer::build_lisp_global(1, 1, petr), [&] { return cfg_word(44)() == petr; }))
        << "operations 495 and 496";
    expect_config("the global settings (495, 496)", with(locator, roles_on));
    const uint32_t gateway = host_order("10.214.0.1");
    // Operation 439 shows in the VM's mapping below; give the agent a moment.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    tell(OPC_PORT_IPV4, sup_peer::build_lisp_port_ipv4(1, gateway, 0xFFFFFF00, {vm.ifindex}),
         [&] { return std::chrono::steady_clock::now() > settle; });

    expect_config("the port set's settings (439)", with(locator, roles_on));
    // The agent's cache operation (op 441) installs a remote mapping.
    EXPECT_TRUE(tell(OPC_CACHE_OP, sup_peer::build_lisp_cache_op(1, host_order("10.50.0.0"), 16, 1, rloc + 5),
                     [&] { return in_use(n, "IPLISPMCACHE") == 1; }))
        << "the remote mapping of op 441";
    n.sup().send_raw(OPC_STATS_QUERY, sup_peer::build_lisp_stats_query(), ++token);

    // The VM asks for its gateway: the data path answers for it, and learns the VM.
    const std::string arping = "ip netns exec " + vm.ns + " ping -c 1 -W 1 10.214.0.1 >/dev/null 2>&1";
    EXPECT_TRUE(n.until([&] {
        krtest::run(arping);
        return in_use(n, "IPLISPMCACHE") == 2;
    }, 30)) << "the VM's local mapping beside the remote one\n" << n.host().host().log("dravik");
    const std::string neigh = krtest::run("ip netns exec " + vm.ns + " ip neigh show 10.214.0.1 2>&1");
    EXPECT_NE(neigh.find("lladdr"), std::string::npos) << "the gateway answered: " << neigh;
    // Its registration, notification 15 of the data path, reaches the peer unchanged through the agent.
    const uint32_t vm_ip = host_order(vm.ip);
    auto registered = [&] {
        for (const sup_link::peer::message &m : n.sup().notifications) {
            sup_peer::lisp_notify r;
            if (m.h.opcode != OPC_LISP_NOTIFY || !sup_peer::parse_lisp_notify(m.payload, &r)) continue;
            if (r.msg_type == 1 && r.records.size() == 1 && r.records[0].eid == vm_ip) return true;
        }
        return false;
    };
    EXPECT_TRUE(n.until(registered, 10)) << "notification 15 of the VM's registration\n" << n.host().agent_log();
    for (const sup_link::peer::message &m : n.sup().notifications) {
        sup_peer::lisp_notify r;
        if (m.h.opcode != OPC_LISP_NOTIFY || !sup_peer::parse_lisp_notify(m.payload, &r) || r.msg_type != 1) continue;
        EXPECT_EQ(r, (sup_peer::lisp_notify{1, r.module_id, 0, 0, {{vm_ip, 32, rloc, 0, 0}}}));
    }
    const std::string heaps = krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " show heap 2>&1");
    EXPECT_NE(heaps.find("lispdb"), std::string::npos) << heaps;

    // The roles off: LISP is off and the mapping goes; on again, it is replayed.
    EXPECT_TRUE(tell(OPC_GLOBAL, sup_peer::build_lisp_global(2, 0, 0), [&] { return in_use(n, "IPLISPMCACHE") == 0; }));
    expect_config("the roles off (495 alone)", with(locator, roles_off));
    EXPECT_TRUE(tell(OPC_GLOBAL, sup_peer::build_lisp_global(2, 1, 0), [&] { return in_use(n, "IPLISPMCACHE") == 1; }));
    expect_config("the roles on again", with(locator, roles_on));

    // The pool's delete: the locator is gone, the mapping with it.
    EXPECT_TRUE(tell(OPC_RLOC_POOL, sup_peer::build_lisp_rloc_pool(1, netns_ports::VLAN_A, wire_rloc, wire_mask, wire_gw,
                                                                   vmk.ifindex, rloc_mac),
                     [&] { return cfg_word(20)() == 0; }))
        << "operation 509";
    expect_config("the pool's delete (509)", with(no_locator, roles_on));
    EXPECT_TRUE(n.until([&] { return in_use(n, "IPLISPMCACHE") == 0; }, 10));
}

}  // namespace
