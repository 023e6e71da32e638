// The SRG answer for a record of 20 KiB: the module manager's handler reads
// the file below a private host root, checks its header, copies the record
// and encodes it one TLV per byte (about 100 KB), as it answers a supervisor
// (the send itself left out). The peer in the same run is the least that
// answer takes: the file read whole and the same array written by the
// supervisor test peer's own encoder. Reported, never enforced.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "krheap.h"
#include "krint32list.h"
#include "krmempool.h"
#include "krdov_switchover.h"
#include "krsrgagent.h"
#include "sup_tlv.h"

namespace {

const char *const DP_PATH = "/opt/velmora/r164/orvane/rix-r164/srg/srg-slc.sro";
constexpr uint32_t RECORD = 20 * 1024;
std::string root, file;
size_t answered = 0;

int path_call(uint32_t op, uint32_t, uint32_t, void *buf, uint32_t, uint32_t *count)
{
    uint32_t len = (uint32_t)strlen(DP_PATH) + 1;
    if (op != 609 || count == nullptr || *count < len) return 1;
    memcpy(buf, DP_PATH, len);
    *count = len;
    return 0;
}

int sink(mts_msg_t *, const void *, uint32_t length)
{
    answered = length;
    return (int)length;
}

void setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_agent_heap_init();
    char tmpl[] = "/tmp/srg-bench-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("KR_HOST_ROOT", root.c_str(), 1);
    file = root + DP_PATH;
    std::string cmd = "mkdir -p '" + file.substr(0, file.rfind('/')) + "'";
    if (system(cmd.c_str()) != 0) abort();
    std::vector<uint8_t> rec(RECORD);
    for (uint32_t i = 0; i < RECORD; i++) rec[i] = uint8_t(i * 131 + 7);
    const uint32_t words[] = {KR_SRG_MAGIC, KR_SRG_VERSION, 0, RECORD};
    for (int w = 0; w < 4; w++)
        for (int b = 0; b < 4; b++) rec[size_t(4 * w + b)] = uint8_t(words[w] >> (24 - 8 * b));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(rec.data()), RECORD);
    kr_agent_dpa_call = path_call;
    kr_pfm_send_response = sink;
}

void BM_SrgAnswer(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        kr_get_srg(nullptr);
        benchmark::DoNotOptimize(answered);
    }
    if (answered != 12 + 5 * size_t(RECORD)) state.SkipWithError("no answer");
    state.SetBytesProcessed(int64_t(state.iterations()) * RECORD);
}

void BM_PeerReadAndEncode(benchmark::State &state)
{
    setup();
    std::vector<uint8_t> buf(RECORD);
    for (auto _ : state) {
        int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0 || read(fd, buf.data(), RECORD) != ssize_t(RECORD)) state.SkipWithError("read");
        close(fd);
        sup_peer::tlv_writer w;
        w.u32(0, RECORD);
        w.byte_list(1, buf.data(), RECORD);
        sup_peer::bytes out = w.finish();
        benchmark::DoNotOptimize(out.data());
        answered = out.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * RECORD);
}

BENCHMARK(BM_SrgAnswer);
BENCHMARK(BM_PeerReadAndEncode);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + root + "'";
    if (!root.empty() && system(cmd.c_str()) != 0) return 1;
    return 0;
}
