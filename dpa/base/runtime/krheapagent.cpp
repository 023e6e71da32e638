// The heap agent.
#include "krheapagent.h"

#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krheap.h"
#include "krlog.h"

int kr_heap_agent_init(void)
{
    kr_dpa_register_notification(KR_HEAP_NOTIFY_TYPE, kr_heap_hndl, KR_HEAP_REQ_SIZE);
    return 0;
}

int kr_heap_agent_exit(void) { return 0; }

int kr_heap_hndl(void *request)
{
    if (request == nullptr) {
        KR_LOG(kr_debug_print_krheapagent, KR_LVL_DEBUG, "%s: NULL data", __func__);
        return 0;
    }
    const auto *req = static_cast<const uint8_t *>(request);
    uint32_t count = kr_get_le32(req);
    char name[KR_HEAP_NAME_SIZE];
    memcpy(name, req + 16, sizeof name);
    name[sizeof name - 1] = '\0';

    static uint8_t answer[KR_HEAP_USAGE_SIZE];
    memset(answer, 0, sizeof answer);
    memcpy(answer + 8, req + 8, 8);
    memcpy(answer + KR_HEAP_USAGE_NAME_OFF, name, sizeof name);

    kr_heap_t *heap = name[0] != '\0' ? kr_heap_find(name) : nullptr;
    // A full previous page means the same heap goes on; otherwise the next one.
    if (count <= 24) heap = kr_heap_find_next(heap);
    if (heap != nullptr) {
        kr_put_le32(answer, count);
        memcpy(answer + KR_HEAP_USAGE_NAME_OFF, heap->name, KR_HEAP_NAME_SIZE);
        kr_dump_heap_info(heap, answer);
    } else {
        kr_put_le32(answer + 4, 1);
    }
    if (kr_agent_dpa_call(KR_OP_SET_DPA_HEAP_USAGE, 0, 2, answer, sizeof answer, nullptr) != 0)
        KR_LOG(kr_debug_print_krheapagent, KR_LVL_DEBUG, "dpa_kr_set_dpa__heap_usage FAILURE");
    return 0;
}
