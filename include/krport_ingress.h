// The port ingress stage (stage 0) and the port's parse and check of a frame.
#pragma once

#include <cstdint>

#include "krpacket.h"

// Decodes and checks the frame's headers: 1 when a checking decoder rejects it.
uint32_t kr_parse_n_check_packet(kr_packet_ctx_t *ctx);
// Stage 0's per-packet and list functions.
uint32_t kr_port_ingress_stage(kr_packet_ctx_t *ctx);
uint32_t kr_port_ingress_list_stage(kr_packet_ctx_t *ctx);

// Test control of the placeholder above that tests of the scheduler steer:
// the result the replica's check gives (0 unless set).
void kr_pipeline_placeholder_set_check_result(uint32_t result);
