// Receive-queue port filters on uplinks, kept as recorded state: this host has
// no NIC queues to program.
#include <map>
#include <vector>

#include "vmk_internal.h"
#include "vmkapi_extra_dravik.h"

namespace {

std::mutex g_filter_mutex;
std::map<uint32_t, std::vector<vmk_PortFilter>> g_filters;

bool same(const vmk_PortFilter &a, const vmk_PortFilter &b)
{
    return a.portID == b.portID && a.filterClass == b.filterClass && a.flags == b.flags;
}

}  // namespace

VMK_API VMK_ReturnStatus vmk_PortApplyPortFilter(uint32_t uplink, const vmk_PortFilter *filter)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortApplyPortFilter", &st)) return st;
    if (filter == nullptr || uplink == 0) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_filter_mutex);
    std::vector<vmk_PortFilter> &list = g_filters[uplink];
    for (const vmk_PortFilter &f : list)
        if (same(f, *filter)) return VMK_EXISTS;
    list.push_back(*filter);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortRemovePortFilter(uint32_t uplink, const vmk_PortFilter *filter)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortRemovePortFilter", &st)) return st;
    if (filter == nullptr || uplink == 0) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_filter_mutex);
    auto it = g_filters.find(uplink);
    if (it == g_filters.end()) return VMK_NOT_FOUND;
    for (auto f = it->second.begin(); f != it->second.end(); ++f) {
        if (same(*f, *filter)) {
            it->second.erase(f);
            return VMK_OK;
        }
    }
    return VMK_NOT_FOUND;
}

VMK_API uint32_t vmksim_PortFilterCount(uint32_t uplink)
{
    std::lock_guard<std::mutex> g(g_filter_mutex);
    auto it = g_filters.find(uplink);
    return it == g_filters.end() ? 0 : static_cast<uint32_t>(it->second.size());
}

VMK_API bool vmksim_PortFilterGet(uint32_t uplink, uint32_t index, vmk_PortFilter *filter)
{
    std::lock_guard<std::mutex> g(g_filter_mutex);
    auto it = g_filters.find(uplink);
    if (it == g_filters.end() || index >= it->second.size() || filter == nullptr) return false;
    *filter = it->second[index];
    return true;
}
