// The host around a data-path test: rq9v started with a hook table that
// accepts every port event (the data path's own hooks are not in it) and the
// switch's portset "dvs0", whose uplinks and virtual NICs a test makes, so
// that what the data path asks of a host port (its VLAN filter, its frames)
// reaches a real port of the host stand-in. Start it after dp_start and stop
// it before dp_stop.
#pragma once

#include <cstdint>
#include <string>

#include "vmksim_port.h"

namespace dp_test {

void host_start();
void host_stop();
// A connected and linked-up port of the host: an uplink (kind UPLINK) or a
// virtual NIC. Its id, 0 on failure (reported).
vmk_PortID host_port(vmksim_PortKind kind, const std::string &name);
// Whether the host's VLAN filter of 'port' holds 'vlan', and how often it was pushed.
bool host_port_vlan(vmk_PortID port, uint16_t vlan);
uint32_t host_port_vlan_updates(vmk_PortID port);
// The frames that left through the host's management port since the last look.
size_t host_mgmt_frames();

}  // namespace dp_test
