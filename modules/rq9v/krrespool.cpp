// Uplink resource pools: the 64 pool slots of the data path's QoS classes
// over the host's pools of the switch's portset, their queue settings on
// uplinks, packet tags and queue statistics.
#include <cstring>

#include "rq9v_internal.h"

namespace rq9v {

namespace {

#define RP_LOG(bit, ...) RQ9V_LOG(kr_debug_print_krrespool, (bit), __VA_ARGS__)

constexpr uint32_t kPools = 64;

// The slot table has no lock: the data path creates and deletes pools from
// its configuration path only; tagging reads a slot whole.
vmk_PortsetResPool pool_arr[kPools];
kr_respool_stats_t gpool_stats[kPools];

struct StatsRequest {
    uint32_t port;
    uint32_t pool_id;
};

struct ConfigRequest {
    uint32_t port;
    uint32_t pool_id;
    uint64_t bandwidth;
    uint64_t queue_len;
};

vmk_PortsetResPool slot(uint32_t id) { return __atomic_load_n(&pool_arr[id], __ATOMIC_ACQUIRE); }

vmk_Portset *active_portset(void)
{
    return wyr_get_portset_id() != nullptr ? velmora_ps.load(std::memory_order_acquire) : nullptr;
}

vmk_PortsetResPoolCfg make_cfg(uint64_t bandwidth, uint64_t queue_len, bool unlimited_zero)
{
    vmk_PortsetResPoolCfg cfg{};
    cfg.reservation = static_cast<uint32_t>(bandwidth);
    cfg.limit = 0xFFFFFFFF;
    cfg.shares = 0;
    cfg.priorityTag = 0xFE;
    cfg.queueLength = unlimited_zero && queue_len == 0 ? 0xFFFFFFFF : static_cast<uint32_t>(queue_len);
    return cfg;
}

// The port access rule: the host call directly under a mutable handle this
// processor holds, around the port's portset taken for changes when it holds
// none; -1 otherwise.
template <typename F>
int with_port(uint32_t port, const char *caller, const char *unexpected, F fn)
{
    uint32_t type = wyr_get_curr_hdl_type(port);
    if (type == HDL_MUTABLE) return static_cast<int>(fn());
    if (type != HDL_NONE) {
        RP_LOG(DBG_ERR, unexpected, caller, port, type);
        return -1;
    }
    vmk_Portset *ps = nullptr;
    if (wyr_acquire_pslock(port, 2, &ps) != VMK_OK) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle\n", caller);
        return -1;
    }
    int rc = static_cast<int>(fn());
    wyr_release_pslock(&ps);
    return rc;
}

const char *const kVmwUnexpected = "PLFMESX_VMW_ERR %s: Unexpected handle type portID %d handle type %d\n";
const char *const kErrUnexpected = "PLFMESX_INTERNAL_ERR %s: Unexpected handle type portID %d handle type %d\n";

void stats_job(void *data)
{
    auto *req = static_cast<StatsRequest *>(data);
    vmk_PortsetResPool pool = slot(req->pool_id);
    if (pool != nullptr) {
        RP_LOG(DBG_TRACE, "%s: Getting stats for port %d,  poold id %d\n", __func__, req->port, req->pool_id);
        vmk_PortsetResPoolStats s{};
        VMK_ReturnStatus st = vmk_PortsetPortGetResPoolStats(req->port, pool, &s);
        if (st != VMK_OK) {
            RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: failed to get queue stats for poold  id %d (%s)\n", __func__,
                   req->pool_id, vmk_StatusToString(st));
        } else {
            kr_respool_stats_t &out = gpool_stats[req->pool_id];
            const uint64_t v[6] = {s.pktsIn, s.bytesIn, s.pktsOut, s.bytesOut, s.pktsDropped, s.bytesDropped};
            uint64_t *dst = &out.pkts_in;
            for (int i = 0; i < 6; i++) __atomic_store_n(&dst[i], v[i], __ATOMIC_RELAXED);
            RP_LOG(DBG_TRACE, "[pin: %lu], [bin: %lu], [pout: %lu], [bout: %lu], [pdrp: %lu], [bdrp: %lu]\n",
                   static_cast<unsigned long>(v[0]), static_cast<unsigned long>(v[1]), static_cast<unsigned long>(v[2]),
                   static_cast<unsigned long>(v[3]), static_cast<unsigned long>(v[4]),
                   static_cast<unsigned long>(v[5]));
        }
    }
    vmk_HeapFree(heap, req);
}

void config_job(void *data)
{
    auto *req = static_cast<ConfigRequest *>(data);
    vmk_PortsetResPool pool = slot(req->pool_id);
    if (pool != nullptr) {
        RP_LOG(DBG_TRACE, "krqos: config queue -  pool_id: %d, portid: %d, bw: %llu, queue-len: %llu\n", req->pool_id,
               req->port, static_cast<unsigned long long>(req->bandwidth),
               static_cast<unsigned long long>(req->queue_len));
        vmk_Portset *ps = nullptr;
        if (wyr_acquire_pslock(req->port, 2, &ps) != VMK_OK) {
            RP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Cannot acquire mutable portset handle\n", __func__);
        } else {
            VMK_ReturnStatus st = vmk_PortsetPortActivateResPoolsSched(req->port);
            if (st != VMK_OK) {
                RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s:BRD: Failed to activate respool: (%s)\n", __func__,
                       vmk_StatusToString(st));
                wyr_release_pslock(&ps);
            } else {
                vmk_PortsetResPoolCfg cfg = make_cfg(req->bandwidth, req->queue_len, false);
                st = vmk_PortsetPortApplyResPoolCfg(req->port, pool, &cfg);
                wyr_release_pslock(&ps);
                if (st != VMK_OK)
                    RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s:BRD: Applying config to respool failed:  (%s)\n", __func__,
                           vmk_StatusToString(st));
                else
                    RP_LOG(DBG_TRACE, "%s:BRD: Applying config to respool succeeded (%s)\n", __func__,
                           vmk_StatusToString(st));
            }
        }
    }
    vmk_HeapFree(heap, req);
}

// Queues a deferred job; -1 (and the request freed) when it is refused.
int defer(vmk_HelperRequestFunc fn, void *req, size_t size)
{
    if (req == nullptr) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR Failed to allocated %lu bytes for stat struct\n",
               static_cast<unsigned long>(size));
        return -1;
    }
    if (helper_count() >= kHelperMax) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR Too many helpers registered\n");
        vmk_HeapFree(heap, req);
        return -1;
    }
    if (helper_submit(fn, req) != VMK_OK) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR Failed submitting input helper request\n");
        vmk_HeapFree(heap, req);
        return -1;
    }
    return 0;
}

}  // namespace

void respool_reset(void)
{
    for (uint32_t i = 0; i < kPools; i++) {
        pool_arr[i] = nullptr;
        gpool_stats[i] = kr_respool_stats_t{};
    }
}

}  // namespace rq9v

using namespace rq9v;

int kr_platform_is_respool_supported(void) { return 0; }

int kr_platform_create_resourcepool(uint32_t *pool_id, const char *name)
{
    vmk_Portset *ps = active_portset();
    if (ps == nullptr) {
        RP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS krqos: create respool - Portset null\n");
        return -1;
    }
    if (pool_id == nullptr || name == nullptr) return -1;
    // A free slot first: a pool the host added must never be left without one.
    uint32_t id = kPools;
    for (uint32_t i = 0; i < kPools && id == kPools; i++)
        if (slot(i) == nullptr) id = i;
    if (id == kPools) {
        RP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR krqos: create respool - could not find a free pool_id\n");
        return -2;
    }
    RP_LOG(DBG_TRACE, "krqos: get free pool_id - Free pool at %d\n", id);
    vmk_PortsetResPool pool = nullptr;
    VMK_ReturnStatus st = vmk_PortsetAddResPool(ps, name, &pool);
    if (st != VMK_OK) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR krqos: create respool - Failed to add respool:  (%s)\n",
               vmk_StatusToString(st));
        return static_cast<int>(st);
    }
    __atomic_store_n(&pool_arr[id], pool, __ATOMIC_RELEASE);
    *pool_id = id;
    return 0;
}

int kr_platform_delete_resourcepool(uint32_t pool_id)
{
    if (pool_id >= kPools) {
        RP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS krqos: delete respool - idx %d is invalid\n", pool_id);
        return -1;
    }
    vmk_PortsetResPool pool = slot(pool_id);
    if (pool == nullptr) {
        RP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR krqos: delete respool - idx %d is not set\n", pool_id);
        return -1;
    }
    VMK_ReturnStatus st = vmk_PortsetRemoveResPool(velmora_ps.load(std::memory_order_acquire), pool);
    if (st != VMK_OK) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR krqos: delete respool - failed to remove respool (%s)\n",
               vmk_StatusToString(st));
        return static_cast<int>(st);
    }
    __atomic_store_n(&pool_arr[pool_id], static_cast<vmk_PortsetResPool>(nullptr), __ATOMIC_RELEASE);
    RP_LOG(DBG_TRACE, "krqos: delete respool - respool for  poold id: %d deleted\n", pool_id);
    return 0;
}

int kr_platform_config_resourcepool_queue(uint32_t port, uint32_t pool_id, uint64_t bandwidth, uint64_t queue_len,
                                          uint32_t remove_first)
{
    if (active_portset() == nullptr) {
        RP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR krqos: config queue - Portset null\n");
        return -1;
    }
    RP_LOG(DBG_TRACE, "krqos: config queue - idx %d, bw: %llu, ql: %llu\n", pool_id,
           static_cast<unsigned long long>(bandwidth), static_cast<unsigned long long>(queue_len));
    if (pool_id >= kPools) {
        RP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS krqos: config queue - idx %d is invalid\n", pool_id);
        return -1;
    }
    vmk_PortsetResPool pool = slot(pool_id);
    if (pool == nullptr) {
        RP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR krqos: config queue - idx %d is not set\n", pool_id);
        return -2;
    }
    const char *fn = __func__;
    if (remove_first != 0) {
        int rc = with_port(port, fn, kVmwUnexpected, [&] { return vmk_PortsetPortRemoveResPoolCfg(port, pool); });
        if (rc != 0)
            RP_LOG(DBG_TRACE, "krqos: config queue - remove queue config failed (%s)\n",
                   vmk_StatusToString(static_cast<VMK_ReturnStatus>(rc)));
    }
    int rc = with_port(port, fn, kVmwUnexpected, [&] { return vmk_PortsetPortActivateResPoolsSched(port); });
    if (rc != 0) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR krqos: config queue - config to respool failed: (%s), poolid: %d\n",
               vmk_StatusToString(static_cast<VMK_ReturnStatus>(rc)), pool_id);
        return rc;
    }
    vmk_PortsetResPoolCfg cfg = make_cfg(bandwidth, queue_len, true);
    rc = with_port(port, fn, kErrUnexpected, [&] { return vmk_PortsetPortApplyResPoolCfg(port, pool, &cfg); });
    if (rc != 0) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR krqos: config queue - config to respool failed : (%s)\n",
               vmk_StatusToString(static_cast<VMK_ReturnStatus>(rc)));
        return rc;
    }
    RP_LOG(DBG_TRACE, "krqos: config queue - config to respool succeeded (%s)\n", vmk_StatusToString(VMK_OK));
    return 0;
}

int kr_platform_remove_resourcepool_queue(uint32_t port, uint32_t pool_id)
{
    if (pool_id >= kPools) {
        RP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS krqos: remove queue - idx %d is invalid\n", pool_id);
        return -1;
    }
    vmk_PortsetResPool pool = slot(pool_id);
    if (pool == nullptr) {
        RP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR krqos: remove queue - pool_id for idx %d is not set\n", pool_id);
        return -2;
    }
    int rc = with_port(port, __func__, kErrUnexpected, [&] { return vmk_PortsetPortRemoveResPoolCfg(port, pool); });
    if (rc != 0) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR krqos: remove queue - remove queue config failed (%s)\n",
               vmk_StatusToString(static_cast<VMK_ReturnStatus>(rc)));
        return rc;
    }
    return 0;
}

int kr_platform_tag_packet(vmk_PktHandle *pkt, uint32_t pool_id)
{
    if (active_portset() == nullptr) {
        RP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR krqos: tag packet - Portset null\n");
        return -1;
    }
    if (pkt == nullptr) return -2;
    if (pool_id >= kPools) {
        RP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS krqos: tag packet - idx %d is invalid\n", pool_id);
        return -1;
    }
    vmk_PortsetResPool pool = slot(pool_id);
    if (pool == nullptr) {
        RP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR krqos: tag packet - idx %d is not set\n", pool_id);
        return -3;
    }
    vmk_PortsetResPoolTag tag = vmk_PortsetGetResPoolTag(pool);
    if (tag == VMK_PORTSET_INVALID_RESPOOL_TAG) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR krqos: tag packet - Invalid pool tag for idx %d\n", pool_id);
        return -4;
    }
    VMK_ReturnStatus st = vmk_PktResPoolTagSet(pkt, tag);
    if (st != VMK_OK) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR krqos: tag packet - Failed to tag pkt with poold idx %d (%s)\n", pool_id,
               vmk_StatusToString(st));
        // The tag taken goes back in every case.
        vmk_PortsetPutResPoolTag(pool, tag);
        return static_cast<int>(st);
    }
    st = vmk_PortsetPutResPoolTag(pool, tag);
    if (st != VMK_OK)
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR krqos: tag packet - Failed to put respool tag (%s)\n",
               vmk_StatusToString(st));
    return 0;
}

uint32_t kr_platform_get_packet_tag(vmk_PktHandle *pkt)
{
    if (pkt == nullptr) return 0xFFFFFFFF;
    return vmk_PktResPoolTagGet(pkt);
}

int kr_platform_get_queue_statistics(uint32_t port, uint32_t pool_id, kr_respool_stats_t *out)
{
    RP_LOG(DBG_TRACE, "krqos: get stats - stats for port %d, poold id %d\n", port, pool_id);
    if (pool_id >= kPools) {
        RP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS krqos: get stats - idx %d is invalid\n", pool_id);
        return -1;
    }
    vmk_PortsetResPool pool = slot(pool_id);
    if (pool == nullptr) {
        RP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR krqos: get stats - idx %d is not set\n", pool_id);
        return -1;
    }
    if (out == nullptr) return -1;
    vmk_PortsetResPoolStats s{};
    int rc = with_port(port, __func__, kErrUnexpected, [&] { return vmk_PortsetPortGetResPoolStats(port, pool, &s); });
    if (rc != 0) {
        RP_LOG(DBG_ERR, "PLFMESX_VMW_ERR krqos: get stats - failed to get stats for poold id %d (%s)\n", pool_id,
               vmk_StatusToString(static_cast<VMK_ReturnStatus>(rc)));
        return rc;
    }
    out->pkts_in = s.pktsIn + s.pktsDropped;
    out->bytes_in = s.bytesIn + s.bytesDropped;
    out->pkts_out = s.pktsOut;
    out->bytes_out = s.bytesOut;
    out->pkts_dropped = s.pktsDropped;
    out->bytes_dropped = s.bytesDropped;
    return 0;
}

int deprecated_kr_platform_get_queue_statistics(uint32_t port, uint32_t pool_id, kr_respool_stats_t *out)
{
    if (pool_id >= kPools || out == nullptr) return -1;
    auto *req = static_cast<StatsRequest *>(vmk_HeapAlloc(heap, sizeof(StatsRequest)));
    if (req != nullptr) *req = StatsRequest{port, pool_id};
    if (defer(stats_job, req, sizeof(StatsRequest)) != 0) return -1;
    // The previous job's figures; the one just queued refreshes them.
    const uint64_t *src = &gpool_stats[pool_id].pkts_in;
    uint64_t *dst = &out->pkts_in;
    for (int i = 0; i < 6; i++) dst[i] = __atomic_load_n(&src[i], __ATOMIC_RELAXED);
    return 0;
}

int deprecated_kr_platform_config_resourcepool_queue(uint32_t port, uint32_t pool_id, uint64_t bandwidth,
                                                     uint64_t queue_len)
{
    if (pool_id >= kPools) return -1;
    auto *req = static_cast<ConfigRequest *>(vmk_HeapAlloc(heap, sizeof(ConfigRequest)));
    if (req != nullptr) *req = ConfigRequest{port, pool_id, bandwidth, queue_len};
    return defer(config_job, req, sizeof(ConfigRequest));
}
