// Security-group tags: a port's 16-bit tag in its port entry, and the two
// global switches (SXP export and device tracking) that the data path keeps
// for the agent and the tools. One reader/writer lock (rank 4) guards all of
// them; a tag change replays the port's learnt addresses to the agent.
#pragma once

#include <cstdint>

#include "krdpa_contract.h"

// Bit 0x80 errors, 0x10 traces, 0x08 the skipped-port trace.
extern uint32_t kr_debug_print_krwqs_config;

constexpr uint32_t KR_WQS_LOCK_RANK = 4;

// The records of operations 709 to 713 are the call contract's.

// The lock; always 0 unless it cannot be made (-1).
int kr_wqs_init(void);
// Clears the tag of every port in use and destroys the lock. 0.
int kr_wqs_exit(void);

// 709: 0; 2 without a buffer or length; 1 for a length other than 18 + 4 x count.
int kr_wqs_sxp_set_sgt(uint32_t arg, const void *request, uint32_t *length);
// 710: the tag of port 'ltl' into 2 bytes. 0; 1 for an LTL above 568 or a
// port not in use; 2 without a buffer.
int kr_wqs_sxp_get_sgt(uint32_t ltl, void *out);
// 711: every port's tag becomes 0, nothing is replayed. 0.
int kr_wqs_sxp_reset_sgt(uint32_t arg);
// 712 / 713: the 2-byte global record out / in. 0; 2 (712) or 0xFFFFFFFF (713)
// without a buffer.
int kr_wqs_sxp_get_config_state(uint32_t arg, void *out);
int kr_wqs_sxp_set_config_state(uint32_t arg, const void *in);
