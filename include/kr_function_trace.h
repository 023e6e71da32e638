// Call-stack capture for the agent and the tools (not in the data-path build).
#pragma once

#include <cstdint>

extern uint32_t kr_debug_print_kr_function_trace;

constexpr uint32_t KR_FUNCTION_TRACE_DEPTH = 5;

// Takes up to 5 return addresses of the caller's call stack, innermost first:
// entry 0 is the return address into the caller. Writes the number taken to
// '*count'. Returns a per-thread array that the thread's next call overwrites,
// or null (count 0) when no stack could be taken.
void **kr_get_function_trace(uint32_t *count);

// Returns a newly allocated array of 'count' symbol texts for 'trace'; the
// caller frees the array with one free(). Null for a count of 0, a null trace
// or when the texts cannot be made.
char **kr_get_function_trace_symbols(void *const *trace, uint32_t count);
