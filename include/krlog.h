// The log statement used by all shared code. Each build supplies kr_log_emit:
// the agent formats a log entry, forwards it to the data path and may print it
// to its log file; the data path appends to its log ring.
#pragma once

#include <cstdint>

#include "krdebug.h"

// Module numbers carried in log entries.
enum : uint32_t {
    KR_LOG_MOD_CONTROL = 0,   // the log's own control messages
    KR_LOG_MOD_DEFAULT = 1,   // ordinary messages
    KR_LOG_MOD_DUMP = 2,      // dump routines
};

// Emits one message at 'level' without testing any debug word.
void kr_log_emit(uint32_t module, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The log statement: runs only when 'word' has the 'level' bit.
#define KR_LOG(word, level, ...)                                            \
    do {                                                                    \
        if (((word) & (level)) != 0) kr_log_emit(KR_LOG_MOD_DEFAULT, (level), __VA_ARGS__); \
    } while (0)
