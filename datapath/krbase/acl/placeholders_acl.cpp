// PLACEHOLDERS for the ACL engine's parts not built yet: the stage functions
// on the frame path and the VLAN access lists. Each does what its part does
// while no VLAN access list exists.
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

uint32_t kr_add_vacl(uint32_t ses_id, const uint8_t *, uint32_t *)
{
    return (uint32_t)kr_placeholder_fail("kr_add_vacl", -22, std::to_string(ses_id).c_str());
}

uint32_t kr_del_vacl(uint32_t ses_id, const uint8_t *)
{
    return (uint32_t)kr_placeholder_fail("kr_del_vacl", -22, std::to_string(ses_id).c_str());
}

uint32_t kr_replace_vacl(uint32_t ses_id, const uint8_t *, uint32_t *)
{
    return (uint32_t)kr_placeholder_fail("kr_replace_vacl", -22, std::to_string(ses_id).c_str());
}

// No VLAN ACL can be queued: the steps find nothing to check or apply.
uint32_t kr_vacl_ses_verify(uint32_t ses_id, acl_ses *, uint8_t *)
{
    return (uint32_t)kr_placeholder_call("kr_vacl_ses_verify", std::to_string(ses_id).c_str());
}

uint32_t kr_vacl_ses_commit_release(uint32_t ses_id, acl_ses *, uint8_t *)
{
    return (uint32_t)kr_placeholder_call("kr_vacl_ses_commit_release", std::to_string(ses_id).c_str());
}

uint32_t kr_vacl_ses_commit_install(uint32_t ses_id, acl_ses *, uint8_t *)
{
    return (uint32_t)kr_placeholder_call("kr_vacl_ses_commit_install", std::to_string(ses_id).c_str());
}

void kr_vacl_ses_cleanup(acl_ses *) { kr_placeholder_call("kr_vacl_ses_cleanup"); }
