// The memory views against a scripted data path: record decoding, the name
// cursor of the pool and heap walks, the batches of the heap usage listing,
// and the heap walk against the library's own heap statistics operation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "krheap.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr size_t POOL_REC = 96;
constexpr size_t HEAP_REC = 104;
constexpr size_t USAGE_REC = 8736;

// Pool "dpa-pkt": OSize 2048, two unshown values, Pages 16, Min 32, Max 1024,
// Total 64, Avail 60, LWM 4, HWM 12.
const std::vector<hex_patch_t> pool_dpa_pkt = {
    {0, "00 08 00 00 00 00 00 00"},  {8, "11 11 00 00 00 00 00 00"},  {16, "22 22 00 00 00 00 00 00"},
    {24, "10 00 00 00 00 00 00 00"}, {32, "20 00 00 00 00 00 00 00"}, {40, "00 04 00 00 00 00 00 00"},
    {48, "40 00 00 00 00 00 00 00"}, {56, "3c 00 00 00 00 00 00 00"}, {64, "04 00 00 00 00 00 00 00"},
    {72, "0c 00 00 00 00 00 00 00"}, {80, "64 70 61 2d 70 6b 74"},   // "dpa-pkt"
};
// Pool with a 16-character name and no terminator: OSize 64, Pages 1, Min 0,
// Max 4096000, Total 63, Avail 0, LWM 0, HWM 63.
const std::vector<hex_patch_t> pool_long_name = {
    {0, "40 00 00 00 00 00 00 00"},  {24, "01 00 00 00 00 00 00 00"}, {40, "00 80 3e 00 00 00 00 00"},
    {48, "3f 00 00 00 00 00 00 00"}, {72, "3f 00 00 00 00 00 00 00"},
    {80, "61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70"},   // "abcdefghijklmnop"
};

// Heap "agent": Objs 12, ObjBytes 40960, Denied 1, DenBytes 512, MaxObj 8192,
// Max 1024000, Min 102400, no error counters.
const std::vector<hex_patch_t> heap_agent = {
    {0, "0c 00 00 00 00 00 00 00"},  {8, "00 a0 00 00 00 00 00 00"},  {16, "01 00 00 00 00 00 00 00"},
    {24, "00 02 00 00 00 00 00 00"}, {32, "00 20 00 00 00 00 00 00"}, {40, "00 a0 0f 00 00 00 00 00"},
    {48, "00 90 01 00 00 00 00 00"}, {88, "61 67 65 6e 74"},
};
// Heap "ECP_Heap": Objs 3, ObjBytes 96, Max 2097152, Min 1048576, MaxObj 32,
// red-zone counter 2.
const std::vector<hex_patch_t> heap_ecp = {
    {0, "03 00 00 00 00 00 00 00"},  {8, "60 00 00 00 00 00 00 00"},  {32, "20 00 00 00 00 00 00 00"},
    {40, "00 00 20 00 00 00 00 00"}, {48, "00 00 10 00 00 00 00 00"}, {72, "02 00 00 00 00 00 00 00"},
    {88, "45 43 50 5f 48 65 61 70"},
};
// Heap "VDP_Heap": every error counter set (5, 6, 7, 8); a 64-bit object count
// of 2^33.
const std::vector<hex_patch_t> heap_vdp = {
    {0, "00 00 00 00 02 00 00 00"},  {56, "05 00 00 00 00 00 00 00"}, {64, "06 00 00 00 00 00 00 00"},
    {72, "07 00 00 00 00 00 00 00"}, {80, "08 00 00 00 00 00 00 00"}, {88, "56 44 50 5f 48 65 61 70"},
};

// Answers a named walk with the given records in turn, then status 3.
FakeDp::answer_fn walk_of(uint32_t opcode, std::vector<std::vector<hex_patch_t>> recs)
{
    auto left = std::make_shared<std::vector<std::vector<hex_patch_t>>>(std::move(recs));
    return [opcode, left](const fake_call_t &c, uint8_t *buf, uint32_t size) {
        if (c.opcode != opcode || left->empty()) return 3;
        memset(buf, 0, size);
        put_patches(buf, left->front());
        left->erase(left->begin());
        return 0;
    };
}

TEST(MemViews, PoolListingDecodesEveryColumnAndWalksByName)
{
    FakeDp dp;
    dp.answer = walk_of(299, {pool_dpa_pkt, pool_long_name});
    std::string out = capture_rcli([] { EXPECT_EQ(kr_show_mempools(nullptr), 0); });
    EXPECT_EQ(out, read_golden("show_mempool.txt"));

    ASSERT_EQ(dp.calls.size(), 3u);
    for (const fake_call_t &c : dp.calls) {
        EXPECT_EQ(c.ident, 0u);
        EXPECT_EQ(c.flags, 3u);
        ASSERT_EQ(c.sent.size(), POOL_REC);
    }
    // First request: all zero. Later ones: zero but for the previous name.
    std::vector<uint8_t> expect(POOL_REC, 0);
    EXPECT_EQ(dp.calls[0].sent, expect);
    memcpy(expect.data() + 80, "dpa-pkt", 7);
    EXPECT_EQ(dp.calls[1].sent, expect);
    memcpy(expect.data() + 80, "abcdefghijklmnop", 16);
    EXPECT_EQ(dp.calls[2].sent, expect);
}

TEST(MemViews, HeapListingAddsOneWarningLinePerNonZeroErrorCounter)
{
    FakeDp dp;
    dp.answer = walk_of(298, {heap_agent, heap_ecp, heap_vdp});
    std::string out = capture_rcli([] { EXPECT_EQ(kr_show_heaps(nullptr), 0); });
    EXPECT_EQ(out, read_golden("show_heap.txt"));
    ASSERT_EQ(dp.calls.size(), 4u);
    std::vector<uint8_t> expect(HEAP_REC, 0);
    memcpy(expect.data() + 88, "ECP_Heap", 8);
    EXPECT_EQ(dp.calls[2].sent, expect);
}

TEST(MemViews, EmptyOrFailingListsPrintTheHeadingOnly)
{
    struct Case {
        const char *name;
        int (*view)(const char *);
        int status;
        const char *heading;
    };
    const Case cases[] = {
        {"no pools", kr_show_mempools, 3,
         "      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n"},
        {"heap call fails", kr_show_heaps, 2,
         "      Heap Name   Objs  ObjBytes Denied  DenBytes      Min      Max   MaxObj\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDp dp;
        int status = c.status;
        dp.answer = [status](const fake_call_t &, uint8_t *, uint32_t) { return status; };
        EXPECT_EQ(capture_rcli([&] { EXPECT_EQ(c.view(nullptr), 0); }), c.heading);
        EXPECT_EQ(dp.calls.size(), 1u);
    }
}

// The heaps the library itself keeps answer op 298 as the data path's would.
TEST(MemViews, HeapListingOverTheLibrarysHeapStatistics)
{
    kr_heap_t *a = kr_heap_create("h12-view-a", 4096, 65536);
    kr_heap_t *b = kr_heap_create("h12-view-b", 4096, 65536);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    void *p1 = kr_heap_alloc(a, 100);
    void *p2 = kr_heap_alloc(a, 200);
    FakeDp dp;
    dp.answer = [](const fake_call_t &c, uint8_t *buf, uint32_t) {
        return c.opcode == 298 ? kr_heap_stats_next(buf) : 2;
    };
    std::string out = capture_rcli([] { kr_show_heaps(nullptr); });
    kr_heap_free(a, p1);
    kr_heap_free(a, p2);
    kr_heap_destroy(b, 0);
    kr_heap_destroy(a, 0);
    EXPECT_NE(out.find("     h12-view-a      2"), std::string::npos) << out;
    EXPECT_NE(out.find("     h12-view-b      0         0"), std::string::npos) << out;
    EXPECT_EQ(dp.calls.back().opcode, 298u);
}

// ---- Heap usage ------------------------------------------------------------------

// One element of the usage record, written byte by byte: sizes and lines
// below 256 sit in the first byte of their word.
void put_element(uint8_t *rec, int slot, uint8_t size, uint8_t line, const std::string &func, const std::string &c1,
                 const std::string &c2, const std::string &heap)
{
    uint8_t *e = rec + 16 + 348 * slot;
    e[0] = size;
    e[4] = line;
    memcpy(e + 8, func.c_str(), func.size());
    memcpy(e + 72, c1.c_str(), c1.size());
    memcpy(e + 200, c2.c_str(), c2.size());
    memcpy(e + 328, heap.c_str(), heap.size());
}

// Batch 'b' of a listing: 'count' elements named after their element number.
void put_batch(uint8_t *rec, int first, int count, bool last, const char *cursor)
{
    memset(rec, 0, USAGE_REC);
    rec[0] = (uint8_t)count;
    rec[4] = last ? 1 : 0;
    for (int i = 0; i < count; i++) {
        int n = first + i;
        put_element(rec, i, (uint8_t)(16 + n), (uint8_t)(100 + n), "kr_alloc_" + std::to_string(n), "caller_a",
                    "caller_b", n % 2 ? "agent" : "infra");
    }
    memcpy(rec + 8716, cursor, strlen(cursor));
}

TEST(MemViews, HeapUsageNumbersElementsAcrossBatches)
{
    FakeDp dp;
    int batch = 0;
    dp.answer = [&batch](const fake_call_t &, uint8_t *buf, uint32_t) {
        if (batch++ == 0)
            put_batch(buf, 1, 25, false, "cursor-one");
        else
            put_batch(buf, 26, 3, true, "cursor-two");
        return 0;
    };
    std::string out = capture_rcli([] { EXPECT_EQ(kr_show_dpa_heap_usage(nullptr), 0); });
    EXPECT_EQ(out, read_golden("show_dpa_heap_usage.txt"));

    ASSERT_EQ(dp.calls.size(), 2u);
    EXPECT_EQ(dp.calls[0].opcode, 610u);
    EXPECT_EQ(dp.calls[0].flags, 3u);
    EXPECT_EQ(dp.calls[0].sent, std::vector<uint8_t>(USAGE_REC, 0));
    // The follow-up carries the count, the flag and the cursor, nothing else.
    std::vector<uint8_t> expect(USAGE_REC, 0);
    expect[0] = 25;
    memcpy(expect.data() + 8716, "cursor-one", 10);
    EXPECT_EQ(dp.calls[1].sent, expect);
}

TEST(MemViews, HeapUsageWaitsWhileBusyAndStopsOnOtherFailures)
{
    FakeDp dp;
    std::vector<unsigned> pauses;
    auto saved = kr_dpa_heap_usage_sleep;
    static std::vector<unsigned> *record;
    record = &pauses;
    kr_dpa_heap_usage_sleep = [](unsigned s) -> unsigned {
        record->push_back(s);
        return 0;
    };
    int call = 0;
    dp.answer = [&call](const fake_call_t &, uint8_t *buf, uint32_t) {
        switch (call++) {
        case 0:
            buf[8] = 7;   // the data path's progress value
            return 3;
        case 1: put_batch(buf, 1, 1, false, "c"); return 0;
        default: return 1;
        }
    };
    std::string out = capture_rcli([] { EXPECT_EQ(kr_show_dpa_heap_usage(nullptr), 1); });
    kr_dpa_heap_usage_sleep = saved;

    EXPECT_EQ(pauses, std::vector<unsigned>{10});
    ASSERT_EQ(dp.calls.size(), 3u);
    EXPECT_EQ(dp.calls[1].sent[8], 7) << "a busy answer is sent back as it came";
    EXPECT_EQ(out.rfind("dpa_kr_get_dpa_usage Executionn\n", 0), 0u) << out;
    EXPECT_NE(out.find(" Heap Element Number 1 --- START  Heap name agent"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 27), "dpa_kr_get_dpa_usage ERROR\n");
}

TEST(MemViews, HeapUsageLastBatchWithoutElementsEndsTheListing)
{
    FakeDp dp;
    dp.answer = [](const fake_call_t &, uint8_t *buf, uint32_t) {
        put_batch(buf, 1, 0, true, "");
        return 0;
    };
    EXPECT_EQ(capture_rcli([] { EXPECT_EQ(kr_show_dpa_heap_usage(nullptr), 0); }), "");
    EXPECT_EQ(dp.calls.size(), 1u);
}

TEST(MemViews, HeapUsageShowsAtMostTheElementsTheRecordHolds)
{
    FakeDp dp;
    dp.answer = [](const fake_call_t &, uint8_t *buf, uint32_t) {
        put_batch(buf, 1, 25, true, "");
        buf[0] = 200;   // a count beyond the record
        return 0;
    };
    std::string out = capture_rcli([] { kr_show_dpa_heap_usage(nullptr); });
    EXPECT_NE(out.find("Heap Element Number 25 --- END\n"), std::string::npos);
    EXPECT_EQ(out.find("Heap Element Number 26 "), std::string::npos);
}

}  // namespace
