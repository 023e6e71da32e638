// What the packet contexts and the scheduler call of Parts not built yet, as
// they call them: the pipeline's own stages, ARP input. Each is a placeholder
// (one file per subsystem) until its Part is built; the Part that builds one
// declares it in its own header and removes it here (the built frame-path
// Parts' headers are included below for the callers of this header).
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krgroup.h"
#include "krparse.h"
#include "krsched_cache.h"
#include "krporttable.h"

// ---- Packet pipeline, frame path (placeholders_pipeline.cpp) ------------------------------------

// The port stage's parse and check of a replica: 1 to drop it.
uint32_t kr_parse_n_check_packet(kr_packet_ctx_t *ctx);

// The pipeline's own stages, registered by the scheduler's start.
uint32_t kr_port_ingress_stage(kr_packet_ctx_t *ctx);
uint32_t kr_port_ingress_list_stage(kr_packet_ctx_t *ctx);
uint32_t kr_layer2_lookup(kr_packet_ctx_t *ctx);
uint32_t kr_flood_stage(kr_packet_ctx_t *ctx);
uint32_t kr_egress_setup_stage(kr_packet_ctx_t *ctx);
uint32_t kr_port_dmac_rewrite_stage(kr_packet_ctx_t *ctx);
void kr_port_dmac_rewrite_mid_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);
uint32_t kr_port_egress_stage(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_list_stage(kr_packet_ctx_t *ctx);
// The flood stage's list work for a context it marked (flood_pending): the
// copies and the context go onto 'active'. 0; 1 no member list; -1 no list.
int kr_flood_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);

// ---- IP snooping and address tracking (placeholders_ipsnoop.cpp) -------------------------------------

uint32_t kr_arp_input(kr_packet_ctx_t *ctx);

// Test control of the placeholder above that tests of the scheduler steer:
// the result the replica's check gives (0 unless set).
void kr_pipeline_placeholder_set_check_result(uint32_t result);
