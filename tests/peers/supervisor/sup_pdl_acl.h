// The supervisor peer's access-list items of policy users 3 and 6, from
// their own layouts (network order): the 18-byte policy header with the
// list's rule count, root node and kind, the classifier pieces as node
// items, the 13-byte port instance, and the statistics request and reply.
// On the session driver, a whole list is its policy, its pieces and its
// instances.
#pragma once

#include <cstdint>
#include <vector>

#include "sup_acl_compiler.h"
#include "sup_pdl_session.h"

namespace sup_pdl_acl {

using bytes = sup_pdl::bytes;
constexpr uint32_t kAclUser = 3, kAclQosUser = 6;

struct policy_hdr {
    uint32_t acl_type = 0;   // 0: the decision trie
    uint8_t stats = 1;
    uint32_t numrules = 0;
    uint32_t root_node = 0;  // the supervisor's id of the list's root, named by statistics requests
    uint8_t kind = 0;        // 0 IPv4, 2 MAC
    uint32_t spare = 0;
};
// {u32 type, u8 stats, u32 rules, u32 root, u8 kind, u32 spare}: 18 bytes.
bytes policy(const policy_hdr &h);
// {u32 interface index, u16 word, u8 direction (1 in, 2 out), u8 byte, u32
// global id, u8 answer}: 13 bytes.
bytes instance(uint32_t ifindex, uint8_t dir, uint32_t gid, uint16_t word = 0, uint8_t byte7 = 0);
// {u32 n, u8 type (1 collect, 2 clear), n x u32 root node ids}.
bytes stats_request(uint8_t type, const std::vector<uint32_t> &roots);

// The statistics reply, network order: a header {entries, total bytes},
// per entry {node id, blocks, entry bytes}, per block {root, counters, block
// bytes}, per counter {rule id, high word, low word}.
struct counter {
    uint32_t rule = 0;
    uint64_t count = 0;
};
struct block {
    uint32_t root = 0;
    std::vector<counter> counters;
};
struct entry {
    uint32_t node = 0;
    std::vector<block> blocks;
};
bytes stats_reply(const std::vector<entry> &entries, uint32_t trailing = 0);
// Reads a reply whose sizes nest exactly; false otherwise.
bool parse_stats_reply(const bytes &b, std::vector<entry> *out, uint32_t *total = nullptr);

// A list as the compiler made it: its policy (stats on, root 'root'), each
// piece as an add-node item, then one instance per (ifindex, direction).
struct port_instance {
    uint32_t ifindex;
    uint8_t dir;
};
void send_list(sup_pdl::driver &d, uint32_t gid, uint32_t root, const sup_acl::Trie &t,
               const std::vector<port_instance> &instances, bool replace = false);

}  // namespace sup_pdl_acl
