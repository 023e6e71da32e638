// PLACEHOLDERS for the egress setup, destination-MAC rewrite and egress list
// stages, until they are built: nothing transmits, the egress list stage
// frees the group's packets.
#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

uint32_t kr_egress_setup_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_egress_setup_stage");
    return KR_STAGE_CONTINUE;
}

uint32_t kr_port_dmac_rewrite_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_port_dmac_rewrite_stage");
    return KR_STAGE_CONTINUE;
}

void kr_port_dmac_rewrite_mid_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_port_dmac_rewrite_mid_stage");
    kr_ctx_list_append(active, ctx);
}

uint32_t kr_port_egress_list_stage(kr_packet_ctx_t *ctx)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_port_egress_list_stage");
    // Nothing transmits yet: the group's packets are disposed of.
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}
