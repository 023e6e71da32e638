// The switch and host hooks: switch states 0 to 3 and the others, host
// states, an uplink's link changes and the notifications they send, a port's
// status, the asynchronous-event mark, and the zero-MAC reports with their
// 60-second timer.
#include "hostports_test_util.h"
#include "krplatform_vmk.h"
#include "vmksim.h"

namespace {

using namespace hostports_test;

class Hooks : public HostTables {
protected:
    void SetUp() override
    {
        HostTables::SetUp();
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_EQ(vmk_ModuleRegister(&dravik_module_id, VMK_API_VERSION_2_2), VMK_OK);
        dravik_switch_use_held = 0;
        pnic_ports_count = 0;
        use_pnic_host_opaque_data = 0;
        // A switch's creation builds the NIC map and its destruction keeps it,
        // as the module keeps it while loaded: each case starts without one.
        memset(kr_pnic_name_table, 0, sizeof kr_pnic_name_table);
        dravik_pnicmap_init();
        // A portset of the host to register the switch's properties for.
        ASSERT_EQ(vmk_PortsetClassRegister("hooks-test", vmk_ModuleCurrentID, [](vmk_Portset *) -> VMK_ReturnStatus { return VMK_OK; }),
                  VMK_OK);
        ASSERT_EQ(vmksim_PortsetCreate("dvs-ps", "hooks-test"), VMK_OK);
        ASSERT_EQ(vmk_PortsetAcquireByName("dvs-ps", VMK_PORTSET_IMMUTABLE, &portset_), VMK_OK);
        vmk_PortsetRelease(portset_);
    }
    void TearDown() override
    {
        while (dravik_switch_use_held > 0) {
            vmk_ModuleDecUseCount(dravik_module_id);
            dravik_switch_use_held--;
        }
        vmk_ModuleUnregister(dravik_module_id);
        vmksim_FailClear();
        memset(kr_pnic_name_table, 0, sizeof kr_pnic_name_table);
        dravik_pnicmap_init();
        vmksim_PortsetDestroy("dvs-ps");
        vmk_PortsetClassUnregister("hooks-test");
        HostTables::TearDown();
    }
    wyr_switch_rec_t switch_rec(const char *data = nullptr)
    {
        wyr_switch_rec_t r{};
        r.switch_name = "dvs-ps";
        strcpy(r.switch_uuid, "50 2a 7f 1e 00 01");
        r.data = data;
        r.data_len = data != nullptr ? (uint32_t)strlen(data) + 1 : 0;   // the host counts the NUL
        r.portset = portset_;
        return r;
    }
    vmk_Portset *portset_ = nullptr;
    static std::vector<uint32_t> notice_types()
    {
        std::vector<uint32_t> out;
        for (const Notice &n : notices()) out.push_back(n.type);
        return out;
    }
};

TEST_F(Hooks, SwitchCreatedAndDestroyed)
{
    strncpy(kr_pnic_name_table[0], "vmnic0", 63);
    strncpy(kr_pnic_name_table[1], "vmnic7", 63);
    pnic_ports_count = 2;
    wyr_switch_rec_t rec = switch_rec();
    ASSERT_EQ(wyr_switch_state(WYR_SWITCH_CREATED, &rec), 0);
    EXPECT_STREQ(kr_switch_uuid_cache, "50 2a 7f 1e 00 01");
    EXPECT_EQ(kr_card.dvs_status, 1u);
    EXPECT_EQ(vmksim_ModuleUseCount("dravik"), 1);
    EXPECT_EQ(kr_pnic_count, 2);
    EXPECT_EQ(pnic_array[1].slot, 7u);
    EXPECT_TRUE(notices().empty()) << "no notification at creation";

    // Ports of every range: a channel goes, an uplink marked for reuse on
    // connect and the virtual entries stay in use.
    ASSERT_EQ(kr_phys_port_table_add(0x100, nullptr, "vmnic7"), 24u);
    ASSERT_EQ(kr_veth_port_table_add(3, 0x200, nullptr), 52u);
    uint8_t chan[4];
    kr_put_le32(chan, KR_PORT_TYPE_CHAN);
    ASSERT_EQ(kr_create_port(561, chan), 0);
    kr_card.domain_id = 12;
    notices().clear();
    ASSERT_EQ(wyr_switch_state(WYR_SWITCH_DESTROYED, &rec), 0);
    EXPECT_EQ(kr_card.dvs_status, 0u);
    EXPECT_EQ(kr_card.domain_id, 0u);
    EXPECT_STREQ(kr_card.switch_alias, "");
    EXPECT_EQ(kr_switch_uuid_cache[0], 0);
    EXPECT_EQ(vmksim_ModuleUseCount("dravik"), 0);
    ASSERT_EQ(notice_types(), (std::vector<uint32_t>{12, 4}));
    EXPECT_EQ(notices()[0].data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(notices()[1].data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(kr_get_valid_port_entry(561), nullptr);
    EXPECT_NE(kr_get_valid_port_entry(24), nullptr);
    EXPECT_NE(kr_get_valid_port_entry(52), nullptr);
    EXPECT_NE(kr_get_valid_port_entry(49 + 299), nullptr);
    EXPECT_EQ(kr_get_port_platform_device(52), &kr_veth_port_table[3]) << "its settings are kept for the next switch";

    // A created switch that the host cannot count.
    vmksim_FailNext("vmk_ModuleIncUseCount", VMK_FAILURE);
    EXPECT_EQ(wyr_switch_state(WYR_SWITCH_CREATED, &rec), -1);
    EXPECT_EQ(log_count("Unable to increase module use count for dravik"), 1);
    EXPECT_EQ(vmksim_ModuleUseCount("dravik"), 0);
}

TEST_F(Hooks, SwitchConfigurationAliasAndOtherStates)
{
    ASSERT_EQ(kr_phys_port_table_add(0x100, nullptr, "vmnic1"), 18u);
    kr_phys_port_update_vm_info(0x100, "vmnic1", "uplink-pg");
    ASSERT_EQ(kr_veth_port_table_add(0, 0x200, nullptr), 49u);
    kr_veth_port_update_vm_info(0x200, "vm1", "vm-pg", "uuid");
    const std::string profiles = "data-version 1.0\nprofile vm-pg access 5\nprofile uplink-pg trunk 10\nend-version 1.0\n";
    struct Case {
        const char *name;
        std::string text;
        int result;
        std::vector<std::string> applied;
    };
    const Case cases[] = {
        {"applied: every port group again", profiles, 0, {"18 uplink-pg", "49 vm-pg"}},
        {"unchanged", profiles, 0, {}},
        {"invalid: no profile line", "data-version 1.0\nend-version 1.0\n", -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        wyr_switch_rec_t rec = switch_rec(c.text.c_str());
        EXPECT_EQ(wyr_switch_state(WYR_SWITCH_CONFIG, &rec), c.result);
        EXPECT_EQ(profiles_applied(), c.applied);
    }

    wyr_switch_rec_t alias = switch_rec("Production DVS");
    EXPECT_EQ(wyr_switch_state(WYR_SWITCH_ALIAS, &alias), 0);
    EXPECT_STREQ(kr_card.switch_name, "Production DVS");
    EXPECT_STREQ(kr_card.switch_alias, "dvs-ps");
    EXPECT_STREQ(kr_card.switch_uuid, "50 2a 7f 1e 00 01");
    char name[64];
    EXPECT_EQ(kr_platform_get_switch_name(name, sizeof name), 0u);
    EXPECT_STREQ(name, "dvs-ps");
    EXPECT_EQ(kr_platform_get_switch_name(name, 6), 0xFFFFFFFFu) << "a buffer the alias fills";

    EXPECT_EQ(wyr_switch_state(7, &alias), 0);
    wyr_switch_rec_t nameless = switch_rec();
    nameless.switch_name = nullptr;
    EXPECT_EQ(wyr_switch_state(WYR_SWITCH_CONFIG, &nameless), -1);
    EXPECT_EQ(wyr_switch_state(WYR_SWITCH_CREATED, nullptr), -1);
    EXPECT_EQ(log_count("wyr_switch_state 0 failed with NULL switchname"), 1);
}

TEST_F(Hooks, HostStates)
{
    struct Case {
        uint32_t state;
        const char *data;
        uint32_t len;
        int result;
    };
    const Case cases[] = {
        {WYR_HOST_REBOOT, "slot 9", 7, 0},
        {WYR_HOST_CONFIG, "slot 9", 7, 0},
        {WYR_HOST_CONFIG, "host data", 9, -1},   // no NUL within the length
        {9, "slot 9", 7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + c.data);
        kr_card.card_number = 0;
        wyr_host_rec_t rec{"dvs-ps", c.data, c.len};
        EXPECT_EQ(wyr_host_state(c.state, &rec), c.result);
        EXPECT_EQ(kr_card.card_number, c.state == WYR_HOST_CONFIG && c.result == 0 ? 9u : 0u);
    }
    EXPECT_EQ(wyr_host_state(WYR_HOST_CONFIG, nullptr), -1);
    // The host configuration text goes to the host opaque data's parse.
    wyr_host_rec_t init{"dvs-ps", "init=0", 7};
    EXPECT_EQ(wyr_host_state(WYR_HOST_DATA, &init), 0);
    wyr_host_rec_t other{"dvs-ps", "host data", 9};
    EXPECT_EQ(wyr_host_state(WYR_HOST_DATA, &other), -1) << "not a host configuration text";
}

TEST_F(Hooks, LinkChangesNotifyOnlyWhatChanged)
{
    ASSERT_EQ(kr_phys_port_table_add(0x100, nullptr, "vmnic2"), 19u);
    kr_phys_port_entry_t &e = kr_phys_port_table[2];
    struct Step {
        const char *name;
        uint32_t duplex, speed, state;
        bool notified;
    };
    const Step steps[] = {
        {"first report", 1, 10000, 1, true},
        {"the same again", 1, 10000, 1, false},
        {"speed", 1, 1000, 1, true},
        {"down", 1, 1000, 2, true},
        {"down again", 1, 1000, 2, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        notices().clear();
        wyr_link_rec_t rec{0x100, 0, s.duplex, s.speed, s.state};
        wyr_link_change(&rec);
        EXPECT_EQ(e.link_reported, 1u);
        EXPECT_EQ(e.link_state, s.state);
        EXPECT_EQ(e.port_up_notified, s.state == 1 ? 0u : 1u);
        ASSERT_EQ(notices().size(), s.notified ? 1u : 0u);
        if (s.notified) {
            EXPECT_EQ(notices()[0].type, 1u);
            ASSERT_EQ(notices()[0].data.size(), 16u);
            EXPECT_EQ(kr_get_le32(&notices()[0].data[0]), 19u);
            EXPECT_EQ(kr_get_le32(&notices()[0].data[4]), s.duplex);
            EXPECT_EQ(kr_get_le32(&notices()[0].data[8]), s.speed);
            EXPECT_EQ(kr_get_le32(&notices()[0].data[12]), s.state);
        }
    }
    // Not an uplink, or one without its LTL: nothing changes.
    wyr_link_rec_t other{0x999, 0, 0, 10, 1};
    wyr_link_change(&other);
    EXPECT_EQ(log_count("wyr_link_change: Cannot find physical port"), 1);
    e.ltl = 0;
    wyr_link_rec_t no_ltl{0x100, 0, 0, 10, 1};
    wyr_link_change(&no_ltl);
    EXPECT_EQ(log_count("wyr_link_change: Cannot find LTL for portID 00000100"), 1);
    EXPECT_EQ(e.speed, 1000u);
}

TEST_F(Hooks, PortStatusAndTheAsynchronousEventMark)
{
    ASSERT_EQ(kr_phys_port_table_add(0x100, nullptr, "vmnic2"), 19u);
    ASSERT_EQ(kr_veth_port_table_add(1, 0x200, nullptr), 50u);
    struct Case {
        uint32_t port_id;
        uint32_t admin, link;
    };
    const Case cases[] = {{0x100, 2, 2}, {0x200, 2, 1}, {0x999, 2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port_id);
        uint32_t admin = 0, link = 0;
        wyr_port_status(c.port_id, &admin, &link);
        EXPECT_EQ(admin, c.admin);
        EXPECT_EQ(link, c.link);
    }
    kr_phys_port_table[2].link_state = 1;
    kr_get_valid_port_entry(50)->admin_state = KR_PORT_STATE_UP;
    uint32_t admin = 0, link = 0;
    wyr_port_status(0x100, &admin, &link);
    EXPECT_EQ(link, 1u);
    wyr_port_status(0x200, &admin, &link);
    EXPECT_EQ(admin, 1u);

    EXPECT_EQ(dravik_async_event_hook(1), 0);
    EXPECT_EQ(kr_card.async_event_state, 1u);
    EXPECT_EQ(dravik_async_event_hook(0), 0);
    EXPECT_EQ(kr_card.async_event_state, 0u);
    EXPECT_EQ(kr_get_uplink_link_state(49), 1u);
    EXPECT_EQ(kr_get_uplink_link_state(20), 2u) << "no uplink there";
}

class ZeroMac : public Hooks {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));
        Hooks::SetUp();
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
    }
    void TearDown() override
    {
        kr_zero_mac_veth_timer_stop();
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        Hooks::TearDown();
        vmksim_ClockUseReal();
    }
    static void heartbeat(uint32_t beat)
    {
        uint8_t buf[4];
        kr_put_le32(buf, beat);
        kr_set_dpa_heartbeat(0, buf);
    }
};

TEST_F(ZeroMac, ReportsRestartTheWindowAndTheSyslogWaitsForTheAgent)
{
    ASSERT_EQ(kr_veth_port_table_add(4, 0x400, nullptr), 53u);
    ASSERT_EQ(kr_veth_port_table_add(5, 0x500, nullptr), 54u);
    kr_veth_port_update_vm_info(0x400, "web01.eth0", nullptr, nullptr);
    heartbeat(0);

    wyr_non_zero_mac_received(0x400);   // never reported zero: nothing, no timer
    EXPECT_EQ(kr_zero_mac_veth_timer_running, 0u);
    wyr_zero_mac_received(0x400);
    EXPECT_EQ(kr_veth_port_table[4].zero_mac, 1u);
    EXPECT_EQ(kr_zero_mac_veth_timer_running, 1u);
    ASSERT_TRUE(vmksim_ClockAdvance(59 * 1000000ull));
    wyr_zero_mac_received(0x500);   // restarts the 60 seconds
    ASSERT_TRUE(vmksim_ClockAdvance(59 * 1000000ull));
    EXPECT_EQ(kr_zero_mac_veth_timer_running, 1u);

    // Expiry without a live agent: the bytes stay, no syslog.
    ASSERT_TRUE(vmksim_ClockAdvance(2 * 1000000ull));
    EXPECT_EQ(kr_zero_mac_veth_timer_running, 0u);
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(log_count("PLFMESX_ZEROMAC_MSG kr_process_zero_mac_veth_timer: Not sending Zero mac syslog"), 1);
    EXPECT_EQ(kr_veth_port_table[4].zero_mac, 1u);

    // The next expiry with the agent alive sends one syslog per port.
    heartbeat(1);
    wyr_non_zero_mac_received(0x500);
    EXPECT_EQ(kr_veth_port_table[5].zero_mac, 0u);
    ASSERT_TRUE(vmksim_ClockAdvance(61 * 1000000ull));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].type, 8u);
    const char *text = reinterpret_cast<const char *>(&notices()[0].data[KR_SYSLOG_TEXT_OFF]);
    EXPECT_STREQ(text, "kr_process_zero_mac_veth_timer: 0 Mac provided by VM on Veth4 with clientName web01.eth0");
    EXPECT_STREQ(reinterpret_cast<const char *>(&notices()[0].data[KR_SYSLOG_TAG_OFF]), "dravik");
    EXPECT_EQ(kr_veth_port_table[4].zero_mac, 0u);

    wyr_zero_mac_received(0x999);   // no virtual slot: nothing
    EXPECT_EQ(kr_zero_mac_veth_timer_running, 0u);
}

TEST_F(ZeroMac, TimerStopsAndFailedStarts)
{
    kr_zero_mac_veth_timer_stop();   // never started: no cancel, no line
    EXPECT_EQ(log_count("PLFMESX_INV_PARAMS"), 0);
    kr_zero_mac_veth_timer_start();
    kr_zero_mac_veth_timer_start();   // armed already: the same timer
    EXPECT_EQ(kr_zero_mac_veth_timer_running, 1u);
    kr_zero_mac_veth_timer_stop();
    EXPECT_EQ(kr_zero_mac_veth_timer_running, 0u);
    ASSERT_TRUE(vmksim_ClockAdvance(61 * 1000000ull));
    EXPECT_EQ(log_count("Zero mac timer expires"), 0) << "cancelled";

    vmksim_FailNext("vmk_TimerSchedule", VMK_NO_RESOURCES);
    kr_uplink_timer_start();
    EXPECT_EQ(kr_uplink_timer_running, 0u);
    EXPECT_EQ(log_count("kr_uplink_timer_start: Error starting uplink timer"), 1);
    kr_uplink_timer_start();
    EXPECT_EQ(kr_uplink_timer_running, 1u);
    ASSERT_TRUE(vmksim_ClockAdvance(1000000));
    EXPECT_EQ(kr_uplink_timer_running, 0u) << "its expiry disarms it";
    kr_uplink_timer_stop();
}

}  // namespace
