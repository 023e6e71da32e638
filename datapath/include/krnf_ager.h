// The flow caches' ager and the export of the records that leave them: the
// agent's periodic pass (operation 195) into its 16384-byte buffer, shared
// among the table's monitors; the emergency age of a processor short of
// entries; immediate caches' records one by one; the drain of monitors
// waiting for their delayed delete, ended by notification 7.
//
// Every record leaves through the ager callback into its processor's export
// context. Operation 195 points each processor at the agent's buffer only
// while it ages that processor; at any other time the context is unset and a
// record goes out through the processor's own emergency buffer as
// notification 5, never through a buffer that is gone. A notification holds
// as many whole records as fit its 1024 bytes after the 20-byte head; more
// records take more notifications. Each holds one monitor's records and names
// that monitor's table in its first word.
//
// Locking: each processor's part is aged under its cache lock; the emergency
// age and immediate exports run on the packet path, which holds it already.
// Operation 195 runs on the control path, one call at a time.
#pragma once

#include <cstdint>

#include "krnf_cache.h"

// The periodic pass's context (the agent's buffer during operation 195).
extern xty_export_ctx_t kr_nf_export;

// Operation 195: ages every normal cache of 'table_id' into 'buf' (*size
// bytes, 16384 expected). 0; 1 for a table above 3, a missing buffer or size,
// or a size too small for the buffer's header.
uint32_t kr_nf_cache_age(uint32_t table_id, void *buf, uint32_t *size);
// One pass over every monitor of the table into kr_nf_export.
void xty_cache_run_ager_all(uint32_t table_id);
// Ages every processor of the cache with one shared quota: the last
// processor's result; 3 null, 25 being deleted, 0 immediate, 19 permanent or
// workspace.
uint32_t xty_cache_ager(xty_cache_t *cache, uint32_t quota);
// One processor's part (the caller holds its lock): 0.
uint32_t xty_cpu_cache_ager_inline(xty_cache_t *cache, xty_cpu_cache_t *cpu, uint32_t *quota);

// Every cache's ager callback: appends 'entry' to the processor's export
// context ('context' is the monitor); with none set, sends it alone in
// notification 5.
void xty_mon_sw_ager_callback_standard(void *context, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry);
// A batch of removals outside a pass (a walk, a flush): between the two, the
// processor's records gather in its emergency buffer, and leave in as many
// notifications 5 as they need. The caller holds cpu's lock throughout.
void xty_cache_export_begin(xty_cache_t *cache, xty_cpu_cache_t *cpu);
void xty_cache_export_end(xty_cache_t *cache, xty_cpu_cache_t *cpu);
// The current processor's emergency age: 0 when entries were freed, 24 when
// its in-use list is empty, 1 when nothing could be freed.
uint32_t xty_cache_emergency_age(xty_cache_t *cache);
// Exports one record of an immediate cache and gives the entry back: 0; 3
// null; 21 held; any other cache: 0 with nothing done.
uint32_t xty_cache_age_immediate_entry(xty_cache_t *cache, xty_cache_entry_t *entry);
// Exports one unheld entry of the current processor and frees it: 0; 3 null.
uint32_t xty_cache_age_entry(xty_cache_t *cache, xty_cache_entry_t *entry);
// Flushes every entry of a cache being deleted: the last failed retirement's
// result, else 0.
uint32_t xty_cache_age_all_entries(xty_cache_t *cache);

// 1 when now - the entry's big-endian time at 'offset' >= timeout (unsigned).
uint32_t xty_cache_is_timer_ageable(uint32_t now, uint32_t timeout, uint32_t offset, const xty_cache_entry_t *entry);
// 1 when the entry's time at 'offset' is earlier than 'time'.
uint32_t xty_cache_is_timer_older(uint32_t time, uint32_t offset, const xty_cache_entry_t *entry);
