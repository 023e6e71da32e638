// Data-path notification dispatch and the notification agent.
#include "krdpanotify.h"

#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krlog.h"

kr_notify_entry_t kr_notify_table[KR_NOTIFY_TYPES];
uint8_t kr_dp_notify_src_mac[6];
uint32_t kr_dp_notify_src_known = 0;
uint32_t kr_dp_notify_refused = 0;
uint32_t kr_dpa_notify_data_len = UINT32_MAX;

int kr_notify_init(void)
{
    KR_LOG(kr_debug_print_krdpanotify, KR_LVL_DEBUG, "%s: Initializing DPA notification table", "kr_notify_init");
    memset(kr_notify_table, 0, sizeof kr_notify_table);
    return 0;
}

int kr_notify_exit(void) { return 0; }

int kr_dpa_register_notification(uint32_t type, kr_dpa_notify_cb_t callback, uint32_t length)
{
    if (callback == nullptr || type >= KR_NOTIFY_TYPES) return -1;
    KR_LOG(kr_debug_print_krdpanotify, KR_LVL_DEBUG, "%s: Received NOTIFICATION registration for notification %d",
           "kr_dpa_register_notification", (int)type);
    uint8_t rec[4];
    kr_put_le32(rec, type);
    if (kr_agent_dpa_call(KR_DP_OP_REGISTER_NOTIFY, 0, 2, rec, sizeof rec, nullptr) != 0) {
        KR_LOG(kr_debug_print_krdpanotify, KR_LVL_DEBUG, "%s: Failed registering notification with datapath",
               "kr_dpa_register_notification");
        return -1;
    }
    kr_notify_entry_t &e = kr_notify_table[type];
    if (e.count >= KR_NOTIFY_MAX_CBS) return -1;
    e.callbacks[e.count] = callback;
    e.lengths[e.count] = length;
    e.count++;
    return 0;
}

int kr_dpa_unregister_notification(uint32_t type, kr_dpa_notify_cb_t callback)
{
    if (callback == nullptr || type >= KR_NOTIFY_TYPES) return -1;
    KR_LOG(kr_debug_print_krdpanotify, KR_LVL_DEBUG, "%s: Received NOTIFICATION de-registration for notification %d",
           "kr_dpa_unregister_notification", (int)type);
    uint8_t rec[4];
    kr_put_le32(rec, type);
    if (kr_agent_dpa_call(KR_DP_OP_DEREGISTER_NOTIFY, 0, 2, rec, sizeof rec, nullptr) != 0) {
        KR_LOG(kr_debug_print_krdpanotify, KR_LVL_DEBUG, "%s: Failed unregistering notification with datapath",
               "kr_dpa_unregister_notification");
        return -1;
    }
    // Last in, first out per type: the callback argument is not compared.
    kr_notify_entry_t &e = kr_notify_table[type];
    if (e.count > 0) {
        e.count--;
        e.callbacks[e.count] = nullptr;
    }
    return 0;
}

// Hands 'data' of 'len' bytes to the callbacks of 'type'; a callback that
// reads more than 'len' (its registered length) does not get it.
static int send_dpa_notify(uint32_t type, void *data, uint32_t len)
{
    if (data == nullptr) {
        KR_LOG(kr_debug_print_krdpanotify, KR_LVL_DEBUG, "%s: Data is NULL", "kr_send_dpa_notify");
        return -1;
    }
    KR_LOG(kr_debug_print_krdpanotify, KR_LVL_DEBUG, "%s: Sending notification %d", "kr_send_dpa_notify", (int)type);
    if (type >= KR_NOTIFY_TYPES) return 0;
    // A callback may register or unregister: the count is read on every step.
    for (uint32_t i = 0; i < kr_notify_table[type].count; i++) {
        kr_dpa_notify_cb_t cb = kr_notify_table[type].callbacks[i];
        if (cb == nullptr) continue;
        if (kr_notify_table[type].lengths[i] > len) {
            KR_LOG(kr_debug_print_krdpanotify, KR_LVL_LOG,
                   "DPA_INTERNAL_WARN %s: notification %d of %u bytes is shorter than the %u its handler reads: dropped",
                   "kr_send_dpa_notify", (int)type, (unsigned)len, (unsigned)kr_notify_table[type].lengths[i]);
            continue;
        }
        KR_LOG(kr_debug_print_krdpanotify, KR_LVL_DEBUG, "%s: Found handler, sending notification %d %p",
               "kr_send_dpa_notify", (int)type, (void *)cb);
        kr_dpa_notify_data_len = len;
        cb(data);
        kr_dpa_notify_data_len = UINT32_MAX;
    }
    return 0;
}

int kr_send_dpa_notify(uint32_t type, void *data) { return send_dpa_notify(type, data, UINT32_MAX); }

// Frames from the supervisor reach the same device with the same domain, so
// a notification is taken only from the data path's own SAP and with the
// control-channel port's MAC as its frame's source.
static bool from_data_path(const mts_msg_t *msg)
{
    if (msg == nullptr || msg->pak == nullptr || kr_dp_notify_src_known == 0) return false;
    mts_addr_t from = {};
    uint8_t mac[6];
    if (mts_saddr_get(msg, &from) != 0 || mts_mac_saddr_get(msg, mac) != 0) return false;
    return from.sap == KR_DP_NOTIFY_SAP && memcmp(mac, kr_dp_notify_src_mac, 6) == 0;
}

int kr_dp_notify_agent_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t size)
{
    KR_LOG(kr_debug_print_krnotifyagent, KR_LVL_DEBUG, "kr_dp_notify_agent_handler(opcode %d, reqlen %d)", (int)opcode,
           (int)size);
    if (opcode != MTS_OPC_DP_NOTIFY) {
        KR_LOG(kr_debug_print_krnotifyagent, KR_LVL_LOG, "DPA_OPCODE_ERR opcode not MTS_OPC_DP_NOTIFICATION %d",
               (int)opcode);
        return -1;
    }
    if (!from_data_path(msg)) {
        kr_dp_notify_refused++;
        KR_LOG(kr_debug_print_krnotifyagent, KR_LVL_LOG,
               "DPA_INTERNAL_WARN kr_dp_notify_agent_handler: notification not from the data path dropped");
        return 0;
    }
    if (payload == nullptr || size < 4) return 0;
    uint32_t type = kr_get_be32(payload);
    KR_LOG(kr_debug_print_krnotifyagent, KR_LVL_DEBUG, "opcode = %d", (int)type);
    KR_LOG(kr_debug_print_krnotifyagent, KR_LVL_DEBUG, "datap = %p", (void *)(payload + 4));
    // The data comes from another process: each callback gets it only when
    // it holds what the callback reads.
    if (send_dpa_notify(type, payload + 4, size - 4) != 0)
        KR_LOG(kr_debug_print_krnotifyagent, KR_LVL_DEBUG, "%s: Failed sending DPA notification",
               "kr_dp_notify_agent_handler");
    return 0;
}

int kr_notify_agent_init(void)
{
    KR_LOG(kr_debug_print_krnotifyagent, KR_LVL_DEBUG, "kr_notify_agent_init");
    if (kr_install_agent_handler(MTS_OPC_DP_NOTIFY, kr_dp_notify_agent_handler) != 0)
        KR_LOG(kr_debug_print_krnotifyagent, KR_LVL_LOG, "DPA_INTERNAL_ERR kr_install_agent_handler MTS_OPC_DP_NOTIFY");
    return 0;
}

int kr_notify_agent_exit(void)
{
    KR_LOG(kr_debug_print_krnotifyagent, KR_LVL_DEBUG, "kr_notify_agent_exit");
    return kr_uninstall_agent_handler(MTS_OPC_DP_NOTIFY);
}
