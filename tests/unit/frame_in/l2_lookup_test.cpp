// The layer-2 lookup stage on the real port, bridge-domain and MAC tables:
// through the scheduler (a stand-in ingress that picks the VLAN's bridge
// domain, the real stage 7, a sink at stage 30) and, for single steps,
// called on a parsed context.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "frame_env.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "unit/dp_notify_tap.h"
#include "krporttable.h"
#include "kripdb.h"
#include "krbd.h"
#include "krcard.h"
#include "krdebug.h"
#include "krinband.h"
#include "krl2_lookup.h"
#include "krl2mcasttable.h"
#include "krl2table.h"
#include "krparse.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "unit/host_env.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

// SetUp makes the two access ports and the trunk uplink for each test, while the member and the
// channel exist only where a test creates them. Some expected log lines carry these numbers as
// text, such as "src 20 src_add_ltl 50" and "ltl 51", so a changed LTL must be changed there too.
constexpr uint32_t kVm1 = 50;
constexpr uint32_t kVm2 = 51;
constexpr uint32_t kUplink = 20;
constexpr uint32_t kMember = 21;
constexpr uint32_t kChannel = 561;
constexpr uint16_t kVlan = 100;
constexpr uint32_t kSwbd = 300;
constexpr uint16_t kNoBdVlan = 200;

using Mac = std::array<uint8_t, 6>;
// These addresses must agree with the captured frames: l2_a_to_b runs from A to B, l2_b_to_a the
// other way, and l2_vrrp is sent from kVrrpSrc. A's address is also spelled out in an expected log
// line.
constexpr Mac kHostA = {0x00, 0x11, 0x11, 0x11, 0x11, 0x01};
constexpr Mac kHostB = {0x00, 0x11, 0x11, 0x11, 0x11, 0x02};
constexpr Mac kVrrpSrc = {0x00, 0x00, 0x5E, 0x00, 0x01, 0x07};

uint8_t g_no_learn = 0;
std::vector<uint32_t> g_sent;   // dest_ltl of each context that reached the sink undropped

struct Notice {
    uint32_t type;
    std::vector<uint8_t> bytes;
};
std::vector<Notice> g_notices;

// The notifications queued on device 0 since the last look, into g_notices.
void collect_notices()
{
    // This appends. A test that wants only its own notices first collects and then clears
    // g_notices, which throws away whatever was queued before.
    for (dp_test::notice_t &n : dp_test::notify_take()) g_notices.push_back({n.type, std::move(n.data)});
}

// Ingress is not this stage's: give the frame its VLAN's bridge domain.
uint32_t stand_in_ingress(kr_packet_ctx_t *ctx)
{
    // The VLAN decides the domain, also for a frame sent untagged from an access port, which has
    // the port's VLAN by now. A VLAN without a domain is not stopped here; rejecting it is left to
    // stage 7, which is what some tests look at.
    ctx->bd = (uint16_t)kr_vlan_to_hwbd(ctx->vlan);
    ctx->no_learn = g_no_learn;
    return 0;
}
uint32_t pass(kr_packet_ctx_t *) { return 0; }
uint32_t sink(kr_packet_ctx_t *ctx)
{
    // A destination of 0 means that none was chosen. It is not recorded, but its packets are freed
    // below like the others.
    if (ctx->dest_ltl != 0) g_sent.push_back(ctx->dest_ltl);
    kr_platform_pktlist_free(ctx->pktlist);
    // The list has just been freed, so the context must not go on pointing at its packet.
    ctx->platform_pkt = nullptr;
    return 0;
}

class L2Lookup : public ::testing::Test {
protected:
    // Order matters here. The scheduler is restarted and emptied of its stages before the three
    // test stages go in, the bridge domain exists before the ports on its VLAN, and the packet
    // count is taken last so that it holds nothing of the test's own traffic.
    void SetUp() override
    {
        kr_scheduler_exit();
        ASSERT_EQ(kr_scheduler_init(), 0);
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
        kr_sched_register_stage(0, "Ingress", stand_in_ingress, nullptr, nullptr);
        kr_sched_register_stage(7, "Layer2", kr_layer2_lookup, nullptr, nullptr);
        kr_sched_register_stage(30, "Send", pass, sink, nullptr);
        kr_sched_control.persist_enabled.store(0);
        // With a virtual clock a test can step past the limit on how often an address moves
        // instead of waiting for it. The unit is a microsecond, so time starts at 10 seconds.
        ASSERT_TRUE(vmksim_ClockUseVirtual(10000000));
        kr_sched_stats_clear();
        saved_debug_ = kr_debug_print_krlayer2;
        // Many checks look for debug log lines, which need this level. The previous level is put
        // back in TearDown.
        kr_debug_print_krlayer2 = KR_DEBUG_ALL;
        dp_test::notify_tap_start();
        g_no_learn = 0;
        g_sent.clear();
        collect_notices();
        g_notices.clear();
        hwbd_ = make_bd(kSwbd, kVlan, 0);
        ASSERT_NE(hwbd_, 0u);
        ASSERT_EQ(kr_vlan_to_hwbd(kVlan), hwbd_);
        for (uint32_t ltl : {kVm1, kVm2}) ASSERT_NE(make_port(ltl, KR_PORT_MODE_ACCESS, kVlan), nullptr);
        ASSERT_NE(make_port(kUplink, KR_PORT_MODE_TRUNK, 1), nullptr);
        live_ = vmksim_PktLiveCount();
        log_clear();
    }
    void TearDown() override
    {
        // The lookup-only test leaves this switch on, so it has to be cleared here for the tests
        // that follow.
        kr_sched_control.l2_lookup_only.store(0);
        for (uint32_t ltl : {kVm1, kVm2, kUplink, kMember, kChannel}) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            // Not every test creates all five ports, so those without a valid entry are passed
            // over.
            if (e != nullptr && e->valid) {
                // Detaches whatever device the port points at, so that kr_destroy_port finds none.
                e->platform_device = nullptr;
                kr_destroy_port(ltl, nullptr);
            }
        }
        // The port-channel test fills entry 0 by hand. Destroying the ports is not relied on to
        // clear it.
        kr_pc_table_entry_init(0);
        uint32_t destroyer = KR_BD_CREATOR_AGENT;
        kr_bd_destroy(hwbd_, &destroyer, 0);
        kr_debug_print_krlayer2 = saved_debug_;
        kr_card.dpa_heartbeat = 0;
        kr_cache_cleanup();
        kr_scheduler_exit();
        // Leaves a freshly initialised scheduler behind, without this fixture's stages, for
        // whichever test runs next.
        kr_scheduler_init();
        vmksim_ClockUseReal();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
    }

    // One frame from 'src' through the scheduler. tci -1: untagged.
    static void run(uint32_t src, const char *frame, int32_t tci = -1)
    {
        // The assertion below returns from this helper only, not from the calling test. The
        // scheduler takes the packets and the sink or a drop frees them, while the list itself
        // stays with this function and is freed at the end.
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame(frame), tci), nullptr);
        kr_sched_packet_list(src, list, 0, -1);
        vmk_PktListFree(list);
    }
    // The counter adds up over a whole test, so tests with several cases compare it with a value
    // taken just before the step.
    static uint64_t drops() { return kr_stage_stats[7].drops.load(); }
    // Gives the LTL that owns the address, the domain's flood LTL when the address is unknown, and
    // 0 for a static drop entry. "Not learned" is therefore checked as equal to flood(), not as 0.
    uint32_t where(const Mac &mac) const { return kr_bd_mac_lookup(hwbd_, mac.data()); }
    uint32_t flood() const { return KR_BD_FLOOD_LTL(hwbd_); }
    void learn(const Mac &mac, uint32_t ltl)
    {
        // Writes the MAC table directly, without a frame, so none of the lookup's own checks or
        // notices take part.
        ASSERT_EQ(bridge_rtupdate(&ft, mac.data(), 0, 0, ltl, nullptr, 0, (uint16_t)hwbd_), 0);
    }
    static void set_dis_loop(uint32_t ltl, const kr_dis_loop_cfg_t &cfg)
    {
        // The port keeps its settings as encoded bytes, so they go through the same encoder that
        // the layout test checks. The port must exist, as its entry is used unchecked.
        kr_dis_loop_cfg_encode(&cfg, kr_get_ltl_port_entry(ltl)->dis_loop_cfg);
    }
    // A context of 'frame' parsed as from 'src' in the test's bridge domain.
    kr_packet_ctx_t *parsed(const char *frame, uint32_t src)
    {
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame(frame), kVlan), src);
        EXPECT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(src), 0, -1), 0u) << frame;
        ctx->bd = (uint16_t)hwbd_;
        return ctx;
    }
    // Counts since the last log_clear, so a loop over cases must clear the log for each case or it
    // would find the lines of an earlier one.
    static bool logged(const std::string &text) { return log_count(text) > 0; }

    uint32_t hwbd_ = 0;
    uint32_t saved_debug_ = 0;
    uint64_t live_ = 0;
};

// The same advertisement comes first from the virtual port, which learns its source, and then from
// the uplink, which looks like a loop. With the VRRP exemption both frames are sent and the
// address moves to LTL 20. Without it the second is dropped, one frame is sent and the address
// stays on LTL 50.
TEST_F(L2Lookup, LoopFromUplinkDroppedUnlessTheOwningPortExemptsIt)
{
    struct Case {
        const char *name;
        uint32_t protocols;   // on the port that learned the address
        bool passes;
    } cases[] = {
        {"VRRP exemption: passed and moved to the uplink", KR_DIS_LOOP_VRRP, true},
        {"HSRP exemption does not cover VRRP: a loop", KR_DIS_LOOP_HSRP, false},
        {"no exemption: a loop", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        g_sent.clear();
        // The passing case leaves the address on the uplink, so the domain is emptied to let each
        // case learn it on the virtual port again.
        kr_l2_remove_all((uint16_t)hwbd_);
        run(kVm1, "l2_vrrp");
        ASSERT_EQ(where(kVrrpSrc), kVm1) << "learned on the virtual port first";
        kr_dis_loop_cfg_t cfg{};
        cfg.protocols = c.protocols;
        // The exemption belongs to the port that owns the address, not to the uplink on which the
        // suspicious frame arrives.
        set_dis_loop(kVm1, cfg);
        vmksim_ClockAdvance(2000000);   // an address moves once a second at most
        uint64_t before = drops();
        run(kUplink, "l2_vrrp", kVlan);
        EXPECT_EQ(drops() - before, c.passes ? 0u : 1u);
        EXPECT_EQ(where(kVrrpSrc), c.passes ? kUplink : kVm1);
        EXPECT_EQ(g_sent.size(), c.passes ? 2u : 1u);
        EXPECT_EQ(logged("kr_layer2_lookup: It's a loop: src 20 src_add_ltl 50"), !c.passes);
        EXPECT_EQ(logged("kr_layer2_lookup: VRRP Adv Packet... !!!"), c.passes);
    }
}

// B is owned by vm1, which exempts nothing, and yet appears as a source on the uplink. A multicast
// advertisement in this position is dropped as a loop; a unicast frame must not even reach the
// check, so neither of its log lines may appear.
TEST_F(L2Lookup, UnicastFromUplinkIsNotLoopChecked)
{
    learn(kHostB, kVm1);
    kr_dis_loop_cfg_t cfg{};
    set_dis_loop(kVm1, cfg);
    run(kUplink, "l2_b_to_a", kVlan);
    EXPECT_FALSE(logged("It's a loop"));
    EXPECT_FALSE(logged("dis-loop-detect is not enabled"));
}

TEST_F(L2Lookup, SecureNewLearnDropsTheFrameAndTellsTheAgentOnce)
{
    struct Case {
        const char *name;
        uint8_t mode;
        uint16_t expect_vlan;
    } cases[] = {
        {"access port: the software bridge domain", KR_PORT_MODE_ACCESS, (uint16_t)kSwbd},
        {"private-VLAN host: its secondary VLAN", KR_PORT_MODE_PVLAN_HOST, 42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same port and address. Without emptying the domain the second case
        // would find the first one's pending entry and send no notice.
        kr_l2_remove_all((uint16_t)hwbd_);
        collect_notices();
        g_notices.clear();
        kr_port_entry_t *e = kr_get_ltl_port_entry(kVm2);
        e->portsec_flags |= KR_L2_PSEC_ON;
        // Four different bytes, so that a wrong byte order or offset in the notice shows up.
        e->if_index = 0x0A0B0C0D;
        e->cp_info.port_mode = c.mode;
        e->port_mode = c.mode;
        e->pvlan_type = 4;
        e->pvlan_primary = kVlan;
        e->pvlan_secondary = 42;
        uint64_t before = drops();
        run(kVm2, "l2_a_to_b");
        run(kVm2, "l2_a_to_b");   // still pending: dropped, not told again
        EXPECT_EQ(drops() - before, 2u);
        EXPECT_TRUE(g_sent.empty());
        collect_notices();
        ASSERT_EQ(g_notices.size(), 1u);
        const Notice &n = g_notices[0];
        EXPECT_EQ(n.type, KR_SMAC_NEW_LEARN_NOTIF);
        // The notice is 20 bytes, little-endian: LTL at 0, interface index at 4, port mode at 8, a
        // 16-bit VLAN or software domain at 12 and the source address at 14 to 19.
        ASSERT_EQ(n.bytes.size(), 20u);
        const uint8_t *b = n.bytes.data();
        EXPECT_EQ(kr_get_le32(b + 0), kVm2);
        EXPECT_EQ(kr_get_le32(b + 4), 0x0A0B0C0Du);
        EXPECT_EQ(kr_get_le32(b + 8), c.mode);
        EXPECT_EQ(kr_get_le16(b + 12), c.expect_vlan);
        EXPECT_EQ(Mac({b[14], b[15], b[16], b[17], b[18], b[19]}), kHostA);
    }
}

// Port security alone would drop this frame and tell the agent, as in the test above. With is_lisp
// set the secure step is skipped: the source is learned at once, the frame floods and no notice is
// queued.
TEST_F(L2Lookup, SecurePortWithOverlayLearnsTheOrdinaryWay)
{
    kr_port_entry_t *e = kr_get_ltl_port_entry(kVm2);
    e->portsec_flags |= KR_L2_PSEC_ON;
    e->is_lisp = 1;
    run(kVm2, "l2_a_to_b");
    EXPECT_EQ(g_sent, std::vector<uint32_t>{flood()});
    EXPECT_EQ(where(kHostA), kVm2);
    collect_notices();
    EXPECT_TRUE(g_notices.empty());
    EXPECT_TRUE(logged("lisp enabled, skip kr_secure_mac_update for ltl 51"));
}

// The rows with kNoBdVlan also fix the order of the checks. A frame that has both a bad source and
// an unused domain is reported for its source, so the address checks must come before the domain
// check.
TEST_F(L2Lookup, BadSourcesAndDomainsNotInUseAreDropped)
{
    struct Case {
        const char *name;
        uint32_t src;
        const char *frame;
        int32_t tci;
        const char *log;
    } cases[] = {
        {"destination equals source", kVm1, "l2_da_eq_sa", -1,
         "krlayer2 dropping DA==SA[00:11:11:11:11:01] ltl[0]"},
        {"destination equals source, domain not in use", kUplink, "l2_da_eq_sa", kNoBdVlan, "krlayer2 dropping DA==SA"},
        {"all-zero source", kVm1, "l2_zero_sa", -1, "krlayer2 dropping all-zeroes SA"},
        {"all-zero source, domain not in use", kUplink, "l2_zero_sa", kNoBdVlan, "krlayer2 dropping all-zeroes SA"},
        {"domain not in use", kUplink, "l2_a_to_b", kNoBdVlan, "krlayer2 dropping, bd not valid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        uint64_t before = drops();
        run(c.src, c.frame, c.tci);
        EXPECT_EQ(drops() - before, 1u);
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
    EXPECT_TRUE(g_sent.empty());
    // A is the source in several of these frames, so an entry for it would mean that a frame was
    // learned from before it was dropped.
    EXPECT_EQ(where(kHostA), flood()) << "nothing learned";
}

// Each frame teaches its source to the next. The first floods because B is unknown, the second
// finds A on vm1, the third finds B on vm2, and the broadcast floods under its own counter, which
// leaves the unknown-unicast count at 1.
TEST_F(L2Lookup, DestinationsFromTheMacTable)
{
    run(kVm1, "l2_a_to_b");   // A learned on vm1, B unknown: flood
    EXPECT_EQ(kr_sched_stat(KR_STAT_UCAST_FLOOD), 1u);
    run(kVm2, "l2_b_to_a");   // B learned on vm2, A known
    run(kVm1, "l2_a_to_b");
    run(kVm1, "l2_bcast");
    EXPECT_EQ(g_sent, (std::vector<uint32_t>{flood(), kVm1, kVm2, flood()}));
    EXPECT_EQ(kr_sched_stat(KR_STAT_UCAST_FLOOD), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_BCAST_FLOOD), 1u);

    // A static drop entry as destination.
    uint8_t rec[KR_BD_FT_ENTRY_SIZE] = {};
    kr_bd_ft_entry_t drop_entry{};
    memcpy(drop_entry.mac, kHostB.data(), 6);
    drop_entry.flags = KR_FTE_F_STATIC | KR_FTE_F_DROP;
    kr_bd_ft_entry_encode(&drop_entry, rec);
    // The learned entry for B goes first, so that the static one is added to a table without that
    // address.
    kr_l2_remove_addr((uint16_t)hwbd_, kHostB.data());
    ASSERT_EQ(kr_add_bd_ft_entry(hwbd_, rec), 0u);
    // A drop entry looks up as 0, unlike an unknown address, which gives the flood LTL. That 0
    // becomes the frame's destination and gets it dropped.
    ASSERT_EQ(where(kHostB), 0u);
    uint64_t before = drops();
    run(kVm1, "l2_a_to_b");
    EXPECT_EQ(drops() - before, 1u);
    EXPECT_TRUE(logged("kr_layer2_lookup: dest_ltl is 0"));
}

// A list's repeats of its source stamp the entry once; what the table learns
// holds for that list only: the next list, or one frame on its own, learns
// the source again after the entry went or moved.
TEST_F(L2Lookup, RepeatedSourceIsLearnedAgainInEveryList)
{
    // Unlike run(), this puts several copies of one frame into a single list, which is what makes
    // the source repeat within a list.
    auto run_list = [](uint32_t src, uint32_t frames) {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (uint32_t i = 0; i < frames; i++)
            kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame("l2_a_to_b")), nullptr);
        kr_sched_packet_list(src, list, 0, -1);
        vmk_PktListFree(list);
    };
    struct Case {
        const char *name;
        bool moved;          // else removed between the two lists
        uint32_t frames;     // of the second list
    } cases[] = {
        {"removed, then a list", false, 4},
        {"moved to another port, then a list", true, 4},
        {"removed, then a list of one", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run_list(kVm1, 4);
        ASSERT_EQ(where(kHostA), kVm1);
        if (c.moved)
            learn(kHostA, kVm2);
        else
            kr_l2_remove_addr((uint16_t)hwbd_, kHostA.data());
        // Confirms that the entry really left vm1, whether removed or moved. Otherwise the check
        // after the second list would pass without anything being learned.
        ASSERT_NE(where(kHostA), kVm1);
        run_list(kVm1, c.frames);
        EXPECT_EQ(where(kHostA), kVm1);
        kr_l2_remove_addr((uint16_t)hwbd_, kHostA.data());
    }
}

TEST_F(L2Lookup, NoLearnAndLookupOnly)
{
    g_no_learn = 1;
    run(kVm1, "l2_a_to_b");
    EXPECT_EQ(where(kHostA), flood()) << "no_learn: not learned";
    g_no_learn = 0;

    // Lookup-only goes further than no_learn: the source is not learned, and the check that the
    // domain is in use is skipped as well. The frame on VLAN 200, dropped in the test of bad
    // sources, is therefore flooded in domain 0.
    kr_sched_control.l2_lookup_only.store(1);
    run(kVm1, "l2_a_to_b");
    EXPECT_EQ(where(kHostA), flood()) << "lookup only: not learned";
    run(kUplink, "l2_a_to_b", kNoBdVlan);   // domain 0, not in use: looked up anyway
    EXPECT_EQ(g_sent, (std::vector<uint32_t>{flood(), flood(), KR_BD_FLOOD_LTL(0)}));
}

TEST_F(L2Lookup, LinkControlDestinations)
{
    struct Case {
        const char *name;
        const char *frame;
        uint8_t supervisor;   // in-band entry 0 valid: a supervisor is reachable
        bool device;
        uint32_t result;
        uint32_t dest;        // ~0u: the bridge domain's flood LTL
        // The context starts with a stage mask of 0, so finding KR_STAGE_MASK_INIT afterwards
        // shows that the lookup set it when redirecting the frame to the in-band port.
        bool mask_reset;
        size_t transmits;
        uint32_t from = kUplink;
    } cases[] = {
        {"a slow-protocols frame that is no LACPDU dropped", "l2_lacp", 1, false, 1, 0, false, 0},
        {"an LACPDU passed to the reachable supervisor", "l2_lacpdu", 1, false, 0, KR_LTL_INBAND, true, 0},
        {"an LACPDU while no supervisor is reachable dropped", "l2_lacpdu", 0, false, 1, 0, false, 0},
        {"spanning tree from a unicast source dropped", "l2_stp", 0, false, 1, 0, false, 0},
        {"own bridge protocol address dropped", "l2_own_bpdu", 0, false, 1, 0, false, 0},
        {"edge control protocol goes on", "l2_ecp", 0, false, 0, ~0u, false, 0},
        {"01-80-C2-00-00-14 goes on", "l2_lldp_14", 0, false, 0, ~0u, false, 0},
        {"HVR copied to the platform and sent on", "l2_hvr", 0, true, 0, KR_LTL_INBAND, true, 1},
        {"HVR without a device only sent on", "l2_hvr", 0, false, 0, KR_LTL_INBAND, true, 0},
        {"LACP from a virtual machine dropped unread", "l2_lacp", 0, true, 1, 0, false, 0, kVm1},
        {"HVR from a virtual machine neither copied nor sent on", "l2_hvr", 0, true, 1, 0, false, 0, kVm1},
    };
    // The uplink's host port, so that a copy can leave through the host's management port.
    ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    // Static, so that a port still pointing at it after an early return does not hold a dangling
    // pointer.
    static uint32_t device_stand_in;
    device_stand_in = dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic3");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_inb_mux_tbl[0].valid = c.supervisor;
        kr_set_port_platform_device(c.from, c.device ? &device_stand_in : nullptr);
        kr_packet_ctx_t *ctx = parsed(c.frame, c.from);
        ctx->stage_mask = 0;
        EXPECT_EQ(kr_layer2_lookup(ctx), c.result);
        EXPECT_EQ(ctx->dest_ltl, c.dest == ~0u ? flood() : c.dest);
        EXPECT_EQ(ctx->stage_mask, c.mask_reset ? KR_STAGE_MASK_INIT : 0u);
        // The count has to cover this case alone: the HVR row with a device expects one frame and
        // the row after it none.
        EXPECT_EQ(dp_test::host_mgmt_frames(), c.transmits);
        drop_ctx(ctx);
        kr_set_port_platform_device(c.from, nullptr);
        kr_inb_mux_tbl[0].valid = 0;
    }
    dp_test::host_stop();
}

TEST_F(L2Lookup, IgmpControlPuntedWhileSnoopingAndTheAgentIsUp)
{
    struct Case {
        const char *name;
        int64_t snoop;        // -1 no snooping entry
        uint8_t heartbeat;
        bool punted;
    } cases[] = {
        {"snooping, agent up: punted", 1, 1, true},
        {"snooping, headless: flooded", 1, 0, false},
        {"snooping off: flooded", 0, 1, false},
        {"no snooping entry: flooded", -1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_sched_stats_clear();
        // The snooping table's record of the domain: none, or its enabled byte.
        static kr_l2mcast_bd_t table[KR_MAX_HWBDS];
        // Only this domain's record is set. The table is static because the snooping code is
        // handed a pointer to it, which is taken back after the loop.
        table[hwbd_].enabled = c.snoop == 1 ? 1 : 0;
        kr_l2mcasttable_set_group_ptr(c.snoop >= 0 ? table : nullptr);
        kr_card.dpa_heartbeat = c.heartbeat;
        kr_packet_ctx_t *ctx = parsed("l2_igmp", kVm1);
        ctx->stage_mask = 0;
        // The IP protocol is read from the headers requested here. It must be 2, IGMP, or the
        // frame would flood as ordinary multicast and the punted row would fail for the wrong
        // reason.
        ASSERT_EQ(kr_packet_request_headers(ctx, 0xA0), 1u);
        ASSERT_EQ(ctx->ip_proto, 2);
        EXPECT_EQ(kr_layer2_lookup(ctx), 0u);
        EXPECT_EQ(ctx->dest_ltl, c.punted ? KR_LTL_INBAND : flood());
        EXPECT_EQ(ctx->stage_mask, c.punted ? KR_STAGE_MASK_INIT : 0u);
        // A punted frame goes to the in-band port instead of being flooded, so it must not be
        // counted as a multicast flood.
        EXPECT_EQ(kr_sched_stat(KR_STAT_MCAST_FLOOD), c.punted ? 0u : 1u);
        drop_ctx(ctx);
    }
    kr_l2mcasttable_set_group_ptr(nullptr);
}

TEST_F(L2Lookup, FloodCopiesFromANonDesignatedSubGroupAreDropped)
{
    uint8_t type[4];
    // kr_create_port takes the port type as four little-endian bytes, not as an integer.
    kr_put_le32(type, KR_PORT_TYPE_CHAN);
    ASSERT_EQ(kr_create_port(kChannel, type), 0);
    ASSERT_NE(make_port(kMember, KR_PORT_MODE_TRUNK, 1), nullptr);
    // Ties the channel to kr_portchannel_table[0], where the sub-groups are set up below: 0 and 1
    // have one port each, and the member belongs to 1. Unknown unicast arriving on the member
    // therefore passes when bcast_sgid is 1 and is blocked when it is 0.
    kr_get_ltl_port_entry(kChannel)->pc_entry_index = 0;
    kr_get_ltl_port_entry(kChannel)->port_mode = KR_PORT_MODE_TRUNK;
    kr_get_ltl_port_entry(kMember)->sub_grp_id = 1;
    kr_portchannel_table[0].num_ports[0] = 1;
    kr_portchannel_table[0].num_ports[1] = 1;
    struct Case {
        const char *name;
        const char *frame;
        uint32_t bcast_sgid;
        bool dest_known;      // B learned on vm1: a local destination
        uint32_t dest_sgid;   // the local destination's pinned sub-group (the member's is 1)
        uint32_t result;
        uint64_t uucast_blocked;
        bool mcast_flag;
    } cases[] = {
        {"unknown unicast on the non-designated sub-group", "l2_a_to_b", 0, false, 32, 1, 1, false},
        {"unknown unicast on the designated sub-group", "l2_a_to_b", 1, false, 32, 0, 0, false},
        {"IPv4 multicast passes, marked", "l2_mcast", 0, false, 32, 0, 0, true},
        {"broadcast is not checked", "l2_bcast", 0, false, 32, 0, 0, false},
        {"local destination the pinning allows", "l2_a_to_b", 0, true, 32, 0, 0, false},
        {"local destination against pinning", "l2_a_to_b", 0, true, 2, 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_sched_stats_clear();
        kr_get_ltl_port_entry(kVm1)->pinned_sub_grp_id = c.dest_sgid;
        kr_l2_remove_all((uint16_t)hwbd_);
        if (c.dest_known) learn(kHostB, kVm1);
        kr_portchannel_table[0].bcast_sgid = c.bcast_sgid;
        kr_packet_ctx_t *ctx = parsed(c.frame, kChannel);
        // The frame is parsed as coming from the channel, so the member it arrived on is filled in
        // by hand. The member's sub-group is what both checks compare.
        ctx->orig_src_ltl = kMember;
        EXPECT_EQ(kr_layer2_lookup(ctx), c.result);
        EXPECT_EQ(kr_sched_stat(KR_STAT_VPC_UUCAST_BLK), c.uucast_blocked);
        EXPECT_EQ((ctx->flags & KR_PKT_FLAG_IP_MCAST_MAC) != 0, c.mcast_flag);
        // Pinning has a counter of its own, apart from the unknown-unicast one. Only the last row,
        // where vm1 is pinned to 2 while the member is in 1, may raise it.
        EXPECT_EQ(kr_sched_stat(KR_STAT_VPC_SUBGRP_BLK), c.dest_sgid == 2 ? 1u : 0u) << "the pinning check's drop";
        // The bit is set for a known local destination, also in the row that the pinning check
        // then drops.
        EXPECT_EQ((ctx->flags & 0x20) != 0, c.dest_known);
        drop_ctx(ctx);
    }
    kr_get_ltl_port_entry(kVm1)->pinned_sub_grp_id = KR_NO_SUB_GROUP;
}

TEST_F(L2Lookup, OverlaySegmentsSourcePortsAndTheIpDatabase)
{
    const Mac nlb = {0x02, 0xBF, 0x0A, 0x00, 0x00, 0x05};
    // The overlay's preparation is the real one, without an encapsulation
    // interface: an unknown destination floods locally, and one for the
    // segment's gateways only has nowhere to go.
    struct Case {
        const char *name;
        uint32_t segment_id;
        uint32_t encap_mode;
        bool gw_only;         // a replication segment with MAC distribution
        uint32_t src;         // the frame's source LTL after parsing on vm1
        uint32_t seg_vlan_mode;
        uint16_t sgt;
        uint8_t automac_off;
        const Mac *smac;
        uint32_t result;
        uint32_t dest;        // ~0u: the flood LTL
        uint32_t ipdb;        // the frame's sender learnt (10.1.1.1)
        const char *log;
    } cases[] = {
        {"segment prepared by the overlay: local flood", 5000, 0, false, kVm1, 0, 0, 0, nullptr, 0, ~0u, 0,
         "kr_layer2_lookup: Pkt in Segment 5000. Call Segment Encap Prep code"},
        {"segment refused by the overlay", 5000, 0, true, kVm1, 0, 0, 0, nullptr, 1, 0, 0,
         "kr_layer2_lookup: Pkt in Segment 5000. Call Segment Encap Prep code"},
        {"native-encapsulation domain: ordinary lookup", 5000, 1, false, kVm1, 0, 0, 0, nullptr, 0, ~0u, 0,
         nullptr},
        {"source without a port entry", 0, 0, false, 70, 0, 0, 0, nullptr, 1, 0, 0,
         "kr_layer2_lookup: BDP (or) Port entry is NULL for LTL 70.Packet dropped."},
        {"segment VLAN mode feeds the IP database", 0, 0, false, kVm1, 1, 0, 0, nullptr, 0, ~0u, 1, nullptr},
        {"security group tag feeds the IP database", 0, 0, false, kVm1, 0, 7, 0, nullptr, 0, ~0u, 1, nullptr},
        {"cluster MAC with auto-learning off dropped", 0, 0, false, kVm1, 0, 0, 1, &nlb, 1, 0, 0,
         "Dropping packet with MS-NLB cluster MAC (auto-mac-learning is disabled)"},
        {"cluster MAC with auto-learning on", 0, 0, false, kVm1, 0, 0, 0, &nlb, 0, ~0u, 0, nullptr},
    };
    kr_port_entry_t *vm1 = kr_get_ltl_port_entry(kVm1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        kr_ipdb_entry_t sender{};
        sender.ip_addr = 0x0a010101;
        sender.ltl = kVm1;
        sender.bd = hwbd_;
        kr_ipdb_unlearn_ip(&sender);
        kr_bd_table[hwbd_].encap_mode = c.encap_mode;
        kr_bd_table[hwbd_].segment_mode = c.gw_only ? 1 : 0;
        kr_bd_table[hwbd_].segment_feature = c.gw_only ? 1 : 0;
        vm1->seg_vlan_mode = c.seg_vlan_mode;
        vm1->sgt = c.sgt;
        vm1->automac_learning_disable = c.automac_off;
        kr_packet_ctx_t *ctx = parsed("l2_a_to_b", kVm1);
        // Changed only after parsing, which needs a real port. LTL 70 has no entry, so the lookup
        // itself has to notice that.
        ctx->src_ltl = c.src;
        ctx->segment_id = c.segment_id;
        // Replaces the source in the context alone; the packet's bytes stay as captured.
        if (c.smac != nullptr) memcpy(ctx->smac, c.smac->data(), 6);
        EXPECT_EQ(kr_layer2_lookup(ctx), c.result);
        EXPECT_EQ(ctx->dest_ltl, c.dest == ~0u ? flood() : c.dest);
        EXPECT_EQ(kr_ipdb_total_ips(), c.ipdb);
        dp_test::notify_take();   // the IP database's notices
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
        drop_ctx(ctx);
    }
    // The table slot is not owned by this test, so the overlay settings are cleared rather than
    // left for a later domain in the same slot.
    kr_bd_table[hwbd_].encap_mode = 0;
    kr_bd_table[hwbd_].segment_mode = 0;
    kr_bd_table[hwbd_].segment_feature = 0;
    vm1->seg_vlan_mode = 0;
    vm1->sgt = 0;
    vm1->automac_learning_disable = 0;
}

TEST_F(L2Lookup, LoopExemptionRules)
{
    // The addresses differ only in the last byte, which makes the limits of the custom range easy
    // to see. With 0x10 to 0x20, the top 0x20 still matches, while 0x21 and 0x0F do not.
    auto mac = [](uint8_t last) { return Mac{0, 0, 0, 0, 0, last}; };
    struct Case {
        const char *name;
        const char *frame;
        uint32_t protocols;
        Mac low, high;
        uint16_t port_no, ip_proto;
        std::array<uint8_t, 4> dest_ip;
        const Mac *smac;      // replaces the frame's source when set
        uint32_t expect;
    };
    const Mac range_in = mac(0x20), above = mac(0x21), below = mac(0x0F), quma = {0x02, 0x6D, 0xE4, 0xFE, 0x1B, 0x33};
    // In the custom rows a field left at zero matches anything, and the fields that are set must
    // all match. The HSRP hello passes with protocol 17 and port 1985 but fails with port 53,
    // although the protocol still fits.
    const Case cases[] = {
        {"nothing disabled", "l2_vrrp", 0, {}, {}, 0, 0, {}, nullptr, 0},
        {"VRRP bit", "l2_vrrp", KR_DIS_LOOP_VRRP, {}, {}, 0, 0, {}, nullptr, 1},
        {"CARP bit covers VRRP", "l2_vrrp", KR_DIS_LOOP_CARP, {}, {}, 0, 0, {}, nullptr, 1},
        {"HSRP bit on VRRP", "l2_vrrp", KR_DIS_LOOP_HSRP, {}, {}, 0, 0, {}, nullptr, 0},
        {"HSRP hello", "l2_hsrp", KR_DIS_LOOP_HSRP, {}, {}, 0, 0, {}, nullptr, 1},
        {"HSRP to 224.0.0.102", "l2_hsrp_102", KR_DIS_LOOP_HSRP, {}, {}, 0, 0, {}, nullptr, 0},
        {"QUMA source", "l2_bcast", KR_DIS_LOOP_QUMA, {}, {}, 0, 0, {}, &quma, 1},
        {"QUMA bit, other source", "l2_bcast", KR_DIS_LOOP_QUMA, {}, {}, 0, 0, {}, nullptr, 0},
        {"custom, all open", "l2_bcast", KR_DIS_LOOP_CUSTOM, {}, {}, 0, 0, {}, nullptr, 1},
        {"custom range, top", "l2_bcast", KR_DIS_LOOP_CUSTOM, mac(0x10), mac(0x20), 0, 0, {}, &range_in, 1},
        {"custom range, above", "l2_bcast", KR_DIS_LOOP_CUSTOM, mac(0x10), mac(0x20), 0, 0, {}, &above, 0},
        {"custom range, below", "l2_bcast", KR_DIS_LOOP_CUSTOM, mac(0x10), mac(0x20), 0, 0, {}, &below, 0},
        {"custom destination 10.0.0.1", "l2_bcast", KR_DIS_LOOP_CUSTOM, {}, {}, 0, 0, {10, 0, 0, 1}, nullptr, 1},
        {"custom destination 10.0.0.9", "l2_bcast", KR_DIS_LOOP_CUSTOM, {}, {}, 0, 0, {10, 0, 0, 9}, nullptr, 0},
        {"custom protocol 17 on VRRP", "l2_vrrp", KR_DIS_LOOP_CUSTOM, {}, {}, 0, 17, {}, nullptr, 0},
        {"custom protocol 112 on VRRP", "l2_vrrp", KR_DIS_LOOP_CUSTOM, {}, {}, 0, 112, {}, nullptr, 1},
        {"custom UDP port 1985", "l2_hsrp", KR_DIS_LOOP_CUSTOM, {}, {}, 1985, 17, {}, nullptr, 1},
        {"custom UDP port 53", "l2_hsrp", KR_DIS_LOOP_CUSTOM, {}, {}, 53, 17, {}, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_dis_loop_cfg_t cfg{};
        cfg.protocols = c.protocols;
        memcpy(cfg.mac_low, c.low.data(), 6);
        memcpy(cfg.mac_high, c.high.data(), 6);
        cfg.port_no = c.port_no;
        cfg.ip_proto = c.ip_proto;
        memcpy(cfg.dest_ip, c.dest_ip.data(), 4);
        set_dis_loop(kVm1, cfg);
        kr_packet_ctx_t *ctx = parsed(c.frame, kUplink);
        if (c.smac != nullptr) memcpy(ctx->smac, c.smac->data(), 6);
        // The settings are those of the port passed in, here vm1, while the context says the frame
        // came from the uplink.
        EXPECT_EQ(kr_check_disable_loop_detect(kVm1, ctx), c.expect);
        drop_ctx(ctx);
    }

    log_clear();
    kr_packet_ctx_t *ctx = parsed("l2_vrrp", kUplink);
    // Without a port entry there are no settings to read, so the answer is 0, no exemption, and
    // the failure is logged.
    EXPECT_EQ(kr_check_disable_loop_detect(77, ctx), 0u) << "port without an entry";
    EXPECT_TRUE(logged("L2INFRA_CANNOT_GET_DIS_LOOP_DETECT_CFG kr_check_disable_loop_detect: Can't get cfg for 77"));
    drop_ctx(ctx);
}

TEST_F(L2Lookup, DisLoopSettingsLayout)
{
    // The 24 bytes are the protocol bits (4, little-endian), the low and high addresses (6 each),
    // the port and the IP protocol (2 each, little-endian) and the destination address in network
    // order. For the port, 0xC1 0x07 reads as 0x07C1, which is 1985.
    const uint8_t bytes[KR_DIS_LOOP_CFG_SIZE] = {0x03, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                  0xC1, 0x07, 0x11, 0x00, 10, 0, 0, 1};
    kr_dis_loop_cfg_t cfg{};
    kr_dis_loop_cfg_decode(bytes, &cfg);
    EXPECT_EQ(cfg.protocols, 3u);
    EXPECT_EQ(cfg.mac_low[0], 1);
    EXPECT_EQ(cfg.mac_high[5], 12);
    EXPECT_EQ(cfg.port_no, 1985);
    EXPECT_EQ(cfg.ip_proto, 17);
    EXPECT_EQ(kr_get_be32(cfg.dest_ip), 0x0A000001u);
    uint8_t out[KR_DIS_LOOP_CFG_SIZE];
    // Encoding the decoded settings must give back the same bytes, so a field moved in only one of
    // the two functions is caught.
    kr_dis_loop_cfg_encode(&cfg, out);
    EXPECT_EQ(memcmp(out, bytes, sizeof out), 0);
}

TEST_F(L2Lookup, SegmentUpdateLearnsTheRemoteEndpoint)
{
    EXPECT_EQ(kr_l2_seg_update((uint16_t)hwbd_, kHostA.data(), kUplink, 0x0A000063, 0), 0);
    uint8_t mac[6];
    memcpy(mac, kHostA.data(), 6);
    uint8_t rec[KR_BD_FT_ENTRY_SIZE] = {};
    ASSERT_EQ(kr_lookup_bd_ft_entry(hwbd_, mac, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec + KR_FTE_LTL), kUplink);
    EXPECT_EQ(kr_get_le32(rec + KR_FTE_REMOTE_VTEP), 0x0A000063u);

    // A locally learned address moves only with permission.
    learn(kHostB, kVm1);
    // The last argument is the permission to move. Without it the call returns 1 and B stays on
    // vm1; with it, and with the clock stepped on by two seconds, the call returns 0 and B moves
    // to the uplink.
    EXPECT_EQ(kr_l2_seg_update((uint16_t)hwbd_, kHostB.data(), kUplink, 0x0A000064, 0), 1);
    EXPECT_EQ(where(kHostB), kVm1);
    vmksim_ClockAdvance(2000000);
    EXPECT_EQ(kr_l2_seg_update((uint16_t)hwbd_, kHostB.data(), kUplink, 0x0A000064, 1), 0);
    EXPECT_EQ(where(kHostB), kUplink);

    struct Case {
        const char *name;
        uint16_t hwbd;
        uint32_t ltl;
        const char *log;
    } cases[] = {
        {"domain not in use", 77, kUplink, "L2INFRA_BD_NOT_FOUND kr_l2_seg_update: Can't get BD for 77"},
        {"port without an entry", 0, 30,
         "L2INFRA_CANNOT_GET_PORT_ENTRY kr_l2_seg_update: kr_get_ltl_port_entry_valid(30) = NULL"},
    };
    // An address no other step uses, so finding the flood LTL for it later can only mean that it
    // was not learned.
    const Mac fresh = {0x00, 0x22, 0x22, 0x22, 0x22, 0x22};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        // A domain of 0 in the table stands for the test's own domain, whose number is known only
        // at run time.
        uint16_t bd = c.hwbd != 0 ? c.hwbd : (uint16_t)hwbd_;
        // The result is 0 here as well, the same as for a successful update, so only the MAC table
        // and the log show that nothing was learned.
        EXPECT_EQ(kr_l2_seg_update(bd, fresh.data(), c.ltl, 0x0A000065, 0), 0);
        EXPECT_EQ(kr_bd_mac_lookup(bd, fresh.data()), KR_BD_FLOOD_LTL(bd)) << "nothing learned";
        EXPECT_TRUE(logged(c.log));
    }
}

}  // namespace
