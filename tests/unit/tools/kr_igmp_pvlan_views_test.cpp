// The IGMP snooping and private-VLAN views against a scripted data path: the
// argument checks, the state line, the group table with its member lines and
// the all-groups entry, and the private-VLAN rows in the tool's window and
// paged for the supervisor.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

// VLAN 100: snooping on, groups 239.1.1.1 (LTL 4671, members 50 and 51) and
// 224.2.2.2 (no LTL), the all-groups entry on LTL 4672 (no members).
struct Snooping {
    bool readable = true;
    bool all_groups = true;
    // The high byte is the first octet: 0xEF010101 is 239.1.1.1.
    std::vector<uint32_t> groups = {0xEF010101, 0xE0020202};
};

class IgmpView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads s_ at each call, so a test can change the groups between two listings
        // without scripting a new answer.
        dp_.answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t) -> int {
            switch (c.opcode) {
            case 487:
                EXPECT_EQ(c.flags, 3u);
                if (!s_.readable || c.ident != 100) return 1;
                kr_put_le32(buf, 1);
                return 0;
            // The cursor travels in the record: 0 asks for the first group, another value for the
            // group after it. For 0xEF010101 i goes from 0 to 1 and 0xE0020202 is answered; after
            // that, or for a group that is not listed, i is past the end and status 3 ends the
            // walk.
            case 627: {
                uint32_t prev = kr_get_le32(buf);
                size_t i = 0;
                if (prev != 0) {
                    while (i < s_.groups.size() && s_.groups[i] != prev) i++;
                    i++;
                }
                if (i >= s_.groups.size()) return 3;
                kr_put_le32(buf, s_.groups[i]);
                return 0;
            }
            case 355:
                EXPECT_EQ(kr_get_le32(buf), 100u);
                if (c.ident == 0xEF010101) kr_put_le32(buf + 4, 4671);
                else if (c.ident == 0 && s_.all_groups) kr_put_le32(buf + 4, 4672);
                else return 1;
                return 0;
            case 245: {
                std::vector<uint32_t> m = c.ident == 4671 ? std::vector<uint32_t>{50, 51} : std::vector<uint32_t>{};
                // The member cursor works like the group cursor, but starts from 0xFFFFFFFF
                // instead of 0.
                uint32_t prev = kr_get_le32(buf);
                size_t i = 0;
                if (prev != 0xFFFFFFFF) {
                    while (i < m.size() && m[i] != prev) i++;
                    i++;
                }
                if (i >= m.size()) return 3;
                kr_put_le32(buf, m[i]);
                return 0;
            }
            }
            ADD_FAILURE() << "op " << c.opcode;
            return 2;
        };
    }
    std::string show(const char *args)
    {
        return capture_rcli([&] { EXPECT_EQ(kr_mcast_dump(args), 0); });
    }
    FakeDp dp_;
    Snooping s_;
};

TEST_F(IgmpView, ArgumentsAndUnreadableVlans)
{
    EXPECT_EQ(show(nullptr), "Please specify a VLAN ID.\n");
    EXPECT_EQ(show("4095"), "Invalid VLAN ID. VLAN ID has to be less than 4095\n");
    EXPECT_EQ(show("0"), "Cannot read VLAN data.\n");
    EXPECT_EQ(show(""), "Cannot read VLAN data.\n") << "no word reads as VLAN 0";
    EXPECT_EQ(dp_.calls.back().ident, 0u);
}

TEST_F(IgmpView, GroupTableWithAndWithoutMembers)
{
    const std::string head = "\nIGMP is ENABLED on VLAN 100\n\nMulticast Group Table:\n\n"
                             " Group 239.1.1.1, Multicast LTL: 4671\n";
    EXPECT_EQ(show("100"), head + " Group */*, Multicast LTL: 4672\n\n");
    const std::string detailed = "\nIGMP is ENABLED on VLAN 100\n\nMulticast Group Table:\n\n"
                                 " Group 239.1.1.1, Multicast LTL: 4671\n    Members: 50, 51\n"
                                 " Group */*, Multicast LTL: 4672\n    Members: \n\n";
    EXPECT_EQ(show("100 detail"), detailed);
    EXPECT_EQ(show("0x64 x"), detailed) << "any second word asks for the members";
    s_.all_groups = false;
    EXPECT_EQ(show("100"), head + "\n");
    // The table heading needs something to list: it goes when the groups and the all-groups entry
    // are both gone, and returns for the all-groups entry alone.
    s_.groups.clear();
    EXPECT_EQ(show("100"), "\nIGMP is ENABLED on VLAN 100\n\n");
    s_.all_groups = true;
    EXPECT_EQ(show("100"), "\nIGMP is ENABLED on VLAN 100\n\nMulticast Group Table:\n\n"
                           " Group */*, Multicast LTL: 4672\n\n");
}

// Rows of the private-VLAN table, answered by op 241 in VLAN order after the cursor.
class PvlanView : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_.answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t size) -> int {
            EXPECT_EQ(c.opcode, 241u);
            EXPECT_EQ(c.flags, 1u);
            EXPECT_EQ(size, 8u);
            // The map is ordered by VLAN, so the first key above the ident is the next row: with
            // rows 100, 301 and 400, ident 300 gives 301. The cursor need not be a row itself.
            for (const auto &[vlan, row] : rows_) {
                if (vlan <= c.ident) continue;
                kr_put_le16(buf, row.first);
                kr_put_le16(buf + 2, (uint16_t)vlan);
                kr_put_le32(buf + 4, row.second);
                return 0;
            }
            return 3;
        };
    }
    // Both globals outlive the test; a flag left at 1 would make a later tool listing run paged.
    void TearDown() override
    {
        rix_rcli_fromdpa = 0;
        rix_rcli_more_output = 0;
    }
    std::string list(const char *args)
    {
        return capture_rcli([&] { EXPECT_EQ(dravik_cmd_pvlan_list(args), 0); });
    }
    FakeDp dp_;
    std::map<uint32_t, std::pair<uint16_t, uint32_t>> rows_;   // VLAN -> primary, type
};

TEST_F(PvlanView, ToolWindowAndTypeNames)
{
    EXPECT_EQ(list(nullptr), "svlan pvlan      type\n");
    rows_ = {{8, {8, 3}}, {11, {10, 4}}, {12, {10, 5}}, {15, {10, 0}}, {16, {10, 9}}, {20, {10, 1}}};
    // The window runs from 10 to 10 + 5 = 15. Row 16 lies beyond it but is still printed, and the
    // listing stops before 20. Type 9 has no name and shows as a number.
    EXPECT_EQ(list("10 5"), "svlan pvlan      type\n"
                            "   11    10  ISOLATED\n"
                            "   12    10 COMMUNITY\n"
                            "   15    10    NORMAL\n"
                            "   16    10     9\n")
        << "the first row beyond the window ends it";
    const std::string all = "svlan pvlan      type\n    8     8   PRIMARY\n   11    10  ISOLATED\n";
    EXPECT_EQ(list(nullptr).substr(0, all.size()), all) << "all of it from VLAN 0";
    EXPECT_EQ(dp_.calls.front().ident, 0u);
}

TEST_F(PvlanView, SupervisorPagesOneRowPerCallByItsCookie)
{
    rix_rcli_fromdpa = 1;
    EXPECT_EQ(list(nullptr), "svlan pvlan      type\n");
    EXPECT_EQ(rix_rcli_more_output, 0u) << "no rows";
    rows_ = {{100, {100, 3}}, {301, {100, 4}}, {400, {100, 5}}};
    EXPECT_EQ(list(nullptr), "svlan pvlan      type\n  100   100   PRIMARY\n");
    EXPECT_EQ(rix_rcli_more_output, 100u);
    EXPECT_EQ(list("cookie 300"), "  301   100  ISOLATED\n");
    EXPECT_EQ(rix_rcli_more_output, 301u);
    // The cookie, not the window's start of 0, sets where the walk goes on. Row 400 is printed
    // although it lies beyond 350, and the cookie of 0 then ends the paging.
    EXPECT_EQ(list("0 350 cookie 301"), "  400   100 COMMUNITY\n");
    EXPECT_EQ(rix_rcli_more_output, 0u) << "beyond the window: the listing ends";
    // The word without a number is refused with a message, yet the view still returns 0, as list
    // checks.
    EXPECT_EQ(list("cookie"), "Invalid arg\n");
}

}  // namespace
