// The notification registry and delivery: each notification reaches device 0
// of the layer-2 device module as a complete supervisor-link frame, byte for
// byte as the golden frames (built by scapy from the frame's layout) hold it;
// the message counters, the in-module handlers, the agent's registrations,
// and what a sender learns when nothing can be queued.
#include <set>
#include <thread>

#include "control_test_util.h"
#include "krlog.h"
#include "vmksim.h"

namespace {

using namespace control_test;

Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)((i * 7 + 3) & 0xFF);
    return b;
}

class Notify : public Control {};

// 1024 bytes of type 38 make a frame of 1134 bytes, no data a frame of 110
// ending with the type; neither type was registered by anybody.
TEST_F(Notify, FramesAreTheGoldenOnes)
{
    address_the_card();
    Bytes data = pattern(1024);
    ASSERT_EQ(kr_dp_send_notify(38, data.data(), 1024), 0);
    uint8_t none = 0;
    ASSERT_EQ(kr_dp_send_notify(0, &none, 0), 0);
    std::vector<dp_test::notice_t> got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].frame.size(), 1134u);
    EXPECT_EQ(got[0].frame, golden("type38_1024.hex"));
    EXPECT_EQ(got[1].frame.size(), 110u);
    EXPECT_EQ(got[1].frame, golden("type0_none.hex"));
}

// Both counters go up before use and are shared by every sender; the AIPC
// one skips 0 when it wraps, the MTS one does not; before the agent set its
// MAC a frame goes to the all-zero address.
TEST_F(Notify, MessageCountersAndAnUnsetAgentMac)
{
    uint8_t d[4] = {1, 2, 3, 4};
    auto ids = [&] {
        EXPECT_EQ(kr_dp_send_notify(5, d, 4), 0);
        std::vector<dp_test::notice_t> got = take();
        EXPECT_EQ(got.size(), 1u);
        if (got.empty()) return std::pair<uint32_t, uint32_t>{0, 0};
        const Bytes &f = got[0].frame;
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(6, 0));
        return std::pair<uint32_t, uint32_t>{kr_get_be32(&f[46]), kr_get_be32(&f[86])};
    };
    EXPECT_EQ(ids(), std::make_pair(1u, 1u));
    EXPECT_EQ(ids(), std::make_pair(2u, 2u));
    kr_notify_set_msg_ids(0xFFFFFFFE, 0xFFFFFFFE);
    EXPECT_EQ(ids(), std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_EQ(ids(), std::make_pair(1u, 0u));
    EXPECT_EQ(ids(), std::make_pair(2u, 1u));
}

// Concurrent senders never share a number.
TEST_F(Notify, ConcurrentFramesCarryDistinctNumbers)
{
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; t++)
        senders.emplace_back([] {
            uint8_t d[8] = {};
            for (int i = 0; i < 200; i++) EXPECT_EQ(kr_dp_send_notify(3, d, sizeof d), 0);
        });
    for (std::thread &t : senders) t.join();
    std::set<uint32_t> aipc, mts;
    for (const dp_test::notice_t &n : take()) {
        aipc.insert(kr_get_be32(&n.frame[46]));
        mts.insert(kr_get_be32(&n.frame[86]));
    }
    EXPECT_EQ(aipc.size(), 800u);
    EXPECT_EQ(mts.size(), 800u);
}

// Bad arguments are refused before any handler runs or anything is framed.
TEST_F(Notify, BadArgumentsAreRefusedWhole)
{
    static int runs = 0;
    runs = 0;
    ASSERT_EQ(kr_dp_register_notification(7, [](void *) { runs++; }, 4), 0);
    Bytes big(1025);
    struct Case {
        const char *what;
        uint32_t type;
        void *data;
        uint32_t len;
    };
    const Case cases[] = {
        {"1025 bytes", 7, big.data(), 1025},
        {"no data", 7, nullptr, 0},
        {"type 39", 39, big.data(), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kr_dp_send_notify(c.type, c.data, c.len), -1);
        EXPECT_EQ(dp_test::log_count("kr_dp_send_notify: Data is NULL or too large"), 1);
        dp_test::log_clear();
    }
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(kr_dp_register_notification(39, [](void *) {}, 0), -1);
    EXPECT_EQ(kr_dp_unregister_notification(39, [](void *) {}), -1);
    EXPECT_EQ(kr_register_notification(0, u32(39).data()), 2);
    EXPECT_EQ(kr_deregister_notification(0, u32(39).data()), 2);
}

// Handlers run in registration order with the data's address, then the frame
// is queued; a 17th is refused and leaves the 16 and the next type alone;
// unregistering removes the last one; type 38 works like any other.
TEST_F(Notify, InModuleHandlers)
{
    static std::vector<std::pair<int, void *>> calls;
    calls.clear();
    using Fn = void (*)(void *);
    static const Fn fns[] = {
        [](void *d) { calls.push_back({0, d}); },  [](void *d) { calls.push_back({1, d}); },
        [](void *d) { calls.push_back({2, d}); },  [](void *d) { calls.push_back({3, d}); },
        [](void *d) { calls.push_back({4, d}); },  [](void *d) { calls.push_back({5, d}); },
        [](void *d) { calls.push_back({6, d}); },  [](void *d) { calls.push_back({7, d}); },
        [](void *d) { calls.push_back({8, d}); },  [](void *d) { calls.push_back({9, d}); },
        [](void *d) { calls.push_back({10, d}); }, [](void *d) { calls.push_back({11, d}); },
        [](void *d) { calls.push_back({12, d}); }, [](void *d) { calls.push_back({13, d}); },
        [](void *d) { calls.push_back({14, d}); }, [](void *d) { calls.push_back({15, d}); },
        [](void *d) { calls.push_back({16, d}); },
    };
    for (int i = 0; i < 16; i++) ASSERT_EQ(kr_dp_register_notification(38, fns[i], 32 + i), 0) << i;
    EXPECT_EQ(kr_dp_register_notification(38, fns[16], 99), -1);
    EXPECT_EQ(dp_test::log_count("kr_dp_register_notification: Max registrations reached for notificaion 38"), 1);
    EXPECT_EQ(kr_notify_table[38].count, 16);
    EXPECT_EQ(kr_notify_table[38].values[15], 47u);
    EXPECT_EQ(kr_notify_table[37].count, 0);
    EXPECT_EQ(kr_dp_register_notification(38, nullptr, 0), -1);

    uint8_t d[4] = {9, 9, 9, 9};
    ASSERT_EQ(kr_dp_send_notify(38, d, 4), 0);
    ASSERT_EQ(calls.size(), 16u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(calls[i], std::make_pair(i, static_cast<void *>(d)));
    EXPECT_EQ(take().size(), 1u);

    for (int i = 0; i < 14; i++) ASSERT_EQ(kr_dp_unregister_notification(38, fns[0]), 0);
    calls.clear();
    ASSERT_EQ(kr_dp_send_notify(38, d, 4), 0);
    EXPECT_EQ(calls, (std::vector<std::pair<int, void *>>{{0, d}, {1, d}})) << "the first registered stay";
    ASSERT_EQ(kr_dp_unregister_notification(38, fns[0]), 0);
    calls.clear();
    ASSERT_EQ(kr_dp_send_notify(38, d, 4), 0);
    EXPECT_EQ(calls, (std::vector<std::pair<int, void *>>{{0, d}}));
    ASSERT_EQ(kr_dp_unregister_notification(38, fns[0]), 0);
    EXPECT_EQ(kr_dp_unregister_notification(38, fns[0]), 0) << "no handler left: nothing changes";
    EXPECT_EQ(kr_notify_table[38].count, 0);
    EXPECT_EQ(kr_dp_unregister_notification(38, nullptr), -1);
}

// The agent's registrations are counted only; a count of 0 is not taken below.
TEST_F(Notify, AgentRegistrationsAreCounted)
{
    EXPECT_EQ(kr_register_notification(0, u32(6).data()), 0);
    EXPECT_EQ(kr_register_notification(0, u32(6).data()), 0);
    EXPECT_EQ(kr_notify_table[6].dpacount, 2);
    EXPECT_EQ(kr_deregister_notification(0, u32(6).data()), 0);
    EXPECT_EQ(kr_deregister_notification(0, u32(6).data()), 0);
    EXPECT_EQ(kr_deregister_notification(0, u32(6).data()), 2);
    EXPECT_EQ(kr_notify_table[6].dpacount, 0);
    EXPECT_EQ(kr_register_notification(0, nullptr), 2);
}

// A notification that cannot be queued (device 0's queue full, or no memory
// for the frame) is reported to its sender as not sent; the handlers ran.
TEST_F(Notify, ASenderLearnsThatNothingWasQueued)
{
    static int runs = 0;
    runs = 0;
    ASSERT_EQ(kr_dp_register_notification(3, [](void *) { runs++; }, 4), 0);
    uint8_t d[4] = {};
    dp_test::notify_refuse(true);
    EXPECT_EQ(kr_dp_send_notify(3, d, 4), -1);
    dp_test::notify_refuse(false);
    EXPECT_EQ(dp_test::log_count("PLFMESX_INTERNAL_WARN kr_platform_send_notification: Failed sending notification packet!!"),
              1);
    EXPECT_EQ(dp_test::log_count("kr_dp_send_notify: Notifcation send to DPA failed"), 1);
    vmksim_FailNext("vmk_HeapAlloc", VMK_NO_MEMORY);
    EXPECT_EQ(kr_dp_send_notify(3, d, 4), -1);
    EXPECT_EQ(dp_test::log_count("PLFMESX_VMW_ERR kr_platform_send_notification: Failed to alloc memory"), 1);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(kr_dp_send_notify(3, d, 4), 0);
    EXPECT_EQ(take().size(), 1u);
}

}  // namespace
