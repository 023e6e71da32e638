// What the host switch tests share: the data path's tables started per case
// with the host port tables at their load values and the virtual ports made,
// the notifications sent to the agent, and the log lines of the module.
#pragma once

#include "plessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "unit/dp_notify_tap.h"
#include "kr_host_ports.h"
#include "kr_placeholders.h"
#include "krcard.h"
#include "krbd.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "rq9v.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace hostports_test {

using dp_test::log_clear;
using dp_test::log_count;
using dp_test::log_lines;

// One notification to the agent as device 0 of the layer-2 device module
// queued it.
struct Notice {
    uint32_t type;
    std::vector<uint8_t> data;
};
// The notifications so far: what device 0 queued is moved in at every look.
inline std::vector<Notice> &notices()
{
    static std::vector<Notice> v;
    for (dp_test::notice_t &n : dp_test::notify_take()) v.push_back({n.type, std::move(n.data)});
    return v;
}

// What the agent does once a port attached, through the handlers of the
// data path's operations (43, 6, 74): the port becomes an access port of
// 'vlan', joins its bridge domain and forwards in it.
inline void agent_forward(uint32_t ltl, uint16_t vlan = 1)
{
    uint8_t word[4];
    kr_put_le32(word, vlan);
    ASSERT_EQ(kr_set_port_native_vlan(ltl, word), 0) << "ltl " << ltl;
    uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    ASSERT_NE(hwbd, 0u) << "no bridge domain for VLAN " << vlan;
    kr_put_le32(word, ltl);
    ASSERT_EQ(kr_add_bd_port(hwbd, word), 0u) << "ltl " << ltl;
    kr_port_cbl_state_t state{};
    state.vlan = vlan;
    state.state = KR_CBL_FWD;
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    kr_port_cbl_state_encode(&state, rec);
    ASSERT_EQ(kr_set_port_cbl_state(ltl, rec), 0) << "ltl " << ltl;
}

class HostTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_placeholder_reset();
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "host port tables", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true,
                                                  .destroy_ports = true}));
        kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
        kr_host_port_tables_reset();
        ASSERT_EQ(kr_virtual_linecard_init(), 0);
        memset(&kr_veth_vns_plessor, 0, sizeof kr_veth_vns_plessor);
        memset(&kr_veth_arp_plessor, 0, sizeof kr_veth_arp_plessor);
        memset(kr_switch_uuid_cache, 0, sizeof kr_switch_uuid_cache);
        kr_placeholder_reset();
        dp_test::notify_tap_start();
        notices().clear();
        kr_debug_print_dravik = KR_DEBUG_ALL;
        log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_dravik = KR_DEBUG_DEFAULT;
        dp_test::dp_stop();
        kr_host_port_tables_reset();
        kr_placeholder_reset();
    }
};

// The same with the host around it: rq9v started with a hook table (the
// module's own unless a test gives another) and the switch's portset "dvs0"
// activated, whose ports the test makes; frames then go in and out through
// the host's ports.
class HostSwitch : public ::testing::Test {
protected:
    void start(const wyr_switch_hooks_t *hooks, const dp_test::dp_parts_t &parts)
    {
        kr_placeholder_reset();
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_EQ(vmk_ModuleRegister(&dravik_module_id, VMK_API_VERSION_2_2), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(dp_test::plessor_start());   // its devices are the switch's device ports
        ASSERT_EQ(rq9v_module_start(), 0);
        rq9v_domain_ = kr_dp_lock_class;   // the data path's start makes a domain of its own
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(parts));
        kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
        kr_host_port_tables_reset();
        ASSERT_EQ(kr_virtual_linecard_init(), 0);
        memset(&kr_veth_vns_plessor, 0, sizeof kr_veth_vns_plessor);
        memset(&kr_veth_arp_plessor, 0, sizeof kr_veth_arp_plessor);
        memset(kr_veth_plessor_table, 0, sizeof kr_veth_plessor_table);
        ASSERT_EQ(wyr_register_switch_hooks(hooks), 0);
        ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
        dp_test::notify_tap_start();
        notices().clear();
        kr_debug_print_dravik = KR_DEBUG_ALL;
        log_clear();
    }
    void TearDown() override
    {
        for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
        kr_debug_print_dravik = KR_DEBUG_DEFAULT;
        wyr_unregister_switch_hooks();
        dp_test::dp_stop();
        kr_host_port_tables_reset();
        kr_dp_lock_class = rq9v_domain_;
        EXPECT_EQ(rq9v_module_stop(), 0);
        dp_test::plessor_stop();
        while (dravik_switch_use_held > 0) {
            vmk_ModuleDecUseCount(dravik_module_id);
            dravik_switch_use_held--;
        }
        vmk_ModuleUnregister(dravik_module_id);
        kr_placeholder_reset();
    }
    // A port of the host, connected and linked up unless told otherwise; with
    // agent_ set, a linked-up port is then configured as the agent would (on VLAN 1).
    vmk_PortID host_port(vmksim_PortKind kind, const char *name, const uint8_t mac[6], bool up = true)
    {
        vmksim_PortSpec desc;
        desc.kind = kind;
        desc.clientName = name;
        memcpy(desc.mac, mac, 6);
        vmk_PortID id = 0;
        EXPECT_EQ(vmksim_PortCreate("dvs0", desc, &id), VMK_OK);
        if (up) {
            EXPECT_EQ(vmksim_PortConnect(id), VMK_OK);
            EXPECT_EQ(vmksim_PortEnable(id), VMK_OK);
            if (agent_) forward(id);
        }
        return id;
    }

    // The agent's configuration of an attached host port (VLAN 1 unless told).
    static void forward(vmk_PortID port, uint16_t vlan = 1)
    {
        uint32_t ltl = kr_port_dev_to_ltl(port);
        ASSERT_NE(ltl, 0u) << "port " << port << " has no LTL";
        agent_forward(ltl, vlan);
    }

    vmk_LockDomainID rq9v_domain_ = VMK_LOCKDOMAIN_INVALID;
    bool agent_ = false;
};

}  // namespace hostports_test
