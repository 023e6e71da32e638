// PLACEHOLDERS for the platform-module start and stop, until they are built.
// The platform-module start does the one part the module's log needs now: it
// makes the log heap and hands the log ring its buffer; everything else it
// makes (packet-log, opaque-data and table heaps) does not exist yet.
#include "kr_placeholders.h"
#include "krheap.h"
#include "krlog_ring.h"
#include "kr_platform.h"

static constexpr uint32_t KR_LOG_HEAP_BYTES = 4202512;

static void *kr_log_heap = nullptr;
static void *kr_log_buf = nullptr;

int kr_platform_module_init(void)
{
    int rc = (int)kr_placeholder_call("kr_platform_module_init");
    if (rc != 0) return rc;
    kr_log_heap = kr_platform_heap_create("dravik_log_heap", KR_LOG_HEAP_BYTES, KR_LOG_HEAP_BYTES);
    if (kr_log_heap == nullptr) return -1;
    kr_log_buf = kr_platform_heap_alloc(kr_log_heap, KR_KLOG_BUFFER_SIZE);
    if (kr_log_buf == nullptr) {
        kr_platform_heap_destroy(kr_log_heap);
        kr_log_heap = nullptr;
        return -1;
    }
    kr_log_set_buffer_ptr(kr_log_buf, KR_KLOG_RING_SIZE);
    return 0;
}

void kr_platform_module_exit(void)
{
    kr_placeholder_call("kr_platform_module_exit");
    kr_log_set_buffer_ptr(nullptr, 0);
    if (kr_log_buf != nullptr) kr_platform_heap_free(kr_log_heap, kr_log_buf);
    if (kr_log_heap != nullptr) kr_platform_heap_destroy(kr_log_heap);
    kr_log_buf = nullptr;
    kr_log_heap = nullptr;
}

