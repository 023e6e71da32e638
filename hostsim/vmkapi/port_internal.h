// Internals of the stand-in's portsets, ports and backends.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vmk_internal.h"
#include "vmkapi_port.h"
#include "vmksim_port.h"

namespace vmksim {

struct Port;

// A port's frame carrier. transmit takes every packet of the list (sent or
// counted as dropped and released); stop ends the receive thread and is
// called before the port goes away.
struct Backend {
    virtual ~Backend() = default;
    virtual void transmit(Port *port, vmk_PktList list) = 0;
    virtual void stop() = 0;
    virtual std::string describe() const = 0;
    // Whether the kernel behind it takes large TCP packets and open
    // checksums (the virtio-net header); else the host completes them first.
    virtual bool offloads() const { return false; }
    // Whether it hands large TCP packets inside VXLAN to the kernel whole,
    // which segments them where a device needs it, as a card with VXLAN
    // offload would on the wire; else the card's part cuts them first.
    virtual bool tunnel_segmentation() const { return false; }
};

// The frames a "none" backend (or the management port) keeps for the harness.
struct FrameQueue {
    std::mutex m;
    std::deque<vmksim_Frame> frames;
};

constexpr uint32_t kFrameQueueMax = 4096;
constexpr uint32_t kPortCallsMax = 256;

// One entry of a port's call log. The dispatch counts come per frame list
// on the frame path: they keep their figures and are written out only when
// the log is read.
struct PortCall {
    std::string text;
    uint64_t packets = 0;
    uint32_t queue = 0;
    bool dispatch = false;
};

struct Port {
    vmk_PortID id = 0;
    vmk_Portset *ps = nullptr;
    vmksim_PortKind kind = VMKSIM_PORT_VNIC;
    vmk_ModuleID owner = VMK_INVALID_MODULE_ID;   // module ports

    // Read on the frame path without the registry lock.
    std::atomic<bool> connected{false};
    std::atomic<bool> enabled{false};
    std::atomic<bool> blocked{true};
    std::atomic<uint64_t> rx_frames{0}, rx_bytes{0}, rx_dropped{0};
    std::atomic<uint64_t> tx_frames{0}, tx_bytes{0}, tx_dropped{0};
    // An uplink whose card has its VXLAN offload in force, and what it cut.
    std::atomic<bool> nic_vxlan_offload{false};
    std::atomic<uint64_t> tx_nic_cut{0}, tx_nic_whole{0};
    // Frames received with a virtio-net header that lied about them.
    std::atomic<uint64_t> rx_bad_vnet{0};
    // Large packets the host cut because the backend takes none.
    std::atomic<uint64_t> tx_sw_cut{0};
    // The resource-pool tag the host gives the frames it receives here (0 none).
    std::atomic<uint16_t> rx_pool_tag{0};
    vmk_PortOutputFn output = nullptr;   // module ports
    void *priv = nullptr;
    Backend *backend = nullptr;          // host ports; null: the frame queue
    FrameQueue queue;

    // The rest under the registry lock.
    std::string client;
    uint8_t mac[6] = {};
    std::string dvport;
    std::string vm_uuid;
    vmk_LinkStatus link = {VMK_LINK_STATE_UP, 10000, VMK_LINK_DUPLEX_FULL};
    uint32_t vnic_link_up = 1;
    uint64_t devcaps_supported = ~0ull;
    uint64_t devcaps = 0;
    uint64_t hwcaps = 0;
    uint32_t features_supported = 0;
    uint32_t features = 0;
    uint32_t uplink_caps = 0;
    uint32_t mtu = 1500;
    uint32_t headroom = 0;
    vmk_PortFRP frp = {};
    std::string nic_ifname;   // the Linux interface of a host port's backend ("" none)
    uint8_t vlan_bitmap[VMK_VLAN_BITMAP_BYTES] = {};
    uint32_t vlan_updates = 0;
    uint32_t change_notify[8] = {};
    uint32_t resets = 0;
    uint64_t billed = 0;
    // The last kPortCallsMax calls: a ring once full, 'calls_next' the oldest.
    std::vector<PortCall> calls;
    size_t calls_next = 0;
};

}  // namespace vmksim

struct vmk_PortsetInternal {
    uint32_t magic;
    char name[VMK_MISC_NAME_MAX];
    std::string class_name;
    pthread_rwlock_t lock;
    const vmk_PortsetOps *ops = nullptr;   // under the registry lock; read by holders
    uint32_t size = 0;
    uint32_t max_ports = 0;
    vmk_PortID mgmt = 0;
    uint32_t prop_changes = 0;
    std::vector<vmk_PortID> pending_enable;   // module ports to link up at release
    // Set under the exclusive hold when the portset is destroyed. The record
    // itself is kept, so that a thread that found it just before can still
    // wait on its lock and then learn that it is gone.
    std::atomic<bool> dead{false};
};

namespace vmksim {

// The port with that id, or null. Safe on the frame path while the port's
// portset is held (ports go away only under the exclusive hold).
Port *port_lookup(vmk_PortID id);
// Frames a backend received: into the switch under a shared hold; what the
// switch did not take is released and counted as dropped. vmk_PortInput's status.
VMK_ReturnStatus port_host_input(Port *port, vmk_PktList list, uint64_t bytes);
// The queue of the "none" backend.
void port_queue_frames(Port *port, vmk_PktList list);

// The portset named 'name', or null (the registry lock is taken inside).
vmk_Portset *portset_find(const std::string &name);
// The portset of a port, or null.
vmk_Portset *portset_of_port(vmk_PortID id);
// The host's own hold of a portset (no failure injection): as
// vmk_PortsetAcquireByName and vmk_PortsetRelease.
VMK_ReturnStatus portset_take(vmk_Portset *ps, uint32_t mode);
VMK_ReturnStatus portset_give(vmk_Portset *ps);
// A portset or a port goes away: what dvs.cpp and respool.cpp keep of it
// goes too (called with the portset held mutably, without the registry lock).
void dvs_portset_gone(vmk_Portset *ps);
// A portset is up (not held): the host hands the host properties it stores
// for the switch to their registered set callbacks, as after a restart.
void dvs_portset_ready(vmk_Portset *ps);
void dvs_port_gone(vmk_PortID port);
// A host port disconnects / has connected (portset held mutably): the host
// asks it for the properties it keeps for the distributed port 'dvport' and
// stores them, and hands them back (or, never kept, the value the port's
// module seeded) through the properties' set callbacks.
void dvs_port_keep(vmk_Portset *ps, vmk_PortID port, bool uplink, const std::string &dvport);
void dvs_port_restore(vmk_Portset *ps, vmk_PortID port, bool uplink, const std::string &dvport);
void respool_portset_gone(vmk_Portset *ps);
void respool_port_gone(vmk_PortID port);
// Counts the list's tagged frames into their pools' counters of the uplink
// 'port' as it sends them (nothing is scheduled: in equals out).
void respool_count_tx(vmk_PortID port, vmk_PktList list);

// Backends (backend.cpp). Null with 'error' when Linux refuses.
Backend *backend_tap_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st);
// A TAP device with the virtio-net header: large TCP packets and open
// checksums come and go as the packets' marks.
Backend *backend_tap_vnet_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st);
// The fastest AF_PACKET backend that works here: the rings, else the socket.
Backend *backend_afpacket_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st);
Backend *backend_afpacket_ring_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st);
Backend *backend_afpacket_socket_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st);
// The Linux interface backing uplink 'client' ("" when none: no such
// uplink, or no interface behind it).
std::string port_nic_ifname(const std::string &client);
// Makes the uplink's NIC device (nicdev.cpp), once per name for the host's life.
void nicdev_offer(const std::string &uplink);

// The card's engine on the receive side (nic_offload.cpp). The offset of
// the inner TCP header of a TCP GSO packet inside VXLAN over IPv4 (*v6: the
// inner IP is IPv6), 0 for any other frame or one whose inner datagram does
// not fill the outer one.
uint32_t vxlan_inner_tcp(vmk_PktHandle *p, bool *v6);
// A large TCP packet inside VXLAN that a backend received whole, cut into
// frames of its MSS as the wire carries them, each behind 'headroom' bytes
// of room, appended to 'out' (their bytes added to *bytes): their number, 0
// (nothing appended) when it could not be cut. 'p' stays the caller's.
uint32_t vxlan_cut_received(vmk_PktHandle *p, uint32_t headroom, vmk_PktList out, uint64_t *bytes);
// The card's part on a list that leaves an uplink (vmksim_NicVxlanOffload);
// with 'whole' a large TCP packet inside VXLAN that the kernel can segment
// (no outer UDP checksum) stays whole, counted in *kept.
void nic_vxlan_offload(vmk_PktList list, bool whole, uint32_t *cut, uint32_t *dropped, uint32_t *kept);
// For a backend that takes large TCP packets but none inside VXLAN: those
// cut into frames of their MSS, every other packet left as it is.
void nic_vxlan_cut(vmk_PktList list, uint32_t *cut, uint32_t *dropped);
// The virtio-net header with the UDP tunnel's offsets (24 bytes) that hands
// the large TCP packet inside VXLAN 'p' to the kernel whole ('shift': a tag
// put into the bytes behind the addresses); false for any other packet.
constexpr uint32_t kTunnelVnetLen = 24;
bool vxlan_tunnel_header(vmk_PktHandle *p, uint32_t shift, uint8_t *vh);

// A backend's interface went away (called once, on the backend's receive
// or link thread, which then waits for its stop): the port is reported down,
// an uplink as a lost link, any other port as disabled.
void port_backend_gone(Port *port, const std::string &desc);
// A backend's interface lost its carrier or has it again (on the backend's
// link thread): an uplink's link follows, as `port link ID up|down` sets it;
// another port's link is its machine's, and stays.
void port_backend_carrier(Port *port, const std::string &desc, bool up);

}  // namespace vmksim
