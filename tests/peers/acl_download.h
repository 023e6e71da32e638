// An access list from the supervisor peer's compiler downloaded into a
// running data path through its device, as the agent downloads it: a session
// on the lookup table, the list with statistics, its classifier pieces, one
// instance, verify and commit. For tests and scripts that run the switch
// without the agent (tests/integration/acl, kr_port_agent acl).
#pragma once

#include <cstdint>

#include "sup_acl_compiler.h"

namespace sup_acl {

// List 'id' (1 to 3071, IPv4) holding 'trie', with one instance on 'ltl' in
// 'dir' (1 ingress, 2 egress). 0, or the first failing operation's status.
// The device must be open (kr_dpa_api_init).
int download_ipv4(uint32_t id, const Trie &trie, uint32_t ltl, uint8_t dir);

}  // namespace sup_acl
