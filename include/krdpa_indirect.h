// The data-path call channel: every data-path operation is one ioctl on the
// data path's character device carrying a 48-byte call record.
#pragma once

#include <cstdint>

// How the data path uses the caller's buffers (bits of the record's flags).
enum : uint32_t {
    KR_DPA_COPY_OUT = 0x01,      // copy results back to the caller
    KR_DPA_COPY_IN = 0x02,       // copy buffer 1 in before the handler
    KR_DPA_COUNTED = 0x04,       // buffer 1 has a counted part
    KR_DPA_TWO_BUFFERS = 0x08,   // a second, output-only buffer
    KR_DPA_ARG_ONLY = 0x10,      // the handler takes the argument alone
};

// Runs data-path operation 'opcode' with argument 'ident' and one buffer of
// 'size' bytes; with KR_DPA_COUNTED, '*count' is the byte count of the counted
// part and must not be null. Returns the operation's status, or 2 when the
// channel itself fails (device not open, null count pointer).
int kr_dpa_call_indirect1(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer,
                          uint32_t size, uint32_t *count);
