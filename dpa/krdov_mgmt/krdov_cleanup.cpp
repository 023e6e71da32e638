// When the records of supervisors that went away are deleted, and how a
// record is carried over to the supervisor MAC that replaces its own.
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "krdov_internal.h"
#include "krlog.h"

// Sweeps unreachable supervisors' records out of dov_list and moves a record to a new supervisor
// MAC. Since the list key is the hash of the record's MAC, a move has to take the entry out under
// the old key and add it again under the new one. kr_remove_dov_config first marks a record
// unreachable and then runs the sweep that may delete it, so its caller must not use the record
// afterwards.
static void walk_trace(const char *fn, int line, const char *msg)
{
    KR_LOG(kr_debug_print_krdovinfo_api, kr_rix_rt_info.cache_debug ? KR_LVL_INFO : KR_LVL_DEBUG, "%s(%d) : %s", fn,
           line, msg);
}

// Removes the record of 'key' from the list and deletes it with its cache.
static void drop_record(uint32_t key, dov_info *info)
{
    kr_tableagent_notify(key, 6, 0);
    if (kr_int32_list_remove(&dov_list, key) != 0)
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, "DPADOV_INTERNAL_WARN Error in removing DOV info(hash %d)\n",
               (int)key);
    // Freed last, after the key has been taken off the list: a lookup by key hands out the stored
    // pointer itself.
    kr_dov_info_delete(info);
}

void kr_cleanup_unused_dovs(void)
{
    uint8_t pri[6], sec[6];
    kr_get_pri_dov_mac(pri);
    kr_get_sec_dov_mac(sec);
    char msg[96], s[18];
    uint32_t key = kr_int32_list_find_next(&dov_list, 0);
    while (key != 0) {
        snprintf(msg, sizeof msg, "Got hash %d\n", (int)key);
        walk_trace(__func__, __LINE__, msg);
        // Taken before the record can be dropped, so the walk does not step from a key that has
        // just left the list.
        uint32_t next = kr_int32_list_find_next(&dov_list, key);
        dov_info *info = kr_dov_info_by_key(key);
        if (info != nullptr) {
            snprintf(msg, sizeof msg, "Got DOV info for %s\n", kr_dov_mac_str(info->mac, s));
            walk_trace(__func__, __LINE__, msg);
            // Unreachable alone is not enough: the primary, the secondary and the configuration
            // owner keep their records while they are away.
            bool stale = info->state == KR_DOV_STATE_UNREACHABLE && memcmp(info->mac, pri, 6) != 0 &&
                         memcmp(info->mac, sec, 6) != 0 && !kr_dov_is_current_config_owner(info->mac);
            if (stale) {
                snprintf(msg, sizeof msg, "Removing a Stale DOV info %s\n", s);
                walk_trace(__func__, __LINE__, msg);
                drop_record(key, info);
            }
        }
        snprintf(msg, sizeof msg, "Set hash to next_hash(%d)\n", (int)next);
        walk_trace(__func__, __LINE__, msg);
        key = next;
    }
    walk_trace(__func__, __LINE__, "End of list\n");
}

void kr_remove_dov_config(dov_info *info)
{
    kr_declare_dov_conn_failure(info);
    kr_cleanup_unused_dovs();
}

int kr_dov_info_move(dov_info *info, kr_mac_t mac, uint32_t nodeid)
{
    if (info == nullptr) return -1;
    KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, "old_slot = %d, new_slot = %d\n", (int)info->slot_id,
           (int)nodeid);
    if (info->slot_id == nodeid && memcmp(info->mac, mac.b, 6) == 0) {
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, "Old and New SUP MAC,Slot equal, nothing to do\n");
        return 0;
    }
    uint32_t old_key = kr_get_mac_hash(kr_mac(info->mac)), new_key = kr_get_mac_hash(mac);
    // With equal keys, as when only the slot changes, the lookup would find 'info' itself and
    // delete the record being moved.
    if (new_key != old_key) {
        // A record of the new MAC's own would become unreachable: it goes.
        if (dov_info *other = kr_dov_info_by_key(new_key)) drop_record(new_key, other);
    }
    kr_table_agent_replace_dov_id_tbl_id_mapping(old_key, new_key);
    kr_int32_list_remove(&dov_list, old_key);
    // Needs both addresses, so it runs before the old one is overwritten.
    kr_update_dov_att_info_switchover(kr_mac(info->mac), mac);
    memcpy(info->mac, mac.b, 6);
    // Another supervisor's record now: its heartbeats number on their own.
    info->last_hb_req_id = 0;
    // The role passed is the record's own, so without force = 1 the call would return at once and
    // the new node ID would be lost.
    kr_update_dov_nodeid_info(info, info->role, 1, nodeid);
    if (kr_int32_list_add_data(&dov_list, new_key, &info) != 0)
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, "DPADOV_INTERNAL_ERR Could not list moved DOV info(hash %d)\n",
               (int)new_key);
    if (info->state != KR_DOV_STATE_UNREACHABLE) info->hb_credit = 7;
    memcpy(kr_rix_rt_info.cfg_owner_mac, mac.b, 6);
    kr_set_pri_dov_mac(mac.b);
    aipc_dump_dest_mac_tbl();
    aipc_mux_dump_debug();
    return 0;
}

void kr_dov_info_delete_test(void) { kr_dov_info_delete_all(); }
