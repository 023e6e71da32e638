// The whole-port configuration apply: the record's layout, the order of the
// steps of an all-flags record through the real setters (the port table and
// the module log show them), the feature requests it builds, the three stop
// steps, the first failure as the status, the admin-state choice, and refusals.
#include <algorithm>

#include "krdhcps.h"
#include "krplatform_vmk.h"
#include "krport_config.h"
#include "krport_link.h"
#include "krsdp_l3.h"
#include "portinfo_test_util.h"
#include "unit/dp_log_reader.h"

namespace {

using namespace portinfo_test;

constexpr uint32_t kVeth = 100;
constexpr uint32_t kUplink = 20;

class PortConfig : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        saved_ = kr_debug_print_krporttable;
        kr_debug_print_krporttable |= KR_PORT_LVL_TRACE | KR_PORT_LVL_INFO | KR_PORT_LVL_ERROR;
        rec_.assign(KR_PORT_CONFIG_SIZE, 0);
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_krporttable = saved_;
        DataPath::TearDown();
    }
    void u32(size_t off, uint32_t v) { kr_put_le32(rec_.data() + off, v); }
    void flag(size_t off) { rec_[off] = 1; }
    int apply(uint32_t ltl) { return kr_set_port_config(ltl, rec_.data()); }
    // The opening traces of the steps in the module log, in order.
    static std::vector<std::string> steps()
    {
        std::vector<std::string> out;
        for (const std::string &l : dp_test::log_lines()) {
            if (l.find("Ignore") != std::string::npos) continue;
            size_t at = std::min(l.find("Port "), l.find("Psec "));
            if (at == std::string::npos || l.find("hange", at) == std::string::npos) continue;
            std::string s = l.substr(at);
            while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
            out.push_back(s);
        }
        return out;
    }
    std::vector<uint8_t> rec_;
    uint32_t saved_ = 0;
};

TEST_F(PortConfig, RecordLayout)
{
    // The agent's layout: value offset and change-flag offset of every property.
    struct Field {
        const char *name;
        size_t value, expect_value, flag, expect_flag;
    };
    const Field fields[] = {
        {"ltl", KR_PC_CFG_LTL, 0, 0, 0},
        {"port_mode", KR_PC_CFG_PORT_MODE, 4, KR_PC_FLAG_PORT_MODE, 16577},
        {"mtu", KR_PC_CFG_MTU, 8, KR_PC_FLAG_MTU, 16578},
        {"port_auto_neg", KR_PC_CFG_AUTO_NEG, 12, KR_PC_FLAG_AUTO_NEG, 16579},
        {"port_duplex", KR_PC_CFG_DUPLEX, 16, KR_PC_FLAG_DUPLEX, 16580},
        {"port_speed", KR_PC_CFG_SPEED, 20, KR_PC_FLAG_SPEED, 16581},
        {"admin_state", KR_PC_CFG_ADMIN_STATE, 24, KR_PC_FLAG_ADMIN_STATE, 16582},
        {"pc_ltl", KR_PC_CFG_PC_LTL, 28, KR_PC_FLAG_PC_LTL, 16583},
        {"port_vlan", KR_PC_CFG_PORT_VLAN, 32, KR_PC_FLAG_PORT_VLAN, 16584},
        {"psec_enable", KR_PC_CFG_PSEC_ENABLE, 36, KR_PC_FLAG_PSEC_ENABLE, 16587},
        {"psec_learn", KR_PC_CFG_PSEC_LEARN, 40, KR_PC_FLAG_PSEC_LEARN, 16588},
        {"psec_max_addr", KR_PC_CFG_PSEC_MAX_ADDR, 44, KR_PC_FLAG_PSEC_MAX_ADDR, 16589},
        {"psec_age_time", KR_PC_CFG_PSEC_AGE_TIME, 48, KR_PC_FLAG_PSEC_AGE_TIME, 16590},
        {"psec_age_type", KR_PC_CFG_PSEC_AGE_TYPE, 52, KR_PC_FLAG_PSEC_AGE_TYPE, 16591},
        {"psec_sticky", KR_PC_CFG_PSEC_STICKY, 56, KR_PC_FLAG_PSEC_STICKY, 16592},
        {"sgid", KR_PC_CFG_SGID, 60, KR_PC_FLAG_SGID, 16593},
        {"vlan_vxlan_map", KR_PC_CFG_VLAN_VXLAN_MAP, 64, KR_PC_FLAG_VLAN_VXLAN_MAP, 16600},
        {"pinned_sgids", KR_PC_CFG_PINNED_SGIDS, 8256, KR_PC_FLAG_PINNED_SGIDS, 16594},
        {"vlan_list", KR_PC_CFG_VLAN_LIST, 8384, KR_PC_FLAG_VLAN_LIST, 16585},
        {"pvlan_list", KR_PC_CFG_PVLAN_LIST, 12480, KR_PC_FLAG_PVLAN_LIST, 16586},
        {"flags", KR_PC_CFG_FLAGS, 16576, 0, 0},
        {"dhcps_trust", KR_PC_CFG_DHCPS_TRUST, 20672, KR_PC_FLAG_DHCPS_TRUST, 16595},
        {"dhcps_rate", KR_PC_CFG_DHCPS_RATE, 20676, KR_PC_FLAG_DHCPS_RATE, 16596},
        {"dai_trust", KR_PC_CFG_DAI_TRUST, 20680, KR_PC_FLAG_DAI_TRUST, 16597},
        {"dai_rate", KR_PC_CFG_DAI_RATE, 20684, KR_PC_FLAG_DAI_RATE, 16598},
        {"dai_burst", KR_PC_CFG_DAI_BURST, 20688, KR_PC_FLAG_DAI_RATE, 16598},
        {"ipsg_state", KR_PC_CFG_IPSG_STATE, 20692, KR_PC_FLAG_IPSG_STATE, 16599},
        {"lisp_enable", KR_PC_CFG_LISP_ENABLE, 20693, KR_PC_FLAG_LISP, 16601},
        {"lisp_gateway", KR_PC_CFG_LISP_GATEWAY, 20696, KR_PC_FLAG_LISP, 16601},
        {"lisp_mask", KR_PC_CFG_LISP_MASK, 20700, KR_PC_FLAG_LISP, 16601},
        {"iscsi_mp", KR_PC_CFG_ISCSI_MP, 20704, KR_PC_FLAG_ISCSI_MP, 16602},
        {"uufb_override", KR_PC_CFG_UUFB_OVERRIDE, 20708, KR_PC_FLAG_UUFB_OVERRIDE, 16603},
        {"l2lisp", KR_PC_CFG_L2LISP, 20712, KR_PC_FLAG_L2LISP, 16604},
        {"l3vnservice", KR_PC_CFG_L3VNSERVICE, 20716, KR_PC_FLAG_L3VNSERVICE, 16605},
        {"automac_learning_disable", KR_PC_CFG_AUTOMAC_DISABLE, 20720, KR_PC_FLAG_AUTOMAC_DISABLE, 16606},
        {"dis_loop_cfg", KR_PC_CFG_DIS_LOOP_CFG, 20724, KR_PC_FLAG_DIS_LOOP_CFG, 16607},
        {"vns_org", KR_PC_CFG_VNS_ORG, 20748, KR_PC_FLAG_VNS_ORG, 16608},
        {"service_bind", KR_PC_CFG_SERVICE_BIND, 20764, KR_PC_FLAG_SERVICE_BIND, 16609},
        {"service_path_index", KR_PC_CFG_SERVICE_PATH, 20766, KR_PC_FLAG_SERVICE_BIND, 16609},
        {"sgt", KR_PC_CFG_SGT, 20768, KR_PC_FLAG_SGT, 16610},
        {"multi_mac_capable", KR_PC_CFG_MULTI_MAC, 20788, KR_PC_FLAG_MULTI_MAC, 16612},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.value, f.expect_value);
        EXPECT_EQ(f.flag, f.expect_flag);
    }
    EXPECT_EQ(KR_PORT_CONFIG_SIZE, 20792u);
}

TEST_F(PortConfig, WholeFlagBlockRunsEveryStepInOrderThroughTheRealSetters)
{
    kr_port_entry_t *e = create(kVeth, KR_PORT_TYPE_VIRT);
    ASSERT_NE(e, nullptr);
    attach(e, VMKSIM_PORT_VNIC, "vm.eth0");
    make_bd(30);
    u32(KR_PC_CFG_LTL, kVeth);
    u32(KR_PC_CFG_PORT_MODE, 4);
    u32(KR_PC_CFG_ADMIN_STATE, 2);
    u32(KR_PC_CFG_PORT_VLAN, 30);
    u32(KR_PC_CFG_UUFB_OVERRIDE, 1);
    u32(KR_PC_CFG_AUTOMAC_DISABLE, 1);
    u32(KR_PC_CFG_SGID, KR_NO_SUB_GROUP);
    rec_[KR_PC_CFG_VLAN_LIST + 30] = 1;
    for (uint32_t i = 0; i < KR_PC_MAX_SUB_GROUPS; i++) u32(KR_PC_CFG_PINNED_SGIDS + 4 * i, i == 0 ? 3 : 32);
    u32(KR_PC_CFG_DIS_LOOP_CFG, 1);
    u32(KR_PC_CFG_DIS_LOOP_CFG + 20, 0xA5A5A5A5);
    rec_[KR_PC_CFG_DHCPS_TRUST] = 1;
    u32(KR_PC_CFG_DHCPS_RATE, 15);
    rec_[KR_PC_CFG_DAI_TRUST] = 1;
    u32(KR_PC_CFG_DAI_RATE, 20);
    u32(KR_PC_CFG_DAI_BURST, 3);
    rec_[KR_PC_CFG_IPSG_STATE] = 1;
    // LISP off: a LISP port would take the default configuration over the
    // mode and VLAN steps checked below (its own test is the overlay's).
    rec_[KR_PC_CFG_LISP_ENABLE] = 0;
    u32(KR_PC_CFG_LISP_GATEWAY, 0x0A000001);
    u32(KR_PC_CFG_LISP_MASK, 0xFFFFFF00);
    rec_[KR_PC_CFG_VNS_ORG] = 1;
    rec_[KR_PC_CFG_SERVICE_BIND] = 1;
    kr_put_le16(rec_.data() + KR_PC_CFG_SERVICE_PATH, 9);
    kr_put_le16(rec_.data() + KR_PC_CFG_SGT, 0x1234);
    rec_[KR_PC_CFG_MULTI_MAC] = 1;
    u32(KR_PC_CFG_L3VNSERVICE, 1);
    // The whole block, as a port channel's teardown sends it.
    std::fill(rec_.begin() + KR_PC_CFG_FLAGS, rec_.begin() + KR_PC_CFG_FLAGS + 4096, 1);
    // The service data path's layer-3 interfaces, with room for this one.
    kr_vns_sdp_l3_xface_table_t services{};
    kr_vns_sdp_l3_xface_table = &services;
    dp_test::log_clear();

    // DHCP snooping's rates start their policers on the platform's timers.
    vmk_TimerQueueCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
    ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
    EXPECT_EQ(apply(kVeth), 0) << "every setter succeeds";
    kr_vns_sdp_l3_xface_table = nullptr;

    const std::vector<std::string> order = {
        "Port MTU Change", "Port Autoneg Change", "Port Duplex Change", "Port Speed Change",
        "Port Admin State Change", "Port PC LTL Change", "Port Mode Change",
        "Port auto static mac learning disable Change for LTL 100", "Port Interface VLAN Change 30",
        "Port VLAN List Change", "Port PVLAN List Change", "Psec Enable Change", "Psec Max Address Change",
        "Psec Aging Time Change", "Psec Aging Type Change", "Psec Sticky Change", "Port DHCPS trust Change",
        "Port DHCPS rate Change", "Port DAI trust Change", "Port DAI rate Change",
        "Port Vxlan vlan map Change for LTL 100", "Port IPSG state Change", "Port SGID Change for LTL 100",
        "Port pinned SGID Change for LTL 100", "Port LISP Config Change",
        "Port iscsi multipath enable Change for LTL 100", "Port UUFB Override Change for LTL 100",
        "Port L2 LISP enable Change for LTL 100", "Port L3 VNSERVICE enable Change for LTL 100",
        "Port dis-loop-detect config change for LTL 100", "Port SGT Change", "Port multi mac capability changed",
    };
    EXPECT_EQ(steps(), order);
    EXPECT_EQ(dp_test::log_count("Ignoring MTU change for LTL 100"), 1) << "a virtual port keeps its MTU";
    EXPECT_EQ(dp_test::log_count("Ignore Port SGID Change for LTL 100 (non-PHY LTL)"), 1);
    EXPECT_EQ(dp_test::log_count("configuration completed with retval 0"), 1);

    // The port became a layer-3 service interface of its host interface's name.
    EXPECT_EQ(services.count, 1);
    EXPECT_EQ(services.xface[0].ltl, kVeth);
    EXPECT_STREQ(services.xface[0].name, "vm.eth0");
    EXPECT_EQ(e->l3_vnservice_if, 1u);
    // DHCP snooping's own setters, each asked for the record's LTL.
    const kr_dhcps_port_policy_table_t &dhcps = *kr_dhcps_port_policy_table_ptr;
    EXPECT_EQ(dhcps.dhcp[kVeth].dhcp_trust, 1);
    EXPECT_EQ(dhcps.dhcp[kVeth].dhcp_rate, 15u);
    EXPECT_EQ(dhcps.dhcp[kVeth].dhcp_policer_on, 1);
    EXPECT_EQ(dhcps.dai[kVeth].dai_trust, 1);
    EXPECT_EQ(dhcps.dai[kVeth].dai_rate, 20u);
    EXPECT_EQ(dhcps.dai[kVeth].dai_burst, 3u);
    EXPECT_EQ(dhcps.ipsg_enable[kVeth], 1);
    EXPECT_NE(e->ingress_stages & (1u << 3), 0u) << "source guard runs stage 3";
    kr_dhcps_cleanup_config();
    vmk_TimerQueueDestroy(kr_timer_queue);
    kr_timer_queue = nullptr;
    // The overlay's own setter, asked to disable a port that is no LISP port.
    EXPECT_EQ(kr_is_port_lisp(kVeth), 0);
    // The service insertion's own setters: the organisation flag, and the
    // binding to the record's service path.
    EXPECT_EQ(e->vns_org, 1);
    EXPECT_EQ(e->svc_path_index, 9);
    EXPECT_NE(e->ingress_stages & (1u << 2), 0u);
    EXPECT_EQ(dp_test::log_count("SDP-PPCFG : failed"), 0);
    EXPECT_EQ(e->sgt, 0x1234) << "the security-group tag's own setter";
    EXPECT_EQ(dp_test::log_count("kr_wqs_sxp_set_sgt returned"), 0);
    // The setters' flags stay.
    for (size_t f : {KR_PC_FLAG_L3VNSERVICE, KR_PC_FLAG_DHCPS_TRUST, KR_PC_FLAG_DHCPS_RATE, KR_PC_FLAG_DAI_TRUST, KR_PC_FLAG_DAI_RATE, KR_PC_FLAG_IPSG_STATE,
                     KR_PC_FLAG_PORT_MODE, KR_PC_FLAG_LISP, KR_PC_FLAG_L2LISP, KR_PC_FLAG_PORT_VLAN, KR_PC_FLAG_UUFB_OVERRIDE, KR_PC_FLAG_PINNED_SGIDS,
                     KR_PC_FLAG_DIS_LOOP_CFG, KR_PC_FLAG_VNS_ORG, KR_PC_FLAG_SERVICE_BIND, KR_PC_FLAG_SGT,
                     KR_PC_FLAG_MULTI_MAC})
        EXPECT_EQ(rec_[f], 1) << f;

    // What the real setters left in the port table, in the control-plane view.
    EXPECT_EQ(e->cp_info.port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(e->tag_native, 1) << "mode 4: trunk with its native VLAN tagged";
    EXPECT_EQ(e->cp_info.native_vlan, 30);
    EXPECT_EQ(e->cp_info.admin_state, 2);
    EXPECT_EQ(e->priv_info.admin_state, 2) << "the private view keeps its unset value";
    EXPECT_EQ(e->uufb_override, 1);
    EXPECT_EQ(e->automac_learning_disable, 1);
    EXPECT_EQ(e->pinned_sgids_dov[0], 3u);
    EXPECT_EQ(kr_get_le32(e->dis_loop_cfg + 20), 0xA5A5A5A5u);
    EXPECT_EQ(e->multi_mac_capable, 1);
}

TEST_F(PortConfig, StopStepsEndTheSequenceWithTheirStatus)
{
    struct Case {
        const char *name;
        size_t flag;   // the failing step's flag
        int rc;
    };
    const Case cases[] = {
        {"mode setter", KR_PC_FLAG_PORT_MODE, KR_DPA_STATUS_NO_ENTRY},
        {"interface VLAN setter", KR_PC_FLAG_PORT_VLAN, KR_DPA_STATUS_BAD_ARG},
        {"private-VLAN list", KR_PC_FLAG_PVLAN_LIST, KR_DPA_STATUS_NO_ENTRY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        kr_port_entry_t *e = create(kVeth, KR_PORT_TYPE_VIRT);
        ASSERT_NE(e, nullptr);
        u32(KR_PC_CFG_LTL, kVeth);
        if (c.flag == KR_PC_FLAG_PORT_MODE) u32(KR_PC_CFG_PORT_MODE, 9);   // no such mode
        if (c.flag == KR_PC_FLAG_PORT_VLAN) u32(KR_PC_CFG_PORT_VLAN, 0);   // no such VLAN
        if (c.flag == KR_PC_FLAG_PVLAN_LIST) {
            // A promiscuous port whose bridge domain is gone: its add to the domain fails.
            ASSERT_EQ(put(kr_set_port_mode, kVeth, KR_PORT_MODE_PVLAN_PROM), 0);
            e->hw_bd = 77;
        }
        flag(c.flag);
        u32(KR_PC_CFG_ADMIN_STATE, 2);
        flag(KR_PC_FLAG_ADMIN_STATE);   // before: stays applied
        u32(KR_PC_CFG_UUFB_OVERRIDE, 1);
        flag(KR_PC_FLAG_UUFB_OVERRIDE);   // after: not applied
        EXPECT_EQ(apply(kVeth), c.rc);
        EXPECT_EQ(rec_[c.flag], 0) << "the failing step's flag is cleared";
        EXPECT_EQ(e->cp_info.admin_state, 2);
        EXPECT_EQ(e->uufb_override, 0);
        EXPECT_EQ(rec_[KR_PC_FLAG_UUFB_OVERRIDE], 1);
        EXPECT_EQ(dp_test::log_count("configuration completed with retval " + std::to_string(c.rc)), 1);
    }
}

TEST_F(PortConfig, TheFirstFailureGivesTheStatus)
{
    kr_port_entry_t *up = create(kUplink, KR_PORT_TYPE_PHYS);
    ASSERT_NE(up, nullptr);
    u32(KR_PC_CFG_LTL, kUplink);
    u32(KR_PC_CFG_SGID, 33);
    flag(KR_PC_FLAG_SGID);
    flag(KR_PC_FLAG_PINNED_SGIDS);   // only traced on an uplink: the status stays
    EXPECT_EQ(apply(kUplink), KR_DPA_STATUS_BAD_ARG);
    EXPECT_EQ(rec_[KR_PC_FLAG_SGID], 0);
    EXPECT_EQ(dp_test::log_count("Ignore Port pinned SGID Change for LTL 20 (non-virtual LTL)"), 1);
    // A later setter that succeeds does not hide it: the agent must learn that
    // the record was not applied whole. The other steps still run.
    flag(KR_PC_FLAG_SGID);
    u32(KR_PC_CFG_MTU, 9000);
    flag(KR_PC_FLAG_MTU);
    flag(KR_PC_FLAG_MULTI_MAC);
    EXPECT_EQ(apply(kUplink), KR_DPA_STATUS_BAD_ARG);
    EXPECT_EQ(rec_[KR_PC_FLAG_SGID], 0);
    EXPECT_EQ(up->cp_info.mtu, 9000u);
    EXPECT_GE(dp_test::log_count("PORTTABLE_ISCSI_ERR kr_set_port_config(24): kr_set_port_sub_grp_id returned 2"), 2);
}

TEST_F(PortConfig, AdminStateAloneOnlyWhileTheLinkIsDown)
{
    struct Case {
        const char *name;
        uint32_t link, admin;
        const char *expect;
    };
    // The link is the host device's: down while the uplink has none.
    const Case cases[] = {
        {"link down, admin up", KR_PORT_STATE_DOWN, KR_PORT_STATE_UP, "Setting only the admin state"},
        {"link down, admin down", KR_PORT_STATE_DOWN, KR_PORT_STATE_DOWN, "Setting both the admin and link_state"},
        {"link up, admin up", KR_PORT_STATE_UP, KR_PORT_STATE_UP, "Setting both the admin and link_state"},
    };
    kr_port_entry_t *up = create(kUplink, KR_PORT_TYPE_PHYS);
    ASSERT_NE(up, nullptr);
    u32(KR_PC_CFG_LTL, kUplink);
    flag(KR_PC_FLAG_ADMIN_STATE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link == KR_PORT_STATE_UP) attach(up, VMKSIM_PORT_UPLINK, "vmnic3");
        u32(KR_PC_CFG_ADMIN_STATE, c.admin);
        dp_test::log_clear();
        EXPECT_EQ(apply(kUplink), 0);
        EXPECT_EQ(dp_test::log_count(c.expect), 1);
        EXPECT_EQ(up->cp_info.admin_state, c.admin);
    }
}

TEST_F(PortConfig, ModesNativeTaggingAndBridgeDomains)
{
    kr_port_entry_t *e = create(kVeth, KR_PORT_TYPE_VIRT);
    ASSERT_NE(e, nullptr);
    uint32_t bd10 = make_bd(10), bd20 = make_bd(20);
    join(bd10, kVeth);
    join(bd20, kVeth);
    u32(KR_PC_CFG_LTL, kVeth);
    u32(KR_PC_CFG_PORT_MODE, 4);
    flag(KR_PC_FLAG_PORT_MODE);
    EXPECT_EQ(apply(kVeth), 0);
    EXPECT_EQ(e->port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(e->tag_native, 1);
    // Trunk, an all-zero VLAN list: out of every VLAN's domain, into none.
    EXPECT_FALSE(in_bd(bd10, kVeth));
    EXPECT_FALSE(in_bd(bd20, kVeth));
    rec_[KR_PC_CFG_VLAN_LIST + 20] = 1;
    u32(KR_PC_CFG_PORT_MODE, 1);
    EXPECT_EQ(apply(kVeth), 0);
    EXPECT_EQ(e->tag_native, 0) << "a plain trunk turns tagging off again";
    EXPECT_FALSE(in_bd(bd10, kVeth));
    EXPECT_TRUE(in_bd(bd20, kVeth)) << "the forwarding VLAN's domain";
}

TEST_F(PortConfig, RefusalsChangeNothing)
{
    create(kVeth, KR_PORT_TYPE_VIRT);
    u32(KR_PC_CFG_LTL, kVeth);
    flag(KR_PC_FLAG_UUFB_OVERRIDE);
    u32(KR_PC_CFG_UUFB_OVERRIDE, 1);
    for (uint32_t ltl : {kVeth | P, kVeth | A, 569u, kVeth + 1}) EXPECT_EQ(apply(ltl), 2) << ltl;
    EXPECT_EQ(kr_set_port_config(kVeth, nullptr), 2);
    EXPECT_EQ(kr_get_valid_port_entry(kVeth)->uufb_override, 0);
    EXPECT_EQ(dp_test::log_count("kr_set_port_config"), 0) << "refusals write nothing";
    // Without flags: nothing changes, status 0, only the opening and completion messages.
    std::vector<uint8_t> none(KR_PORT_CONFIG_SIZE, 0);
    kr_put_le32(none.data(), kVeth);
    dp_test::log_clear();
    EXPECT_EQ(kr_set_port_config(kVeth, none.data()), 0);
    EXPECT_EQ(dp_test::log_lines().size(), 3u) << "opening, no BD change, completion";
}

// The record's steps act on its own LTL: a record whose LTL is not the
// argument's would act on another port, or on a view the argument check
// refuses; it is refused whole with one error.
TEST_F(PortConfig, ARecordForAnotherPortIsRefusedWhole)
{
    create(kVeth, KR_PORT_TYPE_VIRT);
    create(kVeth + 1, KR_PORT_TYPE_VIRT);
    flag(KR_PC_FLAG_UUFB_OVERRIDE);
    u32(KR_PC_CFG_UUFB_OVERRIDE, 1);
    flag(KR_PC_FLAG_DHCPS_TRUST);
    rec_[KR_PC_CFG_DHCPS_TRUST] = 1;
    for (uint32_t rec_ltl : {kVeth + 1, kVeth | P, kVeth | A, 0u}) {
        SCOPED_TRACE(rec_ltl);
        u32(KR_PC_CFG_LTL, rec_ltl);
        dp_test::log_clear();
        EXPECT_EQ(apply(kVeth), KR_DPA_STATUS_BAD_ARG);
        EXPECT_EQ(dp_test::log_count("PORTTABLE_INV_ARGS kr_set_port_config: the record's LTL " +
                                     std::to_string(rec_ltl) + " is not LTL 100"),
                  1);
        EXPECT_EQ(kr_get_valid_port_entry(kVeth)->uufb_override, 0);
        EXPECT_EQ(kr_get_valid_port_entry(kVeth + 1)->uufb_override, 0);
    }
}

}  // namespace
