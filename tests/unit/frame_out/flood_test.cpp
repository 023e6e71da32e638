// Flooding: the destination decision and its zone rules, stage 18, the list
// work that copies a context's packet list per destination (also through the
// scheduler), its failures, and the single-packet path.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "unit/frame_in/frame_env.h"
#include "kr_bytes.h"
#include "krporttable.h"
#include "krbd.h"
#include "krcard.h"
#include "krdebug.h"
#include "krflood.h"
#include "krflood_neighbours.h"
#include "krpixmtable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

// Most ports in the cases carry only this VLAN, so a refusal can be traced to the rule under test.
// Its domain number is looked up at run time and kept in g_hwbd.
constexpr uint16_t kVlan = 10;
constexpr uint32_t kSrc = 70;   // a virtual port that sends the floods
constexpr uint32_t kPc = 561;
constexpr uint32_t kPcMember = 30;
// A flooded LTL that is not the domain's own flood LTL. Floods to it are copied in the same way,
// but the contexts must not get KR_PKT_FLAG_FLOODED.
constexpr uint32_t kPoolLtl = 5000;

// Zero means not resolved yet. SetUp fills it once and later cases reuse the value, so flood_ltl()
// gives a usable LTL only after SetUp has run.
uint32_t g_hwbd = 0;
uint32_t flood_ltl() { return KR_BD_FLOOD_LTL(g_hwbd); }
// Counts the contexts currently taken from the pool. SetUp records the number and TearDown
// compares against it, which is how a context that was neither queued nor freed shows up.
uint32_t pool_in_use() { return kr_packet_pool->total_objects - kr_packet_pool->avail_objects; }

// Ports every case starts from: uplinks 20, 21 and port-channel member 30
// (trunks carrying the VLAN), port channel 561, access ports 50, 60, 70
// forwarding the VLAN, trunk virtual port 61 with its VLAN set.
const uint32_t kPorts[] = {20, 21, kPcMember, 50, 60, 61, kSrc, kPc};

kr_port_entry_t *make_uplink(uint32_t ltl, uint8_t type)
{
    uint8_t buf[4];
    // kr_create_port takes its argument as raw bytes, so the port type is stored as a 32-bit
    // little-endian value.
    kr_put_le32(buf, type);
    EXPECT_EQ(kr_create_port(ltl, buf), 0) << ltl;
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    e->port_mode = KR_PORT_MODE_TRUNK;
    // Clearing the row before setting one VLAN leaves the uplink forwarding kVlan alone.
    // SecondaryVlanFloodsOnThePrimary can then switch VLANs 100 and 101 on a known starting state.
    kr_free_trunk_cbl_state(ltl);   // an empty row of 512 bytes
    kr_set_trunk_cbl_state(ltl, kVlan, 1);
    return e;
}

void build_ports()
{
    make_uplink(20, KR_PORT_TYPE_PHYS);
    make_uplink(21, KR_PORT_TYPE_PHYS);
    // The link to the port channel makes LTL 30 a member, and a flood then goes to 561 and not to
    // 30 itself. The decision table checks both halves: 561 is accepted as first uplink, 30 is
    // refused.
    make_uplink(kPcMember, KR_PORT_TYPE_PHYS)->pc_ltl = kPc;
    make_uplink(kPc, KR_PORT_TYPE_CHAN);
    for (uint32_t ltl : {50u, 60u, kSrc}) make_port(ltl, KR_PORT_MODE_ACCESS, kVlan)->cbl_state = 1;
    make_port(61, KR_PORT_MODE_ACCESS, kVlan);
    // Port 61 starts as an access port and is then turned into a trunk, because the cases need a
    // virtual port whose forwarding depends on a VLAN set. The check below makes sure that set
    // exists before a case clears or frees it.
    EXPECT_EQ(kr_ltl_set_port_mode(61, KR_PORT_MODE_TRUNK), 0);
    kr_get_ltl_port_entry(61)->port_mode = KR_PORT_MODE_TRUNK;
    kr_set_trunk_cbl_state(61, kVlan, 1);
    EXPECT_NE(kr_get_ltl_port_entry(61)->cbl_trunk_state, nullptr);
    // What a case may have set and a re-creation keeps.
    for (uint32_t ltl : kPorts) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->portblock_mask = 0;
        e->priv_info.veth_pinning = 0;
        e->cp_info.veth_pinning = 0;
    }
}

void destroy_ports()
{
    // Walks the whole LTL range rather than kPorts, so it also removes ports that a single case
    // added, such as 51 to 59 for the zones or 200 and 300 for the long lists.
    for (uint32_t ltl = 1; ltl <= KR_MAX_LTL; ltl++) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        if (e != nullptr && e->valid) kr_destroy_port(ltl, nullptr);
    }
}

void set_members(uint32_t md, const std::vector<uint32_t> &members)
{
    // The old list is cleared first, so a call replaces the members and does not add to them. A
    // failed ASSERT leaves only this helper; the calling test carries on.
    kr_pixm_clear_list_entry(md);
    for (uint32_t m : members) ASSERT_EQ(kr_pixm_add_list_entry(md, m), 0) << m;
}

// A context for fixture 'frame' as a frame of 'src' in the VLAN's domain.
kr_packet_ctx_t *frame_ctx(const char *frame, uint32_t src, uint32_t dest)
{
    std::vector<uint8_t> bytes = pcap_frame(frame);
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(bytes), src);
    ctx->vlan = kVlan;
    ctx->bd = (uint16_t)g_hwbd;
    ctx->dest_ltl = dest;
    // The cases hand the context straight to the flood code, so the addresses are filled in here:
    // bytes 0 to 5 are the destination and 6 to 11 the source. The unknown-unicast cases differ in
    // nothing but the frame used.
    memcpy(ctx->dmac, bytes.data(), 6);
    memcpy(ctx->smac, bytes.data() + 6, 6);
    return ctx;
}

// A context holding 'n' packets on its list, as the scheduler hands it over
// once stage 18 marked it.
kr_packet_ctx_t *group_ctx(uint32_t src, uint32_t dest, uint32_t n)
{
    kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", src, dest);
    // The context's own packet goes on the list first, so platform_pkt and the list head are the
    // same packet. The loop therefore starts at 1: with n = 2 it adds one more.
    kr_platform_pktlist_enqueue(ctx->pktlist, ctx->platform_pkt, nullptr);
    for (uint32_t i = 1; i < n; i++) kr_platform_pktlist_enqueue(ctx->pktlist, make_pkt(pcap_frame("flood_bcast")), nullptr);
    ctx->list_pkts = n;
    // Multiplying works because each packet on the list is built from the same fixture and has the
    // same length.
    ctx->list_bytes = (uint64_t)n * ctx->length;
    ctx->flood_pending = 1;
    ctx->stage_mask = 1u << 30;
    return ctx;
}

// A snapshot of one queued context, taken before that context is freed, so a test can compare
// results after everything has gone back to the pool.
struct Placed {
    uint32_t dest;
    uint8_t flags;
    uint32_t pkts;
    bool own_list;   // the context's list is its embedded one
};

// Empties an active list, freeing every context and its packets.
std::vector<Placed> drain(kr_ctx_list_t &active, const kr_packet_ctx_t *orig = nullptr, bool *orig_last = nullptr)
{
    std::vector<Placed> out;
    kr_packet_ctx_t *c = active.head;
    while (c != nullptr) {
        // The link has to be read before the context is freed; afterwards c belongs to the pool
        // again.
        kr_packet_ctx_t *next = c->next;
        out.push_back({c->dest_ltl, c->flags, kr_platform_pktlist_size(c->pktlist),
                       c->pktlist == kr_packet_embedded_list(c) && kr_platform_pktlist_head(c->pktlist) == c->platform_pkt});
        // Overwritten on each round, so after the loop it tells whether the last context in the
        // queue was the original one. It stays untouched when the queue is empty.
        if (orig_last != nullptr) *orig_last = (c == orig);
        // The list can be embedded in the context, so its packets are freed while the context is
        // still held. In the other order the list would be reached through a context already
        // returned.
        kr_platform_pktlist_free(c->pktlist);
        kr_free_packet(c);
        c = next;
    }
    // Resets the caller's head and tail, which would otherwise still point to freed contexts.
    active = {};
    return out;
}

// Each test starts with the same ports, no zones and cleared counters, and ends with a check that
// packets and contexts are back at their starting numbers. A test that hands a context to the
// flood code therefore also proves who frees it, even without an explicit check.
class Flood : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (g_hwbd == 0) g_hwbd = kr_vlan_to_hwbd(kVlan);
        if (g_hwbd == 0) g_hwbd = make_bd(kVlan, kVlan, 0);
        ASSERT_NE(g_hwbd, 0u);
        // A designated receiver left set would make the domain refuse its other uplinks, so it
        // goes back to none before each test.
        kr_bd_table[g_hwbd].dr_ltl = 0;
        kr_pvlan_table_init(0, nullptr);   // every VLAN its own primary
        kr_sched_stats_clear();
        // Both baselines are taken before the test allocates anything, so whatever it still holds
        // at the end shows up as a difference in TearDown.
        live_ = vmksim_PktLiveCount();
        pool_ = pool_in_use();
        build_ports();
        // Cleared last, so messages written while the ports were being built do not enter the
        // exact counts the tests make with log_count.
        log_clear();
    }
    void TearDown() override
    {
        for (uint32_t md : {flood_ltl(), kPoolLtl}) kr_pixm_clear_list_entry(md);
        destroy_ports();
        // vzone_table holds pointers into zone_recs_, which is destroyed together with the
        // fixture. The pointers must be gone by then, or the next test would follow them.
        clear_zones();
        kr_card.uufb_enabled = 0;
        kr_drop_flood = 0;
        kr_print_flood = 0;
        // Disarms an injected failure that no call used up, so it cannot hit a later test.
        vmksim_FailClear();
        kr_pvlan_table_init(0, nullptr);
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        EXPECT_EQ(pool_in_use(), pool_) << "contexts leaked";
    }

    // Zone records as the zone code keeps them: one per id, zeroed when free.
    // A zone is enabled for a VLAN when its byte is set and both its service
    // ports forward the VLAN.
    void zones(std::initializer_list<std::tuple<uint16_t, uint8_t, uint8_t, uint32_t, uint32_t>> defs)
    {
        // The vector gets its full size before any address is taken from it. Resizing it while
        // vzone_table points into it would leave those pointers dangling.
        zone_recs_.assign(KR_VZONE_TABLE_SIZE, kr_vzone_t{});
        for (uint32_t i = 0; i < KR_VZONE_TABLE_SIZE; i++) vzone_table[i] = &zone_recs_[i];
        for (auto [id, enabled, deny, inside, outside] : defs) {
            // The id is also the index into the records, so it must be below KR_VZONE_TABLE_SIZE.
            // An id given twice overwrites the first record but still counts twice in
            // kr_num_vzones.
            zone_recs_[id].vzone_id = id;
            zone_recs_[id].enabled = enabled;
            zone_recs_[id].default_action = deny;
            zone_recs_[id].inside_ltl = inside;
            zone_recs_[id].outside_ltl = outside;
        }
        kr_num_vzones = (uint8_t)defs.size();
    }
    static void clear_zones()
    {
        for (kr_vzone_t *&z : vzone_table) z = nullptr;
        kr_num_vzones = 0;
    }
    static void zone_port(uint32_t ltl, uint16_t zone, uint8_t side)
    {
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        // A port that build_ports already made, such as 50 or 60, keeps its settings and only gets
        // its zone. Others, such as 51, are created here as access ports forwarding kVlan, so that
        // only the zone rules can refuse them.
        if (!e->valid) {
            make_port(ltl, KR_PORT_MODE_ACCESS, kVlan);
            e->cbl_state = 1;
        }
        e->vzone_id = zone;
        e->vzone_side = side;
    }

    uint64_t live_ = 0;
    uint32_t pool_ = 0;
    std::vector<kr_vzone_t> zone_recs_;
};

// ---- The destination decision --------------------------------------------------------------

TEST_F(Flood, DecisionRules)
{
    // 'first_in' is 1 while no uplink has been chosen for the flood. The decision clears it when
    // it accepts an uplink: from port 70, LTL 20 gives 1 and turns it to 0, and LTL 21 asked with
    // 0 is refused.
    struct Case {
        const char *name;
        const char *frame;
        uint32_t src, dest;
        // A plain function pointer is enough because the lambdas capture nothing; they reach the
        // ports and the domain through globals.
        void (*tweak)();
        uint32_t first_in;
        uint32_t expect, first_out, is_uplink;
    };
    // 'is_uplink' can be 1 on a refusal: the second uplink and the one that is not the designated
    // receiver report it, while an uplink without the VLAN reports 0. A refused uplink leaves
    // 'first' as it was. A mirrored copy, with KR_LTL_SPAN as source, is accepted on uplink 21
    // even though 'first' is already 0.
    const Case cases[] = {
        {"virtual port", "flood_bcast", kSrc, 50, nullptr, 1, 1, 1, 0},
        {"drop LTL", "flood_bcast", kSrc, 0, nullptr, 1, 0, 1, 0},
        {"back to the source", "flood_bcast", 50, 50, nullptr, 1, 0, 1, 0},
        {"uplink to uplink", "flood_bcast", 20, 21, nullptr, 1, 0, 1, 0},
        {"uplink to port channel", "flood_bcast", 20, kPc, nullptr, 1, 0, 1, 0},
        {"member back to its own port channel", "flood_bcast", kPcMember, kPc, nullptr, 1, 0, 1, 0},
        {"uplink to virtual port", "flood_bcast", 20, 50, nullptr, 1, 1, 1, 0},
        {"first uplink", "flood_bcast", kSrc, 20, nullptr, 1, 1, 0, 1},
        {"second uplink", "flood_bcast", kSrc, 21, nullptr, 0, 0, 0, 1},
        {"port channel as first uplink", "flood_bcast", kSrc, kPc, nullptr, 1, 1, 0, 1},
        {"port-channel member", "flood_bcast", kSrc, kPcMember, nullptr, 1, 0, 1, 0},
        {"mirrored copy reaches a later uplink", "flood_bcast", KR_LTL_SPAN, 21, nullptr, 0, 1, 0, 1},
        {"designated receiver elsewhere", "flood_bcast", kSrc, 20, [] { kr_bd_table[g_hwbd].dr_ltl = 21; }, 1, 0, 1, 1},
        {"designated receiver", "flood_bcast", kSrc, 21, [] { kr_bd_table[g_hwbd].dr_ltl = 21; }, 1, 1, 0, 1},
        {"no port entry", "flood_bcast", kSrc, 80, nullptr, 1, 0, 1, 0},
        {"above the port table", "flood_bcast", kSrc, 600, nullptr, 1, 0, 1, 0},
        {"port blocked", "flood_bcast", kSrc, 50, [] { kr_get_ltl_port_entry(50)->portblock_mask = 1; }, 1, 0, 1, 0},
        {"both iSCSI pinned", "flood_bcast", kSrc, 50,
         [] {
             // One end is pinned through priv_info and the other through cp_info, which shows that
             // either field counts. Pinning refuses only when both ends have it: the next row pins
             // the source alone and the flood passes.
             kr_get_ltl_port_entry(kSrc)->priv_info.veth_pinning = 1;
             kr_get_ltl_port_entry(50)->cp_info.veth_pinning = 1;
         },
         1, 0, 1, 0},
        {"only the source pinned", "flood_bcast", kSrc, 50, [] { kr_get_ltl_port_entry(kSrc)->cp_info.veth_pinning = 1; },
         1, 1, 1, 0},
        {"access port not forwarding", "flood_bcast", kSrc, 50, [] { kr_get_ltl_port_entry(50)->cbl_state = 2; }, 1, 0, 1, 0},
        {"trunk virtual port with the VLAN", "flood_bcast", kSrc, 61, nullptr, 1, 1, 1, 0},
        {"trunk virtual port without the VLAN", "flood_bcast", kSrc, 61, [] { kr_set_trunk_cbl_state(61, kVlan, 0); }, 1, 0, 1, 0},
        {"trunk virtual port without a set", "flood_bcast", kSrc, 61, [] { kr_free_trunk_cbl_state(61); }, 1, 0, 1, 0},
        {"trunk uplink without the VLAN", "flood_bcast", kSrc, 20, [] { kr_set_trunk_cbl_state(20, kVlan, 0); }, 1, 0, 1, 0},
        {"DHCP to an untrusted port", "flood_bcast", kSrc, 50,
         [] { kr_get_ltl_port_entry(50)->dhcps_flags = 0; }, 1, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The ports are rebuilt for each row, so a tweak such as a blocked port or a freed VLAN
        // set does not reach the next one.
        destroy_ports();
        build_ports();
        kr_bd_table[g_hwbd].dr_ltl = 0;
        // Every frame is a DHCP client message: the virtual ports are trusted
        // for DHCP snooping unless a case says otherwise.
        for (uint32_t ltl : {50u, 61u})
            if (kr_port_entry_t *e = kr_get_valid_port_entry(ltl)) e->dhcps_flags = KR_DHCPS_PORT_DHCP_TRUSTED;
        // Runs after the trust flags are set, since the last row works by taking that flag away
        // from port 50 again.
        if (c.tweak != nullptr) c.tweak();
        kr_packet_ctx_t *ctx = frame_ctx(c.frame, c.src, flood_ltl());
        ctx->pkt_flags |= KR_PKT_DHCP_TRUSTED_ONLY;
        // 7 is neither of the two valid answers, so a path that returned without writing
        // 'is_uplink' would fail the check below.
        uint32_t first = c.first_in, is_uplink = 7;
        EXPECT_EQ(kr_need_flood_to_dest(ctx, c.dest, &first, &is_uplink), c.expect);
        EXPECT_EQ(first, c.first_out);
        EXPECT_EQ(is_uplink, c.is_uplink);
        drop_ctx(ctx);
    }
    // Just one row floods to LTL 0, so one message is expected over the whole table.
    EXPECT_EQ(log_count("L2INFRA_FLOOD_TO_DROP_LTL Attempt to flood to drop ltl     0"), 1);
}

TEST_F(Flood, DecisionCountsPinsAndBlocks)
{
    kr_get_ltl_port_entry(kSrc)->priv_info.veth_pinning = 1;
    kr_get_ltl_port_entry(50)->priv_info.veth_pinning = 1;
    // Port 60 is not pinned although the source is, so its refusal must raise the portblock
    // counter alone. The pin counter stays at 1 from port 50.
    kr_get_ltl_port_entry(60)->portblock_mask = 4;
    kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", kSrc, flood_ltl());
    uint32_t first = 1, up = 0;
    EXPECT_EQ(kr_need_flood_to_dest(ctx, 50, &first, &up), 0u);
    EXPECT_EQ(kr_need_flood_to_dest(ctx, 60, &first, &up), 0u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_ISCSI_FLOOD_PIN), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PORTBLOCK_MDST_EGRESS), 1u);
    EXPECT_STREQ(kr_sched_stat_label(KR_STAT_ISCSI_FLOOD_PIN), "iSCSI Flood Pin Decisions");
    EXPECT_STREQ(kr_sched_stat_label(KR_STAT_PORTBLOCK_MDST_EGRESS), "Portblock mult-dst egress drops");
    drop_ctx(ctx);
}

TEST_F(Flood, SecondaryVlanFloodsOnThePrimary)
{
    // VLAN 100 is the primary and 101 its secondary. The frame arrives in 101, while uplink 20
    // forwards 100 and not 101, so it is accepted only if the check is made on the primary.
    kr_pvlan_entry_t pv{100, 101, 4};
    uint8_t rec[KR_PVLAN_ENTRY_SIZE];
    kr_pvlan_entry_encode(&pv, rec);
    ASSERT_EQ(kr_insert_pvlan_table(0, rec), 0u);
    kr_set_trunk_cbl_state(20, 100, 1);
    kr_set_trunk_cbl_state(20, 101, 0);
    kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", kSrc, flood_ltl());
    ctx->vlan = 101;
    uint32_t first = 1, up = 0;
    EXPECT_EQ(kr_need_flood_to_dest(ctx, 20, &first, &up), 1u);
    kr_set_trunk_cbl_state(20, 100, 0);
    // The accepted call before cleared 'first'. Without setting it back, the uplink would be
    // refused as a second one and the test would not show that VLAN 100 decides.
    first = 1;
    EXPECT_EQ(kr_need_flood_to_dest(ctx, 20, &first, &up), 0u);
    drop_ctx(ctx);
}

TEST_F(Flood, UnknownUnicastBlocking)
{
    struct Case {
        const char *name;
        const char *frame;
        uint8_t enabled, override_, automac_off, span_dest;
        uint32_t expect;
    };
    // The load-balancing frame passes only when learning is off on the port. The two rows after it
    // change one condition each, the learning setting and then the address, and both are blocked.
    const Case cases[] = {
        {"blocking off", "flood_ucast", 0, 0, 0, 0, 1},
        {"unknown unicast blocked", "flood_ucast", 1, 0, 0, 0, 0},
        {"broadcast not blocked", "flood_bcast", 1, 0, 0, 0, 1},
        {"port override", "flood_ucast", 1, 1, 0, 0, 1},
        {"mirroring destination", "flood_ucast", 1, 0, 0, 1, 1},
        {"load-balancing cluster address, learning off", "flood_nlb", 1, 0, 1, 0, 1},
        {"load-balancing cluster address, learning on", "flood_nlb", 1, 0, 0, 0, 0},
        {"other unicast, learning off", "flood_ucast", 1, 0, 1, 0, 0},
    };
    kr_port_entry_t *e = kr_get_ltl_port_entry(50);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round sets all four conditions, so no row inherits a value from the one before and
        // the ports need not be rebuilt.
        kr_card.uufb_enabled = c.enabled;
        e->uufb_override = c.override_;
        e->automac_learning_disable = c.automac_off;
        e->span_dest = c.span_dest;
        kr_packet_ctx_t *ctx = frame_ctx(c.frame, kSrc, flood_ltl());
        uint32_t first = 1, up = 0;
        EXPECT_EQ(kr_need_flood_to_dest(ctx, 50, &first, &up), c.expect);
        drop_ctx(ctx);
    }
    e->span_dest = 0;
}

// Zones: 3 and 4 enabled, 5 disabled and denying, 6 disabled and allowing.
// Ports: 50 regular, 51 inside, 52 outside of zone 3; 53 regular, 58 inside,
// 59 outside of zone 4; 54 in no zone; 55 regular of zone 5; 56 and 57
// regular of zone 6; 1 the in-band port.
TEST_F(Flood, ZoneMatrix)
{
    // Each entry is id, enabled, deny, inside port, outside port. Zones 5 and 6 are both disabled
    // and differ only in the default action, so floods between them and unzoned port 54 show what
    // that action decides.
    zones({{3, 1, 0, 51, 52}, {4, 1, 0, 58, 59}, {5, 0, 1, 0, 0}, {6, 0, 0, 0, 0}});
    zone_port(50, 3, KR_VZONE_REGULAR);
    zone_port(51, 3, KR_VZONE_INSIDE);
    zone_port(52, 3, KR_VZONE_OUTSIDE);
    zone_port(53, 4, KR_VZONE_REGULAR);
    zone_port(58, 4, KR_VZONE_INSIDE);
    zone_port(59, 4, KR_VZONE_OUTSIDE);
    zone_port(54, 0, KR_VZONE_REGULAR);
    zone_port(55, 5, KR_VZONE_REGULAR);
    zone_port(56, 6, KR_VZONE_REGULAR);
    zone_port(57, 6, KR_VZONE_REGULAR);
    zone_port(1, 0, KR_VZONE_REGULAR);
    struct Case {
        const char *frame;
        uint32_t src, dest, expect;
    };
    // Regular port 50 reaches its inside port 51 but not outside port 52, and unzoned port 54
    // reaches zone 3 only through 52. The control frame turns this round: 54 to 50 changes from 0
    // to 1, and 54 to 52 from 1 to 0. In-band port 1 reaches regular port 50 but neither service
    // port.
    const Case cases[] = {
        {"flood_bcast", 50, 51, 1},     {"flood_bcast", 50, 52, 0},     {"flood_bcast", 50, 53, 0},
        {"flood_bcast", 50, 54, 0},     {"flood_bcast", 51, 50, 1},     {"flood_bcast", 51, 54, 0},
        {"flood_bcast", 52, 54, 1},     {"flood_bcast", 52, 50, 0},     {"flood_bcast", 54, 50, 0},
        {"flood_bcast", 54, 52, 1},     {"flood_bcast", 54, 56, 1},     {"flood_bcast", 54, 55, 0},
        {"flood_bcast", 55, 54, 0},     {"flood_bcast", 55, 50, 0},     {"flood_bcast", 56, 57, 1},
        {"flood_bcast", 56, 54, 1},     {"flood_bcast", 56, 50, 0},     {"flood_bcast", 53, 60, 0},
        {"flood_bcast", 60, 54, 1},     {"flood_bcast", 1, 51, 0},      {"flood_bcast", 1, 52, 0},
        {"flood_bcast", 1, 50, 1},      {"flood_ctrl_udp", 54, 50, 1},  {"flood_ctrl_udp", 54, 51, 0},
        {"flood_ctrl_udp", 54, 52, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.frame) + " " + std::to_string(c.src) + " -> " + std::to_string(c.dest));
        kr_packet_ctx_t *ctx = frame_ctx(c.frame, c.src, flood_ltl());
        uint32_t first = 1, up = 0;
        EXPECT_EQ(kr_need_flood_to_dest(ctx, c.dest, &first, &up), c.expect);
        drop_ctx(ctx);
    }
    // The matrix must not log a missing record, so the single message counted further down can
    // only come from the record removed there.
    EXPECT_EQ(log_count("L2INFRA_FLOOD_NULL_VZONE_INFO"), 0);

    // A zone without a record refuses where its record is needed.
    vzone_table[6] = nullptr;
    // The pair 56 to 54 was allowed in the matrix above. Only the record of zone 6 has gone since,
    // so the refusal is due to that.
    kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", 56, flood_ltl());
    uint32_t first = 1, up = 0;
    EXPECT_EQ(kr_need_flood_to_dest(ctx, 54, &first, &up), 0u);
    EXPECT_EQ(log_count("L2INFRA_FLOOD_NULL_VZONE_INFO Src or Dst Vzone is NULL"), 1);
    drop_ctx(ctx);
}

TEST_F(Flood, InsideServicePortOfTheSourceZone)
{
    zones({{3, 1, 0, 51, 52}, {5, 0, 0, 55, 0}});
    zone_port(50, 3, KR_VZONE_REGULAR);
    zone_port(51, 3, KR_VZONE_INSIDE);
    zone_port(52, 3, KR_VZONE_OUTSIDE);
    zone_port(53, 5, KR_VZONE_REGULAR);
    struct Case {
        // Only port 50 gets an answer, the inside port 51 of its enabled zone. Port 51 is that
        // service port itself, zone 5 of port 53 is disabled although it names an inside port, and
        // port 70 is in no zone.
        uint32_t src, expect;
    } cases[] = {{50, 51}, {51, 9}, {53, 9}, {kSrc, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", c.src, kPoolLtl);
        // 9 is none of the inside ports here, so finding it afterwards means the function left the
        // output alone.
        uint32_t chosen = 9, excluded = 9;
        kr_flood_vsim_inside_ltl(ctx, &chosen, &excluded);
        EXPECT_EQ(chosen, c.expect);
        EXPECT_EQ(excluded, c.expect);
        kr_flood_vsim_inside_ltl(ctx, nullptr, &excluded);
        drop_ctx(ctx);
    }
}

// ---- Stage 18 ------------------------------------------------------------------------------

TEST_F(Flood, StageChoosesOneOrMarksSeveral)
{
    struct Case {
        const char *name;
        bool bd_flood;   // the domain's flood LTL, else pool LTL 5000
        std::vector<uint32_t> members;
        uint32_t dr;     // the domain's designated receiver, 0 none
        uint32_t result, dest, pending;
        uint64_t single, multi;
    };
    const uint32_t kMarked = ~0u;   // dest_ltl stays the flooded LTL
    // With {21, 30, 70} the member port and the source drop out, so the stage writes 21 into the
    // context and returns 0 without any copy. With {20, 50, 60} it leaves the destination, sets
    // flood_pending and returns 2. When nobody qualifies the destination becomes 0, which still
    // counts as a single-destination flood.
    const Case cases[] = {
        {"empty list", true, {}, 0, 0, 0, 0, 1, 0},
        {"no member qualifies", true, {kSrc, kPcMember, 80}, 0, 0, 0, 0, 1, 0},
        {"one qualifies", true, {21, kPcMember, kSrc}, 0, 0, 21, 0, 1, 0},
        {"several qualify", true, {20, 50, 60}, 0, 2, kMarked, 1, 0, 1},
        {"one uplink of two, no copy", false, {20, 21}, 0, 0, 20, 0, 1, 0},
        {"the designated receiver of two uplinks", true, {20, 21}, 21, 0, 21, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so the two counters read exactly 0 or 1 for the one flood decided.
        kr_sched_stats_clear();
        kr_bd_table[g_hwbd].dr_ltl = c.dr;
        uint32_t md = c.bd_flood ? flood_ltl() : kPoolLtl;
        set_members(md, c.members);
        kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", kSrc, md);
        EXPECT_EQ(kr_flood_stage(ctx), c.result);
        EXPECT_EQ(ctx->dest_ltl, c.dest == kMarked ? md : c.dest);
        EXPECT_EQ(ctx->flood_pending, c.pending);
        EXPECT_EQ(ctx->flags & KR_PKT_FLAG_FLOODED, c.bd_flood ? KR_PKT_FLAG_FLOODED : 0);
        EXPECT_EQ(kr_sched_stat(KR_STAT_SINGLE_DEST_FLOOD), c.single);
        EXPECT_EQ(kr_sched_stat(KR_STAT_MULTI_DEST_FLOOD), c.multi);
        drop_ctx(ctx);
        kr_pixm_clear_list_entry(md);
    }
    kr_bd_table[g_hwbd].dr_ltl = 0;
    // Unicast and out-of-range destinations are left alone.
    for (uint32_t dest : {0u, 50u, 568u, 9605u}) {
        kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", kSrc, dest);
        EXPECT_EQ(kr_flood_stage(ctx), 0u);
        EXPECT_EQ(ctx->dest_ltl, dest);
        EXPECT_EQ(ctx->flags, 0);
        drop_ctx(ctx);
    }
    // A null context gives 1, unlike the 0 returned for a destination that needs no flooding.
    EXPECT_EQ(kr_flood_stage(nullptr), 1u);
}

// ---- The list work -------------------------------------------------------------------------

TEST_F(Flood, ListWorkCopiesPerDestination)
{
    struct Case {
        const char *name;
        bool bd_flood;
        std::vector<uint32_t> members;
        std::vector<uint32_t> copies;   // in queue order; the context follows
        uint32_t ctx_dest;
    };
    // Members without a port ahead of the ones that qualify: the walk goes on
    // past many members.
    std::vector<uint32_t> long_list;
    // LTLs 1 to 49 without the three uplinks are 46 members that have no port, so 50 and 60 come
    // 47th and 48th. A walk that stopped early would miss them.
    for (uint32_t ltl = 1; ltl < 50; ltl++)
        if (ltl != 20 && ltl != 21 && ltl != kPcMember) long_list.push_back(ltl);
    long_list.insert(long_list.end(), {50, 60});
    // One destination always uses the context itself, so there is one copy fewer than there are
    // destinations. An accepted uplink gets the context: {20, 50, 60} copies to 50 and 60. Without
    // an uplink the last accepted member gets it: {50, 60} copies to 50 only.
    const Case cases[] = {
        {"uplink keeps the context", true, {20, 50, 60}, {50, 60}, 20},
        {"qualifying members behind many others", true, long_list, {50}, 60},
        {"last member keeps the context", true, {50, 60}, {50}, 60},
        {"port channel keeps the context", true, {50, 60, kPc}, {50, 60}, kPc},
        {"only the first uplink", true, {20, 50, 60, kPc}, {50, 60}, 20},
        {"pool LTL", false, {50, 60, 61}, {50, 60}, 61},
        {"nothing qualifies", true, {kSrc}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_sched_stats_clear();
        uint32_t md = c.bd_flood ? flood_ltl() : kPoolLtl;
        set_members(md, c.members);
        kr_packet_ctx_t *ctx = group_ctx(kSrc, md, 2);
        vmk_PktHandle *own_head = ctx->platform_pkt;
        kr_ctx_list_t active{};
        ASSERT_EQ(kr_flood_list_stage(ctx, &active), 0);
        EXPECT_EQ(ctx->flood_pending, 0);
        EXPECT_EQ(ctx->platform_pkt, own_head) << "the context keeps its own list";
        uint8_t bd_bit = c.bd_flood ? KR_PKT_FLAG_FLOODED : 0;
        bool ctx_last = false;
        // Draining before the checks returns everything to the pool, so a failed ASSERT does not
        // also report leaks in TearDown.
        std::vector<Placed> placed = drain(active, ctx, &ctx_last);
        // Must stop the test on a mismatch, since the loop below indexes 'placed' by the expected
        // copies.
        ASSERT_EQ(placed.size(), c.copies.size() + 1);
        EXPECT_TRUE(ctx_last);
        for (size_t i = 0; i < c.copies.size(); i++) {
            EXPECT_EQ(placed[i].dest, c.copies[i]);
            // Copies carry the copy flag on top of the domain's flood flag, while the context has
            // only the latter. For a pool LTL the context's flags are therefore 0.
            EXPECT_EQ(placed[i].flags, KR_PKT_FLAG_FLOOD_COPY | bd_bit);
            EXPECT_EQ(placed[i].pkts, 2u);
            EXPECT_TRUE(placed[i].own_list);
        }
        EXPECT_EQ(placed.back().dest, c.ctx_dest);
        EXPECT_EQ(placed.back().flags, bd_bit);
        EXPECT_EQ(placed.back().pkts, 2u);
        EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_CLONED), c.copies.size());
        // Each list holds two packets, so two copies mean 2 lists and 4 packets cloned.
        EXPECT_EQ(kr_sched_stat(KR_STAT_PKTS_CLONED), 2 * c.copies.size());
        kr_pixm_clear_list_entry(md);
    }
}

// The list work after stage 18 goes on from the stage's walk: the same
// copies, the same context destination and the same refusal counts as its
// own walk from the start gives.
TEST_F(Flood, ListWorkAfterTheStageMatchesItsOwnWalk)
{
    struct Case {
        const char *name;
        bool bd_flood;
        std::vector<uint32_t> members;
        bool pin;       // the source, 21 and 61 pinned (21 and 61 refused)
        uint32_t last;  // the context's destination, 0 unchecked
    };
    // Members the stage's walk read past its second one, beyond what it
    // keeps and beyond one batch; and a second one that ends a batch.
    for (uint32_t ltl : {200u, 300u}) make_port(ltl, KR_PORT_MODE_ACCESS, kVlan)->cbl_state = 1;
    std::vector<uint32_t> past_kept = {50, 60};
    for (uint32_t ltl = 100; ltl < 140; ltl++) past_kept.push_back(ltl);
    past_kept.insert(past_kept.end(), {200, 300});
    std::vector<uint32_t> past_kept_short = {50, 60, 100, 101, 102, 103, 104, 105, 106, 107, 108, 200};
    std::vector<uint32_t> batch_end;
    // LTLs 1 to 33 without 21 and 30 are 31 members, so 50 lands at index 31 as the 32nd. Uplink
    // 20 is the first to qualify and 50 the second, which puts the second one at the end of a
    // batch.
    for (uint32_t ltl = 1; ltl < 34; ltl++)
        if (ltl != 21 && ltl != kPcMember) batch_end.push_back(ltl);
    batch_end.insert(batch_end.end(), {50, 60});
    ASSERT_EQ(batch_end[31], 50u);
    // In the pinned row 20 is accepted, 21 and 61 are refused by pinning, 50 by its block, 60 is
    // accepted and 561 is a second uplink. That makes one copy to 60, the context to 20, one block
    // and two pins.
    const Case cases[] = {
        {"two access ports", true, {50, 60}, false, 60},
        {"uplink first, then access ports", true, {20, 50, 60, 61}, false, 20},
        {"second uplink after the first two", true, {50, 60, 20, 21}, false, 0},
        {"refusals between the first two", true, {20, 21, 50, 60, 61, kPc}, true, 0},
        {"pool LTL", false, {50, 60, 61}, false, 61},
        {"more members than the stage keeps", true, past_kept_short, false, 200},
        {"more members than the stage keeps and a batch holds", true, past_kept, false, 300},
        {"the second member last of a batch", true, batch_end, false, 20},
    };
    struct Outcome {
        std::vector<uint32_t> dests;   // copies in queue order, then the context
        uint64_t cloned, blocked, pinned;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t md = c.bd_flood ? flood_ltl() : kPoolLtl;
        set_members(md, c.members);
        // Written in both directions for each row, so the pins and the block do not stay on for a
        // later one.
        for (uint32_t ltl : {kSrc, 21u, 61u}) kr_get_ltl_port_entry(ltl)->priv_info.veth_pinning = c.pin ? 1 : 0;
        kr_get_ltl_port_entry(50)->portblock_mask = c.pin ? 1 : 0;
        Outcome got[2];
        for (int after_stage = 0; after_stage < 2; after_stage++) {
            // Each pass needs a new group, because the list work queues the context and drain then
            // frees it.
            kr_packet_ctx_t *ctx = group_ctx(kSrc, md, 2);
            if (after_stage) {
                // group_ctx sets the mark already. Clearing it makes sure that the check after the
                // stage sees the stage's own mark.
                ctx->flood_pending = 0;
                ASSERT_EQ(kr_flood_stage(ctx), KR_STAGE_STOP);
                ASSERT_EQ(ctx->flood_pending, 1);
            }
            // Cleared after the stage has run, so refusals the stage counted itself are wiped. The
            // totals can match only if the list work also accounts for the members the stage
            // walked over.
            kr_sched_stats_clear();
            kr_ctx_list_t active{};
            ASSERT_EQ(kr_flood_list_stage(ctx, &active), 0);
            Outcome &o = got[after_stage];
            for (const Placed &p : drain(active)) o.dests.push_back(p.dest);
            o.cloned = kr_sched_stat(KR_STAT_LISTS_CLONED);
            o.blocked = kr_sched_stat(KR_STAT_PORTBLOCK_MDST_EGRESS);
            o.pinned = kr_sched_stat(KR_STAT_ISCSI_FLOOD_PIN);
        }
        EXPECT_EQ(got[1].dests, got[0].dests);
        EXPECT_EQ(got[1].cloned, got[0].cloned);
        EXPECT_EQ(got[1].blocked, got[0].blocked);
        EXPECT_EQ(got[1].pinned, got[0].pinned);
        // Keeps the comparison meaningful: two empty or single results would match without showing
        // any copying.
        EXPECT_GE(got[0].dests.size(), 2u);
        if (c.last != 0) {
            EXPECT_EQ(got[0].dests.back(), c.last);
        }
        if (c.pin) {
            EXPECT_EQ(got[0].blocked, 1u);
            EXPECT_EQ(got[0].pinned, 2u);
        }
        kr_pixm_clear_list_entry(md);
    }
}

// All blocks flood to {20, 50, 60}, or start from that list. Without a failure the result would be
// copies to 50 and 60 and the context to 20, so each block shows which part a failure takes away.
TEST_F(Flood, ListWorkFailuresEndTheCopiesEarly)
{
    set_members(flood_ltl(), {20, 50, 60});

    // The pool runs dry at the second copy.
    {
        kr_packet_ctx_t *ctx = group_ctx(kSrc, flood_ltl(), 2);
        // The group is built before the pool is emptied, since it needs a context too. One context
        // is then given back, so the copy to 50 succeeds and the one to 60 finds nothing.
        std::vector<kr_packet_ctx_t *> held;
        while (kr_packet_ctx_t *c = kr_alloc_packet_context()) held.push_back(c);
        ASSERT_FALSE(held.empty());
        kr_free_packet(held.back());
        held.pop_back();
        kr_ctx_list_t active{};
        EXPECT_EQ(kr_flood_list_stage(ctx, &active), 0);
        for (kr_packet_ctx_t *c : held) kr_free_packet(c);
        std::vector<Placed> placed = drain(active);
        ASSERT_EQ(placed.size(), 2u);
        EXPECT_EQ(placed[0].dest, 50u);
        EXPECT_EQ(placed[1].dest, 20u) << "the context still goes to its destination";
        EXPECT_EQ(kr_sched_stat(KR_STAT_CTX_CLONE_FAIL), 1u);
        EXPECT_STREQ(kr_sched_stat_label(KR_STAT_CTX_CLONE_FAIL), "Context clone failures");
        EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_CLONED), 1u);
    }
    // The packet list cannot be cloned.
    {
        kr_sched_stats_clear();
        kr_packet_ctx_t *ctx = group_ctx(kSrc, flood_ltl(), 3);
        // Only the next clone call fails, so a copy to 60 would work if it were tried. Finding the
        // context alone shows that the first failure ends the copying. The counters then record
        // one list and all three of its packets.
        vmksim_FailNext("vmk_PktClone", VMK_NO_MEMORY);
        kr_ctx_list_t active{};
        EXPECT_EQ(kr_flood_list_stage(ctx, &active), 0);
        std::vector<Placed> placed = drain(active);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].dest, 20u);
        EXPECT_EQ(kr_sched_stat(KR_STAT_FLOOD_LIST_CLONE_FAIL), 1u);
        EXPECT_EQ(kr_sched_stat(KR_STAT_FLOOD_LIST_CLONE_FAIL_PKTS), 3u);
        EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_CLONED), 0u);
        vmksim_FailClear();
    }
    // A context without packets: its copy has no head and is freed.
    {
        kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", kSrc, flood_ltl());
        // The context never had its packet put on the list, so the packet is freed on its own and
        // the pointer cleared to keep it from being used again.
        kr_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        kr_ctx_list_t active{};
        EXPECT_EQ(kr_flood_list_stage(ctx, &active), 0);
        EXPECT_EQ(drain(active).size(), 1u);
        // One message although two copies were due: the work stops at the first copy without a
        // head.
        EXPECT_EQ(log_count("L2INFRA_FLOOD_NO_PKT No pktlist head ltl " + std::to_string(flood_ltl())), 1);
    }
    // No member list: the frame ends here, nothing is queued.
    {
        kr_packet_ctx_t *ctx = group_ctx(kSrc, 50, 2);
        kr_ctx_list_t active{};
        // The test does not free the context here. The leak checks in TearDown hold only if the
        // list work itself released it with both packets.
        EXPECT_EQ(kr_flood_list_stage(ctx, &active), 1);
        EXPECT_EQ(active.head, nullptr);
        EXPECT_EQ(log_count("L2INFRA_FLOOD_EMPTY_LIST flood_list Flooding to empty list, ltl 50"), 1);
    }
    kr_packet_ctx_t *ctx = group_ctx(kSrc, flood_ltl(), 1);
    // Without a queue to fill, the call fails and leaves the context as it was. The same context
    // can therefore go through a valid call next, which is also how it gets freed.
    EXPECT_EQ(kr_flood_list_stage(ctx, nullptr), -1);
    kr_ctx_list_t active{};
    kr_flood_list_stage(ctx, &active);
    drain(active);
}

// The scheduler log records each copy; the debug class traces the list work.
TEST_F(Flood, ListWorkIsLogged)
{
    set_members(flood_ltl(), {20, 50, 60});
    kr_packet_ctx_t *ctx = group_ctx(kSrc, flood_ltl(), 2);
    uint32_t word = kr_debug_print_krflood;
    kr_debug_print_krflood |= KR_LVL_DEBUG;
    kr_sched_log_enabled.store(1);
    kr_ctx_list_t active{};
    EXPECT_EQ(kr_flood_list_stage(ctx, &active), 0);
    // Logging and the debug level are put back before the results are read, so a failed check
    // cannot leave them switched on for other tests.
    kr_sched_log_enabled.store(0);
    kr_debug_print_krflood = word;
    drain(active);
    EXPECT_EQ(log_count("SCHED FloodList: copy list"), 3) << "two copies and the context";
    EXPECT_EQ(log_count("kr_flood_list_stage from ltl 70 to ltl " + std::to_string(flood_ltl()) + " packets 2 firstlen 64"),
              1);
    EXPECT_EQ(log_count("flood DA ff:ff:ff:ff:ff:ff  SA 02:00:00:00:00:01"), 1);
}

// A zone's inside service port gets the first copy of floods to pool LTLs
// and is not chosen twice.
TEST_F(Flood, InsideServicePortJoinsPoolFloods)
{
    zones({{3, 1, 0, 51, 52}});
    zone_port(50, 3, KR_VZONE_REGULAR);
    zone_port(51, 3, KR_VZONE_INSIDE);
    zone_port(52, 3, KR_VZONE_OUTSIDE);
    zone_port(60, 3, KR_VZONE_REGULAR);
    // Port 51 qualifies twice, as the inside port of the source's zone and as a list member.
    // Exactly two contexts in the queue show that it is served once.
    set_members(kPoolLtl, {51, 60});
    kr_packet_ctx_t *ctx = group_ctx(50, kPoolLtl, 1);
    ctx->flood_pending = 0;
    EXPECT_EQ(kr_flood_stage(ctx), 2u);
    kr_ctx_list_t active{};
    EXPECT_EQ(kr_flood_list_stage(ctx, &active), 0);
    std::vector<Placed> placed = drain(active);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].dest, 51u);
    EXPECT_EQ(placed[0].flags, KR_PKT_FLAG_FLOOD_COPY);
    EXPECT_EQ(placed[1].dest, 60u);
}

// ---- Through the scheduler ----------------------------------------------------------------

std::map<uint32_t, uint32_t> g_sent;   // packets handed to each destination

// Takes the place of the forwarding decision: whatever the frame, the destination becomes the
// domain's flood LTL, so stage 18 has something to expand.
uint32_t decide_flood(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = flood_ltl();
    return 0;
}
uint32_t pass(kr_packet_ctx_t *) { return 0; }
uint32_t send_list(kr_packet_ctx_t *ctx)
{
    // Lists with destination 0 are freed but not recorded, which is why the case where nobody
    // qualifies expects an empty map.
    if (ctx->dest_ltl != 0) g_sent[ctx->dest_ltl] += kr_platform_pktlist_size(ctx->pktlist);
    kr_platform_pktlist_free(ctx->pktlist);
    // The pointer referred to the head of the list just freed, so it is cleared before the context
    // goes back to the scheduler.
    ctx->platform_pkt = nullptr;
    return 0;
}

TEST_F(Flood, BroadcastReachesEveryAllowedMemberThroughTheScheduler)
{
    // Leaves only the three stages registered below, so the result depends on the flood code and
    // the scheduler alone.
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
    kr_sched_register_stage(7, "Decide", decide_flood, nullptr, nullptr);
    kr_sched_register_stage(18, "Flood", kr_flood_stage, nullptr, nullptr);
    kr_sched_register_stage(30, "Send", pass, send_list, nullptr);
    kr_sched_control.persist_enabled.store(0);
    kr_get_ltl_port_entry(61)->cbl_state = 0;
    kr_set_trunk_cbl_state(61, kVlan, 0);
    struct Case {
        const char *name;
        uint32_t src;
        std::vector<uint32_t> members;
        std::map<uint32_t, uint32_t> sent;
    };
    // A frame from uplink 20 does not reach uplink 21, so only 50 and 60 get it. With a single
    // member the stage redirects the context and the list is sent without a copy.
    const Case cases[] = {
        {"uplink and two virtual ports", kSrc, {20, 50, 60}, {{20, 2}, {50, 2}, {60, 2}}},
        {"one uplink, not the source, not a blocked port", kSrc, {20, 21, 50, 60, 61, kSrc},
         {{20, 2}, {50, 2}, {60, 2}}},
        {"from the physical network", 20, {20, 21, 50, 60}, {{50, 2}, {60, 2}}},
        {"single member", kSrc, {50}, {{50, 2}}},
        {"nobody", kSrc, {kSrc}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        set_members(flood_ltl(), c.members);
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        // Frames from an uplink arrive on a trunk and need the VLAN tag; those from access port 70
        // are given none.
        int32_t tci = kr_ltl_is_phys(c.src) ? kVlan : -1;
        for (int i = 0; i < 2; i++) kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame("flood_bcast"), tci), nullptr);
        kr_sched_packet_list(c.src, list, 0, -1);
        vmk_PktListFree(list);
        // Comparing whole maps also catches a destination that should have received nothing, not
        // just wrong packet counts.
        EXPECT_EQ(g_sent, c.sent);
    }
    // Puts the scheduler back into its initial state, since this test replaced the registered
    // stages.
    kr_cache_cleanup();
    kr_scheduler_exit();
    kr_scheduler_init();
}

// ---- The single-packet path ----------------------------------------------------------------

TEST_F(Flood, SinglePacketPathReplicates)
{
    // Here every accepted destination gets a replica of its own and the original context serves
    // none, so three destinations give three replicas. The source is in the list to show that it
    // is left out.
    set_members(flood_ltl(), {20, 50, 60, kSrc});
    struct Case {
        const char *name;
        uint32_t drop;
        std::vector<uint32_t> replicas;
    } cases[] = {
        {"a replica per destination", 0, {20, 50, 60}},
        {"drop flood makes none", 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_drop_flood = c.drop;
        kr_print_flood = 1;
        kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", kSrc, flood_ltl());
        // The answer is 1 even when kr_drop_flood suppresses the replicas: it says the frame was a
        // flood, not that copies were made.
        EXPECT_EQ(kr_flood_if_needed(ctx), 1u);
        std::vector<uint32_t> got;
        for (kr_packet_ctx_t *r = ctx->sched_link; r != nullptr;) {
            got.push_back(r->dest_ltl);
            // Both bits of the mask must be set; other flags on the replica are ignored.
            EXPECT_EQ(r->flags & 0x0A, 0x0A);
            EXPECT_NE(r->platform_pkt, ctx->platform_pkt);
            // Read before drop_ctx, because the link is part of the replica being freed.
            kr_packet_ctx_t *next = r->sched_link;
            drop_ctx(r);
            r = next;
        }
        EXPECT_EQ(got, c.replicas);
        drop_ctx(ctx);
    }
    kr_packet_ctx_t *ctx = frame_ctx("flood_bcast", kSrc, 50);
    // A destination that is not a flood LTL gives 0 and no chained replicas, so the caller still
    // has the frame to send. A null context, checked last, gives 1.
    EXPECT_EQ(kr_flood_if_needed(ctx), 0u);
    EXPECT_EQ(ctx->sched_link, nullptr);
    drop_ctx(ctx);
    EXPECT_EQ(kr_flood_if_needed(nullptr), 1u);
}

}  // namespace
