// Flow monitoring's start and stop in the data path: the four per-LTL flow
// policy tables' locks, the heap "netflow" that holds every flow-monitoring
// object, the session state and the monitor lists, the table in force for
// packet lookup and the two netflow stages; the restart of one table; and the
// accessors of a policy entry's monitor counts and installed-monitor lists.
//
// Locking: start, stop and a table restart run on the control path (module
// load and unload, a data-path operation), never beside each other. Each
// policy entry has a reader-writer lock of rank 4 in kr_dp_lock_class: the
// packet stages take it for reading, configuration for writing, always before
// a processor's cache lock (rank 5). The locks live from the start to the
// stop: a table restart keeps them, so that a stage may hold one across it.
#pragma once

#include <cstdint>

#include "krdpa_contract.h"
#include "krheap.h"
#include "krlist.h"
#include "krporttable.h"
#include "vmkapi.h"

// Bit 0x80 error messages, 0x10 traces of the start, the stop and the stages.
extern uint32_t kr_debug_print_krnetflow;

constexpr uint32_t KR_NF_TABLES = 4;
constexpr uint32_t KR_NF_LTLS = KR_PORT_TABLE_SIZE;   // LTL 0 to 568
constexpr uint32_t KR_NF_DIRECTIONS = 2;              // 0 input, 1 output
constexpr uint32_t KR_NF_TRAFFIC_TYPES = 5;           // 0 invalid, 1 "ip", 2 "ipv6", 3 "mpls", 4 "layer2"
constexpr uint32_t KR_NF_HEAP_INITIAL = 20480;
constexpr uint32_t KR_NF_HEAP_MAX = 134217728;
constexpr uint32_t KR_NF_POLICY_LOCK_RANK = 4;
constexpr uint32_t KR_NF_STAGE_INGRESS = 9;           // "Ingress Netflow"
constexpr uint32_t KR_NF_STAGE_EGRESS = 27;           // "Egress Netflow"

// What flow monitoring's start and stop, its configuration and its caches
// answer for success (anything else is a failure).
constexpr uint32_t KR_NF_OK = 3;

// The heap "netflow", null while flow monitoring is stopped.
extern kr_heap_t *kr_netflow_heap;

// An applied-configuration entry (the monitors' record).
struct kr_nf_applied_cfg_t;

// One policy entry: per LTL and table. The slot of a direction and traffic
// type holds the array of the monitors installed there, as many as its
// count; the lock guards both.
struct kr_nf_port_policy_t {
    uint8_t count[KR_NF_DIRECTIONS][KR_NF_TRAFFIC_TYPES];
    kr_nf_applied_cfg_t *cfg[KR_NF_DIRECTIONS][KR_NF_TRAFFIC_TYPES];
    vmk_Lock lock;
};

// kr_nf_port_policy_table (krporttable.h): the four tables back to back,
// table t's entry for LTL n at t x 569 + n. The table in force for packet
// lookup, table 0 after start; null while stopped.
extern kr_nf_port_policy_t *kr_nf_port_policy_table_active;

// Table 'table_id's entry for 'ltl', null for a table above 3, an LTL above
// 568 or before the tables exist.
kr_nf_port_policy_t *kr_nf_policy_entry(uint32_t table_id, uint32_t ltl);

// A session interface: one per LTL that a session names (the sessions'
// record), with its snapshot of the LTL's monitor counts.
struct kr_nf_ses_intf_t {
    kr_list_element_t link;
    uint32_t ltl;
    uint8_t count_verify[KR_NF_DIRECTIONS][KR_NF_TRAFFIC_TYPES];
};

// The flow-monitoring statistics block (krdpa_contract.h gives its layout):
// the leading word and the 97 counters. Counters are bumped without a lock
// by whoever holds the state they count (kr_count_add).
struct kr_nf_session_stats_t {
    uint32_t word;
    uint64_t counter[KR_NF_STATS_COUNTERS];
};
extern kr_nf_session_stats_t kr_nf_session_stats;

// ---- Start and stop -------------------------------------------------------------------------------

// The data path's step 13: the 4 x 569 policy locks, the heap, the session
// state, the monitor lists, table 0 in force, stages 9 and 27. 0, or -1 with
// everything it made undone.
int kr_netflow_init(void);
// Stages off first, then the session state, the monitors, the locks and the
// heap; every step runs whatever the one before it answered. 0.
int kr_netflow_exit(void);
// Restart of one table after kr_netflow_exit_table: its session state, its
// monitor list, and its 569 locks where it has none. 0, or -1 for a table
// above 3 or a failed step (undone). The table in force and the stages stay.
int kr_netflow_init_table(uint32_t table_id);
// The table's sessions and monitors go; its locks stay. 0, or -1 for a
// table above 3.
int kr_netflow_exit_table(uint32_t table_id);

// ---- Policy entries ---------------------------------------------------------------------------

// Copies the 5 input and 5 output monitor counts of table 'table_id's entry
// for intf->ltl into intf's verify counts: 0, or 3 with nothing copied for a
// table above 3, an LTL above 568 or a null record.
uint32_t kr_nf_set_intf_policy_count(uint32_t table_id, kr_nf_ses_intf_t *intf);
// The address of the entry's count, installed-monitor array pointer or
// verify count of 'direction' and 'traffic_type'; null for a direction other
// than 0 or 1, a traffic type above 4 or a null entry.
uint8_t *kr_nf_get_policy_count(kr_nf_port_policy_t *entry, uint32_t direction, uint32_t traffic_type);
kr_nf_applied_cfg_t **kr_nf_get_policy_cfg(kr_nf_port_policy_t *entry, uint32_t direction, uint32_t traffic_type);
uint8_t *kr_nf_get_policy_count_verify(kr_nf_ses_intf_t *intf, uint32_t direction, uint32_t traffic_type);
