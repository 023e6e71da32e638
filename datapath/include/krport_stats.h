// A port's traffic counters and smoothed rates: the 184-byte record in which
// they cross to the agent, their overwrite, clear and the rate computation
// that the agent drives every 5 seconds.
//
// Locking: none. The frame path increments the counters while these
// operations read or write them; a read may mix values of different moments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krporttable.h"
#include "krdpa_contract.h"

// Seconds between two rate computations (the agent's rate timer).
constexpr uint32_t KR_RATE_INTERVAL_SEC = 5;

// ((100 - weight) x old + 100 x weight x sample) / 100, truncating, computed
// without overflow and saturated at the largest u64 (a rate written through
// operation 315 may be any u64); a weight above 100 counts as 100.
uint64_t rate_calculation_decay_average(uint64_t sample, uint64_t old, uint32_t weight);

// 45: copies the 23 fields out. 2 no buffer; 4 bad port.
int kr_get_port_stats(uint32_t ltl, void *buf);
// 136: overwrites the counters (not the rates) and takes them as the new samples.
int kr_set_port_stats(uint32_t ltl, const void *buf);
// 47: clears the counters; the next rate computation still counts what
// arrived since the last one. The buffer is not read.
int kr_clear_port_stats(uint32_t ltl, const void *buf);
// 314: the rates of every in-use uplink and virtual port whose link is up. 2 without a table.
int kr_update_rate_eth_veth_all(uint32_t arg);
// 315: copies only the four rates in.
int kr_set_port_rate_stats(uint32_t ltl, const void *buf);
// 316: the rates of one port. 4 bad port.
int kr_update_rate_eth_veth(uint32_t ltl);
