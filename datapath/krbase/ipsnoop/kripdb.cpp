// The IP database: the IP table of learnt addresses, the live port rows and
// the stored-address rows, learning and forgetting with their notices, the
// attach hook, the replays, the operations that read the tables, and the
// aging of the addresses by ARP probes with the supervisor's answers.
#include "kripdb.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "kr_platform.h"
#include "kr_platform_nic.h"
#include "krarp.h"
#include "krbd.h"
#include "krcard.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "krpacket.h"
#include "krpod_features.h"
#include "krporttable.h"
#include "krsnoop_neighbours.h"
#include "krstrings.h"

// Keeps one table of addresses keyed by address and bridge domain, mirrored by a list per port,
// and tells other features when an address comes, moves or goes. Packets, the attach hook and the
// supervisor's answers all end in kr_ipdb_learn_ip; removal comes from unlearning, detaching,
// aging, a full port, or the same machine showing up in another bridge domain. Where both locks
// are held, a bucket's lock is taken before a port row's. The port lists come in two sets of the
// same shape, live rows and stored rows waiting for their port to attach. kr_ipdb_init must
// succeed first, and a non-null heap marks that state.
uint32_t kr_debug_print_kripdb = KR_DEBUG_DEFAULT;

// Chained hash table and the authority on which port holds an address; the live port rows repeat
// the same pairs, indexed by LTL.
kr_ipdb_bucket_t kr_ipdb_ip_table[KR_IPDB_BUCKETS];
kr_ipdb_port_row_t kr_ipdb_port_table[KR_IPDB_PORT_ROWS];
// Addresses put aside for a port by kr_ipdb_add_to_port_pod_table. An attach empties the port's
// row here and learns its addresses into the live tables.
kr_ipdb_port_row_t kr_ipdb_port_pod_table[KR_IPDB_PORT_ROWS];
// Also the started flag: the entry points that touch the tables return early while it is null,
// because the locks exist only between a successful init and the exit.
kr_heap_t *kr_ipdb_heap = nullptr;

// One buffer shared by kr_ipdb_pod_get, kr_ipdb_pod_set and kr_ipdb_pod_show. The last two read
// whatever the latest get left, for whichever LTL that was.
uint8_t kr_ipdb_pod_data[KR_IPDB_POD_DATA_SIZE];
int kr_ipdb_pod_last_written_len;

// The macro names do not follow the levels: IPDB_ERR logs at KR_LVL_LOG, and IPDB_ARGS is the one
// that logs at KR_LVL_ERROR.
#define IPDB_ERR(...) KR_LOG(kr_debug_print_kripdb, KR_LVL_LOG, __VA_ARGS__)
#define IPDB_TRACE(...) KR_LOG(kr_debug_print_kripdb, KR_LVL_DEBUG, __VA_ARGS__)
#define IPDB_ARGS(...) KR_LOG(kr_debug_print_kripdb, KR_LVL_ERROR, __VA_ARGS__)

namespace {

constexpr uint32_t KR_IPDB_OP_ATTACH = 1;
constexpr uint32_t KR_IPDB_OP_DETACH = 2;
constexpr uint32_t KR_ATTACH_OP_BYTE = 0;
constexpr uint32_t KR_ATTACH_VPORT_OFF = 12;
constexpr uint32_t KR_IPDB_VPORTS = 512;
constexpr uint32_t KR_POD_CHANGE_IPDB = 2;

// Entries counted in the table (may pass 512 by a few: the limit is tested
// without a lock).
std::atomic<uint64_t> total_ips{0};

// The detach's record of one address it forgets.
struct del_info_t {
    // Links the records into a private list, so the detach can drop the row's lock before it takes
    // any bucket lock.
    del_info_t *next;
    uint32_t ip_addr;
    uint32_t bd;
    uint32_t ltl;
    // Stays zero unless the detach finds the address in the IP table still on this port.
    uint8_t mac[6];
};

// Bytes of an entry that readers under a bucket's read lock store.
inline uint8_t byte_get(const uint8_t &b) { return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(b)).load(std::memory_order_relaxed); }
// Relaxed order is enough, since no other data is published through these bytes. Row counts use
// the same pair because kr_ipdb_learn_ip reads them without the row's lock.
inline void byte_set(uint8_t &b, uint8_t v) { std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed); }

// The bridge domain is not part of the hash, so one address in several bridge domains sits in one
// bucket. cleanup_ip_other_bds depends on that: it finds them all under a single lock.
inline kr_ipdb_bucket_t &bucket_of(uint32_t ip) { return kr_ipdb_ip_table[ip % KR_IPDB_BUCKETS]; }

const char *reason_name(uint8_t reason)
{
    return reason == KR_IPDB_REASON_DEFAULT ? "default" : reason == KR_IPDB_REASON_DHCPS ? "dhcps" : "unknown";
}

// The address is in host order with the first octet on top: 0x0A000001 gives 10.0.0.1. The longest
// text is 15 characters and its terminator, which fits the 20 bytes.
void dotted(uint32_t ip, char (&out)[20])
{
    snprintf(out, sizeof out, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

// Returns 0 or -1. The handle is nulled before the attempt, so after a failure drop_lock can still
// be called on it.
int make_lock(vmk_Lock *lock, const char *fn, uint32_t rank)
{
    *lock = nullptr;
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[40];
    snprintf(name, sizeof name, "rix_%s", fn);
    vmk_NameInitialize(&props.name, name);
    props.type = VMK_SPINLOCK_RW;
    props.domain = kr_dp_lock_class;
    // The rank puts buckets ahead of rows within the shared lock domain. Code that holds a row's
    // lock must therefore not go on to take a bucket's.
    props.rank = rank;
    return vmk_SpinlockCreate(&props, lock) == VMK_OK ? 0 : -1;
}

// Skips a null handle and nulls the one it destroys, so it can sweep a half-created set of locks
// and can be repeated.
void drop_lock(vmk_Lock *lock)
{
    if (*lock != nullptr) vmk_SpinlockDestroy(*lock);
    *lock = nullptr;
}

// ---- Telling the features ----

void notify_all_features(uint8_t opcode, uint32_t ip, uint32_t bd, uint32_t ltl, uint32_t old_ltl, uint8_t reason,
                         const uint8_t *mac, uint8_t detach)
{
    // Zeroed first, so a null 'mac' goes out as six zero bytes.
    kr_ipdb_notify_t n{};
    n.ip_addr = ip;
    n.ltl = ltl;
    n.old_ltl = old_ltl;
    n.bd = bd;
    n.detach = detach;
    n.opcode = opcode;
    n.reason = reason;
    if (mac != nullptr) memcpy(n.mac, mac, 6);
    // LISP gets the structure by a direct call, then the same notice is encoded and sent as a
    // datapath message. Adding, moving, aging and detaching call this under the bucket's write
    // lock, so notices about an address follow the order of the table changes. Nothing reached
    // from here may take that bucket's lock again.
    lisp_notify_local_ip(&n);
    uint8_t wire[KR_IPDB_NOTIFY_SIZE];
    kr_ipdb_notify_encode(&n, wire);
    kr_dp_send_notify(KR_DP_NOTIFY_IPDB, wire, sizeof wire);
}

// Adding and removing call this after they release the row's lock, though a bucket's lock may
// still be held further up.
void mark_pod_changed(const kr_ipdb_port_row_t *table, uint32_t ltl)
{
    // Only the live rows make the opaque-data record; the stored rows are
    // filled while that record is read back and must not have it written over.
    if (table == kr_ipdb_port_table) kr_platform_notify_pod_change(ltl, 2, KR_POD_CHANGE_IPDB);
}

// ---- The IP table (the caller holds the bucket's lock) ----

kr_ipdb_entry_t *find(kr_ipdb_bucket_t &b, uint32_t ip, uint32_t bd)
{
    for (kr_ipdb_entry_t *e = b.head; e != nullptr; e = e->next)
        if (e->ip_addr == ip && e->bd == bd) return e;
    return nullptr;
}

// The removal routines compare the bridge domain's low 16 bits.
kr_ipdb_entry_t *find16(kr_ipdb_bucket_t &b, uint32_t ip, uint32_t bd)
{
    // Bridge domains 0x10005 and 5 are the same here, while find() keeps them apart. With two such
    // entries in the chain, the one nearer the head is returned.
    for (kr_ipdb_entry_t *e = b.head; e != nullptr; e = e->next)
        if (e->ip_addr == ip && (e->bd & 0xFFFF) == (bd & 0xFFFF)) return e;
    return nullptr;
}

// 'pprev' holds the address of whatever pointer leads to the entry, the bucket's head or the
// previous entry's 'next'. That lets unlink_entry work without knowing the bucket.
void link_entry(kr_ipdb_bucket_t &b, kr_ipdb_entry_t *e)
{
    e->next = b.head;
    // The old head is now reached through the new entry, so its back pointer must move too;
    // otherwise unlinking it later would overwrite the bucket's head.
    if (b.head != nullptr) b.head->pprev = &e->next;
    b.head = e;
    e->pprev = &b.head;
    total_ips.fetch_add(1, std::memory_order_relaxed);
}

// Takes the entry out of its chain and the total but does not free it. Callers copy or use its
// fields first and free it themselves.
void unlink_entry(kr_ipdb_entry_t *e)
{
    *e->pprev = e->next;
    if (e->next != nullptr) e->next->pprev = e->pprev;
    e->next = nullptr;
    e->pprev = nullptr;
    total_ips.fetch_sub(1, std::memory_order_relaxed);
}

// ---- Port rows ----

inline uint8_t row_count(const kr_ipdb_port_row_t &row) { return byte_get(row.count); }

// Inserts 'pe' at the head of the row; 1 (and 'pe' stays the caller's) when
// the row holds (address, bridge domain) already.
int add_port_table_entry(kr_ipdb_port_row_t *table, uint32_t ltl, kr_ipdb_port_entry_t *pe)
{
    // An LTL out of range gives the same result as a duplicate, so callers have one rule: on a
    // non-zero return, free 'pe'.
    if (ltl >= KR_IPDB_PORT_ROWS) return 1;
    kr_ipdb_port_row_t &row = table[ltl];
    vmk_SpinlockWriteLock(row.lock);
    for (const kr_ipdb_port_entry_t *p = row.head; p != nullptr; p = p->next) {
        if (p->ip_addr == pe->ip_addr && p->bd == pe->bd) {
            vmk_SpinlockWriteUnlock(row.lock);
            return 1;
        }
    }
    pe->next = row.head;
    if (row.head != nullptr) row.head->pprev = &pe->next;
    row.head = pe;
    pe->pprev = &row.head;
    // Changed together with the list under the write lock. The per-port limit is not tested here;
    // kr_ipdb_learn_ip tests it before it adds.
    byte_set(row.count, (uint8_t)(row.count + 1));
    vmk_SpinlockWriteUnlock(row.lock);
    mark_pod_changed(table, ltl);
    return 0;
}

// Removes (address, bridge domain's low 16 bits) from the row: 0, or 1 when
// it is not there (LTL 0 or above 568: nothing).
int remove_port_table_entry(kr_ipdb_port_row_t *table, uint32_t ltl, uint32_t ip, uint32_t bd)
{
    if (ltl == 0 || ltl >= KR_IPDB_PORT_ROWS) return 1;
    kr_ipdb_port_row_t &row = table[ltl];
    kr_ipdb_port_entry_t *found = nullptr;
    vmk_SpinlockWriteLock(row.lock);
    for (kr_ipdb_port_entry_t *p = row.head; p != nullptr; p = p->next) {
        if (p->ip_addr == ip && (p->bd & 0xFFFF) == (bd & 0xFFFF)) {
            found = p;
            break;
        }
    }
    if (found != nullptr) {
        *found->pprev = found->next;
        if (found->next != nullptr) found->next->pprev = found->pprev;
        // The count drops in the same locked section as the unlinking, so another writer sees list
        // and count agree.
        byte_set(row.count, (uint8_t)(row.count - 1));
    }
    vmk_SpinlockWriteUnlock(row.lock);
    if (found == nullptr) return 1;
    // Freed after the unlock: once unlinked under the write lock, the entry can no longer be
    // reached by a walk of the row.
    kr_heap_free(kr_ipdb_heap, found);
    mark_pod_changed(table, ltl);
    return 0;
}

// The result belongs to the caller until add_port_table_entry returns 0. Learning allocates it
// before taking the bucket's write lock, which keeps that allocation out of the locked section.
kr_ipdb_port_entry_t *new_port_entry(uint32_t ip, uint32_t bd)
{
    auto *pe = static_cast<kr_ipdb_port_entry_t *>(kr_heap_alloc(kr_ipdb_heap, sizeof(kr_ipdb_port_entry_t)));
    if (pe == nullptr) return nullptr;
    memset(pe, 0, sizeof *pe);
    pe->ip_addr = ip;
    pe->bd = bd;
    return pe;
}

// Frees a whole row; the caller holds no lock of the row.
void free_row(kr_ipdb_port_row_t *table, uint32_t ltl)
{
    kr_ipdb_port_row_t &row = table[ltl];
    vmk_SpinlockWriteLock(row.lock);
    kr_ipdb_port_entry_t *p = row.head;
    // The whole list is cut off under the lock and freed outside it, which keeps the locked
    // section short. No change notice is sent from here; kr_ipdb_exit sends its own.
    row.head = nullptr;
    byte_set(row.count, 0);
    vmk_SpinlockWriteUnlock(row.lock);
    while (p != nullptr) {
        kr_ipdb_port_entry_t *next = p->next;
        kr_heap_free(kr_ipdb_heap, p);
        p = next;
    }
}

// ---- Other bridge domains of the same virtual machine ----

// The bucket's write lock is held. An address that a virtual machine takes
// into another bridge domain is forgotten in the old one.
void cleanup_ip_other_bds(kr_ipdb_bucket_t &b, uint32_t ip, uint32_t bd, uint32_t ltl)
{
    // Without a valid port for the new LTL there is no machine identity to compare, so entries in
    // other bridge domains stay.
    const kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
    if (port == nullptr) return;
    kr_ipdb_entry_t *e = b.head;
    while (e != nullptr) {
        // Saved before the body, which may free the entry.
        kr_ipdb_entry_t *next = e->next;
        const kr_port_entry_t *other = kr_get_valid_port_entry(e->ltl);
        if (other != nullptr && e->ip_addr == ip && e->bd != bd &&
            memcmp(other->vm_uuid, port->vm_uuid, KR_PORT_VM_UUID_SIZE) == 0) {
            remove_port_table_entry(kr_ipdb_port_table, e->ltl, e->ip_addr, e->bd);
            notify_all_features(KR_IPDB_OP_DELETE, ip, e->bd, e->ltl, 0, KR_IPDB_REASON_DEFAULT, e->mac, 0);
            unlink_entry(e);
            kr_heap_free(kr_ipdb_heap, e);
        }
        e = next;
    }
}

void per_port_full(uint32_t ip, uint32_t ltl)
{
    char text[20];
    dotted(ip, text);
    IPDB_ERR("IPDB_MAX_TABLE kripdb: Not learning IP %s! Max number of IPs %d reached on ltl %d!\n", text,
             (int)KR_IPDB_PORT_MAX_ADDRS, (int)ltl);
}

// ---- Operation records ----

void put_record(uint8_t *rec, const kr_ipdb_entry_t *e)
{
    // The whole record is cleared, so bytes without a field do not keep what the caller passed in.
    // The caller holds the bucket's lock while the entry is read.
    memset(rec, 0, KR_IPDB_RECORD_SIZE);
    kr_put_le32(rec + KR_IPDB_REC_IP, e->ip_addr);
    kr_put_le32(rec + KR_IPDB_REC_LTL, e->ltl);
    rec[KR_IPDB_REC_KA] = byte_get(e->ka);
    rec[KR_IPDB_REC_REASON] = byte_get(e->reason);
    kr_put_le32(rec + KR_IPDB_REC_BD, e->bd);
    memcpy(rec + KR_IPDB_REC_MAC, e->mac, 6);
}

// The head of the first non-empty bucket from 'from' on, copied into 'rec'
// under its read lock: true when there was one.
bool first_from(uint32_t from, uint8_t *rec)
{
    // One bucket is locked at a time, so this is no snapshot: an address learnt into a bucket
    // already passed is missed.
    for (uint32_t i = from; i < KR_IPDB_BUCKETS; i++) {
        kr_ipdb_bucket_t &b = kr_ipdb_ip_table[i];
        vmk_SpinlockReadLock(b.lock);
        if (b.head != nullptr) {
            put_record(rec, b.head);
            vmk_SpinlockReadUnlock(b.lock);
            return true;
        }
        vmk_SpinlockReadUnlock(b.lock);
    }
    return false;
}

const krpod_tlv_t *pod_rec() { return reinterpret_cast<const krpod_tlv_t *>(kr_ipdb_pod_data); }

// A failed write leaves a negative length: nothing is read then.
uint32_t pod_len() { return kr_ipdb_pod_last_written_len > 0 ? (uint32_t)kr_ipdb_pod_last_written_len : 0; }

}  // namespace

// ---- Start and stop --------------------------------------------------------------------------------------

int kr_ipdb_init(void)
{
    kr_ipdb_heap = kr_heap_create("ipdb", KR_IPDB_HEAP_INITIAL, KR_IPDB_HEAP_MAX);
    if (kr_ipdb_heap == nullptr) {
        IPDB_ERR("IPDB_NO_MEM ipdb: %s: failed to create ipdb heap\n", __func__);
        return -1;
    }
    // After a first failure the loops go on without creating locks, so all heads and counts are
    // still reset. The lock handles are then either valid or null, since the arrays start zeroed
    // and drop_lock nulls what it destroys.
    bool ok = true;
    for (kr_ipdb_bucket_t &b : kr_ipdb_ip_table) {
        b.head = nullptr;
        if (ok && make_lock(&b.lock, "kr_ipdb_ip_table_init", KR_IPDB_BUCKET_RANK) != 0) ok = false;
    }
    for (kr_ipdb_port_row_t *table : {kr_ipdb_port_table, kr_ipdb_port_pod_table}) {
        for (uint32_t i = 0; i < KR_IPDB_PORT_ROWS; i++) {
            table[i].count = 0;
            table[i].head = nullptr;
            if (ok && make_lock(&table[i].lock, "kr_ipdb_port_table_init", KR_IPDB_ROW_RANK) != 0) ok = false;
        }
    }
    total_ips.store(0);
    if (!ok) {
        IPDB_ERR("IPDB_NO_MEM ipdb: %s: failed to create the ipdb locks\n", __func__);
        // Sweeps all the locks, created or not, and then clears the heap pointer so that the
        // module counts as not started.
        for (kr_ipdb_bucket_t &b : kr_ipdb_ip_table) drop_lock(&b.lock);
        for (kr_ipdb_port_row_t *table : {kr_ipdb_port_table, kr_ipdb_port_pod_table})
            for (uint32_t i = 0; i < KR_IPDB_PORT_ROWS; i++) drop_lock(&table[i].lock);
        kr_heap_destroy(kr_ipdb_heap, 1);
        kr_ipdb_heap = nullptr;
        return -1;
    }
    return 0;
}

// Entries are freed without taking the bucket locks, and the locks are destroyed along the way.
// The caller must have stopped packets, timers and operations before calling this.
int kr_ipdb_exit(void)
{
    // Makes a second call, or one after a failed init, do nothing.
    if (kr_ipdb_heap == nullptr) return 0;
    for (kr_ipdb_bucket_t &b : kr_ipdb_ip_table) {
        kr_ipdb_entry_t *e = b.head;
        b.head = nullptr;
        while (e != nullptr) {
            kr_ipdb_entry_t *next = e->next;
            kr_heap_free(kr_ipdb_heap, e);
            e = next;
        }
        drop_lock(&b.lock);
    }
    total_ips.store(0);
    for (kr_ipdb_port_row_t *table : {kr_ipdb_port_table, kr_ipdb_port_pod_table}) {
        for (uint32_t i = 0; i < KR_IPDB_PORT_ROWS; i++) {
            free_row(table, i);
            drop_lock(&table[i].lock);
            // free_row sends no notice, so the ports in the virtual range are told here that their
            // stored record has changed. The stored rows need none.
            if (table == kr_ipdb_port_table && kr_ltl_is_virt(i))
                kr_platform_notify_pod_change(i, 2, KR_POD_CHANGE_IPDB);
        }
    }
    // Comes last, after the entries of both tables have been given back to it.
    kr_heap_destroy(kr_ipdb_heap, 1);
    kr_ipdb_heap = nullptr;
    return 0;
}

// ---- Learning ------------------------------------------------------------------------------------------

int kr_ipdb_learn_ip(const kr_ipdb_entry_t *req)
{
    if (req == nullptr) {
        IPDB_ERR("IPDB_INVALID_ARGS %s: NULL argument new_entry\n", __func__);
        return 0;
    }
    if (kr_ipdb_heap == nullptr) return 0;   // not started
    const uint32_t ip = req->ip_addr, bd = req->bd, ltl = req->ltl;
    const uint8_t reason = req->reason;
    // Guards the row indexing further down. As with the other refusals here, 0 is returned, so a
    // caller cannot tell from the result whether the address was learnt.
    if (ltl >= KR_IPDB_PORT_ROWS) {
        IPDB_ERR("IPDB_INVALID_ARGS %s: ltl %d out of range\n", __func__, (int)ltl);
        return 0;
    }
    kr_ipdb_bucket_t &b = bucket_of(ip);
    char text[20];
    dotted(ip, text);

    bool existing = false;
    // The first look takes the read lock, enough for an address that is already known. It decides
    // what to allocate; the write lock comes later and the lookup is then repeated.
    vmk_SpinlockReadLock(b.lock);
    if (kr_ipdb_entry_t *e = find(b, ip, bd)) {
        IPDB_TRACE("kripdb: %s: Trying to add existing entry, not adding\n", __func__);
        existing = true;
        // The reason is raised to DHCPS and is not lowered again by later traffic. That matters
        // for aging, which leaves DHCPS entries alone.
        if (reason == KR_IPDB_REASON_DHCPS && byte_get(e->reason) != KR_IPDB_REASON_DHCPS) {
            byte_set(e->reason, KR_IPDB_REASON_DHCPS);
            notify_all_features(KR_IPDB_OP_CHANGE, ip, bd, ltl, e->ltl, KR_IPDB_REASON_DHCPS, e->mac, 0);
        }
    }
    // From here the entry may be freed by another thread, so only the 'existing' flag is carried
    // on, not the pointer.
    vmk_SpinlockReadUnlock(b.lock);

    kr_ipdb_entry_t *fresh = nullptr;
    if (!existing) {
        // The limits are tested for new addresses alone: a move leaves the total as it was, and
        // its port limit is tested under the write lock below.
        if (total_ips.load(std::memory_order_relaxed) >= KR_IPDB_MAX_IPS) {
            IPDB_ERR("IPDB_MAX_TABLE kripdb: Not learning IP %s! Max number of IPs %d reached!\n", text,
                     (int)KR_IPDB_MAX_IPS);
            return 0;
        }
        if (row_count(kr_ipdb_port_table[ltl]) >= KR_IPDB_PORT_MAX_ADDRS) {
            per_port_full(ip, ltl);
            return 0;
        }
        fresh = static_cast<kr_ipdb_entry_t *>(kr_heap_alloc(kr_ipdb_heap, sizeof(kr_ipdb_entry_t)));
        if (fresh == nullptr) {
            IPDB_ERR("IPDB_NO_MEM kripdb: allocating ip table entry failed\n");
            return 0;
        }
        *fresh = *req;
        // The links copied from the request mean nothing in this table; link_entry sets the real
        // ones.
        fresh->next = nullptr;
        fresh->pprev = nullptr;
    }
    // Needed for a move as well as for a new address, since both put an entry into the new port's
    // row.
    kr_ipdb_port_entry_t *pe = new_port_entry(ip, bd);
    if (pe == nullptr) {
        IPDB_ERR("IPDB_NO_MEM kripdb: allocating port table entry failed\n");
        if (fresh != nullptr) kr_heap_free(kr_ipdb_heap, fresh);
        return 0;
    }

    // The table may have changed since the read lock was dropped, so both branches look the
    // address up again before they act.
    vmk_SpinlockWriteLock(b.lock);
    if (existing) {
        kr_ipdb_entry_t *e = find(b, ip, bd);
        // The entry has gone meanwhile or is on this port already. Either way nothing changes and
        // the spare row entry is given back.
        if (e == nullptr || e->ltl == ltl) {
            vmk_SpinlockWriteUnlock(b.lock);
            kr_heap_free(kr_ipdb_heap, pe);
            return 0;
        }
        // A move: the entry keeps its own MAC.
        const uint32_t old = e->ltl;
        // The entry stays in its bucket, because the port is not part of the hash.
        e->ltl = ltl;
        // The old row is cleared before the new one is tried, so the address is not listed under
        // two ports.
        remove_port_table_entry(kr_ipdb_port_table, old, ip, bd);
        if (row_count(kr_ipdb_port_table[ltl]) < KR_IPDB_PORT_MAX_ADDRS) {
            if (add_port_table_entry(kr_ipdb_port_table, ltl, pe) != 0) kr_heap_free(kr_ipdb_heap, pe);
            // An address moving from LTL 60 to 61 is told as a CHANGE with ltl 61 and old_ltl 60,
            // so receivers can drop what they keep for 60.
            notify_all_features(KR_IPDB_OP_CHANGE, ip, bd, ltl, old, reason, req->mac, 0);
            vmk_SpinlockWriteUnlock(b.lock);
            return 0;
        }
        // The new port is full: the address goes, and those that were told of
        // it on the old port hear that it went.
        per_port_full(ip, ltl);
        // The entry already names the new port, so the saved old LTL is what receivers can match.
        notify_all_features(KR_IPDB_OP_DELETE, ip, bd, old, 0, byte_get(e->reason), e->mac, 0);
        unlink_entry(e);
        vmk_SpinlockWriteUnlock(b.lock);
        kr_heap_free(kr_ipdb_heap, e);
        kr_heap_free(kr_ipdb_heap, pe);
        return 0;
    }
    // Another thread added the address between the two locks. Its entry and its notice stand; both
    // allocations made here are freed.
    if (find(b, ip, bd) != nullptr) {
        IPDB_TRACE("kripdb: %s: Race condition - someone else just added %s\n", __func__, text);
        vmk_SpinlockWriteUnlock(b.lock);
        kr_heap_free(kr_ipdb_heap, fresh);
        kr_heap_free(kr_ipdb_heap, pe);
        return 0;
    }
    // Runs before the new entry is linked and told, so receivers hear the DELETE for the old
    // bridge domain ahead of the ADD for the new one.
    cleanup_ip_other_bds(b, ip, bd, ltl);
    link_entry(b, fresh);
    // A pair already in the row leaves the spare with this function. The address itself is added
    // all the same.
    if (add_port_table_entry(kr_ipdb_port_table, ltl, pe) != 0) kr_heap_free(kr_ipdb_heap, pe);
    notify_all_features(KR_IPDB_OP_ADD, ip, bd, ltl, 0, reason, req->mac, 0);
    vmk_SpinlockWriteUnlock(b.lock);
    return 0;
}

// Clears the port's row first and the bucket second, each under its own lock and never both at
// once. The table entry is matched by address and the bridge domain's low 16 bits, whatever port
// it names.
int kr_ipdb_unlearn_ip(const kr_ipdb_entry_t *req)
{
    if (req == nullptr) {
        IPDB_ERR("IPDB_INVALID_ARGS %s: NULL argument new_entry\n", __func__);
        return 0;
    }
    if (kr_ipdb_heap == nullptr) return 0;
    const uint32_t ip = req->ip_addr, bd = req->bd, ltl = req->ltl;
    char text[20];
    dotted(ip, text);
    if (remove_port_table_entry(kr_ipdb_port_table, ltl, ip, bd) != 0)
        IPDB_ERR("IPDB_DEL_FAIL %s: Trying to delete non existant entry ltl %d IP %s bd %u\n", __func__, (int)ltl, text,
                 bd);
    kr_ipdb_bucket_t &b = bucket_of(ip);
    vmk_SpinlockWriteLock(b.lock);
    kr_ipdb_entry_t *e = find16(b, ip, bd);
    if (e != nullptr) unlink_entry(e);
    vmk_SpinlockWriteUnlock(b.lock);
    // Once unlinked under the write lock the entry is private to this call, so it is freed and
    // reported without the lock.
    if (e != nullptr)
        kr_heap_free(kr_ipdb_heap, e);
    else
        IPDB_TRACE("kripdb %s: Trying to delete non existant entry IP %s bd %u\n", __func__, text, bd);
    // Built from the request rather than the entry, so the DELETE goes out even when neither table
    // held the address.
    notify_all_features(KR_IPDB_OP_DELETE, ip, bd, ltl, 0, req->reason, req->mac, 0);
    return 0;
}

void kr_ipdb_parse_ip(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || ctx->src_ltl > KR_MAX_LTL || ctx->platform_pkt == nullptr || kr_ipdb_heap == nullptr) return;
    // The header fields read below count only once the L2 and L3 headers have been obtained; a 0
    // result ends the work on this packet.
    if (kr_packet_request_headers(ctx, KR_HDR_L2 | KR_HDR_L3) == 0) return;
    // The receive type and the parsed L3 kind must agree before a sender is taken. The ARP sender
    // is read as big-endian bytes, while the IPv4 source is used as it stands.
    uint32_t sender;
    if (ctx->rx_type == KR_RX_TYPE_IPV4 && ctx->l3_valid == KR_L3_VALID_IPV4)
        sender = ctx->ip_sa;
    else if (ctx->rx_type == KR_RX_TYPE_ARP && ctx->l3_valid == KR_L3_VALID_ARP)
        sender = kr_get_be32(reinterpret_cast<const uint8_t *>(&ctx->arp_spa));
    else
        return;
    if (sender == 0) return;
    const uint32_t bd = ctx->bd;
    kr_ipdb_bucket_t &b = bucket_of(sender);
    // Runs for packets, so a known address costs just a read lock; the age byte is stored
    // atomically for that reason.
    vmk_SpinlockReadLock(b.lock);
    if (kr_ipdb_entry_t *e = find(b, sender, bd)) {
        // Seen again: it does not age.
        byte_set(e->ka, 0);
        // Compared while the lock is held, because the entry may be freed right after the unlock.
        const bool same = e->ltl == ctx->src_ltl;
        vmk_SpinlockReadUnlock(b.lock);
        if (same) return;
    } else {
        vmk_SpinlockReadUnlock(b.lock);
    }
    // Reached for an unknown address or one seen on another port. kr_ipdb_learn_ip looks again
    // under its own locks and tells the two cases apart.
    kr_ipdb_entry_t req{};
    req.ip_addr = sender;
    req.ltl = ctx->src_ltl;
    req.bd = bd;
    memcpy(req.mac, ctx->smac, 6);
    req.reason = KR_IPDB_REASON_DEFAULT;
    kr_ipdb_learn_ip(&req);
}

void kr_ipdb_attach_notify(const uint8_t *record)
{
    if (record == nullptr) {
        IPDB_ERR("IPDB_INVALID_ARGS kripdb: %s: attachdata is NULL\n", __func__);
        return;
    }
    const uint32_t op = record[KR_ATTACH_OP_BYTE];
    const uint32_t vport = kr_get_le32(record + KR_ATTACH_VPORT_OFF);
    if (op != KR_IPDB_OP_ATTACH && op != KR_IPDB_OP_DETACH) {
        IPDB_TRACE("kripdb: %s: Ignoring attach notify op %d\n", __func__, (int)op);
        return;
    }
    // The bound keeps the LTL computed next within the virtual range, which is then used to index
    // the port tables unchecked.
    if (vport >= KR_IPDB_VPORTS || kr_ipdb_heap == nullptr) return;
    const uint32_t ltl = vport + KR_LTL_VIRT_FIRST;
    if (op == KR_IPDB_OP_ATTACH) {
        // One stored address at a time: learning takes bucket locks, which
        // rank before the row's.
        kr_ipdb_port_row_t &row = kr_ipdb_port_pod_table[ltl];
        // Takes the head until the row is empty. An address that cannot be learnt is not put back.
        for (;;) {
            vmk_SpinlockWriteLock(row.lock);
            kr_ipdb_port_entry_t *p = row.head;
            if (p != nullptr) {
                row.head = p->next;
                if (p->next != nullptr) p->next->pprev = &row.head;
                byte_set(row.count, (uint8_t)(row.count - 1));
            }
            vmk_SpinlockWriteUnlock(row.lock);
            if (p == nullptr) break;
            // Stored rows hold no MAC address, so the entry is learnt with zeros there.
            kr_ipdb_entry_t req{};
            req.ip_addr = p->ip_addr;
            req.bd = p->bd;
            req.ltl = ltl;
            req.reason = KR_IPDB_REASON_DEFAULT;
            kr_heap_free(kr_ipdb_heap, p);
            kr_ipdb_learn_ip(&req);
        }
        return;
    }
    // Detach: collect under the row's lock, delete under the bucket locks.
    del_info_t *collected = nullptr;
    kr_ipdb_port_row_t &row = kr_ipdb_port_table[ltl];
    uint32_t taken = 0;
    vmk_SpinlockWriteLock(row.lock);
    // If a record cannot be allocated the loop stops: what was collected is still forgotten below,
    // and the rest stays in the row.
    while (kr_ipdb_port_entry_t *p = row.head) {
        auto *d = static_cast<del_info_t *>(kr_heap_alloc(kr_ipdb_heap, sizeof(del_info_t)));
        if (d == nullptr) {
            IPDB_ERR("IPDB_NO_MEM kripdb: Unable to allocate memory for kr_ipdb_del_info_t\n");
            break;
        }
        memset(d, 0, sizeof *d);
        d->ip_addr = p->ip_addr;
        d->bd = p->bd;
        d->ltl = ltl;
        d->next = collected;
        collected = d;
        row.head = p->next;
        if (p->next != nullptr) p->next->pprev = &row.head;
        byte_set(row.count, (uint8_t)(row.count - 1));
        kr_heap_free(kr_ipdb_heap, p);
        taken++;
    }
    vmk_SpinlockWriteUnlock(row.lock);
    // One change notice covers the whole batch, sent after the row's lock is released.
    if (taken != 0) kr_platform_notify_pod_change(ltl, 2, KR_POD_CHANGE_IPDB);
    // In the order the row held them.
    del_info_t *ordered = nullptr;
    // Collecting at the head turned A, B, C into C, B, A; pushing the records onto a second list
    // turns them round again.
    while (collected != nullptr) {
        del_info_t *next = collected->next;
        collected->next = ordered;
        ordered = collected;
        collected = next;
    }
    while (ordered != nullptr) {
        del_info_t *d = ordered;
        ordered = d->next;
        kr_ipdb_bucket_t &b = bucket_of(d->ip_addr);
        vmk_SpinlockWriteLock(b.lock);
        kr_ipdb_entry_t *e = find16(b, d->ip_addr, d->bd);
        // An address that moved on meanwhile is another port's now.
        if (e != nullptr && e->ltl == d->ltl) {
            memcpy(d->mac, e->mac, 6);
            unlink_entry(e);
        } else {
            e = nullptr;
        }
        // Sent for each collected address, even one that has moved on, and then with a zero MAC.
        // This is the one caller that sets the detach flag, which sets a vanished port apart from
        // a single removed address.
        notify_all_features(KR_IPDB_OP_DELETE, d->ip_addr, d->bd, d->ltl, 0, KR_IPDB_REASON_DEFAULT, d->mac, 1);
        vmk_SpinlockWriteUnlock(b.lock);
        if (e != nullptr) kr_heap_free(kr_ipdb_heap, e);
        kr_heap_free(kr_ipdb_heap, d);
    }
}

// Replays the table to one feature as ADD notices, for one LTL or, with 0, for all of them. The
// other feature hears nothing.
void kr_ipdb_renotify(uint32_t feature, uint32_t ltl)
{
    IPDB_TRACE("kripdb: %s: Renotify req from feature %s for LTL %d (0==ALL)\n", __func__,
               feature == KR_IPDB_FEATURE_LISP ? "LISP" : "DPA", (int)ltl);
    if ((feature != KR_IPDB_FEATURE_LISP && feature != KR_IPDB_FEATURE_DPA) || kr_ipdb_heap == nullptr) return;
    for (kr_ipdb_bucket_t &b : kr_ipdb_ip_table) {
        // The read lock is held while notices are sent, so an entry cannot be freed mid-copy.
        // Between buckets the table may change.
        vmk_SpinlockReadLock(b.lock);
        for (const kr_ipdb_entry_t *e = b.head; e != nullptr; e = e->next) {
            if (ltl != 0 && e->ltl != ltl) continue;
            kr_ipdb_notify_t n{};
            n.ip_addr = e->ip_addr;
            n.ltl = e->ltl;
            n.bd = e->bd;
            n.opcode = KR_IPDB_OP_ADD;
            n.reason = byte_get(e->reason);
            memcpy(n.mac, e->mac, 6);
            if (feature == KR_IPDB_FEATURE_LISP) {
                lisp_notify_local_ip(&n);
            } else {
                uint8_t wire[KR_IPDB_NOTIFY_SIZE];
                kr_ipdb_notify_encode(&n, wire);
                kr_dp_send_notify(KR_DP_NOTIFY_IPDB, wire, sizeof wire);
            }
        }
        vmk_SpinlockReadUnlock(b.lock);
    }
}

// ---- Port rows -----------------------------------------------------------------------------------------

int kr_ipdb_get_port_table_entry_by_bd(kr_ipdb_port_row_t *table, uint32_t ltl, uint16_t bd,
                                       kr_ipdb_port_entry_t *out)
{
    if (table == nullptr || ltl >= KR_IPDB_PORT_ROWS || out == nullptr || kr_ipdb_heap == nullptr) return 1;
    kr_ipdb_port_row_t &row = table[ltl];
    int rc = 1;
    vmk_SpinlockReadLock(row.lock);
    for (const kr_ipdb_port_entry_t *p = row.head; p != nullptr; p = p->next) {
        // Rows grow at the head, so with several addresses in the bridge domain the latest one
        // added is returned.
        if ((p->bd & 0xFFFF) == bd) {
            *out = *p;
            // The copy is handed out without links, because the neighbours may be freed once the
            // lock is released.
            out->next = nullptr;
            out->pprev = nullptr;
            rc = 0;
            break;
        }
    }
    vmk_SpinlockReadUnlock(row.lock);
    return rc;
}

void kr_ipdb_add_to_port_pod_table(const kr_ipdb_entry_t *record)
{
    if (record == nullptr || record->ltl >= KR_IPDB_PORT_ROWS || kr_ipdb_heap == nullptr) return;
    kr_ipdb_port_entry_t *pe = new_port_entry(record->ip_addr, record->bd);
    if (pe == nullptr) {
        KR_LOG(kr_debug_print_kripdb_pod, KR_LVL_LOG, "IPDB_NO_MEM kripdb: %s: allocating port table entry failed",
               __func__);
        return;
    }
    // An address stored twice for a port is kept once; the duplicate is freed here.
    if (add_port_table_entry(kr_ipdb_port_pod_table, record->ltl, pe) != 0) kr_heap_free(kr_ipdb_heap, pe);
}

// Throws away the stored addresses of a port without learning them. The live row is not touched.
void kr_ipdb_port_pod_table_cleanup(uint32_t ltl)
{
    if (ltl >= KR_IPDB_PORT_ROWS || kr_ipdb_heap == nullptr) return;
    free_row(kr_ipdb_port_pod_table, ltl);
}

// Copies at most 'max' addresses and returns how many. The row is left as it is, unlike on attach,
// which empties it.
uint32_t kr_ipdb_port_pod_table_read(uint32_t ltl, kr_ipdb_entry_t *out, uint32_t max)
{
    if (ltl >= KR_IPDB_PORT_ROWS || out == nullptr || kr_ipdb_heap == nullptr) return 0;
    kr_ipdb_port_row_t &row = kr_ipdb_port_pod_table[ltl];
    uint32_t n = 0;
    vmk_SpinlockReadLock(row.lock);
    for (const kr_ipdb_port_entry_t *p = row.head; p != nullptr && n < max; p = p->next, n++) {
        memset(&out[n], 0, sizeof out[n]);
        out[n].ip_addr = p->ip_addr;
        out[n].bd = p->bd;
        out[n].ltl = ltl;
    }
    vmk_SpinlockReadUnlock(row.lock);
    return n;
}

// Read without any lock, so the figure may lag behind a learn or a removal in progress.
uint32_t kr_ipdb_total_ips(void) { return (uint32_t)total_ips.load(std::memory_order_relaxed); }

void kr_ipdb_print_table_entry(const kr_ipdb_entry_t *entry)
{
    if (entry == nullptr) return;
    char ip[20], mac[20];
    dotted(entry->ip_addr, ip);
    snprintf_mac_address(mac, sizeof mac, entry->mac);
    IPDB_TRACE("kripdb: IP table entry IP %s ltl %d bd %d mac %s ka %d reason %s\n", ip, (int)entry->ltl,
               (int)entry->bd, mac, (int)entry->ka, reason_name(entry->reason));
}

// ---- Data-path operations --------------------------------------------------------------------------------

uint32_t kr_ipdb_get_ip_table_info(uint32_t, void *record)
{
    if (record == nullptr) {
        IPDB_ARGS(" Invalid parameter passed for %s : Info is NULL", __func__);
        return 1;
    }
    uint8_t *rec = static_cast<uint8_t *>(record);
    // The record is both request and answer: LTL and bridge domain are read from it, and the
    // address is written back into the same record.
    const uint32_t ltl = kr_get_le32(rec + KR_IPDB_REC_LTL), bd = kr_get_le32(rec + KR_IPDB_REC_BD);
    if (ltl > KR_MAX_LTL) {
        IPDB_ARGS(" Invalid parameter passed for %s : LTL %d", __func__, (int)ltl);
        return 1;
    }
    if (kr_ipdb_heap == nullptr) return 0;
    kr_ipdb_port_row_t &row = kr_ipdb_port_table[ltl];
    bool found = false;
    vmk_SpinlockReadLock(row.lock);
    for (const kr_ipdb_port_entry_t *p = row.head; p != nullptr; p = p->next) {
        if (p->bd == bd) {
            kr_put_le32(rec + KR_IPDB_REC_IP, p->ip_addr);
            found = true;
            break;
        }
    }
    vmk_SpinlockReadUnlock(row.lock);
    // A miss is only traced: the result is still 0 and the address field stays as the caller
    // passed it.
    if (!found) IPDB_TRACE("The IP address of the Ltl %d BD %d is not available", (int)ltl, (int)bd);
    return 0;
}

// Walks the table one call at a time, with the record itself as the cursor: the caller passes back
// what it last received, or address 0 to start. Returns 0 with the next entry, 4 at the end and 2
// for a null record.
uint32_t kr_ipdb_get_next_ip_table_entry(uint32_t, void *record)
{
    if (record == nullptr) return 2;
    if (kr_ipdb_heap == nullptr) return 4;
    uint8_t *rec = static_cast<uint8_t *>(record);
    // The cursor is read out first, because the next entry overwrites the same record.
    const uint32_t ip = kr_get_le32(rec + KR_IPDB_REC_IP), bd = kr_get_le32(rec + KR_IPDB_REC_BD);
    if (ip == 0) return first_from(0, rec) ? 0 : 4;
    const uint32_t index = ip % KR_IPDB_BUCKETS;
    kr_ipdb_bucket_t &b = kr_ipdb_ip_table[index];
    vmk_SpinlockReadLock(b.lock);
    const kr_ipdb_entry_t *e = find16(b, ip, bd);
    // The cursor's entry was removed between two calls, so its place in the chain is lost and the
    // walk ends with 4.
    if (e == nullptr) {
        vmk_SpinlockReadUnlock(b.lock);
        return 4;
    }
    if (e->next != nullptr) {
        put_record(rec, e->next);
        vmk_SpinlockReadUnlock(b.lock);
        return 0;
    }
    vmk_SpinlockReadUnlock(b.lock);
    // The last entry of a chain leads to the next non-empty bucket: from bucket 3 the search goes
    // on at 4.
    return first_from(index + 1, rec) ? 0 : 4;
}

uint32_t kr_ipdb_get_port_table(uint32_t, void *records, uint32_t *)
{
    if (records == nullptr) {
        IPDB_ERR("IPDB_INVALID_ARGS kripdb: %s: port_table_info is NULL\n", __func__);
        return 2;
    }
    uint8_t *rec = static_cast<uint8_t *>(records);
    // The LTL comes from the first record. The loop writes just the address and bridge domain
    // fields, so records past the row's end stay as passed.
    const uint32_t ltl = kr_get_le32(rec + KR_IPDB_PORT_REC_LTL);
    // The table has 569 rows: an LTL past them is refused as the other
    // reporting operations refuse a port out of range.
    if (ltl > KR_MAX_LTL) return 1;
    if (kr_ipdb_heap == nullptr) return 4;
    kr_ipdb_port_row_t &row = kr_ipdb_port_table[ltl];
    uint32_t k = 0;
    vmk_SpinlockReadLock(row.lock);
    for (const kr_ipdb_port_entry_t *p = row.head; p != nullptr && k < KR_IPDB_PORT_RECORDS; p = p->next, k++) {
        kr_put_le32(rec + KR_IPDB_PORT_RECORD_SIZE * k + KR_IPDB_PORT_REC_IP, p->ip_addr);
        kr_put_le32(rec + KR_IPDB_PORT_RECORD_SIZE * k + KR_IPDB_PORT_REC_BD, p->bd);
    }
    vmk_SpinlockReadUnlock(row.lock);
    return 4;
}

// Must run before kr_ipdb_pod_set or kr_ipdb_pod_show, which take their data and length from what
// is stored here. A failure shows up as a negative length, not in the result.
int kr_ipdb_pod_get(uint32_t ltl)
{
    kr_ipdb_pod_last_written_len = krpod_ipdb_state_get(ltl, kr_ipdb_pod_data, KR_IPDB_POD_DATA_SIZE);
    return 0;
}

int kr_ipdb_pod_set(uint32_t ltl)
{
    if (krpod_ipdb_state_set(ltl, pod_rec(), pod_len()) != 0)
        IPDB_ERR("IPDB_INTERNAL_ERR kripdb: %s returned error\n", "krpod_ipdb_state_set");
    return 0;
}

int kr_ipdb_pod_show(uint32_t ltl)
{
    if (kripdb_set_internal(ltl, pod_rec(), pod_len(), 1) != 0)
        IPDB_ERR("IPDB_INTERNAL_ERR kripdb: %s returned error\n", "kripdb_set_internal");
    return 0;
}

// ---- Aging by ARP probes and the supervisor's answers ------------------------------------------------------

namespace {

constexpr uint32_t KR_IPDB_KA_DELETE = 4;
constexpr uint32_t KR_IPDB_PROBE_BUF = 114;
constexpr uint32_t KR_IPDB_PROBE_INNER = 42;
constexpr uint32_t KR_IPDB_PROBE_HDR = 50;
constexpr uint32_t KR_IPDB_FIXED_MAC_PROBE = 2;

}  // namespace

// When set, it is handed the encapsulated probe just before the frame is queued. It observes and
// cannot stop the send.
void (*kr_ipdb_probe_hook)(uint32_t ltl, const uint8_t *frame, uint32_t len, uint16_t vlan) = nullptr;

void kr_ipdb_vxlan_encap_arp_request(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t segment, const uint8_t *smac,
                                     const uint8_t *tmac)
{
    uint8_t buf[KR_IPDB_PROBE_BUF] = {};
    // The inner frame first: the encapsulation writes only the outer headers in front of it.
    kr_arp_encap_req_build(buf, sip, tip, smac, tmac);
    uint16_t vlan = 0;
    const int len = kr_vxlan_encap_local_pkt(buf, KR_IPDB_PROBE_INNER, segment, &vlan);
    // A VLAN of 0 counts as a failure like -1, even when the encapsulation gave a length. The
    // probe is dropped, and since its age was already raised, the address still ages.
    if (len == -1 || vlan == 0) {
        IPDB_TRACE("%s: Unable to %s packet on vxlan[%d]\n", __func__, len == -1 ? "encap" : "get vlan for",
                   (int)segment);
        return;
    }
    if (len < 0 || (uint32_t)len > KR_IPDB_PROBE_BUF) {
        IPDB_ERR("IPDB_PKT_SIZE_ERR %s: Error: len[%d] is bigger than allocated[%lu]\n", __func__, len,
                 (unsigned long)KR_IPDB_PROBE_BUF);
        return;
    }
    if (kr_ipdb_probe_hook != nullptr) kr_ipdb_probe_hook(ltl, buf, (uint32_t)len, vlan);
    const int rc = kr_platform_init_queue_packet(ltl, buf, (uint32_t)len, vlan);
    // For this call 1 means success; any other value is logged, and the probe is not retried here.
    if (rc != 1)
        IPDB_ERR("IPDB_QUEUE_FAIL %s: Error in kr_platform_init_queue_packet(): ltl[%d=%d]\n", __func__, (int)ltl, rc);
}

// Probes one address and changes no entry. An answer arrives as ordinary traffic, where
// kr_ipdb_parse_ip sets the age back to 0. The timer calls this with a bucket's write lock held.
void kr_ipdb_send_arp(uint32_t ip, uint32_t bd, uint32_t port)
{
    // The probe leaves through this LTL. 'port' is the port the address was learnt on and serves
    // to look up the target MAC.
    const uint32_t ltl = dravik_get_l2arp_ltl();
    if (port > KR_MAX_LTL) return;
    const kr_port_entry_t *p = kr_get_valid_port_entry(port);
    if (p == nullptr) return;
    uint8_t smac[6] = {}, tmac[6];
    kr_get_card_fixed_mac_address(KR_IPDB_FIXED_MAC_PROBE, smac);
    memcpy(tmac, p->mac, 6);
    // The range is tested before the index is used; a bridge domain that has gone gets no probe.
    if (bd >= KR_MAX_HWBDS || !kr_bd_is_live(&kr_bd_table[bd])) {
        IPDB_TRACE("kripdb: %s: bdp of bd[%d] is null\n", __func__, (int)bd);
        return;
    }
    const kr_bd_t *b = &kr_bd_table[bd];
    // Three ways out: a bridge domain that is not a segment is probed on its VLAN, a segment whose
    // encapsulation mode is not 1 through VXLAN, and a segment with mode 1 by its bridge domain
    // index.
    if (kr_word_get(b->bd_type) != KR_BD_TYPE_SEGMENT) {
        IPDB_TRACE("kripdb: %s: Sending ARP req to vlan[%d] ltl[%d] ip[0x%x]\n", __func__, (int)kr_word_get(b->vlan),
                   (int)ltl, ip);
        dravik_send_arp_request(ltl, 0, ip, kr_word_get(b->vlan), smac, 0, tmac);
    } else if (kr_word_get(b->encap_mode) != 1) {
        IPDB_TRACE("kripdb: %s: Sending ARP req to Seg[%d] ltl[%d] ip[0x%x]\n", __func__, (int)b->segment_id,
                   (int)ltl, ip);
        // The sender address is 0, the form of an ARP probe, so the request claims no address;
        // kr_ipdb_parse_ip ignores such a sender too.
        kr_ipdb_vxlan_encap_arp_request(ltl, 0, ip, b->segment_id, smac, tmac);
    } else {
        IPDB_TRACE("kripdb: %s: Sending ARP req to BD[%d] ltl[%d] ip[0x%x]\n", __func__, (int)bd, (int)ltl, ip);
        kr_arp_send_hwbd_arp_req(ltl, 0, ip, bd, smac, tmac);
    }
}

// Asks the supervisor about one port after an address on it has aged out. Addresses it reports
// come back through kr_ipdb_dov_resp_port_info and are learnt again.
void kr_ipdb_query_dov_port_info(uint32_t, uint32_t dvport)
{
    void *mem = kr_heap_alloc(kr_ipdb_heap, KR_IPDB_QUERY_SIZE);
    if (mem == nullptr) {
        IPDB_ERR("IPDB_NO_MEM kripdb: Unable to allocate memory for port info notify \n");
        return;
    }
    uint8_t *q = static_cast<uint8_t *>(mem);
    memset(q, 0, KR_IPDB_QUERY_SIZE);
    kr_put_le32(q + KR_IPDBQ_COUNT, 1);
    kr_put_le32(q + KR_IPDBQ_DVPORT, dvport);
    IPDB_TRACE("kripdb: Querying for dvport %d\n", (int)dvport);
    kr_dp_send_notify(KR_DP_NOTIFY_IPDB_QUERY, q, KR_IPDB_QUERY_SIZE);
    kr_heap_free(kr_ipdb_heap, mem);
}

// One aging pass over the table. An address that stays silent goes from age 0 to 1 without a
// probe, is probed on the passes that find 1, 2 and 3, and is removed on the pass that finds 4:
// three probes, gone on the fifth pass.
uint32_t kr_ipdb_timer_notify(uint32_t)
{
    if (kr_ipdb_heap == nullptr) return 0;
    for (kr_ipdb_bucket_t &b : kr_ipdb_ip_table) {
        vmk_SpinlockWriteLock(b.lock);
        kr_ipdb_entry_t *next = nullptr;
        for (kr_ipdb_entry_t *e = b.head; e != nullptr; e = next) {
            // Saved first, since the entry may be freed below.
            next = e->next;
            if (byte_get(e->reason) == KR_IPDB_REASON_DHCPS) {
                IPDB_TRACE("kripdb: %s: Entry learnt through DHCP. No need to ARP\n", __func__);
                continue;
            }
            const uint8_t ka = byte_get(e->ka);
            if (ka >= KR_IPDB_KA_DELETE) {
                // Row, notice, chain and query all use the entry's fields, so freeing it comes
                // last. The row's lock is taken inside the bucket's, which is the permitted order.
                remove_port_table_entry(kr_ipdb_port_table, e->ltl, e->ip_addr, e->bd);
                notify_all_features(KR_IPDB_OP_DELETE, e->ip_addr, e->bd, e->ltl, 0, KR_IPDB_REASON_DEFAULT, e->mac, 0);
                unlink_entry(e);
                kr_ipdb_query_dov_port_info(e->ltl, kr_veth_ltl_to_dvport(e->ltl));
                kr_heap_free(kr_ipdb_heap, e);
                continue;
            }
            byte_set(e->ka, (uint8_t)(ka + 1));
            IPDB_TRACE("kripdb: %s: Incrementing KeepAlive %d\n", __func__, (int)(ka + 1));
            // An address seen since the last pass has age 0 and is spared the ARP request.
            if (ka != 0) kr_ipdb_send_arp(e->ip_addr, e->bd, e->ltl);
        }
        vmk_SpinlockWriteUnlock(b.lock);
    }
    return 0;
}

uint32_t kr_ipdb_dov_resp_port_info(uint32_t, const void *buf, uint32_t *length)
{
    if (buf == nullptr || length == nullptr) return 2;
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    // Whole elements only: a trailing part shorter than one element is ignored.
    const uint32_t n = *length / KR_IPDB_PORT_INFO_SIZE;
    IPDB_TRACE("kripdb: num entries %d\n", (int)n);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *el = p + i * KR_IPDB_PORT_INFO_SIZE;
        const uint32_t ltl = kr_veth_dvport_to_ltl(kr_get_le32(el + KR_IPDBP_DVPORT));
        // The translated LTL is checked against the range before the lookup; an element whose port
        // is unknown is skipped and the rest still count.
        const kr_port_entry_t *port = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
        if (port == nullptr) continue;
        kr_ipdb_entry_t req{};
        req.ip_addr = kr_get_le32(el + KR_IPDBP_IP);
        req.ltl = ltl;
        // Bridge domain and MAC come from the port's current state, not from the answer, which
        // supplies the port and the address.
        req.bd = kr_word_get(port->hw_bd);
        memcpy(req.mac, port->mac, 6);
        IPDB_TRACE("kripdb: IP Entry through DOV\n");
        // An address already known on this port is left as it is, and one known on another port in
        // this bridge domain is moved, so repeated answers do no harm.
        kr_ipdb_learn_ip(&req);
    }
    return 0;
}
