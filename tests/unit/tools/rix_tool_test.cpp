// The tools' front-end: device and version check, help, joining of the
// arguments, the command run and the exit status, for all four tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_platform.h"
#include "krlog.h"

namespace {

struct ToolRun {
    int result;
    std::string out;
    std::string buffer;
};

// Runs a tool with the words after its name, over 'dp', in a buffer of 'size'.
ToolRun run_tool(const rix_tool_t &tool, std::vector<std::string> words, int size = 0)
{
    std::vector<std::string> store = {tool.name};
    store.insert(store.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (size == 0) size = &tool == &rix_tool_keltar ? KELTAR_CMDBUFFER_SIZE : RIX_TOOL_CMDBUFFER_SIZE;
    std::vector<char> cmdbuffer((size_t)size, 'x');
    ToolRun r;
    r.out = capture_stdout([&] { r.result = rix_tool_main(&tool, cmdbuffer.data(), size, (int)store.size(), argv.data()); });
    r.buffer = std::string(cmdbuffer.data(), strnlen(cmdbuffer.data(), (size_t)size));
    // What the tool set for itself, so that the other tests see the defaults.
    kr_log_print_only = 0;
    kr_assert_panic = 0;
    return r;
}

// The scheduler answers enough of the data path to tell the commands apart.
void answer_sched(FakeDp &dp)
{
    dp.answer = [](const fake_call_t &c, uint8_t *buf, uint32_t) {
        if (c.opcode == 608) buf[0] = 1;
        return 0;
    };
}

TEST(ToolFrontEnd, CommandLines)
{
    struct Case {
        const char *name;
        const rix_tool_t *tool;
        std::vector<std::string> words;
        const char *buffer;   // joined text; null when help was printed
        std::vector<uint32_t> ops;
        const char *out;      // exact output, or null when checked by 'contains'
        const char *contains;
        int result;
    };
    const Case cases[] = {
        {"one command", &rix_tool_keltar, {"show", "sched", "errors"}, "show sched errors", {63, 274},
         "No errors found!\n", nullptr, 0},
        {"words joined with single blanks", &rix_tool_keltar, {"show", "ids", "state"}, "show ids state", {63, 608},
         "Intrusion Detection System (IDS) state: Enabled\n", nullptr, 0},
        {"two commands in one quoted word", &rix_tool_keltar, {"show ids state; show sched errors"},
         "show ids state; show sched errors", {63, 608, 274},
         "Intrusion Detection System (IDS) state: Enabled\nNo errors found!\n", nullptr, 0},
        {"case of the keywords does not matter", &rix_tool_keltar, {"SHOW", "Sched", "ERRORS"}, "SHOW Sched ERRORS",
         {63, 274}, "No errors found!\n", nullptr, 0},
        {"show and an unknown word runs the empty row", &rix_tool_keltar, {"show", "nothing"}, "show nothing", {63}, "",
         nullptr, 0},
        {"empty show row of hasbel", &rix_tool_hasbel, {"show", "bogus"}, "show bogus", {63}, "", nullptr, 0},
        {"unknown command", &rix_tool_keltar, {"frobnicate", "now"}, "frobnicate now", {63}, nullptr,
         ": \nNo match found for frobnicate now\n", 0},
        {"helpme is a command to keltar", &rix_tool_keltar, {"helpme"}, "helpme", {63}, nullptr,
         "No match found for helpme\n", 0},
        {"a missing argument", &rix_tool_keltar, {"set", "ids"}, "set ids", {63},
         "Enable/disable missing from the command\n", nullptr, 0},
        {"a refused argument", &rix_tool_keltar, {"show", "vlan", "4095"}, "show vlan 4095", {63},
         "Invalid VLAN, VLAN has to be less than 4095\n", nullptr, RIX_TOOL_EXIT_REFUSED},
        {"a refused argument among other commands", &rix_tool_keltar, {"show l2 segment 0;show sched errors"},
         "show l2 segment 0;show sched errors", {63, 274}, "Invalid Segment ID\nNo errors found!\n", nullptr,
         RIX_TOOL_EXIT_REFUSED},
        {"sorvin runs its own table", &rix_tool_sorvin, {"clear"}, "clear", {63, 264}, "Cleared log\n", nullptr, 0},
        {"dalmek runs its own table", &rix_tool_dalmek, {"arp", "age", "10"}, "arp age 10", {63, 600}, "", nullptr, 0},
        {"hasbel runs its own table", &rix_tool_hasbel, {"clear"}, "clear", {63, 236}, "Cleared log\n", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDp dp;
        answer_sched(dp);
        ToolRun r = run_tool(*c.tool, c.words);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.buffer, c.buffer);
        EXPECT_EQ(dp.opcodes(), c.ops);
        if (c.out != nullptr) {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.contains != nullptr) {
            EXPECT_NE(r.out.find(c.contains), std::string::npos) << r.out;
        }
        EXPECT_EQ(rix_rcli_buffer_ptr, nullptr) << "a tool's output state stays idle";
    }
}

TEST(ToolFrontEnd, CardDomainCallProvesTheVersion)
{
    FakeDp dp;
    answer_sched(dp);
    run_tool(rix_tool_keltar, {"show", "ids", "state"});
    ASSERT_FALSE(dp.calls.empty());
    EXPECT_EQ(dp.calls[0].opcode, 63u);
    EXPECT_EQ(dp.calls[0].ident, 0u);
    EXPECT_EQ(dp.calls[0].flags, 1u);
    EXPECT_EQ(dp.calls[0].sent.size(), 4u);
}

TEST(ToolFrontEnd, HelpRequests)
{
    struct Case {
        const char *name;
        const rix_tool_t *tool;
        std::vector<std::string> words;
        const char *golden;
    };
    const Case cases[] = {
        {"keltar alone", &rix_tool_keltar, {}, "keltar_help.txt"},
        {"keltar help, the rest ignored", &rix_tool_keltar, {"help", "show", "vlan"}, "keltar_help.txt"},
        {"sorvin help", &rix_tool_sorvin, {"help"}, "sorvin_help.txt"},
        {"hasbel alone", &rix_tool_hasbel, {}, "hasbel_help.txt"},
        {"dalmek helpme", &rix_tool_dalmek, {"helpme"}, "dalmek_help.txt"},
        {"dalmek helpful", &rix_tool_dalmek, {"helpful", "mtu"}, "dalmek_help.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDp dp;
        ToolRun r = run_tool(*c.tool, c.words);
        EXPECT_EQ(r.result, 0);
        std::string golden = read_golden(c.golden);
        ASSERT_FALSE(golden.empty()) << c.golden;
        EXPECT_EQ(r.out, golden);
        EXPECT_EQ(dp.opcodes(), std::vector<uint32_t>{63}) << "help runs no command";
    }
}

TEST(ToolFrontEnd, HelpWordIsExactForTheOtherTools)
{
    for (const rix_tool_t *tool : {&rix_tool_keltar, &rix_tool_sorvin, &rix_tool_hasbel}) {
        SCOPED_TRACE(tool->name);
        FakeDp dp;
        ToolRun r = run_tool(*tool, {"helpme"});
        EXPECT_NE(r.out.find("No match found for helpme"), std::string::npos) << r.out;
    }
}

TEST(ToolFrontEnd, KeltarFramesACutHelpWithTheWarning)
{
    // The parser also logs that the help did not fit, with a time stamp, before.
    const std::string warning = "***WARNING*** Help text has been truncated.\n";
    const std::string parser_line = ": Help text length exceeds maxlen. Need to redefine the maxlen\n";
    FakeDp dp;
    ToolRun r = run_tool(rix_tool_keltar, {}, 200);
    std::string cut = read_golden("keltar_help.txt").substr(0, 199);
    ASSERT_EQ(cut.size(), 199u);
    std::string framed = warning + cut + warning;
    ASSERT_GE(r.out.size(), framed.size());
    EXPECT_EQ(r.out.substr(r.out.size() - framed.size()), framed);
    EXPECT_NE(r.out.find(parser_line), std::string::npos);
    // The other tools print a cut help alone.
    ToolRun s = run_tool(rix_tool_sorvin, {}, 200);
    std::string cut_sorvin = read_golden("sorvin_help.txt").substr(0, 199);
    EXPECT_EQ(s.out.substr(s.out.size() - cut_sorvin.size()), cut_sorvin);
    EXPECT_EQ(s.out.find("WARNING"), std::string::npos);
    // A help that fits carries no warning.
    EXPECT_EQ(run_tool(rix_tool_keltar, {}).out.find("WARNING"), std::string::npos);
}

TEST(ToolFrontEnd, ArgumentsBeyondTheBufferAreCutAndRunAsCut)
{
    FakeDp dp;
    answer_sched(dp);
    // 16 bytes: 15 characters and the terminator.
    ToolRun r = run_tool(rix_tool_keltar, {"show", "ids", "state", "and", "more"}, 16);
    EXPECT_EQ(r.buffer, "show ids state ");
    EXPECT_EQ(r.out, "Intrusion Detection System (IDS) state: Enabled\n");
    ToolRun s = run_tool(rix_tool_keltar, {"show", "ids", "stateful"}, 16);
    EXPECT_EQ(s.buffer, "show ids statef");
}

TEST(ToolFrontEnd, DeviceAndVersionFailuresEndWithMinusOne)
{
    struct Case {
        const rix_tool_t *tool;
        const char *mismatch;
    };
    const Case cases[] = {
        {&rix_tool_keltar, "Cannot execute keltar: keltar utility version does not match the running RIX version.\n"},
        {&rix_tool_sorvin, "Cannot execute sorvin: sorvin utility version does not match the running RIX version.\n"},
        {&rix_tool_dalmek, "Cannot execute dalmek: dalmek utility version does not match the running RIX version.\n"},
        {&rix_tool_hasbel, "Cannot execute hasbel: hasbel utility version does not match the running RIX version.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool->name);
        {
            FakeDp dp;
            dp.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 6; };
            ToolRun r = run_tool(*c.tool, {"show", "ids", "state"});
            EXPECT_EQ(r.result, -1);
            EXPECT_EQ(r.out, c.mismatch);
            EXPECT_EQ(dp.opcodes(), std::vector<uint32_t>{63}) << "no command runs";
            ToolRun h = run_tool(*c.tool, {});
            EXPECT_EQ(h.out, c.mismatch) << "nor the help";
        }
        {
            FakeDp dp;
            dp.open_result = -1;
            testing::internal::CaptureStderr();
            ToolRun r = run_tool(*c.tool, {"show", "ids", "state"});
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(r.result, -1);
            EXPECT_EQ(r.out, "Error initializing kr_dpa_api_init()\n");
            EXPECT_TRUE(dp.calls.empty());
            EXPECT_NE(err.find("is the host running?"), std::string::npos) << err;
        }
    }
}

TEST(ToolFrontEnd, OtherCardDomainFailuresAreReportedByKeltarAndDalmekOnly)
{
    struct Case {
        const rix_tool_t *tool;
        std::vector<std::string> words;
        const char *prefix;
    };
    const char *line = "Failed to get card domain - returned error 1\n";
    const Case cases[] = {
        {&rix_tool_keltar, {"show", "ids", "state"}, line},
        {&rix_tool_dalmek, {"mtu"}, line},
        {&rix_tool_sorvin, {"show", "info"}, ""},
        {&rix_tool_hasbel, {"show", "info"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool->name);
        FakeDp dp;
        dp.answer = [](const fake_call_t &call, uint8_t *buf, uint32_t) {
            if (call.opcode == 608) buf[0] = 1;
            return call.opcode == 63 ? 1 : 0;
        };
        ToolRun r = run_tool(*c.tool, c.words);
        EXPECT_EQ(r.out.rfind(c.prefix, 0), 0u) << r.out;
        EXPECT_GT(r.out.size(), strlen(c.prefix)) << "the command still runs";
    }
}

// Runs hasbel's help, then fails an assertion as linked code would.
void help_then_assert()
{
    FakeDp dp;
    static char buf[RIX_TOOL_CMDBUFFER_SIZE];
    char name[] = "hasbel", word[] = "help";
    char *argv[] = {name, word, nullptr};
    capture_stdout([&] { rix_tool_main(&rix_tool_hasbel, buf, sizeof(buf), 2, argv); });
    if (KR_ASSERT_FAILS(buf[0] == 'x')) exit(0);
    exit(0);
}

TEST(ToolFrontEndDeathTest, AssertionInLinkedCodeEndsTheToolWithStatusOne)
{
    EXPECT_EXIT(help_then_assert(), testing::ExitedWithCode(1), "");
}

}  // namespace
