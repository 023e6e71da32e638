// The DHCP snooping agent's configuration items at commit, downloaded by
// supervisors A (which configures) and B (which may not) with the peer's own
// items: what each sends the data path, and what the senders' caches hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent_env.h"
#include "bitset.h"
#include "kr_bytes.h"
#include "kr_dhcps_defs.h"
#include "krdebug.h"
#include "krdhcpsagent.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krpdlagent.h"
#include "krportagent.h"
#include "sup_pdl_dhcps.h"
#include "tlv_utils.h"

namespace {

using agent_env::bytes;
using agent_env::kA;
using agent_env::kB;
using agent_env::mac6;
namespace ds = sup_pdl_dhcps;

::testing::Environment *const the_host = agent_env::use_host([] {
    // This runs while globals are initialised, before main, so the host is described before any
    // case starts.
    agent_env::host_cfg c;
    c.name = "dhcpscfg";
    c.uplinks = 2;
    c.vnics = 3;
    c.handlers = true;
    c.args = {"--virtual-clock"};
    return c;
}());

// Takes the place of the agent's receive loop: the message crosses the channel, then its handler
// runs here, in the caller. When this returns the handler is done, so cases can read records and
// caches at once. The ASSERT leaves this function alone; the case goes on without a handled
// message.
void deliver(const mac6 &sup, const bytes &payload, uint32_t opcode)
{
    agent_env::send_from(sup, 1300, opcode, payload, 0x5d1);
    agent_env::drain_agent();
    kr_upacket_t *pak = agent_env::next_received();
    ASSERT_NE(pak, nullptr);
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    kr_pdl_handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
    // The drop comes last because the handler's payload pointer was taken from this message.
    mts_drop(0, &h);
}

// Every op the items call answers 0 unless a case says otherwise; the data
// path's own answers are those of its configuration operations.
const uint32_t kOps[] = {KR_OP_DHCPS_SET_DHCP_TRUST_STATE, KR_OP_DHCPS_SET_DHCP_RATE_LIMIT, KR_OP_DHCPS_SET_DAI_TRUST_STATE,
                         KR_OP_DHCPS_SET_DAI_RATE_LIMIT,   KR_OP_DHCPS_ENABLE_IPSG_INTF,    KR_OP_DHCPS_UPDATE_BIND_ENTRY,
                         KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW, KR_OP_DHCPS_ENABLE_DAI_VLAN_NEW, KR_OP_DHCPS_ENABLE_DHCP_SNOOP,
                         KR_OP_DHCPS_DISABLE_FEATURE,      KR_OP_DHCPS_SET_MAC_ADDR_VERIFY, KR_OP_DHCPS_CLEAR_DYNAMIC_BE,
                         KR_OP_DHCPS_UPDATE_DHCP_RELAY_OPT82_STR};

// There is no length check, so the caller must know that four bytes exist from 'at' on.
uint32_t le(const bytes &b, size_t at) { return kr_get_le32(&b[at]); }

// Starts the agent on top of the PDL, cache and port libraries for each case, and takes them down
// in the opposite order, the agent first because it uses the others.
class DhcpsCfg : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open());
        agent_env::record_agent();
        kr_debug_print_krdhcpsagent = 0xFF;
        ASSERT_EQ(kr_pdl_agent_init(), 0);
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        kr_dov_cache_control(1);
        agent_env::supervisors(4, 4, &a_, &b_);
        // This address makes A the configuring supervisor. The same items from B reach B's cache
        // at most.
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
        kr_rix_rt_info.cache_on = 1;
        ASSERT_EQ(kr_dhcps_agent_init(), 0);
        for (uint32_t op : kOps) agent_env::status_of()[op] = 0;
        // Comes after the agent's start so that whatever the start sent or called is not counted
        // in a case.
        agent_env::drop_sent();
        agent_env::clear_records();
    }
    void TearDown() override
    {
        kr_dhcps_agent_exit();
        agent_env::clear_answers();
        kr_rix_rt_info.cache_on = 0;
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_dov_cache_control(1);
        kr_rix_api_exit();
        kr_dov_api_exit();
        kr_pdl_agent_exit();
        agent_env::release_agent();
        kr_debug_print_krdhcpsagent = KR_DEBUG_DEFAULT;
    }
    // One session of 'items' from 'sup'; the commit's reply opcode (0: none).
    uint32_t commit(const mac6 &sup, const std::vector<ds::item> &items)
    {
        sup_pdl::driver::link l;
        l.send = [sup](uint32_t opc, const bytes &payload) { deliver(sup, payload, opc); };
        // Sending has already run the handler, so the reply is looked up without waiting. If
        // several replies carry the opcode, the latest is used; with none, the driver is told so.
        l.answer = [sup](uint32_t opc) -> std::optional<bytes> {
            auto got = agent_env::take(sup, opc);
            if (got.empty()) return std::nullopt;
            return got.back().payload;
        };
        // Each commit takes a new session number, 100 and then 101 and so on, so two downloads in
        // one case are separate sessions. gtest builds a new fixture per case, which starts the
        // count again.
        sup_pdl::driver d(l, ds::kUser, 16, session_++);
        auto r = ds::download(d, items);
        return r ? r->opcode : 0;
    }
    // Null means either an LTL beyond the cache's array or a port with no cache entry, so check
    // the result before reading a field that should be there.
    intf_cache *node(dov_info *who, uint32_t ltl) { return ltl < KR_INTF_CACHE_LTLS ? who->cache.intf[ltl] : nullptr; }

    dov_info *a_ = nullptr, *b_ = nullptr;
    uint64_t session_ = 100;
};

TEST_F(DhcpsCfg, PortListsProgramOnceForTheWholeList)
{
    const uint32_t if0 = agent_env::lveth_ifindex(0), if1 = agent_env::lveth_ifindex(1);
    const uint32_t l0 = kr_ifindex_to_lltl(if0), l1 = kr_ifindex_to_lltl(if1);
    ASSERT_EQ(commit(kA, {{ds::TRUST, ds::port_setting(1, {if0, if1})}, {ds::DAI_RATE_2, ds::dai_rate(15, 2, {if1})}}),
              uint32_t(sup_pdl::COMMIT_OK));
    auto t = agent_env::calls_of(KR_OP_DHCPS_SET_DHCP_TRUST_STATE);
    ASSERT_EQ(t.size(), 1u);
    // The value, the count and one 4-byte LTL per port: 4 + 4 + 2 * 4 = 16. Ports arrive from the
    // supervisor as interface indexes and leave as LTLs.
    ASSERT_EQ(t[0].sent.size(), 16u);
    EXPECT_EQ(le(t[0].sent, 0), 1u);
    EXPECT_EQ(le(t[0].sent, 4), 2u);
    EXPECT_EQ(le(t[0].sent, 8), l0);
    EXPECT_EQ(le(t[0].sent, 12), l1);
    auto r = agent_env::calls_of(KR_OP_DHCPS_SET_DAI_RATE_LIMIT);
    ASSERT_EQ(r.size(), 1u);
    // Rate 15, burst 2, count 1, then the LTL, each little-endian in four bytes. The last two
    // zeros assume an LTL below 65536.
    EXPECT_EQ(r[0].sent, (bytes{15, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, uint8_t(l1), uint8_t(l1 >> 8), 0, 0}));
    ASSERT_NE(node(a_, l1), nullptr);
    // Trust came from the first item and the rate from the second: both settle in one cache entry
    // for the port without overwriting each other.
    EXPECT_EQ(node(a_, l1)->dhcps_trust, 1);
    EXPECT_EQ(node(a_, l1)->dai_rate, 15u);
    EXPECT_EQ(node(a_, l1)->dai_burst, 2u);

    // An empty list: the operation once, with count 0.
    agent_env::clear_records();
    ASSERT_EQ(commit(kA, {{ds::IPSG, ds::port_setting(1, {})}}), uint32_t(sup_pdl::COMMIT_OK));
    auto g = agent_env::calls_of(KR_OP_DHCPS_ENABLE_IPSG_INTF);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].sent, (bytes{1, 0, 0, 0, 0, 0, 0, 0}));

    // B may not configure: its cache records every port, nothing is programmed.
    agent_env::clear_records();
    ASSERT_EQ(commit(kB, {{ds::RATE, ds::port_setting(300, {if0, if1})}}), uint32_t(sup_pdl::COMMIT_OK));
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_SET_DHCP_RATE_LIMIT), 0u);
    ASSERT_NE(node(b_, l0), nullptr);
    ASSERT_NE(node(b_, l1), nullptr);
    EXPECT_EQ(node(b_, l0)->dhcps_rate, 300u);
    EXPECT_EQ(node(b_, l1)->dhcps_rate, 300u);
}

// Sends one payload under both item numbers and compares the bytes the data path gets. The second
// commit repeats a value A's cache already holds, so its single call also shows that a repeat from
// the configuring supervisor is still programmed.
TEST_F(DhcpsCfg, TheSecondNumbersOfThePortItemsActAsTheFirst)
{
    const uint32_t if0 = agent_env::lveth_ifindex(0), l0 = kr_ifindex_to_lltl(if0);
    struct Case {
        uint32_t first, second, op;
        bytes payload;
    };
    const Case cases[] = {
        {ds::TRUST, ds::TRUST_2, KR_OP_DHCPS_SET_DHCP_TRUST_STATE, ds::port_setting(1, {if0})},
        {ds::RATE, ds::RATE_2, KR_OP_DHCPS_SET_DHCP_RATE_LIMIT, ds::port_setting(25, {if0})},
        {ds::DAI_TRUST, ds::DAI_TRUST_2, KR_OP_DHCPS_SET_DAI_TRUST_STATE, ds::port_setting(1, {if0})},
        {ds::DAI_RATE, ds::DAI_RATE_2, KR_OP_DHCPS_SET_DAI_RATE_LIMIT, ds::dai_rate(15, 3, {if0})},
        {ds::IPSG, ds::IPSG_2, KR_OP_DHCPS_ENABLE_IPSG_INTF, ds::port_setting(1, {if0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        std::vector<bytes> sent;
        for (uint32_t type : {c.first, c.second}) {
            // Cleared for each number, so that the count of one belongs to this commit.
            agent_env::clear_records();
            ASSERT_EQ(commit(kA, {{type, c.payload}}), uint32_t(sup_pdl::COMMIT_OK));
            const auto calls = agent_env::calls_of(c.op);
            ASSERT_EQ(calls.size(), 1u);
            sent.push_back(calls[0].sent);
        }
        EXPECT_EQ(sent[0], sent[1]);
        // The LTL is the last field in both layouts, at offset 8 after value and count, or at 12
        // after rate, burst and count, so it is found from the end.
        EXPECT_EQ(le(sent[1], sent[1].size() - 4), l0);
    }
}

// Calls the agent's open, add and commit directly, because a supervisor's reply says no more than
// that the commit failed, while the return value carries the codec's own code.
TEST_F(DhcpsCfg, AnUndecodablePayloadFailsTheCommitWithTheCodecsCode)
{
    ASSERT_EQ(kr_dhcpsnoop_agent_open(0, nullptr, 7, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    const bytes n = ds::node(ds::TRUST, {0, 0, 0, 0});   // an empty array never decodes
    bytes m = n;
    ASSERT_EQ(kr_dhcpsnoop_agent_add_plcy(0, nullptr, 7, 1, 0, m.data(), uint32_t(m.size()), nullptr, nullptr), 0);
    EXPECT_EQ(kr_dhcpsnoop_agent_commit(0, nullptr, 7, 0, 0, nullptr, 0, nullptr, nullptr), int(TLVU_E_INVALID));
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_SET_DHCP_TRUST_STATE), 0u);
    // A failed commit must still end its session, or session 7 would be found here.
    EXPECT_EQ(kr_dhcps_find_session(7), nullptr) << "closed all the same";
}

TEST_F(DhcpsCfg, InterfaceItemRunsEveryStepWhateverFails)
{
    const uint32_t if0 = agent_env::lveth_ifindex(0), l0 = kr_ifindex_to_lltl(if0);
    // The first operation is refused and the last accepted. The commit succeeds, since the item
    // answers with the status of its DAI rate step and not with the earlier 9.
    agent_env::status_of()[KR_OP_DHCPS_SET_DHCP_TRUST_STATE] = 9;
    agent_env::status_of()[KR_OP_DHCPS_SET_DAI_RATE_LIMIT] = 0;
    // In order: port, DHCP trust, DHCP rate, source guard, ARP inspection trust, its rate and its
    // burst.
    ds::intf_cfg c{if0, 1, 20, 1, 1, 30, 4};
    EXPECT_EQ(commit(kA, {{ds::INTF, ds::intf(c)}}), uint32_t(sup_pdl::COMMIT_OK)) << "op 326's status";
    const uint32_t ops[] = {KR_OP_DHCPS_SET_DHCP_TRUST_STATE, KR_OP_DHCPS_SET_DHCP_RATE_LIMIT, KR_OP_DHCPS_ENABLE_IPSG_INTF,
                            KR_OP_DHCPS_SET_DAI_TRUST_STATE, KR_OP_DHCPS_SET_DAI_RATE_LIMIT};
    // Keeps the five operations in call order and leaves out other calls, such as port look-ups,
    // so the comparison checks both order and completeness.
    std::vector<uint32_t> seen;
    for (const auto &k : agent_env::calls())
        for (uint32_t op : ops)
            if (k.op == op) seen.push_back(op);
    EXPECT_EQ(seen, std::vector<uint32_t>(std::begin(ops), std::end(ops)));
    const auto rate = agent_env::calls_of(KR_OP_DHCPS_SET_DAI_RATE_LIMIT);
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_EQ(rate[0].sent, (bytes{30, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, uint8_t(l0), uint8_t(l0 >> 8), 0, 0}));
    // The same item with its last operation refused: now the commit fails.
    agent_env::status_of()[KR_OP_DHCPS_SET_DAI_RATE_LIMIT] = 7;
    EXPECT_EQ(commit(kA, {{ds::INTF, ds::intf(c)}}), uint32_t(sup_pdl::COMMIT_FAIL));
}

// Action 0 adds the listed VLANs, 1 removes them and 2 replaces the set. The cache goes from {10,
// 20, 30} to {20, 40} by action 2, then to {40} when 20 is removed.
TEST_F(DhcpsCfg, VlanActionsReachTheCacheAndTheDataPath)
{
    // A null bitmap counts as no VLAN cached, and any answer of the bit test other than 1 counts
    // as not set.
    auto cached = [&](dov_info *who, uint32_t vlan) {
        const bmp4096_t *b = who->cache.vlan_cache.dhcps_vlan.cached;
        return b != nullptr && bitset_is_bit_set(KR_BMP_CBS(b), int(vlan)) == 1;
    };
    ASSERT_EQ(commit(kA, {{ds::SNOOP_VLAN, ds::vlan_cfg({10, 20, 30}, 0)}}), uint32_t(sup_pdl::COMMIT_OK));
    EXPECT_TRUE(cached(a_, 10) && cached(a_, 20) && cached(a_, 30));
    // Exactly 20 and 40: the cache keeps only those, as the data path does.
    agent_env::clear_records();
    ASSERT_EQ(commit(kA, {{ds::SNOOP_VLAN, ds::vlan_cfg({20, 40}, 2)}}), uint32_t(sup_pdl::COMMIT_OK));
    EXPECT_FALSE(cached(a_, 10));
    EXPECT_TRUE(cached(a_, 20));
    EXPECT_FALSE(cached(a_, 30));
    EXPECT_TRUE(cached(a_, 40));
    auto v = agent_env::calls_of(KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW);
    ASSERT_EQ(v.size(), 1u);
    // The size is asserted first because the action is read from the last four bytes, 516 to 519.
    ASSERT_EQ(v[0].sent.size(), 520u);
    EXPECT_EQ(le(v[0].sent, 516), 2u) << "the data path gets the action as sent";
    // Off for 20.
    ASSERT_EQ(commit(kA, {{ds::SNOOP_VLAN, ds::vlan_cfg({20}, 1)}}), uint32_t(sup_pdl::COMMIT_OK));
    EXPECT_FALSE(cached(a_, 20));
    EXPECT_TRUE(cached(a_, 40));
    // From B: cached, not programmed.
    agent_env::clear_records();
    ASSERT_EQ(commit(kB, {{ds::SNOOP_VLAN, ds::vlan_cfg({7}, 0)}}), uint32_t(sup_pdl::COMMIT_OK));
    EXPECT_TRUE(cached(b_, 7));
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW), 0u);
}

// The same five items go from B and then from A. They leave B without a data path call, so the
// calls seen afterwards are A's.
TEST_F(DhcpsCfg, UncachedItemsProgramOnlyForTheConfiguringSupervisor)
{
    const ds::binding b = [] {
        ds::binding x;
        x.ip = ds::wire_ip(10, 0, 0, 9);
        x.vlan = 10;
        x.mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x09};
        x.port = agent_env::lveth_ifindex(0);
        // Type 2 and state 1 differ from what the clear forces, 1 and 2, so the checks below can
        // tell forced values from copied ones.
        x.type = 2;
        x.state = 1;
        return x;
    }();
    // The clear stands before the binding, which fixes their places in the recorded calls: be[0]
    // is the clear and be[1] the binding.
    const std::vector<ds::item> items = {
        {ds::VERIFY_MAC, ds::one_value(256)},
        {ds::CLEAR_BINDINGS, ds::clear_bindings(0, b)},
        {ds::BINDING, ds::binding_list({b})},
        {ds::OPT82_STR, ds::opt82_str(1, std::string(80, 'c'), {agent_env::lveth_ifindex(1)})},
        {ds::DISABLE, {}},
    };
    ASSERT_EQ(commit(kB, items), uint32_t(sup_pdl::COMMIT_OK));
    for (uint32_t op : {KR_OP_DHCPS_SET_MAC_ADDR_VERIFY, KR_OP_DHCPS_UPDATE_BIND_ENTRY,
                        KR_OP_DHCPS_UPDATE_DHCP_RELAY_OPT82_STR, KR_OP_DHCPS_DISABLE_FEATURE})
        EXPECT_EQ(agent_env::count_calls(op), 0u) << op;

    agent_env::clear_records();
    ASSERT_EQ(commit(kA, items), uint32_t(sup_pdl::COMMIT_OK));
    // The low byte of 256 is 0, so cutting the value down to a byte would switch the check off.
    // The agent has to test for non-zero and send 1.
    EXPECT_EQ(agent_env::calls_of(KR_OP_DHCPS_SET_MAC_ADDR_VERIFY).at(0).sent, bytes{1}) << "256 is on";
    const auto be = agent_env::calls_of(KR_OP_DHCPS_UPDATE_BIND_ENTRY);
    ASSERT_EQ(be.size(), 2u);
    // The clear: one entry, forced dynamic and remove.
    ASSERT_EQ(be[0].sent.size(), 33u);
    EXPECT_EQ(le(be[0].sent, 0), 1u);
    EXPECT_EQ(be[0].sent[4 + KR_DHCPS_BE_TYPE], 1);
    EXPECT_EQ(le(be[0].sent, 4 + KR_DHCPS_BE_STATE), 2u);
    // The binding: the port as its LTL, type and state as sent.
    ASSERT_EQ(be[1].sent.size(), 33u);
    EXPECT_EQ(le(be[1].sent, 4 + KR_DHCPS_BE_LTL), kr_ifindex_to_lltl(agent_env::lveth_ifindex(0)));
    EXPECT_EQ(be[1].sent[4 + KR_DHCPS_BE_TYPE], 2);
    EXPECT_EQ(le(be[1].sent, 4 + KR_DHCPS_BE_STATE), 1u);
    // Compared by length because the literal holds zero bytes, at which a string comparison would
    // stop.
    EXPECT_EQ(memcmp(&be[1].sent[4], "\x0a\x00\x00\x09", 4), 0) << "the address as the data path keeps it";
    const auto s = agent_env::calls_of(KR_OP_DHCPS_UPDATE_DHCP_RELAY_OPT82_STR);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].sent.size(), 92u);
    // The string is read from offset 4 up to its first zero byte. Eighty characters went in, so 79
    // coming out means the last place was given to the terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&s[0].sent[4])), std::string(79, 'c'));
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_DISABLE_FEATURE), 1u);

    // The clear with its flag flushes every dynamic binding.
    agent_env::clear_records();
    ASSERT_EQ(commit(kA, {{ds::CLEAR_BINDINGS, ds::clear_bindings(1, b)}}), uint32_t(sup_pdl::COMMIT_OK));
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_CLEAR_DYNAMIC_BE), 1u);
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_UPDATE_BIND_ENTRY), 0u);
    // An empty binding item succeeds and sends nothing.
    agent_env::clear_records();
    ASSERT_EQ(commit(kA, {{ds::BINDING, {}}}), uint32_t(sup_pdl::COMMIT_OK));
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_UPDATE_BIND_ENTRY), 0u);
}

TEST_F(DhcpsCfg, FeatureRemovalEmptiesTheSendersCache)
{
    const uint32_t if0 = agent_env::lveth_ifindex(0), l0 = kr_ifindex_to_lltl(if0);
    // Fills the global state, both VLAN bitmaps and two port flags first, so that finding them
    // empty later proves a change.
    ASSERT_EQ(commit(kA, {{ds::STATE, ds::one_value(1)},
                          {ds::SNOOP_VLAN, ds::vlan_cfg({10}, 0)},
                          {ds::DAI_VLAN, ds::vlan_cfg({10}, 0)},
                          {ds::TRUST, ds::port_setting(1, {if0})},
                          {ds::IPSG, ds::port_setting(1, {if0})}}),
              uint32_t(sup_pdl::COMMIT_OK));
    ASSERT_NE(node(a_, l0), nullptr);
    EXPECT_EQ(node(a_, l0)->dhcps_trust, 1);
    EXPECT_EQ(a_->cache.dhcps_glb.cached, 1u);
    // The data path refuses the removal, so the commit fails, yet A's cache is still emptied:
    // clearing it does not depend on the data path's answer.
    agent_env::status_of()[KR_OP_DHCPS_DISABLE_FEATURE] = 3;
    EXPECT_EQ(commit(kA, {{ds::DISABLE, {}}}), uint32_t(sup_pdl::COMMIT_FAIL)) << "op 474's status";
    EXPECT_EQ(a_->cache.dhcps_glb.cached, 0u);
    // A bitmap may be gone or still there with no bit set; both count as empty.
    for (const kr_bmp_cache_t *c : {&a_->cache.vlan_cache.dhcps_vlan, &a_->cache.vlan_cache.dai_vlan})
        if (c->cached != nullptr) {
            EXPECT_EQ(bitset_bitcount(KR_BMP_CBS(c->cached)), 0u);
        }
    // The port's entry outlives the removal with its settings back at 0.
    EXPECT_EQ(node(a_, l0)->dhcps_trust, 0);
    EXPECT_EQ(node(a_, l0)->ipsg, 0);
}

// The scripted data path has counters for VLANs 1 to 10, exactly one page. The agent asks from 1
// and gets ten entries and a next start of 11, then asks from 11 and gets none. That makes two
// calls, and the empty second answer must not become a page.
TEST_F(DhcpsCfg, ArpCountersOfExactlyTenVlansGoAsOnePage)
{
    std::vector<bytes> pages;
    agent_env::script_fns()[KR_OP_DHCPS_GET_DAI_STATS] = [&](uint32_t, uint8_t *buf, uint32_t) {
        // The buffer carries the start VLAN in at offset 4; the count goes out at offset 0 and the
        // next start at 4, ahead of the entries from offset 8.
        const uint32_t start = kr_get_le32(buf + 4);
        if (start > 10) {
            kr_put_le32(buf, 0);
            return 0;
        }
        for (uint32_t i = 0; i < 10; i++) {
            // Each entry is 124 bytes: 120 bytes of counters and then the VLAN. The fill i + k
            // differs between neighbouring entries, so a shifted entry would show; entry 3 begins
            // with 3.
            uint8_t *e = buf + 8 + 124 * i;
            for (int k = 0; k < 120; k++) e[k] = uint8_t(i + k);
            kr_put_le32(e + 120, start + i);
        }
        kr_put_le32(buf, 10);
        kr_put_le32(buf + 4, start + 10);
        return 0;
    };
    ASSERT_EQ(commit(kB, {{ds::GET_DAI_STATS, {}}}), uint32_t(sup_pdl::COMMIT_OK)) << "open to every supervisor";
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_GET_DAI_STATS), 2u);
    agent_env::pump(4);
    // B asked, but the page is looked for among the messages sent to A.
    const auto got = agent_env::take(kA, KR_DHCPS_OPC_DAI_STATS);
    ASSERT_EQ(got.size(), 1u) << "one full page and no empty one";
    std::vector<ds::dai_vlan> v;
    ASSERT_TRUE(ds::parse_dai_stats(got[0].payload, &v));
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0].vlan, 1u);
    EXPECT_EQ(v[9].vlan, 10u);
    EXPECT_EQ(v[3].block[0], 3);
}

}  // namespace
