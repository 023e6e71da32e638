// The flow manager's queries and clearing on its real tables: connections
// made by frames handed to stage 2 of bound ports (and a node's answer,
// written by the service-node test peer, through stage 22), read back with
// operations 714 and 572 and compared byte for byte with records written
// here from their layout; paging through the connection table; a node's
// flow counters through operation 563; clearing the counters and the whole
// table through operation 454; and the replies as the agent's codec carries
// them to the supervisor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fm_flow_pairs.h"
#include "kr_bytes.h"
#include "krheap.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krpixmtable.h"
#include "krsdp_neighbours.h"
#include "krsdpfm.h"
#include "lanyx_peer.h"
#include "lanyx_test_util.h"
#include "sup_vsn.h"
#include "vns_agent_codecs.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;
using lanyx_test::CtxPtr;
using lanyx_test::ipv4_checksum;

constexpr uint32_t kVm = 60, kOther = 61, kThird = 62;
constexpr uint32_t kNodePort = 63;   // where the nodes send from
constexpr uint16_t kNode = 1, kNode2 = 2, kPath = 1, kPath2 = 2, kBd = 10;
const Mac kPortMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};
const Mac kNodeMac = {0x00, 0x0c, 0x29, 0x00, 0x00, 0x01}, kNode2Mac = {0x00, 0x0c, 0x29, 0x00, 0x00, 0x02};
const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3c}, kOtherMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3d};
constexpr uint32_t kGltlBase = 0x01000000;
const uint32_t kHostA = ip4(10, 1, 0, 5), kHostB = ip4(10, 1, 0, 6);
constexpr uint32_t kSynLen = 60;
constexpr uint8_t kSyn = 0x02;

constexpr uint32_t kHead = 12, kRec = 106;

// A frame from host A to host B: a TCP SYN with sequence number 'seq' (no
// payload, the frame padded), or a UDP datagram filling the frame.
Bytes frame(uint8_t proto, uint16_t sport, uint16_t dport, uint32_t seq = 0, uint32_t len = kSynLen)
{
    Bytes f(len, 0);
    memcpy(f.data(), kOtherMac.data(), 6);
    memcpy(f.data() + 6, kVmMac.data(), 6);
    kr_put_be16(f.data() + 12, 0x0800);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(proto == 6 ? 40 : len - 14));
    ip[8] = 64;
    ip[9] = proto;
    kr_put_be32(ip + 12, kHostA);
    kr_put_be32(ip + 16, kHostB);
    ipv4_checksum(ip);
    kr_put_be16(ip + 20, sport);
    kr_put_be16(ip + 22, dport);
    if (proto == 6) {
        kr_put_be32(ip + 24, seq);
        ip[32] = 0x50;
        ip[33] = kSyn;
        kr_put_be16(ip + 34, 8192);
    } else {
        kr_put_be16(ip + 24, (uint16_t)(len - 34));
    }
    return f;
}

// A record's fields, put where the layout says, little-endian.
struct Rec {
    Bytes b = Bytes(kRec, 0);
    Rec &u8(size_t at, uint8_t v) { b[at] = v; return *this; }
    Rec &u16(size_t at, uint16_t v) { kr_put_le16(&b[at], v); return *this; }
    Rec &u32(size_t at, uint32_t v) { kr_put_le32(&b[at], v); return *this; }
    Rec &u64(size_t at, uint64_t v) { kr_put_le64(&b[at], v); return *this; }
};

class FmQuery : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        if (vns_flowtable == nullptr) GTEST_SKIP() << "the flow manager did not start";
        memcpy(port(KR_LTL_SDP)->mac, kPortMac.data(), 6);
        for (uint32_t ltl : {kVm, kOther, kThird}) ASSERT_NE(port(ltl), nullptr);
        ASSERT_NO_FATAL_FAILURE(arp_knows(kBd, ip4(10, 9, 0, 1), kNodeMac));
        for (const auto &[index, mac] : {std::pair{kNode, kNodeMac}, std::pair{kNode2, kNode2Mac}}) {
            ASSERT_EQ(cfg({.index = index, .ip = ip4(10, 9, 0, (uint8_t)index), .type = KR_VSN_TYPE_FERROX, .bd = kBd}),
                      0u);
            ASSERT_EQ(vsn_mac(index, mac), 0u);
            ASSERT_NO_FATAL_FAILURE(mac_on_port(kBd, mac, kNodePort));
            kr_vsn_set(vsn(index).version, 1);
        }
        ASSERT_EQ(define({.index = kPath, .svcs = {{kNode, 77}}}), 0u);
        ASSERT_EQ(define({.index = kPath2, .svcs = {{kNode2, 78}}}), 0u);
        ASSERT_EQ(bind(kVm, kPath), 0);
        ASSERT_EQ(bind(kThird, kPath2), 0);
        // The ports as a node names them in its answers.
        for (uint32_t ltl : {kVm, kOther}) {
            uint8_t buf[4];
            kr_put_le32(buf, ltl);
            ASSERT_EQ(kr_pixm_gltl_set_lltl(kGltlBase | ltl, buf), 0);
            kr_get_valid_port_entry(ltl)->gltl = kr_get_valid_port_entry(ltl)->veth_if_index = kGltlBase | ltl;
        }
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        for (CtxPtr &c : ctxs_)
            if (c->platform_pkt != nullptr) kr_platform_free_packet(c->platform_pkt);
        ctxs_.clear();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "a packet was leaked or freed twice";
        EXPECT_EQ(vmksim_LockViolations(), 0u) << vmksim_LastLockViolation();
        vns_emb_flow_count = 0;
        Sdp::TearDown();
    }

    // A context over a new packet of 'f' from 'src' toward kOther.
    kr_packet_ctx_t *ctx(const Bytes &f, uint32_t src, uint32_t dest = kOther)
    {
        size_t size = KR_PACKET_CTX_LIST_OFFSET + kr_platform_pktlist_struct_size();
        size = (size + 63) & ~(size_t)63;
        void *mem = std::aligned_alloc(64, size);
        memset(mem, 0, size);
        auto *c = static_cast<kr_packet_ctx_t *>(mem);
        kr_init_packet_context(c);
        ctxs_.emplace_back(c);
        kr_packet_setup_context(c, vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 128), src);
        c->dest_ltl = dest;
        c->bd = kBd;
        c->vlan = kr_bd_table[kBd].vlan;
        return c;
    }
    // Stage 2 of 'src' takes the frame: a new connection redirected to the
    // node. The encapsulated request, or empty.
    Bytes send(const Bytes &f, uint32_t src = kVm)
    {
        kr_packet_ctx_t *c = ctx(f, src);
        EXPECT_EQ(kr_vns_sdp_ingress_stage(c), 0u);
        if (kr_platform_packet_length(c->platform_pkt) != f.size() + 22 + 52) {
            ADD_FAILURE() << "not redirected to the node";
            return {};
        }
        Bytes out(kr_platform_packet_length(c->platform_pkt));
        EXPECT_EQ(kr_platform_copy_unmapped(c->platform_pkt, (uint32_t)out.size(), 0, out.data()), 0);
        return out;
    }
    // The peer can answer as a node.
    static bool peer_usable() { return lanyx_test::have_crcmod(); }
    // A SYN of connection 'sport' to node 1, whose permit (offloaded) the
    // service-node test peer writes and stage 22 stores.
    void answered_syn(uint16_t sport)
    {
        const Bytes request = send(frame(6, sport, 80, 1000));
        ASSERT_FALSE(request.empty());
        const std::string rules = "/tmp/fm_query_rules." + std::to_string(getpid()) + ".json";
        std::ofstream(rules) << R"([{"ethertype":2048,"proto":6,"verdict":"permit","offload":true}])";
        lanyx_peer::Peer peer({"--mode", "pipe", "--rules", rules, "--node-index", std::to_string(kNode)});
        ASSERT_TRUE(peer.running());
        std::vector<Bytes> answers;
        const bool answered = peer.exchange(request, &answers);
        unlink(rules.c_str());
        ASSERT_TRUE(answered);
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_EQ(kr_vns_sdp_intport_egress_stage(ctx(answers[0], kNodePort, KR_LTL_SDP)), 0u) << "the node's permit";
    }

    // Connections 'first' to 'first + n - 1' (the source port) from 'src'.
    void connections(uint16_t first, uint32_t n, uint32_t src = kVm, uint8_t proto = 6)
    {
        for (uint32_t i = 0; i < n; i++) ASSERT_FALSE(send(frame(proto, (uint16_t)(first + i), 80, 1000), src).empty());
    }

    // A listing through operation 714 (node) or 572 (path): the status, and
    // the reply when it is 0.
    struct Listing {
        uint32_t rc = 99;
        uint64_t resume = 0;
        uint32_t count = 0;
        std::vector<Bytes> recs;
    };
    static Listing list(bool by_path, uint32_t index, uint64_t start, uint32_t n)
    {
        Bytes buf(kHead + kRec * n, 0xEE);
        kr_put_le64(&buf[0], start);
        kr_put_le32(&buf[8], n);
        uint32_t length = (uint32_t)buf.size();
        Listing l;
        l.rc = by_path ? kr_vns_sdp_get_conns_v2(index, buf.data(), &length)
                       : kr_vns_sdp_get_conns(index, buf.data(), &length);
        if (l.rc != 0) return l;
        EXPECT_EQ(length, buf.size()) << "the whole buffer goes back";
        l.resume = kr_get_le64(&buf[0]);
        l.count = kr_get_le32(&buf[8]);
        for (uint32_t i = 0; i < l.count && i < n; i++)
            l.recs.emplace_back(buf.begin() + kHead + kRec * i, buf.begin() + kHead + kRec * (i + 1));
        for (size_t at = kHead + kRec * l.count; at < buf.size(); at++)
            if (buf[at] != 0xEE) {
                ADD_FAILURE() << "byte " << at << " past the records written";
                break;
            }
        return l;
    }
    // Every connection of 'index', paging 'n' at a time: their ids in order.
    static std::vector<uint32_t> all(bool by_path, uint32_t index, uint32_t n, uint32_t *calls = nullptr)
    {
        std::vector<uint32_t> ids;
        uint64_t at = 0;
        uint32_t k = 0;
        do {
            const Listing l = list(by_path, index, at, n);
            EXPECT_EQ(l.rc, 0u);
            EXPECT_LE(l.count, n);
            for (const Bytes &r : l.recs) ids.push_back(kr_get_le32(&r[0]));
            if (l.resume != 0) {
                EXPECT_EQ(l.count, n) << "stopped early only when full";
                if (!ids.empty()) {
                    EXPECT_GT(l.resume, vns_id_index(ids.back()));
                }
            }
            at = l.resume;
            k++;
        } while (at != 0 && k < 100000);
        if (calls != nullptr) *calls = k;
        return ids;
    }

    // The connections in use, by table position.
    static std::vector<vns_connentry_t *> in_use()
    {
        std::vector<vns_connentry_t *> out;
        for (uint32_t i = 1; i < VNS_CONN_TABLE_SIZE; i++)
            if (vns_conntable[i] != nullptr && vns_conntable[i]->in_use != 0) out.push_back(vns_conntable[i]);
        return out;
    }
    static vns_flowentry_t *flow(uint32_t fid) { return vns_fid_valid(fid) ? vns_flowtable[vns_id_index(fid)] : nullptr; }
    static vns_connentry_t *conn_of_port(uint16_t sport)
    {
        for (vns_connentry_t *c : in_use()) {
            const vns_flowentry_t *f = flow(c->fid[1]);
            if (f != nullptr && f->port_a == sport) return c;
        }
        return nullptr;
    }
    // Releases a flow with the flow manager's own routines, as its expiry
    // would, the deltas going to its node's block.
    static void release(vns_flowentry_t *f)
    {
        vns_flow_pktctx_t c;
        vns_flow_pktctx_start(&c, f->node_index, nullptr);
        const uint32_t bucket = f->hash_index;
        vns_flow_hashtable_lock(bucket);
        fm_pairs::release_locked(f, c);
        vns_flow_hashtable_unlock(bucket);
        vns_flow_pktctx_finish(&c, nullptr);
    }
    static uint64_t counter(uint16_t node, uint32_t i) { return vns_flowstats_table.flowstatsblk[node]->counter[i]; }
    static uint32_t op454(uint32_t operation, uint32_t first)
    {
        uint8_t rec[8] = {};
        kr_put_le32(rec, first);
        return kr_vns_sdp_set(operation, rec);
    }

    std::deque<CtxPtr> ctxs_;
    uint64_t live_ = 0;
};

// ---- The records ------------------------------------------------------------------------------------

TEST_F(FmQuery, OnlyABufferOfTheRecordsCountIsTaken)
{
    ASSERT_NO_FATAL_FAILURE(connections(5000, 3));
    struct Case {
        const char *name;
        uint32_t count, length, rc;
    };
    const Case cases[] = {
        {"three records", 3, kHead + kRec * 3, 0},
        {"one record", 1, kHead + kRec, 0},
        {"count 0", 0, kHead + kRec * 3, 2},
        {"count 0 in the head alone", 0, kHead, 2},
        {"one byte short", 3, kHead + kRec * 3 - 1, 2},
        {"one byte more", 3, kHead + kRec * 3 + 1, 2},
        {"a count the buffer does not hold", 4, kHead + kRec * 3, 2},
        {"shorter than the head", 0, 11, 2},
        {"a count whose size wraps 32 bits", 0x80000003, kHead + kRec * 3, 2},
    };
    for (bool by_path : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(by_path ? "op 572, " : "op 714, ") + c.name);
            Bytes buf(kHead + kRec * 4, 0xEE);
            kr_put_le64(&buf[0], 0);
            kr_put_le32(&buf[8], c.count);
            uint32_t length = c.length;
            const uint32_t rc = by_path ? kr_vns_sdp_get_conns_v2(kPath, buf.data(), &length)
                                        : kr_vns_sdp_get_conns(kNode, buf.data(), &length);
            EXPECT_EQ(rc, c.rc);
            if (rc == 0) {
                EXPECT_EQ(kr_get_le32(&buf[8]), std::min(c.count, 3u));
            } else {
                EXPECT_EQ(kr_get_le32(&buf[8]), c.count) << "the head untouched";
                EXPECT_EQ(buf[kHead], 0xEE) << "nothing written";
            }
        }
        uint32_t length = kHead + kRec;
        EXPECT_EQ(by_path ? kr_vns_sdp_get_conns_v2(kPath, nullptr, &length) : kr_vns_sdp_get_conns(kNode, nullptr, &length),
                  2u);
        Bytes buf(kHead + kRec, 0);
        kr_put_le32(&buf[8], 1);
        EXPECT_EQ(by_path ? kr_vns_sdp_get_conns_v2(kPath, buf.data(), nullptr) : kr_vns_sdp_get_conns(kNode, buf.data(), nullptr),
                  2u);
    }
}

// A TCP connection answered by the node (side A's verdict cached) and a UDP
// one, each listed by its node and by its path.
TEST_F(FmQuery, RecordsOfRealConnectionsByteForByte)
{
    if (!peer_usable()) GTEST_SKIP() << "python3-crcmod is needed for the service-node peer's answer";
    ASSERT_NO_FATAL_FAILURE(answered_syn(5000));
    ASSERT_FALSE(send(frame(17, 5001, 53, 0, 70)).empty());

    const vns_connentry_t *tcp = conn_of_port(5000), *udp = conn_of_port(5001);
    ASSERT_NE(tcp, nullptr);
    ASSERT_NE(udp, nullptr);
    const vns_flowentry_t *t0 = flow(tcp->fid[0]), *t1 = flow(tcp->fid[1]);
    const vns_flowentry_t *u0 = flow(udp->fid[0]), *u1 = flow(udp->fid[1]);
    ASSERT_TRUE(t0 && t1 && u0 && u1);
    ASSERT_EQ(t1->actions_a[0], VNS_ACTION_PERMIT) << "the answer was stored";
    EXPECT_EQ(t1->offload_a[0], 1) << "offloaded, as the rule says";
    EXPECT_EQ(tcp->fsm.tcp[1].nxt, 1001u) << "the SYN counts one";
    const uint32_t context = kr_bd_table[kBd].vlan;

    // What the two formats share, the slot-1 flow being the one host A opened.
    auto common = [&](const vns_connentry_t *c, const vns_flowentry_t *f0, const vns_flowentry_t *f1, uint8_t proto,
                      uint16_t sport, uint16_t dport, uint32_t len) {
        Rec r;
        r.u32(0, c->cid).u8(4, 0).u8(5, 0).u8(6, proto).u8(7, VNS_FLOW_L4).u16(8, 0x0800);
        r.u16(10, VNS_CONN_BOUND0 | VNS_CONN_BOUND1);
        r.u32(12, kHostA).u32(16, kHostB).u16(20, sport).u16(22, dport).u32(24, kVm).u32(28, kOther);
        r.u32(48, context);
        r.u32(52, f0->fid).u32(56, f0->flags).u64(60, f0->bytes);
        r.u32(78, f1->fid).u32(82, f1->flags).u64(86, f1->bytes);
        r.u8(104, 1).u8(105, 0);
        EXPECT_EQ(f1->bytes, len) << "the one frame of the flow";
        EXPECT_EQ(f0->bytes, 0u);
        EXPECT_NE(f1->flags & VNS_FLOW_SIDE_A, 0u) << "side A evaluated on the path";
        return r;
    };
    Rec tcp1 = common(tcp, t0, t1, 6, 5000, 80, kSynLen);
    tcp1.u64(68, tcp->fsm.tcp[0].nxt).u16(76, tcp->fsm.tcp[0].flags);
    tcp1.u64(94, 1001).u16(102, tcp->fsm.tcp[1].flags);
    EXPECT_NE(tcp->fsm.tcp[1].flags, 0) << "a field worth comparing";
    Rec tcp2 = tcp1;
    tcp1.u8(32, VNS_ACTION_PERMIT).u8(33, VNS_ACTION_REDIRECT).u8(34, 1).u8(35, 0);
    // Side A's one service; side B was never evaluated.
    tcp2.u8(36, VNS_ACTION_PERMIT).u8(42, 1);
    Rec udp1 = common(udp, u0, u1, 17, 5001, 53, 70);
    Rec udp2 = udp1;
    udp1.u8(32, VNS_ACTION_REDIRECT).u8(33, VNS_ACTION_REDIRECT);
    udp2.u8(36, VNS_ACTION_REDIRECT);

    struct Case {
        const char *name;
        bool by_path;
        uint32_t index;
        std::vector<Bytes> want;
    };
    const Case cases[] = {
        {"format 1, node 1", false, kNode, {tcp1.b, udp1.b}},
        {"format 2, path 1", true, kPath, {tcp2.b, udp2.b}},
        {"format 1, node 2", false, kNode2, {}},
        {"format 2, path 2", true, kPath2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Listing l = list(c.by_path, c.index, 0, 3);
        ASSERT_EQ(l.rc, 0u);
        EXPECT_EQ(l.resume, 0u);
        ASSERT_EQ(l.recs.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); i++)
            EXPECT_EQ(hex(l.recs[i].data(), kRec), hex(c.want[i].data(), kRec)) << "record " << i;
    }
}

// A format-2 record keeps a side's evaluation bit of the flow that matched
// only for the path listed; the other flow's flags are copied as they are.
TEST_F(FmQuery, Format2KeepsTheEvaluationBitsOfThePathListed)
{
    ASSERT_NO_FATAL_FAILURE(connections(5000, 1));
    vns_connentry_t *c = conn_of_port(5000);
    ASSERT_NE(c, nullptr);
    vns_flowentry_t *f0 = flow(c->fid[0]), *f1 = flow(c->fid[1]);
    ASSERT_TRUE(f0 && f1);
    // Side B of the forward flow evaluated on path 2 as well, as a reply
    // from a port of path 2 would record it.
    vns_flow_hashtable_lock(f1->hash_index);
    f1->flags |= VNS_FLOW_SIDE_B;
    f1->eval_path_b = kPath2;
    vns_flow_hashtable_unlock(f1->hash_index);
    const uint32_t both = f1->flags, rev = f0->flags;
    struct Case {
        uint16_t path;
        uint32_t flags1;
    };
    for (const Case &k : {Case{kPath, both & ~VNS_FLOW_SIDE_B}, Case{kPath2, both & ~VNS_FLOW_SIDE_A}}) {
        SCOPED_TRACE("path " + std::to_string(k.path));
        const Listing l = list(true, k.path, 0, 1);
        ASSERT_EQ(l.recs.size(), 1u);
        EXPECT_EQ(kr_get_le32(&l.recs[0][82]), k.flags1);
        EXPECT_EQ(kr_get_le32(&l.recs[0][56]), rev);
    }
    EXPECT_EQ(kr_get_le32(&list(false, kNode, 0, 1).recs.at(0)[82]), both) << "format 1 copies them";
}

// ---- What the agent passes on -------------------------------------------------------------------------

// The reply of ops 714 and 572 is the agent's connection record
// (kr_vns_sdp_conns_t) byte for byte: encoded with the agent's codec and read
// by the supervisor peer, it gives back the real flows' identifiers,
// addresses, ports, LTLs and actions.
TEST_F(FmQuery, RepliesTravelThroughTheAgentsConnectionCodec)
{
    if (!peer_usable()) GTEST_SKIP() << "python3-crcmod is needed for the service-node peer's answer";
    ASSERT_NO_FATAL_FAILURE(answered_syn(5000));
    ASSERT_FALSE(send(frame(17, 5001, 53, 0, 70)).empty());
    ASSERT_NO_FATAL_FAILURE(connections(5002, 1));
    ASSERT_EQ(kr_agent_heap_init(), 0);
    struct Exit {
        ~Exit() { kr_agent_heap_exit(); }
    } exit_heap;
    struct Want {
        uint16_t sport, dport;
        uint8_t proto, action, offload;
    };
    const Want want[] = {{5000, 80, 6, VNS_ACTION_PERMIT, 1}, {5001, 53, 17, VNS_ACTION_REDIRECT, 0}};
    const vns_connentry_t *third = conn_of_port(5002);
    ASSERT_NE(third, nullptr);
    for (bool by_path : {false, true}) {
        SCOPED_TRACE(by_path ? "op 572" : "op 714");
        // The record in the agent's own type, aligned as the agent holds it.
        std::vector<uint64_t> storage((sizeof(kr_vns_sdp_conns_t) + 2 * sizeof(kr_vns_sdp_conn_t) + 7) / 8, 0);
        auto *bytes_of_rec = reinterpret_cast<uint8_t *>(storage.data());
        kr_put_le32(bytes_of_rec + 8, 2);
        uint32_t length = kHead + kRec * 2;
        ASSERT_EQ(by_path ? kr_vns_sdp_get_conns_v2(kPath, bytes_of_rec, &length)
                          : kr_vns_sdp_get_conns(kNode, bytes_of_rec, &length),
                  0u);
        const auto *rec = reinterpret_cast<const kr_vns_sdp_conns_t *>(storage.data());
        ASSERT_EQ(rec->no_of_conns, 2u);
        uint8_t *tlv = nullptr;
        uint32_t alloc = 0, used = 0;
        ASSERT_EQ(kr_vns_sdp_conns_to_tlv(rec, &tlv, &alloc, 0, &used, 0), 0u);
        const Bytes encoded(tlv, tlv + used);
        kr_heap_free(kr_agent_heap, tlv);
        sup_vsn::conns got;
        ASSERT_TRUE(sup_vsn::parse_conns(encoded, &got));
        EXPECT_EQ(got.cursor, vns_id_index(third->cid)) << "where the next page starts";
        ASSERT_EQ(got.list.size(), 2u);
        for (size_t i = 0; i < 2; i++) {
            SCOPED_TRACE(want[i].sport);
            const sup_vsn::conn &k = got.list[i];
            const vns_connentry_t *c = conn_of_port(want[i].sport);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(k.conn_id, c->cid);
            EXPECT_EQ(k.flows[0].flow_id, c->fid[0]);
            EXPECT_EQ(k.flows[1].flow_id, c->fid[1]);
            EXPECT_EQ(k.proto, want[i].proto);
            EXPECT_EQ(k.ip_1, kHostA);
            EXPECT_EQ(k.ip_2, kHostB);
            EXPECT_EQ(k.port_1, want[i].sport);
            EXPECT_EQ(k.port_2, want[i].dport);
            EXPECT_EQ(k.ltl_1, kVm);
            EXPECT_EQ(k.ltl_2, kOther);
            if (by_path) {
                EXPECT_EQ(k.actions_1, (std::array<uint8_t, 3>{want[i].action, 0, 0}));
                EXPECT_EQ(k.offloads_1, (std::array<uint8_t, 3>{want[i].offload, 0, 0}));
            } else {
                EXPECT_EQ(k.action_1, want[i].action);
                EXPECT_EQ(k.action_2, VNS_ACTION_REDIRECT) << "side B never answered";
                EXPECT_EQ(k.offload_1, want[i].offload);
            }
        }
    }
    EXPECT_EQ(kr_agent_heap->objects, 0u) << "blocks left in the agent heap";
}

// ---- Paging -----------------------------------------------------------------------------------------

TEST_F(FmQuery, PagingResumesAtTheFirstConnectionNotListed)
{
    // Node 1's connections with one of node 2's between them.
    ASSERT_NO_FATAL_FAILURE(connections(5000, 2));
    ASSERT_NO_FATAL_FAILURE(connections(6000, 1, kThird));
    ASSERT_NO_FATAL_FAILURE(connections(5002, 1));
    const std::vector<vns_connentry_t *> conns = in_use();
    ASSERT_EQ(conns.size(), 4u);
    const uint32_t third = vns_id_index(conns[3]->cid);
    for (bool by_path : {false, true}) {
        SCOPED_TRACE(by_path ? "op 572" : "op 714");
        const uint32_t key = by_path ? kPath : kNode;
        Listing l = list(by_path, key, 0, 2);
        ASSERT_EQ(l.count, 2u);
        EXPECT_EQ(kr_get_le32(&l.recs[0][0]), conns[0]->cid);
        EXPECT_EQ(kr_get_le32(&l.recs[1][0]), conns[1]->cid);
        EXPECT_EQ(l.resume, third) << "the third one's table position";
        l = list(by_path, key, l.resume, 2);
        ASSERT_EQ(l.count, 1u);
        EXPECT_EQ(kr_get_le32(&l.recs[0][0]), conns[3]->cid);
        EXPECT_EQ(l.resume, 0u) << "the table's end";
        for (uint64_t start : {65536ull, 1ull << 32, ~0ull}) {
            l = list(by_path, key, start, 2);
            EXPECT_EQ(l.count, 0u) << start;
            EXPECT_EQ(l.resume, 0u) << start;
        }
        l = list(by_path, by_path ? kPath2 : kNode2, 0, 2);
        ASSERT_EQ(l.count, 1u);
        EXPECT_EQ(kr_get_le32(&l.recs[0][0]), conns[2]->cid);
    }
}

TEST_F(FmQuery, PagingThroughMoreThan256Connections)
{
    constexpr uint32_t kMany = 300;
    ASSERT_NO_FATAL_FAILURE(connections(10000, kMany));
    ASSERT_NO_FATAL_FAILURE(connections(20000, 5, kThird));
    std::vector<uint32_t> want;
    for (const vns_connentry_t *c : in_use())
        if (flow(c->fid[1])->node_index == kNode) want.push_back(c->cid);
    ASSERT_EQ(want.size(), kMany);
    ASSERT_GT(vns_id_index(want.back()), 256u) << "the table positions pass 255";
    for (bool by_path : {false, true})
        for (uint32_t n : {1u, 7u, 256u, 300u, 301u}) {
            SCOPED_TRACE(std::string(by_path ? "op 572" : "op 714") + ", " + std::to_string(n) + " a call");
            uint32_t calls = 0;
            EXPECT_EQ(all(by_path, by_path ? kPath : kNode, n, &calls), want);
            EXPECT_EQ(calls, (kMany + n - 1) / n);
        }
}

// A connection whose two flows are gone belongs to every node and path; one
// with a flow left to that flow's node only.
TEST_F(FmQuery, ConnectionsWithFlowsGone)
{
    ASSERT_NO_FATAL_FAILURE(connections(5000, 2));
    vns_connentry_t *gone = conn_of_port(5000), *half = conn_of_port(5001);
    ASSERT_TRUE(gone && half);
    const uint32_t gone_cid = gone->cid, half_cid = half->cid;
    // The entries freed behind the connection's back: unfiled, their ids
    // returned, the connection left in use.
    auto drop = [](uint32_t fid) {
        vns_flowentry_t *f = flow(fid);
        vns_flow_pktctx_t c;
        vns_flow_pktctx_start(&c, f->node_index, nullptr);
        vns_flow_hashtable_lock(f->hash_index);
        const uint32_t bucket = f->hash_index;
        EXPECT_EQ(vns_flowhash_delete(f, 1, &c), 0);
        vns_flow_hashtable_unlock(bucket);
        vns_flow_pktctx_finish(&c, nullptr);
    };
    drop(gone->fid[0]);
    drop(gone->fid[1]);
    drop(half->fid[1]);
    ASSERT_EQ(gone->in_use, 1);
    struct Case {
        const char *name;
        bool by_path;
        uint32_t index;
        std::vector<uint32_t> cids;
    };
    const Case cases[] = {
        {"node 1", false, kNode, {gone_cid, half_cid}},
        {"node 9", false, 9, {gone_cid}},
        {"path 1", true, kPath, {gone_cid, half_cid}},
        {"path 9", true, 9, {gone_cid}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Listing l = list(c.by_path, c.index, 0, 4);
        ASSERT_EQ(l.recs.size(), c.cids.size());
        for (size_t i = 0; i < c.cids.size(); i++) {
            EXPECT_EQ(kr_get_le32(&l.recs[i][0]), c.cids[i]);
            EXPECT_EQ(l.recs[i][4], 1) << "a flow not in use";
            EXPECT_EQ(l.recs[i][6], 6);
        }
    }
}

// ---- Flow counters ------------------------------------------------------------------------------------

TEST_F(FmQuery, FlowCountersOfANode)
{
    ASSERT_NO_FATAL_FAILURE(connections(5000, 3));
    const vns_flowstatsblk_t &blk = *vns_flowstats_table.flowstatsblk[kNode];
    ASSERT_EQ(blk.counter[VNS_FS_TCP_CREATED], 6u);
    struct Case {
        const char *name;
        uint32_t node, size, rc, copied;
    };
    const Case cases[] = {
        {"the block", kNode, 488, 0, 488},
        {"the agent's larger buffer", kNode, 496, 0, 488},
        {"node 255", 255, 488, 0, 488},
        {"one byte short", kNode, 487, 1, 0},
        {"node 256", 256, 488, 2, 0},
        {"no length", kNode, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buf(600, 0xEE);
        uint32_t length = c.size;
        EXPECT_EQ(vns_sdp_get_flowstats(c.node, buf.data(), &length), c.rc);
        EXPECT_EQ(length, c.rc == 0 ? 488u : c.size);
        for (size_t at = c.copied; at < buf.size(); at++)
            if (buf[at] != 0xEE) {
                ADD_FAILURE() << "byte " << at << " written";
                break;
            }
        for (uint32_t i = 0; c.copied != 0 && i < VNS_FLOWSTATS_COUNT; i++) {
            EXPECT_EQ(kr_get_le64(&buf[8 * i]), vns_flowstats_table.flowstatsblk[c.node]->counter[i]) << i;
        }
    }
    uint32_t length = 488;
    EXPECT_EQ(vns_sdp_get_flowstats(kNode, nullptr, &length), 2u);
    Bytes buf(488);
    EXPECT_EQ(vns_sdp_get_flowstats(kNode, buf.data(), nullptr), 2u);
    EXPECT_EQ(vns_get_flowstats(kNode, buf.data(), nullptr), -1);
}

// Clearing keeps what is alive: flows and identifiers made less those
// released; every other counter starts again from 0.
TEST_F(FmQuery, ClearingANodesCountersKeepsWhatIsAlive)
{
    ASSERT_NO_FATAL_FAILURE(connections(5000, 5));
    for (uint16_t sport : {5001, 5003}) {
        vns_connentry_t *c = conn_of_port(sport);
        ASSERT_NE(c, nullptr);
        const uint32_t fid0 = c->fid[0], fid1 = c->fid[1];
        release(flow(fid1));
        release(flow(fid0));
    }
    ASSERT_EQ(in_use().size(), 3u);
    ASSERT_EQ(counter(kNode, VNS_FS_TCP_CREATED), 10u);
    ASSERT_EQ(counter(kNode, VNS_FS_TCP_DESTROYED), 4u);
    ASSERT_GT(counter(kNode, VNS_FS_LOOKUP_MISS), 0u);
    ASSERT_EQ(counter(kNode, VNS_FS_CONN_CREATED), 5u);
    const std::vector<uint64_t> other(vns_flowstats_table.flowstatsblk[kNode2]->counter,
                                      vns_flowstats_table.flowstatsblk[kNode2]->counter + VNS_FLOWSTATS_COUNT);

    EXPECT_EQ(op454(12, kNode), 0u);
    const std::map<uint32_t, uint64_t> kept = {
        {VNS_FS_TCP_CREATED, 6}, {VNS_FS_FID_ALLOC, 6}, {VNS_FS_CID_ALLOC, 3}};
    for (uint32_t i = 0; i < VNS_FLOWSTATS_COUNT; i++) {
        const auto k = kept.find(i);
        EXPECT_EQ(counter(kNode, i), k != kept.end() ? k->second : 0u) << "counter " << i;
    }
    EXPECT_EQ(std::vector<uint64_t>(vns_flowstats_table.flowstatsblk[kNode2]->counter,
                                    vns_flowstats_table.flowstatsblk[kNode2]->counter + VNS_FLOWSTATS_COUNT),
              other)
        << "another node's untouched";
    EXPECT_EQ(vns_clear_flowstats(256), -1);

    // More released than made (a connection charged to this node but made
    // on another's account) leaves nothing alive, not a wrapped count.
    vns_flowstats_table.flowstatsblk[kNode]->counter[VNS_FS_CID_FREE] = 5;
    EXPECT_EQ(vns_clear_flowstats(kNode), 0);
    EXPECT_EQ(counter(kNode, VNS_FS_CID_ALLOC), 0u);
}

// ---- Clearing the table -------------------------------------------------------------------------------

TEST_F(FmQuery, ClearingTheTableEmptiesEveryBucket)
{
    const uint32_t free_fids = fm_pairs::free_ids(vns_fid_fl), free_cids = fm_pairs::free_ids(vns_cid_fl);
    const uint32_t free_chains = fm_pairs::free_ids(vns_flowhashchaintable_fl);
    ASSERT_NO_FATAL_FAILURE(connections(5000, 20));
    ASSERT_NO_FATAL_FAILURE(connections(6000, 4, kThird, 17));
    vns_emb_request_t request{};
    request.address = kHostB;
    request.port = 8080;
    request.node = kNode;
    request.protocol = 6;
    request.action = VNS_ACTION_PERMIT;
    ASSERT_EQ(vns_flow_create_embryonic(nullptr, &request), 0);
    request.port = 8081;
    ASSERT_EQ(vns_flow_create_embryonic(nullptr, &request), 0);
    ASSERT_EQ(vns_emb_flow_count.load(), 2u);
    std::vector<vns_conn_release_t> released;
    vns_flow_cbinfo.context = &released;
    vns_flow_cbinfo.conn_release = [](void *ctx, const vns_conn_release_t *r) {
        static_cast<std::vector<vns_conn_release_t> *>(ctx)->push_back(*r);
    };
    const uint64_t tcp_destroyed = counter(kNode, VNS_FS_TCP_DESTROYED);

    EXPECT_EQ(vns_clear_flowtable(), 20u * 2 + 4 * 2 + 2) << "every flow freed";
    vns_flow_cbinfo.conn_release = nullptr;
    vns_flow_cbinfo.context = nullptr;

    uint32_t filled = 0;
    for (uint32_t b = 0; b < VNS_HASH_TABLE_SIZE; b++) {
        const vns_hashbucket_t *h = vns_flowhashtable[b];
        filled += (h->word[0] & 0xF) != 0 || (h->word[1] & 0xFF) != 0 || (h->word[2] & 0xFF) != 0 ||
                  (h->word[3] & 0xFF) != 0;
    }
    EXPECT_EQ(filled, 0u) << "head buckets with an entry, a chain or a chain count";
    EXPECT_TRUE(in_use().empty()) << "every connection freed with its flows";
    uint32_t flows = 0;
    for (uint32_t i = 1; i < VNS_FLOW_TABLE_SIZE; i++) flows += vns_flowtable[i]->in_use != 0;
    EXPECT_EQ(flows, 0u);
    EXPECT_EQ(fm_pairs::free_ids(vns_fid_fl), free_fids);
    EXPECT_EQ(fm_pairs::free_ids(vns_cid_fl), free_cids);
    EXPECT_EQ(fm_pairs::free_ids(vns_flowhashchaintable_fl), free_chains);
    EXPECT_EQ(vns_emb_flow_count.load(), 0u) << "no embryonic flow is filed any more";
    EXPECT_EQ(counter(kNode, VNS_FS_TCP_DESTROYED) - tcp_destroyed, 40u) << "an announced flow belongs to no node";
    EXPECT_EQ(counter(kNode, VNS_FS_CID_FREE), counter(kNode, VNS_FS_CID_ALLOC));
    EXPECT_EQ(counter(kNode2, VNS_FS_UDP_DESTROYED), 8u);
    EXPECT_EQ(released.size(), 20u + 4 + 2) << "each TCP and UDP connection told once";

    // A connection opened again is a new one, and op 454 clears it too.
    ASSERT_NO_FATAL_FAILURE(connections(5000, 1));
    EXPECT_EQ(in_use().size(), 1u);
    EXPECT_EQ(op454(14, 0), 0u);
    EXPECT_TRUE(in_use().empty());
    EXPECT_EQ(vns_clear_flowtable(), 0u) << "nothing left";
}

}  // namespace
