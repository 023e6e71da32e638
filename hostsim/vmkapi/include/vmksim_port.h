// The harness side of the host's portsets and ports (the host program and
// tests): make portsets and the host's own ports, drive their life cycle
// through the class's operations, set what the host reports about a port,
// attach a backend that carries real frames, inject and collect frames, and
// read what the modules asked of a port. Kernel modules never include this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vmkapi_port.h"

#pragma GCC visibility push(default)

// ---- Portsets ----------------------------------------------------------------------------

// Makes portset 'name' (at most 31 characters) of class 'className' with room
// for 'size' ports and activates it (the class's activation routine, with
// the portset held mutably). VMK_NOT_FOUND for an unknown class, VMK_EXISTS
// for a name in use; a refused activation gives its status and leaves no
// portset.
VMK_ReturnStatus vmksim_PortsetCreate(const std::string &name, const std::string &className, uint32_t size = 1024);
// Deactivates the portset (its deactivate operation) after disconnecting the
// host's connected ports, then removes every port of it and the portset.
VMK_ReturnStatus vmksim_PortsetDestroy(const std::string &name);
std::vector<std::string> vmksim_Portsets();
// The next vmk_PortsetSetMaxPorts(ps, max) with this 'max' is refused
// ('count' times).
void vmksim_PortsetRefuseMaxPorts(uint32_t max, uint32_t count = 1);

// ---- The host's ports ------------------------------------------------------------------------

enum vmksim_PortKind : uint32_t {
    VMKSIM_PORT_VNIC = 1,     // a virtual machine's NIC ("web01.eth0")
    VMKSIM_PORT_VMKNIC = 2,   // a host kernel NIC ("vmk0")
    VMKSIM_PORT_UPLINK = 3,   // a physical NIC ("vmnic0")
    VMKSIM_PORT_MODULE = 4,   // connected by a module
    VMKSIM_PORT_MGMT = 5,     // the reserved management port
};

struct vmksim_PortSpec {
    vmksim_PortKind kind = VMKSIM_PORT_VNIC;
    std::string clientName;
    uint8_t mac[6] = {};    // none (all 0): an uplink gets a random locally administered one
    std::string dvPortID;   // "" for none
    std::string vmUUID;     // "" for none (virtual machine NICs only)
    // Uplinks: link and device.
    vmk_LinkStatus link = {VMK_LINK_STATE_UP, 10000, VMK_LINK_DUPLEX_FULL};
    uint64_t devCapsSupported = ~0ull;   // what vmk_PortUpdateDevCap may grant
    uint64_t hwCapsSupported = 0;
    uint32_t uplinkFeatures = 0;         // features the device has
    uint32_t uplinkCaps = 0;             // bits of vmk_UplinkCapIsEnabled (cap < 32)
    uint32_t mtu = 1500;
};

// Makes a port of the host in portset 'portset' (not connected yet).
// VMK_NOT_FOUND for no such portset, VMK_NO_RESOURCES when it is full.
VMK_ReturnStatus vmksim_PortCreate(const std::string &portset, const vmksim_PortSpec &desc, vmk_PortID *port);
// Connects it: the class's connect operation, then (virtual NICs) an
// Ethernet frame-routing update with the port's MAC. The operation's refusal
// is returned and leaves the port unconnected.
VMK_ReturnStatus vmksim_PortConnect(vmk_PortID port);
// Enables (the class's link-up operation) or disables (link-down) the port.
VMK_ReturnStatus vmksim_PortEnable(vmk_PortID port);
VMK_ReturnStatus vmksim_PortDisable(vmk_PortID port);
// An uplink's physical link: sets the status and, on a connected port, runs
// the class's update with VMK_PORT_UPDATE_LINK_CHANGE.
VMK_ReturnStatus vmksim_PortSetLink(vmk_PortID port, const vmk_LinkStatus &link);
// Runs the class's update operation with 'kind' and 'data'.
VMK_ReturnStatus vmksim_PortUpdate(vmk_PortID port, uint32_t kind, void *data);
// Changes what the host reports (the port need not be connected); the MAC
// change also runs the frame-routing update on a connected port.
VMK_ReturnStatus vmksim_PortSetMAC(vmk_PortID port, const uint8_t mac[6]);
// The resource-pool tag of the frames the host receives on the port, injected
// or from its backend, as the host tags its own traffic types (0: none).
VMK_ReturnStatus vmksim_PortSetPoolTag(vmk_PortID port, uint16_t tag);
VMK_ReturnStatus vmksim_PortSetDVPortID(vmk_PortID port, const std::string &id);
VMK_ReturnStatus vmksim_PortSetVMUUID(vmk_PortID port, const std::string &uuid);
VMK_ReturnStatus vmksim_PortSetCaps(vmk_PortID port, uint64_t devCapsSupported, uint64_t hwCapsSupported,
                                    uint32_t uplinkFeatures, uint32_t uplinkCaps);
// Disables and disconnects a connected port (the class's operations).
VMK_ReturnStatus vmksim_PortDisconnect(vmk_PortID port);
// Disconnects when connected, stops its backend and forgets the port.
VMK_ReturnStatus vmksim_PortRemove(vmk_PortID port);

// What the host knows of a port and what the modules asked of it.
struct vmksim_PortInfo {
    vmk_PortID id = 0;
    std::string portset;
    vmksim_PortKind kind = VMKSIM_PORT_VNIC;
    std::string clientName;
    std::string dvPortID;            // "" when the port has none
    std::string vmUUID;
    uint8_t mac[6] = {};
    bool connected = false;
    bool enabled = false;
    bool blocked = true;
    vmk_LinkStatus link = {};
    uint32_t mtu = 0;
    uint32_t headroom = 0;
    uint64_t devCaps = 0;
    uint32_t uplinkFeatures = 0;     // enabled
    uint32_t vnicLinkUp = 1;         // vmk_PortLinkStatusSet
    uint32_t changeNotify[8] = {};   // vmk_PortNotifyChange per kind (0 to 7)
    uint32_t vlanUpdates = 0;
    uint8_t vlanBitmap[VMK_VLAN_BITMAP_BYTES] = {};
    uint32_t resets = 0;
    std::string backend;             // "none", "tap IFNAME", "tap-vnet IFNAME", "afpacket-ring IFNAME", "afpacket-socket IFNAME"
    uint64_t rxFrames = 0, rxBytes = 0, rxDropped = 0;   // into the switch
    uint64_t txFrames = 0, txBytes = 0, txDropped = 0;   // out of the port
    uint64_t txNicCut = 0;                               // large packets its card cut (VXLAN offload)
    uint64_t txNicWhole = 0;                             // those it handed the kernel whole to segment
    uint64_t rxBadVnet = 0;                              // frames dropped for a lying virtio-net header
    uint64_t txSwCut = 0;                                // large packets the host cut for a backend without offloads
};
bool vmksim_PortGetInfo(vmk_PortID port, vmksim_PortInfo *info);
// Every port, in id order ("" for every portset).
std::vector<vmk_PortID> vmksim_Ports(const std::string &portset = "");
// The port with that client name, 0 when none.
vmk_PortID vmksim_PortFind(const std::string &portset, const std::string &clientName);
// The calls the modules made on the port that change it, in order, each as
// its name and arguments ("vmk_PortUnblock", "vmk_PortUpdateDevCap 0xbc032b");
// the last 256 are kept.
std::vector<std::string> vmksim_PortCalls(vmk_PortID port);

// ---- Backends -------------------------------------------------------------------------------------

enum vmksim_BackendKind : uint32_t {
    VMKSIM_BACKEND_NONE = 0,       // frames out are queued for vmksim_PortCollect
    VMKSIM_BACKEND_TAP = 1,        // a Linux TAP device, made (or opened) by name
    VMKSIM_BACKEND_AFPACKET = 2,          // AF_PACKET on an existing interface: the fastest kind that works
    VMKSIM_BACKEND_AFPACKET_SOCKET = 3,   // a socket read and written with recvmmsg and sendmmsg
    VMKSIM_BACKEND_AFPACKET_RING = 4,     // a socket with memory-mapped receive and transmit rings
    VMKSIM_BACKEND_TAP_VNET = 5,          // a TAP device with the virtio-net header (large TCP, open checksums)
};

// Attaches a backend to a port of the host, replacing the one it had; a
// receive thread then reads frames in batches and hands them to the portset
// as lists. When the interface of an AF_PACKET backend goes away, the port is
// reported down (an uplink's link goes down, another port is disabled) and
// its backend's description ends in " (gone)". Needs root (CAP_NET_ADMIN, CAP_NET_RAW) for TAP and AF_PACKET.
// VMK_BAD_PARAM for a bad interface name, VMK_NO_PERMISSION or VMK_FAILURE
// (with 'error') when Linux refuses.
VMK_ReturnStatus vmksim_PortAttach(vmk_PortID port, vmksim_BackendKind kind, const std::string &ifname,
                                   std::string *error = nullptr);

// The packet that one read of 'n' bytes from a tap-vnet device ('buf': the
// virtio-net header, then the frame) becomes, with its tag, marks and
// padding as that backend's receive thread leaves them; null for a read it
// drops. The caller releases the packet.
// With 'port', a read dropped for what its header said is counted on that
// port as the backends count it (rx_dropped and rx_bad_vnet).
// A read that becomes several packets (a UDP GSO packet, cut into its
// datagrams; a TCP GSO packet inside VXLAN, cut into its frames unless
// 'port' is an uplink, which takes it whole) gives null here:
// vmksim_VnetReceiveList appends every packet a read becomes to 'out' and
// answers how many.
vmk_PktHandle *vmksim_VnetReceive(const uint8_t *buf, uint32_t n, vmk_PortID port = 0);
uint32_t vmksim_VnetReceiveList(const uint8_t *buf, uint32_t n, vmk_PktList out, vmk_PortID port = 0);

// The device capability of an uplink's card that segments large TCP packets
// inside VXLAN and completes their inner checksums. A port whose card has it
// (hwCapsSupported) and has it in force (granted by vmk_PortUpdateDevCap)
// applies vmksim_NicVxlanOffload to every list it sends, before its backend
// (or its queue) takes it.
constexpr uint64_t VMKSIM_DEVCAP_VXLAN_OFFLOAD = 0x1000000;
// The card's part on 'list', in place: every large TCP packet inside VXLAN
// over IPv4 (UDP port 4789 or 8472) becomes complete frames of its MSS, and
// a VXLAN packet whose inner TCP or UDP checksum is due gets it; other
// packets pass as they are. A large packet that cannot be cut (not such a
// packet, lengths that disagree, an MSS under 64, no memory) is released.
// *cut: the large packets cut, *dropped: those released (either may be null).
void vmksim_NicVxlanOffload(vmk_PktList list, uint32_t *cut, uint32_t *dropped);
// What the host does for a port whose backend takes no offloaded frames (a
// TAP without the virtio-net header, the queue, a kernel without the header
// on packet sockets), after the card's part: the same on every packet, and
// also on plain TCP and UDP over IPv4 and IPv6 (no extension headers): large
// TCP packets cut into frames of their MSS, open checksums completed.
// *cut: the large packets cut (counted as the port's tx_sw_cut), *dropped:
// those released.
void vmksim_NicSoftOffload(vmk_PktList list, uint32_t *cut, uint32_t *dropped);

// Frames into the switch as if the port had received them (the host takes the
// portset shared): each frame one packet, all in one list. vmk_PortInput's
// status (VMK_NOT_READY when the port takes no frames); frames the switch did
// not take are released and counted as dropped.
VMK_ReturnStatus vmksim_PortInject(vmk_PortID port, const std::vector<std::vector<uint8_t>> &frames,
                                   uint16_t vlan = 0);

struct vmksim_Frame {
    std::vector<uint8_t> bytes;
    uint16_t vlan;        // the packet's VLAN metadata
    uint8_t priority;
    uint32_t srcPort;     // the packet's source port id metadata
    uint64_t uptimeUS;
};
// Takes up to 'max' of the frames that left the port (backend none, and the
// management port), oldest first. At most 4096 are kept; older ones are
// dropped and counted as txDropped.
std::vector<vmksim_Frame> vmksim_PortCollect(vmk_PortID port, uint32_t max = 4096);

#pragma GCC visibility pop
