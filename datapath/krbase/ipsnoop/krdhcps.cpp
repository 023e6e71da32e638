// DHCP snooping's state and its life cycle: the policy tables, the relay
// agent record, the locks and the binding tables' memory, made at the data
// path's start and taken down at its stop; and the port trust test.
#include "krdhcps.h"

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krdatapath.h"
#include "krdebug.h"
#include "krdhcps_binding_table.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"
#include "krporttable.h"
#include "krsched.h"
#include "krsnoop_neighbours.h"

uint32_t kr_debug_print_krdhcps = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdhcps_config = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdhcpsbindingtable = KR_DEBUG_DEFAULT;

kr_dhcps_vlan_policy_table_t *kr_dhcps_vlan_policy_table_ptr = nullptr;
kr_dhcps_port_policy_table_t *kr_dhcps_port_policy_table_ptr = nullptr;
kr_dhcps_relay_agent_cfg_t relay_agent_cfg;
char relaystr1[20];
char relaystr2[20];
uint32_t kr_dhcps_syslog = 2;

vmk_Lock kr_dhcps_config_lock = nullptr;
vmk_Lock dhcps_bt_lock = nullptr;

kr_mempool_t *binding_table_mempool = nullptr;
kr_heap_t *binding_table_heap = nullptr;
kr_mempool_t *static_binding_filter_table_mempool = nullptr;
kr_heap_t *static_binding_filter_table_heap = nullptr;

#define DHCPS_ERR(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_LOG, __VA_ARGS__)
#define DHCPS_TRACE(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_DEBUG, __VA_ARGS__)
#define BT_ERR(...) KR_LOG(kr_debug_print_krdhcpsbindingtable, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_STAGE_INGRESS_DHCP = 3;
constexpr uint32_t KR_STAGE_DECISION_DHCP = 11;
constexpr uint32_t KR_STAGE_EGRESS_DHCP = 24;

int make_lock(vmk_Lock *lock, const char *fn, uint32_t type, uint32_t rank)
{
    *lock = nullptr;
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[40];
    snprintf(name, sizeof name, "rix_%s", fn);
    vmk_NameInitialize(&props.name, name);
    props.type = type;
    props.domain = kr_dp_lock_class;
    props.rank = rank;
    if (vmk_SpinlockCreate(&props, lock) == VMK_OK) return 0;
    *lock = nullptr;
    return -1;
}

void drop_lock(vmk_Lock *lock)
{
    if (*lock != nullptr) vmk_SpinlockDestroy(*lock);
    *lock = nullptr;
}

// A pool of 'name' with all its 2048 elements made now, so that learning on
// the packet path takes no page; null when it cannot have them all.
kr_mempool_t *full_pool(const char *name, uint32_t object_size)
{
    kr_mempool_t *mp = kr_mempool_create(name, object_size);
    if (mp == nullptr) return nullptr;
    kr_mempool_set_max(mp, KR_DHCPS_BT_ENTRIES);
    kr_mempool_prealloc(mp, KR_DHCPS_BT_ENTRIES);
    if (mp->total_objects < KR_DHCPS_BT_ENTRIES) {
        kr_mempool_destroy(mp);
        return nullptr;
    }
    return mp;
}

void free_tables(void)
{
    if (kr_dhcps_vlan_policy_table_ptr != nullptr) kr_heap_free(kr_datapath_heap, kr_dhcps_vlan_policy_table_ptr);
    if (kr_dhcps_port_policy_table_ptr != nullptr) kr_heap_free(kr_datapath_heap, kr_dhcps_port_policy_table_ptr);
    kr_dhcps_vlan_policy_table_ptr = nullptr;
    kr_dhcps_port_policy_table_ptr = nullptr;
}

}  // namespace

// ---- The binding tables' memory ------------------------------------------------------------------

uint32_t kr_dhcps_static_binding_filter_init(void)
{
    static_binding_filter_table_mempool = full_pool("DHCPS SBT", sizeof(kr_dhcps_sbt_filternode_t));
    if (static_binding_filter_table_mempool == nullptr) {
        BT_ERR("DHCPSBINDTABLE_INTERNAL_ERR %s: Init for DHCP static binding filter table failed due to heap "
               "creation failure\n",
               __func__);
        return KR_DHCPS_FAIL;
    }
    static_binding_filter_table_heap = kr_heap_create("DHCP static BT", KR_DHCPS_BT_HEAP_SIZE, KR_DHCPS_BT_HEAP_SIZE);
    if (static_binding_filter_table_heap == nullptr) {
        BT_ERR("DHCPSBINDTABLE_INTERNAL_ERR %s: Init for DHCP static binding table failed due to heap allocation "
               "failure\n",
               __func__);
        kr_mempool_destroy(static_binding_filter_table_mempool);
        static_binding_filter_table_mempool = nullptr;
        return KR_DHCPS_FAIL;
    }
    return 0;
}

void kr_dhcps_static_binding_filter_exit(void)
{
    if (static_binding_filter_table_heap != nullptr) kr_heap_destroy(static_binding_filter_table_heap, 1);
    if (static_binding_filter_table_mempool != nullptr) kr_mempool_destroy(static_binding_filter_table_mempool);
    static_binding_filter_table_heap = nullptr;
    static_binding_filter_table_mempool = nullptr;
}

uint32_t kr_dhcps_binding_init(void)
{
    binding_table_mempool = full_pool("DHCP snoop BT", sizeof(kr_dhcps_bind_entry_t));
    if (binding_table_mempool == nullptr) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: Init for DHCP binding table failed due to heap creation failure\n", __func__);
        return KR_DHCPS_FAIL;
    }
    binding_table_heap = kr_heap_create("DHCP BT", KR_DHCPS_BT_HEAP_SIZE, KR_DHCPS_BT_HEAP_SIZE);
    if (binding_table_heap == nullptr) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: Init for DHCP binding table failed due to heap allocation failure\n",
                  __func__);
        kr_dhcps_binding_exit();
        return KR_DHCPS_FAIL;
    }
    if (make_lock(&dhcps_bt_lock, "kr_dhcps_bt_lock_init", VMK_SPINLOCK, KR_DHCPS_BT_LOCK_RANK) != 0) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: Init for DHCP binding table failed due to lock creation failure\n",
                  __func__);
        kr_dhcps_binding_exit();
        return KR_DHCPS_FAIL;
    }
    if (kr_dhcps_static_binding_filter_init() != 0) {
        kr_dhcps_binding_exit();
        return KR_DHCPS_FAIL;
    }
    return 0;
}

void kr_dhcps_binding_exit(void)
{
    drop_lock(&dhcps_bt_lock);
    if (binding_table_heap != nullptr) kr_heap_destroy(binding_table_heap, 1);
    if (binding_table_mempool != nullptr) kr_mempool_destroy(binding_table_mempool);
    binding_table_heap = nullptr;
    binding_table_mempool = nullptr;
    kr_dhcps_static_binding_filter_exit();
}

void kr_dhcps_relay_config_init(void) { memset(&relay_agent_cfg, 0, sizeof relay_agent_cfg); }

// ---- Start and stop --------------------------------------------------------------------------------

uint32_t kr_dhcps_init(void)
{
    kr_dhcps_vlan_policy_table_ptr = static_cast<kr_dhcps_vlan_policy_table_t *>(
        kr_heap_alloc(kr_datapath_heap, sizeof(kr_dhcps_vlan_policy_table_t)));
    kr_dhcps_port_policy_table_ptr = static_cast<kr_dhcps_port_policy_table_t *>(
        kr_heap_alloc(kr_datapath_heap, sizeof(kr_dhcps_port_policy_table_t)));
    if (kr_dhcps_vlan_policy_table_ptr == nullptr || kr_dhcps_port_policy_table_ptr == nullptr) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: table alloc failed\n", __func__);
        free_tables();
        return KR_DHCPS_FAIL;
    }
    memset(kr_dhcps_vlan_policy_table_ptr, 0, sizeof *kr_dhcps_vlan_policy_table_ptr);
    memset(kr_dhcps_port_policy_table_ptr, 0, sizeof *kr_dhcps_port_policy_table_ptr);
    kr_dhcps_vlan_policy_table_ptr->verify_mac = 1;
    for (uint32_t ltl = 0; ltl < KR_DHCPS_PORT_ROWS; ltl++) {
        kr_dhcps_port_policy_table_ptr->dhcp[ltl].dhcp_trust = KR_DHCPS_TRUST_UNSET;
        kr_dhcps_port_policy_table_ptr->dai[ltl].dai_trust = KR_DHCPS_TRUST_UNSET;
    }
    kr_dhcps_syslog = 2;
    kr_dhcps_relay_config_init();
    memset(relaystr1, 0, sizeof relaystr1);
    memset(relaystr2, 0, sizeof relaystr2);
    if (make_lock(&kr_dhcps_config_lock, "kr_dhcps_init", VMK_SPINLOCK_RW, KR_DHCPS_CONFIG_LOCK_RANK) != 0) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: lock creation failed\n", __func__);
        free_tables();
        return KR_DHCPS_FAIL;
    }
    if (kr_dhcps_binding_init() != 0) {
        DHCPS_ERR("DHCPS_BINDING_INIT_FAIL %s: Binding table init failed\n", __func__);
        drop_lock(&kr_dhcps_config_lock);
        free_tables();
        return KR_DHCPS_FAIL;
    }
    if (kr_dhcps_binding_table_init(&kr_dhcp_bt) != 0) {
        DHCPS_ERR("DHCPS_TABLE_INIT_FAIL %s: kr_dhcps_binding_table_init failed\n", __func__);
        kr_dhcps_binding_exit();
        drop_lock(&kr_dhcps_config_lock);
        free_tables();
        return KR_DHCPS_FAIL;
    }
    kr_sched_register_stage(KR_STAGE_INGRESS_DHCP, "Ingress DHCP", kr_ingress_dhcps, kr_ingress_dhcps_list, nullptr);
    kr_sched_register_stage(KR_STAGE_DECISION_DHCP, "Decision DHCP", kr_decision_dhcps, nullptr, nullptr);
    kr_sched_register_stage(KR_STAGE_EGRESS_DHCP, "Egress DHCP", kr_egress_dhcps, nullptr, nullptr);
    return 0;
}

uint32_t kr_dhcps_exit(void)
{
    if (kr_dhcps_vlan_policy_table_ptr == nullptr) return 0;
    kr_sched_deregister_stage(KR_STAGE_INGRESS_DHCP);
    kr_sched_deregister_stage(KR_STAGE_DECISION_DHCP);
    kr_sched_deregister_stage(KR_STAGE_EGRESS_DHCP);
    uint8_t word[4];
    for (uint32_t prev = 0xFFFFFFFF; kr_get_next_valid_port(prev, word) == 0; prev = kr_get_le32(word)) {
        const uint32_t ltl = kr_get_le32(word);
        kr_port_entry_t *e = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
        if (e == nullptr) continue;
        DHCPS_TRACE("%s: Cleaning up the port entry for ltl %d \n", __func__, (int)ltl);
        e->dhcps_flags = 0;
    }
    kr_dhcps_binding_table_destroy(&kr_dhcp_bt);
    kr_dhcps_binding_exit();
    kr_dhcps_cleanup_config();
    drop_lock(&kr_dhcps_config_lock);
    free_tables();
    return 0;
}

// ---- Port trust ---------------------------------------------------------------------------------------

uint32_t kr_dhcps_is_port_untrusted(uint32_t ltl)
{
    if ((ltl >= KR_LTL_PHYS_FIRST && ltl <= KR_LTL_PHYS_LAST) || (ltl >= KR_LTL_PC_FIRST && ltl <= KR_LTL_PC_LAST))
        return 0;
    uint8_t vsim = 0;
    kr_vsim_is_vsim_port_lltl(ltl, &vsim);
    if (vsim == 1) return 0;
    if (const kr_port_entry_t *e = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr) {
        if ((e->dhcps_flags & KR_DHCPS_PORT_DHCP_TRUSTED) != 0) {
            DHCPS_TRACE("%s: Port is trusted\n", __func__);
            return 0;
        }
        DHCPS_TRACE("%s: Port is untrusted\n", __func__);
        return 1;
    }
    DHCPS_ERR("DHCPS_NULL_POINTER %s: Port entry invalid\n", __func__);
    return 1;
}
