// The control-plane sockets: two raw IPv4 sockets with the header included,
// through which the tunnel module sends its layer-3 traffic (UDP towards the
// supervisor, GRE for encapsulated remote SPAN), and the host's layer-3
// control address the tunnel module keeps here.
#include <cstring>

#include "kr_bytes.h"
#include "plessor_internal.h"
#include "vmkapi_socket.h"

uint32_t kr_stun_l3_ip = 0;

#define SOCK_ERROR(...) l2_log(kr_debug_print_plessor_socket, L2_ERR, __VA_ARGS__)
#define SOCK_TRACE(...) l2_log(kr_debug_print_plessor_socket, L2_TRACE, __VA_ARGS__)

namespace {

constexpr int kProtoUdp = 17;
constexpr int kProtoGre = 47;
constexpr uint32_t kIpHeaderMin = 20;
constexpr uint32_t kIpDestOff = 16;

vmk_Socket udp_sock = VMK_INVALID_SOCKET;
vmk_Socket gre_sock = VMK_INVALID_SOCKET;

// Every socket call runs as this module.
struct AsModule {
    AsModule() { vmk_ModulePushId(l2.moduleID); }
    ~AsModule() { vmk_ModulePopId(); }
    AsModule(const AsModule &) = delete;
    AsModule &operator=(const AsModule &) = delete;
};

struct Kind {
    int protocol;
    const char *name;          // "UDP" or "GRE"
    vmk_Socket *sock;
};
const Kind kUdp = {kProtoUdp, "UDP", &udp_sock};
const Kind kGre = {kProtoGre, "GRE", &gre_sock};

int create(const Kind &k, const char *fn)
{
    SOCK_TRACE("%s: Executing from world %d (%x)\n", fn, static_cast<int>(vmk_WorldGetID()),
               static_cast<unsigned>(vmk_WorldGetID()));
    AsModule as;
    vmk_Socket s = VMK_INVALID_SOCKET;
    VMK_ReturnStatus st = vmk_SocketCreate(VMK_SOCKET_AF_INET, VMK_SOCKET_SOCK_RAW, k.protocol, &s);
    if (st != VMK_OK) {
        SOCK_ERROR("PLFMESX_VMW_ERR %s: Failed to Create %s Socket (%s)\n", fn, k.name, vmk_StatusToString(st));
        *k.sock = VMK_INVALID_SOCKET;
        return -1;
    }
    SOCK_TRACE("%s: Successfully created the %s Socket(%s)\n", fn, k.name, vmk_StatusToString(st));
    int on = 1;
    st = vmk_SocketSetSockOpt(s, VMK_SOCKET_IPPROTO_IP, VMK_SOCKET_IP_HDRINCL, &on, sizeof on);
    if (st != VMK_OK) {
        if (vmk_SocketClose(s) != VMK_OK && k.protocol == kProtoGre)
            SOCK_ERROR("PLFMESX_VMW_ERR %s: Failed closing socket\n", fn);
        *k.sock = VMK_INVALID_SOCKET;
        SOCK_ERROR("PLFMESX_VMW_ERR %s: Failed to set %s Socket Options (%s)\n", fn, k.name, vmk_StatusToString(st));
        return -1;
    }
    *k.sock = s;
    return 0;
}

int send(const Kind &k, const void *datagram, uint32_t length, const char *fn)
{
    const auto *d = static_cast<const uint8_t *>(datagram);
    if (d == nullptr || length < kIpHeaderMin || length > 0xFFFF) {
        SOCK_ERROR("PLFMESX_INTERNAL_WARN %s: Failed to send packet of size (%u) reason (%s)\n", fn, length,
                   vmk_StatusToString(VMK_BAD_PARAM));
        return -1;
    }
    vmk_SocketIPAddress to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = VMK_SOCKET_AF_INET;
    memcpy(&to.sin_addr, d + kIpDestOff, 4);
    uint32_t dest = kr_get_be32(d + kIpDestOff);
    SOCK_TRACE("%s: Sending packet to IP address %d (0x%x)\n", fn, static_cast<int>(dest), dest);
    vmk_Socket s = *k.sock;
    VMK_ReturnStatus st = VMK_BAD_PARAM;
    int sent = 0;
    if (s != VMK_INVALID_SOCKET) {
        AsModule as;
        st = vmk_SocketSendTo(s, 0, &to, sizeof to, d, static_cast<int>(length), &sent);
    }
    if (st != VMK_OK) {
        if (k.protocol == kProtoGre)
            SOCK_TRACE("%s: Failed to send GRE packet of size (%u) reason (%s)\n", fn, length, vmk_StatusToString(st));
        else
            SOCK_ERROR("PLFMESX_INTERNAL_WARN %s: Failed to send packet of size (%u) reason (%s)\n", fn, length,
                       vmk_StatusToString(st));
        return -1;
    }
    SOCK_TRACE(k.protocol == kProtoGre ? "%s: Successfully sent a GRE packet (%s) of size (%u)\n"
                                        : "%s: Successfully sent a packet (%s) of size (%u)\n",
               fn, vmk_StatusToString(st), length);
    return 0;
}

void cleanup(const Kind &k, const char *fn)
{
    vmk_Socket s = *k.sock;
    if (s == VMK_INVALID_SOCKET) return;
    AsModule as;
    if (vmk_SocketClose(s) != VMK_OK && k.protocol == kProtoGre)
        SOCK_ERROR("PLFMESX_VMW_ERR %s: Failed closing socket\n", fn);
    *k.sock = VMK_INVALID_SOCKET;
}

}  // namespace

void kr_socket_initialize(void)
{
    udp_sock = VMK_INVALID_SOCKET;
    gre_sock = VMK_INVALID_SOCKET;
    kr_stun_l3_ip = 0;
}

int kr_socket_init(void) { return create(kUdp, __func__); }
int kr_socket_gre_init(void) { return create(kGre, __func__); }
int kr_socket_send(const void *datagram, uint32_t length) { return send(kUdp, datagram, length, __func__); }
int kr_socket_gre_send(const void *datagram, uint32_t length) { return send(kGre, datagram, length, __func__); }
void kr_socket_cleanup(void) { cleanup(kUdp, __func__); }
void kr_socket_gre_cleanup(void) { cleanup(kGre, __func__); }

uint32_t kr_net_if_ip_addr(const char *) { return __atomic_load_n(&kr_stun_l3_ip, __ATOMIC_RELAXED); }

void kr_socket_stop(void)
{
    kr_socket_cleanup();
    kr_socket_gre_cleanup();
}
