// libFuzzer target for the buffers of flow monitoring's show and aging
// operations from the agent (195 to 198, 228, 291 to 296, 376), each run by
// its row of the operation table with a buffer at least as long as the row's
// record, as the dispatcher hands it over, against a table whose monitors
// hold flows on two processors. After every input the flows are put back:
// "netflow" must hold the same blocks, the pass's export context must name no
// buffer, and every packet and context must be back.
//
// Input: calls one after another, each a u8 operation choice, a u32
// little-endian argument, a u16 little-endian buffer length and the buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krdpa_call.h"
#include "krnf_ager.h"
#include "krnf_config.h"
#include "krnf_parser.h"
#include "krporttable.h"
#include "unit/flowcache/nf_records.h"
#include "vmksim.h"

namespace {

using namespace nf_test;

constexpr uint32_t kLtl = 50;
constexpr uint32_t kOps[] = {195, 196, 197, 198, 228, 291, 292, 293, 294, 295, 296, 376};

void must(bool ok, const char *what)
{
    if (!ok) dp_fuzz_fail(what);
}

void add(uint32_t session, Bytes r)
{
    uint32_t len = (uint32_t)r.size();
    must(kr_nf_add_monitor_config(session, r.data(), &len) == 0, "a monitor record was refused");
}

// Two five-tuple monitors, on the input and the output of one port.
void monitors()
{
    uint8_t open[8] = {};
    must(kr_nf_ses_open(0, open) == 0, "no session");
    const uint32_t s = kr_get_le32(open);
    for (uint32_t id : {1u, 2u}) {
        add(s, conf(id, 11, flow_mon("fuzz" + std::to_string(id), id, 64, XTY_CACHE_TYPE_NORMAL)));
        add(s, conf(id, 13, mon_attr()));
        add(s, conf(id, 7, five_tuple_def()));
        add(s, conf(id, 10, five_tuple_build()));
        add(s, conf(id, 12, if_cfg(kLtl, id - 1)));
    }
    must(kr_nf_ses_verify(s) == 0 && kr_nf_ses_commit(s) == 0, "the monitors were not installed");
}

// Flows on both processors of both monitors, up to three each.
void flows()
{
    for (uint32_t id : {1u, 2u}) {
        xty_cache_t *c = kr_get_nf_mon(0, id)->cache;
        for (uint32_t cpu = 0; cpu < 2; cpu++) {
            vmksim_PCPUBindThread(cpu);
            xty_cache_lock(c);
            for (uint32_t k = 0; c->cpu_caches[cpu].active_flows < 3; k++) {
                xty_cache_entry_t *e = xty_cache_get_free_entry(c), *found = nullptr;
                must(e != nullptr, "no free entry");
                memset(xty_entry_key(e), 0, (size_t)c->total_entry_size - KR_NF_ENTRY_KEY);
                kr_put_be32(xty_entry_bytes(e) + rec::kSrc, 0x0A000000 + 16 * cpu + k);
                if (xty_cache_lookup_add_entry(c, e, &found) != 0 || found != e) xty_cache_return_free_entry(c, e);
            }
            xty_cache_unlock(c);
        }
    }
    vmksim_PCPUBindThread(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        vmksim_SetPCPUCount(2);
        dp_fuzz_start("nfshow_fuzz", "nfshow");
        if (kr_netflow_init() != 0) dp_fuzz_fail("flow monitoring could not start");
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        must(kr_create_port(kLtl, type) == 0, "no port");
        monitors();
        started = true;
    }
    flows();
    const uint32_t blocks = kr_netflow_heap->objects;
    const dp_fuzz_held_t held = dp_fuzz_held();
    size_t at = 0;
    while (at + 7 <= size) {
        const uint32_t op = kOps[data[at] % (sizeof kOps / sizeof kOps[0])];
        const uint32_t arg = kr_get_le32(data + at + 1);
        uint32_t len = kr_get_le16(data + at + 5);
        at += 7;
        const kr_dpa_op_t &row = kr_dpa_op_table[op];
        const bool counted = (row.takes & KR_DPA_TAKES_COUNT) != 0;
        // The dispatcher refuses a buffer shorter than the row's record.
        uint32_t count = counted ? len : 0;
        const uint64_t need = (uint64_t)row.sizes.rec1 + (uint64_t)count * row.sizes.elem1;
        if (len < need) len = (uint32_t)need;
        std::vector<uint8_t> buf(len == 0 ? 1 : len, 0);
        const size_t have = std::min<size_t>(len, size - at);
        if (have != 0) memcpy(buf.data(), data + at, have);
        at += have;
        row.handler(arg, (row.takes & KR_DPA_TAKES_BUF1) != 0 ? buf.data() : nullptr, counted ? &count : nullptr);
        if (kr_nf_export.buffer != nullptr) dp_fuzz_fail("the pass's context still names the call's buffer");
    }
    if (kr_netflow_heap->objects != blocks) dp_fuzz_fail("a block was left in or taken from \"netflow\"");
    dp_fuzz_check_returned(held, "a packet was left alive or freed twice");
    return 0;
}
