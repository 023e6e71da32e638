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
//   switch-config PORTSET TEXT... | --file FILE
//   host-state PORTSET TEXT... | --file FILE
//   host-config PORTSET TEXT... | --file FILE
//                    the switch's configuration text, the host-state text or the
//                    host configuration text, set as the management plane sets
//                    them (";" separates lines)
//   switch-alias PORTSET NAME        the switch's alias, as the management plane gives it
//   portset, portsets, port, ports   the host's switch and its ports (hostsim/README.md);
//                    "port collect ID [MAX] --pcap FILE" writes the frames as a pcap file
//   move PORT ROOT [PORTSET]
//                    moves a virtual port with the properties the host keeps for its
//                    distributed port to the host running on ROOT (its portset PORTSET,
//                    else the one of the same name); answers the port's id there
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vmkdev.h"

namespace {

void put32(FILE *f, uint32_t v) { fwrite(&v, 4, 1, f); }   // pcap files are in the writer's byte order
void put16(FILE *f, uint16_t v) { fwrite(&v, 2, 1, f); }

// The answer of "port collect": lines "UPTIME_US VLAN SRCPORT HEX". Written
// as a pcap file of Ethernet frames; false when it cannot be written.
bool write_pcap(const std::string &path, const std::string &answer)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    put32(f, 0xa1b2c3d4);
    put16(f, 2);
    put16(f, 4);
    put32(f, 0);
    put32(f, 0);
    put32(f, 65535);
    put32(f, 1);   // Ethernet
    std::istringstream in(answer);
    std::string line;
    std::getline(in, line);   // "ok"
    while (std::getline(in, line)) {
        std::istringstream l(line);
        unsigned long long us = 0;
        unsigned vlan = 0, src = 0;
        std::string hex;
        if (!(l >> us >> vlan >> src >> hex) || hex.size() % 2 != 0) continue;
        std::vector<uint8_t> bytes(hex.size() / 2);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
        put32(f, static_cast<uint32_t>(us / 1000000));
        put32(f, static_cast<uint32_t>(us % 1000000));
        put32(f, static_cast<uint32_t>(bytes.size()));
        put32(f, static_cast<uint32_t>(bytes.size()));
        fwrite(bytes.data(), 1, bytes.size(), f);
    }
    return fclose(f) == 0;
}

// One command to the host on 'root': 0 when it answered "ok", 1 otherwise
// (the reason on stderr when it did not answer at all).
int ask(const std::string &root, std::string line, std::string &out)
{
    out.clear();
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
        if (fd >= 0) close(fd);
        return 1;
    }
    line += "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "vmkhostctl: cannot send: %s\n", strerror(errno));
        close(fd);
        return 1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out.compare(0, 3, "ok\n") == 0 ? 0 : 1;
}

// The port leaves the host on 'from' and arrives at the host on 'to'; when
// the other host refuses it, it goes back where it was.
int move(const std::string &from, const std::string &port, const std::string &to, const std::string &portset)
{
    std::string left;
    int rc = ask(from, "port-leave " + port, left);
    if (rc != 0) {
        fwrite(left.data(), 1, left.size(), stdout);
        return rc;
    }
    // "ok\nPORTSET REST\n": the portset it left, then what the other host needs.
    std::string rec = left.substr(3);
    if (!rec.empty() && rec.back() == '\n') rec.pop_back();
    size_t sp = rec.find(' ');
    if (sp == std::string::npos) {
        fprintf(stderr, "vmkhostctl: unexpected answer %s\n", rec.c_str());
        return 1;
    }
    std::string home = rec.substr(0, sp), rest = rec.substr(sp + 1);
    std::string arrived;
    rc = ask(to, "port-arrive " + (portset.empty() ? home : portset) + " " + rest, arrived);
    fwrite(arrived.data(), 1, arrived.size(), stdout);
    if (rc == 0) return 0;
    std::string back;
    if (ask(from, "port-arrive " + home + " " + rest, back) != 0)
        fprintf(stderr, "vmkhostctl: the port could not go back: %s", back.c_str());
    return 1;
}

}  // namespace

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
    if (strcmp(argv[i], "move") == 0) {
        if (argc - i != 3 && argc - i != 4) {
            fprintf(stderr, "usage: vmkhostctl [--root DIR] move PORT ROOT [PORTSET]\n");
            return 2;
        }
        return move(root, argv[i + 1], argv[i + 2], argc - i == 4 ? argv[i + 3] : "");
    }
    std::string line, pcap;
    // The property texts travel hex-encoded, so that their lines and bytes
    // pass the one-line command.
    if (i + 1 < argc && (strcmp(argv[i], "switch-config") == 0 || strcmp(argv[i], "host-state") == 0 ||
                         strcmp(argv[i], "host-config") == 0)) {
        std::string text;
        if (i + 2 < argc && strcmp(argv[i + 2], "--file") == 0) {
            if (i + 4 != argc) {
                fprintf(stderr, "vmkhostctl: usage: %s PORTSET --file FILE\n", argv[i]);
                return 2;
            }
            std::ifstream f(argv[i + 3], std::ios::binary);
            if (!f) {
                fprintf(stderr, "vmkhostctl: cannot read %s\n", argv[i + 3]);
                return 2;
            }
            text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        } else {
            for (int k = i + 2; k < argc; k++) text += (k > i + 2 ? " " : "") + std::string(argv[k]);
        }
        static const char digits[] = "0123456789abcdef";
        line = std::string(argv[i]) + " " + argv[i + 1] + " ";
        for (unsigned char c : text) {
            line += digits[c >> 4];
            line += digits[c & 15];
        }
        i = argc;
        if (line.size() > 16383) {
            fprintf(stderr, "vmkhostctl: text too long (%zu bytes; at most 8150)\n", text.size());
            return 2;
        }
    }
    for (; i < argc; i++) {
        if (strcmp(argv[i], "--pcap") == 0 && i + 1 < argc) {
            pcap = argv[++i];
            continue;
        }
        if (!line.empty()) line += " ";
        line += argv[i];
    }
    if (line.find('\n') != std::string::npos || line.size() > 16383) {
        fprintf(stderr, "vmkhostctl: bad command\n");
        return 2;
    }
    std::string out;
    int rc = ask(root, line, out);
    if (rc == 2 || (rc == 1 && out.empty())) return rc == 2 ? 2 : 1;
    bool ok = out.compare(0, 3, "ok\n") == 0;
    if (ok && !pcap.empty()) {
        if (!write_pcap(pcap, out)) {
            fprintf(stderr, "vmkhostctl: cannot write %s: %s\n", pcap.c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return ok ? 0 : 1;
}
