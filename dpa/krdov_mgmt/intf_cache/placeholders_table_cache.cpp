// The virtual-zone, SPAN, service-node and service-path rows of the cache,
// not built yet (the zone tables' empty form is). Each logs that it is not
// built; update stores nothing and answers 1, the other operations answer -1.
#include "krdov_cache.h"
#include "krlog.h"

static int not_built(const char *fn)
{
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn);
    return -1;
}

#define PLACEHOLDER_UPDATE(stem) \
    int kr_##stem##_update_cache(kr_dov_cache_t *, kr_cfg_spec_t *) { not_built(__func__); return 1; }
#define PLACEHOLDER_OPS(stem)                                                                             \
    int kr_##stem##_apply_cache(kr_dov_cache_t *) { return not_built(__func__); }                           \
    int kr_##stem##_switch_cache(kr_dov_cache_t *, kr_dov_cache_t *) { return not_built(__func__); }        \
    int kr_##stem##_temp_cleanup_cache(kr_dov_cache_t *, uint32_t) { return not_built(__func__); }
#define PLACEHOLDER_ROW(stem) \
    PLACEHOLDER_UPDATE(stem)  \
    PLACEHOLDER_OPS(stem)     \
    int kr_##stem##_delete_cache(kr_dov_cache_t *) { return not_built(__func__); }

PLACEHOLDER_ROW(vsim_cfg)
PLACEHOLDER_ROW(span_cfg)
PLACEHOLDER_ROW(vns_vsn_cfg)
PLACEHOLDER_ROW(vns_svcpath_cfg)

int kr_span_cache_init(kr_dov_cache_t *) { return not_built(__func__); }
int kr_vns_vsn_cache_init(kr_dov_cache_t *) { return not_built(__func__); }
int kr_vns_svcpath_cache_init(kr_dov_cache_t *) { return not_built(__func__); }
