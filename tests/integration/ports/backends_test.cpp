// Every port backend carries the same frames through a running host: four
// network namespaces on four virtual ports (trunks of native VLAN 1 and
// VLAN 100), scapy's frames sent from the first, tshark capturing in the
// others, and what arrived compared byte for byte with what was sent.
// Needs root, python3 with scapy and tshark.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "running_host.h"

namespace {

using Frame = std::vector<uint8_t>;

// The frames of each VLAN in their order. The switch hands a list's frames
// on group by group, so frames of different VLANs that came in one list may
// leave in another order; within a VLAN the order holds.
std::map<int, std::vector<Frame>> by_vlan(const std::vector<Frame> &frames)
{
    std::map<int, std::vector<Frame>> out;
    for (const Frame &f : frames) {
        int vlan = f.size() >= 16 && f[12] == 0x81 && f[13] == 0x00 ? ((f[14] << 8) | f[15]) & 0xfff : -1;
        out[vlan].push_back(f);
    }
    return out;
}

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string missing()
{
    if (geteuid() != 0) return "needs root: network namespaces, veth and TAP devices";
    if (sh("command -v ip >/dev/null && command -v tshark") != 0) return "needs ip and tshark (apt-get install -y iproute2 tshark)";
    if (sh("/usr/bin/python3 -c 'import scapy.all'") != 0) return "needs scapy (apt-get install -y python3-scapy)";
    return "";
}

Frame from_hex(const std::string &h)
{
    Frame f;
    for (size_t i = 0; i + 1 < h.size(); i += 2) f.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return f;
}

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Our test frames' EtherType, tagged or not: what else the ports carry
// (the switch's own announcements of a port's address) is left out.
bool ours(const Frame &f)
{
    size_t at = f.size() >= 18 && f[12] == 0x81 && f[13] == 0x00 ? 16 : 12;
    return f.size() >= at + 2 && f[at] == 0x88 && f[at + 1] == 0xb5;
}

// Our frames in a classic pcap file (as tshark -F pcap writes it); empty
// when it is missing or not one.
std::vector<Frame> pcap_frames(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto *b = reinterpret_cast<const uint8_t *>(d.data());
    std::vector<Frame> out;
    if (d.size() < 24 || (le32(b) != 0xa1b2c3d4 && le32(b) != 0xa1b23c4d)) return out;
    for (size_t at = 24; at + 16 <= d.size();) {
        uint32_t len = le32(b + at + 8);
        if (len > d.size() - at - 16) break;
        Frame f(b + at + 16, b + at + 16 + len);
        if (ours(f)) out.push_back(f);
        at += 16 + len;
    }
    return out;
}

struct Ns {
    std::string ns, ifname, port, mac;
};

// One host, four namespaces behind ports with the backend 'kind'.
class Net {
public:
    explicit Net(const std::string &kind) : host_("backends_test"), id_(std::to_string(getpid()))
    {
        if (!host_.ready() || host_.ctl("portset create dvs0").compare(0, 2, "ok") != 0) return;
        std::string macs;
        for (int i = 1; i <= 4; i++) {
            Ns n;
            n.ns = "krbk" + id_ + "n" + std::to_string(i);
            n.ifname = "krbk" + id_ + "v" + std::to_string(i);
            n.port = "vm" + std::to_string(i) + ".eth0";
            n.mac = "02:00:00:6b:00:0" + std::to_string(i);
            ns_.push_back(n);
            if (!add(n, kind)) return;
            macs += " " + n.mac;
        }
        std::string agent = krtest::run(std::string(KR_PORT_AGENT) + " --root " + host_.root() + " trunk 1 100" + macs + " 2>&1");
        ok_ = agent.find("ltl") != std::string::npos && agent.find("refused") == std::string::npos &&
              agent.find("no ") == std::string::npos;
        if (!ok_) ADD_FAILURE() << agent;
    }
    ~Net()
    {
        for (const Ns &n : ns_) {
            sh("ip netns del " + n.ns);
            sh("ip link del " + n.ifname);
        }
    }
    bool ok() const { return ok_; }
    const std::vector<Ns> &ns() const { return ns_; }
    std::string ctl(const std::string &line) { return host_.ctl(line); }

private:
    bool step(const std::string &cmd)
    {
        if (sh(cmd) == 0) return true;
        ADD_FAILURE() << "failed: " << cmd;
        return false;
    }
    bool host_step(const std::string &cmd)
    {
        std::string out = host_.ctl(cmd);
        if (out.compare(0, 2, "ok") == 0 || (out.size() > 0 && isdigit(static_cast<unsigned char>(out[0])))) return true;
        ADD_FAILURE() << cmd << ": " << out;
        return false;
    }
    // A namespace whose eth0 is the port's far end: a veth's peer, or the
    // TAP device itself moved into the namespace (its descriptor stays the host's).
    bool add(const Ns &n, const std::string &kind)
    {
        const std::string in = "ip netns exec " + n.ns + " ";
        if (!step("ip netns add " + n.ns) || !step(in + "sysctl -qw net.ipv6.conf.default.disable_ipv6=1") ||
            !host_step("port add dvs0 vnic " + n.port + " mac " + n.mac))
            return false;
        if (kind == "tap") {
            if (!host_step("port attach " + n.port + " tap " + n.ifname) ||
                !step("ip link set " + n.ifname + " netns " + n.ns) || !step(in + "ip link set " + n.ifname + " name eth0"))
                return false;
        } else {
            if (!step("ip link add " + n.ifname + " type veth peer name eth0 netns " + n.ns) ||
                !step("sysctl -qw net.ipv6.conf." + n.ifname + ".disable_ipv6=1") ||
                !host_step("port attach " + n.port + " " + kind + " " + n.ifname))
                return false;
        }
        return step(in + "ip link set eth0 address " + n.mac) && step(in + "ip link set eth0 up") &&
               host_step("port connect " + n.port) && host_step("port up " + n.port);
    }

    krtest::running_host host_;
    std::string id_;
    std::vector<Ns> ns_;
    bool ok_ = false;
};

// What scapy sends from the first namespace, one case a line: its name, and
// the frame as scapy built it. The second namespace gets every frame, the
// others only the broadcasts.
const char *const kScapy = R"PY(
import sys
from scapy.all import Ether, Dot1Q, Raw, sendp
a, b = sys.argv[1], sys.argv[2]
cases = [
    ("untagged, 60 bytes", Ether(src=a, dst=b, type=0x88b5) / Raw(b"\x01" * 46)),
    ("untagged, MTU-sized", Ether(src=a, dst=b, type=0x88b5) / Raw(bytes(range(256)) * 5 + b"\x02" * 220)),
    ("tagged in the trunk, 64 bytes", Ether(src=a, dst=b) / Dot1Q(vlan=100, prio=5, type=0x88b5) / Raw(b"\x03" * 46)),
    # Of one flow, like the frame before it: a group's frames leave with its tag, priority included.
    ("tagged in the trunk, MTU-sized", Ether(src=a, dst=b) / Dot1Q(vlan=100, prio=5, type=0x88b5) / Raw(b"\x04" * 1500)),
    ("shorter than 60 bytes, padded", Ether(src=a, dst=b, type=0x88b5) / Raw(b"\x05" * 28)),
    ("broadcast to three namespaces", Ether(src=a, dst="ff:ff:ff:ff:ff:ff", type=0x88b5) / Raw(b"\x06" * 46)),
    ("tagged broadcast in the trunk", Ether(src=a, dst="ff:ff:ff:ff:ff:ff") / Dot1Q(vlan=100, prio=3, type=0x88b5) / Raw(b"\x07" * 46)),
]
for name, f in cases:
    print(name + "|" + bytes(f).hex())
sys.stdout.flush()
sendp([f for _, f in cases], iface="eth0", verbose=False)
)PY";

struct Sent {
    std::string name;
    Frame frame;   // as the receivers should see it
};

class Backends : public ::testing::TestWithParam<const char *> {};

TEST_P(Backends, CarryEveryFrameCaseByteForByte)
{
    if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
    Net net(GetParam());
    ASSERT_TRUE(net.ok());
    const std::vector<Ns> &ns = net.ns();
    std::string dir = krtest::make_root("backends_cap");
    ASSERT_FALSE(dir.empty());
    // Captures of our sender's frames only (at most until their time runs out).
    std::vector<pid_t> caps;
    for (size_t i = 1; i < ns.size(); i++) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string out = dir + "/" + std::to_string(i) + ".pcap", err = dir + "/" + std::to_string(i) + ".err";
            if (!freopen(err.c_str(), "w", stderr)) _exit(127);
            execlp("ip", "ip", "netns", "exec", ns[i].ns.c_str(), "tshark", "-q", "-i", "eth0", "-F", "pcap", "-w",
                   out.c_str(), "-a", "duration:6", "-f", ("ether src " + ns[0].mac).c_str(), (char *)nullptr);
            _exit(127);
        }
        caps.push_back(pid);
    }
    for (int t = 0; t < 200; t++) {
        size_t up = 0;
        for (size_t i = 1; i < ns.size(); i++)
            if (krtest::read_file(dir + "/" + std::to_string(i) + ".err").find("Capturing on") != std::string::npos) up++;
        if (up == caps.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::string script = dir + "/send.py";
    std::ofstream(script) << kScapy;
    std::string out = krtest::run("ip netns exec " + ns[0].ns + " /usr/bin/python3 " + script + " " + ns[0].mac + " " +
                                  ns[1].mac + " 2>&1");
    std::vector<Sent> sent;
    for (const std::string &l : krtest::lines(out)) {
        size_t bar = l.find('|');
        if (bar == std::string::npos) continue;
        Frame f = from_hex(l.substr(bar + 1));
        if (f.size() < 60) f.resize(60, 0);   // as a wire pads it
        sent.push_back({l.substr(0, bar), f});
    }
    ASSERT_EQ(sent.size(), 7u) << out;
    // What comes comes within moments; tshark writes its file out at SIGINT.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (pid_t pid : caps) kill(pid, SIGINT);
    for (pid_t pid : caps) waitpid(pid, nullptr, 0);

    std::vector<Frame> second = pcap_frames(dir + "/1.pcap");
    ASSERT_EQ(second.size(), sent.size()) << "the second namespace got " << second.size() << " frames";
    std::vector<Frame> all;
    for (const Sent &s : sent) all.push_back(s.frame);
    EXPECT_EQ(by_vlan(second), by_vlan(all));
    for (size_t k = 2; k < ns.size(); k++) {
        SCOPED_TRACE(ns[k].port);
        std::vector<Frame> got = pcap_frames(dir + "/" + std::to_string(k) + ".pcap");
        std::vector<Frame> floods;
        for (const Sent &s : sent)
            if (s.name.find("broadcast") != std::string::npos) floods.push_back(s.frame);
        EXPECT_EQ(by_vlan(got), by_vlan(floods)) << "known unicast reached another port, or a broadcast did not come";
    }
    std::string show = net.ctl("port show vm2.eth0");
    EXPECT_NE(show.find(std::string("backend=") + (std::string(GetParam()) == "afpacket" ? "afpacket-ring" : GetParam())),
              std::string::npos)
        << show;
    krtest::run("rm -rf " + dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Backends, ::testing::Values("afpacket", "afpacket-socket", "tap"),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace
