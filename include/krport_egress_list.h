// The egress setup (stage 21), destination-MAC rewrite (stage 29) and egress
// list (stage 30) stages.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krsched.h"

uint32_t kr_egress_setup_stage(kr_packet_ctx_t *ctx);
uint32_t kr_port_dmac_rewrite_stage(kr_packet_ctx_t *ctx);
void kr_port_dmac_rewrite_mid_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);
uint32_t kr_port_egress_list_stage(kr_packet_ctx_t *ctx);
