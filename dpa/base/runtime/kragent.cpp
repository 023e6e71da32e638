// The agent framework and message dispatch; the sample and ping agents.
#include "kragent.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "if_index.h"
#include "kr_bytes.h"
#include "krint32list.h"
#include "krlog.h"
#include "krprint.h"


kr_mempool_t *kr_agent_pool = nullptr;
kr_int32hash_tbl_t *kr_agent_hash = nullptr;
mts_msg_t *rix_mts_req = nullptr;
int agent_mts_queue = -1;
std::atomic<uint32_t> kr_agent_thread_shutdown{0};
uint32_t kr_agent_thread_running = 0;

// ---- Start and stop ----------------------------------------------------------------

int kr_agent_init(void)
{
    if (kr_agent_heap_init() != 0) {
        fprintf(stderr, "Failed heap init\n");
        return kr_agent_do_exit(9);
    }
    kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
    if (kr_agent_pool == nullptr) {
        KR_LOG(kr_debug_print_kragent, KR_LVL_LOG, "DPA_INTERNAL_ERR kr_agent_pool init failed");
        fprintf(stderr, "Failed pool init\n");
        return kr_agent_do_exit(8);
    }
    kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    if (kr_agent_hash == nullptr) {
        KR_LOG(kr_debug_print_kragent, KR_LVL_LOG, "DPA_INTERNAL_ERR kr_agent_hash init failed");
        fprintf(stderr, "Failed hash init\n");
        return kr_agent_do_exit(7);
    }
    if (kr_notify_init() != 0) {
        fprintf(stderr, "Failed notify init\n");
        return kr_agent_do_exit(6);
    }
    if (kr_aipc_init() != 0) {
        fprintf(stderr, "Failed aipc init\n");
        return kr_agent_do_exit(5);
    }
    if (kr_agent_mts_init() != 0) {
        fprintf(stderr, "Failed MTS init\n");
        return kr_agent_do_exit(4);
    }
    if (kr_dov_api_init() != 0) return kr_agent_do_exit(3);
    if (kr_rix_api_init() != 0) return kr_agent_do_exit(2);
    if (kr_dpa_allplatform_init() != 0) return kr_agent_do_exit(10);
    return 0;
}

int kr_agent_do_exit(int code)
{
    // One fall-through chain; each code enters it below the steps it never started.
    switch (code) {
    case 0:
    case 10:
        kr_dpa_allplatform_exit();
        [[fallthrough]];
    case 1:
        kr_rix_api_exit();
        [[fallthrough]];
    case 2:
        kr_dov_api_exit();
        [[fallthrough]];
    case 3:
        kr_agent_mts_exit();
        [[fallthrough]];
    case 4:
        kr_aipc_exit();
        [[fallthrough]];
    case 5:
        kr_notify_exit();
        [[fallthrough]];
    case 6:
        if (!KR_ASSERT_FAILS(kr_agent_hash != NULL)) {
            kr_int32hash_tbl_destroy(kr_agent_hash);
            kr_agent_hash = nullptr;
        }
        [[fallthrough]];
    case 7:
        if (!KR_ASSERT_FAILS(kr_agent_pool != NULL)) {
            kr_mempool_destroy(kr_agent_pool);
            kr_agent_pool = nullptr;
        }
        [[fallthrough]];
    case 8:
        if (!KR_ASSERT_FAILS(kr_agent_heap != KR_HEAP_NULL)) kr_agent_heap_exit();
        break;
    default:
        break;
    }
    if (code != 0) {
        KR_LOG(kr_debug_print_kragent, KR_LVL_LOG, "DPA_INTERNAL_ERR kr_agent_init failed code %d", code);
        return 1;
    }
    return 0;
}

int kr_agent_exit(void)
{
    kr_agent_do_exit(0);
    return 0;
}

// ---- Control port ------------------------------------------------------------------

int kr_aipc_init(void)
{
    uint8_t rec[4] = {};
    kr_put_le32(rec, 1);
    if (kr_agent_dpa_call(30, 2, 2, rec, sizeof rec, nullptr) != 0) {
        KR_LOG(kr_debug_print_kragent, KR_LVL_LOG, "DPA_PORT_ERR kr_set_port_admin_state() failed (%s/%d)", __FILE__,
               __LINE__);
        return -1;
    }
    if_index_t ifidx = 0;
    if_index_eobc_port_init(&ifidx, 0, 0);
    kr_put_le32(rec, (uint32_t)ifidx);
    return kr_agent_dpa_call(28, 2, 2, rec, sizeof rec, nullptr) == 0 ? 0 : -1;
}

int kr_aipc_exit(void)
{
    kr_dpa_platform_aipc_exit();
    return 0;
}

// ---- MTS endpoint ------------------------------------------------------------------

int kr_agent_mts_init(void)
{
    if (mts_init() != 0) {
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_INIT_FAILED kr_agentmts_init failed code %d", 1);
        return 1;
    }
    kr_agent_thread_shutdown = 0;
    return 0;
}

int kr_agent_mts_exit(void)
{
    kr_agent_thread_shutdown = 1;
    if (kr_agent_thread_running == 1) {
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_SHUT_DOWN kr_agent_thread still running; attempting shutdown");
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_STILL_RUNNING kr_agent_thread still running.");
    }
    mts_exit();
    return 0;
}

int kr_agent_mts_bind(uint32_t node)
{
    uint32_t options[8] = {};
    options[3] = 100;
    int queue = mts_bind(4, KR_AGENT_SAP, options, "RECV");
    if (queue == -1) {
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_BIDN_FAILED recv: mts_bind() failed");
        kr_agent_mts_unbind(queue);
        return -1;
    }
    mts_set_my_addr(queue, node);
    KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "My node address = 0x%x", node);
    KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "Add multicast group MTS_NODE_ALL_LC 0x%08x", AIPC_NODE_ALL_LC);
    mts_add_mcast_member(queue, AIPC_NODE_ALL_LC, node);
    KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "Add multicast group MTS_NODE_ALL_PQ4_LC 0x%08x", AIPC_NODE_ALL_PQ4_LC);
    mts_add_mcast_member(queue, AIPC_NODE_ALL_PQ4_LC, node);
    mts_set_state();
    return queue;
}

int kr_agent_mts_unbind(int) { return mts_unbind(); }

int kr_agent_send_local_event(uint32_t opcode, const void *, uint32_t length)
{
    KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "kr_agent_send_local_event(opcode %d, length %d)", (int)opcode,
           (int)length);
    return 0;
}

// ---- Opcode table ------------------------------------------------------------------

int kr_install_agent_handler(uint32_t opcode, kr_agent_handler_t handler)
{
    if (kr_agent_hash == nullptr || kr_int32hash_tbl_add(kr_agent_hash, opcode, &handler) != 0) {
        KR_LOG(kr_debug_print_kragent, KR_LVL_LOG, "DPA_INTERNAL_ERR kr_install_agent_handler failed %d", (int)opcode);
        return -1;
    }
    kr_agent_handler_t back = nullptr;
    if (kr_int32hash_tbl_read(kr_agent_hash, opcode, &back) != 0) {
        KR_LOG(kr_debug_print_kragent, KR_LVL_LOG, "DPA_INTERNAL_ERR kr_install_agent_handler retrieve failed %d",
               (int)opcode);
        return -1;
    }
    if (back != handler) {
        KR_LOG(kr_debug_print_kragent, KR_LVL_LOG, "DPA_INTERNAL_ERR kr_install_agent_handler retrieve does not match %d",
               (int)opcode);
        return -1;
    }
    return 0;
}

int kr_uninstall_agent_handler(uint32_t opcode)
{
    if (kr_agent_hash == nullptr || kr_int32hash_tbl_remove(kr_agent_hash, opcode) != 0) {
        KR_LOG(kr_debug_print_kragent, KR_LVL_LOG, "DPA_INTERNAL_ERR kr_uninstall_agent_handler failed %d", (int)opcode);
        return -1;
    }
    return 0;
}

// ---- The loop ----------------------------------------------------------------------

int kr_agent_shutdown(void)
{
    mts_receiving = 0;
    kr_agent_thread_shutdown = 1;
    return 0;
}

int kr_dpa_shutdown_flag_is_set(void) { return kr_agent_thread_shutdown != 0 ? 1 : 0; }
int kr_agent_running(void) { return (int)kr_agent_thread_running; }

uint32_t kr_agent_node_addr(uint32_t card, bool known)
{
    if (!known) return 0x0202;
    if (card == 0) card = 254;
    return (((card + 1) << 8) | 2) & 0xFFFF;
}

int kr_agent_check_handler_time(uint32_t opcode, const struct timespec *start, const struct timespec *end)
{
    // The whole duration counts: a handler that ran from x.6 s to x+2.5 s is as
    // slow as its 1.9 s, though its nanosecond fields went backwards.
    long long ns = ((long long)end->tv_sec - start->tv_sec) * 1000000000LL + (end->tv_nsec - start->tv_nsec);
    if (ns < 1005000000LL) return 0;
    KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG,
           "AGENTMTS_OPCODE_TAKING_TIME %s: MTS Opcode %d used too much time: %lld.%09lld seconds", "kr_agent_thread",
           (int)opcode, ns / 1000000000LL, ns % 1000000000LL);
    return 1;
}

int kr_agent_thread(void)
{
    if (kr_agent_thread_running == 1) {
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_DP_THREAD_RUNNING DPA Thread is already running");
        return 0;
    }
    kr_agent_thread_running = 1;

    uint8_t mac[6] = {};
    if (kr_agent_dpa_call(75, 1, 1, mac, sizeof mac, nullptr) != 0)
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "%s: getting AIPC mac failed", "kr_agent_thread");
    uint8_t portmac[6];
    memcpy(portmac, mac, 6);
    if (kr_agent_dpa_call(67, 2, 2, portmac, sizeof portmac, nullptr) != 0)
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_SET_PORT_MAC_FAILED %s: kr_set_port_mac_addr failed",
               "kr_agent_thread");

    uint8_t card[4] = {};
    bool known = kr_agent_dpa_call(54, 0, 1, card, sizeof card, nullptr) == 0;
    if (!known) KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_GET_CARD_NUM_FAILED Cannot get card number");
    uint32_t node = kr_agent_node_addr(kr_get_le32(card), known);
    KR_LOG(kr_debug_print_kragentmts, KR_LVL_INFO, "MTS Binding with node addr 0x%8.8x", node);

    agent_mts_queue = kr_agent_mts_bind(node);
    if (agent_mts_queue == -1) {
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_BIND_FAILED Data Path Agent - mts bind failed");
        kr_agent_thread_running = 0;
        return 0;
    }

    mts_receiving = 1;
    while (kr_agent_thread_shutdown == 0) {
        mts_msg_t handle;
        if (mts_recv(agent_mts_queue, &handle) < 0) break;
        int32_t opcode = mts_opc_get(&handle);
        if ((handle.pak->network_start[MTS_OFF_VERSION + 2] & 0x01) != 0) {
            KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG,
                   "AGENTMTS_DROPPED_DUE_TO_REJECT Dropping MTS Message (%d) because of Reject", (int)opcode);
            mts_drop(agent_mts_queue, &handle);
            continue;
        }
        if (kr_agent_thread_shutdown == 0) {
            kr_agent_handler_t handler = nullptr;
            if (kr_int32hash_tbl_read(kr_agent_hash, (uint32_t)opcode, &handler) != 0 || handler == nullptr) {
                KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_DROPPED_DUE_TO_REJECT %s: Opcode %d not registered",
                       "kr_agent_thread", (int)opcode);
            } else {
                uint32_t size = mts_payload_size(&handle);
                KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "kr_agent_thread: Calling %08x for opcode %d size %d",
                       (unsigned)(uintptr_t)handler, (int)opcode, (int)size);
                struct timespec t0, t1;
                kr_agent_clock_gettime(CLOCK_MONOTONIC, &t0);
                rix_mts_req = &handle;
                handler(&handle, (uint32_t)opcode, mts_payload_get(&handle), size);
                rix_mts_req = nullptr;
                kr_agent_clock_gettime(CLOCK_MONOTONIC, &t1);
                kr_agent_check_handler_time((uint32_t)opcode, &t0, &t1);
            }
        }
        if (handle.magic == KR_AGENT_KEEP_MSG) {
            KR_LOG(kr_debug_print_kragentmts, KR_LVL_INFO, "Not dropping MTS message");
        } else {
            KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "Dropping MTS Message");
            mts_drop(agent_mts_queue, &handle);
        }
    }
    KR_LOG(kr_debug_print_kragentmts, KR_LVL_NOTICE, "kr_agent_thread: shutting down");
    kr_agent_mts_unbind(agent_mts_queue);
    agent_mts_queue = -1;
    KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "kr_agent_thread: unbind complete");
    kr_agent_thread_running = 0;
    return 0;
}

// ---- Sending -----------------------------------------------------------------------

int kr_mts_send_notif(uint32_t node, uint32_t dsap, uint32_t opcode, const void *payload, uint32_t length)
{
    mts_send_opt_t opt = {};
    opt.words[0] = 1;
    mts_msg_t out = {};
    int rc = mts_send(agent_mts_queue, node, dsap, opcode, payload, length, &out, nullptr, &opt);
    if (rc < 0)
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "mts_send failed err %d", rc);
    else
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "mts_send succeeded length %d", rc);
    return rc;
}

int kr_agent_send_notification(uint32_t opcode, uint32_t dsap, const void *payload, uint32_t length,
                               uint32_t dest_node)
{
    KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG,
           "kr_agent sending notification opcode %d length %d, dsap = %d, dest_nodeid = %x", (int)opcode, (int)length,
           (int)dsap, dest_node);
    int active = kr_get_active_dov_connections();
    if (opcode == 148505 || opcode == 9006) return kr_mts_send_notif(AIPC_BCAST_ADDR, dsap, opcode, payload, length);
    if (active <= 0) return -99;
    if (dest_node != 0) return kr_mts_send_notif(dest_node, dsap, opcode, payload, length);
    int rc = 0;
    uint32_t cursor = 0;
    for (int i = 0; i < active; i++) {
        uint32_t node = 0;
        if (kr_dov_info_get_active_nodeid(&node, &cursor) != 0) break;
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "got active nodeid : %x", node);
        rc = kr_mts_send_notif(node, dsap, opcode, payload, length);
        if (rc < 0) KR_LOG(kr_debug_print_kragentmts, KR_LVL_LOG, "AGENTMTS_SEND_FAILED Send failed for nodeid: %x", node);
    }
    return rc;
}

int kr_agent_send_response(mts_msg_t *msg, const void *payload, uint32_t length)
{
    if (msg == nullptr || msg->pak == nullptr) return -1;
    uint8_t *h = msg->pak->network_start;
    kr_put_be32(h + MTS_OFF_RR_TOKEN, kr_get_be32(h + MTS_OFF_RR_TOKEN) | MTS_RR_RESPONSE);
    uint32_t opcode = (uint32_t)mts_opc_get(msg);
    mts_addr_t from = {};
    mts_saddr_get(msg, &from);
    mts_msg_t out = {};
    int rc = mts_send(agent_mts_queue, from.node, from.sap, opcode, payload, length, &out, msg, nullptr);
    if (rc < 0)
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "Sending response, mts_send failed err %d", rc);
    else
        KR_LOG(kr_debug_print_kragentmts, KR_LVL_DEBUG, "Sending response, mts_send succeeded length %d", rc);
    return rc;
}

// ---- Sample agent ------------------------------------------------------------------

static int kr_sample_agent_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    KR_LOG(kr_debug_print_krsampleagent, KR_LVL_DEBUG, "kr_sample_agent_handler(opcode %d, reqlen %d)", (int)opcode,
           (int)length);
    if (opcode != MTS_OPC_SAMPLE || length < 8 || payload == nullptr) return -1;
    uint32_t a, b;
    memcpy(&a, payload, 4);
    memcpy(&b, payload + 4, 4);
    KR_LOG(kr_debug_print_krsampleagent, KR_LVL_DEBUG, "Request to sum %d and %d", (int)a, (int)b);
    uint32_t sum = a + b;
    if (kr_agent_send_response(msg, &sum, sizeof sum) < 0)
        KR_LOG(kr_debug_print_krsampleagent, KR_LVL_DEBUG, "kr_sample_agent_handler: send failed");
    return 0;
}

int kr_sample_agent_init(void)
{
    KR_LOG(kr_debug_print_krsampleagent, KR_LVL_DEBUG, "Sample agent init");
    return kr_install_agent_handler(MTS_OPC_SAMPLE, kr_sample_agent_handler) == 0 ? 0 : -1;
}

int kr_sample_agent_exit(void)
{
    KR_LOG(kr_debug_print_krsampleagent, KR_LVL_DEBUG, "Sample agent exit");
    kr_uninstall_agent_handler(MTS_OPC_SAMPLE);
    return 0;
}

// ---- Ping agent --------------------------------------------------------------------

static int kr_mping_agent_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    KR_LOG(kr_debug_print_krmpingagent, KR_LVL_LOG, "DPA_INTERNAL_WARN kr_mping_agent_handler(opcode %d, reqlen %d)",
           (int)opcode, (int)length);
    if (opcode != MTS_OPC_MPING_SERVER && opcode != MTS_OPC_PING_TEST_NOT) {
        KR_LOG(kr_debug_print_krmpingagent, KR_LVL_LOG,
               "DPA_OPCODE_ERR opcode not MTS_OPC_MPING_SERVER/MTS_OPC_PING_TEST_NOT %d", (int)opcode);
        return -1;
    }
    if ((kr_debug_print_krmpingagent & KR_LVL_DEBUG) != 0 && payload != nullptr) krprint_hex(payload, length, 16, 0);
    uint8_t ip[4] = {};
    if (length > 30 && payload != nullptr && kr_agent_dpa_call(56, 0, 1, ip, sizeof ip, nullptr) == 0) {
        snprintf(reinterpret_cast<char *>(payload + 12), length - 12, "MSG ");
        char dotted[16];
        snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
        snprintf(reinterpret_cast<char *>(payload + 16), length - 16, "%s", dotted);
        if ((kr_debug_print_krmpingagent & KR_LVL_DEBUG) != 0)
            KR_LOG(kr_debug_print_krmpingagent, KR_LVL_DEBUG, "%.*s", (int)(length - 12),
                   reinterpret_cast<char *>(payload + 12));
    }
    KR_LOG(kr_debug_print_krmpingagent, KR_LVL_DEBUG, "kr_mping_agent send response %d", (int)length);
    if (kr_agent_send_response(msg, payload, length) < 0)
        KR_LOG(kr_debug_print_krmpingagent, KR_LVL_LOG, "DPA_MTS_ERR kr_mping_agent_handler: send failed");
    return 0;
}

int kr_mping_agent_init(void)
{
    KR_LOG(kr_debug_print_krmpingagent, KR_LVL_DEBUG, "mping agent init");
    if (kr_install_agent_handler(MTS_OPC_MPING_SERVER, kr_mping_agent_handler) != 0)
        KR_LOG(kr_debug_print_krmpingagent, KR_LVL_LOG, "DPA_INTERNAL_ERR Error kr_install_agent_handler MTS_OPC_MPING_SERVER");
    if (kr_install_agent_handler(MTS_OPC_PING_TEST_NOT, kr_mping_agent_handler) != 0)
        KR_LOG(kr_debug_print_krmpingagent, KR_LVL_LOG, "DPA_INTERNAL_ERR Error kr_install_agent_handler MTS_OPC_PING_TEST_NOT");
    return 0;
}

int kr_mping_agent_exit(void)
{
    KR_LOG(kr_debug_print_krmpingagent, KR_LVL_DEBUG, "mping agent exit");
    kr_uninstall_agent_handler(MTS_OPC_MPING_SERVER);
    kr_uninstall_agent_handler(MTS_OPC_PING_TEST_NOT);
    return 0;
}
