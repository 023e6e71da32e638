// Sub-group pinning: an uplink's sub-group, a virtual port's pinned and
// backup pinned sub-groups, and the MAC-pinning release, which the supervisor
// sends for all uplinks of a port channel in one message and which is done
// once, at the message's last entry, by rebuilding the channel's sub-group
// membership in the data path.
#include <cstring>

#include "krdov_cache.h"
#include "krpc_mbr_cache.h"
#include "krport_link_cache.h"
#include "krportagent.h"

namespace {

constexpr uint32_t OP_SET_SGID = 251, OP_PCE_INDEX = 255, OP_SET_PINNED = 602, OP_SGID_MEMBERS = 603;
// Valid sub-groups are 0 to 31, so 32 serves as "none". The 8 logged slots are the pinned
// sub-group and its 7 backups.
constexpr uint32_t SUB_GROUPS = 32, NO_SUB_GROUP = 32, PINNED_SLOTS = 32, LOGGED_SLOTS = 8, BACKUP_SLOTS = 7;
constexpr uint32_t MEMBERS = 8;
constexpr uint32_t REC_FLAGS = 0, REC_MEMBERS = 128, REC_LEN = 1280;
// The record holds 32 flags of 4 bytes, then 32 rows of 8 member LTLs, then 128 more bytes: 128 +
// 1024 + 128 = 1280.
static_assert(REC_MEMBERS + SUB_GROUPS * MEMBERS * 4 + 128 == REC_LEN);

int dpa_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count = nullptr)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, count);
}

int set_sgid(uint32_t ltl, uint32_t sgid)
{
    uint8_t b[4];
    kr_put_le32(b, sgid);
    return dpa_call(OP_SET_SGID, ltl, 2, b, sizeof b);
}

// Operation 602 takes the 32 slots as its counted part.
void set_pinned(uint32_t ltl, const uint32_t slots[PINNED_SLOTS])
{
    uint8_t b[PINNED_SLOTS * 4];
    for (uint32_t i = 0; i < PINNED_SLOTS; i++) kr_put_le32(b + 4 * i, slots[i]);
    uint32_t count = sizeof b;
    // The size argument is 0 because the length, 32 * 4 = 128 bytes, travels through the count
    // pointer.
    dpa_call(OP_SET_PINNED, ltl, 6, b, 0, &count);
}

// Every slot starts as "none" before the cached values are read over it. The commands replace only
// some of the slots but write back all 32, so the rest must hold their present values.
void read_slots(mts_msg_t *msg, uint32_t ltl, uint32_t slots[PINNED_SLOTS])
{
    for (uint32_t i = 0; i < PINNED_SLOTS; i++) slots[i] = NO_SUB_GROUP;
    kr_get_port_pinned_sub_grp_id_cache(msg, ltl, slots);
}

// The release's work at the message's last entry.
void process_mbr_sgid_change_batch(mts_msg_t *msg, const kr_port_entry_info_t *pairs, uint32_t num_entries)
{
    const char *fn = "kr_process_mbr_sgid_change_batch";
    PORT_LOG(KR_LVL_DEBUG, "Invoked %s\n", fn);
    // A batch needs at least two entries; with fewer, neither the cache nor the data path is
    // changed.
    if (num_entries <= 1) {
        PORT_LOG(KR_LVL_LOG, "DPA_INVALID_ARG %s: Invalid args\n", fn);
        return;
    }
    kr_pc_cache_entry_t pc;
    memset(&pc, 0, sizeof pc);
    uint8_t rec[REC_LEN] = {};
    PORT_LOG(KR_LVL_DEBUG, "%s: Program SGIDs\n", fn);

    // 'programmed' records that at least one port's sub-group was accepted by the cache, and
    // 'found' that the port channel is known. The membership table is written only if both hold.
    bool programmed = false, found = false;
    for (uint32_t i = 0; i < num_entries; i++) {
        const kr_port_entry_info_t &p = pairs[i];
        // An LTL of 0 marks an entry without a port.
        if (p.ltl == 0) continue;
        if (kr_update_port_sgid_cache(msg, p.ltl, p.sgid) == 0) {
            set_sgid(p.ltl, p.sgid);
            programmed = true;
        }
        // The entries belong to one port channel, so the first member found supplies it. The loop
        // still goes on, because the remaining ports need their sub-groups set.
        if (found) continue;
        if (kr_get_pc_info_for_mbr_cache(msg, p.ltl, &pc) != 0) {
            PORT_LOG(KR_LVL_DEBUG, "%s: Did not get PC info for mbr ltl %u\n", fn, (unsigned)p.ltl);
        } else {
            PORT_LOG(KR_LVL_DEBUG, "%s: Found PC info for mbr ltl %u\n", fn, (unsigned)p.ltl);
            found = true;
        }
    }
    // The ports' own sub-groups have already been set above; only the channel's table has nothing
    // to be built from.
    if (!found) {
        PORT_LOG(KR_LVL_INFO, "%s: Ports are not PC members yet\n", fn);
        return;
    }

    PORT_LOG(KR_LVL_DEBUG, "%s: Build new PC mbr array\n", fn);
    for (uint32_t i = 0; i < num_entries; i++) {
        const kr_port_entry_info_t &p = pairs[i];
        // 32 is none; a larger one from the supervisor has no row either.
        if (p.ltl == 0 || p.sgid >= SUB_GROUPS) continue;
        PORT_LOG(KR_LVL_DEBUG, "%s: Check if mbr ltl %u is present in cache\n", fn, (unsigned)p.ltl);
        uint32_t current = NO_SUB_GROUP;
        // 'current' stays at 32 when the port is not a cached member, and the port is then left
        // out of the new table.
        kr_pc_cache_get_mbr_sgid(&pc, p.ltl, &current);
        if (current == NO_SUB_GROUP) continue;
        PORT_LOG(KR_LVL_DEBUG, "%s: Found mbr ltl %u with curr sgid %u\n", fn, (unsigned)p.ltl, (unsigned)current);
        // For sub-group 3 the flag is at byte 12 and the row covers bytes 224 to 255. All 8 member
        // slots of the row get the same LTL, so if two ports name one sub-group, the later one
        // replaces the earlier.
        kr_put_le32(rec + REC_FLAGS + 4 * p.sgid, 1);
        for (uint32_t m = 0; m < MEMBERS; m++) kr_put_le32(rec + REC_MEMBERS + 4 * (MEMBERS * p.sgid + m), p.ltl);
        PORT_LOG(KR_LVL_DEBUG, "%s: Added mbr ltl %u sgid %u to new PC mbr array\n", fn, (unsigned)p.ltl,
                 (unsigned)p.sgid);
        if (current != p.sgid) {
            PORT_LOG(KR_LVL_DEBUG, "%s: PC cache update for mbr ltl %u old sgid %u new sgid %u\n", fn, (unsigned)p.ltl,
                     (unsigned)current, (unsigned)p.sgid);
            if (kr_pc_cfg_cache_update_sub_grp_mbrs(msg, p.ltl, current, p.sgid) != 0) {
                PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Error updating cache for mbr ltl %u\n", fn, (unsigned)p.ltl);
                // Gives up before the table is written, so the data path keeps its old membership;
                // cache changes made for earlier ports remain.
                return;
            }
        }
    }
    if (!programmed) return;

    uint8_t idx[4] = {};
    // The table is addressed by an index that the data path derives from the channel number, not
    // by the channel number or its LTL.
    if (dpa_call(OP_PCE_INDEX, pc.channel, 1, idx, sizeof idx) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Retrieving pce_idx from channel number %d failed\n", fn,
                 (int)pc.channel);
        return;
    }
    const uint32_t pce_idx = kr_get_le32(idx);
    PORT_LOG(KR_LVL_DEBUG, "%s: Set PC table for PC ltl %u chan %u pce idx %u\n", fn, (unsigned)pc.ltl,
             (unsigned)pc.channel, (unsigned)pce_idx);
    // Sends the whole record, so sub-groups that no port of this message claimed go out with a
    // flag of 0 and an empty row.
    if (dpa_call(OP_SGID_MEMBERS, pce_idx, 2, rec, sizeof rec) != 0)
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Failed to update PC membership\n", fn);
}

}  // namespace

// The cache item points at the by-value parameter and is valid only during the call. Callers write
// the sub-group to the data path only when this returns 0.
int kr_update_port_sgid_cache(mts_msg_t *msg, uint32_t ltl, uint32_t sgid)
{
    kr_cfg_spec_t item = {};
    item.msg = msg;
    item.ltl_or_vlan = ltl;
    item.cfg_type = KR_CFG_TYPE_INTF;
    item.sub_type = KR_INTF_SUB_SGID;
    item.value = &sgid;
    int rc = kr_dov_cache_update(&item);
    PORT_LOG(KR_LVL_DEBUG, "After cache update: ltl %u sgid %u retval %u\n", (unsigned)ltl, (unsigned)sgid,
             (unsigned)rc);
    return rc;
}

// 'slots' must hold the full set of 32, as both callers pass it, although only the first 8 are
// logged.
int kr_update_port_pinned_sgid_cache(mts_msg_t *msg, uint32_t ltl, uint32_t *slots)
{
    kr_cfg_spec_t item = {};
    item.msg = msg;
    item.ltl_or_vlan = ltl;
    item.cfg_type = KR_CFG_TYPE_INTF;
    item.sub_type = KR_INTF_SUB_PINNED_SGID;
    item.value = slots;
    int rc = kr_dov_cache_update(&item);
    PORT_LOG(KR_LVL_DEBUG, "After cache update: ltl %u retval %u\n", (unsigned)ltl, (unsigned)rc);
    for (uint32_t i = 0; i < LOGGED_SLOTS; i++)
        PORT_LOG(KR_LVL_DEBUG, "Pinned SGID %u = %u\n", (unsigned)i, (unsigned)slots[i]);
    return rc;
}

// Slot 0 holds the pinned sub-group and slots 1 to 7 the backups; each of the two commands keeps
// the other's slots. The data path is written only after the cache has accepted the change.
void kr_port_cfg_sgid_cmd(mts_msg_t *msg, rix_agents_port_cmd_intf_entry_t *entry, uint32_t ltl,
                          const rix_agents_port_cmd_t *c, kr_port_entry_info_t *entry_info, uint32_t entry_index,
                          uint32_t num_entries)
{
    const char *fn = "kr_port_cfg_interface";
    if (c == nullptr || entry == nullptr) return;
    const uint32_t value = kr_port_cmd_value(c);
    const unsigned if_index = (unsigned)entry->if_index;
    uint32_t slots[PINNED_SLOTS];
    switch (c->cmd) {
    case RIX_PORT_CMD_SUB_GRP_ID:
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, RIX_PORT_CMD_SUB_GRP_ID sgid=%u\n", fn, if_index, (unsigned)value);
        if (kr_update_port_sgid_cache(msg, ltl, value) == 0) set_sgid(ltl, value);
        break;
    case RIX_PORT_CMD_PINNED_SUB_GRP_ID:
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, RIX_PORT_CMD_PINNED_SUB_GRP_ID pinned sgid=%u\n", fn, if_index,
                 (unsigned)value);
        read_slots(msg, ltl, slots);
        // Replaces the pinned sub-group alone; the backups just read from the cache go back
        // unchanged.
        slots[0] = value;
        if (kr_update_port_pinned_sgid_cache(msg, ltl, slots) == 0) set_pinned(ltl, slots);
        break;
    case RIX_PORT_CMD_BKUP_PINNED_SGIDS: {
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, RIX_PORT_CMD_BKUP_PINNED_SGIDS\n", fn, if_index);
        const uint8_t *backup = c->param;   // rix_agents_bkup_pin_cfg_t: one byte per backup sub-group
        for (uint32_t i = 0; i < BACKUP_SLOTS; i++)
            PORT_LOG(KR_LVL_DEBUG, "Backup pinned SGID %u = %u\n", (unsigned)i, (unsigned)backup[i]);
        read_slots(msg, ltl, slots);
        // Shifted by one to spare slot 0: backup[0] goes to slot 1 and backup[6] to slot 7.
        for (uint32_t i = 0; i < BACKUP_SLOTS; i++) slots[i + 1] = backup[i];
        if (kr_update_port_pinned_sgid_cache(msg, ltl, slots) == 0) {
            for (uint32_t i = 0; i < LOGGED_SLOTS; i++)
                PORT_LOG(KR_LVL_DEBUG, "Before DP updt, Pinned SGID %u = %u\n", (unsigned)i, (unsigned)slots[i]);
            set_pinned(ltl, slots);
        }
        break;
    }
    case RIX_PORT_CMD_SGID_MAC_PIN_REL:
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, RIX_PORT_CMD_SGID_MAC_PIN_REL sgid=%u\n", fn, if_index,
                 (unsigned)value);
        // The array is the caller's, must have num_entries elements and must persist over the
        // calls for one message, since it collects the pairs until the last one.
        if (entry_info == nullptr || entry_index >= num_entries) return;
        entry_info[entry_index] = {ltl, value};
        // With 4 entries, indexes 0 to 2 only store their pair and index 3 runs the batch over all
        // four. The entries must therefore be handled in order, and the last one has to carry this
        // command.
        if (entry_index != num_entries - 1) {
            PORT_LOG(KR_LVL_DEBUG, "%s: [DEFERRED PROC] if_index 0x%x ltl %u, RIX_PORT_CMD_SGID_MAC_PIN_REL sgid=%u\n", fn,
                     if_index, (unsigned)ltl, (unsigned)value);
            return;
        }
        PORT_LOG(KR_LVL_DEBUG, "%s: [Last interface] if_index 0x%x ltl %u, RIX_PORT_CMD_SGID_MAC_PIN_REL sgid=%u\n", fn,
                 if_index, (unsigned)ltl, (unsigned)value);
        process_mbr_sgid_change_batch(msg, entry_info, num_entries);
        break;
    default: break;
    }
}
