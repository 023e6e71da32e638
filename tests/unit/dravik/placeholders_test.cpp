// The machinery every data-path placeholder shares: one line each saying that
// it is not built, the results tests give them, and call records kept only
// while a test has asked for them, so that a long-running host keeps nothing
// per call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravik_test_util.h"
#include "kr_placeholders.h"

namespace {

using Calls = std::vector<std::string>;

constexpr const char *kFn = "kr_placeholder_probe";

size_t lines_of(const dravik_test::HostLog &log, const std::string &text)
{
    size_t n = 0;
    for (const vmksim_LogLine &l : log.entries()) n += l.text == text ? 1 : 0;
    return n;
}

TEST(Placeholders, RecordCallsOnlyWhileATestAsks)
{
    dravik_test::HostLog log;
    kr_placeholder_reset();
    // A host that never asked: many calls, nothing kept, one line.
    for (int i = 0; i < 200000; i++) EXPECT_EQ(kr_placeholder_call(kFn, "a detail"), 0) << i;
    EXPECT_EQ(kr_placeholder_calls(), Calls{});
    EXPECT_EQ(kr_placeholder_details(kFn), Calls{});
    EXPECT_TRUE(kr_placeholder_known(kFn));
    EXPECT_EQ(lines_of(log, std::string(kFn) + ": not built yet\n"), 1u);
    // Results hold whether or not calls are recorded.
    EXPECT_EQ(kr_placeholder_fail(kFn, -1), -1);
    kr_placeholder_set_result(kFn, 7);
    EXPECT_EQ(kr_placeholder_call(kFn), 7);
    EXPECT_EQ(kr_placeholder_fail(kFn, -1), 7);

    // Recorded while switched on; what was recorded stays until the reset.
    kr_placeholder_record(true);
    kr_placeholder_call(kFn, "1");
    kr_placeholder_call(kFn, "2");
    kr_placeholder_record(false);
    kr_placeholder_call(kFn, "3");
    EXPECT_EQ(kr_placeholder_calls(), (Calls{kFn, kFn}));
    EXPECT_EQ(kr_placeholder_details(kFn), (Calls{"1", "2"}));
    kr_placeholder_reset();
    EXPECT_EQ(kr_placeholder_calls(), Calls{});
    EXPECT_EQ(kr_placeholder_call(kFn), 0);
    EXPECT_EQ(lines_of(log, std::string(kFn) + ": not built yet\n"), 1u);
}

}  // namespace
