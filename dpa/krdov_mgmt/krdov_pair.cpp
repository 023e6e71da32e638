// Two supervisors at once: the pair test, the designation of a master when
// they do not form a pair, the move of the configuration to the master, and
// the declaration of a supervisor's failure.
#include <cstdio>
#include <cstring>

#include "krdov_internal.h"
#include "krlog.h"

// Works out which of two supervisors is master and hands it the configuration. The pair decisions
// walk dov_list and weigh state and role, after kr_get_active_dov_connections has confirmed that
// exactly two are reachable. kr_designate_vpc_master chooses by role or MAC, fails a silent
// supervisor through kr_declare_dov_conn_failure, and calls kr_dov_switchover_cache if the master
// is online. Failing a record leaves it listed as unreachable; deleting it is a separate step.
#define PAIR_TRACE(...) KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, __VA_ARGS__)
#define PAIR_INFO(...) KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_INFO, __VA_ARGS__)
#define PAIR_ERR(...) KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, __VA_ARGS__)

// Visits every listed record in key order.
template <typename F> static void each_record(F &&visit)
{
    // Key 0 starts the walk and also ends it. The next key is looked up from the current one after
    // the visit, so a visitor must not delete records.
    for (uint32_t key = kr_int32_list_find_next(&dov_list, 0); key != 0; key = kr_int32_list_find_next(&dov_list, key))
        if (dov_info *info = kr_dov_info_by_key(key)) visit(info);
}

int kr_is_rix_in_vpc_mode(void)
{
    PAIR_TRACE("Check if you are in vPC mode\n");
    if (kr_rix_rt_info.mct_state != 1) {
        PAIR_TRACE("MCT not up\n");
        return 0;
    }
    int n = kr_get_active_dov_connections();
    if (n != 2) {
        PAIR_TRACE("no:of active dov conns not indicative of VPC conn %d\n", n);
        return 0;
    }
    bool master = false, slave = false;
    each_record([&](dov_info *i) {
        if (i->state == KR_DOV_STATE_UNREACHABLE) return;
        if (i->role == KR_DOV_ROLE_MASTER) master = true;
        if (i->role == KR_DOV_ROLE_SLAVE) slave = true;
    });
    if (master) PAIR_TRACE("Master found\n");
    if (slave) PAIR_TRACE("Slave found\n");
    // Both roles are needed: two reachable masters give 0.
    return master && slave ? 1 : 0;
}

void kr_exec_vpc_switchover_if_needed(void)
{
    PAIR_TRACE("Checking if vPC switchover is needed\n");
    if (kr_rix_rt_info.mct_state != 1 || kr_get_active_dov_connections() != 2) return;
    dov_info *master = nullptr, *slave = nullptr;
    each_record([&](dov_info *i) {
        if (i->role == KR_DOV_ROLE_MASTER) master = i;
        if (i->role == KR_DOV_ROLE_SLAVE) slave = i;
    });
    // The move goes ahead only if both are online and the owner check gives exactly 0 for the
    // slave and 1 for the master.
    if (slave == nullptr || kr_dov_config_owner_change_needed(slave->mac) != 0 ||
        slave->state != KR_DOV_STATE_MODINS_END || master == nullptr ||
        kr_dov_config_owner_change_needed(master->mac) != 1 || master->state != KR_DOV_STATE_MODINS_END)
        return;
    kr_dov_switchover_cache(master, 1);
}

void kr_declare_dov_conn_failure(dov_info *info)
{
    if (info == nullptr) return;
    char s[18], msg[64];
    snprintf(msg, sizeof msg, "Declaring DOV %s dead \n", kr_dov_mac_str(info->mac, s));
    KR_LOG(kr_debug_print_krdovinfo_api, kr_rix_rt_info.cache_debug ? KR_LVL_INFO : KR_LVL_DEBUG, "%s(%d) : %s",
           __func__, __LINE__, msg);
    // Kept because the next line overwrites it: a record that was already unreachable has its
    // entries cleared again, but the LACP and VLAN overlap work runs only on the change.
    uint32_t was = info->state;
    // From here on the active count leaves this supervisor out, also during the LACP pass below.
    info->state = KR_DOV_STATE_UNREACHABLE;
    kr_cleanup_dov_nodeid_info(info);
    kr_dov_clear_inband_entry(info->inband_mac);
    info->hb_credit = 0;
    kr_cleanup_dov_attach_info(kr_mac(info->mac));
    if (was != KR_DOV_STATE_UNREACHABLE) {
        kr_lacp_process_db();
        kr_cleanup_vlan_overlap_info(info);
    }
}

// Gives 0 when the active count is not two or when 'info' is the designated master, and -1
// otherwise, so the other supervisor's call gets -1 even though a master was chosen.
int kr_designate_vpc_master(dov_info *info)
{
    PAIR_INFO("Designating vPC Master\n");
    int n = kr_get_active_dov_connections();
    if (n != 2) {
        PAIR_TRACE("no:of active dov conns not indicative of VPC conn %d\n", n);
        return 0;
    }
    dov_info *d1 = nullptr, *d2 = nullptr;
    bool third = false;
    each_record([&](dov_info *i) {
        if (i->state == KR_DOV_STATE_UNREACHABLE || third) return;
        if (d1 == nullptr) d1 = i;
        else if (d2 == nullptr) d2 = i;
        else third = true;
    });
    if (third) {
        PAIR_ERR("DPADOV_INTERNAL_ERR Found more than 2 active DOVs, asserting now\n");
        return -1;
    }
    if (d1 == nullptr || d2 == nullptr || d1 == d2) {
        PAIR_ERR("DPADOV_INTERNAL_ERR DOV1 and DOV2 are equal, assert\n");
        return -1;
    }
    PAIR_INFO("Found 2 active dovs with role1 = %d, role2 = %d\n", (int)d1->role, (int)d2->role);
    dov_info *master = nullptr, *other = nullptr;
    // A single master by role wins. If both or neither have the role, the lower MAC does: of two
    // addresses that differ only in a last byte of 01 and 02, the one ending in 01.
    if (d1->role != d2->role && d1->role == KR_DOV_ROLE_MASTER) {
        master = d1;
        other = d2;
    } else if (d1->role != d2->role && d2->role == KR_DOV_ROLE_MASTER) {
        master = d2;
        other = d1;
    } else {
        int c = memcmp(d1->mac, d2->mac, 6);
        if (c < 0) {
            master = d1;
            other = d2;
        } else if (c > 0) {
            master = d2;
            other = d1;
        }
    }
    if (master != nullptr) {
        uint32_t now = kr_dov_now();
        // The sender of the heartbeat in hand is heard now, whatever its last
        // accepted one says: the other's heartbeats are refused until the
        // master's time is up, and its own stamp would fail it with the master.
        uint32_t d_master = now - master->last_hb_rcvd, d_other = other == info ? 0 : now - other->last_hb_rcvd;
        PAIR_INFO("HB Diffs : VPC Master (%p) (%d), Other DOV (%p) (%d)\n", static_cast<void *>(master),
                  (int)d_master, static_cast<void *>(other), (int)d_other);
        // Times are whole seconds. A master last heard at 100 stands at 103 (3) and is failed at
        // 104 (4). If the other one sent the heartbeat in hand, its own age is 0, so it takes
        // over.
        if (d_master > 3) {
            kr_declare_dov_conn_failure(master);
            if (d_other <= 3) {
                master = other;
                PAIR_INFO("Re designate vPC Master to %p\n", static_cast<void *>(master));
            } else {
                kr_declare_dov_conn_failure(other);
                master = nullptr;
            }
        }
    }
    if (master == nullptr || info != master) return -1;
    char s[18];
    PAIR_INFO("This DOV(%s) is the designated VPC Master\n", kr_dov_mac_str(master->mac, s));
    if (master->state == KR_DOV_STATE_MODINS_END) {
        PAIR_INFO("DOV is online, check if you need to switch caches\n");
        kr_dov_switchover_cache(master, 1);
    } else {
        PAIR_INFO("Designated VPC Master not online yet\n");
    }
    return 0;
}

// Gives 1 or 0, or -1 when no address can be had, so compare with 1: a plain truth test would take
// the error for active. 'mac' wins if both arguments are given.
int kr_is_dov_active(mts_msg_t *msg, const uint8_t *mac)
{
    uint8_t m[6];
    if (mac != nullptr) {
        memcpy(m, mac, 6);
    } else if (msg != nullptr) {
        if (mts_mac_saddr_get(msg, m) != 0) {
            PAIR_ERR("DPADOV_MTS_ERR mts_mac_saddr_get() failed \n");
            return -1;
        }
    } else {
        PAIR_ERR("DPADOV_NULL_ARG NULL Argument\n");
        return -1;
    }
    dov_info *info = kr_dov_info_lookup(m);
    int active = info != nullptr && info->state != KR_DOV_STATE_UNREACHABLE ? 1 : 0;
    char s[18];
    PAIR_TRACE("DOV for MAC %s is %s\n", kr_dov_mac_str(m, s), active ? "Active" : "Inactive");
    return active;
}

int kr_dov_in_reconn_mode(kr_mac_t mac)
{
    // An unknown MAC counts as not reconnecting.
    dov_info *info = kr_dov_info_lookup(mac.b);
    return info != nullptr && info->state == KR_DOV_STATE_MODINS_START ? 1 : 0;
}
