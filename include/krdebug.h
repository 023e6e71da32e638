// Debug words and the debug-control table. Every source gates its log
// statements on a u32 word of its own whose bits are the levels printed.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    KR_LVL_ERROR = 0x01,
    KR_LVL_NOTICE = 0x02,
    KR_LVL_WARNING = 0x04,
    KR_LVL_INFO = 0x08,
    KR_LVL_DEBUG = 0x10,
    KR_LVL_TEMP = 0x20,
    KR_LVL_PACKET = 0x40,
    KR_LVL_LOG = 0x80,
};

constexpr uint32_t KR_DEBUG_DEFAULT = 0x87;   // Error, Notice, Warning, Log
constexpr uint32_t KR_DEBUG_ALL = 0xFF;
