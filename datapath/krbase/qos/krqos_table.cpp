// The QoS policy store and its download sessions: policies, policy nodes and
// table maps as the agent sends them, staged per session and installed by a
// commit (krqos_pinst.cpp), the reads of what is installed, the deletions,
// and the start and stop of the stores and the QoS tables.
#include "krqos_table.h"

#include <cstring>

#include "kr_dp_notify.h"
#include "krbd.h"
#include "krlog.h"
#include "krqos_queue.h"
#include "krqos_table_internal.h"
#include "krsched.h"

// Keeps the installed QoS configuration and the records that sessions stage before it is
// installed. An add call checks a record's lengths, copies it to the QoS heap and hangs it on the
// session's lists, where it stays until the session is released or its contents are taken over.
// Lookups made for a session see its staged records before the installed ones. The installed
// arrays are guarded by the configuration lock: readers copy out under the read lock, while
// deletions unhook the record under the write lock and free it afterwards. Init must have
// succeeded before the entry points do any work, and the existence of the heap is what they test.
uint32_t kr_debug_print_krqostable = KR_DEBUG_DEFAULT;

// The len of an entry has meaning only while its policy pointer is set: a deletion clears the
// pointer alone, so test the pointer first.
kr_qos_policy_entry_t kr_qos_policy_config_table[KR_QOS_MAX_POLICIES];
// Indexed by node id, null for a free id. The table stores no lengths; kr_qos_pnode_size works
// them out from the record.
uint8_t *kr_qos_pnode_table[KR_QOS_MAX_NODES_PER_LC];
kr_qos_tmap_t kr_qos_tmap[KR_QOS_TMAPS];
// Raised as nodes are offered and reset at init. Deletions do not lower it, so it is an upper
// bound on the ids accepted and not the largest one still installed.
uint32_t kr_qos_max_classid;
uint8_t kr_queue_supported;
kr_heap_t *qos_heap;
vmk_Lock kr_qos_config_lock;
// Moves on at the end of every write section, so a value remembered earlier that still matches
// means that no write section has ended in between.
std::atomic<uint64_t> kr_qos_config_gen{1};
kr_qos_session_t qos_session[KR_QOS_SESSIONS];
kr_int32_list_t qos_pending_respool;
// The port table allocates (cleared) and frees the four QoS tables.
const uint32_t kr_qos_port_table_bytes = KR_QOS_MAX_TABLES * KR_PORT_TABLE_SIZE * (uint32_t)sizeof(kr_qos_port_t);

namespace {

constexpr uint32_t KR_QOS_CONFIG_LOCK_RANK = 4;
// Higher than the rank of the configuration lock because a slot lock is taken while that lock is
// held, as when the match-any counters are cleared.
constexpr uint32_t KR_QOS_SLOT_LOCK_RANK = 5;
// Entries of every QoS int32 list: three sessions' worth of policies, nodes,
// pool ids and instances, and the pending pools.
constexpr uint32_t KR_QOS_POOL_MAX = 32768;

kr_mempool_t *qos_pool;
kr_mempool_t *qos_pinst_pool;
bool g_slot_locks;

}  // namespace

// ---- Heap, lock and list helpers ---------------------------------------------------------------

void *qos_malloc(uint32_t size)
{
    // The memory comes back zeroed, or null when the heap is missing or full. Blocks go back to
    // this same heap, so they must all be freed before it is destroyed.
    if (qos_heap == nullptr) return nullptr;
    void *p = kr_heap_alloc(qos_heap, size);
    if (p != nullptr) memset(p, 0, size);
    return p;
}

void qos_heap_free(void *block) { kr_heap_free(qos_heap, block); }

void kr_qos_config_read_lock(void) { vmk_SpinlockReadLock(kr_qos_config_lock); }
void kr_qos_config_read_unlock(void) { vmk_SpinlockReadUnlock(kr_qos_config_lock); }
void kr_qos_config_write_lock(void) { vmk_SpinlockWriteLock(kr_qos_config_lock); }
void kr_qos_config_write_unlock(void)
{
    // Both steps run before the lock is dropped, so whoever gets the lock next sees the class
    // layout and the generation that belong to the new configuration. Ending a write section by
    // unlocking the spinlock directly would leave both stale.
    qos_lay_out_classes();
    kr_qos_config_gen.fetch_add(1, std::memory_order_relaxed);
    vmk_SpinlockWriteUnlock(kr_qos_config_lock);
}

bool qos_started(void) { return qos_heap != nullptr; }

// The list stores the pointer value, hence the address of ptr, and not the record. It does not own
// the record: removing or replacing an entry frees nothing.
int qos_list_put(kr_int32_list_t *list, uint32_t key, const void *ptr) { return kr_int32_list_add_data(list, key, &ptr); }

void *qos_list_get(kr_int32_list_t *list, uint32_t key)
{
    void *p = nullptr;
    return kr_int32_list_get_data(list, key, &p) == 0 ? p : nullptr;
}

// Walks stop at key 0, which is a valid id here: the smallest key is found
// without them. Cheap on a sorted list: it is the first entry.
bool qos_list_first(kr_int32_list_t *list, uint32_t *key)
{
    // An empty list has to be caught here, because 0 is a real key and could not signal "none".
    // Keys {0, 5} give 0, and keys {5, 9} give 5.
    if (kr_int32_list_count(list) == 0) return false;
    *key = kr_int32_list_find(list, 0) ? 0 : kr_int32_list_find_next(list, 0);
    return true;
}

// Writes three words, 12 bytes in all: the code, the source line that set it, and a word of all
// ones. A later call overwrites an earlier one, so a function can store success first and replace
// it on failure. A null result is accepted.
void qos_result(void *result, uint32_t code, uint32_t location)
{
    if (result == nullptr) return;
    uint8_t *r = static_cast<uint8_t *>(result);
    kr_put_le32(r, code);
    kr_put_le32(r + 4, location);
    kr_put_le32(r + 8, 0xFFFFFFFFu);
}

// One past the highest id, fit for use as a loop bound: with 40 as the largest id seen this gives
// 41. Before any node is added it gives 1.
uint32_t kr_qos_get_highest_classid(void) { return kr_qos_max_classid + 1; }

// ---- Record rules ----------------------------------------------------------------------------------

int kr_qos_is_queue_type(const uint8_t *classmap)
{
    const uint8_t *f = classmap + KR_QOS_CM_FILTERS;
    for (uint32_t i = 0; i < classmap[KR_QOS_CM_COUNT]; i++) {
        const uint32_t size = kr_qos_filter_size(f);
        if (size == 0) return 0;
        if (f[KR_QOS_FLT_TYPE] == KR_QOS_MATCH_QUEUE || f[KR_QOS_FLT_TYPE] == KR_QOS_MATCH_PROTOCOL) return 1;
        f += size;
    }
    return 0;
}

// Derives the length from the record's own contents, with 0 for a type it does not know or a class
// map holding a filter it cannot size. It trusts the filter count, so the record must have passed
// classmap_fits or be otherwise complete.
uint32_t kr_qos_pnode_size(const uint8_t *node)
{
    switch (node[KR_QOS_NODE_TYPE]) {
    case KR_QOS_NODE_CLASSMAP: {
        const uint8_t *cm = node + KR_QOS_NODE_BODY;
        // Summed in 64 bits so that large filter sizes cannot wrap to a small total; a sum beyond
        // 32 bits is reported as 0.
        uint64_t size = KR_QOS_CM_NODE_HDR;
        for (uint32_t i = 0; i < cm[KR_QOS_CM_COUNT]; i++) {
            const uint32_t f = kr_qos_filter_size(node + size);
            if (f == 0) return 0;
            size += f;
        }
        return size > UINT32_MAX ? 0 : (uint32_t)size;
    }
    case KR_QOS_NODE_POLICER:
    case KR_QOS_NODE_POLICY:
        return KR_QOS_POLICER_NODE_SIZE;
    default:
        return 0;
    }
}

// Whether every filter that a walk over the class map reaches lies within
// the 'len' bytes received (the packet path walks them in place) and, for a
// bitmap, has the size word of its type (else every frame it sees asserts).
// '*bad_bitmap' tells the second refusal from the first.
static bool classmap_fits(const uint8_t *node, uint32_t len, bool *bad_bitmap)
{
    *bad_bitmap = false;
    // The count byte lies within this header, so the loop condition may read it only after this
    // test.
    if (len < KR_QOS_CM_NODE_HDR) return false;
    uint64_t at = KR_QOS_CM_NODE_HDR;
    for (uint32_t i = 0; i < node[KR_QOS_NODE_BODY + KR_QOS_CM_COUNT]; i++) {
        // The checks go from narrow to wide: first the type byte must be present, then the fixed
        // part of the filter, then its full length. Each read is thus covered by the test before
        // it.
        if (at + KR_QOS_FLT_TYPE + 1 > len) return false;
        const uint8_t type = node[at + KR_QOS_FLT_TYPE];
        if (type == KR_QOS_MATCH_ANY || type > KR_QOS_MATCH_PROTOCOL) return true;   // the walk stops here
        if (at + KR_QOS_FILTER_SIZE > len) return false;
        const uint32_t bitmap = kr_qos_filter_bitmap_bytes(type);
        if (bitmap != 0 && kr_get_le32(node + at + KR_QOS_FLT_VALUE) != bitmap) {
            *bad_bitmap = true;
            return false;
        }
        // The position is 64 bits wide, so adding a huge filter size gives a value above len and
        // is refused by the next test instead of wrapping back into the buffer.
        at += kr_qos_filter_size(node + at);
        if (at > len) return false;
    }
    return true;
}

static const char *op_name(uint8_t op)
{
    switch (op) {
    case KR_QOS_OP_OR:
        return "op_OR";
    case KR_QOS_OP_DEFAULT:
        return "op_DEFAULT";
    case KR_QOS_OP_AND:
        return "op_AND";
    default:
        return "unknown";
    }
}

// A staged record of the session, else the installed one.
const uint8_t *qos_find_node(uint32_t session, uint32_t id)
{
    // Looking at staged records first lets a session refer to nodes it has added but not yet
    // installed. The session number is not checked, so the caller must pass one below
    // KR_QOS_SESSIONS.
    if (const void *p = qos_list_get(&qos_session[session].qos_add_node, id)) return static_cast<const uint8_t *>(p);
    return id < KR_QOS_MAX_NODES_PER_LC ? kr_qos_pnode_table[id] : nullptr;
}

const uint8_t *qos_find_policy(uint32_t session, uint32_t id)
{
    if (const void *p = qos_list_get(&qos_session[session].qos_add_policy, id)) return static_cast<const uint8_t *>(p);
    return id < KR_QOS_MAX_POLICIES ? kr_qos_policy_config_table[id].policy : nullptr;
}

// Returns the policer body inside the stored record, not a copy, so it is good only as long as
// that record stays. Sessions 1 and 2 look at their staged nodes first. A staged node that is not
// a policer gives null, without falling back to the installed node of that id.
const uint8_t *kr_qos_get_policer(uint32_t session, uint32_t node_id)
{
    const uint8_t *body = nullptr;
    if ((session == 1 || session == 2) &&
        kr_int32_list_find(&qos_session[session].qos_add_node, node_id)) {
        const uint8_t *node = static_cast<const uint8_t *>(qos_list_get(&qos_session[session].qos_add_node, node_id));
        QT_DEBUG("krqostable: get policer - in pending list!");
        if (node != nullptr && node[KR_QOS_NODE_TYPE] == KR_QOS_NODE_POLICER) body = node + KR_QOS_NODE_BODY;
    } else if (node_id < KR_QOS_MAX_NODES_PER_LC && kr_qos_pnode_table[node_id] != nullptr &&
               kr_qos_pnode_table[node_id][KR_QOS_NODE_TYPE] == KR_QOS_NODE_POLICER) {
        QT_DEBUG("krqostable: get policer - found in installed list!");
        body = kr_qos_pnode_table[node_id] + KR_QOS_NODE_BODY;
    }
    QT_DEBUG("krqostable: get policer - %s", body != nullptr ? "success" : "fail");
    return body;
}

// ---- Sessions ----------------------------------------------------------------------------------------

// Frees every record the session staged, and the instances verify made.
void qos_session_release(uint32_t session)
{
    kr_qos_session_t &s = qos_session[session];
    uint32_t key;
    // Takes the smallest key until the list is empty, so no walk is in progress while entries are
    // removed. The record is fetched and freed before the entry goes, because the entry holds the
    // pointer to it.
    for (kr_int32_list_t *list : {&s.qos_add_policy, &s.qos_add_node}) {
        while (qos_list_first(list, &key)) {
            void *p = qos_list_get(list, key);
            qos_free(&p);
            kr_int32_list_remove(list, key);
        }
    }
    // These entries hold pool ids by value, so there is nothing behind them to free.
    kr_int32_list_remove_entries(&s.qos_add_respool);
    while (qos_list_first(&s.qos_add_pinst, &key)) {
        auto *cfg = static_cast<kr_qos_dp_pinst_config_t *>(qos_list_get(&s.qos_add_pinst, key));
        // An instance still attached to its staged entry is freed with it. Code that takes the
        // instance over must set dp_pinst to null, or it would be freed here while in use.
        if (cfg != nullptr && cfg->dp_pinst != nullptr) free_dp_pinst(cfg->dp_pinst);
        qos_free(&cfg);
        kr_int32_list_remove(&s.qos_add_pinst, key);
    }
}

uint32_t kr_qos_open(uint32_t session, const void *buf)
{
    if (session >= KR_QOS_SESSIONS || buf == nullptr) return 2;
    if (!qos_started()) return 1;
    // A session reopened without commit or abort would otherwise lose what it staged.
    qos_session_release(session);
    // The buffer must hold at least 4 bytes, the id of the table the session works on. Aborting
    // does not reset it; the next open overwrites it.
    qos_session[session].table_id = kr_get_le32(static_cast<const uint8_t *>(buf));
    return 0;
}

uint32_t kr_qos_abort(uint32_t session)
{
    if (session >= KR_QOS_SESSIONS) return 2;
    if (!qos_started()) return 1;
    qos_session_release(session);
    return 0;
}

// The buffer is a 4-byte policy id followed by the policy record, and count covers both. Adding
// the same id again in a session replaces the earlier record, so the last one wins.
uint32_t kr_qos_add_policy(uint32_t session, const void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || session >= KR_QOS_SESSIONS) return 2;
    if (!qos_started()) return 1;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    if (*count <= 4) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: Invalid policy len %d", __func__, (int)(*count - 4));
        return 2;
    }
    const uint32_t id = kr_get_le32(in);
    const uint32_t len = *count - 4;
    // Commit installs ids 0..383 only; a larger one would stay staged for ever.
    if (id >= KR_QOS_MAX_POLICIES) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: Invalid policy id %d", __func__, (int)id);
        return 2;
    }
    uint8_t *copy = static_cast<uint8_t *>(qos_malloc(len));
    if (copy == nullptr) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: Cannot allocate QOS policy. policy id %d", __func__, (int)id);
        QOS_SYSLOG("Cannot allocate policy policy id %d\n", (int)id);
        return 1;
    }
    memcpy(copy, in + 4, len);
    const uint32_t classes = len >= KR_QOS_POLICY_HDR ? kr_get_le32(copy) : 0;
    // Computed in 64 bits because the class count comes from the caller: a count of 0xFFFFFFFF
    // would wrap in 32 bits to a small need and pass the length test. A record longer than needed
    // is accepted and kept at its full length.
    const uint64_t need = KR_QOS_POLICY_HDR + (uint64_t)KR_QOS_AG_SIZE * classes;
    if (len < KR_QOS_POLICY_HDR || len < need) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: add policy - policy is whacked. len: %d actual: %d", __func__, (int)len,
               (int)need);
        QT_ERR("QOSTABLE_POLICY_ERR %s: add policy - Key sizes: %d %d %d", __func__, (int)KR_QOS_POLICY_HDR,
               (int)classes, (int)KR_QOS_AG_SIZE);
        qos_free(&copy);
        return 1;
    }
    // The list keeps one record per id: the one replaced is freed, not lost.
    void *old = qos_list_get(&qos_session[session].qos_add_policy, id);
    // The earlier record is freed only once the new pointer is in the list. If the insertion
    // fails, the new copy is dropped and the caller gets 1.
    if (qos_list_put(&qos_session[session].qos_add_policy, id, copy) != 0) {
        qos_free(&copy);
        return 1;
    }
    qos_free(&old);
    return 0;
}

// The buffer is a node id, a pool id and then the node itself, so the node starts at byte 8 and a
// count of 60 means a node of 52 bytes. The pool id matters only for queuing class maps.
uint32_t kr_qos_add_pnode(uint32_t session, const void *buf, uint32_t *count)
{
    if (session >= KR_QOS_SESSIONS || buf == nullptr || count == nullptr || *count < 4) {
        QT_ERR("QOSTABLE_INV_ARGS %s: add pnode - Invalid session id %d or node data/len is NULL", __func__,
               (int)session);
        return 2;
    }
    if (!qos_started()) return 1;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    const uint32_t id = kr_get_le32(in);
    if (id >= KR_QOS_MAX_NODES_PER_LC) {
        QT_ERR("QOSTABLE_NODE_ERR %s: Invalid node id %d", __func__, (int)id);
        return 2;
    }
    if (id > kr_qos_max_classid) kr_qos_max_classid = id;
    if (*count <= 8) {
        QT_ERR("QOSTABLE_NODE_ERR %s: add pnode - Invalid node len %d", __func__, (int)(*count - 8));
        return 2;
    }
    const uint32_t len = *count - 8;
    const uint32_t pool_id = kr_get_le32(in + 4);
    const uint8_t *node = in + 8;
    kr_qos_session_t &s = qos_session[session];
    // The first record for an id wins within a session: a repeat is reported as success and
    // ignored, unlike a repeated policy, which replaces the earlier one.
    if (kr_int32_list_find(&s.qos_add_node, id)) return 0;
    const uint8_t type = node[KR_QOS_NODE_TYPE];
    // KR_QOS_NODE_POLICY is refused here as well, although kr_qos_pnode_size can size it.
    if (type != KR_QOS_NODE_CLASSMAP && type != KR_QOS_NODE_POLICER) return 1;
    // The packet path reads nodes in place: one that ends before its filters
    // or its policer would be read past its end.
    bool bad_bitmap = false;
    // Done on the caller's buffer before anything is allocated, so a refused node leaves nothing
    // to undo. For a policer the fixed size is enough, since it has no variable part.
    if ((type == KR_QOS_NODE_CLASSMAP && !classmap_fits(node, len, &bad_bitmap)) ||
        (type == KR_QOS_NODE_POLICER && len < KR_QOS_POLICER_NODE_SIZE)) {
        if (bad_bitmap)
            QT_ERR("QOSTABLE_NODE_ERR %s: add pnode - node %d has a bitmap filter of the wrong size", __func__,
                   (int)id);
        else
            QT_ERR("QOSTABLE_NODE_ERR %s: add pnode - node %d runs past its %d bytes", __func__, (int)id, (int)len);
        return 2;
    }
    uint8_t *copy = static_cast<uint8_t *>(qos_malloc(len));
    if (copy == nullptr) {
        QT_ERR("QOSTABLE_NODE_ERR %s: Cannot allocate policy node. node id %d", __func__, (int)id);
        QOS_SYSLOG("Cannot allocate policy node. node id %d\n", (int)id);
        return 1;
    }
    memcpy(copy, node, len);
    if (type == KR_QOS_NODE_POLICER) {
        QT_DEBUG("krqostable: add pnode - adding policer %d - flags %x", (int)id,
                 (unsigned)copy[KR_QOS_NODE_BODY + KR_QOS_PLC_FLAGS]);
        if (qos_list_put(&s.qos_add_node, id, copy) != 0) {
            qos_free(&copy);
            return 1;
        }
        return 0;
    }
    const uint8_t *cm = copy + KR_QOS_NODE_BODY;
    QT_DEBUG("krqostable: add pnode - classmap op %s with %d filters node: id %d", op_name(cm[KR_QOS_CM_OP]),
             (int)cm[KR_QOS_CM_COUNT], (int)id);
    if (qos_list_put(&s.qos_add_node, id, copy) != 0) {
        qos_free(&copy);
        return 1;
    }
    // Other class maps are finished at this point. A queuing one also needs its pool id remembered
    // under the same node id.
    if (!kr_qos_is_queue_type(cm)) return 0;
    // A non-zero answer means that queuing is not available on this host, so the test reads the
    // opposite way to the function's name.
    if (kr_qos_is_queue_supported() != 0) {
        QT_ERR("QOSTABLE_INTERNAL_MSG %s: add pnode - Queuing classmap cannot be supported on a 4.0 host", __func__);
        return 1;
    }
    if (kr_int32_list_find(&s.qos_add_respool, id)) {
        QT_ERR("QOSTABLE_NODE_ERR %s: nodeid: %d already in session", __func__, (int)id);
        return 0;
    }
    // The pool id is copied by value into the entry; its 4 bytes match the element size this list
    // was created with.
    if (kr_int32_list_add_data(&s.qos_add_respool, id, &pool_id) != 0) {
        QT_ERR("QOSTABLE_NODE_ERR %s: Unable to add node %d to respool list", __func__, (int)id);
        return 1;
    }
    return 0;
}

// ---- Reads of the installed store ------------------------------------------------------------------------

// The reads hold the configuration lock for reading: a commit or delete on
// another caller's thread may replace the record.

uint32_t kr_qos_get_policy(uint32_t id, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) return 2;
    if (!qos_started() || id >= KR_QOS_MAX_POLICIES) return 1;
    kr_qos_config_read_lock();
    const kr_qos_policy_entry_t &e = kr_qos_policy_config_table[id];
    if (e.policy == nullptr) {
        kr_qos_config_read_unlock();
        return 1;
    }
    // A short buffer gets a truncated policy and still success: with a policy of 100 bytes and
    // room for 64, 64 are copied and the count becomes 64. A caller that needs the whole record
    // asks for its size first.
    const uint32_t n = *count < e.len ? *count : e.len;
    memcpy(buf, e.policy, n);
    *count = n;
    kr_qos_config_read_unlock();
    return 0;
}

uint32_t kr_qos_get_policy_size(uint32_t id, void *buf)
{
    if (buf == nullptr) return 2;
    if (!qos_started() || id >= KR_QOS_MAX_POLICIES) return 1;
    kr_qos_config_read_lock();
    const kr_qos_policy_entry_t &e = kr_qos_policy_config_table[id];
    // Saved while the lock is held, because the entry may change as soon as it is dropped and the
    // return value must match what was copied.
    const bool there = e.policy != nullptr;
    if (there) kr_put_le32(static_cast<uint8_t *>(buf), e.len);
    kr_qos_config_read_unlock();
    return there ? 0 : 1;
}

uint32_t kr_qos_get_pnode(uint32_t id, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) return 2;
    if (!qos_started() || id >= KR_QOS_MAX_NODES_PER_LC) return 3;
    kr_qos_config_read_lock();
    const uint8_t *node = kr_qos_pnode_table[id];
    uint32_t rc = 3;
    if (node != nullptr) {
        const uint32_t size = kr_qos_pnode_size(node);
        rc = 2;
        // Unlike a policy, a node is copied whole or not at all. If the buffer is too small the
        // caller gets 2 and the count stays as it was, while 3 stands for an id that holds no
        // node.
        if (size <= *count) {
            memcpy(buf, node, size);
            *count = size;
            rc = 0;
        }
    }
    kr_qos_config_read_unlock();
    return rc;
}

uint32_t kr_qos_get_pnode_sz(uint32_t id, void *buf)
{
    if (buf == nullptr) {
        QT_ERR("%s node_len is NULL", __func__);
        return 2;
    }
    if (!qos_started() || id >= KR_QOS_MAX_NODES_PER_LC) return 3;
    kr_qos_config_read_lock();
    const uint8_t *node = kr_qos_pnode_table[id];
    const uint32_t size = node != nullptr ? kr_qos_pnode_size(node) : 0;
    if (node != nullptr) kr_put_le32(static_cast<uint8_t *>(buf), size);
    kr_qos_config_read_unlock();
    // After the unlock the pointer is compared with null and no longer followed, since the node
    // may already have been freed; the size was taken under the lock.
    if (node == nullptr) return 3;
    QT_DEBUG("krqostable: get pnode sz - node_len is: %d", (int)size);
    return 0;
}

// ---- Deletions and settings ------------------------------------------------------------------------------

uint32_t kr_qos_del_policy(uint32_t id, void *result)
{
    qos_result(result, KR_QOS_RC_OK, __LINE__);
    if (id >= KR_QOS_MAX_POLICIES) {
        qos_result(result, KR_QOS_RC_POLICY_RANGE, __LINE__);
        return 2;
    }
    if (!qos_started()) return 1;
    kr_qos_config_write_lock();
    // The pointer is taken out under the write lock and freed after it. Readers use the record
    // only under the read lock, so by then none of them can still hold it. An id without a policy
    // is not an error.
    uint8_t *old = kr_qos_policy_config_table[id].policy;
    kr_qos_policy_config_table[id].policy = nullptr;
    kr_qos_config_write_unlock();
    qos_free(&old);
    return 0;
}

uint32_t kr_qos_del_pnode(uint32_t id)
{
    if (id >= KR_QOS_MAX_NODES_PER_LC) return 2;
    if (!qos_started()) return 1;
    // The class's queues and its pool entry are removed first, while the node is still installed
    // and before the write lock is taken. These calls are made for policer ids too, as the type is
    // not looked at.
    kr_qosq_delete_by_class(id);
    kr_qos_delete_plat_respool_entry(id, kr_qos_get_lookup_tbl_id());
    kr_qos_config_write_lock();
    uint8_t *old = kr_qos_pnode_table[id];
    kr_qos_pnode_table[id] = nullptr;
    kr_qos_config_write_unlock();
    qos_free(&old);
    return 0;
}

uint32_t kr_qos_set_tmap(uint32_t id, const void *buf)
{
    if (id >= KR_QOS_TMAPS || buf == nullptr) return 2;
    if (!qos_started()) return 1;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    // The marking stages read the maps under the read lock.
    kr_qos_config_write_lock();
    kr_qos_tmap_t &m = kr_qos_tmap[id];
    // The buffer holds 72 bytes: the 64-byte map, then two little-endian words at offsets 64 and
    // 68. Changing map and words in one write section keeps a reader from seeing a new map with
    // old words.
    memcpy(m.map, in, sizeof m.map);
    m.word1 = kr_get_le32(in + 64);
    m.word2 = kr_get_le32(in + 68);
    kr_qos_config_write_unlock();
    return 0;
}

// A toggle that ignores its argument: starting from 0, the first call switches the flag on and
// returns 0, the second switches it off and returns 1. The return value therefore tells the
// direction and not success or failure.
uint32_t kr_qos_enable_queue(uint32_t)
{
    if (kr_queue_supported != 0) {
        kr_queue_supported = 0;
        return 1;
    }
    kr_queue_supported = 1;
    return 0;
}

// Aborts the sessions, takes every instance out of the four tables and the
// QoS stage bits off every port, and empties the stores. Queues and pools
// stay.
void kr_qos_cleanup(void)
{
    for (uint32_t s = 0; s < KR_QOS_SESSIONS; s++) qos_session_release(s);
    // What leaves the stores is freed once the lock is dropped.
    const uint32_t nrec = KR_QOS_MAX_POLICIES + KR_QOS_MAX_NODES_PER_LC;
    // This array may fail to be allocated. The cleanup still has to finish, so the records are
    // then freed one by one under the lock instead of after it.
    void **records = static_cast<void **>(qos_malloc(nrec * sizeof(void *)));
    uint32_t nr = 0;
    kr_qos_dp_pinst_t *instances = nullptr;
    kr_qos_config_write_lock();
    for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++) {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr) continue;
        // The stage bits go before the instances are detached, and both happen in one write
        // section.
        qos_stage_bit(e, true, false);
        qos_stage_bit(e, false, false);
    }
    for (uint32_t t = 0; t < KR_QOS_MAX_TABLES; t++)
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
            for (uint32_t k = 0; k < KR_QOS_SLOTS; k++) qos_detach(kr_qos_slot(t, ltl, k), &instances);
    // One index runs over both stores: values below KR_QOS_MAX_POLICIES are policies, and
    // KR_QOS_MAX_POLICIES + 5 is node 5.
    for (uint32_t i = 0; i < nrec; i++) {
        uint8_t **p = i < KR_QOS_MAX_POLICIES ? &kr_qos_policy_config_table[i].policy
                                              : &kr_qos_pnode_table[i - KR_QOS_MAX_POLICIES];
        if (*p == nullptr) continue;
        if (records != nullptr)
            records[nr++] = *p;
        else
            qos_free(p);
        *p = nullptr;
    }
    kr_qos_config_write_unlock();
    // The detached instances were chained together under the lock and are released here, outside
    // it, which keeps the write section short.
    qos_release_chain(instances);
    for (uint32_t i = 0; i < nr; i++) qos_free(&records[i]);
    qos_free(&records);
}

uint32_t kr_qos_clear_tables(uint32_t)
{
    if (!qos_started()) return 1;
    kr_qos_cleanup();
    return 0;
}

// ---- Start and stop -------------------------------------------------------------------------------------

static void destroy_slot_locks(void)
{
    if (kr_qos_port_table == nullptr) return;
    for (uint32_t t = 0; t < KR_QOS_MAX_TABLES; t++)
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
            for (uint32_t k = 0; k < KR_QOS_SLOTS; k++) {
                kr_qos_slot_t *s = kr_qos_slot(t, ltl, k);
                // Init can fail halfway through the slots, so a lock may be missing. The port
                // table starts out cleared, which makes null mean "not created".
                if (s->lock != nullptr) vmk_SpinlockDestroy(s->lock);
                s->lock = nullptr;
                s->pinst = nullptr;
            }
    g_slot_locks = false;
}

// Undoes whatever part of init was reached: each item is tested and then set to null, so a second
// call does nothing. The heap goes first, and with it qos_started() turns false.
static void destroy_stores(void)
{
    if (qos_heap != nullptr) kr_heap_destroy(qos_heap, 1);
    qos_heap = nullptr;
    if (qos_pinst_pool != nullptr) kr_mempool_destroy(qos_pinst_pool);
    qos_pinst_pool = nullptr;
    if (qos_pool != nullptr) kr_mempool_destroy(qos_pool);
    qos_pool = nullptr;
    destroy_slot_locks();
    if (kr_qos_config_lock != nullptr) vmk_SpinlockDestroy(kr_qos_config_lock);
    kr_qos_config_lock = nullptr;
}

// Numbers the lists of all sessions in one sequence, four per session: index 6 is session 1, list
// 2, its pool ids. Init picks the element size by i % 4 and exit picks the name the same way, so
// the order here must match both.
static kr_int32_list_t *session_lists(uint32_t i)
{
    kr_qos_session_t &s = qos_session[i / 4];
    kr_int32_list_t *lists[] = {&s.qos_add_policy, &s.qos_add_node, &s.qos_add_respool, &s.qos_add_pinst};
    return lists[i % 4];
}

int kr_qos_table_init(void)
{
    // The port table has to be allocated before this runs. On any failure what was built is torn
    // down again and -1 returned, so a later attempt starts from nothing.
    if (kr_bd_lock_create(&kr_qos_config_lock, __func__, VMK_SPINLOCK_RW, KR_QOS_CONFIG_LOCK_RANK) != 0 ||
        kr_qos_port_table == nullptr) {
        QT_ERR("QOSTABLE_NO_MEM %s: table init - no configuration lock or QoS table", __func__);
        destroy_stores();
        return -1;
    }
    memset(kr_qos_policy_config_table, 0, sizeof kr_qos_policy_config_table);
    memset(kr_qos_pnode_table, 0, sizeof kr_qos_pnode_table);
    // The same two steps that end a write section, done directly because the stores were just
    // emptied without taking the lock.
    qos_lay_out_classes();
    kr_qos_config_gen.fetch_add(1, std::memory_order_relaxed);
    kr_qos_max_classid = 0;
    for (uint32_t t = 0; t < KR_QOS_MAX_TABLES; t++)
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
            for (uint32_t k = 0; k < KR_QOS_SLOTS; k++) {
                kr_qos_slot_t *s = kr_qos_slot(t, ltl, k);
                s->pinst = nullptr;
                if (kr_bd_lock_create(&s->lock, "kr_qos_init_pinst_tbl_entry", VMK_SPINLOCK,
                                      KR_QOS_SLOT_LOCK_RANK) != 0) {
                    QT_ERR("QOSTABLE_NO_MEM %s: table init - slot lock failed", __func__);
                    destroy_stores();
                    return -1;
                }
            }
    g_slot_locks = true;
    qos_pool = kr_mempool_create("qos pool", 32);
    if (qos_pool == nullptr) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: table init - mempool allocation failed", __func__);
        destroy_stores();
        return -1;
    }
    kr_mempool_set_max(qos_pool, KR_QOS_POOL_MAX);
    qos_pinst_pool = kr_mempool_create("qos_pinst_pool", 43);
    if (qos_pinst_pool == nullptr) {
        QT_ERR("QOSTABLE_NO_MEM %s: table init - mempool allocation failed", __func__);
        destroy_stores();
        return -1;
    }
    // The last step that can fail. Since qos_started() tests the heap, the entry points stay
    // closed until the locks and pools exist.
    qos_heap = kr_heap_create("qos heap", 0x5000, 0x1000000);
    if (qos_heap == nullptr) {
        QT_ERR("QOSTABLE_NO_MEM %s: table init - failed to create qos heap", __func__);
        destroy_stores();
        return -1;
    }
    // List 2 of a session holds 4-byte pool ids and the other three hold pointers, so the element
    // sizes differ.
    for (uint32_t i = 0; i < 4 * KR_QOS_SESSIONS; i++)
        kr_int32_list_create_data(session_lists(i), i % 4 == 2 ? 4 : sizeof(void *), qos_pool);
    kr_int32_list_create_data(&qos_pending_respool, 4, qos_pool);
    for (uint32_t s = 0; s < KR_QOS_SESSIONS; s++) qos_session[s].table_id = 0;
    memset(kr_qos_tmap, 0, sizeof kr_qos_tmap);
    // Map 0 keeps its zeros. The other maps start as identity, so 46 maps to 46 until
    // kr_qos_set_tmap replaces the contents.
    for (uint32_t m = 1; m < KR_QOS_TMAPS; m++) {
        for (uint32_t d = 0; d < 64; d++) kr_qos_tmap[m].map[d] = (uint8_t)d;
        kr_qos_tmap[m].word1 = 0;
        kr_qos_tmap[m].word2 = 255;
    }
    qos_tables_reset();
    kr_qos_init_queues();
    // Registered last, so that the packet path cannot enter the stages before the maps, tables and
    // queues are set up.
    kr_sched_register_stage(KR_QOS_INGRESS_STAGE, "Ingress QoS", kr_port_ingress_qos, kr_port_ingress_qos_list,
                            nullptr);
    kr_sched_register_stage(KR_QOS_EGRESS_STAGE, "Egress QoS", kr_port_egress_qos, kr_port_egress_qos_list, nullptr);
    return 0;
}

int kr_qos_table_exit(void)
{
    if (!qos_started()) return 0;
    // The reverse of init: the stages are taken off the packet path before the instances and
    // records they use are freed. A call without a started store returns 0 and does nothing.
    kr_sched_deregister_stage(KR_QOS_INGRESS_STAGE);
    kr_sched_deregister_stage(KR_QOS_EGRESS_STAGE);
    kr_qos_cleanup();
    kr_qos_q_cleanup(0);
    static const char *const names[] = {"qos_add_policy", "qos_add_node", "qos_add_respool", "qos_add_pinst"};
    for (uint32_t i = 0; i < 4 * KR_QOS_SESSIONS; i++) {
        // The cleanup above has released the sessions, so the lists should be empty. A leftover
        // entry is logged with its session and list name, and the list is destroyed all the same.
        if (kr_int32_list_count(session_lists(i)) != 0) {
            QT_ERR("QOSTABLE_INTERNAL_ERR %s %d: KR_ASSERT FAILURE", __func__, __LINE__);
            QT_ERR("kr_int32_list_count(&qos_session[%d].%s) == 0", (int)(i / 4), names[i % 4]);
        }
        kr_int32_list_destroy(session_lists(i));
    }
    if (kr_int32_list_count(&qos_pending_respool) != 0)
        QT_ERR("QOSTABLE_INTERNAL_ERR %s %d: KR_ASSERT FAILURE", __func__, __LINE__);
    kr_int32_list_destroy(&qos_pending_respool);
    // Must come after the lists are destroyed, because their entries come from the pool that goes
    // away here.
    destroy_stores();
    return 0;
}
