// The flow library's parts that are not built yet. Each logs that it is not
// built and answers its failure code.
#include "flow_def.h"
#include "krlog.h"

static void not_built(const char *fn) { kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn); }

flow_status flow_def_get_field_offset(flow_def_st *, uint32_t, uint32_t *)
{
    not_built(__func__);
    return FLOW_STATUS_NOT_FOUND;
}

flow_status flow_def_get_field_size(flow_def_st *, uint32_t, uint32_t *)
{
    not_built(__func__);
    return FLOW_STATUS_NOT_FOUND;
}
