// The output rule and the data-path hooks of the handlers.
#include <cstdarg>
#include <cstdio>

#include "krdpa_indirect.h"
#include "rix_cli.h"

char rix_rcli_buffer[RIX_RCLI_BUFFER_SIZE];
char *rix_rcli_buffer_ptr = nullptr;
int32_t rix_rcli_print_len = 0;
uint32_t rix_rcli_more_output = 0;
uint32_t rix_rcli_fromdpa = 0;
uint32_t rix_rcli_dpa_loga_log = 0;

void kr_rcli_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (rix_rcli_buffer_ptr == nullptr) {
        vprintf(fmt, ap);
        va_end(ap);
        return;
    }
    // Signed room: a position outside the buffer must never be written through.
    long pos = rix_rcli_buffer_ptr - rix_rcli_buffer;
    long room = (long)RIX_RCLI_BUFFER_SIZE - pos;
    if (pos < 0 || room < RIX_RCLI_MIN_ROOM) {
        va_end(ap);
        return;
    }
    int len = vsnprintf(rix_rcli_buffer_ptr, (size_t)room, fmt, ap);
    va_end(ap);
    if (len < 0) return;
    rix_rcli_print_len = len;
    // A cut text leaves the position on the terminator at the buffer's end, so
    // that every later text of the command is dropped.
    rix_rcli_buffer_ptr += (len < room) ? len : room - 1;
}

rix_dpa_call1_fn_t rix_dpa_call1 = kr_dpa_call_indirect1;
rix_dpa_open_fn_t rix_dpa_open = kr_dpa_api_init;
rix_dpa_call2_fn_t rix_dpa_call2 = kr_dpa_call_indirect2;

