// Flow monitors: the monitor record and the per-table lists, the applied
// configurations hung on the policy entries, the verify-time checks that
// reserve what installation needs, install and uninstall at commit, and the
// four ways a monitor ends (delete, delayed delete, forced, immediate).
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krnf_cache.h"
#include "krnf_config.h"
#include "krnf_ager.h"

uint32_t kr_nf_mon_config_count[KR_NF_TRAFFIC_TYPES][KR_NF_DIRECTIONS];

#define NFCACHE_ERR(...) KR_LOG(kr_debug_print_krnetflow_cache, KR_LVL_LOG, __VA_ARGS__)
#define NFCACHE_TRACE(...) KR_LOG(kr_debug_print_krnetflow_cache, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kIngressParse = 0x7;

void *nf_alloc(uint64_t size)
{
    if (size == 0 || size > UINT32_MAX) return nullptr;
    void *p = kr_heap_alloc(kr_netflow_heap, (uint32_t)size);
    if (p != nullptr) memset(p, 0, (size_t)size);
    return p;
}

void nf_free(void *p)
{
    if (p != nullptr) kr_heap_free(kr_netflow_heap, p);
}

const char *name_of(const kr_nf_mont_t *m) { return m != nullptr ? m->name : ""; }

bool same_config(const kr_nf_applied_cfg_t *a, kr_nf_mont_t *m, uint32_t traffic, uint32_t direction, uint32_t ltl)
{
    return a->monitor == m && a->traffic == traffic && a->direction == direction && a->ltl == ltl;
}

// The stage bit of a direction on a port, with its parse flags when set.
void port_stage_bit(kr_port_entry_t *port, uint32_t direction, bool on, const char *fn)
{
    if (direction > 1) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Invalid traffic direction %d", fn, (int)direction);
        return;
    }
    const bool in = direction == 0;
    std::atomic_ref<uint32_t> stages(in ? port->ingress_stages : port->egress_stages);
    const uint32_t bit = 1u << (in ? KR_NF_STAGE_INGRESS : KR_NF_STAGE_EGRESS);
    if (!on) {
        stages.fetch_and(~bit, std::memory_order_relaxed);
        return;
    }
    std::atomic_ref<uint32_t>(in ? port->ingress_parse : port->egress_parse)
        .fetch_or(kIngressParse, std::memory_order_relaxed);
    stages.fetch_or(bit, std::memory_order_relaxed);
}

bool table_is_active(uint32_t table_id)
{
    return std::atomic_ref<kr_nf_port_policy_t *>(kr_nf_port_policy_table_active).load(std::memory_order_relaxed) ==
           kr_nf_policy_entry(table_id, 0);
}

// The slot of the entry and the session's count for it; a missing array
// with a non-zero installed count is repaired. The entry's own count, not
// the session's, is what the array must agree with: a session's count can
// be ahead by the reservations it made.
bool slot_of(uint32_t table_id, uint32_t ltl, uint32_t direction, uint32_t traffic, kr_nf_pol_inst_t *inst,
             const kr_nf_mont_t *monitor, kr_nf_applied_cfg_t ***cfg, uint8_t **count, const char *fn)
{
    kr_nf_port_policy_t *entry = kr_nf_policy_entry(table_id, ltl);
    *cfg = kr_nf_get_policy_cfg(entry, direction, traffic);
    uint8_t *own = kr_nf_get_policy_count(entry, direction, traffic);
    if (*cfg == nullptr || own == nullptr) return false;
    if (**cfg == nullptr && *own != 0) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Null installed monitor list with non-zero installed monitor count of %u "
                    "indicates an inconsistency for LTL %u in table_id %u; monitor_id: %u, direction: %u, "
                    "traffic_type: %u",
                    fn, (unsigned)*own, (unsigned)ltl, (unsigned)table_id,
                    (unsigned)(inst != nullptr ? inst->monitor_id : monitor != nullptr ? monitor->monitor_id : 0),
                    (unsigned)direction, (unsigned)traffic);
        *own = 0;
    }
    if (count != nullptr) *count = own;
    return true;
}

// The applied-list element moves with its entry when an array is rebuilt.
void relink(kr_nf_applied_cfg_t *from, kr_nf_applied_cfg_t *to)
{
    kr_list_t *list = from->link.list;
    memcpy(static_cast<void *>(to), from, sizeof *to);
    memset(&to->link, 0, sizeof to->link);
    if (list == nullptr) return;
    kr_list_insert_element(list, &from->link, &to->link);
    to->link.data = to;
    kr_list_remove_element(list, &from->link);
}

uint32_t uninstall(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor, bool *deleted);

}  // namespace

// ---- Small checks ----------------------------------------------------------------------------------

uint32_t xty_interface_is_valid(uint64_t binding)
{
    const uint32_t ltl = (uint32_t)binding;
    const uint32_t type = (uint32_t)((binding >> 32) & 0xFF);
    if (type != 1) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Ifindex to LTL conversion incorrect: Type[%d]", __func__, (int)type);
        return 0;
    }
    return ltl < KR_NF_LTLS ? 1 : 0;
}

uint32_t xty_traffic_type_is_valid(uint32_t type) { return type >= 1 && type <= 4 ? 1 : 0; }
uint32_t xty_direction_is_valid(uint32_t direction) { return direction <= 1 ? 1 : 0; }

const char *xty_traffic_type_to_string(uint32_t type)
{
    static const char *const names[] = {"Invalid", "ip", "ipv6", "mpls", "layer2"};
    return type < 5 ? names[type] : "Invalid";
}

uint32_t xty_mon_in_use(const kr_nf_mont_t *monitor)
{
    return monitor != nullptr && monitor->applied_cfgs.count != 0 ? 1 : 0;
}

uint32_t kr_nf_read_lock(kr_nf_port_policy_t *entry)
{
    vmk_SpinlockReadLock(entry->lock);
    return 1;
}
uint32_t kr_nf_read_unlock(kr_nf_port_policy_t *entry)
{
    vmk_SpinlockReadUnlock(entry->lock);
    return 1;
}
uint32_t kr_nf_write_lock(kr_nf_port_policy_t *entry)
{
    vmk_SpinlockWriteLock(entry->lock);
    return 1;
}
uint32_t kr_nf_write_unlock(kr_nf_port_policy_t *entry)
{
    vmk_SpinlockWriteUnlock(entry->lock);
    return 1;
}

// ---- The monitor record ----------------------------------------------------------------------------

kr_nf_mont_t *kr_get_nf_mon(uint32_t table_id, uint32_t monitor_id)
{
    if (table_id >= KR_NF_TABLES) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid table id %d", __func__, (int)table_id);
        return nullptr;
    }
    for (kr_list_element_t *e = kr_nf_monitor_list[table_id].head; e != nullptr; e = e->next) {
        auto *m = static_cast<kr_nf_mont_t *>(e->data);
        if (m->monitor_id == monitor_id) return m;
    }
    return nullptr;
}

uint32_t kr_nf_monitor_create(uint32_t table_id, kr_nf_mont_t **out, const uint8_t *rec)
{
    if (out != nullptr) *out = nullptr;
    if (table_id >= KR_NF_TABLES || out == nullptr || rec == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid table id %d", __func__, (int)table_id);
        return KR_NF_MON_FAIL;
    }
    auto *m = static_cast<kr_nf_mont_t *>(nf_alloc(sizeof(kr_nf_mont_t)));
    if (m == nullptr) {
        NFCACHE_ERR("NFCACHE_NO_MEM %s: Malloc failure for kr_nf_mont_t", __func__);
        return KR_NF_MON_FAIL;
    }
    if (kr_list_create(&m->applied_cfgs, 0, "Applied cfg list", 0) == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: List create failed", __func__);
        nf_free(m);
        return KR_NF_MON_FAIL;
    }
    kr_list_t *list = &kr_nf_monitor_list[table_id];
    if ((list->flags & KR_LIST_VALID) == 0) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Add monitor to monitor list failed", __func__);
        kr_list_destroy(&m->applied_cfgs);
        nf_free(m);
        return KR_NF_MON_FAIL;
    }
    m->link.data = m;
    kr_list_insert_element(list, list->tail, &m->link);
    memcpy(m->name, rec, KR_NF_MON_NAME_SIZE - 1);
    memcpy(m->description, rec + 64, KR_NF_MON_NAME_SIZE - 1);
    m->monitor_id = kr_get_le32(rec + 128);
    m->cache_size = kr_get_le32(rec + 132);
    m->cache_type = kr_get_le32(rec + 136);
    *out = m;
    return KR_NF_OK;
}

// ---- The applied list --------------------------------------------------------------------------------

uint32_t kr_nf_mon_config_lookup(kr_nf_mont_t *monitor, const kr_nf_applied_cfg_t *entry,
                                 kr_nf_applied_cfg_t **found)
{
    if (found != nullptr) *found = nullptr;
    if (monitor == nullptr || entry == nullptr) return KR_NF_MON_NOT_FOUND;
    for (kr_list_element_t *e = monitor->applied_cfgs.head; e != nullptr; e = e->next) {
        auto *a = static_cast<kr_nf_applied_cfg_t *>(e->data);
        if (same_config(a, entry->monitor, entry->traffic, entry->direction, entry->ltl)) {
            if (found != nullptr) *found = a;
            return KR_NF_MON_FOUND;
        }
    }
    return KR_NF_MON_NOT_FOUND;
}

uint32_t xty_mon_add_applied_config_entry(kr_nf_mont_t *monitor, kr_nf_applied_cfg_t *entry)
{
    if (kr_nf_mon_config_lookup(monitor, entry, nullptr) == KR_NF_MON_FOUND) return 1;
    if (monitor->applied_cfgs.actions->enqueue(&monitor->applied_cfgs, &entry->link, entry) == 0) return 0;
    NFCACHE_TRACE("Added applied config to Monitor: %u\n", (unsigned)monitor->monitor_id);
    return 1;
}

uint32_t xty_mon_remove_applied_config_entry(kr_nf_mont_t *monitor, kr_nf_applied_cfg_t *entry)
{
    kr_nf_applied_cfg_t *found = nullptr;
    if (kr_nf_mon_config_lookup(monitor, entry, &found) != KR_NF_MON_FOUND) return 1;
    if (monitor->applied_cfgs.actions->remove(&monitor->applied_cfgs, &found->link, found) == nullptr) return 0;
    NFCACHE_TRACE("Removed applied config to Monitor: %u\n", (unsigned)monitor->monitor_id);
    return 1;
}

uint32_t xty_mon_sb_search_configs(kr_nf_applied_cfg_t *array, kr_nf_applied_cfg_t **match, kr_nf_mont_t *monitor,
                                   uint32_t count)
{
    if (monitor == nullptr || match == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid arguments; cfg_match: %p, nf_mon: %p", __func__, (void *)match,
                    (void *)monitor);
        return KR_NF_MON_INV_ARG;
    }
    *match = nullptr;
    if (count != 0 && array == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid config list and counter pair; config: %p, counter: %u", __func__,
                    (void *)array, (unsigned)count);
        return KR_NF_MON_INV_ARG;
    }
    for (uint32_t i = 0; i < count; i++) {
        if (array[i].monitor == monitor) {
            array[i].state = 1;
            *match = &array[i];
            return KR_NF_MON_FOUND;
        }
    }
    return KR_NF_MON_NOT_FOUND;
}

// ---- Checks at verify --------------------------------------------------------------------------------

uint32_t xty_mon_check_interface_config(uint32_t table_id, kr_nf_pol_inst_t *inst, kr_nf_pol_intf_t *intf,
                                        kr_nf_ses_intf_t *ses_intf)
{
    if (inst == nullptr || intf == nullptr || ses_intf == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid arguments; nf_pol: %p, nf_intf: %p, ses_intf: %p", __func__,
                    (void *)inst, (void *)intf, (void *)ses_intf);
        return KR_NF_MON_INV_ARG;
    }
    if (intf->ltl >= KR_NF_LTLS) return KR_NF_MON_INV_ARG;
    kr_nf_applied_cfg_t **cfg = nullptr;
    uint8_t *own = nullptr;
    uint8_t *count = kr_nf_get_policy_count_verify(ses_intf, intf->direction, intf->traffic);
    if (count == nullptr ||
        !slot_of(table_id, intf->ltl, intf->direction, intf->traffic, inst, nullptr, &cfg, &own, __func__))
        return KR_NF_MON_INV_ARG;
    kr_nf_mont_t *m = table_id < KR_NF_TABLES ? kr_get_nf_mon(table_id, inst->monitor_id) : nullptr;
    kr_nf_applied_cfg_t *match = nullptr;
    if (m != nullptr && xty_mon_sb_search_configs(*cfg, &match, m, *own) == KR_NF_MON_FOUND) {
        intf->already_applied = 1;
        return KR_NF_MON_OK;
    }
    intf->already_applied = 0;
    return *count != 0 ? KR_NF_MON_SLOT_TAKEN : KR_NF_MON_OK;
}

uint32_t kr_nf_monitor_install_check(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor,
                                     kr_nf_ses_intf_t *ses_intf)
{
    if (intf == nullptr || monitor == nullptr) return KR_NF_MON_INV_ARG;
    if (intf->ltl >= KR_NF_LTLS) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: '%s' could not get policy for LTL %d.", __func__, monitor->name,
                    (int)intf->ltl);
        return KR_NF_MON_NO_MEM;
    }
    kr_nf_applied_cfg_t **cfg = nullptr;
    uint8_t *count = kr_nf_get_policy_count_verify(ses_intf, intf->direction, intf->traffic);
    if (count == nullptr ||
        !slot_of(table_id, intf->ltl, intf->direction, intf->traffic, nullptr, monitor, &cfg, nullptr, __func__))
        return KR_NF_MON_INV_ARG;
    NFCACHE_TRACE("#Counters currently installed: %d\n", (int)*count);
    if (*count != 0) return KR_NF_MON_SLOT_TAKEN;
    auto *block = static_cast<kr_nf_applied_cfg_t *>(nf_alloc(sizeof(kr_nf_applied_cfg_t)));
    if (block == nullptr) {
        NFCACHE_ERR("NFCACHE_NO_MEM %s: Config malloc failure for mon[%s] ltl[%d]", __func__, monitor->name,
                    (int)intf->ltl);
        return KR_NF_MON_NO_MEM;
    }
    // A second check of the same entry replaces its reservation.
    nf_free(intf->rsvd_cfg);
    intf->rsvd_cfg = block;
    intf->rsvd_entry = block;
    (*count)++;
    return KR_NF_MON_OK;
}

uint32_t kr_nf_monitor_uninstall_check(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor,
                                       kr_nf_ses_intf_t *ses_intf)
{
    if (intf == nullptr) return KR_NF_MON_INV_ARG;
    if (monitor == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Monitor[%s] for LTL[%d] does not exist", __func__, "", (int)intf->ltl);
        return KR_NF_MON_INV_ARG;
    }
    if (intf->ltl >= KR_NF_LTLS) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: '%s' could not get policy for LTL %d.", __func__, monitor->name,
                    (int)intf->ltl);
        return KR_NF_MON_INV_ARG;
    }
    if (!xty_traffic_type_is_valid(intf->traffic)) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Invalid traffic type [%d] for mon [%s]", __func__, (int)intf->traffic,
                    monitor->name);
        return KR_NF_MON_INV_ARG;
    }
    const kr_nf_applied_cfg_t key{1, intf->ltl, {}, intf->traffic, intf->direction, monitor};
    if (kr_nf_mon_config_lookup(monitor, &key, nullptr) != KR_NF_MON_FOUND) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: NF policy for mon[%s] ltl[%d] not found on applied_cfg_list", __func__,
                    monitor->name, (int)intf->ltl);
        return KR_NF_MON_NOT_FOUND;
    }
    kr_nf_applied_cfg_t **cfg = nullptr;
    uint8_t *own = nullptr;
    uint8_t *count = kr_nf_get_policy_count_verify(ses_intf, intf->direction, intf->traffic);
    if (count == nullptr ||
        !slot_of(table_id, intf->ltl, intf->direction, intf->traffic, nullptr, monitor, &cfg, &own, __func__)) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: NF policy [%p] counter [%p] invalid", __func__, (void *)cfg,
                    (void *)count);
        return KR_NF_MON_INV_ARG;
    }
    if (*cfg == nullptr || *count == 0 || *own == 0) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Trying to remove mon[%s] from ltl[%d] but doesnt exist", __func__,
                    monitor->name, (int)intf->ltl);
        return KR_NF_MON_NOT_FOUND;
    }
    uint32_t at = *own;
    for (uint32_t i = 0; i < *own; i++)
        if (same_config(&(*cfg)[i], monitor, intf->traffic, intf->direction, intf->ltl)) at = i;
    if (at == *own) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: NF policy for mon[%s] ltl[%d] not found on port entry", __func__,
                    monitor->name, (int)intf->ltl);
        return KR_NF_MON_NOT_FOUND;
    }
    nf_free(intf->rsvd_cfg);
    intf->rsvd_cfg = nullptr;
    intf->rsvd_entry = nullptr;
    if (*own > 1) {
        // Only the size is reserved here; the entries are copied at commit,
        // when the array can no longer change under the copy.
        auto *block = static_cast<kr_nf_applied_cfg_t *>(nf_alloc((uint64_t)(*own - 1) * sizeof(kr_nf_applied_cfg_t)));
        if (block == nullptr) {
            NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Config malloc failure for mon[%s] ltl[%d]", __func__, monitor->name,
                        (int)intf->ltl);
            return KR_NF_MON_NO_MEM;
        }
        intf->rsvd_cfg = block;
    }
    (*count)--;
    return KR_NF_MON_OK;
}

// ---- Install and uninstall at commit -------------------------------------------------------------------

uint32_t kr_nf_monitor_install(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor)
{
    if (intf == nullptr || monitor == nullptr) return KR_NF_MON_INV_ARG;
    if (kr_nf_port_policy_table_active == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Cannot fetch active policy table ", __func__);
        return KR_NF_MON_NO_MEM;
    }
    if (kr_nf_policy_entry(table_id, 0) == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Cannot fetch policy table for id %d ", __func__, (int)table_id);
        return KR_NF_MON_NO_MEM;
    }
    const bool active = table_is_active(table_id);
    if (active) NFCACHE_TRACE("%s: Active table is same as new table: no action\n", __func__);
    kr_port_entry_t *port = intf->ltl < KR_NF_LTLS ? kr_get_valid_port_entry(intf->ltl) : nullptr;
    if (port == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: '%s' could not get port entry for LTL %d table_id (%d).", __func__,
                    monitor->name, (int)intf->ltl, (int)table_id);
        return KR_NF_MON_NO_MEM;
    }
    kr_nf_applied_cfg_t **cfg = nullptr;
    uint8_t *count = nullptr;
    if (!slot_of(table_id, intf->ltl, intf->direction, intf->traffic, nullptr, monitor, &cfg, &count, __func__))
        return KR_NF_MON_INV_ARG;
    kr_nf_applied_cfg_t *match = nullptr;
    const uint32_t r = xty_mon_sb_search_configs(*cfg, &match, monitor, *count);
    if (r == KR_NF_MON_INV_ARG || r == KR_NF_MON_FOUND) return r;
    // A slot holds one monitor: the array put in is the one-entry block of
    // the check, which must not stand for a longer array.
    if (*count != 0) return KR_NF_MON_SLOT_TAKEN;
    kr_nf_applied_cfg_t *array = intf->rsvd_cfg, *entry = intf->rsvd_entry;
    intf->rsvd_cfg = intf->rsvd_entry = nullptr;
    if (array == nullptr || entry == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Config malloc failure for mon[%s] ltl[%d]", __func__, monitor->name,
                    (int)intf->ltl);
        nf_free(array);
        return KR_NF_MON_NO_MEM;
    }
    entry->state = 1;
    entry->ltl = intf->ltl;
    entry->direction = intf->direction;
    entry->traffic = intf->traffic;
    entry->monitor = monitor;
    if (xty_mon_add_applied_config_entry(monitor, entry) == 0) {
        nf_free(array);
        return KR_NF_MON_NO_MEM;
    }
    kr_nf_mon_config_count[intf->traffic][intf->direction]++;
    kr_nf_port_policy_t *pe = kr_nf_policy_entry(table_id, intf->ltl);
    kr_nf_write_lock(pe);
    kr_nf_applied_cfg_t *old = *cfg;
    *cfg = array;
    if (*count == 0 && active) port_stage_bit(port, intf->direction, true, __func__);
    (*count)++;
    kr_nf_write_unlock(pe);
    nf_free(old);
    return KR_NF_MON_OK;
}

namespace {

uint32_t uninstall(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor, bool *deleted)
{
    *deleted = false;
    if (kr_nf_port_policy_table_active == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Cannot fetch active policy table ", "kr_nf_monitor_uninstall");
        return KR_NF_MON_NO_MEM;
    }
    if (kr_nf_policy_entry(table_id, 0) == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Cannot fetch policy table for id %d ", "kr_nf_monitor_uninstall",
                    (int)table_id);
        return KR_NF_MON_NO_MEM;
    }
    const bool active = table_is_active(table_id);
    kr_port_entry_t *port = intf->ltl < KR_NF_LTLS ? kr_get_valid_port_entry(intf->ltl) : nullptr;
    if (port == nullptr)
        NFCACHE_ERR("NFCACHE_INTERNAL_MSG %s: '%s' could not get port entry for LTL %d table_id[%d].",
                    "kr_nf_monitor_uninstall", name_of(monitor), (int)intf->ltl, (int)table_id);
    if (monitor == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Monitor[%s] for LTL[%d] does not exist", "kr_nf_monitor_uninstall", "",
                    (int)intf->ltl);
        return KR_NF_MON_INV_ARG;
    }
    if (intf->ltl >= KR_NF_LTLS || !xty_traffic_type_is_valid(intf->traffic) ||
        !xty_direction_is_valid(intf->direction)) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: '%s' could not get policy for LTL %d.", "kr_nf_monitor_uninstall",
                    monitor->name, (int)intf->ltl);
        return KR_NF_MON_INV_ARG;
    }
    kr_nf_applied_cfg_t **cfg = nullptr;
    uint8_t *count = nullptr;
    if (!slot_of(table_id, intf->ltl, intf->direction, intf->traffic, nullptr, monitor, &cfg, &count,
                 "kr_nf_monitor_uninstall")) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: NF policy [%p] counter [%p] invalid", "kr_nf_monitor_uninstall",
                    (void *)cfg, (void *)count);
        return KR_NF_MON_INV_ARG;
    }
    uint32_t at = *count;
    for (uint32_t i = 0; *cfg != nullptr && i < *count; i++)
        if (same_config(&(*cfg)[i], monitor, intf->traffic, intf->direction, intf->ltl)) at = i;
    if (*cfg == nullptr || at == *count) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: NF policy for mon[%s] ltl[%d] not found on port entry",
                    "kr_nf_monitor_uninstall", monitor->name, (int)intf->ltl);
        return KR_NF_MON_NOT_FOUND;
    }
    kr_nf_applied_cfg_t *array = nullptr;
    if (*count > 1) {
        array = intf->rsvd_cfg;
        intf->rsvd_cfg = nullptr;
        if (array == nullptr) {
            NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Config malloc failure for mon[%s] ltl[%d]", "kr_nf_monitor_uninstall",
                        monitor->name, (int)intf->ltl);
            return KR_NF_MON_NO_MEM;
        }
    }
    uint32_t &mcount = kr_nf_mon_config_count[intf->traffic][intf->direction];
    if (mcount > 0)
        mcount--;
    else if (kr_assert_bad("kr_nf_mon_config_count[lookup_config.traffic] [lookup_config.direction] > 0", __FILE__,
                           __LINE__))
        NFCACHE_ERR("NFCACHE_INTERNAL_MSG %s %d: KR_ASSERT FAILURE", "kr_nf_monitor_uninstall", __LINE__);

    kr_nf_port_policy_t *pe = kr_nf_policy_entry(table_id, intf->ltl);
    kr_nf_write_lock(pe);
    kr_nf_applied_cfg_t *old = *cfg;
    const uint32_t n = *count;
    if (n == 1 && active && port != nullptr) port_stage_bit(port, intf->direction, false, "kr_nf_monitor_uninstall");
    // The removed entry leaves the monitor's list before its array goes; the
    // others move into the new array, the last into the removed one's place.
    xty_mon_remove_applied_config_entry(monitor, &old[at]);
    for (uint32_t k = 0; array != nullptr && k + 1 < n; k++) relink(&old[k == at ? n - 1 : k], &array[k]);
    *count = (uint8_t)(n - 1);
    *cfg = array;
    nf_free(old);
    if (intf->immediate == 0 && !xty_mon_in_use(monitor)) {
        monitor->delayed_delete = 1;
        NFCACHE_TRACE("Vmotion triggered delete on Monitor [%s]\n", monitor->name);
    } else {
        monitor->delayed_delete = 0;
    }
    kr_nf_monitor_cleanup(monitor);
    kr_nf_mont_t *m = monitor;
    *deleted = kr_nf_monitor_delete(table_id, &m) == KR_NF_MON_OK;
    kr_nf_write_unlock(pe);
    return KR_NF_MON_OK;
}

}  // namespace

uint32_t kr_nf_monitor_uninstall(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor)
{
    if (intf == nullptr) return KR_NF_MON_INV_ARG;
    bool deleted = false;
    return uninstall(table_id, intf, monitor, &deleted);
}

// ---- The ends of a monitor ---------------------------------------------------------------------------------

uint32_t kr_nf_monitor_cleanup(kr_nf_mont_t *monitor)
{
    if (monitor == nullptr) return KR_NF_MON_INV_ARG;
    if (xty_mon_in_use(monitor)) {
        NFCACHE_TRACE("Monitor [%s] still in use. Skipping cleanup\n", monitor->name);
        return KR_NF_MON_IN_USE;
    }
    if (monitor->delayed_delete) {
        NFCACHE_TRACE("Monitor [%s] flaged for vmotion. Skipping cleanup\n", monitor->name);
        return KR_NF_MON_IN_USE;
    }
    NFCACHE_TRACE("Removing mon[%s] not used by any port\n", monitor->name);
    if (kr_nf_build_delete(&monitor->build) != 0) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: '%s' cound not delete xty build", __func__, monitor->name);
        kr_assert_bad("FALSE", __FILE__, __LINE__);
    }
    // Without a cache the definition is still the monitor's own.
    if (monitor->cache == nullptr) {
        if (monitor->fd != nullptr) flow_def_delete(&monitor->fd);
        return KR_NF_MON_OK;
    }
    const uint32_t r = xty_cache_delete(&monitor->cache);
    if (r == XTY_STATUS_LOCKED)
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: '%s' could not delete cache - locked entries exist", __func__,
                    monitor->name);
    else if (r != 0)
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: '%s' could not delete cache - status %d", __func__, monitor->name, (int)r);
    else
        monitor->fd = nullptr;
    return r;
}

uint32_t kr_nf_monitor_delete(uint32_t table_id, kr_nf_mont_t **pm)
{
    if (pm == nullptr || *pm == nullptr) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: could not be deleted.", __func__);
        return KR_NF_MON_INV_ARG;
    }
    kr_nf_mont_t *m = *pm;
    if (xty_mon_in_use(m)) {
        NFCACHE_TRACE("Monitor [%s] still in use. Skipping delete\n", m->name);
        return KR_NF_MON_IN_USE;
    }
    if (m->delayed_delete) {
        NFCACHE_TRACE("Monitor [%s] flaged for vmotion. Putting monitor in delete list\n", m->name);
        return KR_NF_MON_IN_USE;
    }
    if (m->link.list != nullptr) kr_list_remove_element(m->link.list, &m->link);
    (void)table_id;
    // What a monitor still holds when it was never cleaned up goes with it.
    kr_nf_build_delete(&m->build);
    if (m->cache == nullptr && m->fd != nullptr) flow_def_delete(&m->fd);
    m->fd = nullptr;
    kr_list_destroy(&m->applied_cfgs);
    NFCACHE_TRACE(" '%s' deleted.\n", m->name);
    nf_free(m);
    *pm = nullptr;
    return KR_NF_MON_OK;
}

uint32_t kr_nf_monitor_delete_forced(uint32_t table_id, kr_nf_mont_t *monitor)
{
    if (monitor == nullptr) return KR_NF_MON_INV_ARG;
    auto *intf = static_cast<kr_nf_pol_intf_t *>(nf_alloc(sizeof(kr_nf_pol_intf_t)));
    if (intf == nullptr) {
        NFCACHE_ERR("NFCACHE_NO_MEM %s: Could not grab session 0 for deleting monitors", __func__);
        return KR_NF_MON_FAIL;
    }
    auto *ses = static_cast<kr_nf_ses_intf_t *>(nf_alloc(sizeof(kr_nf_ses_intf_t)));
    if (ses == nullptr) {
        NFCACHE_ERR("NFCACHE_NO_MEM %s: Malloc failure: Error allocation kr_nf_ses_intf_t.", __func__);
        nf_free(intf);
        return KR_NF_MON_NO_MEM;
    }
    NFCACHE_TRACE("Deleting monitor %s\n", monitor->name);
    bool deleted = false;
    // The next entry is taken first: the uninstall frees the current one,
    // and the last one the monitor itself.
    for (kr_list_element_t *e = monitor->applied_cfgs.head; e != nullptr && !deleted;) {
        kr_list_element_t *next = e->next;
        auto *a = static_cast<kr_nf_applied_cfg_t *>(e->data);
        NFCACHE_TRACE("Deleting from LTL[%d] Dir[%d] Traffic[%d]\n", (int)a->ltl, (int)a->direction, (int)a->traffic);
        memset(static_cast<void *>(intf), 0, sizeof *intf);
        intf->ltl = a->ltl;
        intf->direction = a->direction;
        intf->traffic = a->traffic;
        intf->intf_type = 1;
        intf->immediate = 1;
        memset(static_cast<void *>(ses), 0, sizeof *ses);
        ses->ltl = a->ltl;
        kr_nf_set_intf_policy_count(table_id, ses);
        if (kr_nf_monitor_uninstall_check(table_id, intf, monitor, ses) != KR_NF_MON_OK) {
            NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Error checking deleting monitor %s from ltl %d", __func__,
                        monitor->name, (int)intf->ltl);
            // Left on the list: the monitor cannot go.
            e = next;
            continue;
        }
        const uint32_t ltl = intf->ltl;
        if (uninstall(table_id, intf, monitor, &deleted) != KR_NF_MON_OK) {
            NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Error deleting monitor %s from ltl %d table_id[%d]", __func__,
                        monitor->name, (int)ltl, (int)table_id);
            nf_free(intf->rsvd_cfg);
            intf->rsvd_cfg = nullptr;
        }
        e = next;
    }
    if (!deleted && !xty_mon_in_use(monitor)) {
        monitor->delayed_delete = 0;
        kr_nf_monitor_cleanup(monitor);
        kr_nf_mont_t *m = monitor;
        kr_nf_monitor_delete(table_id, &m);
    }
    nf_free(ses);
    nf_free(intf);
    return KR_NF_MON_OK;
}

uint32_t kr_nf_monitor_immediate_delete(uint32_t monitor_id)
{
    NFCACHE_TRACE("%s: monitor_id: %u\n", __func__, (unsigned)monitor_id);
    const uint32_t table_id = kr_nf_get_lookup_table_id();
    if (table_id >= KR_NF_TABLES) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid table id %u", __func__, (unsigned)table_id);
        return KR_NF_MON_NO_MEM;
    }
    NFCACHE_TRACE("%s: table_id: %u\n", __func__, (unsigned)table_id);
    kr_nf_mont_t *m = kr_get_nf_mon(table_id, monitor_id);
    if (m == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid monitor id %u", __func__, (unsigned)monitor_id);
        return KR_NF_MON_NO_MEM;
    }
    if (xty_mon_in_use(m)) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Monitor %s is still in use", __func__, m->name);
        return KR_NF_MON_FAIL;
    }
    if (m->cache != nullptr && xty_cache_is_being_deleted(m->cache)) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: Monitor %s and its cache are already being deleted", __func__, m->name);
        return KR_NF_MON_FAIL;
    }
    m->delayed_delete = 0;
    if (m->cache != nullptr) m->cache->delayed_delete = 0;
    kr_nf_monitor_cleanup(m);
    kr_nf_monitor_delete(table_id, &m);
    return KR_NF_MON_OK;
}
