// The DHCP binding table: one entry per client (MAC, VLAN) saying which
// address it holds on which port, dynamic (learnt from acknowledgements) or
// static (configured); and the static binding filter, a second hash of the
// static entries by (port, VLAN). At most 2048 entries in 2048 buckets,
// hashed with one lookup2 mix. Changes reach the agent as notification 9,
// lease expiries and refused bindings as the syslog notification 11.
//
// dhcps_bt_lock guards both tables and their entries: the entry and filter
// functions expect their caller to hold it; the whole-table functions and the
// operations take it themselves (their callers hold neither DHCP lock) and
// make their IP database requests once it is released.
#pragma once

#include <cstdint>

#include "krdpa_contract.h"
#include "kripdb.h"

// ---- The binding record, kr_dhcps_be_t (its 29 bytes are the call contract's) -----------------

struct kr_dhcps_be_t {
    uint32_t ip_addr;             // network byte order: its bytes are the address's octets
    uint16_t vlan;
    uint8_t mac[6];
    uint32_t lltl;                // the LTL; the virtual interface index in notices and exports
    uint32_t lease;               // seconds, 0xFFFFFFFF infinite
    uint32_t learn_time;          // uptime of the last insertion or update
    uint8_t type;
    uint32_t state;
};
enum : uint8_t {
    KR_DHCPS_BE_DYNAMIC = 1,
    KR_DHCPS_BE_STATIC = 2,
};
// State in the table; the operation in notices and op 328's input.
enum : uint32_t {
    KR_DHCPS_OP_ADD = 1,
    KR_DHCPS_OP_REMOVE = 2,
    KR_DHCPS_OP_UPDATE = 3,
    KR_DHCPS_STATE_ACTIVE = 4,
    KR_DHCPS_STATE_UNCONFIRMED = 5,   // static, not yet re-sent after a replay
};
constexpr uint32_t KR_DHCPS_LEASE_INFINITE = 0xFFFFFFFF;

void kr_dhcps_be_encode(const kr_dhcps_be_t *be, uint8_t out[KR_DHCPS_BE_SIZE]);
void kr_dhcps_be_decode(const uint8_t in[KR_DHCPS_BE_SIZE], kr_dhcps_be_t *be);

// ---- The export buffer kr_dhcps_bt_export_t (the call contract's) --------------------------------

// Mode 1: every entry with its LTL; 0: dynamic entries with the virtual
// interface index; other values: dynamic entries with their LTLs.
enum : uint8_t {
    KR_DHCPS_EXPORT_DYNAMIC_IFINDEX = 0,
    KR_DHCPS_EXPORT_ALL = 1,
};

// Notification 11's record (its 48 bytes are the call contract's).
struct kr_dhcps_syslog_rec_t {
    uint32_t type;
    uint32_t severity;
    uint32_t count;
    uint32_t if_index;
    uint8_t ip_addr[4];           // as received
    uint8_t ip_addr2[4];          // a binding's lease (little-endian), or an address as received
    uint8_t mac[6];
    uint8_t mac2[6];
    uint8_t arp_opcode;
    uint32_t time_sec;
    uint16_t vlan;
};
enum : uint32_t {
    KR_DHCPS_SYSLOG_LEASE_EXPIRED = 3,
    KR_DHCPS_SYSLOG_STATIC_CONFLICT = 7,
};
void kr_dhcps_syslog_encode(const kr_dhcps_syslog_rec_t *rec, uint8_t out[KR_DHCPS_SYSLOG_SIZE]);
// Sends the record as notification 11 when kr_dhcps_syslog is at least its severity.
void kr_dhcps_send_syslog(const kr_dhcps_syslog_rec_t *rec);

// ---- The tables --------------------------------------------------------------------------------

struct kr_dhcps_bind_entry_t {
    kr_dhcps_bind_entry_t *hash_next;
    kr_dhcps_bind_entry_t **hash_pprev;
    kr_dhcps_bind_entry_t *list_next;
    kr_dhcps_bind_entry_t **list_pprev;
    kr_dhcps_be_t be;
};

struct kr_dhcps_bt_t {
    uint32_t max_cnt;
    uint32_t cur_cnt;
    kr_dhcps_bind_entry_t **buckets;
    kr_dhcps_bind_entry_t *list_head;   // most recently inserted first
    uint32_t seed;
    uint32_t num_buckets;
    uint32_t mask;
};

struct kr_dhcps_sbt_filternode_t {
    kr_dhcps_sbt_filternode_t *hash_next;
    kr_dhcps_sbt_filternode_t **hash_pprev;
    kr_dhcps_bind_entry_t *entry;
};

struct kr_dhcps_sbt_t {
    uint32_t max_cnt;
    uint32_t cur_cnt;
    kr_dhcps_sbt_filternode_t **buckets;
    uint32_t seed;
    uint32_t num_buckets;
    uint32_t mask;
};

constexpr uint32_t KR_DHCPS_BT_SEED = 0x2acb6d73;
constexpr uint32_t KR_DHCPS_BT_BUCKETS = 2048;

extern kr_dhcps_bt_t kr_dhcp_bt;
extern kr_dhcps_sbt_t kr_dhcps_sbt_filter;

// The bucket of a binding key, and of a filter key (lookup2's mix, once).
uint32_t kr_dhcps_bt_hash(const kr_dhcps_bt_t *table, const uint8_t mac[6], uint32_t vlan);
uint32_t kr_dhcps_sbt_hash(const kr_dhcps_sbt_t *sbt, uint32_t ltl, uint32_t vlan);

// Set-up and tear-down (the life cycle's only): 0 or 0xFFFFFFFF.
uint32_t kr_dhcps_binding_table_init(kr_dhcps_bt_t *table);
uint32_t kr_dhcps_static_binding_filter_table_init(kr_dhcps_sbt_t *sbt);
// Returns every entry and filter node to its pool and frees both bucket arrays.
void kr_dhcps_binding_table_destroy(kr_dhcps_bt_t *table);
void kr_dhcps_static_binding_filter_table_destroy(kr_dhcps_sbt_t *sbt);

// ---- Entry operations (the caller holds dhcps_bt_lock) ----------------------------------------------

kr_dhcps_bind_entry_t *kr_dhcps_binding_node_lookup(kr_dhcps_bt_t *table, const uint8_t mac[6], uint32_t vlan);
// Adds the client's entry or updates it. 0; 0xFFFFFFFF refused (full table,
// no memory, a binding of the other type on the same port); 0xFFFFFFFE a
// binding of the other type on another port. '*old_ip' gets the previous
// address when an update changed it.
uint32_t kr_dhcps_binding_entry_insert(kr_dhcps_bt_t *table, const kr_dhcps_be_t *record, uint8_t notify,
                                       uint32_t *old_ip);
// Updates an existing entry only: 0 (also when the types differ: nothing
// changes); 0xFFFFFFFF when there is none or on failure.
uint32_t kr_dhcps_binding_table_update(kr_dhcps_bt_t *table, const kr_dhcps_be_t *record, uint8_t notify);
// Removes the key's entry when its type matches: 0, or 0xFFFFFFFF.
uint32_t kr_dhcps_binding_entry_remove(kr_dhcps_bt_t *table, const uint8_t mac[6], uint32_t vlan, uint8_t type,
                                       uint8_t notify);
// A zero-filled entry from the pool, or null.
kr_dhcps_bind_entry_t *kr_dhcps_btnode_alloc(void);
void kr_dhcps_btnode_insert(kr_dhcps_bt_t *table, kr_dhcps_bind_entry_t *entry);
void kr_dhcps_btnode_destroy(kr_dhcps_bt_t *table, kr_dhcps_bind_entry_t *entry);
// Notification 9 for the record with the operation (1 add, 2 remove, 3 update).
void kr_dhcps_notify_dpa(const kr_dhcps_be_t *record, uint32_t operation);

// ---- The static binding filter (the caller holds dhcps_bt_lock) ----------------------------------

// 1 when a static binding exists for (port, VLAN, address), the address in
// network byte order as ip_addr holds it; else 0.
uint32_t kr_dhcps_static_binding_filter_node_lookup(kr_dhcps_sbt_t *sbt, uint32_t ltl, uint32_t vlan, uint32_t ip);
kr_dhcps_sbt_filternode_t *kr_dhcps_sbt_filternode_alloc(void);
uint32_t kr_dhcps_sbt_filternode_insert(kr_dhcps_sbt_t *sbt, kr_dhcps_sbt_filternode_t *node);
void kr_dhcps_sbt_filternode_destroy(kr_dhcps_sbt_t *sbt, kr_dhcps_sbt_filternode_t *node);
// 1 when the node of the static entry (MAC, port, VLAN) was found and destroyed.
uint32_t kr_dhcps_static_binding_filter_entry_remove(kr_dhcps_sbt_t *sbt, const uint8_t mac[6], uint32_t ltl,
                                                     uint32_t vlan);

// ---- The binding's address in the IP database ------------------------------------------------------

// The IP database request of a binding: its address in host order, its LTL,
// the bridge domain of its VLAN, reason 1 and, with 'with_mac', its MAC.
void kr_dhcps_ipdb_record(const kr_dhcps_be_t *be, bool with_mac, kr_ipdb_entry_t *out);
// Learns or forgets the binding's address in the IP database. Callers hold
// no DHCP lock.
void kr_dhcps_ipdb_learn(const kr_dhcps_be_t *be);
void kr_dhcps_ipdb_unlearn(const kr_dhcps_be_t *be);

// ---- Whole-table work (takes dhcps_bt_lock itself) -------------------------------------------------

// Removes every dynamic entry.
void kr_dhcps_binding_table_flush(kr_dhcps_bt_t *table);
// Removes the dynamic entries of one port / one VLAN (16 bits compared).
void kr_dhcps_delete_ltl_be(kr_dhcps_bt_t *table, uint32_t ltl, uint8_t notify);
void kr_dhcps_delete_vlan_bes(kr_dhcps_bt_t *table, uint32_t vlan, uint8_t notify);

// What one whole-table walk found under the lock: the entries it examined
// and the IP database requests it makes afterwards, in order. Tests watch
// the walks through kr_dhcps_walk_watch (null: nobody does).
struct kr_dhcps_walk_t {
    uint32_t entries;             // entries in the table when the walk began
    uint32_t count;               // requests
    const kr_ipdb_entry_t *requests;
    const uint8_t *learn;         // per request: 1 learn, 0 unlearn
};
extern void (*kr_dhcps_walk_watch)(const kr_dhcps_walk_t *walk);

// ---- Data-path operations ------------------------------------------------------------------------

// 329: a page of the table into the export buffer. 0, or 0xFFFFFFFF for a bad buffer.
uint32_t kr_dhcps_bulk_export_bind_table(uint32_t arg, void *buf, uint32_t *length);
// 330: ages expired dynamic entries, at most as many as the buffer holds.
uint32_t kr_dhcps_bt_age(uint32_t arg, void *buf, uint32_t *length);
// 351: every static entry unconfirmed. 0.
uint32_t kr_dhcps_mark_static_invalid(uint32_t arg);
// 352: unconfirmed static entries removed, every other entry relearnt. 0.
uint32_t kr_dhcps_delete_static_invalid(uint32_t arg);
// 551: the 4 bytes as notification 22. 0; 0xFFFFFFFF without a buffer.
uint32_t kr_dhcps_clear_dyn_binding(uint32_t arg, void *buf);
