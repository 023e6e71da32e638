// PLACEHOLDERS for the flood stage and its list work, until they are built:
// no member qualifies, so a flooded frame is dropped at the end of its stages.
#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

uint32_t kr_flood_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_flood_stage");
    return KR_STAGE_CONTINUE;
}

int kr_flood_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_flood_list_stage");
    if (active == nullptr) return -1;
    // No member qualifies: the frame is dropped at the end of its stages.
    ctx->flood_pending = 0;
    ctx->dest_ltl = 0;
    kr_ctx_list_append(active, ctx);
    return 0;
}
