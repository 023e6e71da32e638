// The kernel log ring: start and stop counts, readers and the overtake, the
// agent's entries, the debug-control table and its operations, and the
// host-log echo under the shared rate limit on the virtual clock.
#include "krpacket.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dravik.h"
#include "krlog_ring.h"
#include "krplatform_vmk.h"
#include "vmksim.h"

namespace {

uint64_t le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

void put_le64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}

constexpr const char *kModule = "dravik";

class Ring : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, kModule);
        buf_.assign(KR_KLOG_BUFFER_SIZE, 0);
        kr_log_set_buffer_ptr(buf_.data(), KR_KLOG_RING_SIZE);
        ASSERT_EQ(kr_log_init(), 0);
    }
    void TearDown() override
    {
        kr_log_exit(0);
        kr_log_set_buffer_ptr(nullptr, 0);
    }

    kr_log_info_t info()
    {
        uint8_t rec[KR_LOG_INFO_SIZE];
        EXPECT_EQ(kr_get_log_info(0, rec), 0);
        kr_log_info_t i;
        kr_log_info_decode(rec, &i);
        return i;
    }

    // Every entry a reader starting afresh gets, in order.
    std::vector<kr_log_entry_rec_t> read_all()
    {
        std::vector<kr_log_entry_rec_t> out;
        kr_log_entry_rec_t rec{};
        rec.cursor = ~0ull;
        uint8_t wire[KR_LOG_ENTRY_REC_SIZE];
        for (;;) {
            kr_log_entry_rec_encode(&rec, wire);
            if (kr_get_log_entry(0, wire) != 0) break;
            kr_log_entry_rec_decode(wire, &rec);
            EXPECT_EQ(wire[KR_LOG_ENTRY_REC_SIZE - 1], 0);
            out.push_back(rec);
        }
        return out;
    }

    // Starts afresh: no entries, running, no stop mark.
    void fresh()
    {
        kr_log_clear();
        kr_log_resume_noprint();
        kr_cbuf_start(&kr_log.ring, 0);
        kr_log_clear();
    }

    std::vector<uint8_t> buf_;
};

TEST_F(Ring, ControlRecordBufferMarkersAndFirstLine)
{
    EXPECT_EQ(kr_log.head_marker, KR_KLOG_HEAD_MARKER);
    EXPECT_EQ(kr_log.tail_marker, KR_KLOG_TAIL_MARKER);
    EXPECT_EQ(kr_log.version[0], 1);
    EXPECT_EQ(kr_log.version[1], 1);
    EXPECT_EQ(kr_log.storage, buf_.data() + 8);
    EXPECT_EQ(le64(buf_.data()), 0x9BADC75E101055FFull);
    EXPECT_EQ(le64(buf_.data() + 0x400008), 0x05071218C8440708ull);

    kr_log_info_t i = info();
    EXPECT_EQ(i.total_elements, 27594u);
    EXPECT_EQ(i.running, 1u);
    EXPECT_EQ(i.stop_at, ~0ull);
    EXPECT_EQ(kr_log.ring.element_size, 144u);
    EXPECT_EQ(kr_log.ring.entry_size, 152u);
    EXPECT_STREQ(kr_log.ring.name, "log");

    std::vector<kr_log_entry_rec_t> all = read_all();
    ASSERT_FALSE(all.empty());
    EXPECT_STREQ(all[0].text, "Initialized log\n");
    EXPECT_EQ(all[0].module, 0u);
    EXPECT_EQ(all[0].level, 0u);
    EXPECT_EQ(all[0].cursor, 0u);

    EXPECT_EQ(kr_log_init(), 0);   // once: a second start changes nothing
    EXPECT_EQ(read_all().size(), all.size());
}

TEST_F(Ring, StartCountKeepsTheStartLineAndCountedLines)
{
    struct Case {
        const char *name;
        uint32_t count;
        int lines;
        size_t kept;
        uint64_t dropped;
        const char *start_line;
    };
    const Case cases[] = {
        {"five", 5, 10, 5, 5, "Started log - will stop after next 6 entries\n"},
        {"one", 1, 3, 1, 2, "Started log - will stop after next 2 entries\n"},
        {"no stop", 0, 10, 10, 0, "Started log\n"},
        {"all ones wraps to no stop", 0xFFFFFFFF, 10, 10, 0, "Started log\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        kr_log_start(c.count);
        for (int n = 0; n < c.lines; n++) kr_log_print(1, KR_LVL_ERROR, "line %d\n", n);
        std::vector<kr_log_entry_rec_t> all = read_all();
        ASSERT_EQ(all.size(), 1 + c.kept);
        EXPECT_STREQ(all[0].text, c.start_line);
        for (size_t n = 0; n < c.kept; n++) EXPECT_EQ(std::string(all[1 + n].text), "line " + std::to_string(n) + "\n");
        kr_log_info_t i = info();
        EXPECT_EQ(i.suspended_drops, c.dropped);
        EXPECT_EQ(i.running, c.dropped == 0 ? 1u : 0u);
    }
}

TEST_F(Ring, SetLogCommands)
{
    fresh();
    uint8_t arg[8];
    put_le64(arg, 3);
    EXPECT_EQ(kr_set_log(2, arg), 0);
    EXPECT_EQ(le64(arg), 1u);   // it was running
    for (int n = 0; n < 5; n++) kr_log_print(1, KR_LVL_ERROR, "after %d\n", n);
    std::vector<kr_log_entry_rec_t> all = read_all();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_STREQ(all[0].text, "Marker - log will stop after next 3 entries\n");
    EXPECT_STREQ(all[3].text, "after 2\n");
    EXPECT_EQ(info().running, 0u);

    put_le64(arg, 3);
    EXPECT_EQ(kr_set_log(2, arg), 0);
    EXPECT_EQ(le64(arg), 0u);   // stopped: nothing marked

    put_le64(arg, 2);
    EXPECT_EQ(kr_set_log(1, arg), 0);   // start, stop after 3 more
    EXPECT_EQ(info().stop_at, info().write_count - 1 + 3);
    put_le64(arg, 0);
    EXPECT_EQ(kr_set_log(1, arg), 0);   // a count of 0: no stop
    EXPECT_EQ(info().stop_at, ~0ull);

    put_le64(arg, 0);
    EXPECT_EQ(kr_set_log(2, arg), 0);   // a count of 0 suspends
    EXPECT_EQ(le64(arg), 1u);
    EXPECT_EQ(info().running, 0u);
    EXPECT_EQ(kr_set_log(3, nullptr), 0);
    EXPECT_EQ(info().running, 1u);
    EXPECT_EQ(kr_set_log(2, nullptr), 0);
    EXPECT_EQ(info().running, 0u);
    EXPECT_EQ(kr_set_log(6, nullptr), 0);
    EXPECT_EQ(info().running, 1u);
    EXPECT_EQ(kr_set_log(5, nullptr), 0);
    EXPECT_EQ(info().running, 0u);
    EXPECT_EQ(kr_set_log(4, nullptr), 0);
    EXPECT_EQ(info().write_count, 0u);
    EXPECT_EQ(info().running, 0u);   // clear keeps the state
    EXPECT_EQ(kr_set_log(0, nullptr), 2);
    EXPECT_EQ(kr_set_log(7, nullptr), 2);
    EXPECT_EQ(kr_get_log_entries(0, nullptr, nullptr), 2);
    EXPECT_EQ(kr_get_log_info(0, nullptr), 2);
    EXPECT_EQ(kr_get_log_entry(0, nullptr), 2);
}

TEST_F(Ring, ReaderIsToldWhenTheWriterOvertookIt)
{
    fresh();
    const uint64_t total = 27604;
    for (uint64_t n = 0; n < total; n++) kr_log_print(1, KR_LVL_ERROR, "n%llu", (unsigned long long)n);
    kr_log_info_t i = info();
    EXPECT_EQ(i.write_count, total);
    EXPECT_EQ(i.wrap_base, 27594u);

    uint8_t wire[KR_LOG_ENTRY_REC_SIZE];
    kr_log_entry_rec_t rec{};
    rec.cursor = ~0ull;
    kr_log_entry_rec_encode(&rec, wire);
    ASSERT_EQ(kr_get_log_entry(0, wire), 0);
    kr_log_entry_rec_decode(wire, &rec);
    EXPECT_EQ(rec.cursor, 11u);   // the oldest kept; entry 10's slot is the next to be written
    EXPECT_STREQ(rec.text, "n11");

    struct Case {
        const char *name;
        uint64_t cursor;
        int result;
        const char *text;
    };
    const Case cases[] = {
        {"overwritten", 5, 4, nullptr},
        {"just overtaken: entry 11 is the oldest", 10, 4, nullptr},
        {"read the oldest", 11, 0, "n12"},
        {"after the wrap", 27599, 0, "n27600"},
        {"nothing new", total - 1, 4, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_log_entry_rec_t r{};
        r.cursor = c.cursor;
        kr_log_entry_rec_encode(&r, wire);
        ASSERT_EQ(kr_get_log_entry(0, wire), c.result);
        if (c.text == nullptr) continue;
        kr_log_entry_rec_decode(wire, &r);
        EXPECT_EQ(r.cursor, c.cursor + 1);
        EXPECT_STREQ(r.text, c.text);
    }
}

TEST_F(Ring, AgentEntriesCarryModule99)
{
    fresh();
    kr_log_entry_t e{};
    e.sec = 7;
    e.usec = 8;
    e.level = KR_LVL_WARNING;
    e.module = 1;
    memset(e.text, 'a', sizeof e.text);   // no terminator from outside
    uint8_t wire[KR_LOG_ENTRY_SIZE];
    kr_log_entry_encode(&e, wire);
    ASSERT_EQ(kr_add_log_entry(0, wire), 0);
    std::vector<kr_log_entry_rec_t> all = read_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].module, 99u);
    EXPECT_EQ(all[0].sec, 7u);
    EXPECT_EQ(all[0].usec, 8u);
    EXPECT_EQ(all[0].level, KR_LVL_WARNING);
    EXPECT_EQ(strlen(all[0].text), 127u);

    kr_log_suspend_noprint();
    EXPECT_EQ(kr_add_log_entry(0, wire), -1);
    EXPECT_EQ(info().suspended_drops, 1u);
    EXPECT_EQ(kr_add_log_entry(0, nullptr), -1);
    kr_log_exit(0);
    EXPECT_EQ(kr_add_log_entry(0, wire), -1);
    EXPECT_EQ(kr_log_print(1, KR_LVL_ERROR, "x"), nullptr);
}

TEST(RingInit, WithoutABufferItFailsToTheHostLog)
{
    vmksim_ModuleSetName(vmk_ModuleCurrentID, kModule);
    kr_log_set_buffer_ptr(nullptr, 0);
    size_t before = vmksim_LogLines(kModule).size();
    EXPECT_EQ(kr_log_init(), -1);
    std::vector<vmksim_LogLine> lines = vmksim_LogLines(kModule);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().text, "kr_log_init: Failed to initialize log.\n\n");
    EXPECT_EQ(kr_log.initialised, 0u);
}

// ---- Debug-control table ---------------------------------------------------------------------

class DebugTable : public ::testing::Test {
protected:
    void SetUp() override { memcpy(saved_, krdebug_control_dravik, sizeof saved_); }
    void TearDown() override { memcpy(krdebug_control_dravik, saved_, sizeof saved_); }

    static int get(uint32_t index, kr_log_module_rec_t *out)
    {
        kr_log_module_rec_t in{};
        in.index = index;
        uint8_t wire[KR_LOG_MODULE_REC_SIZE];
        kr_log_module_rec_encode(&in, wire);
        int rc = kr_get_log_module(0, wire);
        kr_log_module_rec_decode(wire, out);
        return rc;
    }
    static int find(const char *name, kr_log_module_rec_t *out)
    {
        uint8_t wire[KR_LOG_MODULE_REC_SIZE] = {};
        memset(wire, 0xEE, KR_LOG_MODULE_NAME_OFFSET);
        memcpy(wire + KR_LOG_MODULE_NAME_OFFSET, name, std::min<size_t>(strlen(name), KR_LOG_MODULE_NAME_SIZE));
        int rc = kr_find_log_module(0, wire);
        kr_log_module_rec_decode(wire, out);
        return rc;
    }

    krdebug_entry_t saved_[KRDEBUG_DRAVIK_SLOTS];
};

TEST_F(DebugTable, WalkGivesTheBuiltRowsInOrder)
{
    kr_log_module_rec_t r;
    ASSERT_EQ(get(0xFFFFFFFF, &r), 0);
    EXPECT_EQ(r.index, 0u);
    EXPECT_STREQ(r.name, "all");
    EXPECT_EQ(r.available, 0xdfu);
    EXPECT_EQ(r.default_levels, 0x87u);
    EXPECT_EQ(r.current, kr_debug_print_all);

    std::vector<std::string> names{r.name};
    uint32_t index = 0;
    while (get(index, &r) == 0) {
        EXPECT_EQ(r.index, index + 1);
        names.emplace_back(r.name);
        index = r.index;
    }
    ASSERT_EQ(names.size(), 106u);
    EXPECT_EQ(names[1], "krheapshow");
    EXPECT_EQ(names[9], "dravik");
    EXPECT_EQ(names[31], "krvmk");
    EXPECT_EQ(names[32], "misc");
    EXPECT_EQ(names[105], "krvxlan_pod");
    EXPECT_EQ(get(105, &r), 4);   // past the last filled row

    EXPECT_EQ(kr_get_log_module(0, nullptr), 2);
    EXPECT_EQ(kr_find_log_module(0, nullptr), 2);
    EXPECT_EQ(kr_set_log_module(0, nullptr), 2);
}

TEST_F(DebugTable, FindAndSetByRow)
{
    kr_log_module_rec_t r;
    ASSERT_EQ(find("krvmk", &r), 0);
    EXPECT_EQ(r.index, 31u);
    EXPECT_EQ(r.current, kr_debug_print_krvmk);
    ASSERT_EQ(find("krpktlog_api", &r), 0);
    EXPECT_EQ(r.index, 24u);   // the first of the two rows with that name
    ASSERT_EQ(find("krflood", &r), 0);
    EXPECT_EQ(r.current, 0u);   // a row without a word
    ASSERT_EQ(find("krpacket", &r), 0);
    EXPECT_EQ(r.current, kr_debug_print_krpacket);
    EXPECT_EQ(find("nosuch", &r), 4);
    EXPECT_EQ(find("abcdefghijklmnopqrstuvwxyz012345", &r), 4);   // 32 bytes, no terminator

    const uint32_t saved = kr_debug_print_krvmk;
    const uint8_t levels[4] = {0x1F, 0, 0, 0};
    uint8_t in[4];
    memcpy(in, levels, 4);
    EXPECT_EQ(kr_set_log_module(31, in), 0);
    EXPECT_EQ(kr_debug_print_krvmk, 0x1Fu);
    kr_debug_print_krvmk = saved;
    EXPECT_EQ(kr_set_log_module(105, in), 0);   // no word: nothing set
    EXPECT_EQ(kr_set_log_module(106, in), 4);
    EXPECT_EQ(kr_set_log_module(1000, in), 4);
}

TEST_F(DebugTable, SiblingsAddRowsUntilOnlyTheEndingSlotIsLeft)
{
    uint32_t word = 0x87;
    const krdebug_entry_t stun = {"stun", 0xdf, &word};
    ASSERT_EQ(krdebug_add_entry(&stun), 0);
    kr_log_module_rec_t r;
    ASSERT_EQ(get(105, &r), 0);
    EXPECT_EQ(r.index, 106u);
    EXPECT_STREQ(r.name, "stun");
    word = 0x3;
    ASSERT_EQ(find("stun", &r), 0);
    EXPECT_EQ(r.current, 0x3u);

    int added = 1;
    while (krdebug_add_entry(&stun) == 0) added++;
    EXPECT_EQ(added, 116 - 106);
    EXPECT_EQ(krdebug_control_dravik[KRDEBUG_DRAVIK_SLOTS - 1].name, nullptr);
    EXPECT_EQ(krdebug_add_entry(nullptr), -1);
}

// ---- Host-log echo ------------------------------------------------------------------------------

class Echo : public Ring {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(0, kWall));
        Ring::SetUp();
        vmk_LogProperties props{};
        props.module = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "dravik");
        ASSERT_EQ(vmk_LogRegister(&props, &dravik_log_handle), VMK_OK);
        kr_platform_current_time(&log_ts_sec, &log_ts_usec);
        log_count_in_interval = 0;
    }
    void TearDown() override
    {
        vmk_LogUnregister(dravik_log_handle);
        dravik_log_handle = VMK_INVALID_LOG_HANDLE;
        Ring::TearDown();
        vmksim_ClockUseReal();
    }

    // Lines of the host log "dravik" since the last call.
    std::vector<std::string> echoed()
    {
        std::vector<vmksim_LogLine> all = vmksim_LogLines(kModule);
        std::vector<std::string> out;
        for (size_t n = seen_; n < all.size(); n++)
            if (all[n].log == "dravik") out.push_back(all[n].text);
        seen_ = all.size();
        return out;
    }

    static constexpr int64_t kWall = 1700000000;
    size_t seen_ = 0;
};

TEST_F(Echo, AtMost26LinesAWindowAndNoTraceLines)
{
    echoed();
    struct Case {
        const char *name;
        uint64_t advance_us;
        int lines;
        size_t expect_echoed;
    };
    // The window opened when the echo words were set: its count starts at 0.
    const Case cases[] = {
        {"same second as the window's start", 0, 30, 25},
        {"one second later: the same window", 1000000, 5, 0},
        {"two seconds after the start: a new window", 1000000, 30, 26},
        {"half a second on: still that window", 500000, 3, 0},
        {"2.5 s after that window opened", 2000000, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.advance_us != 0) {
            ASSERT_TRUE(vmksim_ClockAdvance(c.advance_us));
        }
        for (int n = 0; n < c.lines; n++) kr_log_emit(1, KR_LVL_ERROR, "echo %d\n", n);
        EXPECT_EQ(echoed().size(), c.expect_echoed);
    }
    EXPECT_EQ(log_ts_sec, (uint32_t)kWall + 4);

    ASSERT_TRUE(vmksim_ClockAdvance(3000000));
    kr_log_emit(1, KR_LVL_DEBUG, "trace %d\n", 1);
    kr_log_emit(1, KR_LVL_NOTICE, "shown %d\n", 2);
    std::vector<std::string> lines = echoed();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "shown 2\n\n");   // one more line end
    std::vector<kr_log_entry_rec_t> all = read_all();
    ASSERT_GE(all.size(), 2u);
    EXPECT_STREQ(all[all.size() - 2].text, "trace 1\n");   // in the ring all the same
    EXPECT_EQ(all.back().sec, (uint32_t)kWall + 7);
    EXPECT_EQ(all.back().module, 1u);
    EXPECT_EQ(all.back().level, KR_LVL_NOTICE);

    kr_log_suspend_noprint();
    ASSERT_TRUE(vmksim_ClockAdvance(3000000));
    kr_log_emit(1, KR_LVL_ERROR, "dropped\n");
    EXPECT_TRUE(echoed().empty());   // the ring did not take it
}

}  // namespace
