// The messages of the interface cache and the port configuration record, on
// kr_debug_print_krintf_cache.
#pragma once

#include <cstdint>

#include "krlog.h"

// A cache trace, "operation(line) : text": under bit 8 while the detailed
// cache trace is on, under bit 16 otherwise.
void kr_intf_trace(const char *op, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Whether a cache trace would be emitted now.
bool kr_intf_trace_on(void);

#define INTF_TRACE(...) kr_intf_trace(__func__, __LINE__, __VA_ARGS__)
#define INTF_ARG(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_ERROR, __VA_ARGS__)
#define INTF_FAIL(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_WARNING, __VA_ARGS__)
#define INTF_DETAIL(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_INFO, __VA_ARGS__)
#define INTF_WARN(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_LOG, __VA_ARGS__)
