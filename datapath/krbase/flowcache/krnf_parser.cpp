// Flow monitoring's start and stop: the policy entries' locks, the heap, the
// session state, the monitor lists, the table in force and the two stages;
// the restart of one table; the policy entries' accessors.
#include "krnf_parser.h"

#include <cstring>

#include "krlog.h"
#include "krnf_cache.h"
#include "krnf_config.h"
#include "krnf_packet.h"
#include "krsched.h"
#include "rq9v.h"

// Brings flow monitoring up and down and hands out the policy entries. The start makes one lock
// per entry, then the heap, the config and the cache, and registers the two packet stages last,
// when the rest is ready; the stop begins with the stages. A single table can be taken down and
// set up again in between, with its locks kept. The accessors turn table, LTL, direction and
// traffic type into a checked pointer into one flat array, or null.
uint32_t kr_debug_print_krnetflow = KR_DEBUG_DEFAULT;

kr_heap_t *kr_netflow_heap = KR_HEAP_NULL;
// Null while the feature is stopped; the start points it at the first table.
kr_nf_port_policy_t *kr_nf_port_policy_table_active = nullptr;
kr_nf_session_stats_t kr_nf_session_stats;

const uint32_t kr_nf_port_policy_table_bytes = KR_NF_TABLES * KR_NF_LTLS * sizeof(kr_nf_port_policy_t);

#define NFPARSER_ERR(...) KR_LOG(kr_debug_print_krnetflow, KR_LVL_LOG, __VA_ARGS__)
#define NFPARSER_TRACE(...) KR_LOG(kr_debug_print_krnetflow, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The longest name made here, "rix_kr_nf_lock_init_table", takes 26 bytes with its NUL.
constexpr uint32_t kLockNameSize = 30;

void destroy_locks(uint32_t first_table, uint32_t tables)
{
    for (uint32_t t = first_table; t < first_table + tables; t++) {
        for (uint32_t ltl = 0; ltl < KR_NF_LTLS; ltl++) {
            kr_nf_port_policy_t *e = kr_nf_policy_entry(t, ltl);
            // Skipping null locks lets this undo a half-made set, and makes a second call do
            // nothing. It relies on an entry without a lock holding null.
            if (e == nullptr || e->lock == nullptr) continue;
            vmk_SpinlockDestroy(e->lock);
            e->lock = nullptr;
        }
    }
}

// The locks of 'tables' tables from 'first_table', in table order and LTL 0
// to 568 within one. A lock that cannot be made undoes the ones made here.
int create_locks(uint32_t first_table, uint32_t tables, const char *fn)
{
    // The entries are used untested below, so the range must lie within the tables. The locks made
    // in one call share one name.
    char text[kLockNameSize];
    vmk_StringFormat(text, sizeof text, nullptr, "rix_%s", fn);
    for (uint32_t t = first_table; t < first_table + tables; t++) {
        for (uint32_t ltl = 0; ltl < KR_NF_LTLS; ltl++) {
            kr_nf_port_policy_t *e = kr_nf_policy_entry(t, ltl);
            vmk_SpinlockCreateProps props{};
            props.moduleID = vmk_ModuleCurrentID;
            props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
            vmk_NameInitialize(&props.name, text);
            props.type = VMK_SPINLOCK_RW;
            props.domain = kr_dp_lock_class;
            props.rank = KR_NF_POLICY_LOCK_RANK;
            if (vmk_SpinlockCreate(&props, &e->lock) != VMK_OK) {
                // Cleared so that the undo below does not try to destroy a lock that was not made.
                e->lock = nullptr;
                NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed creating lock of table_id %d LTL %d\n", fn, (int)t,
                             (int)ltl);
                destroy_locks(first_table, tables);
                return -1;
            }
        }
    }
    return 0;
}

}  // namespace

kr_nf_port_policy_t *kr_nf_policy_entry(uint32_t table_id, uint32_t ltl)
{
    // The tables lie one after another: with 569 LTLs each, table 1 LTL 5 is index 574. Without
    // the LTL bound, LTL 569 of table 0 would quietly give LTL 0 of table 1.
    if (kr_nf_port_policy_table == nullptr || table_id >= KR_NF_TABLES || ltl >= KR_NF_LTLS) return nullptr;
    return &kr_nf_port_policy_table[table_id * KR_NF_LTLS + ltl];
}

// ---- Start and stop -------------------------------------------------------------------------------

int kr_netflow_init(void)
{
    // The tables must exist before the start, as the locks are kept in their entries.
    if (kr_nf_port_policy_table == nullptr) {
        NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: no policy tables\n", __func__);
        return -1;
    }
    if (create_locks(0, KR_NF_TABLES, "kr_nf_lock_init") != 0) return -1;
    kr_netflow_heap = kr_heap_create("netflow", KR_NF_HEAP_INITIAL, KR_NF_HEAP_MAX);
    if (kr_netflow_heap == KR_HEAP_NULL) {
        NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed creating netflow heap \n", __func__);
        destroy_locks(0, KR_NF_TABLES);
        return -1;
    }
    // A failed step undoes the ones before it: the data path's start does
    // not stop a feature whose own start failed.
    if (kr_nf_config_init() != KR_NF_OK) {
        NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed initializing config\n", __func__);
        goto heap;
    }
    if (kr_nf_cache_init() != KR_NF_OK) {
        NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed initializing cache\n", __func__);
        goto config;
    }
    // Set before the stages are registered, since a packet may reach a stage as soon as it is.
    kr_nf_port_policy_table_active = kr_nf_port_policy_table;
    kr_sched_register_stage(KR_NF_STAGE_INGRESS, "Ingress Netflow", kr_port_ingress_netflow, nullptr, nullptr);
    kr_sched_register_stage(KR_NF_STAGE_EGRESS, "Egress Netflow", kr_port_egress_netflow, nullptr, nullptr);
    NFPARSER_TRACE("%s succeeded\n", __func__);
    return 0;

// The labels undo the start in reverse and fall through: a cache failure enters here, a config
// failure at the next label, and both end with the heap and the locks gone.
config:
    kr_nf_config_exit();
heap:
    kr_heap_destroy(kr_netflow_heap, 1);
    kr_netflow_heap = KR_HEAP_NULL;
    destroy_locks(0, KR_NF_TABLES);
    return -1;
}

int kr_netflow_exit(void)
{
    // The stages go first, as they use what the next steps take down. A failed step is logged and
    // the rest still run, so the stop returns 0 whatever happens. The heap goes after the config
    // and cache exits, since memory taken from it goes with it.
    kr_sched_deregister_stage(KR_NF_STAGE_EGRESS);
    kr_sched_deregister_stage(KR_NF_STAGE_INGRESS);
    if (kr_nf_config_exit() != KR_NF_OK) NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed destroying config\n", __func__);
    if (kr_nf_cache_exit() != KR_NF_OK) NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed destroying cache\n", __func__);
    destroy_locks(0, KR_NF_TABLES);
    if (kr_netflow_heap != KR_HEAP_NULL) {
        kr_heap_destroy(kr_netflow_heap, 1);
        kr_netflow_heap = KR_HEAP_NULL;
    }
    kr_nf_port_policy_table_active = nullptr;
    NFPARSER_TRACE("%s succeeded\n", __func__);
    return 0;
}

int kr_netflow_init_table(uint32_t table_id)
{
    if (table_id >= KR_NF_TABLES) {
        NFPARSER_ERR("NFPARSER_INV_ARGS %s: Invalid table_id %d\n", __func__, (int)table_id);
        return -1;
    }
    if (kr_nf_config_init_table(table_id) != KR_NF_OK) {
        NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed initializing config\n", __func__);
        return -1;
    }
    if (kr_nf_cache_init_table(table_id) != KR_NF_OK) {
        NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed initializing cache\n", __func__);
        kr_nf_config_exit_table(table_id);
        return -1;
    }
    const kr_nf_port_policy_t *first = kr_nf_policy_entry(table_id, 0);
    // Entry 0 stands for the whole table, because create_locks leaves a full set or none. After
    // kr_netflow_init the locks are there already, as kr_netflow_exit_table keeps them.
    if (first->lock == nullptr && create_locks(table_id, 1, "kr_nf_lock_init_table") != 0) {
        kr_nf_cache_exit_table(table_id);
        kr_nf_config_exit_table(table_id);
        return -1;
    }
    NFPARSER_TRACE("%s succeeded\n", __func__);
    return 0;
}

int kr_netflow_exit_table(uint32_t table_id)
{
    if (table_id >= KR_NF_TABLES) {
        NFPARSER_ERR("NFPARSER_INV_ARGS %s: Invalid table_id %d\n", __func__, (int)table_id);
        return -1;
    }
    // The cache step runs even if this one fails. Both failures are logged and not returned; the
    // one error the caller sees is a bad table_id.
    if (kr_nf_config_exit_table(table_id) != KR_NF_OK)
        NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed destroying config\n", __func__);
    // The monitors left under the entries' write locks; the locks stay until
    // the stop. A stage may be in any table's entry now: it took the table
    // in force before a switch, or the table is the one in force.
    if (kr_nf_cache_exit_table(table_id) != KR_NF_OK)
        NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: failed destroying cache\n", __func__);
    NFPARSER_TRACE("%s succeeded for table_id %d\n", __func__, (int)table_id);
    return 0;
}

// ---- Policy entries ---------------------------------------------------------------------------

uint32_t kr_nf_set_intf_policy_count(uint32_t table_id, kr_nf_ses_intf_t *intf)
{
    if (table_id >= KR_NF_TABLES) {
        NFPARSER_ERR("NFPARSER_INV_ARGS %s: Invalid table_id %d\n", __func__, (int)table_id);
        return 3;
    }
    if (intf == nullptr) return 3;
    const kr_nf_port_policy_t *e = kr_nf_policy_entry(table_id, intf->ltl);
    if (e == nullptr) return 3;
    // Copies the whole grid of counts, direction by traffic type, in one go, so both arrays must
    // keep the same layout.
    memcpy(intf->count_verify, e->count, sizeof intf->count_verify);
    return 0;
}

namespace {

bool slot_ok(uint32_t direction, uint32_t traffic_type)
{
    // A bounds test and no more: traffic type 0 passes. The three accessors below answer null when
    // it fails.
    return direction < KR_NF_DIRECTIONS && traffic_type < KR_NF_TRAFFIC_TYPES;
}

}  // namespace

// Gives the address inside the entry, not a copy, so a caller can change the count through it.
uint8_t *kr_nf_get_policy_count(kr_nf_port_policy_t *entry, uint32_t direction, uint32_t traffic_type)
{
    return entry != nullptr && slot_ok(direction, traffic_type) ? &entry->count[direction][traffic_type] : nullptr;
}

kr_nf_applied_cfg_t **kr_nf_get_policy_cfg(kr_nf_port_policy_t *entry, uint32_t direction, uint32_t traffic_type)
{
    return entry != nullptr && slot_ok(direction, traffic_type) ? &entry->cfg[direction][traffic_type] : nullptr;
}

uint8_t *kr_nf_get_policy_count_verify(kr_nf_ses_intf_t *intf, uint32_t direction, uint32_t traffic_type)
{
    return intf != nullptr && slot_ok(direction, traffic_type) ? &intf->count_verify[direction][traffic_type]
                                                                : nullptr;
}
