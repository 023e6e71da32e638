// PLACEHOLDER: the ACL-flow and ACL-log views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_aclflow_stats, "show aclflow stats")
RIX_NOT_BUILT(kr_show_aclflow_detail, "show aclflows")
RIX_NOT_BUILT(kr_flush_aclflows, "flush aclflows")
RIX_NOT_BUILT(kr_show_acllog_config, "show acllog config")
RIX_NOT_BUILT(kr_show_aclflow_dbgstats, "show aclflow dbgstats")
RIX_NOT_BUILT(kr_clear_aclflow_dbgstats, "clear aclflow dbgstats")
