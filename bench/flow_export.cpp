// The flow exporter on the agent's transport to one active supervisor, on a
// running host: full 16,384-byte aged buffers of 40-byte records (408 a
// buffer) walked as the aging poll walks them, each record transformed into
// a monitor's NetFlow version 9 packets and every full packet sent as MTS
// notification 55299. Reported: export packets and records per second, the
// time to walk one full buffer, and the time per export packet beside one
// bare 1,400-byte notification to the same supervisor measured in the same
// run; the building's share is the time per packet less the bare send's.
// The agent's frames are counted and dropped at the socket, for both. Each
// packet also asks the data path for the card number (operation 54), whose
// bare call is reported beside.
// Figures are reported, never enforced; the "target" lines say whether the
// exporter reaches 10,000 packets a second and whether building a packet
// costs under 50 % of the bare send. --quick: 200 buffers instead of 5,000.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_env.h"
#include "flow_common.h"
#include "flow_exp.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krheap.h"
#include "krlist.h"
#include "krnfagent.h"
#include "krpdlagent.h"
#include "krtableagent.h"
#include "tlv_utils.h"   // kr_debug_print_misc

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t kCard = 5, kSupNode = 0x0301, kAgentNode = 0x0602, kRecord = 40;
const uint8_t kSup[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
uint64_t frames_out = 0;

ssize_t drop_frame(int, const void *, size_t n)
{
    frames_out++;
    return (ssize_t)n;
}

struct field_at {
    uint32_t id, offset;
};
// Keys, then counters and times: 40 bytes with one byte of padding.
const field_at kFields[] = {{74, 0},  {77, 4},  {111, 8}, {112, 10}, {28, 12}, {25, 13},
                            {125, 14}, {159, 16}, {158, 24}, {174, 32}, {175, 36}};

flow_def_field_list_st *field_list()
{
    flow_def_field_list_st *l = nullptr;
    flow_def_field_list_create(&l);
    for (const field_at &f : kFields) {
        flow_def_field_st *d = nullptr;
        flow_def_field_create(&d);
        const uint32_t type = f.id >= 158 ? FLOW_DEF_FIELD_TYPE_NON_KEY : FLOW_DEF_FIELD_TYPE_KEY;
        *d = flow_def_field_st{{}, f.id, type, flow_def_field_size_of(f.id, 0), f.offset, 0};
        flow_def_field_list_add(l, d, FLOW_DEF_FIELD_LIST_APPEND);
    }
    return l;
}

// A monitor of 'table' as the supervisor's decoders make it, with exporter "ex1".
kr_nf_dpa_mon_t *monitor(uint32_t table)
{
    kr_nf_dpa_mon_t *m = nullptr;
    if (kr_nf_dpa_mon_create(&m, "bench-mon", table) != 0 || kr_nf_map_alloc_lmon_id(7, &m->monitor_id, table) != 0)
        return nullptr;
    auto *master = static_cast<flow_def_master_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_master_st)));
    memset(master, 0, sizeof *master);
    master->field_list = field_list();
    kr_nf_flow_def_master_fdef_list_init(master);
    auto *def = static_cast<flow_def_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_st)));
    memset(def, 0, sizeof *def);
    def->field_list = field_list();
    for (const field_at &f : kFields) {
        const uint32_t size = flow_def_field_size_of(f.id, 0);
        (f.id >= 158 ? def->num_non_key_fields : def->num_key_fields)++;
        (f.id >= 158 ? def->non_key_size : def->key_size) += size;
    }
    def->record_size = kRecord;
    def->master = master;
    flow_def_lock(def);
    m->master = master;
    m->def = def;
    m->template_id = 300;
    m->global_id = 7;
    flow_exp_st *x = nullptr;
    if (kr_nf_flow_exp_create(&x, "ex1", table) != 0 || kr_nf_mon_add_exp(m, x, table) != 0 || m->exporter == nullptr ||
        m->exporter->layout == nullptr)
        return nullptr;
    return m;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t buffers = quick ? 200 : 5000;
    if (!bench::host_start({.program = "flow_export_bench", .root = "flowexp-bench", .card = kCard, .switch_domain = 42,
                            .dp_primary = kSup,
                            .transport = {.on = true, .write = drop_frame, .sups = {{kSupNode, kSup}}}, .sup = kSup,
                            .sup_state = KR_DOV_STATE_MODINS_END, .sup_node = kSupNode}))
        return 1;
    kr_debug_print_krnfagent = 0;
    kr_debug_print_krpdlagent = 0;
    kr_debug_print_misc = 0;
    kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
    kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    uint32_t tbl = 0;
    const uint32_t key = kr_get_mac_hash(kr_mac(kSup));
    kr_nf_dpa_mon_t *m = nullptr;
    if (kr_list_init() != 0 || kr_pdl_agent_init() != 0 || kr_tableagent_init() != 0 ||
        kr_tableagent_alloc_tbl_id(key, &tbl) != 0 || kr_nf_agent_init() != 0 || (m = monitor(tbl)) == nullptr) {
        std::fprintf(stderr, "flow_export_bench: the agent did not start\n");
        bench::host_stop();
        return 1;
    }
    agent_mts_queue = 0;   // the transport's endpoint, bound by the host's start
    if (kr_get_active_dov_connections() != 1 || agent_mts_queue < 0) {
        std::fprintf(stderr, "flow_export_bench: no supervisor is active\n");
        bench::host_stop();
        return 1;
    }

    // The bare notification: 1,400 bytes to the one supervisor.
    std::vector<uint8_t> bare(FLOW_COMMON_PAK_SIZE, 0x5A);
    const uint32_t bare_rounds = quick ? 20000 : 200000;
    int bare_failed = 0;
    frames_out = 0;
    auto t = clk::now();
    for (uint32_t i = 0; i < bare_rounds; i++)
        bare_failed += kr_agent_send_notification(FLOW_EXP_MTS_OPCODE, 0, bare.data(), (uint32_t)bare.size(), 0) < 0;
    const double bare_us = bench::us_since(t) / bare_rounds;
    const double frames_per_send = (double)frames_out / bare_rounds;

    // Full aged buffers of the monitor's records.
    const uint32_t per_buffer = (KR_NF_AGED_CACHE_SIZE - KR_NF_AGED_HEAD - KR_NF_AGED_BLOCK_HEAD) / kRecord;
    std::vector<uint8_t> buf(KR_NF_AGED_CACHE_SIZE, 0);
    kr_put_le32(&buf[0], tbl);
    kr_put_le32(&buf[4], 1);
    kr_put_le32(&buf[8], m->monitor_id);
    kr_put_le32(&buf[12], per_buffer);
    kr_put_le32(&buf[16], kRecord);
    for (uint32_t i = 0; i < per_buffer; i++) {
        uint8_t *r = &buf[20 + i * kRecord];
        kr_put_be32(r, 0x0A000000u | i);
        kr_put_be32(r + 4, 0x0A010001u);
        kr_put_be16(r + 8, (uint16_t)(1024 + i));
        kr_put_be16(r + 10, 53);
        r[12] = 17;
        kr_put_le32(r + 16, 3 + i);
        kr_put_le32(r + 24, 1500 * (3 + i));
    }
    auto *layout = static_cast<flow_common_layout_st *>(m->exporter->layout->protocol_layout);
    flow_exp_st *x = m->exporter->exporter;
    const uint64_t packets0 = layout->packets, records0 = layout->records, failed0 = x->transport.packets[FLOW_EXP_NO_REASON];
    t = clk::now();
    for (uint32_t b = 0; b < buffers; b++) process_nf_cache_aged_entries(buf.data(), KR_NF_AGED_CACHE_SIZE);
    flow_common_flush_layout(layout);
    const double total_us = bench::us_since(t);
    const uint64_t packets = layout->packets - packets0, records = layout->records - records0;
    const uint64_t failed = x->transport.packets[FLOW_EXP_NO_REASON] - failed0;
    const double per_packet_us = total_us / (double)std::max<uint64_t>(packets, 1);
    const double building = (per_packet_us - bare_us) / bare_us;
    const double card_us = bench::bare_call_us(quick ? 2000 : 20000);   // each packet asks for the card number

    std::printf("bare 1,400-byte notification to one supervisor: %.2f us (%.2f frames a send, %d of %u refused)\n",
                bare_us, frames_per_send, bare_failed, bare_rounds);
    std::printf("export: %u buffers of %u records of %u bytes, %llu packets (%llu refused), %llu records in %.1f ms\n",
                buffers, per_buffer, kRecord, (unsigned long long)packets, (unsigned long long)failed,
                (unsigned long long)records, total_us / 1000);
    std::printf("export packets per second: %.0f; records per second: %.0f; walk of one full buffer: %.1f us\n",
                packets * 1e6 / total_us, records * 1e6 / total_us, total_us / buffers);
    std::printf("per export packet: %.2f us, building %.2f us = %.0f %% of the bare send, of which the card "
                "number's data-path call: %.2f us\n",
                per_packet_us, per_packet_us - bare_us, building * 100, card_us);
    std::printf("building less that call: %.2f us = %.0f %% of the bare send\n", per_packet_us - bare_us - card_us,
                (per_packet_us - bare_us - card_us) / bare_us * 100);
    std::printf("target at least 10,000 export packets per second: %s\n",
                packets * 1e6 / total_us >= 10000 ? "met" : "missed");
    std::printf("target packet building under 50 %% of the bare send: %s\n", building < 0.5 ? "met" : "missed");
    const bool ok = packets > 0 && records == (uint64_t)buffers * per_buffer;
    kr_nf_agent_exit();
    kr_tableagent_exit();
    kr_pdl_agent_exit();
    bench::host_stop();
    if (!ok) std::fprintf(stderr, "flow_export_bench: the exporter lost records\n");
    return ok ? 0 : 1;
}
