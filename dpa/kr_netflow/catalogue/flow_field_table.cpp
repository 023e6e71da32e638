#include "flow_field_table.h"

// Declared extern in the header, so these keep external linkage.
constexpr flow_field_row_t flow_field_rows[FLOW_FIELD_MAX] = {
#define FLOW_FIELD(id, group, token, cli, size, type, param, key, non_key, desc) \
    {id, FLOW_FIELD_GROUP_##group, #token, cli, size, FLOW_FIELD_TYPE_##type, FLOW_FIELD_PARAM_##param, key, non_key, desc},
#include "flow_field_catalogue.def"
};

constexpr flow_field_group_row_t flow_field_group_rows[FLOW_FIELD_GROUP_MAX] = {
#define FLOW_FIELD_GROUP(id, token, desc) {id, #token, desc},
#include "flow_field_catalogue.def"
};

constexpr flow_field_abbrev_t flow_field_abbrevs[FLOW_FIELD_ABBREV_COUNT] = {
#define FLOW_FIELD_ABBREV(abbrev, expansion) {abbrev, expansion},
#include "flow_field_catalogue.def"
};

namespace {

// The lookups index by id: the rows must run 1, 2, 3 ... without gaps, and a
// table shorter than its bound would leave zero rows at its end.
template <class Row, unsigned N>
constexpr bool ids_in_order(const Row (&r)[N])
{
    for (unsigned i = 0; i < N; i++)
        if (r[i].id != i + 1) return false;
    return true;
}
static_assert(ids_in_order(flow_field_rows));
static_assert(ids_in_order(flow_field_group_rows));
static_assert(flow_field_abbrevs[FLOW_FIELD_ABBREV_COUNT - 1].abbrev != nullptr);

}  // namespace

const flow_field_row_t *flow_field_row(uint32_t id)
{
    return (id >= 1 && id <= FLOW_FIELD_MAX) ? &flow_field_rows[id - 1] : nullptr;
}

const flow_field_group_row_t *flow_field_group_row(uint32_t group)
{
    return (group >= 1 && group <= FLOW_FIELD_GROUP_MAX) ? &flow_field_group_rows[group - 1] : nullptr;
}
