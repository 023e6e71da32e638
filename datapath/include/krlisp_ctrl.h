// The LISP control notifications to the agent (type 15), the agent's cache
// operation (op 441), and the rate limiter of SMRs and packet-too-big
// messages with its ageing (op 538).
//
// Every notification payload is built, sent and freed at once; the limiter
// is 19 buckets of entries from the heap "lispdb", each bucket under its own
// reader/writer lock. Addresses are host-order numbers throughout.
#pragma once

#include <cstdint>

// Log classes: 0x80 errors, 0x10 traces.
extern uint32_t kr_debug_print_krlisp_control;
extern uint32_t kr_debug_print_krlispdb;

constexpr uint32_t KR_LISP_NOTIFY_TYPE = 15;
constexpr uint32_t KR_LISP_NOTIFY_SHORT = 60;   // one-record messages
constexpr uint32_t KR_LISP_NOTIFY_SMR = 80;
enum : uint32_t {
    KR_LISP_MSG_REGISTER = 1,
    KR_LISP_MSG_DEREGISTER = 2,
    KR_LISP_MSG_SUBSCRIBE = 3,
    KR_LISP_MSG_UNSUBSCRIBE = 4,
    KR_LISP_MSG_SMR_REMOTE = 7,
    KR_LISP_MSG_SMR = 8,
};

// Op 441's message: five u32 (little-endian): operation, EID, mask length,
// action, locator.
constexpr uint32_t KR_LISP_CACHE_OP_SIZE = 20;
enum : uint32_t {
    KR_LISP_CACHE_ADD = 1,
    KR_LISP_CACHE_DEL = 2,
    KR_LISP_CACHE_DEL_ALL_REMOTE = 3,
    KR_LISP_CACHE_DEL_DYN_EID = 4,
};
enum : uint32_t { KR_LISP_ACTION_ENCAP = 1, KR_LISP_ACTION_NATIVE = 2 };

// op 0 registers, anything else deregisters.
void kr_lisp_register_ipv4_eid(uint32_t op, uint32_t eid, uint32_t rloc);
// op 0 subscribes, anything else unsubscribes; local_eid is the trigger or 0.
void kr_lisp_ipv4_cache_subscribe(uint32_t op, uint32_t eid, uint32_t local_eid);
// Type 7 when remote_pkt is non-zero, else 8.
void kr_lisp_send_ipv4_smr(uint32_t local_rloc, uint32_t remote_rloc, uint32_t local_eid, uint32_t remote_eid,
                           uint32_t remote_pkt);

// Op 441: 0 once handed to the map cache, 0xFFFFFFFF without a message.
uint32_t kr_lisp_process_cache_op(uint32_t arg, const void *msg);

// ---- The rate limiter ----------------------------------------------------------------------

constexpr uint32_t KR_LISPDB_BUCKETS = 19;
constexpr uint32_t KR_LISPDB_AGE_SECS = 15;
constexpr uint32_t KR_LISPDB_HEAP_MIN = 20480;
constexpr uint32_t KR_LISPDB_HEAP_MAX = 102400;
constexpr uint32_t KR_LISPDB_RANK = 4;
enum : uint32_t { KR_LISPDB_SMR = 0, KR_LISPDB_PKTTOOBIG = 1 };

struct kr_lispdb_rl_entry {
    kr_lispdb_rl_entry *next;
    kr_lispdb_rl_entry **pprev;
    uint32_t type;
    uint32_t local_eid;
    uint32_t remote_rloc;
    uint32_t created;
};

// Sends the SMR unless the pair (local EID, remote locator) of type SMR is
// recorded, and records it; 0 when sent, 1 when suppressed.
uint32_t kr_lisp_db_send_ratelimited_smr(uint32_t local_rloc, uint32_t remote_rloc, uint32_t local_eid,
                                         uint32_t remote_eid, uint32_t remote_pkt);
// 1 when the pair of type PKTTOOBIG is recorded (the caller must not send);
// else records it and gives 0 (the caller sends).
uint32_t kr_lisp_db_ratelimit_pkttoobig(uint32_t local_eid, uint32_t remote_rloc);

// 1 and the entry in *out when present, else 0 (also without 'out'). Takes
// the bucket's read lock unless lock_held.
int kr_lispdb_get_rl_entry(uint32_t local_eid, uint32_t remote_rloc, uint32_t type, kr_lispdb_rl_entry **out,
                           int lock_held);
// Records the pair unless present or the heap is full. 0.
int kr_lispdb_add_rl_entry(uint32_t local_eid, uint32_t remote_rloc, uint32_t type);
// Op 538: frees every entry more than 15 seconds old. 0.
uint32_t kr_lispdb_rl_ager(uint32_t arg);

// 0, or -1 when the heap cannot be made.
int kr_lispdb_init(void);
int kr_lispdb_exit(void);
