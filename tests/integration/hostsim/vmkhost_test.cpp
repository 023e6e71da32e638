// vmkhost end to end: the modules load on a private root, a device is used from
// another process (holding its module's use count, so the unload is refused),
// two hosts run side by side, SIGTERM stops a host cleanly, other local users
// are refused, and hostile peers of the device and control sockets (stalled,
// silent, oversized or malformed) hold up neither the host nor other peers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "running_host.h"
#include "vmkdev.h"

namespace {

const char *const kDevice = "/vmfs/devices/char/vmkdriver/kr_testdev";
const char *const kDravik = "/vmfs/devices/char/vmkdriver/dravik";
constexpr uint32_t kNoPermission = 0xbad000b;
constexpr uint32_t kLimitExceeded = 0xbad0006;
constexpr uint32_t kShuttingDown = 0xbad0039;
constexpr uid_t kNobody = 65534;

std::string make_temp()
{
    char tmpl[] = "/tmp/vmkhost_test.XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    return tmpl;
}

using krtest::host_ctl;
using krtest::host_start;
using krtest::host_stop;
using krtest::read_file;
using Host = krtest::host_proc;

// A connected Unix socket, or -1.
int connect_to(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Pipes {
    int ready[2];
    int go[2];
    Pipes()
    {
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go), 0);
    }
    ~Pipes()
    {
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            if (fd >= 0) close(fd);
    }
    void close_go()
    {
        close(go[1]);
        go[1] = -1;
    }
};

// A client in its own process: opens the test device on 'root', checks a
// round trip, reports "1" on the ready pipe, holds the file until the go pipe
// says so (or ends: then the host must have cut the file), then closes. Exit
// status 0 when all went as expected.
pid_t start_client(const std::string &root, Pipes &p)
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(p.ready[0]);
    close(p.go[1]);
    int ready = p.ready[1], go = p.go[0];
    setenv("KR_HOST_ROOT", root.c_str(), 1);
    int fd = vmkdev_open(kDevice, O_RDWR);
    if (fd < 0) _exit(10);
    uint32_t v = 41, status = 1;
    int32_t result = -1;
    vmkdev_range r{&v, sizeof v, VMKDEV_IN | VMKDEV_OUT};
    if (vmkdev_ioctl(fd, 1, vmkdev_user_address(0), &r, 1, &result, &status) != 0 || status != 0 || v != 42)
        _exit(11);
    if (vmkdev_write(fd, "ping", 4) != 4) _exit(12);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {5, 0};
    if (select(fd + 1, &set, nullptr, nullptr, &tv) != 1) _exit(13);
    char buf[8] = {};
    if (vmkdev_read(fd, buf, sizeof buf) != 4 || memcmp(buf, "ping", 4) != 0) _exit(14);
    if (write(ready, "1", 1) != 1) _exit(15);
    char c;
    if (read(go, &c, 1) == 1) {
        _exit(vmkdev_close(fd) == 0 ? 0 : 16);
    }
    // The parent went away without a word: the host must have cut the file.
    _exit(vmkdev_ioctl(fd, 1, vmkdev_user_address(0), &r, 1, &result, &status) != 0 ? 0 : 17);
}

int wait_child(pid_t pid)
{
    int st = 0;
    for (int i = 0; i < 2000; i++) {
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(VmkHost, DeviceInUseHoldsItsModuleWhileASecondHostRunsBeside)
{
    std::string base = make_temp();
    std::string a = base + "/a", b = base + "/b";
    Host ha = host_start(a, {"--extra", "kr_testdev"});
    Host hb = host_start(b, {"--extra", "kr_testdev"});
    ASSERT_GT(ha.pid, 0) << ha.banner;
    ASSERT_GT(hb.pid, 0) << hb.banner;
    EXPECT_EQ(ha.banner, "vmkhost: ready on " + a + ": plessor rq9v dravik stun kr_testdev\n");

    std::string modules = host_ctl(a, "modules");
    EXPECT_EQ(modules.substr(0, 3), "ok\n");
    size_t p = 0;
    for (const char *m : {"plessor ", "rq9v ", "dravik ", "stun ", "kr_testdev "}) {
        size_t at = modules.find(std::string("\n") + m, p);
        ASSERT_NE(at, std::string::npos) << m << " in load order in:\n" << modules;
        p = at + 1;
    }
    int again_status = 0;
    Host again = host_start(a, {}, &again_status);
    EXPECT_EQ(again.pid, -1) << "a second host on the same root";
    EXPECT_EQ(WEXITSTATUS(again_status), 1);

    Pipes pipes;
    pid_t client = start_client(a, pipes);
    char c = 0;
    ASSERT_EQ(read(pipes.ready[0], &c, 1), 1) << "client exit " << wait_child(client);
    EXPECT_EQ(host_ctl(a, "use kr_testdev"), "ok\n1\n");
    EXPECT_EQ(host_ctl(b, "use kr_testdev"), "ok\n0\n") << "the other host has its own modules";
    std::string refused = host_ctl(a, "unload kr_testdev");
    EXPECT_EQ(refused.rfind("refused: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("busy: use count 1"), std::string::npos) << refused;
    EXPECT_NE(host_ctl(a, "unload dravik").find("in use by stun"), std::string::npos);

    ASSERT_EQ(write(pipes.go[1], "x", 1), 1);
    EXPECT_EQ(wait_child(client), 0);
    EXPECT_EQ(host_ctl(a, "use kr_testdev"), "ok\n0\n");
    EXPECT_EQ(host_ctl(a, "unload kr_testdev"), "ok\n");
    struct stat st;
    EXPECT_NE(stat((a + kDevice).c_str(), &st), 0) << "the device left with its module";
    EXPECT_EQ(host_ctl(a, "modules").find("kr_testdev"), std::string::npos);

    // Each host serves the layer-2 devices of its own plessor.
    for (const std::string &root : {a, b})
        EXPECT_EQ(stat((root + "/vmfs/devices/char/vmkdriver/_$none$l20").c_str(), &st), 0) << root;
    EXPECT_EQ(host_stop(ha), 0);
    EXPECT_EQ(host_stop(hb), 0);
    for (const std::string &root : {a, b}) {
        SCOPED_TRACE(root);
        EXPECT_NE(stat((root + "/vmkhost.ctl").c_str(), &st), 0);
        EXPECT_NE(stat((root + "/vmfs/devices/char/vmkdriver/_$none$l20").c_str(), &st), 0);
        EXPECT_NE(read_file(root + "/var/log/vmkhost/stun.log").find("STUN : World created"), std::string::npos);
        EXPECT_NE(read_file(root + "/var/log/vmkhost/vmkernel.log").find("vmkhost: stopped\n"), std::string::npos);
    }
    EXPECT_EQ(system(("rm -rf '" + base + "'").c_str()), 0);
}

TEST(VmkHost, SigtermClosesOpenFilesAndUnloadsEverything)
{
    std::string root = make_temp();
    Host h = host_start(root, {"--extra", "kr_testdev"});
    ASSERT_GT(h.pid, 0) << h.banner;
    Pipes pipes;
    pid_t client = start_client(root, pipes);
    char c = 0;
    ASSERT_EQ(read(pipes.ready[0], &c, 1), 1);
    EXPECT_EQ(host_stop(h), 0);
    pipes.close_go();  // the client finds its file cut
    EXPECT_EQ(wait_child(client), 0);
    std::string log = read_file(root + "/var/log/vmkhost/vmkernel.log");
    for (const char *line : {"vmkhost: unloaded kr_testdev\n", "vmkhost: unloaded stun\n", "vmkhost: unloaded dravik\n",
                             "vmkhost: unloaded rq9v\n", "vmkhost: unloaded plessor\n", "vmkhost: stopped\n"}) {
        size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line << log;
        log = at == std::string::npos ? log : log.substr(at);
    }
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST(VmkHost, RootWritableByOthersIsRefused)
{
    std::string root = make_temp();
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    int status = 0;
    Host h = host_start(root, {}, &status);
    EXPECT_EQ(h.pid, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    rmdir(root.c_str());
}

// Runs 'open' as user nobody in a child; its exit status is 0 when the open
// failed with EACCES and, with 'want_status', the host's own refusal status.
int open_as_nobody(const std::string &root, bool want_status)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(20);
        setenv("KR_HOST_ROOT", root.c_str(), 1);
        uint32_t status = 0;
        int fd = vmkdev_open(kDevice, O_RDWR, &status);
        if (fd >= 0) _exit(21);
        if (errno != EACCES) _exit(22);
        if (want_status && status != kNoPermission) _exit(23);
        std::string reply = host_ctl(root, "modules");
        if (reply.rfind("ok\n", 0) == 0) _exit(24);
        _exit(0);
    }
    return wait_child(pid);
}

TEST(VmkHost, AnotherLocalUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    std::string root = make_temp();
    Host h = host_start(root, {"--extra", "kr_testdev"});
    ASSERT_GT(h.pid, 0) << h.banner;
    // The sockets are owner-only below an owner-only root.
    EXPECT_EQ(open_as_nobody(root, false), 0);
    // Even with every permission opened up, the host checks who connects.
    std::string dir = root;
    for (const char *part : {"", "/vmfs", "/devices", "/char", "/vmkdriver"}) {
        dir += part;
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
    }
    ASSERT_EQ(chmod((root + kDevice).c_str(), 0666), 0);
    ASSERT_EQ(chmod((root + "/vmkhost.ctl").c_str(), 0666), 0);
    EXPECT_EQ(open_as_nobody(root, true), 0);
    EXPECT_EQ(host_ctl(root, "use kr_testdev"), "ok\n0\n");
    EXPECT_EQ(host_stop(h), 0);
    EXPECT_NE(read_file(root + "/var/log/vmkhost/kr_testdev.log").find("refused user 65534"), std::string::npos);
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

// ---- Hostile peers ----

std::string le(std::initializer_list<uint32_t> words)
{
    std::string s;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(w >> (8 * i)));
    return s;
}

const std::string kOpen = le({1, 28, 1, 0, 0, 0, 0, 0, 0, 0, 0});
const std::string kHalfHeader = le({5, 28});

bool send_text(int fd, const std::string &bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until the host hangs up (a reset when it left bytes unread); false
// when it does not within 'timeout_ms'.
bool hangs_up(int fd, int timeout_ms = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char b[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
        if (read(fd, b, sizeof b) <= 0) return true;
    }
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

template <typename F>
bool eventually(F f, int timeout_ms = 10000)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

std::string host_log(const Host &h)
{
    return read_file(h.root + "/var/log/vmkhost/vmkernel.log");
}

// The host's resident memory in KiB.
long rss_kib(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

const std::string kMyPid = "pid " + std::to_string(getpid());

// Stalled peers with a deadline far away: an unload and the stop end their
// connections at once instead of waiting on them, and the control socket
// answers while a peer of its own stalls.
TEST(VmkHostPeers, StalledPeersHoldUpNeitherUnloadNorStopNorTheControlSocket)
{
    std::string root = make_temp();
    Host h = host_start(root, {"--extra", "kr_testdev", "--peer-deadline", "60000"});
    ASSERT_GT(h.pid, 0) << h.banner;
    int before_open = connect_to(root + kDevice);
    ASSERT_GE(before_open, 0);
    ASSERT_TRUE(send_text(before_open, kHalfHeader));
    int ctl_peer = connect_to(root + "/vmkhost.ctl");
    ASSERT_GE(ctl_peer, 0);
    ASSERT_TRUE(send_text(ctl_peer, "mod"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    EXPECT_EQ(host_ctl(root, "modules", 2000).rfind("ok\n", 0), 0u) << "the control socket still answers";
    EXPECT_EQ(host_ctl(root, "unload kr_testdev", 5000), "ok\n");
    EXPECT_TRUE(hangs_up(before_open, 1000)) << "the unload ended the connection";

    // Into the stop: a half message on an open file, one before any open,
    // and the stalled control peer.
    int opened = connect_to(root + kDravik);
    ASSERT_GE(opened, 0);
    ASSERT_TRUE(send_text(opened, kOpen));
    char answer[44];
    ASSERT_EQ(recv(opened, answer, sizeof answer, MSG_WAITALL), 44);
    EXPECT_EQ(answer[16], 0) << "opened";
    ASSERT_TRUE(send_text(opened, kHalfHeader));
    int unopened = connect_to(root + kDravik);
    ASSERT_TRUE(send_text(unopened, kHalfHeader));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(host_stop(h), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    for (int fd : {opened, unopened, ctl_peer}) {
        EXPECT_TRUE(hangs_up(fd, 1000));
        close(fd);
    }
    close(before_open);
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST(VmkHostPeers, APeerThatStopsInTheMiddleIsClosedAfterTheDeadline)
{
    std::string root = make_temp();
    Host h = host_start(root, {"--extra", "kr_testdev", "--peer-deadline", "300"});
    ASSERT_GT(h.pid, 0) << h.banner;
    int fd = vmkdev_open((root + kDevice).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host_ctl(root, "use kr_testdev"), "ok\n1\n");
    ASSERT_TRUE(send_text(fd, kHalfHeader));
    int ctl_peer = connect_to(root + "/vmkhost.ctl");
    ASSERT_GE(ctl_peer, 0);
    EXPECT_TRUE(hangs_up(fd));
    EXPECT_TRUE(hangs_up(ctl_peer));
    EXPECT_EQ(host_ctl(root, "use kr_testdev"), "ok\n0\n") << "the file was closed through its close";
    std::string log = host_log(h);
    EXPECT_NE(log.find("device kr_testdev: " + kMyPid + " left a message unfinished for 300 ms; connection closed\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("control connection of " + kMyPid + " sent no command within 300 ms"), std::string::npos)
        << log;
    close(fd);
    close(ctl_peer);
    EXPECT_EQ(host_stop(h), 0);
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST(VmkHostPeers, SilentPeersGiveTheirSlotsBackAndAFullDeviceSaysSo)
{
    std::string root = make_temp();
    Host h = host_start(root, {"--extra", "kr_testdev", "--peer-deadline", "500"});
    ASSERT_GT(h.pid, 0) << h.banner;
    const std::string dev = root + kDevice;
    std::vector<int> fds;
    for (int i = 0; i < 256; i++) {
        int fd = connect_to(dev);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    size_t closed = 0;
    while (closed < fds.size() && hangs_up(fds[closed])) closed++;
    EXPECT_EQ(closed, fds.size()) << "silent peers closed by the host";
    for (int fd : fds) close(fd);
    fds.clear();
    EXPECT_EQ(count_of(host_log(h), "device kr_testdev: " + kMyPid + " did not open within 500 ms; connection closed\n"),
              256u);

    // The slots are free again: real opens take all of them, and the next
    // one is refused with a line in the host log.
    for (int i = 0; i < 256; i++) {
        int fd = vmkdev_open(dev.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    uint32_t status = 0;
    EXPECT_EQ(vmkdev_open(dev.c_str(), O_RDWR, &status), -1);
    EXPECT_EQ(status, kLimitExceeded);
    EXPECT_NE(host_log(h).find("device kr_testdev: refused a connection from " + kMyPid +
                               ": all 256 connections in use\n"),
              std::string::npos)
        << host_log(h);
    for (int fd : fds) EXPECT_EQ(vmkdev_close(fd), 0);
    EXPECT_EQ(host_ctl(root, "use kr_testdev"), "ok\n0\n");
    EXPECT_EQ(host_stop(h), 0);
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

// Headers that announce more than any call carries are refused before the
// host sets memory aside, and every malformed message leaves one line with
// the peer's pid in the host log.
TEST(VmkHostPeers, OversizedAndMalformedMessagesAreRefusedAndLogged)
{
    std::string root = make_temp();
    Host h = host_start(root, {"--extra", "kr_testdev"});
    ASSERT_GT(h.pid, 0) << h.banner;
    long rss = rss_kib(h.pid);
    ASSERT_GT(rss, 0);
    const uint32_t k256MiB = 256u << 20;
    const uint32_t ioctl_max = 28 + 16 * 12 + VMKDEV_MAX_CALL_LEN;
    struct Case {
        const char *name;
        bool after_open;
        std::string bytes;
    };
    const Case cases[] = {
        {"an open announcing 256 MiB", false, le({1, k256MiB, 1, 0})},
        {"another one beside it", false, le({1, k256MiB, 1, 0})},
        {"an ioctl announcing 256 MiB before the open", false, le({5, k256MiB, 1, 0})},
        {"an ioctl announcing 256 MiB", true, le({5, k256MiB, 2, 0})},
        {"an ioctl one byte longer than any call", true, le({5, ioctl_max + 1, 2, 0})},
        {"a read with bytes", true, le({3, 44, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0x01000000, 4, 1, 0})},
        {"an unknown type", true, le({9, 0, 2, 0})},
    };
    std::vector<int> fds;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_to(root + kDevice);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_text(fd, (c.after_open ? kOpen : "") + c.bytes));
        EXPECT_TRUE(hangs_up(fd, 2000));
        fds.push_back(fd);
    }
    EXPECT_LT(rss_kib(h.pid) - rss, 32 * 1024) << "KiB more than before";
    EXPECT_EQ(count_of(host_log(h), "device kr_testdev: malformed message from " + kMyPid + " ("), std::size(cases))
        << host_log(h);
    EXPECT_NE(host_log(h).find("malformed message from " + kMyPid + " (a body of 268435456 bytes for message type 1, "
                               "at most 28); connection closed\n"),
              std::string::npos)
        << host_log(h);
    EXPECT_EQ(host_ctl(root, "use kr_testdev"), "ok\n0\n") << "the opened ones were closed";
    for (int fd : fds) close(fd);
    EXPECT_EQ(host_stop(h), 0);
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

// kr_testdev's ioctls 4 and 5 slow its next open and its unload down, so that
// an open runs while the unload starts, and the unload runs while a peer
// opens.
TEST(VmkHostPeers, AnUnloadWaitsForOpensInFlightAndRefusesNewOnes)
{
    std::string root = make_temp();
    Host h = host_start(root, {"--extra", "kr_testdev"});
    ASSERT_GT(h.pid, 0) << h.banner;
    const std::string dev = root + kDevice;
    const std::string module_log = root + "/var/log/vmkhost/kr_testdev.log";
    auto arm = [&](uint32_t cmd, uint32_t ms) {
        int fd = vmkdev_open(dev.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        uint32_t status = 1;
        ASSERT_EQ(vmkdev_ioctl(fd, cmd, ms, nullptr, 0, nullptr, &status), 0);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(vmkdev_close(fd), 0);
    };

    // An open in flight when the unload starts takes the module: the unload
    // is refused.
    arm(4, 800);
    int slow = -1;
    std::thread opener([&] { slow = vmkdev_open(dev.c_str(), O_RDWR); });
    ASSERT_TRUE(eventually([&] { return read_file(module_log).find("kr_testdev: open waits 800 ms\n") !=
                                        std::string::npos; }));
    std::string refused = host_ctl(root, "unload kr_testdev");
    opener.join();
    EXPECT_NE(refused.find("busy: use count 1"), std::string::npos) << refused;
    ASSERT_GE(slow, 0);
    uint32_t v = 1, status = 1;
    vmkdev_range r{&v, sizeof v, VMKDEV_IN | VMKDEV_OUT};
    EXPECT_EQ(vmkdev_ioctl(slow, 1, vmkdev_user_address(0), &r, 1, nullptr, &status), 0);
    EXPECT_EQ(v, 2u) << "the file opened in the meantime works";
    EXPECT_EQ(vmkdev_close(slow), 0);

    // Once the unload has begun, opens are refused.
    arm(5, 1500);
    std::string unloaded;
    std::thread unloader([&] { unloaded = host_ctl(root, "unload kr_testdev"); });
    bool began = eventually([&] { return read_file(module_log).find("kr_testdev: unloading\n") != std::string::npos; });
    status = 0;
    int late = began ? vmkdev_open(dev.c_str(), O_RDWR, &status) : -1;
    unloader.join();
    ASSERT_TRUE(began);
    EXPECT_EQ(late, -1);
    EXPECT_EQ(status, kShuttingDown);
    if (late >= 0) vmkdev_close(late);
    EXPECT_EQ(unloaded, "ok\n");
    EXPECT_EQ(read_file(module_log).find("call during teardown"), std::string::npos) << read_file(module_log);
    EXPECT_EQ(host_stop(h), 0);
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

}  // namespace
