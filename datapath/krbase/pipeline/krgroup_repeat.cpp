// A run of one flow's frames in the scheduler's first pass: the frames that
// join the group the run's first frame joined without a parse or search of
// their own. Apart from the rest of grouping, so that neither changes what
// the compiler inlines into the other.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kr_platform_pkt.h"
#include "krdecode_quick.h"
#include "krgroup.h"
#include "krparse.h"
#include "krsched.h"

namespace {

// The group and first frame of a run.
struct repeat_t {
    kr_packet_ctx_t *group;
    const uint8_t *frame;
    uint32_t length;
    uint32_t mapped;
};

// 1 when 'pkt' joined the run's group.
[[gnu::always_inline]] inline bool repeat_join(const repeat_t &run, vmk_PktHandle *pkt)
{
    if (!kr_platform_untagged_quiet(pkt) || kr_platform_packet_length(pkt) != run.length) return false;
    if (std::min<uint32_t>(kr_platform_packet_mapped_length(pkt), 0xFFFF) != run.mapped) return false;
    if ((kr_debug_print_krvlan & KR_LVL_DEBUG) != 0 || kr_sched_logging()) return false;
    if (kr_sched_ctl(kr_sched_control.match_enabled) == 0) return false;
    // The bytes the one-pass decode reads, as words.
    static_assert(KR_QUICK_HDR_LEN == 34);
    const uint8_t *a = kr_platform_packet_data_header(pkt);
    auto differs = [&](size_t at) __attribute__((always_inline)) {
        uint64_t x, y;
        memcpy(&x, a + at, 8);
        memcpy(&y, run.frame + at, 8);
        return x ^ y;
    };
    uint16_t xe, ye;
    memcpy(&xe, a + 32, 2);
    memcpy(&ye, run.frame + 32, 2);
    if ((differs(0) | differs(8) | differs(16) | differs(24) | (uint16_t)(xe ^ ye)) != 0) return false;
    kr_sched_count(KR_STAT_CTX_REUSED);
    kr_platform_pktlist_enqueue(run.group->pktlist, pkt, nullptr);
    run.group->list_pkts++;
    run.group->list_bytes += run.length;
    kr_sched_count(KR_STAT_COMPLETE_TAIL_MATCH);
    return true;
}

}  // namespace

vmk_PktHandle *kr_sched_repeat_run(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, kr_packet_ctx_t *tail,
                                   vmk_PktList input)
{
    vmk_PktHandle *next = kr_platform_pktlist_dequeue(input, nullptr);
    if (next == nullptr || tail == nullptr) return next;
    // The match reads no decoded field past the first bytes (nor the frame's
    // bytes themselves), and the header pointers are the group's already.
    if (!kr_sched_run_may_follow(tail)) return next;
    // The search offers a frame to the complete tail first: when the tail
    // matches the frame, the tail is the group that took it.
    if (kr_sched_match_context(ctx, tail) == 0) return next;
    const repeat_t run{tail, kr_platform_packet_data_header(pkt), ctx->length, ctx->mapped_len};
    while (repeat_join(run, next))
        if ((next = kr_platform_pktlist_dequeue(input, nullptr)) == nullptr) break;
    return next;
}
