// Grouping of frames with the same decisions: the quick and the full match
// through the scheduler, the match rule and acknowledgement suppression.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame_env.h"
#include "krgroup.h"
#include "krparse.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

constexpr uint32_t kUplink = 21;
constexpr uint32_t kDest = 60;

uint32_t g_request = 0;               // header bits stage 7 asks for
std::vector<uint32_t> g_group_sizes;  // packets per group at stage 30's list work

uint32_t decide(kr_packet_ctx_t *ctx)
{
    if (g_request != 0) kr_packet_request_headers(ctx, g_request);
    ctx->dest_ltl = kDest;
    return 0;
}
uint32_t pass(kr_packet_ctx_t *) { return 0; }
uint32_t transmit(kr_packet_ctx_t *ctx)
{
    g_group_sizes.push_back(ctx->list_pkts);
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}

class FrameGroup : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_scheduler_exit();
        ASSERT_EQ(kr_scheduler_init(), 0);
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
        kr_sched_register_stage(7, "Decide", decide, nullptr, nullptr);
        kr_sched_register_stage(30, "Send", pass, transmit, nullptr);
        // Each list on its own: no context carries over from the last one.
        kr_sched_control.persist_enabled.store(0);
        kr_sched_stats_clear();
        g_request = 0;
        g_group_sizes.clear();
        port_ = make_port(kUplink, KR_PORT_MODE_TRUNK, 1);
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        kr_destroy_port(kUplink, nullptr);
        kr_cache_cleanup();
        kr_scheduler_exit();
        kr_scheduler_init();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
    }
    static void run(const std::vector<const char *> &frames, int32_t tci = 10)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (const char *name : frames) kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame(name), tci), nullptr);
        kr_sched_packet_list(kUplink, list, 0, -1);
        vmk_PktListFree(list);
    }
    // A context parsed from the fixture 'name' as a frame of the uplink.
    kr_packet_ctx_t *parsed(const char *name)
    {
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame(name), 10), kUplink);
        EXPECT_EQ(kr_packet_parse_basic(ctx, port_, 0, -1), 0u) << name;
        return ctx;
    }
    // A group made as the scheduler makes one: its packet is on its list.
    kr_packet_ctx_t *group_of(const char *name)
    {
        kr_packet_ctx_t *g = parsed(name);
        kr_platform_pktlist_enqueue(g->pktlist, g->platform_pkt, nullptr);
        g->list_pkts = 1;
        g->list_bytes = g->length;
        g->stage_mask = 0;
        return g;
    }
    static void drop_group(kr_packet_ctx_t *g)
    {
        kr_platform_pktlist_free(g->pktlist);
        g->platform_pkt = nullptr;
        kr_free_packet(g);
    }
    kr_port_entry_t *port_ = nullptr;
    uint64_t live_ = 0;
};

TEST_F(FrameGroup, TwoSegmentsOfAFlowShareOneContext)
{
    struct Row {
        const char *name;
        uint32_t quick;        // the quick-match switch
        uint32_t request;      // headers the decisions use
        int32_t tci;
        uint64_t quick_matches, tail_matches;
        std::vector<uint32_t> groups;
    } rows[] = {
        {"quick match: decisions used the encapsulation, ethertype, protocol", 1, 0x83, 10, 1, 0, {2}},
        {"full match when quick match is off", 0, 0x83, 10, 0, 1, {2}},
        {"full match when the decisions used the ports", 1, KR_HDR_L4, 10, 0, 1, {2}},
        {"untagged frames group on the port's VLAN", 1, 0, -1, 1, 0, {2}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kr_sched_stats_clear();
        g_group_sizes.clear();
        kr_sched_control.quick_match.store(r.quick);
        g_request = r.request;
        run({"tcp_a", "tcp_b"}, r.tci);
        EXPECT_EQ(kr_sched_stat(KR_STAT_QUICK_MATCHES), r.quick_matches);
        EXPECT_EQ(kr_sched_stat(KR_STAT_COMPLETE_TAIL_MATCH), r.tail_matches);
        EXPECT_EQ(g_group_sizes, r.groups);
    }
    kr_sched_control.quick_match.store(1);

    // A FIN does not join a group whose decisions used the ports (the next
    // segment may join the FIN's); without grouping every frame is its own.
    g_group_sizes.clear();
    g_request = KR_HDR_L4;
    run({"tcp_a", "tcp_fin", "tcp_b"});
    EXPECT_EQ(g_group_sizes, (std::vector<uint32_t>{1, 2}));
    g_group_sizes.clear();
    kr_sched_control.match_enabled.store(0);
    run({"tcp_a", "tcp_b"});
    kr_sched_control.match_enabled.store(1);
    EXPECT_EQ(g_group_sizes, (std::vector<uint32_t>{1, 1}));
}

// A run of frames with the same first 34 bytes joins the group the first
// joined only while the group's decisions read nothing past those bytes:
// UDP frames that differ in their destination port alone, untagged, four in
// a list.
TEST_F(FrameGroup, ARunStopsWhereTheGroupsDecisionsReadPastTheFirstBytes)
{
    std::vector<uint8_t> base = pcap_frame("path_a_to_b");
    ASSERT_GE(base.size(), 38u);
    ASSERT_EQ(base[23], 17) << "a UDP frame";
    auto to_port = [&](uint8_t port) {
        std::vector<uint8_t> f = base;
        f[36] = 0;
        f[37] = port;
        return f;
    };
    struct Row {
        const char *name;
        uint32_t request;   // headers the decisions use
        std::vector<uint32_t> groups;
    } rows[] = {
        {"the addresses alone: one group", 0, {4}},
        {"the IPv4 source, inside the first bytes: one group", 1u << 6, {4}},
        {"the destination port: a group per port", 1u << 10, {2, 2}},
        {"the layer-4 header: a group per port", KR_HDR_L4, {2, 2}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        g_group_sizes.clear();
        g_request = r.request;
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (uint8_t port : {1, 1, 2, 2}) kr_platform_pktlist_enqueue(list, make_pkt(to_port(port)), nullptr);
        kr_sched_packet_list(kUplink, list, 0, -1);
        vmk_PktListFree(list);
        EXPECT_EQ(g_group_sizes, r.groups);
    }
}

// The group's decisions used 'bits'; both contexts have them decoded.
void used(kr_packet_ctx_t *c, kr_packet_ctx_t *g, uint32_t bits)
{
    kr_packet_request_headers(g, bits);
    kr_packet_request_headers(c, bits);
    c->hdrs_used = 0;
}

TEST_F(FrameGroup, MatchRule)
{
    struct Row {
        const char *name;
        void (*change)(kr_packet_ctx_t *ctx, kr_packet_ctx_t *group);
        uint32_t match;
    } rows[] = {
        {"same decisions", [](kr_packet_ctx_t *, kr_packet_ctx_t *) {}, 1},
        {"other VLAN", [](kr_packet_ctx_t *c, kr_packet_ctx_t *) { c->vlan = 11; }, 0},
        {"flag bit that matters", [](kr_packet_ctx_t *c, kr_packet_ctx_t *) { c->flags |= KR_PKT_FLAG_FLOODED; }, 0},
        {"flag bit that does not", [](kr_packet_ctx_t *c, kr_packet_ctx_t *) { c->flags |= KR_PKT_FLAG_IP_MCAST_MAC; },
         1},
        {"destination already decided otherwise",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             g->dest_ltl = 60;
             c->dest_ltl = 61;
         },
         0},
        {"destination decided the same",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             g->dest_ltl = 60;
             c->dest_ltl = 60;
         },
         1},
        // A context with a destination (a flood copy) is tested in another
        // order: the other fields still count.
        {"destination decided the same, other VLAN",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             g->dest_ltl = c->dest_ltl = 60;
             c->vlan = 11;
         },
         0},
        {"destination decided the same, flag bit that matters",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             g->dest_ltl = c->dest_ltl = 60;
             c->flags |= KR_PKT_FLAG_FLOODED;
         },
         0},
        {"destination decided the same, flag bit that does not",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             g->dest_ltl = c->dest_ltl = 60;
             c->flags |= KR_PKT_FLAG_IP_MCAST_MAC;
         },
         1},
        {"entered the stages at another point",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             g->src_stage = 0;
             c->src_stage = 4;
         },
         0},
        // The first pass bound the group for a worker, to start there at
        // stage 1; the frames after it enter at 0 and go the same way.
        {"a group the first pass bound for a worker",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             g->dest_ltl = KR_LTL_RESCHED;
             g->src_stage = 1;
             c->src_stage = 0;
         },
         1},
        {"a re-scheduled list's group, bound elsewhere",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             g->dest_ltl = 60;
             g->src_stage = 1;
             c->src_stage = 0;
         },
         0},
        {"other source MAC", [](kr_packet_ctx_t *c, kr_packet_ctx_t *) { c->smac[5] ^= 1; }, 0},
        {"ports used, other source port",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             used(c, g, 1u << 11);
             c->l4_sport = 1;
         },
         0},
        {"destination port used, other source port",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             used(c, g, 1u << 10);
             c->l4_sport = 1;
         },
         1},
        {"address used, other source address",
         [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
             used(c, g, 1u << 6);
             c->ip_sa ^= 1;
         },
         0},
    };
    // The search gives the rule's verdict wherever the group stands: the
    // rule itself, each tail, and a head before a tail that cannot match.
    enum Place { RULE, COMPLETE_TAIL, ACTIVE_TAIL, COMPLETE_HEAD, ACTIVE_HEAD };
    const char *places[] = {"rule", "complete tail", "active tail", "complete head", "active head"};
    auto check = [&](const char *name, void (*change)(kr_packet_ctx_t *, kr_packet_ctx_t *), uint32_t match) {
        for (int place = RULE; place <= ACTIVE_HEAD; place++) {
            SCOPED_TRACE(std::string(name) + " at the " + places[place]);
            kr_packet_ctx_t *g = group_of("tcp_a");
            kr_packet_ctx_t *c = parsed("tcp_b");
            change(c, g);
            if (place == RULE) {
                EXPECT_EQ(kr_sched_match_context(c, g), match);
                drop_ctx(c);
                drop_group(g);
                continue;
            }
            kr_ctx_list_t active{}, complete{};
            kr_ctx_list_t *list = place == ACTIVE_TAIL || place == ACTIVE_HEAD ? &active : &complete;
            kr_ctx_list_append(list, g);
            kr_packet_ctx_t *other = nullptr;
            if (place == COMPLETE_HEAD || place == ACTIVE_HEAD) {
                other = group_of("tcp_a");
                other->smac[5] ^= 0x80;
                kr_ctx_list_append(list, other);
            }
            uint32_t joined = kr_sched_find_and_add(c, &active, &complete);
            EXPECT_EQ(joined, match);
            EXPECT_EQ(g->list_pkts, 1 + match);
            if (joined)
                kr_free_packet(c);
            else
                drop_ctx(c);
            drop_group(g);
            if (other != nullptr) drop_group(other);
        }
    };
    for (const Row &r : rows) check(r.name, r.change, r.match);
    // Each byte of either address, without and with a destination decided.
    static int byte;
    static bool decided;
    for (bool d : {false, true}) {
        decided = d;
        for (byte = 0; byte < 12; byte++)
            check(("address byte " + std::to_string(byte) + (d ? ", destination decided" : "")).c_str(),
                  [](kr_packet_ctx_t *c, kr_packet_ctx_t *g) {
                      if (decided) g->dest_ltl = c->dest_ltl = 60;
                      (byte < 6 ? c->dmac[byte] : c->smac[byte - 6]) ^= 1;
                  },
                  0);
    }
}

TEST_F(FrameGroup, SearchTriesTheTailsAndTheFirstContextsUpToTheDepth)
{
    // Six groups on the complete list, only the fifth one able to match.
    kr_ctx_list_t complete{}, active{};
    std::vector<kr_packet_ctx_t *> groups;
    for (int i = 0; i < 6; i++) {
        kr_packet_ctx_t *g = group_of("tcp_a");
        if (i != 4) g->smac[0] ^= 0x10;
        kr_ctx_list_append(&complete, g);
        groups.push_back(g);
    }
    kr_packet_ctx_t *c = parsed("tcp_b");
    EXPECT_EQ(kr_sched_find_and_add(c, &active, &complete), 0u);
    kr_sched_control.match_depth.store(5);
    EXPECT_EQ(kr_sched_find_and_add(c, &active, &complete), 1u);
    kr_sched_control.match_depth.store(4);
    EXPECT_EQ(c->platform_pkt, nullptr);
    EXPECT_EQ(groups[4]->list_pkts, 2u);
    EXPECT_EQ(groups[4]->list_bytes, 2u * groups[4]->length);
    EXPECT_EQ(kr_sched_stat(KR_STAT_COMPLETE_OTHER_MATCH), 1u);
    kr_free_packet(c);

    // The tail is always tried.
    c = parsed("tcp_b");
    memcpy(groups[5]->smac, c->smac, 6);
    EXPECT_EQ(kr_sched_find_and_add(c, &active, &complete), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_COMPLETE_TAIL_MATCH), 1u);
    kr_free_packet(c);

    // An unmatchable group is passed over.
    c = parsed("tcp_b");
    groups[5]->unmatchable = 1;
    groups[4]->unmatchable = 1;
    EXPECT_EQ(kr_sched_find_and_add(c, &active, &complete), 0u);
    drop_ctx(c);
    for (kr_packet_ctx_t *g : groups) drop_group(g);
}

TEST_F(FrameGroup, WalkFromEachHeadStopsAtTheDepthAndGoesOnPastARefusal)
{
    // Seven groups on one list, the last its tail, none able to match but
    // the one at 'at'; 'refused' before it passes the address tests alone.
    // With and without a destination decided (a flood copy's search).
    struct Row {
        const char *name;
        int at, refused;
        bool joins;
    };
    const Row rows[] = {
        {"first", 0, -1, true},
        {"second", 1, -1, true},
        {"third", 2, -1, true},
        {"fourth", 3, -1, true},
        {"fifth: past the depth", 4, -1, false},
        {"sixth: past the depth", 5, -1, false},
        {"the tail", 6, -1, true},
        {"second after a refusal", 1, 0, true},
        {"fourth after a refusal", 3, 2, true},
        {"fifth after a refusal: past the depth", 4, 3, false},
    };
    for (bool on_active : {false, true}) {
        for (bool decided : {false, true}) {
            for (const Row &r : rows) {
                SCOPED_TRACE(std::string(r.name) + (on_active ? " on the active list" : " on the complete list") +
                             (decided ? ", destination decided" : ""));
                kr_sched_stats_clear();
                kr_ctx_list_t active{}, complete{};
                kr_ctx_list_t *list = on_active ? &active : &complete;
                kr_packet_ctx_t *c = parsed("tcp_b");
                if (decided) c->dest_ltl = kDest;
                std::vector<kr_packet_ctx_t *> groups;
                for (int i = 0; i < 7; i++) {
                    kr_packet_ctx_t *g = group_of("tcp_a");
                    if (decided) g->dest_ltl = kDest;
                    if (i == r.refused)
                        g->src_stage = 4;
                    else if (i != r.at)
                        g->smac[0] ^= 0x10;
                    kr_ctx_list_append(list, g);
                    groups.push_back(g);
                }
                EXPECT_EQ(kr_sched_find_and_add(c, &active, &complete), (uint32_t)r.joins);
                EXPECT_EQ(groups[r.at]->list_pkts, 1u + r.joins);
                if (r.joins) {
                    bool tail = r.at == 6;
                    EXPECT_EQ(kr_sched_stat(on_active ? (tail ? KR_STAT_ACTIVE_TAIL_MATCH : KR_STAT_ACTIVE_OTHER_MATCH)
                                                      : (tail ? KR_STAT_COMPLETE_TAIL_MATCH
                                                              : KR_STAT_COMPLETE_OTHER_MATCH)),
                              1u);
                    kr_free_packet(c);
                } else {
                    drop_ctx(c);
                }
                for (kr_packet_ctx_t *g : groups) drop_group(g);
            }
        }
    }
}

TEST_F(FrameGroup, HigherAcknowledgementReplacesTheGroupsAck)
{
    kr_sched_control.ack_suppress.store(1);
    kr_ctx_list_t complete{}, active{};
    kr_packet_ctx_t *g = group_of("ack_100");
    g->stage_mask = 1u << 15;
    g->list_stage_mask |= 1u << 15;
    kr_ctx_list_append(&active, g);

    kr_packet_ctx_t *c = parsed("ack_200");
    vmk_PktHandle *newer = c->platform_pkt;
    EXPECT_EQ(kr_sched_find_and_add(c, &active, &complete), 1u);
    EXPECT_EQ(g->platform_pkt, newer);
    EXPECT_EQ(g->list_pkts, 1u);
    EXPECT_EQ(kr_platform_pktlist_size(g->pktlist), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_ACK_SUPPRESSIONS), 1u);
    kr_free_packet(c);

    // An equal acknowledgement number joins as an ordinary member.
    c = parsed("ack_200");
    EXPECT_EQ(kr_sched_find_and_add(c, &active, &complete), 1u);
    EXPECT_EQ(g->list_pkts, 2u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_ACK_SUPPRESSIONS), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_ACTIVE_TAIL_MATCH), 1u);
    kr_free_packet(c);
    kr_sched_control.ack_suppress.store(0);
    drop_group(g);
}

}  // namespace
