// The flow table under eight logging threads while the agent's operations
// run: new-flow collection, listings, paged probes and, in a second round,
// flushes. No flow may be entered twice, every packet logged must be
// reported exactly once, and no walker may meet a freed entry
// (ThreadSanitizer and AddressSanitizer see to that).
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "acl_env.h"
#include "kr_bytes.h"
#include "kracl_flow.h"
#include "krparse.h"
#include "krporttable.h"
#include "unit/pcap_fixture.h"
#include "vmkapi_pkt.h"

namespace {

constexpr uint32_t kPort = 60;
// Together these two make 8 * 300 = 2400 calls of kr_aclflow_process, the figure the first test
// expects in the keyed counter.
constexpr int kLoggers = 8;
// Shares no factor with the stride of 7 in log_rounds, so 48 rounds in a row take a logger through
// each flow once. 300 rounds are six full passes and 12 flows more.
constexpr uint32_t kFlows = 48;     // shared by every logger
constexpr int kRounds = 300;

using Key = std::tuple<uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint8_t, uint8_t>;
// Turns a decoded context into a tuple, which std::set can order. Two records whose tuples are
// equal count as the same flow entered twice.
Key key_of(const kr_aclflow_ctx_t &k) { return {k.srcip, k.dstip, k.srcport, k.dstport, k.proto, k.ltl, k.dir, k.action}; }

struct Flows {
    std::vector<kr_aclflow_ctx_t> keys;
    std::vector<uint64_t> packets;
};
// Both vectors grow in step, so keys[i] and packets[i] come from the same record of the reply.
Flows read_updmsg(const std::vector<uint8_t> &reply)
{
    Flows f;
    const uint32_t n = kr_get_le32(&reply[KR_ACLFLOW_UPD_COUNT]);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *d = &reply[KR_ACLFLOW_UPD_FLOWS + i * KR_ACLFLOW_DATA_SIZE];
        kr_aclflow_ctx_t k;
        kr_aclflow_ctx_decode(d, &k);
        f.keys.push_back(k);
        f.packets.push_back(kr_get_le64(d + KR_ACLFLOW_DATA_PACKETS));
    }
    return f;
}

// 654 until the new-flow list is empty: the packets it reports.
uint64_t drain_new()
{
    uint64_t sum = 0;
    std::vector<uint8_t> reply(KR_ACLFLOW_RESP_NEW_SIZE);
    uint8_t req[4];
    kr_put_le32(req, 1000);
    for (;;) {
        // EXPECT, not ASSERT: the return inside ASSERT does not compile in a function that yields
        // a value.
        EXPECT_EQ(kr_get_aclflows_new(0, req, reply.data()), 0u);
        const uint32_t n = kr_get_le32(&reply[KR_ACLFLOW_NEW_COUNT]);
        for (uint32_t i = 0; i < n; i++)
            sum += kr_get_le64(&reply[KR_ACLFLOW_NEW_FLOWS + i * KR_ACLFLOW_DATA_SIZE + KR_ACLFLOW_DATA_PACKETS]);
        // Only an empty reply ends the loop, so flows that loggers add between two calls are still
        // picked up by this drain.
        if (n == 0) return sum;
    }
}

// One whole probe in pages of 'page': the packets reported.
uint64_t full_probe(uint32_t page)
{
    uint64_t sum = 0;
    // The request starts zeroed, so the first page goes out with no position from an earlier
    // probe.
    std::vector<uint8_t> req(KR_ACLFLOW_PROBE_REQ_SIZE, 0), reply(KR_ACLFLOW_UPDMSG_SIZE);
    kr_put_le32(&req[KR_ACLFLOW_PROBE_COUNT], page);
    for (;;) {
        EXPECT_EQ(kr_get_aclflows_active(0, req.data(), reply.data()), 0u);
        for (uint64_t p : read_updmsg(reply).packets) sum += p;
        // The reply's cookie goes into the next request, which makes the pages one walk. The end
        // is told by the cookie's valid field, not by a short or empty page: that may occur while
        // entries change under the walk.
        memcpy(&req[KR_ACLFLOW_PROBE_COOKIE], &reply[KR_ACLFLOW_UPD_COOKIE], KR_ACLFLOW_COOKIE_SIZE);
        if (kr_get_le32(&reply[KR_ACLFLOW_UPD_COOKIE + KR_ACLFLOW_COOKIE_VALID]) == 0) return sum;
    }
}

class FlowThreads : public acl_test::Engine {
protected:
    void SetUp() override
    {
        acl_test::Engine::SetUp();
        uint8_t buf[4];
        kr_put_le32(buf, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(kPort, buf), 0);
        // Written through the looked-up entry, so the port has to be created first; the ASSERT
        // above ends the setup if it was not.
        kr_get_ltl_port_entry(kPort)->native_vlan = 10;
        frame_ = dp_test::pcap_first_frame(std::string(KR_ACL_FIXTURE_DIR) + "/ipv4_tcp.pcap", true);
        ASSERT_FALSE(frame_.empty());
    }
    // A context of flow 'flow' heading a list of 'n' packets.
    kr_packet_ctx_t *ctx(uint32_t flow, uint32_t n)
    {
        // The loggers share frame_, so each call patches a copy of its own and frame_ stays
        // unchanged after SetUp.
        std::vector<uint8_t> f = frame_;
        // Offset 34 is the source port, after 14 bytes of Ethernet and 20 of IPv4. Flow 19 gets
        // port 1019, and the port alone sets the 48 flows' frames apart.
        kr_put_be16(&f[34], (uint16_t)(1000 + flow));
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 0);
        kr_packet_ctx_t *c = kr_alloc_packet_context();
        kr_packet_setup_context(c, pkt, kPort);
        kr_packet_parse_basic(c, kr_get_ltl_port_entry(kPort), 0, -1);
        // One context stands for n packets, so a single call of kr_aclflow_process must account
        // for n.
        c->list_pkts = n;
        return c;
    }
    static void drop(kr_packet_ctx_t *c)
    {
        // The packet is reached through the context, so it goes first.
        kr_platform_free_packet(c->platform_pkt);
        kr_free_packet(c);
    }
    // Runs the loggers; returns the packets they logged.
    uint64_t log_rounds(std::atomic<bool> &done)
    {
        std::atomic<uint64_t> logged{0};
        std::vector<std::thread> loggers;
        for (int t = 0; t < kLoggers; t++) {
            // t is captured by value because the loop changes it. The rest is by reference, which
            // holds because the threads are joined before this function returns.
            loggers.emplace_back([&, t] {
                for (int r = 0; r < kRounds; r++) {
                    // Every logger walks the same flows, from its own start.
                    const uint32_t flow = (uint32_t)(r * 7 + t * 5) % kFlows;
                    // Gives 1 to 3 packets. Logger 1 in round 2: flow (14 + 5) % 48 = 19, n = 1 +
                    // 3 % 3 = 1, and 19 % 4 is 3, so it is permitted.
                    const uint32_t n = 1 + (uint32_t)(r + t) % 3;
                    kr_packet_ctx_t *c = ctx(flow, n);
                    // The action depends on the flow alone. It is part of the key, so if it varied
                    // by thread or round, one source port would give two flows. Here 12 of the 48
                    // are denied.
                    const uint8_t action = flow % 4 == 0 ? KR_ACLFLOW_DENY : KR_ACLFLOW_PERMIT;
                    EXPECT_EQ(kr_aclflow_process(c, action, KR_ACLFLOW_INGRESS, KR_ACLFLOW_IPV4, kPort), 0u);
                    logged += n;
                    drop(c);
                }
            });
        }
        for (std::thread &t : loggers) t.join();
        // Set only after the last logger has ended, so the helper threads polling this flag keep
        // working through the whole load.
        done = true;
        return logged;
    }
    std::vector<uint8_t> frame_;
};

TEST_F(FlowThreads, EveryPacketIsReportedOnceAndNoFlowTwice)
{
    std::atomic<bool> done{false};
    // Atomic because the collector and the prober both add to it.
    std::atomic<uint64_t> reported{0};
    std::thread collector([&] {
        while (!done) reported += drain_new();
    });
    std::thread prober([&] {
        std::vector<uint8_t> req(KR_ACLFLOW_DETAIL_REQ_SIZE, 0), reply(KR_ACLFLOW_UPDMSG_SIZE);
        kr_put_le32(&req[KR_ACLFLOW_DETAIL_FILTER], 2);
        kr_put_le32(&req[KR_ACLFLOW_DETAIL_COUNT], 3000);
        while (!done) {
            // Collection and probes alone feed the sum. The listing below shows the same flows but
            // its packet counts are not added, as they would be counted twice.
            reported += full_probe(7);
            // A listing sees each flow once.
            EXPECT_EQ(kr_get_aclflows_detail(0, req.data(), reply.data()), 0u);
            std::set<Key> seen;
            // insert() returns false in second when the key is already in the set, which is how a
            // doubled entry shows.
            for (const kr_aclflow_ctx_t &k : read_updmsg(reply).keys) EXPECT_TRUE(seen.insert(key_of(k)).second);
        }
    });
    const uint64_t logged = log_rounds(done);
    collector.join();
    prober.join();
    // The helpers may have made their last pass before the last packets were logged. With all
    // threads joined, one more collection and one more probe fetch what is left, and only then can
    // the sums be equal.
    reported += drain_new();
    reported += full_probe(1000);
    EXPECT_EQ(reported.load(), logged);
    uint8_t st[KR_ACLFLOW_DBGSTATS_SIZE];
    ASSERT_EQ(kr_get_aclflow_dbgstats(0, st), 0u);
    EXPECT_GE(kr_get_le64(st + 8 * KR_ACLFLOW_DBG_GEN_CHANGED), kr_get_le64(st + 8 * KR_ACLFLOW_DBG_GEN_FOUND));
    // Counts calls, not packets: 2400, whatever n each call carried.
    EXPECT_EQ(kr_get_le64(st + 8 * KR_ACLFLOW_DBG_KEYED), (uint64_t)kLoggers * kRounds);
    RecordProperty("gen_changed", std::to_string(kr_get_le64(st + 8 * KR_ACLFLOW_DBG_GEN_CHANGED)));
}

TEST_F(FlowThreads, FlushesRunBesideLoggersAndProbes)
{
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        while (!done) {
            kr_flush_aclflows(0);
            // Both walks run between flushes, while the loggers are filling the table again. Their
            // sums are dropped, since a flush may discard packets not yet reported and no total
            // could be checked here.
            full_probe(5);
            drain_new();
        }
    });
    log_rounds(done);
    flusher.join();
    // This flush runs with no logger left to add entries, so the counts read below must be exactly
    // zero.
    kr_flush_aclflows(0);
    uint8_t s[KR_ACLFLOW_STATS_SIZE];
    ASSERT_EQ(kr_get_aclflow_stats(0, s), 0u);
    EXPECT_EQ(kr_get_le16(s + KR_ACLFLOW_STATS_ALLOW) + kr_get_le16(s + KR_ACLFLOW_STATS_DENY), 0);
    EXPECT_EQ(kr_get_le32(s + KR_ACLFLOW_STATS_NEW), 0u);
}

}  // namespace
