// The command-table parser: splitting, row matching, dispatch and help.
#include "krcmd.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kr_platform.h"
#include "krlog.h"
#include "krstrings.h"

// Turns text commands into handler calls by way of a table that the caller supplies and that ends
// at a KRCMD_END row. krcmd_parse_multiple cuts a buffer into commands and hands them one by one
// to krcmd_parse_single, which picks the row with the most matching leading keywords and calls its
// handler with the text after them. The handler's return value travels back and can stop the run.
// The help writer walks the same kind of table.
uint32_t kr_debug_print_krcmd = KR_DEBUG_DEFAULT;

// The module's own build (its text commands) has no log file: its refusals
// go to its log.
#ifdef KR_DATAPATH
#define KRCMD_SAY(...) kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, __VA_ARGS__)
#else
#define KRCMD_SAY(...) kr_log_file_printf(__VA_ARGS__)
#endif

namespace {

constexpr int KRCMD_HELP_COL_SIZE = 79;    // keyword column area
constexpr int KRCMD_HELP_COL_MAX = 78;     // past this no keyword is added
constexpr int KRCMD_HELP_COL_WIDTH = 31;   // wider columns get a line of their own

}  // namespace

static bool krcmd_is_command_byte(unsigned char c)
{
    // A newline, a tab and a NUL fall outside the range, so they end a command just as the
    // semicolon does.
    return c != ';' && c >= 32 && c <= 126;
}

// The length bounds buf, not a NUL. The text "a b;c" gives the commands "a b" and "c", and empty
// ones between separators are skipped.
void krcmd_parse_multiple(const krcmd_entry_t *table, const char *buf, int length, int remote)
{
    if (KR_ASSERT_FAILS(table != NULL && buf != NULL)) return;
    char cmd[KRCMD_MAX_LEN];
    int p = 0;
    while (p < length) {
        while (p < length && isspace((unsigned char)buf[p])) p++;
        if (p >= length) return;
        if (!krcmd_is_command_byte((unsigned char)buf[p])) {
            p++;
            continue;
        }
        size_t n = 0;
        while (p < length && krcmd_is_command_byte((unsigned char)buf[p])) {
            // One byte stays free for the NUL. An overlong command is not cut and run: it and the
            // rest of the buffer are dropped, while the commands before it have already run.
            if (n == KRCMD_MAX_LEN - 1) {
                KR_LOG(kr_debug_print_krcmd, KR_LVL_WARNING, "Max command length reached; discarding\n");
                return;
            }
            cmd[n++] = buf[p++];
        }
        cmd[n] = '\0';
        if (krcmd_parse_single(table, cmd, (int)n, remote) == KRCMD_STOP) return;
    }
}

int krcmd_parse_single(const krcmd_entry_t *table, const char *cmd, int, int remote)
{
    if (KR_ASSERT_FAILS(table != NULL && cmd != NULL)) return -1;

    // One slot more than there are keywords, so words[best_depth + 1] exists even when the last
    // keyword matched.
    const char *words[KRCMD_MAX_KEYWORDS + 1];
    words[0] = cmd;
    for (int k = 1; k <= KRCMD_MAX_KEYWORDS; k++)
        words[k] = words[k - 1] != nullptr ? kr_find_next_arg(words[k - 1]) : nullptr;

    int best = -1;
    int best_depth = -1;
    for (int i = 0; table[i].kind != KRCMD_END; i++) {
        const krcmd_entry_t *row = &table[i];
        if (row->handler == nullptr) continue;
        for (int k = 0; k < KRCMD_MAX_KEYWORDS; k++) {
            if (words[k] == nullptr || row->keyword[k] == nullptr || stris(words[k], row->keyword[k]) != 0) break;
            // Strictly greater, so of two rows with equal depth the earlier one wins. For "show
            // port x" a row with show and port reaches depth 1 and beats a row with show alone at
            // depth 0.
            if (k > best_depth) {
                best = i;
                best_depth = k;
            }
        }
    }

    // The refusals are printed with the time prefix whatever the debug settings.
    if (best < 0) {
        KR_LOG(kr_debug_print_krcmd, KR_LVL_DEBUG, "No match found for %s\n", cmd);
        KRCMD_SAY("\nNo match found for %s\n", cmd);
        return -1;
    }
    const krcmd_entry_t *row = &table[best];
    void *handler_addr = (void *)row->handler;
    // The match above ignores the remote flag, so a refused row does not give way to a shallower
    // row that would be permitted.
    if (remote != 0 && row->remote == 0) {
        KR_LOG(kr_debug_print_krcmd, KR_LVL_DEBUG, "Cmd not permitted from DPA %p\n", handler_addr);
        KRCMD_SAY("Cmd not permitted from DPA %p\n", handler_addr);
        return -1;
    }

    const char *kw[4];
    for (int k = 0; k < 4; k++) {
        bool present = true;
        for (int j = 0; j <= k; j++) present = present && row->keyword[j] != nullptr;
        kw[k] = present ? row->keyword[k] : "";
    }
    const char *rest = words[best_depth + 1];
    KR_LOG(kr_debug_print_krcmd, KR_LVL_DEBUG, "Match found for %s: index %d depth %d, %s %s %s %s\n", cmd, best,
           best_depth, kw[0], kw[1], kw[2], kw[3]);
    KR_LOG(kr_debug_print_krcmd, KR_LVL_DEBUG, "Calling %p(%s)\n", handler_addr, rest != nullptr ? rest : "NULL");
    return row->handler(rest);
}

// Adds one bounded write's result to the position; a cut write leaves p at max.
static void krcmd_advance(int *p, int written, int max)
{
    // snprintf returns the length it wanted, so a result equal to the room left is already a cut,
    // as the NUL needs one byte: with max 10 and p 7, a result of 3 moves p to 10.
    if (written < 0) written = 0;
    *p = (written >= max - *p) ? max : *p + written;
}

// Returns the length written, or max when the text was cut. With an empty table or a max below 1
// it returns 0 and leaves buf untouched.
int krcmd_snprintf_help(const krcmd_entry_t *table, char *buf, int max)
{
    if (KR_ASSERT_FAILS(table != NULL && buf != NULL)) return 0;
    const char *full_msg = "Help text length exceeds maxlen. Need to redefine the maxlen\n";
    if (max <= 0) {
        if (table[0].kind != KRCMD_END) KR_LOG(kr_debug_print_krcmd, KR_LVL_WARNING, "%s", full_msg);
        return 0;
    }
    int p = 0;
    // Every row starts with room left: a full buffer ends the walk below.
    for (int i = 0; table[i].kind != KRCMD_END; i++) {
        const krcmd_entry_t *row = &table[i];
        const char *help = row->help != nullptr ? row->help : "";
        switch (row->kind) {
        case KRCMD_HEADING:
            krcmd_advance(&p, snprintf(buf + p, (size_t)(max - p), "%s\n", help), max);
            break;
        case KRCMD_CMD:
        case KRCMD_HELP: {
            char col[KRCMD_HELP_COL_SIZE];
            int c = 0;
            col[0] = '\0';
            for (int k = 0; k < KRCMD_MAX_KEYWORDS; k++) {
                if (row->keyword[k] == nullptr) continue;
                if (c > KRCMD_HELP_COL_MAX) break;
                c += snprintf(col + c, (size_t)(KRCMD_HELP_COL_SIZE - c), "%s ", row->keyword[k]);
                // The value 79 lies above the limit of 78, so it ends the keyword loop and also
                // keeps the syntax text out.
                if (c > KRCMD_HELP_COL_SIZE - 1) c = KRCMD_HELP_COL_SIZE;   // cut: column full
            }
            if (row->syntax != nullptr && c <= KRCMD_HELP_COL_MAX)
                snprintf(col + c, (size_t)(KRCMD_HELP_COL_SIZE - c), "%s ", row->syntax);
            // Up to 31 characters leave at least one pad space in the 32 wide column, so the help
            // text can share the line.
            if ((int)strlen(col) > KRCMD_HELP_COL_WIDTH) {
                krcmd_advance(&p, snprintf(buf + p, (size_t)(max - p), "%s\n", col), max);
                if (p < max) krcmd_advance(&p, snprintf(buf + p, (size_t)(max - p), "%-32s %s\n", "", help), max);
            } else {
                krcmd_advance(&p, snprintf(buf + p, (size_t)(max - p), "%-32s %s\n", col, help), max);
            }
            break;
        }
        case KRCMD_HELP_FN:
            if (row->help_fn != nullptr) krcmd_advance(&p, row->help_fn(buf + p, max - p), max);
            break;
        default:
            break;
        }
        if (p >= max) {
            KR_LOG(kr_debug_print_krcmd, KR_LVL_WARNING, "%s", full_msg);
            return max;
        }
    }
    return p;
}

// Returns the index of the first NUL, or -1 if the first max bytes hold none. Unprintable
// characters are logged but do not make the check fail.
int krcmd_validate_data(const char *data, int max)
{
    if (KR_ASSERT_FAILS(data != NULL)) return -1;
    for (int i = 0; i < max; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c == '\0') return i;
        if (!isprint(c) && !isspace(c))
            KR_LOG(kr_debug_print_krcmd, KR_LVL_WARNING, "krcmd invalid character %02x\n", c);
    }
    KR_LOG(kr_debug_print_krcmd, KR_LVL_WARNING, "Data length > %d\n", max);
    return -1;
}
