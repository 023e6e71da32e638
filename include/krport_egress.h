// The port egress stage: destination checks, admission and tagging.
#pragma once

#include <cstdint>

#include "krpacket.h"

uint32_t kr_port_egress_stage(kr_packet_ctx_t *ctx);
