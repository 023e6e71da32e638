// The LACP protocol: reception, transmission within the rate limit, the
// actor's state at each stage, the disaggregating PDU, the selection with its
// LAG ids, and the handler of the host-data notification.
#include "kr_lacp_proto.h"

#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_utils.h"
#include "krdpa_indirect.h"
#include "krlacpagent.h"
#include "krlog.h"

// Turns partner PDUs, host configuration and selection runs into state machine events, and turns
// the actor's state back into frames. A received PDU is parsed into the port's rx fields and
// classified as one event; kr_lacp_proto_proc_pdu later commits those fields as the operational
// partner. The set_*_params functions edit the actor's state bits and mostly ask for a
// transmission through kr_lacp_proto_set_ntt, which sends at once or defers by the periodic timer.
// Selection works per channel: it elects a LAG id, suspends mismatching ports, ranks the rest and
// raises an event for each changed outcome. Those events can alter the channel, so the selection
// code works on snapshots and rechecks that the channel still exists.
#define PROTO_ERR(...) KR_LOG(kr_debug_print_kr_lacp_proto, KR_LVL_LOG, __VA_ARGS__)
#define PROTO_INFO(...) KR_LOG(kr_debug_print_kr_lacp_proto, KR_LVL_INFO, __VA_ARGS__)
#define PROTO_TRACE(...) KR_LOG(kr_debug_print_kr_lacp_proto, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_LTL_ACTUAL_VIEW = 1u << 25;
constexpr uint8_t ST_ACTIVITY = KR_LACP_STATE_ACTIVITY, ST_TIMEOUT = KR_LACP_STATE_TIMEOUT,
                  ST_AGGREGATION = KR_LACP_STATE_AGGREGATION, ST_SYNC = KR_LACP_STATE_SYNC,
                  ST_COLLECTING = KR_LACP_STATE_COLLECTING, ST_DISTRIBUTING = KR_LACP_STATE_DISTRIBUTING,
                  ST_DEFAULTED = KR_LACP_STATE_DEFAULTED, ST_EXPIRED = KR_LACP_STATE_EXPIRED;
// The bits a partner's echo of the actor must carry unchanged.
constexpr uint8_t ST_ECHOED = ST_ACTIVITY | ST_TIMEOUT | ST_AGGREGATION | ST_SYNC;
// rx_flags
constexpr uint32_t RX_UNSELECTED = 0x1, RX_NOT_AGGREGATABLE = 0x2;

// The system priority up to the port number: the identity of a record.
bool same_info(const kr_lacp_port_info_t &a, const kr_lacp_port_info_t &b)
{
    // The state byte is left out on purpose of identity, so callers that care about Aggregation or
    // the echoed bits compare those separately.
    return a.sys_priority == b.sys_priority && memcmp(a.sys_mac, b.sys_mac, 6) == 0 && a.key == b.key &&
           a.port_priority == b.port_priority && a.port_number == b.port_number;
}

bool has(uint8_t state, uint8_t bit) { return (state & bit) != 0; }

// Reads one packed record of the PDU notification, whose 16-bit fields are little-endian, unlike
// the big-endian Ethernet type that build_frame writes. The state byte is taken as received; any
// judgement of its Synchronization bit is left to kr_lacp_proto_rx_pdu.
kr_lacp_port_info_t get_info(const uint8_t *in)
{
    kr_lacp_port_info_t i{};
    i.sys_priority = kr_get_le16(in + KR_LACP_INFO_SYS_PRIORITY);
    memcpy(i.sys_mac, in + KR_LACP_INFO_SYS_MAC, 6);
    i.key = kr_get_le16(in + KR_LACP_INFO_KEY);
    i.port_priority = kr_get_le16(in + KR_LACP_INFO_PORT_PRIORITY);
    i.port_number = kr_get_le16(in + KR_LACP_INFO_PORT_NUMBER);
    i.state = in[KR_LACP_INFO_STATE];
    return i;
}

// A partner record that knows nothing but asks for short time-outs.
kr_lacp_port_info_t zero_partner(void)
{
    kr_lacp_port_info_t i{};
    // With this bit set, kr_lacp_proto_restart_tx_timer picks the fast period, so a port that
    // knows no partner announces itself at the quick rate.
    i.state = ST_TIMEOUT;
    return i;
}

// Builds the 124-byte frame of 'info' (actor, partner) with the source MAC
// of the agent's LACP port; 0, 1 without that MAC, 2 when encoding fails.
int build_frame(const kr_lacp_port_info_t info[2], uint8_t frame[KR_LACP_FRAME_SIZE])
{
    uint8_t mac[6] = {};
    uint32_t len = sizeof mac;
    if (kr_agent_dpa_call(KR_OP_GET_PORT_MAC_ADDR, KR_LACP_SRC_LTL, KR_DPA_COPY_OUT | KR_DPA_COUNTED, mac, 0, &len) !=
        0)
        return 1;
    // Destination at offset 0, source at 6 and type at 12 fill the first 14 bytes; the encoder
    // writes the PDU from KR_LACP_PDU_OFF on.
    memcpy(frame, KR_LACP_MAC, 6);
    memcpy(frame + 6, mac, 6);
    kr_put_be16(frame + 12, KR_LACP_ETHERTYPE);
    return kr_lacp_encode_pdu(info, frame + KR_LACP_PDU_OFF, KR_LACP_PDU_SIZE) == 0 ? 0 : 2;
}

// Hands over a finished frame and returns nonzero on failure. It touches no port state, so
// counters, send times and the NTT flag are the caller's business.
int send_frame(uint8_t frame[KR_LACP_FRAME_SIZE])
{
    uint32_t len = KR_LACP_FRAME_SIZE;
    return kr_agent_dpa_call(KR_OP_LACP_TX_PDU, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, frame, 0, &len);
}

// The data path's bundle follows the supervisor while the link is up.
void leave_bundle_if_headless(kr_lacp_port_t *p)
{
    // Reads config.channel_no, so it must run before that field is overwritten or the port is
    // cleared.
    if (kr_lacp_utils_headless(kr_lacp_unreadable_hb::headless))
        kr_lacp_utils_remove_port_from_channel(p->ltl, p->config.channel_no);
}

// ---- Host data (notification 20) ----


uint32_t channel_type(uint16_t mode) { return mode == KR_LACP_MODE_ACTIVE ? 5 : mode == KR_LACP_MODE_PASSIVE ? 6 : 0; }

// Applies one configuration entry to one port. Each check that fails ends the entry alone. The new
// settings are stored before the bring-up conditions are tested, so a port whose link is down
// still keeps its configuration.
void host_data_entry(const uint8_t *e)
{
    const char *fn = "kr_lacp_proc_host_data_update";
    const uint8_t *cfg = e + KR_LACP_HOST_DATA_ENTRY_CFG;
    const uint32_t ltl = kr_get_le32(e + KR_LACP_HOST_DATA_ENTRY_LTL);
    const uint32_t channel = kr_get_le32(cfg + KR_LACP_HOST_CFG_CHANNEL);
    const uint16_t mode = (uint16_t)kr_get_le32(cfg + KR_LACP_HOST_CFG_MODE);
    const uint16_t priority = (uint16_t)kr_get_le32(cfg + KR_LACP_HOST_CFG_PRIORITY);
    // Rejected before any database access, so only physical ports in the range, both ends
    // included, can be created or deleted by this notification.
    if (ltl < KR_LACP_FIRST_LTL || ltl > KR_LACP_LAST_LTL) {
        PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Rcvd Host data update for non-phy LTL %d\n", fn, (int)ltl);
        return;
    }
    // Channel numbers arrive counted from one, and zero means the port belongs to no channel. They
    // are stored counted from zero: an arriving 5 becomes config.channel_no 4.
    if (channel == 0) {
        PROTO_TRACE("%s: LTL %d with invalid channel no\n", fn, (int)ltl);
        kr_lacp_db_port_delete(ltl, 1);
        return;
    }
    kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    if (p == nullptr) {
        p = kr_lacp_db_port_create(ltl);
        if (p == nullptr) {
            PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to create LACP Port(DPA) for LTL %d\n", fn, (int)ltl);
            return;
        }
    } else {
        const uint32_t no = channel - 1;
        // An identical repeat must stop here; going on would take a running port down and start
        // its protocol again for nothing.
        if (no == p->config.channel_no && mode == p->config.mode && priority == p->config.priority) {
            PROTO_TRACE("%s:No change in LACP Config for LTL %d\n", fn, (int)ltl);
            return;
        }
        if (no != p->config.channel_no)
            PROTO_TRACE("%s:LTL(%d) :: Channel changed (%d --> %d)\n", fn, (int)ltl, (int)p->config.channel_no, (int)no);
        else if (mode != p->config.mode)
            PROTO_TRACE("%s:LTL(%d) :: Mode changed (%d --> %d)\n", fn, (int)ltl, p->config.mode, mode);
        else
            PROTO_TRACE("%s:LTL(%d) :: Priority changed (%d --> %d)\n", fn, (int)ltl, p->config.priority, priority);
        PROTO_TRACE("%s: Re initializing protocol on LTL %d\n", fn, (int)ltl);
        // The down event is raised while p->config still holds the old channel and mode, because
        // leaving a bundle looks up the channel there. Storing the new values first would aim the
        // removal at the wrong channel.
        kr_lacp_trigger_event(kr_debug_print_kr_lacp_proto, ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
    }
    p->config.channel_no = channel - 1;
    p->config.mode = mode;
    p->config.priority = priority;
    // The supervisor link is up unless the heartbeat indicator reads otherwise.
    if (!kr_lacp_utils_headless(kr_lacp_unreadable_hb::headfull)) {
        PROTO_TRACE("%s:RIX in headfull mode, Not proceeding with LACP proto bringup for LTL %d\n", fn, (int)ltl);
        return;
    }
    uint32_t link = 0;
    // A failed query counts the same as a link that is down: only a successful read of exactly 1
    // lets the bring-up go on.
    if (kr_lacp_dp_get_u32(KR_OP_GET_PORT_LINK_STATE, ltl | KR_LTL_ACTUAL_VIEW, &link) != 0 || link != 1) {
        PROTO_TRACE("%s:Link not UP for LTL %d\n", fn, (int)ltl);
        return;
    }
    if (!kr_lacp_utils_is_system_port(ltl)) {
        PROTO_TRACE("%s:LTL %d not System Port\n", fn, (int)ltl);
        return;
    }
    kr_lacp_handle_offload_enable();
    p->config.state = KR_LACP_PORT_STATE_UP;
    // Only -1 is taken as a failed start. The data path is told that the port runs LACP, and with
    // which channel type, after this point, so a failed start leaves both settings untouched.
    if (kr_lacp_trigger_event(kr_debug_print_kr_lacp_proto, ltl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP,
                              KR_FSM_EV_START_TXN, nullptr) == -1) {
        PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to start protocol for LTL %d\n", fn, (int)ltl);
        return;
    }
    PROTO_TRACE("%s:Started protocol for LTL %d\n", fn, (int)ltl);
    kr_lacp_dp_set_u32(KR_OP_SET_PORT_IS_LACP, ltl, 1);
    kr_lacp_dp_set_u32(KR_OP_SET_PORT_CHANNEL_TYPE, ltl, channel_type(mode));
}

}  // namespace

// Processes the entries in payload order and returns 0 even if single entries were rejected, since
// those are only logged. The one failure reported to the caller is a null payload.
int kr_lacp_proc_host_data_update(void *data)
{
    const char *fn = __func__;
    if (data == nullptr) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: NULL Arg !!\n", fn);
        return -1;
    }
    const uint8_t *b = static_cast<const uint8_t *>(data);
    uint32_t count = kr_get_le32(b + KR_LACP_HOST_DATA_COUNT);
    // The payload holds 32 entries; a larger count is the sender's fault.
    if (count > KR_LACP_HOST_DATA_ENTRIES) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: Host data count %u above %u, taking %u\n", fn, count,
                  KR_LACP_HOST_DATA_ENTRIES, KR_LACP_HOST_DATA_ENTRIES);
        count = KR_LACP_HOST_DATA_ENTRIES;
    }
    // Entries are of fixed size and follow each other without gaps: entry 2 starts two entry sizes
    // after KR_LACP_HOST_DATA_FIRST. The bound on count keeps this within the payload.
    for (uint32_t i = 0; i < count; i++) host_data_entry(b + KR_LACP_HOST_DATA_FIRST + i * KR_LACP_HOST_DATA_ENTRY_SIZE);
    return 0;
}

// ---- Receiving ----

int kr_lacp_proto_rx_pdu(void *data)
{
    const char *fn = __func__;
    PROTO_TRACE("Received LACP PDU notif\n");
    if (data == nullptr) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: Received NULL Arg for LACP PDU notification\n", fn);
        return -1;
    }
    const uint8_t *b = static_cast<const uint8_t *>(data);
    const uint32_t ltl = kr_get_le32(b + KR_LACP_PDU_NOTIF_LTL);
    kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    if (p == nullptr) {
        PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Could not get LACP Port for LTL %d\n", fn, (int)ltl);
        return -1;
    }
    p->stats[KR_LACP_STAT_RX]++;
    // Both results belong to a single PDU and are reset here, otherwise an Unselected verdict from
    // an earlier PDU would carry over to this one.
    p->rx_flags = 0;
    p->rx_partner_state = 0;
    p->rx_actor = get_info(b + KR_LACP_PDU_NOTIF_ACTOR);
    p->rx_partner = get_info(b + KR_LACP_PDU_NOTIF_PARTNER);
    const kr_lacp_port_info_t &ra = p->rx_actor, &rp = p->rx_partner, &actor = p->actor_oper;

    // Either end being individual is enough: if the actor can aggregate but the PDU lacks the
    // Aggregation bit, the flag is set.
    if (!has(actor.state, ST_AGGREGATION) || !has(ra.state, ST_AGGREGATION)) p->rx_flags |= RX_NOT_AGGREGATABLE;
    if ((p->port_flags & KR_LACP_PF_PARTNER_RECORDED) == 0) {
        // A passive port answers only an active partner.
        if ((p->port_flags & KR_LACP_PF_PASSIVE) != 0 && has(ra.state, ST_ACTIVITY))
            kr_lacp_timer_start(&p->periodic_tx_timer);
    } else if (has(ra.state, ST_AGGREGATION) != has(p->partner_oper.state, ST_AGGREGATION) ||
               !same_info(p->partner_oper, ra)) {
        // The sender differs from the recorded partner in identity or in Aggregation, so the
        // present choice of aggregator no longer holds. For example, a recorded key of 10 followed
        // by a PDU with key 11 ends here. Before a partner is recorded there is nothing to compare
        // with.
        p->rx_flags |= RX_UNSELECTED;
    }

    // An aggregatable partner's Synchronization stands on its own; an
    // individual one must describe this actor.
    const bool described = same_info(rp, actor) && has(rp.state, ST_AGGREGATION) == has(actor.state, ST_AGGREGATION);
    // Besides Synchronization, someone must be keeping the exchange alive: either the partner is
    // active, or the actor is active and the partner's echo shows that it knows so. Two passive
    // ends therefore do not count as in sync, even if the partner sets its bit.
    const bool in_sync = has(ra.state, ST_SYNC) && (has(ra.state, ST_AGGREGATION) || described) &&
                         (has(ra.state, ST_ACTIVITY) || (has(rp.state, ST_ACTIVITY) && has(actor.state, ST_ACTIVITY)));
    // The Synchronization bit stored is this function's verdict, not the received bit. A PDU with
    // Synchronization set from an individual partner that describes some other actor is recorded
    // with the bit cleared, its other bits unchanged.
    p->rx_partner_state = (uint32_t)((ra.state & ~ST_SYNC) | (in_sync ? ST_SYNC : 0));

    // The tests run from the strongest reason to the weakest, and exactly one event results. A
    // changed partner wins over a port that cannot aggregate, and both win over the sync bits. An
    // in-sync PDU with Collecting but not Distributing gives the COLL_ENABLED_DIST_DISABLED event.
    uint16_t event;
    if ((p->rx_flags & RX_UNSELECTED) != 0)
        event = KR_LACP_EV_AGGREGATOR_UNSELECTED;
    else if ((p->rx_flags & RX_NOT_AGGREGATABLE) != 0)
        event = KR_LACP_EV_PARTNER_PORT_OR_LOCAL_PORT_NOT_AGGREGATABLE;
    else if (!in_sync)
        event = KR_LACP_EV_PARTNER_PDU_OUT_OF_SYNC;
    else if (has(ra.state, ST_COLLECTING) && has(ra.state, ST_DISTRIBUTING))
        event = KR_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_ENABLED;
    else if (has(ra.state, ST_COLLECTING))
        event = KR_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_DISABLED;
    else if (has(ra.state, ST_DISTRIBUTING))
        event = KR_LACP_EV_PARTNER_PDU_SYNC_COLL_DISABLED_DIST_ENABLED;
    else
        event = KR_LACP_EV_PARTNER_PDU_IN_SYNC;
    // Must be set before the event is raised, because kr_lacp_proto_proc_pdu ignores the rx fields
    // without it.
    p->port_flags |= KR_LACP_PF_NEW_PDU;
    kr_lacp_trigger_event(kr_debug_print_kr_lacp_proto, ltl, event, 0, nullptr);
    return 0;
}

// Commits the PDU last parsed by kr_lacp_proto_rx_pdu as the operational partner. The flag makes
// this happen once per PDU: a second call before another PDU arrives does nothing and still
// returns 0.
int kr_lacp_proto_proc_pdu(kr_lacp_port_t *port)
{
    if (port == nullptr) return 0;
    if ((port->port_flags & KR_LACP_PF_NEW_PDU) == 0) {
        PROTO_TRACE("New PDU RCVD Flag not set, not proc PDU for LTL %d\n", (int)port->ltl);
        return 0;
    }
    // Sampled before partner_oper is overwritten, because the change from long to short time-outs
    // is what calls for a faster transmit period. A partner that was already short leaves the
    // running timer alone.
    const bool was_short = has(port->partner_oper.state, ST_TIMEOUT);
    port->partner_oper = port->rx_actor;
    port->partner_oper.state = (uint8_t)port->rx_partner_state;
    port->actor_oper.state &= (uint8_t)~ST_DEFAULTED;
    port->port_flags |= KR_LACP_PF_PARTNER_RECORDED;
    if (!was_short && has(port->partner_oper.state, ST_TIMEOUT)) kr_lacp_proto_restart_tx_timer(port);
    PROTO_TRACE("Update NTT called for LTL %d\n", (int)port->ltl);
    // The partner's echo of the actor is current: nothing to tell it.
    const bool current = same_info(port->rx_partner, port->actor_oper) &&
                         (port->rx_partner.state & ST_ECHOED) == (port->actor_oper.state & ST_ECHOED);
    // The new partner record is already in place here, as kr_lacp_proto_set_ntt may send
    // immediately and the frame carries partner_oper.
    if (!current) kr_lacp_proto_set_ntt(port);
    kr_lacp_proto_restart_rx_timer(port);
    port->port_flags &= ~KR_LACP_PF_NEW_PDU;
    return 0;
}

// ---- Sending ----

int kr_lacp_proto_restart_rx_timer(kr_lacp_port_t *port)
{
    // The actor's own Timeout bit decides, since it tells the partner how soon it will be given
    // up. Callers that change the bit must do so before this call for the new length to apply.
    const uint32_t us = has(port->actor_oper.state, ST_TIMEOUT) ? KR_LACP_SHORT_TIMEOUT_US : KR_LACP_LONG_TIMEOUT_US;
    return kr_lacp_timer_start_w_chgd_time(&port->partner_rx_timer, us);
}

int kr_lacp_proto_restart_tx_timer(kr_lacp_port_t *port)
{
    // The mirror of the receive timer: here the partner's Timeout bit decides, because the partner
    // is the one that expires if frames come too slowly.
    const uint32_t us =
        has(port->partner_oper.state, ST_TIMEOUT) ? KR_LACP_FAST_PERIODIC_US : KR_LACP_SLOW_PERIODIC_US;
    return kr_lacp_timer_start_w_chgd_time(&port->periodic_tx_timer, us);
}

// Requests a transmission within the rate limit. A request on a port that is not enabled is
// dropped, and one made while another is pending merges with it. As it may send before returning,
// state bits meant for the frame must be set before the call.
void kr_lacp_proto_set_ntt(kr_lacp_port_t *port)
{
    if (port == nullptr) return;
    if ((port->port_flags & KR_LACP_PF_ENABLED) == 0) {
        PROTO_TRACE("LTL(%d): LACP not enabled: ignoring set NTT request\n", (int)port->ltl);
        return;
    }
    PROTO_TRACE("%s called for LTL %d\n", __func__, (int)port->ltl);
    if ((port->port_flags & KR_LACP_PF_NTT) != 0) {
        PROTO_TRACE("LTL(%d): NTT is already true. Nothing to be done", (int)port->ltl);
        return;
    }
    port->port_flags |= KR_LACP_PF_NTT;
    const uint64_t now = kr_lacp_utils_get_cur_time();
    PROTO_TRACE("%s: currenttime=%lld,  Next allowed tr-time=%lld \n", __func__, (long long)now,
                (long long)port->next_tx_time);
    if (now >= port->next_tx_time) {
        kr_lacp_proto_transmit_pdu(port);
        return;
    }
    const uint64_t wait_ms = port->next_tx_time - now;
    // The periodic timer is borrowed for the remaining wait, converted from milliseconds to
    // microseconds. With now at 4200 and next_tx_time at 5000, it is set to 800 ms, or 800000 us.
    // The next successful send puts the timer back to its regular period.
    kr_lacp_timer_start_w_chgd_time(&port->periodic_tx_timer, (uint32_t)(wait_ms * 1000));
    PROTO_TRACE("Restarting periodic tx timer in %d msecs", (int)wait_ms);
}

// Sends the current actor and partner records without looking at next_tx_time or the enabled flag;
// those checks are in kr_lacp_proto_set_ntt. The bookkeeping changes only after the frame was
// accepted, so a failed send uses up none of the allowance.
int kr_lacp_proto_transmit_pdu(kr_lacp_port_t *port)
{
    const char *fn = __func__;
    if (port == nullptr) return -1;
    const kr_lacp_port_info_t info[2] = {port->actor_oper, port->partner_oper};
    uint8_t frame[KR_LACP_FRAME_SIZE];
    switch (build_frame(info, frame)) {
    case 0: break;
    case 1: PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to get source MAC of ARP/LACP LTL \n", fn); return -1;
    default: PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d) Failed to encode PDU \n", fn, (int)port->ltl); return -1;
    }
    if (send_frame(frame) != 0) {
        PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d):Failed to transmit PDU\n", fn, (int)port->ltl);
        return -1;
    }
    port->stats[KR_LACP_STAT_TX]++;
    // Keeps the times of the last three sends, oldest first. The shift must run in this order, or
    // one time would be copied over another.
    port->tx_times[0] = port->tx_times[1];
    port->tx_times[1] = port->tx_times[2];
    port->tx_times[2] = kr_lacp_utils_get_cur_time();
    port->port_flags &= ~KR_LACP_PF_NTT;
    // The next send is allowed one window after the oldest of the three, which limits requested
    // sends to three per window. With sends at 1000, 1100 and 1200, the next may go at 1000 plus
    // the window, not 1200 plus the window.
    port->next_tx_time = port->tx_times[0] + KR_LACP_TX_WINDOW_MS;
    kr_lacp_proto_restart_tx_timer(port);
    return 0;
}

// Having no physical port in range, or no readable record for it, counts as nothing to do and
// returns 0. Only a frame that cannot be built or sent gives -1. No port structure is used, so no
// counters, timers or rate limit are involved.
int kr_lacp_disaggregate_upstream(void)
{
    const char *fn = __func__;
    uint32_t ltl = 0;
    if (kr_lacp_dp_get_u32(KR_OP_INB_PHYS_GET_FIRST_PORT, 0, &ltl) != 0 || ltl < KR_LACP_FIRST_LTL || ltl > KR_LACP_LAST_LTL) {
        PROTO_TRACE("No phy port found in Inband VLAN Flood list\n");
        return 0;
    }
    uint8_t rec[KR_LACP_PORT_INFO_SIZE] = {};
    if (kr_agent_dpa_call(KR_OP_GET_LACP_PORT_INFO, ltl, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) != 0) {
        PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to get LACP port info for LTL %d\n", fn, (int)ltl);
        return 0;
    }
    // The first record: what the supervisor last announced on the uplink.
    kr_lacp_port_info_t info[2] = {};
    kr_lacp_port_info_t &a = info[0];
    a.sys_priority = (uint16_t)kr_get_le32(rec + KR_LACP_PORT_INFO_REC_PRIORITY);
    memcpy(a.sys_mac, rec + KR_LACP_PORT_INFO_REC_MAC, 6);
    a.key = (uint16_t)kr_get_le32(rec + KR_LACP_PORT_INFO_REC_KEY);
    a.port_priority = (uint16_t)kr_get_le32(rec + KR_LACP_PORT_INFO_REC_PORT_PRIORITY);
    a.port_number = (uint16_t)kr_get_le32(rec + KR_LACP_PORT_INFO_REC_PORT_NUMBER);
    // Keeps only the recorded Activity bit and adds Aggregation. Synchronization, Collecting and
    // Distributing are thereby withdrawn while the identity stays the same, which tells the
    // partner that this link has left the aggregate. The partner half of the frame stays zero.
    a.state = (uint8_t)((rec[KR_LACP_PORT_INFO_REC_STATE] & ST_ACTIVITY) | ST_AGGREGATION);
    uint8_t frame[KR_LACP_FRAME_SIZE];
    switch (build_frame(info, frame)) {
    case 0: break;
    case 1: PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to get source MAC of ARP/LACP LTL \n", fn); return -1;
    default: PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL %d : Failed to encode PDU \n", fn, (int)ltl); return -1;
    }
    if (send_frame(frame) != 0) {
        PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d):Failed to transmit PDU\n", fn, (int)ltl);
        return -1;
    }
    PROTO_INFO("Sent Disaggregating LACP PDU on LTL %d\n", (int)ltl);
    return 0;
}

// ---- The actor's state at each resting point ----

int kr_lacp_proto_set_attached_params(kr_lacp_port_t *port)
{
    // Announces that the port agrees with its aggregator but carries no traffic yet. Collecting
    // and Distributing are cleared before the request, so a frame sent at once does not claim
    // them.
    port->actor_oper.state |= ST_SYNC;
    port->actor_oper.state &= (uint8_t)~(ST_COLLECTING | ST_DISTRIBUTING);
    kr_lacp_proto_set_ntt(port);
    // Changes only the stored bit; the receive timer takes the short length when it is next
    // restarted.
    port->actor_oper.state |= ST_TIMEOUT;
    return 0;
}

int kr_lacp_proto_set_collecting_params(kr_lacp_port_t *port)
{
    // The step between attached and distributing: the port accepts frames but does not yet send
    // any, so the partner can start sending first without loss.
    port->actor_oper.state |= ST_SYNC | ST_COLLECTING;
    port->actor_oper.state &= (uint8_t)~ST_DISTRIBUTING;
    kr_lacp_proto_set_ntt(port);
    return 0;
}

int kr_lacp_proto_set_coll_and_dist_params(kr_lacp_port_t *port)
{
    // All three bits are set before the request so that the frame shows the port in full service.
    // Edits after the request miss a frame that leaves at once.
    port->actor_oper.state |= ST_SYNC | ST_COLLECTING | ST_DISTRIBUTING;
    kr_lacp_proto_set_ntt(port);
    port->actor_oper.state &= (uint8_t)~ST_TIMEOUT;
    // Runs after Timeout was cleared, so the partner is now given the long time-out.
    kr_lacp_proto_restart_rx_timer(port);
    return 0;
}

int kr_lacp_proto_set_standby_params(kr_lacp_port_t *port)
{
    // Timeout is cleared before the timer is restarted, which gives a waiting port the long
    // receive time-out. No transmission is requested here.
    port->actor_oper.state &= (uint8_t)~(ST_SYNC | ST_TIMEOUT);
    kr_lacp_proto_restart_rx_timer(port);
    leave_bundle_if_headless(port);
    return 0;
}

int kr_lacp_proto_set_suspend_params(kr_lacp_port_t *port)
{
    port->actor_oper.state &= (uint8_t)~ST_TIMEOUT;
    port->port_flags |= KR_LACP_PF_MISCONFIGURED;
    // Written directly instead of through kr_lacp_proto_set_sel_and_get_event, so last_sel keeps
    // its value, no event is produced and lag_id stays. The value also takes the port out of the
    // candidates for selection.
    port->sel_info.curr_sel = LACP_SEL_TYPE_SUSPENDED;
    kr_lacp_proto_restart_rx_timer(port);
    leave_bundle_if_headless(port);
    return 0;
}

int kr_lacp_proto_set_detached_params(kr_lacp_port_t *port)
{
    port->actor_oper.state &= (uint8_t)~(ST_SYNC | ST_COLLECTING | ST_DISTRIBUTING);
    // Going to Invalid also clears the port's LAG id and misconfiguration mark and, if the port
    // had been Selected or Hot-Standby, starts the channel's selection timer. The null event
    // pointer means that no event results.
    kr_lacp_proto_set_sel_and_get_event(port, LACP_SEL_TYPE_INVALID, nullptr);
    port->port_flags &= ~(KR_LACP_PF_PARTNER_RECORDED | KR_LACP_PF_NEW_PDU);
    // Forgetting the partner comes before the transmit request, so the frame no longer echoes the
    // old one. With the recorded flag cleared above, the next PDU is taken as a first meeting and
    // not as a changed partner.
    port->partner_oper = zero_partner();
    leave_bundle_if_headless(port);
    kr_lacp_proto_set_ntt(port);
    return 0;
}

// The partner has gone silent, so the port carries on alone: it is marked Individual and
// Defaulted, yet in sync, collecting and distributing, which lets it pass traffic without a
// bundle.
int kr_lacp_proto_record_expiry(kr_lacp_port_t *port)
{
    port->actor_oper.state &= (uint8_t)~(ST_TIMEOUT | ST_EXPIRED);
    port->actor_oper.state |= ST_SYNC | ST_COLLECTING | ST_DISTRIBUTING | ST_DEFAULTED;
    port->partner_oper = zero_partner();
    kr_lacp_proto_set_sel_and_get_event(port, LACP_SEL_TYPE_INDIVIDUAL, nullptr);
    leave_bundle_if_headless(port);
    // A passive port speaks only when spoken to, and there is no partner left to answer.
    if (port->config.mode != KR_LACP_MODE_PASSIVE) kr_lacp_proto_set_ntt(port);
    port->port_flags &= ~(KR_LACP_PF_PARTNER_RECORDED | KR_LACP_PF_NEW_PDU);
    return 0;
}

// Says goodbye before the port is reset. The order matters: leaving the bundle needs the
// configured channel, and the frame needs the actor and partner records, so both come before the
// port is cleared.
int kr_lacp_proto_bring_port_down(kr_lacp_port_t *port)
{
    port->actor_oper.state |= ST_TIMEOUT;
    port->actor_oper.state &= (uint8_t)~(ST_SYNC | ST_COLLECTING | ST_DISTRIBUTING);
    leave_bundle_if_headless(port);
    // Calls the transmitter directly, so this last frame is neither delayed by the rate limit nor
    // dropped by the enabled check. A failure does not stop the teardown.
    kr_lacp_proto_transmit_pdu(port);
    kr_lacp_utils_clear_port(port);
    return 0;
}

// Translates the selection result into a single flag bit. Invalid and Not processed both give 0,
// so a caller cannot tell them apart. With a null argument *flags is not written.
int kr_lacp_proto_set_flags(const kr_lacp_port_t *port, uint32_t *flags)
{
    if (port == nullptr || flags == nullptr) return -1;
    switch (port->sel_info.curr_sel) {
    case LACP_SEL_TYPE_INDIVIDUAL: *flags = 0x1; break;
    case LACP_SEL_TYPE_SUSPENDED: *flags = 0x8; break;
    case LACP_SEL_TYPE_HOT_STANDBY: *flags = 0x2; break;
    case LACP_SEL_TYPE_SELECTED: *flags = 0x4; break;
    default: *flags = 0; break;
    }
    return 0;
}

// ---- Selection and LAG ids ----

namespace {

// Indexed directly by the LACP_SEL_TYPE values, so the order must match them. The lookup accepts
// anything up to LACP_SEL_TYPE_SELECTED, which has to remain the last entry.
constexpr const char *kSelNames[] = {"Invalid", "Not processed", "Individual", "Suspended", "Hot-Standby", "Selected"};

// Invalid, Individual and Suspended ports take no part in selection. A suspended port comes back
// only once its curr_sel is reset, as kr_lacp_proto_init_pc_selection does.
bool candidate(const kr_lacp_port_t *p)
{
    const uint16_t s = p->sel_info.curr_sel;
    return s == LACP_SEL_TYPE_NOT_PROCESSED || s == LACP_SEL_TYPE_HOT_STANDBY || s == LACP_SEL_TYPE_SELECTED;
}

// Either the compatibility check failed or the port was suspended earlier. The flag goes away when
// the selection type moves to one of the default cases, such as Invalid or Individual.
bool misconfigured(const kr_lacp_port_t *p)
{
    return p->config.compat_chk_failed != 0 || (p->port_flags & KR_LACP_PF_MISCONFIGURED) != 0;
}

kr_lacp_lag_elem_t elem_of(const kr_lacp_port_info_t &i)
{
    kr_lacp_lag_elem_t e{};
    e.sys_priority = i.sys_priority;
    memcpy(e.sys_mac, i.sys_mac, 6);
    e.key = i.key;
    e.port_priority = i.port_priority;
    e.port_number = i.port_number;
    return e;
}

bool same_elem(const kr_lacp_lag_elem_t &a, const kr_lacp_lag_elem_t &b)
{
    return a.sys_priority == b.sys_priority && memcmp(a.sys_mac, b.sys_mac, 6) == 0 && a.key == b.key &&
           a.port_priority == b.port_priority && a.port_number == b.port_number;
}

// A channel's LAG id: the system and key of each element.
kr_lacp_lag_id_t without_ports(kr_lacp_lag_id_t lag)
{
    lag.low.port_priority = lag.low.port_number = 0;
    lag.high.port_priority = lag.high.port_number = 0;
    return lag;
}

// The actor ranks strictly after its partner: the partner is the low element.
void compute_port_lag(kr_lacp_port_t *p)
{
    const bool actor_after = kr_lacp_proto_cmp_sys_ids(&p->actor_oper, &p->partner_oper) < 0;
    // Ordering by rank and not by role gives both ends of a link the same id. With actor priority
    // 32768 and partner priority 4096 the comparison gives -1 and the partner becomes low. On
    // equal system ids the actor is low.
    p->lag_id.low = elem_of(actor_after ? p->partner_oper : p->actor_oper);
    p->lag_id.high = elem_of(actor_after ? p->actor_oper : p->partner_oper);
    PROTO_TRACE("%s : Computed lag (%s) for LTL(%d)\n", "kr_lacp_proto_set_pc_lag", kr_lacp_get_lag_id_str(&p->lag_id),
                (int)p->ltl);
}

// The channel entry of 'no' is still 'c': events raised during a run can
// take the last member, and the entry with it.
bool still_there(uint32_t no, const kr_lacp_channel_t *c)
{
    // Comparing the pointer as well catches an entry that was removed and created again under the
    // same number. c itself is not dereferenced, so the check works after the entry is gone.
    kr_lacp_channel_t *now = nullptr;
    return kr_lacp_db_get_pc(no, &now) == 0 && now == c;
}

// The channel's candidates in port_list order, at most one per uplink.
uint32_t candidates_of(const kr_lacp_channel_t *c, kr_lacp_port_t *out[KR_LACP_MAX_PORTS])
{
    uint32_t n = 0;
    for (kr_lacp_port_t *p = c->port_list; p != nullptr && n < KR_LACP_MAX_PORTS; p = p->chan_next)
        if (candidate(p)) out[n++] = p;
    return n;
}

}  // namespace

const char *kr_lacp_get_sel_type_str(uint16_t sel) { return sel <= LACP_SEL_TYPE_SELECTED ? kSelNames[sel] : "Unknown"; }

// Returns 1 if a ranks first, -1 if b does and 0 on a tie. Numerically lower is better: priority
// 100 against 200 gives 1. The MAC address is consulted only when the priorities are equal.
int kr_lacp_proto_cmp_sys_ids(const kr_lacp_port_info_t *a, const kr_lacp_port_info_t *b)
{
    if (a == b) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: Memory aliasing problem, Sys ID Ptrs equal(%p)\n", __func__,
                  static_cast<const void *>(a));
        return 0;
    }
    if (a->sys_priority != b->sys_priority) return a->sys_priority < b->sys_priority ? 1 : -1;
    const int m = memcmp(a->sys_mac, b->sys_mac, 6);
    return m < 0 ? 1 : m > 0 ? -1 : 0;
}

// Follows the same convention as the system comparison: 1 means a ranks first, with the lower
// priority winning and then the lower port number.
int kr_lacp_proto_cmp_port_ids(const kr_lacp_port_info_t *a, const kr_lacp_port_info_t *b)
{
    if (a == b) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: Memory aliasing problem, Port ID Ptrs equal(%p)\n", __func__,
                  static_cast<const void *>(a));
        return 0;
    }
    if (a->port_priority != b->port_priority) return a->port_priority < b->port_priority ? 1 : -1;
    if (a->port_number != b->port_number) return a->port_number < b->port_number ? 1 : -1;
    return 0;
}

// Ranks two ports of one channel, 1 meaning that p1 comes first. The better ranked system of p1's
// link decides whose port ids count, so both ends of the aggregate arrive at the same order.
int kr_lacp_proto_cmp_ports(const kr_lacp_port_t *p1, const kr_lacp_port_t *p2)
{
    const char *fn = __func__;
    if (p1->channel_entry != p2->channel_entry) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: Channel Entries for port1(%p) != port2(%p)\n", fn,
                  static_cast<const void *>(p1->channel_entry), static_cast<const void *>(p2->channel_entry));
        return 0;
    }
    if (p1 == p2) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: Memory aliasing problem, LACP Port Ptrs (%p)\n", fn,
                  static_cast<const void *>(p1));
        return 0;
    }
    // On a tie the partner's view decides.
    const bool on_actor = kr_lacp_proto_cmp_sys_ids(&p1->actor_oper, &p1->partner_oper) > 0;
    // The side is chosen from p1 alone and used for both ports, so like is compared with like. If
    // the actor has the better system id, the actors' port priorities decide, even when the
    // partner's priorities would say the opposite.
    const kr_lacp_port_info_t *a = on_actor ? &p1->actor_oper : &p1->partner_oper;
    const kr_lacp_port_info_t *b = on_actor ? &p2->actor_oper : &p2->partner_oper;
    if (int r = kr_lacp_proto_cmp_sys_ids(a, b); r != 0) return r;
    return kr_lacp_proto_cmp_port_ids(a, b);
}

// An all-zero id means not set, which is why clearing an id is done by assigning an empty value. A
// null pointer also counts as not set.
bool kr_lacp_proto_is_lag_set(const kr_lacp_lag_id_t *lag)
{
    static const kr_lacp_lag_id_t zero{};
    return lag != nullptr && !(same_elem(lag->low, zero.low) && same_elem(lag->high, zero.high));
}

bool kr_lacp_proto_does_pc_match_port_lag(kr_lacp_channel_t *channel, kr_lacp_port_t *port)
{
    if (channel == nullptr || port == nullptr) return false;
    // The channel's id is stored without port fields, so the port's must be dropped too, or
    // members of one aggregate would fail to match. Two ports with equal systems and keys match
    // even if their port numbers are 1 and 2.
    const kr_lacp_lag_id_t mine = without_ports(port->lag_id);
    return same_elem(mine.low, channel->lag_id.low) && same_elem(mine.high, channel->lag_id.high);
}

// Records a selection result and reports the event that goes with it, without raising it. The side
// effects on the flags, the LAG id and the channel timer happen even if the result is unchanged;
// only the event depends on a change.
int kr_lacp_proto_set_sel_and_get_event(kr_lacp_port_t *port, uint16_t sel, uint16_t *event)
{
    PROTO_TRACE("LTL(%d): Sel type changing from %s to %s, Chan %p\n", (int)port->ltl,
                kr_lacp_get_sel_type_str(port->sel_info.curr_sel), kr_lacp_get_sel_type_str(sel),
                static_cast<void *>(port->channel_entry));
    port->sel_info.curr_sel = sel;
    uint16_t ev = KR_FSM_EV_NONE;
    switch (sel) {
    case LACP_SEL_TYPE_HOT_STANDBY: ev = KR_LACP_EV_PORT_SELECTED_AS_HOT_STANDBY_FOR_AGGREGATION; break;
    case LACP_SEL_TYPE_SELECTED: ev = KR_LACP_EV_PORT_SELECTED_MEMBER_FOR_AGGREGATION; break;
    case LACP_SEL_TYPE_SUSPENDED:
        port->port_flags |= KR_LACP_PF_MISCONFIGURED;
        ev = KR_LACP_EV_LOCAL_OR_PARTNER_MISCONFIGURATION;
        break;
    default:
        // The channel selects again without this port.
        if ((port->sel_info.last_sel == LACP_SEL_TYPE_HOT_STANDBY || port->sel_info.last_sel == LACP_SEL_TYPE_SELECTED) &&
            port->channel_entry != nullptr)
            kr_lacp_timer_start(&port->channel_entry->pc_sel_timer);
        port->port_flags &= ~KR_LACP_PF_MISCONFIGURED;
        // Dropping the id makes kr_lacp_proto_set_pc_lag compute a new one, as it keeps an id that
        // is already set and could otherwise hold on to a former partner.
        port->lag_id = {};
        break;
    }
    // Compared with last_sel, not curr_sel, because curr_sel may have been reset to Not processed
    // since. A port going from Selected through Not processed to Selected again yields no event.
    // *event is not written then, so the caller must preset it.
    if (port->sel_info.last_sel != sel && event != nullptr) *event = ev;
    port->sel_info.last_sel = sel;
    return 0;
}

// Records the result and raises its event straight away. The event may take the port out of its
// channel, or remove the channel itself, so callers must check both before using them again.
int kr_lacp_proto_set_sel(kr_lacp_port_t *port, uint16_t sel)
{
    if (port == nullptr) return -1;
    uint16_t ev = KR_FSM_EV_NONE;
    kr_lacp_proto_set_sel_and_get_event(port, sel, &ev);
    if (ev == KR_FSM_EV_NONE) return 0;
    return kr_lacp_trigger_event(kr_debug_print_kr_lacp_proto, port->ltl, ev, 0, nullptr);
}

// Enters a port into its channel's next selection. The port must already be bound to the entry of
// its configured channel; a mismatch gives -1 and leaves curr_sel and the timer untouched.
int kr_lacp_proto_init_pc_selection(kr_lacp_port_t *port)
{
    const char *fn = __func__;
    kr_lacp_channel_t *c = port->channel_entry;
    if (c == nullptr) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: LTL (%d) not bound to PC(%d) \n", fn, (int)port->ltl,
                  (int)port->config.channel_no);
        return -1;
    }
    if (c->channel_no != port->config.channel_no) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: LTL(%d): Config Channel(%d) != Channel Entry No(%d)\n", fn, (int)port->ltl,
                  (int)port->config.channel_no, (int)c->channel_no);
        return -1;
    }
    // This makes the port a candidate while last_sel keeps the earlier result, against which the
    // coming one is compared.
    port->sel_info.curr_sel = LACP_SEL_TYPE_NOT_PROCESSED;
    // Every member meeting its partner pushes the channel's selection back.
    return kr_lacp_timer_start(&c->pc_sel_timer) == 0 ? 0 : -1;
}

// Fills in missing port ids, then decides whether the channel keeps its id or takes one from the
// best port. It raises no events, so the candidate array remains valid throughout.
void kr_lacp_proto_set_pc_lag(kr_lacp_channel_t *channel)
{
    PROTO_TRACE("Setting LAG for Channel %d \n", (int)channel->channel_no);
    kr_lacp_port_t *cand[KR_LACP_MAX_PORTS];
    const uint32_t n = candidates_of(channel, cand);
    for (uint32_t i = 0; i < n; i++) {
        if (kr_lacp_proto_is_lag_set(&cand[i]->lag_id))
            PROTO_TRACE("LTL(%d) lag is already set \n", (int)cand[i]->ltl);
        else
            compute_port_lag(cand[i]);
    }
    for (uint32_t i = 0; i < n; i++) {
        const kr_lacp_port_t *p = cand[i];
        // A correctly configured port that is already placed holds the channel to its present id,
        // so a better newcomer cannot disturb a working aggregate. If all candidates are Not
        // processed, the id is elected afresh even when one is set.
        const bool placed =
            p->sel_info.curr_sel == LACP_SEL_TYPE_HOT_STANDBY || p->sel_info.curr_sel == LACP_SEL_TYPE_SELECTED;
        if (!placed || misconfigured(p)) continue;
        if (kr_lacp_proto_is_lag_set(&channel->lag_id)) {
            PROTO_TRACE("Channel(%d) LAG already set\n", (int)channel->channel_no);
            return;
        }
        break;
    }
    PROTO_TRACE("Going to set LAG for Channel %d\n", (int)channel->channel_no);
    kr_lacp_port_t *winner = nullptr;
    for (uint32_t i = 0; i < n; i++) {
        kr_lacp_port_t *p = cand[i];
        if (misconfigured(p)) continue;
        // Ties go to the earlier port in port_list.
        if (winner == nullptr || kr_lacp_proto_cmp_ports(p, winner) > 0) winner = p;
    }
    // With no usable candidate the channel's id is left as it stands; kr_lacp_proto_proc_sel
    // clears it at the end if nothing was selected.
    if (winner == nullptr) return;
    PROTO_TRACE("Winner port LTL(%d), channel_no(%d), sel_type(%d), lag(%s)\n", (int)winner->ltl,
                (int)channel->channel_no, winner->sel_info.curr_sel, kr_lacp_get_lag_id_str(&winner->lag_id));
    PROTO_TRACE("Channel(%d): inheriting params from LTL(%d)\n", (int)channel->channel_no, (int)winner->ltl);
    channel->lag_id = without_ports(winner->lag_id);
}

// Runs one selection in four passes: suspend misconfigured ports, settle the channel's id and
// suspend ports that do not match, sort the rest by rank, then hand out Selected and Hot-Standby.
// It returns 0 early if an event removed the channel.
int kr_lacp_proto_proc_sel(kr_lacp_channel_t *channel)
{
    const char *fn = __func__;
    if (channel == nullptr) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: NULL Arg !! \n", fn);
        return -1;
    }
    kr_lacp_channel_t *const c = channel;
    const uint32_t no = c->channel_no;
    // The ranked list is rebuilt on each run. The links of all members are cleared with it, as
    // ports that are no longer candidates would otherwise keep pointers into the old list.
    c->sel_list = nullptr;
    for (kr_lacp_port_t *p = c->port_list; p != nullptr; p = p->chan_next) p->sel_prev = p->sel_next = nullptr;

    // A port whose event took it out of the channel is left out of the rest.
    auto member = [c](const kr_lacp_port_t *p) { return p->channel_entry == c && candidate(p); };
    kr_lacp_port_t *cand[KR_LACP_MAX_PORTS];
    // Walks a snapshot, since raising an event may unlink ports from port_list in the middle of
    // the loop. Each entry is tested again by member before use.
    uint32_t n = candidates_of(c, cand);
    for (uint32_t i = 0; i < n; i++) {
        kr_lacp_port_t *p = cand[i];
        if (!member(p)) continue;
        PROTO_TRACE("%s:Checking LTL(%d), curr_sel(%d)\n", fn, (int)p->ltl, p->sel_info.curr_sel);
        if (!misconfigured(p)) continue;
        PROTO_INFO("LTL(%d) misconfigured : cmp check(%d), port_miscfg(%d)\n", (int)p->ltl, p->config.compat_chk_failed,
                   (p->port_flags & KR_LACP_PF_MISCONFIGURED) != 0 ? 1 : 0);
        kr_lacp_proto_set_sel(p, LACP_SEL_TYPE_SUSPENDED);
        // If the channel went away with its last member, c must not be touched again, so the run
        // ends as done.
        if (!still_there(no, c)) return 0;
    }

    kr_lacp_proto_set_pc_lag(c);
    // Taken again because the first pass may have suspended ports or changed the membership.
    n = candidates_of(c, cand);
    for (uint32_t i = 0; i < n; i++) {
        kr_lacp_port_t *p = cand[i];
        if (!member(p) || misconfigured(p) || kr_lacp_proto_does_pc_match_port_lag(c, p)) continue;
        PROTO_INFO("LTL(%d): LAG(%s) doesn't match channel lag\n", (int)p->ltl, kr_lacp_get_lag_id_str(&p->lag_id));
        PROTO_INFO("Channel(%d) Lag = (%s)\n", (int)no, kr_lacp_get_lag_id_str(&c->lag_id));
        kr_lacp_proto_set_sel(p, LACP_SEL_TYPE_SUSPENDED);
        if (!still_there(no, c)) return 0;
    }

    // Rank order; equal ranks keep port_list order.
    n = candidates_of(c, cand);
    for (uint32_t i = 0; i < n; i++) {
        kr_lacp_port_t *p = cand[i];
        if (misconfigured(p)) continue;
        // Stops at the first entry that p outranks and links p in front of it. With port
        // priorities 10 and 30 listed and 20 arriving, 10 gives -1, 30 gives 1, and p lands
        // between them. A null q means the end of the list, a null last the head.
        kr_lacp_port_t *q = c->sel_list, *last = nullptr;
        for (; q != nullptr; last = q, q = q->sel_next) {
            const int cmp = kr_lacp_proto_cmp_ports(p, q);
            PROTO_TRACE("cmp=%d list LTL=%d inserting LTL %d \n", cmp, (int)q->ltl, (int)p->ltl);
            if (cmp == 0)
                PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d) already found in member list of channel(%d)\n", fn,
                          (int)p->ltl, (int)no);
            if (cmp > 0) break;
        }
        p->sel_next = q;
        p->sel_prev = last;
        if (q != nullptr) q->sel_prev = p;
        if (last != nullptr)
            last->sel_next = p;
        else
            c->sel_list = p;
    }

    PROTO_TRACE("Selecting member ports for Channel No(%d)\n", (int)no);
    // The ranked order is copied out before any event is raised, because event handling may change
    // the links that a walk over sel_next depends on.
    kr_lacp_port_t *order[KR_LACP_MAX_PORTS];
    uint32_t count = 0;
    for (kr_lacp_port_t *p = c->sel_list; p != nullptr && count < KR_LACP_MAX_PORTS; p = p->sel_next)
        order[count++] = p;
    uint32_t selected = 0;
    for (uint32_t i = 0; i < count; i++) {
        kr_lacp_port_t *p = order[i];
        if (!member(p)) continue;
        // Ports are placed in rank order, so the best KR_LACP_MAX_SELECTED become Selected and the
        // others Hot-Standby. A port that has left the channel meanwhile is skipped above and uses
        // up no place.
        const bool in = selected < KR_LACP_MAX_SELECTED;
        if (in) selected++;
        kr_lacp_proto_set_sel(p, in ? LACP_SEL_TYPE_SELECTED : LACP_SEL_TYPE_HOT_STANDBY);
        if (!still_there(no, c)) return 0;
    }
    if (selected == 0) {
        PROTO_INFO("Clearing LAG For Channel(%d)\n", (int)no);
        // Without a selected member nothing ties the channel to its partner system, so the next
        // run may elect an id from whichever ports are present then.
        c->lag_id = {};
    }
    return 0;
}

// Returns a static buffer that each call overwrites, so a result must be used before the next call
// and two ids cannot be printed by one log statement. With 16-bit fields the longest text is 102
// characters, which fits the 128 bytes.
const char *kr_lacp_get_lag_id_str(const kr_lacp_lag_id_t *lag)
{
    static char text[128];
    if (lag == nullptr) {
        text[0] = '\0';
        return text;
    }
    const kr_lacp_lag_elem_t &l = lag->low, &h = lag->high;
    snprintf(text, sizeof text,
             "[(%02x:%02x:%02x:%02x:%02x:%02x, %d, %d, 0x%x, 0x%x), (%02x:%02x:%02x:%02x:%02x:%02x, %d, %d, 0x%x, 0x%x)]",
             l.sys_mac[0], l.sys_mac[1], l.sys_mac[2], l.sys_mac[3], l.sys_mac[4], l.sys_mac[5], l.sys_priority, l.key,
             l.port_priority, l.port_number, h.sys_mac[0], h.sys_mac[1], h.sys_mac[2], h.sys_mac[3], h.sys_mac[4],
             h.sys_mac[5], h.sys_priority, h.key, h.port_priority, h.port_number);
    text[sizeof text - 1] = '\0';
    return text;
}
