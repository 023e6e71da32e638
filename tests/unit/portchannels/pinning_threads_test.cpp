// The channel's clean-up takes a port out while the frame path pins it
// lazily on another processor: the channel never keeps counting a port that
// has left it. And a tool's port view read while the port is pinned and
// re-pinned.
#include "krport_info.h"
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

using PinningThreads = DataPath;

uint32_t pinned_total(const kr_portchannel_entry_t *pce)
{
    uint32_t n = 0;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++)
        n += std::atomic_ref<uint32_t>(const_cast<uint32_t &>(pce->num_pinned[sg])).load();
    return n;
}

TEST_F(PinningThreads, CleanupAndTheFramePathNeverLeaveACountBehind)
{
    kr_portchannel_entry_t *pce = make_channel(0, {{17}, {18}});
    kr_port_entry_t *v = make_port(50);
    v->native_vlan = 20;
    std::atomic<bool> stop{false};
    // The frame path: a port that uses the channel and is not pinned gets the
    // least-loaded sub-group at its next frame.
    std::thread frames([&] {
        while (!stop.load(std::memory_order_relaxed))
            if (kr_word_get(v->pc_ltl_used) == 561 && kr_word_get(v->pinned_sub_grp_id) == NONE)
                kr_get_avail_sgid_and_update(561, v);
    });
    uint8_t pc[4];
    kr_put_le32(pc, 561);
    uint32_t drift = 0;
    for (int round = 0; round < 300000 && drift == 0; round++) {
        kr_word_set(v->pc_ltl_used, 561u);
        // Operation 353: every port that uses the channel leaves it.
        ASSERT_EQ(kr_cleanup_pinning_for_pc(0, pc), 0);
        // Once out, the port may have been pinned only while it still used the channel.
        if (kr_word_get(v->pc_ltl_used) == 0 && kr_word_get(v->pinned_sub_grp_id) == NONE && pinned_total(pce) != 0)
            drift = pinned_total(pce);
        if (kr_word_get(v->pinned_sub_grp_id) != NONE) {
            // Pinned in between with pc_ltl_used cleared after: a count for a port outside.
            drift = pinned_total(pce);
        }
    }
    stop = true;
    frames.join();
    EXPECT_EQ(drift, 0u) << "the channel counts " << drift << " pinned port(s) after the port left it";
    EXPECT_EQ(v->pc_ltl_used, 0u);
    EXPECT_EQ(v->pinned_sub_grp_id, NONE);
    EXPECT_EQ(pinned_total(pce), 0u);
    kr_destroy_port(50, nullptr);
    EXPECT_EQ(pinned_total(pce), 0u) << "the destroyed port is counted nowhere";
}

// Operation 44 shows a port's pinning while the frame path pins it and the
// beacon tick's re-pinning moves it.
TEST_F(PinningThreads, PortViewReadBesidePinning)
{
    make_channel(0, {{17}, {18}});
    kr_port_entry_t *v = make_port(50);
    v->native_vlan = 20;
    kr_word_set(v->pc_ltl_used, 561u);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pins{0};
    std::thread pinner([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            kr_get_avail_sgid_and_update(561, v);
            kr_update_pinned_sub_group_id(v, NONE, 1);
            kr_word_set(v->pc_ltl_used, 561u);
            pins.fetch_add(1);
        }
    });
    uint8_t rec[KR_PORT_INFO_SIZE];
    uint32_t bad = 0;   // the last pinning shown that was none of the port's
    for (uint32_t round = 0; round < 200000 && (round < 2000 || pins.load() < 100); round++) {
        ASSERT_EQ(kr_get_port_info(50, rec), KR_DPA_STATUS_OK);
        const uint32_t sg = kr_get_le32(rec + KR_PI_PINNED_SUB_GRP_ID);
        if (sg != 0 && sg != 1 && sg != NONE) bad = sg;
        if (kr_get_le32(rec + KR_PI_PC_LTL_USED) != 561) bad = kr_get_le32(rec + KR_PI_PC_LTL_USED);
    }
    stop = true;
    pinner.join();
    EXPECT_GT(pins.load(), 0u);
    EXPECT_EQ(bad, 0u);
}

}  // namespace
