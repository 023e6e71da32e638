// A syslog receiver for tests: a UDP socket bound to an IPv4 address that
// keeps every datagram byte-exact (trailing NUL included) with its source.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace syslog_rx {

struct datagram {
    std::vector<uint8_t> data;
    uint32_t src_addr = 0;   // host order
    uint16_t src_port = 0;
    // The bytes as text, the trailing NUL left out.
    std::string text() const;
};

class listener {
public:
    // Binds 'addr' (host order) and 'port' (0: one the system picks).
    explicit listener(uint32_t addr = INADDR_LOOPBACK, uint16_t port = 0);
    ~listener();
    listener(const listener &) = delete;
    listener &operator=(const listener &) = delete;
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    // Waits up to 'ms' for datagrams until 'n' have come in all; all of them.
    const std::vector<datagram> &wait(size_t n, int ms = 2000);
    // Takes in what is there without waiting.
    const std::vector<datagram> &poll() { return wait(0, 0); }
    std::vector<datagram> &got() { return got_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<datagram> got_;
};

}  // namespace syslog_rx
