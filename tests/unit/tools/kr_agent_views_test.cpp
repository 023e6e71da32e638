// The agent's heartbeat ring as show hb_log and the headless report print it,
// and the agent's heap and pool views over the library's own heaps and pools.
// The ring lives for the process, so the cases run in the order written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "krheap.h"
#include "krmempool.h"
#include "rix_cmd_handlers.h"

namespace {

std::string run(const std::function<void()> &f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// A decoded heartbeat request: supervisor MAC, role and request id where the
// agent's record holds them.
std::vector<uint8_t> heartbeat(uint8_t mac_last, uint32_t role, uint64_t id)
{
    std::vector<uint8_t> m(KR_HB_REQ_SIZE, 0);   // exactly the decoded request: no byte past it is read
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, mac_last};
    memcpy(m.data() + KR_HB_REQ_MAC, mac, 6);
    memcpy(m.data() + KR_HB_REQ_ROLE, &role, 4);
    memcpy(m.data() + KR_HB_REQ_ID, &id, 8);
    return m;
}

// The entry lines of an output: number, request id, role text and MAC.
std::vector<std::string> entry_lines(const std::string &out)
{
    static const std::regex line(R"(^( \d|\d\d) +([0-9a-f]+) +\d\d:\d\d:\d\d +(.+?) +([0-9a-f:]{17})$)");
    std::vector<std::string> got;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string l = out.substr(pos, end - pos);
        std::smatch m;
        if (std::regex_match(l, m, line)) got.push_back(m[2].str() + " " + m[3].str() + " " + m[4].str().substr(15));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return got;
}

class HbLog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("TZ", "UTC", 1); }
    FakeDp dp;
    void SetUp() override
    {
        dp.answer = [](const fake_call_t &c, uint8_t *buf, uint32_t) {
            if (c.opcode == 54) buf[0] = 6;   // card 6 shows as slot 7
            if (c.opcode == 175) strcpy(reinterpret_cast<char *>(buf), "11 22 33 44");
            return 0;
        };
    }
};

TEST_F(HbLog, RingAsTheCommandAndTheHeadlessReportShowIt)
{
    // Before any heartbeat: the header lines and no entry, and no headless report.
    std::string out = run([] { pekdpa_show_hb_log(nullptr); });
    EXPECT_NE(out.find("\n=====================================\nshow hb_log .\nCard slot: 7\nUUID: 11 22 33 44\n"
                       "Command execution time: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Trying to retrieve last 50 heart beat logs.\nNo heartbeat log found.\n"
                       "=====================================\n\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(run([] { kr_dpa_log_headless(); }), "");

    // Three heartbeats; last 10 shows them numbered 1 to 3, oldest first.
    for (uint32_t i = 1; i <= 3; i++) kr_dpa_log_hb(heartbeat((uint8_t)i, i - 1, 0x100 + i).data());
    out = run([] { pekdpa_show_hb_log("last 10"); });
    EXPECT_NE(out.find("show hb_log last 10.\n"), std::string::npos);
    EXPECT_NE(out.find("No.           ReqID   Timestamp    DOV Role           MAC\n"), std::string::npos) << out;
    EXPECT_EQ(entry_lines(out), (std::vector<std::string>{"101 Standalone 01", "102 VPC Master 02", "103 VPC Slave 03"}));
    EXPECT_NE(out.find("\n 1 "), std::string::npos);
    EXPECT_NE(out.find("\n Only 3 heartbeat logs found.n"), std::string::npos) << out;

    // The headless report: once, with the last entries, until a heartbeat re-arms it.
    out = run([] { kr_dpa_log_headless(); });
    EXPECT_NE(out.find("RIX has gone headless at "), std::string::npos) << out;
    EXPECT_EQ(entry_lines(out).size(), 3u);
    EXPECT_EQ(run([] { kr_dpa_log_headless(); }), "");
    kr_dpa_log_hb(nullptr);   // re-arms without an entry
    EXPECT_EQ(entry_lines(run([] { kr_dpa_log_headless(); })).size(), 3u);

    // Sixty heartbeats in all: the newest 50, oldest first; a role outside the
    // table is named as such.
    for (uint32_t i = 4; i <= 60; i++) kr_dpa_log_hb(heartbeat((uint8_t)i, i == 60 ? 7 : 0, 0x100 + i).data());
    out = run([] { pekdpa_show_hb_log(nullptr); });
    std::vector<std::string> got = entry_lines(out);
    ASSERT_EQ(got.size(), 50u);
    EXPECT_EQ(got.front(), "10b Standalone 0b");
    EXPECT_EQ(got.back(), "13c Unsupported Role 3c");
    EXPECT_EQ(out.find("Only"), std::string::npos);

    // The headless report prints the newest 15.
    kr_dpa_log_hb(nullptr);
    got = entry_lines(run([] { kr_dpa_log_headless(); }));
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got.front(), "12e Standalone 2e");
}

TEST_F(HbLog, CountArgument)
{
    for (uint32_t i = 1; i <= 50; i++) kr_dpa_log_hb(heartbeat((uint8_t)i, 0, i).data());
    struct Case {
        const char *args;
        const char *says;   // a line of the output
        int entries;        // -1: no listing at all
    } cases[] = {
        {"last 5", "Trying to retrieve last 5 heart beat logs.\n", 5},
        {"last 0x3", "Trying to retrieve last 3 heart beat logs.\n", 3},
        {"last 75",
         "Invalid last value (75) passed to command \"show hb_log [last<last>]\"\nLogs can be displayed for last 50 "
         "heartbeats only.Trying to retrieve last 50 heart beat logs.\n",
         50},
        {"last", "Value not specified for 'last' parameter of the command.\n", -1},
        {"last 0", "Zero heart beat logs are requested to be displayed\n", -1},
        {"first 3", "Invalid arguments (first 3) to command \"show hb_log\"\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string out = run([&] { pekdpa_show_hb_log(c.args); });
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ((int)entry_lines(out).size(), c.entries < 0 ? 0 : c.entries);
        if (c.entries < 0) {
            EXPECT_EQ(out.find("Trying"), std::string::npos);
        }
        EXPECT_EQ(out.substr(out.size() - 39), "=====================================\n\n");
    }
}

TEST(AgentMemViews, ListTheProcessHeapsAndPools)
{
    kr_heap_init();
    kr_mempool_init();
    kr_heap_t *h = kr_heap_create("hbtest heap", 4096, 65536);
    ASSERT_NE(h, nullptr);
    void *p = kr_heap_alloc(h, 100);
    EXPECT_EQ(kr_heap_alloc(h, 1 << 20), nullptr);   // denied, no misuse
    kr_mempool_t *mp = kr_mempool_create("hbtest pool", 64);
    ASSERT_NE(mp, nullptr);

    std::string heaps = run([] { pekdpa_cmd_show_heap(nullptr); });
    EXPECT_EQ(heaps.rfind("      Heap Name   Objs  ObjBytes Denied  DenBytes    Min      Max   MaxObj\n", 0), 0u);
    std::regex heap_line(R"(\n    hbtest heap      1 +\d+      1 +1048576 +4096 +65536 +\d+\n)");
    EXPECT_TRUE(std::regex_search(heaps, heap_line)) << heaps;
    EXPECT_EQ(heaps.find("Warning"), std::string::npos) << heaps;
    EXPECT_NE(heaps.find("infra"), std::string::npos);

    std::string pools = run([] { pekdpa_cmd_show_mempool(nullptr); });
    EXPECT_EQ(pools.rfind("      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n", 0), 0u);
    EXPECT_NE(pools.find("    hbtest pool "), std::string::npos) << pools;

    // The iterators: the first for an empty name, 3 after the last, 2 without a record.
    uint8_t rec[KR_HEAP_STATS_SIZE] = {};
    int n = 0;
    while (kr_dpa_get_heap_info(rec) == 0) n++;
    EXPECT_GE(n, 2);
    EXPECT_EQ(kr_dpa_get_heap_info(rec), 3);
    EXPECT_EQ(kr_dpa_get_heap_info(nullptr), 2);
    EXPECT_EQ(kr_dpa_get_mempool_info(nullptr), 2);

    kr_mempool_destroy(mp);
    kr_heap_free(h, p);
    kr_heap_destroy(h, 1);
}

}  // namespace
