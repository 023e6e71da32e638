// The client side of character devices: each call is one request on the
// descriptor's socket and one response; doorbells met on the way are dropped.
#include "vmkdev.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vmkdev_wire.h"

namespace wire = vmkdev_wire;

namespace {

constexpr uint32_t VMK_OK_STATUS = 0;
constexpr uint32_t VMK_NO_PERMISSION_STATUS = 0xbad000b;
constexpr uint32_t VMK_BUSY_STATUS = 0xbad0004;
constexpr uint32_t VMK_NOT_FOUND_STATUS = 0xbad0003;

struct FdState {
    std::mutex call;
    uint32_t seq = 1;
};

std::mutex g_fds_mutex;
std::map<int, std::shared_ptr<FdState>> g_fds;

std::shared_ptr<FdState> find_fd(int fd)
{
    std::lock_guard<std::mutex> g(g_fds_mutex);
    auto it = g_fds.find(fd);
    return it != g_fds.end() ? it->second : nullptr;
}

bool read_full(int fd, uint8_t *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = read(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EPIPE;
        if (n <= 0) return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool send_all(int fd, const std::vector<uint8_t> &b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// The first bytes of a response: looked for a little while before the read
// sleeps, since the host answers most calls at once and waking up costs more.
bool read_full_soon(int fd, uint8_t *buf, size_t len)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (len > 0) {
        ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (std::chrono::steady_clock::now() < until) continue;
            return read_full(fd, buf, len);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EPIPE;
        if (n <= 0) return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

struct Reply {
    uint32_t status = 0;
    int32_t result = 0;
    int64_t count = 0;
    int64_t position = 0;
};

// One request and its response. Spans written back must fall inside a range
// shipped for writing back; anything else is a protocol error and nothing of
// that response is applied.
bool call(int fd, uint32_t seq, uint32_t type, uint32_t cmd, uint32_t arg, uint64_t count,
          const vmkdev_range *ranges, unsigned n, Reply &reply)
{
    if (n > wire::MAX_RANGES) {
        errno = EINVAL;
        return false;
    }
    std::vector<uint8_t> b = wire::start_frame(type, seq, 0);
    wire::put_u32(b, cmd);
    wire::put_u32(b, arg);
    wire::put_u64(b, count);
    wire::put_u64(b, 0);
    wire::put_u32(b, n);
    uint64_t total = 0;
    for (unsigned i = 0; i < n; i++) {
        const vmkdev_range &r = ranges[i];
        total += r.len;
        if (total > wire::MAX_CALL_LEN || (r.dir & ~(VMKDEV_IN | VMKDEV_OUT)) != 0 ||
            (r.addr == nullptr && r.len != 0)) {
            errno = EINVAL;
            return false;
        }
        wire::put_u32(b, vmkdev_user_address(i));
        wire::put_u32(b, r.len);
        wire::put_u32(b, r.dir);
        if ((r.dir & VMKDEV_IN) != 0 && r.len != 0) {
            const uint8_t *p = static_cast<const uint8_t *>(r.addr);
            b.insert(b.end(), p, p + r.len);
        }
    }
    wire::finish_frame(b);
    // A host that refuses the caller answers at once and closes; the request
    // may then meet a closed socket, but the answer is still there to read.
    int send_errno = 0;
    if (!send_all(fd, b)) {
        if (errno != EPIPE && errno != ECONNRESET) return false;
        send_errno = errno;
    }
    for (;;) {
        uint8_t h[wire::HEADER_LEN];
        if (!read_full_soon(fd, h, sizeof h)) {
            if (send_errno != 0) errno = send_errno;
            return false;
        }
        uint32_t t = wire::get_u32(h);
        uint32_t len = wire::get_u32(h + 4);
        if (len > wire::MAX_RESPONSE_BODY) {
            errno = EPROTO;
            return false;
        }
        std::vector<uint8_t> body(len);
        if (len != 0 && !read_full(fd, body.data(), len)) return false;
        if (t == wire::MSG_DOORBELL) continue;
        if (t != wire::MSG_RESPONSE) {
            errno = EPROTO;
            return false;
        }
        wire::Reader rd(body.data(), body.size());
        uint32_t result = 0, nspans = 0;
        uint64_t cnt = 0, pos = 0;
        if (!rd.u32(reply.status) || !rd.u32(result) || !rd.u64(cnt) || !rd.u64(pos) || !rd.u32(nspans) ||
            nspans > wire::MAX_SPANS) {
            errno = EPROTO;
            return false;
        }
        reply.result = static_cast<int32_t>(result);
        reply.count = static_cast<int64_t>(cnt);
        reply.position = static_cast<int64_t>(pos);
        struct Span {
            uint8_t *dst;
            const uint8_t *src;
            uint32_t len;
        };
        std::vector<Span> spans;
        for (uint32_t s = 0; s < nspans; s++) {
            uint32_t addr = 0, slen = 0;
            const uint8_t *src = nullptr;
            if (!rd.u32(addr) || !rd.u32(slen) || !rd.bytes(slen, src)) {
                errno = EPROTO;
                return false;
            }
            uint8_t *dst = nullptr;
            for (unsigned i = 0; i < n; i++) {
                uint32_t base = vmkdev_user_address(i);
                if ((ranges[i].dir & VMKDEV_OUT) != 0 && addr >= base && addr - base <= ranges[i].len &&
                    slen <= ranges[i].len - (addr - base))
                    dst = static_cast<uint8_t *>(ranges[i].addr) + (addr - base);
            }
            if (dst == nullptr && slen != 0) {
                errno = EPROTO;
                return false;
            }
            spans.push_back(Span{dst, src, slen});
        }
        if (rd.left() != 0) {
            errno = EPROTO;
            return false;
        }
        for (const Span &s : spans)
            if (s.len != 0) memcpy(s.dst, s.src, s.len);
        return true;
    }
}

}  // namespace

std::string vmkdev_host_root()
{
    const char *env = getenv("KR_HOST_ROOT");
    if (env != nullptr && env[0] != '\0') return env;
    return "/tmp/kr-host-" + std::to_string(geteuid());
}

std::string vmkdev_socket_path(const char *device_path)
{
    if (device_path == nullptr) return "";
    if (strncmp(device_path, "/vmfs/", 6) == 0) return vmkdev_host_root() + device_path;
    return device_path;
}

uint32_t vmkdev_user_address(unsigned index)
{
    return wire::range_address(index);
}

int vmkdev_open(const char *device_path, int flags, uint32_t *status)
{
    std::string path = vmkdev_socket_path(device_path);
    struct sockaddr_un sa {};
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        int e = errno;
        close(fd);
        errno = e == ECONNREFUSED ? ENOENT : e;
        return -1;
    }
    Reply reply;
    if (!call(fd, 0, wire::MSG_OPEN, static_cast<uint32_t>(flags), 0, 0, nullptr, 0, reply)) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    if (status != nullptr) *status = reply.status;
    if (reply.status != VMK_OK_STATUS) {
        close(fd);
        errno = reply.status == VMK_NO_PERMISSION_STATUS ? EACCES
              : reply.status == VMK_BUSY_STATUS          ? EBUSY
              : reply.status == VMK_NOT_FOUND_STATUS     ? ENOENT
                                                         : EIO;
        return -1;
    }
    std::lock_guard<std::mutex> g(g_fds_mutex);
    g_fds[fd] = std::make_shared<FdState>();
    return fd;
}

int vmkdev_close(int fd)
{
    std::shared_ptr<FdState> st;
    {
        std::lock_guard<std::mutex> g(g_fds_mutex);
        auto it = g_fds.find(fd);
        if (it == g_fds.end()) {
            errno = EBADF;
            return -1;
        }
        st = it->second;
        g_fds.erase(it);
    }
    std::lock_guard<std::mutex> g(st->call);
    Reply reply;
    bool ok = call(fd, st->seq++, wire::MSG_CLOSE, 0, 0, 0, nullptr, 0, reply);
    close(fd);
    if (!ok) return -1;
    return 0;
}

static ssize_t transfer(int fd, uint32_t type, void *buf, size_t len, uint32_t *status)
{
    std::shared_ptr<FdState> st = find_fd(fd);
    if (st == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (len > wire::MAX_CALL_LEN) len = wire::MAX_CALL_LEN;
    vmkdev_range r{buf, static_cast<uint32_t>(len), type == wire::MSG_READ ? VMKDEV_OUT : VMKDEV_IN};
    std::lock_guard<std::mutex> g(st->call);
    Reply reply;
    if (!call(fd, st->seq++, type, 0, 0, len, &r, 1, reply)) return -1;
    if (status != nullptr) *status = reply.status;
    if (reply.status != VMK_OK_STATUS) {
        errno = EIO;
        return -1;
    }
    if (reply.count < 0 || static_cast<uint64_t>(reply.count) > len) {
        errno = EPROTO;
        return -1;
    }
    return static_cast<ssize_t>(reply.count);
}

ssize_t vmkdev_read(int fd, void *buf, size_t len, uint32_t *status)
{
    return transfer(fd, wire::MSG_READ, buf, len, status);
}

ssize_t vmkdev_write(int fd, const void *buf, size_t len, uint32_t *status)
{
    return transfer(fd, wire::MSG_WRITE, const_cast<void *>(buf), len, status);
}

int vmkdev_ioctl(int fd, uint32_t cmd, uint32_t arg, const vmkdev_range *ranges, unsigned nranges,
                 int32_t *result, uint32_t *status)
{
    std::shared_ptr<FdState> st = find_fd(fd);
    if (st == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (nranges != 0 && ranges == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(st->call);
    Reply reply;
    if (!call(fd, st->seq++, wire::MSG_IOCTL, cmd, arg, 0, ranges, nranges, reply)) return -1;
    if (result != nullptr) *result = reply.result;
    if (status != nullptr) *status = reply.status;
    return 0;
}
