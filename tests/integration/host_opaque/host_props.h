// What a host-opaque test reads of a running host: its property file, the
// agent's notifications on device 0, and the data path's operations.
#pragma once

#include <fcntl.h>
#include <sys/select.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "running_host.h"
#include "vmkdev.h"

namespace host_props {

using Bytes = std::vector<uint8_t>;

typedef krtest::host_props_t Props;
inline Props read_props(const std::string &root) { return krtest::read_host_props(root); }

// Polls the property file (10 s) until 'key' holds a value that 'good' accepts.
template <typename Good>
std::optional<std::string> await_prop(const std::string &root, const std::tuple<std::string, std::string, std::string> &key,
                                      Good good)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        Props p = read_props(root);
        auto it = p.find(key);
        if (it != p.end() && good(it->second)) return it->second;
        usleep(20000);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

// The agent's side of device 0: notification frames, type at 106, data from 110.
class notices {
public:
    notices() : fd_(vmkdev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR)) {}
    ~notices()
    {
        if (fd_ >= 0) vmkdev_close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    // The data of the first notification of 'type' within 10 s, skipping others.
    std::optional<Bytes> await(uint32_t type)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd_, &set);
            struct timeval tv = {0, 100000};
            if (select(fd_ + 1, &set, nullptr, nullptr, &tv) != 1) continue;
            Bytes b(4096);
            uint32_t st = 0;
            ssize_t n = vmkdev_read(fd_, b.data(), b.size(), &st);
            if (n < 110) continue;
            if (kr_get_be32(b.data() + 106) == type) return Bytes(b.begin() + 110, b.begin() + n);
        }
        return std::nullopt;
    }

private:
    int fd_;
};

// Operation 'op' on 'ident' with 'buf' in (and out): its status.
inline int call(uint32_t op, uint32_t ident, uint32_t flags, Bytes &buf)
{
    return kr_dpa_call_indirect1(op, ident, flags, buf.data(), static_cast<uint32_t>(buf.size()), nullptr);
}

inline Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws) {
        uint8_t le[4];
        kr_put_le32(le, w);
        b.insert(b.end(), le, le + 4);
    }
    return b;
}

}  // namespace host_props
