// Monitors installed and removed by sessions while frames flow on every
// processor: the stages' read locks of the policy entries (rank 4) before a
// processor's cache lock (rank 5), the swaps of a slot's array under the
// write lock, and monitors deleted once no packet can reach them. The
// stand-in's lock checker sees every lock taken; the case fails on an
// inversion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
constexpr uint32_t kIn = 50, kOut = 51, kSteady = 52;

class NfThreads : public NfOpsTest {
protected:
    NfThreads() : NfOpsTest(kCpus) {}
};

TEST_F(NfThreads, SessionsChangeMonitorsWhileFramesFlow)
{
    for (uint32_t ltl : {kIn, kOut, kSteady}) make_port(ltl);
    ASSERT_EQ(install(3, kSteady, 0, 0, 1024), 0u);
    const Bytes udp = dp_test::pcap_first_frame(std::string(KR_NF_FIXTURE_DIR) + "/udp.pcap", true);
    ASSERT_FALSE(udp.empty());
    const uint64_t violations = vmksim_LockViolations();

    FrameSenders senders(kCpus, udp, kIn, kSteady, kOut);
    for (uint32_t round = 0; round < 40; round++) {
        ASSERT_EQ(install(1, kIn, 0), 0u) << round;
        ASSERT_EQ(install(2, kOut, 1), 0u) << round;
        ASSERT_EQ(uninstall(1, kIn, 0), 0u) << round;
        ASSERT_EQ(uninstall(2, kOut, 1), 0u) << round;
        // Both wait for their caches to drain; op 733 ends the wait.
        EXPECT_EQ(immediate_delete(1), 0u) << round;
        EXPECT_EQ(immediate_delete(2), 0u) << round;
    }
    EXPECT_GT(senders.stop(), 0u);
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
    // Every processor measured the steady monitor's flows.
    xty_cache_t *cache = kr_get_nf_mon(0, 3)->cache;
    uint32_t active = 0;
    for (uint32_t cpu = 0; cpu < kCpus; cpu++) active += cache->cpu_caches[cpu].active_flows;
    EXPECT_GT(active, 0u);
    EXPECT_EQ(kr_get_nf_mon(0, 1), nullptr);
    EXPECT_EQ(kr_get_nf_mon(0, 2), nullptr);
}

// Operation 224 on the table in force while frames take its entries' read
// locks: the monitors go under the write locks, and the locks stay.
TEST_F(NfThreads, CleanupOfTheTableInForceWhileFramesFlow)
{
    make_port(kIn);
    const Bytes udp = dp_test::pcap_first_frame(std::string(KR_NF_FIXTURE_DIR) + "/udp.pcap", true);
    ASSERT_FALSE(udp.empty());
    const uint64_t violations = vmksim_LockViolations();
    FrameSenders senders(kCpus, udp, kIn, kIn, kOut);
    // The rounds count from when every processor sends frames, and go on
    // until some came during them.
    ASSERT_TRUE(senders.wait_each_sent()) << "a sender sent no frame";
    const uint64_t before = senders.sent();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (uint32_t round = 0; round < 40 || (senders.sent() == before && std::chrono::steady_clock::now() < end);
         round++) {
        ASSERT_EQ(install(1, kIn, 0), 0u) << round;
        EXPECT_EQ(cleanup(0), 0u) << round;
        EXPECT_EQ(kr_get_nf_mon(0, 1), nullptr) << round;
    }
    EXPECT_GT(senders.stop(), before) << "no frame during the rounds";
    EXPECT_NE(kr_nf_policy_entry(0, kIn)->lock, nullptr);
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
}

}  // namespace
