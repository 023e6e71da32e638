// The LACP timers over the agent's one-shot platform timers.
#include "kr_lacp_timer.h"

#include "kr_lacp_db.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "krlog.h"

// Keeps the agent's one-shot timers as small records over the platform timer queue. A record is
// first filled from a table indexed by timer type, and later starts use the time-out held in the
// record, so one timer can run for a different time without touching the table. Its handle tells
// whether a platform timer is outstanding: starting, stopping and expiry all keep it in step. An
// expiry comes back through a thunk to the type's handler, which clears the handle and then raises
// a port event or runs the channel's selection.
#define TMR_ERR(...) KR_LOG(kr_debug_print_kr_lacp_timer, KR_LVL_LOG, __VA_ARGS__)
#define TMR_INFO(...) KR_LOG(kr_debug_print_kr_lacp_timer, KR_LVL_INFO, __VA_ARGS__)
#define TMR_TRACE(...) KR_LOG(kr_debug_print_kr_lacp_timer, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The platform timer calls void(void *); each type's handler is reached
// through its own thunk.
template <kr_lacp_timer_hdl_t H>
void thunk(void *owner)
{
    // The handler's int result is dropped here, as the platform callback returns nothing. A
    // wrapper per handler avoids casting the function pointer to another signature, and calling
    // through such a cast is undefined in C++.
    H(owner);
}

// One row per timer type: 'timeout' is only the default copied into a record, 'handler' is the
// int-returning function kept there, and 'fire' is the wrapper given to the platform.
struct timer_type_t {
    const char *name;
    uint32_t timeout;
    kr_lacp_timer_hdl_t handler;
    kr_timer_cb_t fire;
};

// The row number is the type number, so the rows must stay in the order of the KR_LACP_*_TIMER
// values. Row 0 is no timer; it only supplies the name for unknown types.
constexpr timer_type_t kTypes[] = {
    {"Unknown", 0, nullptr, nullptr},
    {"Periodic TX Timer", KR_LACP_PERIODIC_TX_US, kr_lacp_periodic_tx_timer_hdl, thunk<kr_lacp_periodic_tx_timer_hdl>},
    {"Partner RX Timer", KR_LACP_PARTNER_RX_US, kr_lacp_partner_rx_timer_hdl, thunk<kr_lacp_partner_rx_timer_hdl>},
    {"Partner Sync Timer", KR_LACP_PARTNER_SYNC_US, kr_lacp_partner_sync_timer_hdl, thunk<kr_lacp_partner_sync_timer_hdl>},
    {"Partner HW Prog Timer", KR_LACP_PARTNER_HW_PROG_US, kr_lacp_partner_hw_prog_timer_hdl,
     thunk<kr_lacp_partner_hw_prog_timer_hdl>},
    {"PCM Prog Timer", KR_LACP_HW_PROG_US, kr_lacp_hw_prog_timer_hdl, thunk<kr_lacp_hw_prog_timer_hdl>},
    {"PC Selection Timer", KR_LACP_PC_SEL_US, kr_lacp_pc_selection_timer_hdl, thunk<kr_lacp_pc_selection_timer_hdl>},
};
constexpr uint32_t kLastType = KR_LACP_PC_SEL_TIMER;
// Six types and row 0 make 7 rows, so a type added without its row stops the build. Only the count
// is checked, not the order.
static_assert(sizeof kTypes / sizeof kTypes[0] == kLastType + 1);

// Guards the indexing of kTypes: 0 and 7 are both refused.
bool type_ok(uint32_t type) { return type >= 1 && type <= kLastType; }

// Does nothing on a stopped record. Clearing the handle afterwards keeps a second cancel from
// handing the platform a dead timer.
void cancel(kr_lacp_timer_info_t *t)
{
    if (t->handle == nullptr) return;
    kr_platform_timer_cancel(t->handle);
    t->handle = nullptr;
}

// Expects a valid type and a record already cancelled, since the handle is overwritten. When the
// platform gives no timer the handle is null, so the record correctly reads as stopped.
int start(kr_lacp_timer_info_t *t)
{
    const timer_type_t &k = kTypes[t->type];
    t->handle = kr_platform_timer_start(k.fire, t->owner, t->timeout, "LACP Timer");
    if (t->handle == nullptr) {
        TMR_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to start timer of type(%s)\n", "kr_lacp_timer_start", k.name);
        return -1;
    }
    TMR_TRACE("Started timer of type(%s) \n", k.name);
    return 0;
}

// The expiry of a port timer: its record is done, then 'event' on the port.
int port_expiry(void *owner, kr_lacp_timer_info_t kr_lacp_port_t::*rec, uint16_t event, const char *fn)
{
    if (owner == nullptr) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Timer Arg NULL !!\n", fn);
        return -1;
    }
    // The one-shot timer has fired, so its handle is dropped before the event is raised. An action
    // that restarts this timer then starts a fresh one instead of cancelling one that is gone, and
    // the new handle is not wiped afterwards.
    kr_lacp_port_t *port = static_cast<kr_lacp_port_t *>(owner);
    (port->*rec).handle = nullptr;
    if (event == KR_LACP_EV_PARTNER_SYNC_TIMED_OUT) {
        // Set before the event is triggered, so the state machine's actions already see the flag.
        port->port_flags |= KR_LACP_PF_PA_SYNC_TIMED_OUT;
        TMR_INFO("Partner Sync Prog Timer Expired for LTL %d\n", (int)port->ltl);
    } else if (event == KR_LACP_EV_PARTNER_HW_TIMED_OUT) {
        TMR_INFO("Partner HW Prog Timer Expired for LTL %d\n", (int)port->ltl);
    } else if (event == KR_LACP_EV_HW_PROGRAMMING_TIMER_EXPIRED) {
        TMR_INFO("PCM HW Prog Timer Expired for LTL %d\n", (int)port->ltl);
    }
    // The event's result is not passed on; the expiry counts as handled and gives 0.
    kr_lacp_trigger_event(kr_debug_print_kr_lacp_timer, port->ltl, event, 0, nullptr);
    return 0;
}

}  // namespace

const char *kr_lacp_timer_name(uint32_t type) { return type_ok(type) ? kTypes[type].name : kTypes[0].name; }

// Meant for a record without a running timer: the handle is set to null without a cancel, so a
// timer still running would no longer be reachable through the record.
int kr_lacp_timer_create(kr_lacp_timer_info_t *timer_info, uint32_t type, void *owner)
{
    if (KR_ASSERT_FAILS(timer_info != NULL)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Timer Info NULL !! \n", __func__);
        return -1;
    }
    if (!type_ok(type)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Invalid Timer type(%d)\n", __func__, (int)type);
        return -1;
    }
    timer_info->type = type;
    timer_info->owner = owner;
    timer_info->timeout = kTypes[type].timeout;
    timer_info->handler = kTypes[type].handler;
    timer_info->handle = nullptr;
    TMR_TRACE("Created timer for type(%s) \n", kTypes[type].name);
    return 0;
}

int kr_lacp_timer_start(kr_lacp_timer_info_t *timer_info)
{
    if (KR_ASSERT_FAILS(timer_info != NULL)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Timer Info Arg NULL\n", __func__);
        return -1;
    }
    if (!type_ok(timer_info->type)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Invalid Timer type(%s)\n", __func__, kr_lacp_timer_name(timer_info->type));
        return -1;
    }
    // Cancelling first keeps the rule of one platform timer per record; otherwise the old timer
    // would still fire after its handle was overwritten.
    cancel(timer_info);
    return start(timer_info);
}

int kr_lacp_timer_start_w_chgd_time(kr_lacp_timer_info_t *timer_info, uint32_t usec)
{
    if (KR_ASSERT_FAILS(timer_info != NULL)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Timer Info Arg NULL\n", __func__);
        return -1;
    }
    if (!type_ok(timer_info->type)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Invalid Timer type(%s)\n", __func__, kr_lacp_timer_name(timer_info->type));
        return -1;
    }
    cancel(timer_info);
    TMR_TRACE("Changing timeout from %d to %d for type(%s)\n", (int)timer_info->timeout, (int)usec,
              kTypes[timer_info->type].name);
    // The new time stays in the record for later plain starts. A caller wanting it once calls
    // kr_lacp_timer_reset_value afterwards, as the port's initialisation does with its 25 s wait.
    timer_info->timeout = usec;
    return start(timer_info);
}

int kr_lacp_timer_stop(kr_lacp_timer_info_t *timer_info)
{
    if (KR_ASSERT_FAILS(timer_info != NULL)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Timer Info Arg NULL\n", __func__);
        return -1;
    }
    // Tested before the type, so stopping a zeroed record that was never created gives 0 rather
    // than a type error.
    if (timer_info->handle == nullptr) return 0;
    if (!type_ok(timer_info->type)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Invalid Timer type(%s)\n", __func__, kr_lacp_timer_name(timer_info->type));
        return -1;
    }
    cancel(timer_info);
    TMR_TRACE("Stopped timer type(%s) \n", kTypes[timer_info->type].name);
    return 0;
}

int kr_lacp_timer_reset_value(kr_lacp_timer_info_t *timer_info)
{
    if (KR_ASSERT_FAILS(timer_info != NULL)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Timer Info NULL !! \n", __func__);
        return -1;
    }
    if (!type_ok(timer_info->type)) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Invalid Timer type(%d)\n", __func__, (int)timer_info->type);
        return -1;
    }
    // Only the stored number changes. A timer started with 25 s still expires after 25 s, while
    // the next plain start of a partner receive timer takes 3 s.
    timer_info->timeout = kTypes[timer_info->type].timeout;
    TMR_TRACE("Reset value for timer type(%s) to %d us\n", kTypes[timer_info->type].name, (int)timer_info->timeout);
    return 0;
}

int kr_lacp_timer_start_periodic(kr_lacp_timer_info_t *) { return 0; }

int kr_lacp_periodic_tx_timer_hdl(void *port)
{
    // The member pointer tells port_expiry which of the port's five records has fired, so the
    // shared code can clear the right handle.
    return port_expiry(port, &kr_lacp_port_t::periodic_tx_timer, KR_LACP_EV_TRANSMIT_TIMER_EXPIRED, __func__);
}

int kr_lacp_partner_rx_timer_hdl(void *port)
{
    return port_expiry(port, &kr_lacp_port_t::partner_rx_timer, KR_LACP_EV_PARTNER_TIMED_OUT, __func__);
}

int kr_lacp_partner_sync_timer_hdl(void *port)
{
    return port_expiry(port, &kr_lacp_port_t::partner_sync_timer, KR_LACP_EV_PARTNER_SYNC_TIMED_OUT, __func__);
}

int kr_lacp_partner_hw_prog_timer_hdl(void *port)
{
    return port_expiry(port, &kr_lacp_port_t::partner_hw_prog_timer, KR_LACP_EV_PARTNER_HW_TIMED_OUT, __func__);
}

int kr_lacp_hw_prog_timer_hdl(void *port)
{
    return port_expiry(port, &kr_lacp_port_t::hw_prog_timer, KR_LACP_EV_HW_PROGRAMMING_TIMER_EXPIRED, __func__);
}

int kr_lacp_pc_selection_timer_hdl(void *channel)
{
    if (channel == nullptr) {
        TMR_ERR("LACP_AGENT_INV_ARGS %s: Timer Arg NULL !!\n", __func__);
        return -1;
    }
    kr_lacp_channel_t *c = static_cast<kr_lacp_channel_t *>(channel);
    // Cleared ahead of the selection run, so that a restart of this timer from within the run
    // keeps its new handle.
    c->pc_sel_timer.handle = nullptr;
    kr_lacp_proto_proc_sel(c);
    return 0;
}
