// Placeholder log statement until the agent's log entries are built: prints.
#include "krlog.h"

#include <cstdarg>
#include <cstdio>

void kr_log_emit(uint32_t, uint32_t, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}
