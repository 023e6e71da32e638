// What the module keeps per host port beside its tables: iSCSI pinning of the
// host profile and the converged-adapter list (operations 607, 583 and 584,
// also through the operation table), the opaque-data flags, port-group
// names, forwarding VLAN ranges and the agent's IP query.
#include "hostports_test_util.h"
#include "krbd.h"
#include "krdpa_call.h"
#include "krportvlan.h"

namespace {

using namespace hostports_test;

class Attrs : public HostTables {};

std::vector<uint8_t> pinning(uint32_t count, std::vector<std::pair<uint8_t, uint8_t>> pairs)
{
    std::vector<uint8_t> rec(KR_ISCSI_PINNING_REC_SIZE, 0);
    kr_put_le32(rec.data(), count);
    for (size_t i = 0; i < pairs.size(); i++) {
        rec[4 + i] = pairs[i].first;
        rec[4 + 64 + i] = pairs[i].second;
    }
    return rec;
}

TEST_F(Attrs, HostProfilePinningKeepsThePairsOfTheLastGoodRecord)
{
    EXPECT_EQ(kr_set_hostprof_iscsipinning(0, pinning(2, {{1, 3}, {2, 4}}).data()), 0);
    EXPECT_EQ(iscsi_pinn_info.count, 2u);
    EXPECT_EQ(iscsi_pinn_info.vmk[1], 2u);
    EXPECT_EQ(iscsi_pinn_info.vmnic[1], 4u);
    EXPECT_EQ(log_count("kr_set_hostprof_iscsipinning vmk2 mapped to vmnic4"), 1);
    for (uint32_t bad : {0u, 65u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(kr_set_hostprof_iscsipinning(0, pinning(bad, {{9, 9}}).data()), 1);
        EXPECT_EQ(iscsi_pinn_info.count, 2u);
        EXPECT_EQ(iscsi_pinn_info.vmk[0], 1u);
    }
    EXPECT_EQ(kr_set_hostprof_iscsipinning(0, pinning(64, {}).data()), 0);
    EXPECT_EQ(kr_set_hostprof_iscsipinning(0, nullptr), 2);
}

TEST_F(Attrs, ConvergedAdapterList)
{
    ASSERT_EQ(kr_phys_port_table_add(0x100, nullptr, "vmnic2"), 19u);
    kr_phys_port_update_vm_info(0x100, "vmnic2", nullptr);
    auto set = [](const std::string &name, uint32_t len) {
        return kr_set_port_morrin_wadu(0, name.c_str(), &len);
    };
    auto clear = [](const std::string &name) {
        uint32_t len = (uint32_t)name.size();
        return kr_clear_port_morrin_wadu(0, name.c_str(), &len);
    };
    EXPECT_EQ(set(std::string(64, 'n'), 64), 2);
    EXPECT_EQ(set("", 0), 2);
    EXPECT_EQ(kr_set_port_morrin_wadu(0, nullptr, nullptr), 2);
    EXPECT_EQ(set(std::string(63, 'n'), 63), 0);
    EXPECT_EQ(set("vmnic2", 6), 0);
    EXPECT_EQ(set("vmnic2", 6), 0) << "listed already";
    EXPECT_EQ(set("vmnic2-and-more", 6), 0) << "only the length given counts";
    EXPECT_EQ(kr_is_port_morrin_wadu("vmnic2"), 1u);
    // An uplink already in the table keeps its mark until it is set again.
    EXPECT_EQ(kr_phys_port_table[2].morrin_wadu, 0u);
    const uint32_t one = 1;
    EXPECT_EQ(kr_phys_port_update_morrin_wadu(19, "vmnic2", &one), 0u);
    EXPECT_EQ(kr_phys_port_table[2].morrin_wadu, 1u);
    EXPECT_EQ(kr_phys_port_update_morrin_wadu(19, nullptr, &one), 1u);
    EXPECT_EQ(kr_phys_port_update_morrin_wadu(20, "vmnic2", &one), 1u);
    EXPECT_EQ(kr_phys_port_update_morrin_wadu(19, "vmnic2", nullptr), 2u);

    for (int i = 3; i < 33; i++) EXPECT_EQ(set("nic" + std::to_string(i), 6), 0) << i;
    EXPECT_EQ(set("nic33", 5), 1) << "a 33rd name";

    EXPECT_EQ(clear("vmnic2"), 0);
    EXPECT_EQ(kr_phys_port_table[2].morrin_wadu, 0u);
    EXPECT_EQ(log_count("kr_clear_port_morrin_wadu: Found uplink ltl 19 for device vmnic2"), 1);
    EXPECT_EQ(clear("vmnic2"), 1);
    EXPECT_EQ(set("nic33", 5), 0) << "the emptied slot takes it";
}

TEST_F(Attrs, OperationsThroughTheTable)
{
    struct Row {
        uint32_t op;
        uint32_t form;
        uint32_t rec1, elem1;
    };
    const Row rows[] = {{583, 6, 0, 1}, {584, 6, 0, 1}, {607, 2, KR_ISCSI_PINNING_REC_SIZE, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.op);
        const kr_dpa_op_t &row = kr_dpa_op_table[r.op];
        ASSERT_NE(row.handler, nullptr);
        EXPECT_EQ(row.form, r.form);
        EXPECT_TRUE(row.sizes.known);
        EXPECT_EQ(row.sizes.rec1, r.rec1);
        EXPECT_EQ(row.sizes.elem1, r.elem1);
    }
    uint32_t len = 6;
    char name[] = "vmnic9";
    EXPECT_EQ(kr_dpa_op_table[583].handler(0, name, &len), 0u);
    EXPECT_EQ(kr_is_port_morrin_wadu("vmnic9"), 1u);
    EXPECT_EQ(kr_dpa_op_table[584].handler(0, name, &len), 0u);
    std::vector<uint8_t> rec = pinning(1, {{5, 6}});
    EXPECT_EQ(kr_dpa_op_table[607].handler(0, rec.data(), nullptr), 0u);
    EXPECT_EQ(iscsi_pinn_info.vmnic[0], 6u);
}

TEST_F(Attrs, OpaqueDataFlagsAndChangeNotices)
{
    wyr_set_pod_seq_flag(60, 2);
    wyr_set_pod_seq_flag(60, 1);   // after the link came up: said, stored all the same
    EXPECT_EQ(kr_pod_seq_flag[60 - 49], 1u);
    EXPECT_EQ(log_count("wyr_set_pod_seq_flag: POD set call seen after state 2 for ltl 60"), 1);
    wyr_set_pod_seq_flag(20, 1);
    EXPECT_EQ(log_count("wyr_set_pod_seq_flag: ltl 20 not virtual"), 1);
    wyr_clear_pod_seq_flag(60);
    EXPECT_EQ(kr_pod_seq_flag[60 - 49], 0u);

    wyr_set_port_prop_flag(60, 3, 1);
    EXPECT_EQ(kr_port_prop_flag[11][3], 1u);
    wyr_set_port_prop_flag(60, 4, 1);
    EXPECT_EQ(log_count("wyr_set_port_prop_flag: ignoring ltl 60 virt_lltl 11 prop 4"), 1);
    wyr_set_port_prop_flag(60, 2, 2);
    EXPECT_EQ(log_count("wyr_set_port_prop_flag: Bad value 2 for ltl 60 prop 2"), 1);
    EXPECT_EQ(kr_port_prop_flag[11][2], 0u);

    EXPECT_EQ(kr_platform_notify_pod_change(60, 0, 2), 0u);
    EXPECT_EQ(kr_veth_port_table[11].change_notify[2], 1u);
    EXPECT_EQ(kr_platform_notify_pod_change(20, 0, 1), 0u);
    EXPECT_EQ(kr_phys_port_table[3].change_notify[1], 1u);
    EXPECT_EQ(kr_platform_notify_pod_change(561, 0, 1), 0xFFFFFFFFu);
}

TEST_F(Attrs, InternalSpeedDuplexAndPortGroupNames)
{
    ASSERT_EQ(kr_phys_port_table_add(0x100, nullptr, "vmnic4"), 21u);
    EXPECT_EQ(wyr_set_internal_port_speed(0x100, 10000), 0u);
    EXPECT_EQ(wyr_set_internal_port_duplex(0x100, 1), 0u);
    EXPECT_EQ(kr_phys_port_table[4].speed, 10000u);
    EXPECT_EQ(kr_phys_port_table[4].duplex, 1u);
    EXPECT_EQ(wyr_set_internal_port_speed(0x101, 100), 0xFFFFFFFFu);

    kr_phys_port_update_vm_info(0x100, "vmnic4", "uplink-pg");
    ASSERT_EQ(kr_veth_port_table_add(2, 0x200, nullptr), 51u);
    kr_veth_port_update_vm_info(0x200, "vm1.eth0", "a-port-group", "u");
    char buf[81];
    kr_get_pg_name(21, buf, sizeof buf);
    EXPECT_STREQ(buf, "uplink-pg");
    char small[5];
    kr_get_pg_name(51, small, sizeof small);
    EXPECT_STREQ(small, "a-po");
    memset(buf, 'x', sizeof buf);
    kr_get_pg_name(400, buf, sizeof buf);
    EXPECT_EQ(buf[0], 'x') << "above the virtual slots: no port";
    EXPECT_EQ(kr_platform_get_pg_name(0x200, buf), 0u);
    EXPECT_STREQ(buf, "a-port-group");
    EXPECT_EQ(kr_platform_get_pg_name(0x300, buf), 0xFFFFFFFFu);

    EXPECT_EQ(dravik_get_l2arp_ltl(), 0u);
    kr_veth_plessor_table[8].ltl = 16;
    kr_veth_plessor_table[8].in_use = 1;
    EXPECT_EQ(dravik_get_l2arp_ltl(), 16u);
}

TEST_F(Attrs, ForwardingVlanRanges)
{
    for (uint16_t vlan : {1, 2, 3, 5, 10}) {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = vlan;
        r.vlan = vlan;
        r.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u) << vlan;
    }
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_PHYS);
    ASSERT_EQ(kr_create_port(20, type), 0);
    uint8_t mode[4];
    kr_put_le32(mode, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(kr_set_port_mode(20 | KR_LTL_PRIV_FLAG, mode), 0);
    ASSERT_EQ(kr_set_port_mode(20, mode), 0);
    for (uint16_t vlan : {1, 2, 3, 10}) kr_set_trunk_cbl_state(20, vlan, KR_CBL_FWD);   // 5 blocks

    kr_vlan_range_t ranges[2] = {{0xEEEE, 0xEEEE}, {0xEEEE, 0xEEEE}};
    EXPECT_EQ(kr_get_port_forwarding_vlan_ranges(20, nullptr, 0), 2u);
    EXPECT_EQ(kr_get_port_forwarding_vlan_ranges(20, ranges, 1), 2u);
    EXPECT_EQ(ranges[0].first, 1u);
    EXPECT_EQ(ranges[0].last, 3u);
    EXPECT_EQ(ranges[1].first, 0xEEEEu) << "only below the capacity";
    EXPECT_EQ(kr_get_port_forwarding_vlan_ranges(20, ranges, 2), 2u);
    EXPECT_EQ(ranges[1].first, 10u);
    EXPECT_EQ(ranges[1].last, 10u);
    EXPECT_EQ(kr_get_port_forwarding_vlan_ranges(21, ranges, 2), 0u) << "no port";
}

TEST_F(Attrs, IpQueryAndPropertySeeds)
{
    EXPECT_EQ(kr_platform_get_ip(55, "vmk1"), 0);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].type, 27u);
    EXPECT_EQ(notices()[0].data, (std::vector<uint8_t>{55, 0, 0, 0}));

    EXPECT_EQ(wyr_init_port_config(0x100, "init=0", 7), 0u);
    EXPECT_EQ(wyr_init_port_config(0x100, "init=0", 0), 0xFFFFFFFFu);
    EXPECT_EQ(wyr_init_port_config(0x100, nullptr, 7), 0xFFFFFFFFu);
}

}  // namespace
