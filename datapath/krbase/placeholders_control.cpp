// PLACEHOLDERS for the data-path control interfaces (notifications), until
// they are built. Nothing can reach the agent yet, so the sending entry
// answers failure, and a caller waiting for the agent's answer gives up at
// once; tests that stand in for the agent set a hook, which then decides. The
// senders of the types below hand their records to it as the call
// interface's senders do.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_placeholders.h"
#include "krheap.h"
#include "krdump_neighbours.h"
#include "krl2_neighbours.h"
#include "krlog.h"

kr_dp_notify_hook_t kr_dp_notify_hook = nullptr;

int kr_dp_send_notify(uint32_t type, void *data, uint32_t len)
{
    std::string detail = std::to_string(type) + " " + std::to_string(len);
    int rc = (int)kr_placeholder_fail("kr_dp_send_notify", -1, detail.c_str());
    if (type >= 39 || len > KR_DP_NOTIFY_MAX_LEN || (data == nullptr && len != 0)) return -1;
    kr_dp_notify_hook_t hook = kr_dp_notify_hook;
    return hook != nullptr ? hook(type, data, len) : rc;
}

void kr_datapath_smac_aged_notfn(uint8_t *payload)
{
    if (kr_dp_send_notify(6, payload, 16) != 0) {
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "PORTNOTIFY_INTERNAL_ERR %s: Sending Secure MAC Aged notfn failed\n",
                    __func__);
    }
}

void kr_datapath_batched_smac_new_learn_notif(uint8_t *payload)
{
    if (kr_dp_send_notify(17, payload, 204) != 0) {
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG,
                    "PORTNOTIFY_INTERNAL_ERR %s: Sending Batched Secure MAC new learn notif failed\n", __func__);
    }
}

void kr_datapath_vxlan_mac_aged_notfn(uint8_t *payload)
{
    if (kr_dp_send_notify(36, payload, 16) != 0) {
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "PORTNOTIFY_INTERNAL_ERR %s: Sending Vxlan MAC Aged notfn failed",
                    __func__);
    }
}

void kr_datapath_syslog_print(uint32_t severity, const char *tag, const char *fmt, ...)
{
    uint8_t rec[KR_SYSLOG_NOTIFY_SIZE] = {};
    kr_put_le32(rec, severity);
    kr_put_text(rec + KR_SYSLOG_TAG_OFF, KR_SYSLOG_TAG_SIZE, tag);
    char text[KR_SYSLOG_TEXT_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    kr_put_text(rec + KR_SYSLOG_TEXT_OFF, KR_SYSLOG_TEXT_SIZE, text);
    if (kr_dp_send_notify(8, rec, KR_SYSLOG_NOTIFY_SIZE) != 0) {
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "SYSLOG_INTERNAL_MSG %s: Failed sending syslog print notification\n",
                    "syslog_print");
    }
}

// ---- The host switch integration's senders --------------------------------------------------

int kr_datapath_link_state_update(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t link_state)
{
    uint8_t rec[16];
    kr_put_le32(rec, ltl);
    kr_put_le32(rec + 4, duplex);
    kr_put_le32(rec + 8, speed);
    kr_put_le32(rec + 12, link_state);
    int rc = kr_dp_send_notify(KR_DP_NOTIFY_LINK_STATE, rec, sizeof rec);
    if (rc != 0)
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "PORTNOTIFY_INTERNAL_ERR %s: Sending link state notification failed\n",
                    __func__);
    return rc;
}

void kr_datapath_card_domain_id_changed(uint32_t domain)
{
    uint8_t rec[4];
    kr_put_le32(rec, domain);
    if (kr_dp_send_notify(KR_DP_NOTIFY_DOMAIN_ID, rec, sizeof rec) != 0)
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "CARDNOTIFY_INTERNAL_ERR %s: Sending domain id notification failed\n",
                    __func__);
}

void kr_dvs_status_changed(uint32_t status)
{
    uint8_t rec[4];
    kr_put_le32(rec, status);
    if (kr_dp_send_notify(KR_DP_NOTIFY_DVS_STATUS, rec, sizeof rec) != 0)
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "CARDNOTIFY_INTERNAL_ERR %s: Sending DVS status notification failed\n",
                    __func__);
}

// The text commands' "drop aipc" switch (0 at load); "print dbus" is the
// capture setting kr_print_dbus (krpktcapture.h).
uint32_t kr_drop_aipc = 0;
