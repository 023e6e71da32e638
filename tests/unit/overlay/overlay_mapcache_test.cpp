// The LISP map cache: longest matches past incomplete mappings, remote and
// local mappings over each other, the 5000-entry limit with its reserve
// entry, ageing passes, deletes by port and by locator, the IP database's
// notices it takes and those it ignores, the pools emptied by a delete of
// everything, and the data-map trace kept inside its buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "kripdb.h"
#include "krlisp.h"
#include "krlisp_mapcache.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_lisp_notices.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"

namespace {

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kRloc = ip4(192, 168, 1, 10), kPeer = ip4(192, 168, 2, 20), kOther = ip4(192, 168, 3, 30);
constexpr uint32_t kPort = 60, kPort2 = 61;
using V = std::vector<std::string>;

lisp_prefix pfx(uint32_t addr, uint32_t len)
{
    lisp_prefix p{};
    p.family = LISP_AF_IPV4;
    p.address.ip4 = addr;
    p.length = len;
    return p;
}
lisp_locator loc(uint32_t addr)
{
    lisp_locator l{};
    l.family = LISP_AF_IPV4;
    l.address.ip4 = addr;
    return l;
}
std::string num(uint32_t v) { return std::to_string(v); }

class MapCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000 * 1000000ull));
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .ipsnoop = true, .destroy_ports = true, .check_clean = true,
                                                   .overlay = true}));
        ASSERT_NE(lisp_mapcache, nullptr);
        // A usable locator, as the agent's configuration leaves it.
        kr_lisp_cfg.rloc_ip = kRloc;
        kr_lisp_cfg.rloc_ltl = 30;
        kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = 1;
        dp_test::notify_tap_start();
        dp_test::lisp_calls_reset();
        dp_test::log_clear();
    }
    void TearDown() override
    {
        lisp_delete_all_mappings(lisp_mapcache, 1);
        memset(&lisp_ipv4_datamap_filter, 0, sizeof lisp_ipv4_datamap_filter);
        kr_debug_print_krlispmapcache = KR_DEBUG_DEFAULT;
        dp_test::dp_stop();
        vmksim_ClockUseReal();
    }
    static int remote(uint32_t addr, uint32_t len, uint32_t rloc, uint8_t state = LISP_STATE_COMPLETE, int modify = 0,
                      int replace = 0)
    {
        const lisp_prefix p = pfx(addr, len);
        const lisp_locator l = loc(rloc);
        return lisp_add_mapping_remote(lisp_mapcache, &p, &l, state, 0, 1, 1500, modify, replace);
    }
    static int local(uint32_t addr, uint32_t ltl, int replace = 1)
    {
        const lisp_prefix p = pfx(addr, 32);
        const uint8_t mac[6] = {};
        return lisp_add_mapping_local(lisp_mapcache, &p, mac, 0, ltl, replace);
    }
    // The mapping's prefix and kind as "a/len L|R state", or "none".
    static std::string find(uint32_t addr, uint32_t len = 32, int exact = 0)
    {
        const lisp_prefix p = pfx(addr, len);
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, exact);
        if (m == nullptr) return "none";
        std::string s = std::string(ip_print_addr(m->prefix.address.ip4)) + "/" + num(m->prefix.length) +
                        (m->local ? " L" : " R " + std::string(lisp_cache_state_text(m->state)));
        lisp_unlock_cache_entry(m, 1);
        return s;
    }
    static uint32_t count() { return lisp_mapcache->ipv4.count; }
    static V calls(const char *fn) { return dp_test::lisp_calls(fn); }
};

TEST_F(MapCache, LongestMatchPrefersACompleteCoveringMapping)
{
    ASSERT_EQ(remote(ip4(10, 1, 1, 0), 24, kPeer), 1);
    ASSERT_EQ(remote(ip4(10, 1, 1, 5), 32, 0, LISP_STATE_INCOMPLETE), 1);
    EXPECT_EQ(find(ip4(10, 1, 1, 5)), "10.1.1.0/24 R complete");
    EXPECT_EQ(find(ip4(10, 1, 1, 5), 32, 1), "10.1.1.5/32 R incomplete") << "exact";
    // With only incomplete covering mappings, the longest.
    const lisp_prefix p24 = pfx(ip4(10, 1, 1, 0), 24);
    ASSERT_EQ(lisp_delete_mapping(lisp_mapcache, &p24, nullptr), 1);
    ASSERT_EQ(remote(ip4(10, 1, 0, 0), 16, 0, LISP_STATE_INCOMPLETE), 1);
    EXPECT_EQ(find(ip4(10, 1, 1, 5)), "10.1.1.5/32 R incomplete");
    EXPECT_EQ(find(ip4(10, 1, 2, 5)), "10.1.0.0/16 R incomplete");
    EXPECT_EQ(find(ip4(10, 2, 0, 1)), "none");
    // The complete mapping's deletion unsubscribed; the incomplete ones' will not.
    EXPECT_EQ(calls("kr_lisp_ipv4_cache_subscribe"), (V{"1 " + num(ip4(10, 1, 1, 0)) + " 0"}));
}

TEST_F(MapCache, RemoteAndLocalMappingsOverEachOther)
{
    struct Case {
        const char *name;
        bool local_first;
        int want;
        const char *after;
        V subscribes;
    } cases[] = {
        {"a remote add over a local prefix", true, 0, "10.2.0.1/32 L", {}},
        {"a local add over a remote one", false, 1, "10.2.0.1/32 L", {"1 " + num(ip4(10, 2, 0, 1)) + " 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::lisp_calls_reset();
        const uint32_t eid = ip4(10, 2, 0, 1);
        if (c.local_first) {
            ASSERT_EQ(local(eid, kPort), 1);
            EXPECT_EQ(remote(eid, 32, kPeer, LISP_STATE_COMPLETE, 1, 1), c.want);
        } else {
            ASSERT_EQ(remote(eid, 32, kPeer), 1);
            EXPECT_EQ(local(eid, kPort, 0), 0) << "not without replace";
            EXPECT_EQ(local(eid, kPort), c.want);
        }
        EXPECT_EQ(find(eid, 32, 1), c.after);
        EXPECT_EQ(count(), 1u);
        EXPECT_EQ(calls("kr_lisp_ipv4_cache_subscribe"), c.subscribes);
        lisp_delete_all_mappings(lisp_mapcache, 1);
    }
    // A remote refresh: the same locator only with modify, another only with replace.
    const uint32_t eid = ip4(10, 3, 0, 0);
    ASSERT_EQ(remote(eid, 16, kPeer), 1);
    EXPECT_EQ(remote(eid, 16, kPeer), 0);
    EXPECT_EQ(remote(eid, 16, kPeer, LISP_STATE_COMPLETE, 1), 1);
    EXPECT_EQ(remote(eid, 16, kOther), 0);
    EXPECT_EQ(remote(eid, 16, kOther, LISP_STATE_COMPLETE, 0, 1), 1);
    // A delete naming another locator keeps it; its own locator deletes it.
    const lisp_prefix p = pfx(eid, 16);
    const lisp_locator wrong = loc(kPeer), right = loc(kOther);
    EXPECT_EQ(lisp_delete_mapping(lisp_mapcache, &p, &wrong), 0);
    EXPECT_EQ(find(eid, 16, 1), "10.3.0.0/16 R complete");
    EXPECT_EQ(lisp_delete_mapping(lisp_mapcache, &p, &right), 1);
    EXPECT_EQ(count(), 0u);
}

TEST_F(MapCache, TheLimitTakesTheFirstIdleRemoteMappingInTrieOrder)
{
    EXPECT_EQ(lisp_mapcache->ipv4.attr.max, 10000u);
    const uint32_t base = ip4(10, 0, 0, 0);
    ASSERT_EQ(local(base + 1, kPort), 1) << "never a reserve entry";
    for (uint32_t i = 2; i <= LISP_MAPCACHE_SLOTS; i++) ASSERT_EQ(remote(base + i, 32, kPeer), 1) << i;
    ASSERT_EQ(count(), LISP_MAPCACHE_SLOTS);
    EXPECT_EQ(remote(ip4(11, 0, 0, 1), 32, kPeer), 0) << "nothing idle yet";
    EXPECT_EQ(local(ip4(11, 0, 0, 2), kPort), 0);
    // A minute and a second later, every remote mapping but two has seen traffic.
    vmksim_ClockAdvance(61 * 1000000ull);
    const uint32_t now = kr_platform_uptime();
    for (uint32_t i = 2; i <= LISP_MAPCACHE_SLOTS; i++) {
        if (i == 300 || i == 4000) continue;
        const lisp_prefix p = pfx(base + i, 32);
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 1);
        ASSERT_NE(m, nullptr);
        m->last_encap = m->last_decap = now;
        lisp_unlock_cache_entry(m, 1);
    }
    lisp_ipv4_datamap_filter = {1, ip4(11, 0, 0, 0), 8};
    kr_debug_print_krlispmapcache = 0xFF;
    EXPECT_EQ(remote(ip4(11, 0, 0, 1), 32, kPeer), 1);
    EXPECT_EQ(find(base + 300, 32, 1), "none") << "the first idle one in trie order";
    EXPECT_EQ(find(base + 4000, 32, 1), "10.0.15.160/32 R complete");
    EXPECT_EQ(find(base + 1, 32, 1), "10.0.0.1/32 L");
    EXPECT_EQ(std::string(lisp_debug_buf),
              "--- Map-cache limit of 5000 reached for EID 11.0.0.1/32, adding reserve entry by removing 10.0.1.44/32 ---\n");
    EXPECT_EQ(count(), LISP_MAPCACHE_SLOTS);
    EXPECT_EQ(calls("kr_lisp_ipv4_cache_subscribe"), V{}) << "the reserve entry goes without a notice";
    // Everything deleted: the pools are whole again, every deletion told.
    dp_test::lisp_calls_reset();
    lisp_delete_all_mappings(lisp_mapcache, 1);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(lisp_mapcache->ipv4.root, nullptr);
    for (kr_mempool_t *pool : {lisp_ipv4_mcache_pool, lisp_mapcache->ipv4.attr.pool}) {
        EXPECT_EQ(pool->avail_objects, pool->total_objects) << pool->name;
        EXPECT_NE(kr_mempool_find(pool->name), nullptr);
    }
    EXPECT_EQ(calls("kr_lisp_ipv4_cache_subscribe").size(), LISP_MAPCACHE_SLOTS - 1);
    EXPECT_EQ(calls("kr_lisp_register_ipv4_eid"), (V{"1 " + num(base + 1) + " " + num(kRloc)}));
    for (lisp_lockcachetype *e : iplispcacheptr_array) ASSERT_EQ(e, nullptr);
}

TEST_F(MapCache, AgeingPassesAndDeletesByPort)
{
    ASSERT_EQ(remote(ip4(10, 4, 0, 0), 16, kPeer), 1);
    ASSERT_EQ(remote(ip4(10, 5, 0, 1), 32, 0, LISP_STATE_INCOMPLETE), 1);
    ASSERT_EQ(local(ip4(10, 6, 0, 1), kPort), 1);
    struct Pass {
        uint32_t flags;
        V left;
    } passes[] = {
        {0x1, {"10.4.0.0/16 R complete", "none", "10.6.0.1/32 L"}},
        {0x2, {"10.4.0.0/16 R complete", "none", "10.6.0.1/32 L"}},
        {0x2, {"none", "none", "10.6.0.1/32 L"}},
    };
    for (const Pass &p : passes) {
        // An incomplete mapping goes at the first pass of either kind.
        ASSERT_EQ(remote(ip4(10, 5, 0, 1), 32, 0, LISP_STATE_INCOMPLETE, 1, 1), 1);
        lisp_age_mappings(lisp_mapcache, p.flags);
        EXPECT_EQ((V{find(ip4(10, 4, 0, 0), 16, 1), find(ip4(10, 5, 0, 1), 32, 1), find(ip4(10, 6, 0, 1), 32, 1)}),
                  p.left)
            << p.flags;
    }
    // The local mappings of port 60, wherever their slots are, and nothing else.
    lisp_delete_all_mappings(lisp_mapcache, 1);
    for (uint32_t i = 0; i < 40; i++) ASSERT_EQ(local(ip4(10, 7, 0, i), i % 3 == 0 ? kPort : kPort2), 1);
    ASSERT_EQ(remote(ip4(10, 8, 0, 0), 16, kPeer), 1);
    dp_test::lisp_calls_reset();
    EXPECT_EQ(lisp_delete_local_mappings(kPort), 0);
    EXPECT_EQ(count(), 40u - 14u + 1u);
    for (uint32_t i = 0; i < 40; i++) EXPECT_EQ(find(ip4(10, 7, 0, i), 32, 1) == "none", i % 3 == 0) << i;
    EXPECT_EQ(calls("kr_lisp_register_ipv4_eid").size(), 14u);
}

class MapCacheNotices : public MapCache {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MapCache::SetUp());
        lisp_bd_ = kr_vlan_primary_to_hwbd(KR_LISP_VLAN);
        ASSERT_NE(lisp_bd_, 0u);
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = 20;
        info.swbd = 20;
        info.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        other_bd_ = info.hwbd;
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_VIRT);
        for (uint32_t ltl : {kPort, kPort2}) ASSERT_EQ(kr_create_port(ltl, t), 0);
        kr_port_entry_t *e = kr_get_valid_port_entry(kPort);
        e->is_lisp = 1;
        e->lisp_info[0] = ip4(10, 9, 0, 1);
        e->lisp_info[1] = 0xFFFFFF00;
    }
    void TearDown() override
    {
        uint32_t destroyer = KR_BD_CREATOR_AGENT;
        kr_bd_destroy(other_bd_, &destroyer, 0);
        MapCache::TearDown();
    }
    void notify(uint8_t op, uint32_t ip, uint32_t ltl, uint32_t bd)
    {
        kr_ipdb_notify_t n{};
        n.opcode = op;
        n.ip_addr = ip;
        n.ltl = ltl;
        n.bd = bd;
        lisp_notify_local_ip(&n);
    }
    uint32_t lisp_bd_ = 0, other_bd_ = 0;
};

TEST_F(MapCacheNotices, AddsOutsideTheSubnetOffTheLispVlanOrOnOtherPortsAreIgnored)
{
    struct Case {
        const char *name;
        uint32_t ip, ltl;
        bool lisp_bd;
        const char *mapping;
    } cases[] = {
        {"inside the port's subnet", ip4(10, 9, 0, 5), kPort, true, "10.9.0.5/32 L"},
        {"outside the subnet", ip4(10, 9, 1, 5), kPort, true, "none"},
        {"off VLAN 3970", ip4(10, 9, 0, 6), kPort, false, "none"},
        {"a port without LISP", ip4(10, 9, 0, 7), kPort2, true, "none"},
        {"no port", ip4(10, 9, 0, 8), 70, true, "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::lisp_calls_reset();
        notify(KR_IPDB_OP_ADD, c.ip, c.ltl, c.lisp_bd ? lisp_bd_ : other_bd_);
        EXPECT_EQ(find(c.ip, 32, 1), c.mapping);
        const bool taken = strcmp(c.mapping, "none") != 0;
        EXPECT_EQ(calls("kr_lisp_register_ipv4_eid"), taken ? V{"0 " + num(c.ip) + " " + num(kRloc)} : V{});
    }
    // The mapping has the domain's VLAN; a move keeps it without a new registration.
    const lisp_prefix p = pfx(ip4(10, 9, 0, 5), 32);
    lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vlan, KR_LISP_VLAN);
    lisp_unlock_cache_entry(m, 1);
    dp_test::lisp_calls_reset();
    kr_get_valid_port_entry(kPort2)->is_lisp = 1;
    kr_get_valid_port_entry(kPort2)->lisp_info[1] = 0;
    notify(KR_IPDB_OP_CHANGE, ip4(10, 9, 0, 5), kPort2, lisp_bd_);
    m = lisp_find_mapping(lisp_mapcache, &p, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ltl, kPort2);
    lisp_unlock_cache_entry(m, 1);
    EXPECT_EQ(calls("kr_lisp_register_ipv4_eid"), V{});
    // An unusable locator takes no adds; a delete deregisters.
    kr_lisp_cfg.rloc_link_state = 2;
    notify(KR_IPDB_OP_ADD, ip4(10, 9, 0, 9), kPort, lisp_bd_);
    EXPECT_EQ(find(ip4(10, 9, 0, 9), 32, 1), "none");
    notify(KR_IPDB_OP_DELETE, ip4(10, 9, 0, 5), kPort2, lisp_bd_);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(calls("kr_lisp_register_ipv4_eid"), (V{"1 " + num(ip4(10, 9, 0, 5)) + " " + num(kRloc)}));
}

TEST_F(MapCache, TheDataMapTraceStaysInsideItsBuffer)
{
    lisp_ipv4_datamap_filter = {1, 0, 0};
    kr_debug_print_krlispmapcache = 0xFF;
    // A long line, then a short one, then a delete line: each whole and terminated.
    for (uint32_t len : {32u, 8u, 0u}) {
        ASSERT_EQ(remote(ip4(255, 255, 255, 255) & ip_bits2mask(len), len, ip4(255, 255, 255, 254)), 1);
        const lisp_prefix p = pfx(ip4(255, 255, 255, 255) & ip_bits2mask(len), len);
        const lisp_locator l = loc(ip4(255, 255, 255, 254));
        ASSERT_EQ(lisp_delete_mapping(lisp_mapcache, &p, &l), 1);
        EXPECT_LT(strlen(lisp_debug_buf), LISP_DEBUG_BUF);
        EXPECT_EQ(std::string(lisp_debug_buf).rfind("Delete mapping for EID: ", 0), 0u);
    }
    EXPECT_EQ(std::string(lisp_debug_buf), "Delete mapping for EID: 0.0.0.0/0, removing locator: 255.255.255.254\n");
    EXPECT_EQ(dp_test::log_count("Delete mapping for EID: 255.255.255.255/32, removing locator: 255.255.255.254"), 1);
}

}  // namespace
