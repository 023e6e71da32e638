// The supervisor's statistics requests through the agent: counters of rules
// hit by the fixtures' frames (python3-scapy) injected into a virtual port,
// collected as the supervisor reads them (network order) and cleared, and
// the requests and answers that do not hold together.
#include <cstring>

#include "acl_agent_env.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"

namespace {

using namespace acl_test;
using sup_pdl_acl::stats_request;

constexpr uint32_t kGid = 21, kRoot = 4021;
constexpr uint8_t kCollect = 1, kClear = 2;

// Rule 11 denies TCP 10.1.1.1:40000 -> 10.2.2.2:80-81 and is sent split in
// two (80 | 81); rule 12 permits UDP, rule 13 the rest.
sup_acl::Trie counted_rules()
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    sup_acl::Rule tcp;
    tcp.id = 11;
    tcp.action = 2;
    tcp.split = true;
    tcp.ranges = {{0x0A010101, 0x0A010101}, {0x0A020202, 0x0A020202}, {6, 6}, {40000, 40000}, {80, 81}};
    sup_acl::Rule udp;
    udp.id = 12;
    udp.ranges = {any(0), any(1), {17, 17}, any(6), any(7)};
    sup_acl::Rule rest;
    rest.id = 13;
    rest.ranges = {any(0), any(1), any(5), any(6), any(7)};
    set.rules = {tcp, udp, rest};
    return sup_acl::compile(set);
}

class Stats : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        ASSERT_NO_FATAL_FAILURE(vlan10_ports());
        ASSERT_EQ(kr_aclagent_switch_lookup_tbl(kTblA, 0, 0), 0);
        ASSERT_NO_FATAL_FAILURE(download(kA, kGid, kRoot, counted_rules(), {{vnic_if(0), 1}}));
        agent_env::clear_records();
    }
    static void inject(const bytes &f, int times) { acl_test::inject("vm0.eth0", f, times); }
    std::optional<sup_pdl::reply> ask(const bytes &req) { return driver(kA).stats(req); }
};

TEST_F(Stats, ACollectAnswersTheCountersInNetworkOrder)
{
    ASSERT_NO_FATAL_FAILURE(inject(fixture("ipv4_tcp", 80), 3));
    ASSERT_NO_FATAL_FAILURE(inject(fixture("ipv4_tcp", 81), 2));
    ASSERT_NO_FATAL_FAILURE(inject(fixture("ipv4_udp"), 4));
    ASSERT_NO_FATAL_FAILURE(inject(fixture("ipv4_icmp"), 1));
    auto r = ask(stats_request(kCollect, {kRoot}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::STATS_RSP);
    // Header {1 entry, 68 bytes}, entry {4021, 1 block, 60}, block {4021, 3
    // counters, 48}, counters {11: 3 + 2, 12: 4, 13: 1}.
    const bytes want = {0, 0, 0, 1,  0, 0, 0, 68,
                        0, 0, 0x0F, 0xB5, 0, 0, 0, 1, 0, 0, 0, 60,
                        0, 0, 0x0F, 0xB5, 0, 0, 0, 3, 0, 0, 0, 48,
                        0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 5,
                        0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 4,
                        0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(r->payload, want);
    // Exactly the size that 225 announced.
    auto c = agent_env::calls_of(KR_OP_ACL_SEND_STATS_REQ);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(agent_env::calls_of(KR_OP_ACL_GET_STATS).size(), 1u);
    EXPECT_EQ(kr_get_le32(c[0].sent.data()), 0u) << "sent with no size";
    EXPECT_EQ(kr_get_le32(c[0].sent.data() + 4), 1u) << "n in host order";
    EXPECT_EQ(kr_get_le32(c[0].sent.data() + 9), kRoot);
    // A clear answers nothing and zeroes them.
    ASSERT_NO_FATAL_FAILURE(inject(fixture("ipv4_udp"), 2));
    r = ask(stats_request(kClear, {kRoot}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::STATS_RSP);
    EXPECT_TRUE(r->payload.empty());
    r = ask(stats_request(kCollect, {kRoot}));
    std::vector<sup_pdl_acl::entry> e;
    ASSERT_TRUE(r && sup_pdl_acl::parse_stats_reply(r->payload, &e));
    ASSERT_EQ(e.size(), 1u);
    for (const auto &k : e[0].blocks[0].counters) EXPECT_EQ(k.count, 0u) << k.rule;
}

TEST_F(Stats, RequestsThatAreEmptyUnknownOrShort)
{
    struct Case {
        const char *name;
        bytes req;
        bool reaches_dp;
        bytes answer;
    };
    bytes over = stats_request(kCollect, {kRoot, kRoot + 1});
    over.resize(over.size() - 1);   // n = 2, but only 7 bytes of ids
    const Case cases[] = {
        {"n = 0 is passed on and answered by an empty header", stats_request(kCollect, {}), true,
         {0, 0, 0, 0, 0, 0, 0, 8}},
        {"a root the data path does not know", stats_request(kCollect, {99}), true, {0, 0, 0, 0, 0, 0, 0, 8}},
        {"type 3 calls nothing", stats_request(3, {kRoot}), false, {}},
        {"n beyond the ids sent", over, false, {}},
        {"shorter than n and the type", {0, 0, 0}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        auto r = ask(c.req);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->opcode, sup_pdl::STATS_RSP);
        EXPECT_EQ(r->payload, c.answer);
        EXPECT_EQ(agent_env::count_calls(KR_OP_ACL_SEND_STATS_REQ), c.reaches_dp ? 1u : 0u);
    }
    // n = 0 reaches the data path as it came.
    agent_env::clear_records();
    ask(stats_request(kCollect, {}));
    auto c = agent_env::calls_of(KR_OP_ACL_SEND_STATS_REQ);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].sent, (bytes{0, 0, 0, 0, 0, 0, 0, 0, kCollect}));
}

TEST_F(Stats, TheConversionStaysInsideTheResponse)
{
    // Host order, as the data path writes it: {entries, total}, then entries.
    auto le = [](std::initializer_list<uint32_t> w) {
        bytes b;
        for (uint32_t v : w)
            for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
        return b;
    };
    struct Case {
        const char *name;
        bytes src;
        bytes want;   // network order; what lies outside the walk stays zero
    };
    const Case cases[] = {
        {"no entries: the header alone", le({0, 8}), {0, 0, 0, 0, 0, 0, 0, 8}},
        {"an entry larger than the total is not walked", le({1, 20, 9, 1, 40, 0, 0}),
         {0, 0, 0, 1, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a block larger than its entry is not walked", le({1, 32, 9, 1, 24, 5, 9, 99}),
         {0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"counters beyond their block are not walked", le({1, 32, 9, 1, 24, 5, 9, 12}),
         {0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 24, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 12}},
        {"a total beyond the buffer is cut to it", le({2, 4000, 9, 0, 12}),
         {0, 0, 0, 2, 0, 0, 0x0F, 0xA0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 12}},
        {"an entry of size 0 ends the walk", le({3, 20, 9, 0, 0}),
         {0, 0, 0, 3, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly sized heap blocks: a read or write past them is caught.
        std::vector<uint8_t> src(c.src), dst(c.src.size(), 0);
        EXPECT_EQ(kr_aclagent_hton_stats_resp(dst.data(), src.data(), (uint32_t)src.size()), 0);
        EXPECT_EQ(dst, c.want);
    }
}

}  // namespace
