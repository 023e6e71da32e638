// The supervisor peer's QoS policy items: the TLV arrays (16-bit headers,
// big-endian) of policy nodes (class maps, policers, policies), policy
// instances and the statistics request, in the current layout that travels
// in opcode 148511 and the older layout of opcode 9060, written from the wire
// layout alone so that they share nothing with the agent's codecs.
//
//   sup_qos::filter f = sup_qos::cos(0x10);
//   sup_pdl::bytes item = sup_qos::classmap_node(1, {f});          // current layout
//   sup_pdl::bytes msg = sup_qos::wrap(item, sup_qos::kAddNode, 1, 0, 5, false);
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sup_pdl.h"

namespace sup_qos {

using bytes = sup_pdl::bytes;

// Policy-download items that carry QoS records, and the download user.
constexpr uint32_t kAddNode = 7;
constexpr uint32_t kReplaceNode = 9;
constexpr uint32_t kAddInstance = 13;
constexpr uint32_t kDeleteInstance = 14;
constexpr uint32_t kReplaceInstance = 15;
constexpr uint32_t kStatistics = 26;
constexpr uint32_t kQosUser = 4;

// One filter of a class map by its match type: a bitmap (types 2 to 6 and
// 10), an identifier (1 the access list, 7 the class map), ranges (8, 9) or
// a protocol class (11).
struct filter {
    uint32_t value = 0;
    uint8_t negate = 0;
    uint8_t type = 0;
    bytes bits;              // 4, 8 or 16 bytes of a bitmap, as they lie
    uint64_t id = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    uint16_t protocol = 0;
};
filter cos(uint32_t bits);   // type 2, bit n for CoS n
filter ranges(uint8_t type, const std::vector<std::pair<uint32_t, uint32_t>> &r);

// A set action: a marking of 'type' 0..4 with its value, a bandwidth (type 5)
// or a queue limit (type 6) with their records' fields.
struct set_action {
    uint32_t type = 0;
    uint32_t value = 0;
    uint8_t bw_kind = 0;
    uint32_t bw_value = 0;
    uint64_t bw = 0, bw_second = 0;
    uint32_t ql_first = 0, ql_second = 0;
    uint64_t ql_limit = 0;
};

// One class of a policy.
struct group {
    uint64_t classmap = 0, policer = 0, third = 0;
    uint32_t word = 0;
    std::vector<set_action> sets;   // at most two in the current layout
};

struct policer_cfg {
    uint64_t cir = 0, pir = 0, bc = 0, be = 0;
    uint32_t rate_unit = 0, burst_unit = 0;
    uint8_t flags = 0;
    bytes block = bytes(28, 0);     // the conform set action, as it lies
};

struct pinst {
    uint64_t value = 0;
    uint32_t stats_inst = 0;
    uint8_t use = 0, kind = 0, byte = 0;
    uint32_t target = 0;
};

// ---- Current layout (opcode 148511) ------------------------------------------------------------------

bytes set_action_tlv(const set_action &s);   // the record's array
bytes group_tlv(const group &g);
bytes classmap_node(uint8_t op, const std::vector<filter> &filters);
bytes policer_node(const policer_cfg &p);
bytes policy_node(const std::vector<group> &groups);
bytes pinst_item(const pinst &p);
// The statistics request: its kind, the identifiers asked for and the
// instance entries (byte, interface index).
bytes stats_request(uint8_t kind, const std::vector<uint32_t> &ids,
                    const std::vector<std::pair<uint8_t, uint32_t>> &instances);

// ---- Older layout (opcode 9060) ------------------------------------------------------------------------

// 'av_byte' is the class map's byte 1 (TLV 16).
bytes classmap_node_av(uint8_t op, const std::vector<filter> &filters, uint8_t av_byte = 0);
bytes policer_node_av(const policer_cfg &p);
// 'second_form' sends the groups in TLV 75 (any number of set actions),
// else in TLV 73 (68 bytes each, one set action).
bytes policy_node_av(const std::vector<group> &groups, bool second_form);
bytes pinst_item_av(const pinst &p);
bytes filter_av(const filter &f);
bytes group_av(const group &g, bool second_form);

// The item as a policy-download message of the QoS user: 16-bit headers for
// the older layout, 32-bit for the current one.
bytes wrap(const bytes &item, uint32_t item_opcode, uint64_t session, uint64_t policy, uint64_t node, bool older);

}  // namespace sup_qos
