// The flow cache: creation and deletion, FNV-1 hashing, the entry blocks and
// free lists, lookup-or-add, removal and walks; the monitor lists' start and
// stop.
#include "krnf_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "flow_field_table.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krnf_ager.h"
#include "krsched.h"
#include "rq9v.h"

uint32_t kr_debug_print_krnetflow_cache = KR_DEBUG_DEFAULT;

kr_list_t kr_nf_monitor_list[KR_NF_TABLES];

#define NFCACHE_ERR(...) KR_LOG(kr_debug_print_krnetflow_cache, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t kLockNameSize = 30;

// Words that other processors read or bump beside the holder of a sub-cache.
template <typename T>
T ld(const T &word)
{
    return std::atomic_ref<T>(const_cast<T &>(word)).load(std::memory_order_relaxed);
}
template <typename T, typename V>
void st(T &word, V value)
{
    std::atomic_ref<T>(word).store(static_cast<T>(value), std::memory_order_relaxed);
}
template <typename T, typename V>
void raise_to(T &word, V value)
{
    if (static_cast<T>(value) > ld(word)) st(word, value);
}
void count_stat(uint32_t counter) { kr_count_add(kr_nf_session_stats.counter[counter], 1); }

bool grows_to_its_size(uint32_t type) { return type == XTY_CACHE_TYPE_PERMANENT || type == XTY_CACHE_TYPE_WORKSPACE; }

// Every allocation of the cache: zeroed, from "netflow".
void *xty_cache_alloc(uint64_t size)
{
    if (size > UINT32_MAX) return nullptr;
    void *p = kr_heap_alloc(kr_netflow_heap, (uint32_t)size);
    if (p != nullptr) memset(p, 0, (size_t)size);
    return p;
}

void xty_cache_free(void *p)
{
    if (p == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Nothing to free", __func__);
        return;
    }
    kr_heap_free(kr_netflow_heap, p);
}

// Frees what is there, so that a partial cache can be deleted.
void free_if(void *p)
{
    if (p != nullptr) xty_cache_free(p);
}

int make_lock(vmk_Lock *lock)
{
    char text[kLockNameSize];
    vmk_StringFormat(text, sizeof text, nullptr, "rix_%s", "kr_nf_create_cache_memory");
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    vmk_NameInitialize(&props.name, text);
    props.type = VMK_SPINLOCK;
    props.domain = kr_dp_lock_class;
    props.rank = XTY_CACHE_LOCK_RANK;
    if (vmk_SpinlockCreate(&props, lock) == VMK_OK) return 0;
    *lock = nullptr;
    return -1;
}

// Deletes a cache whose processors were never given their tables.
void free_bare_cache(xty_cache_t *cache)
{
    if (cache->cpu_caches != nullptr) {
        for (uint32_t i = 0; i < cache->processors; i++)
            if (cache->cpu_caches[i].lock != nullptr) vmk_SpinlockDestroy(cache->cpu_caches[i].lock);
        xty_cache_free(cache->cpu_caches);
    }
    xty_cache_free(cache);
}

// ---- Entries and their lists -------------------------------------------------------------------

xty_cache_entry_t *entry_at(uint8_t *block, uint64_t i, uint64_t size)
{
    return reinterpret_cast<xty_cache_entry_t *>(block + i * size);
}

void free_list_append(xty_cpu_cache_t *cpu, xty_cache_entry_t *e)
{
    e->link = nullptr;
    if (cpu->free_tail != nullptr)
        cpu->free_tail->link = e;
    else
        cpu->free_head = e;
    cpu->free_tail = e;
    cpu->free_flows++;
}

// The key's own bytes, as the hash covers them: the bytes after a key that
// is not whole words belong to the record.
bool keys_equal(const uint8_t *a, const uint8_t *b, uint64_t bytes)
{
    return memcmp(a, b, (size_t)bytes) == 0;
}

uint32_t bucket_of(const xty_cache_t *cache, uint32_t h)
{
    // Bucket counts are powers of two: the remainder is the masked hash.
    if (cache->hash_mask_bits == 16) return (h & cache->hash_mask) ^ (h >> 16);
    return h & cache->hash_mask;
}

xty_cache_entry_t **bucket_for(xty_cache_t *cache, xty_cpu_cache_t *cpu, xty_cache_entry_t *e)
{
    const uint32_t h = fnv_32_buf(xty_entry_key(e), (size_t)cache->key_entry_size, FNV1_32_INIT);
    return &cpu->hash_table[bucket_of(cache, h)];
}

// The chain's entry with the candidate's key, or null; the entries examined
// raise max hash depth.
xty_cache_entry_t *search_chain(xty_cache_t *cache, xty_cache_entry_t *const *bucket, xty_cache_entry_t *cand)
{
    xty_cache_entry_t *e = *bucket;
    if (e == nullptr) return nullptr;
    const uint8_t *key = xty_entry_key(cand);
    uint32_t depth = 1;
    for (; e != nullptr; e = e->link, depth++)
        if (keys_equal(xty_entry_key(e), key, cache->key_entry_size)) break;
    raise_to(cache->max_hash_depth, depth);
    return e;
}

void add_new_entry(xty_cache_t *cache, xty_cpu_cache_t *cpu, xty_cache_entry_t **bucket, xty_cache_entry_t *e)
{
    e->link = *bucket;
    e->back_link = bucket;
    if (*bucket != nullptr) {
        (*bucket)->back_link = &e->link;
        kr_count_add(cache->hash_collision, 1);
    }
    *bucket = e;
    cpu->active_flows++;
    kr_count_add(cache->flows_added, 1);
    e->flags |= XTY_ENTRY_IN_HASH;
    raise_to(cache->per_sec_high_mark, cpu->active_flows);
    e->list_link = nullptr;
    cpu->inuse_tail->list_link = e;
    cpu->inuse_tail = e;
}

// ---- Tables and blocks ------------------------------------------------------------------------------

uint32_t xty_cache_setup_hash_table(xty_cache_t *cache, uint64_t bytes, uint32_t buckets)
{
    cache->hash_size = buckets;
    cache->hash_mask = buckets - 1;
    for (uint32_t i = 0; i < cache->processors; i++) {
        auto *table = static_cast<xty_cache_entry_t **>(xty_cache_alloc(bytes));
        if (table == nullptr) return XTY_STATUS_MEM_FAIL;
        cache->cpu_caches[i].hash_table = table;
        cache->cache_mem_size += bytes;
    }
    cache->hash_mask_bits = 0;
    if (buckets >= 2)
        for (uint32_t v = 1; v < buckets; v <<= 1) cache->hash_mask_bits++;
    return XTY_STATUS_SUCCESS;
}

uint32_t xty_cache_setup_block_array(xty_cache_t *cache)
{
    if (cache->total_entry_size == 0 || cache->total_entry_size > XTY_CACHE_BLOCK_BYTES) return XTY_STATUS_MEM_FAIL;
    cache->entries_per_block = (uint32_t)(XTY_CACHE_BLOCK_BYTES / cache->total_entry_size);
    cache->block_count_max =
        (uint32_t)(((uint64_t)cache->cache_size_max + cache->entries_per_block - 1) / cache->entries_per_block);
    cache->block_size = (uint32_t)(cache->entries_per_block * cache->total_entry_size);
    const uint64_t bytes = (uint64_t)cache->block_count_max * sizeof(uint8_t *);
    for (uint32_t i = 0; i < cache->processors; i++) {
        auto *blocks = static_cast<uint8_t **>(xty_cache_alloc(bytes));
        if (blocks == nullptr) return XTY_STATUS_MEM_FAIL;
        cache->cpu_caches[i].blocks = blocks;
        cache->cache_mem_size += bytes;
    }
    cache->block_count = 0;
    cache->cache_size_cur = 0;
    return XTY_STATUS_SUCCESS;
}

// Entries the next block of 'cpu' holds; 0 when it may have none.
uint32_t next_block_entries(const xty_cache_t *cache, const xty_cpu_cache_t *cpu)
{
    if (cpu->size_cur >= cache->cache_size_max || cpu->block_count >= cache->block_count_max) return 0;
    return std::min(cache->entries_per_block, cache->cache_size_max - cpu->size_cur);
}

// Puts the block of n entries at the processor's next index into its array
// and its entries, in address order, at the tail of its free list.
void take_block(xty_cache_t *cache, xty_cpu_cache_t *cpu, uint32_t n)
{
    uint8_t *block = cpu->blocks[cpu->block_count++];
    for (uint32_t j = 0; j < n; j++) free_list_append(cpu, entry_at(block, j, cache->total_entry_size));
    cpu->size_cur += n;
    kr_count_add(cache->cache_mem_size, (uint64_t)n * cache->total_entry_size);
}

// One block for every processor, on the control path.
uint32_t xty_cache_malloc_cache_entry_block(xty_cache_t *cache, const char *)
{
    const uint32_t n = next_block_entries(cache, &cache->cpu_caches[0]);
    if (n == 0) return XTY_STATUS_MEM_FAIL;
    const uint64_t bytes = (uint64_t)n * cache->total_entry_size;
    for (uint32_t i = 0; i < cache->processors; i++) {
        xty_cpu_cache_t &cpu = cache->cpu_caches[i];
        cpu.blocks[cpu.block_count] = static_cast<uint8_t *>(xty_cache_alloc(bytes));
        if (cpu.blocks[cpu.block_count] == nullptr) {
            for (uint32_t j = 0; j < i; j++) {
                xty_cpu_cache_t &made = cache->cpu_caches[j];
                xty_cache_free(made.blocks[made.block_count]);
                made.blocks[made.block_count] = nullptr;
            }
            NFCACHE_ERR("NFCACHE_NO_MEM %s: cache alloc failed: size[%llu]", __func__, (unsigned long long)bytes);
            return XTY_STATUS_MEM_FAIL;
        }
    }
    for (uint32_t i = 0; i < cache->processors; i++) take_block(cache, &cache->cpu_caches[i], n);
    cache->cache_size_cur += n;
    cache->block_count += 1;
    return XTY_STATUS_SUCCESS;
}

// One block for the current processor, on its packet path under its lock: a
// processor never touches another's free list.
uint32_t grow_cpu_cache(xty_cache_t *cache, xty_cpu_cache_t *cpu)
{
    const uint32_t n = next_block_entries(cache, cpu);
    if (n == 0) return XTY_STATUS_MEM_FAIL;
    const uint64_t bytes = (uint64_t)n * cache->total_entry_size;
    cpu->blocks[cpu->block_count] = static_cast<uint8_t *>(xty_cache_alloc(bytes));
    if (cpu->blocks[cpu->block_count] == nullptr) {
        NFCACHE_ERR("NFCACHE_NO_MEM %s: cache alloc failed: size[%llu]", __func__, (unsigned long long)bytes);
        return XTY_STATUS_MEM_FAIL;
    }
    take_block(cache, cpu, n);
    raise_to(cache->cache_size_cur, cpu->size_cur);
    raise_to(cache->block_count, cpu->block_count);
    return XTY_STATUS_SUCCESS;
}

uint32_t xty_cache_setup_on_demand(xty_cache_t *cache)
{
    if (!grows_to_its_size(cache->cache_type)) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Cache type not permanent or workspace", __func__);
        return XTY_STATUS_INV_ARG;
    }
    cache->cache_size_max = XTY_CACHE_ON_DEMAND_ENTRIES;
    const uint64_t bytes = (uint64_t)XTY_CACHE_ON_DEMAND_BUCKETS * sizeof(xty_cache_entry_t *);
    if (xty_cache_setup_hash_table(cache, bytes, XTY_CACHE_ON_DEMAND_BUCKETS) != XTY_STATUS_SUCCESS) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: hash table setup failed: hash_size[%llu] buckets[%u]", __func__,
                    (unsigned long long)bytes, XTY_CACHE_ON_DEMAND_BUCKETS);
        return XTY_STATUS_MEM_FAIL;
    }
    if (xty_cache_setup_block_array(cache) != XTY_STATUS_SUCCESS) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: block array setup failed", __func__);
        return XTY_STATUS_MEM_FAIL;
    }
    if (xty_cache_malloc_cache_entry_block(cache, "XTY Cache On Demand") != XTY_STATUS_SUCCESS) {
        NFCACHE_ERR("NFCACHE_NO_MEM %s: malloc cache entry block failed", __func__);
        return XTY_STATUS_MEM_FAIL;
    }
    return XTY_STATUS_SUCCESS;
}

uint32_t xty_cache_allocate_entries(xty_cache_t *cache)
{
    const uint32_t n = grows_to_its_size(cache->cache_type) ? cache->cache_size_max - 1 : cache->cache_size_max;
    // The largest power of two not above n.
    uint32_t buckets = n == 0 ? 0 : 1;
    while (buckets != 0 && buckets <= n / 2) buckets <<= 1;
    // Without a bucket every lookup would index an empty table.
    if (buckets == 0) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: cache of %u entries of type %u has no hash bucket", __func__,
                    (unsigned)cache->cache_size_max, (unsigned)cache->cache_type);
        return XTY_STATUS_INV_ARG;
    }
    const uint64_t bytes = (uint64_t)buckets * sizeof(xty_cache_entry_t *);
    if (xty_cache_setup_hash_table(cache, bytes, buckets) != XTY_STATUS_SUCCESS) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: hash table setup failed: hash_size[%llu] buckets[%u]", __func__,
                    (unsigned long long)bytes, buckets);
        return XTY_STATUS_MEM_FAIL;
    }
    if (xty_cache_setup_block_array(cache) != XTY_STATUS_SUCCESS) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: block array setup failed", __func__);
        return XTY_STATUS_MEM_FAIL;
    }
    while (cache->cache_size_cur < cache->cache_size_max) {
        if (xty_cache_malloc_cache_entry_block(cache, "XTY Cache Block") != XTY_STATUS_SUCCESS) {
            NFCACHE_ERR("NFCACHE_NO_MEM %s: malloc cache entry block failed", __func__);
            return XTY_STATUS_MEM_FAIL;
        }
    }
    return XTY_STATUS_SUCCESS;
}

// The offset of a time field of the definition, 0 when it has none or the
// field's four bytes do not lie inside the record.
uint32_t time_offset(const xty_cache_t *cache, uint32_t field_id)
{
    uint32_t off = 0;
    if (flow_def_get_field_offset(cache->fd, field_id, &off) != FLOW_STATUS_SUCCESS) return 0;
    if ((uint64_t)off + 4 > cache->fd->record_size) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: field %d at offset %d lies outside the %d-byte record", __func__,
                    (int)field_id, (int)off, (int)cache->fd->record_size);
        return 0;
    }
    return off;
}

// Steps 1 to 10 of the creation: the cache with its tables, blocks and
// emergency export contexts, or null.
xty_cache_t *kr_nf_create_cache_memory(kr_nf_mont_t *monitor)
{
    if (monitor == nullptr || monitor->fd == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: invalid parameter", __func__);
        return nullptr;
    }
    uint32_t size = monitor->cache_size;
    uint64_t record_size = 0, key_size = 0;
    auto *cache = static_cast<xty_cache_t *>(xty_cache_alloc(sizeof(xty_cache_t)));
    if (cache == nullptr) {
        NFCACHE_ERR("NFCACHE_NO_MEM %s: cache alloc failed", __func__);
        return nullptr;
    }
    cache->processors = kr_platform_cpus();
    cache->cpu_caches =
        static_cast<xty_cpu_cache_t *>(xty_cache_alloc((uint64_t)cache->processors * sizeof(xty_cpu_cache_t)));
    if (cache->cpu_caches == nullptr || cache->processors == 0) {
        NFCACHE_ERR("NFCACHE_NO_MEM %s: cpu cache alloc failed", __func__);
        free_if(cache->cpu_caches);
        xty_cache_free(cache);
        return nullptr;
    }
    for (uint32_t i = 0; i < cache->processors; i++) {
        xty_cpu_cache_t &cpu = cache->cpu_caches[i];
        cpu.inuse_tail = &cpu.anchor;
        if (make_lock(&cpu.lock) != 0) {
            NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: lock create failed", __func__);
            free_bare_cache(cache);
            return nullptr;
        }
    }
    cache->fd = monitor->fd;
    cache->cache_type = monitor->cache_type;
    cache->on_demand = size == 0 ? 1 : 0;
    cache->inactive_timeout = XTY_CACHE_INACTIVE_DEFAULT;
    cache->active_timeout = XTY_CACHE_ACTIVE_DEFAULT;
    cache->permanent_timeout = XTY_CACHE_PERMANENT_DEFAULT;
    // The extra entry is the one the packet path holds as its scratch record.
    if (cache->cache_type == XTY_CACHE_TYPE_PERMANENT && size != 0 && size != UINT32_MAX) size++;
    cache->cache_size_max = size;

    if (flow_def_get_record_size(cache->fd, &record_size) != FLOW_STATUS_SUCCESS) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Get record size failed", __func__);
        free_bare_cache(cache);
        return nullptr;
    }
    if (flow_def_get_key_size(cache->fd, &key_size) != FLOW_STATUS_SUCCESS) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Get key size failed", __func__);
        free_bare_cache(cache);
        return nullptr;
    }
    // The definition comes from the agent: its key, compared in whole words,
    // must lie inside the record.
    if (KR_NF_ENTRY_KEY + (key_size + 3) / 4 * 4 > record_size) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Record size %d too small for key size %d", __func__, (int)record_size,
                    (int)key_size);
        free_bare_cache(cache);
        return nullptr;
    }
    cache->key_entry_size = key_size;
    cache->total_entry_size = kr_nf_entry_spacing(record_size);

    // From here on a failure deletes the partial cache, and the definition
    // with it.
    if (cache->on_demand) {
        if (xty_cache_setup_on_demand(cache) != XTY_STATUS_SUCCESS) {
            NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: cache setup on demand failed", __func__);
            goto fail;
        }
    } else if (xty_cache_allocate_entries(cache) != XTY_STATUS_SUCCESS) {
        NFCACHE_ERR("NFCACHE_NO_MEM %s: alloc cache entries failed", __func__);
        goto fail;
    }

    cache->key_ulongs = (uint32_t)((key_size + 3) / 4);
    cache->create_time_offset = time_offset(cache, FLOW_FIELD_TIME_FIRST);
    cache->update_time_offset = time_offset(cache, FLOW_FIELD_TIME_LAST);
    {
        const uint64_t n = cache->cache_size_cur;
        cache->flows_per_emergency_age = n * 10 < 1000 ? (uint32_t)(n * 10 / 100) : 10;
        cache->free_flows_mark = n * 5 < 6400 ? (uint32_t)(n * 5 / 100) : 64;
    }
    cache->permanent_flows_per_export = XTY_CACHE_PERM_FLOWS_PER_EXPORT;
    cache->emergency_export_size = (uint32_t)(cache->flows_per_emergency_age * cache->total_entry_size);
    for (uint32_t i = 0; i < cache->processors; i++) {
        auto *ctx = static_cast<xty_export_ctx_t *>(xty_cache_alloc(sizeof(xty_export_ctx_t)));
        if (ctx == nullptr) {
            NFCACHE_ERR("NFCACHE_NO_MEM %s: count not allocate export cache", __func__);
            goto fail;
        }
        // Room for one record at least: removals outside a pass and
        // immediate records leave through this buffer too.
        const uint64_t room = std::max<uint64_t>(cache->emergency_export_size, cache->total_entry_size);
        ctx->buffer = static_cast<uint8_t *>(xty_cache_alloc(room + XTY_EXPORT_HDR_SIZE));
        if (ctx->buffer == nullptr) {
            NFCACHE_ERR("NFCACHE_NO_MEM %s: count not allocate emergency cache", __func__);
            xty_cache_free(ctx);
            goto fail;
        }
        ctx->total = (uint32_t)room;
        ctx->notify = 1;
        cache->cpu_caches[i].emergency_export = ctx;
    }
    return cache;

fail:
    xty_cache_delete(&cache);
    // The definition went with the cache.
    monitor->fd = nullptr;
    return nullptr;
}

void set_monitor_timer(xty_cache_t *cache, const kr_nf_mont_t *monitor, uint32_t seconds, const char *which,
                       uint32_t (*set)(xty_cache_t *, uint32_t))
{
    if (set(cache, seconds) != XTY_STATUS_SUCCESS)
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: '%s' could not set cache %s timer %d", "kr_nf_cache_create", monitor->name,
                    which, (int)seconds);
}

}  // namespace

// ---- The monitor lists -------------------------------------------------------------------------------

uint32_t kr_nf_cache_init(void)
{
    for (uint32_t t = 0; t < KR_NF_TABLES; t++) {
        if (kr_list_create(&kr_nf_monitor_list[t], KR_NF_MONITOR_LIST_MAX, "KR Monitor List", 0) == nullptr) {
            for (uint32_t u = 0; u < t; u++) kr_list_destroy(&kr_nf_monitor_list[u]);
            return 0;
        }
    }
    return KR_NF_OK;
}

uint32_t kr_nf_cache_init_table(uint32_t table_id)
{
    if (table_id >= KR_NF_TABLES) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid table_id %d", __func__, (int)table_id);
        return (uint32_t)-1;
    }
    return kr_list_create(&kr_nf_monitor_list[table_id], KR_NF_MONITOR_LIST_MAX, "KR Monitor List", 0) != nullptr
               ? KR_NF_OK
               : 0;
}

uint32_t kr_nf_cache_exit_table(uint32_t table_id)
{
    if (table_id >= KR_NF_TABLES) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid table_id %d", __func__, (int)table_id);
        return (uint32_t)-1;
    }
    kr_list_t *list = &kr_nf_monitor_list[table_id];
    if ((list->flags & KR_LIST_VALID) == 0) return KR_NF_OK;
    // The next monitor is taken before the current one goes.
    for (kr_list_element_t *e = list->head; e != nullptr;) {
        kr_list_element_t *next = e->next;
        kr_nf_monitor_delete_forced(table_id, static_cast<kr_nf_mont_t *>(e->data));
        e = next;
    }
    kr_list_destroy(list);
    return KR_NF_OK;
}

uint32_t kr_nf_cache_exit(void)
{
    for (uint32_t t = 0; t < KR_NF_TABLES; t++) kr_nf_cache_exit_table(t);
    return KR_NF_OK;
}

// ---- Creation and deletion -----------------------------------------------------------------------

uint32_t kr_nf_cache_create(kr_nf_mont_t *monitor)
{
    xty_cache_t *cache = kr_nf_create_cache_memory(monitor);
    if (cache == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Error %d creating cache data", __func__, 0);
        return 0;
    }
    monitor->cache = cache;
    set_monitor_timer(cache, monitor, monitor->inactive_timeout, "inactive", xty_cache_set_inactive_timer);
    set_monitor_timer(cache, monitor, monitor->active_timeout, "active", xty_cache_set_active_timer);
    set_monitor_timer(cache, monitor, monitor->permanent_timeout, "permanent", xty_cache_set_permanent_timer);
    xty_cache_set_ager_callback(cache, monitor, xty_mon_sw_ager_callback_standard);
    return KR_NF_OK;
}

uint32_t xty_cache_delete(xty_cache_t **pcache)
{
    if (pcache == nullptr || *pcache == nullptr) return XTY_STATUS_INV_ARG;
    xty_cache_t *cache = *pcache;
    bool tables = false;
    for (uint32_t i = 0; cache->cpu_caches != nullptr && i < cache->processors; i++)
        tables = tables || cache->cpu_caches[i].hash_table != nullptr;
    if (!tables) {
        flow_def_delete(&cache->fd);
        free_bare_cache(cache);
        *pcache = nullptr;
        return XTY_STATUS_SUCCESS;
    }
    st(cache->being_deleted, 1);
    if (ld(cache->walker_locked) != 0) return XTY_STATUS_LOCKED;
    for (uint32_t i = 0; i < cache->processors; i++) {
        xty_cpu_cache_t &cpu = cache->cpu_caches[i];
        if (cpu.lock != nullptr) vmk_SpinlockDestroy(cpu.lock);
        cpu.lock = nullptr;
        cpu.anchor.list_link = nullptr;
        cpu.inuse_tail = &cpu.anchor;
        cpu.active_flows = 0;
        cpu.free_flows = 0;
        free_if(cpu.hash_table);
        cpu.hash_table = nullptr;
        for (uint32_t b = 0; cpu.blocks != nullptr && b < cpu.block_count; b++) free_if(cpu.blocks[b]);
        free_if(cpu.blocks);
        cpu.blocks = nullptr;
        cpu.free_head = cpu.free_tail = nullptr;
        if (cpu.emergency_export != nullptr) {
            free_if(cpu.emergency_export->buffer);
            xty_cache_free(cpu.emergency_export);
        }
        cpu.emergency_export = nullptr;
    }
    xty_cache_free(cache->cpu_caches);
    cache->cpu_caches = nullptr;
    cache->hash_size = 0;
    cache->hash_mask = 0;
    cache->cache_mem_size = 0;
    flow_def_delete(&cache->fd);
    xty_cache_free(cache);
    *pcache = nullptr;
    return XTY_STATUS_SUCCESS;
}

// ---- Locks ----------------------------------------------------------------------------------------------

namespace {
// The sub-cache this thread holds through xty_cache_lock. A spinlock's holder
// stays on its processor, so while it holds the lock that sub-cache is its
// processor's: the packet path's calls under the lock need not ask the
// platform again, several times a frame.
[[gnu::tls_model("initial-exec")]] constinit thread_local xty_cache_t *t_held_cache = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local xty_cpu_cache_t *t_held_cpu = nullptr;
// The processor of the scheduler's list call this thread runs, asked of the
// platform once per call: a call runs on the one processor it claimed, and
// every measured frame of it would ask again.
[[gnu::tls_model("initial-exec")]] constinit thread_local uint64_t t_cpu_call = 0;
[[gnu::tls_model("initial-exec")]] constinit thread_local uint32_t t_cpu = 0;

uint32_t current_cpu()
{
    const uint64_t call = kr_sched_list_call;
    if (call != 0 && call == t_cpu_call) return t_cpu;
    const uint32_t i = kr_platform_current_cpu();
    if (call != 0) {
        t_cpu_call = call;
        t_cpu = i;
    }
    return i;
}
// The packet path's calls, several a frame, inline.
[[gnu::always_inline]] inline xty_cpu_cache_t *cpu_of(xty_cache_t *cache)
{
    if (cache == nullptr || cache->cpu_caches == nullptr) return nullptr;
    if (cache == t_held_cache) return t_held_cpu;
    const uint32_t i = current_cpu();
    return i < cache->processors ? &cache->cpu_caches[i] : nullptr;
}
}  // namespace

xty_cpu_cache_t *xty_cache_current_cpu(xty_cache_t *cache) { return cpu_of(cache); }

void xty_cache_lock_cpu_cache(xty_cpu_cache_t *cpu)
{
    if (cpu != nullptr && cpu->lock != nullptr) vmk_SpinlockLock(cpu->lock);
}

void xty_cache_unlock_cpu_cache(xty_cpu_cache_t *cpu)
{
    if (cpu != nullptr && cpu->lock != nullptr) vmk_SpinlockUnlock(cpu->lock);
}

void xty_cache_lock(xty_cache_t *cache)
{
    xty_cpu_cache_t *cpu = cpu_of(cache);
    xty_cache_lock_cpu_cache(cpu);
    if (cpu != nullptr && cpu->lock != nullptr && t_held_cache == nullptr) {
        t_held_cache = cache;
        t_held_cpu = cpu;
    }
}

void xty_cache_unlock(xty_cache_t *cache)
{
    xty_cpu_cache_t *cpu = cpu_of(cache);
    if (cache == t_held_cache) {
        t_held_cache = nullptr;
        t_held_cpu = nullptr;
    }
    xty_cache_unlock_cpu_cache(cpu);
}

// ---- The packet path ----------------------------------------------------------------------------------

xty_cache_entry_t *xty_cache_get_free_entry(xty_cache_t *cache)
{
    if (cache == nullptr) return nullptr;
    xty_cpu_cache_t *cpu = nullptr;
    xty_cache_entry_t *e = nullptr, *prev = nullptr;
    if (ld(cache->being_deleted)) {
        count_stat(KR_NF_STAT_BEING_DELETED);
        goto fail;
    }
    cpu = cpu_of(cache);
    if (cpu == nullptr) goto fail;
    if (cpu->free_flows == 0) {
        if (grows_to_its_size(cache->cache_type)) {
            if (cpu->size_cur >= cache->cache_size_max) {
                NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Current cache size exceeded", __func__);
                goto fail;
            }
            if (grow_cpu_cache(cache, cpu) != XTY_STATUS_SUCCESS) {
                NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Cound not allocated cache entry block", __func__);
                goto fail;
            }
        } else if (xty_cache_emergency_age(cache) != XTY_STATUS_SUCCESS) {
            count_stat(KR_NF_STAT_EMERGENCY_AGE_FAILURE);
            goto fail;
        }
    }
    // An entry a walk holds stays where it is.
    for (e = cpu->free_head; e != nullptr && e->walker_holds != 0; e = e->link) prev = e;
    if (e == nullptr) {
        count_stat(KR_NF_STAT_NO_FREE_ENTRY);
        goto fail;
    }
    if (prev != nullptr)
        prev->link = e->link;
    else
        cpu->free_head = e->link;
    if (cpu->free_tail == e) cpu->free_tail = prev;
    e->link = nullptr;
    cpu->free_flows--;
    // The next packet's entry: over a large cache it is no longer in the
    // processor's caches.
    if (cpu->free_head != nullptr) __builtin_prefetch(cpu->free_head);
    return e;

fail:
    kr_count_add(cache->no_flows_free, 1);
    return nullptr;
}

uint32_t xty_cache_search_hash_bucket(xty_cache_t *cache, xty_cache_entry_t *entry, xty_cache_entry_t **bucket_entry)
{
    if (bucket_entry != nullptr) *bucket_entry = nullptr;
    xty_cpu_cache_t *cpu = cpu_of(cache);
    if (entry == nullptr || bucket_entry == nullptr || cpu == nullptr || cpu->hash_table == nullptr) return 0;
    *bucket_entry = search_chain(cache, bucket_for(cache, cpu, entry), entry);
    return *bucket_entry != nullptr ? 1 : 0;
}

uint32_t xty_cache_lookup_add_entry(xty_cache_t *cache, xty_cache_entry_t *candidate, xty_cache_entry_t **result)
{
    if (cache == nullptr || candidate == nullptr || result == nullptr) return XTY_STATUS_INV_ARG;
    *result = nullptr;
    if (ld(cache->being_deleted)) {
        count_stat(KR_NF_STAT_BEING_DELETED);
        return XTY_STATUS_BEING_DELETED;
    }
    if (cache->cache_type == XTY_CACHE_TYPE_IMMEDIATE) {
        kr_count_add(cache->flows_added, 1);
        *result = candidate;
        kr_count_add(cache->packets_added, 1);
        return XTY_STATUS_SUCCESS;
    }
    xty_cpu_cache_t *cpu = cpu_of(cache);
    if (cpu == nullptr || cpu->hash_table == nullptr) return XTY_STATUS_INV_ARG;
    xty_cache_entry_t **bucket = bucket_for(cache, cpu, candidate);
    xty_cache_entry_t *found = search_chain(cache, bucket, candidate);
    if (found != nullptr) {
        *result = found;
    } else if (grows_to_its_size(cache->cache_type) && cpu->free_flows == 0 &&
               cpu->size_cur >= cache->cache_size_max) {
        kr_count_add(cache->no_flows_created, 1);
        kr_count_add(cache->packets_added, 1);
        return XTY_STATUS_PERMANENT_FULL;
    } else {
        add_new_entry(cache, cpu, bucket, candidate);
        *result = candidate;
    }
    kr_count_add(cache->packets_added, 1);
    return XTY_STATUS_SUCCESS;
}

void xty_cache_add_to_free_list_of_cpu(xty_cache_t *, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry)
{
    if (cpu != nullptr && entry != nullptr) free_list_append(cpu, entry);
}

uint32_t xty_cache_return_free_entry(xty_cache_t *cache, xty_cache_entry_t *entry)
{
    if (cache == nullptr || entry == nullptr) return XTY_STATUS_INV_ARG;
    if (entry->flags & XTY_ENTRY_IN_HASH) return XTY_STATUS_IN_USE;
    xty_cpu_cache_t *cpu = cpu_of(cache);
    if (cpu == nullptr) return XTY_STATUS_INV_ARG;
    free_list_append(cpu, entry);
    return XTY_STATUS_SUCCESS;
}

uint32_t xty_cache_remove_cache_entry(xty_cache_t *cache, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry)
{
    if (cache == nullptr || cpu == nullptr || entry == nullptr) return XTY_STATUS_INV_ARG;
    if (entry->user_holds != 0 || entry->walker_holds != 0) return XTY_STATUS_LOCKED;
    if ((entry->flags & XTY_ENTRY_IN_HASH) == 0) return XTY_STATUS_NOT_HASHED;
    *entry->back_link = entry->link;
    if (entry->link != nullptr) entry->link->back_link = entry->back_link;
    entry->flags &= (uint16_t)~XTY_ENTRY_IN_HASH;
    entry->link = nullptr;
    entry->back_link = nullptr;
    if (cpu->active_flows > 0) cpu->active_flows--;
    xty_cache_call_ager_callback(cache, cpu, entry);
    return XTY_STATUS_SUCCESS;
}

// ---- Walks -----------------------------------------------------------------------------------------------

namespace {

// The free-list entries of an immediate cache, under the processor's lock.
bool walk_immediate(xty_cache_t *cache, xty_cpu_cache_t *cpu, void *context, xty_cache_walk_cb_t callback)
{
    const uint32_t cur = cpu->size_cur;
    uint32_t skip = cur - std::min(cur, cpu->active_flows);
    uint64_t visit = std::min<uint64_t>(ld(cache->flows_added), cur);
    xty_cache_entry_t *e = cpu->free_head;
    for (; e != nullptr && skip > 0; skip--) e = e->link;
    for (; e != nullptr && visit > 0; visit--) {
        xty_cache_entry_t *next = e->link;
        e->walker_holds++;
        const uint32_t r = callback(context, e);
        e->walker_holds--;
        if (r == 1 || r == 3 || r == 4) return false;
        e = next;
    }
    return true;
}

// The in-use entries in a hash, under the processor's lock. The entry and
// its predecessor are held while the callback runs.
bool walk_in_use(xty_cache_t *cache, xty_cpu_cache_t *cpu, void *context, xty_cache_walk_cb_t callback)
{
    xty_cache_entry_t *pred = &cpu->anchor;
    for (xty_cache_entry_t *e = pred->list_link; e != nullptr; pred = e, e = e->list_link) {
        if ((e->flags & XTY_ENTRY_IN_HASH) == 0) continue;
        e->walker_holds++;
        pred->walker_holds++;
        const uint32_t r = callback(context, e);
        e->walker_holds--;
        pred->walker_holds--;
        if ((r == 2 || r == 3) && xty_cache_remove_cache_entry(cache, cpu, e) == XTY_STATUS_SUCCESS)
            kr_count_add(cache->aged[XTY_AGED_REMOVED], 1);
        if (r == 1 || r == 3 || r == 4) return false;
        // A cache deleted from the callback is used no further.
        if (ld(cache->being_deleted)) return false;
    }
    return true;
}

}  // namespace

uint32_t xty_cache_walk(xty_cache_t **pcache, void *context, xty_cache_walk_cb_t callback)
{
    if (pcache == nullptr || *pcache == nullptr || callback == nullptr) return XTY_STATUS_INV_ARG;
    xty_cache_t *cache = *pcache;
    if (ld(cache->being_deleted)) return XTY_STATUS_BEING_DELETED;
    std::atomic_ref<uint32_t>(cache->walker_locked).fetch_add(1, std::memory_order_relaxed);
    bool complete = true;
    for (uint32_t i = 0; complete && i < cache->processors && !ld(cache->being_deleted); i++) {
        xty_cpu_cache_t *cpu = &cache->cpu_caches[i];
        xty_cache_lock_cpu_cache(cpu);
        // What the callback removes leaves together before the lock goes.
        xty_cache_export_begin(cache, cpu);
        complete = cache->cache_type == XTY_CACHE_TYPE_IMMEDIATE ? walk_immediate(cache, cpu, context, callback)
                                                                 : walk_in_use(cache, cpu, context, callback);
        xty_cache_export_end(cache, cpu);
        xty_cache_unlock_cpu_cache(cpu);
    }
    const uint32_t left = std::atomic_ref<uint32_t>(cache->walker_locked).fetch_sub(1, std::memory_order_relaxed) - 1;
    if (ld(cache->being_deleted) && left == 0 && cache->entries_deleted == 0) {
        const uint32_t rc = xty_cache_delete(pcache);
        return rc != XTY_STATUS_SUCCESS ? rc : XTY_STATUS_DELETED;
    }
    return complete ? XTY_STATUS_SUCCESS : XTY_STATUS_WALK_ABORTED;
}

// ---- Smaller operations -------------------------------------------------------------------------------

uint32_t xty_cache_is_being_deleted(const xty_cache_t *cache)
{
    return cache != nullptr && ld(cache->being_deleted) != 0 ? 1 : 0;
}

uint32_t xty_cache_enough_memory_available(uint32_t, uint64_t) { return 0; }

uint32_t fnv_32_buf(const void *buf, size_t len, uint32_t basis)
{
    const auto *p = static_cast<const uint8_t *>(buf);
    uint32_t h = basis;
#pragma GCC unroll 8
    for (size_t i = 0; i < len; i++) {
        h *= FNV_32_PRIME;
        h ^= p[i];
    }
    return h;
}

uint32_t fnv_32_str(const char *str, uint32_t basis)
{
    uint32_t h = basis;
    for (const auto *p = reinterpret_cast<const uint8_t *>(str); *p != 0; p++) {
        h *= FNV_32_PRIME;
        h ^= *p;
    }
    return h;
}

uint32_t xty_cache_is_empty(const xty_cache_t *cache)
{
    if (cache == nullptr || cache->cpu_caches == nullptr) return 1;
    for (uint32_t i = 0; i < cache->processors; i++)
        if (cache->cpu_caches[i].anchor.list_link != nullptr) return 0;
    return 1;
}

uint32_t xty_cache_set_ager_callback(xty_cache_t *cache, void *context, xty_ager_callback_t callback)
{
    if (cache == nullptr) return XTY_STATUS_INV_ARG;
    cache->ager_context = context;
    cache->ager_callback = callback;
    return XTY_STATUS_SUCCESS;
}

void xty_cache_call_ager_callback(xty_cache_t *cache, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry)
{
    if (cache != nullptr && cache->ager_callback != nullptr) cache->ager_callback(cache->ager_context, cpu, entry);
}

void xty_cache_lock_user_entry(xty_cache_entry_t *entry)
{
    if (entry != nullptr) entry->user_holds++;
}

void xty_cache_unlock_user_entry(xty_cache_entry_t *entry)
{
    if (entry != nullptr && entry->user_holds > 0) entry->user_holds--;
}

namespace {

uint32_t set_timer(xty_cache_t *cache, uint32_t xty_cache_t::*timer, uint32_t seconds)
{
    if (cache == nullptr) return XTY_STATUS_INV_ARG;
    if (seconds < 1 || seconds > XTY_CACHE_TIMEOUT_MAX) return XTY_STATUS_INV_TIMER_VALUE;
    cache->*timer = seconds;
    return XTY_STATUS_SUCCESS;
}

}  // namespace

uint32_t xty_cache_set_active_timer(xty_cache_t *cache, uint32_t seconds)
{
    return set_timer(cache, &xty_cache_t::active_timeout, seconds);
}

uint32_t xty_cache_set_inactive_timer(xty_cache_t *cache, uint32_t seconds)
{
    return set_timer(cache, &xty_cache_t::inactive_timeout, seconds);
}

uint32_t xty_cache_set_permanent_timer(xty_cache_t *cache, uint32_t seconds)
{
    const uint32_t rc = set_timer(cache, &xty_cache_t::permanent_timeout, seconds);
    if (rc == XTY_STATUS_SUCCESS) cache->permanent_flows_per_export = XTY_CACHE_PERM_FLOWS_PER_EXPORT;
    return rc;
}

uint32_t xty_cache_export_permanent_cache(xty_cache_t *) { return XTY_STATUS_SUCCESS; }
