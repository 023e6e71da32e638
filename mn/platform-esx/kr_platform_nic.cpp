// An uplink NIC's VLAN handling over the host's uplink calls.
#include "kr_platform_dp.h"
#include "vmkapi.h"

uint32_t kr_platform_nic_vlan_group_size(void *device) { return vmk_UplinkVLANGroupSize(device); }

int kr_platform_vlan_group_alloc(void *, void *) { return 0; }

int kr_platform_vlan_group_dealloc(void *, void *) { return 0; }

int kr_platform_set_nic_mode(void *device, uint32_t mode, void *group)
{
    if (device == nullptr || group == nullptr) return -1;
    return (int)vmk_UplinkVLANGroupRegister(device, mode, group);
}
