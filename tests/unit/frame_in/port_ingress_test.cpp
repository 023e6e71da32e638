// The port ingress stage on the real port, port-channel and bridge-domain
// tables: admission scenarios run through the scheduler (stage 0 real, later
// stages probes), the stage's single decisions on a context, the list
// function's counters and the single-packet path's ingress step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krbeacon.h"
#include "frame_env.h"
#include "krpktlog.h"
#include "krbd.h"
#include "krcard.h"
#include "krdebug.h"
#include "kregress_neighbours.h"
#include "krflood_neighbours.h"
#include <cstdint>
#include "krpacket.h"
#include "krporttable.h"
#include "krinband.h"
#include "krecp.h"
#include "krlacp.h"
#include "krport_inband.h"
#include "krdbus.h"
#include "krspan.h"
#include "kr_dp_threads.h"
#include "krvsim.h"
#include "kr_l3_module.h"
#include "krlisp.h"
#include "krparse.h"
#include "krport_ingress.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

constexpr uint32_t kVport = 50;
constexpr uint32_t kUplink = 20;
constexpr uint32_t kOtherUplink = 21;
constexpr uint32_t kPc = 561;

// What the first stage after ingress saw.
struct Seen {
    bool reached = false;
    uint32_t src_ltl = 0, orig_src_ltl = 0, dest_ltl = 0, segment_id = 0;
    uint16_t vlan = 0, bd = 0;
    uint8_t no_learn = 0, unmatchable = 0, cos = 0;
};
Seen g_seen;

uint32_t probe(kr_packet_ctx_t *ctx)
{
    g_seen = {true,     ctx->src_ltl, ctx->orig_src_ltl, ctx->dest_ltl, ctx->segment_id,
              ctx->vlan, ctx->bd,     ctx->no_learn,     ctx->unmatchable, ctx->cos};
    return KR_STAGE_CONTINUE;
}
uint32_t pass(kr_packet_ctx_t *) { return KR_STAGE_CONTINUE; }
uint32_t release(kr_packet_ctx_t *ctx)
{
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}

// The module's own injection into 'hwbd'.
std::vector<uint8_t> frame_with_bd(uint32_t hwbd)
{
    std::vector<uint8_t> f = pcap_frame("injected_bd");
    f[14] = (uint8_t)(hwbd >> 8);
    f[15] = (uint8_t)hwbd;
    return own_injection(f);
}

class PortIngress : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_scheduler_exit();
        ASSERT_EQ(kr_scheduler_init(), 0);
        for (uint32_t s = 1; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
        kr_sched_register_stage(7, "Probe", probe, nullptr, nullptr);
        kr_sched_register_stage(30, "Send", pass, release, nullptr);
        kr_sched_control.persist_enabled.store(0);
        kr_sched_stats_clear();
        saved_debug_ = kr_debug_print_krport;
        kr_debug_print_krport = KR_DEBUG_ALL;
        kr_pvlan_table_init(0, nullptr);   // every VLAN its own primary, as at the data path's start
        bd10_ = make_bd(10, 10, 0);
        bd20_ = make_bd(20, 20, 0);
        bd30_ = make_bd(30, 30, 0);
        ASSERT_NE(bd10_, 0u);
        ASSERT_NE(bd20_, 0u);
        ASSERT_NE(bd30_, 0u);
        live_ = vmksim_PktLiveCount();
        log_clear();
    }
    void TearDown() override
    {
        kr_drop_ingress = 0;
        kr_beacon_on = 0;
        kr_ltl_l3_ctrl = 0;
        for (uint32_t ltl : {kVport, kUplink, kOtherUplink, kPc}) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            if (e != nullptr && e->valid) kr_destroy_port(ltl, nullptr);
        }
        kr_portchannel_table[0] = kr_portchannel_entry_t{};
        for (uint32_t hwbd : {bd10_, bd20_, bd30_}) {
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(hwbd, &destroyer, 0);
        }
        kr_cache_cleanup();
        kr_scheduler_exit();
        kr_scheduler_init();
        kr_debug_print_krport = saved_debug_;
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
    }
    // One frame from 'src' through the scheduler.
    static void run(uint32_t src, const std::vector<uint8_t> &frame, int32_t tci)
    {
        g_seen = Seen{};
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        kr_platform_pktlist_enqueue(list, make_pkt(frame, tci), nullptr);
        kr_sched_packet_list(src, list, 0, -1);
        vmk_PktListFree(list);
    }
    // Uplink 20 as a member of port channel 561 on 'sgid'; the channel has
    // ports in sub-groups 0 and 1 and broadcasts on sub-group 1.
    void make_channel_member(uint32_t sgid)
    {
        uint8_t buf[4] = {KR_PORT_TYPE_CHAN, 0, 0, 0};
        ASSERT_EQ(kr_create_port(kPc, buf), 0);
        kr_port_entry_t *pc = kr_get_ltl_port_entry(kPc);
        pc->native_vlan = 10;
        pc->cbl_state = KR_CBL_FWD;
        pc->pc_entry_index = 0;
        kr_portchannel_entry_t &pce = kr_portchannel_table[0];
        pce.pc_ltl = kPc;
        pce.num_ports[0] = 1;
        pce.num_ports[1] = 1;
        pce.bcast_sgid = 1;
        kr_port_entry_t *m = make_port(kUplink, KR_PORT_MODE_ACCESS, 10);
        m->pc_ltl = kPc;
        m->pc_entry_index = 0;
        m->sub_grp_id = sgid;
    }
    uint32_t bd10_ = 0, bd20_ = 0, bd30_ = 0;
    uint32_t saved_debug_ = 0;
    uint64_t live_ = 0;
};

// ---- Scenarios through the scheduler ------------------------------------------------------------

enum class Setup {
    access10,            // vport 50, access, native 10, forwarding
    access10_blocked,    // the same, not forwarding
    trunk_uplink,        // uplink 20, trunk, native 10; only VLAN 20 forwards (VLAN 30 has a domain too)
    trunk_vport_no_set,  // vport 50, trunk, no per-VLAN set
    trunk_vport,         // vport 50, trunk, any VLAN (injection)
    member_sg0,          // uplink 20 on sub-group 0 of channel 561
    member_sg1,          // the same on sub-group 1
    uplink_non_dr,       // standalone uplink 20, access 10; VLAN 10's receiver is uplink 21
};

struct Scenario {
    const char *name;
    Setup setup;
    uint32_t src;
    const char *frame;
    int32_t tci;
    int inject_bd;              // injected frames: -1 VLAN 10's domain, else the number patched in
    bool passes;                // reached the stage after ingress
    uint32_t seen_src, seen_orig;
    uint16_t seen_vlan;
    int seen_bd;                // -1 VLAN 10's, -2 VLAN 20's
    uint8_t no_learn, unmatchable;
    uint64_t ingress_drops;     // charged to stage 0
    uint64_t rx_drops;          // on the receiving port
    uint64_t rx_packets;        // counted by the list stage, dropped or not
    kr_sched_stat_t counter;    // KR_STAT_COUNT: none
    const char *log;
};

TEST_F(PortIngress, AdmissionScenarios)
{
    const Scenario rows[] = {
        {"untagged on access 10", Setup::access10, kVport, "udp_64", -1, 0, true, kVport, 0, 10, -1, 0, 0, 0, 0, 1,
         KR_STAT_COUNT, nullptr},
        {"tagged 10 on access 10", Setup::access10, kVport, "udp_64", 10, 0, true, kVport, 0, 10, -1, 0, 0, 0, 0, 1,
         KR_STAT_COUNT, nullptr},
        {"tagged 20 on access 10: refused by the parse", Setup::access10, kVport, "udp_64", 20, 0, false, 0, 0, 0, 0, 0,
         0, 0, 1, 0, KR_STAT_IDS_ACCESS_VLAN, nullptr},
        {"access VLAN not forwarding", Setup::access10_blocked, kVport, "udp_64", -1, 0, false, 0, 0, 0, 0, 0, 0, 1, 0,
         1, KR_STAT_COUNT, "kr_port_ingress_stage: CBL VLAN Check drop"},
        {"injected from an uplink: refused by the parse", Setup::trunk_uplink, kUplink, "injected_bd",
         KR_INJECT_VLAN, -1, false, 0, 0, 0, 0, 0, 0, 0, 1, 0, KR_STAT_BD_INJ_NON_VIRT, nullptr},
        {"injected from a virtual port", Setup::trunk_vport, kVport, "injected_bd", KR_INJECT_VLAN, -1, true, kVport, 0,
         0, -1, 0, 1, 0, 0, 1, KR_STAT_COUNT, "Inject: srcltl 50"},
        {"injected into a domain not in use", Setup::trunk_vport, kVport, "injected_bd", KR_INJECT_VLAN, 4000, false, 0,
         0, 0, 0, 0, 0, 1, 1, 1, KR_STAT_COUNT, "Can't get a BD entry for BD 4000: drop"},
        {"BPDU in the non-forwarding native VLAN", Setup::trunk_uplink, kUplink, "ingress_bpdu", -1, 0, true, kUplink,
         0, 10, -1, 0, 0, 0, 0, 1, KR_STAT_COUNT, nullptr},
        {"BPDU in another non-forwarding VLAN", Setup::trunk_uplink, kUplink, "ingress_bpdu", 30, 0, false, 0, 0, 0, 0,
         0, 0, 1, 0, 1, KR_STAT_COUNT, "CBL VLAN Check drop"},
        {"unicast in the non-forwarding native VLAN", Setup::trunk_uplink, kUplink, "udp_64", -1, 0, false, 0, 0, 0, 0,
         0, 0, 1, 0, 1, KR_STAT_COUNT, "CBL VLAN Check drop"},
        {"forwarding trunk VLAN", Setup::trunk_uplink, kUplink, "udp_64", 20, 0, true, kUplink, 0, 20, -2, 0, 0, 0, 0,
         1, KR_STAT_COUNT, nullptr},
        {"trunk without a per-VLAN set admits", Setup::trunk_vport_no_set, kVport, "udp_64", 10, 0, true, kVport, 0,
         10, -1, 0, 0, 0, 0, 1, KR_STAT_COUNT, "CBL state is NULL ltl 50"},
        {"broadcast on a non-designated sub-group", Setup::member_sg0, kUplink, "ingress_bcast", -1, 0, false, 0, 0, 0,
         0, 0, 0, 1, 0, 1, KR_STAT_VPC_BCAST_BLK, "Dropping duplicate src 20 pc_ltl 561"},
        {"broadcast on the designated sub-group", Setup::member_sg1, kUplink, "ingress_bcast", -1, 0, true, kPc,
         kUplink, 10, -1, 0, 0, 0, 0, 1, KR_STAT_VPC_BCAST_FWD, nullptr},
        {"unicast on a non-designated sub-group", Setup::member_sg0, kUplink, "udp_64", -1, 0, true, kPc, kUplink, 10,
         -1, 0, 0, 0, 0, 1, KR_STAT_COUNT, nullptr},
        {"broadcast from an uplink that is not the receiver", Setup::uplink_non_dr, kUplink, "ingress_bcast", -1, 0,
         false, 0, 0, 0, 0, 0, 0, 1, 1, 1, KR_STAT_FLOOD_RX_BLK, "Dropping duplicate flood/mcast on non-DR LTL 20"},
        {"IPv4 multicast from an uplink that is not the receiver", Setup::uplink_non_dr, kUplink, "ingress_mcast", -1,
         0, false, 0, 0, 0, 0, 0, 0, 1, 1, 1, KR_STAT_FLOOD_RX_BLK, nullptr},
        {"unicast from an uplink that is not the receiver", Setup::uplink_non_dr, kUplink, "udp_64", -1, 0, true,
         kUplink, 0, 10, -1, 0, 0, 0, 0, 1, KR_STAT_COUNT, nullptr},
    };
    for (const Scenario &r : rows) {
        SCOPED_TRACE(r.name);
        kr_port_entry_t *port = nullptr;
        switch (r.setup) {
        case Setup::access10:
        case Setup::access10_blocked:
            port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
            port->cbl_state = r.setup == Setup::access10 ? KR_CBL_FWD : 0;
            break;
        case Setup::trunk_uplink:
            port = make_port(kUplink, KR_PORT_MODE_TRUNK, 10);
            kr_set_trunk_cbl_state(kUplink, 20, KR_CBL_FWD);
            break;
        case Setup::trunk_vport_no_set:
        case Setup::trunk_vport:
            port = make_port(kVport, KR_PORT_MODE_TRUNK, 10);
            break;
        case Setup::member_sg0:
        case Setup::member_sg1:
            make_channel_member(r.setup == Setup::member_sg0 ? 0 : 1);
            port = kr_get_ltl_port_entry(kUplink);
            break;
        case Setup::uplink_non_dr:
            port = make_port(kUplink, KR_PORT_MODE_ACCESS, 10);
            port->cbl_state = KR_CBL_FWD;
            kr_word_set(kr_bd_table[bd10_].dr_ltl, kOtherUplink);
            break;
        }
        ASSERT_NE(port, nullptr);
        std::vector<uint8_t> frame = r.inject_bd == 0 ? pcap_frame(r.frame)
                                                      : frame_with_bd(r.inject_bd == -1 ? bd10_ : r.inject_bd);
        kr_sched_stats_clear();
        log_clear();

        run(r.src, frame, r.tci);

        EXPECT_EQ(g_seen.reached, r.passes);
        if (r.passes) {
            EXPECT_EQ(g_seen.src_ltl, r.seen_src);
            EXPECT_EQ(g_seen.orig_src_ltl, r.seen_orig);
            EXPECT_EQ(g_seen.dest_ltl, 0u);
            EXPECT_EQ(g_seen.vlan, r.seen_vlan);
            EXPECT_EQ(g_seen.bd, r.seen_bd == -1 ? bd10_ : r.seen_bd == -2 ? bd20_ : (uint32_t)r.seen_bd);
            EXPECT_EQ(g_seen.no_learn, r.no_learn);
            EXPECT_EQ(g_seen.unmatchable, r.unmatchable);
        }
        EXPECT_EQ(kr_stage_stats[0].drops.load(), r.ingress_drops);
        EXPECT_EQ(port->rx_drops, r.rx_drops);
        EXPECT_EQ(port->rx_packets, r.rx_packets);
        if (r.counter != KR_STAT_COUNT) {
            EXPECT_EQ(kr_sched_stat(r.counter), 1u);
        }
        if (r.log != nullptr) {
            EXPECT_EQ(log_count(r.log), 1) << r.log;
        }
        kr_word_set(kr_bd_table[bd10_].dr_ltl, 0);
        TearDown();
        SetUp();
    }
}

TEST_F(PortIngress, ListStageCountsTheGroupByClass)
{
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    port->cbl_state = KR_CBL_FWD;
    struct Row {
        const char *frame;
        uint64_t kr_port_entry_t::*packets;
        uint64_t kr_port_entry_t::*bytes;
    } rows[] = {
        {"udp_64", &kr_port_entry_t::rx_ucast_packets, &kr_port_entry_t::rx_ucast_bytes},
        {"ingress_bcast", &kr_port_entry_t::rx_bcast_packets, &kr_port_entry_t::rx_bcast_bytes},
        {"ingress_mcast", &kr_port_entry_t::rx_mcast_packets, &kr_port_entry_t::rx_mcast_bytes},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.frame);
        uint64_t total = port->rx_packets, bytes = port->rx_bytes;
        std::vector<uint8_t> frame = pcap_frame(r.frame);
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (int i = 0; i < 2; i++) kr_platform_pktlist_enqueue(list, make_pkt(frame), nullptr);
        kr_sched_packet_list(kVport, list, 0, -1);
        vmk_PktListFree(list);
        EXPECT_EQ(port->*r.packets, 2u);
        EXPECT_EQ(port->*r.bytes, 2 * frame.size());
        EXPECT_EQ(port->rx_packets - total, 2u);
        EXPECT_EQ(port->rx_bytes - bytes, 2 * frame.size());
    }

    // A context marked not to be counted is left alone.
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame("udp_64")), kVport);
    ctx->list_pkts = 5;
    ctx->flags = 0x02;
    uint64_t before = port->rx_packets;
    EXPECT_EQ(kr_port_ingress_list_stage(ctx), 0u);
    EXPECT_EQ(port->rx_packets, before);
    drop_ctx(ctx);
}

// Frames for a nested list call, sent from inside the outer call's list
// stage of its first finished group.
std::vector<std::vector<uint8_t>> g_nested_frames;
uint32_t release_and_nest(kr_packet_ctx_t *ctx)
{
    release(ctx);
    if (g_nested_frames.empty()) return 0;
    std::vector<std::vector<uint8_t>> frames;
    frames.swap(g_nested_frames);
    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) return 0;
    for (const auto &f : frames) kr_platform_pktlist_enqueue(list, make_pkt(f), nullptr);
    kr_sched_packet_list(kVport, list, 0, -1);
    vmk_PktListFree(list);
    return 0;
}

// A call of many groups (and a call nested in it) leaves the port's receive
// counters as the frames would one by one.
TEST_F(PortIngress, ListCallReceiveCountsReadAsPerFrame)
{
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    port->cbl_state = KR_CBL_FWD;
    kr_sched_register_stage(30, "Send", pass, release_and_nest, nullptr);
    auto unicast_to = [](uint8_t last) {
        std::vector<uint8_t> f = pcap_frame("udp_64");
        f[5] = last;
        return f;
    };
    struct Expect {
        uint64_t pkts = 0, bytes = 0, cls_pkts[3] = {}, cls_bytes[3] = {};
        void add(const std::vector<uint8_t> &f, int cls)
        {
            pkts++;
            bytes += f.size();
            cls_pkts[cls]++;
            cls_bytes[cls] += f.size();
        }
    };
    struct Case {
        const char *name;
        bool nested;
    } cases[] = {{"one call", false}, {"with a nested call", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        port->rx_packets = port->rx_bytes = 0;
        port->rx_bcast_packets = port->rx_bcast_bytes = port->rx_mcast_packets = port->rx_mcast_bytes = 0;
        port->rx_ucast_packets = port->rx_ucast_bytes = 0;
        Expect e;
        std::vector<std::vector<uint8_t>> outer;
        for (uint8_t d = 1; d <= 6; d++) outer.push_back(unicast_to(d));
        outer.push_back(pcap_frame("ingress_bcast"));
        outer.push_back(pcap_frame("ingress_mcast"));
        outer.push_back(unicast_to(1));
        for (size_t i = 0; i < outer.size(); i++) e.add(outer[i], i == 6 ? 0 : i == 7 ? 1 : 2);
        if (c.nested) {
            g_nested_frames = {unicast_to(9), unicast_to(10), pcap_frame("ingress_bcast")};
            e.add(g_nested_frames[0], 2);
            e.add(g_nested_frames[1], 2);
            e.add(g_nested_frames[2], 0);
        }
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (const auto &f : outer) kr_platform_pktlist_enqueue(list, make_pkt(f), nullptr);
        kr_sched_packet_list(kVport, list, 0, -1);
        vmk_PktListFree(list);
        EXPECT_TRUE(g_nested_frames.empty());
        EXPECT_EQ(port->rx_packets, e.pkts);
        EXPECT_EQ(port->rx_bytes, e.bytes);
        EXPECT_EQ(port->rx_bcast_packets, e.cls_pkts[0]);
        EXPECT_EQ(port->rx_bcast_bytes, e.cls_bytes[0]);
        EXPECT_EQ(port->rx_mcast_packets, e.cls_pkts[1]);
        EXPECT_EQ(port->rx_mcast_bytes, e.cls_bytes[1]);
        EXPECT_EQ(port->rx_ucast_packets, e.cls_pkts[2]);
        EXPECT_EQ(port->rx_ucast_bytes, e.cls_bytes[2]);
    }
    g_nested_frames.clear();
}

// ---- The stage's single decisions, on a context -------------------------------------------------

class IngressStage : public PortIngress {
protected:
    // A context for 'frame' from 'src', parsed as the scheduler parses it.
    kr_packet_ctx_t *parsed(uint32_t src, const char *frame, int32_t tci = -1)
    {
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame(frame), tci), src);
        EXPECT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(src), 0, -1), 0u);
        return ctx;
    }
};

TEST_F(IngressStage, SourceRefusals)
{
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame("udp_64")), kVport);
    ctx->src_ltl = 569;
    ctx->dest_ltl = 60;
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(ctx->dest_ltl, 0u);
    EXPECT_EQ(ctx->stage_mask, 0u);
    EXPECT_EQ(log_count("Port entry is NULL for LTL 569.Packet dropped."), 1);
    ctx->src_ltl = kVport;   // a free entry
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    drop_ctx(ctx);

    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    port->cbl_state = KR_CBL_FWD;
    port->portblock_mask = 1;
    ctx = parsed(kVport, "udp_64");
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PORTBLOCK_INGRESS), 1u);
    EXPECT_EQ(port->rx_drops, 1u);
    port->portblock_mask = 0;

    // A mirroring destination takes nothing from the network (the copies of
    // a receive source are the mirroring tests' matter).
    port->span_rx_cnt = 1;
    port->span_dest = 1;
    drop_ctx(ctx);
    ctx = parsed(kVport, "udp_64");
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(log_count("kr_port_ingress_stage: SPAN drop"), 1);
    EXPECT_EQ(port->rx_drops, 2u);
    drop_ctx(ctx);
    port->span_rx_cnt = port->span_dest = 0;

    kr_drop_ingress = 1;
    ctx = parsed(kVport, "udp_64");
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(log_count("kr_port_ingress_stage: Debug Drop"), 1);
    drop_ctx(ctx);
}

TEST_F(IngressStage, RedirectsForTheSupervisor)
{
    // VLAN 1's domain first: creating it would move a port still on it.
    uint32_t bd1 = make_bd(1, 1, 0);
    ASSERT_NE(bd1, 0u);
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    port->cbl_state = KR_CBL_FWD;
    port->veth_if_index = 0x32;
    inband_vlan = 20;
    const uint8_t sup[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(kr_inb_mux_tbl[0].mac, sup, 6);
    kr_inb_mux_tbl[0].valid = 1;
    ASSERT_NE(make_port(KR_LTL_INBAND, KR_PORT_MODE_ACCESS, 1), nullptr);

    // In-band: wrapped for the supervisor and switched on as a frame of the
    // in-band port.
    kr_packet_ctx_t *ctx = parsed(kVport, "udp_64");
    uint32_t len = ctx->length;
    ctx->dest_ltl = KR_LTL_INBAND_PSEC;
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_CONTINUE);
    EXPECT_EQ(ctx->length, len + 54);
    EXPECT_EQ(memcmp(ctx->dmac, sup, 6), 0);
    EXPECT_EQ(ctx->src_ltl, KR_LTL_INBAND_PSEC);
    EXPECT_EQ(ctx->vlan, 20);
    EXPECT_EQ(ctx->bd, bd20_);
    EXPECT_EQ(ctx->unmatchable, 1);
    drop_ctx(ctx);
    kr_inb_mux_tbl[0].valid = 0;   // no supervisor to wrap for
    ctx = parsed(kVport, "udp_64");
    ctx->dest_ltl = KR_LTL_INBAND;
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(log_count("kr_dbus_inband_encap() failed!"), 1);
    drop_ctx(ctx);
    inband_vlan = 0;
    kr_destroy_port(KR_LTL_INBAND, nullptr);

    // Layer-3 control: only the egress stage remains, towards LTL 15.
    kr_ltl_l3_ctrl = 60;
    for (const char *frame : {"ingress_l3ctrl", "udp_64"}) {
        SCOPED_TRACE(frame);
        bool l3 = strcmp(frame, "ingress_l3ctrl") == 0;
        ctx = parsed(kVport, frame);
        ctx->dest_ltl = 60;
        EXPECT_EQ(kr_port_ingress_stage(ctx), l3 ? KR_STAGE_STOP : KR_STAGE_CONTINUE);
        EXPECT_EQ(ctx->dest_ltl, l3 ? 15u : 60u);
        EXPECT_EQ(ctx->vlan, l3 ? 1 : 10);
        EXPECT_EQ(ctx->bd, l3 ? bd1 : bd10_);
        if (l3) {
            EXPECT_EQ(ctx->stage_mask, 0x40000000u);
        }
        drop_ctx(ctx);
    }
    uint32_t destroyer = KR_BD_CREATOR_AGENT;
    kr_bd_destroy(bd1, &destroyer, 0);
}

TEST_F(IngressStage, IdentityAndStages)
{
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    port->cbl_state = KR_CBL_FWD;
    struct Row {
        const char *name;
        uint8_t vzone_side, no_mac_learning;
        uint32_t port_stages, bd_stages, bd_list_stages;
        uint32_t control_vlan;
        uint8_t no_learn, cos;
    } rows[] = {
        {"plain port", 2, 0, 0, 0, 0, 0, 0, 0},
        {"virtual zone side always leaves no_learn", 0, 0, 0, 0, 0, 0, 1, 0},
        {"the port's no-learn byte", 2, 1, 0, 0, 0, 0, 1, 0},
        {"port and domain stages, control VLAN class", 2, 0, 1u << 4, 1u << 9, 1u << 12, 10, 0, 6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        port->vzone_side = r.vzone_side;
        port->no_mac_learning = r.no_mac_learning;
        port->ingress_stages = r.port_stages;
        kr_bd_table[bd10_].stage_mask = r.bd_stages;
        kr_bd_table[bd10_].list_stage_mask = r.bd_list_stages;
        kr_card.control_vlan = r.control_vlan;
        kr_packet_ctx_t *ctx = parsed(kVport, "udp_64");
        uint32_t mask = ctx->stage_mask, list_mask = ctx->list_stage_mask;
        EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_CONTINUE);
        EXPECT_EQ(ctx->no_learn, r.no_learn);
        EXPECT_EQ(ctx->cos, r.cos);
        EXPECT_EQ(ctx->act_src_ltl, kVport);
        EXPECT_EQ(ctx->stage_mask, mask | 0x2 | r.port_stages | r.bd_stages);
        EXPECT_EQ(ctx->list_stage_mask, list_mask | r.bd_list_stages);
        drop_ctx(ctx);
    }
    kr_card.control_vlan = 0;
    kr_bd_table[bd10_].stage_mask = kr_bd_table[bd10_].list_stage_mask = 0;
}

TEST_F(IngressStage, Beacons)
{
    kr_beacon_on = 1;
    // Uplink 20 in sub-group 1 of the channel hears a beacon of the other uplink, in sub-group 0.
    make_channel_member(1);
    kr_port_entry_t *member = kr_get_ltl_port_entry(kUplink);
    kr_port_entry_t *sender = make_port(kOtherUplink, KR_PORT_MODE_ACCESS, 10);
    sender->pc_ltl = kPc;
    sender->sub_grp_id = 0;
    std::vector<uint8_t> beacon(KR_BEACON_FRAME_SIZE);
    ASSERT_EQ(kr_beacon_build(beacon.data(), kOtherUplink, 0, 10), 0);
    kr_portchannel_table[0].beacon_miss[0][1] = 4;
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(beacon), kUplink);
    ASSERT_EQ(kr_packet_parse_basic(ctx, member, 0, -1), 0u);
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(kr_portchannel_table[0].beacon_miss[0][1], 0u) << "heard";
    EXPECT_EQ(kr_sched_stat(KR_STAT_BEACONS_RX), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_VPC_BCAST_BLK), 0u);
    EXPECT_EQ(log_count("kr_port_ingress_stage: Beacon Drop"), 1);
    EXPECT_EQ(member->rx_drops, 0u);
    drop_ctx(ctx);

    // The module's own beacon from the beacon port leaves on its member in the tracking VLAN.
    kr_port_entry_t *arp = make_port(KR_LTL_ARP, KR_PORT_MODE_ACCESS, 10);
    ASSERT_NE(arp, nullptr);
    ctx = ctx_for(make_pkt(beacon), KR_LTL_ARP);
    ASSERT_EQ(kr_packet_parse_basic(ctx, arp, 0, -1), 0u);
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_CONTINUE);
    EXPECT_EQ(ctx->dest_ltl, kOtherUplink);
    EXPECT_EQ(ctx->vlan, 10u);
    EXPECT_EQ(ctx->stage_mask, 1u << 30);
    drop_ctx(ctx);
    kr_destroy_port(KR_LTL_ARP, nullptr);
}

TEST_F(IngressStage, ControlVlanBroadcastOnAStandaloneUplink)
{
    kr_port_entry_t *port = make_port(kUplink, KR_PORT_MODE_ACCESS, 10);
    port->cbl_state = KR_CBL_FWD;
    struct Row {
        const char *name;
        uint32_t control_vlan, dr;
        uint32_t result;
        uint8_t no_learn;
    } rows[] = {
        {"control VLAN without a domain", 40, 0, KR_STAGE_DROP, 0},
        {"another uplink receives the control VLAN", 10, kOtherUplink, KR_STAGE_CONTINUE, 1},
        {"this uplink receives it", 10, kUplink, KR_STAGE_CONTINUE, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kr_card.control_vlan = r.control_vlan;
        port->native_vlan = (uint16_t)r.control_vlan;
        kr_word_set(kr_bd_table[bd10_].dr_ltl, r.dr);
        kr_packet_ctx_t *ctx = parsed(kUplink, "ingress_bcast");
        EXPECT_EQ(kr_port_ingress_stage(ctx), r.result);
        EXPECT_EQ(ctx->no_learn, r.no_learn);
        if (r.result == KR_STAGE_DROP) {
            EXPECT_EQ(log_count("No HWBD for Control VLAN 40"), 1);
            EXPECT_EQ(port->rx_drops, 1u);
        } else {
            EXPECT_EQ(ctx->cos, 6);
        }
        drop_ctx(ctx);
    }
    kr_card.control_vlan = 0;
    kr_word_set(kr_bd_table[bd10_].dr_ltl, 0);
}

TEST_F(IngressStage, ParseCheckDropsOnTheEffectivePort)
{
    make_channel_member(1);
    kr_port_entry_t *member = kr_get_ltl_port_entry(kUplink);
    kr_port_entry_t *pc = kr_get_ltl_port_entry(kPc);
    pc->ingress_parse = 0x1;
    std::vector<uint8_t> frame = pcap_frame("udp_64");
    frame[12] = 0x05;   // an 802.3 length beyond the frame
    frame[13] = 0xDC;
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(frame), kUplink);
    memcpy(ctx->dmac, frame.data(), 6);
    ctx->vlan = 10;
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(log_count("kr_port_ingress_stage: Parse drop!"), 1);
    EXPECT_EQ(pc->rx_drops, 1u);
    EXPECT_EQ(member->rx_drops, 0u);
    drop_ctx(ctx);
}

// The stage takes the basic parse's check of a packet as its own only while
// that same packet is bound and only once: a packet bound since, or a second
// walk from ingress, is decoded and checked again.
TEST_F(IngressStage, ParseCheckOfTheBasicParseIsTakenOnlyForItsPacket)
{
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    port->cbl_state = KR_CBL_FWD;
    std::vector<uint8_t> bad = pcap_frame("udp_64");
    bad[14] = 0x65;   // IP version 6 in an IPv4 frame: the check drops it
    struct Row {
        const char *name;
        bool rebind;       // another packet bound after the parse
        bool walk_again;   // the stage runs twice, the frame spoilt in between
        bool decode_l4;    // a later decode grew the header length
        uint32_t result;
    } rows[] = {
        {"the parsed packet", false, false, false, KR_STAGE_CONTINUE},
        {"the parsed packet after a transport decode", false, false, true, KR_STAGE_CONTINUE},
        {"a packet bound since", true, false, false, KR_STAGE_DROP},
        {"a second walk from ingress", false, true, false, KR_STAGE_DROP},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kr_packet_ctx_t *ctx = parsed(kVport, "udp_64");
        uint16_t hdr_len = ctx->hdr_len;
        if (r.decode_l4) {
            EXPECT_EQ(kr_packet_parse_header(ctx, KR_HDR_L4), 1u);
            EXPECT_GT(ctx->hdr_len, hdr_len);
        }
        if (r.rebind) {
            // The same handle with other contents, as a host recycles them.
            memcpy(kr_platform_packet_mac_header(ctx->platform_pkt), bad.data(), bad.size());
            kr_packet_take(ctx, ctx->platform_pkt);
        }
        if (r.walk_again) {
            EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_CONTINUE);
            memcpy(kr_platform_packet_mac_header(ctx->platform_pkt), bad.data(), bad.size());
        }
        EXPECT_EQ(kr_port_ingress_stage(ctx), r.result);
        // What a full decode would leave.
        if (r.result == KR_STAGE_CONTINUE) {
            EXPECT_EQ(ctx->hdr_len, hdr_len);
        }
        drop_ctx(ctx);
    }
}

TEST_F(IngressStage, CaptureMarks)
{
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    port->cbl_state = KR_CBL_FWD;
    struct Row {
        const char *name;
        uint32_t ltl, vlan;
        uint16_t capture;
    } rows[] = {
        {"LTL filter matches", kVport, 0, 1},
        {"VLAN filter matches", 0, 10, 1},
        {"VLAN filter differs", 0, 20, 0},
        {"no filter set", 0, 0, 0},
    };
    kr_print_ingress = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kr_print_ingress_ltl = r.ltl;
        kr_print_ingress_vlan = r.vlan;
        kr_packet_ctx_t *ctx = parsed(kVport, "udp_64");
        EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_CONTINUE);
        EXPECT_EQ(ctx->capture, r.capture);
        EXPECT_EQ(ctx->capture_points, r.capture);
        drop_ctx(ctx);
    }
    kr_print_ingress = kr_print_ingress_ltl = kr_print_ingress_vlan = 0;

    // A dropped frame that the drop settings select is marked for point 8,
    // and written to the packet log while it captures.
    kr_print_drop = 1;
    kr_print_drop_ltl = kVport;
    kr_pktlog.print = 1;
    port->cbl_state = 0;
    kr_packet_ctx_t *ctx = parsed(kVport, "udp_64");
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(ctx->capture, 2);
    EXPECT_EQ(ctx->capture_points, 0x80);
    EXPECT_EQ(log_count("Ingress DROP src 50  bd " + std::to_string(bd10_) + "  len 64"), 1);
    drop_ctx(ctx);
    kr_print_drop_ltl = 60;   // another port
    ctx = parsed(kVport, "udp_64");
    EXPECT_EQ(kr_port_ingress_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(ctx->capture, 0);
    EXPECT_EQ(log_count("Ingress DROP src 50"), 1);
    drop_ctx(ctx);
    kr_print_drop = kr_print_drop_ltl = 0;
    kr_pktlog.print = 0;
}

// ---- Lookups ------------------------------------------------------------------------------------------

TEST_F(PortIngress, VlanAndSegmentToDomain)
{
    uint32_t seg_bd = make_bd(100, 100, 5000);
    ASSERT_NE(seg_bd, 0u);
    kr_add_seg_to_hwbd_map(5000, seg_bd);
    struct Row {
        uint16_t vlan;
        uint32_t segment;
        int expect;   // -1 VLAN 10's, -2 segment 5000's
    } rows[] = {{10, 0, -1}, {0, 5000, -2}, {0, 0, 0}, {10, 5000, 0}, {4095, 0, 0}, {11, 0, 0}, {0, 5001, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.vlan) + "/" + std::to_string(r.segment));
        uint32_t want = r.expect == -1 ? bd10_ : r.expect == -2 ? seg_bd : 0;
        EXPECT_EQ(kr_vlan_seg_to_hwbd(r.vlan, r.segment), want);
    }
    kr_del_seg_to_hwbd_map(5000);
    uint32_t destroyer = KR_BD_CREATOR_AGENT;
    kr_bd_destroy(seg_bd, &destroyer, 0);

    struct Mac {
        uint8_t mac[6];
        uint32_t ctrl;
    } macs[] = {
        {{0x01, 0x80, 0xC2, 0x00, 0x00, 0x00}, 1}, {{0x01, 0x80, 0xC2, 0xFF, 0x12, 0x34}, 1},
        {{0x03, 0xA7, 0xC3, 0x7D, 0x41, 0xE5}, 1}, {{0x03, 0xA7, 0xC3, 0x7D, 0x41, 0xE6}, 1},
        {{0x03, 0xA7, 0xC3, 0x7D, 0x41, 0xE7}, 0}, {{0x01, 0x80, 0xC3, 0x00, 0x00, 0x00}, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
    };
    for (const Mac &m : macs) EXPECT_EQ(kr_is_ctrl_proto_mac(m.mac), m.ctrl) << (int)m.mac[0] << ":" << (int)m.mac[5];
}

// ---- The single-packet path -----------------------------------------------------------------------------

TEST_F(PortIngress, SinglePacketStep)
{
    struct Row {
        const char *name;
        uint32_t src;
        uint8_t mode;
        const char *frame;
        int32_t tci;
        uint32_t result;
        uint64_t rx_packets, rx_drops;
    } rows[] = {
        {"untagged on access 10", kVport, KR_PORT_MODE_ACCESS, "udp_64", -1, 0, 1, 0},
        {"55 bytes", kVport, KR_PORT_MODE_ACCESS, "udp_55", -1, 1, 0, 1},
        {"trunk tag 20 forwarding", kUplink, KR_PORT_MODE_TRUNK, "udp_64", 20, 0, 1, 0},
        {"trunk tag 30 not forwarding", kUplink, KR_PORT_MODE_TRUNK, "udp_64", 30, 1, 0, 1},
        {"BPDU in a non-forwarding VLAN", kUplink, KR_PORT_MODE_TRUNK, "ingress_bpdu", 30, 0, 1, 0},
        {"trunk without a per-VLAN set forwards nothing", kVport, KR_PORT_MODE_TRUNK, "udp_64", 10, 1, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kr_port_entry_t *port = make_port(r.src, r.mode, 10);
        port->cbl_state = KR_CBL_FWD;
        if (r.src == kUplink) kr_set_trunk_cbl_state(kUplink, 20, KR_CBL_FWD);
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame(r.frame), r.tci), r.src);
        EXPECT_EQ(kr_port_ingress(ctx), r.result);
        EXPECT_EQ(port->rx_packets, r.rx_packets);
        EXPECT_EQ(port->rx_drops, r.rx_drops);
        if (r.result == 0) {
            EXPECT_EQ(ctx->bd, r.tci == 20 ? bd20_ : r.tci == 30 ? bd30_ : bd10_);
            EXPECT_EQ(ctx->no_learn, 0);
        }
        drop_ctx(ctx);
        TearDown();
        SetUp();
    }
}

}  // namespace
