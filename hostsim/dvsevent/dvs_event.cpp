// The host's event library over the host's event and control sockets.
#include "dvs_event.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvs_event_wire.h"
#include "vmkdev.h"

struct DVSEvent {
    uint32_t type;
    uint32_t port;
    uint8_t uuid[16];
};

namespace {

constexpr int kHostWaitMs = 3000;

int connect_to(const std::string &path)
{
    struct sockaddr_un sa {};
    if (path.size() >= sizeof sa.sun_path) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The whole answer of one control command, within the host's wait.
bool host_ask(const std::string &command, std::string &answer)
{
    int fd = connect_to(vmkdev_host_root() + "/vmkhost.ctl");
    if (fd < 0) return false;
    std::string line = command + "\n";
    bool ok = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    char buf[4096];
    while (ok) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, kHostWaitMs) != 1) {
            ok = false;
            break;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
        if (answer.size() > 1 << 20) ok = false;
    }
    close(fd);
    if (!ok || answer.rfind("ok\n", 0) != 0) return false;
    answer.erase(0, 3);
    return true;
}

// The number after "KEY " in the facts.
bool fact(const char *key, uint64_t *value)
{
    std::string facts;
    if (!host_ask("facts", facts)) return false;
    std::string k = std::string(key) + " ";
    size_t at = 0;
    while (at < facts.size()) {
        size_t nl = facts.find('\n', at);
        std::string line = facts.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (line.rfind(k, 0) == 0) {
            char *end = nullptr;
            unsigned long long v = strtoull(line.c_str() + k.size(), &end, 10);
            if (end == line.c_str() + k.size() || *end != '\0') return false;
            *value = v;
            return true;
        }
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return false;
}

}  // namespace

int DVSEvent_Register(int *fd)
{
    if (fd == nullptr) return -1;
    *fd = connect_to(vmkdev_host_root() + "/" + DVS_EVENT_SOCKET);
    return *fd < 0 ? -1 : 0;
}

int DVSEvent_GetMsg(int fd, DVSEvent **event)
{
    if (event == nullptr) return -1;
    *event = nullptr;
    uint8_t rec[DVS_EVENT_WIRE_LEN];
    size_t got = 0;
    while (got < sizeof rec) {
        ssize_t n = recv(fd, rec + got, sizeof rec - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        got += static_cast<size_t>(n);
    }
    DVSEvent *e = static_cast<DVSEvent *>(calloc(1, sizeof(DVSEvent)));
    if (e == nullptr) return -1;
    e->type = dvs_event_get32(rec + DVS_EVENT_OFF_TYPE);
    e->port = dvs_event_get32(rec + DVS_EVENT_OFF_PORT);
    memcpy(e->uuid, rec + DVS_EVENT_OFF_UUID, sizeof e->uuid);
    *event = e;
    return 0;
}

uint32_t DVSEvent_Type(const DVSEvent *event) { return event != nullptr ? event->type : 0; }
uint32_t DVSEvent_PortId(const DVSEvent *event) { return event != nullptr ? event->port : 0; }
const uint8_t *DVSEvent_DvsUUID(const DVSEvent *event) { return event != nullptr ? event->uuid : nullptr; }
void DVSEvent_Free(DVSEvent *event) { free(event); }

int DVSEvent_Unregister(int fd)
{
    if (fd < 0) return -1;
    return close(fd) == 0 ? 0 : -1;
}

int DVSMisc_GetVmknicIpv4Addr(const char *vmknic, uint32_t *addr)
{
    if (vmknic == nullptr || addr == nullptr || vmknic[0] == '\0' || strlen(vmknic) > 31) return -1;
    for (const char *c = vmknic; *c != '\0'; c++)
        if (*c <= ' ' || *c == 0x7f) return -1;
    std::string answer;
    if (!host_ask(std::string("vmknic-ip ") + vmknic, answer)) return -1;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    struct in_addr in {};
    if (inet_pton(AF_INET, answer.c_str(), &in) != 1) return -1;
    *addr = ntohl(in.s_addr);
    return 0;
}

int DVSMisc_GetMemorySize(uint64_t *bytes)
{
    uint64_t v = 0;
    if (bytes == nullptr || !fact("memory", &v)) return -1;
    *bytes = v;
    return 0;
}

int DVSMisc_GetCpuPackages(uint32_t *packages)
{
    uint64_t v = 0;
    if (packages == nullptr || !fact("cpu-packages", &v) || v > UINT32_MAX) return -1;
    *packages = static_cast<uint32_t>(v);
    return 0;
}

int DVSMisc_GetCpuCores(uint32_t *cores)
{
    uint64_t v = 0;
    if (cores == nullptr || !fact("cpu-cores", &v) || v > UINT32_MAX) return -1;
    *cores = static_cast<uint32_t>(v);
    return 0;
}

int DVSMisc_HostCommand(const char *command, char *out, unsigned size)
{
    if (command == nullptr || out == nullptr || size == 0) return -1;
    std::string answer;
    if (!host_ask(command, answer)) return -1;
    snprintf(out, size, "%s", answer.c_str());
    return 0;
}
