// What the packet contexts and the scheduler call of Parts not built yet, as
// they call them: the context caches of the frame
// path, the pipeline's own stages, ARP input. Each is a placeholder (one file
// per subsystem) until its Part is built; the Part that builds one declares it
// in its own header and removes it here.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krgroup.h"
#include "krparse.h"
#include "krporttable.h"

// ---- Packet pipeline, frame path (placeholders_pipeline.cpp) ------------------------------------

// Context caches of processor 'cpu'.
// Keeps the reset context as a spare of the processor or frees it to the pool.
void kr_sched_release_context(uint32_t cpu, kr_packet_ctx_t *ctx);
// Frees every cached context to the pool.
void kr_cache_cleanup(void);
// At a call's entry: the processor's persistent context for this source, or null.
kr_packet_ctx_t *kr_sched_pickup_persistent(uint32_t cpu, uint32_t src_ltl, kr_port_entry_t *port);
// A reset spare of the processor, or null (the caller goes to the pool).
kr_packet_ctx_t *kr_sched_take_spare(uint32_t cpu);
// Before an active context's middle stage: may keep a copy as the processor's
// persistent active context. 'start' is the call's starting cycle count.
void kr_sched_persist_active_copy(uint32_t cpu, kr_packet_ctx_t *ctx, uint64_t start);
// After a complete context's list stages: it becomes the processor's
// persistent context or is released.
void kr_sched_keep_or_release(uint32_t cpu, kr_packet_ctx_t *ctx, uint64_t start);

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
