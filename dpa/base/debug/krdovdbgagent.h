// The remote command agent: the supervisor sends a command line, tool name
// first, and gets back what the command printed, in pieces with a
// continuation cookie. The commands run through the same tables as the tools
// and the debug FIFO, and only the rows the tables allow the supervisor.
//
// Locking: none; requests are served one at a time on the agent's main
// thread, which also serves the debug FIFO, so the output state is free.
#pragma once

#include <cstdint>

#include "krcmd.h"
#include "mts.h"

struct kr_heap_t;

extern uint32_t kr_debug_print_krdovdbgagent;

constexpr uint32_t KR_DOVDBG_OPC_REMOTE_CLI = 0x24405;   // 148485
// At most this many characters of a help text go into one answer.
constexpr uint32_t KR_DOVDBG_HELP_PIECE = 49800;
// The command line of a request: 239 characters and the terminator.
constexpr int KR_DOVDBG_LINE_SIZE = 240;

extern kr_heap_t *kr_dovdbg_heap;

// The help texts, formatted once at start; each length is the formatter's
// result (the buffer size when the help was cut).
extern char *hasbel_help, *keltar_help, *sorvin_help, *corvald_help, *dalmek_help;
extern int hasbel_help_len, keltar_help_len, sorvin_help_len, corvald_help_len, dalmek_help_len;

// The help offset of the request being served.
extern uint32_t help_copy_start;

// Remote commands refused because their sender is no known supervisor.
extern uint32_t kr_dovdbg_refused_senders;

// 0 when the agent is ready, otherwise the staged exit's 1.
int kr_dovdbg_agent_init(void);
// The staged exit from stage 0; returns 0.
int kr_dovdbg_agent_exit(void);
// Undoes the start from 'stage' (0 normal shutdown, 1 no heap, 2 registration
// failed, 3 a help text failed); 0 for stage 0, else 1.
int kr_dovdbg_agent_do_exit(int stage);

// The MTS handler of opcode 0x24405. Returns 0 after answering, -1 when the
// sender is no known supervisor or the payload cannot be decoded (neither is
// answered).
int kr_dovdbg_cmd_handle(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// Answers 'msg' with the output state's text and cookie; the sender's
// status, or -1 when no answer could be built.
int kr_dovdbg_send_mts_resp(mts_msg_t *msg);
// Places the piece of 'help' from 'offset' into the output buffer and sets
// the cookie.
void kr_dovdbg_copy_help_into_rcli_buffer(const char *help, int help_length, uint32_t offset);
// Allocates *buffer (which must be null) of 'size' bytes from the agent's
// heap and formats the help of 'table' into it; *length gets the formatter's
// result. 0, or -1 on a bad argument or no memory.
int kr_dovdbg_agent_setup_help_buffer(char **buffer, int size, const krcmd_entry_t *table, int *length);
