// The client side of character devices: each call is one request on the
// descriptor's socket and one response; doorbells met on the way are dropped.
// An ioctl goes through the region shared with the host once the host has
// taken it: no system call while the host's side looks for requests.
#include "vmkdev.h"

#include <poll.h>
#include <sys/mman.h>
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
    uint8_t *shm = nullptr;  // the calls' shared region, once the host took it
    ~FdState()
    {
        if (shm != nullptr) munmap(shm, wire::SHM_LEN);
    }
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

// 'pass_fd' (not -1) goes with the first byte.
bool send_all(int fd, const std::vector<uint8_t> &b, int pass_fd = -1)
{
    size_t off = 0;
    if (pass_fd >= 0) {
        struct iovec iov = {const_cast<uint8_t *>(b.data()), b.size()};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        struct msghdr m {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        struct cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
        ssize_t n;
        while ((n = sendmsg(fd, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
        }
        if (n <= 0) return false;
        off = static_cast<size_t>(n);
    }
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

bool apply_response(const uint8_t *body, size_t len, const vmkdev_range *ranges, unsigned n, Reply &reply);
bool put_request(std::vector<uint8_t> &b, uint32_t cmd, uint32_t arg, uint64_t count, const vmkdev_range *ranges,
                 unsigned n);

// One request and its response. Spans written back must fall inside a range
// shipped for writing back; anything else is a protocol error and nothing of
// that response is applied.
bool call(int fd, uint32_t seq, uint32_t type, uint32_t cmd, uint32_t arg, uint64_t count,
          const vmkdev_range *ranges, unsigned n, Reply &reply, int pass_fd = -1)
{
    std::vector<uint8_t> b = wire::start_frame(type, seq, 0);
    if (!put_request(b, cmd, arg, count, ranges, n)) return false;
    wire::finish_frame(b);
    // A host that refuses the caller answers at once and closes; the request
    // may then meet a closed socket, but the answer is still there to read.
    int send_errno = 0;
    if (!send_all(fd, b, pass_fd)) {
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
        return apply_response(body.data(), body.size(), ranges, n, reply);
    }
}

// A request body after 'b'; false (errno EINVAL) for ranges no host takes.
bool put_request(std::vector<uint8_t> &b, uint32_t cmd, uint32_t arg, uint64_t count, const vmkdev_range *ranges,
                 unsigned n)
{
    if (n > wire::MAX_RANGES) {
        errno = EINVAL;
        return false;
    }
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
    return true;
}

// A response body: its spans go to the ranges shipped for writing back.
bool apply_response(const uint8_t *body, size_t len, const vmkdev_range *ranges, unsigned n, Reply &reply)
{
    wire::Reader rd(body, len);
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

// Offers the host a region for the calls; a host that does not take it
// leaves the calls on the socket.
uint8_t *offer_region(int fd)
{
#if defined(__SANITIZE_THREAD__)
    // The two sides hand a call over through their own mappings of the region,
    // at two addresses, where ThreadSanitizer sees no ordering: it would report
    // every ioctl's data as a race. Its builds keep the calls on the socket.
    (void)fd;
    return nullptr;
#endif
    const char *off = getenv("VMKDEV_SOCKET_CALLS");
    if (off != nullptr && off[0] == '1') return nullptr;
    int mfd = memfd_create("vmkdev-calls", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (mfd < 0) return nullptr;
    void *p = MAP_FAILED;
    if (ftruncate(mfd, wire::SHM_LEN) == 0 &&
        fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        p = mmap(nullptr, wire::SHM_LEN, PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0);
    Reply reply;
    bool taken = p != MAP_FAILED && call(fd, 0, wire::MSG_SHM, 0, 0, 0, nullptr, 0, reply, mfd) &&
                 reply.status == VMK_OK_STATUS;
    close(mfd);
    if (!taken && p != MAP_FAILED) munmap(p, wire::SHM_LEN);
    return taken ? static_cast<uint8_t *>(p) : nullptr;
}

// How long a call looks for its response before it sleeps, and how long each
// sleep lasts before it looks whether the host is still there.
constexpr std::chrono::microseconds kResponseSpin{50};
constexpr long kSleepMs = 20;

bool host_gone(int fd)
{
    struct pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One ioctl through the region: the request's body in it, a kick when the
// host is not looking, then the response from the same place.
bool region_call(int fd, uint8_t *shm, uint32_t cmd, uint32_t arg, const vmkdev_range *ranges, unsigned n,
                 Reply &reply)
{
    std::vector<uint8_t> b;
    if (!put_request(b, cmd, arg, 0, ranges, n)) return false;
    memcpy(shm + wire::SHM_BODY, b.data(), b.size());
    wire::shm_word(shm, wire::SHM_LENGTH).store(static_cast<uint32_t>(b.size()), std::memory_order_relaxed);
    auto state = wire::shm_word(shm, wire::SHM_STATE);
    state.store(wire::SHM_REQUEST);
    if (wire::shm_word(shm, wire::SHM_LOOKING).load() == 0) {
        std::vector<uint8_t> k = wire::start_frame(wire::MSG_KICK, 0, 0);
        put_request(k, 0, 0, 0, nullptr, 0);
        wire::finish_frame(k);
        if (!send_all(fd, k)) {
            state.store(wire::SHM_IDLE);
            return false;
        }
    }
    auto until = std::chrono::steady_clock::now() + kResponseSpin;
    while (state.load(std::memory_order_acquire) != wire::SHM_RESPONSE) {
        if (std::chrono::steady_clock::now() < until) continue;
        auto waiting = wire::shm_word(shm, wire::SHM_WAITING);
        waiting.store(1);
        if (state.load() != wire::SHM_RESPONSE) wire::shm_sleep(shm, wire::SHM_REQUEST, kSleepMs);
        waiting.store(0);
        if (state.load(std::memory_order_acquire) != wire::SHM_RESPONSE && host_gone(fd)) {
            errno = EPIPE;
            return false;
        }
    }
    uint32_t len = wire::shm_word(shm, wire::SHM_LENGTH).load(std::memory_order_relaxed);
    bool ok = len <= wire::MAX_RESPONSE_BODY;
    std::vector<uint8_t> body;
    if (ok) body.assign(shm + wire::SHM_BODY, shm + wire::SHM_BODY + len);
    state.store(wire::SHM_IDLE, std::memory_order_release);
    if (!ok) {
        errno = EPROTO;
        return false;
    }
    return apply_response(body.data(), body.size(), ranges, n, reply);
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
    auto st = std::make_shared<FdState>();
    st->shm = offer_region(fd);
    std::lock_guard<std::mutex> g(g_fds_mutex);
    g_fds[fd] = st;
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
    if (st->shm != nullptr ? !region_call(fd, st->shm, cmd, arg, ranges, nranges, reply)
                           : !call(fd, st->seq++, wire::MSG_IOCTL, cmd, arg, 0, ranges, nranges, reply))
        return -1;
    if (result != nullptr) *result = reply.result;
    if (status != nullptr) *status = reply.status;
    return 0;
}
