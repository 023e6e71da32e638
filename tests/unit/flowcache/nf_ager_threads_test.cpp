// The ager beside the packet path: frames on every processor fill a small
// normal cache, so that each processor ages its oldest flows at once, while
// the agent's aging poll ages every processor in turn, pages and statistics
// are read and the cache dump walks it, and a monitor removed by a session
// is drained and deleted by the polls, round after round. Each processor's
// part is touched under its cache lock only; the stand-in's lock checker
// sees every lock taken, and TSan every access.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krnf_packet.h"
#include "nf_ops.h"
#include "unit/pcap_fixture.h"

using namespace nf_test;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new DeviceEnv);

constexpr uint32_t kCpus = 4;
constexpr uint32_t kIn = 50, kOut = 51;

class NfAgerThreads : public NfOpsTest {
protected:
    NfAgerThreads() : NfOpsTest(kCpus) {}
};

TEST_F(NfAgerThreads, PollsAgeWhileFramesFlow)
{
    for (uint32_t ltl : {kIn, kOut}) make_port(ltl);
    ASSERT_EQ(install(2, kOut, 1, 0, 64), 0u);
    const Bytes udp = dp_test::pcap_first_frame(std::string(KR_NF_FIXTURE_DIR) + "/udp.pcap", true);
    ASSERT_FALSE(udp.empty());
    const uint64_t violations = vmksim_LockViolations();

    // 256 flows into 64 entries a processor.
    FrameSenders senders(kCpus, udp, kIn, kIn, kOut);
    uint64_t records = 0;
    for (uint32_t round = 0; round < 20; round++) {
        ASSERT_EQ(install(1, kIn, 0, 0, 64), 0u) << round;
        for (int poll = 0; poll < 5; poll++) {
            Bytes b = zeros(KR_NF_AGED_CACHE_SIZE);
            ASSERT_EQ(call(195, 0, 7, &b), 0u);
            for (uint32_t s = 0, at = 8; s < kr_get_le32(&b[4]); s++) {
                records += kr_get_le32(&b[at + 4]);
                at += 12 + kr_get_le32(&b[at + 4]) * kr_get_le32(&b[at + 8]);
            }
            Bytes page = zeros(KR_NF_SHOW_CACHE_HDR + 10 * rec::kSize);
            set32(page, 8, (uint32_t)poll % kCpus);
            set32(page, 16, 10);
            set32(page, 20, rec::kSize);
            set32(page, 24, 2);
            EXPECT_EQ(call(196, 0, 7, &page), 0u);
            Bytes stats = zeros(KR_NF_CACHE_STATS_SIZE);
            set32(stats, 0, 2);
            EXPECT_EQ(call(197, 0, 7, &stats), 0u);
        }
        EXPECT_EQ(call(296, kOut, 1), 0u);
        ASSERT_EQ(uninstall(1, kIn, 0), 0u) << round;
        // Nothing reaches it now: the polls drain it and delete it.
        for (int poll = 0; poll < 10 && kr_get_nf_mon(0, 1) != nullptr; poll++) {
            Bytes b = zeros(KR_NF_AGED_CACHE_SIZE);
            ASSERT_EQ(call(195, 0, 7, &b), 0u);
        }
        ASSERT_EQ(kr_get_nf_mon(0, 1), nullptr) << round;
    }
    EXPECT_GT(senders.stop(), 0u);
    EXPECT_GT(records, 0u);
    EXPECT_GT(kr_get_nf_mon(0, 2)->cache->aged[XTY_AGED_EMERGENCY], 0u);
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
}

}  // namespace
