// Encoding and decoding a long 32-bit array (a list of 16,000 entries, as a
// MAC list), per element, at a few sizes, so that the growth with the list's
// length shows; the supervisor peer's own encoder of the same array is the
// reference measured in the same run. Figures are reported, never enforced:
// the program fails only when an array does not decode back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "krheap.h"
#include "l2fm_codecs.h"
#include "sup_tlv.h"

namespace {

using clk = std::chrono::steady_clock;

// summary() has three result slots and fixed 1k, 4k and 16k column titles, so a change here must
// be carried there and to the Arg() values below.
const int sizes[] = {1000, 4000, 16000};

// rec points into block's storage. Moving a list_record keeps that pointer good, while a copy's
// rec would still point into the source's block.
struct list_record {
    std::vector<uint8_t> block;
    l2fm_move_l2ft_entries_req_msg_t *rec;
};

list_record make_list(uint32_t n)
{
    list_record l;
    // The zero fill gives the fields not set below a known value, which the whole-block comparison
    // in round_trip() relies on.
    l.block.assign(sizeof(l2fm_move_l2ft_entries_req_msg_t) + n * sizeof(uint32_t), 0);
    l.rec = reinterpret_cast<l2fm_move_l2ft_entries_req_msg_t *>(l.block.data());
    l.rec->value_6 = 6;
    l.rec->num_vlans = n;
    // Every entry differs, so a lost or reordered one shows up in the comparison.
    for (uint32_t i = 0; i < n; i++) l.rec->vlans[i] = 0x00500000u + i;
    return l;
}

std::vector<uint8_t> encode(const list_record &l)
{
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    // With a null buffer and zero capacity the encoder provides the buffer from kr_agent_heap. The
    // caller owns it and must free it there.
    if (l2fm_move_l2ft_entries_req_msg_to_tlv(l.rec, &buf, &alloc, 0, &used, 0) != 0) std::abort();
    std::vector<uint8_t> out(buf, buf + used);
    kr_heap_free(kr_agent_heap, buf);
    return out;
}

void BM_Encode(benchmark::State &state)
{
    list_record l = make_list(uint32_t(state.range(0)));
    for (auto _ : state) {
        // Starting from an empty buffer each time keeps the cost of obtaining and growing it in
        // the measurement.
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        if (l2fm_move_l2ft_entries_req_msg_to_tlv(l.rec, &buf, &alloc, 0, &used, 0) != 0) std::abort();
        benchmark::DoNotOptimize(buf);
        kr_heap_free(kr_agent_heap, buf);
    }
    // The rate is elements times iterations over time, then inverted to seconds per element. With
    // 1000 elements at 2 us per iteration, that is 5e8 per second, shown as 2 ns.
    state.counters["per_element"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void BM_Decode(benchmark::State &state)
{
    list_record l = make_list(uint32_t(state.range(0)));
    // Encoded once outside the loop, so only decoding and freeing the result are timed.
    std::vector<uint8_t> a = encode(l);
    for (auto _ : state) {
        l2fm_move_l2ft_entries_req_msg_t *d = nullptr;
        if (l2fm_move_l2ft_entries_req_msg_to_struct(&d, a.data(), int32_t(a.size()), 0) != 0) std::abort();
        benchmark::DoNotOptimize(d);
        kr_heap_free(kr_agent_heap, d);
    }
    state.counters["per_element"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void BM_PeerEncode(benchmark::State &state)
{
    uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) {
        sup_peer::tlv_writer w;
        // The same values as make_list() sets, 6 and n, precede one element per entry.
        w.u32(6, 6).u32(26, 0).u32(3, n);
        for (uint32_t i = 0; i < n; i++) w.u32(10, 0x00500000u + i);
        sup_peer::bytes b = w.finish();
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["per_element"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

BENCHMARK(BM_Encode)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerEncode)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);

// The best of a few runs of 'fn', in ns per element.
template <class F>
double per_element(uint32_t n, F fn)
{
    // The minimum is kept because interruptions only ever lengthen a run.
    double best = 1e30;
    for (int run = 0; run < 5; run++) {
        auto t0 = clk::now();
        fn();
        double ns = std::chrono::duration<double, std::nano>(clk::now() - t0).count();
        if (ns < best) best = ns;
    }
    return best / n;
}

// A list decodes back to what was encoded, or the program fails.
bool round_trip(uint32_t n)
{
    list_record l = make_list(n);
    std::vector<uint8_t> a = encode(l);
    l2fm_move_l2ft_entries_req_msg_t *d = nullptr;
    // The comparison runs only after a successful decode and covers the header and all n entries.
    bool ok = l2fm_move_l2ft_entries_req_msg_to_struct(&d, a.data(), int32_t(a.size()), 0) == 0 &&
              std::memcmp(d, l.block.data(), l.block.size()) == 0;
    // Also reached when the comparison fails, so a mismatch does not leak the record.
    if (d != nullptr) kr_heap_free(kr_agent_heap, d);
    return ok;
}

void summary()
{
    double enc[3], dec[3], peer[3];
    for (int i = 0; i < 3; i++) {
        uint32_t n = uint32_t(sizes[i]);
        list_record l = make_list(n);
        std::vector<uint8_t> a = encode(l);
        // Unlike BM_Encode, this also times encode()'s copy into a vector.
        enc[i] = per_element(n, [&] { benchmark::DoNotOptimize(encode(l)); });
        dec[i] = per_element(n, [&] {
            // The decode result can be ignored because main() has already round-tripped each of
            // these sizes.
            l2fm_move_l2ft_entries_req_msg_t *d = nullptr;
            (void)l2fm_move_l2ft_entries_req_msg_to_struct(&d, a.data(), int32_t(a.size()), 0);
            kr_heap_free(kr_agent_heap, d);
        });
        peer[i] = per_element(n, [&] {
            sup_peer::tlv_writer w;
            w.u32(6, 6).u32(26, 0).u32(3, n);
            for (uint32_t k = 0; k < n; k++) w.u32(10, 0x00500000u + k);
            benchmark::DoNotOptimize(w.finish());
        });
    }
    std::printf("\nper element (ns, best of 5)    %10s %10s %10s   growth 16k/1k\n", "1k", "4k", "16k");
    // These are per-element times, so linear cost gives a growth near 1 and quadratic cost would
    // approach 16. For example, 5.0 ns at 1k and 7.5 ns at 16k print 1.50 and "(linear)".
    std::printf("  encode                       %10.1f %10.1f %10.1f   %.2f %s\n", enc[0], enc[1], enc[2],
                enc[2] / enc[0], enc[2] / enc[0] < 2 ? "(linear)" : "(NOT linear)");
    std::printf("  decode                       %10.1f %10.1f %10.1f   %.2f %s\n", dec[0], dec[1], dec[2],
                dec[2] / dec[0], dec[2] / dec[0] < 2 ? "(linear)" : "(NOT linear)");
    std::printf("  peer encode (reference)      %10.1f %10.1f %10.1f   %.2f\n", peer[0], peer[1], peer[2],
                peer[2] / peer[0]);
    std::printf("  encode / peer encode at 16k  %.1f\n", enc[2] / peer[2]);
}

}   // namespace

int main(int argc, char **argv)
{
    if (kr_heap_init() != 0 || kr_agent_heap_init() != 0) return 1;
    // Correctness is settled before anything is timed.
    for (int n : sizes)
        if (!round_trip(uint32_t(n))) {
            std::fprintf(stderr, "a list of %d entries did not decode back\n", n);
            return 1;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Needs the agent heap, so it must come before the teardown. It measures all sizes itself,
    // whatever benchmark filter was given.
    summary();
    kr_agent_heap_exit();
    kr_heap_exit(1);
    return 0;
}
