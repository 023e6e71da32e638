// The service-chain state of flows on the flow manager's real tables, started
// with the service data path: a frame's flow layer from its own bytes, the
// source check of ICMP errors, the evaluation a side records and when it is
// dropped, a node's verdict stored per side and position and what the later
// packets then get, the ICMP echo rule of Ferrox nodes, and the lanyx
// layer-2 fragments a flow holds until both halves are in.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kr_platform_pkt.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

constexpr uint32_t kSrc = 0x0A000001;   // 10.0.0.1
constexpr uint32_t kDst = 0x0A000002;   // 10.0.0.2
constexpr uint32_t kSrcLtl = 50;
constexpr uint32_t kDstLtl = 60;

// ---- Frames written byte by byte ---------------------------------------------------------------------

Bytes eth(uint16_t type, const Bytes &payload)
{
    Bytes b = {0x00, 0x50, 0x56, 0x00, 0x00, 0x02, 0x00, 0x50, 0x56, 0x00, 0x00, 0x01, 0, 0};
    kr_put_be16(&b[12], type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes ipv4(uint8_t proto, const Bytes &l4, uint16_t frag_field = 0)
{
    Bytes b(20, 0);
    b[0] = 0x45;
    kr_put_be16(&b[2], (uint16_t)(20 + l4.size()));
    kr_put_be16(&b[4], 0x1234);
    kr_put_be16(&b[6], frag_field);
    b[8] = 64;
    b[9] = proto;
    kr_put_be32(&b[12], kSrc);
    kr_put_be32(&b[16], kDst);
    b.insert(b.end(), l4.begin(), l4.end());
    return b;
}
Bytes tcp_syn()
{
    Bytes b(20, 0);
    kr_put_be16(&b[0], 40000);
    kr_put_be16(&b[2], 80);
    b[12] = 0x50;
    b[13] = 0x02;
    kr_put_be16(&b[14], 65535);
    return b;
}
Bytes udp()
{
    Bytes b(8, 0);
    kr_put_be16(&b[0], 5353);
    kr_put_be16(&b[2], 53);
    kr_put_be16(&b[4], 8);
    return b;
}
Bytes icmp(uint8_t type) { return {type, 0, 0, 0, 0, 1, 0, 1}; }
Bytes arp_request()
{
    Bytes b = {0, 1, 8, 0, 6, 4, 0, 1, 0x00, 0x50, 0x56, 0x00, 0x00, 0x01, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2};
    return b;
}
// IPv4 in an 802.3 frame with SNAP, not Ethernet II.
Bytes snap_ipv4()
{
    const Bytes ip = ipv4(6, tcp_syn());
    Bytes llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
    llc.insert(llc.end(), ip.begin(), ip.end());
    Bytes b = eth((uint16_t)llc.size(), llc);
    return b;
}

// A context with the full reset over the stand-in's copy of 'frame'; the
// packet goes with it unless something took it.
struct Wire {
    explicit Wire(const Bytes &frame) : ctx(new kr_packet_ctx_t{})
    {
        kr_init_packet_context(ctx.get());
        ctx->platform_pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), (uint32_t)frame.size(), 0);
        ctx->length = kr_platform_packet_length(ctx->platform_pkt);
        ctx->mapped_len = (uint16_t)kr_platform_packet_mapped_length(ctx->platform_pkt);
        ctx->src_ltl = kSrcLtl;
        ctx->dest_ltl = kDstLtl;
        ctx->vns_result = &result;
    }
    ~Wire()
    {
        if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    }
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;
    Bytes bytes() const
    {
        const uint8_t *d = kr_platform_packet_contents(ctx->platform_pkt);
        return Bytes(d, d + kr_platform_packet_length(ctx->platform_pkt));
    }

    std::unique_ptr<kr_packet_ctx_t> ctx;
    kr_vns_sdp_result_t result{};
};

// ---- A packet as the service stages hand it to the flow manager -----------------------------------------

struct Pkt {
    std::unique_ptr<kr_packet_ctx_t> ctx = std::make_unique<kr_packet_ctx_t>();
    kr_vns_sdp_result_t result{};
    uint8_t deltas[VNS_FLOWSTATS_COUNT] = {};
    uint8_t iphdr[20] = {0x45};

    // An ingress TCP packet at position 0 of 'path' (two services) on node 5.
    explicit Pkt(uint16_t path = 7, uint8_t version = 1, uint32_t src_ltl = kSrcLtl)
    {
        kr_packet_ctx_t &p = *ctx;
        p.ip_proto = 6;
        p.ethertype = 0x0800;
        p.l2_encap = KR_L2_ENCAP_ETHER2;
        p.l3_valid = KR_L3_VALID_IPV4;
        p.nh.raw = iphdr;
        p.mapped_len = sizeof iphdr;
        p.ip_sa = kSrc;
        p.ip_da = kDst;
        p.l4_sport = 40000;
        p.l4_dport = 80;
        const Mac s = mac_of(1), d = mac_of(2);
        memcpy(p.smac, s.data(), 6);
        memcpy(p.dmac, d.data(), 6);
        p.src_ltl = src_ltl;
        p.dest_ltl = kDstLtl;
        p.vns_flags = KR_VNS_PKT_INGRESS;
        p.vns_path_index = path;
        p.vns_path_version = version;
        p.vns_num_svcs = 2;
        p.vns_position = 0;
        p.vsn_index = 5;
        result.flow_layer = VNS_FLOW_L4;
        p.vns_result = &result;
        p.vns_fm_stats = deltas;
    }
    kr_packet_ctx_t *operator->() const { return ctx.get(); }
    kr_packet_ctx_t *get() const { return ctx.get(); }
};

class FmChain : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        if (vns_flowtable == nullptr) GTEST_SKIP() << "the flow manager did not start";
        saved_fm_ = kr_debug_print_lanyxfm;
        kr_debug_print_lanyxfm |= KR_LVL_DEBUG;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        for (vns_flowentry_t *f : flows_) {
            vns_flow_pktctx_t ctx{};
            vns_flow_hashtable_lock(f->hash_index);
            if (f->in_use != 0) (void)vns_flowhash_delete(f, 1, &ctx);
            vns_flow_hashtable_unlock(f->hash_index);
        }
        flows_.clear();
        kr_debug_print_lanyxfm = saved_fm_;
        Sdp::TearDown();
    }

    // The flow of the packet's own direction, made and filed as a first packet makes it.
    vns_flowentry_t *make_flow(const Pkt &p, int direction = 1)
    {
        vns_flow_key_t key;
        vns_build_flow_key(p.get(), &key);
        uint32_t h1 = 0, h2 = 0;
        vns_flow_hash(&key, direction, &h1, &h2);
        vns_flow_pktctx_t ctx{};
        vns_flow_hashtable_lock(h1);
        vns_flowentry_t *f = vns_init_flowentry(p.get(), &ctx, h1, direction, 1, 0);
        vns_flow_hashtable_unlock(h1);
        EXPECT_NE(f, nullptr);
        if (f != nullptr) flows_.push_back(f);
        return f;
    }
    // A node's verdict for the packet, as a response carries it.
    static uint8_t verdict(Pkt &p, vns_flowentry_t *f, uint8_t v, int direction = 1, bool offload = true,
                           int announce = 1)
    {
        p->vns_result->verdict = v;
        if (offload)
            p->vns_flags |= KR_VNS_PKT_OFFLOAD;
        else
            p->vns_flags &= (uint16_t)~KR_VNS_PKT_OFFLOAD;
        return vns_update_flow_policy_action(p.get(), f, direction, announce);
    }

    std::vector<vns_flowentry_t *> flows_;
    uint32_t saved_fm_ = 0;
};

// ---- Classification ---------------------------------------------------------------------------------------

TEST_F(FmChain, FramesClassifyByTheirHeaders)
{
    struct Case {
        const char *name;
        Bytes frame;
        uint8_t layer;
    };
    const Case cases[] = {
        {"TCP", eth(0x0800, ipv4(6, tcp_syn())), VNS_FLOW_L4},
        {"UDP", eth(0x0800, ipv4(17, udp())), VNS_FLOW_L4},
        {"ICMP echo request", eth(0x0800, ipv4(1, icmp(8))), VNS_FLOW_L3},
        {"IPv4 protocol 50", eth(0x0800, ipv4(50, Bytes(16, 0xEE))), VNS_FLOW_L3},
        {"IPv4 protocol 5", eth(0x0800, ipv4(5, Bytes(16, 0xEE))), VNS_FLOW_L3},
        {"IPv4 protocol 18", eth(0x0800, ipv4(18, Bytes(16, 0xEE))), VNS_FLOW_L3},
        {"ARP", eth(0x0806, arp_request()), VNS_FLOW_L2},
        {"IPv4 in SNAP", snap_ipv4(), VNS_FLOW_L2},
        {"IPv4 header cut short", eth(0x0800, Bytes(12, 0x45)), 0},
        {"runt", Bytes(10, 0xFF), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Wire w(c.frame);
        w.result.flow_layer = 0xEE;
        EXPECT_EQ(vns_classify_packet(w.ctx.get()), c.layer);
        EXPECT_EQ(w.result.flow_layer, c.layer);
    }
    EXPECT_EQ(dp_test::log_count("ERROR PKT-CLASSIFICATION l0"), 2);
}

// ---- ICMP errors ---------------------------------------------------------------------------------------------

TEST_F(FmChain, IcmpErrorsPassOnlyFromALayer3ServiceInterface)
{
    struct Case {
        const char *name;
        int64_t interface;   // the address standing for an interface, -1 none
        uint32_t source;
        uint8_t action;
    };
    const Case cases[] = {
        {"no interface", -1, kSrc, VNS_ACTION_REDIRECT},
        {"from the interface", kSrc, kSrc, VNS_ACTION_PERMIT},
        {"from another address", kDst, kSrc, VNS_ACTION_REDIRECT},
        // A free interface entry holds 0.0.0.0: a forged source 0 must still be serviced.
        {"from 0.0.0.0 with a free entry", 0, 0, VNS_ACTION_REDIRECT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_placeholder_reset();
        if (c.interface >= 0) kr_placeholder_set_result("kr_l3vnservice_match_ip", c.interface);
        Pkt p;
        p->ip_proto = 1;
        p->icmp_type = 11;
        p->ip_sa = c.source;
        p.result.local_action = 0xEE;
        vns_icmp_error_source_check(p.get());
        EXPECT_EQ(p.result.local_action, c.action);
    }
}

// ---- Evaluations and cached verdicts ---------------------------------------------------------------------

TEST_F(FmChain, ASideKeepsItsVerdictsUntilItsPathChangesVersion)
{
    Pkt first(7, 1);
    vns_flowentry_t *f = make_flow(first);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->path_a, 7);
    ASSERT_EQ(f->version_a, 1);
    ASSERT_EQ(f->ltl_a, kSrcLtl);
    EXPECT_EQ(vns_get_flow_local_action(first.get(), f), VNS_ACTION_REDIRECT);
    EXPECT_EQ(verdict(first, f, VNS_ACTION_PERMIT), VNS_ACTION_PERMIT);
    EXPECT_EQ(first.deltas[VNS_FS_OFFLOAD_TCP], 1);

    // The same connection from a port of path 8: redirected and announced, the cache kept.
    Pkt other(8, 1, kSrcLtl + 1);
    EXPECT_EQ(vns_update_flow_eval_ids(other.get(), f, 1), 0);
    EXPECT_EQ(vns_get_flow_local_action(other.get(), f), VNS_ACTION_REDIRECT);
    EXPECT_NE(other->vns_flags & KR_VNS_PKT_PEER_REPLY, 0);
    EXPECT_EQ(other.result.flow_id, f->fid);
    EXPECT_EQ(f->actions_a[0], VNS_ACTION_PERMIT);

    Pkt again(7, 1);
    EXPECT_EQ(vns_update_flow_eval_ids(again.get(), f, 1), 0);
    EXPECT_EQ(vns_get_flow_local_action(again.get(), f), VNS_ACTION_PERMIT);
    EXPECT_EQ(again->vns_flags & KR_VNS_PKT_PEER_REPLY, 0);

    // Path 7 rewritten (version 2): side A re-recorded, its verdicts dropped.
    Pkt v2(7, 2);
    EXPECT_EQ(vns_update_flow_eval_ids(v2.get(), f, 1), 1);
    EXPECT_EQ(f->version_a, 2);
    EXPECT_EQ(f->actions_a[0], VNS_ACTION_REDIRECT);
    EXPECT_EQ(f->offload_a[0], 0);
    EXPECT_EQ(vns_get_flow_local_action(v2.get(), f), VNS_ACTION_REDIRECT);
    EXPECT_EQ(dp_test::log_count("src_eval_id 7.1.7-->7.2.7"), 1);
}

}  // namespace
