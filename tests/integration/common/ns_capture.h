// tcpdump on a namespace's eth0 (netns_ports.h), running while the exchange
// goes on and stopped by its pid; the frame tests read its pcap file with
// tcpdump or tshark.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "netns_ports.h"

namespace krtest {

class ns_capture {
public:
    // 'filter' is tcpdump's capture filter; 'options' go before it (e.g. a
    // larger buffer).
    ns_capture(netns_ports &n, const ns_port &p, const std::string &filter, std::vector<std::string> options = {})
        : n_(n)
    {
        static int serial = 0;
        file_ = "/tmp/krcap_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".pcap";
        err_ = file_ + ".err";
        std::vector<std::string> args = {"ip", "netns", "exec", p.ns, "tcpdump", "-i", "eth0", "-n", "-U"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-w", file_, filter});
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            FILE *e = freopen(err_.c_str(), "w", stderr);
            (void)e;
            execvp(argv[0], argv.data());
            _exit(127);
        }
        listening_ = n.until([&] { return read_file(err_).find("listening on") != std::string::npos; }, 30);
    }
    ~ns_capture()
    {
        stop();
        unlink(file_.c_str());
        unlink(err_.c_str());
    }
    ns_capture(const ns_capture &) = delete;
    ns_capture &operator=(const ns_capture &) = delete;

    bool listening() const { return listening_; }
    const std::string &file() const { return file_; }
    // tcpdump's own lines (its closing lines say what the kernel dropped).
    std::string report() const { return read_file(err_); }
    void stop()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

protected:
    netns_ports &n_;

private:
    std::string file_, err_;
    pid_t pid_ = -1;
    bool listening_ = false;
};

}  // namespace krtest
