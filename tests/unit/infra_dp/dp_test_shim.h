// Included first into every infrastructure test of the data-path build: the
// names of the agent's log forwarding that the tests capture log lines with.
// In this build the tests' own log statement (dp_test_shim.cpp) forwards each
// line to them, as the agent's does.
#pragma once

#include "krlog.h"

#ifdef KR_DATAPATH
typedef int (*kr_log_forward_fn_t)(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer,
                                   uint32_t size, uint32_t *count);
extern kr_log_forward_fn_t kr_log_forward;
constexpr uint32_t KR_LOG_OP_ADD_ENTRY = 502;
extern uint32_t kr_debug_log_file;
#endif
