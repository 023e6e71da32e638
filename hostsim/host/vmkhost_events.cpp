// The host's distributed-switch events and facts.
#include "vmkhost_events.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "dvs_event_wire.h"
#include "vmkapi.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace {

// A full list turns the newcomer away; those already listening keep their places.
constexpr size_t kListenersMax = 16;

// Guards the two containers below, which the accept thread and the command handlers use. The
// descriptors, the path and the thread handle go without it: start fills them before the thread
// runs, and stop closes them after joining it.
std::mutex g_mu;
std::vector<int> g_listeners;             // under g_mu
std::map<std::string, uint32_t> g_vmknic_ip;   // under g_mu, host order
int g_listen_fd = -1;
int g_stop[2] = {-1, -1};
std::thread g_thread;
std::string g_path;

// Waits on two descriptors at once, so that a byte in the stop pipe ends a thread that would
// otherwise sleep in poll with no time limit. Peers that pass the checks go into g_listeners,
// where broadcast finds them.
void accept_main()
{
    for (;;) {
        struct pollfd p[2] = {{g_listen_fd, POLLIN, 0}, {g_stop[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        // The stop pipe is looked at first, so a waiting connection cannot hold up the shutdown.
        if ((p[1].revents & POLLIN) != 0) return;
        if ((p[0].revents & POLLIN) == 0) continue;
        int fd = accept4(g_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        struct ucred cred {};
        socklen_t len = sizeof cred;
        // Only root or the user this process runs as may listen; a peer whose credentials cannot
        // be read is turned away too.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && cred.uid != geteuid())) {
            close(fd);
            continue;
        }
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_listeners.size() >= kListenersMax) {
            vmksim_HostLog("vmkhost: refused an event listener from pid %d: %zu listening\n", cred.pid, kListenersMax);
            close(fd);
            continue;
        }
        g_listeners.push_back(fd);
    }
}

// Sends one record to every listener; a listener that cannot take it whole
// (gone, or not reading) is dropped. The number that took it.
size_t broadcast(const uint8_t *rec)
{
    std::lock_guard<std::mutex> lock(g_mu);
    size_t sent = 0;
    for (size_t i = 0; i < g_listeners.size();) {
        ssize_t n = send(g_listeners[i], rec, DVS_EVENT_WIRE_LEN, MSG_NOSIGNAL | MSG_DONTWAIT);
        // The socket is a byte stream: a record taken in part would leave the reader out of step
        // for all that follow, so the connection ends instead. MSG_DONTWAIT keeps a slow reader
        // from holding up g_mu.
        if (n != static_cast<ssize_t>(DVS_EVENT_WIRE_LEN)) {
            close(g_listeners[i]);
            // The erase moves the next listener into slot i, so i stays where it is.
            g_listeners.erase(g_listeners.begin() + static_cast<long>(i));
            continue;
        }
        sent++;
        i++;
    }
    return sent;
}

// Base 0 takes decimal, 0x hex and octal with a leading zero: "0x10" gives 16, "010" gives 8. The
// whole word must be used up.
bool number(const std::string &s, uint64_t *v)
{
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(s.c_str(), &end, 0);
    if (*end != '\0' || errno != 0) return false;
    *v = n;
    return true;
}

// Dashes and colons are dropped wherever they stand, then 32 digits must remain. Bytes keep the
// order of the text: "a1b2..." gives 0xa1, 0xb2. A failure can leave 'uuid' partly filled; the
// "event" command then sends nothing.
bool parse_uuid(const std::string &s, uint8_t *uuid)
{
    std::string hex;
    for (char c : s)
        if (c != '-' && c != ':') hex += c;
    if (hex.size() != 32) return false;
    for (size_t i = 0; i < 16; i++) {
        char *end = nullptr;
        std::string b = hex.substr(2 * i, 2);
        unsigned long v = strtoul(b.c_str(), &end, 16);
        // strtoul alone would take a sign, "+f" as 15, so both characters are tested as well.
        if (*end != '\0' || !isxdigit(static_cast<unsigned char>(b[0])) || !isxdigit(static_cast<unsigned char>(b[1])))
            return false;
        uuid[i] = static_cast<uint8_t>(v);
    }
    return true;
}

std::vector<std::string> words(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> w;
    std::string t;
    while (in >> t) w.push_back(t);
    return w;
}

uint64_t memory_bytes()
{
    // sysconf answers -1 for a value it cannot give; the result is then 0.
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

// One line per uplink: name, MAC, link, speed (Mb/s), duplex, MTU.
std::string list_nics()
{
    std::ostringstream o;
    o << "ok\n";
    for (vmk_PortID id : vmksim_Ports()) {
        vmksim_PortInfo i;
        if (!vmksim_PortGetInfo(id, &i) || i.kind != VMKSIM_PORT_UPLINK) continue;
        char mac[18];
        snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", i.mac[0], i.mac[1], i.mac[2], i.mac[3], i.mac[4],
                 i.mac[5]);
        o << (i.clientName.empty() ? "-" : i.clientName) << " " << mac << " " << (i.link.state != 0 ? "Up" : "Down")
          << " " << i.link.speed << " " << (i.link.duplex != 0 ? "Full" : "Half") << " " << (i.mtu != 0 ? i.mtu : 1500)
          << "\n";
    }
    return o.str();
}

}  // namespace

bool vmkhost_events_start(const std::string &root)
{
    g_path = root + "/" + DVS_EVENT_SOCKET;
    struct sockaddr_un sa {};
    // sun_path has to hold the closing NUL too, so a path of exactly its size is already too long.
    if (g_path.size() >= sizeof sa.sun_path) return false;
    // A socket file left by an earlier run would make bind fail.
    unlink(g_path.c_str());
    g_listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g_listen_fd < 0) return false;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, g_path.c_str(), g_path.size() + 1);
    // The mode is set before listen, so nobody can connect while the file has wider rights. pipe2
    // comes last, so a failure in this chain leaves no pipe to close.
    if (bind(g_listen_fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
        chmod(g_path.c_str(), 0600) != 0 || listen(g_listen_fd, 16) != 0 || pipe2(g_stop, O_CLOEXEC) != 0) {
        close(g_listen_fd);
        g_listen_fd = -1;
        return false;
    }
    g_thread = std::thread(accept_main);
    return true;
}

void vmkhost_events_stop(void)
{
    // Still -1 after a failed start, and again after a stop, so a second call does nothing.
    if (g_listen_fd < 0) return;
    if (write(g_stop[1], "x", 1) != 1) {
    }
    // The thread must be gone before its descriptors close and before the listeners are cleared,
    // or it could poll a closed descriptor or add a listener afterwards. g_mu is not held here,
    // since the thread may need it to finish.
    g_thread.join();
    close(g_stop[0]);
    close(g_stop[1]);
    close(g_listen_fd);
    g_listen_fd = -1;
    unlink(g_path.c_str());
    std::lock_guard<std::mutex> lock(g_mu);
    for (int fd : g_listeners) close(fd);
    g_listeners.clear();
}

bool vmkhost_events_command(const std::string &cmd, const std::string &arg, std::string &out)
{
    std::vector<std::string> a = words(arg);
    if (cmd == "event") {
        // event TYPE DVPORT [UUID]
        uint64_t type = 0, port = 0;
        // Zeroed, so an event without a UUID carries zeros in that field.
        uint8_t rec[DVS_EVENT_WIRE_LEN] = {};
        if ((a.size() != 2 && a.size() != 3) || !number(a[0], &type) || type > UINT32_MAX || !number(a[1], &port) ||
            port > UINT32_MAX || (a.size() == 3 && !parse_uuid(a[2], rec + DVS_EVENT_OFF_UUID))) {
            out = "error: usage: event TYPE DVPORT [UUID (32 hex digits)]\n";
            return true;
        }
        dvs_event_put32(rec + DVS_EVENT_OFF_TYPE, static_cast<uint32_t>(type));
        dvs_event_put32(rec + DVS_EVENT_OFF_PORT, static_cast<uint32_t>(port));
        out = "ok\n" + std::to_string(broadcast(rec)) + "\n";
        return true;
    }
    if (cmd == "vmknic-ip") {
        // vmknic-ip NAME [A.B.C.D | none]
        if (a.empty() || a.size() > 2 || a[0].size() > 31) {
            out = "error: usage: vmknic-ip NAME [A.B.C.D | none]\n";
            return true;
        }
        std::lock_guard<std::mutex> lock(g_mu);
        if (a.size() == 1) {
            auto it = g_vmknic_ip.find(a[0]);
            if (it == g_vmknic_ip.end()) {
                out = "error: no address for " + a[0] + "\n";
                return true;
            }
            struct in_addr in {htonl(it->second)};
            out = std::string("ok\n") + inet_ntoa(in) + "\n";
            return true;
        }
        if (a[1] == "none") {
            g_vmknic_ip.erase(a[0]);
            out = "ok\n";
            return true;
        }
        struct in_addr in {};
        if (inet_pton(AF_INET, a[1].c_str(), &in) != 1) {
            out = "error: not an IPv4 address: " + a[1] + "\n";
            return true;
        }
        // A second address for the same name replaces the first.
        g_vmknic_ip[a[0]] = ntohl(in.s_addr);
        out = "ok\n";
        return true;
    }
    if (cmd == "facts") {
        std::ostringstream o;
        o << "ok\nmemory " << memory_bytes() << "\ncpu-packages 1\ncpu-cores " << vmk_NumPCPUs() << "\n";
        out = o.str();
        return true;
    }
    if (cmd == "nics") {
        out = list_nics();
        return true;
    }
    return false;
}
