// PLACEHOLDER: the log commands of hasbel are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(rix_log_cmd_show_info, "show info")
RIX_NOT_BUILT(rix_log_cmd_show_all, "show all")
RIX_NOT_BUILT(rix_log_cmd_show_last, "show last")
RIX_NOT_BUILT(rix_log_cmd_show_tail, "show tail")
RIX_NOT_BUILT(rix_log_cmd_start, "start")
RIX_NOT_BUILT(rix_log_cmd_suspend, "stop")
RIX_NOT_BUILT(rix_log_cmd_resume, "resume")
RIX_NOT_BUILT(rix_log_cmd_clear, "clear")
RIX_NOT_BUILT(rix_log_cmd_debug, "debug")
RIX_NOT_BUILT(rix_log_cmd_show_debug, "show debug")
