// One LISP site on a running host (netns_ports.h, host_pair.h), as the
// supervisor test peer configures it through the LISP agent: the locator
// is the host's vmknic on VLAN 10 (167941), the tunnel router's roles are
// on (167938), and a virtual machine's port is a LISP port whose gateway is
// the first address of the site's EID subnet (167937); the agent's cache
// operation (167939, op 441) maps the far site. The two-site tests share it.
// Needs KR_KELTAR.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host_pair.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "overlay_host_util.h"
#include "sup_msgs_lisp.h"

namespace lisp_test {

using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::host_order;
using overlay_test::sh;

constexpr uint32_t OP_LISP_GET_CONFIG = 438;
constexpr uint32_t OPC_PORT_IPV4 = 167937, OPC_GLOBAL = 167938, OPC_CACHE_OP = 167939, OPC_RLOC_POOL = 167941;
constexpr uint32_t CACHE_ADD = 1, ACTION_ENCAP = 1, ACTION_NATIVE = 2;
// The uplinks carry 1500 bytes; the outer IPv4, UDP and LISP headers take 36.
constexpr uint32_t UNDERLAY_MTU = 1500, OVERLAY_MTU = UNDERLAY_MTU - 36;
const char *const RLOC_GATEWAY = "10.214.0.254";

// Site 'i' (1 or 2): its EID subnet 10.61.i.0/24, gateway .1, machine .2.
inline std::string site_net(int i) { return "10.61." + std::to_string(i) + ".0"; }
inline std::string site_gw(int i) { return "10.61." + std::to_string(i) + ".1"; }
inline std::string site_vm(int i) { return "10.61." + std::to_string(i) + ".2"; }

inline std::string keltar(netns_ports &n, const std::string &what)
{
    return krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " " + what + " 2>&1");
}

// A word of operation 438's record, all ones while it cannot be read.
inline uint32_t cfg_word(size_t at)
{
    uint8_t c[48] = {};
    if (kr_dpa_call_indirect1(OP_LISP_GET_CONFIG, 0, KR_DPA_COPY_OUT, c, sizeof c, nullptr) != 0) return 0xFFFFFFFFu;
    return at == 1 ? c[1] : kr_get_le32(c + at);
}

struct site {
    ns_port *up = nullptr, *vmk = nullptr, *vm = nullptr;
    std::string why;   // what failed, "" when the site is up
};

// One host's site 'i'. The vmknic comes before the machine or after it, so
// that the two hosts' ports (named by their order in each host) have
// different addresses.
inline site set_up(netns_ports &n, bool vmknic_first, int i)
{
    site s;
    auto fail = [&](const std::string &w) {
        s.why = w;
        return s;
    };
    if (!n.ready() || !n.start()) return fail("the host did not start: " + n.host().agent_log());
    if (std::string why = overlay_test::underlay_uplink(n, s.up); !why.empty()) return fail(why);
    if (std::string why = overlay_test::underlay_bridge(*s.up); !why.empty()) return fail(why);
    auto add_vmk = [&] {
        s.vmk = &n.add_vmknic(1);
        return n.acknowledged(*s.vmk) && n.access(*s.vmk, netns_ports::VLAN_A);
    };
    auto add_vm = [&] {
        s.vm = &n.add_vnic();
        return s.vm->ltl != 0 && n.acknowledged(*s.vm);
    };
    if (vmknic_first ? !(add_vmk() && add_vm()) : !(add_vm() && add_vmk()))
        return fail("the vmknic or the machine: " + n.host().agent_messages());

    // The machine's site address, its gateway the default route; its link
    // takes 1500 bytes, more than the overlay carries.
    const std::string vm = "ip netns exec " + s.vm->ns + " ";
    for (const std::string &c : {std::string("ip addr flush dev eth0"), "ip addr add " + site_vm(i) + "/24 dev eth0",
                                 "ip route add default via " + site_gw(i), std::string("ip link set lo up")})
        if (sh(vm + c) != 0) return fail("the machine: " + c);

    // The LISP configuration as the supervisor sends it. The pool's
    // addresses travel in network order, the others in host order.
    static uint32_t token = 0x7100;
    std::array<uint8_t, 6> mac{};
    unsigned v[6];
    if (sscanf(s.vmk->mac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return fail("the vmknic's MAC");
    for (int k = 0; k < 6; k++) mac[k] = (uint8_t)v[k];
    n.sup().send_raw(OPC_RLOC_POOL,
                     sup_peer::build_lisp_rloc_pool(0, netns_ports::VLAN_A, __builtin_bswap32(host_order(s.vmk->ip)),
                                                    __builtin_bswap32(0xFFFFFF00), __builtin_bswap32(host_order(RLOC_GATEWAY)),
                                                    s.vmk->ifindex, mac),
                     ++token);
    if (!n.until([&] { return cfg_word(32) == s.vmk->ltl; }, 10)) return fail("the locator: " + keltar(n, "show ip lisp"));
    n.sup().send_raw(OPC_GLOBAL, sup_peer::build_lisp_global(1, 1, 0), ++token);
    if (!n.until([&] { return cfg_word(1) == 1; }, 10)) return fail("the roles: " + keltar(n, "show ip lisp"));
    n.sup().send_raw(OPC_PORT_IPV4, sup_peer::build_lisp_port_ipv4(1, host_order(site_gw(i)), 0xFFFFFF00, {s.vm->ifindex}),
                     ++token);
    return s;
}

// The host's site answers its machine's ping to the gateway, and holds the
// machine's local mapping from then on: "" or what failed.
inline std::string gateway_answers(netns_ports &n, const site &s, int i)
{
    const std::string ping = "ip netns exec " + s.vm->ns + " ping -c 1 -W 1 " + site_gw(i);
    if (!n.until([&] { return sh(ping) == 0; }, 30))
        return "no answer from the gateway " + site_gw(i) + ":\n" + keltar(n, "show ip lisp stats");
    const std::string local = keltar(n, "show ip lisp map-cache local");
    if (local.find(site_vm(i)) == std::string::npos) return "no local mapping of the machine:\n" + local;
    return "";
}

// The rows of keltar's map-cache listing 'what', split into words.
inline std::vector<std::vector<std::string>> rows(netns_ports &n, const std::string &what, std::string *text = nullptr)
{
    const std::string out = keltar(n, what);
    if (text != nullptr) *text = out;
    std::vector<std::vector<std::string>> r;
    for (const std::string &l : krtest::lines(out)) {
        std::istringstream in(l);
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        if (!w.empty()) r.push_back(w);
    }
    return r;
}

inline bool has_row(const std::vector<std::vector<std::string>> &r, const std::vector<std::string> &want)
{
    for (const std::vector<std::string> &w : r)
        if (w.size() >= want.size() && std::equal(want.begin(), want.end(), w.begin())) return true;
    return false;
}

// The agent's cache message that maps 'prefix'/'len' to 'locator' ('action'
// 1 encapsulates, 2 forwards natively), and keltar listing the mapping as
// 'shown' (its locator column, and the state): "" or what failed.
inline std::string map_remote(netns_ports &n, const std::string &prefix, const std::string &locator, uint32_t len = 24,
                       uint32_t action = ACTION_ENCAP, const std::string &shown = "")
{
    static uint32_t token = 0x7200;
    n.sup().send_raw(OPC_CACHE_OP,
                     sup_peer::build_lisp_cache_op(CACHE_ADD, host_order(prefix), len, action, host_order(locator)),
                     ++token);
    std::string listed;
    const bool ok = n.until([&] {
        return has_row(rows(n, "show ip lisp map-cache remote", &listed),
                       {prefix, "Remote", shown.empty() ? locator : shown, "Complete"});
    }, 10);
    return ok ? "" : "the remote mapping of " + prefix + " is not listed:\n" + listed;
}

}  // namespace lisp_test
