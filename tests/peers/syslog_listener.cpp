#include "syslog_listener.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace syslog_rx {

std::string datagram::text() const
{
    size_t n = data.size();
    if (n > 0 && data[n - 1] == 0) n--;
    return std::string(data.begin(), data.begin() + (long)n);
}

listener::listener(uint32_t addr, uint16_t port)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Bursts of a thousand datagrams: beyond the system's default limit
    // where the process may (as root).
    int big = 1 << 23;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    socklen_t len = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(sa.sin_port);
}

listener::~listener()
{
    if (fd_ >= 0) close(fd_);
}

const std::vector<datagram> &listener::wait(size_t n, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        bool must_wait = got_.size() < n && left > 0;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, must_wait ? left : 0) <= 0) {
            if (!must_wait) break;
            continue;
        }
        uint8_t buf[65536];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t r = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (r < 0) break;
        datagram d;
        d.data.assign(buf, buf + r);
        d.src_addr = ntohl(from.sin_addr.s_addr);
        d.src_port = ntohs(from.sin_port);
        got_.push_back(std::move(d));
    }
    return got_;
}

}  // namespace syslog_rx
