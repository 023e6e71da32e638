// What the flow-monitoring cache calls of its own Parts not built yet: the
// ager and the export of immediate records. Each is a
// placeholder (datapath/krbase/placeholders/placeholders_netflow.cpp) until
// its Part is built, which declares it in its own header and deletes it here.
#pragma once

#include <cstdint>

#include "krnf_cache.h"
#include "krpacket.h"

// ---- The ager --------------------------------------------------------------------------------------
// Every cache's ager callback: appends 'entry' to the processor's export
// context ('context' is the monitor).
void xty_mon_sw_ager_callback_standard(void *context, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry);
// The current processor's emergency age: 0 when records were exported, 24
// when its in-use list is empty, 1 when nothing could be exported.
uint32_t xty_cache_emergency_age(xty_cache_t *cache);

// Exports one record of an immediate cache through the ager callback and
// gives the entry back: 0; any other cache: 0 with nothing done.
uint32_t xty_cache_age_immediate_entry(xty_cache_t *cache, xty_cache_entry_t *entry);
