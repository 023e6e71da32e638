// The walk of a frame along its port's service path, as a table of cases:
// the frame, the path, the nodes' states and the direction give the node
// chosen or none, the drop output, the bypass mask and the counter slots each
// node was charged. Moving on folds the stage's one-byte counters into the
// node it was at.
#include <map>
#include <set>

#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

constexpr uint32_t kSrc = 50, kDst = 51;
const Mac kFrameMac = mac_of(0x99);

// The nodes every case can use.
enum : uint16_t {
    PLAIN = 1,           // type 4 (version 2), its MAC resolved
    PLAIN2 = 2,
    PLAIN3 = 3,
    V1 = 4,              // type 2: version 1
    V1_OPEN = 5,
    UNREACHABLE = 6,     // no MAC
    UNREACHABLE_OPEN = 7,
    NO_VERSION = 8,      // no header version in common
    NO_VERSION_OPEN = 9,
    FERROX_BYPASS = 10,  // type 1, bypasses Pellam traffic
    FERROX_BYPASS2 = 11,
    FERROX = 12,
    PELLAM = 13,         // type 3
    PELLAM_DOWN = 14,
    PELLAM_BYPASS = 15,
    L3_UP = 16,
    L3_DOWN = 17,
    UNCONFIGURED = 40,
    PAST_THE_TABLE = 300,
};

// The MACs of nodes are built from 0x1000 plus the index, so PELLAM (13) uses 0x100D, while the
// plain frame MAC uses 0x99. A frame is addressed to or from a node just where a case puts that
// node's MAC into it.
Mac mac_of_node(uint16_t n) { return mac_of(0x1000 + n); }

// A node charged with a slot.
struct Charge {
    uint16_t node;
    uint32_t slot;
    // Orders by node and then by slot, which std::set needs. The amount is not part of a charge: a
    // node charged twice in the same slot still gives one element, so a test that cares how often
    // must read the counters.
    bool operator<(const Charge &o) const { return node != o.node ? node < o.node : slot < o.slot; }
    bool operator==(const Charge &o) const { return node == o.node && slot == o.slot; }
};

// SetUp configures the nodes once for a test, and walk() takes one frame through loading the path,
// validating it and the final fold. Defining a path and binding it to the ports is left to the
// test and must come before walk().
class Walk : public Sdp {
protected:
    void SetUp() override
    {
        Sdp::SetUp();
        ASSERT_NE(port(kSrc), nullptr);
        ASSERT_NE(port(kDst), nullptr);
        struct Node {
            uint16_t index;
            uint8_t type;
            bool mac, open, l3;
        };
        const Node nodes[] = {
            {PLAIN, 4, true, false, false},         {PLAIN2, 4, true, false, false},
            {PLAIN3, 4, true, false, false},        {V1, 2, true, false, false},
            {V1_OPEN, 2, true, true, false},        {UNREACHABLE, 4, false, false, false},
            {UNREACHABLE_OPEN, 4, false, true, false}, {NO_VERSION, 4, true, false, false},
            {NO_VERSION_OPEN, 4, true, true, false}, {FERROX_BYPASS, 1, true, false, false},
            {FERROX_BYPASS2, 1, true, false, false}, {FERROX, 1, true, false, false},
            {PELLAM, 3, true, false, false},        {PELLAM_DOWN, 3, false, false, false},
            {PELLAM_BYPASS, 3, true, false, false}, {L3_UP, 4, false, false, true},
            {L3_DOWN, 4, false, false, true},
        };
        for (const Node &n : nodes) {
            // A layer 2 node with 'mac' false is left out here, and that is what makes it
            // unreachable. The address and the 10 must match those given to cfg below.
            if (n.mac && !n.l3) arp_knows(10, ip4(10, 9, 0, n.index), mac_of_node(n.index));
            // 'open' goes in as the failmode: true lets the walk pass over the node when it cannot
            // be used, false makes it stop there and drop. Layer 3 nodes get bd 0.
            ASSERT_EQ(cfg({.index = n.index, .l3 = n.l3, .ip = ip4(10, 9, 0, n.index), .type = n.type,
                           .failmode = n.open, .bd = (uint16_t)(n.l3 ? 0 : 10),
                           .bypass = (uint8_t)(n.index == FERROX_BYPASS || n.index == FERROX_BYPASS2 ||
                                               n.index == PELLAM_BYPASS)}),
                      0u)
                << n.index;
        }
        // These states are written straight into the flags once the nodes are configured. L3_UP
        // and L3_DOWN differ otherwise just in index and address, so KR_VSN_UP is what lets the
        // first be chosen while the second is charged in slot 11.
        vsn(NO_VERSION).flags |= KR_VSN_NO_COMMON_VER;
        vsn(NO_VERSION_OPEN).flags |= KR_VSN_NO_COMMON_VER;
        vsn(L3_UP).flags |= KR_VSN_UP;
    }

    struct Outcome {
        // 0 when a node was chosen, -1 when none was. The two kinds of -1 differ in 'drop': 1 when
        // a closed node stopped the frame, 0 when the path was empty or ran out. 'node' is set
        // after a failure too and then names the node the walk stopped at, or 0 for an empty path.
        int rc;
        uint16_t node;
        uint32_t drop;
        uint8_t bypass;
        std::set<Charge> charged;
    };
    // Loads the path for the direction, walks it, and folds what is left in
    // the block into the node the walk stopped at, as a stage's end does.
    static Outcome walk(bool ingress, const Mac &dmac, const Mac &smac, uint16_t flags, uint32_t src = kSrc)
    {
        // A charge is read below as a nonzero counter, not as a difference, so counts left by the
        // previous case would appear as charges of this one.
        for (uint32_t i = 1; i < 256; i++) vns_clear_pktstats(i);
        kr_packet_ctx_t ctx{};
        uint8_t block[43] = {};
        kr_vns_sdp_result_t result{};
        ctx.src_ltl = src;
        ctx.dest_ltl = kDst;
        memcpy(ctx.dmac, dmac.data(), 6);
        memcpy(ctx.smac, smac.data(), 6);
        ctx.vns_counters = block;
        ctx.vns_result = &result;
        ctx.vns_flags = flags | (ingress ? KR_VNS_PKT_INGRESS : KR_VNS_PKT_EGRESS);
        Outcome o{};
        // Has to run before the validation, because it puts the path into the context: that of the
        // source port on ingress, of the destination port on egress. It is an EXPECT since a fatal
        // assertion cannot be used in a function that returns a value.
        EXPECT_EQ(kr_vns_update_vsnindex(&ctx, ingress), 0);
        o.rc = kr_vns_sdp_svcpath_validate_vsn(&ctx, ingress, &o.drop);
        o.node = ctx.vsn_index;
        o.bypass = result.bypass_mask;
        // Nodes passed over were folded as the walk left them, but the charges of the node it
        // stopped at are still in the block. Without this call {UNREACHABLE, PLAIN} would show no
        // charge in slot 11.
        kr_vns_sdp_next_vsn(&ctx, ingress);
        for (uint32_t i = 0; i < 43; i++) EXPECT_EQ(block[i], 0) << "slot " << i << " left in the block";
        // Looks at nodes 1 to 255 and not just those on the path, so a fold into the wrong node
        // shows up as an extra charge.
        for (uint16_t n = 1; n < 256; n++) {
            const std::vector<uint64_t> c = counters(n);
            for (uint32_t s = 0; s < 43; s++)
                if (c[s] != 0) o.charged.insert({n, s});
        }
        return o;
    }
};

TEST_F(Walk, CasesOfThePath)
{
    const Mac pellam = mac_of_node(PELLAM), pellam_bp = mac_of_node(PELLAM_BYPASS);
    struct Case {
        const char *name;
        std::vector<uint16_t> svcs;
        // 'single' is a property handed to the path, not a count: paths of two services set it
        // too, and a version 1 node is refused where it is 0. In the Ferrox cases 'pellam_pos' is
        // the zero-based place of the Pellam node, such as 2 in {FERROX_BYPASS, FERROX_BYPASS2,
        // PELLAM}.
        uint8_t single, pellam_pos;
        bool ingress;
        Mac dmac, smac;
        // Added to the direction flag. KR_VNS_PKT_FROM_VSN changes the result: {FERROX, PELLAM}
        // with the plain MACs gives mask 2 without it and 0 with it.
        uint16_t flags;
        int rc;
        uint16_t node;   // the context's node index at the end
        uint32_t drop;
        // One bit for a position in the path, bit 0 being the first service. A bypass at position
        // 2 gives 4; with bypasses at positions 0 and 1 the later one replaces the earlier, giving
        // 2 and not 3.
        uint8_t bypass;
        // The same event has a different slot in each direction: unconfigured 10 and 24,
        // unreachable 11 and 25, passed over because open 12 and 26, no common version 37 and 38,
        // version 1 on a chain 41 and 42, ingress first.
        std::set<Charge> charged;
    };
    const bool I = true, E = false;
    // Take "an unreachable node, open": node 7 has no MAC, so slot 11 is charged; it is open, so
    // slot 12 is charged as well and the walk goes on to PLAIN with rc 0. With the closed node 6
    // it ends there with -1, drop 1 and slot 11 alone. An unreachable Pellam node is passed over
    // although it is closed, and without a charge in slot 12.
    const Case cases[] = {
        {"one service", {PLAIN}, 1, 0, I, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 0, {}},
        {"egress starts at the last", {PLAIN, PLAIN2, PLAIN3}, 0, 0, E, kFrameMac, kFrameMac, 0, 0, PLAIN3, 0, 0, {}},
        {"an empty path", {}, 1, 0, E, kFrameMac, kFrameMac, 0, -1, 0, 0, 0, {}},
        {"past the node table", {PAST_THE_TABLE, PLAIN}, 1, 0, I, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 0, {}},
        {"an unconfigured node", {UNCONFIGURED, PLAIN}, 1, 0, I, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 0,
         {{UNCONFIGURED, 10}}},
        {"unconfigured on egress", {PLAIN, UNCONFIGURED}, 1, 0, E, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 0,
         {{UNCONFIGURED, 24}}},
        {"an unreachable Pellam node is skipped", {PELLAM_DOWN, PLAIN}, 1, 0, I, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 0,
         {{PELLAM_DOWN, 11}}},
        {"an unreachable node, closed", {UNREACHABLE, PLAIN}, 1, 0, I, kFrameMac, kFrameMac, 0, -1, UNREACHABLE, 1, 0,
         {{UNREACHABLE, 11}}},
        {"an unreachable node, open", {UNREACHABLE_OPEN, PLAIN}, 1, 0, I, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 0,
         {{UNREACHABLE_OPEN, 11}, {UNREACHABLE_OPEN, 12}}},
        {"unreachable open on egress", {PLAIN, UNREACHABLE_OPEN}, 1, 0, E, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 0,
         {{UNREACHABLE_OPEN, 25}, {UNREACHABLE_OPEN, 26}}},
        {"layer 3 up", {L3_UP}, 1, 0, I, kFrameMac, kFrameMac, 0, 0, L3_UP, 0, 0, {}},
        {"layer 3 down", {L3_DOWN}, 1, 0, I, kFrameMac, kFrameMac, 0, -1, L3_DOWN, 1, 0, {{L3_DOWN, 11}}},
        {"no common version", {NO_VERSION}, 1, 0, I, kFrameMac, kFrameMac, 0, -1, NO_VERSION, 1, 0, {{NO_VERSION, 37}}},
        {"no common version, open", {NO_VERSION_OPEN}, 1, 0, E, kFrameMac, kFrameMac, 0, -1, NO_VERSION_OPEN, 0, 0,
         {{NO_VERSION_OPEN, 38}, {NO_VERSION_OPEN, 26}}},
        {"version 1 alone", {V1}, 1, 0, I, kFrameMac, kFrameMac, 0, 0, V1, 0, 0, {}},
        {"version 1 on a chain", {V1, PLAIN}, 0, 0, I, kFrameMac, kFrameMac, 0, -1, V1, 1, 0, {{V1, 41}}},
        {"version 1 on a chain, open", {V1_OPEN, PLAIN}, 0, 0, I, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 0,
         {{V1_OPEN, 41}, {V1_OPEN, 12}}},
        {"version 1 on a chain, egress", {PLAIN, V1}, 0, 0, E, kFrameMac, kFrameMac, 0, -1, V1, 1, 0, {{V1, 42}}},
        {"Ferrox bypass to the Pellam node", {FERROX_BYPASS, PELLAM}, 1, 1, I, pellam, kFrameMac, 0, 0, PELLAM, 0, 1, {}},
        {"two bypasses keep the later", {FERROX_BYPASS, FERROX_BYPASS2, PELLAM}, 1, 2, I, pellam, kFrameMac, 0, 0,
         PELLAM, 0, 2, {}},
        {"Ferrox bypass, egress from the Pellam node", {PLAIN, PELLAM, FERROX_BYPASS}, 1, 1, E, kFrameMac, pellam, 0, 0,
         PLAIN, 0, 4, {}},
        {"Ferrox without bypass, not to the Pellam node", {FERROX, PELLAM}, 1, 1, I, kFrameMac, kFrameMac, 0, 0, FERROX,
         0, 2, {}},
        {"Ferrox without bypass, back from a node", {FERROX, PELLAM}, 1, 1, I, kFrameMac, kFrameMac,
         KR_VNS_PKT_FROM_VSN, 0, FERROX, 0, 0, {}},
        {"Ferrox bypass, not to the Pellam node", {FERROX_BYPASS, PELLAM}, 1, 1, I, kFrameMac, kFrameMac, 0, 0,
         FERROX_BYPASS, 0, 2, {}},
        {"Pellam inside to inside", {PELLAM, PLAIN}, 1, 0, I, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 1, {}},
        {"to the Pellam node", {PELLAM}, 1, 0, I, pellam, kFrameMac, 0, 0, PELLAM, 0, 0, {}},
        {"egress: permit unencap Pellam traffic", {PLAIN, PELLAM}, 1, 0, E, kFrameMac, pellam, 0, 0, PLAIN, 0, 0, {}},
        {"egress: not from the Pellam node", {PLAIN, PELLAM}, 1, 0, E, kFrameMac, kFrameMac, 0, 0, PLAIN, 0, 2, {}},
        {"egress back from the Pellam node", {PLAIN, PELLAM}, 1, 1, E, kFrameMac, pellam, KR_VNS_PKT_FROM_VSN, 0, PELLAM,
         0, 0, {}},
        {"egress ends at a bypassing Pellam node", {PLAIN, PELLAM_BYPASS}, 1, 1, E, kFrameMac, pellam_bp,
         KR_VNS_PKT_FROM_VSN, 0, PELLAM_BYPASS, 0, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<svc> svcs;
        for (uint16_t n : c.svcs) svcs.push_back({n, 0x70000u + n});
        // Path 1 is defined anew for each case and bound to both ports, so the same path is found
        // whichever direction the case walks.
        ASSERT_EQ(define({.index = 1, .svcs = svcs, .single = c.single, .pellam = c.pellam_pos}), 0u);
        ASSERT_EQ(bind(kSrc, 1), 0);
        ASSERT_EQ(bind(kDst, 1), 0);
        const Outcome o = walk(c.ingress, c.dmac, c.smac, c.flags);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.node, c.node);
        EXPECT_EQ(o.drop, c.drop);
        EXPECT_EQ(o.bypass, c.bypass);
        // The sets must be equal, so a charge too many fails as well as one missing.
        EXPECT_TRUE(o.charged == c.charged) << "charged " << o.charged.size() << " slots, wanted " << c.charged.size();
    }
}

TEST_F(Walk, EgressVisitsThePositionsBackwards)
{
    // The same node stands at three positions, so the node index cannot tell them apart; the
    // second values 11, 22 and 33 can, as they appear in the log as the spid.
    ASSERT_EQ(define({.index = 1, .svcs = {{UNREACHABLE_OPEN, 11}, {UNREACHABLE_OPEN, 22}, {UNREACHABLE_OPEN, 33}}}), 0u);
    ASSERT_EQ(bind(kDst, 1), 0);
    // The order of the visits can be seen just in the debug log, so the level is switched on
    // around the walk. The log is cleared first to keep out lines from the setup.
    kr_debug_print_lanyx |= KR_LVL_DEBUG;
    dp_test::log_clear();
    const Outcome o = walk(false, kFrameMac, kFrameMac, 0);
    kr_debug_print_lanyx &= ~KR_LVL_DEBUG;
    // Running off the end through open nodes chooses nothing, yet does not ask for a drop.
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.drop, 0u);
    Texts visits;
    for (const std::string &l : dp_test::log_lines()) {
        const size_t at = l.find("svcindex ");
        // Ten characters are the nine of "svcindex " and one digit, enough for positions 0 to 9.
        if (at != std::string::npos) visits.push_back(l.substr(at, 10));
    }
    EXPECT_EQ(visits, (Texts{"svcindex 2", "svcindex 1", "svcindex 0"}));
    EXPECT_EQ(dp_test::log_count("{00050-->00051} svcpath 1 svcindex 2 vsn 7 spid 33"), 1);
    // Three skips, each folded into the node as the walk moved on.
    const std::vector<uint64_t> c = counters(UNREACHABLE_OPEN);
    EXPECT_EQ(c[25], 3u);
    EXPECT_EQ(c[26], 3u);
}

TEST_F(Walk, FramesThatAreNotWalked)
{
    ASSERT_EQ(define({.index = 1, .svcs = {{PLAIN}}}), 0u);
    ASSERT_EQ(bind(kSrc, 1), 0);
    // From the service-insertion port: no path, node 0.
    kr_packet_ctx_t ctx{};
    ctx.src_ltl = KR_LTL_SDP;
    // 77 and 5 are leftovers planted in the context; both must be reset to 0, or a later step
    // would act on a stale node or profile.
    ctx.vsn_index = 77;
    ctx.vns_profile_id = 5;
    EXPECT_EQ(kr_vns_update_vsnindex(&ctx, true), 0);
    EXPECT_EQ(ctx.vsn_index, 0);
    EXPECT_EQ(ctx.vns_profile_id, 0);
    // Starts at 9 so that the 0 expected below proves the call wrote it, even with no path to
    // walk.
    uint32_t drop = 9;
    EXPECT_EQ(kr_vns_sdp_svcpath_validate_vsn(&ctx, true, &drop), -1);
    EXPECT_EQ(drop, 0u);
    // A port not in use: counted in slot 9 (ingress) or 23 (egress), -1.
    for (bool ingress : {true, false}) {
        kr_packet_ctx_t p{};
        uint8_t block[43] = {};
        p.vns_counters = block;
        p.src_ltl = 300;
        p.dest_ltl = 600;
        EXPECT_EQ(kr_vns_update_vsnindex(&p, ingress), -1);
        EXPECT_EQ(block[ingress ? 9 : 23], 1);
    }
    // A port bound to a path not defined (or invalidated): no path.
    ASSERT_EQ(define({.index = 1, .svcs = {}, .valid = 0}), 0u);
    kr_packet_ctx_t q{};
    q.src_ltl = kSrc;
    EXPECT_EQ(kr_vns_update_vsnindex(&q, true), 0);
    // Unlike a port not in use, this is no error: the call returns 0 and path index 0 stands for
    // "no path", which the validation then answers with -1.
    EXPECT_EQ(q.vns_path_index, 0);
    EXPECT_EQ(kr_vns_sdp_svcpath_validate_vsn(&q, true, &drop), -1);
}

// Moving on adds the one-byte counters into the node's counters under its
// lock and zeroes the block; past the table they are dropped.
TEST_F(Walk, MovingOnFoldsTheCounters)
{
    vns_clear_pktstats(PLAIN);
    kr_packet_ctx_t ctx{};
    uint8_t block[43];
    // Slot i holds i + 1, so the values all differ and a counter added to the wrong slot is
    // noticed.
    for (uint32_t i = 0; i < 43; i++) block[i] = (uint8_t)(i + 1);
    ctx.vns_counters = block;
    ctx.vsn_index = PLAIN;
    ctx.vns_position = 1;
    kr_vns_sdp_next_vsn(&ctx, true);
    EXPECT_EQ(ctx.vns_position, 2);
    for (uint32_t i = 0; i < 43; i++) EXPECT_EQ(block[i], 0);
    // The largest one-byte value. Slot 40 already holds 41 in the node, so the sum is 296, which
    // shows that the node's counters are wider than the block's. The egress call also moves the
    // position back from 2 to 1.
    block[40] = 255;
    kr_vns_sdp_next_vsn(&ctx, false);
    EXPECT_EQ(ctx.vns_position, 1);
    const std::vector<uint64_t> c = counters(PLAIN);
    for (uint32_t i = 0; i < 43; i++) EXPECT_EQ(c[i], i + 1 + (i == 40 ? 255u : 0u)) << i;
    block[0] = 3;
    // 256 is the first index past the table. The 3 in slot 0 is zeroed in the block but reaches no
    // node: PLAIN's slot 0 keeps its 1.
    ctx.vsn_index = 256;
    kr_vns_sdp_next_vsn(&ctx, true);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(counters(PLAIN)[0], 1u);
    ctx.vns_counters = nullptr;
    ctx.vns_position = 0;
    // Without a counter block the call just moves the position, here from 0 down to 255.
    kr_vns_sdp_next_vsn(&ctx, false);
    EXPECT_EQ(ctx.vns_position, 255) << "an 8-bit position";
}

}  // namespace
