// hasbel's log commands against a real ring: the agent's own, reached once
// through the data-path call hook (as hasbel reaches the data path's) and
// once directly (corvaldlog). The tool's and the supervisor's forms of the
// listings, the paging cookies, the control lines, the debug-level grammar
// and the tail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krlog.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t kMsgColumn = 51;   // where a listed entry's message starts
constexpr uint32_t kSec = 1767000000; // Dec 29 09:20:00 UTC

std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> v;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(out.substr(at, nl - at));
    return v;
}

const std::string kHeader = "Timestamp                  Entry CPU  Mod Lv         Message";

// The messages of a listing (the header skipped).
std::vector<std::string> messages(const std::string &out)
{
    std::vector<std::string> v;
    for (const std::string &l : lines_of(out))
        if (l != kHeader && l.size() >= kMsgColumn) v.push_back(l.substr(kMsgColumn));
    return v;
}

std::vector<std::string> numbered(int from, int to)
{
    std::vector<std::string> v;
    for (int i = from; i <= to; i++) v.push_back("entry " + std::to_string(i));
    return v;
}

kr_log_info_t info()
{
    uint8_t rec[KR_LOG_INFO_SIZE];
    EXPECT_EQ(kr_get_log_info(0, rec), 0);
    kr_log_info_t i;
    kr_log_info_decode(rec, &i);
    return i;
}

void set_log(uint32_t cmd)
{
    uint8_t arg[8] = {};
    ASSERT_EQ(kr_set_log(cmd, arg), 0);
}

class LogCmds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static std::vector<uint8_t> block(KR_LOG_BLOCK_SIZE);
        kr_log_set_buffer_ptr(block.data());
        ASSERT_EQ(kr_log_init(), 0);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void SetUp() override
    {
        // The hook reaches the agent's ring: the same records as the data path's.
        dp_.answer = [](const fake_call_t &c, uint8_t *buf, uint32_t) {
            switch (c.opcode) {
            case 233: return kr_get_log_info(c.ident, buf);
            case 234: return kr_get_log_entry(c.ident, buf);
            case 236: return kr_set_log(c.ident, buf);
            case 311: return kr_get_log_module(c.ident, buf);
            case 312: return kr_find_log_module(c.ident, buf);
            case 313: return kr_set_log_module(c.ident, buf);
            default: return 2;
            }
        };
        set_log(1);   // running, no stop point
        set_log(4);
    }
    void TearDown() override
    {
        rix_rcli_fromdpa = 0;
        rix_rcli_dpa_loga_log = 0;
        rix_rcli_more_output = 0;
        set_log(6);
    }
    static void add(int from, int to, const char *suffix = "\n")
    {
        for (int i = from; i <= to; i++) {
            kr_log_entry_t e{};
            e.sec = kSec + (uint32_t)i;
            e.usec = (uint32_t)i;
            e.level = 8;
            e.module = 3;
            snprintf(e.text, sizeof e.text, "entry %d%s", i, suffix);
            ASSERT_EQ(kr_log_ring_append(&e), 0);
        }
    }
    static std::string tool(const std::string &line)
    {
        return capture_stdout([&] { rix_log_run(line.c_str(), (int)line.size()); });
    }
    // A supervisor's request: the handler's output and the cookie it set.
    static std::string remote(int (*handler)(const char *), const char *args, int want = 0)
    {
        rix_rcli_fromdpa = 1;
        std::string out = capture_rcli([&] { EXPECT_EQ(handler(args), want) << (args ? args : "(none)"); });
        rix_rcli_fromdpa = 0;
        return out;
    }
    FakeDp dp_;
};

TEST_F(LogCmds, ShowInfoAndEntryLines)
{
    add(1, 3);
    uint32_t size = info().total_elements;
    EXPECT_EQ(tool("show info"), "          Enabled: Yes\n    Total Entries: 3\n  Wrapped Entries: 0\n"
                                 "     Lost Entries: 0\n  Skipped Entries: 0\nAvailable Entries: " +
                                     std::to_string(size) + "\n Stop After Entry: Not Specified\n");

    // A message without its newline gets one; one that fills the field gives
    // its last character up; a level that is no single bit has no name.
    set_log(4);
    kr_log_entry_t e{};
    e.sec = kSec;
    e.usec = 42;
    e.level = 3;
    e.module = 7;
    e.cpu = 1;
    snprintf(e.text, sizeof e.text, "no newline");
    ASSERT_EQ(kr_log_ring_append(&e), 0);
    e.level = 2;
    memset(e.text, 'x', 127);
    e.text[127] = '\0';
    ASSERT_EQ(kr_log_ring_append(&e), 0);
    set_log(5);
    std::string out = remote(rix_log_cmd_show_all, nullptr);
    EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                                 kHeader,
                                 "Dec 29 09:20:00.000042        0  1   7   3         no newline",
                                 "Dec 29 09:20:00.000042        1  1   7   2  Notice " + std::string(126, 'x'),
                             }));
}

TEST_F(LogCmds, ControlCommandsAndTheirFailures)
{
    struct Case {
        const char *line;
        const char *ok, *failed;
        uint32_t running_after;
    } cases[] = {
        {"stop", "Suspended log\n", "Could not suspend log\n", 0},
        {"resume", "Resumed log\n", "Could not resume log\n", 1},
        {"stop 100", "Will suspend log after next 100 entries\n", "Could not suspend log\n", 1},
        {"start", "Started log\n", "Could not start log\n", 1},
        {"clear", "Cleared log\n", "Could not clear log\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(tool(c.line), c.ok);
        EXPECT_EQ(info().running, c.running_after);
    }
    EXPECT_EQ(info().stop_at, ~0ull) << "start without a count stops nowhere";
    dp_.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 1; };
    for (const Case &c : cases) EXPECT_EQ(tool(c.line), c.failed) << c.line;
    EXPECT_EQ(tool("show info"), "Can't get log info\n");
}

// The tool's show last: n entries before the "Suspending log" line it leaves,
// at least one, all when fewer were ever written.
TEST_F(LogCmds, ToolShowLast)
{
    add(1, 40);
    struct Case {
        const char *line;
        size_t count;
    } cases[] = {{"show last 0", 1}, {"show last", 25}, {"show last 5", 5}, {"show last 20000", 41}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        set_log(4);
        add(1, 40);
        std::vector<std::string> got = messages(tool(c.line));
        ASSERT_EQ(got.size(), c.count);
        EXPECT_EQ(got.back(), "Suspending log");
        if (c.count > 1) {
            EXPECT_EQ(got[got.size() - 2], "entry 40");
        }
        EXPECT_EQ(info().running, 1u) << "resumed";
    }
    // show all lists every entry, then the ring carries the resume line.
    set_log(4);
    add(1, 3);
    std::vector<std::string> all = messages(tool("show all"));
    EXPECT_EQ(all, (std::vector<std::string>{"entry 1", "entry 2", "entry 3", "Suspending log"}));
    EXPECT_EQ(info().write_count, 5u);
}

// The supervisor's forms need a stopped log, leave no line and page by 7.
TEST_F(LogCmds, SupervisorPagesByCookie)
{
    add(1, 20);
    EXPECT_EQ(remote(rix_log_cmd_show_last, "10"), "Need to stop hasbel before show all/show last n\n");
    EXPECT_EQ(remote(rix_log_cmd_show_all, nullptr), "Need to stop hasbel before show all\n");
    set_log(5);
    uint64_t written = info().write_count;

    EXPECT_EQ(messages(remote(rix_log_cmd_show_last, "10")), numbered(11, 17));
    EXPECT_EQ(rix_rcli_more_output, 7u);
    std::string rest = remote(rix_log_cmd_show_last, "10 cookie 7");
    EXPECT_EQ(rest.find(kHeader), std::string::npos) << "the header comes with the first piece only";
    EXPECT_EQ(messages(rest), numbered(18, 20));
    EXPECT_EQ(rix_rcli_more_output, 0u);
    EXPECT_EQ(messages(remote(rix_log_cmd_show_last, "10 whole")), numbered(11, 20)) << "not paged";
    EXPECT_EQ(remote(rix_log_cmd_show_last, "10 cookie", -1), "Error in command string processing, no <n> in cookie <n>\n");
    EXPECT_EQ(remote(rix_log_cmd_show_last, "  ", -1), "Error in command string processing\n");
    // More asked than ever written: everything, passing over the cookie's count.
    EXPECT_EQ(messages(remote(rix_log_cmd_show_last, "50 cookie 14")),
              (std::vector<std::string>{"entry 15", "entry 16", "entry 17", "entry 18", "entry 19", "entry 20"}));

    // show all, piece by piece, gives the whole ring once.
    std::vector<std::string> all;
    uint32_t cookie = 0;
    int pieces = 0;
    do {
        std::string arg = std::to_string(cookie);
        std::vector<std::string> piece = messages(remote(rix_log_cmd_show_all, cookie ? arg.c_str() : nullptr));
        all.insert(all.end(), piece.begin(), piece.end());
        cookie = rix_rcli_more_output;
    } while (cookie != 0 && ++pieces < 10);
    EXPECT_EQ(all, numbered(1, 20));
    EXPECT_EQ(info().write_count, written) << "no line was left in the ring";
    EXPECT_EQ(info().running, 0u);

    set_log(4);
    EXPECT_EQ(remote(rix_log_cmd_show_all, nullptr), "");
    EXPECT_EQ(rix_rcli_more_output, 0u);
}

TEST_F(LogCmds, DebugLevelWords)
{
    struct Case {
        const char *words;
        uint32_t want;
    } cases[] = {
        {"all", 255},          {"-all", 0},       {"none", 0},          {"-none", 255},
        {"default e", 135},    {"none e w", 5},   {"all -e -W", 250},   {"none x", 0},
        {"none Error d", 17},  {"-default", 0},   {"none p l t i n", 234},
    };
    uint32_t saved = kr_debug_print_kragent, saved_inb = kr_debug_print_krinbagent;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        kr_debug_print_kragent = 0x10;
        kr_debug_print_krinbagent = 0x10;
        EXPECT_EQ(tool(std::string("debug kragent ") + c.words), "");
        EXPECT_EQ(kr_debug_print_kragent, c.want);
        EXPECT_EQ(kr_debug_print_krinbagent, 0x10u) << "another module is left alone";
    }
    kr_debug_print_kragent = 0x10;
    EXPECT_EQ(tool("debug kragent"), "");
    EXPECT_EQ(kr_debug_print_kragent, 0x10u) << "no words: the levels stay";
    EXPECT_EQ(tool("debug nosuch e"), "Module nosuch does not exist.\n");
    EXPECT_EQ(tool("debug all -all"), "");
    EXPECT_EQ(kr_debug_print_kragent, 0u);
    EXPECT_EQ(kr_debug_print_krinbagent, 0u);
    EXPECT_EQ(kr_debug_print_all, 0u);
    EXPECT_EQ(tool("debug all default"), "");
    EXPECT_EQ(kr_debug_print_krinbagent, 135u);
    kr_debug_print_kragent = saved;
    kr_debug_print_krinbagent = saved_inb;
}

TEST_F(LogCmds, ShowDebugWholeAndPaged)
{
    uint32_t saved = kr_debug_print_kragent;
    kr_debug_print_kragent = 0x11;
    std::vector<std::string> whole = lines_of(tool("show debug"));
    ASSERT_GT(whole.size(), 8u);
    EXPECT_EQ(whole[0], "              Module           Available            Printing");
    EXPECT_EQ(whole[3], "             kragent      ENWID PL (223)      E   D    ( 17)");
    std::vector<std::string> paged;
    uint32_t cookie = 0;
    int pieces = 0;
    do {
        std::string arg = std::to_string(cookie);
        std::vector<std::string> piece = lines_of(remote(rix_log_cmd_show_debug, cookie ? arg.c_str() : nullptr));
        EXPECT_LE(piece.size(), cookie == 0 ? 8u : 7u);
        paged.insert(paged.end(), piece.begin(), piece.end());
        cookie = rix_rcli_more_output;
    } while (cookie != 0 && ++pieces < 40);
    EXPECT_EQ(paged, whole);
    kr_debug_print_kragent = saved;
}

// corvaldlog: the same commands on the agent's own ring, without a data-path call.
TEST_F(LogCmds, CorvaldlogActsOnTheAgentsOwnRing)
{
    dp_.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 1; };
    add(1, 2);
    rix_rcli_dpa_loga_log = 1;
    std::string out = remote(rix_log_cmd_show_info, nullptr);
    EXPECT_NE(out.find("    Total Entries: 2\n"), std::string::npos) << out;
    set_log(5);
    EXPECT_EQ(messages(remote(rix_log_cmd_show_all, nullptr)), numbered(1, 2));
    EXPECT_TRUE(dp_.calls.empty());
    rix_rcli_dpa_loga_log = 0;
    EXPECT_EQ(remote(rix_log_cmd_show_info, nullptr, -1), "Can't get log info\n");
}

int g_waits = 0;
int stop_at_first_wait(void) { return ++g_waits; }

TEST_F(LogCmds, ShowTailFollowsTheNewest)
{
    add(1, 30);
    set_log(5);
    int (*saved)(void) = rix_log_tail_wait;
    rix_log_tail_wait = stop_at_first_wait;
    g_waits = 0;
    std::string out = tool("show tail");
    rix_log_tail_wait = saved;
    std::vector<std::string> l = lines_of(out);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "Press control-C to interrupt this command.");
    EXPECT_EQ(l[1], kHeader);
    EXPECT_EQ(messages(out), numbered(6, 30));
    EXPECT_EQ(g_waits, 1);
    EXPECT_EQ(info().running, 1u) << "the tail runs the log";
    EXPECT_EQ(remote(rix_log_cmd_show_tail, nullptr, -1), "Not supported in DOV\n");
}

}  // namespace
