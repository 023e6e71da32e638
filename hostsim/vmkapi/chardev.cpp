// Character devices over Unix sockets. Each registered device listens at its
// path below the root; each accepted connection is one open file, served on its
// own thread, which turns the program's messages into the module's device
// operations and serves the user copies from the ranges shipped with each call.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <thread>

#include "vmk_internal.h"
#include "vmkdev_wire.h"

namespace wire = vmkdev_wire;

namespace {

constexpr int kRepollMs = 100;          // a select() on the host polls the device; so do we
constexpr std::chrono::microseconds kCallSpin{50};  // how long a served connection looks for the next call
constexpr size_t kConnsPerDeviceMax = 256;
constexpr uint32_t kPeerDeadlineDefaultMs = 3000;
constexpr size_t kBodyChunk = 64u << 10;  // a body is stored this much at a time, as it arrives
constexpr int64_t kFullReportMs = 1000;   // at most one "all connections in use" line a second
const char *const kDeviceDir = "/vmfs/devices/char/vmkdriver";

std::atomic<uint32_t> g_peer_deadline_ms{kPeerDeadlineDefaultMs};
std::atomic<bool> g_host_stopping{false};

int64_t real_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct UserRange {
    uint32_t addr;
    uint32_t len;
    uint32_t dir;
    std::vector<uint8_t> data;
    std::vector<std::pair<uint32_t, uint32_t>> written;  // offset, length; merged
};

struct UserCtx {
    std::vector<UserRange> ranges;
};

[[gnu::tls_model("initial-exec")]] thread_local UserCtx *t_ucx = nullptr;

struct Conn;

// Per module: whether it unloads, and the device calls running in it.
struct ModuleGate {
    bool unloading = false;
    uint32_t running = 0;
};

std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
// Entries are never removed: a held call keeps a reference to its module's.
std::map<vmk_ModuleID, ModuleGate> &g_gates = *new std::map<vmk_ModuleID, ModuleGate>();

}  // namespace

struct vmk_CharDevInternal {
    std::string name;
    std::string path;  // "" without a root
    vmk_ModuleID module;
    vmk_CharDevOps ops;
    void *data;
    int listen_fd = -1;
    int stop_fd = -1;
    std::thread acceptor;
    std::mutex m;
    std::condition_variable cv;
    std::list<Conn *> conns;
    bool dead = false;
    int64_t full_reported_ms = 0;  // acceptor only
    uint32_t full_unreported = 0;
};

struct vmk_PollContextInternal {};

namespace {

struct Conn : vmk_PollContextInternal {
    int fd = -1;
    int wake_fd = -1;
    vmk_CharDevInternal *dev = nullptr;
    vmk_CharDevFdAttr attr{};
    int64_t accepted_ms = 0;
    std::atomic<bool> repoll{false};
    std::atomic<bool> cut{false};    // end without the close operation
    std::atomic<bool> close{false};  // end with the close operation
    std::atomic<void *> token{nullptr};
    bool bell_out = false;
    std::thread::id thread_id;
    uint8_t *shm = nullptr;  // the program's region for its calls, once taken
    int passed_fd = -1;      // the last descriptor the program sent, not yet taken
};

std::mutex g_dev_mutex;
std::map<std::string, vmk_CharDevInternal *> &g_devs = *new std::map<std::string, vmk_CharDevInternal *>();

void poke(Conn *c)
{
    uint64_t one = 1;
    ssize_t n = write(c->wake_fd, &one, sizeof one);
    (void)n;
}

bool ending(const Conn *c)
{
    return c->cut.load() || c->close.load();
}

// What the host does about a peer goes to the host's own log, one line each.
void report_peer(const Conn *c, const std::string &what)
{
    vmksim::log_write(0, "vmkapi", VMK_LOG_URGENCY_ALERT,
                      vmksim::format("vmkapi: device %s: %s\n", c->dev->name.c_str(), what.c_str()));
}

enum class Rd {
    OK,
    END,      // the peer hung up, or the socket failed
    LATE,     // the deadline passed
    STOPPED,  // the host ends the connection
    BAD,      // a malformed message
};

// Waits until the peer's socket is readable; a wakeup of the connection wakes
// the wait too and ends it when the connection is to end. 'deadline' is in
// real_ms(), or -1; bytes that arrived in time count even when the host looks
// late.
Rd wait_readable(Conn *c, int64_t deadline)
{
    for (;;) {
        int timeout = -1;
        if (deadline >= 0) timeout = static_cast<int>(std::clamp<int64_t>(deadline - real_ms(), 0, INT32_MAX));
        struct pollfd p[2] = {{c->fd, POLLIN, 0}, {c->wake_fd, POLLIN, 0}};
        int n = poll(p, 2, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Rd::END;
        }
        if (n == 0) {
            if (deadline >= 0 && real_ms() >= deadline) return Rd::LATE;
            continue;
        }
        if ((p[1].revents & POLLIN) != 0) {
            uint64_t v;
            ssize_t k = read(c->wake_fd, &v, sizeof v);
            (void)k;
            if (ending(c)) return Rd::STOPPED;
        }
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Rd::OK;
    }
}

Rd read_full(Conn *c, uint8_t *buf, size_t len, int64_t deadline)
{
    while (len > 0) {
        // Bytes already there are taken at once; the wait (a poll) is for
        // those still to come.
        // A descriptor sent with the bytes is kept for the message that
        // offers it; any other is closed.
        struct iovec iov = {buf, len};
        alignas(struct cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        struct msghdr m {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(c->fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n > 0)
            for (struct cmsghdr *h = CMSG_FIRSTHDR(&m); h != nullptr; h = CMSG_NXTHDR(&m, h)) {
                if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
                size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; i++) {
                    int fd;
                    memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
                    if (c->passed_fd >= 0) close(c->passed_fd);
                    c->passed_fd = fd;
                }
            }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Rd r = wait_readable(c, deadline);
            if (r != Rd::OK) return r;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Rd::END;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return Rd::OK;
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

struct Frame {
    uint32_t type = 0;
    uint32_t seq = 0;
    std::vector<uint8_t> body;
};

// Reads one message, all of it before 'deadline'. The header must announce a
// body its type can have; the body is stored as it arrives, so that a header
// alone never makes the host set memory aside. 'why' says what was malformed.
Rd read_frame(Conn *c, Frame &f, int64_t deadline, std::string &why)
{
    uint8_t h[wire::HEADER_LEN];
    Rd r = read_full(c, h, sizeof h, deadline);
    if (r != Rd::OK) return r;
    f.type = wire::get_u32(h);
    uint32_t len = wire::get_u32(h + 4);
    f.seq = wire::get_u32(h + 8);
    uint32_t max = wire::max_request_body(f.type);
    if (max == 0) {
        why = vmksim::format("unknown message type %u", f.type);
        return Rd::BAD;
    }
    if (len > max) {
        why = vmksim::format("a body of %u bytes for message type %u, at most %u", len, f.type, max);
        return Rd::BAD;
    }
    f.body.clear();
    while (f.body.size() < len) {
        size_t at = f.body.size();
        size_t n = std::min<size_t>(len - at, kBodyChunk);
        f.body.resize(at + n);
        r = read_full(c, f.body.data() + at, n, deadline);
        if (r != Rd::OK) return r;
    }
    return Rd::OK;
}

struct Request {
    uint32_t cmd = 0;
    uint32_t arg = 0;
    uint64_t count = 0;
    int64_t position = 0;
};

// Parses a request body; the ranges go to 'ctx'. False for a malformed body.
bool parse_request(const Frame &f, Request &r, UserCtx &ctx)
{
    wire::Reader rd(f.body.data(), f.body.size());
    uint32_t n = 0;
    uint64_t pos = 0;
    if (!rd.u32(r.cmd) || !rd.u32(r.arg) || !rd.u64(r.count) || !rd.u64(pos) || !rd.u32(n)) return false;
    r.position = static_cast<int64_t>(pos);
    if (n > wire::MAX_RANGES) return false;
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; i++) {
        UserRange u;
        if (!rd.u32(u.addr) || !rd.u32(u.len) || !rd.u32(u.dir)) return false;
        total += u.len;
        if (total > wire::MAX_CALL_LEN || (u.dir & ~(wire::RANGE_IN | wire::RANGE_OUT)) != 0) return false;
        if (static_cast<uint64_t>(u.addr) + u.len > 0x100000000ull || u.addr == 0) return false;
        if ((u.dir & wire::RANGE_IN) != 0) {
            const uint8_t *p;
            if (!rd.bytes(u.len, p)) return false;
            u.data.assign(p, p + u.len);
        } else {
            u.data.assign(u.len, 0);
        }
        ctx.ranges.push_back(std::move(u));
    }
    if (rd.left() != 0) return false;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const UserRange &u : ctx.ranges) spans.emplace_back(u.addr, u.len);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); i++)
        if (static_cast<uint64_t>(spans[i - 1].first) + spans[i - 1].second > spans[i].first) return false;
    return true;
}

UserRange *find_range(vmk_UserVA addr, vmk_ByteCount len, uint32_t dir)
{
    if (t_ucx == nullptr) return nullptr;
    for (UserRange &u : t_ucx->ranges) {
        if (addr < u.addr || (u.dir & dir) == 0) continue;
        uint64_t off = addr - u.addr;
        if (off <= u.len && len <= u.len - off) return &u;
    }
    return nullptr;
}

void mark_written(UserRange &u, uint32_t off, uint32_t len)
{
    u.written.emplace_back(off, len);
    std::sort(u.written.begin(), u.written.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (auto &s : u.written) {
        if (!merged.empty() && merged.back().first + merged.back().second >= s.first) {
            uint32_t end = std::max(merged.back().first + merged.back().second, s.first + s.second);
            merged.back().second = end - merged.back().first;
        } else {
            merged.push_back(s);
        }
    }
    u.written.swap(merged);
}

// 'bell': a doorbell follows the response in the same send.
std::vector<uint8_t> response_frame(uint32_t seq, VMK_ReturnStatus status, int32_t result, int64_t count,
                                    int64_t position, const UserCtx *ctx)
{
    std::vector<uint8_t> b = wire::start_frame(wire::MSG_RESPONSE, seq, 0);
    wire::put_u32(b, status);
    wire::put_u32(b, static_cast<uint32_t>(result));
    wire::put_u64(b, static_cast<uint64_t>(count));
    wire::put_u64(b, static_cast<uint64_t>(position));
    uint32_t nspans = 0;
    if (ctx != nullptr)
        for (const UserRange &u : ctx->ranges) nspans += static_cast<uint32_t>(u.written.size());
    wire::put_u32(b, nspans);
    if (ctx != nullptr) {
        for (const UserRange &u : ctx->ranges) {
            for (auto &s : u.written) {
                wire::put_u32(b, u.addr + s.first);
                wire::put_u32(b, s.second);
                b.insert(b.end(), u.data.begin() + s.first, u.data.begin() + s.first + s.second);
            }
        }
    }
    wire::finish_frame(b);
    return b;
}

bool send_response(Conn *c, uint32_t seq, VMK_ReturnStatus status, int32_t result, int64_t count,
                   int64_t position, const UserCtx *ctx, bool bell = false)
{
    std::vector<uint8_t> b = response_frame(seq, status, result, count, position, ctx);
    if (bell) {
        std::vector<uint8_t> d = wire::start_frame(wire::MSG_DOORBELL, 0, 0);
        wire::finish_frame(d);
        b.insert(b.end(), d.begin(), d.end());
    }
    return send_all(c->fd, b);
}

void refuse(int fd, VMK_ReturnStatus status)
{
    Conn tmp;
    tmp.fd = fd;
    send_response(&tmp, 0, status, 0, 0, 0, nullptr);
}

// Runs one device operation in the module's context with the call's ranges.
// While the module unloads an open is refused (VMK_SHUTTING_DOWN in 'st') and
// any other operation waits for the unload to end; false when the connection
// was cut meanwhile and the operation did not run.
template <typename F>
bool run_op(Conn *c, UserCtx *ctx, bool open, VMK_ReturnStatus &st, F &&f)
{
    ModuleGate *gate;
    {
        std::unique_lock<std::mutex> lk(g_gate_mutex);
        gate = &g_gates[c->dev->module];
        if (open && (gate->unloading || g_host_stopping.load())) {
            st = VMK_SHUTTING_DOWN;
            return true;
        }
        g_gate_cv.wait(lk, [&] { return !gate->unloading || c->cut.load(); });
        if (c->cut.load()) return false;
        gate->running++;
    }
    t_ucx = ctx;
    vmk_ModulePushId(c->dev->module);
    st = f();
    vmk_ModulePopId();
    t_ucx = nullptr;
    vmksim::settle();
    std::lock_guard<std::mutex> g(g_gate_mutex);
    if (--gate->running == 0) g_gate_cv.notify_all();
    return true;
}

bool poll_device(Conn *c)
{
    if (c->bell_out) return true;
    uint32_t mask = VMK_POLLIN;
    if (c->dev->ops.poll != nullptr) {
        mask = 0;
        VMK_ReturnStatus st;
        if (!run_op(c, nullptr, false, st, [&] { return c->dev->ops.poll(&c->attr, c, &mask); })) return false;
    }
    if ((mask & VMK_POLLIN) == 0) return true;
    c->bell_out = true;
    std::vector<uint8_t> b = wire::start_frame(wire::MSG_DOORBELL, 0, 0);
    wire::finish_frame(b);
    return send_all(c->fd, b);
}

// Maps the region the program sent with its offer: a sealed memfd of exactly
// the region's size, so that it cannot shrink under the host's reads.
bool take_region(Conn *c)
{
    int fd = c->passed_fd;
    c->passed_fd = -1;
    if (fd < 0) return false;
    struct stat stt;
    int seals = fcntl(fd, F_GET_SEALS);
    void *p = MAP_FAILED;
    if (c->shm == nullptr && fstat(fd, &stt) == 0 && S_ISREG(stt.st_mode) &&
        static_cast<uint64_t>(stt.st_size) == wire::SHM_LEN && seals >= 0 && (seals & F_SEAL_SHRINK) != 0)
        p = mmap(nullptr, wire::SHM_LEN, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    c->shm = static_cast<uint8_t *>(p);
    return true;
}

bool region_pending(const Conn *c)
{
    return c->shm != nullptr &&
           wire::shm_word(c->shm, wire::SHM_STATE).load(std::memory_order_acquire) == wire::SHM_REQUEST;
}

// Serves the ioctl waiting in the region: its body is copied out and read as a
// socket request's, and the response's body goes back in its place. False ends
// the connection, as for a socket request.
bool serve_region(Conn *c, std::string &why)
{
    Frame f;
    f.type = wire::MSG_IOCTL;
    uint32_t len = wire::shm_word(c->shm, wire::SHM_LENGTH).load(std::memory_order_relaxed);
    if (len > wire::MAX_REQUEST_BODY) {
        why = vmksim::format("a region body of %u bytes, at most %u", len, wire::MAX_REQUEST_BODY);
        return false;
    }
    f.body.assign(c->shm + wire::SHM_BODY, c->shm + wire::SHM_BODY + len);
    UserCtx ctx;
    Request r;
    if (!parse_request(f, r, ctx)) {
        why = "an ioctl in the region that does not parse";
        return false;
    }
    VMK_ReturnStatus st = VMK_OK;
    int32_t result = 0;
    const vmk_CharDevOps &ops = c->dev->ops;
    if (ops.ioctl != nullptr &&
        !run_op(c, &ctx, false, st, [&] { return ops.ioctl(&c->attr, r.cmd, r.arg, &result); }))
        return false;
    std::vector<uint8_t> b = response_frame(0, st, result, 0, r.position, &ctx);
    const uint32_t out = static_cast<uint32_t>(b.size() - wire::HEADER_LEN);
    if (out > wire::SHM_BODY_MAX) {
        why = "a response longer than the region";
        return false;
    }
    memcpy(c->shm + wire::SHM_BODY, b.data() + wire::HEADER_LEN, out);
    wire::shm_word(c->shm, wire::SHM_LENGTH).store(out, std::memory_order_relaxed);
    wire::shm_word(c->shm, wire::SHM_STATE).store(wire::SHM_RESPONSE);
    if (wire::shm_word(c->shm, wire::SHM_WAITING).load() != 0) wire::shm_wake(c->shm);
    return true;
}

// Serves one request; false ends the connection (after a close when 'closed';
// 'why' says what was malformed, if that was the reason).
bool serve(Conn *c, const Frame &f, bool &closed, std::string &why)
{
    const vmk_CharDevOps &ops = c->dev->ops;
    UserCtx ctx;
    Request r;
    if (!parse_request(f, r, ctx)) {
        why = vmksim::format("a request of type %u that does not parse", f.type);
        return false;
    }
    VMK_ReturnStatus st = VMK_OK;
    int32_t result = 0;
    int64_t count = 0;
    int64_t pos = r.position;
    bool ran = true;
    switch (f.type) {
    case wire::MSG_CLOSE:
        if (ops.close != nullptr) ran = run_op(c, nullptr, false, st, [&] { return ops.close(&c->attr); });
        if (!ran) return false;
        closed = true;
        send_response(c, f.seq, st, 0, 0, 0, nullptr);
        return false;
    case wire::MSG_READ:
    case wire::MSG_WRITE:
        if (ctx.ranges.size() != 1 || r.count > ctx.ranges[0].len) {
            why = f.type == wire::MSG_READ ? "a read whose range does not hold its count"
                                           : "a write whose range does not hold its count";
            return false;
        }
        if (f.type == wire::MSG_READ && ops.read != nullptr)
            ran = run_op(c, &ctx, false, st,
                         [&] { return ops.read(&c->attr, ctx.ranges[0].addr, r.count, &pos, &count); });
        if (f.type == wire::MSG_WRITE && ops.write != nullptr)
            ran = run_op(c, &ctx, false, st,
                         [&] { return ops.write(&c->attr, ctx.ranges[0].addr, r.count, &pos, &count); });
        break;
    case wire::MSG_IOCTL:
        if (ops.ioctl != nullptr)
            ran = run_op(c, &ctx, false, st, [&] { return ops.ioctl(&c->attr, r.cmd, r.arg, &result); });
        break;
    case wire::MSG_SHM:
        st = take_region(c) ? VMK_OK : VMK_BAD_PARAM;
        break;
    default:
        why = "a second open";
        return false;
    }
    if (!ran) return false;
    // The program reads every frame up to this response, doorbells included,
    // so a doorbell is due again if the device is still ready. A device
    // without a poll operation always is: its doorbell goes with the response.
    c->bell_out = ops.poll == nullptr;
    return send_response(c, f.seq, st, result, count, pos, &ctx, c->bell_out);
}

void remove_conn(Conn *c)
{
    vmk_CharDevInternal *dev = c->dev;
    bool delete_dev = false;
    {
        std::lock_guard<std::mutex> g(dev->m);
        dev->conns.remove(c);
        delete_dev = dev->dead && dev->conns.empty();
        dev->cv.notify_all();
    }
    close(c->fd);
    close(c->wake_fd);
    if (c->passed_fd >= 0) close(c->passed_fd);
    if (c->shm != nullptr) munmap(c->shm, wire::SHM_LEN);
    delete c;
    if (delete_dev) delete dev;
}

// The first message must open the file, and all of it must arrive within the
// peer deadline of the connect: a peer that does not open gives its slot back.
bool open_file(Conn *c, std::string &why)
{
    Frame f;
    const uint32_t limit = g_peer_deadline_ms.load();
    Rd r = read_frame(c, f, c->accepted_ms + limit, why);
    if (r == Rd::OK && f.type != wire::MSG_OPEN) {
        why = vmksim::format("message type %u before the open", f.type);
        r = Rd::BAD;
    }
    UserCtx ctx;
    Request rq;
    if (r == Rd::OK && !parse_request(f, rq, ctx)) {
        why = "an open that does not parse";
        r = Rd::BAD;
    }
    if (r == Rd::LATE)
        report_peer(c, vmksim::format("pid %d did not open within %u ms; connection closed", c->attr.peerPID, limit));
    if (r != Rd::OK) return false;
    c->attr.openFlags = rq.cmd;
    VMK_ReturnStatus st = VMK_OK;
    auto open = [&] { return c->dev->ops.open != nullptr ? c->dev->ops.open(&c->attr) : VMK_OK; };
    if (!run_op(c, nullptr, true, st, open)) return false;
    bool opened = st == VMK_OK;
    if (!send_response(c, f.seq, st, 0, 0, 0, nullptr) && opened) c->close.store(true);  // the close still runs
    return opened;
}

void conn_main(Conn *c)
{
    {
        std::lock_guard<std::mutex> g(c->dev->m);  // end_conns reads it
        c->thread_id = std::this_thread::get_id();
    }
    std::string why;
    bool closed = false;
    bool opened = open_file(c, why);
    bool ok = opened && poll_device(c);
    Frame f;
    bool served = false;
    while (ok && !ending(c)) {
        struct pollfd p[2] = {{c->fd, POLLIN, 0}, {c->wake_fd, POLLIN, 0}};
        int timeout = c->bell_out ? -1 : kRepollMs;
        int n = 0;
        if (served) {
            // A program making calls back to back sends the next one at once:
            // looking for it a little while costs less than sleeping and being
            // woken for it. The region is looked at between the polls, and the
            // program sends no kick meanwhile.
            if (c->shm != nullptr) wire::shm_word(c->shm, wire::SHM_LOOKING).store(1);
            auto until = std::chrono::steady_clock::now() + kCallSpin;
            for (unsigned round = 1;; round++) {
                if (region_pending(c)) break;
                if (round % 16 != 0) continue;
                if (round % 1024 == 0 && (n = poll(p, 2, 0)) != 0) break;
                if (std::chrono::steady_clock::now() >= until) {
                    n = poll(p, 2, 0);
                    break;
                }
            }
            served = false;
        }
        if (c->shm != nullptr) {
            // Not looking from here: a request placed after this store is
            // kicked, one placed before it is seen now.
            wire::shm_word(c->shm, wire::SHM_LOOKING).store(0);
            if (region_pending(c)) {
                if (!serve_region(c, why)) break;
                served = true;
                if (!c->bell_out) ok = ok && poll_device(c);
                continue;
            }
        }
        if (n == 0) n = poll(p, 2, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((p[1].revents & POLLIN) != 0) {
            uint64_t v;
            ssize_t k = read(c->wake_fd, &v, sizeof v);
            (void)k;
            if (ending(c)) break;
        }
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const uint32_t limit = g_peer_deadline_ms.load();
            Rd r = read_frame(c, f, real_ms() + limit, why);
            if (r == Rd::LATE)
                report_peer(c, vmksim::format("pid %d left a message unfinished for %u ms; connection closed",
                                              c->attr.peerPID, limit));
            if (r != Rd::OK) break;
            if (f.type == wire::MSG_KICK) {
                served = true;  // the request it announces is in the region: look there at once
                continue;
            }
            if (!serve(c, f, closed, why)) break;
            served = true;
        }
        if (n == 0 || c->repoll.exchange(false) || !c->bell_out) ok = ok && poll_device(c);
    }
    if (!why.empty())
        report_peer(c, vmksim::format("malformed message from pid %d (%s); connection closed", c->attr.peerPID,
                                      why.c_str()));
    if (opened && !closed && !c->cut.load() && c->dev->ops.close != nullptr) {
        VMK_ReturnStatus st;
        run_op(c, nullptr, false, st, [&] { return c->dev->ops.close(&c->attr); });
    }
    remove_conn(c);
}

// A device with every connection taken says so in the host log, at most once
// a second, with the refusals it did not report.
void report_full(vmk_CharDevInternal *dev, int32_t pid)
{
    int64_t now = real_ms();
    if (dev->full_reported_ms != 0 && now - dev->full_reported_ms < kFullReportMs) {
        dev->full_unreported++;
        return;
    }
    std::string more = dev->full_unreported == 0
                           ? std::string()
                           : vmksim::format(" (%u more refused since the last report)", dev->full_unreported);
    vmksim::log_write(0, "vmkapi", VMK_LOG_URGENCY_ALERT,
                      vmksim::format("vmkapi: device %s: refused a connection from pid %d: all %zu connections in "
                                     "use%s\n",
                                     dev->name.c_str(), pid, kConnsPerDeviceMax, more.c_str()));
    dev->full_reported_ms = now;
    dev->full_unreported = 0;
}

void accept_main(vmk_CharDevInternal *dev)
{
    for (;;) {
        struct pollfd p[2] = {{dev->listen_fd, POLLIN, 0}, {dev->stop_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((p[1].revents & POLLIN) != 0) return;
        if ((p[0].revents & POLLIN) == 0) continue;
        int fd = accept4(dev->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        struct ucred cred {};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            (cred.uid != 0 && cred.uid != geteuid())) {
            vmksim::log_write(dev->module, "vmkapi", VMK_LOG_URGENCY_ALERT,
                              vmksim::format("vmkapi: device %s: refused user %u (pid %d)\n",
                                             dev->name.c_str(), cred.uid, cred.pid));
            refuse(fd, VMK_NO_PERMISSION);
            close(fd);
            continue;
        }
        if (g_host_stopping.load()) {
            refuse(fd, VMK_SHUTTING_DOWN);
            close(fd);
            continue;
        }
        auto *c = new Conn();
        c->fd = fd;
        c->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        c->dev = dev;
        c->attr.deviceData = dev->data;
        c->attr.peerUID = cred.uid;
        c->attr.peerPID = cred.pid;
        c->accepted_ms = real_ms();
        {
            std::lock_guard<std::mutex> g(dev->m);
            bool full = dev->conns.size() >= kConnsPerDeviceMax;
            if (c->wake_fd < 0 || dev->dead || full) {
                if (full) report_full(dev, cred.pid);
                refuse(fd, VMK_LIMIT_EXCEEDED);
                close(fd);
                if (c->wake_fd >= 0) close(c->wake_fd);
                delete c;
                continue;
            }
            dev->conns.push_back(c);
        }
        std::thread(conn_main, c).detach();
    }
}

bool valid_name(const char *n)
{
    size_t len = strnlen(n, VMK_MISC_NAME_MAX);
    if (len == 0 || len >= VMK_MISC_NAME_MAX) return false;
    if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) return false;
    return strchr(n, '/') == nullptr;
}

// Ends every connection of 'dev' ('with_close': through the close operation)
// and waits for them, except for the calling thread's own connection. Shutting
// the sockets down ends what waits on a peer at once, a send into a full
// socket included; a call held back by an unload ends when cut.
void end_conns(vmk_CharDevInternal *dev, bool with_close)
{
    std::unique_lock<std::mutex> lk(dev->m);
    bool self = false;
    for (Conn *c : dev->conns) {
        if (c->thread_id == std::this_thread::get_id()) {
            self = true;
            continue;
        }
        (with_close ? c->close : c->cut).store(true);
        shutdown(c->fd, SHUT_RDWR);
        poke(c);
    }
    {
        std::lock_guard<std::mutex> g(g_gate_mutex);
    }
    g_gate_cv.notify_all();
    dev->cv.wait(lk, [&] { return dev->conns.size() <= (self ? 1u : 0u); });
}

}  // namespace

namespace vmksim {

std::string device_path(const std::string &name)
{
    std::string root = vmksim_Root();
    if (root.empty()) return "";
    return root + kDeviceDir + "/" + name;
}

void chardev_unload_begin(vmk_ModuleID module)
{
    std::unique_lock<std::mutex> lk(g_gate_mutex);
    ModuleGate &gate = g_gates[module];
    gate.unloading = true;
    g_gate_cv.wait(lk, [&] { return gate.running == 0; });
}

void chardev_unload_end(vmk_ModuleID module)
{
    std::lock_guard<std::mutex> g(g_gate_mutex);
    g_gates[module].unloading = false;
    g_gate_cv.notify_all();
}

int chardev_unregister_module(vmk_ModuleID module)
{
    std::vector<vmk_CharDevInternal *> left;
    {
        std::lock_guard<std::mutex> g(g_dev_mutex);
        for (auto &e : g_devs)
            if (e.second->module == module) left.push_back(e.second);
    }
    for (vmk_CharDevInternal *d : left) vmk_CharDevUnregister(d);
    return static_cast<int>(left.size());
}

}  // namespace vmksim

VMK_API VMK_ReturnStatus vmk_CharDevRegister(const vmk_CharDevRegisterProps *props, vmk_CharDev *dev)
{
    VMK_ReturnStatus st;
    if (props == nullptr || dev == nullptr || props->ops == nullptr || !valid_name(props->name.string))
        return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_CharDevRegister", &st)) return st;
    std::string name = props->name.string;
    std::lock_guard<std::mutex> g(g_dev_mutex);
    if (g_devs.count(name) != 0) return VMK_EXISTS;
    auto *d = new vmk_CharDevInternal();
    d->name = name;
    d->module = props->moduleID;
    d->ops = *props->ops;
    d->data = props->deviceData;
    std::string path = vmksim::device_path(name);
    if (!path.empty()) {
        struct sockaddr_un sa {};
        if (path.size() >= sizeof sa.sun_path) {
            delete d;
            return VMK_NAME_TOO_LONG;
        }
        std::string dir = path.substr(0, path.rfind('/'));
        struct stat stt;
        if (!vmksim::make_dirs(dir) || (lstat(path.c_str(), &stt) == 0 && !S_ISSOCK(stt.st_mode))) {
            delete d;
            return VMK_FAILURE;
        }
        unlink(path.c_str());  // a socket left by a host that died
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
            chmod(path.c_str(), 0600) != 0 || listen(fd, 64) != 0) {
            if (fd >= 0) close(fd);
            unlink(path.c_str());
            delete d;
            return VMK_FAILURE;
        }
        d->path = path;
        d->listen_fd = fd;
        d->stop_fd = eventfd(0, EFD_CLOEXEC);
        d->acceptor = std::thread(accept_main, d);
    }
    g_devs[name] = d;
    *dev = d;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_CharDevUnregister(vmk_CharDev dev)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_CharDevUnregister", &st)) return st;
    {
        std::lock_guard<std::mutex> g(g_dev_mutex);
        auto it = std::find_if(g_devs.begin(), g_devs.end(), [&](auto &e) { return e.second == dev; });
        if (it == g_devs.end()) return VMK_INVALID_HANDLE;
        g_devs.erase(it);
    }
    if (dev->listen_fd >= 0) {
        uint64_t one = 1;
        ssize_t n = write(dev->stop_fd, &one, sizeof one);
        (void)n;
        dev->acceptor.join();
        close(dev->listen_fd);
        close(dev->stop_fd);
        unlink(dev->path.c_str());
    }
    end_conns(dev, false);
    std::unique_lock<std::mutex> lk(dev->m);
    dev->dead = true;
    if (!dev->conns.empty()) {
        // Called from an operation of this very device: its connection ends
        // when the operation returns and nothing else uses the record; keep it.
        return VMK_OK;
    }
    lk.unlock();
    delete dev;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_CharDevSetPollContext(vmk_PollContext ctx, vmk_PollToken token)
{
    if (ctx == nullptr) return VMK_BAD_PARAM;
    static_cast<Conn *>(ctx)->token.store(token);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_CharDevWakePollers(vmk_PollToken token)
{
    std::lock_guard<std::mutex> g(g_dev_mutex);
    for (auto &e : g_devs) {
        std::lock_guard<std::mutex> dg(e.second->m);
        for (Conn *c : e.second->conns) {
            if (c->token.load() == token) {
                c->repoll.store(true);
                poke(c);
            }
        }
    }
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_CopyFromUser(void *dst, vmk_UserVA src, vmk_ByteCount len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_CopyFromUser", &st)) return st;
    if (len == 0) return VMK_OK;
    UserRange *u = find_range(src, len, wire::RANGE_IN);
    if (u == nullptr || dst == nullptr) return VMK_INVALID_ADDRESS;
    memcpy(dst, u->data.data() + (src - u->addr), len);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_CopyToUser(vmk_UserVA dst, const void *src, vmk_ByteCount len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_CopyToUser", &st)) return st;
    if (len == 0) return VMK_OK;
    UserRange *u = find_range(dst, len, wire::RANGE_OUT);
    if (u == nullptr || src == nullptr) return VMK_INVALID_ADDRESS;
    uint32_t off = dst - u->addr;
    memcpy(u->data.data() + off, src, len);
    mark_written(*u, off, static_cast<uint32_t>(len));
    return VMK_OK;
}

void vmksim_CharDevCloseAll()
{
    g_host_stopping.store(true);
    std::vector<vmk_CharDevInternal *> devs;
    {
        std::lock_guard<std::mutex> g(g_dev_mutex);
        for (auto &e : g_devs) devs.push_back(e.second);
    }
    for (vmk_CharDevInternal *d : devs) end_conns(d, true);
}

uint32_t vmksim_CharDevOpenCount(const std::string &name)
{
    std::lock_guard<std::mutex> g(g_dev_mutex);
    auto it = g_devs.find(name);
    if (it == g_devs.end()) return 0;
    std::lock_guard<std::mutex> dg(it->second->m);
    return static_cast<uint32_t>(it->second->conns.size());
}

std::string vmksim_CharDevPath(const std::string &name)
{
    return vmksim::device_path(name);
}

void vmksim_CharDevSetPeerDeadline(uint32_t ms)
{
    g_peer_deadline_ms.store(ms);
}

uint32_t vmksim_CharDevPeerDeadline()
{
    return g_peer_deadline_ms.load();
}
