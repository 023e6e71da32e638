// The LACP agent's start and stop and its pending supervisor responses.
#include "krlacpagent.h"

#include <cstring>

#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpanotify.h"
#include "krlog.h"
#include "rix_agents_lacp_codecs.h"

#define AG_ERR(...) KR_LOG(kr_debug_print_krlacpagent, KR_LVL_LOG, __VA_ARGS__)
#define AG_KEEP(...) KR_LOG(kr_debug_print_krlacpagent, KR_LVL_INFO, __VA_ARGS__)
#define AG_TRACE(...) KR_LOG(kr_debug_print_krlacpagent, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_NOTIFY_LACP_PDU = 19, KR_NOTIFY_LACP_HOST_DATA = 20;
constexpr uint32_t KR_LACP_HEAP_MIN = 102400, KR_LACP_HEAP_MAX = 1024000;

struct handler_row_t {
    uint32_t opcode;
    kr_agent_handler_t handler;
};

constexpr handler_row_t lacp_handlers[] = {
    {KR_LACP_OPC_PROTO_UP, kr_lacp_agent_protocol_up},
    {KR_LACP_OPC_RX_HW_EN, kr_lacp_agent_rx_hw_en},
    {KR_LACP_OPC_TX_HW_EN, kr_lacp_agent_tx_hw_en},
    {KR_LACP_OPC_CHANNEL_CONFIG, kr_lacp_agent_channel_config},
    {KR_LACP_OPC_ETH_INFO, kr_lacp_agent_get_eth_info},
    {KR_LACP_OPC_CHANNEL_INFO, kr_lacp_agent_get_channel_info},
    {KR_LACP_OPC_CLEAR_COUNTERS, kr_lacp_agent_clear_counters},
    {0, nullptr},
};

kr_lacp_pending_rsp_t *rsp_head = nullptr, *rsp_tail = nullptr;

int lacp_pdu_notif(void *data) { return kr_lacp_proto_rx_pdu(data); }
int lacp_host_data_notif(void *data) { return kr_lacp_proc_host_data_update(data); }

// Teardown steps, in their order.
enum : int {
    EXIT_ALL = 0,            // a: notification 20
    EXIT_NOTIF_PDU = 1,      // b: notification 19
    EXIT_PENDING = 2,        // c: pending responses
    EXIT_HANDLERS = 3,       // d: the handlers
    EXIT_DB = 4,             // e: the database
    EXIT_FSM = 5,            // f: the state-machine registration
    EXIT_HEAP = 6,           // g: the heap
};

}  // namespace

// ---- Start and stop ----

int kr_lacp_agent_init(void)
{
    const char *fn = __func__;
    kr_lacp_heap = kr_heap_create("LACP Agent", KR_LACP_HEAP_MIN, KR_LACP_HEAP_MAX);
    if (kr_lacp_heap == KR_HEAP_NULL) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to create heap\n", fn);
        return 1;
    }
    if (kr_lacp_fsm_init() != 0) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: LACP Agent failed to register with FSM Library\n", fn);
        return kr_lacp_agent_do_exit(EXIT_HEAP);
    }
    if (kr_lacp_db_init() != 0) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to initialize LACP DB\n", fn);
        return kr_lacp_agent_do_exit(EXIT_FSM);
    }
    for (const handler_row_t *r = lacp_handlers; r->opcode != 0; r++) {
        if (kr_install_agent_handler(r->opcode, r->handler) != 0) {
            // Those installed so far go before the earlier steps are undone.
            for (const handler_row_t *q = lacp_handlers; q != r; q++) kr_uninstall_agent_handler(q->opcode);
            return kr_lacp_agent_do_exit(EXIT_DB);
        }
    }
    if (kr_dpa_register_notification(KR_NOTIFY_LACP_PDU, lacp_pdu_notif, KR_LACP_PDU_NOTIF_SIZE) != 0) {
        AG_TRACE("Error registering LACP PDU notif handler\n");
        return kr_lacp_agent_do_exit(EXIT_PENDING);
    }
    if (kr_dpa_register_notification(KR_NOTIFY_LACP_HOST_DATA, lacp_host_data_notif, KR_LACP_HOST_DATA_SIZE) != 0) {
        AG_TRACE("Error registering Host data update handler\n");
        return kr_lacp_agent_do_exit(EXIT_NOTIF_PDU);
    }
    AG_TRACE("LACP Agent Init successfull\n");
    return 0;
}

int kr_lacp_agent_exit(void)
{
    kr_lacp_agent_do_exit(EXIT_ALL);
    return 0;
}

int kr_lacp_agent_do_exit(int code)
{
    if (code < EXIT_ALL || code > EXIT_HEAP) {
        AG_ERR("LACP_AGENT_INTERNAL_E1 Invalid failure code %d given to %s", code, "kr_lacp_agent_do_exit");
        return 1;
    }
    switch (code) {
    case EXIT_ALL:
        kr_dpa_unregister_notification(KR_NOTIFY_LACP_HOST_DATA, lacp_host_data_notif);
        [[fallthrough]];
    case EXIT_NOTIF_PDU:
        kr_dpa_unregister_notification(KR_NOTIFY_LACP_PDU, lacp_pdu_notif);
        [[fallthrough]];
    case EXIT_PENDING:
        while (rsp_head != nullptr) kr_lacp_free_pending_rsp_entry(rsp_head, rsp_head->cb != nullptr ? rsp_head->cb->ltl : 0);
        [[fallthrough]];
    case EXIT_HANDLERS:
        for (const handler_row_t *r = lacp_handlers; r->opcode != 0; r++) kr_uninstall_agent_handler(r->opcode);
        [[fallthrough]];
    case EXIT_DB:
        kr_lacp_db_exit(0);
        [[fallthrough]];
    case EXIT_FSM:
        kr_lacp_fsm_exit();
        [[fallthrough]];
    case EXIT_HEAP:
        if (kr_lacp_heap != KR_HEAP_NULL && kr_heap_destroy(kr_lacp_heap, 0) != 0) {
            AG_ERR("LACP_AGENT_INTERNAL_ERR %s: LACP heap still holds blocks\n", "kr_lacp_agent_do_exit");
            kr_heap_destroy(kr_lacp_heap, 1);
        }
        kr_lacp_heap = KR_HEAP_NULL;
        break;
    }
    return code != EXIT_ALL ? 1 : 0;
}

// ---- The sender ----

bool kr_lacp_sender_may_configure(const mts_msg_t *handle, const char *fn, uint32_t opcode)
{
    uint8_t mac[6] = {};
    if (handle != nullptr && mts_mac_saddr_get(handle, mac) == 0 && kr_dov_config_allowed(kr_mac(mac)) != 0)
        return true;
    AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Opcode %d refused from %02x:%02x:%02x:%02x:%02x:%02x, not the configuring "
           "supervisor\n",
           fn, (int)opcode, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return false;
}

// ---- Pending responses ----

kr_lacp_pending_rsp_t *kr_lacp_pending_rsp_first(void) { return rsp_head; }

uint32_t kr_lacp_pending_rsp_count(void)
{
    uint32_t n = 0;
    for (const kr_lacp_pending_rsp_t *r = rsp_head; r != nullptr; r = r->next) n++;
    return n;
}

kr_lacp_pending_rsp_t *kr_lacp_create_pending_rsp_entry(mts_msg_t *handle, int32_t rr_token, void *request,
                                                        kr_lacp_pending_rsp_cb_t *cb, uint8_t proto_up)
{
    auto *r = static_cast<kr_lacp_pending_rsp_t *>(
        kr_heap_alloc_internal(kr_lacp_heap, sizeof(kr_lacp_pending_rsp_t), __func__, __LINE__));
    if (r == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_E2 %s: Failed to allocate pending resp entry \n", __func__);
        return nullptr;
    }
    memset(static_cast<void *>(r), 0, sizeof *r);
    if (handle != nullptr) {
        // The framework leaves a marked message to its handler's agent.
        handle->magic = KR_AGENT_KEEP_MSG;
        r->handle = *handle;
    }
    r->rr_token = rr_token;
    r->request = request;
    r->cb = cb;
    r->proto_up = proto_up;
    AG_TRACE("Created lacp pending rsp entry for rr-token(%d)\n", rr_token);
    return r;
}

void kr_lacp_pending_rsp_start_timer(kr_lacp_pending_rsp_t *rsp)
{
    if (rsp == nullptr || rsp->timer != nullptr) return;
    rsp->timer = kr_platform_timer_start(kr_lacp_pending_rsp_timeout_hdl, rsp, KR_LACP_PENDING_RSP_US,
                                         "kr_lacp_pending_rsp_timer");
}

void kr_lacp_pending_rsp_stop_timer(kr_lacp_pending_rsp_t *rsp)
{
    if (rsp == nullptr || rsp->timer == nullptr) return;
    kr_platform_timer_cancel(rsp->timer);
    rsp->timer = nullptr;
}

void kr_lacp_add_pending_rsp_entry(kr_lacp_pending_rsp_t *rsp, uint32_t ltl)
{
    kr_lacp_pending_rsp_t *at = rsp_head;
    while (at != nullptr && at->rr_token <= rsp->rr_token) at = at->next;
    rsp->next = at;
    rsp->prev = at != nullptr ? at->prev : rsp_tail;
    if (rsp->prev != nullptr) rsp->prev->next = rsp;
    else rsp_head = rsp;
    if (at != nullptr) at->prev = rsp;
    else rsp_tail = rsp;
    if (rsp->proto_up != 0)
        if (kr_lacp_port_t *p = kr_lacp_db_get_port(ltl)) p->num_pending_rsp++;
    AG_TRACE("Added LACP Pending Rsp(rr-token:%d) to outstanding rsp list/ht\n", rsp->rr_token);
}

kr_lacp_pending_rsp_t *kr_lacp_get_pending_resp_entry(const kr_fsm_txn_id_t *txn_id)
{
    if (txn_id == nullptr) {
        AG_ERR("LACP_AGENT_INV_ARGS %s: TXN ID Arg NULL !! \n", __func__);
        return nullptr;
    }
    for (kr_lacp_pending_rsp_t *r = rsp_head; r != nullptr; r = r->next) {
        if (r->cb != nullptr && memcmp(&r->cb->txn_id, txn_id, sizeof *txn_id) == 0) {
            AG_TRACE("%s: Found matching Pending RSP Entry for TXN ID\n", __func__);
            return r;
        }
    }
    return nullptr;
}

namespace {

// The machine got through, or ended where the supervisor can go on from.
uint32_t completion_result(uint32_t status)
{
    return status == KR_FSM_TXN_CLOSED || status == KR_FSM_TXN_PURGED ? KR_LACP_RSP_OK : KR_LACP_RSP_FAILED;
}

uint32_t timeout_result(uint32_t ltl)
{
    const kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    if (p == nullptr) return KR_LACP_RSP_FAILED;
    switch (p->fsm.cur_state) {
    case KR_LACP_ST_COLLECTING_AND_DISTRIBUTING:
    case KR_LACP_ST_HOT_STANDBY:
    case KR_LACP_ST_SUSPENDED: return KR_LACP_RSP_OK;
    default: return KR_LACP_RSP_FAILED;
    }
}

}  // namespace

int kr_lacp_agent_send_pending_response(kr_fsm_txn_t *txn, uint32_t status)
{
    const char *fn = __func__;
    if (txn == nullptr) {
        AG_ERR("LACP_AGENT_INV_ARGS %s: TXN_ENTRY ARG NULL !! \n", fn);
        return -1;
    }
    kr_lacp_pending_rsp_t *r = kr_lacp_get_pending_resp_entry(&txn->txn_id);
    if (r == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Could not find matching PENDING RSP Entry for TXN ID\n", fn);
        return -1;
    }
    if (r->cb == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Callback data is NULL !! \n", fn);
        return -1;
    }
    const uint32_t ltl = r->cb->ltl;
    kr_lacp_agent_send_resp(r->handle.magic == KR_AGENT_KEEP_MSG ? &r->handle : nullptr, r->request, r->cb->reply,
                            completion_result(status));
    kr_lacp_free_pending_rsp_entry(r, ltl);
    return 0;
}

void kr_lacp_pending_rsp_timeout_hdl(void *arg)
{
    const char *fn = __func__;
    auto *r = static_cast<kr_lacp_pending_rsp_t *>(arg);
    if (r == nullptr) {
        AG_ERR("LACP_AGENT_INV_ARGS %s: NULL Timer Arg \n", fn);
        return;
    }
    // The timer has fired: the queue frees its record.
    r->timer = nullptr;
    if (r->cb == nullptr) {
        AG_ERR("LACP_AGENT_INV_ARGS %s: Callback data is NULL !! \n", fn);
        return;
    }
    AG_TRACE("Pending Rsp Timedout for RR-TOKEN %d\n", r->rr_token);
    const uint32_t ltl = r->cb->ltl;
    kr_lacp_agent_send_resp(r->handle.magic == KR_AGENT_KEEP_MSG ? &r->handle : nullptr, r->request, r->cb->reply,
                            timeout_result(ltl));
    r->handle.magic = 0;
    const kr_fsm_txn_id_t id = r->cb->txn_id;
    // Status 6: the completion this purge reports answers nothing again; the
    // record must still be found by it, so it goes after.
    kr_fsm_purge_txn_entry(&id, KR_LACP_FSM_USER, ltl, KR_LACP_TXN_RSP_TIMED_OUT);
    kr_lacp_free_pending_rsp_entry(r, ltl);
}

void kr_lacp_free_pending_rsp_entry(kr_lacp_pending_rsp_t *rsp, uint32_t ltl)
{
    if (rsp == nullptr) return;
    if (rsp->request != nullptr) kr_heap_free(kr_agent_heap, rsp->request);
    if (rsp->cb != nullptr) kr_heap_free(kr_lacp_heap, rsp->cb);
    kr_lacp_pending_rsp_stop_timer(rsp);
    if (rsp->prev != nullptr) rsp->prev->next = rsp->next;
    else if (rsp_head == rsp) rsp_head = rsp->next;
    if (rsp->next != nullptr) rsp->next->prev = rsp->prev;
    else if (rsp_tail == rsp) rsp_tail = rsp->prev;
    if (rsp->proto_up != 0 && kr_lacp_is_uplink(ltl))
        if (kr_lacp_port_t *p = kr_lacp_db_get_port(ltl); p != nullptr && p->num_pending_rsp > 0) p->num_pending_rsp--;
    // A kept message nobody answered is released here.
    if (rsp->handle.magic == KR_AGENT_KEEP_MSG) mts_drop(agent_mts_queue, &rsp->handle);
    AG_TRACE("Freeing lacp pending rsp entry for rr-token(%d)\n", rsp->rr_token);
    kr_heap_free(kr_lacp_heap, rsp);
}

int kr_lacp_agent_send_resp(mts_msg_t *handle, void *request, uint32_t reply, uint32_t result)
{
    const char *fn = __func__;
    if (handle == nullptr) {
        AG_TRACE("%s: MTS REQ NULL \n", fn);
        return 0;
    }
    if (reply != 0) {
        const int32_t opcode = mts_opc_get(handle);
        if ((uint32_t)opcode == KR_LACP_OPC_PROTO_UP) {
            AG_TRACE("Sending delayed PROTO UP response \n");
            kr_lacp_agent_send_proto_up_resp(handle, request, result);
        } else {
            AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Invalid Opcode %d\n", fn, (int)opcode);
        }
    }
    mts_drop(agent_mts_queue, handle);
    handle->magic = 0;
    return 0;
}
