// What the ACL-logging agent's files share: the configuration as the helper
// thread reads it, the sends to every configured server, the debug
// counters, and the hooks through which tests drive the helper's time.
#pragma once

#include <atomic>
#include <cstdint>

#include "krdpa_thread.h"
#include "kr_syslog.h"

constexpr uint32_t KR_ACLLOG_TEXT_SIZE = 2048;
constexpr uint32_t KR_ACLLOG_UUID_SIZE = 48;
constexpr uint32_t KR_ACLLOG_NEW_REQUEST = 1000;   // flows asked for in one cycle, new and active
constexpr uint32_t KR_ACLLOG_SLEEP_MS = 1000;
constexpr uint32_t KR_ACLLOG_PAGE_MS = 400;
// Bound on the notifications waiting for the helper; beyond it they are dropped.
constexpr uint32_t KR_ACLLOG_QUEUE_MAX = 1024;

// The notification payload (80 bytes): +0 u8 type, +8 u16 permit and +10 u16
// deny flows (type 1).
constexpr uint32_t KR_ACLLOG_NTFY_TYPE = 0;
constexpr uint32_t KR_ACLLOG_NTFY_PERMIT = 8;
constexpr uint32_t KR_ACLLOG_NTFY_DENY = 10;

// Byte offsets of the 16 u64 debug counters (128 bytes, operations 683 to 685).
constexpr uint32_t KR_ACLLOG_DBG_NEWFLOWS_RX = 0;
constexpr uint32_t KR_ACLLOG_DBG_UPDATES_RX = 8;
constexpr uint32_t KR_ACLLOG_DBG_NOTIFY = 16;
constexpr uint32_t KR_ACLLOG_DBG_NOTIFY_DONE = 24;
constexpr int32_t KR_ACLLOG_DBG_NEWFLOWS = 32;     // per server, 8 bytes apart
constexpr int32_t KR_ACLLOG_DBG_FLOWFULL = 56;
constexpr int32_t KR_ACLLOG_DBG_PERIODIC = 80;
constexpr int32_t KR_ACLLOG_DBG_FAILURES = 104;

// The configuration of one cycle; a server slot with address 0 gets nothing.
struct kr_acllog_cur_config {
    sl_dest_t dest[3] = {};
    uint32_t facility = 0, severity = 0;
    uint16_t max_deny = 0, max_permit = 0;
    uint32_t timeout = 0;
};

// The helper's reader of the configuration, every output optional: a server's
// destination only when its address type is 1 and the configured severity
// is not above its log level. 0, or -1 when the lock failed.
int kr_acllog_get_curr_config(sl_dest_t dest[3], uint32_t *facility, uint32_t *severity, uint16_t *max_deny,
                              uint16_t *max_permit);
// The same into one record, with the interval.
int kr_acllog_get_curr_config(kr_acllog_cur_config *out);

// 'text' to every server of 'c'; each success adds 1 to the server's counter
// at 'counter' (none when negative), each failure to its failure counter.
// -1 when a send failed or there is no syslog client.
int kr_acllog_send_all(const kr_acllog_cur_config &c, const char *msgid, const char *text, const uint64_t *ts,
                       int32_t counter);

// A data-path call with one buffer; its status.
int kr_acllog_dpa(uint32_t op, uint32_t flags, void *buf, uint32_t size);

// The host's UUID text (empty when the data path did not give it).
const char *kr_acllog_uuid(void);
const char *kr_acllog_protocol_name(uint32_t number);

// The texts and fill levels (kracllog_msg.cpp).
int prepare_flow_message(const uint8_t *flow, char *text);   // 'text' holds KR_ACLLOG_TEXT_SIZE
int kr_acllog_calc_flow_level(uint16_t count, uint16_t max, uint16_t *level);
void kr_acllog_reset_flowfull_limits(void);
// 'stats': the 8 bytes of operation 650.
int kr_acllog_chk_send_flowfull(const uint8_t *stats);
// The table-full notification's reports (payload type 1).
int kr_acllog_ntfy_flowfull(const uint8_t *payload);

// The helper thread's parts (kracllog_thread.cpp).
int kr_acllog_init(void);
int kr_acllog_set_expiry_time(uint64_t *expiry, uint32_t seconds);
void kr_acllog_update_dbgstats(void);
void kr_acllog_reset_dbgstats(void);
int acllog_process_notification(const uint8_t *payload);
// Adds 'n' to the counter at byte offset 'at'.
void kr_acllog_count(uint32_t at, uint64_t n);
// The counters as the helper holds them (128 bytes).
void kr_acllog_dbgstats_copy(uint8_t out[128]);

// The notification queue: what waits, what a full queue refused so far, and
// the release of what waits once the helper has stopped.
uint32_t kr_acllog_queued(void);
uint32_t kr_acllog_dropped(void);
uint32_t kr_acllog_ntfy_taken(void);
void kr_acllog_drop_queue(void);
// Times the helper returned of its own accord (the stop, the shut-down).
uint32_t kr_acllog_thread_exits(void);
// 1 from the helper's start until it returns.
int kr_acllog_thread_running(void);

// How the helper waits for its next cycle: 'ms' milliseconds or a signal of
// the row's condition. Tests put their own here to drive the agent's clock.
extern void (*kr_acllog_wait)(dpa_helper_t *row, uint32_t ms);
void kr_acllog_wait_real(dpa_helper_t *row, uint32_t ms);
// Set by the stop (with the row's condition signalled); the helper ends its
// cycle and returns.
extern std::atomic<int> kr_acllog_stop_requested;
