// Frames that service nodes send back and the nodes' signalling, on the flow
// manager's real tables started with the service data path: the embryonic
// flows a node announces, the TCP notes a node sends, and the verdicts of
// responses stored in the flows they name, found again or recreated.
#include <cstring>
#include <string>
#include <vector>

#include "fm_flow_pairs.h"
#include "kr_platform_pkt.h"
#include "krsdpfm.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

constexpr uint16_t kNode = 3;
constexpr uint32_t kNoId = 0xFFFFFFFFu;

class FmVsn : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        if (vns_flowtable == nullptr || vns_flowtimer == nullptr) GTEST_SKIP() << "the flow manager did not start";
        emb_count_ = vns_emb_flow_count.load();
    }
    void TearDown() override
    {
        EXPECT_EQ(vmksim_LockViolations(), 0u) << vmksim_LastLockViolation();
        // The count outlives the tables it counts; the next case starts anew.
        vns_emb_flow_count.store(emb_count_);
        Sdp::TearDown();
    }

    static uint64_t counter(uint16_t node, uint32_t index)
    {
        vns_flowstatsblk_t *b = vns_flowstats_table.flowstatsblk[node];
        return b != nullptr ? b->counter[index] : ~0ull;
    }
    static vns_connentry_t *conn(uint32_t cid) { return vns_conntable[vns_id_index(cid)]; }
    static vns_flowentry_t *flow(uint32_t fid) { return vns_flowtable[vns_id_index(fid)]; }

    // Takes every identifier off a free list (to be given back).
    static std::vector<uint32_t> drain(aid_fl_t *list, vmk_Lock lock)
    {
        std::vector<uint32_t> taken;
        vmk_SpinlockLock(lock);
        for (uint32_t id = aid_fl_alloc(list); id != kNoId; id = aid_fl_alloc(list)) taken.push_back(id);
        vmk_SpinlockUnlock(lock);
        return taken;
    }
    static void refill(aid_fl_t *list, vmk_Lock lock, const std::vector<uint32_t> &ids)
    {
        vmk_SpinlockLock(lock);
        for (uint32_t id : ids) EXPECT_EQ(aid_fl_free(list, (int32_t)id), 0);
        vmk_SpinlockUnlock(lock);
    }

    // The embryonic flow filed for (address, port, protocol), or null.
    static vns_flowentry_t *emb_find(uint32_t address, uint16_t port, uint8_t protocol)
    {
        uint32_t bucket = 0;
        vns_flowentry_t *fe = vns_emb_flow_lookup(address, port, protocol, &bucket);
        if (fe != nullptr) vns_flow_hashtable_unlock(bucket);
        return fe;
    }

    uint32_t emb_count_ = 0;
};

// ---- Embryonic flows ------------------------------------------------------------------------------------

TEST_F(FmVsn, EmbryonicCreationResults)
{
    const uint32_t addr = ip4(172, 16, 5, 9);
    const uint16_t port = 8080;
    enum Setup { none, same_again, no_fid, no_cid, bucket_full };
    struct Case {
        const char *name;
        Setup setup;
        bool null_request;
        int expect;
    };
    const Case cases[] = {
        {"first request", none, false, 0},
        {"a second request of one address, port and protocol", same_again, false, 128},
        {"no flow id left", no_fid, false, 130},
        {"no connection id left", no_cid, false, 131},
        {"its bucket and every chain bucket full", bucket_full, false, 132},
        {"no request", none, true, 133},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a bucket of its own; (address ^ j, port ^ j) share one.
        const vns_emb_request_t req{addr + ((uint32_t)(&c - cases) << 16), port, kNode, 6, VNS_ACTION_PERMIT, 1,
                                    vns_id_value(77, 2)};
        std::vector<uint32_t> fids, cids, chains;
        if (c.setup == same_again) {
            ASSERT_EQ(vns_flow_create_embryonic(nullptr, &req), 0);
        }
        for (uint32_t j = 1; c.setup == bucket_full && j <= VNS_HASH_BUCKET_SLOTS; j++) {
            const vns_emb_request_t other{req.address ^ j, (uint16_t)(req.port ^ j), kNode, 6, 3, 0, 0};
            ASSERT_EQ(vns_emb_flow_hash(other.address, other.port, 6), vns_emb_flow_hash(req.address, req.port, 6));
            ASSERT_EQ(vns_flow_create_embryonic(nullptr, &other), 0);
        }
        const uint32_t free_fids = fm_pairs::free_ids(vns_fid_fl), free_cids = fm_pairs::free_ids(vns_cid_fl);
        const uint32_t emb = vns_emb_flow_count.load();
        const uint64_t created = counter(kNode, VNS_FS_EMB_CREATED);
        if (c.setup == no_fid) fids = drain(vns_fid_fl, vns_fid_fl_spinlock);
        if (c.setup == no_cid) cids = drain(vns_cid_fl, vns_cid_fl_spinlock);
        if (c.setup == bucket_full) chains = drain(vns_flowhashchaintable_fl, vns_flowhashchaintable_fl_spinlock);

        EXPECT_EQ(vns_flow_create_embryonic(nullptr, c.null_request ? nullptr : &req), c.expect);

        refill(vns_fid_fl, vns_fid_fl_spinlock, fids);
        refill(vns_cid_fl, vns_cid_fl_spinlock, cids);
        refill(vns_flowhashchaintable_fl, vns_flowhashchaintable_fl_spinlock, chains);
        if (c.expect != 0) {
            // Nothing left behind: no id, no connection, no filed flow.
            EXPECT_EQ(fm_pairs::free_ids(vns_fid_fl), free_fids);
            EXPECT_EQ(fm_pairs::free_ids(vns_cid_fl), free_cids);
            EXPECT_EQ(vns_emb_flow_count.load(), emb);
            EXPECT_EQ(counter(kNode, VNS_FS_EMB_CREATED), created);
            if (c.setup != same_again) {
                EXPECT_EQ(emb_find(req.address, req.port, req.protocol), nullptr);
            }
            continue;
        }
        EXPECT_EQ(fm_pairs::free_ids(vns_fid_fl), free_fids - 1);
        EXPECT_EQ(fm_pairs::free_ids(vns_cid_fl), free_cids - 1);
        EXPECT_EQ(vns_emb_flow_count.load(), emb + 1);
        EXPECT_EQ(counter(kNode, VNS_FS_EMB_CREATED), created + 1);
        vns_flowentry_t *fe = emb_find(req.address, req.port, req.protocol);
        ASSERT_NE(fe, nullptr);
        EXPECT_EQ(fe->flags & VNS_FLOW_EMBRYONIC, VNS_FLOW_EMBRYONIC);
        EXPECT_EQ(fe->in_use, 1);
        EXPECT_EQ(fe->slot, 1);
        EXPECT_EQ(fe->layer, VNS_FLOW_L4);
        EXPECT_EQ(fe->addr_b, req.address);
        EXPECT_EQ(fe->port_b, req.port);
        EXPECT_EQ(fe->hash_index, vns_emb_flow_hash(req.address, req.port, req.protocol));
        EXPECT_EQ(fe->actions_a[0], VNS_ACTION_PERMIT);
        EXPECT_EQ(fe->actions_b[0], VNS_ACTION_PERMIT);
        EXPECT_EQ(fe->offload_a[0], 1);
        EXPECT_EQ(fe->offload_b[0], 1);
        const vns_connentry_t *ce = conn(fe->cid);
        EXPECT_EQ(ce->in_use, 1);
        EXPECT_EQ(ce->cid, fe->cid);
        EXPECT_EQ(ce->protocol, 6);
        EXPECT_EQ(ce->node_index, kNode);
        EXPECT_EQ(ce->fid[1], fe->fid);
        EXPECT_NE(ce->flags & VNS_CONN_BOUND1, 0);
        EXPECT_EQ(ce->fsm.tcp[1].fsm.owner, fe);
        EXPECT_EQ(ce->fsm.tcp[1].fsm.state, VNS_TCP_OPEN);
        // Another protocol on the same address and port is another flow.
        EXPECT_EQ(emb_find(req.address, req.port, 17), nullptr);
    }
}

TEST_F(FmVsn, AFailedEmbryonicFlowLeavesNoVerdictForItsIndex)
{
    // The connection id runs out after the flow id was taken: the index goes
    // back, and the next flow made at it starts with nothing cached.
    const std::vector<uint8_t> incarnations(vns_flow_incid, vns_flow_incid + VNS_FLOW_TABLE_SIZE);
    const std::vector<uint32_t> cids = drain(vns_cid_fl, vns_cid_fl_spinlock);
    const vns_emb_request_t req{ip4(10, 9, 9, 9), 443, kNode, 6, VNS_ACTION_DENY, 1, 0};
    EXPECT_EQ(vns_flow_create_embryonic(nullptr, &req), 131);
    refill(vns_cid_fl, vns_cid_fl_spinlock, cids);
    uint32_t used = 0;
    for (uint32_t i = 1; i < VNS_FLOW_TABLE_SIZE && used == 0; i++)
        if (vns_flow_incid[i] != incarnations[i]) used = i;
    ASSERT_NE(used, 0u);

    // That index is handed out next.
    std::vector<uint32_t> fids = drain(vns_fid_fl, vns_fid_fl_spinlock);
    std::erase(fids, used);
    if (vns_fid_fl->mode == AID_FL_STACK) {
        refill(vns_fid_fl, vns_fid_fl_spinlock, fids);
        refill(vns_fid_fl, vns_fid_fl_spinlock, {used});
    } else {
        refill(vns_fid_fl, vns_fid_fl_spinlock, {used});
        refill(vns_fid_fl, vns_fid_fl_spinlock, fids);
    }
    fm_pairs::Frame f;
    f.set(fm_pairs::tuple_of(1, 1), kNode);
    vns_flow_pktctx_t ctx;
    fm_pairs::start_ctx(ctx, kNode);
    ASSERT_EQ(fm_pairs::create_pair(f, ctx), fm_pairs::Made::pair);
    const vns_flowentry_t *fe = vns_flowtable[used];
    ASSERT_EQ(fe->in_use, 1);
    EXPECT_EQ(fe->flags & VNS_FLOW_EMBRYONIC, 0u);
    EXPECT_EQ(fe->actions_a[0], VNS_ACTION_REDIRECT);
    EXPECT_EQ(fe->actions_b[0], VNS_ACTION_REDIRECT);
    EXPECT_EQ(fe->offload_a[0], 0);
}

// ---- TCP notes -------------------------------------------------------------------------------------------

TEST_F(FmVsn, TcpNotesFromNodes)
{
    struct Case {
        const char *name;
        uint16_t flags;
        bool rst;
    };
    const Case cases[] = {
        {"both FINs acknowledged", 0x0002 | 0x0008 | 0x0040, true},
        {"a RST", 0x0010, true},
        {"its FIN acknowledged, the peer's not", 0x0002 | 0x0040, false},
        {"the peer's FIN acknowledged, its own not", 0x0002 | 0x0008, false},
        {"window and sequence only", 0x1000 | 0x2000, false},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fm_pairs::Tuple t = fm_pairs::tuple_of(2, ++n);
        fm_pairs::Frame f;
        f.set(t, kNode);
        vns_flow_pktctx_t ctx;
        fm_pairs::start_ctx(ctx, kNode);
        uint32_t fid = 0;
        ASSERT_EQ(fm_pairs::create_pair(f, ctx, &fid), fm_pairs::Made::pair);
        vns_flowentry_t *fe = flow(fid);
        vns_tcp_track_t *own = &conn(fe->cid)->fsm.tcp[fe->slot];
        const vns_tcp_track_t peer_before = conn(fe->cid)->fsm.tcp[fe->slot ^ 1];
        own->flags = 0x0001;
        fe->activity = 7;

        vns_tcp_note_t note{};
        note.layer = VNS_FLOW_L4;
        note.protocol = 6;
        note.context = fe->context;
        note.dst_ip = t.dst_ip;
        note.src_ip = t.src_ip;
        note.dst_port = t.dport;
        note.src_port = t.sport;
        note.scale = 7;
        note.sack = 1;
        note.mss = 1460;
        note.una = 1000;
        note.nxt = 2000;
        note.rwnd = 512;
        note.flags = c.flags;
        vns_flow_update_events(&f.ctx, &note);

        EXPECT_EQ(own->scale, 7);
        EXPECT_EQ(own->sack, 1);
        EXPECT_EQ(own->mss, 1460);
        EXPECT_EQ(own->una, 1000u);
        EXPECT_EQ(own->nxt, 2000u);
        EXPECT_EQ(own->rwnd, 512);
        EXPECT_EQ(own->flags, 0x0001 | c.flags) << "the note's flags are added to the record's";
        const vns_tcp_track_t &peer = conn(fe->cid)->fsm.tcp[fe->slot ^ 1];
        EXPECT_EQ(peer.flags, peer_before.flags) << "only the flow's own record takes the note";
        EXPECT_EQ(peer.fsm.state, peer_before.fsm.state);
        if (c.rst) {
            EXPECT_EQ(own->fsm.last_event, VNS_TCPEV_RST);
            EXPECT_EQ(own->fsm.state, VNS_TCP_TIMEWAIT);
            EXPECT_EQ(fe->activity, 0) << "packets since armed are reset with the crank";
            // In TIMEWAIT a second such note cranks nothing.
            fe->activity = 5;
            vns_flow_update_events(&f.ctx, &note);
            EXPECT_EQ(fe->activity, 5);
            EXPECT_EQ(own->fsm.state, VNS_TCP_TIMEWAIT);
        } else {
            EXPECT_EQ(own->fsm.state, VNS_TCP_OPEN);
            EXPECT_EQ(fe->activity, 7);
        }
    }
}

TEST_F(FmVsn, TcpNotesThatNameNoTcpFlowChangeNothing)
{
    const fm_pairs::Tuple udp = fm_pairs::tuple_of(3, 1, 17);
    fm_pairs::Frame f;
    f.set(udp, kNode);
    vns_flow_pktctx_t ctx;
    fm_pairs::start_ctx(ctx, kNode);
    uint32_t fid = 0;
    ASSERT_EQ(fm_pairs::create_pair(f, ctx, &fid), fm_pairs::Made::pair);
    const vns_connentry_t before = *conn(flow(fid)->cid);

    struct Case {
        const char *name;
        uint8_t protocol;
        uint16_t dport;
    };
    const Case cases[] = {
        {"a UDP flow", 17, udp.dport},
        {"no flow of the tuple", 6, (uint16_t)(udp.dport + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vns_tcp_note_t note{};
        note.layer = VNS_FLOW_L4;
        note.protocol = c.protocol;
        note.dst_ip = udp.dst_ip;
        note.src_ip = udp.src_ip;
        note.dst_port = c.dport;
        note.src_port = udp.sport;
        note.flags = 0x0010;
        note.scale = 9;
        vns_flow_update_events(&f.ctx, &note);
        EXPECT_EQ(memcmp(conn(flow(fid)->cid), &before, sizeof before), 0) << "the generic machines stay as they were";
    }
    vns_flow_update_events(&f.ctx, nullptr);
}

TEST_F(FmVsn, WindowScalesFromANode)
{
    fm_pairs::Frame f;
    f.set(fm_pairs::tuple_of(4, 1), kNode);
    vns_flow_pktctx_t ctx;
    fm_pairs::start_ctx(ctx, kNode);
    uint32_t fid = 0;
    ASSERT_EQ(fm_pairs::create_pair(f, ctx, &fid), fm_pairs::Made::pair);
    vns_flowentry_t *fe = flow(fid);
    vns_update_tcpflow_wndscale(fe, 6, 2);
    EXPECT_EQ(conn(fe->cid)->fsm.tcp[fe->slot].scale, 6) << "own scale first";
    EXPECT_EQ(conn(fe->cid)->fsm.tcp[fe->slot ^ 1].scale, 2);
}

}  // namespace
