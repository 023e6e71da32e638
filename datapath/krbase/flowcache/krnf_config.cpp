// Flow-monitoring sessions: the two slots, the records a session collects,
// verify, commit and abort, the teardown of a table and the switch of the
// table in force.
#include "krnf_config.h"

#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krnf_flowapi.h"
#include "krnf_packet.h"
#include "krporttable.h"
#include "krsched.h"

uint32_t kr_debug_print_krnetflow_config = KR_DEBUG_DEFAULT;

kr_nf_dp_ses_t kr_nf_dp_ses[KR_NF_SESSIONS];
uint32_t kr_nf_lookup_table_id = 0;

#define NFCONFIG_ERR(...) KR_LOG(kr_debug_print_krnetflow_config, KR_LVL_LOG, __VA_ARGS__)
#define NFCONFIG_TRACE(...) KR_LOG(kr_debug_print_krnetflow_config, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

void count(uint32_t k) { kr_count_add(kr_nf_session_stats.counter[k], 1); }

void count_failure(uint32_t failures, uint32_t status) { kr_nf_count_failure(failures, status); }

void *nf_alloc(uint32_t size)
{
    void *p = kr_heap_alloc(kr_netflow_heap, size);
    if (p != nullptr) memset(p, 0, size);
    return p;
}

void nf_free(void *p)
{
    if (p != nullptr) kr_heap_free(kr_netflow_heap, p);
}

uint8_t *copy_of(const uint8_t *src, uint32_t n)
{
    auto *p = static_cast<uint8_t *>(nf_alloc(n));
    if (p != nullptr) memcpy(p, src, n);
    return p;
}

// Takes the first element's data off a list.
template <typename T>
T *pop(kr_list_t *list)
{
    if ((list->flags & KR_LIST_VALID) == 0 || list->head == nullptr) return nullptr;
    kr_list_element_t *e = list->head;
    kr_list_remove_element(list, e);
    return static_cast<T *>(e->data);
}

template <typename T>
bool append(kr_list_t *list, T *rec)
{
    return list->actions->enqueue(list, &rec->link, rec) != 0;
}

void free_intf(kr_nf_pol_intf_t *intf)
{
    nf_free(intf->rsvd_cfg);
    nf_free(intf);
}

// An instance with everything it still holds.
void free_inst(kr_nf_pol_inst_t *inst)
{
    while (kr_nf_pol_intf_t *intf = pop<kr_nf_pol_intf_t>(&inst->intf_list)) free_intf(intf);
    nf_free(inst->nf_mon);
    nf_free(inst->mon_attr);
    if (inst->fd != nullptr) flow_def_delete(&inst->fd);
    kr_nf_build_delete(&inst->build);
    kr_list_destroy(&inst->intf_list);
    nf_free(inst);
}

void free_ses_interfaces(kr_nf_dp_ses_t *ses)
{
    while (kr_nf_ses_intf_t *si = pop<kr_nf_ses_intf_t>(&ses->ses_interfaces)) nf_free(si);
}

void abort_session(kr_nf_dp_ses_t *ses)
{
    free_ses_interfaces(ses);
    while (kr_nf_pol_inst_t *inst = pop<kr_nf_pol_inst_t>(&ses->pol_instances)) {
        if (inst->nf_mon != nullptr) {
            kr_nf_mont_t *m = kr_get_nf_mon(ses->table_id, kr_get_le32(inst->nf_mon + 128));
            if (m != nullptr) {
                kr_nf_monitor_cleanup(m);
                kr_nf_monitor_delete(ses->table_id, &m);
            }
        }
        free_inst(inst);
    }
    ses->state = 0;
}

bool make_lists(kr_nf_dp_ses_t *ses, const char *fn)
{
    if (kr_list_create(&ses->pol_instances, 0, "KR NF Policy instances List", 0) == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Error creating Policy instances List", fn);
        return false;
    }
    if (kr_list_create(&ses->ses_interfaces, 0, "KR NF Session Interfaces List", 0) == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Error creating Session Interfaces List", fn);
        kr_list_destroy(&ses->pol_instances);
        return false;
    }
    return true;
}

void destroy_session(kr_nf_dp_ses_t *ses)
{
    if ((ses->pol_instances.flags & KR_LIST_VALID) != 0) {
        while (kr_nf_pol_inst_t *inst = pop<kr_nf_pol_inst_t>(&ses->pol_instances)) {
            NFCONFIG_TRACE("Unfreed Pol instance %u\n", (unsigned)inst->monitor_id);
            free_inst(inst);
        }
        kr_list_destroy(&ses->pol_instances);
    }
    if ((ses->ses_interfaces.flags & KR_LIST_VALID) != 0) {
        while (kr_nf_ses_intf_t *si = pop<kr_nf_ses_intf_t>(&ses->ses_interfaces)) {
            NFCONFIG_TRACE("Unfree Pol interface %u\n", (unsigned)si->ltl);
            nf_free(si);
        }
        kr_list_destroy(&ses->ses_interfaces);
    }
    ses->state = 0;
}

// The instance of the monitor id, made with 'opcode' when the session has
// none: 0, or 2.
uint32_t instance_for(uint32_t session, uint32_t monitor_id, uint32_t opcode, kr_nf_pol_inst_t **out,
                      const char *fn)
{
    if (kr_nf_policy_lookup(session, out, monitor_id) == 0) return 0;
    auto *inst = static_cast<kr_nf_pol_inst_t *>(nf_alloc(sizeof(kr_nf_pol_inst_t)));
    if (inst == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating policy inst", fn,
                     (int)session, (int)monitor_id);
        return 2;
    }
    if (kr_list_create(&inst->intf_list, 0, "KR NF Policy interface list", 0) == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error creating pol_intf list", fn,
                     (int)session, (int)monitor_id);
        nf_free(inst);
        return 2;
    }
    inst->monitor_id = monitor_id;
    inst->opcode = opcode;
    if (!append(&kr_nf_dp_ses[session].pol_instances, inst)) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor[%d]. Error adding to nf_pol list", fn,
                     (int)session, (int)monitor_id);
        kr_list_destroy(&inst->intf_list);
        nf_free(inst);
        return 2;
    }
    *out = inst;
    return 0;
}

// A FLOW_MON_IF_CONFIG payload as an entry of the instance, with its LTL's
// session interface: 0, or 2.
uint32_t add_intf(uint32_t session, kr_nf_pol_inst_t *inst, const uint8_t *payload, const char *fn)
{
    auto *intf = static_cast<kr_nf_pol_intf_t *>(nf_alloc(sizeof(kr_nf_pol_intf_t)));
    if (intf == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating nf_intf", fn,
                     (int)session, (int)inst->monitor_id);
        return 2;
    }
    memcpy(intf->cfg, payload, KR_NF_IF_CONFIG_SIZE);
    intf->ltl = kr_get_le32(payload);
    intf->intf_type = payload[4];
    intf->direction = kr_get_le32(payload + 8);
    intf->traffic = kr_get_le32(payload + 12);
    if (!append(&inst->intf_list, intf)) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error adding mon_if_cfg", fn,
                     (int)session, (int)inst->monitor_id);
        nf_free(intf);
        return 2;
    }
    if (kr_nf_interface_update(session, intf->ltl) != 0) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session[%d] Monitor[%d]. Error updating intf list", fn, (int)session,
                     (int)inst->monitor_id);
        return 2;
    }
    return 0;
}

// The payload size a data type needs; 0 for a serialised record of any
// length, UINT32_MAX for a type that stores nothing.
uint32_t payload_size(uint32_t type)
{
    switch (type) {
    case KR_NF_DATA_FLOW_MON: return KR_NF_FLOW_MON_SIZE;
    case KR_NF_DATA_FLOW_MON_ATTR: return KR_NF_FLOW_MON_ATTR_SIZE;
    case KR_NF_DATA_FLOW_MON_IF_CONFIG: return KR_NF_IF_CONFIG_SIZE;
    case KR_NF_DATA_FLOW_DEF:
    case KR_NF_DATA_FLOW_BUILD: return 0;
    default: return UINT32_MAX;
    }
}

// The record's header and payload length, checked against its type: 0, or
// the status of the refusal. 'stores' is false for a type that stores nothing.
uint32_t check_record(const void *buf, const uint32_t *len, uint32_t *monitor_id, uint32_t *type, uint32_t *plen,
                      bool *stores, const char *fn)
{
    if (buf == nullptr || len == nullptr || *len < KR_NF_CONF_HDR) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Record of %u bytes too short", fn, len != nullptr ? (unsigned)*len : 0u);
        return 2;
    }
    const auto *p = static_cast<const uint8_t *>(buf);
    *monitor_id = kr_get_le32(p);
    *type = kr_get_le32(p + 4);
    *plen = *len - KR_NF_CONF_HDR;
    const uint32_t need = payload_size(*type);
    *stores = need != UINT32_MAX;
    if (*stores && *plen < need) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Monitor [%d] data type %d: payload of %u bytes, %u needed", fn,
                     (int)*monitor_id, (int)*type, (unsigned)*plen, (unsigned)need);
        return 2;
    }
    return 0;
}

uint32_t bad_session(uint32_t session, const char *fn)
{
    if (session < KR_NF_SESSIONS) return 0;
    NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalid session id %d", fn, (int)session);
    return 3;
}

// The cache a new monitor asks for: a known type, and a preallocated size
// that gives a workspace cache a bucket and fits the heap on every processor.
uint32_t check_cache_shape(const kr_nf_pol_inst_t *inst, uint32_t entries, const char *fn)
{
    const uint32_t type = kr_get_le32(inst->nf_mon + 136);
    if (type < XTY_CACHE_TYPE_NORMAL || type > XTY_CACHE_TYPE_WORKSPACE) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: invalid cache type %u", fn, (int)inst->monitor_id,
                     (unsigned)type);
        return 3;
    }
    if (entries == 0) return 0;
    uint64_t record_size = 0;
    if (flow_def_get_record_size(inst->fd, &record_size) != 0) return 0;   // reported by the caller
    const uint64_t bytes = (uint64_t)entries * record_size * kr_platform_cpus();
    if ((type == XTY_CACHE_TYPE_WORKSPACE && entries < 2) || bytes > KR_NF_HEAP_MAX) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: invalid cache size %u for cache type %u", fn,
                     (int)inst->monitor_id, (unsigned)entries, (unsigned)type);
        return 3;
    }
    return 0;
}

// Verify of one entry of an add instance: 0, or the status.
uint32_t verify_add(kr_nf_dp_ses_t *ses, uint32_t session, kr_nf_pol_inst_t *inst, kr_nf_pol_intf_t *intf)
{
    const char *fn = "kr_nf_verify_add_pol_inst";
    const uint32_t table = ses->table_id;
    kr_nf_ses_intf_t *si = nullptr;
    if (kr_nf_interface_lookup(session, &si, intf->ltl) != 0) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify session: Cant find LTL[%d] in interface list", fn,
                     (int)intf->ltl);
        return 9;
    }
    uint32_t r = xty_mon_check_interface_config(table, inst, intf, si);
    if (r != 0) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify session: check interface config failed %d", fn, (int)r);
        return r;
    }
    if (intf->already_applied) return 0;
    // An earlier entry of this instance (or an earlier session) made the
    // monitor already: a second one of the same id would never be found.
    kr_nf_mont_t *m = kr_get_nf_mon(table, inst->monitor_id);
    if (m == nullptr && inst->nf_mon != nullptr) {
        if (inst->fd == nullptr || inst->build == nullptr || inst->mon_attr == nullptr) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: Flow def missing", fn, (int)inst->monitor_id);
            return 3;
        }
        uint32_t entries = kr_get_le32(inst->nf_mon + 132);
        r = check_cache_shape(inst, entries, fn);
        if (r != 0) return r;
        const bool default_size = entries == 0;
        if (default_size) entries = KR_NF_DEFAULT_CACHE_ENTRIES;
        uint64_t record_size = 0;
        r = flow_def_get_record_size(inst->fd, &record_size);
        if (r != 0) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify session: Flow def get record size failed %d", fn, (int)r);
            return 3;
        }
        NFCONFIG_TRACE("%s: Verify Monitor[%d]: cache of %u entries, %llu bytes\n", fn, (int)inst->monitor_id,
                       (unsigned)entries, (unsigned long long)((uint64_t)entries * record_size));
        r = xty_cache_enough_memory_available(default_size ? 1 : 0, (uint64_t)entries * record_size);
        if (r != 0) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify session: Cache memory not available %d", fn, (int)r);
            return r;
        }
        r = kr_nf_monitor_create(table, &m, inst->nf_mon);
        if (r != KR_NF_OK) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Commit failed. Error %d creating monitor", fn, (int)r);
            return 2;
        }
        m->active_timeout = kr_get_le32(inst->mon_attr + 64);
        m->inactive_timeout = kr_get_le32(inst->mon_attr + 68);
        m->permanent_timeout = kr_get_le32(inst->mon_attr + 72);
        m->fd = inst->fd;
        m->build = inst->build;
        inst->fd = nullptr;
        inst->build = nullptr;
    } else if (m == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: Flow monitor missing", fn, (int)inst->monitor_id);
        return 9;
    } else if (m->fd == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: Flow def missing on monitor", fn,
                     (int)inst->monitor_id);
        return 28;
    }
    bool made = false;
    if (m->cache == nullptr) {
        r = kr_nf_cache_create(m);
        if (r != KR_NF_OK) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify failed. Error %d creating cache data", fn, (int)r);
            return 2;
        }
        made = true;
    }
    if (m->build != nullptr) {
        m->build->fd = m->fd;
        m->build->cache = m->cache;
        // The stages run the programs as compiled here, for this cache's
        // record, once: a monitor verified for another port runs them already.
        const xty_build *b = m->build;
        if ((b->compiled_for != m->cache || b->compiled_size != m->cache->total_entry_size) &&
            xty_build_compile(m->build) != 0) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify failed. No memory to compile the build", fn);
            return 2;
        }
    }
    if (xty_cache_is_being_deleted(m->cache)) {
        if (made) kr_nf_monitor_cleanup(m);
        kr_nf_monitor_delete(table, &m);
        return 25;
    }
    r = kr_nf_monitor_install_check(table, intf, m, si);
    if (r != 0) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Pre-install Failed. Error %d installing monitor %d", fn, (int)r,
                     (int)inst->monitor_id);
        return r;
    }
    return 0;
}

uint32_t verify_del(kr_nf_dp_ses_t *ses, uint32_t session, kr_nf_pol_inst_t *inst, kr_nf_pol_intf_t *intf)
{
    const char *fn = "kr_nf_verify_del_pol_inst";
    kr_nf_ses_intf_t *si = nullptr;
    if (kr_nf_interface_lookup(session, &si, intf->ltl) != 0) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify session: Cant find LTL[%d] in interface list", fn,
                     (int)intf->ltl);
        return 9;
    }
    kr_nf_mont_t *m = kr_get_nf_mon(ses->table_id, inst->monitor_id);
    if (m == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify failed. Monitor for id[%u] does not exist", fn,
                     (unsigned)inst->monitor_id);
        return 9;
    }
    const uint32_t r = kr_nf_monitor_uninstall_check(ses->table_id, intf, m, si);
    if (r != 0) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify failed. Error %d uninstalling monitor", fn, (int)r);
        return r;
    }
    return 0;
}

}  // namespace

void kr_nf_count_failure(uint32_t failures, uint32_t status)
{
    count(failures);
    if (status <= 40) count(KR_NF_STAT_STATUS0 + status);
}

uint32_t kr_nf_get_lookup_table_id(void)
{
    return std::atomic_ref<uint32_t>(kr_nf_lookup_table_id).load(std::memory_order_relaxed);
}

// ---- Lookups -----------------------------------------------------------------------------------------

uint32_t kr_nf_policy_lookup(uint32_t session, kr_nf_pol_inst_t **out, uint32_t monitor_id)
{
    if (session >= KR_NF_SESSIONS || out == nullptr) return 3;
    *out = nullptr;
    for (kr_list_element_t *e = kr_nf_dp_ses[session].pol_instances.head; e != nullptr; e = e->next) {
        auto *inst = static_cast<kr_nf_pol_inst_t *>(e->data);
        if (inst->monitor_id == monitor_id) {
            *out = inst;
            return 0;
        }
    }
    return 9;
}

uint32_t kr_nf_interface_lookup(uint32_t session, kr_nf_ses_intf_t **out, uint32_t ltl)
{
    if (session >= KR_NF_SESSIONS || out == nullptr) return 3;
    *out = nullptr;
    for (kr_list_element_t *e = kr_nf_dp_ses[session].ses_interfaces.head; e != nullptr; e = e->next) {
        auto *si = static_cast<kr_nf_ses_intf_t *>(e->data);
        if (si->ltl == ltl) {
            *out = si;
            return 0;
        }
    }
    return 9;
}

uint32_t kr_nf_interface_update(uint32_t session, uint32_t ltl)
{
    if (bad_session(session, __func__) != 0) return 3;
    kr_nf_ses_intf_t *si = nullptr;
    if (kr_nf_interface_lookup(session, &si, ltl) == 0) return 0;
    si = static_cast<kr_nf_ses_intf_t *>(nf_alloc(sizeof(kr_nf_ses_intf_t)));
    if (si == nullptr) {
        NFCONFIG_ERR("NFCONFIG_NO_MEM %s: Malloc failure: Error allocation kr_nf_ses_intf_t. LTL[%d]", __func__,
                     (int)ltl);
        return 2;
    }
    si->ltl = ltl;
    if (ltl < KR_NF_LTLS) kr_nf_set_intf_policy_count(kr_nf_dp_ses[session].table_id, si);
    if (!append(&kr_nf_dp_ses[session].ses_interfaces, si)) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Error enqueuing LTL[%d] to interface list", __func__, (int)ltl);
        nf_free(si);
        return 1;
    }
    return 0;
}

// ---- Operations ------------------------------------------------------------------------------------------

uint32_t kr_nf_ses_open(uint32_t, void *buf)
{
    count(KR_NF_STAT_SES_OPEN);
    if (buf == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalid argument", __func__);
        count_failure(KR_NF_STAT_OPEN_FAIL, 3);
        return 1;
    }
    auto *p = static_cast<uint8_t *>(buf);
    const uint32_t dov_id = kr_get_le32(p), table_id = kr_get_le32(p + 4);
    if (table_id >= KR_NF_TABLES) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalid session info passed table_id %d dov_id %d", __func__,
                     (int)table_id, (int)dov_id);
        count_failure(KR_NF_STAT_OPEN_FAIL, 3);
        return 1;
    }
    uint32_t id = KR_NF_SESSIONS;
    for (uint32_t s = 0; s < KR_NF_SESSIONS && id == KR_NF_SESSIONS; s++)
        if (kr_nf_dp_ses[s].state == 1 && kr_nf_dp_ses[s].dov_id == dov_id) id = s;
    for (uint32_t s = 0; s < KR_NF_SESSIONS && id == KR_NF_SESSIONS; s++)
        if (kr_nf_dp_ses[s].state == 0) {
            id = s;
            kr_nf_dp_ses[s].dov_id = dov_id;
        }
    if (id == KR_NF_SESSIONS) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Could not get DP session for dov id %d", __func__, (int)dov_id);
        count_failure(KR_NF_STAT_OPEN_FAIL, 3);
        return 1;
    }
    kr_nf_dp_ses_t *ses = &kr_nf_dp_ses[id];
    kr_put_le32(p, id);
    ses->table_id = table_id;
    const bool unclean = ses->pol_instances.count != 0 || ses->ses_interfaces.count != 0;
    if (ses->pol_instances.count != 0)
        kr_assert_bad("KR_LIST_EMPTY( &dp_ses->pol_instances)", __FILE__, __LINE__);
    else if (ses->ses_interfaces.count != 0)
        kr_assert_bad("KR_LIST_EMPTY( &dp_ses->ses_interfaces)", __FILE__, __LINE__);
    if (unclean) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session not cleaned up.", __func__);
        abort_session(ses);
    }
    ses->state = 1;
    return 0;
}

uint32_t kr_nf_add_monitor_config(uint32_t session, void *buf, uint32_t *len)
{
    const char *fn = __func__;
    count(KR_NF_STAT_SES_ADD_MON);
    uint32_t status = bad_session(session, fn);
    uint32_t monitor_id = 0, type = 0, plen = 0;
    bool stores = false;
    if (status == 0) status = check_record(buf, len, &monitor_id, &type, &plen, &stores, fn);
    if (status != 0) {
        count_failure(KR_NF_STAT_ADD_MON_FAIL, status);
        return 1;
    }
    // A type this operation does not know leaves the session as it was.
    if (!stores) return 0;
    const uint8_t *payload = static_cast<const uint8_t *>(buf) + KR_NF_CONF_HDR;
    kr_nf_pol_inst_t *inst = nullptr;
    status = instance_for(session, monitor_id, KR_NF_DP_SES_OPC_ADD_MON_INST, &inst, fn);
    if (status == 0 && inst->opcode != KR_NF_DP_SES_OPC_ADD_MON_INST) {
        kr_assert_bad("nf_pol->opcode == KR_NF_DP_SES_OPC_ADD_MON_INST", __FILE__, __LINE__);
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Received multiple opcode for the same monitor[%d]. Current opcode: "
                     "%d, Previous opcode: %d",
                     fn, (int)monitor_id, (int)KR_NF_DP_SES_OPC_ADD_MON_INST, (int)inst->opcode);
        status = 3;
    }
    if (status != 0) {
        count_failure(KR_NF_STAT_ADD_MON_FAIL, status);
        return 1;
    }
    // A second record of a type replaces the first, which is freed.
    switch (type) {
    case KR_NF_DATA_FLOW_MON: {
        uint8_t *copy = copy_of(payload, KR_NF_FLOW_MON_SIZE);
        if (copy == nullptr) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating nf_mon", fn,
                         (int)session, (int)monitor_id);
            status = 2;
            break;
        }
        nf_free(inst->nf_mon);
        inst->nf_mon = copy;
        break;
    }
    case KR_NF_DATA_FLOW_MON_ATTR: {
        uint8_t *copy = copy_of(payload, KR_NF_FLOW_MON_ATTR_SIZE);
        if (copy == nullptr) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating mon_attr", fn,
                         (int)session, (int)monitor_id);
            status = 2;
            break;
        }
        nf_free(inst->mon_attr);
        inst->mon_attr = copy;
        break;
    }
    case KR_NF_DATA_FLOW_MON_IF_CONFIG: status = add_intf(session, inst, payload, fn); break;
    case KR_NF_DATA_FLOW_DEF: {
        flow_def *fd = nullptr;
        if (kr_nf_flow_def_deserialize(&fd, payload, plen) != 0) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error deserializing flow_def", fn,
                         (int)session, (int)monitor_id);
            status = 28;
            break;
        }
        if (inst->fd != nullptr) flow_def_delete(&inst->fd);
        inst->fd = fd;
        break;
    }
    case KR_NF_DATA_FLOW_BUILD: {
        auto *b = static_cast<xty_build *>(nf_alloc(sizeof(xty_build)));
        if (b == nullptr) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating xty_build", fn,
                         (int)session, (int)monitor_id);
            status = 2;
            break;
        }
        if (kr_nf_xty_build_deserialize(b, payload, plen) != 0) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error deserializing flow_build", fn,
                         (int)session, (int)monitor_id);
            kr_nf_build_delete(&b);
            status = 3;
            break;
        }
        kr_nf_build_delete(&inst->build);
        inst->build = b;
        break;
    }
    default: break;
    }
    if (status != 0) {
        count_failure(KR_NF_STAT_ADD_MON_FAIL, status);
        return 1;
    }
    return 0;
}

uint32_t kr_nf_del_monitor_from_intf(uint32_t session, void *buf, uint32_t *len)
{
    const char *fn = __func__;
    count(KR_NF_STAT_SES_DEL_MON);
    uint32_t status = bad_session(session, fn);
    uint32_t monitor_id = 0, type = 0, plen = 0;
    bool stores = false;
    if (status == 0) status = check_record(buf, len, &monitor_id, &type, &plen, &stores, fn);
    kr_nf_pol_inst_t *inst = nullptr;
    if (status == 0) status = instance_for(session, monitor_id, KR_NF_DP_SES_OPC_DEL_MON_INST, &inst, fn);
    if (status == 0 && inst->opcode != KR_NF_DP_SES_OPC_DEL_MON_INST) {
        kr_assert_bad("nf_pol->opcode == KR_NF_DP_SES_OPC_DEL_MON_INST", __FILE__, __LINE__);
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Received multiple opcode for the same monitor[%d]. Current opcode: "
                     "%d, Previous opcode: %d",
                     fn, (int)monitor_id, (int)KR_NF_DP_SES_OPC_DEL_MON_INST, (int)inst->opcode);
        status = 3;
    }
    if (status == 0 && type != KR_NF_DATA_FLOW_MON_IF_CONFIG) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Unknown data type %d in del mon from intf", fn, (int)type);
        status = 3;
    }
    if (status == 0)
        status = add_intf(session, inst, static_cast<const uint8_t *>(buf) + KR_NF_CONF_HDR, fn);
    if (status != 0) {
        count_failure(KR_NF_STAT_DEL_MON_FAIL, status);
        return 1;
    }
    return 0;
}

uint32_t kr_nf_ses_verify(uint32_t session)
{
    count(KR_NF_STAT_SES_VERIFY);
    if (bad_session(session, __func__) != 0) {
        count_failure(KR_NF_STAT_VERIFY_FAIL, 3);
        return 1;
    }
    kr_nf_dp_ses_t *ses = &kr_nf_dp_ses[session];
    for (kr_list_element_t *ie = ses->pol_instances.head; ie != nullptr; ie = ie->next) {
        auto *inst = static_cast<kr_nf_pol_inst_t *>(ie->data);
        uint32_t status = 0;
        for (kr_list_element_t *fe = inst->intf_list.head; fe != nullptr && status == 0; fe = fe->next) {
            auto *intf = static_cast<kr_nf_pol_intf_t *>(fe->data);
            if (!xty_traffic_type_is_valid(intf->traffic)) {
                NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify session: invalid traffic_type %u", __func__,
                             (unsigned)intf->traffic);
                status = 3;
            } else if (!xty_direction_is_valid(intf->direction)) {
                NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify session: invalid direction %u", __func__,
                             (unsigned)intf->direction);
                status = 3;
            } else if (intf->intf_type != 1 || intf->ltl >= KR_NF_LTLS) {
                NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify session: Invalid Interface Type %d OR invalid LTL %d",
                             __func__, (int)intf->intf_type, (int)intf->ltl);
                status = 3;
            } else if (inst->opcode == KR_NF_DP_SES_OPC_ADD_MON_INST) {
                status = verify_add(ses, session, inst, intf);
            } else {
                status = verify_del(ses, session, inst, intf);
            }
        }
        if (status != 0) {
            count_failure(KR_NF_STAT_VERIFY_FAIL, status);
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Verify failed for Monitor %d session opcode %u\n. Status %d",
                         __func__, (int)inst->monitor_id, (unsigned)inst->opcode, 1);
            return 1;
        }
    }
    return 0;
}

uint32_t kr_nf_ses_commit(uint32_t session)
{
    count(KR_NF_STAT_SES_COMMIT);
    if (bad_session(session, __func__) != 0) {
        count_failure(KR_NF_STAT_COMMIT_FAIL, 3);
        return 1;
    }
    kr_nf_dp_ses_t *ses = &kr_nf_dp_ses[session];
    free_ses_interfaces(ses);
    while (kr_nf_pol_inst_t *inst = pop<kr_nf_pol_inst_t>(&ses->pol_instances)) {
        uint32_t status = 0;
        kr_nf_mont_t *m = kr_get_nf_mon(ses->table_id, inst->monitor_id);
        if (m == nullptr) {
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Commit Failed. Monitor [%d] not found, session opc %u", __func__,
                         (int)inst->monitor_id, (unsigned)inst->opcode);
            status = 9;
        }
        while (status == 0) {
            kr_nf_pol_intf_t *intf = pop<kr_nf_pol_intf_t>(&inst->intf_list);
            if (intf == nullptr) break;
            const uint32_t ltl = intf->ltl;
            if (inst->opcode == KR_NF_DP_SES_OPC_ADD_MON_INST) {
                if (!intf->already_applied) {
                    status = kr_nf_monitor_install(ses->table_id, intf, m);
                    if (status != 0)
                        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Commit Failed. Error %d installing monitor %d on LTL %d",
                                     __func__, (int)status, (int)inst->monitor_id, (int)ltl);
                }
            } else {
                // The last removal may delete the monitor: it is looked up again.
                status = kr_nf_monitor_uninstall(ses->table_id, intf, m);
                if (status != 0)
                    NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Commit Failed. Error %d uninstalling monitor %d on LTL %d",
                                 __func__, (int)status, (int)inst->monitor_id, (int)ltl);
                m = kr_get_nf_mon(ses->table_id, inst->monitor_id);
                if (status == 0 && m == nullptr && inst->intf_list.count != 0) status = 9;
            }
            free_intf(intf);
        }
        free_inst(inst);
        if (status != 0) {
            ses->state = 0;
            NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Commit failure", __func__);
            count_failure(KR_NF_STAT_COMMIT_FAIL, status);
            return 1;
        }
    }
    ses->state = 0;
    return 0;
}

uint32_t kr_nf_ses_abort(uint32_t session)
{
    count(KR_NF_STAT_SES_ABORT);
    if (bad_session(session, __func__) != 0) {
        count_failure(KR_NF_STAT_ABORT_FAIL, 3);
        return 1;
    }
    abort_session(&kr_nf_dp_ses[session]);
    return 0;
}

uint32_t kr_nf_cleanup(uint32_t table_id)
{
    count(KR_NF_STAT_MODULE_CLEANUP);
    for (uint32_t s = 0; s < KR_NF_SESSIONS; s++)
        if (kr_nf_dp_ses[s].table_id == table_id) abort_session(&kr_nf_dp_ses[s]);
    kr_netflow_exit_table(table_id);
    return (uint32_t)kr_netflow_init_table(table_id);
}

uint32_t kr_nf_switch_pinst_table(uint32_t table_id, void *buf)
{
    if (buf == nullptr || table_id >= KR_NF_TABLES || kr_get_le32(static_cast<uint8_t *>(buf)) >= KR_NF_TABLES)
        return 0;
    auto active = std::atomic_ref<kr_nf_port_policy_t *>(kr_nf_port_policy_table_active);
    kr_nf_port_policy_t *table = kr_nf_policy_entry(table_id, 0);
    if (active.load(std::memory_order_relaxed) == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Cannot fetch active policy table ", __func__);
        return 0;
    }
    if (table == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Cannot fetch policy table for id %d ", __func__, (int)table_id);
        return 0;
    }
    if (active.load(std::memory_order_relaxed) == table) {
        KR_LOG(kr_debug_print_krnetflow_config, KR_LVL_INFO, "%s: table %d is already active\n", __func__,
               (int)table_id);
        return 0;
    }
    std::atomic_ref<uint32_t>(kr_nf_lookup_table_id).store(table_id, std::memory_order_relaxed);
    active.store(table, std::memory_order_relaxed);
    for (uint32_t ltl = 0; ltl < KR_NF_LTLS; ltl++) {
        kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
        if (port == nullptr) continue;
        const kr_nf_port_policy_t *e = &table[ltl];
        const struct {
            uint32_t &stages, &parse;
            uint32_t bit;
            bool head;
        } dirs[] = {{port->ingress_stages, port->ingress_parse, 1u << KR_NF_STAGE_INGRESS, e->cfg[0][1] != nullptr},
                    {port->egress_stages, port->egress_parse, 1u << KR_NF_STAGE_EGRESS, e->cfg[1][1] != nullptr}};
        for (const auto &d : dirs) {
            if (d.head) {
                std::atomic_ref<uint32_t>(d.parse).fetch_or(0x7, std::memory_order_relaxed);
                std::atomic_ref<uint32_t>(d.stages).fetch_or(d.bit, std::memory_order_relaxed);
            } else {
                std::atomic_ref<uint32_t>(d.stages).fetch_and(~d.bit, std::memory_order_relaxed);
            }
        }
    }
    return 0;
}

uint32_t kr_nf_get_lookup_table(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    kr_put_le32(static_cast<uint8_t *>(buf), kr_nf_get_lookup_table_id());
    return 0;
}

// ---- Start and stop ------------------------------------------------------------------------------------

uint32_t kr_nf_config_init(void)
{
    for (uint32_t s = 0; s < KR_NF_SESSIONS; s++) {
        memset(static_cast<void *>(&kr_nf_dp_ses[s]), 0, sizeof kr_nf_dp_ses[s]);
        if (!make_lists(&kr_nf_dp_ses[s], __func__)) {
            for (uint32_t u = 0; u < s; u++) destroy_session(&kr_nf_dp_ses[u]);
            return 0;
        }
    }
    std::atomic_ref<uint32_t>(kr_nf_lookup_table_id).store(0, std::memory_order_relaxed);
    return KR_NF_OK;
}

uint32_t kr_nf_config_init_table(uint32_t table_id)
{
    if (table_id >= KR_NF_TABLES) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalid table id %d", __func__, (int)table_id);
        return (uint32_t)-1;
    }
    for (uint32_t s = 0; s < KR_NF_SESSIONS; s++) {
        kr_nf_dp_ses_t *ses = &kr_nf_dp_ses[s];
        if (ses->table_id != table_id || (ses->pol_instances.flags & KR_LIST_VALID) != 0) continue;
        if (!make_lists(ses, __func__)) return 0;
        ses->state = 0;
    }
    return KR_NF_OK;
}

uint32_t kr_nf_config_exit_table(uint32_t table_id)
{
    if (table_id >= KR_NF_TABLES) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalide table id %d", __func__, (int)table_id);
        return (uint32_t)-1;
    }
    for (uint32_t s = 0; s < KR_NF_SESSIONS; s++)
        if (kr_nf_dp_ses[s].table_id == table_id) destroy_session(&kr_nf_dp_ses[s]);
    return KR_NF_OK;
}

uint32_t kr_nf_config_exit(void)
{
    for (uint32_t s = 0; s < KR_NF_SESSIONS; s++) {
        destroy_session(&kr_nf_dp_ses[s]);
        memset(static_cast<void *>(&kr_nf_dp_ses[s]), 0, sizeof kr_nf_dp_ses[s]);
    }
    return KR_NF_OK;
}
