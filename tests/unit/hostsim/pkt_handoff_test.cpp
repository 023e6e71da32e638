// Packets made on one thread and let go on another, as a ring lane's
// receive thread hands its frames to the lane's sending thread: after the
// first rounds the maker gets back the handles the other thread let go (it
// allocates nothing per frame), a large packet's piece stays mapped (its
// pages fault in once, not per packet), and the count of live packets stays
// true throughout.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

// Slot-sized frames, more a round than a thread's cache holds: their
// handles must come back; large packets, written whole as a received one
// is: their pages must not fault in again.
struct Case {
    const char *name;
    uint32_t size;
    uint32_t per_round;
    bool large;
};

long minor_faults()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

class PacketHandoff : public ::testing::TestWithParam<Case> {};

TEST_P(PacketHandoff, TheMakerGetsBackWhatTheOtherThreadLetGo)
{
    const Case c = GetParam();
    const uint64_t live = vmksim_PktLiveCount();
    std::mutex m;
    std::condition_variable cv;
    std::vector<vmk_PktHandle *> handed;
    bool done = false;
    std::set<const void *> released;   // the handles the releasing thread let go, last round
    std::thread releaser([&] {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            cv.wait(g, [&] { return !handed.empty() || done; });
            if (handed.empty() && done) return;
            std::vector<vmk_PktHandle *> batch;
            batch.swap(handed);
            released.clear();
            for (vmk_PktHandle *p : batch) {
                released.insert(p);
                vmk_PktRelease(p);
            }
            cv.notify_all();
        }
    });
    constexpr int kRounds = 40;
    uint32_t reused = 0;
    long faults = 0;
    for (int r = 0; r < kRounds; r++) {
        const long f0 = minor_faults();
        std::vector<vmk_PktHandle *> made;
        for (uint32_t i = 0; i < c.per_round; i++) {
            vmk_PktHandle *p = nullptr;
            ASSERT_EQ(vmk_PktAlloc(c.size, &p), VMK_OK);
            if (c.large) memset(vmk_PktFrameMappedPointerGet(p), 0x5a, c.size);
            made.push_back(p);
        }
        if (r >= kRounds / 2) faults += minor_faults() - f0;
        std::unique_lock<std::mutex> g(m);
        if (r == kRounds - 1)
            for (vmk_PktHandle *p : made) reused += released.count(p) != 0 ? 1 : 0;
        handed = std::move(made);
        cv.notify_all();
        cv.wait(g, [&] { return handed.empty(); });
        // Live while handed over, none once let go.
        EXPECT_EQ(vmksim_PktLiveCount(), live) << "round " << r;
    }
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    cv.notify_all();
    releaser.join();
    if (c.large) {
        // 16 pages a packet if they were given back: a few strays at most.
        EXPECT_LT(faults, long(c.per_round) * kRounds / 2) << "the large pieces' pages faulted in again";
    } else {
        // Nearly all of the last round came back from the other thread (a
        // batch can still sit in its cache).
        EXPECT_GE(reused, c.per_round * 9 / 10) << "handles made afresh instead of taken back";
    }
    EXPECT_EQ(vmksim_PktLiveCount(), live);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PacketHandoff,
                         ::testing::Values(Case{"SlotFrames", 2176, 6000, false}, Case{"LargePackets", 65721, 64, true}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
