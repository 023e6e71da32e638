// The table agent.
#include "krtableagent.h"

#include <cstring>

#include "krdovinfo_api.h"
#include "krlog.h"
#include "krmempool.h"

#define TA_ERR(...) KR_LOG(kr_debug_print_krtableagent, KR_LVL_LOG, __VA_ARGS__)
#define TA_TRACE(...) KR_LOG(kr_debug_print_krtableagent, KR_LVL_DEBUG, __VA_ARGS__)

// Indexed by table id, nonzero meaning taken. Ids run from 1 to 3; entry 0 belongs to no table,
// because id 0 is the answer for "no table".
uint8_t kr_tblagent_used_tbl_map[KR_TBLAGENT_MAX_TBL_ID + 1];
// Holds key to table id pairs. Besides the dov keys it carries KR_TBLAGENT_LOOKUP_KEY (100), whose
// value is the table the traffic uses, so a walk over the map meets that entry too.
kr_int32_list_t kr_tblagent_dov2tbl_map;
static kr_mempool_t *kr_tblagent_mempool;
// The map is an object, not a pointer, so this flag is what tells whether it may be touched; the
// readers below test it first.
static bool map_made;

int kr_tableagent_init(void)
{
    if (kr_tblagent_mempool != nullptr) kr_tableagent_exit();   // a restarted agent starts afresh
    memset(kr_tblagent_used_tbl_map, 0, sizeof kr_tblagent_used_tbl_map);
    // Each pool entry must hold the list's own header plus the 4-byte table id stored as its data.
    kr_tblagent_mempool = kr_mempool_create("Tableagent map", KR_INT32_ENTRY_HDR_SIZE + sizeof(uint32_t));
    if (kr_tblagent_mempool == nullptr) {
        TA_ERR("TABLEAGENT_NO_MEMORY krtableagent: Unable to create mempool\n");
        return -1;
    }
    kr_int32_list_create_data(&kr_tblagent_dov2tbl_map, sizeof(uint32_t), kr_tblagent_mempool);
    map_made = true;
    return 0;
}

// Also works on a half-built or already stopped agent, since each resource is tested before it is
// released. The list goes before the pool its entries come from.
void kr_tableagent_exit(void)
{
    memset(kr_tblagent_used_tbl_map, 0, sizeof kr_tblagent_used_tbl_map);
    if (map_made) kr_int32_list_destroy(&kr_tblagent_dov2tbl_map);
    map_made = false;
    if (kr_tblagent_mempool != nullptr) kr_mempool_destroy(kr_tblagent_mempool);
    kr_tblagent_mempool = nullptr;
}

// Returns 0 both when the map does not exist and when the key is unknown, so callers need only one
// test.
uint32_t kr_tableagent_get_tbl_id(uint32_t key)
{
    uint32_t id = 0;
    if (!map_made || kr_int32_list_get_data(&kr_tblagent_dov2tbl_map, key, &id) != 0) return 0;
    return id;
}

uint32_t kr_tableagent_get_lookup_tbl_id(void) { return kr_tableagent_get_tbl_id(KR_TBLAGENT_LOOKUP_KEY); }

// Takes the lowest free id and maps the key to it. With ids 1 and 3 taken, the result is 2.
// Returns 2 for a null 'id', and 4 with *id set to 0 when no table is free or the mapping cannot
// be stored.
int kr_tableagent_alloc_tbl_id(uint32_t key, uint32_t *id)
{
    if (id == nullptr) return 2;
    for (uint32_t i = 1; i <= KR_TBLAGENT_MAX_TBL_ID; i++) {
        if (kr_tblagent_used_tbl_map[i] != 0) continue;
        if (!map_made || kr_int32_list_add_data(&kr_tblagent_dov2tbl_map, key, &i) != 0) break;
        // Marked only after the mapping is stored, so a failed add does not leave a table taken
        // that no key names.
        kr_tblagent_used_tbl_map[i] = 1;
        *id = i;
        return 0;
    }
    *id = 0;
    return 4;
}

// Resets only the bookkeeping here. The lookup key goes with the other entries, so the lookup
// table id reads 0 until the next switch; event 5 clears the data path separately.
void kr_tableagent_cleanup(void)
{
    TA_TRACE("krtableagent: Cleanup begin \n");
    for (uint32_t i = 0; i <= KR_TBLAGENT_MAX_TBL_ID; i++) {
        kr_tblagent_used_tbl_map[i] = 0;
        TA_TRACE("krtableagent: Cleanup of tbl_id %d \n", (int)i);
    }
    if (map_made) kr_int32_list_remove_entries(&kr_tblagent_dov2tbl_map);
    TA_TRACE("krtableagent: Cleanup ends \n");
}

// True when some key, the lookup key included, still names table 'id'.
static bool tbl_id_named(uint32_t id)
{
    if (!map_made) return false;
    // The value 0 both starts the walk and signals its end.
    for (uint32_t k = kr_int32_list_find_next(&kr_tblagent_dov2tbl_map, 0); k != 0;
         k = kr_int32_list_find_next(&kr_tblagent_dov2tbl_map, k))
        if (kr_tableagent_get_tbl_id(k) == id) return true;
    return false;
}

// Hands a table from one key to another. The table stays marked as taken and its contents are not
// touched.
int kr_table_agent_replace_dov_id_tbl_id_mapping(uint32_t old_key, uint32_t new_key)
{
    if (!map_made || !kr_int32_list_find(&kr_tblagent_dov2tbl_map, old_key)) {
        TA_ERR("TABLEAGENT_NO_DOV_ID krtableagent: Could not find dov id %d in the list\n", (int)old_key);
        return -1;
    }
    // The id has to be read before the removal, which takes the only record of it under this key.
    // Removing before adding also keeps the entry when both keys are equal.
    uint32_t id = kr_tableagent_get_tbl_id(old_key);
    kr_int32_list_remove(&kr_tblagent_dov2tbl_map, old_key);
    TA_TRACE("krtableagent: Removed the mapping of old dov id %d and tbl id %d\n", (int)old_key, (int)id);
    kr_int32_list_add_data(&kr_tblagent_dov2tbl_map, new_key, &id);
    return 0;
}

int kr_tableagent_notify(uint32_t key, uint32_t event, uint32_t upgrade)
{
    uint32_t old_id = kr_tableagent_get_lookup_tbl_id();
    uint32_t new_id = kr_tableagent_get_tbl_id(key);
    // Only the low byte selects the operation: 0x0103 is handled as 3.
    switch (event & 0xFF) {
    case 3: {
        TA_TRACE("krtableagent: Mod insert start dov id %d\n", (int)key);
        // A key with no table, or one whose table carries the traffic, gets a fresh one, so the
        // cleanup below does not empty the table in use. If key 7 and the lookup key both name
        // table 1 and table 2 is free, key 7 moves to 2 and traffic stays on 1.
        if (new_id == 0 || new_id == old_id) {
            int rc = kr_tableagent_alloc_tbl_id(key, &new_id);
            if (rc != 0) {
                TA_ERR("TABLEAGENT_NO_DOV_ID krtableagent: Unable to allocate table id for dov %d\n", (int)key);
                return rc;
            }
        }
        TA_TRACE("krtableagent: Allocating new table id %d\n", (int)new_id);
        kr_aclagent_cleanup_pinst_table(new_id);
        kr_qosagent_cleanup_tbl(new_id);
        return kr_nfagent_cleanup_table(new_id);
    }
    case 1:
    case 2: {
        uint32_t delete_old = upgrade == 0 ? 1 : 0;
        TA_TRACE("krtableagent: Mod insert end for dov %d deleteold %d upgrade mode %d\n", (int)key, (int)delete_old,
                 (int)upgrade);
        // No table means no insertion start succeeded for this key; an end for the table already
        // in use has nothing to switch.
        if (new_id == 0) return 2;
        if (new_id == old_id) return 0;
        TA_TRACE("krtableagent: Switching lookup table new %d old %d\n", (int)new_id, (int)old_id);
        int rc = kr_aclagent_switch_lookup_tbl(new_id, old_id, delete_old);
        if (rc != 0) return rc;
        rc = kr_qosagent_switch_lookup_tbl(new_id, old_id, delete_old);
        if (rc != 0) return rc;
        // Is 0 only when both the upgrade argument and kr_rix_in_av_mode() are 0, otherwise 1.
        uint32_t now = upgrade == 0 && kr_rix_in_av_mode() == 0 ? 0 : 1;
        TA_TRACE("krtableagent: krnf switch operation  %d\n", (int)event);
        rc = kr_nfagent_switch_lookup_tbl(now, new_id, old_id, delete_old);
        if (rc != 0) return rc;
        uint32_t lookup_key = KR_TBLAGENT_LOOKUP_KEY;
        // Reached only after all three agents switched, so on a failure the lookup key still names
        // the old table.
        kr_int32_list_add_data(&kr_tblagent_dov2tbl_map, lookup_key, &new_id);
        TA_TRACE("krtableagent: New lookup table %d\n", (int)new_id);
        // Must follow the lookup key's move, or that key would still name the old table and keep
        // it taken. The bound protects the array index.
        if (!tbl_id_named(old_id) && old_id <= KR_TBLAGENT_MAX_TBL_ID) kr_tblagent_used_tbl_map[old_id] = 0;
        return 0;
    }
    case 5:
        kr_tableagent_cleanup();
        TA_TRACE("krtableagent: Cleaning up DP tables for acl/qos/nf\n");
        kr_aclagent_cleanup_datapath();
        kr_nfagent_cleanup();
        kr_qosagent_cleanup_datapath();
        return 0;
    case 6:
        TA_TRACE("krtableagent: Got unused hash and table %d %d\n", (int)key, (int)new_id);
        TA_TRACE("krtableagent: Removing a Stale DOV Table id info Tbl_id(%d) Hash(%d) \n", (int)new_id, (int)key);
        // new_id was read on entry, so it is still known after the mapping is gone.
        if (map_made) kr_int32_list_remove(&kr_tblagent_dov2tbl_map, key);
        // The traffic may still run on that table: it stays taken while the
        // lookup key names it, so no insertion start is handed it and empties it.
        if (new_id != 0 && new_id <= KR_TBLAGENT_MAX_TBL_ID && !tbl_id_named(new_id))
            kr_tblagent_used_tbl_map[new_id] = 0;
        return 0;
    default:
        TA_ERR("TABLEAGENT_UNSUPPORTED krtableagent: Ignored operation%d\n", (int)(event & 0xFF));
        return 0;
    }
}

// Writes through kr_log_emit directly, so the agent's debug variable plays no part. The lookup
// key's entry is listed among the dov ids as 100.
void kr_tableagent_dump_tables(void)
{
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "krtableagent: Dumping Tables\n");
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "krtableagent: --------------\n");
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "krtableagent:\tDOV ID      Table ID\n");
    if (map_made)
        for (uint32_t k = kr_int32_list_find_next(&kr_tblagent_dov2tbl_map, 0); k != 0;
             k = kr_int32_list_find_next(&kr_tblagent_dov2tbl_map, k))
            kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "krtableagent: %10d %6d\n", (int)k, (int)kr_tableagent_get_tbl_id(k));
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "krtableagent:  Table ID   Used bit\n");
    for (uint32_t i = 1; i <= KR_TBLAGENT_MAX_TBL_ID; i++)
        kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "krtableagent: %5d %11d\n", (int)i, (int)kr_tblagent_used_tbl_map[i]);
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "krtableagent: Lookup table id %d\n", (int)kr_tableagent_get_lookup_tbl_id());
}
