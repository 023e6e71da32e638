// Serviced frames on several threads: TCP and UDP connections of four bound
// ports through stage 2 (from the ports) and stage 23 (to them), each frame
// redirected to its node answered by a stand-in node whose response goes
// through stage 22, while the flow wheel ages connections on the driven
// clock and operation 697 rewrites the nodes. No race (ThreadSanitizer), no
// lock taken against its rank, no packet lost or freed twice, and each
// node's counters add up to the frames its stages saw.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "kr_platform_pkt.h"
#include "krpacket.h"
#include "krpixmtable.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "lanyx_test_util.h"
#include "sdp_test_util.h"
#include "vmkapi_pkt.h"

namespace {

using namespace sdp_test;

constexpr uint64_t kFlowTickUs = 125000;   // "vns-flow-timer"
constexpr int kPorts = 4;                  // bound port k: LTL 50 + k, path and node k + 1
constexpr uint32_t kBound = 50, kPeer = 60, kNodePort = 70;
constexpr uint32_t kConns = 384;           // per worker
constexpr uint16_t kVlan = 10;
const Mac kServiceMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};

Mac node_mac(uint32_t node) { return {0x02, 0x00, 0x0a, 0x00, 0x00, (uint8_t)node}; }

// An Ethernet, IPv4 and TCP (SYN or ACK) or UDP frame of 64 bytes.
Bytes frame(const Mac &dst, const Mac &src, uint32_t sip, uint32_t dip, uint16_t sport, uint16_t dport, bool tcp,
            bool syn)
{
    Bytes f(tcp ? 74 : 64, 0);
    memcpy(&f[0], dst.data(), 6);
    memcpy(&f[6], src.data(), 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    kr_put_be16(&ip[2], (uint16_t)(f.size() - 14));
    ip[8] = 64;
    ip[9] = tcp ? 6 : 17;
    kr_put_be32(&ip[12], sip);
    kr_put_be32(&ip[16], dip);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(&ip[i]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(&ip[10], (uint16_t)~sum);
    uint8_t *l4 = ip + 20;
    kr_put_be16(&l4[0], sport);
    kr_put_be16(&l4[2], dport);
    if (tcp) {
        kr_put_be32(&l4[4], syn ? 100 : 101);
        kr_put_be32(&l4[8], syn ? 0 : 1);
        l4[12] = 5 << 4;
        l4[13] = syn ? 0x02 : 0x10;
        kr_put_be16(&l4[14], 8192);
    } else {
        kr_put_be16(&l4[4], (uint16_t)(f.size() - 34));
    }
    return f;
}

// The stand-in node's response to a frame it was sent (22-byte head and a
// version-1 request header): the same frame behind a response header
// carrying the request's direction, ports, VLAN and flow id and 'verdict'.
// Empty when the frame is not such a request.
Bytes response(const uint8_t *req, uint32_t len, uint16_t node, uint8_t verdict)
{
    return lanyx_test::v1_response(Bytes(req, req + len), kServiceMac, node_mac(node), node, verdict);
}

// What one node's stages did, as the workers saw it.
struct Tally {
    std::atomic<uint64_t> in[2], redirected[2], passed[2], dropped[2];   // [0] stage 2, [1] stage 23
    std::atomic<uint64_t> responses, reinjected, resp_dropped;
};

class SdpServiceThreads : public Sdp {};

TEST_F(SdpServiceThreads, ServicedFramesWhileFlowsAgeAndNodesChange)
{
    kr_bd_info_t bdi{};
    bdi.vdc = 1;
    bdi.vlan = kVlan;
    bdi.swbd = kVlan;
    bdi.bd_type = KR_BD_TYPE_VLAN;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &bdi), 0u);
    const uint16_t bd = (uint16_t)bdi.hwbd;
    memcpy(port(KR_LTL_SDP)->mac, kServiceMac.data(), 6);
    for (int k = 0; k < kPorts; k++) {
        for (uint32_t ltl : {kBound + k, kPeer + k, kNodePort + k}) {
            // Global port numbers, which the node's header carries.
            kr_port_entry_t *e = port(ltl);
            ASSERT_NE(e, nullptr);
            e->if_index = e->veth_if_index = 0x1A000000u | ltl;
            uint8_t local[4];
            kr_put_le32(local, ltl);
            ASSERT_EQ(kr_pixm_gltl_set_lltl(0x1A000000u | ltl, local), 0);
        }
        const uint16_t node = (uint16_t)(k + 1);
        ASSERT_EQ(cfg({.index = node, .ip = ip4(10, 9, 0, node), .type = 2, .bd = bd}), 0u);
        ASSERT_EQ(vsn_mac(node, node_mac(node)), 0u);
        ASSERT_NO_FATAL_FAILURE(mac_on_port(bd, node_mac(node), kNodePort + k));
        ASSERT_EQ(define({.index = node, .svcs = {{node}}}), 0u);
        ASSERT_EQ(bind(kBound + k, node), 0);
    }
    const uint64_t violations = vmksim_LockViolations();
    const uint64_t live = vmksim_PktLiveCount();

    // One frame through stage 'which' (2, 23 or 22); its result, and whether
    // it left redirected to its node; '*out' takes the frame as it left.
    auto run_stage = [bd](uint32_t which, const Bytes &wire, uint32_t src, uint32_t dst, Bytes *out, bool *redirected) {
        // A context with room for its embedded packet list, as the pool's are.
        const size_t size = (KR_PACKET_CTX_LIST_OFFSET + kr_platform_pktlist_struct_size() + 63) & ~(size_t)63;
        std::unique_ptr<void, void (*)(void *)> mem(std::aligned_alloc(64, size), std::free);
        memset(mem.get(), 0, size);
        kr_packet_ctx_t &ctx = *static_cast<kr_packet_ctx_t *>(mem.get());
        kr_init_packet_context(&ctx);
        vmk_PktHandle *pkt = vmksim_PktCreate(wire.data(), (uint32_t)wire.size(), ~0u, KR_VNS_ENCAP_HEADROOM);
        kr_packet_setup_context(&ctx, pkt, src);
        ctx.dest_ltl = dst;
        memcpy(ctx.dmac, wire.data(), 6);
        memcpy(ctx.smac, wire.data() + 6, 6);
        ctx.vlan = kVlan;
        ctx.bd = bd;
        if (which != 22) kr_packet_parse_header(&ctx, KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4);
        const uint32_t rc = which == 2    ? kr_vns_sdp_ingress_stage(&ctx)
                            : which == 23 ? kr_vns_sdp_transp_egress_stage(&ctx)
                                          : kr_vns_sdp_intport_egress_stage(&ctx);
        *redirected = false;
        out->clear();
        if (ctx.platform_pkt != nullptr) {
            const uint8_t *d = kr_platform_packet_data_header(ctx.platform_pkt);
            const uint32_t n = kr_platform_packet_length(ctx.platform_pkt);
            if (d != nullptr) out->assign(d, d + n);
            *redirected = rc == 0 && which != 22 && ctx.src_ltl == KR_LTL_SDP && n > wire.size();
            kr_platform_free_packet(ctx.platform_pkt);
        }
        // The stage leaves no pointer to its scratch behind.
        EXPECT_EQ(ctx.vns_counters, nullptr) << "stage " << which;
        return rc;
    };

    std::vector<Tally> tally(kPorts + 1);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; w++) {
        threads.emplace_back([&, w] {
            std::vector<uint8_t> seen(kConns, 0);
            uint32_t r = 0x9E3779B9u * (uint32_t)(w + 1);
            Bytes out;
            while (!stop.load(std::memory_order_relaxed)) {
                r = r * 1103515245u + 12345u;
                const uint32_t n = (r >> 8) % kConns;
                const int k = (int)((r >> 20) % kPorts);
                const uint16_t node = (uint16_t)(k + 1);
                const bool tcp = n % 4 != 0;
                const bool egress = (r >> 24) & 1;   // delivered to the bound port
                const uint32_t bound_ip = ip4(10, 1, (uint32_t)k, (uint32_t)w), peer_ip = ip4(10, 2, 0, n & 0xFF);
                const uint16_t bound_port = (uint16_t)(1024 + n), peer_port = tcp ? 80 : 53;
                const Mac bound_mac = mac_of(kBound + k), peer_mac = mac_of(kPeer + k);
                const Bytes f = egress ? frame(bound_mac, peer_mac, peer_ip, bound_ip, peer_port, bound_port, tcp, false)
                                       : frame(peer_mac, bound_mac, bound_ip, peer_ip, bound_port, peer_port, tcp,
                                               seen[n]++ == 0);
                const int d = egress ? 1 : 0;
                Tally &t = tally[node];
                bool redirected = false;
                const uint32_t rc = egress ? run_stage(23, f, kPeer + k, kBound + k, &out, &redirected)
                                           : run_stage(2, f, kBound + k, kPeer + k, &out, &redirected);
                t.in[d]++;
                frames++;
                if (rc != 0) {
                    t.dropped[d]++;
                    continue;
                }
                if (!redirected) {
                    t.passed[d]++;
                    continue;
                }
                t.redirected[d]++;
                // Nine in ten permitted; the node's verdict is 2 bits (0 deny, 1 permit).
                const Bytes resp = response(out.data(), (uint32_t)out.size(), node, (r >> 4) % 10 != 0 ? 1 : 0);
                ASSERT_FALSE(resp.empty()) << "a redirected frame without its request header";
                bool unused = false;
                t.responses++;
                if (run_stage(22, resp, kNodePort + k, KR_LTL_SDP, &out, &unused) == 0)
                    t.reinjected++;
                else
                    t.resp_dropped++;
            }
        });
    }
    // The nodes rewritten: fail mode, TCP state check and type (of header
    // version 1) change; the node stays configured, reachable and counting.
    threads.emplace_back([&] {
        for (uint32_t round = 0; !stop.load(std::memory_order_relaxed); round++) {
            const uint16_t node = (uint16_t)(1 + round % kPorts);
            (void)cfg({.index = node, .ip = ip4(10, 9, 0, node), .type = (uint8_t)(1 + (round >> 2) % 2),
                       .failmode = (uint8_t)((round >> 3) & 1), .tcp = (uint8_t)((round >> 4) & 1), .bd = bd});
            std::this_thread::yield();
        }
    });
    // The flow wheel ages the idle connections (UDP after 64 ticks) under load.
    const auto t0 = std::chrono::steady_clock::now();
    bool clock_ok = true;
    for (uint32_t ticks = 0; clock_ok && ticks < 4000 && std::chrono::steady_clock::now() < t0 + std::chrono::seconds(1);
         ticks++) {
        clock_ok = vmksim_ClockAdvance(kFlowTickUs);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    for (std::thread &t : threads) t.join();
    ASSERT_TRUE(clock_ok) << "a firing did not settle";

    EXPECT_GT(frames.load(), 2000u);
    // The ARP cache's notices (its entries of the nodes age) wait as packets on the notification queue.
    (void)dp_test::notify_take();
    EXPECT_EQ(vmksim_PktLiveCount(), live) << "packets lost or freed twice";
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
    uint64_t redirected = 0, passed = 0;
    for (uint16_t node = 1; node <= kPorts; node++) {
        const Tally &t = tally[node];
        const std::vector<uint64_t> c = counters(node);
        SCOPED_TRACE("node " + std::to_string(node));
        for (int d = 0; d < 2; d++) {
            EXPECT_EQ(t.in[d].load(), t.passed[d] + t.redirected[d] + t.dropped[d]);
            redirected += t.redirected[d];
            passed += t.passed[d];
        }
        // Stage 2: slots 0 consulted, 1 redirected, 5 permitted, 13 passed
        // through, 7 dropped (denials among them); stage 23 the same from 14.
        EXPECT_EQ(c[1], t.redirected[0].load());
        EXPECT_EQ(c[15], t.redirected[1].load());
        EXPECT_EQ(c[5] + c[13], t.passed[0].load());
        EXPECT_EQ(c[19] + c[27], t.passed[1].load());
        EXPECT_EQ(c[7], t.dropped[0].load());
        EXPECT_EQ(c[21], t.dropped[1].load());
        // The node is always reachable: every frame consults the flow manager.
        EXPECT_EQ(c[0], t.in[0].load());
        EXPECT_EQ(c[14], t.in[1].load());
        // A node being rewritten has no header version for a moment: those
        // frames fail their encapsulation and are dropped.
        EXPECT_LE(c[2], c[7]);
        EXPECT_LE(c[16], c[21]);
        // Stage 22: every response decapsulated and answered for its direction;
        // a permit goes on, a denial is dropped.
        EXPECT_EQ(t.responses.load(), t.reinjected + t.resp_dropped);
        EXPECT_EQ(c[29], t.responses.load());
        EXPECT_EQ(c[28], 0u) << "decapsulation failures";
        EXPECT_EQ(c[8], t.redirected[0].load()) << "ingress responses";
        EXPECT_EQ(c[22], t.redirected[1].load()) << "egress responses";
        EXPECT_EQ(c[30], t.resp_dropped.load());
        EXPECT_EQ(c[3] + c[4] + c[17] + c[18], t.responses.load()) << "verdicts of responses";
    }
    // Later frames of permitted connections pass without travelling to the node.
    EXPECT_GT(redirected, 0u);
    EXPECT_GT(passed, 0u);
}

}  // namespace
