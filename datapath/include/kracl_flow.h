// The ACL-log flow table: flows that hit logging rules at the port-ACL list
// stages, kept in 8192 hashed buckets with per-flow packet counters, a list
// of flows the agent has not collected yet and limits on the permit and deny
// flows; the operations the agent's ACL-log helper polls; and the helper
// notification messages that wake an agent helper thread through the
// agent's layer-2 device.
//
// Locking (kr_dp_lock_class): a bucket's reader-writer lock (rank 7) guards
// its chain, count and gen; the search, the probe's and the listings' walks
// read, insertion, expiry and flush write. Inside a bucket lock, rank 8: an
// entry's lock guards its two packet counters and its time, the count lock
// the flow counts, the new-flow list's lock that list (the new-flow
// operation takes it alone, and an entry's lock inside it). An entry is
// freed only after it left its chain under the bucket's write lock and the
// new-flow list under its lock, so no walker meets a freed entry. The
// debug counters are atomic words.
#pragma once

#include <cstdint>

#include "krdpa_contract.h"
#include "krmempool.h"
#include "krpacket.h"
#include "vmkapi.h"

extern uint32_t kr_debug_print_kraclflow;
extern uint32_t kr_debug_print_krhelper_notify;

constexpr uint32_t KR_ACLFLOW_BUCKETS = 8192;
constexpr uint32_t KR_ACLFLOW_BUCKET_MASK = KR_ACLFLOW_BUCKETS - 1;
constexpr uint32_t KR_ACLFLOW_HEAP_SIZE = 204800;
constexpr uint32_t KR_ACLFLOW_ENTRY_SIZE = 144;
constexpr uint32_t KR_ACLFLOW_POOL_MAX = 10000;
constexpr uint32_t KR_ACLFLOW_POOL_PREALLOC = 1000;
constexpr uint16_t KR_ACLFLOW_DEFAULT_LIMIT = 5000;
constexpr uint32_t KR_ACLFLOW_BUCKET_LOCK_RANK = 7;
constexpr uint32_t KR_ACLFLOW_LOCK_RANK = 8;

// Statuses of the table's functions.
enum : uint32_t {
    KR_ACLFLOW_OK = 0,
    KR_ACLFLOW_BAD_ARG = 2,
    KR_ACLFLOW_NO_PORT = 4,
    KR_ACLFLOW_NO_MEM = 12,
    KR_ACLFLOW_EXISTS = 17,
    KR_ACLFLOW_EINVAL = 22,
    KR_ACLFLOW_NO_SPACE = 28,
};
enum : uint8_t { KR_ACLFLOW_PERMIT = 0, KR_ACLFLOW_DENY = 1 };
enum : uint8_t { KR_ACLFLOW_INGRESS = 0, KR_ACLFLOW_EGRESS = 1 };
enum : uint8_t { KR_ACLFLOW_L2 = 0, KR_ACLFLOW_IPV4 = 1, KR_ACLFLOW_IPV6 = 2 };

// Indices of the debug counters.
enum : uint32_t {
    KR_ACLFLOW_DBG_PERMIT_NEW = 0,
    KR_ACLFLOW_DBG_DENY_NEW = 1,
    KR_ACLFLOW_DBG_NO_ENTRY = 2,
    KR_ACLFLOW_DBG_LIMIT = 3,
    KR_ACLFLOW_DBG_NO_KEY = 4,
    KR_ACLFLOW_DBG_NEW_NTFY = 5,
    KR_ACLFLOW_DBG_NEW_REQ = 6,
    KR_ACLFLOW_DBG_NEW_ANS = 7,
    KR_ACLFLOW_DBG_NEW_FLOWS = 8,
    KR_ACLFLOW_DBG_PROBES = 9,
    KR_ACLFLOW_DBG_PROBE_ANS = 10,
    KR_ACLFLOW_DBG_NO_COOKIE = 11,
    KR_ACLFLOW_DBG_COOKIE_FOUND = 12,
    KR_ACLFLOW_DBG_COOKIE_LOST = 13,
    KR_ACLFLOW_DBG_PROBE_FLOWS = 14,
    KR_ACLFLOW_DBG_NEW_LIST_LEN = 15,
    KR_ACLFLOW_DBG_HELPER_NTFY = 16,
    KR_ACLFLOW_DBG_GEN_CHANGED = 17,
    KR_ACLFLOW_DBG_GEN_FOUND = 18,
    KR_ACLFLOW_DBG_KEYED = 19,
    KR_ACLFLOW_DBG_SEARCH_CYCLES = 20,
    KR_ACLFLOW_DBG_SEARCH_MAX = 21,
    KR_ACLFLOW_DBG_CALL_CYCLES = 22,
    KR_ACLFLOW_DBG_CALL_MAX = 23,
};

// The flow key; its byte form is the contract's 48-byte kr_aclflow_ctx_t.
struct kr_aclflow_ctx_t {
    uint8_t srcip6[16];        // IPv6, only ever read from a cookie
    uint8_t dstip6[16];
    uint32_t srcip;            // IPv4 (host order)
    uint32_t dstip;
    uint16_t srcport;
    uint16_t dstport;
    uint16_t proto;
    uint16_t ltl;
    uint16_t ether_type;
    uint8_t srcmac[6];
    uint8_t dstmac[6];
    uint8_t dir;               // KR_ACLFLOW_INGRESS / EGRESS
    uint8_t action;            // KR_ACLFLOW_PERMIT / DENY
    uint8_t flow_type;         // KR_ACLFLOW_L2 / IPV4 / IPV6
};
void kr_aclflow_ctx_encode(const kr_aclflow_ctx_t *key, uint8_t out[KR_ACLFLOW_KEY_SIZE]);
void kr_aclflow_ctx_decode(const uint8_t in[KR_ACLFLOW_KEY_SIZE], kr_aclflow_ctx_t *key);

// A flow entry, from the pool "aclflow".
struct kr_aclfe_t {
    kr_aclfe_t *next;
    kr_aclfe_t **prev;         // the predecessor's next, or the bucket's head
    kr_aclfe_t *nf_next;
    kr_aclfe_t *rm_next;       // a local batch of entries being removed
    uint32_t on_new_list;      // atomic word: read by walkers under a bucket lock
    uint32_t leaving;          // being freed: the new-flow list drops it
    uint32_t if_index;
    kr_aclflow_ctx_t flow;
    uint64_t total_packets;
    uint64_t curr_packets;
    vmk_Lock lock;
    uint64_t update_time;
};
static_assert(sizeof(kr_aclfe_t) <= KR_ACLFLOW_ENTRY_SIZE);

struct kr_aclflow_bucket_t {
    kr_aclfe_t *head;
    vmk_Lock lock;
    uint32_t count;
    uint32_t gen;
};
static_assert(sizeof(kr_aclflow_bucket_t) * KR_ACLFLOW_BUCKETS == 196608);

// The limits: logging is on while acllog_disable is 0.
struct kr_aclflow_cfg_t {
    uint16_t acllog_disable;
    uint16_t max_allow_flows;
    uint16_t max_deny_flows;
};
extern kr_aclflow_cfg_t aclflow_cfg;
// Logging on: read per hit by the port-ACL stages.
bool kr_aclflow_enabled(void);

// ---- Start and stop --------------------------------------------------------------------------------

// 0; 22 when the heap cannot be made, 12 for a later step (undone).
int kr_aclflow_init(void);
int kr_aclflow_exit(void);

// ---- The logging path --------------------------------------------------------------------------------

// Counts the packets of the list that 'ctx' heads to its flow, creating the
// flow when new: 0, also when no flow could be made (counted); 22 without
// context or key.
uint32_t kr_aclflow_process(kr_packet_ctx_t *ctx, uint8_t action, uint8_t dir, uint8_t flow_type, uint32_t ltl);
uint32_t kr_aclflow_get_ctx(kr_packet_ctx_t *ctx, uint8_t action, uint8_t dir, uint8_t flow_type, uint32_t ltl,
                            kr_aclflow_ctx_t *key);
// CRC-16/MODBUS over the key's 20-byte hash buffer: 0, 22 unknown type.
uint32_t kr_aclflow_compute_hash(const kr_aclflow_ctx_t *key, uint16_t *hash);
// The CRC-16/MODBUS of any bytes (the table's own function).
uint16_t kr_aclflow_crc16(const uint8_t *data, uint32_t len);
// 1 when the keys name the same flow.
uint32_t kr_aclflow_compare(const kr_aclflow_ctx_t *a, const kr_aclflow_ctx_t *b);
uint32_t kr_aclflow_setup(const kr_aclflow_ctx_t *key, uint32_t bucket, uint32_t packets, uint32_t gen,
                          kr_aclfe_t **out);
uint32_t kr_aclfe_alloc(kr_aclfe_t **out, uint8_t action);
uint32_t kr_aclfe_free(kr_aclfe_t *fe, uint8_t action);
uint32_t kr_aclflow_getifindex(uint32_t ltl, uint32_t *if_index);
// Clears the agent's ACL-log counters through its helper: 0, or 12.
uint32_t kr_ntfy_clear_dbgstats(void);

// ---- Operations ------------------------------------------------------------------------------------

uint32_t kr_get_aclflow_stats(uint32_t arg, uint8_t *out);                                     // 650
uint32_t kr_flush_aclflows(uint32_t arg);                                                      // 651
uint32_t kr_get_aclflows_detail(uint32_t arg, const uint8_t *req, uint8_t *reply);            // 652
uint32_t kr_get_aclflows_active(uint32_t arg, const uint8_t *req, uint8_t *reply);            // 653
uint32_t kr_get_aclflows_new(uint32_t arg, const uint8_t *req, uint8_t *reply);               // 654
uint32_t kr_set_acllog_config(uint32_t arg, const uint8_t *cfg);                              // 666
uint32_t kr_get_acllog_config(uint32_t arg, uint8_t *out);                                    // 667
uint32_t kr_get_aclflow_dbgstats(uint32_t arg, uint8_t *out);                                  // 668
uint32_t kr_clear_aclflow_dbgstats(uint32_t arg);                                              // 669
uint32_t kr_update_acllog_dbgstats(uint32_t arg, const uint8_t *in);                          // 683
uint32_t kr_clear_acllog_dbgstats(uint32_t arg);                                               // 684
uint32_t kr_get_acllog_dbgstats(uint32_t arg, uint8_t *out);                                   // 685
// The probe of 653 over its request (the operation's body).
uint32_t kr_aclflow_query_clear(const uint8_t *req, uint8_t *reply);

// ---- Helper notifications -------------------------------------------------------------------------------

extern kr_mempool_t *kr_helper_ntfymsg_pool;
// 0; 0xFFFFFFFF when the pool "DP Helper NTFY" cannot be made.
uint32_t kr_init_helper_ntfy_pool(void);
uint32_t kr_clean_helper_ntfy_pool(void);
// A zero-filled message with its magic: 0, or 0xFFFFFFFF (out null).
uint32_t kr_alloc_helper_ntfymsg(uint8_t **out);
// Writes the 272 bytes to the agent's device 0: 0, or 0xFFFFFFFF.
uint32_t kr_send_helper_ntfymsg(uint8_t *msg);
uint32_t kr_free_helper_ntfymsg(uint8_t *msg);
