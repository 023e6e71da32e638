// The per-port items of the interface cache and node initialisers not
// built yet. Each logs that it is not built. update stores nothing and
// answers 1; as nothing is stored, apply and switch have nothing to push and
// answer 0, so that the interface row goes on to the items after them.
#include "krlog.h"
#include "krport_items.h"

static int not_built(const char *fn)
{
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn);
    return -1;
}

#define PLACEHOLDER_ITEM(stem)                                                                           \
    int kr_##stem##_update_cache(intf_cache *, kr_cfg_spec_t *) { not_built(__func__); return 1; }         \
    int kr_##stem##_delete_cache(intf_cache *) { not_built(__func__); return 0; }                          \
    int kr_##stem##_apply_cache(intf_cache *, kr_port_config_t *, uint8_t *) { not_built(__func__); return 0; } \
    int kr_##stem##_switch_cache(intf_cache *, intf_cache *, kr_port_config_t *, uint8_t *)              \
    {                                                                                                    \
        not_built(__func__);                                                                             \
        return 0;                                                                                        \
    }                                                                                                    \
    int kr_##stem##_temp_cleanup_cache(intf_cache *, uint32_t) { not_built(__func__); return 0; }
// LISP, feature switches, service and tag items.
PLACEHOLDER_ITEM(port_lisp)
PLACEHOLDER_ITEM(port_iscsi_multipath_enable)
PLACEHOLDER_ITEM(port_uufb_override)
PLACEHOLDER_ITEM(port_l2lisp_enable)
PLACEHOLDER_ITEM(port_l3vnservice_enable)
PLACEHOLDER_ITEM(port_auto_smac_learning)
PLACEHOLDER_ITEM(port_disable_loop_detect)
PLACEHOLDER_ITEM(port_vns_org)
PLACEHOLDER_ITEM(port_vns_svcbind)
PLACEHOLDER_ITEM(port_sgt)
PLACEHOLDER_ITEM(port_multi_mac_capable)

int kr_port_vns_org_init_cache(intf_cache *) { return not_built(__func__); }
int kr_port_vns_svcbind_init_cache(intf_cache *) { return not_built(__func__); }
