// The beacon tick on a two-sub-group channel: the beacons each tick injects
// at the beacon port are captured from the switch and carried to the other
// sub-group as the upstream network would, or not. Beacons that stop
// reaching one side give the split on the sixth tick, the inactive
// sub-group, the designated sub-group moved and the virtual ports re-pinned;
// beacons crossing again give the recovery; the syslog texts are checked
// whole. Also the timer on the driven clock, a split action that only
// reports, and ticks beside the lanes' counting and the statistics operations.
#include "kr_dp_notify.h"
#include "krbeacon.h"
#include "krplatform_vmk.h"
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;
using Bytes = std::vector<uint8_t>;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

constexpr uint32_t kPc = 561;
const char *kUuid = "4c4c4544-0042-3510-8052-b4c04f4e4e31";

struct Syslog {
    uint32_t severity;
    std::string tag, text;
};

class Tick : public HostDataPath {
protected:
    void SetUp() override
    {
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        HostDataPath::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(kr_packet_init(), 0);
        dp_test::notify_tap_start();
        uint32_t len = (uint32_t)strlen(kUuid) + 1;
        ASSERT_EQ(kr_set_card_uuid(1, kUuid, &len), 0);
        bd20_ = make_vlan_bd(20);
        // Sub-group 0: vmnic0 and vmnic1 (LTL 17, 18); sub-group 1: vmnic2 and vmnic3 (19, 20).
        for (uint32_t ltl : {17u, 18u, 19u, 20u}) {
            kr_port_entry_t *e = make_port(ltl);
            e->pc_ltl = kPc;
            e->sub_grp_id = ltl < 19 ? 0 : 1;
            snprintf(e->ifname, sizeof e->ifname, "vmnic%u", ltl - 17);
        }
        pce_ = make_channel(0, {{17, 18}, {19, 20}});
        snprintf(entry(kPc)->ifname, sizeof entry(kPc)->ifname, "port-channel100");
        pce_->bcast_sgid = 1;
        kr_set_trunk_cbl_state(kPc, 20, 1);
        beacon_port();
        ASSERT_EQ(kr_beacon_init(), 0);
        dp_test::notify_take();
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_beacon_init();
        dp_test::notify_take();
        if (kr_packet_pool != nullptr) kr_packet_exit();
        HostDataPath::TearDown();
        if (kr_timer_queue != nullptr) {
            vmk_TimerQueueDestroy(kr_timer_queue);
            kr_timer_queue = nullptr;
        }
    }
    // LTL 16 with a host port behind it: what the module injects there is captured.
    void beacon_port()
    {
        kr_port_entry_t *e = make_port(KR_BEACON_PORT);
        vmksim_PortSpec desc;
        desc.kind = VMKSIM_PORT_VNIC;
        desc.clientName = "beacons";
        ASSERT_EQ(vmksim_PortCreate("dvs0", desc, &port16_), VMK_OK);
        ASSERT_EQ(vmksim_PortConnect(port16_), VMK_OK);
        ASSERT_EQ(vmksim_PortEnable(port16_), VMK_OK);
        {
            std::lock_guard<std::mutex> g(g_frames_mutex);
            g_port_ltl[port16_] = KR_BEACON_PORT;
        }
        device16_ = port16_;
        e->platform_device = &device16_;
    }
    // The beacons injected so far once 'n' have come: the helper world may be
    // slow on a loaded machine, so the wait is long; fewer fail the case.
    static std::vector<Frame> wait_frames(size_t n)
    {
        auto beacons = [] {
            size_t k = 0;
            for (const Frame &f : g_frames) k += f.ltl == KR_BEACON_PORT && f.bytes.size() == KR_BEACON_FRAME_SIZE;
            return k;
        };
        for (int i = 0; i < 3000; i++) {
            {
                std::lock_guard<std::mutex> g(g_frames_mutex);
                if (beacons() >= n) break;
            }
            usleep(10000);
        }
        std::vector<Frame> out;
        for (Frame &f : frames(0))
            if (f.ltl == KR_BEACON_PORT && f.bytes.size() == KR_BEACON_FRAME_SIZE) out.push_back(std::move(f));
        return out;
    }
    static void enable(uint8_t action = 2)
    {
        uint8_t cfg[KR_BEACON_CFG_SIZE] = {0x09, 0, 0, 0, 1, 0, 0, action};
        ASSERT_EQ(kr_beacon_set_cfg(0, cfg), 0);
    }
    // A context for 'f' from 'src' (a channel member: the channel, the member in orig_src_ltl).
    static uint32_t handle(const Bytes &f, uint32_t src, uint32_t member, kr_packet_ctx_t *seen = nullptr)
    {
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, src);
        memcpy(ctx->dmac, f.data(), 6);
        ctx->orig_src_ltl = member;
        uint32_t rc = 9;
        if (kr_is_beacon_pkt(ctx) == 1) rc = kr_beacon_packet_handler(ctx);
        if (seen != nullptr) *seen = *ctx;
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
        return rc;
    }
    // One tick, then the network: each beacon leaves on its member and reaches
    // the uplinks of the other sub-group unless it comes from 'cut' (a sub-group).
    // Returns the members that sent.
    std::vector<uint32_t> tick(int cut = -1)
    {
        kr_beacon_timer_handler();
        std::vector<uint32_t> senders;
        std::vector<Frame> got = wait_frames(2);
        EXPECT_EQ(got.size(), 2u) << "one beacon per sub-group";
        for (const Frame &f : got) {
            kr_packet_ctx_t out{};
            EXPECT_EQ(handle(f.bytes, KR_BEACON_PORT, 0, &out), 0u);
            uint32_t member = out.dest_ltl;
            EXPECT_EQ(out.vlan, 20u) << "the tracking VLAN";
            EXPECT_EQ(kr_get_be32(&f.bytes[KR_BEACON_SEQ_OFF]), kr_beacon_seq);
            senders.push_back(member);
            uint32_t sg = entry(member)->sub_grp_id;
            if ((int)sg == cut) continue;
            for (uint32_t rx : {17u, 18u, 19u, 20u}) {
                if (entry(rx)->sub_grp_id == sg) continue;
                EXPECT_EQ(handle(f.bytes, kPc, rx), 1u);
            }
        }
        std::sort(senders.begin(), senders.end());
        return senders;
    }
    static std::vector<Syslog> syslogs()
    {
        std::vector<Syslog> out;
        for (const dp_test::notice_t &n : dp_test::notify_take()) {
            if (n.type != KR_DP_NOTIFY_SYSLOG || n.data.size() < KR_SYSLOG_NOTIFY_SIZE) continue;
            out.push_back({kr_get_le32(&n.data[0]), std::string((const char *)&n.data[KR_SYSLOG_TAG_OFF]),
                           std::string((const char *)&n.data[KR_SYSLOG_TEXT_OFF])});
        }
        return out;
    }
    static std::vector<std::string> tags(const std::vector<Syslog> &logs)
    {
        std::vector<std::string> out;
        for (const Syslog &s : logs) out.push_back(s.tag);
        return out;
    }
    // Traffic on sub-group 0's first uplink (and on sub-group 1's when 'both').
    static void traffic(bool both)
    {
        entry(17)->rx_packets += 10;
        if (both) entry(19)->rx_packets += 10;
    }
    kr_port_entry_t *vm(uint32_t ltl, uint32_t sg)
    {
        kr_port_entry_t *e = make_port(ltl);
        e->native_vlan = 20;
        e->cbl_state = 1;
        set_u32(kr_add_bd_port, bd20_, ltl);
        e->pc_ltl_used = kPc;
        EXPECT_EQ(kr_update_pinned_sub_group_id(e, sg, 1), 0);
        return e;
    }

    vmk_PortID port16_ = 0;
    uint32_t device16_ = 0;
    uint32_t bd20_ = 0;
    kr_portchannel_entry_t *pce_ = nullptr;
};

TEST_F(Tick, BeaconsCrossingNormallyKeepTheChannelJoined)
{
    enable();
    for (int t = 1; t <= 8; t++) {
        SCOPED_TRACE(t);
        traffic(true);
        EXPECT_EQ(tick(), (std::vector<uint32_t>{17, 19})) << "slot 0 of each sub-group";
        EXPECT_EQ(pce_->split_mode, 0u);
    }
    std::vector<Syslog> logs = syslogs();
    EXPECT_EQ(tags(logs), (std::vector<std::string>{"NW_STATE_TRACKING_VLAN_CHANGE", "NW_STATE_TRACKING_INTERFACE_CHANGE",
                                                    "NW_STATE_TRACKING_INTERFACE_CHANGE"}));
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].text, "Tracking vlan for port-channel port-channel100 is set to 20.\n");
    EXPECT_EQ(logs[1].text, "Tracking interface for port-channel port-channel100, sub-group 0 is set to vmnic0.\n");
    EXPECT_EQ(logs[2].text, "Tracking interface for port-channel port-channel100, sub-group 1 is set to vmnic2.\n");
    EXPECT_EQ(logs[0].severity, 5u);
}

TEST_F(Tick, SplitOnTheSixthTickInactiveSubGroupDesignatedMovedAndRepinned)
{
    kr_port_entry_t *a = vm(60, 1);
    kr_port_entry_t *b = vm(61, 0);
    enable();
    // Sub-group 0's beacons stop reaching sub-group 1, and sub-group 1 receives nothing.
    for (int t = 1; t <= 5; t++) {
        SCOPED_TRACE(t);
        traffic(false);
        tick(0);
        EXPECT_EQ(pce_->split_mode, 0u);
        EXPECT_EQ(pce_->beacon_miss[0][1], (uint32_t)t);
        EXPECT_EQ(pce_->beacon_miss[1][0], 0u);
    }
    syslogs();
    traffic(false);
    tick(0);
    EXPECT_EQ(pce_->split_mode, 1u) << "sixth tick";
    std::vector<Syslog> logs = syslogs();
    ASSERT_EQ(tags(logs), (std::vector<std::string>{"NW_STATE_TRACKING_SPLIT_DETECTED",
                                                    "NW_STATE_TRACKING_INTERFACE_INACTIVE"}));
    EXPECT_EQ(logs[0].severity, 1u);
    EXPECT_EQ(logs[0].text,
              "Split-network detected in port-channel port-channel100 using network-state tracking mechanism on vlan 20.\n");
    EXPECT_EQ(logs[1].severity, 1u);
    EXPECT_EQ(logs[1].text, "Interface vmnic2, vmnic3 mapped to sg-id 1 of port-channel port-channel100 has been "
                            "in-activated as the ingress traffic counters were unchanged during current split-network mode.\n");
    EXPECT_EQ(pce_->sg_inactive[1], 1u);
    EXPECT_EQ(pce_->sg_inactive[0], 0u);
    EXPECT_EQ(pce_->bcast_sgid, 0u) << "the designated sub-group moved";
    EXPECT_EQ(a->pinned_sub_grp_id, 0u) << "re-pinned away from the inactive sub-group";
    EXPECT_EQ(b->pinned_sub_grp_id, 0u);
    EXPECT_EQ(pce_->num_pinned[1], 0u);
    EXPECT_EQ(pce_->num_pinned[0], 2u);

    // While the split lasts nothing is reported again.
    traffic(false);
    tick(0);
    EXPECT_TRUE(syslogs().empty());

    // Beacons cross again and sub-group 1 receives traffic: recovery and the sub-group is active.
    traffic(true);
    tick();
    EXPECT_EQ(pce_->split_mode, 1u) << "the miss count still stood at 7 when this tick aged it";
    traffic(true);
    tick();
    EXPECT_EQ(pce_->split_mode, 0u);
    logs = syslogs();
    ASSERT_EQ(tags(logs), (std::vector<std::string>{"NW_STATE_TRACKING_INTERFACE_ACTIVE",
                                                    "NW_STATE_TRACKING_RECOVERY_DETECTED"}));
    EXPECT_EQ(logs[0].severity, 5u);
    EXPECT_EQ(logs[0].text, "Interface vmnic2, vmnic3 mapped to sg-id 1 of port-channel port-channel100 has been activated again.\n");
    EXPECT_EQ(logs[1].severity, 5u);
    EXPECT_EQ(logs[1].text, "Split-network recovery detected in port-channel port-channel100 using network-state "
                            "tracking mechanism on vlan 20.\n");
    EXPECT_EQ(pce_->sg_inactive[1], 0u);
}

TEST_F(Tick, ReportOnlyActionRepinsNobodyAndOneSubGroupIsNeverExamined)
{
    kr_port_entry_t *a = vm(60, 1);
    enable(1);
    for (int t = 1; t <= 6; t++) {
        traffic(false);
        tick(0);
    }
    EXPECT_EQ(pce_->split_mode, 1u);
    EXPECT_EQ(pce_->sg_inactive[1], 1u);
    EXPECT_EQ(a->pinned_sub_grp_id, 1u) << "reported only";
    // Switching the action to re-pin while split re-pins at once.
    uint8_t cfg[KR_BEACON_CFG_SIZE] = {0x08, 0, 0, 0, 1, 0, 0, 2};
    ASSERT_EQ(kr_beacon_set_cfg(0, cfg), 0);
    EXPECT_EQ(a->pinned_sub_grp_id, 0u);

    // A channel with one populated sub-group sends nothing and keeps no state.
    set_members(0, 1, {});
    kr_beacon_set_cfg_defaults(0);
    enable();
    syslogs();
    kr_beacon_timer_handler();
    EXPECT_TRUE(frames(0).empty());
    EXPECT_EQ(pce_->tracking_vlan, 0u);
    EXPECT_TRUE(syslogs().empty());
}

TEST_F(Tick, TheTimerTicksOnTheDrivenClockAndTheSequenceWraps)
{
    enable();
    // The first tick comes with the interval, not before.
    vmksim_ClockAdvance(4999999);
    EXPECT_TRUE(frames(0).empty());
    vmksim_ClockAdvance(1);
    std::vector<Frame> got = wait_frames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(kr_get_be32(&got[0].bytes[KR_BEACON_SEQ_OFF]), 1u);
    // Disabling stops the timer: the clock moves on and nothing comes.
    uint8_t off[KR_BEACON_CFG_SIZE] = {0x01, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(kr_beacon_set_cfg(0, off), 0);
    vmksim_ClockAdvance(20000000);
    EXPECT_TRUE(frames(0).empty());
    EXPECT_EQ(pce_->tracking_vlan, 0u) << "disabling clears the state";

    // The sequence runs 0 .. 1500, then 0.
    kr_word_set(kr_beacon_on, 1);
    kr_word_set(kr_beacon_seq, 1499);
    kr_beacon_timer_handler();
    EXPECT_EQ(kr_beacon_seq, 1500u);
    kr_beacon_timer_handler();
    EXPECT_EQ(kr_beacon_seq, 0u);
    kr_word_set(kr_beacon_on, 0);
    EXPECT_EQ(wait_frames(4).size(), 4u);
}

// The tick sums the members' receive counters while the lanes count, a tool
// clears the members' statistics and the agent restores them.
TEST_F(Tick, TicksSumCountersBesideClearsAndRestores)
{
    enable();
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> ticks{0};
    // Traffic on sub-group 0 only: sub-group 1's sums read what its members
    // counted before their clears.
    kr_port_entry_t *const busy[2] = {entry(17), entry(18)};
    ASSERT_TRUE(busy[0] != nullptr && busy[1] != nullptr);
    std::thread lane([&] {
        while (!stop.load())
            for (kr_port_entry_t *e : busy) {
                // As the ingress stage counts a frame.
                kr_count_add(e->rx_packets, 1);
                kr_count_add(e->rx_bytes, 64);
            }
    });
    std::thread timer([&] {
        while (!stop.load()) {
            kr_beacon_timer_handler();
            ticks.fetch_add(1);
        }
    });
    uint8_t rec[8 * KR_PORT_STATS_FIELDS] = {};
    kr_put_le64(rec, 5);
    // Rounds go on, within a bound, until the tick has run beside them.
    for (uint32_t ops = 0; ops < 20000 && (ops < 200 || ticks.load() < 200); ops++) {
        // Every other round leaves the counters cleared until the next.
        for (uint32_t ltl : {17u, 18u, 19u, 20u}) {
            EXPECT_EQ(kr_clear_port_stats(ltl, nullptr), KR_DPA_STATUS_OK);
            if (ops % 2 == 0) {
                EXPECT_EQ(kr_set_port_stats(ltl, rec), KR_DPA_STATUS_OK);
            }
        }
        if (ops % 16 == 0) std::this_thread::yield();
    }
    stop.store(true);
    lane.join();
    timer.join();
    EXPECT_GT(ticks.load(), 0u);
    frames(0);
    // What was counted before a clear is what the next tick sums.
    entry(17)->rx_packets = 7;
    ASSERT_EQ(kr_clear_port_stats(17, nullptr), KR_DPA_STATUS_OK);
    EXPECT_EQ(entry(17)->rx_packets, 0u);
    EXPECT_EQ(entry(17)->rx_packets_before_clear, 7u);
}

}  // namespace
