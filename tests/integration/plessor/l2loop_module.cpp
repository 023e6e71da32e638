// kr_l2loop: a test peer loaded into vmkhost beside the four modules. It
// makes a portset of its own whose switch sends every frame back out of the
// port it came from, connects layer-2 devices 0 to 7 of plessor as its ports
// (device 8 stays without one), and serves a device "kr_l2loop" whose ioctl 1
// queues a notification frame of 'arg' bytes on plessor's device 0, the
// status in the ioctl's result.
#include <cstring>

#include "plessor.h"
#include "vmkapi.h"
#include "vmkapi_pkt.h"
#include "vmkapi_port.h"
#include "vmksim_port.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

namespace {

constexpr const char *kClass = "kr_l2loop";
constexpr const char *kPortset = "l2loop";
constexpr uint32_t kPorts = 8;
constexpr uint32_t kFrameMax = 2048;

vmk_PortID g_ports[kPorts];
vmk_CharDev g_dev = VMK_INVALID_CHARDEV;

VMK_ReturnStatus dispatch(vmk_Portset *, vmk_PktList list, vmk_PortID source)
{
    vmk_PktListInternal out;
    vmk_PktListInit(&out);
    vmk_PktListAppend(&out, list);
    vmk_PortOutput(source, &out, VMK_FALSE);
    vmk_PktListReleaseAllPkts(&out);
    return VMK_OK;
}
VMK_ReturnStatus accept(vmk_Portset *, vmk_PortID) { return VMK_OK; }
VMK_ReturnStatus link_up(vmk_Portset *, vmk_PortID port) { return vmk_PortUnblock(port); }
void nothing(vmk_Portset *, vmk_PortID) {}
VMK_ReturnStatus deactivate(vmk_Portset *ps)
{
    for (vmk_PortID &p : g_ports) {
        if (p != 0) plessor_remove_device(vmk_PortsetName(ps), p, 1);
        p = 0;
    }
    return VMK_OK;
}
const vmk_PortsetOps kOps = {0, deactivate, dispatch, accept, nothing, link_up, nothing, nullptr, nullptr, nullptr,
                             nullptr, nullptr};

VMK_ReturnStatus activate(vmk_Portset *ps)
{
    VMK_ReturnStatus st = vmk_PortsetInstallOps(ps, &kOps);
    if (st != VMK_OK) return st;
    char name[32];
    for (vmk_PortID &p : g_ports) p = plessor_add_device(ps, name);
    return VMK_OK;
}

VMK_ReturnStatus loop_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, vmk_UserVA arg, int32_t *result)
{
    if (cmd != 1 || arg > kFrameMax) return VMK_BAD_PARAM;
    uint8_t frame[kFrameMax];
    for (uint32_t i = 0; i < arg; i++) frame[i] = static_cast<uint8_t>(arg + i);
    *result = static_cast<int32_t>(plessor_notify_write_packet(frame, arg));
    return VMK_OK;
}
const vmk_CharDevOps kDevOps = {nullptr, nullptr, loop_ioctl, nullptr, nullptr, nullptr};

}  // namespace

VMK_MODULE_EXPORT int init_module(void)
{
    if (vmk_PortsetClassRegister(kClass, vmk_ModuleCurrentID, activate) != VMK_OK) return -1;
    vmk_CharDevRegisterProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&props.name, "kr_l2loop");
    props.ops = &kDevOps;
    if (vmk_CharDevRegister(&props, &g_dev) != VMK_OK || vmksim_PortsetCreate(kPortset, kClass, 16) != VMK_OK) {
        if (g_dev != VMK_INVALID_CHARDEV) vmk_CharDevUnregister(g_dev);
        vmk_PortsetClassUnregister(kClass);
        return -1;
    }
    return 0;
}

VMK_MODULE_EXPORT int cleanup_module(void)
{
    vmksim_PortsetDestroy(kPortset);
    vmk_CharDevUnregister(g_dev);
    vmk_PortsetClassUnregister(kClass);
    return 0;
}
