// libFuzzer target for the agent's AIPC and MTS receive path: the input is a
// run of frames, each a big-endian u16 length and its bytes, handed one by one
// to aipc_rcv as the select loop hands them (a 2048-byte buffer, the frame's
// exact length). A length with its top bit set first moves the agent's clock
// 13 s on and runs the due timers (reassembly and duplicate clean-up,
// retransmissions). Every whole message is read through the MTS accessors
// and answered with a reliable reply to its sender, as the agent's handlers
// answer, so that unanswered replies fill the acknowledgement-pending table
// up to its caps. After each input every packet descriptor must be back in
// its pool.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kragent.h"
#include "krheapagent.h"
#include "kr_bytes.h"
#include "krint32list.h"
#include "krmempool.h"

namespace {

aipc_physical_dev_t dev = {"l2dev0", 102, 1412, {0x02, 0xC4, 0x19, 0x10, 0x2A, 0x05}};

int dp_call(uint32_t op, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (op == 63 && size >= 4) kr_put_le32(static_cast<uint8_t *>(buffer), 42);
    return 0;
}

ssize_t sink(int, const void *, size_t n) { return (ssize_t)n; }

void start()
{
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_agent_dpa_call = dp_call;
    kr_agent_clock_set_virtual(1000000, 0);
    kr_agent_heap_init();
    kr_platform_packet_heap_init();
    kr_upacket_pool_init();
    aipc_init();
    mts_init();
    aipc_kr_set_device(&dev);
    aipc_socket = 1000;               // writes go to the sink
    aipc_dev_write = sink;
    mts_bind(4, 747, nullptr, "RECV");
    mts_set_my_addr(0, 0x0602);
    mts_set_state();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    size_t at = 0;
    for (int frames = 0; frames < 64 && at + 2 <= size; frames++) {
        uint16_t word = kr_get_be16(data + at);
        at += 2;
        if ((word & 0x8000) != 0) {
            kr_agent_clock_advance_us(13000000);
            dpa_timer_read_clock();
            dpa_timer_run_expired();
        }
        size_t len = word & 0x7FF;
        if (len > size - at) len = size - at;
        kr_upacket_t *p = kr_alloc_upacket();
        if (p == nullptr) abort();
        p->pkt = kr_platform_alloc_packet(AIPC_READ_SIZE);
        p->pkt_size = AIPC_READ_SIZE;
        memcpy(p->pkt, data + at, len);
        at += len;
        p->length = (uint32_t)len;
        p->data_start = p->mac_start = p->pkt;
        p->network_start = p->pkt + AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN;
        p->dev = &dev;
        if (len >= AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN &&
            memcmp(p->pkt + AIPC_ETH_HDR_LEN, aipc_llc_snap_header, AIPC_LLC_SNAP_LEN) == 0)
            aipc_rcv(p, &dev, 0);
        else
            kr_upacket_release(p);
        kr_upacket_t *m;
        while ((m = kr_upacket_dequeue(&mts_recv_q)) != nullptr) {
            mts_msg_t h = {MTS_MSG_MAGIC, m, 0, 0};
            volatile uint32_t sum = (uint32_t)mts_opc_get(&h) + mts_rrtoken_get(&h);
            const uint8_t *pl = mts_payload_get(&h);
            for (uint32_t i = 0; i < mts_payload_size(&h); i++) sum += pl[i];
            (void)sum;
            mts_addr_t from = {};
            if (mts_saddr_get(&h, &from) == 0) {
                mts_msg_t out = {};
                static const uint8_t reply[8] = {};
                mts_send(0, from.node, from.sap, (uint32_t)mts_opc_get(&h), reply, sizeof reply, &out, &h, nullptr);
            }
            mts_drop(0, &h);
            if (aipc_ack_pending_count() > AIPC_ACK_PEND_MAX_ENTRIES ||
                aipc_ack_pending_frames() > AIPC_ACK_PEND_MAX_FRAMES)
                abort();
        }
    }
    cleanup_reassembly_timers();
    cleanup_dup_pkt_timers();
    cleanup_ack_timers();
    if (kr_upacket_pool->avail_objects != kr_upacket_pool->total_objects) {
        fprintf(stderr, "packet descriptors not returned: %u of %u free\n", kr_upacket_pool->avail_objects,
                kr_upacket_pool->total_objects);
        abort();
    }
    return 0;
}

// The agent's parts around the transport that the fuzzer never reaches.
int kr_notify_init(void) { return 0; }
int kr_notify_exit(void) { return 0; }
int kr_dov_api_init(void) { return 0; }
int kr_dov_api_exit(void) { return 0; }
int kr_rix_api_init(void) { return 0; }
int kr_rix_api_exit(void) { return 0; }
int kr_dpa_allplatform_init(void) { return 0; }
int kr_dpa_allplatform_exit(void) { return 0; }
int kr_dpa_platform_aipc_exit(void) { return 0; }
int kr_get_active_dov_connections(void) { return 0; }
int kr_dov_info_get_active_nodeid(uint32_t *, uint32_t *) { return -1; }
int kr_rix_reset(void) { return 0; }
void kr_dpa_platform_clear_aipc_mac(void) {}
int kr_dpa_aipc_recover_select_error(void) { return 0; }
int kr_dpa_register_notification(uint32_t, kr_dpa_notify_cb_t, uint32_t) { return 0; }
