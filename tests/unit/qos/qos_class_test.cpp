// QoS classification and marking on scapy's frames through the real parse:
// one table of frame x filter cases, nested and cyclic class maps, the set
// actions with their checksums against scapy's own, and the policer's
// verdicts carried out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kr_bytes.h"
#include "krcard.h"
#include "krpacket.h"
#include "krpktlist_walk.h"
#include "krqos.h"
#include "qos_env.h"
#include "unit/dp_log_reader.h"
#include "vmkapi_dvs.h"
#include "vmkapi_pkt.h"

namespace {

using namespace qos_test;
using namespace qos_driver;

// Evaluated while the program initialises its globals, ahead of the tests, so what it sets up does
// not depend on which test runs first.
const auto *const env = add_environment();

// The port that the contexts in these tests are built for and that the policies of the list-stage
// test are installed on.
constexpr uint32_t kVeth = 50;
// Made the active management MAC in SetUp. The q_mgmt_* cases rely on it: the same MAC is control
// traffic to 4785 and management traffic elsewhere.
const uint8_t kMgmtMac[6] = {0x02, 0, 0, 0, 0x0a, 0x0a};

// A bitmap value of 'size' bytes with the given bits set.
bytes bmp(uint32_t size, std::initializer_list<uint32_t> bits)
{
    // A size word and then 16 bytes of bitmap, so the highest bit that fits is 127, the top bit of
    // v[19]. For bmp(8, {46}), 46 / 8 = 5 and 46 % 8 = 6, so v[9] becomes 0x40.
    bytes v(20, 0);
    kr_put_le32(v.data(), size);
    for (uint32_t b : bits) v[4 + b / 8] |= (uint8_t)(1u << (b % 8));
    return v;
}
// The value of a type 7 filter: the id of the class map it refers to, little-endian in the first
// four of the 20 bytes.
bytes u32v(uint32_t x)
{
    bytes v(20, 0);
    kr_put_le32(v.data(), x);
    return v;
}
// A type 11 filter on protocol number 'n'. The number is big-endian, unlike the other values built
// here; proto(11) starts with the bytes 00 0B.
bytes proto(uint16_t n, uint8_t negate = 0)
{
    bytes v(20, 0);
    kr_put_be16(v.data(), n);
    return filter(11, v, 0, negate);
}

// Fixture of the tests below. It starts from QosTest's environment, adds the management MAC and
// offers node() to install one class map or policer per session.
class Classify : public QosTest {
protected:
    void SetUp() override
    {
        QosTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this test
        // the set-up would carry on over a broken environment.
        if (HasFatalFailure()) return;
        ASSERT_EQ(kr_set_card_active_dov_mgmt_mac(kMgmtMac), 0);
    }
    // Installs 'node' as class map 'id' (session 1, table 0).
    void node(uint32_t id, const bytes &cm)
    {
        // Each node goes through a whole open, add and commit round, so it is installed when the
        // helper returns and later nodes can reuse session 1. The ASSERTs leave only this helper,
        // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(ch().open(1, 0), 0u);
        ASSERT_EQ(ch().add_node(1, id, 0, cm), 0u);
        ASSERT_EQ(ch().commit(1).status, 0u);
    }
};

// Each case parses a fresh frame, optionally changes its context and asks one filter. No class map
// is installed, so a wrong answer points at the filter type itself.
TEST_F(Classify, FramesAgainstFilters)
{
    struct Case {
        const char *name;
        const char *frame;
        bytes filter;
        uint32_t match;
        std::function<void(kr_packet_ctx_t *)> before = nullptr;
        int32_t tci = -1;   // the host's tag of the frame
    };
    // Gives the context a discard class (type 1) or a QoS group (type 4) through the real set
    // action, since a frame carries neither of them.
    auto set = [](uint32_t type, uint32_t value) {
        return [=](kr_packet_ctx_t *c) { kr_qos_set(c, mark_action(type, value).data()); };
    };
    // The tag lives on the platform packet and not in the context, so it is set through the packet
    // handle.
    auto tag = [](uint16_t t) { return [=](kr_packet_ctx_t *c) { vmk_PktResPoolTagSet(c->platform_pkt, t); }; };
    auto from = [](uint32_t ltl) { return [=](kr_packet_ctx_t *c) { c->src_ltl = ltl; }; };
    // DSCP is the upper six bits of the TOS byte: 0xB9 >> 2 is 46, 0x01 >> 2 is 0. The host's tag
    // (5 << 13) | 1 is 0xA001, CoS 5 in VLAN 1. The QoS group bitmap covers 0 to 127; group 128 is
    // tried with bits 0 and 127 set, so wrapping round to 0 or clamping to 127 would show up as a
    // match.
    const Case cases[] = {
        {"DSCP 46 of TOS 0xB9", "q_udp_tos01_dscp46", filter(3, bmp(8, {46})), 1},
        {"DSCP 46 of TOS 0x01", "q_udp_tos01", filter(3, bmp(8, {46})), 0},
        {"negated DSCP on a non-IP frame", "q_other", filter(3, bmp(8, {46}), 0, 1), 1},
        {"negated DSCP on its DSCP", "q_udp_tos01_dscp46", filter(3, bmp(8, {46}), 0, 1), 0},
        {"ANY", "q_udp_tos01", filter(0, bytes(20, 0)), 0},
        {"negated ANY", "q_other", filter(0, bytes(20, 0), 0, 1), 1},
        {"DSCP 63, bit 63", "q_dscp63", filter(3, bmp(8, {63})), 1},
        {"DSCP 63, bit 62", "q_dscp63", filter(3, bmp(8, {62})), 0},
        {"precedence 7", "q_prec7", filter(4, bmp(4, {7})), 1},
        {"precedence 6", "q_prec7", filter(4, bmp(4, {6})), 0},
        {"CoS 5 of the tag", "q_udp_tos01", cos_filter(0, 1u << 5), 1, nullptr, (5 << 13) | 1},
        {"CoS 5, untagged", "q_udp_tos01", cos_filter(0, 1u << 5), 0},
        {"queuing CoS 0", "q_udp_tos01", filter(10, bmp(4, {0})), 1},
        {"length 64 of 64", "q_ip64", range_filter(8, {{64, 64}}), 1},
        {"length 64 of 65", "q_ip65", range_filter(8, {{64, 64}}), 0},
        {"length of a non-IP frame", "q_other", range_filter(8, {{0, 65535}}), 0},
        {"RTP over UDP", "q_rtp", range_filter(9, {{16384, 32767}}), 1},
        {"RTP port over TCP", "q_tcp_rtp_port", range_filter(9, {{16384, 32767}}), 0},
        {"RTP on a non-IP frame", "q_other", range_filter(9, {{0, 65535}}), 0},
        {"no ranges", "q_rtp", range_filter(9, {}), 0},
        {"discard class unset", "q_udp_tos01", filter(5, bmp(8, {0, 3})), 0},
        {"discard class 3", "q_udp_tos01", filter(5, bmp(8, {3})), 1, set(1, 3)},
        {"QoS group 7", "q_udp_tos01", filter(6, bmp(16, {7})), 1, set(4, 7)},
        {"QoS group 128", "q_udp_tos01", filter(6, bmp(16, {0, 127})), 0, set(4, 128)},
        {"negated QoS group 128", "q_udp_tos01", filter(6, bmp(16, {0, 127}), 0, 1), 1, set(4, 128)},
        {"control from LTL 10", "q_udp_tos01", proto(11), 1, from(10)},
        {"control: management MAC to 4785", "q_mgmt_4785", proto(11), 1},
        {"management: management MAC to 4785", "q_mgmt_4785", proto(12), 0},
        {"packet: management MAC to 4785", "q_mgmt_4785", proto(13), 1},
        {"management: management MAC elsewhere", "q_mgmt_other", proto(12), 1},
        {"control: management MAC elsewhere", "q_mgmt_other", proto(11), 0},
        {"packet interface from LTL 12", "q_udp_tos01", proto(13), 1, from(12)},
        {"vmw ft, tag 6", "q_udp_tos01", proto(14), 1, tag(6)},
        {"vmw iscsi, tag 4", "q_udp_tos01", proto(15), 1, tag(4)},
        {"vmw mgmt, tag 7", "q_udp_tos01", proto(16), 1, tag(7)},
        {"vmw nfs, tag 5", "q_udp_tos01", proto(17), 1, tag(5)},
        {"vmw vmotion, tag 3", "q_udp_tos01", proto(18), 1, tag(3)},
        {"vmw ft, tag 3", "q_udp_tos01", proto(14), 0, tag(3)},
        {"negated vmw ft, no tag", "q_udp_tos01", proto(14, 1), 1},
        {"type 12", "q_udp_tos01", filter(12, bytes(20, 0)), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_packet_ctx_t *ctx = list_ctx(pcap_frame(c.frame), kVeth, 1, c.tci);
        ASSERT_NE(ctx, nullptr);
        // Runs after the parse, so that the parse cannot overwrite what the case sets.
        if (c.before) c.before(ctx);
        EXPECT_EQ(kr_filter_match(ctx, c.filter.data()), c.match);
        free_ctx(ctx);
    }
}

// Numbers 11 to 18 are the supported ones and are skipped. The rest must not match even for a
// source LTL that proto(11) accepts; 0 and 19 also log one message each, while 1 to 10 are refused
// silently.
TEST_F(Classify, ProtocolNumbersOutsideTheTableNeverMatch)
{
    for (uint16_t n = 0; n <= 19; n++) {
        if (n >= 11 && n <= 18) continue;
        SCOPED_TRACE(n);
        // The log is emptied for each number, so the count below belongs to this match alone.
        dp_test::log_clear();
        kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth);
        ctx->src_ltl = 10;   // would be control traffic
        EXPECT_EQ(kr_filter_match(ctx, proto(n).data()), 0u);
        EXPECT_EQ(dp_test::log_count("not supported"), n == 0 || n == 19 ? 1 : 0);
        free_ctx(ctx);
    }
}

// Checks the result of a whole class map: the index of the matching filter for match-any (op 1), 0
// for a match-all (op 2) that holds, and -1 for no match. References that cannot be followed count
// as no match and log an error.
TEST_F(Classify, ClassMapsMatchAnyMatchAllAndNesting)
{
    // The third filter is the one for DSCP 46, so a match on it must return 2. The CoS bitmap 2
    // has bit 1 set and stands for CoS 1, which an untagged frame does not have.
    ASSERT_NO_FATAL_FAILURE(node(30, classmap(1, {filter(3, bmp(8, {10})), cos_filter(0, 2), filter(3, bmp(8, {46}))})));
    ASSERT_NO_FATAL_FAILURE(node(31, classmap(2, {cos_filter(0, 1), filter(3, bmp(8, {46}))})));
    // The two empty maps differ: match-all has no filter that could fail and matches every frame
    // tried here, match-any has none that could succeed.
    ASSERT_NO_FATAL_FAILURE(node(32, classmap(2, {})));
    ASSERT_NO_FATAL_FAILURE(node(33, classmap(1, {})));
    // The outer map reports its own result, 0, and not the index 2 that map 30 finds inside.
    ASSERT_NO_FATAL_FAILURE(node(40, classmap(2, {filter(7, u32v(30))})));   // as 30 does
    ASSERT_NO_FATAL_FAILURE(node(41, classmap(1, {filter(7, u32v(41))})));   // names itself
    ASSERT_NO_FATAL_FAILURE(node(42, classmap(1, {filter(7, u32v(43))})));   // 42 and 43 name each other
    ASSERT_NO_FATAL_FAILURE(node(43, classmap(1, {filter(7, u32v(42))})));
    // Map 41 fails because of its cycle, and the negation turns that failure into a match. The
    // error is still logged, so the case expects result 0 together with one error.
    ASSERT_NO_FATAL_FAILURE(node(44, classmap(1, {filter(7, u32v(41), 0, 1)})));
    // A policer under a class map's id, whose rates read as a class map claim
    // 255 filters, the first with 2^32 - 1 ranges.
    policer_cfg p;
    // Little-endian from offset 4, this puts 0xFF at offset 6, where a class map has its filter
    // count. The bytes from 7 to 11, a filter's id and negate flag, stay 0.
    p.cir = 0xFF0000;
    // The low byte 0x08 lands at offset 12, read as filter type 8 (length ranges), and the next
    // four 0xFF bytes at 13 to 16 read as its range count. Treating the node as a class map would
    // therefore walk far beyond the record.
    p.pir = 0xFFFFFFFF08;
    ASSERT_NO_FATAL_FAILURE(node(46, policer(p)));
    ASSERT_NO_FATAL_FAILURE(node(47, classmap(1, {filter(7, u32v(46))})));
    struct Case {
        const char *name;
        const char *frame;
        uint32_t cm;
        int32_t result;
        int errors;
    };
    // The error count matters as much as the result: a plain miss is -1 without a log line, a bad
    // reference is -1 with exactly one, also when two maps name each other.
    const Case cases[] = {
        {"match-any: the matching filter's index", "q_udp_tos01_dscp46", 30, 2, 0},
        {"match-any: none", "q_udp_tos01", 30, -1, 0},
        {"match-all: both", "q_udp_tos01_dscp46", 31, 0, 0},
        {"match-all: one", "q_udp_tos01", 31, -1, 0},
        {"match-all without filters", "q_other", 32, 0, 0},
        {"match-any without filters", "q_other", 33, -1, 0},
        {"nested as its inner map", "q_udp_tos01_dscp46", 40, 0, 0},
        {"nested, inner none", "q_udp_tos01", 40, -1, 0},
        {"a map naming itself", "q_udp_tos01", 41, -1, 1},
        {"two maps naming each other", "q_udp_tos01", 42, -1, 1},
        {"a cycle under negation", "q_udp_tos01", 44, 0, 1},
        {"not installed", "q_udp_tos01", 45, -1, 1},
        {"a policer is no class map", "q_udp_tos01", 46, -1, 1},
        {"a class map naming a policer", "q_udp_tos01", 47, -1, 1},
        {"beyond the ids", "q_udp_tos01", 3072, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        kr_packet_ctx_t *ctx = list_ctx(pcap_frame(c.frame), kVeth);
        EXPECT_EQ(kr_qos_class_match(ctx, c.cm), c.result);
        EXPECT_EQ(dp_test::log_count("QOS_INTERNAL_ERR"), c.errors);
        free_ctx(ctx);
    }
    // A policy's classes in order; the filter index of the match.
    const bytes pol = policy({{31}, {30}, {32}});
    struct Pick {
        const char *frame;
        uint8_t cos;
        int32_t cls, filter;
    };
    // With CoS 0 and DSCP 46 both filters of map 31 hold: class 0, filter 0. With CoS 1 map 31
    // fails and the CoS filter of map 30 matches: class 1, filter 1. DSCP 63 misses both, and the
    // empty match-all map takes it: class 2, filter 0.
    for (const Pick &p : {Pick{"q_udp_tos01_dscp46", 0, 0, 0}, Pick{"q_udp_tos01", 1, 1, 1}, Pick{"q_dscp63", 0, 2, 0}}) {
        SCOPED_TRACE(p.frame);
        kr_packet_ctx_t *ctx = list_ctx(pcap_frame(p.frame), kVeth);
        ctx->cos = p.cos;
        // 7 is no expected index, so an output that the call leaves unwritten is noticed.
        int32_t f = 7;
        EXPECT_EQ(kr_qos_classify(ctx, pol.data(), &f), p.cls);
        EXPECT_EQ(f, p.filter);
        free_ctx(ctx);
    }
    kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth);
    int32_t f = 7;
    // A null policy and a policy with no classes both mean that no class matches.
    EXPECT_EQ(kr_qos_classify(ctx, nullptr, &f), -1);
    EXPECT_EQ(kr_qos_classify(ctx, policy({}).data(), &f), -1);
    free_ctx(ctx);
}

// The list stage walks the classes as the stores laid them out at the last
// commit: for every filter type, match-any and match-all maps, a type that
// ends a map's walk and a nested map (which is walked as stored), it counts
// each list in the class and filter that the walk over the stored records
// picks, and asks for the same header fields.
TEST_F(Classify, TheListStageCountsTheClassAndFilterTheWalkPicks)
{
    // One map for each way a walk can go. The policies below combine them so that a frame missing
    // the early classes goes on to the later ones.
    ASSERT_NO_FATAL_FAILURE(node(30, classmap(1, {filter(3, bmp(8, {10})), cos_filter(0, 2), filter(3, bmp(8, {46}))})));
    ASSERT_NO_FATAL_FAILURE(node(31, classmap(2, {cos_filter(0, 1), filter(3, bmp(8, {46}))})));
    ASSERT_NO_FATAL_FAILURE(node(32, classmap(1, {filter(0, bytes(20, 0)), filter(3, bmp(8, {46}))})));   // ANY ends it
    ASSERT_NO_FATAL_FAILURE(node(33, classmap(2, {filter(0, bytes(20, 0), 0, 1), filter(3, bmp(8, {0}))})));
    ASSERT_NO_FATAL_FAILURE(node(34, classmap(1, {range_filter(8, {{64, 64}}), range_filter(9, {{16384, 32767}}),
                                                  filter(4, bmp(4, {7})), filter(5, bmp(8, {3})), filter(6, bmp(16, {7})),
                                                  proto(11), proto(14, 1)})));
    ASSERT_NO_FATAL_FAILURE(node(35, classmap(1, {filter(10, bmp(4, {0})), filter(3, bmp(8, {63}), 0, 1)})));
    ASSERT_NO_FATAL_FAILURE(node(36, classmap(2, {filter(7, u32v(31))})));
    ASSERT_NO_FATAL_FAILURE(node(37, classmap(2, {})));
    ASSERT_NO_FATAL_FAILURE(node(38, classmap(2, {filter(12, bytes(20, 0))})));   // type 12 ends it
    // With CoS 1 the first filter matches. Otherwise the negated ANY catches the frame, so the two
    // CoS values tried count different filters of one class.
    ASSERT_NO_FATAL_FAILURE(node(39, classmap(1, {cos_filter(0, 2), filter(0, bytes(20, 0), 0, 1)})));
    struct Policy {
        uint32_t id;
        std::vector<group> classes;
    };
    const Policy policies[] = {
        {5, {{31}, {30}, {32}, {33}, {34}, {35}, {37}}},
        {6, {{34}, {36}, {30}, {37}}},   // a nested map: walked as stored
        {7, {{38}, {32}, {39}, {33}}},
    };
    const char *frames[] = {"q_udp_tos01_dscp46", "q_udp_tos01", "q_dscp63", "q_other", "q_ip64", "q_rtp", "q_prec7"};
    for (const Policy &pol : policies) {
        ASSERT_EQ(ch().open(1, 0), 0u);
        ASSERT_EQ(ch().add_policy(1, pol.id, policy(pol.classes)), 0u);
        ASSERT_EQ(install(1, 1, pol.id, KR_QOS_USE_INGRESS, kVeth), 0u);
        // Fetched again after each install, because the policy on the slot has just been replaced
        // and its counters belong to the new instance.
        const kr_qos_dp_pinst_t *in = kr_qos_slot(0, kVeth, KR_QOS_SLOT_INGRESS)->pinst;
        ASSERT_NE(in, nullptr);
        // The stored record is the reference: kr_qos_classify walks these bytes directly, while
        // the list stage uses the installed instance.
        const uint8_t *stored = kr_qos_policy_config_table[pol.id].policy;
        for (const char *frame : frames) {
            for (uint8_t cos : {0, 1}) {
                SCOPED_TRACE("policy " + std::to_string(pol.id) + ", " + frame + ", CoS " + std::to_string(cos));
                kr_packet_ctx_t *walked = list_ctx(pcap_frame(frame), kVeth);
                walked->cos = cos;
                // The parse may already have asked for fields. Clearing the mask on both contexts
                // leaves just what classification asks for, which is compared below.
                walked->hdrs_used = 0;
                int32_t filter = -1;
                const int32_t cls = kr_qos_classify(walked, stored, &filter);
                // The counters run on from frame to frame, so the check is on their growth. The
                // snapshot is flat: each class's packet count followed by those of its filters. It
                // is taken after the reference walk and before the list stage.
                std::vector<uint64_t> before;
                for (uint32_t c = 0; c < in->classmap_cnt; c++) {
                    before.push_back(in->class_stats[c].packets);
                    for (uint32_t f = 0; f < in->class_stats[c].nfilters; f++)
                        before.push_back(in->class_stats[c].filters[f].packets);
                }
                // Two packets in the list, so the chosen counters must grow by 2; counting once
                // per list would give 1.
                kr_packet_ctx_t *listed = list_ctx(pcap_frame(frame), kVeth, 2);
                listed->cos = cos;
                listed->hdrs_used = 0;
                EXPECT_EQ(kr_port_ingress_qos_list(listed), 0u);
                EXPECT_EQ(listed->hdrs_used, walked->hdrs_used) << "the fields asked for";
                // 'at' steps through the same flat order as the snapshot. With class 1 chosen,
                // filter 0, and two filters in class 0, entries 3 and 4 grow by 2. When the walk
                // finds no class, cls is -1 and nothing is expected to change.
                std::vector<uint64_t> want = before;
                size_t at = 0;
                for (uint32_t c = 0; c < in->classmap_cnt; c++) {
                    if ((int32_t)c == cls) want[at] += 2;
                    at++;
                    for (uint32_t f = 0; f < in->class_stats[c].nfilters; f++, at++)
                        if ((int32_t)c == cls && (int32_t)f == filter) want[at] += 2;
                }
                std::vector<uint64_t> got;
                for (uint32_t c = 0; c < in->classmap_cnt; c++) {
                    got.push_back(in->class_stats[c].packets);
                    for (uint32_t f = 0; f < in->class_stats[c].nfilters; f++)
                        got.push_back(in->class_stats[c].filters[f].packets);
                }
                EXPECT_EQ(got, want) << "class " << cls << ", filter " << filter;
                free_ctx(walked);
                free_ctx(listed);
            }
        }
    }
}

// ---- Marking -------------------------------------------------------------------------------------------

TEST_F(Classify, MarksAndTheirChecksumsAreScapys)
{
    struct Case {
        const char *name;
        const char *frame;
        uint32_t type, value;
        const char *expect;   // null: the frame unchanged
        uint16_t single_checksum;   // kept by the single form (0 for scapy's)
    };
    // DSCP 46 on TOS 0x01 gives (46 << 2) | 1 = 0xB9, so the ECN bits survive. The frame whose
    // checksum is 0 has the same target as the first case, and only the single form's checksum
    // differs from it.
    const Case cases[] = {
        {"DSCP 46 on TOS 0x01", "q_udp_tos01", 0, 46, "q_udp_tos01_dscp46", 1},
        {"precedence 5 on TOS 0x1F", "q_tos1f", 3, 5, "q_tos1f_prec5", 1},
        {"checksum 0", "q_tos01_cksum0", 0, 46, "q_udp_tos01_dscp46", 0},
        {"DSCP on a non-IP frame", "q_other", 0, 46, nullptr, 1},
        {"CoS on a non-IP frame", "q_other", 2, 5, nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes in = pcap_frame(c.frame);
        const bytes want = c.expect != nullptr ? pcap_frame(c.expect) : in;
        // The single form: incremental, a checksum of 0 kept.
        kr_packet_ctx_t *ctx = list_ctx(in, kVeth);
        kr_packet_request_headers(ctx, 0x100);   // as classification left it
        kr_qos_set(ctx, mark_action(c.type, c.value).data());
        bytes got = list_frames(ctx)[0];
        bytes single_want = want;
        // Offset 24 is the 14-byte Ethernet header plus 10, the place of the IPv4 header checksum.
        if (c.single_checksum == 0) single_want[24] = single_want[25] = 0;
        EXPECT_EQ(got, single_want) << "single";
        // A CoS mark shows in the context even though the frame's bytes stay as they were; the
        // other marks leave the context's CoS at 0.
        EXPECT_EQ(ctx->cos, c.type == 2 ? 5u : 0u);
        free_ctx(ctx);
        // The list form: every packet, the checksum recomputed.
        ctx = list_ctx(in, kVeth, 3);
        kr_qos_list_set(ctx, mark_action(c.type, c.value).data());
        for (const bytes &f : list_frames(ctx)) {
            EXPECT_EQ(f, want) << "list";
        }
        EXPECT_EQ(ctx->cos, c.type == 2 ? 5u : 0u);
        free_ctx(ctx);
    }
    // The incremental update and the full sum agree with each other.
    const bytes a = pcap_frame("q_udp_tos01"), b = pcap_frame("q_udp_tos01_dscp46");
    EXPECT_EQ(kr_qos_ip_checksum(&b[14], 10), kr_get_be16(&b[24]));
    // TOS is the low byte of the header's first 16-bit word, so the update takes the old checksum,
    // the old word 0x4501 and the new word 0x45B9.
    EXPECT_EQ(kr_qos_ip_checksum_update(kr_get_be16(&a[24]), kr_get_be16(&a[14]), kr_get_be16(&b[14])),
              kr_get_be16(&b[24]));
}

// The header checksum against RFC 1071's sum of 16-bit words, for headers
// without and with options, and sums whose carries fold more than once.
TEST_F(Classify, HeaderChecksumsOfEveryLength)
{
    // An independent, plain version to compare with. Thirty words of 0xFFFF fit easily into 32
    // bits, so the carries can be folded in once the sum is complete.
    auto rfc1071 = [](const bytes &h, uint32_t words) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < words; i++)
            if (i != 5) sum += kr_get_be16(&h[2 * i]);   // the checksum field counts as 0
        while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
        return (uint16_t)~sum;
    };
    // 10 to 30 words are 20 to 60 bytes, from a header without options to the longest IPv4 allows.
    // Odd counts are tried as well, which a loop that takes words in pairs could get wrong.
    for (uint32_t words = 10; words <= 30; words++) {
        for (uint8_t fill : {uint8_t(0x00), uint8_t(0x5A), uint8_t(0xFF)}) {
            SCOPED_TRACE(std::to_string(words) + " words, bytes " + std::to_string(fill));
            bytes h(2 * words, fill);
            // In a one's complement sum 0x0000 and 0xFFFF both add nothing, so a skipped word
            // could go unnoticed with the uniform fills. The varied bytes make every word count.
            for (uint32_t i = 0; i < h.size(); i++)
                if (fill == 0x5A) h[i] = (uint8_t)(fill ^ (i * 37));
            // Version 4 and the header length in 32-bit words: 0x45 for 10 words, 0x4F for 30.
            h[0] = (uint8_t)(0x40 | (words / 2));
            EXPECT_EQ(kr_qos_ip_checksum(h.data(), words), rfc1071(h, words));
        }
    }
}

// The packets of one list may differ in TOS, so a mark must be merged into each packet's own byte;
// copying the head's new byte to all would lose the ECN bits of the others.
TEST_F(Classify, AListKeepsEachPacketsOwnEcnBits)
{
    struct Case {
        const char *name;
        uint32_t type, value;
        std::vector<std::pair<uint8_t, bool>> want;
    };
    // The packets' TOS: 0x01 (the head), 0x00, 0x03 and 0xE2.
    const Case cases[] = {
        {"DSCP 46", 0, 46, {{0xB9, true}, {0xB8, true}, {0xBB, true}, {0xBA, true}}},
        {"precedence 5", 3, 5, {{0xA1, true}, {0xA0, true}, {0xA3, true}, {0xA2, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth, 4);
        const uint8_t own[4] = {0x01, 0x00, 0x03, 0xE2};
        uint32_t i = 0;
        kr_pktlist_walk walk(ctx->pktlist);
        for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next(), i++) {
            uint8_t *ip = kr_platform_packet_data_header(p) + 14;
            ip[1] = own[i];
            // Must follow the TOS write, because the sum covers that byte. Each packet starts with
            // a valid checksum, so an invalid one afterwards comes from the marking.
            kr_put_be16(ip + 10, kr_qos_ip_checksum(ip, 10));
        }
        kr_qos_list_set(ctx, mark_action(c.type, c.value).data());
        // Each packet's TOS byte, and whether its header checksum holds.
        std::vector<std::pair<uint8_t, bool>> got;
        for (const bytes &f : list_frames(ctx))
            got.emplace_back(f[15], kr_qos_ip_checksum(&f[14], 10) == kr_get_be16(&f[24]));
        EXPECT_EQ(got, c.want);
        // The context describes the first packet only, so its TOS must follow that packet's new
        // value and not the last one's.
        EXPECT_EQ(ctx->tos, c.want[0].first) << "the head's";
        free_ctx(ctx);
    }
}

// A TCP packet of 'len' bytes as a guest hands it over with its offloads on:
// one large packet (MSS 1448) whose TCP checksum is open, holding the
// pseudo-header's sum only.
bytes large_tcp_frame(uint32_t len, uint8_t tos)
{
    // 'len' has to cover the 54 bytes of headers, and len - 14 has to fit the 16-bit total length:
    // 65000 gives 64986. The TCP checksum at offset 50 stays 0 for the caller to fill in.
    bytes f(len, 0);
    const uint8_t head[] = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
    memcpy(f.data(), head, sizeof head);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    ip[1] = tos;
    kr_put_be16(ip + 2, (uint16_t)(len - 14));
    ip[8] = 64;
    ip[9] = 6;
    const uint8_t addrs[] = {10, 0, 0, 1, 10, 0, 0, 2};
    memcpy(ip + 12, addrs, sizeof addrs);
    // Computed after the header's other fields are written, since it covers all of them.
    kr_put_be16(ip + 10, kr_qos_ip_checksum(ip, 10));
    uint8_t *tcp = ip + 20;
    kr_put_be16(tcp, 40000);
    kr_put_be16(tcp + 2, 5201);
    tcp[12] = 0x50;
    tcp[13] = 0x18;
    // A running pattern, so that payload bytes which are moved or overwritten differ from the
    // original.
    for (uint32_t i = 54; i < len; i++) f[i] = (uint8_t)(i * 7);
    return f;
}
// The pseudo-header's sum of an IPv4 TCP frame, as an open checksum holds it.
uint16_t pseudo_sum(const bytes &f)
{
    // Both addresses, protocol 6 and the TCP length, which is the frame without its 34 bytes of
    // Ethernet and IP headers. At 65000 bytes: 0x1403 + 6 + 64966 = 0x111CF, folded to 0x11D0.
    uint32_t sum = kr_get_be16(&f[26]) + kr_get_be16(&f[28]) + kr_get_be16(&f[30]) + kr_get_be16(&f[32]) + 6 +
                   (uint32_t)(f.size() - 34);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    // Not complemented, unlike a finished checksum: whoever completes it still has to add the
    // segment's own bytes.
    return (uint16_t)sum;
}

// Marking only rewrites the TOS byte and the header checksum: the open
// transport checksum, which covers neither, stays the pseudo-header's sum
// the completion expects, and the packet stays one large packet.
TEST_F(Classify, MarkingALargePacketWithAnOpenChecksumKeepsItsOffloads)
{
    bytes in = large_tcp_frame(65000, 0x02);
    // The sum does not read the checksum field itself, so it can be stored into the frame it was
    // taken from.
    kr_put_be16(&in[50], pseudo_sum(in));
    for (bool list : {false, true}) {
        SCOPED_TRACE(list ? "list form" : "single form");
        kr_packet_ctx_t *ctx = list_ctx(in, kVeth, list ? 3 : 1);
        ASSERT_NE(ctx, nullptr);
        kr_pktlist_walk walk(ctx->pktlist);
        // Every packet of the list gets the offload state before marking, so the checks afterwards
        // can tell whether any packet lost it.
        for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) {
            ASSERT_EQ(vmk_PktSetLargeTcpPacket(p, 1448), VMK_OK);
            ASSERT_EQ(vmk_PktSetMustCsum(p), VMK_OK);
        }
        kr_packet_request_headers(ctx, 0x100);
        if (list)
            kr_qos_list_set(ctx, mark_action(0, 46).data());
        else
            kr_qos_set(ctx, mark_action(0, 46).data());
        // A second walk from the head, since the first one has run to the end of the list.
        kr_pktlist_walk after(ctx->pktlist);
        for (vmk_PktHandle *p = after.pkt(); p != nullptr; p = after.next()) {
            const uint8_t *d = kr_platform_packet_data_header(p);
            const bytes out(d, d + kr_platform_packet_length(p));
            ASSERT_EQ(out.size(), in.size());
            EXPECT_EQ(out[15], 0xBA) << "DSCP 46 with the packet's ECT(0)";
            EXPECT_EQ(kr_qos_ip_checksum(&out[14], 10), kr_get_be16(&out[24])) << "the header checksum";
            EXPECT_EQ(kr_get_be16(&out[50]), pseudo_sum(out)) << "the open checksum";
            // Puts back the three bytes that marking may change, the TOS and the two of the header
            // checksum; the remaining comparison then covers the whole frame.
            bytes rest = out;
            rest[15] = in[15];
            rest[24] = in[24];
            rest[25] = in[25];
            EXPECT_EQ(rest, in) << "no other byte changed";
            EXPECT_TRUE(vmk_PktIsLargeTcpPacket(p));
            EXPECT_EQ(vmk_PktGetLargeTcpPacketMss(p), 1448u);
            EXPECT_TRUE(vmk_PktIsMustCsum(p));
        }
        free_ctx(ctx);
    }
}

// ---- Policing ------------------------------------------------------------------------------------------

class Police : public Classify {
protected:
    // A policer node 'id' with 'flags' and a conform action DSCP 20, and a
    // bucket of 1,000 committed and 2,000 peak bytes that never refills.
    void make(uint32_t id, uint8_t flags)
    {
        policer_cfg p;
        p.cir = p.pir = 1;
        p.rate_unit = KR_QOS_RATE_BPS;
        p.bc = p.be = 100;
        p.burst_unit = KR_QOS_BURST_BYTES;
        p.flags = flags;
        p.conform = mark_action(0, 20);
        ASSERT_EQ(ch().open(1, 0), 0u);
        ASSERT_EQ(ch().add_node(1, id, 0, policer(p)), 0u);
        ASSERT_EQ(ch().commit(1).status, 0u);
        // Also wipes the lock of an earlier bucket, so that bucket must have been stopped before
        // make() is called again.
        memset(static_cast<void *>(&pol_), 0, sizeof pol_);
        // The link to the installed node, through which the policing call finds the flags and the
        // action.
        pol_.node_id = id;
        pol_.bucket.flags = KR_POLICE_BYTE_MODE;
        pol_.bucket.max1 = 1000;
        pol_.bucket.max2 = 2000;
        ASSERT_EQ(kr_police_bucket_start(&pol_.bucket, 1000000000u, "test"), 0);
    }
    void TearDown() override
    {
        // A lock that is set marks a running bucket. This also covers a test that an ASSERT ended
        // early.
        if (pol_.bucket.lock != nullptr) kr_police_bucket_stop(&pol_.bucket);
        Classify::TearDown();
    }
    kr_qos_dp_policer_t pol_{};
};

TEST_F(Police, VerdictsCarriedOut)
{
    bytes map(64);
    // Identity map, so only DSCP 46 changes: to 10 through table 13 for exceeding traffic and to 8
    // through table 14 for violating traffic. The two targets tell which table was used.
    for (uint32_t d = 0; d < 64; d++) map[d] = (uint8_t)d;
    map[46] = 10;
    ASSERT_EQ(ch().set_tmap(13, tmap(map, 0, 0)), 0u);
    map[46] = 8;
    ASSERT_EQ(ch().set_tmap(14, tmap(map, 0, 0)), 0u);
    struct Case {
        const char *name;
        uint8_t flags;
        uint32_t copies;      // 82-byte frames of the list: 1 conforms, 13 exceed, 30 violate
        uint32_t result;
        uint32_t dscp;        // of the frames after a transmit
    };
    // The whole list is charged at once: 1 x 82 = 82 bytes conforms, 13 x 82 = 1066 is over the
    // committed 1000, and 30 x 82 = 2460 is over the peak 2000. Result 1 means dropped, and the
    // DSCP is then not checked.
    const Case cases[] = {
        {"exceed, mark down and drop: marked down", 0x03, 13, 0, 10},
        {"violate, mark down and drop: dropped", 0x03, 30, 1, 46},
        {"violate, mark down: marked down", 0x01, 30, 0, 8},
        {"exceed, no flags: transmitted", 0x00, 13, 0, 46},
        {"conform, drop and set: dropped", 0x0C, 1, 1, 46},
        {"conform, set: DSCP 20", 0x08, 1, 0, 20},
    };
    uint32_t id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new node id and a full bucket for each case, so no case sees bytes that an earlier one
        // used up.
        ASSERT_NO_FATAL_FAILURE(make(id++, c.flags));
        kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01_dscp46"), kVeth, c.copies);
        EXPECT_EQ(kr_qos_police(ctx, &pol_, 1), c.result);
        if (c.result == 0) {
            for (const bytes &f : list_frames(ctx)) EXPECT_EQ(f[15] >> 2, c.dscp);
        }
        free_ctx(ctx);
        kr_police_bucket_stop(&pol_.bucket);
        // Tells TearDown that this bucket is already stopped; otherwise it would be stopped a
        // second time.
        pol_.bucket.lock = nullptr;
    }
    // A policer whose node went drops what it polices.
    ASSERT_NO_FATAL_FAILURE(make(id, 0x00));
    // pol_ keeps the id of the deleted node, so the lookup fails. Both values of the last argument
    // must give a drop and log one message each.
    ASSERT_EQ(kr_qos_del_pnode(id), 0u);
    dp_test::log_clear();
    kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth);
    EXPECT_EQ(kr_qos_police(ctx, &pol_, 0), 1u);
    EXPECT_EQ(kr_qos_police(ctx, &pol_, 1), 1u);
    EXPECT_EQ(dp_test::log_count("configured policer not installed!"), 2);
    free_ctx(ctx);
}

}  // namespace
