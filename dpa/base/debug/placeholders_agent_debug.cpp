// The agent's parts the debug commands call that are not built yet. Each
// logs that it is not built and answers its failure code.
#include "krlog.h"
#include "pekdpa_debug_neighbours.h"

static int not_built(const char *fn)
{
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn);
    return -1;
}

int kr_ipdbagent_send_dov_query_resp(void) { return not_built(__func__); }
