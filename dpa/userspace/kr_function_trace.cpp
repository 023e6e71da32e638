// Call-stack capture over the C library's backtrace.
#include "kr_function_trace.h"

#include <execinfo.h>

#include "krlog.h"

uint32_t kr_debug_print_kr_function_trace = KR_DEBUG_DEFAULT;

// Per thread: heaps allocate from several threads at once, each under its own
// heap's lock, and each must keep its own stack.
static thread_local void *trace_buf[KR_FUNCTION_TRACE_DEPTH];

// Frames above the caller's that a walk may see: this function's own and
// those of a wrapper around backtrace (a sanitizer's).
constexpr int TRACE_SLACK = 3;

// Not inlined, so that it has a return address of its own to start from.
__attribute__((noinline)) void **kr_get_function_trace(uint32_t *count)
{
    void *walk[KR_FUNCTION_TRACE_DEPTH + TRACE_SLACK];
    int n = backtrace(walk, KR_FUNCTION_TRACE_DEPTH + TRACE_SLACK);
    void *into_caller = __builtin_return_address(0);
    int first = 0;
    while (first < n && walk[first] != into_caller) first++;
    if (first >= n) {
        *count = 0;
        KR_LOG(kr_debug_print_kr_function_trace, KR_LVL_ERROR, "%s backtrace error \n", "kr_get_function_trace");
        return nullptr;
    }
    uint32_t taken = 0;
    for (int i = first; i < n && taken < KR_FUNCTION_TRACE_DEPTH; i++) trace_buf[taken++] = walk[i];
    *count = taken;
    return trace_buf;
}

char **kr_get_function_trace_symbols(void *const *trace, uint32_t count)
{
    if (count == 0 || trace == nullptr) {
        KR_LOG(kr_debug_print_kr_function_trace, KR_LVL_ERROR, "%s Invalid data\n", "kr_get_function_trace_symbols");
        return nullptr;
    }
    return backtrace_symbols(trace, (int)count);
}
