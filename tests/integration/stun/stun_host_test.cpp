// The tunnel module loaded by a running host: its device reports the thread,
// takes "L3IP" with a dotted address and refuses other text, and "quit" ends
// the thread so that the module can go; the host's stop writes "quit" itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "vmkdev.h"

namespace {

constexpr const char *kDevice = "/vmfs/devices/char/vmkdriver/stun";

struct Host {
    pid_t pid = -1;
    std::string root;
};

Host start_host()
{
    Host h;
    char tmpl[] = "/tmp/stun_host_test.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return h;
    h.root = tmpl;
    int out[2];
    if (pipe(out) != 0) return h;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(KR_VMKHOST, KR_VMKHOST, "--root", h.root.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        struct timeval tv = {0, 100000};
        if (select(out[0] + 1, &set, nullptr, nullptr, &tv) == 1) {
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, (size_t)n);
        }
    }
    close(out[0]);
    if (text.rfind("vmkhost: ready", 0) != 0) {
        waitpid(pid, nullptr, 0);
        return h;
    }
    h.pid = pid;
    setenv("KR_HOST_ROOT", h.root.c_str(), 1);
    return h;
}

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

std::string ctl(const Host &h, const std::string &command)
{
    std::string cmd = std::string(KR_VMKHOSTCTL) + " --root '" + h.root + "' " + command + " 2>&1", out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// What one open of the device reads: its bytes, up to two reads.
std::string read_once(int fd)
{
    char buf[8];
    std::string got;
    for (int i = 0; i < 2; i++) {
        ssize_t n = vmkdev_read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, (size_t)n);
    }
    return got;
}

std::string thread_state()
{
    int fd = vmkdev_open(kDevice, O_RDWR);
    if (fd < 0) return "no device";
    std::string s = read_once(fd);
    vmkdev_close(fd);
    return s;
}

ssize_t write_text(const std::string &text, uint32_t *status = nullptr)
{
    int fd = vmkdev_open(kDevice, O_RDWR);
    if (fd < 0) return -2;
    ssize_t n = vmkdev_write(fd, text.data(), text.size(), status);
    vmkdev_close(fd);
    return n;
}

TEST(StunHost, DeviceCommandsAndTheThread)
{
    Host h = start_host();
    ASSERT_GT(h.pid, 0) << "vmkhost did not start";
    EXPECT_EQ(thread_state(), "1") << "one digit per open";
    std::string modules = ctl(h, "modules");
    size_t at = modules.find("\nstun id=");
    ASSERT_NE(at, std::string::npos) << modules;
    std::string line = modules.substr(at + 1, modules.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(" use=1"), std::string::npos) << "the thread holds the module: " << line;

    EXPECT_EQ(write_text("L3IP 10.1.2.3"), 13);
    uint32_t status = 0;
    EXPECT_EQ(write_text("L3IP 10.1.2", &status), -1);
    EXPECT_EQ(status, 0xbad0007u) << "not a dotted IPv4 address";
    std::string longer(150, 'x');
    EXPECT_EQ(write_text(longer), 150) << "other text is taken and ignored";
    EXPECT_EQ(write_text("QUIT"), 4);
    EXPECT_EQ(thread_state(), "1");

    std::string refused = ctl(h, "unload stun");
    EXPECT_NE(refused.find("busy"), std::string::npos) << refused;
    EXPECT_EQ(write_text("quit"), 4);
    std::string state;
    for (int i = 0; i < 200 && (state = thread_state()) != "0"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(state, "0");
    EXPECT_EQ(ctl(h, "unload stun"), "ok\n");
    EXPECT_EQ(stop_host(h), 0);
    EXPECT_EQ(system(("rm -rf '" + h.root + "'").c_str()), 0);
}

// HOTSWAPRQ9 takes plessor's nine device ports off the switch; the devices stay.
TEST(StunHost, HotswapDisconnectsTheDevicePortsOnly)
{
    Host h = start_host();
    ASSERT_GT(h.pid, 0) << "vmkhost did not start";
    ASSERT_EQ(ctl(h, "portset create dvs0"), "ok\n");
    auto device_ports = [&] {
        std::string ports = ctl(h, "ports");
        int n = 0;
        for (size_t p = 0; (p = ports.find(" module _$none$l2", p)) != std::string::npos; p++) n++;
        return n;
    };
    EXPECT_EQ(device_ports(), 9);
    EXPECT_EQ(write_text("HOTSWAPRQ9"), 10);
    EXPECT_EQ(device_ports(), 0);
    struct stat st;
    EXPECT_EQ(stat((h.root + "/vmfs/devices/char/vmkdriver/_$none$l20").c_str(), &st), 0);
    EXPECT_EQ(thread_state(), "1");
    EXPECT_EQ(stop_host(h), 0);
    EXPECT_EQ(system(("rm -rf '" + h.root + "'").c_str()), 0);
}

TEST(StunHost, TheHostsStopEndsTheThread)
{
    Host h = start_host();
    ASSERT_GT(h.pid, 0) << "vmkhost did not start";
    EXPECT_EQ(thread_state(), "1");
    EXPECT_EQ(stop_host(h), 0) << "the tunnel was unloaded with the others";
    EXPECT_EQ(system(("rm -rf '" + h.root + "'").c_str()), 0);
}

}  // namespace
