/*
 * Checks a ring buffer of fixed-size slots that lives in a block of memory supplied by the caller.
 * The first tests cover the size arithmetic and the refusals at creation. The fixture's tests then
 * write entries through kr_cbuf_next_slot and read them back with a cursor that the reader owns.
 * Each entry holds its write number, so a read can compare value and cursor. Create comes first
 * and start second, since a new ring is suspended.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "krcbuf.h"

TEST(CbufSizes, SlotSizeRule)
{
    struct Case { const char *name; uint32_t count, element_size, expect; };
    // A slot is the element size rounded up to a multiple of 4 plus an 8-byte header: 144 gives
    // 152, and 5 becomes 8 and then 16. In the last row 0x10000000 slots of 0x108 bytes do not fit
    // in 32 bits; the result sticks at UINT32_MAX instead of wrapping to 0x80000000.
    const Case cases[] = {
        {"log entry", 1, 144, 152},
        {"size 5 rounds up", 1, 5, 16},
        {"size 7 rounds up", 1, 7, 16},
        {"below minimum", 1, 3, 12},
        {"multiple of 4", 2, 4, 24},
        {"wraps saturate", 0x10000000, 0x100, UINT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_cbuf_size_needed(c.count, c.element_size), c.expect);
    }
}

TEST(CbufCreate, LogRingHas6898Slots)
{
    std::vector<uint8_t> block(1048576);
    kr_cbuf_t cb;
    ASSERT_EQ(kr_cbuf_create(&cb, "log", 0, 144, block.data(), (uint32_t)block.size()), 0);
    // Only whole slots count: 1048576 / 152 is 6898, with 80 bytes left over.
    EXPECT_EQ(cb.total_elements, 6898u);
    EXPECT_EQ(cb.entry_size, 152u);
    EXPECT_STREQ(cb.name, "log");
    EXPECT_EQ(cb.running.load(), 0u);
    EXPECT_EQ(cb.stop_at.load(), KR_CBUF_NO_STOP);

    // max_entries lowers the count but never raises it.
    ASSERT_EQ(kr_cbuf_create(&cb, "log", 10, 144, block.data(), (uint32_t)block.size()), 0);
    EXPECT_EQ(cb.total_elements, 10u);
    ASSERT_EQ(kr_cbuf_create(&cb, "log", 100000, 144, block.data(), (uint32_t)block.size()), 0);
    EXPECT_EQ(cb.total_elements, 6898u);
}

TEST(CbufCreate, RefusesBadArgumentsAndLeavesHeaderAlone)
{
    std::vector<uint8_t> block(8192);
    struct Case {
        const char *name;
        bool null_cbuf;
        const char *cb_name;
        bool null_buffer;
        uint32_t element_size, buffer_size;
    };
    // Each row breaks one rule. The block over the maximum is really 8192 bytes long, so it has to
    // be refused from the number alone. In 32-bit sums 0xFFFFFFFF would round up to 0 and give a
    // slot of 8 bytes, which would fit.
    const Case cases[] = {
        {"null header", true, "x", false, 8, 8192},
        {"null name", false, nullptr, false, 8, 8192},
        {"name of 16 characters", false, "0123456789abcdef", false, 8, 8192},
        {"null buffer", false, "x", true, 8, 8192},
        {"element size 3", false, "x", false, 3, 8192},
        {"block of 8191 bytes", false, "x", false, 8, 8191},
        {"block over 64 MiB", false, "x", false, 8, KR_CBUF_MAX_BUFFER_SIZE + 1},
        {"entry larger than block", false, "x", false, 0xFFFFFFFF, 8192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_cbuf_t cb;
        // A known pattern over the whole header makes even a partial write by a refused create
        // visible in the comparison below.
        memset(static_cast<void *>(&cb), 0x5A, sizeof cb);
        uint8_t before[sizeof cb];
        memcpy(before, static_cast<void *>(&cb), sizeof cb);
        EXPECT_EQ(kr_cbuf_create(c.null_cbuf ? nullptr : &cb, c.cb_name, 0, c.element_size,
                                 c.null_buffer ? nullptr : block.data(), c.buffer_size),
                  -1);
        EXPECT_EQ(memcmp(static_cast<void *>(&cb), before, sizeof cb), 0);
    }
    kr_cbuf_t cb;
    // Both limits are met exactly: 15 characters and the NUL fill the name, and 8192 bytes is one
    // more than the size refused above.
    EXPECT_EQ(kr_cbuf_create(&cb, "0123456789abcde", 0, 8, block.data(), 8192), 0);
}

// A ring of 5 slots whose entries are their own write numbers.
class CbufRing : public ::testing::Test {
protected:
    static constexpr uint32_t N = 5;
    // The 0xEE filling means that zero bytes found in a slot header were put there by the ring.
    std::vector<uint8_t> block = std::vector<uint8_t>(8192, 0xEE);
    kr_cbuf_t cb;
    uint32_t written = 0;

    void SetUp() override
    {
        ASSERT_EQ(kr_cbuf_create(&cb, "test", N, 4, block.data(), 8192), 0);
        kr_cbuf_start(&cb, 0);
    }

    // Offers 'n' entries; returns how many were recorded.
    int write(uint32_t n)
    {
        int recorded = 0;
        // The number goes up on refused offers too. After a drop the values run ahead of the
        // ring's own numbering and the check in read() would fail, so the tests that drop entries
        // look at counters instead.
        for (uint32_t i = 0; i < n; i++, written++) {
            uint8_t *p = kr_cbuf_next_slot(&cb);
            if (p == nullptr) continue;
            memcpy(p, &written, 4);
            recorded++;
        }
        return recorded;
    }

    // Reads everything after 'cursor'; returns the entries' values.
    std::vector<uint32_t> read(uint64_t &cursor)
    {
        std::vector<uint32_t> out;
        while (uint8_t *slot = kr_cbuf_get_next_entry_ptr(&cb, &cursor)) {
            uint32_t v;
            // The reader gets the start of the slot, while kr_cbuf_next_slot gave the writer the
            // address behind the 8-byte header.
            memcpy(&v, slot + 8, 4);
            EXPECT_EQ(cursor, v) << "cursor holds the entry's number";
            out.push_back(v);
        }
        return out;
    }
};

TEST_F(CbufRing, NewReaderStartsAtEntryZeroBeforeWrap)
{
    write(3);
    uint64_t cursor = KR_CBUF_CURSOR_START;
    EXPECT_EQ(kr_cbuf_get_next_entry_ptr(&cb, &cursor), block.data()) << "entry 0 in slot 0";
    cursor = KR_CBUF_CURSOR_START;
    EXPECT_EQ(read(cursor), (std::vector<uint32_t>{0, 1, 2}));
    write(1);
    EXPECT_EQ(read(cursor), (std::vector<uint32_t>{3}));
}

TEST_F(CbufRing, FullRingOffersAllButTheOldest)
{
    write(N + 3);   // W = 8: slots hold 5..7 and 3, 4 of the previous lap
    EXPECT_EQ(cb.wrap_base.load(), 5u);
    uint64_t cursor = KR_CBUF_CURSOR_START;
    // Entry 3 sits in the slot the next write will take, so the first one offered is W - N + 1 = 8
    // - 5 + 1 = 4.
    EXPECT_EQ(read(cursor), (std::vector<uint32_t>{4, 5, 6, 7}));
}

TEST_F(CbufRing, OvertakenReaderGetsNullUntilItRestarts)
{
    write(2);
    uint64_t cursor = KR_CBUF_CURSOR_START;
    ASSERT_NE(kr_cbuf_get_next_entry_ptr(&cb, &cursor), nullptr);
    // The reader has taken entry 0 and needs entry 1, which is overwritten by now. The call does
    // not skip ahead by itself; the reader must reset its cursor.
    write(2 * N);   // W = 12, first offered = 8
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(kr_cbuf_get_next_entry_ptr(&cb, &cursor), nullptr);
        EXPECT_EQ(cursor, 0u) << "cursor left alone";
    }
    cursor = KR_CBUF_CURSOR_START;
    EXPECT_EQ(read(cursor), (std::vector<uint32_t>{8, 9, 10, 11}));
}

TEST_F(CbufRing, StartWithCountRecordsOneMore)
{
    write(2);
    // The stop mark is the write count plus the argument, 2 + 3 = 5, and entry 5 is still
    // recorded. Entries 2 to 5 go in, the ring suspends itself, and the other 6 offers are counted
    // as drops.
    kr_cbuf_start(&cb, 3);
    EXPECT_EQ(write(10), 4);
    EXPECT_EQ(cb.running.load(), 0u);
    EXPECT_EQ(cb.suspended_drops.load(), 6u);
    EXPECT_EQ(cb.write_count.load(), 6u);
}

TEST_F(CbufRing, StopAfterAndClearRespectSuspension)
{
    write(3);
    // The result is 1 when a running ring was stopped and 0 when it was suspended already. Setting
    // a stop mark has no effect on a suspended ring.
    EXPECT_EQ(kr_cbuf_suspend(&cb), 1);
    EXPECT_EQ(kr_cbuf_suspend(&cb), 0);
    EXPECT_EQ(kr_cbuf_stop_after(&cb, 2), 0);
    EXPECT_EQ(cb.stop_at.load(), KR_CBUF_NO_STOP);
    EXPECT_EQ(write(1), 0);
    EXPECT_EQ(cb.suspended_drops.load(), 1u);

    kr_cbuf_clear(&cb);
    EXPECT_EQ(cb.running.load(), 0u) << "clear leaves a suspended buffer suspended";
    EXPECT_EQ(cb.write_count.load(), 0u);
    EXPECT_EQ(cb.suspended_drops.load(), 0u);

    kr_cbuf_resume(&cb);
    EXPECT_EQ(kr_cbuf_stop_after(&cb, 1), 1);
    EXPECT_EQ(write(5), 2) << "stop_after(1) lets two more entries in";
    // The ring suspended itself after entry 1. It is resumed first to show that a clear keeps a
    // running ring running.
    kr_cbuf_resume(&cb);
    kr_cbuf_clear(&cb);
    EXPECT_EQ(cb.running.load(), 1u);
    EXPECT_EQ(cb.stop_at.load(), 1u) << "the stop mark survives a clear";
}

TEST_F(CbufRing, OutOfRangeWriteIndexCountsOverflowAndRecovers)
{
    // Valid indexes are 0 to 4, so 7 lies past the last slot. This one offer is lost, and the
    // index goes back to 0 for the next.
    cb.write_index.store(N + 2);
    EXPECT_EQ(write(1), 0);
    EXPECT_EQ(cb.overflows.load(), 1u);
    EXPECT_EQ(cb.write_index.load(), 0u);
    EXPECT_EQ(write(1), 1);
}

TEST_F(CbufRing, InconsistentWrapBaseIsRepaired)
{
    write(12);   // W = 12, wrap_base 10
    // Twelve writes are two laps of 5 and 2 entries more, so the current lap began at 10 and a
    // base of 0 contradicts the write count. The read that notices this returns nothing but
    // corrects the base, and the same cursor then works.
    cb.wrap_base.store(0);
    uint64_t cursor = KR_CBUF_CURSOR_START;
    EXPECT_EQ(kr_cbuf_get_next_entry_ptr(&cb, &cursor), nullptr);
    EXPECT_EQ(cb.wrap_base.load(), 10u);
    EXPECT_EQ(read(cursor), (std::vector<uint32_t>{8, 9, 10, 11}));
}

TEST_F(CbufRing, CopyingReaderTakesSlotHeaderAndEntry)
{
    write(1);
    uint8_t dest[16];
    memset(dest, 0xFF, sizeof dest);
    uint64_t cursor = KR_CBUF_CURSOR_START;
    ASSERT_EQ(kr_cbuf_get_next_entry(&cb, &cursor, dest), 0);
    const uint8_t expect[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(dest, expect, 12), 0) << "cleared slot header, entry 0";
    EXPECT_EQ(dest[12], 0xFF) << "copies element_size + 8 bytes only";
    EXPECT_EQ(kr_cbuf_get_next_entry(&cb, &cursor, dest), -1);
}

TEST(CbufNull, ReadersReturnNothingOthersFail)
{
    uint64_t cursor = KR_CBUF_CURSOR_START;
    uint8_t dest[16];
    EXPECT_EQ(kr_cbuf_get_next_entry_ptr(nullptr, &cursor), nullptr);
    EXPECT_EQ(kr_cbuf_get_next_entry(nullptr, &cursor, dest), -1);
    EXPECT_EQ(kr_cbuf_next_slot(nullptr), nullptr);
    EXPECT_EQ(kr_cbuf_stop_after(nullptr, 1), -1);
    EXPECT_EQ(kr_cbuf_suspend(nullptr), -1);
    EXPECT_EQ(kr_cbuf_destroy(nullptr), -1);
    // These three have no result to compare; the test is that they come back at all.
    kr_cbuf_start(nullptr, 0);
    kr_cbuf_resume(nullptr);
    kr_cbuf_clear(nullptr);
}
