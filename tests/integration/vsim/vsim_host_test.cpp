// Virtual zones on a running host: zones made through the data path's
// device as the agent makes them, frames made with scapy injected at the
// host's ports, and the service-VM peer (tests/peers/service_vm) on the
// zone's inside and outside ports over the host's control socket. Each case
// says which ports a frame leaves by and which service-VM ports it passed
// through: redirected frames reach their destination only through the
// service VM, still addressed as the sender chose; the rest go straight.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_announcements.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace {

using krtest::lines;
using krtest::run;
using Bytes = std::vector<uint8_t>;

// The zone operations and the port settings the tests use.
constexpr uint32_t kOpInsertZone = 338, kOpDeleteZone = 340, kOpSvmInfo = 375, kOpIsSvmPort = 377;
constexpr uint32_t kOpSetCblState = 74, kOpGetInbMac = 65, kOpSetPortMac = 67;
constexpr uint32_t kInbandLtl = 1;
// The zone record of operation 338, little-endian.
constexpr size_t kZoneSize = 3104;
constexpr size_t kZId = 0, kZInside = 4, kZOutside = 8, kZDefault = 12, kZCount = 14, kZMembers = 16;
constexpr size_t kZMemberStatus = 1040, kZInsideStatus = 3096, kZOutsideStatus = 3100;
constexpr uint32_t kVlan = 1;

// The host's ports: two members, the service VM's two, one in no zone, the uplink.
const std::map<std::string, std::string> kMacs = {
    {"m1", "02:00:00:00:0e:01"}, {"m2", "02:00:00:00:0e:02"}, {"in", "02:00:00:00:0e:0a"},
    {"out", "02:00:00:00:0e:0b"}, {"o", "02:00:00:00:0e:03"},
};
const char *const kUplinkMac = "02:00:00:00:0e:0e";
// The ports other than the service VM's.
const char *const kOthers[] = {"m1", "m2", "o", "uplink"};
// A host behind the uplink.
const char *const kFar = "02:00:00:00:0e:99";
const char *const kBroadcast = "ff:ff:ff:ff:ff:ff";

std::string port_of(const std::string &p) { return p == "uplink" ? "vmnic1" : p + ".eth0"; }
std::string hex12(const std::string &mac)
{
    std::string h;
    for (char c : mac)
        if (c != ':') h += c;
    return h;
}

Bytes zone(uint16_t id, uint32_t inside, uint32_t outside, uint8_t deflt, const std::vector<uint32_t> &members)
{
    Bytes z(kZoneSize, 0);
    kr_put_le16(&z[kZId], id);
    kr_put_le32(&z[kZInside], inside);
    kr_put_le32(&z[kZOutside], outside);
    z[kZDefault] = deflt;
    z[kZCount] = (uint8_t)members.size();
    for (size_t i = 0; i < members.size(); i++) {
        kr_put_le32(&z[kZMembers + 4 * i], members[i]);
        kr_put_le32(&z[kZMemberStatus + 4 * i], 1);   // the agent presets 1
    }
    kr_put_le32(&z[kZInsideStatus], 1);
    kr_put_le32(&z[kZOutsideStatus], 1);
    return z;
}

// What one frame did: the ports it left by and the service-VM ports that
// took it, with what the service VM did ("inside forward", ...).
struct Path {
    std::set<std::string> ports;
    std::set<std::string> svm;
};

std::string text(const std::set<std::string> &s)
{
    std::string t;
    for (const std::string &x : s) t += (t.empty() ? "" : ", ") + x;
    return "{" + t + "}";
}

// A string field of a JSON line the peer wrote ("" when absent).
std::string json_str(const std::string &line, const std::string &key)
{
    const std::string k = "\"" + key + "\": \"";
    size_t at = line.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    return line.substr(at, line.find('"', at) - at);
}

class VsimHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("vsim_host_test");
        if (!host_->ready()) return;
        setup_ok_ = setup(&why_);
    }
    static void TearDownTestSuite()
    {
        stop_peer();
        kr_dpa_api_exit();
        if (host_ != nullptr) {
            EXPECT_EQ(host_->stop(), 0) << "the modules unload cleanly";
        }
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        if (!scapy_) GTEST_SKIP() << "needs python3-scapy (the frames and the service-VM peer)";
        ASSERT_TRUE(setup_ok_) << why_;
        ASSERT_TRUE(peer_pid_ > 0) << "the service-VM peer did not start";
    }
    void TearDown() override
    {
        // Every test leaves no zone behind, its ports forwarding.
        for (uint16_t id : made_) delete_zone(id);
        made_.clear();
        set_forwarding(ltl_["out"], true);
        drain();
    }

    static std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + host_->root() + " " + args + " 2>&1");
    }
    static std::vector<std::string> collect(const std::string &port)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines(ctl("port collect " + port))) {
            if (l == "ok") continue;
            std::istringstream in(l);
            std::string uptime, vlan, src, hex;
            in >> uptime >> vlan >> src >> hex;
            out.push_back(hex);
        }
        return out;
    }
    static bool setup(std::string *why)
    {
        auto fail = [why](const std::string &what) {
            *why = what;
            return false;
        };
        if (ctl("portset create dvs0") != "ok\n") return fail("portset");
        std::vector<host_announcements::Vnic> vnics;
        std::string agent_args;
        for (const auto &[name, mac] : kMacs) {
            if (lines(ctl("port add dvs0 vnic " + port_of(name) + " mac " + mac)).size() != 2) return fail("port " + name);
            vnics.push_back({port_of(name), hex12(mac)});
            agent_args += " " + mac;
        }
        if (lines(ctl(std::string("port add dvs0 uplink vmnic1 mac ") + kUplinkMac)).size() != 2) return fail("uplink");
        for (const std::string p : {"m1", "m2", "in", "out", "o", "uplink"})
            if (ctl("port connect " + port_of(p)) != "ok\n" || ctl("port up " + port_of(p)) != "ok\n")
                return fail("port " + p + " up");
        // "MAC ltl N" per port, the uplink's by its LTL 18.
        const std::string said = run(std::string(KR_PORT_AGENT) + " --root " + host_->root() + " access " +
                                     std::to_string(kVlan) + agent_args + " 18 2>&1");
        for (const std::string &l : lines(said)) {
            std::istringstream in(l);
            std::string what, word;
            uint32_t ltl = 0;
            in >> what >> word >> ltl;
            for (const auto &[name, mac] : kMacs)
                if (mac == what) ltl_[name] = ltl;
            if (what == "18") ltl_["uplink"] = ltl;
        }
        if (ltl_.size() != 6) return fail("the ports' VLAN: " + said);
        std::string settled = host_announcements::settle(vnics, {"vmnic1"}, [](const std::string &p) { return ctl("port show " + p); },
                                                          collect);
        if (!settled.empty()) return fail(settled);
        if (kr_dpa_api_init() != 0) return fail("the data path's device");
        // The in-band port's MAC, as a host with its in-band interface has one.
        uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x0e, 0x50};
        if (kr_dpa_call_indirect1(kOpSetPortMac, kInbandLtl, KR_DPA_COPY_IN, mac, sizeof mac, nullptr) != 0 ||
            kr_dpa_call_indirect1(kOpGetInbMac, 0, KR_DPA_COPY_OUT, mac, sizeof mac, nullptr) != 0)
            return fail("the in-band MAC");
        char m[18];
        snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        inband_mac_ = m;
        scapy_ = run("/usr/bin/python3 -c 'import scapy.layers.l2' >/dev/null 2>&1 && echo yes") == "yes\n";
        if (!scapy_) return true;
        // The switch learns the far host behind the uplink.
        if (ctl("port inject vmnic1 " + frame(kFar, kMacs.at("o"), "udp 9 9")) != "ok\n") return fail("inject");
        if (!start_peer()) return fail("the service-VM peer");
        drain();
        return true;
    }

    // The frame of 'shape' ("udp SPORT DPORT", "snap OUI PID", "icmp ID") from 'src' to 'dst', as hex; "" when
    // scapy could not make it.
    static std::string frame(const std::string &src, const std::string &dst, const std::string &shape)
    {
        const std::string out = run("echo 'f " + src + " " + dst + " " + shape + "' | /usr/bin/python3 " KR_VSIM_FRAMES);
        std::istringstream in(out);
        std::string name, hex;
        in >> name >> hex;
        return hex;
    }

    static bool start_peer()
    {
        log_ = host_->root() + "/svm.log";
        rules_ = host_->root() + "/svm.rules";
        FILE *f = fopen(rules_.c_str(), "w");
        if (f == nullptr) return false;
        fputs("[{\"action\": \"forward\"}]\n", f);
        fclose(f);
        int out[2];
        if (pipe(out) != 0) return false;
        const std::vector<std::string> args = {"/usr/bin/python3", KR_SERVICE_VM, "--mode", "ctl", "--root", host_->root(),
                                               "--inside", port_of("in"), "--outside", port_of("out"), "--rules", rules_,
                                               "--log", log_};
        std::vector<char *> argv;
        std::vector<std::string> keep = args;
        for (std::string &a : keep) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        if (pid < 0) {
            close(out[0]);
            return false;
        }
        peer_pid_ = pid;
        std::string said;
        char c;
        fd_set set;
        timeval tv{20, 0};
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        while (said.find('\n') == std::string::npos && select(out[0] + 1, &set, nullptr, nullptr, &tv) > 0 &&
               read(out[0], &c, 1) == 1)
            said += c;
        close(out[0]);
        return said == "ready\n";
    }
    static void stop_peer()
    {
        if (peer_pid_ <= 0) return;
        kill(peer_pid_, SIGTERM);
        int st = 0;
        waitpid(peer_pid_, &st, 0);
        peer_pid_ = -1;
    }

    // Takes what every port but the peer's has collected so far, and the peer's log.
    static void drain()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const std::string p : kOthers) collect(port_of(p));
        log_seen_ = lines(krtest::read_file(log_)).size();
    }

    // The peer's log lines since the last look.
    static std::vector<std::string> new_log()
    {
        std::vector<std::string> all = lines(krtest::read_file(log_));
        std::vector<std::string> fresh(all.begin() + (long)std::min(log_seen_, all.size()), all.end());
        log_seen_ = all.size();
        return fresh;
    }

    // Injects 'hex' at 'from' and follows it for 'ms' after the last sign of
    // it. The service VM's two ports are the peer's to collect: what reaches
    // them is in its log.
    static Path follow(const std::string &from, const std::string &hex, int ms = 700)
    {
        Path p;
        EXPECT_EQ(ctl("port inject " + port_of(from) + " " + hex), "ok\n");
        auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t copies = 0;
        while (std::chrono::steady_clock::now() < quiet) {
            bool seen = false;
            for (const std::string port : kOthers)
                for (const std::string &h : collect(port_of(port)))
                    if (h == hex) {
                        p.ports.insert(port);
                        copies++;
                        seen = true;
                    }
            for (const std::string &l : new_log())
                if (json_str(l, "hex") == hex) {
                    p.svm.insert(json_str(l, "port") + " " + json_str(l, "action"));
                    seen = true;
                }
            if (seen) quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(copies, p.ports.size()) << "one copy per port";
        return p;
    }

    static int insert_zone(uint16_t id, uint8_t deflt, const std::vector<std::string> &members, bool svm = true)
    {
        std::vector<uint32_t> m;
        for (const std::string &x : members) m.push_back(ltl_[x]);
        Bytes z = zone(id, svm ? ltl_["in"] : 0, svm ? ltl_["out"] : 0, deflt, m);
        int rc = kr_dpa_call_indirect1(kOpInsertZone, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, z.data(), (uint32_t)z.size(),
                                       nullptr);
        if (rc == 0) {
            made_.insert(id);
            for (size_t i = 0; i < m.size(); i++) EXPECT_EQ(kr_get_le32(&z[kZMemberStatus + 4 * i]), 0u) << "member " << i;
            if (svm) {
                EXPECT_EQ(kr_get_le32(&z[kZInsideStatus]), 0u);
                EXPECT_EQ(kr_get_le32(&z[kZOutsideStatus]), 0u);
            }
        }
        return rc;
    }
    static int delete_zone(uint16_t id)
    {
        uint8_t rec[2];
        kr_put_le16(rec, id);
        return kr_dpa_call_indirect1(kOpDeleteZone, 0, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
    }
    static bool set_forwarding(uint32_t ltl, bool on)
    {
        uint8_t cbl[6] = {};
        kr_put_le16(cbl, (uint16_t)kVlan);
        cbl[2] = on ? 1 : 0;
        return kr_dpa_call_indirect1(kOpSetCblState, ltl, KR_DPA_COPY_IN, cbl, sizeof cbl, nullptr) == 0;
    }

    static krtest::running_host *host_;
    static bool setup_ok_, scapy_;
    static std::string why_, log_, rules_, inband_mac_;
    static std::map<std::string, uint32_t> ltl_;
    static pid_t peer_pid_;
    static size_t log_seen_;
    static std::set<uint16_t> made_;
};
krtest::running_host *VsimHost::host_ = nullptr;
bool VsimHost::setup_ok_ = false, VsimHost::scapy_ = false;
std::string VsimHost::why_, VsimHost::log_, VsimHost::rules_, VsimHost::inband_mac_;
std::map<std::string, uint32_t> VsimHost::ltl_;
pid_t VsimHost::peer_pid_ = -1;
size_t VsimHost::log_seen_ = 0;
std::set<uint16_t> VsimHost::made_;

struct Case {
    const char *name;
    const char *from;         // the port the frame enters by
    const char *src, *dst;    // a port's name (its MAC), or a MAC
    const char *shape;        // vsim_frames.py's kind and arguments
    std::set<std::string> ports;
    std::set<std::string> svm;
};

std::string mac_of(const std::string &x)
{
    auto it = kMacs.find(x);
    return it == kMacs.end() ? x : it->second;
}

// A zone of members m1 and m2 behind the service VM, for each accepted id alike.
TEST_F(VsimHost, RedirectThroughTheServiceVm)
{
    const Case cases[] = {
        {"member to the uplink: the inside port, then on", "m1", "m1", kFar, "udp 1001 80", {"uplink"}, {"inside forward"}},
        {"uplink to a member: the outside port, then on", "uplink", kFar, "m1", "udp 80 1001", {"m1"}, {"outside forward"}},
        {"a port in no zone to a member", "o", "o", "m2", "udp 1002 80", {"m2"}, {"outside forward"}},
        {"between two members", "m1", "m1", "m2", "udp 1003 80", {"m2"}, {}},
        {"flooded: its zone, and beyond it through the service VM", "m1", "m1", kBroadcast, "udp 1004 80",
         {"m2", "o", "uplink"}, {"inside forward"}},
        {"UDP to 4785 from a port in no zone", "o", "o", kFar, "udp 1005 4785", {"uplink"}, {}},
    };
    for (uint16_t id : {3, 9, 256}) {
        SCOPED_TRACE("zone " + std::to_string(id));
        ASSERT_EQ(insert_zone(id, 1, {"m1", "m2"}), 0);
        uint8_t svm = 0xEE;
        ASSERT_EQ(kr_dpa_call_indirect1(kOpIsSvmPort, ltl_["out"], KR_DPA_COPY_OUT, &svm, 1, nullptr), 0);
        EXPECT_EQ(svm, 1);
        uint8_t info[12] = {};
        ASSERT_EQ(kr_dpa_call_indirect1(kOpSvmInfo, ltl_["m1"], KR_DPA_COPY_OUT, info, sizeof info, nullptr), 0);
        EXPECT_EQ(kr_get_le32(info), id);
        EXPECT_EQ(kr_get_le32(info + 4), ltl_["in"]);
        EXPECT_EQ(kr_get_le32(info + 8), ltl_["out"]);
        drain();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const std::string hex = frame(mac_of(c.src), mac_of(c.dst), c.shape);
            ASSERT_FALSE(hex.empty());
            Path p = follow(c.from, hex);
            EXPECT_EQ(text(p.ports), text(c.ports));
            EXPECT_EQ(text(p.svm), text(c.svm));
        }
        ASSERT_EQ(delete_zone(id), 0);
        made_.erase(id);
    }
}

// The outside port stops forwarding the VLAN: the zone is not enabled for it,
// and its default action decides.
TEST_F(VsimHost, DefaultActionWhileNotEnabled)
{
    struct Step {
        const char *name;
        uint8_t deflt;
        bool outside_forwards;
        std::set<std::string> ports, svm;
    };
    const Step steps[] = {
        {"enabled", 1, true, {"uplink"}, {"inside forward"}},
        {"outside blocked, deny", 1, false, {}, {}},
        {"outside blocked, pass", 0, false, {"uplink"}, {}},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(insert_zone(3, s.deflt, {"m1", "m2"}), 0);
        ASSERT_TRUE(set_forwarding(ltl_["out"], s.outside_forwards));
        drain();
        const std::string hex = frame(mac_of("m1"), kFar, "udp 2000 " + std::to_string(80 + n++));
        Path p = follow("m1", hex);
        EXPECT_EQ(text(p.ports), text(s.ports));
        EXPECT_EQ(text(p.svm), text(s.svm));
    }
}

// A frame of port o that the service VM hands back on its inside port runs
// no stage: it reaches a member of another zone, one not enabled that denies,
// which the same frame from the outside port or from o itself does not.
TEST_F(VsimHost, FromTheInsidePortNoStageRuns)
{
    ASSERT_EQ(insert_zone(3, 1, {"m1"}), 0);
    ASSERT_EQ(insert_zone(4, 1, {"m2"}, false), 0);
    drain();
    const Case cases[] = {
        {"from the inside port", "in", "o", "m2", "udp 3001 80", {"m2"}, {}},
        {"from the outside port", "out", "o", "m2", "udp 3002 80", {}, {}},
        {"from a port in no zone", "o", "o", "m2", "udp 3003 80", {}, {}},
        {"within zone 3 from its inside port", "in", "o", "m1", "udp 3004 80", {"m1"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hex = frame(mac_of(c.src), mac_of(c.dst), c.shape);
        Path p = follow(c.from, hex);
        EXPECT_EQ(text(p.ports), text(c.ports));
        EXPECT_EQ(text(p.svm), text(c.svm));
    }
}

// The member frames that reach the outside without the service VM, and
// those like them that do not: the maker's SNAP frames of two protocol
// identifiers, UDP to the supervisor tunnel's port, and the in-band port's
// source MAC, both ways.
TEST_F(VsimHost, ExemptFramesPassUnserviced)
{
    ASSERT_EQ(insert_zone(3, 1, {"m1", "m2"}), 0);
    drain();
    const std::string inband = inband_mac_;
    ASSERT_EQ(inband, "02:00:00:00:0e:50");
    const Case cases[] = {
        {"SNAP 02-A7-C3 PID 0x0120 to the uplink", "m1", "m1", kFar, "snap 02a7c3 0x0120", {"uplink"}, {}},
        {"SNAP 02-A7-C3 PID 0x0132 to the uplink", "m1", "m1", kFar, "snap 02a7c3 0x0132", {"uplink"}, {}},
        {"SNAP 02-A7-C3 PID 0x0132 to a member", "uplink", kFar, "m1", "snap 02a7c3 0x0132", {"m1"}, {}},
        {"SNAP 02-A7-C3 PID 0x0136: serviced", "m1", "m1", kFar, "snap 02a7c3 0x0136", {"uplink"}, {"inside forward"}},
        {"SNAP 00-00-0C PID 0x0120: serviced", "m1", "m1", kFar, "snap 00000c 0x0120", {"uplink"}, {"inside forward"}},
        {"UDP to 4785 to the uplink", "m1", "m1", kFar, "udp 4001 4785", {"uplink"}, {}},
        {"UDP to 4785 to a member", "uplink", kFar, "m2", "udp 4002 4785", {"m2"}, {}},
        {"UDP to 4786: serviced", "m1", "m1", kFar, "udp 4003 4786", {"uplink"}, {"inside forward"}},
        {"ICMP to the uplink: serviced", "m1", "m1", kFar, "icmp 7", {"uplink"}, {"inside forward"}},
        {"the in-band MAC as source", "m2", inband.c_str(), kFar, "udp 4004 80", {"uplink"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hex = frame(mac_of(c.src), mac_of(c.dst), c.shape);
        ASSERT_FALSE(hex.empty());
        Path p = follow(c.from, hex);
        EXPECT_EQ(text(p.ports), text(c.ports));
        EXPECT_EQ(text(p.svm), text(c.svm));
    }
}

}  // namespace
