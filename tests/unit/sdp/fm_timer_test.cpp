// Flow timers and releases on the flow manager's real tables, hash and
// "vns-flow-timer", started with the service data path on the driven clock:
// each slot's machine started, expiries of busy and idle flows, the release
// of marked flows with their connections slot by slot, the connection-release
// callback, packets on marked flows and a node's abort verdict. Flows are
// filed through the hash as a packet's creation files them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "krmempool.h"
#include "krsdpfm.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

constexpr uint64_t kFlowTickUs = 125000;   // "vns-flow-timer"
constexpr uint16_t kNode = 3;               // the node that creates the connections
constexpr uint16_t kOtherNode = 9;          // the node an expiry or a packet charges

// What the connection-release callback was told, in order.
std::vector<vns_conn_release_t> g_released;
void on_release(void *context, const vns_conn_release_t *record)
{
    EXPECT_EQ(context, &g_released);
    g_released.push_back(*record);
}

class FmTimers : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        if (vns_flowtable == nullptr || vns_flowtimer == nullptr) GTEST_SKIP() << "the flow manager did not start";
        saved_fm_ = kr_debug_print_lanyxfm;
        kr_debug_print_lanyxfm |= KR_LVL_DEBUG;
        g_released.clear();
        vns_flow_cbinfo.context = &g_released;
        vns_flow_cbinfo.conn_release = on_release;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        vns_flow_cbinfo = vns_flow_cbinfo_t{};
        kr_debug_print_lanyxfm = saved_fm_;
        EXPECT_EQ(vmksim_LockViolations(), 0u) << vmksim_LastLockViolation();
        Sdp::TearDown();
    }

    static uint64_t counter(uint16_t node, uint32_t index)
    {
        vns_flowstatsblk_t *b = vns_flowstats_table.flowstatsblk[node];
        return b != nullptr ? b->counter[index] : ~0ull;
    }
    static vns_connentry_t *conn(uint32_t cid) { return vns_conntable[vns_id_index(cid)]; }
    static vns_flowentry_t *flow(uint32_t fid) { return vns_flowtable[vns_id_index(fid)]; }

    // A connection of 'protocol' created for kNode.
    uint32_t make_conn(uint8_t protocol)
    {
        vns_flow_pktctx_t ctx{};
        ctx.node = ctx.credit_node = kNode;
        const uint32_t cid = vns_alloc_connid(&ctx, ctx.stats);
        EXPECT_NE(cid, 0u);
        vns_conn_table_lock(cid);
        vns_init_connentry(protocol, cid, kNode);
        vns_conn_table_unlock(cid);
        return cid;
    }
    // A flow of 'layer' and 'protocol' filed in the hash and, with a
    // connection, bound to its slot with its machine started.
    vns_flowentry_t *make_flow(uint32_t cid, uint8_t slot, uint8_t layer, uint8_t protocol, uint32_t id = 0)
    {
        vns_flow_pktctx_t ctx{};
        ctx.node = ctx.credit_node = kNode;
        const uint32_t fid = id != 0 ? id : vns_alloc_flowid(&ctx);
        EXPECT_NE(fid, 0u);
        if (fid == 0) return nullptr;
        vns_flowentry_t *fe = flow(fid);
        const uint32_t bucket = (vns_id_index(fid) * 2654435761u) % VNS_HASH_TABLE_SIZE;
        vns_flow_hashtable_lock(bucket);
        fe->in_use = 1;
        fe->layer = layer;
        fe->protocol = protocol;
        fe->slot = slot;
        fe->flags = 0;
        fe->fid = fid;
        fe->cid = cid;
        fe->hash_index = bucket;
        fe->addr_a = 0x0A000000 + vns_id_index(fid);
        fe->addr_b = 0x0A640001;
        fe->port_a = layer == VNS_FLOW_L4 ? 40000 : 0;
        fe->port_b = layer == VNS_FLOW_L4 ? 80 : 0;
        fe->node_index = kOtherNode;
        fe->activity = 0;
        for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) fe->actions_a[i] = fe->actions_b[i] = 5;
        EXPECT_EQ(vns_flowhash_insert(fe, vns_flowhashtable[bucket], 0, &ctx), 0);
        if (cid != 0) {
            vns_conn_table_lock(cid);
            vns_initialize_flowfsm(fe, slot);
            (void)vns_bind_flow_to_conn(fe, cid);
            vns_conn_table_unlock(cid);
        }
        if (layer == VNS_FLOW_L2) {
            EXPECT_EQ(vns_flowtimer_start(fe, 32), 0);
        }
        vns_flow_hashtable_unlock(bucket);
        return fe;
    }
    // The flow's machine in its connection slot.
    static vns_fsm_t *fsm_of(const vns_flowentry_t *fe)
    {
        vns_connentry_t *ce = conn(fe->cid);
        return ce->protocol == 6 && fe->layer == VNS_FLOW_L4 ? &ce->fsm.tcp[fe->slot].fsm : &ce->fsm.gen[fe->slot];
    }
    static int crank(vns_flowentry_t *fe, uint8_t event)
    {
        vns_connentry_t *ce = conn(fe->cid);
        vns_conn_table_lock(fe->cid);
        const int rc = vns_fsm_crank_with_check(fsm_of(fe), event, nullptr, ce, fe, "test");
        vns_conn_table_unlock(fe->cid);
        return rc;
    }
    static uint32_t ticks_left(const vns_flowentry_t *fe) { return fe->timer.expiry - vns_flowtimer->tick; }
    static bool armed(const vns_flowentry_t *fe) { return (fe->timer.flags & AID_TIMER_ARMED) != 0; }
    static void advance(uint32_t ticks) { ASSERT_TRUE(vmksim_ClockAdvance(ticks * kFlowTickUs)); }
    // A TCP flow moved to TIMEWAIT by a reset: its next expiry deletes it.
    static void to_timewait(vns_flowentry_t *fe) { ASSERT_EQ(crank(fe, VNS_TCPEV_RST), 0); }
    // Processing under the flow's bucket lock, as the packet path does.
    template <typename F> static void locked(vns_flowentry_t *fe, F &&f)
    {
        const uint32_t bucket = fe->hash_index;
        vns_flow_hashtable_lock(bucket);
        f();
        vns_flow_hashtable_unlock(bucket);
    }

    uint32_t saved_fm_ = 0;
};

TEST_F(FmTimers, EachSlotStartsItsMachine)
{
    struct Case {
        const char *name;
        uint8_t conn_protocol, layer, protocol;
        bool started;
        uint8_t type;
        uint32_t ticks;
    };
    const Case cases[] = {
        {"a TCP flow", 6, VNS_FLOW_L4, 6, true, VNS_FSM_TCP, 960},
        {"a UDP flow", 17, VNS_FLOW_L4, 17, true, VNS_FSM_GEN, 32},
        {"an ICMP flow", 1, VNS_FLOW_L3, 1, true, VNS_FSM_GEN, 32},
        {"a TCP fragment's layer-3 flow", 6, VNS_FLOW_L3, 6, true, VNS_FSM_GEN, 32},
        {"a layer-2 flow", 0, VNS_FLOW_L2, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        for (uint8_t slot = 0; slot < 2; slot++) {
            SCOPED_TRACE(std::string(c.name) + " in slot " + std::to_string(slot));
            const uint32_t cid = make_conn(c.conn_protocol);
            vns_connentry_t *ce = conn(cid);
            vns_flowentry_t *fe = make_flow(0, slot, c.layer, c.protocol);
            ASSERT_NE(fe, nullptr);
            fe->cid = cid;
            vns_conn_table_lock(cid);
            vns_initialize_flowfsm(fe, slot);
            vns_conn_table_unlock(cid);
            if (!c.started) {
                EXPECT_EQ(ce->fid[slot], 0u);
                EXPECT_EQ(ce->fsm.gen[slot].valid, 0) << "a layer-2 flow has no machine";
                continue;
            }
            EXPECT_EQ(ce->fid[slot], fe->fid);
            const vns_fsm_t *m = c.type == VNS_FSM_TCP ? &ce->fsm.tcp[slot].fsm : &ce->fsm.gen[slot];
            EXPECT_EQ(m->type, c.type);
            EXPECT_EQ(m->valid, 1);
            EXPECT_EQ(m->owner, fe);
            EXPECT_EQ(m->state, 1) << "CLOSED, then OPEN at once";
            EXPECT_EQ(m->last_event, 1);
            EXPECT_TRUE(armed(fe));
            EXPECT_EQ(ticks_left(fe), c.ticks);
            EXPECT_EQ(fe->timeout, c.ticks);
            EXPECT_NE(fe->flags & VNS_FLOW_TIMER_ARMED, 0u);
        }
    }
}

TEST_F(FmTimers, ExpiriesOfBusyAndIdleFlows)
{
    // A busy TCP flow is re-armed with its period; an idle one in OPEN is deleted.
    const uint32_t cid = make_conn(6);
    vns_flowentry_t *fe = make_flow(cid, 0, VNS_FLOW_L4, 6);
    ASSERT_NE(fe, nullptr);
    const uint32_t fid = fe->fid;
    const uint64_t tcp_timeouts = counter(kOtherNode, VNS_FS_TCP_TIMEOUT);
    fe->activity = 5;
    ASSERT_NO_FATAL_FAILURE(advance(960));
    EXPECT_EQ(fe->in_use, 1);
    EXPECT_TRUE(armed(fe));
    EXPECT_EQ(ticks_left(fe), 960u);
    EXPECT_EQ(fe->timeout, 960);
    EXPECT_EQ(fe->activity, 0);
    EXPECT_EQ(fsm_of(fe)->state, VNS_TCP_OPEN);
    EXPECT_EQ(counter(kOtherNode, VNS_FS_TCP_TIMEOUT), tcp_timeouts + 1);
    EXPECT_EQ(dp_test::log_count("L4-FLOW-TIMEOUT (5)"), 1);
    ASSERT_NO_FATAL_FAILURE(advance(959));
    EXPECT_EQ(fe->in_use, 1);
    ASSERT_NO_FATAL_FAILURE(advance(1));
    EXPECT_EQ(fe->in_use, 0) << "idle in OPEN: released";
    EXPECT_EQ(conn(cid)->in_use, 0) << "its only bound slot";
    EXPECT_EQ(counter(kOtherNode, VNS_FS_TCP_TIMEOUT), tcp_timeouts + 2);
    EXPECT_EQ(dp_test::log_count("mark-flow-for-delete"), 1);
    EXPECT_EQ(dp_test::log_count("CONN-FREE"), 1);
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].cid, cid);
    EXPECT_EQ(g_released[0].fid[0], fid);
    char want[96];
    snprintf(want, sizeof want, "<%010u.%02u> CONN-FREE [%010u.%02u]<->[0000000000.00]", vns_id_index(cid),
             vns_id_inc(cid), vns_id_index(fid), vns_id_inc(fid));
    EXPECT_EQ(dp_test::log_count(want), 1) << want;

    // Layer 2: no machine; busy re-armed, idle deleted.
    vns_flowentry_t *l2 = make_flow(0, 0, VNS_FLOW_L2, 0);
    ASSERT_NE(l2, nullptr);
    const uint64_t l2_timeouts = counter(kOtherNode, VNS_FS_L2_TIMEOUT);
    l2->activity = 2;
    ASSERT_NO_FATAL_FAILURE(advance(32));
    EXPECT_EQ(l2->in_use, 1);
    EXPECT_EQ(ticks_left(l2), 32u);
    ASSERT_NO_FATAL_FAILURE(advance(32));
    EXPECT_EQ(l2->in_use, 0);
    EXPECT_EQ(counter(kOtherNode, VNS_FS_L2_TIMEOUT), l2_timeouts + 2);

    // A layer-3 flow of a generic connection: OPEN -> CLOSING on its first
    // idle expiry, deleted on the next; one of a TCP connection at once.
    for (uint8_t protocol : {uint8_t(1), uint8_t(6)}) {
        SCOPED_TRACE("layer 3 in a connection of protocol " + std::to_string(protocol));
        const uint32_t c3 = make_conn(protocol);
        vns_flowentry_t *l3 = make_flow(c3, 0, VNS_FLOW_L3, protocol);
        ASSERT_NE(l3, nullptr);
        const uint64_t l3_timeouts = counter(kOtherNode, VNS_FS_L3_TIMEOUT);
        ASSERT_NO_FATAL_FAILURE(advance(32));
        if (protocol == 1) {
            EXPECT_EQ(l3->in_use, 1);
            EXPECT_EQ(fsm_of(l3)->state, VNS_GEN_CLOSING);
            EXPECT_EQ(ticks_left(l3), 32u);
            ASSERT_NO_FATAL_FAILURE(advance(32));
        }
        EXPECT_EQ(l3->in_use, 0);
        EXPECT_EQ(conn(c3)->in_use, 0);
        EXPECT_EQ(counter(kOtherNode, VNS_FS_L3_TIMEOUT), l3_timeouts + (protocol == 1 ? 2 : 1));
    }
    // The ICMP connection told nothing: only TCP and UDP ones are told.
    ASSERT_EQ(g_released.size(), 2u);
    EXPECT_EQ(conn(g_released[1].cid)->protocol, 6);
}

// With every flow id in use, every flow is on the wheel and ages.
TEST_F(FmTimers, AFullFlowTableAges)
{
    kr_debug_print_lanyxfm = saved_fm_;   // a line per flow otherwise
    vns_flow_pktctx_t ctx{};
    ctx.node = ctx.credit_node = kNode;
    std::vector<vns_flowentry_t *> flows;
    for (uint32_t fid = vns_alloc_flowid(&ctx); fid != 0; fid = vns_alloc_flowid(&ctx)) {
        vns_flowentry_t *fe = make_flow(0, 0, VNS_FLOW_L2, 0, fid);
        ASSERT_NE(fe, nullptr);
        flows.push_back(fe);
    }
    ASSERT_GE(flows.size(), VNS_FLOW_TABLE_SIZE - 2) << "the table is full";
    const auto armed_count = [&] { return std::count_if(flows.begin(), flows.end(), [](auto *fe) { return armed(fe); }); };
    EXPECT_EQ(armed_count(), (long)flows.size()) << "each flow on the wheel";
    const uint64_t timeouts = counter(kOtherNode, VNS_FS_L2_TIMEOUT);
    // Armed in one tick, they fill one spoke after the other, a tick apart.
    ASSERT_NO_FATAL_FAILURE(advance(32 + VNS_FLOW_TIMER_SPOKES));
    EXPECT_EQ(counter(kOtherNode, VNS_FS_L2_TIMEOUT), timeouts + flows.size());
    EXPECT_EQ(std::count_if(flows.begin(), flows.end(), [](auto *fe) { return fe->in_use != 0; }), 0)
        << "every idle flow aged out";
}

TEST_F(FmTimers, ConnectionsGoWithTheirLastBoundSlot)
{
    struct Case {
        const char *name;
        uint8_t protocol;
        bool bind0, bind1;
        std::vector<uint8_t> order;   // slots released, in order
        size_t freed_after;           // releases until the connection goes
    };
    const Case cases[] = {
        {"TCP, only slot 0 bound", 6, true, false, {0}, 1},
        {"TCP, both bound, slot 1 first", 6, true, true, {1, 0}, 2},
        {"TCP, both bound, slot 0 first", 6, true, true, {0, 1}, 2},
        {"UDP, both bound", 17, true, true, {0, 1}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_released.clear();
        const uint32_t cid = make_conn(c.protocol);
        vns_flowentry_t *fe[2] = {};
        uint32_t fid[2] = {};
        for (uint8_t slot = 0; slot < 2; slot++) {
            if (!(slot == 0 ? c.bind0 : c.bind1)) continue;
            fe[slot] = make_flow(cid, slot, VNS_FLOW_L4, c.protocol);
            ASSERT_NE(fe[slot], nullptr);
            fid[slot] = fe[slot]->fid;
            // Final actions the release record carries.
            fe[slot]->actions_a[0] = (uint8_t)(3 + slot);
            fe[slot]->actions_b[0] = (uint8_t)(1 + slot);
        }
        EXPECT_EQ(conn(cid)->flags & (VNS_CONN_BOUND0 | VNS_CONN_BOUND1),
                  (c.bind0 ? VNS_CONN_BOUND0 : 0) | (c.bind1 ? VNS_CONN_BOUND1 : 0));
        for (size_t i = 0; i < c.order.size(); i++) {
            vns_flowentry_t *f = fe[c.order[i]];
            // A reset, then the idle expiry: TIMEWAIT's delete. UDP: an abort,
            // then CLOSING's timeout.
            ASSERT_EQ(crank(f, c.protocol == 6 ? uint8_t(VNS_TCPEV_RST) : uint8_t(VNS_GENEV_ABORT)), 0);
            ASSERT_NO_FATAL_FAILURE(advance(c.protocol == 6 ? 32 : 16));
            EXPECT_EQ(f->in_use, 0) << "release " << i;
            EXPECT_EQ(conn(cid)->in_use, i + 1 >= c.freed_after ? 0 : 1) << "release " << i;
        }
        ASSERT_EQ(g_released.size(), 1u) << "told once";
        const vns_conn_release_t &r = g_released[0];
        EXPECT_EQ(r.cid, cid);
        for (uint8_t slot = 0; slot < 2; slot++) {
            EXPECT_EQ(r.fid[slot], fid[slot]);
            if (fe[slot] == nullptr) continue;
            EXPECT_EQ(r.final_action_a[slot], 3 + slot);
            EXPECT_EQ(r.final_action_b[slot], 1 + slot);
        }
        // Its id is back in the list: counted as returned.
        EXPECT_EQ(dp_test::log_count("Error freeing conn-id"), 0);
    }

    // Without a callback, a UDP connection still goes.
    vns_flow_cbinfo.conn_release = nullptr;
    g_released.clear();
    const uint32_t cid = make_conn(17);
    vns_flowentry_t *f = make_flow(cid, 0, VNS_FLOW_L4, 17);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(crank(f, VNS_GENEV_ABORT), 0);
    ASSERT_NO_FATAL_FAILURE(advance(16));
    EXPECT_EQ(f->in_use, 0);
    EXPECT_EQ(conn(cid)->in_use, 0);
    EXPECT_TRUE(g_released.empty());
}

TEST_F(FmTimers, ReleasedFlowDropsItsFragments)
{
    // A layer-2 flow holding two fragment lists (two packets and one).
    vns_flowentry_t *fe = make_flow(0, 0, VNS_FLOW_L2, 0);
    ASSERT_NE(fe, nullptr);
    fe->ethertype = 0x86DD;
    fe->context = 0x80000123;
    const uint32_t avail = vns_fraglist_mempool->avail_objects;
    const uint64_t packets = vmksim_PktLiveCount();
    vns_fraglist_t *lists[2] = {};
    for (int i = 0; i < 2; i++) {
        lists[i] = static_cast<vns_fraglist_t *>(kr_mempool_alloc(vns_fraglist_mempool));
        ASSERT_NE(lists[i], nullptr);
        memset(lists[i], 0, sizeof *lists[i]);
        lists[i]->fid = fe->fid;
        lists[i]->count = (uint8_t)(2 - i);
        for (uint8_t k = 0; k < lists[i]->count; k++) ASSERT_EQ(vmk_PktAlloc(128, &lists[i]->frag[k].pkt), VMK_OK);
    }
    lists[0]->next = lists[1];
    fe->fraglist = lists[0];
    fe->frags = 3;
    ASSERT_EQ(vmksim_PktLiveCount(), packets + 3);
    ASSERT_NO_FATAL_FAILURE(advance(32));
    EXPECT_EQ(fe->in_use, 0);
    EXPECT_EQ(fe->fraglist, nullptr);
    EXPECT_EQ(vmksim_PktLiveCount(), packets);
    EXPECT_EQ(vns_fraglist_mempool->avail_objects, avail);
    char want[128];
    snprintf(want, sizeof want, "[%010u.%02u] FLOW-FREE eth 34525, seg 80000123, proto 0, 4tuple 0x%08x:0::0x0a640001:0",
             vns_id_index(fe->fid), vns_id_inc(fe->fid), fe->addr_a);
    EXPECT_EQ(dp_test::log_count(want), 1) << want;
}

TEST_F(FmTimers, FreeingAConnection)
{
    // The entry's own node is credited; a second free finds it unused.
    const uint32_t cid = make_conn(6);
    vns_connentry_t *ce = conn(cid);
    ce->flags = VNS_CONN_BOUND0 | VNS_CONN_REL0;
    uint8_t delta[VNS_FLOWSTATS_COUNT] = {};
    vns_conn_table_lock(cid);
    EXPECT_EQ(vns_free_connentry(cid, kOtherNode, delta), kNode);
    EXPECT_EQ(ce->in_use, 0);
    EXPECT_EQ(delta[VNS_FS_CID_FREE], 1);
    EXPECT_EQ(vns_free_connentry(cid, kOtherNode, delta), kOtherNode);
    vns_conn_table_unlock(cid);
    EXPECT_EQ(delta[VNS_FS_CID_FREE], 1) << "returned once";
    EXPECT_EQ(g_released.size(), 1u);
    EXPECT_EQ(dp_test::log_count("Error freeing conn-id"), 0);

    // A slot still bound keeps it: the flags as the releases leave them.
    struct Case {
        uint16_t flags;
        bool freed;
    };
    const Case cases[] = {
        {VNS_CONN_BOUND0, false},
        {VNS_CONN_BOUND1, false},
        {VNS_CONN_BOUND0 | VNS_CONN_REL0 | VNS_CONN_BOUND1, false},
        {VNS_CONN_BOUND0 | VNS_CONN_BOUND1 | VNS_CONN_REL1, false},
        {VNS_CONN_BOUND1 | VNS_CONN_REL1, true},
        {VNS_CONN_BOUND0 | VNS_CONN_REL0 | VNS_CONN_BOUND1 | VNS_CONN_REL1, true},
        {0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        const uint32_t id = make_conn(1);
        conn(id)->flags = c.flags;
        vns_conn_table_lock(id);
        const uint16_t credit = vns_free_connentry(id, kOtherNode, delta);
        vns_conn_table_unlock(id);
        EXPECT_EQ(conn(id)->in_use, c.freed ? 0 : 1);
        EXPECT_EQ(credit, c.freed ? kNode : kOtherNode);
        if (c.freed) continue;
        EXPECT_EQ(conn(id)->flags & (VNS_CONN_BOUND0 | VNS_CONN_BOUND1), c.flags & (VNS_CONN_BOUND0 | VNS_CONN_BOUND1) &
                  ~((c.flags & VNS_CONN_REL0) ? VNS_CONN_BOUND0 : 0) & ~((c.flags & VNS_CONN_REL1) ? VNS_CONN_BOUND1 : 0));
    }
}

TEST_F(FmTimers, PacketsOnMarkedFlows)
{
    struct Case {
        const char *name;
        bool marked, side_b;
        uint16_t vns_flags;
        bool kept;
    };
    const Case cases[] = {
        {"an ingress packet for the reply", true, true, KR_VNS_PKT_INGRESS, true},
        {"an egress packet", true, true, KR_VNS_PKT_EGRESS, false},
        {"an ingress packet, no side B", true, false, KR_VNS_PKT_INGRESS, false},
        {"not marked", false, true, KR_VNS_PKT_EGRESS, true},
    };
    auto pc = std::make_unique<kr_packet_ctx_t>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t cid = make_conn(17);
        vns_flowentry_t *fe = make_flow(cid, 1, VNS_FLOW_L4, 17);
        ASSERT_NE(fe, nullptr);
        if (c.marked) fe->flags |= VNS_FLOW_DELETE;
        if (c.side_b) fe->flags |= VNS_FLOW_SIDE_B;
        fe->activity = 4;
        pc->vns_flags = c.vns_flags;
        vns_flow_pktctx_t ctx{};
        ctx.node = ctx.credit_node = kOtherNode;
        uint32_t out = 7;
        dp_test::log_clear();
        locked(fe, [&] { EXPECT_EQ(vns_process_existing_flow(pc.get(), &ctx, fe, &out), 0); });
        // An egress packet fills in the flow's empty LTL B: side B is recorded.
        EXPECT_EQ(out, c.vns_flags == KR_VNS_PKT_EGRESS ? 1u : 0u);
        EXPECT_EQ(fe->in_use, c.kept ? 1 : 0);
        EXPECT_EQ(conn(cid)->in_use, c.kept ? 1 : 0);
        EXPECT_EQ(ctx.credit_node, c.kept ? kOtherNode : kNode);
        const bool skipped = c.kept && c.marked;
        EXPECT_EQ(ctx.stats[VNS_FS_DELETE_SKIPPED], skipped ? 1 : 0);
        EXPECT_EQ(dp_test::log_count("FLOW-DELETE skipping"), skipped ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(fe->activity, 5);
        }
    }

    // The reverse flow's update releases a marked flow too.
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "pair update, marked" : "pair update");
        const uint32_t cid = make_conn(6);
        vns_flowentry_t *fe = make_flow(cid, 0, VNS_FLOW_L4, 6);
        ASSERT_NE(fe, nullptr);
        if (marked) fe->flags |= VNS_FLOW_DELETE | VNS_FLOW_COUNT_32 | VNS_FLOW_COUNT_33;
        vns_flow_pktctx_t ctx{};
        ctx.node = ctx.credit_node = kOtherNode;
        locked(fe, [&] { vns_pairflow_update(ctx.notes, &ctx, fe, 0); });
        EXPECT_EQ(fe->in_use, marked ? 0 : 1);
        EXPECT_EQ(ctx.stats[VNS_FS_EMB_CREATED], marked ? 1 : 0);
        EXPECT_EQ(ctx.stats[VNS_FS_EMB_FORWARD], marked ? 1 : 0);
    }
}

TEST_F(FmTimers, NodeVerdictsAbortTheConnection)
{
    struct Case {
        const char *name;
        uint8_t conn_protocol, layer, protocol, action;
        uint8_t state;   // after the verdict
        uint32_t ticks;
    };
    const Case cases[] = {
        {"deny on TCP: a reset", 6, VNS_FLOW_L4, 6, 1, VNS_TCP_TIMEWAIT, 32},
        {"abort on TCP: a reset", 6, VNS_FLOW_L4, 6, 2, VNS_TCP_TIMEWAIT, 32},
        {"deny on UDP: an abort", 17, VNS_FLOW_L4, 17, 1, VNS_GEN_CLOSING, 16},
        {"abort on layer 3: an abort", 1, VNS_FLOW_L3, 1, 2, VNS_GEN_CLOSING, 16},
        {"permit changes nothing", 6, VNS_FLOW_L4, 6, 3, VNS_TCP_OPEN, 960},
        {"redirect changes nothing", 17, VNS_FLOW_L4, 17, 5, VNS_GEN_OPEN, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t cid = make_conn(c.conn_protocol);
        vns_flowentry_t *fe = make_flow(cid, 1, c.layer, c.protocol);
        ASSERT_NE(fe, nullptr);
        locked(fe, [&] { vns_fsm_pe_update(fe, c.action); });
        EXPECT_EQ(fsm_of(fe)->state, c.state);
        EXPECT_EQ(ticks_left(fe), c.ticks);
    }
}

TEST_F(FmTimers, StaleExpiriesAreIgnored)
{
    const uint32_t cid = make_conn(6);
    vns_flowentry_t *fe = make_flow(cid, 0, VNS_FLOW_L4, 6);
    ASSERT_NE(fe, nullptr);
    const uint32_t fid = fe->fid;
    const uint64_t timeouts = counter(kOtherNode, VNS_FS_TCP_TIMEOUT);
    const uint32_t stale[] = {0, vns_id_value(vns_id_index(fid), 0), vns_id_value(vns_id_index(fid), 64),
                              vns_id_value(VNS_FLOW_TABLE_SIZE, 1),
                              vns_id_value(vns_id_index(fid), vns_id_inc(fid) % 63 + 1)};
    for (uint32_t v : stale) {
        SCOPED_TRACE("flow id value " + std::to_string(v));
        vns_timeout_handler(&fe->timer, reinterpret_cast<void *>((uintptr_t)v));
        EXPECT_EQ(fe->in_use, 1);
        EXPECT_NE(fe->flags & VNS_FLOW_TIMER_ARMED, 0u);
        EXPECT_EQ(fsm_of(fe)->state, VNS_TCP_OPEN);
    }
    EXPECT_EQ(counter(kOtherNode, VNS_FS_TCP_TIMEOUT), timeouts);
    // The released flow's entry is no longer in use: its old expiry does nothing.
    to_timewait(fe);
    ASSERT_NO_FATAL_FAILURE(advance(32));
    ASSERT_EQ(fe->in_use, 0);
    vns_timeout_handler(&fe->timer, reinterpret_cast<void *>((uintptr_t)fid));
    EXPECT_EQ(counter(kOtherNode, VNS_FS_TCP_TIMEOUT), timeouts + 1);
}

}  // namespace
