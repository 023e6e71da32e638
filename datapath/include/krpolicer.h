// The two-bucket token-bucket policer: a committed and a peak bucket, filled
// by a periodic timer, that judge a packet or a whole packet list as conform,
// exceed or violate and count what they judged. QoS gives every policed class
// of an instance one; the DHCP snooping and ARP inspection rate limits use the
// same record with rates and a period of their own.
//
// Locking: each bucket's lock (rank 5, in the data path's lock class) guards
// its tokens, fills, sizes and totals; the packet path and the refill timer
// take it for a few reads and writes, never while holding another lock of a
// higher rank. kr_police_bucket_stop waits for a refill that is running, so
// the caller may free the record as soon as it returns.
#pragma once

#include <cstdint>

#include "kr_platform.h"
#include "vmkapi.h"

struct kr_packet_ctx_t;

extern uint32_t kr_debug_print_krpolicer;

// 'flags' bit 1: byte mode (a packet costs its length); clear: packet mode.
constexpr uint8_t KR_POLICE_BYTE_MODE = 0x02;

// The refill period of QoS policers and the ticks a second it makes.
constexpr uint32_t KR_QOS_POLICER_TICK_US = 20000;
constexpr uint32_t KR_QOS_POLICER_TICKS_PER_SEC = 50;

// Verdicts.
enum : uint32_t {
    KR_POLICE_CONFORM = 0,
    KR_POLICE_EXCEED = 1,
    KR_POLICE_VIOLATE = 2,
};

// Rate units of a policer node (tokens per tick) and burst units (bucket size).
enum : uint32_t {
    KR_QOS_RATE_PERCENT = 1,
    KR_QOS_RATE_TIME = 2,
    KR_QOS_RATE_BPS = 3,
    KR_QOS_RATE_PPS = 4,
};
enum : uint32_t {
    KR_QOS_BURST_NONE = 0,
    KR_QOS_BURST_BYTES = 1,
    KR_QOS_BURST_PACKETS = 2,
    KR_QOS_BURST_USEC = 3,
    KR_QOS_BURST_PERCENT = 4,
};

struct kr_police_bucket_t {
    kr_timer_handle_t timer;   // null when not started
    vmk_Lock lock;
    uint8_t flags;
    uint64_t fill1;            // committed tokens per tick
    uint64_t fill2;            // peak tokens per tick
    uint64_t max1;
    uint64_t max2;
    uint64_t tokens1;
    uint64_t tokens2;
    uint64_t conform_bytes;
    uint64_t conform_pkts;
    uint64_t exceed_bytes;
    uint64_t exceed_pkts;
    uint64_t violate_bytes;
    uint64_t violate_pkts;
};

// Creates the lock, fills both buckets to their sizes and starts the refill
// timer with 'period_us' (the name is not kept). 0, or -1 when the lock
// cannot be made (the timer's own failure is not checked: a bucket without
// timer never refills).
int kr_police_bucket_start(kr_police_bucket_t *bucket, uint32_t period_us, const char *timer_name);
// Cancels the timer, waiting for a refill that is running, and destroys the
// lock. The caller frees the record. Must not be called holding a spin lock.
void kr_police_bucket_stop(kr_police_bucket_t *bucket);

// Tokens per tick of 'rate' in 'unit' on a port of 'speed' Mbps.
uint64_t kr_qos_rate_to_tokens(uint32_t speed, uint64_t rate, uint32_t unit);
// The bucket size of 'burst' in 'unit', given the tokens per tick of the bucket.
uint64_t kr_qos_size_to_tokens(uint32_t speed, uint64_t burst, uint32_t unit, uint64_t tokens_per_tick);

// Fills and sizes of both buckets from a policer node's body (the 72 bytes
// from node byte 4: rates, bursts and their units) for a port of 'speed'
// Mbps, under the bucket's lock; tokens and totals stay. Nothing when either
// pointer is null.
void kr_qos_init_bucket(kr_police_bucket_t *bucket, uint32_t speed, const uint8_t *policer_body);

// The refill, one tick: each bucket gains its fill up to its size. The timer
// runs it; 'arg' is the bucket.
void kr_bucket_to(void *arg);
// One bucket's tokens after a tick: never past 'max', also where the sum
// would wrap.
constexpr uint64_t kr_police_refill(uint64_t tokens, uint64_t fill, uint64_t max)
{
    return tokens >= max || fill >= max - tokens ? max : tokens + fill;
}

// Judges one packet (its length, or one token in packet mode) or a whole list
// (its byte total or packet count, on the list's head context). Supervisor
// link and beacon frames and IPv4 UDP to port 4785 conform without a charge.
uint32_t kr_police(kr_packet_ctx_t *ctx, kr_police_bucket_t *bucket);
uint32_t kr_police_list(kr_packet_ctx_t *head, kr_police_bucket_t *bucket);
