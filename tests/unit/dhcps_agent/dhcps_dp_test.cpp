// The DHCP snooping agent's configuration items against the host's own data
// path, downloaded by supervisors A (which configures) and B (which may
// not) and read back with keltar's DHCP snooping, ARP inspection and source
// guard listings. Only the failure the data path cannot give (a trust list
// refused) is answered by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent_env.h"
#include "bitset.h"
#include "kr_bytes.h"
#include "kr_dhcps_defs.h"
#include "krdebug.h"
#include "krdhcpsagent.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krpdlagent.h"
#include "krportagent.h"
#include "running_host.h"
#include "sup_pdl_dhcps.h"

namespace {

using agent_env::bytes;
using agent_env::kA;
using agent_env::kB;
using agent_env::mac6;
namespace ds = sup_pdl_dhcps;

::testing::Environment *const the_host = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "dhcpsdp";
    c.uplinks = 2;
    c.vnics = 3;
    c.handlers = true;
    c.args = {"--virtual-clock"};
    return c;
}());

std::string keltar(const std::string &args)
{
    return krtest::run("KR_HOST_ROOT=" + agent_env::host_root() + " " + KR_KELTAR + " " + args + " 2>/dev/null");
}

// A listing's rows by their first column (an LTL, a VLAN or a MAC): the other columns.
std::map<std::string, std::vector<std::string>> rows(const std::string &listing)
{
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.empty()) continue;
        const std::string key = w[0];
        w.erase(w.begin());
        out[key] = w;
    }
    return out;
}
using cols = std::vector<std::string>;

void deliver(const mac6 &sup, const bytes &payload, uint32_t opcode)
{
    agent_env::send_from(sup, 1300, opcode, payload, 0x5d1);
    agent_env::drain_agent();
    kr_upacket_t *pak = agent_env::next_received();
    ASSERT_NE(pak, nullptr);
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    kr_pdl_handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
    mts_drop(0, &h);
}

bool make_bd(uint16_t vlan)
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, vlan);
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SWBD, vlan);
    return agent_env::dp(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) == 0;
}

// The data path's own DHCP snooping byte of 'vlan', whether or not it has a bridge domain.
uint8_t dp_snooping(uint32_t vlan)
{
    uint8_t b = 0xEE;
    EXPECT_EQ(agent_env::dp(KR_OP_DHCPS_GET_DHCP_VLAN_EN, vlan, KR_DPA_COPY_OUT, &b, 1), 0);
    return b;
}

// The operations of the configuration items, in call order (the port
// agent's own look-ups left out).
std::vector<uint32_t> item_ops()
{
    static const uint32_t kOps[] = {
        KR_OP_DHCPS_SET_DHCP_TRUST_STATE, KR_OP_DHCPS_SET_DHCP_RATE_LIMIT,  KR_OP_DHCPS_SET_DAI_TRUST_STATE,
        KR_OP_DHCPS_SET_DAI_RATE_LIMIT,   KR_OP_DHCPS_ENABLE_IPSG_INTF,     KR_OP_DHCPS_UPDATE_BIND_ENTRY,
        KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW, KR_OP_DHCPS_ENABLE_DAI_VLAN_NEW,  KR_OP_DHCPS_ENABLE_DHCP_SNOOP,
        KR_OP_DHCPS_DISABLE_FEATURE,      KR_OP_DHCPS_SET_MAC_ADDR_VERIFY,  KR_OP_DHCPS_CLEAR_DYNAMIC_BE,
        KR_OP_DHCPS_UPDATE_DHCP_RELAY_OPT82_STR, KR_OP_DHCPS_DAI_SET_VALIDATE_ON, KR_OP_DHCPS_CLEAR_DAI_STATS,
        KR_OP_DHCPS_SET_SYSLOG_LEVEL,     KR_OP_DHCPS_SET_FILTER_MODE};
    std::vector<uint32_t> out;
    for (const auto &k : agent_env::calls())
        if (std::find(std::begin(kOps), std::end(kOps), k.op) != std::end(kOps)) out.push_back(k.op);
    return out;
}

bool cached(const kr_bmp_cache_t &c, uint32_t vlan)
{
    return c.cached != nullptr && bitset_is_bit_set(KR_BMP_CBS(c.cached), int(vlan)) == 1;
}

class DhcpsDp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open()) << "the host's data path did not open";
        agent_env::record_agent();
        kr_debug_print_krdhcpsagent = 0xFF;
        ASSERT_EQ(kr_pdl_agent_init(), 0);
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        kr_dov_cache_control(1);
        agent_env::supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END, &a_, &b_);
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
        kr_rix_rt_info.cache_on = 1;
        ASSERT_EQ(kr_dhcps_agent_init(), 0);
        // What an earlier case in this process left in the data path goes.
        ASSERT_EQ(agent_env::dp(KR_OP_DHCPS_DISABLE_FEATURE, 0, KR_DPA_ARG_ONLY, nullptr, 0), 0);
        for (uint16_t v : {10, 20, 30, 40})
            if (!bd_made(v)) {
                ASSERT_TRUE(make_bd(v)) << "bridge domain of VLAN " << v;
            }
        agent_env::drop_sent();
        agent_env::clear_records();
        for (uint32_t i = 0; i < 3; i++) {
            if_[i] = agent_env::lveth_ifindex(i);
            ltl_[i] = kr_ifindex_to_lltl(if_[i]);
        }
        ASSERT_EQ(ltl_[0], 49u);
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
    static bool bd_made(uint16_t vlan)
    {
        static std::map<uint16_t, bool> made;
        const bool was = made[vlan];
        made[vlan] = true;
        return was;
    }
    // One session of 'items' from 'sup'; the commit's reply opcode (0: none).
    uint32_t commit(const mac6 &sup, const std::vector<ds::item> &items)
    {
        sup_pdl::driver::link l;
        l.send = [sup](uint32_t opc, const bytes &payload) { deliver(sup, payload, opc); };
        l.answer = [sup](uint32_t opc) -> std::optional<bytes> {
            auto got = agent_env::take(sup, opc);
            if (got.empty()) return std::nullopt;
            return got.back().payload;
        };
        sup_pdl::driver d(l, ds::kUser, 16, session_++);
        auto r = ds::download(d, items);
        return r ? r->opcode : 0;
    }
    intf_cache *node(dov_info *who, uint32_t ltl) { return who->cache.intf[ltl]; }
    std::string L(int i) const { return std::to_string(ltl_[i]); }

    dov_info *a_ = nullptr, *b_ = nullptr;
    uint64_t session_ = 100;
    uint32_t if_[3] = {}, ltl_[3] = {};
};

constexpr uint32_t kOk = sup_pdl::COMMIT_OK;

TEST_F(DhcpsDp, PortListsReachTheDataPathOnlyFromTheConfiguringSupervisor)
{
    ASSERT_EQ(commit(kA, {{ds::TRUST, ds::port_setting(1, {if_[0], if_[1]})},
                          {ds::RATE, ds::port_setting(25, {if_[0]})},
                          {ds::DAI_TRUST_2, ds::port_setting(1, {if_[2]})},
                          {ds::DAI_RATE, ds::dai_rate(15, 3, {if_[0]})},
                          {ds::IPSG, ds::port_setting(1, {if_[1]})}}),
              kOk);
    auto dh = rows(keltar("show dhcps interfaces"));
    EXPECT_EQ(dh[L(0)], (cols{"Trusted", "25"}));
    EXPECT_EQ(dh[L(1)], (cols{"Trusted", "0"}));
    EXPECT_EQ(dh[L(2)], (cols{"Untrusted", "0"}));
    auto dai = rows(keltar("show dai interfaces"));
    EXPECT_EQ(dai[L(0)], (cols{"Untrusted", "15", "3"}));
    EXPECT_EQ(dai[L(2)], (cols{"Trusted", "0", "0"}));
    auto ipsg = rows(keltar("show ipsg interfaces"));
    EXPECT_EQ(ipsg[L(0)], cols{"Disabled"});
    EXPECT_EQ(ipsg[L(1)], cols{"Enabled"});

    const std::string before = keltar("show dhcps interfaces") + keltar("show dai interfaces") +
                               keltar("show ipsg interfaces");
    // An empty list: its operation once, with count 0, which the data path takes.
    agent_env::clear_records();
    ASSERT_EQ(commit(kA, {{ds::IPSG, ds::port_setting(0, {})}}), kOk);
    auto g = agent_env::calls_of(KR_OP_DHCPS_ENABLE_IPSG_INTF);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].sent, (bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(g[0].status, 0);

    // B may not configure: its cache records every listed port, the data path stays.
    agent_env::clear_records();
    ASSERT_EQ(commit(kB, {{ds::RATE, ds::port_setting(300, {if_[0], if_[1]})},
                          {ds::TRUST, ds::port_setting(0, {if_[0]})},
                          {ds::IPSG_2, ds::port_setting(0, {if_[1]})}}),
              kOk);
    EXPECT_EQ(item_ops(), std::vector<uint32_t>{});
    EXPECT_EQ(keltar("show dhcps interfaces") + keltar("show dai interfaces") + keltar("show ipsg interfaces"),
              before);
    ASSERT_NE(node(b_, ltl_[0]), nullptr);
    ASSERT_NE(node(b_, ltl_[1]), nullptr);
    EXPECT_EQ(node(b_, ltl_[0])->dhcps_rate, 300u);
    EXPECT_EQ(node(b_, ltl_[1])->dhcps_rate, 300u);
    EXPECT_EQ(node(a_, ltl_[0])->dhcps_rate, 25u);
}

TEST_F(DhcpsDp, InterfaceItemRunsTheOtherStepsAfterAFailedFirstOne)
{
    // The data path takes any well-formed trust list; its refusal is the test's.
    agent_env::status_of()[KR_OP_DHCPS_SET_DHCP_TRUST_STATE] = 9;
    ds::intf_cfg c{if_[2], 1, 20, 1, 1, 30, 4};
    EXPECT_EQ(commit(kA, {{ds::INTF, ds::intf(c)}}), kOk) << "op 326's status, not op 321's";
    EXPECT_EQ(item_ops(), (std::vector<uint32_t>{KR_OP_DHCPS_SET_DHCP_TRUST_STATE, KR_OP_DHCPS_SET_DHCP_RATE_LIMIT,
                                           KR_OP_DHCPS_ENABLE_IPSG_INTF, KR_OP_DHCPS_SET_DAI_TRUST_STATE,
                                           KR_OP_DHCPS_SET_DAI_RATE_LIMIT}));
    EXPECT_EQ(rows(keltar("show dhcps interfaces"))[L(2)], (cols{"Untrusted", "20"}));
    EXPECT_EQ(rows(keltar("show ipsg interfaces"))[L(2)], cols{"Enabled"});
    EXPECT_EQ(rows(keltar("show dai interfaces"))[L(2)], (cols{"Trusted", "30", "4"}));
    ASSERT_NE(node(a_, ltl_[2]), nullptr);
    EXPECT_EQ(node(a_, ltl_[2])->dhcps_trust, 1) << "the cache was asked first";
}

TEST_F(DhcpsDp, VlanActionsLeaveTheCacheAsTheDataPath)
{
    struct Row {
        uint32_t item;
        const char *view;
        kr_bmp_cache_t kr_vlan_cache_t::*cache;
    };
    const Row kRows[] = {{ds::SNOOP_VLAN, "show dhcps vlan", &kr_vlan_cache_t::dhcps_vlan},
                         {ds::DAI_VLAN, "show dai vlan", &kr_vlan_cache_t::dai_vlan}};
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.view);
        // On each VLAN with a bridge domain, A's cache and the listing say the same.
        auto on = [&](std::vector<uint16_t> want) {
            auto v = rows(keltar(r.view));
            for (uint16_t vlan : {10, 20, 30, 40}) {
                const bool expected = std::find(want.begin(), want.end(), vlan) != want.end();
                EXPECT_EQ(v[std::to_string(vlan)], cols{expected ? "1" : "0"}) << "VLAN " << vlan;
                EXPECT_EQ(cached(a_->cache.vlan_cache.*r.cache, vlan), expected) << "VLAN " << vlan;
            }
        };
        ASSERT_EQ(commit(kA, {{r.item, ds::vlan_cfg({10, 20, 30}, 0)}}), kOk);
        on({10, 20, 30});
        ASSERT_EQ(commit(kA, {{r.item, ds::vlan_cfg({20, 40}, 2)}}), kOk);
        on({20, 40});
        ASSERT_EQ(commit(kA, {{r.item, ds::vlan_cfg({20}, 1)}}), kOk);
        on({40});
        // Another action: the data path does nothing with it, the cache takes
        // it as a clear of the listed VLANs (bitmap operation 0).
        ASSERT_EQ(commit(kA, {{r.item, ds::vlan_cfg({40}, 5)}}), kOk);
        EXPECT_EQ(rows(keltar(r.view))["40"], cols{"1"});
        EXPECT_FALSE(cached(a_->cache.vlan_cache.*r.cache, 40));
        // From B: its cache only.
        agent_env::clear_records();
        const std::string before = keltar(r.view);
        ASSERT_EQ(commit(kB, {{r.item, ds::vlan_cfg({10}, 0)}}), kOk);
        EXPECT_EQ(keltar(r.view), before);
        EXPECT_TRUE(cached(b_->cache.vlan_cache.*r.cache, 10));
        EXPECT_EQ(item_ops(), std::vector<uint32_t>{});
    }
}

TEST_F(DhcpsDp, BindingItemsAndTheirClearing)
{
    auto bind = [&](uint8_t last, uint16_t vlan, int port, uint8_t type) {
        ds::binding x;
        x.ip = ds::wire_ip(10, 0, 0, last);
        x.vlan = vlan;
        x.mac = {0x00, 0x50, 0x56, 0x00, 0x00, last};
        x.port = if_[port];
        x.lease = 3600;
        x.type = type;
        x.state = 1;
        return x;
    };
    const ds::binding d1 = bind(1, 10, 0, 1), s1 = bind(2, 10, 1, 2), d2 = bind(3, 20, 2, 1);
    ASSERT_EQ(commit(kA, {{ds::BINDING, ds::binding_list({d1})},
                          {ds::BINDING, ds::binding_list({s1})},
                          {ds::BINDING, ds::binding_list({d2})}}),
              kOk);
    const std::string m1 = "0:50:56:0:0:1", m2 = "0:50:56:0:0:2", m3 = "0:50:56:0:0:3";
    auto t = rows(keltar("show dhcps binding"));
    EXPECT_EQ(t[m1], (cols{"10.0.0.1", "3600", "Dynamic", "10", L(0)}));
    EXPECT_EQ(t[m2], (cols{"10.0.0.2", "3600", "Static", "10", L(1)}));
    EXPECT_EQ(t[m3], (cols{"10.0.0.3", "3600", "Dynamic", "20", L(2)}));
    const std::string all = keltar("show dhcps binding");

    // An empty binding item, and any binding item or clear from B: nothing changes.
    ASSERT_EQ(commit(kA, {{ds::BINDING, {}}}), kOk);
    ASSERT_EQ(commit(kB, {{ds::CLEAR_BINDINGS, ds::clear_bindings(1, d1)},
                          {ds::CLEAR_BINDINGS, ds::clear_bindings(0, d1)},
                          {ds::BINDING, ds::binding_list({bind(4, 10, 0, 1)})}}),
              kOk);
    EXPECT_EQ(keltar("show dhcps binding"), all);

    // Flag 0 removes the entry's key as a dynamic binding: the static one
    // of that key stays, a dynamic one goes.
    ASSERT_EQ(commit(kA, {{ds::CLEAR_BINDINGS, ds::clear_bindings(0, s1)}}), kOk);
    EXPECT_EQ(keltar("show dhcps binding"), all);
    const std::string port0 = "show learnt ip port " + L(0);
    EXPECT_NE(keltar(port0).find("10.0.0.1"), std::string::npos) << "the binding's address is learnt on its port";
    ASSERT_EQ(commit(kA, {{ds::CLEAR_BINDINGS, ds::clear_bindings(0, d1)}}), kOk);
    t = rows(keltar("show dhcps binding"));
    EXPECT_EQ(t.count(m1), 0u);
    EXPECT_EQ(keltar(port0).find("10.0.0.1"), std::string::npos) << "and forgotten there with it";
    EXPECT_EQ(keltar("show learnt ip").find("10.0.0.1"), std::string::npos);
    EXPECT_EQ(t.count(m2), 1u);
    EXPECT_EQ(t.count(m3), 1u);
    // A non-zero flag flushes every dynamic binding, whatever the entry.
    ASSERT_EQ(commit(kA, {{ds::CLEAR_BINDINGS, ds::clear_bindings(7, s1)}}), kOk);
    t = rows(keltar("show dhcps binding"));
    EXPECT_EQ(t.count(m2), 1u);
    EXPECT_EQ(t.count(m3), 0u);
}

TEST_F(DhcpsDp, CircuitStringOfEightyCharactersArrivesAsItsFirstSeventyNine)
{
    ASSERT_EQ(commit(kA, {{ds::OPT82_STR, ds::opt82_str(1, std::string(80, 'c'), {if_[0]})}}), kOk);
    ASSERT_EQ(commit(kB, {{ds::OPT82_STR, ds::opt82_str(1, "from B", {if_[1]})}}), kOk);
    auto o = rows(keltar("show dhcps opt82"));
    EXPECT_EQ(o[L(0)], cols{std::string(79, 'c')});
    EXPECT_EQ(o[L(1)], cols{}) << "B's string is not programmed";
}

TEST_F(DhcpsDp, ArpCountersOfExactlyTenInspectedVlansGoAsOnePage)
{
    std::vector<uint16_t> ten;
    for (uint16_t v = 101; v <= 110; v++) {
        ASSERT_TRUE(make_bd(v));
        ten.push_back(v);
    }
    ASSERT_EQ(commit(kA, {{ds::DAI_VLAN, ds::vlan_cfg(ten, 0)}}), kOk);
    agent_env::clear_records();
    agent_env::drop_sent();
    ASSERT_EQ(commit(kB, {{ds::GET_DAI_STATS, {}}}), kOk) << "open to every supervisor";
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_GET_DAI_STATS), 2u) << "a full page, then one that comes back empty";
    agent_env::pump(4);
    const auto got = agent_env::take(kA, ds::OPC_DAI_STATS);
    ASSERT_EQ(got.size(), 1u) << "one full page and no empty one";
    std::vector<ds::dai_vlan> v;
    ASSERT_TRUE(ds::parse_dai_stats(got[0].payload, &v));
    ASSERT_EQ(v.size(), 10u);
    for (size_t i = 0; i < v.size(); i++) EXPECT_EQ(v[i].vlan, ten[i]);
}

TEST_F(DhcpsDp, FeatureRemovalFromTheConfiguringSupervisorOnly)
{
    auto settings = [&] {
        return keltar("show dhcps vlan") + keltar("show dai vlan") + keltar("show dhcps interfaces") +
               keltar("show ipsg interfaces") + keltar("show dhcps filter-mode") + keltar("show dhcps log level") +
               keltar("show dhcps opt82");
    };
    ASSERT_EQ(commit(kA, {{ds::STATE, ds::one_value(1)},
                          {ds::SNOOP_VLAN, ds::vlan_cfg({10}, 0)},
                          {ds::DAI_VLAN, ds::vlan_cfg({10}, 0)},
                          {ds::TRUST, ds::port_setting(1, {if_[0]})},
                          {ds::IPSG, ds::port_setting(1, {if_[0]})},
                          {ds::FILTER_MODE, ds::one_value(1)},
                          {ds::LOG_LEVEL, ds::one_value(5)},
                          {ds::GLOBAL_OPT82, ds::one_value(256)}}),
              kOk);
    ASSERT_EQ(commit(kB, {{ds::TRUST, ds::port_setting(1, {if_[1]})}, {ds::SNOOP_VLAN, ds::vlan_cfg({20}, 0)}}), kOk);
    const std::string configured = settings();
    EXPECT_EQ(rows(keltar("show dhcps vlan"))["10"], cols{"1"});
    EXPECT_EQ(keltar("show dhcps filter-mode"), "Filter-Mode (for static entries) = IP\n");
    EXPECT_EQ(krtest::lines(keltar("show dhcps opt82")).at(0), "Snooping Information Option = Enabled") << "256 is on";

    // B's removal empties B's cache and leaves the data path and A's cache.
    ASSERT_EQ(commit(kB, {{ds::DISABLE, {}},
                          {ds::FILTER_MODE, ds::one_value(0)},
                          {ds::LOG_LEVEL, ds::one_value(2)},
                          {ds::GLOBAL_OPT82, ds::one_value(0)}}),
              kOk);
    EXPECT_EQ(settings(), configured);
    EXPECT_EQ(node(b_, ltl_[1])->dhcps_trust, 0);
    EXPECT_FALSE(cached(b_->cache.vlan_cache.dhcps_vlan, 20));
    EXPECT_EQ(node(a_, ltl_[0])->dhcps_trust, 1);
    EXPECT_TRUE(cached(a_->cache.vlan_cache.dhcps_vlan, 10));

    // A's: the data path drops the feature, A's cache is off and empty, op 474's status answers.
    agent_env::clear_records();
    ASSERT_EQ(commit(kA, {{ds::DISABLE, {}}}), kOk);
    ASSERT_EQ(agent_env::calls_of(KR_OP_DHCPS_DISABLE_FEATURE).size(), 1u);
    EXPECT_EQ(rows(keltar("show dhcps vlan"))["10"], cols{"0"});
    EXPECT_EQ(rows(keltar("show dai vlan"))["10"], cols{"0"});
    EXPECT_EQ(rows(keltar("show dhcps interfaces"))[L(0)], (cols{"Untrusted", "0"}));
    EXPECT_EQ(rows(keltar("show ipsg interfaces"))[L(0)], cols{"Disabled"});
    EXPECT_EQ(keltar("show dhcps filter-mode"), "Filter-Mode (for static entries) = IP-MAC\n");
    EXPECT_EQ(krtest::lines(keltar("show dhcps opt82")).at(0), "Snooping Information Option = Disabled");
    EXPECT_EQ(a_->cache.dhcps_glb.cached, 0u);
    for (const kr_bmp_cache_t *c : {&a_->cache.vlan_cache.dhcps_vlan, &a_->cache.vlan_cache.dai_vlan})
        if (c->cached != nullptr) {
            EXPECT_EQ(bitset_bitcount(KR_BMP_CBS(c->cached)), 0u);
        }
    EXPECT_EQ(node(a_, ltl_[0])->dhcps_trust, 0);
    EXPECT_EQ(node(a_, ltl_[0])->ipsg, 0);
}

// A trust of 256 is on for the data path; the cache must hold it as on too,
// or a switchover to a supervisor that has the port untrusted finds nothing
// to change and leaves it trusted.
TEST_F(DhcpsDp, TrustOfAnyNonZeroValueIsCachedAsOn)
{
    ASSERT_EQ(commit(kA, {{ds::TRUST, ds::port_setting(256, {if_[0]})},
                          {ds::DAI_TRUST, ds::port_setting(512, {if_[0]})},
                          {ds::INTF, ds::intf({if_[1], 256, 0, 0, 256, 0, 0})}}),
              kOk);
    EXPECT_EQ(rows(keltar("show dhcps interfaces"))[L(0)], (cols{"Trusted", "0"}));
    EXPECT_EQ(rows(keltar("show dai interfaces"))[L(0)], (cols{"Trusted", "0", "0"}));
    EXPECT_EQ(rows(keltar("show dhcps interfaces"))[L(1)], (cols{"Trusted", "0"}));
    EXPECT_EQ(rows(keltar("show dai interfaces"))[L(1)], (cols{"Trusted", "0", "0"}));
    ASSERT_EQ(commit(kB, {{ds::TRUST, ds::port_setting(0, {if_[0], if_[1]})},
                          {ds::DAI_TRUST, ds::port_setting(0, {if_[0], if_[1]})}}),
              kOk);
    ASSERT_EQ(kr_dov_switchover_cache(b_, 0), 0);
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows(keltar("show dhcps interfaces"))[L(i)], (cols{"Untrusted", "0"}));
        EXPECT_EQ(rows(keltar("show dai interfaces"))[L(i)], (cols{"Untrusted", "0", "0"}));
    }
}

// A VLAN's snooping set that comes before the VLAN's bridge domain: the data
// path does not keep it, and neither a bridge domain made later nor the
// cache's replay of the same set brings it in, because the cache holds it as
// programmed and its replay sends only what differs from that. Only the
// supervisor's sending the set again, once the bridge domain exists, does.
TEST_F(DhcpsDp, SnoopingSetBeforeItsBridgeDomainStaysOffUntilSentAgain)
{
    ASSERT_EQ(commit(kA, {{ds::SNOOP_VLAN, ds::vlan_cfg({300, 301}, 0)}}), kOk);
    ASSERT_EQ(agent_env::calls_of(KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW).size(), 1u);
    EXPECT_EQ(agent_env::calls_of(KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW)[0].status, 0) << "taken without a word";
    EXPECT_TRUE(cached(a_->cache.vlan_cache.dhcps_vlan, 300) && cached(a_->cache.vlan_cache.dhcps_vlan, 301));
    EXPECT_EQ(dp_snooping(300), 0);
    EXPECT_EQ(dp_snooping(301), 0);

    // 301's bridge domain is made as the layer-2 agent makes one: nothing replays the set.
    ASSERT_TRUE(make_bd(301));
    EXPECT_EQ(rows(keltar("show dhcps vlan"))["301"], cols{"0"});

    // A reconnects and replays: VLAN 300 (its bridge domain made by the
    // cache's VLAN row) and the same snooping set.
    a_->state = KR_DOV_STATE_MODINS_START;
    {
        agent_env::fake_msg from_a(kA);
        bmp4096_t v;
        bmp4096_init(&v);
        bmp4096_set_bit(&v, 300);
        kr_cfg_spec_t item{};
        item.msg = &from_a.msg;
        item.cfg_type = KR_CFG_TYPE_VLAN;
        item.value = &v;
        item.bitmap_op = 1;
        EXPECT_EQ(kr_dov_cache_update(&item), 1) << "stored for the replay";
    }
    agent_env::clear_records();
    ASSERT_EQ(commit(kA, {{ds::SNOOP_VLAN, ds::vlan_cfg({300, 301}, 0)}}), kOk);
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW), 0u) << "held for the replay";
    a_->state = KR_DOV_STATE_MODINS_END;
    ASSERT_EQ(kr_dov_cache_apply(a_, 0), 0);
    auto v = rows(keltar("show dhcps vlan"));
    EXPECT_EQ(v["300"], cols{"0"}) << "the replay made the bridge domain but left snooping off";
    EXPECT_EQ(v["301"], cols{"0"});
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW), 0u) << "no difference to send";

    // The same set sent again now that both bridge domains exist.
    ASSERT_EQ(commit(kA, {{ds::SNOOP_VLAN, ds::vlan_cfg({300, 301}, 0)}}), kOk);
    v = rows(keltar("show dhcps vlan"));
    EXPECT_EQ(v["300"], cols{"1"});
    EXPECT_EQ(v["301"], cols{"1"});
}

}  // namespace
