/*
 * Checks the text commands that set a debug mask per module and the functions that print those
 * masks. A table ties each module name to a pointer to its mask word and ends with a row whose
 * name is null. SetPrint runs commands on a small table over its own words and the real
 * kr_debug_print_all, while AgentTable uses the agent's full table. Both fixtures put the global
 * words back, because those outlive a test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "krdebug.h"

namespace {

// A small table over words of its own, with the real "all" row first.
class SetPrint : public testing::Test {
protected:
    uint32_t heap = KR_DEBUG_DEFAULT;
    uint32_t pool = KR_DEBUG_DEFAULT;
    uint32_t fsm = KR_DEBUG_DEFAULT;
    // Unlike the three words above, this one is a global. Its value is taken before the test body
    // runs, and TearDown restores it.
    uint32_t saved_all = kr_debug_print_all;
    // The available masks do not limit what can be set: in ValueWords, "krheap ALL" gives 0xFF
    // although its row says 0xDF.
    krdebug_entry_t table[5] = {
        {"all", 0xDF, &kr_debug_print_all},
        {"krheap", 0xDF, &heap},
        {"krmempool", 0xDF, &pool},
        {"krfsm", 0x1F, &fsm},
        {nullptr, 0, nullptr},
    };
    void TearDown() override { kr_debug_print_all = saved_all; }
};

TEST_F(SetPrint, ValueWords)
{
    struct Case {
        uint32_t start;
        const char *text;
        uint32_t expect;
    };
    // A letter sets its bit (e 0x01, n 0x02, w 0x04, i 0x08, d 0x10, t 0x20) and a minus in front
    // clears it; only the first letter of a word counts. The full words all, none and default
    // replace the whole value instead. With a minus, all and default give 0 and none gives 0xFF.
    // So "-all d w" takes 0x87 to 0, 0x10 and then 0x14.
    const Case cases[] = {
        {0x00, "krheap e", 0x01},
        {0x87, "krheap -e", 0x86},
        {0x87, "krheap -all d w", 0x14},
        {0xFF, "krheap -d", 0xEF},
        {0x00, "krheap debug", 0x10},
        {0x00, "krheap Dxyz", 0x10},
        {0x00, "KRHEAP i", 0x08},
        {0x00, "krheap t n", 0x22},
        {0x00, "krheap ALL", 0xFF},
        {0xFF, "krheap None", 0x00},
        {0x00, "krheap -none", 0xFF},
        {0x10, "krheap DEFAULT", 0x87},
        {0x10, "krheap -default", 0x00},
        {0x87, "krheap", 0x87},
        {0x87, "krheap x z", 0x87},             // unknown letters are ignored
        {0x87, "krheap p l -p -l", 0x87},       // Packet and Log have no letter
        {0x87, "krheap -", 0x87},
        {0x00, "krheap all -e -n", 0xFC},
        {0xFF, "krheap none e none w", 0x04},   // later words win
        {0x00, "krheap \t e  ", 0x01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        heap = c.start;
        // 0x42 is not among the expected values, so a command that strays into the neighbouring
        // row is noticed.
        pool = 0x42;
        EXPECT_EQ(krdebug_cmd_set_print(table, c.text), 1);
        EXPECT_EQ(heap, c.expect);
        EXPECT_EQ(pool, 0x42u);
    }
}

TEST_F(SetPrint, UnknownModuleChangesNothing)
{
    // The name must match in full, neither longer nor shorter, and a single command does not skip
    // leading blanks. A name without a row gives 0, a null text -1.
    for (const char *text : {"krheapx all", "krhea all", "nosuch all", " krheap all", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(krdebug_cmd_set_print(table, text), 0);
        EXPECT_EQ(heap, KR_DEBUG_DEFAULT);
    }
    EXPECT_EQ(krdebug_cmd_set_print(table, nullptr), -1);
}

TEST_F(SetPrint, AllRowSpreadsToEveryRow)
{
    // Three different starting values show that the spread overwrites the rows and does not merge
    // bits into them.
    heap = 1;
    pool = 2;
    fsm = 3;
    kr_debug_print_all = 0x10;
    EXPECT_EQ(krdebug_cmd_set_print(table, "all default"), 1);
    EXPECT_EQ(std::vector<uint32_t>({kr_debug_print_all, heap, pool, fsm}),
              std::vector<uint32_t>({135, 135, 135, 135}));

    // Without a value word the all row's own value is spread.
    heap = 1;
    kr_debug_print_all = 0x18;
    EXPECT_EQ(krdebug_cmd_set_print(table, "ALL"), 1);
    EXPECT_EQ(std::vector<uint32_t>({kr_debug_print_all, heap, pool, fsm}),
              std::vector<uint32_t>({0x18, 0x18, 0x18, 0x18}));

    // Value words start from the all row's value.
    EXPECT_EQ(krdebug_cmd_set_print(table, "all -d e"), 1);
    // 0x18 without 0x10 is 0x08, and e adds 0x01.
    EXPECT_EQ(std::vector<uint32_t>({kr_debug_print_all, heap, pool, fsm}),
              std::vector<uint32_t>({0x09, 0x09, 0x09, 0x09}));
}

TEST_F(SetPrint, RowWithoutWord)
{
    table[2].ctrl = nullptr;   // krmempool
    EXPECT_EQ(krdebug_cmd_set_print(table, "krmempool all"), 0);

    // The spread stops at the row without a word.
    fsm = 0;
    EXPECT_EQ(krdebug_cmd_set_print(table, "all none"), 1);
    EXPECT_EQ(kr_debug_print_all, 0u);
    EXPECT_EQ(heap, 0u);
    EXPECT_EQ(fsm, 0u);
    // After "all none" krfsm would be 0 in any case. Only this second command proves that the row
    // behind the gap is not reached.
    EXPECT_EQ(krdebug_cmd_set_print(table, "all all"), 1);
    EXPECT_EQ(heap, 0xFFu);
    EXPECT_EQ(fsm, 0u);
}

TEST_F(SetPrint, Multiple)
{
    struct Case {
        std::string text;
        uint32_t heap, pool;
    };
    // A semicolon, a newline and bytes such as 0x7F or 0xC3 end a command. Blanks in front of a
    // command are skipped here, empty commands do nothing, and an unknown module does not stop
    // those after it. Commands build on each other: none and then d leaves 0x10, while d alone
    // turns 0x87 into 0x97.
    const Case cases[] = {
        {"krheap all; krmempool none", 0xFF, 0x00},
        {"krheap none;krheap d", 0x10, 0x87},
        {"  krheap none\nkrheap d\n", 0x10, 0x87},
        {";;\t;krmempool -default;;", 0x87, 0x00},
        {"krheap none\x7f" "krmempool d", 0x00, 0x97},
        {"krheap none\xc3" "krmempool -e", 0x00, 0x86},
        {"nosuch all; krheap d", 0x97, 0x87},
        {"", 0x87, 0x87},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        heap = KR_DEBUG_DEFAULT;
        pool = KR_DEBUG_DEFAULT;
        // The result is the number of characters consumed, which is the whole text even when a
        // module was unknown.
        EXPECT_EQ(krdebug_cmd_set_print_multiple(table, c.text.c_str()), (int)c.text.size());
        EXPECT_EQ(heap, c.heap);
        EXPECT_EQ(pool, c.pool);
    }
}

TEST_F(SetPrint, MultipleCommandLength)
{
    // "krheap", blanks, "d": exactly 255 characters runs.
    std::string cmd255 = "krheap" + std::string(255 - 7, ' ') + "d";
    // 6 + 248 + 1 = 255. The value word is the very last character, so heap becomes 0x10 only if
    // nothing is cut off.
    ASSERT_EQ(cmd255.size(), 255u);
    heap = 0;
    std::string text = cmd255 + ";krmempool none";
    EXPECT_EQ(krdebug_cmd_set_print_multiple(table, text.c_str()), (int)text.size());
    EXPECT_EQ(heap, 0x10u);
    EXPECT_EQ(pool, 0u);

    // One more character drops the command and everything after it.
    heap = 0;
    pool = KR_DEBUG_DEFAULT;
    std::string cmd256 = "krheap" + std::string(256 - 7, ' ') + "d";
    text = "krfsm none; " + cmd256 + ";krmempool none";
    // The first command with its semicolon and blank has 12 characters, and 255 of the long one
    // are read before it is given up. What krfsm was set to by then stays.
    EXPECT_EQ(krdebug_cmd_set_print_multiple(table, text.c_str()), 12 + 255);
    EXPECT_EQ(fsm, 0u);
    EXPECT_EQ(heap, 0u);
    EXPECT_EQ(pool, KR_DEBUG_DEFAULT);
}

TEST(DebugBits, LettersPerLevel)
{
    struct Case {
        uint32_t mask;
        const char *bits;
    };
    const Case cases[] = {
        {0x00, "      "}, {0xFF, "ENWIDT"}, {0xDF, "ENWID "}, {0x87, "ENW   "}, {0x30, "    DT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        // Six letters and the NUL take 7 bytes, so the eighth must remain Z. A clear bit leaves a
        // space to keep the columns aligned, and 0x40 and 0x80 have no column.
        char out[8];
        memset(out, 'Z', sizeof out);
        krdebug_print_bits(out, c.mask);
        EXPECT_STREQ(out, c.bits);
        EXPECT_EQ(out[7], 'Z');
    }
}

TEST_F(SetPrint, SnprintfHelp)
{
    heap = 16;
    kr_debug_print_all = 135;
    const std::string full = "all = 135\nkrheap = 16\nkrmempool = 135\nkrfsm = 135\n";
    char buf[128];
    EXPECT_EQ(krdebug_cmd_snprintf_help(table, buf, sizeof buf), (int)full.size());
    EXPECT_EQ(buf, full);

    // Stops at the line that filled the buffer, counting that line whole.
    memset(buf, 'Z', sizeof buf);
    // The first line has 10 characters and the second 12, which makes 22. Of these, 14 and the NUL
    // fit into 15 bytes. A result that is not below the size means the text was cut.
    EXPECT_EQ(krdebug_cmd_snprintf_help(table, buf, 15), 22);
    EXPECT_STREQ(buf, "all = 135\nkrhe");
    EXPECT_EQ(buf[15], 'Z');

    // Nine characters and the NUL fit, so just the newline is lost.
    EXPECT_EQ(krdebug_cmd_snprintf_help(table, buf, 10), 10);
    EXPECT_STREQ(buf, "all = 135");
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(krdebug_cmd_snprintf_help(table, buf, 0), 0);
    EXPECT_EQ(buf[0], 'Z');
}

TEST_F(SetPrint, PrintSettings)
{
    heap = 0x13;
    kr_debug_print_all = 135;
    testing::internal::CaptureStdout();
    krdebug_cmd_print_settings(table);
    std::string out = testing::internal::GetCapturedStdout();

    // The time changes from run to run, so only its shape is matched. regex_match has to cover the
    // whole output, so an extra line fails as well.
    const std::string prefix = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: ";
    const std::regex want(prefix + "              Module           Available            Printing\n" +
                          prefix + "                 all        ENWID  \\(223\\)        ENW    \\(135\\)\n" +
                          prefix + "              krheap        ENWID  \\(223\\)        EN  D  \\( 19\\)\n" +
                          prefix + "           krmempool        ENWID  \\(223\\)        ENW    \\(135\\)\n" +
                          prefix + "               krfsm        ENWID  \\( 31\\)        ENW    \\(135\\)\n");
    EXPECT_TRUE(std::regex_match(out, want)) << out;
}

// The agent's own table.
class AgentTable : public testing::Test {
protected:
    std::vector<uint32_t> saved;
    void SetUp() override
    {
        // The values are saved in table order, and TearDown relies on walking the same rows in the
        // same order.
        for (const krdebug_entry_t *e = krdebug_control_pekdpa; e->name != nullptr; e++) {
            saved.push_back(*e->ctrl);
        }
    }
    void TearDown() override
    {
        size_t i = 0;
        for (const krdebug_entry_t *e = krdebug_control_pekdpa; e->name != nullptr; e++) {
            *e->ctrl = saved[i++];
        }
    }
};

TEST_F(AgentTable, Rows)
{
    const krdebug_entry_t *t = krdebug_control_pekdpa;
    std::set<std::string> names;
    std::set<const uint32_t *> words;
    size_t n = 0;
    for (; t[n].name != nullptr; n++) {
        SCOPED_TRACE(t[n].name);
        EXPECT_EQ(t[n].available, 0xDFu);
        ASSERT_NE(t[n].ctrl, nullptr);
        // This holds only while earlier tests in the same process put back the words they changed.
        EXPECT_EQ(*t[n].ctrl, KR_DEBUG_DEFAULT);
        names.insert(t[n].name);
        words.insert(t[n].ctrl);
    }
    EXPECT_EQ(n, 108u);
    // A name listed twice, or a word shared by two rows, would make its set smaller than the row
    // count.
    EXPECT_EQ(names.size(), 108u);
    EXPECT_EQ(words.size(), 108u);
    EXPECT_STREQ(t[0].name, "all");
    EXPECT_EQ(t[0].ctrl, &kr_debug_print_all);

    struct Row {
        size_t index;
        const char *name;
        const uint32_t *word;
    };
    // Samples from the table up to its last row, 107. A row inserted or moved in front of one of
    // them shifts its index and fails here.
    const Row rows[] = {
        {1, "kragentmts", &kr_debug_print_kragentmts},
        {16, "krcmd_debug", &kr_debug_print_krcmd_debug},
        {17, "krstrings", &kr_debug_print_krstrings},
        {18, "krheap", &kr_debug_print_krheap},
        {42, "krdpa_indirect", &kr_debug_print_krdpa_indirect},
        {88, "krfsm", &kr_debug_print_krfsm},
        {100, "krdpa_thread", &kr_debug_print_krdpa_thread},
        {107, "krvxlanagent", &kr_debug_print_krvxlanagent},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(t[r.index].name, r.name);
        EXPECT_EQ(t[r.index].ctrl, r.word);
    }
}

TEST_F(AgentTable, AllReachesEveryRow)
{
    // 8 characters, a semicolon, a blank and 8 more make 18. The order matters: krheap gets its d
    // after the spread has set it to 0.
    EXPECT_EQ(krdebug_cmd_set_print_multiple(krdebug_control_pekdpa, "all none; krheap d"), 18);
    for (const krdebug_entry_t *e = krdebug_control_pekdpa; e->name != nullptr; e++) {
        SCOPED_TRACE(e->name);
        EXPECT_EQ(*e->ctrl, e->ctrl == &kr_debug_print_krheap ? 0x10u : 0u);
    }
}

}  // namespace
