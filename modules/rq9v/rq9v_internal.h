// Internals shared by rq9v's sources.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "rq9v.h"

namespace rq9v {

constexpr uint32_t kHelperMax = 8192;
constexpr uint32_t kVlanGroupBytes = 512;

// Handle types of the port settings.
constexpr uint32_t HDL_NONE = 1;
constexpr uint32_t HDL_IMMUTABLE = 2;
constexpr uint32_t HDL_MUTABLE = 3;

extern vmk_HeapID heap;
extern vmk_Helper helper;

// One line to the module's log (errors always).
void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The port map: is the port known, and is it an uplink.
bool port_known(uint32_t port, bool *uplink);
// Stores the NIC's VLAN group in the port's entry. 0 or 0xbad0003.
uint32_t set_vlan_group(uint32_t port, uint64_t group);
// Requests queued or running on the helper world.
uint32_t helper_count(void);
// Submits with the module's request properties; false when refused.
bool helper_submit(void (*fn)(void *), void *data);
// Counts a refused transmission (tx) or injection of 'n' packets under 'status'.
void count_drop(bool tx, VMK_ReturnStatus status, uint32_t n);

// The portset class's operations (wyr_portset.cpp).
extern const vmk_PortsetOps ps_ops;

}  // namespace rq9v
