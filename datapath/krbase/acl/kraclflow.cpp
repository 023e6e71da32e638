// The ACL-log flow table and its operations, and the helper notification
// messages its clear-statistics operation sends.
#include "kracl_flow.h"

#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_platform_dp.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krcard.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"
#include "krpktlist_walk.h"
#include "krporttable.h"

// Counts the packets that ACL rules permit or deny, per flow, in a hash table whose entries are
// reported and aged by polling. kr_aclflow_process turns a packet context into a key, finds or
// creates the entry in its bucket and adds the packets. A new entry also joins the new-flow list,
// which kr_get_aclflows_new drains; from then on kr_aclflow_query_clear reports and resets its
// count, or removes it when it was idle. kr_aclflow_init must run before the table is used, and
// kr_aclflow_exit takes everything down. Clearing the debug counters also sends a notification
// message to a helper.
uint32_t kr_debug_print_kraclflow = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krhelper_notify = KR_DEBUG_DEFAULT;

#define FLOW_ERR(...) KR_LOG(kr_debug_print_kraclflow, KR_LVL_LOG, __VA_ARGS__)
#define FLOW_DEBUG(...) KR_LOG(kr_debug_print_kraclflow, KR_LVL_DEBUG, __VA_ARGS__)
#define HELPER_ERR(...) KR_LOG(kr_debug_print_krhelper_notify, KR_LVL_LOG, __VA_ARGS__)
#define HELPER_DEBUG(...) KR_LOG(kr_debug_print_krhelper_notify, KR_LVL_DEBUG, __VA_ARGS__)

kr_aclflow_cfg_t aclflow_cfg;
kr_mempool_t *kr_helper_ntfymsg_pool;

namespace {

kr_heap_t *aclflow_heap = KR_HEAP_NULL;
kr_mempool_t *aclflow_pool;
// Null means the table is not started; several operations test this pointer to decide whether they
// can run at all.
kr_aclflow_bucket_t *buckets;
// Guards allow_flows and deny_flows. It is taken while a bucket's write lock is held, so code
// holding it must not go on to take a bucket lock.
vmk_Lock count_lock;
uint16_t allow_flows, deny_flows;
// Guards nf_head, nf_tail, new_flows and the nf_next links. Setup takes it inside a bucket's write
// lock, and kr_get_aclflows_new takes an entry's lock inside it, so the order is bucket, nf_lock,
// entry; the reverse can deadlock.
vmk_Lock nf_lock;
kr_aclfe_t *nf_head, *nf_tail;
uint32_t new_flows;
uint64_t dbgstats[KR_ACLFLOW_DBG_COUNTERS];
uint16_t chain_hist[KR_ACLFLOW_DBG_HIST_SLOTS];
// The last configuration exactly as it was set, kept so that it can be handed back whole. The
// fields the flow table acts on are copied out of it into aclflow_cfg.
uint8_t acllog_config[KR_ACLLOG_CONFIG_SIZE];
uint8_t acllog_dbgstats[KR_ACLLOG_DBGSTATS_SIZE];
uint16_t crc_table[256];
std::atomic<bool> crc_built{false};

// Callers hold different locks or none, so the add itself has to be atomic. Relaxed order is
// enough because no other data is published through these counters.
void count(uint32_t index, uint64_t n = 1) { std::atomic_ref<uint64_t>(dbgstats[index]).fetch_add(n, std::memory_order_relaxed); }

// Adds v to the running sum and raises the maximum if v exceeds it. A failed exchange reloads old,
// so the loop ends once another CPU has stored something at least as large: with old 50 and v 80,
// a concurrent 90 makes the test 80 > 90 fail and 90 stays.
void count_max(uint32_t sum, uint32_t max, uint64_t v)
{
    count(sum, v);
    std::atomic_ref<uint64_t> m(dbgstats[max]);
    uint64_t old = m.load(std::memory_order_relaxed);
    while (v > old && !m.compare_exchange_weak(old, v, std::memory_order_relaxed)) {
    }
}

bool on_new_list(const kr_aclfe_t *fe)
{
    // The flag is read without nf_lock by the walk and by free_batch, hence the atomic access. The
    // const_cast is there because atomic_ref is built here on a non-const object.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(fe->on_new_list)).load(std::memory_order_relaxed) != 0;
}
void set_on_new_list(kr_aclfe_t *fe, uint32_t v) { std::atomic_ref<uint32_t>(fe->on_new_list).store(v, std::memory_order_relaxed); }

// Returns 0, or -1 with the lock set to null, so that drop_lock can be called on it either way.
int make_lock(vmk_Lock *lock, const char *fn, uint32_t type, uint32_t rank)
{
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[30];
    // snprintf cuts a long function name to the 29 characters that fit, so lock names need not be
    // unique.
    snprintf(name, sizeof name, "rix_%s", fn);
    vmk_NameInitialize(&props.name, name);
    props.type = type;
    props.domain = kr_dp_lock_class;
    props.rank = rank;
    if (vmk_SpinlockCreate(&props, lock) == VMK_OK) return 0;
    *lock = nullptr;
    return -1;
}
// Does nothing for a null lock and leaves null behind, which makes a second call harmless and lets
// failure paths drop locks that were never made.
void drop_lock(vmk_Lock *lock)
{
    if (*lock != nullptr) vmk_SpinlockDestroy(*lock);
    *lock = nullptr;
}

uint64_t dov_time_ms()
{
    uint8_t b[8] = {};
    kr_get_dov_time(0, b);
    return kr_get_le64(b);
}

// Builds the table once, on the first checksum or at init. The release store after the last entry
// pairs with the acquire load, so whoever sees crc_built true also sees all 256 entries.
void build_crc_table()
{
    if (crc_built.load(std::memory_order_acquire)) return;
    for (uint32_t i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)i;
        // Works from the low bit up: each 1 shifted out folds 0xA001 back in. For i = 128 seven
        // shifts bring the value to 1 and the eighth turns it into 0xA001, so crc_table[128] is
        // 0xA001.
        for (int k = 0; k < 8; k++) c = (c & 1) != 0 ? (uint16_t)((c >> 1) ^ 0xA001) : (uint16_t)(c >> 1);
        crc_table[i] = c;
    }
    crc_built.store(true, std::memory_order_release);
}

// Folds a 16-byte address into 32 bits for hashing. For fe80::1 the words are 0x000080FE, 0, 0 and
// 0x01000000, which give 0x010080FE. Different addresses can fold to the same value, so the result
// can choose a bucket but not identify a flow.
uint32_t xor_words(const uint8_t *a)
{
    return kr_get_le32(a) ^ kr_get_le32(a + 4) ^ kr_get_le32(a + 8) ^ kr_get_le32(a + 12);
}

// Adds a list's packets to a found flow (the caller holds its bucket's lock).
void add_packets(kr_aclfe_t *fe, uint32_t n)
{
    const uint64_t now = dov_time_ms();
    // The bucket lock may be held only for reading, so other CPUs can be adding to the same entry;
    // its own lock keeps the two counts and the time in step.
    vmk_SpinlockLock(fe->lock);
    fe->total_packets += n;
    fe->curr_packets += n;
    fe->update_time = now;
    vmk_SpinlockUnlock(fe->lock);
}

// The caller must hold the bucket's lock, for reading or writing, while it searches and for as
// long as it uses the entry returned.
kr_aclfe_t *search(kr_aclflow_bucket_t *b, const kr_aclflow_ctx_t *key)
{
    for (kr_aclfe_t *fe = b->head; fe != nullptr; fe = fe->next)
        if (kr_aclflow_compare(&fe->flow, key) != 0) return fe;
    return nullptr;
}

// Needs the bucket's write lock. prev holds the address of the pointer that leads to this entry,
// either the bucket's head or the previous entry's next, so the first entry needs no special case.
// Raising gen tells those who looked at the chain earlier that their result may be out of date.
void unlink_chain(kr_aclflow_bucket_t *b, kr_aclfe_t *fe)
{
    *fe->prev = fe->next;
    if (fe->next != nullptr) fe->next->prev = fe->prev;
    fe->next = nullptr;
    fe->prev = nullptr;
    b->count--;
    b->gen++;
}

bool in_chain(const kr_aclflow_bucket_t *b, const kr_aclfe_t *fe)
{
    for (const kr_aclfe_t *e = b->head; e != nullptr; e = e->next)
        if (e == fe) return true;
    return false;
}

// Entries of a local removal batch, linked through rm_next.
struct batch_t {
    kr_aclfe_t *head = nullptr;
    // An entry has one rm_next, so pushing it onto a second batch cuts the chain of the first. A
    // loop that moves or frees entries has to read rm_next beforehand.
    void push(kr_aclfe_t *fe)
    {
        fe->rm_next = head;
        head = fe;
    }
};

// Frees a batch whose entries have left their chains; those still on the
// new-flow list leave it first, in one pass over the list.
void free_batch(batch_t &batch)
{
    if (batch.head == nullptr) return;
    bool listed = false;
    // Marking the members first lets the pass over the new-flow list recognise them by a flag
    // instead of searching the batch for each listed entry. Setup's memset clears the mark when
    // the memory is used again.
    for (kr_aclfe_t *fe = batch.head; fe != nullptr; fe = fe->rm_next) {
        fe->leaving = 1;
        listed = listed || on_new_list(fe);
    }
    if (listed) {
        vmk_SpinlockLock(nf_lock);
        kr_aclfe_t **link = &nf_head;
        // The tail is rebuilt during the pass as the last entry that stays. With A, B, C listed
        // and B and C leaving, it ends at A and new_flows falls from 3 to 1; if all leave, head
        // and tail are both null.
        nf_tail = nullptr;
        while (kr_aclfe_t *fe = *link) {
            if (fe->leaving != 0) {
                *link = fe->nf_next;
                fe->nf_next = nullptr;
                set_on_new_list(fe, 0);
                new_flows--;
            } else {
                nf_tail = fe;
                link = &fe->nf_next;
            }
        }
        vmk_SpinlockUnlock(nf_lock);
    }
    // Freeing comes after the list pass, since an entry still linked through nf_next would leave
    // the list pointing into returned memory.
    for (kr_aclfe_t *fe = batch.head; fe != nullptr;) {
        kr_aclfe_t *next = fe->rm_next;
        kr_aclfe_free(fe, fe->flow.action);
        fe = next;
    }
    batch.head = nullptr;
}

// 'packets' and 'time' as read under the entry's lock.
void put_data(uint8_t *rec, const kr_aclfe_t *fe, uint64_t packets, uint64_t time)
{
    kr_aclflow_ctx_encode(&fe->flow, rec);
    kr_put_le64(rec + KR_ACLFLOW_DATA_PACKETS, packets);
    kr_put_le64(rec + KR_ACLFLOW_DATA_TIME, time);
    kr_put_le32(rec + KR_ACLFLOW_DATA_IF_INDEX, fe->if_index);
    // Clears the four bytes after the interface index so that whatever the reply buffer held
    // before does not show up in the record.
    memset(rec + KR_ACLFLOW_DATA_IF_INDEX + 4, 0, 4);
}

// The bucket a cookie names, or -1 when it names none (not valid, or a key
// without a known flow type).
int32_t cookie_bucket(const uint8_t *cookie, kr_aclflow_ctx_t *key)
{
    if (kr_get_le32(cookie + KR_ACLFLOW_COOKIE_VALID) != 1) return -1;
    kr_aclflow_ctx_decode(cookie, key);
    // An unknown flow type is caught here: the decoder leaves its address fields zero and the hash
    // refuses it, so the walk starts from bucket 0 as if no cookie had been given.
    uint16_t h = 0;
    if (kr_aclflow_compute_hash(key, &h) != 0) return -1;
    return (int32_t)(h & KR_ACLFLOW_BUCKET_MASK);
}

// The walk of the probe (expire 1) and of the detail listing (expire 0).
struct walk_t {
    bool expire;
    uint32_t filter;   // listing: 0 permit, 1 deny, other both
    uint32_t limit;
    uint8_t *reply;
    uint32_t returned = 0;
};

// Goes through the buckets in order until the reply is full or the table ends. The cookie is the
// key of the last flow returned, not a pointer, so it stays meaningful if that flow is removed
// between calls. With a limit of 2 and a chain A, B, C, the first call returns A and B with B as
// the cookie, and the next starts at C.
void walk_flows(walk_t &w, const uint8_t *cookie)
{
    kr_aclflow_ctx_t ck{};
    const int32_t start = cookie_bucket(cookie, &ck);
    if (w.expire) {
        if (start < 0) count(KR_ACLFLOW_DBG_NO_COOKIE);
    }
    uint8_t *out_cookie = w.reply + KR_ACLFLOW_UPD_COOKIE;
    for (uint32_t bi = start < 0 ? 0 : (uint32_t)start; bi < KR_ACLFLOW_BUCKETS && w.returned < w.limit; bi++) {
        kr_aclflow_bucket_t *b = &buckets[bi];
        batch_t batch;
        vmk_SpinlockReadLock(b->lock);
        const uint32_t seen_gen = b->gen;
        kr_aclfe_t *fe = b->head;
        if (start >= 0 && bi == (uint32_t)start) {
            kr_aclfe_t *at = search(b, &ck);
            if (w.expire) count(at != nullptr ? KR_ACLFLOW_DBG_COOKIE_FOUND : KR_ACLFLOW_DBG_COOKIE_LOST);
            // If the cookie's flow is gone, fe stays at the head and the bucket is walked from its
            // start, so a listing can repeat flows. If it is found, flows added since then are
            // missed, because new entries go in at the head.
            if (at != nullptr) fe = at->next;
        }
        for (; fe != nullptr && w.returned < w.limit; fe = fe->next) {
            if (w.expire) {
                // A flow still waiting on the new-flow list is neither reported nor aged by the
                // probe. Its first packets are in total_packets only, so its curr_packets can be 0
                // although nobody has been told of it yet.
                if (on_new_list(fe)) continue;
            } else if (w.filter <= 1 && fe->flow.action != w.filter) {
                continue;
            }
            vmk_SpinlockLock(fe->lock);
            const uint64_t packets = fe->curr_packets, time = fe->update_time;
            // Reading and resetting happen under one hold of the entry's lock; packets added
            // between the two steps would otherwise never be reported. The detail listing leaves
            // the count alone.
            if (w.expire && packets != 0) fe->curr_packets = 0;
            vmk_SpinlockUnlock(fe->lock);
            if (w.expire && packets == 0) {
                // Nothing has been counted since the previous report, so the flow is a candidate
                // for removal. The chain cannot be changed under the read lock, so it is only
                // collected here.
                batch.push(fe);
                continue;
            }
            put_data(w.reply + KR_ACLFLOW_UPD_FLOWS + w.returned * KR_ACLFLOW_DATA_SIZE, fe, packets, time);
            // The cookie is written only when the reply fills up. A shorter reply keeps the
            // cleared cookie, which tells the caller that the walk reached the end. If the last
            // flow fills the reply exactly, a further call returns 0 flows and no cookie.
            if (++w.returned == w.limit) {
                kr_aclflow_ctx_encode(&fe->flow, out_cookie);
                kr_put_le32(out_cookie + KR_ACLFLOW_COOKIE_VALID, 1);
            }
        }
        vmk_SpinlockReadUnlock(b->lock);
        if (batch.head == nullptr) continue;
        // Another writer may have taken an entry of the batch meanwhile: only
        // those still in the chain are unlinked here, and only while they
        // still saw no packet (a list counted since the walk would be lost).
        batch_t gone;
        vmk_SpinlockWriteLock(b->lock);
        const bool same = b->gen == seen_gen;
        for (kr_aclfe_t *e = batch.head; e != nullptr;) {
            kr_aclfe_t *next = e->rm_next;
            if (same || in_chain(b, e)) {
                vmk_SpinlockLock(e->lock);
                const bool idle = e->curr_packets == 0;
                vmk_SpinlockUnlock(e->lock);
                if (idle) {
                    unlink_chain(b, e);
                    gone.push(e);
                }
            }
            e = next;
        }
        vmk_SpinlockWriteUnlock(b->lock);
        free_batch(gone);
    }
}

// Cleans up after itself: on failure the pool is destroyed and the pointer is null, so
// kr_aclflow_init does not have to undo this step.
uint32_t pool_create()
{
    aclflow_pool = kr_mempool_create("aclflow", KR_ACLFLOW_ENTRY_SIZE);
    if (aclflow_pool == nullptr) return 1;
    if (kr_mempool_set_max(aclflow_pool, KR_ACLFLOW_POOL_MAX) != 0 ||
        kr_mempool_prealloc(aclflow_pool, KR_ACLFLOW_POOL_PREALLOC) != 0) {
        kr_mempool_destroy(aclflow_pool);
        aclflow_pool = nullptr;
        return 1;
    }
    return 0;
}

}  // namespace

// The flow table's own operations do not ask this, kr_aclflow_process included, so disabling the
// log stops the counting only where the caller checks first.
bool kr_aclflow_enabled(void) { return kr_word_get(aclflow_cfg.acllog_disable) == 0; }

// ---- Keys --------------------------------------------------------------------------------------------

void kr_aclflow_ctx_encode(const kr_aclflow_ctx_t *k, uint8_t out[KR_ACLFLOW_KEY_SIZE])
{
    memset(out, 0, KR_ACLFLOW_KEY_SIZE);
    switch (k->flow_type) {
    case KR_ACLFLOW_L2:
        memcpy(out + KR_ACLFLOW_KEY_SMAC, k->srcmac, 6);
        memcpy(out + KR_ACLFLOW_KEY_DMAC, k->dstmac, 6);
        kr_put_le16(out + KR_ACLFLOW_KEY_ETHERTYPE, k->ether_type);
        break;
    case KR_ACLFLOW_IPV4:
        kr_put_le32(out + KR_ACLFLOW_KEY_SRCIP, k->srcip);
        kr_put_le32(out + KR_ACLFLOW_KEY_DSTIP, k->dstip);
        kr_put_le16(out + KR_ACLFLOW_KEY_SRCPORT, k->srcport);
        kr_put_le16(out + KR_ACLFLOW_KEY_DSTPORT, k->dstport);
        kr_put_le16(out + KR_ACLFLOW_KEY_PROTO, k->proto);
        break;
    case KR_ACLFLOW_IPV6:
        memcpy(out, k->srcip6, 16);
        memcpy(out + KR_ACLFLOW_KEY_V6_DST, k->dstip6, 16);
        kr_put_le16(out + KR_ACLFLOW_KEY_V6_SRCPORT, k->srcport);
        kr_put_le16(out + KR_ACLFLOW_KEY_V6_DSTPORT, k->dstport);
        kr_put_le16(out + KR_ACLFLOW_KEY_V6_PROTO, k->proto);
        break;
    default: break;
    }
    kr_put_le16(out + KR_ACLFLOW_KEY_LTL, k->ltl);
    out[KR_ACLFLOW_KEY_DIR] = k->dir;
    out[KR_ACLFLOW_KEY_ACTION] = k->action;
    out[KR_ACLFLOW_KEY_TYPE] = k->flow_type;
}

// Reads the type byte first because it decides how the rest is laid out. An unknown type is not
// reported: the common fields are filled and the addresses stay zero, so the caller has to check
// the type, as cookie_bucket does through the hash.
void kr_aclflow_ctx_decode(const uint8_t in[KR_ACLFLOW_KEY_SIZE], kr_aclflow_ctx_t *k)
{
    *k = kr_aclflow_ctx_t{};
    k->flow_type = in[KR_ACLFLOW_KEY_TYPE];
    k->ltl = kr_get_le16(in + KR_ACLFLOW_KEY_LTL);
    k->dir = in[KR_ACLFLOW_KEY_DIR];
    k->action = in[KR_ACLFLOW_KEY_ACTION];
    switch (k->flow_type) {
    case KR_ACLFLOW_L2:
        memcpy(k->srcmac, in + KR_ACLFLOW_KEY_SMAC, 6);
        memcpy(k->dstmac, in + KR_ACLFLOW_KEY_DMAC, 6);
        k->ether_type = kr_get_le16(in + KR_ACLFLOW_KEY_ETHERTYPE);
        break;
    case KR_ACLFLOW_IPV4:
        k->srcip = kr_get_le32(in + KR_ACLFLOW_KEY_SRCIP);
        k->dstip = kr_get_le32(in + KR_ACLFLOW_KEY_DSTIP);
        k->srcport = kr_get_le16(in + KR_ACLFLOW_KEY_SRCPORT);
        k->dstport = kr_get_le16(in + KR_ACLFLOW_KEY_DSTPORT);
        k->proto = kr_get_le16(in + KR_ACLFLOW_KEY_PROTO);
        break;
    case KR_ACLFLOW_IPV6:
        memcpy(k->srcip6, in, 16);
        memcpy(k->dstip6, in + KR_ACLFLOW_KEY_V6_DST, 16);
        k->srcport = kr_get_le16(in + KR_ACLFLOW_KEY_V6_SRCPORT);
        k->dstport = kr_get_le16(in + KR_ACLFLOW_KEY_V6_DSTPORT);
        k->proto = kr_get_le16(in + KR_ACLFLOW_KEY_V6_PROTO);
        break;
    default: break;
    }
}

// Starts from 0xFFFF and applies no final inversion, so empty input gives 0xFFFF. A single zero
// byte looks up crc_table[0xFF], 0x4040, and gives 0x00FF ^ 0x4040 = 0x40BF.
uint16_t kr_aclflow_crc16(const uint8_t *data, uint32_t len)
{
    build_crc_table();
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < len; i++) crc = (uint16_t)((crc >> 8) ^ crc_table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Hashes a fixed 20-byte block whose unused bytes are zero. Port, direction and action are left
// out, so a permitted and a denied flow with the same addresses share a bucket and
// kr_aclflow_compare tells them apart. The caller masks the result down to a bucket number.
uint32_t kr_aclflow_compute_hash(const kr_aclflow_ctx_t *k, uint16_t *hash)
{
    if (k == nullptr || hash == nullptr) return KR_ACLFLOW_EINVAL;
    uint8_t buf[20] = {};
    switch (k->flow_type) {
    case KR_ACLFLOW_IPV4:
    case KR_ACLFLOW_IPV6:
        if (k->flow_type == KR_ACLFLOW_IPV4) {
            kr_put_le32(buf, k->srcip);
            kr_put_le32(buf + 4, k->dstip);
        } else {
            kr_put_le32(buf, xor_words(k->srcip6));
            kr_put_le32(buf + 4, xor_words(k->dstip6));
        }
        kr_put_le16(buf + 8, k->srcport);
        kr_put_le16(buf + 10, k->dstport);
        kr_put_le16(buf + 16, k->proto);
        break;
    case KR_ACLFLOW_L2:
        memcpy(buf, k->srcmac, 6);
        memcpy(buf + 6, k->dstmac, 6);
        kr_put_le16(buf + 12, k->ether_type);
        break;
    default: return KR_ACLFLOW_EINVAL;
    }
    *hash = kr_aclflow_crc16(buf, sizeof buf);
    return KR_ACLFLOW_OK;
}

// Returns 1 for equal and 0 for different, the opposite sense to memcmp. Only the fields of the
// key's own type are compared. A key of unknown type equals nothing, not even itself.
uint32_t kr_aclflow_compare(const kr_aclflow_ctx_t *a, const kr_aclflow_ctx_t *b)
{
    if (a->ltl != b->ltl || a->dir != b->dir || a->flow_type != b->flow_type || a->action != b->action) return 0;
    switch (a->flow_type) {
    case KR_ACLFLOW_IPV4:
        return a->srcip == b->srcip && a->dstip == b->dstip && a->srcport == b->srcport && a->dstport == b->dstport &&
               a->proto == b->proto;
    case KR_ACLFLOW_L2:
        return memcmp(a->srcmac, b->srcmac, 6) == 0 && memcmp(a->dstmac, b->dstmac, 6) == 0 &&
               a->ether_type == b->ether_type;
    case KR_ACLFLOW_IPV6:
        return memcmp(a->srcip6, b->srcip6, 16) == 0 && memcmp(a->dstip6, b->dstip6, 16) == 0 &&
               a->srcport == b->srcport && a->dstport == b->dstport && a->proto == b->proto;
    default: return 0;
    }
}

uint32_t kr_aclflow_get_ctx(kr_packet_ctx_t *ctx, uint8_t action, uint8_t dir, uint8_t flow_type, uint32_t ltl,
                            kr_aclflow_ctx_t *key)
{
    const char *fn = __func__;
    if (ctx == nullptr || key == nullptr) return KR_ACLFLOW_EINVAL;
    *key = kr_aclflow_ctx_t{};
    uint32_t port = ctx->src_ltl;
    // Ingress flows are booked on the source port. Egress uses the destination port for a
    // permitted packet and the ltl argument for any other action; in the remaining cases that
    // argument is ignored.
    if (dir == KR_ACLFLOW_EGRESS) port = action == KR_ACLFLOW_PERMIT ? ctx->dest_ltl : ltl;
    // The range is checked on the 32-bit value, before it is narrowed to the key's 16 bits, where
    // a large number could wrap into a valid port.
    if (port > KR_MAX_LTL) {
        FLOW_ERR("ACLFLOW_INTERNAL_ERR %s: Not a valid ltl %d\n", fn, (int)port);
        return KR_ACLFLOW_EINVAL;
    }
    switch (flow_type) {
    case KR_ACLFLOW_IPV4:
        kr_packet_request_headers(ctx, 0xE0);
        if (ctx->l3_valid != KR_L3_VALID_IPV4) {
            FLOW_DEBUG("%s: Could not fetch l3 contents from pc\n", fn);
            return KR_ACLFLOW_EINVAL;
        }
        key->srcip = ctx->ip_sa;
        key->dstip = ctx->ip_da;
        key->proto = ctx->ip_proto;
        // Only TCP (6) and UDP (17) have ports to read. For other protocols, or when the L4 header
        // is not available, both ports stay 0 and all such packets between two addresses with the
        // same protocol count as one flow.
        if (ctx->ip_proto == 6 || ctx->ip_proto == 17) {
            kr_packet_request_headers(ctx, 0xC00);
            if (ctx->l4_valid == KR_L4_VALID_TCP_UDP) {
                key->srcport = ctx->l4_sport;
                key->dstport = ctx->l4_dport;
            }
        }
        break;
    case KR_ACLFLOW_L2:
        kr_packet_request_headers(ctx, 0x2);
        if (ctx->l2_valid == 0) {
            FLOW_ERR("ACLFLOW_INTERNAL_ERR %s: Could not fetch l2 contents from pc\n", fn);
            return KR_ACLFLOW_EINVAL;
        }
        memcpy(key->srcmac, ctx->smac, 6);
        memcpy(key->dstmac, ctx->dmac, 6);
        key->ether_type = ctx->ethertype;
        break;
    case KR_ACLFLOW_IPV6:
        FLOW_ERR("ACLFLOW_INTERNAL_MSG %s: IPv6 unsupported in packet context\n", fn);
        return KR_ACLFLOW_EINVAL;
    default:
        FLOW_ERR("ACLFLOW_INTERNAL_MSG %s: Unsupported Flow Type\n", fn);
        return KR_ACLFLOW_EINVAL;
    }
    // The common fields are set last, so after a failure the key still has flow type 0 and may be
    // partly filled; callers must go by the return code.
    key->ltl = (uint16_t)port;
    key->dir = dir;
    key->action = action;
    key->flow_type = flow_type;
    return KR_ACLFLOW_OK;
}

// ---- Entries -------------------------------------------------------------------------------------------

uint32_t kr_aclfe_alloc(kr_aclfe_t **out, uint8_t action)
{
    if (out == nullptr) return KR_ACLFLOW_EINVAL;
    *out = nullptr;
    vmk_SpinlockLock(count_lock);
    uint16_t &n = action == KR_ACLFLOW_PERMIT ? allow_flows : deny_flows;
    const uint16_t limit = action == KR_ACLFLOW_PERMIT ? kr_word_get(aclflow_cfg.max_allow_flows)
                                                        : kr_word_get(aclflow_cfg.max_deny_flows);
    // A limit lowered below the current count removes nothing; it refuses new flows until enough
    // old ones are gone. A limit of 0 refuses every new flow of that action.
    if (n >= limit) {
        const uint16_t have = n;
        vmk_SpinlockUnlock(count_lock);
        count(KR_ACLFLOW_DBG_LIMIT);
        FLOW_DEBUG("%s: No flow space. action %d cfg %d curr_flows %d\n", __func__, action, limit, have);
        return KR_ACLFLOW_NO_SPACE;
    }
    auto *fe = static_cast<kr_aclfe_t *>(kr_mempool_alloc(aclflow_pool));
    if (fe == nullptr) {
        vmk_SpinlockUnlock(count_lock);
        count(KR_ACLFLOW_DBG_NO_ENTRY);
        return KR_ACLFLOW_NO_MEM;
    }
    kr_word_add(n, 1);
    vmk_SpinlockUnlock(count_lock);
    *out = fe;
    return KR_ACLFLOW_OK;
}

// The entry must already be out of its chain and off the new-flow list. The action has to be the
// one given at allocation, so that the same counter goes down; a value above KR_ACLFLOW_DENY is
// refused and nothing is freed.
uint32_t kr_aclfe_free(kr_aclfe_t *fe, uint8_t action)
{
    if (fe == nullptr || action > KR_ACLFLOW_DENY) return KR_ACLFLOW_EINVAL;
    drop_lock(&fe->lock);
    kr_mempool_free(aclflow_pool, fe);
    // The count drops only after the entry is back in the pool, so a creator let in by the lower
    // count finds that memory already returned.
    vmk_SpinlockLock(count_lock);
    uint16_t &n = action == KR_ACLFLOW_PERMIT ? allow_flows : deny_flows;
    if (n > 0) kr_word_set(n, n - 1);
    vmk_SpinlockUnlock(count_lock);
    return KR_ACLFLOW_OK;
}

// Ports 49 to 560, both ends included, report veth_if_index and the others if_index. On failure
// if_index is left untouched.
uint32_t kr_aclflow_getifindex(uint32_t ltl, uint32_t *if_index)
{
    if (ltl > KR_MAX_LTL || if_index == nullptr) return KR_ACLFLOW_EINVAL;
    const kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
    if (port == nullptr) return KR_ACLFLOW_NO_PORT;
    *if_index = ltl >= 49 && ltl <= 560 ? port->veth_if_index : port->if_index;
    return KR_ACLFLOW_OK;
}

// Inserts a flow the caller did not find. gen is the bucket's value from that search.
// KR_ACLFLOW_EXISTS means another CPU was faster and the packets were added to its entry. The
// bucket lock is released on return, so the pointer in out does not keep the entry from being
// flushed.
uint32_t kr_aclflow_setup(const kr_aclflow_ctx_t *key, uint32_t bi, uint32_t packets, uint32_t gen, kr_aclfe_t **out)
{
    if (key == nullptr || out == nullptr || bi >= KR_ACLFLOW_BUCKETS || buckets == nullptr) {
        FLOW_ERR("ACLFLOW_INV_ARGS %s: Invalid Args flowctx %p hash_idx %d p_newfe %p\n", __func__, (const void *)key,
                 (int)bi, (void *)out);
        return KR_ACLFLOW_EINVAL;
    }
    kr_aclflow_bucket_t *b = &buckets[bi];
    vmk_SpinlockWriteLock(b->lock);
    // An unchanged gen proves the chain is the one the caller searched, which saves a second
    // search. If two CPUs miss at gen 7, the first inserts and makes it 8; the second sees 8,
    // searches again and finds the new entry instead of adding a duplicate.
    if (b->gen != gen) {
        count(KR_ACLFLOW_DBG_GEN_CHANGED);
        if (kr_aclfe_t *fe = search(b, key)) {
            count(KR_ACLFLOW_DBG_GEN_FOUND);
            add_packets(fe, packets);
            vmk_SpinlockWriteUnlock(b->lock);
            *out = fe;
            return KR_ACLFLOW_EXISTS;
        }
    }
    kr_aclfe_t *fe = nullptr;
    if (const uint32_t rc = kr_aclfe_alloc(&fe, key->action); rc != 0) {
        vmk_SpinlockWriteUnlock(b->lock);
        FLOW_DEBUG("%s: Failed to alloc acl flow entry\n", __func__);
        return rc;
    }
    // Pool memory can carry an earlier flow's links, marks and counts; a leftover leaving mark,
    // for one, would drop this entry from the new-flow list.
    memset(fe, 0, sizeof *fe);
    fe->flow = *key;
    if (make_lock(&fe->lock, "kr_aclfe_init", VMK_SPINLOCK, KR_ACLFLOW_LOCK_RANK) != 0) {
        fe->lock = nullptr;
        vmk_SpinlockWriteUnlock(b->lock);
        kr_aclfe_free(fe, key->action);
        count(KR_ACLFLOW_DBG_NO_ENTRY);
        return KR_ACLFLOW_NO_MEM;
    }
    fe->update_time = dov_time_ms();
    // The first packets go into the total only and curr_packets stays 0. The difference between
    // the two is what kr_aclflows_new reports for this flow.
    fe->total_packets = packets;
    // The result is not checked: without a valid port the index stays 0 from the memset and the
    // flow is still counted.
    kr_aclflow_getifindex(key->ltl, &fe->if_index);
    fe->next = b->head;
    fe->prev = &b->head;
    if (b->head != nullptr) b->head->prev = &fe->next;
    b->head = fe;
    b->count++;
    b->gen++;
    // The entry is listed before the bucket lock is released. Otherwise a flush could unlink and
    // free it first, and the list would then receive freed memory.
    vmk_SpinlockLock(nf_lock);
    set_on_new_list(fe, 1);
    if (nf_tail != nullptr)
        nf_tail->nf_next = fe;
    else
        nf_head = fe;
    // Appending at the tail keeps the list in order of creation, so the oldest flows are reported
    // first.
    nf_tail = fe;
    new_flows++;
    vmk_SpinlockUnlock(nf_lock);
    vmk_SpinlockWriteUnlock(b->lock);
    *out = fe;
    return KR_ACLFLOW_OK;
}

namespace {

// The TCP segments the wire carries for a large packet whose TCP header
// starts at 'l4' (1 for any other packet).
uint32_t wire_segments(vmk_PktHandle *pkt, uint32_t l4)
{
    if (pkt == nullptr || kr_platform_packet_is_large_tcp(pkt) == 0) return 1;
    const uint32_t mss = kr_platform_packet_get_large_tcp_mss(pkt);
    const uint8_t *tcp = kr_platform_get_contiguous_header(pkt, l4, 20);
    if (mss == 0 || tcp == nullptr) return 1;
    // The upper four bits of byte 12 give the TCP header length in 32-bit words, so 5 means 20
    // bytes; with l4 at 34 the payload then starts at 54.
    const uint32_t head = l4 + (uint32_t)(tcp[12] >> 4) * 4;
    const uint32_t len = kr_platform_packet_length(pkt);
    // Rounds up, since a partly filled last segment is still a packet. A length of 3054 with 54
    // bytes of headers and an MSS of 1460 gives (3000 + 1459) / 1460 = 3. A packet without payload
    // counts as 1.
    return len <= head ? 1 : (len - head + mss - 1) / mss;
}

// The context's packets as the wire counts them, so that a flow's count
// does not depend on the host's offloads. Without a list the context's
// packet stands for each of them.
uint32_t wire_packets(kr_packet_ctx_t *ctx)
{
    const uint32_t n = ctx->list_pkts;
    if (ctx->l4_valid == 0 || ctx->ip_proto != 6) return n;
    uint64_t wire = 0;
    uint32_t seen = 0;
    if (ctx->pktlist != nullptr) {
        kr_pktlist_walk walk(ctx->pktlist);
        for (vmk_PktHandle *pkt = walk.pkt(); pkt != nullptr && seen < n; pkt = walk.next(), seen++)
            wire += wire_segments(pkt, ctx->l4_offset);
    }
    // Covers packets the list did not supply, or all of them when there is no list. The product is
    // taken in 64 bits, and the return clamps the sum to what the 32-bit count can hold.
    if (seen < n) wire += (uint64_t)(n - seen) * wire_segments(ctx->platform_pkt, ctx->l4_offset);
    return wire > UINT32_MAX ? UINT32_MAX : (uint32_t)wire;
}

}  // namespace

// Searches under the read lock, so that known flows in a bucket can be counted in parallel, and
// takes the write lock only through kr_aclflow_setup on a miss. A flow that cannot be created
// still returns KR_ACLFLOW_OK; the refusal shows only in the debug counters and log.
uint32_t kr_aclflow_process(kr_packet_ctx_t *ctx, uint8_t action, uint8_t dir, uint8_t flow_type, uint32_t ltl)
{
    if (ctx == nullptr) return KR_ACLFLOW_EINVAL;
    if (buckets == nullptr) return KR_ACLFLOW_OK;   // the table is not started
    kr_aclflow_ctx_t key;
    if (kr_aclflow_get_ctx(ctx, action, dir, flow_type, ltl, &key) != 0) {
        count(KR_ACLFLOW_DBG_NO_KEY);
        FLOW_DEBUG("%s: Failed to get flowctx from packet\n", __func__);
        return KR_ACLFLOW_EINVAL;
    }
    count(KR_ACLFLOW_DBG_KEYED);
    const uint32_t n = wire_packets(ctx);
    const uint64_t start = kr_platform_cycle_counter();
    uint16_t hash = 0;
    kr_aclflow_compute_hash(&key, &hash);
    const uint32_t bi = hash & KR_ACLFLOW_BUCKET_MASK;
    kr_aclflow_bucket_t *b = &buckets[bi];
    vmk_SpinlockReadLock(b->lock);
    kr_aclfe_t *fe = search(b, &key);
    // Read under the same lock hold as the search; a value taken later could hide an insertion
    // that happened in between.
    uint32_t gen = b->gen;
    // Done before the read lock is released, because a remover needs the write lock and the entry
    // cannot be freed until then.
    if (fe != nullptr) add_packets(fe, n);
    vmk_SpinlockReadUnlock(b->lock);
    const uint64_t searched = kr_platform_cycle_counter();
    uint64_t end = searched;   // a found flow's call ends with its search
    if (fe == nullptr) {
        kr_aclfe_t *made = nullptr;
        // KR_ACLFLOW_EXISTS is deliberately not counted as new, since the CPU that inserted the
        // entry counts it.
        if (kr_aclflow_setup(&key, bi, n, gen, &made) == KR_ACLFLOW_OK)
            count(action == KR_ACLFLOW_PERMIT ? KR_ACLFLOW_DBG_PERMIT_NEW : KR_ACLFLOW_DBG_DENY_NEW);
        end = kr_platform_cycle_counter();
    }
    // A pair of readings that runs backwards is dropped, because the unsigned difference would be
    // huge and would stay as the maximum.
    if (searched >= start) count_max(KR_ACLFLOW_DBG_SEARCH_CYCLES, KR_ACLFLOW_DBG_SEARCH_MAX, searched - start);
    if (end >= start) count_max(KR_ACLFLOW_DBG_CALL_CYCLES, KR_ACLFLOW_DBG_CALL_MAX, end - start);
    return KR_ACLFLOW_OK;
}

// ---- Operations ----------------------------------------------------------------------------------------

uint32_t kr_get_aclflow_stats(uint32_t, uint8_t *out)
{
    if (out == nullptr) return KR_ACLFLOW_BAD_ARG;
    vmk_SpinlockLock(count_lock);
    kr_put_le16(out + KR_ACLFLOW_STATS_ALLOW, allow_flows);
    kr_put_le16(out + KR_ACLFLOW_STATS_DENY, deny_flows);
    vmk_SpinlockUnlock(count_lock);
    vmk_SpinlockLock(nf_lock);
    kr_put_le32(out + KR_ACLFLOW_STATS_NEW, new_flows);
    vmk_SpinlockUnlock(nf_lock);
    return KR_ACLFLOW_OK;
}

// Empties one bucket at a time and frees its entries after releasing that bucket's lock, as
// free_batch may need nf_lock for a whole pass. Flows created in a bucket already passed survive
// the flush.
uint32_t kr_flush_aclflows(uint32_t)
{
    if (buckets == nullptr) return KR_ACLFLOW_OK;
    for (uint32_t bi = 0; bi < KR_ACLFLOW_BUCKETS; bi++) {
        kr_aclflow_bucket_t *b = &buckets[bi];
        batch_t batch;
        vmk_SpinlockWriteLock(b->lock);
        while (kr_aclfe_t *fe = b->head) {
            unlink_chain(b, fe);
            batch.push(fe);
        }
        vmk_SpinlockWriteUnlock(b->lock);
        free_batch(batch);
    }
    return KR_ACLFLOW_OK;
}

// Lists flows without changing them: counts are not reset and nothing is removed. The value
// reported is therefore what has gathered since the last probe, and 0 for a flow that saw nothing
// more.
uint32_t kr_get_aclflows_detail(uint32_t, const uint8_t *req, uint8_t *reply)
{
    if (req == nullptr || reply == nullptr || buckets == nullptr) return KR_ACLFLOW_BAD_ARG;
    const uint32_t want = kr_get_le32(req + KR_ACLFLOW_DETAIL_COUNT);
    if (want == 0) {
        FLOW_DEBUG("%s: Req count is 0\n", __func__);
        return KR_ACLFLOW_OK;
    }
    kr_put_le32(reply + KR_ACLFLOW_UPD_COUNT, 0);
    memset(reply + KR_ACLFLOW_UPD_COOKIE, 0, KR_ACLFLOW_COOKIE_SIZE);
    walk_t w{false, kr_get_le32(req + KR_ACLFLOW_DETAIL_FILTER), want < KR_ACLFLOW_REPLY_MAX ? want : KR_ACLFLOW_REPLY_MAX,
             reply};
    walk_flows(w, req + KR_ACLFLOW_DETAIL_COOKIE);
    kr_put_le32(reply + KR_ACLFLOW_UPD_COUNT, w.returned);
    return KR_ACLFLOW_OK;
}

// Each flow's packets are reported once, since the walk resets what it returns, and a flow with
// nothing to report is removed. The polling interval is thus also the idle timeout: a flow that is
// off the new-flow list goes at the first probe that finds its count at 0.
uint32_t kr_aclflow_query_clear(const uint8_t *req, uint8_t *reply)
{
    if (req == nullptr || reply == nullptr || buckets == nullptr) return KR_ACLFLOW_BAD_ARG;
    kr_put_le32(reply + KR_ACLFLOW_UPD_COUNT, 0);
    memset(reply + KR_ACLFLOW_UPD_COOKIE, 0, KR_ACLFLOW_COOKIE_SIZE);
    const uint32_t want = kr_get_le32(req + KR_ACLFLOW_PROBE_COUNT);
    if (want == 0) return KR_ACLFLOW_OK;
    count(KR_ACLFLOW_DBG_PROBES);
    walk_t w{true, 2, want < KR_ACLFLOW_REPLY_MAX ? want : KR_ACLFLOW_REPLY_MAX, reply};
    walk_flows(w, req + KR_ACLFLOW_PROBE_COOKIE);
    kr_put_le32(reply + KR_ACLFLOW_UPD_COUNT, w.returned);
    count(KR_ACLFLOW_DBG_PROBE_ANS);
    count(KR_ACLFLOW_DBG_PROBE_FLOWS, w.returned);
    return KR_ACLFLOW_OK;
}

uint32_t kr_get_aclflows_active(uint32_t, const uint8_t *req, uint8_t *reply) { return kr_aclflow_query_clear(req, reply); }

// Takes flows off the head of the new-flow list but leaves them in their buckets, where the probe
// handles them from now on. Holding nf_lock throughout keeps listed entries alive, because
// free_batch needs it to take them off before freeing.
uint32_t kr_get_aclflows_new(uint32_t, const uint8_t *req, uint8_t *reply)
{
    const char *fn = __func__;
    if (req == nullptr || reply == nullptr || buckets == nullptr) {
        FLOW_ERR("ACLFLOW_INV_ARGS %s: Invalid Arguments\n", fn);
        return KR_ACLFLOW_BAD_ARG;
    }
    const uint32_t want = kr_get_le32(req);
    if (want == 0) {
        FLOW_ERR("ACLFLOW_INV_ARGS %s: Req count 0\n", fn);
        return KR_ACLFLOW_BAD_ARG;
    }
    count(KR_ACLFLOW_DBG_NEW_REQ);
    kr_put_le32(reply + KR_ACLFLOW_NEW_COUNT, 0);
    kr_put_le32(reply + KR_ACLFLOW_NEW_REMAINING, 0);
    const uint32_t limit = want < KR_ACLFLOW_REPLY_MAX ? want : KR_ACLFLOW_REPLY_MAX;
    uint32_t n = 0;
    vmk_SpinlockLock(nf_lock);
    while (n < limit && nf_head != nullptr) {
        kr_aclfe_t *fe = nf_head;
        vmk_SpinlockLock(fe->lock);
        // Reports only the packets the flow was created with. If 3 packets created it and 5
        // followed, the total is 8 and the current count 5: this reply says 3 and the next probe
        // says 5, so nothing is counted twice.
        const uint64_t packets = fe->total_packets - fe->curr_packets;
        put_data(reply + KR_ACLFLOW_NEW_FLOWS + n * KR_ACLFLOW_DATA_SIZE, fe, packets, fe->update_time);
        vmk_SpinlockUnlock(fe->lock);
        nf_head = fe->nf_next;
        if (nf_head == nullptr) nf_tail = nullptr;
        fe->nf_next = nullptr;
        new_flows--;
        // This is the last access to the entry here. free_batch reads the flag without nf_lock and
        // may free the entry as soon as it sees 0, so the flag must not be cleared any earlier.
        set_on_new_list(fe, 0);
        n++;
    }
    // Read under the same lock hold as the removals, so it says exactly how many flows were left
    // when this reply was complete; a value above 0 means another request is worthwhile.
    const uint32_t remaining = new_flows;
    vmk_SpinlockUnlock(nf_lock);
    kr_put_le32(reply + KR_ACLFLOW_NEW_COUNT, n);
    kr_put_le32(reply + KR_ACLFLOW_NEW_REMAINING, remaining);
    count(KR_ACLFLOW_DBG_NEW_ANS);
    count(KR_ACLFLOW_DBG_NEW_FLOWS, n);
    return KR_ACLFLOW_OK;
}

// Stores the block whole for kr_get_acllog_config and applies three of its fields at once.
// Existing flows are not touched, even when the log is disabled or a limit falls below the present
// count.
uint32_t kr_set_acllog_config(uint32_t, const uint8_t *cfg)
{
    if (cfg == nullptr) return KR_ACLFLOW_BAD_ARG;
    memcpy(acllog_config, cfg, sizeof acllog_config);
    kr_word_set(aclflow_cfg.acllog_disable, cfg[KR_ACLLOG_CFG_DISABLE]);
    kr_word_set(aclflow_cfg.max_allow_flows, kr_get_le16(cfg + KR_ACLLOG_CFG_MAX_ALLOW));
    kr_word_set(aclflow_cfg.max_deny_flows, kr_get_le16(cfg + KR_ACLLOG_CFG_MAX_DENY));
    FLOW_DEBUG("%s: updated acllog_disable = %d, max_deny_flows = %d, max_allow_flows = %d\n", __func__,
               aclflow_cfg.acllog_disable, aclflow_cfg.max_deny_flows, aclflow_cfg.max_allow_flows);
    return KR_ACLFLOW_OK;
}

uint32_t kr_get_acllog_config(uint32_t, uint8_t *out)
{
    if (out == nullptr) return KR_ACLFLOW_BAD_ARG;
    memcpy(out, acllog_config, sizeof acllog_config);
    return KR_ACLFLOW_OK;
}

// Besides the counters, this fills in two values at the time of the call: the length of the
// new-flow list and a histogram of chain lengths. Buckets are locked one by one, so the histogram
// is not a snapshot of a single moment.
uint32_t kr_get_aclflow_dbgstats(uint32_t, uint8_t *out)
{
    if (out == nullptr) return KR_ACLFLOW_BAD_ARG;
    vmk_SpinlockLock(nf_lock);
    const uint32_t listed = new_flows;
    vmk_SpinlockUnlock(nf_lock);
    std::atomic_ref<uint64_t>(dbgstats[KR_ACLFLOW_DBG_NEW_LIST_LEN]).store(listed, std::memory_order_relaxed);
    memset(chain_hist, 0, sizeof chain_hist);
    if (buckets != nullptr) {
        for (uint32_t bi = 0; bi < KR_ACLFLOW_BUCKETS; bi++) {
            vmk_SpinlockReadLock(buckets[bi].lock);
            const uint32_t c = buckets[bi].count;
            vmk_SpinlockReadUnlock(buckets[bi].lock);
            // A chain of length c counts in slot c, and the last slot takes every length from
            // KR_ACLFLOW_DBG_HIST_SLOTS - 1 upwards.
            chain_hist[c < KR_ACLFLOW_DBG_HIST_SLOTS - 1 ? c : KR_ACLFLOW_DBG_HIST_SLOTS - 1]++;
        }
    }
    for (uint32_t i = 0; i < KR_ACLFLOW_DBG_COUNTERS; i++)
        kr_put_le64(out + 8 * i, std::atomic_ref<uint64_t>(dbgstats[i]).load(std::memory_order_relaxed));
    for (uint32_t i = 0; i < KR_ACLFLOW_DBG_HIST_SLOTS; i++) kr_put_le16(out + KR_ACLFLOW_DBG_HIST + 2 * i, chain_hist[i]);
    return KR_ACLFLOW_OK;
}

// Clears the local counters first and then notifies the helper. That call's result is ignored, so
// this returns KR_ACLFLOW_OK even if no message could be allocated. The notification itself is
// counted, so KR_ACLFLOW_DBG_HELPER_NTFY reads 1 afterwards when nothing else intervenes.
uint32_t kr_clear_aclflow_dbgstats(uint32_t)
{
    for (uint64_t &c : dbgstats) std::atomic_ref<uint64_t>(c).store(0, std::memory_order_relaxed);
    memset(chain_hist, 0, sizeof chain_hist);
    kr_ntfy_clear_dbgstats();
    return KR_ACLFLOW_OK;
}

// Keeps the block byte for byte for kr_get_acllog_dbgstats; none of its fields are interpreted,
// and it is separate from the flow table's own dbgstats.
uint32_t kr_update_acllog_dbgstats(uint32_t, const uint8_t *in)
{
    if (in == nullptr) return KR_ACLFLOW_BAD_ARG;
    memcpy(acllog_dbgstats, in, sizeof acllog_dbgstats);
    return KR_ACLFLOW_OK;
}

uint32_t kr_clear_acllog_dbgstats(uint32_t)
{
    memset(acllog_dbgstats, 0, sizeof acllog_dbgstats);
    return KR_ACLFLOW_OK;
}

uint32_t kr_get_acllog_dbgstats(uint32_t, uint8_t *out)
{
    if (out == nullptr) return KR_ACLFLOW_BAD_ARG;
    memcpy(out, acllog_dbgstats, sizeof acllog_dbgstats);
    return KR_ACLFLOW_OK;
}

uint32_t kr_ntfy_clear_dbgstats(void)
{
    uint8_t *msg = nullptr;
    if (kr_alloc_helper_ntfymsg(&msg) != 0) {
        FLOW_ERR("ACLFLOW_INTERNAL_ERR %s: Failed to alloc helper notify msg\n", __func__);
        return KR_ACLFLOW_NO_MEM;
    }
    // This byte is the opcode that kr_send_helper_ntfymsg logs. Fields not set here stay zero,
    // because the allocation clears the message.
    msg[KR_HELPER_NTFY_PAYLOAD] = 2;
    kr_put_le16(msg + KR_HELPER_NTFY_HELPER, KR_HELPER_ACLLOG);
    kr_put_le16(msg + KR_HELPER_NTFY_LEN, KR_HELPER_NTFY_PAYLOAD_SIZE);
    // A refused write is logged by the platform and not reported further.
    kr_send_helper_ntfymsg(msg);
    kr_free_helper_ntfymsg(msg);
    count(KR_ACLFLOW_DBG_HELPER_NTFY);
    return KR_ACLFLOW_OK;
}

// ---- Start and stop -------------------------------------------------------------------------------------

int kr_aclflow_init(void)
{
    const char *fn = __func__;
    aclflow_heap = kr_heap_create("aclflow", KR_ACLFLOW_HEAP_SIZE, KR_ACLFLOW_HEAP_SIZE);
    if (aclflow_heap == KR_HEAP_NULL) {
        FLOW_ERR("ACLFLOW_INTERNAL_ERR %s: kr_aclflow_heap not yet created\n", fn);
        return KR_ACLFLOW_EINVAL;
    }
    // The step number says which stage failed, and everything built before it is undone in reverse
    // order. fail(3) frees the buckets, the helper pool and the heap, but leaves the entry pool to
    // pool_create. Bucket locks live inside the buckets and must be dropped by the caller
    // beforehand.
    auto fail = [&](int step, const char *msg) {
        FLOW_ERR(msg, fn);
        if (step > 3 && aclflow_pool != nullptr) {
            kr_mempool_destroy(aclflow_pool);
            aclflow_pool = nullptr;
        }
        if (step > 2 && buckets != nullptr) {
            kr_heap_free(aclflow_heap, buckets);
            buckets = nullptr;
        }
        if (step > 1) kr_clean_helper_ntfy_pool();
        kr_heap_destroy(aclflow_heap, 1);
        aclflow_heap = KR_HEAP_NULL;
        return (int)KR_ACLFLOW_NO_MEM;
    };
    if (kr_init_helper_ntfy_pool() != 0) return fail(1, "ACLFLOW_INTERNAL_ERR %s: kr_init_helper_ntfy_pool failed\n");
    buckets = static_cast<kr_aclflow_bucket_t *>(kr_heap_alloc(aclflow_heap, sizeof(kr_aclflow_bucket_t) * KR_ACLFLOW_BUCKETS));
    if (buckets == nullptr) return fail(2, "ACLFLOW_NO_MEM %s: failed creating aclflow heap\n");
    // Zeroing gives every bucket an empty chain and a null lock, which drop_lock accepts.
    memset(buckets, 0, sizeof(kr_aclflow_bucket_t) * KR_ACLFLOW_BUCKETS);
    if (pool_create() != 0) return fail(3, "ACLFLOW_INTERNAL_ERR %s: failed creating aclflow mempool\n");
    for (uint32_t bi = 0; bi < KR_ACLFLOW_BUCKETS; bi++) {
        if (make_lock(&buckets[bi].lock, fn, VMK_SPINLOCK_RW, KR_ACLFLOW_BUCKET_LOCK_RANK) != 0) {
            // Only the locks before bi exist at this point; the one that failed is already null.
            for (uint32_t j = 0; j < bi; j++) drop_lock(&buckets[j].lock);
            return fail(4, "ACLFLOW_INTERNAL_ERR %s: failed creating aclflow mempool\n");
        }
    }
    aclflow_cfg = {0, KR_ACLFLOW_DEFAULT_LIMIT, KR_ACLFLOW_DEFAULT_LIMIT};
    allow_flows = deny_flows = 0;
    new_flows = 0;
    nf_head = nf_tail = nullptr;
    memset(dbgstats, 0, sizeof dbgstats);
    if (make_lock(&count_lock, fn, VMK_SPINLOCK, KR_ACLFLOW_LOCK_RANK) != 0 ||
        make_lock(&nf_lock, fn, VMK_SPINLOCK, KR_ACLFLOW_LOCK_RANK) != 0) {
        // nf_lock needs no drop: either it was never attempted or it is the one that failed.
        drop_lock(&count_lock);
        for (uint32_t j = 0; j < KR_ACLFLOW_BUCKETS; j++) drop_lock(&buckets[j].lock);
        return fail(4, "ACLFLOW_INTERNAL_ERR %s: failed creating aclflow mempool\n");
    }
    build_crc_table();
    return 0;
}

// The order matters. Entries go back while their pool and count_lock still exist, each bucket's
// lock is dropped before the memory holding it is freed, and the heap goes last. The null checks
// let it run after a failed init or a second time.
int kr_aclflow_exit(void)
{
    if (buckets != nullptr) {
        for (uint32_t bi = 0; bi < KR_ACLFLOW_BUCKETS; bi++) {
            kr_aclflow_bucket_t *b = &buckets[bi];
            vmk_SpinlockWriteLock(b->lock);
            while (kr_aclfe_t *fe = b->head) {
                unlink_chain(b, fe);
                kr_aclfe_free(fe, fe->flow.action);
            }
            vmk_SpinlockWriteUnlock(b->lock);
            drop_lock(&b->lock);
        }
        kr_heap_free(aclflow_heap, buckets);
        buckets = nullptr;
    }
    // The entries were freed without being taken off the new-flow list one by one, so the whole
    // list is dropped here.
    nf_head = nf_tail = nullptr;
    new_flows = 0;
    if (aclflow_pool != nullptr) {
        kr_mempool_destroy(aclflow_pool);
        aclflow_pool = nullptr;
    }
    drop_lock(&count_lock);
    kr_clean_helper_ntfy_pool();
    drop_lock(&nf_lock);
    if (aclflow_heap != KR_HEAP_NULL) {
        kr_heap_destroy(aclflow_heap, 1);
        aclflow_heap = KR_HEAP_NULL;
    }
    return 0;
}

// ---- Helper notifications ---------------------------------------------------------------------------------

uint32_t kr_init_helper_ntfy_pool(void)
{
    kr_helper_ntfymsg_pool = kr_mempool_create("DP Helper NTFY", KR_HELPER_NTFY_SIZE);
    if (kr_helper_ntfymsg_pool == nullptr) {
        HELPER_ERR("DPAHELPER_MALLOC_ERR %s: Failed to create mempool\n", __func__);
        return 0xFFFFFFFF;
    }
    return 0;
}

// Can be called without a pool or twice. Messages still held must be returned first, as
// kr_free_helper_ntfymsg refuses them once the pool is gone.
uint32_t kr_clean_helper_ntfy_pool(void)
{
    if (kr_helper_ntfymsg_pool != nullptr) kr_mempool_destroy(kr_helper_ntfymsg_pool);
    kr_helper_ntfymsg_pool = nullptr;
    return 0;
}

// On success the caller owns the message and must return it with kr_free_helper_ntfymsg. On
// failure out is set to null, unless out itself was null.
uint32_t kr_alloc_helper_ntfymsg(uint8_t **out)
{
    if (out == nullptr) {
        HELPER_ERR("DPAHELPER_INV_PARAM %s: Invalid args\n", __func__);
        return 0xFFFFFFFF;
    }
    *out = kr_helper_ntfymsg_pool != nullptr ? static_cast<uint8_t *>(kr_mempool_alloc(kr_helper_ntfymsg_pool)) : nullptr;
    if (*out == nullptr) {
        HELPER_ERR("DPAHELPER_MALLOC_ERR %s: Failed alloc\n", __func__);
        return 0xFFFFFFFF;
    }
    // The pool hands back earlier messages: nothing of them may reach the agent.
    memset(*out, 0, KR_HELPER_NTFY_SIZE);
    // Has to follow the memset, which would wipe it.
    kr_put_le16(*out + KR_HELPER_NTFY_MAGIC, KR_HELPER_NTFY_MAGIC_VALUE);
    return 0;
}

// Sends the full fixed size whatever length the message states, and does not free it: the caller
// still owns the message on success and on failure.
uint32_t kr_send_helper_ntfymsg(uint8_t *msg)
{
    if (msg == nullptr) {
        HELPER_ERR("DPAHELPER_INV_PARAM %s: Invalid arg\n", __func__);
        return 0xFFFFFFFF;
    }
    HELPER_DEBUG("%s: helper %u opcode %u\n", __func__, kr_get_le16(msg), msg[KR_HELPER_NTFY_PAYLOAD]);
    return kr_platform_send_helper_notify(0, msg, KR_HELPER_NTFY_SIZE) == 0 ? 0 : 0xFFFFFFFF;
}

uint32_t kr_free_helper_ntfymsg(uint8_t *msg)
{
    if (msg == nullptr || kr_helper_ntfymsg_pool == nullptr) return 0xFFFFFFFF;
    kr_mempool_free(kr_helper_ntfymsg_pool, msg);
    return 0;
}
