// The syslog agent: turns syslog events of the data path (notification type
// 8) and of the agent itself into syslog messages, MTS notifications with
// opcode 0 to SAP 52 of every supervisor with an active connection.
//
// A message reads "<priority><sec><usec> lc_msg: " followed by its row's
// format filled with the facility name, the severity and the text, with
// "-SLOT<card + 1>" placed before the first "-": for an error of source FOO
// with text bar on card 2,
//   <4547><sec><usec> lc_msg: <<%RIX_MGR-SLOT3-3-RIX_SYSLOG_ERR>> FOO : bar
//
// Locking: none; the agent's main thread.
#pragma once

#include <cstdarg>
#include <cstdint>

extern uint32_t kr_debug_print_krsyslogagent;

constexpr uint32_t KR_SYSLOG_NOTIFY_TYPE = 8;
constexpr uint32_t KR_SYSLOG_SAP = 52;
constexpr uint32_t KR_SYSLOG_MSG_OPCODE = 0;
constexpr uint32_t KR_SYSLOG_FAC_CODE = 4544;   // 0x11C0
#define KR_SYSLOG_FAC_NAME "RIX_MGR"
constexpr uint32_t KR_SYSLOG_BUF_SIZE = 1024;

// The record of notification type 8 (host order): u32 severity, the source
// (50 bytes) and the text (800 bytes), each NUL-terminated, 2 spare bytes.
constexpr uint32_t KR_SYSLOG_REC_SIZE = 856;
constexpr uint32_t KR_SYSLOG_REC_SOURCE = 4;
constexpr uint32_t KR_SYSLOG_SOURCE_SIZE = 50;
constexpr uint32_t KR_SYSLOG_REC_TEXT = 54;
constexpr uint32_t KR_SYSLOG_TEXT_SIZE = 800;
static_assert(KR_SYSLOG_REC_TEXT + KR_SYSLOG_TEXT_SIZE + 2 == KR_SYSLOG_REC_SIZE);

// One message definition.
struct kr_syslog_msg_def_t {
    const char *name;
    const char *facility;
    const char *format;      // takes the facility name, the severity and the text
    const char *msg_class;
    uint32_t severity;
};

// The rows, by name ("RIX_SYSLOG_ERR", "RIX_AGENT_RESTART", ...); null when
// there is none.
const kr_syslog_msg_def_t *kr_syslog_find_def(const char *name);

int kr_syslog_agent_init(void);
int kr_syslog_agent_exit(void);
// Sends one record of notification type 8 (856 bytes) to the supervisors.
int process_syslog_print(void *record);
void dpa_syslog_print(uint32_t severity, const char *source, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int syslog_send_lc_message_to_sup(uint32_t sap, uint32_t priority, const char *format, ...);
// The text of one message into 'buffer' of 'size' bytes. Returns its length
// (cut to the buffer when the slot tag did not fit), or -1 when not even the
// prefix and the format fitted and nothing is to be sent.
int syslog_format_message(char *buffer, uint32_t size, uint32_t priority, uint32_t slot, const char *format,
                          va_list arguments);
int kr_syslog_restart(void);

// The agent's notification registry (built elsewhere).
typedef int (*kr_dpa_notify_cb_t)(void *data);
int kr_dpa_register_notification(uint32_t type, kr_dpa_notify_cb_t callback, uint32_t length);
int kr_dpa_unregister_notification(uint32_t type, kr_dpa_notify_cb_t callback);
