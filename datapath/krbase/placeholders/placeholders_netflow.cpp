// PLACEHOLDER for the flow-monitoring cache's Parts not built yet: the two
// netflow stage functions, the sessions' state, the monitors' forced delete
// and the ager (flowcache/krnf_neighbours.h). The session state answers 3,
// the layer's success: there is nothing of it to make or undo yet.
#include <string>

#include "kr_placeholders.h"
#include "krnf_neighbours.h"

// The flow-monitoring stage functions: registered as stages 9 and 27, and
// run by the single-packet path.
uint32_t kr_port_ingress_netflow(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_ingress_netflow", std::to_string(ctx->src_ltl).c_str());
}

uint32_t kr_port_egress_netflow(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_egress_netflow", std::to_string(ctx->dest_ltl).c_str());
}

uint32_t kr_nf_config_init(void) { return (uint32_t)kr_placeholder_fail("kr_nf_config_init", KR_NF_OK); }

uint32_t kr_nf_config_exit(void) { return (uint32_t)kr_placeholder_fail("kr_nf_config_exit", KR_NF_OK); }

uint32_t kr_nf_config_init_table(uint32_t table_id)
{
    return (uint32_t)kr_placeholder_fail("kr_nf_config_init_table", KR_NF_OK, std::to_string(table_id).c_str());
}

uint32_t kr_nf_config_exit_table(uint32_t table_id)
{
    return (uint32_t)kr_placeholder_fail("kr_nf_config_exit_table", KR_NF_OK, std::to_string(table_id).c_str());
}

uint32_t kr_nf_monitor_delete_forced(uint32_t table_id, kr_nf_mont_t *)
{
    return (uint32_t)kr_placeholder_fail("kr_nf_monitor_delete_forced", 1, std::to_string(table_id).c_str());
}

void xty_mon_sw_ager_callback_standard(void *, xty_cpu_cache_t *, xty_cache_entry_t *)
{
    kr_placeholder_call("xty_mon_sw_ager_callback_standard");
}

// Nothing can be exported yet.
uint32_t xty_cache_emergency_age(xty_cache_t *)
{
    return (uint32_t)kr_placeholder_fail("xty_cache_emergency_age", XTY_STATUS_FAILURE);
}
