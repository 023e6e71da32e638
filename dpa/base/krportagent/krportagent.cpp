// The port agent's spine: its start and stop (opcode table, attach-record
// heap, pool and table, data-path notifications, rate timer), the reset of
// port state after a module reset, and the routines the agent's parts share.
#include "krportagent.h"

#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kragent.h"
#include "krheap.h"
#include "krdpanotify.h"
#include "krmempool.h"

// Set afresh by each start, so nothing from an earlier run carries over.
kr_port_setup_t kr_port_setup;
kr_heap_t *kr_attach_info_heap;
// Supplies the table's nodes, so it must be created before the table and outlive it.
kr_mempool_t *attach_mem_pool;
// Null whenever the agent is not set up; the stop and the cleanup test this before they walk the
// attach records.
kr_int32hash_tbl_t *attach_info_table;
// Holds the handle from a completed start until the stop cancels it and sets it back to null.
kr_timer_handle_t rate_timer;

// The start creates its heap and pool through these pointers, so replacing one changes what the
// next start uses.
kr_port_agent_makers_t kr_port_agent_makers = {kr_heap_create, kr_int32hash_mempool_create};

// The table's own storage: a head and 1024 buckets.
alignas(kr_int32hash_tbl_t) static uint8_t attach_table_store[kr_int32hash_tbl_size(KR_ATTACH_TABLE_BUCKETS)];

// The entry with opcode 0 ends the install loop, so new handlers go above it.
static const kr_agent_handler_entry_t port_handlers[] = {
    {MTS_OPC_RIXMGR_SETUP, kr_port_rixmgr_setup_handler},
    {MTS_OPC_PORT_CMD, kr_port_cmd_handler},
    {MTS_OPC_PORT_STAT_REQ, kr_port_stat_req_handler},
    {MTS_OPC_ATTACH_PENDING_GET_INFO, kr_port_attach_pending_get_info_req_handler},
    {MTS_OPC_ATTACH_ACK, kr_port_att_det_ack_handler},
    {MTS_OPC_DETACH_ACK, kr_port_att_det_ack_handler},
    {MTS_OPC_ATTACH_UPDATE_ACK, kr_port_att_update_ack_handler},
    {MTS_OPC_VETH_STATS, kr_port_veth_stats_req_handler},
    {MTS_OPC_VETH_STATS_CLEAR, kr_port_veth_stats_req_handler},
    {MTS_OPC_VETH_PINNING_INFO, kr_port_veth_pinning_info_req_handler},
    {0, nullptr},
};

// The order the stop removes them in.
static constexpr uint32_t port_handlers_removed[] = {
    MTS_OPC_VETH_STATS_CLEAR, MTS_OPC_VETH_STATS, MTS_OPC_DETACH_ACK, MTS_OPC_ATTACH_ACK,
    MTS_OPC_ATTACH_UPDATE_ACK, MTS_OPC_ATTACH_PENDING_GET_INFO, MTS_OPC_PORT_STAT_REQ, MTS_OPC_PORT_CMD,
    MTS_OPC_RIXMGR_SETUP, MTS_OPC_VETH_PINNING_INFO,
};
// The 1 is the closing entry: 11 rows against 10 opcodes. An opcode added to one list alone stops
// the build, but the assertion compares only the numbers, not which opcodes are listed.
static_assert(sizeof port_handlers_removed / sizeof port_handlers_removed[0] ==
              sizeof port_handlers / sizeof port_handlers[0] - 1);

static int dpa_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

// What a start that stopped part-way, or a stop, leaves behind.
static void release_attach_state(void)
{
    // The table goes first because its nodes come from the pool. The pointers are nulled as each
    // part goes, so a second call or the next start does not release it twice.
    kr_int32hash_tbl_destroy(attach_info_table);
    attach_info_table = nullptr;
    if (attach_mem_pool != nullptr) kr_mempool_destroy(attach_mem_pool);
    attach_mem_pool = nullptr;
    if (kr_attach_info_heap != nullptr) kr_heap_destroy(kr_attach_info_heap, 1);
    kr_attach_info_heap = nullptr;
}

// Any failure returns -1 at once and leaves what was already built in place. The non-null pointers
// are what tells the next start to release it.
int kr_port_agent_init(void)
{
    const char *fn = "kr_port_agent_init";
    PORT_LOG(KR_LVL_DEBUG, "%s\n", fn);
    // A restarted agent starts afresh; the last stop released everything but
    // a start that failed part-way.
    if (kr_attach_info_heap != nullptr || attach_mem_pool != nullptr || attach_info_table != nullptr)
        release_attach_state();
    kr_port_setup = {0, KR_IFTYPE_LVETH, KR_IFTYPE_RIX_ETH};
    // Installed before the heap and the table exist, so a failure here leaves no attach storage
    // behind.
    for (const kr_agent_handler_entry_t *h = port_handlers; h->opcode != 0; h++)
        if (kr_install_agent_handler(h->opcode, h->handler) != 0) return -1;
    kr_attach_info_heap = kr_port_agent_makers.heap("Att_info", KR_ATTACH_HEAP_MIN, KR_ATTACH_HEAP_MAX);
    if (kr_attach_info_heap == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY Failed to create Attach info heap\n");
        return -1;
    }
    // The table stores pointers, so an element is as wide as one, with 4 bytes as the floor: 8 on
    // a 64-bit build.
    attach_mem_pool = kr_port_agent_makers.pool("PORT_ATTACH", sizeof(void *) > 4 ? sizeof(void *) : 4);
    if (attach_mem_pool == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY Failed to create PORT_ATTACH pool\n");
        return -1;
    }
    // Head and buckets live in the static store, so only the nodes take memory from the pool. The
    // bucket count must be the one the store was sized with, or the table would run past it.
    attach_info_table = kr_int32hash_tbl_create_static(reinterpret_cast<kr_int32hash_tbl_t *>(attach_table_store),
                                                       KR_ATTACH_TABLE_BUCKETS, nullptr, sizeof(void *),
                                                       attach_mem_pool);
    if (attach_info_table == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY Failed to create attach info table\n");
        return -1;
    }
    // Notifications come after the storage, as an attach may be reported as soon as its handler is
    // registered and needs the heap and table by then.
    if (kr_dpa_register_notification(KR_NOTIFY_LINK_STATE, process_link_state_update, KR_LINK_NOTIFY_LEN) != 0) {
        PORT_LOG(KR_LVL_DEBUG, "ERROR: Failed registering link handler\n");
        return -1;
    }
    if (kr_dpa_register_notification(KR_NOTIFY_ATTACH, kr_port_process_attach_notify, KR_ATTACH_NOTIFY_LEN) != 0) {
        PORT_LOG(KR_LVL_DEBUG, "ERROR: Failed register attach notify\n");
        return -1;
    }
    if (kr_dpa_register_notification(KR_NOTIFY_ATTACH_UPDATE, kr_process_attach_update, KR_ATTACH_NOTIFY_LEN) != 0) {
        PORT_LOG(KR_LVL_DEBUG, "ERROR: Failed register port uuid notify\n");
        return -1;
    }
    // Started last: every failure above has returned by now, so a failed start leaves no rate
    // timer running.
    rate_timer = kr_platform_timer_start_periodic(kr_rate_timer_handler, nullptr, KR_RATE_TIMER_US, "kr_rate_timer");
    return 0;
}

int kr_port_agent_exit(void)
{
    PORT_LOG(KR_LVL_DEBUG, "%s\n", "kr_port_agent_exit");
    // Notifications are stopped before the records go, so that none is delivered into a table
    // being torn down. A failure is only logged and the stop carries on.
    if (kr_dpa_unregister_notification(KR_NOTIFY_LINK_STATE, process_link_state_update) != 0)
        PORT_LOG(KR_LVL_DEBUG, "ERROR: Failed unregistering link handler\n");
    if (kr_dpa_unregister_notification(KR_NOTIFY_ATTACH, kr_port_process_attach_notify) != 0)
        PORT_LOG(KR_LVL_DEBUG, "ERROR: Failed unregistering attach notify\n");
    if (kr_dpa_unregister_notification(KR_NOTIFY_ATTACH_UPDATE, kr_process_attach_update) != 0)
        PORT_LOG(KR_LVL_DEBUG, "ERROR: Failed unregistering uuid notify");
    // Must precede the release, since it works on the records the table still holds.
    if (attach_info_table != nullptr) kr_attach_rix_reset();
    release_attach_state();
    for (uint32_t op : port_handlers_removed) kr_uninstall_agent_handler(op);
    // The timer's result is the only one the stop reports; the failures above do not reach the
    // caller.
    int rc = kr_platform_timer_cancel(rate_timer);
    rate_timer = nullptr;
    return rc;
}

// Unlike the stop, this keeps the heap, pool, table and handlers, so the agent goes on working
// after the module reset. The data path's result is not looked at, and the records are reset
// either way.
void kr_port_agent_cleanup(void)
{
    uint8_t b[4] = {};
    dpa_call(578, 0, 2, b, sizeof b);
    if (attach_info_table != nullptr) kr_attach_rix_reset();
}

int kr_port_rixmgr_setup_handler(mts_msg_t *, uint32_t, uint8_t *, uint32_t) { return 0; }

// ---- Shared routines ---------------------------------------------------------------

void kr_get_tbl_entry_from_ifindex(if_index_t if_index, kr_port_rec_t *record)
{
    const char *fn = "kr_get_tbl_entry_from_ifindex";
    if (record == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NULL_ARG entries pointer is NULL \n");
        return;
    }
    // Done before any check can fail, so every way out without port information leaves an LTL of
    // 0, which is how callers recognise a failure.
    kr_port_rec_set_ltl(record, 0);
    uint32_t ltl = kr_ifindex_to_lltl(if_index);
    if (ltl == 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_LTL_ERR if_index to ltl failed \n");
        return;
    }
    int ltl_type;
    if (ltl >= KR_LTL_UPLINK_FIRST && ltl <= KR_LTL_PC_LAST) {
        ltl_type = 0;
        // The LTL is recorded only once the port information has been read, so a non-zero one
        // means that 'info' is filled as well.
        if (dpa_kr_get_port_info(ltl, record->info) == 0)
            record->mapped_ltl = ltl;
        else
            PORT_LOG(KR_LVL_DEBUG, "Failed getting port_entry!\n");
    } else if (ltl >= KR_LTL_MULTI_FIRST && ltl <= KR_LTL_MULTI_LAST) {
        // An LTL in the multi range is accepted but has no port information read for it, so the
        // record keeps the 0 set above.
        ltl_type = 1;
        PORT_LOG(KR_LVL_DEBUG, "ltl_type is %d \n", ltl_type);
    } else {
        PORT_LOG(KR_LVL_LOG, "DPA_LTL_ERR get ltl_type failed \n");
        return;
    }
    PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, LTL_TYPE %d LTL %d \n", fn, (unsigned)if_index, ltl_type, (int)ltl);
}

const char *kr_port_rec_name(const kr_port_rec_t *r, char *buf, size_t room)
{
    if (room == 0) return buf;
    // The name fills a fixed-width field that need not end in a NUL, so the search stops at the
    // field's width.
    size_t n = strnlen(reinterpret_cast<const char *>(r->info + KR_PIR_NAME), KR_PIR_NAME_LEN);
    // Leaves room for the terminator: a 12-character name in a buffer of 8 keeps 7 characters. The
    // zero-room test above keeps 'room - 1' from wrapping.
    if (n >= room) n = room - 1;
    memcpy(buf, r->info + KR_PIR_NAME, n);
    buf[n] = '\0';
    return buf;
}

// Returns one static buffer: the next call overwrites it, so two addresses cannot be printed in
// one log call, and concurrent callers would disturb each other. The text takes 17 characters and
// a NUL of the 20.
const char *kr_print_mac(const uint8_t *mac)
{
    static uint8_t copy[6];
    static char text[20];
    memcpy(copy, mac, sizeof copy);
    memset(text, 0, sizeof text);
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", copy[0], copy[1], copy[2], copy[3], copy[4], copy[5]);
    return text;
}

// ---- Data-path wrappers ------------------------------------------------------------

int dpa_kr_get_port_info(uint32_t ltl, uint8_t *record)
{
    // The same code dpa_call gives when there is no hook, so callers cannot tell the two apart.
    if (record == nullptr) return 2;
    return dpa_call(44, ltl, 1, record, KR_PORT_INFO_REC_LEN);
}

int dpa_kr_set_port_stats(uint32_t ltl, uint8_t *stats)
{
    if (stats == nullptr) return 2;
    // 184 is the length of the full record of 23 eight-byte counters, so 'stats' must hold all of
    // it, little-endian.
    return dpa_call(136, ltl, 2, stats, 184);
}

int dpa_kr_get_port_mode(uint32_t ltl, uint32_t *mode)
{
    if (mode == nullptr) return 2;
    uint8_t b[4] = {};
    int rc = dpa_call(31, ltl, 1, b, sizeof b);
    // Written only on success; after a failure the caller's variable keeps its old value.
    if (rc == 0) *mode = kr_get_le32(b);
    return rc;
}

int dpa_kr_remove_bd_port(uint32_t hw_bd, uint32_t ltl)
{
    uint8_t b[4];
    // The bridge domain travels as the call's argument and the port as its four-byte little-endian
    // payload, whatever the host's byte order.
    kr_put_le32(b, ltl);
    return dpa_call(7, hw_bd, 2, b, sizeof b);
}
