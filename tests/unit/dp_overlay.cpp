// This host's VTEPs for the tests that need them.
#include "dp_overlay.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kr_bytes.h"
#include "krlisp.h"
#include "krlisp_ctrl.h"
#include "krport_link.h"
#include "krporttable.h"
#include "vmksim_port.h"

namespace dp_test {

namespace {

uint32_t g_devices[KR_MAX_LTL + 1];
std::map<uint32_t, vmk_PortID> g_host_ports;   // LTL -> host port, while its portset lives
std::vector<uint32_t> g_listed;

// Sends the value as four little-endian bytes: 1 lists the interface, 0 takes it out.
uint32_t call_626(uint32_t ltl, uint32_t value)
{
    uint8_t b[4];
    kr_put_le32(b, value);
    return (uint32_t)kr_l2lisp_set_interface(ltl, b);
}

}  // namespace

void overlay_start()
{
    // Handles from an earlier run are forgotten, so overlay_vteps makes new host ports.
    g_host_ports.clear();
    g_listed.clear();
    ASSERT_EQ(kr_lisp_init(), 0u);
    ASSERT_EQ(kr_lispdb_init(), 0);
}

void overlay_stop()
{
    g_listed.clear();
    // The reverse of the order in overlay_start.
    kr_lispdb_exit();
    kr_lisp_exit();
}

void overlay_vteps(const std::vector<uint32_t> &ips)
{
    // The old interfaces go before new ones are listed, so that 'ips' fill the slots in their own
    // order.
    for (uint32_t ltl : g_listed) EXPECT_EQ(call_626(ltl, 0), 0u) << ltl;
    g_listed.clear();
    for (uint32_t i = 0; i < ips.size(); i++) {
        const uint32_t ltl = overlay_vtep_ltl(i);
        if (kr_get_valid_port_entry(ltl) == nullptr) {
            uint8_t t[4];
            kr_put_le32(t, KR_PORT_TYPE_VIRT);
            ASSERT_EQ(kr_create_port(ltl, t), 0) << ltl;
        }
        // A new LTL gets the value 0 here, meaning no port yet. Being a reference, it puts the
        // handle from vmksim_PortCreate straight into the map. A handle that vmksim_PortGetInfo no
        // longer knows is replaced too.
        vmk_PortID &port = g_host_ports[ltl];
        vmksim_PortInfo info;
        if (port == 0 || !vmksim_PortGetInfo(port, &info)) {
            vmksim_PortSpec desc;
            desc.kind = VMKSIM_PORT_VMKNIC;
            desc.clientName = "vmk" + std::to_string(ltl);
            desc.mac[0] = 0x02;
            // Only the low byte of the LTL is kept: 520 is 0x208 and gives 0x08.
            desc.mac[5] = (uint8_t)ltl;
            ASSERT_EQ(vmksim_PortCreate("dvs0", desc, &port), VMK_OK);
            ASSERT_EQ(vmksim_PortConnect(port), VMK_OK);
            ASSERT_EQ(vmksim_PortEnable(port), VMK_OK);
        }
        g_devices[ltl] = port;
        ASSERT_EQ(kr_set_port_platform_device(ltl, &g_devices[ltl]), 0);
        kr_get_valid_port_entry(ltl)->automac_learning_disable = 1;
        uint8_t up[4];
        kr_put_le32(up, 1);
        ASSERT_EQ(kr_set_port_admin_state(ltl, up), 0);
        ASSERT_EQ(call_626(ltl, 1), 0u);
        uint8_t rec[KR_L2LISP_SET_IP_SIZE] = {};
        kr_put_le32(rec, ips[i]);
        ASSERT_EQ(kr_l2lisp_set_xface_ip(ltl, rec), 0u);
        // Remembered so that the next call can take this interface out.
        g_listed.push_back(ltl);
    }
}

}  // namespace dp_test
