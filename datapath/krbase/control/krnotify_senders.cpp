// The senders of the notification types the control interfaces own: each
// lays out or takes its record and hands it to kr_dp_send_notify, and logs
// when that fails. Records are little-endian; the caller keeps its own.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krcard.h"
#include "krcontrol_neighbours.h"
#include "krdatapath.h"
#include "krheap.h"
#include "krlog.h"
#include "krstrings.h"

// Turns events of the data path into fixed-size records and passes each to kr_dp_send_notify,
// which runs the module's own handlers and then copies the record into a frame for the agent.
// Because of that copy, records can live on the stack or be freed as soon as the send returns. The
// link-state and attach senders report failure to their caller; the others only log it. The attach
// sender also updates the card's MAC-to-port mapping before the send and tells the kr_ipdb side
// after it.
#define SEND_TRACE(...) KR_LOG(kr_debug_print_krnotify, KR_LVL_DEBUG, __VA_ARGS__)
#define SEND_ERR(...) KR_LOG(kr_debug_print_krnotify, KR_LVL_LOG, __VA_ARGS__)

namespace {

void send_or_log(uint32_t type, void *rec, uint32_t len, const char *tag, const char *fn, const char *what)
{
    // 'fn' is passed in because __func__ here would name this helper instead of the sender that
    // failed.
    if (kr_dp_send_notify(type, rec, len) != 0) SEND_ERR("%s %s: %s", tag, fn, what);
}

}  // namespace

int kr_datapath_link_state_update(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t link_state)
{
    SEND_TRACE("link state update ltl %d, duplex %d, speed %d, state %d", (int)ltl, (int)duplex, (int)speed,
               (int)link_state);
    // Four little-endian words at offsets 0, 4, 8 and 12: port, duplex, speed, state.
    uint8_t rec[KR_LINK_STATE_NOTIFY_SIZE];
    kr_put_le32(rec, ltl);
    kr_put_le32(rec + 4, duplex);
    kr_put_le32(rec + 8, speed);
    kr_put_le32(rec + 12, link_state);
    int rc = kr_dp_send_notify(KR_DP_NOTIFY_LINK_STATE, rec, sizeof rec);
    if (rc != 0) SEND_ERR("PORTNOTIFY_INTERNAL_ERR %s: Sending datapath to DPA notification failed", __func__);
    return rc;
}

int kr_datapath_attach(const uint8_t *record)
{
    if (record == nullptr) {
        SEND_ERR("ATTACHNOTIFY_INV_DATA %s: kr_datapath_attach() called with NULL pointer", __func__);
        return -1;
    }
    char uuid[KR_ATTACH_UUID_SIZE], name[KR_ATTACH_CLIENT_NAME_SIZE], alias[KR_ATTACH_PROFILE_SIZE], mac[24];
    kr_get_text(record + KR_ATTACH_UUID_OFF, sizeof uuid, uuid);
    const uint8_t *port_mac = record + KR_ATTACH_MAC_OFF;
    const uint32_t lveth = kr_get_le32(record + KR_ATTACH_PORT_INDEX_OFF);
    // Any operation other than attach takes the detach branch. 'name', 'alias' and 'mac' are
    // filled only on attach and serve only the traces, so they must not be read after this block.
    if (record[KR_ATTACH_OP_OFF] == KR_ATTACH_OP_ATTACH) {
        kr_get_text(record + KR_ATTACH_CLIENT_NAME_OFF, sizeof name, name);
        kr_get_text(record + KR_ATTACH_PROFILE_OFF, sizeof alias, alias);
        snprintf_mac_address(mac, sizeof mac, port_mac);
        SEND_TRACE("Attach uuid type %d %s", (int)record[KR_ATTACH_UUID_TYPE_OFF], uuid);
        SEND_TRACE("Attach vm name %s mac %s, lveth %d", name, mac, (int)lveth);
        SEND_TRACE("Attach alias type %d %s", (int)record[KR_ATTACH_ALIAS_TYPE_OFF], alias);
        kr_set_card_dov_lveth(port_mac, lveth);
    } else {
        SEND_TRACE("Detach uuid type %d %s lveth %d", (int)record[KR_ATTACH_UUID_TYPE_OFF], uuid, (int)lveth);
        kr_unset_card_dov_lveth(port_mac);
    }
    // The record is the caller's and is only read: the send copies it.
    if (kr_dp_send_notify(KR_DP_NOTIFY_ATTACH, const_cast<uint8_t *>(record), KR_ATTACH_REC_SIZE) != 0) {
        SEND_ERR("ATTACHNOTIFY_INTERNAL_ERR %s: Sending datapath to DPA notification failed", __func__);
        return -1;
    }
    // Reached only when the send succeeded; a failed one has returned -1 above.
    kr_ipdb_attach_notify(record);
    return 0;
}

void kr_datapath_card_domain_id_changed(uint32_t domain)
{
    uint8_t rec[4];
    kr_put_le32(rec, domain);
    send_or_log(KR_DP_NOTIFY_DOMAIN_ID, rec, sizeof rec, "CARDNOTIFY_INTERNAL_MSG", __func__,
                "Failed sending card domain_id update");
}

void kr_datapath_smac_aged_notfn(uint8_t *payload)
{
    // The payload must hold KR_MAC_AGED_NOTIFY_SIZE bytes, since that many are copied whatever it
    // contains. A null payload is refused by kr_dp_send_notify and ends up as the log line given
    // here.
    send_or_log(KR_DP_NOTIFY_SMAC_AGED, payload, KR_MAC_AGED_NOTIFY_SIZE, "PORTNOTIFY_INTERNAL_ERR", __func__,
                "Sending Secure MAC Aged notfn failed");
}

void kr_datapath_vxlan_mac_aged_notfn(uint8_t *payload)
{
    send_or_log(KR_DP_NOTIFY_VXLAN_MAC_AGED, payload, KR_MAC_AGED_NOTIFY_SIZE, "PORTNOTIFY_INTERNAL_ERR", __func__,
                "Sending Vxlan MAC Aged notfn failed");
}

void kr_datapath_smac_new_learn_notif(uint8_t *record)
{
    send_or_log(KR_DP_NOTIFY_SMAC_LEARN, record, KR_SMAC_LEARN_NOTIFY_SIZE, "PORTNOTIFY_INTERNAL_ERR", __func__,
                "Sending Secure MAC new learn notif failed");
}

void kr_datapath_batched_smac_new_learn_notif(uint8_t *payload)
{
    // The size is that of a whole batch record, so the caller must supply the full buffer even
    // when few entries are filled.
    send_or_log(KR_DP_NOTIFY_SMAC_LEARN_BATCH, payload, KR_SMAC_BATCH_NOTIFY_SIZE, "PORTNOTIFY_INTERNAL_ERR",
                __func__, "Sending Batched Secure MAC new learn notif failed");
}

void kr_dvs_status_changed(uint32_t status)
{
    KR_LOG(kr_debug_print_krnotify, KR_LVL_INFO, "Sending DVS %s notif to DPA ", status != 0 ? "UP" : "DOWN");
    uint8_t rec[4];
    // The status is sent as given, not reduced to 0 or 1: a status of 5 is logged as UP and sent
    // as 5.
    kr_put_le32(rec, status);
    send_or_log(KR_DP_NOTIFY_DVS_STATUS, rec, sizeof rec, "CARDNOTIFY_INTERNAL_MSG", __func__,
                "Failed sending dvs status update");
}

void kr_datapath_syslog_print(uint32_t severity, const char *tag, const char *fmt, ...)
{
    auto *rec = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_SYSLOG_NOTIFY_SIZE));
    if (rec == nullptr) {
        SEND_ERR("SYSLOG_NO_MEM %s: Cannot alloc syslog notify", "syslog_print");
        return;
    }
    // The whole record goes to the agent, so the bytes after a short tag or text must not carry
    // old heap contents.
    memset(rec, 0, KR_SYSLOG_NOTIFY_SIZE);
    kr_put_le32(rec, severity);
    kr_put_text(rec + KR_SYSLOG_TAG_OFF, KR_SYSLOG_TAG_SIZE, tag);
    va_list ap;
    va_start(ap, fmt);
    // Text too long for its field is cut, and vsnprintf still ends it with a NUL.
    vsnprintf(reinterpret_cast<char *>(rec + KR_SYSLOG_TEXT_OFF), KR_SYSLOG_TEXT_SIZE, fmt, ap);
    va_end(ap);
    send_or_log(KR_DP_NOTIFY_SYSLOG, rec, KR_SYSLOG_NOTIFY_SIZE, "SYSLOG_INTERNAL_MSG", "syslog_print",
                "Failed sending syslog print notification");
    // Freed on success and failure alike; send_or_log has finished with the record by the time it
    // returns.
    kr_heap_free(kr_datapath_heap, rec);
}
