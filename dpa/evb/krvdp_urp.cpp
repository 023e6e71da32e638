// The uplink relay port: the candidate rows the port agent offers, the
// election of the one uplink or port channel that carries every VDP PDU, the
// changes of link, administrative state and membership that move it, and the
// station VLANs that follow the members of the active channel.
#include <bitset>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krevb_agent.h"
#include "krlog.h"
#include "krsyslogagent.h"
#include "krvdp_api.h"

// Keeps one relay port active for the store and reacts when ports or channels change. Calls from
// the port agent pass through running_store, update the candidate rows and then take, keep or
// replace active_urp. A member of a bundle is not used directly; its channel stands in for it once
// one member is enabled. When the active port is lost it is cleared before the election, because
// the election leaves an existing choice alone. A successor triggers a resend by waiting VSIs and,
// where asked, an immediate keep-alive. Later state is read afresh from the data path instead of
// being cached in the rows.
#define URP_ERR(...) KR_LOG(kr_debug_print_krvdp_stn_api, KR_LVL_ERROR, __VA_ARGS__)
#define URP_TRACE(...) KR_LOG(kr_debug_print_krvdp_stn_api, KR_LVL_DEBUG, __VA_ARGS__)
#define URP_NOTE(...) KR_LOG(kr_debug_print_krvdp_stn_api, KR_LVL_WARNING, __VA_ARGS__)

namespace {

// The same value marks down in both the administrative and the link state fields.
constexpr uint8_t PORT_DOWN = 2;
constexpr uint8_t MODE_TRUNK = 1;

struct port_rec {
    uint8_t b[KR_PORT_INFO_SIZE] = {};
    // The LTL of the port channel this port belongs to, or 0 when it stands alone.
    uint32_t bundle() const { return kr_get_le32(b + KR_PI_PC_LTL); }
    // Admin and link up and a trunk: what a relay port needs apart from its bundle.
    bool capable() const
    {
        return b[KR_PI_ADMIN_STATE] != PORT_DOWN && b[KR_PI_PORT_STATE] != PORT_DOWN && b[KR_PI_PORT_MODE] == MODE_TRUNK;
    }
    // A bundled port is refused even when it is up, because its channel carries the traffic.
    bool eligible() const { return bundle() == 0 && capable(); }
    // The text sits in one static buffer that the next call overwrites, so use it at once and do
    // not put two names in one log call.
    const char *name() const
    {
        // The record's name ends within its field, whatever the data path wrote.
        static char n[KR_PI_DEVICE_NAME_SIZE];
        memcpy(n, b + KR_PI_DEVICE_NAME, sizeof n);
        n[sizeof n - 1] = '\0';
        return n;
    }
};

int read_port(uint32_t ltl, port_rec *r)
{
    return kr_agent_dpa_call(KR_OP_GET_PORT_INFO, ltl, 1, r->b, sizeof r->b, nullptr);
}

// Single uplinks are 17 to 48 and port channels 561 to 568, the same ranges that vdp_urp_row gives
// rows of their own.
bool valid_urp_ltl(uint32_t ltl) { return (ltl >= 17 && ltl <= 48) || (ltl >= 561 && ltl <= 568); }

vdp_relay_row_t &row(vdp_store_t *s, uint32_t ltl) { return s->urp_rows[vdp_urp_row(ltl)]; }
bool enabled(vdp_store_t *s, uint32_t ltl)
{
    const vdp_relay_row_t &r = row(s, ltl);
    // The flag alone is not enough, as the row may have been filled for another LTL that maps to
    // it.
    return r.enabled == 1 && r.ltl == ltl;
}

void urp_lost_syslog(const char *fn)
{
    dpa_syslog_print(4, "VDP_STATION", "%s : Uplink Relay Port Lost, VDP Packets will not be going to the bridge", fn);
    URP_NOTE("%s : Uplink Relay Port Lost, VDP Packets will not be going to the bridge\n", fn);
}

// The members of a port channel: their LTLs, 0 for none. 0, or the failing status.
int channel_members(uint32_t pc_ltl, uint32_t out[KR_PC_MAX_SUB_GROUPS * KR_PC_MAX_MEMBERS])
{
    uint8_t w[4] = {};
    int rc = kr_agent_dpa_call(KR_OP_GET_PORT_PC_ENTRY_INDEX, pc_ltl, 1, w, sizeof w, nullptr);
    if (rc != 0) return rc;
    // The record is static and therefore shared between calls, so it is cleared each time and the
    // function must not be entered twice at once.
    static uint8_t rec[KR_CHANNEL_MEMBERS_SIZE];
    memset(rec, 0, sizeof rec);
    rc = kr_agent_dpa_call(KR_OP_GET_CHANNEL_MEMBERS, kr_get_le32(w), 1, rec, sizeof rec, nullptr);
    if (rc != 0) return rc;
    for (uint32_t g = 0; g < KR_PC_MAX_SUB_GROUPS; g++) {
        // The count is only compared with m, and m stops at the array bound, so an oversized count
        // cannot push the reads beyond the group. With a count of 2, slots 0 and 1 are filled and
        // the others are set to 0.
        const uint32_t n = kr_get_le32(rec + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * g);
        for (uint32_t m = 0; m < KR_PC_MAX_MEMBERS; m++)
            out[g * KR_PC_MAX_MEMBERS + m] =
                m < n ? kr_get_le32(rec + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (g * KR_PC_MAX_MEMBERS + m)) : 0;
    }
    return 0;
}

// A new active relay port: a keep-alive run at once when asked, and every
// waiting VSI sends again through it.
void took_over(vdp_store_t *s, bool keepalive)
{
    // active_urp must already hold the new port: the keep-alive compares each VSI's relay port
    // with it, and the resends go out through it.
    if (keepalive) vdp_store_vsi_urp_lost(s);
    vdp_store_refresh_vsis(s);
}

}  // namespace

// Returns the active port, choosing one only if there is none; 0 means that no candidate
// qualified. Callers that want a replacement must clear active_urp first.
uint32_t vdp_store_elect_urp(vdp_store_t *s)
{
    if (s->active_urp != 0) return s->active_urp;
    // Runs from the last row down, so port channels in rows 32 to 39 are tried before single
    // uplinks. If 561 and 20 both qualify, 561 wins.
    for (int i = (int)VDP_RELAY_ROWS - 1; i >= 0; i--) {
        const vdp_relay_row_t &r = s->urp_rows[(size_t)i];
        if (r.enabled != 1 || r.ltl == 0) continue;
        port_rec p;
        // One unreadable port does not stop the election, which goes on with the next row.
        if (read_port(r.ltl, &p) != 0) {
            URP_ERR("%s :: Error Retrieving the Port information for LTL %d", __func__, (int)r.ltl);
            continue;
        }
        if (!p.eligible()) continue;
        s->active_urp = r.ltl;
        URP_TRACE("VDP Packets will now be directed through the Interface %s(%d)\n", p.name(), (int)r.ltl);
        break;
    }
    return s->active_urp;
}

int vdp_store_enable_urp(vdp_store_t *s, uint32_t ltl)
{
    port_rec p;
    // The port is read before the row is touched, so a failed read does not leave a half-made
    // candidate.
    if (read_port(ltl, &p) != 0) {
        URP_ERR("Error Retrieving the Port information for LTL %d", (int)ltl);
        return 1;
    }
    if (s->active_urp == ltl) {
        KR_LOG(kr_debug_print_krvdp_stn_api, KR_LVL_INFO, "%s: URP %d is already active: Nothing to Handle", __func__,
               (int)ltl);
        return 0;
    }
    vdp_relay_row_t &r = row(s, ltl);
    // The row is filled before the channel is examined, because that step counts a member only if
    // its row is enabled.
    r.ltl = ltl;
    r.enabled = 1;
    if (p.bundle() != 0) {
        URP_TRACE("LLTL %d In Port Channel LTL %d, PO will be chosen \n", (int)ltl, (int)p.bundle());
        return vdp_store_pc_urp_state_change(s, p.bundle());
    }
    if (s->active_urp == 0) {
        if (p.eligible()) {
            s->active_urp = ltl;
            URP_TRACE("VDP Packets will be directed through the Interface %s(%d)\n", p.name(), (int)ltl);
            // No relay port was active before, so waiting VSIs send again but no extra keep-alive
            // is run.
            took_over(s, false);
        } else {
            URP_TRACE("%s:Interface %s(%d) is not eligible as Active URP\n", __func__, p.name(), (int)ltl);
        }
        return 0;
    }
    // A working port is not replaced by a newcomer. The row stays enabled, so a later election can
    // pick it.
    URP_TRACE(" There is a valid active URP, New URP Interface %s(%d) will not be used yet\n", p.name(), (int)ltl);
    return 0;
}

int vdp_store_disable_urp(vdp_store_t *s, uint32_t ltl)
{
    vdp_relay_row_t &r = row(s, ltl);
    if (r.enabled != 1 || r.ltl != ltl) {
        URP_TRACE("%s : Interface %d is not configured to be an uplink relayport, ignore state change\n", __func__,
                  (int)ltl);
        return 0;
    }
    // Cleared before anything else is decided, so that neither the election nor the channel's
    // member scan can count this port again. Its traffic counters are left as they are.
    r.ltl = 0;
    r.enabled = 0;
    port_rec p;
    if (read_port(ltl, &p) != 0) {
        URP_ERR("Error Retrieving the Port information for LTL %d", (int)ltl);
        return 1;
    }
    if (p.bundle() != 0 && p.bundle() == s->active_urp) {
        URP_TRACE("%s:URP %d is part of Channel URP %d, Trigger PC State change\n", __func__, (int)ltl,
                  (int)p.bundle());
        return vdp_store_pc_urp_state_change(s, p.bundle());
    }
    if (s->active_urp == ltl) {
        s->active_urp = 0;
        // Run while no relay port is set, so VSIs tied to the lost port go through the state
        // machine before a successor is elected. The refresh below then lets the waiting ones send
        // again.
        vdp_store_vsi_urp_lost(s);
        if (vdp_store_elect_urp(s) == 0) urp_lost_syslog(__func__);
        vdp_store_refresh_vsis(s);
        return 0;
    }
    URP_TRACE("%s: URP %d is Not active: Done Handling Disable URP\n", __func__, (int)ltl);
    return 0;
}

// The relay port went: another is elected, or the loss is told once.
static int urp_lost(vdp_store_t *s, uint32_t ltl, const char *fn)
{
    URP_TRACE("%s : VDP has NO Uplink Relay port\n", fn);
    // Without this the election would return the lost port unchanged.
    s->active_urp = 0;
    if (vdp_store_elect_urp(s) == 0) {
        urp_lost_syslog(fn);
        return 0;
    }
    URP_TRACE("New Active URP LTL after losing %d is %d\n", (int)ltl, (int)s->active_urp);
    took_over(s, true);
    return 0;
}

int vdp_store_urp_state_change(vdp_store_t *s, uint32_t ltl)
{
    if (!enabled(s, ltl)) {
        URP_TRACE("%s : Interface %d is not configured to be an uplink relayport\n", __func__, (int)ltl);
        return 0;
    }
    // A change on a standby port needs no action now, because an election reads the port's state
    // again anyway.
    if (s->active_urp != 0 && s->active_urp != ltl) {
        URP_TRACE("Received Port State Change for LLTL %d, which is not the active URP at the moment\n", (int)ltl);
        return 0;
    }
    port_rec p;
    if (read_port(ltl, &p) != 0) {
        URP_ERR("Error Retrieving the Port information for LTL %d", (int)ltl);
        return 1;
    }
    const bool active = s->active_urp == ltl;
    if (!p.capable()) {
        if (!active) {
            URP_TRACE("%s : Interface %s(%d) is not the active uplink relay port", __func__, p.name(), (int)ltl);
            return 0;
        }
        return urp_lost(s, ltl, __func__);
    }
    // A standalone port that can carry traffic becomes active if nothing else is; if it is already
    // active, nothing has changed for VDP.
    if (p.bundle() == 0) {
        if (active) {
            URP_TRACE("%s : Interface %s(%d) is not the ACTIVE Uplink Relay port ignore this port change notification\n",
                      __func__, p.name(), (int)ltl);
            return 0;
        }
        URP_TRACE("%s : VDP has NEW Uplink Relay port %s LTL %d\n", __func__, p.name(), (int)ltl);
        s->active_urp = ltl;
        took_over(s, true);
        return 0;
    }
    if (!active) {
        URP_TRACE("Ignoring URP State Change for LLTL %d, which is in the bundle %d\n", (int)ltl, (int)p.bundle());
        return 0;
    }
    // The active uplink has joined a bundle, so it may no longer be used by itself. The election
    // skips it and can choose its channel if that row is enabled.
    return urp_lost(s, ltl, __func__);
}

// Brings the channel's row into line with its members and its own state, then gives it the active
// role or takes that role away. It returns 1 only when the data path could not be read.
int vdp_store_pc_urp_state_change(vdp_store_t *s, uint32_t pc_ltl)
{
    URP_TRACE("Handling Port Channel With LTL %d State change\n", (int)pc_ltl);
    uint32_t members[KR_PC_MAX_SUB_GROUPS * KR_PC_MAX_MEMBERS];
    if (channel_members(pc_ltl, members) != 0) {
        URP_ERR("%s : Error fetching Channel Member for LTL %d\n", __func__, (int)pc_ltl);
        return 1;
    }
    bool member_enabled = false, took_from_member = false;
    for (uint32_t m : members) {
        if (m == 0 || !enabled(s, m)) continue;
        member_enabled = true;
        // An active uplink that is found inside the channel gives up its role here, so that the
        // channel can take it over below.
        if (s->active_urp == m) {
            s->active_urp = 0;
            took_from_member = true;
        }
    }
    port_rec p;
    if (read_port(pc_ltl, &p) != 0) {
        URP_ERR("Error Retrieving the Port information for LTL %d", (int)pc_ltl);
        return 1;
    }
    vdp_relay_row_t &r = row(s, pc_ltl);
    // Two conditions are needed: at least one member enabled as a relay port, and the channel
    // itself up, a trunk and in no other bundle.
    if (member_enabled && p.eligible()) {
        URP_TRACE("%s: There is atleast one member in Channel %d\n", __func__, (int)pc_ltl);
        if (r.enabled != 1) {
            r.ltl = pc_ltl;
            r.enabled = 1;
        } else {
            URP_TRACE("%s: Channel %d Just had a member change Nothing to do\n", __func__, (int)pc_ltl);
        }
        // Covers the channel being active already as well as another port holding the role. In the
        // second case the channel just stays a candidate.
        if (s->active_urp != 0) {
            URP_TRACE("%s: %d is active URP, PC State change handling complete\n", __func__, (int)s->active_urp);
            return 0;
        }
        s->active_urp = pc_ltl;
        URP_TRACE("%s: Channel %d is the new active URP with LTL %d\n", __func__, (int)pc_ltl, (int)pc_ltl);
        // A keep-alive is needed only when the role moved from a member, since VSIs may then still
        // be tied to that member's LTL.
        took_over(s, took_from_member);
        return 0;
    }
    URP_TRACE("%s:Channel %d cannot be URP, has %s members, it is %scapable\n", __func__, (int)pc_ltl,
              member_enabled ? "some" : "no", p.eligible() ? "" : "not ");
    // A channel with enabled members that is merely down keeps its row, so it can be elected once
    // it is up again.
    if (!member_enabled) r.enabled = 0;
    if (s->active_urp != pc_ltl) {
        URP_TRACE("%s: Channel %d, Was not an Active URP, Nothing more to do", __func__, (int)pc_ltl);
        return 0;
    }
    URP_TRACE("%s: This Channel %d, Was also active URP, Re-elect to find  new one\n", __func__, (int)pc_ltl);
    // The election below cannot return this channel: either its row has just been disabled or the
    // port is not eligible.
    s->active_urp = 0;
    if (vdp_store_elect_urp(s) == 0) {
        URP_TRACE("%s: A new Active URP COULD NOT BE FOUND\n", __func__);
        urp_lost_syslog(__func__);
        return 0;
    }
    URP_TRACE("%s: There is a new URP %d Declare Channel %d, as Lost ", __func__, (int)s->active_urp, (int)pc_ltl);
    took_over(s, true);
    return 0;
}

int vdp_store_urp_pc_member_change(vdp_store_t *s, uint32_t pc_ltl, uint32_t member_ltl, uint32_t op)
{
    if (s->active_urp == pc_ltl) {
        // Indexed by VLAN, so each is sent once however many VSIs use it: VSIs on 100, 100 and 200
        // make two requests. test throws for 4096 and above, so VLANs must stay within 12 bits.
        std::bitset<4096> seen;
        for (vdp_vsi_t *head : s->vsi_table)
            for (vdp_vsi_t *v = head; v != nullptr; v = v->next) {
                // Only VLANs that VSIs use through this very channel concern its members.
                if (v->invalid != 0 || v->relay_port != pc_ltl || v->vlan == 0) continue;
                URP_TRACE("%s Processing VSI %d urp_ltl %d vlan %d\n", __func__, (int)v->ltl, (int)v->relay_port,
                          (int)v->vlan);
                if (seen.test(v->vlan)) {
                    URP_TRACE("Vlan %d has already been updated for URP %d\n", (int)v->vlan, (int)member_ltl);
                    continue;
                }
                seen.set(v->vlan);
                uint8_t req[KR_VDP_REQ_SIZE];
                kr_put_le32(req + KR_VDP_REQ_VSI_LTL, 0xFFFFFFFFu);
                kr_put_le32(req + KR_VDP_REQ_URP_LTL, member_ltl);
                kr_put_le32(req + KR_VDP_REQ_SEGMENT_ID, v->segment_id);
                // Operation 0 puts the VLAN on the member, and any other value sends 0, which
                // withdraws it.
                kr_put_le32(req + KR_VDP_REQ_VLAN, op == 0 ? v->vlan : 0u);
                const int rc = kr_agent_dpa_call(KR_OP_VDP_PROVISION_RESOURCES, 0, 2, req, sizeof req, nullptr);
                // A refusal is logged and the other VLANs are still tried; it does not affect the
                // return value.
                if (rc != 0)
                    URP_ERR("VLAN %d of segment %d on member %d of URP %d was refused by the data path: status %d",
                            (int)v->vlan, (int)v->segment_id, (int)member_ltl, (int)pc_ltl, rc);
            }
    }
    // Comes after the VLAN updates, because it may drop the channel as the active port and the
    // loop above depends on that role.
    return vdp_store_pc_urp_state_change(s, pc_ltl);
}

void kr_vdp_show_urp_info(uint32_t ltl)
{
    vdp_store_t *s = evb_global.vdp_store;
    if (s == nullptr) return;
    const uint32_t n = vdp_urp_row(ltl);
    const vdp_relay_row_t &r = s->urp_rows[n];
    // Prints nothing for an LTL whose row is disabled or held by another port, so a caller can go
    // through many LTLs without checking first.
    if (r.enabled != 1 || r.ltl != ltl) return;
    kr_log_file_printf("\tVDP URP(%d) LTL %d(is%s active)\n", (int)n, (int)ltl, s->active_urp == ltl ? "" : " not");
    kr_log_file_printf("\t\t TX Count %d\n", (int)r.tx_count);
    kr_log_file_printf("\t\t RX Count %d\n", (int)r.rx_count);
}

// ---- The port agent's calls --------------------------------------------------------------------

static vdp_store_t *running_store(void)
{
    // Null while EVB is disabled, even if a store exists, and the agent's calls below then return
    // 0 without doing anything.
    return kr_evb_status_is_enabled() != 0 ? evb_global.vdp_store : nullptr;
}

int kr_vdp_URP_enabled(uint32_t ltl)
{
    URP_TRACE("%s : Invoked LTL %d\n", __func__, (int)ltl);
    vdp_store_t *s = running_store();
    if (s == nullptr) {
        URP_TRACE("%s : EVB is not ready yet\n", __func__);
        return 0;
    }
    // Checked before the row lookup, which would map an unknown LTL onto some other port's row.
    // The value 2 reports this case.
    if (!valid_urp_ltl(ltl)) {
        URP_ERR("%s : Invoked with invalid LTL %d \n", __func__, (int)ltl);
        return 2;
    }
    return vdp_store_enable_urp(s, ltl);
}

int kr_vdp_URP_disabled(uint32_t ltl)
{
    URP_TRACE("%s : Invoked LTL %d\n", __func__, (int)ltl);
    vdp_store_t *s = running_store();
    if (s == nullptr) return 0;
    if (!valid_urp_ltl(ltl)) {
        URP_ERR("%s : Invoked with invalid LTL %d \n", __func__, (int)ltl);
        return 2;
    }
    return vdp_store_disable_urp(s, ltl);
}

int kr_vdp_URP_state_update(uint32_t ltl)
{
    URP_TRACE("%s : Invoked LTL %d\n", __func__, (int)ltl);
    vdp_store_t *s = running_store();
    if (s == nullptr) return 0;
    if (ltl >= 17 && ltl <= 48) {
        // The result is not passed on: 1 tells the agent only that the LTL was in range and the
        // change was handed over.
        vdp_store_urp_state_change(s, ltl);
        return 1;
    }
    if (ltl >= 561 && ltl <= 568) {
        vdp_store_pc_urp_state_change(s, ltl);
        return 1;
    }
    URP_ERR("%s : Invoked with invalid LTL %d \n", __func__, (int)ltl);
    return 2;
}

int kr_vdp_URP_pc_member_update(uint32_t pc_ltl, uint32_t member_ltl, uint32_t op)
{
    URP_TRACE("%s : Invoked PC LTL %d MBR LTL %d Operation %d\n", __func__, (int)pc_ltl, (int)member_ltl, (int)op);
    vdp_store_t *s = running_store();
    if (s == nullptr) return 0;
    // An error is logged but not returned, so the agent gets 0 in either case.
    if (vdp_store_urp_pc_member_change(s, pc_ltl, member_ltl, op) != 0)
        URP_ERR("%s : There was an error executing this API\n", __func__);
    return 0;
}

int kr_vdp_URP_init(void)
{
    URP_TRACE("%s : Invoked\n", __func__);
    vdp_store_t *s = running_store();
    if (s == nullptr) return 0;
    // Channels come first, so that those with enabled members get their rows. The first that
    // qualifies, counting up from 561, becomes active here, and the election below acts only if
    // none did.
    for (uint32_t pc = 561; pc <= 568; pc++) vdp_store_pc_urp_state_change(s, pc);
    vdp_store_elect_urp(s);
    return 0;
}
