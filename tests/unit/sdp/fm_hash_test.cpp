// The flow manager's hash: mix and the candidate buckets against values that
// fm_hash_vectors.py computes from the formulas alone (run at test time by
// /usr/bin/python3), the keys built from packets, and the filing of flows in
// the real tables: the choice of candidate, chain buckets taken and given
// back, embryonic marks, and the creation of flow entries.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "krsdpfm.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

// The script's answer to 'args', or "" when it cannot be run.
std::string vectors(const std::string &args)
{
    const std::string cmd = "/usr/bin/python3 " KR_TEST_SOURCE_DIR "/unit/sdp/fm_hash_vectors.py " + args;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[128];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    if (pclose(p) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool have_python()
{
    FILE *f = fopen("/usr/bin/python3", "r");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

std::string mac_hex(const Mac &m) { return hex(m.data(), m.size()); }

// A frame as the flow manager sees it: addresses, ports, MACs, LTLs, its
// service flags and path, and the result byte that names its layer.
struct Frame {
    uint8_t layer = VNS_FLOW_L4;
    uint8_t proto = 6;
    uint16_t etype = 0x0800;
    uint32_t sip = ip4(10, 0, 0, 1);
    uint32_t dip = ip4(10, 0, 0, 2);
    uint16_t sport = 40000;
    uint16_t dport = 80;
    Mac smac = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    Mac dmac = {0x02, 0x1C, 0x73, 0xAA, 0xBB, 0xCC};
    uint32_t sltl = 1001;
    uint32_t dltl = 1002;
    uint16_t vflags = KR_VNS_PKT_INGRESS;
    uint16_t vlan = 0;
    uint32_t segment = 0;
};

// Owns the packet context and its service result.
struct Pkt {
    std::unique_ptr<kr_packet_ctx_t> ctx = std::make_unique<kr_packet_ctx_t>();
    kr_vns_sdp_result_t result{};
    uint8_t iphdr[20] = {0x45};

    explicit Pkt(const Frame &f)
    {
        kr_packet_ctx_t &p = *ctx;
        p.ip_proto = f.proto;
        p.ethertype = f.etype;
        p.ip_sa = f.sip;
        p.ip_da = f.dip;
        p.l4_sport = f.sport;
        p.l4_dport = f.dport;
        memcpy(p.smac, f.smac.data(), 6);
        memcpy(p.dmac, f.dmac.data(), 6);
        p.src_ltl = f.sltl;
        p.dest_ltl = f.dltl;
        p.vns_flags = f.vflags;
        p.vlan = f.vlan;
        p.segment_id = f.segment;
        p.vns_path_index = 7;
        p.vns_path_version = 3;
        p.vns_num_svcs = 2;
        p.vsn_index = 5;
        result.flow_layer = f.layer;
        result.bypass_mask = 0x4;
        p.vns_result = &result;
        if (f.etype == 0x0800) {
            p.l3_valid = KR_L3_VALID_IPV4;
            p.nh.raw = iphdr;
            p.mapped_len = sizeof iphdr;
        }
    }
    vns_flow_key_t key() const
    {
        vns_flow_key_t k{};
        vns_build_flow_key(ctx.get(), &k);
        return k;
    }
};

// The reply of a frame: source and destination swapped.
Frame reply_of(Frame f)
{
    std::swap(f.sip, f.dip);
    std::swap(f.sport, f.dport);
    std::swap(f.smac, f.dmac);
    std::swap(f.sltl, f.dltl);
    f.vflags = KR_VNS_PKT_EGRESS;
    return f;
}

std::string flow_args(const Frame &f, int dir)
{
    char buf[160];
    snprintf(buf, sizeof buf, "flow %u %d %u %u %u %u %s %s %u %u", f.layer, dir, f.sip, f.dip, f.sport, f.dport,
             mac_hex(f.smac).c_str(), mac_hex(f.dmac).c_str(), f.proto, f.etype);
    return buf;
}

std::string hashes(const Frame &f, int dir)
{
    const vns_flow_key_t k = Pkt(f).key();
    uint32_t h1 = 0, h2 = 0;
    vns_flow_hash(&k, dir, &h1, &h2);
    return std::to_string(h1) + " " + std::to_string(h2);
}

class FmHash : public Sdp {
protected:
    FmHash() { start_ = false; }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        saved_fm_ = kr_debug_print_lanyxfm;
        kr_debug_print_lanyxfm |= KR_LVL_DEBUG;
        if (!have_python()) GTEST_SKIP() << "needs /usr/bin/python3 to compute the expected hashes";
    }
    void TearDown() override
    {
        kr_debug_print_lanyxfm = saved_fm_;
        Sdp::TearDown();
    }
    uint32_t saved_fm_ = 0;
};

TEST_F(FmHash, MixMatchesTheFormula)
{
    struct Case { uint32_t a, b, c; };
    const Case cases[] = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x0A000001, 0x0A000002, 6}, {0xDEADBEEF, 0x12345678, 0x9C400050}, {0x80000000, 0x7FFFFFFF, 0x00010001},
    };
    for (const Case &c : cases) {
        char args[64];
        snprintf(args, sizeof args, "mix %u %u %u", c.a, c.b, c.c);
        SCOPED_TRACE(args);
        EXPECT_EQ(std::to_string(vns_mix(c.a, c.b, c.c)), vectors(args));
    }
}

TEST_F(FmHash, CandidatesMatchTheFormula)
{
    Frame l4;
    Frame udp = l4;
    udp.proto = 17;
    udp.sport = 53;
    udp.dport = 0xFFFF;
    Frame l3 = l4;
    l3.layer = VNS_FLOW_L3;
    l3.proto = 1;
    Frame l2 = l4;
    l2.layer = VNS_FLOW_L2;
    l2.etype = 0x88B5;
    l2.proto = 0;
    struct Case { const char *name; Frame f; int dir; };
    const Case cases[] = {
        {"layer 4 direction 1", l4, 1},
        {"layer 4 direction 0", l4, 0},
        {"layer 4 UDP high port", udp, 1},
        {"layer 3: ports left out", l3, 1},
        {"layer 3 direction 0", l3, 0},
        {"layer 2: MACs big-endian, direction 1", l2, 1},
        {"layer 2 direction 0", l2, 0},
        {"layer 4 bad direction", l4, 2},
        {"layer 2 bad direction", l2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expect = vectors(flow_args(c.f, c.dir));
        ASSERT_FALSE(expect.empty());
        EXPECT_EQ(hashes(c.f, c.dir), expect);
        uint32_t h1 = 0, h2 = 0;
        const vns_flow_key_t k = Pkt(c.f).key();
        vns_flow_hash(&k, c.dir, &h1, &h2);
        EXPECT_LT(h1, VNS_HASH_HALF);
        EXPECT_GE(h2, VNS_HASH_HALF);
        EXPECT_LT(h2, VNS_HASH_TABLE_SIZE);
        if (c.dir != 0 && c.dir != 1) {
            EXPECT_EQ(h2, h1 + VNS_HASH_HALF);
        } else {
            // The reply seen in the other direction is the same flow.
            EXPECT_EQ(hashes(reply_of(c.f), 1 - c.dir), hashes(c.f, c.dir));
        }
    }
}

TEST_F(FmHash, LayerBelowTwoTakesTheFirstBucketOfEachHalf)
{
    for (uint8_t layer : {0, 1}) {
        SCOPED_TRACE(layer);
        dp_test::log_clear();
        Frame f;
        f.layer = layer;
        f.etype = 0x86DD;
        EXPECT_EQ(hashes(f, 1), "0 131072");
        EXPECT_EQ(vectors(flow_args(f, 1)), "0 131072");
        char want[96];
        snprintf(want, sizeof want, "{01001-->01002} FLOW-LOOKUP bad layer %d ingress 1 etype 34525", layer);
        EXPECT_EQ(dp_test::log_count(want), 1);
    }
}

TEST_F(FmHash, EmbryonicBucketOfEndpointB)
{
    struct Case { uint32_t addr; uint16_t port; uint8_t proto; };
    const Case cases[] = {
        {ip4(10, 0, 0, 2), 80, 6}, {ip4(192, 168, 200, 17), 0xFFFF, 17}, {0xFFFFFFFF, 0, 6}, {0, 1023, 17},
    };
    for (const Case &c : cases) {
        char args[64];
        snprintf(args, sizeof args, "emb %u %u %u", c.addr, c.port, c.proto);
        SCOPED_TRACE(args);
        EXPECT_EQ(std::to_string(vns_emb_flow_hash(c.addr, c.port, c.proto)), vectors(args));
    }
}

TEST_F(FmHash, KeyTakesPortsOnlyAtLayerFourAndTheFlowContext)
{
    struct Case { const char *name; uint8_t layer; uint16_t vlan; uint32_t segment; uint16_t ports; uint32_t context; };
    const Case cases[] = {
        {"layer 4 keeps ports", VNS_FLOW_L4, 0, 0, 1, 0},
        {"layer 3 drops ports", VNS_FLOW_L3, 0, 0, 0, 0},
        {"segment wins over VLAN", VNS_FLOW_L4, 10, 0x12345678, 1, 0x80345678},
        {"VLAN 4095 has no context", VNS_FLOW_L4, 4095, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.layer = c.layer;
        f.vlan = c.vlan;
        f.segment = c.segment;
        const vns_flow_key_t k = Pkt(f).key();
        EXPECT_EQ(k.layer_ingress, c.layer | 0x10);
        EXPECT_EQ(k.src_port, c.ports ? f.sport : 0);
        EXPECT_EQ(k.dst_port, c.ports ? f.dport : 0);
        EXPECT_EQ(k.context, c.context);
        EXPECT_EQ(k.src_ltl, f.sltl);
        EXPECT_EQ(k.svc_path, 7);
    }
}

// ---- Filing in the real tables ---------------------------------------------------------------------

// The service data path started, and with it the flow manager's full tables.
class FmFiling : public Sdp {
protected:
    void SetUp() override
    {
        violations_ = vmksim_LockViolations();
        saved_fm_ = kr_debug_print_lanyxfm;
        // The events traced too, so that every message is formatted.
        kr_debug_print_lanyxfm |= KR_LVL_DEBUG;
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        if (vns_flowhashtable == nullptr) GTEST_SKIP() << "the flow manager's start-up does not make its tables yet";
    }
    void TearDown() override
    {
        EXPECT_EQ(vmksim_LockViolations(), violations_) << vmksim_LastLockViolation();
        Sdp::TearDown();
        kr_debug_print_lanyxfm = saved_fm_;
    }

    // Creates the flow of 'f' in bucket 'hi' as the packet path does: under
    // the bucket's lock. Null when the creation refused.
    vns_flowentry_t *create(const Frame &f, uint32_t hi, int dir = 1, uint8_t slot = 0, uint32_t fid = 0)
    {
        Pkt p(f);
        vns_flow_hashtable_lock(hi);
        vns_flowentry_t *flow = vns_init_flowentry(p.ctx.get(), &ctx_, hi, dir, slot, fid);
        vns_flow_hashtable_unlock(hi);
        return flow;
    }
    int remove(vns_flowentry_t *flow, int free = 0)
    {
        const uint32_t hi = flow->hash_index;
        vns_flow_hashtable_lock(hi);
        const int rc = vns_flowhash_delete(flow, free, &ctx_);
        vns_flow_hashtable_unlock(hi);
        return rc;
    }
    // Files an existing entry again, as an embryonic flow or not.
    int file(vns_flowentry_t *flow, uint32_t hi, int embryonic)
    {
        flow->hash_index = hi;
        vns_flow_hashtable_lock(hi);
        const int rc = vns_flowhash_insert(flow, vns_flowhashtable[hi], embryonic, &ctx_);
        vns_flow_hashtable_unlock(hi);
        return rc;
    }
    vns_flowentry_t *search(const Frame &f, uint32_t hi, int dir = 1)
    {
        const vns_flow_key_t k = Pkt(f).key();
        vns_flow_hashtable_lock(hi);
        vns_flowentry_t *flow = vns_flowhash_bucket_search(&k, vns_flowhashtable[hi], dir);
        vns_flow_hashtable_unlock(hi);
        return flow;
    }
    // Looks 'f' up; a hit's lock is released here (a lock not held would be
    // a violation at the end of the case).
    vns_flowentry_t *lookup(const Frame &f, uint32_t *hi, int dir = 1)
    {
        const vns_flow_key_t k = Pkt(f).key();
        vns_flowentry_t *flow = vns_flow_lookup(&k, &ctx_, hi, dir);
        if (flow != nullptr) vns_flow_hashtable_unlock(*hi);
        return flow;
    }
    static vns_hashbucket_t *head(uint32_t hi) { return vns_flowhashtable[hi]; }
    static uint32_t count_of(const vns_hashbucket_t *b) { return b->word[0] & 0xF; }
    static uint32_t marks_of(const vns_hashbucket_t *b) { return b->word[0] >> 4 & 0xF; }
    static uint32_t link_of(const vns_hashbucket_t *b) { return (b->word[1] & 0xFF) | (b->word[2] & 0xFF) << 8; }
    static uint32_t chain_count_of(const vns_hashbucket_t *b) { return b->word[3] & 0xFF; }
    static bool chain_free(uint32_t index) { return vns_flowhashchaintable_fl->next[index] != -1 || vns_flowhashchaintable_fl->tail == (int32_t)index; }
    // A flow of its own: the n-th source address.
    static Frame nth(uint32_t n)
    {
        Frame f;
        f.sip = ip4(10, 1, (uint8_t)(n >> 8), (uint8_t)n);
        return f;
    }

    vns_flow_pktctx_t ctx_{};
    uint64_t violations_ = 0;
    uint32_t saved_fm_ = 0;
};

TEST_F(FmFiling, MissChoosesTheLessLoadedCandidateAndAHitHoldsItsLock)
{
    struct Case { const char *name; uint32_t more_in_1, more_in_2; bool expect_hash2; };
    const Case cases[] = {
        {"equally loaded: hash2", 0, 0, true},
        {"hash1 fuller: hash2", 2, 1, true},
        {"hash2 fuller: hash1", 1, 3, false},
    };
    uint32_t n = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Frame f = nth(n++);
        const vns_flow_key_t k = Pkt(f).key();
        uint32_t h1 = 0, h2 = 0;
        vns_flow_hash(&k, 1, &h1, &h2);
        for (uint32_t i = 0; i < c.more_in_1; i++) ASSERT_NE(create(nth(n++), h1), nullptr);
        for (uint32_t i = 0; i < c.more_in_2; i++) ASSERT_NE(create(nth(n++), h2), nullptr);

        ctx_ = {};
        uint32_t hi = 7;
        ASSERT_EQ(lookup(f, &hi), nullptr);
        EXPECT_EQ(hi, c.expect_hash2 ? h2 : h1);
        EXPECT_EQ(ctx_.stats[VNS_FS_LOOKUP_MISS], 1);
        EXPECT_EQ(ctx_.stats[VNS_FS_LOOKUP_MISS1], 1);
        // No lock is held after a miss: taking it again is no re-acquisition.
        vns_flow_hashtable_lock(h1);
        vns_flow_hashtable_unlock(h1);

        vns_flowentry_t *flow = create(f, hi);
        ASSERT_NE(flow, nullptr);
        ctx_ = {};
        uint32_t found_at = 0;
        EXPECT_EQ(lookup(f, &found_at), flow);
        EXPECT_EQ(found_at, hi);
        // The reply finds the same flow in direction 0.
        EXPECT_EQ(lookup(reply_of(f), &found_at, 0), flow);
        EXPECT_EQ(ctx_.stats[VNS_FS_LOOKUP_HIT], 2);
        EXPECT_EQ(ctx_.stats[VNS_FS_LOOKUP_MISS1], c.expect_hash2 ? 2 : 0);
        // ... but not in direction 1, nor another port's flow.
        EXPECT_EQ(lookup(reply_of(f), &found_at, 1), nullptr);
        Frame other = f;
        other.sport++;
        EXPECT_EQ(lookup(other, &found_at), nullptr);
    }
}

TEST_F(FmFiling, FifthFlowTakesAChainBucketAndDeletingItGivesItBack)
{
    const uint32_t hi = 4242;
    vns_flowentry_t *flows[5];
    for (uint32_t i = 0; i < 5; i++) ASSERT_NE(flows[i] = create(nth(i), hi), nullptr);
    EXPECT_EQ(ctx_.stats[VNS_FS_CHAIN_TAKEN], 1);
    vns_hashbucket_t *h = head(hi);
    EXPECT_EQ(count_of(h), 4u);
    EXPECT_EQ(chain_count_of(h), 5u);
    const uint32_t link = link_of(h);
    ASSERT_GE(link, 1u);
    ASSERT_LT(link, VNS_CHAIN_TABLE_SIZE);
    EXPECT_FALSE(chain_free(link));
    EXPECT_EQ(count_of(vns_flowhashchaintable[link]), 1u);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(search(nth(i), hi), flows[i]) << i;

    ASSERT_EQ(remove(flows[4]), 0);
    EXPECT_EQ(link_of(h), 0u);
    EXPECT_EQ(chain_count_of(h), 4u);
    EXPECT_TRUE(chain_free(link));
    const vns_hashbucket_t zero{};
    EXPECT_EQ(memcmp(vns_flowhashchaintable[link], &zero, sizeof zero), 0);
    EXPECT_EQ(search(nth(4), hi), nullptr);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(search(nth(i), hi), flows[i]) << i;
}

TEST_F(FmFiling, DeletionMovesTheLastSlotDownAndVacatesIt)
{
    const uint32_t hi = 777;
    vns_flowentry_t *a = create(nth(1), hi), *b = create(nth(2), hi), *c = create(nth(3), hi);
    ASSERT_TRUE(a && b && c);
    ASSERT_EQ(remove(a), 0);
    vns_hashbucket_t *h = head(hi);
    EXPECT_EQ(count_of(h), 2u);
    EXPECT_EQ(h->word[0] >> 10, vns_id_index(c->fid));   // the last moved into slot 0
    EXPECT_EQ(h->sig[0], c->addr_a);
    EXPECT_EQ(h->word[2] >> 10, 0x3FFFFFu);
    EXPECT_EQ(h->sig[2], 0u);
    EXPECT_EQ(search(nth(2), hi), b);
    EXPECT_EQ(search(nth(3), hi), c);
    EXPECT_EQ(search(nth(1), hi), nullptr);
    ASSERT_EQ(remove(b), 0);
    ASSERT_EQ(remove(c), 0);
    // The only flow gone: an empty bucket whose slot says vacated.
    EXPECT_EQ(count_of(h), 0u);
    EXPECT_EQ(chain_count_of(h), 0u);
    EXPECT_EQ(h->word[0] >> 10, 0x3FFFFFu);
    EXPECT_EQ(h->sig[0], 0u);

    // A flow no longer filed is not found: counted, nothing changes.
    ctx_ = {};
    EXPECT_EQ(remove(c), -1);
    EXPECT_EQ(ctx_.stats[VNS_FS_DELETE_NOT_FOUND], 1);
    EXPECT_EQ(count_of(h), 0u);
}

TEST_F(FmFiling, DeletionWithFreeCountsAndFreesTheFlow)
{
    Frame f = nth(9);
    f.proto = 17;
    vns_flowentry_t *flow = create(f, 99, 1, 1);
    ASSERT_NE(flow, nullptr);
    ctx_ = {};
    ASSERT_EQ(remove(flow, 1), 0);
    EXPECT_EQ(ctx_.stats[VNS_FS_UDP_DESTROYED], 1);
    EXPECT_EQ(ctx_.stats[VNS_FS_DESTROYED_SLOT1], 1);
    EXPECT_EQ(count_of(head(99)), 0u);
    EXPECT_EQ(flow->in_use, 0);
}

TEST_F(FmFiling, ChainBucketsExhaustedCount37And39)
{
    const uint32_t hi = 31337;
    for (uint32_t i = 0; i < 4; i++) ASSERT_NE(create(nth(i), hi), nullptr);
    std::vector<uint32_t> taken;
    vmk_SpinlockLock(vns_flowhashchaintable_fl_spinlock);
    for (uint32_t id; (id = aid_fl_alloc(vns_flowhashchaintable_fl)) != 0xFFFFFFFF;) taken.push_back(id);
    vmk_SpinlockUnlock(vns_flowhashchaintable_fl_spinlock);
    EXPECT_EQ(taken.size(), VNS_CHAIN_TABLE_SIZE - 1);

    ctx_ = {};
    EXPECT_EQ(create(nth(4), hi), nullptr);
    EXPECT_EQ(ctx_.stats[VNS_FS_NO_CHAIN], 1);
    EXPECT_EQ(ctx_.stats[VNS_FS_NO_CHAIN2], 1);
    EXPECT_EQ(ctx_.stats[VNS_FS_CHAIN_TAKEN], 0);
    EXPECT_EQ(ctx_.stats[VNS_FS_TCP_DESTROYED], 1);   // the refused flow is counted as destroyed
    EXPECT_EQ(count_of(head(hi)), 4u);
    EXPECT_EQ(link_of(head(hi)), 0u);
    EXPECT_EQ(chain_count_of(head(hi)), 4u);
    for (uint32_t id : taken) vns_free_chainhashbucket(id);
}

TEST_F(FmFiling, EmbryonicFlowIsFoundOnlyByItsEndpointB)
{
    // Endpoint B of the expected connection: the frame's destination.
    const Frame f = nth(5);
    vns_flowentry_t *emb = create(f, 1000);
    ASSERT_NE(emb, nullptr);
    ASSERT_EQ(remove(emb), 0);
    emb->flags |= VNS_FLOW_EMBRYONIC;
    emb->actions_a[0] = 1;
    const uint32_t eh = vns_emb_flow_hash(f.dip, f.dport, f.proto);
    // A normal flow with the same endpoint B shares the bucket, unmarked.
    vns_flowentry_t *normal = create(nth(6), eh);
    ASSERT_NE(normal, nullptr);
    ASSERT_EQ(file(emb, eh, 1), 0);
    EXPECT_EQ(marks_of(head(eh)), 0x2u);

    uint32_t hi = 0;
    EXPECT_EQ(vns_emb_flow_lookup(f.dip, f.dport, f.proto, &hi), emb);
    EXPECT_EQ(hi, eh);
    vns_flow_hashtable_unlock(eh);   // held on the hit
    EXPECT_EQ(vns_emb_flow_lookup(f.dip, f.dport, 17, &hi), nullptr);
    EXPECT_EQ(vns_emb_flow_lookup(f.dip, (uint16_t)(f.dport + 1), f.proto, &hi), nullptr);
    EXPECT_EQ(lookup(f, &hi), nullptr);
    // The connection arrives: the embryonic flow is completed under its own
    // fid and keeps what it had recorded.
    ASSERT_EQ(remove(emb), 0);
    EXPECT_EQ(marks_of(head(eh)), 0u);
    const vns_flow_key_t k = Pkt(f).key();
    uint32_t h1, h2;
    vns_flow_hash(&k, 1, &h1, &h2);
    EXPECT_EQ(create(f, h2, 1, 1, emb->fid), emb);
    EXPECT_EQ(emb->flags & VNS_FLOW_EMBRYONIC, 0u);
    EXPECT_EQ(emb->actions_a[0], 1);
    EXPECT_EQ(lookup(f, &hi), emb);
    EXPECT_EQ(vns_emb_flow_lookup(f.dip, f.dport, f.proto, &hi), nullptr);
}

TEST_F(FmFiling, DeletingAnEmbryonicSlotZeroLeavesNoMark)
{
    const Frame f = nth(5);
    const uint32_t eh = vns_emb_flow_hash(f.dip, f.dport, f.proto);
    vns_flowentry_t *emb = create(f, 1000);
    ASSERT_NE(emb, nullptr);
    ASSERT_EQ(remove(emb), 0);
    emb->flags |= VNS_FLOW_EMBRYONIC;
    ASSERT_EQ(file(emb, eh, 1), 0);
    vns_flowentry_t *mid = create(nth(6), eh), *last = create(nth(7), eh);
    ASSERT_TRUE(mid && last);
    EXPECT_EQ(marks_of(head(eh)), 0x1u);
    ASSERT_EQ(remove(emb), 0);
    EXPECT_EQ(marks_of(head(eh)), 0u);
    EXPECT_EQ(head(eh)->word[0] >> 10, vns_id_index(last->fid));
    uint32_t hi = 0;
    EXPECT_EQ(vns_emb_flow_lookup(f.dip, f.dport, f.proto, &hi), nullptr);
    EXPECT_EQ(search(nth(7), eh), last);
}

TEST_F(FmFiling, MatchKeyComparesTheEntryByTheKeysLayer)
{
    const Frame f = nth(3);
    vns_flowentry_t *flow = create(f, 123);
    ASSERT_NE(flow, nullptr);
    Frame other_port = f;
    other_port.sport++;
    Frame as_l3 = other_port;
    as_l3.layer = VNS_FLOW_L3;
    Frame other_vlan = f;
    other_vlan.segment = 77;
    Frame as_l2 = f;
    as_l2.layer = VNS_FLOW_L2;
    Frame as_l5 = f;
    as_l5.layer = 5;
    struct Case { const char *name; Frame key; int dir; int expect; };
    const Case cases[] = {
        {"its own key", f, 1, 0},
        {"its reply in direction 0", reply_of(f), 0, 0},
        {"its own key in direction 0", f, 0, -1},
        {"another port at layer 4", other_port, 1, -1},
        {"another port at layer 3: ports not compared", as_l3, 1, 0},
        {"another context", other_vlan, 1, -1},
        {"layer 2: MACs, context and ethertype", as_l2, 1, 0},
        {"layer 5", as_l5, 1, -1},
        {"another direction always matches", other_port, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const vns_flow_key_t k = Pkt(c.key).key();
        EXPECT_EQ(vns_flow_match_key(&k, flow, c.dir), c.expect);
    }
    flow->in_use = 0;
    const vns_flow_key_t k = Pkt(f).key();
    EXPECT_EQ(vns_flow_match_key(&k, flow, 1), -1);
    flow->in_use = 1;
}

// ---- Creation -------------------------------------------------------------------------------------

TEST_F(FmFiling, GivenFidIsUsedOnlyWhenItNamesAFlow)
{
    // A fid taken from the list, so that its index is not handed out twice.
    const uint32_t own = vns_alloc_flowid(&ctx_);
    ASSERT_NE(own, 0u);
    const uint32_t index = vns_id_index(own);
    struct Case { const char *name; uint32_t fid; bool used; };
    const Case cases[] = {
        {"fid 0", 0, false},
        {"index above 131071", vns_id_value(VNS_FLOW_TABLE_SIZE, 1), false},
        {"incarnation 0", vns_id_value(index, 0), false},
        {"incarnation 64", vns_id_value(index, 64), false},
        {"incarnation 255", vns_id_value(index, 255), false},
        {"incarnation 63", vns_id_value(index, 63), true},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ctx_ = {};
        vns_flowentry_t *flow = create(nth(n++), 500, 1, 0, c.fid);
        ASSERT_NE(flow, nullptr);
        EXPECT_EQ(flow->fid == c.fid, c.used);
        EXPECT_EQ(ctx_.stats[VNS_FS_FID_ALLOC], c.used ? 0 : 1);
        EXPECT_TRUE(vns_fid_valid(flow->fid));
        EXPECT_EQ(flow, vns_flowtable[vns_id_index(flow->fid)]);
        ASSERT_EQ(remove(flow), 0);
        flow->in_use = 0;
    }
}

TEST_F(FmFiling, ValidEntryAtTheNewIndexIsRefusedAndItsFidReturned)
{
    // The index the list hands out next has an entry still in use.
    const uint32_t next = (uint32_t)vns_fid_fl->head;
    ASSERT_GE(next, 1u);
    vns_flowtable[next]->in_use = 1;
    vns_flowtable[next]->fid = vns_id_value(next, 9);
    ctx_ = {};
    EXPECT_EQ(create(nth(1), 600), nullptr);
    EXPECT_EQ(ctx_.stats[VNS_FS_VALID_AT_INDEX], 1);
    EXPECT_EQ(ctx_.stats[VNS_FS_FID_FREE], 1);
    EXPECT_EQ(vns_fid_fl->tail, (int32_t)next);   // back in the list
    EXPECT_EQ(count_of(head(600)), 0u);
    vns_flowtable[next]->in_use = 0;
}

TEST_F(FmFiling, CreationOrientsTheFlowAndRecordsItsSides)
{
    Frame l4;
    l4.vflags = KR_VNS_PKT_INGRESS;
    Frame both = l4;
    both.vflags = KR_VNS_PKT_INGRESS | KR_VNS_PKT_EGRESS;
    Frame l3 = l4;
    l3.layer = VNS_FLOW_L3;
    l3.proto = 1;
    Frame l2 = l4;
    l2.layer = VNS_FLOW_L2;
    l2.etype = 0x88B5;
    l2.vflags = KR_VNS_PKT_EGRESS;
    struct Case { const char *name; Frame f; int dir; bool frag; uint32_t flags; bool ports; uint32_t counter; };
    const Case cases[] = {
        {"direction 1 ingress: side A", l4, 1, false, VNS_FLOW_SIDE_A, true, VNS_FS_TCP_CREATED},
        {"direction 0 ingress: side B", l4, 0, false, VNS_FLOW_SIDE_B, true, VNS_FS_TCP_CREATED},
        {"both flags: both sides", both, 1, false, VNS_FLOW_SIDE_A | VNS_FLOW_SIDE_B, true, VNS_FS_TCP_CREATED},
        {"layer 3 drops ports", l3, 1, false, VNS_FLOW_SIDE_A, false, VNS_FS_L3_CREATED},
        {"layer 3 fragment keeps ports", l3, 1, true, VNS_FLOW_SIDE_A | VNS_FLOW_IPFRAG, true, VNS_FS_L3_CREATED},
        {"layer 2 egress direction 1: side B", l2, 1, false, VNS_FLOW_SIDE_B, false, VNS_FS_L2_CREATED},
    };
    uint32_t hi = 2000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ctx_ = {};
        Pkt p(c.f);
        if (c.frag) p.iphdr[6] = 0x20;   // more fragments
        vns_flow_hashtable_lock(hi);
        vns_flowentry_t *flow = vns_init_flowentry(p.ctx.get(), &ctx_, hi, c.dir, 1, 0);
        vns_flow_hashtable_unlock(hi);
        ASSERT_NE(flow, nullptr);
        const bool fwd = c.dir == 1;
        EXPECT_EQ(flow->flags, c.flags);
        EXPECT_EQ(flow->addr_a, fwd ? c.f.sip : c.f.dip);
        EXPECT_EQ(flow->addr_b, fwd ? c.f.dip : c.f.sip);
        EXPECT_EQ(flow->ltl_a, fwd ? c.f.sltl : c.f.dltl);
        EXPECT_EQ(memcmp(flow->mac_a, fwd ? c.f.smac.data() : c.f.dmac.data(), 6), 0);
        EXPECT_EQ(memcmp(flow->mac_b, fwd ? c.f.dmac.data() : c.f.smac.data(), 6), 0);
        EXPECT_EQ(flow->port_a, c.ports ? (fwd ? c.f.sport : c.f.dport) : 0);
        EXPECT_EQ(flow->layer, c.f.layer);
        EXPECT_EQ(flow->slot, 1);
        EXPECT_EQ(flow->node_index, 5);
        EXPECT_EQ(flow->hash_index, hi);
        EXPECT_EQ(ctx_.stats[c.counter], 1);
        EXPECT_EQ((flow->flags & VNS_FLOW_SIDE_A) != 0 ? flow->path_a : flow->path_b, 7);
        EXPECT_EQ((flow->flags & VNS_FLOW_SIDE_A) != 0 ? flow->bypass_a : flow->bypass_b, 0x4);
        // Found again with the same key and direction.
        EXPECT_EQ(search(c.f, hi, c.dir), flow);
        hi++;
    }
}

TEST_F(FmFiling, FourServicePathCachesThreePositionsPerSide)
{
    Frame f;
    f.vflags = KR_VNS_PKT_INGRESS | KR_VNS_PKT_EGRESS;
    Pkt p(f);
    p.ctx->vns_num_svcs = 4;
    // A flow entry left dirty by an earlier flow of the index.
    const uint32_t next = (uint32_t)vns_fid_fl->head;
    vns_flowentry_t *e = vns_flowtable[next];
    memset(e->actions_a, 0xEE, sizeof e->actions_a);
    memset(e->offload_b, 0xEE, sizeof e->offload_b);
    e->eval_path_a = 0xBEEF;
    vns_flow_hashtable_lock(3000);
    vns_flowentry_t *flow = vns_init_flowentry(p.ctx.get(), &ctx_, 3000, 1, 1, 0);
    vns_flow_hashtable_unlock(3000);
    ASSERT_EQ(flow, e);
    EXPECT_EQ(flow->services_a, 4);
    EXPECT_EQ(flow->services_b, 4);
    for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) {
        EXPECT_EQ(flow->actions_a[i], 5) << i;
        EXPECT_EQ(flow->actions_b[i], 5) << i;
        EXPECT_EQ(flow->offload_a[i], 0) << i;
        EXPECT_EQ(flow->offload_b[i], 0) << i;
    }
    EXPECT_EQ(flow->eval_path_a, 7);
    EXPECT_EQ(flow->eval_path_b, 7);
}

}  // namespace
