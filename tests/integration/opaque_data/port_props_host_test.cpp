// A port's opaque data on a running host: the host asks a virtual port and an
// uplink for their properties when they disconnect and keeps them in its
// property file; the text there decodes (base64 and xxd) to the data path's
// blob; when the ports connect again, also on a restarted host, the host hands
// the texts back and the data path parses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "running_host.h"

namespace {

using krtest::lines;
using krtest::run;

const char kConfigBlobHex[] = "000000001c000000010000000c00000006000000040000000100000"
                              "0ffffffff00000000ffffffff0100000000";
const char kPortConfig[] = "com.velmora.wyr.port.config-tlv";
const char kUplinkConfig[] = "com.velmora.wyr.uplink.config-tlv";

class PortPropsHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = krtest::make_root("port_props_host");
        ASSERT_FALSE(root_.empty());
        ASSERT_NO_FATAL_FAILURE(start());
    }
    void TearDown() override
    {
        if (host_.pid > 0) {
            EXPECT_EQ(krtest::host_stop(host_), 0);
        }
        run("rm -rf '" + root_ + "'");
    }
    void start()
    {
        host_ = krtest::host_start(root_);
        ASSERT_GT(host_.pid, 0) << "vmkhost did not start";
        setenv("KR_HOST_ROOT", root_.c_str(), 1);
        ASSERT_EQ(ctl("portset create dvs0"), "ok\n");
        vnic_ = add("vnic web01.eth0 mac 02:00:00:00:00:0a dvport 101");
        uplink_ = add("uplink vmnic1 mac 02:00:00:00:00:0e dvport 7");
        // The parse traces of the port opaque data.
        ASSERT_EQ(hasbel("debug krpod all"), "");
    }
    std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + root_ + " " + args + " 2>&1");
    }
    std::string hasbel(const std::string &args) { return run(std::string(KR_HASBEL) + " " + args + " 2>&1"); }
    std::string add(const std::string &args)
    {
        std::vector<std::string> out = lines(ctl("port add dvs0 " + args));
        EXPECT_EQ(out.size(), 2u);
        return out.size() == 2 ? out[1] : "";
    }
    // The data path's log ring since the last clear.
    std::string ring() { return hasbel("show last 10000"); }
    // What base64 -d | xxd makes of the text part of a stored property.
    std::string decoded(const std::string &value)
    {
        std::string text(value.c_str());
        if (text.size() < 12) return "";
        std::string file = root_ + "/text";
        FILE *f = fopen(file.c_str(), "w");
        if (f == nullptr) return "";
        fputs(text.c_str() + 12, f);
        fclose(f);
        return run("base64 -d " + file + " | xxd -p | tr -d '\\n'");
    }

    std::string root_;
    krtest::host_proc host_;
    std::string vnic_, uplink_;
};

TEST_F(PortPropsHost, TextsAreKeptAtDisconnectAndParsedAtConnect)
{
    if (run("command -v base64 >/dev/null && command -v xxd >/dev/null && echo yes") != "yes\n")
        GTEST_SKIP() << "base64 or xxd is not installed";
    ASSERT_EQ(ctl("port connect " + vnic_), "ok\n");
    ASSERT_EQ(ctl("port connect " + uplink_), "ok\n");
    // Never kept yet: the host hands back the initial text.
    EXPECT_NE(ring().find("krpod_prop_set: ltl 49 prop 1: Matched init string"), std::string::npos);

    ASSERT_EQ(ctl("port disconnect " + vnic_), "ok\n");
    ASSERT_EQ(ctl("port disconnect " + uplink_), "ok\n");
    krtest::host_props_t props = krtest::read_host_props(root_);
    for (const auto &[dvport, prop] : {std::pair<std::string, std::string>{"101", kPortConfig}, {"7", kUplinkConfig}}) {
        SCOPED_TRACE(prop);
        auto it = props.find({"dvs0", dvport, prop});
        ASSERT_NE(it, props.end());
        EXPECT_EQ(std::string(it->second.c_str()).size(), 72u);
        EXPECT_EQ(it->second.substr(0, 12), "len=     60;");
        EXPECT_EQ(decoded(it->second), kConfigBlobHex);
    }

    // Connected again, on this host and on the host started again over the
    // same file: the stored texts come back to the data path.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(hasbel("clear"), "Cleared log\n");
        ASSERT_EQ(ctl("port connect " + vnic_), "ok\n");
        ASSERT_EQ(ctl("port connect " + uplink_), "ok\n");
        std::string log = ring();
        EXPECT_NE(log.find("krpod_prop_set: ltl 49 prop 1: decoded-len=45"), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("krpod_uplink_prop_set: ltl [0-9]+ prop 3: decoded-len=45")))
            << log;
        EXPECT_EQ(log.find("ltl 49 prop 1: Matched init string"), std::string::npos);
        if (pass == 1) break;
        ASSERT_EQ(krtest::host_stop(host_), 0);
        ASSERT_NO_FATAL_FAILURE(start());
    }
}

}  // namespace
