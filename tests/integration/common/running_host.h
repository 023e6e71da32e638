// A vmkhost of its own for a test program: started on a private root, its
// ready line awaited, its control socket and logs at hand, stopped and its
// root removed when the test is done.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace krtest {

struct host_proc {
    pid_t pid = -1;      // -1 when the host did not get ready
    std::string root;
    std::string banner;  // what it printed before it was ready, or instead
};

// A new empty folder /tmp/<prefix>.XXXXXX; empty when none could be made.
std::string make_root(const char *prefix);

// Starts vmkhost --root 'root' with 'args' and waits up to 20 s for its
// ready line. When it exits instead, 'status' gets its wait status. The host
// dies with the test program, so a crashed test leaves none behind.
host_proc host_start(const std::string &root, const std::vector<std::string> &args = {}, int *status = nullptr);

// SIGTERM, then SIGKILL after 20 s; the exit code (128 + signal when killed
// by one), or -1 when it had to be killed or was not running.
int host_stop(host_proc &h);

// One line to the host's control socket; its whole answer, "no host" when
// nothing listens, "no answer" when the host does not hang up in time.
std::string host_ctl(const std::string &root, const std::string &line, int timeout_ms = 20000);

// A module's log on that host.
std::string host_log(const std::string &root, const std::string &module);

// Runs a shell command; its standard output.
std::string run(const std::string &cmd);

// The non-empty lines of a text.
std::vector<std::string> lines(const std::string &text);

std::string read_file(const std::string &path);

// The host's property file under 'root': (switch, distributed port or "",
// property) -> value; empty when it is missing or not the host's format.
typedef std::map<std::tuple<std::string, std::string, std::string>, std::string> host_props_t;
host_props_t read_host_props(const std::string &root);

// A host for one test or fixture: started in the constructor (ready() tells
// whether it came up), KR_HOST_ROOT pointed at it so the client library finds
// its devices, stopped and its root removed in the destructor.
class running_host {
public:
    explicit running_host(const char *prefix, const std::vector<std::string> &args = {});
    ~running_host();
    running_host(const running_host &) = delete;
    running_host &operator=(const running_host &) = delete;

    bool ready() const { return h_.pid > 0; }
    const std::string &root() const { return h_.root; }
    pid_t pid() const { return h_.pid; }
    std::string ctl(const std::string &line) const { return host_ctl(h_.root, line); }
    std::string log(const std::string &module) const { return host_log(h_.root, module); }
    // Stops the host now; its exit code as host_stop gives it.
    int stop() { return host_stop(h_); }

private:
    host_proc h_;
};

}  // namespace krtest
