// Raw IPv4 sockets over Linux (vmkapi_socket.h).
#include "vmkapi_socket.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "vmk_internal.h"

struct vmk_SocketInternal {
    int fd;
};

namespace {

std::mutex g_sock_mutex;
std::unordered_set<vmk_Socket> &g_socks = *new std::unordered_set<vmk_Socket>();
bool g_sent_any = false;
uint32_t g_last_addr = 0;
uint32_t g_last_len = 0;

// The descriptor of an open socket, -1 otherwise.
int fd_of(vmk_Socket s)
{
    std::lock_guard<std::mutex> g(g_sock_mutex);
    return g_socks.count(s) != 0 ? s->fd : -1;
}

}  // namespace

VMK_API VMK_ReturnStatus vmk_SocketCreate(int family, int type, int protocol, vmk_Socket *sock)
{
    VMK_ReturnStatus st;
    if (sock == nullptr) return VMK_BAD_PARAM;
    *sock = VMK_INVALID_SOCKET;
    if (vmksim::should_fail("vmk_SocketCreate", &st)) return st;
    if (family != VMK_SOCKET_AF_INET || type != VMK_SOCKET_SOCK_RAW || protocol <= 0 || protocol >= 255)
        return VMK_NOT_SUPPORTED;
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0) return errno == EPERM || errno == EACCES ? VMK_NO_PERMISSION : VMK_FAILURE;
    auto *s = new vmk_SocketInternal{fd};
    std::lock_guard<std::mutex> g(g_sock_mutex);
    g_socks.insert(s);
    *sock = s;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_SocketSetSockOpt(vmk_Socket sock, int level, int option, const void *value,
                                              int length)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_SocketSetSockOpt", &st)) return st;
    int fd = fd_of(sock);
    if (fd < 0) return VMK_BAD_PARAM;
    if (level != VMK_SOCKET_IPPROTO_IP || option != VMK_SOCKET_IP_HDRINCL) return VMK_NOT_SUPPORTED;
    if (value == nullptr || length != static_cast<int>(sizeof(int))) return VMK_BAD_PARAM;
    int on;
    memcpy(&on, value, sizeof on);
    return setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) == 0 ? VMK_OK : VMK_FAILURE;
}

VMK_API VMK_ReturnStatus vmk_SocketSendTo(vmk_Socket sock, int flags, const void *addr, int addrLength,
                                          const void *data, int length, int *sent)
{
    VMK_ReturnStatus st;
    if (sent != nullptr) *sent = 0;
    if (vmksim::should_fail("vmk_SocketSendTo", &st)) return st;
    int fd = fd_of(sock);
    if (fd < 0 || addr == nullptr || addrLength < static_cast<int>(sizeof(vmk_SocketIPAddress)) ||
        data == nullptr || length <= 0 || flags != 0)
        return VMK_BAD_PARAM;
    vmk_SocketIPAddress a;
    memcpy(&a, addr, sizeof a);
    if (a.sin_family != VMK_SOCKET_AF_INET) return VMK_BAD_PARAM;
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = a.sin_port;
    sa.sin_addr.s_addr = a.sin_addr;
    {
        std::lock_guard<std::mutex> g(g_sock_mutex);
        g_sent_any = true;
        g_last_addr = a.sin_addr;
        g_last_len = static_cast<uint32_t>(length);
    }
    ssize_t n = sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(&sa),
                       sizeof sa);
    if (n < 0) return VMK_FAILURE;
    if (sent != nullptr) *sent = static_cast<int>(n);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_SocketClose(vmk_Socket sock)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_SocketClose", &st)) return st;
    {
        std::lock_guard<std::mutex> g(g_sock_mutex);
        if (g_socks.erase(sock) == 0) return VMK_BAD_PARAM;
    }
    close(sock->fd);
    delete sock;
    return VMK_OK;
}

VMK_API uint32_t vmksim_SocketOpenCount(void)
{
    std::lock_guard<std::mutex> g(g_sock_mutex);
    return static_cast<uint32_t>(g_socks.size());
}

VMK_API bool vmksim_SocketLastSend(uint32_t *addr, uint32_t *length)
{
    std::lock_guard<std::mutex> g(g_sock_mutex);
    if (addr != nullptr) *addr = g_last_addr;
    if (length != nullptr) *length = g_last_len;
    return g_sent_any;
}
