// Stand-ins for the log and the timer queue, which the heap and the platform
// layer reach but the decoder never needs: the fuzz build stays a handful of
// sources and forwards nothing to a data path.
#include <cstdarg>
#include <cstdio>

#include "dpa_timer.h"
#include "krlog.h"

// Formats and drops the text, so that a bad format argument still shows.
void kr_log_emit(uint32_t, uint32_t, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
}

void kr_log_file_printf(const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
}

dpa_timer_t *dpa_timer_add(kr_timer_cb_t, void *, int32_t, const char *, uint32_t)
{
    return nullptr;
}

int dpa_timer_del(dpa_timer_t *, uint32_t)
{
    return 0;
}
