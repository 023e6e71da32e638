// The cost of a capture filter per frame: the data path's evaluator for no
// filter, one term and five terms, over the capture fixture's frames and over
// a frame that every term reads to the end, against libpcap's BPF filter for
// the same terms measured in the same run.
//
// Five terms, as sorvin compiles them:
//   src host 10.1.1.1 dst port 53 ip proto 17 ether proto 2048 greater 60
// (every term is evaluated; the first typed decides). The peer runs
//   ip src host 10.1.1.1 and udp dst port 53 and ip proto 17 and ether proto 2048 and greater 61
// which reads the same fields and, for the UDP frame to port 53, every term.
//
// "decoded": the context has its headers decoded already, as at the capture
// points of the frame path; "fresh": every evaluation decodes the headers the
// terms need. Reported: ns of thread CPU time per frame and the ratio to the
// peer (the median of repetitions when they are asked for). Figures are
// reported, never enforced.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krdatapath.h"
#include "krpacket.h"
#include "krpktcapture.h"
#include "krplatform_vmk.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

#ifdef KR_HAVE_PCAP
#include <pcap/pcap.h>
#endif

namespace {

void fail(const char *what)
{
    fprintf(stderr, "capture_filter_bench: %s failed\n", what);
    exit(1);
}

std::vector<std::vector<uint8_t>> g_frames;

void read_fixture()
{
    FILE *f = fopen(KR_CAPTURE_FIXTURE, "rb");
    if (f == nullptr) fail("reading " KR_CAPTURE_FIXTURE);
    std::vector<uint8_t> file;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + n);
    fclose(f);
    if (file.size() < 24 || kr_get_le32(file.data()) != 0xa1b2c3d4u) fail("the fixture's header");
    for (size_t pos = 24; pos + 16 <= file.size();) {
        uint32_t incl = kr_get_le32(&file[pos + 8]);
        if (pos + 16 + incl > file.size()) fail("the fixture's records");
        g_frames.emplace_back(file.begin() + (long)pos + 16, file.begin() + (long)(pos + 16 + incl));
        pos += 16 + incl;
    }
}

using Bytes = std::vector<uint8_t>;
Bytes code(uint16_t c) { return {(uint8_t)c, (uint8_t)(c >> 8)}; }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kOneTerm = cat({{10, 1, 1, 1}, code(32)});
const Bytes kFiveTerms = cat({{10, 1, 1, 1}, code(32), code(53), code(42), {17}, code(47), code(0x0800), code(48),
                              {60, 0, 0, 0}, code(53)});

void set_filter(const char *text, const Bytes &stream)
{
    std::string t = text;
    uint32_t n = (uint32_t)t.size() + 1;
    if (kr_set_filter_string(1, reinterpret_cast<uint8_t *>(t.data()), &n) != 0) fail("the filter text");
    Bytes s = stream;
    s.push_back(0);
    n = (uint32_t)stream.size();
    if (kr_set_packet_filter(1, s.data(), &n) != 0) fail("the filter stream");
}

// One context per frame, held for the whole run.
std::vector<kr_packet_ctx_t *> contexts(const std::vector<Bytes> &frames)
{
    std::vector<kr_packet_ctx_t *> out;
    for (const Bytes &f : frames) {
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        if (pkt == nullptr || ctx == nullptr) fail("a context");
        kr_packet_setup_context(ctx, pkt, 50);
        memcpy(ctx->dmac, f.data(), 6);
        memcpy(ctx->smac, f.data() + 6, 6);
        out.push_back(ctx);
    }
    return out;
}

enum Filter { kNone, kOne, kFive };
enum Frames { kMix, kFullMatch };

void evaluator(benchmark::State &state, Filter filter, Frames which, bool fresh)
{
    static const char *texts[] = {"Unspecified", "src host 10.1.1.1",
                                  "src host 10.1.1.1 dst port 53 ip proto 17 ether proto 2048 greater 60"};
    set_filter(texts[filter], filter == kFive ? kFiveTerms : kOneTerm);
    std::vector<Bytes> frames = which == kMix ? g_frames : std::vector<Bytes>{g_frames[0]};
    std::vector<kr_packet_ctx_t *> ctxs = contexts(frames);
    int64_t kept = 0;
    for (auto _ : state) {
        for (kr_packet_ctx_t *ctx : ctxs) {
            if (fresh) ctx->hdrs_parsed = 0;
            kept += prefix_evaluation(1, ctx) == 1;
        }
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations() * (int64_t)ctxs.size());
    for (kr_packet_ctx_t *ctx : ctxs) {
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
    }
    if (filter == kFive && which == kFullMatch && kept != state.iterations()) {
        fprintf(stderr, "capture_filter_bench: the five terms refused the frame they all match\n");
        exit(1);
    }
}

#ifdef KR_HAVE_PCAP
void bpf(benchmark::State &state, Filter filter, Frames which)
{
    static const char *exprs[] = {"", "ip src host 10.1.1.1",
                                  "ip src host 10.1.1.1 and udp dst port 53 and ip proto 17 and ether proto 2048 "
                                  "and greater 61"};
    pcap_t *p = pcap_open_dead(DLT_EN10MB, 65535);
    bpf_program prog;
    if (pcap_compile(p, &prog, exprs[filter], 1, PCAP_NETMASK_UNKNOWN) != 0) fail(pcap_geterr(p));
    std::vector<Bytes> frames = which == kMix ? g_frames : std::vector<Bytes>{g_frames[0]};
    std::vector<pcap_pkthdr> hdrs(frames.size());
    for (size_t i = 0; i < frames.size(); i++) hdrs[i].caplen = hdrs[i].len = (uint32_t)frames[i].size();
    int64_t kept = 0;
    for (auto _ : state)
        for (size_t i = 0; i < frames.size(); i++) kept += pcap_offline_filter(&prog, &hdrs[i], frames[i].data()) != 0;
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations() * (int64_t)frames.size());
    pcap_freecode(&prog);
    pcap_close(p);
}
#endif

// ns of CPU time per frame of each run, and the ratio of each of the data
// path's cases to the peer's case of the same filter and frames.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // One figure per case: the run itself, or the median of its repetitions.
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            auto it = r.counters.find("items_per_second");
            double ns = it != r.counters.end() && it->second.value > 0 ? 1e9 / it->second.value : 0;
            ns_[r.run_name.str()] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\nns of CPU time per frame, and the ratio to libpcap's filter of the same terms:\n");
        for (const auto &[name, ns] : ns_) {
            if (name.rfind("evaluator/", 0) != 0) continue;
            std::string rest = name.substr(strlen("evaluator/"));
            std::string peer_name = "bpf/" + rest.substr(0, rest.rfind('/'));
            auto peer = ns_.find(peer_name);
            if (peer != ns_.end() && peer->second > 0)
                printf("  %-28s %8.1f ns   peer %8.1f ns   ratio %.2f\n", rest.c_str(), ns, peer->second, ns / peer->second);
            else
                printf("  %-28s %8.1f ns\n", rest.c_str(), ns);
        }
    }

private:
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char **argv)
{
    read_fixture();
    bench::dp_start({.program = "capture_filter_bench", .lock_domain = "capture filter bench", .ports = false,
                     .packets = true, .capture_filters = true});
    struct Case {
        const char *name;
        Filter filter;
        Frames frames;
    } cases[] = {{"none/mix", kNone, kMix},
                 {"one_term/mix", kOne, kMix},
                 {"five_terms/mix", kFive, kMix},
                 {"five_terms/full_match", kFive, kFullMatch}};
    for (const Case &c : cases) {
        for (bool fresh : {false, true}) {
            std::string name = std::string("evaluator/") + c.name + (fresh ? "/fresh" : "/decoded");
            benchmark::RegisterBenchmark(name.c_str(), evaluator, c.filter, c.frames, fresh)
                ->Unit(benchmark::kNanosecond);
        }
#ifdef KR_HAVE_PCAP
        benchmark::RegisterBenchmark((std::string("bpf/") + c.name).c_str(), bpf, c.filter, c.frames)
            ->Unit(benchmark::kNanosecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bench::dp_stop();
    return 0;
}
