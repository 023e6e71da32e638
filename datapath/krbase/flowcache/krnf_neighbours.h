// What the flow-monitoring cache calls of its own Parts not built yet: the
// sessions' state, the monitors' forced delete and the ager. Each is a
// placeholder (datapath/krbase/placeholders/placeholders_netflow.cpp) until
// its Part is built, which declares it in its own header and deletes it here.
#pragma once

#include <cstdint>

#include "krnf_cache.h"
#include "krpacket.h"

// ---- The sessions and their policy instances -------------------------------------------------------
// Both session slots and their lists (all tables), or the slots of one table:
// 3 when done.
uint32_t kr_nf_config_init(void);
uint32_t kr_nf_config_exit(void);
uint32_t kr_nf_config_init_table(uint32_t table_id);
uint32_t kr_nf_config_exit_table(uint32_t table_id);

// ---- The monitors ----------------------------------------------------------------------------------
// Uninstalls 'monitor' from every LTL of table 'table_id' and deletes it: 0.
uint32_t kr_nf_monitor_delete_forced(uint32_t table_id, kr_nf_mont_t *monitor);

// ---- The ager --------------------------------------------------------------------------------------
// Every cache's ager callback: appends 'entry' to the processor's export
// context ('context' is the monitor).
void xty_mon_sw_ager_callback_standard(void *context, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry);
// The current processor's emergency age: 0 when records were exported, 24
// when its in-use list is empty, 1 when nothing could be exported.
uint32_t xty_cache_emergency_age(xty_cache_t *cache);

// ---- The netflow stages ------------------------------------------------------------------------------
// Registered as stages 9 and 27 by kr_netflow_init; the single-packet path
// calls them too (krsched_single_neighbours.h).
uint32_t kr_port_ingress_netflow(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_netflow(kr_packet_ctx_t *ctx);
