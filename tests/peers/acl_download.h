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
// 'dir' (1 ingress, 2 egress), or none for LTL 0 (a list that other
// features, such as a QoS class map, name). 0, or the first failing
// operation's status.
// The device must be open (kr_dpa_api_init).
int download_ipv4(uint32_t id, const Trie &trie, uint32_t ltl, uint8_t dir);

// Lists 'first' to 'first' + 'count' - 1 (IPv4, with statistics), each
// holding 'trie', in one session on the lookup table without instances. 0,
// or the first failing operation's status (the session then aborted).
int download_lists(uint32_t first, uint32_t count, const Trie &trie);

}  // namespace sup_acl
