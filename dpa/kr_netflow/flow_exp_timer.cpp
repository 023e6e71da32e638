// Exporter timers over the agent's platform timers, and the default
// conversions that derive DSCP and precedence from a type-of-service byte.
#include <cstring>

#include "flow_convert.h"
#include "flow_exp.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "tlv_utils.h"   // kr_debug_print_misc

#define EXP_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_LOG, __VA_ARGS__)

namespace {

kr_list_t flow_exp_timers_list;
constexpr const char *kTimerName = "Flow exp timer";

bool timers_listed() { return (flow_exp_timers_list.flags & KR_LIST_VALID) != 0; }

struct default_conversion {
    uint32_t dst, src, shift;
};
constexpr default_conversion kDefaults[] = {
    {63, 61, 2}, {62, 61, 5}, {85, 84, 2}, {86, 84, 5}, {26, 25, 2}, {27, 25, 5},
};
constexpr uint32_t kTimeFields[] = {174, 175};

// The next part of a long interval, as a one-shot platform timer.
void arm_part(flow_exp_timer_st *t);

void part_done(void *arg)
{
    auto *t = static_cast<flow_exp_timer_st *>(arg);
    const kr_timer_handle_t running = t->timer;   // the queue frees it after this call
    if (t->left != 0) {
        arm_part(t);
        return;
    }
    t->callback(t->arg);
    // Unless the callback stopped or restarted the timer, a periodic one
    // begins its next interval; a one-shot is over.
    if (t->timer != running) return;
    if (t->periodic != 0) {
        t->left = t->interval;
        arm_part(t);
    } else {
        t->timer = nullptr;
    }
}

void arm_part(flow_exp_timer_st *t)
{
    const uint64_t part = t->left < FLOW_EXP_TIMER_PART_US ? t->left : FLOW_EXP_TIMER_PART_US;
    t->left -= part;
    t->timer = kr_platform_timer_start(part_done, t, (uint32_t)part, kTimerName);
}

flow_status start(flow_exp_timer_st *t, bool periodic, const char *fn)
{
    if (t == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (t->timer != nullptr) {
        EXP_ERR("DPANF_INTERNAL_WARN %s: Attempt to start timer before stopping.\n", fn);
        kr_platform_timer_cancel(t->timer);
        t->timer = nullptr;
    }
    t->periodic = periodic ? 1 : 0;
    if (t->interval > FLOW_EXP_TIMER_PART_US) {
        t->left = t->interval;
        arm_part(t);
        return FLOW_STATUS_SUCCESS;
    }
    t->left = 0;
    t->timer = periodic ? kr_platform_timer_start_periodic(t->callback, t->arg, (uint32_t)t->interval, kTimerName)
                        : kr_platform_timer_start(t->callback, t->arg, (uint32_t)t->interval, kTimerName);
    return FLOW_STATUS_SUCCESS;
}

}  // namespace

void flow_exp_timers_init(void)
{
    if (!timers_listed()) kr_list_create(&flow_exp_timers_list, 0, "Flow Exporter Timers list", 0);
}

void flow_exp_timers_exit(void)
{
    if (timers_listed()) kr_list_destroy(&flow_exp_timers_list);
}

flow_status flow_exp_timer_create(flow_exp_timer_st **timer, kr_timer_cb_t callback, void *arg, uint64_t interval)
{
    if (timer == nullptr) return FLOW_STATUS_INVALID_ARGS;
    auto *t = static_cast<flow_exp_timer_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_exp_timer_st)));
    if (t == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(t, 0, sizeof *t);
    t->interval = interval;
    t->arg = arg;
    t->callback = callback;
    if (!timers_listed() || flow_exp_timers_list.actions->enqueue(&flow_exp_timers_list, &t->element, t) == 0) {
        kr_heap_free(kr_agent_heap, t);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    *timer = t;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_exp_timer_start(flow_exp_timer_st *timer) { return start(timer, true, __func__); }
flow_status flow_exp_timer_start_aperiodic(flow_exp_timer_st *timer) { return start(timer, false, __func__); }

void flow_exp_timer_stop(flow_exp_timer_st *timer)
{
    if (timer == nullptr) return;
    kr_platform_timer_cancel(timer->timer);
    timer->timer = nullptr;
}

void flow_exp_timer_stop_from_timeout(flow_exp_timer_st *timer)
{
    if (timer == nullptr) return;
    kr_platform_timer_cancel_from_timeout(timer->timer);
    timer->timer = nullptr;
}

flow_status flow_exp_timer_adjust_time(flow_exp_timer_st *timer, uint64_t interval)
{
    if (timer == nullptr || interval == 0) return FLOW_STATUS_INVALID_ARGS;
    flow_exp_timer_stop(timer);
    timer->interval = interval;
    return flow_exp_timer_start(timer);
}

void flow_exp_timer_delete(flow_exp_timer_st **timer)
{
    if (timer == nullptr || *timer == nullptr) return;
    flow_exp_timer_st *t = *timer;
    *timer = nullptr;
    if (t->element.list != nullptr) flow_exp_timers_list.actions->remove(&flow_exp_timers_list, &t->element, t);
    kr_platform_timer_cancel(t->timer);
    kr_heap_free(kr_agent_heap, t);
}

// ---- Default conversions -------------------------------------------------------------------

flow_status flow_convert_default_check(uint32_t field, flow_convert_action_list_st *list, flow_def_st *src,
                                       flow_def_st *dst)
{
    const default_conversion *c = nullptr;
    for (const default_conversion &d : kDefaults)
        if (d.dst == field) c = &d;
    if (c == nullptr) return FLOW_STATUS_NOT_FOUND;
    uint32_t src_off = 0, dst_off = 0;
    flow_status st = flow_def_get_field_offset(src, c->src, &src_off);
    if (st != FLOW_STATUS_SUCCESS) return st;
    if ((st = flow_def_get_field_offset(dst, field, &dst_off)) != FLOW_STATUS_SUCCESS) return st;
    flow_convert_action_st *a = nullptr;
    if ((st = flow_convert_action_create(&a)) != FLOW_STATUS_SUCCESS) return st;
    st = flow_convert_action_set_copy(a, src_off, dst_off, 1);
    if (st == FLOW_STATUS_SUCCESS) st = flow_convert_action_set_copy_right_shift(a, c->shift);
    if (st == FLOW_STATUS_SUCCESS) st = flow_convert_action_list_add_action(list, a);
    if (st != FLOW_STATUS_SUCCESS) flow_convert_action_delete(&a);
    return st;
}

flow_status flow_convert_time_check(uint32_t, flow_convert_action_list_st *, flow_def_st *src, flow_def_st *)
{
    // No source field is named for the uptime stamps: nothing can fill them.
    uint32_t offset = 0;
    return flow_def_get_field_offset(src, 0, &offset);
}

flow_status flow_convert_default_init(void)
{
    flow_status st = FLOW_STATUS_SUCCESS;
    for (const default_conversion &d : kDefaults)
        if (flow_convert_register(d.dst, flow_convert_default_check) != FLOW_STATUS_SUCCESS) st = FLOW_STATUS_FAILURE;
    for (uint32_t f : kTimeFields)
        if (flow_convert_register(f, flow_convert_time_check) != FLOW_STATUS_SUCCESS) st = FLOW_STATUS_FAILURE;
    return st;
}

flow_status flow_convert_default_exit(void)
{
    flow_status st = FLOW_STATUS_SUCCESS;
    for (const default_conversion &d : kDefaults)
        if (flow_convert_unregister(d.dst, flow_convert_default_check) != FLOW_STATUS_SUCCESS) st = FLOW_STATUS_FAILURE;
    for (uint32_t f : kTimeFields)
        if (flow_convert_unregister(f, flow_convert_time_check) != FLOW_STATUS_SUCCESS) st = FLOW_STATUS_FAILURE;
    return st;
}

void flow_convert_uptime_to_abs(uint32_t uptime, uint64_t *absolute)
{
    if (absolute != nullptr) *absolute = uptime;
}

void flow_convert_abs_to_uptime(uint64_t absolute, uint32_t *uptime)
{
    if (uptime != nullptr) *uptime = (uint32_t)absolute;
}
