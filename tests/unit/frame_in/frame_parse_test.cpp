// The basic parse, injected bridge-domain frames and the VLAN tag moves, on
// the real port and bridge-domain tables.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_env.h"
#include "kr_placeholders.h"
#include "krbd.h"
#include "krdebug.h"
#include "krparse.h"
#include "krsched.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

constexpr uint32_t kVport = 50;
constexpr uint32_t kUplink = 20;

class FrameParse : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_sched_stats_clear();
        kr_placeholder_reset();
        saved_ = kr_debug_print_krsched;
        kr_debug_print_krsched = KR_DEBUG_ALL;
        live_ = vmksim_PktLiveCount();
        log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_krsched = saved_;
        for (uint32_t ltl : {kVport, kUplink}) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            if (e != nullptr && e->valid) {
                if (e->d2b_table == map_) e->d2b_table = nullptr;
                e->vlan_vxlan_flag = 0;
                kr_destroy_port(ltl, nullptr);
            }
        }
        for (uint32_t hwbd : bds_) {
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(hwbd, &destroyer, 0);
        }
        kr_placeholder_reset();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
    }
    // A port mapping VLAN 30 to software bridge domain 300 (segment 7000) and
    // its own untagged frames into segment 5000 on hwbd 'seg_bd'.
    kr_port_entry_t *mapped_port(uint32_t ltl)
    {
        kr_port_entry_t *e = make_port(ltl, KR_PORT_MODE_ACCESS, 10);
        uint32_t seg_bd = make_bd(100, 100, 5000);
        uint32_t bd300 = make_bd(300, 300, 7000);
        EXPECT_NE(seg_bd, 0u);
        EXPECT_NE(bd300, 0u);
        bds_ = {seg_bd, bd300};
        std::fill(std::begin(map_storage_), std::end(map_storage_), 0u);
        map_ = map_storage_;
        map_[30] = 300;
        map_[40] = 0;
        e->d2b_table = map_;
        e->vlan_vxlan_flag = 1;
        e->seg_id = 5000;
        e->hw_bd = seg_bd;
        return e;
    }
    uint32_t saved_ = 0;
    uint64_t live_ = 0;
    std::vector<uint32_t> bds_;
    uint32_t map_storage_[4096] = {};
    uint32_t *map_ = nullptr;
};

struct Case {
    const char *name;
    uint32_t src;
    uint32_t mode;
    bool mapped;
    const char *frame;
    int32_t meta_tci;    // tag in the host metadata
    int32_t sched_tci;   // tag the scheduler hands over
    uint32_t result;
    uint16_t vlan;
    uint8_t cos;
    int bd;              // -1: the port's segment domain; -2: swbd 300's; else the value
    uint32_t segment_id;
    kr_sched_stat_t counter;   // KR_STAT_COUNT for none
    bool unparseable;
    const char *log;
};

TEST_F(FrameParse, PortModeAndTagTable)
{
    const Case cases[] = {
        {"untagged on access 10", kVport, KR_PORT_MODE_ACCESS, false, "udp_64", -1, -1, 0, 10, 0, 0, 0, KR_STAT_COUNT,
         false, nullptr},
        {"tagged 10 on access 10", kVport, KR_PORT_MODE_ACCESS, false, "udp_64", 0xA00A, -1, 0, 10, 5, 0, 0,
         KR_STAT_COUNT, false, nullptr},
        {"tagged 20 on access 10", kVport, KR_PORT_MODE_ACCESS, false, "udp_64", 20, -1, 1, 20, 0, 0, 0,
         KR_STAT_IDS_ACCESS_VLAN, true, "Non-access vlan 20 on port 50"},
        {"private-VLAN host is access-like", kVport, KR_PORT_MODE_PVLAN_HOST, false, "udp_64", 20, -1, 1, 20, 0, 0, 0,
         KR_STAT_IDS_ACCESS_VLAN, true, nullptr},
        {"trunk keeps any VLAN", kUplink, KR_PORT_MODE_TRUNK, false, "udp_64", 20, -1, 0, 20, 0, 0, 0, KR_STAT_COUNT,
         false, nullptr},
        {"scheduler's tag wins", kUplink, KR_PORT_MODE_TRUNK, false, "udp_64", 99, 0x6005, 0, 5, 3, 0, 0,
         KR_STAT_COUNT, false, nullptr},
        {"55 bytes", kVport, KR_PORT_MODE_ACCESS, false, "udp_55", -1, -1, 1, 0, 0, 0, 0, KR_STAT_IDS_TOO_SMALL, true,
         "Packet on src 50 too small"},
        {"56 bytes", kVport, KR_PORT_MODE_ACCESS, false, "udp_56", -1, -1, 0, 10, 0, 0, 0, KR_STAT_COUNT, false,
         nullptr},
        {"mapped, untagged", kVport, KR_PORT_MODE_ACCESS, true, "udp_64", -1, -1, 0, 0, 0, -1, 5000, KR_STAT_COUNT,
         false, nullptr},
        {"mapped, tagged 30", kVport, KR_PORT_MODE_ACCESS, true, "udp_64", 30, -1, 0, 0, 0, -2, 7000, KR_STAT_COUNT,
         false, "vlan 30 mapped to swbd 300"},
        {"mapped, tagged 40 unmapped", kVport, KR_PORT_MODE_ACCESS, true, "udp_64", 40, -1, 1, 40, 0, 0, 0,
         KR_STAT_COUNT, true, "no mapping present for this vlan. Drop packet"},
        {"inject VLAN from an uplink", kUplink, KR_PORT_MODE_TRUNK, false, "injected_bd", KR_INJECT_VLAN, -1, 1,
         KR_INJECT_VLAN, 0, 0, 0, KR_STAT_BD_INJ_NON_VIRT, false, "Drop BD Injected packet on non-virtual LTL 20"},
        {"inject VLAN from a virtual port", kVport, KR_PORT_MODE_TRUNK, false, "injected_bd", KR_INJECT_VLAN, -1, 0,
         KR_INJECT_VLAN, 0, 0x0123, 0, KR_STAT_COUNT, false, "Extracted HWBD 291"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_sched_stats_clear();
        log_clear();
        kr_port_entry_t *port = c.mapped ? mapped_port(c.src) : make_port(c.src, c.mode, 10);
        ASSERT_NE(port, nullptr);
        std::vector<uint8_t> frame = pcap_frame(c.frame);
        if (strcmp(c.frame, "injected_bd") == 0) frame = own_injection(frame);
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(frame, c.meta_tci), c.src);
        ASSERT_NE(ctx, nullptr);
        uint64_t drops = port->rx_drops;

        EXPECT_EQ(kr_packet_parse_basic(ctx, port, 0, c.sched_tci), c.result);
        if (c.counter != KR_STAT_IDS_TOO_SMALL) {   // a short frame is dropped before its tag is read
            EXPECT_EQ(ctx->vlan, c.vlan);
            EXPECT_EQ(ctx->cos, c.cos);
        }
        int bd = c.bd == -1 ? (int)bds_[0] : c.bd == -2 ? (int)bds_[1] : c.bd;
        if (c.bd != 0) {   // a VLAN frame's domain is left to the port stage
            EXPECT_EQ(ctx->bd, bd);
        }
        EXPECT_EQ(ctx->segment_id, c.segment_id);
        EXPECT_EQ(port->rx_drops, drops + c.result);
        if (c.counter != KR_STAT_COUNT) {
            EXPECT_EQ(kr_sched_stat(c.counter), 1u);
        }
        EXPECT_EQ(kr_sched_stat(KR_STAT_UNPARSEABLE), c.unparseable ? 1u : 0u);
        if (c.log != nullptr) {
            EXPECT_EQ(log_count(c.log), 1) << c.log;
        }
        if (c.result == 0) {
            EXPECT_EQ(memcmp(ctx->smac, frame.data() + 6, 6), 0);
            uint16_t left = 0xFFFF;
            uint32_t none = 0;
            kr_platform_vlan_decap(ctx->platform_pkt, 0, &left, &none);
            EXPECT_EQ(none, c.sched_tci != -1 ? 0u : 1u) << "the metadata tag is taken, or left for the scheduler's";
            if (c.sched_tci != -1) {
                EXPECT_EQ(left & 0xFFF, 99) << "the scheduler's tag leaves the frame's alone";
            }
        }
        if (c.counter == KR_STAT_BD_INJ_NON_VIRT) {
            EXPECT_EQ(kr_sched_stat(KR_STAT_BD_INJ_DROPS), 1u);
        }
        drop_ctx(ctx);
        TearDown();
        SetUp();
    }
}

TEST_F(FrameParse, InjectedFrameLosesItsOuterHeader)
{
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_TRUNK, 1);
    std::vector<uint8_t> frame = own_injection(pcap_frame("injected_bd"));
    const std::vector<uint8_t> inner(frame.begin() + KR_INJECT_HDR_LEN, frame.end());
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(frame, KR_INJECT_VLAN), kVport);
    ASSERT_EQ(kr_packet_parse_basic(ctx, port, 0, -1), 0u);
    EXPECT_EQ(ctx->length, inner.size());
    ASSERT_EQ(vmk_PktFrameLenGet(ctx->platform_pkt), inner.size());
    std::vector<uint8_t> got(inner.size());
    ASSERT_EQ(vmk_PktCopyBytesOut(got.data(), (uint32_t)got.size(), 0, ctx->platform_pkt), VMK_OK);
    EXPECT_EQ(got, inner) << "the packet is the inner frame, every byte";
    EXPECT_EQ(memcmp(ctx->dmac, inner.data(), 6), 0);
    EXPECT_EQ(memcmp(ctx->smac, inner.data() + 6, 6), 0);
    EXPECT_EQ(ctx->bd, 0x0123);
    EXPECT_EQ(ctx->vlan, KR_INJECT_VLAN);
    drop_ctx(ctx);

    // A strip that fails drops the frame as a failed injection.
    vmksim_PktFailAfter("vmk_PktPushHeadroom", 0, 1);
    ctx = ctx_for(make_pkt(frame, KR_INJECT_VLAN), kVport);
    EXPECT_EQ(kr_packet_parse_basic(ctx, port, 0, -1), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_BD_INJ_DROPS), 1u);
    drop_ctx(ctx);

    // An inner frame of 55 bytes or less is too small.
    std::vector<uint8_t> short_frame(frame.begin(), frame.begin() + KR_INJECT_HDR_LEN + 55);
    vmksim_PktFailClear();
    ctx = ctx_for(make_pkt(short_frame, KR_INJECT_VLAN), kVport);
    EXPECT_EQ(kr_packet_parse_basic(ctx, port, 0, -1), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_IDS_TOO_SMALL), 1u);
    drop_ctx(ctx);
}

TEST_F(FrameParse, ShortMappingIsClonedToWhatTheParseNeeds)
{
    struct Row {
        const char *frame;
        uint32_t mapped;
        uint32_t want_mapped;
        bool cloned;
    } rows[] = {{"udp_64", 40, 64, true}, {"udp_200", 40, 66, true}, {"udp_200", 100, 100, false}};
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.frame) + " mapped " + std::to_string(r.mapped));
        kr_sched_stats_clear();
        vmk_PktHandle *pkt = make_pkt(pcap_frame(r.frame), -1, r.mapped);
        kr_packet_ctx_t *ctx = ctx_for(pkt, kVport);
        EXPECT_EQ(kr_packet_parse_basic(ctx, port, 0, -1), 0u);
        EXPECT_EQ(ctx->mapped_len, r.want_mapped);
        EXPECT_EQ(kr_sched_stat(KR_STAT_PKTS_REMAPPED), r.cloned ? 1u : 0u);
        EXPECT_EQ(ctx->platform_pkt != pkt, r.cloned) << "the clone took the packet's place";
        drop_ctx(ctx);
    }
}

TEST_F(FrameParse, MarkOfUnmatchableSourcesReplacesTheShortFrameMark)
{
    kr_port_entry_t *port = make_port(kUplink, KR_PORT_MODE_TRUNK, 1);
    for (uint32_t mark : {0u, 1u}) {
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame("udp_56"), 10), kUplink);
        EXPECT_EQ(kr_packet_parse_basic(ctx, port, mark, -1), 0u);
        EXPECT_EQ(ctx->unmatchable, mark);
        drop_ctx(ctx);
    }
}

TEST_F(FrameParse, FailedParseInTheSchedulerFreesThePacketAndCountsTheDrop)
{
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame("udp_64"), 20), nullptr);
    kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame("udp_55")), nullptr);
    kr_sched_packet_list(kVport, list, 0, -1);
    vmk_PktListFree(list);
    EXPECT_EQ(port->rx_drops, 2u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_IDS_ACCESS_VLAN), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_IDS_TOO_SMALL), 1u);
}

// ---- VLAN tags -----------------------------------------------------------------------------------

TEST_F(FrameParse, TagMovesBetweenMetadataAndContext)
{
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame("udp_64"), (5 << 13) | 10), kUplink);
    ctx->vlan = 77;
    EXPECT_EQ(kr_vlan_decap(ctx, 0), 0u);
    EXPECT_EQ(ctx->vlan, 10);
    EXPECT_EQ(ctx->cos, 5);
    EXPECT_EQ(ctx->unmatchable, 0);
    ctx->vlan = 77;
    EXPECT_EQ(kr_vlan_decap(ctx, 0), 1u) << "the metadata was cleared";
    EXPECT_EQ(ctx->vlan, 77);

    ctx->cos = 6;
    ctx->vlan = 100;
    EXPECT_EQ(kr_vlan_encap(ctx, 0), 0u);
    uint16_t tci = 0;
    uint32_t none = 1;
    kr_platform_vlan_decap(ctx->platform_pkt, 0, &tci, &none);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(tci, (6 << 13) | 100);
    drop_ctx(ctx);

    for (const char *name : {"udp_55", "udp_56"}) {
        ctx = ctx_for(make_pkt(pcap_frame(name), 3), kUplink);
        kr_vlan_decap(ctx, 0);
        EXPECT_EQ(ctx->unmatchable, 1) << name;
        drop_ctx(ctx);
    }
}

}  // namespace
