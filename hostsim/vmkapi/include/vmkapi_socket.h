// Sockets of the kernel-API stand-in: what the modules use of the host's IP
// stack, over Linux sockets of the host program's network namespace. Only
// raw IPv4 sockets exist here (the layer-2 device module's sockets for the
// tunnel); the numbers are the host's, not Linux's.
#pragma once

#include <cstdint>

#include "vmkapi.h"

struct vmk_SocketInternal;
typedef vmk_SocketInternal *vmk_Socket;
constexpr vmk_Socket VMK_INVALID_SOCKET = nullptr;

enum : int {
    VMK_SOCKET_AF_INET = 2,
    VMK_SOCKET_SOCK_RAW = 3,
    VMK_SOCKET_IPPROTO_IP = 0,   // the level of the IP options below
    VMK_SOCKET_IP_HDRINCL = 2,   // int 1: the caller supplies the whole IPv4 header
};

// An IPv4 socket address in the host's layout (16 bytes): length, family,
// port and address in network byte order, 8 zero bytes.
struct vmk_SocketIPAddress {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    uint8_t sin_zero[8];
};
static_assert(sizeof(vmk_SocketIPAddress) == 16, "16-byte address");

// Creates a socket. Only family VMK_SOCKET_AF_INET with type
// VMK_SOCKET_SOCK_RAW and a protocol of 1 to 254 (VMK_NOT_SUPPORTED else);
// VMK_NO_PERMISSION when the host program may not open raw sockets (it needs
// root or CAP_NET_RAW), VMK_FAILURE for another refusal.
VMK_API VMK_ReturnStatus vmk_SocketCreate(int family, int type, int protocol, vmk_Socket *sock);
// Sets an option: only VMK_SOCKET_IP_HDRINCL at VMK_SOCKET_IPPROTO_IP with a
// 4-byte int (VMK_NOT_SUPPORTED for others, VMK_BAD_PARAM for a bad value).
VMK_API VMK_ReturnStatus vmk_SocketSetSockOpt(vmk_Socket sock, int level, int option, const void *value,
                                              int length);
// Sends 'length' bytes to 'addr' (a vmk_SocketIPAddress). '*sent' (when not
// null) gets the bytes sent. VMK_BAD_PARAM for a bad address or length,
// VMK_FAILURE when the host's stack refused the datagram (no route, too big).
VMK_API VMK_ReturnStatus vmk_SocketSendTo(vmk_Socket sock, int flags, const void *addr, int addrLength,
                                          const void *data, int length, int *sent);
// Closes the socket. VMK_BAD_PARAM for a socket that is not open.
VMK_API VMK_ReturnStatus vmk_SocketClose(vmk_Socket sock);

// ---- Harness ----------------------------------------------------------------------------

// Sockets open now in the process.
VMK_API uint32_t vmksim_SocketOpenCount(void);
// The destination (network byte order) and length of the last send that
// reached the host's stack, successful or not; false when none was made.
VMK_API bool vmksim_SocketLastSend(uint32_t *addr, uint32_t *length);
