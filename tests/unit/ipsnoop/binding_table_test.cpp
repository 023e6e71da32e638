// The DHCP binding table: its records and notices byte by byte, the lookup2
// buckets against vectors computed apart from the code (lookup2_vectors.py),
// the full table, renewals, type conflicts, static bindings moved between
// ports, and the binding's address in the IP database.
#include <string>
#include <vector>

#include "krlog.h"
#include "ipsnoop_test_util.h"
#include "krmempool.h"

namespace {

using namespace snoop_test;

constexpr uint32_t P1 = 50, P2 = 51;
const Mac M = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc};

kr_dhcps_be_t binding(const Mac &mac, uint16_t vlan, uint32_t ltl, uint8_t type, uint32_t lease = 3600,
                      std::array<uint8_t, 4> ip = {10, 1, 2, 3})
{
    kr_dhcps_be_t be{};
    memcpy(&be.ip_addr, ip.data(), 4);
    be.vlan = vlan;
    memcpy(be.mac, mac.data(), 6);
    be.lltl = ltl;
    be.lease = lease;
    be.type = type;
    return be;
}

class Bindings : public Snoop {
protected:
    void SetUp() override
    {
        Snoop::SetUp();
        port(P1);
        port(P2);
        vmk_SpinlockLock(dhcps_bt_lock);
    }
    void TearDown() override
    {
        vmk_SpinlockUnlock(dhcps_bt_lock);
        Snoop::TearDown();
    }
    static uint32_t insert(const kr_dhcps_be_t &be, uint8_t notify = 0, uint32_t *old = nullptr)
    {
        return kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, notify, old);
    }
    static std::vector<dp_test::notice_t> sent(uint32_t type)
    {
        std::vector<dp_test::notice_t> out;
        for (dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == type) out.push_back(n);
        return out;
    }
    // Runs 'f' with the binding-table lock released, as a caller of the
    // IP database must.
    template <typename F> static void unlocked(F f)
    {
        vmk_SpinlockUnlock(dhcps_bt_lock);
        f();
        vmk_SpinlockLock(dhcps_bt_lock);
    }
};

TEST_F(Bindings, RecordsAndNoticesAreByteExact)
{
    kr_dhcps_be_t be = binding(M, 0x0102, 0x03040506, 2, 0x0708090A);
    be.learn_time = 0x0B0C0D0E;
    be.state = 0x11121314;
    uint8_t out[29];
    kr_dhcps_be_encode(&be, out);
    const Bytes want = {10,   1,    2,    3,    0x02, 0x01, 0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc, 0x06, 0x05, 0x04,
                        0x03, 0x0A, 0x09, 0x08, 0x07, 0x0E, 0x0D, 0x0C, 0x0B, 0x02, 0x14, 0x13, 0x12, 0x11};
    EXPECT_EQ(Bytes(out, out + 29), want);
    kr_dhcps_be_t back{};
    kr_dhcps_be_decode(out, &back);
    kr_dhcps_be_encode(&back, out);
    EXPECT_EQ(Bytes(out, out + 29), want);

    // Notification 9: one record, the port's virtual interface index for its
    // LTL, the operation for its state, 13 zeros behind.
    ASSERT_EQ(insert(binding(M, 10, P1, 1, 600), 1), 0u);
    const uint32_t t = kr_platform_uptime();
    std::vector<dp_test::notice_t> n9 = sent(9);
    ASSERT_EQ(n9.size(), 1u);
    Bytes nine(55, 0);
    nine[0] = 1;
    const Bytes rec = {10, 1, 2, 3, 10, 0, 0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc, 50, 0, 0, 0x1c, 0x58, 0x02, 0, 0,
                       (uint8_t)t, (uint8_t)(t >> 8), (uint8_t)(t >> 16), (uint8_t)(t >> 24), 1, 1, 0, 0, 0};
    std::copy(rec.begin(), rec.end(), nine.begin() + 13);
    EXPECT_EQ(n9[0].data, nine);

    // The syslog record of a refused dynamic binding (type 7, severity 3).
    kr_dhcps_syslog = 3;
    ASSERT_EQ(insert(binding(mac_of(7), 20, P2, 2, 0xFFFFFFFF, {192, 168, 0, 9})), 0u);
    EXPECT_EQ(insert(binding(mac_of(7), 20, P2, 1, 900, {192, 168, 0, 10})), 0xFFFFFFFFu);
    std::vector<dp_test::notice_t> n11 = sent(11);
    ASSERT_EQ(n11.size(), 1u);
    const Bytes syslog = {7, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 51, 0, 0, 0x1c, 192, 168, 0, 10, 0x84, 0x03, 0, 0,
                          0x00, 0x50, 0x56, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
    EXPECT_EQ(n11[0].data, syslog);
}

// The bucket of a key, against lookup2_vectors.py; (M, 10), (M, 266) and
// (M, 522) share a bucket, and only the full VLAN tells them apart.
TEST_F(Bindings, Lookup2Buckets)
{
    struct Vec {
        Mac mac;
        uint32_t vlan, bucket;
    };
    const Vec vecs[] = {
        {{0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc}, 1, 194},    {{0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc}, 10, 952},
        {{0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc}, 266, 952},  {{0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc}, 522, 952},
        {{0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc}, 4094, 1106}, {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1, 1591},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 10, 223},   {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 4094, 965},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1, 792},    {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 10, 1043},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 4094, 1028}, {{0x02, 0x00, 0x00, 0x00, 0x01, 0x2c}, 1, 1656},
        {{0x02, 0x00, 0x00, 0x00, 0x01, 0x2c}, 10, 288},   {{0x02, 0x00, 0x00, 0x00, 0x01, 0x2c}, 4094, 1911},
    };
    for (const Vec &v : vecs) EXPECT_EQ(kr_dhcps_bt_hash(&kr_dhcp_bt, v.mac.data(), v.vlan), v.bucket) << v.vlan;
    struct FVec {
        uint32_t ltl, vlan, bucket;
    };
    const FVec fvecs[] = {{0, 1, 1591},   {0, 10, 223},   {17, 1, 1117},  {17, 266, 435},
                          {50, 10, 775},  {50, 266, 775}, {560, 1, 868},  {560, 10, 958}};
    for (const FVec &v : fvecs) EXPECT_EQ(kr_dhcps_sbt_hash(&kr_dhcps_sbt_filter, v.ltl, v.vlan), v.bucket) << v.ltl;

    ASSERT_EQ(insert(binding(M, 10, P1, 1, 100, {10, 0, 0, 10})), 0u);
    ASSERT_EQ(insert(binding(M, 266, P1, 1, 100, {10, 0, 0, 11})), 0u);
    EXPECT_EQ(kr_dhcp_bt.cur_cnt, 2u);
    kr_dhcps_bind_entry_t *a = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, M.data(), 10);
    kr_dhcps_bind_entry_t *b = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, M.data(), 266);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->be.ip_addr, binding(M, 0, 0, 0, 0, {10, 0, 0, 10}).ip_addr);
    EXPECT_EQ(kr_dhcps_binding_node_lookup(&kr_dhcp_bt, M.data(), 522), nullptr);
    EXPECT_TRUE(kr_dhcp_bt.buckets[952] == a || kr_dhcp_bt.buckets[952] == b) << "both in bucket 952";
}

// The 2049th binding is refused; a renewal of a binding there still works.
TEST_F(Bindings, AFullTableRefusesTheNextButRenews)
{
    for (uint32_t i = 0; i < 2048; i++) ASSERT_EQ(insert(binding(mac_of(i), 10, P1, 1)), 0u) << i;
    kr_debug_print_krdhcpsbindingtable = KR_DEBUG_ALL;
    dp_test::log_clear();
    EXPECT_EQ(insert(binding(mac_of(5000), 10, P1, 1)), 0xFFFFFFFFu);
    EXPECT_EQ(dp_test::log_count("kr_dhcps_binding_entry_insert Max cnt reached for SBT"), 1);
    kr_debug_print_krdhcpsbindingtable = KR_DEBUG_DEFAULT;
    EXPECT_EQ(kr_dhcp_bt.cur_cnt, 2048u);
    EXPECT_EQ(kr_dhcps_binding_node_lookup(&kr_dhcp_bt, mac_of(5000).data(), 10), nullptr);
    EXPECT_EQ(insert(binding(mac_of(17), 10, P2, 1, 60)), 0u) << "a renewal";
    EXPECT_EQ(kr_dhcps_binding_node_lookup(&kr_dhcp_bt, mac_of(17).data(), 10)->be.lltl, P2);
}

// A renewal with the same address leaves the old-address word alone and
// restarts the lease; a new address reports the old.
TEST_F(Bindings, RenewalsRestartTheLeaseAndReportAnOldAddress)
{
    ASSERT_EQ(insert(binding(M, 10, P1, 1, 100, {10, 0, 0, 1})), 0u);
    const uint32_t first = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, M.data(), 10)->be.learn_time;
    unlocked([] { vmksim_ClockAdvance(5000000); });
    uint32_t old = 0xDEADBEEF;
    ASSERT_EQ(insert(binding(M, 10, P1, 1, 200, {10, 0, 0, 1}), 0, &old), 0u);
    EXPECT_EQ(old, 0xDEADBEEFu);
    kr_dhcps_bind_entry_t *e = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, M.data(), 10);
    EXPECT_EQ(e->be.learn_time, first + 5);
    EXPECT_EQ(e->be.lease, 200u);
    EXPECT_EQ(e->be.state, 4u);
    ASSERT_EQ(insert(binding(M, 10, P1, 1, 200, {10, 0, 0, 2}), 1, &old), 0u);
    EXPECT_EQ(old, binding(M, 0, 0, 0, 0, {10, 0, 0, 1}).ip_addr);
    std::vector<dp_test::notice_t> n9 = sent(9);
    ASSERT_EQ(n9.size(), 1u);
    EXPECT_EQ(kr_get_le32(&n9[0].data[13 + 25]), 3u) << "an update";
    EXPECT_EQ(kr_dhcp_bt.cur_cnt, 1u);
}

// A binding of the other type: on the same port 0xFFFFFFFF, with a type-7
// syslog record only from level 3; on another port 0xFFFFFFFE. The entry
// stays as it was.
TEST_F(Bindings, TypeConflicts)
{
    ASSERT_EQ(insert(binding(M, 10, P1, 2, 0xFFFFFFFF, {10, 0, 0, 1})), 0u);
    struct Case {
        uint32_t level, ltl, result;
        size_t records;
    };
    const Case cases[] = {{2, P1, 0xFFFFFFFF, 0}, {3, P1, 0xFFFFFFFF, 1}, {7, P1, 0xFFFFFFFF, 1}, {7, P2, 0xFFFFFFFE, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.ltl));
        kr_dhcps_syslog = c.level;
        EXPECT_EQ(insert(binding(M, 10, c.ltl, 1, 100, {10, 0, 0, 9}), 1), c.result);
        EXPECT_EQ(sent(11).size(), c.records);
        const kr_dhcps_bind_entry_t *e = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, M.data(), 10);
        EXPECT_EQ(e->be.type, 2);
        EXPECT_EQ(e->be.lltl, P1);
        EXPECT_EQ(e->be.ip_addr, binding(M, 0, 0, 0, 0, {10, 0, 0, 1}).ip_addr);
    }
    kr_dhcps_syslog = 2;
}

// A static binding moved to another port is found by the filter under the
// new port only; its removal takes its filter node along.
TEST_F(Bindings, AStaticBindingMovedIsFoundUnderItsNewPort)
{
    const kr_dhcps_be_t s1 = binding(M, 10, P1, 2, 0xFFFFFFFF, {10, 0, 0, 7});
    ASSERT_EQ(insert(s1), 0u);
    EXPECT_EQ(kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, P1, 10, s1.ip_addr), 1u);
    EXPECT_EQ(kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, P1, 10, s1.ip_addr + 1), 0u);
    ASSERT_EQ(insert(binding(M, 10, P2, 2, 0xFFFFFFFF, {10, 0, 0, 7})), 0u);
    EXPECT_EQ(kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, P2, 10, s1.ip_addr), 1u);
    EXPECT_EQ(kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, P1, 10, s1.ip_addr), 0u);
    EXPECT_EQ(kr_dhcps_sbt_filter.cur_cnt, 1u);
    // Two static clients on one port and VLAN share a filter chain.
    ASSERT_EQ(insert(binding(mac_of(3), 10, P2, 2, 0xFFFFFFFF, {10, 0, 0, 8})), 0u);
    EXPECT_EQ(kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, P2, 10,
                                                         binding(M, 0, 0, 0, 0, {10, 0, 0, 8}).ip_addr),
              1u);
    EXPECT_EQ(kr_dhcps_binding_entry_remove(&kr_dhcp_bt, M.data(), 10, 1, 0), 0xFFFFFFFFu) << "the type differs";
    EXPECT_EQ(kr_dhcps_binding_entry_remove(&kr_dhcp_bt, M.data(), 10, 2, 0), 0u);
    EXPECT_EQ(kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, P2, 10, s1.ip_addr), 0u);
    EXPECT_EQ(kr_dhcps_sbt_filter.cur_cnt, 1u);
    EXPECT_EQ(kr_dhcps_binding_entry_remove(&kr_dhcp_bt, M.data(), 10, 2, 0), 0xFFFFFFFFu) << "gone";
    // An update of a missing binding fails; of the other type succeeds and changes nothing.
    kr_dhcps_be_t missing = binding(mac_of(99), 10, P1, 1);
    EXPECT_EQ(kr_dhcps_binding_table_update(&kr_dhcp_bt, &missing, 0), 0xFFFFFFFFu);
    kr_dhcps_be_t other = binding(mac_of(3), 10, P1, 1);
    EXPECT_EQ(kr_dhcps_binding_table_update(&kr_dhcp_bt, &other, 0), 0u);
    EXPECT_EQ(kr_dhcps_binding_node_lookup(&kr_dhcp_bt, mac_of(3).data(), 10)->be.lltl, P2);
}

// Every address the table gains or loses reaches the IP database with
// reason 1, in the bridge domain of the binding's VLAN.
TEST_F(Bindings, AddressesReachTheIpDatabaseWithReasonOne)
{
    uint32_t hwbd = 0;
    unlocked([&] { hwbd = vlan_bd(30); });
    ASSERT_NE(hwbd, 0u);
    const kr_dhcps_be_t be = binding(M, 30, P1, 1, 100, {10, 30, 0, 5});
    ASSERT_EQ(insert(be), 0u);
    unlocked([&] { kr_dhcps_ipdb_learn(&be); });
    const uint32_t ip = ip4(10, 30, 0, 5);
    EXPECT_EQ(notices(), bytes_of({add(ip, P1, hwbd, 1, M)}));
    ASSERT_EQ(kr_dhcps_binding_entry_remove(&kr_dhcp_bt, M.data(), 30, 1, 0), 0u);
    unlocked([&] { kr_dhcps_ipdb_unlearn(&be); });
    EXPECT_EQ(notices(), bytes_of({del(ip, P1, hwbd, 1, Mac{})}));
    EXPECT_EQ(kr_ipdb_total_ips(), 0u);
    // A VLAN without a bridge domain, and VLAN 0, give bridge domain 0.
    kr_ipdb_entry_t r{};
    const kr_dhcps_be_t none = binding(M, 31, P1, 1);
    kr_dhcps_ipdb_record(&none, true, &r);
    EXPECT_EQ(r.bd, 0u);
    EXPECT_EQ(r.reason, 1);
    EXPECT_EQ(r.ip_addr, ip4(10, 1, 2, 3));
    EXPECT_EQ(r.ltl, P1);
}

}  // namespace
