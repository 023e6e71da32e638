// The port-channel table's operations and the ports' channel fields.
#include "krportchannel.h"

#include "kr_bytes.h"
#include "krbd.h"
#include <cstdint>
#include "krpacket.h"
#include "krporttable.h"
#include "krinband.h"
#include "krecp.h"
#include "krlacp.h"
#include "krbeacon.h"
#include "krport_inband.h"
#include "krdbus.h"
#include "krspan.h"
#include "kr_dp_threads.h"
#include "krvsim.h"
#include "kr_l3_module.h"
#include "krlisp.h"
#include "krlog.h"
#include "krportvlan.h"
#include "krsched.h"

#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)

namespace {

uint32_t in_u32(const void *buf) { return kr_get_le32(static_cast<const uint8_t *>(buf)); }

// Returns KR_DPA_STATUS_OK so that a getter can end with this call. Callers must have checked
// 'buf' for null already.
int out_u32(void *buf, uint32_t value)
{
    kr_put_le32(static_cast<uint8_t *>(buf), value);
    return KR_DPA_STATUS_OK;
}

// Checks the range only. An entry whose channel number is still KR_PC_CHANNEL_FREE is returned
// like any other, so the operations below also work on unused entries.
kr_portchannel_entry_t *channel(uint32_t pc_index)
{
    return pc_index < KR_MAX_PC ? &kr_portchannel_table[pc_index] : nullptr;
}

// Counts sub-groups that have at least one port: counts of 2, 0 and 1 give 2. Two or more is what
// the operations below treat as an asymmetric channel.
uint32_t sub_groups_with_members(const kr_portchannel_entry_t *pce)
{
    uint32_t count = 0;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++)
        if (kr_word_get(pce->num_ports[sg]) != 0) count++;
    return count;
}

// Writes 'count' u32 of 'src' at 'off' of 'out'.
void put_words(uint8_t *out, size_t off, const uint32_t *src, uint32_t count)
{
    // 'off' is in bytes and each value takes four, so with 'off' 16 the third value (i = 2) lands
    // at byte 24.
    for (uint32_t i = 0; i < count; i++) kr_put_le32(out + off + 4 * i, kr_word_get(src[i]));
}

// Flattens the member table sub-group by sub-group. Slot k of sub-group sg starts at off + 4 *
// (KR_PC_MAX_MEMBERS * sg + k), the layout kr_set_channel_members reads back. Empty slots are
// written too, so positions never shift.
void put_slots(uint8_t *out, size_t off, const kr_portchannel_entry_t *pce)
{
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++)
        put_words(out, off + 4 * KR_PC_MAX_MEMBERS * sg, pce->mem_lltl[sg], KR_PC_MAX_MEMBERS);
}

}  // namespace

// ---- Operations on a channel entry ---------------------------------------------------------------

int kr_get_channel_port_index(uint32_t pc_index, void *buf)
{
    kr_portchannel_entry_t *pce = channel(pc_index);
    // The index is checked before the buffer here and in most of the entry operations, so when
    // both are bad the caller sees KR_DPA_STATUS_NO_ENTRY.
    if (pce == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    return out_u32(buf, kr_word_get(pce->pc_ltl));
}

int kr_set_channel_port_index(uint32_t pc_index, const void *buf)
{
    kr_portchannel_entry_t *pce = channel(pc_index);
    if (pce == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t ltl = in_u32(buf);
    // Zero detaches the entry from its port. Any other value must lie in the port-channel LTL
    // range, and a bad one is reported as KR_DPA_STATUS_NO_ENTRY rather than as a bad argument.
    if (ltl != 0 && !kr_ltl_is_pc(ltl)) return KR_DPA_STATUS_NO_ENTRY;
    kr_word_set(pce->pc_ltl, ltl);
    return KR_DPA_STATUS_OK;
}

int kr_get_channel_number(uint32_t pc_index, void *buf)
{
    kr_portchannel_entry_t *pce = channel(pc_index);
    if (pce == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    return out_u32(buf, kr_word_get(pce->channel_number));
}

int kr_set_channel_number(uint32_t pc_index, const void *buf)
{
    kr_portchannel_entry_t *pce = channel(pc_index);
    if (pce == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_word_set(pce->channel_number, in_u32(buf));
    return KR_DPA_STATUS_OK;
}

// Adds up the per-sub-group counters instead of scanning the member slots, so the answer is only
// as current as num_ports.
int kr_get_num_ports_in_pc(uint32_t pc_index, void *buf)
{
    kr_portchannel_entry_t *pce = channel(pc_index);
    if (pce == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t n = 0;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) n += kr_word_get(pce->num_ports[sg]);
    return out_u32(buf, n);
}

int kr_get_designated_sub_group_in_apc(uint32_t pc_index, void *buf)
{
    kr_portchannel_entry_t *pce = channel(pc_index);
    if (pce == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    return out_u32(buf, kr_word_get(pce->bcast_sgid));
}

// Fills a fixed-layout record with the port counts, the member slots and the pinned counts. No
// length is passed, so the caller's buffer must hold the whole record.
int kr_get_channel_members(uint32_t pc_index, void *buf)
{
    kr_portchannel_entry_t *pce = channel(pc_index);
    if (pce == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *out = static_cast<uint8_t *>(buf);
    put_words(out, KR_CHANNEL_MEMBERS_NUM_PORTS_OFF, pce->num_ports, KR_PC_MAX_SUB_GROUPS);
    put_slots(out, KR_CHANNEL_MEMBERS_MEM_LLTL_OFF, pce);
    put_words(out, KR_CHANNEL_MEMBERS_NUM_PINNED_OFF, pce->num_pinned, KR_PC_MAX_SUB_GROUPS);
    return KR_DPA_STATUS_OK;
}

// Takes the record layout of kr_get_channel_members but reads only the member slots. The port and
// pinned counts in the record are ignored, and the entry's own counters keep their values.
int kr_set_channel_members(uint32_t pc_index, const void *buf)
{
    kr_portchannel_entry_t *pce = channel(pc_index);
    if (pce == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++)
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++)
            kr_word_set(pce->mem_lltl[sg][k],
                        kr_get_le32(in + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (KR_PC_MAX_MEMBERS * sg + k)));
    return KR_DPA_STATUS_OK;
}

int kr_get_pce_info(uint32_t pc_index, void *buf)
{
    // KR_PC_INDEX_NONE is what kr_get_pce_index_from_channel reports for an unknown channel.
    // Passing it on is an ordinary miss, so it is answered without an error in the log.
    if (pc_index == KR_PC_INDEX_NONE) return KR_DPA_STATUS_NO_ENTRY;
    kr_portchannel_entry_t *pce = channel(pc_index);
    // A null buffer also yields KR_DPA_STATUS_NO_ENTRY here, where the neighbouring operations
    // return KR_DPA_STATUS_BAD_ARG.
    if (pce == nullptr || buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Invalid args!", __func__);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    uint8_t *out = static_cast<uint8_t *>(buf);
    kr_put_le32(out + KR_PCE_INFO_PC_LTL_OFF, kr_word_get(pce->pc_ltl));
    kr_put_le32(out + KR_PCE_INFO_CHANNEL_OFF, kr_word_get(pce->channel_number));
    put_words(out, KR_PCE_INFO_NUM_PORTS_OFF, pce->num_ports, KR_PC_MAX_SUB_GROUPS);
    put_words(out, KR_PCE_INFO_NUM_PINNED_OFF, pce->num_pinned, KR_PC_MAX_SUB_GROUPS);
    put_slots(out, KR_PCE_INFO_MEM_LLTL_OFF, pce);
    kr_put_le32(out + KR_PCE_INFO_BCAST_SGID_OFF, kr_word_get(pce->bcast_sgid));
    return KR_DPA_STATUS_OK;
}

// Gives everything kr_get_pce_info does plus the vmotion, l2lisp, l3vnservice and special
// counters, at offsets of its own. The two records are not interchangeable.
int kr_get_pc_info(uint32_t pc_index, void *buf)
{
    kr_portchannel_entry_t *pce = channel(pc_index);
    if (pce == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *out = static_cast<uint8_t *>(buf);
    kr_put_le32(out + KR_PC_INFO_PC_LTL_OFF, kr_word_get(pce->pc_ltl));
    kr_put_le32(out + KR_PC_INFO_CHANNEL_OFF, kr_word_get(pce->channel_number));
    kr_put_le32(out + KR_PC_INFO_BCAST_SGID_OFF, kr_word_get(pce->bcast_sgid));
    put_words(out, KR_PC_INFO_NUM_PORTS_OFF, pce->num_ports, KR_PC_MAX_SUB_GROUPS);
    put_words(out, KR_PC_INFO_NUM_PINNED_OFF, pce->num_pinned, KR_PC_MAX_SUB_GROUPS);
    put_words(out, KR_PC_INFO_NUM_VMOTION_OFF, pce->num_vmotion, KR_PC_MAX_SUB_GROUPS);
    put_words(out, KR_PC_INFO_NUM_L2LISP_OFF, pce->num_l2lisp, KR_PC_MAX_SUB_GROUPS);
    put_words(out, KR_PC_INFO_NUM_L3VNS_OFF, pce->num_l3vnservice, KR_PC_MAX_SUB_GROUPS);
    put_words(out, KR_PC_INFO_NUM_SPECIAL_OFF, pce->num_special, KR_PC_MAX_SUB_GROUPS);
    put_slots(out, KR_PC_INFO_MEM_LLTL_OFF, pce);
    return KR_DPA_STATUS_OK;
}

// ---- Lookups -------------------------------------------------------------------------------------------

int kr_get_pce_index_from_channel(uint32_t channel_number, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // A miss is not an error: the status is still KR_DPA_STATUS_OK and the caller must compare the
    // result with KR_PC_INDEX_NONE. If two entries carry the same number, the lower index is
    // returned.
    uint32_t found = KR_PC_INDEX_NONE;
    for (uint32_t i = 0; i < KR_MAX_PC; i++) {
        if (kr_word_get(kr_portchannel_table[i].channel_number) == channel_number) {
            found = i;
            break;
        }
    }
    return out_u32(buf, found);
}

// Finds the LTL of a channel or, if no entry has the number, claims the first free entry for it,
// so this getter can change the table. The LTL follows from the position: entry 3 is always
// KR_LTL_PC_FIRST + 3. A result of 0 with KR_DPA_STATUS_OK means that no LTL could be given.
int kr_get_lltl_for_channel(uint32_t channel_number, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t free_index = KR_MAX_PC;
    for (uint32_t i = 0; i < KR_MAX_PC; i++) {
        kr_portchannel_entry_t *pce = &kr_portchannel_table[i];
        uint32_t number = kr_word_get(pce->channel_number);
        // The first free entry is only remembered, since the channel may sit further on. With
        // entry 1 free and the channel in entry 4, claiming entry 1 at once would list the channel
        // twice.
        if (number == KR_PC_CHANNEL_FREE && free_index == KR_MAX_PC) free_index = i;
        if (number != channel_number) continue;
        // The channel's port, once it exists, must record this entry.
        const kr_port_entry_t *port = kr_get_valid_port_entry(KR_LTL_PC_FIRST + i);
        uint32_t recorded = port != nullptr ? port->pc_entry_index : 0;
        if (recorded != i) {
            PT_ERR("PORTTABLE_MISMATCHED_PC_INDEX pce_ind %d i %d mismtch", recorded, i);
            return out_u32(buf, 0);
        }
        return out_u32(buf, KR_LTL_PC_FIRST + i);
    }
    // No match and no free entry: the table is full.
    if (free_index == KR_MAX_PC) return out_u32(buf, 0);
    kr_portchannel_entry_t *pce = &kr_portchannel_table[free_index];
    // Setting the number is what takes the entry out of the free ones. The port's own
    // pc_entry_index is not written here; kr_set_port_pc_entry_index does that.
    kr_word_set(pce->channel_number, channel_number);
    kr_word_set(pce->pc_ltl, KR_LTL_PC_FIRST + free_index);
    return out_u32(buf, KR_LTL_PC_FIRST + free_index);
}

// Searches the whole port-channel LTL range for a port with this interface index. No match gives 0
// with KR_DPA_STATUS_OK.
int kr_get_pc_ifidx_to_lltl(uint32_t if_index, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    for (uint32_t ltl = KR_LTL_PC_FIRST; ltl <= KR_LTL_PC_LAST; ltl++) {
        const kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
        if (port != nullptr && port->if_index == if_index) return out_u32(buf, ltl);
    }
    return out_u32(buf, 0);
}

// Follows the port's pc_entry_index to its channel and reports 1 if two or more sub-groups have
// ports. An unknown port, or one whose index is outside the table, reports 0 rather than an error.
int kr_get_channel_is_asym_pc(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const kr_port_entry_t *port = kr_get_ltl_port_entry(ltl);
    uint32_t asym = 0;
    if (port != nullptr && port->pc_entry_index < KR_MAX_PC)
        asym = sub_groups_with_members(&kr_portchannel_table[port->pc_entry_index]) >= 2 ? 1 : 0;
    return out_u32(buf, asym);
}

// The buffer is used both ways: the first word brings the sub-group id in, and the second, at byte
// 4, takes the state out. It must therefore hold at least eight bytes.
int kr_get_pc_sgid_state(uint32_t pc_ltl, void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Invalid sgid state", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (!kr_ltl_is_pc(pc_ltl)) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Invalid PC LTL %d", __func__, pc_ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint8_t *rec = static_cast<uint8_t *>(buf);
    uint32_t sg = kr_get_le32(rec);
    // Sub-group ids index 32-entry arrays.
    if (sg >= KR_PC_MAX_SUB_GROUPS) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Invalid sub-group ID %d", __func__, sg);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t state = 0;
    const kr_port_entry_t *port = kr_get_ltl_port_entry(pc_ltl);
    if (port != nullptr && port->pc_entry_index < KR_MAX_PC) {
        const kr_portchannel_entry_t *pce = &kr_portchannel_table[port->pc_entry_index];
        // State 1 needs an asymmetric channel, beaconing switched on, and a sub-group that is
        // empty or marked inactive. With port counts of 2, 0 and 1 and beaconing on, sub-group 1
        // reports 1 because it is empty, while sub-group 0 does so only if its sg_inactive word is
        // set. A channel with a single populated sub-group always reports 0.
        if (sub_groups_with_members(pce) >= 2 && kr_word_get(kr_beacon_on) != 0 &&
            (kr_word_get(pce->num_ports[sg]) == 0 || kr_word_get(pce->sg_inactive[sg]) != 0))
            state = 1;
    }
    kr_put_le32(rec + 4, state);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_is_lacp(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // The result is cleared first, so each error return below leaves 0 in the buffer.
    out_u32(buf, 0);
    if (ltl > KR_MAX_LTL) return KR_DPA_STATUS_BAD_ARG;
    const kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
    // An uplink answers from its own flag. Any other port answers for its channel, through the
    // members below.
    if (kr_ltl_is_phys(ltl)) {
        if (port == nullptr) return KR_DPA_STATUS_NO_ENTRY;
        return out_u32(buf, port->is_lacp);
    }
    if (port == nullptr) return KR_DPA_STATUS_BAD_ARG;
    if (port->pc_entry_index >= KR_MAX_PC) return KR_DPA_STATUS_NO_ENTRY;
    const kr_portchannel_entry_t *pce = &kr_portchannel_table[port->pc_entry_index];
    // The first member with a nonzero flag decides. If there is none, the caller gets
    // KR_DPA_STATUS_NO_ENTRY with 0 in the buffer, which also covers a channel without members.
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) {
            uint32_t m = kr_word_get(pce->mem_lltl[sg][k]);
            // LTL 0 marks an empty slot, and a member whose port entry is not valid is passed over
            // in the same way.
            const kr_port_entry_t *member = m >= 1 ? kr_get_valid_port_entry(m) : nullptr;
            if (member != nullptr && member->is_lacp != 0) return out_u32(buf, member->is_lacp);
        }
    }
    return KR_DPA_STATUS_NO_ENTRY;
}

// ---- Operations on a port ------------------------------------------------------------------------

namespace {

// The in-use entry of a port operation, or null with '*rc' set.
kr_port_entry_t *port_op_entry(uint32_t ltl, const void *buf, int *rc)
{
    // The buffer is tested before the port, the reverse of the order used by the channel entry
    // operations above.
    if (buf == nullptr) {
        *rc = KR_DPA_STATUS_BAD_ARG;
        return nullptr;
    }
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    *rc = entry != nullptr ? KR_DPA_STATUS_OK : KR_DPA_STATUS_NO_ENTRY;
    return entry;
}

}  // namespace

// Declares 'entry' and 'rc_' in the calling function and returns from it on failure. It can
// therefore be used once per scope and not as the body of an unbraced if. The last statement has
// no semicolon, so the caller supplies it.
#define PORT_OP_ENTRY(ltl, buf)                        \
    int rc_;                                           \
    kr_port_entry_t *entry = port_op_entry(ltl, buf, &rc_); \
    if (entry == nullptr) return rc_

int kr_get_port_pc_entry_index(uint32_t ltl, void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    return out_u32(buf, entry->pc_entry_index);
}

int kr_set_port_pc_entry_index(uint32_t ltl, const void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    uint32_t index = in_u32(buf);
    // Later operations use this value to index kr_portchannel_table, so one outside the table is
    // refused here.
    if (index >= KR_MAX_PC) return KR_DPA_STATUS_BAD_ARG;
    kr_word_set(entry->pc_entry_index, index);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_bundle_port(uint32_t ltl, void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    return out_u32(buf, entry->bundle_port);
}

int kr_set_port_bundle_port(uint32_t ltl, const void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    uint32_t slot = in_u32(buf);
    // The upper bound is inclusive: KR_PC_MAX_MEMBERS itself is accepted, so the value is not
    // limited to a zero-based slot index.
    if (slot > KR_PC_MAX_MEMBERS) return KR_DPA_STATUS_BAD_ARG;
    entry->bundle_port = (uint8_t)slot;
    return KR_DPA_STATUS_OK;
}

int kr_get_port_pc_ltl(uint32_t ltl, void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    return out_u32(buf, kr_word_get(entry->pc_ltl));
}

int kr_set_port_pc_ltl(uint32_t ltl, const void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    uint32_t pc = in_u32(buf);
    // Zero takes the port out of its channel and is allowed on any valid port. A nonzero value
    // must be a port-channel LTL, and the port itself must lie no higher than KR_LTL_PHYS_LAST.
    if (pc != 0 && !(kr_ltl_is_pc(pc) && ltl <= KR_LTL_PHYS_LAST)) return KR_DPA_STATUS_BAD_ARG;
    kr_word_set(entry->pc_ltl, pc);
    return KR_DPA_STATUS_OK;
}

// Counterpart of kr_set_port_pc_ltl for virtual ports, kept in a field of its own. The channel LTL
// is checked before the port, so a bad value gives KR_DPA_STATUS_BAD_ARG on any port, while a good
// one on a port that is not virtual gives KR_DPA_STATUS_FAIL.
int kr_set_port_pc_ltl_used(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t pc = in_u32(buf);
    if (pc != 0 && !kr_ltl_is_pc(pc)) return KR_DPA_STATUS_BAD_ARG;
    if (!kr_ltl_is_virt(ltl)) return KR_DPA_STATUS_FAIL;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    kr_word_set(entry->pc_ltl_used, pc);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_sub_grp_id(uint32_t ltl, void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    return out_u32(buf, kr_word_get(entry->sub_grp_id));
}

int kr_set_port_sub_grp_id(uint32_t ltl, const void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    uint32_t sg = in_u32(buf);
    // KR_NO_SUB_GROUP passes, because a port may belong to no sub-group. kr_set_pc_bcast_sgid is
    // stricter and needs a real id.
    if (sg > KR_NO_SUB_GROUP) return KR_DPA_STATUS_BAD_ARG;
    kr_word_set(entry->sub_grp_id, sg);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_pinned_sub_grp_id(uint32_t ltl, void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    return out_u32(buf, kr_word_get(entry->pinned_sub_grp_id));
}

int kr_set_port_is_lacp(uint32_t ltl, const void *buf)
{
    PORT_OP_ENTRY(ltl, buf);
    entry->is_lacp = (uint8_t)in_u32(buf);
    return KR_DPA_STATUS_OK;
}

// The checks of the channel-type operations; null with '*rc' on a refusal.
static kr_port_entry_t *channel_type_entry(uint32_t ltl, const void *buf, const char *fn, const char *refusal,
                                           int *rc)
{
    *rc = KR_DPA_STATUS_BAD_ARG;
    // 'fn' carries the name of the calling operation, since __func__ in this helper would log the
    // helper's own name.
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for Channel_type ", fn);
        return nullptr;
    }
    if (!kr_ltl_is_phys(ltl)) {
        // The format comes from the caller and must take a string and then an integer, in that
        // order.
        PT_ERR(refusal, fn, ltl);
        return nullptr;
    }
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", fn, ltl);
        *rc = KR_DPA_STATUS_NO_ENTRY;
    }
    return entry;
}

int kr_get_port_channel_type(uint32_t ltl, void *buf)
{
    int rc;
    kr_port_entry_t *entry =
        channel_type_entry(ltl, buf, __func__, "PORTTABLE_INV_ARGS %s: Channel_type not supported on non phy ltl %d", &rc);
    if (entry == nullptr) return rc;
    return out_u32(buf, entry->channel_type);
}

// Accepted on uplinks only, through the same checks as the getter. The value is stored as given,
// with no range check.
int kr_set_port_channel_type(uint32_t ltl, const void *buf)
{
    int rc;
    kr_port_entry_t *entry =
        channel_type_entry(ltl, buf, __func__, "PORTTABLE_INV_ARGS %s: Channel_type not allowed on non phy ltl %d", &rc);
    if (entry == nullptr) return rc;
    entry->channel_type = in_u32(buf);
    return KR_DPA_STATUS_OK;
}

int kr_set_pc_bcast_sgid(uint32_t pc_ltl, const void *buf)
{
    // A null buffer is turned into KR_NO_SUB_GROUP, so the range check below rejects both cases
    // with one message.
    uint32_t sg = buf != nullptr ? in_u32(buf) : KR_NO_SUB_GROUP;
    if (sg >= KR_PC_MAX_SUB_GROUPS) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Invalid sub-group ID", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (!kr_ltl_is_pc(pc_ltl)) {
        PT_ERR("PORTTABLE_INV_ARGS %s Invalid pc ltl %d", __func__, pc_ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    // The channel entry is reached through the port's pc_entry_index, not worked out from the LTL,
    // so the port must exist and hold an index inside the table.
    const kr_port_entry_t *port = kr_get_valid_port_entry(pc_ltl);
    if (port == nullptr) {
        PT_ERR("PORTTABLE_INV_PC_INDEX %s: pc entry index not found for pc ltl %d", __func__, pc_ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    if (port->pc_entry_index >= KR_MAX_PC) {
        PT_ERR("PORTTABLE_NO_PC_ENTRY %s: pc entry index not valid for pc ltl %d", __func__, pc_ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_portchannel_entry_t *pce = &kr_portchannel_table[port->pc_entry_index];
    // An entry with pc_ltl 0 is not attached to a port, so there is no channel to designate a
    // sub-group for.
    if (kr_word_get(pce->pc_ltl) == 0) {
        PT_ERR("PORTTABLE_NO_PC_INDEX %s: port index not valid for pc ltl %d", __func__, pc_ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    // The sub-group is not required to have ports. If it has none,
    // kr_is_bcast_flood_allowed_on_sub_group picks another when it is next asked.
    kr_word_set(pce->bcast_sgid, sg);
    return KR_DPA_STATUS_OK;
}

// ---- Module-internal -------------------------------------------------------------------------------

int kr_set_bcast_sgid(kr_portchannel_entry_t *entry, uint32_t *out)
{
    if (entry == nullptr || out == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: invalid args provided", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    // Two levels of choice: 'chosen' is the first sub-group with ports that is not inactive, and
    // 'candidate' is the first with ports whatever its state. With port counts of 0, 2 and 1 and
    // sub-group 1 inactive, the candidate is 1 but 2 is chosen.
    uint32_t candidate = KR_NO_SUB_GROUP;
    uint32_t chosen = KR_NO_SUB_GROUP;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        if (kr_word_get(entry->num_ports[sg]) == 0) continue;
        if (candidate == KR_NO_SUB_GROUP) {
            candidate = sg;
            PT_TRACE("Selecting candidate bcast sg as %d", sg);
        }
        if (kr_word_get(entry->sg_inactive[sg]) == 0) {
            chosen = sg;
            break;
        }
    }
    // When all populated sub-groups are inactive, the lowest of them is used rather than none.
    if (chosen == KR_NO_SUB_GROUP) chosen = candidate;
    // No sub-group has ports. The entry keeps its old designation, which is also handed back, and
    // the status is still KR_DPA_STATUS_OK, so callers cannot detect this case from the status.
    if (chosen == KR_NO_SUB_GROUP) {
        PT_TRACE("%s: Could not find a new designated sub-group id", __func__);
        *out = kr_word_get(entry->bcast_sgid);
        return KR_DPA_STATUS_OK;
    }
    kr_word_set(entry->bcast_sgid, chosen);
    PT_TRACE("%s: Set bcast_sgid to %u in pc ltl %d", __func__, chosen, entry->pc_ltl);
    *out = chosen;
    return KR_DPA_STATUS_OK;
}

int kr_get_num_sub_group(kr_portchannel_entry_t *entry, uint32_t *out)
{
    if (entry == nullptr || out == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: invalid args provided", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    *out = sub_groups_with_members(entry);
    return KR_DPA_STATUS_OK;
}

// Returns 1 only for the channel's designated sub-group, so broadcast floods are allowed on one
// sub-group at a time. A port without a usable channel entry gets 0. The call can also change the
// designation, so it is not a pure query.
int kr_is_bcast_flood_allowed_on_sub_group(uint32_t ltl, uint32_t sgid)
{
    const kr_port_entry_t *port = kr_get_ltl_port_entry(ltl);
    if (port == nullptr || port->pc_entry_index >= KR_MAX_PC) return 0;
    kr_portchannel_entry_t *pce = &kr_portchannel_table[port->pc_entry_index];
    uint32_t bcast = kr_word_get(pce->bcast_sgid);
    // The normal case: the designation is in range and its sub-group still has ports, so the table
    // is only read. The range test must come first because the id indexes num_ports.
    if (bcast < KR_PC_MAX_SUB_GROUPS && kr_word_get(pce->num_ports[bcast]) != 0) return sgid == bcast ? 1 : 0;
    // The stored designation is unusable, so a new one is picked and saved in the entry for later
    // calls. If sub-group 4 has lost its ports and only 1 has any, 'bcast' becomes 1 and this call
    // returns 1 for 'sgid' 1. With no ports in any sub-group it keeps its old value.
    kr_set_bcast_sgid(pce, &bcast);
    // Counts each time an unusable designation was met, whether or not a replacement was found.
    kr_sched_count(KR_STAT_VPC_INVALID_DESIG);
    return sgid == bcast ? 1 : 0;
}
