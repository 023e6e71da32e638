// The platform-module start and stop: the module-level heaps and buffers of
// the log ring, the capture ring, the per-port and host opaque data, the
// multicast table and the LACP table, made in a fixed order and released in
// the reverse order.
#include <cstring>

#include "kr_platform.h"
#include "krdatapath.h"
#include "krhost_od.h"
#include "krl2mcasttable.h"
#include "krlacp.h"
#include "krlog.h"
#include "krlog_ring.h"
#include "krpktlog.h"
#include "krpod.h"

#define BASE_ERR(...) KR_LOG(kr_debug_print_krbase, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t kLogHeapBytes = 4202512;
constexpr uint32_t kTableHeapInitial = 5242880;
constexpr uint32_t kTableHeapMax = 10485760;
constexpr uint32_t kPodHeapBytes = 1081344;
constexpr uint32_t kHodHeapBytes = 33792;
constexpr uint32_t kLacpTableBytes = 2688;
static_assert(KR_PKTLOG_HEAP_SIZE == 37748752 && KR_KLOG_BUFFER_SIZE == 4194320 && KR_PKTLOG_BUFFER_SIZE == 4194320);
static_assert(KR_LACP_PORTS * sizeof(kr_lacp_port_t) == kLacpTableBytes);
static_assert(KR_HOST_OD_AREA_SIZE == kHodHeapBytes);

kr_platform_modules_t kr_platform_modules;

void *alloc_zeroed(void *heap, uint32_t bytes)
{
    void *p = kr_platform_heap_alloc(heap, bytes);
    if (p != nullptr) memset(p, 0, bytes);
    return p;
}

void free_in(void *heap, void *&p)
{
    if (p != nullptr) kr_platform_heap_free(heap, p);
    p = nullptr;
}

void destroy(void *&heap)
{
    if (heap != nullptr) kr_platform_heap_destroy(heap);
    heap = nullptr;
}

// Each item only when present. Every buffer is withdrawn from its feature
// before it is freed, so that no feature is left pointing into a freed heap.
void release(void)
{
    kr_platform_modules_t &pm = kr_platform_modules;
    if (pm.lacp_table != nullptr) kr_lacp_set_db_ptr(nullptr);
    free_in(pm.table_heap, pm.lacp_table);
    if (pm.mcast_table != nullptr) kr_l2mcasttable_set_group_ptr(nullptr);
    free_in(pm.table_heap, pm.mcast_table);
    destroy(pm.table_heap);
    if (pm.pod_state_buf != nullptr) krpod_set_prop_buf_ptrs(nullptr, nullptr, nullptr);
    free_in(pm.pod_heap, pm.pod_state_buf);
    free_in(pm.pod_heap, pm.pod_aux_buf);
    free_in(pm.pod_heap, pm.pod_config_buf);
    if (pm.hod_buf != nullptr) kr_host_od_set_prop_buf_ptrs(nullptr);
    free_in(pm.hod_heap, pm.hod_buf);
    if (pm.hod_lock_created != 0) {
        kr_host_od_lock_exit();
        pm.hod_lock_created = 0;
    }
    destroy(pm.pod_heap);
    if (pm.pktlog_buf != nullptr) kr_pktlog_set_buffer_ptr(nullptr, 0);
    free_in(pm.pktlog_heap, pm.pktlog_buf);
    if (pm.log_buf != nullptr) kr_log_set_buffer_ptr(nullptr, 0);
    free_in(pm.log_heap, pm.log_buf);
    destroy(pm.pktlog_heap);
    destroy(pm.log_heap);
    destroy(pm.hod_heap);
}

// A failed step's text, then the release of what came before it: -1. The
// log ring starts only with the load's next step: until then the text goes
// to the host log, as the load's other early failures do.
int fail(const char *text)
{
    if (__atomic_load_n(&kr_log.initialised, __ATOMIC_ACQUIRE) != 0) {
        BASE_ERR(text, "kr_platform_module_init");
    } else {
        char line[160];
        vmk_Snprintf(line, sizeof line, text, "kr_platform_module_init");
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s\n\n", line);
    }
    release();
    return -1;
}

}  // namespace

kr_platform_modules_t *kr_get_platform_modules(void) { return &kr_platform_modules; }

void kr_platform_module_exit(void) { release(); }

int kr_platform_module_init(void)
{
    kr_platform_modules_t &pm = kr_platform_modules;
    pm = kr_platform_modules_t{};
    pm.log_heap = kr_platform_heap_create("dravik_log_heap", kLogHeapBytes, kLogHeapBytes);
    if (pm.log_heap == nullptr) return fail("BASE_NO_MEM %s: Failed to create dravik log heap");
    pm.pktlog_heap = kr_platform_heap_create("dravik_pktlog", KR_PKTLOG_HEAP_SIZE, KR_PKTLOG_HEAP_SIZE);
    if (pm.pktlog_heap == nullptr) return fail("BASE_NO_MEM %s: Failed to create dravik log heap");
    pm.log_buf = alloc_zeroed(pm.log_heap, KR_KLOG_BUFFER_SIZE);
    if (pm.log_buf == nullptr) return fail("BASE_NO_MEM %s: Failed to allocate log buffer");
    kr_log_set_buffer_ptr(pm.log_buf, KR_KLOG_RING_SIZE);
    pm.pktlog_buf = alloc_zeroed(pm.pktlog_heap, KR_PKTLOG_BUFFER_SIZE);
    if (pm.pktlog_buf == nullptr) return fail("BASE_NO_MEM %s: Failed to allocate pktlog buffer");
    kr_pktlog_set_buffer_ptr(pm.pktlog_buf, KR_PKTLOG_RING_SIZE);

    pm.pod_heap = kr_platform_heap_create("dravik_pod_heap", kPodHeapBytes, kPodHeapBytes);
    if (pm.pod_heap == nullptr) return fail("BASE_NO_MEM %s: Failed to create dravik pod heap");
    pm.pod_config_buf = alloc_zeroed(pm.pod_heap, KRPOD_VIRT_AREA_BYTES);
    if (pm.pod_config_buf != nullptr) pm.pod_aux_buf = alloc_zeroed(pm.pod_heap, KRPOD_UPLINK_AREA_BYTES);
    if (pm.pod_aux_buf == nullptr) return fail("BASE_NO_MEM %s: Failed to allocate config prop buf");
    pm.pod_state_buf = alloc_zeroed(pm.pod_heap, KRPOD_VIRT_AREA_BYTES);
    if (pm.pod_state_buf == nullptr) return fail("BASE_NO_MEM %s: Failed to allocate state prop buf");
    krpod_set_prop_buf_ptrs(pm.pod_config_buf, pm.pod_state_buf, pm.pod_aux_buf);

    pm.hod_heap = kr_platform_heap_create("dravik_hod_heap", kHodHeapBytes, kHodHeapBytes);
    if (pm.hod_heap == nullptr) return fail("BASE_NO_MEM %s: Failed to create dravik host od heap");
    if (kr_host_od_lock_init() != 0) return fail("BASE_INTERNAL_ERR %s: Failed to create Host Data buffer Lock");
    pm.hod_lock_created = 1;
    pm.hod_buf = alloc_zeroed(pm.hod_heap, KR_HOST_OD_AREA_SIZE);
    if (pm.hod_buf == nullptr) return fail("BASE_NO_MEM %s: Failed to allocate host prop buf");
    kr_host_od_set_prop_buf_ptrs(pm.hod_buf);

    pm.table_heap = kr_platform_heap_create("dravik_table_heap", kTableHeapInitial, kTableHeapMax);
    if (pm.table_heap == nullptr) return fail("BASE_INTERNAL_ERR %s: Failed to create dravik table heap");
    pm.mcast_table = alloc_zeroed(pm.table_heap, KR_L2MCAST_TABLE_BYTES);
    if (pm.mcast_table == nullptr) return fail("BASE_NO_MEM %s: Failed to allocate multicast table");
    kr_l2mcasttable_set_group_ptr(pm.mcast_table);
    pm.lacp_table = alloc_zeroed(pm.table_heap, kLacpTableBytes);
    if (pm.lacp_table == nullptr) return fail("BASE_NO_MEM %s: Failed to allocate LACP table");
    kr_lacp_set_db_ptr(static_cast<kr_lacp_port_t *>(pm.lacp_table));
    return 0;
}
