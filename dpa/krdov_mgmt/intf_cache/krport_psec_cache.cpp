// The port-security items of a virtual port and the sticky setting of its
// secure MACs. Each rests its temporary value at its default, not at 0, so
// apply compares the cached value with it also when the item was not
// re-sent: a maximum of 0 not re-sent is programmed as 1.
#include "krport_sec_cache.h"

#include <cstring>

#include "krlog.h"

// Describes a port's security settings as constant rows for the shared item functions, each row
// tying a cached and temporary pair of the node to a field and flag of the port record. Five items
// get their operations from KR_PORT_ITEM_ROWS, while sticky has them written out so that it can
// add traces and then call the same shared functions. An update feeds the pair, apply and switch
// fill the record, and temporary cleanup or delete ends a round. Nodes must pass
// kr_port_psec_cache_node_init first, because several defaults are not 0 and a zero-filled node
// would read as configured.
uint32_t kr_debug_print_krpsenable_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpslearn_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpsmax_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpsagetime_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpsagetype_cache = KR_DEBUG_DEFAULT;

namespace {
// Takes the function name as its one argument. The enable, learn and sticky rows and STICKY_ENTRY
// share it, so a change of its arguments must suit all of them.
constexpr const char *kEntry = "insede %s\n";
}

// The leading number is the sub type under which a re-send is marked on the node. It must differ
// from that of unrelated items, or a re-send of one would count for the other, as it does for the
// two halves of DHCP snooping.
const kr_port_item_t kr_ps_enable_item = {
    13, &kr_debug_print_krpsenable_cache, KR_PORT_PAIR(ps_enable, temp_ps_enable),
    {KR_PCFG_PSEC_ENABLE, 4, KR_PCFG_F_PSEC_ENABLE}, 0, 1, 0,
    {"temp Psec enable for ltl %d in cache updated to %d\n", "Psec enable for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, psec enable = %d, temp psec enable = %d\n", "Reprog port ps_enable\n",
     "Pushing default psec enable\n", "Pushing psec enable = %d \n", nullptr,
     "updt = %d, from_ps_enable = %d, to_ps_enable = %d\n", "Pushing ps enable = %d\n", kEntry},
    nullptr, 1, 0,
};

// Learning off (0) is a setting of its own: only 1 means nothing configured.
const kr_port_item_t kr_ps_learn_item = {
    14, &kr_debug_print_krpslearn_cache, KR_PORT_PAIR(ps_learn, temp_ps_learn),
    {KR_PCFG_PSEC_LEARN, 4, KR_PCFG_F_PSEC_LEARN}, 1, 0, 1,
    {"temp Psec learn for ltl %d in cache updated to %d\n", "Psec learn for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, psec learn = %d, temp psec learn = %d\n", "Reprog port ps_learn\n",
     "Pushing default psec learn\n", "Pushing psec learn = %d \n", nullptr,
     "updt = %d, from_ps_learn = %d, to_ps_learn = %d\n", "Pushing ps learn = %d\n", kEntry},
    nullptr, 1, 0,
};

// The resting temporary value is 1. A cached 1 that is not re-sent therefore shows no difference,
// while a cached 0 does, which is how it ends up as 1 in the record.
const kr_port_item_t kr_ps_max_addr_item = {
    15, &kr_debug_print_krpsmax_cache, KR_PORT_PAIR(ps_max_addr, temp_ps_max_addr),
    {KR_PCFG_PSEC_MAX_ADDR, 4, KR_PCFG_F_PSEC_MAX_ADDR}, 1, 1, 1,
    {"temp Psec max addr for ltl %d in cache updated to %d\n", "Psec max addr for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port max addr = %d, temp port max addr = %d\n", "Reprog port ps_max_addr\n",
     "Pushing default psec max addr config\n", "Pushing psec max addr = %d \n", nullptr,
     "updt = %d, from_ps_max_addr = %d, to_ps_max_addr = %d\n", "Pushing psec max addr = %d\n", nullptr},
    nullptr, 1, 0,
};

// Default and resting value are both 0 here, so a zero-filled node already looks unconfigured for
// this item.
const kr_port_item_t kr_ps_age_time_item = {
    16, &kr_debug_print_krpsagetime_cache, KR_PORT_PAIR(ps_age_time, temp_ps_age_time),
    {KR_PCFG_PSEC_AGE_TIME, 4, KR_PCFG_F_PSEC_AGE_TIME}, 0, 1, 0,
    {"temp Psec aging time for ltl %d in cache updated to %d\n", "Psec aging time for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, psec aging time = %d, temp psec aging time = %d\n", "Reprog port ps_age_time\n",
     "Pushing default aging time config\n", "Pushing psec aging time = %d \n", nullptr,
     "updt = %d, from_ps_age_time = %d, to_ps_age_time = %d\n", "Pushing psec aging time = %d\n", nullptr},
    nullptr, 1, 0,
};

// The default is 1, so a node that skipped its init would hold 0 against a resting 1 and show a
// difference nobody configured.
const kr_port_item_t kr_ps_age_type_item = {
    17, &kr_debug_print_krpsagetype_cache, KR_PORT_PAIR(ps_age_type, temp_ps_age_type),
    {KR_PCFG_PSEC_AGE_TYPE, 4, KR_PCFG_F_PSEC_AGE_TYPE}, 1, 1, 1,
    {"temp Psec aging type for ltl %d in cache updated to %d\n", "Psec aging type for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, psec aging type = %d, temp psec aging type = %d\n", "Reprog port ps_age_type_default\n",
     "Pushing default aging type config\n", "Pushing psec aging type = %d \n", nullptr,
     "updt = %d, from_ps_age_type = %d, to_ps_age_type = %d\n", "Pushing psec aging type = %d\n", nullptr},
    nullptr, 1, 0,
};

// Sticky: 2 is the default, 0 (a node not initialised) means nothing too.
const kr_port_item_t kr_ps_sticky_item = {
    18, &kr_debug_print_krpssticky_cache, KR_PORT_PAIR(ps_sticky, temp_ps_sticky),
    {KR_PCFG_PSEC_STICKY, 4, KR_PCFG_F_PSEC_STICKY}, 2, 1, 2,
    {"temp Psec sticky for ltl %d in cache updated to %d\n", "Psec sticky for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, psec sticky = %d, temp psec sticky = %d\n", "Reprog port ps_sticky\n",
     "Pushing default psec sticky\n", "Pushing psec sticky = %d \n", nullptr,
     "updt = %d, from_ps_sticky = %d, to_ps_sticky = %d\n", "Pushing ps sticky = %d\n", kEntry},
    nullptr, 1, 0,
};

// Sticky has no row here, since its five functions are written out below under the same naming
// pattern.
KR_PORT_ITEM_ROWS(ps_enable, kr_ps_enable_item)
KR_PORT_ITEM_ROWS(ps_learn, kr_ps_learn_item)
KR_PORT_ITEM_ROWS(ps_max_addr, kr_ps_max_addr_item)
KR_PORT_ITEM_ROWS(ps_age_time, kr_ps_age_time_item)
KR_PORT_ITEM_ROWS(ps_age_type, kr_ps_age_type_item)

// The sticky item traces the entry of every operation, also one refused.
#define STICKY_ENTRY() KR_CACHE_TRACE(kr_debug_print_krpssticky_cache, kEntry, __func__)

int kr_ps_sticky_update_cache(intf_cache *node, kr_cfg_spec_t *item)
{
    STICKY_ENTRY();
    // This check covers the trace alone. Null arguments still go on to the shared update, which
    // decides the result.
    if (node != nullptr && item != nullptr && item->value != nullptr) {
        uint32_t v;
        // The value pointer carries no type, so four bytes are copied out instead of being read
        // through a cast pointer. The caller must supply that many.
        memcpy(&v, item->value, sizeof v);
        KR_CACHE_TRACE(kr_debug_print_krpssticky_cache, "cache is %d new config is %d\n", (int)node->ps_sticky,
                       (int)v);
    }
    // Passing __func__ lets the shared code trace under this function's name and not its own.
    return kr_port_item_update(&kr_ps_sticky_item, __func__, node, item);
}

// The temporary value rests at 2, so a cached 1 that was not re-sent is compared with 2 and
// differs.
int kr_ps_sticky_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)
{
    return kr_port_item_apply(&kr_ps_sticky_item, __func__, node, rec, changed);
}

int kr_ps_sticky_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed)
{
    STICKY_ENTRY();
    return kr_port_item_switch(&kr_ps_sticky_item, __func__, from, to, rec, changed);
}

int kr_ps_sticky_temp_cleanup_cache(intf_cache *node, uint32_t update)
{
    STICKY_ENTRY();
    // A null node is refused here, before the shared cleanup is reached. The bare traces tell the
    // paths apart: 1 is the refusal, 2 a cleanup called with update set.
    if (node == nullptr) {
        KR_CACHE_TRACE(kr_debug_print_krpssticky_cache, "1\n");
        return -1;
    }
    if (update != 0) KR_CACHE_TRACE(kr_debug_print_krpssticky_cache, "2\n");
    return kr_port_item_temp_cleanup(&kr_ps_sticky_item, node, update);
}

int kr_ps_sticky_delete_cache(intf_cache *node)
{
    STICKY_ENTRY();
    return kr_port_item_delete(&kr_ps_sticky_item, node);
}

// Sets both values of each port-security item to its default, so a new node has no difference
// waiting: learn becomes 1 and 1, sticky 2 and 2. The list is written by hand, so a new item must
// be added to it or its values stay as they were. A null node gives -1 and a warning under the
// enable item's debug setting, whichever item was meant.
int kr_port_psec_cache_node_init(intf_cache *node)
{
    if (node == nullptr) {
        KR_LOG(kr_debug_print_krpsenable_cache, KR_LVL_WARNING, "Cache Arg NULL !!\n");
        return -1;
    }
    for (const kr_port_item_t *it : {&kr_ps_enable_item, &kr_ps_learn_item, &kr_ps_max_addr_item,
                                     &kr_ps_age_time_item, &kr_ps_age_type_item, &kr_ps_sticky_item}) {
        kr_port_item_set_cached(it, node, it->dflt);
        kr_port_item_set_temp(it, node, it->dflt);
    }
    return 0;
}
