// Int32 lists and hash tables.
#include "krint32list.h"

#include <cstring>

#include "krlog.h"

uint32_t kr_debug_print_krint32list = KR_DEBUG_DEFAULT;

kr_mempool_t *kr_int32_pool = nullptr;

static constexpr uint32_t KR_INT32_POOL_DATA = 4;
static constexpr uint32_t KR_INT32_POOL_MAX = 1000000;

int kr_int32_list_init(void)
{
    kr_int32_pool = kr_mempool_create("int32", KR_INT32_ENTRY_HDR_SIZE + KR_INT32_POOL_DATA);
    if (kr_int32_pool == nullptr) {
        KR_LOG(kr_debug_print_krint32list, KR_LVL_ERROR, "Can't create int32 pool\n");
        return -1;
    }
    kr_mempool_set_max(kr_int32_pool, KR_INT32_POOL_MAX);
    return 0;
}

int kr_int32_list_exit(void)
{
    if (KR_ASSERT_FAILS(kr_int32_pool != NULL)) return -1;
    kr_mempool_destroy(kr_int32_pool);
    kr_int32_pool = nullptr;
    return 0;
}

// ---- Lists ----------------------------------------------------------------------

void kr_int32_list_create_data(kr_int32_list_t *list, uint32_t data_size, kr_mempool_t *pool)
{
    list->first = nullptr;
    list->cursor = nullptr;
    list->hint = nullptr;
    list->finger = nullptr;
    kr_spin_init(&list->busy, "kr_int32_list");
    list->count = 0;
    list->data_size = data_size;
    list->pool = pool != nullptr ? pool : kr_int32_pool;
}

// The entry a search for 'key' may start from: the later of the hint and the
// finger that are not above it (keys are sorted: all before either are
// smaller), else the first. The caller holds the list's lock.
static kr_int32_entry_t *search_start(kr_int32_list_t *list, uint32_t key)
{
    kr_int32_entry_t *e = list->first;
    // A list filled in ascending order answers a key above its last, and its
    // last, at once; lookups in ascending order step on from the one before.
    if (list->hint != nullptr && list->hint->key <= key) e = list->hint;
    if (list->finger != nullptr && list->finger->key <= key && (e == nullptr || list->finger->key > e->key))
        e = list->finger;
    return e;
}

// The first entry whose key is not smaller than 'key', or null. The caller
// holds the list's lock.
static kr_int32_entry_t *lower_bound(kr_int32_list_t *list, uint32_t key)
{
    kr_int32_entry_t *e = search_start(list, key);
    while (e != nullptr && e->key < key) e = e->next;
    return e;
}

static kr_int32_entry_t *find_locked(kr_int32_list_t *list, uint32_t key)
{
    kr_int32_entry_t *e = lower_bound(list, key);
    if (e == nullptr || e->key != key) return nullptr;
    list->finger = e;
    return e;
}

int kr_int32_list_add_data(kr_int32_list_t *list, uint32_t key, const void *data)
{
    kr_spin_lock(&list->busy);
    kr_int32_entry_t *last_smaller = nullptr;
    kr_int32_entry_t *e = list->first;
    // Keys are sorted: all before the hint are smaller too.
    if (list->hint != nullptr && list->hint->key < key) {
        last_smaller = list->hint;
        e = last_smaller->next;
    }
    while (e != nullptr && e->key < key) {
        last_smaller = e;
        e = e->next;
    }
    if (e != nullptr && e->key == key) {
        if (data != nullptr && list->data_size != 0) memcpy(e->data, data, list->data_size);
        kr_spin_unlock(&list->busy);
        return 0;
    }

    // A pool whose objects cannot hold the data would be overrun: refuse.
    kr_int32_entry_t *n = nullptr;
    if (!KR_ASSERT_FAILS(list->pool != NULL) &&
        !KR_ASSERT_FAILS(list->pool->object_size >= KR_INT32_ENTRY_HDR_SIZE + list->data_size))
        n = static_cast<kr_int32_entry_t *>(kr_mempool_alloc(list->pool));
    if (n == nullptr) {
        kr_spin_unlock(&list->busy);
        KR_LOG(kr_debug_print_krint32list, KR_LVL_WARNING, "Can't allocate an int32 list entry!\n");
        return -1;
    }
    n->key = key;
    if (data != nullptr && list->data_size != 0) memcpy(n->data, data, list->data_size);
    list->cursor = nullptr;

    // Link in front of 'e' (the first larger key), or at the end.
    kr_int32_entry_t **link = last_smaller != nullptr ? &last_smaller->next : &list->first;
    n->next = e;
    n->prev = link;
    if (e != nullptr) e->prev = &n->next;
    *link = n;
    list->hint = n;
    list->count++;
    kr_spin_unlock(&list->busy);
    return 0;
}

int kr_int32_list_add(kr_int32_list_t *list, uint32_t key) { return kr_int32_list_add_data(list, key, nullptr); }

int kr_int32_list_remove(kr_int32_list_t *list, uint32_t key)
{
    kr_spin_lock(&list->busy);
    kr_int32_entry_t *e = find_locked(list, key);
    if (e == nullptr) {
        kr_spin_unlock(&list->busy);
        return -1;
    }
    *e->prev = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    if (list->hint == e) list->hint = nullptr;
    if (list->finger == e) list->finger = nullptr;
    list->count--;
    list->cursor = nullptr;
    kr_mempool_free(list->pool, e);
    kr_spin_unlock(&list->busy);
    return 0;
}

void kr_int32_list_remove_entries(kr_int32_list_t *list)
{
    if (list == nullptr) {
        KR_LOG(kr_debug_print_krint32list, KR_LVL_ERROR, "%s: int32 list passed is NULL\n",
               "kr_int32_list_remove_entries");
        return;
    }
    kr_spin_lock(&list->busy);
    kr_int32_entry_t *e = list->first;
    while (e != nullptr) {
        kr_int32_entry_t *next = e->next;
        kr_mempool_free(list->pool, e);
        e = next;
    }
    list->first = nullptr;
    list->hint = nullptr;
    list->finger = nullptr;
    list->count = 0;
    list->cursor = nullptr;
    kr_spin_unlock(&list->busy);
}

void kr_int32_list_destroy(kr_int32_list_t *list)
{
    kr_int32_list_remove_entries(list);
    if (list != nullptr) kr_spin_destroy(&list->busy);
}

uint32_t kr_int32_list_count(kr_int32_list_t *list) { return list->count; }

int kr_int32_list_find(kr_int32_list_t *list, uint32_t key)
{
    kr_spin_lock(&list->busy);
    const int found = find_locked(list, key) != nullptr;
    kr_spin_unlock(&list->busy);
    return found;
}

int kr_int32_list_get_data(kr_int32_list_t *list, uint32_t key, void *out)
{
    kr_spin_lock(&list->busy);
    kr_int32_entry_t *e = find_locked(list, key);
    if (e == nullptr) {
        kr_spin_unlock(&list->busy);
        return 1;
    }
    if (out != nullptr) {
        // memcpy of 4 bytes is the one u32 copy, without an alignment demand on 'out'.
        memcpy(out, e->data, list->data_size);
    }
    kr_spin_unlock(&list->busy);
    return 0;
}

int kr_int32_list_set_data(kr_int32_list_t *list, uint32_t key, const void *data)
{
    kr_spin_lock(&list->busy);
    kr_int32_entry_t *e = find_locked(list, key);
    if (e == nullptr) {
        kr_spin_unlock(&list->busy);
        return 1;
    }
    if (data != nullptr) memcpy(e->data, data, list->data_size);
    kr_spin_unlock(&list->busy);
    return 0;
}

static uint32_t find_next_locked(kr_int32_list_t *list, uint32_t key)
{
    kr_int32_entry_t *e = search_start(list, key);
    while (e != nullptr && e->key <= key) e = e->next;
    list->cursor = e;
    return e != nullptr ? e->key : 0;
}

uint32_t kr_int32_list_find_next(kr_int32_list_t *list, uint32_t key)
{
    kr_spin_lock(&list->busy);
    const uint32_t next = find_next_locked(list, key);
    kr_spin_unlock(&list->busy);
    return next;
}

uint32_t kr_int32_list_next(kr_int32_list_t *list, uint32_t key)
{
    kr_spin_lock(&list->busy);
    uint32_t next;
    if (list->cursor != nullptr && list->cursor->key == key) {
        list->cursor = list->cursor->next;
        next = list->cursor != nullptr ? list->cursor->key : 0;
    } else {
        next = find_next_locked(list, key);
    }
    kr_spin_unlock(&list->busy);
    return next;
}

uint32_t kr_int32_list_next_keys(kr_int32_list_t *list, uint32_t key, uint32_t *out, uint32_t max)
{
    if (max == 0) return 0;
    kr_spin_lock(&list->busy);
    kr_int32_entry_t *e;
    if (list->cursor != nullptr && list->cursor->key == key) {
        e = list->cursor->next;
    } else {
        e = list->first;
        while (e != nullptr && e->key <= key) e = e->next;
    }
    // The cursor is the entry the copy stops on: one test of the end per key,
    // and no test of the room when the whole list fits in it.
    uint32_t *o = out;
    if (e != nullptr && list->count <= max) {
        for (;;) {
            *o++ = e->key;
            if (e->next == nullptr) break;
            e = e->next;
        }
    } else if (e != nullptr) {
        uint32_t *const end = out + max;
        for (kr_int32_entry_t *next;; e = next) {
            *o++ = e->key;
            next = e->next;
            if (next == nullptr || o == end) break;
        }
    }
    list->cursor = e;
    const uint32_t n = (uint32_t)(o - out);
    kr_spin_unlock(&list->busy);
    return n;
}

// ---- Hash tables -----------------------------------------------------------------

uint32_t kr_int32_hash(kr_int32hash_tbl_t *table, uint32_t key) { return key % table->nbuckets; }

static void table_init(kr_int32hash_tbl_t *table, uint32_t nbuckets, kr_int32hash_fn_t hash, kr_heap_t *heap,
                       uint32_t data_size, kr_mempool_t *pool)
{
    table->nbuckets = nbuckets;
    table->hash = hash != nullptr ? hash : kr_int32_hash;
    table->heap = heap;
    for (uint32_t i = 0; i < nbuckets; i++) kr_int32_list_create_data(&table->buckets[i], data_size, pool);
}

kr_int32hash_tbl_t *kr_int32hash_tbl_create(kr_heap_t *heap, uint32_t nbuckets, kr_int32hash_fn_t hash,
                                            uint32_t data_size, kr_mempool_t *pool)
{
    if (KR_ASSERT_FAILS(nbuckets > 0)) return nullptr;
    const size_t bytes = kr_int32hash_tbl_size(nbuckets);
    if (KR_ASSERT_FAILS(bytes <= UINT32_MAX)) return nullptr;
    auto *table = static_cast<kr_int32hash_tbl_t *>(
        kr_heap_alloc_internal(heap, (uint32_t)bytes, "kr_int32hash_tbl_create", __LINE__));
    if (table == nullptr) return nullptr;
    table_init(table, nbuckets, hash, heap, data_size, pool);
    return table;
}

kr_int32hash_tbl_t *kr_int32hash_tbl_create_static(kr_int32hash_tbl_t *table, uint32_t nbuckets,
                                                   kr_int32hash_fn_t hash, uint32_t data_size,
                                                   kr_mempool_t *pool)
{
    if (table == nullptr) return nullptr;
    if (KR_ASSERT_FAILS(nbuckets > 0)) return nullptr;
    table_init(table, nbuckets, hash, nullptr, data_size, pool);
    return table;
}

void kr_int32hash_tbl_destroy(kr_int32hash_tbl_t *table)
{
    if (table == nullptr) return;
    for (uint32_t i = 0; i < table->nbuckets; i++) kr_int32_list_destroy(&table->buckets[i]);
    if (table->heap != nullptr) kr_heap_free(table->heap, table);
}

// The key's bucket; null (reported) when a caller's hash goes past the table.
static kr_int32_list_t *bucket_of(kr_int32hash_tbl_t *table, uint32_t key)
{
    const uint32_t idx = table->hash(table, key);
    if (KR_ASSERT_FAILS(idx < table->nbuckets)) return nullptr;
    return &table->buckets[idx];
}

int kr_int32hash_tbl_add(kr_int32hash_tbl_t *table, uint32_t key, const void *data)
{
    kr_int32_list_t *bucket = bucket_of(table, key);
    return bucket != nullptr ? kr_int32_list_add_data(bucket, key, data) : -1;
}

int kr_int32hash_tbl_remove(kr_int32hash_tbl_t *table, uint32_t key)
{
    kr_int32_list_t *bucket = bucket_of(table, key);
    return bucket != nullptr ? kr_int32_list_remove(bucket, key) : -1;
}

void kr_int32hash_tbl_remove_entries(kr_int32hash_tbl_t *table)
{
    for (uint32_t i = 0; i < table->nbuckets; i++) kr_int32_list_remove_entries(&table->buckets[i]);
}

int kr_int32hash_tbl_read(kr_int32hash_tbl_t *table, uint32_t key, void *out)
{
    kr_int32_list_t *bucket = bucket_of(table, key);
    return bucket != nullptr ? kr_int32_list_get_data(bucket, key, out) : 1;
}

kr_mempool_t *kr_int32hash_mempool_create(const char *name, uint32_t data_size)
{
    return kr_mempool_create(name, KR_INT32_ENTRY_HDR_SIZE + data_size);
}
