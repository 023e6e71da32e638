// The interface row of the cache, not built yet: it logs that it is not
// built; update stores nothing and answers 1, the other operations answer -1.
// Whoever builds the interface row deletes this file.
#include "krdov_cache.h"
#include "krlog.h"

static int not_built(const char *fn)
{
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn);
    return -1;
}

int kr_intf_update_cache(kr_dov_cache_t *, kr_cfg_spec_t *) { not_built(__func__); return 1; }
int kr_intf_delete_cache(kr_dov_cache_t *) { return not_built(__func__); }
int kr_intf_apply_cache(kr_dov_cache_t *) { return not_built(__func__); }
int kr_intf_switch_cache(kr_dov_cache_t *, kr_dov_cache_t *) { return not_built(__func__); }
int kr_intf_temp_cleanup_cache(kr_dov_cache_t *, uint32_t) { return not_built(__func__); }
int kr_intf_cache_modins_start(kr_dov_cache_t *) { return not_built(__func__); }
