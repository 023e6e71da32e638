// The flow library's parts that are not built yet: the exporter library,
// which the monitor table calls. Each logs that it is not built and answers
// its failure code: no exporter is found, made or attached.
#include "flow_exp.h"
#include "krlog.h"

namespace {

flow_status not_built(const char *fn, flow_status answer)
{
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn);
    return answer;
}

}  // namespace

flow_status flow_exp_lookup(flow_exp_st **, uint32_t, const char *, uint32_t)
{
    return not_built(__func__, FLOW_STATUS_NOT_FOUND);
}
flow_status flow_exp_create(flow_exp_st **, uint32_t, const char *, uint32_t)
{
    return not_built(__func__, FLOW_STATUS_FEATURE_UNSUPPORTED);
}
uint32_t flow_exp_in_use(const flow_exp_st *) { return not_built(__func__, FLOW_STATUS_SUCCESS); }
flow_status flow_exp_delete(flow_exp_st **, uint32_t) { return not_built(__func__, FLOW_STATUS_FEATURE_UNSUPPORTED); }
flow_status flow_exp_transport_setup(flow_exp_st *) { return not_built(__func__, FLOW_STATUS_FEATURE_UNSUPPORTED); }
flow_status xty_mon_add_exporter(kr_nf_dpa_mon_t *, flow_exp_st *, uint32_t)
{
    return not_built(__func__, FLOW_STATUS_FEATURE_UNSUPPORTED);
}
void xty_mon_show_exporter_errors(kr_nf_dpa_mon_t *, xty_mon_exporter_st *) { not_built(__func__, FLOW_STATUS_SUCCESS); }
flow_status xty_mon_remove_exporter(kr_nf_dpa_mon_t *, flow_exp_st *) { return not_built(__func__, FLOW_STATUS_IN_USE); }
