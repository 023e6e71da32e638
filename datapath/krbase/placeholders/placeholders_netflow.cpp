// PLACEHOLDER for the flow-monitoring cache's Parts not built yet: the ager
// and the export of immediate records (flowcache/krnf_neighbours.h).
#include "kr_placeholders.h"
#include "krnf_neighbours.h"

void xty_mon_sw_ager_callback_standard(void *, xty_cpu_cache_t *, xty_cache_entry_t *)
{
    kr_placeholder_call("xty_mon_sw_ager_callback_standard");
}

// Nothing can be exported yet.
uint32_t xty_cache_emergency_age(xty_cache_t *)
{
    return (uint32_t)kr_placeholder_fail("xty_cache_emergency_age", XTY_STATUS_FAILURE);
}

// Only an immediate cache exports here; the others are left as they are.
uint32_t xty_cache_age_immediate_entry(xty_cache_t *cache, xty_cache_entry_t *entry)
{
    if (cache == nullptr || entry == nullptr) return XTY_STATUS_INV_ARG;
    if (cache->cache_type != XTY_CACHE_TYPE_IMMEDIATE) return XTY_STATUS_SUCCESS;
    return (uint32_t)kr_placeholder_fail("xty_cache_age_immediate_entry", XTY_STATUS_SUCCESS);
}
