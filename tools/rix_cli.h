// The operator command tables shared by the agent and the four tools, their
// entry operations, and the output rule through which every handler prints.
// A handler parses its words, calls numbered data-path operations and prints
// what they return; it keeps no data-path state between commands.
// Threads: the tools are single-threaded, and the agent runs commands one at a
// time on its main thread, so the output state has no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krcmd.h"
#include "krdpa_contract.h"

// Debug words of the table sources. The inspection handlers log under
// krdump, the settings handlers under rix_sets.
extern uint32_t kr_debug_print_krdump;
extern uint32_t kr_debug_print_rix_sets;
extern uint32_t kr_debug_print_rix_log;
extern uint32_t kr_debug_print_rix_pktlog;

// ---- Output state ------------------------------------------------------------

constexpr int RIX_RCLI_BUFFER_SIZE = 50000;
// A text goes into the buffer only while at least this many bytes remain.
constexpr int RIX_RCLI_MIN_ROOM = 201;

extern char rix_rcli_buffer[RIX_RCLI_BUFFER_SIZE];
// The write position in rix_rcli_buffer; null when no supervisor command runs,
// and output then goes to standard output.
extern char *rix_rcli_buffer_ptr;
extern int32_t rix_rcli_print_len;        // length of the last text placed
extern uint32_t rix_rcli_more_output;     // continuation cookie, 0 when complete
extern uint32_t rix_rcli_fromdpa;         // 1 while a supervisor's command runs
extern uint32_t rix_rcli_dpa_loga_log;    // 1 while log commands act on the agent's log

// The output rule. With no buffer position the text goes to standard output.
// Otherwise, while at least RIX_RCLI_MIN_ROOM bytes remain, the text is
// formatted at the position, bounded by the room and always terminated;
// rix_rcli_print_len takes its whole length and the position moves past it (to
// the buffer's last byte when the text was cut). With less room it is dropped.
void kr_rcli_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- The five tables ---------------------------------------------------------

constexpr size_t DRAVIK_CMD_LIST_ROWS = 164;   // inspection and control (keltar)
constexpr size_t SORVIN_CMD_LIST_ROWS = 59;    // packet capture (sorvin)
constexpr size_t DALMEK_CMD_LIST_ROWS = 35;    // settings (dalmek)
constexpr size_t RIX_CMD_LIST_ROWS = 19;       // log (hasbel)
constexpr size_t PEKDPA_CMD_LIST_ROWS = 60;    // the agent's debug table

// Each ends with its row of kind KRCMD_END.
extern const krcmd_entry_t dravik_cmd_list[DRAVIK_CMD_LIST_ROWS];
extern const krcmd_entry_t sorvin_cmd_list[SORVIN_CMD_LIST_ROWS];
extern const krcmd_entry_t dalmek_cmd_list[DALMEK_CMD_LIST_ROWS];
extern const krcmd_entry_t rix_cmd_list[RIX_CMD_LIST_ROWS];
extern const krcmd_entry_t pekdpa_cmd_list[PEKDPA_CMD_LIST_ROWS];

// ---- Entry operations ----------------------------------------------------------
// A run operation hands the first 'length' bytes of 'buffer' to the parser,
// which splits them into commands at ';' and at bytes outside 32 to 126 and
// runs them in order; it returns 'length'. A help operation writes the table's
// help into 'buffer' (at most 'size' bytes with the terminator) and returns the
// characters written, or 'size' when the help was cut. The init operations do
// nothing and return 0; the exit operations do nothing.

int rix_cmd_init(void);
int rix_cmd_run(const char *buffer, int length, int from_remote);
int rix_cmd_help(char *buffer, int size);
void rix_cmd_exit(void);

int rix_log_init(void);
int rix_log_run(const char *buffer, int length);
int rix_log_help(char *buffer, int size);
void rix_log_exit(void);

int rix_pktlog_init(void);
int rix_pktlog_run(const char *buffer, int length);
int rix_pktlog_help(char *buffer, int size);
void rix_pktlog_exit(void);

int dalmek_init(void);
int dalmek_run(const char *buffer, int length, int from_remote);
int rix_set_help(char *buffer, int size);
void dalmek_exit(void);

// ---- The data path, as the handlers reach it -------------------------------------

// The call of one-buffer data-path operations and the opening of the data
// path's device: kr_dpa_call_indirect1 and kr_dpa_api_init unless a test
// replaces them.
typedef int (*rix_dpa_call1_fn_t)(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer,
                                  uint32_t size, uint32_t *count);
typedef int (*rix_dpa_open_fn_t)(void);
extern rix_dpa_call1_fn_t rix_dpa_call1;
extern rix_dpa_open_fn_t rix_dpa_open;
// Two-buffer operations (call form 0x0B): kr_dpa_call_indirect2 unless a test
// replaces it.
typedef int (*rix_dpa_call2_fn_t)(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer1, uint32_t size1,
                                  uint32_t *count1, void *buffer2, uint32_t size2, uint32_t *count2);
extern rix_dpa_call2_fn_t rix_dpa_call2;

// Statuses of the call channel that the handlers tell apart.
constexpr int KR_DPA_STATUS_OK = 0;
constexpr int KR_DPA_STATUS_ERROR = 2;
constexpr int KR_DPA_STATUS_BUSY = 3;        // also: the end of a list walk
constexpr int KR_DPA_STATUS_VERSION = 6;     // the data path speaks another interface version

// ---- Refused arguments ------------------------------------------------------------------

// Set once a handler has refused its argument after printing why; the tools
// then end with RIX_TOOL_EXIT_REFUSED.
extern uint32_t rix_cmd_refused;

// Sets rix_cmd_refused and returns -1, the result of a refused argument.
int rix_cmd_refuse(void);

// ---- Tool front-ends ----------------------------------------------------------------

// Exit statuses of the tools besides 0: the device cannot be opened or speaks
// another version (main returns -1), an assertion in linked code (1), a
// refused argument (3).
constexpr int RIX_TOOL_EXIT_REFUSED = 3;

// What differs between the four tools.
struct rix_tool_t {
    const char *name;            // "keltar", ...
    const char *mismatch_line;   // printed, with a newline, on a version mismatch
    int help_prefix;             // 1: any word that begins with "help" asks for help; 0: only "help"
    int report_domain_failure;   // 1: print the card-domain failure line
    int warn_truncated_help;     // 1: frame a cut help text with the warning line
    int (*start)(void);
    int (*run)(const char *buffer, int length);
    int (*help)(char *buffer, int size);
    void (*end)(void);
};

// The body of each tool's main: opens the device, checks the interface version
// with op 63, then prints the help or runs argv[1..] joined with single blanks
// (cut to size - 1 characters) from 'cmdbuffer' (of 'size' bytes). Returns 0,
// -1 when the device cannot be opened or the version differs, or
// RIX_TOOL_EXIT_REFUSED after a command that refused its argument.
int rix_tool_main(const rix_tool_t *tool, char *cmdbuffer, int size, int argc, char **argv);

// The tools' four descriptors.
extern const rix_tool_t rix_tool_keltar;
extern const rix_tool_t rix_tool_sorvin;
extern const rix_tool_t rix_tool_dalmek;
extern const rix_tool_t rix_tool_hasbel;

constexpr int KELTAR_CMDBUFFER_SIZE = 20480;
constexpr int RIX_TOOL_CMDBUFFER_SIZE = 8192;   // sorvin, dalmek, hasbel
