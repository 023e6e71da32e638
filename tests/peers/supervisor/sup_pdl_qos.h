// The supervisor peer's QoS download flow (policy user 4, or 6 after the
// access-list items) on the session driver, its global settings messages
// (the table maps of opcodes 56322 and 56323, the fair-queuing switch 56329)
// and the readers of their replies and of the statistics reply, all written
// from the wire layouts alone.
//
//   sup_pdl_qos::policy p;                         // one class map, one class
//   p.gid = 50; p.classes = {{60, {sup_qos::cos(0x10)}, 0, {}}};
//   p.instances = {{900, 1, uplink_ifindex}};
//   sup_pdl_qos::send_policy(d, p);                // d of user 4, either width
//   auto r = d.verify();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sup_pdl_session.h"
#include "sup_qos.h"

namespace sup_pdl_qos {

using bytes = sup_pdl::bytes;
constexpr uint32_t kQosUser = 4;
constexpr uint32_t kGlobalInfo = 56322, kGlobalInfoReq = 56323, kDfq = 56329;

// One class of a policy: its class map (global id and filters), an optional
// policer (global id, 0 for none) and the class's set actions.
struct qos_class {
    uint64_t classmap = 0;
    std::vector<sup_qos::filter> filters;
    uint64_t policer = 0;
    std::vector<sup_qos::set_action> sets;
    sup_qos::policer_cfg policer_cfg = {};
};
// An instance: its id, use (1 ingress, 2 egress, 4 and 5 queuing), the
// interface index (type 0) and its flags byte.
struct qos_instance {
    uint32_t id = 0;
    uint8_t use = 1;
    uint32_t ifindex = 0;
    uint8_t flags = 0;
    uint8_t type = 0;
};
struct policy {
    uint64_t gid = 0;
    std::vector<qos_class> classes;
    std::vector<qos_instance> instances;
};

// The items of 'p' in the driver's layout (32-bit framing: the current
// layout, 16-bit: the older one): add policy, each class map and policer as
// an add node, the policy's contents as a node of its own, then its
// instances.
void send_policy(sup_pdl::driver &d, const policy &p);
// The node and instance items alone, for tests that send them one by one.
bytes classmap_item(const qos_class &c, bool older);
bytes policer_item(const qos_class &c, bool older);
bytes policy_item(const policy &p, bool older);
bytes instance_item(uint64_t gpolicy, const qos_instance &i, bool older);

// ---- Global settings -------------------------------------------------------------------------------

// One table map: its type, 64 map bytes and two words (big-endian on the wire).
struct table_map {
    uint16_t type = 0;
    bytes map = bytes(64, 0);
    uint32_t word1 = 0, word2 = 0;
    int32_t length = -1;   // the TLV's length when not 72 (a short map)
};
// The 16-byte header (its words at 4 and 8 carried as given, least
// significant byte first) and the TLV array of the maps.
bytes global_info(uint32_t hdr_word1, uint32_t hdr_word2, const std::vector<table_map> &maps);
struct global_info_reply {
    uint32_t status = 0, zero4 = 0, last_type = 0;
    bytes word1, word2;   // the header words as echoed
    bool rest_zero = false;
};
bool parse_global_info_reply(const bytes &b, global_info_reply *out);
// The fair-queuing switch: one u32 flag as the sender holds it (little-endian).
bytes dfq(uint32_t flag);

// ---- Statistics ------------------------------------------------------------------------------------

// A request in the current layout for instances (id, interface index); the
// index travels least significant byte first, as the module reads it.
bytes stats_request(uint8_t type, const std::vector<std::pair<uint32_t, uint32_t>> &instances);
// The older layout's packed record: little-endian count and ids, then
// 8-byte entries with the big-endian index at byte 4.
bytes stats_request_av(uint8_t type, const std::vector<std::pair<uint32_t, uint32_t>> &instances);

struct stats_sub {
    uint32_t id = 0;
    uint16_t kind = 0;            // 1 class, 4 policer, 2 match-any
    std::vector<uint64_t> counters;
};
struct stats_entry {
    uint8_t tag = 0, first = 0;
    uint32_t id = 0;
    std::vector<stats_sub> subs;
};
// Reads the big-endian reply; false when a count or kind runs past its bytes
// or does not fill them exactly.
bool parse_stats_reply(const bytes &b, std::vector<stats_entry> *out, std::string *why = nullptr);

}  // namespace sup_pdl_qos
