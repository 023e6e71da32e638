// A stream of stamped UDP datagrams, for the order tests (flow_order.h):
// each payload starts with "KROS" and the datagram's number, 64 bits,
// big-endian, then filler. BURST datagrams go to one sendmmsg call, the
// way a program that batches its sends hands the kernel a run of frames;
// GAP_US microseconds pass between calls. The address may be a broadcast
// one. The stamps start at FIRST (0 by default), from source port SPORT
// when given (0: the kernel picks), so that a later run can go on with a
// stream an earlier one began.
//
// usage: stamp_send ADDRESS PORT COUNT BURST SIZE GAP_US [FIRST [SPORT]]
// Exit 0 once all were sent, 1 when the kernel refused, 2 for bad usage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kr_bytes.h"

namespace {

constexpr uint32_t STAMP_MAGIC = 0x4b524f53;
constexpr unsigned MAX_BURST = 1024, MIN_SIZE = 12, MAX_SIZE = 1472;

bool number(const char *s, unsigned long lo, unsigned long hi, unsigned long *v)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long n = strtoul(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || n < lo || n > hi) return false;
    *v = n;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    unsigned long port = 0, count = 0, burst = 0, size = 0, gap = 0, first = 0, sport = 0;
    if (argc < 7 || argc > 9 || !number(argv[2], 1, 65535, &port) || !number(argv[3], 1, 100000000, &count) ||
        !number(argv[4], 1, MAX_BURST, &burst) || !number(argv[5], MIN_SIZE, MAX_SIZE, &size) ||
        !number(argv[6], 0, 1000000, &gap) || (argc > 7 && !number(argv[7], 0, 1UL << 40, &first)) ||
        (argc > 8 && !number(argv[8], 0, 65535, &sport))) {
        fprintf(stderr, "usage: stamp_send ADDRESS PORT COUNT BURST(1-%u) SIZE(%u-%u) GAP_US [FIRST [SPORT]]\n",
                MAX_BURST, MIN_SIZE, MAX_SIZE);
        return 2;
    }
    sockaddr_storage to{};
    socklen_t to_len = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
    if (inet_pton(AF_INET, argv[1], &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        to_len = sizeof *v4;
    } else if (inet_pton(AF_INET6, argv[1], &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        to_len = sizeof *v6;
    } else {
        fprintf(stderr, "stamp_send: %s is no IPv4 or IPv6 address\n", argv[1]);
        return 2;
    }
    const int fd = socket(to.ss_family, SOCK_DGRAM, 0);
    const int on = 1;
    if (fd < 0 || (to.ss_family == AF_INET && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)) {
        perror("stamp_send: socket");
        return 1;
    }
    if (sport != 0) {
        sockaddr_storage from{};
        from.ss_family = to.ss_family;
        if (to.ss_family == AF_INET) reinterpret_cast<sockaddr_in *>(&from)->sin_port = htons(uint16_t(sport));
        else reinterpret_cast<sockaddr_in6 *>(&from)->sin6_port = htons(uint16_t(sport));
        if (bind(fd, reinterpret_cast<sockaddr *>(&from), to_len) != 0) {
            perror("stamp_send: bind");
            return 1;
        }
    }
    std::vector<uint8_t> bufs(burst * size, 0x5a);
    std::vector<iovec> iov(burst);
    std::vector<mmsghdr> msgs(burst);
    unsigned long sent = 0;
    while (sent < count) {
        const unsigned n = unsigned(std::min(burst, count - sent));
        for (unsigned i = 0; i < n; i++) {
            uint8_t *b = &bufs[i * size];
            kr_put_be32(b, STAMP_MAGIC);
            kr_put_be64(b + 4, first + sent + i);
            iov[i] = {b, size};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &to;
            msgs[i].msg_hdr.msg_namelen = to_len;
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int r = sendmmsg(fd, msgs.data(), n, 0);
        if (r < 0) {
            // A full queue is waited out; anything else is the end.
            if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) {
                usleep(100);
                continue;
            }
            perror("stamp_send: sendmmsg");
            return 1;
        }
        sent += unsigned(r);
        if (gap != 0) usleep(unsigned(gap));
    }
    printf("sent %lu\n", sent);
    close(fd);
    return 0;
}
