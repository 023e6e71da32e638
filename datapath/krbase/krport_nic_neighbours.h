// What the port settings call of the platform NIC layer, which is not built
// yet: the host port's link state, MTU, speed, duplex and auto-negotiation,
// an uplink's link parameters, the software VLAN switch and the device name.
// Placeholders in placeholders_port_nic.cpp until the layer's own header
// (kr_platform_nic.h) replaces this one; the declarations are the layer's.
#pragma once

#include <cstdint>

// 0, or -1 (no device, or the host refuses); nothing for a physical NIC.
int kr_platform_set_link_state(void *device, uint32_t state);
// The host's link state of the port, 0 without a device.
uint32_t kr_platform_get_link_state(void *device);
// Sets the MTU at the host; a failure is logged there.
void kr_platform_set_mtu(void *device, uint32_t mtu);
// The host's values; set_* answer 0 when the host accepts.
uint32_t kr_platform_get_speed(void *device);
int kr_platform_get_duplex(void *device);
int kr_platform_get_autoneg(void *device);
int kr_platform_set_speed(void *device, uint32_t code);
int kr_platform_set_duplex(void *device, uint32_t code);
void kr_platform_set_autoneg(void *device, uint32_t code);

// The first three words of the NIC link parameters record.
struct kr_nic_settings_t {
    uint32_t unused;
    uint32_t duplex;
    uint32_t speed;
};
// Speed, then duplex of a physical uplink. 0, or -1.
int kr_platform_set_nic_settings(void *device, const kr_nic_settings_t *settings);
struct kr_nic_link_params_t {
    uint32_t unused;
    uint32_t duplex;
    uint32_t speed;
    uint32_t link_state;
    uint32_t autoneg;
};
// Fills the record for the host port 'port_id' of a physical NIC. 0 on success.
int kr_platform_get_nic_link_params(uint32_t port_id, kr_nic_link_params_t *out);

// The switch that forces VLAN tagging into software: 0 on success / 1 forced.
int kr_platform_status_sw_vlan(void);
int kr_platform_force_sw_vlan(void);
int kr_platform_clear_sw_vlan(void);

// The host's device name of the port. 0, non-zero when it has none.
int kr_platform_get_dev_name(void *device, char *buf, uint32_t len);
