// The port information record: one picture of a port (its numbers, its
// settings in one chosen view, its forwarding state on the native VLAN, its
// private-VLAN, pinning, bridge-domain and feature words, the host's names
// for it), filled for one LTL (operation 44) or found by device name
// (operation 268).
//
// Locking: the record is filled without the port table's lock; only the read
// of a virtual port's actual per-VLAN forwarding set takes the entry's read
// lock. A record read while another context changes the port may mix old and
// new values.
#pragma once

#include <cstddef>
#include <cstdint>
#include "krdpa_contract.h"

// 44: zeroes 'info' (1044 bytes) and fills it for the LTL of 'arg' (bit 24
// the private view, else bit 25 the actual view, else the control-plane
// view). 2 without 'info'; 4 for an LTL above 568, no table or a free entry
// (the record stays zeroed); else 0.
int kr_get_port_info(uint32_t arg, void *info);
// 268: finds the port whose device name equals the 64 bytes at offset 776 of
// 'info' and leaves its control-plane record there. 0 found, 2 without
// 'info', 3 no match ('info' then holds the last port visited).
int kr_get_port_info_from_ifname(uint32_t arg, void *info);
