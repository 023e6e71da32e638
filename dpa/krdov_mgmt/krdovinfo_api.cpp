// The supervisor records and the store that keys them by the hash of the
// supervisor MAC.
#include "krdovinfo_api.h"

#include <cstring>
#include <ctime>

#include "aipc.h"
#include "kr_platform.h"
#include "krdov_internal.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"
#include "krvlan_overlap.h"

// Stores one record per known supervisor and answers queries about them. dov_list maps the hash of
// a supervisor's MAC to a record allocated from kr_dov_info_heap; lookups by MAC go through that
// key and then compare the full address. kr_dov_api_init must run before a record can be created,
// and kr_dov_api_exit undoes it. Counts and searches share one walk in key order and filter on
// state, type or slot. Node IDs are mirrored in the mux and destination tables, so change them
// through the set, cleanup and update methods here.
kr_rix_rt_info_t kr_rix_rt_info;
kr_int32_list_t dov_list;
kr_heap_t *kr_dov_info_heap;
static kr_mempool_t *dov_info_mempool;
kr_mempool_t *kr_ltl_vlan_overlap_mempool;
// True only between the making and the destroying of dov_list. Lookups, creation and walks test
// it, so before init and after exit they find no records instead of touching a dead list.
static bool dov_list_made;

static const uint8_t k_bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

kr_mac_t kr_mac(const uint8_t *bytes)
{
    kr_mac_t m{};
    if (bytes != nullptr) memcpy(m.b, bytes, 6);
    return m;
}

// Needs 17 characters and the terminator, hence 18. The result is 'buf' itself, so the text lives
// only as long as the caller's buffer.
const char *kr_dov_mac_str(const uint8_t *mac, char buf[18])
{
    snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

// lookup2's mix over the six bytes; the sign is folded away.
uint32_t kr_get_mac_hash(kr_mac_t mac)
{
    const uint8_t *m = mac.b;
    // Bytes 0 to 3 go into a and bytes 4 and 5 into b, lowest first, so the key does not depend on
    // the machine's byte order. Sums and differences wrap at 32 bits, which the mix relies on.
    uint32_t a = 0x9E3779B9u + (m[0] | (uint32_t)m[1] << 8 | (uint32_t)m[2] << 16 | (uint32_t)m[3] << 24);
    uint32_t b = 0x9E3779B9u + (m[4] | (uint32_t)m[5] << 8);
    uint32_t c = 0x2ACB6D73u;
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
    int32_t s = (int32_t)c;
    // 0xFFFFFFFF becomes 1 and so shares a key with a plain 1. 0x80000000 stays as it is, because
    // negating the lowest int32_t overflows.
    if (s < 0 && c != 0x80000000u) s = -s;
    return (uint32_t)s;
}

// Null is reported as not zero, so this is no test for a missing address.
int kr_is_mac_zero(const uint8_t *mac)
{
    static const uint8_t zero[6] = {};
    return mac != nullptr && memcmp(mac, zero, 6) == 0 ? 1 : 0;
}

// Rejects only zero and broadcast; other multicast addresses pass.
int kr_is_valid_mac(kr_mac_t mac) { return !kr_is_mac_zero(mac.b) && memcmp(mac.b, k_bcast, 6) != 0 ? 1 : 0; }

uint32_t kr_dov_now(void)
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    // Whole seconds of wall-clock time. The record stamps below use it too, so their differences
    // are in seconds.
    return (uint32_t)ts.tv_sec;
}

// The record stored under 'key', whatever its MAC.
dov_info *kr_dov_info_by_key(uint32_t key)
{
    dov_info *info = nullptr;
    // No MAC is compared here: use it when the key came from the list, and kr_dov_info_lookup when
    // it came from a MAC.
    if (!dov_list_made || kr_int32_list_get_data(&dov_list, key, &info) != 0) return nullptr;
    return info;
}

dov_info *kr_dov_info_lookup(const uint8_t *mac)
{
    if (mac == nullptr) return nullptr;
    dov_info *info = kr_dov_info_by_key(kr_get_mac_hash(kr_mac(mac)));
    // The key is an unkeyed 31-bit hash: a colliding MAC must not be taken
    // for the supervisor whose record holds the key.
    if (info == nullptr || memcmp(info->mac, mac, 6) != 0) return nullptr;
    return info;
}

int kr_dov_info_get(const uint8_t *mac, dov_info **out)
{
    dov_info *info = kr_dov_info_lookup(mac);
    // A miss stores null in *out, so the caller's earlier pointer is lost.
    if (out != nullptr) *out = info;
    return info != nullptr ? 0 : -1;
}

int kr_dov_info_init(dov_info *info, kr_mac_t mac)
{
    if (info == nullptr) return -1;
    // Wipes the cache's contents without releasing them, so call it only on fresh memory or after
    // the cache has been deleted.
    memset(static_cast<void *>(info), 0, sizeof *info);   // the cache init below makes its lists
    memcpy(info->mac, mac.b, 6);
    kr_dov_cache_init(&info->cache);
    char s[18];
    KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_INFO, "Initialized DOV info (MAC = %s, hash = %d)\n",
           kr_dov_mac_str(mac.b, s), (int)kr_get_mac_hash(mac));
    return 0;
}

// Failure is 2 here, not -1: no list yet, key held by another MAC, no memory or a failed
// insertion. *out is then left as it was.
int kr_dov_info_create(kr_mac_t mac, dov_info **out)
{
    if (!dov_list_made) return 2;
    uint32_t key = kr_get_mac_hash(mac);
    char s[18];
    if (dov_info *have = kr_dov_info_by_key(key)) {
        if (memcmp(have->mac, mac.b, 6) != 0) {
            // Another supervisor holds the key: no record for this MAC.
            KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG,
                   "DPADOV_INTERNAL_WARN MAC %s collides with a known DOV (hash %d)\n", kr_dov_mac_str(mac.b, s),
                   (int)key);
            return 2;
        }
        // A known supervisor gets its existing record with state and cache untouched, so a second
        // create changes nothing.
        if (out != nullptr) *out = have;
        return 0;
    }
    auto *info = static_cast<dov_info *>(kr_heap_alloc(kr_dov_info_heap, sizeof(dov_info)));
    if (info == nullptr) return 2;
    kr_dov_info_init(info, mac);
    if (kr_int32_list_add_data(&dov_list, key, &info) != 0) {
        kr_dov_cache_delete(&info->cache);
        kr_heap_free(kr_dov_info_heap, info);
        return 2;
    }
    if (out != nullptr) *out = info;
    KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_INFO, "Created DOV info (MAC = %s, hash = %d)\n",
           kr_dov_mac_str(mac.b, s), (int)key);
    return 0;
}

// Does not unlink the record: take its key out of dov_list first, or the list keeps a pointer to
// freed memory.
int kr_dov_info_delete(dov_info *info)
{
    if (info == nullptr) {
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, "DPADOV_NULL_ARG %s(%d):Null Arg\n", __func__, __LINE__);
        return -1;
    }
    // The cache lies inside the record, so it has to go before the memory does; if that fails, the
    // record is not freed.
    if (kr_dov_cache_delete(&info->cache) != 0) {
        char s[18];
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, "DPADOV_INTERNAL_ERR Error in deleting cache for MAC %s\n",
               kr_dov_mac_str(info->mac, s));
        return -1;
    }
    kr_heap_free(kr_dov_info_heap, info);
    return 0;
}

void kr_dov_info_delete_all(void)
{
    if (dov_list_made) {
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, "DOV List Count : %d\n",
               (int)kr_int32_list_count(&dov_list));
        uint32_t key = kr_int32_list_find_next(&dov_list, 0);
        while (key != 0) {
            // Read before the entry is removed, because the walk continues from the current key.
            uint32_t next = kr_int32_list_find_next(&dov_list, key);
            if (dov_info *info = kr_dov_info_by_key(key)) {
                kr_tableagent_notify(key, 6, 0);
                if (kr_int32_list_remove(&dov_list, key) != 0)
                    KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG,
                           "DPADOV_INTERNAL_WARN Error in removing DOV info(hash %d)\n", (int)key);
                kr_dov_info_delete(info);
            }
            key = next;
        }
        // Keys that had no record are skipped above and stay listed, so they show up here as a
        // nonzero count.
        uint32_t left = kr_int32_list_count(&dov_list);
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, "DOV List Count post delete : %d\n", (int)left);
        if (left != 0) {
            kr_assert_bad("dov_list.count == 0", __FILE__, __LINE__);
            KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, "DPADOV_INVALID_ARG %s:num_dov_info  strcutures  = %d\n",
                   __func__, (int)left);
        }
    }
    memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
}

void kr_dov_info_update(dov_info *info, uint32_t type, uint32_t role, uint32_t state)
{
    if (info == nullptr) return;
    info->type = type;
    // Type and role are taken over whatever the state. Call kr_update_dov_nodeid_info with force 0
    // before this, or it finds the role already equal and does nothing.
    info->role = role;
    // Heartbeats never pull a supervisor back from insertion or unreachable.
    if (state != KR_DOV_STATE_HB || info->state == KR_DOV_STATE_NODEID_RSP) info->state = state;
}

void kr_dov_info_hb_tstamp(dov_info *info)
{
    if (info != nullptr) info->last_hb_rcvd = kr_dov_now();
}
void kr_dov_info_hb_sent_tstamp(dov_info *info)
{
    if (info != nullptr) info->last_hb_sent = kr_dov_now();
}
void kr_dov_info_nodeid_rsp_tstamp(dov_info *info)
{
    if (info != nullptr) info->last_nodeid_rsp = kr_dov_now();
}

static bool pair_nodeid(uint32_t node) { return node == KR_DOV_MASTER_NODEID || node == KR_DOV_SLAVE_NODEID; }
// Looks at the second byte alone: 0x0601 has an entry, 0x0001 has none.
static bool has_dest_entry(uint32_t node) { return ((node >> 8) & 0xFF) != 0; }

void kr_set_dov_nodeid_info(dov_info *info, uint32_t role, uint32_t nodeid)
{
    if (info == nullptr) return;
    // A pair member works under the fixed master or slave ID, a standalone one under its own. An
    // unknown role gives 0, which sets no destination entry.
    uint32_t in_use;
    if (role == KR_DOV_ROLE_MASTER) in_use = KR_DOV_MASTER_NODEID;
    else if (role == KR_DOV_ROLE_SLAVE) in_use = KR_DOV_SLAVE_NODEID;
    else if (role == KR_DOV_ROLE_STANDALONE) in_use = nodeid;
    else in_use = 0;
    if (pair_nodeid(in_use)) kr_set_aipc_mux_sup_node_id(0, info->mac, in_use, nodeid);
    if (has_dest_entry(in_use)) aipc_set_dest_mac_addrs(in_use, 1, info->mac);
    // slot_id is the ID in use and orig_slot_id the one passed in. A standalone supervisor has the
    // same value in both.
    info->slot_id = in_use;
    info->orig_slot_id = nodeid;
}

void kr_cleanup_dov_nodeid_info(dov_info *info)
{
    if (info == nullptr) return;
    uint8_t held[6] = {};
    // An entry is emptied only if it still holds this MAC, because another supervisor may have
    // taken the same ID since.
    if (pair_nodeid(info->slot_id) && kr_get_aipc_mux_sup_mac(info->slot_id, held) == 0 &&
        memcmp(held, info->mac, 6) == 0)
        kr_set_aipc_mux_sup_node_id(0, nullptr, info->slot_id, 0);
    if (info->slot_id != 0) {
        if (has_dest_entry(info->slot_id) && aipc_get_dest_mac_addrs(info->slot_id, held) == 0 &&
            memcmp(held, info->mac, 6) == 0)
            aipc_set_dest_mac_addrs(info->slot_id, 1, k_bcast);
        info->slot_id = 0;
    }
    info->orig_slot_id = 0;
}

void kr_update_dov_nodeid_info(dov_info *info, uint32_t role, uint32_t force, uint32_t nodeid)
{
    if (info == nullptr || (force == 0 && info->role == role)) return;
    // Cleanup works from the old slot_id, so it must run before the new one is stored.
    kr_cleanup_dov_nodeid_info(info);
    kr_set_dov_nodeid_info(info, role, nodeid);
    if (kr_is_valid_mac(kr_mac(info->inband_mac))) {
        kr_dov_clear_inband_entry(info->inband_mac);
        // The entry index follows the role the caller is about to store.
        uint32_t old = info->role;
        info->role = role;
        kr_set_dov_inband_mac(info);
        info->role = old;
    }
}

int kr_get_dov_mac_hash(mts_msg_t *msg, uint32_t *hash_out)
{
    if (msg == nullptr || hash_out == nullptr) {
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, "DPADOV_NULL_ARG NULL Argument\n");
        return -1;
    }
    uint8_t mac[6];
    if (mts_mac_saddr_get(msg, mac) != 0) {
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, "DPADOV_MTS_ERR mts_mac_saddr_get() failed \n");
        return -1;
    }
    *hash_out = kr_get_mac_hash(kr_mac(mac));
    KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, "Got DOV MAC Hash = %d for mts req\n", (int)*hash_out);
    return 0;
}

// ---- Walks and queries -----------------------------------------------------------

template <typename F> static void walk(F &&visit)
{
    // A visitor returns true to go on and false to stop. It must not remove records, as the next
    // key is looked up from the current one after the visit.
    if (!dov_list_made) return;
    for (uint32_t key = kr_int32_list_find_next(&dov_list, 0); key != 0; key = kr_int32_list_find_next(&dov_list, key)) {
        dov_info *info = kr_dov_info_by_key(key);
        if (info == nullptr) {
            KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, "No data for hash(%d)\n", (int)key);
            continue;
        }
        if (!visit(key, info)) return;
    }
}

template <typename P> static int count_where(P &&pred, const char *trace)
{
    int n = 0;
    walk([&](uint32_t, dov_info *i) {
        if (pred(i)) n++;
        return true;
    });
    KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, trace, n);
    return n;
}

static bool is_online(const dov_info *i) { return i->state == KR_DOV_STATE_MODINS_END; }
// Any state but unreachable counts, so a supervisor still being inserted is active though not yet
// online.
static bool is_active(const dov_info *i) { return i->state != KR_DOV_STATE_UNREACHABLE; }

int kr_get_online_dov_connections(void) { return count_where(is_online, "# of Online DOV Connections : %d \n"); }
int kr_get_num_dov_conns_in_progress(void)
{
    // Relies on the numeric order of the states, as does the insertion count below; renumbering
    // them changes both results.
    return count_where([](const dov_info *i) { return i->state >= 1 && i->state <= 3; },
                       "# of DOV Connections in progress: %d \n");
}
int kr_get_active_dov_connections(void) { return count_where(is_active, "# of Active DOV Connections : %d \n"); }
int kr_get_modins_start_dov_connections(void)
{
    return count_where([](const dov_info *i) { return i->state >= KR_DOV_STATE_MODINS_START; },
                       "# of Mod ins start DOV Connections : %d \n");
}

// Succeeds only if exactly one record qualifies: with none or two it gives -1 and leaves *out
// alone. The count must have been made with the same predicate.
template <typename P> static int the_one(int count, P &&pred, dov_info **out)
{
    if (out == nullptr || count != 1) return -1;
    walk([&](uint32_t, dov_info *i) {
        if (!pred(i)) return true;
        *out = i;
        return false;
    });
    return 0;
}

int kr_get_online_dov_info(dov_info **out) { return the_one(kr_get_online_dov_connections(), is_online, out); }
int kr_get_active_dov_info(dov_info **out) { return the_one(kr_get_active_dov_connections(), is_active, out); }

static int copy_macs(uint8_t (*macs)[6], uint32_t *count, uint32_t room, bool connected_only)
{
    if (macs == nullptr || count == nullptr) {
        kr_assert_bad("macs != NULL && count != NULL", __FILE__, __LINE__);
        return -1;
    }
    int rc = 0;
    walk([&](uint32_t, dov_info *i) {
        if (connected_only && i->state < KR_DOV_STATE_HB) return true;
        // *count is both start and result, so set it to 0 first. With room for 2 and a third
        // connected record, two addresses are copied and the call gives -1.
        if (*count >= room) {
            kr_assert_bad("num_conns < max", __FILE__, __LINE__);
            rc = -1;
            return false;
        }
        memcpy(macs[(*count)++], i->mac, 6);
        return true;
    });
    if (rc == 0) KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, "Num conns = %d\n", (int)*count);
    return rc;
}

// The array must have 10 rows here and 2 in the next one, which also skips states below
// KR_DOV_STATE_HB.
int kr_get_dov_mac_info_all(uint8_t (*macs)[6], uint32_t *count) { return copy_macs(macs, count, 10, false); }
int kr_get_dov_mac_info(uint8_t (*macs)[6], uint32_t *count) { return copy_macs(macs, count, 2, true); }

int kr_get_rq9_dov_info(dov_info **out)
{
    if (out == nullptr) return -1;
    int rc = -1;
    // Takes the first record of type 1 in key order; *out stays as it was when there is none.
    walk([&](uint32_t, dov_info *i) {
        if (i->type != 1) return true;
        *out = i;
        rc = 0;
        return false;
    });
    return rc;
}

// Resumable walk: start with *cursor at 0 and call again until it gives -1. Each hit stores its
// key in *cursor, so the next call goes on behind it.
int kr_dov_info_get_active_nodeid(uint32_t *node_out, uint32_t *cursor)
{
    if (node_out == nullptr || cursor == nullptr || !dov_list_made) return -1;
    for (uint32_t key = kr_int32_list_find_next(&dov_list, *cursor); key != 0;
         key = kr_int32_list_find_next(&dov_list, key)) {
        dov_info *info = kr_dov_info_by_key(key);
        if (info == nullptr || !is_active(info)) continue;
        *node_out = info->slot_id;
        *cursor = key;
        return 0;
    }
    return -1;
}

dov_info *kr_get_dov_info_by_nodeid(uint32_t nodeid, dov_info **out)
{
    // Cleaned-up records have slot_id 0, so a search for 0 could hit one of them.
    if (nodeid == 0) return nullptr;
    dov_info *found = nullptr;
    walk([&](uint32_t, dov_info *i) {
        if (i->slot_id != nodeid) return true;
        found = i;
        return false;
    });
    if (found != nullptr && out != nullptr) *out = found;
    return found;
}

// ---- Start and stop -------------------------------------------------------------

int kr_dov_api_init(void)
{
    // On failure the pieces made so far are left for kr_dov_api_exit, which tests each before
    // destroying it.
    kr_dov_info_heap = kr_heap_create("DOV Info", 0x100000, 0x800000);
    if (kr_dov_info_heap == nullptr) {
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, "DPADOV__MEM_ERR Failed to create dov info heap\n");
        return -1;
    }
    // An entry holds a record pointer, 8 bytes here.
    dov_info_mempool = kr_mempool_create("dov_info", KR_INT32_ENTRY_HDR_SIZE + sizeof(dov_info *));
    if (dov_info_mempool == nullptr) return -1;
    kr_int32_list_create_data(&dov_list, sizeof(dov_info *), dov_info_mempool);
    dov_list_made = true;
    kr_ltl_vlan_overlap_mempool = kr_mempool_create("ltl_vlan_ov", KR_VLAN_OVERLAP_ENTRY_SIZE);
    if (kr_ltl_vlan_overlap_mempool == nullptr) return -1;
    // Must come before the defaults below, which it would wipe.
    memset(&kr_rix_rt_info, 0, sizeof kr_rix_rt_info);
    kr_rix_rt_info.slot_id_assigned = 255;
    kr_rix_rt_info.cache_on = 1;
    kr_rix_rt_info.ccheck_enabled = 1;
    return 0;
}

int kr_dov_api_exit(void)
{
    // Deleting the records needs the list and the heap, so it comes first; the list goes before
    // the pool its entries come from.
    kr_dov_info_delete_all();
    if (dov_list_made) {
        kr_int32_list_destroy(&dov_list);
        dov_list_made = false;
    }
    if (dov_info_mempool != nullptr) kr_mempool_destroy(dov_info_mempool);
    if (kr_ltl_vlan_overlap_mempool != nullptr) kr_mempool_destroy(kr_ltl_vlan_overlap_mempool);
    dov_info_mempool = kr_ltl_vlan_overlap_mempool = nullptr;
    if (kr_dov_info_heap != nullptr) kr_heap_destroy(kr_dov_info_heap, 1);
    kr_dov_info_heap = nullptr;
    return 0;
}
