// The host card record: built MAC addresses, the string rules, the domain and
// card-number paths, the system values, the heartbeat, agent restarts, the
// supervisor link ports, the supervisor's uptime and the NIC names.
#include "ports_test_util.h"
#include "stun_recorder.h"
#include "unit/host_env.h"
#include "vmksim_dvs.h"
#include "unit/dp_log_reader.h"

namespace {

using ports_test::DataPath;

class Card : public DataPath {
protected:
    ports_test::StunRecorder stun_;
    static int set_u32(int (*fn)(uint32_t, const void *), uint32_t value, uint32_t arg = 0)
    {
        uint8_t buf[4];
        kr_put_le32(buf, value);
        return fn(arg, buf);
    }
    // The calls that the domain and card-number paths make.
    static std::vector<std::string> link_calls()
    {
        std::vector<std::string> out;
        out.insert(out.end(), filter_calls().size(), "kr_set_or_clear_ctrl_pkt_netqueue_filters");
        // The tunnel module is told last.
        for (const ports_test::StunRecorder::Call &c : ports_test::StunRecorder::calls())
            if (c.first == "dravik_stun_set_domain_id") out.push_back(c.first);
        return out;
    }
    // The set flags of the uplinks' receive-filter passes since the last log clear.
    static std::vector<std::string> filter_calls()
    {
        const std::string mark = "kr_set_or_clear_ctrl_pkt_netqueue_filters: set_flag=";
        std::vector<std::string> out;
        for (const std::string &l : dp_test::log_lines()) {
            size_t at = l.find(mark);
            if (at != std::string::npos) out.push_back(l.substr(at + mark.size(), 1));
        }
        return out;
    }
    // The supervisor-link ports' MAC updates, by their traces.
    void SetUp() override
    {
        DataPath::SetUp();
        saved_debug_ = kr_debug_print_krporttable;
        kr_debug_print_krporttable |= KR_PORT_LVL_TRACE;
    }
    void TearDown() override
    {
        kr_debug_print_krporttable = saved_debug_;
        DataPath::TearDown();
    }
    uint32_t saved_debug_ = 0;
};

std::string mac_text(const uint8_t *m)
{
    char text[18];
    snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

TEST_F(Card, HostAndFixedMacAddresses)
{
    ASSERT_EQ(set_u32(kr_set_card_domain, 0x123), 0);
    ASSERT_EQ(set_u32(kr_set_card_number, 5), 0);
    struct Case {
        bool fixed;
        uint32_t arg;
        const char *mac;
    };
    const Case cases[] = {
        {false, 1, "02:C4:19:11:23:05"}, {false, 2, "02:C4:19:21:23:05"}, {false, 0x12, "02:C4:19:21:23:05"},
        {false, 6, "02:C4:19:61:23:05"}, {true, 2, "02:C4:19:90:00:02"},  {true, 0x1ABCD, "02:C4:19:91:AB:CD"},
        {true, 0xF00001, "02:C4:19:90:00:01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        uint8_t mac[6] = {};
        ASSERT_EQ(c.fixed ? kr_get_card_fixed_mac_address(c.arg, mac) : kr_get_card_mac_address(c.arg, mac), 0);
        EXPECT_EQ(mac_text(mac), c.mac);
    }
    EXPECT_EQ(kr_get_card_mac_address(1, nullptr), 2);
}

TEST_F(Card, StringRules)
{
    const std::string s47(47, 'u'), s48(48, 'u'), s127(127, 'v'), s128(128, 'v');
    struct Case {
        const char *name;
        int (*set)(uint32_t, const void *, uint32_t *);
        uint32_t arg;
        std::string text;
        int rc;
    };
    const Case cases[] = {
        {"uuid of 47", kr_set_card_uuid, 3, s47, 0},
        {"uuid of 48", kr_set_card_uuid, 4, s48, 2},
        {"empty name", kr_set_card_name, 0, "", 0},
        {"switch name of 48", kr_set_card_switch_name, 0, s48, 2},
        {"version of 127", kr_set_card_version, 1, s127, 0},
        {"version of 128", kr_set_card_version, 1, s128, 2},
        {"version of another kind", kr_set_card_version, 2, "x", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> in(c.text.begin(), c.text.end());
        in.push_back(0);
        uint32_t len = (uint32_t)in.size();
        EXPECT_EQ(c.set(c.arg, in.data(), &len), c.rc);
    }
    EXPECT_EQ(read_u32(kr_get_card_uuid_type, 0), std::make_pair(0, 3u));   // the refused write kept it
    char out[128];
    uint32_t size = 47;
    EXPECT_EQ(kr_get_card_uuid(0, out, &size), 2);   // not larger than the string
    size = 48;
    ASSERT_EQ(kr_get_card_uuid(0, out, &size), 0);
    EXPECT_EQ(std::string(out), s47);
    size = 128;
    ASSERT_EQ(kr_get_card_version(1, out, &size), 0);
    EXPECT_EQ(std::string(out), s127);
    EXPECT_EQ(kr_get_card_version(3, out, &size), 2);
    EXPECT_EQ(kr_get_card_uuid(0, out, nullptr), 2);
    // A write is measured within the call's length: an unterminated string ends there.
    uint32_t len = 5;
    ASSERT_EQ(kr_set_card_switch_alias(0, "aliasXXXXX", &len), 0);
    size = 48;
    ASSERT_EQ(kr_get_card_switch_alias(0, out, &size), 0);
    EXPECT_STREQ(out, "alias");
}

TEST_F(Card, DomainChanges)
{
    struct Case {
        uint32_t domain;
        int rc;
        std::vector<std::string> calls;
        int unlearned;   // the supervisor-link ports whose old MACs are unlearned
    };
    const std::string filters = "kr_set_or_clear_ctrl_pkt_netqueue_filters", tell = "dravik_stun_set_domain_id";
    const Case cases[] = {
        {100, 0, {tell}, 0},
        {200, 0, {filters, filters, tell}, 2},
        {200, 0, {tell}, 0},
        {4096, 2, {}, 0},
        {0, 0, {tell}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain);
        dp_test::log_clear();
        ports_test::StunRecorder::calls().clear();
        EXPECT_EQ(set_u32(kr_set_card_domain, c.domain), c.rc);
        EXPECT_EQ(link_calls(), c.calls);
        EXPECT_EQ(dp_test::log_count("kr_unlearn_one_stun_ltl_mac_addr: Domaind id changed, Unlearning MAC"),
                  c.unlearned);
    }
    EXPECT_EQ(read_u32(kr_get_card_domain, 0), std::make_pair(0, 0u));
    ASSERT_EQ(set_u32(kr_set_card_domain, 100), 0);
    dp_test::log_clear();
    ASSERT_EQ(set_u32(kr_set_card_domain, 200), 0);
    EXPECT_EQ(filter_calls(), (std::vector<std::string>{"0", "1"})) << "cleared for the old domain, set for the new";
    EXPECT_EQ(ports_test::StunRecorder::details("dravik_stun_set_domain_id").back(), "200");
    EXPECT_EQ(kr_set_card_domain(0, nullptr), 2);
}

TEST_F(Card, CardNumberChanges)
{
    const std::string filters = "kr_set_or_clear_ctrl_pkt_netqueue_filters";
    struct Case {
        uint32_t number;
        int rc;
        std::vector<std::string> calls;
        const char *old_mac;   // the old card number's MAC the ports unlearn, or null
    };
    const Case cases[] = {
        {0, 0, {}, nullptr},
        {7, 0, {filters, filters}, "00"},
        {7, 0, {}, nullptr},
        {256, 2, {}, nullptr},
        {0, 0, {filters, filters}, "07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        dp_test::log_clear();
        ports_test::StunRecorder::calls().clear();
        EXPECT_EQ(set_u32(kr_set_card_number, c.number), c.rc);
        EXPECT_EQ(link_calls(), c.calls);
        // LTL 10 and 12 learn their new MACs and unlearn those of the old number.
        const int changed = c.old_mac != nullptr ? 1 : 0;
        EXPECT_EQ(dp_test::log_count("kr_update_one_stun_ltl_mac_addr: LTL 10, VLAN"), changed);
        EXPECT_EQ(dp_test::log_count("kr_update_one_stun_ltl_mac_addr: LTL 12, VLAN"), changed);
        if (c.old_mac != nullptr) {
            EXPECT_EQ(dp_test::log_count(std::string(":") + c.old_mac + " on LTL 10 VLAN"), 1);
            EXPECT_EQ(dp_test::log_count(std::string(":") + c.old_mac + " on LTL 12 VLAN"), 1);
        }
    }
}

TEST_F(Card, MaximaAndVlans)
{
    ASSERT_EQ(set_u32(kr_set_card_max_ports, 32, 1), 0);
    ASSERT_EQ(set_u32(kr_set_card_max_ports, 300, 2), 0);
    EXPECT_EQ(set_u32(kr_set_card_max_ports, 1, 3), 2);
    EXPECT_EQ(read_u32(kr_get_card_max_ports, 255), std::make_pair(0, 332u));
    EXPECT_EQ(read_u32(kr_get_card_max_ports, 2), std::make_pair(0, 300u));
    EXPECT_EQ(read_u32(kr_get_card_max_ports, 3).first, 2);
    EXPECT_EQ(set_u32(kr_set_card_control_vlan, 4096), 2);
    EXPECT_EQ(set_u32(kr_set_card_packet_vlan, 4095), 0);
    EXPECT_EQ(read_u32(kr_get_card_packet_vlan, 0), std::make_pair(0, 4095u));
    EXPECT_EQ(kr_set_card_host_mgmt_vlan(0), 2);
    EXPECT_EQ(kr_set_card_host_mgmt_vlan(4096), 2);
    EXPECT_EQ(kr_set_card_host_mgmt_vlan(10), 0);
    EXPECT_EQ(kr_set_card_host_mgmt_ltl(48), 2);
    EXPECT_EQ(kr_set_card_host_mgmt_ltl(561), 2);
    EXPECT_EQ(kr_set_card_host_mgmt_ltl(560), 0);
    EXPECT_EQ(read_u32(kr_get_port_link_up_timer_interval, 0), std::make_pair(0, 5u));
}

TEST_F(Card, SystemValues)
{
    auto set = [](uint32_t which, uint64_t v) {
        uint8_t buf[8];
        kr_put_le64(buf, v);
        return kr_set_card_system_info(which, buf);
    };
    auto record = [] {
        uint8_t rec[KR_CARD_SYSINFO_SIZE];
        memset(rec, 0xAA, sizeof(rec));
        EXPECT_EQ(kr_get_card_system_info(0, rec), 0);
        return std::vector<uint8_t>(rec, rec + sizeof(rec));
    };
    std::vector<uint8_t> r = record();
    EXPECT_EQ(kr_get_le16(r.data()), (uint16_t)kr_platform_cpus());
    EXPECT_EQ(kr_get_le16(r.data() + 2), (uint16_t)kr_platform_cpu_cores());
    EXPECT_EQ(kr_get_le16(r.data() + 6), 0);
    EXPECT_EQ(set(2, 65), 2);
    EXPECT_EQ(kr_get_le16(record().data() + 2), (uint16_t)kr_platform_cpu_cores());
    EXPECT_EQ(set(2, 4), 0);
    EXPECT_EQ(set(3, 2), 0);
    EXPECT_EQ(set(4, 0x123456789ull), 0);
    EXPECT_EQ(set(5, 9), 0);
    r = record();
    EXPECT_EQ(kr_get_le16(r.data() + 2), 4);
    EXPECT_EQ(kr_get_le16(r.data() + 4), 2);
    EXPECT_EQ(kr_get_le64(r.data() + 8), 0x123456789ull);
    uint32_t cpus = 0;
    EXPECT_EQ(kr_get_card_cpus(&cpus), 0);
    EXPECT_EQ(cpus, kr_platform_cpus());
}

TEST_F(Card, HeartbeatTellsTheHostOnlyWithADomain)
{
    ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    struct HostStop {
        ~HostStop() { dp_test::host_stop(); }
    } host_stop;
    auto reported = [] {
        uint32_t status = 0;
        std::string message;
        if (!vmksim_DVSHostStatus("dvs0", &status, &message)) return std::string("none");
        return std::to_string(status) + " " + message;
    };
    ASSERT_EQ(set_u32(kr_set_dpa_heartbeat, 1), 0);   // from 0: changes, but no domain
    EXPECT_EQ(reported(), "none");
    ASSERT_EQ(set_u32(kr_set_card_domain, 9), 0);
    ASSERT_EQ(set_u32(kr_set_dpa_heartbeat, 1), 0);   // unchanged
    EXPECT_EQ(reported(), "none");
    uint32_t word = kr_debug_print_krcard;
    kr_debug_print_krcard |= KR_PORT_LVL_INFO;
    ASSERT_EQ(set_u32(kr_set_dpa_heartbeat, 0x100), 0);
    kr_debug_print_krcard = word;
    EXPECT_EQ(reported(), "0 Up");
    EXPECT_EQ(read_u32(kr_get_dpa_heartbeat, 0), std::make_pair(0, 0u));   // the low byte
    EXPECT_TRUE(ring_contains("Clearing DP heartbeat indicator (also needed for vmotion)"));
}

TEST_F(Card, AgentRestartsAreCounted)
{
    for (uint32_t expected = 0; expected < 3; expected++) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(read_u32(kr_incr_dpa_init, 0), std::make_pair(0, expected));
        EXPECT_EQ(ring_contains("DPA Restart(1) detected by DP."), expected >= 1);
    }
    EXPECT_EQ(kr_incr_dpa_init(0, nullptr), -1);
}

TEST_F(Card, SupervisorLinkPorts)
{
    const uint8_t a[6] = {0, 1, 2, 3, 4, 5}, b[6] = {0, 1, 2, 3, 4, 6}, c[6] = {9, 9, 9, 9, 9, 9};
    uint8_t mac[6];
    memcpy(mac, a, 6);
    ASSERT_EQ(kr_set_card_pri_dov_mac(0, mac), 0);
    ASSERT_EQ(kr_set_card_active_dov_pkt_mac(a), 0);
    ASSERT_EQ(kr_set_card_active_dov_mgmt_mac(b), 0);
    EXPECT_EQ(kr_set_card_dov_lveth(a, 50), 0);
    EXPECT_EQ(kr_get_card_pri_dov_lveth(), 50u);
    EXPECT_EQ(kr_get_card_pri_dov_pkt_lveth(), 0u);
    EXPECT_EQ(kr_set_card_dov_lveth(b, 51), 0);
    EXPECT_EQ(kr_get_card_pri_dov_mgmt_lveth(), 51u);
    EXPECT_EQ(kr_set_card_dov_lveth(c, 52), 1);
    EXPECT_EQ(kr_unset_card_dov_lveth(a), 0);
    EXPECT_EQ(kr_get_card_pri_dov_lveth(), 0u);
    EXPECT_EQ(kr_unset_card_dov_lveth(c), 1);
    EXPECT_EQ(ports_test::StunRecorder::details("switch_cmd_stun_set_cp_aipc_mac"), std::vector<std::string>{"00:01:02:03:04:05"});

    kr_card_clear_card_info();
    EXPECT_EQ(kr_get_card_pri_dov_mac(0, mac), 0);
    EXPECT_EQ(mac_text(mac), "FF:FF:FF:FF:FF:FF");
    EXPECT_EQ(mac_text(kr_card.cp_multicast_mac), "FF:FF:FF:FF:FF:FF");
    EXPECT_EQ(mac_text(kr_card.stby_dov_ctrl_mac), "FF:FF:FF:FF:FF:FF");
    EXPECT_EQ(kr_card.version[1][0], 0);
    EXPECT_EQ(ports_test::StunRecorder::details("switch_cmd_stun_set_cp_aipc_mac_secondary"),
              std::vector<std::string>{"ff:ff:ff:ff:ff:ff"});
}

TEST_F(Card, SupervisorUptimeRunsOnFromTheLastReport)
{
    ASSERT_TRUE(vmksim_ClockUseVirtual(10000000));
    ASSERT_EQ(set_u32(kr_set_dov_uptime, 0xFFFFFF00u), 0);
    ASSERT_TRUE(vmksim_ClockAdvance(1000000));
    EXPECT_EQ(read_u32(kr_get_dov_uptime, 0), std::make_pair(0, 0xFFFFFF00u + 1000u));
    ASSERT_TRUE(vmksim_ClockAdvance(1000));
    EXPECT_EQ(read_u32(kr_get_dov_uptime, 0), std::make_pair(0, 0xFFFFFF00u + 1001u));   // wraps
    uint8_t t[8];
    kr_put_le64(t, 5000000000ull);
    ASSERT_EQ(kr_set_dov_time_at_startup(0, t), 0);
    ASSERT_EQ(kr_get_dov_time(0, t), 0);
    EXPECT_EQ(kr_get_le64(t), 5000000000ull + (uint32_t)(0xFFFFFF00u + 1001u));
    ASSERT_TRUE(vmksim_ClockUseReal());
}

TEST_F(Card, NicNames)
{
    uint32_t len = 7;
    EXPECT_EQ(kr_set_port_pnic_name(32, "vmnic32", &len), 2);
    ASSERT_EQ(kr_set_port_pnic_name(3, "vmnic3", &len), 0);
    char out[64];
    EXPECT_EQ(kr_get_port_pnic_name(32, out), 2);
    ASSERT_EQ(kr_get_port_pnic_name(3, out), 0);
    EXPECT_STREQ(out, "vmnic3");
    std::string longer(80, 'n');
    len = 81;
    ASSERT_EQ(kr_set_port_pnic_name(4, longer.c_str(), &len), 0);
    ASSERT_EQ(kr_get_port_pnic_name(4, out), 0);
    EXPECT_EQ(std::string(out), std::string(63, 'n'));
}

TEST_F(Card, TunnelModeAndSavedSlot)
{
    EXPECT_EQ(read_u32(kr_get_card_tunnel_mode, 0), std::make_pair(0, 0xFFFFFFFFu));
    EXPECT_EQ(read_u32(kr_get_card_l3_ctrl_ltl, 0), std::make_pair(0, 0xDEADBEEFu));   // not in layer-3 mode
    EXPECT_EQ(kr_stun_switch_dov(1), 0);
    uint32_t len = 3;
    ASSERT_EQ(kr_set_card_switch_name(0, "dvs", &len), 0);
    ASSERT_EQ(set_u32(kr_set_card_number, 12), 0);
    uint8_t ignored[4] = {};
    vmksim_DVSStoreClear();
    EXPECT_EQ(kr_save_card_data(0, ignored), 0);
    // The text with its NUL, as the switch's host state.
    char got[32] = {};
    uint32_t n = 0;
    ASSERT_EQ(vmk_DVSHostPropGet("dvs", "com.velmora.wyr.host.state", got, sizeof got, &n), VMK_OK);
    EXPECT_EQ(std::string(got, n), std::string("slot 12\n", 9));
    vmksim_DVSStoreClear();
}

}  // namespace
