// The messages between a user program and the host on a character-device
// socket. Every field is little-endian and read field by field; every length
// from the other side is checked against the limits below before use.
//
// A frame is a 16-byte header and a body:
//   0 u32 type   4 u32 body length   8 u32 sequence   12 u32 reserved (0)
// Requests (OPEN, CLOSE, READ, WRITE, IOCTL) carry:
//   0 u32 flags or command   4 u32 argument   8 u64 count   16 i64 position
//   24 u32 range count, then per range: u32 user address, u32 length,
//   u32 direction (1 sent to the host, 2 asked back), and the bytes when sent.
// The host answers each request with RESPONSE:
//   0 u32 status   4 i32 result   8 i64 count   16 i64 position
//   24 u32 span count, then per span: u32 user address, u32 length, bytes
//   (exactly the bytes the device wrote with copy-to-user).
// The host refuses a header that announces a longer body than its type can
// have (max_request_body) before it reads the body, and the body is stored
// only as its bytes arrive.
// DOORBELL (empty body) tells the program that the device is ready to read, so
// the socket is readable for select() exactly while a doorbell waits. The host
// sends one at a time; the program drops doorbells it meets while waiting for a
// response, and after each response the host sends a new one if the device is
// still ready.
//
// Calls through shared memory: after the open the program may send SHM (a
// request without ranges) with a sealed memfd of SHM_LEN bytes attached
// (SCM_RIGHTS); the host answers OK once it has mapped it. From then on the
// program may place an ioctl's request body in the region instead of sending
// it: the host takes it from there, runs it as a socket request and puts the
// response body in its place, with no message on the socket. The region is
// the program's memory: the host copies the body out before it reads it and
// checks every length as for a frame. The program sends KICK (an empty
// request) when the host is not looking at the region, so that it does.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vmkdev.h"

namespace vmkdev_wire {

enum : uint32_t {
    MSG_OPEN = 1,
    MSG_CLOSE = 2,
    MSG_READ = 3,
    MSG_WRITE = 4,
    MSG_IOCTL = 5,
    MSG_SHM = 6,
    MSG_KICK = 7,
    MSG_RESPONSE = 0x81,
    MSG_DOORBELL = 0x82,
};

enum : uint32_t {
    RANGE_IN = 1,   // the program's bytes go to the host
    RANGE_OUT = 2,  // the host may write them back
};

constexpr size_t HEADER_LEN = 16;
constexpr size_t REQUEST_FIXED_LEN = 28;
constexpr size_t RANGE_HEAD_LEN = 12;
constexpr size_t RESPONSE_FIXED_LEN = 28;
constexpr size_t SPAN_HEAD_LEN = 8;
constexpr uint32_t MAX_RANGES = 16;
// All the ranges of one request together, sent or asked back.
constexpr uint32_t MAX_CALL_LEN = VMKDEV_MAX_CALL_LEN;
constexpr uint32_t MAX_SPANS = 4096;
constexpr uint32_t MAX_REQUEST_BODY = REQUEST_FIXED_LEN + MAX_RANGES * RANGE_HEAD_LEN + MAX_CALL_LEN;
constexpr uint32_t MAX_RESPONSE_BODY = RESPONSE_FIXED_LEN + MAX_SPANS * SPAN_HEAD_LEN + MAX_CALL_LEN;
static_assert(HEADER_LEN == 4 * 4, "frame header is four u32 words");
static_assert(MAX_CALL_LEN < (1u << 24), "a range never reaches the next range's address");

// The longest body a request of 'type' can have (what the client library
// sends): an open or close has no range, a read one range without bytes, a
// write one range with its bytes. 0 for a type no program sends.
inline uint32_t max_request_body(uint32_t type)
{
    switch (type) {
    case MSG_OPEN:
    case MSG_CLOSE:
    case MSG_SHM:
    case MSG_KICK:
        return REQUEST_FIXED_LEN;
    case MSG_READ:
        return REQUEST_FIXED_LEN + RANGE_HEAD_LEN;
    case MSG_WRITE:
        return REQUEST_FIXED_LEN + RANGE_HEAD_LEN + MAX_CALL_LEN;
    case MSG_IOCTL:
        return MAX_REQUEST_BODY;
    default:
        return 0;
    }
}

// The shared region: a 64-byte head, then one body (the request, then its
// response in its place). Head words, each an aligned 32-bit word:
enum : size_t {
    SHM_STATE = 0,     // SHM_IDLE, SHM_REQUEST (written by the program), SHM_RESPONSE (by the host)
    SHM_LENGTH = 4,    // the body's length
    SHM_LOOKING = 8,   // 1 while the host looks at the region without a message
    SHM_WAITING = 12,  // 1 while the program sleeps on the state word (a futex)
    SHM_BODY = 64,
};
enum : uint32_t { SHM_IDLE = 0, SHM_REQUEST = 1, SHM_RESPONSE = 2 };
constexpr size_t SHM_BODY_MAX = MAX_RESPONSE_BODY > MAX_REQUEST_BODY ? MAX_RESPONSE_BODY : MAX_REQUEST_BODY;
constexpr size_t SHM_LEN = (SHM_BODY + SHM_BODY_MAX + 4095) / 4096 * 4096;

// A head word of a mapped region, shared with the other process.
inline std::atomic_ref<uint32_t> shm_word(uint8_t *region, size_t word)
{
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(region + word));
}

// Sleeps while the state word holds 'was', at most 'ms' milliseconds; wakes the
// sleepers on it.
inline void shm_sleep(uint8_t *region, uint32_t was, long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(region + SHM_STATE), FUTEX_WAIT, was, &t, nullptr, 0);
}
inline void shm_wake(uint8_t *region)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(region + SHM_STATE), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// The user address of range 'index': ranges sit 16 MiB apart, so an address
// plus an offset inside its range never reaches the next range.
inline uint32_t range_address(unsigned index)
{
    return (static_cast<uint32_t>(index) + 1u) << 24;
}

inline void put_u32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put_u64(std::vector<uint8_t> &b, uint64_t v)
{
    for (int i = 0; i < 8; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t get_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t get_u64(const uint8_t *p)
{
    return static_cast<uint64_t>(get_u32(p)) | static_cast<uint64_t>(get_u32(p + 4)) << 32;
}

// A bounds-checked reader over a received body.
class Reader {
public:
    Reader(const uint8_t *data, size_t len) : p_(data), left_(len) {}
    bool u32(uint32_t &v)
    {
        if (left_ < 4) return fail();
        v = get_u32(p_);
        skip(4);
        return true;
    }
    bool u64(uint64_t &v)
    {
        if (left_ < 8) return fail();
        v = get_u64(p_);
        skip(8);
        return true;
    }
    bool bytes(size_t n, const uint8_t *&out)
    {
        if (left_ < n) return fail();
        out = p_;
        skip(n);
        return true;
    }
    bool ok() const { return ok_; }
    size_t left() const { return left_; }

private:
    bool fail()
    {
        ok_ = false;
        return false;
    }
    void skip(size_t n)
    {
        p_ += n;
        left_ -= n;
    }
    const uint8_t *p_;
    size_t left_;
    bool ok_ = true;
};

// Starts a frame: header with a body length to be patched by finish_frame().
inline std::vector<uint8_t> start_frame(uint32_t type, uint32_t seq, uint32_t reserved)
{
    std::vector<uint8_t> b;
    b.reserve(64);
    put_u32(b, type);
    put_u32(b, 0);
    put_u32(b, seq);
    put_u32(b, reserved);
    return b;
}

inline void finish_frame(std::vector<uint8_t> &b)
{
    uint32_t len = static_cast<uint32_t>(b.size() - HEADER_LEN);
    for (int i = 0; i < 4; i++) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(len >> (8 * i));
}

}  // namespace vmkdev_wire
