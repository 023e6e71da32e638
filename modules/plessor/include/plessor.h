// What the layer-2 device module plessor exports: its nine devices' switch
// ports, the notification queue of device 0, the logging hooks of the data
// path and the raw IPv4 sockets of the tunnel module. Other modules import
// these from plessor's shared object; unit tests link plessor_core directly.
#pragma once

#include <cstdint>

#include "vmkapi.h"
#include "vmkapi_port.h"

struct wyr_logreg_t;

#pragma GCC visibility push(default)
extern "C" {

// ---- Module ------------------------------------------------------------------------------

extern vmk_HeapID plessorHeap;
// The module's start and stop (init_module and cleanup_module of plessor.so;
// a test that links plessor_core calls them itself). 0, or 0xbad0001 after
// undoing what the start made.
int plessor_module_start(void);
int plessor_module_stop(void);

// ---- Device ports ----------------------------------------------------------------------

// Connects the first device (0 to 8) whose port is not connected as a port of
// 'portset', which the caller holds mutably, and writes the device's name
// (the port's client name, at most 31 characters) into 'client_name' (32
// bytes or more). The new port's id, or 0 when no device is free or the host
// refused the port.
vmk_PortID plessor_add_device(vmk_Portset *portset, char *client_name);
// Disconnects the device whose port is 'port'. 'portset' non-null: the switch
// removes the port and the device stays ('portset_locked' 1 when the caller
// holds the portset mutably); null: the device is torn down too. Always 0.
uint32_t plessor_remove_device(const char *portset, vmk_PortID port, uint32_t portset_locked);
// Puts a copy of the frame on device 0's notification queue, open or not. 0;
// VMK_NO_MEMORY when no packet can be had; VMK_LIMIT_EXCEEDED when the queue
// holds its most (the parameter notifyQueueMax) and the frame is dropped.
uint32_t plessor_notify_write_packet(const void *frame, uint32_t length);

// ---- Logging through the data path --------------------------------------------------------

// The data path hands its logging record (dravik.h); the module shares its
// host-log rate limit and prints into its ring until the deregistration.
void wyr_l2_log_registration(const wyr_logreg_t *record);
void wyr_l2_log_deregistration(void);
// Logging through the data path on (non-zero) or off; the new setting.
uint32_t wyr_set_l2_logging(uint32_t on);
uint32_t wyr_l2_log_check(void);

// ---- Control-plane sockets ----------------------------------------------------------------------

// The host's layer-3 control address in network byte order (the tunnel
// module writes it).
extern uint32_t kr_stun_l3_ip;
// Forgets both sockets and the address (the module's start).
void kr_socket_initialize(void);
// Create the raw UDP (protocol 17) or GRE (protocol 47) socket, header
// included. 0, or -1 with no socket.
int kr_socket_init(void);
int kr_socket_gre_init(void);
// Send one complete IPv4 datagram to the destination in its header. 0, or -1.
int kr_socket_send(const void *datagram, uint32_t length);
int kr_socket_gre_send(const void *datagram, uint32_t length);
// Close the socket when it exists.
void kr_socket_cleanup(void);
void kr_socket_gre_cleanup(void);
// kr_stun_l3_ip, whatever the interface.
uint32_t kr_net_if_ip_addr(const char *interface_name);

}  // extern "C"
#pragma GCC visibility pop
