// PLACEHOLDERS for the platform NIC layer as the port settings call it, until
// the layer is built: every setter fails, every reader answers that the host
// reports nothing, unless a test sets a result.
#include <string>

#include "kr_placeholders.h"
#include "krport_nic_neighbours.h"

// Stands in for the NIC layer by turning each call into a placeholder record plus a fixed answer.
// Most functions build their detail text here, so a record reads "dev 1500" for a device and "none
// 1500" for a null one, and the pointer itself is never dereferenced. Setters that return a status
// answer -1 by default and the readers of link, speed, duplex and autonegotiation answer 0, while
// void setters just leave their record.
static std::string dev_detail(const void *device, uint32_t value)
{
    return std::string(device != nullptr ? "dev " : "none ") + std::to_string(value);
}

int kr_platform_set_link_state(void *device, uint32_t state)
{
    return (int)kr_placeholder_fail("kr_platform_set_link_state", -1, dev_detail(device, state).c_str());
}

uint32_t kr_platform_get_link_state(void *device)
{
    return (uint32_t)kr_placeholder_fail("kr_platform_get_link_state", 0, dev_detail(device, 0).c_str());
}

void kr_platform_set_mtu(void *device, uint32_t mtu)
{
    kr_placeholder_call("kr_platform_set_mtu", dev_detail(device, mtu).c_str());
}

uint32_t kr_platform_get_speed(void *device)
{
    return (uint32_t)kr_placeholder_fail("kr_platform_get_speed", 0, dev_detail(device, 0).c_str());
}

int kr_platform_get_duplex(void *device)
{
    return (int)kr_placeholder_fail("kr_platform_get_duplex", 0, dev_detail(device, 0).c_str());
}

int kr_platform_get_autoneg(void *device)
{
    return (int)kr_placeholder_fail("kr_platform_get_autoneg", 0, dev_detail(device, 0).c_str());
}

int kr_platform_set_speed(void *device, uint32_t code)
{
    return (int)kr_placeholder_fail("kr_platform_set_speed", -1, dev_detail(device, code).c_str());
}

int kr_platform_set_duplex(void *device, uint32_t code)
{
    return (int)kr_placeholder_fail("kr_platform_set_duplex", -1, dev_detail(device, code).c_str());
}

void kr_platform_set_autoneg(void *device, uint32_t code)
{
    kr_placeholder_call("kr_platform_set_autoneg", dev_detail(device, code).c_str());
}

int kr_platform_set_nic_settings(void *device, const kr_nic_settings_t *settings)
{
    // Null settings are recorded as zeros, so the detail keeps its shape: speed 3 and duplex 1 on
    // a device give "dev 3 1", null settings "dev 0 0".
    std::string detail = dev_detail(device, settings != nullptr ? settings->speed : 0) + " " +
                         std::to_string(settings != nullptr ? settings->duplex : 0);
    return (int)kr_placeholder_fail("kr_platform_set_nic_settings", -1, detail.c_str());
}

int kr_platform_get_nic_link_params(uint32_t port_id, kr_nic_link_params_t *out)
{
    // The output is filled before the failure is returned, so a caller that ignores the -1 still
    // reads fixed values and not uninitialized memory.
    if (out != nullptr) *out = {0, 255, 65535, 2, 255};
    return (int)kr_placeholder_fail("kr_platform_get_nic_link_params", -1, std::to_string(port_id).c_str());
}

int kr_platform_status_sw_vlan(void) { return (int)kr_placeholder_call("kr_platform_status_sw_vlan"); }
int kr_platform_force_sw_vlan(void) { return (int)kr_placeholder_fail("kr_platform_force_sw_vlan", 1); }
int kr_platform_clear_sw_vlan(void) { return (int)kr_placeholder_fail("kr_platform_clear_sw_vlan", 1); }

int kr_platform_get_dev_name(void *device, char *buf, uint32_t len)
{
    // Leaves an empty string behind the failure, so a caller that prints the name regardless finds
    // a terminated buffer. A zero length writes nothing.
    if (buf != nullptr && len > 0) buf[0] = '\0';
    return (int)kr_placeholder_fail("kr_platform_get_dev_name", 1, dev_detail(device, 0).c_str());
}
