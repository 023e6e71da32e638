// libFuzzer target for the aged flow records the data path hands the
// flow-monitoring agent: the first byte picks the road (bit 0: notification
// 5, whose payload is the rest at its exact size; else the aging poll, whose
// operation 195 answers the rest in the 16384-byte buffer, or fails with bit
// 1) and the rest is the buffer: {u32 table, u32 block count, blocks of {u32
// monitor id, u32 record count, u32 record size, records}}. Table 1 holds
// monitor 1 with an exporter and monitor 2 without one. The data path stands
// in; the supervisors are none. After each input the exporter's packet is
// sent, every packet descriptor and agent-heap block is back.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aipc.h"
#include "flow_common.h"
#include "flow_exp.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdebug.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlist.h"
#include "krmempool.h"
#include "krnfagent.h"
#include "krpdlagent.h"
#include "tlv_utils.h"   // kr_debug_print_misc

namespace {

constexpr uint32_t kTable = 1;
std::vector<uint8_t> answer;
bool refuse = false;

int fake_dp(uint32_t op, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *count)
{
    auto *b = static_cast<uint8_t *>(buffer);
    const uint32_t n = size + (count != nullptr ? *count : 0);
    switch (op) {
    case KR_OP_NF_GET_LOOKUP_TABLE:
        if (n >= 4) kr_put_le32(b, kTable);
        return 0;
    case KR_OP_GET_CARD_NUMBER:
        if (n >= 4) kr_put_le32(b, 5);
        return 0;
    case KR_OP_NF_CACHE_AGE:
        if (refuse) return 1;
        memset(b, 0, n);
        memcpy(b, answer.data(), std::min<size_t>(n, answer.size()));
        return 0;
    default: return 0;
    }
}

flow_def_field_list_st *fields(const std::vector<std::pair<uint32_t, uint32_t>> &ids, uint32_t *size)
{
    flow_def_field_list_st *l = nullptr;
    flow_def_field_list_create(&l);
    *size = 0;
    for (const auto &[id, offset] : ids) {
        flow_def_field_st *f = nullptr;
        flow_def_field_create(&f);
        *f = flow_def_field_st{{}, id, FLOW_DEF_FIELD_TYPE_KEY, flow_def_field_size_of(id, 0), offset, 0};
        *size = std::max(*size, offset + f->size);
        flow_def_field_list_add(l, f, FLOW_DEF_FIELD_LIST_APPEND);
    }
    return l;
}

// A monitor of table 1 with the objects the supervisor's decoders make.
kr_nf_dpa_mon_t *monitor(const char *name, uint64_t gid, bool exporter)
{
    kr_nf_dpa_mon_t *m = nullptr;
    if (kr_nf_dpa_mon_create(&m, name, kTable) != 0 || kr_nf_map_alloc_lmon_id(gid, &m->monitor_id, kTable) != 0)
        abort();
    const std::vector<std::pair<uint32_t, uint32_t>> ids = {{74, 0}, {77, 4}, {28, 8}, {111, 10}, {112, 12}, {159, 16}};
    auto *master = static_cast<flow_def_master_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_master_st)));
    memset(master, 0, sizeof *master);
    uint32_t size = 0;
    master->field_list = fields(ids, &size);
    kr_nf_flow_def_master_fdef_list_init(master);
    auto *def = static_cast<flow_def_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_st)));
    memset(def, 0, sizeof *def);
    def->field_list = fields(ids, &size);
    def->num_key_fields = (uint32_t)ids.size();
    def->key_size = size;
    def->record_size = size;
    def->master = master;
    flow_def_lock(def);
    m->master = master;
    m->def = def;
    m->template_id = 256 + m->monitor_id;
    m->global_id = (uint32_t)gid;
    if (exporter) {
        flow_exp_st *x = nullptr;
        if (kr_nf_flow_exp_create(&x, "ex1", kTable) != 0 || kr_nf_mon_add_exp(m, x, kTable) != 0 ||
            m->exporter == nullptr || m->exporter->layout == nullptr)
            abort();
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static kr_nf_dpa_mon_t *with = nullptr;
    if (with == nullptr) {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        kr_list_init();
        kr_agent_heap_init();
        if (kr_upacket_init() != 0 || kr_platform_packet_heap_init() != 0) abort();
        kr_agent_dpa_call = fake_dp;
        kr_debug_print_krnfagent = 0;
        kr_debug_print_misc = 0;
        kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
        kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
        if (kr_pdl_agent_init() != 0 || kr_nf_agent_init() != 0) abort();
        with = monitor("mon-1", 1, true);
        monitor("mon-2", 2, false);
    }
    if (size < 1) return 0;
    flow_common_flush_layout(with->exporter->layout->protocol_layout);
    const uint32_t before = kr_agent_heap->objects;
    const uint32_t paks = kr_upacket_pool->total_objects - kr_upacket_pool->avail_objects;
    if ((data[0] & 1) != 0) {
        std::vector<uint8_t> note(data + 1, data + size);
        kr_dpa_notify_data_len = (uint32_t)note.size();
        if (note.size() >= 8) process_nf_cache_aged_notification(note.data());
        kr_dpa_notify_data_len = UINT32_MAX;
    } else {
        answer.assign(data + 1, data + size);
        refuse = (data[0] & 2) != 0;
        kr_nf_aging_timer_handler();
    }
    flow_common_flush_layout(with->exporter->layout->protocol_layout);
    if (kr_agent_heap->objects != before || kr_upacket_pool->total_objects - kr_upacket_pool->avail_objects != paks) abort();
    return 0;
}
