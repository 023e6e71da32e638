// The beacon tick: per asymmetric port channel it settles the tracking VLAN,
// records each sub-group's received traffic, sends one beacon from each
// sub-group's tracking interface, ages the miss counters, declares a split or
// its recovery, marks sub-groups without traffic inactive and re-pins.
#include <cstring>
#include <string>

#include "kr_dp_notify.h"
#include "kr_platform_nic.h"
#include "krbeacon.h"
#include "krbd.h"
#include "krlog.h"
#include "krpc_pinning.h"
#include "krportchannel.h"

// Turns missing beacons into a split decision for each port channel with at least two populated
// sub-groups. The timer handler advances the sequence number and then visits the channels one by
// one. A visit raises the miss counters that kr_beacon_packet_handler zeroes when beacons return,
// so a counter grows past the threshold only if nothing arrives for several ticks. Receive totals
// are sampled on each visit with a VLAN, split or not, so that a history exists when a split makes
// determine_inactive look at it. Results are kept in the channel entry, which the operations also
// read and clear.
#define NST_ERR(...) KR_LOG(kr_debug_print_krtracking, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define NST_TRACE(...) KR_LOG(kr_debug_print_krtracking, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define NST_STATE(...) KR_LOG(kr_debug_print_krtracking, KR_PORT_LVL_STATE, __VA_ARGS__)

namespace {

// The text of a syslog notification (Part of its 800 bytes, with its NUL).
constexpr size_t kListMax = 600;

bool has_members(const kr_portchannel_entry_t *pce, uint32_t sg) { return kr_word_get(pce->num_ports[sg]) != 0; }

uint32_t members(const kr_portchannel_entry_t *pce, uint32_t sg)
{
    // Caps the stored count so that loops over mem_lltl stay inside the row.
    uint32_t n = kr_word_get(pce->num_ports[sg]);
    return n < KR_PC_MAX_MEMBERS ? n : KR_PC_MAX_MEMBERS;
}

// A port's name cut to 15 characters, empty when the port is not in use.
std::string port_name(uint32_t ltl)
{
    kr_port_entry_t *e = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (e == nullptr) return "";
    // Reads at most 15 characters, so the stored name need not be terminated within them.
    return std::string(e->ifname, strnlen(e->ifname, 15));
}

// Only logs a missing port: the caller goes on with an empty name.
std::string channel_name(uint32_t pc_ltl)
{
    if (kr_get_valid_port_entry(pc_ltl) == nullptr)
        NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for pc ltl %d\n", "kr_beacon_timer_handler",
                (int)pc_ltl);
    return port_name(pc_ltl);
}

uint64_t rx_sum(const kr_portchannel_entry_t *pce, uint32_t sg)
{
    uint64_t sum = 0;
    for (uint32_t k = 0; k < members(pce, sg); k++) {
        uint32_t m = kr_word_get(pce->mem_lltl[sg][k]);
        kr_port_entry_t *e = m <= KR_MAX_LTL ? kr_get_valid_port_entry(m) : nullptr;
        if (e == nullptr) continue;
        uint64_t rx = kr_word_get(e->rx_packets);
        // A counter reading 0 is replaced by the value kept from before a clear, so clearing
        // statistics on an idle port does not pass for traffic. With 900 kept, the port still adds
        // 900 instead of dropping to 0.
        sum += rx != 0 ? rx : kr_word_get(e->rx_packets_before_clear);
    }
    return sum;
}

// kr_send_beacon_packet
void send_beacon(uint32_t t, uint32_t vlan)
{
    if (!kr_ltl_is_phys(t)) {
        NST_ERR("NST_BEACON_SEND_ERR Beacon packets can be sent on only physical ports. LTL %d is not a physical "
                "port\n",
                (int)t);
        return;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(t);
    if (e == nullptr) {
        NST_ERR("NST_PORT_ENTRY_NULL %s: port_entry is NULL for LTL %d\n", "kr_send_beacon_packet", (int)t);
        return;
    }
    uint32_t pc_ltl = kr_word_get(e->pc_ltl);
    // The receiver compares the port channel named in the frame with the one it arrived on, so a
    // member without a channel has nothing valid to send.
    if (pc_ltl == 0) {
        NST_ERR("NST_GET_PC_ERR %s: Failed to get valid pc ltl for %d\n", "kr_send_beacon_packet", (int)t);
        return;
    }
    uint8_t frame[KR_BEACON_FRAME_SIZE];
    uint32_t seq = kr_word_get(kr_beacon_seq);
    if (kr_beacon_build(frame, t, seq, vlan) != 0) return;
    NST_TRACE("%s: Queuing a beacon packet with seq_no %d on ltl %d (pc_ltl: %d) and vlan %d\n",
              "kr_send_beacon_packet", (int)seq, (int)t, (int)pc_ltl, (int)vlan);
    if (kr_platform_init_queue_packet(KR_BEACON_PORT, frame, KR_BEACON_FRAME_SIZE, 0) != 1)
        NST_ERR("NST_PACKET_QUEUE_FAILURE Failed to send/queue beacon packet\n");
}

// Syslog and the same text as a state trace.
#define NST_REPORT(sev, tag, ...)                                         \
    do {                                                                  \
        kr_datapath_syslog_print(sev, tag, __VA_ARGS__);                  \
        NST_STATE(__VA_ARGS__);                                           \
    } while (0)

std::string interface_list(const kr_portchannel_entry_t *pce, uint32_t sg)
{
    std::string list;
    for (uint32_t k = 0; k < members(pce, sg); k++) {
        uint32_t m = kr_word_get(pce->mem_lltl[sg][k]);
        if (m > KR_MAX_LTL || kr_get_valid_port_entry(m) == nullptr) continue;
        std::string name = port_name(m);
        std::string next = list.empty() ? name : list + ", " + name;
        // The name that would pass the limit is left out and the list ends in ", ...", so the
        // result can reach 605 characters.
        if (next.size() > kListMax) {
            list += ", ...";
            break;
        }
        list = next;
    }
    return list;
}

// kr_beacon_determine_inactive_sgids: true when the inactive list changed.
bool determine_inactive(uint32_t index, kr_portchannel_entry_t *pce, uint32_t pc_ltl)
{
    uint32_t hist = kr_word_get(kr_beacon_hist_len);
    // The new list is built apart from the stored one, so that changes can be reported first.
    // Sub-groups without members stay 0, so one that was inactive and then lost its members counts
    // as active again.
    uint32_t now[KR_PC_MAX_SUB_GROUPS] = {};
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        if (!has_members(pce, sg)) continue;
        bool same = true;
        // Idle means that the slots in use hold the same total. With a length of 5, five samples
        // of 120 mark the sub-group inactive, while a single 121 among them keeps it active. After
        // a reset the unused slots hold 0, so a nonzero total must fill the window before it can
        // count as idle.
        for (uint32_t k = 1; k < hist && k < KR_BEACON_HIST_SLOTS; k++)
            same = same && kr_word_get(pce->rx_hist[sg][k]) == kr_word_get(pce->rx_hist[sg][0]);
        if (hist <= 1 || same) {
            now[sg] = 1;
            NST_TRACE(" Marking sgid %d of pc index %d as inactive\n", (int)sg, (int)index);
        }
    }
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        if (now[sg] == kr_word_get(pce->sg_inactive[sg])) continue;
        std::string list = interface_list(pce, sg);
        if (kr_get_valid_port_entry(pc_ltl) == nullptr) {
            NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for pc ltl %d\n", "kr_beacon_determine_inactive_sgids",
                    (int)pc_ltl);
            // Leaves before the new list is stored, so the difference remains for a later pass to
            // find.
            return false;
        }
        std::string name = port_name(pc_ltl);
        if (now[sg] != 0) {
            kr_datapath_syslog_print(1, "NW_STATE_TRACKING_INTERFACE_INACTIVE",
                                     "Interface %s mapped to sg-id %d of port-channel %s has been in-activated as the "
                                     "ingress traffic counters were unchanged during current split-network mode.\n",
                                     list.c_str(), (int)sg, name.c_str());
            NST_STATE("sg-id %d in port-channel %s (ltl %d) with interfaces %s is inactive.\n", (int)sg, name.c_str(),
                      (int)pc_ltl, list.c_str());
        } else {
            kr_datapath_syslog_print(5, "NW_STATE_TRACKING_INTERFACE_ACTIVE",
                                     "Interface %s mapped to sg-id %d of port-channel %s has been activated again.\n",
                                     list.c_str(), (int)sg, name.c_str());
            NST_STATE("sg-id %d in port-channel %s (ltl %d) with interfaces %s is active again.\n", (int)sg,
                      name.c_str(), (int)pc_ltl, list.c_str());
        }
    }
    bool changed = false;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) changed = changed || now[sg] != kr_word_get(pce->sg_inactive[sg]);
    if (!changed) {
        NST_TRACE(" No change found wrt to the inactive sg-id list\n");
        return false;
    }
    NST_TRACE("%s Inactive sg-id list has changed\n", "kr_beacon_determine_inactive_sgids");
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) kr_word_set(pce->sg_inactive[sg], now[sg]);
    uint32_t bcast = kr_word_get(pce->bcast_sgid);
    // The designated broadcast sub-group must not stay on one without traffic. The new list is
    // already stored in the entry when another is requested, and chosen carries the old id in and
    // the result out.
    if (bcast < KR_PC_MAX_SUB_GROUPS && now[bcast] != 0) {
        NST_TRACE("%s: Designated sub-group[%u] in pc ltl[%d] is inactive\n", "kr_beacon_determine_inactive_sgids",
                  bcast, (int)pc_ltl);
        uint32_t chosen = bcast;
        kr_set_bcast_sgid(pce, &chosen);
        NST_TRACE("%s: Designated sub-group id now set to %d\n", "kr_beacon_determine_inactive_sgids", (int)chosen);
    }
    return true;
}

void tick_channel(uint32_t index)
{
    kr_portchannel_entry_t *pce = &kr_portchannel_table[index];
    uint32_t pc_ltl = kr_word_get(pce->pc_ltl);
    if (pc_ltl < 1 || pc_ltl > KR_MAX_LTL) return;
    kr_port_entry_t *pc = kr_get_ltl_port_entry(pc_ltl);
    if (pc == nullptr || pc->pc_entry_index == KR_PC_INDEX_NONE) return;
    uint32_t populated = 0;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) populated += has_members(pce, sg);
    // Beacons need a pair of sub-groups. The entry is left as it stands, without sampling or
    // counting.
    if (populated < 2) return;

    std::string name = channel_name(pc_ltl);
    uint32_t vlan = kr_word_get(pce->beacon_vlan);
    // A configured VLAN takes precedence over one derived from the port. The status is not needed:
    // buf starts as zeros and stays so on failure, which reads as no VLAN.
    if (vlan == 0) {
        uint8_t buf[4] = {};
        kr_get_beacon_vlan(pc_ltl, buf);
        vlan = (uint32_t)buf[0] | (uint32_t)buf[1] << 8 | (uint32_t)buf[2] << 16 | (uint32_t)buf[3] << 24;
    }
    // Without a VLAN the channel sits out this tick: no samples, no beacons, no aging, and the
    // split mode stays as it was.
    if (vlan == 0) return;
    if (vlan != kr_word_get(pce->tracking_vlan)) {
        kr_word_set(pce->tracking_vlan, vlan);
        NST_REPORT(5, "NW_STATE_TRACKING_VLAN_CHANGE", "Tracking vlan for port-channel %s is set to %d.\n", name.c_str(),
                   (int)vlan);
    }

    uint32_t split = 0;
    uint32_t hist = kr_word_get(kr_beacon_hist_len);
    uint32_t threshold = kr_word_get(kr_beacon_miss_threshold);
    for (uint32_t s = 0; s < KR_PC_MAX_SUB_GROUPS; s++) {
        if (!has_members(pce, s)) continue;
        uint32_t pos = kr_word_get(pce->rx_hist_pos[s]);
        // The stored position is one past the last slot, and the wrap happens here: with a length
        // of 5, position 5 gives slot 0. It also absorbs a shortened window, as position 6 with a
        // length of 3 gives slot 0.
        uint32_t slot = hist != 0 ? pos % hist : 0;
        if (slot < KR_BEACON_HIST_SLOTS) kr_word_set(pce->rx_hist[s][slot], rx_sum(pce, s));
        kr_word_set(pce->rx_hist_pos[s], slot + 1);

        // The first member serves as tracking interface; the test above ensures that the sub-group
        // has one.
        uint32_t t = kr_word_get(pce->mem_lltl[s][0]);
        if (t != kr_word_get(pce->tracking_ltl[s])) {
            kr_word_set(pce->tracking_ltl[s], t);
            if (t > KR_MAX_LTL || kr_get_valid_port_entry(t) == nullptr)
                NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for pc-memb ltl %d\n",
                        "kr_beacon_timer_handler", (int)t);
            std::string tname = port_name(t);
            NST_REPORT(5, "NW_STATE_TRACKING_INTERFACE_CHANGE",
                       "Tracking interface for port-channel %s, sub-group %d is set to %s.\n", name.c_str(), (int)s,
                       tname.c_str());
        }
        send_beacon(t, vlan);

        for (uint32_t r = 0; r < KR_PC_MAX_SUB_GROUPS; r++) {
            if (r == s || !has_members(pce, r)) continue;
            // kr_word_add hands back the previous value, hence the extra 1. Healthy pairs are
            // raised too and fall back to 0 when a beacon arrives. With a threshold of 5, the
            // sixth tick in a row without one declares the split, and one direction of one pair is
            // enough.
            uint32_t miss = kr_word_add(pce->beacon_miss[s][r], 1) + 1;
            if (miss > threshold) split = 1;
        }
    }

    uint32_t was = kr_word_get(pce->split_mode);
    if (split != was) {
        NST_TRACE("%s: split mode for port-channel %d has changed to %d\n", "kr_beacon_timer_handler",
                  (int)pce->channel_number, (int)split);
        name = channel_name(pc_ltl);
        if (split != 0) {
            kr_datapath_syslog_print(1, "NW_STATE_TRACKING_SPLIT_DETECTED",
                                     "Split-network detected in port-channel %s using network-state tracking mechanism "
                                     "on vlan %d.\n",
                                     name.c_str(), (int)vlan);
            NST_STATE("Split-network detected in port-channel %s (ltl %d) using network-state tracking mechanism on "
                      "vlan %d.\n",
                      name.c_str(), (int)pc_ltl, (int)vlan);
        } else {
            kr_datapath_syslog_print(5, "NW_STATE_TRACKING_RECOVERY_DETECTED",
                                     "Split-network recovery detected in port-channel %s using network-state tracking "
                                     "mechanism on vlan %d.\n",
                                     name.c_str(), (int)vlan);
            NST_STATE("Split-network recovery detected in port-channel %s (ltl %d) using network-state tracking "
                      "mechanism on vlan %d.\n",
                      name.c_str(), (int)pc_ltl, (int)vlan);
        }
    }
    // Runs on each tick of a split and once more on the tick that ends it.
    if (split != 0 || was != 0) {
        bool changed = determine_inactive(index, pce, pc_ltl);
        // Ports are moved only when the inactive list changed, so a lasting split does not re-pin
        // them on every tick.
        if (changed && kr_word_get(kr_split_action) == 2) {
            NST_TRACE("%s: Triggering repin virtual ports logic\n", "kr_beacon_timer_handler");
            kr_repin_virtual_ports(index, nullptr);
            kr_repin_veths_equally_across_sgs(index);
        }
    }
    // The next tick compares its finding with this, and kr_beacon_set_cfg uses it to find channels
    // to re-pin when the action changes to 2.
    kr_word_set(pce->split_mode, split);
}

}  // namespace

int kr_beacon_timer_handler(void)
{
    if (kr_word_get(kr_beacon_on) == 0) return 0;
    uint32_t seq = kr_word_get(kr_beacon_seq);
    // Advanced before the channels are visited, so the beacons of one tick share the new number.
    // After KR_BEACON_SEQ_MAX it returns to 0, which the age calculation in the packet handler
    // depends on.
    kr_word_set(kr_beacon_seq, seq >= KR_BEACON_SEQ_MAX ? 0 : seq + 1);
    for (uint32_t i = 0; i < KR_MAX_PC; i++) tick_channel(i);
    return 0;
}
