// The kernel module's infrastructure: its text-command entries, the start of
// the kernel infrastructure layer in its fixed order with the step-by-step
// unwinding, and a bounded case-insensitive comparison.
#include "kr_infra_module.h"

#include <cstring>
#include <iterator>

#include "bitset.h"
#include "kr_platform.h"
#include "krpktlog.h"
#include "krcbuf.h"
#include "krfsm.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlist.h"
#include "krlog.h"
#include "krlog_ring.h"
#include "krmempool.h"

uint32_t kr_debug_print_infra_module_init = KR_DEBUG_DEFAULT;

// ---- Text-command entries --------------------------------------------------------------

static kr_proc_entry_t *make_entry(kr_proc_entry_t *parent, const char *name, uint32_t is_dir, void *data,
                                   kr_proc_read_t read, kr_proc_write_t write)
{
    if (name == nullptr || strnlen(name, KR_PROC_NAME_SIZE) >= KR_PROC_NAME_SIZE) return nullptr;
    if (parent != nullptr && parent->is_dir != 1) return nullptr;
    uint32_t size = (uint32_t)sizeof(kr_proc_entry_t) + kr_platform_proc_entry_size();
    auto *e = static_cast<kr_proc_entry_t *>(kr_heap_alloc_internal(kr_infra_heap, size, "kr_alloc_proc_entry", __LINE__));
    if (e == nullptr) return nullptr;
    memset(e, 0, size);
    memcpy(e->name, name, strlen(name));
    e->parent = parent;
    e->is_dir = is_dir;
    if (is_dir == 0) {
        e->read = read;
        e->write = write;
        e->data = data;
    }
    if (kr_platform_create_proc(e) != 0) {
        kr_heap_free(kr_infra_heap, e);
        return nullptr;
    }
    return e;
}

kr_proc_entry_t *kr_create_proc(kr_proc_entry_t *parent, const char *name, void *data, kr_proc_read_t read,
                                kr_proc_write_t write)
{
    return make_entry(parent, name, 0, data, read, write);
}

kr_proc_entry_t *kr_create_proc_dir(kr_proc_entry_t *parent, const char *name)
{
    return make_entry(parent, name, 1, nullptr, nullptr, nullptr);
}

int kr_destroy_proc(kr_proc_entry_t *entry)
{
    if (entry == nullptr) return -1;
    kr_platform_destroy_proc(entry);
    kr_heap_free(kr_infra_heap, entry);
    return 0;
}

int kr_destroy_proc_dir(kr_proc_entry_t *entry) { return kr_destroy_proc(entry); }

// ---- Start and stop ---------------------------------------------------------------------

static constexpr uint32_t KR_INFRA_LAST_CODE = 12;

static int start_cbuf(void) { return kr_cbuf_init(); }

static int start_log(void)
{
    if (kr_log_init() != 0) return -1;
    kr_log_start(0);
    return 0;
}

static int start_pktlog(void)
{
    if (kr_pktlog_init(KR_PKTLOG_CAPTURE_SIZE, KR_PKTLOG_RING_SIZE) != 0) return -1;
    kr_pktlog_start(0);
    return 0;
}

static int start_heap(void) { return kr_heap_init(); }
static int start_mempool(void) { return kr_mempool_init(); }
static int start_int32_list(void) { return kr_int32_list_init(); }
static int start_vlan_bm(void) { return kr_vlan_bm_init(); }
static int start_list(void) { return kr_list_init(); }
static int start_fsm(void) { return kr_fsm_init(); }

// Each exit that reports leftovers is repeated with force, so that unloading
// always completes.
static void stop_cbuf(void)
{
    if (kr_cbuf_exit(0) != 0) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "kr_cbuf_exit() failed\n\n");
        kr_cbuf_exit(1);
    }
}

static void stop_log(void)
{
    kr_log_suspend();
    if (kr_log_exit(0) != 0) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "kr_log_exit() failed\n\n");
        kr_log_exit(1);
    }
}

static void stop_pktlog(void)
{
    kr_pktlog_suspend();
    if (kr_pktlog_exit(0) != 0) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "kr_pktlog_exit() failed\n\n");
        kr_pktlog_exit(1);
    }
}

static void stop_heap(void)
{
    if (kr_heap_exit(0) != 0) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "kr_heap_exit() failed\n\n");
        kr_heap_exit(1);
    }
}

// The pool layer's exit refuses while pools are left; forcing it destroys them.
static void stop_mempool(void)
{
    if (kr_mempool_exit() != 0) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "kr_mempool_exit() failed\n\n");
        while (kr_mempool_t *mp = kr_mempool_find_next(nullptr)) kr_mempool_destroy(mp);
        kr_mempool_exit();
    }
}

static void stop_int32_list(void) { kr_int32_list_exit(); }
static void stop_vlan_bm(void) { kr_vlan_bm_exit(); }
static void stop_list(void) { kr_list_exit(); }
static void stop_fsm(void) { kr_fsm_exit(); }

// The start steps in their order; 'code' is what a failure of the step passes
// to the unwinding, which undoes a step for code 0 and every code above its own.
struct kr_infra_step_t {
    uint32_t code;
    int (*start)(void);
    void (*stop)(void);
};

static constexpr kr_infra_step_t kr_infra_steps[] = {
    {1, start_cbuf, stop_cbuf},
    {2, start_log, stop_log},
    {3, start_pktlog, stop_pktlog},
    {4, start_heap, stop_heap},
    {5, start_mempool, stop_mempool},
    {6, start_int32_list, stop_int32_list},
    {7, start_vlan_bm, stop_vlan_bm},
    {8, start_list, stop_list},
    {12, start_fsm, stop_fsm},
};

int infra_module_init(void)
{
    for (const kr_infra_step_t &step : kr_infra_steps) {
        if (step.start() != 0) {
            infra_module_do_exit(step.code);
            return 1;
        }
    }
    return 0;
}

int infra_module_do_exit(uint32_t code)
{
    if (code > KR_INFRA_LAST_CODE) {
        KR_LOG(kr_debug_print_infra_module_init, KR_LVL_LOG,
               "PLFMESX_INTERNAL_ERR Invalid failure code %d given to infra_module_do_exit()\n", (int)code);
        return 1;
    }
    uint32_t from = code >= 9 && code <= 11 ? KR_INFRA_LAST_CODE : code;
    for (size_t i = std::size(kr_infra_steps); i-- > 0;) {
        const kr_infra_step_t &step = kr_infra_steps[i];
        if (from == 0 || from > step.code) step.stop();
    }
    if (code == 0) return 0;
    KR_LOG(kr_debug_print_infra_module_init, KR_LVL_LOG, "PLFMESX_INTERNAL_ERR infra_module_init failed code %d\n",
           (int)code);
    return 1;
}

int infra_module_exit(void)
{
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "infra_module_exit\n\n");
    infra_module_do_exit(0);
    return 0;
}

// ---- Text --------------------------------------------------------------------------------------

static char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

int kr_strncasecmp(const char *a, const char *b, uint32_t n)
{
    if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
    for (uint32_t i = 0; i < n; i++) {
        char ca = fold(a[i]);
        if (ca != fold(b[i])) return 1;
        if (ca == '\0') return 0;
    }
    return 0;
}
