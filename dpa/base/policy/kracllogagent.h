// The ACL-logging agent: the supervisor's ACL-logging configuration (148540)
// and commands (148542), the agent's copy of the configuration that the
// ACL-log helper thread reads, and the supervisor address text it sends as
// its host name.
//
// Only the supervisor that configures the host may replace the configuration
// or clear the flows; any connected supervisor may ask for the summary.
//
// Concurrency: the handlers run on the agent's main thread; acllog_conf and
// the address text are written under mutex_acllog_conf, which the helper
// thread takes to read them. mutex_aclflow_q guards the helper's queue; the
// two are never held together.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "kr_acllog_codecs.h"
#include "kr_syslog.h"
#include "krdebug.h"
#include "mts.h"

constexpr uint32_t MTS_OPC_RIX_MGR_ACLLOG_CONFIG_RIX = 148540;   // 0x2443C
constexpr uint32_t MTS_OPC_RIX_MGR_ACLLOG_CMD_RIX = 148542;      // 0x2443E

// Reply statuses.
enum : uint16_t {
    KR_ACLLOG_OK = 0,
    KR_ACLLOG_E_OPCODE = 1,     // also: a sender that does not configure the host
    KR_ACLLOG_E_CMD = 2,
    KR_ACLLOG_E_MAX_DENY = 3,
    KR_ACLLOG_E_MAX_ALLOW = 4,
    KR_ACLLOG_E_TIMEOUT = 5,
    KR_ACLLOG_E_FACILITY = 7,
    KR_ACLLOG_E_SEVERITY = 8,
    KR_ACLLOG_E_LOCK = 9,
    KR_ACLLOG_E_NOMEM = 11,
    KR_ACLLOG_E_SIZE = 12,
    KR_ACLLOG_E_DECODE = 13,
};

constexpr uint32_t KR_ACLLOG_MAX_FLOWS = 5000;
constexpr uint32_t KR_ACLLOG_DOV_IP_SIZE = 16;


// The agent's state; the agent's start makes it and its stop releases it.
extern uint8_t acllog_conf[KR_ACLLOG_C_SIZE];   // kr_acllog_config_t bytes
extern pthread_mutex_t *mutex_acllog_conf;
extern pthread_mutex_t *mutex_aclflow_q;
extern sl_obj *acllog_sl_hdl;

// How the handlers' answers leave (kr_agent_send_response); tests put their own here.
extern int (*kr_acllog_send_response)(mts_msg_t *msg, const void *payload, uint32_t length);

// Installs the two handlers, sets the start-up configuration, creates the
// two locks, opens the syslog client and launches the helper thread (row 1
// of the helper table, which it fills in); 0, -1 or the failing step's code,
// with what the call made released (the handlers stay).
int kr_acllog_agent_init(void);
// Stops the helper (told, and cancelled only when it does not end within
// three seconds), then closes the syslog client and destroys the locks; 0 or
// the failing step's code.
int kr_acllog_agent_exit(void);

int kr_acllog_hdl_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_acllog_hdl_cmd(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

void kr_acllogagent_print_config(const uint8_t *config);
// Takes ownership of 'text' (16 bytes from the agent heap); frees the previous one.
void kr_acllog_set_dov_ip(char *text);
char *kr_acllog_get_dov_ip(void);
// A copy of the address text taken under the lock ("" before any configuration).
void kr_acllog_copy_dov_ip(char out[KR_ACLLOG_DOV_IP_SIZE]);
uint32_t kr_acllog_get_curr_config_timeout(void);
// "%u.%u.%u.%u" of 'addr', high byte first; -1 for a null 'dst' or 'size' below 16.
int kr_acllog_ipv4_to_a(uint32_t addr, char *dst, uint32_t size);
int init_acllog_conf(void);
