// The flow record builder and the netflow stages: hand-assembled programs
// (nf_ops.h) run on the scapy frames of tests/fixtures/netflow, each record
// read back from the monitor's cache and compared with the big-endian
// record expected; the counters of the packets not measured; programs that
// would run past their code or out of their record; and the single-packet
// path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "krdatapath.h"
#include "krnf_packet.h"
#include "krsched.h"
#include "krsched_single.h"
#include "nf_ops.h"
#include "unit/pcap_fixture.h"

using namespace nf_test;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new DeviceEnv);

constexpr uint32_t kIn = 50, kOut = 51, kSmall = 52;
constexpr uint32_t kIfIn = 0x1000050;

Bytes frame(const char *name)
{
    return dp_test::pcap_first_frame(std::string(KR_NF_FIXTURE_DIR) + "/" + name + ".pcap", true);
}

// The record a test expects, without its two times.
struct Want {
    uint32_t src, dst;
    uint8_t prot, tos;
    uint16_t sport, dport;
    uint8_t flags;
    uint32_t packets;
    uint64_t bytes;
    uint32_t if_index;
    uint8_t dir;
};

Bytes encode(const Want &w)
{
    using namespace rec;
    Bytes b(kSize, 0);
    kr_put_be32(&b[kSrc], w.src);
    kr_put_be32(&b[kDst], w.dst);
    b[kProt] = w.prot;
    b[kTos] = w.tos;
    kr_put_be16(&b[kSport], w.sport);
    kr_put_be16(&b[kDport], w.dport);
    b[kFlags] = w.flags;
    kr_put_be32(&b[kPackets], w.packets);
    kr_put_be64(&b[kBytes], w.bytes);
    kr_put_be32(&b[kIf], w.if_index);
    b[kDir] = w.dir;
    return Bytes(b.begin() + kSrc, b.end());
}

// The record's fields from the key on, times zeroed.
Bytes fields_of(xty_cache_entry_t *e)
{
    Bytes b(xty_entry_bytes(e) + rec::kSrc, xty_entry_bytes(e) + rec::kSize);
    memset(&b[rec::kFirst - rec::kSrc], 0, 8);
    return b;
}

uint32_t be32_at(xty_cache_entry_t *e, uint32_t off) { return kr_get_be32(xty_entry_bytes(e) + off); }

class NfBuilder : public NfOpsTest {
protected:
    void SetUp() override
    {
        NfOpsTest::SetUp();
        vmksim_PCPUBindThread(0);
        for (uint32_t ltl : {kIn, kOut, kSmall}) make_port(ltl)->if_index = kIfIn + ltl - kIn;
        ASSERT_EQ(install(1, kIn, 0), 0u);
        ASSERT_EQ(install(2, kOut, 1), 0u);
    }
    void TearDown() override
    {
        kr_sched_control.match_vacl_flow.store(0);
        NfOpsTest::TearDown();
    }
    static xty_cache_t *cache_of(uint32_t id) { return kr_get_nf_mon(0, id)->cache; }
    // The entries in processor 0's hash of a monitor's cache.
    static std::vector<xty_cache_entry_t *> entries(uint32_t id)
    {
        std::vector<xty_cache_entry_t *> out;
        for (xty_cache_entry_t *e = cache_of(id)->cpu_caches[0].anchor.list_link; e != nullptr; e = e->list_link)
            out.push_back(e);
        return out;
    }
    // The entry whose key is the expected record's.
    static xty_cache_entry_t *find(uint32_t id, const Bytes &want)
    {
        for (xty_cache_entry_t *e : entries(id))
            if (memcmp(xty_entry_key(e), want.data(), rec::kKey) == 0) return e;
        return nullptr;
    }
    // One frame through both stages: in at 'src', out at 'dst'. The
    // context's unmatchable mark.
    static uint8_t run(const Bytes &f, uint32_t src = kIn, uint32_t dst = kOut, uint32_t mss = 0)
    {
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
        if (mss != 0) kr_platform_packet_set_large_tcp(pkt, mss);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        EXPECT_NE(ctx, nullptr);
        if (ctx == nullptr) return 0;
        kr_packet_setup_context(ctx, pkt, src);
        ctx->act_src_ltl = src;
        ctx->dest_ltl = dst;
        EXPECT_EQ(kr_port_ingress_netflow(ctx), 0u);
        EXPECT_EQ(kr_port_egress_netflow(ctx), 0u);
        const uint8_t unmatchable = ctx->unmatchable;
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
        return unmatchable;
    }
};

constexpr uint32_t kA1 = 0x0A010101, kA2 = 0x0A020202, kGroup = 0xEF010101;

// One packet of each kind, measured at input and output; TCP's ports and
// flags and UDP's ports are read, every other transport's fields are zero.
TEST_F(NfBuilder, RecordsOfOnePacket)
{
    struct Case {
        const char *frame;
        Want want;       // as measured at input
        uint32_t mcast;  // multicast packets counted at each stage
    };
    const Case cases[] = {
        {"tcp_synack", {kA1, kA2, 6, 0x28, 1234, 80, 0x12, 1, 66, kIfIn, 0}, 0},
        {"udp", {kA1, kA2, 17, 0, 5000, 53, 0, 1, 58, kIfIn, 0}, 0},
        {"frag_later", {kA1, kA2, 6, 0, 0, 0, 0, 1, 80, kIfIn, 0}, 0},
        {"mcast", {kA1, kGroup, 17, 0, 5000, 5001, 0, 1, 58, kIfIn, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        const uint64_t in_mc = stat(KR_NF_STAT_IN_MCAST), out_mc = stat(KR_NF_STAT_OUT_MCAST);
        run(frame(c.frame));
        EXPECT_EQ(stat(KR_NF_STAT_IN_MCAST), in_mc + c.mcast);
        EXPECT_EQ(stat(KR_NF_STAT_OUT_MCAST), out_mc + c.mcast);
        for (uint32_t id : {1u, 2u}) {
            SCOPED_TRACE(id == 1 ? "input" : "output");
            Want w = c.want;
            w.dir = id == 1 ? 0 : 1;
            xty_cache_entry_t *e = find(id, encode(w));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(fields_of(e), encode(w));
            EXPECT_EQ(be32_at(e, rec::kFirst), be32_at(e, rec::kLast));
        }
    }
    EXPECT_EQ(entries(1).size(), 4u);
    EXPECT_EQ(entries(2).size(), 4u);
}

TEST_F(NfBuilder, ASecondPacketAddsToTheRecord)
{
    run(frame("tcp_synack"));
    const uint32_t free_flows = cache_of(1)->cpu_caches[0].free_flows;
    run(frame("tcp_second"));
    for (uint32_t id : {1u, 2u}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(entries(id).size(), 1u);
        Want w{kA1, kA2, 6, 0x28, 1234, 80, 0x12, 2, 66 + 166, kIfIn, (uint8_t)(id == 1 ? 0 : 1)};
        EXPECT_EQ(fields_of(entries(id)[0]), encode(w));
    }
    EXPECT_EQ(cache_of(1)->cpu_caches[0].free_flows, free_flows) << "the spare went back";
}

// A flow's record holds the OR of its packets' TCP flags.
TEST_F(NfBuilder, TcpFlagsOfEveryPacketAreOred)
{
    constexpr size_t kTcpFlags = 14 + 20 + 13;
    Bytes syn = frame("tcp_synack"), fin = frame("tcp_second");
    syn[kTcpFlags] = 0x02;
    fin[kTcpFlags] = 0x11;
    struct Step {
        const Bytes *f;
        uint8_t flags;
    };
    const Step steps[] = {{&syn, 0x02}, {&syn, 0x02}, {nullptr, 0x12}, {&fin, 0x13}};
    const Bytes ack = frame("tcp_second");
    for (const Step &st : steps) {
        run(st.f != nullptr ? *st.f : ack);
        for (uint32_t id : {1u, 2u}) {
            SCOPED_TRACE(id);
            ASSERT_EQ(entries(id).size(), 1u);
            EXPECT_EQ(xty_entry_bytes(entries(id)[0])[rec::kFlags], st.flags);
        }
    }
}

// A transport header cut short: its ports and flags are zero, not the bytes
// an earlier flow left in the free entry.
TEST_F(NfBuilder, ATransportHeaderCutShortIsKeyedWithZeros)
{
    for (const char *name : {"udp", "tcp_synack"}) {
        SCOPED_TRACE(name);
        Bytes f = frame(name);
        f.resize(14 + 20 + 3);
        for (uint32_t id : {1u, 2u}) {
            xty_cpu_cache_t &cpu = cache_of(id)->cpu_caches[0];
            for (xty_cache_entry_t *e = cpu.free_head; e != nullptr; e = e->link)
                memset(xty_entry_bytes(e) + rec::kSport, 0xEE, rec::kPackets - rec::kSport);
        }
        run(f);
        for (uint32_t id : {1u, 2u}) {
            SCOPED_TRACE(id);
            xty_cache_entry_t *e = nullptr;
            for (xty_cache_entry_t *x : entries(id))
                if (xty_entry_bytes(x)[rec::kProt] == f[14 + 9]) e = x;
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(kr_get_be16(xty_entry_bytes(e) + rec::kSport), 0);
            EXPECT_EQ(kr_get_be16(xty_entry_bytes(e) + rec::kDport), 0);
            EXPECT_EQ(xty_entry_bytes(e)[rec::kFlags], 0);
        }
    }
}

// Command 137 on an immediate cache: the record is exported and goes back
// to the free list once.
TEST_F(NfBuilder, AnImmediateRecordReturnedBy137GoesBackOnce)
{
    make_port(63);
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    stage_monitor(s, 12, 8, XTY_CACHE_TYPE_IMMEDIATE, build_with(input_first(), {{137, 0, 0, 0}}, {}, output_last()));
    ASSERT_EQ(add(s, conf(12, 12, if_cfg(63, 0))), 0u);
    ASSERT_EQ(verify(s), 0u);
    ASSERT_EQ(commit(s), 0u);
    xty_cache_t *c = cache_of(12);
    const xty_cpu_cache_t &cpu = c->cpu_caches[0];
    for (int i = 0; i < 3; i++) run(frame("udp"), 63, kOut);
    EXPECT_EQ(c->aged[XTY_AGED_IMMEDIATE], 3u);
    EXPECT_EQ(cpu.free_flows, c->cache_size_cur);
    uint32_t n = 0;
    for (const xty_cache_entry_t *e = cpu.free_head; e != nullptr && n <= 2 * c->cache_size_cur; e = e->link) n++;
    EXPECT_EQ(n, c->cache_size_cur) << "the free list loops";
}

// The tcp_synack frame from source port 'sport' with 'payload' bytes after
// its TCP header, its IPv4 total length and checksum made to match.
Bytes tcp_of(uint16_t sport, uint32_t payload)
{
    Bytes f = frame("tcp_synack");
    f.resize(14 + 20 + 20, 0);
    f.resize(f.size() + payload, 't');
    kr_put_be16(&f[16], (uint16_t)(20 + 20 + payload));
    kr_put_be16(&f[24], 0);
    uint32_t sum = 0;
    for (size_t i = 14; i < 34; i += 2) sum += kr_get_be16(&f[i]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(&f[24], (uint16_t)~sum);
    kr_put_be16(&f[34], sport);
    return f;
}

// A large TCP packet counts as the segments the wire carries: a flow's
// counts are the same whether the host or the card segments.
TEST_F(NfBuilder, ALargeTcpPacketCountsAsItsSegments)
{
    struct Case {
        uint32_t payload, mss, packets, bytes;
    };
    const Case cases[] = {
        {4000, 1448, 3, 3 * 40 + 4000},   // 1448 + 1448 + 1104
        {2896, 1448, 2, 2 * 40 + 2896},   // two full segments
        {1000, 1448, 1, 1040},            // one segment: as it is
    };
    uint16_t sport = 2000;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload << " bytes, MSS " << c.mss);
        const uint16_t large = sport++, segmented = sport++;
        run(tcp_of(large, c.payload), kIn, kOut, c.mss);
        for (uint32_t left = c.payload; left != 0; left -= std::min(left, c.mss))
            run(tcp_of(segmented, std::min(left, c.mss)));
        for (uint32_t id : {1u, 2u}) {
            for (uint16_t port : {large, segmented}) {
                SCOPED_TRACE(testing::Message() << "monitor " << id << " port " << port);
                xty_cache_entry_t *e = nullptr;
                for (xty_cache_entry_t *x : entries(id))
                    if (kr_get_be16(xty_entry_bytes(x) + rec::kSport) == port) e = x;
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(be32_at(e, rec::kPackets), c.packets);
                EXPECT_EQ(kr_get_be64(xty_entry_bytes(e) + rec::kBytes), c.bytes);
            }
        }
    }
}

TEST_F(NfBuilder, PacketsThatAreNotMeasured)
{
    ASSERT_EQ(install(3, kSmall, 0, 0, 1), 0u);   // one entry per processor
    struct Case {
        const char *name;
        const char *frame;
        uint32_t src, dst;
        uint32_t in_counter, in_added, out_counter;
    };
    const Case cases[] = {
        {"ARP", "arp", kIn, kOut, KR_NF_STAT_IN_NON_IP, 1, KR_NF_STAT_OUT_NON_IP},
        {"LTL above 568", "udp", 600, 600, KR_NF_STAT_IN_NO_POLICY, 1, KR_NF_STAT_OUT_NO_POLICY},
        {"no output monitor", "udp", kSmall, kSmall, KR_NF_STAT_IN_MEM_FAIL, 0, KR_NF_STAT_OUT_NO_POLICY},
        {"no free entry", "tcp_synack", kSmall, 0, KR_NF_STAT_IN_MEM_FAIL, 1, KR_NF_STAT_OUT_NO_POLICY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t in = stat(c.in_counter), out = stat(c.out_counter), no_free = stat(KR_NF_STAT_NO_FREE_FLOWS);
        run(frame(c.frame), c.src, c.dst);
        EXPECT_EQ(stat(c.in_counter), in + c.in_added);
        EXPECT_EQ(stat(c.out_counter), out + 1);
        EXPECT_EQ(stat(KR_NF_STAT_NO_FREE_FLOWS), no_free + (c.in_counter == KR_NF_STAT_IN_MEM_FAIL ? c.in_added : 0));
    }
    EXPECT_EQ(entries(1).size(), 0u);
    EXPECT_EQ(entries(2).size(), 0u);
    ASSERT_EQ(entries(3).size(), 1u);   // the UDP flow holds the one entry
    EXPECT_EQ(xty_entry_bytes(entries(3)[0])[rec::kProt], 17);
}

TEST_F(NfBuilder, ALeftOverTemporaryRecordIsLost)
{
    xty_build *build = kr_get_nf_mon(0, 1)->build;
    xty_cache_t *cache = build->cache;
    const Bytes f = frame("udp");
    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    ASSERT_NE(ctx, nullptr);
    kr_packet_setup_context(ctx, pkt, kIn);
    kr_packet_request_headers(ctx, 0x3e3);
    const uint64_t lost = stat(KR_NF_STAT_LOST_FLOWS);
    xty_cache_lock(cache);
    const uint32_t free_flows = cache->cpu_caches[0].free_flows;
    xty_build_block block{};
    block.temp_rec = xty_cache_get_free_entry(cache);
    ASSERT_NE(block.temp_rec, nullptr);
    EXPECT_EQ(xty_build_do_feat(build, XTY_BUILD_FIRST, ctx, XTY_FEATURE_INPUT, &block, 1, kIn, kOut), 0u);
    EXPECT_EQ(xty_build_do_feat(build, XTY_BUILD_LAST, nullptr, XTY_FEATURE_INPUT, &block, 0, kIn, kOut), 0u);
    EXPECT_EQ(block.temp_rec, nullptr);
    EXPECT_EQ(cache->cpu_caches[0].free_flows, free_flows - 1) << "the lost one back, the new flow's taken";
    xty_cache_unlock(cache);
    EXPECT_EQ(stat(KR_NF_STAT_LOST_FLOWS), lost + 1);
    EXPECT_EQ(build->lost_flows, 1u);
    EXPECT_EQ(entries(1).size(), 1u);
    kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

TEST_F(NfBuilder, TheSchedulersFourthWordDecidesUnmatchable)
{
    for (uint32_t word : {0u, 1u}) {
        SCOPED_TRACE(word);
        kr_sched_control.match_vacl_flow.store(word);
        EXPECT_EQ(run(frame("udp")), word == 0 ? 1 : 0);
        EXPECT_EQ(run(frame("arp")), word == 0 ? 1 : 0);
    }
}

// Programs from the agent that would run on past their code or write
// outside the record's fields end the packet's measurement; the entry it
// took goes back and the packet goes on.
TEST_F(NfBuilder, MalformedProgramsEndTheMeasurement)
{
    using namespace rec;
    std::vector<Cmd> no_stop = input_first();
    no_stop.pop_back();   // its last 135: the existing-flow path runs off the end
    no_stop[std::size(key_cmds()) + 7] = {103, kPackets, 4, 0};   // and so does the new one
    std::vector<Cmd> outside = input_first(), header = input_first(), cut = key_cmds();
    outside[3] = {0, kSize, 1, 0};       // the TOS field, just past the record
    header[3] = {0, 8, 1, 0};            // and in the entry's links
    cut.push_back({99, kPackets, 4, 0});   // a two-command form with one command left
    struct Case {
        const char *name;
        std::vector<Cmd> first;
        const char *message;
        uint32_t kept;   // flows the lookup had inserted before the fault
    };
    const Case cases[] = {
        {"no stop command", no_stop, "build program ends without a stop command", 1},
        {"a field past the record", outside, "build program leaves its code or its record", 0},
        {"a field in the entry's header", header, "build program leaves its code or its record", 0},
        {"a command cut short", cut, "build program leaves its code or its record", 0},
    };
    uint32_t id = 10, ltl = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_port(ltl);
        ASSERT_NO_FATAL_FAILURE(install_build(id, ltl, build_with(c.first, input_last(), {}, output_last())));
        xty_cache_t *cache = cache_of(id);
        const uint32_t free_flows = cache->cpu_caches[0].free_flows;
        dp_test::log_clear();
        for (int i = 0; i < 2; i++) run(frame("tcp_synack"), ltl, 0);
        EXPECT_EQ(dp_test::log_count(std::string("NFPARSER_INTERNAL_ERR xty_build_do_feat: ") + c.message), 2);
        EXPECT_EQ(dp_test::log_count("NFPARSER_INTERNAL_ERR kr_nf_input_feature: nf_build_do_inp_feat returned err: 28"),
                  2);
        EXPECT_EQ(cache->cpu_caches[0].free_flows + cache->cpu_caches[0].active_flows, free_flows);
        EXPECT_EQ(cache->cpu_caches[0].active_flows, c.kept);
        id++;
        ltl++;
    }
}

// A skip is a count of commands forward: one so large that it wraps round
// to the command itself must end the measurement, not run it for ever.
TEST_F(NfBuilder, ASkipThatWrapsRoundIsMalformed)
{
    std::vector<Cmd> first = input_first();
    first[std::size(key_cmds()) + 8] = {134, 0, 0, 0xFFFFFFFF};   // the existing flow's path
    make_port(60);
    ASSERT_NO_FATAL_FAILURE(install_build(10, 60, build_with(first, input_last(), {}, output_last())));
    dp_test::log_clear();
    for (int i = 0; i < 2; i++) run(frame("tcp_synack"), 60, 0);
    EXPECT_EQ(dp_test::log_count("NFPARSER_INTERNAL_ERR xty_build_do_feat: build program leaves its code or its record"),
              1);
}

// Programs that end without giving up the entry they took: the post-input
// program at input, a 135 at output. The stages give the entry back.
TEST_F(NfBuilder, AnEntryAProgramKeepsGoesBack)
{
    using namespace rec;
    std::vector<Cmd> keep_last = {{135, 0, 0, 0}};
    make_port(61);
    make_port(62);
    ASSERT_NO_FATAL_FAILURE(install_build(10, 61, build_with(input_first(), keep_last, {}, output_last())));
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    stage_monitor(s, 11, 64, XTY_CACHE_TYPE_NORMAL,
                  build_with(input_first(), input_last(), {}, join(key_cmds(), main_cmds(135, 135))));
    ASSERT_EQ(add(s, conf(11, 12, if_cfg(62, 1))), 0u);
    ASSERT_EQ(verify(s), 0u);
    ASSERT_EQ(commit(s), 0u);
    const uint32_t in_free = cache_of(10)->cpu_caches[0].free_flows, out_free = cache_of(11)->cpu_caches[0].free_flows;
    dp_test::log_clear();
    for (int i = 0; i < 3; i++) run(frame("tcp_synack"), 61, 62);
    EXPECT_EQ(dp_test::log_count("NFPARSER_INTERNAL_ERR kr_nf_post_input_feature"), 3);
    for (uint32_t id : {10u, 11u}) {
        SCOPED_TRACE(id);
        const xty_cpu_cache_t &cpu = cache_of(id)->cpu_caches[0];
        EXPECT_EQ(cpu.active_flows, 1u);
        EXPECT_EQ(cpu.free_flows + cpu.active_flows, id == 10 ? in_free : out_free);
    }
}

// The single-packet path runs the flow stages by their bits.
TEST_F(NfBuilder, TheSinglePacketPathRunsTheFlowStages)
{
    kr_datapath_enable();
    const Bytes f = frame("tcp_synack");
    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    ASSERT_NE(ctx, nullptr);
    kr_packet_setup_context(ctx, pkt, kIn);
    ctx->act_src_ltl = kIn;
    ctx->dest_ltl = kOut;
    ctx->stage_mask = (1u << 9) | (1u << 27);
    ctx->sched_link = nullptr;
    kr_datapath_sched(ctx);
    kr_datapath_disable();
    for (uint32_t id : {1u, 2u}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(entries(id).size(), 1u);
        EXPECT_EQ(be32_at(entries(id)[0], rec::kPackets), 1u);
    }
}

}  // namespace
