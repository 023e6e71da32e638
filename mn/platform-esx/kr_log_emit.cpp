// The log statement of the data path: the line goes into the kernel log ring
// and, when the ring took it, to the host log under the shared rate limit.
// Alone in its file so that a program linking the infrastructure library
// without the module can supply a log statement of its own.
#include <cstdarg>

#include "krlog_ring.h"

void kr_log_emit(uint32_t module, uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_list echo;
    va_start(ap, fmt);
    va_copy(echo, ap);
    if (kr_log_vprint(module, level, fmt, ap) != nullptr) kr_log_echo_v(level, fmt, echo);
    va_end(echo);
    va_end(ap);
}
