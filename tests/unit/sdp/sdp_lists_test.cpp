// A bound port's lists through kr_sched_packet_list and every stage, with a
// stand-in node that permits what it is sent and offloads its verdict: the
// data segments of one established connection sent in one list, and those of
// two connections interleaved in one list, leave the flows, their
// connections' TCP tracking, the node's counters and the flow manager's
// statistics as the same segments sent one list each, and reach their
// destination unchanged and in order; at a layer-2 node and at a Ferrox node
// that tracks TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kr_platform_pkt.h"
#include "krpacket.h"
#include "krpixmtable.h"
#include "krpktlist_walk.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "lanyx_test_util.h"
#include "sdp_test_util.h"
#include "vmkapi_pkt.h"

namespace {

using namespace sdp_test;

constexpr uint32_t kBound = 50, kDest = 51, kNodePort = 52;
constexpr uint16_t kVlan = 10, kNode = 1, kPath = 1;
const Mac kServiceMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};
const Mac kNodeMac = {0x02, 0x00, 0x0a, 0x00, 0x00, 0x01};
constexpr uint32_t kBoundIp = 0x0A010005, kDestIp = 0x0A010006;

int g_device;
std::map<uint32_t, std::vector<Bytes>> g_out;   // what each port was sent

uint32_t keep(uint32_t ltl, void *, vmk_PktList list)
{
    kr_pktlist_walk walk(list);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) {
        Bytes b(kr_platform_packet_length(p));
        EXPECT_EQ(kr_platform_copy_unmapped(p, (uint32_t)b.size(), 0, b.data()), 0);
        g_out[ltl].push_back(std::move(b));
    }
    kr_platform_pktlist_free(list);
    return 0;
}

// A TCP segment of the connection from the bound port's host (source port
// 'sport') with 'payload' bytes at 'seq', padded to the least frame; with
// 'reply' the peer's, acknowledging 'ack'.
Bytes segment(uint16_t sport, uint8_t flags, uint32_t seq, uint32_t payload, bool reply = false, uint32_t ack = 5001)
{
    Bytes f(std::max<uint32_t>(60, 14 + 20 + 20 + payload), 0);
    const Mac d = mac_of(reply ? kBound : kDest), s = mac_of(reply ? kDest : kBound);
    memcpy(&f[0], d.data(), 6);
    memcpy(&f[6], s.data(), 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    kr_put_be16(&ip[2], (uint16_t)(20 + 20 + payload));
    ip[8] = 64;
    ip[9] = 6;
    kr_put_be32(&ip[12], reply ? kDestIp : kBoundIp);
    kr_put_be32(&ip[16], reply ? kBoundIp : kDestIp);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(&ip[i]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(&ip[10], (uint16_t)~sum);
    uint8_t *th = ip + 20;
    kr_put_be16(&th[0], reply ? 80 : sport);
    kr_put_be16(&th[2], reply ? sport : 80);
    kr_put_be32(&th[4], seq);
    kr_put_be32(&th[8], (flags & 0x10) != 0 ? ack : 0);
    th[12] = 5 << 4;
    th[13] = flags;
    kr_put_be16(&th[14], 8192);
    for (uint32_t i = 0; i < payload; i++) th[20 + i] = (uint8_t)(seq + i);
    return f;
}

// The node's permit, offloaded, of a request it was sent.
Bytes response(const Bytes &request)
{
    Bytes f = lanyx_test::v1_response(request, kServiceMac, kNodeMac, kNode, 1);
    EXPECT_FALSE(f.empty()) << "a frame at the node without its request header";
    return f;
}

void send(uint32_t src, const std::vector<Bytes> &frames)
{
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    for (const Bytes &f : frames)
        kr_platform_pktlist_enqueue(list, vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, KR_VNS_ENCAP_HEADROOM),
                                    nullptr);
    kr_sched_packet_list(src, list, 0, -1);
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    vmk_PktListFree(list);
}

// What a connection left: its forward flow's fields that packets change and
// both directions' TCP tracking (its machines' owners aside).
struct ConnState {
    uint32_t bytes = 0, flags = 0;
    uint16_t activity = 0;
    std::string actions;
    std::string tracking;
    bool operator==(const ConnState &) const = default;
};
std::ostream &operator<<(std::ostream &o, const ConnState &s)
{
    return o << "bytes " << s.bytes << " activity " << s.activity << " flags " << s.flags << " actions "
             << s.actions << " tracking " << s.tracking;
}

// Where frames went: "port:count" each.
std::string sent_to()
{
    std::string out;
    for (const auto &[ltl, frames] : g_out) out += " " + std::to_string(ltl) + ":" + std::to_string(frames.size());
    return out;
}

ConnState state_of(uint16_t sport)
{
    ConnState s;
    for (uint32_t i = 1; i < VNS_FLOW_TABLE_SIZE; i++) {
        const vns_flowentry_t *f = vns_flowtable[i];
        if (f == nullptr || f->in_use == 0 || f->addr_a != kBoundIp || f->port_a != sport) continue;
        s.bytes = f->bytes;
        s.flags = f->flags;
        s.activity = f->activity;
        s.actions = hex(f->actions_a, VNS_FLOW_CACHED_SVCS) + hex(f->offload_a, VNS_FLOW_CACHED_SVCS) +
                    hex(f->actions_b, VNS_FLOW_CACHED_SVCS) + hex(f->offload_b, VNS_FLOW_CACHED_SVCS);
        const uint32_t c = vns_id_index(f->cid);
        if (c >= 1 && c < VNS_CONN_TABLE_SIZE && vns_conntable[c] != nullptr) {
            vns_tcp_track_t t[2];
            memcpy(t, vns_conntable[c]->fsm.tcp, sizeof t);
            t[0].fsm.owner = t[1].fsm.owner = nullptr;
            s.tracking = hex(reinterpret_cast<const uint8_t *>(t), sizeof t);
        }
        return s;
    }
    ADD_FAILURE() << "no flow from port " << sport;
    return s;
}

class SdpLists : public Sdp {
protected:
    void SetUp() override
    {
        packets_ = true;
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        kr_bd_info_t bdi{};
        bdi.vdc = 1;
        bdi.vlan = kVlan;
        bdi.swbd = kVlan;
        bdi.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &bdi), 0u);
        const uint16_t bd = (uint16_t)bdi.hwbd;
        for (uint32_t ltl : {KR_LTL_SDP, kBound, kDest, kNodePort}) {
            // Virtual ports: the service port's frames go through stage 22 only then.
            uint8_t type[4];
            kr_put_le32(type, KR_PORT_TYPE_VIRT);
            ASSERT_EQ(kr_create_port(ltl, type), 0) << ltl;
            kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
            ASSERT_NE(e, nullptr);
            e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
            e->native_vlan = kVlan;
            e->cbl_state = e->cp_info.cbl_state = 1;
            e->platform_device = &g_device;
            e->transmit_list = keep;
            const Mac m = ltl == KR_LTL_SDP ? kServiceMac : ltl == kNodePort ? kNodeMac : mac_of(ltl);
            memcpy(e->mac, m.data(), 6);
            uint8_t rec[4];
            kr_put_le32(rec, ltl);
            ASSERT_EQ(kr_add_bd_port(bd, rec), 0u);
            ASSERT_NO_FATAL_FAILURE(mac_on_port(bd, m, ltl));
            // Global port numbers, which the node's header carries both ways.
            e->if_index = e->veth_if_index = 0x1A000000u | ltl;
            ASSERT_EQ(kr_pixm_gltl_set_lltl(0x1A000000u | ltl, rec), 0);
        }
        bd_ = bd;
        ASSERT_EQ(vsn_mac(kNode, kNodeMac), 0u);
        ASSERT_EQ(define({.index = kPath, .svcs = {{kNode}}}), 0u);
        ASSERT_EQ(bind(kBound, kPath), 0);
        g_out.clear();
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        kr_cache_cleanup();
        g_out.clear();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets lost or freed twice";
        Sdp::TearDown();
    }
    // One list from 'src', and the node's permits of whatever it was sent;
    // everything reaches 'dest'.
    void through_node(uint32_t src, uint32_t dest, const std::vector<Bytes> &frames)
    {
        g_out.clear();
        ASSERT_NO_FATAL_FAILURE(send(src, frames));
        std::vector<Bytes> resp;
        for (const Bytes &f : g_out[kNodePort]) resp.push_back(response(f));
        const size_t straight = g_out[dest].size();
        if (!resp.empty()) {
            ASSERT_NO_FATAL_FAILURE(send(kNodePort, resp));
        }
        ASSERT_EQ(g_out[dest].size(), straight + resp.size()) << "sent:" << sent_to();
        ASSERT_EQ(g_out[dest].size(), frames.size()) << "sent:" << sent_to();
        g_out.clear();
    }
    // The connection from 'sport' opened, each segment of its handshake
    // permitted by the node where it was sent there.
    void open(uint16_t sport)
    {
        ASSERT_NO_FATAL_FAILURE(through_node(kBound, kDest, {segment(sport, 0x02, 1000, 0)}));
        ASSERT_NO_FATAL_FAILURE(through_node(kDest, kBound, {segment(sport, 0x12, 5000, 0, true, 1001)}));
        ASSERT_NO_FATAL_FAILURE(through_node(kBound, kDest, {segment(sport, 0x10, 1001, 0)}));
    }
    static std::vector<uint64_t> flow_stats()
    {
        const vns_flowstatsblk_t *b = vns_flowstats_table.flowstatsblk[kNode];
        EXPECT_NE(b, nullptr);
        return b != nullptr ? std::vector<uint64_t>(b->counter, b->counter + VNS_FLOWSTATS_COUNT)
                            : std::vector<uint64_t>();
    }
    // The node's counters and the flow manager's statistics that sending
    // 'lists' added, and what reached the destination.
    struct Run {
        std::vector<int64_t> node, fm;
        std::vector<Bytes> delivered;
    };
    Run run(const std::vector<std::vector<Bytes>> &lists)
    {
        const std::vector<uint64_t> n0 = counters(kNode), f0 = flow_stats();
        g_out.clear();
        for (const std::vector<Bytes> &l : lists) send(kBound, l);
        const std::vector<uint64_t> n1 = counters(kNode), f1 = flow_stats();
        Run r;
        for (size_t i = 0; i < n1.size(); i++) r.node.push_back((int64_t)(n1[i] - n0[i]));
        for (size_t i = 0; i < f1.size() && i < f0.size(); i++) r.fm.push_back((int64_t)(f1[i] - f0[i]));
        r.delivered = g_out[kDest];
        EXPECT_TRUE(g_out[kNodePort].empty()) << "a permitted connection's segment went to the node";
        g_out.clear();
        return r;
    }

    uint64_t live_ = 0;
    uint16_t bd_ = 0;
};

// Segments 'count' of the connection from 'sport' from its first data byte on.
std::vector<Bytes> stream(uint16_t sport, uint32_t count)
{
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < count; i++) out.push_back(segment(sport, 0x18, 1001 + 100 * i, 100));
    return out;
}

TEST_F(SdpLists, ASharedListCountsEverySegmentAsListsOfOneDo)
{
    struct Case {
        const char *name;
        uint16_t grouped[2], single[2];   // the connections' source ports; 0 none
        uint8_t type, tcp_checks;         // the node's
    };
    const Case cases[] = {
        {"one connection", {2000, 0}, {3000, 0}, 2, 0},
        {"two connections interleaved", {2001, 2002}, {3001, 3002}, 2, 0},
        {"one connection, a Ferrox node tracking TCP", {2003, 0}, {3003, 0}, KR_VSN_TYPE_FERROX, 7},
        {"two connections interleaved, a Ferrox node tracking TCP", {2004, 2005}, {3004, 3005}, KR_VSN_TYPE_FERROX, 7},
    };
    constexpr uint32_t kSegments = 6;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cfg({.index = kNode, .ip = ip4(10, 12, 0, 1), .type = c.type, .tcp = c.tcp_checks, .bd = bd_}), 0u);
        for (int k = 0; k < 2; k++)
            for (uint16_t sport : {c.grouped[k], c.single[k]})
                if (sport != 0) {
                    ASSERT_NO_FATAL_FAILURE(open(sport));
                }
        // The same segments: in one list, flows interleaved, and one list each.
        std::vector<Bytes> grouped;
        std::vector<std::vector<Bytes>> single;
        for (uint32_t i = 0; i < kSegments; i++)
            for (int k = 0; k < 2; k++) {
                if (c.grouped[k] == 0) continue;
                grouped.push_back(stream(c.grouped[k], kSegments)[i]);
                single.push_back({stream(c.single[k], kSegments)[i]});
            }
        const Run g = run({grouped});
        const Run s = run(single);

        EXPECT_EQ(g.node, s.node) << "the node's counters";
        EXPECT_EQ(g.node[0], (int64_t)grouped.size()) << "every segment consulted the flow manager";
        EXPECT_EQ(g.node[5], (int64_t)grouped.size()) << "every segment permitted by its cached verdict";
        EXPECT_EQ(g.fm, s.fm) << "the flow manager's statistics";
        EXPECT_EQ(g.fm[VNS_FS_LOOKUP_HIT], (int64_t)grouped.size());
        // Each connection's segments in their order, unchanged.
        ASSERT_EQ(g.delivered.size(), grouped.size());
        ASSERT_EQ(s.delivered.size(), grouped.size());
        for (int k = 0; k < 2; k++) {
            if (c.grouped[k] == 0) continue;
            std::vector<Bytes> got_g, got_s;
            for (const Bytes &b : g.delivered)
                if (kr_get_be16(&b[34]) == c.grouped[k]) got_g.push_back(b);
            for (const Bytes &b : s.delivered)
                if (kr_get_be16(&b[34]) == c.single[k]) got_s.push_back(b);
            EXPECT_EQ(got_g, stream(c.grouped[k], kSegments)) << "connection " << k << " in one list";
            EXPECT_EQ(got_s, stream(c.single[k], kSegments)) << "connection " << k << " one list each";
            const ConnState a = state_of(c.grouped[k]), b = state_of(c.single[k]);
            EXPECT_EQ(a, b) << "connection " << k;
            EXPECT_EQ(a.bytes, 2 * segment(c.grouped[k], 0x02, 1000, 0).size() + kSegments * stream(c.grouped[k], 1)[0].size())
                << "the SYN's, the ACK's and every segment's bytes";
        }
    }
}

}  // namespace
