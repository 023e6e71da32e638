// The supervisor's texts on a running host, tried as a new user would: the
// switch's configuration text written to a file and set with vmkhostctl, the
// host-state text given on the command line, and what they set read back
// with keltar's show card and show profile; the tunnel module's mode follows
// the text's tunnel line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "running_host.h"

namespace {

struct Tool {
    int status = -1;
    std::string out;
};

Tool run_tool(const std::string &cmd)
{
    Tool t;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return t;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) t.out.append(buf, n);
    int st = pclose(p);
    t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return t;
}

class SwitchTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = std::make_unique<krtest::running_host>("switchdata_host_test");
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        ASSERT_EQ(ctl("portset create dvs0"), 0);
    }
    void TearDown() override
    {
        if (host_ != nullptr && host_->ready()) {
            EXPECT_EQ(host_->stop(), 0) << "the modules unload cleanly";
        }
    }
    int ctl(const std::string &args)
    {
        last_ = run_tool(std::string(KR_VMKHOSTCTL) + " --root '" + host_->root() + "' " + args);
        return last_.status;
    }
    Tool keltar(const std::string &args)
    {
        return run_tool("KR_HOST_ROOT='" + host_->root() + "' " KR_KELTAR " " + args);
    }
    // Sets the switch's configuration text from a file, as the management plane would.
    int switch_text(const std::string &text)
    {
        const std::string path = host_->root() + "/switch-config.txt";
        std::ofstream(path) << text;
        return ctl("switch-config dvs0 --file '" + path + "'");
    }
    // The line of 'out' that starts with 'head'; empty when none.
    static std::string line(const std::string &out, const std::string &head)
    {
        for (const std::string &l : krtest::lines(out))
            if (l.rfind(head, 0) == 0) return l;
        return "";
    }
    std::unique_ptr<krtest::running_host> host_;
    Tool last_;
};

const char *const kText =
    "data-version 1.0\n"
    "switch-domain 42\n"
    "switch-name dvs-lab\n"
    "cp-version 4.2(1)SV1(5)\n"
    "control-vlan 300\n"
    "inband-vlan 301\n"
    "system-primary-mac 00:02:3d:10:00:01\n"
    "active-dov packet mac 00:02:3d:10:00:02\n"
    "active-dov mgmt mac 00:02:3d:10:00:03\n"
    "standby-dov ctrl mac 00:02:3d:10:00:04\n"
    "wyr-mode L3\n"
    "l3control-ipaddr 10.20.30.40\n"
    "upgrade state 1 mac 00:02:3d:10:00:05 l3control-ipv4 10.20.30.41\n"
    "profile uplinks trunk 10,20-30\n"
    "profile uplinks native-vlan 10\n"
    "profile uplinks mtu 9000\n"
    "profile vm-web access 44\n"
    "profile vm-web speed 1000\n"
    "profile vm-web duplex half\n"
    "profile vmk-l3 access 45\n"
    "profile vmk-l3 capability l3control\n"
    "end-version 1.0\n";

TEST_F(SwitchTexts, TheTextsShowInTheCardAndProfileViews)
{
    ASSERT_EQ(switch_text(kText), 0) << last_.out;
    ASSERT_EQ(ctl("host-state dvs0 slot 7"), 0) << last_.out;

    Tool card = keltar("show card");
    ASSERT_EQ(card.status, 0) << card.out;
    const struct {
        const char *head, *want;
    } expected[] = {
        {"Card domain:", "Card domain: 42"},
        {"Card slot:", "Card slot: 8"},   // the view counts slots from 1
        {"RIX Tunnel Mode:", "RIX Tunnel Mode: L3 Mode"},
        {"Primary DOV MAC :", "Primary DOV MAC : 00:02:3d:10:00:01"},
        {"Primary DOV PKT MAC :", "Primary DOV PKT MAC : 00:02:3d:10:00:02"},
        {"Primary DOV MGMT MAC :", "Primary DOV MGMT MAC : 00:02:3d:10:00:03"},
        {"Standby DOV CTRL MAC :", "Standby DOV CTRL MAC : 00:02:3d:10:00:04"},
        {"Primary L3 Control IPv4 address:", "Primary L3 Control IPv4 address: 10.20.30.40"},
        {"Secondary DOV MAC :", "Secondary DOV MAC : 00:02:3d:10:00:05"},
        {"Secondary L3 Control IPv4 address:", "Secondary L3 Control IPv4 address: 10.20.30.41"},
        {"Upgrade :", "Upgrade : Started"},
        {"Card control VLAN:", "Card control VLAN: 300"},
        {"Card packet VLAN:", "Card packet VLAN: 301"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(line(card.out, e.head), e.want) << card.out;
    }
    Tool version = keltar("show version");
    EXPECT_NE(version.out.find("DOV Version: 4.2(1)SV1(5)"), std::string::npos) << version.out;

    Tool profiles = keltar("show profile");
    ASSERT_EQ(profiles.status, 0) << profiles.out;
    const std::vector<std::string> rows = krtest::lines(profiles.out);
    ASSERT_EQ(rows.size(), 4u) << profiles.out;
    EXPECT_EQ(rows[0], "Name                  ID  VLAN   MTU  Mode     Duplex Speed   Tagged VLANs");
    EXPECT_EQ(rows[1], "uplinks                1    10   9000  Trunk    Full   Auto    10,20-30");
    EXPECT_EQ(rows[2], "vm-web                 2    44   1500  Access   Half   1000    ");
    EXPECT_EQ(rows[3], "vmk-l3                 3    45   1500  Access   Full   Auto    ");

    // The same text again changes nothing; a new one rebuilds the profiles
    // with new ids, and the tunnel leaves layer 3 with its line.
    ASSERT_EQ(switch_text(kText), 0);
    EXPECT_EQ(krtest::lines(keltar("show profile").out).size(), 4u);
    ASSERT_EQ(switch_text("data-version 1.0\nwyr-mode L2\nprofile only access 5\nend-version 1.0\n"), 0);
    EXPECT_EQ(line(keltar("show card").out, "RIX Tunnel Mode:"), "RIX Tunnel Mode: L2 Mode");
    std::vector<std::string> after = krtest::lines(keltar("show profile").out);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].substr(0, 30), "only                   4     5");
    EXPECT_NE(host_->log("dravik").find("dravik new switch dvs0 configuration"), std::string::npos);
}

TEST_F(SwitchTexts, RefusedTextsAndBadCommandsSaySo)
{
    // A text without profiles is not applied: the card keeps its domain.
    ASSERT_EQ(switch_text("data-version 1.0\nswitch-domain 99\nend-version 1.0\n"), 0) << "the host took the property";
    EXPECT_EQ(line(keltar("show card").out, "Card domain:"), "Card domain: 0");
    EXPECT_NE(host_->log("dravik").find("SWD_NO_SYS_PRO"), std::string::npos);

    EXPECT_NE(ctl("switch-config nosuch profile p access 1"), 0);
    EXPECT_NE(last_.out.find("error"), std::string::npos) << last_.out;
    EXPECT_EQ(ctl("switch-config dvs0 --file /nonexistent/text"), 2);
    EXPECT_NE(last_.out.find("cannot read"), std::string::npos) << last_.out;
    EXPECT_EQ(ctl("host-state dvs0"), 1) << "no text";
    EXPECT_EQ(ctl("switch-config dvs0 " + std::string(9000, 'x')), 2) << "longer than the switch takes";
    EXPECT_NE(last_.out.find("too long"), std::string::npos) << last_.out;

    // The host-state text's slot, refused above 255 by the card.
    ASSERT_EQ(ctl("host-state dvs0 slot 300"), 0);
    EXPECT_EQ(line(keltar("show card").out, "Card slot:"), "Card slot: 1");
    ASSERT_EQ(ctl("host-state dvs0 'slot 9;port vmnic1 access 4'"), 0);
    EXPECT_EQ(line(keltar("show card").out, "Card slot:"), "Card slot: 10");
}

}  // namespace
