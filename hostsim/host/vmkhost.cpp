// vmkhost: the host program. It stands where the hypervisor kernel stands:
// loads the kernel modules plessor, rq9v, dravik and stun (then any extra test
// modules) into itself, serves their character devices below its root folder,
// writes each module's log to <root>/var/log/vmkhost/<module>.log, answers a
// control socket <root>/vmkhost.ctl, and on SIGTERM (or "stop") closes every
// open device file and unloads the modules in reverse order.
//
// usage: vmkhost [--root DIR] [--module-dir DIR] [--extra NAME]... [--pcpus N]
//                [--virtual-clock] [--peer-deadline MS] [--param MODULE.NAME=VALUE]...
//
// A peer of a device or of the control socket must finish what it starts
// within the peer deadline (3000 ms unless --peer-deadline says otherwise):
// its open, each message, a command and the reading of its answer.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vmkdev.h"
#include "vmkhost_dvsprops.h"
#include "vmkhost_events.h"
#include "vmkhost_ports.h"
#include "vmksim.h"

#ifndef KR_MODULE_DIR
#define KR_MODULE_DIR "."
#endif

namespace {

const char *const kLoadOrder[] = {"plessor", "rq9v", "dravik", "stun"};
constexpr size_t kCommandMax = 16384;   // an injected frame list in hex fits
constexpr size_t kControlClientsMax = 16;
constexpr unsigned long kPeerDeadlineMaxMs = 600000;

struct Options {
    std::string root;
    std::string module_dir = KR_MODULE_DIR;
    std::vector<std::string> extra;
    uint32_t pcpus = 0;
    bool virtual_clock = false;
    uint32_t peer_deadline_ms = 0;  // 0: the stand-in's default
    std::vector<std::string> params;  // MODULE.NAME=VALUE
};

void usage()
{
    fprintf(stderr,
            "usage: vmkhost [--root DIR] [--module-dir DIR] [--extra NAME]... [--pcpus N] "
            "[--virtual-clock] [--peer-deadline MS] [--param MODULE.NAME=VALUE]...\n");
}

bool module_name_ok(const std::string &n)
{
    if (n.empty() || n.size() > 31) return false;
    for (char c : n)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--root") {
            if (!value(o.root)) return false;
        } else if (a == "--module-dir") {
            if (!value(o.module_dir)) return false;
        } else if (a == "--extra") {
            if (!value(v) || !module_name_ok(v)) return false;
            o.extra.push_back(v);
        } else if (a == "--pcpus") {
            if (!value(v)) return false;
            char *end = nullptr;
            unsigned long n = strtoul(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || n == 0 || n > 1024) return false;
            o.pcpus = static_cast<uint32_t>(n);
        } else if (a == "--virtual-clock") {
            o.virtual_clock = true;
        } else if (a == "--param") {
            if (!value(v)) return false;
            size_t dot = v.find('.'), eq = v.find('=');
            if (dot == std::string::npos || eq == std::string::npos || dot == 0 || eq < dot + 2 ||
                !module_name_ok(v.substr(0, dot)))
                return false;
            o.params.push_back(v);
        } else if (a == "--peer-deadline") {
            if (!value(v)) return false;
            char *end = nullptr;
            unsigned long n = strtoul(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || n == 0 || n > kPeerDeadlineMaxMs) return false;
            o.peer_deadline_ms = static_cast<uint32_t>(n);
        } else {
            return false;
        }
    }
    if (o.root.empty()) o.root = vmkdev_host_root();
    return true;
}

// The root must be a real folder of ours that nobody else can write, since
// every device socket and log file of the host lives below it.
bool prepare_root(std::string &root)
{
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "vmkhost: cannot create root %s: %s\n", root.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "vmkhost: root %s is not a folder\n", root.c_str());
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        fprintf(stderr, "vmkhost: root %s must belong to this user and be writable by it alone\n",
                root.c_str());
        return false;
    }
    char buf[4096];
    if (realpath(root.c_str(), buf) == nullptr) return false;
    root = buf;
    return true;
}

int lock_root(const std::string &root)
{
    std::string path = root + "/vmkhost.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fprintf(stderr, "vmkhost: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "vmkhost: another host runs on %s\n", root.c_str());
        close(fd);
        return -1;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0 && write(fd, pid.data(), pid.size()) < 0) {
    }
    return fd;
}

std::atomic<bool> g_stopping{false};

// The host's stop script: the tunnel module's thread keeps the module loaded
// until "quit" is written to its device, which the host's shutdown does
// before it unloads the modules.
void quit_tunnel(const std::string &root)
{
    std::string path = root + "/vmfs/devices/char/vmkdriver/stun";
    int fd = vmkdev_open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    if (vmkdev_write(fd, "quit", 4) != 4) vmksim_HostLog("vmkhost: the tunnel refused \"quit\"\n");
    vmkdev_close(fd);
    // The thread lets go of the use count just before it returns, and the
    // unload refuses while its world is still there: wait for both.
    for (int i = 0; i < 2000; i++) {
        if (vmksim_ModuleUseCount("stun") <= 0 && vmksim_ModuleWorldsRunning("stun") <= 0) return;
        usleep(10000);
    }
    vmksim_HostLog("vmkhost: the tunnel's thread did not end after \"quit\"\n");
}

// Unloads every loaded module, last loaded first; stops at the first refusal
// and gives what is still loaded in 'left'.
void unload_all(std::vector<std::string> &left)
{
    std::vector<vmksim_ModuleInfo> loaded = vmksim_Modules();
    while (!loaded.empty()) {
        std::string name = loaded.back().name;
        std::string error;
        if (vmksim_ModuleUnload(name, error) != 0) {
            fprintf(stderr, "vmkhost: %s\n", error.c_str());
            vmksim_HostLog("vmkhost: %s\n", error.c_str());
            for (const vmksim_ModuleInfo &m : loaded) left.push_back(m.name);
            return;
        }
        vmksim_HostLog("vmkhost: unloaded %s\n", name.c_str());
        loaded.pop_back();
    }
}

// ---- Control socket ----

std::string run_command(const std::string &line)
{
    std::string cmd = line, arg;
    size_t sp = line.find(' ');
    if (sp != std::string::npos) {
        cmd = line.substr(0, sp);
        arg = line.substr(sp + 1);
    }
    if (cmd == "modules") {
        std::string out = "ok\n";
        for (const vmksim_ModuleInfo &m : vmksim_Modules())
            out += m.name + " id=" + std::to_string(m.id) + " use=" + std::to_string(m.useCount) + "\n";
        return out;
    }
    if (cmd == "log") {
        if (!module_name_ok(arg) && arg != "vmkernel") return "error: bad module name\n";
        return "ok\n" + vmksim_LogText(arg);
    }
    if (cmd == "use") {
        int32_t n = vmksim_ModuleUseCount(arg);
        if (n < 0) return "error: no module " + arg + "\n";
        return "ok\n" + std::to_string(n) + "\n";
    }
    if (cmd == "unload") {
        std::string error;
        if (vmksim_ModuleUnload(arg, error) != 0) return "refused: " + error + "\n";
        vmksim_HostLog("vmkhost: unloaded %s on request\n", arg.c_str());
        return "ok\n";
    }
    if (cmd == "advance") {
        char *end = nullptr;
        unsigned long long us = strtoull(arg.c_str(), &end, 10);
        if (arg.empty() || *end != '\0') return "error: bad time\n";
        if (!vmksim_ClockIsVirtual()) return "error: the host runs on the real clock\n";
        return vmksim_ClockAdvance(us) ? "ok\n" : "ok\nsome worlds did not settle\n";
    }
    std::string out;
    if (vmkhost_ports_command(cmd, arg, out)) return out;
    if (vmkhost_events_command(cmd, arg, out)) return out;
    if (vmkhost_dvsprops_command(cmd, arg, out)) return out;
    if (cmd == "stop") {
        g_stopping.store(true);
        kill(getpid(), SIGTERM);
        return "ok\n";
    }
    return "error: unknown command " + cmd + "\n";
}

int open_control(const std::string &path)
{
    struct sockaddr_un sa {};
    if (path.size() >= sizeof sa.sun_path) return -1;
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int64_t real_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One connection to the control socket: its command line as it arrives, then
// its answer as the peer takes it, all within the peer deadline of each step.
struct ControlClient {
    int fd = -1;
    int32_t pid = 0;
    std::string in;
    std::string out;
    size_t sent = 0;
    bool answered = false;
    int64_t deadline = 0;
};

void send_some(int fd, const char *text)
{
    ssize_t n = send(fd, text, strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
}

// Reads what has arrived; runs the command once its line is complete (a
// newline, kCommandMax bytes, or the peer's end of sending). False when the
// client is done with.
bool control_read(ControlClient &cl)
{
    char buf[kCommandMax];
    ssize_t n = recv(cl.fd, buf, kCommandMax - cl.in.size(), MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    cl.in.append(buf, static_cast<size_t>(n));
    size_t nl = cl.in.find('\n');
    if (nl == std::string::npos && n != 0 && cl.in.size() < kCommandMax) return true;
    if (nl != std::string::npos) cl.in.resize(nl);
    cl.out = run_command(cl.in);
    cl.answered = true;
    cl.deadline = real_ms() + vmksim_CharDevPeerDeadline();
    return true;
}

// Sends what the socket takes; false once all is sent or the peer is gone.
bool control_write(ControlClient &cl)
{
    while (cl.sent < cl.out.size()) {
        ssize_t n = send(cl.fd, cl.out.data() + cl.sent, cl.out.size() - cl.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        cl.sent += static_cast<size_t>(n);
    }
    return false;
}

void control_accept(int listen_fd, std::vector<ControlClient> &clients)
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && cred.uid != geteuid())) {
        send_some(fd, "refused: not allowed\n");
        close(fd);
        return;
    }
    if (clients.size() >= kControlClientsMax) {
        vmksim_HostLog("vmkhost: refused a control connection from pid %d: %zu connections open\n", cred.pid,
                       kControlClientsMax);
        send_some(fd, "refused: too many control connections\n");
        close(fd);
        return;
    }
    ControlClient cl;
    cl.fd = fd;
    cl.pid = cred.pid;
    cl.deadline = real_ms() + vmksim_CharDevPeerDeadline();
    clients.push_back(std::move(cl));
}

// Serves every control connection at once, so that one that stalls holds up
// nobody; commands run one at a time on this thread.
void control_main(int listen_fd, int stop_fd)
{
    std::vector<ControlClient> clients;
    for (;;) {
        std::vector<struct pollfd> p = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int64_t now = real_ms();
        int timeout = -1;
        for (const ControlClient &cl : clients) {
            p.push_back({cl.fd, static_cast<short>(cl.answered ? POLLOUT : POLLIN), 0});
            int left = static_cast<int>(std::clamp<int64_t>(cl.deadline - now, 0, INT32_MAX));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (poll(p.data(), p.size(), timeout) < 0 && errno != EINTR) break;
        if ((p[1].revents & POLLIN) != 0) break;
        now = real_ms();
        std::vector<ControlClient> keep;
        for (size_t i = 0; i < clients.size(); i++) {
            ControlClient &cl = clients[i];
            short ev = p[i + 2].revents;
            bool live = true;
            if (ev != 0) {
                if (!cl.answered) live = control_read(cl);
                if (live && cl.answered) live = control_write(cl);
            } else if (now >= cl.deadline) {
                vmksim_HostLog("vmkhost: control connection of pid %d %s within %u ms; closed\n", cl.pid,
                               cl.answered ? "did not take its answer" : "sent no command",
                               vmksim_CharDevPeerDeadline());
                live = false;
            }
            if (live) {
                keep.push_back(std::move(cl));
            } else {
                close(cl.fd);
            }
        }
        clients.swap(keep);
        if ((p[0].revents & POLLIN) != 0) control_accept(listen_fd, clients);
    }
    for (const ControlClient &cl : clients) close(cl.fd);
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    if (!prepare_root(o.root)) return 1;
    int lock_fd = lock_root(o.root);
    if (lock_fd < 0) return 1;

    // Signals go to this thread's sigwait only: block them before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    vmksim_SetRoot(o.root.c_str());
    if (o.pcpus != 0) vmksim_SetPCPUCount(o.pcpus);
    if (o.virtual_clock) vmksim_ClockUseVirtual();
    if (o.peer_deadline_ms != 0) vmksim_CharDevSetPeerDeadline(o.peer_deadline_ms);
    for (const std::string &p : o.params) {
        size_t dot = p.find('.'), eq = p.find('=');
        if (!vmksim_ModuleSetParam(p.substr(0, dot), p.substr(dot + 1, eq - dot - 1), p.substr(eq + 1))) {
            fprintf(stderr, "vmkhost: bad parameter %s\n", p.c_str());
            return 2;
        }
    }
    vmksim_HostLog("vmkhost: starting on %s (pid %d)\n", o.root.c_str(), getpid());

    std::vector<std::string> order(std::begin(kLoadOrder), std::end(kLoadOrder));
    order.insert(order.end(), o.extra.begin(), o.extra.end());
    for (const std::string &name : order) {
        std::string error;
        std::string path = o.module_dir + "/" + name + ".so";
        if (vmksim_ModuleLoad(name, path, error) != 0) {
            fprintf(stderr, "vmkhost: %s\n", error.c_str());
            vmksim_HostLog("vmkhost: %s\n", error.c_str());
            std::vector<std::string> left;
            unload_all(left);
            return 1;
        }
        vmksim_HostLog("vmkhost: loaded %s\n", name.c_str());
    }

    std::string ctl_path = o.root + "/vmkhost.ctl";
    int ctl_fd = open_control(ctl_path);
    if (ctl_fd < 0) {
        fprintf(stderr, "vmkhost: cannot open the control socket %s\n", ctl_path.c_str());
        std::vector<std::string> left;
        unload_all(left);
        return 1;
    }
    if (!vmkhost_events_start(o.root)) {
        fprintf(stderr, "vmkhost: cannot open the event socket below %s\n", o.root.c_str());
        std::vector<std::string> left;
        unload_all(left);
        return 1;
    }
    int stop_pipe[2];
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) return 1;
    std::thread control(control_main, ctl_fd, stop_pipe[0]);

    printf("vmkhost: ready on %s:", o.root.c_str());
    for (const std::string &n : order) printf(" %s", n.c_str());
    printf("\n");
    fflush(stdout);

    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    vmksim_HostLog("vmkhost: stopping (%s)\n", g_stopping.load() ? "stop command" : strsignal(sig));
    quit_tunnel(o.root);

    if (write(stop_pipe[1], "x", 1) != 1) {
    }
    control.join();
    close(stop_pipe[0]);
    close(stop_pipe[1]);
    close(ctl_fd);
    unlink(ctl_path.c_str());
    vmkhost_events_stop();

    vmksim_CharDevCloseAll();
    // The switch goes before the modules: the data path holds a use count while it exists.
    vmkhost_ports_stop();
    std::vector<std::string> left;
    unload_all(left);
    if (!left.empty()) {
        std::string names;
        for (const std::string &n : left) names += " " + n;
        fprintf(stderr, "vmkhost: stopped; still loaded:%s\n", names.c_str());
        vmksim_HostLog("vmkhost: stopped; still loaded:%s\n", names.c_str());
        fflush(stdout);
        fflush(stderr);
        // Worlds of the modules left loaded may still run: leave without
        // running destructors under them.
        _exit(3);
    }
    vmksim_HostLog("vmkhost: stopped\n");
    printf("vmkhost: stopped\n");
    close(lock_fd);
    return 0;
}
