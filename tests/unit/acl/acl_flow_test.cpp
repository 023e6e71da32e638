// The ACL-log flow table: flows made by logged hits of packet lists through
// the stages, read as the agent's helper reads them (operations 650 to 654),
// the limits and the configuration, large packets counted as the wire
// carries them, the records byte by byte, the hash
// against python3-crcmod, and the helper notification of operation 669 read
// from the agent's layer-2 device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>
#include <string>

#include "acl_frames_env.h"
#include "kr_bytes.h"
#include "krdpa_call.h"
#include "vmkapi_pkt.h"
#include "unit/dp_notify_tap.h"

using namespace acl_frames;

namespace {

class FlowTable : public Env {};

const R kLogPermit{1, -1, -1, 1};
const R kLogDeny80{2, 6, 80, 1};

// One packet list of 'n' frames through the stages of 'dir' (1 ingress on
// A, 2 egress towards B).
void log_list(const bytes &f, uint32_t n, uint8_t dir = 1, uint32_t src = kA)
{
    kr_packet_ctx_t *ctx = ctx_of(f, src, kB, n);
    if (dir == 1) {
        kr_port_ingress_acl(ctx);
        kr_port_ingress_acl_list(ctx);
    } else {
        kr_port_egress_acl(ctx);
        kr_port_egress_acl_list(ctx);
    }
    frame_test::drop_ctx(ctx);
}

uint32_t bucket(const kr_aclflow_ctx_t &k)
{
    uint16_t h = 0;
    EXPECT_EQ(kr_aclflow_compute_hash(&k, &h), 0u);
    return h & KR_ACLFLOW_BUCKET_MASK;
}

bytes cookie_of(const kr_aclflow_ctx_t &k, uint32_t valid = 1)
{
    bytes c(KR_ACLFLOW_COOKIE_SIZE, 0);
    kr_aclflow_ctx_encode(&k, c.data());
    kr_put_le32(&c[KR_ACLFLOW_COOKIE_VALID], valid);
    return c;
}

uint16_t counts(uint32_t field)
{
    bytes s(KR_ACLFLOW_STATS_SIZE, 0xEE);
    EXPECT_EQ(acl_test::op(KR_OP_GET_ACLFLOW_STATS, 0, s.data()), 0u);
    return field == KR_ACLFLOW_STATS_NEW ? (uint16_t)kr_get_le32(&s[field]) : kr_get_le16(&s[field]);
}

TEST_F(FlowTable, ListsOfOneFlowMakeOneEntryReportedNewThenByTheProbe)
{
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kA}, 1));
    const bytes f = frame("ipv4_tcp");
    log_list(f, 3);
    log_list(f, 5);
    EXPECT_EQ(counts(KR_ACLFLOW_STATS_ALLOW), 1u);
    const Reply listed = detail(2, 10);
    ASSERT_EQ(listed.flows.size(), 1u);
    EXPECT_EQ(listed.flows[0].packets, 5u) << "curr_packets: the lists after the first";
    const Reply fresh = new_flows(10);
    ASSERT_EQ(fresh.flows.size(), 1u);
    EXPECT_EQ(fresh.flows[0].packets, 3u) << "the packets counted when the flow was made";
    EXPECT_EQ(fresh.remaining, 0u);
    const kr_aclflow_ctx_t &k = fresh.flows[0].key;
    EXPECT_EQ(k.flow_type, KR_ACLFLOW_IPV4);
    EXPECT_EQ(k.srcip, 0x0A010101u);
    EXPECT_EQ(k.dstip, 0x0A020202u);
    EXPECT_EQ(k.srcport, 40000);
    EXPECT_EQ(k.dstport, 80);
    EXPECT_EQ(k.proto, 6);
    EXPECT_EQ(k.ltl, kA);
    EXPECT_EQ(k.dir, KR_ACLFLOW_INGRESS);
    const Reply p = probe(10);
    ASSERT_EQ(p.flows.size(), 1u);
    EXPECT_EQ(p.flows[0].packets, 5u);
    EXPECT_EQ(kr_get_le32(&p.cookie[KR_ACLFLOW_COOKIE_VALID]), 0u) << "not cut short";
    EXPECT_EQ(dbg(KR_ACLFLOW_DBG_PERMIT_NEW), 1u);
    EXPECT_EQ(dbg(KR_ACLFLOW_DBG_KEYED), 2u);
}

// A large TCP packet is logged as the segments the wire carries, whether it
// comes alone or in a list; the same bytes as complete frames count alike.
TEST_F(FlowTable, LargePacketsCountAsTheSegmentsOnTheWire)
{
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kA}, 1));
    bytes f = frame("ipv4_tcp");
    ASSERT_EQ(f[46] >> 4, 5) << "a 20-byte TCP header";
    f.resize(54 + 2500);   // 2 segments of 1000 and one of 500
    kr_put_be16(&f[16], 40 + 2500);
    struct Case {
        const char *name;
        uint32_t mss, list, want;
    } cases[] = {
        {"not large", 0, 1, 1},
        {"mss 1000", 1000, 1, 3},
        {"mss 1000, a list of 2", 1000, 2, 6},
        {"mss 2500: one segment", 2500, 1, 1},
        {"mss 1", 1, 1, 2500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kr_flush_aclflows(0), 0u);
        kr_packet_ctx_t *ctx = ctx_of(f, kA, kB, c.list);
        ASSERT_NE(ctx, nullptr);
        if (c.mss != 0) {
            ASSERT_EQ(vmk_PktSetLargeTcpPacket(ctx->platform_pkt, c.mss), VMK_OK);
        }
        kr_port_ingress_acl(ctx);
        kr_port_ingress_acl_list(ctx);
        frame_test::drop_ctx(ctx);
        const Reply fresh = new_flows(10);
        ASSERT_EQ(fresh.flows.size(), 1u);
        EXPECT_EQ(fresh.flows[0].packets, c.want);
    }
}

// Flows that differ in direction or verdict only: separate entries in one
// bucket; the egress deny carries the LTL its list is installed on.
TEST_F(FlowTable, DirectionAndVerdictMakeSeparateEntriesOfOneBucket)
{
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kA}, 1));
    ASSERT_NO_FATAL_FAILURE(install(2, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kB}, 2));
    ASSERT_NO_FATAL_FAILURE(install(3, KR_ACL_KIND_IPV4, ipv4_list({kLogDeny80, kLogPermit}), {kC}, 2));
    kr_packet_ctx_t *ctx = ctx_of(frame("ipv4_tcp"), kA, kB, 1);
    EXPECT_EQ(kr_port_ingress_acl(ctx), 0u);
    EXPECT_EQ(kr_port_egress_acl(ctx), 0u);
    kr_port_ingress_acl_list(ctx);
    kr_port_egress_acl_list(ctx);
    // The same frame towards C, whose egress list denies it.
    ctx->dest_ltl = kC;
    ctx->acl_count = 0;
    EXPECT_EQ(kr_port_egress_acl(ctx), 1u);
    ctx->dest_ltl = 0;   // a dropped frame has no destination
    kr_port_egress_acl_list(ctx);
    frame_test::drop_ctx(ctx);
    const Reply r = new_flows(10);
    ASSERT_EQ(r.flows.size(), 3u);
    std::set<std::tuple<uint8_t, uint8_t, uint16_t>> seen;
    for (const Flow &f : r.flows) {
        seen.insert({f.key.dir, f.key.action, f.key.ltl});
        EXPECT_EQ(bucket(f.key), bucket(r.flows[0].key));
    }
    EXPECT_EQ(seen, (std::set<std::tuple<uint8_t, uint8_t, uint16_t>>{
                        {KR_ACLFLOW_INGRESS, KR_ACLFLOW_PERMIT, kA},
                        {KR_ACLFLOW_EGRESS, KR_ACLFLOW_PERMIT, kB},
                        {KR_ACLFLOW_EGRESS, KR_ACLFLOW_DENY, kC}}));
}

TEST_F(FlowTable, ALimitOfZeroRefusesThatVerdictOnly)
{
    config(0, 0, 5000);
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogDeny80, kLogPermit}), {kA}, 1));
    log_list(frame("ipv4_tcp", -1, 8080), 2);
    log_list(frame("ipv4_tcp", -1, 8081), 2);
    EXPECT_EQ(dbg(KR_ACLFLOW_DBG_LIMIT), 2u);
    log_list(frame("ipv4_tcp", -1, 80), 4);
    EXPECT_EQ(counts(KR_ACLFLOW_STATS_ALLOW), 0u);
    EXPECT_EQ(counts(KR_ACLFLOW_STATS_DENY), 1u);
    const Reply r = new_flows(10);
    ASSERT_EQ(r.flows.size(), 1u);
    EXPECT_EQ(r.flows[0].key.action, KR_ACLFLOW_DENY);
    EXPECT_EQ(r.flows[0].packets, 4u);
    config(1, 5000, 5000);
    log_list(frame("ipv4_tcp", -1, 8082), 1);
    EXPECT_EQ(counts(KR_ACLFLOW_STATS_ALLOW), 0u) << "logging disabled";
}

// The probe's life of a flow: never expired while new, reported while each
// interval brings packets, removed at the first idle one; 651 empties all.
TEST_F(FlowTable, ProbesExpireIdleFlowsButNeverNewOnes)
{
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kA}, 1));
    const bytes f = frame("ipv4_tcp");
    log_list(f, 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(probe(10).flows.size(), 0u);
    EXPECT_EQ(counts(KR_ACLFLOW_STATS_ALLOW), 1u) << "still new: kept";
    ASSERT_EQ(new_flows(10).flows.size(), 1u);
    log_list(f, 2);
    const Reply busy = probe(10);
    ASSERT_EQ(busy.flows.size(), 1u);
    EXPECT_EQ(busy.flows[0].packets, 2u);
    EXPECT_EQ(probe(10).flows.size(), 0u) << "an interval without packets";
    EXPECT_EQ(counts(KR_ACLFLOW_STATS_ALLOW), 0u) << "and the flow is gone";
    for (int32_t port : {1000, 1001, 1002}) log_list(frame("ipv4_tcp", port), 1);
    EXPECT_EQ(counts(KR_ACLFLOW_STATS_ALLOW), 3u);
    EXPECT_EQ(acl_test::op(KR_OP_FLUSH_ACLFLOWS, 0), 0u);
    EXPECT_EQ(counts(KR_ACLFLOW_STATS_ALLOW), 0u);
    EXPECT_EQ(counts(KR_ACLFLOW_STATS_NEW), 0u);
}

// Paging: a probe cut at its count hands back its last flow as a valid
// cookie; the next continues after it, or at its bucket's head when the
// cookie's flow is gone; a cookie of no flow type walks from bucket 0.
TEST_F(FlowTable, ProbeCookiesContinueAfterTheirFlow)
{
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kA}, 1));
    // Two source ports whose flows share a bucket.
    kr_aclflow_ctx_t k{};
    k.flow_type = KR_ACLFLOW_IPV4;
    k.srcip = 0x0A010101;
    k.dstip = 0x0A020202;
    k.dstport = 80;
    k.proto = 6;
    k.srcport = 1;
    const uint32_t b = bucket(k);
    std::vector<uint16_t> ports = {1};
    for (uint32_t p = 2; p < 65536 && ports.size() < 3; p++) {
        k.srcport = (uint16_t)p;
        if (bucket(k) == b) ports.push_back((uint16_t)p);
    }
    ASSERT_EQ(ports.size(), 3u);
    for (int i = 0; i < 2; i++) log_list(frame("ipv4_tcp", ports[i]), 1);
    ASSERT_EQ(new_flows(10).flows.size(), 2u);
    for (int i = 0; i < 2; i++) log_list(frame("ipv4_tcp", ports[i]), 1);
    const Reply first = probe(1);
    ASSERT_EQ(first.flows.size(), 1u);
    EXPECT_EQ(kr_get_le32(&first.cookie[KR_ACLFLOW_COOKIE_VALID]), 1u);
    kr_aclflow_ctx_t ck{};
    kr_aclflow_ctx_decode(first.cookie.data(), &ck);
    EXPECT_EQ(ck.srcport, first.flows[0].key.srcport);
    EXPECT_EQ(ck.srcport, ports[1]) << "the newer flow heads the chain";
    const Reply next = probe(1, first.cookie);
    ASSERT_EQ(next.flows.size(), 1u);
    EXPECT_EQ(next.flows[0].key.srcport, ports[0]);
    EXPECT_EQ(dbg(KR_ACLFLOW_DBG_COOKIE_FOUND), 1u);
    // The flow the cookie names is gone: from the head of its bucket.
    for (int i = 0; i < 2; i++) log_list(frame("ipv4_tcp", ports[i]), 1);
    k.srcport = ports[2];
    k.ltl = kA;
    const Reply lost = probe(1, cookie_of(k));
    ASSERT_EQ(lost.flows.size(), 1u);
    EXPECT_EQ(lost.flows[0].key.srcport, ports[1]);
    EXPECT_EQ(dbg(KR_ACLFLOW_DBG_COOKIE_LOST), 1u);
    // A cookie marked valid whose key has no flow type is no cookie.
    bytes junk(KR_ACLFLOW_COOKIE_SIZE, 0xFF);
    kr_put_le32(&junk[KR_ACLFLOW_COOKIE_VALID], 1);
    EXPECT_EQ(probe(5, junk).flows.size(), 1u) << "the flow left to report, found from bucket 0";
    EXPECT_EQ(dbg(KR_ACLFLOW_DBG_NO_COOKIE), 2u);
}

TEST_F(FlowTable, ARequestAbove3000Gets3000AndTheRestRemains)
{
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kA}, 1));
    for (uint32_t p = 0; p < 3001; p++) log_list(frame("ipv4_tcp", (int32_t)(1000 + p)), 1);
    EXPECT_EQ(detail(2, 5000).flows.size(), 3000u);
    const Reply r = new_flows(5000);
    EXPECT_EQ(r.flows.size(), 3000u);
    EXPECT_EQ(r.remaining, 1u);
    EXPECT_EQ(new_flows(5000).flows.size(), 1u);
    EXPECT_EQ(new_flows(0).status, 2u);
}

// Keys: ICMP has ports 0; a MAC list's hit on a frame that is not IPv4
// makes a layer-2 flow of the addresses and the Ethertype.
TEST_F(FlowTable, KeysFollowTheFlowType)
{
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kA}, 1));
    ASSERT_NO_FATAL_FAILURE(install(2, KR_ACL_KIND_MAC, mac_list(1, -1, 1), {kA}, 1));
    log_list(frame("ipv4_icmp"), 1);
    log_list(frame("arp"), 1);
    const Reply r = new_flows(10);
    ASSERT_EQ(r.flows.size(), 2u);
    const Flow &icmp = r.flows[0].key.flow_type == KR_ACLFLOW_IPV4 ? r.flows[0] : r.flows[1];
    const Flow &l2 = r.flows[0].key.flow_type == KR_ACLFLOW_L2 ? r.flows[0] : r.flows[1];
    EXPECT_EQ(icmp.key.proto, 1);
    EXPECT_EQ(icmp.key.srcport, 0);
    EXPECT_EQ(icmp.key.dstport, 0);
    ASSERT_EQ(l2.key.flow_type, KR_ACLFLOW_L2);
    const uint8_t src[6] = {0x02, 0, 0, 0, 0, 0x01}, bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(memcmp(l2.key.srcmac, src, 6), 0);
    EXPECT_EQ(memcmp(l2.key.dstmac, bcast, 6), 0);
    EXPECT_EQ(l2.key.ether_type, 0x0806);
}

// ---- Records ---------------------------------------------------------------------------------

TEST_F(FlowTable, RecordsAreByteExact)
{
    kr_aclflow_ctx_t k{};
    k.flow_type = KR_ACLFLOW_IPV4;
    k.srcip = 0x0A010203;
    k.dstip = 0xC0A80001;
    k.srcport = 0x1234;
    k.dstport = 0x0050;
    k.proto = 6;
    k.ltl = 0x0132;
    k.dir = 1;
    k.action = 1;
    memset(k.srcmac, 0xAA, 6);   // not the flow type's: never written
    uint8_t out[KR_ACLFLOW_KEY_SIZE];
    memset(out, 0xEE, sizeof out);
    kr_aclflow_ctx_encode(&k, out);
    const uint8_t want[KR_ACLFLOW_KEY_SIZE] = {0x03, 0x02, 0x01, 0x0A, 0x01, 0x00, 0xA8, 0xC0, 0x34, 0x12, 0x50, 0x00,
                                               0x06, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0x32, 0x01, 0x01, 0x01, 0x01, 0, 0, 0};
    EXPECT_EQ(memcmp(out, want, sizeof want), 0);
    kr_aclflow_ctx_t back{};
    kr_aclflow_ctx_decode(out, &back);
    EXPECT_EQ(kr_aclflow_compare(&back, &k), 1u);

    // One flow as 654 returns it: key, packets, time, interface index, zeros.
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kA}, 1));
    kr_get_ltl_port_entry(kA)->veth_if_index = 0x11223344;
    log_list(frame("ipv4_udp"), 7);
    uint8_t req[4];
    kr_put_le32(req, 1);
    bytes reply(KR_ACLFLOW_RESP_NEW_SIZE, 0xEE);
    ASSERT_EQ(acl_test::op(KR_OP_GET_ACLFLOWS_NEW, 0, req, reply.data()), 0u);
    EXPECT_EQ(kr_get_le32(&reply[0]), 1u);
    EXPECT_EQ(kr_get_le32(&reply[4]), 0u);
    const uint8_t *d = &reply[8];
    EXPECT_EQ(kr_get_le64(d + 48), 7u);
    EXPECT_NE(kr_get_le64(d + 56), 0u) << "the supervisor's time in ms";
    EXPECT_EQ(kr_get_le32(d + 64), 0x11223344u) << "a virtual port's interface index";
    EXPECT_EQ(kr_get_le32(d + 68), 0u);
    EXPECT_EQ(d[44], KR_ACLFLOW_IPV4);
    EXPECT_EQ(d[45] | d[46] | d[47] | d[14] | d[15], 0) << "unused bytes";
    EXPECT_EQ(reply[8 + 72], 0xEE) << "nothing written behind the one flow";
    // The record sizes the operation table refuses shorter buffers by.
    EXPECT_EQ(kr_dpa_op_table_lookup(KR_OP_GET_ACLFLOWS_NEW)->sizes.rec2, 216008u);
    EXPECT_EQ(kr_dpa_op_table_lookup(KR_OP_GET_ACLFLOWS_ACTIVE)->sizes.rec2, 216056u);
    EXPECT_EQ(kr_dpa_op_table_lookup(KR_OP_GET_ACLFLOWS_DETAIL)->sizes.rec1, 60u);
    EXPECT_EQ(kr_dpa_op_table_lookup(KR_OP_GET_ACLFLOWS_ACTIVE)->sizes.rec1, 56u);
    EXPECT_EQ(kr_dpa_op_table_lookup(KR_OP_GET_ACLFLOW_STATS)->sizes.rec1, 8u);

    // 650's eight bytes.
    bytes s(8, 0xEE);
    ASSERT_EQ(acl_test::op(KR_OP_GET_ACLFLOW_STATS, 0, s.data()), 0u);
    EXPECT_EQ(s, (bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FlowTable, ConfigurationAndCountersRoundTrip)
{
    // 666 keeps the 104 bytes whole and takes the limits from them.
    bytes cfg(KR_ACLLOG_CONFIG_SIZE);
    for (uint32_t i = 0; i < cfg.size(); i++) cfg[i] = (uint8_t)(0x40 + i);
    cfg[0] = 0;
    kr_put_le16(&cfg[2], 7);
    kr_put_le16(&cfg[4], 9);
    ASSERT_EQ(acl_test::op(KR_OP_SET_ACLLOG_CONFIG, 0, cfg.data()), 0u);
    EXPECT_EQ(aclflow_cfg.acllog_disable, 0);
    EXPECT_EQ(aclflow_cfg.max_deny_flows, 7);
    EXPECT_EQ(aclflow_cfg.max_allow_flows, 9);
    bytes back(KR_ACLLOG_CONFIG_SIZE, 0);
    ASSERT_EQ(acl_test::op(KR_OP_GET_ACLLOG_CONFIG, 0, back.data()), 0u);
    EXPECT_EQ(back, cfg);
    cfg[0] = 1;
    ASSERT_EQ(acl_test::op(KR_OP_SET_ACLLOG_CONFIG, 0, cfg.data()), 0u);
    EXPECT_FALSE(kr_aclflow_enabled());
    config(0, 5000, 5000);

    // 668: the new-flow list's length at 15, the histogram of chain lengths.
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({kLogPermit}), {kA}, 1));
    for (int32_t p : {1, 2, 3}) log_list(frame("ipv4_tcp", p), 1);
    bytes st(KR_ACLFLOW_DBGSTATS_SIZE, 0xEE);
    ASSERT_EQ(acl_test::op(KR_OP_GET_ACLFLOW_DBGSTATS, 0, st.data()), 0u);
    EXPECT_EQ(kr_get_le64(&st[8 * 15]), 3u);
    EXPECT_EQ(kr_get_le64(&st[8 * 0]), 3u);
    uint32_t buckets = 0, flows = 0;
    for (uint32_t i = 0; i < 8; i++) {
        buckets += kr_get_le16(&st[192 + 2 * i]);
        flows += i * kr_get_le16(&st[192 + 2 * i]);
    }
    EXPECT_EQ(buckets, KR_ACLFLOW_BUCKETS);
    EXPECT_EQ(flows, 3u);

    // 683 to 685: the agent's 128 bytes, kept as given.
    bytes mine(KR_ACLLOG_DBGSTATS_SIZE);
    for (uint32_t i = 0; i < mine.size(); i++) mine[i] = (uint8_t)(i * 3 + 1);
    ASSERT_EQ(acl_test::op(KR_OP_UPDATE_ACLLOG_DBGSTATS, 0, mine.data()), 0u);
    bytes got(KR_ACLLOG_DBGSTATS_SIZE, 0);
    ASSERT_EQ(acl_test::op(KR_OP_GET_ACLLOG_DBGSTATS, 0, got.data()), 0u);
    EXPECT_EQ(got, mine);
    ASSERT_EQ(acl_test::op(KR_OP_CLEAR_ACLLOG_DBGSTATS, 0), 0u);
    ASSERT_EQ(acl_test::op(KR_OP_GET_ACLLOG_DBGSTATS, 0, got.data()), 0u);
    EXPECT_EQ(got, bytes(KR_ACLLOG_DBGSTATS_SIZE, 0));
}

// ---- Hash ---------------------------------------------------------------------------------------

// CRC-16/MODBUS of each hex buffer, from python3-crcmod; empty when the
// module is missing.
std::vector<uint16_t> crcmod_of(const std::vector<bytes> &bufs)
{
    std::string arg;
    for (const bytes &b : bufs) {
        if (!arg.empty()) arg += ",";
        for (uint8_t c : b) {
            char h[3];
            snprintf(h, sizeof h, "%02x", c);
            arg += h;
        }
    }
    const std::string cmd = "/usr/bin/python3 -c 'import sys, crcmod.predefined as p; f = p.mkCrcFun(\"modbus\"); "
                            "print(\" \".join(str(f(bytes.fromhex(h))) for h in sys.argv[1].split(\",\")))' " +
                            arg + " 2>/dev/null";
    std::vector<uint16_t> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    unsigned v;
    while (fscanf(p, "%u", &v) == 1) out.push_back((uint16_t)v);
    pclose(p);
    return out;
}

TEST_F(FlowTable, TheHashIsCrc16ModbusOfTheKeyBuffer)
{
    const bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(kr_aclflow_crc16(check.data(), (uint32_t)check.size()), 0x4B37);
    struct K {
        kr_aclflow_ctx_t key;
        bytes buffer;   // the 20 bytes the hash covers, written here by hand
    };
    std::vector<K> keys;
    {
        K v4{};
        v4.key.flow_type = KR_ACLFLOW_IPV4;
        v4.key.srcip = 0x0A000001;
        v4.key.dstip = 0x0A000002;
        v4.key.srcport = 40000;
        v4.key.dstport = 80;
        v4.key.proto = 6;
        v4.key.ltl = 50;   // not hashed
        v4.buffer = {0x01, 0, 0, 0x0A, 0x02, 0, 0, 0x0A, 0x40, 0x9C, 0x50, 0, 0, 0, 0, 0, 6, 0, 0, 0};
        keys.push_back(v4);
        K l2{};
        l2.key.flow_type = KR_ACLFLOW_L2;
        const uint8_t s[6] = {0x02, 0, 0, 0, 0, 1}, d[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        memcpy(l2.key.srcmac, s, 6);
        memcpy(l2.key.dstmac, d, 6);
        l2.key.ether_type = 0x0806;
        l2.buffer = {0x02, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x06, 0x08, 0, 0, 0, 0, 0, 0};
        keys.push_back(l2);
        K v6{};
        v6.key.flow_type = KR_ACLFLOW_IPV6;
        for (int i = 0; i < 16; i++) {
            v6.key.srcip6[i] = (uint8_t)(0x20 + i);
            v6.key.dstip6[i] = (uint8_t)(0x80 - i);
        }
        v6.key.srcport = 1;
        v6.key.dstport = 2;
        v6.key.proto = 17;
        // XOR of the four little-endian words of each address.
        uint32_t xs = 0, xd = 0;
        for (int w = 0; w < 4; w++) {
            xs ^= kr_get_le32(v6.key.srcip6 + 4 * w);
            xd ^= kr_get_le32(v6.key.dstip6 + 4 * w);
        }
        v6.buffer.assign(20, 0);
        kr_put_le32(&v6.buffer[0], xs);
        kr_put_le32(&v6.buffer[4], xd);
        v6.buffer[8] = 1;
        v6.buffer[10] = 2;
        v6.buffer[16] = 17;
        keys.push_back(v6);
    }
    std::vector<bytes> bufs = {check};
    for (const K &k : keys) bufs.push_back(k.buffer);
    const std::vector<uint16_t> ref = crcmod_of(bufs);
    if (ref.empty()) GTEST_SKIP() << "python3-crcmod is not installed";
    ASSERT_EQ(ref.size(), bufs.size());
    EXPECT_EQ(ref[0], 0x4B37);
    for (size_t i = 0; i < keys.size(); i++) {
        SCOPED_TRACE(i);
        uint16_t h = 0;
        ASSERT_EQ(kr_aclflow_compute_hash(&keys[i].key, &h), 0u);
        EXPECT_EQ(h, ref[i + 1]);
        EXPECT_EQ(kr_aclflow_crc16(keys[i].buffer.data(), 20), ref[i + 1]);
    }
    kr_aclflow_ctx_t bad{};
    bad.flow_type = 3;
    uint16_t h = 0;
    EXPECT_EQ(kr_aclflow_compute_hash(&bad, &h), 22u);
}

// ---- Helper notifications ---------------------------------------------------------------------

TEST_F(FlowTable, ClearingTheCountersNotifiesTheAgentsHelperOnce)
{
    ASSERT_NO_FATAL_FAILURE(dp_test::notify_tap_start());
    // A pool object that held other bytes comes back zeroed.
    uint8_t *m = nullptr;
    ASSERT_EQ(kr_alloc_helper_ntfymsg(&m), 0u);
    memset(m, 0xFF, KR_HELPER_NTFY_SIZE);
    ASSERT_EQ(kr_free_helper_ntfymsg(m), 0u);
    const uint64_t sent = dbg(KR_ACLFLOW_DBG_HELPER_NTFY);
    ASSERT_EQ(acl_test::op(KR_OP_CLEAR_ACLFLOW_DBGSTATS, 0), 0u);
    const std::vector<dp_test::notice_t> got = dp_test::notify_take();
    ASSERT_EQ(got.size(), 1u);
    bytes want(KR_HELPER_NTFY_SIZE, 0);
    want[0] = 1;      // the ACL-log helper
    want[2] = 80;     // payload length
    want[14] = 0x11;  // magic 0x2011
    want[15] = 0x20;
    want[16] = 2;     // clear the debug statistics
    EXPECT_EQ(got[0].frame, want);
    EXPECT_EQ(dbg(KR_ACLFLOW_DBG_HELPER_NTFY), 1u) << "counted after the clear; was " << sent;

    // A refused write is logged and the operation still answers 0.
    dp_test::notify_refuse(true);
    frame_test::log_clear();
    EXPECT_EQ(acl_test::op(KR_OP_CLEAR_ACLFLOW_DBGSTATS, 0), 0u);
    EXPECT_EQ(frame_test::log_count("PLFMESX_INTERNAL_WARN kr_platform_send_helper_notify: Failed sending helper notification packet!!!!"), 1);
    dp_test::notify_refuse(false);
    EXPECT_TRUE(dp_test::notify_take().empty());

    // No message to be had: 12 and the log line.
    kr_mempool_t *pool = kr_helper_ntfymsg_pool;
    kr_helper_ntfymsg_pool = nullptr;
    frame_test::log_clear();
    EXPECT_EQ(kr_ntfy_clear_dbgstats(), 12u);
    EXPECT_EQ(frame_test::log_count("ACLFLOW_INTERNAL_ERR kr_ntfy_clear_dbgstats: Failed to alloc helper notify msg"), 1);
    kr_helper_ntfymsg_pool = pool;
}

}  // namespace
