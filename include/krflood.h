// The flood stage (stage 18) and its replication.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krsched.h"

uint32_t kr_flood_stage(kr_packet_ctx_t *ctx);
// The flood stage's list work for a context it marked (flood_pending): the
// copies and the context go onto 'active'. 0; 1 no member list; -1 no list.
int kr_flood_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);
