// The IGMP snooping table: per bridge domain (hwbd) a hash of IPv4 groups,
// each mapped to a multi-destination LTL (4671 and up) that lists the
// group's member ports, or to a replication id (RID, 4670 or less) that the
// RID table translates to such an LTL. The layer-2 lookup asks it where an
// IPv4 multicast frame goes; the agent programs it, replays it at module
// insertion (dirty marks and a purge) and turns RID bindings into LTLs of the
// groups' own at switchover.
//
// Locking: each record's reader/writer lock (rank 4) guards its group list:
// read by the lookup, the queries and the read operations, written by
// everything that changes groups. Inside the group list and the RID table
// every bucket has its own lock (record lock, then group bucket, then RID
// bucket). The member lists of the LTLs change under the record's write lock.
// The enabled byte is read without the lock (relaxed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "krint32list.h"
#include "krpacket.h"
#include "vmkapi.h"

// Debug word: 0x80 errors, 0x10 trace.
extern uint32_t kr_debug_print_krl2mcasttable;

struct kr_l2mcast_bd_t {
    kr_int32hash_tbl_t *group_list;   // null while snooping is off for the domain
    vmk_Lock lock;
    uint8_t enabled;
};
static_assert(sizeof(kr_l2mcast_bd_t) == 24);
constexpr uint32_t KR_L2MCAST_TABLE_BYTES = 4102 * sizeof(kr_l2mcast_bd_t);
static_assert(KR_L2MCAST_TABLE_BYTES == 98448);

constexpr uint32_t KR_L2MCAST_GROUP_BUCKETS = 16;
constexpr uint32_t KR_L2MCAST_RID_BUCKETS = 32;
constexpr uint32_t KR_L2MCAST_RID_MAX = 4670;    // values up to it are RIDs, above it LTLs
constexpr uint32_t KR_L2MCAST_QUERY_LEN = 114;
constexpr uint32_t KR_L2MCAST_QUERY_INJECT_LTL = 11;

extern kr_l2mcast_bd_t *kr_multicast_table;
extern kr_int32hash_tbl_t *kr_l2mcast_rid_table;

// ---- Life of the table ---------------------------------------------------------------------------

// Stores the 4102-record array the platform-module start allocated.
void kr_l2mcasttable_set_group_ptr(void *table);
// Creates the pool, the heap, the RID table and every record's lock, and
// turns snooping on for the VLANs that have a domain now. 0, or -1.
int kr_l2mcasttable_init(void);
int kr_l2mcasttable_exit(void);

// ---- Inside the data path ---------------------------------------------------------------------------

// 1 turns snooping on (creates the group list), anything else off (releases
// every group). 0, or 1 for a bad hwbd or a list that cannot be made.
int kr_l2mcast_config_bd(uint32_t hwbd, uint32_t enable);
// -1 no record for 'hwbd', else its enabled byte.
int kr_l2mcast_bd_snoop_state(uint32_t hwbd);
// Where an IPv4 multicast frame goes: its group's LTL, the flood LTL, the
// default entry's LTL, or 0 (drop).
uint32_t kr_l2mcast_lookup(kr_packet_ctx_t *ctx);
// The same for a UDP datagram to 'group' on 'vlan' in 'hwbd' that is not
// (or not yet) the context's frame: the outer frame of a tunnel.
uint32_t kr_l2mcast_lookup_udp(uint32_t hwbd, uint32_t vlan, const uint8_t *dmac, uint32_t group, uint16_t udp_dport,
                               uint32_t lisp_flags);
// The group's LTL (a RID translated), 0 when absent. The caller holds the record's lock.
uint32_t kr_l2mcast_group_ltl(kr_l2mcast_bd_t *rec, uint32_t group);
// General (group 0) or group-specific query. 0 sent, or skipped without a
// router port; -1 not sent.
int kr_l2mcast_send_gen_or_gs_query(uint32_t vlan, uint32_t ltl, uint32_t group, uint32_t source);
int kr_l2mcast_send_query(uint32_t vlan, uint32_t ltl);
// Builds the 114-byte query behind its first 54 bytes (which stay as they are).
void kr_l2mcast_build_query(uint8_t *frame, uint32_t group, uint32_t source);

// ---- Records (little-endian words) --------------------------------------------------------------------

constexpr uint32_t KR_L2MCAST_VLAN_BITMAP_SIZE = 516;   // u32 512, then 4096 bits
constexpr uint32_t KR_L2MCAST_GROUP_REC_HDR = 12;       // u32 group, u32 source, u16 VLAN, u16 n, n x u32
constexpr uint32_t KR_L2MCAST_GROUP_LTL_REC = 8;        // u32 VLAN, u32 LTL
constexpr uint32_t KR_L2MCAST_GROUP_RID_REC = 8;        // u32 VLAN, u32 RID

// ---- Operations -----------------------------------------------------------------------------------------

uint32_t kr_l2mcast_config(uint32_t vlan, const void *buf);                       // 157: u32 in
uint32_t kr_group_get_ltl(uint32_t group, void *buf);                             // 355: 8 bytes in/out
uint32_t kr_l2mcast_set_group(uint32_t vlan, const void *buf, uint32_t *len);     // 356: group record
uint32_t kr_l2mcast_cleanup(uint32_t arg);                                        // 357
uint32_t kr_l2mcast_reconnect_end(uint32_t arg);                                  // 359
uint32_t kr_l2mcast_config_list(uint32_t enable, void *buf, uint32_t *len);       // 365: 516 bytes in/out
uint32_t kr_l2mcast_mod_ins_start(uint32_t arg);                                  // 466
uint32_t kr_l2mcast_mod_ins_end(uint32_t arg);                                    // 467
uint32_t kr_l2mcast_do_switchover(uint32_t gltl);                                 // 476
uint32_t kr_rid_set_ltl_av(uint32_t rid, const void *buf);                        // 477: u32 LTL in
uint32_t kr_group_set_rid_av(uint32_t group, const void *buf);                    // 478: 8 bytes in
uint32_t kr_l2mcast_get_config(uint32_t vlan, void *buf);                         // 487: u32 out
uint32_t kr_get_next_vlan_v4_group(uint32_t vlan, void *buf);                     // 627: u32 in/out
