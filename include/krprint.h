// Dumps of frames and buffers into the log. Both log through the dump form of
// the log statement (module KR_LOG_MOD_DUMP, level Debug), whatever the debug
// words say.
#pragma once

#include <cstdint>

// Logs one line with the destination and source MAC and the big-endian type
// of the Ethernet header in 'buf', after 'indent' spaces (clamped to 1-10).
// 'length' must be at least 14, else a "too small" line is logged instead.
void krprint_ethernet_header(const uint8_t *buf, int length, int indent);

// Logs 'length' bytes of 'buf' as hex, 16 to a line: 'indent' spaces, the
// offset of the line's first byte in five decimal digits, ':', 'gap' spaces,
// the bytes. 'indent' and 'gap' are clamped to 0-10.
void krprint_hex(const uint8_t *buf, int length, int indent, int gap);
