// VXLAN decapsulation: stage 20, which takes the frames addressed to an
// active encapsulation interface, the decapsulation middle function of
// stages 14 and 20 that strips the 50-byte outer header and sends the inner
// frame through layer-2 forwarding again, and the statistics list function
// of stages 15 and 20.
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform_nic.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krlisp.h"
#include "krlisp_l3.h"
#include "krlisp_neighbours.h"
#include "krlog.h"
#include "krporttable.h"
#include "krsched.h"
#include "krsdp_vsn.h"

// Decapsulation runs in two steps. A cheap per-context test marks the context in mid_stage_mask
// and stops the stage walk; the list function later strips every packet of that context's list,
// rebuilds the list from the survivors and sends the context on. The steps meet only in the
// context: lisp_flags selects layer-2 or layer-3 treatment, and lisp_bd, lisp_smac and inner_dmac
// supply the inner frame's identity. The statistics function then reads the flags and drop reason
// left there to choose which counters to raise.
#define DEC_DEBUG(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kL2Decap = 20;
constexpr uint32_t kStageArp = 1;
constexpr uint32_t kLayer2AndFlood = 0x40080;   // stages 7 and 18
constexpr uint8_t kNotFromReceiver = 1;

using local_list_t = kr_local_pktlist_t;

}  // namespace

uint32_t kr_l2lisp_decap_stage(kr_packet_ctx_t *ctx)
{
    // The one test every frame pays: up to four LTLs compared.
    const uint32_t n = kr_word_get(l2lisp_num_act_xfaces);
    // The count is only tested for zero, which spares the lookup when no interface is active.
    if (n == 0) return KR_STAGE_CONTINUE;
    if (kr_l2lisp_lookup_active_xface_nolock(ctx->dest_ltl, nullptr) == 0) return KR_STAGE_CONTINUE;
    const uint32_t rc = kr_vnsegment_decap_prep(ctx);
    if (rc == 0) {
        ctx->mid_stage_mask |= 1u << kL2Decap;
        return KR_STAGE_STOP;
    }
    // Result 3 leaves the frame to the following stages; any result other than 0 and 3 drops it.
    return rc == 3 ? KR_STAGE_CONTINUE : KR_STAGE_DROP;
}

// Takes over pkt: the handle returned may be a different one, and after nullptr the packet is
// already freed, so the caller must use only the result.
vmk_PktHandle *kr_l2lisp_decap_one_pkt(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt)
{
    const char *fn = "kr_l2lisp_decap_one_pkt";
    DEC_DEBUG("%s: RSS decap: SrcLtl=%d ActualSrcLtl=%d Dest=%d EncapLtl=%d", fn, (int)ctx->src_ltl,
              (int)ctx->act_src_ltl, (int)ctx->dest_ltl, (int)ctx->encap_ltl);
    if (!kr_platform_packet_is_writable(pkt)) {
        vmk_PktHandle *copy = kr_platform_copy_packet(pkt, 0);
        // The original is freed before the copy is checked, so a failed copy leaves nothing to
        // release.
        kr_platform_free_packet(pkt);
        if (copy == nullptr) return nullptr;
        pkt = copy;
    }
    // The length is tested first, so push, which removes bytes from the front, runs only if an
    // Ethernet header remains: with the 50-byte outer header, 63 bytes are refused and 64 pass.
    if (kr_platform_packet_length(pkt) < KR_VXLAN_OUTER_HDR + 14 || kr_platform_packet_push(pkt, KR_VXLAN_OUTER_HDR) != 0) {
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    return pkt;
}

void kr_lisp_decap_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *output)
{
    const char *fn = "kr_lisp_decap_list_stage";
    if (KR_ASSERT_FAILS(output != NULL)) {
        if (ctx->pktlist != nullptr) kr_platform_pktlist_free(ctx->pktlist);
        // The packets went with the list, so the context must not keep pointing at one of them
        // when it is freed.
        ctx->platform_pkt = nullptr;
        kr_free_packet(ctx);
        return;
    }
    uint32_t n = kr_platform_pktlist_size(ctx->pktlist);
    DEC_DEBUG("%s: From ltl %d to ltl %d: %d packets", fn, (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)n);
    // Read once up front because the flag is cleared below, before the last test of l2.
    const bool l2 = (ctx->lisp_flags & LISP_L2_DECAP_NEEDED) != 0;
    if (l2) DEC_DEBUG("%s: L2 LISP Decapsulation", fn);
    // The interface's dispatch count once for the whole list: the port
    // lookup behind it walks the host's port table.
    if (l2 && n > 0) kr_platform_vxlan_rss_stats_update(ctx->dest_ltl, n);
    local_list_t done;
    uint64_t bytes = 0;
    vmk_PktHandle *pkt;
    while ((pkt = kr_platform_pktlist_dequeue(ctx->pktlist, nullptr)) != nullptr) {
        vmk_PktHandle *out = l2 ? kr_l2lisp_decap_one_pkt(ctx, pkt) : kr_lisp_decap_one_pkt(ctx, pkt);
        if (out == nullptr) {
            DEC_DEBUG("%s: LISP decapsulation failed for a pkt!", fn);
            // Keeps n equal to the packets that survive, for list_pkts and the layer-3 count: 5
            // packets with 2 failures give 3.
            if (n > 0) n--;
            kr_lisp_dpstats_locked_add(KR_LISP_DPSTAT_DECAP_FAILED, 1);
            kr_l2lisp_count(ctx->encap_ltl, KR_L2LISP_DROP_REASON_BASE + KR_LISP_DROP_NO_VTEP_IP, 1);
            continue;
        }
        bytes += kr_platform_packet_length(out);
        kr_platform_pktlist_enqueue(done.list(), out, nullptr);
    }
    kr_platform_pktlist_clear(ctx->pktlist);
    kr_platform_pktlist_append(ctx->pktlist, done.list());
    if (kr_platform_pktlist_is_empty(ctx->pktlist)) {
        ctx->platform_pkt = nullptr;
        kr_free_packet(ctx);
        return;
    }
    ctx->list_pkts = n;
    ctx->list_bytes = bytes;
    // The old head may have been freed or replaced by a copy, so the context takes its packet from
    // the rebuilt list.
    kr_packet_take(ctx, kr_platform_pktlist_head(ctx->pktlist));
    if (l2) {
        ctx->bd = ctx->lisp_bd;
        ctx->vlan = 0;
        // Until here this was the encapsulation interface, as the dispatch count above needs; the
        // inner frame's destination is still to be found.
        ctx->dest_ltl = 0;
        memcpy(ctx->smac, ctx->lisp_smac, 6);
        memcpy(ctx->dmac, ctx->inner_dmac, 6);
        ctx->hdrs_used = 0;
        ctx->hdrs_parsed = 0;
        ctx->lisp_flags &= ~(LISP_L2_DECAP_NEEDED | LISP_DECAP_QUEUED);
    } else {
        // The inner packet is parsed afresh: the decoded fields were the outer header's.
        ctx->hdrs_parsed = 0;
        ctx->l2_valid = ctx->l3_valid = ctx->l4_valid = 0;
        ctx->nh.raw = nullptr;
        ctx->h.raw = nullptr;
        kr_packet_parse_header(ctx, ctx->hdrs_used);
        ctx->lisp_flags &= ~LISP_DECAP_QUEUED;
        kr_lisp_update_decap_l3_stats(n);
    }
    kr_ctx_list_append(output, ctx);
    if (l2) {
        // Learnt against its VTEP already: the layer-2 pass must not learn it again.
        ctx->no_learn = kNotFromReceiver;
        if (kr_vns_sdp_vsnbd(ctx->bd) != 0) {
            ctx->stage_mask |= 1u << kStageArp;
            DEC_DEBUG("%s: Send packet in bd[%d] to ARP", fn, (int)ctx->bd);
        }
        ctx->stage_mask |= kLayer2AndFlood;
        // The statistics stage recognises a decapsulated frame by this flag.
        ctx->lisp_flags |= LISP_DECAPSULATED;
        ctx->hdrs_parsed = 0;
        ctx->l2_valid = ctx->l3_valid = ctx->l4_valid = 0;
        ctx->nh.raw = nullptr;
        ctx->h.raw = nullptr;
    }
}

uint32_t kr_l2lisp_stats_list_stage(kr_packet_ctx_t *ctx)
{
    const uint32_t in = kr_l2lisp_ingress_ltl(ctx);
    uint32_t segbd = 0;
    // Without a valid port or a segment, segbd stays 0, which the range test below keeps out of
    // the per-segment counters.
    if (const kr_port_entry_t *p = kr_get_valid_port_entry(in)) {
        const uint32_t seg = kr_word_get(p->seg_id);
        if (seg != 0) {
            segbd = kr_segment_to_hwbd(seg);
            DEC_DEBUG("%s: Got segbd %d for segid %d", "kr_l2lisp_stats_list_stage", (int)segbd, (int)seg);
        }
    }
    const uint32_t r = ctx->lisp_drop_reason;
    const uint32_t flags = ctx->lisp_flags;
    if (r == 0) {
        // Decapsulation is tested first, so a frame that also carries a cast flag is counted once,
        // as decapsulated.
        if ((flags & LISP_DECAPSULATED) != 0) kr_l2lisp_decap_stats_upd(ctx);
        else if ((flags & (LISP_UCAST | LISP_MCAST | LISP_BCAST)) != 0) kr_l2lisp_encap_stats_upd(ctx, segbd);
        return 0;
    }
    const uint32_t index = KR_L2LISP_DROP_REASON_BASE + r;
    // The drop reason is used as a counter index, so one beyond the table is ignored.
    if (index >= KR_L2LISP_STATS_COUNT) return 0;
    const uint64_t pkts = ctx->list_pkts != 0 ? ctx->list_pkts : 1;
    // Encapsulation drops are charged to the ingress port, decapsulation drops to the
    // encapsulation interface; with neither flag nothing is counted.
    if ((flags & LISP_ENCAP_DROP) != 0) {
        kr_l2lisp_count(in, index, pkts);
        if (segbd >= 1 && segbd <= 4101) kr_l2lisp_count_bd(ctx->encap_ltl, segbd, index, pkts);
    } else if ((flags & LISP_DECAP_DROP) != 0) {
        kr_l2lisp_count(ctx->encap_ltl, index, pkts);
        if (ctx->lisp_bd >= 1 && ctx->lisp_bd <= 4101) kr_l2lisp_count_bd(ctx->encap_ltl, ctx->lisp_bd, index, pkts);
    }
    return 0;
}
