// PLACEHOLDERS for the platform-module start and stop, until they are built.
// The platform-module start does the part the module's two rings need now: it
// makes the log and capture heaps and hands each ring its buffer; everything
// else it makes but the table heap with the snooping table's array
// (opaque-data heaps) does not exist yet.
#include <cstring>

#include "kr_placeholders.h"
#include "krheap.h"
#include "krl2mcasttable.h"
#include "krlog_ring.h"
#include "krpktlog.h"
#include "kr_platform.h"

static constexpr uint32_t KR_LOG_HEAP_BYTES = 4202512;
static constexpr uint32_t KR_TABLE_HEAP_MIN = 5242880;
static constexpr uint32_t KR_TABLE_HEAP_MAX = 10485760;

static kr_platform_modules_t kr_platform_modules;

kr_platform_modules_t *kr_get_platform_modules(void) { return &kr_platform_modules; }

static void release(void)
{
    kr_platform_modules_t &pm = kr_platform_modules;
    kr_log_set_buffer_ptr(nullptr, 0);
    kr_pktlog_set_buffer_ptr(nullptr, 0);
    kr_l2mcasttable_set_group_ptr(nullptr);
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
    memset(pm.mcast_table, 0, KR_L2MCAST_TABLE_BYTES);
    kr_l2mcasttable_set_group_ptr(pm.mcast_table);
    kr_log_set_buffer_ptr(pm.log_buf, KR_KLOG_RING_SIZE);
    kr_pktlog_set_buffer_ptr(pm.pktlog_buf, KR_PKTLOG_RING_SIZE);
    return 0;
}
