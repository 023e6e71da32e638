// The QoS agent's statistics requests, the reply read big-endian field by
// field by the supervisor peer: instances not asked for or not found, the
// miss counters, the clearing request, the per-class detail with its policer
// and match-any sub-entries at their records' fields, the first-report byte,
// the size limit, the older layout, and requests cut short.
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "qos_agent_env.h"
#include "krdpa_indirect.h"
#include "rix_cli.h"
#include "running_host.h"

namespace {

using namespace qos_test;
using agent_env::calls_of;

size_t clears = 0;
int count_clears(uint32_t op, uint32_t ident, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    if (op == KR_OP_QOS_CLEAR_QSTATS) clears++;
    return kr_dpa_call_indirect1(op, ident, flags, buf, size, count);
}

// The data path's answers for instances of C classes (the first policed by
// local node 'policer') and M match-any filters, all on the last class.
struct dp_answers {
    uint32_t classes = 2, filters = 3;
    uint32_t class_ids[2] = {0, 1};
    uint32_t policer = 2;
};

class Stats : public Env {
public:
    void SetUp() override
    {
        Env::SetUp();
        clears = 0;
        saved_ = rix_dpa_call1;
        rix_dpa_call1 = count_clears;
    }
    void TearDown() override
    {
        rix_dpa_call1 = saved_;
        Env::TearDown();
    }
    void answer(const dp_answers &a)
    {
        agent_env::script_fns()[KR_OP_QOS_GET_STATS_PREP] = [a](uint32_t, uint8_t *out, uint32_t) {
            kr_put_le32(out, a.classes);
            kr_put_le32(out + 4, a.filters);
            return 0;
        };
        // Every counter holds its own offset, so that a read at the wrong
        // place shows.
        agent_env::script_fns()[KR_OP_QOS_GET_STATS_DATA] = [a](uint32_t, uint8_t *buf, uint32_t) {
            for (uint32_t k = 0; k < a.classes; k++) {
                uint8_t *r = buf + 19 + 160 * k;
                for (uint32_t off = 8; off + 8 <= 160; off += 4) kr_put_le32(r + off, 1000 * (k + 1) + off);
                kr_put_le32(r, a.class_ids[k]);
                kr_put_le32(r + 4, k + 1 == a.classes ? a.filters : 0);
                kr_put_le32(r + 56, k == 0 ? a.policer : 0xFFFFFFFFu);
            }
            return 0;
        };
        agent_env::script_fns()[KR_OP_QOS_GET_MATCHANY_DATA] = [a](uint32_t, uint8_t *buf, uint32_t) {
            for (uint32_t j = 0; j < a.filters; j++) {
                uint8_t *r = buf + 19 + 20 * j;
                kr_put_le32(r, 70 + j);
                kr_put_le64(r + 4, 500 + j);
                kr_put_le64(r + 12, 600 + j);
            }
            return 0;
        };
    }
    // A statistics request from A through the framework: the reply payload
    // (none when the agent sent none).
    std::optional<bytes> ask(const bytes &req, bool older = false)
    {
        sup_pdl::driver d = driver(kA, older);
        auto r = d.stats(req);
        if (!r) return std::nullopt;
        return r->payload;
    }
    rix_dpa_call1_fn_t saved_ = nullptr;
};

TEST_F(Stats, InstancesThatCannotBeResolvedAreLeftOut)
{
    answer({});
    installed_instance(kTblA, 50, 900, 1, 49);
    installed_instance(kTblB, 51, 901, 1, 50);
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> inst;
        uint32_t not_found, mismatch;
    };
    const Case cases[] = {
        {"unknown interfaces", {{900, 0x7FFFFFF0u}, {901, 0}}, 0, 0},
        {"an id not in the table's list", {{901, vnic_if(1)}}, 1, 0},
        {"an id installed on another LTL", {{900, vnic_if(2)}}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qos_debug_stats[0] = qos_debug_stats[1] = 0;
        agent_env::clear_records();
        auto reply = ask(sup_pdl_qos::stats_request(3, c.inst));
        // Result 0 without a reply: the framework answers with an empty one.
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(calls_of(KR_OP_QOS_GET_STATS_PREP).empty());
        EXPECT_EQ(qos_debug_stats[0], c.not_found);
        EXPECT_EQ(qos_debug_stats[1], c.mismatch);
    }
}

TEST_F(Stats, ClearingTwoInstancesGivesTheirEntriesAndClearsTheQueues)
{
    answer({});
    installed_instance(kTblA, 50, 900, 1, 49);
    installed_instance(kTblA, 51, 901, 2, 50);
    auto reply = ask(sup_pdl_qos::stats_request(4, {{900, vnic_if(0)}, {901, vnic_if(1)}}));
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), 4u + 24u);
    std::vector<sup_pdl_qos::stats_entry> e;
    std::string why;
    ASSERT_TRUE(sup_pdl_qos::parse_stats_reply(*reply, &e, &why)) << why;
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].id, 900u);
    EXPECT_EQ(e[1].id, 901u);
    EXPECT_TRUE(e[0].subs.empty());
    for (const auto &c : calls_of(KR_OP_QOS_GET_STATS_DATA)) EXPECT_EQ(c.arg, 4u) << "the data path clears";
    EXPECT_EQ(calls_of(KR_OP_QOS_GET_STATS_DATA).size(), 2u);
    EXPECT_EQ(clears, 4u * KR_QOS_MAX_NODES_PER_LC) << "every class of the four uplinks' host queues";
}

TEST_F(Stats, TheDetailOfOneInstanceIsReadAtItsRecordsFields)
{
    const int c0 = kr_alloc_lnode_id(kTblA, 0x1000000061ull), c1 = kr_alloc_lnode_id(kTblA, 0x62);
    const int pol = kr_alloc_lnode_id(kTblA, 0x71);
    dp_answers a;
    a.class_ids[0] = uint32_t(c0);
    a.class_ids[1] = uint32_t(c1);
    a.policer = uint32_t(pol);
    answer(a);
    installed_instance(kTblA, 50, 900, 1, 49);
    const bytes req = sup_pdl_qos::stats_request(3, {{900, vnic_if(0)}});
    for (uint8_t first : {1, 0}) {
        SCOPED_TRACE(first ? "the first report" : "the next one");
        auto reply = ask(req);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->size(), 4u + 12 + 2 * 56 + 32 + 3 * 16);
        std::vector<sup_pdl_qos::stats_entry> e;
        std::string why;
        ASSERT_TRUE(sup_pdl_qos::parse_stats_reply(*reply, &e, &why)) << why;
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].tag, 2);
        EXPECT_EQ(e[0].first, first);
        ASSERT_EQ(e[0].subs.size(), 6u);
        const auto &s = e[0].subs;
        EXPECT_EQ(s[0].id, 0x61u) << "the low word of the global class id";
        EXPECT_EQ(s[0].kind, 1);
        auto at = [](uint32_t k, uint32_t off) { return uint64_t(1000 * (k + 1) + off) | uint64_t(1000 * (k + 1) + off + 4) << 32; };
        EXPECT_EQ(s[0].counters, (std::vector<uint64_t>{at(0, 16), at(0, 8), at(0, 32), at(0, 24), at(0, 40), at(0, 48)}));
        EXPECT_EQ(s[1].kind, 4);
        EXPECT_EQ(s[1].id, 0x71u);
        EXPECT_EQ(s[1].counters, (std::vector<uint64_t>{at(0, KR_QOS_CS_CONFORM_BYTES), at(0, KR_QOS_CS_EXCEED_BYTES),
                                                        at(0, KR_QOS_CS_VIOLATE_BYTES)}))
            << "conform, exceed and violate bytes at 108, 124 and 144";
        EXPECT_EQ(s[2].id, 0x62u);
        EXPECT_EQ(s[2].kind, 1);
        for (uint32_t j = 0; j < 3; j++) {
            EXPECT_EQ(s[3 + j].kind, 2);
            EXPECT_EQ(s[3 + j].id, 70 + j);
            EXPECT_EQ(s[3 + j].counters, (std::vector<uint64_t>{600 + j}));
        }
    }
}

TEST_F(Stats, AReplyOverTheLimitIsNotSent)
{
    // Every size is a multiple of 4: 4 + 12 + 56 x 1823 + 16 x 7 = 102,216
    // is the first above the limit for one instance of 1823 classes.
    dp_answers a;
    a.classes = 1823;
    a.filters = 7;
    answer(a);
    installed_instance(kTblA, 50, 900, 1, 49);
    syslog_texts(kA);
    agent_env::clear_records();
    auto reply = ask(sup_pdl_qos::stats_request(3, {{900, vnic_if(0)}}));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(calls_of(KR_OP_QOS_GET_STATS_DATA).empty());
    EXPECT_TRUE(has_text(syslog_texts(kA),
                         "QoS Agent: Configured QoS stats exceed limit that can be retrieved (102216)"));
}

TEST_F(Stats, TheOlderLayoutAndRequestsCutShort)
{
    answer({});
    installed_instance(kTblA, 50, 900, 1, 49);
    auto reply = ask(sup_pdl_qos::stats_request_av(4, {{900, vnic_if(0)}}), true);
    ASSERT_TRUE(reply.has_value());
    std::vector<sup_pdl_qos::stats_entry> e;
    ASSERT_TRUE(sup_pdl_qos::parse_stats_reply(*reply, &e));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].id, 900u);
    // A count beyond the payload: refused without reading past it.
    bytes big = sup_pdl_qos::stats_request_av(4, {{900, vnic_if(0)}});
    kr_put_le32(big.data(), 1000);
    auto *exact = new uint8_t[big.size()];
    memcpy(exact, big.data(), big.size());
    void *out = nullptr;
    uint32_t out_len = 0;
    // A message of the older layout's opcode around the payload.
    sup_pdl::driver d = driver(kA, true);
    agent_env::clear_records();
    EXPECT_TRUE(d.stats(big).has_value());
    EXPECT_TRUE(calls_of(KR_OP_QOS_GET_STATS_PREP).empty());
    EXPECT_EQ(kr_qosagent_stats_req(key_of(kA), nullptr, 0, 0, 0, exact, (uint32_t)big.size(), &out, &out_len), 1)
        << "no layout without its message";
    delete[] exact;
    EXPECT_EQ(kr_qosagent_stats_req(key_of(kA), nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr), 2) << "no reply pointers";
    // A current-layout count above the identifiers it carries: only those
    // are read (ASan would see the next one).
    bytes cur = sup_pdl_qos::stats_request(4, {{900, vnic_if(0)}});
    ASSERT_EQ(kr_get_be16(&cur[17]), 60u) << "the count's TLV";
    kr_put_be32(&cur[21], 1000);
    agent_env::clear_records();
    reply = ask(cur);
    ASSERT_TRUE(reply.has_value());
    EXPECT_LE(calls_of(KR_OP_QOS_GET_STATS_PREP).size(), 2u) << "one instance at most, prepared and fetched";
}

}  // namespace

namespace {

using namespace qos_test;

class StatsOnTheDataPath : public Env {
protected:
    // Policy 50 of class 60 (every CoS) policed by 'policer', on vm0.eth0's
    // ingress, downloaded by A and its table in force.
    void download_policed(uint64_t policer)
    {
        sup_pdl_qos::policy p;
        p.gid = 50;
        sup_pdl_qos::qos_class c = cos_class(60, 0xFF);
        c.policer = policer;
        c.policer_cfg.cir = 1000000;
        c.policer_cfg.bc = 100000;
        c.policer_cfg.pir = 2000000;
        c.policer_cfg.be = 200000;
        c.policer_cfg.rate_unit = 1;
        c.policer_cfg.burst_unit = 1;
        p.classes = {c};
        p.instances = {{900, 1, vnic_if(0), 0, 0}};
        ASSERT_NO_FATAL_FAILURE(download(kA, p));
        // The supervisor's table in force, as at the end of its insertion.
        ASSERT_EQ(kr_qosagent_switch_lookup_tbl(kTblA, 0, 0), 0);
    }
    // The instance's one entry as the supervisor reads it (type 3).
    void supervisor_entry(sup_pdl_qos::stats_entry *out)
    {
        sup_pdl::driver d = driver(kA);
        auto r = d.stats(sup_pdl_qos::stats_request(3, {{900, vnic_if(0)}}));
        ASSERT_TRUE(r);
        std::vector<sup_pdl_qos::stats_entry> e;
        std::string why;
        ASSERT_TRUE(sup_pdl_qos::parse_stats_reply(r->payload, &e, &why)) << why;
        ASSERT_EQ(e.size(), 1u);
        *out = e[0];
    }
    // The instance's class record from the data path (op 240).
    static bytes class_record()
    {
        bytes rec(19 + KR_QOS_CS_SIZE, 0);
        memcpy(rec.data(), policy_id_map[kr_get_lpolicy_id(kTblA, 50)].active->rec, 19);
        uint32_t count = KR_QOS_CS_SIZE;
        EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_QOS_GET_STATS_DATA, 3, 7, rec.data(), 19, &count), 0);
        return rec;
    }
};

// The data path's own class record: the policer's counters come from its
// conform, exceed and violate byte fields, whatever the other fields hold.
TEST_F(StatsOnTheDataPath, ThePolicerCountersAreTheRecordsByteFields)
{
    ASSERT_NO_FATAL_FAILURE(download_policed(70));
    // vm0.eth0 forwards in VLAN 10; five frames in at it, each its own list.
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, 10);
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SWBD, 10);
    agent_env::dp(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd);
    ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + agent_env::host_root() + " access 10 49 50"),
              "49 ltl 49\n50 ltl 50\n");
    bytes f = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00, 0x45, 0, 0, 46, 0, 0, 0, 0, 64, 17};
    f.resize(60, 0);
    std::string hex;
    for (uint8_t x : f) {
        static const char *dg = "0123456789abcdef";
        hex += dg[x >> 4];
        hex += dg[x & 15];
    }
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(agent_env::ctl("advance 40000"), "ok\n");
        ASSERT_EQ(agent_env::ctl("port inject vm0.eth0 " + hex), "ok\n");
    }
    sup_pdl_qos::stats_entry e;
    ASSERT_NO_FATAL_FAILURE(supervisor_entry(&e));
    ASSERT_EQ(e.subs.size(), 3u) << "the class, its policer, its one match-any filter";
    EXPECT_EQ(e.subs[0].id, 60u);
    EXPECT_EQ(e.subs[1].id, 70u);
    EXPECT_EQ(e.subs[1].kind, 4);
    EXPECT_EQ(e.subs[2].kind, 2);
    // The same instance's class record read from the data path.
    const bytes rec = class_record();
    const uint8_t *cr = &rec[19];
    EXPECT_GT(kr_get_le64(cr + KR_QOS_CS_CONFORM_BYTES), 0u) << "the frames were policed";
    EXPECT_EQ(e.subs[1].counters, (std::vector<uint64_t>{kr_get_le64(cr + KR_QOS_CS_CONFORM_BYTES),
                                                            kr_get_le64(cr + KR_QOS_CS_EXCEED_BYTES),
                                                            kr_get_le64(cr + KR_QOS_CS_VIOLATE_BYTES)}));
}

// A supervisor's policer id with a high word: the agent writes the local id
// into the low word and keeps the high one; the data path's class still has
// its policer, and the supervisor sees it in the statistics.
TEST_F(StatsOnTheDataPath, APolicerIdWithAHighWordKeepsItsPolicer)
{
    constexpr uint64_t kPolicerGid = 0x0000000100000065ull;
    ASSERT_NO_FATAL_FAILURE(download_policed(kPolicerGid));
    const int local = kr_get_lnode_id(kTblA, kPolicerGid);
    ASSERT_GE(local, 0);
    const bytes rec = class_record();
    EXPECT_EQ(kr_get_le32(&rec[19 + KR_QOS_CS_POLICER]), uint32_t(local)) << "the class's policer in the data path";
    EXPECT_GT(kr_get_le64(&rec[19 + KR_QOS_CS_MAX1]), 0u) << "its bucket";
    sup_pdl_qos::stats_entry e;
    ASSERT_NO_FATAL_FAILURE(supervisor_entry(&e));
    ASSERT_EQ(e.subs.size(), 3u) << "the class, its policer, its match-any filter";
    EXPECT_EQ(e.subs[1].kind, 4);
    EXPECT_EQ(e.subs[1].id, uint32_t(kPolicerGid)) << "the supervisor's id, its low word";
}

}  // namespace
