// Named heaps over the platform heaps.
#include "krheap.h"
#include "kr_bytes.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "krlog.h"
#ifndef KR_DATAPATH
#include "kr_function_trace.h"
#endif

uint32_t kr_debug_print_krheap = KR_DEBUG_DEFAULT;

kr_heap_t *kr_infra_heap = KR_HEAP_NULL;
kr_heap_t *kr_agent_heap = KR_HEAP_NULL;

static kr_heap_t *heap_list = nullptr;
static kr_spinlock_t heap_list_lock;

// The dump cursor: the next block a continued dump reports, a live block or
// null. It changes under obj_base_lock (taken inside a heap lock) and is
// atomic so that a free can test it without that lock.
static std::atomic<kr_heap_block_t *> obj_base{nullptr};
static kr_spinlock_t obj_base_lock;

static std::once_flag heap_locks_once;
static bool heap_locks_made = false;

// Locks are made on first use so that a heap can be created before
// kr_heap_init runs (a test, a tool).
static void heap_locks_ready(void)
{
    std::call_once(heap_locks_once, [] {
        kr_spin_init(&heap_list_lock, "rix_kr_heap_init");
        kr_spin_init(&obj_base_lock, "rix_kr_heap_init");
        heap_locks_made = true;
    });
}

// They go with the code that made them: a module unloaded by its host would
// otherwise leave them behind at every load.
static struct heap_locks_release {
    ~heap_locks_release()
    {
        if (!heap_locks_made) return;
        kr_spin_destroy(&obj_base_lock);
        kr_spin_destroy(&heap_list_lock);
    }
} heap_locks_release_at_unload;

// Counters are written under the heap lock but read by the walks under the
// list lock only.
static inline uint32_t ld32(const uint32_t &v)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(v)).load(std::memory_order_relaxed);
}

static inline uint64_t ld64(const uint64_t &v)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(v)).load(std::memory_order_relaxed);
}

static inline void add32(uint32_t &v, uint32_t d)
{
    std::atomic_ref<uint32_t>(v).fetch_add(d, std::memory_order_relaxed);
}

static inline void sub32(uint32_t &v, uint32_t d)
{
    std::atomic_ref<uint32_t>(v).fetch_sub(d, std::memory_order_relaxed);
}

static inline void inc64(uint64_t &v)
{
    std::atomic_ref<uint64_t>(v).fetch_add(1, std::memory_order_relaxed);
}

// Bytes of the platform heap that a block of 'size' data bytes takes; 0 when
// that does not fit the platform's 32-bit sizes.
static uint32_t block_bytes(uint32_t size)
{
    uint64_t data = size < 4 ? 4 : size;
    uint64_t total = sizeof(kr_heap_block_t) + ((data + 3) & ~(uint64_t)3) + 4;
    return total > UINT32_MAX ? 0 : (uint32_t)total;
}

static uint8_t *block_data(kr_heap_block_t *base) { return reinterpret_cast<uint8_t *>(base + 1); }

static kr_heap_block_t *block_of(void *ptr)
{
    return reinterpret_cast<kr_heap_block_t *>(static_cast<uint8_t *>(ptr) - sizeof(kr_heap_block_t));
}

// The red-zone word right behind the data; unaligned when size % 4 != 0.
struct __attribute__((packed)) kr_heap_end_t {
    uint32_t redzone;
};

static kr_heap_end_t *end_of(kr_heap_block_t *base)
{
    return reinterpret_cast<kr_heap_end_t *>(block_data(base) + base->size);
}

// One line of a listing: to the log file behind its time prefix. The data
// path has no log file; its listing goes to its log.
static void list_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void list_line(const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
#ifdef KR_DATAPATH
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "%s\n", text);
#else
    kr_log_file_printf("%s\n", text);
#endif
}

// ---- Heap list ------------------------------------------------------------

kr_heap_t *kr_heap_find_internal(const char *name)
{
    if (KR_ASSERT_FAILS(kr_spin_is_locked(&heap_list_lock))) return KR_HEAP_NULL;
    for (kr_heap_t *hp = heap_list; hp != nullptr; hp = hp->next) {
        if (strncmp(hp->name, name, KR_HEAP_NAME_SIZE) == 0) return hp;
    }
    return KR_HEAP_NULL;
}

kr_heap_t *kr_heap_find(const char *name)
{
    if (KR_ASSERT_FAILS(name != NULL)) return KR_HEAP_NULL;
    heap_locks_ready();
    kr_spin_lock(&heap_list_lock);
    kr_heap_t *hp = kr_heap_find_internal(name);
    kr_spin_unlock(&heap_list_lock);
    return hp;
}

static kr_heap_t *find_next_locked(kr_heap_t *heap)
{
    if (heap == KR_HEAP_NULL) return heap_list;
    for (kr_heap_t *hp = heap_list; hp != nullptr; hp = hp->next) {
        if (hp == heap) return hp->next;
    }
    return KR_HEAP_NULL;
}

kr_heap_t *kr_heap_find_next(kr_heap_t *heap)
{
    heap_locks_ready();
    kr_spin_lock(&heap_list_lock);
    kr_heap_t *hp = find_next_locked(heap);
    kr_spin_unlock(&heap_list_lock);
    return hp;
}

static void heap_unlink_locked(kr_heap_t *hp)
{
    if (hp->prev == nullptr) return;   // not in the list
    *hp->prev = hp->next;
    if (hp->next != nullptr) hp->next->prev = hp->prev;
    hp->next = nullptr;
    hp->prev = nullptr;
}

// ---- Create and destroy ---------------------------------------------------

kr_heap_t *kr_heap_create(const char *name, uint32_t min_bytes, uint32_t max_bytes)
{
    if (KR_ASSERT_FAILS(name != NULL)) return KR_HEAP_NULL;
    if (KR_ASSERT_FAILS(strlen(name) <= (KR_HEAP_NAME_SIZE - 1))) return KR_HEAP_NULL;
    if (KR_ASSERT_FAILS(max_bytes > 0)) return KR_HEAP_NULL;
    heap_locks_ready();

    const uint32_t hdr = sizeof(kr_heap_t);
    uint32_t initial = min_bytes > UINT32_MAX - hdr ? UINT32_MAX : min_bytes + hdr;
    uint32_t maximum = max_bytes > UINT32_MAX - hdr ? UINT32_MAX : max_bytes + hdr;
    void *ph = kr_platform_heap_create(name, initial, maximum);
    if (ph == nullptr) {
        KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR, "kr_heap_create: can't allocate heap\n");
        return KR_HEAP_NULL;
    }
    KR_LOG(kr_debug_print_krheap, KR_LVL_DEBUG, "Allocating hp structure size %d\n", (int)hdr);
    kr_heap_t *hp = static_cast<kr_heap_t *>(kr_platform_heap_alloc(ph, hdr));
    if (hp == nullptr) {
        KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR, "kr_heap_create: can't allocate %d bytes\n", (int)hdr);
        kr_platform_heap_destroy(ph);
        return KR_HEAP_NULL;
    }
    memset(static_cast<void *>(hp), 0, sizeof *hp);
    hp->max_obj = max_bytes;
    hp->max_bytes = max_bytes;
    hp->min_bytes = min_bytes;
    memcpy(hp->name, name, strnlen(name, KR_HEAP_NAME_SIZE - 1));
    hp->platform_heap = ph;

    kr_spin_lock(&heap_list_lock);
    if (kr_heap_find_internal(name) != KR_HEAP_NULL) {
        kr_spin_unlock(&heap_list_lock);
        KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR, "Heap %s already exists; can't create\n", name);
        kr_platform_heap_free(ph, hp);
        kr_platform_heap_destroy(ph);
        return KR_HEAP_NULL;
    }
    kr_spin_init(&hp->lock, "rix_kr_heap_create");
    hp->blocks = nullptr;
    hp->next = heap_list;
    hp->prev = &heap_list;
    if (heap_list != nullptr) heap_list->prev = &hp->next;
    heap_list = hp;
    kr_spin_unlock(&heap_list_lock);
    return hp;
}

// A dump must not go on into blocks that are about to be released.
static void cursor_forget_heap(kr_heap_t *hp)
{
    kr_spin_lock(&obj_base_lock);
    kr_heap_block_t *b = obj_base.load(std::memory_order_relaxed);
    if (b != nullptr && b->heap == hp) obj_base.store(nullptr, std::memory_order_relaxed);
    kr_spin_unlock(&obj_base_lock);
}

void kr_heap_destroy_internal(kr_heap_t *hp)
{
    KR_LOG(kr_debug_print_krheap, KR_LVL_DEBUG, "Destroying heap %s\n", hp->name);
    cursor_forget_heap(hp);
    void *ph = hp->platform_heap;
    // The user-space platform heap does not own its blocks, so release them
    // one by one; the data path's heap would release them with itself.
    kr_heap_block_t *base = hp->blocks;
    while (base != nullptr) {
        kr_heap_block_t *next = base->next;
        base->magic = 0;
        kr_platform_heap_free(ph, base);
        base = next;
    }
    hp->blocks = nullptr;
    kr_spin_destroy(&hp->lock);
    kr_platform_heap_free(ph, hp);
    kr_platform_heap_destroy(ph);
}

int kr_heap_destroy(kr_heap_t *hp, int force)
{
    if (KR_ASSERT_FAILS(hp != KR_HEAP_NULL)) return -1;
    heap_locks_ready();
    uint32_t objects = ld32(hp->objects), bytes = ld32(hp->bytes);
    if (objects != 0 || bytes != 0) {
        KR_LOG(kr_debug_print_krheap, KR_LVL_WARNING, "Heap %s has %d unfreed objects, %d bytes\n", hp->name,
               (int)objects, (int)bytes);
        if (!force) return -1;
        kr_spin_lock(&hp->lock);
        for (kr_heap_block_t *b = hp->blocks; b != nullptr; b = b->next) {
            KR_LOG(kr_debug_print_krheap, KR_LVL_WARNING, "Heap %s, bytes %d caller %s line %d\n", hp->name,
                   (int)b->size, b->caller_pc, (int)b->caller_line);
        }
        kr_spin_unlock(&hp->lock);
    }
    kr_spin_lock(&heap_list_lock);
    heap_unlink_locked(hp);
    kr_spin_unlock(&heap_list_lock);
    kr_heap_destroy_internal(hp);
    return 0;
}

// ---- Allocate -------------------------------------------------------------

// Inlined into its two callers, so that a stack taken here starts in the
// public entry point whatever the optimisation. Messages are logged after the
// lock is released: the log path may itself allocate.
static inline __attribute__((always_inline)) void *heap_alloc(kr_heap_t *hp, uint32_t size, const char *caller_pc,
                                                              uint32_t caller_line, bool wait)
{
    if (KR_ASSERT_FAILS(hp != KR_HEAP_NULL)) return nullptr;
    void *trace[KR_HEAP_TRACE_DEPTH];
    uint32_t trace_count = 0;
#ifndef KR_DATAPATH
    if (!wait && (__atomic_load_n(&kr_debug_print_krheap, __ATOMIC_RELAXED) & KR_HEAP_RECORD_STACKS) != 0) {
        uint32_t count = 0;
        void **taken = kr_get_function_trace(&count);
        if (taken == nullptr) {
            kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "kr_get_function_trace ERROR\n");
        } else {
            trace_count = count < KR_HEAP_TRACE_DEPTH ? count : KR_HEAP_TRACE_DEPTH;
            memcpy(trace, taken, trace_count * sizeof(void *));
        }
    }
#endif

    kr_spin_lock(&hp->lock);
    kr_heap_block_t *base = nullptr;
    // In 64 bits: a size near 2^32 must not wrap past the limit.
    bool over_limit = (uint64_t)size + ld32(hp->bytes) >= hp->max_bytes;
    if (!over_limit) {
        if (uint32_t total = block_bytes(size); total != 0) {
            void *mem = wait ? kr_platform_heap_alloc_wait(hp->platform_heap, total)
                             : kr_platform_heap_alloc(hp->platform_heap, total);
            base = static_cast<kr_heap_block_t *>(mem);
        }
    }
    if (base == nullptr) {
        add32(hp->denied, 1);
        add32(hp->denied_bytes, size);
        kr_spin_unlock(&hp->lock);
        if (over_limit) {
            KR_LOG(kr_debug_print_krheap, KR_LVL_DEBUG, "Can't allocate any more bytes on heap %s\n", hp->name);
        }
        return nullptr;
    }
    (void)KR_ASSERT_FAILS(kr_spin_is_locked(&((hp)->lock)));

    memset(static_cast<void *>(base), 0, sizeof *base);
    base->caller_line = caller_line;
    if (caller_pc != nullptr) memcpy(base->caller_pc, caller_pc, strnlen(caller_pc, KR_HEAP_CALLER_PC_SIZE - 1));
    memcpy(base->trace, trace, trace_count * sizeof(void *));
    base->trace_count = trace_count;
    base->magic = KR_HEAP_BLOCKMAGIC;
    base->size = size;
    base->heap = hp;
    end_of(base)->redzone = KR_HEAP_REDZONE;
    base->next = hp->blocks;
    base->prev = &hp->blocks;
    if (hp->blocks != nullptr) hp->blocks->prev = &base->next;
    hp->blocks = base;
    add32(hp->objects, 1);
    add32(hp->bytes, size);
    kr_spin_unlock(&hp->lock);
    return block_data(base);
}

__attribute__((noinline)) void *kr_heap_alloc_internal(kr_heap_t *heap, uint32_t size, const char *caller_pc,
                                                       uint32_t caller_line)
{
    return heap_alloc(heap, size, caller_pc, caller_line, false);
}

void *kr_heap_alloc_wait(kr_heap_t *heap, uint32_t size)
{
    return heap_alloc(heap, size, "", 0, true);
}

// ---- Free and check -------------------------------------------------------

enum block_fault { BLOCK_SOUND, BLOCK_BAD_MAGIC, BLOCK_BAD_REDZONE, BLOCK_WRONG_HEAP };

// What a failed check reports, copied so that it can be logged without the
// heap lock.
struct block_report {
    block_fault fault;
    void *ptr;
    void *where;        // header or red-zone address
    uint32_t size;
    uint32_t value;     // the magic or red-zone word found
    kr_heap_t *owner;
    uint32_t caller_line;
    char caller_pc[KR_HEAP_CALLER_PC_SIZE];
};

// The checks shared by the free and the check: the first that fails is
// counted in 'hp' and described in 'r'.
static block_fault block_check(kr_heap_t *hp, void *ptr, block_report *r)
{
    kr_heap_block_t *base = block_of(ptr);
    r->ptr = ptr;
    r->size = base->size;
    r->owner = base->heap;
    r->caller_line = base->caller_line;
    memcpy(r->caller_pc, base->caller_pc, sizeof r->caller_pc);
    r->caller_pc[sizeof r->caller_pc - 1] = '\0';   // a damaged header need not hold a NUL
    r->fault = BLOCK_SOUND;
    if (base->magic != KR_HEAP_BLOCKMAGIC) {
        (void)KR_ASSERT_FAILS(base->magic == KR_HEAP_BLOCKMAGIC);
        inc64(hp->bad_magic);
        r->fault = BLOCK_BAD_MAGIC;
        r->where = base;
        r->value = base->magic;
        return r->fault;
    }
    const kr_heap_end_t *endp = end_of(base);
    if (endp->redzone != KR_HEAP_REDZONE) {
        (void)KR_ASSERT_FAILS(endp->redzone == KR_HEAP_REDZONE);
        inc64(hp->bad_redzone);
        r->fault = BLOCK_BAD_REDZONE;
        r->where = (void *)endp;
        r->value = endp->redzone;
        return r->fault;
    }
    if (base->heap != hp) {
        (void)KR_ASSERT_FAILS(base->heap == hp);
        inc64(hp->wrong_heap);
        r->fault = BLOCK_WRONG_HEAP;
    }
    return r->fault;
}

static void block_report_log(kr_heap_t *hp, const block_report *r)
{
    switch (r->fault) {
    case BLOCK_SOUND:
        break;
    case BLOCK_BAD_MAGIC:
        KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR,
               "Bad magic for pointer %p base %p size %d, value %08x heap user[%s]\n", r->ptr, r->where, (int)r->size,
               r->value, hp->name);
        KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR, "Allocation done at - caller_line %u caller_pc %s \n",
               r->caller_line, r->caller_pc);
        break;
    case BLOCK_BAD_REDZONE:
        KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR,
               "Bad red zone for pointer %p redzone %p size %d, value %08x heap user[%s] \t\t\n", r->ptr, r->where,
               (int)r->size, r->value, hp->name);
        KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR, "Bad red zone - caller_line %u caller_pc %s \n", r->caller_line,
               r->caller_pc);
        break;
    case BLOCK_WRONG_HEAP:
        KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR, "Wrong heap for pointer %p heap %p expected %p size %d\n", r->ptr,
               (void *)r->owner, (void *)hp, (int)r->size);
        break;
    }
}

void kr_heap_free(kr_heap_t *hp, void *ptr)
{
    if (KR_ASSERT_FAILS(hp != KR_HEAP_NULL)) return;
    kr_spin_lock(&hp->lock);
    if (ptr == nullptr) {
        (void)KR_ASSERT_FAILS(ptr != NULL);
        inc64(hp->null_frees);
        kr_spin_unlock(&hp->lock);
        return;
    }
    block_report r;
    if (block_check(hp, ptr, &r) != BLOCK_SOUND) {
        kr_spin_unlock(&hp->lock);
        block_report_log(hp, &r);
        return;
    }
    kr_heap_block_t *base = block_of(ptr);
    sub32(hp->objects, 1);
    sub32(hp->bytes, base->size);
    // Only a dump of this heap, which holds this heap's lock, can put the
    // cursor on one of its blocks, so the unlocked test is enough.
    if (obj_base.load(std::memory_order_relaxed) == base) {
        kr_spin_lock(&obj_base_lock);
        if (obj_base.load(std::memory_order_relaxed) == base) obj_base.store(base->next, std::memory_order_relaxed);
        kr_spin_unlock(&obj_base_lock);
    }
    *base->prev = base->next;
    if (base->next != nullptr) base->next->prev = base->prev;
    base->magic = 0;   // a second free of it is caught
    kr_platform_heap_free(hp->platform_heap, base);
    kr_spin_unlock(&hp->lock);
}

int kr_heap_pointer_check(kr_heap_t *hp, void *ptr)
{
    if (KR_ASSERT_FAILS(hp != KR_HEAP_NULL)) return 1;
    if (KR_ASSERT_FAILS(ptr != NULL)) return 1;
    block_report r;
    if (block_check(hp, ptr, &r) == BLOCK_SOUND) return 0;
    block_report_log(hp, &r);
    return 1;
}

// ---- Init and exit --------------------------------------------------------

// The list starts empty with the process. Heaps made before this runs (the
// agent heap is made first of all) stay in it: dropping them would leave their
// links pointing into the list.
int kr_heap_init(void)
{
    heap_locks_ready();
    kr_heap_t *hp = kr_heap_create("infra", 20480, 102400);
    if (hp == KR_HEAP_NULL) {
        KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR, "Can't create infra heap(%d, %d)\n", 20480, 102400);
        return -1;
    }
    kr_infra_heap = hp;
    return 0;
}

int kr_heap_exit(int force)
{
    heap_locks_ready();
    if (kr_infra_heap != KR_HEAP_NULL) {
        kr_heap_destroy(kr_infra_heap, 1);
        kr_infra_heap = KR_HEAP_NULL;
    }
    kr_spin_lock(&heap_list_lock);
    if (heap_list == nullptr) {
        kr_spin_unlock(&heap_list_lock);
        return 0;
    }
    KR_LOG(kr_debug_print_krheap, KR_LVL_ERROR, "heap_exit: Heaps still exist!\n");
    for (kr_heap_t *hp = heap_list; hp != nullptr; hp = hp->next) {
        KR_LOG(kr_debug_print_krheap, KR_LVL_WARNING, "Heap %s, objects %d, bytes %d\n", hp->name,
               (int)ld32(hp->objects), (int)ld32(hp->bytes));
    }
    if (!force) {
        kr_spin_unlock(&heap_list_lock);
        return -1;
    }
    while (heap_list != nullptr) {
        kr_heap_t *hp = heap_list;
        heap_unlink_locked(hp);
        if (hp == kr_agent_heap) kr_agent_heap = KR_HEAP_NULL;
        kr_heap_destroy_internal(hp);
    }
    kr_spin_unlock(&heap_list_lock);
    return 0;
}

// ---- Listing, statistics and dump -----------------------------------------

void kr_heap_list_heaps(void)
{
    heap_locks_ready();
    kr_spin_lock(&heap_list_lock);
    list_line("      Heap Name   Objs  ObjBytes Denied  DenBytes    Min    Max MaxObj");
    for (kr_heap_t *hp = heap_list; hp != nullptr; hp = hp->next) {
        list_line("%15s %6d %9d %6d %9d %6d %6d %6d", hp->name, (int)ld32(hp->objects), (int)ld32(hp->bytes),
                  (int)ld32(hp->denied), (int)ld32(hp->denied_bytes), (int)hp->min_bytes, (int)hp->max_bytes,
                  (int)hp->max_obj);
        const struct { const uint64_t *count; const char *what; } damage[] = {
            {&hp->null_frees, "null"},
            {&hp->bad_magic, "bad magic"},
            {&hp->bad_redzone, "bad redzone"},
            {&hp->wrong_heap, "wrong heap"},
        };
        for (const auto &d : damage) {
            uint64_t n = ld64(*d.count);
            if (n != 0) list_line("Attempted to check or free %lld %s pointers", (long long)n, d.what);
        }
    }
    kr_spin_unlock(&heap_list_lock);
}

void kr_heap_fill_stats(kr_heap_t *hp, uint8_t *rec)
{
    const uint64_t values[] = {
        ld32(hp->objects),    ld32(hp->bytes),     ld32(hp->denied),      ld32(hp->denied_bytes),
        hp->max_obj,          hp->max_bytes,       hp->min_bytes,         ld64(hp->null_frees),
        ld64(hp->bad_magic),  ld64(hp->bad_redzone), ld64(hp->wrong_heap),
    };
    static_assert(sizeof values == KR_HEAP_STATS_NAME_OFF);
    for (size_t i = 0; i < std::size(values); i++) kr_put_le64(rec + 8 * i, values[i]);
    kr_put_text(rec + KR_HEAP_STATS_NAME_OFF, KR_HEAP_NAME_SIZE, hp->name);
}

int kr_heap_stats_next(uint8_t *rec)
{
    if (rec == nullptr) return 2;
    char name[KR_HEAP_NAME_SIZE + 1];
    memcpy(name, rec + KR_HEAP_STATS_NAME_OFF, KR_HEAP_NAME_SIZE);
    name[KR_HEAP_NAME_SIZE] = '\0';   // the record comes from outside
    heap_locks_ready();
    kr_spin_lock(&heap_list_lock);
    kr_heap_t *hp = find_next_locked(kr_heap_find_internal(name));
    if (hp != nullptr) kr_heap_fill_stats(hp, rec);
    kr_spin_unlock(&heap_list_lock);
    return hp == nullptr ? 3 : 0;
}

static void dump_entry(uint8_t *e, kr_heap_block_t *b)
{
    kr_put_le32(e + KR_HEAP_DUMP_E_SIZE, b->size);
    kr_put_le32(e + KR_HEAP_DUMP_E_LINE, b->caller_line);
    kr_put_text(e + KR_HEAP_DUMP_E_PC, KR_HEAP_CALLER_PC_SIZE, b->caller_pc);
#ifndef KR_DATAPATH
    if (b->trace_count != 0) {
        char **texts = kr_get_function_trace_symbols(b->trace, b->trace_count);
        if (texts != nullptr) {
            if (b->trace_count > 2) kr_put_text(e + KR_HEAP_DUMP_E_SYM3, KR_HEAP_DUMP_SYM_SIZE, texts[2]);
            if (b->trace_count > 3) kr_put_text(e + KR_HEAP_DUMP_E_SYM4, KR_HEAP_DUMP_SYM_SIZE, texts[3]);
            free(texts);
        }
    }
#endif
    kr_put_text(e + KR_HEAP_DUMP_E_HEAP, KR_HEAP_NAME_SIZE, b->heap->name);
}

void kr_dump_heap_info(kr_heap_t *hp, uint8_t *rec)
{
    if (hp == KR_HEAP_NULL || rec == nullptr) {
        kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "%s: NULL pointer\n", "kr_dump_heap_info");
        return;
    }
    heap_locks_ready();
    kr_spin_lock(&hp->lock);
    kr_spin_lock(&obj_base_lock);
    kr_heap_block_t *b;
    if (kr_get_le32(rec) > KR_HEAP_DUMP_BATCH - 1) {
        b = obj_base.load(std::memory_order_relaxed);
        // A cursor left on another heap's blocks (another dump ran meanwhile)
        // cannot be walked under this heap's lock: this dump ends.
        if (b != nullptr && b->heap != hp) b = nullptr;
    } else {
        b = hp->blocks;
    }
    uint32_t n = 0;
    for (; b != nullptr && n < KR_HEAP_DUMP_BATCH; b = b->next, n++) {
        dump_entry(rec + KR_HEAP_DUMP_HDR_SIZE + n * KR_HEAP_DUMP_ENTRY_SIZE, b);
    }
    if (n != 0) obj_base.store(b, std::memory_order_relaxed);
    kr_spin_unlock(&obj_base_lock);
    kr_spin_unlock(&hp->lock);
    kr_put_le32(rec, n);
}

// ---- The agent's shared heap ----------------------------------------------

int kr_agent_heap_init(void)
{
    kr_agent_heap = kr_heap_create("agent", 102400, 1024000);
    if (kr_agent_heap == KR_HEAP_NULL) {
        printf("Failed heap init\n");
        return -1;
    }
    return 0;
}

int kr_agent_heap_exit(void)
{
    if (KR_ASSERT_FAILS(kr_agent_heap != KR_HEAP_NULL)) return -1;
    kr_heap_destroy(kr_agent_heap, 1);
    kr_agent_heap = KR_HEAP_NULL;
    return 0;
}
