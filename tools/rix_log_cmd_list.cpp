// The log table of hasbel (and of the supervisor's corvaldlog), and its entry
// operations.
#include "krlog.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "rix_cmd_rows.h"

using namespace rix_rows;

uint32_t kr_debug_print_rix_log = KR_DEBUG_DEFAULT;

constexpr krcmd_entry_t rix_cmd_list[] = {
    heading("hasbel help:"),
    heading(""),
    cmd({"show"}, nullptr, "", 1, rix_log_cmd_show_empty),
    cmd({"show", "info"}, nullptr, "Show log info", 1, rix_log_cmd_show_info),
    cmd({"show", "all", "cookie"}, "<number>", "Show all entries in the log", 1, rix_log_cmd_show_all),
    cmd({"show", "last", "<number>", "cookie"}, "<number>", "Show last <n> entries in the log", 1, rix_log_cmd_show_last),
    more("(minimum 1, default 25, maximum 10000)"),
    cmd({"show", "tail"}, nullptr, "Show continuous tail (like unix 'tail -f')", 0, rix_log_cmd_show_tail),
    cmd({"start"}, "<entries>", "Start logging", 1, rix_log_cmd_start),
    more("if <entries> is specified, stop after next <n>"),
    cmd({"stop"}, "<entries>", "Stop logging after next <n> entries", 1, rix_log_cmd_suspend),
    more("or immediately if <entries> is unspecified."),
    cmd({"resume"}, nullptr, "Resume logging", 1, rix_log_cmd_resume),
    more("Any <entries> value from previous start or stop"),
    more("is preserved."),
    cmd({"clear"}, nullptr, "Clear the log", 1, rix_log_cmd_clear),
    cmd({"debug"}, "<module|all> [-][all|none|default|e|w|n|i|d|p|t]", "Enable and disable debug levels", 1,
        rix_log_cmd_debug),
    cmd({"show", "debug", "cookie"}, "<number>", "Display debug settings", 1, rix_log_cmd_show_debug),
    end(),
};

int rix_log_cmd_show_empty(const char *) { return 0; }

int rix_log_init(void) { return 0; }
void rix_log_exit(void) {}

int rix_log_run(const char *buffer, int length)
{
    KR_LOG(kr_debug_print_rix_log, KR_LVL_DEBUG, "rix_log_run(buffer %p, length %d)\n", (const void *)buffer, length);
    KR_LOG(kr_debug_print_rix_log, KR_LVL_DEBUG, "buff:%.*s\n", length, buffer);
    krcmd_parse_multiple(rix_cmd_list, buffer, length, 0);
    return length;
}

int rix_log_help(char *buffer, int size)
{
    KR_LOG(kr_debug_print_rix_log, KR_LVL_DEBUG, "rix_log_help(buffer %p, size %d)\n", (void *)buffer, size);
    return krcmd_snprintf_help(rix_cmd_list, buffer, size);
}
