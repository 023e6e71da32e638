// Portsets and ports of the kernel-API stand-in: the host's distributed switch
// as the kernel modules see it.
//
// A portset class is registered by a module with an activation routine; the
// host makes a portset of that class and activates it, and the routine
// installs the class's operations on it. From then on the host drives the
// portset through those operations: ports connect, link up and down, are
// updated and disconnect, and every frame list a port receives is handed to
// the dispatch operation. The host holds the portset while it calls an
// operation: shared ("immutable") for dispatch, exclusive ("mutable") for
// every other operation.
//
// A port is known by a 32-bit id, never 0. Ports of the host (virtual
// machine NICs, host kernel NICs, uplinks) are made by the host (vmksim_port.h);
// modules connect ports of their own with vmk_PortsetConnectPort. Every port
// starts blocked: no frame enters or leaves it until vmk_PortUnblock.
//
// Frames leave a port through vmk_PortOutput, which hands them to the port's
// output: a module's output function or a backend of the host (a Linux TAP
// device, an AF_PACKET socket, or a queue the harness reads).
//
// The stand-in has no switching of its own: it never looks at a frame.
#pragma once

#include <cstdint>

#include "vmkapi.h"
#include "vmkapi_pkt.h"

typedef uint32_t vmk_PortID;
constexpr vmk_PortID VMK_INVALID_PORT_ID = 0;

struct vmk_PortsetInternal;
typedef vmk_PortsetInternal vmk_Portset;

// ---- Portset classes and operations ----------------------------------------------------

// Update kinds given to the update operation.
enum : uint32_t {
    VMK_PORT_UPDATE_LINK_CHANGE = 1,   // data null: read the link status
    VMK_PORT_UPDATE_ETH_FRP = 2,       // data: the port's vmk_PortFRP (requested filter changed)
    VMK_PORT_UPDATE_VLAN = 3,
    VMK_PORT_UPDATE_VMUUID = 5,
};

// Query ids given to the query operation.
enum : uint32_t { VMK_PORTSET_QUERY_UPLINK_POLICY = 0 };

// The operations a class installs on an active portset, in the host's order.
// A null entry is not called (its caller does without).
struct vmk_PortsetOps {
    uint32_t version;   // 0
    // Deactivation: the portset goes away after it.
    VMK_ReturnStatus (*deactivate)(vmk_Portset *ps);
    // A list of frames that port 'source' received. Packets still in the list
    // when it returns are released by the host.
    VMK_ReturnStatus (*dispatch)(vmk_Portset *ps, vmk_PktList list, vmk_PortID source);
    // Refusing a connect leaves the port unconnected.
    VMK_ReturnStatus (*portConnect)(vmk_Portset *ps, vmk_PortID port);
    void (*portDisconnect)(vmk_Portset *ps, vmk_PortID port);
    // Refusing a link up leaves the port disabled.
    VMK_ReturnStatus (*portEnable)(vmk_Portset *ps, vmk_PortID port);
    void (*portDisable)(vmk_Portset *ps, vmk_PortID port);
    VMK_ReturnStatus (*portUpdate)(vmk_Portset *ps, vmk_PortID port, uint32_t kind, void *data);
    VMK_ReturnStatus (*query)(vmk_Portset *ps, uint32_t id, void *data);
    VMK_ReturnStatus (*portReserve)(vmk_Portset *ps, vmk_PortID port);
    VMK_ReturnStatus (*portUnreserve)(vmk_Portset *ps, vmk_PortID port);
    void *reserved;
};

typedef VMK_ReturnStatus (*vmk_PortsetActivateFn)(vmk_Portset *ps);

// Registers class 'name' (at most 31 characters): portsets of the class are
// activated with 'activate'. VMK_EXISTS for a name already registered.
VMK_API VMK_ReturnStatus vmk_PortsetClassRegister(const char *name, vmk_ModuleID module,
                                                  vmk_PortsetActivateFn activate);
// Withdraws the class. VMK_BUSY while a portset of the class is active,
// VMK_NOT_FOUND for a class not registered.
VMK_API VMK_ReturnStatus vmk_PortsetClassUnregister(const char *name);

// Installs the class's operations on the portset (during activation). The
// table is the class's and must outlive the portset.
VMK_API VMK_ReturnStatus vmk_PortsetInstallOps(vmk_Portset *ps, const vmk_PortsetOps *ops);

// ---- Portset handles ---------------------------------------------------------------------

enum : uint32_t {
    VMK_PORTSET_IMMUTABLE = 1,   // shared: frames may flow, nothing changes
    VMK_PORTSET_MUTABLE = 2,     // exclusive: ports and settings may change
};

// Takes the portset named 'name' (or owning 'port') in 'mode'. Blocks while
// another thread holds it in a mode that excludes this one. A thread that
// already holds the portset is refused with VMK_BUSY (and a report): it would
// deadlock. VMK_NOT_FOUND for no such portset or port, VMK_BAD_PARAM for a
// bad mode.
VMK_API VMK_ReturnStatus vmk_PortsetAcquireByName(const char *name, uint32_t mode, vmk_Portset **ps);
VMK_API VMK_ReturnStatus vmk_PortsetAcquireByPortID(vmk_PortID port, uint32_t mode, vmk_Portset **ps);
// Releases what the calling thread acquired. VMK_BAD_PARAM when it holds no
// handle of that portset.
VMK_API VMK_ReturnStatus vmk_PortsetRelease(vmk_Portset *ps);
// The mode in which the calling thread holds the portset, 0 when it does not.
VMK_API uint32_t vmk_PortsetHeldMode(vmk_Portset *ps);

// ---- Portset facts -------------------------------------------------------------------------

VMK_API const char *vmk_PortsetName(vmk_Portset *ps);
// The number of ports the portset has room for (the host's size).
VMK_API uint32_t vmk_PortsetSize(vmk_Portset *ps);
// Sets the largest number of ports. VMK_LIMIT_EXCEEDED above the portset's
// size (the harness can make the host refuse a number, vmksim_PortsetRefuseMaxPorts).
VMK_API VMK_ReturnStatus vmk_PortsetSetMaxPorts(vmk_Portset *ps, uint32_t max);
VMK_API uint32_t vmk_PortsetGetMaxPorts(vmk_Portset *ps);
// Reserves the management port "Management": a port of the host whose frames
// go to a queue the harness reads. VMK_EXISTS when reserved already.
VMK_API VMK_ReturnStatus vmk_PortsetReserveMgmtPort(vmk_Portset *ps);
// The management port; VMK_NOT_FOUND while none is reserved.
VMK_API VMK_ReturnStatus vmk_PortsetGetMgmtPortID(vmk_Portset *ps, vmk_PortID *port);
// Recorded only.
VMK_API VMK_ReturnStatus vmk_PortsetNotifyPropChange(vmk_Portset *ps, uint32_t kind);
// Scheduler accounting: whether the host samples, and billing (counted).
VMK_API vmk_Bool vmk_PortsetSchedSamplingActive(void);
VMK_API VMK_ReturnStatus vmk_PortsetSchedBillToPort(vmk_PortID port, uint32_t count);

// ---- Module ports ----------------------------------------------------------------------------

// A port's output function: the host hands it the frames the switch sends to
// the port; the frames are still the host's, which releases whatever is left
// in the list when the function returns (keep a clone to hold a frame).
typedef VMK_ReturnStatus (*vmk_PortOutputFn)(vmk_PortID port, void *priv, vmk_PktList list);

// Connects a port of the calling module: client name (at most 63
// characters), MAC address, output function (null: frames are dropped) and
// its private data. The portset must be held mutably by the caller. The
// class's connect operation runs inside this call; its link up runs when the
// caller releases the portset. VMK_NO_RESOURCES when the portset is full.
VMK_API VMK_ReturnStatus vmk_PortsetConnectPort(vmk_Portset *ps, const char *clientName, const uint8_t mac[6],
                                                vmk_PortOutputFn output, void *priv, vmk_PortID *port);
// Disconnects a port (any kind; the host's own ports stay made and can be
// connected again). The class's disable and disconnect operations run inside.
// The portset must be held mutably.
VMK_API VMK_ReturnStatus vmk_PortsetDisconnectPort(vmk_Portset *ps, vmk_PortID port);

// ---- Frames ----------------------------------------------------------------------------------

// Frames enter the switch as if 'port' had received them: the portset's
// dispatch operation runs in the calling context. The caller holds the
// portset (either mode). Packets still in the list on return are the
// caller's. VMK_NOT_FOUND for an unknown port, VMK_NOT_READY for a port that
// is not connected, is blocked, or whose portset has no dispatch operation.
VMK_API VMK_ReturnStatus vmk_PortInput(vmk_PortID port, vmk_PktList list);
// Sends the list out of 'port'; the port's output takes every packet (a
// backend that cannot send counts the frame as dropped). 'mayModify' is
// recorded. VMK_NOT_FOUND for an unknown port, VMK_NOT_READY for one not
// connected, disabled or blocked: the packets then stay in the list.
VMK_API VMK_ReturnStatus vmk_PortOutput(vmk_PortID port, vmk_PktList list, vmk_Bool mayModify);
// Whether the port takes frames now (connected, enabled, not blocked).
VMK_API VMK_ReturnStatus vmk_PortIsOutputActive(vmk_PortID port, vmk_Bool *active);

// ---- Port facts ------------------------------------------------------------------------------

// The port's client name, cut to fit and terminated. VMK_NOT_FOUND.
VMK_API VMK_ReturnStatus vmk_PortGetClientName(vmk_PortID port, char *buf, uint32_t len);
VMK_API VMK_ReturnStatus vmk_PortIsUplink(vmk_PortID port, vmk_Bool *uplink);
// The distributed-switch port id text. VMK_NOT_FOUND when the port has none.
VMK_API VMK_ReturnStatus vmk_PortGetDVPortID(vmk_PortID port, char *buf, uint32_t len);
// The UUID text of the virtual machine the port belongs to (BIOS UUID).
// VMK_NOT_FOUND when the port belongs to none.
VMK_API VMK_ReturnStatus vmk_PortGetVMUUID(vmk_PortID port, char *buf, uint32_t len);
// The longest UUID text the host gives (the terminator included).
VMK_API uint32_t vmk_PortVMUUIDMaxLen(void);
VMK_API VMK_ReturnStatus vmk_PortUnblock(vmk_PortID port);
VMK_API VMK_ReturnStatus vmk_PortBlock(vmk_PortID port);
// Counted per kind (the harness reads the counts).
VMK_API VMK_ReturnStatus vmk_PortNotifyChange(vmk_PortID port, uint32_t kind);

// ---- Frame routing (the port's Ethernet filter) -------------------------------------------

constexpr uint32_t VMK_ETH_FILTER_UNICAST_ADDR = 0x1;
constexpr uint32_t VMK_ETH_FILTER_MAX_MULTICAST = 32;

// 212 bytes in the host's layout.
struct vmk_EthFilter {
    uint32_t flags;
    uint8_t unicastAddr[6];
    uint16_t numMulticastAddresses;
    uint8_t multicastAddrs[VMK_ETH_FILTER_MAX_MULTICAST][6];
    uint8_t pad[8];
};
static_assert(sizeof(vmk_EthFilter) == 212, "212-byte filter");

struct vmk_PortFRP {
    vmk_EthFilter requestedFilter;
    vmk_EthFilter acceptedFilter;
};
static_assert(sizeof(vmk_PortFRP) == 424, "two filters");

VMK_API VMK_ReturnStatus vmk_PortGetFRP(vmk_PortID port, vmk_PortFRP *frp);
// Sets the port's requested filter; the host accepts it as it is.
VMK_API VMK_ReturnStatus vmk_PortUpdateEthFRP(vmk_PortID port, const vmk_EthFilter *filter);

// ---- Link status -------------------------------------------------------------------------------

enum : uint32_t {
    VMK_LINK_STATE_DOWN = 0,
    VMK_LINK_STATE_UP = 1,
};
enum : uint32_t {
    VMK_LINK_DUPLEX_HALF = 1,
    VMK_LINK_DUPLEX_FULL = 2,
    VMK_LINK_DUPLEX_AUTO = 0xFFFFFFFF,
};

struct vmk_LinkStatus {
    uint32_t state;
    uint32_t speed;    // Mb/s
    uint32_t duplex;
};

VMK_API VMK_ReturnStatus vmk_PortGetLinkStatus(vmk_PortID port, vmk_LinkStatus *status);
// Sets speed and duplex of an uplink (the state word is recorded).
// VMK_NOT_SUPPORTED for a port that is not an uplink.
VMK_API VMK_ReturnStatus vmk_PortSetLinkStatus(vmk_PortID port, const vmk_LinkStatus *status);
// Sets the link state of a virtual NIC (its guest sees the link go up or down).
VMK_API VMK_ReturnStatus vmk_PortLinkStatusSet(vmk_PortID port, vmk_Bool up);

// ---- Sizes ---------------------------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_PortGetMTU(vmk_PortID port, uint32_t *mtu);
// VMK_BAD_PARAM outside 68 to 9000.
VMK_API VMK_ReturnStatus vmk_PortSetMTU(vmk_PortID port, uint32_t mtu);
VMK_API VMK_ReturnStatus vmk_PortGetHeadroomLen(vmk_PortID port, uint32_t *len);
// VMK_BAD_PARAM above 256.
VMK_API VMK_ReturnStatus vmk_PortSetHeadroomLen(vmk_PortID port, uint32_t len);

// ---- Device capabilities and uplink features --------------------------------------------------

// Capabilities in force on the port.
VMK_API VMK_ReturnStatus vmk_PortQueryDevCap(vmk_PortID port, uint64_t *caps);
// Asks for 'caps': the host grants those the device supports and gives what
// is in force in '*result'. VMK_FAILURE when not all were granted.
VMK_API VMK_ReturnStatus vmk_PortUpdateDevCap(vmk_PortID port, uint64_t caps, uint64_t *result);
// The hardware capabilities the uplink's device supports.
VMK_API VMK_ReturnStatus vmk_PortGetHwCapSupported(vmk_PortID port, uint64_t *caps);
// Uplink features: requested ones are enabled when the device has them
// (VMK_NOT_SUPPORTED otherwise); the current set is read back.
VMK_API VMK_ReturnStatus vmk_PortRequestUplinkFeature(vmk_PortID port, uint32_t features);
VMK_API VMK_ReturnStatus vmk_PortGetUplinkFeature(vmk_PortID port, uint32_t *features);
VMK_API VMK_ReturnStatus vmk_PortClearUplinkFeature(vmk_PortID port, uint32_t features);
VMK_API VMK_ReturnStatus vmk_PortUpdateDispatchStats(vmk_PortID port, uint32_t queue, uint64_t packets);

// ---- Uplinks ----------------------------------------------------------------------------------------

// The uplink device behind a port (the handle the NIC calls take).
// VMK_NOT_FOUND for a port that is not an uplink.
VMK_API VMK_ReturnStatus vmk_PortGetUplink(vmk_PortID port, void **uplink);
VMK_API VMK_ReturnStatus vmk_UplinkCapIsEnabled(void *uplink, uint32_t cap, vmk_Bool *enabled);
VMK_API VMK_ReturnStatus vmk_UplinkGetMACAddr(void *uplink, uint8_t mac[6]);
// Counted; the link goes down and comes back up.
VMK_API VMK_ReturnStatus vmk_UplinkReset(void *uplink);

// ---- VLANs ------------------------------------------------------------------------------------------

constexpr uint32_t VMK_VLAN_BITMAP_BYTES = 512;

VMK_API void vmk_VLANBitmapSet(uint8_t *bitmap, uint16_t vlan);
VMK_API void vmk_VLANBitmapClr(uint8_t *bitmap, uint16_t vlan);
VMK_API vmk_Bool vmk_VLANBitmapGet(const uint8_t *bitmap, uint16_t vlan);
// Pushes the port's VLAN bitmap (512 bytes) to the host.
VMK_API VMK_ReturnStatus vmk_PortUpdateVlan(vmk_PortID port, const uint8_t *bitmap);
