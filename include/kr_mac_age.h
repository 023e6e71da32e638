// The age a MAC entry shows in the MAC-table views of the tools and in the
// layer-2 agent's MAC-table answers: one function for both, reached through
// the caller's own data-path call (the tools' and the agent's, which their
// tests replace).
#pragma once

#include <cstdint>

// A one-buffer data-path call (kr_dpa_call_indirect1's form).
typedef int (*kr_mac_age_dpa_call_t)(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer, uint32_t size,
                                     uint32_t *count);

// Seconds since the entry of port 'ltl' with flags byte 'flags' (the MAC
// entry's, KR_FTE_F_*) was last seen, from its last-seen and copied-out
// uptimes: 0 for a static entry, and for a secure one whose port's secure
// timeout cannot be read or whose port does not age its secure addresses
// (aging time 0, or no aging type).
uint32_t kr_get_mac_age(kr_mac_age_dpa_call_t call, uint32_t ltl, uint8_t flags, uint32_t last_seen, uint32_t now);
