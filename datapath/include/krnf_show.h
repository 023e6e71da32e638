// What the agent and the inspection tool read of flow monitoring: the
// number of processors and the caches' counts, statistics and entry pages
// (operations 198, 228, 197, 196), the statistics block (293), the monitors
// of a table one by one (376, 291) and those of one LTL (292), and three dumps
// into the data-path log: the policy of an LTL (294), the packet store of a
// key (295) and the flows cached for an LTL (296). Record layouts:
// krdpa_contract.h.
//
// Locking: the operations run in the data-path call and read the tables,
// monitors and the cache's counters without locks (statistics, each word
// read whole); a processor's two counts are read, an entry page is copied
// and a cache dump walks under that processor's cache lock.
#pragma once

#include <cstdint>

#include "krnf_cache.h"

// 198: the processor count into the 4-byte buffer: 0.
uint32_t kr_nf_platform_cpus(uint32_t arg, void *buf);
// 228, 197 and 196 over table 'table_id' (the monitor id in the record): 0,
// or 1 with the failure counted. 'count' is the call's count word; for 196,
// the record's length in bytes.
uint32_t kr_nf_get_cpu_cache_stats(uint32_t table_id, void *rec, uint32_t *count);
uint32_t kr_nf_get_cache_stats(uint32_t table_id, void *rec, uint32_t *count);
uint32_t kr_nf_show_monitor_cache_entries(uint32_t table_id, void *rec, uint32_t *count);
// The cache steps of those: 3 filled, 0 refused. 'room' is how many entries
// fit after the page's header.
uint32_t kr_nf_show_cpu_cache_stats(xty_cache_t *cache, uint32_t cpu, uint8_t *rec);
uint32_t kr_nf_show_cache_stats(xty_cache_t *cache, uint8_t *rec);
uint32_t kr_nf_show_cache(xty_cache_t *cache, uint8_t *rec, uint32_t room);

// 291: 0; 1 for a table above 3, no buffer or an unknown monitor id.
uint32_t kr_nf_get_monitor(uint32_t table_id, void *buf);
// 292: 0; 1 no buffer, a table in force above 3 or an inconsistent entry; 3
// LTL above 568.
uint32_t kr_nf_get_interface(uint32_t ltl, void *buf);
// 293: 0; 1 without a buffer.
uint32_t kr_nf_get_session_stats(uint32_t arg, void *buf);
// 294, 295, 296: 0, or 1 on a bad table or LTL (295 always 0).
uint32_t kr_nf_dump_nf_policy(uint32_t ltl);
uint32_t kr_nf_dump_pak_store(uint32_t key);
uint32_t kr_nf_dump_cache(uint32_t ltl);
// 376: 0 with the id after the buffer's (65535: the first); 3 none; 1 for a
// table above 3 or no buffer.
uint32_t kr_nf_get_next_valid_monitor_id(uint32_t table_id, void *buf);

// One flow of 'fd' from 'entry' as one log line: 0; 1 when a field cannot
// be shown (the line stops there, without its end).
uint32_t xty_mon_flow_def_show_flow(const flow_def *fd, const xty_cache_entry_t *entry, uint32_t entry_size);
// A field's value text into 'out' (display width + 2 bytes): 0, or 8 when the
// value gives none.
uint32_t flow_field_value_to_string(uint32_t id, uint32_t size, const uint8_t *value, char *out, uint32_t room);
uint32_t flow_field_get_display_width(uint32_t id, uint32_t size);
