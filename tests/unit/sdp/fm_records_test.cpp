// The flow manager's records: identifiers and their incarnations, their
// exhaustion and return, connection entries and the binding of flows to
// them, and the per-node statistics blocks.
#include <string>

#include "krsdpfm.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

// The service data path started, with its flow manager.
class FmRecords : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        saved_ = kr_debug_print_lanyxfm;
        kr_debug_print_lanyxfm = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;   // events too
        ASSERT_NE(vns_flowtable, nullptr);
    }
    void TearDown() override
    {
        kr_debug_print_lanyxfm = saved_;
        Sdp::TearDown();
    }
    static vns_flowentry_t *flow(uint32_t value) { return vns_flowtable[vns_id_index(value)]; }
    static vns_connentry_t *conn(uint32_t value) { return vns_conntable[vns_id_index(value)]; }

    uint32_t saved_ = 0;
};

TEST_F(FmRecords, IncarnationsAdvanceAndWrapTo1)
{
    struct Case {
        const char *name;
        uint8_t *incid;
        uint8_t (*advance)(uint32_t);
        uint32_t index;
    };
    const Case cases[] = {
        {"flow", vns_flow_incid, vns_alloc_flowincid, 131071},
        {"connection", vns_conn_incid, vns_alloc_connincid, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.advance(c.index), 1) << "the first hand-out";
        c.incid[c.index] = 61;
        for (uint8_t want : {62, 63, 1, 2}) EXPECT_EQ(c.advance(c.index), want);
        EXPECT_EQ(c.incid[c.index], 2);
    }
}

// An index given back joins the tail of its list and comes out again with
// the next incarnation.
TEST_F(FmRecords, IdentifiersReturnAndComeBackWithTheNextIncarnation)
{
    vns_flow_pktctx_t ctx{};
    const uint32_t f2 = vns_alloc_flowid(&ctx), f3 = vns_alloc_flowid(&ctx);
    EXPECT_EQ(f2, vns_id_value(2, 1));
    EXPECT_EQ(f3, vns_id_value(3, 1));
    const uint32_t c1 = vns_alloc_connid(&ctx, ctx.stats);
    EXPECT_EQ(c1, vns_id_value(1, 1));
    vns_free_flowid(vns_id_index(f2), 0, ctx.stats);
    vns_free_connid(c1, 0, ctx.stats);
    EXPECT_EQ(ctx.stats[VNS_FS_FID_ALLOC], 2);
    EXPECT_EQ(ctx.stats[VNS_FS_FID_FREE], 1);
    EXPECT_EQ(ctx.stats[VNS_FS_CID_ALLOC], 1);
    EXPECT_EQ(ctx.stats[VNS_FS_CID_FREE], 1);
    EXPECT_EQ(vns_fid_fl->tail, 2) << "queue order";
    EXPECT_EQ(vns_cid_fl->tail, 1);
    vns_fid_fl->head = 2;   // skip the rest of the list: index 2 is next
    EXPECT_EQ(vns_alloc_flowid(&ctx), vns_id_value(2, 2));
}

// Values that name nothing are left alone; a refusal by the list is logged
// and not counted.
TEST_F(FmRecords, FreeingWhatIsNotHeld)
{
    vns_flow_pktctx_t ctx{};
    (void)vns_alloc_flowid(&ctx);
    (void)vns_alloc_connid(&ctx, ctx.stats);
    struct Case {
        const char *name;
        void (*free)();
        const char *logged;   // null: nothing at all
    };
    static uint8_t delta[VNS_FLOWSTATS_COUNT];
    const Case cases[] = {
        {"flow index 0", [] { vns_free_flowid(0, 0, delta); }, nullptr},
        {"connection value 255", [] { vns_free_connid(255, 0, delta); }, nullptr},
        {"connection value 1", [] { vns_free_connid(1, 0, delta); }, nullptr},
        {"a free flow id", [] { vns_free_flowid(9, 0, delta); }, "[0000000009.00] ERROR: freeing flow-id - code -2"},
        {"a flow index past the table", [] { vns_free_flowid(131072, 0, delta); },
         "[0000131072.00] ERROR: freeing flow-id - code -1"},
        {"a free connection id", [] { vns_free_connid(vns_id_value(7, 3), 0, delta); },
         "[0000000007.03] Error freeing conn-id - code -2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const aid_fl_t flows = *vns_fid_fl, conns = *vns_cid_fl;
        dp_test::log_clear();
        c.free();
        for (uint8_t d : delta) ASSERT_EQ(d, 0);
        EXPECT_EQ(vns_fid_fl->head, flows.head);
        EXPECT_EQ(vns_fid_fl->tail, flows.tail);
        EXPECT_EQ(vns_cid_fl->head, conns.head);
        EXPECT_EQ(vns_cid_fl->tail, conns.tail);
        if (c.logged == nullptr) {
            EXPECT_TRUE(dp_test::log_lines().empty());
        } else {
            EXPECT_EQ(dp_test::log_count(c.logged), 1) << c.logged;
        }
    }
}

TEST_F(FmRecords, ExhaustedIdentifiersGiveNothingAndAreCounted)
{
    vns_flow_pktctx_t ctx{};
    uint32_t flows = 0, conns = 0;
    while (vns_alloc_flowid(&ctx) != 0) flows++;
    while (vns_alloc_connid(&ctx, ctx.stats) != 0) conns++;
    EXPECT_EQ(flows, 131070u) << "ids 2 to 131071";
    EXPECT_EQ(conns, 65535u);
    vns_flow_pktctx_t after{};
    EXPECT_EQ(vns_alloc_flowid(&after), 0u);
    EXPECT_EQ(vns_alloc_connid(&after, after.stats), 0u);
    EXPECT_EQ(after.stats[VNS_FS_NO_FID], 1);
    EXPECT_EQ(after.stats[VNS_FS_NO_CID], 1);
    EXPECT_EQ(after.stats[VNS_FS_FID_ALLOC], 0);
    EXPECT_EQ(after.stats[VNS_FS_CID_ALLOC], 0);
}

TEST_F(FmRecords, AConnectionEntryStartsClean)
{
    const uint32_t cid = vns_id_value(300, 5);
    vns_connentry_t *c = conn(cid);
    memset(c, 0xA5, sizeof *c);
    vns_init_connentry(17, cid, 42);
    EXPECT_EQ(c->in_use, 1);
    EXPECT_EQ(c->protocol, 17);
    EXPECT_EQ(c->flags, 0);
    EXPECT_EQ(c->cid, cid);
    EXPECT_EQ(c->node_index, 42);
    EXPECT_EQ(c->fid[0] | c->fid[1], 0u);
    EXPECT_EQ(c->fsm.gen[0].owner, nullptr);
    EXPECT_EQ(c->final_action_a[1], 0);
    EXPECT_EQ(dp_test::log_count("<0000000300.05> CONN-INIT"), 1);
}

TEST_F(FmRecords, BindingAFlowReturnsTheOtherSlotsFlow)
{
    struct Case {
        const char *name;
        uint8_t slot, layer, protocol;
        uint16_t flags_before, flags_after;
        uint32_t flow_flags;   // 0x100 on a protocol mismatch
        const char *logged;
    };
    const uint32_t cid = vns_id_value(9, 2), f0 = vns_id_value(20, 1), f1 = vns_id_value(21, 1);
    const Case cases[] = {
        {"slot 0", 0, VNS_FLOW_L4, 6, VNS_CONN_REL0 | VNS_CONN_BOUND1, VNS_CONN_BOUND0 | VNS_CONN_BOUND1, 0,
         "[0000000020.01] == <0000000009.02> ==[0000000021.01]"},
        {"slot 1", 1, VNS_FLOW_L3, 6, VNS_CONN_REL1 | VNS_CONN_REL0, VNS_CONN_BOUND1 | VNS_CONN_REL0, 0,
         "[0000000021.01] == <0000000009.02> ==[0000000020.01]"},
        {"another protocol", 1, VNS_FLOW_L4, 17, 0, VNS_CONN_BOUND1, VNS_FLOW_COUNT_33, "### bad proto c 902 6 f 1501 17"},
        {"a layer-2 flow", 0, VNS_FLOW_L2, 6, 0, VNS_CONN_BOUND0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vns_init_connentry(6, cid, 1);
        vns_connentry_t *ce = conn(cid);
        ce->fid[0] = f0;
        ce->fid[1] = f1;
        ce->flags = c.flags_before;
        vns_flowentry_t *fe = flow(c.slot != 0 ? f1 : f0);
        memset(fe, 0, sizeof *fe);
        fe->fid = c.slot != 0 ? f1 : f0;
        fe->cid = cid;
        fe->slot = c.slot;
        fe->layer = c.layer;
        fe->protocol = c.protocol;
        dp_test::log_clear();
        vns_conn_table_lock(cid);
        EXPECT_EQ(vns_bind_flow_to_conn(fe, cid), c.slot != 0 ? f0 : f1);
        vns_conn_table_unlock(cid);
        EXPECT_EQ(ce->fid[c.slot], fe->fid);
        EXPECT_EQ(ce->flags, c.flags_after);
        EXPECT_EQ(fe->flags, c.flow_flags);
        if (c.logged != nullptr) {
            EXPECT_EQ(dp_test::log_count(c.logged), 1) << c.logged;
        } else {
            EXPECT_EQ(dp_test::log_count("=="), 0);
        }
    }
    // The peer of either slot's flow, and none for a flow of neither.
    EXPECT_EQ(vns_get_peer_flowid(cid, f0), f1);
    EXPECT_EQ(vns_get_peer_flowid(cid, f1), f0);
    EXPECT_EQ(vns_get_peer_flowid(cid, vns_id_value(22, 1)), 0u);
    EXPECT_EQ(vmksim_LockViolations(), 0u) << vmksim_LastLockViolation();
}

TEST_F(FmRecords, DestroyedFlowsAreCountedByLayerProtocolAndSlot)
{
    struct Case {
        uint8_t layer, protocol, slot;
        uint32_t kind, side;
    };
    const Case cases[] = {
        {VNS_FLOW_L4, 6, 0, VNS_FS_TCP_DESTROYED, VNS_FS_DESTROYED_SLOT0},
        {VNS_FLOW_L4, 17, 1, VNS_FS_UDP_DESTROYED, VNS_FS_DESTROYED_SLOT1},
        {VNS_FLOW_L4, 132, 0, VNS_FS_L4_DESTROYED, VNS_FS_DESTROYED_SLOT0},
        {VNS_FLOW_L3, 6, 1, VNS_FS_L3_DESTROYED, VNS_FS_DESTROYED_SLOT1},
        {VNS_FLOW_L2, 0, 0, VNS_FS_L2_DESTROYED, VNS_FS_DESTROYED_SLOT0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.layer) + "/" + std::to_string(c.protocol));
        vns_flowentry_t fe{};
        fe.layer = c.layer;
        fe.protocol = c.protocol;
        fe.slot = c.slot;
        uint8_t delta[VNS_FLOWSTATS_COUNT] = {};
        vns_update_flowdestroy_stats(&fe, 0, delta);
        for (uint32_t i = 0; i < VNS_FLOWSTATS_COUNT; i++)
            EXPECT_EQ(delta[i], i == c.kind || i == c.side ? 1 : 0) << "counter " << i;
    }
}

TEST_F(FmRecords, StatisticsBlocksTakeTheDeltas)
{
    uint8_t delta[VNS_FLOWSTATS_COUNT];
    for (uint32_t i = 0; i < VNS_FLOWSTATS_COUNT; i++) delta[i] = (uint8_t)(i + 1);
    vns_flowstatsblk_t *blk = vns_flowstats_table.flowstatsblk[7];
    struct Case {
        const char *name;
        uint16_t node;
        uint32_t count;
        uint64_t first, last;   // counters 0 and 60 of node 7 afterwards
    };
    const Case cases[] = {
        {"all 61", 7, 61, 1, 61},
        {"a count of 0", 7, 0, 1, 61},
        {"another node", 8, 61, 1, 61},
        {"a node past the table", 256, 61, 1, 61},
        {"the first 60 only", 7, 60, 2, 61},
        {"no more than 61", 7, 1000, 3, 122},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vns_flowstats_update_locked(c.node, 0, delta, c.count);
        EXPECT_EQ(blk->counter[0], c.first);
        EXPECT_EQ(blk->counter[60], c.last);
    }
    // A node whose block is missing changes no block.
    vns_flowstatsblk_t *held = vns_flowstats_table.flowstatsblk[9];
    vns_flowstats_table.flowstatsblk[9] = nullptr;
    vns_flowstats_update_locked(9, 0, delta, 61);
    vns_flowstats_table.flowstatsblk[9] = held;
    for (uint32_t node : {8u, 9u, 10u}) EXPECT_EQ(vns_flowstats_table.flowstatsblk[node]->counter[0], node == 8 ? 1u : 0u);
}

}  // namespace
