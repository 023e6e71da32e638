// Frames that service nodes send back and the nodes' signalling, on the flow
// manager's real tables started with the service data path: the embryonic
// flows a node announces, the TCP notes a node sends, and the verdicts of
// responses stored in the flows they name, found again or recreated.
#include <cstring>
#include <string>
#include <vector>

#include "fm_flow_pairs.h"
#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krsdpfm.h"
#include "lanyx_test_util.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

// Feeds the flow manager embryonic requests, TCP notes and response frames, then checks return
// codes, flow and connection entries, and per-node counters. The usual path is that connect()
// files a pair of flows, a Response built from the same tuple is run against them, and find() or
// flow() reads back what was cached. Tables, free lists and counters are global, so cases use
// tuples of their own, compare counters with values read just before the call, and give back the
// identifiers they drain. Lookups that hit return with the bucket locked, and the fixture's
// helpers release it before handing out the entry.
constexpr uint16_t kNode = 3;
// Ends the loop in drain(): the value aid_fl_alloc is expected to give once a list is empty.
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kSegment = 0x123456;   // the connections' segment: flow context 0x80123456
constexpr uint16_t kPktTuple = 0x2000;    // service flags: a later layer-2 fragment led by its tuple

// Sums the ten 16-bit words of a 20-byte header without options, folds the carries back in and
// stores the complement. For example, a sum of 0x2A3F5 folds to 0xA3F5 + 2 = 0xA3F7, and 0x5C08 is
// stored.
void ip_checksum(uint8_t *ip)
{
    // The loop below reads this field too, so an old value here would end up in the sum.
    kr_put_be16(ip + 10, 0);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 20; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
}

// The first packet's frame of a connection, 'len' bytes: Ethernet, IPv4,
// TCP with ACK, then payload.
Bytes tcp_frame(const fm_pairs::Tuple &t, uint32_t len = 120)
{
    // Bytes not written below stay zero, among them the TCP checksum and urgent pointer at 50 to
    // 53. The header writes reach byte 49, so 'len' must be at least 50.
    Bytes f(len, 0);
    // Both MACs come from the low 24 bits of the addresses, exactly as in tuple_bytes(), so a
    // whole frame and a leading tuple of one connection agree.
    const Mac dmac = mac_of(t.dst_ip & 0xFFFFFF), smac = mac_of(t.src_ip & 0xFFFFFF);
    memcpy(&f[0], dmac.data(), 6);
    memcpy(&f[6], smac.data(), 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    // Version 4 and a header of five words: the 20 bytes that ip_checksum() covers and after which
    // the TCP header starts.
    ip[0] = 0x45;
    // The total length leaves out the 14 Ethernet bytes: 106 for the default frame of 120.
    kr_put_be16(ip + 2, (uint16_t)(len - 14));
    ip[8] = 64;
    ip[9] = t.proto;
    kr_put_be32(ip + 12, t.src_ip);
    kr_put_be32(ip + 16, t.dst_ip);
    // Must follow the last write to the IP header, since any later change would make the checksum
    // wrong.
    ip_checksum(ip);
    uint8_t *tcp = ip + 20;
    kr_put_be16(tcp, t.sport);
    kr_put_be16(tcp + 2, t.dport);
    kr_put_be32(tcp + 4, 1000);
    // Five words of TCP header and no options, which puts the payload at 14 + 20 + 20 = 54, where
    // the fill loop starts.
    tcp[12] = 0x50;
    tcp[13] = 0x10;
    kr_put_be16(tcp + 14, 8192);
    // Each payload byte holds its own offset, so halves joined in the wrong order or with a gap
    // differ from the original frame. Offsets up to 255 do not repeat, which covers the 150-byte
    // frames used here.
    for (uint32_t i = 54; i < len; i++) f[i] = (uint8_t)i;
    return f;
}

// The 40 bytes that lead a later fragment, written field by field: each
// 32-bit word composed in host order from the bytes of the layout, then
// put on the wire most significant byte first.
Bytes tuple_bytes(const fm_pairs::Tuple &t, uint32_t context, uint8_t layer, bool ipfrag)
{
    const Mac smac = mac_of(t.src_ip & 0xFFFFFF), dmac = mac_of(t.dst_ip & 0xFFFFFF);
    uint8_t host[40] = {};
    memcpy(host, smac.data(), 6);                   // bytes 0-5
    memcpy(host + 6, dmac.data(), 6);               // bytes 6-11
    host[12] = 0x00, host[13] = 0x08;               // ethertype 0x0800 as a u16
    host[14] = t.proto;
    // Together with the ethertype this makes the fourth word. The swap below reverses it, so for
    // TCP the wire carries the layer byte, 06, 08, 00.
    host[15] = (uint8_t)(layer | (ipfrag ? 0x10 : 0));
    host[16] = (uint8_t)(context >> 24);
    // The low 24 bits go in least significant byte first, behind the context's top byte. Context
    // 0x80123456 is laid out as 80 56 34 12 and leaves as 12 34 56 80.
    host[17] = (uint8_t)context, host[18] = (uint8_t)(context >> 8), host[19] = (uint8_t)(context >> 16);
    kr_put_le32(host + 20, t.src_ip);
    kr_put_le32(host + 24, t.dst_ip);
    // The two ports share a word, so the swap also exchanges their places: source 40000 and
    // destination 80 leave as 00 50 9C 40, destination first.
    kr_put_le16(host + 28, t.sport);
    kr_put_le16(host + 30, t.dport);
    Bytes wire(40);
    // Reads each of the ten words little-endian and writes it big-endian, which reverses the bytes
    // within every group of four. The MACs straddle words, so they do not appear on the wire as
    // contiguous addresses.
    for (uint32_t w = 0; w < 10; w++) kr_put_be32(&wire[4 * w], kr_get_le32(host + 4 * w));
    return wire;
}

// A response frame as the node-facing stage hands it over: the inner frame
// decapsulated, ingress, at position 0 of path 1 version 1 on kNode, with the
// node's verdict and the flow id it names.
struct Response : lanyx_test::Frame {
    Response(const Bytes &frame, uint8_t verdict, uint32_t fid, uint16_t flags = 0) : lanyx_test::Frame(frame)
    {
        ctx->src_ltl = 50;
        ctx->dest_ltl = 60;
        // The same segment that connect() and key_of() use. With another one the frame's key would
        // not match the flows filed for its tuple.
        ctx->segment_id = kSegment;
        ctx->vsn_index = kNode;
        ctx->vns_path_index = 1;
        ctx->vns_path_version = 1;
        ctx->vns_num_svcs = 1;
        // Position 0 of a path with one service is why the tests read entry 0 of the action and
        // offload arrays.
        ctx->vns_position = 0;
        // The caller's flags are added to the three that the responses here share. The offload
        // flag goes with the expectations that the result is marked for offload and that a stored
        // verdict sets offload_a[0] to 1.
        ctx->vns_flags = (uint16_t)(KR_VNS_PKT_INGRESS | KR_VNS_PKT_FROM_VSN | KR_VNS_PKT_OFFLOAD | flags);
        result->verdict = verdict;
        result->flow_id = fid;
    }
    // Gives the frame's verdict when it is handled, also for a half that is put aside to wait, and
    // -1 when the frame cannot go on. The details land in 'out'.
    int run() { return vns_flow_process_vsn_packet(ctx.get(), &out); }
    vns_flow_result_t out{};
};

// Fixture over the started service data path. Its static helpers reach straight into the global
// tables, so they are usable only after SetUp has found those tables present.
class FmVsn : public Sdp {
protected:
    void SetUp() override
    {
        // A fatal failure in the base only returns from the base's own function. The wrapper also
        // stops here, before the tables are touched.
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        if (vns_flowtable == nullptr || vns_flowtimer == nullptr) GTEST_SKIP() << "the flow manager did not start";
        emb_count_ = vns_emb_flow_count.load();
    }
    void TearDown() override
    {
        // Fails a case in which the simulator recorded a lock violation, even if all its own
        // expectations held.
        EXPECT_EQ(vmksim_LockViolations(), 0u) << vmksim_LastLockViolation();
        // The count outlives the tables it counts; the next case starts anew.
        vns_emb_flow_count.store(emb_count_);
        Sdp::TearDown();
    }

    static uint64_t counter(uint16_t node, uint32_t index)
    {
        // A node without a statistics block reads as all ones. A test expecting 'before + 1' then
        // fails, because that sum wraps to 0 while the second reading is still all ones.
        vns_flowstatsblk_t *b = vns_flowstats_table.flowstatsblk[node];
        return b != nullptr ? b->counter[index] : ~0ull;
    }
    // Uses the index part of the id alone, so it returns whatever entry now occupies that index,
    // whichever incarnation the id carries. The same holds for flow() below.
    static vns_connentry_t *conn(uint32_t cid) { return vns_conntable[vns_id_index(cid)]; }
    static vns_flowentry_t *flow(uint32_t fid) { return vns_flowtable[vns_id_index(fid)]; }

    // Takes every identifier off a free list (to be given back).
    static std::vector<uint32_t> drain(aid_fl_t *list, vmk_Lock lock)
    {
        // The result keeps the order in which the list handed the identifiers out. The caller has
        // to pass them to refill(), or later creations find the list empty.
        std::vector<uint32_t> taken;
        vmk_SpinlockLock(lock);
        for (uint32_t id = aid_fl_alloc(list); id != kNoId; id = aid_fl_alloc(list)) taken.push_back(id);
        vmk_SpinlockUnlock(lock);
        return taken;
    }
    static void refill(aid_fl_t *list, vmk_Lock lock, const std::vector<uint32_t> &ids)
    {
        // Frees in the order of 'ids', which decides what is handed out next. An empty vector
        // changes nothing, so callers can refill without asking whether they drained.
        vmk_SpinlockLock(lock);
        for (uint32_t id : ids) EXPECT_EQ(aid_fl_free(list, (int32_t)id), 0);
        vmk_SpinlockUnlock(lock);
    }

    // The embryonic flow filed for (address, port, protocol), or null.
    static vns_flowentry_t *emb_find(uint32_t address, uint16_t port, uint8_t protocol)
    {
        uint32_t bucket = 0;
        vns_flowentry_t *fe = vns_emb_flow_lookup(address, port, protocol, &bucket);
        // Only a hit leaves the bucket locked; unlocking after a miss would release a lock that is
        // not held. The entry is read unlocked from here on, so look at it before anything can
        // expire or free it.
        if (fe != nullptr) vns_flow_hashtable_unlock(bucket);
        return fe;
    }

    // A TCP connection of tuple 'n' made as its first packet makes it; the
    // id of its forward flow.
    static uint32_t connect(const fm_pairs::Tuple &t)
    {
        fm_pairs::Frame f;
        f.set(t, kNode);
        // Part of the flow key: it has to be set before the pair is created, or a Response of the
        // same tuple would look under another key.
        f.ctx.segment_id = kSegment;
        vns_flow_pktctx_t ctx;
        fm_pairs::start_ctx(ctx, kNode);
        uint32_t fid = 0;
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // form. A failed creation is reported, and the id stays at 0 unless create_pair wrote one.
        EXPECT_EQ(fm_pairs::create_pair(f, ctx, &fid), fm_pairs::Made::pair);
        return fid;
    }
    static vns_flow_key_t key_of(const fm_pairs::Tuple &t)
    {
        // Builds the frame context just as connect() does, so the key equals the one the
        // connection's flows are filed under.
        fm_pairs::Frame f;
        f.set(t, kNode);
        f.ctx.segment_id = kSegment;
        vns_flow_key_t key;
        vns_build_flow_key(&f.ctx, &key);
        return key;
    }
    // The flow of 'key' in 'direction' (its bucket released), or null.
    static vns_flowentry_t *find(const vns_flow_key_t &key, int direction)
    {
        // Direction 1 gives the forward flow and 0 the reverse one. As in emb_find(), the bucket
        // is unlocked on a hit only.
        uint32_t bucket = 0;
        vns_flowentry_t *fe = vns_flow_lookup(&key, nullptr, &bucket, direction);
        if (fe != nullptr) vns_flow_hashtable_unlock(bucket);
        return fe;
    }
    // Whether frames are classified and flows made for them: the recovery
    // needs both.
    uint32_t emb_count_ = 0;
};

// ---- Embryonic flows ------------------------------------------------------------------------------------

TEST_F(FmVsn, EmbryonicCreationResults)
{
    const uint32_t addr = ip4(172, 16, 5, 9);
    const uint16_t port = 8080;
    // What is prepared before the request under test: an identical request, one exhausted free
    // list, or a full bucket.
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
        // Each stays empty unless its case drains that list, which lets the three refills below
        // run for every case.
        std::vector<uint32_t> fids, cids, chains;
        // Made before the baselines are read, so that they already include the first flow and only
        // the second request is measured.
        if (c.setup == same_again) {
            ASSERT_EQ(vns_flow_create_embryonic(nullptr, &req), 0);
        }
        for (uint32_t j = 1; c.setup == bucket_full && j <= VNS_HASH_BUCKET_SLOTS; j++) {
            const vns_emb_request_t other{req.address ^ j, (uint16_t)(req.port ^ j), kNode, 6, 3, 0, 0};
            // The case rests on this property of the hash. If it stopped holding, the flows would
            // spread over other buckets and the tested one would not be full.
            ASSERT_EQ(vns_emb_flow_hash(other.address, other.port, 6), vns_emb_flow_hash(req.address, req.port, 6));
            ASSERT_EQ(vns_flow_create_embryonic(nullptr, &other), 0);
        }
        // Read before the drains and compared after the refills, so a difference can only be an
        // identifier that the tested call kept.
        const uint32_t free_fids = fm_pairs::free_ids(vns_fid_fl), free_cids = fm_pairs::free_ids(vns_cid_fl);
        const uint32_t emb = vns_emb_flow_count.load();
        const uint64_t created = counter(kNode, VNS_FS_EMB_CREATED);
        if (c.setup == no_fid) fids = drain(vns_fid_fl, vns_fid_fl_spinlock);
        if (c.setup == no_cid) cids = drain(vns_cid_fl, vns_cid_fl_spinlock);
        // With the bucket's own slots taken, an empty chain list leaves no room to extend it.
        if (c.setup == bucket_full) chains = drain(vns_flowhashchaintable_fl, vns_flowhashchaintable_fl_spinlock);

        EXPECT_EQ(vns_flow_create_embryonic(nullptr, c.null_request ? nullptr : &req), c.expect);

        // Has to come before the free counts are compared, and before the next case needs
        // identifiers again.
        refill(vns_fid_fl, vns_fid_fl_spinlock, fids);
        refill(vns_cid_fl, vns_cid_fl_spinlock, cids);
        refill(vns_flowhashchaintable_fl, vns_flowhashchaintable_fl_spinlock, chains);
        if (c.expect != 0) {
            // Nothing left behind: no id, no connection, no filed flow.
            EXPECT_EQ(fm_pairs::free_ids(vns_fid_fl), free_fids);
            EXPECT_EQ(fm_pairs::free_ids(vns_cid_fl), free_cids);
            EXPECT_EQ(vns_emb_flow_count.load(), emb);
            EXPECT_EQ(counter(kNode, VNS_FS_EMB_CREATED), created);
            // The repeated request is left out because the flow of the first one is still filed
            // and is rightly found.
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
        // The announced end sits in slot 1, which is why the address and port are checked in the
        // 'b' fields and the connection through fid[1], BOUND1 and tcp[1].
        EXPECT_EQ(fe->slot, 1);
        EXPECT_EQ(fe->layer, VNS_FLOW_L4);
        EXPECT_EQ(fe->addr_b, req.address);
        EXPECT_EQ(fe->port_b, req.port);
        EXPECT_EQ(fe->hash_index, vns_emb_flow_hash(req.address, req.port, req.protocol));
        // The announced verdict is cached for both directions, since no packet has yet shown which
        // way the connection runs.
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
        // The state machine points back to its flow, so the two entries must name each other.
        EXPECT_EQ(ce->fsm.tcp[1].fsm.owner, fe);
        EXPECT_EQ(ce->fsm.tcp[1].fsm.state, VNS_TCP_OPEN);
        // Another protocol on the same address and port is another flow.
        EXPECT_EQ(emb_find(req.address, req.port, 17), nullptr);
    }
}

// Covers two ways an index goes back: creation failing after the flow id was taken, and expiry by
// the timer. In both, a PERMIT left in the entry would be applied to an unrelated connection.
TEST_F(FmVsn, AFreedEmbryonicFlowLeavesNoVerdictForItsIndex)
{
    // Once an embryonic flow's index goes back, the next flow made at it
    // starts with nothing cached.
    enum How { no_connection, expired };
    struct Case {
        const char *name;
        How how;
    };
    const Case cases[] = {
        {"no connection id for it", no_connection},
        {"its timer expired unclaimed", expired},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed creation reports no id. Comparing this copy of the incarnations with the table
        // afterwards shows which index was used.
        const std::vector<uint8_t> incarnations(vns_flow_incid, vns_flow_incid + VNS_FLOW_TABLE_SIZE);
        const vns_emb_request_t req{ip4(10, 9, 9, (uint8_t)++n), 443, kNode, 6, VNS_ACTION_PERMIT, 1, 0};
        if (c.how == no_connection) {
            const std::vector<uint32_t> cids = drain(vns_cid_fl, vns_cid_fl_spinlock);
            EXPECT_EQ(vns_flow_create_embryonic(nullptr, &req), 131);
            refill(vns_cid_fl, vns_cid_fl_spinlock, cids);
        } else {
            ASSERT_EQ(vns_flow_create_embryonic(nullptr, &req), 0);
            ASSERT_TRUE(vmksim_ClockAdvance(961 * 125000ull));   // a TCP flow's first period on "vns-flow-timer"
            ASSERT_EQ(emb_find(req.address, req.port, req.protocol), nullptr) << "the flow expired";
        }
        // The search begins at index 1, so 0 can stand for 'not found', which the assertion below
        // rejects.
        uint32_t used = 0;
        for (uint32_t i = 1; i < VNS_FLOW_TABLE_SIZE && used == 0; i++)
            if (vns_flow_incid[i] != incarnations[i]) used = i;
        ASSERT_NE(used, 0u);
        ASSERT_EQ(vns_flowtable[used]->in_use, 0);

        // That index is handed out next.
        std::vector<uint32_t> fids = drain(vns_fid_fl, vns_fid_fl_spinlock);
        // The index under test is taken out so that it can be given back on its own, at the end
        // from which the list hands out next.
        std::erase(fids, used);
        // A stack hands out what was freed last, so the index goes back after the others; in the
        // other mode it goes back first. With 5 under test and 6 and 7 besides, a stack gets 6, 7,
        // 5 and the other mode 5, 6, 7.
        if (vns_fid_fl->mode == AID_FL_STACK) {
            refill(vns_fid_fl, vns_fid_fl_spinlock, fids);
            refill(vns_fid_fl, vns_fid_fl_spinlock, {used});
        } else {
            refill(vns_fid_fl, vns_fid_fl_spinlock, {used});
            refill(vns_fid_fl, vns_fid_fl_spinlock, fids);
        }
        fm_pairs::Frame f;
        f.set(fm_pairs::tuple_of(1, n), kNode);
        vns_flow_pktctx_t ctx;
        fm_pairs::start_ctx(ctx, kNode);
        ASSERT_EQ(fm_pairs::create_pair(f, ctx), fm_pairs::Made::pair);
        const vns_flowentry_t *fe = vns_flowtable[used];
        // Proves that the new pair really took the index under test; without it the checks below
        // could pass on an untouched entry.
        ASSERT_EQ(fe->in_use, 1);
        EXPECT_EQ(fe->flags & VNS_FLOW_EMBRYONIC, 0u);
        // REDIRECT is what a new flow starts with. PERMIT here would be the embryonic flow's
        // verdict showing through.
        EXPECT_EQ(fe->actions_a[0], VNS_ACTION_REDIRECT);
        EXPECT_EQ(fe->actions_b[0], VNS_ACTION_REDIRECT);
        EXPECT_EQ(fe->offload_a[0], 0);
    }
}

// ---- TCP notes -------------------------------------------------------------------------------------------

TEST_F(FmVsn, TcpNotesFromNodes)
{
    struct Case {
        const char *name;
        uint16_t flags;
        bool rst;
    };
    // The machine is expected to move on 0x0010, or on 0x0002 with both 0x0008 and 0x0040,
    // together 0x004A. With just one of those two it has to stay open.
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
        // A new connection for each case, so that a machine already in TIMEWAIT does not carry
        // over into the next one.
        const fm_pairs::Tuple t = fm_pairs::tuple_of(2, ++n);
        fm_pairs::Frame f;
        f.set(t, kNode);
        vns_flow_pktctx_t ctx;
        fm_pairs::start_ctx(ctx, kNode);
        uint32_t fid = 0;
        ASSERT_EQ(fm_pairs::create_pair(f, ctx, &fid), fm_pairs::Made::pair);
        vns_flowentry_t *fe = flow(fid);
        // The slot is 0 or 1, so 'slot ^ 1' always names the other end's record.
        vns_tcp_track_t *own = &conn(fe->cid)->fsm.tcp[fe->slot];
        // A copy, not a reference: it has to keep the values from before the note for the
        // comparison afterwards.
        const vns_tcp_track_t peer_before = conn(fe->cid)->fsm.tcp[fe->slot ^ 1];
        // A bit that none of the notes carries. It tells adding from overwriting: 0x0001 with
        // 0x004A must give 0x004B.
        own->flags = 0x0001;
        // A value other than zero, so that a reset by the crank can be told from a counter nobody
        // touched.
        fe->activity = 7;

        vns_tcp_note_t note{};
        note.layer = VNS_FLOW_L4;
        note.protocol = 6;
        // Taken from the flow itself, because the note is matched by its context along with
        // addresses, ports and protocol.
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
            // A close acknowledged on both sides is fed to the machine as the same event as a RST,
            // so both cases share these expectations.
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

// A note that is not for a tracked TCP flow must leave the existing connection byte for byte as it
// was, here a UDP one.
TEST_F(FmVsn, TcpNotesThatNameNoTcpFlowChangeNothing)
{
    const fm_pairs::Tuple udp = fm_pairs::tuple_of(3, 1, 17);
    fm_pairs::Frame f;
    f.set(udp, kNode);
    vns_flow_pktctx_t ctx;
    fm_pairs::start_ctx(ctx, kNode);
    uint32_t fid = 0;
    ASSERT_EQ(fm_pairs::create_pair(f, ctx, &fid), fm_pairs::Made::pair);
    // Copied whole, so the comparison below also notices a change in a field that no single
    // expectation names.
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
        // A RST flag and a scale that would both leave a visible mark in the connection if the
        // note were applied.
        note.flags = 0x0010;
        note.scale = 9;
        vns_flow_update_events(&f.ctx, &note);
        EXPECT_EQ(memcmp(conn(flow(fid)->cid), &before, sizeof before), 0) << "the generic machines stay as they were";
    }
    // A null note has to be tolerated; the test asks no more than that the call returns.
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
    // Two different scales, so that storing them in each other's record would be noticed.
    vns_update_tcpflow_wndscale(fe, 6, 2);
    EXPECT_EQ(conn(fe->cid)->fsm.tcp[fe->slot].scale, 6) << "own scale first";
    EXPECT_EQ(conn(fe->cid)->fsm.tcp[fe->slot ^ 1].scale, 2);
}

// ---- Responses --------------------------------------------------------------------------------------------

TEST_F(FmVsn, AResponseCachesItsVerdictInTheFlowItFinds)
{
    // How the id in the response relates to the frame's connection. It decides which counter moves
    // and whether the verdict is stored.
    enum Named { own, reused_index, reused_gone, other_conn, final_reused };
    struct Case {
        const char *name;
        Named named;
        uint8_t verdict;
        uint32_t counted;      // 42, 43 or 0
        bool recreated;        // counted 51
        bool stored;           // the verdict is cached in the frame's flows
    };
    const Case cases[] = {
        {"the flow it names", own, VNS_ACTION_PERMIT, 0, false, true},
        {"a flow whose index was reused", reused_index, VNS_ACTION_PERMIT, VNS_FS_STALE_FID, false, true},
        {"a flow whose connection has gone", reused_gone, VNS_ACTION_DENY, VNS_FS_STALE_FID, true, true},
        {"another connection's flow", other_conn, VNS_ACTION_PASSTHRU, VNS_FS_TUPLE_DIFFERS, false, true},
        {"a final verdict for a reused index", final_reused, VNS_ACTION_DENY, VNS_FS_STALE_FID, false, false},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fm_pairs::Tuple t = fm_pairs::tuple_of(5, ++n);
        const vns_flow_key_t key = key_of(t);
        uint32_t fid = connect(t);
        uint32_t named = fid;
        if (c.named == reused_index || c.named == final_reused) {
            // The same index with the next incarnation, wrapping from VNS_INCID_MAX to 1 and never
            // giving 0. Incarnation 3 becomes 4, so the id points at a live entry but no longer
            // matches it.
            named = vns_id_value(vns_id_index(fid), vns_id_inc(fid) % VNS_INCID_MAX + 1);
        } else if (c.named == reused_gone) {
            vns_flow_pktctx_t ctx;
            fm_pairs::start_ctx(ctx, kNode);
            // Two flows go, forward and reverse. 'named' keeps the old id, while fid becomes 0 to
            // say that no earlier flow is left to compare with.
            ASSERT_EQ(fm_pairs::delete_pair(key, ctx), 2);
            fid = 0;
        } else if (c.named == other_conn) {
            named = connect(fm_pairs::tuple_of(6, n));
        }
        // Read after the connections are set up, so that the lookups and creations of the setup do
        // not count.
        const uint64_t c42 = counter(kNode, VNS_FS_STALE_FID), c43 = counter(kNode, VNS_FS_TUPLE_DIFFERS);
        const uint64_t c51 = counter(kNode, VNS_FS_RECREATED);
        // Hits and misses are added up because any lookup raises one of them; an unchanged sum
        // means that none was made.
        const uint64_t lookups = counter(kNode, VNS_FS_LOOKUP_HIT) + counter(kNode, VNS_FS_LOOKUP_MISS);
        const uint32_t flags = c.named == final_reused ? KR_VNS_PKT_RESP_FLAG7 : 0;

        Response r(tcp_frame(t), c.verdict, named, (uint16_t)flags);
        // The caller gets the node's verdict in every case, also where it is not cached.
        EXPECT_EQ(r.run(), c.verdict);
        EXPECT_EQ(r.out.action, c.verdict);
        EXPECT_NE(r.out.flags & VNS_RESULT_OFFLOAD, 0u);
        EXPECT_EQ(r.out.flags & VNS_RESULT_IPFRAG, 0u);

        EXPECT_EQ(counter(kNode, VNS_FS_STALE_FID) - c42, c.counted == VNS_FS_STALE_FID ? 1u : 0u);
        EXPECT_EQ(counter(kNode, VNS_FS_TUPLE_DIFFERS) - c43, c.counted == VNS_FS_TUPLE_DIFFERS ? 1u : 0u);
        EXPECT_EQ(counter(kNode, VNS_FS_RECREATED) - c51, c.recreated ? 1u : 0u);
        const vns_flowentry_t *fwd = find(key, 1);
        const vns_flowentry_t *rev = find(key, 0);
        ASSERT_NE(fwd, nullptr);
        ASSERT_NE(rev, nullptr);
        if (!c.stored) {
            EXPECT_EQ(counter(kNode, VNS_FS_LOOKUP_HIT) + counter(kNode, VNS_FS_LOOKUP_MISS), lookups)
                << "a final verdict is not looked up again";
            EXPECT_EQ(fwd->actions_a[0], VNS_ACTION_REDIRECT);
            EXPECT_EQ(fwd->offload_a[0], 0);
            continue;
        }
        if (fid != 0) {
            EXPECT_EQ(fwd->fid, fid) << "the connection's own flow, not a new one";
        }
        EXPECT_EQ(fwd->actions_a[0], c.verdict);
        EXPECT_EQ(fwd->offload_a[0], 1);
        // The two flows see the connection from opposite ends, so what is side 'a' in the forward
        // flow is side 'b' in the reverse one.
        EXPECT_EQ(rev->actions_b[0], c.verdict) << "the reverse flow learns the verdict too";
        EXPECT_EQ(r.result->cached_actions[0], c.verdict);
        if (c.named == other_conn) {
            const vns_flowentry_t *other = flow(named);
            EXPECT_EQ(other->actions_a[0], VNS_ACTION_REDIRECT) << "the named flow of the other connection keeps its own";
        }
    }
}

// With no flow to fall back on, a final abort must overwrite the cached action of each position
// rather than just the one that answered.
TEST_F(FmVsn, AFinalAbortWithoutAFlowRedirectsEveryPosition)
{
    const fm_pairs::Tuple t = fm_pairs::tuple_of(7, 1);
    Response r(tcp_frame(t), VNS_ACTION_ABORT, vns_id_value(4000, 3), KR_VNS_PKT_RESP_FLAG7);
    // Filled with another verdict first, so that a position left unwritten shows up as PERMIT.
    memset(r.result->cached_actions, VNS_ACTION_PERMIT, sizeof r.result->cached_actions);
    EXPECT_EQ(r.run(), VNS_ACTION_ABORT);
    for (uint8_t a : r.result->cached_actions) EXPECT_EQ(a, VNS_ACTION_REDIRECT);
    EXPECT_EQ(find(key_of(t), 1), nullptr) << "nothing was created";
}

TEST_F(FmVsn, ALaterLayer2FragmentIsKeyedByItsTuple)
{
    // The first 64 bytes hold all 54 bytes of headers and 10 of payload. The later half is payload
    // alone, which is why it needs the tuple in front to be matched to its flow.
    const uint32_t split = 64;   // the node split the frame after this many bytes
    struct Case {
        const char *name;
        bool stale;              // the later fragment names a reused index
    };
    const Case cases[] = {
        {"naming its flow", false},
        {"naming a reused index", true},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fm_pairs::Tuple t = fm_pairs::tuple_of(8, ++n);
        const uint32_t fid = connect(t);
        const Bytes whole = tcp_frame(t, 150);

        Response first(Bytes(whole.begin(), whole.begin() + split), VNS_ACTION_PERMIT, fid, KR_VNS_PKT_LANYX_FRAG);
        // Both halves carry the same sequence number, which ties them together as parts of one
        // frame.
        first.result->frag_seq = 77;
        first.result->frag_len = split;
        EXPECT_EQ(first.run(), VNS_ACTION_PERMIT);
        ASSERT_NE(first.ctx->vns_flags & KR_VNS_PKT_IN_FRAGLIST, 0) << "the first half waits in its flow";
        // The packet now belongs to the flow's fragment list, so the context must no longer point
        // to it.
        EXPECT_EQ(first.ctx->platform_pkt, nullptr);
        EXPECT_EQ(flow(fid)->actions_a[0], VNS_ACTION_REDIRECT) << "stored once the frame is whole";

        Bytes later = tuple_bytes(t, 0x80000000u | kSegment, VNS_FLOW_L4, false);
        // 40 bytes of tuple and the 86 left of the frame's 150, so the packet is 126 bytes long.
        later.insert(later.end(), whole.begin() + split, whole.end());
        const uint32_t named = c.stale ? vns_id_value(vns_id_index(fid), vns_id_inc(fid) % VNS_INCID_MAX + 1) : fid;
        Response second(later, VNS_ACTION_PERMIT, named, KR_VNS_PKT_LANYX_FRAG | kPktTuple);
        second.result->frag_seq = 77;
        second.result->frag_offset = (uint16_t)split;
        // Counts the frame's own bytes, 150 - 64 = 86; the tuple is given separately as the
        // residue to strip.
        second.result->frag_len = (uint16_t)(whole.size() - split);
        second.result->residue_len = 40;
        const uint64_t c51 = counter(kNode, VNS_FS_RECREATED);
        EXPECT_EQ(second.run(), VNS_ACTION_PERMIT);
        EXPECT_EQ(counter(kNode, VNS_FS_RECREATED), c51) << "found by the tuple's key, not recreated";
        EXPECT_EQ(second.ctx->vns_flags & KR_VNS_PKT_LANYX_FRAG, 0) << "no longer to be reassembled";
        ASSERT_NE(second.ctx->platform_pkt, nullptr);
        EXPECT_EQ(second.bytes(), whole) << "the tuple stripped, the halves joined in order";
        EXPECT_EQ(flow(fid)->actions_a[0], VNS_ACTION_PERMIT);
        // Once the frame is joined, the flow must hold no list any more.
        EXPECT_EQ(flow(fid)->fraglist, nullptr);
    }
}

// A later half the flow's list cannot take is no frame: dropped (-1, the
// packet left to the caller's drop), counted, the flow's verdict and list
// as they were.
TEST_F(FmVsn, ALaterFragmentTheListRefusesIsDropped)
{
    struct Case {
        const char *name;
        uint32_t held;     // first halves already waiting, sequence numbers 1 on
        uint32_t seq;      // of the half sent now
        bool no_pool;      // the pool of lists is empty
    };
    // Three separate refusals: a sequence number already waiting, a list at its limit, and no list
    // to start one with. The number 100 lies outside those waiting, so the second case is not
    // refused as a repeat.
    const Case cases[] = {
        {"the same half again", 1, 1, false},
        {"a half past the flow's twelve", VNS_FRAGS_PERFLOW, 100, false},
        {"no list left in the pool", 0, 1, true},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fm_pairs::Tuple t = fm_pairs::tuple_of(11, ++n);
        const uint32_t fid = connect(t);
        const Bytes whole = tcp_frame(t, 150);
        const Bytes half(whole.begin(), whole.begin() + 64);
        // When the vector grows it moves only the pointers; the Response objects keep their
        // addresses while their halves wait.
        std::vector<std::unique_ptr<Response>> waiting;
        // Every half has a sequence number of its own and all are first halves, so none completes
        // a frame and the list just fills up.
        for (uint32_t seq = 1; seq <= c.held; seq++) {
            waiting.push_back(std::make_unique<Response>(half, VNS_ACTION_PERMIT, fid, KR_VNS_PKT_LANYX_FRAG));
            waiting.back()->result->frag_seq = seq;
            waiting.back()->result->frag_len = 64;
            (void)waiting.back()->run();
            ASSERT_NE(waiting.back()->ctx->vns_flags & KR_VNS_PKT_IN_FRAGLIST, 0) << "half " << seq << " waits";
        }
        const uint64_t refused = counter(kNode, VNS_FS_FRAG_REFUSED);
        Response r(half, VNS_ACTION_PERMIT, fid, KR_VNS_PKT_LANYX_FRAG);
        r.result->frag_seq = c.seq;
        r.result->frag_len = 64;
        // The pool is put back right after the call, before any expectation, so a failing check
        // cannot leave later cases without it.
        kr_mempool_t *const pool = vns_fraglist_mempool;
        if (c.no_pool) vns_fraglist_mempool = nullptr;
        const int rc = r.run();
        vns_fraglist_mempool = pool;
        EXPECT_EQ(rc, -1) << "not a frame to go on";
        EXPECT_EQ(counter(kNode, VNS_FS_FRAG_REFUSED), refused + 1);
        EXPECT_EQ(r.ctx->vns_flags & KR_VNS_PKT_IN_FRAGLIST, 0);
        EXPECT_NE(r.ctx->platform_pkt, nullptr) << "left for the caller to drop";
        EXPECT_EQ(flow(fid)->frags, c.held);
        EXPECT_EQ(flow(fid)->actions_a[0], VNS_ACTION_REDIRECT) << "no verdict stored";
        // The flow goes with the halves it holds.
        vns_flowentry_t *fe = flow(fid);
        // Kept in a variable because the entry is released before the unlock and its fields can no
        // longer be relied on by then.
        const uint32_t bucket = fe->hash_index;
        vns_flow_hashtable_lock(bucket);
        vns_flow_pktctx_t ctx;
        fm_pairs::start_ctx(ctx, kNode);
        fm_pairs::release_locked(fe, ctx);
        vns_flow_hashtable_unlock(bucket);
    }
}

// Both lengths are checked against the frame before it is changed: 39 bytes cannot hold a 40-byte
// tuple, and 48 bytes can, but not a residue of 60.
TEST_F(FmVsn, ATupleThatCannotBeReadOrStrippedGivesMinusOne)
{
    const fm_pairs::Tuple t = fm_pairs::tuple_of(10, 1);
    struct Case {
        const char *name;
        uint32_t bytes;          // of the frame
        uint8_t residue;
    };
    const Case cases[] = {
        {"shorter than its tuple", 39, 40},
        {"a residue longer than the frame", 48, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame = tuple_bytes(t, 0, VNS_FLOW_L4, false);
        frame.resize(c.bytes, 0);
        Response r(frame, VNS_ACTION_PERMIT, 0, KR_VNS_PKT_LANYX_FRAG | kPktTuple);
        // An offset other than zero marks the frame as a later fragment, the kind that is led by
        // its tuple.
        r.result->frag_offset = 64;
        r.result->residue_len = c.residue;
        EXPECT_EQ(r.run(), -1);
        EXPECT_EQ(r.length(), c.bytes) << "nothing was taken off the frame";
    }
}

// Calls the recovery directly instead of going through run(), so its outputs and the counts in the
// packet context can be checked one by one.
TEST_F(FmVsn, InvalidFlowIdRecovery)
{
    struct Case {
        const char *name;
        bool exists;
        uint32_t counted;
    };
    const Case cases[] = {
        {"the flow exists", true, VNS_FS_INVALID_FID},
        {"the flow has gone", false, VNS_FS_RECREATED},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fm_pairs::Tuple t = fm_pairs::tuple_of(11, ++n);
        const vns_flow_key_t key = key_of(t);
        uint32_t fid = c.exists ? connect(t) : 0;
        // Names an id that does not belong to this tuple, so the flow can be reached only by its
        // key.
        Response r(tcp_frame(t), VNS_ACTION_PERMIT, vns_id_value(5000, 1));
        vns_flow_pktctx_t ctx;
        fm_pairs::start_ctx(ctx, kNode);
        // Values the recovery is not expected to produce, so that an output left unwritten fails
        // the comparison with the flow's ids.
        uint32_t ids[2] = {7, 7};
        uint8_t action = 0;
        // The test bypasses run(), so it has to classify the frame itself before the recovery can
        // use the context.
        ASSERT_EQ(vns_classify_packet(r.ctx.get()), VNS_FLOW_L4);
        ASSERT_EQ(vns_process_invalidfid_vsn_packet(r.ctx.get(), &key, &ctx, ids, &action), 0);
        // Counted in the context of this packet, which is started anew for each case, so no
        // earlier reading is needed.
        EXPECT_EQ(ctx.stats[c.counted], 1);
        const vns_flowentry_t *fwd = find(key, 1);
        ASSERT_NE(fwd, nullptr);
        if (fid != 0) {
            EXPECT_EQ(fwd->fid, fid);
        }
        EXPECT_EQ(ids[0], fwd->fid);
        EXPECT_EQ(ids[1], fwd->cid);
        EXPECT_EQ(action, VNS_ACTION_PERMIT);
        EXPECT_EQ(fwd->actions_a[0], VNS_ACTION_PERMIT);
    }
}

}  // namespace
