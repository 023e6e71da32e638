// Sub-group pinning of virtual ports: the one entry point that moves a port
// and its counters, the two choices of a sub-group, and the operations on a
// port's preference list.
#include "krpc_pinning.h"

#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"
#include "krport_macmove.h"
#include "krportchannel.h"
#include "rq9v.h"

// Moves virtual ports between the sub-groups of a port channel and keeps each sub-group's counters
// in step with the ports pinned to it. Pin changes here all go through
// kr_update_pinned_sub_group_id, which lowers the old counters, stores the new number and raises
// the new counters under the channel's write lock. The least-loaded choice and the unpinning from
// a channel hold that lock already and tell it so; the operations on a port let it take the lock
// itself. A port's preference list is only stored data until a set operation or a channel-wide
// pass finds an entry in it that can be used.
#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)

namespace {

// The index of the channel on 'pc_ltl' when its port is in use and records
// an entry 0 to 7, else KR_MAX_PC.
uint32_t channel_index(uint32_t pc_ltl)
{
    if (!kr_ltl_is_pc(pc_ltl)) return KR_MAX_PC;
    const kr_port_entry_t *pc = kr_get_valid_port_entry(pc_ltl);
    // The index is range-checked here because callers use it directly on the channel table and the
    // lock table; KR_MAX_PC is the one "no channel" answer they test for.
    if (pc == nullptr || pc->pc_entry_index >= KR_MAX_PC) return KR_MAX_PC;
    return pc->pc_entry_index;
}

void channel_write_lock(uint32_t index)
{
    // The lock is taken before the count goes up and released before it goes down, with the same
    // amount each way, so a return path that skips the unlock leaves both the lock held and the
    // count too high.
    vmk_SpinlockWriteLock(kr_portchannel_table_lock[index]);
    wyr_platform_incr_rq9_lock_count(1, "kr_get_pc_entry_wlock", __LINE__);
}

void channel_write_unlock(uint32_t index)
{
    vmk_SpinlockWriteUnlock(kr_portchannel_table_lock[index]);
    wyr_platform_incr_rq9_lock_count(-1, "kr_rel_pc_entry_wlock", __LINE__);
}

// One flag is enough to be special, and a port with several flags is still one special port.
bool is_special(const kr_port_entry_t *e) { return e->vmotion_if != 0 || e->l2lisp_if != 0 || e->l3_vnservice_if != 0; }

bool sg_has_members(const kr_portchannel_entry_t *pce, uint32_t sg)
{
    // The range test comes first, so a preference value or KR_NO_SUB_GROUP can be passed in
    // without being checked by the caller.
    return sg < KR_PC_MAX_SUB_GROUPS && kr_word_get(pce->num_ports[sg]) != 0;
}

bool sg_inactive(const kr_portchannel_entry_t *pce, uint32_t sg)
{
    return sg < KR_PC_MAX_SUB_GROUPS && kr_word_get(pce->sg_inactive[sg]) != 0;
}

bool sg_usable(const kr_portchannel_entry_t *pce, uint32_t sg) { return sg_has_members(pce, sg) && !sg_inactive(pce, sg); }

// Takes one from a counter, which stays at 0 with the message when it is.
void counter_down(uint32_t &counter, const char *message)
{
    // The message is also the format string, so it needs exactly one integer conversion for the
    // value.
    uint32_t v = kr_word_get(counter);
    if (v == 0) {
        PT_ERR(message, v);
        return;
    }
    kr_word_set(counter, v - 1);
}

void counter_up(uint32_t &counter) { kr_word_set(counter, kr_word_get(counter) + 1); }

// The old sub-group loses the port, by kind.
void unpin_counters(kr_portchannel_entry_t *pce, const kr_port_entry_t *e, uint32_t sg)
{
    // This counter has no test for 0, unlike the ones below, so the caller must have seen it
    // nonzero under the same lock; at 0 it would wrap to the largest 32-bit value.
    kr_word_set(pce->num_pinned[sg], kr_word_get(pce->num_pinned[sg]) - 1);
    // The flags as they are now decide which counters fall. They have to be the same as when the
    // port was pinned, or the counts by kind drift away from the ports really there.
    if (e->vmotion_if != 0) counter_down(pce->num_vmotion[sg], "PORTTABLE_INV_SG_DATA num_vmotion %d ");
    if (e->l2lisp_if != 0) counter_down(pce->num_l2lisp[sg], "PORTTABLE_INV_SG_DATA num_l2lisp %d ");
    if (e->l3_vnservice_if != 0) counter_down(pce->num_l3vnservice[sg], "PORTTABLE_INV_SG_DATA num_l3vnservice %d");
    if (is_special(e)) counter_down(pce->num_special[sg], "PORTTABLE_INV_SG_DATA num_special %d ");
}

void pin_counters(kr_portchannel_entry_t *pce, const kr_port_entry_t *e, uint32_t sg)
{
    // Mirrors unpin_counters. A port with the vmotion and l2lisp flags adds one each to
    // num_pinned, num_vmotion and num_l2lisp, and a single one to num_special.
    counter_up(pce->num_pinned[sg]);
    if (e->vmotion_if != 0) counter_up(pce->num_vmotion[sg]);
    if (e->l2lisp_if != 0) counter_up(pce->num_l2lisp[sg]);
    if (e->l3_vnservice_if != 0) counter_up(pce->num_l3vnservice[sg]);
    if (is_special(e)) counter_up(pce->num_special[sg]);
}

// Serves as the starting minimum of the searches and as the pin count from which the limit message
// is logged.
constexpr uint32_t kNoCount = 512;
// The agent's control port: its sub-group carries the channel's broadcasts.
constexpr uint32_t kControlLtl = 10;

// The least of the sub-group's counters of the port's flags, at most 512.
uint32_t special_count(const kr_portchannel_entry_t *pce, const kr_port_entry_t *e, uint32_t sg)
{
    // With both vmotion and l2lisp set, and counts of 3 and 1 in this sub-group, the result is 1.
    // Counters of flags the port lacks are ignored.
    uint32_t m = kNoCount;
    if (e->vmotion_if != 0 && kr_word_get(pce->num_vmotion[sg]) < m) m = kr_word_get(pce->num_vmotion[sg]);
    if (e->l2lisp_if != 0 && kr_word_get(pce->num_l2lisp[sg]) < m) m = kr_word_get(pce->num_l2lisp[sg]);
    if (e->l3_vnservice_if != 0 && kr_word_get(pce->num_l3vnservice[sg]) < m)
        m = kr_word_get(pce->num_l3vnservice[sg]);
    return m;
}

// The in-use entry of a port operation, or null with '*rc' 4.
kr_port_entry_t *op_port(uint32_t ltl, int *rc)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    *rc = e != nullptr ? KR_DPA_STATUS_OK : KR_DPA_STATUS_NO_ENTRY;
    return e;
}

}  // namespace

// ---- One port ---------------------------------------------------------------------------------------------

int kr_update_pinned_sub_group_id(kr_port_entry_t *entry, uint32_t sgid, uint32_t take_lock)
{
    // KR_NO_SUB_GROUP itself passes the test: it is the request to unpin.
    if (sgid > KR_NO_SUB_GROUP || entry == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: sgid %u ", __func__, sgid);
        return -1;
    }
    uint32_t pc_ltl = kr_word_get(entry->pc_ltl_used);
    uint32_t old = kr_word_get(entry->pinned_sub_grp_id);
    uint32_t index = channel_index(pc_ltl);
    // Without a channel there are no counters to adjust, so the port's pin is left as it was and
    // the caller gets -1.
    if (index >= KR_MAX_PC) {
        PT_TRACE("ltl %d has invalid pc_ltl_used %d old_sgid %d new_sgid %d", entry->ltl, pc_ltl, old, sgid);
        return -1;
    }
    kr_portchannel_entry_t *pce = &kr_portchannel_table[index];
    // A caller that passes 0 must already hold this channel's write lock.
    if (take_lock) channel_write_lock(index);
    // Read again because another thread may have moved the port before the lock was gained;
    // counters lowered for a stale number would belong to the wrong sub-group.
    old = kr_word_get(entry->pinned_sub_grp_id);
    PT_TRACE("ltl %u old_sgid: %u new_sgid: %u", entry->ltl, old, sgid);
    // Repeating a pin is a success that touches no counter and sends no MAC move.
    if (old == sgid) {
        if (take_lock) channel_write_unlock(index);
        return 0;
    }
    // A sub-group number from outside the table pins nothing that can be counted.
    if (old < KR_PC_MAX_SUB_GROUPS && kr_word_get(pce->num_pinned[old]) != 0) {
        unpin_counters(pce, entry, old);
        PT_TRACE("pc ltl: %u #ports pinned to old SG %u = %u", pc_ltl, old, kr_word_get(pce->num_pinned[old]));
    }
    // Stored between the two counter steps and under the lock, so that whoever holds the lock next
    // sees a number that agrees with the counters.
    kr_word_set(entry->pinned_sub_grp_id, sgid);
    if (sgid != KR_NO_SUB_GROUP) {
        pin_counters(pce, entry, sgid);
        PT_TRACE("pc ltl: %u #ports pinned to new SG %u = %u", pc_ltl, sgid, kr_word_get(pce->num_pinned[sgid]));
    }
    PT_TRACE("pinned sgid: %u", sgid);
    if (take_lock) channel_write_unlock(index);

    if (sgid != KR_NO_SUB_GROUP) {
        // Sent only after the lock is released. With take_lock 0 the caller still holds it, so the
        // caller has to send the move itself once it has let go.
        if (take_lock) kr_send_post_sgid_chg_mac_move(entry, kr_get_ltl_port_entry(pc_ltl));
        if (entry->ltl == kControlLtl && !sg_inactive(pce, sgid)) {
            kr_word_set(pce->bcast_sgid, sgid);
            PT_TRACE("%s: Set bcast_sgid to %u in pc ltl %d", __func__, sgid, pc_ltl);
        }
    }
    return 0;
}

void kr_unpin_from_channel(kr_port_entry_t *entry)
{
    if (entry == nullptr) return;
    uint32_t pc_ltl = kr_word_get(entry->pc_ltl_used);
    uint32_t index = channel_index(pc_ltl);
    // A port whose channel cannot be resolved has no counters to give back; only its link is
    // cleared.
    if (index >= KR_MAX_PC) {
        kr_word_set(entry->pc_ltl_used, 0);
        return;
    }
    channel_write_lock(index);
    // The port may have left this channel while the lock was awaited, and then nothing here is its
    // to undo.
    if (kr_word_get(entry->pc_ltl_used) == pc_ltl) {
        // Must come before the link is cleared, because the update finds the channel's counters
        // through pc_ltl_used.
        kr_update_pinned_sub_group_id(entry, KR_NO_SUB_GROUP, 0);
        kr_word_set(entry->pc_ltl_used, 0);
    }
    channel_write_unlock(index);
}

int kr_get_avail_sgid_and_update(uint32_t pc_ltl, kr_port_entry_t *entry)
{
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: NULL arg", __func__);
        return -1;
    }
    // A port that uses no channel has nothing to choose, which counts as success and not as an
    // error.
    if (channel_index(kr_word_get(entry->pc_ltl_used)) >= KR_MAX_PC) return 0;
    uint32_t index = channel_index(pc_ltl);
    if (index >= KR_MAX_PC) {
        PT_ERR("PORTTABLE_NO_PC_SG No SG found for PC %u", pc_ltl);
        PT_ERR("PORTTABLE_NO_PC_SG LTL %u: No SGID found!", entry->ltl);
        return -1;
    }
    kr_portchannel_entry_t *pce = &kr_portchannel_table[index];
    const bool special = is_special(entry);

    channel_write_lock(index);
    // A port the channel's clean-up took out meanwhile stays out.
    if (kr_word_get(entry->pc_ltl_used) != pc_ltl) {
        channel_write_unlock(index);
        return 0;
    }
    // Choice and pin happen in one hold of the lock, so two ports choosing at once cannot both act
    // on the same counts.
    uint32_t best = KR_NO_SUB_GROUP, best_count = kNoCount, best_special = kNoCount;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        uint32_t pinned = kr_word_get(pce->num_pinned[sg]);
        PT_TRACE("Cand SG - sgid %u pnics %u num_pinned %u", sg, kr_word_get(pce->num_ports[sg]), pinned);
        if (!sg_usable(pce, sg)) continue;
        if (!special) {
            // The strict comparison gives ties to the lower number: with 5, 2 and 2 ports pinned
            // in usable sub-groups 0, 1 and 2, the choice is 1.
            if (best == KR_NO_SUB_GROUP || pinned < best_count) {
                best = sg;
                best_count = pinned;
            }
            continue;
        }
        uint32_t m = special_count(pce, entry, sg);
        uint32_t s = kr_word_get(pce->num_special[sg]);
        // Either measure alone is enough to replace the best so far. If sub-group 0 has m 1 and s
        // 4, and sub-group 1 has m 2 and s 3, then 1 wins on s, and both remembered values become
        // those of 1.
        if (best == KR_NO_SUB_GROUP || m < best_count || s < best_special) {
            best = sg;
            best_count = m;
            best_special = s;
        }
    }
    if (best == KR_NO_SUB_GROUP) {
        PT_ERR("PORTTABLE_NO_PC_SG No SG found for PC %u", pc_ltl);
        PT_ERR("PORTTABLE_NO_PC_SG LTL %u: No SGID found!", entry->ltl);
        channel_write_unlock(index);
        return -1;
    }
    PT_TRACE("pc ltl %u: found subgrp %u with min #ports %u", pc_ltl, best, best_count);
    // Reaching the limit is only reported; the port is pinned all the same.
    if (best_count >= kNoCount)
        PT_ERR("PORTTABLE_MAX_SG_PIN_LIMIT pc_ltl %u: NumVethsPinned %u for all SGs", pc_ltl, best_count);
    int rc = kr_update_pinned_sub_group_id(entry, best, 0);
    channel_write_unlock(index);
    // The update ran with take_lock 0 and so sent no move. This follows every result but -1,
    // including a choice equal to the present sub-group.
    if (rc != -1) kr_send_post_sgid_chg_mac_move(entry, kr_get_ltl_port_entry(pc_ltl));
    return rc;
}

int kr_get_avail_pinned_dov_sgid(kr_port_entry_t *entry, kr_portchannel_entry_t *pce, uint32_t *sgid)
{
    if (entry == nullptr || pce == nullptr || sgid == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Invalid args", __func__);
        return -1;
    }
    *sgid = KR_NO_SUB_GROUP;
    // Slot order is the order of preference: with 3 then 1 in the list and no members in 3, the
    // answer is 1. No lock is taken, so the answer can be out of date by the time it is used.
    for (uint32_t slot = 0; slot < KR_PINNED_SGIDS_CONSULTED; slot++) {
        uint32_t v = kr_word_get(entry->pinned_sgids_dov[slot]);
        PT_TRACE("%s: ltl %u dov sgid %u = %u", __func__, entry->ltl, slot, v);
        if (!sg_has_members(pce, v)) continue;
        // An inactive sub-group that still has members is accepted unless kr_split_action is 2,
        // which is looser than sg_usable.
        if (sg_inactive(pce, v) && kr_word_get(kr_split_action) == 2) continue;
        *sgid = v;
        PT_TRACE("Found available sgid: %u", v);
        return 0;
    }
    return -1;
}

int kr_clear_pinned_sgid(uint32_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    // The result is dropped, so the OK below says that the port is in use, not that a pin was
    // removed.
    kr_update_pinned_sub_group_id(entry, KR_NO_SUB_GROUP, 1);
    return KR_DPA_STATUS_OK;
}

// ---- Operations on a port -------------------------------------------------------------------------------------

int kr_set_port_pinned_sgids_dov(uint32_t ltl, const void *buf, uint32_t *count)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Invalid args", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    uint32_t size = count != nullptr ? *count : 0;
    PT_TRACE("Recvd data sz = %u", size);
    // Only the bytes the call carries are read: a short list has fewer slots.
    uint32_t readable = size / 4 < KR_PINNED_SGIDS_CONSULTED ? size / 4 : KR_PINNED_SGIDS_CONSULTED;
    bool bad = false;
    uint32_t bad_value = 0;
    for (uint32_t slot = 0; slot < readable; slot++) {
        uint32_t v = kr_get_le32(in + 4 * slot);
        PT_TRACE("SGID %u from DOV: %u", slot, v);
        // KR_NO_SUB_GROUP is a legal entry and marks an empty slot. The values are judged before
        // the port is looked up, so a bad value gives BAD_ARG even for a port not in use.
        if (v > KR_NO_SUB_GROUP) {
            bad = true;
            bad_value = v;
        }
    }
    if (bad) {
        PT_ERR("PORTTABLE_INV_PC_SGID Invalid SGID %u recvd", bad_value);
        return KR_DPA_STATUS_BAD_ARG;
    }
    int rc;
    kr_port_entry_t *entry = op_port(ltl, &rc);
    if (entry == nullptr) return rc;
    // The exact size is what allows the loop below to read every slot from the buffer; nothing has
    // been stored before this point.
    if (size != KR_PINNED_SGIDS_SIZE) {
        PT_ERR("PORTTABLE_INV_PORT_DATA Received data sz %u, expect %lu", size, (unsigned long)KR_PINNED_SGIDS_SIZE);
        return KR_DPA_STATUS_BAD_ARG;
    }
    for (uint32_t slot = 0; slot < KR_PC_MAX_SUB_GROUPS; slot++)
        kr_word_set(entry->pinned_sgids_dov[slot], kr_get_le32(in + 4 * slot));

    uint32_t effective = KR_NO_SUB_GROUP;
    uint32_t index = channel_index(kr_word_get(entry->pc_ltl_used));
    if (index < KR_MAX_PC) {
        const kr_portchannel_entry_t *pce = &kr_portchannel_table[index];
        for (uint32_t slot = 0; slot < KR_PINNED_SGIDS_CONSULTED; slot++) {
            uint32_t v = kr_word_get(entry->pinned_sgids_dov[slot]);
            if (sg_usable(pce, v)) {
                effective = v;
                break;
            }
        }
    }
    PT_TRACE("Effective SGID = %u", effective);
    // When no preference can be used now, the present pin stays and the stored list waits for a
    // later pass over the channel.
    if (effective != KR_NO_SUB_GROUP) {
        kr_update_pinned_sub_group_id(entry, effective, 1);
        PT_TRACE("[%s: %u] Setting pinned SGID = %u for ltl %u", __func__, (unsigned)__LINE__, effective, ltl);
    }
    return KR_DPA_STATUS_OK;
}

int kr_get_port_pinned_sgids_dov(uint32_t ltl, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) return KR_DPA_STATUS_BAD_ARG;
    int rc;
    kr_port_entry_t *entry = op_port(ltl, &rc);
    if (entry == nullptr) return rc;
    // On entry the count is the room in the buffer, on success the bytes written; too little room
    // leaves both untouched.
    if (*count < KR_PINNED_SGIDS_SIZE) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (uint32_t slot = 0; slot < KR_PC_MAX_SUB_GROUPS; slot++)
        kr_put_le32(out + 4 * slot, kr_word_get(entry->pinned_sgids_dov[slot]));
    *count = KR_PINNED_SGIDS_SIZE;
    return KR_DPA_STATUS_OK;
}

int kr_set_port_pinned_sub_grp_id(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t value = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (value > KR_NO_SUB_GROUP) return KR_DPA_STATUS_BAD_ARG;
    int rc;
    kr_port_entry_t *entry = op_port(ltl, &rc);
    if (entry == nullptr) return rc;
    PT_TRACE("SGID from DOV = %u", value);
    // Only the first slot is replaced, and it is stored even when the sub-group cannot be used at
    // the moment.
    kr_word_set(entry->pinned_sgids_dov[0], value);
    // Clearing the preference does not unpin: KR_NO_SUB_GROUP falls back to the present pin, for
    // which the update finds nothing to change.
    uint32_t effective = value != KR_NO_SUB_GROUP ? value : kr_word_get(entry->pinned_sub_grp_id);
    PT_TRACE("Effective SGID = %u", effective);
    uint32_t index = channel_index(kr_word_get(entry->pc_ltl_used));
    if (index < KR_MAX_PC && effective != KR_NO_SUB_GROUP && sg_usable(&kr_portchannel_table[index], effective)) {
        kr_update_pinned_sub_group_id(entry, effective, 1);
        PT_TRACE("[%s: %u] Setting pinned SGID = %u for ltl %u", __func__, (unsigned)__LINE__, effective, ltl);
    }
    return KR_DPA_STATUS_OK;
}

int kr_port_agent_cleanup(uint32_t, const void *)
{
    uint8_t next[4];
    // All ones starts the walk, and each port found becomes the next cursor. It is advanced before
    // the entry is tested, so skipping a port cannot repeat it.
    uint32_t ltl = 0xFFFFFFFF;
    while (kr_get_next_valid_port(ltl, next) == KR_DPA_STATUS_OK) {
        ltl = kr_get_le32(next);
        kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
        if (entry == nullptr) continue;
        if (entry->cp_info.veth_pinning != 0) {
            uint8_t off[4];
            kr_put_le32(off, 0);
            kr_set_port_veth_to_phys_pinning(ltl, off);
        }
        bool any = false;
        for (uint32_t slot = 0; slot < KR_PC_MAX_SUB_GROUPS; slot++)
            if (kr_word_get(entry->pinned_sgids_dov[slot]) != KR_NO_SUB_GROUP) any = true;
        if (any) {
            uint8_t none[4];
            kr_put_le32(none, KR_NO_SUB_GROUP);
            kr_set_port_pinned_sub_grp_id(ltl, none);
        }
    }
    return KR_DPA_STATUS_OK;
}

int kr_set_port_repin_veth_to_phys_pinning(uint32_t pc_ltl, const void *)
{
    // Changes no pin; the request is traced and reported as successful.
    PT_TRACE("%s: kriscsi: PC LTL %d", __func__, pc_ltl);
    return KR_DPA_STATUS_OK;
}
