// PLACEHOLDERS for the ACL engine's parts not built yet: the stage functions
// on the frame path, the classifier's editing operations, the download
// sessions, the port-ACL instance rows and the statistics locks. Each does
// what its part does while no session and no instance exists.
#include <string>

#include "kr_placeholders.h"
#include "kracl_neighbours.h"

uint32_t kr_port_ingress_acl(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_ingress_acl", std::to_string(ctx->src_ltl).c_str());
}

uint32_t kr_vlan_ingress_vacl(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_vlan_ingress_vacl", std::to_string(ctx->src_ltl).c_str());
}

uint32_t kr_port_egress_acl(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_egress_acl", std::to_string(ctx->dest_ltl).c_str());
}

// List functions always give 0.
uint32_t kr_port_ingress_acl_list(kr_packet_ctx_t *)
{
    kr_placeholder_call("kr_port_ingress_acl_list");
    return 0;
}

uint32_t kr_port_egress_acl_list(kr_packet_ctx_t *)
{
    kr_placeholder_call("kr_port_egress_acl_list");
    return 0;
}

uint32_t kr_dp_hcuts_add_node(uint32_t ses_id, const uint8_t *, uint32_t)
{
    return (uint32_t)kr_placeholder_fail("kr_dp_hcuts_add_node", -22, std::to_string(ses_id).c_str());
}

uint32_t kr_dp_hcuts_del_node(uint32_t ses_id, const uint8_t *, uint32_t)
{
    return (uint32_t)kr_placeholder_fail("kr_dp_hcuts_del_node", -22, std::to_string(ses_id).c_str());
}

uint32_t kr_dp_hcuts_replace_node(uint32_t ses_id, const uint8_t *, uint32_t)
{
    return (uint32_t)kr_placeholder_fail("kr_dp_hcuts_replace_node", -22, std::to_string(ses_id).c_str());
}

uint32_t kr_dp_hcuts_verify_acl(acl_struct *, uint8_t *)
{
    return (uint32_t)kr_placeholder_fail("kr_dp_hcuts_verify_acl", 1);
}

// No session can be open yet: the abort of an empty slot.
uint32_t kr_ses_abort(uint32_t ses_id, void *)
{
    return (uint32_t)kr_placeholder_fail("kr_ses_abort", -22, std::to_string(ses_id).c_str());
}

kr_acl_stats_ent_t *kr_acl_ses_replace_stats(acl_ses *, uint32_t stat_id)
{
    kr_placeholder_call("kr_acl_ses_replace_stats", std::to_string(stat_id).c_str());
    return nullptr;
}

int kr_init_pacls(uint32_t ltl)
{
    return (int)kr_placeholder_call("kr_init_pacls", std::to_string(ltl).c_str());
}

int kr_exit_pacls(uint32_t ltl)
{
    return (int)kr_placeholder_call("kr_exit_pacls", std::to_string(ltl).c_str());
}

// No instance can be installed yet.
uint32_t kr_port_uninstall_pacl(uint32_t table, uint32_t ltl, const uint8_t *, uint8_t *)
{
    return (uint32_t)kr_placeholder_fail("kr_port_uninstall_pacl", 4,
                                         (std::to_string(table) + " " + std::to_string(ltl)).c_str());
}

int kr_acl_init_stats_locks(void) { return (int)kr_placeholder_call("kr_acl_init_stats_locks"); }

void kr_acl_destroy_stats_locks(void) { kr_placeholder_call("kr_acl_destroy_stats_locks"); }

void kr_acl_stats_clear_handle(void) { kr_placeholder_call("kr_acl_stats_clear_handle"); }
