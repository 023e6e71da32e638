// libFuzzer target for the ACL agent's policy-download callbacks and its
// statistics answer, which read the supervisor's records in place. The input
// is a run of steps {u8 callback (the eleven of the table), u8 data-path
// answer, u8 global id, u16 length, length bytes}; each payload is copied to
// a buffer of its exact size. The data path stands in: it answers each
// operation with the step's status (0 most of the time), opens sessions in
// slot 0, says a collect's answer is as long as the step's payload and
// returns that payload as the host-order response. After each input the
// sessions are aborted and the tables cleared: the map then holds nothing,
// and every block of the agent heap is back.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aipc.h"
#include "kr_bytes.h"
#include "kraclagent.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krint32list.h"
#include "krmempool.h"
#include "krpdlagent.h"
#include "krtableagent.h"

namespace {

constexpr uint32_t kOwner = 0x5150;
uint8_t answer = 0;
std::vector<uint8_t> stats_resp;

int fake_dp(uint32_t op, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *count)
{
    auto *b = static_cast<uint8_t *>(buffer);
    const uint32_t n = size + (count != nullptr ? *count : 0);
    switch (op) {
    case KR_OP_OPEN_ACL_SES:
        if (answer == 0 && n >= 4) kr_put_le32(b, 0);
        break;
    case KR_OP_GET_NUM_ACLS:
        if (n >= 4) kr_put_le32(b, 0);
        break;
    case KR_OP_ACL_SEND_STATS_REQ:
        if (n >= 4) kr_put_le32(b, (uint32_t)stats_resp.size());
        break;
    case KR_OP_ACL_GET_STATS:
        if (n != stats_resp.size()) abort();   // the agent asks for what 225 announced
        memcpy(b, stats_resp.data(), n);
        break;
    case KR_OP_DEL_ACL_PINST:
        if (n >= KR_ACL_PINST_REC_SIZE) b[KR_ACL_PINST_ANSWER] = answer & 1;
        return 0;
    default: break;
    }
    return answer % 7 == 6 ? 1 : 0;
}

int fake_dp2(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *, void *, uint32_t, uint32_t *) { return 0; }

using cb_t = int (*)(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **, uint32_t *);
const cb_t callbacks[] = {kr_aclagent_open,      kr_aclagent_add_plcy,     kr_aclagent_replace_plcy,
                          kr_aclagent_add_plcy_node, kr_aclagent_replace_plcy_node, kr_aclagent_verify,
                          kr_aclagent_commit,    kr_aclagent_abort,        kr_aclagent_add_pinst,
                          kr_aclagent_del_pinst, kr_aclagent_stats_req};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        kr_agent_heap_init();
        kr_agent_dpa_call = fake_dp;
        kr_agent_dpa_call2 = fake_dp2;
        kr_debug_print_kraclagent = 0;
        // The framework installs its handlers in the agent's opcode table.
        kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
        kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
        if (kr_pdl_agent_init() != 0 || kr_tableagent_init() != 0) abort();
        uint32_t t = 0;
        if (kr_tableagent_alloc_tbl_id(kOwner, &t) != 0) abort();
        if (kr_acl_agent_init() != 0) abort();
        started = true;
    }
    const uint32_t before = kr_agent_heap->objects;
    size_t at = 0;
    while (at + 5 <= size) {
        const uint8_t which = data[at] % 11;
        answer = data[at + 1];
        const uint32_t gid = data[at + 2];
        const uint32_t len = std::min<uint32_t>(kr_get_be16(data + at + 3), (uint32_t)(size - at - 5));
        at += 5;
        std::vector<uint8_t> payload(data + at, data + at + len);
        at += len;
        if (which == 10) stats_resp = payload;
        void *out = nullptr;
        uint32_t out_len = 0;
        callbacks[which](kOwner, nullptr, 1, gid, gid, payload.empty() ? nullptr : payload.data(), len, &out,
                         &out_len);
        if (out != nullptr) {
            if (which == 10 && out_len != stats_resp.size()) abort();
            kr_heap_free(kr_agent_heap, out);
        }
    }
    answer = 0;
    void *out = nullptr;
    uint32_t out_len = 0;
    kr_aclagent_abort(kOwner, nullptr, 0, 0, 0, nullptr, 0, &out, &out_len);
    if (out != nullptr) kr_heap_free(kr_agent_heap, out);
    for (uint32_t t = 0; t < KR_ACLAGENT_MAX_TBLS; t++) kr_aclagent_clear_acls(t);
    if (acl_map.num_acls != 0) abort();
    for (const kr_acl_map_ent_t &e : acl_map.ent)
        if (e.gacl_id != 0) abort();
    if (kr_agent_heap->objects != before) abort();
    return 0;
}
