// The configuration cache's table rows at apply, in the agent's code against
// a running host's data path (through its character device):
//
// 1. A replay that moved members between port channels: the port-channel
//    row tears the data path's 8 channels of 4 members down and creates them
//    again, counters carried over.
// 2. A replay of 4,000 new segments into an empty cache (40 creation
//    batches), then one that leaves 1,000 of them out: the segment row marks
//    them and the static-MAC row's post-processing destroys them (10
//    destruction batches).
//
// Each as time and data-path calls (one bare data-path call measured in the
// same run as the unit), with the longest stretch the pass ran without a
// heartbeat check: a supervisor sees at most one second plus that between
// two heartbeats. Figures are reported, never enforced; --quick runs one
// round of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench_env.h"
#include "if_index.h"
#include "krdemux_api.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krpc_cfg_cache.h"
#include "krsegment_cache.h"

namespace {

constexpr uint32_t kCard = 5, kUplinks = 32, kChannels = 8, kPerChannel = 4, kBare = 20000;
constexpr uint32_t kNewSegments = 4000, kLeftOut = 1000, kFirstSwbd = 5000;
const uint8_t kSup[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};

uint64_t calls;
std::map<uint32_t, uint64_t> calls_of;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    calls_of[op]++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}

// The longest stretch between two heartbeat checks (or the pass's start and
// its first, its last and its end), in ms.
std::chrono::steady_clock::time_point last_check;
double longest_ms;

int timed_heartbeat_check(uint32_t *last)
{
    auto now = std::chrono::steady_clock::now();
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last_check).count());
    last_check = now;
    return kr_demux_check_n_send_dov_heartbeat(last);
}

struct pass_t {
    double ms = 0;
    uint64_t calls = 0;
    double longest_ms = 0;
};

template <typename F> pass_t measure(F &&f)
{
    calls = 0;
    calls_of.clear();
    longest_ms = 0;
    auto t0 = std::chrono::steady_clock::now();
    last_check = t0;
    f();
    auto t1 = std::chrono::steady_clock::now();
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(t1 - last_check).count());
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), calls, longest_ms};
}

if_index_t channel_if(uint32_t channel)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, channel);
    return i;
}

// Eight channels of four uplinks each; with 'swapped' the first member of
// channel 0 and of channel 1 change places.
void channel_table(kr_pc_cache_entry_t *t, bool swapped)
{
    kr_pc_tbl_init(t);
    for (uint32_t c = 0; c < kChannels; c++) {
        t[c].channel = 100 + c;
        t[c].ltl = KR_PC_FIRST_LTL + c;
        t[c].ifindex = t[c].global_ltl = channel_if(100 + c);
        for (uint32_t k = 0; k < kPerChannel; k++) {
            uint32_t m = 17 + kPerChannel * c + k;
            if (swapped && k == 0 && c < 2) m = 17 + kPerChannel * (1 - c);
            bmp32_set_bit(&t[c].sg_members[0], (int)(m - 17));
        }
    }
}

kr_segment_cfg_t segment(uint32_t n)
{
    kr_segment_cfg_t r{};
    r.swbd = kFirstSwbd + n;
    r.segment_id = 20000 + n;
    r.group_ip = 0xEF010000 + n;
    r.cfg_flags = 1;
    r.encap_mode = 1;
    r.flood_mode = 1;
    snprintf(r.name, sizeof r.name, "bench-seg-%u", (unsigned)n);
    return r;
}

bool replay_segments(kr_dov_cache_t *c, uint32_t count)
{
    for (uint32_t n = 0; n < count; n++) {
        kr_segment_cfg_t r = segment(n);
        if (kr_segment_cfg_set(c, &r, 2, KR_SEG_ADD) != 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const uint32_t rounds = quick ? 1 : 5;
    if (!bench::host_start({.program = "table_cache_apply_bench", .root = "tcache-bench", .card = kCard,
                            .uplinks = kUplinks, .uplinks_up = true, .dpa_call = counting_call, .rix = true,
                            .sup = kSup, .sup_state = KR_DOV_STATE_HB}))
        return 1;
    kr_dov_cache_control(1);
    dov_info *info = kr_dov_info_lookup(kSup);
    if (info == nullptr) {
        fprintf(stderr, "table_cache_apply_bench: no supervisor record\n");
        return 1;
    }
    kr_dov_cache_t *c = &info->cache;
    kr_segment_heartbeat_check = timed_heartbeat_check;
    const double bare = bench::bare_call_us(kBare);
    printf("bare data-path call (op 54): %.2f us\n", bare);

    // ---- Port channels.
    channel_table(c->temp_pc_cfg, false);
    kr_pc_cfg_apply_cache(c);   // the eight channels made once
    pass_t worst{}, sum{};
    for (uint32_t r = 0; r < rounds; r++) {
        channel_table(c->temp_pc_cfg, r % 2 == 0);
        pass_t p = measure([&] { kr_pc_cfg_apply_cache(c); });
        if (calls_of[KR_OP_CREATE_PORT] != kChannels) {
            fprintf(stderr, "table_cache_apply_bench: %llu channels created, not %u\n",
                    (unsigned long long)calls_of[KR_OP_CREATE_PORT], kChannels);
            return 1;
        }
        sum.ms += p.ms;
        sum.calls += p.calls;
        worst.ms = std::max(worst.ms, p.ms);
    }
    printf("port channels, a replay that moved members: %u channels of %u rebuilt in %.2f ms (longest %.2f ms), "
           "%.0f data-path calls (%.0f bare calls); no heartbeat check inside the row, so a supervisor waits at "
           "most 1 s + %.2f ms\n",
           kChannels, kPerChannel, sum.ms / rounds, worst.ms, (double)sum.calls / rounds,
           sum.ms / rounds * 1000 / bare, worst.ms);
    kr_pc_tbl_init(c->temp_pc_cfg);
    kr_pc_cfg_apply_cache(c);

    // ---- Segments.
    for (uint32_t r = 0; r < rounds; r++) {
        if (!replay_segments(c, kNewSegments)) {
            fprintf(stderr, "table_cache_apply_bench: the replay of %u segments was not stored\n", kNewSegments);
            return 1;
        }
        pass_t create = measure([&] { kr_segment_apply_cache(c); });
        const uint64_t create_batches = calls_of[KR_OP_CREATE_BD_BATCHED];
        if (!replay_segments(c, kNewSegments - kLeftOut)) {
            fprintf(stderr, "table_cache_apply_bench: the second replay was not stored\n");
            return 1;
        }
        pass_t destroy = measure([&] {
            kr_segment_apply_cache(c);
            kr_mac_apply_cache(c);
        });
        const uint64_t destroy_batches = calls_of[KR_OP_DESTROY_HWBD_FOR_SWBD_BATCHED];
        if (kr_int32_list_count(&c->segment) != kNewSegments - kLeftOut) {
            fprintf(stderr, "table_cache_apply_bench: %u segments cached after the second replay\n",
                    (unsigned)kr_int32_list_count(&c->segment));
            return 1;
        }
        printf("segments, round %u: %u created in %.1f ms, %llu data-path calls of which %llu batches (target %u), "
               "longest stretch without a heartbeat check %.1f ms\n",
               r + 1, kNewSegments, create.ms, (unsigned long long)create.calls, (unsigned long long)create_batches,
               kNewSegments / KR_SEGMENT_BATCH, create.longest_ms);
        printf("segments, round %u: %u kept and %u destroyed after the static-MAC row in %.1f ms, %llu data-path "
               "calls of which %llu batches (target %u), longest stretch without a heartbeat check %.1f ms\n",
               r + 1, kNewSegments - kLeftOut, kLeftOut, destroy.ms, (unsigned long long)destroy.calls,
               (unsigned long long)destroy_batches, kLeftOut / KR_SEGMENT_BATCH, destroy.longest_ms);
        const double gap = std::max(create.longest_ms, destroy.longest_ms);
        printf("heartbeat gap a supervisor can see: at most %.2f s (target 1.5 s): %s\n", 1.0 + gap / 1000,
               1.0 + gap / 1000 <= 1.5 ? "within" : "over");
        // Nothing replayed: every segment goes, for the next round.
        kr_segment_apply_cache(c);
        kr_mac_apply_cache(c);
    }
    kr_segment_heartbeat_check = kr_demux_check_n_send_dov_heartbeat;
    bench::host_stop();
    return 0;
}
