// The basic parse, injected bridge-domain frames and the VLAN tag moves, on
// the real port and bridge-domain tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame_env.h"
#include "unit/parse_record.h"
#include "kr_bytes.h"
#include "krporttable.h"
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

// ---- The quick parse against the full one -----------------------------------------------------------

// What one parse leaves: its result, the context with its pointers made
// offsets into the frame, every counter, the port's drops, the packet and the
// log (without the VLAN trace's own lines).
struct ParseOutcome {
    uint32_t result = 0;
    std::vector<uint8_t> record;
    std::vector<uint64_t> stats;
    uint64_t drops = 0;
    std::vector<uint8_t> packet;   // metadata tag, then the frame bytes
    std::vector<std::string> log;
};

struct ParseScenario {
    const char *name;
    uint32_t ltl;
    uint32_t mode;
    bool maps;              // VLAN 30 to a domain, untagged frames into the port's segment
    uint32_t seg_id;        // without 'maps'
    uint32_t seg_vlan_mode;
    int32_t meta_tci;
    int32_t sched_tci;
    uint32_t unmatchable_src;
};

// Every frame the quick parse takes must leave exactly what the full parse
// leaves, and every other frame must reach the full parse untouched. With the
// VLAN trace on, every frame takes the full parse: the same frames on the
// same ports with the trace off and on must give the same outcome.
TEST_F(FrameParse, QuickParseLeavesWhatTheFullParseLeaves)
{
    kr_port_entry_t *vport = mapped_port(kVport);
    kr_port_entry_t *uplink = make_port(kUplink, KR_PORT_MODE_TRUNK, 10);
    ASSERT_NE(vport, nullptr);
    ASSERT_NE(uplink, nullptr);
    const uint32_t seg_bd = vport->hw_bd;

    using Edit = std::function<void(std::vector<uint8_t> &)>;
    auto byte = [](size_t at, uint8_t v) { return Edit([=](std::vector<uint8_t> &f) { f[at] = v; }); };
    auto be16 = [](size_t at, uint16_t v) { return Edit([=](std::vector<uint8_t> &f) { kr_put_be16(&f[at], v); }); };
    const struct {
        const char *name;
        const char *pcap;
        Edit edit;
    } frames[] = {
        {"UDP", "udp_64", nullptr},
        {"UDP of 55", "udp_55", nullptr},
        {"UDP of 56", "udp_56", nullptr},
        {"UDP of 59", "udp_59", nullptr},
        {"UDP of 200", "udp_200", nullptr},
        {"TCP", "tcp_a", nullptr},
        {"ToS set", "udp_64", byte(15, 0xb8)},
        {"IPv4 options", "udp_64", byte(14, 0x46)},
        {"IHL 4", "udp_64", byte(14, 0x44)},
        {"IHL 15, past the mapped bytes", "udp_64", byte(14, 0x4f)},
        {"version 6 under the IPv4 type", "udp_64", byte(14, 0x65)},
        {"fragment", "udp_64", be16(20, 0x00b9)},
        {"more fragments", "udp_64", be16(20, 0x2000)},
        {"don't fragment", "udp_64", be16(20, 0x4000)},
        {"fragment offset past 64k", "udp_64", be16(20, 0x1fff)},
        {"IPv4 length past the frame", "udp_64", be16(16, 100)},
        {"IPv4 length to the frame's end", "udp_64", be16(16, 50)},
        {"IPv4 length of the header alone", "udp_64", be16(16, 20)},
        {"IPv4 length under the header", "udp_64", be16(16, 10)},
        {"IPv4 length 0", "udp_64", be16(16, 0)},
        {"IPv6 type", "udp_64", be16(12, 0x86dd)},
        {"ARP type over IPv4 bytes", "udp_64", be16(12, 0x0806)},
        {"ARP", "egress_list_arp", nullptr},
        {"802.1Q tag in the frame", "egress_qtag", nullptr},
        {"802.3 length", "udp_64", be16(12, 0x0030)},
        {"802.3 length past the frame", "udp_64", be16(12, 1500)},
        {"jumbo LLC", "udp_64", be16(12, 0x8870)},
        {"SNAP", "egress_list_sn_snap", nullptr},
        {"broadcast", "udp_64", Edit([](std::vector<uint8_t> &f) { memset(f.data(), 0xff, 6); })},
        {"all ones but the last bit", "udp_64",
         Edit([](std::vector<uint8_t> &f) { memset(f.data(), 0xff, 5), f[5] = 0xfe; })},
        {"multicast", "udp_64", byte(0, 0x01)},
        {"IGMP", "l2_igmp", nullptr},
        {"VXLAN", "egress_list_vxlan_udp", nullptr},
        {"own injection", "injected_bd", Edit([](std::vector<uint8_t> &f) { f = own_injection(f); })},
    };
    const ParseScenario scenarios[] = {
        {"access", kVport, KR_PORT_MODE_ACCESS, false, 0, 0, -1, -1, 0},
        {"access, unmatchable source", kVport, KR_PORT_MODE_ACCESS, false, 0, 0, -1, -1, 1},
        {"access, tag 10 in the metadata", kVport, KR_PORT_MODE_ACCESS, false, 0, 0, (5 << 13) | 10, -1, 0},
        {"access, the scheduler's tag 10", kVport, KR_PORT_MODE_ACCESS, false, 0, 0, -1, (2 << 13) | 10, 0},
        {"access, the scheduler's tag 20", kVport, KR_PORT_MODE_ACCESS, false, 0, 0, -1, 20, 0},
        {"private-VLAN host", kVport, KR_PORT_MODE_PVLAN_HOST, false, 0, 0, -1, -1, 0},
        {"access with a segment", kVport, KR_PORT_MODE_ACCESS, false, 5000, 0, -1, -1, 0},
        {"mapping port, untagged", kVport, KR_PORT_MODE_ACCESS, true, 0, 0, -1, -1, 0},
        {"mapping port, the scheduler's tag 30", kVport, KR_PORT_MODE_ACCESS, true, 0, 0, -1, 30, 0},
        {"mapping port, the scheduler's native tag", kVport, KR_PORT_MODE_ACCESS, true, 0, 0, -1, 10, 0},
        {"trunk", kUplink, KR_PORT_MODE_TRUNK, false, 0, 0, -1, -1, 0},
        {"trunk, tag 20 in the metadata", kUplink, KR_PORT_MODE_TRUNK, false, 0, 0, 20, -1, 0},
        {"trunk, priority alone in the metadata", kUplink, KR_PORT_MODE_TRUNK, false, 0, 0, 3 << 13, -1, 0},
        {"trunk, the scheduler's tag", kUplink, KR_PORT_MODE_TRUNK, false, 0, 0, -1, (3 << 13) | 5, 0},
        {"trunk, the scheduler's injection VLAN", kUplink, KR_PORT_MODE_TRUNK, false, 0, 0, -1, KR_INJECT_VLAN, 0},
        {"trunk with a segment", kUplink, KR_PORT_MODE_TRUNK, false, 5000, 0, -1, -1, 0},
        {"trunk with a segment, keeping its VLAN", kUplink, KR_PORT_MODE_TRUNK, false, 5000, 1, -1, -1, 0},
        {"virtual trunk, injection VLAN", kVport, KR_PORT_MODE_TRUNK, false, 0, 0, KR_INJECT_VLAN, -1, 0},
        {"virtual trunk, the scheduler's injection VLAN", kVport, KR_PORT_MODE_TRUNK, false, 0, 0, -1,
         KR_INJECT_VLAN, 0},
    };

    auto parse = [&](const ParseScenario &sc, const std::vector<uint8_t> &frame, uint32_t mapped) {
        kr_port_entry_t *port = sc.ltl == kVport ? vport : uplink;
        port->port_mode = (uint8_t)sc.mode;
        port->vlan_vxlan_flag = sc.maps ? 1 : 0;
        port->d2b_table = sc.maps ? map_ : nullptr;
        port->seg_id = sc.maps ? 5000 : sc.seg_id;
        port->seg_vlan_mode = sc.seg_vlan_mode;
        port->hw_bd = sc.maps ? seg_bd : 0;
        kr_sched_stats_clear();
        log_clear();
        ParseOutcome out;
        out.drops = port->rx_drops;
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        if (ctx == nullptr) {
            ADD_FAILURE() << "no context";
            return out;
        }
        // Fields no step writes keep this pattern in both runs.
        memset(static_cast<void *>(ctx), 0xA5, sizeof *ctx);
        kr_init_packet_context(ctx);
        kr_packet_setup_context(ctx, make_pkt(frame, sc.meta_tci, mapped), sc.ltl);
        out.result = kr_packet_parse_basic(ctx, port, sc.unmatchable_src, sc.sched_tci);

        out.record = kr_test_parse_record(ctx);
        vmk_PktHandle *pkt = ctx->platform_pkt;
        for (uint32_t i = 0; i < KR_STAT_COUNT; i++) out.stats.push_back(kr_sched_stat((kr_sched_stat_t)i));
        out.drops = port->rx_drops - out.drops;
        if (pkt != nullptr) {
            uint16_t tag = 0;
            kr_platform_get_hw_vlan_tag(pkt, &tag, nullptr, nullptr);
            out.packet = {(uint8_t)(tag >> 8), (uint8_t)tag};
            std::vector<uint8_t> got(kr_platform_packet_length(pkt));
            EXPECT_EQ(vmk_PktCopyBytesOut(got.data(), (uint32_t)got.size(), 0, pkt), VMK_OK);
            out.packet.insert(out.packet.end(), got.begin(), got.end());
        }
        for (const std::string &line : log_lines())
            if (line.find("Trunk port TAG found") == std::string::npos) out.log.push_back(line);
        drop_ctx(ctx);
        return out;
    };

    const uint32_t saved_vlan = kr_debug_print_krvlan;
    uint32_t quick_taken = 0;
    for (const auto &f : frames) {
        std::vector<uint8_t> frame = pcap_frame(f.pcap);
        ASSERT_GE(frame.size(), 40u) << f.pcap;
        if (f.edit) f.edit(frame);
        for (const ParseScenario &sc : scenarios) {
            for (uint32_t mapped : {~0u, 66u}) {
                for (uint32_t ids : {1u, 0u}) {
                    SCOPED_TRACE(std::string(f.name) + " / " + sc.name + " / mapped " + std::to_string((int)mapped) +
                                 " / checks " + std::to_string(ids));
                    kr_sched_control.ids_checks.store(ids);
                    kr_debug_print_krvlan = saved_vlan & ~KR_LVL_DEBUG;
                    ParseOutcome quick = parse(sc, frame, mapped);
                    kr_debug_print_krvlan = saved_vlan | KR_LVL_DEBUG;
                    ParseOutcome full = parse(sc, frame, mapped);
                    kr_debug_print_krvlan = saved_vlan;
                    EXPECT_EQ(quick.result, full.result);
                    ASSERT_EQ(quick.record.size(), full.record.size());
                    for (size_t i = 0; i < quick.record.size(); i++)
                        EXPECT_EQ(quick.record[i], full.record[i]) << "context byte " << i;
                    EXPECT_EQ(quick.stats, full.stats);
                    EXPECT_EQ(quick.drops, full.drops);
                    EXPECT_EQ(quick.packet, full.packet);
                    EXPECT_EQ(quick.log, full.log);
                    if (quick.result == 0 && quick.log.empty()) quick_taken++;
                }
            }
        }
    }
    kr_sched_control.ids_checks.store(1);
    EXPECT_GT(quick_taken, 0u);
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
