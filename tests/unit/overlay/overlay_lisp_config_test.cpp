// The LISP configuration: a sequence of operations through the operation
// table, each step checked against the map cache it leaves and the
// registrations and deregistrations it caused (a replay of the IP database
// registers every address of the LISP ports, a delete of everything
// deregisters them); the per-port request's checks; the global request's
// "which"; the statistics' no-encapsulation slot; the 48-byte record of
// operation 438; and the whole-port configuration's LISP step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "krdebug.h"
#include "krdpa_call.h"
#include "krdpa_contract.h"
#include "kripdb.h"
#include "krlisp.h"
#include "krlisp_mapcache.h"
#include "krplatform_vmk.h"
#include "krport_config.h"
#include "unit/dp_lisp_notices.h"
#include "krport_link.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/host_env.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace {

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kRlocPort = 90, kVm = 100, kVm2 = 101, kUplink = 20;
constexpr uint32_t kRloc = ip4(192, 168, 1, 10), kRloc2 = ip4(192, 168, 1, 11);
constexpr uint32_t kGw = ip4(10, 9, 0, 1), kMask = 0xFFFFFF00;
constexpr uint32_t kEids[] = {ip4(10, 9, 0, 5), ip4(10, 9, 0, 6)};
const uint8_t kRlocMac[6] = {0x00, 0x50, 0x56, 0x11, 0x22, 0x33};

uint32_t g_devices[KR_MAX_LTL + 1];

uint32_t op(uint32_t n, uint32_t arg, void *buf = nullptr, void *third = nullptr)
{
    const kr_dpa_op_t *row = kr_dpa_op_table_lookup(n);
    EXPECT_NE(row, nullptr) << n;
    return row != nullptr ? row->handler(arg, buf, third) : 0xDEAD;
}

std::vector<uint8_t> pool_rec(uint32_t ip, uint16_t vlan, uint32_t ltl)
{
    std::vector<uint8_t> r(KR_LISP_RLOC_SIZE, 0);
    kr_put_le16(r.data() + KR_LISP_RLOC_VLAN, vlan);
    kr_put_le32(r.data() + KR_LISP_RLOC_ADDR, ip);
    kr_put_le32(r.data() + KR_LISP_RLOC_NETMASK, 0xFFFFFF00);
    kr_put_le32(r.data() + KR_LISP_RLOC_GATEWAY, ip4(192, 168, 1, 1));
    kr_put_le32(r.data() + KR_LISP_RLOC_LTL, ltl);
    memcpy(r.data() + KR_LISP_RLOC_MAC, kRlocMac, 6);
    return r;
}

std::vector<uint8_t> port_req(uint32_t enable, uint32_t gw, uint32_t mask, const std::vector<uint32_t> &ltls)
{
    std::vector<uint8_t> r(KR_LISP_PORT_CFG_HEAD + 4 * ltls.size());
    kr_put_le32(r.data() + KR_LISP_PORT_CFG_ENABLED, enable);
    kr_put_le32(r.data() + KR_LISP_PORT_CFG_GATEWAY, gw);
    kr_put_le32(r.data() + KR_LISP_PORT_CFG_MASK, mask);
    kr_put_le32(r.data() + KR_LISP_PORT_CFG_COUNT, (uint32_t)ltls.size());
    for (size_t i = 0; i < ltls.size(); i++) kr_put_le32(r.data() + KR_LISP_PORT_CFG_LTLS + 4 * i, ltls[i]);
    return r;
}

std::vector<uint8_t> config()
{
    std::vector<uint8_t> c(KR_LISP_CFG_SIZE);
    EXPECT_EQ(op(KR_OP_LISP_GET_CONFIG, 0, c.data()), 0u);
    return c;
}

class LispConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .ipsnoop = true, .destroy_ports = true, .check_clean = true,
                                                   .overlay = true}));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        lisp_bd_ = kr_vlan_primary_to_hwbd(KR_LISP_VLAN);
        ASSERT_NE(lisp_bd_, 0u);
        port(kRlocPort, VMKSIM_PORT_VMKNIC, "vmk1");
        port(kVm, VMKSIM_PORT_VNIC, "vm100.eth0");
        port(kVm2, VMKSIM_PORT_VNIC, "vm101.eth0");
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_PHYS);
        ASSERT_EQ(kr_create_port(kUplink, t), 0);
        dp_test::notify_tap_start();
        dp_test::lisp_calls_reset();
        dp_test::log_clear();
    }
    void TearDown() override
    {
        lisp_noencap_pkts_cntr = 0;
        dp_test::host_stop();
        dp_test::dp_stop();
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        vmksim_ClockUseReal();
    }
    static void port(uint32_t ltl, vmksim_PortKind kind, const std::string &name)
    {
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(ltl, t), 0);
        const vmk_PortID id = dp_test::host_port(kind, name);
        ASSERT_NE(id, 0u);
        g_devices[ltl] = id;
        ASSERT_EQ(kr_set_port_platform_device(ltl, &g_devices[ltl]), 0);
        admin(ltl, 1);
    }
    static void admin(uint32_t ltl, uint32_t state)
    {
        uint8_t b[4];
        kr_put_le32(b, state);
        ASSERT_EQ(kr_set_port_admin_state(ltl, b), 0);
    }
    void learn(uint32_t ip, uint32_t ltl)
    {
        kr_ipdb_entry_t r{};
        r.ip_addr = ip;
        r.ltl = ltl;
        r.bd = lisp_bd_;
        r.mac[5] = (uint8_t)ltl;
        kr_ipdb_learn_ip(&r);
    }
    // What the step caused: registrations, deregistrations, unsubscriptions, mappings left.
    struct Effect {
        size_t regs, deregs, unsubs, mappings;
    };
    static Effect effect()
    {
        Effect e{0, 0, 0, lisp_mapcache->ipv4.count};
        for (const std::string &d : dp_test::lisp_calls("kr_lisp_register_ipv4_eid")) (d[0] == '0' ? e.regs : e.deregs)++;
        e.unsubs = dp_test::lisp_calls("kr_lisp_ipv4_cache_subscribe").size();
        dp_test::lisp_calls_reset();
        return e;
    }
    uint32_t lisp_bd_ = 0;
};

TEST_F(LispConfig, OperationSequencesAndWhatTheyDoToTheMapCache)
{
    std::vector<uint8_t> mac(kRlocMac, kRlocMac + 6);
    uint32_t six = 6;
    auto req = port_req(1, kGw, kMask, {kVm});
    uint32_t len = (uint32_t)req.size();
    ASSERT_EQ(op(KR_OP_LISP_SET_IPV4_PORT_CONFIG, 0, req.data(), &len), 0u);
    ASSERT_EQ(kr_is_port_lisp(kVm), 1);
    for (uint32_t ip : kEids) learn(ip, kVm);
    const lisp_prefix far = {LISP_AF_IPV4, {ip4(10, 50, 0, 0)}, 16};
    const lisp_locator peer = {LISP_AF_IPV4, {ip4(192, 168, 9, 9)}};
    ASSERT_EQ(lisp_add_mapping_remote(lisp_mapcache, &far, &peer, LISP_STATE_COMPLETE, 0, 1, 1500, 0, 0), 1);
    effect();

    auto pool = pool_rec(kRloc, 40, kRlocPort);
    auto pool_vlan = pool_rec(kRloc, 41, kRlocPort);
    auto pool_ip = pool_rec(kRloc2, 41, kRlocPort);
    auto same_req = port_req(1, kGw, kMask, {kVm});
    auto narrow_req = port_req(1, ip4(10, 9, 0, 4), 0xFFFFFFFE, {kVm});
    auto off_req = port_req(0, 0, 0, {kVm});
    struct Step {
        const char *name;
        std::function<uint32_t()> run;
        Effect want;
    } steps[] = {
        {"434 on, locator unusable: delete all", [] { return op(KR_OP_LISP_SET_ENABLE, 1); }, {0, 0, 1, 0}},
        {"435 an address, still unusable", [&] { return op(KR_OP_LISP_SET_RLOC_IP_MAC, kRloc, mac.data(), &six); },
         {0, 0, 0, 0}},
        {"444 the locator's port: usable, replay", [] { return op(KR_OP_LISP_SET_RLOC_LTL, kRlocPort); }, {2, 0, 0, 2}},
        {"434 the same again", [] { return op(KR_OP_LISP_SET_ENABLE, 1); }, {0, 0, 0, 2}},
        {"495 on: enabled already", [] { return op(KR_OP_LISP_SET_ITR_ETR_ENABLED, 1); }, {0, 0, 0, 2}},
        {"434 off, roles on: still enabled", [] { return op(KR_OP_LISP_SET_ENABLE, 0); }, {0, 0, 0, 2}},
        {"495 the same again", [] { return op(KR_OP_LISP_SET_ITR_ETR_ENABLED, 1); }, {0, 0, 0, 2}},
        {"508 the stored locator", [&] { return op(KR_OP_LISP_SET_RLOC_IP_POOL_CFG, 0, pool.data()); }, {0, 0, 0, 2}},
        {"508 again, identical", [&] { return op(KR_OP_LISP_SET_RLOC_IP_POOL_CFG, 0, pool.data()); }, {0, 0, 0, 2}},
        {"508 only a new VLAN", [&] { return op(KR_OP_LISP_SET_RLOC_IP_POOL_CFG, 0, pool_vlan.data()); },
         {0, 0, 0, 2}},
        {"508 a new address: delete, replay", [&] { return op(KR_OP_LISP_SET_RLOC_IP_POOL_CFG, 0, pool_ip.data()); },
         {2, 2, 0, 2}},
        {"the locator's port down", [] { return (admin(kRlocPort, 2), 0u); }, {0, 2, 0, 0}},
        {"the locator's port up: replay", [] { return (admin(kRlocPort, 1), 0u); }, {2, 0, 0, 2}},
        {"435 address 0: delete all", [&] { return op(KR_OP_LISP_SET_RLOC_IP_MAC, 0, mac.data(), &six); },
         {0, 2, 0, 0}},
        {"435 the address back: replay", [&] { return op(KR_OP_LISP_SET_RLOC_IP_MAC, kRloc2, mac.data(), &six); },
         {2, 0, 0, 2}},
        {"a LISP port down", [] { return (admin(kVm, 2), 0u); }, {0, 2, 0, 0}},
        {"a LISP port up", [] { return (admin(kVm, 1), 0u); }, {2, 0, 0, 2}},
        {"439 unchanged", [&] { uint32_t l = (uint32_t)same_req.size(); return op(KR_OP_LISP_SET_IPV4_PORT_CONFIG, 0, same_req.data(), &l); },
         {0, 0, 0, 2}},
        {"439 a narrower subnet", [&] { uint32_t l = (uint32_t)narrow_req.size(); return op(KR_OP_LISP_SET_IPV4_PORT_CONFIG, 0, narrow_req.data(), &l); },
         {1, 1, 0, 1}},
        {"509: unusable, delete all", [&] { return op(KR_OP_LISP_DEL_RLOC_IP_POOL_CFG, 0, pool.data()); }, {0, 1, 0, 0}},
        {"508 again: replay", [&] { return op(KR_OP_LISP_SET_RLOC_IP_POOL_CFG, 0, pool.data()); }, {1, 0, 0, 1}},
        {"439 off", [&] { uint32_t l = (uint32_t)off_req.size(); return op(KR_OP_LISP_SET_IPV4_PORT_CONFIG, 0, off_req.data(), &l); },
         {0, 1, 0, 0}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.run(), 0u);
        const Effect got = effect();
        EXPECT_EQ(got.regs, s.want.regs);
        EXPECT_EQ(got.deregs, s.want.deregs);
        EXPECT_EQ(got.unsubs, s.want.unsubs);
        EXPECT_EQ(got.mappings, s.want.mappings);
        if (strncmp(s.name, "509", 3) == 0) {
            const auto c = config();
            EXPECT_EQ(c[KR_LISP_CFG_ITR_ETR], 1) << "509 keeps the roles";
            EXPECT_EQ(kr_get_le32(c.data() + KR_LISP_CFG_RLOC_IP), 0u);
            EXPECT_EQ(kr_get_le32(c.data() + KR_LISP_CFG_LINK_STATE), 2u);
            EXPECT_EQ(kr_lisp_get_enable(), 1);
            EXPECT_EQ(kr_lisp_get_rloc_usability(), 0);
        }
        if (strncmp(s.name, "508 only", 8) == 0) {
            EXPECT_EQ(kr_lisp_get_rloc_vlan(), 41);
        }
    }
    EXPECT_EQ(kr_is_port_lisp(kVm), 0);
}

TEST_F(LispConfig, PortRequestChecksAndTheGlobalRequest)
{
    kr_debug_print_krlisp_config = 0xFF;
    struct Case {
        const char *name;
        uint32_t count;
        int64_t len_delta;
        uint32_t want;
    } cases[] = {
        {"count 0", 0, 0, 0}, {"count 570", 570, 0, 0xFFFFFFFF}, {"one LTL short", 2, -4, 0xFFFFFFFF},
        {"one LTL long", 2, 4, 0xFFFFFFFF}, {"569 absent ports", 569, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> ltls(c.count, 300);
        auto r = port_req(1, kGw, kMask, ltls);
        r.resize(r.size() + 8);
        uint32_t len = (uint32_t)((int64_t)(KR_LISP_PORT_CFG_HEAD + 4 * c.count) + c.len_delta);
        EXPECT_EQ(kr_lisp_set_ipv4_port_config(0, r.data(), &len), (int)c.want) << c.name;
    }
    uint32_t len = 16;
    EXPECT_EQ((uint32_t)kr_lisp_set_ipv4_port_config(0, nullptr, &len), 0xFFFFFFFFu);
    EXPECT_EQ(dp_test::log_count("LISPCONFIG_INV_ARGS kr_lisp_set_ipv4_port_config: num_entries passed is more than num ports"), 1);
    // A non-virtual port is refused, the one after it still set.
    auto r = port_req(1, kGw, kMask, {kUplink, kVm2});
    len = (uint32_t)r.size();
    EXPECT_EQ(kr_lisp_set_ipv4_port_config(0, r.data(), &len), 0);
    EXPECT_EQ(kr_is_port_lisp(kUplink), 0);
    EXPECT_EQ(kr_is_port_lisp(kVm2), 1);
    const kr_port_entry_t *e = kr_get_valid_port_entry(kVm2);
    EXPECT_EQ(e->lisp_info[0], kGw);
    EXPECT_EQ(e->lisp_info[1], kMask);
    EXPECT_EQ(e->native_vlan, KR_LISP_VLAN);
    EXPECT_EQ(dp_test::log_count("kr_lisp_set_ipv4_port_config: Cannot enable LISP on a non virtual port, ignoring"), 1);

    // "which" 0 and 5 change nothing; 1 sets all three.
    const auto before = config();
    for (uint32_t which : {0u, 5u}) {
        uint8_t g[KR_LISP_GLOBAL_CFG_SIZE];
        kr_put_le32(g, which);
        kr_put_le32(g + 4, 1);
        kr_put_le32(g + 8, ip4(1, 2, 3, 4));
        kr_put_le32(g + 12, 1);
        EXPECT_EQ(op(KR_OP_LISP_SET_GLOBAL_CONFIG, 0, g), 0u) << which;
        EXPECT_EQ(config(), before) << which;
    }
    uint8_t g[KR_LISP_GLOBAL_CFG_SIZE];
    kr_put_le32(g, 1);
    kr_put_le32(g + 4, 1);
    kr_put_le32(g + 8, ip4(1, 2, 3, 4));
    kr_put_le32(g + 12, 1);
    EXPECT_EQ(op(KR_OP_LISP_SET_GLOBAL_CONFIG, 0, g), 0u);
    const auto after = config();
    EXPECT_EQ(after[KR_LISP_CFG_ITR_ETR], 1);
    EXPECT_EQ(after[KR_LISP_CFG_GLEAN], 1);
    EXPECT_EQ(kr_get_le32(after.data() + KR_LISP_CFG_PETR), ip4(1, 2, 3, 4));
    EXPECT_EQ(kr_lisp_set_global_config(0, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(kr_lisp_set_rloc_ip_pool_cfg(0, nullptr), 1u);
    EXPECT_EQ(kr_lisp_del_rloc_ip_pool_cfg(0, nullptr), 1u);
    EXPECT_EQ(kr_lisp_get_config(0, nullptr), 2u);
    EXPECT_EQ(kr_lisp_get_stats(0, nullptr), 2u);
    EXPECT_EQ(kr_lisp_get_rloc_int_mac(nullptr), 0);
    kr_debug_print_krlisp_config = KR_DEBUG_DEFAULT;
}

TEST_F(LispConfig, StatisticsKeepTheNoEncapsulationCountAfterAClear)
{
    kr_lisp_dpstats[0] = 3;
    kr_lisp_dpstats[35] = 5;
    lisp_noencap_pkts_cntr = 7;
    uint8_t s[KR_LISP_DPSTATS_SIZE];
    ASSERT_EQ(op(KR_OP_LISP_GET_STATS, 0, s), 0u);
    EXPECT_EQ(kr_get_le64(s), 3u);
    EXPECT_EQ(kr_get_le64(s + 8 * 35), 5u);
    EXPECT_EQ(kr_get_le64(s + 8 * 14), 7u);
    ASSERT_EQ(op(KR_OP_LISP_CLEAR_STATS, 0), 0u);
    ASSERT_EQ(op(KR_OP_LISP_GET_STATS, 0, s), 0u);
    EXPECT_EQ(kr_get_le64(s), 0u);
    EXPECT_EQ(kr_get_le64(s + 8 * 35), 0u);
    EXPECT_EQ(kr_get_le64(s + 8 * 14), 7u);
}

TEST_F(LispConfig, TheConfigurationRecordFieldByField)
{
    uint8_t m[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc};
    uint32_t six = 6;
    memcpy(kr_lisp_cfg.int_mac, "\x02\x00\x0c\x00\x0f\x82", 6);
    op(KR_OP_LISP_SET_ENABLE, 1);
    op(KR_OP_LISP_SET_ITR_ETR_ENABLED, 0x101);
    op(KR_OP_LISP_SET_RLOC_IP_MAC, ip4(192, 168, 1, 10), m, &six);
    op(KR_OP_LISP_SET_RLOC_VLAN, 0x10123);
    op(KR_OP_LISP_SET_RLOC_NETMASK, 0xFFFFFF00);
    op(KR_OP_LISP_SET_RLOC_DEFGW, ip4(192, 168, 1, 1));
    op(KR_OP_LISP_SET_RLOC_LTL, kRlocPort);
    op(KR_OP_LISP_SET_IPV4_PETR, ip4(172, 16, 0, 9));
    const std::vector<uint8_t> want = {
        0x01, 0x01, 0x00, 0x02, 0x00, 0x0c, 0x00, 0x0f, 0x82, 0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc, 0x00,
        0x23, 0x01, 0x00, 0x00, 0x0a, 0x01, 0xa8, 0xc0, 0x00, 0xff, 0xff, 0xff, 0x01, 0x01, 0xa8, 0xc0,
        0x5a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x10, 0xac,
    };
    EXPECT_EQ(config(), want);
    op(KR_OP_LISP_SET_LISP_INT_VLAN, 3971);
    EXPECT_EQ(lisp_int_vlan, 3971);
    op(KR_OP_LISP_SET_LISP_INT_VLAN, KR_LISP_VLAN);
    uint8_t got[6] = {};
    EXPECT_EQ(kr_lisp_get_rloc_int_mac(got), 1);
    EXPECT_EQ(memcmp(got, "\x02\x00\x0c\x00\x0f\x82", 6), 0);
}

TEST_F(LispConfig, TheWholePortConfigurationMakesALispPort)
{
    std::vector<uint8_t> rec(KR_PORT_CONFIG_SIZE, 0);
    kr_put_le32(rec.data() + KR_PC_CFG_LTL, kVm2);
    rec[KR_PC_FLAG_LISP] = 1;
    rec[KR_PC_CFG_LISP_ENABLE] = 1;
    kr_put_le32(rec.data() + KR_PC_CFG_LISP_GATEWAY, kGw);
    kr_put_le32(rec.data() + KR_PC_CFG_LISP_MASK, kMask);
    EXPECT_EQ(kr_set_port_config(kVm2, rec.data()), 0);
    EXPECT_EQ(kr_is_port_lisp(kVm2), 1);
    const kr_port_entry_t *e = kr_get_valid_port_entry(kVm2);
    EXPECT_EQ(e->lisp_info[0], kGw);
    EXPECT_EQ(e->lisp_info[1], kMask);
}

}  // namespace
