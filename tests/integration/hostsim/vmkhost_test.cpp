// vmkhost end to end: the modules load on a private root, a device is used from
// another process (holding its module's use count, so the unload is refused),
// two hosts run side by side, SIGTERM stops a host cleanly, and other local
// users are refused.
#include <gtest/gtest.h>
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

#include "vmkdev.h"

namespace {

const char *const kDevice = "/vmfs/devices/char/vmkdriver/kr_testdev";
constexpr uint32_t kNoPermission = 0xbad000b;
constexpr uid_t kNobody = 65534;

std::string make_temp()
{
    char tmpl[] = "/tmp/vmkhost_test.XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    return tmpl;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Host {
    pid_t pid = -1;
    std::string root;
    std::string banner;
};

// Starts vmkhost on 'root' and waits for its ready line; pid -1 when it exited
// instead (its exit status in 'status').
Host start_host(const std::string &root, std::vector<std::string> extra_args, int *status = nullptr)
{
    Host h;
    h.root = root;
    int out[2];
    if (pipe(out) != 0) return h;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> args = {KR_VMKHOST, "--root", root};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        struct timeval tv = {0, 100000};
        if (select(out[0] + 1, &set, nullptr, nullptr, &tv) == 1) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    h.banner = text;
    if (text.rfind("vmkhost: ready", 0) != 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        if (status != nullptr) *status = st;
        return h;
    }
    h.pid = pid;
    return h;
}

// Sends SIGTERM and returns the exit status (-1 if it did not end in 20 s).
int stop_host(Host &h)
{
    if (h.pid < 0) return -1;
    kill(h.pid, SIGTERM);
    for (int i = 0; i < 2000; i++) {
        int st = 0;
        if (waitpid(h.pid, &st, WNOHANG) == h.pid) {
            h.pid = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(h.pid, SIGKILL);
    waitpid(h.pid, nullptr, 0);
    h.pid = -1;
    return -1;
}

std::string ctl(const std::string &root, const std::string &cmd)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    std::string path = root + "/vmkhost.ctl";
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return "no host";
    }
    std::string line = cmd + "\n";
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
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
    Host ha = start_host(a, {"--extra", "kr_testdev"});
    Host hb = start_host(b, {"--extra", "kr_testdev"});
    ASSERT_GT(ha.pid, 0) << ha.banner;
    ASSERT_GT(hb.pid, 0) << hb.banner;
    EXPECT_EQ(ha.banner, "vmkhost: ready on " + a + ": plessor rq9v dravik stun kr_testdev\n");

    std::string modules = ctl(a, "modules");
    EXPECT_EQ(modules.substr(0, 3), "ok\n");
    size_t p = 0;
    for (const char *m : {"plessor ", "rq9v ", "dravik ", "stun ", "kr_testdev "}) {
        size_t at = modules.find(std::string("\n") + m, p);
        ASSERT_NE(at, std::string::npos) << m << " in load order in:\n" << modules;
        p = at + 1;
    }
    int again_status = 0;
    Host again = start_host(a, {}, &again_status);
    EXPECT_EQ(again.pid, -1) << "a second host on the same root";
    EXPECT_EQ(WEXITSTATUS(again_status), 1);

    Pipes pipes;
    pid_t client = start_client(a, pipes);
    char c = 0;
    ASSERT_EQ(read(pipes.ready[0], &c, 1), 1) << "client exit " << wait_child(client);
    EXPECT_EQ(ctl(a, "use kr_testdev"), "ok\n1\n");
    EXPECT_EQ(ctl(b, "use kr_testdev"), "ok\n0\n") << "the other host has its own modules";
    std::string refused = ctl(a, "unload kr_testdev");
    EXPECT_EQ(refused.rfind("refused: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("busy: use count 1"), std::string::npos) << refused;
    EXPECT_NE(ctl(a, "unload dravik").find("in use by stun"), std::string::npos);

    ASSERT_EQ(write(pipes.go[1], "x", 1), 1);
    EXPECT_EQ(wait_child(client), 0);
    EXPECT_EQ(ctl(a, "use kr_testdev"), "ok\n0\n");
    EXPECT_EQ(ctl(a, "unload kr_testdev"), "ok\n");
    struct stat st;
    EXPECT_NE(stat((a + kDevice).c_str(), &st), 0) << "the device left with its module";
    EXPECT_EQ(ctl(a, "modules").find("kr_testdev"), std::string::npos);

    EXPECT_EQ(stop_host(ha), 0);
    EXPECT_EQ(stop_host(hb), 0);
    for (const std::string &root : {a, b}) {
        SCOPED_TRACE(root);
        EXPECT_NE(stat((root + "/vmkhost.ctl").c_str(), &st), 0);
        EXPECT_EQ(read_file(root + "/var/log/vmkhost/plessor.log"),
                  "plessor: placeholder loaded; the layer-2 devices are not built\n"
                  "plessor: placeholder unloading\n");
        EXPECT_NE(read_file(root + "/var/log/vmkhost/stun.log").find("crypto ok"), std::string::npos);
        EXPECT_NE(read_file(root + "/var/log/vmkhost/vmkernel.log").find("vmkhost: stopped\n"), std::string::npos);
    }
    EXPECT_EQ(system(("rm -rf '" + base + "'").c_str()), 0);
}

TEST(VmkHost, SigtermClosesOpenFilesAndUnloadsEverything)
{
    std::string root = make_temp();
    Host h = start_host(root, {"--extra", "kr_testdev"});
    ASSERT_GT(h.pid, 0) << h.banner;
    Pipes pipes;
    pid_t client = start_client(root, pipes);
    char c = 0;
    ASSERT_EQ(read(pipes.ready[0], &c, 1), 1);
    EXPECT_EQ(stop_host(h), 0);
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
    Host h = start_host(root, {}, &status);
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
        std::string reply = ctl(root, "modules");
        if (reply.rfind("ok\n", 0) == 0) _exit(24);
        _exit(0);
    }
    return wait_child(pid);
}

TEST(VmkHost, AnotherLocalUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    std::string root = make_temp();
    Host h = start_host(root, {"--extra", "kr_testdev"});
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
    EXPECT_EQ(ctl(root, "use kr_testdev"), "ok\n0\n");
    EXPECT_EQ(stop_host(h), 0);
    EXPECT_NE(read_file(root + "/var/log/vmkhost/kr_testdev.log").find("refused user 65534"), std::string::npos);
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

}  // namespace
