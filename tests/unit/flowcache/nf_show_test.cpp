// What the agent's show commands read through the data path's device: the
// processor count, a cache's counts, statistics and pages of entries, the
// monitors of a table and of an LTL, the statistics block; the policy,
// packet-store and cache dumps as the data-path log holds them, with the
// display of flows; and the per-port packet store's ring of slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "krnf_ager.h"
#include "krnf_pakstore.h"
#include "krnf_show.h"
#include "nf_ops.h"
#include "xty_status.h"

using namespace nf_test;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new DeviceEnv);

constexpr uint32_t kA = 40, kB = 41, kC = 42;

class NfShow : public NfOpsTest {
protected:
    void SetUp() override
    {
        NfOpsTest::SetUp();
        for (uint32_t ltl : {kA, kB, kC}) make_port(ltl);
    }
    static xty_cache_t *cache_of(uint32_t id, uint32_t table = 0) { return kr_get_nf_mon(table, id)->cache; }
    // A flow of the five-tuple monitor with source address 'src' on 'cpu'.
    static void put(uint32_t id, uint32_t src, uint32_t cpu = 0)
    {
        xty_cache_t *c = cache_of(id);
        vmksim_PCPUBindThread(cpu);
        xty_cache_lock(c);
        xty_cache_entry_t *e = xty_cache_get_free_entry(c), *found = nullptr;
        ASSERT_NE(e, nullptr);
        memset(xty_entry_key(e), 0, (size_t)c->total_entry_size - KR_NF_ENTRY_KEY);
        kr_put_be32(xty_entry_bytes(e) + rec::kSrc, src);
        EXPECT_EQ(xty_cache_lookup_add_entry(c, e, &found), 0u);
        xty_cache_unlock(c);
        vmksim_PCPUBindThread(0);
    }
    // Operation 196: the status, the page in *page.
    uint32_t page(uint32_t id, uint32_t start, uint32_t max, Bytes *out, uint32_t cpu = 0,
                  uint32_t entry_size = rec::kSize, uint32_t room = 10)
    {
        Bytes b = zeros(KR_NF_SHOW_CACHE_HDR + room * rec::kSize);
        set32(b, 4, start);
        set32(b, 8, cpu);
        set32(b, 16, max);
        set32(b, 20, entry_size);
        set32(b, 24, id);
        const uint32_t st = call(196, 0, 7, &b);
        *out = b;
        return st;
    }
    static std::vector<std::string> lines_with(const std::string &needle)
    {
        std::vector<std::string> out;
        for (const std::string &l : dp_test::log_lines())
            if (l.find(needle) != std::string::npos) out.push_back(l);
        return out;
    }
};

TEST_F(NfShow, EntryPagesEndWhereTheListDoes)
{
    struct Step {
        uint32_t start, returned, next, end;
    };
    struct Case {
        uint32_t entries;
        std::vector<Step> steps;
    } cases[] = {
        {25, {{0, 10, 10, 0}, {10, 10, 20, 0}, {20, 5, 0, 1}}},
        {20, {{0, 10, 10, 0}, {10, 10, 0, 1}}},
        {3, {{7, 0, 0, 1}}},   // a start past the list
    };
    uint32_t id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        ASSERT_EQ(install(id, kA + id - 1, 0), 0u);
        for (uint32_t k = 0; k < c.entries; k++) put(id, 0x0A000000 + k);
        for (const Step &s : c.steps) {
            Bytes b;
            ASSERT_EQ(page(id, s.start, 10, &b), 0u);
            EXPECT_EQ(kr_get_le32(&b[16]), s.returned);
            EXPECT_EQ(kr_get_le32(&b[4]), s.next);
            EXPECT_EQ(kr_get_le32(&b[12]), s.end);
            EXPECT_EQ(kr_get_le32(&b[20]), rec::kSize);
            for (uint32_t i = 0; i < s.returned; i++)
                EXPECT_EQ(kr_get_be32(&b[24 + i * rec::kSize + rec::kSrc]), 0x0A000000 + s.start + i) << "oldest first";
        }
        // Another processor's list is empty.
        Bytes b;
        ASSERT_EQ(page(id, 0, 10, &b, 1), 0u);
        EXPECT_EQ(kr_get_le32(&b[16]), 0u);
        EXPECT_EQ(kr_get_le32(&b[12]), 1u);
        id++;
    }
}

// One page from the cache itself: the next start, 0 at the end.
uint32_t show_page(xty_cache_t *c, uint32_t start, uint32_t max, uint32_t *first_src = nullptr)
{
    uint8_t b[KR_NF_SHOW_CACHE_HDR + 4 * rec::kSize] = {};
    kr_put_le32(b + 4, start);
    kr_put_le32(b + 16, max);
    kr_put_le32(b + 20, rec::kSize);
    EXPECT_EQ(kr_nf_show_cache(c, b, 4), 3u);
    if (first_src != nullptr) *first_src = kr_get_be32(b + KR_NF_SHOW_CACHE_HDR + rec::kSrc);
    return kr_get_le32(b + 12) != 0 ? 0 : kr_get_le32(b + 4);
}

// The next page resumes where the last stopped, visiting none of the
// entries before it: with the list cut off at its head while it is asked,
// the page still comes whole. An entry that left the list since sends it
// back to counting from the head.
TEST_F(NfShow, EntryPagesResumeWhereTheLastStopped)
{
    ASSERT_EQ(install(1, kA, 0), 0u);
    xty_cache_t *c = cache_of(1);
    for (uint32_t k = 0; k < 30; k++) put(1, 0x0A000000 + k);
    xty_cpu_cache_t *cpu = &c->cpu_caches[0];
    auto headless_page = [&](uint32_t start, uint32_t *src) {
        xty_cache_entry_t *head = cpu->anchor.list_link;
        cpu->anchor.list_link = nullptr;
        const uint32_t next = show_page(c, start, 4, src);
        cpu->anchor.list_link = head;
        return next;
    };
    uint32_t src = 0;
    EXPECT_EQ(show_page(c, 0, 4, &src), 4u);
    EXPECT_EQ(headless_page(4, &src), 8u);
    EXPECT_EQ(src, 0x0A000004u);
    // The oldest entries leave: index 8 is now the entry that was 8 + aged.
    vmksim_PCPUBindThread(0);
    xty_cache_lock(c);
    EXPECT_EQ(xty_cache_emergency_age(c), 0u);
    xty_cache_unlock(c);
    const uint32_t aged = (uint32_t)c->aged[XTY_AGED_EMERGENCY];
    ASSERT_GT(aged, 0u);
    EXPECT_EQ(show_page(c, 8, 4, &src), 12u);
    EXPECT_EQ(src, 0x0A000008u + aged);
    // Entries added at the tail leave the position good.
    put(1, 0x0B000000);
    EXPECT_EQ(headless_page(12, &src), 16u);
    EXPECT_EQ(src, 0x0A00000Cu + aged);
    // A page asked out of turn is counted from the head.
    EXPECT_EQ(show_page(c, 1, 4, &src), 5u);
    EXPECT_EQ(src, 0x0A000001u + aged);
}

// Paging a large cache one entry at a time costs about one step a page, not
// a walk from the head each time.
TEST_F(NfShow, PagingALargeCacheIsLinear)
{
    constexpr uint32_t kFlows = 50000;
    ASSERT_EQ(install(1, kA, 0, 0, kFlows), 0u);
    xty_cache_t *c = cache_of(1);
    for (uint32_t k = 0; k < kFlows; k++) put(1, 0x0A000000 + k);
    using clock = std::chrono::steady_clock;
    auto cold = clock::duration::max();
    for (int i = 0; i < 5; i++) {
        show_page(c, 0, 1);
        const auto t0 = clock::now();
        uint32_t src = 0;
        EXPECT_EQ(show_page(c, kFlows - 1, 1, &src), 0u);
        cold = std::min(cold, clock::now() - t0);
        EXPECT_EQ(src, 0x0A000000u + kFlows - 1);
    }
    const auto t0 = clock::now();
    uint32_t pages = 0;
    for (uint32_t start = 0, next = 1; next != 0; start = next, pages++) next = show_page(c, start, 1);
    const auto all = clock::now() - t0;
    EXPECT_EQ(pages, kFlows);
    // From the head each time the display would cost about kFlows / 2 walks.
    EXPECT_LT(all, cold * 1000) << "one walk " << std::chrono::duration<double, std::micro>(cold).count()
                                << " us, the display "
                                << std::chrono::duration<double, std::micro>(all).count() << " us";
}

TEST_F(NfShow, EntryPagesRefuseWhatDoesNotFit)
{
    ASSERT_EQ(install(1, kA, 0), 0u);
    for (uint32_t k = 0; k < 12; k++) put(1, k);
    Bytes b;
    // A buffer of room for 4 gets 4, and the place to go on from.
    ASSERT_EQ(page(1, 0, 10, &b, 0, rec::kSize, 4), 0u);
    EXPECT_EQ(kr_get_le32(&b[16]), 4u);
    EXPECT_EQ(kr_get_le32(&b[4]), 4u);
    EXPECT_EQ(kr_get_le32(&b[12]), 0u);

    const uint64_t fails = stat(19), inv = stat(21 + 3), missing = stat(21 + 9);
    EXPECT_EQ(page(1, 0, 10, &b, 0, 64), 1u) << "the wrong entry size";
    EXPECT_EQ(dp_test::log_count("Error exporting show cache request"), 1);
    EXPECT_EQ(page(1, 0, 10, &b, 2), 1u) << "processor 2 of 2";
    EXPECT_EQ(page(9, 0, 10, &b), 1u) << "no such monitor";
    EXPECT_EQ(stat(19), fails + 3);
    EXPECT_EQ(stat(21 + 3), inv + 2);
    EXPECT_EQ(stat(21 + 9), missing + 1);
    Bytes tiny = zeros(27);
    EXPECT_EQ(call(196, 0, 7, &tiny), 1u) << "no room for the monitor id";
}

TEST_F(NfShow, CacheAndProcessorStatistics)
{
    ASSERT_EQ(install(1, kA, 0), 0u);
    for (uint32_t k = 0; k < 3; k++) put(1, k);
    put(1, 9, 1);

    Bytes cpus = zeros(4);
    ASSERT_EQ(call(198, 0, 1, &cpus), 0u);
    EXPECT_EQ(kr_get_le32(cpus.data()), cpus_);

    Bytes s = zeros(KR_NF_CACHE_STATS_SIZE);
    set32(s, 0, 1);
    ASSERT_EQ(call(197, 0, 7, &s), 0u);
    EXPECT_EQ(kr_get_le32(&s[0]), (uint32_t)XTY_CACHE_TYPE_NORMAL);
    EXPECT_EQ(kr_get_le32(&s[4]), 64u);
    EXPECT_EQ(kr_get_le32(&s[8]), 4u);
    EXPECT_EQ(kr_get_le64(&s[12]), 4u);
    EXPECT_EQ(kr_get_le64(&s[20]), 4u);
    EXPECT_EQ(kr_get_le32(&s[116]), 3u) << "most entries in one processor's hash";

    const uint64_t fails = stat(17);
    Bytes bad = zeros(KR_NF_CACHE_STATS_SIZE);
    set32(bad, 0, 1);
    EXPECT_EQ(call(197, 4, 7, &bad), 1u);
    EXPECT_EQ(dp_test::log_count("Invalide table_id"), 1);
    EXPECT_EQ(stat(17), fails + 1);

    struct Case {
        uint32_t cpu, status, active, free;
    } cases[] = {{0, 0, 3, 61}, {1, 0, 1, 63}, {2, 1, 0, 0xEEEEEEEE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cpu);
        Bytes r(KR_NF_CPU_STATS_SIZE, 0xEE);
        set32(r, 0, c.cpu);
        set32(r, 4, 1);
        EXPECT_EQ(call(228, 0, 7, &r), c.status);
        EXPECT_EQ(kr_get_le32(&r[0]), c.cpu);
        EXPECT_EQ(kr_get_le32(&r[4]), c.active) << "cleared once the arguments pass";
        EXPECT_EQ(kr_get_le32(&r[8]), c.free);
    }
    EXPECT_EQ(dp_test::log_count("Error exporting cache stats request"), 1);
}

TEST_F(NfShow, MonitorsOneByOne)
{
    Bytes id = zeros(4);
    set32(id, 0, KR_NF_FIRST_MONITOR);
    EXPECT_EQ(call(376, 0, 3, &id), 3u) << "an empty table";
    ASSERT_EQ(install(4, kA, 0), 0u);
    ASSERT_EQ(install(2, kB, 1), 0u);
    std::vector<uint32_t> seen;
    set32(id, 0, KR_NF_FIRST_MONITOR);
    while (call(376, 0, 3, &id) == 0) seen.push_back(kr_get_le32(id.data()));
    EXPECT_EQ(seen, (std::vector<uint32_t>{4, 2}));
    set32(id, 0, 77);
    EXPECT_EQ(call(376, 0, 3, &id), 3u) << "an id not in the list";
    EXPECT_EQ(call(376, 4, 3, &id), 1u);

    Bytes m(KR_NF_MONITOR_REPLY_SIZE, 0xEE);
    set32(m, 4, 2);
    const Bytes sent = m;
    EXPECT_EQ(call(291, 4, 3, &m), 1u);
    EXPECT_EQ(m, sent) << "left as it came";
    ASSERT_EQ(call(291, 0, 3, &m), 0u);
    EXPECT_EQ(kr_get_le32(&m[0]), 0xEEEEEEEEu) << "not written";
    EXPECT_EQ(kr_get_le32(&m[4]), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&m[8])), "mon2");
    EXPECT_EQ(m[8 + 63], 0);
    const uint32_t want[] = {1, XTY_CACHE_TYPE_NORMAL, 64, 1, 0, 15, 60};
    for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(kr_get_le32(&m[72 + 4 * i]), want[i]) << 72 + 4 * i;
    set32(m, 4, 3);
    EXPECT_EQ(call(291, 0, 3, &m), 1u);
}

TEST_F(NfShow, TheMonitorsOfAnLtl)
{
    Bytes r(KR_NF_INTERFACE_REPLY_SIZE, 0xEE);
    ASSERT_EQ(call(292, kA, 1, &r), 0u);
    EXPECT_EQ(kr_get_le32(&r[4]), kA);
    EXPECT_EQ(kr_get_le32(&r[8]), 0u);
    EXPECT_EQ(kr_get_le32(&r[12]), 0u);
    EXPECT_EQ(kr_get_le32(&r[80]), 0u);
    EXPECT_EQ(call(292, 569, 1, &r), 3u);

    ASSERT_EQ(install(3, kA, 0), 0u);
    ASSERT_EQ(install(5, kA, 1), 0u);
    ASSERT_EQ(call(292, kA, 1, &r), 0u);
    EXPECT_EQ(kr_get_le32(&r[8]), 1u);
    EXPECT_EQ(kr_get_le32(&r[12]), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[16])), "mon3");
    EXPECT_EQ(kr_get_le32(&r[80]), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[84])), "mon5");
}

// The block carries a counter for each of the 41 status names, at 21 + the
// status; the agent labels them with the status table.
TEST_F(NfShow, TheStatisticsBlockCarriesTheStatusCounters)
{
    ASSERT_EQ(XTY_STATUS_MAX, 41u);
    EXPECT_STREQ(xty_status_get_name(0), "XTY_STATUS_SUCCESS");
    EXPECT_STREQ(xty_status_get_name(40), "XTY_STATUS_INV_FEAT_POINT");
    EXPECT_EQ(xty_status_get_name(41), nullptr);
    for (uint32_t s = 0; s < XTY_STATUS_MAX; s++) kr_nf_count_failure(20, s);
    Bytes b(KR_NF_STATS_SIZE, 0xEE);
    ASSERT_EQ(call(293, 0, 1, &b), 0u);
    EXPECT_EQ(kr_get_le32(&b[0]), 0u);
    for (uint32_t s = 0; s < XTY_STATUS_MAX; s++)
        EXPECT_EQ(kr_get_le64(&b[kr_nf_stats_counter_off(21 + s)]), stat(21 + s)) << xty_status_get_name(s);
    EXPECT_EQ(kr_get_le64(&b[kr_nf_stats_counter_off(20)]), stat(20));
    EXPECT_GE(stat(20), 41u);
}

// Value texts by field id, as a flow's line shows them.
TEST_F(NfShow, FieldTexts)
{
    struct Case {
        uint32_t id;
        Bytes value;
        const char *text;   // null: no text (8)
        uint32_t width;
    } cases[] = {
        {139, {2}, "Invalid", 7},
        {139, {0}, "Input", 7},
        {139, {1}, "Output", 7},
        {74, {10, 1, 2, 3}, "10.1.2.3", 15},
        {28, {17}, "17", 3},
        {157, {0, 0, 0, 0, 0, 0, 1, 0}, "256", 20},
        {112, {0x01, 0xBB}, "443", 5},
        {25, {0x2E}, "0x2E", 4},
        {25, {0, 0, 0x2E}, nullptr, 8},
        {125, {0, 0x12}, "0x0012", 6},
        {20, {0, 0x11, 0x22, 0x33, 0x44, 0x55}, "0011.2233.4455", 14},
        {1, {1, 2, 3, 4, 5}, "0x01020304 0x05", 15},
        {133, {0, 0, 1, 0}, "256", 10},
        {60, {0, 0, 0, 7}, "              7", 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        char out[64];
        const uint32_t size = (uint32_t)c.value.size();
        EXPECT_EQ(flow_field_get_display_width(c.id, size), c.width);
        const uint32_t rc = flow_field_value_to_string(c.id, size, c.value.data(), out, sizeof out);
        if (c.text == nullptr) {
            EXPECT_EQ(rc, 8u);
        } else {
            EXPECT_EQ(rc, 0u);
            EXPECT_STREQ(out, c.text);
        }
    }
}

TEST_F(NfShow, TheCacheDumpShowsEachFlow)
{
    ASSERT_EQ(install(1, kA, 0), 0u);
    put(1, 0x0A010101);
    dp_test::log_clear();
    ASSERT_EQ(call(296, kA, 1), 0u);
    const std::vector<std::string> l = dp_test::log_lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "Printing config for table_id 0 LTL 40\n");
    EXPECT_EQ(l[1], "Port 40 has 1 monitors for dir INPUT traffic IPV4\n");
    EXPECT_NE(std::find(l.begin(), l.end(), "    Total Entry Size:  80\n"), l.end());
    // The flow: key fields, then the others, two spaces apart, each in its column.
    const std::vector<std::string> flow = {"10.1.1.1        ", "  0.0.0.0         ", "  0   ", "  0x00 ",
                                           "  0     ",         "  0     ",           "  0x00 ", "  0          "};
    auto at = std::find(l.begin(), l.end(), flow[0]);
    ASSERT_NE(at, l.end());
    for (size_t i = 1; i < flow.size(); i++) EXPECT_EQ(*(at + (long)i), flow[i]) << i;
    EXPECT_EQ(*(at + 12), "  Input   ");
    EXPECT_EQ(*(at + 13), "\n");
    EXPECT_EQ(call(296, 569, 1), 1u);
}

// A 3-byte "ip tos" has no text: the first flow's line stops before it, and
// the walk of that cache ends there.
TEST_F(NfShow, AFieldWithoutTextEndsTheCachesDump)
{
    const std::vector<Field> fields = {{74, 1, 4, 28, 0}, {25, 2, 3, 32, 0}, {159, 2, 4, 36, 0}};
    DefWords w;
    w.key_fields = 1;
    w.non_key_fields = 2;
    w.key_size = 4;
    w.non_key_size = 7;
    w.record_size = 40;
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    ASSERT_EQ(add(s, conf(1, 11, flow_mon("tos3", 1, 64, XTY_CACHE_TYPE_NORMAL))), 0u);
    ASSERT_EQ(add(s, conf(1, 13, mon_attr())), 0u);
    ASSERT_EQ(add(s, conf(1, 7, def_rec(w, list_rec(fields)))), 0u);
    ASSERT_EQ(add(s, conf(1, 10, build_with({}, {}, {}, {}))), 0u);
    ASSERT_EQ(add(s, conf(1, 12, if_cfg(kA, 0))), 0u);
    ASSERT_EQ(verify(s), 0u);
    ASSERT_EQ(commit(s), 0u);
    put(1, 0x0A000001);
    put(1, 0x0A000002);
    dp_test::log_clear();
    ASSERT_EQ(call(296, kA, 1), 0u);
    const std::vector<std::string> l = dp_test::log_lines();
    EXPECT_EQ(lines_with("10.0.0.").size(), 1u) << "the second flow is not shown";
    auto at = std::find(l.begin(), l.end(), "10.0.0.1        ");
    ASSERT_NE(at, l.end());
    ASSERT_NE(at + 1, l.end());
    EXPECT_EQ(*(at + 1), "Port 40 has 0 monitors for dir INPUT traffic IPV6\n") << "no line end, no other flow";
}

TEST_F(NfShow, ThePolicyDump)
{
    ASSERT_EQ(install(1, kA, 0), 0u);
    dp_test::log_clear();
    ASSERT_EQ(call(294, kA, 1), 0u);
    const std::vector<std::string> l = dp_test::log_lines();
    ASSERT_GE(l.size(), 8u);
    EXPECT_EQ(l[0], "Printing config for table_id 0 LTL 40 \n");
    EXPECT_EQ(l[1], "Port 40 has 1 monitors for dir INPUT traffic IPV4\n");
    EXPECT_EQ(l[2], "Flow Monitor mon1:\n");
    EXPECT_EQ(l[3], "  Description:       test monitor\n");
    EXPECT_EQ(l[4], "  Monitor ID:        1\n");
    EXPECT_EQ(l[6], "    Type:              normal\n");
    EXPECT_EQ(l[7], "    Status:            allocated\n");
    for (const char *line : {"Applied config:\n", "  LTL:            40\n", "  XTY monitor:    mon1\n",
                             "        direction:INPUT\n", "        traffic:IPV4\n",
                             "Port 40 has 0 monitors for dir OUTPUT traffic L2\n"})
        EXPECT_EQ(std::count(l.begin(), l.end(), line), 1) << line;
    EXPECT_EQ(call(294, 569, 1), 1u);
}

// ---- The packet store ----------------------------------------------------------------------------

TEST_F(NfShow, ThePacketStoreIsNotInUse)
{
    dp_test::log_clear();
    ASSERT_EQ(call(295, kA, 1), 0u);
    EXPECT_EQ(dp_test::log_lines(), (std::vector<std::string>{"XTY Packet Storage:\n", "  System is not in use\n"}));
    pak_info_t *info = nullptr;
    EXPECT_EQ(kr_nf_pak_store_list_lookup(kA, &info), 9u) << "before the list exists";
}

TEST_F(NfShow, ThePacketStoreRing)
{
    ASSERT_EQ(kr_nf_pak_store_init(), 3u);
    pak_client_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(kr_nf_pak_store_register(&a, "alpha", 8, kA), 0u);
    ASSERT_EQ(kr_nf_pak_store_register(&b, "beta", 4, kA), 0u);
    EXPECT_EQ(kr_nf_pak_store_register(&a, "again", 8, kA), 3u) << "a reference already held";
    pak_info_t *info = nullptr;
    ASSERT_EQ(kr_nf_pak_store_list_lookup(kA, &info), 0u);
    EXPECT_EQ(info->clients, 2u);

    // Slots are claimed 1, 2, ..., 15, 0, 1: the 17th packet takes slot 1
    // over, clearing every client's flag for it.
    pak_slot_t *refs[17] = {};
    for (uint32_t p = 0; p < 17; p++) {
        auto *block = static_cast<uint8_t *>(kr_nf_pak_store_get_ref_with_alloc(a, &refs[p]));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(refs[p]->id, (p + 1) % 16);
        if (p == 0) {
            ASSERT_NE(kr_nf_pak_store_get_ref_with_alloc(b, &refs[0]), nullptr);
            memcpy(block, "\x2a\0\0\0", 4);
        }
    }
    EXPECT_EQ(refs[16], refs[0]) << "the same slot";
    const uint64_t in_use = stat(85), null_ref = stat(86), pak_null = stat(87);
    EXPECT_EQ(kr_nf_pak_store_get_ref(b, refs[16]), nullptr) << "beta's flag went with the takeover";
    EXPECT_EQ(stat(85), in_use + 1);
    EXPECT_NE(kr_nf_pak_store_get_ref(a, refs[16]), nullptr);
    kr_nf_pak_store_clear_ref(a, refs[16]);
    EXPECT_EQ(kr_nf_pak_store_get_ref(a, refs[16]), nullptr);
    EXPECT_EQ(stat(85), in_use + 2);
    EXPECT_EQ(kr_nf_pak_store_get_ref(nullptr, refs[16]), nullptr);
    EXPECT_EQ(stat(86), null_ref + 1);
    pak_slot_t *none = nullptr;
    EXPECT_EQ(kr_nf_pak_store_clear(&none), nullptr);
    EXPECT_EQ(stat(87), pak_null + 1);
    pak_slot_t *held = refs[16];
    EXPECT_EQ(kr_nf_pak_store_clear(&refs[16]), held);
    EXPECT_EQ(refs[16], nullptr);

    dp_test::log_clear();
    ASSERT_EQ(call(295, kA, 1), 0u);
    EXPECT_EQ(lines_with("Pak Store for Client:").size(), 2u);
    EXPECT_EQ(lines_with("   Block Size:          8\n").size(), 1u);
    EXPECT_EQ(lines_with("  Pak ID:           1\n").size(), 1u);
    EXPECT_EQ(lines_with("  ID:               ").size(), 16u);

    // The last client of a key takes its store with it.
    ASSERT_EQ(kr_nf_pak_store_unregister(&a), 0u);
    EXPECT_EQ(kr_nf_pak_store_list_lookup(kA, &info), 0u);
    ASSERT_EQ(kr_nf_pak_store_unregister(&b), 0u);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(kr_nf_pak_store_list_lookup(kA, &info), 9u);
    EXPECT_EQ(kr_nf_pak_store_unregister(&b), 3u);
    EXPECT_EQ(kr_nf_pak_store_exit(), 3u);
}

}  // namespace
