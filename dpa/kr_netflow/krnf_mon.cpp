// The id maps, configuration records and monitor table.
#include "krnf_mon.h"

#include <cstdio>
#include <cstring>

#include "flow_checks.h"
#include "flow_def_alternate.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "tlv_utils.h"   // kr_debug_print_misc

// Tracks the flow monitors of each config table in two structures: a hash that admits monitor ids
// up to a limit, and a list of installed monitor records. An id is taken from the map first, and a
// record is created under a unique name and then filled in by the caller. Tearing one down runs
// the other way: kr_nf_mon_cleanup frees the objects the record points to, then
// kr_nf_dpa_mon_delete unlinks and frees the record and returns its id to the map. Both of these
// refuse a monitor that still has references. The maps and lists are global arrays indexed by
// table id, so entry points that take a table check it against KR_NF_CONF_TABLES before indexing.
#define MON_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_LOG, __VA_ARGS__)
#define MON_DBG(...) KR_LOG(kr_debug_print_misc, KR_LVL_DEBUG, __VA_ARGS__)
#define MON_INFO(...) KR_LOG(kr_debug_print_misc, KR_LVL_INFO, __VA_ARGS__)
#define MAP_ERR(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_LOG, __VA_ARGS__)
#define MAP_DBG(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_DEBUG, __VA_ARGS__)

// The count is kept beside the hash because the limit on ids is enforced from it. A null hash
// means the map is not set up: look-ups then answer 0 and allocations are refused.
nf_mon_map_t nf_mon_map[KR_NF_CONF_TABLES];
kr_list_t kr_nf_dpa_mon_list[KR_NF_CONF_TABLES];

namespace {

constexpr uint32_t kMapBuckets = 64;
constexpr uint32_t kDefaultExporter = 0;   // the owner of the agent's exporters

// Example: the global id 0x0000000100000007 gives 7, which serves as both the key in the map and
// the local id.
uint32_t low_word(uint64_t id) { return (uint32_t)(id & 0xFFFFFFFFu); }

// The element is embedded in the monitor, and its data pointer leads back to that same record, as
// kr_nf_dpa_mon_create enqueues it.
kr_nf_dpa_mon_t *mon_of(kr_list_element_t *e) { return static_cast<kr_nf_dpa_mon_t *>(e->data); }

}  // namespace

// ---- Set-up and tear-down -------------------------------------------------------------

int kr_nf_map_create(kr_mempool_t *pool)
{
    for (uint32_t t = 0; t < KR_NF_CONF_TABLES; t++) {
        nf_mon_map[t].hash = kr_int32hash_tbl_create(kr_agent_heap, kMapBuckets, nullptr, 4, pool);
        nf_mon_map[t].count = 0;
        if (nf_mon_map[t].hash == nullptr) {
            MAP_ERR("DPANF_INTERNAL_ERR NF creating nf map failed\n");
            // Undoes the tables made so far. The ones not reached still have a null hash, which
            // the destroy skips.
            kr_nf_map_destroy();
            return -1;
        }
    }
    return 0;
}

void kr_nf_map_destroy(void)
{
    // Clearing the hash makes a second call harmless, which matters because a failed
    // kr_nf_map_create has already run this before the agent's exit runs it again.
    for (nf_mon_map_t &m : nf_mon_map) {
        if (m.hash != nullptr) kr_int32hash_tbl_destroy(m.hash);
        m.hash = nullptr;
        m.count = 0;
    }
}

int kr_nf_dpa_mon_list_create(void)
{
    // The limit given here is the one kr_nf_dpa_mon_create later reads back as list.max.
    for (kr_list_t &l : kr_nf_dpa_mon_list)
        if (kr_list_create(&l, KR_NF_MAX_MONITORS, "KR nf DPA monitor List", 0) == nullptr) {
            kr_nf_dpa_mon_list_destroy();
            return -1;
        }
    return 0;
}

void kr_nf_dpa_mon_list_destroy(void)
{
    // The valid flag tells made lists from those a failed creation never reached. Monitors should
    // be gone by now: kr_nf_agent_exit runs kr_nf_dpa_cleanup_config on each table before the
    // lists go.
    for (kr_list_t &l : kr_nf_dpa_mon_list)
        if ((l.flags & KR_LIST_VALID) != 0) kr_list_destroy(&l);
}

// ---- Id map ------------------------------------------------------------------------------

uint32_t kr_nf_map_get_lmon_id(uint64_t global_id, uint32_t table)
{
    if (table >= KR_NF_CONF_TABLES) {
        MAP_ERR("DPANF_INVALID_ARG %s: Got table id %d\n", __func__, (int)table);
        return 0;
    }
    // Zero stands for "no local id"; change_local_id in the agent relies on that to decide whether
    // to allocate one.
    uint32_t local = 0;
    if (nf_mon_map[table].hash == nullptr ||
        kr_int32hash_tbl_read(nf_mon_map[table].hash, low_word(global_id), &local) != 0)
        return 0;
    return local;
}

// The local id is simply the low word, so this call does not number anything: its work is
// admission. With ten ids held, an eleventh new one gets -22, while asking again for a held one
// still succeeds.
int kr_nf_map_alloc_lmon_id(uint64_t global_id, uint32_t *local_id, uint32_t table)
{
    if (table >= KR_NF_CONF_TABLES || local_id == nullptr || nf_mon_map[table].hash == nullptr) {
        MAP_ERR("DPANF_INTERNAL_ERR %s:Got table  id %d\n", __func__, (int)table);
        return KR_NF_MAP_FULL;
    }
    nf_mon_map_t &m = nf_mon_map[table];
    const uint32_t local = low_word(global_id);
    // An id that holds a place already keeps it: counting it again would
    // leak a place that no free gives back.
    uint32_t held = 0;
    if (kr_int32hash_tbl_read(m.hash, local, &held) == 0) {
        *local_id = held;
        return 0;
    }
    if (m.count >= KR_NF_MAX_MONITORS) {
        MAP_ERR("DPANF_INTERNAL_ERR NETFLOW: Add Monitor global id %u failed for monitor map %d reached max %u "
                "monitors\n",
                local, (int)table, KR_NF_MAX_MONITORS);
        return KR_NF_MAP_FULL;
    }
    // Key and value are the same number, which is why kr_nf_map_free_lmon_id can remove an entry
    // knowing just the local id.
    if (kr_int32hash_tbl_add(m.hash, local, &local) != 0) {
        MAP_ERR("DPANF_INTERNAL_ERR NETFLOW: Add Monitor global id %u failed for monitor map %d reached max %u "
                "monitors\n",
                local, (int)table, KR_NF_MAX_MONITORS);
        return KR_NF_MAP_FULL;
    }
    // Counted after the add has succeeded, so a refused add does not use up a place.
    m.count++;
    *local_id = local;
    MAP_DBG("NETFLOW: Add monitor global %u local %u num of monitors %u for Config table id %d\n", local, local,
            m.count, (int)table);
    return 0;
}

int kr_nf_map_free_lmon_id(uint32_t local_id, uint32_t table)
{
    // A map that is already destroyed is accepted and answers 0, so a late release does no harm.
    // Only a table out of range is an error.
    if (table >= KR_NF_CONF_TABLES) {
        MAP_ERR("DPANF_INVALID_ARG %s: Got table id %d\n", __func__, (int)table);
        return KR_NF_MAP_FULL;
    }
    nf_mon_map_t &m = nf_mon_map[table];
    // Only an id that was held frees a place.
    if (m.hash != nullptr && kr_int32hash_tbl_remove(m.hash, local_id) == 0 && m.count > 0) m.count--;
    return 0;
}

// ---- Decoded objects and configuration records ---------------------------------------

uint32_t kr_nf_flow_def_master_fdef_list_init(flow_def_master_st *master)
{
    if (master == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // The limit of 0 means unbounded here, the same reading kr_nf_dpa_mon_create gives to
    // list.max.
    return kr_list_create(&master->fdef_list, 0, "FDEF Master Flow Def list", 0) == nullptr ? FLOW_STATUS_FAILURE
                                                                                             : FLOW_STATUS_SUCCESS;
}

void kr_nf_flow_def_master_fdef_list_destroy(flow_def_master_st *master)
{
    // The flag check allows for a master whose list was never made, for instance when
    // kr_nf_flow_def_master_fdef_list_init failed just after decoding.
    if (master != nullptr && (master->fdef_list.flags & KR_LIST_VALID) != 0) kr_list_destroy(&master->fdef_list);
}

void kr_nf_flow_def_master_free(flow_def_master_st *master)
{
    if (master == nullptr) return;
    kr_nf_flow_def_master_fdef_list_destroy(master);
    flow_def_field_list_clear_destroy(master->field_list);
    kr_heap_free(kr_agent_heap, master);
}

void kr_nf_flow_def_template_free(flow_def_template_st *templ)
{
    if (templ == nullptr) return;
    flow_def_field_list_clear_destroy(templ->internal);
    // The two alternate groups are optional, so each is tested before it is deleted.
    if (templ->propagated_alts != nullptr) flow_def_alternate_group_delete(&templ->propagated_alts);
    if (templ->alts != nullptr) flow_def_alternate_group_delete(&templ->alts);
    kr_heap_free(kr_agent_heap, templ);
}

void kr_nf_flow_def_free(flow_def_st *def)
{
    if (def == nullptr) return;
    // The definition's master field is left alone: it is borrowed from the monitor, which frees
    // its master itself. Freeing it here as well would free it twice.
    flow_def_field_list_clear_destroy(def->field_list);
    kr_heap_free(kr_agent_heap, def);
}

void kr_nf_config_free(kr_nf_config_t *config)
{
    // Whatever verify has handed over to a monitor is null in the record by now, so this frees
    // just what the record still owns. The record must already be off its change list, since the
    // list element lies inside it.
    if (config == nullptr) return;
    if (config->mon != nullptr) kr_heap_free(kr_agent_heap, config->mon);
    kr_nf_flow_def_free(config->def);
    kr_nf_flow_def_master_free(config->master);
    kr_nf_flow_def_template_free(config->templ);
    kr_heap_free(kr_agent_heap, config);
}

// ---- Look-ups -----------------------------------------------------------------------------

uint32_t kr_nf_dpa_mon_lookup(kr_nf_dpa_mon_t **monitor, const char *name, uint32_t table)
{
    // On this refusal *monitor is not written; past it, *monitor is null unless a match is found.
    if (monitor == nullptr || name == nullptr || table >= KR_NF_CONF_TABLES) return 3;
    *monitor = nullptr;
    // The comparison covers all 64 bytes, while stored names hold at most 63 characters. A name
    // should therefore be cut first, as take_name does in the agent: a 70-character name differs
    // from its stored form at the 64th character, where the stored one has its NUL.
    for (kr_list_element_t *e = kr_nf_dpa_mon_list[table].head; e != nullptr; e = e->next)
        if (strncmp(mon_of(e)->name, name, KR_NF_MON_NAME_SIZE) == 0) {
            *monitor = mon_of(e);
            return 0;
        }
    MON_INFO("%s: Monitor %.*s not found in conf table %d\n", __func__, (int)KR_NF_MON_NAME_SIZE, name, (int)table);
    return 9;
}

uint32_t kr_nf_dpa_mon_lookup_by_id(kr_nf_dpa_mon_t **monitor, uint32_t id, uint32_t table)
{
    if (monitor == nullptr || table >= KR_NF_CONF_TABLES) return 3;
    *monitor = nullptr;
    // Several monitors may briefly share id 0, the value a new one carries until its creator sets
    // the real id; the first in list order is returned.
    for (kr_list_element_t *e = kr_nf_dpa_mon_list[table].head; e != nullptr; e = e->next)
        if (mon_of(e)->monitor_id == id) {
            *monitor = mon_of(e);
            return 0;
        }
    MON_INFO("%s: Monitor %d not found in conf table %d\n", __func__, (int)id, (int)table);
    return 9;
}

// ---- Creation and deletion -----------------------------------------------------------

uint32_t kr_nf_dpa_mon_create(kr_nf_dpa_mon_t **monitor, const char *name, uint32_t table)
{
    static const char fn[] = "kr_nf_dpa_mon_create_internal";
    if (monitor == nullptr || name == nullptr || table >= KR_NF_CONF_TABLES) return 3;
    kr_nf_dpa_mon_t *found = nullptr;
    // Not finding the name (9) is the result that lets the creation go on. A match becomes 8, so
    // names stay unique within a table, though the same name may exist in another table.
    const uint32_t st = kr_nf_dpa_mon_lookup(&found, name, table);
    if (st == 0) return 8;
    if (st != 9) return st;
    MON_DBG("%s: going to create monitor %.*s for config table %d\n", fn, (int)KR_NF_MON_NAME_SIZE, name, (int)table);
    MON_DBG("%s : Entered\n", fn);
    kr_list_t &list = kr_nf_dpa_mon_list[table];
    // Checked before the allocation, so a full table costs nothing to refuse. A max of 0 would
    // mean no limit.
    if (list.max != 0 && list.count >= list.max) {
        MON_ERR("DPANF_INTERNAL_ERR %s: Error: local monitor list full for config table %d\n", fn, (int)table);
        return 17;
    }
    auto *m = static_cast<kr_nf_dpa_mon_t *>(kr_heap_alloc(kr_agent_heap, sizeof(kr_nf_dpa_mon_t)));
    if (m == nullptr) {
        MON_ERR("DPANF_INTERNAL_ERR %s: Error: alloc failed\n", fn);
        return 2;
    }
    memset(m, 0, sizeof *m);
    // The name is the look-up key: kept NUL-ended whatever the caller gave.
    strncpy(m->name, name, KR_NF_MON_NAME_SIZE - 1);
    strcpy(m->desc, "Default desc");
    // The enqueue answers 0 on failure. The list element is part of the monitor, so the record
    // must not be freed while it is linked.
    if (list.actions->enqueue(&list, &m->element, m) == 0) {
        kr_heap_free(kr_agent_heap, m);
        return 2;
    }
    // A placeholder: kr_nf_dpa_update_internal sets the real local id right after the creation.
    m->monitor_id = 0;
    MON_DBG("%s: Done creating monitor %s for config table  %d\n", fn, m->name, (int)table);
    *monitor = m;
    return 0;
}

uint32_t kr_nf_dpa_mon_delete(kr_nf_dpa_mon_t **monitor, uint32_t table)
{
    if (monitor == nullptr || *monitor == nullptr || table >= KR_NF_CONF_TABLES) return 3;
    kr_nf_dpa_mon_t *m = *monitor;
    MON_DBG("%s: Entering\n", __func__);
    MON_DBG("%s: Deleting monitor %s from config table %d\n", __func__, m->name, (int)table);
    // The references are interfaces still bound to the monitor. Note that only the record is freed
    // below: objects it still points to would be lost, so kr_nf_mon_cleanup has to run before.
    if (m->ref_count != 0) return 13;
    // Freed while on another table's list, it would stay linked there.
    if (m->element.list != &kr_nf_dpa_mon_list[table]) return 3;
    kr_nf_dpa_mon_list[table].actions->remove(&kr_nf_dpa_mon_list[table], &m->element, nullptr);
    *monitor = nullptr;
    // Read before the free, because the id is needed afterwards to give its place in the map back.
    const uint32_t id = m->monitor_id;
    kr_heap_free(kr_agent_heap, m);
    kr_nf_map_free_lmon_id(id, table);
    MON_DBG("%s: Exiting after freeing\n", __func__);
    return 0;
}

// ---- Clean-up ---------------------------------------------------------------------------

uint32_t kr_nf_flow_exp_delete(flow_exp_st **exporter, uint32_t table)
{
    if (exporter == nullptr || *exporter == nullptr || table >= KR_NF_CONF_TABLES) return FLOW_STATUS_INVALID_ARGS;
    // An exporter can serve several monitors, so one that is still used stays and the caller gets
    // FLOW_STATUS_IN_USE.
    if (flow_exp_in_use(*exporter) != 0) return FLOW_STATUS_IN_USE;
    return flow_exp_delete(exporter, table);
}

uint32_t kr_nf_mon_cleanup(kr_nf_dpa_mon_t *m, uint32_t table)
{
    if (table >= KR_NF_CONF_TABLES) {
        MON_ERR("DPANF_INVALID_ARG %s: Invalid table id %d\n", __func__, (int)table);
        return 1;
    }
    if (m == nullptr) return 3;
    if (m->ref_count != 0) {
        MON_ERR("DPANF_INVALID_ARG %s: Cannot clean up monitor, still in use\n", __func__);
        return 13;
    }
    // Holds the detachment's status. A failure there does not stop the rest, so the monitor's
    // objects are freed in any case.
    uint32_t result = 0;
    if (m->exporter != nullptr) {
        MON_DBG("Deleting XTY expoter from mon\n");
        // Fetched before the detachment, since the attachment m->exporter should not be relied on
        // after it.
        flow_exp_st *exporter = m->exporter->exporter;
        result = xty_mon_remove_exporter(m, exporter);
        if (result != 0) MON_ERR("DPANF_INTERNAL_ERR Failure removing exporter from mon\n");
        // The answer is dropped on purpose of the flow: an exporter in use by another monitor is
        // an ordinary outcome here.
        if (exporter != nullptr) kr_nf_flow_exp_delete(&exporter, table);
    }
    // The transform goes before the definitions it was built from, and the show definition before
    // the master it was made with. Each pointer freed by hand below is then set to null, so that a
    // second clean-up finds nothing to free.
    if (m->transform != nullptr) flow_transform_delete(&m->transform);
    if (m->show_def != nullptr) flow_def_delete(&m->show_def);
    kr_nf_flow_def_master_free(m->master);
    m->master = nullptr;
    kr_nf_flow_def_template_free(m->templ);
    m->templ = nullptr;
    kr_nf_flow_def_free(m->def);
    m->def = nullptr;
    if (m->show_templ != nullptr) flow_def_template_delete(&m->show_templ);
    if (m->show_record != nullptr) kr_heap_free(kr_agent_heap, m->show_record);
    m->show_record = nullptr;
    return result;
}

void kr_nf_dpa_cleanup_config(uint32_t table)
{
    if (table >= KR_NF_CONF_TABLES) return;
    kr_list_element_t *next = nullptr;
    for (kr_list_element_t *e = kr_nf_dpa_mon_list[table].head; e != nullptr; e = next) {
        // Taken before the deletion, which frees the monitor together with the element that holds
        // the link.
        next = e->next;
        kr_nf_dpa_mon_t *m = mon_of(e);
        MON_DBG("%s: Cleaning up monitor %s\n", __func__, m->name);
        // Forced to 0 because both calls below answer 13 for a referenced monitor, which would
        // leave it on the list.
        m->ref_count = 0;
        kr_nf_mon_cleanup(m, table);
        kr_nf_dpa_mon_delete(&m, table);
    }
}

// ---- Display objects ------------------------------------------------------------------------

uint32_t kr_nf_mon_create_cache_show(kr_nf_dpa_mon_t *m)
{
    static const char fn[] = "kr_nf_mon_create_cache_show";
    // The definition and master are both inputs to the steps below, so a monitor made without
    // either cannot be shown. Each step feeds the next: alternates into the template, template
    // into the show definition, both definitions into the transform.
    if (m == nullptr || m->def == nullptr || m->master == nullptr) return 1;
    MON_DBG("%s : Entering\n", fn);
    flow_status st = flow_def_template_create(&m->show_templ, nullptr);
    if (st != FLOW_STATUS_SUCCESS) {
        MON_ERR("DPANF_INTERNAL_ERR %s: Show flow def template failed error %d\n", fn, (int)st);
        return 1;
    }
    flow_def_alternate_group_st *alts = nullptr;
    if ((st = flow_def_get_alts(m->def, &alts)) != FLOW_STATUS_SUCCESS) {
        MON_ERR("DPANF_INTERNAL_ERR %s: Progagated alts retrieval failed error %d\n", fn, (int)st);
        return 1;
    }
    // A definition without alternates is valid; the template then stays as created.
    if (alts != nullptr && (st = flow_def_template_add_propagated_alts(m->show_templ, alts)) != FLOW_STATUS_SUCCESS) {
        MON_ERR("DPANF_INTERNAL_ERR %s: Progagated alts addition failed error %d\n", fn, (int)st);
        return 1;
    }
    if ((st = flow_def_create(&m->show_def, m->master, m->show_templ)) != FLOW_STATUS_SUCCESS) {
        MON_ERR("DPANF_INTERNAL_ERR %s: Show flow def creation failed error %d\n", fn, (int)st);
        return 1;
    }
    if ((st = flow_transform_create(&m->transform, m->def, m->show_def)) != FLOW_STATUS_SUCCESS) {
        MON_ERR("DPANF_INTERNAL_ERR %s: Show flow transform creation failed error %d\n", fn, (int)st);
        return 1;
    }
    if (m->transform == nullptr) MON_ERR("DPANF_INTERNAL_ERR %s: ERROR: tranform is NULL\n", fn);
    uint32_t size = 0;
    if (flow_def_get_record_size(m->show_def, &size) != FLOW_STATUS_SUCCESS) {
        MON_ERR("DPANF_INTERNAL_ERR %s: Show flow def get record size failed\n", fn);
        return 1;
    }
    // At least one byte is requested, so a null result can be read as lack of memory even for a
    // record size of 0.
    m->show_record = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size == 0 ? 1 : size));
    if (m->show_record == nullptr) {
        MON_ERR("DPANF_INTERNAL_ERR %s: Show data mem alloc failed\n", fn);
        return 2;
    }
    memset(m->show_record, 0, size == 0 ? 1 : size);
    MON_DBG("%s : Exiting\n", fn);
    return 0;
}

// ---- Exporters ----------------------------------------------------------------------------

uint32_t kr_nf_mon_add_exp(kr_nf_dpa_mon_t *m, flow_exp_st *exporter, uint32_t table)
{
    if (table >= KR_NF_CONF_TABLES) {
        MON_ERR("DPANF_INVALID_ARG %s: Invalid table id %d\n", __func__, (int)table);
        return 3;
    }
    const flow_status st = xty_mon_add_exporter(m, exporter, table);
    // FLOW_STATUS_FAILURE counts as success here: the attachment exists but is not active yet.
    if (st == FLOW_STATUS_SUCCESS || st == FLOW_STATUS_FAILURE) {
        MON_DBG("Success adding exporter to monitor\n");
        return 0;
    }
    // Also answered with 0; the attachment's errors are shown unless its activation status is
    // FLOW_STATUS_NOT_FOUND.
    if (st == FLOW_STATUS_NO_CREDIT) {
        if (m != nullptr && m->exporter != nullptr && m->exporter->activation_status != FLOW_STATUS_NOT_FOUND)
            xty_mon_show_exporter_errors(m, m->exporter);
        return 0;
    }
    MON_ERR("DPANF_INTERNAL_WARN Failure adding Flow Exporter (%d).", (int)st);
    return st;
}

uint32_t kr_nf_flow_exp_create(flow_exp_st **exporter, const char *name, uint32_t table)
{
    if (table >= KR_NF_CONF_TABLES) return FLOW_STATUS_INVALID_ARGS;
    if (name == nullptr) name = "ex1";
    MON_DBG("Create exporter, name:%.40s for table id %d\n", name, (int)table);
    // Looking up before creating lets monitors that name the same exporter share one. The
    // transport is set up in both cases, for a found exporter as well as a new one.
    flow_status st = flow_exp_lookup(exporter, kDefaultExporter, name, table);
    if (st == FLOW_STATUS_NOT_FOUND) st = flow_exp_create(exporter, kDefaultExporter, name, table);
    if (st == FLOW_STATUS_SUCCESS) return flow_exp_transport_setup(*exporter);
    MON_ERR("DPANF_INTERNAL_ERR Failure creating Flow Exporter '%.40s' (%s) for config table id  %d.\n", name,
            flow_status_to_string(st), (int)table);
    return st;
}

// ---- Display ----------------------------------------------------------------------------------

int kr_nf_show_monitor_all(uint32_t table)
{
    if (table >= KR_NF_CONF_TABLES) {
        printf("Config table <%d> does not exist\n", (int)table);
        return -1;
    }
    for (kr_list_element_t *e = kr_nf_dpa_mon_list[table].head; e != nullptr; e = e->next) {
        const kr_nf_dpa_mon_t *m = mon_of(e);
        printf("Monitor : %.*s\n", (int)KR_NF_MON_NAME_SIZE, m->name);
        printf("Monitor : %d\n", (int)m->monitor_id);
        printf("\n");
    }
    return 0;
}
