// The host stand-in and rq9v around a data-path test.
#include "host_env.h"

#include <gtest/gtest.h>

#include "dravik.h"
#include "plessor.h"
#include "unit/dp_notify_tap.h"
#include "rq9v.h"

namespace dp_test {

namespace {

int accept_switch(uint32_t, wyr_switch_rec_t *) { return 0; }
int accept_port(uint32_t, wyr_port_state_t *) { return 0; }
uint32_t accept_max(int32_t) { return 0; }
// Frames a test sends into the switch are left to the host, which releases them.
int refuse_list(uint32_t, void *, uint32_t) { return -1; }
const wyr_switch_hooks_t kAccepting = {nullptr, accept_switch, nullptr, accept_port, nullptr,    nullptr,
                                       nullptr, nullptr,       refuse_list, nullptr, nullptr,    nullptr,
                                       nullptr, nullptr,       nullptr,     accept_max};

vmk_LockDomainID g_rq9v_domain = VMK_LOCKDOMAIN_INVALID;
vmk_HeapID g_modules_heap = VMK_INVALID_HEAP_ID;
uint32_t g_next_mac = 1;

}  // namespace

void host_start()
{
    // rq9v makes the lock domain the data path's locks belong in; the test's
    // data path has made its own already and keeps using it.
    // In one process the modules share one module id, and plessor makes its
    // heap the module's heap: the data path's later allocations (its port
    // locks) must not come from a heap that plessor's stop destroys.
    vmk_LockDomainID data_path = kr_dp_lock_class;
    vmk_HeapID data_path_heap = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    ASSERT_NO_FATAL_FAILURE(plessor_start());   // its devices are the switch's device ports
    ASSERT_EQ(rq9v_module_start(), 0);
    g_rq9v_domain = kr_dp_lock_class;
    kr_dp_lock_class = data_path;
    g_modules_heap = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    vmk_ModuleSetHeapID(vmk_ModuleCurrentID, data_path_heap);
    ASSERT_EQ(wyr_register_switch_hooks(&kAccepting), 0);
    ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
}

void host_stop()
{
    for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
    wyr_unregister_switch_hooks();
    vmk_LockDomainID data_path = kr_dp_lock_class;
    vmk_HeapID data_path_heap = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    kr_dp_lock_class = g_rq9v_domain;
    vmk_ModuleSetHeapID(vmk_ModuleCurrentID, g_modules_heap);
    EXPECT_EQ(rq9v_module_stop(), 0);
    plessor_stop();
    kr_dp_lock_class = data_path;
    vmk_ModuleSetHeapID(vmk_ModuleCurrentID, data_path_heap);
}

vmk_PortID host_port(vmksim_PortKind kind, const std::string &name)
{
    vmksim_PortSpec desc;
    desc.kind = kind;
    desc.clientName = name;
    desc.mac[0] = 0x02;
    desc.mac[5] = (uint8_t)g_next_mac++;
    vmk_PortID id = 0;
    EXPECT_EQ(vmksim_PortCreate("dvs0", desc, &id), VMK_OK) << name;
    EXPECT_EQ(vmksim_PortConnect(id), VMK_OK) << name;
    EXPECT_EQ(vmksim_PortEnable(id), VMK_OK) << name;
    return id;
}

bool host_port_vlan(vmk_PortID port, uint16_t vlan)
{
    vmksim_PortInfo info;
    if (!vmksim_PortGetInfo(port, &info)) return false;
    return vmk_VLANBitmapGet(info.vlanBitmap, vlan) != VMK_FALSE;
}

uint32_t host_port_vlan_updates(vmk_PortID port)
{
    vmksim_PortInfo info;
    return vmksim_PortGetInfo(port, &info) ? info.vlanUpdates : 0;
}

size_t host_mgmt_frames()
{
    size_t n = 0;
    for (vmk_PortID p : vmksim_Ports("dvs0")) {
        vmksim_PortInfo info;
        if (vmksim_PortGetInfo(p, &info) && info.kind == VMKSIM_PORT_MGMT) n += vmksim_PortCollect(p).size();
    }
    return n;
}

}  // namespace dp_test
