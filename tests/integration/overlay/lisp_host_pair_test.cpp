// Two LISP sites on two running hosts over one underlay (host_pair.h,
// lisp_sites.h).
// On each host the supervisor test peer configures LISP through the LISP
// agent: the locator is the host's vmknic on VLAN 10 (167941), the tunnel
// router's roles are on (167938), and a virtual machine's port is a LISP
// port whose gateway is the first address of the site's EID subnet
// (167937). Each machine pings its gateway, which answers it and so learns
// its local mapping; then each host's map cache gets the far site's prefix
// behind the far locator as the agent's cache operation (167939, op 441).
// The machines ping each other and an iperf3 TCP run crosses; a capture on
// the underlay reads in tshark as LISP data between the two locators with
// the machines' addresses inside. A ping with DF set past the overlay MTU is
// answered with fragmentation needed carrying the next-hop MTU, which the
// machine's stack caches and tracepath reports. keltar lists the first
// host's map cache as a user runs it, looks entries up and clears the
// remote ones; the supervisor pages the same listing by cookie.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host_pair.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "lisp_sites.h"
#include "netns_ports.h"
#include "ns_capture.h"
#include "overlay_host_util.h"
#include "sup_msgs_lisp.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::host_order;
using overlay_test::sh;
using namespace lisp_test;

// A multi-line text on one line of the exchange.
std::string one_line(std::string s)
{
    for (char &c : s)
        if (c == '\n') c = '|';
    return s;
}

// The second host, in the child: site 2, then its orders.
//   map PREFIX LOCATOR   map_remote
//   keltar ARGS          keltar's output on one line
int second_host(overlay_test::channel c)
{
    netns_ports n("lspb");
    site s = set_up(n, false, 2);
    if (s.why.empty()) s.why = gateway_answers(n, s, 2);
    if (!s.why.empty()) {
        c.say("fail " + one_line(s.why));
        return 1;
    }
    c.say("ready " + s.up->ns + " " + s.vmk->ip + " " + s.vm->ns);
    for (;;) {
        // The supervisor stays heard while the orders are awaited.
        n.until([&] { return c.readable(); }, 1);
        if (!c.readable()) continue;
        std::string l;
        if (!c.line(l) || l == "done") return 0;
        std::istringstream in(l);
        std::string what, rest;
        in >> what;
        std::getline(in >> std::ws, rest);
        if (what == "map") {
            std::istringstream m(rest);
            std::string prefix, locator;
            m >> prefix >> locator;
            const std::string why = map_remote(n, prefix, locator);
            c.say(why.empty() ? "ok" : "fail " + one_line(why));
        } else if (what == "keltar") {
            c.say(one_line(keltar(n, rest)));
        } else {
            c.say("fail unknown order " + l);
        }
    }
}

class LispHostPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("command -v bridge") != 0) GTEST_SKIP() << "needs bridge (apt-get install -y iproute2)";
    }
};

TEST_F(LispHostPair, SitesOnTwoHostsTalkThroughTheirLocators)
{
    overlay_test::child_host b(second_host);
    ASSERT_TRUE(b.started());
    netns_ports n("lspa");
    site a = set_up(n, true, 1);
    ASSERT_EQ(a.why, "");
    // A ping to the LISP gateway address is answered.
    ASSERT_EQ(gateway_answers(n, a, 1), "");
    std::istringstream ready(b.ask("", &n));
    std::string word, b_up_ns, b_rloc, b_vm_ns;
    ready >> word >> b_up_ns >> b_rloc >> b_vm_ns;
    ASSERT_EQ(word, "ready") << ready.str();
    ASSERT_NE(b_rloc, a.vmk->ip);

    ASSERT_TRUE(overlay_test::join_underlays(a.up->ns, b_up_ns, "krlu" + std::to_string(getpid())));
    ASSERT_EQ(map_remote(n, site_net(2), b_rloc), "");
    ASSERT_EQ(b.ask("map " + site_net(1) + " " + a.vmk->ip, &n), "ok");

    auto vm_sh = [&](const std::string &cmd) { return sh("ip netns exec " + a.vm->ns + " " + cmd) == 0; };
    auto stats = [&] {
        return "first host:\n" + keltar(n, "show ip lisp stats") + keltar(n, "show ip lisp map-cache") +
               "second host:\n" + b.ask("keltar show ip lisp stats", &n);
    };
    const bool tshark = sh("command -v tshark") == 0 && sh("command -v tcpdump") == 0;
    std::unique_ptr<krtest::ns_capture> cap;
    if (tshark)
        cap = std::make_unique<krtest::ns_capture>(n, *a.up, "udp port 4341",
                                                   std::vector<std::string>{"--immediate-mode", "-s", "160"});
    else
        std::cout << "tshark or tcpdump is not installed (apt-get install -y tshark tcpdump): the capture skipped\n";
    ASSERT_TRUE(n.until([&] { return vm_sh("ping -c 1 -W 1 " + site_vm(2)); }, 30)) << stats();
    EXPECT_TRUE(vm_sh("ping -c 3 -i 0.2 -W 1 " + site_vm(2))) << stats();
    EXPECT_EQ(sh("ip netns exec " + b_vm_ns + " ping -c 2 -i 0.2 -W 1 " + site_vm(1)), 0) << stats();

    // A ping with DF set past the overlay MTU, from a machine whose own link
    // takes 1500 bytes, is answered by its gateway with fragmentation needed
    // and the overlay's MTU: the machine's stack caches that path MTU, a ping
    // that fits it crosses, and tracepath finds it, the gateway and the far
    // locator answering the first two hops' probes with time exceeded.
    const std::string too_big = krtest::run("ip netns exec " + a.vm->ns + " ping -c 2 -i 0.3 -W 1 -M do -s " +
                                            std::to_string(UNDERLAY_MTU - 28) + " " + site_vm(2) + " 2>&1");
    EXPECT_NE(too_big.find("From " + site_gw(1)), std::string::npos) << too_big;
    EXPECT_NE(too_big.find("mtu = " + std::to_string(OVERLAY_MTU)), std::string::npos) << too_big << stats();
    const std::string route = krtest::run("ip netns exec " + a.vm->ns + " ip route get " + site_vm(2) + " 2>&1");
    EXPECT_NE(route.find("mtu " + std::to_string(OVERLAY_MTU)), std::string::npos) << route;
    const std::string fits = krtest::run("ip netns exec " + a.vm->ns + " ping -c 3 -i 0.3 -W 1 -M do -s " +
                                         std::to_string(OVERLAY_MTU - 28) + " " + site_vm(2) + " 2>&1");
    EXPECT_NE(fits.find(" 0% packet loss"), std::string::npos) << "a ping that fits the path MTU:\n" << fits;
    if (sh("command -v tracepath") == 0) {
        const std::string trace = krtest::run("ip netns exec " + a.vm->ns + " tracepath -n -m 4 " + site_vm(2) + " 2>&1");
        EXPECT_NE(trace.find("pmtu " + std::to_string(OVERLAY_MTU)), std::string::npos) << trace;
        EXPECT_NE(trace.find(" 1:  " + site_gw(1) + " "), std::string::npos) << trace;
        EXPECT_NE(trace.find(" 2:  " + b_rloc + " "), std::string::npos) << trace;
        EXPECT_NE(trace.find(site_vm(2) + " "), std::string::npos) << trace;
    } else {
        std::cout << "tracepath is not installed (apt-get install -y iputils-tracepath): its step skipped\n";
    }

    // A TCP transfer of 4 MiB across, with the path MTU the machine learnt:
    // iperf3 ends without an error, every byte sent. iperf3 may send past -n
    // by part of a block, and its receiver's count leaves out the last
    // interval's tail: the first is a floor, the second only seen.
    const bool iperf3 = sh("command -v iperf3") == 0;
    if (iperf3) {
        const std::string json = "/tmp/krlisp_iperf_" + std::to_string(getpid()) + ".json";
        sh("ip netns exec " + b_vm_ns + " timeout 40 iperf3 -s -1 -B " + site_vm(2) + " >/dev/null 2>&1 &");
        n.until([&] { return sh("ip netns exec " + b_vm_ns + " ss -ltn | grep -q " + site_vm(2) + ":5201") == 0; }, 5);
        sh("ip netns exec " + a.vm->ns + " timeout 30 iperf3 -c " + site_vm(2) + " -n 4M -J --logfile " + json);
        const std::string got = krtest::run("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                            "e=d[\"end\"]; s=e[\"sum_sent\"][\"bytes\"]; "
                                            "print(d.get(\"error\", \"\"), s >= 4 << 20, e[\"sum_received\"][\"bytes\"] > 0)' " +
                                            json + " 2>&1");
        unlink(json.c_str());
        EXPECT_EQ(overlay_test::trimmed(got), " True True") << got << stats();
    } else {
        std::cout << "iperf3 is not installed (apt-get install -y iperf3): the TCP transfer skipped\n";
    }

    if (tshark) {
        n.until([] { return false; }, 1);
        cap->stop();
        // Every frame is LISP data between the two locators, with the
        // header this host writes: no flags, outer TTL 255, UDP port 4341.
        const std::string fields = krtest::run("tshark -r " + cap->file() +
                                               " -T fields -E occurrence=f -e lisp-data.flags -e ip.src -e ip.dst"
                                               " -e ip.ttl -e udp.dstport 2>/dev/null");
        const std::string there = a.vmk->ip + "\t" + b_rloc, back = b_rloc + "\t" + a.vmk->ip;
        size_t frames = 0;
        for (const std::string &l : krtest::lines(fields)) {
            if (l.empty()) continue;
            frames++;
            SCOPED_TRACE(l);
            std::istringstream w(l);
            std::string flags, src, dst, ttl, port;
            w >> flags >> src >> dst >> ttl >> port;
            EXPECT_EQ(flags, "0x00") << "no nonce, no locator-status bits announced";
            EXPECT_TRUE(src + "\t" + dst == there || src + "\t" + dst == back);
            EXPECT_EQ(ttl, "255");
            EXPECT_EQ(port, "4341");
        }
        // Inside: the pings both ways, and the TCP transfer.
        auto count = [&](const std::string &filter) {
            return krtest::lines(krtest::run("tshark -r " + cap->file() + " -Y '" + filter + "' 2>/dev/null")).size();
        };
        const std::string inner = "lisp-data && ip.src == " + a.vmk->ip + " && ip.dst == " + b_rloc;
        const std::string inner_back = "lisp-data && ip.src == " + b_rloc + " && ip.dst == " + a.vmk->ip;
        EXPECT_GE(count(inner + " && icmp.type == 8 && ip.src == " + site_vm(1) + " && ip.dst == " + site_vm(2)), 4u)
            << fields << cap->report();
        EXPECT_GE(count(inner_back + " && icmp.type == 0 && ip.src == " + site_vm(2) + " && ip.dst == " + site_vm(1)), 4u);
        EXPECT_GE(count(inner_back + " && icmp.type == 8 && ip.src == " + site_vm(2)), 2u) << "the far machine's pings";
        if (iperf3) {
            EXPECT_GE(count(inner + " && tcp.dstport == 5201 && tcp.len > 0"), 100u) << "the transfer's segments";
            EXPECT_GE(count(inner_back + " && tcp.srcport == 5201"), 20u) << "and its acknowledgements";
        }
        EXPECT_GT(frames, 0u);
    }

    overlay_test::iperf(n, a.vm->ns, b_vm_ns, site_vm(2), "lisp pair");

    // keltar on the first host, as a user runs it: the local mapping with its
    // gateway and the internal VLAN, the remote one with its locator, and a
    // native-forward one as a non-LISP destination.
    ASSERT_EQ(map_remote(n, "10.99.0.0", "0.0.0.0", 16, ACTION_NATIVE, "Non-LISP"), "");
    std::string text;
    const auto all = rows(n, "show ip lisp map-cache", &text);
    EXPECT_TRUE(has_row(all, {"EID", "Type", "Locator/GW", "State/VLAN", "LTL"})) << text;
    EXPECT_TRUE(has_row(all, {site_vm(1), "Local", site_gw(1), "0000003970"})) << text;
    EXPECT_TRUE(has_row(all, {site_net(2), "Remote", b_rloc, "Complete"})) << text;
    EXPECT_TRUE(has_row(all, {"10.99.0.0", "Remote", "Non-LISP", "Complete"})) << text;
    const auto local = rows(n, "show ip lisp map-cache local", &text);
    EXPECT_TRUE(has_row(local, {site_vm(1), "Local"})) << text;
    EXPECT_FALSE(has_row(local, {site_net(2)})) << text;
    EXPECT_TRUE(has_row(rows(n, "show ip lisp map-cache " + site_vm(1), &text), {site_vm(1), "Local", site_gw(1)}))
        << text;
    struct no_entry {
        const char *what;
        std::string args;
    } none[] = {
        {"a local EID looked up as remote", "show ip lisp map-cache remote " + site_vm(1)},
        {"a remote EID looked up as local", "show ip lisp map-cache local 10.61.2.2"},
        {"an address without a mapping of its own", "show ip lisp map-cache-stats 10.61.3.1"},
    };
    for (const no_entry &c : none) {
        SCOPED_TRACE(c.what);
        const std::string out = keltar(n, c.args);
        EXPECT_NE(out.find("No matching entry found."), std::string::npos) << out;
        EXPECT_EQ(out.find(" Local "), std::string::npos) << out;
    }
    for (const char *bad : {"10.61.1", "10.61.1.2.1", "300.61.1.2"})
        EXPECT_NE(keltar(n, std::string("show ip lisp map-cache ") + bad).find("Bad argument."), std::string::npos) << bad;
    // The remote mapping counted the packets it carried both ways.
    bool counted = false;
    for (const std::vector<std::string> &w : rows(n, "show ip lisp map-cache-stats", &text))
        if (w.size() == 5 && w[0] == site_net(2) && w[2] == b_rloc)
            counted = std::stoul(w[3]) > 0 && std::stoul(w[4]) > 0;
    EXPECT_TRUE(counted) << text;
    // The supervisor pages the listing one entry a call, each asked for by
    // the EID of the entry before, prefixes shorter than /32 among them, and
    // sees the non-LISP destination's locator where keltar says Non-LISP.
    struct page {
        const char *what;
        std::string line;
        int pieces;
        std::vector<std::vector<std::string>> listed, not_listed;
    } pages[] = {
        {"every entry",
         "keltar show ip lisp map-cache",
         3,
         {{site_vm(1), "Local"}, {site_net(2), "Remote", b_rloc, "Complete"}, {"10.99.0.0", "Remote", "0.0.0.0", "Complete"}},
         {}},
        {"the remote ones",
         "keltar show ip lisp map-cache remote",
         2,
         {{site_net(2), "Remote", b_rloc}, {"10.99.0.0", "Remote", "0.0.0.0"}},
         {{site_vm(1)}}},
        {"the local one", "keltar show ip lisp map-cache local", 1, {{site_vm(1), "Local"}}, {{site_net(2)}, {"10.99.0.0"}}},
    };
    for (const page &pg : pages) {
        SCOPED_TRACE(pg.what);
        int pieces = 0;
        const std::string joined = overlay_test::paged(n, pg.line, &pieces);
        EXPECT_EQ(pieces, pg.pieces) << joined;
        std::vector<std::vector<std::string>> got;
        for (const std::string &l : krtest::lines(joined)) {
            std::istringstream in(l);
            std::vector<std::string> w;
            for (std::string x; in >> x;) w.push_back(x);
            if (!w.empty()) got.push_back(w);
        }
        for (const auto &want : pg.listed) EXPECT_TRUE(has_row(got, want)) << want[0] << "\n" << joined;
        for (const auto &want : pg.not_listed) EXPECT_FALSE(has_row(got, want)) << want[0] << "\n" << joined;
    }
    struct refusal {
        std::string args, says;
    } refusals[] = {
        {"local cookie", "Error: no cookie param found"},
        {"remote next 5", "Invalid argument next"},
        {"300.1.1.1", "Bad argument."},
    };
    for (const refusal &r : refusals) {
        const std::optional<sup_peer::remote_cli_rsp> got = overlay_test::remote_cli(n, "keltar show ip lisp map-cache " + r.args);
        ASSERT_TRUE(got.has_value()) << r.args;
        EXPECT_NE(got->output.find(r.says), std::string::npos) << r.args << ": " << got->output;
        EXPECT_EQ(got->more, 0u) << r.args;
    }

    // Clearing the map cache without an EID takes the remote mappings only.
    keltar(n, "clear ip lisp map-cache");
    const auto after = rows(n, "show ip lisp map-cache", &text);
    EXPECT_TRUE(has_row(after, {site_vm(1), "Local"})) << text;
    EXPECT_FALSE(has_row(after, {site_net(2)})) << text;
    EXPECT_FALSE(has_row(after, {"10.99.0.0"})) << text;
}

}  // namespace
