// The data path's notifications to the agent: the sending entry of the call
// interface. Until the call interface is built, the entry and the senders of
// its notification types are placeholders (placeholders_control.cpp): the
// entry answers failure, since no notification can reach the agent, unless a
// test set the hook below.
#pragma once

#include <cstdint>

constexpr uint32_t KR_DP_NOTIFY_MAX_LEN = 1024;
constexpr uint32_t KR_SYSLOG_NOTIFY_SIZE = 856;   // u32 severity, char tag[50], char text[800], 2 spare
constexpr uint32_t KR_SYSLOG_TAG_OFF = 4;
constexpr uint32_t KR_SYSLOG_TAG_SIZE = 50;
constexpr uint32_t KR_SYSLOG_TEXT_OFF = 54;
constexpr uint32_t KR_SYSLOG_TEXT_SIZE = 800;
static_assert(KR_SYSLOG_TEXT_OFF + KR_SYSLOG_TEXT_SIZE + 2 == KR_SYSLOG_NOTIFY_SIZE);

// Notification types the host switch integration sends.
enum : uint32_t {
    KR_DP_NOTIFY_LINK_STATE = 1,     // 16 bytes: u32 LTL, duplex, speed, link state
    KR_DP_NOTIFY_DOMAIN_ID = 4,      // 4 bytes: u32 domain id
    KR_DP_NOTIFY_SYSLOG = 8,         // 856 bytes
    KR_DP_NOTIFY_DVS_STATUS = 12,    // 4 bytes: u32 status (0 down, 1 up)
    KR_DP_NOTIFY_IP_QUERY = 27,      // 4 bytes: u32 LTL
};

// Sends notification 'type' (below 39) with 'len' bytes of 'data' (at most
// 1024); the data is copied before it returns. 0, or non-zero on failure.
int kr_dp_send_notify(uint32_t type, void *data, uint32_t len);

// Tests: when set, every notification is handed to the hook, whose result is
// the send's result (without it, every send fails).
typedef int (*kr_dp_notify_hook_t)(uint32_t type, const void *data, uint32_t len);
extern kr_dp_notify_hook_t kr_dp_notify_hook;

// The senders of the host switch integration (payloads little-endian). A
// failed send is logged; the link-state sender gives the send's result.
int kr_datapath_link_state_update(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t link_state);
void kr_datapath_card_domain_id_changed(uint32_t domain);
void kr_dvs_status_changed(uint32_t status);
// Notification 8: level, name (50 characters kept) and the formatted text (800).
void kr_datapath_syslog_print(uint32_t severity, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
