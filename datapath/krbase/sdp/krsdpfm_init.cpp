// The flow manager's start (vns_flow_init) and teardown
// (vns_flow_graceful_exit): every heap, table, pool, free list, lock and the
// flow timer wheel, created once at full size and released in one fixed
// order from the point a stage code names.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "kr_platform.h"
#include "krlog.h"
#include "krsdpfm.h"
#include "rq9v.h"

#define FM_ERR(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_ERROR, __VA_ARGS__)

int (*vns_flow_fail_hook)(uint32_t stage, uint32_t slot) = nullptr;

namespace {

// Stage codes of the start's steps, handed to the teardown on failure.
enum : uint32_t {
    ST_HT_HEAP = 2, ST_FT_HEAP = 3, ST_CT_HEAP = 4, ST_TMR_HEAP = 5,
    ST_HASH_TABLE = 6, ST_CHAIN_TABLE = 7, ST_CHAIN_FL = 8, ST_FLOW_TABLE = 9, ST_FLOW_INC = 10,
    ST_FID_FL = 11, ST_CONN_TABLE = 12, ST_CID_FL = 13, ST_CONN_LOCKS = 14, ST_WHEEL = 15,
    ST_FRAG = 16, ST_STATS = 17, ST_HASH_BUCKETS = 18, ST_CHAIN_BUCKETS = 19, ST_FLOW_POOL = 20,
    ST_CONN_POOL = 21, ST_HTLOCKS_HEAP = 22, ST_CTLOCKS_HEAP = 23, ST_CONN_INC = 134,
};

constexpr uint32_t FRAGLIST_SIZE = 80;
constexpr uint32_t FL_QUEUE = 1;   // a freed identifier joins the tail
constexpr vmk_LockRank HASH_LOCK_RANK = 5;
constexpr vmk_LockRank CONN_LOCK_RANK = 6;
constexpr vmk_LockRank LIST_LOCK_RANK = 7;
constexpr uint32_t BATCH = 256;

bool refused(uint32_t stage, uint32_t slot)
{
    return vns_flow_fail_hook != nullptr && vns_flow_fail_hook(stage, slot) != 0;
}

int failed(const char *what, uint32_t stage)
{
    FM_ERR("VNS-SDP: %s failed 0x%x", what, stage);
    vns_flow_graceful_exit(stage);
    return -1;
}

template <class T>
T *zeroed(kr_heap_t *heap, uint32_t count)
{
    const uint32_t bytes = (uint32_t)(count * sizeof(T));
    void *mem = kr_heap_alloc(heap, bytes);
    if (mem != nullptr) memset(mem, 0, bytes);
    return static_cast<T *>(mem);
}

template <class T>
void heap_release(kr_heap_t *heap, T *&mem)
{
    if (mem != nullptr) kr_heap_free(heap, mem);
    mem = nullptr;
}

kr_mempool_t *pool_create(const char *name, uint32_t size, uint32_t max, uint32_t prealloc)
{
    kr_mempool_t *pool = kr_mempool_create(name, size);
    if (pool == nullptr) return nullptr;
    (void)kr_mempool_set_max(pool, max);
    (void)kr_mempool_prealloc(pool, prealloc);
    return pool;
}

// Gives 'count' slots of 'table' a zeroed object of 'pool' each, taking them
// in batches under one take of the pool's lock. A slot whose object cannot
// be had is reported through 'missing' and left empty; with 'stop' the fill
// ends there and false is returned (the slots filled so far stay filled).
template <class T>
bool pool_fill(T **table, uint32_t count, kr_mempool_t *pool, uint32_t stage, void (*missing)(uint32_t), bool stop)
{
    void *batch[BATCH];
    uint32_t slot = 0;
    while (slot < count) {
        const uint32_t want = std::min(count - slot, BATCH);
        const uint32_t got = kr_mempool_alloc_n(pool, batch, want);
        for (uint32_t k = 0; k < want; k++, slot++) {
            void *obj = k < got ? batch[k] : kr_mempool_alloc(pool);
            if (obj != nullptr && refused(stage, slot)) {
                kr_mempool_free(pool, obj);
                obj = nullptr;
            }
            if (obj == nullptr) {
                missing(slot);
                if (!stop) continue;
                if (k + 1 < got) kr_mempool_free_n(pool, batch + k + 1, got - k - 1);
                return false;
            }
            memset(obj, 0, sizeof(T));
            table[slot] = static_cast<T *>(obj);
        }
    }
    return true;
}

// Returns every object of 'table' to 'pool' in batches and empties the slots.
template <class T>
void pool_return(T **table, uint32_t count, kr_mempool_t *pool)
{
    if (table == nullptr || pool == nullptr) return;
    void *batch[BATCH];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (table[i] == nullptr) continue;
        batch[n++] = table[i];
        table[i] = nullptr;
        if (n == BATCH) {
            kr_mempool_free_n(pool, batch, n);
            n = 0;
        }
    }
    if (n != 0) kr_mempool_free_n(pool, batch, n);
}

void pool_destroy(kr_mempool_t *&pool)
{
    if (pool != nullptr) kr_mempool_destroy(pool);
    pool = nullptr;
}

void heap_destroy(kr_heap_t *&heap)
{
    if (heap != nullptr) kr_heap_destroy(heap, 1);
    heap = nullptr;
}

int lock_create(vmk_Lock *lock, const char *step, vmk_LockRank rank)
{
    *lock = nullptr;
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[30];
    snprintf(name, sizeof name, "rix_%s", step);
    vmk_NameInitialize(&props.name, name);
    props.type = VMK_SPINLOCK;
    props.domain = kr_dp_lock_class;
    props.rank = rank;
    if (vmk_SpinlockCreate(&props, lock) != VMK_OK) {
        *lock = nullptr;
        return -1;
    }
    return 0;
}

void lock_destroy(vmk_Lock &lock)
{
    if (lock != nullptr) vmk_SpinlockDestroy(lock);
    lock = nullptr;
}

// A lock array of 'count' made on a heap of its own; false when the array
// or a lock cannot be had (what was made stays for the teardown).
bool lock_array_create(vmk_Lock *&locks, kr_heap_t *heap, uint32_t count, const char *step, vmk_LockRank rank)
{
    locks = zeroed<vmk_Lock>(heap, count);
    if (locks == nullptr) return false;
    for (uint32_t i = 0; i < count; i++)
        if (lock_create(&locks[i], step, rank) != 0) return false;
    return true;
}

void lock_array_destroy(vmk_Lock *&locks, uint32_t count, kr_heap_t *&heap)
{
    if (locks != nullptr) {
        for (uint32_t i = 0; i < count; i++) lock_destroy(locks[i]);
        kr_heap_free(heap, locks);
        locks = nullptr;
    }
    heap_destroy(heap);
}

void bucket_missing(uint32_t slot) { FM_ERR("Flow-hash-bucket mem alloc error %d", (int)slot); }
void flow_missing(uint32_t slot) { FM_ERR("Flow-entry mem alloc error %d", (int)slot); }
void conn_missing(uint32_t slot) { FM_ERR("Conn-entry mem alloc error %d", (int)slot); }
void stats_missing(uint32_t) { (void)kr_assert_bad("vns_flowstats_table.flowstatsblk[ii] != NULL", __FILE__, __LINE__); }

int create_tables(void)
{
    // The hash table and its chain table.
    vns_flowhashtable = zeroed<vns_hashbucket_t *>(vns_flowhashtable_heap, VNS_HASH_TABLE_SIZE);
    if (vns_flowhashtable == nullptr) return failed("FM Table Create", ST_HASH_TABLE);
    vns_flowhashbucket_mempool =
        pool_create("vns-hashbucket", sizeof(vns_hashbucket_t), VNS_HASHBUCKET_POOL, VNS_HASHBUCKET_POOL);
    if (vns_flowhashbucket_mempool == nullptr ||
        !pool_fill(vns_flowhashtable, VNS_HASH_TABLE_SIZE, vns_flowhashbucket_mempool, ST_HASH_BUCKETS,
                   bucket_missing, true))
        return failed("FM Table Create", ST_HASH_BUCKETS);
    vns_flowhashchaintable = zeroed<vns_hashbucket_t *>(vns_flowhashtable_heap, VNS_CHAIN_TABLE_SIZE);
    if (vns_flowhashchaintable == nullptr) return failed("FM Table Create", ST_CHAIN_TABLE);
    if (!pool_fill(vns_flowhashchaintable, VNS_CHAIN_TABLE_SIZE, vns_flowhashbucket_mempool, ST_CHAIN_BUCKETS,
                   bucket_missing, true))
        return failed("FM Table Create", ST_CHAIN_BUCKETS);
    vns_flowhashchaintable_fl = aid_fl_create(VNS_CHAIN_TABLE_SIZE, "vns-chaintablefl", FL_QUEUE,
                                              vns_flowhashtable_heap_alloc, nullptr, vns_flowhashtable_heap_free,
                                              nullptr);
    if (vns_flowhashchaintable_fl == nullptr) return failed("FM Table Create", ST_CHAIN_FL);

    // Flows: a missing entry only leaves its slot empty.
    vns_flowtable = zeroed<vns_flowentry_t *>(vns_flowtable_heap, VNS_FLOW_TABLE_SIZE);
    if (vns_flowtable == nullptr) return failed("FM Table Create", ST_FLOW_TABLE);
    vns_flowentry_mempool =
        pool_create("vns-flowentry", sizeof(vns_flowentry_t), VNS_FLOW_TABLE_SIZE, VNS_FLOW_TABLE_SIZE);
    if (vns_flowentry_mempool == nullptr) return failed("FM Table Create", ST_FLOW_POOL);
    (void)pool_fill(vns_flowtable, VNS_FLOW_TABLE_SIZE, vns_flowentry_mempool, ST_FLOW_POOL, flow_missing, false);
    vns_flow_incid = zeroed<uint8_t>(vns_flowtable_heap, VNS_FLOW_TABLE_SIZE);
    if (vns_flow_incid == nullptr) return failed("FM Table Create", ST_FLOW_INC);
    vns_fid_fl = aid_fl_create(VNS_FLOW_TABLE_SIZE, "vns-flowtablefl", FL_QUEUE, vns_flowtable_heap_alloc, nullptr,
                               vns_flowtable_heap_free, nullptr);
    if (vns_fid_fl == nullptr) return failed("FM Table Create", ST_FID_FL);
    (void)aid_fl_alloc(vns_fid_fl);   // id 1 is never used: the first flow gets 2

    // Connections.
    vns_conntable = zeroed<vns_connentry_t *>(vns_conntable_heap, VNS_CONN_TABLE_SIZE);
    if (vns_conntable == nullptr) return failed("FM Table Create", ST_CONN_TABLE);
    vns_connentry_mempool =
        pool_create("vns-connentry", sizeof(vns_connentry_t), VNS_CONN_TABLE_SIZE, VNS_CONN_TABLE_SIZE);
    if (vns_connentry_mempool == nullptr) return failed("FM Table Create", ST_CONN_POOL);
    (void)pool_fill(vns_conntable, VNS_CONN_TABLE_SIZE, vns_connentry_mempool, ST_CONN_POOL, conn_missing, false);
    vns_cid_fl = aid_fl_create(VNS_CONN_TABLE_SIZE, "vns-conntablefl", FL_QUEUE, vns_conntable_heap_alloc, nullptr,
                               vns_conntable_heap_free, nullptr);
    if (vns_cid_fl == nullptr) return failed("FM Table Create", ST_CID_FL);
    vns_conn_incid = zeroed<uint8_t>(vns_conntable_heap, VNS_CONN_TABLE_SIZE);
    if (vns_conn_incid == nullptr) return failed("FM Table Create", ST_CONN_INC);
    return 0;
}

int create_locks(void)
{
    vns_flowhashtable_lock_heap = kr_heap_create("vns-htlocks", VNS_HTLOCKS_HEAP_SIZE, VNS_HTLOCKS_HEAP_SIZE);
    if (vns_flowhashtable_lock_heap == nullptr) return failed("Creaton of HT Locks", ST_HTLOCKS_HEAP);
    // A lock array or lock that cannot be had unwinds from the code that
    // releases that array and its heap.
    if (!lock_array_create(vns_flowhashtable_spinlock, vns_flowhashtable_lock_heap, VNS_HASH_LOCKS,
                           "vns_flowhashtable_lock_create", HASH_LOCK_RANK))
        return failed("Creaton of HT Locks", ST_CTLOCKS_HEAP);
    vns_flowconntable_lock_heap = kr_heap_create("vns-ctlocks", VNS_CTLOCKS_HEAP_SIZE, VNS_CTLOCKS_HEAP_SIZE);
    if (vns_flowconntable_lock_heap == nullptr) return failed("Creaton of HT Locks", ST_CTLOCKS_HEAP);
    if (!lock_array_create(vns_flowconntable_spinlock, vns_flowconntable_lock_heap, VNS_CONN_LOCKS,
                           "vns_conntable_lock_create", CONN_LOCK_RANK))
        return failed("Creaton of HT Locks", ST_CONN_LOCKS);
    if (lock_create(&vns_flowhashchaintable_fl_spinlock, "vns_flowhashchaintable_fl_lock_create", LIST_LOCK_RANK) !=
            0 ||
        lock_create(&vns_fid_fl_spinlock, "vns_fid_fl_lock_create", LIST_LOCK_RANK) != 0 ||
        lock_create(&vns_cid_fl_spinlock, "vns_cid_fl_lock_create", LIST_LOCK_RANK) != 0)
        return failed("Creaton of HT Locks", ST_WHEEL);
    return 0;
}

// The teardown's actions in their fixed order; a stage code starts at one.
enum Release : uint32_t {
    R_WHEEL, R_FSM, R_LIST_LOCKS, R_CONN_LOCKS, R_HASH_LOCKS, R_STATS, R_FRAG, R_CONN_INC, R_CID_FL,
    R_CONN_ENTRIES, R_CONN_TABLE, R_FID_FL, R_FLOW_INC, R_FLOW_ENTRIES, R_FLOW_TABLE, R_CHAIN_FL,
    R_CHAIN_BUCKETS, R_CHAIN_TABLE, R_HASH_BUCKETS, R_HASH_TABLE, R_HEAP_TMR, R_HEAP_CT, R_HEAP_FT, R_HEAP_HT,
    R_END,
};

struct ExitRow {
    uint32_t stage;
    Release first;
};
// A failure while buckets or statistics blocks are being taken starts where
// those already taken go back, so that their pool goes too.
constexpr ExitRow exit_rows[] = {
    {24, R_WHEEL},          {15, R_LIST_LOCKS},     {14, R_CONN_LOCKS},     {23, R_HASH_LOCKS},
    {22, R_STATS},          {17, R_STATS},          {16, R_CONN_INC},       {134, R_CID_FL},
    {13, R_CONN_ENTRIES},   {21, R_CONN_TABLE},     {12, R_FID_FL},         {11, R_FLOW_INC},
    {10, R_FLOW_ENTRIES},   {20, R_FLOW_TABLE},     {9, R_CHAIN_FL},        {8, R_CHAIN_BUCKETS},
    {19, R_CHAIN_BUCKETS},  {7, R_HASH_BUCKETS},    {18, R_HASH_BUCKETS},   {6, R_HEAP_TMR},
    {5, R_HEAP_CT},         {4, R_HEAP_FT},         {3, R_HEAP_HT},
};

void release(Release r)
{
    switch (r) {
    case R_WHEEL:
        if (vns_flowtimer != nullptr) aid_timer_destroy(vns_flowtimer);
        vns_flowtimer = nullptr;
        break;
    case R_FSM:
        vns_fsm_module_fini();
        break;
    case R_LIST_LOCKS:
        lock_destroy(vns_flowhashchaintable_fl_spinlock);
        lock_destroy(vns_fid_fl_spinlock);
        lock_destroy(vns_cid_fl_spinlock);
        break;
    case R_CONN_LOCKS:
        lock_array_destroy(vns_flowconntable_spinlock, VNS_CONN_LOCKS, vns_flowconntable_lock_heap);
        break;
    case R_HASH_LOCKS:
        lock_array_destroy(vns_flowhashtable_spinlock, VNS_HASH_LOCKS, vns_flowhashtable_lock_heap);
        break;
    case R_STATS:
        pool_return(vns_flowstats_table.flowstatsblk, VNS_FLOWSTATS_NODES, vns_flowstatsblk_mempool);
        pool_destroy(vns_flowstatsblk_mempool);
        break;
    case R_FRAG:
        // Flows still in use at the stop hold their fragments' packets.
        for (uint32_t i = 0; vns_flowtable != nullptr && i < VNS_FLOW_TABLE_SIZE; i++)
            if (vns_flowtable[i] != nullptr && vns_flowtable[i]->fraglist != nullptr)
                vns_free_fraglists(vns_flowtable[i]);
        pool_destroy(vns_fraglist_mempool);
        break;
    case R_CONN_INC:
        heap_release(vns_conntable_heap, vns_conn_incid);
        break;
    case R_CID_FL:
        if (vns_cid_fl != nullptr) vns_conntable_heap_free(nullptr, vns_cid_fl);
        vns_cid_fl = nullptr;
        break;
    case R_CONN_ENTRIES:
        pool_return(vns_conntable, VNS_CONN_TABLE_SIZE, vns_connentry_mempool);
        pool_destroy(vns_connentry_mempool);
        break;
    case R_CONN_TABLE:
        heap_release(vns_conntable_heap, vns_conntable);
        break;
    case R_FID_FL:
        if (vns_fid_fl != nullptr) vns_flowtable_heap_free(nullptr, vns_fid_fl);
        vns_fid_fl = nullptr;
        break;
    case R_FLOW_INC:
        heap_release(vns_flowtable_heap, vns_flow_incid);
        break;
    case R_FLOW_ENTRIES:
        pool_return(vns_flowtable, VNS_FLOW_TABLE_SIZE, vns_flowentry_mempool);
        pool_destroy(vns_flowentry_mempool);
        break;
    case R_FLOW_TABLE:
        heap_release(vns_flowtable_heap, vns_flowtable);
        break;
    case R_CHAIN_FL:
        if (vns_flowhashchaintable_fl != nullptr) vns_flowhashtable_heap_free(nullptr, vns_flowhashchaintable_fl);
        vns_flowhashchaintable_fl = nullptr;
        break;
    case R_CHAIN_BUCKETS:
        pool_return(vns_flowhashchaintable, VNS_CHAIN_TABLE_SIZE, vns_flowhashbucket_mempool);
        break;
    case R_CHAIN_TABLE:
        heap_release(vns_flowhashtable_heap, vns_flowhashchaintable);
        break;
    case R_HASH_BUCKETS:
        pool_return(vns_flowhashtable, VNS_HASH_TABLE_SIZE, vns_flowhashbucket_mempool);
        pool_destroy(vns_flowhashbucket_mempool);
        break;
    case R_HASH_TABLE:
        heap_release(vns_flowhashtable_heap, vns_flowhashtable);
        break;
    case R_HEAP_TMR:
        heap_destroy(vns_flowtimer_heap);
        break;
    case R_HEAP_CT:
        heap_destroy(vns_conntable_heap);
        break;
    case R_HEAP_FT:
        heap_destroy(vns_flowtable_heap);
        break;
    case R_HEAP_HT:
        heap_destroy(vns_flowhashtable_heap);
        break;
    case R_END:
        break;
    }
}

}  // namespace

int vns_flow_init(const vns_flow_cbinfo_t *cbinfo)
{
    vns_flow_cbinfo = {};
    if (cbinfo != nullptr) vns_flow_cbinfo = *cbinfo;

    struct HeapRow {
        kr_heap_t **heap;
        const char *name;
        uint32_t initial, max, stage;
    };
    const HeapRow heaps[] = {
        {&vns_flowhashtable_heap, "vns-ht", VNS_HT_HEAP_SIZE, VNS_HT_HEAP_SIZE, ST_HT_HEAP},
        {&vns_flowtable_heap, "vns-ft", VNS_FT_HEAP_SIZE, VNS_FT_HEAP_SIZE, ST_FT_HEAP},
        {&vns_conntable_heap, "vns-ct", VNS_CT_HEAP_SIZE, VNS_CT_HEAP_SIZE, ST_CT_HEAP},
        {&vns_flowtimer_heap, "vns-tmr", VNS_TMR_HEAP_INITIAL, VNS_TMR_HEAP_MAX, ST_TMR_HEAP},
    };
    for (const HeapRow &h : heaps) {
        *h.heap = kr_heap_create(h.name, h.initial, h.max);
        if (*h.heap == nullptr) return failed("FM Heap Creaet", h.stage);
    }
    if (create_tables() != 0) return -1;

    vns_fraglist_mempool = pool_create("vns-frag", FRAGLIST_SIZE, VNS_FRAG_POOL_MAX, VNS_FRAG_POOL_PREALLOC);
    if (vns_fraglist_mempool == nullptr) return failed("FragmentPool Create", ST_FRAG);
    vns_flowstatsblk_mempool =
        pool_create("vns-fmstats", sizeof(vns_flowstatsblk_t), VNS_FLOWSTATS_NODES, VNS_FLOWSTATS_NODES);
    if (vns_flowstatsblk_mempool == nullptr ||
        !pool_fill(vns_flowstats_table.flowstatsblk, VNS_FLOWSTATS_NODES, vns_flowstatsblk_mempool, ST_STATS,
                   stats_missing, true))
        return failed("Stats Table Create", ST_STATS);

    if (create_locks() != 0) return -1;

    vns_flowtimer = aid_timer_create(VNS_FLOW_TIMER_OWNER, "vns-flow-timer", VNS_FLOW_TIMER_SIZE,
                                     VNS_FLOW_TIMER_SPOKES, vns_timeout_handler, vns_flowtimer_heap_alloc, nullptr,
                                     vns_flowtimer_heap_free, nullptr);
    if (vns_flowtimer == nullptr) {
        FM_ERR("VNS-SDP: Timer creation failed");
        vns_flow_graceful_exit(ST_WHEEL);
        return -1;
    }

    const int rc = vns_fsm_module_init();
    if (rc < 0) {
        // Everything stands: the whole of it goes again.
        vns_flow_graceful_exit(VNS_FM_EXIT_ALL);
        return -1;
    }
    return rc;
}

void vns_flow_graceful_exit(uint32_t stage)
{
    const ExitRow *row = std::find_if(std::begin(exit_rows), std::end(exit_rows),
                                      [stage](const ExitRow &r) { return r.stage == stage; });
    if (row == std::end(exit_rows)) return;
    for (uint32_t r = row->first; r < R_END; r++) release(static_cast<Release>(r));
}
