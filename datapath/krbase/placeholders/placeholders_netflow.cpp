// PLACEHOLDER for the flow-monitoring cache, until it is built: the size of
// its per-LTL policy tables (4 tables x 569 entries), which the port table
// allocates and clears. The entry size is the cache's to set.
#include <string>

#include "kr_placeholders.h"
#include "krporttable.h"
#include "krsched_single_neighbours.h"

const uint32_t kr_nf_port_policy_table_bytes = 4u * KR_PORT_TABLE_SIZE * 64u;

// The flow-monitoring stage functions of the single-packet path.
uint32_t kr_port_ingress_netflow(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_ingress_netflow", std::to_string(ctx->src_ltl).c_str());
}

uint32_t kr_port_egress_netflow(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_egress_netflow", std::to_string(ctx->dest_ltl).c_str());
}
