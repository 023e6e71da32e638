// The module's logging through the data path: the registration and its
// checks, the routing of messages while it lasts, and that nothing of the data
// path is touched once it deregistered (it may be unloaded then).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "dravik.h"
#include "plessor_internal.h"
#include "vmksim.h"

namespace {

struct Printed {
    uint32_t module, level;
    std::string text;
};
std::mutex g_m;
std::vector<Printed> g_printed;
std::vector<krdebug_entry_t> g_entries;

kr_log_entry_t *print(uint32_t module, uint32_t level, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(g_m);
    g_printed.push_back({module, level, buf});
    return nullptr;
}

int add_entry(const krdebug_entry_t *e)
{
    std::lock_guard<std::mutex> g(g_m);
    g_entries.push_back(*e);
    return 0;
}

// Any error message of the module: a device port asked for with every device
// taken (the module is not started here, so none is free).
void say_error() { EXPECT_EQ(plessor_add_device(nullptr, nullptr), 0u); }
const char *const kError = "PLFMESX_INTERNAL_ERR plessor_add_device: Could not find free l2 device";

class Logging : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vmksim_ModuleSetName(vmk_ModuleCurrentID, "plessor"); }
    void SetUp() override
    {
        g_printed.clear();
        g_entries.clear();
        log_from_ = vmksim_LogText("plessor").size();
    }
    void TearDown() override { wyr_l2_log_deregistration(); }
    size_t own_lines(const std::string &needle) const
    {
        std::string log = vmksim_LogText("plessor").substr(log_from_);
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) n++;
        return n;
    }

    uint32_t sec_ = 0, usec_ = 0, count_ = 0;
    size_t log_from_ = 0;
};

TEST_F(Logging, ARegistrationNeedsEveryField)
{
    wyr_l2_log_registration(nullptr);
    EXPECT_EQ(own_lines("PLFMESX_INV_PARAMS wyr_l2_log_registration: Registering NULL logging call"), 1u);
    for (int missing = 0; missing < 5; missing++) {
        SCOPED_TRACE(missing);
        wyr_logreg_t r = {&sec_, &usec_, &count_, 1, print, add_entry};
        if (missing == 0) r.ts_sec = nullptr;
        if (missing == 1) r.ts_usec = nullptr;
        if (missing == 2) r.count_in_interval = nullptr;
        if (missing == 3) r.log_print = nullptr;
        if (missing == 4) r.debug_add_entry = nullptr;
        wyr_l2_log_registration(&r);
        EXPECT_EQ(wyr_l2_log_check(), 0u);
        say_error();
    }
    EXPECT_EQ(own_lines("PLFMESX_INV_PARAMS wyr_l2_log_registration: NULL values in registration"), 5u);
    EXPECT_EQ(own_lines(kError), 5u) << "the messages stayed in the module's own log";
    EXPECT_TRUE(g_printed.empty());
    EXPECT_TRUE(g_entries.empty());
}

// Registered: the two debug words join the data path's table and messages go
// to its print function, cut to 127 characters, for modes 1 and 2 only; with
// logging switched off they go to the host log again, under the shared limit.
TEST_F(Logging, MessagesGoThroughTheDataPathWhileRegistered)
{
    wyr_logreg_t r = {&sec_, &usec_, &count_, 1, print, add_entry};
    wyr_l2_log_registration(&r);
    EXPECT_EQ(wyr_l2_log_check(), 1u);
    ASSERT_EQ(g_entries.size(), 2u);
    EXPECT_STREQ(g_entries[0].name, "plessor");
    EXPECT_EQ(g_entries[0].available, 0xdfu);
    EXPECT_EQ(g_entries[0].ctrl, &kr_debug_print_plessor);
    EXPECT_STREQ(g_entries[1].name, "plessor_socket");
    EXPECT_EQ(g_entries[1].ctrl, &kr_debug_print_plessor_socket);

    say_error();
    ASSERT_EQ(g_printed.size(), 1u);
    EXPECT_EQ(g_printed[0].module, 1u);
    EXPECT_EQ(g_printed[0].level, 0x80u);
    EXPECT_EQ(g_printed[0].text, std::string(kError) + "\n");
    EXPECT_EQ(own_lines(kError), 0u);

    // A long message is cut to what fits 128 bytes; a class the word leaves
    // off is not printed.
    l2_log(kr_debug_print_plessor_socket, L2_ERR, "%s", std::string(300, 'x').c_str());
    l2_log(kr_debug_print_plessor_socket, L2_TRACE, "a trace");
    ASSERT_EQ(g_printed.size(), 2u);
    EXPECT_EQ(g_printed[1].text, std::string(127, 'x'));

    r.module = 3;
    wyr_l2_log_registration(&r);
    say_error();
    EXPECT_EQ(g_printed.size(), 2u) << "mode 3 prints nothing";
    EXPECT_EQ(own_lines(kError), 0u);

    EXPECT_EQ(wyr_set_l2_logging(0), 0u);
    EXPECT_EQ(wyr_l2_log_check(), 0u);
    vmk_TimeVal now;
    vmk_GetTimeOfDay(&now);
    sec_ = static_cast<uint32_t>(now.sec);
    count_ = 0;
    say_error();
    EXPECT_EQ(own_lines(kError), 1u);
    EXPECT_EQ(count_, 1u) << "the data path's shared window counted the line";
    EXPECT_EQ(wyr_set_l2_logging(7), 1u);
}

// Once deregistered the module keeps its own window: the data path's words
// may be gone (here: unreadable), and the module logs on, at most 25 lines in
// a window.
TEST_F(Logging, AfterDeregistrationTheDataPathsWordsAreLeftAlone)
{
    long page = sysconf(_SC_PAGESIZE);
    void *mem = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto *words = static_cast<uint32_t *>(mem);
    wyr_logreg_t r = {&words[0], &words[1], &words[2], 1, print, add_entry};
    wyr_l2_log_registration(&r);
    wyr_set_l2_logging(0);
    say_error();
    EXPECT_EQ(own_lines(kError), 1u);
    wyr_l2_log_deregistration();
    EXPECT_EQ(wyr_l2_log_check(), 0u);
    ASSERT_EQ(mprotect(mem, static_cast<size_t>(page), PROT_NONE), 0);
    for (int i = 0; i < 60; i++) say_error();
    size_t lines = own_lines(kError) - 1;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 50u) << "at most 25 lines in each window";
    munmap(mem, static_cast<size_t>(page));
    EXPECT_EQ(g_printed.size(), 0u);
}

}  // namespace
