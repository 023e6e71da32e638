// A virtual port moved between two hosts on two roots with vmkhostctl move,
// as the distributed switch carries a port's properties when its virtual
// machine moves: the old host keeps the port's texts at its disconnect and
// gives them up, the new host connects the port with them and its data path
// parses them; a move the other host refuses leaves the port where it was,
// with its properties.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_props.h"

namespace {

using namespace host_props;
using krtest::run;

const char kConfig[] = "com.velmora.wyr.port.config-tlv";
const char kState[] = "com.velmora.wyr.port.state-tlv";

struct Host {
    std::string root;
    krtest::host_proc proc;
};

class PortMoveHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; i++) {
            hosts_[i].root = krtest::make_root(i == 0 ? "port_move_a" : "port_move_b");
            ASSERT_FALSE(hosts_[i].root.empty());
            hosts_[i].proc = krtest::host_start(hosts_[i].root);
            ASSERT_GT(hosts_[i].proc.pid, 0) << "vmkhost did not start";
            ASSERT_EQ(ctl(i, "portset create dvs0"), "ok\n");
            ASSERT_EQ(ctl(i, "switch-alias dvs0 DSwitch-A"), "ok\n");
            ASSERT_EQ(ctl(i, i == 0 ? "host-state dvs0 slot 3" : "host-state dvs0 slot 5"), "ok\n");
            ASSERT_EQ(hasbel(i, "debug krpod all"), "");
        }
    }
    void TearDown() override
    {
        for (Host &h : hosts_) {
            if (h.proc.pid > 0) {
                EXPECT_EQ(krtest::host_stop(h.proc), 0);
            }
            if (!h.root.empty()) run("rm -rf '" + h.root + "'");
        }
    }
    std::string ctl(int i, const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + hosts_[i].root + " " + args + " 2>&1");
    }
    std::string hasbel(int i, const std::string &args)
    {
        return run("KR_HOST_ROOT='" + hosts_[i].root + "' " + KR_HASBEL + " " + args + " 2>&1");
    }
    // The ports line of 'name' on host i, "" when it has none.
    std::string port_line(int i, const std::string &name)
    {
        for (const std::string &l : krtest::lines(ctl(i, "ports")))
            if (l.find(" " + name + " ") != std::string::npos) return l;
        return "";
    }
    size_t kept(int i, const std::string &dvport)
    {
        size_t n = 0;
        for (const auto &kv : read_props(hosts_[i].root))
            if (std::get<1>(kv.first) == dvport) n++;
        return n;
    }

    Host hosts_[2];
};

TEST_F(PortMoveHost, APortArrivesWithItsPropertiesAndTheNewHostParsesThem)
{
    std::vector<std::string> out = krtest::lines(ctl(0, "port add dvs0 vnic web01.eth0 mac 02:00:00:00:00:0a dvport 101 uuid vm-1"));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(ctl(0, "port connect " + out[1]), "ok\n");
    ASSERT_EQ(ctl(0, "port up " + out[1]), "ok\n");
    ASSERT_EQ(hasbel(1, "clear"), "Cleared log\n");

    out = krtest::lines(ctl(0, "move web01.eth0 " + hosts_[1].root));
    ASSERT_EQ(out.size(), 2u) << ctl(0, "ports");
    EXPECT_EQ(out[0], "ok");
    EXPECT_EQ(port_line(0, "web01.eth0"), "") << "still on the old host";
    EXPECT_EQ(kept(0, "101"), 0u) << "the old host still keeps its properties";
    std::string line = port_line(1, "web01.eth0");
    EXPECT_NE(line.find(" vnic web01.eth0 "), std::string::npos) << line;
    EXPECT_EQ(line.find(" made "), std::string::npos) << "connected there: " << line;
    Props props = read_props(hosts_[1].root);
    for (const char *prop : {kConfig, kState}) {
        SCOPED_TRACE(prop);
        auto it = props.find({"dvs0", "101", prop});
        ASSERT_NE(it, props.end());
        EXPECT_EQ(it->second.compare(0, 4, "len="), 0);
    }
    // The new host's data path had them at the port's connect.
    std::string ring = hasbel(1, "show last 10000");
    EXPECT_NE(ring.find("prop 1: decoded-len="), std::string::npos) << ring;
    EXPECT_NE(ring.find("prop 2: decoded-len="), std::string::npos) << ring;
    EXPECT_EQ(ring.find("Could not set"), std::string::npos) << ring;
}

TEST_F(PortMoveHost, ARefusedMoveLeavesThePortWhereItWas)
{
    std::vector<std::string> out = krtest::lines(ctl(0, "port add dvs0 vnic db01.eth0 mac 02:00:00:00:00:0b dvport 102"));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(ctl(0, "port connect " + out[1]), "ok\n");
    // Host B has the name already: it refuses the port.
    ASSERT_EQ(krtest::lines(ctl(1, "port add dvs0 vnic db01.eth0 mac 02:00:00:00:00:0c")).size(), 2u);
    std::string answer = ctl(0, "move db01.eth0 " + hosts_[1].root);
    EXPECT_NE(answer.find("error: a port db01.eth0 is there already"), std::string::npos) << answer;
    EXPECT_NE(port_line(0, "db01.eth0"), "") << ctl(0, "ports");
    EXPECT_EQ(port_line(0, "db01.eth0").find(" made "), std::string::npos);
    EXPECT_EQ(kept(0, "102"), 2u) << "its properties went back with it";
    EXPECT_EQ(kept(1, "102"), 0u);
    // To a root where no host runs, and not an uplink.
    answer = ctl(0, "move db01.eth0 " + hosts_[0].root + "/nowhere");
    EXPECT_NE(answer.find("no host at"), std::string::npos) << answer;
    EXPECT_NE(port_line(0, "db01.eth0"), "");
    out = krtest::lines(ctl(0, "port add dvs0 uplink vmnic1 mac 02:00:00:00:00:0e dvport 7"));
    ASSERT_EQ(out.size(), 2u);
    answer = ctl(0, "move vmnic1 " + hosts_[1].root);
    EXPECT_NE(answer.find("error: only a virtual port"), std::string::npos) << answer;
}

}  // namespace
