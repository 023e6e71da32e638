// What the single-packet path calls of the features not built yet: the ACL,
// QoS and flow-monitoring stage functions. Each runs only when its bit is in
// the context's stage mask, which only the feature itself sets. Placeholders
// (placeholders_acl.cpp; flow monitoring's and QoS's are built):
// they record the call and answer the result a test set (0, go on, unless
// set); the subsystem that builds one removes it here and declares it in its
// own header.
#pragma once

#include <cstdint>

#include "krpacket.h"

// ACL engine: port and VLAN access lists on ingress, port lists on egress.
uint32_t kr_port_ingress_acl(kr_packet_ctx_t *ctx);
uint32_t kr_vlan_ingress_vacl(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_acl(kr_packet_ctx_t *ctx);
// QoS on ingress and egress.
uint32_t kr_port_ingress_qos(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_qos(kr_packet_ctx_t *ctx);
// Flow monitoring on ingress and egress.
uint32_t kr_port_ingress_netflow(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_netflow(kr_packet_ctx_t *ctx);
