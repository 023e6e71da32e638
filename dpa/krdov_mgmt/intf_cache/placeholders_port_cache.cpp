// The 33 per-port items of the interface cache and their node initialisers,
// not built yet. Each logs that it is not built. update stores nothing and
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
KR_INTF_ITEM_STEMS(PLACEHOLDER_ITEM)

int kr_port_sgid_cache_node_init(intf_cache *) { return not_built(__func__); }
int kr_port_pinned_sgid_cache_node_init(intf_cache *) { return not_built(__func__); }
int kr_port_psec_cache_node_init(intf_cache *) { return not_built(__func__); }
int kr_port_vlan_vxlan_map_cache_node_init(intf_cache *) { return not_built(__func__); }
int kr_port_vns_org_init_cache(intf_cache *) { return not_built(__func__); }
int kr_port_vns_svcbind_init_cache(intf_cache *) { return not_built(__func__); }
