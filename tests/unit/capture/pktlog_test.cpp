// The capture log ring: what one entry holds, its stop count, its markers,
// and the resizing of its buffer from the capture heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_env.h"
#include "kr_bytes.h"
#include "krdatapath.h"
#include "kr_platform.h"
#include "krpktcapture.h"
#include "krpktlog.h"
#include "krporttable.h"
#include "unit/frame_in/frame_env.h"
#include "vmksim.h"

using namespace capture_test;

namespace {

class PktLog : public ::testing::Test {
protected:
    // Both hooks reset the capture state, so no test builds on what the one before it left; Resize
    // runs its own steps inside these two.
    void SetUp() override { reset_capture(); }
    void TearDown() override { reset_capture(); }

    // The newest entry's slot.
    static const uint8_t *newest()
    {
        // The ring hands out the entry after the cursor, so the cursor has to name the one before
        // the newest: with 5 entries written the newest is number 4 and the cursor is 3.
        uint64_t cursor = kr_pktlog.ring.write_count - 2;
        // ~0 is the cursor for starting from the beginning. With one entry 1 - 2 already wraps to
        // it; with none 0 - 2 would give ~0 - 1, which this line corrects.
        if (kr_pktlog.ring.write_count < 2) cursor = ~0ull;
        const uint8_t *slot = kr_cbuf_get_next_entry_ptr(&kr_pktlog.ring, &cursor);
        // The slot opens with the ring's own header; skipping it makes the KR_PLE_ offsets count
        // from the entry itself. Callers see null when the ring has nothing to give.
        return slot == nullptr ? nullptr : slot + KR_CBUF_SLOT_HEADER_SIZE;
    }
};

// The original length is stored beside the captured count and is not cut with it: the 1500-byte
// frame asked for in full is kept as 88 bytes with a length field of 1500.
TEST_F(PktLog, EntryKeepsAtMostTheCaptureSize)
{
    struct Case {
        const char *name;
        uint32_t length;
        uint32_t asked;      // bytes the caller asks to capture
        uint32_t captured;
    };
    const Case cases[] = {
        {"60-byte frame", 60, 60, 60},
        {"1500-byte frame", 1500, 88, 88},
        {"a caller asking for more than a slot holds", 1500, 1500, 88},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame(c.length);
        for (size_t i = 0; i < frame.size(); i++) frame[i] = (uint8_t)i;
        kr_packet_ctx_t *ctx = frame_ctx(frame);
        ASSERT_NE(ctx, nullptr);
        kr_pktlog_print(2, 1, c.asked, c.length, c.length, 3, 0, nullptr, ctx, frame.data(), "Original Packet");
        const uint8_t *e = newest();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(kr_get_le32(e + KR_PLE_CAPTURED), c.captured);
        EXPECT_EQ(kr_get_le32(e + KR_PLE_LENGTH), c.length);
        EXPECT_EQ(memcmp(e + KR_PLE_FRAME, frame.data(), c.captured), 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(e + KR_PLE_DEBUG_MSG), "Original Packet");
        frame_test::drop_ctx(ctx);
    }
    // A long debug text keeps 63 characters and its end.
    const auto &frames = fixture_frames();
    kr_packet_ctx_t *ctx = frame_ctx(frames[0].bytes);
    std::string text(100, 'd');
    uint8_t hdr[32];
    memset(hdr, 0x5a, sizeof hdr);
    kr_pktlog_print(2, 1, 10, 64, 64, 1, 1, hdr, ctx, frames[0].bytes.data(), text.c_str());
    const uint8_t *e = newest();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e + KR_PLE_DEBUG_MSG)), std::string(63, 'd'));
    EXPECT_EQ(e[KR_PLE_HDR_DATA + 31], 0x5a);
    // No context: nothing recorded.
    uint64_t before = kr_pktlog.ring.write_count;
    // A null header is accepted in the loop above, so it is the null context that makes the call
    // return without writing.
    kr_pktlog_print(2, 1, 10, 64, 64, 1, 1, nullptr, nullptr, frames[0].bytes.data(), nullptr);
    EXPECT_EQ(kr_pktlog.ring.write_count, before);
    frame_test::drop_ctx(ctx);
}

// The port-channel field is derived from the destination when the entry is printed: 20 belongs to
// the port whose pc_ltl is set here and gives 561, the three others give 0, while the destination
// itself is stored as it came.
TEST_F(PktLog, DestinationPortChannelOnlyForAMemberPort)
{
    kr_port_entry_t *member = frame_test::make_port(20, KR_PORT_MODE_ACCESS, 10);
    ASSERT_NE(member, nullptr);
    member->pc_ltl = 561;
    const auto &frames = fixture_frames();
    struct Case {
        uint32_t dest;
        uint32_t pc;
    } cases[] = {{20, 561}, {21, 0}, {569, 0}, {4000, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        kr_packet_ctx_t *ctx = frame_ctx(frames[0].bytes);
        ctx->dest_ltl = c.dest;
        kr_packet_print(ctx, ctx->platform_pkt, nullptr, 0, 2, 0, nullptr);
        EXPECT_EQ(kr_get_le32(newest() + KR_PLE_PC_LTL), c.pc);
        EXPECT_EQ(kr_get_le32(newest() + KR_PLE_DEST_LTL), c.dest);
        frame_test::drop_ctx(ctx);
    }
    kr_destroy_port(20, nullptr);
}

TEST_F(PktLog, StartWithACountRecordsOneMore)
{
    kr_pktlog_start(3);
    const auto &frames = fixture_frames();
    for (int i = 0; i < 6; i++) {
        kr_packet_ctx_t *ctx = frame_ctx(frames[0].bytes);
        kr_packet_print(ctx, ctx->platform_pkt, nullptr, 0, 1, 0, nullptr);
        frame_test::drop_ctx(ctx);
    }
    // The count of 3 lets 3 + 1 = 4 entries in and then stops the ring; the other 6 - 4 = 2 prints
    // are counted as drops.
    EXPECT_EQ(kr_pktlog.ring.write_count, 4u);
    EXPECT_EQ(kr_pktlog.ring.suspended_drops, 2u);
    EXPECT_EQ(kr_pktlog.ring.running, 0u);
    // All ones starts without a stop count.
    kr_pktlog_start(0xFFFFFFFF);
    EXPECT_EQ(kr_pktlog.ring.stop_at, KR_CBUF_NO_STOP);
}

TEST_F(PktLog, MarkersFrameTheBufferAndTheControlRecord)
{
    const uint8_t *storage = kr_pktlog.storage;
    ASSERT_NE(storage, nullptr);
    // storage points past an 8-byte marker and a second one follows the slots, so the buffer is
    // the ring size plus 16 bytes.
    EXPECT_EQ(kr_get_le64(storage - 8), KR_PKTLOG_BUF_HEAD_MARKER);
    EXPECT_EQ(kr_get_le64(storage + KR_PKTLOG_RING_SIZE), KR_PKTLOG_BUF_TAIL_MARKER);
    EXPECT_EQ(kr_pktlog.head_marker, KR_PKTLOG_HEAD_MARKER);
    EXPECT_EQ(kr_pktlog.tail_marker, KR_PKTLOG_TAIL_MARKER);
    EXPECT_EQ(kr_pktlog.version[0], 1);
    EXPECT_EQ(kr_pktlog.version[1], 1);
    EXPECT_STREQ(kr_pktlog.ring.name, "packet log");
    EXPECT_EQ(kr_pktlog.ring.entry_size, 296u);
}

// The ring's buffer from a capture heap of the module's size, as the
// platform-module start makes it; the test's own buffer is put back after.
class Resize : public PktLog {
protected:
    void SetUp() override
    {
        PktLog::SetUp();
        // storage lies 8 bytes into the old buffer; TearDown subtracts them again because
        // kr_pktlog_set_buffer_ptr takes the start of the whole buffer.
        saved_storage_ = kr_pktlog.storage;
        kr_platform_modules_t *pm = kr_get_platform_modules();
        pm->pktlog_heap = kr_platform_heap_create("dravik_pktlog", KR_PKTLOG_HEAP_SIZE, KR_PKTLOG_HEAP_SIZE);
        ASSERT_NE(pm->pktlog_heap, nullptr);
        pm->pktlog_buf = kr_platform_heap_alloc(pm->pktlog_heap, KR_PKTLOG_BUFFER_SIZE);
        ASSERT_NE(pm->pktlog_buf, nullptr);
        // The ring is shut down before its buffer pointer moves and started again afterwards, so
        // the old buffer is out of use at the change.
        kr_pktlog_exit(0);
        kr_pktlog_set_buffer_ptr(pm->pktlog_buf, KR_PKTLOG_RING_SIZE);
        ASSERT_EQ(kr_pktlog_init(KR_PKTLOG_CAPTURE_SIZE, KR_PKTLOG_RING_SIZE), 0);
    }
    void TearDown() override
    {
        // Refusals left over from a test that ended early would otherwise hit later allocations.
        vmksim_FailClear();
        kr_platform_modules_t *pm = kr_get_platform_modules();
        kr_pktlog_exit(0);
        // A resize may have replaced the buffer, so the one freed is whatever the modules record
        // holds now, after the ring has let go of it.
        kr_platform_heap_free(pm->pktlog_heap, pm->pktlog_buf);
        kr_platform_heap_destroy(pm->pktlog_heap);
        pm->pktlog_heap = pm->pktlog_buf = nullptr;
        kr_pktlog_set_buffer_ptr(saved_storage_ - 8, KR_PKTLOG_RING_SIZE);
        ASSERT_EQ(kr_pktlog_init(KR_PKTLOG_CAPTURE_SIZE, KR_PKTLOG_RING_SIZE), 0);
        PktLog::TearDown();
    }
    static void record_one()
    {
        kr_packet_ctx_t *ctx = frame_ctx(fixture_frames()[0].bytes);
        kr_packet_print(ctx, ctx->platform_pkt, nullptr, 0, 1, 0, nullptr);
        frame_test::drop_ctx(ctx);
    }
    uint8_t *saved_storage_ = nullptr;
};

TEST_F(Resize, TheBufferGrowsFromTheHeapAndFallsBackWhenItCannot)
{
    kr_platform_modules_t *pm = kr_get_platform_modules();
    // Each step starts from what the one before left.
    struct Step {
        const char *name;
        uint64_t size;
        uint32_t failed_allocs;   // allocations refused before the step
        int64_t result;
        bool new_buffer;
        uint32_t ring_size;       // bytes of slots afterwards
        bool running;
    };
    // 0x500000 is rounded up to 0x800000 and, with the 16 marker bytes, asked for as 0x800010. If
    // that is refused, half of it is tried: one refusal therefore ends in a new 4 MiB ring, two in
    // -1 with the old buffer kept but the ring suspended. A size of 0 is turned down while the
    // ring still runs.
    const Step steps[] = {
        {"the size it has", 0x400000, 0, 0x400000, false, 0x400000, true},
        // Asks 0x800010 bytes, then 0x400010: both refused.
        {"no memory at all", 0x500000, 2, -1, false, 0x400000, false},
        {"only half of it", 0x500000, 1, 0x400000, true, 0x400000, true},
        {"rounded up to 8 MiB", 0x500000, 0, 0x800000, true, 0x800000, true},
        {"smaller: the buffer is reused", 0x100000, 0, 0x100000, false, 0x100000, true},
        {"larger but below 4 MiB", 0x200000, 0, -1, false, 0x100000, false},
        {"rounded up to 4 MiB", 0x300001, 0, 0x400000, true, 0x400000, true},
        {"no ring fits in 0 bytes", 0, 0, -1, false, 0x400000, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // One entry per step makes the write count nonzero, so the check that a failed resize
        // keeps the entries means something.
        record_one();
        uint64_t written = kr_pktlog.ring.write_count;
        void *before = pm->pktlog_buf;
        kr_pktlog.print = 1;
        if (s.failed_allocs != 0) vmksim_FailNext("vmk_HeapAlloc", VMK_NO_MEMORY, s.failed_allocs);
        EXPECT_EQ(kr_pktlog_set_buf_size(s.size), s.result);
        vmksim_FailClear();
        EXPECT_EQ(pm->pktlog_buf != before, s.new_buffer);
        EXPECT_EQ(kr_pktlog.ring.buffer_size, s.ring_size);
        EXPECT_EQ(kr_pktlog.ring.running, s.running ? 1u : 0u);
        EXPECT_EQ(kr_pktlog.storage, static_cast<uint8_t *>(pm->pktlog_buf) + 8);
        EXPECT_EQ(kr_get_le64(kr_pktlog.storage - 8), KR_PKTLOG_BUF_HEAD_MARKER);
        EXPECT_EQ(kr_get_le64(kr_pktlog.storage + s.ring_size), KR_PKTLOG_BUF_TAIL_MARKER);
        if (s.result == -1) {
            EXPECT_EQ(kr_pktlog.ring.write_count, written) << "the entries are kept";
        } else if (s.size != 0x400000 || s.new_buffer) {
            // Among the steps that succeed, the first is left out: it asks for the size already in
            // place.
            EXPECT_EQ(kr_pktlog.print, 0u) << "a new size stops the printing";
        }
        EXPECT_EQ(vmksim_HeapBytesInUse(static_cast<vmk_HeapID>(pm->pktlog_heap)) >= (uint64_t)s.ring_size + 16, true);
        // A failed resize can leave the ring suspended; the next step's record_one and running
        // check need it going again.
        kr_pktlog_resume();
    }
}

// With the buffer pointer in the modules record null, the resize gives up before it changes the
// ring, which keeps running at its old size.
TEST_F(Resize, WithoutTheModulesRecordNothingChanges)
{
    kr_platform_modules_t *pm = kr_get_platform_modules();
    void *buf = pm->pktlog_buf;
    pm->pktlog_buf = nullptr;
    EXPECT_EQ(kr_pktlog_set_buf_size(0x800000), -1);
    // Put back because TearDown frees the buffer through this pointer.
    pm->pktlog_buf = buf;
    EXPECT_EQ(kr_pktlog.ring.running, 1u);
    EXPECT_EQ(kr_pktlog.ring.buffer_size, KR_PKTLOG_RING_SIZE);
}

TEST_F(Resize, AFailedEnlargementIsToldToTheTool)
{
    // Two refusals are needed: with one, the attempt at half the size would succeed.
    vmksim_FailNext("vmk_HeapAlloc", VMK_NO_MEMORY, 2);
    auto v = value(0x500000);
    EXPECT_EQ(kr_set_packet_log(7, v.data()), 1);
    EXPECT_EQ(kr_get_le64(v.data()), 0x500000u) << "the value is not written back";
    vmksim_FailClear();
    // The value left untouched by the failure serves for the retry, where 0x500000 rounds up to
    // 0x800000.
    EXPECT_EQ(kr_set_packet_log(7, v.data()), 0);
    EXPECT_EQ(kr_pktlog.ring.buffer_size, 0x800000u);
}

}  // namespace
