// The LACP port utilities.
#include "kr_lacp_utils.h"

#include <cstring>

#include "aipc.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kr_platform.h"
#include "krbmp_template.h"
#include "krdpa_indirect.h"
#include "krdov_cache.h"
#include "krlacpagent.h"
#include "krlog.h"
#include "krportagent.h"

// Takes a port entry through its life in the agent: linked to a channel and given its timers and
// actor values, later cleared and unlinked, with the channel entry created for its first member
// and deleted with its last. It also stands in for the hardware programming while the host is
// headless, by adding the member to the channel's bundle directly through data path calls and
// chaining the next state-machine event. A member joining an existing bundle then gets the VLANs
// of the port channel. Data path records are built as little-endian byte arrays, and most lookups
// report failure by a non-zero status.
#define UT_ERR(...) KR_LOG(kr_debug_print_kr_lacp_utils, KR_LVL_LOG, __VA_ARGS__)
#define UT_INFO(...) KR_LOG(kr_debug_print_kr_lacp_utils, KR_LVL_INFO, __VA_ARGS__)
#define UT_TRACE(...) KR_LOG(kr_debug_print_kr_lacp_utils, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// One past the last valid index. Lookups start from this value and test with >=, so an answer that
// was not filled in also reads as no bundle.
constexpr uint32_t kNoPcEntry = KR_PC_ENTRIES;   // operation 122: no bundle
constexpr uint32_t kFirstPdu = 25000000;          // the first wait for the partner, microseconds
// About 11.6 days, far beyond the 1000 ms sending window, so the first PDUs of a new port are not
// held back.
constexpr uint64_t kLongAgo = 1000000000;         // ms: the rate limit starts with nothing sent
enum : uint32_t { MODE_ACCESS = 0, MODE_TRUNK = 1, MODE_PVLAN_PROM = 2, MODE_PVLAN_HOST = 3 };
constexpr uint16_t CBL_KIND_PROM_TRUNK = 4;

// A 516-byte VLAN set of operation 595 or 533 ({u32 size, 4096 bits}).
int vlan_list(uint32_t op, uint32_t ltl, bmp4096_t *b)
{
    // The set is initialised before the call and overwritten only on success, so a failed call
    // leaves the initialised set behind.
    bmp4096_init(b);
    uint8_t w[KR_BMP4096_SIZE] = {};
    // The size word goes in with the request. On return only the bytes after it are copied, which
    // leaves the size set by bmp4096_init in place.
    kr_put_le32(w, b->size);
    uint32_t len = sizeof w;
    int st = kr_agent_dpa_call(op, ltl, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, w, 0, &len);
    if (st == 0) memcpy(reinterpret_cast<uint8_t *>(b) + 4, w + 4, KR_BMP4096_SIZE - 4);
    return st;
}

// Fields not written here go out as zero. 'kind' fills the record's flags: 0 for ordinary VLANs,
// CBL_KIND_PROM_TRUNK for the private VLANs of a trunk.
int set_cbl(uint32_t ltl, uint16_t vlan, uint16_t state, uint16_t kind)
{
    uint8_t rec[KR_PORT_CBL_STATE_SIZE] = {};
    kr_put_le16(rec + KR_CBL_REC_VLAN_OFF, vlan);
    kr_put_le16(rec + KR_CBL_REC_STATE_OFF, state);
    kr_put_le16(rec + KR_CBL_REC_FLAGS_OFF, kind);
    return dpa_kr_set_port_cbl_state(ltl, rec);
}

// The bridge domain of 'vlan' in *bd; the lookup's status.
int hwbd_of(uint16_t vlan, uint32_t *bd)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le16(rec + KR_BDI_VLAN, vlan);
    kr_put_le16(rec + KR_BDI_VDC, 1);
    int st = kr_lacp_vlan_lookup_hwbd(rec);
    *bd = st == 0 ? kr_get_le32(rec + KR_BDI_HWBD) : 0;
    return st;
}

// Compares entries by address and follows chan_next until null, so it must not be used on a list
// whose links are half changed.
bool in_port_list(const kr_lacp_channel_t *c, const kr_lacp_port_t *p)
{
    for (const kr_lacp_port_t *q = c->port_list; q != nullptr; q = q->chan_next)
        if (q == p) return true;
    return false;
}

// Unlinks the port from its channel's lists; the channel goes with its last
// member.
void unlink_from_channel(kr_lacp_port_t *p)
{
    const char *fn = "kr_lacp_utils_clear_port";
    kr_lacp_channel_t *c = p->channel_entry;
    // Both checks come before any pointer is changed, so a port that does not match its channel
    // leaves the channel's lists and count as they were.
    if (KR_ASSERT_FAILS(c->channel_no == p->config.channel_no)) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d): Config Channel (%d) != Channel entry's channel(%d)\n", fn,
               (int)p->ltl, (int)p->config.channel_no, (int)c->channel_no);
        return;
    }
    if (KR_ASSERT_FAILS(in_port_list(c, p))) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d): Channel Entry(%p), but LTL not found in port list of channel "
               "no: %d\n",
               fn, (int)p->ltl, static_cast<void *>(c), (int)c->channel_no);
        return;
    }
    // A null chan_prev marks the head, so port_list itself has to move. With members A, B, C,
    // removing A makes B the head, and removing B links A to C.
    if (p->chan_prev != nullptr)
        p->chan_prev->chan_next = p->chan_next;
    else
        c->port_list = p->chan_next;
    if (p->chan_next != nullptr) p->chan_next->chan_prev = p->chan_prev;
    p->chan_prev = p->chan_next = nullptr;
    // The selection order must not keep a port that left (it may be freed).
    if (p->sel_prev != nullptr)
        p->sel_prev->sel_next = p->sel_next;
    else if (c->sel_list == p)
        c->sel_list = p->sel_next;
    // A port outside the selection order also has a null sel_prev. That is why sel_list moves only
    // when it points at this very port; otherwise removing an unranked member would empty the
    // order of the others.
    if (p->sel_next != nullptr) p->sel_next->sel_prev = p->sel_prev;
    p->sel_prev = p->sel_next = nullptr;
    p->channel_entry = nullptr;
    c->num_ifs--;
    // The member count should have reached 0 together with the list. A mismatch is logged, but the
    // list decides, and the channel is deleted either way.
    if (c->port_list == nullptr) {
        if (KR_ASSERT_FAILS(c->num_ifs == 0))
            UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Channel(%d): Port List NULL, Num ifs %d\n", fn, (int)c->channel_no,
                   (int)c->num_ifs);
        // The last use of 'c': the port's own pointer to it was cleared above, so nothing in the
        // port refers to the deleted entry.
        kr_lacp_db_pc_delete(c->channel_no);
    }
}

// Links the port at the head of the channel's port_list.
void link_to_channel(kr_lacp_port_t *p, kr_lacp_channel_t *c)
{
    // Leaves the selection links alone; a new member has no rank yet. Adding at the head means
    // port_list runs from the newest member to the oldest.
    p->chan_prev = nullptr;
    p->chan_next = c->port_list;
    if (c->port_list != nullptr) c->port_list->chan_prev = p;
    c->port_list = p;
    p->channel_entry = c;
    c->num_ifs++;
}

// Writes just these four fields. Callers zero the event first, so whatever else it holds is zero
// and not left from an earlier event.
void chain(kr_fsm_event_t *next, uint32_t ltl, uint16_t event, uint32_t flags)
{
    next->rid = ltl;
    next->user = KR_LACP_FSM_USER;
    next->event = event;
    next->flags = flags;
}

// Headless, after receive-side programming: the member joins its channel's
// bundle in the data path, which is made for it when it is the first. The
// chained event: 34 on success, 16 when the port must come down.
uint16_t join_bundle(kr_lacp_port_t *p)
{
    const char *fn = "kr_lacp_utils_simulate_hw_prog";
    const uint32_t ltl = p->ltl, no = p->config.channel_no;
    UT_TRACE("%s:System LTL(%d) :: Adding port to channel %d\n", fn, (int)ltl, (int)no);
    const uint32_t pc_ltl = kr_port_channel_to_lltl(no);
    // LTL 0 means that the channel number could not be given a port channel LTL.
    if (pc_ltl == 0) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: No Free Port Channels in system\n", fn);
        return KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN;
    }
    // The bundle is made only when the port channel has no valid index yet, and 'made' remembers
    // this for the clean-up and the VLAN step below.
    uint32_t index = kNoPcEntry;
    bool made = false;
    if (kr_lacp_dp_get_u32(KR_OP_GET_PORT_PC_ENTRY_INDEX, pc_ltl, &index) != 0 || index >= kNoPcEntry) {
        UT_TRACE("%s:Allocating channel for no: %d\n", fn, (int)no);
        if_index_t ifidx = 0;
        if_index_eth_port_channel_init(&ifidx, no & 0xFFFF);
        if (alloc_new_bundle(ifidx, pc_ltl, no, ltl, ifidx) != 0) {
            UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to allocate channel for no: %d\n", fn, (int)no);
            return KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN;
        }
        // Read again because alloc_new_bundle does not hand back the index, which
        // add_port_to_bundle needs.
        if (kr_lacp_dp_get_u32(KR_OP_GET_PORT_PC_ENTRY_INDEX, pc_ltl, &index) != 0 || index >= kNoPcEntry) {
            UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Cannot allocate new bundle\n", fn);
            return KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN;
        }
        made = true;
    }
    bool failed = false;
    // The sub-group is programmed only once the member is in the bundle; a failure of either step
    // brings the port down.
    if (add_port_to_bundle(pc_ltl, index, ltl, 0) != 0) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to add MBR LTL(%d) to Channel(%d)\n", fn, (int)ltl, (int)no);
        failed = true;
    } else if (kr_lacp_dp_set_u32(KR_OP_SET_PORT_SUB_GRP_ID, ltl, 0) != 0) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Sub group ID programming failed for MBR LTL(%d)\n", fn, (int)ltl);
        failed = true;
    }
    if (failed) {
        // Only a bundle created in this call is torn down. One that existed before may carry other
        // members and stays.
        if (made) kr_cleanup_port_channel(pc_ltl);
        return KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN;
    }
    uint32_t priv = 0;
    const bool priv_read = kr_lacp_dp_get_u32(KR_OP_IS_PRIV_PORT, ltl, &priv) == 0;
    if (!priv_read) UT_ERR("LACP_AGENT_INTERNAL_ERR %s: dpa_kr_is_priv_port failed for %d \n", fn, (int)ltl);
    // The direction depends on who came first. An existing bundle passes its VLANs to the new
    // member, whereas a new bundle has none and takes the profile of its first member when that is
    // a private port. Neither result is checked, nor does a failed private-port read stop the
    // join, so event 34 still follows.
    if (!made)
        kr_lacp_utils_inherit_pc_vlans(pc_ltl, ltl);
    else if (priv_read && priv != 0)
        kr_lacp_dp_set_u32(KR_OP_APPLY_MBR_PROFILE_TO_PC, ltl, pc_ltl);
    return KR_LACP_EV_HW_PROGRAMMING_RX_DONE;
}

}  // namespace

uint64_t kr_lacp_utils_get_cur_time(void)
{
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    // Milliseconds: 5 s and 250999 us give 5250. The cast comes before the multiplication, which
    // in 32 bits would overflow after about 49.7 days of seconds.
    return (uint64_t)sec * 1000 + usec / 1000;
}

bool kr_lacp_utils_headless(kr_lacp_unreadable_hb unreadable)
{
    uint32_t hb = 0;
    // When the heartbeat cannot be read the caller's argument decides, since callers differ in
    // which mistake they can bear. A value that was read means headless unless it is exactly 1.
    if (kr_lacp_dp_get_u32(KR_OP_GET_DPA_HEARTBEAT, 0, &hb) != 0) return unreadable == kr_lacp_unreadable_hb::headless;
    return hb != 1;
}

bool kr_lacp_utils_is_system_port(uint32_t ltl)
{
    uint32_t priv = 0;
    // A failed read counts as not a system port, so while headless such a port is brought down and
    // not kept running.
    return kr_lacp_dp_get_u32(KR_OP_IS_PRIV_PORT, ltl, &priv) == 0 && priv != 0;
}

uint16_t kr_lacp_utils_port_number(uint32_t slot, uint32_t ltl)
{
    // The slot plus one fills the high byte and the LTL's offset from 16 the low byte: slot 3 and
    // LTL 20 give 0x404, slot 0 and LTL 16 give 0x100. Adding one keeps slot 0 from producing a
    // zero high byte. LTLs 256 apart would share a number.
    return (uint16_t)(((slot + 1) << 8) | ((ltl - 16) & 0xFF));
}

int kr_lacp_utils_init_port(kr_lacp_port_t *port)
{
    const char *fn = __func__;
    if (port == nullptr) return -1;
    kr_lacp_channel_t *channel_entry = nullptr;
    kr_lacp_db_get_pc(port->config.channel_no, &channel_entry);
    // Remembers whether the channel entry was created here, so that a refusal below can remove it
    // again instead of leaving a channel without members.
    bool made = false;
    if (channel_entry == nullptr) {
        channel_entry = kr_lacp_db_pc_create(port->config.channel_no);
        made = channel_entry != nullptr;
    }
    if (KR_ASSERT_FAILS(channel_entry != NULL)) {
        UT_ERR("LACP_AGENT_INV_ARGS %s: NULL Args \n", fn);
        return -1;
    }
    const char *refusal = nullptr;
    // Linking a port twice would corrupt the doubly linked list, so both its own pointer and the
    // channel's list are checked first.
    if (port->channel_entry != nullptr) {
        UT_ERR("LACP_AGENT_INV_ARGS %s: LTL(%d) : already linked to %p\n", fn, (int)port->ltl,
               static_cast<void *>(port->channel_entry));
        refusal = "linked";
    } else if (in_port_list(channel_entry, port)) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d) already in port list of channel no(%d)\n", fn, (int)port->ltl,
               (int)channel_entry->channel_no);
        refusal = "listed";
    }
    if (refusal != nullptr) {
        if (made) kr_lacp_db_pc_delete(channel_entry->channel_no);
        return -1;
    }
    // Linked before the timers start, so that on a timer failure kr_lacp_utils_clear_port can undo
    // everything, including a channel that has this port as its only member.
    link_to_channel(port, channel_entry);

    // The first wait for the partner is long; later ones follow the time-out.
    if (kr_lacp_timer_reset_value(&port->periodic_tx_timer) != 0 ||
        kr_lacp_timer_start_w_chgd_time(&port->partner_rx_timer, kFirstPdu) != 0 ||
        kr_lacp_timer_reset_value(&port->partner_rx_timer) != 0 ||
        (port->config.mode == KR_LACP_MODE_ACTIVE && kr_lacp_timer_start(&port->periodic_tx_timer) != 0)) {
        kr_lacp_utils_clear_port(port);
        return -1;
    }
    const uint64_t now = kr_lacp_utils_get_cur_time();
    for (uint64_t &t : port->tx_times) t = now - kLongAgo;
    // Sending is allowed from this moment on.
    port->next_tx_time = now;

    uint32_t slot = 0;
    // An unreadable slot does not stop the bring-up: slot 0 is used for the port number, which
    // kr_lacp_utils_update_port_num can correct later.
    if (kr_lacp_dp_get_u32(KR_OP_GET_CARD_NUMBER, 0, &slot) != 0) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d): Failed to get Slot no\n", fn, (int)port->ltl);
        slot = 0;
    }
    // Set after the steps that can fail; kr_lacp_utils_update_port_num skips ports without this
    // flag, as their actor information is not filled in.
    port->port_flags |= KR_LACP_PF_ENABLED;
    if (port->config.mode == KR_LACP_MODE_PASSIVE) port->port_flags |= KR_LACP_PF_PASSIVE;
    kr_lacp_port_info_t &a = port->actor_oper;
    a.sys_priority = KR_LACP_SYS_PRIORITY;
    memcpy(a.sys_mac, KR_LACP_SYS_MAC, 6);
    // The channel number serves as the actor key, so members of one channel advertise the same key
    // and ports of different channels do not aggregate.
    a.key = (uint16_t)port->config.channel_no;
    a.port_priority = port->config.priority;
    a.port_number = kr_lacp_utils_port_number(slot, port->ltl);
    if (port->config.mode != KR_LACP_MODE_PASSIVE) a.state |= KR_LACP_STATE_ACTIVITY;
    // The state bits are added to what is there, which relies on the entry having been cleared
    // before, as kr_lacp_utils_clear_port does.
    a.state |= KR_LACP_STATE_TIMEOUT | KR_LACP_STATE_AGGREGATION;
    // Until a PDU says otherwise the partner is taken to want the short time-out, which makes the
    // periodic timer run at 1 s instead of 30 s.
    port->partner_oper.state |= KR_LACP_STATE_TIMEOUT;
    port->sel_info.curr_sel = LACP_SEL_TYPE_INVALID;
    port->aggr_time = {0, 0};
    UT_TRACE("Initialized LACP Port info for LTL %d\n", (int)port->ltl);
    return 0;
}

void kr_lacp_utils_clear_port(kr_lacp_port_t *port)
{
    if (port == nullptr) return;
    // Comes first, while the port still has its channel: leaving Selected or Hot-Standby restarts
    // the channel's selection, which needs the link removed further down.
    kr_lacp_proto_set_sel(port, LACP_SEL_TYPE_INVALID);
    port->actor_oper = {};
    port->partner_oper = {};
    port->port_flags = 0;
    for (uint64_t &t : port->tx_times) t = 0;
    port->next_tx_time = 0;
    // Stopping all five timers keeps a late expiry from raising an event on a cleared port or
    // reaching an entry that is freed afterwards. Timers not running are skipped quietly.
    for (kr_lacp_timer_info_t *t : {&port->periodic_tx_timer, &port->partner_rx_timer, &port->partner_sync_timer,
                                    &port->partner_hw_prog_timer, &port->hw_prog_timer})
        kr_lacp_timer_stop(t);
    if (port->channel_entry != nullptr) unlink_from_channel(port);
    port->chan_prev = port->chan_next = nullptr;
    UT_TRACE("Cleared LACP Port info for LTL %d\n", (int)port->ltl);
}

void kr_lacp_utils_reinit_port(kr_lacp_port_t *port, kr_fsm_event_t *next_event)
{
    const char *fn = __func__;
    *next_event = {};
    // An unreadable heartbeat counts as headless here. A system port is then brought up again by a
    // chained event, opened as a transaction, without notifying the supervisor.
    if (kr_lacp_utils_headless(kr_lacp_unreadable_hb::headless) && kr_lacp_utils_is_system_port(port->ltl)) {
        chain(next_event, port->ltl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN);
        UT_TRACE("%s:In Headless Mode, System Port(%d):: Triggering LACP_PORT_UP\n", fn, (int)port->ltl);
        return;
    }
    UT_TRACE("%s:Sending LACP State Change Notif for LTL %d\n", fn, (int)port->ltl);
    // With responses still outstanding, the open transactions are purged before the down event is
    // raised, so that event does not wait behind work whose answers belong to the old state. The
    // notification goes out in either case, and the chained event stays zeroed.
    if (port->num_pending_rsp != 0) {
        kr_fsm_purge_all_txns(&port->fsm_info, KR_LACP_TXN_PURGED_FOR_DOWN);
        kr_lacp_trigger_event(kr_debug_print_kr_lacp_utils, port->ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
    }
    kr_lacp_agent_send_state_change_notif(port);
}

void kr_lacp_utils_update_port_num(uint32_t slot)
{
    for (uint32_t ltl = KR_LACP_FIRST_LTL; ltl <= KR_LACP_LAST_LTL; ltl++) {
        kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
        // Only ports that went through kr_lacp_utils_init_port have a number to replace. The
        // number alone is changed; no event is raised and no PDU requested from here.
        if (p == nullptr || p->config.channel_no >= KR_LACP_MAX_CHANNELS ||
            (p->config.mode != KR_LACP_MODE_ACTIVE && p->config.mode != KR_LACP_MODE_PASSIVE) ||
            (p->port_flags & KR_LACP_PF_ENABLED) == 0)
            continue;
        const uint16_t old = p->actor_oper.port_number;
        p->actor_oper.port_number = kr_lacp_utils_port_number(slot, ltl);
        UT_INFO("%s:Updated portnum for LTL(%d) [0x%x] -> [0x%x]\n", __func__, (int)ltl, old,
                p->actor_oper.port_number);
    }
}

int kr_lacp_utils_remove_port_from_channel(uint32_t ltl, uint32_t channel_no)
{
    const char *fn = __func__;
    if_index_t ifidx = 0;
    if_index_eth_port_channel_init(&ifidx, channel_no & 0xFFFF);
    uint32_t pc_ltl = 0;
    // No LTL for the port channel means there is no bundle to leave, which is success. Below, an
    // LTL without a bundle entry is an error instead.
    if (kr_lacp_dp_get_u32(KR_OP_GET_PC_IFIDX_TO_LLTL, ifidx, &pc_ltl) != 0 || pc_ltl == 0) {
        UT_TRACE("%s:MBR(%d), Channel_no(%d) :: No PC LLTL, nothing to do\n", fn, (int)ltl, (int)channel_no);
        return 0;
    }
    uint32_t index = kNoPcEntry;
    if (kr_lacp_dp_get_u32(KR_OP_GET_PORT_PC_ENTRY_INDEX, pc_ltl, &index) != 0 || index >= kNoPcEntry) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s:PCLLTL(%d), Channel_no(%d) :: No PCE , nothing to do\n", fn, (int)pc_ltl,
               (int)channel_no);
        return -1;
    }
    if (remove_port_from_bundle(nullptr, ltl, index) != 0) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to remove MBR LTL(%d) from Channel(%d)\n", fn, (int)ltl,
               (int)channel_no);
        return -1;
    }
    return 0;
}

int kr_lacp_utils_simulate_hw_prog(uint16_t event, kr_lacp_port_t *port, kr_fsm_event_t *next_event)
{
    const char *fn = __func__;
    *next_event = {};
    next_event->rid = port->ltl;
    // While the supervisor is alive the programming is done elsewhere, and this only arms the 100
    // s guard timer. The time-out is reset first, so an earlier changed value cannot carry over.
    if (!kr_lacp_utils_headless(kr_lacp_unreadable_hb::headless)) {
        UT_TRACE("%s:LTL(%d), Channel(%d) :: Wait for DOV programming to complete\n", fn, (int)port->ltl,
                 (int)port->config.channel_no);
        kr_lacp_timer_reset_value(&port->hw_prog_timer);
        kr_lacp_timer_start(&port->hw_prog_timer);
        return 0;
    }
    // Headless, a port that is not a system port has nobody to program it, so its protocol is
    // taken down with event 16.
    if (!kr_lacp_utils_is_system_port(port->ltl)) {
        UT_INFO("%s:Non-System LTL(%d): In Headless mode :: Bring Down LACP Protocol. \n", fn, (int)port->ltl);
        chain(next_event, port->ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0);
        return 0;
    }
    UT_TRACE("%s:System LTL(%d): In Headless mode :: Continuing with LACP Protocol handshake for channel(%d). \n", fn,
             (int)port->ltl, (int)port->config.channel_no);
    // Only the receive-side step has real work, joining the bundle, and its outcome picks the
    // event. Any other event is chained back unchanged, as if the hardware had reported it done at
    // once.
    const uint16_t next = event == KR_LACP_EV_HW_PROGRAMMING_RX_DONE ? join_bundle(port) : event;
    chain(next_event, port->ltl, next, 0);
    return 0;
}

int kr_lacp_utils_inherit_pc_vlans(uint32_t pc_ltl, uint32_t member_ltl)
{
    const char *fn = __func__;
    bmp4096_t vlans, pvlans;
    // The VLAN sets come from the port channel, but the mode and native VLAN read below come from
    // the member itself. Each of these four reads must succeed before anything is programmed, so
    // an early return leaves the member untouched.
    if (int st = vlan_list(KR_OP_GET_PORT_VLAN_LIST, pc_ltl, &vlans); st != 0) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed (%d) to get PC LTL's (%d) VLAN List\n", fn, st, (int)pc_ltl);
        return st;
    }
    if (int st = vlan_list(KR_OP_GET_PORT_CP_PVLAN_LIST, pc_ltl, &pvlans); st != 0) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed (%d) to get PC LTL's (%d) PVLAN List\n", fn, st, (int)pc_ltl);
        return st;
    }
    kr_bmp_msg_print_info("DP VLAN List", &vlans, KR_BMP4096_SIZE);
    kr_bmp_msg_print_info("DP PVLAN List", &pvlans, KR_BMP4096_SIZE);
    uint32_t mode = 0, native = 0;
    int st = kr_lacp_dp_get_u32(KR_OP_GET_PORT_MODE, member_ltl, &mode);
    if (st != 0) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed (%d) to get MBR LTL's (%d)\n", fn, st, (int)member_ltl);
        return st;
    }
    st = kr_lacp_dp_get_u32(KR_OP_GET_PORT_NATIVE_VLAN, member_ltl, &native);
    if (st != 0) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed(%d) to get MBR LTL's Native VLAN(%d)\n", fn, st, (int)member_ltl);
        return st;
    }
    UT_TRACE("%s: PC_LTL(%d), MBR_LTL(%d), Mode(%d), Native VLAN(%d)\n", fn, (int)pc_ltl, (int)member_ltl, (int)mode,
             (int)native);
    const uint16_t nv = (uint16_t)native;
    // The bound matters for the native VLAN, which is read from the data path and could lie beyond
    // the 4096 bits; such a VLAN counts as not in the set.
    auto in = [](const bmp4096_t *b, uint32_t vlan) { return vlan < 4096 && bmp4096_is_bit_set(b, (int)vlan) != 0; };
    // The member joins its native VLAN's bridge domain; 'what' names the mode.
    auto join_native = [&](const char *what) {
        uint32_t bd = 0;
        if (int lookup = hwbd_of(nv, &bd); lookup != 0 || bd == 0) {
            if (lookup != 0) st = lookup;
            UT_ERR("LACP_AGENT_INTERNAL_ERR %s: No HWBD to add (%s) mbr LTL (%d) to VLAN (%d)\n", fn, what,
                   (int)member_ltl, (int)nv);
            return;
        }
        uint32_t ltl = member_ltl;
        if ((st = dpa_kr_add_bd_port(bd, &ltl)) != 0)
            UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed(%d) to add (%s) mbr LTL (%d) to VLAN (%d)\n", fn, st, what,
                   (int)member_ltl, (int)nv);
    };
    // Access and private-VLAN host ports carry just their native VLAN, forwarding only if the port
    // channel has it. A promiscuous port gets every private VLAN set but joins only the native
    // one's bridge domain. A trunk gets both sets.
    switch (mode) {
    case MODE_ACCESS:
        // State 1 when the port channel carries the VLAN, else 0: with native VLAN 10 and a set of
        // 20 and 30, the member's VLAN 10 is set to 0.
        if ((st = set_cbl(member_ltl, nv, in(&vlans, nv) ? 1 : 0, 0)) != 0)
            UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed(%d) to set cbl state(access) for MBR LTL (%d), VLAN (%d)\n", fn,
                   st, (int)member_ltl, (int)nv);
        join_native("access");
        break;
    case MODE_PVLAN_HOST:
        if ((st = set_cbl(member_ltl, nv, in(&pvlans, nv) ? 1 : 0, 0)) != 0)
            UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed(%d) to set cbl state (pvlan host) for MBR LTL(%d),VLAN(%d)\n",
                   fn, st, (int)member_ltl, (int)nv);
        join_native("pvlan host");
        break;
    case MODE_PVLAN_PROM:
        for (uint32_t v = 0; v < 4096; v++) {
            if (!in(&pvlans, v)) continue;
            if ((st = set_cbl(member_ltl, (uint16_t)v, 1, 0)) != 0)
                UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed(%d) to set cbl state(pvlan prom acc) for MBR LTL (%d), "
                       "VLAN (%d)\n",
                       fn, st, (int)member_ltl, (int)v);
        }
        join_native("pvlan prom");
        break;
    case MODE_TRUNK:
        for (uint32_t v = 0; v < 4096; v++) {
            if (!in(&vlans, v)) continue;
            // The member is added to a VLAN only after its state there was set. A failure is
            // logged and the loop goes on, so one bad VLAN does not cost the trunk the others.
            if ((st = set_cbl(member_ltl, (uint16_t)v, 1, 0)) != 0) {
                UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed(%d) to set cbl state(trunk vlan) for MBR LTL (%d), VLAN "
                       "(%d)\n",
                       fn, st, (int)member_ltl, (int)v);
            } else if ((st = kr_lacp_dp_set_u32(KR_OP_ADD_TRUNK_VLAN, member_ltl, v)) != 0) {
                UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed(%d) to add mbr LTL (%d) to VLAN (%d)\n", fn, st,
                       (int)member_ltl, (int)v);
            }
        }
        // Private VLANs on a trunk are marked with their own kind and, unlike the ordinary ones
        // above, are not added as trunk VLANs.
        for (uint32_t v = 0; v < 4096; v++) {
            if (!in(&pvlans, v)) continue;
            if ((st = set_cbl(member_ltl, (uint16_t)v, 1, CBL_KIND_PROM_TRUNK)) != 0)
                UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed(%d) to set cbl state(prom trunk mapping) for MBR LTL (%d), "
                       "VLAN (%d)\n",
                       fn, st, (int)member_ltl, (int)v);
        }
        break;
    default:
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Invalid port mode(%d) for MBR LTL (%d)\n", fn, (int)mode, (int)member_ltl);
        break;
    }
    return st;
}

int dpa_kr_add_bd_port(uint32_t bd, uint32_t *ltl)
{
    uint8_t w[4];
    // The LTL is sent as four little-endian bytes; the caller's variable is only read.
    kr_put_le32(w, *ltl);
    return kr_agent_dpa_call(KR_OP_ADD_BD_PORT, bd, KR_DPA_COPY_IN, w, sizeof w, nullptr);
}

int dpa_kr_set_port_cbl_state(uint32_t ltl, const uint8_t record[KR_PORT_CBL_STATE_SIZE])
{
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    // The call works on a local copy, so the caller's const record is never handed out as a
    // writable buffer.
    memcpy(rec, record, sizeof rec);
    return kr_agent_dpa_call(KR_OP_SET_PORT_CBL_STATE, ltl, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
}

int kr_lacp_vlan_lookup_hwbd(uint8_t record[KR_BD_INFO_SIZE])
{
    // The same buffer carries the request and the answer: the caller fills in VLAN and VDC, and on
    // success reads the bridge domain from it.
    return kr_agent_dpa_call(KR_OP_VLAN_LOOKUP_HWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, record, KR_BD_INFO_SIZE,
                             nullptr);
}
