// PLACEHOLDERS for the frame path's Parts still to come (the port,
// layer-2, flood and egress stages), until they are built. Each says once
// that it is not built yet and does the least that keeps every packet and
// context accounted for: the replica check passes, the stages go on, the
// egress list stage frees the group's packets, and the flood list work finds
// no destination.
#include <atomic>

#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

namespace {

std::atomic<uint32_t> check_result{0};

// One line per placeholder; the hot ones keep no call record.
#define PLACEHOLDER_NOTE(name)                                             \
    do {                                                                   \
        static std::atomic<bool> said{false};                              \
        if (!said.exchange(true, std::memory_order_relaxed)) kr_placeholder_note(name); \
    } while (0)

}  // namespace

void kr_pipeline_placeholder_set_check_result(uint32_t result) { check_result.store(result, std::memory_order_relaxed); }

// ---- Port stages ----------------------------------------------------------------------------------

uint32_t kr_parse_n_check_packet(kr_packet_ctx_t *)
{
    PLACEHOLDER_NOTE("kr_parse_n_check_packet");
    return check_result.load(std::memory_order_relaxed);
}

uint32_t kr_port_ingress_stage(kr_packet_ctx_t *)
{
    PLACEHOLDER_NOTE("kr_port_ingress_stage");
    return KR_STAGE_CONTINUE;
}

uint32_t kr_port_ingress_list_stage(kr_packet_ctx_t *)
{
    PLACEHOLDER_NOTE("kr_port_ingress_list_stage");
    return 0;
}

uint32_t kr_layer2_lookup(kr_packet_ctx_t *)
{
    PLACEHOLDER_NOTE("kr_layer2_lookup");
    return KR_STAGE_CONTINUE;
}

uint32_t kr_flood_stage(kr_packet_ctx_t *)
{
    PLACEHOLDER_NOTE("kr_flood_stage");
    return KR_STAGE_CONTINUE;
}

int kr_flood_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active)
{
    PLACEHOLDER_NOTE("kr_flood_list_stage");
    if (active == nullptr) return -1;
    // No member qualifies: the frame is dropped at the end of its stages.
    ctx->flood_pending = 0;
    ctx->dest_ltl = 0;
    kr_ctx_list_append(active, ctx);
    return 0;
}

uint32_t kr_egress_setup_stage(kr_packet_ctx_t *)
{
    PLACEHOLDER_NOTE("kr_egress_setup_stage");
    return KR_STAGE_CONTINUE;
}

uint32_t kr_port_dmac_rewrite_stage(kr_packet_ctx_t *)
{
    PLACEHOLDER_NOTE("kr_port_dmac_rewrite_stage");
    return KR_STAGE_CONTINUE;
}

void kr_port_dmac_rewrite_mid_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active)
{
    PLACEHOLDER_NOTE("kr_port_dmac_rewrite_mid_stage");
    kr_ctx_list_append(active, ctx);
}

uint32_t kr_port_egress_stage(kr_packet_ctx_t *)
{
    PLACEHOLDER_NOTE("kr_port_egress_stage");
    return KR_STAGE_CONTINUE;
}

uint32_t kr_port_egress_list_stage(kr_packet_ctx_t *ctx)
{
    PLACEHOLDER_NOTE("kr_port_egress_list_stage");
    // Nothing transmits yet: the group's packets are disposed of.
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}
