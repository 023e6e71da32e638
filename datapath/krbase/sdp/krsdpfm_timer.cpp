// Flow timers and releases: a flow's idle timer on "vns-flow-timer" and the
// mark for delete that a state machine or an expiry puts on a flow.
//
// Locking: a flow entry is its bucket's (rank 5), held by every caller here;
// the wheel's spokes (8) come innermost.
#include "krlog.h"
#include "krsdpfm.h"

#define FM_ERR(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_ERROR, __VA_ARGS__)
#define FM_EVENT(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

int idx(uint32_t id) { return (int)vns_id_index(id); }
int inc(uint32_t id) { return (int)vns_id_inc(id); }

}  // namespace

// ---- Machines and timers ------------------------------------------------------------------------------

int vns_flowtimer_start(vns_flowentry_t *flow, uint32_t ticks)
{
    if (flow == nullptr) {
        FM_ERR("Timer-start: Bad flow-entry");
        return -1;
    }
    // Not armed is the wheel's refusal, and nothing to undo.
    (void)aid_timer_del(vns_flowtimer, &flow->timer);
    const int rc = aid_timer_add(vns_flowtimer, &flow->timer, ticks, reinterpret_cast<void *>((uintptr_t)flow->fid));
    if (rc != AID_OK) {
        FM_ERR("[%010d.%02d] Timer Add failed - err %d", idx(flow->fid), inc(flow->fid), rc);
        return -1;
    }
    flow->timeout = (uint16_t)ticks;
    flow->activity = 0;
    flow->flags |= VNS_FLOW_TIMER_ARMED;
    return 0;
}

void vns_flowtimer_stop(vns_flowentry_t *flow)
{
    if (flow == nullptr || flow->in_use == 0) return;
    (void)aid_timer_del(vns_flowtimer, &flow->timer);
}

int vns_gen_destroy_flow(vns_flowentry_t *flow, uint32_t cid)
{
    if (flow == nullptr) return 0;
    vns_flowtimer_stop(flow);
    flow->flags |= VNS_FLOW_DELETE;
    FM_EVENT("[%010d.%02d] <%010d.%02d> mark-flow-for-delete", idx(flow->fid), inc(flow->fid), idx(cid), inc(cid));
    return 0;
}

int vns_any_tout_destroy(vns_flowentry_t *flow) { return vns_gen_destroy_flow(flow, 0); }
