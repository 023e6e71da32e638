// The MAC-distribution agent's start and stop, the switching of MAC
// distribution on and off, the VXLAN MAC table with its hash and node
// operations, the report flag, the bulk operations on all nodes and the dump.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_polyhash.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krmempool.h"
#include "krvxlanagent.h"

// Keeps a hash table of MAC entries per bridge domain, together with counts of the entries still
// flagged for reporting, and brings the agent around it up and down. kr_vxlan_init creates the
// memory pools and registers the message and notification handlers. Turning the mode on allocates
// the tables and then either starts the timers or asks the data path for its MACs. Nodes come from
// vxlan_mempool and are chained in sorted order inside a bucket chosen by vxlan_hash. Two levels
// of counters, one per bucket and one global, must move together with the VXLAN_NODE_REPORT flag.
// Teardown runs the other way: nodes and lists go back to their pools before the pools are
// destroyed.
vxlan_table_t dov_report_tbl;
// Each entry's data is a pointer to a heap-allocated vxlan_swbd_report_t, which in turn owns a MAC
// list. Removing entries frees neither, so vxlan_destroy_list releases both first.
kr_int32_list_t vxlan_report_list;
kr_mempool_t *vxlan_mempool, *vxlan_ip_mempool, *vxlan_list_mempool, *vxlan_mac_mempool, *vxlan_version_mempool;
// Meant to equal the sum of report_count over the buckets; code that sets or drops
// VXLAN_NODE_REPORT on a linked node has to adjust both.
uint32_t total_report_dov_count;
uint32_t num_swbds;
uint32_t num_act_vtep_xfaces;

namespace {

// Minus the Linux ENOMEM number, so callers can tell an allocation failure from the plain 1 used
// for other errors.
constexpr int ENOMEM_RC = -12;
constexpr uint32_t MODULE_CONNECTED = 5;

// One row per pool: where the global pointer lives, the name given to the pool, its upper limit of
// objects and the size of one object.
struct pool_row_t {
    kr_mempool_t **pool;
    const char *name;
    uint32_t max;
    uint32_t object_size;
};

// The row order matters, because destroy_pools picks its failure text by the same index. The two
// list pools hold entries whose data is a single pointer, hence header size plus sizeof(void *).
const pool_row_t pool_rows[] = {
    {&vxlan_mempool, "vxlan tbl", VXLAN_NODE_MAX, (uint32_t)sizeof(vxlan_mac_node_t)},
    {&vxlan_ip_mempool, "vxlan ip", VXLAN_IP_MAX, (uint32_t)sizeof(vxlan_ip_entry_t)},
    {&vxlan_list_mempool, "vxlan list", VXLAN_LIST_MAX, KR_INT32_ENTRY_HDR_SIZE + (uint32_t)sizeof(void *)},
    {&vxlan_mac_mempool, "vxlan mac list", VXLAN_MAC_LIST_MAX, KR_INT32_ENTRY_HDR_SIZE + (uint32_t)sizeof(void *)},
    {&vxlan_version_mempool, "vxlan version", VXLAN_VERSION_MAX, (uint32_t)sizeof(vxlan_version_node_t)},
};

#define VX_REG_ERR(name) "VXLAN_REG_HANDLER_ERR Error kr_install_agent_handler " name "\n"

// A null install_error means that a failed installation of that handler is passed over without a
// log line.
struct handler_row_t {
    uint32_t opcode;
    kr_agent_handler_t handler;
    const char *install_error;
};

// The two DOV update opcodes share one handler. An opcode added here also needs its removal in
// kr_vxlan_exit, which keeps its own list.
const handler_row_t handler_rows[] = {
    {MTS_OPC_RIX_MGR_DOV_MAC_UPDATE, vxlan_update_sw_installed_macs, VX_REG_ERR("MTS_OPC_RIX_MGR_DOV_MAC_UPDATE")},
    {MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, vxlan_update_sw_installed_macs,
     VX_REG_ERR("MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE")},
    {MTS_OPC_RIX_MGR_RIX_MAC_UPDATE, vxlan_handle_mac_update_resp, VX_REG_ERR("MTS_OPC_RIX_MGR_RIX_MAC_UPDATE")},
    {MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC, vxlan_handle_stale_swbd_mac,
     VX_REG_ERR("MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC")},
    {MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP, vxlan_handle_stale_swbd_vtep,
     VX_REG_ERR("MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP")},
    {MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD, vxlan_handle_swbd_version_publish_pld_msg, nullptr},
};

// The length is handed over at registration along with the callback, so it has to belong to the
// same notification type.
struct notify_row_t {
    uint32_t type, length;
    kr_dpa_notify_cb_t callback;
    const char *error;
};

const notify_row_t notify_rows[] = {
    {KR_NOTIFY_VXLAN_MAC_DELETE, KR_NOTIFY_VXLAN_MAC_DELETE_LEN, kr_process_vxlan_mac_delete_notif,
     "VXLAN_REG_HANDLER_ERR Error registering VXLAN delete MAC  notif handler\n"},
    {KR_NOTIFY_VXLAN_BD_DELETE, KR_NOTIFY_VXLAN_BD_DELETE_LEN, kr_process_vxlan_delete_bd_mac_notif,
     "VXLAN_REG_HANDLER_ERR Error registering VXLAN BD delete MAC  notif handler\n"},
    {KR_NOTIFY_MACDISTR_CANCEL, KR_NOTIFY_MACDISTR_CANCEL_LEN, kr_process_macdistr_timers_cancel_notif,
     "VXLAN_REG_HANDLER_ERR Error registering cancel MAC distr timers  notif handler\n"},
};

void destroy_pools()
{
    // Runs parallel to pool_rows; the two null entries stand for the MAC list and version pools,
    // whose failure is not logged. A new pool row needs an entry here as well.
    const char *const failed[] = {"Destroying vxlan_mempool failed \n", "Destroying vxlan_ip_mempool failed \n",
                                  "Destroying vxlan_list_mempool failed \n", nullptr, nullptr};
    for (size_t i = 0; i < sizeof pool_rows / sizeof pool_rows[0]; i++) {
        kr_mempool_t **pool = pool_rows[i].pool;
        // A null pointer is a pool that was never created or is already gone. This lets
        // kr_vxlan_init call in here after a partial start, and makes a second call harmless.
        if (*pool == nullptr) continue;
        if (kr_mempool_destroy(*pool) != 0 && failed[i] != nullptr) VXLAN_LOG(KR_LVL_DEBUG, "%s", failed[i]);
        *pool = nullptr;
    }
}

// The bucket of 'index', or null (logged) before the first mode on.
vxlan_bucket_t *bucket_at(uint32_t index)
{
    // The null test is needed besides the range test, since vxlan_table_init stores bucket_count
    // even when the allocation fails.
    if (dov_report_tbl.buckets == nullptr || index >= dov_report_tbl.bucket_count) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM No memory assigned for slot no. %d\n", (int)index);
        return nullptr;
    }
    return &dov_report_tbl.buckets[index];
}

// Recomputes the bucket from the node's own key, so swbd and mac must not change while a node is
// linked; otherwise the unlink would search the wrong chain.
vxlan_bucket_t *bucket_of(const vxlan_mac_node_t *node) { return bucket_at(vxlan_hash(node->swbd & 0xFFFF, node->mac)); }

void free_ip_list(vxlan_mac_node_t *node)
{
    // The next pointer is read before the entry is freed, because the entry's memory may not be
    // touched afterwards.
    for (vxlan_ip_entry_t *ip = node->ip_list, *next; ip != nullptr; ip = next) {
        next = ip->next;
        if (vxlan_ip_mempool != nullptr) kr_mempool_free(vxlan_ip_mempool, ip);
    }
    node->ip_list = nullptr;
    node->num_ips = 0;
}

// MAC_ARGS expands its argument six times, so pass a plain pointer and no expression with side
// effects.
#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

}  // namespace

// ---- Small operations -----------------------------------------------------------------------

int vxlan_is_module_connected(void)
{
    if (rix_state == MODULE_CONNECTED) return 1;
    VXLAN_LOG(KR_LVL_DEBUG, "Module is not CONNECTED \n");
    return 0;
}

int vxlan_node_addr_cmp(const uint8_t *a, const uint8_t *b)
{
    // Compares as unsigned bytes from the first one on, and the sign of the first difference
    // decides. For example 00:00:00:00:00:80 against 00:00:00:00:00:7f gives 128 - 127 = 1, so the
    // first sorts later.
    for (int i = 0; i < 6; i++)
        if (a[i] != b[i]) return (int)a[i] - (int)b[i];
    return 0;
}

// Unsigned subtraction keeps the result right across one wrap of the tick counter: now = 3 and
// then = 0xFFFFFFFE gives 5.
uint32_t vxlan_get_interval(uint32_t now, uint32_t then) { return now - then; }

void vxlan_increment_txn_id(uint32_t *id)
{
    if (id == nullptr) return;
    // Zero is skipped on wrap, so 0xFFFFFFFF is followed by 1 and an incremented id is never 0.
    if (++*id == 0) *id = 1;
}

// Keeps the low seven bits, which yields slots 0 to 127; bridge domain 300 lands in slot 44, as do
// 44 and 172.
uint32_t vxlan_version_hash(uint32_t swbd) { return swbd & 127; }

uint32_t vxlan_hash(uint32_t swbd16, const uint8_t *mac)
{
    if (mac == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_DATA %s: addr NULL \n", "vxlan_hash");
        return 0;
    }
    // mac[0] and mac[1] fall outside polyhash's 16-bit second argument.
    uint32_t b = ((uint32_t)mac[0] << 24) | ((uint32_t)mac[1] << 16) | ((uint32_t)mac[2] << 8) | mac[3];
    // With MAC 00:11:22:33:44:55, b is 0x00112233 and is cut to 0x2233, while c is 0x4455. MACs of
    // one bridge domain that differ just in their first two bytes therefore share a bucket and are
    // told apart by the full comparison in the chain.
    uint32_t c = ((uint32_t)mac[4] << 8) | mac[5];
    // The mask spreads over the whole table provided that VXLAN_BUCKETS is a power of two, and it
    // keeps the index below VXLAN_BUCKETS.
    return polyhash(swbd16 & 0xFFFF, b & 0xFFFF, c) & (VXLAN_BUCKETS - 1);
}

// ---- Start and stop -------------------------------------------------------------------------

int kr_vxlan_init(void)
{
    // Pools come before the handlers, since messages and notifications can arrive once those are
    // registered and the table code allocates from these pools. If one pool fails, the ones
    // already made are destroyed and 1 is returned.
    for (const pool_row_t &row : pool_rows) {
        *row.pool = kr_mempool_create(row.name, row.object_size);
        if (*row.pool == nullptr) {
            destroy_pools();
            return 1;
        }
        kr_mempool_set_max(*row.pool, row.max);
    }
    // A handler that cannot be installed is logged if it has a text, and the start goes on; a
    // failing notification registration below ends the start with -1.
    for (const handler_row_t &row : handler_rows)
        if (kr_install_agent_handler(row.opcode, row.handler) != 0 && row.install_error != nullptr)
            VXLAN_LOG(KR_LVL_LOG, "%s", row.install_error);
    for (const notify_row_t &row : notify_rows) {
        if (kr_dpa_register_notification(row.type, row.callback, row.length) != 0) {
            VXLAN_LOG(KR_LVL_LOG, "%s", row.error);
            return -1;
        }
    }
    return 0;
}

int kr_vxlan_exit(void)
{
    // Has to precede destroy_pools: the table's nodes, IP entries and list entries are returned to
    // their pools here, and the timers are stopped before their data disappears for good.
    vxlan_clear_mac_distribution_mode();
    static const struct {
        uint32_t opcode;
        const char *error;
    } removed[] = {
        {MTS_OPC_RIX_MGR_DOV_MAC_UPDATE,
         "VXLAN_UNREG_HANDLER_ERR Error kr_install_agent_handler MTS_OPC_RIX_MGR_DOV_MAC_UPDATE\n"},
        {MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE,
         "VXLAN_UNREG_HANDLER_ERR Error kr_install_agent_handler MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE\n"},
        {MTS_OPC_RIX_MGR_RIX_MAC_UPDATE,
         "VXLAN_UNREG_HANDLER_ERR Error kr_uninstall_agent_handler MTS_OPC_RIX_MGR_RIX_MAC_UPDATE\n"},
        {MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC,
         "VXLAN_UNREG_HANDLER_ERR Error kr_uninstall_agent_handler MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC\n"},
        {MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP,
         "VXLAN_UNREG_HANDLER_ERR Error kr_uninstall_agent_handler MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP\n"},
    };
    for (const auto &r : removed)
        if (kr_uninstall_agent_handler(r.opcode) != 0) VXLAN_LOG(KR_LVL_LOG, "%s", r.error);
    if (kr_dpa_unregister_notification(KR_NOTIFY_MACDISTR_CANCEL, kr_process_macdistr_timers_cancel_notif) != 0)
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_UNREG_HANDLER_ERR Error registering cancel MAC distr timers notif handler\n");
    // Removed outside the loop because its result is ignored, matching the row without an error
    // text at installation.
    kr_uninstall_agent_handler(MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD);
    if (kr_dpa_unregister_notification(KR_NOTIFY_VXLAN_MAC_DELETE, kr_process_vxlan_mac_delete_notif) != 0)
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_UNREG_HANDLER_ERR Error registering VXLAN delete MAC  notif handler\n");
    if (kr_dpa_unregister_notification(KR_NOTIFY_VXLAN_BD_DELETE, kr_process_vxlan_delete_bd_mac_notif) != 0)
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_UNREG_HANDLER_ERR Error registering VXLAN BD delete MAC  notif handler\n");
    destroy_pools();
    return 0;
}

// ---- Mode -----------------------------------------------------------------------------------

int vxlan_table_init(uint32_t type, uint32_t bucket_count)
{
    // The retry and delete positions restart at slot 0 with an all-zero MAC, as positions from an
    // earlier table mean nothing in the new one.
    dov_report_tbl.last_retry_slot = dov_report_tbl.last_delete_slot = 0;
    memset(dov_report_tbl.last_retry_mac, 0, 6);
    memset(dov_report_tbl.last_delete_mac, 0, 6);
    dov_report_tbl.type = type;
    dov_report_tbl.bucket_count = bucket_count;
    dov_report_tbl.mask = bucket_count - 1;
    const uint32_t size = bucket_count * (uint32_t)sizeof(vxlan_bucket_t);
    void *block = kr_agent_heap != nullptr ? kr_heap_alloc(kr_agent_heap, size) : nullptr;
    if (block == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s failed, size %d\n", "vxlan_table_alloc", (int)size);
        dov_report_tbl.buckets = nullptr;
        return ENOMEM_RC;
    }
    // Zeroed buckets are valid empty buckets: null head and both counts 0.
    memset(block, 0, size);
    dov_report_tbl.buckets = static_cast<vxlan_bucket_t *>(block);
    // The report list is created after the buckets succeed, and vxlan_table_fini relies on that by
    // destroying the list only when buckets is set.
    kr_int32_list_create_data(&vxlan_report_list, (uint32_t)sizeof(void *), vxlan_list_mempool);
    return 0;
}

void vxlan_table_free(void *block)
{
    if (block != nullptr && kr_agent_heap != nullptr) kr_heap_free(kr_agent_heap, block);
}

void vxlan_destroy_list(void)
{
    // Key 0 marks the end of the walk, so it cannot serve as a usable key. The entries stay in the
    // list during the loop because the current key is needed to find the next one; they are
    // removed in one go afterwards.
    for (uint32_t key = kr_int32_list_find_next(&vxlan_report_list, 0); key != 0;
         key = kr_int32_list_next(&vxlan_report_list, key)) {
        vxlan_swbd_report_t *rec = nullptr;
        if (kr_int32_list_get_data(&vxlan_report_list, key, &rec) != 0 || rec == nullptr) continue;
        kr_int32_list_remove_entries(&rec->mac_list);
        kr_int32_list_destroy(&rec->mac_list);
        vxlan_table_free(rec);
    }
    kr_int32_list_remove_entries(&vxlan_report_list);
    num_swbds = 0;
}

void vxlan_table_fini(void)
{
    if (dov_report_tbl.buckets != nullptr) {
        for (uint32_t b = 0; b < dov_report_tbl.bucket_count; b++) {
            // vxlan_node_destroy unlinks the node it frees, so the head moves on until the chain
            // is empty. It leaves the counters alone, which is why they are zeroed after the loop.
            vxlan_bucket_t *bk = &dov_report_tbl.buckets[b];
            while (bk->head != nullptr) vxlan_node_destroy(bk->head);
            bk->node_count = bk->report_count = 0;
        }
        // The bucket array may go only after its nodes, because vxlan_node_destroy looks up the
        // bucket again. The report list goes last, as each node destroy still takes its node out
        // of the report bookkeeping.
        vxlan_table_free(dov_report_tbl.buckets);
        dov_report_tbl.buckets = nullptr;
        vxlan_destroy_list();
        kr_int32_list_destroy(&vxlan_report_list);
    }
    total_report_dov_count = 0;
    // Tested on its own because the two tables are allocated separately and one can exist without
    // the other.
    if (vtep_mac_version_tbl.buckets != nullptr) {
        for (uint32_t b = 0; b < vtep_mac_version_tbl.bucket_count; b++) {
            for (vxlan_version_node_t *n = vtep_mac_version_tbl.buckets[b].head, *next; n != nullptr; n = next) {
                next = n->next;
                if (vxlan_version_mempool != nullptr) kr_mempool_free(vxlan_version_mempool, n);
            }
        }
        vxlan_table_free(vtep_mac_version_tbl.buckets);
        vtep_mac_version_tbl.buckets = nullptr;
    }
}

int vxlan_set_mac_distribution_mode(void)
{
    const char *fn = "vxlan_set_mac_distribution_mode";
    VXLAN_LOG(KR_LVL_DEBUG, "%s\n", fn);
    // A second mode on without the reset's mode off must not leak the first tables.
    if (dov_report_tbl.buckets != nullptr || vtep_mac_version_tbl.buckets != nullptr) vxlan_table_fini();
    // The MAC table must come first: a failure here returns before the version table is touched,
    // and the return value is passed on unchanged.
    int rc = vxlan_table_init(0, VXLAN_BUCKETS);
    if (rc != 0) return rc;
    rc = vxlan_version_table_init(0, VXLAN_BUCKETS);
    if (rc != 0) return rc;
    num_update_timer_interval = num_act_vtep_xfaces = total_report_dov_count = num_swbds = 0;
    memset(vtep_entry, 0, sizeof vtep_entry);
    uint8_t any = 0;
    if (kr_l2_dpa_call(KR_OP_FIND_MACDISTR_VXLAN, 0, KR_DPA_COPY_OUT, &any, 1) != 0) {
        VXLAN_LOG(KR_LVL_LOG,
                  "VXLAN_DP_API_FAIL %s Attempt to find if any BD is configured for mac-distribution failed \n", fn);
        return 1;
    }
    // With a bridge domain that distributes MACs, the periodic timers take over; without one, the
    // data path is asked right away to hand its MACs to the agent.
    if (any != 0) return vxlan_start_macdistr_timers();
    VXLAN_LOG(KR_LVL_LOG, "VXLAN_INTERNAL_MSG Inform the DP to update the DPA with VXLAN MACs \n");
    return vxlan_request_dp_macs(fn);
}

int vxlan_request_dp_macs(const char *fn)
{
    // The data path resumes from this little-endian cursor and writes back where it stopped. Zero
    // both starts the walk and ends it, so the loop body has to run before the test.
    uint8_t cursor[4] = {};
    do {
        if (kr_l2_dpa_call(KR_OP_INFORM_DPA_VXLAN_MACS, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, cursor, 4) != 0) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s Call to DP to request VXLAN 2.0 MACs failed \n", fn);
            return 1;
        }
    } while (kr_get_le32(cursor) != 0);
    return 0;
}

int vxlan_clear_mac_distribution_mode(void)
{
    vxlan_table_fini();
    vxlan_stop_macdistr_timers();
    return 0;
}

// ---- Nodes ----------------------------------------------------------------------------------

vxlan_mac_node_t *vxlan_node_alloc(void)
{
    void *obj = vxlan_mempool != nullptr ? kr_mempool_alloc(vxlan_mempool) : nullptr;
    if (obj == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s failed, size %d\n", "vxlan_node_alloc", (int)sizeof(vxlan_mac_node_t));
        return nullptr;
    }
    // Zeroing gives a node without flags, IP entries or retry counts. vxlan_node_free depends on
    // that, since it walks ip_list even for a node that was never inserted.
    memset(obj, 0, sizeof(vxlan_mac_node_t));
    return static_cast<vxlan_mac_node_t *>(obj);
}

void vxlan_node_free(vxlan_mac_node_t *node)
{
    if (node == nullptr) return;
    free_ip_list(node);
    if (vxlan_mempool != nullptr) kr_mempool_free(vxlan_mempool, node);
}

// Keeps each chain sorted by bridge domain and then by MAC. Returns 0 when linked, 1 for a null
// node or a missing table, and 17 (the Linux EEXIST number) when the same pair is present. On a
// nonzero result the node is not linked and still belongs to the caller.
int vxlan_node_insert(vxlan_mac_node_t *node, uint32_t swbd)
{
    if (node == nullptr) return 1;
    const uint8_t *m = node->mac;
    VXLAN_LOG(KR_LVL_DEBUG, "Adding MAC to DPA VXLAN MAC table " MAC_FMT " bd %d\n", MAC_ARGS(m), (int)swbd);
    const uint32_t index = vxlan_hash(swbd & 0xFFFF, m);
    VXLAN_LOG(KR_LVL_DEBUG, "Writing to slot  %d \n", (int)index);
    vxlan_bucket_t *bk = bucket_at(index);
    if (bk == nullptr) return 1;
    node->swbd = swbd;
    if (bk->head == nullptr) {
        VXLAN_LOG(KR_LVL_DEBUG, "Inserting first node of slot %d\n", (int)index);
        node->next = nullptr;
        bk->head = node;
    } else {
        // Walking the links instead of the nodes lets one store insert at the head, in the middle
        // or at the end. With domains 5 and 9 in the chain, a node for 7 passes 5, stops at 9 and
        // goes between them.
        vxlan_mac_node_t **link = &bk->head;
        for (; *link != nullptr; link = &(*link)->next) {
            vxlan_mac_node_t *at = *link;
            if (at->swbd > swbd) break;
            if (at->swbd == swbd) {
                int cmp = vxlan_node_addr_cmp(at->mac, m);
                if (cmp == 0) return 17;
                if (cmp > 0) break;
            }
        }
        if (*link == nullptr) VXLAN_LOG(KR_LVL_DEBUG, "Inserting at end of slot %d\n", (int)index);
        node->next = *link;
        *link = node;
    }
    bk->node_count++;
    VXLAN_LOG(KR_LVL_DEBUG, "Node cnt for slot %d is %d\n", (int)index, (int)bk->node_count);
    return 0;
}

vxlan_mac_node_t *vxlan_node_lookup(const uint8_t *mac, uint32_t swbd)
{
    if (mac == nullptr) return nullptr;
    vxlan_bucket_t *bk = bucket_at(vxlan_hash(swbd & 0xFFFF, mac));
    if (bk == nullptr) return nullptr;
    // The hash sees just the low 16 bits of swbd, but the match uses all 32, so 0x00005 and
    // 0x10005 with the same MAC share a bucket without being confused.
    for (vxlan_mac_node_t *n = bk->head; n != nullptr; n = n->next)
        if (n->swbd == swbd && memcmp(n->mac, mac, 6) == 0) return n;
    VXLAN_LOG(KR_LVL_DEBUG, "Lookup Failed  " MAC_FMT " bd %d\n", MAC_ARGS(mac), (int)swbd);
    return nullptr;
}

// Takes the node out of the report bookkeeping and its chain, then frees it with its IP entries.
// Counters are left to the caller: vxlan_node_delete lowers them beforehand, vxlan_table_fini
// resets them.
void vxlan_node_destroy(vxlan_mac_node_t *node)
{
    if (node == nullptr) return;
    vxlan_report_list_forget(node);
    vxlan_bucket_t *bk = bucket_of(node);
    if (bk != nullptr) {
        for (vxlan_mac_node_t **link = &bk->head; *link != nullptr; link = &(*link)->next) {
            if (*link == node) {
                *link = node->next;
                break;
            }
        }
    }
    node->next = nullptr;
    vxlan_node_free(node);
}

void vxlan_node_delete(const uint8_t *mac, uint32_t swbd)
{
    vxlan_mac_node_t *node = vxlan_node_lookup(mac, swbd);
    if (node == nullptr) return;
    vxlan_bucket_t *bk = bucket_of(node);
    if (bk == nullptr) return;
    // The counters are settled while the node and its flags are still readable; after the destroy
    // call the node is gone.
    bk->node_count--;
    if ((node->flags & VXLAN_NODE_REPORT) != 0) {
        total_report_dov_count--;
        bk->report_count--;
    }
    vxlan_node_destroy(node);
}

void vxlan_set_report_dov_flag(vxlan_mac_node_t *node)
{
    if (node == nullptr) return;
    // Counting happens only when the flag goes from clear to set, so flagging a node twice counts
    // it once. The tick and the retry count restart in both cases.
    if ((node->flags & VXLAN_NODE_REPORT) == 0) {
        vxlan_bucket_t *bk = bucket_of(node);
        if (bk == nullptr) return;
        node->flags |= VXLAN_NODE_REPORT;
        total_report_dov_count++;
        bk->report_count++;
    }
    node->report_tick = 0;
    node->retry_count = 0;
}

void vxlan_delete_all_dov_macs(void)
{
    if (dov_report_tbl.buckets == nullptr) return;
    for (uint32_t b = 0; b < dov_report_tbl.bucket_count; b++) {
        for (vxlan_mac_node_t *n = dov_report_tbl.buckets[b].head; n != nullptr; n = n->next) {
            // A zero first word means that no VTEP address is set. Skipping such nodes keeps a
            // second call from raising the same withdrawals again.
            if (n->vtep_addr[0] == 0) continue;
            n->vtep_addr[0] = 0;
            // Local MACs were announced with the address just cleared, so they are queued as
            // withdrawals; other nodes merely lose the address.
            if ((n->flags & VXLAN_NODE_LOCAL) != 0) {
                n->flags |= VXLAN_NODE_WITHDRAW;
                vxlan_set_report_dov_flag(n);
            }
        }
    }
}

void vxlan_update_dov_all_macs(void)
{
    if (num_act_vtep_xfaces == 0 || dov_report_tbl.buckets == nullptr) return;
    uint32_t total = 0;
    for (uint32_t b = 0; b < dov_report_tbl.bucket_count; b++) {
        vxlan_bucket_t *bk = &dov_report_tbl.buckets[b];
        if (bk->node_count == 0) continue;
        // Counts are rebuilt from zero instead of adjusted, so nodes flagged before the reconnect
        // are not counted twice. If a bucket holds three nodes, two with an address and one
        // flagged withdrawal, it ends at 3.
        bk->report_count = 0;
        for (vxlan_mac_node_t *n = bk->head; n != nullptr; n = n->next) {
            if (n->vtep_addr[0] != 0) {
                n->report_tick = 0;
                n->flags |= VXLAN_NODE_REPORT;
            }
            // Every flagged node counts, also one without VTEP address that
            // was flagged before (a withdrawal): uncounted, a later answer or
            // delete of it would take both counters below zero.
            if ((n->flags & VXLAN_NODE_REPORT) != 0) bk->report_count++;
        }
        total += bk->report_count;
    }
    total_report_dov_count = total;
    VXLAN_LOG(KR_LVL_DEBUG, "%s %d MACs needed to be reported to DOV after reconnect \n", "vxlan_update_dov_all_macs",
              (int)total);
}

// ---- Dump -----------------------------------------------------------------------------------

void vxlan_dump_global_var(void)
{
    // Tests for exactly 1, so another nonzero value would print as FALSE.
    auto tf = [](uint32_t v) { return v == 1 ? "TRUE" : "FALSE"; };
    kr_log_file_printf("num_update_timer_interval %u \n", num_update_timer_interval);
    kr_log_file_printf("total_report_dov_count %u \n", total_report_dov_count);
    kr_log_file_printf("num_act_vtep_xfaces %u \n", num_act_vtep_xfaces);
    kr_log_file_printf("num_swbds %u \n", num_swbds);
    kr_log_file_printf("get_vtep_txnid %u \n", get_vtep_txnid);
    kr_log_file_printf("get_mac_txnid %u \n", get_mac_txnid);
    kr_log_file_printf("vxlan_retry_intvl %u \n", vxlan_retry_intvl);
    kr_log_file_printf("get_mac_sent = %s \n", tf(get_mac_sent));
    kr_log_file_printf("get_vtep_sent = %s \n", tf(get_vtep_sent));
    kr_log_file_printf("vtep_mismatch_syslog_sent = %s \n", tf(vtep_mismatch_syslog_sent));
    kr_log_file_printf("mac_mismatch_syslog_sent = %s \n", tf(mac_mismatch_syslog_sent));
    kr_log_file_printf("delete_notif_rx(Pending MAC deletes) = %s \n", tf(delete_notif_rx));
    kr_log_file_printf("Number of update timer intervals that pending deletes were not sent %d \n",
                       (int)num_intv_no_delete);
    if (vxlan_update_timer != nullptr) kr_log_file_printf("Update timer is running \n");
    if (vxlan_retry_timer != nullptr) kr_log_file_printf("Retry timer is running \n");
    const uint8_t *r = dov_report_tbl.last_retry_mac, *d = dov_report_tbl.last_delete_mac;
    kr_log_file_printf("Last retry slot %d MAC " MAC_FMT " \n", (int)dov_report_tbl.last_retry_slot, MAC_ARGS(r));
    kr_log_file_printf("Last delete slot %d MAC " MAC_FMT " \n", (int)dov_report_tbl.last_delete_slot, MAC_ARGS(d));
}
