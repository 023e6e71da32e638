// The segment row of the cache: the store and its pool, storing one change
// in the cached or temporary list, and ending a replay without apply.
#include "krsegment_cache.h"

#include <cstdio>
#include <cstring>

#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krlog.h"
#include "krmempool.h"

// Keeps two lists of segments keyed by swbd, one cached and one temporary, whose entries come from
// one shared pool. Init must run first, as a change is refused while there is no pool. An update
// picks the temporary list while the sender is replaying and the cached list otherwise, then edits
// one record. Cleanup can bring the cached list in line with the temporary one, and it empties the
// temporary list in either case.
#define SEG_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krsegment_cache, __VA_ARGS__)
#define SEG_DEBUG(...) KR_LOG(kr_debug_print_krsegment_cache, KR_LVL_DEBUG, __VA_ARGS__)
#define SEG_ERR(...) KR_LOG(kr_debug_print_krsegment_cache, KR_LVL_LOG, __VA_ARGS__)
#define SEG_ARG(...) KR_LOG(kr_debug_print_krsegment_cache, KR_LVL_ERROR, __VA_ARGS__)

// Makes the pool names differ from one cache to the next. It goes back to 0 after 999999, so the
// longest name, "segment_999999", takes 15 bytes with its terminator and fits the 16-byte buffer.
uint32_t mempool_name_counter = 0;

namespace {

constexpr uint32_t kNameCompared = 128;

const char *list_name(uint32_t list) { return list == 1 ? "CACHED" : "TEMP"; }

// Decides whether adding a segment that is already listed replaces its record. At most the first
// 128 characters of the names are compared.
bool same_details(const kr_segment_cfg_t &a, const kr_segment_cfg_t &b)
{
    return a.group_ip == b.group_ip && strncmp(a.name, b.name, kNameCompared) == 0 && a.segment_id == b.segment_id &&
           a.cfg_flags == b.cfg_flags;
}

// Expects the top byte to be the first part of the address: 0xE0010203 becomes 224.1.2.3. The
// longest text, 15 characters and the terminator, just fills the buffer.
const char *ip_text(uint32_t ip, char buf[16])
{
    snprintf(buf, 16, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
    return buf;
}

}  // namespace

// Creates the pool once and keeps it on a later call, but sets up both lists each time. If the
// pool cannot be made it returns -1 before touching the lists.
int kr_segment_cache_init(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        SEG_ERR("SEGCACHE_NULL_PARAMS %s: NULL params passed.\n", __func__);
        return -1;
    }
    if (cache->segment_pool == nullptr) {
        char name[16];
        snprintf(name, sizeof name, "segment_%u", (unsigned)mempool_name_counter);
        mempool_name_counter = mempool_name_counter + 1 >= 1000000 ? 0 : mempool_name_counter + 1;
        SEG_DEBUG("%s: Creating Segment cache mempool: %s\n", __func__, name);
        // Each pool element holds the list's own entry header followed by the record, so the size
        // has to cover both.
        cache->segment_pool = kr_mempool_create(name, KR_INT32_ENTRY_HDR_SIZE + sizeof(kr_segment_cfg_t));
        if (cache->segment_pool == nullptr) {
            SEG_ERR("SEGCACHE_MEM_FAIL %s: Segment cache mempool creation failed because of heap failure \n", __func__);
            return -1;
        }
    }
    // This limit covers the cached and temporary entries together, as both lists draw on the same
    // pool.
    kr_mempool_set_max(cache->segment_pool, KR_SEGMENT_POOL_MAX);
    kr_int32_list_create_data(&cache->segment, sizeof(kr_segment_cfg_t), cache->segment_pool);
    kr_int32_list_create_data(&cache->temp_segment, sizeof(kr_segment_cfg_t), cache->segment_pool);
    SEG_DEBUG("Segment cache mempool allocated\n");
    return 0;
}

int kr_segment_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    SEG_DEBUG("Entered kr_segment_delete_cache \n");
    // Without a pool the lists were never made.
    if (cache->segment_pool == nullptr) return 0;
    // The lists go before the pool that their entries came from. Clearing the pointer afterwards
    // makes a second delete return early and lets init build a new pool.
    kr_int32_list_destroy(&cache->segment);
    kr_int32_list_destroy(&cache->temp_segment);
    kr_mempool_destroy(cache->segment_pool);
    cache->segment_pool = nullptr;
    return 0;
}

// Changes one segment in the cached list when 'list' is 1, otherwise in the temporary list.
// Returns 0 on success and 1 on failure. A swbd that is not listed can only be added; any other
// sub type fails for it.
int kr_segment_cfg_set(kr_dov_cache_t *cache, const kr_segment_cfg_t *msg, uint32_t list, uint32_t sub)
{
    if (cache == nullptr || msg == nullptr || cache->segment_pool == nullptr) return 1;
    kr_int32_list_t *l = list == 1 ? &cache->segment : &cache->temp_segment;
    const char *name = list_name(list);
    SEG_DEBUG(list == 1 ? "Update the Segment in Cached list \n" : "Update the Segment in Temp list \n");
    SEG_DEBUG("Subtype %d \n", (int)sub);
    kr_segment_cfg_t rec;
    // Works on a copy of the record: the edits below reach the list only through the set call at
    // the end.
    if (kr_int32_list_get_data(l, msg->swbd, &rec) != 0) {
        if (sub == KR_SEG_ADD) {
            SEG_DEBUG("Insert the new segment (swbd %d bd_name %s) in the %s list \n", (int)msg->swbd, msg->name, name);
            // The count is checked for this list alone; the add can still fail below that limit
            // and is reported the same way.
            if (kr_int32_list_count(l) >= KR_SEGMENT_LIST_MAX || kr_int32_list_add_data(l, msg->swbd, msg) != 0) {
                SEG_ERR("SEGCACHE_SWBD_UPDATE_FAIL Segment couldn't be altered in %s list for swbd %d\n", name,
                        (int)msg->swbd);
                return 1;
            }
            SEG_DEBUG("New segment (swbd %d bd_name %s) has been added to the %s list \n", (int)msg->swbd, msg->name,
                      name);
            return 0;
        }
        if (sub == KR_SEG_DELETE)
            SEG_ERR("SEGCACHE_DELETE_FAIL Delete of a segment for a swbd that doesn't exist \n");
        else
            SEG_ERR("SEGCACHE_UPDATE_FAIL Update of segment id and/or segment group ip for a swbd that doesn't exist \n");
        return 1;
    }
    SEG_DEBUG("swbd is already present in %s list \n", name);
    // Deletion is finished here, since the code below would write the record back.
    if (sub == KR_SEG_DELETE) {
        SEG_DEBUG("Request to delete the segment from %s list \n", name);
        if (kr_int32_list_remove(l, msg->swbd) != 0) {
            SEG_ERR("SEGCACHE_NO_SWBD_FOR_REMOVAL swbd is not present in %s list \n", name);
            return 1;
        }
        return 0;
    }
    // Each case touches only its own fields, and clearing means storing 0. Setting all leaves the
    // name and the flags as they were. An unknown sub type writes the record back unchanged and
    // returns 0.
    switch (sub) {
    case KR_SEG_ADD:
        if (!same_details(rec, *msg)) {
            SEG_DEBUG("Change in details for segment with swbd %d \n", (int)msg->swbd);
            rec = *msg;
        }
        break;
    case KR_SEG_SET_ID_ENCAP:
        rec.segment_id = msg->segment_id;
        rec.encap_mode = msg->encap_mode;
        break;
    case KR_SEG_CLEAR_ID: rec.segment_id = 0; break;
    case KR_SEG_SET_GROUP: rec.group_ip = msg->group_ip; break;
    case KR_SEG_CLEAR_GROUP: rec.group_ip = 0; break;
    case KR_SEG_SET_ENCAP: rec.encap_mode = msg->encap_mode; break;
    case KR_SEG_CLEAR_ENCAP: rec.encap_mode = 0; break;
    case KR_SEG_SET_FLOOD: rec.flood_mode = msg->flood_mode; break;
    case KR_SEG_CLEAR_FLOOD: rec.flood_mode = 0; break;
    case KR_SEG_SET_ALL:
        rec.segment_id = msg->segment_id;
        rec.group_ip = msg->group_ip;
        rec.encap_mode = msg->encap_mode;
        rec.flood_mode = msg->flood_mode;
        break;
    case KR_SEG_SET_FLAGS: rec.cfg_flags = msg->cfg_flags; break;
    default: break;
    }
    char ip[16];
    SEG_DEBUG("swbd %d bd_name %s , id %d , mcast_ip %s encap %d\n", (int)rec.swbd, rec.name, (int)rec.segment_id,
              ip_text(rec.group_ip, ip), (int)rec.encap_mode);
    if (kr_int32_list_set_data(l, msg->swbd, &rec) != 0) {
        SEG_ERR("SEGCACHE_SWBD_UPDATE_FAIL Segment details couldn't be altered in %s list for swbd %d\n", name,
                (int)msg->swbd);
        return 1;
    }
    SEG_DEBUG("Segment details have been altered in %s list for swbd %d\n", name, (int)msg->swbd);
    return 0;
}

// Returns 0 only when the change went into the cached list and the sender's configuration is
// allowed. Everything else gives 1, including a replayed change that was stored without trouble.
int kr_segment_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    SEG_DEBUG("Segment update request \n");
    if (cache == nullptr || item == nullptr || item->value == nullptr) {
        SEG_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    if (item->cfg_type != KR_CFG_TYPE_SEGMENT) {
        SEG_ERR("SEGCACHE_RETRIEVAL_FAIL Unable to retrieve segment cache \n");
        return 1;
    }
    const bool replay = kr_dov_in_reconn_mode(kr_mac(item->mac)) != 0;
    char s[18];
    SEG_TRACE("Reconn mode = %d for DOV %s\n", replay ? 1 : 0, kr_dov_mac_str(item->mac, s));
    const auto *rec = static_cast<const kr_segment_cfg_t *>(item->value);
    int result;
    if (replay) {
        // List 2 is the temporary one. A failure is only logged, because the result is 1 during a
        // replay anyway.
        if (kr_segment_cfg_set(cache, rec, 2, item->sub_type) != 0)
            SEG_ERR("SEGCACHE_SET_FAIL Unable to update config cache\n");
        result = 1;
    } else if (kr_segment_cfg_set(cache, rec, 1, item->sub_type) != 0) {
        SEG_ERR("SEGCACHE_SET_FAILRE Unable to update config cache\n");
        result = 1;
    } else if (kr_dov_config_allowed(kr_mac(item->mac)) != 0) {
        // The cached list already holds the change here; the permission decides the result, not
        // whether the change is kept.
        SEG_TRACE("Config allowed from DOV %s\n", s);
        result = 0;
    } else {
        SEG_TRACE("Config not allowed from DOV %s\n", s);
        result = 1;
    }
    SEG_DEBUG("Updated the %s segment list \n", replay ? "temp" : "cached");
    return result;
}

// With 'update' set, the cached list ends up with the swbds of the temporary one. Cached 5 and 7
// with temporary 7 and 9 become 5, 7 and 9 after the first pass, and 7 and 9 after the second. No
// difference is sent to the data path.
int kr_segment_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update)
{
    SEG_DEBUG("Temp cleanup of the Segment cache \n");
    if (cache == nullptr) return -1;
    if (cache->segment_pool == nullptr) return 0;
    kr_int32_list_t *c = &cache->segment, *t = &cache->temp_segment;
    if (update != 0) {
        SEG_DEBUG("Entered kr_update_cached_list_config\n");
        kr_segment_cfg_t rec;
        // Key 0 both starts the search and marks its end, so an entry under swbd 0 is not visited.
        for (uint32_t k = kr_int32_list_find_next(t, 0); k != 0; k = kr_int32_list_next(t, k)) {
            if (kr_int32_list_get_data(t, k, &rec) != 0 || kr_int32_list_add_data(c, k, &rec) != 0)
                SEG_ERR("SEGCACHE_SWBD_ADD_FAIL Segment details couldn't be added or altered in cached list for swbd "
                        "%d\n",
                        (int)k);
        }
        SEG_DEBUG("Check the segments in the cached list\n");
        for (uint32_t k = kr_int32_list_find_next(c, 0); k != 0;) {
            uint32_t next = kr_int32_list_next(c, k);
            if (kr_int32_list_find(t, k) == 0) {
                SEG_DEBUG("swbd %d is not in the temp list. Hence remove it from cached list", (int)k);
                kr_int32_list_remove(c, k);
                // The entry for k is gone now, so the walk goes on by searching from the key's
                // value instead of stepping from the entry.
                next = kr_int32_list_find_next(c, k);
            } else {
                SEG_DEBUG("swbd %d is in the temp list\n", (int)k);
            }
            k = next;
        }
    }
    // Runs with or without 'update', so the next replay starts from an empty list and its elements
    // are free for reuse.
    kr_int32_list_remove_entries(t);
    return 0;
}
