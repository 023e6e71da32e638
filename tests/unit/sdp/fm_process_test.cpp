// Flow processing of packets on the flow manager's real tables, hash and
// "vns-flow-timer", started with the service data path on the driven clock:
// frames built byte by byte and parsed as the stages see them, their flows
// and connections made and found, the layer-2 flows aged, embryonic flows
// taken over and what a packet does to its reverse flow.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fm_flow_pairs.h"
#include "kr_platform_pkt.h"
#include "krsdpfm.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

constexpr uint64_t kFlowTickUs = 125000;   // "vns-flow-timer"
constexpr uint16_t kNode = 3;
constexpr uint16_t kPath = 7;

// ---- Frames, field by field, network byte order --------------------------------------------------

void put16(Bytes &b, uint16_t v)
{
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
void put32(Bytes &b, uint32_t v)
{
    put16(b, (uint16_t)(v >> 16));
    put16(b, (uint16_t)v);
}

Bytes ether(uint32_t dst, uint32_t src, uint16_t type, const Bytes &payload)
{
    Bytes b;
    for (uint8_t x : mac_of(dst)) b.push_back(x);
    for (uint8_t x : mac_of(src)) b.push_back(x);
    put16(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    while (b.size() < 60) b.push_back(0);
    return b;
}

// 'frag' is the flags and fragment-offset field.
Bytes ipv4(uint32_t src, uint32_t dst, uint8_t proto, const Bytes &l4, uint16_t frag = 0)
{
    Bytes b;
    b.push_back(0x45);
    b.push_back(0);
    put16(b, (uint16_t)(20 + l4.size()));
    put16(b, 0x1234);
    put16(b, frag);
    b.push_back(64);
    b.push_back(proto);
    put16(b, 0);
    put32(b, src);
    put32(b, dst);
    b.insert(b.end(), l4.begin(), l4.end());
    return b;
}

Bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags)
{
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put32(b, 1000);
    put32(b, 0);
    b.push_back(0x50);
    b.push_back(flags);
    put16(b, 8192);
    put32(b, 0);
    return b;
}

Bytes udp(uint16_t sport, uint16_t dport)
{
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put16(b, 12);
    put16(b, 0);
    put32(b, 0x61626364);
    return b;
}

Bytes icmp(uint8_t type, uint8_t code)
{
    Bytes b{type, code};
    put16(b, 0);
    put32(b, 0x00010001);
    return b;
}

Bytes arp_body()
{
    Bytes b;
    put16(b, 1);
    put16(b, 0x0800);
    b.push_back(6);
    b.push_back(4);
    put16(b, 1);
    for (int i = 0; i < 20; i++) b.push_back((uint8_t)i);
    return b;
}

constexpr uint8_t kSyn = 0x02, kAck = 0x10;

// Hosts of a case: 'n' keeps cases' flows apart.
uint32_t host_a(uint32_t n) { return ip4(10, 1, (uint8_t)n, 1); }
uint32_t host_b(uint32_t n) { return ip4(10, 2, (uint8_t)n, 2); }
uint32_t ltl_a(uint32_t n) { return 50 + n % 8; }
uint32_t ltl_b(uint32_t n) { return 60 + n % 8; }

// A frame as the service stage hands it over: parsed by the classification,
// bound to a port's path at position 0 on node kNode.
struct Pkt {
    Pkt(const Bytes &frame, uint32_t src_ltl, uint32_t dest_ltl, uint16_t vns_flags = KR_VNS_PKT_INGRESS)
    {
        kr_init_packet_context(&ctx);
        kr_packet_take(&ctx, vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 0));
        ctx.src_ltl = src_ltl;
        ctx.dest_ltl = dest_ltl;
        memcpy(ctx.dmac, &frame[0], 6);
        memcpy(ctx.smac, &frame[6], 6);
        ctx.vsn_index = kNode;
        ctx.vns_path_index = kPath;
        ctx.vns_flags = vns_flags;
        ctx.vns_num_svcs = 1;
        ctx.vns_position = 0;
        ctx.vns_path_version = 1;
        ctx.vns_result = &result;
        ctx.vns_counters = counters;
    }
    ~Pkt()
    {
        if (ctx.platform_pkt != nullptr) kr_platform_free_packet(ctx.platform_pkt);
    }
    Pkt(const Pkt &) = delete;
    Pkt &operator=(const Pkt &) = delete;

    kr_packet_ctx_t ctx{};
    kr_vns_sdp_result_t result{};
    uint8_t counters[KR_VNS_STAGE_COUNTERS] = {};
};

// A connection's packets between host A (port 40000) and host B (port 80).
std::unique_ptr<Pkt> a_to_b(uint32_t n, uint8_t proto, uint8_t tcp_flags = kSyn,
                            uint16_t vns_flags = KR_VNS_PKT_INGRESS)
{
    const Bytes l4 = proto == 6 ? tcp(40000, 80, tcp_flags) : udp(40000, 80);
    return std::make_unique<Pkt>(ether(2 + n * 16, 1 + n * 16, 0x0800, ipv4(host_a(n), host_b(n), proto, l4)),
                                 ltl_a(n), ltl_b(n), vns_flags);
}
std::unique_ptr<Pkt> b_to_a(uint32_t n, uint8_t proto, uint8_t tcp_flags = kSyn | kAck,
                            uint16_t vns_flags = KR_VNS_PKT_EGRESS)
{
    const Bytes l4 = proto == 6 ? tcp(80, 40000, tcp_flags) : udp(80, 40000);
    return std::make_unique<Pkt>(ether(1 + n * 16, 2 + n * 16, 0x0800, ipv4(host_b(n), host_a(n), proto, l4)),
                                 ltl_b(n), ltl_a(n), vns_flags);
}

struct Out {
    uint8_t action;
    vns_flow_result_t result;
    uint32_t fid;   // the packet's service result
};

Out process(Pkt &p)
{
    vns_flow_result_t r{};
    const uint8_t action = vns_flow_process_packet(&p.ctx, &r);
    EXPECT_EQ(action, r.action);
    EXPECT_EQ(p.ctx.vns_fm_stats, nullptr) << "the deltas stay published";
    return {action, r, p.result.flow_id};
}

vns_flowentry_t *flow(uint32_t fid) { return vns_fid_valid(fid) ? vns_flowtable[vns_id_index(fid)] : nullptr; }
vns_connentry_t *conn(uint32_t cid) { return vns_conntable[vns_id_index(cid)]; }

// The flow of the packet's key in 'direction', its id (0 on a miss).
uint32_t find(Pkt &p, int direction, uint8_t layer)
{
    const uint8_t saved = p.result.flow_layer;
    p.result.flow_layer = layer;
    vns_flow_key_t key;
    vns_build_flow_key(&p.ctx, &key);
    p.result.flow_layer = saved;
    if (layer == VNS_FLOW_L2) key.dst_ip = key.src_ip = 0;
    vns_flow_pktctx_t c;
    vns_flow_pktctx_start(&c, kNode, nullptr);
    uint32_t bucket = 0;
    vns_flowentry_t *fe = vns_flow_lookup(&key, &c, &bucket, direction);
    if (fe == nullptr) return 0;
    const uint32_t fid = fe->fid;
    vns_flow_hashtable_unlock(bucket);
    return fid;
}

// Runs 'f' under the flow's bucket lock, as the packet path changes it.
template <typename F> void locked(vns_flowentry_t *fe, F &&f)
{
    const uint32_t bucket = fe->hash_index;
    vns_flow_hashtable_lock(bucket);
    f();
    vns_flow_hashtable_unlock(bucket);
}

class FmProcess : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        if (vns_flowtable == nullptr || vns_flowtimer == nullptr) GTEST_SKIP() << "the flow manager did not start";
        saved_fm_ = kr_debug_print_lanyxfm;
        kr_debug_print_lanyxfm |= KR_LVL_ERROR | KR_LVL_DEBUG;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_lanyxfm = saved_fm_;
        vns_emb_flow_count = 0;
        EXPECT_EQ(vmksim_LockViolations(), 0u) << vmksim_LastLockViolation();
        Sdp::TearDown();
    }

    static std::vector<uint64_t> block(uint16_t node = kNode)
    {
        const vns_flowstatsblk_t *b = vns_flowstats_table.flowstatsblk[node];
        return b != nullptr ? std::vector<uint64_t>(b->counter, b->counter + VNS_FLOWSTATS_COUNT)
                            : std::vector<uint64_t>(VNS_FLOWSTATS_COUNT, ~0ull);
    }
    // Counter 'i' since 'before'.
    static uint64_t since(const std::vector<uint64_t> &before, uint32_t i) { return block()[i] - before[i]; }

    // Takes every free id of 'list' (a flow id list or a connection id list).
    static std::vector<uint32_t> exhaust(bool flows)
    {
        std::vector<uint32_t> taken;
        vns_flow_pktctx_t c;
        vns_flow_pktctx_start(&c, kNode, nullptr);
        for (;;) {
            const uint32_t id = flows ? vns_alloc_flowid(&c) : vns_alloc_connid(&c, c.stats);
            if (id == 0) break;
            taken.push_back(id);
        }
        return taken;
    }
    static void give_back(bool flows, const std::vector<uint32_t> &ids)
    {
        for (uint32_t id : ids) {
            if (flows)
                vns_free_flowid(vns_id_index(id), kNode, nullptr);
            else
                vns_free_connid(id, kNode, nullptr);
        }
    }

    // The embryonic flow of a node's announcement: the connection to host
    // B's port with the node's verdict permit and offload.
    struct Emb {
        uint32_t fid = 0, cid = 0;
    };
    static Emb announce(uint32_t address, uint16_t port, uint8_t protocol)
    {
        vns_emb_request_t request{};
        request.address = address;
        request.port = port;
        request.node = kNode;
        request.protocol = protocol;
        request.action = VNS_ACTION_PERMIT;
        request.offload = 1;
        EXPECT_EQ(vns_flow_create_embryonic(nullptr, &request), 0);
        Emb e;
        uint32_t bucket = 0;
        vns_flowentry_t *fe = vns_emb_flow_lookup(address, port, protocol, &bucket);
        if (fe == nullptr) return e;
        e.fid = fe->fid;
        e.cid = fe->cid;
        vns_flow_hashtable_unlock(bucket);
        return e;
    }
    static bool emb_filed(uint32_t address, uint16_t port, uint8_t protocol)
    {
        uint32_t bucket = 0;
        vns_flowentry_t *fe = vns_emb_flow_lookup(address, port, protocol, &bucket);
        if (fe == nullptr) return false;
        vns_flow_hashtable_unlock(bucket);
        return true;
    }

    uint32_t saved_fm_ = 0;
};

TEST_F(FmProcess, FirstPacketsByKind)
{
    constexpr uint32_t kIpFrag = VNS_RESULT_IPFRAG, kTcp = VNS_RESULT_TCP, kNew = VNS_RESULT_NEW_FLOW;
    struct Count {
        uint32_t index;
        uint64_t delta;
    };
    struct Case {
        const char *name;
        uint16_t ethertype;          // 0x0800 with 'ip'
        uint8_t proto;
        Bytes l4;
        uint16_t frag;
        uint16_t vns_flags;
        uint8_t action;
        uint8_t layer;               // of the flow made, 0 none
        uint32_t flags;
        std::vector<Count> counts;   // of counters 0 to 6; the others stay
    };
    const Case cases[] = {
        {"ARP", 0x0806, 0, {}, 0, KR_VNS_PKT_INGRESS, VNS_ACTION_PASSTHRU, 0, 0, {}},
        {"RARP", 0x8035, 0, {}, 0, KR_VNS_PKT_INGRESS, VNS_ACTION_PASSTHRU, 0, 0, {}},
        {"AppleTalk ARP", 0x80F3, 0, {}, 0, KR_VNS_PKT_INGRESS, VNS_ACTION_PASSTHRU, 0, 0, {}},
        {"other Ethernet II", 0x88B5, 0, {}, 0, KR_VNS_PKT_INGRESS, VNS_ACTION_REDIRECT, VNS_FLOW_L2, 0,
         {{VNS_FS_L2_CREATED, 1}}},
        {"TCP SYN", 0x0800, 6, tcp(40000, 80, kSyn), 0, KR_VNS_PKT_INGRESS, VNS_ACTION_REDIRECT, VNS_FLOW_L4,
         kTcp | kNew, {{VNS_FS_TCP_CREATED, 2}, {VNS_FS_FWD_CREATED, 1}, {VNS_FS_CONN_CREATED, 1}}},
        {"TCP first fragment", 0x0800, 6, tcp(40000, 80, kSyn), 0x2000, KR_VNS_PKT_INGRESS, VNS_ACTION_REDIRECT,
         VNS_FLOW_L3, kIpFrag | kTcp | kNew,
         {{VNS_FS_L3_CREATED, 2}, {VNS_FS_FWD_CREATED, 1}, {VNS_FS_CONN_CREATED, 1}}},
        {"TCP later fragment", 0x0800, 6, Bytes(24, 0x55), 0x00B9, KR_VNS_PKT_INGRESS, VNS_ACTION_REDIRECT,
         VNS_FLOW_L3, kIpFrag | kTcp | kNew,
         {{VNS_FS_L3_CREATED, 2}, {VNS_FS_FWD_CREATED, 1}, {VNS_FS_CONN_CREATED, 1}}},
        {"UDP asking offload", 0x0800, 17, udp(40000, 80), 0, KR_VNS_PKT_INGRESS | KR_VNS_PKT_OFFLOAD,
         VNS_ACTION_REDIRECT, VNS_FLOW_L4, VNS_RESULT_OFFLOAD | kNew,
         {{VNS_FS_UDP_CREATED, 2}, {VNS_FS_FWD_CREATED, 1}, {VNS_FS_CONN_CREATED, 1}}},
        {"ICMP echo request", 0x0800, 1, icmp(8, 0), 0, KR_VNS_PKT_INGRESS, VNS_ACTION_REDIRECT, VNS_FLOW_L3, kNew,
         {{VNS_FS_L3_CREATED, 2}, {VNS_FS_FWD_CREATED, 1}, {VNS_FS_CONN_CREATED, 1}}},
        {"ICMP time exceeded", 0x0800, 1, icmp(11, 0), 0, KR_VNS_PKT_INGRESS, VNS_ACTION_REDIRECT, 0, 0, {}},
        {"ICMP unreachable", 0x0800, 1, icmp(3, 1), 0, KR_VNS_PKT_INGRESS, VNS_ACTION_REDIRECT, 0, 0, {}},
        {"ICMP time exceeded, first fragment", 0x0800, 1, icmp(11, 0), 0x2000, KR_VNS_PKT_INGRESS,
         VNS_ACTION_REDIRECT, 0, kIpFrag, {}},
        {"ICMP time exceeded, later fragment", 0x0800, 1, Bytes(16, 0), 0x0010, KR_VNS_PKT_INGRESS,
         VNS_ACTION_REDIRECT, VNS_FLOW_L3, kIpFrag | kNew,
         {{VNS_FS_L3_CREATED, 2}, {VNS_FS_FWD_CREATED, 1}, {VNS_FS_CONN_CREATED, 1}}},
        {"IPv4 protocol 50", 0x0800, 50, Bytes(16, 0x33), 0, KR_VNS_PKT_INGRESS, VNS_ACTION_REDIRECT, VNS_FLOW_L3,
         kNew, {{VNS_FS_L3_CREATED, 2}, {VNS_FS_FWD_CREATED, 1}, {VNS_FS_CONN_CREATED, 1}}},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n++;
        const Bytes payload = c.ethertype == 0x0800 ? ipv4(host_a(n), host_b(n), c.proto, c.l4, c.frag)
                              : c.ethertype == 0x0806 || c.ethertype == 0x8035 || c.ethertype == 0x80F3
                                  ? arp_body()
                                  : Bytes(46, 0xAA);
        Pkt p(ether(2 + n * 16, 1 + n * 16, c.ethertype, payload), ltl_a(n), ltl_b(n), c.vns_flags);
        const auto before = block();
        const uint32_t fids_free = fm_pairs::free_ids(vns_fid_fl);
        const Out out = process(p);
        EXPECT_EQ(out.action, c.action);
        EXPECT_EQ(p.result.local_action, c.action);
        EXPECT_EQ(out.result.flags, c.flags);
        for (uint32_t i = VNS_FS_TCP_CREATED; i <= VNS_FS_CONN_CREATED; i++) {
            uint64_t want = 0;
            for (const Count &k : c.counts)
                if (k.index == i) want = k.delta;
            EXPECT_EQ(since(before, i), want) << "counter " << i;
        }
        if (c.layer == 0) {
            EXPECT_EQ(out.fid, 0u);
            EXPECT_EQ(fm_pairs::free_ids(vns_fid_fl), fids_free) << "a flow was made";
            continue;
        }
        ASSERT_TRUE(vns_fid_valid(out.fid)) << out.fid;
        EXPECT_EQ(find(p, 1, c.layer), out.fid) << "the packet's own flow";
        const vns_flowentry_t *fe = flow(out.fid);
        EXPECT_EQ(fe->layer, c.layer);
        EXPECT_EQ(fe->bytes, p.ctx.length);
        if (c.layer == VNS_FLOW_L2) {
            EXPECT_EQ(fe->cid, 0u) << "a layer-2 flow has no connection";
            EXPECT_EQ(fe->timer.expiry - vns_flowtimer->tick, 32u);
            EXPECT_EQ(fe->activity, 1u);
        } else {
            EXPECT_EQ(fe->slot, 1u);
            EXPECT_NE(find(p, 0, c.layer), 0u) << "the reply's flow";
        }
    }
}

TEST_F(FmProcess, ConnectionsHoldTheReplyInSlotZero)
{
    for (const uint8_t proto : {uint8_t{6}, uint8_t{17}}) {
        SCOPED_TRACE(proto == 6 ? "TCP" : "UDP");
        const uint32_t n = proto;
        const uint32_t created = proto == 6 ? VNS_FS_TCP_CREATED : VNS_FS_UDP_CREATED;

        auto first = a_to_b(n, proto);
        auto before = block();
        const Out one = process(*first);
        ASSERT_TRUE(vns_fid_valid(one.fid));
        EXPECT_EQ(since(before, VNS_FS_CONN_CREATED), 1u);
        EXPECT_EQ(since(before, VNS_FS_FWD_CREATED), 1u);
        EXPECT_NE(one.result.flags & VNS_RESULT_NEW_FLOW, 0u);
        const vns_flowentry_t *fwd = flow(one.fid);
        const uint32_t cid = fwd->cid;
        ASSERT_NE(conn(cid), nullptr);
        EXPECT_EQ(fwd->slot, 1u);
        EXPECT_EQ(conn(cid)->fid[1], one.fid);
        const uint32_t rev_fid = conn(cid)->fid[0];
        ASSERT_TRUE(vns_fid_valid(rev_fid));
        EXPECT_EQ(flow(rev_fid)->slot, 0u);
        EXPECT_EQ(flow(rev_fid)->cid, cid);
        EXPECT_EQ(flow(rev_fid)->addr_a, host_b(n)) << "the reply's source is its endpoint A";

        // Later packets of either direction find their flows.
        auto again = a_to_b(n, proto, kAck);
        before = block();
        EXPECT_EQ(process(*again).fid, one.fid);
        auto reply = b_to_a(n, proto);
        const Out back = process(*reply);
        EXPECT_EQ(back.fid, rev_fid) << "the reply finds the flow made with the connection";
        EXPECT_EQ(back.result.flags & VNS_RESULT_NEW_FLOW, 0u);
        for (uint32_t i : {created, (uint32_t)VNS_FS_FWD_CREATED, (uint32_t)VNS_FS_CONN_CREATED})
            EXPECT_EQ(since(before, i), 0u) << "counter " << i;
        EXPECT_EQ(since(before, VNS_FS_LOOKUP_HIT), 2u);

        // With the slot-0 flow gone, a reply makes a new one in the same connection.
        vns_flow_pktctx_t c;
        vns_flow_pktctx_start(&c, kNode, nullptr);
        locked(flow(rev_fid), [&] { fm_pairs::release_locked(flow(rev_fid), c); });
        ASSERT_EQ(find(*reply, 1, VNS_FLOW_L4), 0u);
        ASSERT_EQ(conn(cid)->in_use, 1u) << "slot 1 keeps the connection";
        auto reply2 = b_to_a(n, proto, kAck);
        before = block();
        const Out remade = process(*reply2);
        ASSERT_TRUE(vns_fid_valid(remade.fid));
        EXPECT_EQ(since(before, VNS_FS_FWD_CREATED), 1u);
        EXPECT_EQ(since(before, VNS_FS_CONN_CREATED), 0u);
        EXPECT_EQ(since(before, created), 1u);
        EXPECT_NE(remade.result.flags & VNS_RESULT_NEW_FLOW, 0u);
        EXPECT_EQ(flow(remade.fid)->slot, 0u);
        EXPECT_EQ(flow(remade.fid)->cid, cid);
        EXPECT_EQ(conn(cid)->fid[0], remade.fid);
        EXPECT_EQ(conn(cid)->fid[1], one.fid);
    }
}

TEST_F(FmProcess, NoIdLeftRedirectsAndMakesNothing)
{
    struct Case {
        const char *name;
        bool flows;          // exhaust flow ids, else connection ids
        uint32_t counter;
    };
    const Case cases[] = {
        {"all 65,535 connection ids in use", false, VNS_FS_NO_CID},
        {"all flow ids in use", true, VNS_FS_NO_FID},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> taken = exhaust(c.flows);
        if (!c.flows) {
            EXPECT_EQ(taken.size(), VNS_CONN_TABLE_SIZE - 1);
        }
        const uint32_t cids_free = fm_pairs::free_ids(vns_cid_fl);
        const uint32_t fids_free = fm_pairs::free_ids(vns_fid_fl);
        auto p = a_to_b(++n, 6);
        const auto before = block();
        const Out out = process(*p);
        EXPECT_EQ(out.action, VNS_ACTION_REDIRECT);
        EXPECT_EQ(out.fid, 0u);
        EXPECT_EQ(out.result.flags & VNS_RESULT_NEW_FLOW, 0u);
        EXPECT_EQ(since(before, c.counter), 1u);
        EXPECT_EQ(since(before, VNS_FS_CONN_CREATED), 0u);
        EXPECT_EQ(fm_pairs::free_ids(vns_cid_fl), cids_free) << "a connection id was kept";
        EXPECT_EQ(fm_pairs::free_ids(vns_fid_fl), fids_free) << "a flow id was kept";
        EXPECT_EQ(find(*p, 0, VNS_FLOW_L4), 0u);
        EXPECT_EQ(find(*p, 1, VNS_FLOW_L4), 0u);
        give_back(c.flows, taken);
        EXPECT_TRUE(vns_fid_valid(process(*a_to_b(n, 6, kSyn)).fid)) << "made once ids are back";
    }
}

TEST_F(FmProcess, LayerTwoFlowsAgeOut)
{
    Pkt p(ether(2, 1, 0x88B5, Bytes(46, 0xAA)), 50, 60);
    const auto before = block();
    const uint32_t fid = process(p).fid;
    ASSERT_TRUE(vns_fid_valid(fid));
    const vns_flowentry_t *fe = flow(fid);

    // The packet that made it counts as seen: the first expiry re-arms it.
    ASSERT_TRUE(vmksim_ClockAdvance(32 * kFlowTickUs));
    EXPECT_EQ(since(before, VNS_FS_L2_TIMEOUT), 1u);
    EXPECT_EQ(find(p, 1, VNS_FLOW_L2), fid);
    EXPECT_EQ(fe->in_use, 1u);
    EXPECT_NE(fe->timer.flags & AID_TIMER_ARMED, 0u);
    EXPECT_EQ(fe->timer.expiry - vns_flowtimer->tick, 32u);

    // Nothing since: the next one deletes it.
    ASSERT_TRUE(vmksim_ClockAdvance(32 * kFlowTickUs));
    EXPECT_EQ(since(before, VNS_FS_L2_TIMEOUT), 2u);
    EXPECT_EQ(since(before, VNS_FS_L2_DESTROYED), 1u);
    EXPECT_EQ(fe->in_use, 0u);
    EXPECT_EQ(find(p, 1, VNS_FLOW_L2), 0u);
}

TEST_F(FmProcess, EmbryonicFlows)
{
    struct Case {
        const char *name;
        bool conn_first;     // the connection exists before the node's announcement
        bool no_flow_ids;    // none left for the reverse flow
    };
    const Case cases[] = {
        {"the first packet takes it over", false, false},
        {"a packet of a connection that exists gives it up", true, false},
        {"no flow id for the reverse flow gives it up", false, true},
    };
    uint32_t n = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n++;
        uint32_t existing = 0;
        if (c.conn_first) existing = process(*a_to_b(n, 6)).fid;
        const Emb e = announce(host_b(n), 80, 6);
        ASSERT_TRUE(vns_fid_valid(e.fid));
        ASSERT_EQ(vns_emb_flow_count.load(), 1u);
        const std::vector<uint32_t> taken = c.no_flow_ids ? exhaust(true) : std::vector<uint32_t>{};

        auto p = a_to_b(n, 6, c.conn_first ? kAck : kSyn, KR_VNS_PKT_INGRESS | KR_VNS_PKT_OFFLOAD);
        p->result.verdict = VNS_ACTION_PERMIT;
        const auto before = block();
        const uint32_t fids_free = fm_pairs::free_ids(vns_fid_fl);
        const uint32_t cids_free = fm_pairs::free_ids(vns_cid_fl);
        const Out out = process(*p);
        EXPECT_EQ(vns_emb_flow_count.load(), 0u);
        EXPECT_FALSE(emb_filed(host_b(n), 80, 6));

        if (!c.conn_first && !c.no_flow_ids) {
            ASSERT_EQ(out.fid, e.fid) << "the flow keeps the announced id";
            EXPECT_EQ(out.action, VNS_ACTION_PERMIT) << "the node's verdict rules the first packet";
            const vns_flowentry_t *fwd = flow(e.fid);
            EXPECT_EQ(fwd->cid, e.cid);
            EXPECT_EQ(fwd->slot, 1u);
            EXPECT_EQ(fwd->flags & VNS_FLOW_EMBRYONIC, 0u);
            EXPECT_EQ(find(*p, 1, VNS_FLOW_L4), e.fid);
            EXPECT_EQ(since(before, VNS_FS_EMB_FORWARD), 1u);
            EXPECT_EQ(since(before, VNS_FS_FWD_CREATED), 1u);
            EXPECT_EQ(since(before, VNS_FS_CONN_CREATED), 1u);
            EXPECT_EQ(fm_pairs::free_ids(vns_cid_fl), cids_free) << "the announced connection is used";
            const vns_connentry_t *ce = conn(e.cid);
            EXPECT_EQ(ce->fid[1], e.fid);
            const vns_flowentry_t *rev = flow(ce->fid[0]);
            ASSERT_NE(rev, nullptr);
            EXPECT_EQ(rev->cid, e.cid);
            // The node's verdict for the connection is the reply's too.
            EXPECT_EQ(rev->actions_a[0], VNS_ACTION_PERMIT);
            EXPECT_EQ(rev->actions_b[0], VNS_ACTION_PERMIT);
            EXPECT_EQ(rev->offload_a[0], 1u);
            EXPECT_EQ(rev->offload_b[0], 1u);
            continue;
        }
        // Given up: the flow, its id and its connection are all back.
        EXPECT_EQ(flow(e.fid)->in_use, 0u);
        EXPECT_EQ(flow(e.fid)->flags & VNS_FLOW_EMBRYONIC, 0u);
        EXPECT_EQ(conn(e.cid)->in_use, 0u);
        EXPECT_EQ(fm_pairs::free_ids(vns_cid_fl), cids_free + 1);
        EXPECT_EQ(since(before, VNS_FS_EMB_FORWARD), 0u);
        if (c.conn_first) {
            EXPECT_EQ(out.fid, existing);
            EXPECT_EQ(fm_pairs::free_ids(vns_fid_fl), fids_free + 1);
            continue;
        }
        EXPECT_EQ(out.action, VNS_ACTION_REDIRECT);
        EXPECT_EQ(out.fid, 0u);
        EXPECT_EQ(fm_pairs::free_ids(vns_fid_fl), 1u) << "the embryonic flow's id was lost";
        give_back(true, taken);
        // Its index is the next one handed out: the flow made there carries no
        // verdict of the announcement.
        auto next = a_to_b(n + 100, 6);
        const Out made = process(*next);
        ASSERT_TRUE(vns_fid_valid(made.fid));
        const vns_connentry_t *ce = conn(flow(made.fid)->cid);
        ASSERT_EQ(vns_id_index(ce->fid[0]), vns_id_index(e.fid));
        EXPECT_EQ(flow(ce->fid[0])->actions_a[0], VNS_ACTION_REDIRECT);
        EXPECT_EQ(flow(ce->fid[0])->offload_a[0], 0u);
    }
}

TEST_F(FmProcess, APacketChangesItsFlowAndTheReverse)
{
    struct Case {
        const char *name;
        uint16_t vns_flags;
        uint32_t flow_flags;   // set on the packet's flow before
        uint8_t action;
        bool kept;             // the flow outlives the packet
    };
    const Case cases[] = {
        {"deny-next drops one packet", KR_VNS_PKT_INGRESS, VNS_FLOW_DENY_NEXT, VNS_ACTION_DENY, true},
        {"a marked flow is released by a packet leaving", KR_VNS_PKT_EGRESS, VNS_FLOW_DELETE, VNS_ACTION_REDIRECT,
         false},
        {"a peer reply re-records side A", KR_VNS_PKT_INGRESS | KR_VNS_PKT_PEER_REPLY, 0, VNS_ACTION_REDIRECT, true},
        {"a peer reply leaving clears side A", KR_VNS_PKT_EGRESS | KR_VNS_PKT_PEER_REPLY, 0, VNS_ACTION_REDIRECT,
         true},
    };
    uint32_t n = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t fid = process(*a_to_b(++n, 6)).fid;
        ASSERT_TRUE(vns_fid_valid(fid));
        vns_flowentry_t *fe = flow(fid);
        const uint32_t rev_fid = conn(fe->cid)->fid[0];
        vns_flowentry_t *rev = flow(rev_fid);
        locked(fe, [&] {
            fe->flags |= c.flow_flags;
            fe->actions_a[0] = VNS_ACTION_PERMIT;
            fe->offload_a[0] = 1;
        });
        const uint32_t bytes = fe->bytes;

        auto p = a_to_b(n, 6, kAck, c.vns_flags);
        if ((c.vns_flags & KR_VNS_PKT_PEER_REPLY) != 0) {
            p->ctx.vns_path_index = 9;
            p->ctx.vns_path_version = 2;
        }
        const Out out = process(*p);
        EXPECT_EQ(out.action, c.action);
        if (!c.kept) {
            EXPECT_EQ(out.fid, 0u);
            EXPECT_EQ(fe->in_use, 0u);
            EXPECT_EQ(fe->bytes, bytes) << "the released flow was written";
            EXPECT_EQ(find(*p, 1, VNS_FLOW_L4), 0u);
            continue;
        }
        EXPECT_EQ(out.fid, fid);
        EXPECT_EQ(fe->bytes, bytes + p->ctx.length);
        EXPECT_EQ(fe->flags & VNS_FLOW_DENY_NEXT, 0u);
        if ((c.vns_flags & KR_VNS_PKT_PEER_REPLY) == 0) {
            EXPECT_EQ(process(*a_to_b(n, 6, kAck)).action, VNS_ACTION_PERMIT) << "only one packet is denied";
            continue;
        }
        const bool in = (c.vns_flags & KR_VNS_PKT_INGRESS) != 0;
        EXPECT_EQ(fe->ltl_a, in ? ltl_a(n) : 0u);
        EXPECT_EQ(fe->path_a, in ? 9u : 0u);
        EXPECT_EQ(fe->eval_path_a, in ? 9u : 0u);
        EXPECT_EQ(fe->version_a, in ? 2u : 0u);
        EXPECT_EQ(fe->services_a, in ? 1u : 0u);
        EXPECT_EQ(fe->actions_a[0], VNS_ACTION_REDIRECT);
        EXPECT_EQ(fe->offload_a[0], 0u);
        // The reverse flow's side B is the same side of the connection.
        EXPECT_EQ(rev->ltl_b, in ? ltl_b(n) : 0u);
        EXPECT_EQ(rev->path_b, in ? 9u : 0u);
        EXPECT_EQ(rev->version_b, in ? 2u : 0u);
    }
}

}  // namespace
