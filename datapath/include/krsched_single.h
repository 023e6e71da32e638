// The single-packet scheduling path: one packet context at a time, or a
// chain of them through sched_link, through a fixed sequence of stage
// functions, without the stage table, grouping or list stages. The host uses
// it in per-packet mode; mirroring runs the copies it makes here when the
// host hands frames over one by one.
//
// Runs in the caller's thread on contexts the caller hands over.
#pragma once

#include "krpacket.h"

// Runs 'ctx' and every context chained behind it. Each is consumed: sent
// by the egress step or freed with its packet. With the data path disabled
// only the context handed in is freed (the chain behind it is left alone).
KR_DP_EXPORT void kr_datapath_sched(kr_packet_ctx_t *ctx);
