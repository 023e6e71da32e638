// The messages of the interface cache and the port configuration record, on
// kr_debug_print_krintf_cache.
#pragma once

#include <cstdint>

#include "krdebug.h"
#include "krdov_cache.h"
#include "krlog.h"

// A cache trace, "operation(line) : text": under bit 8 while the detailed
// cache trace is on, under bit 16 otherwise.
#define INTF_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krintf_cache, __VA_ARGS__)
#define INTF_ARG(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_ERROR, __VA_ARGS__)
#define INTF_FAIL(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_WARNING, __VA_ARGS__)
#define INTF_DETAIL(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_INFO, __VA_ARGS__)
#define INTF_WARN(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_LOG, __VA_ARGS__)
