// Frames through the switch of a running host, as a user drives it: vmkhost
// on a private root, the switch's portset and its ports made, connected and
// linked up with vmkhostctl and put on VLAN 1 as the agent would, frames
// injected on one port and collected on the others. Between them run rq9v's
// dispatch, the data path's receive hook, its stages and its transmit through
// rq9v.
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_announcements.h"
#include "running_host.h"

namespace {

using Host = krtest::host_proc;
using krtest::lines;
using krtest::run;

// A UDP frame of 100 bytes from 'src' to 'dst' (MACs as 12 hex digits).
std::string udp_hex(const std::string &dst, const std::string &src)
{
    std::string f = dst + src + "0800" + "4500005600010000401100000a0000010a000002" + "04d204d200420000";
    while (f.size() < 200) f += "00";
    return f;
}

class HostSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = krtest::host_start(krtest::make_root("host_switch_test"));
        ASSERT_GT(host_.pid, 0) << "vmkhost did not start";
        ASSERT_EQ(ctl("portset create dvs0"), "ok\n");
        a_ = add("vnic web01.eth0 mac 02:00:00:00:00:0a");
        b_ = add("vnic web02.eth0 mac 02:00:00:00:00:0b");
        u_ = add("uplink vmnic1 mac 02:00:00:00:00:0e");
        for (const std::string &p : {a_, b_, u_}) {
            ASSERT_EQ(ctl("port connect " + p), "ok\n") << p;
            ASSERT_EQ(ctl("port up " + p), "ok\n") << p;
        }
        // The agent's part once the ports attached: all three on VLAN 1. The
        // virtual ports took the first free slots (LTLs 49 and 50), vmnic1 slot 1.
        ASSERT_EQ(run(std::string(KR_PORT_AGENT) + " --root " + host_.root + " access 1 49 50 18 2>&1"),
                  "49 ltl 49\n50 ltl 50\n18 ltl 18\n");
        ASSERT_EQ(host_announcements::settle(
                      {{a_, "02000000000a"}, {b_, "02000000000b"}}, {u_},
                      [&](const std::string &p) { return ctl("port show " + p); },
                      [&](const std::string &p) {
                          std::vector<std::string> hex;
                          for (const std::string &f : collect(p)) hex.push_back(f.substr(f.find(' ') + 1));
                          return hex;
                      }),
                  "");
    }
    void TearDown() override
    {
        EXPECT_EQ(krtest::host_stop(host_), 0) << "the modules unload cleanly";
        if (!host_.root.empty()) std::filesystem::remove_all(host_.root);
    }

    std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + host_.root + " " + args + " 2>&1");
    }
    // A port of the host; its id.
    std::string add(const std::string &args)
    {
        std::vector<std::string> out = lines(ctl("port add dvs0 " + args));
        EXPECT_EQ(out.size(), 2u);
        return out.size() == 2 ? out[1] : "";
    }
    // The frames that left 'port' since the last look, as "SRCPORT HEX".
    std::vector<std::string> collect(const std::string &port)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines(ctl("port collect " + port))) {
            if (l == "ok") continue;
            std::istringstream in(l);
            std::string uptime, vlan, src, hex;
            in >> uptime >> vlan >> src >> hex;
            out.push_back(src + " " + hex);
        }
        return out;
    }

    Host host_;
    std::string a_, b_, u_;
};

TEST_F(HostSwitch, FramesGoWhereTheSwitchSendsThem)
{
    // A broadcast floods the VLAN: the other virtual port and the uplink.
    const std::string bcast = udp_hex("ffffffffffff", "02000000000a");
    ASSERT_EQ(ctl("port inject " + a_ + " " + bcast), "ok\n");
    EXPECT_EQ(collect(b_), std::vector<std::string>{a_ + " " + bcast});
    EXPECT_EQ(collect(u_), std::vector<std::string>{a_ + " " + bcast});
    EXPECT_TRUE(collect(a_).empty()) << "never back to its source";

    // The answer to a learned address goes to that port alone.
    const std::string reply = udp_hex("02000000000a", "02000000000b");
    ASSERT_EQ(ctl("port inject " + b_ + " " + reply), "ok\n");
    EXPECT_EQ(collect(a_), std::vector<std::string>{b_ + " " + reply});
    EXPECT_TRUE(collect(u_).empty());

    // A port whose link went down takes nothing more; the others still do.
    ASSERT_EQ(ctl("port down " + b_), "ok\n");
    ASSERT_EQ(ctl("port inject " + a_ + " " + bcast), "ok\n");
    EXPECT_TRUE(collect(b_).empty());
    EXPECT_EQ(collect(u_).size(), 1u);
}

TEST_F(HostSwitch, ANewMacIsAnnouncedOnItsPortsVlanAndLearned)
{
    ASSERT_EQ(ctl("port set " + b_ + " mac 02:00:00:00:00:0c"), "ok\n");
    const std::string announce = b_ + " " + host_announcements::frame("02000000000c");
    std::vector<std::string> at_a, at_u;
    for (int i = 0; i < 1000 && (at_a.empty() || at_u.empty()); i++) {
        for (const std::string &f : collect(a_)) at_a.push_back(f);
        for (const std::string &f : collect(u_)) at_u.push_back(f);
        if (at_a.empty() || at_u.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(at_a, std::vector<std::string>{announce});
    EXPECT_EQ(at_u, std::vector<std::string>{announce});
    EXPECT_TRUE(collect(b_).empty());

    // The new address is b's alone.
    const std::string to_new = udp_hex("02000000000c", "02000000000a");
    ASSERT_EQ(ctl("port inject " + a_ + " " + to_new), "ok\n");
    EXPECT_EQ(collect(b_), std::vector<std::string>{a_ + " " + to_new});
    EXPECT_TRUE(collect(u_).empty());
}

TEST_F(HostSwitch, CollectedFramesReadBackWithTshark)
{
    if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    for (int i = 0; i < 3; i++) ASSERT_EQ(ctl("port inject " + a_ + " " + udp_hex("ffffffffffff", "02000000000a")), "ok\n");
    const std::string pcap = host_.root + "/b.pcap";
    // With --pcap the frames go to the file alone: nothing is printed.
    ASSERT_EQ(ctl("port collect " + b_ + " --pcap " + pcap + " && echo written"), "written\n");
    EXPECT_EQ(run("/usr/bin/tshark -r " + pcap + " -T fields -e eth.src -e ip.dst -e udp.dstport 2>/dev/null"),
              "02:00:00:00:00:0a\t10.0.0.2\t1234\n02:00:00:00:00:0a\t10.0.0.2\t1234\n"
              "02:00:00:00:00:0a\t10.0.0.2\t1234\n");
}

}  // namespace
