// What the ACL agent's sources share among themselves.
#pragma once

#include <cstdint>

#include "kr_bytes.h"
#include "krlog.h"

// Class 128 (the "DPAACL_" texts, on by default), 16 and 8.
#define ACL_ERR(...) KR_LOG(kr_debug_print_kraclagent, KR_LVL_LOG, __VA_ARGS__)
#define ACL_DBG(...) KR_LOG(kr_debug_print_kraclagent, KR_LVL_DEBUG, __VA_ARGS__)
#define ACL_INFO(...) KR_LOG(kr_debug_print_kraclagent, KR_LVL_INFO, __VA_ARGS__)

// One-buffer data-path call through the agent's call hook.
int kr_aclagent_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count);

// The first three words of a response record (host order); the flag is
// always "not recoverable".
inline void kr_aclagent_put_resp(void *resp, uint32_t code, uint32_t site)
{
    auto *r = static_cast<uint8_t *>(resp);
    kr_put_le32(r, code);
    kr_put_le32(r + 4, site);
    kr_put_le32(r + 8, 0xFFFFFFFFu);
}
