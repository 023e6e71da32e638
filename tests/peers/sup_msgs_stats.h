// The supervisor peer's reading of the port statistics answers beyond their
// values: the order the counters travel in, and whether an answer is the
// empty one.
#pragma once

#include <cstdint>
#include <vector>

#include "sup_tlv.h"

namespace sup_peer {

// The TLV types of the counters of a 9004 answer (TLV 4), in wire order;
// empty when the answer holds none.
std::vector<uint16_t> stats_rsp_counter_order(const bytes &a);

// The TLV types of each entry's counters (TLV 17) of a 141338/141339 answer.
std::vector<std::vector<uint16_t>> vport_stats_counter_orders(const bytes &a);

}   // namespace sup_peer
