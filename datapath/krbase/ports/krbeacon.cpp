// Network-state tracking: the settings and per-channel beacon state, the
// operations 519 to 525, the tracking VLAN, the beacon frame and the handling
// of beacons the pipeline hands over. The tick is in krbeacon_tick.cpp.
#include "krbeacon.h"

#include <cstring>

#include "bitset.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krcard.h"
#include "krlog.h"
#include "krpc_pinning.h"
#include "krportchannel.h"

// Exchanges beacons between the sub-groups of a port channel so that a split network shows up as
// beacons that stop arriving. The operations change the settings below and the channel entries,
// which the timer callback then works from. A frame laid out by kr_beacon_build passes through
// kr_beacon_packet_handler twice: first from KR_BEACON_PORT, to be directed to its uplink, and
// later on its return, to zero a miss counter that the tick raises. Ticks and beacons have an
// effect only while tracking is on. Turning it off clears the collected state but keeps the
// configured VLANs.
uint32_t kr_debug_print_krtracking = KR_DEBUG_DEFAULT;

#define NST_ERR(...) KR_LOG(kr_debug_print_krtracking, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define NST_TRACE(...) KR_LOG(kr_debug_print_krtracking, KR_PORT_LVL_TRACE, __VA_ARGS__)

// While this is 0, both the tick and the packet handler return before touching channel state.
uint32_t kr_beacon_on = 0;
// Microseconds, set in whole seconds: the operations carry the interval in one byte, so 5000000 is
// reported as 5.
uint32_t kr_beacon_interval_us = 5000000;
uint32_t kr_beacon_miss_threshold = 5;
// Number of rx_hist slots in use. kr_beacon_set_cfg keeps it equal to the miss threshold, so a
// sub-group is judged idle over as many samples as beacons may be missed.
uint32_t kr_beacon_hist_len = 5;
// With 1 the tick records inactive sub-groups but moves no ports; with 2 it also re-pins when the
// inactive list changes.
uint8_t kr_split_action = 2;
uint32_t kr_beacon_seq = 0;

namespace {

// Null means that a timer may be started. A handle stays here until its cancel succeeds.
kr_timer_handle_t g_timer = nullptr;

constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Written at offset 14 by kr_beacon_build and compared in full by kr_is_beacon_pkt, so a change
// here makes hosts with the old and new bytes ignore each other's beacons.
constexpr uint8_t kLlcSnap[6] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3};

void timer_cb(void *) { kr_beacon_timer_handler(); }

kr_port_entry_t *in_use(uint32_t ltl) { return kr_get_valid_port_entry(ltl); }

// Counts the non-empty sub-groups by adding each comparison as 0 or 1. Callers reject a channel
// with fewer than two, since a beacon needs one sub-group to leave from and another to arrive on.
uint32_t sub_groups_with_members(const kr_portchannel_entry_t *pce)
{
    uint32_t n = 0;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) n += kr_word_get(pce->num_ports[sg]) != 0;
    return n;
}

// Drops what the ticks have collected but leaves beacon_vlan, which is configuration. With
// tracking_vlan back at 0, the next tick that finds a VLAN adopts it and reports it as a change.
void clear_channel(kr_portchannel_entry_t *pce)
{
    kr_word_set(pce->tracking_vlan, 0);
    kr_word_set(pce->split_mode, 0);
    for (uint32_t s = 0; s < KR_PC_MAX_SUB_GROUPS; s++) {
        kr_word_set(pce->tracking_ltl[s], 0);
        kr_word_set(pce->sg_inactive[s], 0);
        kr_word_set(pce->rx_hist_pos[s], 0);
        for (uint32_t r = 0; r < KR_PC_MAX_SUB_GROUPS; r++) kr_word_set(pce->beacon_miss[s][r], 0);
        for (uint32_t k = 0; k < KR_BEACON_HIST_SLOTS; k++) kr_word_set(pce->rx_hist[s][k], 0);
    }
}

void clear_all(void)
{
    for (uint32_t i = 0; i < KR_MAX_PC; i++) clear_channel(&kr_portchannel_table[i]);
}

// The lowest VLAN 1 to 4095 set in a 4096-bit forwarding set.
uint32_t lowest_forwarding(const bitset_t *set)
{
    // A set of another size could be too short for the bit numbers tested below. The result 0
    // stands for no VLAN, which is why the search starts at 1.
    if (set == nullptr || set->size != KR_VLAN_SET_BYTES - 4) return 0;
    for (uint32_t v = 1; v <= 4095; v++)
        if (bitset_is_bit_set(set, (int)v)) return v;
    return 0;
}

}  // namespace

// ---- Start, stop, enable and the timer -------------------------------------------------------------

int kr_beacon_timer_init(void)
{
    // A second start succeeds without effect and the running timer keeps its old period, so a new
    // interval needs kr_beacon_timer_reset.
    if (g_timer != nullptr) return 0;
    kr_timer_handle_t t =
        kr_platform_timer_start_periodic(timer_cb, nullptr, kr_word_get(kr_beacon_interval_us), "kr_beacon_timer");
    // Failure comes as either null or KR_TIMER_FAILED. g_timer stays null in both cases, so a
    // later call can try again.
    if (t == nullptr || t == KR_TIMER_FAILED) return 1;
    g_timer = t;
    return 0;
}

int kr_beacon_timer_exit(void)
{
    if (g_timer == nullptr) return 0;
    // When the cancel fails the handle is kept: a later exit can retry, and init will not start a
    // second timer beside the first.
    if (kr_platform_timer_cancel(g_timer) == -1) {
        NST_ERR("NST_BEACON_TIMER_STOP_FAILURE %s: Couldn't stop timer\n", __func__);
        return 1;
    }
    g_timer = nullptr;
    return 0;
}

void kr_beacon_timer_reset(void)
{
    // Nothing to restart while tracking is off; the interval is read when kr_beacon_enable starts
    // the timer.
    if (kr_word_get(kr_beacon_on) == 0) return;
    kr_beacon_timer_exit();
    kr_beacon_timer_init();
}

int kr_beacon_enable(void)
{
    // State and sequence number are reset before the flag goes up, so the first tick starts from
    // empty counters. Enabling while already on therefore also discards the collected state.
    clear_all();
    kr_word_set(kr_beacon_seq, 0);
    kr_word_set(kr_beacon_on, 1);
    if (kr_beacon_timer_init() != 0) {
        NST_ERR("NST_BEACON_TIMER_INIT_FAILURE Error Init Beacon timer\n");
        return 1;
    }
    return 0;
}

int kr_beacon_disable(void)
{
    // The flag goes down first, so a tick that fires before the cancel takes effect returns at
    // once. Clearing follows, once no new tick is expected to do work.
    kr_word_set(kr_beacon_on, 0);
    kr_beacon_timer_exit();
    clear_all();
    return 0;
}

// Restores the settings, turns tracking off and also removes the configured VLANs, which a plain
// disable keeps. The argument is ignored.
int kr_beacon_set_cfg_defaults(uint32_t)
{
    kr_word_set(kr_beacon_interval_us, 5000000);
    kr_word_set(kr_beacon_miss_threshold, 5);
    kr_word_set(kr_beacon_hist_len, 5);
    kr_word_set(kr_beacon_seq, 0);
    kr_word_set(kr_split_action, 2);
    kr_beacon_disable();
    for (uint32_t i = 0; i < KR_MAX_PC; i++) {
        kr_portchannel_entry_t *pce = &kr_portchannel_table[i];
        if (kr_word_get(pce->beacon_vlan) != 0) kr_word_set(pce->tracking_vlan, 0);
        kr_word_set(pce->beacon_vlan, 0);
    }
    return 0;
}

int kr_beacon_init(void)
{
    kr_beacon_set_cfg_defaults(0);
    clear_all();
    return 0;
}

int kr_beacon_exit(void)
{
    kr_beacon_set_cfg_defaults(0);
    clear_all();
    // The port goes last because ticks queue their frames on it, and the defaults above have
    // already turned tracking off. A failed destroy is traced but does not change the result.
    if (in_use(KR_BEACON_PORT) != nullptr && kr_destroy_port(KR_BEACON_PORT, nullptr) != 0)
        NST_TRACE("(%s) Cannot destroy BEACON port\n", __func__);
    return 0;
}

// ---- Operations ----------------------------------------------------------------------------------

int kr_beacon_get_config(uint32_t, void *buf)
{
    if (buf == nullptr) {
        NST_ERR("NST_INVALID_ARG (%s) Null pointer passed\n", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint8_t *b = static_cast<uint8_t *>(buf);
    // Bytes 4 to 7 match the layout that kr_beacon_set_cfg reads. Bytes 0 to 3, its mask, are left
    // as the caller had them.
    b[4] = (uint8_t)(kr_word_get(kr_beacon_on) != 0);
    b[5] = (uint8_t)(kr_word_get(kr_beacon_interval_us) / 1000000);
    b[6] = (uint8_t)kr_word_get(kr_beacon_miss_threshold);
    b[7] = kr_word_get(kr_split_action);
    return KR_DPA_STATUS_OK;
}

// Applies the fields whose mask bits are set: 0x1 enable, 0x2 interval in seconds, 0x4 miss
// threshold, 0x8 split action. A value out of range is logged and skipped while the rest still
// applies, and the result is OK, so success does not prove that a value was taken.
int kr_beacon_set_cfg(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        NST_ERR("NST_INVALID_ARG (%s) Null pointer passed\n", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    uint32_t mask = kr_get_le32(b);
    uint8_t enable = b[4], interval = b[5], threshold = b[6], action = b[7];
    if (mask & 0x2) {
        if (interval >= 1 && interval <= 10) {
            kr_word_set(kr_beacon_interval_us, (uint32_t)interval * 1000000);
            NST_TRACE("Beacon timer interval is set to %d\n", (int)interval);
            // A running timer keeps the period it was started with, so it has to be restarted to
            // follow the new interval.
            kr_beacon_timer_reset();
        } else {
            NST_ERR("NST_INVALID_BEACON_INTERVAL Beacon timer value is invalid. Cannot set to %d\n", (int)interval);
        }
    }
    if ((mask & 0x4) && threshold != kr_word_get(kr_beacon_miss_threshold)) {
        if (threshold >= 3 && threshold <= 7) {
            uint32_t prev = kr_word_get(kr_beacon_hist_len);
            kr_word_set(kr_beacon_miss_threshold, threshold);
            kr_word_set(kr_beacon_hist_len, threshold);
            NST_TRACE("Max beacon miss count value set to %d\n", (int)threshold);
            // A longer window takes in slots that hold old values or 0, which would make an idle
            // sub-group look active. They are filled from the last slot of the old window: going
            // from 3 to 5 copies h[2] into h[3] and h[4], so a window of equal samples stays
            // equal. A shorter window needs no copying, as the tick wraps its position to the new
            // length.
            if (threshold > prev && prev >= 1) {
                for (uint32_t i = 0; i < KR_MAX_PC; i++)
                    for (uint32_t s = 0; s < KR_PC_MAX_SUB_GROUPS; s++) {
                        uint64_t *h = kr_portchannel_table[i].rx_hist[s];
                        uint64_t last = kr_word_get(h[prev - 1]);
                        for (uint32_t k = prev; k < threshold && k < KR_BEACON_HIST_SLOTS; k++) kr_word_set(h[k], last);
                    }
            }
        } else {
            NST_ERR("NST_INVALID_BEACON_MISS_THRESHOLD Beacon threshold miss count cannot be set to %d which is invalid "
                    "value.\n",
                    (int)threshold);
        }
    }
    if (mask & 0x8) {
        NST_TRACE("Setting the beacon miss action flag to %d\n", (int)action);
        uint8_t before = kr_word_get(kr_split_action);
        // Values other than 1 are stored as 2.
        kr_word_set(kr_split_action, action == 1 ? 1 : 2);
        // Under action 1 the ticks may have marked sub-groups inactive without moving ports, and a
        // tick re-pins only when that list changes. Channels already split are therefore re-pinned
        // here. This is left out when the request also carries the enable bit, because the step
        // below then clears the split state. The enable byte must be nonzero even though its mask
        // bit is clear.
        if (before == 1 && kr_word_get(kr_split_action) == 2 && kr_word_get(kr_beacon_on) != 0 && enable != 0 &&
            (mask & 0x1) == 0) {
            for (uint32_t i = 0; i < KR_MAX_PC; i++) {
                if (kr_word_get(kr_portchannel_table[i].split_mode) != 1) continue;
                kr_repin_virtual_ports(i, nullptr);
                kr_repin_veths_equally_across_sgs(i);
            }
        }
    }
    // Comes last so that a timer started here already uses an interval set by the same request.
    if (mask & 0x1) {
        if (enable == 0)
            kr_beacon_disable();
        else
            kr_beacon_enable();
    }
    return KR_DPA_STATUS_OK;
}

int kr_beacon_reset_state(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        NST_ERR("NST_INVALID_ARG Invalid argument provided\n");
        return KR_DPA_STATUS_BAD_ARG;
    }
    // KR_MAX_PC, one past the last valid index, selects the whole table. Larger values change
    // nothing and still return OK.
    uint32_t index = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (index == KR_MAX_PC) {
        NST_TRACE("%s: Resetting the beacon state for all port-channel entries\n", __func__);
        clear_all();
    } else if (index < KR_MAX_PC) {
        NST_TRACE("%s: Resetting the beacon state for port-channel (pc_indx: %d).\n", __func__, (int)index);
        clear_channel(&kr_portchannel_table[index]);
    }
    return KR_DPA_STATUS_OK;
}

int kr_beacon_get_state(uint32_t index, void *buf)
{
    if (buf == nullptr) {
        NST_ERR("NST_INVALID_ARG (%s) Invalid args passed\n", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (index >= KR_MAX_PC) {
        NST_ERR("NST_PC_INFO_ERR (%s) pc entry found to be NULL for channel index %d\n", __func__, (int)index);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const kr_portchannel_entry_t *pce = &kr_portchannel_table[index];
    uint32_t pc_ltl = kr_word_get(pce->pc_ltl);
    kr_port_entry_t *pc = pc_ltl != 0 && pc_ltl <= KR_MAX_LTL ? kr_get_ltl_port_entry(pc_ltl) : nullptr;
    // The checks come before the first write, so a refused request leaves the buffer untouched.
    if (pc == nullptr || pc->pc_entry_index == KR_PC_INDEX_NONE || sub_groups_with_members(pce) < 2)
        return KR_DPA_STATUS_BAD_ARG;
    // Values go to fixed offsets and no length is passed in, so the buffer must have room for the
    // complete state reply.
    uint8_t *b = static_cast<uint8_t *>(buf);
    uint32_t vlan = kr_word_get(pce->tracking_vlan);
    kr_put_le32(b + KR_BEACON_STATE_VLAN_OFF, vlan);
    kr_put_le32(b + KR_BEACON_STATE_SPLIT_OFF, kr_word_get(pce->split_mode));
    for (uint32_t s = 0; s < KR_PC_MAX_SUB_GROUPS; s++) {
        kr_put_le32(b + KR_BEACON_STATE_INACTIVE_OFF + 4 * s, kr_word_get(pce->sg_inactive[s]));
        // A row of miss counters takes 128 bytes, room for 32 of 4 bytes, and a history row 56,
        // room for 7 of 8. The counter for s = 2, r = 3 lies 2 * 128 + 3 * 4 = 268 bytes past the
        // start of its block.
        for (uint32_t r = 0; r < KR_PC_MAX_SUB_GROUPS; r++)
            kr_put_le32(b + KR_BEACON_STATE_MISS_OFF + 128 * s + 4 * r, kr_word_get(pce->beacon_miss[s][r]));
        for (uint32_t k = 0; k < KR_BEACON_HIST_SLOTS; k++)
            kr_put_le64(b + KR_BEACON_STATE_HIST_OFF + 56 * s + 8 * k, kr_word_get(pce->rx_hist[s][k]));
    }
    uint32_t configured = kr_word_get(pce->beacon_vlan);
    // Set only when the configured VLAN is the one in use. After a new VLAN is configured it reads
    // 0 until a tick has adopted that VLAN.
    b[KR_BEACON_STATE_CONFIGURED_OFF] = (uint8_t)(configured != 0 && configured == vlan);
    return KR_DPA_STATUS_OK;
}

// A null buffer or an LTL that is no port channel gives BAD_ARG. A channel that is not in use, has
// no entry or has fewer than two populated sub-groups is logged and answered with OK, with nothing
// changed.
int kr_beacon_set_beacon_vlan(uint32_t pc_ltl, const void *buf)
{
    if (buf == nullptr) {
        NST_ERR("NST_INVALID_ARG %s Invalid argument provided. vlan is NULL\n", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (!kr_ltl_is_pc(pc_ltl)) {
        NST_ERR("NST_INVALID_ARG %s Invalid pc ltl\n", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *pc = in_use(pc_ltl);
    if (pc == nullptr) {
        NST_ERR("NST_PORT_INFO_ERR %s Couldnt retrieve port info for pc ltl %d\n", __func__, (int)pc_ltl);
        return KR_DPA_STATUS_OK;
    }
    if (pc->pc_entry_index >= KR_MAX_PC) {
        NST_ERR("NST_PC_INFO_ERR Couldnt retrieve pc entry for ltl %d", (int)pc_ltl);
        return KR_DPA_STATUS_OK;
    }
    kr_portchannel_entry_t *pce = &kr_portchannel_table[pc->pc_entry_index];
    if (sub_groups_with_members(pce) < 2) {
        NST_ERR("NST_PC_TYPE_ERROR %s Port-channel %d (pc_ltl: %d) is not a vPC-HM pc\n", __func__,
                (int)pce->channel_number, (int)pc_ltl);
        return KR_DPA_STATUS_OK;
    }
    uint32_t vlan = kr_get_le32(static_cast<const uint8_t *>(buf));
    // Setting the same VLAN again must not wipe the counters and history gathered on it.
    if (vlan == kr_word_get(pce->beacon_vlan)) return KR_DPA_STATUS_OK;
    // The collected counts belong to the old VLAN, so tracking starts afresh. A value of 0 hands
    // the choice back to kr_get_beacon_vlan at the next tick.
    clear_channel(pce);
    kr_word_set(pce->beacon_vlan, vlan);
    NST_TRACE("Beacon vlan is now cfg to %d\n", (int)vlan);
    return KR_DPA_STATUS_OK;
}

// Picks a VLAN from the port's mode and forwarding state. Finding none is no error: 0 is written
// and the result is OK. On BAD_ARG nothing is written, so callers that ignore the status must zero
// their buffer beforehand.
int kr_get_beacon_vlan(uint32_t ltl, void *vlan_out)
{
    if (ltl == 0 || vlan_out == nullptr) {
        NST_ERR("NST_INVALID_ARG %s: invalid args provided(%d)\n", __func__, (int)ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *e = ltl <= KR_MAX_LTL ? in_use(ltl) : nullptr;
    if (e == nullptr) {
        NST_ERR("NST_PORT_INFO_ERR %s: pce_entry found to be NULL for %d\n", __func__, (int)ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t vlan = 0;
    uint8_t mode = kr_word_get(e->port_mode);
    if (mode == KR_PORT_MODE_TRUNK) {
        // Uplinks and port channels take their forwarding set from kr_uplink_row. Other trunk
        // ports carry a set in the port entry, which is read under the trunk lock.
        if (kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl)) {
            vlan = lowest_forwarding(reinterpret_cast<const bitset_t *>(kr_uplink_row(ltl)));
        } else if (kr_ltl_has_trunk_set(ltl)) {
            kr_port_trunk_read_lock(e);
            vlan = lowest_forwarding(e->cbl_trunk_state);
            kr_port_trunk_read_unlock(e);
        }
    } else if (mode == KR_PORT_MODE_ACCESS || mode == KR_PORT_MODE_PVLAN_HOST) {
        // These two modes give a VLAN only while cbl_state is 1; the promiscuous mode below uses
        // its native VLAN without that test.
        if (kr_word_get(e->cbl_state) == 1) vlan = kr_word_get(e->native_vlan);
    } else if (mode == KR_PORT_MODE_PVLAN_PROM) {
        vlan = kr_word_get(e->native_vlan);
    } else {
        NST_ERR("NST_PORT_MODE_UNKNONW %s: No mechanism yet available to determine the right vlan for port %d of type: "
                "%d\n",
                __func__, (int)ltl, (int)mode);
    }
    NST_TRACE("determined vlan for pc_ltl %d is %d\n", (int)ltl, (int)vlan);
    // The trunk search can return 4095, which this range turns into 0. For a VLAN with a primary
    // the primary is used, so if 200 maps to primary 100, the result is 100.
    if (vlan >= 1 && vlan <= 4094) {
        uint32_t primary = kr_pvlan_primary(vlan);
        if (primary != 0) vlan = primary;
    } else {
        vlan = 0;
    }
    NST_TRACE("The tracking vlan for pc_ltl %d is %d\n", (int)ltl, (int)vlan);
    kr_put_le32(static_cast<uint8_t *>(vlan_out), vlan);
    return KR_DPA_STATUS_OK;
}

// ---- The frame ---------------------------------------------------------------------------------

int kr_beacon_build(uint8_t frame[KR_BEACON_FRAME_SIZE], uint32_t member, uint32_t seq, uint32_t vlan)
{
    kr_port_entry_t *t = member <= KR_MAX_LTL ? in_use(member) : nullptr;
    // Cleared before the first check, so bytes that no field covers go out as zero. After a result
    // of -1 the frame may be half filled and must not be sent.
    memset(frame, 0, KR_BEACON_FRAME_SIZE);
    if (t == nullptr) return -1;
    memcpy(frame, kBroadcast, 6);
    memcpy(frame + 6, t->mac, 6);
    kr_put_be16(frame + 12, KR_BEACON_LLC_LEN);
    memcpy(frame + 14, kLlcSnap, 6);
    kr_put_be16(frame + 20, KR_BEACON_PID);
    frame[22] = KR_BEACON_TRANSPORT;
    frame[23] = 0;
    uint8_t domain[4];
    kr_get_card_domain(0, domain);
    // The domain is stored little-endian and cut to 16 bits, unlike the big-endian fields around
    // it.
    kr_put_le16(frame + KR_BEACON_DOMAIN_OFF, (uint16_t)kr_get_le32(domain));
    kr_put_be32(frame + KR_BEACON_MSG_TYPE_OFF, 1);
    kr_put_be32(frame + KR_BEACON_MEMBER_OFF, member);
    kr_put_be32(frame + KR_BEACON_SEQ_OFF, seq);
    kr_put_be32(frame + KR_BEACON_PC_LTL_OFF, t->pc_ltl);
    // Keeps the 12 bits of a VLAN id, the same mask the handler applies when reading it back.
    kr_put_be16(frame + KR_BEACON_VLAN_OFF, (uint16_t)(vlan & 0xFFF));
    char uuid[KR_BEACON_UUID_SIZE] = {};
    uint32_t len = KR_BEACON_UUID_SIZE;
    // Receivers tell their own host's beacons from others by this UUID, so without one no beacon
    // is built.
    if (kr_get_card_uuid(0, uuid, &len) != 0) {
        NST_ERR("NST_UUID_PORT_PRESENT UUID not available for sending beacon packet on LTL %d\n", (int)member);
        return -1;
    }
    // The text must leave room for its NUL. The whole field is copied, including the zeros after
    // the text, because the receiver compares it at full length.
    if (strnlen(uuid, sizeof uuid) >= KR_BEACON_UUID_SIZE) {
        NST_ERR("NST_BEACON_PACKET_SIZE_EXCEEDED %s: UUID length exceeds the available buffer length\n", __func__);
        return -1;
    }
    NST_TRACE("%s: UUID retrieved: [%s]\n", "kr_send_beacon_packet", uuid);
    memcpy(frame + KR_BEACON_UUID_OFF, uuid, KR_BEACON_UUID_SIZE);
    return 0;
}

// Returns 1 for a frame in beacon format. Destination and length are tested first, so most traffic
// is turned away before its contents are mapped or read. The message type is left to
// kr_beacon_packet_handler.
uint32_t kr_is_beacon_pkt(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || !kr_mac_is_bcast(ctx->dmac) || ctx->length < KR_BEACON_FRAME_SIZE) return 0;
    if (ctx->mapped_len < KR_BEACON_FRAME_SIZE) kr_packet_map_len(ctx, KR_BEACON_FRAME_SIZE);
    // Tested again because the mapping may have provided fewer bytes than asked for.
    if (ctx->mapped_len < KR_BEACON_FRAME_SIZE) return 0;
    const uint8_t *f = kr_platform_packet_contents(ctx->platform_pkt);
    if (f == nullptr) {
        NST_ERR("NST_PACKET_PARSE_FAILURE %s: could not retrieve packet\n", __func__);
        return 0;
    }
    if (kr_get_be16(f + 12) != KR_BEACON_LLC_LEN || memcmp(f + 14, kLlcSnap, 6) != 0 ||
        kr_get_be16(f + 20) != KR_BEACON_PID || f[22] != KR_BEACON_TRANSPORT)
        return 0;
    return 1;
}

// Returns 1 for a beacon that was dropped or counted, and 0 for an outgoing one or a returned one
// whose UUID, port, channel or sub-group lookup failed. The LLC/SNAP header is not tested here, so
// kr_is_beacon_pkt must have accepted the frame first.
uint32_t kr_beacon_packet_handler(kr_packet_ctx_t *ctx)
{
    if (kr_word_get(kr_beacon_on) == 0) return 1;
    if (ctx == nullptr) {
        NST_ERR("NST_INVALID_ARG %s: Invalid packet context\n", __func__);
        return 1;
    }
    const uint8_t *f = ctx->mapped_len >= KR_BEACON_FRAME_SIZE ? kr_platform_packet_contents(ctx->platform_pkt) : nullptr;
    if (f == nullptr) {
        NST_ERR("NST_PACKET_PARSE_FAILURE %s: could not retrieve packet info\n", __func__);
        return 1;
    }
    if (kr_get_be32(f + KR_BEACON_MSG_TYPE_OFF) != 1) return 1;
    uint32_t sender = kr_get_be32(f + KR_BEACON_MEMBER_OFF);
    uint32_t seq = kr_get_be32(f + KR_BEACON_SEQ_OFF);
    uint32_t sent_pc = kr_get_be32(f + KR_BEACON_PC_LTL_OFF);
    uint32_t vlan = kr_get_be16(f + KR_BEACON_VLAN_OFF) & 0xFFF;

    // Frames queued by the tick enter from this one port whatever uplink they are meant for; the
    // member field inside the frame names the uplink.
    if (ctx->src_ltl == KR_BEACON_PORT) {
        NST_TRACE("%s Received enqueued packet of length %d\n", __func__, (int)ctx->length);
        // The agent's port is open to writers: a beacon leaves only on an uplink in use.
        if (!kr_ltl_is_phys(sender) || in_use(sender) == nullptr) {
            NST_ERR("NST_BEACON_SEND_ERR %s: beacon for LTL %d, which is no uplink in use, dropped\n", __func__,
                    (int)sender);
            return 1;
        }
        ctx->stage_mask = 1u << 30;
        ctx->dest_ltl = sender;
        ctx->vlan = (uint16_t)vlan;
        NST_TRACE("%s setting the vlan to %d and dest_ltl to %d\n", __func__, (int)vlan, (int)sender);
        return 0;
    }
    char uuid[KR_BEACON_UUID_SIZE] = {};
    uint32_t len = KR_BEACON_UUID_SIZE;
    if (kr_get_card_uuid(0, uuid, &len) != 0) {
        NST_ERR("NST_GET_UUID_FAILURE %s: uuid could not be retrieved\n", __func__);
        return 0;
    }
    // Another host's beacon says nothing about the paths between this host's sub-groups, so it
    // leaves the counters alone.
    if (memcmp(f + KR_BEACON_UUID_OFF, uuid, KR_BEACON_UUID_SIZE) != 0) {
        // One byte longer than the field, so the copy is terminated even if the received bytes
        // hold no NUL.
        char theirs[KR_BEACON_UUID_SIZE + 1] = {};
        memcpy(theirs, f + KR_BEACON_UUID_OFF, KR_BEACON_UUID_SIZE);
        NST_TRACE("Received a beacon packet of different host with uuid [%s]\n", theirs);
        NST_TRACE("local host is with uuid [%s]\n", uuid);
        return 1;
    }
    uint32_t receiver = ctx->orig_src_ltl;
    uint32_t rx_pc = ctx->src_ltl;
    NST_TRACE("Recieved a beacon packet with seq_no %d and pc_ltl %d from %d on %d(pc: %d)\n", (int)seq, (int)sent_pc,
              (int)sender, (int)receiver, (int)rx_pc);
    if (sent_pc != rx_pc) {
        NST_TRACE("Dropping a beacon packet received on port-channel ltl %d which was actually sent by different "
                  "port-channel ltl %d. Configuration problem!\n",
                  (int)rx_pc, (int)sent_pc);
        return 1;
    }
    if (receiver == sender) {
        NST_ERR("NST_BEACON_PACKET_SEQ_ERROR %s Dropping a beacon packet rcvd from %d on its own ltl\n", __func__,
                (int)sender);
        return 1;
    }
    uint32_t now = kr_word_get(kr_beacon_seq);
    // Sequence numbers wrap after 1500: a beacon of the last two ticks is current.
    uint32_t age = (now + KR_BEACON_SEQ_MAX + 1 - seq % (KR_BEACON_SEQ_MAX + 1)) % (KR_BEACON_SEQ_MAX + 1);
    if (seq > KR_BEACON_SEQ_MAX || age > 2) {
        NST_ERR("NST_PORT_INFO_ERR %s: Rcvd a beacon pkt older than present seq number, old: [%d], present [%d]\n",
                __func__, (int)seq, (int)now);
        return 1;
    }
    kr_port_entry_t *s = sender <= KR_MAX_LTL ? in_use(sender) : nullptr;
    if (s == nullptr) {
        NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info from ltl %d of received beacon packet\n", __func__,
                (int)sender);
        return 0;
    }
    kr_port_entry_t *r = receiver <= KR_MAX_LTL ? in_use(receiver) : nullptr;
    if (r == nullptr) {
        NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for ltl %d\n", __func__, (int)receiver);
        return 0;
    }
    kr_port_entry_t *pc = rx_pc <= KR_MAX_LTL ? in_use(rx_pc) : nullptr;
    if (pc == nullptr) {
        NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for pc ltl %d\n", __func__, (int)rx_pc);
        return 0;
    }
    if (pc->pc_entry_index >= KR_MAX_PC) {
        NST_ERR("NST_PC_INFO_ERR %s Could not retrieve port channel entry for ltl %d using %d\n", __func__, (int)rx_pc,
                (int)pc->pc_entry_index);
        return 0;
    }
    uint32_t ssg = kr_word_get(s->sub_grp_id), rsg = kr_word_get(r->sub_grp_id);
    // Both ids index beacon_miss below, so they must be in range before use.
    if (ssg >= KR_PC_MAX_SUB_GROUPS || rsg >= KR_PC_MAX_SUB_GROUPS) {
        NST_ERR("NST_PC_SG_ID_ERROR %s src_sg_id/dst_sg_id out of bounds\n", __func__);
        return 0;
    }
    if (ssg == rsg) {
        NST_TRACE("%s Dropping a beacon packet sent and recieved on same sub-group %d\n", __func__, (int)ssg);
        return 1;
    }
    NST_TRACE("%s Received beacon packet from sub-group %d on sub-group %d\n", __func__, (int)ssg, (int)rsg);
    // The row is the sending sub-group and the column the receiving one. Only this direction is
    // zeroed, so a path that works one way still ages in the other.
    kr_word_set(kr_portchannel_table[pc->pc_entry_index].beacon_miss[ssg][rsg], 0);
    return 1;
}
