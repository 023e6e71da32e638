// Head-end replication, the middle function of stage 16: a flooded frame of
// a replication-mode segment, already wrapped once in the outer header,
// goes to every remote VTEP of its domain's list (or only to its gateways
// for unknown unicast), each copy with a private 34-byte head holding its
// own outer destination; the last endpoint takes the incoming packets.
//
// The list is held by reference, so a domain destroyed meanwhile frees it
// only at the release. Its lock (rank 4) is held shared only while a few
// endpoints are copied out of it: resolving a next hop takes the underlay
// domain's lock (rank 2), which may not be taken under it.
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krarp.h"
#include "krlisp.h"
#include "krlisp_neighbours.h"
#include "krlog.h"
#include "krsched.h"

#define REPL_ERR(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_LOG, __VA_ARGS__)
#define REPL_DEBUG(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kLayer2AndFlood = 0x40080;   // stages 7 and 18
constexpr uint32_t kHead = KR_VXLAN_REPL_HEAD;
constexpr uint32_t kChunk = 16;   // endpoints copied out per hold of the list's lock

struct endpoint_t {
    uint32_t ip;
    uint32_t flags;
};

using local_list_t = kr_local_pktlist_t;

uint32_t drop_path(kr_packet_ctx_t *ctx, uint32_t n)
{
    kr_l2lisp_incr_droprepl_stats(ctx->orig_bd, ctx, n);
    if (ctx->pktlist != nullptr) kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    kr_free_packet(ctx);
    return 1;
}

void empty_list(kr_packet_ctx_t *ctx)
{
    ctx->pktlist = kr_packet_embedded_list(ctx);
    kr_platform_pktlist_clear(ctx->pktlist);
    ctx->list_pkts = 0;
    ctx->list_bytes = 0;
}

// The outer IPv4 header's checksum after its destination changed from 'was'
// to 'ip' (RFC 1624): the header was wrapped in this call with its checksum
// summed, and a one's-complement sum of more than zero words gives the same
// checksum however it is added up.
void new_destination(uint8_t *iph, uint32_t was, uint32_t ip)
{
    uint32_t sum = (uint16_t)~kr_get_be16(iph + 10);
    sum += (uint16_t)~(was >> 16) + (uint16_t)~was + (ip >> 16) + (ip & 0xFFFF);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be32(iph + 16, ip);
    kr_put_be16(iph + 10, (uint16_t)~sum);
}

// Writes the endpoint into every packet of the target; those without a
// mapped head are dropped. The packets kept.
uint32_t rewrite(kr_packet_ctx_t *target, uint32_t ip, const uint8_t *mac, uint32_t orig_bd, kr_packet_ctx_t *counted)
{
    local_list_t kept;
    uint32_t n = 0;
    uint64_t bytes = 0;
    vmk_PktHandle *pkt;
    while ((pkt = kr_platform_pktlist_dequeue(target->pktlist, nullptr)) != nullptr) {
        uint8_t *o = kr_platform_packet_data_header(pkt);
        if (o == nullptr || kr_platform_packet_mapped_length(pkt) < kHead) {
            kr_platform_free_packet(pkt);
            kr_l2lisp_incr_droprepl_stats(orig_bd, counted, 1);
            continue;
        }
        memcpy(o, mac, 6);
        if ((o[14] & 0xF) == 5)
            new_destination(o + 14, kr_get_be32(o + 30), ip);
        else {
            kr_put_be32(o + 30, ip);
            ip_hdr_checksum(o + 14);
        }
        kr_platform_pktlist_enqueue(kept.list(), pkt, nullptr);
        n++;
        bytes += kr_platform_packet_length(pkt);
        REPL_DEBUG("%s:cloned packet for ltl:%d, src_ip:%x, vlan:%d, resIp:%x length:%d!!", "kr_lisp_repl_list_stage",
                   (int)target->encap_ltl, target->encap_sip, (int)target->encap_vlan, ip,
                   (int)kr_platform_packet_length(pkt));
    }
    empty_list(target);
    kr_platform_pktlist_append(target->pktlist, kept.list());
    target->list_pkts = n;
    target->list_bytes = bytes;
    return n;
}

void hand_on(kr_packet_ctx_t *target, uint32_t orig_bd, kr_ctx_list_t *output)
{
    target->stage_mask |= kLayer2AndFlood;
    target->hdrs_used = 0;
    target->hdrs_parsed = 0;
    target->no_learn = 1;
    kr_l2lisp_repl_stats(orig_bd, target);
    target->lisp_flags &= ~LISP_GW_ONLY;
    vmk_PktHandle *head = kr_platform_pktlist_head(target->pktlist);
    kr_packet_take(target, head);
    // The layer-2 pass forwards by the context's MACs: they are the copy's
    // own outer ones now, not the all-zero destination of the one wrapping.
    if (const uint8_t *o = kr_platform_packet_data_header(head)) {
        memcpy(target->dmac, o, 6);
        memcpy(target->smac, o + 6, 6);
    }
    kr_ctx_list_append(output, target);
}

}  // namespace

void kr_lisp_repl_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *output)
{
    const char *fn = "kr_lisp_repl_list_stage";
    const uint32_t n = ctx->pktlist != nullptr ? kr_platform_pktlist_size(ctx->pktlist) : 0;
    if (KR_ASSERT_FAILS(output != NULL)) {
        drop_path(ctx, n);
        return;
    }
    const uint32_t orig_bd = ctx->orig_bd;
    kr_vtep_list_t *list = kr_vtep_bd_get_list(orig_bd);
    if (n == 0 || list == nullptr) {
        REPL_DEBUG("%s: No[%d] packets to replicate!!", fn, (int)n);
        kr_vtep_list_put(list);
        drop_path(ctx, n);
        return;
    }
    vmk_SpinlockReadLock(list->lock);
    if (list->head == nullptr) {
        vmk_SpinlockReadUnlock(list->lock);
        kr_vtep_list_put(list);
        REPL_DEBUG("%s: VTEP list empty!!", fn);
        drop_path(ctx, n);
        return;
    }
    const bool gw_only = (ctx->lisp_flags & LISP_GW_ONLY) != 0;
    bool handed = false;
    const kr_vtep_entry_t *cur = list->head;
    for (;;) {
        // Copy the next endpoints out under the lock; 'cur' is the first
        // one not copied, valid while no entry is freed.
        endpoint_t eps[kChunk];
        uint32_t count = 0;
        for (; cur != nullptr && count < kChunk; cur = cur->next) eps[count++] = {cur->ip, cur->flags};
        const bool more = cur != nullptr;
        const uint32_t resume_ip = more ? cur->ip : 0;
        const uint32_t gen = list->gen;
        vmk_SpinlockReadUnlock(list->lock);

        for (uint32_t i = 0; i < count; i++) {
            const endpoint_t &e = eps[i];
            const bool last = !more && i + 1 == count;
            if (gw_only && (e.flags & KR_VTEP_FLAG_GATEWAY) == 0) {
                REPL_DEBUG("%s: Skipping Vtep[%x] to replicate, replication only to GW!!", fn, e.ip);
                continue;
            }
            uint8_t mac[6] = {};
            if (kr_arp_resolve(ctx->encap_ltl, ctx->encap_sip, ctx->encap_vlan, e.ip, mac) != 0) {
                REPL_DEBUG("%s: Unable to resolve ARP for ltl:%d, src_ip:%x, vlan:%d, resIp:%x!!", fn,
                           (int)ctx->encap_ltl, ctx->encap_sip, (int)ctx->encap_vlan, e.ip);
                if (last) break;
                kr_l2lisp_incr_droprepl_stats(orig_bd, ctx, n);
                continue;
            }
            kr_packet_ctx_t *target = ctx;
            if (last) {
                REPL_DEBUG("%s: Last vtep, using pc!!", fn);
            } else {
                target = kr_alloc_and_copy_packet_context(ctx);
                if (target == nullptr) {
                    kr_l2lisp_incr_droprepl_stats(orig_bd, ctx, n);
                    REPL_ERR("VXLAN_CLONE_CONTEXT %s: Failed to clone packet context", fn);
                    continue;
                }
                empty_list(target);
                target->platform_pkt = nullptr;
                if (kr_platform_pktlist_clone_by_pktlen(target->pktlist, ctx->pktlist, kHead, 0) != 0) {
                    kr_l2lisp_incr_droprepl_stats(orig_bd, ctx, n);
                    kr_free_packet(target);
                    REPL_ERR("VXLAN_CLONE_CONTEXT %s: Failed to clone packet list", fn);
                    continue;
                }
                REPL_DEBUG("%s: allocated new context !!", fn);
            }
            const uint32_t kept = rewrite(target, e.ip, mac, orig_bd, ctx);
            REPL_DEBUG("%s: Enqueued %d packets_list to new context !!", fn, (int)kept);
            if (kept == 0) {
                target->platform_pkt = nullptr;
                kr_free_packet(target);
                if (target == ctx) {
                    kr_vtep_list_put(list);
                    return;
                }
                continue;
            }
            hand_on(target, orig_bd, output);
            REPL_DEBUG("%s: Enqueued newContext to ctxlist !!", fn);
            if (target == ctx) handed = true;
        }
        if (!more) break;

        vmk_SpinlockReadLock(list->lock);
        if (list->gen != gen) {
            // Entries were freed meanwhile: find the resume point again. When
            // it is gone itself, the endpoints after it are unknown and the
            // incoming packets count as drops.
            cur = list->head;
            while (cur != nullptr && cur->ip != resume_ip) cur = cur->next;
            if (cur == nullptr) {
                vmk_SpinlockReadUnlock(list->lock);
                REPL_DEBUG("%s: VTEP list changed under the walk!!", fn);
                break;
            }
        }
    }
    kr_vtep_list_put(list);
    if (!handed) drop_path(ctx, n);
}
