// The data-path call channel: every data-path operation is one ioctl on the
// data path's character device carrying a 48-byte call record. The record's
// layout and the channel's user side (agent and tools) are here; the data
// path's side is krdpa_call.h.
#pragma once

#include <cstdint>

#include "kr_bytes.h"

// How the data path uses the caller's buffers (bits of the record's flags).
enum : uint32_t {
    KR_DPA_COPY_OUT = 0x01,      // copy results back to the caller
    KR_DPA_COPY_IN = 0x02,       // copy buffer 1 in before the handler
    KR_DPA_COUNTED = 0x04,       // buffer 1 has a counted part
    KR_DPA_TWO_BUFFERS = 0x08,   // a second, output-only buffer
    KR_DPA_ARG_ONLY = 0x10,      // the handler takes the argument alone
};

// Status values of the channel itself and of the data path's handlers.
enum : uint32_t {
    KR_DPA_OK = 0,
    KR_DPA_FAIL = 1,
    KR_DPA_BAD_ARG = 2,        // also every refusal of the channel
    KR_DPA_END_OF_LIST = 3,
    KR_DPA_NO_PORT = 4,
    KR_DPA_VERSION_MISMATCH = 6,
};

constexpr uint16_t KR_DPA_VERSION = 303;
constexpr uint32_t KR_DPA_RECORD_SIZE = 48;
// No buffer of one call may be longer.
constexpr uint32_t KR_DPA_MAX_COPY = 262144;
// The ioctl command that carries a call record.
constexpr uint32_t KR_DPA_IOCTL_CALL = 0;
#define KR_DPA_DEVICE_PATH "/vmfs/devices/char/vmkdriver/dravik"

// The call record. On the wire (little-endian, in this order): u16 opcode,
// u16 version, u8 flags, 3 bytes not read, u32 ident, u32 status, u32 bsize1,
// bsize2, elements1, elements2, esize1, esize2, ptr1, ptr2. The pointers are
// 32-bit user addresses (handles of the ranges the caller shipped).
struct kr_dpa_indirect_t {
    uint16_t opcode;
    uint16_t version;
    uint8_t flags;
    uint32_t ident;
    uint32_t status;
    uint32_t bsize1;
    uint32_t bsize2;
    uint32_t elements1;
    uint32_t elements2;
    uint32_t esize1;
    uint32_t esize2;
    uint32_t ptr1;
    uint32_t ptr2;
};

// Offsets of the wire form.
enum : uint32_t {
    KR_DPA_OFF_OPCODE = 0,
    KR_DPA_OFF_VERSION = 2,
    KR_DPA_OFF_FLAGS = 4,
    KR_DPA_OFF_IDENT = 8,
    KR_DPA_OFF_STATUS = 12,
    KR_DPA_OFF_BSIZE1 = 16,
    KR_DPA_OFF_BSIZE2 = 20,
    KR_DPA_OFF_ELEMENTS1 = 24,
    KR_DPA_OFF_ELEMENTS2 = 28,
    KR_DPA_OFF_ESIZE1 = 32,
    KR_DPA_OFF_ESIZE2 = 36,
    KR_DPA_OFF_PTR1 = 40,
    KR_DPA_OFF_PTR2 = 44,
};
static_assert(KR_DPA_OFF_PTR2 + 4 == KR_DPA_RECORD_SIZE);

// Writes the 48-byte wire form; the three bytes after flags are zero.
static inline void kr_dpa_indirect_encode(const kr_dpa_indirect_t *di, uint8_t out[KR_DPA_RECORD_SIZE])
{
    kr_put_le16(out + KR_DPA_OFF_OPCODE, di->opcode);
    kr_put_le16(out + KR_DPA_OFF_VERSION, di->version);
    out[KR_DPA_OFF_FLAGS] = di->flags;
    out[5] = out[6] = out[7] = 0;
    kr_put_le32(out + KR_DPA_OFF_IDENT, di->ident);
    kr_put_le32(out + KR_DPA_OFF_STATUS, di->status);
    kr_put_le32(out + KR_DPA_OFF_BSIZE1, di->bsize1);
    kr_put_le32(out + KR_DPA_OFF_BSIZE2, di->bsize2);
    kr_put_le32(out + KR_DPA_OFF_ELEMENTS1, di->elements1);
    kr_put_le32(out + KR_DPA_OFF_ELEMENTS2, di->elements2);
    kr_put_le32(out + KR_DPA_OFF_ESIZE1, di->esize1);
    kr_put_le32(out + KR_DPA_OFF_ESIZE2, di->esize2);
    kr_put_le32(out + KR_DPA_OFF_PTR1, di->ptr1);
    kr_put_le32(out + KR_DPA_OFF_PTR2, di->ptr2);
}

// Reads the 48-byte wire form (the three spare bytes are ignored).
static inline void kr_dpa_indirect_decode(const uint8_t in[KR_DPA_RECORD_SIZE], kr_dpa_indirect_t *di)
{
    di->opcode = kr_get_le16(in + KR_DPA_OFF_OPCODE);
    di->version = kr_get_le16(in + KR_DPA_OFF_VERSION);
    di->flags = in[KR_DPA_OFF_FLAGS];
    di->ident = kr_get_le32(in + KR_DPA_OFF_IDENT);
    di->status = kr_get_le32(in + KR_DPA_OFF_STATUS);
    di->bsize1 = kr_get_le32(in + KR_DPA_OFF_BSIZE1);
    di->bsize2 = kr_get_le32(in + KR_DPA_OFF_BSIZE2);
    di->elements1 = kr_get_le32(in + KR_DPA_OFF_ELEMENTS1);
    di->elements2 = kr_get_le32(in + KR_DPA_OFF_ELEMENTS2);
    di->esize1 = kr_get_le32(in + KR_DPA_OFF_ESIZE1);
    di->esize2 = kr_get_le32(in + KR_DPA_OFF_ESIZE2);
    di->ptr1 = kr_get_le32(in + KR_DPA_OFF_PTR1);
    di->ptr2 = kr_get_le32(in + KR_DPA_OFF_PTR2);
}

// The byte counts the data path takes from a record: length 1 is bsize1 +
// elements1 x esize1, length 2 bsize2 + elements2 x esize2. Computed in 64
// bits so that no product wraps.
static inline uint64_t kr_dpa_length1(const kr_dpa_indirect_t *di)
{
    return (uint64_t)di->bsize1 + (uint64_t)di->elements1 * di->esize1;
}
static inline uint64_t kr_dpa_length2(const kr_dpa_indirect_t *di)
{
    return (uint64_t)di->bsize2 + (uint64_t)di->elements2 * di->esize2;
}

#ifndef KR_DATAPATH
// ---- The user side (agent and tools) ----------------------------------------------

// The device's descriptor: -1 until kr_dpa_api_init opened it.
extern int kr_dpa_call_fd;

// Opens the data path's device read-only and keeps the descriptor for every
// later call. Returns 0, or -1 when the open fails (calls then return 2).
// Call it once at start-up, before any other thread calls.
int kr_dpa_api_init(void);
// Opens "/vmfs/devices/char/vmkdriver/dravik" (below the host root) read-only
// and stores the descriptor in kr_dpa_call_fd. Returns it, or -1.
int kr_platform_open(void);
// Closes the device when it is open. Both return 0.
int kr_dpa_api_exit(void);
int kr_platform_close(void);

// Runs data-path operation 'opcode' with argument 'ident' and one buffer.
// 'flags' is the operation's call form. The data path sees 'size' bytes of
// 'buffer'; with KR_DPA_COUNTED, '*count' (not null) bytes more: the buffer
// holds size + *count bytes and the data path may write size + the count it
// produced. '*count' is read, never written. Returns the operation's status,
// or 2 when the channel itself fails (device not open, null count pointer,
// the record not answered).
int kr_dpa_call_indirect1(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer,
                          uint32_t size, uint32_t *count);

// The same with a second, output-only buffer (call form 0x0B): buffer 2 holds
// size2 bytes, with KR_DPA_COUNTED size2 + *count2; both count pointers are
// then required.
int kr_dpa_call_indirect2(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer1,
                          uint32_t size1, uint32_t *count1, void *buffer2, uint32_t size2,
                          uint32_t *count2);

// One buffer of 'size' bytes without counts.
int kr_dpa_call_indirect_simple(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer,
                                uint32_t size);
#endif
