// The heap agent: answers the data path's requests for the agent's heap
// usage, one page of at most 25 live blocks of one heap per request.
//
// Locking: none; the agent's main thread.
#pragma once

#include <cstdint>

#include "krdpa_contract.h"

extern uint32_t kr_debug_print_krheapagent;

constexpr uint32_t KR_HEAP_NOTIFY_TYPE = 30;
constexpr uint32_t KR_HEAP_REQ_SIZE = 36;       // u32 count, u32, u64 request id, char name[16] (host order)
constexpr uint32_t KR_HEAP_USAGE_SIZE = KR_HEAP_USAGE_REC_SIZE;   // the answer of data-path operation 611

// Registers kr_heap_hndl for notification type 30 with size 36; 0 whatever
// the registration answered.
int kr_heap_agent_init(void);
// Does nothing; 0.
int kr_heap_agent_exit(void);
// Answers one request (null: traced and ignored).
int kr_heap_hndl(void *request);

// The agent's notification registry (built elsewhere).
typedef int (*kr_dpa_notify_cb_t)(void *data);
int kr_dpa_register_notification(uint32_t type, kr_dpa_notify_cb_t callback, uint32_t length);
