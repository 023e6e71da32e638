// The layer-2 agent's start and stop, its two aging ticks on the agent's
// driven clock, and the cleanups' calls, against the host's data path.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aipc.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_switchover.h"
#include "krdpa_contract.h"
#include "krdpanotify.h"
#include "krint32list.h"
#include "krmempool.h"
#include "l2_env.h"

namespace {

using namespace l2_test;

constexpr uint32_t kOpcodes[] = {148553, 148561, 148554, 148496, 148538, 148562, 148503, 148500, 148520,
                                 148516, 148498, 148499, 68614,  148514, 148537, 148515, 68620,  284674};
constexpr uint32_t kNotifications[] = {6, 14, 17, 35};

kr_agent_handler_t installed(uint32_t opcode)
{
    kr_agent_handler_t h = nullptr;
    return kr_int32hash_tbl_read(kr_agent_hash, opcode, &h) == 0 ? h : nullptr;
}

// The agent's timers of 'name' and their periods in microseconds.
std::vector<int32_t> timers(const char *name)
{
    std::vector<int32_t> out;
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next)
        if (strcmp(t->name, name) == 0) out.push_back(t->period);
    return out;
}

class Core : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        for (uint32_t t : kNotifications) counts_[t] = kr_notify_table[t].count;
    }
    void TearDown() override
    {
        kr_l2_agent_exit();
        for (uint32_t op : kOpcodes) kr_uninstall_agent_handler(op);
        Env::TearDown();
    }
    uint32_t registered(uint32_t type) const { return kr_notify_table[type].count - counts_[type]; }
    uint32_t counts_[40] = {};
};

// The handler table's pool with room for 'free' more entries and no more.
struct pool_room {
    explicit pool_room(uint32_t free)
    {
        kr_mempool_prealloc(kr_agent_pool, free + 1);
        while (kr_agent_pool->avail_objects > free) held.push_back(kr_mempool_alloc(kr_agent_pool));
        max = kr_agent_pool->max;
        kr_agent_pool->max = kr_agent_pool->total_objects;
    }
    ~pool_room()
    {
        kr_agent_pool->max = max;
        for (void *o : held) kr_mempool_free(kr_agent_pool, o);
    }
    std::vector<void *> held;
    uint32_t max;
};

TEST_F(Core, AFailedInstallStillRegistersTheNotificationsAndStartsBothTimers)
{
    {
        pool_room room(17);   // the last row finds no room
        EXPECT_EQ(kr_l2_agent_init(), 0);
    }
    EXPECT_TRUE(logged("L2INFRA_AG_REG_HANDLER_ERR Error kr_install_agent_handler MTS_OPC_VFF_SET_CONFIG"));
    EXPECT_EQ(log_count("L2INFRA_AG_REG_HANDLER_ERR"), 1u);
    EXPECT_EQ(installed(284674), nullptr);
    EXPECT_EQ(installed(68620), kr_l2_agent_show_pc_ldbal_fwd);
    for (uint32_t t : kNotifications) EXPECT_EQ(registered(t), 1u) << "notification " << t;
    EXPECT_EQ(timers("kr_l2_aging_timer"), std::vector<int32_t>{30000000});
    EXPECT_EQ(timers("kr_arp_dpa_aging_timer"), std::vector<int32_t>{60000000});
}

TEST_F(Core, ANotificationFourteenThatCannotRegisterNeverTriesSeventeen)
{
    const uint32_t was = kr_notify_table[14].count;
    kr_notify_table[14].count = KR_NOTIFY_MAX_CBS;   // its table is full
    int rc = kr_l2_agent_init();
    kr_notify_table[14].count = was;
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(logged("L2INFRA_AG_REG_HANDLER_ERR Error registering Secure MAC New Learn notif handler"));
    EXPECT_EQ(registered(6), 1u) << "notification 6 stays registered";
    EXPECT_EQ(registered(17), 0u);
    EXPECT_EQ(registered(35), 0u);
    for (const auto &c : calls_of(138)) EXPECT_NE(kr_get_le32(c.sent.data()), 17u) << "17 was tried";
    EXPECT_TRUE(timers("kr_l2_aging_timer").empty());
    EXPECT_TRUE(timers("kr_arp_dpa_aging_timer").empty());
    // What was installed before stays; the stop removes it.
    EXPECT_EQ(installed(148500), kr_l2_agent_get_mac);
}

TEST_F(Core, StopRemovesEverythingAndAStartAfterItInstallsAllEighteenAgain)
{
    ASSERT_EQ(kr_l2_agent_init(), 0);
    EXPECT_EQ(kr_l2_agent_exit(), 0);
    for (uint32_t op : kOpcodes) EXPECT_EQ(installed(op), nullptr) << op;
    for (uint32_t t : kNotifications) EXPECT_EQ(registered(t), 0u) << "notification " << t;
    EXPECT_TRUE(timers("kr_l2_aging_timer").empty());
    EXPECT_TRUE(timers("kr_arp_dpa_aging_timer").empty());
    agent_env::clear_records();
    ASSERT_EQ(kr_l2_agent_init(), 0);
    EXPECT_FALSE(logged("L2INFRA_AG_REG_HANDLER_ERR"));
    EXPECT_FALSE(logged("L2INFRA_AG_INTERNAL_ERR"));
    const kr_agent_handler_t expect[] = {
        kr_l2_agent_vtep_update,   kr_l2_agent_vtep_update,       kr_l2_agent_vtep_get_update,
        kr_l2_agent_bd_config,     kr_l2_agent_seg_bd_config,     kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config,
        kr_l2_agent_pvlan_associate, kr_l2_agent_get_mac,         kr_l2_agent_get_mac_vlan,
        kr_l2_agent_flush_mac,     kr_l2_agent_rix_static_mac_req, kr_l2_agent_rix_dnld_smlist_cfg,
        kr_l2_agent_pc_set_load_balance, kr_l2_agent_aging_cfg,   kr_l2_agent_uufb_cfg,
        kr_l2_agent_config_psec,   kr_l2_agent_show_pc_ldbal_fwd, kr_l2_agent_set_vff_config};
    for (size_t i = 0; i < 18; i++) EXPECT_EQ(installed(kOpcodes[i]), expect[i]) << kOpcodes[i];
    for (uint32_t t : kNotifications) EXPECT_EQ(registered(t), 1u) << "notification " << t;
}

TEST_F(Core, TheAgingTimerRunsATenthOfTheAgingTimeAndNeverWithoutAPeriod)
{
    ASSERT_EQ(kr_l2_agent_init(), 0);
    struct Case {
        uint32_t age;
        int32_t period_us;
    };
    // Past ~6 h a tenth no longer fits the timer: the longest tick it takes.
    const Case cases[] = {{300, 30000000},    {25, 2000000},          {10, 1000000},         {9, 1000000},
                          {0, 1000000},       {21470, 2147000000},    {21480, 2147000000},   {UINT32_MAX, 2147000000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.age);
        kr_global_aging_disabled = 1;
        EXPECT_EQ(kr_restart_timer(c.age), 0);
        EXPECT_EQ(timers("kr_l2_aging_timer"), std::vector<int32_t>{c.period_us}) << "one timer";
        EXPECT_EQ(kr_global_aging_disabled, 0u);
    }
}

TEST_F(Core, AnAgingTimerThatDoesNotStartIsLoggedAndReported)
{
    ASSERT_EQ(kr_l2_agent_init(), 0);
    agent_env::clear_records();
    dpa_timer_set_allocator([](uint32_t) -> void * { return nullptr; }, aipc_kfree);
    const int rc = kr_restart_timer(300);
    dpa_timer_set_allocator(aipc_kmalloc, aipc_kfree);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(logged("L2INFRA_AG_TIMER_ERR Error Initializing L2 Aging timer"));
    EXPECT_TRUE(timers("kr_l2_aging_timer").empty());
    EXPECT_EQ(kr_restart_timer(300), 0);
    EXPECT_EQ(timers("kr_l2_aging_timer").size(), 1u);
}

TEST_F(Core, TheAgingTickAgesEveryBridgeDomainUnlessAgingIsOff)
{
    ASSERT_EQ(kr_l2_agent_init(), 0);
    ASSERT_EQ(kr_restart_timer(300), 0);
    kr_global_aging_disabled = 1;
    agent_env::clear_records();
    for (int i = 0; i < 10; i++) advance_us(30000000);
    EXPECT_EQ(count_calls(KR_OP_AGE_BD), 0u);
    kr_global_aging_disabled = 0;
    advance_us(30000000);
    advance_us(30000000);
    auto ticks = calls_of(KR_OP_AGE_BD);
    ASSERT_EQ(ticks.size(), 2u);
    for (const auto &t : ticks) {
        EXPECT_EQ(t.arg, 65535u);
        EXPECT_EQ(t.sent, (bytes{0, 0, 0, 0}));
        EXPECT_EQ(t.status, 0);
    }
    // A failing tick is logged and the next one tries again.
    status_of()[KR_OP_AGE_BD] = 2;
    advance_us(30000000);
    EXPECT_TRUE(logged("L2INFRA_AG_DP_ALL_FAILED dpa_kr_age_bd failed: error[2]"));
    status_of().erase(KR_OP_AGE_BD);
    advance_us(30000000);
    EXPECT_EQ(count_calls(KR_OP_AGE_BD), 4u);
}

// Until IP snooping handles operation 443 the data path refuses each tick's
// call with 2, and each refusal is logged; a handled one logs nothing.
TEST_F(Core, TheArpTickAsksForEveryBridgeDomainEverySixtySecondsWithoutABuffer)
{
    ASSERT_EQ(kr_l2_agent_init(), 0);
    agent_env::clear_records();
    advance_us(59000000);
    EXPECT_EQ(count_calls(KR_OP_ARP_AGE), 0u);
    advance_us(1000000);
    advance_us(60000000);
    auto ticks = calls_of(KR_OP_ARP_AGE);
    ASSERT_EQ(ticks.size(), 2u);
    size_t refused = 0;
    for (const auto &t : ticks) {
        EXPECT_EQ(t.arg, 65535u);
        EXPECT_EQ(t.flags, 16u) << "call only";
        EXPECT_TRUE(t.sent.empty());
        refused += t.status != 0;
    }
    EXPECT_EQ(log_count("L2INFRA_AG_DP_CALL_FAILED kr_arp_aging_timer_handler failed"), refused);
    for (int status : {1, 0}) {
        SCOPED_TRACE(status);
        status_of()[KR_OP_ARP_AGE] = status;
        agent_env::clear_records();
        EXPECT_EQ(kr_arp_aging_timer_handler(), status != 0 ? 1 : 0);
        EXPECT_EQ(logged("L2INFRA_AG_DP_CALL_FAILED kr_arp_aging_timer_handler failed"), status != 0);
    }
}

TEST_F(Core, CleanupsWithZeroCallNothing)
{
    kr_pvlan_cleanup(0);
    kr_psec_cleanup(0);
    kr_drop_cleanup(0);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logged("Skipping PVLAN cleanup"));
    EXPECT_TRUE(logged("ignoring psec cleanup"));
    EXPECT_TRUE(logged("ignoring drop cleanup"));
}

TEST_F(Core, APvlanCleanupWalksThePortsAndStopsAtTheFirstRefusedStep)
{
    kr_pvlan_cleanup(1);
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls()[0].op, KR_OP_PVLAN_TABLE_INIT);
    EXPECT_EQ(calls()[0].sent, (bytes{0, 0, 0, 0}));
    std::vector<uint32_t> cleaned;
    for (const auto &c : calls_of(KR_OP_PVLAN_PORT_CLEANUP)) {
        cleaned.push_back(c.arg);
        EXPECT_EQ(c.sent, (bytes{1, 0, 0, 0}));
    }
    // Every port of this host: the uplinks, the virtual ports and whatever the
    // host made itself below them, each once.
    for (uint32_t ltl : {17u, 18u, 49u, 54u}) EXPECT_NE(std::find(cleaned.begin(), cleaned.end(), ltl), cleaned.end());
    EXPECT_EQ(calls_of(KR_OP_GET_NEXT_VALID_PORT)[0].arg, 0xFFFFFFFFu);
    EXPECT_EQ(count_calls(KR_OP_GET_NEXT_VALID_PORT), cleaned.size() + 1);

    // A host without ports: the table is still reset, one walk step, no port.
    agent_env::clear_records();
    status_of()[KR_OP_GET_NEXT_VALID_PORT] = 3;
    kr_pvlan_cleanup(1);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].op, KR_OP_PVLAN_TABLE_INIT);
    EXPECT_EQ(calls()[1].op, KR_OP_GET_NEXT_VALID_PORT);
}

TEST_F(Core, PsecAndDropCleanupsResetTheirStateInTheDataPath)
{
    const uint32_t hwbd = make_bd(kVlanA);
    psec_on(50);
    ASSERT_EQ(psec_of(50)[KR_PSI_FLAGS_OFF] & KR_PSEC_ENABLED, KR_PSEC_ENABLED);
    add_mac(hwbd, mac_n(1), 0, KR_FTE_F_DROP | KR_FTE_F_STATIC);
    add_mac(hwbd, mac_n(2), 50, KR_FTE_F_STATIC);
    kr_drop_cleanup(1);
    EXPECT_FALSE(lookup_mac(hwbd, mac_n(1))) << "the drop entry went";
    EXPECT_TRUE(lookup_mac(hwbd, mac_n(2))) << "a static entry stays";
    kr_psec_cleanup(1);
    EXPECT_EQ(psec_of(50)[KR_PSI_FLAGS_OFF] & KR_PSEC_ENABLED, 0);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].op, KR_OP_DROP_INIT);
    EXPECT_EQ(calls()[1].op, KR_OP_PSEC_INIT);
    for (const auto &c : calls()) EXPECT_EQ(c.sent, (bytes{0, 0, 0, 0}));
}

}  // namespace
