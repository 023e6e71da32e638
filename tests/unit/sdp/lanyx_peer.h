// The service-node test peer (tests/peers/service_node/service_node.py) as
// the lanyx tests drive it: in pipe mode a child process that takes one frame
// a line in hex on its standard input and answers with hex lines and a "."
// line; in the l2 and l3 modes a child started inside a network namespace
// that prints "ready" once its socket is bound.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lanyx_peer {

using Bytes = std::vector<uint8_t>;

// Found from the source tree's tests folder, whatever the build passes as
// this file's own name.
inline std::string peer_path() { return std::string(KR_TEST_SOURCE_DIR) + "/peers/service_node/service_node.py"; }

inline std::string to_hex(const Bytes &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}
inline Bytes from_hex(const std::string &s)
{
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back((uint8_t)strtoul(s.substr(i, 2).c_str(), nullptr, 16));
    return b;
}

// A running peer. 'netns' non-empty runs it inside that namespace (ip netns exec).
class Peer {
public:
    Peer(const std::vector<std::string> &args, const std::string &netns = "")
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        std::vector<std::string> argv;
        if (!netns.empty()) argv = {"/usr/sbin/ip", "netns", "exec", netns};
        argv.push_back("/usr/bin/python3");
        argv.push_back(peer_path());
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char *> a;
            for (std::string &s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Peer()
    {
        if (to_ >= 0) close(to_);
        if (pid_ > 0) {
            // The pipe peer ends with its input; the socket peers are stopped,
            // and killed when they do not stop within five seconds, so that a
            // peer stuck in its start-up cannot hold the test forever.
            kill(pid_, SIGTERM);
            int st = 0;
            for (int i = 0; i < 500 && waitpid(pid_, &st, WNOHANG) == 0; i++) usleep(10000);
            if (waitpid(pid_, &st, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
            }
        }
        if (from_ >= 0) close(from_);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool running() const { return pid_ > 0 && to_ >= 0 && from_ >= 0; }

    // One line of the peer's output within 'ms', without its line end; false
    // on a time-out or the end of its output.
    bool line(std::string *out, int ms = 10000)
    {
        out->clear();
        for (;;) {
            const size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                *out = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return false;
            char chunk[8192];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buf_.append(chunk, (size_t)n);
        }
    }
    // Pipe mode: the peer's answers to one frame; false when it did not
    // finish them with ".".
    bool exchange(const Bytes &frame, std::vector<Bytes> *answers)
    {
        answers->clear();
        const std::string l = to_hex(frame) + "\n";
        if (write(to_, l.data(), l.size()) != (ssize_t)l.size()) return false;
        std::string got;
        while (line(&got)) {
            if (got == ".") return true;
            answers->push_back(from_hex(got));
        }
        return false;
    }
    // Socket modes: waits for "ready".
    bool ready()
    {
        std::string got;
        while (line(&got, 15000))
            if (got == "ready") return true;
        return false;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_;
};

}  // namespace lanyx_peer
