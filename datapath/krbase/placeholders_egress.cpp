// PLACEHOLDER for the port egress stage, until it is built: frames go on.
#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

uint32_t kr_port_egress_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_port_egress_stage");
    return KR_STAGE_CONTINUE;
}
