// Writers on several processors record into the capture log while the tool
// changes its capture size, stops, clears and resumes it: every writer gets a
// slot of its own and no entry outgrows its slot (the sanitizers watch the
// writes). A reader on its own device connection reads entries while another
// caller resizes and restarts the ring: it never copies from a buffer being
// freed or from a slot being rewritten.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capture_env.h"
#include "kr_bytes.h"
#include "krpktcapture.h"
#include "krpktlog.h"
#include "krdatapath.h"
#include "kr_platform.h"
#include "unit/frame_in/frame_env.h"
#include "vmksim.h"

using namespace capture_test;

namespace {

TEST(PktLogThreads, WritersAndTheToolNeverShareASlot)
{
    reset_capture();
    constexpr int kWriters = 4;
    const std::vector<uint8_t> &big = fixture_frames()[8].bytes;   // 1400 bytes
    std::vector<kr_packet_ctx_t *> ctxs;
    for (int i = 0; i < kWriters; i++) {
        ctxs.push_back(frame_ctx(big, 50 + (uint32_t)i));
        ASSERT_NE(ctxs.back(), nullptr);
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> printed{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; i++) {
        writers.emplace_back([&, i] {
            vmksim_PCPUBindThread((vmk_PCPUID)(i % 2));
            while (!stop.load(std::memory_order_relaxed)) {
                kr_packet_print(ctxs[i], ctxs[i]->platform_pkt, nullptr, 0, 1, 0, nullptr);
                // What kr_packet_print would never ask: more than a slot holds.
                kr_pktlog_print(2, 1, 1400, 1400, 1400, 2, 0, nullptr, ctxs[i], big.data(), nullptr);
                printed.fetch_add(2, std::memory_order_relaxed);
            }
        });
    }
    const uint32_t sizes[] = {1600, 66, 0, 1400, 88};
    for (int round = 0; round < 40; round++) {
        // Let the writers record a few entries between two changes.
        uint64_t seen = printed.load();
        for (int spin = 0; spin < 100000 && printed.load() < seen + 8; spin++) std::this_thread::yield();
        ASSERT_EQ(kr_pktlog_set_capture_size(sizes[round % 5]), 0);
        if (round % 3 == 0) kr_pktlog_clear();
        if (round % 4 == 0) {
            kr_pktlog_suspend();
            kr_pktlog_resume();
        }
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread &t : writers) t.join();
    EXPECT_GT(printed.load(), 0u);

    kr_pktlog_suspend();
    uint32_t cap = kr_pktlog.capture_size;
    uint64_t entries = 0;
    for (const std::vector<uint8_t> &r : read_entries(1600)) {
        uint32_t captured = kr_get_le32(&r[28]);
        EXPECT_LE(captured, cap);
        EXPECT_TRUE(std::equal(r.begin() + 194, r.begin() + 194 + captured, big.begin()));
        entries++;
    }
    EXPECT_EQ(entries, std::min<uint64_t>(kr_pktlog.ring.write_count, kr_pktlog.ring.total_elements - 1));
    for (kr_packet_ctx_t *ctx : ctxs) frame_test::drop_ctx(ctx);
    reset_capture();
}

TEST(PktLogThreads, AReadNeverMeetsAResizeOrARestart)
{
    reset_capture();
    // The capture heap and buffer, as the module's start makes them.
    kr_platform_modules_t *pm = kr_get_platform_modules();
    uint8_t *saved_storage = kr_pktlog.storage;
    pm->pktlog_heap = kr_platform_heap_create("dravik_pktlog", KR_PKTLOG_HEAP_SIZE, KR_PKTLOG_HEAP_SIZE);
    ASSERT_NE(pm->pktlog_heap, nullptr);
    pm->pktlog_buf = kr_platform_heap_alloc(pm->pktlog_heap, KR_PKTLOG_BUFFER_SIZE);
    ASSERT_NE(pm->pktlog_buf, nullptr);
    kr_pktlog_exit(0);
    kr_pktlog_set_buffer_ptr(pm->pktlog_buf, KR_PKTLOG_RING_SIZE);
    ASSERT_EQ(kr_pktlog_init(KR_PKTLOG_CAPTURE_SIZE, KR_PKTLOG_RING_SIZE), 0);

    const std::vector<uint8_t> &frame = fixture_frames()[0].bytes;
    kr_packet_ctx_t *ctx = frame_ctx(frame, 50);
    ASSERT_NE(ctx, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> read{0}, torn{0};
    std::thread writer([&] {
        while (!stop.load(std::memory_order_relaxed))
            kr_pktlog_print(2, 1, (uint32_t)frame.size(), (uint32_t)frame.size(), (uint32_t)frame.size(), 2, 0,
                            nullptr, ctx, frame.data(), nullptr);
    });
    std::thread reader([&] {
        uint64_t cursor = ~0ull;
        while (!stop.load(std::memory_order_relaxed)) {
            std::vector<uint8_t> rec(KR_PKT_ENTRY_REC_SIZE + 256, 0);
            kr_put_le64(&rec[8], cursor);
            uint32_t n = 256;
            int rc = kr_get_packet_entry(0, rec.data(), &n);
            if (rc != 0) {
                cursor = ~0ull;
                continue;
            }
            cursor = kr_get_le64(&rec[8]);
            read.fetch_add(1, std::memory_order_relaxed);
            uint32_t captured = kr_get_le32(&rec[28]);
            // Every entry the writer made holds the whole frame (at most the capture size).
            if (captured == 0 || captured > KR_PKTLOG_MAX_CAPTURE_SIZE ||
                !std::equal(rec.begin() + 194, rec.begin() + 194 + std::min<uint32_t>(captured, 256),
                            frame.begin()))
                torn.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Another caller grows, shrinks and restarts the ring; between two
    // changes the ring stands still for the reader.
    const uint64_t sizes[] = {0x800000, 0x400000, 0x100000, 0x1000000};
    for (int round = 0; round < 60; round++) {
        ASSERT_GE(kr_pktlog_set_buf_size(sizes[round % 4]), 0);
        kr_pktlog_suspend();
        uint64_t seen = read.load();
        for (int spin = 0; spin < 20000 && read.load() < seen + 2; spin++) std::this_thread::yield();
        if (round % 2 == 0) kr_pktlog_start(0);
        else kr_pktlog_resume();
        kr_pktlog_suspend();
    }
    stop = true;
    writer.join();
    reader.join();
    EXPECT_GT(read.load(), 0u);
    EXPECT_EQ(torn.load(), 0u);

    frame_test::drop_ctx(ctx);
    kr_pktlog_exit(0);
    kr_platform_heap_free(pm->pktlog_heap, pm->pktlog_buf);
    kr_platform_heap_destroy(pm->pktlog_heap);
    pm->pktlog_heap = pm->pktlog_buf = nullptr;
    kr_pktlog_set_buffer_ptr(saved_storage - 8, KR_PKTLOG_RING_SIZE);
    ASSERT_EQ(kr_pktlog_init(KR_PKTLOG_CAPTURE_SIZE, KR_PKTLOG_RING_SIZE), 0);
    reset_capture();
}

}  // namespace
