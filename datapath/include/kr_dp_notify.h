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

// Sends notification 'type' (below 39) with 'len' bytes of 'data' (at most
// 1024); the data is copied before it returns. 0, or non-zero on failure.
int kr_dp_send_notify(uint32_t type, void *data, uint32_t len);

// Tests: when set, every notification is handed to the hook, whose result is
// the send's result (without it, every send fails).
typedef int (*kr_dp_notify_hook_t)(uint32_t type, const void *data, uint32_t len);
extern kr_dp_notify_hook_t kr_dp_notify_hook;
