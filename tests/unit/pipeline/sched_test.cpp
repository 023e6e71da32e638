// The stage table's registration rules and the packet-list scheduler: stage
// order, the three stage results, middle stages and splits, list stages, drop
// accounting, early exits, contexts made by stages, and the scheduler log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "krdebug.h"
#include <cstdint>
#include "krpacket.h"
#include "krgroup.h"
#include "krparse.h"
#include "krsched_cache.h"
#include "krporttable.h"
#include "krport_ingress.h"
#include "krl2_lookup.h"
#include "krflood.h"
#include "krport_egress.h"
#include "krport_egress_list.h"
#include "krarp.h"
#include "krlisp.h"
#include "pipeline_env.h"
#include "sched_stages.h"
#include "vmksim.h"

using namespace pipeline_test;

namespace {

class Sched : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduler_restart();
        saved_word_ = kr_debug_print_krsched;
        kr_debug_print_krsched = KR_DEBUG_ALL;
        live_ = vmksim_PktLiveCount();
        held_ = pool_in_use();
    }
    void TearDown() override
    {
        kr_debug_print_krsched = saved_word_;
        stages.clear();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        EXPECT_EQ(pool_in_use(), held_) << "contexts leaked";
    }
    uint32_t saved_word_ = 0;
    uint64_t live_ = 0;
    uint32_t held_ = 0;
};

// ---- Stage table ----------------------------------------------------------------------------

uint32_t go_on(kr_packet_ctx_t *) { return 0; }
uint32_t list_go_on(kr_packet_ctx_t *) { return 0; }
void mid_back(kr_packet_ctx_t *ctx, kr_ctx_list_t *active) { kr_ctx_list_append(active, ctx); }

TEST_F(Sched, StartRegistersThePipelineStages)
{
    struct Row {
        uint32_t stage;
        const char *name;
        bool func, list, mid;
    };
    const Row rows[] = {
        {0, "Ingress", true, true, false},   {1, "ARP", true, false, false},
        {7, "Layer2", true, false, false},   {18, "Flood", true, false, false},
        {21, "EgressSetup", true, false, false}, {29, "Egress DMAC REW", true, false, true},   // 16 characters: cut to 15
        {30, "Egress", true, true, false},   {5, "", false, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.stage);
        EXPECT_STREQ(kr_stages[r.stage].name, r.name);
        EXPECT_EQ(kr_stages[r.stage].func != nullptr, r.func);
        EXPECT_EQ(kr_stages[r.stage].listfunc != nullptr, r.list);
        EXPECT_EQ(kr_stages[r.stage].midfunc != nullptr, r.mid);
    }
    EXPECT_EQ(kr_sched_ctl(kr_sched_control.sched_enabled), 1u);
    EXPECT_EQ(kr_sched_ctl(kr_sched_control.match_depth), 4u);
    EXPECT_EQ(kr_sched_ctl(kr_sched_control.tx_list_limit), 0x1000000u);
    EXPECT_EQ(static_ctx_max_age, kr_platform_cycles_per_second() / 32);

    // With the start's own stages, frames from a port in no bridge domain
    // stop at the ingress stage and every packet is disposed of.
    run_list(kVethA, 3);
    EXPECT_EQ(kr_stage_stats[0].calls.load(), 3u);
    EXPECT_EQ(kr_stage_stats[7].calls.load(), 0u);

    kr_cache_cleanup();   // the start below forgets what the caches hold
    kr_scheduler_exit();
    EXPECT_EQ(kr_sched_ctl(kr_sched_control.sched_enabled), 0u);
    for (uint32_t s : {0u, 1u, 7u, 18u, 21u, 29u, 30u}) EXPECT_EQ(kr_stages[s].func, nullptr) << s;
    kr_scheduler_init();
}

TEST_F(Sched, RegistrationRules)
{
    ASSERT_EQ(kr_sched_register_stage(30, "Last", go_on, list_go_on, nullptr), 0);
    kr_stage_stats[30].calls.store(5);
    kr_stage_t before[KR_MAX_STAGES];
    memcpy(before, kr_stages, sizeof before);

    log_clear();
    EXPECT_EQ(kr_sched_register_stage(31, "Beyond", go_on, nullptr, nullptr), -1);
    EXPECT_EQ(kr_sched_register_stage(0xFFFFFFFF, nullptr, go_on, nullptr, nullptr), -1);
    EXPECT_EQ(memcmp(before, kr_stages, sizeof before), 0) << "no row changed";
    EXPECT_EQ(kr_stage_stats[30].calls.load(), 5u);
    EXPECT_EQ(log_count("SCHED_INVAL_STAGE Invalid stage 31 registered"), 1);

    // Twice: one warning per filled slot, the counters cleared, the slots replaced.
    log_clear();
    EXPECT_EQ(kr_sched_register_stage(30, nullptr, nullptr, nullptr, mid_back), 0);
    EXPECT_EQ(log_count("SCHED_INVAL_STAGE Stage 30 function already reg'd"), 1);
    EXPECT_EQ(log_count("SCHED_INVAL_STAGE Stage 30 listfunc already reg'd"), 1);
    EXPECT_EQ(log_count("midfunc already reg'd"), 0);
    EXPECT_EQ(kr_stage_stats[30].calls.load(), 0u);
    EXPECT_EQ(kr_stages[30].func, nullptr);
    EXPECT_EQ(kr_stages[30].listfunc, nullptr);
    EXPECT_EQ(kr_stages[30].midfunc, &mid_back);
    EXPECT_STREQ(kr_stages[30].name, "");

    EXPECT_EQ(kr_sched_register_stage(12, "A name of twenty chars", nullptr, list_go_on, nullptr), 0);
    EXPECT_STREQ(kr_stages[12].name, "A name of twent");

    // Removal keeps the counters; an empty row is reported and still emptied.
    kr_stage_stats[12].drops.store(3);
    log_clear();
    EXPECT_EQ(kr_sched_deregister_stage(12), 0);
    EXPECT_EQ(log_count("SCHED_INVAL_STAGE Stage 12 func not registered"), 1);
    EXPECT_EQ(kr_stages[12].listfunc, nullptr);
    EXPECT_STREQ(kr_stages[12].name, "");
    EXPECT_EQ(kr_stage_stats[12].drops.load(), 3u);
    EXPECT_EQ(kr_sched_deregister_stage(31), -1);
}

// ---- Stage order and results ---------------------------------------------------------------------

TEST_F(Sched, StagesRunLowestFirstAndListStagesAfter)
{
    stages.use({0, 3, 7, 18, 20, 21, 30});
    stages.func[0] = [](kr_packet_ctx_t *ctx) {
        ctx->stage_mask |= (1u << 3) | (1u << 5) | (1u << 31);   // 5 has no function, 31 names no stage
        ctx->dest_ltl = kVethB;
        return 0u;
    };
    run_list(kVethA, 1);
    EXPECT_EQ(stages.trace(), "s0 s3 s7 s18 s20 s21 s30 l0 l30 tx 60 1");
    EXPECT_EQ(kr_stage_stats[3].calls.load(), 1u);
    EXPECT_EQ(kr_list_stage_stats[30].calls.load(), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_IN), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_OUT), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PKTS_OUT), 1u);

    // Frames with source MACs of their own each make their own group; the
    // first, with the MAC of the last list's frame, joins the context that
    // list left.
    stages.calls.clear();
    run_list(kVethA, 3);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PKTS_IN), 4u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_MAX_LIST_IN), 3u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PERSIST_ALLOCATED), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_CTX_TO_COMPLETE), 3u);
    EXPECT_EQ(kr_list_stage_stats[30].calls.load(), 4u);
}

// A list of several frames counts its stage calls once at the end of the
// call: the figures must read as if each frame had counted its own, with
// stages and list stages added on the way, frames that wait for the active
// pass and finish there, and the log on or off.
TEST_F(Sched, ListCallCountersReadAsPerFrame)
{
    struct Case {
        uint32_t frames;
        bool logging;
    };
    for (const Case &c : {Case{1, false}, Case{2, false}, Case{5, false}, Case{5, true}}) {
        SCOPED_TRACE(std::to_string(c.frames) + (c.logging ? " frames, logging" : " frames"));
        scheduler_restart();
        stages.use({0, 7, 9, 30}, {0, 14, 30});
        stages.func[0] = [](kr_packet_ctx_t *ctx) {
            ctx->stage_mask |= 1u << 9;
            ctx->dest_ltl = kVethB;
            return 0u;
        };
        static uint32_t seventh;
        seventh = 0;
        stages.func[7] = [](kr_packet_ctx_t *) { return ++seventh % 2 == 0 ? 2u : 0u; };   // every second waits
        stages.list[0] = [](kr_packet_ctx_t *ctx) {
            ctx->list_stage_mask |= 1u << 14;
            return 0u;
        };
        uint8_t on[8] = {c.logging ? uint8_t(1) : uint8_t(0)};
        kr_set_sched_log(1, on);
        run_list(kVethA, c.frames);
        uint8_t off[8] = {0};
        kr_set_sched_log(0, off);

        const uint64_t n = c.frames, waited = c.frames / 2;
        for (uint32_t s : {0u, 7u, 9u, 30u}) EXPECT_EQ(kr_stage_stats[s].calls.load(), n) << "stage " << s;
        for (uint32_t s : {0u, 14u, 30u}) EXPECT_EQ(kr_list_stage_stats[s].calls.load(), n) << "list stage " << s;
        EXPECT_EQ(kr_stage_stats[7].returned_2.load(), waited);
        EXPECT_EQ(kr_sched_stat(KR_STAT_CTX_TO_ACTIVE), waited);
        EXPECT_EQ(kr_sched_stat(KR_STAT_CTX_TO_COMPLETE), n);
        EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_OUT), n);
        EXPECT_EQ(kr_sched_stat(KR_STAT_PKTS_OUT), n);
        EXPECT_EQ(kr_sched_stat(KR_STAT_MAX_LIST_OUT), 1u);
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++) {
            if (s == 0 || s == 7 || s == 9 || s == 30) continue;
            EXPECT_EQ(kr_stage_stats[s].calls.load(), 0u) << "stage " << s;
        }
    }
}

TEST_F(Sched, DropEndsThePerPacketStages)
{
    stages.use({0, 7, 18, 30});
    stages.func[0] = [](kr_packet_ctx_t *ctx) {
        ctx->dest_ltl = kVethB;
        return 0u;
    };
    stages.func[7] = [](kr_packet_ctx_t *) { return 1u; };
    run_list(kVethA, 1);
    EXPECT_EQ(stages.trace(), "s0 s7 l0 l30 tx 0 1") << "the list stages dispose of a dropped packet";
    EXPECT_EQ(kr_stage_stats[7].drops.load(), 1u);
}

TEST_F(Sched, StopContinuesPacketByPacketInTheActivePass)
{
    stages.use({0, 7, 18, 30});
    stages.func[7] = [](kr_packet_ctx_t *ctx) {
        ctx->dest_ltl = kVethB;
        return 2u;
    };
    run_list(kVethA, 1);
    EXPECT_EQ(stages.trace(), "s0 s7 s18 s30 l0 l30 tx 60 1");
    EXPECT_EQ(kr_stage_stats[7].returned_2.load(), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_CTX_TO_ACTIVE), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_CTX_REUSED), 1u) << "the split's last packet keeps the group context";
}

TEST_F(Sched, MiddleStageRunsOnceAfterTheListStagesBelowIt)
{
    stages.use({0, 7, 18, 30}, {0, 14, 30}, {12});
    stages.func[7] = [](kr_packet_ctx_t *ctx) {
        ctx->mid_stage_mask |= 1u << 12;
        ctx->list_stage_mask |= 1u << 14;
        ctx->dest_ltl = kVethB;
        return 2u;
    };
    run_list(kVethA, 1);
    EXPECT_EQ(stages.trace(), "s0 s7 l0 m12 s18 s30 l14 l30 tx 60 1");
    EXPECT_EQ(kr_middle_stage_stats[12].calls.load(), 1u);
    EXPECT_EQ(kr_list_stage_stats[0].calls.load(), 1u);

    // A middle bit without its function is reported and the group split.
    stages.use({0, 7, 30});
    stages.func[7] = [](kr_packet_ctx_t *ctx) {
        ctx->mid_stage_mask |= 1u << 13;
        ctx->dest_ltl = kVethB;
        return 2u;
    };
    run_list(kVethA, 1);
    EXPECT_EQ(stages.trace(), "s0 s7 s30 l0 l30 tx 60 1");
    EXPECT_EQ(log_count("SCHED_INVAL_STAGE midstage 13 func not reg'd"), 1);
}

// A UDP frame of 'len' bytes (at least 42), the same for every call.
std::vector<uint8_t> udp_frame(uint32_t len)
{
    std::vector<uint8_t> f(len, 0x5A);
    const uint8_t eth[14] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    memcpy(f.data(), eth, 14);
    const uint8_t ip[20] = {0x45, 0, (uint8_t)((len - 14) >> 8), (uint8_t)(len - 14), 0, 0, 0x40, 0, 64, 17, 0, 0,
                            10, 0, 0, 1, 10, 0, 0, 2};
    memcpy(&f[14], ip, 20);
    const uint8_t udp[8] = {0x30, 0x39, 0x21, 0x18, (uint8_t)((len - 34) >> 8), (uint8_t)(len - 34), 0, 0};
    memcpy(&f[34], udp, 8);
    return f;
}

// The split after a middle function that wraps or strips its group's packets
// (a tunnel group) gives the groups, lists and counters of any other split,
// whose every packet is copied and offered to the groups: packets whose
// length or mapped length differ from the first ones' go their own way.
TEST_F(Sched, ATunnelGroupSplitsAsAnyOther)
{
    struct Case {
        const char *name;
        uint32_t used;         // hdrs_used of the groups after the split
        int odd_at;            // the packet the middle function changes, -1: none
        bool short_frame;      // cut to 50 bytes, else mapped to 20 only
    };
    const Case cases[] = {
        {"alike, no header compared", 0, -1, false},
        {"alike, the IPv4 destination compared", 0x20, -1, false},
        {"alike, the UDP ports compared", 0xC00, -1, false},
        {"a short frame in the middle", 0, 3, true},
        {"a frame mapped short in the middle", 0x20, 3, false},
        {"a short frame second", 0, 1, true},
    };
    static const Case *now;
    static uint32_t tunnel_flag;
    struct Result {
        std::string trace;
        std::vector<uint64_t> sched;
        uint64_t list30 = 0, s30 = 0;
    };
    auto run = [](uint32_t flag) {
        tunnel_flag = flag;
        scheduler_restart();
        stages.use({0, 7, 30}, {0, 30}, {12});
        stages.func[7] = [](kr_packet_ctx_t *ctx) {
            ctx->mid_stage_mask |= 1u << 12;
            ctx->dest_ltl = kVethB;
            return 2u;
        };
        // A stage decides on the headers it decoded.
        stages.func[30] = [](kr_packet_ctx_t *ctx) {
            if ((now->used & KR_HDR_L3) != 0) kr_sched_ensure_parsed(ctx, KR_HDR_L3);
            if ((now->used & KR_HDR_L4) != 0) kr_sched_ensure_parsed(ctx, KR_HDR_L4);
            ctx->hdrs_used |= now->used;
            return 0u;
        };
        stages.mid[12] = [](kr_packet_ctx_t *ctx, kr_ctx_list_t *active) {
            ctx->lisp_flags |= tunnel_flag;
            if (now->odd_at >= 0) {
                vmk_PktHandle *keep[8];
                uint32_t n = 0;
                vmk_PktHandle *p;
                while ((p = kr_platform_pktlist_dequeue(ctx->pktlist, nullptr)) != nullptr) keep[n++] = p;
                kr_platform_free_packet(keep[now->odd_at]);
                keep[now->odd_at] = now->short_frame ? make_pkt(udp_frame(50)) : make_pkt(udp_frame(100), 20);
                for (uint32_t i = 0; i < n; i++) kr_platform_pktlist_enqueue(ctx->pktlist, keep[i], nullptr);
                kr_packet_take(ctx, kr_platform_pktlist_head(ctx->pktlist));
            }
            kr_ctx_list_append(active, ctx);
        };
        vmk_PktList list = nullptr;
        EXPECT_EQ(kr_platform_pktlist_init(&list), 0);
        for (int i = 0; i < 6; i++) kr_platform_pktlist_enqueue(list, make_pkt(udp_frame(100)), nullptr);
        kr_sched_packet_list(kVethA, list, 0, -1);
        vmk_PktListFree(list);
        Result r;
        r.trace = stages.trace();
        for (uint32_t s = 0; s < KR_STAT_COUNT; s++)
            if (s != KR_STAT_TOTAL_CYCLES && s != KR_STAT_MAX_CYCLES) r.sched.push_back(kr_sched_stat((kr_sched_stat_t)s));
        r.list30 = kr_list_stage_stats[30].calls.load();
        r.s30 = kr_stage_stats[30].calls.load();
        return r;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        now = &c;
        const Result plain = run(0);
        const Result tunnel = run(LISP_ENCAPSULATED);
        EXPECT_EQ(tunnel.trace, plain.trace);
        EXPECT_EQ(tunnel.sched, plain.sched);
        EXPECT_EQ(tunnel.list30, plain.list30);
        EXPECT_EQ(tunnel.s30, plain.s30);
        EXPECT_NE(plain.trace.find(c.odd_at < 0 ? "tx 60 6" : "tx 60 "), std::string::npos) << plain.trace;
        EXPECT_GE(kr_sched_stat(KR_STAT_COMPLETE_TAIL_MATCH), 1u);
    }
}

// A flow's frames leave in the order they came, however the first pass
// grouped them: here each frame (or pair) has a source MAC of its own, so a
// group of its own, and a middle function gives every group one source MAC
// and puts it back on the active list, where the splits of the groups
// before it meet it. Frames that stop again after the middle function
// still join each other.
TEST_F(Sched, AFlowLeavesInOrderAfterAMiddleFunctionGroupsItsFrames)
{
    struct Case {
        const char *name;
        uint32_t per_group;    // frames with one source MAC
        bool stop_again;       // a later stage stops every frame again
        std::vector<uint32_t> lists;   // the packets of each list sent
    };
    const Case cases[] = {
        {"groups of one frame", 1, false, {8}},
        {"groups of two frames", 2, false, {8}},
        {"groups of one frame, stopped again after the split", 1, true, {8}},
    };
    static std::vector<uint8_t> sent;
    static std::vector<uint32_t> lists;
    static bool stop_again;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scheduler_restart();
        sent.clear();
        lists.clear();
        stop_again = c.stop_again;
        stages.use({0, 7, 9, 30}, {0, 30}, {12});
        stages.func[7] = [](kr_packet_ctx_t *ctx) {
            ctx->mid_stage_mask |= 1u << 12;
            ctx->dest_ltl = kVethB;
            if (stop_again) ctx->stage_mask |= 1u << 9;
            return 2u;
        };
        stages.func[9] = [](kr_packet_ctx_t *) { return 2u; };
        stages.mid[12] = [](kr_packet_ctx_t *ctx, kr_ctx_list_t *active) {
            const uint8_t mac[6] = {2, 0, 0, 0, 0, 0x77};
            memcpy(ctx->smac, mac, 6);
            kr_ctx_list_append(active, ctx);
        };
        stages.list[30] = [](kr_packet_ctx_t *ctx) {
            lists.push_back(kr_platform_pktlist_size(ctx->pktlist));
            while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(ctx->pktlist, nullptr)) {
                sent.push_back(kr_platform_packet_mac_header(p)[50]);
                kr_platform_free_packet(p);
            }
            ctx->platform_pkt = nullptr;
            return 0u;
        };
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (uint32_t i = 0; i < 8; i++) {
            std::vector<uint8_t> f = udp_frame(100);
            f[11] = (uint8_t)(0x10 + i / c.per_group);
            f[50] = (uint8_t)(i + 1);
            kr_platform_pktlist_enqueue(list, make_pkt(f), nullptr);
        }
        kr_sched_packet_list(kVethA, list, 0, -1);
        vmk_PktListFree(list);
        EXPECT_EQ(sent, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(lists, c.lists) << "the frames still leave as one list";
        EXPECT_EQ(kr_middle_stage_stats[12].calls.load(), 8u / c.per_group);
    }
}

// A frame too short to join a group (58 bytes: a small segment without
// timestamps) keeps its place in its flow: the flow's later frames do not
// join the group its earlier frames made, which would leave before it.
// Three UDP flows told apart by their source port, which the last stage
// decides on; X's frames around the short one still join each other, and
// so do A's after it. In the first pass, and in the split after a middle
// function that hands the frames over with their headers to decode again
// (as a decapsulation does), the destination decided before it or after,
// the short frame's group open to later frames or closed (as an access
// port's padding leaves it; the first pass closes it already).
TEST_F(Sched, AShortFrameLeavesBetweenItsFlowsFramesBeforeAndAfterIt)
{
    enum Road { kFirstPass, kSplitDestBefore, kSplitDestAfter };
    struct Case {
        const char *name;
        Road road;
        bool padded;
    };
    const Case cases[] = {
        {"first pass", kFirstPass, false},
        {"split, the destination decided before the middle function", kSplitDestBefore, false},
        {"split, the destination decided before, the short frame padded", kSplitDestBefore, true},
        {"split, the destination decided after the middle function", kSplitDestAfter, false},
        {"split, the destination decided after, the short frame padded", kSplitDestAfter, true},
    };
    // Flow, number within it; the third frame is short.
    struct Frame {
        char flow;
        uint8_t n;
    };
    const Frame frames[] = {{'A', 1}, {'X', 1}, {'A', 2}, {'Y', 1}, {'X', 2}, {'A', 3}, {'A', 4}};
    constexpr size_t kShort = 2;
    static const Case *now;
    static std::vector<std::vector<uint16_t>> lists;   // flow << 8 | number, per list sent
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scheduler_restart();
        now = &c;
        lists.clear();
        stages.use({0, 7, 9, 30}, {0, 30}, {12});
        stages.func[7] = [](kr_packet_ctx_t *ctx) {
            if (now->road == kFirstPass) return 0u;
            ctx->mid_stage_mask |= 1u << 12;
            if (now->road == kSplitDestBefore) ctx->dest_ltl = kVethB;
            return 2u;
        };
        stages.func[9] = [](kr_packet_ctx_t *ctx) {
            if (ctx->dest_ltl == 0) ctx->dest_ltl = kVethB;
            return 0u;
        };
        stages.mid[12] = [](kr_packet_ctx_t *ctx, kr_ctx_list_t *active) {
            ctx->hdrs_parsed = 0;
            ctx->l2_valid = ctx->l3_valid = ctx->l4_valid = 0;
            kr_ctx_list_append(active, ctx);
        };
        stages.func[30] = [](kr_packet_ctx_t *ctx) {
            EXPECT_NE(kr_sched_ensure_parsed(ctx, KR_HDR_L4), 0u);
            ctx->hdrs_used |= KR_HDR_L4;
            if (now->padded && ctx->length < 60) ctx->unmatchable = 1;
            return 0u;
        };
        stages.list[30] = [](kr_packet_ctx_t *ctx) {
            std::vector<uint16_t> got;
            while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(ctx->pktlist, nullptr)) {
                const uint8_t *f = kr_platform_packet_mac_header(p);
                got.push_back((uint16_t)(f[35] << 8 | f[45]));
                kr_platform_free_packet(p);
            }
            lists.push_back(got);
            ctx->platform_pkt = nullptr;
            return 0u;
        };
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (size_t i = 0; i < std::size(frames); i++) {
            std::vector<uint8_t> f = udp_frame(i == kShort ? 58 : 100);
            f[35] = (uint8_t)frames[i].flow;
            f[45] = frames[i].n;
            kr_platform_pktlist_enqueue(list, make_pkt(f), nullptr);
        }
        kr_sched_packet_list(kVethA, list, 0, -1);
        vmk_PktListFree(list);

        std::map<char, std::vector<uint8_t>> order;
        for (const std::vector<uint16_t> &l : lists)
            for (uint16_t m : l) order[(char)(m >> 8)].push_back((uint8_t)m);
        EXPECT_EQ(order['A'], (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(order['X'], (std::vector<uint8_t>{1, 2}));
        EXPECT_EQ(order['Y'], (std::vector<uint8_t>{1}));
        auto list_of = [&](char flow, uint8_t n) {
            for (size_t l = 0; l < lists.size(); l++)
                if (std::count(lists[l].begin(), lists[l].end(), flow << 8 | n) != 0) return (int)l;
            return -1;
        };
        EXPECT_EQ(list_of('X', 1), list_of('X', 2)) << "X's frames grouped";
        EXPECT_EQ(list_of('A', 3), list_of('A', 4)) << "A's frames after the short one grouped";
    }
}

// A TCP FIN or RST, which no group whose decisions read the transport header
// takes, keeps its place in its flow as a short frame does: the flow's later
// segments do not join the group its earlier ones made, which would leave
// before it. Long or short, in the first pass and in a split (the roads of
// the test above). Z's segment after it queues its group behind it, where
// the search for A's next segments meets the earlier groups first; X's
// segments around it still join each other, and so do A's after it.
TEST_F(Sched, AFinOrRstLeavesBetweenItsFlowsSegmentsBeforeAndAfterIt)
{
    enum Road { kFirstPass, kSplitDestBefore, kSplitDestAfter };
    const std::pair<const char *, Road> roads[] = {
        {"first pass", kFirstPass},
        {"split, the destination decided before the middle function", kSplitDestBefore},
        {"split, the destination decided after the middle function", kSplitDestAfter},
    };
    struct End {
        const char *name;
        uint32_t len;
        uint8_t flags;
    };
    const End ends[] = {{"FIN", 100, 0x11}, {"FIN of 58 bytes", 58, 0x11}, {"RST", 100, 0x14}};
    // Flow, number within it; A's third segment ends the flow.
    struct Frame {
        char flow;
        uint8_t n;
    };
    const Frame frames[] = {{'A', 1}, {'X', 1}, {'A', 2}, {'Y', 1}, {'X', 2}, {'A', 3}, {'Z', 1}, {'A', 4}, {'A', 5}};
    constexpr size_t kEnd = 5;
    static Road road;
    static std::vector<std::vector<uint16_t>> lists;   // flow << 8 | number, per list sent
    for (const auto &[road_name, r] : roads)
        for (const End &e : ends) {
            SCOPED_TRACE(std::string(road_name) + ", " + e.name);
            scheduler_restart();
            road = r;
            lists.clear();
            stages.use({0, 7, 9, 30}, {0, 30}, {12});
            stages.func[7] = [](kr_packet_ctx_t *ctx) {
                if (road == kFirstPass) return 0u;
                ctx->mid_stage_mask |= 1u << 12;
                if (road == kSplitDestBefore) ctx->dest_ltl = kVethB;
                return 2u;
            };
            stages.func[9] = [](kr_packet_ctx_t *ctx) {
                if (ctx->dest_ltl == 0) ctx->dest_ltl = kVethB;
                return 0u;
            };
            stages.mid[12] = [](kr_packet_ctx_t *ctx, kr_ctx_list_t *active) {
                ctx->hdrs_parsed = 0;
                ctx->l2_valid = ctx->l3_valid = ctx->l4_valid = 0;
                kr_ctx_list_append(active, ctx);
            };
            stages.func[30] = [](kr_packet_ctx_t *ctx) {
                EXPECT_NE(kr_sched_ensure_parsed(ctx, KR_HDR_L4), 0u);
                ctx->hdrs_used |= KR_HDR_L4;
                return 0u;
            };
            stages.list[30] = [](kr_packet_ctx_t *ctx) {
                std::vector<uint16_t> got;
                while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(ctx->pktlist, nullptr)) {
                    const uint8_t *f = kr_platform_packet_mac_header(p);
                    got.push_back((uint16_t)(f[35] << 8 | f[45]));
                    kr_platform_free_packet(p);
                }
                lists.push_back(got);
                ctx->platform_pkt = nullptr;
                return 0u;
            };
            vmk_PktList list = nullptr;
            ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
            for (size_t i = 0; i < std::size(frames); i++) {
                std::vector<uint8_t> f = udp_frame(i == kEnd ? e.len : 100);
                f[23] = 6;   // TCP: ports as UDP's, acknowledgement number, header of 20 bytes
                f[35] = (uint8_t)frames[i].flow;
                f[45] = frames[i].n;
                f[46] = 0x50;
                f[47] = i == kEnd ? e.flags : 0x10;
                kr_platform_pktlist_enqueue(list, make_pkt(f), nullptr);
            }
            kr_sched_packet_list(kVethA, list, 0, -1);
            vmk_PktListFree(list);

            std::map<char, std::vector<uint8_t>> order;
            for (const std::vector<uint16_t> &l : lists)
                for (uint16_t m : l) order[(char)(m >> 8)].push_back((uint8_t)m);
            EXPECT_EQ(order['A'], (std::vector<uint8_t>{1, 2, 3, 4, 5}));
            EXPECT_EQ(order['X'], (std::vector<uint8_t>{1, 2}));
            EXPECT_EQ(order['Y'], (std::vector<uint8_t>{1}));
            EXPECT_EQ(order['Z'], (std::vector<uint8_t>{1}));
            auto list_of = [&](char flow, uint8_t n) {
                for (size_t l = 0; l < lists.size(); l++)
                    if (std::count(lists[l].begin(), lists[l].end(), flow << 8 | n) != 0) return (int)l;
                return -1;
            };
            EXPECT_EQ(list_of('X', 1), list_of('X', 2)) << "X's segments grouped";
            EXPECT_EQ(list_of('A', 4), list_of('A', 5)) << "A's segments after the end grouped";
        }
}

TEST_F(Sched, ListStageReturning2EndsTheWalk)
{
    stages.use({0, 30});
    stages.list[0] = [](kr_packet_ctx_t *ctx) {
        kr_platform_pktlist_free(ctx->pktlist);
        return 2u;
    };
    run_list(kVethA, 1);
    EXPECT_EQ(stages.trace(), "s0 s30 l0");
    EXPECT_EQ(kr_list_stage_stats[0].returned_2.load(), 1u);
    EXPECT_EQ(kr_list_stage_stats[30].calls.load(), 0u);
}

// ---- Drop accounting ------------------------------------------------------------------------------

TEST_F(Sched, DropsAreChargedToTheirStageAndPort)
{
    struct Case {
        const char *name;
        uint32_t src;
        uint32_t drop_stage;
        uint32_t dest_before;   // dest_ltl set by stage 0
        int row;                // -1: no port row
    };
    const Case cases[] = {
        {"ingress stage 4 to the source row", kVethA, 4, 0, (int)kVethA},
        {"ingress stage 18 from an uplink", kUplink, 18, 60, (int)kUplink},
        {"egress stage 26 to a port", kVethA, 26, 60, 60},
        {"egress stage 26 to flood LTL 700", kVethA, 26, 700, 570},
        {"egress stage 26 to LTL 5000", kVethA, 26, 5000, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scheduler_restart();
        static uint32_t drop_stage, dest;
        drop_stage = c.drop_stage;
        dest = c.dest_before;
        stages.use({0, c.drop_stage, 30});
        stages.func[0] = [](kr_packet_ctx_t *ctx) {
            ctx->dest_ltl = dest;
            ctx->stage_mask |= 1u << drop_stage;
            return 0u;
        };
        stages.func[c.drop_stage] = [](kr_packet_ctx_t *) { return 1u; };
        run_list(c.src, 1);
        EXPECT_EQ(kr_stage_stats[c.drop_stage].drops.load(), 1u);
        for (uint32_t row = 0; row < KR_SCHED_PORT_ROWS; row++) {
            uint32_t drops = 0;
            for (const auto &d : kr_sched_port_stats[row].drops) drops += d.load();
            if ((int)row == c.row) {
                EXPECT_EQ(kr_sched_port_stats[row].drops[c.drop_stage].load(), 1u) << row;
                EXPECT_EQ(kr_sched_port_stats[row].in_use.load(), 1u);
                EXPECT_EQ(drops, 1u);
            } else {
                EXPECT_EQ(drops, 0u) << "row " << row;
            }
        }
        EXPECT_EQ(stages.calls.back(), "tx 0 1");
    }
}

// ---- Entry checks and contexts -----------------------------------------------------------------

TEST_F(Sched, EarlyExits)
{
    stages.use({0, 30});
    kr_sched_packet_list(kVethA, nullptr, 0, -1);
    EXPECT_EQ(kr_sched_stat(KR_STAT_NULL_LISTS_IN), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_IN), 1u);

    run_list(kVethA, 0);
    EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_IN), 2u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PKTS_IN), 0u);

    for (uint32_t ltl : {100u, 569u, 0xFFFFFFu}) {
        SCOPED_TRACE(ltl);
        log_clear();
        run_list(ltl, 2);
        EXPECT_EQ(log_count("SCHED_NO_PORT_ENTRY No port entry found for " + std::to_string(ltl) + ", packets 2"), 1);
    }
    EXPECT_EQ(kr_sched_stat(KR_STAT_NO_SRC_PORT), 3u);

    kr_sched_control.sched_enabled.store(0);
    run_list(kVethA, 4);
    kr_sched_control.sched_enabled.store(1);
    EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_DROPPED_DISABLED), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PKTS_IN), 10u);
    EXPECT_TRUE(stages.calls.empty()) << stages.trace();
}

TEST_F(Sched, FailedParsesReuseTheContextAndStagesThatTakeThePacket)
{
    stages.use({0, 30});
    run_list(kVethA, 3, 50);   // too small: the parse fails
    EXPECT_TRUE(stages.calls.empty());
    EXPECT_EQ(kr_sched_stat(KR_STAT_NEW_CTX), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_CTX_REUSED), 2u);

    // A stage that keeps the packet without saying so leaves its context empty.
    stages.func[0] = [](kr_packet_ctx_t *ctx) {
        kr_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        return 0u;
    };
    run_list(kVethA, 2);
    EXPECT_EQ(kr_sched_stat(KR_STAT_STAGE_LOST_PKTS), 2u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_CTX_REUSED), 3u);
    EXPECT_EQ(stages.trace(), "s0 s30 s0 s30");
}

TEST_F(Sched, ContextsMadeByStagesJoinTheCallsLists)
{
    stages.use({0, 7, 30});
    stages.func[0] = [](kr_packet_ctx_t *ctx) {
        ctx->dest_ltl = kVethB;
        // A finished copy for the complete list, one still to run stage 7 for the active list.
        for (uint32_t mask : {0u, 1u << 7}) {
            kr_packet_ctx_t *copy = kr_alloc_and_copy_packet_context(ctx);
            copy->platform_pkt = kr_platform_copy_packet(ctx->platform_pkt, 0);
            copy->stage_mask = mask;
            copy->dest_ltl = mask ? 20 : 10;
            kr_enqueue_packet_context_list(copy);
        }
        return 0u;
    };
    run_list(kVethA, 1);
    EXPECT_EQ(stages.trace(), "s0 s7 s30 s7 l0 l30 tx 10 1 l0 l30 tx 60 1 l0 l30 tx 20 1");

    // Without lists the context and its packet are freed.
    kr_packet_ctx_t *orphan = ctx_for(make_pkt(plain_frame(64)));
    orphan->stage_mask = 0;
    kr_enqueue_packet_context_list(orphan);
    EXPECT_EQ(log_count("SCHED_NO_LIST kr_enqueue_packet_context_list Warning: no list"), 1);
    EXPECT_EQ(kr_sched_stat(KR_STAT_NO_CTX_LISTS), 1u);
    kr_enqueue_packet_context_list(nullptr);
}

TEST_F(Sched, AipcListStagesAndPrint)
{
    stages.use({0, 30});
    stages.func[0] = [](kr_packet_ctx_t *ctx) {
        ctx->dest_ltl = kVethB;
        return 0u;
    };
    kr_sched_control.aipc_list_stages.store(1);
    kr_sched_control.aipc_print.store(1);
    run_list(8, 2);
    EXPECT_EQ(stages.trace(), "s0 s30 l0 l30 tx 60 1 s0 s30 l0 l30 tx 60 1") << "list stages before the next packet";
    EXPECT_EQ(log_count("AIPC Packet src 8 dest 60 vlan"), 2);
    EXPECT_EQ(log_count("stages 0 inpackets 2"), 2);

    stages.calls.clear();
    run_list(kVethA, 2);
    EXPECT_EQ(stages.trace(), "s0 s30 s0 s30 l0 l30 tx 60 1 l0 l30 tx 60 1") << "other ports wait for pass 3";
    kr_sched_control.aipc_list_stages.store(0);
    kr_sched_control.aipc_print.store(0);
}

TEST_F(Sched, AGroupLeftWithoutPacketsIsReleased)
{
    stages.use({0, 7, 30}, {0, 30}, {12});
    stages.func[7] = [](kr_packet_ctx_t *ctx) {
        ctx->mid_stage_mask |= 1u << 12;
        return 2u;
    };
    // The middle work takes every packet of the group and hands the group back.
    stages.mid[12] = [](kr_packet_ctx_t *ctx, kr_ctx_list_t *active) {
        kr_platform_pktlist_free(ctx->pktlist);
        ctx->platform_pkt = nullptr;
        kr_ctx_list_append(active, ctx);
    };
    run_list(kVethA, 1);
    EXPECT_EQ(stages.trace(), "s0 s7 l0 m12");
    // TearDown checks that the context went back to the pool.
}

TEST_F(Sched, FloodMarkedGroupGoesToTheFloodListWork)
{
    stages.use({0, 18, 30});
    stages.func[18] = [](kr_packet_ctx_t *ctx) {
        ctx->dest_ltl = 700;
        ctx->flood_pending = 1;
        return 2u;
    };
    run_list(kVethA, 1);
    EXPECT_EQ(kr_list_stage_stats[18].calls.load(), 1u);
    // With no member list the destination is gone and the frame is dropped at stage 30.
    EXPECT_EQ(stages.trace(), "s0 s18 s30 l0 l30 tx 0 1");
}

TEST_F(Sched, ReScheduledListsCarryTheirSourceStage)
{
    stages.use({0, 30});
    static uint32_t seen;
    stages.func[0] = [](kr_packet_ctx_t *ctx) {
        seen = ctx->src_stage;
        return 0u;
    };
    // The tag of the port's own VLAN, which an access port admits.
    run_list(kVethA, 1, 64, 1, 0x2000 | kr_get_ltl_port_entry(kVethA)->native_vlan);
    EXPECT_EQ(seen, 1u);
    run_list(kVethA, 1);
    EXPECT_EQ(seen, 0u);
}

TEST_F(Sched, LogLines)
{
    stages.use({0, 30});
    uint8_t on[8] = {1};
    ASSERT_EQ(kr_set_sched_log(1, on), 0);
    run_list(kVethA, 1);
    uint8_t off[8] = {0};
    kr_set_sched_log(0, off);
    EXPECT_EQ(log_count("SCHED Enter: pktlist"), 1);
    EXPECT_EQ(log_count("size 1 LTL 50"), 1);
    EXPECT_EQ(log_count("SCHED Stage: 0 (Test0) packet 0x"), 2);
    EXPECT_EQ(log_count("about to run remaining 40340080"), 1);
    EXPECT_EQ(log_count("returned 0 remaining 40340080"), 1);
    EXPECT_EQ(log_count("SCHED ListStage: 30 (Test30) packet"), 2);
    EXPECT_EQ(log_count("SCHED AddComplete: ctxlist"), 1);
    EXPECT_EQ(log_count("SCHED Exit: pktlist"), 1);
    EXPECT_EQ(log_count("display_packet: NULL pkt - can't print"), 0);
}

}  // namespace
