// The IGMP snooping table: per-domain group lists, the lookup of IPv4
// multicast frames, the agent's per-VLAN and group operations, the queries,
// and the reconnect, switchover and clean-up operations with their
// replication ids.
#include <cstring>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krcard.h"
#include "krheap.h"
#include "krl2mcasttable.h"
#include "krlog.h"
#include "krmempool.h"
#include "krpixmtable.h"
#include "krporttable.h"

// Keeps, per hardware bridge domain, a hash from IPv4 group to a 32-bit value: the group's own
// list LTL or, up to KR_L2MCAST_RID_MAX, a replication id resolved through one shared table. Agent
// operations change a list under its domain's write lock; frame lookups read it under the read
// lock and answer with an LTL, the flood list or 0 for a drop. Key 0 is the default entry, whose
// first member is taken as the router port. The record array must be set before
// kr_l2mcasttable_init runs, and code that replaces a value must also undo what the old one held.
uint32_t kr_debug_print_krl2mcasttable = KR_DEBUG_DEFAULT;

// Indexed by hardware domain from 1; slot 0 is not used. The array belongs to whoever passed it to
// kr_l2mcasttable_set_group_ptr: kr_l2mcasttable_exit empties the records but does not free it.
kr_l2mcast_bd_t *kr_multicast_table = nullptr;
// Shared by the domains, so groups of different domains bound to one RID forward through the same
// LTL list.
kr_int32hash_tbl_t *kr_l2mcast_rid_table = nullptr;

// The group lists and the RID table are created from this pool and heap, so both must outlive
// those tables.
static kr_mempool_t *l2mcast_pool = nullptr;
static kr_heap_t *l2mcast_heap = nullptr;

#define MC_ERR(...) KR_LOG(kr_debug_print_krl2mcasttable, KR_LVL_LOG, __VA_ARGS__)
#define MC_TRACE(...) KR_LOG(kr_debug_print_krl2mcasttable, KR_LVL_DEBUG, __VA_ARGS__)
// Expands to four arguments for "%d.%d.%d.%d", highest byte first: 0x01020304 gives 1, 2, 3 and 4.
// The argument is evaluated four times, so it must have no side effects.
#define IP4(g) (int)((g) >> 24), (int)(((g) >> 16) & 0xFF), (int)(((g) >> 8) & 0xFF), (int)((g) & 0xFF)

namespace {

constexpr uint32_t MC_LOCK_RANK = 4;
constexpr uint32_t MC_HEAP_MIN = 102400;
constexpr uint32_t MC_HEAP_MAX = 5120000;
constexpr uint32_t MC_AIPC_PORT = 4785;
constexpr uint32_t MC_L2LISP_PORT = 8472;
constexpr uint32_t MC_LISP_ENCAP_NEEDED = 0x20;
// Request bits for kr_packet_request_headers: the first is asked for before the IPv4 destination
// is used, the second before the UDP port is.
constexpr uint32_t MC_HDR_NH = 0x20;
constexpr uint32_t MC_HDR_TH = 0x400;

// 0 is excluded because the VLAN mapping uses it to say that there is no domain.
bool hwbd_ok(uint32_t hwbd) { return hwbd >= 1 && hwbd < KR_MAX_HWBDS; }

// Checks the number and the array only; a record returned here may belong to a domain that is not
// in use.
kr_l2mcast_bd_t *record(uint32_t hwbd)
{
    if (kr_multicast_table == nullptr || !hwbd_ok(hwbd)) return nullptr;
    return &kr_multicast_table[hwbd];
}

// The record of a VLAN's in-use domain, through its private-VLAN primary.
kr_l2mcast_bd_t *vlan_record(uint32_t vlan, uint32_t *hwbd_out = nullptr)
{
    // VLAN ids 0 and 4095 are reserved by 802.1Q.
    if (vlan < 1 || vlan > 4094) return nullptr;
    uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    // '*hwbd_out' is written only after this check, so callers preset it to 0 and can still trace
    // it on failure.
    if (hwbd == 0 || kr_hwbd_to_bd(hwbd) == nullptr) return nullptr;
    if (hwbd_out != nullptr) *hwbd_out = hwbd;
    return record(hwbd);
}

// The read lock serves lookups and queries; the write lock is for work that changes a list or
// marks the LTLs it names.
void rlock(kr_l2mcast_bd_t *r) { vmk_SpinlockReadLock(r->lock); }
void runlock(kr_l2mcast_bd_t *r) { vmk_SpinlockReadUnlock(r->lock); }
void wlock(kr_l2mcast_bd_t *r) { vmk_SpinlockWriteLock(r->lock); }
void wunlock(kr_l2mcast_bd_t *r) { vmk_SpinlockWriteUnlock(r->lock); }

// Leaves '*value' untouched when the key is missing, so a caller's preset 0 stands.
bool get_value(kr_int32hash_tbl_t *t, uint32_t key, uint32_t *value)
{
    uint8_t d[4];
    if (kr_int32hash_tbl_read(t, key, d) != 0) return false;
    *value = kr_get_le32(d);
    return true;
}

// Overwriting does not release the old value: a caller that replaces one must read it first and
// pass it to unbind_value afterwards.
int put_value(kr_int32hash_tbl_t *t, uint32_t key, uint32_t value)
{
    uint8_t d[4];
    kr_put_le32(d, value);
    return kr_int32hash_tbl_add(t, key, d);   // replaces the data of a key already there
}

// The groups of a list in walk order: buckets in order, keys ascending in a
// bucket (the default entry, key 0, first in bucket 0).
std::vector<uint32_t> groups_of(kr_int32hash_tbl_t *t)
{
    // The keys are copied out so that callers may remove entries while they walk the result. The
    // record's lock must be held, and the value of each key is fetched separately.
    std::vector<uint32_t> keys;
    for (uint32_t b = 0; b < t->nbuckets; b++) {
        kr_int32_list_t *bucket = &t->buckets[b];
        // The key walk below starts after 'prev', which is 0 at first, so key 0 has to be looked
        // up by itself.
        if (kr_int32_list_find(bucket, 0)) keys.push_back(0);
        uint32_t chunk[64];
        uint32_t prev = 0;
        for (;;) {
            uint32_t n = kr_int32_list_next_keys(bucket, prev, chunk, 64);
            keys.insert(keys.end(), chunk, chunk + n);
            // A short chunk ends the bucket: 130 keys come as 64, 64 and 2, while exactly 64 keys
            // need a second call that returns none.
            if (n < 64) break;
            prev = chunk[n - 1];
        }
    }
    return keys;
}

// The LTL behind a group's value: the value itself above the RID range, the
// RID table's LTL for a RID; 0 for a RID the table does not hold, which thus
// names no LTL (it is never taken for the flood list that carries its number).
uint32_t value_ltl(uint32_t value)
{
    // The two kinds of value share one number space, and this boundary is the only thing that
    // tells them apart.
    if (value > KR_L2MCAST_RID_MAX) return value;
    uint32_t ltl = 0;
    if (kr_l2mcast_rid_table != nullptr && get_value(kr_l2mcast_rid_table, value, &ltl)) return ltl;
    return 0;
}

// Undoes what a group's value holds: its own LTL is released; a RID's LTL
// loses one user and is released with its last one. A RID is never released
// as if it were an LTL: its number may be a domain's flood list.
void unbind_value(uint32_t value)
{
    if (value > KR_L2MCAST_RID_MAX) {
        kr_pixm_list_ltl_free(value, nullptr);
        return;
    }
    uint32_t ltl = 0;
    if (kr_l2mcast_rid_table == nullptr || !get_value(kr_l2mcast_rid_table, value, &ltl)) return;
    // The count belongs to the LTL, not to the RID. Going from 2 to 1 leaves the list in place for
    // its other user; only the step to 0 frees it.
    if (kr_pixm_decr_rid_cnt(ltl) == 0) kr_pixm_list_ltl_free(ltl, nullptr);
}

}  // namespace

// ---- Life of the table ----------------------------------------------------------------------------

void kr_l2mcasttable_set_group_ptr(void *table) { kr_multicast_table = static_cast<kr_l2mcast_bd_t *>(table); }

// Builds the pool, the heap, the RID table and then the records. A failure at one of the first
// three destroys what was made before it, clears the pointers and returns -1.
int kr_l2mcasttable_init(void)
{
    l2mcast_pool = kr_int32hash_mempool_create("L2MCAST Pool", 4);
    if (l2mcast_pool == nullptr) {
        MC_ERR("IGMP_MEM_ALLOC_ERROR %s: Failed to allocate mempool.\n", __func__);
        return -1;
    }
    l2mcast_heap = kr_heap_create("L2Mcast heap", MC_HEAP_MIN, MC_HEAP_MAX);
    if (l2mcast_heap == nullptr) {
        MC_ERR("IGMP_MEM_ALLOC_ERROR %s failed to create L2Mcast heap\n", __func__);
        kr_mempool_destroy(l2mcast_pool);
        l2mcast_pool = nullptr;
        return -1;
    }
    kr_l2mcast_rid_table = kr_int32hash_tbl_create(l2mcast_heap, KR_L2MCAST_RID_BUCKETS, nullptr, 4, l2mcast_pool);
    // The record array is tested here too, so a call before kr_l2mcasttable_set_group_ptr fails
    // with the allocation message although memory may be plentiful.
    if (kr_l2mcast_rid_table == nullptr || kr_multicast_table == nullptr) {
        MC_ERR("IGMP_MEM_ALLOC_ERROR %s: Failed to allocate mempool.\n", __func__);
        kr_int32hash_tbl_destroy(kr_l2mcast_rid_table);
        kr_l2mcast_rid_table = nullptr;
        kr_heap_destroy(l2mcast_heap, 1);
        l2mcast_heap = nullptr;
        kr_mempool_destroy(l2mcast_pool);
        l2mcast_pool = nullptr;
        return -1;
    }
    for (uint32_t i = 1; i < KR_MAX_HWBDS; i++) {
        kr_l2mcast_bd_t *r = &kr_multicast_table[i];
        r->group_list = nullptr;
        // The flag goes to 1 while the list is still null, so "enabled" does not imply that a list
        // exists; code that uses a list has to test both.
        kr_word_set(r->enabled, 1);
        kr_bd_lock_create(&r->lock, __func__, VMK_SPINLOCK_RW, MC_LOCK_RANK);
        uint8_t on[4];
        kr_put_le32(on, 1);
        kr_l2mcast_config(i, on);
    }
    return 0;
}

// Destroys the tables before the pool and heap they draw on. It does not release the LTLs or RID
// counts that the lists name; kr_l2mcast_cleanup is the operation that does.
int kr_l2mcasttable_exit(void)
{
    if (kr_multicast_table != nullptr) {
        for (uint32_t i = 1; i < KR_MAX_HWBDS; i++) {
            kr_l2mcast_bd_t *r = &kr_multicast_table[i];
            MC_TRACE("Removing P: %p \n", (void *)r->group_list);
            if (r->group_list != nullptr) kr_int32hash_tbl_destroy(r->group_list);
            r->group_list = nullptr;
            if (r->lock != nullptr) vmk_SpinlockDestroy(r->lock);
            r->lock = nullptr;
        }
    }
    kr_int32hash_tbl_destroy(kr_l2mcast_rid_table);
    kr_l2mcast_rid_table = nullptr;
    if (l2mcast_pool != nullptr) kr_mempool_destroy(l2mcast_pool);
    l2mcast_pool = nullptr;
    if (l2mcast_heap != nullptr) kr_heap_destroy(l2mcast_heap, 1);
    l2mcast_heap = nullptr;
    return 0;
}

// ---- Snooping on and off -----------------------------------------------------------------------------

int kr_l2mcast_config_bd(uint32_t hwbd, uint32_t enable)
{
    kr_l2mcast_bd_t *r = record(hwbd);
    if (r == nullptr || r->lock == nullptr) {
        MC_ERR("IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return 1;
    }
    // Only the exact value 1 enables; any other value takes the disabling path below.
    if (enable == 1) {
        wlock(r);
        // Enabling twice keeps the present list and its groups, since a fresh list would lose the
        // LTLs the old one names.
        if (r->group_list != nullptr) {
            MC_TRACE("kr_l2mcast_config: group list exists already for BD %d...\n", (int)hwbd);
            wunlock(r);
            return 0;
        }
        r->group_list = kr_int32hash_tbl_create(l2mcast_heap, KR_L2MCAST_GROUP_BUCKETS, nullptr, 4, l2mcast_pool);
        if (r->group_list == nullptr) {
            MC_ERR("IGMP_GRP_ALLOC_ERROR %s: cannot create group_list for BD %d.\n", __func__, (int)hwbd);
            wunlock(r);
            return 1;
        }
        // Set after the list exists and under the write lock: a lookup that already sees the flag
        // waits for the lock and then finds the list.
        kr_word_set(r->enabled, 1);
        wunlock(r);
        return 0;
    }
    // New lookups flood from now on while the groups go.
    kr_word_set(r->enabled, 0);
    // Waits for readers that passed the enabled check earlier. One that gets the lock after this
    // block finds a null list, which lookup_record answers with 0.
    wlock(r);
    if (r->group_list != nullptr) {
        // The list holds plain numbers, so destroying it would not free the LTLs; each value has
        // to be unbound first.
        for (uint32_t g : groups_of(r->group_list)) {
            uint32_t v = 0;
            if (!get_value(r->group_list, g, &v)) continue;
            MC_TRACE("kr_l2mcast_config clearing ltl %d for group 0x%x dirty \n", (int)v, g);
            unbind_value(v);
        }
        kr_int32hash_tbl_destroy(r->group_list);
        r->group_list = nullptr;
    }
    wunlock(r);
    return 0;
}

// Reports -1 only for a number out of range or a missing array. A domain that is not in use still
// shows its record's flag, read without the lock.
int kr_l2mcast_bd_snoop_state(uint32_t hwbd)
{
    kr_l2mcast_bd_t *r = record(hwbd);
    if (r == nullptr) return -1;
    return kr_word_get(r->enabled) != 0 ? 1 : 0;
}

// ---- Per-VLAN operations -------------------------------------------------------------------------------

uint32_t kr_l2mcast_config(uint32_t vlan, const void *buf)
{
    // The first little-endian word of 'buf' is passed on as it is, so a word of 2 disables
    // snooping. A VLAN without a domain gives 1.
    uint32_t hwbd = 0;
    if (buf == nullptr || vlan_record(vlan, &hwbd) == nullptr) {
        MC_TRACE("kr_l2mcast_config: Can't get BD for VLAN#%d\n", (int)vlan);
        return 1;
    }
    MC_TRACE("kr_l2mcast_config: VLAN#%d -> BD#%d.\n", (int)vlan, (int)hwbd);
    return (uint32_t)kr_l2mcast_config_bd(hwbd, kr_get_le32(static_cast<const uint8_t *>(buf)));
}

// Works in place: on return, a bit still set names a VLAN whose change succeeded, and a bit that
// was cleared names one whose change failed. The result is 0 even if each of them failed.
uint32_t kr_l2mcast_config_list(uint32_t enable, void *buf, uint32_t *len)
{
    if (buf == nullptr || len == nullptr) {
        MC_ERR("IGMP_NULL_PARAMETER %s: invalid input \n", __func__);
        return 2;
    }
    if (*len != KR_L2MCAST_VLAN_BITMAP_SIZE) {
        MC_ERR("IGMP_PARAM_SIZE_MISMATCH Invalid VLAN bitmap size\n");
        return 2;
    }
    // The bitmap follows a four-byte head, which is not read here.
    uint8_t *bits = static_cast<uint8_t *>(buf) + 4;
    uint8_t value[4];
    kr_put_le32(value, enable != 0 ? 1 : 0);
    for (uint32_t v = 1; v <= 4095; v++) {
        // Bits run from the high end of each byte: VLAN 10 is in byte 1 with mask 0x80 >> 2 =
        // 0x20.
        uint8_t mask = (uint8_t)(0x80 >> (v % 8));
        if ((bits[v / 8] & mask) == 0) continue;
        // 4095 is not a usable VLAN, so its bit is cleared without an attempt.
        if (v == 4095 || kr_l2mcast_config(v, value) != 0) bits[v / 8] &= (uint8_t)~mask;
    }
    return 0;
}

uint32_t kr_l2mcast_get_config(uint32_t vlan, void *buf)
{
    uint32_t hwbd = 0;
    kr_l2mcast_bd_t *r = vlan_record(vlan, &hwbd);
    MC_TRACE("kr_l2mcast_get_config: for VLAN %d (HWBD %d).\n", (int)vlan, (int)hwbd);
    // The domain number is traced before this test, so it shows as 0 for a VLAN that has no
    // domain.
    if (r == nullptr || buf == nullptr) {
        MC_ERR("IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return 1;
    }
    rlock(r);
    uint32_t enabled = r->enabled;
    runlock(r);
    kr_put_le32(static_cast<uint8_t *>(buf), enabled);
    return 0;
}

// ---- Programming a group (op 356) ------------------------------------------------------------------------

uint32_t kr_l2mcast_set_group(uint32_t vlan, const void *buf, uint32_t *len)
{
    const char *fn = __func__;
    uint32_t hwbd = 0;
    kr_l2mcast_bd_t *r = vlan_record(vlan, &hwbd);
    // The header length is checked before any field is read, because the member count itself comes
    // from the header.
    if (r == nullptr || buf == nullptr || len == nullptr || *len < KR_L2MCAST_GROUP_REC_HDR) {
        MC_ERR("IGMP_NULL_PARAMETER %s failed, invalid param.\n", fn);
        return 1;
    }
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    uint32_t group = kr_get_le32(in + 0);
    uint32_t source = kr_get_le32(in + 4);
    uint32_t n = kr_get_le16(in + 10);
    MC_TRACE("kr_set_group: VLAN %d (HWBD %d), group: %d.%d.%d.%d, %d mems\n", (int)vlan, (int)hwbd, IP4(group),
             (int)n);
    // For three members the buffer must hold the header plus 12 bytes. The count has 16 bits, so
    // the product stays below 262144 and cannot wrap.
    if (*len < KR_L2MCAST_GROUP_REC_HDR + 4 * n) {
        MC_ERR("IGMP_PARAM_SIZE_MISMATCH %s: wrong data size %d for BD %d\n", fn, (int)*len, (int)hwbd);
        return 1;
    }
    // Held until the members are in, so no new lookup can obtain the group's LTL while its list is
    // empty or half filled.
    wlock(r);
    if (r->group_list == nullptr) {
        MC_ERR("IGMP_NULL_GRP_LIST %s: group list is NULL for BD %d\n", fn, (int)hwbd);
        wunlock(r);
        return 1;
    }
    kr_int32hash_tbl_t *list = r->group_list;
    if (n == 0) {
        // The list is keyed by group alone. Deleting for one source would cut off the receivers of
        // the other sources too, so the request is accepted and ignored.
        if (source != 0) {
            MC_TRACE("kr_set_group:ignoring delete for source-specific group %d.%d.%d.%d.\n", IP4(group));
            wunlock(r);
            return 0;
        }
        MC_TRACE("kr_set_group:clear group %d.%d.%d.%d VLAN %d (BD %d)\n", IP4(group), (int)vlan, (int)hwbd);
        uint32_t v = 0;
        // Read before the removal, which would otherwise lose the number that unbind_value needs.
        // Deleting an unknown group still succeeds.
        bool had = get_value(list, group, &v);
        kr_int32hash_tbl_remove(list, group);
        if (had) unbind_value(v);
        wunlock(r);
        return 0;
    }
    // Group 0 is exempt, so the default entry can still be programmed on such a VLAN. The refusal
    // is reported as success.
    if (group != 0 && kr_l2lisp_is_mcast_vlan(vlan) != 0 && kr_l2lisp_is_l2lisp_group_ip(group) != 0) {
        MC_TRACE("kr_set_group:ignore VXLAN group %d.%d.%d.%d VLAN %d (BD %d)\n", IP4(group), (int)vlan, (int)hwbd);
        wunlock(r);
        return 0;
    }
    uint32_t ltl = 0;
    uint32_t v = 0;
    // A group that has its own LTL keeps the number and only has its members replaced, so no
    // allocation can fail on an update.
    if (get_value(list, group, &v) && v > KR_L2MCAST_RID_MAX) {
        ltl = v;
        MC_TRACE("kr_set_ltl: grp %d.%d.%d.%d has LTL %d on BD %d\n", IP4(group), (int)ltl, (int)hwbd);
        kr_pixm_clear_list_entry(ltl);
    } else {
        // A new group, or one bound to a replication id: that id's list is
        // shared and stays as it is; the group gets a list of its own.
        bool bound = get_value(list, group, &v);
        uint8_t out[4];
        // An LTL of 0 counts as a failure too, since the lookups use 0 to mean "no list".
        if (kr_pixm_list_ltl_alloc(0, out) != 0 || (ltl = kr_get_le32(out)) == 0) {
            MC_ERR("IGMP_LTL_ALLOC_ERROR kr_set_ltl: cant create LTL for grp %d.%d.%d.%d on BD %d\n", IP4(group),
                   (int)hwbd);
            wunlock(r);
            return 1;
        }
        // The new LTL replaces the RID before the RID is unbound. If storing fails, the new LTL is
        // freed and the old binding keeps its count.
        if (put_value(list, group, ltl) != 0) {
            kr_pixm_list_ltl_free(ltl, nullptr);
            MC_ERR("IGMP_LTL_ALLOC_ERROR kr_set_ltl: cant create LTL for grp %d.%d.%d.%d on BD %d\n", IP4(group),
                   (int)hwbd);
            wunlock(r);
            return 1;
        }
        if (bound) unbind_value(v);
        MC_TRACE("kr_set_ltl: set grp %d.%d.%d.%d LTL to %d on BD %d\n", IP4(group), (int)ltl, (int)hwbd);
    }
    // Fresh programming proves that the group is still wanted: clearing the mark keeps
    // kr_l2mcast_reconnect_end from removing it.
    kr_pixm_lltl_clear_dirty_bit(ltl);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t member = kr_get_le32(in + KR_L2MCAST_GROUP_REC_HDR + 4 * i);
        MC_TRACE("kr_set_ltl: adding %d to grp %d.%d.%d.%d on BD %d\n", (int)member, IP4(group), (int)hwbd);
        kr_pixm_add_list_entry(ltl, member);
    }
    // The router port must receive the group's traffic as well, so the first member of the default
    // entry is copied in. This happens only now: a later change of the default entry does not
    // reach lists that are already filled.
    uint32_t d = 0;
    if (get_value(list, 0, &d)) {
        uint32_t dl = value_ltl(d);
        uint32_t router = dl != 0 ? kr_pixm_next_list_entry(dl, 0) : 0;
        if (router != 0) {
            MC_TRACE("kr_group_set_ltl: Adding r_ltl %d to the list.\n", (int)router);
            kr_pixm_add_list_entry(ltl, router);
        }
    }
    wunlock(r);
    return 0;
}

// ---- Reading groups (ops 355, 627) -------------------------------------------------------------------------

uint32_t kr_l2mcast_group_ltl(kr_l2mcast_bd_t *rec, uint32_t group)
{
    if (rec == nullptr || rec->group_list == nullptr) return 0;
    uint32_t v = 0;
    if (!get_value(rec->group_list, group, &v)) return 0;
    return value_ltl(v);
}

// 'buf' carries the VLAN in its first word and receives the LTL in its second. An unknown group
// gives 1 with 0 written there; earlier failures leave the buffer alone.
uint32_t kr_group_get_ltl(uint32_t group, void *buf)
{
    if (buf == nullptr) {
        MC_ERR("IGMP_NULL_PARAMETER kr_group_get_ltl, NULL parameter\n");
        return 1;
    }
    uint8_t *rec = static_cast<uint8_t *>(buf);
    uint32_t vlan = kr_get_le32(rec);
    MC_TRACE("kr_group_get_ltl(0x%08x, %d)\n", group, (int)vlan);
    kr_l2mcast_bd_t *r = vlan_record(vlan);
    if (r == nullptr || r->group_list == nullptr) {
        MC_TRACE("kr_group_get_ltl failed, NULL bd_mcast info\n");
        return 1;
    }
    rlock(r);
    uint32_t ltl = kr_l2mcast_group_ltl(r, group);
    runlock(r);
    kr_put_le32(rec + 4, ltl);
    if (ltl != 0) {
        MC_TRACE("kr_group_get_ltl: returning ltl %d\n", (int)ltl);
        return 0;
    }
    MC_TRACE("kr_group_get_ltl: can't find group 0x%08x in BD %d)\n", group, (int)vlan);
    return 1;
}

// Walks the groups one call at a time: the caller starts with 0 in the first word and passes each
// answer back until 3 is returned. The default entry is not reported, because its key 0 is also
// the start mark.
uint32_t kr_get_next_vlan_v4_group(uint32_t vlan, void *buf)
{
    kr_l2mcast_bd_t *r = vlan_record(vlan);
    if (r == nullptr || buf == nullptr) {
        MC_ERR("IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return 2;
    }
    uint8_t *w = static_cast<uint8_t *>(buf);
    uint32_t prev = kr_get_le32(w);
    MC_TRACE("kr_get_next_vlan_v4_group(%d, %d.%d.%d.%d)\n", (int)vlan, IP4(prev));
    rlock(r);
    // Cleared first, so the end of the walk leaves 0 in the buffer.
    kr_put_le32(w, 0);
    uint32_t answer = 0;
    bool found = false;
    if (r->group_list != nullptr) {
        kr_int32hash_tbl_t *t = r->group_list;
        for (uint32_t b = 0; b < t->nbuckets && !found; b++) {
            kr_int32_list_t *bucket = &t->buckets[b];
            // Either no previous group was given, or it was the last of an earlier bucket; in both
            // cases the first key of this bucket is the answer.
            if (prev == 0) {
                uint32_t first = kr_int32_list_find_next(bucket, 0);
                if (first != 0) {
                    answer = first;
                    found = true;
                }
            } else if (t->hash(t, prev) == b && kr_int32_list_find(bucket, prev)) {
                // With keys 5 and 9 in one bucket and 12 in a later one, 5 leads to 9, while 9 has
                // no successor, resets 'prev' to 0 and lets the later bucket answer 12. A previous
                // group deleted in the meantime matches no bucket and ends the walk.
                uint32_t next = kr_int32_list_find_next(bucket, prev);
                if (next != 0) {
                    answer = next;
                    found = true;
                } else {
                    prev = 0;
                }
            }
        }
    }
    runlock(r);
    if (!found) {
        MC_TRACE("next_group == 0, returned KR_DPA_STATUS_NOENT\n");
        return 3;
    }
    kr_put_le32(w, answer);
    MC_TRACE("Next group %d.%d.%d.%d\n", IP4(answer));
    return 0;
}

// ---- The lookup of a frame ----------------------------------------------------------------------------------

namespace {

// Steps 5 on of a lookup, with the record read-locked (and unlocked here):
// 'group' is the frame's IPv4 destination, 'udp_dport' gives its UDP
// destination port or -1 when the frame is not UDP.
template <typename UdpPort>
uint32_t group_destination(kr_l2mcast_bd_t *r, uint32_t hwbd, uint32_t group, uint32_t vlan, uint32_t lisp_flags,
                           UdpPort udp_dport)
{
    const uint32_t flood = KR_BD_FLOOD_LTL(hwbd);
    // A programmed group wins over all the flooding rules below.
    uint32_t l = kr_l2mcast_group_ltl(r, group);
    if (l != 0) {
        runlock(r);
        return l;
    }
    // The link-local control range must reach each port even when nobody reported membership.
    // 0xE0000005 matches, 0xE0000105 does not.
    if ((group & 0xFFFFFF00u) == 0xE0000000u) {
        runlock(r);
        return flood;
    }
    // Asked for only now because the callable may have to fetch another header. Its -1 for "not
    // UDP" equals no port number.
    const int32_t dport = udp_dport();
    uint32_t dflt = 0;
    // On this port the default entry is not consulted: unless kr_card.mcast is 1, 'dflt' stays 0
    // and the frame ends in the drop at the bottom.
    if (dport == (int32_t)MC_AIPC_PORT) {
        if (kr_card.mcast == 1) {
            MC_TRACE("kr_l2mcast_lookup: Flood AIPC packet...\n");
            runlock(r);
            return flood;
        }
    } else {
        dflt = kr_l2mcast_group_ltl(r, 0);
        if (dflt != 0 && (lisp_flags & MC_LISP_ENCAP_NEEDED) != 0) {
            bool remote = false;
            // Stops at the first member that is a physical port or passes kr_ltl_is_pc. Without
            // one, the default list reaches only local ports and the encapsulated frame would not
            // leave, so it is flooded.
            for (uint32_t m = kr_pixm_next_list_entry(dflt, 0); m != 0 && !remote; m = kr_pixm_next_list_entry(dflt, m))
                remote = kr_ltl_is_phys(m) || kr_ltl_is_pc(m);
            if (!remote) {
                MC_TRACE("kr_l2mcast_lookup: Local querier detected, flood L2LISP packet...\n");
                runlock(r);
                return flood;
            }
        }
    }
    // Comes after the default entry was read and overrides it, so these frames flood even where a
    // router port is known.
    if (kr_l2lisp_is_mcast_vlan(vlan) != 0 && dport == (int32_t)MC_L2LISP_PORT) {
        MC_TRACE("kr_l2mcast_lookup: Flood L2LISP packet...\n");
        runlock(r);
        return flood;
    }
    runlock(r);
    // The default LTL is a copied number, so it can be used after the unlock.
    if (dflt == 0) {
        MC_TRACE("kr_l2mcast_lookup: No default entry in BD %d, dropping... \n", (int)hwbd);
        return 0;
    }
    return dflt;
}

// The record of a lookup read-locked, or null with the answer in '*out'.
kr_l2mcast_bd_t *lookup_record(uint32_t hwbd, const uint8_t *d, bool ipv4, uint32_t *out)
{
    kr_l2mcast_bd_t *r = record(hwbd);
    *out = KR_BD_FLOOD_LTL(hwbd);
    // IPv4 multicast maps to 01:00:5E with the next bit clear, as only 23 group bits fit in the
    // MAC. Other frames, a domain out of range and disabled snooping are answered with the flood
    // list.
    if (!ipv4 || d[0] != 0x01 || d[1] != 0x00 || d[2] != 0x5E || (d[3] & 0x80) != 0 || r == nullptr ||
        kr_word_get(r->enabled) == 0) {
        return nullptr;
    }
    rlock(r);
    // Enabled without a list is treated differently from disabled: the answer becomes 0, not the
    // flood list.
    if (r->group_list == nullptr) {
        MC_ERR("IGMP_NULL_GRP_LIST %s: group_list for %d is NULL.\n", "kr_l2mcast_lookup", (int)hwbd);
        runlock(r);
        *out = 0;
        return nullptr;
    }
    return r;
}

}  // namespace

// Settles what the MAC and the flag can decide first, and requests the IPv4 header only for a
// frame that needs the group list.
uint32_t kr_l2mcast_lookup(kr_packet_ctx_t *ctx)
{
    const uint32_t hwbd = ctx->bd;
    uint32_t out = 0;
    kr_l2mcast_bd_t *r = lookup_record(hwbd, ctx->dmac, ctx->rx_type == KR_RX_TYPE_IPV4, &out);
    if (r == nullptr) return out;
    // The record is already read-locked, so this exit must unlock it. 'out' still holds the flood
    // list, which is the answer for a header that cannot be had.
    if (kr_packet_request_headers(ctx, MC_HDR_NH) == 0 || ctx->l3_valid != KR_L3_VALID_IPV4) {
        runlock(r);
        return out;
    }
    // From here group_destination releases the lock on each of its returns. Protocol 17 is UDP;
    // its header is fetched only if the port is asked for.
    return group_destination(r, hwbd, ctx->ip_da, ctx->vlan, ctx->lisp_flags, [ctx]() -> int32_t {
        return ctx->ip_proto == 17 && kr_packet_request_headers(ctx, MC_HDR_TH) != 0 ? (int32_t)ctx->l4_dport : -1;
    });
}

// Takes the same decisions for a caller that already holds the fields of the frame, which it
// vouches for as IPv4 and UDP.
uint32_t kr_l2mcast_lookup_udp(uint32_t hwbd, uint32_t vlan, const uint8_t *dmac, uint32_t group, uint16_t udp_dport,
                               uint32_t lisp_flags)
{
    uint32_t out = 0;
    kr_l2mcast_bd_t *r = lookup_record(hwbd, dmac, true, &out);
    if (r == nullptr) return out;
    return group_destination(r, hwbd, group, vlan, lisp_flags, [udp_dport]() -> int32_t { return udp_dport; });
}

// ---- Queries -------------------------------------------------------------------------------------------------

namespace {

// The Internet checksum: a one's-complement sum of big-endian 16-bit words, with an odd last byte
// taken as the high half of a word. The checksum field must be zero while this runs.
uint16_t inet_csum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += (uint32_t)p[n - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

}  // namespace

// Writes only from byte 54 on, so the encapsulation in front must be written separately and
// survives. The Ethernet header takes bytes 54 to 67, the IPv4 header 68 to 91 and the IGMP
// message 92 to 99.
void kr_l2mcast_build_query(uint8_t *f, uint32_t group, uint32_t source)
{
    memset(f + 54, 0, KR_L2MCAST_QUERY_LEN - 54);
    f[54] = 0x01;   // 01:00:00:00:00:00, source MAC zero
    kr_put_be16(f + 66, 0x0800);
    uint8_t *ip = f + 68;
    // Version 4 with a header of six words: 20 bytes plus the four-byte router alert option at
    // offset 20. The total length of 32 is these 24 bytes and 8 of IGMP.
    ip[0] = 0x46;
    ip[1] = 0xC0;
    kr_put_be16(ip + 2, 32);
    // A TTL of 1 keeps the query on the local link; protocol 2 is IGMP.
    ip[8] = 1;
    ip[9] = 2;
    kr_put_be32(ip + 12, source != 0 ? source : 0x0A000000u);
    // A general query goes to the all-hosts group, a group-specific one to the group itself.
    kr_put_be32(ip + 16, group != 0 ? group : 0xE0000001u);
    ip[20] = 0x94;
    ip[21] = 0x04;
    // Comes after the other header fields, with the checksum field still zero from the memset.
    kr_put_be16(ip + 10, inet_csum(ip, 24));
    uint8_t *igmp = f + 92;
    igmp[0] = 0x11;
    // The maximum response time counts tenths of a second, so 0x32 = 50 gives hosts 5 seconds.
    igmp[1] = 0x32;
    kr_put_be32(igmp + 4, group);
    // For a general query the words are 0x1132 and zeros, so the checksum is 0xEECD.
    kr_put_be16(igmp + 2, inet_csum(igmp, 8));
}

// Sends an IGMP query on a VLAN whose snooping is on. A non-zero 'ltl' is put into the
// encapsulation as given; with 0 the router port found in the default entry is used instead. Group
// 0 makes it a general query.
int kr_l2mcast_send_gen_or_gs_query(uint32_t vlan, uint32_t ltl, uint32_t group, uint32_t source)
{
    MC_TRACE("send_query: for VLAN %d, LTL %d . \n", (int)vlan, (int)ltl);
    uint32_t hwbd = 0;
    kr_l2mcast_bd_t *r = vlan_record(vlan, &hwbd);
    if (r == nullptr || kr_word_get(r->enabled) == 0) {
        MC_TRACE("send_query: Snooping is disabled for BD %d... \n", (int)hwbd);
        return -1;
    }
    MC_TRACE("send_query: Snooping is enabled for BD %d... \n", (int)hwbd);
    rlock(r);
    if (r->group_list == nullptr) {
        runlock(r);
        return -1;
    }
    uint32_t d = 0;
    if (!get_value(r->group_list, 0, &d)) {
        MC_TRACE("send_query: No router port found for vlan %d. \n", (int)vlan);
        runlock(r);
        // Without a default entry nothing is sent, and this still counts as success, so callers
        // log no failure for it.
        return 0;
    }
    uint32_t dl = value_ltl(d);
    uint32_t router = dl != 0 ? kr_pixm_next_list_entry(dl, 0) : 0;
    MC_TRACE("send_query: Found router port 0x%x for vlan %d. \n", router, (int)vlan);
    // The frame needs only the copied router number, so the lock is not held while it is built and
    // queued.
    runlock(r);
    uint8_t frame[KR_L2MCAST_QUERY_LEN] = {};
    int rc = ltl != 0 ? kr_dbus_injected_encap(frame, KR_L2MCAST_QUERY_LEN, 1, ltl, vlan, 0)
                      : kr_dbus_injected_encap(frame, KR_L2MCAST_QUERY_LEN, router, 1, vlan, 1);
    if (rc < 0) {
        MC_TRACE("dbus_encap failed.\n");
        return -1;
    }
    kr_l2mcast_build_query(frame, group, source);
    // This call reports success as 1, unlike the functions here that return 0.
    if (kr_platform_init_queue_packet(KR_L2MCAST_QUERY_INJECT_LTL, frame, KR_L2MCAST_QUERY_LEN, 0) != 1) {
        MC_TRACE("kr_platform_init_queue_packet failed for BD %d... \n", (int)hwbd);
        return -1;
    }
    MC_TRACE("Query sent on BD %d to LTL %d... \n", (int)hwbd, (int)ltl);
    return 0;
}

int kr_l2mcast_send_query(uint32_t vlan, uint32_t ltl) { return kr_l2mcast_send_gen_or_gs_query(vlan, ltl, 0, 0); }

// ---- Reconnect, switchover and clean-up -------------------------------------------------------------------------

uint32_t kr_l2mcast_mod_ins_start(uint32_t)
{
    MC_TRACE("kr_l2mcast_mod_ins_start... \n");
    // First half of a mark and sweep: the groups' own LTLs are marked dirty, kr_l2mcast_set_group
    // clears the mark of each group programmed again, and kr_l2mcast_reconnect_end removes those
    // still marked. Until then the marked groups keep forwarding.
    for (uint32_t i = 1; i < KR_MAX_HWBDS && kr_multicast_table != nullptr; i++) {
        kr_l2mcast_bd_t *r = &kr_multicast_table[i];
        if (kr_word_get(r->enabled) == 0) continue;
        wlock(r);
        if (r->group_list != nullptr) {
            for (uint32_t g : groups_of(r->group_list)) {
                uint32_t v = 0;
                // Only a group's own LTL is marked: a RID's number may be a flood list.
                if (!get_value(r->group_list, g, &v) || v <= KR_L2MCAST_RID_MAX) continue;
                MC_TRACE("kr_l2mcast_mod_ins_start setting ltl %d for group 0x%x dirty \n", (int)v, g);
                kr_pixm_lltl_set_dirty_bit(v);
            }
        }
        wunlock(r);
    }
    return 0;
}

// Sends a general query on each enabled domain that has a list, so that hosts report their groups
// again. A failure is logged and the walk goes on; the result stays 0.
uint32_t kr_l2mcast_mod_ins_end(uint32_t)
{
    MC_TRACE("l2mcast_mod_ins_end... \n");
    for (uint32_t i = 1; i < KR_MAX_HWBDS && kr_multicast_table != nullptr; i++) {
        kr_l2mcast_bd_t *r = &kr_multicast_table[i];
        if (kr_word_get(r->enabled) == 0) continue;
        // The lock covers only this look at the pointer, because the query sender takes the same
        // record's lock itself.
        rlock(r);
        bool has = r->group_list != nullptr;
        runlock(r);
        if (!has) continue;
        kr_bd_t *bd = kr_hwbd_to_bd(i);
        if (bd == nullptr) {
            MC_ERR("IGMP_BD_NOT_FOUND %s: Can't get BD for %d\n", __func__, (int)i);
            continue;
        }
        uint32_t vlan = kr_word_get(bd->vlan);
        if (kr_l2mcast_send_query(vlan, 0) != 0) MC_ERR("IGMP_SEND_QUERY_FAIL %s: Query failed on VLAN %d.\n", __func__, (int)vlan);
    }
    return 0;
}

// Second half of the mark and sweep: removes the groups whose own LTL nobody programmed since it
// was marked. Groups bound to a RID carry no mark of their own and stay.
uint32_t kr_l2mcast_reconnect_end(uint32_t)
{
    MC_TRACE("kr_l2mcast_reconnect_end... \n");
    for (uint32_t i = 1; i < KR_MAX_HWBDS && kr_multicast_table != nullptr; i++) {
        kr_l2mcast_bd_t *r = &kr_multicast_table[i];
        if (kr_word_get(r->enabled) == 0) continue;
        wlock(r);
        if (r->group_list != nullptr) {
            for (uint32_t g : groups_of(r->group_list)) {
                uint32_t v = 0;
                // The upper bound keeps the index into pixm_md_ltl_table on the next line from
                // passing its last LTL.
                if (!get_value(r->group_list, g, &v) || v <= KR_L2MCAST_RID_MAX || v > KR_LTL_MD_LAST) continue;
                if ((pixm_md_ltl_table[v - KR_LTL_MD_FIRST].flags & KR_PIXM_FLAG_DIRTY) == 0) continue;
                MC_TRACE("kr_l2mcast_reconnect_end removing dirty ltl %d and group 0x%x\n", (int)v, g);
                // Freeing the LTL and removing the group happen under one write lock, so no lookup
                // can return the freed number in between.
                kr_pixm_list_ltl_free(v, nullptr);
                kr_int32hash_tbl_remove(r->group_list, g);
            }
        }
        wunlock(r);
    }
    return 0;
}

// Releases what the groups of the enabled domains hold and empties their lists, but keeps the list
// objects, so snooping can continue without being switched on again.
uint32_t kr_l2mcast_cleanup(uint32_t)
{
    for (uint32_t i = 1; i < KR_MAX_HWBDS && kr_multicast_table != nullptr; i++) {
        kr_l2mcast_bd_t *r = &kr_multicast_table[i];
        wlock(r);
        if (kr_word_get(r->enabled) != 0 && r->group_list != nullptr) {
            for (uint32_t g : groups_of(r->group_list)) {
                uint32_t v = 0;
                if (!get_value(r->group_list, g, &v)) continue;
                MC_TRACE("kr_l2mcast_cleanup: found group %x, ltl=%x\n", g, v);
                if (v > KR_L2MCAST_RID_MAX) {
                    MC_TRACE("kr_l2mcast_cleanup: Clearing LTL: %d \n", (int)v);
                    kr_pixm_list_ltl_free(v, nullptr);
                    continue;
                }
                MC_TRACE("kr_l2mcast_cleanup: RID %d\n", (int)v);
                uint32_t l = 0;
                // RIDs are resolved during this walk, which is why the RID table is emptied only
                // after the last domain.
                if (!get_value(kr_l2mcast_rid_table, v, &l)) continue;
                MC_TRACE("kr_l2mcast_cleanup: RID %d -> LTL %d\n", (int)v, (int)l);
                uint32_t cnt = kr_pixm_decr_rid_cnt(l);
                MC_TRACE("kr_l2mcast_cleanup: rid_cnt for LTL %d: %d\n", (int)l, (int)cnt);
                if (cnt == 0) kr_pixm_list_ltl_free(l, nullptr);
            }
            // Removes the entries in one go after their values were released, the default entry
            // included.
            kr_int32hash_tbl_remove_entries(r->group_list);
        }
        wunlock(r);
    }
    if (kr_l2mcast_rid_table != nullptr) kr_int32hash_tbl_remove_entries(kr_l2mcast_rid_table);
    return 0;
}

// Turns RID bindings into LTLs owned by single groups, then empties the RID table. A shared list
// is copied for each user but the last, which takes over the original: with a count of 3, two
// groups get copies while the count falls to 1, and the third keeps the old LTL.
uint32_t kr_l2mcast_do_switchover(uint32_t gltl)
{
    for (uint32_t i = 1; i < KR_MAX_HWBDS && kr_multicast_table != nullptr; i++) {
        kr_l2mcast_bd_t *r = &kr_multicast_table[i];
        if (kr_word_get(r->enabled) == 0) continue;
        wlock(r);
        kr_int32hash_tbl_t *list = r->group_list;
        if (list != nullptr) {
            for (uint32_t g : groups_of(list)) {
                uint32_t v = 0;
                if (!get_value(list, g, &v)) continue;
                MC_TRACE("kr_l2mcast_so: found group %d.%d.%d.%d -> LTL %d\n", IP4(g), (int)v);
                if (v > KR_L2MCAST_RID_MAX) continue;
                MC_TRACE("kr_l2mcast_so: RID %d\n", (int)v);
                uint32_t l = 0;
                if (!get_value(kr_l2mcast_rid_table, v, &l)) {
                    // A RID without an LTL leaves nothing to take over and no count to lower, so
                    // the group just goes.
                    kr_int32hash_tbl_remove(list, g);
                    continue;
                }
                uint32_t cnt = kr_pixm_get_rid_cnt(l);
                MC_TRACE("kr_l2mcast_so: Found RID %d -> LTL %d (%d)\n", (int)v, (int)l, (int)cnt);
                if (cnt == 1) {
                    MC_TRACE("kr_l2mcast_so: setting group %d.%d.%d.%d -> LTL %d on BD %d\n", IP4(g), (int)l, (int)i);
                    put_value(list, g, l);
                    // Marked dirty so that kr_l2mcast_reconnect_end drops the group unless it is
                    // programmed again first.
                    kr_pixm_lltl_set_dirty_bit(l);
                    continue;
                }
                uint8_t out[4];
                uint32_t nl = kr_pixm_list_ltl_alloc(gltl, out) == 0 ? kr_get_le32(out) : 0;
                if (nl != 0) {
                    // The copy starts with the same members, so forwarding for this group does not
                    // change.
                    for (uint32_t m = kr_pixm_next_list_entry(l, 0); m != 0; m = kr_pixm_next_list_entry(l, m))
                        kr_pixm_add_list_entry(nl, m);
                    MC_TRACE("kr_l2mcast_so: setting group %d.%d.%d.%d -> LTL %d on BD %d\n", IP4(g), (int)nl, (int)i);
                    put_value(list, g, nl);
                    kr_pixm_lltl_set_dirty_bit(nl);
                } else {
                    // Without a list of its own the group cannot stay: its RID would mean nothing
                    // once the RID table is emptied.
                    kr_int32hash_tbl_remove(list, g);
                }
                // The group has left the shared list either way, and the lower count lets a later
                // group see that it is the last user.
                kr_pixm_decr_rid_cnt(l);
            }
        }
        wunlock(r);
    }
    if (kr_l2mcast_rid_table != nullptr) kr_int32hash_tbl_remove_entries(kr_l2mcast_rid_table);
    return 0;
}

// An LTL other than 0 binds the RID, an LTL of 0 removes it, and 0 for both empties the table.
uint32_t kr_rid_set_ltl_av(uint32_t rid, const void *buf)
{
    if (buf == nullptr || kr_l2mcast_rid_table == nullptr) return 2;
    uint32_t ltl = kr_get_le32(static_cast<const uint8_t *>(buf));
    MC_TRACE("kr_rid_set_ltl: RID %d -> LTL %d\n", (int)rid, (int)ltl);
    if (ltl != 0) {
        MC_TRACE("Adding RID %x -> ltl %x\n", rid, ltl);
        put_value(kr_l2mcast_rid_table, rid, ltl);
        // Raised only from 0, so repeating the same binding does not add a user each time.
        if (kr_pixm_get_rid_cnt(ltl) == 0) {
            uint32_t cnt = kr_pixm_incr_rid_cnt(ltl);
            MC_TRACE("New rid_cnt for LTL %d: %d\n", (int)ltl, (int)cnt);
        }
    } else if (rid != 0) {
        MC_TRACE("Clearing RID %x\n", rid);
        // Only the mapping goes; groups that still hold this RID then resolve to 0 through
        // value_ltl.
        kr_int32hash_tbl_remove(kr_l2mcast_rid_table, rid);
    } else {
        MC_TRACE("Clearing entire RID table.\n");
        kr_int32hash_tbl_remove_entries(kr_l2mcast_rid_table);
    }
    return 0;
}

// Binds a group to a RID; RID 0 unbinds the group, and RID 0 with group 0 clears the whole list of
// the domain.
uint32_t kr_group_set_rid_av(uint32_t group, const void *buf)
{
    if (buf == nullptr) return 1;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    uint32_t vlan = kr_get_le32(in);
    uint32_t rid = kr_get_le32(in + 4);
    MC_TRACE("kr_group_set_rid for BD %d, group: %d.%d.%d.%d -> RID %d\n", (int)vlan, IP4(group), (int)rid);
    // The word is checked as a VLAN, so it names the VLAN's domain's record.
    kr_l2mcast_bd_t *r = vlan_record(vlan);
    // A larger number would be stored as a value that later code reads as an LTL, so it is
    // refused.
    if (r == nullptr || rid > KR_L2MCAST_RID_MAX) return 1;
    wlock(r);
    kr_int32hash_tbl_t *list = r->group_list;
    if (list == nullptr) {
        MC_ERR("IGMP_NULL_GRP_LIST kr_group_set_group: grp list is NULL for BD %d\n", (int)vlan);
        wunlock(r);
        return 1;
    }
    if (rid != 0) {
        uint32_t old = 0;
        bool had = get_value(list, group, &old);
        // Binding the same RID again must change nothing, or one group would be counted twice.
        if (!(had && old == rid)) {
            uint32_t l = 0;
            // A RID the table does not know yet is stored all the same but counts no user; the
            // group resolves to 0 until kr_rid_set_ltl_av supplies the LTL.
            if (get_value(kr_l2mcast_rid_table, rid, &l)) {
                uint32_t cnt = kr_pixm_incr_rid_cnt(l);
                MC_TRACE("New rid_cnt for LTL %d: %d\n", (int)l, (int)cnt);
            }
            MC_TRACE("kr_group_set_rid: Added group: %d.%d.%d.%d\n", IP4(group));
            put_value(list, group, rid);
            // The old value goes last. If both RIDs lead to the same LTL with one user, its count
            // runs 1, 2, 1; the other order would reach 0 and free a list still in use.
            if (had) unbind_value(old);
        }
    } else if (group == 0) {
        // Covers the default entry as well, since groups_of includes key 0. Values are unbound
        // before the bulk removal discards them.
        for (uint32_t g : groups_of(list)) {
            uint32_t v = 0;
            if (get_value(list, g, &v)) unbind_value(v);
        }
        kr_int32hash_tbl_remove_entries(list);
        MC_TRACE("kr_group_set_rid: Cleared group list for BD %d\n", (int)vlan);
    } else {
        // The count that goes down is that of what the group was bound to.
        uint32_t v = 0;
        // An unknown group is not an error: nothing is unbound and the result is still 0.
        if (get_value(list, group, &v)) {
            kr_int32hash_tbl_remove(list, group);
            unbind_value(v);
        }
        MC_TRACE("kr_group_set_rid: Removed group: %d.%d.%d.%d\n", IP4(group));
    }
    wunlock(r);
    return 0;
}
