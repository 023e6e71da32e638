// The VDP station machine of each VSI: its states' actions and events, and
// the response-wait timer.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krlog.h"
#include "krsyslogagent.h"
#include "krvdp_api.h"

#define SM_ERR(...) KR_LOG(kr_debug_print_krvdp_stn_machine, KR_LVL_ERROR, __VA_ARGS__)
#define SM_TRACE(...) KR_LOG(kr_debug_print_krvdp_stn_machine, KR_LVL_DEBUG, __VA_ARGS__)

const char *const vdp_station_states[VDP_STATION_STATES] = {
    "VDP_STATION_BEGIN",        "VDP_STATION_END",           "VDP_STATION_INIT",
    "VDP_STATION_PROCESSING",   "VDP_STATION_PREASSOC_NEW",  "VDP_STATION_ASSOC_NEW",
    "VDP_STATION_ASSOC_COMPLETE", "VDP_STATION_WAIT_SYS_CMD", "VDP_STATION_XMIT_KEEPALIVE",
    "VDP_STATION_XMIT_DEASSOC",
};

static const char *state_name(uint8_t s) { return s < VDP_STATION_STATES ? vdp_station_states[s] : "UNKNOWN"; }

static vdp_time_t now(void)
{
    timespec ts{};
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    return {(uint32_t)ts.tv_sec, (uint32_t)ts.tv_nsec};
}

// ---- The response-wait timer ---------------------------------------------------------------------

uint32_t vdp_rwd_time_us(uint32_t retries, uint32_t ack_exp, uint32_t rwd)
{
    // 10 x 2^40 is far past the cap already; the bound keeps every product
    // inside 64 bits (retries are a byte).
    const uint32_t a = ack_exp < 40 ? ack_exp : 40, w = rwd < 40 ? rwd : 40;
    const uint64_t t = (2 * (uint64_t)(retries & 0xFF) + 1) * ((uint64_t)10 << a) + ((uint64_t)10 << w);
    const uint64_t us = t * 15 / 10;
    if (us > VDP_RWD_CAP_US || ack_exp != a || rwd != w) {
        SM_ERR("Invalid Timer value configurations detected %lld Value exceeds maximum supported by platform",
               (long long)us);
        return VDP_RWD_CAP_US;
    }
    return (uint32_t)us;
}

uint32_t vdp_get_rwd_timer_val(const vdp_vsi_t *vsi)
{
    const uint32_t rwd = vsi->store != nullptr ? vsi->store->rwd : VDP_DEFAULT_RWD;
    return vdp_rwd_time_us(ecp_get_oper_max_retries(), ecp_get_oper_ack_timeout_val(), rwd);
}

void vdp_vsi_cancel_rwd_timer(vdp_vsi_t *vsi)
{
    if (vsi->rwd_timer == nullptr) return;
    kr_platform_timer_cancel(vsi->rwd_timer);
    vsi->rwd_timer = nullptr;
}

void vdp_vsi_start_rwd_timer(vdp_vsi_t *vsi)
{
    vdp_vsi_cancel_rwd_timer(vsi);
    vsi->rwd_timer = kr_platform_timer_start(vdp_vsi_rwd_timer_exp_hdlr, vsi, vdp_get_rwd_timer_val(vsi),
                                             "VDP RWD Timer");
    if (vsi->rwd_timer == nullptr) SM_ERR("Failed to start the VDP RWD Timer for VSI %d", (int)vsi->ltl);
}

void vdp_vsi_rwd_timer_exp_hdlr(void *arg)
{
    auto *vsi = static_cast<vdp_vsi_t *>(arg);
    if (vsi == nullptr) return;
    SM_TRACE("Response Wait Delay Timer Expired for VSI (%d)\n", (int)vsi->ltl);
    vsi->rwd_expiries++;
    vsi->rwd_timer = nullptr;
    vsi->waiting = 0;
    vdp_store_vsi_machine(vsi->store, vsi);
}

// ---- Actions -----------------------------------------------------------------------------------------

static void cancel_deassoc_timer(vdp_vsi_t *vsi)
{
    if (vsi->deassoc_timer == nullptr) return;
    kr_platform_timer_cancel(vsi->deassoc_timer);
    vsi->deassoc_timer = nullptr;
}

static void act_end(vdp_vsi_t *vsi)
{
    SM_TRACE("VSI %d has reached end state, deleting it\n", (int)vsi->ltl);
    vdp_store_delete_vsi(vsi->store, vsi);
}

static void act_init(vdp_vsi_t *vsi)
{
    vdp_vsi_cancel_rwd_timer(vsi);
    cancel_deassoc_timer(vsi);
    if (vsi->oper_cmd != nullptr && vsi->vlan != 0) vdp_vsi_deprovision_resources(vsi);
    vsi->waiting = 0;
    if (vsi->invalid != 0) {
        SM_TRACE("%s:VSI of LTL(%d) is invalid\n", __func__, (int)vsi->ltl);
        vdp_free_tlv(&vsi->oper_cmd);
    } else if (vsi->new_cmd == nullptr && vsi->cmd_pending == 0 && vsi->oper_cmd != nullptr) {
        SM_TRACE("State Machine for VSI %d reached INIT, Restarting the VSI\n", (int)vsi->ltl);
        vsi->new_cmd = vsi->oper_cmd;
        vsi->oper_cmd = nullptr;
    }
    vsi->vsi_state = VDP_TLV_DEASSOC;
}

static void act_processing(vdp_vsi_t *vsi)
{
    vdp_vsi_cancel_rwd_timer(vsi);
    vdp_free_tlv(&vsi->response);
    vsi->relay_port = vsi->store->active_urp;
    if (vdp_vsi_xmit_new_sysCmd(vsi) == 1) vsi->last_cmd_time = now();
    vdp_vsi_start_rwd_timer(vsi);
    vsi->waiting = 1;
}

static void act_preassoc_new(vdp_vsi_t *vsi)
{
    vdp_vsi_cancel_rwd_timer(vsi);
    vdp_free_tlv(&vsi->oper_cmd);
    vsi->oper_cmd = vsi->cur_cmd;
    vsi->cur_cmd = nullptr;
    if (vsi->oper_cmd != nullptr) vsi->vsi_state = vdp_tlv_type(vsi->oper_cmd);
    vsi->cmd_pending = 0;
}

static void act_assoc_new(vdp_vsi_t *vsi)
{
    vdp_vsi_cancel_rwd_timer(vsi);
    vdp_free_tlv(&vsi->oper_cmd);
    vsi->oper_cmd = vsi->cur_cmd;
    vsi->cur_cmd = nullptr;
}

static void act_assoc_complete(vdp_vsi_t *vsi)
{
    vdp_vsi_cancel_rwd_timer(vsi);
    if (vsi->oper_cmd != nullptr)
        vsi->vsi_state = vdp_tlv_type(vsi->oper_cmd);
    else
        SM_ERR("VSI %d completed an association without an operational command", (int)vsi->ltl);
    vsi->cmd_pending = 0;
    vdp_vsi_provision_resources(vsi);
}

static void act_wait_sys_cmd(vdp_vsi_t *vsi)
{
    vdp_vsi_cancel_rwd_timer(vsi);
    vsi->waiting = 1;
}

static void act_xmit_keepalive(vdp_vsi_t *vsi)
{
    vdp_free_tlv(&vsi->response);
    vsi->last_cmd_time = now();
    vdp_vsi_start_rwd_timer(vsi);
    vsi->waiting = 1;
}

static void act_xmit_deassoc(vdp_vsi_t *vsi)
{
    vdp_vsi_cancel_rwd_timer(vsi);
    vdp_vsi_build_and_xmit_deassoc(vsi);
    vsi->waiting = 1;
    vdp_vsi_start_rwd_timer(vsi);
}

typedef void (*vdp_action_t)(vdp_vsi_t *vsi);
static const vdp_action_t vdp_vsi_STATE_action_table[VDP_STATION_STATES] = {
    nullptr,          act_end,          act_init,           act_processing,   act_preassoc_new,
    act_assoc_new,    act_assoc_complete, act_wait_sys_cmd, act_xmit_keepalive, act_xmit_deassoc,
};

void vdp_execute_state_action(vdp_vsi_t *vsi, uint8_t state)
{
    if (state < VDP_STATION_STATES && vdp_vsi_STATE_action_table[state] != nullptr)
        vdp_vsi_STATE_action_table[state](vsi);
}

// ---- Events ------------------------------------------------------------------------------------------

// What an event function asks of the run.
enum vdp_step_t { STOP = 0, CONTINUE = 1, GONE = 2 };

// Goes to 'state': its action, then the state. A VSI that END deleted is gone.
static vdp_step_t go(vdp_vsi_t *vsi, uint8_t state, vdp_step_t then)
{
    if (state == VDP_STATION_END) {
        vsi->prev_state = vsi->state;
        vsi->state = state;
        vdp_execute_state_action(vsi, state);
        return GONE;
    }
    vdp_execute_state_action(vsi, state);
    vsi->prev_state = vsi->state;
    vsi->state = state;
    return then;
}

static bool clean(const vdp_vsi_t *vsi)
{
    const uint8_t st = vsi->response[VDP_VSI_STATUS];
    if ((st & VDP_STATUS_ERROR) != 0) SM_TRACE("Err _Type value is non zero\n");
    if ((st & VDP_STATUS_KEEP) != 0) SM_TRACE("Keep Bit value is non zero\n");
    if ((st & VDP_STATUS_HARD) != 0) SM_TRACE("Hard Error Value is non zero\n");
    return (st & (VDP_STATUS_ERROR | VDP_STATUS_KEEP | VDP_STATUS_HARD)) == 0;
}

static bool keep(const vdp_vsi_t *vsi) { return (vsi->response[VDP_VSI_STATUS] & VDP_STATUS_KEEP) != 0; }

static void take_new_command(vdp_vsi_t *vsi)
{
    vdp_free_tlv(&vsi->cur_cmd);
    vsi->cur_cmd = vsi->new_cmd;
    vsi->new_cmd = nullptr;
    vsi->cmd_pending = 1;
}

static vdp_step_t ev_end(vdp_vsi_t *) { return STOP; }

static vdp_step_t ev_init(vdp_vsi_t *vsi)
{
    if (vsi->new_cmd != nullptr) take_new_command(vsi);
    if (vsi->invalid != 0) {
        SM_TRACE("%s:VSI of LTL(%d) is invalid, this will now be deleted\n", __func__, (int)vsi->ltl);
        return go(vsi, VDP_STATION_END, STOP);
    }
    if (vsi->cmd_pending != 0) {
        SM_TRACE("There is a new System Command to process for the VSI\n");
        return go(vsi, VDP_STATION_PROCESSING, STOP);
    }
    return STOP;
}

static vdp_step_t ev_processing(vdp_vsi_t *vsi)
{
    if (vsi->response == nullptr) {
        if (vsi->waiting != 0) {
            SM_TRACE("%s No Events Matching for this VSI %d\n", __func__, (int)vsi->ltl);
            return STOP;
        }
        return go(vsi, VDP_STATION_INIT, CONTINUE);
    }
    const uint8_t r = vdp_tlv_type(vsi->response);
    const bool m0 = vdp_tlv_match_exceptStatusVidPs(vsi->response, vsi->cur_cmd) == 1;
    if (m0 && clean(vsi) && (r == VDP_TLV_PREASSOC || r == VDP_TLV_PREASSOC_RR))
        return go(vsi, VDP_STATION_PREASSOC_NEW, CONTINUE);
    if (m0 && keep(vsi) && r == VDP_TLV_ASSOC && vsi->vsi_state == VDP_TLV_ASSOC)
        return go(vsi, VDP_STATION_ASSOC_COMPLETE, CONTINUE);
    if (m0 && clean(vsi) && r == VDP_TLV_ASSOC) return go(vsi, VDP_STATION_ASSOC_NEW, CONTINUE);
    if (r == VDP_TLV_DEASSOC || vdp_tlv_match_exceptStatus(vsi->response, vsi->cur_cmd) == 1) {
        if (vsi->invalid != 0) return go(vsi, VDP_STATION_INIT, CONTINUE);
        // The response-wait timer still runs; its expiry sends the command again.
        vsi->prev_state = vsi->state;
        vsi->state = VDP_STATION_INIT;
        return STOP;
    }
    SM_TRACE("%s No Events Matching for this VSI %d\n", __func__, (int)vsi->ltl);
    return STOP;
}

static vdp_step_t ev_preassoc_new(vdp_vsi_t *vsi) { return go(vsi, VDP_STATION_WAIT_SYS_CMD, CONTINUE); }
static vdp_step_t ev_assoc_new(vdp_vsi_t *vsi) { return go(vsi, VDP_STATION_ASSOC_COMPLETE, CONTINUE); }
static vdp_step_t ev_assoc_complete(vdp_vsi_t *vsi) { return go(vsi, VDP_STATION_WAIT_SYS_CMD, CONTINUE); }

static vdp_step_t ev_wait_sys_cmd(vdp_vsi_t *vsi)
{
    if (vsi->new_cmd != nullptr) {
        take_new_command(vsi);
        SM_TRACE("New System Command while in WAIT_SYS_CMD State, Trigger further state machine processing\n");
        return go(vsi, VDP_STATION_PROCESSING, CONTINUE);
    }
    if (vsi->cmd_pending == 0) {
        if (vsi->response != nullptr && vdp_tlv_type(vsi->response) == VDP_TLV_DEASSOC) {
            SM_TRACE(" Received a De Associate Response to the System Command\n");
            return go(vsi, VDP_STATION_INIT, CONTINUE);
        }
        if (vsi->waiting == 0) {
            SM_TRACE(" Keep Alive Timer Expired for this VSI %d\n", (int)vsi->ltl);
            return go(vsi, VDP_STATION_XMIT_KEEPALIVE, CONTINUE);
        }
        SM_TRACE("%s No Events Matching for this VSI %d\n", __func__, (int)vsi->ltl);
        return STOP;
    }
    SM_TRACE("  There is a new Command to be processed\n");
    return go(vsi, VDP_STATION_PROCESSING, CONTINUE);
}

static vdp_step_t ev_xmit_keepalive(vdp_vsi_t *vsi)
{
    if (vsi->response == nullptr) {
        if (vsi->waiting != 0) {
            SM_TRACE("There were no Matching Events in the state\n");
            return STOP;
        }
        dpa_syslog_print(4, "VDP_STATION",
                         "VSI with LTL %d Segment %d has timed out: No Valid Response from Leaf on URP %d\n",
                         (int)vsi->ltl, (int)vsi->segment_id, (int)vsi->relay_port);
        SM_TRACE("There is no Valid Response for VSI with LTL %d\n", (int)vsi->ltl);
        return go(vsi, VDP_STATION_INIT, CONTINUE);
    }
    const uint8_t r = vdp_tlv_type(vsi->response);
    const bool m0 = vdp_tlv_match_exceptStatusVidPs(vsi->response, vsi->oper_cmd) == 1;
    if (m0 && clean(vsi)) {
        SM_TRACE("Reponse Confirms KeepAlive Request\n");
        return go(vsi, VDP_STATION_WAIT_SYS_CMD, CONTINUE);
    }
    if (m0 && r == VDP_TLV_ASSOC && keep(vsi)) {
        SM_TRACE("Reponse indicates Associate Keep Bits\n");
        return go(vsi, VDP_STATION_XMIT_DEASSOC, CONTINUE);
    }
    if (r == VDP_TLV_DEASSOC || vdp_tlv_match_exceptStatus(vsi->response, vsi->oper_cmd) == 1) {
        SM_TRACE("Reponse indicates DeAssociate Or Did not match any Other conditions\n");
        return go(vsi, VDP_STATION_INIT, CONTINUE);
    }
    SM_TRACE("There were no Matching Events in the state\n");
    return STOP;
}

static vdp_step_t ev_xmit_deassoc(vdp_vsi_t *vsi)
{
    if (vsi->response != nullptr || vsi->waiting == 0) return go(vsi, VDP_STATION_INIT, STOP);
    return STOP;
}

typedef vdp_step_t (*vdp_event_t)(vdp_vsi_t *vsi);
static const vdp_event_t vdp_vsi_STATE_event_process_table[VDP_STATION_STATES] = {
    nullptr,         ev_end,          ev_init,           ev_processing,   ev_preassoc_new,
    ev_assoc_new,    ev_assoc_complete, ev_wait_sys_cmd, ev_xmit_keepalive, ev_xmit_deassoc,
};

static void vdp_store_vsi_station_machine(vdp_vsi_t *vsi)
{
    SM_TRACE("Starting the VSI station State Machine for VSI %d\n", (int)vsi->ltl);
    for (;;) {
        SM_TRACE(" Current VSI State %d Current Machine State %s\n", (int)vsi->vsi_state, state_name(vsi->state));
        if (vsi->state >= VDP_STATION_STATES || vdp_vsi_STATE_event_process_table[vsi->state] == nullptr) {
            SM_ERR("VSI %d in unknown machine state %d", (int)vsi->ltl, (int)vsi->state);
            return;
        }
        const vdp_step_t step = vdp_vsi_STATE_event_process_table[vsi->state](vsi);
        if (step != CONTINUE) return;
        SM_TRACE(" NEW VSI State %d Current Machine State %s\n", (int)vsi->vsi_state, state_name(vsi->state));
    }
}

int vdp_store_vsi_machine(vdp_store_t *store, vdp_vsi_t *vsi)
{
    if (store == nullptr || vsi == nullptr) {
        SM_ERR("invalid input %s", store == nullptr ? "store" : "vsi");
        return -1;
    }
    vdp_store_vsi_station_machine(vsi);
    return 0;
}
