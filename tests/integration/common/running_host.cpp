/*
 * Runs vmkhost as a child process of the test and gives access to what it leaves under its root.
 * host_start forks the program and reads its standard output through a pipe until the first line
 * decides whether it is up; host_stop ends and reaps it. The root path ties the rest together: the
 * control socket, the module logs and the property file are all found from it. running_host joins
 * these into one lifetime, making the root before the start and deleting it only after the stop.
 */
#include "running_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace krtest {

std::string make_root(const char *prefix)
{
    // mkdtemp overwrites the six X in place, hence a writable string and not a literal.
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return "";
    return tmpl;
}

host_proc host_start(const std::string &root, const std::vector<std::string> &args, int *status)
{
    host_proc h;
    h.root = root;
    int out[2];
    if (root.empty() || pipe(out) != 0) return h;
    std::vector<std::string> argv_s = {KR_VMKHOST, "--root", root};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv holds pointers into argv_s, so argv_s must not change from here until execv.
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Set in the child because fork does not pass this setting on; it stays in force across
        // execv of an ordinary program.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file, and a host that
    // exits early would cost the full 20 s.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return h;
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        struct timeval tv = {0, 100000};
        // Waits at most 100 ms a turn, so the deadline is checked again even when the host prints
        // nothing.
        if (select(out[0] + 1, &set, nullptr, nullptr, &tv) == 1) {
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    h.banner = text;
    if (text.rfind("vmkhost: ready", 0) != 0) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) != pid) {  // still starting after 20 s
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        if (status != nullptr) *status = st;
        fprintf(stderr, "vmkhost on %s did not get ready (%s, status %#x): %s\n", root.c_str(),
                text.empty() ? "said nothing" : "said", st, text.c_str());
        return h;
    }
    // Set only on success: after a failure pid stays -1 while root is kept, so the caller can
    // still remove the folder.
    h.pid = pid;
    return h;
}

int host_stop(host_proc &h)
{
    if (h.pid < 0) return -1;
    kill(h.pid, SIGTERM);
    // 2000 polls of 10 ms make the 20 s. Each way out sets pid to -1, so a second call, such as
    // the destructor's after stop(), signals nothing.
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

std::string host_ctl(const std::string &root, const std::string &line, int timeout_ms)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    std::string path = root + "/vmkhost.ctl";
    // The path needs room for its closing NUL too, hence >= and not >.
    if (fd < 0 || path.size() >= sizeof sa.sun_path) {
        if (fd >= 0) close(fd);
        return "no host";
    }
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return "no host";
    }
    std::string text = line + "\n";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The answer ends when the host closes the connection. The deadline covers the whole exchange,
    // not each read, and a late answer loses the part already received.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
            out = "no answer";
            break;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

std::string host_log(const std::string &root, const std::string &module)
{
    return read_file(root + "/var/log/vmkhost/" + module + ".log");
}

std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

host_props_t read_host_props(const std::string &root)
{
    host_props_t out;
    std::string b = read_file(root + "/var/lib/vmkhost/dvs.props");
    size_t pos = 8;
    // Little-endian number of up to four bytes: 2C 01 gives 0x2C + 0x01 * 256 = 300. Bytes past
    // the end count as zero.
    auto u = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n && pos < b.size(); i++, pos++)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(b[pos])) << (8 * i);
        return v;
    };
    auto text = [&]() {
        uint32_t n = u(2);
        // pos can run past the end when a length is too large; substr would throw there without
        // the min.
        std::string s = b.substr(std::min(pos, b.size()), n);
        pos += n;
        return s;
    };
    if (b.size() < 12 || b.compare(0, 8, "KRDVS001") != 0) return out;
    uint32_t count = u(4);
    for (uint32_t i = 0; i < count && pos < b.size(); i++) {
        u(1);
        // Declared one after another, so the three reads happen in file order; as call arguments
        // their order would be unspecified.
        std::string sw = text(), dv = text(), prop = text();
        uint32_t len = u(4);
        out[{sw, dv, prop}] = b.substr(std::min(pos, b.size()), len);
        pos += len;
    }
    return out;
}

running_host::running_host(const char *prefix, const std::vector<std::string> &args)
    : h_(host_start(make_root(prefix), args))
{
    // The environment belongs to the whole process, so of two running hosts the one started later
    // is named.
    if (ready()) setenv("KR_HOST_ROOT", h_.root.c_str(), 1);
}

running_host::~running_host()
{
    host_stop(h_);
    if (!h_.root.empty()) (void)system(("rm -rf '" + h_.root + "'").c_str());
}

}  // namespace krtest
