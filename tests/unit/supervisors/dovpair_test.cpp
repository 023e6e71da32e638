// Two supervisors: the pair, the designated master, a failure, activity.
#include <cstring>
#include <ctime>

#include "aipc.h"
#include "krdebug.h"
#include "lacp_env.h"
#include "sup_env.h"

namespace {

const mac6 kLow{0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
const mac6 kHigh{0x00, 0x03, 0x00, 0x00, 0x00, 0x01};

uint32_t now_s() { return (uint32_t)time(nullptr); }

using Pair = Store;

TEST_F(Pair, PeerLinkWithMasterAndSlaveIsAPair)
{
    dov_info *m = make(kHigh, 4, 1), *s = make(kLow, 4, 2);
    EXPECT_EQ(kr_is_rix_in_vpc_mode(), 0);   // peer link down
    kr_rix_rt_info.mct_state = 1;
    EXPECT_EQ(kr_is_rix_in_vpc_mode(), 1);
    s->role = 1;
    EXPECT_EQ(kr_is_rix_in_vpc_mode(), 0);
    s->role = 2;

    // The slave owns the configuration: it moves to the master once both are online.
    memcpy(kr_rix_rt_info.cfg_owner_mac, kLow.data(), 6);
    m->state = 3;
    kr_exec_vpc_switchover_if_needed();
    EXPECT_EQ(0, memcmp(kr_rix_rt_info.cfg_owner_mac, kLow.data(), 6));
    m->state = 4;
    kr_exec_vpc_switchover_if_needed();
    EXPECT_EQ(0, memcmp(kr_rix_rt_info.cfg_owner_mac, kHigh.data(), 6));
    make(mac6{0x00, 0x04, 0, 0, 0, 1}, 2, 0);   // a third active one: no pair
    EXPECT_EQ(kr_is_rix_in_vpc_mode(), 0);
}

TEST_F(Pair, DesignationWithoutAPair)
{
    struct Case {
        uint32_t role_low, role_high;
        const mac6 *master;
    } cases[] = {{0, 0, &kLow}, {2, 0, &kLow}, {0, 1, &kHigh}, {1, 2, &kLow}, {2, 2, &kLow}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.role_low << "/" << c.role_high);
        kr_dov_info_delete_all();
        dov_info *lo = make(kLow, 2, c.role_low), *hi = make(kHigh, 2, c.role_high);
        lo->last_hb_rcvd = hi->last_hb_rcvd = now_s();
        dov_info *master = *c.master == kLow ? lo : hi, *other = master == lo ? hi : lo;
        EXPECT_EQ(kr_designate_vpc_master(master), 0);
        EXPECT_EQ(kr_designate_vpc_master(other), -1);   // its heartbeats are refused
        EXPECT_EQ(lo->state, 2u);
        EXPECT_EQ(hi->state, 2u);
    }
    kr_dov_info_delete_all();
    dov_info *alone = make(kHigh, 2, 0);
    EXPECT_EQ(kr_designate_vpc_master(alone), 0);
}

// The pair's peer link went down with its master: the slave's heartbeats are
// refused (not stamped) while the master is within its 3 s, so the slave's
// own last heartbeat looks as old as the master's when the master's time is
// up; the heartbeat in hand is heard, and its sender takes over and the data
// path moves to its cache.
TEST_F(Pair, SenderTakesOverFromASilentMasterThoughItsHeartbeatsWereRefused)
{
    dov_info *m = make(kHigh, 4, 1), *s = make(kLow, 4, 2);
    memcpy(kr_rix_rt_info.cfg_owner_mac, kHigh.data(), 6);
    m->last_hb_rcvd = now_s() - 5;
    s->last_hb_rcvd = now_s() - 6;
    EXPECT_EQ(kr_designate_vpc_master(s), 0);
    EXPECT_EQ(m->state, 0u);
    EXPECT_EQ(s->state, 4u);
    EXPECT_EQ(0, memcmp(kr_rix_rt_info.cfg_owner_mac, kLow.data(), 6));
    EXPECT_EQ(kr_designate_vpc_master(s), 0);   // alone now
}

TEST_F(Pair, SilentMasterIsDeclaredFailed)
{
    // An LACP entry without a mode shows each run of the LACP database.
    ASSERT_NO_FATAL_FAILURE(lacp_env::start(false));
    ASSERT_NE(lacp_env::port(17, 3, 7, 0), nullptr);
    const uint32_t saved = kr_debug_print_kr_lacp_db;
    kr_debug_print_kr_lacp_db |= KR_LVL_DEBUG;
    dov_info *lo = make(kLow, 4, 0), *hi = make(kHigh, 2, 0);
    const uint8_t inb[6] = {0x02, 0, 0, 0, 0, 0x07};
    memcpy(lo->inband_mac, inb, 6);
    kr_set_dov_nodeid_info(lo, 0, 0x0301);
    ASSERT_EQ(kr_set_dov_inband_mac(lo), 0);
    lo->hb_credit = 5;
    memcpy(kr_rix_rt_info.cfg_owner_mac, kLow.data(), 6);
    lo->last_hb_rcvd = now_s() - 4;
    hi->last_hb_rcvd = now_s() - 1;
    EXPECT_EQ(kr_designate_vpc_master(hi), 0);   // re-designated
    EXPECT_EQ(lo->state, 0u);
    EXPECT_EQ(lo->hb_credit, 0u);
    EXPECT_EQ(lo->slot_id, 0u);
    EXPECT_EQ(dp.inb[0], (std::array<uint8_t, 8>{}));
    EXPECT_EQ(kr_dov_info_lookup(kLow.data()), lo);   // the record stays
    EXPECT_EQ(0, memcmp(kr_rix_rt_info.cfg_owner_mac, kLow.data(), 6));
    EXPECT_TRUE(logged("Proc LACP DB:LTL 17 Channel(7) Mode(0) invalid"));

    // Both silent, or a clock that went back: both fail.
    lo->state = hi->state = 2;
    lo->last_hb_rcvd = hi->last_hb_rcvd = now_s() + 100;
    EXPECT_EQ(kr_designate_vpc_master(lo), -1);
    EXPECT_EQ(lo->state, 0u);
    EXPECT_EQ(hi->state, 0u);

    // An unreachable one declared again restarts nothing.
    log_lines().clear();
    kr_declare_dov_conn_failure(lo);
    EXPECT_FALSE(logged("Proc LACP DB:"));
    kr_declare_dov_conn_failure(nullptr);
    kr_debug_print_kr_lacp_db = saved;
    lacp_env::stop();
}

TEST_F(Pair, ActivityAndReplay)
{
    dov_info *lo = make(kLow, 3, 0);
    make(kHigh, 0, 0);
    fake_msg from_high(kHigh);
    EXPECT_EQ(kr_is_dov_active(&from_high.msg, kLow.data()), 1);   // the MAC wins
    EXPECT_EQ(kr_is_dov_active(&from_high.msg, nullptr), 0);
    EXPECT_EQ(kr_is_dov_active(nullptr, nullptr), -1);
    mts_msg_t bare{};
    EXPECT_EQ(kr_is_dov_active(&bare, nullptr), -1);
    EXPECT_EQ(kr_dov_in_reconn_mode(kr_mac(kLow.data())), 1);
    lo->state = 4;
    EXPECT_EQ(kr_dov_in_reconn_mode(kr_mac(kLow.data())), 0);
    EXPECT_EQ(kr_dov_in_reconn_mode(kr_mac(kHigh.data())), 0);
}

}  // namespace
