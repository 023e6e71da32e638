// Reading and writing fields of records that cross a boundary, one byte at a
// time in an explicit order, so that no record is ever cast onto outside bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

static inline uint16_t kr_get_le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint32_t kr_get_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline uint64_t kr_get_le64(const uint8_t *p)
{
    return (uint64_t)kr_get_le32(p) | ((uint64_t)kr_get_le32(p + 4) << 32);
}
static inline void kr_put_le16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void kr_put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static inline void kr_put_le64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static inline uint16_t kr_get_be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
static inline uint32_t kr_get_be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}
static inline uint64_t kr_get_be64(const uint8_t *p)
{
    return ((uint64_t)kr_get_be32(p) << 32) | (uint64_t)kr_get_be32(p + 4);
}
static inline void kr_put_be16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
static inline void kr_put_be32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (24 - 8 * i));
}
static inline void kr_put_be64(uint8_t *p, uint64_t v)
{
    kr_put_be32(p, (uint32_t)(v >> 32));
    kr_put_be32(p + 4, (uint32_t)v);
}

// A u32 held as it lay on the wire (network order in memory) as its value,
// and back.
static inline uint32_t kr_net_to_host32(uint32_t net)
{
    uint8_t b[4];
    memcpy(b, &net, 4);
    return kr_get_be32(b);
}
static inline uint32_t kr_host_to_net32(uint32_t host)
{
    uint8_t b[4];
    kr_put_be32(b, host);
    uint32_t net;
    memcpy(&net, b, 4);
    return net;
}

// Writes 'text' into a fixed text field of 'size' bytes: at most size - 1
// characters, the rest of the field cleared. A null text clears the field.
static inline void kr_put_text(uint8_t *field, size_t size, const char *text)
{
    size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    memcpy(field, text, n);
    memset(field + n, 0, size - n);
}

// Reads a fixed text field of 'size' bytes into 'text' (size bytes), which is
// always NUL-terminated even when the field is not.
static inline void kr_get_text(const uint8_t *field, size_t size, char *text)
{
    size_t n = strnlen(reinterpret_cast<const char *>(field), size - 1);
    memcpy(text, field, n);
    memset(text + n, 0, size - n);
}
