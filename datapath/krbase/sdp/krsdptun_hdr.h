// The lanyx header as the version-1 and version-2 writers and readers and
// the control packets build it: in host order, each 32-bit word
// little-endian, reached by the field's wire offset; the words are reversed
// on the wire.
#pragma once

#include <cstdint>

#include "kr_bytes.h"

inline void h_put32(uint8_t *h, uint32_t at, uint32_t v) { kr_put_le32(h + at, v); }
inline void h_put16(uint8_t *h, uint32_t at, uint16_t v) { kr_put_le16(h + (at ^ 2), v); }
inline void h_put8(uint8_t *h, uint32_t at, uint8_t v) { h[at ^ 3] = v; }
inline uint32_t h_get32(const uint8_t *h, uint32_t at) { return kr_get_le32(h + at); }
inline uint16_t h_get16(const uint8_t *h, uint32_t at) { return kr_get_le16(h + (at ^ 2)); }
inline uint8_t h_get8(const uint8_t *h, uint32_t at) { return h[at ^ 3]; }

// Reverses the bytes of each whole 32-bit word of the first 'len' bytes:
// host order to wire order and back.
inline void swap_words(uint8_t *h, uint32_t len)
{
    for (uint32_t at = 0; at + 4 <= len; at += 4) kr_put_le32(h + at, kr_get_be32(h + at));
}

// The sender field: the card's domain (12 bits) over its number (8 bits).
uint32_t vns_tun_sender_id();

// The ping body as the ping sender lays it out (big-endian fields): +0 text
// length, +2 node index, +4 sequence, +8 command id, +10 bridge domain, +12
// address, +16 send time.
constexpr uint32_t KR_LANYX_PING_FIELDS = 24;
// Writes the body's fields into the host-order header from wire offset 'at'.
void vns_tun_put_ping(uint8_t *h, uint32_t at, const uint8_t *body);
// A ping reply's fields into a body.
void vns_tun_ping_body(uint8_t *ping, uint16_t text_len, uint16_t index, uint32_t seq, uint16_t cmd, uint16_t bd,
                       uint32_t ip, uint64_t sent);
