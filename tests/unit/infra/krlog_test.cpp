#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kr_platform.h"
#include "krdebug.h"
#include "krdpa_indirect.h"
#include "krlog.h"

namespace {

struct Forwarded {
    uint32_t opcode, ident, flags, size;
    bool count_null;
    std::vector<uint8_t> bytes;
};
std::vector<Forwarded> forwarded;
int forward_status = 0;

int record_forward(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer, uint32_t size,
                   uint32_t *count)
{
    const uint8_t *b = static_cast<const uint8_t *>(buffer);
    forwarded.push_back({opcode, ident, flags, size, count == nullptr, std::vector<uint8_t>(b, b + size)});
    return forward_status;
}

// Logs a debug line of its own, as the call channel does at level Debug.
int chatty_forward(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer, uint32_t size,
                   uint32_t *count)
{
    KR_LOG(KR_DEBUG_ALL, KR_LVL_DEBUG, "%s: Generating ioctl() for opcode %d\n", "kr_dpa_call_indirect1",
           (int)opcode);
    return record_forward(opcode, ident, flags, buffer, size, count);
}

kr_log_entry_t decode(const Forwarded &f)
{
    kr_log_entry_t e;
    kr_log_entry_decode(f.bytes.data(), &e);
    return e;
}

// 1,700,000,000 is Tue Nov 14 22:13:20 2023 in UTC.
constexpr uint32_t T0 = 1700000000;

}   // namespace

class LogStatement : public ::testing::Test {
protected:
    FILE *file = nullptr;

    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        kr_agent_clock_set_virtual(T0, 42);
        forwarded.clear();
        forward_status = 0;
        kr_log_forward = record_forward;
        file = tmpfile();
        ASSERT_NE(file, nullptr);
        kr_log_set_output(file);
    }

    void TearDown() override
    {
        kr_log_clear();   // no later reader may walk the block this test frees
        kr_log_exit();
        kr_log_set_buffer_ptr(nullptr);
        kr_log_forward = kr_dpa_call_indirect1;
        kr_log_set_output(nullptr);
        kr_debug_log_file = 0;
        kr_log_print_only = 0;
        kr_log_rewind_bytes = KR_LOG_REWIND_BYTES_DEFAULT;
        kr_agent_clock_use_real();
        fclose(file);
    }

    std::string file_text()
    {
        fflush(file);
        long end = ftell(file);
        std::string s(4096, '\0');
        fseek(file, 0, SEEK_SET);
        size_t n = fread(s.data(), 1, s.size(), file);
        s.resize(n);
        fseek(file, end, SEEK_SET);
        return s;
    }
};

TEST_F(LogStatement, EntryWireLayoutIsLittleEndianFieldByField)
{
    kr_log_entry_t e = {0x01020304, 0x0A0B0C0D, 0x1122, 0x0080, 0x99887766, "hi"};
    uint8_t wire[KR_LOG_ENTRY_SIZE];
    memset(wire, 0xFF, sizeof wire);
    kr_log_entry_encode(&e, wire);
    const uint8_t head[18] = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x22,
                              0x11, 0x80, 0x00, 0x66, 0x77, 0x88, 0x99, 'h',  'i'};
    EXPECT_EQ(memcmp(wire, head, sizeof head), 0);
    for (uint32_t i = 18; i < KR_LOG_ENTRY_SIZE; i++) ASSERT_EQ(wire[i], 0) << "text padding " << i;

    kr_log_entry_t back;
    kr_log_entry_decode(wire, &back);
    EXPECT_EQ(back.sec, e.sec);
    EXPECT_EQ(back.usec, e.usec);
    EXPECT_EQ(back.cpu, e.cpu);
    EXPECT_EQ(back.level, e.level);
    EXPECT_EQ(back.module, e.module);
    EXPECT_STREQ(back.text, "hi");
}

TEST_F(LogStatement, StatementForwardsOperation502AndPrintsOnlyWithFileSwitch)
{
    std::string longtext(200, 'x');
    for (uint32_t file_switch : {0u, 1u}) {
        SCOPED_TRACE(file_switch);
        forwarded.clear();
        kr_debug_log_file = file_switch;
        long before = ftell(file);
        KR_LOG(kr_debug_print_krlog, KR_LVL_ERROR, "%s|end\n", longtext.c_str());

        ASSERT_EQ(forwarded.size(), 1u) << "forwarded whatever the file switch";
        const Forwarded &f = forwarded[0];
        EXPECT_EQ(f.opcode, 502u);
        EXPECT_EQ(f.ident, 0u);
        EXPECT_EQ(f.flags, (uint32_t)KR_DPA_COPY_IN);
        EXPECT_EQ(f.size, 144u);
        EXPECT_TRUE(f.count_null);
        kr_log_entry_t e = decode(f);
        EXPECT_EQ(e.sec, T0);
        EXPECT_EQ(e.usec, 42u);
        EXPECT_EQ(e.cpu, 0u);
        EXPECT_EQ(e.level, KR_LVL_ERROR);
        EXPECT_EQ(e.module, (uint32_t)KR_LOG_MOD_DEFAULT);
        EXPECT_EQ(std::string(e.text), std::string(127, 'x')) << "cut at 127 characters";

        if (file_switch == 0) {
            EXPECT_EQ(ftell(file), before) << "no file line";
        } else {
            EXPECT_EQ(file_text(), "Nov 14 22:13:20.000042: " + longtext + "|end\n") << "whole message";
        }
    }
}

TEST_F(LogStatement, StatementRunsOnlyForLevelsOfTheWord)
{
    uint32_t word = KR_DEBUG_DEFAULT;
    KR_LOG(word, KR_LVL_DEBUG, "quiet\n");
    EXPECT_TRUE(forwarded.empty());
    KR_LOG(word, KR_LVL_LOG, "TAG_ERR loud\n");
    EXPECT_EQ(forwarded.size(), 1u);
}

TEST_F(LogStatement, ForwardingDoesNotForwardTheChannelsOwnLines)
{
    kr_log_forward = chatty_forward;
    kr_debug_log_file = 1;
    KR_LOG(KR_DEBUG_ALL, KR_LVL_ERROR, "one\n");
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_STREQ(decode(forwarded[0]).text, "one\n");
    std::string text = file_text();
    EXPECT_NE(text.find("Generating ioctl() for opcode 502"), std::string::npos)
        << "the nested line still reaches the file";
    EXPECT_NE(text.find("one\n"), std::string::npos);
}

TEST_F(LogStatement, PrintOnlyModeForwardsNothingAndAlwaysPrints)
{
    kr_log_print_only = 1;
    KR_LOG(KR_DEBUG_ALL, KR_LVL_ERROR, "tool line %d\n", 7);
    EXPECT_TRUE(forwarded.empty());
    EXPECT_EQ(file_text(), "Nov 14 22:13:20.000042: tool line 7\n");
}

TEST_F(LogStatement, ShowFormPrintsOrForwardsNeverBoth)
{
    kr_debug_log_file = 1;
    KR_LOG_SHOW(KR_DEBUG_ALL, KR_LOG_MOD_DUMP, KR_LVL_ERROR, "shown\n");
    EXPECT_TRUE(forwarded.empty());
    EXPECT_NE(file_text().find("shown\n"), std::string::npos);

    kr_debug_log_file = 0;
    long before = ftell(file);
    KR_LOG_SHOW(KR_DEBUG_ALL, KR_LOG_MOD_DUMP, KR_LVL_ERROR, "sent\n");
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(decode(forwarded[0]).module, (uint32_t)KR_LOG_MOD_DUMP);
    EXPECT_EQ(ftell(file), before);
}

TEST_F(LogStatement, FileIsRewoundOncePastTheThreshold)
{
    kr_debug_log_file = 1;
    kr_log_rewind_bytes = 100;
    // Each line is 24 prefix bytes + 16 = 40 bytes.
    for (const char *line : {"line-one-aaaaaa\n", "line-two-bbbbbb\n", "line-three-cccc\n"})
        KR_LOG(KR_DEBUG_ALL, KR_LVL_ERROR, "%s", line);
    EXPECT_EQ(ftell(file), 0) << "120 bytes passed 100: rewound";
    KR_LOG(KR_DEBUG_ALL, KR_LVL_ERROR, "%s", "line-four-dddd\n");
    std::string text = file_text();
    EXPECT_EQ(text.substr(0, 39), "Nov 14 22:13:20.000042: line-four-dddd\n");
    EXPECT_EQ(ftell(file), 39);
}

TEST_F(LogStatement, StandardOutputIsNeverRewound)
{
    // A tool prints its log to standard output, which may be a file the
    // operator keeps: past the threshold nothing is overwritten.
    kr_log_set_output(nullptr);
    kr_log_rewind_bytes = 100;
    fflush(stdout);
    testing::internal::CaptureStdout();
    for (const char *line : {"line-one-aaaaaa\n", "line-two-bbbbbb\n", "line-three-cccc\n", "line-four-dddd\n"})
        kr_log_file_printf("%s", line);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Nov 14 22:13:20.000042: line-one-aaaaaa\n"
                   "Nov 14 22:13:20.000042: line-two-bbbbbb\n"
                   "Nov 14 22:13:20.000042: line-three-cccc\n"
                   "Nov 14 22:13:20.000042: line-four-dddd\n");
}

TEST_F(LogStatement, PrintAndForwardWithoutRing)
{
    EXPECT_EQ(kr_log_print(1, KR_LVL_ERROR, "x"), nullptr) << "ring not enabled";
    forward_status = 2;
    EXPECT_EQ(kr_log_print_to_dp(nullptr, 2, KR_LVL_INFO, "n=%d", 5), 2);
    ASSERT_EQ(forwarded.size(), 1u);
    kr_log_entry_t e = decode(forwarded[0]);
    EXPECT_EQ(e.module, 2u);
    EXPECT_EQ(e.level, KR_LVL_INFO);
    EXPECT_STREQ(e.text, "n=5");
}

TEST_F(LogStatement, InitWithoutBlockFailsWithItsLine)
{
    EXPECT_EQ(kr_log_init(), -1);
    EXPECT_EQ(file_text(), "Nov 14 22:13:20.000042: kr_log_init: Failed to initialize log.\n");
    EXPECT_EQ(kr_log.enabled, 0u);
}

// The agent's ring over its 1 MiB block.
class LogRing : public LogStatement {
protected:
    std::vector<uint8_t> block = std::vector<uint8_t>(KR_LOG_BLOCK_SIZE);
    uint64_t cursor = KR_CBUF_CURSOR_START;

    void SetUp() override
    {
        LogStatement::SetUp();
        kr_log_set_buffer_ptr(block.data());
        ASSERT_EQ(kr_log_init(), 0);
    }

    kr_log_info_t info()
    {
        uint8_t rec[KR_LOG_INFO_SIZE];
        EXPECT_EQ(kr_get_log_info(0, rec), 0);
        kr_log_info_t i;
        kr_log_info_decode(rec, &i);
        return i;
    }

    // The texts of the entries after the cursor.
    std::vector<std::string> read_all()
    {
        std::vector<std::string> out;
        for (;;) {
            uint8_t rec[KR_LOG_ENTRY_REC_SIZE];
            memset(rec, 0, sizeof rec);
            for (int i = 0; i < 8; i++) rec[8 + i] = (uint8_t)(cursor >> (8 * i));
            if (kr_get_log_entry(0, rec) != 0) break;
            kr_log_entry_rec_t r;
            kr_log_entry_rec_decode(rec, &r);
            cursor = r.cursor;
            out.push_back(r.text);
        }
        return out;
    }

    void say(int n)
    {
        for (int i = 0; i < n; i++) KR_LOG(KR_DEBUG_ALL, KR_LVL_ERROR, "m%d\n", i);
    }

    int set_log(uint32_t command, uint64_t *count)
    {
        if (count == nullptr) return kr_set_log(command, nullptr);
        uint8_t arg[8];
        for (int i = 0; i < 8; i++) arg[i] = (uint8_t)(*count >> (8 * i));
        int r = kr_set_log(command, arg);
        *count = 0;
        for (int i = 0; i < 8; i++) *count |= (uint64_t)arg[i] << (8 * i);
        return r;
    }
};

TEST_F(LogRing, InitRecordsItsLineAndMessagesFollow)
{
    kr_log_info_t i = info();
    EXPECT_EQ(i.total_elements, 6898u);
    EXPECT_EQ(i.running, 1u);
    EXPECT_EQ(i.stop_at, KR_CBUF_NO_STOP);
    EXPECT_EQ(kr_log_init(), 0) << "second init is a no-op";

    std::string longtext(150, 'y');
    KR_LOG(KR_DEBUG_ALL, KR_LVL_WARNING, "%s", longtext.c_str());
    uint8_t rec[KR_LOG_ENTRY_REC_SIZE];
    memset(rec, 0xFF, 16);   // cursor all ones
    ASSERT_EQ(kr_get_log_entry(0, rec), 0);
    kr_log_entry_rec_t r;
    kr_log_entry_rec_decode(rec, &r);
    EXPECT_EQ(r.cursor, 0u);
    EXPECT_EQ(r.module, (uint32_t)KR_LOG_MOD_CONTROL);
    EXPECT_EQ(r.level, 0u);
    EXPECT_STREQ(r.text, "Initialized log\n");
    ASSERT_EQ(kr_get_log_entry(0, rec), 0);
    kr_log_entry_rec_decode(rec, &r);
    EXPECT_EQ(r.cursor, 1u);
    EXPECT_EQ(r.module, 1u);
    EXPECT_EQ(r.level, KR_LVL_WARNING);
    EXPECT_EQ(r.sec, T0);
    EXPECT_EQ(std::string(r.text), std::string(127, 'y'));
    EXPECT_EQ(kr_get_log_entry(0, rec), 4) << "nothing further";
    EXPECT_EQ(forwarded.size(), 1u) << "a ring entry is still forwarded";
}

TEST_F(LogRing, StartWithCountStopsAfterItsLineAndNPlusOneMore)
{
    read_all();
    kr_log_start(3);
    say(10);
    std::vector<std::string> got = read_all();
    EXPECT_EQ(got, (std::vector<std::string>{"Started log - will stop after next 4 entries\n", "m0\n",
                                             "m1\n", "m2\n", "m3\n"}));
    EXPECT_EQ(info().suspended_drops, 6u);

    kr_log_start(0xFFFFFFFF);
    say(1);
    EXPECT_EQ(read_all(), (std::vector<std::string>{"Started log\n", "m0\n"}));
    EXPECT_EQ(info().stop_at, KR_CBUF_NO_STOP);
}

TEST_F(LogRing, SetLogCommands)
{
    read_all();
    uint64_t arg = 0;
    EXPECT_EQ(set_log(2, &arg), 0);
    EXPECT_EQ(arg, 1u) << "it was running";
    EXPECT_EQ(info().running, 0u);
    arg = 0;
    EXPECT_EQ(set_log(2, &arg), 0);
    EXPECT_EQ(arg, 0u) << "already suspended";

    EXPECT_EQ(set_log(3, nullptr), 0);
    arg = 2;
    EXPECT_EQ(set_log(2, &arg), 0);
    EXPECT_EQ(arg, 1u);
    say(5);
    EXPECT_EQ(read_all(), (std::vector<std::string>{"Suspending log\n", "Resumed log\n",
                                                    "Marker - log will stop after next 2 entries\n",
                                                    "m0\n", "m1\n", "m2\n"}));

    arg = 1ULL << 32;   // only the low 32 bits count: no stop mark
    EXPECT_EQ(set_log(1, &arg), 0);
    EXPECT_EQ(info().stop_at, KR_CBUF_NO_STOP);
    EXPECT_EQ(set_log(5, nullptr), 0);
    EXPECT_EQ(info().running, 0u);
    EXPECT_EQ(set_log(6, nullptr), 0);
    EXPECT_EQ(info().running, 1u);
    EXPECT_EQ(read_all(), (std::vector<std::string>{"Started log\n"})) << "5 and 6 write no line";
    EXPECT_EQ(set_log(2, nullptr), 0);
    EXPECT_EQ(info().running, 0u);

    EXPECT_EQ(set_log(4, nullptr), 0);
    EXPECT_EQ(info().write_count, 0u);
    EXPECT_EQ(info().running, 0u) << "clear keeps the state";

    for (uint32_t bad : {0u, 7u, 9u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(set_log(bad, nullptr), 2);
    }
}

TEST_F(LogRing, OvertakenReaderGetsFour)
{
    read_all();
    uint64_t behind = cursor;
    say(6898);
    uint8_t rec[KR_LOG_ENTRY_REC_SIZE];
    memset(rec, 0, sizeof rec);
    for (int i = 0; i < 8; i++) rec[8 + i] = (uint8_t)(behind >> (8 * i));
    EXPECT_EQ(kr_get_log_entry(0, rec), 4);
    cursor = KR_CBUF_CURSOR_START;
    EXPECT_EQ(read_all().size(), 6897u);
}

TEST_F(LogStatement, NullRecordsGiveTwo)
{
    EXPECT_EQ(kr_get_log_info(0, nullptr), 2);
    EXPECT_EQ(kr_get_log_entry(0, nullptr), 2);
    EXPECT_EQ(kr_get_log_module(0, nullptr), 2);
    EXPECT_EQ(kr_find_log_module(0, nullptr), 2);
    EXPECT_EQ(kr_set_log_module(0, nullptr), 2);
    EXPECT_EQ(kr_get_log_entries(0, nullptr, nullptr), 2);
}

class LogModules : public ::testing::Test {
protected:
    uint32_t saved_all = kr_debug_print_all;
    uint32_t saved_heap = kr_debug_print_krheap;
    uint32_t saved_mts = kr_debug_print_kragentmts;
    uint8_t rec[KR_LOG_MODULE_REC_SIZE];

    void TearDown() override
    {
        kr_debug_print_all = saved_all;
        kr_debug_print_krheap = saved_heap;
        kr_debug_print_kragentmts = saved_mts;
    }

    void set_index(uint32_t index)
    {
        memset(rec, 0, sizeof rec);
        for (int i = 0; i < 4; i++) rec[i] = (uint8_t)(index >> (8 * i));
    }

    kr_log_module_rec_t decoded()
    {
        kr_log_module_rec_t r;
        kr_log_module_rec_decode(rec, &r);
        return r;
    }

    uint32_t row_of(const char *name)
    {
        for (uint32_t i = 0; krdebug_control_pekdpa[i].name != nullptr; i++)
            if (strcmp(krdebug_control_pekdpa[i].name, name) == 0) return i;
        ADD_FAILURE() << name;
        return 0;
    }
};

TEST_F(LogModules, WalkFromAllOnesToTheEnd)
{
    kr_debug_print_kragentmts = 0x13;
    set_index(UINT32_MAX);
    ASSERT_EQ(kr_get_log_module(0, rec), 0);
    kr_log_module_rec_t r = decoded();
    EXPECT_EQ(r.index, 0u);
    EXPECT_STREQ(r.name, "all");
    EXPECT_EQ(r.available, 0xDFu);
    EXPECT_EQ(r.default_levels, 135u);

    ASSERT_EQ(kr_get_log_module(0, rec), 0) << "the record's index moves on";
    r = decoded();
    EXPECT_EQ(r.index, 1u);
    EXPECT_STREQ(r.name, "kragentmts");
    EXPECT_EQ(r.current, 0x13u);

    uint32_t last = 0;
    while (krdebug_control_pekdpa[last + 1].name != nullptr) last++;
    set_index(last);
    EXPECT_EQ(kr_get_log_module(0, rec), 4);
    set_index(last - 1);
    EXPECT_EQ(kr_get_log_module(0, rec), 0);
    EXPECT_EQ(decoded().index, last);
}

TEST_F(LogModules, FindByNameOrLeaveRecordAlone)
{
    memset(rec, 0, sizeof rec);
    strcpy(reinterpret_cast<char *>(rec + KR_LOG_MODULE_NAME_OFFSET), "krheap");
    ASSERT_EQ(kr_find_log_module(0, rec), 0);
    EXPECT_EQ(decoded().index, row_of("krheap"));
    EXPECT_EQ(decoded().current, kr_debug_print_krheap);

    memset(rec, 0x7E, sizeof rec);   // a name of 32 characters without NUL
    uint8_t before[sizeof rec];
    memcpy(before, rec, sizeof rec);
    EXPECT_EQ(kr_find_log_module(0, rec), 4);
    EXPECT_EQ(memcmp(rec, before, sizeof rec), 0);
}

TEST_F(LogModules, SetStoresOneRowOnly)
{
    uint8_t levels[4] = {0x13, 0, 0, 0};
    EXPECT_EQ(kr_set_log_module(row_of("krheap"), levels), 0);
    EXPECT_EQ(kr_debug_print_krheap, 0x13u);

    uint32_t heap_before = kr_debug_print_krheap;
    levels[0] = 0xFF;
    EXPECT_EQ(kr_set_log_module(0, levels), 0);
    EXPECT_EQ(kr_debug_print_all, 0xFFu);
    EXPECT_EQ(kr_debug_print_krheap, heap_before) << "row 0 is not spread";

    EXPECT_EQ(kr_set_log_module(KRDEBUG_AGENT_ROWS, levels), 4);
}
