// Uplink NICs' VLAN handling, kept as recorded state: this host has no NIC
// whose VLAN filter could be programmed. A device is known by the handle the
// host gave the port.
#include <map>

#include "vmk_internal.h"

namespace {

constexpr uint32_t kVlanGroupBytes = 64;

struct NicState {
    uint32_t mode = 0;
    void *group = nullptr;
    uint32_t registrations = 0;
};

std::mutex g_nic_mutex;
std::map<void *, NicState> g_nics;

}  // namespace

VMK_API uint32_t vmk_UplinkVLANGroupSize(void *uplink) { return uplink != nullptr ? kVlanGroupBytes : 0; }

VMK_API VMK_ReturnStatus vmk_UplinkVLANGroupRegister(void *uplink, uint32_t mode, void *group)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_UplinkVLANGroupRegister", &st)) return st;
    if (uplink == nullptr) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_nic_mutex);
    NicState &nic = g_nics[uplink];
    nic.mode = mode;
    nic.group = mode != 0 ? group : nullptr;
    nic.registrations++;
    return VMK_OK;
}

VMK_API bool vmksim_UplinkVLANState(void *uplink, uint32_t *mode, void **group, uint32_t *registrations)
{
    std::lock_guard<std::mutex> g(g_nic_mutex);
    auto it = g_nics.find(uplink);
    if (it == g_nics.end()) return false;
    if (mode != nullptr) *mode = it->second.mode;
    if (group != nullptr) *group = it->second.group;
    if (registrations != nullptr) *registrations = it->second.registrations;
    return true;
}

VMK_API void vmksim_UplinkVLANReset(void)
{
    std::lock_guard<std::mutex> g(g_nic_mutex);
    g_nics.clear();
}
