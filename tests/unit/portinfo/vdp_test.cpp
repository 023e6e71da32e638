// VDP provisioning (operation 765) on a native segment domain: the binding of
// the VLAN, the VSI's native VLAN, the URP's trunk VLAN and forwarding state
// (an uplink, or a port channel and all its members), the refusals that
// change nothing, the removals, and the clean-up at a domain update.
#include <cstring>

#include "dravik.h"
#include "krbd_vdp.h"
#include "krdebug.h"
#include "krdpa_call.h"
#include "unit/dp_log_reader.h"
#include "unit/portinfo/portinfo_test_util.h"

namespace {

using namespace portinfo_test;

constexpr uint32_t kSeg = 5000;
constexpr uint32_t kVsi = 60;
constexpr uint32_t kOther = 61;
constexpr uint32_t kUplink = 17;
constexpr uint32_t kPc = 561;

class Vdp : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        saved_ = kr_debug_print_krbd;
        kr_debug_print_krbd |= KR_LVL_DEBUG | KR_LVL_ERROR;
        hwbd_ = segment_bd(100, kSeg, 1);
        overlay_ = segment_bd(101, 6000, 0);
        for (uint32_t ltl : {kVsi, kOther}) {
            attach(create(ltl, KR_PORT_TYPE_VIRT), VMKSIM_PORT_VNIC, "vm" + std::to_string(ltl));
            EXPECT_EQ(add_port(hwbd_, ltl), 0u);
        }
        trunk_uplink(kUplink, "vmnic0");
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_krbd = saved_;
        for (uint32_t i = 0; i < KR_MAX_PC; i++) kr_pc_table_entry_init(i);
        for (uint32_t ltl = 1; ltl <= KR_MAX_LTL; ltl++)
            if (kr_port_entry_t *e = kr_get_valid_port_entry(ltl)) {
                e->platform_device = nullptr;
                kr_destroy_port(ltl, nullptr);
            }
        DataPath::TearDown();
    }
    static uint32_t segment_bd(uint32_t swbd, uint32_t segment, uint32_t encap)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = swbd;
        r.segment_id = segment;
        r.encap_mode = encap;
        r.bd_type = KR_BD_TYPE_SEGMENT;
        r.segment_mode = KR_SEG_MODE_UCAST;
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u) << swbd;
        return r.hwbd;
    }
    static uint32_t add_port(uint32_t hwbd, uint32_t ltl) { return put(kr_add_bd_port, hwbd, ltl); }
    kr_port_entry_t *trunk_uplink(uint32_t ltl, const std::string &name)
    {
        kr_port_entry_t *e = create(ltl, KR_PORT_TYPE_PHYS);
        attach(e, VMKSIM_PORT_UPLINK, name);
        EXPECT_EQ(put(kr_set_port_mode, ltl | P, KR_PORT_MODE_TRUNK), 0);
        EXPECT_EQ(put(kr_set_port_mode, ltl, KR_PORT_MODE_TRUNK), 0);
        return e;
    }
    // Channel index 0 (LTL 561), a trunk, with members in sub-groups 0 and 1.
    void channel(const std::vector<std::vector<uint32_t>> &groups)
    {
        kr_port_entry_t *pc = create(kPc, KR_PORT_TYPE_CHAN);
        EXPECT_EQ(put(kr_set_port_mode, kPc | P, KR_PORT_MODE_TRUNK), 0);
        EXPECT_EQ(put(kr_set_port_mode, kPc, KR_PORT_MODE_TRUNK), 0);
        pc->pc_entry_index = 0;
        kr_portchannel_entry_t &pce = kr_portchannel_table[0];
        pce.pc_ltl = kPc;
        pce.channel_number = 100;
        for (uint32_t sg = 0; sg < groups.size(); sg++) {
            pce.num_ports[sg] = (uint32_t)groups[sg].size();
            for (uint32_t k = 0; k < groups[sg].size(); k++) {
                pce.mem_lltl[sg][k] = groups[sg][k];
                trunk_uplink(groups[sg][k], "vmnic" + std::to_string(groups[sg][k]));
            }
        }
    }
    static uint32_t provision(uint32_t vsi, uint32_t urp, uint32_t segment, uint32_t vlan)
    {
        uint8_t req[KR_VDP_REQ_SIZE];
        kr_put_le32(req + 0, vsi);
        kr_put_le32(req + 4, urp);
        kr_put_le32(req + 8, segment);
        kr_put_le32(req + 12, vlan);
        const kr_dpa_op_t *row = kr_dpa_op_table_lookup(765);
        EXPECT_NE(row, nullptr);
        return row != nullptr ? row->handler(0, req, nullptr) : 99;
    }
    static uint32_t native(uint32_t ltl) { return kr_get_valid_port_entry(ltl)->native_vlan; }
    static bool forwards(uint32_t ltl, uint16_t vlan)
    {
        int found = 0;
        return kr_get_trunk_cbl_state(ltl, vlan, &found) == 1 && found == 1;
    }
    static bool member(uint32_t hwbd, uint32_t ltl) { return put(kr_bd_check_port, hwbd, ltl) == 0; }
    // The domain's VLAN and the VLAN map's entry for 'vlan'.
    uint32_t bound(uint16_t vlan) const
    {
        return kr_bd_table[hwbd_].vlan == vlan && kr_vlan_hwbd_table[vlan] == hwbd_ ? vlan : kr_bd_table[hwbd_].vlan;
    }
    static bool logged(const char *text)
    {
        for (const std::string &l : dp_test::log_lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    uint32_t hwbd_ = 0, overlay_ = 0;
    uint32_t saved_ = 0;
};

TEST_F(Vdp, ProvisionBindsTheVlanEverywhereAndRefusesAnotherOne)
{
    ASSERT_EQ(provision(kVsi, kUplink, kSeg, 200), 0u);
    EXPECT_EQ(bound(200), 200u);
    EXPECT_EQ(kr_vlan_hwbd_table[200], hwbd_);
    EXPECT_EQ(native(kVsi), 200u);
    EXPECT_TRUE(member(hwbd_, kUplink)) << "the URP carries VLAN 200";
    EXPECT_TRUE(forwards(kUplink, 200));
    // The same VLAN again passes unchanged; another VLAN is refused and changes nothing.
    EXPECT_EQ(provision(kOther, kUplink, kSeg, 200), 0u);
    EXPECT_EQ(native(kOther), 200u);
    EXPECT_EQ(provision(kVsi, kUplink, kSeg, 201), 1u);
    EXPECT_TRUE(logged("Already uses Vlan 200, Cannot use new Vlan 201"));
    EXPECT_EQ(bound(200), 200u);
    EXPECT_EQ(kr_vlan_hwbd_table[201], 0u);
    EXPECT_EQ(native(kVsi), 200u);
    EXPECT_FALSE(forwards(kUplink, 201));
}

TEST_F(Vdp, RefusalsChangeNothing)
{
    create(kUplink + 1, KR_PORT_TYPE_PHYS);   // an access uplink
    struct Case {
        const char *name;
        uint32_t urp, segment, vlan, result;
    };
    const Case cases[] = {
        {"URP not in use", 30, kSeg, 200, 2},
        {"URP beyond the table", 600, kSeg, 200, 2},
        {"access URP", kUplink + 1, kSeg, 200, 2},
        {"segment with overlay encapsulation", kUplink, 6000, 200, 2},
        {"segment without a domain", kUplink, 7000, 200, 2},
        {"segment 0", kUplink, 0, 200, 2},
        {"VLAN beyond the VLAN map", kUplink, kSeg, 4095, 2},
        {"nothing to remove", kUplink, kSeg, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(provision(kVsi, c.urp, c.segment, c.vlan), c.result);
        EXPECT_EQ(kr_bd_table[hwbd_].vlan, 0u);
        EXPECT_EQ(kr_bd_table[overlay_].vlan, 0u);
        EXPECT_EQ(kr_vlan_hwbd_table[200], 0u);
        EXPECT_NE(native(kVsi), 200u);
        EXPECT_FALSE(member(hwbd_, kUplink));
    }
    EXPECT_EQ(kr_vdp_provision_resources(0, nullptr), 2u);
}

TEST_F(Vdp, RemovalKeepsTheVlanWhileAnotherVsiUsesIt)
{
    ASSERT_EQ(provision(kVsi, kUplink, kSeg, 200), 0u);
    ASSERT_EQ(provision(kOther, kUplink, kSeg, 200), 0u);
    // The VSI gives its VLAN up; the other one still has it.
    EXPECT_EQ(provision(kVsi, kUplink, kSeg, 0), 0u);
    EXPECT_EQ(native(kVsi), 0u);
    EXPECT_EQ(bound(200), 200u);
    EXPECT_TRUE(forwards(kUplink, 200));
    EXPECT_TRUE(member(hwbd_, kUplink));
    // The last one gives it up: the URP and the domain lose it.
    EXPECT_EQ(provision(kOther, kUplink, kSeg, 0), 0u);
    EXPECT_EQ(native(kOther), 0u);
    EXPECT_EQ(kr_bd_table[hwbd_].vlan, 0u);
    EXPECT_EQ(kr_vlan_hwbd_table[200], 0u);
    EXPECT_FALSE(forwards(kUplink, 200));
}

TEST_F(Vdp, RemovalWithoutVsiTouchesOnlyTheUrp)
{
    ASSERT_EQ(provision(kVsi, kUplink, kSeg, 200), 0u);
    EXPECT_EQ(provision(KR_VDP_NO_VSI, kUplink, kSeg, 0), 0u);
    EXPECT_TRUE(logged("Invalid VSI LTL passed, update only the URP"));
    EXPECT_FALSE(forwards(kUplink, 200));
    EXPECT_FALSE(member(hwbd_, kUplink));
    EXPECT_EQ(bound(200), 200u) << "the domain keeps its VLAN";
    EXPECT_EQ(native(kVsi), 200u);
}

TEST_F(Vdp, PortChannelUrpGetsTheVlanOnEveryMember)
{
    channel({{18, 19}, {20}});
    ASSERT_EQ(provision(kVsi, kPc, kSeg, 300), 0u);
    for (uint32_t ltl : {kPc, 18u, 19u, 20u}) {
        SCOPED_TRACE(ltl);
        EXPECT_TRUE(member(hwbd_, ltl));
        EXPECT_TRUE(forwards(ltl, 300));
    }
    ASSERT_EQ(provision(KR_VDP_NO_VSI, kPc, kSeg, 0), 0u);
    for (uint32_t ltl : {kPc, 18u, 19u, 20u}) {
        SCOPED_TRACE(ltl);
        EXPECT_FALSE(forwards(ltl, 300));
    }
    // A channel whose members cannot be fetched fails after the channel itself.
    kr_get_valid_port_entry(kPc)->pc_entry_index = 9;
    EXPECT_EQ(kr_vdp_update_urp_vlan(kPc, 300, 0), 1);
    EXPECT_TRUE(logged("Error Fetching Members of PC 9"));
}

TEST_F(Vdp, CleanupStripsTheVlanFromEveryMember)
{
    EXPECT_EQ(kr_vdp_cleanup_provisioning(hwbd_), 0);
    EXPECT_TRUE(logged("No Associated VMs on this BD"));
    EXPECT_EQ(kr_vdp_cleanup_provisioning(4102), 1);
    EXPECT_EQ(kr_vdp_cleanup_provisioning(hwbd_ + 10), 1);

    ASSERT_EQ(provision(kVsi, kUplink, kSeg, 200), 0u);
    ASSERT_EQ(provision(kOther, kUplink, kSeg, 200), 0u);
    EXPECT_EQ(kr_vdp_cleanup_provisioning(hwbd_), 0);
    EXPECT_EQ(native(kVsi), 0u);
    EXPECT_EQ(native(kOther), 0u);
    EXPECT_FALSE(member(hwbd_, kUplink));
    EXPECT_EQ(kr_bd_table[hwbd_].vlan, 0u);
    EXPECT_EQ(kr_vlan_hwbd_table[200], 0u);
}

}  // namespace
