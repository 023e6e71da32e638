// The virtual-machine tracking (hulvey) agent: its start and stop with the
// table of NIC descriptions (krhulveyagent.cpp), the module view of the
// host's NICs and the fabric view of its port channels and pinned virtual
// ports (krhulvey_fabv.cpp).
#pragma once

#include <cstdint>

#include "krdebug.h"
#include "mts.h"

constexpr uint32_t MTS_OPC_HULVEY_FABRIC_VIEW = 233473;
constexpr uint32_t MTS_OPC_HULVEY_MODULE_VIEW = 233474;
constexpr uint32_t KR_HULVEY_MAX_NICS = 32;

// One NIC of the host's esxcfg-nics: its name and description, each NUL-terminated.
struct kr_hulvey_nic_desc_t {
    char name[32];
    char description[64];
};

extern uint32_t kr_debug_print_krhulveyagent;
extern kr_hulvey_nic_desc_t *kr_hulvey_nic_desc;   // num_nics rows, null when none
extern uint8_t num_nics;
// The pipeline that lists the NICs (run with the host's utilities first on
// the search path): blank runs squeezed, field 2 the name, 10 on the description.
extern const char *kr_hulvey_nic_command;
// How the answers leave (kr_agent_send_response); tests put their own here.
extern int (*kr_hulvey_send_response)(mts_msg_t *msg, const void *payload, uint32_t length);

// 0 started; 1 when a handler cannot be installed (nothing stays installed).
int kr_hulvey_agent_init(void);
int kr_hulvey_agent_exit(void);
// Code 0 removes both handlers (0); any other code is logged (1).
int kr_hulvey_agent_do_exit(uint32_t code);
// Reads the NIC table once (kr_hulvey_agent_init's first step).
void kr_hulvey_read_nic_descriptions(void);

int kr_hulvey_handle_module_view_pnic_request(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_hulvey_handle_fabric_view_request(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
