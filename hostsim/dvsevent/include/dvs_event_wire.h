// The host's event socket: where it is below the host root and its record.
// One record per event, 24 bytes: u32 type, u32 distributed port number (both
// little-endian), the switch's 16-byte UUID.
#pragma once

#include <cstdint>

constexpr const char *DVS_EVENT_SOCKET = "vmkhost.events";
constexpr uint32_t DVS_EVENT_WIRE_LEN = 24;
enum : uint32_t {
    DVS_EVENT_OFF_TYPE = 0,
    DVS_EVENT_OFF_PORT = 4,
    DVS_EVENT_OFF_UUID = 8,
};
static_assert(DVS_EVENT_OFF_UUID + 16 == DVS_EVENT_WIRE_LEN);

inline void dvs_event_put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t dvs_event_get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
