// What `keltar show netflow monitor` reads (operations 376 and 291), from a
// connection of its own, while the agent's sessions add, detach and delete
// the monitors it walks (run under ThreadSanitizer and AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nf_ops.h"

using namespace nf_test;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new DeviceEnv);

constexpr uint32_t kA = 40;

using NfViews = NfOpsTest;

TEST_F(NfViews, AToolsMonitorViewsBesideTheAgentsSessions)
{
    make_port(kA);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::atomic<int> tool_fd{-1};
    std::thread tool([&] {
        const int fd = vmkdev_open(KR_DPA_DEVICE_PATH, O_RDONLY);
        tool_fd.store(fd);
        while (fd >= 0 && !stop.load()) {
            Bytes id = zeros(4);
            set32(id, 0, KR_NF_FIRST_MONITOR);
            for (int guard = 0; guard < 8 && dpa_call(fd, 376, 0, 3, &id) == 0; guard++) {
                Bytes m = zeros(KR_NF_MONITOR_REPLY_SIZE);
                set32(m, 4, kr_get_le32(id.data()));
                (void)dpa_call(fd, 291, 0, 3, &m);
            }
            reads.fetch_add(1);
        }
        if (fd >= 0) vmkdev_close(fd);
    });
    // Rounds go on, within a bound, until the tool has read beside them: its
    // calls wait for the agent's operations, and on a loaded machine its
    // thread may get no turn in the first.
    for (uint32_t round = 0; round == 0 || (reads.load() < 4 && round < 100); round++) {
        for (uint32_t i = 0; i < 30; i++) {
            ASSERT_EQ(install(1, kA, 0), 0u);
            ASSERT_EQ(install(2, kA, 1), 0u);
            ASSERT_EQ(uninstall(1, kA, 0), 0u);
            ASSERT_EQ(uninstall(2, kA, 1), 0u);
            ASSERT_EQ(immediate_delete(1), 0u);
            ASSERT_EQ(immediate_delete(2), 0u);
        }
    }
    stop.store(true);
    tool.join();
    EXPECT_GE(tool_fd.load(), 0);
    EXPECT_GT(reads.load(), 0u);
}

}  // namespace
