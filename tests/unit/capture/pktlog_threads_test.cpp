// Writers on several processors record into the capture log while the tool
// changes its capture size, stops, clears and resumes it: every writer gets a
// slot of its own and no entry outgrows its slot (the sanitizers watch the
// writes).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capture_env.h"
#include "kr_bytes.h"
#include "krpktcapture.h"
#include "krpktlog.h"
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

}  // namespace
