// PLACEHOLDERS for the platform-module start and stop, until they are built.
// The platform-module start does the part the module's two rings and the port
// opaque data need now: it makes the log and capture heaps and hands each ring
// its buffer, the table heap with the snooping table's array, and the port
// opaque data's heap with its three work areas; and the host opaque data's
// lock, heap and build area.
#include <cstring>

#include "kr_placeholders.h"
#include "krheap.h"
#include "krl2mcasttable.h"
#include "krlog_ring.h"
#include "krpktlog.h"
#include "krlog.h"
#include "krpod.h"
#include "krhost_od.h"
#include "kr_platform.h"

#define BASE_ERR(...) KR_LOG(kr_debug_print_krbase, KR_LVL_LOG, __VA_ARGS__)

static constexpr uint32_t KR_LOG_HEAP_BYTES = 4202512;
static constexpr uint32_t KR_TABLE_HEAP_MIN = 5242880;
static constexpr uint32_t KR_TABLE_HEAP_MAX = 10485760;
static constexpr uint32_t KR_POD_HEAP_BYTES = 1081344;

static kr_platform_modules_t kr_platform_modules;

kr_platform_modules_t *kr_get_platform_modules(void) { return &kr_platform_modules; }

static void release(void)
{
    kr_platform_modules_t &pm = kr_platform_modules;
    kr_log_set_buffer_ptr(nullptr, 0);
    kr_pktlog_set_buffer_ptr(nullptr, 0);
    kr_l2mcasttable_set_group_ptr(nullptr);
    krpod_set_prop_buf_ptrs(nullptr, nullptr, nullptr);
    kr_host_od_set_prop_buf_ptrs(nullptr);
    if (pm.hod_buf != nullptr) kr_platform_heap_free(pm.hod_heap, pm.hod_buf);
    if (pm.hod_heap != nullptr) kr_platform_heap_destroy(pm.hod_heap);
    if (pm.hod_lock_created != 0) kr_host_od_lock_exit();
    if (pm.pod_state_buf != nullptr) kr_platform_heap_free(pm.pod_heap, pm.pod_state_buf);
    if (pm.pod_aux_buf != nullptr) kr_platform_heap_free(pm.pod_heap, pm.pod_aux_buf);
    if (pm.pod_config_buf != nullptr) kr_platform_heap_free(pm.pod_heap, pm.pod_config_buf);
    if (pm.pod_heap != nullptr) kr_platform_heap_destroy(pm.pod_heap);
    if (pm.mcast_table != nullptr) kr_platform_heap_free(pm.table_heap, pm.mcast_table);
    if (pm.table_heap != nullptr) kr_platform_heap_destroy(pm.table_heap);
    if (pm.pktlog_buf != nullptr) kr_platform_heap_free(pm.pktlog_heap, pm.pktlog_buf);
    if (pm.log_buf != nullptr) kr_platform_heap_free(pm.log_heap, pm.log_buf);
    if (pm.pktlog_heap != nullptr) kr_platform_heap_destroy(pm.pktlog_heap);
    if (pm.log_heap != nullptr) kr_platform_heap_destroy(pm.log_heap);
    pm = kr_platform_modules_t{};
}

void kr_platform_module_exit(void)
{
    kr_placeholder_call("kr_platform_module_exit");
    release();
}

int kr_platform_module_init(void)
{
    int rc = (int)kr_placeholder_call("kr_platform_module_init");
    if (rc != 0) return rc;
    kr_platform_modules_t &pm = kr_platform_modules;
    pm = kr_platform_modules_t{};
    pm.log_heap = kr_platform_heap_create("dravik_log_heap", KR_LOG_HEAP_BYTES, KR_LOG_HEAP_BYTES);
    if (pm.log_heap != nullptr)
        pm.pktlog_heap = kr_platform_heap_create("dravik_pktlog", KR_PKTLOG_HEAP_SIZE, KR_PKTLOG_HEAP_SIZE);
    if (pm.pktlog_heap != nullptr) pm.log_buf = kr_platform_heap_alloc(pm.log_heap, KR_KLOG_BUFFER_SIZE);
    if (pm.log_buf != nullptr) pm.pktlog_buf = kr_platform_heap_alloc(pm.pktlog_heap, KR_PKTLOG_BUFFER_SIZE);
    if (pm.pktlog_buf != nullptr)
        pm.table_heap = kr_platform_heap_create("dravik_table_heap", KR_TABLE_HEAP_MIN, KR_TABLE_HEAP_MAX);
    if (pm.table_heap != nullptr) pm.mcast_table = kr_platform_heap_alloc(pm.table_heap, KR_L2MCAST_TABLE_BYTES);
    if (pm.mcast_table == nullptr) {
        release();
        return -1;
    }
    // The port opaque data's work areas: config, uplink config, state.
    pm.pod_heap = kr_platform_heap_create("dravik_pod_heap", KR_POD_HEAP_BYTES, KR_POD_HEAP_BYTES);
    if (pm.pod_heap == nullptr) {
        BASE_ERR("BASE_NO_MEM %s: Failed to create dravik pod heap", __func__);
        release();
        return -1;
    }
    pm.pod_config_buf = kr_platform_heap_alloc(pm.pod_heap, KRPOD_VIRT_AREA_BYTES);
    if (pm.pod_config_buf != nullptr) pm.pod_aux_buf = kr_platform_heap_alloc(pm.pod_heap, KRPOD_UPLINK_AREA_BYTES);
    if (pm.pod_aux_buf == nullptr) {
        BASE_ERR("BASE_NO_MEM %s: Failed to allocate config prop buf", __func__);
        release();
        return -1;
    }
    pm.pod_state_buf = kr_platform_heap_alloc(pm.pod_heap, KRPOD_VIRT_AREA_BYTES);
    if (pm.pod_state_buf == nullptr) {
        BASE_ERR("BASE_NO_MEM %s: Failed to allocate state prop buf", __func__);
        release();
        return -1;
    }
    krpod_set_prop_buf_ptrs(pm.pod_config_buf, pm.pod_state_buf, pm.pod_aux_buf);
    // The host opaque data's lock and build area.
    if (kr_host_od_lock_init() != 0) {
        release();
        return -1;
    }
    pm.hod_lock_created = 1;
    pm.hod_heap = kr_platform_heap_create("dravik_hostdata_heap", 2 * KR_HOST_OD_AREA_SIZE, 2 * KR_HOST_OD_AREA_SIZE);
    if (pm.hod_heap != nullptr) pm.hod_buf = kr_platform_heap_alloc(pm.hod_heap, KR_HOST_OD_AREA_SIZE);
    if (pm.hod_buf == nullptr) {
        BASE_ERR("BASE_NO_MEM %s: Failed to allocate host data buf", __func__);
        release();
        return -1;
    }
    kr_host_od_set_prop_buf_ptrs(pm.hod_buf);
    memset(pm.mcast_table, 0, KR_L2MCAST_TABLE_BYTES);
    kr_l2mcasttable_set_group_ptr(pm.mcast_table);
    kr_log_set_buffer_ptr(pm.log_buf, KR_KLOG_RING_SIZE);
    kr_pktlog_set_buffer_ptr(pm.pktlog_buf, KR_PKTLOG_RING_SIZE);
    return 0;
}
