// The supervisor peer's LISP overlay messages, from their byte layouts: the
// requests 167937 (a port set's IPv4 settings), 167938 (the global
// settings), 167939 (a map-cache operation), 167941 (a locator pool notice)
// and 167942 (the statistics query), and the host's messages to SAP 401:
// 167940 (the data path's overlay notification) and 167943 (EID statistics).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sup_tlv.h"

namespace sup_peer {

bytes build_lisp_port_ipv4(uint32_t enabled, uint32_t gateway, uint32_t mask, const std::vector<uint32_t> &if_index);
bytes build_lisp_global(uint32_t valid_parts, uint32_t itr_etr, uint32_t petr);
bytes build_lisp_cache_op(uint32_t op, uint32_t eid, uint32_t mask_len, uint32_t action, uint32_t locator);
// 'op' 0 adds, 1 deletes.
bytes build_lisp_rloc_pool(uint8_t op, uint16_t vlan, uint32_t addr, uint32_t mask, uint32_t gateway,
                           uint32_t if_index, const std::array<uint8_t, 6> &mac);
bytes build_lisp_stats_query();

struct lisp_record {
    uint32_t eid = 0, mask_len = 0, locator = 0, value_4 = 0, value_5 = 0;
    bool operator==(const lisp_record &) const = default;
};
struct lisp_notify {
    uint32_t msg_type = 0, module_id = 0, local_eid = 0, mask_len = 0;
    std::vector<lisp_record> records;
    bool operator==(const lisp_notify &) const = default;
};
bool parse_lisp_notify(const bytes &a, lisp_notify *out);

struct lisp_eid_stats {
    uint32_t eid = 0;
    uint16_t mask_len = 0;
    uint32_t value = 0, stat_1 = 0, stat_2 = 0;
    bool operator==(const lisp_eid_stats &) const = default;
};
bool parse_lisp_eid_stats(const bytes &a, std::vector<lisp_eid_stats> *out);

}   // namespace sup_peer
