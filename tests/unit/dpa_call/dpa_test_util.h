// Helpers of the call-channel tests: a private host root for devices served
// by this very program, and a raw client that ships a record and buffers as
// ranges 0, 1 and 2 of one device call and reads back what came back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "krdpa_indirect.h"
#include "vmkdev.h"
#include "vmksim.h"

namespace dpa_test {

// Devices registered by this program appear below a root of its own.
inline std::string use_private_root()
{
    char tmpl[] = "/tmp/dpa_call_test.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr) return "";
    vmksim_SetRoot(dir);
    setenv("KR_HOST_ROOT", dir, 1);
    return dir;
}

// A record with the version every caller sends.
inline kr_dpa_indirect_t record(uint16_t opcode, uint8_t flags, uint32_t ident = 0)
{
    kr_dpa_indirect_t di{};
    di.opcode = opcode;
    di.version = KR_DPA_VERSION;
    di.flags = flags;
    di.ident = ident;
    di.ptr1 = vmkdev_user_address(1);
    di.ptr2 = vmkdev_user_address(2);
    return di;
}

inline std::array<uint8_t, KR_DPA_RECORD_SIZE> wire(const kr_dpa_indirect_t &di)
{
    std::array<uint8_t, KR_DPA_RECORD_SIZE> w{};
    kr_dpa_indirect_encode(&di, w.data());
    return w;
}

// One buffer of a call: its bytes and what the device may do with them.
struct Buf {
    std::vector<uint8_t> bytes;
    uint32_t dir = VMKDEV_IN | VMKDEV_OUT;
};

// What came back from one call.
struct Reply {
    int rc = -1;                                   // vmkdev_ioctl's own result
    int32_t result = -1;                           // the device's ioctl result
    uint32_t status = ~0u;                         // the device's host status
    std::array<uint8_t, KR_DPA_RECORD_SIZE> rec{}; // the record range afterwards
    kr_dpa_indirect_t di{};
};

class Client {
public:
    explicit Client(const char *path) { fd_ = vmkdev_open(path, O_RDONLY); }
    ~Client()
    {
        if (fd_ >= 0) vmkdev_close(fd_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    int fd() const { return fd_; }

    // Ships the record as range 0 and the buffers as ranges 1 and 2 (null:
    // an empty range), with 'arg' as the ioctl's argument.
    Reply call(const std::array<uint8_t, KR_DPA_RECORD_SIZE> &rec_in, Buf *b1 = nullptr, Buf *b2 = nullptr,
               uint32_t cmd = KR_DPA_IOCTL_CALL, uint32_t arg = vmkdev_user_address(0))
    {
        Reply r;
        r.rec = rec_in;
        vmkdev_range ranges[3] = {{r.rec.data(), KR_DPA_RECORD_SIZE, VMKDEV_IN | VMKDEV_OUT},
                                  {nullptr, 0, 0},
                                  {nullptr, 0, 0}};
        if (b1 != nullptr) ranges[1] = {b1->bytes.data(), (uint32_t)b1->bytes.size(), b1->dir};
        if (b2 != nullptr) ranges[2] = {b2->bytes.data(), (uint32_t)b2->bytes.size(), b2->dir};
        r.rc = vmkdev_ioctl(fd_, cmd, arg, ranges, 3, &r.result, &r.status);
        kr_dpa_indirect_decode(r.rec.data(), &r.di);
        return r;
    }
    Reply call(const kr_dpa_indirect_t &di, Buf *b1 = nullptr, Buf *b2 = nullptr)
    {
        return call(wire(di), b1, b2);
    }

private:
    int fd_ = -1;
};

// 'n' bytes of 'v'.
inline std::vector<uint8_t> bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

}  // namespace dpa_test
