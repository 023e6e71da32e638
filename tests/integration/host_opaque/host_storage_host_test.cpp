// The host configuration and host state on a running host: a channel change
// of operation 535 makes the helper world rewrite the host configuration as
// the whole 33,792-byte buffer, operation 211 stores the slot text; after the
// host is stopped and started again on the same root, the slot comes back
// through the host-state hook and the returning uplink gets its channel back
// from the property, which the agent is told of (notification 20).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host_props.h"

namespace {

using namespace host_props;
using krtest::run;

const std::tuple<std::string, std::string, std::string> kHostConfig{"dvs0", "", "com.velmora.wyr.host.config"};
const std::tuple<std::string, std::string, std::string> kHostState{"dvs0", "", "com.velmora.wyr.host.state"};

class HostStorageHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = krtest::make_root("host_storage_host");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override
    {
        kr_dpa_api_exit();
        if (host_.pid > 0) {
            EXPECT_EQ(krtest::host_stop(host_), 0);
        }
        run("rm -rf '" + root_ + "'");
    }
    // The host with its switch and the switch's alias as the management
    // plane gives them, and the uplink vmnic1 connected and up.
    void start()
    {
        kr_dpa_api_exit();
        host_ = krtest::host_start(root_);
        ASSERT_GT(host_.pid, 0) << "vmkhost did not start";
        setenv("KR_HOST_ROOT", root_.c_str(), 1);
        ASSERT_EQ(kr_dpa_api_init(), 0);
        ASSERT_EQ(ctl("portset create dvs0"), "ok\n");
        ASSERT_EQ(ctl("switch-alias dvs0 DSwitch-A"), "ok\n");
        // The traces of the jobs and of the entries they apply.
        ASSERT_EQ(run(std::string(KR_HASBEL) + " debug krhostdata all 2>&1"), "");
        ASSERT_EQ(run(std::string(KR_HASBEL) + " debug krlacp_hostdata all 2>&1"), "");
    }
    void add_uplink()
    {
        std::vector<std::string> out = krtest::lines(ctl("port add dvs0 uplink vmnic1 mac 02:00:00:00:00:0e dvport 7"));
        ASSERT_EQ(out.size(), 2u);
        ASSERT_EQ(ctl("port connect " + out[1]), "ok\n");
        ASSERT_EQ(ctl("port up " + out[1]), "ok\n");
    }
    std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + root_ + " " + args + " 2>&1");
    }
    // The uplink's LTL: the one LTL whose LACP entry answers.
    static uint32_t uplink_ltl()
    {
        for (uint32_t ltl = 17; ltl <= 48; ltl++) {
            Bytes b(12, 0);
            if (call(536, ltl, KR_DPA_COPY_OUT, b) == 0) return ltl;
        }
        return 0;
    }
    static Bytes lacp(uint32_t ltl)
    {
        Bytes b(12, 0);
        EXPECT_EQ(call(536, ltl, KR_DPA_COPY_OUT, b), 0);
        return b;
    }

    std::string root_;
    krtest::host_proc host_;
};

TEST_F(HostStorageHost, SettingsAndSlotComeBackAfterARestart)
{
    if (run("command -v base64 >/dev/null && command -v xxd >/dev/null && echo yes") != "yes\n")
        GTEST_SKIP() << "base64 or xxd is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ctl("host-state dvs0 slot 7"), "ok\n");
    ASSERT_NO_FATAL_FAILURE(add_uplink());
    const uint32_t ltl = uplink_ltl();
    ASSERT_NE(ltl, 0u);

    Bytes set = words({5, 2, 100});
    ASSERT_EQ(call(535, ltl, KR_DPA_COPY_IN, set), 0);
    // The whole buffer: 208 characters (one uplink entry), zero bytes to 33,792.
    std::optional<std::string> v = await_prop(root_, kHostConfig, [](const std::string &s) {
        return s.size() == 33792 && strnlen(s.c_str(), s.size()) == 208;
    });
    ASSERT_TRUE(v) << "the host configuration was not rewritten";
    EXPECT_EQ(v->find_first_not_of('\0', 208), std::string::npos);
    std::string file = root_ + "/text";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(v->c_str(), f);
    fclose(f);
    std::string hex = run("base64 -d " + file + " | xxd -p | tr -d '\\n'");
    ASSERT_EQ(hex.size(), 2u * 156);
    auto word = [&](size_t off) { return hex.substr(2 * off, 8); };
    char ltl_hex[9];
    snprintf(ltl_hex, sizeof ltl_hex, "%02x000000", ltl);
    EXPECT_EQ(word(88), ltl_hex) << "the uplink's entry";
    EXPECT_EQ(word(112) + word(124) + word(136), "050000000200000064000000") << hex;

    // Operation 211: the slot text, kept for the switch whatever name the module gives it.
    Bytes ignored(4, 0);
    ASSERT_EQ(call(211, 0, KR_DPA_COPY_IN, ignored), 0);
    std::optional<std::string> slot =
        await_prop(root_, kHostState, [](const std::string &s) { return s == std::string("slot 7\n", 8); });
    EXPECT_TRUE(slot) << "no slot text in the property file";

    kr_dpa_api_exit();
    ASSERT_EQ(krtest::host_stop(host_), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    // Nobody told this host its slot: it came back through the host-state hook.
    Bytes card(4, 0);
    ASSERT_EQ(call(54, 0, KR_DPA_COPY_OUT, card), 0);
    EXPECT_EQ(kr_get_le32(card.data()), 7u);

    notices agent;
    ASSERT_TRUE(agent.open());
    ASSERT_NO_FATAL_FAILURE(add_uplink());
    std::optional<Bytes> n = agent.await(20);
    ASSERT_TRUE(n) << "the agent was not told\n" << run(std::string(KR_HASBEL) + " show last 20000 2>&1 | grep -v isec_parse") << krtest::read_file(root_ + "/var/log/vmkhost/dravik.log");
    ASSERT_GE(n->size(), 20u);
    EXPECT_EQ(Bytes(n->begin(), n->begin() + 20), words({1, ltl, 5, 2, 100}));
    EXPECT_EQ(uplink_ltl(), ltl);
    EXPECT_EQ(lacp(ltl), words({5, 2, 100}));
}

}  // namespace
