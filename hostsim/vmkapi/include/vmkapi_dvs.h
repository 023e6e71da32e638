// The host's distributed-switch services beside the portset (the kernel-API
// stand-in): named properties of the switch and of its ports with the
// owner's callbacks, the host's stores of switch and port values, the port's
// local property cache, the switch's id and the host's status report, and
// resource pools that the host's scheduler keeps per portset.
//
// Properties. A module that owns a switch registers property names for the
// portset. When the management plane sets or clears a switch property, or
// sets a port property, the host calls the registered callback; when it wants
// a port value it polls (true: fetch it, with the length written) and then
// gets it into a buffer of that length. The host calls every callback with
// the portset held mutably.
//
// Stores. The host keeps values per switch (host properties) and per
// distributed-switch port (by the switch's name and the port's id text) in a
// file below the host root, so that they survive a restart of the host; the
// local cache of a port is kept in memory, by host port id.
#pragma once

#include <cstdint>

#include "vmkapi.h"
#include "vmkapi_pkt.h"
#include "vmkapi_port.h"

// ---- Properties ----------------------------------------------------------------------

typedef VMK_ReturnStatus (*vmk_DVSPropSwitchSetFn)(vmk_Portset *ps, const char *name, const void *data,
                                                   uint32_t len, uint32_t flags);
typedef VMK_ReturnStatus (*vmk_DVSPropSwitchClearFn)(vmk_Portset *ps, const char *name);
// A volatile switch property's new state (1 deactivation, 2 hot swap, others).
typedef VMK_ReturnStatus (*vmk_DVSPropSwitchStateFn)(const char *psName, void *unused, const uint32_t *state);
typedef VMK_ReturnStatus (*vmk_DVSPropPortSetFn)(void *unused, vmk_PortID port, const char *name, const void *data,
                                                 uint32_t len, uint32_t flags);
typedef VMK_ReturnStatus (*vmk_DVSPropPortGetFn)(void *unused, vmk_PortID port, const char *name, void *data,
                                                 uint32_t len, uint32_t flags);
// True: the host should get the value, with a buffer of '*len' bytes.
typedef vmk_Bool (*vmk_DVSPropPortPollFn)(void *unused, vmk_PortID port, const char *name, uint32_t *len);

// Callback records; a null entry is not called (the host does without it).
struct vmk_DVSPropSwitchOps {
    vmk_DVSPropSwitchSetFn set;
    vmk_DVSPropSwitchStateFn state;
    vmk_DVSPropSwitchClearFn clear;
    void *reserved;
};
struct vmk_DVSPropPortOps {
    vmk_DVSPropPortSetFn set;
    vmk_DVSPropPortGetFn get;
    vmk_DVSPropPortPollFn poll;
    void *reserved;
};

struct vmk_DVSPropInternal;
typedef vmk_DVSPropInternal *vmk_DVSPropHandle;

constexpr uint32_t VMK_DVS_PROP_NAME_MAX = 128;   // the terminator included

// Registers 'prop' for the portset named 'psName'. The records must outlive
// the registration. VMK_NOT_FOUND for no such portset, VMK_EXISTS for a name
// registered already, VMK_BAD_PARAM for a null or too long name.
VMK_API VMK_ReturnStatus vmk_DVSPropRegisterSwitch(const char *psName, const char *prop,
                                                   const vmk_DVSPropSwitchOps *ops, vmk_Bool isVolatile,
                                                   vmk_DVSPropHandle *handle);
VMK_API VMK_ReturnStatus vmk_DVSPropRegisterPort(const char *psName, const char *prop, const vmk_DVSPropPortOps *ops,
                                                 vmk_DVSPropHandle *handle);
// Withdraws a registration; waits for a callback of it running on another
// thread. VMK_INVALID_HANDLE for a handle not given out.
VMK_API VMK_ReturnStatus vmk_DVSPropUnregister(vmk_DVSPropHandle handle);

// ---- Stores ----------------------------------------------------------------------------------

// The longest value a store keeps.
constexpr uint32_t VMK_DVS_VALUE_MAX = 65536;

// Reads a value: copies min(stored length, bufLen) bytes into 'buf' and gives
// the stored length in '*len'. VMK_NOT_FOUND when nothing is stored.
VMK_API VMK_ReturnStatus vmk_DVSHostPropGet(const char *switchName, const char *prop, void *buf, uint32_t bufLen,
                                            uint32_t *len);
// Stores 'len' bytes (0 stores an empty value). VMK_LIMIT_EXCEEDED above
// VMK_DVS_VALUE_MAX, VMK_FAILURE when the store's file cannot be written
// (nothing changes then).
VMK_API VMK_ReturnStatus vmk_DVSHostPropSet(const char *switchName, const char *prop, const void *data, uint32_t len);
VMK_API VMK_ReturnStatus vmk_DVSPortPropGet(const char *switchName, const char *dvPortID, const char *prop, void *buf,
                                            uint32_t bufLen, uint32_t *len);
VMK_API VMK_ReturnStatus vmk_DVSPortPropSet(const char *switchName, const char *dvPortID, const char *prop,
                                            const void *data, uint32_t len);
// The port's local cache (memory only; forgotten with the port).
VMK_API VMK_ReturnStatus vmk_DVSPortCacheGet(vmk_PortID port, const char *prop, void *buf, uint32_t bufLen,
                                             uint32_t *len);
VMK_API VMK_ReturnStatus vmk_DVSPortCacheSet(vmk_PortID port, const char *prop, const void *data, uint32_t len);

// ---- The switch --------------------------------------------------------------------------------

// The distributed switch's id text of the portset, cut to fit and terminated.
VMK_API VMK_ReturnStatus vmk_DVSGetSwitchID(vmk_Portset *ps, char *buf, uint32_t len);
// The host's status for the switch: 0 ok, 1 degraded, 2 down, with a message
// for the management plane. VMK_NOT_FOUND for no such portset.
VMK_API VMK_ReturnStatus vmk_DVSSetHostStatus(const char *switchName, uint32_t status, const char *message);

// ---- Resource pools ----------------------------------------------------------------------------

struct vmk_PortsetResPoolInternal;
typedef vmk_PortsetResPoolInternal *vmk_PortsetResPool;
typedef uint16_t vmk_PortsetResPoolTag;
constexpr vmk_PortsetResPoolTag VMK_PORTSET_INVALID_RESPOOL_TAG = 0xFFFF;

// A pool's settings on one port, in the host's order.
struct vmk_PortsetResPoolCfg {
    uint32_t reservation;   // bandwidth
    uint32_t limit;
    uint32_t shares;
    uint8_t priorityTag;
    uint32_t queueLength;
};

// A pool's counters on one port.
struct vmk_PortsetResPoolStats {
    uint64_t pktsIn, bytesIn, pktsOut, bytesOut, pktsDropped, bytesDropped;
};
static_assert(sizeof(vmk_PortsetResPoolStats) == 48, "six counters");

// Adds a pool named 'name' (at most 31 characters) to the portset and gives
// its handle. VMK_EXISTS for a name in use, VMK_NO_RESOURCES when the
// portset's 256 pools are taken.
VMK_API VMK_ReturnStatus vmk_PortsetAddResPool(vmk_Portset *ps, const char *name, vmk_PortsetResPool *pool);
// Removes the pool and its settings on every port. VMK_BUSY while one of its
// tags is taken, VMK_INVALID_HANDLE for a pool not given out.
VMK_API VMK_ReturnStatus vmk_PortsetRemoveResPool(vmk_Portset *ps, vmk_PortsetResPool pool);
// Takes the pool's tag (counted until vmk_PortsetPutResPoolTag);
// VMK_PORTSET_INVALID_RESPOOL_TAG for a pool not given out.
VMK_API vmk_PortsetResPoolTag vmk_PortsetGetResPoolTag(vmk_PortsetResPool pool);
VMK_API VMK_ReturnStatus vmk_PortsetPutResPoolTag(vmk_PortsetResPool pool, vmk_PortsetResPoolTag tag);
// Scheduling by pools on an uplink, and the pools' settings and counters on it.
// VMK_NOT_FOUND for an unknown port, VMK_INVALID_HANDLE for a pool not given
// out; a removal of settings never applied is VMK_NOT_FOUND.
VMK_API VMK_ReturnStatus vmk_PortsetPortActivateResPoolsSched(vmk_PortID port);
VMK_API VMK_ReturnStatus vmk_PortsetPortApplyResPoolCfg(vmk_PortID port, vmk_PortsetResPool pool,
                                                        const vmk_PortsetResPoolCfg *cfg);
VMK_API VMK_ReturnStatus vmk_PortsetPortRemoveResPoolCfg(vmk_PortID port, vmk_PortsetResPool pool);
VMK_API VMK_ReturnStatus vmk_PortsetPortGetResPoolStats(vmk_PortID port, vmk_PortsetResPool pool,
                                                        vmk_PortsetResPoolStats *stats);
// The pool tag a packet carries (0 at allocation).
VMK_API VMK_ReturnStatus vmk_PktResPoolTagSet(vmk_PktHandle *pkt, vmk_PortsetResPoolTag tag);
VMK_API vmk_PortsetResPoolTag vmk_PktResPoolTagGet(vmk_PktHandle *pkt);
