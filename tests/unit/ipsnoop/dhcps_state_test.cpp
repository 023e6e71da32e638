// DHCP snooping's state and life cycle: the start with a failure injected at
// each allocation, pool, heap and lock it makes (nothing left behind), the
// state it starts with, the port trust test of the flood decision, and the
// stop with bindings present.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ipsnoop_test_util.h"
#include "krdatapath.h"
#include "krheap.h"
#include "krmempool.h"
#include "krsched.h"
#include "krvsim.h"

namespace {

using namespace snoop_test;

class DhcpsState : public Snoop {
protected:
    // Nothing of DHCP snooping exists: no table, no pool, no heap, no lock.
    static void expect_nothing_left(const std::string &where)
    {
        SCOPED_TRACE(where);
        EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr, nullptr);
        EXPECT_EQ(kr_dhcps_port_policy_table_ptr, nullptr);
        for (const char *pool : {"DHCP snoop BT", "DHCPS SBT"}) EXPECT_EQ(kr_mempool_find(pool), nullptr) << pool;
        const std::vector<std::string> heaps = vmksim_HeapNames();
        for (const char *heap : {"DHCP BT", "DHCP static BT"}) {
            EXPECT_EQ(kr_heap_find(heap), nullptr) << heap;
            EXPECT_EQ(std::count(heaps.begin(), heaps.end(), heap), 0) << heap;
        }
        EXPECT_EQ(vmksim_LocksLive("rix_kr_dhcps"), 0u);
    }
};

// Every allocation, pool, heap and lock the start makes fails in turn: the
// start answers 0xFFFFFFFF with its message and leaves nothing behind, and
// a start after it is whole.
TEST_F(DhcpsState, EachFailingStepOfTheStartLeavesNothing)
{
    ASSERT_EQ(kr_dhcps_exit(), 0u);
    expect_nothing_left("stopped");
    const uint32_t blocks = kr_datapath_heap->objects;
    const std::vector<std::string> messages = {
        "DHCPS_MEMORY_FAIL kr_dhcps_init: table alloc failed",
        "DHCPS_MEMORY_FAIL kr_dhcps_binding_init: Init for DHCP binding table failed due to heap creation failure",
        "DHCPS_MEMORY_FAIL kr_dhcps_binding_init: Init for DHCP binding table failed due to heap allocation failure",
        // The log ring keeps 127 characters of a message.
        "DHCPSBINDTABLE_INTERNAL_ERR kr_dhcps_static_binding_filter_init: Init for DHCP static binding filter table "
        "failed due to",
        "DHCPSBINDTABLE_INTERNAL_ERR kr_dhcps_static_binding_filter_init: Init for DHCP static binding table failed "
        "due to heap",
        "DHCPS_BINDING_INIT_FAIL kr_dhcps_init: Binding table init failed",
        "DHCPS_TABLE_INIT_FAIL kr_dhcps_init: kr_dhcps_binding_table_init failed",
    };
    std::set<std::string> seen;
    auto failing = [&](const char *fn, uint32_t k) {
        SCOPED_TRACE(std::string(fn) + " failing after " + std::to_string(k));
        dp_test::log_clear();
        vmksim_FailAfter(fn, k, VMK_NO_MEMORY);
        const uint32_t rc = kr_dhcps_init();
        vmksim_FailClear();
        if (rc == 0) return false;
        EXPECT_EQ(rc, 0xFFFFFFFFu);
        bool said = false;
        for (const std::string &m : messages)
            if (dp_test::log_count(m) > 0) {
                seen.insert(m);
                said = true;
            }
        EXPECT_TRUE(said || dp_test::log_count("DHCPS_MEMORY_FAIL") > 0) << "no message";
        expect_nothing_left("after the failed start");
        EXPECT_EQ(kr_datapath_heap->objects, blocks);
        return true;
    };
    // Every block and page (the tables, the pools' pages, the bucket arrays,
    // the lock objects) and every heap.
    for (const char *fn : {"vmk_HeapAlloc", "vmk_HeapCreate"}) {
        uint32_t k = 0;
        while (failing(fn, k) && k < 20000) k++;
        EXPECT_GT(k, 1u) << fn << " failed fewer than two steps";
        ASSERT_EQ(kr_dhcps_exit(), 0u);
    }
    // The two locks: the configuration lock is the first made, the
    // binding-table lock the fourth (its pool and heap make one each before).
    for (uint32_t k : {0u, 3u}) {
        EXPECT_TRUE(failing("vmk_SpinlockCreate", k));
        EXPECT_GT(dp_test::log_count("lock creation failure") + dp_test::log_count("lock creation failed"), 0);
    }
    for (const std::string &m : messages) EXPECT_EQ(seen.count(m), 1u) << m;
    ASSERT_EQ(kr_dhcps_init(), 0u);
}

// After the start: trust 2 on every port, verify_mac 1, the syslog level 2,
// everything else of both tables 0; the three stages registered; the
// pools, heaps and locks by their names.
TEST_F(DhcpsState, TheStartsState)
{
    const auto *vlan = reinterpret_cast<const uint8_t *>(kr_dhcps_vlan_policy_table_ptr);
    ASSERT_NE(vlan, nullptr);
    for (size_t i = 0; i < sizeof(kr_dhcps_vlan_policy_table_t); i++)
        ASSERT_EQ(vlan[i], i == 1 ? 1 : 0) << "byte " << i;
    const kr_dhcps_port_policy_table_t *ports = kr_dhcps_port_policy_table_ptr;
    ASSERT_NE(ports, nullptr);
    kr_dhcps_port_dhcp_policy_t dhcp{};
    dhcp.dhcp_trust = 2;
    kr_dhcps_port_dai_policy_t dai{};
    dai.dai_trust = 2;
    for (uint32_t ltl = 0; ltl < 569; ltl++) {
        ASSERT_EQ(memcmp(&ports->dhcp[ltl], &dhcp, sizeof dhcp), 0) << ltl;
        ASSERT_EQ(memcmp(&ports->dai[ltl], &dai, sizeof dai), 0) << ltl;
        ASSERT_EQ(ports->ipsg_enable[ltl], 0) << ltl;
    }
    EXPECT_EQ(kr_dhcps_syslog, 2u);
    const auto *relay = reinterpret_cast<const uint8_t *>(&relay_agent_cfg);
    EXPECT_TRUE(std::all_of(relay, relay + sizeof relay_agent_cfg, [](uint8_t b) { return b == 0; }));
    EXPECT_STREQ(kr_stages[3].name, "Ingress DHCP");
    EXPECT_NE(kr_stages[3].listfunc, nullptr);
    EXPECT_STREQ(kr_stages[11].name, "Decision DHCP");
    EXPECT_STREQ(kr_stages[24].name, "Egress DHCP");
    for (const char *pool : {"DHCP snoop BT", "DHCPS SBT"}) {
        kr_mempool_t *mp = kr_mempool_find(pool);
        ASSERT_NE(mp, nullptr) << pool;
        EXPECT_EQ(mp->max, 2048u);
        EXPECT_GE(mp->avail_objects, 2048u) << "all made at the start";
    }
    for (const char *heap : {"DHCP BT", "DHCP static BT"}) {
        kr_heap_t *h = kr_heap_find(heap);
        ASSERT_NE(h, nullptr) << heap;
        EXPECT_EQ(h->min_bytes, 20480u);
        EXPECT_EQ(h->max_bytes, 20480u);
    }
    EXPECT_EQ(vmksim_LocksLive("rix_kr_dhcps_init"), 1u);
    EXPECT_EQ(vmksim_LocksLive("rix_kr_dhcps_bt_lock_init"), 1u);
}

// The flood decision's trust test: uplinks and port channels without a port
// read; other LTLs ask the virtual-zone service, then the entry; a port that
// cannot be looked up is untrusted.
TEST_F(DhcpsState, PortTrust)
{
    port(49)->dhcps_flags = KR_DHCPS_PORT_DHCP_TRUSTED;
    port(560);
    struct Case {
        uint32_t ltl;
        bool vsim;           // the port is a zone's outside service-VM port
        uint32_t untrusted;
        bool invalid;        // "Port entry invalid" is reported
    };
    const Case cases[] = {
        {17, false, 0, false},  {48, false, 0, false},  {561, false, 0, false},
        {568, false, 0, false}, {16, false, 1, true},   {49, false, 0, false},
        {560, false, 1, false}, {560, true, 0, false},  {569, false, 1, true},
        {0xFFFFFFFF, false, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ltl);
        if (kr_port_entry_t *e = kr_get_valid_port_entry(c.ltl))
            e->vzone_side = c.vsim ? KR_VZONE_OUTSIDE : KR_VZONE_REGULAR;
        dp_test::log_clear();
        EXPECT_EQ(kr_dhcps_is_port_untrusted(c.ltl), c.untrusted);
        EXPECT_EQ(dp_test::log_count("DHCPS_NULL_POINTER kr_dhcps_is_port_untrusted: Port entry invalid"),
                  c.invalid ? 1 : 0);
    }
    // A virtual port flips with bit 0 of its flags.
    kr_port_entry_t *e = kr_get_valid_port_entry(560);
    e->vzone_side = KR_VZONE_REGULAR;
    e->dhcps_flags = KR_DHCPS_PORT_DHCP_TRUSTED | KR_DHCPS_PORT_DAI_TRUSTED;
    EXPECT_EQ(kr_dhcps_is_port_untrusted(560), 0u);
    e->dhcps_flags = KR_DHCPS_PORT_DAI_TRUSTED;
    EXPECT_EQ(kr_dhcps_is_port_untrusted(560), 1u);
}

// The stop with bindings present returns every entry and filter node to its
// pool before the pools go, and clears every port's flags.
TEST_F(DhcpsState, StopReturnsEveryBindingFirst)
{
    static int device = 1;
    kr_port_entry_t *e = port(50);
    e->dhcps_flags = 0x0F;
    e->platform_device = &device;
    vmk_SpinlockLock(dhcps_bt_lock);
    for (uint32_t i = 0; i < 7; i++) {
        kr_dhcps_be_t be{};
        be.ip_addr = 0x0100000A + (i << 24);
        be.vlan = 10;
        Mac m = mac_of(i);
        memcpy(be.mac, m.data(), 6);
        be.lltl = 50;
        be.lease = 100;
        be.type = i < 5 ? KR_DHCPS_BE_DYNAMIC : KR_DHCPS_BE_STATIC;
        ASSERT_EQ(kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr), 0u);
    }
    kr_mempool_t *entries = kr_mempool_find("DHCP snoop BT"), *nodes = kr_mempool_find("DHCPS SBT");
    EXPECT_EQ(entries->total_objects - entries->avail_objects, 7u);
    EXPECT_EQ(nodes->total_objects - nodes->avail_objects, 2u);
    vmk_SpinlockUnlock(dhcps_bt_lock);
    kr_debug_print_krmempool |= KR_LVL_ERROR;
    dp_test::log_clear();
    const uint64_t leaks = vmksim_HeapLeaksReported();
    EXPECT_EQ(kr_dhcps_exit(), 0u);
    e->platform_device = nullptr;
    EXPECT_EQ(dp_test::log_count("unfreed objects"), 0);
    EXPECT_EQ(vmksim_HeapLeaksReported(), leaks);
    EXPECT_EQ(e->dhcps_flags, 0);
    expect_nothing_left("stopped");
    EXPECT_EQ(kr_stages[3].func, nullptr);
    ASSERT_EQ(kr_dhcps_init(), 0u);
}

}  // namespace
