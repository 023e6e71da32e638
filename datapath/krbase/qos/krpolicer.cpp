// The token-bucket policer: conversions of a policer node's rates and bursts
// into tokens, the refill tick, and the verdicts on a packet or a list.
#include "krpolicer.h"

#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"
#include "krpacket.h"
#include "krport_ingress.h"
#include "krqos_table.h"

uint32_t kr_debug_print_krpolicer = KR_DEBUG_DEFAULT;

#define POL_ERR(...) KR_LOG(kr_debug_print_krpolicer, KR_LVL_LOG, __VA_ARGS__)
#define POL_TRACE(...) KR_LOG(kr_debug_print_krpolicer, KR_LVL_DEBUG, __VA_ARGS__)
// Logs under the QoS table's debug mask, not this file's, so the conversions' errors follow that
// table's log setting.
#define QOSTBL_ERR(...) KR_LOG(kr_debug_print_krqostable, KR_LVL_LOG, __VA_ARGS__)

static constexpr uint32_t KR_POLICER_LOCK_RANK = 5;
static constexpr uint16_t SNAP_PID_AIPC = 0x0120;
static constexpr uint16_t SNAP_PID_BEACON = 0x0132;
static constexpr uint8_t IPPROTO_UDP_NUM = 17;

// ---- Tokens from rates and bursts ------------------------------------------------------------

// The port's bytes per second over 8, as the supervisor's percentages expect:
// the product is kept to 32 bits.
static uint64_t percent_base(uint32_t speed) { return (uint64_t)(uint32_t)(speed * 10000u) / 8; }

// Gives the tokens one refill tick adds. The divisions drop fractions, so a rate too small for one
// token per tick gives 0, as do the time unit and an unknown one.
uint64_t kr_qos_rate_to_tokens(uint32_t speed, uint64_t rate, uint32_t unit)
{
    switch (unit) {
    case KR_QOS_RATE_PERCENT:
        // Multiplying before dividing by the ticks keeps the precision. With speed 1000 and rate
        // 10 the base is 10,000,000 / 8 = 1,250,000, and 12,500,000 is then split over the ticks
        // of a second.
        return percent_base(speed) * rate / KR_QOS_POLICER_TICKS_PER_SEC;
    case KR_QOS_RATE_TIME:
        QOSTBL_ERR("QOSTABLE_INTERNAL_ERR %s: rate to token - Policer being configured with TIME spec - not supported %ld",
                   __func__, (long)rate);
        return 0;
    case KR_QOS_RATE_BPS:
        return rate / (8 * KR_QOS_POLICER_TICKS_PER_SEC);
    case KR_QOS_RATE_PPS:
        return rate / KR_QOS_POLICER_TICKS_PER_SEC;
    default:
        return 0;
    }
}

uint64_t kr_qos_size_to_tokens(uint32_t speed, uint64_t burst, uint32_t unit, uint64_t tokens_per_tick)
{
    switch (unit) {
    case KR_QOS_BURST_BYTES:
    case KR_QOS_BURST_PACKETS:
        return burst;
    case KR_QOS_BURST_USEC:
        // Whole ticks of burst, at least one, times the refill per tick. At 500 tokens per tick, a
        // burst of two and a half ticks gives 1000, and one shorter than a tick, even 0, gives
        // 500.
        return (burst >= KR_QOS_POLICER_TICK_US ? burst / KR_QOS_POLICER_TICK_US : 1) * tokens_per_tick;
    case KR_QOS_BURST_PERCENT:
        return percent_base(speed) * burst / KR_QOS_POLICER_TICKS_PER_SEC;
    default:
        return 0;
    }
}

// Sets the refill and the ceiling of both buckets but not their current tokens. It must run before
// kr_police_bucket_start, which fills the buckets up to these ceilings; at that point the lock
// pointer has to be null, as it is tested here.
void kr_qos_init_bucket(kr_police_bucket_t *bucket, uint32_t speed, const uint8_t *body)
{
    if (bucket == nullptr || body == nullptr) return;
    const uint32_t rate_unit = kr_get_le32(body + KR_QOS_PLC_RATE_UNIT);
    const uint32_t burst_unit = kr_get_le32(body + KR_QOS_PLC_BURST_UNIT);
    const uint64_t fill1 = kr_qos_rate_to_tokens(speed, kr_get_le64(body + KR_QOS_PLC_CIR), rate_unit);
    const uint64_t fill2 = kr_qos_rate_to_tokens(speed, kr_get_le64(body + KR_QOS_PLC_PIR), rate_unit);
    // The fills come first because a burst given in microseconds is measured in them.
    const uint64_t max1 = kr_qos_size_to_tokens(speed, kr_get_le64(body + KR_QOS_PLC_BC), burst_unit, fill1);
    const uint64_t max2 = kr_qos_size_to_tokens(speed, kr_get_le64(body + KR_QOS_PLC_BE), burst_unit, fill2);
    // The refill reads these while a speed change rewrites them.
    if (bucket->lock != nullptr) vmk_SpinlockLock(bucket->lock);
    bucket->fill1 = fill1;
    bucket->fill2 = fill2;
    bucket->max1 = max1;
    bucket->max2 = max2;
    if (bucket->lock != nullptr) vmk_SpinlockUnlock(bucket->lock);
}

// ---- Start, stop, refill ----------------------------------------------------------------------

void kr_bucket_to(void *arg)
{
    kr_police_bucket_t *b = static_cast<kr_police_bucket_t *>(arg);
    vmk_SpinlockLock(b->lock);
    b->tokens1 = kr_police_refill(b->tokens1, b->fill1, b->max1);
    b->tokens2 = kr_police_refill(b->tokens2, b->fill2, b->max2);
    // Copied under the lock so that the trace can run after it is released.
    const uint64_t fill1 = b->fill1, tokens1 = b->tokens1;
    vmk_SpinlockUnlock(b->lock);
    POL_TRACE("filling bucket %llu now %llu", (unsigned long long)fill1, (unsigned long long)tokens1);
}

// Creates the lock before arming the timer, since kr_bucket_to takes it without a null test. On -1
// there is neither lock nor timer, and the tokens are untouched.
int kr_police_bucket_start(kr_police_bucket_t *bucket, uint32_t period_us, const char *timer_name)
{
    if (kr_bd_lock_create(&bucket->lock, "kr_police_bucket_start", VMK_SPINLOCK, KR_POLICER_LOCK_RANK) != 0) {
        bucket->lock = nullptr;
        return -1;
    }
    // Both buckets start full, so a first burst up to the ceilings conforms. No lock is needed
    // while the timer is not yet running.
    bucket->tokens1 = bucket->max1;
    bucket->tokens2 = bucket->max2;
    kr_timer_handle_t t = kr_platform_timer_start_periodic(kr_bucket_to, bucket, period_us, timer_name);
    // A failed timer is kept as null, which the stop reads as nothing to cancel; the return value
    // is still 0.
    bucket->timer = t == KR_TIMER_FAILED ? nullptr : t;
    return 0;
}

// The timer goes before the lock that its callback takes. Clearing both pointers makes a second
// stop harmless, but no verdict may be in progress or follow, as those take the lock untested.
void kr_police_bucket_stop(kr_police_bucket_t *bucket)
{
    if (bucket->timer != nullptr) kr_platform_timer_cancel(bucket->timer);
    bucket->timer = nullptr;
    if (bucket->lock != nullptr) vmk_SpinlockDestroy(bucket->lock);
    bucket->lock = nullptr;
}

// ---- Verdicts ---------------------------------------------------------------------------------------

// Control frames between the host and the supervisor are never policed.
static bool exempt(kr_packet_ctx_t *ctx)
{
    if (ctx->l2_encap == KR_L2_ENCAP_SNAP_OWN && (ctx->ethertype == SNAP_PID_AIPC || ctx->ethertype == SNAP_PID_BEACON))
        return true;
    if (ctx->platform_pkt == nullptr) return false;
    // Headers are requested in steps, so the layer 4 ones are decoded just for IPv4 UDP packets. A
    // packet whose headers cannot be had is policed like any other.
    if (kr_packet_request_headers(ctx, 0x80) == 0) return false;
    if (ctx->l3_valid != KR_L3_VALID_IPV4 || ctx->ip_proto != IPPROTO_UDP_NUM) return false;
    if (kr_packet_request_headers(ctx, 0x400) == 0) return false;
    return ctx->l4_valid == KR_L4_VALID_TCP_UDP && ctx->l4_dport == KR_L3_CTRL_UDP_PORT;
}

// Charges 'cost' to both buckets, peak first, and adds the traffic to the
// verdict's totals. Under the bucket's lock.
static uint32_t charge(kr_police_bucket_t *b, uint64_t cost, uint64_t bytes, uint64_t pkts)
{
    bool violate = false, exceed = false;
    // A cost equal to the tokens left still fits; a larger one empties the bucket. With 2000 peak
    // and 1000 committed tokens, a cost of 1500 leaves 500 and 0 and the verdict is EXCEED.
    if (cost > b->tokens2) {
        b->tokens2 = 0;
        violate = true;
    } else {
        b->tokens2 -= cost;
    }
    if (cost > b->tokens1) {
        b->tokens1 = 0;
        exceed = true;
    } else {
        b->tokens1 -= cost;
    }
    // Violation outranks excess, so traffic short in both buckets is counted once, as violating.
    if (violate) {
        b->violate_bytes += bytes;
        b->violate_pkts += pkts;
        return KR_POLICE_VIOLATE;
    }
    if (exceed) {
        b->exceed_bytes += bytes;
        b->exceed_pkts += pkts;
        return KR_POLICE_EXCEED;
    }
    b->conform_bytes += bytes;
    b->conform_pkts += pkts;
    return KR_POLICE_CONFORM;
}

static void trace_verdict(uint32_t v)
{
    POL_TRACE("%s", v == KR_POLICE_VIOLATE  ? "policer returning VIOLATE"
                    : v == KR_POLICE_EXCEED ? "policer returning EXCEED"
                                            : "policer returning CONFORM");
}

// An exempt packet returns before the lock, using no tokens and adding to no totals. Others need a
// started bucket.
uint32_t kr_police(kr_packet_ctx_t *ctx, kr_police_bucket_t *bucket)
{
    if (exempt(ctx)) {
        POL_TRACE("policer returning CONFORM for AIPC pkt");
        return KR_POLICE_CONFORM;
    }
    vmk_SpinlockLock(bucket->lock);
    // The mode changes the cost alone; the totals take both bytes and packets either way.
    const uint64_t cost = (bucket->flags & KR_POLICE_BYTE_MODE) != 0 ? ctx->length : 1;
    const uint32_t v = charge(bucket, cost, ctx->length, 1);
    vmk_SpinlockUnlock(bucket->lock);
    trace_verdict(v);
    return v;
}

// One verdict covers the whole list, and the head alone decides the exemption.
uint32_t kr_police_list(kr_packet_ctx_t *head, kr_police_bucket_t *bucket)
{
    if (exempt(head)) {
        POL_TRACE("policer returning CONFORM for AIPC pkt");
        return KR_POLICE_CONFORM;
    }
    vmk_SpinlockLock(bucket->lock);
    // A list of 32 packets and 48000 bytes costs 48000 tokens in byte mode and 32 otherwise. It is
    // never split: with 20 tokens left in packet mode, all 32 packets get the worse verdict.
    const uint64_t cost = (bucket->flags & KR_POLICE_BYTE_MODE) != 0 ? head->list_bytes : head->list_pkts;
    const uint32_t v = charge(bucket, cost, head->list_bytes, head->list_pkts);
    vmk_SpinlockUnlock(bucket->lock);
    trace_verdict(v);
    return v;
}
