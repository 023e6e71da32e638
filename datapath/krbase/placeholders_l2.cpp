// PLACEHOLDER for the layer-2 lookup stage, until it is built: frames go on
// with the destination they have.
#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

uint32_t kr_layer2_lookup(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_layer2_lookup");
    return KR_STAGE_CONTINUE;
}
