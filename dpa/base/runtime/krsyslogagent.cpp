// The syslog agent.
#include "krsyslogagent.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krlog.h"

// Turns severity-tagged events into text messages and sends them as notifications. Events of the
// data path arrive as records at process_syslog_print, and dpa_syslog_print builds the same record
// for events raised by code in the agent, so both share one choice of message row. The sending
// step then finds the card number, has syslog_format_message write the text into a stack buffer
// and hands it on. kr_syslog_restart joins the path at that sending step with a row of its own.
// Init has to register the handler before records of the data path can reach it.
uint32_t kr_debug_print_krsyslogagent = KR_DEBUG_DEFAULT;

#define SYSLOG_ERR(...) KR_LOG(kr_debug_print_krsyslogagent, KR_LVL_LOG, __VA_ARGS__)

// The doubled %% leaves one literal % before the facility. ROW("RIX_SYSLOG_ERR", 3) filled with
// "RIX_MGR", 3 and "x" reads <<%RIX_MGR-3-RIX_SYSLOG_ERR>> x.
#define ROW(name, sev) {name, "rix_mgr", "<<%%%s-%d-" name ">> %s", "STD_LC", sev}

// The first eight rows must stay in severity order 0 to 7, because process_syslog_print uses the
// severity as the index. The rows after them are looked up by name and may stand in any order.
static const kr_syslog_msg_def_t syslog_fac_LOG_RIX_MGR_defs[] = {
    ROW("RIX_SYSLOG_EMERG", 0),
    ROW("RIX_SYSLOG_ALERT", 1),
    ROW("RIX_SYSLOG_CRIT", 2),
    ROW("RIX_SYSLOG_ERR", 3),
    ROW("RIX_SYSLOG_WARNING", 4),
    ROW("RIX_SYSLOG_NOTICE", 5),
    ROW("RIX_SYSLOG_INFO", 6),
    ROW("RIX_SYSLOG_DEBUG", 7),
    ROW("NW_STATE_TRACKING_INTERFACE_INACTIVE", 1),
    ROW("NW_STATE_TRACKING_INTERFACE_ACTIVE", 5),
    ROW("NW_STATE_TRACKING_SPLIT_DETECTED", 1),
    ROW("NW_STATE_TRACKING_RECOVERY_DETECTED", 5),
    ROW("NW_STATE_TRACKING_VLAN_CHANGE", 5),
    ROW("NW_STATE_TRACKING_INTERFACE_CHANGE", 5),
    ROW("RIX_AGENT_RESTART", 5),
    ROW("MAC_DISTRIBUTION", 1),
    ROW("MAC_TABLE_DYNAMIC", 5),
    ROW("MAC_TABLE_LIMIT", 1),
    ROW("VXLAN_CONSISTENCY_CHECK", 6),
    ROW("VXLAN_CONSISTENCY_RESTORED", 6),
    ROW("VXLAN_MAC_DISTRIBUTION_ERROR", 3),
};
#undef ROW

// Compares whole names, case included. The result points into the static table, so it stays valid
// for the life of the program and is not to be freed.
const kr_syslog_msg_def_t *kr_syslog_find_def(const char *name)
{
    if (name == nullptr) return nullptr;
    for (const kr_syslog_msg_def_t &d : syslog_fac_LOG_RIX_MGR_defs)
        if (strcmp(d.name, name) == 0) return &d;
    return nullptr;
}

int kr_syslog_agent_init(void)
{
    // The full record length is registered because the handler reads the source and the text at
    // fixed offsets without a length of its own.
    if (kr_dpa_register_notification(KR_SYSLOG_NOTIFY_TYPE, process_syslog_print, KR_SYSLOG_REC_SIZE) != 0) {
        SYSLOG_ERR("SYSLOG_DPA_ERR %s: ERROR: Registering syslog print handler failed", __func__);
        return -1;
    }
    return 0;
}

int kr_syslog_agent_exit(void)
{
    if (kr_dpa_unregister_notification(KR_SYSLOG_NOTIFY_TYPE, process_syslog_print) != 0) {
        SYSLOG_ERR("SYSLOG_DPA_ERR %s: ERROR: Unregistering syslog print handler failed", __func__);
        return 1;
    }
    return 0;
}

int syslog_format_message(char *buffer, uint32_t size, uint32_t priority, uint32_t slot, const char *format,
                          va_list arguments)
{
    static const char *const fn = "syslog_format_message";
    if (buffer == nullptr || size == 0 || format == nullptr) return -1;
    struct timespec now = {};
    kr_agent_clock_gettime(CLOCK_REALTIME, &now);
    // The microseconds are not zero-padded: 5000 ns prints as <5>.
    int n = snprintf(buffer, size, "<%d><%d><%d> ", (int)priority, (int)now.tv_sec, (int)(now.tv_nsec / 1000));
    // snprintf returns the length it wanted without the NUL, so the 1 is added to count it: a
    // prefix of exactly 'size' characters is refused.
    if (n < 0 || (uint64_t)n + 1 > size) {
        SYSLOG_ERR("SYSLOG_DPA_ERR %s: ERROR: buffer too small for the syslog message. Message truncated.", fn);
        return -1;
    }
    // The format goes in through %s, so its conversions are copied as plain text here and are
    // filled only by the vsnprintf below.
    int m = snprintf(buffer + n, size - (uint32_t)n, "lc_msg: %s", format);
    if (m < 0 || (uint64_t)n + (uint64_t)m + 1 > size) {
        SYSLOG_ERR("SYSLOG_DPA_ERR %s: ERROR: buffer too small for the syslog message. Message truncated", fn);
        return -1;
    }
    // The buffer now is the format: the prefix holds no '%', the row's format
    // takes the caller's arguments (texts travel as arguments, never as format).
    std::vector<char> scratch(size);
    // The output needs its own buffer because 'buffer' is being read as the format during this
    // call. A result longer than size - 1 characters is cut.
    vsnprintf(scratch.data(), size, buffer, arguments);
    // With no '-' in the facility name, the first one found is the one right after it: for slot 3,
    // "<<%RIX_MGR-3-" becomes "<<%RIX_MGR-SLOT3-3-".
    const char *dash = strchr(scratch.data(), '-');
    if (dash == nullptr) {
        // No place for the slot tag: the message goes as formatted.
        memcpy(buffer, scratch.data(), size);
        return (int)strlen(buffer);
    }
    size_t head = (size_t)(dash - scratch.data());
    memcpy(buffer, scratch.data(), head);
    // 'dash' points into scratch, not into 'buffer', so the tail can be written behind the tag
    // without source and target overlapping.
    int k = snprintf(buffer + head, size - head, "-SLOT%d%s", (int)slot, dash);
    if (k < 0 || head + (uint64_t)k + 1 > size)
        SYSLOG_ERR("SYSLOG_DPA_ERR %s: ERROR: buffer too small for the syslog message. Message truncated", fn);
    // The length is measured again because snprintf's count can exceed what was stored when the
    // text was cut.
    return (int)strlen(buffer);
}

int syslog_send_lc_message_to_sup(uint32_t sap, uint32_t priority, const char *format, ...)
{
    uint8_t rec[4] = {};
    uint32_t card = 0;
    // When the query fails the card stays 0, so the message still goes out, tagged SLOT1.
    if (kr_agent_dpa_call(54, 0, 1, rec, sizeof rec, nullptr) == 0) card = kr_get_le32(rec);
    char text[KR_SYSLOG_BUF_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = syslog_format_message(text, sizeof text, priority, card + 1, format, ap);
    va_end(ap);
    if (n < 0) return -1;
    int rc = kr_agent_send_notification(KR_SYSLOG_MSG_OPCODE, sap, text, (uint32_t)n, 0);
    if (rc < 0) SYSLOG_ERR("SYSLOG_DPA_INTERNAL_ERR %s: ERROR: kr_agent_send_notification failed", __func__);
    return rc;
}

// Sources whose events keep their own row, with the severity it is theirs at.
static const struct {
    const char *source;
    uint32_t severity;
} own_rows[] = {
    {"NW_STATE_TRACKING_INTERFACE_INACTIVE", 1}, {"NW_STATE_TRACKING_SPLIT_DETECTED", 1},
    {"NW_STATE_TRACKING_INTERFACE_ACTIVE", 5},   {"NW_STATE_TRACKING_RECOVERY_DETECTED", 5},
    {"NW_STATE_TRACKING_INTERFACE_CHANGE", 5},   {"NW_STATE_TRACKING_VLAN_CHANGE", 5},
};

// Takes records from the data path and from dpa_syslog_print alike. A null record or an unknown
// severity gives -1, anything else the result of the send.
int process_syslog_print(void *record)
{
    if (record == nullptr) return -1;
    const auto *r = static_cast<const uint8_t *>(record);
    uint32_t severity = kr_get_le32(r);
    // The record comes from outside: its texts are read within their fields.
    const char *src = reinterpret_cast<const char *>(r + KR_SYSLOG_REC_SOURCE);
    const char *msg = reinterpret_cast<const char *>(r + KR_SYSLOG_REC_TEXT);
    int src_len = (int)strnlen(src, KR_SYSLOG_SOURCE_SIZE);
    int msg_len = (int)strnlen(msg, KR_SYSLOG_TEXT_SIZE);
    // The longest fields make 50 + 3 + 800 = 853 characters; 849 of them fit beside the NUL and
    // snprintf cuts the rest.
    char combined[850];
    snprintf(combined, sizeof combined, "%.*s : %.*s", src_len, src, msg_len, msg);
    if (severity > 7) {
        SYSLOG_ERR("SYSLOG_DPA_ERR %s: ERROR: Unknown priority level", __func__);
        return -1;
    }
    char alone[KR_SYSLOG_TEXT_SIZE + 1];
    snprintf(alone, sizeof alone, "%.*s", msg_len, msg);

    // This index relies on the severity check above, which limits it to the eight leading rows.
    const kr_syslog_msg_def_t *row = &syslog_fac_LOG_RIX_MGR_defs[severity];
    const char *text = combined;
    for (const auto &o : own_rows) {
        // Source and severity must both match. The length is compared first, so a source that is
        // only a prefix of a name does not match, and a listed source at another severity keeps
        // the general row with its name in the text.
        if (o.severity == severity && (size_t)src_len == strlen(o.source) && memcmp(src, o.source, src_len) == 0) {
            row = kr_syslog_find_def(o.source);
            text = alone;
            break;
        }
    }
    // The low three bits of the facility code are zero, so OR-ing the severity adds it: 4544 | 3 =
    // 4547.
    return syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, KR_SYSLOG_FAC_CODE | severity, row->format,
                                         KR_SYSLOG_FAC_NAME, (int)severity, text);
}

void dpa_syslog_print(uint32_t severity, const char *source, const char *format, ...)
{
    // The zero fill keeps the source an empty string when the caller passes null; the message text
    // then starts with " : ".
    uint8_t rec[KR_SYSLOG_REC_SIZE] = {};
    kr_put_le32(rec, severity);
    if (source != nullptr)
        snprintf(reinterpret_cast<char *>(rec + KR_SYSLOG_REC_SOURCE), KR_SYSLOG_SOURCE_SIZE, "%s", source);
    va_list ap;
    va_start(ap, format);
    vsnprintf(reinterpret_cast<char *>(rec + KR_SYSLOG_REC_TEXT), KR_SYSLOG_TEXT_SIZE, format, ap);
    va_end(ap);
    process_syslog_print(rec);
}

int kr_syslog_restart(void)
{
    uint8_t rec[4] = {};
    // A failed query and a count of zero both end here without a message, and the function answers
    // 0 on every path.
    if (kr_agent_dpa_call(687, 0, 1, rec, sizeof rec, nullptr) != 0) return 0;
    uint32_t count = kr_get_le32(rec);
    if (count == 0) return 0;
    const kr_syslog_msg_def_t *row = kr_syslog_find_def("RIX_AGENT_RESTART");
    char text[64];
    snprintf(text, sizeof text, "RIX DPAgent restarted(%u)", count);
    syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, KR_SYSLOG_FAC_CODE | row->severity, row->format, KR_SYSLOG_FAC_NAME,
                                  (int)row->severity, text);
    return 0;
}
