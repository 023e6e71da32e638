// The LISP control notifications to the agent and the rate limiter of SMRs
// and packet-too-big messages.
#pragma once

#include <cstdint>

// 1 when the pair (local EID, remote locator) of type PKTTOOBIG was recorded
// within the ageing window (the caller must not send); else records it and
// gives 0 (the caller sends). Addresses are host-order numbers.
uint32_t kr_lisp_db_ratelimit_pkttoobig(uint32_t local_eid, uint32_t remote_rloc);
