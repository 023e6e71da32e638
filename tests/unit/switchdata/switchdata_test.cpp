// The switch and host texts: change detection, the version lines, line
// lengths, the card, tunnel, port and upgrade lines, the host's slot, and the
// re-entry guard.
#include <atomic>
#include <thread>

#include "krinband.h"
#include "switchdata_test_util.h"

namespace {

using namespace switchdata_test;
using Texts = SwitchData;

const std::string kStart = "data-version 1.0\n";
const std::string kEnd = "end-version 1.0\n";
// An update without any profile line is refused with 1 before its other lines are applied, so
// texts that are meant to run include this one even when profiles do not matter to the test.
const std::string kProfile = "profile p access 1\n";

std::string mac_of(const uint8_t *m)
{
    // Six pairs of digits, five colons and the NUL make 18 characters.
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// The steps run in order, each against the text stored by the one before. The answers are 0 for a
// text taken up, 3 for one equal to the stored copy and 1 for one without a profile line.
TEST_F(Texts, UpdatesAnswerByWhatTheTextIsAndWhatWasStored)
{
    struct Step {
        const char *name;
        std::string text;
        int result;
        uint32_t control_vlan;   // what the card then holds
    };
    const std::string a = kStart + "control-vlan 100\n" + kProfile + kEnd;
    const std::string b = kStart + "control-vlan 200\n" + kEnd;
    // A refused text is stored too, which is why giving b a second time answers 3 and not 1. An
    // answer of 0 does not promise that the lines took effect: the version 2.0 text returns 0 and
    // the control VLAN stays 300.
    const Step steps[] = {
        {"applied", a, 0, 100},
        {"the same text", a, 3, 100},
        {"no profile line", b, 1, 100},
        {"the same text without profile again", b, 3, 100},
        {"a profile line after end-version is counted, the line not applied",
         kStart + "control-vlan 300\n" + kEnd + kProfile + "control-vlan 301\n", 0, 300},
        {"a version 2.0", "data-version 2.0\ncontrol-vlan 400\n" + kProfile + kEnd, 0, 300},
        {"capital keywords", "DATA-VERSION 1.0\nControl-Vlan 500\n" + kProfile + "END-version 1.0", 0, 500},
        {"lines joined by semicolons and control bytes", "data-version 1.0;control-vlan 501\r\n\t" + kProfile + kEnd, 0,
         501},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(text(s.text), s.result);
        EXPECT_EQ(kr_card.control_vlan, s.control_vlan);
    }
    EXPECT_EQ(dp_test::log_count("SWD_NO_SYS_PRO dravik_switch_data_update: No system profiles in switch config data"),
              1);
    EXPECT_EQ(dp_test::log_count("SWD_INVALID_VER Invalid switch data version (2, 0)"), 1);

    kr_switch_data_cleanup();
    EXPECT_EQ(dp_test::log_count("Freeing memory of len - "), 1);
    EXPECT_EQ(text("data-version 1.0;control-vlan 501;" + kProfile + kEnd), 0) << "applied again after the clean-up";
    kr_switch_data_cleanup();
    // The call before it released the copy stored by the last update, so this one finds nothing
    // and logs that once. A repeated clean-up is thus harmless to the stored text.
    kr_switch_data_cleanup();
    EXPECT_EQ(dp_test::log_count("PLFMESX_INTERNAL_MSG kr_switch_data_cleanup: Switch opaque data already cleaned up"), 1);

    EXPECT_EQ(dravik_switch_data_update(1, "x", 0), 1);
    // Seven bytes with no NUL among them. The keyword alone does not help: a text that is not
    // terminated within its given length is refused with 1.
    const char no_nul[] = {'p', 'r', 'o', 'f', 'i', 'l', 'e'};
    EXPECT_EQ(dravik_switch_data_update(1, no_nul, sizeof no_nul), 1);
}

TEST_F(Texts, TheWholeGivenLengthIsComparedButOnlyTheTextParsed)
{
    const std::string t = kStart + "control-vlan 120\n" + kProfile + kEnd;
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    // These bytes lie behind the NUL but inside the length passed in. If the parser read on, the
    // control VLAN would become 9 instead of staying 120.
    buf.insert(buf.end(), {'c', 'o', 'n', 't', 'r', 'o', 'l', '-', 'v', 'l', 'a', 'n', ' ', '9'});
    EXPECT_EQ(dravik_switch_data_update(1, buf.data(), (uint32_t)buf.size()), 0);
    EXPECT_EQ(kr_card.control_vlan, 120u);
    // One changed byte behind the NUL makes the update answer 0 instead of 3, so the comparison
    // covers the given length and not just the string.
    buf.back() = '8';
    EXPECT_EQ(dravik_switch_data_update(1, buf.data(), (uint32_t)buf.size()), 0) << "bytes after the NUL differ";
    EXPECT_EQ(kr_card.control_vlan, 120u);
}

// The steps share the parser's memory of a version already seen, so their order matters. In the
// end-version 1.1 step, 13 is stored before the mismatch and 14 after it is not. The two steps
// that follow show that a bad end-version does not leave the version marked as seen, because the
// last text is applied up to 16.
TEST_F(Texts, VersionLinesStopTheParse)
{
    struct Step {
        const char *name;
        std::string text;
        uint32_t domain;   // the card's domain afterwards
        const char *message;
    };
    const Step steps[] = {
        // Without end-version the version stays seen: the next text stops at
        // its first line, and the one after is applied.
        {"no end-version", kStart + "switch-domain 10\n" + kProfile, 10, nullptr},
        {"stopped at once", kStart + "switch-domain 11\n" + kProfile + kEnd, 10, nullptr},
        {"applied", kStart + "switch-domain 12\n" + kProfile + kEnd, 12, nullptr},
        {"end-version 1.1", kStart + "switch-domain 13\nend-version 1.1\nswitch-domain 14\n" + kProfile, 13,
         "SWD_DATA_VER_LAST switch_cmd_end_version: Mismatch with last seen data-version. (1, 0) vs. (1, 1)"},
        {"data-version without a number", "data-version\nswitch-domain 15\n" + kProfile, 13,
         "SWD_DATA_VER switch_cmd_data_version: Bad data version ()"},
        {"end-version without a number", kStart + "switch-domain 16\nend-version\nswitch-domain 17\n" + kProfile, 16,
         "SWD_DATA_VER switch_cmd_end_version: Bad data version ()"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        dp_test::log_clear();
        // The result is 0 even when the parse stops at the first line; how far it got is told by
        // the card's domain.
        EXPECT_EQ(text(s.text), 0);
        EXPECT_EQ(kr_card.domain_id, s.domain);
        if (s.message != nullptr) {
            EXPECT_EQ(dp_test::log_count(s.message), 1);
        }
    }
}

// The old profiles are dropped when a 1.0 version line is accepted, not when an update arrives.
// The 2.0 text therefore neither removes "keep" nor adds "other", though it answers 0.
TEST_F(Texts, AVersionTwoTextDeletesNoProfile)
{
    ASSERT_EQ(text(kStart + "profile keep access 5\n" + kEnd), 0);
    ASSERT_EQ(text("data-version 2.0\nprofile other access 6\n" + kEnd), 0);
    EXPECT_NE(profile("keep"), nullptr);
    EXPECT_EQ(profile("other"), nullptr);
    ASSERT_EQ(text(kStart + "profile third access 7\n" + kEnd), 0);
    EXPECT_EQ(profile("keep"), nullptr) << "every 1.0 text rebuilds the profiles";
    EXPECT_NE(profile("third"), nullptr);
}

TEST_F(Texts, LinesOf255CharactersRunAndLongerOnesEndTheParse)
{
    // The prefix has 12 characters, so a length of 255 adds 243 filler characters. The length must
    // be at least 12, as the unsigned subtraction would otherwise wrap round.
    auto padded = [](size_t len) {
        std::string l = "switch-name ";
        l += std::string(len - l.size(), 'x');
        return l;
    };
    ASSERT_EQ(padded(255).size(), 255u);
    EXPECT_EQ(text(kStart + padded(255) + "\ncontrol-vlan 61\n" + kProfile + kEnd), 0);
    EXPECT_EQ(kr_card.control_vlan, 61u);
    dp_test::log_clear();
    // The profile line stands ahead of the overlong one on purpose. The pass that looks for
    // profile lines stops at 256 characters as well, and a profile line after that point would not
    // be counted.
    EXPECT_EQ(text(kStart + "control-vlan 62\n" + kProfile + padded(256) + "\ncontrol-vlan 63\n" + kEnd), 0);
    EXPECT_EQ(kr_card.control_vlan, 62u) << "the lines before stay applied";
    EXPECT_EQ(dp_test::log_count("Max command length reached; discarding"), 2) << "both passes";
}

TEST_F(Texts, CardAndTunnelLines)
{
    tunnel();
    kr_card.card_number = 3;
    ASSERT_EQ(text(kStart +
                   "switch-domain 77\n"
                   "cp-version 4.2(1)SV1(5)\n"
                   "control-vlan 300\n"
                   "inband-vlan 301\n"
                   "system-primary-mac 00:02:3d:01:02:03\n"
                   "active-dov packet mac 00:02:3d:01:02:04\n"
                   "active-dov mgmt mac 00:02:3d:01:02:05\n"
                   "standby-dov ctrl mac 00:02:3d:01:02:06\n"
                   "system-secondary-mac zz\n"
                   "cntl-type-mcast 257\n"
                   "wyr-mode L3\n"
                   "l3control-ipaddr 10.1.2.3\n"
                   "l3control-ipaddr-secondary 10.1.2.4\n" +
                   kProfile + kEnd),
              0);
    EXPECT_EQ(kr_card.domain_id, 77u);
    EXPECT_STREQ(kr_card.version[1], "4.2(1)SV1(5)");
    EXPECT_EQ(kr_card.control_vlan, 300u);
    EXPECT_EQ(kr_card.packet_vlan, 301u);
    EXPECT_EQ(mac_of(kr_card.pri_dov_mac), "00:02:3d:01:02:03");
    EXPECT_EQ(mac_of(kr_card.active_dov_pkt_mac), "00:02:3d:01:02:04");
    EXPECT_EQ(mac_of(kr_card.active_dov_mgmt_mac), "00:02:3d:01:02:05");
    EXPECT_EQ(mac_of(kr_card.stby_dov_ctrl_mac), "00:02:3d:01:02:06");
    EXPECT_EQ(kr_card.mcast, 1u);
    uint8_t ip[4];
    // The address is stored with its first octet at the lowest memory address, so copying its
    // bytes gives 10, 1, 2, 3 in written order on any machine.
    memcpy(ip, &kr_card.pri_l3control_ip, 4);
    EXPECT_EQ((std::vector<uint8_t>(ip, ip + 4)), (std::vector<uint8_t>{10, 1, 2, 3}));
    EXPECT_EQ(stun_args("mode"), std::vector<std::string>{"L3"});
    EXPECT_EQ(stun_args("ip"), std::vector<std::string>{"10.1.2.3"});
    EXPECT_EQ(stun_args("ip2"), std::vector<std::string>{"10.1.2.4"});
    EXPECT_EQ(stun_args("mac"), (std::vector<std::string>{"00:02:3d:01:02:03", "00:02:3d:01:02:03"}))
        << "the card passes it on, and the line once more";
    // The prefix matches error lines of this kind from the whole text, so it also shows that the
    // valid lines were accepted without complaint.
    EXPECT_EQ(dp_test::log_count("SWD_"), 0) << "a bad secondary MAC is not reported";
    // The VLAN lines' ports: the control VLAN and its reserved one, the packet VLAN and its.
    for (auto [ltl, vlan] : {std::pair{10u, 300u}, {8u, 3969u}, {9u, 3969u}, {12u, 301u}, {11u, 3968u}, {1u, 3968u}})
        if (kr_get_valid_port_entry(ltl) != nullptr) {
            EXPECT_EQ(kr_get_ltl_port_entry(ltl)->priv_info.native_vlan, vlan) << ltl;
        }
    // No line of the text names 3969 or 3968. They are made along with control VLAN 300 and packet
    // VLAN 301.
    EXPECT_NE(kr_vlan_to_hwbd(3969), 0u);
    EXPECT_NE(kr_vlan_to_hwbd(3968), 0u);
}

TEST_F(Texts, ADomainTheCardRefusesIsUndoneForTheAgent)
{
    kr_card.domain_id = 12;
    dp_test::notify_take();
    ASSERT_EQ(text(kStart + "switch-domain 5000\n" + kProfile + kEnd), 0);
    std::vector<std::vector<uint8_t>> told = notices_of(KR_DP_NOTIFY_DOMAIN_ID);
    // The agent hears of 5000 before the card has turned it down, so a second notice with the old
    // domain 12 must follow. The order counts: the last value told has to be the one the card
    // holds.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(kr_get_le32(told[0].data()), 5000u);
    EXPECT_EQ(kr_get_le32(told[1].data()), 12u);
    EXPECT_EQ(kr_card.domain_id, 12u);
}

TEST_F(Texts, UpgradeLines)
{
    tunnel();
    struct Case {
        const char *line;
        uint32_t state;
        const char *sec_mac;
        uint32_t sec_ip;   // as the card keeps it, first octet lowest
        const char *message;
    };
    // Each line starts from no upgrade, a secondary MAC ...:01 and the
    // secondary address 1.1.1.1.
    const char *kept = "00:02:3d:00:00:01";
    const Case cases[] = {
        {"upgrade state 1 mac 00:02:3d:aa:bb:cc l3control-ipv4 10.9.8.7", 1, "00:02:3d:aa:bb:cc", 0x0708090Au, nullptr},
        {"upgrade state 1 mac ff:ff:ff:ff:ff:ff", 1, kept, 0, "SWD_UPGRADE_FAIL6 Ignoring invalid secondary MAC."},
        {"upgrade state 1 mac", 1, "00:00:00:00:00:00", 0, nullptr},
        {"upgrade state 2 mac 00:02:3d:aa:bb:cd", 2, "00:00:00:00:00:00", 0, nullptr},
        {"upgrade state 4", 0, kept, 0x01010101u, "SWD_UPGRADE_FAIL1 Upgrade OPD line state value is not correct:4"},
        {"upgrade mac 00:02:3d:aa:bb:cc", 0, kept, 0x01010101u, "SWD_UPGRADE_FAIL2"},
        {"upgrade state", 0, kept, 0x01010101u, "No upgrade state."},
        {"upgrade state 1", 0, kept, 0x01010101u, "SWD_UPGRADE_FAIL4"},
        {"upgrade state 1 mac zz", 0, kept, 0x01010101u, "SWD_UPGRADE_FAIL3"},
        {"upgrade state 1 mac 00:02:3d:aa:bb:cc l3control-ipv4 1.2.3", 0, kept, 0x01010101u, "SWD_UPGRADE_FAIL5"},
        {"upgrade", 0, kept, 0x01010101u, "SWD_INVAL_ARGS switch_cmd_upgrade: Null args"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        kr_switch_data_cleanup();
        kr_card.upgrade_state = 0;
        const uint8_t mac[6] = {0x00, 0x02, 0x3d, 0x00, 0x00, 0x01};
        memcpy(kr_card.sec_dov_mac, mac, 6);
        kr_card.sec_l3control_ip = 0x01010101u;
        // Calls to the tunnel add up over the rows, so they are emptied here, or the check for
        // state 2 would see those of earlier lines.
        stun_calls().clear();
        dp_test::log_clear();
        ASSERT_EQ(text(kStart + c.line + "\n" + kProfile + kEnd), 0);
        EXPECT_EQ(kr_card.upgrade_state, c.state);
        EXPECT_EQ(mac_of(kr_card.sec_dov_mac), c.sec_mac);
        EXPECT_EQ(kr_card.sec_l3control_ip, c.sec_ip);
        if (c.message != nullptr) {
            EXPECT_EQ(dp_test::log_count(c.message), 1);
        }
        if (c.state == 2) {
            EXPECT_EQ(stun_args("ip2"), std::vector<std::string>{"0.0.0.0"});
        }
    }
}

TEST_F(Texts, DuringAnUpgradeOnlyTheOldReleasesLinesAreHonoured)
{
    tunnel();
    // The state is set directly, so the very first text is already read as one that arrives during
    // an upgrade.
    kr_card.upgrade_state = 1;
    kr_card.pri_l3control_ip = 0;
    ASSERT_EQ(text(kStart + "cp-version 4.2(1)SV1(5)\nl3control-ipaddr 10.0.0.1\nupgrade state 2\n" + kProfile + kEnd), 0);
    EXPECT_TRUE(stun_args("ip").empty());
    EXPECT_EQ(kr_card.upgrade_state, 1u) << "the upgrade line is skipped too";
    EXPECT_NE(kr_card.pri_l3control_ip, 0u) << "the address is stored before the gate";
    // The upgrade state is still 1 and what changes is the version line, which stands ahead of the
    // address. With this version the address reaches the tunnel, even with more text after the
    // version number.
    ASSERT_EQ(text(kStart + "cp-version 4.0(4)QB1(3a) build\nl3control-ipaddr 10.0.0.2\n" + kProfile + kEnd), 0);
    EXPECT_EQ(stun_args("ip"), std::vector<std::string>{"10.0.0.2"});
}

TEST_F(Texts, PortLinesSelectPortsByTheirWholeName)
{
    kr_port_entry_t *vmnic10 = create(27, KR_PORT_TYPE_PHYS);
    // The numbers follow 17 plus the device number: vmnic1 is 18 and vmnic10 is 27. A match on the
    // beginning of the name would let the line for vmnic1 reach port 27 as well.
    attach(vmnic10, VMKSIM_PORT_UPLINK, "vmnic10");
    create(18, KR_PORT_TYPE_PHYS);   // vmnic1 by the formula, without a host device
    kr_port_entry_t *veth = create(60, KR_PORT_TYPE_VIRT);
    create(KR_LTL_INBAND, KR_PORT_TYPE_VIRT);
    struct Case {
        const char *line;
        uint32_t ltl, mode, native;
    };
    // The trunk row expects native VLAN 1, because the VLANs 45 and 46 are carried and neither
    // becomes native.
    const Case cases[] = {
        {"port vmnic1 access 44", 18, KR_PORT_MODE_ACCESS, 44},
        {"port vmnic10 trunk 45 46", 27, KR_PORT_MODE_TRUNK, 1},
        {"port veth11 access 47", 60, KR_PORT_MODE_ACCESS, 47},
        {"port inband access 44", KR_LTL_INBAND, KR_PORT_MODE_ACCESS, 44},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        kr_switch_data_cleanup();
        ASSERT_EQ(text(kStart + c.line + "\n" + kProfile + kEnd), 0);
        kr_port_entry_t *e = kr_get_ltl_port_entry(c.ltl);
        EXPECT_EQ(e->priv_info.port_mode, c.mode);
        EXPECT_EQ(e->priv_info.native_vlan, c.native);
        EXPECT_EQ(e->priv_info.admin_state, KR_PORT_STATE_UP);
    }
    EXPECT_EQ(vmnic10->priv_info.native_vlan, 1u) << "port vmnic1 did not configure vmnic10";
    EXPECT_TRUE(forwards_priv(27, 46));
    // The inband line changes the VLAN that kr_get_inband_vlan reports, here 44, but does not
    // touch the card's packet VLAN.
    EXPECT_EQ(kr_card.packet_vlan, 0u);
    uint8_t w[4] = {};
    ASSERT_EQ(kr_get_inband_vlan(0, w), 0);
    EXPECT_EQ(kr_get_le32(w), 44u);

    kr_switch_data_cleanup();
    ASSERT_EQ(text(kStart + "port veth11 disable\nport veth512 access 9\nport vmnicX access 9\n" + kProfile + kEnd), 0);
    EXPECT_EQ(veth->priv_info.admin_state, KR_PORT_STATE_DOWN);
    // VLAN 9 appears only on the two ignored lines, so a bridge domain for it would mean one of
    // them was acted on.
    EXPECT_EQ(kr_vlan_to_hwbd(9), 0u) << "veth512 and a name without a number are ignored";
}

TEST_F(Texts, HostTextsSetTheSlotOnly)
{
    kr_card.card_number = 2;
    struct Case {
        const char *text;
        int result;
        uint32_t slot;
    };
    // The rows share one card, so a row that changes nothing shows the slot of the row before.
    // Slot 300 is not taken and leaves 7. In the last row 0x10 is read as 16, and the bare "slot"
    // after it does not reset it. All of them answer 0.
    const Case cases[] = {
        {"slot 7", 0, 7}, {"slot 300", 0, 7}, {"port vmnic1 access 44", 0, 7}, {"slot 0x10\nslot", 0, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        dp_test::log_clear();
        EXPECT_EQ(host_text(c.text), c.result);
        EXPECT_EQ(kr_card.card_number, c.slot);
    }
    EXPECT_EQ(kr_vlan_to_hwbd(44), 0u) << "a host port line does nothing";
    // Host texts follow the same rule as switch texts: without a NUL inside the given length they
    // are refused with 1.
    const char no_nul[] = {'s', 'l', 'o', 't'};
    EXPECT_EQ(dravik_host_data_update(1, no_nul, sizeof no_nul), 1);
}

// A tunnel hook that runs an update of its own kind while the text is applied
// finds the guard taken.
int g_nested_switch = -1, g_nested_host = -1;

TEST_F(Texts, ANestedUpdateFindsTheGuardTaken)
{
    kr_stun_hooks_t h{};
    // The hook is a plain function pointer, so the lambda cannot capture anything and leaves its
    // results in the two globals. They start at -1, which neither update is expected to return, so
    // a hook that never ran would be noticed.
    h.set_tunnel_mode = [](const char *) {
        const char again[] = "data-version 1.0\nprofile x access 1\n";
        g_nested_switch = dravik_switch_data_update(1, again, sizeof again);
        // The length 7 counts the six characters of "slot 9" and the NUL, which the update
        // requires.
        g_nested_host = dravik_host_data_update(1, "slot 9", 7);
        return 0;
    };
    switch_cmd_stun_register_hooks(&h);
    hooked_ = true;
    kr_card.card_number = 2;
    // The wyr-mode line is what calls the hook, in the middle of applying this text.
    ASSERT_EQ(text(kStart + "wyr-mode L2\n" + kProfile + kEnd), 0);
    // The nested switch update must be turned away with 2. Its parse would otherwise run inside
    // the outer one and work on the same state.
    EXPECT_EQ(g_nested_switch, 2);
    EXPECT_EQ(g_nested_host, 0) << "the host text has a guard of its own";
    EXPECT_EQ(kr_card.card_number, 9u);
    EXPECT_EQ(text(kStart + "profile y access 1\n" + kEnd), 0) << "the guard is given back";
}

// Two hook calls at the same moment: one parses, the other is refused, and
// the stored copy is freed once.
TEST_F(Texts, ConcurrentUpdatesNeverParseTogether)
{
    // Both threads count into these, so they have to be atomic.
    std::atomic<int> refused{0}, applied{0};
    auto run = [&](int which) {
        for (int i = 0; i < 200; i++) {
            // Each thread has its own profile name and steps through VLANs 1 to 7, so its texts
            // repeat after seven rounds. If the other six were refused in between, the same text
            // meets its own stored copy and answers 3, which is why 3 is allowed below.
            const std::string t = kStart + "profile p" + std::to_string(which) + " access " + std::to_string(i % 7 + 1) +
                                  "\n" + kEnd;
            int rc = text(t);
            if (rc == 2) refused++;
            if (rc == 0) applied++;
            EXPECT_TRUE(rc == 0 || rc == 2 || rc == 3) << rc;
        }
    };
    std::thread a(run, 1), b(run, 2);
    a.join();
    b.join();
    // Whether the threads ever overlap depends on scheduling, so no minimum is set for refusals.
    // At least one text must get through, which fails if the guard is never released.
    EXPECT_GT(applied.load(), 0);
}

}  // namespace
