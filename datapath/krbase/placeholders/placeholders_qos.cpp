// PLACEHOLDERS for the QoS queue tables, until they are built. The port
// table allocates the QoS code's per-LTL table: 4 tables x 569 rows x four
// slots of a lock and an instance pointer.
#include <string>

#include "kr_placeholders.h"
#include "krporttable.h"
#include "krsched_single_neighbours.h"

const uint32_t kr_qos_port_table_bytes = 4u * KR_PORT_TABLE_SIZE * 4u * (uint32_t)(sizeof(void *) * 2);

// An initialisation answers success: a missing neighbour must not stop the
// module's start.
int kr_qos_queue_init(void) { return (int)kr_placeholder_call("kr_qos_queue_init"); }
void kr_qos_queue_exit(void) { kr_placeholder_call("kr_qos_queue_exit"); }

// The QoS stage functions of the single-packet path.
uint32_t kr_port_ingress_qos(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_ingress_qos", std::to_string(ctx->src_ltl).c_str());
}

uint32_t kr_port_egress_qos(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_egress_qos", std::to_string(ctx->dest_ltl).c_str());
}

// The policers of a port channel after a member left.
#include "krpc_members.h"

void kr_qos_update_policers(uint32_t ltl) { kr_placeholder_call("kr_qos_update_policers", std::to_string(ltl).c_str()); }
