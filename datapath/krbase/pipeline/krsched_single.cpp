// The single-packet scheduling path: the fixed older sequence of stage
// functions, run on one context or a chain of them.
#include "krsched_single.h"

#include "kr_platform.h"
#include "krdatapath.h"
#include "krlog.h"
#include <cstdint>
#include "krpacket.h"
#include "krgroup.h"
#include "krparse.h"
#include "krsched_cache.h"
#include "krporttable.h"
#include "krport_ingress.h"
#include "krl2_lookup.h"
#include "krflood.h"
#include "krport_egress.h"
#include "krport_egress_list.h"
#include "krarp.h"
#include "kracl_stage.h"
#include "kracl_vacl.h"
#include "krsched_single_neighbours.h"

#define BASE_ERR(...) KR_LOG(kr_debug_print_krbase, KR_LVL_LOG, __VA_ARGS__)
#define BASE_DEBUG(...) KR_LOG(kr_debug_print_krbase, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The steps before the egress setup, each with its stage bit.
struct single_step_t {
    uint32_t bit;
    uint32_t (*fn)(kr_packet_ctx_t *);
};
constexpr single_step_t kIngressSteps[] = {
    {0, kr_port_ingress},        {1, kr_arp_input},        {9, kr_port_ingress_netflow}, {4, kr_port_ingress_acl},
    {5, kr_vlan_ingress_vacl},   {6, kr_port_ingress_qos}, {7, kr_layer2_lookup},
};
// The steps between the egress setup and the egress itself.
constexpr single_step_t kEgressSteps[] = {
    {18, kr_flood_if_needed},
    {25, kr_port_egress_qos},
    {26, kr_port_egress_acl},
    {27, kr_port_egress_netflow},
};

enum class outcome { go_on, drop, again };

outcome run_step(kr_packet_ctx_t *ctx, const single_step_t &step)
{
    uint32_t bit = 1u << step.bit;
    if ((ctx->stage_mask & bit) == 0) return outcome::go_on;
    ctx->stage_mask &= ~bit;
    uint32_t r = step.fn(ctx);
    if (r == 1) return outcome::drop;
    if (r == 2) return outcome::again;
    return outcome::go_on;
}

void free_ctx(kr_packet_ctx_t *ctx)
{
    if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    ctx->platform_pkt = nullptr;
    kr_free_packet(ctx);
}

}  // namespace

void kr_datapath_sched(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    uint32_t src = ctx->src_ltl;
    uint64_t start = kr_platform_cycle_counter();
    uint64_t mid = start;
    if (kr_get_datapath_enabled() == 0) {
        if (ctx->sched_link != nullptr) BASE_ERR("BASE_INTERNAL_ERR BUG: kr_datapath_sched entered with pkt list");
        free_ctx(ctx);
        return;
    }
    kr_packet_ctx_t *cur = ctx;
    while (cur != nullptr) {
        // One pass of the sequence; a result of 2 runs it again for the same
        // context with the bits still set.
        outcome o = outcome::go_on;
        for (const single_step_t &step : kIngressSteps) {
            o = run_step(cur, step);
            if (o != outcome::go_on) break;
        }
        if (o == outcome::go_on) {
            kr_pre_egress_setup(cur);
            for (const single_step_t &step : kEgressSteps) {
                o = run_step(cur, step);
                if (o != outcome::go_on) break;
            }
        }
        if (o == outcome::again) continue;
        kr_packet_ctx_t *next = cur->sched_link;
        if (o == outcome::drop) {
            free_ctx(cur);
            cur = next;
            continue;
        }
        mid = kr_platform_cycle_counter();
        cur->sched_link = nullptr;
        if (kr_port_egress(cur) == 2) {
            cur->sched_link = next;
            continue;
        }
        cur = next;
    }
    uint64_t end = kr_platform_cycle_counter();
    BASE_DEBUG("Old sched start-mid src %d packets %d cycles %ld", (int)src, 1, (long)(mid - start));
    BASE_DEBUG("Old sched mid-end src %d packets %d cycles %ld", (int)src, 1, (long)(end - mid));
}
