// The layer-2 lookup stage (stage 7).
#pragma once

#include <cstdint>

#include "krpacket.h"

uint32_t kr_layer2_lookup(kr_packet_ctx_t *ctx);
