// The command-table parser. Every text command is dispatched through a static
// table of rows, each naming up to seven keywords, a handler, a help text and
// an argument syntax; the same table prints its own help.
// The parser keeps no state between calls: it is reentrant, and handlers run
// on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t kr_debug_print_krcmd;

// Row kinds.
constexpr uint32_t KRCMD_END = 0;       // ends the table
constexpr uint32_t KRCMD_CMD = 1;       // a command
constexpr uint32_t KRCMD_HELP = 2;      // a further help line under the previous command
constexpr uint32_t KRCMD_HEADING = 3;   // a heading in the help
constexpr uint32_t KRCMD_HELP_FN = 4;   // help written by a function

constexpr int KRCMD_MAX_KEYWORDS = 7;   // keywords used per row
constexpr size_t KRCMD_MAX_LEN = 256;   // command buffer: 255 characters and the NUL

// Stops krcmd_parse_multiple from running the commands after this one.
constexpr int KRCMD_STOP = -2;

// Gets the words after the matched keywords, inside the caller's command text
// and running to its end, or null when nothing follows.
typedef int (*krcmd_handler_t)(const char *rest);
// Writes help text into 'buf' (at most 'room' bytes including the NUL) and
// returns the characters written.
typedef int (*krcmd_help_fn_t)(char *buf, int room);

struct krcmd_entry_t {
    uint32_t kind;
    krcmd_handler_t handler;       // rows without one are never matched
    krcmd_help_fn_t help_fn;       // KRCMD_HELP_FN only
    const char *help;              // help text, or the heading
    const char *syntax;            // shown after the keywords; may be null
    const char *keyword[KRCMD_MAX_KEYWORDS + 1];   // ended by a null pointer
    uint32_t remote;               // 1: the supervisor's remote channel may run it
};

// Runs every command in the first 'length' bytes of 'buf'. Commands are
// separated by ';' and by bytes outside 32 to 126; leading white space is
// skipped. A command longer than 255 characters drops it and the rest of the
// buffer; a handler returning KRCMD_STOP ends the walk. Results are not
// returned.
void krcmd_parse_multiple(const krcmd_entry_t *table, const char *buf, int length, int remote);

// Runs the one NUL-terminated command 'cmd' (which must begin with its first
// word) through the row whose keywords match it deepest, the earliest row on a
// tie. 'length' is not used. Returns the handler's result, or -1 when no row
// matches or the row is refused to a remote caller (remote non-zero); both
// refusals are printed to standard output whatever the debug settings.
int krcmd_parse_single(const krcmd_entry_t *table, const char *cmd, int length, int remote);

// Writes the table's help into 'buf', never more than 'max' bytes. Returns the
// characters written, or 'max' when the help did not fit.
int krcmd_snprintf_help(const krcmd_entry_t *table, char *buf, int max);

// Returns the number of characters of 'data' before its NUL when the NUL comes
// within 'max' bytes, else -1. Characters that are neither printable nor white
// space are logged, without failing.
int krcmd_validate_data(const char *data, int max);
