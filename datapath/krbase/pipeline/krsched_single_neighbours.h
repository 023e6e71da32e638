// What the single-packet path calls of the QoS and flow-monitoring
// features: their stage functions, built (the ACL engine's are declared in
// kracl_stage.h and kracl_vacl.h). Each runs only when its bit is in the
// context's stage mask, which only the feature itself sets.
#pragma once

#include <cstdint>

#include "krpacket.h"

// QoS on ingress and egress.
uint32_t kr_port_ingress_qos(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_qos(kr_packet_ctx_t *ctx);
// Flow monitoring on ingress and egress.
uint32_t kr_port_ingress_netflow(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_netflow(kr_packet_ctx_t *ctx);
