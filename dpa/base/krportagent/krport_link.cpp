// Link state reporting to the supervisors (message 148502).
#include "krport_link.h"

#include <cstdlib>
#include <cstring>

#include "aipc.h"
#include "dpa_platform.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdemux_api.h"
#include "krevb_api.h"
#include "krport_attach.h"
#include "krdov_cache.h"
#include "krheap.h"
#include "krlog.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "rix_agents_port_codecs.h"
#include "rix_agents_varlist.h"

#define PA_LOG(level, ...) KR_LOG(kr_debug_print_krportagent, (level), __VA_ARGS__)

// Indexed directly by LTL, so the 569 slots reach the last port channel LTL, 568.
// process_link_state_update fills a slot and port_timer_hdlr empties it; a link-down leaves it
// alone, because the handler reads the link again on expiry.
kr_timer_handle_t timer_table[KR_LINK_TIMER_LTLS];

namespace {

constexpr uint32_t FIRST_UPLINK = 17, LAST_UPLINK = 48, FIRST_PC = 561, LAST_PC = 568;
// Is ORed into the LTL argument of a read to get the port's actual state instead of the control
// plane's. The bit lies above every LTL used here, so both parts survive: LTL 17 becomes
// 0x2000011.
constexpr uint32_t ACTUAL_VIEW = 0x2000000;
// Byte offsets into a port information record. The first three are little-endian 32-bit fields,
// while PI_LINK and PI_ADMIN are single bytes.
constexpr uint32_t PI_LTL = 0, PI_IFINDEX = 4, PI_PC_LTL = 16, PI_LINK = 26, PI_ADMIN = 27;
constexpr uint32_t STATE_UP = 1, STATE_DOWN = 2, SPEED_SETTLED = 2;
constexpr uint32_t NIC_SETTINGS_LEN = 20;

bool is_uplink(uint32_t ltl) { return ltl >= FIRST_UPLINK && ltl <= LAST_UPLINK; }
bool is_pc(uint32_t ltl) { return ltl >= FIRST_PC && ltl <= LAST_PC; }

// On failure *value is left untouched, so callers set it to a default first and may then use it
// without looking at the status.
int dp_get_u32(uint32_t op, uint32_t arg, uint32_t *value)
{
    uint8_t w[4] = {};
    int rc = kr_agent_dpa_call(op, arg, 1, w, sizeof w, nullptr);
    if (rc == 0) *value = kr_get_le32(w);
    return rc;
}

int dp_set_u32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return kr_agent_dpa_call(op, arg, 2, w, sizeof w, nullptr);
}

// The status of the read is not passed on. Because the record is zeroed first, callers recognise a
// port without an entry by an LTL of 0 in it.
void read_port_info(uint32_t ltl, uint8_t *rec)
{
    memset(rec, 0, KR_PORT_INFO_LEN);
    kr_agent_dpa_call(44, ltl, 1, rec, KR_PORT_INFO_LEN, nullptr);
}

// Only uplinks have a speed timer. Other ports report the settled state, so the timer never holds
// them back in send_link_update_to_ethpm.
uint32_t speed_timer_state(uint32_t ltl) { return is_uplink(ltl) ? kr_platform_get_speed_timer_state(ltl) : SPEED_SETTLED; }

// The port channel is taken from the record passed in, so the caller decides whether the control
// plane's view or the actual view counts. A port channel LTL of 0 means the port is in none.
void remove_from_pc(const char *fn, uint32_t ltl, const uint8_t *rec)
{
    uint32_t pc = kr_get_le32(rec + PI_PC_LTL);
    if (pc != 0)
        kr_check_and_remove_from_pc(ltl, pc);
    else
        PA_LOG(KR_LVL_DEBUG, "%s: This ltl %d is not part of a PC\n", fn, (int)ltl);
}

void urp_update(uint32_t ltl)
{
    if (is_uplink(ltl) || is_pc(ltl)) kr_vdp_URP_state_update(ltl);
}

const char *up_text(uint32_t up) { return up != 0 ? "LINK_UP" : "LINK_DOWN"; }

// Encodes and sends a link-status payload; the encoder's status.
uint32_t encode_and_send(const char *fn, const rix_agents_link_status_payld_t *p, uint32_t node, uint32_t first_if)
{
    // Starting from a null pointer and a zero size leaves the allocation to the encoder. The
    // buffer belongs to this function afterwards and goes back to kr_agent_heap on every path,
    // also after an encoder error.
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    uint32_t rc = rix_agents_link_status_payld_to_tlv(p, &arr, &alloc, 0, &used, 0);
    if (rc != 0) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s(struct to tlv failed)\n", fn);
    } else if (arr == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: ERROR: tlv_array is NULL \n", fn);
    } else {
        if (p->num_entries == 1)
            PA_LOG(KR_LVL_DEBUG, "%s(if_index 0x%x)\n", fn, first_if);
        else
            PA_LOG(KR_LVL_DEBUG, "%s(cnt %u, if_index[0] 0x%x)\n", fn, p->num_entries, first_if);
        // The result of the send is not looked at, so the returned status tells only whether the
        // encoding worked.
        kr_agent_send_notification(MTS_OPC_RIX_AGENTS_LINK_STATUS, 0, arr, used, node);
    }
    if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
    return rc;
}

}  // namespace

// The entry must be zeroed by the caller. The down path sets neither speed nor duplex, and on the
// up path a failed read of the status or the speed leaves that field as it was. Both senders hand
// in cleared memory.
void kr_set_link_status_notif_entry(uint32_t up, uint32_t ifindex, uint32_t ltl, rix_agents_link_status_entry_t *e)
{
    e->if_index = ifindex;
    if (up == 0) {
        e->link_state = 3;
        e->status = KR_LINK_REASON_DOWN;
        return;
    }
    e->link_state = 1;
    uint32_t v = 0;
    if (dp_get_u32(33, ltl, &v) == 0) e->status = v != 0 ? KR_LINK_REASON_UP_AUTONEG : KR_LINK_REASON_UP_FIXED;
    // A speed of 0xFFFFFFFF from the data path goes out as 0, the same value a cleared entry shows
    // when the read fails.
    if (dp_get_u32(35, ltl, &v) == 0) e->speed = v == 0xFFFFFFFF ? 0 : v;
    // Duplex has its own fallback: 3 is reported when the data path cannot be read.
    e->duplex = dp_get_u32(37, ltl, &v) == 0 ? (uint8_t)v : 3;
}

// The interface index comes from the record, but the link details are read with the 'ltl'
// argument, so the two must describe the same port. The record's own LTL is only checked for being
// present.
int32_t kr_send_notif(uint32_t up, void *port_info, uint32_t ltl, uint32_t node)
{
    const char *fn = "kr_send_notif";
    const auto *rec = static_cast<const uint8_t *>(port_info);
    uint32_t rec_ltl = rec != nullptr ? kr_get_le32(rec + PI_LTL) : 0;
    uint32_t ifindex = rec != nullptr ? kr_get_le32(rec + PI_IFINDEX) : 0;
    PA_LOG(KR_LVL_DEBUG, "%s Sending %s notification ltl %d, ifdx : 0x%08x, nodeid : %x\n", fn, up_text(up),
           (int)ltl, ifindex, node);
    // A null record ends here as well, since both fields were set to 0 for it above.
    if (rec_ltl == 0 || ifindex == 0) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s(ltl %d if_ind %x)\n", fn, (int)rec_ltl, ifindex);
        return -1;
    }
    // The payload ends in a variable-length entry array, so room for one entry is added behind the
    // header. The alignment makes the cast of the byte buffer valid, and the zeroing is what the
    // entry setter relies on.
    alignas(8) uint8_t raw[sizeof(rix_agents_link_status_payld_t) + sizeof(rix_agents_link_status_entry_t)] = {};
    auto *p = reinterpret_cast<rix_agents_link_status_payld_t *>(raw);
    p->num_entries = 1;
    kr_set_link_status_notif_entry(up, ifindex, ltl, &p->entries[0]);
    return (int32_t)encode_and_send(fn, p, node, ifindex);
}

int kr_send_notif_multi(uint32_t up, const uint32_t *ifindexes, uint32_t count, uint32_t node)
{
    const char *fn = "kr_send_notif_multi";
    PA_LOG(KR_LVL_DEBUG, "%s Sending %s multi notification num=%u to %x\n", fn, up_text(up), count, node);
    uint32_t size = (uint32_t)(sizeof(rix_agents_link_status_payld_t) + sizeof(rix_agents_link_status_entry_t) * count);
    auto *p = static_cast<rix_agents_link_status_payld_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (p == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_NO_MEMORY Out of memory\n");
        return -1;
    }
    memset(p, 0, size);
    kr_port_rec_t rec;
    for (uint32_t i = 0; i < count; i++) {
        // Clearing the record on each round keeps the previous port's LTL from being used again
        // when a lookup fills in nothing.
        memset(&rec, 0, sizeof rec);
        kr_get_tbl_entry_from_ifindex(ifindexes[i], &rec);
        // num_entries is the write index here and ends up equal to count, which is what the
        // encoder then reads.
        kr_set_link_status_notif_entry(up, ifindexes[i], kr_port_rec_ltl(&rec), &p->entries[p->num_entries]);
        p->num_entries++;
    }
    // The first index serves only the log line; the test keeps an empty list from being read.
    uint32_t rc = encode_and_send(fn, p, node, count > 0 ? ifindexes[0] : 0);
    kr_heap_free(kr_agent_heap, p);
    return (int)rc;
}

// Brings the port's speed settings in line first, then compares the reported state with the
// control plane's link state. A port that was up and is lost is reported down at once. A port that
// was down and comes up is reported later by port_timer_hdlr. Every other combination only informs
// LACP and, on a down, leaves the port channel.
int process_link_state_update(void *payload)
{
    const char *fn = "process_link_state_update";
    if (payload == nullptr) return -1;
    const auto *w = static_cast<const uint8_t *>(payload);
    uint32_t ltl = kr_get_le32(w), duplex = kr_get_le32(w + 4), speed = kr_get_le32(w + 8),
             state = kr_get_le32(w + 12);
    if (!is_uplink(ltl)) {
        // Only uplinks report link changes; the per-LTL tables are not indexed with anything else.
        PA_LOG(KR_LVL_LOG, "DPA_LTL_ERR %s: link notification for ltl %u ignored\n", fn, ltl);
        return 0;
    }
    if (state == STATE_UP) {
        PA_LOG(KR_LVL_INFO, "%s: Setting the port speed of ltl %u \n", fn, ltl);
        kr_platform_initialize_port_speed(payload);
    } else {
        // The settings record carries the present duplex at offset 4 and 0 at offset 8; its other
        // bytes stay 0. A duplex that cannot be read is written as 0, and the reset goes ahead.
        uint8_t nic[NIC_SETTINGS_LEN] = {};
        uint32_t cur_duplex = 0;
        if (dp_get_u32(37, ltl, &cur_duplex) != 0) {
            PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Could not get duplex settings for ltl %u \n", fn, ltl);
            cur_duplex = 0;
        }
        kr_put_le32(nic + 4, cur_duplex);
        kr_put_le32(nic + 8, 0);
        if (kr_agent_dpa_call(672, ltl, 2, nic, sizeof nic, nullptr) != 0)
            PA_LOG(KR_LVL_LOG, "DPA_LTL_ERR %s: Could not set the default settings for ltl %u \n", fn, ltl);
        kr_stop_speed_timer(ltl, 0);
        // Zero seconds and nanoseconds mean "no link-up to re-send" to kr_send_linkup_if_required,
        // so a port that went down is not announced after a switchover. LTL 17 uses element 0 and
        // LTL 48 element 31.
        linkup_last_time[ltl - FIRST_UPLINK] = {0, 0};
    }

    uint8_t cp[KR_PORT_INFO_LEN], act[KR_PORT_INFO_LEN];
    read_port_info(ltl, cp);
    PA_LOG(KR_LVL_DEBUG, "%s: ltl %d duplex %d speed %d state %d\n", fn, (int)ltl, (int)duplex, (int)speed,
           (int)state);
    read_port_info(ltl | ACTUAL_VIEW, act);
    // The speed handling above has already been done when a port without an entry leaves here;
    // only the state comparison is skipped.
    if (kr_get_le32(cp + PI_LTL) == 0) {
        PA_LOG(KR_LVL_LOG, "DPA_PORT_ERR port entry not found for ltl %d \n", (int)ltl);
        return 0;
    }
    uint32_t timer_state = speed_timer_state(ltl);
    uint8_t cp_link = cp[PI_LINK];

    // An up notification can also take the port down: with the control plane at up and a reported
    // speed of 0, or a speed timer that has not settled, this branch runs although state is 1.
    // With a settled timer and a speed other than 0, a repeated up falls through to the last
    // branch and starts no timer.
    if (cp_link == STATE_UP && (state == STATE_DOWN || timer_state != SPEED_SETTLED || speed == 0)) {
        remove_from_pc(fn, ltl, cp);
        // 'cp' is a snapshot from before any change, so the supervisors get the record as it stood
        // while the port was still up, whatever is written to the data path below.
        kr_demux_send_link_notif(0, cp, ltl);
        PA_LOG(KR_LVL_DEBUG, "%s: Setting port %d link state to DOWN\n", fn, (int)ltl);
        dp_set_u32(113, ltl, STATE_DOWN);
        kr_lacp_process_link_state_chg(ltl, 0);
        kr_check_and_remove_from_pc_cache(ltl, 0);
        dp_set_u32(579, ltl, 0);
        urp_update(ltl);
    } else if (cp_link == STATE_DOWN && state == STATE_UP) {
        // LACP hears of the link at once, while the supervisors wait for the timer.
        kr_lacp_process_link_state_chg(ltl, 1);
        // A timer is already running for this port, so a second up within the wait does not start
        // another or prolong the first.
        if (timer_table[ltl] != nullptr) return 0;
        // The record has to outlive this call, so it is on the C heap and passes to the timer;
        // port_timer_hdlr frees it with free(), not through the agent heap.
        auto *rec = static_cast<uint8_t *>(malloc(KR_PORT_INFO_LEN));
        if (rec == nullptr) return 0;
        read_port_info(ltl, rec);
        uint32_t secs = 0;
        if (dp_get_u32(453, 0, &secs) != 0) {
            PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Failed to get timeout val\n", fn);
            secs = KR_LINKUP_DEFAULT_SECS;
        }
        // The product is formed in 64 bits and then capped at what the timer's 32-bit argument
        // holds. 5 s gives 5000000 us; 5000 s would give 5000000000 and is cut to 4294967295,
        // about 4295 s.
        uint64_t us = (uint64_t)secs * 1000000;
        timer_table[ltl] = kr_platform_timer_start(port_timer_hdlr, rec, us > UINT32_MAX ? UINT32_MAX : (uint32_t)us,
                                                   "port_timer");
        // Without a timer no handler will run, so the record is still owned here.
        if (timer_table[ltl] == nullptr) free(rec);
    } else {
        PA_LOG(KR_LVL_INFO, "cp port admin state not UP, checking actual values \n");
        // The control plane did not have this port as up, or the report brought no change. The
        // port channel is therefore taken from the actual view, not from 'cp'.
        if (state == STATE_DOWN) {
            remove_from_pc(fn, ltl, act);
            kr_lacp_process_link_state_chg(ltl, 0);
        } else {
            kr_lacp_process_link_state_chg(ltl, 1);
        }
    }
    return 0;
}

// Reports a link-up once the wait is over, provided the link is still there. It owns the record
// passed to it and frees it on every path.
void port_timer_hdlr(void *arg)
{
    const char *fn = "port_timer_hdlr";
    auto *rec = static_cast<uint8_t *>(arg);
    if (rec == nullptr) return;
    uint32_t ltl = kr_get_le32(rec + PI_LTL);
    // Guards the index into timer_table: 568 is the last LTL accepted, 569 is already outside.
    if (ltl == 0 || ltl >= KR_LINK_TIMER_LTLS) {
        free(rec);
        return;
    }
    // Emptied before the link is checked, so the next link-up can start a new timer even if this
    // one ends without a report.
    timer_table[ltl] = nullptr;
    PA_LOG(KR_LVL_DEBUG, "TIMER EXPIRED if_index %x\n", kr_get_le32(rec + PI_IFINDEX));
    PA_LOG(KR_LVL_DEBUG, "%s: checking link state LTL %x\n", fn, ltl);
    uint32_t link = 0;
    // The link may have dropped during the wait, so it is read again. If it is down or cannot be
    // read, nothing is sent and the stored link state stays as it is.
    if (dp_get_u32(39, ltl | ACTUAL_VIEW, &link) == 0 && link != STATE_DOWN) {
        kr_demux_send_link_notif(1, rec, ltl);
        PA_LOG(KR_LVL_DEBUG, "%s: Setting port %d link state to PORT_STATE_UP\n", fn, (int)ltl);
        dp_set_u32(113, ltl, STATE_UP);
        if (is_uplink(ltl)) {
            struct timespec now;
            kr_agent_clock_gettime(CLOCK_REALTIME, &now);
            // Remembers when the link-up was reported, not when the link physically came up;
            // kr_send_linkup_if_required compares this time with the switchover.
            linkup_last_time[ltl - FIRST_UPLINK] = {(int32_t)now.tv_sec, (int32_t)now.tv_nsec};
        }
        urp_update(ltl);
    }
    free(rec);
}

void send_link_update_to_ethpm(uint32_t node, rix_agents_port_cmd_payld_t *payload)
{
    const char *fn = "send_link_update_to_ethpm";
    if (payload == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_NULL_ARG ERROR: req is NULL \n");
        return;
    }
    uint32_t n = payload->data.num_intf;
    // Each interface adds at most one index, so n elements are enough. If the allocation fails,
    // the ports are still brought up but are left out of the report.
    auto *up_list = n > 0 ? static_cast<uint32_t *>(kr_heap_alloc(kr_agent_heap, n * (uint32_t)sizeof(uint32_t)))
                          : nullptr;
    uint32_t up_count = 0;
    const uint8_t *at = payload->entries;
    kr_port_rec_t pr;
    // An alias into 'pr', so clearing and looking up 'pr' below changes what 'rec' shows.
    uint8_t *rec = pr.info;
    for (uint32_t i = 0; i < n; i++) {
        const auto *e = reinterpret_cast<const rix_agents_port_cmd_intf_entry_t *>(at);
        uint32_t ifindex = e->if_index, num_cmds = e->num_cmds;
        // Entries have different lengths, each followed by its own commands. The pointer moves on
        // before any 'continue', or a skipped interface would be parsed again as the next one.
        at += sizeof(rix_agents_port_cmd_intf_entry_t) + (size_t)num_cmds * sizeof(rix_agents_port_cmd_t);
        uint8_t type = 0;
        if_index_get_type(ifindex, &type);
        if (type == IF_TYPE_LVETH) {
            PA_LOG(KR_LVL_DEBUG, "%s:Skipping internal port ifdx 0x%x\n", fn, ifindex);
            continue;
        }
        memset(&pr, 0, sizeof pr);
        kr_get_tbl_entry_from_ifindex(ifindex, &pr);
        uint32_t ltl = kr_get_le32(rec + PI_LTL);
        PA_LOG(KR_LVL_DEBUG, "%s: Found entry for LTL %d\n", fn, (int)ltl);
        if (ltl == 0) {
            PA_LOG(KR_LVL_DEBUG, "%s: Skipping index: x%x with 0\n", fn, ifindex);
            continue;
        }
        kr_get_admin_state_from_cache(node, rec);
        bool enable = false;
        // One enable among the interface's commands is enough, whatever its position.
        for (uint32_t c = 0; c < num_cmds; c++)
            if (e->cmds[c].cmd == 1) enable = true;
        if (enable)
            PA_LOG(KR_LVL_DEBUG, "%s: Received PORT_CMD_ENABLE for LTL %d\n", fn, (int)ltl);
        else
            PA_LOG(KR_LVL_DEBUG, "%s: LTL %d has admin state %x, link state %x\n", fn, (int)ltl, rec[PI_ADMIN],
                   rec[PI_LINK]);
        uint32_t timer_state = speed_timer_state(ltl);
        if (enable && rec[PI_ADMIN] == STATE_UP && timer_state == SPEED_SETTLED) {
            PA_LOG(KR_LVL_DEBUG, "%s: checking link state LTL %x\n", fn, ltl);
            uint32_t link = 0;
            // Stricter than the timer handler: here the actual link state must be exactly up. A
            // port failing this is left unchanged and unreported.
            if (dp_get_u32(39, ltl | ACTUAL_VIEW, &link) != 0 || link != STATE_UP) {
                PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR LINK IS NOT UP device 0x%x\n", ifindex);
                continue;
            }
            if (up_list != nullptr) up_list[up_count++] = ifindex;
            PA_LOG(KR_LVL_DEBUG, "PORT_STATE_UP 0x%x\n", ifindex);
            uint32_t admin = 0;
            if (dp_get_u32(29, ltl, &admin) != 0) {
                PA_LOG(KR_LVL_DEBUG, "Cannot get port admin state\n");
                // An unreadable admin state counts as down, so the write of the up state is still
                // attempted.
                admin = STATE_DOWN;
            } else {
                PA_LOG(KR_LVL_DEBUG, "%s: Port %d state %d\n", fn, (int)ltl, (int)admin);
            }
            if (admin != STATE_UP) {
                PA_LOG(KR_LVL_DEBUG, "%s: Setting port %d state to PORT_STATE_UP\n", fn, (int)ltl);
                if (dp_set_u32(137, ltl, STATE_UP) != 0) PA_LOG(KR_LVL_DEBUG, "Cannot set port admin state\n");
            }
            PA_LOG(KR_LVL_DEBUG, "%s: Setting port %d link state to PORT_STATE_UP\n", fn, (int)ltl);
            if (dp_set_u32(113, ltl, STATE_UP) != 0) PA_LOG(KR_LVL_DEBUG, "Cannot set port link state\n");
            urp_update(ltl);
        } else if (rec[PI_LINK] == STATE_UP && rec[PI_ADMIN] == STATE_DOWN) {
            // Reached with or without an enable command when the link is recorded as up but the
            // port is administratively down. Only the data path is changed; the port does not
            // enter the message.
            PA_LOG(KR_LVL_DEBUG, "PORT_STATE_DOWN 0x%x\n", ifindex);
            PA_LOG(KR_LVL_DEBUG, "%s: Setting port %d link state to PORT_STATE_DOWN\n", fn, (int)ltl);
            if (dp_set_u32(113, ltl, STATE_DOWN) != 0) PA_LOG(KR_LVL_DEBUG, "Cannot set port link state\n");
        }
    }
    // A count above 0 implies that the list was allocated, so no null check is needed here.
    if (up_count > 0) kr_send_notif_multi(1, up_list, up_count, node);
    if (up_list != nullptr) kr_heap_free(kr_agent_heap, up_list);
}

void kr_send_linkup_if_required(void)
{
    const char *fn = "kr_send_linkup_if_required";
    PA_LOG(KR_LVL_DEBUG, "%s:\n", fn);
    uint8_t rec[KR_PORT_INFO_LEN];
    for (uint32_t ltl = FIRST_UPLINK; ltl <= LAST_UPLINK; ltl++) {
        // A reference, so the reset at the end of the loop body clears the table itself.
        dpa_time_t &t = linkup_last_time[ltl - FIRST_UPLINK];
        if (t.sec == 0 && t.nsec == 0) continue;
        long long secs = dpa_time_diff(&sup_switched_last_time, &t)->sec;
        PA_LOG(KR_LVL_DEBUG, "time_diff_secs %lld\n", secs);
        // A port that came up 10 s before the switchover is announced again and one that came up
        // 20 s before is not.
        if (secs <= (long long)KR_LINKUP_RESEND_SECS) {
            read_port_info(ltl | ACTUAL_VIEW, rec);
            if (rec[PI_LINK] != 0) {
                PA_LOG(KR_LVL_INFO, "%s: Sending LINKUP for ltl %d\n", fn, (int)ltl);
                kr_demux_send_link_notif(1, rec, ltl);
            }
        }
        // Cleared whether or not anything was sent, so one link-up is considered after one
        // switchover only.
        t = {0, 0};
    }
}
