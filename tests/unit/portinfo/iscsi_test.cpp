// iSCSI multipath pinning: the automatic choice among the uplinks of a VLAN
// (hardware-iSCSI and ordinary uplinks, the sub-group loads of a port
// channel), who may be pinned, the operations, the hardware-iSCSI NIC list
// and the per-frame pass and drop table.
#include <algorithm>

#include "kr_host_ports.h"
#include "krpc_pinning.h"
#include "krport_iscsi.h"
#include "krsched.h"
#include "portinfo_test_util.h"

namespace {

using namespace portinfo_test;

// The tests share one VLAN. Interfaces are numbered upwards from kVmk, so kVmk + 1 is LTL 101.
constexpr uint32_t kVlan = 10;
constexpr uint32_t kVmk = 100;

// Fixture for pinning VMkernel interfaces to uplinks. Each test starts with an empty hardware NIC
// list and a fresh domain for the VLAN. Table-driven tests call TearDown and SetUp between rows,
// so both must be repeatable within one test.
class Iscsi : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        memset(kr_hw_iscsi_nics, 0, sizeof kr_hw_iscsi_nics);
        bd_ = make_bd(kVlan);
    }
    void TearDown() override
    {
        memset(kr_hw_iscsi_nics, 0, sizeof kr_hw_iscsi_nics);
        DataPath::TearDown();
    }
    // An uplink named "vmnic<n>" in the VLAN, hardware-iSCSI when 'hw'.
    kr_port_entry_t *uplink(uint32_t ltl, bool hw, bool in_vlan = true)
    {
        kr_port_entry_t *e = create(ltl, KR_PORT_TYPE_PHYS);
        std::string name = "vmnic" + std::to_string(ltl);
        attach(e, VMKSIM_PORT_UPLINK, name);
        if (hw) {
            uint8_t nic[KR_NIC_NAME_SIZE] = {};
            memcpy(nic, name.data(), name.size());
            uint32_t len = KR_NIC_NAME_SIZE, one = 1;
            // The name has to be listed before the capability is reported; for an unlisted name
            // the next call answers 0 but leaves the flag off.
            EXPECT_EQ(kr_set_port_hw_iscsi(0, nic, &len), 0);
            EXPECT_EQ(kr_set_port_cap_hw_iscsi(ltl, name.c_str(), &one), 0);
            EXPECT_EQ(e->hw_iscsi, 1);
        }
        // Joining comes last because a join can itself pin a waiting interface, and that choice
        // should see the uplink with its name and hardware flag in place.
        if (in_vlan) join(bd_, ltl);
        return e;
    }
    // A VMkernel interface with iSCSI pinning configured, not in the VLAN's domain.
    kr_port_entry_t *vmk(uint32_t ltl, const char *name = nullptr)
    {
        kr_port_entry_t *e = create(ltl, KR_PORT_TYPE_VIRT);
        attach(e, VMKSIM_PORT_VNIC, name != nullptr ? name : "vmk" + std::to_string(ltl));
        EXPECT_EQ(put(kr_set_port_veth_to_phys_pinning, ltl, 1), 0);
        return e;
    }
    uint32_t bd_ = 0;
};

// Uplinks 20, 21 and 22 join in that order, and the interface is then pinned once. The walk order
// matters as much as the kind of uplink.
TEST_F(Iscsi, AutomaticChoiceAmongTheUplinksOfTheVlan)
{
    struct Case {
        const char *name;
        bool hw20, hw21, hw22;
        bool busy20;       // another port is pinned to 20 already
        uint32_t expect;   // 0: not pinned
    };
    // The rows fit a walk where a free ordinary uplink replaces any earlier choice and a free
    // hardware one replaces only an ordinary choice. In the first row the choice goes 20, 21, 22;
    // in the second it goes 20, 21 and then stays, because 22 is hardware too.
    const Case cases[] = {
        {"hardware first, ordinary later: the ordinary one", true, false, false, false, 22},
        {"ordinary first, hardware later: the hardware one", false, true, true, false, 21},
        {"hardware ones only: the first", true, true, true, false, 20},
        {"only ordinary ones: the last met", false, false, false, false, 22},
        {"a taken hardware uplink is passed over", true, false, true, true, 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first row uses the state gtest has set up. The later ones rebuild it, and the last
        // rebuild is taken down by gtest.
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        uplink(20, c.hw20);
        uplink(21, c.hw21);
        // 22 is hardware only where the case wants the walk to end on a hardware uplink.
        uplink(22, c.hw22);
        if (c.busy20) {
            // Port 105 takes uplink 20 first, so the walk has to skip it although it is hardware.
            vmk(kVmk + 5);
            ASSERT_EQ(kr_iscsi_pin_specific_port(kVmk + 5, 20), 0);
        }
        kr_port_entry_t *e = vmk(kVmk);
        EXPECT_EQ(kr_pin_veth_to_phys_port(kVmk, kVlan), c.expect != 0 ? 1 : 0);
        EXPECT_EQ(e->pinned_phys_ltl, c.expect);
        EXPECT_EQ(e->pinning_source, KR_PIN_SRC_AUTO);
        uint8_t out[4];
        // The operation must report the same uplink as the port's own field.
        ASSERT_EQ(kr_get_port_veth_to_phys_pinning(kVmk, out), 0);
        EXPECT_EQ(kr_get_le32(out), c.expect);
    }
}

// Two uplinks and three interfaces: an uplink taken automatically is not given out again until it
// is released. The test does not fix which interface gets which uplink, only that they differ.
TEST_F(Iscsi, EachPortGetsItsOwnUplinkUntilNoneIsLeft)
{
    uplink(20, false);
    uplink(21, false);
    kr_port_entry_t *a = vmk(kVmk), *b = vmk(kVmk + 1), *c = vmk(kVmk + 2);
    EXPECT_EQ(kr_pin_veth_to_phys_port(kVmk, kVlan), 1);
    EXPECT_EQ(kr_pin_veth_to_phys_port(kVmk + 1, kVlan), 1);
    EXPECT_EQ(kr_pin_veth_to_phys_port(kVmk + 2, kVlan), 0);
    EXPECT_NE(a->pinned_phys_ltl, 0u);
    EXPECT_NE(b->pinned_phys_ltl, 0u);
    EXPECT_NE(a->pinned_phys_ltl, b->pinned_phys_ltl);
    EXPECT_EQ(c->pinned_phys_ltl, 0u);
    // Pinned before: 1 without a change. Unpinning frees the uplink for the third port.
    EXPECT_EQ(kr_pin_veth_to_phys_port(kVmk, kVlan), 1);
    // Read before the unpin, which sets the field to 0.
    uint32_t freed = a->pinned_phys_ltl;
    EXPECT_EQ(kr_unpin_veth_to_phys_port(kVmk), 1);
    EXPECT_EQ(a->pinned_phys_ltl, 0u);
    EXPECT_EQ(kr_unpin_veth_to_phys_port(kVmk), 1) << "an unpinned port";
    EXPECT_EQ(kr_pin_veth_to_phys_port(kVmk + 2, kVlan), 1);
    // The other uplink is still held by the second interface, so the freed one is the only
    // possible result.
    EXPECT_EQ(c->pinned_phys_ltl, freed);
}

// An uplink joining the VLAN pins the first interface of the VLAN that has
// no uplink yet; its walk over the VLAN passes the uplinks and the port
// channel already in it.
TEST_F(Iscsi, AnUplinkJoiningTheVlanPinsAnInterfaceOfIt)
{
    // A channel without members sits in the VLAN, so the walk for an interface has to step over a
    // port that is neither an interface nor an uplink.
    create(561, KR_PORT_TYPE_CHAN);
    join(bd_, 561);
    kr_port_entry_t *a = vmk(kVmk), *b = vmk(kVmk + 1), *c = vmk(kVmk + 2);
    // The host's table has the interfaces enabled, for as long as the test runs.
    struct enabled {
        ~enabled()
        {
            for (uint32_t ltl = kVmk; ltl < kVmk + 3; ltl++) kr_veth_port_table[ltl - KR_VETH_LTL_BASE].enabled = 0;
        }
    } guard;
    for (uint32_t ltl = kVmk; ltl < kVmk + 3; ltl++) {
        kr_veth_port_table[ltl - KR_VETH_LTL_BASE].enabled = 1;
        // The interfaces join while the VLAN has no uplink, so nothing can be pinned before the
        // first step.
        join(bd_, ltl);
    }
    struct Step {
        uint32_t uplink;
        uint32_t a, b, c;   // the uplinks they are pinned to after it joined
    };
    // Each uplink serves the first interface still waiting: 20 goes to a, 21 to b and 22 to c.
    // With 23 nobody is waiting, so the pins stay as they are.
    const Step steps[] = {{20, 20, 0, 0}, {21, 20, 21, 0}, {22, 20, 21, 22}, {23, 20, 21, 22}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.uplink);
        uplink(s.uplink, false);
        EXPECT_EQ(a->pinned_phys_ltl, s.a);
        EXPECT_EQ(b->pinned_phys_ltl, s.b);
        EXPECT_EQ(c->pinned_phys_ltl, s.c);
    }
    EXPECT_EQ(c->pinning_source, KR_PIN_SRC_AUTO);
}

TEST_F(Iscsi, AgentCleanupSwitchesPinningOff)
{
    uplink(20, false);
    kr_port_entry_t *a = vmk(kVmk);
    ASSERT_EQ(kr_pin_veth_to_phys_port(kVmk, kVlan), 1);
    // The cleanup takes away both the control plane's setting and the pin made from it, so uplink
    // 20 is no longer held.
    EXPECT_EQ(kr_port_agent_cleanup(0, nullptr), 0);
    EXPECT_EQ(a->cp_info.veth_pinning, 0);
    EXPECT_EQ(a->pinned_phys_ltl, 0u);
}

// For a channel the choice has two stages: first the sub-group with the fewest pinned ports, then
// a free member in it, hardware before ordinary.
TEST_F(Iscsi, PortChannelSubGroupWithTheLeastLoad)
{
    struct Case {
        const char *name;
        std::vector<std::vector<uint32_t>> groups;   // members per sub-group
        std::vector<uint32_t> hw;                    // hardware-iSCSI members
        std::vector<uint32_t> busy;                  // uplinks another port is pinned to
        uint32_t expect;
    };
    // In the first row the pin on 20 gives sub-group 0 a load of 1 against 0, so sub-group 1 wins,
    // and there hardware 23 goes before 22. In the fourth row the empty sub-group also has load 0
    // but no member to offer, so 23 comes from sub-group 1 although that has load 1.
    const Case cases[] = {
        {"the lighter sub-group, its hardware member", {{20, 21}, {22, 23}}, {23}, {20}, 23},
        {"a tie: the lowest sub-group, its first free member", {{20, 21}, {22}}, {}, {}, 20},
        {"a free hardware member before a free ordinary one", {{20, 21, 22}}, {22}, {20}, 22},
        {"an empty sub-group is passed over", {{}, {22, 23}}, {}, {22}, 23},
        {"no free member anywhere", {{20}, {21}}, {}, {20, 21}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        kr_port_entry_t *pc = create(KR_LTL_PC_FIRST, KR_PORT_TYPE_CHAN);
        ASSERT_NE(pc, nullptr);
        // Ties the channel port to row 0 of the channel table, which the loop below fills.
        pc->pc_entry_index = 0;
        kr_portchannel_entry_t &row = kr_portchannel_table[0];
        for (uint32_t sg = 0; sg < c.groups.size(); sg++) {
            row.num_ports[sg] = (uint32_t)c.groups[sg].size();
            for (uint32_t k = 0; k < c.groups[sg].size(); k++) {
                uint32_t m = c.groups[sg][k];
                bool hw = std::find(c.hw.begin(), c.hw.end(), m) != c.hw.end();
                // Members stay out of the domain; only the channel joins it, so they can be found
                // only through the row.
                uplink(m, hw, false);
                row.mem_lltl[sg][k] = m;
            }
        }
        join(bd_, KR_LTL_PC_FIRST);
        uint32_t other = kVmk + 10;
        for (uint32_t busy : c.busy) {
            uint8_t data[4];
            kr_put_le32(data, busy);
            // The pins are written straight into the pinning table for LTLs from 110 on, which
            // have no port. The load is thus counted from the table and does not need the pinned
            // ports to exist.
            ASSERT_EQ(kr_int32_list_add_data(&kr_pin_veth_to_phys_table, other++, data), 0);
        }
        kr_port_entry_t *e = vmk(kVmk);
        EXPECT_EQ(kr_pin_veth_to_phys_port(kVmk, kVlan), c.expect != 0 ? 1 : 0);
        EXPECT_EQ(e->pinned_phys_ltl, c.expect);
        // Both tables are emptied for the next row: a leftover pin would shift the loads, and a
        // leftover row would add members.
        kr_int32_list_remove_entries(&kr_pin_veth_to_phys_table);
        kr_pc_table_entry_init(0);
    }
}

// Pinning is for access ports of VMkernel interfaces. The three refused ports each fail
// differently: 101 has another kind of name, 102 is a trunk and 20 is an uplink.
TEST_F(Iscsi, WhoMayBePinned)
{
    uplink(20, false);
    kr_port_entry_t *other = create(kVmk + 1, KR_PORT_TYPE_VIRT);
    attach(other, VMKSIM_PORT_VNIC, "web.eth0");
    kr_port_entry_t *trunk = create(kVmk + 2, KR_PORT_TYPE_VIRT);
    attach(trunk, VMKSIM_PORT_VNIC, "vmk7");
    ASSERT_EQ(put(kr_set_port_mode, kVmk + 2, KR_PORT_MODE_TRUNK), 0);
    for (uint32_t ltl : {kVmk + 1, kVmk + 2, 20u}) {
        SCOPED_TRACE(ltl);
        EXPECT_EQ(kr_is_port_veth_pinning_allowed(ltl), 0);
        // The refusal is silent: the setting answers 0, and only the unchanged field shows that
        // nothing was stored.
        EXPECT_EQ(put(kr_set_port_veth_to_phys_pinning, ltl, 1), 0);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        EXPECT_EQ(e->cp_info.veth_pinning, 0) << "nothing stored";
        EXPECT_EQ(kr_iscsi_pin_specific_port(ltl, 20), -1);
        EXPECT_EQ(e->pinned_phys_ltl, 0u);
    }
    // The control plane may not disable what the private view enabled.
    kr_port_entry_t *e = vmk(kVmk);
    ASSERT_EQ(put(kr_set_port_veth_to_phys_pinning, kVmk | P, 1), 0);
    EXPECT_EQ(put(kr_set_port_veth_to_phys_pinning, kVmk, 0), KR_DPA_STATUS_FAIL);
    // The failed disable must leave the private view's setting as it was.
    EXPECT_EQ(e->priv_info.veth_pinning, 1);
    // Operation 386 compares the whole argument; a view bit finds nothing.
    ASSERT_EQ(kr_iscsi_pin_specific_port(kVmk, 20), 0);
    uint8_t out[4];
    EXPECT_EQ(kr_get_port_veth_to_phys_pinning(kVmk | P, out), KR_DPA_STATUS_FAIL);
    EXPECT_EQ(kr_get_port_veth_to_phys_pinning(kVmk, nullptr), KR_DPA_STATUS_BAD_ARG);
    // One uplink carries at most one automatically pinned port.
    vmk(kVmk + 3);
    // Uplink 20 is ordinary, so for this call the limit does not depend on the hardware flag.
    // Manual pinning below is looser.
    EXPECT_EQ(kr_iscsi_pin_specific_port(kVmk + 3, 20), -1);
}

// A manual request names the uplink itself and may move a port that is already pinned.
TEST_F(Iscsi, ManualPinningOverridesAndMayShareAnOrdinaryUplink)
{
    uplink(20, false);
    uplink(21, true);
    kr_port_entry_t *a = vmk(kVmk), *b = vmk(kVmk + 1), *c = vmk(kVmk + 2);
    auto manual = [](uint32_t ltl, uint32_t up) {
        uint8_t req[KR_ISCSI_PIN_REQ_SIZE] = {};
        // The request holds the uplink's LTL in bytes 0 to 3, little-endian, and the source of the
        // pinning in byte 4.
        kr_put_le32(req, up);
        req[4] = KR_PIN_SRC_MANUAL;
        return kr_set_port_iscsi_pinning(ltl, req);
    };
    EXPECT_EQ(manual(kVmk, 20), 0);
    EXPECT_EQ(manual(kVmk + 1, 20), 0) << "an ordinary uplink may be shared";
    EXPECT_EQ(a->pinned_phys_ltl, 20u);
    EXPECT_EQ(b->pinned_phys_ltl, 20u);
    EXPECT_EQ(b->pinning_source, KR_PIN_SRC_MANUAL);
    EXPECT_EQ(manual(kVmk + 1, 21), 0) << "re-pinned";
    EXPECT_EQ(b->pinned_phys_ltl, 21u);
    // Interface b moved to 21 just before, so the hardware uplink is taken. The refused port must
    // stay unpinned.
    EXPECT_EQ(manual(kVmk + 2, 21), KR_DPA_STATUS_FAIL) << "a hardware uplink serves one port per VLAN";
    EXPECT_EQ(c->pinned_phys_ltl, 0u);
    // LTL 30 has no port, which is reported differently from an uplink that is taken.
    EXPECT_EQ(manual(kVmk, 30), KR_DPA_STATUS_NO_ENTRY);
    EXPECT_EQ(kr_set_port_iscsi_pinning(kVmk, nullptr), KR_DPA_STATUS_FAIL);
}

TEST_F(Iscsi, HardwareNicList)
{
    auto name = [](const std::string &n) {
        std::vector<uint8_t> area(KR_NIC_NAME_SIZE, 0);
        // The copy is limited to the area, so a name as long as the area fills it and leaves no
        // terminating zero.
        memcpy(area.data(), n.data(), std::min<size_t>(n.size(), KR_NIC_NAME_SIZE));
        return area;
    };
    uint32_t len = KR_NIC_NAME_SIZE;
    EXPECT_EQ(kr_set_port_hw_iscsi(0, name(std::string(64, 'n')).data(), &len), KR_DPA_STATUS_BAD_ARG);
    EXPECT_EQ(kr_set_port_hw_iscsi(0, nullptr, &len), KR_DPA_STATUS_BAD_ARG);
    // The longest name that fits has 63 characters, since the last byte is needed for the
    // terminator. It takes the first of the 32 places.
    EXPECT_EQ(kr_set_port_hw_iscsi(0, name(std::string(63, 'n')).data(), &len), 0);
    // These 31 names together with the long one fill the list.
    for (int i = 1; i < 32; i++) EXPECT_EQ(kr_set_port_hw_iscsi(0, name("nic" + std::to_string(i)).data(), &len), 0);
    // A name already listed is accepted even though the list is full, so the search for a
    // duplicate comes before the question of room.
    EXPECT_EQ(kr_set_port_hw_iscsi(0, name("nic5").data(), &len), 0) << "listed before";
    EXPECT_EQ(kr_set_port_hw_iscsi(0, name("vmnic40").data(), &len), KR_DPA_STATUS_FAIL) << "33rd name";
    // Clearing a listed name clears the flag of the uplink of that name.
    kr_port_entry_t *up = uplink(20, false);
    uint32_t one = 1;
    EXPECT_EQ(kr_set_port_cap_hw_iscsi(20, "vmnic20", &one), 0);
    EXPECT_EQ(up->hw_iscsi, 0) << "not listed";
    // Removing nic3 makes the one free place that the uplink's name needs.
    EXPECT_EQ(kr_clear_port_hw_iscsi(0, name("nic3").data(), &len), 0);
    EXPECT_EQ(kr_set_port_hw_iscsi(0, name("vmnic20").data(), &len), 0);
    EXPECT_EQ(kr_set_port_cap_hw_iscsi(20, "vmnic20", &one), 0);
    EXPECT_EQ(up->hw_iscsi, 1);
    EXPECT_EQ(kr_clear_port_hw_iscsi(0, name("vmnic20").data(), &len), 0);
    // The uplink's flag follows the list at once, without another capability call.
    EXPECT_EQ(up->hw_iscsi, 0);
    EXPECT_EQ(kr_clear_port_hw_iscsi(0, name("vmnic20").data(), &len), KR_DPA_STATUS_FAIL);
    EXPECT_EQ(kr_set_port_cap_hw_iscsi(20, nullptr, &one), KR_DPA_STATUS_FAIL);
    EXPECT_EQ(kr_set_port_cap_hw_iscsi(20, "vmnic20", nullptr), KR_DPA_STATUS_BAD_ARG);
    EXPECT_EQ(kr_set_port_cap_hw_iscsi(25, "vmnic20", &one), KR_DPA_STATUS_NO_ENTRY);
}

// A frame from a channel member may reach a port only if the port is tied to the member's
// sub-group. For an iSCSI port that is the sub-group of its pinned uplink, for a plain port the
// pinned sub-group itself.
TEST_F(Iscsi, FramesFromAnAsymmetricChannelMemberPassOrDrop)
{
    for (uint32_t ltl : {20u, 21u, 22u}) create(ltl, KR_PORT_TYPE_PHYS)->sub_grp_id = ltl - 19;   // 1, 2, 3
    kr_port_entry_t *iscsi = create(kVmk, KR_PORT_TYPE_VIRT);
    // This setting is what makes the check treat port 100 as an iSCSI port; 101 goes without it
    // and counts as plain.
    iscsi->cp_info.veth_pinning = 1;
    kr_port_entry_t *plain = create(kVmk + 1, KR_PORT_TYPE_VIRT);
    struct Case {
        const char *name;
        uint32_t src, dst;
        uint32_t pinned_uplink;   // of the iSCSI port
        uint32_t pinned_sgid;     // of the plain port
        int verdict;
        kr_sched_stat_t counter;  // incremented on a drop it counts
        bool counted;
    };
    // Sub-group 32 stands for none, so such a plain port takes frames from any member. In the
    // second row source 20 is in sub-group 1 and pinned uplink 21 in sub-group 2, so the frame is
    // dropped and counted. Drops for a missing pin or a missing entry are not counted.
    const Case cases[] = {
        {"iSCSI, pinned uplink in the source's sub-group", 20, kVmk, 20, 32, 0, KR_STAT_ISCSI_RX_BLK, false},
        {"iSCSI, pinned elsewhere", 20, kVmk, 21, 32, 1, KR_STAT_ISCSI_RX_BLK, true},
        {"iSCSI, not pinned", 20, kVmk, 0, 32, 1, KR_STAT_ISCSI_RX_BLK, false},
        {"plain, no pinned sub-group", 21, kVmk + 1, 0, 32, 0, KR_STAT_VPC_SUBGRP_BLK, false},
        {"plain, same sub-group", 21, kVmk + 1, 0, 2, 0, KR_STAT_VPC_SUBGRP_BLK, false},
        {"plain, another sub-group", 21, kVmk + 1, 0, 3, 1, KR_STAT_VPC_SUBGRP_BLK, true},
        {"no destination entry", 21, kVmk + 2, 0, 32, 1, KR_STAT_VPC_SUBGRP_BLK, false},
        {"no source entry", 30, kVmk + 1, 0, 3, 1, KR_STAT_VPC_SUBGRP_BLK, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are written directly, without the pinning table, so every row sets them
        // anew.
        iscsi->pinned_phys_ltl = c.pinned_uplink;
        plain->pinned_sub_grp_id = c.pinned_sgid;
        // The counters run on from row to row, so only the difference is checked.
        uint64_t before = kr_sched_stats[c.counter].load();
        EXPECT_EQ(kr_check_iscsi_vpc_hm_pinning(c.src, c.dst), c.verdict);
        EXPECT_EQ(kr_sched_stats[c.counter].load() - before, c.counted ? 1u : 0u);
    }
    iscsi->pinned_phys_ltl = 0;
}

}  // namespace
