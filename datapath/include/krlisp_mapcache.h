// The LISP map cache: mappings from endpoint-identifier (EID) prefixes to
// where they live. Local mappings are the addresses of virtual machines on
// this host's LISP ports, learnt from the IP database; remote mappings carry
// the routing locator (RLOC) of another site. One Patricia trie per address
// family (4-byte keys for IPv4, 16 for IPv6); entries and nodes come from
// fixed pools ("IPLISPMCACHE" and "IPLISPPTRIE" for IPv4) and each entry
// takes one of 5000 slots.
//
// Locking: the family lock (reader/writer, rank 5) guards the trie, the
// count, the slots and the set of entries; each entry's lock (plain, rank 6)
// is taken only inside the family lock and guards the fields the data path
// writes. Notices to the agent go out after the family lock is released.
#pragma once

#include <cstdint>

#include "krlisp_ctrl.h"
#include "krlisp_ptree.h"
#include "vmkapi.h"

struct kr_ipdb_notify_t;

// Log classes: 0x80 errors, 0x10 traces.
extern uint32_t kr_debug_print_krlispmapcache;

constexpr uint32_t LISP_MAPCACHE_SLOTS = 5000;
constexpr uint32_t LISP_MAPCACHE_RANK = 5;
constexpr uint32_t LISP_ENTRY_RANK = 6;
constexpr uint32_t LISP_RESERVE_IDLE_SECS = 60;
constexpr uint32_t LISP_DEBUG_BUF = 200;

enum : uint8_t { LISP_AF_IPV4 = 1, LISP_AF_IPV6 = 2 };
enum : uint8_t {
    LISP_STATE_UNKNOWN = 0,
    LISP_STATE_INCOMPLETE = 1,
    LISP_STATE_COMPLETE = 2,
    LISP_STATE_TENTATIVE = 3,
    LISP_STATE_DROP = 4,
    LISP_STATE_FWD_NATIVE = 5,
    LISP_STATE_SEND_MAP_REQUEST = 6,
};
constexpr uint8_t LISP_FLAG_USED = 0x1;

// An IPv4 address is a host-order number in ip4.
union lisp_addr {
    uint32_t ip4;
    uint8_t ip6[16];
};

struct lisp_prefix {
    uint8_t family;      // 1 IPv4, anything else the IPv6 half
    lisp_addr address;
    uint32_t length;
};

struct lisp_locator {
    uint8_t family;      // 0: no locator
    lisp_addr address;
};

struct lisp_mapping {
    lisp_prefix prefix;
    uint8_t flags;
    uint8_t local;
    // A local mapping's port.
    uint8_t mac[6];
    uint16_t vlan;
    uint32_t ltl;
    uint32_t created;
    // A remote mapping's locator and what the data path and the agent keep.
    lisp_locator locator;
    uint32_t last_decap;
    uint32_t last_encap;
    uint32_t encap_pkts;
    uint32_t decap_pkts;
    uint32_t changed;
    uint32_t updated;
    uint32_t expires;
    uint8_t state;
    uint8_t source;
    uint8_t attr;
};

struct lisp_lockcachetype {
    vmk_Lock lock;
    uint32_t slot;
    lisp_mapping mapping;
};

struct lisp_mapcache_half {
    pt_node *root;
    pt_attr attr;
    uint32_t count;
    uint32_t limit;
};

struct lisp_mapcache_t {
    lisp_mapcache_half ipv4;
    lisp_mapcache_half ipv6;
};

// The map cache the overlay's start made, null before and after.
extern lisp_mapcache_t *lisp_mapcache;
extern kr_mempool_t *lisp_ipv4_mcache_pool;
extern vmk_Lock lisp_ip_ptrie_lock;
extern lisp_lockcachetype *iplispcacheptr_array[LISP_MAPCACHE_SLOTS];

// The data-map trace's filter: while 'on', decisions about EIDs inside
// prefix/length write one line into the 200-byte debug buffer and the log.
struct lisp_datamap_filter_t {
    uint8_t on;
    uint32_t prefix;
    uint32_t length;
};
extern lisp_datamap_filter_t lisp_ipv4_datamap_filter;
// The last line the trace wrote (always terminated).
extern char lisp_debug_buf[LISP_DEBUG_BUF];

// Creates one half (ipv4 non-zero: IPv4) of at most 'limit' entries and 2 x
// 'limit' trie nodes. The map cache, or null (nothing made).
lisp_mapcache_t *lisp_mapcache_init(int ipv4, uint32_t limit, uint32_t prealloc);
// Destroys that half's pools and lock (after its mappings were deleted). 0.
int lisp_mapcache_destroy(int ipv4, lisp_mapcache_t *mc);

// The exact or longest-matching mapping, returned with the family's read lock
// and the entry's lock held, or null with none held. A longest match prefers
// the longest covering mapping that is local or not incomplete. Release with
// lisp_unlock_cache_entry; add or delete nothing meanwhile.
lisp_mapping *lisp_find_mapping(lisp_mapcache_t *mc, const lisp_prefix *prefix, int exact);
void lisp_unlock_cache_entry(lisp_mapping *mapping, int ipv4);

// 1 added or taken over, 0 refused (present without 'replace', no room, no memory).
int lisp_add_mapping_local(lisp_mapcache_t *mc, const lisp_prefix *prefix, const uint8_t *mac, uint32_t hwbd,
                           uint32_t ltl, int replace);
// 1 added or refreshed; 0 refused (a local mapping holds the prefix, another
// locator without 'replace', the same one without 'modify', no room).
int lisp_add_mapping_remote(lisp_mapcache_t *mc, const lisp_prefix *prefix, const lisp_locator *locator,
                            uint8_t state, uint8_t source, uint8_t attr, uint32_t ttl_minutes, int modify,
                            int replace);
// 1 deleted (deregistered or unsubscribed as it was local or remote), 0
// absent or, with a locator, not a remote mapping of that locator.
int lisp_delete_mapping(lisp_mapcache_t *mc, const lisp_prefix *prefix, const lisp_locator *locator);

// Filtered deletes of IPv4 mappings (ipv4 0: nothing), each mapping deleted
// as lisp_delete_mapping does.
typedef int (*lisp_mapping_filter_t)(lisp_mapping *mapping, const void *args);
void lisp_match_and_delete_mappings(lisp_mapcache_t *mc, lisp_mapping_filter_t filter, const void *args);
int lisp_delete_local_mappings(uint32_t ltl);
void lisp_delete_all_mappings(lisp_mapcache_t *mc, int ipv4);
void lisp_delete_all_local_mappings(lisp_mapcache_t *mc, int ipv4);
void lisp_delete_all_remote_mappings(lisp_mapcache_t *mc, int ipv4);
void kr_lisp_del_local_mismatch_mappings(lisp_mapcache_t *mc, int ipv4, uint32_t subnet, uint32_t mask);

// An ageing pass over the remote mappings: bit 0 deletes the incomplete
// ones; bit 1 also deletes those unused since the last such pass and marks
// the others unused (local mappings are never aged).
void lisp_age_mappings(lisp_mapcache_t *mc, uint32_t flags);

// The IP database's notice of one address (called with its bucket lock
// held; never calls back into it).
void lisp_notify_local_ip(const kr_ipdb_notify_t *notice);
// A test's view of the notices, called first with each one.
extern void (*lisp_notify_local_ip_tap)(const kr_ipdb_notify_t *notice);

// ---- The agent's operations -------------------------------------------------------------

// One cache message of op 441 (20 bytes, krlisp_ctrl.h); nothing without one.
void kr_lisp_mapcache_handle_op(const void *msg);
// The EID of the first local IPv4 mapping in trie order, or 0.
uint32_t kr_lisp_get_any_ipv4_local_eid(void);
// Op 460, a 60-byte record in and out: lookup (flags bit 0 clear) of the
// host at 4, or a walk continuing after the prefix at 12/16 when the word at
// 4 is non-zero; flags bit 1 restarts the returned remote mapping's
// counters. 0 with a mapping, 4 for none (or no IPv4 cache: byte 20 0).
uint32_t kr_get_lisp_mapcache(uint32_t arg, void *buf);
// Op 471, 8 bytes: kind 0 deletes every remote mapping, kind 1 the remote
// mapping of the host at 4. 0.
uint32_t kr_delete_lisp_mapcache(uint32_t arg, const void *buf);
// Op 482, 1 byte family: registers every local IPv4 EID again. 0, or 2
// without a request or with the locator unusable.
uint32_t kr_lisp_reg_local_eids(uint32_t arg, const void *buf);
// Op 485, 1 byte flags: the ageing pass of lisp_age_mappings. 0.
uint32_t kr_age_lisp_mapcache(uint32_t arg, const void *buf);

const char *lisp_cache_state_text(uint8_t state);
const char *lisp_source_text(uint8_t source);
