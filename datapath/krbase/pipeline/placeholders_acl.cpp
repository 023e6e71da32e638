// PLACEHOLDERS for the ACL engine's stage functions on the single-packet
// path, until the engine is built.
#include <string>

#include "kr_placeholders.h"
#include "krsched_single_neighbours.h"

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
