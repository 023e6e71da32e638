/*
 * Lists counter types in wire order by loading the nested counter array as a view of its own.
 */
#include "sup_msgs_stats.h"

namespace sup_peer {

namespace {

std::vector<uint16_t> order_of(const bytes *nested)
{
    tlv_view c;
    if (nested == nullptr || !c.load(*nested)) return {};
    return c.types();
}

}   // namespace

std::vector<uint16_t> stats_rsp_counter_order(const bytes &a)
{
    tlv_view v;
    if (!v.load(a)) return {};
    return order_of(v.get_any(4));
}

std::vector<std::vector<uint16_t>> vport_stats_counter_orders(const bytes &a)
{
    tlv_view v;
    std::vector<std::vector<uint16_t>> out;
    if (!v.load(a)) return out;
    for (const bytes *e : v.all(100)) {
        tlv_view entry;
        // An unreadable entry still adds an empty list, so index i of the result stays entry i of
        // the answer.
        out.push_back(entry.load(*e) ? order_of(entry.get_any(17)) : std::vector<uint16_t>{});
    }
    return out;
}

}   // namespace sup_peer
