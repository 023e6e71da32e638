/*
 * Runs a command parser and its help formatter against small tables built here. The handlers
 * append their name and the rest of the line to one shared list and return distinct numbers, so a
 * test can tell which row ran, with what text, and whether the result came back. The fixture
 * empties that list before each test and puts the debug word back after it; loops over cases empty
 * the list again for each case. A second table feeds the formatter, whose output is compared with
 * a golden file and then checked at every smaller buffer size.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "krcmd.h"
#include "krdebug.h"

namespace {

// Each handler records its name and the rest it got.
std::vector<std::pair<std::string, std::string>> g_calls;

void record(const char *name, const char *rest)
{
    // A null rest is stored as the text <null>: this tells "nothing left" apart from an empty
    // string, and a std::string cannot be built from a null pointer.
    g_calls.emplace_back(name, rest != nullptr ? rest : "<null>");
}

// Each handler returns a number of its own, so the parser's return value shows which one ran and
// that its result was passed on.
int h_show(const char *rest) { record("show", rest); return 10; }
int h_show_port_all(const char *rest) { record("show port all", rest); return 11; }
int h_attach(const char *rest) { record("attach module", rest); return 12; }
int h_dump(const char *rest) { record("dump l2", rest); return 13; }
int h_clear_first(const char *rest) { record("clear stats 1", rest); return 14; }
int h_clear_second(const char *rest) { record("clear stats 2", rest); return 15; }
// KRCMD_STOP makes krcmd_parse_multiple leave the remaining commands of its buffer;
// krcmd_parse_single just returns it.
int h_stop(const char *rest) { record("stop", rest); return KRCMD_STOP; }
int h_deep(const char *rest) { record("deep", rest); return 16; }

// The last field says whether a remote caller may run the row. Order matters: on an equal match
// the earlier row wins, which the two clear stats rows test with opposite flags. KRCMD_END closes
// the table.
const krcmd_entry_t cmd_table[] = {
    {KRCMD_HEADING, nullptr, nullptr, "Commands", nullptr, {}, 0},
    {KRCMD_CMD, h_show, nullptr, "show", nullptr, {"show"}, 0},
    {KRCMD_CMD, h_show_port_all, nullptr, "show all ports", nullptr, {"show", "port", "all"}, 0},
    {KRCMD_CMD, h_attach, nullptr, "attach", nullptr, {"attach", "module"}, 0},
    {KRCMD_CMD, nullptr, nullptr, "no handler", nullptr, {"ghost", "row"}, 1},
    {KRCMD_CMD, h_dump, nullptr, "dump", nullptr, {"dump", "l2"}, 1},
    {KRCMD_CMD, h_clear_first, nullptr, "clear", nullptr, {"clear", "stats"}, 0},
    {KRCMD_CMD, h_clear_second, nullptr, "clear again", nullptr, {"clear", "stats"}, 1},
    {KRCMD_CMD, h_stop, nullptr, "stop", nullptr, {"stop"}, 0},
    {KRCMD_CMD, h_deep, nullptr, "deep", nullptr, {"a", "b", "c", "d", "e", "f", "g"}, 0},
    {KRCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
};

// The time prefix, then what the parser printed.
const char *const PREFIX = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: ";

class KrcmdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_debug = kr_debug_print_krcmd;
        g_calls.clear();
    }
    void TearDown() override { kr_debug_print_krcmd = saved_debug; }
    uint32_t saved_debug = 0;
};

// The row that matches the most leading words wins, even if it has keywords left over. show port 5
// matches one word of show and two of show port all, so the second row runs and gets 5; show vlan
// 10 matches one word in both, so the earlier row runs with vlan 10.
TEST_F(KrcmdTest, ParseSingleChoosesTheDeepestRow)
{
    struct Case {
        const char *name;
        const char *cmd;
        int remote;
        int rc;
        const char *handler;   // null: no handler runs
        const char *rest;
        const char *printed;   // regex after the time prefix; null: nothing printed
    };
    // Permission is checked after the row is chosen: a remote clear stats picks the first of the
    // two equal rows and is refused, although the second would allow it.
    const Case cases[] = {
        {"one keyword", "show", 0, 10, "show", "<null>", nullptr},
        {"partial match hands the rest over", "show port 5", 0, 11, "show port all", "5", nullptr},
        {"full match", "show port all", 0, 11, "show port all", "<null>", nullptr},
        {"upper case matches, rest unchanged", "SHOW Port ALL Extra  Words", 0, 11, "show port all", "Extra  Words", nullptr},
        {"blanks between words", "show   vlan 10", 0, 10, "show", "vlan 10", nullptr},
        {"trailing blank stays in the rest", "show port all x ", 0, 11, "show port all", "x ", nullptr},
        {"first keyword alone", "attach", 0, 12, "attach module", "<null>", nullptr},
        {"abbreviation matches nothing", "att module", 0, -1, nullptr, nullptr, "\nNo match found for att module\n"},
        {"longer word matches nothing", "attachx module", 0, -1, nullptr, nullptr, "\nNo match found for attachx module\n"},
        {"leading blank matches nothing", " show", 0, -1, nullptr, nullptr, "\nNo match found for  show\n"},
        {"empty command", "", 0, -1, nullptr, nullptr, "\nNo match found for \n"},
        {"row without handler is never matched", "ghost row", 1, -1, nullptr, nullptr, "\nNo match found for ghost row\n"},
        {"remote row from remote caller", "dump l2 4", 1, 13, "dump l2", "4", nullptr},
        {"local row refused to remote caller", "show", 1, -1, nullptr, nullptr, "Cmd not permitted from DPA 0x[0-9a-f]+\n"},
        {"local caller runs local row", "clear stats", 0, 14, "clear stats 1", "<null>", nullptr},
        {"tie goes to the earlier row", "clear stats", 1, -1, nullptr, nullptr, "Cmd not permitted from DPA 0x[0-9a-f]+\n"},
        {"seven keywords", "a b c d e f g h i", 0, 16, "deep", "h i", nullptr},
        {"handler result returned", "stop now", 0, KRCMD_STOP, "stop", "now", nullptr},
    };
    for (uint32_t word : {0u, KR_DEBUG_ALL}) {
        kr_debug_print_krcmd = word;   // the refusals print whatever the debug settings
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (word != 0 ? " (debug on)" : ""));
            g_calls.clear();
            testing::internal::CaptureStdout();
            int rc = krcmd_parse_single(cmd_table, c.cmd, 0, c.remote);
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(rc, c.rc);
            if (c.handler != nullptr) {
                ASSERT_EQ(g_calls.size(), 1u);
                EXPECT_EQ(g_calls[0].first, c.handler);
                EXPECT_EQ(g_calls[0].second, c.rest);
            } else {
                EXPECT_TRUE(g_calls.empty());
            }
            // printed is joined to the prefix as a regular expression, and regex_match has to
            // cover the whole output, so one extra line would fail.
            if (c.printed != nullptr)
                EXPECT_TRUE(std::regex_match(out, std::regex(std::string(PREFIX) + c.printed))) << out;
            else
                EXPECT_EQ(out, "");
        }
    }
}

TEST_F(KrcmdTest, RestPointsIntoTheCallersText)
{
    // Static because a lambda converts to the table's plain function pointer only if it captures
    // nothing.
    static const char *seen = nullptr;
    const krcmd_entry_t t[] = {
        {KRCMD_CMD, [](const char *rest) { seen = rest; return 0; }, nullptr, "", nullptr, {"set", "vlan"}, 0},
        {KRCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
    };
    const char cmd[] = "set vlan 10 20";
    ASSERT_EQ(krcmd_parse_single(t, cmd, 0, 0), 0);
    // Pointers are compared, not text: set vlan and its blanks take 9 characters, so the handler
    // gets the address of the 1 in 10 20 and no copy.
    EXPECT_EQ(seen, cmd + 9);
}

TEST_F(KrcmdTest, ParseMultipleSplitsCommands)
{
    const std::string x250(250, 'x');
    struct Case {
        const char *name;
        std::string buf;
        int length;   // -1: the whole string
        int remote;
        std::vector<std::pair<std::string, std::string>> calls;
    };
    // With its keyword and blank the 250 x make 255 characters, which still run; one more gives
    // 256, and then neither that command nor the show behind it runs, while the attach before it
    // already has.
    const std::vector<Case> cases = {
        {"semicolon and newline", "show;attach\n", -1, 0, {{"show", "<null>"}, {"attach module", "<null>"}}},
        {"leading blanks, blanks kept inside", "   show port 7 ;  attach module", -1, 0,
         {{"show port all", "7 "}, {"attach module", "<null>"}}},
        {"control bytes separate", "\x01show\tattach\x7f" "show port all", -1, 0,
         {{"show", "<null>"}, {"attach module", "<null>"}, {"show port all", "<null>"}}},
        {"NUL separates", std::string("show\0attach", 11), -1, 0, {{"show", "<null>"}, {"attach module", "<null>"}}},
        {"only the first length bytes", "show;attach", 4, 0, {{"show", "<null>"}}},
        {"empty and blank buffers", " \n ;; ", -1, 0, {}},
        {"unmatched command does not stop the rest", "att;show", -1, 0, {{"show", "<null>"}}},
        {"stop ends the buffer", "show;stop;attach", -1, 0, {{"show", "<null>"}, {"stop", "<null>"}}},
        {"remote flag reaches every command", "show;dump l2", -1, 1, {{"dump l2", "<null>"}}},
        {"255 characters run", "show " + x250, -1, 0, {{"show", x250}}},
        {"256 characters drop the rest", "attach;show " + x250 + "x;show", -1, 0, {{"attach module", "<null>"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        testing::internal::CaptureStdout();
        // The length ends the buffer, not a NUL: the NUL case passes 11 bytes and runs two
        // commands, and a length of 4 on show;attach runs one.
        krcmd_parse_multiple(cmd_table, c.buf.data(), c.length < 0 ? (int)c.buf.size() : c.length, c.remote);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_calls, c.calls);
    }
}

// ---- Help -------------------------------------------------------------------

int h_any(const char *) { return 0; }

// Returns snprintf's count, which is the length of the full text even when room is smaller, so the
// caller has to handle a value above room.
int help_fn(char *buf, int room)
{
    return snprintf(buf, (size_t)room, "  (help from a function)\n");
}

// Three rows probe the width limits: five words of 17 characters already exceed 78, and 28 or 29
// letters with three blanks give 31 and 32. The row of kind 9 must leave no trace in the output.
const krcmd_entry_t help_table[] = {
    {KRCMD_HEADING, nullptr, nullptr, "Datapath commands:", nullptr, {}, 0},
    {KRCMD_CMD, h_any, nullptr, "Show the datapath summary", nullptr, {"show"}, 0},
    {KRCMD_CMD, h_any, nullptr, "Show all ports", "[verbose]", {"show", "port", "all"}, 0},
    {KRCMD_HELP, nullptr, nullptr, "Lists every port with its counters", nullptr, {}, 0},
    {KRCMD_CMD, h_any, nullptr, "Attach a module", "<name> <slot> <ltl>", {"debug", "datapath", "attach", "module"}, 0},
    {KRCMD_HELP_FN, nullptr, help_fn, nullptr, nullptr, {}, 0},
    {KRCMD_CMD, h_any, nullptr, "Dump the MAC table", "[bd]", {"dump", "l2"}, 1},
    {KRCMD_CMD, nullptr, nullptr, "Rows without handler still show", nullptr, {"ghost"}, 0},
    {KRCMD_CMD, h_any, nullptr, "Column cut at 78 characters", "<never shown>",
     {"alpha_keyword_one", "alpha_keyword_two", "alpha_keyword_six", "alpha_keyword_ten", "alpha_keyword_end", "last"}, 0},
    {KRCMD_CMD, h_any, nullptr, "Exactly 31 characters", nullptr, {"abcdefghij", "abcdefghij", "abcdefgh"}, 0},
    {KRCMD_CMD, h_any, nullptr, "Exactly 32 characters", nullptr, {"abcdefghij", "abcdefghij", "abcdefghi"}, 0},
    {9, h_any, nullptr, "unknown kinds print nothing", nullptr, {"hidden"}, 0},
    {KRCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
};

// A missing file yields an empty string rather than an error, which is why the caller asserts that
// the text is not empty.
std::string read_golden(const char *rel)
{
    std::ifstream f(std::string(KR_TEST_SOURCE_DIR) + "/golden/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(KrcmdTest, HelpMatchesGolden)
{
    char buf[4096];
    int n = krcmd_snprintf_help(help_table, buf, sizeof buf);
    std::string golden = read_golden("krcmd/help.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(std::string(buf), golden);
    EXPECT_EQ(n, (int)golden.size());
}

TEST_F(KrcmdTest, HelpNeverWritesPastMax)
{
    char full[4096];
    const int len = krcmd_snprintf_help(help_table, full, sizeof full);
    ASSERT_GT(len, 0);
    // A cut text returns max, a complete one its length. With a length of 100, max 100 keeps 99
    // characters and the NUL and returns 100; max 101 holds everything and also returns 100.
    for (int max = 0; max <= len + 1; max++) {
        SCOPED_TRACE("max " + std::to_string(max));
        std::vector<char> buf((size_t)max + 16, '#');
        int n = krcmd_snprintf_help(help_table, buf.data(), max);
        EXPECT_EQ(n, max <= len ? max : len);
        for (size_t i = (size_t)max; i < buf.size(); i++) ASSERT_EQ(buf[i], '#') << "byte " << i;
        if (max > 0) {
            EXPECT_EQ(std::string(buf.data()), std::string(full, (size_t)std::min(max - 1, len)));
        }
    }
}

TEST_F(KrcmdTest, HelpOfEmptyTable)
{
    const krcmd_entry_t empty[] = {{KRCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0}};
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(krcmd_snprintf_help(empty, buf, sizeof buf), 0);
}

// The result is the number of bytes before the NUL, or -1 if none lies within max: abc with its
// NUL gives 3 for max 4 and -1 for max 3. The strings are built with explicit lengths because a
// plain literal would stop at the first NUL.
TEST_F(KrcmdTest, ValidateData)
{
    struct Case {
        const char *name;
        std::string data;
        int max;
        int expect;
    } cases[] = {
        {"empty", std::string("\0", 1), 4, 0},
        {"NUL within max", std::string("abc\0", 4), 10, 3},
        {"NUL at the last byte", std::string("abc\0", 4), 4, 3},
        {"NUL past max", std::string("abc\0", 4), 3, -1},
        {"invalid characters do not fail", std::string("a\x01\x80z\0", 5), 10, 4},
        {"white space", std::string("a\tb\r\n\0", 6), 10, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(krcmd_validate_data(c.data.data(), c.max), c.expect);
    }
}

}  // namespace
