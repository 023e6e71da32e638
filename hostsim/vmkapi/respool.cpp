// Resource pools of the host's portsets: named pools with 16-bit tags, their
// settings and counters per port, and the pool tag a packet carries. Nothing
// is scheduled: the stand-in keeps what it is told and reports it.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "port_internal.h"
#include "vmksim_dvs.h"

namespace {

constexpr uint32_t kPoolMagic = 0x52504f4c;   // "RPOL"
constexpr uint32_t kPoolsPerPortset = 256;

}  // namespace

struct vmk_PortsetResPoolInternal {
    uint32_t magic = kPoolMagic;
    vmk_Portset *ps = nullptr;
    std::string name;
    vmk_PortsetResPoolTag tag = 0;
    uint32_t taken = 0;
};

namespace {

struct Refusal {
    VMK_ReturnStatus status = VMK_OK;
    uint32_t count = 0;
};

struct PortPools {
    bool sched = false;
    Refusal refuse[2];   // counter reads, settings
    std::map<vmk_PortsetResPoolInternal *, vmk_PortsetResPoolCfg> cfg;
    std::map<vmk_PortsetResPoolInternal *, vmk_PortsetResPoolStats> stats;
};

std::mutex g_mutex;
std::vector<vmk_PortsetResPoolInternal *> &g_pools = *new std::vector<vmk_PortsetResPoolInternal *>();
std::map<vmk_PortID, PortPools> &g_ports = *new std::map<vmk_PortID, PortPools>();

bool live_locked(vmk_PortsetResPoolInternal *pool)
{
    return pool != nullptr && std::find(g_pools.begin(), g_pools.end(), pool) != g_pools.end();
}

void forget_locked(vmk_PortsetResPoolInternal *pool)
{
    g_pools.erase(std::remove(g_pools.begin(), g_pools.end(), pool), g_pools.end());
    for (auto &p : g_ports) {
        p.second.cfg.erase(pool);
        p.second.stats.erase(pool);
    }
    pool->magic = 0;
    delete pool;
}

vmk_PortsetResPoolInternal *by_name_locked(vmk_Portset *ps, const std::string &name)
{
    for (vmk_PortsetResPoolInternal *p : g_pools)
        if (p->ps == ps && p->name == name) return p;
    return nullptr;
}

// Runs 'fn' on the port's record of a live pool of the port's portset.
template <typename F>
VMK_ReturnStatus with_port_pool(vmk_PortID port, vmk_PortsetResPool pool, F fn)
{
    vmk_Portset *ps = vmksim::portset_of_port(port);
    if (ps == nullptr) return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g(g_mutex);
    if (!live_locked(pool) || pool->ps != ps) return VMK_INVALID_HANDLE;
    return fn(g_ports[port]);
}

// A refusal armed for the port: consumes one and gives its status.
bool refused_locked(PortPools &pp, vmksim_ResPoolRefusal what, VMK_ReturnStatus *st)
{
    Refusal &r = pp.refuse[what];
    if (r.count == 0) return false;
    r.count--;
    *st = r.status;
    return true;
}

}  // namespace

namespace vmksim {

void respool_portset_gone(vmk_Portset *ps)
{
    std::lock_guard<std::mutex> g(g_mutex);
    std::vector<vmk_PortsetResPoolInternal *> gone;
    for (vmk_PortsetResPoolInternal *p : g_pools)
        if (p->ps == ps) gone.push_back(p);
    for (vmk_PortsetResPoolInternal *p : gone) forget_locked(p);
}

void respool_port_gone(vmk_PortID port)
{
    std::lock_guard<std::mutex> g(g_mutex);
    g_ports.erase(port);
}

void respool_count_tx(vmk_PortID port, vmk_PktList list)
{
    vmk_Portset *ps = vmksim::portset_of_port(port);
    if (ps == nullptr) return;
    std::lock_guard<std::mutex> g(g_mutex);
    for (vmk_PktHandle *pkt = vmk_PktListGetFirstPkt(list); pkt != nullptr; pkt = pkt->next) {
        const vmk_PortsetResPoolTag tag = pkt->respool_tag;
        if (tag == 0 || tag == VMK_PORTSET_INVALID_RESPOOL_TAG) continue;
        for (vmk_PortsetResPoolInternal *p : g_pools) {
            if (p->ps != ps || p->tag != tag) continue;
            vmk_PortsetResPoolStats &s = g_ports[port].stats[p];
            const uint32_t len = vmk_PktFrameLenGet(pkt);
            s.pktsIn++;
            s.bytesIn += len;
            s.pktsOut++;
            s.bytesOut += len;
            break;
        }
    }
}

}  // namespace vmksim

VMK_API VMK_ReturnStatus vmk_PortsetAddResPool(vmk_Portset *ps, const char *name, vmk_PortsetResPool *pool)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetAddResPool", &st)) return st;
    if (vmk_PortsetName(ps) == nullptr || name == nullptr || name[0] == '\0' ||
        strnlen(name, VMK_MISC_NAME_MAX) >= VMK_MISC_NAME_MAX || pool == nullptr)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    if (by_name_locked(ps, name) != nullptr) return VMK_EXISTS;
    // Tags 1 to 256, the lowest free one.
    std::vector<bool> used(kPoolsPerPortset + 1, false);
    for (vmk_PortsetResPoolInternal *p : g_pools)
        if (p->ps == ps) used[p->tag] = true;
    vmk_PortsetResPoolTag tag = 0;
    for (uint32_t t = 1; t <= kPoolsPerPortset && tag == 0; t++)
        if (!used[t]) tag = static_cast<vmk_PortsetResPoolTag>(t);
    if (tag == 0) return VMK_NO_RESOURCES;
    auto *p = new vmk_PortsetResPoolInternal();
    p->ps = ps;
    p->name = name;
    p->tag = tag;
    g_pools.push_back(p);
    *pool = p;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortsetRemoveResPool(vmk_Portset *ps, vmk_PortsetResPool pool)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetRemoveResPool", &st)) return st;
    std::lock_guard<std::mutex> g(g_mutex);
    if (!live_locked(pool) || pool->ps != ps) return VMK_INVALID_HANDLE;
    if (pool->taken != 0) return VMK_BUSY;
    forget_locked(pool);
    return VMK_OK;
}

VMK_API vmk_PortsetResPoolTag vmk_PortsetGetResPoolTag(vmk_PortsetResPool pool)
{
    std::lock_guard<std::mutex> g(g_mutex);
    if (!live_locked(pool)) return VMK_PORTSET_INVALID_RESPOOL_TAG;
    pool->taken++;
    return pool->tag;
}

VMK_API VMK_ReturnStatus vmk_PortsetPutResPoolTag(vmk_PortsetResPool pool, vmk_PortsetResPoolTag tag)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetPutResPoolTag", &st)) return st;
    std::lock_guard<std::mutex> g(g_mutex);
    if (!live_locked(pool)) return VMK_INVALID_HANDLE;
    if (tag != pool->tag || pool->taken == 0) return VMK_BAD_PARAM;
    pool->taken--;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortsetPortActivateResPoolsSched(vmk_PortID port)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetPortActivateResPoolsSched", &st)) return st;
    if (vmksim::portset_of_port(port) == nullptr) return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g(g_mutex);
    g_ports[port].sched = true;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortsetPortApplyResPoolCfg(vmk_PortID port, vmk_PortsetResPool pool,
                                                        const vmk_PortsetResPoolCfg *cfg)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetPortApplyResPoolCfg", &st)) return st;
    if (cfg == nullptr) return VMK_BAD_PARAM;
    return with_port_pool(port, pool, [&](PortPools &pp) -> VMK_ReturnStatus {
        VMK_ReturnStatus refused;
        if (refused_locked(pp, VMKSIM_RP_CFG, &refused)) return refused;
        pp.cfg[pool] = *cfg;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortsetPortRemoveResPoolCfg(vmk_PortID port, vmk_PortsetResPool pool)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetPortRemoveResPoolCfg", &st)) return st;
    return with_port_pool(port, pool, [&](PortPools &pp) -> VMK_ReturnStatus {
        return pp.cfg.erase(pool) != 0 ? VMK_OK : VMK_NOT_FOUND;
    });
}

VMK_API VMK_ReturnStatus vmk_PortsetPortGetResPoolStats(vmk_PortID port, vmk_PortsetResPool pool,
                                                        vmk_PortsetResPoolStats *stats)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetPortGetResPoolStats", &st)) return st;
    if (stats == nullptr) return VMK_BAD_PARAM;
    return with_port_pool(port, pool, [&](PortPools &pp) -> VMK_ReturnStatus {
        VMK_ReturnStatus refused;
        if (refused_locked(pp, VMKSIM_RP_STATS, &refused)) return refused;
        auto it = pp.stats.find(pool);
        *stats = it != pp.stats.end() ? it->second : vmk_PortsetResPoolStats{};
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PktResPoolTagSet(vmk_PktHandle *pkt, vmk_PortsetResPoolTag tag)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PktResPoolTagSet", &st)) return st;
    if (!vmksim_PktOk(pkt, "vmk_PktResPoolTagSet")) return VMK_BAD_PARAM;
    pkt->respool_tag = tag;
    return VMK_OK;
}

VMK_API vmk_PortsetResPoolTag vmk_PktResPoolTagGet(vmk_PktHandle *pkt)
{
    return vmksim_PktOk(pkt, "vmk_PktResPoolTagGet") ? pkt->respool_tag : 0;
}

// ---- Harness -----------------------------------------------------------------------------------

std::vector<vmksim_ResPoolInfo> vmksim_ResPools(const std::string &portset)
{
    vmk_Portset *ps = vmksim::portset_find(portset);
    std::lock_guard<std::mutex> g(g_mutex);
    std::vector<vmksim_ResPoolInfo> out;
    for (vmk_PortsetResPoolInternal *p : g_pools)
        if (ps != nullptr && p->ps == ps) out.push_back(vmksim_ResPoolInfo{p->name, p->tag, p->taken});
    return out;
}

bool vmksim_ResPoolPortCfg(vmk_PortID port, const std::string &pool, vmk_PortsetResPoolCfg *cfg)
{
    vmk_Portset *ps = vmksim::portset_of_port(port);
    std::lock_guard<std::mutex> g(g_mutex);
    vmk_PortsetResPoolInternal *p = by_name_locked(ps, pool);
    auto it = g_ports.find(port);
    if (p == nullptr || it == g_ports.end()) return false;
    auto c = it->second.cfg.find(p);
    if (c == it->second.cfg.end()) return false;
    if (cfg != nullptr) *cfg = c->second;
    return true;
}

bool vmksim_ResPoolSchedActive(vmk_PortID port)
{
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_ports.find(port);
    return it != g_ports.end() && it->second.sched;
}

std::vector<std::pair<std::string, vmk_PortsetResPoolStats>> vmksim_ResPoolPortStats(vmk_PortID port)
{
    vmk_Portset *ps = vmksim::portset_of_port(port);
    std::lock_guard<std::mutex> g(g_mutex);
    std::vector<std::pair<std::string, vmk_PortsetResPoolStats>> out;
    auto it = g_ports.find(port);
    for (vmk_PortsetResPoolInternal *p : g_pools) {
        if (ps == nullptr || p->ps != ps) continue;
        vmk_PortsetResPoolStats s{};
        if (it != g_ports.end()) {
            auto st = it->second.stats.find(p);
            if (st != it->second.stats.end()) s = st->second;
        }
        out.emplace_back(p->name, s);
    }
    return out;
}

bool vmksim_ResPoolSetStats(vmk_PortID port, const std::string &pool, const vmk_PortsetResPoolStats &stats)
{
    vmk_Portset *ps = vmksim::portset_of_port(port);
    std::lock_guard<std::mutex> g(g_mutex);
    vmk_PortsetResPoolInternal *p = by_name_locked(ps, pool);
    if (ps == nullptr || p == nullptr) return false;
    g_ports[port].stats[p] = stats;
    return true;
}

bool vmksim_ResPoolAddStats(vmk_PortID port, const std::string &pool, const vmk_PortsetResPoolStats &delta)
{
    vmk_Portset *ps = vmksim::portset_of_port(port);
    std::lock_guard<std::mutex> g(g_mutex);
    vmk_PortsetResPoolInternal *p = by_name_locked(ps, pool);
    if (ps == nullptr || p == nullptr) return false;
    vmk_PortsetResPoolStats &s = g_ports[port].stats[p];
    s.pktsIn += delta.pktsIn;
    s.bytesIn += delta.bytesIn;
    s.pktsOut += delta.pktsOut;
    s.bytesOut += delta.bytesOut;
    s.pktsDropped += delta.pktsDropped;
    s.bytesDropped += delta.bytesDropped;
    return true;
}

void vmksim_ResPoolRefuse(vmk_PortID port, vmksim_ResPoolRefusal what, VMK_ReturnStatus status, uint32_t count)
{
    std::lock_guard<std::mutex> g(g_mutex);
    g_ports[port].refuse[what] = Refusal{status, count};
}
