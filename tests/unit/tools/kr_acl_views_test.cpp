// The ACL views against a scripted data path: the records of operations 307
// and 309 from hand-written bytes against golden output, the counts and
// failures that end a view after its headers, and the two dumps' calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "rix_cmd_handlers.h"

namespace {

using records = std::vector<std::vector<hex_patch_t>>;

// Id records: list 1 (2 references, 14 rules, IPv4, statistics id 1), list
// 16 (MAC, no statistics), list 3071 of type 1 with a statistics flag 7.
const records ids = {
    {{0, "01 00 00 00"}, {4, "02 00 00 00"}, {8, "0e 00 00 00"}, {12, "00 01 01 00"}},
    {{0, "10 00 00 00"}, {8, "03 00 00 00"}, {12, "02 00 00 00"}},
    {{0, "ff 0b 00 00"}, {4, "46 00 00 00"}, {12, "01 07 09 00"}},
};
// Instance records: LTL 17 list 1 ingress, LTL 560 list 3071 egress.
const records pinsts = {
    {{0, "11 00 00 00"}, {4, "ee ee"}, {6, "01"}, {8, "01 00 00 00"}},
    {{0, "30 02 00 00"}, {6, "02"}, {7, "ee"}, {8, "ff 0b 00 00"}, {12, "ee"}},
};

// A data path of 'count' lists (306) answered with 'recs' (307), and per
// table (308 and 309) its instances; 'fail' names operations that answer 1,
// with the table as their argument for 308 and 309 (~0u: any).
struct AclDp {
    uint32_t count = 0;
    records recs;
    uint32_t lookup = 0;
    std::map<uint32_t, records> tables;
    std::map<uint32_t, uint32_t> fail;

    // The returned callback captures this, not a copy, so a test can change count, recs, tables or
    // fail after installing it and the next call sees the change. The AclDp must therefore outlive
    // every call made through the callback.
    FakeDp::answer_fn answer()
    {
        return [this](const fake_call_t &c, uint8_t *buf, uint32_t size) {
            auto f = fail.find(c.opcode);
            // Failures are decided before the buffer is touched. An entry {308, 2} fails only the
            // count of table 2, while {306, ~0u} fails that operation whatever its argument.
            if (f != fail.end() && (f->second == ~0u || f->second == c.ident)) return 1;
            auto put_u32 = [&](uint32_t v) {
                for (int i = 0; i < 4; i++) buf[i] = (uint8_t)(v >> (8 * i));
                return 0;
            };
            auto put_recs = [&](const records &rs, uint32_t rec_size) {
                // The caller's buffer must match the records exactly. Three id records need 48
                // bytes, so a request sized for two (32 bytes) gets result 2 and no data.
                if (size != rs.size() * rec_size) return 2;
                for (size_t i = 0; i < rs.size(); i++) put_patches(buf + i * rec_size, rs[i]);
                return 0;
            };
            switch (c.opcode) {
            case 306: return put_u32(count);
            case 307: return put_recs(recs, 16);
            case 366: return put_u32(lookup);
            // Indexing the map creates an empty entry for a table the test never filled, so such a
            // table reports 0 instances instead of an error.
            case 308: return put_u32((uint32_t)tables[c.ident].size());
            case 309: return put_recs(tables[c.ident], 13);
            default: return 0;
            }
        };
    }
};

TEST(AclViews, ShowAclListsEveryIdRecordAndStopsAfterItsHeaderOnAnyFailure)
{
    const std::string header = "Acl-id Ref-cnt  Type  Numrules\tStats    Stat-id\n";
    FakeDp dp;
    AclDp acl;
    // The count and the records are set separately and have to agree for a successful listing: 3
    // lists and 3 records of 16 bytes.
    acl.count = 3, acl.recs = ids;
    dp.answer = acl.answer();
    EXPECT_EQ(capture_rcli([] { EXPECT_EQ(kr_show_acl(nullptr), 0); }), read_golden("acl/show_acl.txt"));
    ASSERT_EQ(dp.calls.size(), 2u);
    EXPECT_EQ(dp.calls[0].flags, 1u);
    EXPECT_EQ(dp.calls[1].flags, 5u);
    // The command takes no argument, so a stray word must not alter the listing.
    EXPECT_EQ(capture_rcli([] { kr_show_acl("anything"); }), read_golden("acl/show_acl.txt"));

    struct Case {
        const char *what;
        uint32_t count;
        std::map<uint32_t, uint32_t> fail;
        // One call means the view ended at the count and never asked for records; two means it got
        // as far as operation 307.
        size_t calls;
    } cases[] = {
        {"no list", 0, {}, 1},
        {"a count above 3072", 3073, {}, 1},
        {"the count fails", 3, {{306, ~0u}}, 1},
        {"the records fail", 3, {{307, ~0u}}, 2},
        {"the list changed between the calls", 2, {}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dp.calls.clear();
        // Both fields are replaced in each round, so no failure leaks into the next case. The
        // three id records stay in place throughout, which is what makes a count of 2 a mismatch.
        acl.count = c.count, acl.fail = c.fail;
        EXPECT_EQ(capture_rcli([] { kr_show_acl(nullptr); }), header);
        EXPECT_EQ(dp.calls.size(), c.calls);
    }

    // 3,072 ids: one row each.
    acl.fail.clear();
    // This is the largest count the view accepts; the case above shows 3073 being refused.
    acl.count = 3072;
    acl.recs.assign(3072, {{12, "00 00 00 00"}});
    dp.calls.clear();
    const std::string out = capture_stdout([] { kr_show_acl(nullptr); });
    // 3072 rows and the header line make 3073 line ends.
    EXPECT_EQ((size_t)std::count(out.begin(), out.end(), '\n'), 3073u);
}

TEST(AclViews, ShowAclPinstPrintsTheTableInForce)
{
    FakeDp dp;
    AclDp acl;
    // Operation 366 names the table in force. Only table 2 has instances here, so the rows can
    // appear only if that number is passed on to operations 308 and 309.
    acl.lookup = 2;
    acl.tables[2] = pinsts;
    dp.answer = acl.answer();
    EXPECT_EQ(capture_rcli([] { EXPECT_EQ(kr_show_acl_pinst(nullptr), 0); }), read_golden("acl/show_acl_pinst.txt"));
    ASSERT_EQ(dp.calls.size(), 3u);
    EXPECT_EQ(dp.calls[1].ident, 2u);
    EXPECT_EQ(dp.calls[2].ident, 2u);

    const std::string empty = "Number of installed pinsts         : 0\nLTL   Acl-id\tDir\n";
    acl.lookup = 1;
    EXPECT_EQ(capture_rcli([] { kr_show_acl_pinst(nullptr); }), empty) << "an empty table in force";
    acl.lookup = 2;
    acl.fail = {{308, 2}};
    EXPECT_EQ(capture_rcli([] { kr_show_acl_pinst(nullptr); }), empty) << "a failed count counts as none";
    // The count has already been printed when the records fail, so the output still says 2 but has
    // no rows below its header.
    acl.fail = {{309, 2}};
    EXPECT_EQ(capture_rcli([] { kr_show_acl_pinst(nullptr); }),
              "Number of installed pinsts         : 2\nLTL   Acl-id\tDir\n");
    // Without a table number there is nothing to head, so even the header is left out.
    acl.fail = {{366, ~0u}};
    EXPECT_EQ(capture_rcli([] { kr_show_acl_pinst(nullptr); }), "");
}

TEST(AclViews, ShowAclPinstTablesShowsTablesOneToThreeAndStopsAtAFailedRead)
{
    FakeDp dp;
    AclDp acl;
    acl.tables[0] = pinsts;   // never shown
    // Table 1 holds LTL 49 with list 16, egress; table 3 holds LTL 50 with list 7 and a direction
    // byte that is not set. Table 2 is left out to cover an empty table between two filled ones.
    acl.tables[1] = {{{0, "31 00 00 00"}, {6, "02"}, {8, "10 00 00 00"}}};
    acl.tables[3] = {{{0, "32 00 00 00"}, {8, "07 00 00 00"}}};
    dp.answer = acl.answer();
    EXPECT_EQ(capture_rcli([] { EXPECT_EQ(kr_acl_show_pinst_tbl(nullptr), 0); }),
              read_golden("acl/show_acl_pinst_tables.txt"));

    const std::string heading = "--------------\nLTL   Acl-id\tDir\n";
    acl.tables.clear();
    EXPECT_EQ(capture_rcli([] { kr_acl_show_pinst_tbl(nullptr); }),
              "Table 1\n" + heading + "Table 2\n" + heading + "Table 3\n" + heading);

    acl.tables[2] = pinsts;
    acl.tables[3] = pinsts;
    // Table 2 fails after its heading is printed, and table 3 has instances that would show up if
    // the view went on.
    acl.fail = {{309, 2}};
    EXPECT_EQ(capture_rcli([] { kr_acl_show_pinst_tbl(nullptr); }), "Table 1\n" + heading + "Table 2\n" + heading);
}

TEST(AclViews, TheDumpsNeedTheirArgumentAndSendItInBaseZero)
{
    FakeDp dp;
    // Null and the empty string are refused alike with -1, before any call reaches the data path.
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(capture_rcli([&] { EXPECT_EQ(kr_show_acl_policy(none), -1); }), "");
        EXPECT_EQ(capture_rcli([&] { EXPECT_EQ(kr_acl_show_pacl_entry(none), -1); }), "");
    }
    EXPECT_TRUE(dp.calls.empty());

    dp.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 1; };   // ignored
    // The first dump sends its number in the buffer, 0x10 as the little-endian bytes 10 00 00 00
    // with a zero identifier. The second sends its number as the identifier itself, with no check
    // on a payload here.
    EXPECT_EQ(capture_rcli([] { EXPECT_EQ(kr_show_acl_policy("0x10"), 0); }), "");
    EXPECT_EQ(capture_rcli([] { EXPECT_EQ(kr_acl_show_pacl_entry("017"), 0); }), "");
    ASSERT_EQ(dp.calls.size(), 2u);
    EXPECT_EQ(dp.calls[0].opcode, 310u);
    EXPECT_EQ(dp.calls[0].ident, 0u);
    EXPECT_EQ(dp.calls[0].flags, 2u);
    EXPECT_EQ(dp.calls[0].sent, (std::vector<uint8_t>{0x10, 0, 0, 0}));
    EXPECT_EQ(dp.calls[1].opcode, 368u);
    EXPECT_EQ(dp.calls[1].ident, 15u) << "a leading 0 is octal";
    EXPECT_EQ(dp.calls[1].flags, 16u);
}

}  // namespace
