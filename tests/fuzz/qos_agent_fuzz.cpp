// libFuzzer target for the QoS agent's policy-download callbacks, its
// statistics answer and its table-map and fair-queuing messages, which read
// the supervisor's records. The input is a run of steps {u8 entry (the
// fourteen callbacks, then the table maps and the fair-queuing switch), u8
// data-path answer and layout, u8 policy id, u8 node id, u16 length, length
// bytes}; each payload is copied to a buffer of its exact size, and the
// message it arrives in carries opcode 148511 or (answer bit 7) 9060. The
// data path stands in: it answers each operation with the step's status (0
// most of the time), gives a node size and node of the step's payload, and
// says an instance has as many classes and match-any filters as the payload's
// first two bytes. After each input the sessions are cleaned up and the
// tables cleared: no entry is left in use and every block of the agent heap
// is back.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kraclagent.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krint32list.h"
#include "krmempool.h"
#include "krpdlagent.h"
#include "krqosagent.h"
#include "krtableagent.h"
#include "mts.h"

namespace {

constexpr uint32_t kOwner = 0x5150;
uint8_t answer = 0;
std::vector<uint8_t> payload;

bool refuse() { return (answer & 0x7F) % 7 == 6; }

int fake_dp(uint32_t op, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *count)
{
    auto *b = static_cast<uint8_t *>(buffer);
    const uint32_t n = size + (count != nullptr ? *count : 0);
    switch (op) {
    case KR_OP_QOS_GET_PNODE_SZ:
        if (n >= 4) kr_put_le32(b, (uint32_t)payload.size());
        break;
    case KR_OP_QOS_GET_PNODE:
        memcpy(b, payload.data(), std::min<size_t>(n, payload.size()));
        break;
    case KR_OP_QOS_GET_LOOKUP_PINST_TBL_ID:
        if (n >= 4) kr_put_le32(b, 1);
        break;
    case KR_OP_QOS_GET_STATS_DATA:
    case KR_OP_QOS_GET_MATCHANY_DATA:
        for (uint32_t i = 19; i < n; i++) b[i] = uint8_t(i * 7 + answer);
        break;
    default: break;
    }
    return refuse() ? 1 : 0;
}

int fake_dp2(uint32_t op, uint32_t, uint32_t, void *, uint32_t, uint32_t *, void *out, uint32_t size, uint32_t *)
{
    auto *b = static_cast<uint8_t *>(out);
    if (op == KR_OP_QOS_GET_STATS_PREP && size >= 8) {
        kr_put_le32(b, payload.empty() ? 1 : payload[0] % 8);
        kr_put_le32(b + 4, payload.size() < 2 ? 0 : payload[1] % 8);
    }
    return refuse() ? 1 : 0;
}

using cb_t = int (*)(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **, uint32_t *);
const cb_t callbacks[] = {kr_qosagent_open,         kr_qosagent_add_plcy,      kr_qosagent_del_plcy,
                          kr_qosagent_replace_plcy, kr_qosagent_add_plcy_node, kr_qosagent_del_plcy_node,
                          kr_qosagent_replace_plcy_node, kr_qosagent_verify, kr_qosagent_commit,
                          kr_qosagent_abort,        kr_qosagent_add_pinst,     kr_qosagent_del_pinst,
                          kr_qosagent_replace_pinst, kr_qosagent_stats_req};
constexpr uint32_t kCallbacks = sizeof callbacks / sizeof callbacks[0];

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
        kr_debug_print_krqosagent = 0;
        kr_debug_print_kraclagent = 0;
        kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
        kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
        if (kr_pdl_agent_init() != 0 || kr_tableagent_init() != 0) abort();
        uint32_t t = 0;
        if (kr_tableagent_alloc_tbl_id(kOwner, &t) != 0) abort();
        if (kr_acl_agent_init() != 0 || kr_qos_agent_init() != 0) abort();
        started = true;
    }
    const uint32_t before = kr_agent_heap->objects;
    uint8_t frame[64] = {};
    kr_upacket_t pak{};
    pak.mac_start = frame;
    pak.network_start = frame + 14;
    mts_msg_t msg{};
    msg.pak = &pak;
    size_t at = 0;
    while (at + 6 <= size) {
        const uint8_t which = data[at] % (kCallbacks + 2);
        answer = data[at + 1];
        const uint64_t gid = data[at + 2], node = data[at + 3];
        const uint32_t len = std::min<uint32_t>(kr_get_be16(data + at + 4), (uint32_t)(size - at - 6));
        at += 6;
        payload.assign(data + at, data + at + len);
        at += len;
        kr_put_be32(pak.network_start + MTS_OFF_OPCODE, (answer & 0x80) != 0 ? MTS_OPC_PDL : MTS_OPC_PDL32);
        uint8_t *p = payload.empty() ? nullptr : payload.data();
        // The messages' own readers, past the sender's check.
        if (which == kCallbacks) {
            uint32_t last = 0;
            if (len >= KR_QOSAGENT_GINFO_HDR) kr_qos_apply_global_info(p, len, &last);
            continue;
        }
        if (which == kCallbacks + 1) {
            if (len >= 4) kr_qos_set_dfq(kr_get_le32(p));
            continue;
        }
        void *out = nullptr;
        uint32_t out_len = 0;
        callbacks[which](kOwner, &msg, 1, gid, node, p, len, &out, &out_len);
        if (out != nullptr) {
            if (which == kCallbacks - 1 && (out_len < 4 || out_len > KR_QOSAGENT_STATS_MAX)) abort();
            kr_heap_free(kr_agent_heap, out);
        }
    }
    answer = 0;
    payload.clear();
    kr_qos_set_dfq(0);
    kr_qos_cleanup();
    for (const kr_qos_policy_map_t &e : policy_id_map)
        if (e.gpolicy_id != KR_QOSAGENT_FREE_ID || e.active != nullptr) abort();
    for (const kr_qos_pnode_map_t &e : pnode_id_map)
        if (e.gnode_id != KR_QOSAGENT_FREE_ID) abort();
    for (uint32_t s = 1; s < KR_QOSAGENT_SESSIONS; s++)
        if (session_map[s].dov_id != 0) abort();
    if (kr_agent_heap->objects != before) abort();
    return 0;
}
