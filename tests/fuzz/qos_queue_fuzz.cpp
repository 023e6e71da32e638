// libFuzzer target for the uplink queue operations' buffers: each input is a
// run of steps, each a selector byte, a u32 argument (little-endian) and a
// u8 length followed by that many bytes, handed to one of operations 462
// (test queue add), 464, 506, 707, 568, 569, 694, 695, 708, 537, 240 and 260
// in a block of exactly that length (operations whose records are fixed get
// a block of their size, the input's bytes in front, zeros behind, as the
// call interface gives them). Classes 0 to 7 have pool records (the host,
// without a switch, refuses every call); uplinks 17 to 20 and port channel
// 561 are ports. After every input all queues and
// records go and the QoS heap is as before.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krporttable.h"
#include "krqos_queue.h"

namespace {

uint32_t g_blocks = 0;

void start()
{
    dp_fuzz_start("qos_queue_fuzz", "qosqueue");
    if (kr_qos_table_init() != 0) dp_fuzz_fail("the QoS tables did not start");
    for (uint32_t ltl : {17u, 18u, 19u, 20u, 561u}) {
        uint8_t type[4];
        kr_put_le32(type, ltl == 561 ? KR_PORT_TYPE_CHAN : KR_PORT_TYPE_PHYS);
        if (kr_create_port(ltl, type) != 0) dp_fuzz_fail("no port");
    }
    kr_debug_print_krqosqueue |= KR_LVL_DEBUG;
    kr_debug_print_krqosdq |= KR_LVL_DEBUG;
    kr_qos_max_classid = 15;
    g_blocks = qos_heap->objects;
}

// A block of 'need' bytes (the input's 'len' bytes in front), or of exactly
// 'len' when 'need' is 0.
std::vector<uint8_t> block(const uint8_t *p, uint32_t len, uint32_t need)
{
    std::vector<uint8_t> b(need != 0 ? need : len, 0);
    memcpy(b.data(), p, std::min<size_t>(len, b.size()));
    return b;
}

void step(uint8_t sel, uint32_t arg, const uint8_t *p, uint32_t len)
{
    switch (sel % 12) {
    case 0: {
        std::vector<uint8_t> b = block(p, len, KR_QOS_TEST_REQ_SIZE);
        // Classes 0 to 15 on the four uplinks or a bad LTL: the add's checks stay reachable.
        kr_put_le32(&b[KR_QOS_TEST_REQ_CLASS], kr_get_le32(&b[KR_QOS_TEST_REQ_CLASS]) % 20);
        (void)kr_test_qos_add_queue(arg, b.data());
        break;
    }
    case 1: {
        std::vector<uint8_t> b = block(p, len, KR_QOS_QSTATS_SIZE);
        (void)kr_qos_get_qstats(arg % 64, b.data());
        break;
    }
    case 2: {
        std::vector<uint8_t> b = block(p, len, KR_QOS_QRATE_SIZE);
        (void)kr_qos_get_qrate(arg % 64, b.data());
        break;
    }
    case 3: {
        std::vector<uint8_t> b = block(p, len, KR_QOS_QCLEAR_SIZE);
        (void)kr_qos_clear_qstats(arg % 64, b.data());
        break;
    }
    case 4: {
        std::vector<uint8_t> b = block(p, len, KR_QOS_INST_REQ_SIZE);
        (void)kr_qos_q_add_pc_member(arg % 64, b.data());
        break;
    }
    case 5: {
        std::vector<uint8_t> b = block(p, len, KR_QOS_PC_MEMBER_DEL_SIZE);
        (void)kr_qos_q_delete_pc_member(arg % 64, b.data());
        break;
    }
    case 6:
        (void)kr_qos_reprogram_q(arg % 64);
        break;
    case 7:
        (void)kr_per_qrate_update();
        break;
    case 8:
        (void)kr_get_qos_queue_policyid(arg);
        break;
    case 9:
        (void)krqos_dq_timer_hdl();
        break;
    case 10:
    case 11: {
        // The descriptor and the entries: the count is what follows the 19 bytes.
        if (len < KR_QOS_PINST_SIZE) break;
        std::vector<uint8_t> b = block(p, len, 0);
        uint32_t count = len - KR_QOS_PINST_SIZE;
        if (count == 0) break;
        if (sel % 12 == 10)
            (void)kr_qos_get_stats_data(arg % 8, b.data(), &count);
        else
            (void)kr_qos_get_matchany_data(arg % 8, b.data(), &count);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    // Pool records as the pool code makes them; the host module has no pools
    // here (its switch is not up), so every host call is refused.
    for (uint32_t c = 0; c < 8; c++) {
        auto *rp = static_cast<kr_qos_respool_t *>(qos_malloc(sizeof(kr_qos_respool_t)));
        if (rp == nullptr) dp_fuzz_fail("no pool record");
        rp->poolid = c;
        rp->mapped_classid = KR_QOS_NOT_REMAPPED;
        kr_qos_respool_table.respool[c] = rp;
        kr_qos_respool_count++;
    }
    // A channel of two members with a queuing record in the lookup table.
    qos_pc_mbr_info[0].count = 2;
    qos_pc_mbr_info[0].member_ltl[0] = 18;
    qos_pc_mbr_info[0].member_ltl[1] = 19;
    kr_qos_qinfo_t *q = kr_qos_get_pc_qinfo(kr_qos_get_lookup_tbl_id(), 561);
    q->policy_id = 3;
    q->entry[1] = {30, 0};
    q->entry[2] = {50, 16};
    size_t off = 0;
    while (off + 6 <= size) {
        const uint8_t sel = data[off];
        const uint32_t arg = kr_get_le32(data + off + 1);
        uint32_t len = data[off + 5];
        off += 6;
        if (len > size - off) len = (uint32_t)(size - off);
        step(sel, arg, data + off, len);
        off += len;
    }
    kr_qos_q_cleanup(0);
    kr_qos_init_queues();
    memset(qos_pc_mbr_info, 0, KR_QOS_PCS * sizeof(kr_qos_pc_mbr_t));
    if (qos_heap->objects != g_blocks) dp_fuzz_fail("QoS heap blocks left behind");
    return 0;
}
