// The LISP map cache (krlisp_mapcache.h).
#include "krlisp_mapcache.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krdebug.h"
#include "kripdb.h"
#include "krlisp.h"
#include "krlog.h"
#include "krporttable.h"

// Keeps IPv4 and IPv6 prefix mappings, each family with its own trie, pool and reader-writer lock,
// while one slot array serves both. A successful lookup returns with the family's read lock and
// the entry's own lock still held, until lisp_unlock_cache_entry drops both. Adds and deletes work
// under the family's write lock alone, and call the registration and subscription code only after
// dropping it. Bulk deletes and ageing walk the IPv4 entries by slot, pick prefixes with a filter
// and then delete them one by one. Notices about local addresses end in the same add and delete
// functions.
uint32_t kr_debug_print_krlispmapcache = KR_DEBUG_DEFAULT;

// Null until a half has been initialised, so users test it, or go through valid_prefix, before
// touching a trie.
lisp_mapcache_t *lisp_mapcache = nullptr;
kr_mempool_t *lisp_ipv4_mcache_pool = nullptr;
// Lock order is the family lock first, then an entry's lock. A holder of the write lock needs no
// entry lock, because lookups keep the read lock for as long as they hold an entry.
vmk_Lock lisp_ip_ptrie_lock = nullptr;
// An entry gets its slot once the trie has accepted it and loses it in release_entry. Deleting one
// entry leaves the others in their slots, so a walk by slot can go on after a delete.
lisp_lockcachetype *iplispcacheptr_array[LISP_MAPCACHE_SLOTS];
lisp_datamap_filter_t lisp_ipv4_datamap_filter;
char lisp_debug_buf[LISP_DEBUG_BUF];
void (*lisp_notify_local_ip_tap)(const kr_ipdb_notify_t *notice) = nullptr;

#define MC_ERR(...) KR_LOG(kr_debug_print_krlispmapcache, KR_LVL_LOG, __VA_ARGS__)
#define MC_TRACE(...) KR_LOG(kr_debug_print_krlispmapcache, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

lisp_mapcache_t the_mapcache;
kr_mempool_t *lisp_ipv6_mcache_pool = nullptr;
vmk_Lock lisp_ipv6_ptrie_lock = nullptr;

// Which half, its pool and its lock a prefix's family selects.
struct family_t {
    lisp_mapcache_half *half;
    kr_mempool_t *pool;
    vmk_Lock lock;
    bool ipv4;
};

// Picks by family, and anything other than IPv4 selects the IPv6 half. Pool and lock are copied as
// they are now, so they are null for a half that was never set up; valid_prefix tests for that
// before the public lookups, adds and deletes go on.
family_t family_of(lisp_mapcache_t *mc, uint8_t family)
{
    if (family == LISP_AF_IPV4) return {&mc->ipv4, lisp_ipv4_mcache_pool, lisp_ip_ptrie_lock, true};
    return {&mc->ipv6, lisp_ipv6_mcache_pool, lisp_ipv6_ptrie_lock, false};
}

// The trie key of a prefix: IPv4 in network byte order, IPv6 as stored.
uint32_t build_key(const lisp_prefix *p, uint8_t key[16])
{
    if (p->family == LISP_AF_IPV4) {
        kr_put_be32(key, p->address.ip4);
        return 4;
    }
    memcpy(key, p->address.ip6, 16);
    return 16;
}

// Steps back from the embedded mapping to the entry around it. This works only on a mapping that
// lives inside a cache entry; a copy of one would give a pointer to unrelated memory.
lisp_lockcachetype *entry_of(lisp_mapping *m)
{
    return reinterpret_cast<lisp_lockcachetype *>(reinterpret_cast<uint8_t *>(m) -
                                                  offsetof(lisp_lockcachetype, mapping));
}

lisp_lockcachetype *entry_of_node(pt_node *n) { return static_cast<lisp_lockcachetype *>(n->data); }

const char *prefix_text(const lisp_prefix *p)
{
    if (p->family == LISP_AF_IPV4) {
        kr_ipv4_prefix_t v{p->address.ip4, (uint8_t)p->length};
        return ip_print_prefix(&v);
    }
    kr_ipv6_prefix_t v{};
    memcpy(v.addr, p->address.ip6, 16);
    v.len = (uint8_t)p->length;
    return ipv6_print_prefix(&v, 1);
}

// For IPv4 only the 4-byte address counts. Other families compare all 16 bytes, so two cleared
// locators of family 0 are equal.
bool locator_equal(const lisp_locator &a, const lisp_locator &b)
{
    if (a.family != b.family) return false;
    if (a.family == LISP_AF_IPV4) return a.address.ip4 == b.address.ip4;
    return memcmp(a.address.ip6, b.address.ip6, 16) == 0;
}

// One line of the data-map trace for an EID the filter selects, written
// whole within the debug buffer whatever the line before left there.
[[gnu::format(printf, 2, 3)]] void datamap_trace(const lisp_prefix *eid, const char *fmt, ...)
{
    const lisp_datamap_filter_t &f = lisp_ipv4_datamap_filter;
    if (f.on == 0 || eid->family != LISP_AF_IPV4) return;
    if (((eid->address.ip4 ^ f.prefix) & ip_bits2mask(f.length)) != 0) return;
    va_list ap;
    va_start(ap, fmt);
    // The buffer is shared. The callers here hold the IPv4 write lock, and IPv6 EIDs have already
    // returned, so two of these traces cannot write it at once.
    vsnprintf(lisp_debug_buf, sizeof lisp_debug_buf, fmt, ap);
    va_end(ap);
    MC_TRACE("%s", lisp_debug_buf);
}

// The VLAN of a bridge domain: 0 for one beyond the table, not live, or a segment.
uint16_t bd_vlan(uint32_t hwbd)
{
    // The range is tested before the table lookup; callers take the returned 0 as having no VLAN.
    if (hwbd == 0 || hwbd >= KR_MAX_HWBDS) return 0;
    const kr_bd_t *bd = kr_hwbd_to_bd(hwbd);
    if (bd == nullptr || kr_word_get(bd->bd_type) == KR_BD_TYPE_SEGMENT) return 0;
    return kr_word_get(bd->vlan);
}

int lock_make(vmk_Lock *lock, const char *fn, uint32_t type, uint32_t rank)
{
    return kr_bd_lock_create(lock, fn, type, rank);
}

// Removes an entry whose node the trie just gave up; the family lock is held for writing.
void release_entry(const family_t &f, lisp_lockcachetype *e)
{
    if (e->lock != nullptr) vmk_SpinlockDestroy(e->lock);
    e->lock = nullptr;
    // The slot is cleared only if it still points to this entry, and before the memory goes back
    // to the pool, so a later walk by slot cannot meet a freed entry.
    if (e->slot < LISP_MAPCACHE_SLOTS && iplispcacheptr_array[e->slot] == e) iplispcacheptr_array[e->slot] = nullptr;
    kr_mempool_free(f.pool, e);
}

// Takes the prefix out of the trie and frees its entry; false (the entry
// kept) when the trie refuses.
bool delete_no_lock(const family_t &f, lisp_lockcachetype *e, const char *fn)
{
    uint8_t key[16];
    build_key(&e->mapping.prefix, key);
    // The trie has to let go first, because its node's data points to the entry. On refusal
    // nothing has been freed, and entry, slot and count still agree.
    if (pt_delete(&f.half->attr, &f.half->root, key, e->mapping.prefix.length) != 0) {
        MC_ERR("LISPMAPCACHEAPI_INTERNAL_ERR %s: Couldn't delete %s from Patricia Trie\n", fn,
               prefix_text(&e->mapping.prefix));
        return false;
    }
    release_entry(f, e);
    f.half->count--;
    return true;
}

// The first remote mapping without locator or idle both ways for over 60 s, in trie order.
lisp_lockcachetype *find_reserve_entry(const family_t &f)
{
    const uint32_t now = kr_platform_uptime();
    pt_parent_stack stack;
    uint8_t key[16] = {};
    uint32_t len = 0;
    for (pt_node *n = pt_get_first_node(f.half->root, key, &len, &stack); n != nullptr;
         n = pt_get_next_node(f.half->root, key, &len, &stack)) {
        const lisp_mapping &m = entry_of_node(n)->mapping;
        if (m.local != 0) continue;
        // Both directions must be idle: at uptime 1000, a last decap at 930 (70 s ago) and a last
        // encap at 950 (50 s ago) keep the entry. The unsigned differences stay right when the
        // uptime counter wraps.
        if (m.locator.family == 0 ||
            (now - m.last_decap > LISP_RESERVE_IDLE_SECS && now - m.last_encap > LISP_RESERVE_IDLE_SECS))
            return entry_of_node(n);
    }
    return nullptr;
}

// Room for one more entry, with the family lock held for writing.
bool make_room(const family_t &f, const lisp_prefix *eid)
{
    lisp_mapcache_half &h = *f.half;
    // A limit of 0 turns this check off. Otherwise an entry has to go only when the half is
    // exactly full, for example 100 entries at a limit of 100.
    if (h.count != h.limit || h.limit == 0) return true;
    lisp_lockcachetype *r = find_reserve_entry(f);
    if (r == nullptr) {
        datamap_trace(eid, "--- Map-cache limit of %d reached for EID %s, cannot add entry ---\n", (int)h.limit,
                      prefix_text(eid));
        return false;
    }
    datamap_trace(eid, "--- Map-cache limit of %d reached for EID %s, adding reserve entry by removing %s ---\n",
                  (int)h.limit, prefix_text(eid), prefix_text(&r->mapping.prefix));
    // Uses the variant without locking, since lisp_delete_mapping would try to take the write lock
    // that is already held. An eviction therefore makes no subscription call.
    delete_no_lock(f, r, "lisp_delete_mapping_no_lock");
    return true;
}

// A new entry for 'prefix' in the trie, or null (nothing left behind).
lisp_lockcachetype *new_entry(const family_t &f, const lisp_prefix *prefix, uint8_t local, const char *fn)
{
    auto *e = static_cast<lisp_lockcachetype *>(kr_mempool_alloc(f.pool));
    if (e == nullptr) {
        MC_ERR("LISPMAPCACHEAPI_NO_MEM %s: Mempool malloc (%s) failed\n", fn, "lisp_lockcachetype");
        return nullptr;
    }
    // Zeroes the fields that are not set below, so a new entry starts with no locator (family 0),
    // no MAC and counters at 0.
    memset(e, 0, sizeof *e);
    uint32_t slot = 0;
    while (slot < LISP_MAPCACHE_SLOTS && iplispcacheptr_array[slot] != nullptr) slot++;
    if (slot == LISP_MAPCACHE_SLOTS) {
        MC_ERR("LISPMAPCACHEAPI_NO_MEM %s: LISP cache array is full.\n", fn);
        kr_mempool_free(f.pool, e);
        return nullptr;
    }
    if (lock_make(&e->lock, fn, VMK_SPINLOCK, LISP_ENTRY_RANK) != 0) {
        MC_ERR("LISPMAPCACHEAPI_NO_MEM %s: Mempool malloc (%s) failed\n", fn, "lisp_lockcachetype");
        kr_mempool_free(f.pool, e);
        return nullptr;
    }
    e->slot = slot;
    lisp_mapping &m = e->mapping;
    m.local = local;
    m.prefix = *prefix;
    // Starts as used, so the first ageing pass for stale entries only clears the flag and does not
    // delete the mapping.
    m.flags = LISP_FLAG_USED;
    m.created = kr_platform_uptime();
    uint8_t key[16];
    const uint32_t keylen = build_key(prefix, key);
    if (pt_add(&f.half->attr, &f.half->root, keylen, key, prefix->length, e) != 0) {
        MC_ERR("LISPMAPCACHEAPI_INTERNAL_ERR %s: Couldn't add %s to Patricia Trie", fn, prefix_text(prefix));
        vmk_SpinlockDestroy(e->lock);
        kr_mempool_free(f.pool, e);
        return nullptr;
    }
    // Slot and count are taken last, after the trie has accepted the entry, so none of the
    // failures above has to undo them.
    iplispcacheptr_array[slot] = e;
    f.half->count++;
    return e;
}

// Takes no lock itself: the caller holds the family lock and must keep it while using the result.
lisp_lockcachetype *find_exact(const family_t &f, const lisp_prefix *prefix)
{
    uint8_t key[16];
    build_key(prefix, key);
    pt_node *n = pt_lookup(f.half->root, key, prefix->length, 1);
    return n != nullptr ? entry_of_node(n) : nullptr;
}

bool valid_prefix(lisp_mapcache_t *mc, const lisp_prefix *prefix)
{
    if (mc == nullptr || prefix == nullptr) return false;
    const family_t f = family_of(mc, prefix->family);
    // The length is bounded by the key size in bits, 32 for a 4-byte IPv4 key and 128 for a
    // 16-byte IPv6 key. A longer one would make the trie read past the key.
    return f.lock != nullptr && f.pool != nullptr && prefix->length <= 8u * f.half->attr.keylen;
}

}  // namespace

// ---- Halves ------------------------------------------------------------------------------------

lisp_mapcache_t *lisp_mapcache_init(int ipv4, uint32_t limit, uint32_t prealloc)
{
    const char *fn = "lisp_mapcache_init";
    MC_TRACE("%s: ipflag = %s mapcachelimit = %d prealloc = %d\n", fn, ipv4 ? "TRUE" : "FALSE", (int)limit,
             (int)prealloc);
    lisp_mapcache_half &h = ipv4 ? the_mapcache.ipv4 : the_mapcache.ipv6;
    // Pool and lock are references to the file's globals, so the assignments below take effect for
    // every later family_of.
    kr_mempool_t *&pool = ipv4 ? lisp_ipv4_mcache_pool : lisp_ipv6_mcache_pool;
    vmk_Lock &lock = ipv4 ? lisp_ip_ptrie_lock : lisp_ipv6_ptrie_lock;
    memset(&h, 0, sizeof h);
    if (pt_attr_create(&h.attr, ipv4 ? "IPLISPPTRIE" : "IPV6LISPPTRIE", ipv4 ? 4 : 16, 2 * limit, prealloc) ==
        nullptr)
        return nullptr;
    h.limit = limit;
    pool = kr_mempool_create(ipv4 ? "IPLISPMCACHE" : "IPV6LISPMCACHE", sizeof(lisp_lockcachetype));
    if (pool == nullptr) {
        pt_attr_destroy(&h.attr);
        return nullptr;
    }
    kr_mempool_set_max(pool, limit);
    if (lock_make(&lock, fn, VMK_SPINLOCK_RW, LISP_MAPCACHE_RANK) != 0) {
        kr_mempool_destroy(pool);
        pool = nullptr;
        pt_attr_destroy(&h.attr);
        return nullptr;
    }
    if (ipv4) memset(iplispcacheptr_array, 0, sizeof iplispcacheptr_array);
    // Published only after the half is complete; a second call for the other family stores the
    // same pointer again.
    lisp_mapcache = &the_mapcache;
    return &the_mapcache;
}

// Takes no lock and destroys the lock itself, so callers must have stopped all use of this half. A
// null cache or a half without a pool returns 0 at once, which makes a repeated call harmless.
int lisp_mapcache_destroy(int ipv4, lisp_mapcache_t *mc)
{
    if (mc == nullptr) return 0;
    const family_t f = family_of(mc, ipv4 ? LISP_AF_IPV4 : LISP_AF_IPV6);
    if (f.pool == nullptr) return 0;
    // What is left (no deletes ran) goes without notices: nothing may outlive the pools.
    for (lisp_lockcachetype *&slot : iplispcacheptr_array) {
        if (slot == nullptr || (slot->mapping.prefix.family == LISP_AF_IPV4) != ipv4) continue;
        lisp_lockcachetype *e = slot;
        // Entries are released without a trie delete for each, since pt_clear below drops the
        // nodes together and the memset resets the count.
        release_entry(f, e);
    }
    pt_clear(&f.half->attr, &f.half->root);
    pt_attr_destroy(&f.half->attr);
    kr_mempool_destroy(f.pool);
    vmk_SpinlockDestroy(f.lock);
    memset(f.half, 0, sizeof *f.half);
    if (ipv4) {
        lisp_ipv4_mcache_pool = nullptr;
        lisp_ip_ptrie_lock = nullptr;
        // Both halves live in one object, so the pointer stays while the IPv6 half still has its
        // lock.
        if (lisp_ipv6_ptrie_lock == nullptr) lisp_mapcache = nullptr;
    } else {
        lisp_ipv6_mcache_pool = nullptr;
        lisp_ipv6_ptrie_lock = nullptr;
    }
    return 0;
}

// ---- Lookups -----------------------------------------------------------------------------------

lisp_mapping *lisp_find_mapping(lisp_mapcache_t *mc, const lisp_prefix *prefix, int exact)
{
    if (!valid_prefix(mc, prefix)) return nullptr;
    const family_t f = family_of(mc, prefix->family);
    uint8_t key[16];
    build_key(prefix, key);
    vmk_SpinlockReadLock(f.lock);
    if (exact) {
        pt_node *n = pt_lookup(f.half->root, key, prefix->length, 1);
        if (n != nullptr) {
            lisp_lockcachetype *e = entry_of_node(n);
            vmk_SpinlockLock(e->lock);
            return &e->mapping;
        }
        vmk_SpinlockReadUnlock(f.lock);
        return nullptr;
    }
    // An address can be covered by at most one prefix of each length, and IPv6 has the lengths 0
    // to 128, which makes 129.
    pt_node *covering[129];
    uint32_t count = 0;
    pt_lookup_return_leafs(f.half->root, key, (uint8_t)prefix->length, covering, &count);
    for (uint32_t i = count; i-- > 0;) {
        lisp_lockcachetype *e = entry_of_node(covering[i]);
        vmk_SpinlockLock(e->lock);
        // Local is tested first because lisp_add_mapping_local leaves the state alone, so an entry
        // that was remote before may still carry an old incomplete state.
        if (e->mapping.local != 0 || e->mapping.state != LISP_STATE_INCOMPLETE) return &e->mapping;
        vmk_SpinlockUnlock(e->lock);
    }
    if (count != 0) {
        // Every covering mapping is incomplete: the longest.
        lisp_lockcachetype *longest = entry_of_node(covering[count - 1]);
        vmk_SpinlockLock(longest->lock);
        return &longest->mapping;
    }
    vmk_SpinlockReadUnlock(f.lock);
    return nullptr;
}

// The entry lock goes first: once the read lock is dropped, a writer may free the entry. The ipv4
// argument must match the family of the lookup, or the wrong family lock is released.
void lisp_unlock_cache_entry(lisp_mapping *mapping, int ipv4)
{
    if (mapping == nullptr || lisp_mapcache == nullptr) return;
    vmk_SpinlockUnlock(entry_of(mapping)->lock);
    vmk_SpinlockReadUnlock(family_of(lisp_mapcache, ipv4 ? LISP_AF_IPV4 : LISP_AF_IPV6).lock);
}

// ---- Adds --------------------------------------------------------------------------------------

int lisp_add_mapping_local(lisp_mapcache_t *mc, const lisp_prefix *prefix, const uint8_t *mac, uint32_t hwbd,
                           uint32_t ltl, int replace)
{
    const char *fn = "lisp_add_mapping_local";
    if (!valid_prefix(mc, prefix)) return 0;
    const family_t f = family_of(mc, prefix->family);
    const uint16_t vlan = bd_vlan(hwbd);
    vmk_SpinlockWriteLock(f.lock);
    lisp_lockcachetype *e = find_exact(f, prefix);
    bool was_remote = false;
    if (e == nullptr) {
        if (!make_room(f, prefix)) {
            vmk_SpinlockWriteUnlock(f.lock);
            MC_TRACE("%s: Mapcache at limit capacity.\n", fn);
            return 0;
        }
        e = new_entry(f, prefix, 1, fn);
        if (e == nullptr) {
            vmk_SpinlockWriteUnlock(f.lock);
            return 0;
        }
    } else if (!replace) {
        vmk_SpinlockWriteUnlock(f.lock);
        return 0;
    } else {
        // Noted before the entry is turned local below; the test after the unlock needs the old
        // kind.
        was_remote = e->mapping.local == 0;
    }
    lisp_mapping &m = e->mapping;
    m.local = 1;
    if (mac != nullptr) memcpy(m.mac, mac, 6);
    else memset(m.mac, 0, 6);
    m.vlan = vlan;
    m.ltl = ltl;
    vmk_SpinlockWriteUnlock(f.lock);
    // The address is no longer remote, so this makes the same subscription call as the delete of a
    // remote mapping, with the lock already dropped.
    if (was_remote && f.ipv4) kr_lisp_ipv4_cache_subscribe(1, prefix->address.ip4, 0);
    return 1;
}

int lisp_add_mapping_remote(lisp_mapcache_t *mc, const lisp_prefix *prefix, const lisp_locator *locator,
                            uint8_t state, uint8_t source, uint8_t attr, uint32_t ttl_minutes, int modify,
                            int replace)
{
    const char *fn = "lisp_add_mapping_remote";
    if (!valid_prefix(mc, prefix) || locator == nullptr) return 0;
    const family_t f = family_of(mc, prefix->family);
    vmk_SpinlockWriteLock(f.lock);
    lisp_lockcachetype *e = find_exact(f, prefix);
    if (e != nullptr) {
        // A remote mapping never overrides a local one, whatever 'modify' and 'replace' say.
        if (e->mapping.local != 0) {
            vmk_SpinlockWriteUnlock(f.lock);
            MC_TRACE("%s: found local entry matching eid.\n", fn);
            return 0;
        }
        const bool same = locator_equal(e->mapping.locator, *locator);
        // Another locator needs 'replace'; the same locator needs 'modify', unless the new state
        // is forward-native. With modify 0 and replace 1, repeating a complete mapping returns 0
        // and changes nothing, while a new locator is taken.
        if ((!same && !replace) || (same && state != LISP_STATE_FWD_NATIVE && !modify)) {
            vmk_SpinlockWriteUnlock(f.lock);
            return 0;
        }
    } else {
        if (!make_room(f, prefix)) {
            vmk_SpinlockWriteUnlock(f.lock);
            MC_TRACE("%s: Mapcache at limit capacity.\n", fn);
            return 0;
        }
        e = new_entry(f, prefix, 0, fn);
        if (e == nullptr) {
            vmk_SpinlockWriteUnlock(f.lock);
            return 0;
        }
        // Set here so that the comparison below finds no difference and a new entry does not count
        // as changed.
        e->mapping.state = state;
        e->mapping.attr = attr;
        e->mapping.source = source;
    }
    lisp_mapping &m = e->mapping;
    const uint32_t now = kr_platform_uptime();
    m.updated = now;
    const bool changed = m.state != state || m.attr != attr || m.source != source;
    m.state = state;
    m.attr = attr;
    m.source = source;
    if (!locator_equal(m.locator, *locator)) m.locator = *locator;
    // The lifetime comes in minutes and uptime counts seconds: 1500 minutes expire 90000 seconds
    // from now.
    m.expires = now + ttl_minutes * 60;
    if (changed) m.changed = now;
    vmk_SpinlockWriteUnlock(f.lock);
    return 1;
}

// ---- Deletes -----------------------------------------------------------------------------------

int lisp_delete_mapping(lisp_mapcache_t *mc, const lisp_prefix *prefix, const lisp_locator *locator)
{
    const char *fn = "lisp_delete_mapping";
    if (!valid_prefix(mc, prefix)) return 0;
    const family_t f = family_of(mc, prefix->family);
    vmk_SpinlockWriteLock(f.lock);
    lisp_lockcachetype *e = find_exact(f, prefix);
    if (e == nullptr) {
        vmk_SpinlockWriteUnlock(f.lock);
        return 0;
    }
    // Both facts are read now because the entry is freed before they are used.
    const bool local = e->mapping.local != 0;
    const bool incomplete = !local && e->mapping.state == LISP_STATE_INCOMPLETE;
    if (locator != nullptr && (local || !locator_equal(e->mapping.locator, *locator))) {
        vmk_SpinlockWriteUnlock(f.lock);
        MC_TRACE("%s: No matching remote entry with matching locator.\n", fn);
        return 0;
    }
    if (locator != nullptr && locator->family == LISP_AF_IPV4)
        datamap_trace(prefix, "Delete mapping for EID: %s, %s %s %s\n", prefix_text(prefix), "removing", "locator:",
                      ip_print_addr(locator->address.ip4));
    else datamap_trace(prefix, "Delete mapping for EID: %s, %s %s\n", prefix_text(prefix), "removing", "all locators");
    if (!delete_no_lock(f, e, fn)) {
        vmk_SpinlockWriteUnlock(f.lock);
        return 0;
    }
    vmk_SpinlockWriteUnlock(f.lock);
    // After the unlock, a local EID is passed to the registration code with this host's RLOC, and
    // a remote one to the subscription code unless it was still incomplete.
    if (f.ipv4) {
        if (local) kr_lisp_register_ipv4_eid(1, prefix->address.ip4, kr_lisp_get_rloc_ip());
        else if (!incomplete) kr_lisp_ipv4_cache_subscribe(1, prefix->address.ip4, 0);
    }
    return 1;
}

// Runs in two steps because a delete needs the write lock: matching prefixes are copied out under
// the read lock, which is dropped before they are deleted. Covers IPv4 entries only, and an entry
// added to a slot already passed is not seen.
void lisp_match_and_delete_mappings(lisp_mapcache_t *mc, lisp_mapping_filter_t filter, const void *args)
{
    if (mc == nullptr || filter == nullptr || lisp_ip_ptrie_lock == nullptr) return;
    constexpr uint32_t batch = 8;
    for (uint32_t first = 0; first < LISP_MAPCACHE_SLOTS; first += batch) {
        lisp_prefix chosen[batch];
        uint32_t n = 0;
        vmk_SpinlockReadLock(lisp_ip_ptrie_lock);
        // A batch looks at no more than 8 slots, so 'chosen' cannot overflow; the second bound
        // cuts the last batch short.
        for (uint32_t s = first; s < first + batch && s < LISP_MAPCACHE_SLOTS; s++) {
            lisp_lockcachetype *e = iplispcacheptr_array[s];
            if (e == nullptr || e->mapping.prefix.family != LISP_AF_IPV4) continue;
            // The entry lock is needed for more than reading, as a filter may write to the
            // mapping: select_aged clears the used flag.
            vmk_SpinlockLock(e->lock);
            if (filter(&e->mapping, args) != 0) chosen[n++] = e->mapping.prefix;
            vmk_SpinlockUnlock(e->lock);
        }
        vmk_SpinlockReadUnlock(lisp_ip_ptrie_lock);
        // Looks each prefix up again, so one that has gone in the meantime just returns 0.
        for (uint32_t i = 0; i < n; i++) lisp_delete_mapping(mc, &chosen[i], nullptr);
    }
}

namespace {
int select_all(lisp_mapping *, const void *) { return 1; }
int select_local(lisp_mapping *m, const void *) { return m->local != 0; }
int select_remote(lisp_mapping *m, const void *) { return m->local == 0; }
int select_local_ltl(lisp_mapping *m, const void *a) { return m->local != 0 && m->ltl == *static_cast<const uint32_t *>(a); }
struct subnet_t {
    uint32_t subnet;
    uint32_t mask;
};
int select_local_outside(lisp_mapping *m, const void *a)
{
    const subnet_t *s = static_cast<const subnet_t *>(a);
    return m->local != 0 && ((m->prefix.address.ip4 ^ s->subnet) & s->mask) != 0;
}
}  // namespace

int lisp_delete_local_mappings(uint32_t ltl)
{
    MC_TRACE("%s: deleting local entries for LTL %d\n", "lisp_delete_local_mappings", (int)ltl);
    // The filter gets the address of the parameter, which is fine because the whole walk ends
    // before this function returns.
    lisp_match_and_delete_mappings(lisp_mapcache, select_local_ltl, &ltl);
    return 0;
}

void lisp_delete_all_mappings(lisp_mapcache_t *mc, int ipv4)
{
    // The walk below handles IPv4 entries only, so a call for IPv6 does nothing; the other bulk
    // deletes that take 'ipv4' do the same.
    if (!ipv4) return;
    MC_TRACE("%s: Deleting all mappings\n", "lisp_delete_all_mappings");
    lisp_match_and_delete_mappings(mc, select_all, nullptr);
}

void lisp_delete_all_local_mappings(lisp_mapcache_t *mc, int ipv4)
{
    if (!ipv4) return;
    MC_TRACE("%s: Deleting all local mappings\n", "lisp_delete_all_local_mappings");
    lisp_match_and_delete_mappings(mc, select_local, nullptr);
}

void lisp_delete_all_remote_mappings(lisp_mapcache_t *mc, int ipv4)
{
    if (!ipv4) return;
    MC_TRACE("%s: Deleting all remote mappings\n", "lisp_delete_all_remote_mappings");
    lisp_match_and_delete_mappings(mc, select_remote, nullptr);
}

void kr_lisp_del_local_mismatch_mappings(lisp_mapcache_t *mc, int ipv4, uint32_t subnet, uint32_t mask)
{
    if (!ipv4) return;
    MC_TRACE("%s: Deleting local mappings that don't match 0x%x/0x%x\n", "kr_lisp_del_local_mismatch_mappings",
             subnet, mask);
    const subnet_t s{subnet, mask};
    lisp_match_and_delete_mappings(mc, select_local_outside, &s);
}

namespace {
// Gives each remote mapping a second chance: a stale pass clears the used flag, and the next one
// deletes the mapping if nothing has set it again. Incomplete mappings go at once with either flag
// bit, and local ones never age.
int select_aged(lisp_mapping *m, const void *a)
{
    if (m->local != 0) return 0;
    if (m->state == LISP_STATE_INCOMPLETE) return 1;
    if ((*static_cast<const uint32_t *>(a) & 0x2) == 0) return 0;
    if ((m->flags & LISP_FLAG_USED) == 0) return 1;
    m->flags &= (uint8_t)~LISP_FLAG_USED;
    return 0;
}
}  // namespace

void lisp_age_mappings(lisp_mapcache_t *mc, uint32_t flags)
{
    // Bit 0x1 asks for incomplete mappings only, bit 0x2 for stale ones too; with neither there is
    // nothing to do.
    if ((flags & 0x3) == 0) return;
    MC_TRACE("%s: flags: deleting (%s%s) entries\n", "kr_age_lisp_mapcache", (flags & 0x1) ? "Incomplete " : "",
             (flags & 0x2) ? "Stale/Incomplete" : "");
    lisp_match_and_delete_mappings(mc, select_aged, &flags);
}

// ---- The IP database's notices -----------------------------------------------------------------

void lisp_notify_local_ip(const kr_ipdb_notify_t *n)
{
    const char *fn = "lisp_notify_local_ip";
    if (n == nullptr) return;
    // The tap runs before the checks below, so it also sees notices that the cache then ignores.
    if (lisp_notify_local_ip_tap != nullptr) lisp_notify_local_ip_tap(n);
    if (lisp_mapcache == nullptr || lisp_ip_ptrie_lock == nullptr) return;
    const uint16_t vlan = bd_vlan(n->bd);
    // Screens out notices without an address or VLAN and keeps an out-of-range LTL away from the
    // port table.
    if (n->ip_addr == 0 || vlan == 0 || n->ltl > KR_MAX_LTL) return;
    if (vlan != KR_LISP_VLAN) {
        MC_TRACE("%s: IPDB notification for non-LISP BD %d ltl %d\n", fn, (int)n->bd, (int)n->ltl);
        return;
    }
    const kr_port_entry_t *e = kr_get_valid_port_entry(n->ltl);
    if (e == nullptr) {
        MC_TRACE("%s: There is no port_entry for ltl %d.\n", fn, (int)n->ltl);
        return;
    }
    if (kr_word_get(e->is_lisp) == 0) {
        MC_TRACE("%s: Lisp not enabled on ltl %d.\n", fn, (int)n->ltl);
        return;
    }
    const uint32_t gateway = kr_word_get(e->lisp_info[0]), mask = kr_word_get(e->lisp_info[1]);
    if (((n->ip_addr ^ gateway) & mask) != 0) {
        MC_TRACE("%s: Ignore notify event for IP %s not in LISP EID subnet\n", fn, ip_print_addr(n->ip_addr));
        return;
    }
    lisp_prefix p{};
    p.family = LISP_AF_IPV4;
    p.address.ip4 = n->ip_addr;
    // A notice is about a single host, hence the full 32-bit prefix.
    p.length = 32;
    static const uint8_t zero_mac[6] = {};
    switch (n->opcode) {
    case KR_IPDB_OP_ADD:
        // Only an EID the cache holds is announced.
        if (kr_lisp_get_rloc_usability() == 1 &&
            lisp_add_mapping_local(lisp_mapcache, &p, zero_mac, n->bd, n->ltl, 1) == 1)
            kr_lisp_register_ipv4_eid(0, n->ip_addr, kr_lisp_get_rloc_ip());
        break;
    case KR_IPDB_OP_DELETE:
        // Needs no registration call here, since lisp_delete_mapping makes it itself once the
        // entry is gone.
        lisp_delete_mapping(lisp_mapcache, &p, nullptr);
        break;
    case KR_IPDB_OP_CHANGE:
        // Updates VLAN and LTL in place, or adds the entry if it is missing, without registering
        // the EID as an add does.
        if (kr_lisp_get_rloc_usability() == 1) lisp_add_mapping_local(lisp_mapcache, &p, zero_mac, n->bd, n->ltl, 1);
        break;
    default:
        MC_TRACE("Ignoring IPDB notify operation %d", (int)n->opcode);
        break;
    }
}

// ---- Texts -------------------------------------------------------------------------------------

const char *lisp_cache_state_text(uint8_t state)
{
    static const char *const texts[] = {"unknown", "incomplete", "complete", "tentative",
                                        "drop",    "forward-native", "send-map-request"};
    // The state is the index, so the table order must follow the state values and the bound must
    // grow with the table: 1 gives "incomplete", 7 and above the invalid text.
    return state < 7 ? texts[state] : "** Invalid **";
}

const char *lisp_source_text(uint8_t source)
{
    static const char *const texts[] = {"unknown", "static", "map-request", "map-reply", "data-glean", "other"};
    // Same scheme as for the states, with six texts for the sources 0 to 5.
    return source < 6 ? texts[source] : "** Invalid **";
}
