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
#include "krsdp_l3.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

constexpr uint32_t kSrc = 0x0A000001;   // 10.0.0.1
constexpr uint32_t kDst = 0x0A000002;   // 10.0.0.2
constexpr uint32_t kSrcLtl = 50;
constexpr uint32_t kDstLtl = 60;
// What a position of a flow's cache holds until a verdict is stored there.
constexpr uint8_t kRedirect = VNS_ACTION_REDIRECT;

// ---- Frames written byte by byte ---------------------------------------------------------------------

Bytes eth(uint16_t type, const Bytes &payload)
{
    // Destination, source and two bytes for the type, which snap_ipv4 uses for a length.
    Bytes b = {0x00, 0x50, 0x56, 0x00, 0x00, 0x02, 0x00, 0x50, 0x56, 0x00, 0x00, 0x01, 0, 0};
    kr_put_be16(&b[12], type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// A 20-byte header without options. The total length follows the payload, so a bare TCP header
// gives 40. frag_field is written as it is, flags and offset together, and the checksum stays 0.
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
    // A data offset of five words, so no options, and then the SYN flag alone.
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
    // The LLC and SNAP header names type 0x0800. The 8 bytes here and the 40 of IPv4 and TCP put
    // 48 into the Ethernet type field, which is small enough to be read as a length.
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
        // Resets the whole context, so the fields below have to be set after it.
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
        // The pointer is null once a flow has taken the packet, and freeing it is then the flow's
        // business.
        if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    }
    // The context points at this object's result and owns its packet, so a copy would share the
    // result and free the packet a second time.
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;
    // Reads the full length from one pointer, so the packet has to lie in one mapped piece.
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
    // Carries no packet buffer: the parsed fields are set by hand, and the IPv4 header is there
    // for the code that looks at its raw bytes.
    std::unique_ptr<kr_packet_ctx_t> ctx = std::make_unique<kr_packet_ctx_t>();
    kr_vns_sdp_result_t result{};
    uint8_t deltas[VNS_FLOWSTATS_COUNT] = {};
    // Version 4 with a header of five words. A test sets byte 6 to turn the packet into a
    // fragment.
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
        // The flow manager writes its answers through this pointer and its counts through
        // vns_fm_stats, so the tests read them from result and deltas.
        p.vns_result = &result;
        p.vns_fm_stats = deltas;
    }
    kr_packet_ctx_t *operator->() const { return ctx.get(); }
    kr_packet_ctx_t *get() const { return ctx.get(); }
};

// Makes flows on the started tables and removes them after the test. Tests drive the flow
// manager's functions directly with Pkt or Wire, and go on to look into the flow entry itself.
class FmChain : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        if (vns_flowtable == nullptr) GTEST_SKIP() << "the flow manager did not start";
        saved_fm_ = kr_debug_print_lanyxfm;
        // Several tests count debug lines, so the level is raised here. Clearing the log
        // afterwards keeps lines from the start-up out of those counts.
        kr_debug_print_lanyxfm |= KR_LVL_DEBUG;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        // Flows are deleted under the lock of their bucket and before the base class stops the
        // data path. An entry can be listed twice when a test freed it and got it back for a new
        // flow; in_use keeps it from being deleted again.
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
        // The entry is filed under h1, so the hash comes first and that bucket's lock is held
        // around the creation.
        uint32_t h1 = 0, h2 = 0;
        vns_flow_hash(&key, direction, &h1, &h2);
        vns_flow_pktctx_t ctx{};
        vns_flow_hashtable_lock(h1);
        vns_flowentry_t *f = vns_init_flowentry(p.get(), &ctx, h1, direction, 1, 0);
        vns_flow_hashtable_unlock(h1);
        EXPECT_NE(f, nullptr);
        // Remembered so that TearDown can delete it.
        if (f != nullptr) flows_.push_back(f);
        return f;
    }
    // A node's verdict for the packet, as a response carries it.
    static uint8_t verdict(Pkt &p, vns_flowentry_t *f, uint8_t v, int direction = 1, bool offload = true,
                           int announce = 1)
    {
        p->vns_result->verdict = v;
        // The flag is set or cleared explicitly, because a test may use one packet for several
        // verdicts.
        if (offload)
            p->vns_flags |= KR_VNS_PKT_OFFLOAD;
        else
            p->vns_flags &= (uint16_t)~KR_VNS_PKT_OFFLOAD;
        // Returns the verdict that holds for this packet, whether or not it was stored in the
        // flow.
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
    // Protocols 5 and 18 sit just below TCP's 6 and just above UDP's 17, so a comparison by range
    // would fail here. The SNAP frame carries IPv4 and TCP and still counts as layer 2.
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
        // A start value that no case expects, so that the layer 0 of the last two frames is known
        // to have been written.
        w.result.flow_layer = 0xEE;
        EXPECT_EQ(vns_classify_packet(w.ctx.get()), c.layer);
        EXPECT_EQ(w.result.flow_layer, c.layer);
    }
    // One error line each for the cut header and the runt. The layers that are recognised log
    // none.
    EXPECT_EQ(dp_test::log_count("ERROR PKT-CLASSIFICATION l0"), 2);
}

// ---- ICMP errors ---------------------------------------------------------------------------------------------

TEST_F(FmChain, IcmpErrorsPassOnlyFromALayer3ServiceInterface)
{
    struct Case {
        const char *name;
        int64_t interface;   // the address of the one layer-3 service interface, -1 none
        uint32_t source;
        uint8_t action;
    };
    const Case cases[] = {
        {"no interface", -1, kSrc, VNS_ACTION_REDIRECT},
        {"from the interface", kSrc, kSrc, VNS_ACTION_PERMIT},
        {"from another address", kDst, kSrc, VNS_ACTION_REDIRECT},
        // Free entries and an interface whose address is not known yet hold
        // 0.0.0.0: a forged source 0 must still be serviced.
        {"from 0.0.0.0 with free entries", -1, 0, VNS_ACTION_REDIRECT},
        {"from 0.0.0.0 with an interface of no address yet", 0, 0, VNS_ACTION_REDIRECT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The table is shared by all rounds, so the entry is emptied first and filled only when
        // the case has an interface.
        kr_vns_sdp_l3_xface_t &x = kr_vns_sdp_l3_xface_table->xface[1];
        x = {};
        if (c.interface >= 0) x = {kSrcLtl, (uint32_t)c.interface, 1, "vmk1"};
        Pkt p;
        p->ip_proto = 1;
        // Type 11 is time exceeded, one of the ICMP errors.
        p->icmp_type = 11;
        p->ip_sa = c.source;
        // Neither of the expected actions, so both permit and redirect must have been written by
        // the check.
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
    // The first packet is an ingress one, so creating the flow already records side A with its
    // path, version and LTL.
    ASSERT_EQ(f->path_a, 7);
    ASSERT_EQ(f->version_a, 1);
    ASSERT_EQ(f->ltl_a, kSrcLtl);
    EXPECT_EQ(vns_get_flow_local_action(first.get(), f), VNS_ACTION_REDIRECT);
    // Permit is cached at position 0 with its offload flag, and the counter for offloaded TCP
    // flows goes up by one.
    EXPECT_EQ(verdict(first, f, VNS_ACTION_PERMIT), VNS_ACTION_PERMIT);
    EXPECT_EQ(first.deltas[VNS_FS_OFFLOAD_TCP], 1);

    // The same connection from a port of path 8: redirected and announced, the cache kept.
    Pkt other(8, 1, kSrcLtl + 1);
    // Returns 0: side A belongs to LTL 50, so a packet from 51 does not re-record it, even with a
    // different path.
    EXPECT_EQ(vns_update_flow_eval_ids(other.get(), f, 1), 0);
    EXPECT_EQ(vns_get_flow_local_action(other.get(), f), VNS_ACTION_REDIRECT);
    EXPECT_NE(other->vns_flags & KR_VNS_PKT_PEER_REPLY, 0);
    EXPECT_EQ(other.result.flow_id, f->fid);
    // The foreign packet was redirected because its path differs, while the permit stored for path
    // 7 is still there.
    EXPECT_EQ(f->actions_a[0], VNS_ACTION_PERMIT);

    Pkt again(7, 1);
    EXPECT_EQ(vns_update_flow_eval_ids(again.get(), f, 1), 0);
    // The side's own port and path get the cached permit back, without an announcement to the
    // peer.
    EXPECT_EQ(vns_get_flow_local_action(again.get(), f), VNS_ACTION_PERMIT);
    EXPECT_EQ(again->vns_flags & KR_VNS_PKT_PEER_REPLY, 0);

    // Path 7 rewritten (version 2): side A re-recorded, its verdicts dropped.
    Pkt v2(7, 2);
    // The same port with another version returns 1 and resets both the action and the offload
    // flag, so nodes see the flow again under the rewritten path.
    EXPECT_EQ(vns_update_flow_eval_ids(v2.get(), f, 1), 1);
    EXPECT_EQ(f->version_a, 2);
    EXPECT_EQ(f->actions_a[0], VNS_ACTION_REDIRECT);
    EXPECT_EQ(f->offload_a[0], 0);
    EXPECT_EQ(vns_get_flow_local_action(v2.get(), f), VNS_ACTION_REDIRECT);
    // Logged once: the packet of path 8 changed nothing and left no such line.
    EXPECT_EQ(dp_test::log_count("src_eval_id 7.1.7-->7.2.7"), 1);
}

TEST_F(FmChain, NodeVerdictsAreStoredOnTheSideAndPositionTheyAnswer)
{
    struct Case {
        const char *name;
        uint16_t flags;      // the response's direction flags
        int direction;
        uint8_t verdict;
        uint16_t path;
        uint8_t version;
        uint8_t expect;      // the verdict returned
        char side;           // 'A', 'B', or '-' when nothing is stored
    };
    // Ingress with direction 1 and egress with direction 0 answer for side A, the crossed pairs
    // for side B. A verdict is stored when the response's path and version match the side's.
    // Verdict 14 is the highest that is stored; 15 is returned but not stored, and 200 is brought
    // down to 15.
    const Case cases[] = {
        {"ingress, direction 1", KR_VNS_PKT_INGRESS, 1, VNS_ACTION_PERMIT, 7, 1, VNS_ACTION_PERMIT, 'A'},
        {"egress, direction 1", KR_VNS_PKT_EGRESS, 1, VNS_ACTION_DENY, 7, 1, VNS_ACTION_DENY, 'B'},
        {"ingress, direction 0", KR_VNS_PKT_INGRESS, 0, VNS_ACTION_PASSTHRU, 7, 1, VNS_ACTION_PASSTHRU, 'B'},
        {"egress, direction 0", KR_VNS_PKT_EGRESS, 0, VNS_ACTION_ABORT, 7, 1, VNS_ACTION_ABORT, 'A'},
        {"no direction", 0, 1, VNS_ACTION_PERMIT, 7, 1, 0, '-'},
        {"another path", KR_VNS_PKT_INGRESS, 1, VNS_ACTION_PERMIT, 9, 1, VNS_ACTION_PERMIT, '-'},
        {"another version", KR_VNS_PKT_INGRESS, 1, VNS_ACTION_PERMIT, 7, 2, VNS_ACTION_PERMIT, '-'},
        {"verdict 14", KR_VNS_PKT_INGRESS, 1, 14, 7, 1, 14, 'A'},
        {"verdict 15", KR_VNS_PKT_INGRESS, 1, 15, 7, 1, 15, '-'},
        {"verdict 200", KR_VNS_PKT_INGRESS, 1, 200, 7, 1, 15, '-'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pkt first;
        vns_flowentry_t *f = make_flow(first);
        ASSERT_NE(f, nullptr);
        // Side B recorded by the first egress packet, as the connection's reply records it.
        Pkt out;
        // Without a recorded side B there would be no path and version for the egress cases to
        // match.
        out->vns_flags = KR_VNS_PKT_EGRESS;
        ASSERT_EQ(vns_record_flow_eval(out.get(), f, 1), 0);   // LTL B known from the first packet
        ASSERT_EQ(f->path_b, 7);

        Pkt resp(c.path, c.version);
        resp->vns_flags = c.flags;
        // The middle position, so that a write to either neighbour shows in the loop below.
        resp->vns_position = 1;
        EXPECT_EQ(verdict(resp, f, c.verdict, c.direction), c.expect);
        for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) {
            SCOPED_TRACE(i);
            const bool a = c.side == 'A' && i == 1, b = c.side == 'B' && i == 1;
            EXPECT_EQ(f->actions_a[i], a ? c.verdict : kRedirect);
            EXPECT_EQ(f->offload_a[i], a ? 1 : 0);
            EXPECT_EQ(f->actions_b[i], b ? c.verdict : kRedirect);
            EXPECT_EQ(f->offload_b[i], b ? 1 : 0);
        }
        // Counts 15 and 200 but not 14.
        EXPECT_EQ(resp.deltas[VNS_FS_BAD_VERDICT], c.verdict >= 15 ? 1 : 0);
        // The flow id is handed back even when nothing was stored.
        EXPECT_EQ(resp.result.flow_id, f->fid);
    }
    // Three cases return permit, but the two with another path or version do not store it, so the
    // update is logged once.
    EXPECT_EQ(dp_test::log_count("POLICY-ACTION UPDATE to permit@001(offload), from redirect"), 1);
    EXPECT_EQ(dp_test::log_count("POLICY-ACTION UPDATE to invalid@001(offload), from redirect"), 1);
    EXPECT_EQ(dp_test::log_count("src_eval_id 7.1-->9.1"), 1);
}

TEST_F(FmChain, AFlowMadeFromAFragmentCachesNoVerdict)
{
    Pkt first;
    // The more-fragments bit of the IPv4 header. It has to be set before make_flow, since the flow
    // takes its fragment flag when it is created.
    first.iphdr[6] = 0x20;   // more fragments
    vns_flowentry_t *f = make_flow(first);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->flags & VNS_FLOW_IPFRAG, 0u);
    Pkt resp;
    // The verdict still holds for the packet it answers. It is just not kept, so a later packet is
    // redirected to the node again.
    EXPECT_EQ(verdict(resp, f, VNS_ACTION_PERMIT), VNS_ACTION_PERMIT);
    EXPECT_EQ(f->actions_a[0], VNS_ACTION_REDIRECT);
    EXPECT_EQ(f->offload_a[0], 0);
    EXPECT_EQ(vns_get_flow_local_action(resp.get(), f), VNS_ACTION_REDIRECT);
}

TEST_F(FmChain, OffloadedVerdictsCountByTheFlowsKind)
{
    struct Case {
        const char *name;
        uint8_t layer, protocol;
        uint16_t ethertype;
        bool offload;
        int announce;
        int counter;   // -1 none
    };
    // A verdict counts once, under the flow's layer and, within layer 4, its protocol; 132 has no
    // counter of its own and falls to the general one. Without offload or without announce nothing
    // is counted.
    const Case cases[] = {
        {"TCP", VNS_FLOW_L4, 6, 0x0800, true, 1, VNS_FS_OFFLOAD_TCP},
        {"UDP", VNS_FLOW_L4, 17, 0x0800, true, 1, VNS_FS_OFFLOAD_UDP},
        {"other layer 4", VNS_FLOW_L4, 132, 0x0800, true, 1, VNS_FS_OFFLOAD_L4},
        {"layer 3", VNS_FLOW_L3, 1, 0x0800, true, 1, VNS_FS_OFFLOAD_L3},
        {"layer 2", VNS_FLOW_L2, 0, 0x88B5, true, 1, VNS_FS_OFFLOAD_L2},
        {"not offloaded", VNS_FLOW_L4, 6, 0x0800, false, 1, -1},
        {"not announced", VNS_FLOW_L4, 6, 0x0800, true, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pkt p;
        p->ip_proto = c.protocol;
        p->ethertype = c.ethertype;
        p.result.flow_layer = c.layer;
        // The packet starts out marked as valid IPv4, which a layer-2 flow must not be.
        if (c.layer == VNS_FLOW_L2) p->l3_valid = 0;
        vns_flowentry_t *f = make_flow(p);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->layer, c.layer);
        EXPECT_EQ(verdict(p, f, VNS_ACTION_PERMIT, 1, c.offload, c.announce), VNS_ACTION_PERMIT);
        // Walks the whole run of offload counters, so a count under the wrong kind fails as well
        // as a missing one.
        for (int k = VNS_FS_OFFLOAD_TCP; k <= (int)VNS_FS_OFFLOAD_L2; k++)
            EXPECT_EQ(p.deltas[k], k == c.counter ? 1 : 0) << k;
        // The flow stores the offload flag for the unannounced verdict too; announce affects the
        // counter and not the cache.
        EXPECT_EQ(f->offload_a[0], c.offload ? 1 : 0);
    }
}

TEST_F(FmChain, LaterPacketsGetTheVerdictsCachedForTheirDirection)
{
    Pkt first;
    // Three services, so that position 2 belongs to the path and can hold a verdict.
    first->vns_num_svcs = 3;
    vns_flowentry_t *f = make_flow(first);
    ASSERT_NE(f, nullptr);
    Pkt out;
    out->vns_flags = KR_VNS_PKT_EGRESS;
    out->vns_num_svcs = 3;
    ASSERT_EQ(vns_record_flow_eval(out.get(), f, 1), 0);   // LTL B known from the first packet
    // Side A: permit offloaded at 0, deny not offloaded at 1; side B: abort and passthru offloaded.
    const struct {
        uint16_t flags;
        uint8_t position, verdict;
        bool offload;
    } verdicts[] = {
        {KR_VNS_PKT_INGRESS, 0, VNS_ACTION_PERMIT, true},
        {KR_VNS_PKT_INGRESS, 1, VNS_ACTION_DENY, false},
        {KR_VNS_PKT_EGRESS, 0, VNS_ACTION_ABORT, true},
        {KR_VNS_PKT_EGRESS, 2, VNS_ACTION_PASSTHRU, true},
    };
    for (const auto &v : verdicts) {
        Pkt resp;
        resp->vns_flags = v.flags;
        resp->vns_num_svcs = 3;
        resp->vns_position = v.position;
        verdict(resp, f, v.verdict, 1, v.offload);
    }

    struct Case {
        const char *name;
        uint16_t flags;
        uint8_t actions[4];
    };
    // Ingress position 1 does not read as deny although deny was stored there, because that
    // verdict came without offload. Position 2 had no verdict at all. The fourth value is the fill
    // from below and must survive, as the path has three services.
    const Case cases[] = {
        {"ingress", KR_VNS_PKT_INGRESS, {VNS_ACTION_PERMIT, 5, 5, 0xEE}},
        {"egress", KR_VNS_PKT_EGRESS, {VNS_ACTION_ABORT, 5, VNS_ACTION_PASSTHRU, 0xEE}},
        {"both: egress wins", KR_VNS_PKT_INGRESS | KR_VNS_PKT_EGRESS, {VNS_ACTION_ABORT, 5, VNS_ACTION_PASSTHRU, 0xEE}},
        {"neither", 0, {5, 5, 5, 0xEE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pkt p;
        p->vns_flags = c.flags;
        p->vns_num_svcs = 3;
        // Marks the entries that the call leaves alone.
        memset(p.result.cached_actions, 0xEE, sizeof p.result.cached_actions);
        vns_get_flow_cached_actions(p.get(), f);
        for (int i = 0; i < 4; i++) EXPECT_EQ(p.result.cached_actions[i], c.actions[i]) << i;
        for (uint8_t pos = 0; pos < 3; pos++) {
            p->vns_position = pos;
            // With neither direction flag the two calls differ: the cached actions are filled with
            // the default, while the local action is none.
            const uint8_t expect = c.flags == 0 ? (uint8_t)VNS_ACTION_NONE : c.actions[pos];
            EXPECT_EQ(vns_get_flow_local_action(p.get(), f), expect) << (int)pos;
        }
    }
    Pkt p;
    memset(p.result.cached_actions, 0xEE, sizeof p.result.cached_actions);
    // Unlike the call above, this one fills all four entries although the packet has two services.
    vns_get_default_flow_cached_actions(p.get());
    for (int i = 0; i < 4; i++) EXPECT_EQ(p.result.cached_actions[i], VNS_ACTION_REDIRECT) << i;
}

TEST_F(FmChain, PositionsPastThreeAreNeitherReadNorWritten)
{
    Pkt first;
    // A path of four services, one more than the flow has cache entries for.
    first->vns_num_svcs = 4;
    vns_flowentry_t *f = make_flow(first);
    ASSERT_NE(f, nullptr);
    Pkt out;
    out->vns_flags = KR_VNS_PKT_EGRESS;
    out->vns_num_svcs = 4;
    ASSERT_EQ(vns_record_flow_eval(out.get(), f, 1), 0);   // LTL B known from the first packet
    for (uint8_t pos = 0; pos < 3; pos++) {
        // Fills all three positions on both sides, so that a later stray write or clear would
        // change a value that is not the default.
        for (uint16_t flags : {KR_VNS_PKT_INGRESS, KR_VNS_PKT_EGRESS}) {
            Pkt resp;
            resp->vns_flags = flags;
            resp->vns_num_svcs = 4;
            resp->vns_position = pos;
            verdict(resp, f, VNS_ACTION_PERMIT);
        }
    }
    vns_flowentry_t before;
    // A copy of the whole entry. Comparing it byte for byte also catches a write that lands in a
    // neighbouring field.
    memcpy(&before, f, sizeof before);
    for (uint16_t flags : {KR_VNS_PKT_INGRESS, KR_VNS_PKT_EGRESS}) {
        SCOPED_TRACE(flags);
        Pkt resp;
        resp->vns_flags = flags;
        resp->vns_num_svcs = 4;
        resp->vns_position = 3;
        // The verdict for the fourth service holds for its own packet but leaves no trace, so
        // later packets are redirected there each time.
        EXPECT_EQ(verdict(resp, f, VNS_ACTION_DENY), VNS_ACTION_DENY);
        EXPECT_EQ(memcmp(&before, f, sizeof before), 0);
        EXPECT_EQ(vns_get_flow_local_action(resp.get(), f), VNS_ACTION_REDIRECT);
        vns_get_flow_cached_actions(resp.get(), f);
        // The three cached positions read back, and the fourth is filled in as redirect.
        const uint8_t expect[4] = {VNS_ACTION_PERMIT, VNS_ACTION_PERMIT, VNS_ACTION_PERMIT, VNS_ACTION_REDIRECT};
        EXPECT_EQ(memcmp(resp.result.cached_actions, expect, 4), 0);
    }

    // Dropping side A's cache for four services leaves side B's alone.
    Pkt v2(7, 2);
    v2->vns_num_svcs = 4;
    // The clear must stop at the cache's three entries even though the packet names four services.
    ASSERT_EQ(vns_update_flow_eval_ids(v2.get(), f, 1), 1);
    for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) {
        EXPECT_EQ(f->actions_a[i], VNS_ACTION_REDIRECT) << i;
        EXPECT_EQ(f->actions_b[i], VNS_ACTION_PERMIT) << i;
        EXPECT_EQ(f->offload_b[i], 1) << i;
    }
    Pkt peer(7, 2);
    peer->vns_num_svcs = 4;
    peer->vns_flags |= KR_VNS_PKT_PEER_REPLY;
    // The same limit on the other way to drop verdicts: with the ingress flag and direction 1 the
    // peer reply clears side A, and side B keeps its offload flags.
    ASSERT_EQ(vns_reset_peer_eval(peer.get(), f, 1), 1);
    for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) EXPECT_EQ(f->offload_b[i], 1) << i;
    EXPECT_EQ(f->eval_path_a, 7);
}

TEST_F(FmChain, EvaluationsAreRecordedOnTheSideOfTheirDirection)
{
    // Egress packets record side B in direction 1 and side A in direction 0;
    // an empty LTL or the service-insertion port's is filled in.
    struct Case {
        const char *name;
        uint16_t flags;
        int direction;
        uint32_t ltl;        // the side's LTL before
        int expect;
        uint32_t ltl_after;
        uint32_t flag;       // the side-recorded flag set
    };
    // The return value tells whether the LTL was filled in and not whether the side was recorded:
    // with LTL 77 known it is 0, yet side B is recorded. LTL 6 counts as not known and is
    // replaced. Direction 2 is neither side and changes nothing.
    const Case cases[] = {
        {"ingress", KR_VNS_PKT_INGRESS, 1, 0, 0, 0, 0},
        {"egress, direction 1", KR_VNS_PKT_EGRESS, 1, 0, 1, kDstLtl, VNS_FLOW_SIDE_B},
        {"egress over LTL 6", KR_VNS_PKT_EGRESS, 1, 6, 1, kDstLtl, VNS_FLOW_SIDE_B},
        {"egress, LTL known", KR_VNS_PKT_EGRESS, 1, 77, 0, 77, VNS_FLOW_SIDE_B},
        {"egress, direction 0", KR_VNS_PKT_EGRESS, 0, 0, 1, kDstLtl, VNS_FLOW_SIDE_A},
        {"egress, direction 2", KR_VNS_PKT_EGRESS, 2, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pkt first;
        // With no direction flag the new flow has neither side recorded, so the case starts from
        // an empty one.
        first->vns_flags = 0;   // no side recorded at creation
        vns_flowentry_t *f = make_flow(first);
        ASSERT_NE(f, nullptr);
        // Direction 2 is looked at through side B as well, where it must have left no change.
        const bool b = c.direction != 0;
        (b ? f->ltl_b : f->ltl_a) = c.ltl;
        Pkt p(11, 4);
        p->vns_flags = c.flags;
        EXPECT_EQ(vns_record_flow_eval(p.get(), f, c.direction), c.expect);
        EXPECT_EQ(b ? f->ltl_b : f->ltl_a, c.ltl_after);
        EXPECT_EQ(f->flags & (VNS_FLOW_SIDE_A | VNS_FLOW_SIDE_B), c.flag);
        const bool recorded = c.flag != 0;
        EXPECT_EQ(b ? f->path_b : f->path_a, recorded ? 11 : 0);
        EXPECT_EQ(b ? f->version_b : f->version_a, recorded ? 4 : 0);
        EXPECT_EQ(b ? f->services_b : f->services_a, recorded ? 2 : 0);
    }

    // A side recorded once keeps its path: a later egress packet only fills the LTL.
    Pkt first;
    vns_flowentry_t *f = make_flow(first);
    Pkt p(11, 4);
    p->vns_flags = KR_VNS_PKT_EGRESS;
    ASSERT_EQ(vns_record_flow_eval(p.get(), f, 1), 0);
    ASSERT_EQ(f->path_b, 11);
    Pkt later(12, 5);
    later->vns_flags = KR_VNS_PKT_EGRESS;
    // Empties the LTL alone. The later packet fills it and returns 1, while path 12 is ignored
    // because side B is already recorded with 11.
    f->ltl_b = 0;
    EXPECT_EQ(vns_record_flow_eval(later.get(), f, 1), 1);
    EXPECT_EQ(f->path_b, 11);
}

TEST_F(FmChain, EvaluationsAreReRecordedOnlyForTheSidesOwnPort)
{
    struct Case {
        const char *name;
        uint16_t flags;
        int direction;
        uint16_t path;
        uint8_t version;
        uint32_t src_ltl;
        int expect;
        bool dropped;   // side A's cached verdict dropped
    };
    // Re-recording needs the direction flag, a direction of 0 or 1, the LTL the side was recorded
    // with, and a changed path or version. The case from LTL 51 has a new path but fails on the
    // port.
    const Case cases[] = {
        {"unchanged", KR_VNS_PKT_INGRESS, 1, 7, 1, kSrcLtl, 0, false},
        {"new version", KR_VNS_PKT_INGRESS, 1, 7, 2, kSrcLtl, 1, true},
        {"new path", KR_VNS_PKT_INGRESS, 1, 8, 1, kSrcLtl, 1, true},
        {"another port", KR_VNS_PKT_INGRESS, 1, 8, 1, kSrcLtl + 1, 0, false},
        {"no direction flag", 0, 1, 8, 1, kSrcLtl, 0, false},
        {"direction 3", KR_VNS_PKT_INGRESS, 3, 8, 1, kSrcLtl, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pkt first;
        vns_flowentry_t *f = make_flow(first);
        ASSERT_NE(f, nullptr);
        // A cached permit, so that dropping the verdicts can be seen.
        verdict(first, f, VNS_ACTION_PERMIT);
        Pkt p(c.path, c.version, c.src_ltl);
        p->vns_flags = c.flags;
        // The side takes the bypass mask together with the new path, so it stays 0 in the cases
        // that re-record nothing.
        p.result.bypass_mask = 0x2;
        EXPECT_EQ(vns_update_flow_eval_ids(p.get(), f, c.direction), c.expect);
        EXPECT_EQ(f->actions_a[0], c.dropped ? VNS_ACTION_REDIRECT : VNS_ACTION_PERMIT);
        EXPECT_EQ(f->path_a, c.expect != 0 ? c.path : 7);
        EXPECT_EQ(f->version_a, c.expect != 0 ? c.version : 1);
        EXPECT_EQ(f->bypass_a, c.expect != 0 ? 0x2 : 0);
    }

    // An unrecorded side takes the packet's path and version, not its services.
    Pkt first;
    first->vns_flags = 0;
    vns_flowentry_t *f = make_flow(first);
    Pkt p(9, 3);
    p->vns_num_svcs = 4;
    p->vns_flags = KR_VNS_PKT_INGRESS | KR_VNS_PKT_EGRESS;
    // With both flags set, one call fills both empty sides. It returns 0, since there was no
    // earlier evaluation to replace, and the service counts stay 0.
    EXPECT_EQ(vns_update_flow_eval_ids(p.get(), f, 0), 0);
    EXPECT_EQ(f->path_a, 9);
    EXPECT_EQ(f->path_b, 9);
    EXPECT_EQ(f->version_b, 3);
    EXPECT_EQ(f->eval_path_b, 9);
    EXPECT_EQ(f->services_a, 0);
    EXPECT_EQ(f->services_b, 0);
}

TEST_F(FmChain, PeerRepliesRecordOrClearTheirSide)
{
    Pkt first;
    vns_flowentry_t *f = make_flow(first);
    ASSERT_NE(f, nullptr);
    Pkt out;
    out->vns_flags = KR_VNS_PKT_EGRESS;
    ASSERT_EQ(vns_record_flow_eval(out.get(), f, 1), 0);   // LTL B known from the first packet
    // A different verdict on each side, so that clearing the wrong one shows.
    verdict(first, f, VNS_ACTION_PERMIT);
    Pkt back;
    back->vns_flags = KR_VNS_PKT_EGRESS;
    verdict(back, f, VNS_ACTION_DENY);

    Pkt plain;
    // Without the peer-reply flag the call returns 0 and leaves the flow alone.
    EXPECT_EQ(vns_reset_peer_eval(plain.get(), f, 1), 0);
    EXPECT_EQ(f->actions_a[0], VNS_ACTION_PERMIT);

    // With the ingress flag, direction 1: side A from the packet, its verdicts dropped.
    Pkt in(12, 3, 55);
    in->vns_flags |= KR_VNS_PKT_PEER_REPLY;
    in.result.bypass_mask = 0x1;
    EXPECT_EQ(vns_reset_peer_eval(in.get(), f, 1), 1);
    EXPECT_EQ(f->ltl_a, 55u);
    EXPECT_EQ(f->path_a, 12);
    EXPECT_EQ(f->version_a, 3);
    EXPECT_EQ(f->eval_path_a, 12);
    // The packet's mask of 1 is not taken over, unlike in an update of the evaluation.
    EXPECT_EQ(f->bypass_a, 0);
    EXPECT_EQ(f->actions_a[0], VNS_ACTION_REDIRECT);
    // Dropping side A's verdicts leaves the deny on side B.
    EXPECT_EQ(f->actions_b[0], VNS_ACTION_DENY);

    // Without it, direction 0: side B cleared.
    Pkt eg(12, 3);
    eg->vns_flags = KR_VNS_PKT_EGRESS | KR_VNS_PKT_PEER_REPLY;
    EXPECT_EQ(vns_reset_peer_eval(eg.get(), f, 0), 1);
    // Clearing a side removes its LTL, path, version and service count, so the next egress packet
    // can record it afresh.
    EXPECT_EQ(f->ltl_b, 0u);
    EXPECT_EQ(f->path_b, 0);
    EXPECT_EQ(f->version_b, 0);
    EXPECT_EQ(f->services_b, 0);
    EXPECT_EQ(f->eval_path_b, 0);
    for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) {
        EXPECT_EQ(f->actions_b[i], VNS_ACTION_REDIRECT) << i;
        EXPECT_EQ(f->offload_b[i], 0) << i;
    }
}

TEST_F(FmChain, EgressFromAPortWithoutPathAnnouncesSideAsReplyPath)
{
    // Puts the source port into use without giving it a path; the second case uses an LTL for
    // which this was not done.
    port(kSrcLtl);
    Pkt first;
    vns_flowentry_t *f = make_flow(first);
    ASSERT_NE(f, nullptr);
    Pkt out;
    out->vns_flags = KR_VNS_PKT_EGRESS;
    ASSERT_EQ(vns_record_flow_eval(out.get(), f, 1), 0);   // LTL B known from the first packet
    Pkt back;
    back->vns_flags = KR_VNS_PKT_EGRESS;
    // Stored on side B, where the egress packets of the cases look.
    verdict(back, f, VNS_ACTION_PASSTHRU);

    struct Case {
        const char *name;
        uint32_t src_ltl;
        uint16_t path;
        uint8_t action;
        bool announced;
    };
    // The first two cases get the same cached verdict, so the announcement depends on the port
    // alone. A path that differs from the side's gives a redirect and no announcement.
    const Case cases[] = {
        {"from a port without path", kSrcLtl, 7, VNS_ACTION_PASSTHRU, true},
        {"from a port not in use", kSrcLtl + 2, 7, VNS_ACTION_PASSTHRU, false},
        {"on another path", kSrcLtl, 8, VNS_ACTION_REDIRECT, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pkt p(c.path, 1, c.src_ltl);
        p->vns_flags = KR_VNS_PKT_EGRESS;
        EXPECT_EQ(vns_get_flow_local_action(p.get(), f), c.action);
        EXPECT_EQ((p->vns_flags & KR_VNS_PKT_PEER_REPLY) != 0, c.announced);
        EXPECT_EQ(p.result.flow_id, f->fid);
    }
}

// ---- Nodes: Ferrox echo replies and TCP checks -------------------------------------------------------

class FmChainNodes : public FmChain {
protected:
    static constexpr uint16_t kFerrox = 1, kOther = 2;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FmChain::SetUp());
        // A skip in the base SetUp is not a fatal failure, so the line above lets it through.
        // Without this check the nodes would be configured on a data path that did not start.
        if (IsSkipped()) return;
        // Five check bits are configured, of which the flow manager hands out the lower three; the
        // test of the TCP checks relies on this.
        ASSERT_EQ(cfg({.index = kFerrox, .l3 = 1, .ip = ip4(10, 1, 0, 1), .type = KR_VSN_TYPE_FERROX, .tcp = 0x1F}), 0u);
        ASSERT_EQ(cfg({.index = kOther, .l3 = 1, .ip = ip4(10, 1, 0, 2), .type = 0, .tcp = 0x3}), 0u);
        // Path 7: the Ferrox node first, the other second.
        ASSERT_EQ(define({.index = 7, .svcs = {{kFerrox}, {kOther}}}), 0u);
        // Marked invalid, to show that a path which is defined but not valid is left out.
        ASSERT_EQ(define({.index = 9, .svcs = {{kOther}}, .valid = 0}), 0u);
    }
    // An ICMP packet at the given position of path 7. Type 8 is an echo request and 0 an echo
    // reply.
    static Pkt echo(uint8_t type, uint8_t position, uint16_t flags = KR_VNS_PKT_INGRESS)
    {
        Pkt p;
        p->ip_proto = 1;
        p->icmp_type = type;
        p->vns_position = position;
        p->vns_flags = flags;
        return p;
    }
};

TEST_F(FmChainNodes, ReplyActionsAreForFerroxNodesOnValidPaths)
{
    struct Case {
        const char *name;
        uint32_t path, position;
        bool use;
    };
    // Position 2 lies past the two services of the path, and position 9 and path 600 past the
    // tables, so these must answer false without reading there.
    const Case cases[] = {
        {"Ferrox at 0", 7, 0, true},     {"other node at 1", 7, 1, false}, {"past the services", 7, 2, false},
        {"past the table", 7, 9, false}, {"invalid path", 9, 0, false},    {"path 0", 0, 0, false},
        {"path 600", 600, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vns_svc_use_reply_action(c.path, c.position), c.use);
    }
}

TEST_F(FmChainNodes, EchoRepliesAtAFerroxNodeUseTheFlowsReplyAction)
{
    // The flow is made by the request, so the request's own way is direction 1.
    Pkt req = echo(8, 0);
    req->ip_proto = 1;
    req.result.flow_layer = VNS_FLOW_L3;
    vns_flowentry_t *f = make_flow(req);
    ASSERT_NE(f, nullptr);

    struct Case {
        const char *name;
        uint8_t type, position;
        int direction;
        uint16_t flags;
        bool reply;    // stored as the flow's reply action
        char side;     // else on this side at the position
    };
    // At the Ferrox node a reply in direction 1 and a request in direction 0 go to the flow's
    // single reply action. The other combinations are cached by side and position like any other
    // verdict.
    const Case cases[] = {
        {"echo reply, direction 1, Ferrox", 0, 0, 1, KR_VNS_PKT_INGRESS, true, '-'},
        {"echo request, direction 0, Ferrox", 8, 0, 0, KR_VNS_PKT_INGRESS, true, '-'},
        {"echo request, direction 0, other node", 8, 1, 0, KR_VNS_PKT_INGRESS, false, 'B'},
        {"echo request, direction 1, Ferrox", 8, 0, 1, KR_VNS_PKT_INGRESS, false, 'A'},
        {"echo reply, direction 1, other node", 0, 1, 1, KR_VNS_PKT_INGRESS, false, 'A'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one flow, so what the previous one stored is taken out first.
        f->reply_action = 0;
        f->reply_offload = 0;
        for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) {
            f->actions_a[i] = f->actions_b[i] = VNS_ACTION_REDIRECT;
            f->offload_a[i] = f->offload_b[i] = 0;
        }
        // Side B gets the path and version by hand, because the verdict of the third case is
        // stored only where they match.
        f->path_b = 7;
        f->version_b = 1;
        Pkt p = echo(c.type, c.position, c.flags);
        EXPECT_EQ(verdict(p, f, VNS_ACTION_PERMIT, c.direction), VNS_ACTION_PERMIT);
        EXPECT_EQ(f->reply_action, c.reply ? VNS_ACTION_PERMIT : 0);
        EXPECT_EQ(f->reply_offload, c.reply ? 1 : 0);
        EXPECT_EQ(f->actions_a[c.position], c.side == 'A' ? VNS_ACTION_PERMIT : VNS_ACTION_REDIRECT);
        EXPECT_EQ(f->actions_b[c.position], c.side == 'B' ? VNS_ACTION_PERMIT : VNS_ACTION_REDIRECT);
    }

    // The reply's own action at the Ferrox node: its reply action once offloaded.
    f->reply_action = VNS_ACTION_PASSTHRU;
    // Not offloaded yet, so the stored passthru must not be used and the reply is redirected. The
    // deny and abort on side A differ from it, which shows below where an answer came from.
    f->reply_offload = 0;
    f->actions_a[0] = VNS_ACTION_DENY;
    f->offload_a[0] = 1;
    f->actions_a[1] = VNS_ACTION_ABORT;
    f->offload_a[1] = 1;
    Pkt reply = echo(0, 0);
    EXPECT_EQ(vns_get_flow_local_action(reply.get(), f), VNS_ACTION_REDIRECT);
    f->reply_offload = 1;
    EXPECT_EQ(vns_get_flow_local_action(reply.get(), f), VNS_ACTION_PASSTHRU);
    EXPECT_EQ(reply.result.flow_id, f->fid);
    EXPECT_EQ(reply->vns_flags & KR_VNS_PKT_PEER_REPLY, 0);
    vns_get_flow_cached_actions(reply.get(), f);
    // Position 0 is the Ferrox node and gets the reply action; position 1 is the other node and
    // keeps the side's abort.
    EXPECT_EQ(reply.result.cached_actions[0], VNS_ACTION_PASSTHRU);
    EXPECT_EQ(reply.result.cached_actions[1], VNS_ACTION_ABORT);
    // A request at the same node takes the side's cache.
    Pkt request = echo(8, 0);
    EXPECT_EQ(vns_get_flow_local_action(request.get(), f), VNS_ACTION_DENY);
    // One line for each of the two cases that stored a reply action.
    EXPECT_EQ(dp_test::log_count("updated only for ICMP echo reply"), 2);
}

TEST_F(FmChainNodes, TcpChecksComeFromEnabledNodes)
{
    struct Case {
        const char *name;
        uint16_t node;
        bool disabled;
        bool allowed;
        uint16_t checks;
    };
    // The two answers are separate: the node of the other type is not allowed flow checks, yet its
    // configured bits 0x3 still reach the flow. From the Ferrox node's 0x1F the flow gets 0x7.
    const Case cases[] = {
        {"Ferrox", kFerrox, false, true, 0x7},
        {"other type", kOther, false, false, 0x3},
        {"disabled Ferrox", kFerrox, true, false, 0},
        {"unconfigured", 40, false, false, 0},
        {"node 300", 300, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.disabled) kr_vsn_flags_clear(vsn(c.node).flags, KR_VSN_ENABLED);
        EXPECT_EQ(vns_flowchecks_allowed(c.node), c.allowed);
        Pkt p;
        p->vsn_index = c.node;
        vns_flowentry_t *f = make_flow(p);
        ASSERT_NE(f, nullptr);
        vns_tcp_track_t track{};
        // A bit set beforehand, to show that the node's checks are added to those already there.
        track.checks = 0x100;
        vns_fm_init_tcpchecks(f, &track);
        EXPECT_EQ(track.checks, 0x100 | c.checks);
        // Restored in the same round, so that the flag does not stay cleared on the shared node
        // table.
        if (c.disabled) kr_vsn_flags_set(vsn(c.node).flags, KR_VSN_ENABLED);
    }
}

// ---- Lanyx layer-2 fragments ------------------------------------------------------------------------------

class FmChainFrags : public FmChain {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FmChain::SetUp());
        if (IsSkipped()) return;
        Pkt p;
        p.result.flow_layer = VNS_FLOW_L4;
        // One flow holds the fragments of the whole test. The halves carry their own frames and
        // are passed to it directly, without a lookup.
        flow_ = make_flow(p);
        ASSERT_NE(flow_, nullptr);
    }
    // Half of a frame the node split: the first (offset 0) starts with the
    // Ethernet header, the second carries the rest.
    static Bytes half(uint32_t seq, bool second)
    {
        Bytes b = second ? Bytes(40, 0xB0) : eth(0x0800, ipv4(6, tcp_syn()));
        // The last byte is the sequence number, so a half joined to the wrong frame shows in the
        // joined bytes.
        b.push_back((uint8_t)seq);
        return b;
    }
    std::unique_ptr<Wire> wire(uint32_t seq, bool second)
    {
        auto w = std::make_unique<Wire>(half(seq, second));
        w->result.frag_seq = seq;
        // Offset 0 marks the first half. The second's offset does not match the 55 bytes of the
        // first, and the halves join all the same.
        w->result.frag_offset = second ? 1376 : 0;
        // The sizes from half(): 14 of Ethernet, 40 of IPv4 and TCP and the sequence byte make 55,
        // and 40 and the sequence byte make 41.
        w->result.frag_len = second ? 41 : 55;
        w->ctx->vns_flags = KR_VNS_PKT_LANYX_FRAG;
        return w;
    }
    // Holds one half: -1, the flow owns the packet.
    void hold(uint32_t seq, bool second)
    {
        auto w = wire(seq, second);
        // -1 is also the answer for a refused fragment. The in-list flag and the null packet are
        // what tell that this one was taken, and they keep the Wire from freeing it.
        ASSERT_EQ(vns_l2frag_insert(w->ctx.get(), flow_), -1);
        ASSERT_NE(w->ctx->vns_flags & KR_VNS_PKT_IN_FRAGLIST, 0);
        ASSERT_EQ(w->ctx->platform_pkt, nullptr);
    }
    // Completes a held frame with its other half: the joined frame, first half first.
    void complete(uint32_t seq, bool second)
    {
        // The argument names the half that arrives now; the other one must be held already.
        auto w = wire(seq, second);
        ASSERT_EQ(vns_l2frag_insert(w->ctx.get(), flow_), 0);
        // The joined frame comes back through the context of the half that arrived last, so this
        // Wire frees it.
        ASSERT_NE(w->ctx->platform_pkt, nullptr);
        Bytes expect = half(seq, false);
        const Bytes rest = half(seq, true);
        expect.insert(expect.end(), rest.begin(), rest.end());
        EXPECT_EQ(hex(w->bytes().data(), w->bytes().size()), hex(expect.data(), expect.size()));
        EXPECT_EQ(w->ctx->vns_flags & KR_VNS_PKT_IN_FRAGLIST, 0);
    }
    uint32_t lists() const
    {
        // Follows the links, so a list that was unlinked by mistake is missing from the count.
        uint32_t n = 0;
        for (const vns_fraglist_t *l = flow_->fraglist; l != nullptr; l = l->next) n++;
        return n;
    }

    vns_flowentry_t *flow_ = nullptr;
};

TEST_F(FmChainFrags, TheHalvesOfASplitFrameJoinInOrder)
{
    for (bool second_first : {true, false}) {
        SCOPED_TRACE(second_first ? "second half first" : "first half first");
        // A new number for each order, so the second round cannot meet anything left by the first.
        const uint32_t seq = second_first ? 500 : 501;
        ASSERT_NO_FATAL_FAILURE(hold(seq, second_first));
        EXPECT_EQ(flow_->frags, 1);
        ASSERT_NE(flow_->fraglist, nullptr);
        EXPECT_EQ(flow_->fraglist->fid, flow_->fid);
        ASSERT_NO_FATAL_FAILURE(complete(seq, !second_first));
        EXPECT_EQ(flow_->frags, 0);
        // A list goes away with its last fragment and does not stay behind empty.
        EXPECT_EQ(flow_->fraglist, nullptr);
    }
}

TEST_F(FmChainFrags, AFlowHoldsTwelveFragments)
{
    // Second halves with different numbers, so none of them completes another. Twelve of them in
    // three lists make four to a list.
    for (uint32_t seq = 1; seq <= VNS_FRAGS_PERFLOW; seq++) ASSERT_NO_FATAL_FAILURE(hold(seq, true));
    EXPECT_EQ(flow_->frags, VNS_FRAGS_PERFLOW);
    EXPECT_EQ(lists(), 3u);
    auto w = wire(13, true);
    EXPECT_EQ(vns_l2frag_insert(w->ctx.get(), flow_), -1);
    // Refused and not held: the flag is clear and the packet is still there, so the caller has to
    // free it.
    EXPECT_EQ(w->ctx->vns_flags & KR_VNS_PKT_IN_FRAGLIST, 0);
    EXPECT_NE(w->ctx->platform_pkt, nullptr);
    EXPECT_EQ(flow_->frags, VNS_FRAGS_PERFLOW);
    // A frame completed makes room again.
    ASSERT_NO_FATAL_FAILURE(complete(5, false));
    // Completing frame 5 brought the count down to 11. The new half takes the place that became
    // free, so no fourth list is made.
    ASSERT_NO_FATAL_FAILURE(hold(13, true));
    EXPECT_EQ(lists(), 3u);
}

TEST_F(FmChainFrags, EmptiedListsLeaveTheOthersLinked)
{
    // Five frames waiting: four in the first list, one in the second.
    for (uint32_t seq = 1; seq <= 5; seq++) ASSERT_NO_FATAL_FAILURE(hold(seq, true));
    ASSERT_EQ(lists(), 2u);
    // Empties the first list while the second still holds frame 5. The second must remain
    // reachable from the flow, which completing frame 5 below confirms.
    for (uint32_t seq = 1; seq <= 4; seq++) ASSERT_NO_FATAL_FAILURE(complete(seq, false));
    EXPECT_EQ(lists(), 1u);
    EXPECT_EQ(flow_->frags, 1);
    ASSERT_NO_FATAL_FAILURE(complete(5, false));
    EXPECT_EQ(lists(), 0u);
    EXPECT_EQ(flow_->frags, 0);
}

TEST_F(FmChainFrags, TheSameHalfTwiceIsNotJoinedWithItself)
{
    ASSERT_NO_FATAL_FAILURE(hold(9, true));
    auto dup = wire(9, true);
    // The sequence number matches a held fragment, but both are second halves. The duplicate stays
    // with the caller, and the held one can still be completed.
    EXPECT_EQ(vns_l2frag_insert(dup->ctx.get(), flow_), -1);
    EXPECT_EQ(dup->ctx->vns_flags & KR_VNS_PKT_IN_FRAGLIST, 0);
    EXPECT_NE(dup->ctx->platform_pkt, nullptr);
    EXPECT_EQ(flow_->frags, 1);
    ASSERT_NO_FATAL_FAILURE(complete(9, false));
}

TEST_F(FmChainFrags, AFrameThatCannotBeJoinedLeavesNoHalfBehind)
{
    // Taken before the first half is held, so the count at the end covers both halves.
    const uint64_t live = vmksim_PktLiveCount();
    ASSERT_NO_FATAL_FAILURE(hold(21, true));
    {
        auto w = wire(21, false);
        // Makes the copy that joining needs fail, so both halves are present but cannot become one
        // frame.
        vmksim_PktFailAfter("vmk_PktPartialCopyWithHeadroom", 0, 1);
        EXPECT_EQ(vns_l2frag_insert(w->ctx.get(), flow_), -1);
        vmksim_PktFailClear();
        EXPECT_EQ(w->ctx->vns_flags & KR_VNS_PKT_IN_FRAGLIST, 0);
        EXPECT_NE(w->ctx->platform_pkt, nullptr);   // still the caller's to drop
        // The held half is given up with the failed join, since its partner will not come again.
        // The arriving half is freed by its Wire at the end of this block, before the packets are
        // counted.
        EXPECT_EQ(flow_->frags, 0);
        EXPECT_EQ(flow_->fraglist, nullptr);
    }
    EXPECT_EQ(vmksim_PktLiveCount(), live);
}

// A flow still holding halves when the service data path stops gives its
// packets back with its lists.
TEST_F(FmChainFrags, StoppingTheServiceDataPathFreesTheHeldFragments)
{
    const uint64_t live = vmksim_PktLiveCount();
    for (uint32_t seq = 1; seq <= 5; seq++) ASSERT_NO_FATAL_FAILURE(hold(seq, true));
    ASSERT_EQ(lists(), 2u);
    ASSERT_EQ(vmksim_PktLiveCount(), live + 5);
    // Emptying the list also keeps TearDown from locking and reading entries of tables that the
    // exit has taken down.
    flows_.clear();   // the flow is not released before the stop
    kr_vns_sdp_exit();
    started_ = false;
    EXPECT_EQ(vmksim_PktLiveCount(), live);
}

TEST_F(FmChainFrags, AFlowEntryReusedStartsWithNoFragments)
{
    for (uint32_t seq = 1; seq <= 3; seq++) ASSERT_NO_FATAL_FAILURE(hold(seq, true));
    const uint32_t index = vns_id_index(flow_->fid);
    vns_flow_pktctx_t ctx{};

    // Every other id taken, the freed entry is the next one handed out.
    std::vector<uint32_t> others;
    // Runs until the allocator answers 0, which means that no id is left.
    for (uint32_t id; (id = vns_alloc_flowid(nullptr)) != 0;) others.push_back(id);
    vns_flow_hashtable_lock(flow_->hash_index);
    // Deleted while it still holds three halves, so the entry goes back with a fragment count that
    // was not zero.
    ASSERT_EQ(vns_flowhash_delete(flow_, 1, &ctx), 0);
    vns_flow_hashtable_unlock(flow_->hash_index);
    Pkt p;
    // Another source port gives another key, so this is a new flow and not the old one found
    // again.
    p->l4_sport = 41000;
    vns_flowentry_t *again = make_flow(p);
    // Given back before the checks, so a failed one does not leave the table without ids.
    for (uint32_t id : others) vns_free_flowid(vns_id_index(id), 0, nullptr);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(vns_id_index(again->fid), index);
    // hold() works on flow_, which has to point to the new flow from here on.
    flow_ = again;
    EXPECT_EQ(flow_->frags, 0);
    // Had the old count of 3 survived, the tenth fragment would be refused, because nine more
    // already reach twelve.
    for (uint32_t seq = 1; seq <= VNS_FRAGS_PERFLOW; seq++) ASSERT_NO_FATAL_FAILURE(hold(seq, true));
}

}  // namespace
