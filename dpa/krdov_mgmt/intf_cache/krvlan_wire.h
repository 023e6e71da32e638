// What the VLAN-set rows share: releasing a set, and a set sent to the data
// path and copied back.
#pragma once
#include <cstdint>

#include "krdov_cache.h"

namespace kr_vlan_wire {
// Frees the set (from the supervisor-record heap); the pointer becomes none.
void release(bmp4096_t *&b);
// Operation 'op' with the 516-byte set as its counted buffer, sent and copied
// back into 'b'; the operation's status.
int bmp_call(uint32_t op, uint32_t arg, bmp4096_t *b);
bool empty(const bmp4096_t *b);
}  // namespace kr_vlan_wire
