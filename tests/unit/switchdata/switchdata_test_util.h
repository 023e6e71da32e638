// The data path as the switch-text, profile and port-VLAN tests need it,
// started per case: the port table, MAC table, bridge domains and private
// VLANs, the switch data with its profile list, the host with its portset so
// that ports have host devices, and a tunnel module that records what it is
// told. Traces of the switch data are on, so that tests can read what ran.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krdebug.h"
#include "krbd.h"
#include "krcard.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krstun_hooks.h"
#include "krswitchdata.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "unit/host_env.h"

namespace switchdata_test {

constexpr uint32_t P = KR_LTL_PRIV_FLAG;

// What the tunnel module was told, {hook, argument} in call order.
inline std::vector<std::pair<std::string, std::string>> &stun_calls()
{
    static std::vector<std::pair<std::string, std::string>> c;
    return c;
}
inline std::vector<std::string> stun_args(const std::string &hook)
{
    std::vector<std::string> out;
    for (const auto &c : stun_calls())
        if (c.first == hook) out.push_back(c.second);
    return out;
}

class SwitchData : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "switchdata tests", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true, .check_clean = true}));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        dp_test::notify_tap_start();
        ASSERT_EQ(kr_switch_data_init(), 0);
        saved_debug_ = kr_debug_print_krswitchdata;
        kr_debug_print_krswitchdata |= KR_LVL_DEBUG | KR_LVL_INFO;
        saved_card_ = kr_card;
        kr_ltl_l3_ctrl = kr_ltl_veth = 0;
        kr_profile_id = 0;
        stun_calls().clear();
        dp_test::log_clear();
    }
    void TearDown() override
    {
        if (hooked_) switch_cmd_stun_clear_registered_hooks();
        kr_switch_data_exit();
        kr_debug_print_krswitchdata = saved_debug_;
        kr_ltl_l3_ctrl = kr_ltl_veth = 0;
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
            if (kr_port_entry_t *e = kr_get_ltl_port_entry(ltl)) e->platform_device = nullptr;
        kr_card = saved_card_;
        dp_test::host_stop();
        dp_test::dp_stop();
    }

    // A tunnel module whose hooks record their arguments.
    void tunnel()
    {
        if (hooked_) return;
        kr_stun_hooks_t h{};
        h.set_tunnel_mode = [](const char *m) { return rec("mode", m); };
        h.set_cp_ip_addr = [](const char *a) { return rec("ip", a); };
        h.set_cp_ip_addr_secondary = [](const char *a) { return rec("ip2", a); };
        h.set_cp_aipc_mac_addr = [](const uint8_t *m) { return rec("mac", mac_text(m).c_str()); };
        h.set_cp_aipc_mac_addr_secondary = [](const uint8_t *m) { return rec("mac2", mac_text(m).c_str()); };
        h.set_l3control_if = [](const char *n) { rec("l3if", n != nullptr ? n : "(none)"); };
        switch_cmd_stun_register_hooks(&h);
        hooked_ = true;
    }
    static int rec(const char *hook, const char *arg)
    {
        stun_calls().emplace_back(hook, arg != nullptr ? arg : "(none)");
        return 0;
    }
    static std::string mac_text(const uint8_t *m)
    {
        char t[18];
        snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        return t;
    }

    static kr_port_entry_t *create(uint32_t ltl, uint32_t type)
    {
        uint8_t buf[4];
        kr_put_le32(buf, type);
        EXPECT_EQ(kr_create_port(ltl, buf), 0) << ltl;
        return kr_get_valid_port_entry(ltl);
    }
    // Gives 'entry' a connected host port named 'name' as its device.
    void attach(kr_port_entry_t *entry, vmksim_PortKind kind, const std::string &name)
    {
        devices_.push_back((int)dp_test::host_port(kind, name));
        entry->platform_device = &devices_.back();
    }
    // Runs a switch text given as lines ("\n" between them, NUL included).
    static int text(const std::string &t) { return dravik_switch_data_update(1, t.c_str(), (uint32_t)t.size() + 1); }
    static int host_text(const std::string &t)
    {
        return dravik_host_data_update(1, t.c_str(), (uint32_t)t.size() + 1);
    }
    static bool in_bd(uint32_t vlan, uint32_t ltl)
    {
        uint32_t hwbd = kr_vlan_to_hwbd(vlan);
        if (hwbd == 0) return false;
        uint8_t cursor[4];
        kr_put_le32(cursor, 0xFFFFFFFF);
        while (kr_get_next_bd_port(hwbd, cursor) == 0)
            if (kr_get_le32(cursor) == ltl) return true;
        return false;
    }
    static bool forwards_priv(uint32_t ltl, uint32_t vlan)
    {
        kr_port_cbl_state_t r{};
        r.vlan = (uint16_t)vlan;
        uint8_t rec[KR_PORT_CBL_STATE_SIZE];
        kr_port_cbl_state_encode(&r, rec);
        if (kr_get_port_cbl_state(ltl | P, rec) != 0) return false;
        kr_port_cbl_state_decode(rec, &r);
        return r.state == KR_CBL_FWD;
    }
    static kr_profile_t *profile(const char *name)
    {
        kr_profile_t *p = nullptr;
        EXPECT_EQ(kr_profile_lookup(&p, name), 1);
        return p;
    }
    // The notifications of 'type' since the last take, their data.
    static std::vector<std::vector<uint8_t>> notices_of(uint32_t type)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == type) out.push_back(n.data);
        return out;
    }

    bool hooked_ = false;
    uint32_t saved_debug_ = 0;
    kr_card_t saved_card_{};
    std::deque<int> devices_;
};

}  // namespace switchdata_test
