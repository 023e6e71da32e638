// The port-channel cache's log lines and its one-word data-path reads, shared
// by the cache, its programming and its queries.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krlog.h"

#define PC_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krpc_cfg_cache, __VA_ARGS__)
#define PC_ERR(...) kr_pc_cache_err(__func__, __LINE__, __VA_ARGS__)
#define PC_DEBUG(...) KR_LOG(kr_debug_print_krpc_cfg_cache, KR_LVL_DEBUG, __VA_ARGS__)
#define PC_WARN(...) KR_LOG(kr_debug_print_krpc_cfg_cache, KR_LVL_LOG, __VA_ARGS__)
#define PC_ARG(...) KR_LOG(kr_debug_print_krpc_cfg_cache, KR_LVL_ERROR, __VA_ARGS__)

inline void kr_pc_cache_err(const char *fn, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
inline void kr_pc_cache_err(const char *fn, int line, const char *fmt, ...)
{
    if ((kr_debug_print_krpc_cfg_cache & KR_LVL_WARNING) == 0) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_WARNING, "%s(%d) : %s", fn, line, text);
}

// One 32-bit word read from the data path; 0 when the read fails.
inline int kr_pc_cache_dp_get(uint32_t op, uint32_t arg, uint32_t *value)
{
    uint8_t w[4] = {};
    int rc = kr_dov_dpa(op, arg, KR_DOV_DPA_OUT, w, sizeof w);
    *value = rc == 0 ? kr_get_le32(w) : 0;
    return rc;
}
