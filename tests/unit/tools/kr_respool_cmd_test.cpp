// The resource-pool test command against a scripted data path: each option's
// request record and operation, its parameter errors, the banners that go to
// standard output, and the queuing switch's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

// Reads the record as consecutive little-endian 32-bit values, so the bytes 32 00 00 00 come out
// as 50. The loop takes whole groups of four only, and an empty record gives an empty vector,
// which is what the rows for options 2 and 4 expect.
std::vector<uint32_t> words(const std::vector<uint8_t> &rec)
{
    std::vector<uint32_t> out;
    for (size_t o = 0; o + 4 <= rec.size(); o += 4) out.push_back(kr_get_le32(rec.data() + o));
    return out;
}

struct Outcome {
    std::string out, banner;
    int result = 0;
};

// Runs the command once inside two nested captures. The inner one collects the command-line output
// and the outer one standard output, so a banner sent down the wrong channel ends up in the wrong
// field and fails the comparison.
Outcome run(const char *args)
{
    Outcome r;
    r.banner = capture_stdout([&] { r.out = capture_rcli([&] { r.result = kr_test_respool(args); }); });
    return r;
}

TEST(RespoolCmd, EachOptionSendsItsRequestToItsOperation)
{
    struct Case {
        const char *args;
        uint32_t op, ident, flags;
        std::vector<uint32_t> request;
        const char *banner;
        const char *last_line;
    };
    // The second row shows that the request does not follow the argument order: ltl 18, classid 3,
    // bandwidth 1000 and queue depth 64 are sent as 1000, 64, 18, 3, with the depth repeated as
    // the ident. Its option is written 0x1, so hexadecimal has to be accepted too. Rows that send
    // a record carry flags 0x03, rows with an empty record 0x10.
    const Case cases[] = {
        {"0 7", 461, 7, 0x03, {50, 50, 50, 7}, "Add a new resource pool \n",
         "Successfull add/config/activate of resource pool.\n"},
        {"0x1 18 3 1000 64", 462, 64, 0x03, {1000, 64, 18, 3}, "Add a new queue \n", "successfully added a queue\n"},
        {"2 17", 463, 17, 0x10, {}, "Get resource pool stats \n", "successfully got respool stats\n"},
        {"4", 475, 0, 0x10, {}, "", "Queuing toggled to enabled \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        FakeDp dp;
        Outcome r = run(c.args);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.banner, c.banner);
        // This must stop the test on a mismatch, because the lines below index the first call.
        ASSERT_EQ(dp.calls.size(), 1u);
        EXPECT_EQ(dp.calls[0].opcode, c.op);
        EXPECT_EQ(dp.calls[0].ident, c.ident);
        EXPECT_EQ(dp.calls[0].flags, c.flags);
        EXPECT_EQ(words(dp.calls[0].sent), c.request);
        // Takes the first line with its newline. If there were none, npos + 1 would wrap to 0 and
        // the empty string would fail the comparison.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "kr_test_respool: start \n");
        EXPECT_NE(r.out.find(std::string("args: ") + c.args + " \n"), std::string::npos) << r.out;
        // Compares the tail, so the text between the start line and the final message is left open
        // here.
        EXPECT_EQ(r.out.substr(r.out.size() - strlen(c.last_line)), c.last_line);
    }
    FakeDp dp;
    Outcome r = run("0 7");
    EXPECT_NE(r.out.find("ZUV: option is: 0\nNow add the resource pool for classid: 7 \n"), std::string::npos);
}

TEST(RespoolCmd, AFailingOperationIsReportedAndTheCommandStillSucceeds)
{
    FakeDp dp;
    // Answers 2 to whatever operation is sent; the same number must come back in brackets in each
    // message.
    dp.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 2; };
    struct Case {
        const char *args, *line;
    };
    const Case cases[] = {
        {"0 1", "Failed to add/config/activate a resource pool(2)\n"},
        {"1 17 1 10 10", "failed to add a queue (2)\n"},
        {"2 17", "failed to get respool stats (2)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = run(c.args);
        // The result tells whether the arguments were usable, not whether the operation worked, so
        // it stays 0 here.
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out.substr(r.out.size() - strlen(c.line)), c.line);
    }
    // The queuing switch answers 0 enabled, 1 disabled, and says nothing else.
    int next = 0;
    // The lambda holds next by reference, so assigning it between runs changes the following
    // answer without a new data path.
    dp.answer = [&](const fake_call_t &, uint8_t *, uint32_t) { return next; };
    next = 1;
    EXPECT_NE(run("4").out.find("Queuing toggled to disabled \n"), std::string::npos);
    next = 2;
    std::string out = run("4").out;
    EXPECT_EQ(out.find("Queuing toggled"), std::string::npos);
}

TEST(RespoolCmd, MissingParametersUsageAndUnknownOptions)
{
    struct Case {
        const char *args;
        const char *line;
    };
    // The rows for option 1 add one parameter at a time, and the message has to name the first one
    // still absent. The last two rows show that null and blank arguments both end in the usage
    // text.
    const Case cases[] = {
        {"0", "Error : parameter: classid <number> needed\n"},
        {"1", "Error : parameter: ltl <number> needed\n"},
        {"1 17", "Error : parameter: classid <number> needed\n"},
        {"1 17 3", "Error : parameter: bandwidth <number> needed\n"},
        {"1 17 3 100", "Error : parameter: queue depth <number> needed\n"},
        {"2", "Error : parameter: ltl <number> needed\n"},
        {"3", "Error : parameter: switchportid <number> needed\n"},
        {"3 5", "Error : parameter: poolid <number> needed\n"},
        {"5", "Option 5, not yet implemented\n"},
        {nullptr, "Option 4: Enable queuing \n"},
        {"   ", "Option 4: Enable queuing \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "(none)");
        FakeDp dp;
        Outcome r = run(c.args);
        EXPECT_EQ(r.result, -1);
        // Parameters have to be checked before anything is sent, so a refused command leaves the
        // call list empty.
        EXPECT_TRUE(dp.calls.empty());
        EXPECT_EQ(r.out.substr(r.out.size() - strlen(c.line)), c.line) << r.out;
    }
    FakeDp dp;
    Outcome r = run(nullptr);
    EXPECT_EQ(r.out, "kr_test_respool: start \nUsage: keltar test respool option <option> <param1>..<paramN>\n"
                     "Option 0: Add a resource pool \nOption 1: Add a queue \nOption 2: Get queue stats \n"
                     "Option 3: Delete queue \nOption 4: Enable queuing \n");
    // Deleting calls nothing and says so with 0.
    r = run("3 5 9");
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(dp.calls.empty());
    // The expected message is 36 characters long, its newline included.
    EXPECT_EQ(r.out.substr(r.out.size() - 36), "Deletion of the respool. Returned 0\n");
}

}  // namespace
