// Security-group tags: a port's 16-bit tag in its port entry, and the two
// global switches (SXP export and device tracking) that the data path keeps
// for the agent and the tools. One reader/writer lock (rank 4) guards all of
// them; a tag change replays the port's learnt addresses to the agent.
#pragma once

#include <cstdint>

// Bit 0x80 errors, 0x10 traces, 0x08 the skipped-port trace.
extern uint32_t kr_debug_print_krwqs_config;

constexpr uint32_t KR_WQS_LOCK_RANK = 4;

// The tag configuration record of operation 709 (little-endian).
constexpr uint32_t KR_WQS_SGT_CFG_HDR = 18;
enum : uint32_t {
    KR_WQS_CFG_MSG_ID = 0,        // u16, echoed by the agent only
    KR_WQS_CFG_TOKEN = 2,         // u32, echoed by the agent only
    KR_WQS_CFG_SGT = 6,           // u16
    KR_WQS_CFG_OLD_SGT = 8,       // u16, logged by the agent only
    KR_WQS_CFG_ACTION = 10,       // u32
    KR_WQS_CFG_COUNT = 14,        // u32
    KR_WQS_CFG_LTLS = 18,         // u32 x count
};
enum : uint32_t {
    KR_WQS_ACTION_SET = 0,
    KR_WQS_ACTION_OVERWRITE = 2,  // any other value deletes
};
// The global record: byte 0 the SXP state (0 enabled), byte 1 device tracking.
constexpr uint32_t KR_WQS_GLOBAL_SIZE = 2;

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
