// The port-ACL stages: the per-packet functions of stages 4 "Ingress ACL"
// and 26 "Egress ACL" (which the single-packet path calls too) and their
// list functions, and the hit records they leave in the packet context.
//
// Locking: the per-packet lookup holds the instance row's read lock of its
// direction and, per instance, the access list's read lock for one match.
// The list stages take the list's read lock, the statistics lock inside it,
// and call the flow table after both are released.
#pragma once

#include <cstdint>

#include "krpacket.h"

// One judging list's record in the context's acl_results (16 bytes).
struct kr_acl_hit_t {
    uint8_t flags;      // KR_ACL_HIT_*; 0 nothing to do
    uint8_t gen;        // the list's generation at the lookup
    uint8_t dir;        // 1 ingress, 2 egress
    uint8_t pad;
    uint32_t match_id;  // 0xFFFFFFFF no rule matched
    uint32_t acl_id;
    uint32_t ltl;       // the port the instance is installed on
};
enum : uint8_t {
    KR_ACL_HIT_NO_MATCH = 0x01,
    KR_ACL_HIT_PERMIT = 0x02,
    KR_ACL_HIT_DENY = 0x04,
    KR_ACL_HIT_RULE = 0x08,
    KR_ACL_HIT_LOG_PERMIT = 0x10,
    KR_ACL_HIT_LOG_DENY = 0x20,
};
kr_acl_hit_t kr_acl_get_hit(const kr_packet_ctx_t *ctx, uint32_t i);
void kr_acl_put_hit(kr_packet_ctx_t *ctx, uint32_t i, const kr_acl_hit_t &h);

// 0 forward, 1 drop; direction 1 ingress (source port), 2 egress.
uint32_t kr_dp_pacl_lookup(kr_packet_ctx_t *ctx, uint8_t dir);
uint32_t kr_port_ingress_acl(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_acl(kr_packet_ctx_t *ctx);
// Always 0.
uint32_t kr_port_ingress_acl_list(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_acl_list(kr_packet_ctx_t *ctx);
