// Heap and pool usage operations of the data path, and the relay that hands a
// tool's request for the agent's heap usage to the agent and its answer back.
#include "krmem_api.h"

#include <cstring>
#include <mutex>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_platform.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"
#include "vmkapi.h"

uint32_t kr_debug_print_krmem_api = KR_DEBUG_DEFAULT;

int kr_get_heap_info(uint32_t, uint8_t *rec) { return kr_heap_stats_next(rec); }

int kr_get_mempool_info(uint32_t, uint8_t *rec) { return kr_mempool_stats_next(rec); }

// ---- The relay -----------------------------------------------------------------

namespace {

// The current answer and the current collection's number.
uint8_t perminfo[KR_HEAP_USAGE_REC_SIZE];
uint16_t heap_collect_busy = 0;
uint16_t heap_collect_offset = 0;
uint64_t heap_collect_instance = 0;
// Requesters inside their wait, and the number of answers handed over: a
// requester is answered when the number moved while it waited. Kept because
// the host keeps a wakeup nobody waited for, which must not pass for an answer.
uint32_t heap_usage_waiters = 0;
uint64_t heap_usage_answers = 0;

// kr_getheapusagelock: made on first use, outside every lock domain, and kept
// for the life of the module.
vmk_Lock kr_getheapusagelock = nullptr;
std::once_flag kr_getheapusagelock_once;

void lock(void)
{
    std::call_once(kr_getheapusagelock_once, [] {
        vmk_SpinlockCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        props.heapID = VMK_INVALID_HEAP_ID;
        vmk_NameInitialize(&props.name, "kr_getheapusagelock");
        props.type = VMK_SPINLOCK;
        props.domain = VMK_LOCKDOMAIN_INVALID;
        props.rank = VMK_SPINLOCK_UNRANKED;
        vmk_SpinlockCreate(&props, &kr_getheapusagelock);
    });
    vmk_SpinlockLock(kr_getheapusagelock);
}

void unlock(void) { vmk_SpinlockUnlock(kr_getheapusagelock); }

vmk_WorldEventID perminfo_event(void) { return reinterpret_cast<vmk_WorldEventID>(&perminfo[0]); }

#define KR_MEM_NOTE(...) kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, __VA_ARGS__)

// Under the lock.
void end_collection(void)
{
    heap_collect_busy = 0;
    heap_collect_offset = 0;
}

bool name_empty(const uint8_t *rec) { return rec[KR_HEAP_USAGE_NAME_OFF] == 0; }

uint32_t entries_of(const uint8_t *rec)
{
    uint32_t count = kr_get_le32(rec + KR_HEAP_USAGE_COUNT_OFF);
    return count < KR_HEAP_DUMP_BATCH ? count : KR_HEAP_DUMP_BATCH;
}

// Count, done, heap name and the entries the count names. A record holds 25
// entries, so a larger count is cut to 25: the reader must not look for more.
void copy_answer(uint8_t *dst, const uint8_t *src)
{
    uint32_t n = entries_of(src);
    kr_put_le32(dst + KR_HEAP_USAGE_COUNT_OFF, n);
    memcpy(dst + KR_HEAP_USAGE_DONE_OFF, src + KR_HEAP_USAGE_DONE_OFF, 4);
    memcpy(dst + KR_HEAP_USAGE_ENTRIES_OFF, src + KR_HEAP_USAGE_ENTRIES_OFF, n * KR_HEAP_DUMP_ENTRY_SIZE);
    memcpy(dst + KR_HEAP_USAGE_NAME_OFF, src + KR_HEAP_USAGE_NAME_OFF, KR_HEAP_USAGE_NAME_SIZE);
}

uint64_t now_us(void) { return vmk_TimerTCToUS(vmk_GetTimerCycles()); }

}  // namespace

int kr_get_dpa_heap_usage(uint32_t, uint8_t *rec)
{
    if (rec == nullptr) return 2;
    lock();
    if (heap_collect_busy == 0) {
        if (name_empty(rec)) {
            heap_collect_instance++;
            kr_put_le64(perminfo + KR_HEAP_USAGE_INSTANCE_OFF, heap_collect_instance);
        }
        heap_collect_busy = 1;
    } else if (name_empty(rec)) {
        uint64_t instance = kr_get_le64(rec + KR_HEAP_USAGE_INSTANCE_OFF);
        if (instance == 0) {
            kr_put_le64(rec + KR_HEAP_USAGE_INSTANCE_OFF, heap_collect_offset);
            unlock();
            return 3;
        }
        if (instance < heap_collect_offset) {
            unlock();
            KR_MEM_NOTE(" KELTAR Heap COLLECTION IN PROGRESS\n");
            return 1;
        }
        KR_LOG(kr_debug_print_krmem_api, KR_LVL_DEBUG, "The execution instance could have died\n");
        heap_collect_offset = 0;
    }

    uint8_t note[KR_HEAP_USAGE_NOTIFY_SIZE] = {};
    memcpy(note, rec + KR_HEAP_USAGE_COUNT_OFF, 8);
    kr_put_le64(note + 8, kr_get_le64(perminfo + KR_HEAP_USAGE_INSTANCE_OFF));
    memcpy(note + 16, rec + KR_HEAP_USAGE_NAME_OFF, KR_HEAP_USAGE_NAME_SIZE);
    if (kr_dp_send_notify(KR_HEAP_USAGE_NOTIFY_TYPE, note, sizeof note) != 0) {
        end_collection();
        unlock();
        KR_MEM_NOTE("%s Notification send failed\n", __func__);
        return 1;
    }

    // Waits with the lock released; a wakeup that brought no answer (one the
    // host kept from earlier) waits on for the time left.
    const uint64_t answers = heap_usage_answers;
    const uint64_t deadline = now_us() + KR_HEAP_USAGE_WAIT_US;
    heap_usage_waiters++;
    for (;;) {
        uint64_t now = now_us();
        if (now >= deadline) break;
        vmk_WorldWait(perminfo_event(), kr_getheapusagelock, deadline - now, VMK_WORLD_WAIT_MISC);
        lock();
        if (heap_usage_answers != answers) break;
    }
    heap_usage_waiters--;
    if (heap_usage_answers == answers) {
        end_collection();
        unlock();
        KR_MEM_NOTE("%s Thread woken up before info received from DPA\n", __func__);
        return 1;
    }
    copy_answer(rec, perminfo);
    if (kr_get_le32(perminfo + KR_HEAP_USAGE_DONE_OFF) != 0)
        end_collection();
    else
        heap_collect_offset = (uint16_t)(heap_collect_offset + entries_of(perminfo));
    unlock();
    return 0;
}

int kr_set_dpa_heap_usage(uint32_t, const uint8_t *rec)
{
    if (rec == nullptr) return 2;
    lock();
    if (kr_get_le64(rec + KR_HEAP_USAGE_INSTANCE_OFF) != kr_get_le64(perminfo + KR_HEAP_USAGE_INSTANCE_OFF)) {
        end_collection();
        unlock();
        KR_MEM_NOTE("Keltar and DPA Notification instances are different\n");
        return 2;
    }
    if (heap_usage_waiters == 0) {
        end_collection();
        unlock();
        KR_MEM_NOTE("No thread to wakeup\n");
        return 1;
    }
    copy_answer(perminfo, rec);
    heap_usage_answers++;
    vmk_WorldWakeup(perminfo_event());
    unlock();
    return 0;
}
