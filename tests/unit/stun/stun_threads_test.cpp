// The tunnel module's device with two writers at once, as the agent's
// layer-3 address timer and an operator write it: each command is taken
// whole, and the buffer of the last write is shared under a lock (a race
// for ThreadSanitizer while it was not).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "plessor.h"
#include "stun_internal.h"
#include "unit/dp_env.h"
#include "vmksim.h"

namespace {

TEST(StunDevice, TwoWritersAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({}));
    stun_module.moduleID = vmk_ModuleCurrentID;
    stun_info.lock = nullptr;
    stun_init_info();
    stun_module.runFlag.store(1);
    constexpr int kRounds = 2000;
    auto writer = [](int who) {
        for (int i = 0; i < kRounds; i++) {
            char text[64];
            int n = snprintf(text, sizeof text, "L3IP 10.%d.%d.%d", who, (i >> 8) & 0xFF, i & 0xFF);
            EXPECT_EQ(stun_command(text, (uint32_t)n), VMK_OK);
            n = snprintf(text, sizeof text, "status of writer %d, round %d", who, i);
            EXPECT_EQ(stun_command(text, (uint32_t)n), VMK_OK);
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    // Whichever came last, the address is one of the writers' own.
    uint32_t ip = __atomic_load_n(&kr_stun_l3_ip, __ATOMIC_RELAXED);
    EXPECT_EQ(ip & 0xFF, 10u);
    EXPECT_TRUE(((ip >> 8) & 0xFF) == 1 || ((ip >> 8) & 0xFF) == 2) << std::hex << ip;
    EXPECT_EQ(stun_module.runFlag.load(), 1u) << "no command was cut into a quit";
    stun_module.runFlag.store(0);
    stun_cleanup_info();
    dp_test::dp_stop();
}

}  // namespace
