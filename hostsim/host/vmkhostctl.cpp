// vmkhostctl: sends one command to a running vmkhost's control socket and
// prints the answer. Exit status 0 when the host answered "ok".
//
// usage: vmkhostctl [--root DIR] COMMAND [ARG]
//   modules          loaded modules with their ids and use counts
//   log MODULE       everything the module wrote to its log
//   use MODULE       the module's use count
//   unload MODULE    unload one module (refused while in use)
//   advance US       move the virtual clock forward
//   stop             stop the host as SIGTERM does
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vmkdev.h"

int main(int argc, char **argv)
{
    std::string root = vmkdev_host_root();
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--root") == 0) {
        root = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: vmkhostctl [--root DIR] COMMAND [ARG]\n");
        return 2;
    }
    std::string line;
    for (; i < argc; i++) {
        if (!line.empty()) line += " ";
        line += argv[i];
    }
    if (line.find('\n') != std::string::npos || line.size() > 255) {
        fprintf(stderr, "vmkhostctl: bad command\n");
        return 2;
    }
    std::string path = root + "/vmkhost.ctl";
    struct sockaddr_un sa {};
    if (path.size() >= sizeof sa.sun_path) {
        fprintf(stderr, "vmkhostctl: root path too long\n");
        return 2;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        fprintf(stderr, "vmkhostctl: no host at %s: %s\n", root.c_str(), strerror(errno));
        return 1;
    }
    line += "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "vmkhostctl: cannot send: %s\n", strerror(errno));
        return 1;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    fwrite(out.data(), 1, out.size(), stdout);
    return out.compare(0, 3, "ok\n") == 0 ? 0 : 1;
}
