// libFuzzer target for the tunnel frames other hosts send: a frame received
// on an uplink for one of this host's two encapsulation interfaces runs the
// parse, stage 20 with its checks and learning, the clean-frame reader and,
// when accepted, the decapsulation middle function, over the real data path
// with the overlay started, a group-mode and a replication-mode segment and
// the MAC table. A packet, a context or a heap block left behind is a
// finding; learnt MACs stay for later inputs within the table's bound. The
// clean-request walker is stopped first: a clean frame read in full is then
// refused by the cache, which frees its request.
//
// Input: a selector byte (bit 0: the second interface; bit 1: the member
// source LTL set with the pinning check asked; bit 2: a host with VRRP
// exemptions), then the frame as it arrived.
#include <cstdint>
#include <cstring>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krbd_multimac.h"
#include "krcard.h"
#include "krlisp.h"
#include "krlisp_neighbours.h"
#include "krpacket.h"
#include "krparse.h"
#include "krporttable.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kUplink = 17, kXface = 520, kXface2 = 521;
constexpr uint32_t kMaxFrame = 2048;

void start()
{
    dp_fuzz_start("tunnel_rx_fuzz", "tunnel");
    kr_multi_mac_vmotion_l2walker_thread_exit();
    if (kr_lisp_init() != 0) dp_fuzz_fail("the overlay could not start");
    for (uint32_t i = 0; i < 2; i++) {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = 10 + i;
        r.segment_id = 0x1000 + i;
        r.bd_type = KR_BD_TYPE_SEGMENT;
        r.segment_mode = (uint8_t)i;
        if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0) dp_fuzz_fail("a segment could not be made");
        kr_bd_table[r.hwbd].group_ip = 0xEF000001 + i;
    }
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_PHYS);
    if (kr_create_port(kUplink, type) != 0) dp_fuzz_fail("the uplink could not be made");
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    for (uint32_t l : {kXface, kXface2}) {
        if (kr_create_port(l, type) != 0) dp_fuzz_fail("an interface port could not be made");
        kr_get_ltl_port_entry(l)->native_vlan = 100;
    }
    kr_l2lisp_act_xfaces[0] = {kXface, 0x0A000001, 0, 0, 0};
    kr_l2lisp_act_xfaces[1] = {kXface2, 0x0A000002, 0, 0, 0};
    l2lisp_num_act_xfaces = 2;
}

void free_ctx(kr_packet_ctx_t *c)
{
    if (c->pktlist != nullptr) kr_platform_pktlist_free(c->pktlist);
    c->platform_pkt = nullptr;
    kr_free_packet(c);
}

void receive(uint8_t sel, const uint8_t *data, size_t size)
{
    const size_t len = size < kMaxFrame ? size : kMaxFrame;
    vmk_PktHandle *pkt = vmksim_PktCreate(data, (uint32_t)len, (uint32_t)len, 0);
    if (pkt == nullptr) return;
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) {
        kr_platform_free_packet(pkt);
        return;
    }
    kr_packet_setup_context(ctx, pkt, kUplink);
    (void)kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(kUplink), 0, -1);
    ctx->dest_ltl = (sel & 1) != 0 ? kXface2 : kXface;
    if ((sel & 2) != 0) {
        ctx->orig_src_ltl = 30;
        ctx->flags |= 0x04;
    }
    // As the scheduler runs it: the stage on the context's current packet
    // (which a remap may replace), the packet joining its list afterwards.
    const uint32_t rc = kr_l2lisp_decap_stage(ctx);
    kr_platform_pktlist_enqueue(ctx->pktlist, ctx->platform_pkt, nullptr);
    ctx->list_pkts = 1;
    (void)kr_l2lisp_stats_list_stage(ctx);
    if (rc != KR_STAGE_STOP) {
        free_ctx(ctx);
        return;
    }
    kr_ctx_list_t out{};
    kr_lisp_decap_list_stage(ctx, &out);
    for (kr_packet_ctx_t *c = out.head; c != nullptr;) {
        kr_packet_ctx_t *n = c->next;
        // The inner frame is parsed afresh as the layer-2 pass would.
        if (c->platform_pkt != nullptr) (void)kr_packet_parse_header(c, KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4);
        free_ctx(c);
        c = n;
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
    if (size < 1) return 0;
    const dp_fuzz_held_t before = dp_fuzz_held();
    if ((data[0] & 4) != 0) kr_card_incr_vrrp_port_count();
    receive(data[0], data + 1, size - 1);
    if ((data[0] & 4) != 0) kr_card_decr_vrrp_port_count();
    dp_fuzz_check_returned(before, "a packet was left alive or freed twice");
    return 0;
}
