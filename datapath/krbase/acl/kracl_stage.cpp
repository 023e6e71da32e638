// The port-ACL stages 4 and 26: the per-packet judgement of a header group
// by the port's instances, which records each list that judged it, and the
// list functions that count the recorded hits once per packet list and
// hand logged flows to the flow table.
#include <cstring>

#include "kracl.h"
#include "kracl_flow.h"
#include "kracl_pinst.h"
#include "kracl_stage.h"
#include "kracl_stats.h"
#include "krflood.h"
#include "krlog.h"

// Judges packets against the access lists on their port, then counts and logs the outcome in a
// second stage. The lookup runs each instance in list order, stops at the first that does not
// permit, and stores a small hit record in the packet context when statistics or logging need one.
// Storing a hit also sets a bit that asks for the list stage of that direction. That stage reads
// the hits back, checks that the list is still of the same generation, and adds the size of the
// packet list to the counters.
#define ACL_ERR(...) KR_LOG(kr_debug_print_kracl, KR_LVL_LOG, __VA_ARGS__)
#define ACL_DEBUG(...) KR_LOG(kr_debug_print_kracl, KR_LVL_DEBUG, __VA_ARGS__)
#define ACL_LIST(...) KR_LOG(kr_debug_print_kracl, KR_LVL_PACKET, __VA_ARGS__)

// Hits are copied whole into fixed-size places in the context, so a larger struct would run into
// the next one.
static_assert(sizeof(kr_acl_hit_t) == KR_ACL_RESULT_SIZE);

// Copies the bytes out rather than casting the storage, which avoids alignment and aliasing
// trouble. The index is not checked; callers keep it below KR_ACL_RESULTS.
kr_acl_hit_t kr_acl_get_hit(const kr_packet_ctx_t *ctx, uint32_t i)
{
    kr_acl_hit_t h;
    memcpy(&h, ctx->acl_results[i], sizeof h);
    return h;
}

void kr_acl_put_hit(kr_packet_ctx_t *ctx, uint32_t i, const kr_acl_hit_t &h) { memcpy(ctx->acl_results[i], &h, sizeof h); }

// Returns 0 to let the packet pass and 1 to drop it. Failed lookups drop, while a port with no
// instances passes. With instances that permit, do not apply and deny, in that order, two count as
// applied and the result is 1.
uint32_t kr_dp_pacl_lookup(kr_packet_ctx_t *ctx, uint8_t dir)
{
    const char *fn = __func__;
    if (dir != KR_ACL_DIR_INGRESS && dir != KR_ACL_DIR_EGRESS) {
        ACL_DEBUG("%s: Unknown direction\n", fn);
        return 1;
    }
    // A packet is judged at the port it came from on ingress and at the port it leaves by on
    // egress.
    const uint32_t ltl = dir == KR_ACL_DIR_INGRESS ? ctx->src_ltl : ctx->dest_ltl;
    kr_pacl_row_t *row = kr_acl_pacl_row(kr_acl_lookup_table_id(), ltl);
    if (row == nullptr) {
        ACL_DEBUG(dir == KR_ACL_DIR_INGRESS ? "%s: Could not retrieve port pacl table in ingress dir\n"
                                            : "%s: Could not retrieve port pacl table in egress dir\n",
                  fn);
        return 1;
    }
    const bool logging = kr_aclflow_enabled();
    const uint32_t list_bit = dir == KR_ACL_DIR_INGRESS ? KR_ACL_INGRESS_STAGE_BIT : KR_ACL_EGRESS_STAGE_BIT;
    // Held over the whole walk so the instances stay in place. Exits from the loop use break, not
    // return, to reach the unlock.
    kr_read_lock_pacl_table(row, dir);
    const kr_list_t *list = &row->lists[dir];
    uint32_t result = 0, applied = 0, acl_id = 0;
    // A list without the valid flag is treated as empty.
    for (const kr_list_element_t *e = (list->flags & KR_LIST_VALID) != 0 ? list->head : nullptr; e != nullptr; e = e->next) {
        const auto *p = static_cast<const kr_pacl_entry_t *>(e->data);
        if (p == nullptr) {
            ACL_DEBUG("%s: Could not retrieve pacl entry\n", fn);
            result = 1;
            break;
        }
        acl_id = p->acl_id;
        if (acl_id == 0) continue;
        uint32_t match_id = KR_HCUTS_NO_MATCH, action = KR_ACL_ACTION_NA;
        uint8_t gen = 0, log = 0;
        if (kr_dp_acl_lookup_guts(ctx, acl_id, &match_id, &action, &gen, &log, 1) != 0) {
            ACL_DEBUG("%s: Lookup guts failed!!!\n", fn);
            result = 1;
            break;
        }
        // The list had no say on this packet, so it is neither counted nor recorded and the next
        // instance decides.
        if (action == KR_ACL_ACTION_NA) continue;
        applied++;
        const bool stats = kr_acl_stats_entry(p->stat_id) != nullptr;
        // Only a permit or a deny is logged; a packet that matched no rule can still be counted,
        // but makes no flow.
        const bool logged = log != 0 && logging && (action == KR_ACL_ACTION_PERMIT || action == KR_ACL_ACTION_DENY);
        if (stats || logged) {
            if (logged) {
                // The headers are requested while the packet is being judged, ahead of the list
                // stage that hands it to the flow table. Protocols 6 and 17 are TCP and UDP.
                kr_packet_request_headers(ctx, 0xE0);
                if (ctx->ip_proto == 6 || ctx->ip_proto == 17) kr_packet_request_headers(ctx, 0xC00);
            }
            // A fifth hit has no record to go to; the verdict stands all the same.
            if (ctx->acl_count < KR_ACL_RESULTS) {
                kr_acl_hit_t h{};
                h.dir = dir;
                if (stats) {
                    // The flags carry counting and logging separately. A permit by rule 3 with
                    // both on stores PERMIT, RULE and LOG_PERMIT with match_id 3; with logging
                    // alone, just LOG_PERMIT.
                    if (action == KR_ACL_ACTION_PERMIT) h.flags |= KR_ACL_HIT_PERMIT | KR_ACL_HIT_RULE;
                    else if (action == KR_ACL_ACTION_DENY) h.flags |= KR_ACL_HIT_DENY | KR_ACL_HIT_RULE;
                    else h.flags |= KR_ACL_HIT_NO_MATCH;
                }
                if (logged) h.flags |= action == KR_ACL_ACTION_PERMIT ? KR_ACL_HIT_LOG_PERMIT : KR_ACL_HIT_LOG_DENY;
                h.acl_id = acl_id;
                h.match_id = match_id;
                h.ltl = p->ltl;
                // Kept so the list stage can tell whether the list was replaced after this
                // verdict.
                h.gen = gen;
                kr_acl_put_hit(ctx, ctx->acl_count, h);
                ctx->acl_count++;
                ctx->list_stage_mask |= list_bit;
                ACL_DEBUG("kracl: enabling list stage\n");
            } else {
                ACL_DEBUG("%s: no room for the hit of acl %u\n", fn, acl_id);
            }
        }
        // Covers no match as well as deny: a list that applies but has no matching rule drops the
        // packet, and later instances are not asked.
        if (action != KR_ACL_ACTION_PERMIT) {
            ACL_DEBUG("%s: Action: not permit\n", fn);
            result = 1;
            break;
        }
        ACL_DEBUG("%s: ACL lookup permitting packet acl id %u\n", fn, acl_id);
    }
    kr_read_unlock_pacl_table(row, dir);
    if (result != 0)
        ACL_DEBUG("%s: ACL lookup dropping packet acl id %u\n", fn, acl_id);
    else
        ACL_DEBUG("kracl: %s Num acls applied %d\n", fn, (int)applied);
    return result;
}

uint32_t kr_port_ingress_acl(kr_packet_ctx_t *ctx) { return kr_dp_pacl_lookup(ctx, KR_ACL_DIR_INGRESS); }
uint32_t kr_port_egress_acl(kr_packet_ctx_t *ctx) { return kr_dp_pacl_lookup(ctx, KR_ACL_DIR_EGRESS); }

// Its result is 0 on every path, so this stage counts and logs but does not change a verdict.
static uint32_t acl_list_stage(kr_packet_ctx_t *ctx, uint8_t dir)
{
    const char *fn = dir == KR_ACL_DIR_INGRESS ? "kr_port_ingress_acl_list" : "kr_port_egress_acl_list";
    if (ctx == nullptr) {
        ACL_LIST("%s: Rxed Null packet list... returning\n", fn);
        return 0;
    }
    const bool ingress = dir == KR_ACL_DIR_INGRESS;
    // Copies made by flooding are counted at egress only.
    if (ingress && (ctx->flags & KR_PKT_FLAG_FLOOD_COPY) != 0) return 0;
    const uint32_t n = ctx->list_pkts;
    // Limits the loop to the records that exist in the context.
    const uint32_t hits = ctx->acl_count < KR_ACL_RESULTS ? ctx->acl_count : KR_ACL_RESULTS;
    for (uint32_t i = 0; i < hits; i++) {
        const kr_acl_hit_t h = kr_acl_get_hit(ctx, i);
        // Both directions share the same records, so each stage picks out its own.
        if (h.flags == 0 || h.dir != dir) continue;
        if (h.acl_id >= KR_ACL_MAX_IDS || kr_acl_slot(h.acl_id) == nullptr) {
            if (ingress)
                ACL_DEBUG("%s; acl struct for acl id: %d is null\n", fn, (int)h.acl_id);
            else
                ACL_ERR("ACL_STRUCT_GET_ERROR %s: acl struct for acl id: %d is null\n", fn, (int)h.acl_id);
            continue;
        }
        uint64_t flags;
        const acl_struct *acl = kr_read_lock_acl(h.acl_id, &flags);
        // After a replacement the rule number may mean another rule. A hit of generation 4 against
        // a list now at 5 is dropped, along with its logging.
        if (acl == nullptr || acl->gen != h.gen) {
            kr_read_unlock_acl(h.acl_id, flags);
            if (acl == nullptr)
                ACL_DEBUG("%s: Couldn't retrieve acl struct for acl-id-%d, not incrementing stats\n", fn, (int)h.acl_id);
            else
                ACL_DEBUG("%s: acl structure for acl-id-%d has changed, Dropping the stats for the pkt list\n", fn,
                          (int)h.acl_id);
            continue;
        }
        const uint32_t stat_id = acl->stat_id;
        if (kr_acl_stats_ent_t *ent = kr_acl_stats_entry(stat_id)) {
            // Taken while the list's read lock is held; code needing both locks must keep this
            // order.
            kr_acl_stats_lock(stat_id);
            if (h.flags & KR_ACL_HIT_NO_MATCH) ent->no_match += n;
            if (h.flags & KR_ACL_HIT_PERMIT) ent->permit += n;
            if (h.flags & KR_ACL_HIT_DENY) ent->deny += n;
            // The bound protects the counter array, whose length comes from the entry and not from
            // the hit. For a list of 20 packets permitted by rule 3, both permit and rules[3] grow
            // by 20.
            if ((h.flags & KR_ACL_HIT_RULE) && h.match_id < ent->count) ent->rules[h.match_id] += n;
            kr_acl_stats_unlock(stat_id);
        } else {
            ACL_DEBUG("%s: Couldn't retrieve stats struct for acl-id-%d, not incrementing ACL stats\n", fn, (int)h.acl_id);
        }
        // Read before the unlock, since the list may not be touched afterwards; the flow table is
        // then called without the list's lock.
        const uint8_t type = acl->kind == KR_ACL_KIND_IPV4 ? KR_ACLFLOW_IPV4 : KR_ACLFLOW_L2;
        kr_read_unlock_acl(h.acl_id, flags);
        const uint8_t fdir = ingress ? KR_ACLFLOW_INGRESS : KR_ACLFLOW_EGRESS;
        if (h.flags & KR_ACL_HIT_LOG_PERMIT) {
            ACL_LIST("%s; logging permit pkts %d\n", fn, (int)n);
            kr_aclflow_process(ctx, KR_ACLFLOW_PERMIT, fdir, type, h.ltl);
        }
        if (h.flags & KR_ACL_HIT_LOG_DENY) {
            ACL_LIST("%s: logging deny packets %d\n", fn, (int)n);
            kr_aclflow_process(ctx, KR_ACLFLOW_DENY, fdir, type, h.ltl);
        }
    }
    return 0;
}

uint32_t kr_port_ingress_acl_list(kr_packet_ctx_t *ctx) { return acl_list_stage(ctx, KR_ACL_DIR_INGRESS); }
uint32_t kr_port_egress_acl_list(kr_packet_ctx_t *ctx) { return acl_list_stage(ctx, KR_ACL_DIR_EGRESS); }
