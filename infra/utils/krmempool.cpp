// Memory pools over whole platform pages.
#include "krmempool.h"
#include "kr_bytes.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "krlog.h"

uint32_t kr_debug_print_krmempool = KR_DEBUG_DEFAULT;

static kr_mempool_t *mempool_list = nullptr;
static kr_spinlock_t mempool_list_lock;
static std::once_flag mempool_list_once;
static bool mempool_list_lock_made = false;

// Made on first use so that a pool can be created before kr_mempool_init.
static void list_lock_ready(void)
{
    std::call_once(mempool_list_once, [] {
        kr_spin_init(&mempool_list_lock, "rix_kr_mempool_init");
        mempool_list_lock_made = true;
    });
}

// Goes with the code that made it, as the heap's list locks do.
static struct list_lock_release {
    ~list_lock_release()
    {
        if (mempool_list_lock_made) kr_spin_destroy(&mempool_list_lock);
    }
} list_lock_release_at_unload;

// The counters change under the pool lock but are read without it (the
// waiting allocation's growth test, the listings).
static inline uint32_t ld32(const uint32_t &v)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(v)).load(std::memory_order_relaxed);
}

static inline void st32(uint32_t &v, uint32_t x)
{
    std::atomic_ref<uint32_t>(v).store(x, std::memory_order_relaxed);
}

// Every writer holds the pool lock: a plain read and an atomic store suffice,
// without a locked read-modify-write per object.
static inline void add32(uint32_t &v, uint32_t d) { st32(v, ld32(v) + d); }

static inline void sub32(uint32_t &v, uint32_t d) { st32(v, ld32(v) - d); }

// A free object's first word is its free-list link.
static void *link_get(void *obj)
{
    void *next;
    memcpy(&next, obj, sizeof next);
    return next;
}

static void link_set(void *obj, void *next) { memcpy(obj, &next, sizeof next); }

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

// ---- Pool list ------------------------------------------------------------

int kr_mempool_init(void)
{
    if (sizeof(kr_mempool_t) >= kr_platform_page_size()) {
        KR_LOG(kr_debug_print_krmempool, KR_LVL_ERROR, "Mempool structure (%d) is larger than a page (%d)\n",
               (int)sizeof(kr_mempool_t), (int)kr_platform_page_size());
        return -1;
    }
    // The list starts empty with the process; pools made before this runs
    // stay in it, since dropping them would leave their links pointing into it.
    list_lock_ready();
    return 0;
}

int kr_mempool_exit(void)
{
    list_lock_ready();
    kr_spin_lock(&mempool_list_lock);
    int rc = 0;
    if (mempool_list != nullptr) {
        KR_LOG(kr_debug_print_krmempool, KR_LVL_ERROR, "mempool_exit: Memory pools still exist!\n");
        for (kr_mempool_t *mp = mempool_list; mp != nullptr; mp = mp->next) {
            KR_LOG(kr_debug_print_krmempool, KR_LVL_WARNING, "Memory pool %s, pages %d, objects %d\n", mp->name,
                   (int)ld32(mp->total_pages), (int)ld32(mp->total_objects));
        }
        rc = -1;
    }
    kr_spin_unlock(&mempool_list_lock);
    return rc;
}

kr_mempool_t *kr_mempool_find_internal(const char *name)
{
    if (KR_ASSERT_FAILS(kr_spin_is_locked(&mempool_list_lock))) return nullptr;
    for (kr_mempool_t *mp = mempool_list; mp != nullptr; mp = mp->next) {
        if (strncmp(mp->name, name, KR_MEMPOOL_NAME_SIZE) == 0) return mp;
    }
    return nullptr;
}

kr_mempool_t *kr_mempool_find(const char *name)
{
    if (KR_ASSERT_FAILS(name != NULL)) return nullptr;
    list_lock_ready();
    kr_spin_lock(&mempool_list_lock);
    kr_mempool_t *mp = kr_mempool_find_internal(name);
    kr_spin_unlock(&mempool_list_lock);
    return mp;
}

static kr_mempool_t *find_next_locked(kr_mempool_t *pool)
{
    if (pool == nullptr) return mempool_list;
    for (kr_mempool_t *mp = mempool_list; mp != nullptr; mp = mp->next) {
        if (mp == pool) return mp->next;
    }
    return nullptr;
}

kr_mempool_t *kr_mempool_find_next(kr_mempool_t *pool)
{
    list_lock_ready();
    kr_spin_lock(&mempool_list_lock);
    kr_mempool_t *mp = find_next_locked(pool);
    kr_spin_unlock(&mempool_list_lock);
    return mp;
}

// ---- Create and destroy ---------------------------------------------------

uint32_t kr_mempool_adjust_object_size(uint32_t size)
{
    uint32_t adjusted;
    if (size <= 7) {
        adjusted = KR_MEMPOOL_MIN_OBJECT;
    } else if (size > UINT32_MAX - 15) {
        adjusted = UINT32_MAX & ~15u;   // yields no object; never wraps to a small size
    } else {
        adjusted = (size + 15) & ~15u;
    }
    KR_LOG(kr_debug_print_krmempool, KR_LVL_DEBUG, "adjusted object size %d to %d\n", (int)size, (int)adjusted);
    return adjusted;
}

kr_mempool_t *kr_mempool_create(const char *name, uint32_t object_size)
{
    if (KR_ASSERT_FAILS(name != NULL)) return nullptr;
    if (KR_ASSERT_FAILS(object_size > 0)) return nullptr;
    if (KR_ASSERT_FAILS(strlen(name) <= (KR_MEMPOOL_NAME_SIZE - 1))) return nullptr;
    kr_mempool_t *mp = nullptr;
    if (KR_ASSERT_FAILS(sizeof *mp < kr_platform_page_size())) return nullptr;
    list_lock_ready();

    uint32_t size = kr_mempool_adjust_object_size(object_size);
    mp = static_cast<kr_mempool_t *>(kr_platform_alloc_page_sleep());
    if (mp == nullptr) {
        KR_LOG(kr_debug_print_krmempool, KR_LVL_ERROR, "kr_mempool_create: can't allocated %d bytes\n",
               (int)sizeof *mp);
        return nullptr;
    }
    memset(static_cast<void *>(mp), 0, sizeof *mp);
    mp->object_size = size;
    mp->page_size = kr_platform_page_size();
    mp->objects_per_page = mp->page_size / size;
    mp->max = KR_MEMPOOL_DEFAULT_MAX;
    mp->lwm = KR_MEMPOOL_DEFAULT_LWM;
    memcpy(mp->name, name, strnlen(name, KR_MEMPOOL_NAME_SIZE - 1));
    mp->free_head = nullptr;
    mp->free_tail = &mp->free_head;
    mp->pages = nullptr;

    kr_spin_lock(&mempool_list_lock);
    if (kr_mempool_find_internal(name) != nullptr) {
        kr_spin_unlock(&mempool_list_lock);
        KR_LOG(kr_debug_print_krmempool, KR_LVL_ERROR, "Memory pool %s already exists; can't create\n", name);
        kr_platform_free_page(mp);
        return nullptr;
    }
    kr_spin_init(&mp->lock, "rix_kr_mempool_create");
    mp->next = mempool_list;
    mp->prev = &mempool_list;
    if (mempool_list != nullptr) mempool_list->prev = &mp->next;
    mempool_list = mp;
    kr_spin_unlock(&mempool_list_lock);
    return mp;
}

int kr_mempool_destroy(kr_mempool_t *mp)
{
    list_lock_ready();
    kr_spin_lock(&mempool_list_lock);
    if (mp->prev != nullptr) {
        *mp->prev = mp->next;
        if (mp->next != nullptr) mp->next->prev = mp->prev;
        mp->next = nullptr;
        mp->prev = nullptr;
    }
    kr_spin_unlock(&mempool_list_lock);

    if (mp->avail_objects != mp->total_objects) {
        (void)KR_ASSERT_FAILS(mp->avail_objects == mp->total_objects);
        KR_LOG(kr_debug_print_krmempool, KR_LVL_ERROR, "Memory pool %d has %d unfreed objects\n",
               (int)mp->total_objects, (int)(mp->total_objects - mp->avail_objects));
        KR_LOG(kr_debug_print_krmempool, KR_LVL_ERROR, "Memory pool name %s\n", mp->name);
    }
    kr_spin_lock(&mp->lock);
    while (mp->pages != nullptr) {
        kr_mempool_page_t *page = mp->pages;
        mp->pages = page->next;
        if (page->next != nullptr) page->next->prev = &mp->pages;
        KR_LOG(kr_debug_print_krmempool, KR_LVL_DEBUG, "Freeing page %p\n", (void *)page);
        sub32(mp->total_pages, 1);
        sub32(mp->total_objects, page->count);
        kr_platform_free_page(page);
    }
    if (mp->total_pages != 0) {
        (void)KR_ASSERT_FAILS(mp->total_pages == 0);
        KR_LOG(kr_debug_print_krmempool, KR_LVL_ERROR, "Memory pool has unfreed pages %d\n", (int)mp->total_pages);
    }
    if (mp->total_objects != 0) {
        (void)KR_ASSERT_FAILS(mp->total_objects == 0);
        KR_LOG(kr_debug_print_krmempool, KR_LVL_ERROR, "Memory pool has unfreed objects %d\n",
               (int)mp->total_objects);
    }
    st32(mp->avail_objects, 0);
    mp->free_head = nullptr;
    mp->free_tail = &mp->free_head;
    kr_spin_unlock(&mp->lock);
    kr_spin_destroy(&mp->lock);
    kr_platform_free_page(mp);
    return 0;
}

// ---- Pages ----------------------------------------------------------------

// Appends 'obj' to the free list; the pool lock is held.
static void free_list_append(kr_mempool_t *mp, void *obj)
{
    link_set(obj, nullptr);
    link_set(mp->free_tail, obj);
    mp->free_tail = static_cast<void **>(obj);
    add32(mp->avail_objects, 1);
}

int kr_mempool_add_page(kr_mempool_t *mp, void *page)
{
    KR_LOG(kr_debug_print_krmempool, KR_LVL_DEBUG, "Adding page header %p length %d\n", page,
           (int)KR_MEMPOOL_PAGE_HDR_SIZE);
    uint32_t bytesleft = mp->page_size - KR_MEMPOOL_PAGE_HDR_SIZE;
    uint32_t objectsize = mp->object_size;
    uint8_t *obj = static_cast<uint8_t *>(page) + KR_MEMPOOL_PAGE_HDR_SIZE;
    // A page without an object would be kept for nothing, and the growth
    // loops would take page after page: it is refused.
    if (KR_ASSERT_FAILS(bytesleft > objectsize)) return -1;

    kr_mempool_page_t *hdr = static_cast<kr_mempool_page_t *>(page);
    KR_LOG(kr_debug_print_krmempool, KR_LVL_DEBUG, "Adding page %p, objectsize %d, bytesleft %d\n", (void *)obj,
           (int)objectsize, (int)bytesleft);
    hdr->first = obj;
    uint32_t count = 0;
    while (bytesleft > objectsize) {
        free_list_append(mp, obj);
        add32(mp->total_objects, 1);
        obj += objectsize;
        bytesleft -= objectsize;
        count++;
    }
    hdr->count = count;
    hdr->next = mp->pages;
    hdr->prev = &mp->pages;
    if (mp->pages != nullptr) mp->pages->prev = &hdr->next;
    mp->pages = hdr;
    add32(mp->total_pages, 1);
    return 0;
}

void kr_mempool_alloc_add_one_page(kr_mempool_t *mp)
{
    if (KR_ASSERT_FAILS(kr_spin_is_locked(&((mp)->lock)))) return;
    if (mp->total_objects >= mp->max) return;
    KR_LOG(kr_debug_print_krmempool, KR_LVL_DEBUG, "Attempting to allocate a page of size %d\n",
           (int)mp->page_size);
    void *page = kr_platform_alloc_page();
    KR_LOG(kr_debug_print_krmempool, KR_LVL_DEBUG, "Allocated page %p\n", page);
    if (page == nullptr) return;
    if (kr_mempool_add_page(mp, page) != 0) kr_platform_free_page(page);
}

int kr_mempool_alloc_add_pages(kr_mempool_t *mp, uint32_t target)
{
    if (target == 0) target = ld32(mp->lwm);
    while (ld32(mp->avail_objects) < target && ld32(mp->total_objects) < ld32(mp->max)) {
        void *page = kr_platform_alloc_page_sleep();
        if (page == nullptr) {
            KR_LOG(kr_debug_print_krmempool, KR_LVL_WARNING, "alloc_add_pages() can't allocate any more pages!\n");
            break;
        }
        kr_spin_lock(&mp->lock);
        if (mp->total_objects >= mp->max) {
            kr_spin_unlock(&mp->lock);
            KR_LOG(kr_debug_print_krmempool, KR_LVL_WARNING, "alloc_add_pages someone else allocated objects!\n");
            kr_platform_free_page(page);
            break;
        }
        int rc = kr_mempool_add_page(mp, page);
        kr_spin_unlock(&mp->lock);
        if (rc != 0) {
            kr_platform_free_page(page);
            break;
        }
    }
    return 0;
}

int kr_mempool_prealloc(kr_mempool_t *mp, uint32_t count)
{
    KR_LOG(kr_debug_print_krmempool, KR_LVL_DEBUG, "kr_mempool_prealloc(%p, %d)\n", (void *)mp, (int)count);
    return kr_mempool_alloc_add_pages(mp, count);
}

// ---- Allocate and free ----------------------------------------------------

void *kr_mempool_alloc(kr_mempool_t *mp)
{
    kr_spin_lock(&mp->lock);
    if (mp->free_head == nullptr) kr_mempool_alloc_add_one_page(mp);
    void *obj = mp->free_head;
    if (obj != nullptr) {
        mp->free_head = link_get(obj);
        if (mp->free_head == nullptr) mp->free_tail = &mp->free_head;
        sub32(mp->avail_objects, 1);
    }
    kr_spin_unlock(&mp->lock);
    return obj;
}

void *kr_mempool_alloc_wait(kr_mempool_t *mp)
{
    if (ld32(mp->avail_objects) < ld32(mp->lwm)) kr_mempool_alloc_add_pages(mp, mp->objects_per_page);
    return kr_mempool_alloc(mp);
}

void kr_mempool_free(kr_mempool_t *mp, void *obj)
{
    kr_spin_lock(&mp->lock);
    free_list_append(mp, obj);
    kr_spin_unlock(&mp->lock);
}

uint32_t kr_mempool_alloc_n(kr_mempool_t *mp, void **out, uint32_t n)
{
    uint32_t got = 0;
    kr_spin_lock(&mp->lock);
    while (got < n) {
        if (mp->free_head == nullptr) kr_mempool_alloc_add_one_page(mp);
        void *obj = mp->free_head;
        if (obj == nullptr) break;
        mp->free_head = link_get(obj);
        if (mp->free_head == nullptr) mp->free_tail = &mp->free_head;
        out[got++] = obj;
    }
    sub32(mp->avail_objects, got);
    kr_spin_unlock(&mp->lock);
    return got;
}

void kr_mempool_free_n(kr_mempool_t *mp, void *const *objs, uint32_t n)
{
    if (n == 0) return;
    // The chain is linked outside the lock; only its splice needs it.
    for (uint32_t i = 0; i + 1 < n; i++) link_set(objs[i], objs[i + 1]);
    link_set(objs[n - 1], nullptr);
    kr_spin_lock(&mp->lock);
    link_set(mp->free_tail, objs[0]);
    mp->free_tail = static_cast<void **>(objs[n - 1]);
    add32(mp->avail_objects, n);
    kr_spin_unlock(&mp->lock);
}

// ---- Limits and callback --------------------------------------------------

int kr_mempool_set_max(kr_mempool_t *mp, uint32_t v)
{
    kr_spin_lock(&mp->lock);
    int rc = mp->min <= v ? 0 : -1;
    if (rc == 0) st32(mp->max, v);
    uint32_t min = mp->min;
    kr_spin_unlock(&mp->lock);
    if (rc != 0) KR_LOG(kr_debug_print_krmempool, KR_LVL_WARNING, "kr_mempool_set_max(%d) min %d\n", (int)v, (int)min);
    return rc;
}

int kr_mempool_set_min(kr_mempool_t *mp, uint32_t v)
{
    kr_spin_lock(&mp->lock);
    int rc = v <= mp->max ? 0 : -1;
    if (rc == 0) st32(mp->min, v);
    uint32_t max = mp->max;
    kr_spin_unlock(&mp->lock);
    if (rc != 0) KR_LOG(kr_debug_print_krmempool, KR_LVL_WARNING, "kr_mempool_set_min(%d) max %d\n", (int)v, (int)max);
    return rc;
}

int kr_mempool_set_hwm(kr_mempool_t *mp, uint32_t v)
{
    kr_spin_lock(&mp->lock);
    int rc = mp->lwm <= v && v <= mp->max ? 0 : -1;
    if (rc == 0) st32(mp->hwm, v);
    uint32_t lwm = mp->lwm, max = mp->max;
    kr_spin_unlock(&mp->lock);
    if (rc != 0) {
        KR_LOG(kr_debug_print_krmempool, KR_LVL_WARNING, "kr_mempool_set_hwm(%d) lwm %d max %d\n", (int)v, (int)lwm,
               (int)max);
    }
    return rc;
}

int kr_mempool_set_lwm(kr_mempool_t *mp, uint32_t v)
{
    kr_spin_lock(&mp->lock);
    int rc = v <= mp->max && v <= mp->hwm ? 0 : -1;
    if (rc == 0) st32(mp->lwm, v);
    uint32_t hwm = mp->hwm, max = mp->max;
    kr_spin_unlock(&mp->lock);
    if (rc != 0) {
        KR_LOG(kr_debug_print_krmempool, KR_LVL_WARNING, "kr_mempool_set_lwm(%d) hwm %d max %d\n", (int)v, (int)hwm,
               (int)max);
    }
    return rc;
}

int kr_mempool_register_notify(kr_mempool_t *mp, kr_mempool_notify_t notify, void *notify_data)
{
    if (KR_ASSERT_FAILS(notify != NULL)) return -1;
    if (KR_ASSERT_FAILS(mp->notify == NULL)) return -1;
    mp->notify = notify;
    mp->notify_data = notify_data;
    return 0;
}

int kr_mempool_unregister_notify(kr_mempool_t *mp, kr_mempool_notify_t notify, void *notify_data)
{
    int rc = 0;
    if (KR_ASSERT_FAILS(mp->notify == notify)) rc = -1;
    if (KR_ASSERT_FAILS(mp->notify_data == notify_data)) rc = -1;
    mp->notify = nullptr;
    mp->notify_data = nullptr;
    return rc;
}

int kr_mempool_maint(kr_mempool_t *)
{
    KR_LOG(kr_debug_print_krmempool, KR_LVL_WARNING, "kr_mempool_maint not yet implemented\n");
    return 0;
}

// ---- Listing and statistics -----------------------------------------------

void kr_mempool_list_pools(void)
{
    list_lock_ready();
    kr_spin_lock(&mempool_list_lock);
    list_line("      Pool Name  OSize  Pages    Min    Max    LWM    HWM  Total  Avail");
    for (kr_mempool_t *mp = mempool_list; mp != nullptr; mp = mp->next) {
        list_line("%15s %6d %6d %6d %6d %6d %6d %6d %6d", mp->name, (int)mp->object_size, (int)ld32(mp->total_pages),
                  (int)ld32(mp->min), (int)ld32(mp->max), (int)ld32(mp->lwm), (int)ld32(mp->hwm),
                  (int)ld32(mp->total_objects), (int)ld32(mp->avail_objects));
    }
    kr_spin_unlock(&mempool_list_lock);
}

void kr_mempool_fill_stats(kr_mempool_t *mp, uint8_t *rec)
{
    const uint64_t values[] = {
        mp->object_size,      mp->page_size,         mp->objects_per_page, ld32(mp->total_pages),
        ld32(mp->min),        ld32(mp->max),         ld32(mp->total_objects), ld32(mp->avail_objects),
        ld32(mp->lwm),        ld32(mp->hwm),
    };
    static_assert(sizeof values == KR_MEMPOOL_STATS_NAME_OFF);
    for (size_t i = 0; i < std::size(values); i++) kr_put_le64(rec + 8 * i, values[i]);
    memset(rec + KR_MEMPOOL_STATS_NAME_OFF, 0, KR_MEMPOOL_NAME_SIZE);
    memcpy(rec + KR_MEMPOOL_STATS_NAME_OFF, mp->name, strnlen(mp->name, KR_MEMPOOL_NAME_SIZE - 1));
}

int kr_mempool_stats_next(uint8_t *rec)
{
    if (rec == nullptr) return 2;
    char name[KR_MEMPOOL_NAME_SIZE + 1];
    memcpy(name, rec + KR_MEMPOOL_STATS_NAME_OFF, KR_MEMPOOL_NAME_SIZE);
    name[KR_MEMPOOL_NAME_SIZE] = '\0';   // the record comes from outside
    list_lock_ready();
    kr_spin_lock(&mempool_list_lock);
    kr_mempool_t *mp = find_next_locked(kr_mempool_find_internal(name));
    if (mp != nullptr) kr_mempool_fill_stats(mp, rec);
    kr_spin_unlock(&mempool_list_lock);
    return mp == nullptr ? 3 : 0;
}
