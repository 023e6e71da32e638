// The configuring supervisor, the upgrade stage, and a supervisor's node id,
// message version and in-band MAC.
#include <cstring>

#include "sup_env.h"

namespace {

const mac6 kPri{0x00, 0x50, 0x56, 0x10, 0x00, 0x01};
const mac6 kSec{0x00, 0x50, 0x56, 0x20, 0x00, 0x02};
const mac6 kOther{0x00, 0x50, 0x56, 0x30, 0x00, 0x03};
// The text after the 3 shows that the release is recognised by its beginning, not by the whole
// string.
const char *kOldRelease = "4.0(4)QB1(3a) build";

using Owner = Store;
using Version = Store;
using Inband = Store;

// Walks one pair of records through the ownership rules in sequence. Each step builds on the
// roles, states and owner MAC left by the one before, so the order of the blocks matters.
TEST_F(Owner, WhoMayConfigure)
{
    dp.pri = kPri;
    dp.version = "4.2(1)SV1";
    dov_info *pri = make(kPri, 4, 0);
    EXPECT_EQ(kr_dov_config_allowed(kr_mac(kOther.data())), 0);   // no record
    EXPECT_EQ(kr_dov_config_allowed(kr_mac(kPri.data())), 1);     // a lone supervisor
    dov_info *sec = make(kSec, 4, 2);
    // From here kPri is the recorded owner, which is what lets it configure beside a second active
    // supervisor. The second one needs role 1 for the same right.
    memcpy(kr_rix_rt_info.cfg_owner_mac, kPri.data(), 6);
    EXPECT_EQ(kr_dov_config_allowed(kr_mac(kPri.data())), 1);   // the owner
    EXPECT_EQ(kr_dov_config_allowed(kr_mac(kSec.data())), 0);   // a second one that is not master
    EXPECT_EQ(kr_dov_is_config_owner_change_allowed(kr_mac(kSec.data()), 0), 0);
    sec->role = 1;
    EXPECT_EQ(kr_dov_config_allowed(kr_mac(kSec.data())), 1);
    EXPECT_EQ(kr_dov_is_config_owner_change_allowed(kr_mac(kSec.data()), 0), 1);
    // This only compares the given MAC with the recorded owner: 1 when they differ, 0 when they
    // match, -1 for null. Whether the change is permitted is the separate question asked above it.
    EXPECT_EQ(kr_dov_config_owner_change_needed(kSec.data()), 1);
    EXPECT_EQ(kr_dov_config_owner_change_needed(kPri.data()), 0);
    EXPECT_EQ(kr_dov_config_owner_change_needed(nullptr), -1);

    // While the primary runs the old release only the primary configures,
    // unless the ownership is forced.
    dp.version = kOldRelease;
    // The sense is reversed here: 1 means the supervisor is held back by the upgrade, 0 that it
    // may go on. The secondary still has role 1 from the step above, so its refusal comes from the
    // primary's release and not from its role.
    EXPECT_EQ(kr_upgrade_config_check(kr_mac(kSec.data())), 1);
    EXPECT_EQ(kr_upgrade_config_check(kr_mac(kPri.data())), 0);
    EXPECT_EQ(kr_dov_config_allowed(kr_mac(kSec.data())), 0);
    EXPECT_EQ(kr_dov_is_config_owner_change_allowed(kr_mac(kSec.data()), 0), 0);
    EXPECT_EQ(kr_dov_is_config_owner_change_allowed(kr_mac(kSec.data()), 1), 1);
    // Being primary and owner is not enough, since a supervisor in state 0 may not configure.
    pri->state = sec->state = 0;
    EXPECT_EQ(kr_dov_config_allowed(kr_mac(kPri.data())), 0);   // nobody active
    // With an all-zero owner there is nobody to take the configuration from, so no change is
    // needed even for a MAC that differs.
    memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
    EXPECT_EQ(kr_dov_config_owner_change_needed(kSec.data()), 0);
}

TEST_F(Owner, OldReleaseText)
{
    struct Case {
        const char *text;
        // 1 for the old release, 0 for another text. The match is anchored at the first character:
        // a leading space, a 2 in place of the 3 or an empty text gives 0, while anything may
        // follow the 3.
        int want;
    } cases[] = {{"4.0(4)QB1(3)", 1}, {"4.0(4)QB1(3a) x", 1}, {"4.0(4)QB1(2)", 0}, {" 4.0(4)QB1(3)", 0}, {"", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        dp.version = c.text;
        EXPECT_EQ(kr_get_pri_dov_api(), c.want);
    }
    // Makes the read of the version text fail. The answer 2 keeps an unreadable version apart from
    // both the old release (1) and a different one (0).
    dp.fail_op = 284;
    EXPECT_EQ(kr_get_pri_dov_api(), 2);
    EXPECT_TRUE(logged("DPADOV_INTERNAL_ERR Could not get Card Version from DP"));
}

// The calls have a fixed order: start sets the stage, the new supervisor's MAC is then stored as
// secondary, and completion moves it to primary and clears the secondary, the stage and the
// version text. An empty text is not the old release, so the restriction to the primary ends with
// it. The run-time block mirrors the primary MAC and the upgrade flag.
TEST_F(Owner, UpgradeMovesTheSecondaryToPrimary)
{
    dp.pri = kPri;
    dp.version = kOldRelease;
    kr_upgrade_start();
    EXPECT_EQ(dp.stage, 1u);
    EXPECT_EQ(kr_is_upgrade_in_progress(), 1);
    EXPECT_EQ(kr_rix_rt_info.upgrade_in_progress, 1u);
    kr_upgrade_dov_mac(kSec.data());
    EXPECT_EQ(dp.sec, kSec);
    kr_upgrade_complete();
    EXPECT_EQ(dp.pri, kSec);
    EXPECT_EQ(dp.sec, mac6{});
    EXPECT_EQ(dp.stage, 0u);
    EXPECT_TRUE(dp.version.empty());
    EXPECT_EQ(dp.calls.back(), 414u);
    EXPECT_EQ(kr_is_upgrade_in_progress(), 0);
    EXPECT_EQ(0, memcmp(kr_rix_rt_info.pri_dov_mac, kSec.data(), 6));
    // A failed read leaves the mirror alone and answers 0.
    kr_rix_rt_info.upgrade_in_progress = 1;
    dp.fail_op = 407;
    // The answer 0 covers both no upgrade and a failed read, so a caller cannot tell them apart
    // from the result; the mirror still holds the last known value.
    EXPECT_EQ(kr_is_upgrade_in_progress(), 0);
    EXPECT_EQ(kr_rix_rt_info.upgrade_in_progress, 1u);
}

TEST_F(Version, PerSupervisor)
{
    dp.pri = kPri;
    dp.sec = kSec;
    struct Case {
        const char *text;
        int type;
        // Expected message version for the primary, the secondary and a stranger: 1 is the old
        // layout, 0 the current one, 2 unknown. The text describes the primary, so the old release
        // turns only the primary's answer to 1. With type 2 even the stranger gets 0.
        uint32_t pri, sec, other;
    } cases[] = {
        {"4.0(4)QB1(3)", 1, 1, 0, 2},     // primary on the old release
        {"4.2(1)SV1(4)", 1, 0, 0, 2},     // no Q, no N: assumed type 1
        {"5.2(1)N1(1)", 2, 0, 0, 0},      // type 2 always speaks the current layout
        {"4.2(1)QxB1N", 1, 0, 0, 2},      // Q and B apart, an N: still type 1
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        dp.version = c.text;
        EXPECT_EQ(kr_get_dov_type(), c.type);
        EXPECT_EQ(kr_get_dov_api_version(kr_mac(kPri.data())), c.pri);
        EXPECT_EQ(kr_get_dov_api_version(kr_mac(kSec.data())), c.sec);
        EXPECT_EQ(kr_get_dov_api_version(kr_mac(kOther.data())), c.other);
    }
    dp.fail_op = 284;
    EXPECT_EQ(kr_get_dov_type(), -1);
}

TEST_F(Version, DestinationNodeId)
{
    // The three roles side by side: master 0x0301 becomes 0xE901, slave 0x0401 becomes 0xEA01, and
    // the standalone one keeps the 0x0501 it reported.
    dov_info *m = make(kPri, 2, 1), *s = make(kSec, 2, 2), *alone = make(kOther, 2, 0);
    kr_set_dov_nodeid_info(m, 1, 0x0301);
    kr_set_dov_nodeid_info(s, 2, 0x0401);
    kr_set_dov_nodeid_info(alone, 0, 0x0501);
    fake_msg from_m(kPri), from_s(kSec), from_alone(kOther);
    EXPECT_EQ(kr_get_dest_dov_nodeid(&from_m.msg, nullptr), 0xE901u);
    EXPECT_EQ(kr_get_dest_dov_nodeid(&from_s.msg, nullptr), 0xEA01u);
    EXPECT_EQ(kr_get_dest_dov_nodeid(&from_alone.msg, nullptr), 0x0501u);
    EXPECT_EQ(kr_get_dest_dov_nodeid(&from_m.msg, kSec.data()), 0xE901u);   // the message decides
    EXPECT_EQ(kr_get_dest_dov_nodeid(nullptr, kSec.data()), 0xEA01u);
    EXPECT_EQ(kr_get_dest_dov_nodeid(nullptr, nullptr), 0u);
    mts_msg_t bare{};
    // A message without a source MAC gives 0 although a good MAC is passed along: the MAC argument
    // is used only when there is no message at all.
    EXPECT_EQ(kr_get_dest_dov_nodeid(&bare, kSec.data()), 0u);
}

TEST_F(Inband, AnnouncementProgramsTheRoleEntry)
{
    dp.pri = kPri;
    dp.sec = kSec;
    dp.version = kOldRelease;
    make(kPri, 2, 1);
    make(kSec, 2, 2);
    const uint8_t inb_m[6] = {0x02, 0, 0, 0, 0, 0x01}, inb_s[6] = {0x02, 0, 0, 0, 0, 0x02};
    fake_msg from_m(kPri), from_s(kSec), from_other(kOther);
    ASSERT_EQ(kr_program_dov_inband_mac(&from_m.msg, inb_m), 0);
    ASSERT_EQ(kr_program_dov_inband_mac(&from_s.msg, inb_s), 0);
    // The first six bytes are the MAC, byte 6 is 1 in a programmed entry, and byte 7 is the
    // supervisor's message version. The master fills entry 0 and the slave entry 1, so under the
    // old primary release byte 7 is 1 in the first and 0 in the second.
    EXPECT_EQ(dp.inb[0], (std::array<uint8_t, 8>{0x02, 0, 0, 0, 0, 0x01, 1, 1}));   // old release
    EXPECT_EQ(dp.inb[1], (std::array<uint8_t, 8>{0x02, 0, 0, 0, 0, 0x02, 1, 0}));
    EXPECT_EQ(0, memcmp(kr_dov_info_lookup(kSec.data())->inband_mac, inb_s, 6));
    dp.calls.clear();
    EXPECT_EQ(kr_program_dov_inband_mac(&from_other.msg, inb_m), -1);
    EXPECT_TRUE(dp.calls.empty());
    mts_msg_t bare{};
    EXPECT_EQ(kr_program_dov_inband_mac(&bare, inb_m), -1);
    // An invalid in-band MAC programs nothing.
    const uint8_t ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // The result is 0 and not -1, so success here does not mean that an entry was written; the
    // empty call list shows that nothing reached the data path.
    EXPECT_EQ(kr_program_dov_inband_mac(&from_m.msg, ones), 0);
    EXPECT_TRUE(dp.calls.empty());
}

}  // namespace
