// The harness side of the host's distributed-switch services (the host
// program and tests): play the management plane on the registered
// properties, read and change the host's stores and their file, the switch's
// id and status, and the resource pools. Kernel modules never include this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vmkapi_dvs.h"

#pragma GCC visibility push(default)

// ---- Properties as the management plane sees them -----------------------------------------

// The registered names of a portset, in registration order, each as
// "switch NAME", "volatile NAME" or "port NAME".
std::vector<std::string> vmksim_DVSRegistered(const std::string &portset);
// Sets or clears a switch property, or gives a volatile one its new state:
// the callback's status; VMK_NOT_FOUND when the name is not registered (or
// has no such callback).
VMK_ReturnStatus vmksim_DVSSwitchPropSet(const std::string &portset, const std::string &prop,
                                         const std::vector<uint8_t> &value, uint32_t flags = 0);
VMK_ReturnStatus vmksim_DVSSwitchPropClear(const std::string &portset, const std::string &prop);
VMK_ReturnStatus vmksim_DVSSwitchPropState(const std::string &portset, const std::string &prop, uint32_t state);
// Sets a port property (the port's portset's registration).
VMK_ReturnStatus vmksim_DVSPortPropSet(vmk_PortID port, const std::string &prop, const std::vector<uint8_t> &value,
                                       uint32_t flags = 0);
// Polls a port property: whether to fetch it and with which length.
// VMK_NOT_FOUND when the name is not registered.
VMK_ReturnStatus vmksim_DVSPortPropPoll(vmk_PortID port, const std::string &prop, bool *fetch, uint32_t *len);
// Gets a port property into a buffer of 'len' bytes (as given to the callback).
VMK_ReturnStatus vmksim_DVSPortPropGet(vmk_PortID port, const std::string &prop, uint32_t len,
                                       std::vector<uint8_t> *value);

// ---- The switch -------------------------------------------------------------------------------

// The id text the host gives for a portset (made from its name unless set).
void vmksim_DVSSetSwitchID(const std::string &portset, const std::string &id);
std::string vmksim_DVSSwitchID(const std::string &portset);
// The last host status reported for the switch; false when none was.
bool vmksim_DVSHostStatus(const std::string &portset, uint32_t *status, std::string *message);

// ---- The stores and their file -------------------------------------------------------------------

// The file below the root ("" without a root: the stores are memory only).
std::string vmksim_DVSStorePath();
// Forgets the stores and reads the file again, as a host restart does.
void vmksim_DVSStoreReload();
// Empties the stores (and the file).
void vmksim_DVSStoreClear();
// Every stored value: "host SWITCH PROP" or "port SWITCH DVPORT PROP".
std::vector<std::string> vmksim_DVSStoreKeys();
// The values kept for a distributed port, by property name: taken out of the
// stores (and the file) when the port moves to another host, put into them
// on the host it arrives at, as the distributed switch carries them along.
typedef std::vector<std::pair<std::string, std::vector<uint8_t>>> vmksim_DVSPortProps;
vmksim_DVSPortProps vmksim_DVSPortPropsTake(const std::string &portset, const std::string &dvport);
VMK_ReturnStatus vmksim_DVSPortPropsPut(const std::string &portset, const std::string &dvport,
                                        const vmksim_DVSPortProps &props);

// ---- Resource pools ---------------------------------------------------------------------------------

struct vmksim_ResPoolInfo {
    std::string name;
    vmk_PortsetResPoolTag tag;
    uint32_t tagsTaken;   // taken and not yet put back
};
std::vector<vmksim_ResPoolInfo> vmksim_ResPools(const std::string &portset);
// A pool's settings on a port; false when none are applied.
bool vmksim_ResPoolPortCfg(vmk_PortID port, const std::string &pool, vmk_PortsetResPoolCfg *cfg);
bool vmksim_ResPoolSchedActive(vmk_PortID port);
// Sets the counters a pool reports on a port.
bool vmksim_ResPoolSetStats(vmk_PortID port, const std::string &pool, const vmk_PortsetResPoolStats &stats);
// Each pool of the port's portset by name, with its counters on the port
// (an uplink counts the tagged frames it sends).
std::vector<std::pair<std::string, vmk_PortsetResPoolStats>> vmksim_ResPoolPortStats(vmk_PortID port);
// Adds 'delta' to the counters a pool reports on a port, so that rates are
// tried with scripted traffic.
bool vmksim_ResPoolAddStats(vmk_PortID port, const std::string &pool, const vmk_PortsetResPoolStats &delta);
// The host refuses the next 'count' counter reads (VMKSIM_RP_STATS) or pool
// settings (VMKSIM_RP_CFG) on the port with 'status'; count 0 disarms.
enum vmksim_ResPoolRefusal { VMKSIM_RP_STATS = 0, VMKSIM_RP_CFG = 1 };
void vmksim_ResPoolRefuse(vmk_PortID port, vmksim_ResPoolRefusal what, VMK_ReturnStatus status, uint32_t count);

#pragma GCC visibility pop
