// A multi-MAC virtual machine moved between two running hosts that share a
// segment over a VXLAN underlay, each host with its own vmkhost, corvald and
// supervisor test peer: on each a vmknic made its encapsulation interface,
// an uplink into a namespace of its own, the two namespaces bridged to one
// link. The old host (card 3) learns the machine's addresses from its
// namespace's traffic and names its own vmknic as its endpoint; vmkhostctl
// move carries the port's texts to the host of card 5, which restores the
// addresses and the previous-host record and, once the port forwards, sends
// its MAC clean frame to the old host's endpoint in VXLAN, where the old host
// takes it as a clean request for its segment. The new host runs in a child
// process (a host's client channel and namespace names are one per process)
// and takes its orders over a pipe.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_capture.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

constexpr uint32_t OP_SET_CARD = 55, OP_SET_ADMIN_STATE = 30, OP_SET_PORT_MTU = 41, OP_GET_MAC = 68,
                   OP_XFACE_INFO = 614, OP_SET_INTERFACE = 626, OP_VTEP_ADD = 720, OP_SEGMENT_MODE = 722,
                   OP_SEG_MAP = 734, OP_MULTI_MAC = 735, OP_SEGMENT_IDS = 750;
constexpr uint32_t MAPPED_VLAN = 100;
const char *const PORT_GROUP_PROP = "com.vmware.common.port.portgroupid";

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

uint32_t host_order(const std::string &dotted)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
    return a << 24 | b << 16 | c << 8 | d;
}

bool u32_op(uint32_t op, uint32_t arg, uint32_t v)
{
    uint8_t b[4];
    kr_put_le32(b, v);
    return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, b, sizeof b, nullptr) == 0;
}

uint32_t active_ip(uint32_t ltl)
{
    uint8_t rec[20] = {};
    if (kr_dpa_call_indirect1(OP_XFACE_INFO, ltl, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) != 0) return 0;
    return kr_get_le32(rec + 4);
}

// The supervisor's multi-MAC setting of a port and its map of VLAN 'vlan'
// to software domain 'swbd'.
bool multi_mac(uint32_t ltl, uint32_t vlan, uint32_t swbd)
{
    constexpr size_t HDR = 216;
    uint8_t r[HDR + 8] = {};
    r[0] = 1;   // add
    kr_put_le32(&r[8], 1);
    kr_put_le32(&r[12], 1);
    kr_put_le32(&r[16], ltl);
    kr_put_le32(&r[HDR], swbd);
    kr_put_le32(&r[HDR + 4], vlan);
    uint32_t len = sizeof r;
    return kr_dpa_call_indirect1(OP_SEG_MAP, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, r, 0, &len) == 0 &&
           u32_op(OP_MULTI_MAC, ltl, 1);
}

// The addresses the IP database holds on 'ltl', dotted.
std::vector<std::string> learnt(uint32_t ltl)
{
    std::vector<std::string> out;
    std::vector<uint8_t> rec(KR_IPDB_RECORD_SIZE, 0);
    while (kr_dpa_call_indirect1(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec.data(),
                                 (uint32_t)rec.size(), nullptr) == 0 &&
           kr_get_le32(rec.data()) != 0) {
        if (kr_get_le32(&rec[KR_IPDB_REC_LTL]) != ltl) continue;
        const uint32_t ip = kr_get_le32(&rec[KR_IPDB_REC_IP]);
        out.push_back(std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
                      std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A text and its closing zero in hex.
std::string hex_text(const std::string &t)
{
    std::string out;
    for (unsigned char ch : t + '\0') {
        char h[3];
        snprintf(h, sizeof h, "%02x", ch);
        out += h;
    }
    return out;
}

// The host's log ring (hasbel) on 'root'.
std::string ring(const std::string &root)
{
    return krtest::run("KR_HOST_ROOT='" + root + "' " KR_HASBEL " show last 20000 2>&1");
}

std::string hasbel(const std::string &root, const std::string &args)
{
    return krtest::run("KR_HOST_ROOT='" + root + "' " KR_HASBEL " " + args + " 2>&1");
}

struct channel {
    int in = -1, out = -1;
    std::string buf;
    bool readable() const
    {
        if (buf.find('\n') != std::string::npos) return true;
        pollfd p{in, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    bool line(std::string &l)
    {
        for (;;) {
            if (size_t nl = buf.find('\n'); nl != std::string::npos) {
                l = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return true;
            }
            char c[256];
            ssize_t got = read(in, c, sizeof c);
            if (got <= 0) return false;
            buf.append(c, (size_t)got);
        }
    }
    void say(const std::string &l) const
    {
        const std::string t = l + "\n";
        ssize_t w = write(out, t.data(), t.size());
        (void)w;
    }
};

// One host's uplink on VLAN 10 and vmknic, the encapsulation interface with
// its address taken by the data path; the segment replicating head end and
// the uplink's namespace a silent bridge of the underlay.
struct side {
    ns_port *up = nullptr, *vmk = nullptr;
    uint32_t seg = 0;
    std::string why;
};

side set_up(netns_ports &n, bool old_host)
{
    side s;
    auto fail = [&](const std::string &w) {
        s.why = w;
        return s;
    };
    if (!n.ready() || !n.start()) return fail("the host did not start: " + n.host().agent_log());
    s.up = &n.add_uplink(1);
    if (s.up->ltl == 0) return fail("no uplink");
    const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() + " access " +
                                         std::to_string(netns_ports::VLAN_A) + " " + std::to_string(s.up->ltl) + " 2>&1");
    if (said.find("ltl " + std::to_string(s.up->ltl)) == std::string::npos) return fail("uplink: " + said);
    if (!netns_ports::forward_vlans(*s.up) || !u32_op(OP_SET_ADMIN_STATE, s.up->ltl, 1) ||
        !u32_op(OP_SET_PORT_MTU, s.up->ltl, 1500))
        return fail("the uplink's state");
    // The hosts' ports take addresses and MACs by their order: a second
    // uplink, unused, comes before the new host's vmknic and after the old
    // host's, so that the vmknics and the machine each have their own.
    if (!old_host && n.add_uplink(2).ltl == 0) return fail("the new host's second uplink");
    s.vmk = &n.add_vmknic(1);
    if (old_host && n.add_uplink(2).ltl == 0) return fail("the old host's second uplink");
    if (!n.acknowledged(*s.vmk) || !n.access(*s.vmk, netns_ports::VLAN_A) || !u32_op(OP_SET_INTERFACE, s.vmk->ltl, 1) ||
        !n.until([&] { return active_ip(s.vmk->ltl) == host_order(s.vmk->ip); }, 20))
        return fail("the vmknic: " + n.host().agent_messages());
    s.seg = netns_ports::hwbd_of_swbd(netns_ports::SEGMENT_SWBD);
    uint8_t replicate = 1;
    if (s.seg == 0 || kr_dpa_call_indirect1(OP_SEGMENT_MODE, s.seg, KR_DPA_COPY_IN, &replicate, 1, nullptr) != 0)
        return fail("the segment");
    const std::string u = "ip netns exec " + s.up->ns + " ";
    for (const char *c : {"sysctl -qw net.ipv6.conf.all.disable_ipv6=1", "sysctl -qw net.ipv6.conf.default.disable_ipv6=1",
                          "ip addr flush dev eth0", "ip link add br0 type bridge", "ip link set eth0 master br0",
                          "ip link set br0 up"})
        if (sh(u + c) != 0) return fail(std::string("underlay: ") + c);
    return s;
}

// The new host, card 5, in the child: set up, then one order a line until
// the parent says "done" or goes.
//   vtep IP            the old host's endpoint in the segment's VTEP list
//   arrived MAC NAME   the moved port, found by its MAC, attached, put in the
//                      segment, multi-MAC with VLAN 100 mapped to it, then
//                      set forwarding: answers "ok LTL" and the addresses
//                      the IP database holds on it
int new_host(channel c)
{
    netns_ports n("vxmvb");
    side s = set_up(n, false);
    if (!s.why.empty()) {
        c.say("fail " + s.why);
        return 1;
    }
    const std::string root = n.host().root();
    for (const char *w : {"kripdb", "kripdb_pod", "krvxlan_pod", "dravik"})
        if (!trimmed(hasbel(root, std::string("debug ") + w + " all")).empty()) {
            c.say(std::string("fail debug ") + w);
            return 1;
        }
    c.say("ready " + s.up->ns + " " + s.vmk->ip + " " + root);
    for (;;) {
        n.until([&] { return c.readable(); }, 1);
        if (!c.readable()) continue;
        std::string l;
        if (!c.line(l) || l == "done") return 0;
        std::istringstream in(l);
        std::string what, arg, name;
        in >> what >> arg >> name;
        if (what == "vtep") {
            uint8_t r[12] = {};
            kr_put_le32(r, host_order(arg));
            c.say(kr_dpa_call_indirect1(OP_VTEP_ADD, s.seg, KR_DPA_COPY_IN, r, sizeof r, nullptr) == 0 ? "ok" : "fail");
        } else if (what == "arrived") {
            ns_port p;
            p.mac = arg;
            p.name = "moved";
            unsigned v[6];
            uint8_t m[6];
            sscanf(arg.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
            for (int k = 0; k < 6; k++) m[k] = (uint8_t)v[k];
            n.until([&] {
                for (uint32_t ltl = 49; ltl <= 560 && p.ltl == 0; ltl++) {
                    uint8_t got[6] = {};
                    uint32_t count = sizeof got;
                    if (kr_dpa_call_indirect1(OP_GET_MAC, ltl, KR_DPA_COPY_OUT | KR_DPA_COUNTED, got, 0, &count) == 0 &&
                        memcmp(got, m, 6) == 0)
                        p.ltl = ltl;
                }
                return p.ltl != 0;
            }, 10);
            // The supervisor attaches it, makes it a member of the segment
            // and gives it its multi-MAC map; forwarding then sends the clean frame.
            std::string failed;
            auto step = [&](bool ok, const char *what) {
                if (!ok && failed.empty()) failed = what;
                return failed.empty();
            };
            auto ctl = [&](const std::string &cmd) { return n.host().host().ctl(cmd).compare(0, 2, "ok") == 0; };
            step(p.ltl != 0, "no LTL") &&
                step(ctl("port set " + name + " prop " + PORT_GROUP_PROP + " " + hex_text("netns-ports")), "port group") &&
                step(ctl("port down " + name) && ctl("port up " + name), "port up") && step(n.acknowledged(p), "attach") && step(n.segment(p), "segment") &&
                step(u32_op(OP_SEGMENT_IDS, 0, 0), "segment ids") &&
                step(multi_mac(p.ltl, MAPPED_VLAN, netns_ports::SEGMENT_SWBD), "multi-MAC") &&
                step(netns_ports::forward_vlan(p, netns_ports::SEGMENT_SWBD), "forwarding");
            // The attach's learning runs in the agent's call.
            if (failed.empty()) n.until([&] { return learnt(p.ltl).size() >= 2; }, 5);
            std::string answer = "ok " + std::to_string(p.ltl);
            for (const std::string &ip : learnt(p.ltl)) answer += " " + ip;
            c.say(failed.empty() ? answer : "fail the moved port, LTL " + std::to_string(p.ltl) + ": " + failed);
        } else {
            c.say("fail unknown order " + l);
        }
    }
}

class VxlanMoveHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("command -v bridge") != 0) GTEST_SKIP() << "needs bridge (apt-get install -y iproute2)";
        if (sh("command -v tshark") != 0 || sh("command -v tcpdump") != 0)
            GTEST_SKIP() << "needs tshark and tcpdump (apt-get install -y tshark tcpdump)";
    }
};

TEST_F(VxlanMoveHost, AMovedMultiMacPortCleansBehindTheOldHost)
{
    int to_b[2], from_b[2];
    ASSERT_EQ(pipe(to_b), 0);
    ASSERT_EQ(pipe(from_b), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t b = fork();
    ASSERT_GE(b, 0);
    if (b == 0) {
        close(to_b[1]);
        close(from_b[0]);
        int rc = new_host(channel{to_b[0], from_b[1], ""});
        fflush(stdout);
        _exit(rc);
    }
    close(to_b[0]);
    close(from_b[1]);
    channel c{from_b[0], to_b[1], ""};
    struct reap {
        pid_t pid;
        channel &c;
        ~reap()
        {
            c.say("done");
            close(c.out);
            for (int i = 0; i < 300; i++) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) return;
                usleep(100000);
            }
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{b, c};

    // The old host with the machine in the segment, its addresses tracked.
    netns_ports n("vxmva");
    side a = set_up(n, true);
    ASSERT_EQ(a.why, "");
    ns_port &vm = n.add_vnic();
    ASSERT_TRUE(n.acknowledged(vm) && n.segment(vm)) << n.host().agent_messages();
    // Its distributed port, under which its port group moves with it.
    ASSERT_EQ(n.host().host().ctl("port set " + vm.name + " dvport 301"), "ok\n");
    ASSERT_EQ(n.host().host().ctl("port set " + vm.name + " prop " + PORT_GROUP_PROP + " " + hex_text("netns-ports")), "ok\n");
    ASSERT_TRUE(u32_op(OP_SEGMENT_IDS, 0, 0));
    ASSERT_TRUE(u32_op(OP_MULTI_MAC, vm.ltl, 1));
    // A security-group tag makes the port's addresses tracked.
    uint8_t sgt[KR_WQS_SGT_CFG_HDR + 4] = {};
    kr_put_le16(sgt + KR_WQS_CFG_SGT, 77);
    kr_put_le32(sgt + KR_WQS_CFG_COUNT, 1);
    kr_put_le32(sgt + KR_WQS_CFG_LTLS, vm.ltl);
    uint32_t sgt_len = sizeof sgt;
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_SGT, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, sgt, 0, &sgt_len), 0);
    const std::string root_a = n.host().root();
    ASSERT_EQ(trimmed(hasbel(root_a, "debug kr_dp_threads all")), "");

    auto ask = [&](const std::string &order) {
        if (!order.empty()) c.say(order);
        std::string l;
        n.until([&] { return c.readable(); }, 120);
        if (!c.readable() || !c.line(l)) return std::string("fail: the new host went");
        return l;
    };
    std::istringstream ready(ask(""));
    std::string word, b_up_ns, b_vmk_ip, root_b;
    ready >> word >> b_up_ns >> b_vmk_ip >> root_b;
    ASSERT_EQ(word, "ready") << ready.str();
    const std::string link = "krvm" + std::to_string(getpid());
    ASSERT_EQ(sh("ip netns exec " + a.up->ns + " ip link add " + link + " type veth peer name " + link + " netns " +
                 b_up_ns), 0);
    for (const std::string &ns : {a.up->ns, b_up_ns})
        ASSERT_EQ(sh("ip netns exec " + ns + " ip link set " + link + " master br0 up"), 0) << ns;
    ASSERT_EQ(ask("vtep " + a.vmk->ip), "ok");

    // The machine's two addresses, each seen in its ARP requests.
    const std::string vm_ns = "ip netns exec " + vm.ns + " ";
    const std::string addrs[2] = {"10.214.79.1", "10.214.79.2"};
    ASSERT_EQ(sh(vm_ns + "ip addr flush dev eth0"), 0);
    for (const std::string &ip : addrs) ASSERT_EQ(sh(vm_ns + "ip addr add " + ip + "/24 dev eth0"), 0) << ip;
    for (const std::string &ip : addrs) sh(vm_ns + "ping -c 1 -W 1 -I " + ip + " 10.214.79.200");
    ASSERT_TRUE(n.until([&] { return learnt(vm.ltl) == std::vector<std::string>(addrs, addrs + 2); }, 10))
        << "learnt on the old host: " << ::testing::PrintToString(learnt(vm.ltl));
    ASSERT_TRUE(u32_op(OP_SET_CARD, 0, 3));

    const std::string mac = vm.mac;
    ASSERT_EQ(hasbel(root_b, "clear"), "Cleared log\n");
    const std::string moved = krtest::run(std::string(KR_VMKHOSTCTL) + " --root " + root_a + " move " + vm.name + " " +
                                          root_b + " 2>&1");
    ASSERT_EQ(moved.compare(0, 3, "ok\n"), 0) << moved;

    // The new host restored what the old one knew: the two addresses and
    // the old host's card and endpoint.
    std::string r;
    n.until([&] { return (r = ring(root_b)).find("has vMotioned") != std::string::npos; }, 10);
    for (const std::string &ip : addrs)
        EXPECT_NE(r.find("kripdb: POD IPDB Entry IP Address " + ip), std::string::npos) << ip << "\n" << r;
    EXPECT_NE(r.find("krvxlan: POD Num Vteps 1"), std::string::npos) << r;
    EXPECT_NE(r.find("krvxlan: POD VTEP IP 0 " + a.vmk->ip), std::string::npos) << r;
    EXPECT_NE(r.find("has vMotioned from slot 3 to slot 5"), std::string::npos) << r;

    // Forwarding on the new host: its clean frame crosses the underlay to
    // the old host's endpoint.
    krtest::ns_capture cap(n, *a.up, "udp port 8472", {"--immediate-mode"});
    ASSERT_TRUE(cap.listening()) << cap.report();
    ASSERT_EQ(hasbel(root_a, "clear"), "Cleared log\n");
    const std::string arrived = ask("arrived " + mac + " " + vm.name);
    ASSERT_EQ(arrived.compare(0, 3, "ok "), 0) << arrived;
    // Attached there, the restored addresses are the new host's own.
    EXPECT_EQ(arrived.substr(std::min(arrived.size(), arrived.find(' ', 3) + 1)), addrs[0] + " " + addrs[1]) << arrived;
    // The old host takes it as a clean request for its own domain of the segment.
    const std::string entered = "Cache Node Inserted First in list of hwbd:" + std::to_string(a.seg),
                      taken = "Processing entry [state:1,module:3]";
    // A reader of the ring suspends the log while it reads: the lines are
    // let come before the first look.
    n.until([] { return false; }, 2);
    for (int i = 0; i < 8 && (r = ring(root_a)).find(taken) == std::string::npos; i++) n.until([] { return false; }, 1);
    cap.stop();
    EXPECT_NE(r.find(entered), std::string::npos) << r << "\nthe new host:\n" << ring(root_b);
    EXPECT_NE(r.find(taken), std::string::npos) << r;

    const std::string fields = krtest::run("tshark -r " + cap.file() +
                                           " -d udp.port==8472,vxlan -Y 'vxlan && eth.dst == 01:80:c2:00:00:0e'"
                                           " -T fields -e ip.dst -e vxlan.vni -e data.data 2>/dev/null");
    std::vector<std::string> frames = krtest::lines(fields);
    ASSERT_FALSE(frames.empty()) << "no clean frame on the underlay\n"
                                 << krtest::run("tshark -r " + cap.file() + " -d udp.port==8472,vxlan 2>&1");
    std::istringstream f(frames[0]);
    std::string dst, vni, data;
    f >> dst >> vni >> data;
    EXPECT_EQ(dst, a.vmk->ip);
    EXPECT_EQ(vni, std::to_string(netns_ports::SEGMENT_ID));
    // After the SNAP header: source LTL, module, count, two zero bytes, the addresses.
    ASSERT_GE(data.size(), 2u * 16) << data;
    char vtep[9];
    snprintf(vtep, sizeof vtep, "%08x", host_order(a.vmk->ip));
    EXPECT_EQ(data.substr(8, 8), "03000000") << data;
    EXPECT_EQ(data.substr(16, 4), "0100") << data;
    EXPECT_EQ(data.substr(24, 8), vtep) << data;
}

}  // namespace
