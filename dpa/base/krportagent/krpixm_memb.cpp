// Port-channel membership: an uplink leaving its channel when its link goes,
// the channel following a member that joins or leaves (counter base, mode,
// native VLAN, forwarding state), and the supervisor's membership message.
#include <cstring>

#include "aipc.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krevb_api.h"
#include "krheap.h"
#include "krport_link_cache.h"
#include "krportagent.h"
#include "krportvlan_cache.h"

// Keeps port channels in step with their member ports through numbered data-plane operations,
// which the small helpers send over one agent hook. When a port leaves, the channel's sub-group
// tables are rebuilt without it, and losing the last port leads to channel cleanup. A join or a
// leave shifts the channel's counter base, and a join also gives the channel the member's mode and
// VLAN. The membership message is parsed into one record, and for each entry the result of the
// cache update decides whether the data plane is programmed at once. The same record, with
// failures marked per entry, is then encoded again and sent back through this pointer.
int (*kr_pixm_send_response)(mts_msg_t *msg, const void *payload, uint32_t length) = kr_agent_send_response;

namespace {

// Callers pass flags 1 to read, 2 to write, and 3 where the buffer carries a key in and the answer
// out.
int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    // With no hook installed every operation fails with 2, so callers take their ordinary error
    // paths.
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

// The value travels as four little-endian bytes, whatever the byte order of the host.
int dp_set(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return dp(op, arg, 2, w, sizeof w);
}

// A failed read stores 0 in *value, overwriting whatever the caller put there. Where 0 is also a
// legal answer, as for a channel index, only the return code tells the two apart.
int dp_get(uint32_t op, uint32_t arg, uint32_t *value)
{
    uint8_t w[4] = {};
    int rc = dp(op, arg, 1, w, sizeof w);
    *value = rc == 0 ? kr_get_le32(w) : 0;
    return rc;
}

// ---- Counters ------------------------------------------------------------------------

constexpr uint32_t STATS_LEN = 184;
// The counters a channel's base carries for its members: all but the six
// per-kind byte counters and the four rates.
constexpr uint32_t CARRIED[] = {0, 1, 2, 3, 4, 8, 11, 12, 13, 14, 15, 19, 20};
// The 184-byte block holds 23 eight-byte counters, so 13 carried ones leave 10 that are written
// back just as they were read. The assert catches an entry added or dropped by accident.
static_assert(sizeof CARRIED / sizeof CARRIED[0] == 13);

// The index counts eight-byte words, not bytes: counter 11 starts at byte 88.
uint64_t ctr(const uint8_t *s, uint32_t i) { return kr_get_le64(s + 8 * i); }

// ---- Bridge domains and forwarding states ------------------------------------------

constexpr uint32_t BD_REC_LEN = 172;

// The bridge domain of 'vlan' (operation 621), 0 when there is none.
uint32_t vlan_bd(uint32_t vlan, bool *ok)
{
    // The record is both request and reply: the VLAN goes in at byte 4, and the bridge domain
    // comes back in the low 16 bits of the first word.
    uint8_t rec[BD_REC_LEN] = {};
    kr_put_le16(rec + 4, (uint16_t)vlan);
    kr_put_le16(rec + 6, 1);
    *ok = dp(621, 0, 3, rec, sizeof rec) == 0;
    // The result is 0 both when the lookup fails and when it finds no bridge domain; only *ok
    // separates the two cases.
    if (!*ok) {
        PORT_LOG(KR_LVL_DEBUG, "BD lookup failed for %d\n", (int)vlan);
        return 0;
    }
    return kr_get_le32(rec) & 0xffff;
}

// Builds a record with the VLAN in its first two bytes and zero in the other four. Callers build
// it afresh before each use, since a read may have written into the buffer.
void cbl_rec(uint8_t rec[6], uint32_t vlan)
{
    memset(rec, 0, 6);
    kr_put_le16(rec, (uint16_t)vlan);
}

}  // namespace

// ---- Membership changes --------------------------------------------------------------

void kr_check_and_remove_from_pc(uint32_t member_ltl, uint32_t pc_ltl)
{
    // Works on a copy of the member table: it reads the table, drops the port, and writes the
    // result back only if the port was there. Every check up to that point returns with the
    // channel untouched.
    const char *fn = "kr_check_and_remove_from_pc";
    PORT_LOG(KR_LVL_DEBUG, "%s: ltl %d pc_ltl %d \n", fn, (int)member_ltl, (int)pc_ltl);
    uint32_t index = 0;
    if (dp_get(122, pc_ltl, &index) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_PCINDX_ERR %s: Getting pc_entry_index failed %d \n", fn, (int)member_ltl);
        return;
    }
    kr_pc_members_t old;
    if (kr_pc_members_read(index, &old) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_PCINDX_ERR %s: Getting PC members failed %d \n", fn, (int)index);
        return;
    }
    // Counts the sub-groups that have members before the removal, to be compared with the count
    // afterwards.
    uint32_t before = 0;
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++)
        if (old.count[sg] != 0) before++;
    kr_pc_members_t now{};
    uint32_t kept[KR_PC_SUB_GROUPS][KR_PC_SLOTS] = {};
    bool found = false;
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++) {
        // A count above the sub-group's eight slots is read as eight.
        uint32_t n = old.count[sg] < KR_PC_SLOTS ? old.count[sg] : KR_PC_SLOTS;
        // Only the first 'count' slots are read, because the slots after them repeat the same
        // members.
        for (uint32_t k = 0; k < n; k++) {
            uint32_t ltl = old.slot[sg][k];
            // Every occurrence of the port is dropped, even a repeated one, while the others move
            // up and keep their order. The new count grows only with the ports that are kept.
            if (ltl == member_ltl) {
                if (found) PORT_LOG(KR_LVL_LOG, "DPA_LTL_EXCEEDED %s: ERROR ltl %d exists more than once\n", fn, (int)ltl);
                found = true;
                PORT_LOG(KR_LVL_DEBUG, "%s: ltl %d exists in pc %d \n", fn, (int)ltl, (int)index);
            } else {
                kept[sg][now.count[sg]++] = ltl;
            }
        }
        PORT_LOG(KR_LVL_DEBUG, "%s: sgId %d num_ports %d\n", fn, (int)sg, (int)now.count[sg]);
    }
    if (!found) {
        PORT_LOG(KR_LVL_LOG, "DPA_LTL_ERR %s: ltl %d doesn't exists in pc %d \n", fn, (int)member_ltl, (int)index);
        return;
    }
    // All eight slots of a sub-group are filled by repeating its members in turn: three members a,
    // b, c give a b c a b c a b. The test on the count prevents a division by zero and leaves the
    // slots of an empty sub-group at zero.
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++)
        for (uint32_t k = 0; k < KR_PC_SLOTS && now.count[sg] != 0; k++)
            now.slot[sg][k] = kept[sg][k % now.count[sg]];
    uint8_t rec[KR_PC_MEMBERS_REC_LEN] = {};
    kr_pc_members_encode(&now, rec);
    if (dp(121, index, 2, rec, sizeof rec) != 0)
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: setting PC mbrs failed for %d\n", fn, (int)index);
    uint32_t total = 0, after = 0;
    // The member count of each sub-group is written separately from the slot table, including a
    // count of zero, so that an emptied sub-group does not keep its old number.
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++) {
        uint8_t c[8];
        kr_put_le32(c, sg);
        kr_put_le32(c + 4, now.count[sg]);
        if (dp(135, index, 2, c, sizeof c) != 0)
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: setting num_ports failed for %d\n", fn, (int)index);
        total += now.count[sg];
        if (now.count[sg] != 0) after++;
    }
    remove_port_from_bundle(nullptr, member_ltl, index);
    // Once no member is left the whole channel is cleaned up, and the return skips the repinning
    // below.
    if (total == 0) {
        PORT_LOG(KR_LVL_DEBUG, "%s: calling cleanup for pc ltl %u\n", fn, (unsigned)pc_ltl);
        kr_cleanup_port_channel(pc_ltl);
        return;
    }
    // Repinning is requested only when a sub-group has lost its last member. With ports in two
    // sub-groups, removing the only port of one takes the count from 2 to 1 and triggers it;
    // removing one of several ports in a sub-group does not.
    if (after < before) {
        uint8_t zero[4] = {};
        if (dp(297, index, 2, zero, sizeof zero) != 0)
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Repinning virtual ports failed for %d\n", fn, (int)index);
    }
}

// Here op 0 is a join and op 1 a leave. Both sets of statistics are read first, and any other op
// returns before anything is written.
void kr_port_pc_member_chg(uint32_t op, uint32_t pc_ltl, uint32_t member_ltl)
{
    const char *fn = "kr_port_pc_member_chg";
    uint8_t pc[STATS_LEN] = {}, mbr[STATS_LEN] = {};
    if (dp(45, pc_ltl, 1, pc, sizeof pc) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Getting PC stats failed %d \n", fn, (int)pc_ltl);
        return;
    }
    if (dp(45, member_ltl, 1, mbr, sizeof mbr) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Getting Member stats failed %d \n", fn, (int)member_ltl);
        return;
    }
    PORT_LOG(KR_LVL_DEBUG, "%s:mbr_stats:PR %llx BR %llx \n", fn, (unsigned long long)ctr(mbr, 0),
             (unsigned long long)ctr(mbr, 4));
    if (op != 0 && op != 1) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Invalid operation %d \n", fn, (int)op);
        return;
    }
    if (op == 1)
        PORT_LOG(KR_LVL_DEBUG, "%s: DEL operation pc_ltl %d mbr_ltl %d\n", fn, (int)pc_ltl, (int)member_ltl);
    else
        PORT_LOG(KR_LVL_DEBUG, "%s: ADD operation pc_ltl %d mbr_ltl %d\n", fn, (int)pc_ltl, (int)member_ltl);
    // The base moves opposite to the member, so that base plus members stays put.
    for (uint32_t i : CARRIED)
        kr_put_le64(pc + 8 * i, op == 1 ? ctr(pc, i) + ctr(mbr, i) : ctr(pc, i) - ctr(mbr, i));
    PORT_LOG(KR_LVL_DEBUG, "MBR Ingress: PR %lld BR %lld PD %lld\n", (long long)ctr(mbr, 0), (long long)ctr(mbr, 4),
             (long long)ctr(mbr, 8));
    PORT_LOG(KR_LVL_DEBUG, "MBR Egress: PT %lld BT %lld PD %lld PF %lld\n", (long long)ctr(mbr, 11),
             (long long)ctr(mbr, 15), (long long)ctr(mbr, 19), (long long)ctr(mbr, 20));
    PORT_LOG(KR_LVL_DEBUG, "PC Ingress: PR %lld BR %lld PD %lld\n", (long long)ctr(pc, 0), (long long)ctr(pc, 4),
             (long long)ctr(pc, 8));
    PORT_LOG(KR_LVL_DEBUG, "PC Egress: PT %lld BT %lld PD %lld PF %lld\n", (long long)ctr(pc, 11), (long long)ctr(pc, 15),
             (long long)ctr(pc, 19), (long long)ctr(pc, 20));
    // The buffer that was read is sent back whole, so the counters that are not carried keep the
    // values they were read with.
    if (dp(136, pc_ltl, 2, pc, sizeof pc) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Setting PC stats failed %d \n", fn, (int)pc_ltl);
        return;
    }
    // Only a join changes the channel's settings; after a leave it keeps its mode and VLAN.
    if (op == 0) {
        uint32_t mbr_mode = 0, pc_mode = 0;
        if (dp_get(31, member_ltl, &mbr_mode) != 0) {
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Getting Member mode failed %d \n", fn, (int)member_ltl);
            return;
        }
        if (dp_get(31, pc_ltl, &pc_mode) != 0) {
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Getting PC mode failed %d \n", fn, (int)pc_ltl);
            return;
        }
        PORT_LOG(KR_LVL_DEBUG, "%s: pc_mode %d mbr_mode %d\n", fn, (int)pc_mode, (int)mbr_mode);
        // The mode is written only when it differs, so a member that already matches causes no
        // write.
        if (pc_mode != mbr_mode) {
            PORT_LOG(KR_LVL_DEBUG, "Setting PC %d to mode %d\n", (int)pc_ltl, (int)mbr_mode);
            if (dp_set(32, pc_ltl, mbr_mode) != 0) {
                PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Setting PC mode failed %d \n", fn, (int)pc_ltl);
                return;
            }
        }
        uint32_t mbr_vlan = 0, pc_vlan = 0;
        if (dp_get(42, member_ltl, &mbr_vlan) != 0) {
            PORT_LOG(KR_LVL_LOG, "DPA_VLAN_ERR %s: Getting Member vlan failed %d \n", fn, (int)member_ltl);
            return;
        }
        if (dp_get(42, pc_ltl, &pc_vlan) != 0) {
            PORT_LOG(KR_LVL_LOG, "DPA_VLAN_ERR %s: Getting PC vlan failed %d \n", fn, (int)pc_ltl);
            return;
        }
        PORT_LOG(KR_LVL_DEBUG, "%s: pc_vlan %d mbr_vlan %d\n", fn, (int)pc_vlan, (int)mbr_vlan);
        uint8_t rec[6];
        if (pc_vlan != mbr_vlan) {
            bool ok = false;
            uint32_t old_bd = vlan_bd(pc_vlan, &ok);
            uint32_t new_bd = vlan_bd(mbr_vlan, &ok);
            if (ok) PORT_LOG(KR_LVL_DEBUG, "oldBD %d newBD %d\n", (int)old_bd, (int)new_bd);
            // The channel leaves its old bridge domain before its VLAN changes and enters the new
            // one afterwards. A bridge domain of 0 means none was found, and that step is then
            // skipped.
            if (old_bd != 0) dp_set(7, old_bd, pc_ltl);
            if (dp_set(43, pc_ltl, mbr_vlan) != 0) {
                PORT_LOG(KR_LVL_LOG, "DPA_VLAN_ERR %s: Setting vlan failed %d \n", fn, (int)pc_ltl);
                return;
            }
            if (new_bd != 0) {
                PORT_LOG(KR_LVL_DEBUG, "Adding ltl %d to BD %d\n", (int)pc_ltl, (int)new_bd);
                dp_set(6, new_bd, pc_ltl);
            }
            cbl_rec(rec, mbr_vlan);
            if (dp(74, pc_ltl, 2, rec, sizeof rec) != 0)
                PORT_LOG(KR_LVL_LOG, "DPA_CBL_ERR %s: Setting CBL state failed %d \n", fn, (int)pc_ltl);
            if (mbr_mode == 1) {
                dp_set(97, pc_ltl, mbr_vlan);
                PORT_LOG(KR_LVL_DEBUG, "%s: Setting CBL state for %d \n", fn, (int)mbr_vlan);
            }
        }
        // This runs for mode 1 even when the VLANs already agreed, because VLAN 1 is handled apart
        // from the native VLAN.
        if (mbr_mode == 1) {
            cbl_rec(rec, 1);
            // Byte 2 of the reply is the one tested, and the writes below are made only when it is
            // zero. The record is then rebuilt, since the read was given this buffer for its
            // answer.
            if (dp(96, pc_ltl, 3, rec, sizeof rec) == 0 && rec[2] == 0) {
                PORT_LOG(KR_LVL_DEBUG, "%s: vlan 1 Setting CBL state for %d \n", fn, (int)pc_ltl);
                cbl_rec(rec, 1);
                dp(74, pc_ltl, 2, rec, sizeof rec);
                dp_set(97, pc_ltl, 1);
            }
        }
    }
    // Joins and leaves both end here, after the channel's own counters and settings have been
    // written.
    kr_vdp_URP_pc_member_update(pc_ltl, member_ltl, op);
    kr_qos_interface_state_chg(pc_ltl);
}

// ---- The membership message ----------------------------------------------------------

int kr_pixm_update_pc_cache(mts_msg_t *msg, uint32_t pc_ifindex, uint32_t channel, uint32_t pc_ifindex2,
                            uint32_t member_ltl, uint32_t sgid, uint8_t remove)
{
    // u32 P, u32 P, u32 channel, u32 member, u32 sub-group, u8 remove, two u32 0.
    struct __attribute__((packed)) {
        // The order of these fields is the record layout, and it differs from the parameter order:
        // the second interface index comes before the channel number. Packing matters because of
        // the single byte in the middle: 5 * 4 + 1 + 2 * 4 gives 29 bytes, where natural alignment
        // would pad it to 32.
        uint32_t pc_ifindex, pc_ifindex2, channel, member_ltl, sgid;
        uint8_t remove;
        uint32_t spare[2];
    } value = {pc_ifindex, pc_ifindex2, channel, member_ltl, sgid, remove, {0, 0}};
    static_assert(sizeof value == 29);
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.ltl_or_vlan = 0;
    item.cfg_type = KR_CFG_TYPE_PC_CFG;
    item.sub_type = 0;
    // The item points at a local variable, so the pointer is valid only until this function
    // returns.
    item.value = &value;
    // The result is handed on unchanged; member_entry treats -1 as failure, 1 as cached without
    // programming, and anything else as a go-ahead to program.
    return kr_dov_cache_update(&item);
}

// Sets forwarding states for a member that joins: the VLAN list of the message goes to the
// channel, and the channel's promiscuous VLANs go to the member. Returns 1 for a null argument and
// 2 when the channel or its promiscuous list cannot be found.
int kr_prog_pc_member_cbl(rix_agents_mod_pc_memb_payld_t *record, mts_msg_t *msg, uint32_t pc_ifindex,
                          uint32_t member_ltl)
{
    const char *fn = "kr_prog_pc_member_cbl";
    if (record == nullptr || msg == nullptr) {
        PIXM_LOG(KR_LVL_LOG, "DPA_NULL_ARG%s: NULL Arg !! \n", fn);
        return 1;
    }
    // A removal has nothing to program and counts as success, so callers need not test the
    // operation first.
    if (record->oper == 0) return 0;
    uint32_t pc = kr_ifindex_to_lltl(pc_ifindex);
    if (pc == 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INVALID_ARG %s: Invalid pc_ltl %d for if_idx 0x%x\n", fn, 0, (unsigned)pc_ifindex);
        return 2;
    }
    // Without the cache there are no lists to consult, so a single operation is given the member
    // and the channel, in that order.
    if (!kr_is_cache_enabled()) {
        uint8_t rec[8];
        kr_put_le32(rec, member_ltl);
        kr_put_le32(rec + 4, pc);
        dp(415, 0, 2, rec, sizeof rec);
        return 0;
    }
    uint16_t mode = 0;
    if (kr_get_port_mode_cache(msg, member_ltl, &mode) != 0)
        PIXM_LOG(KR_LVL_LOG, "DPA_PORTMODE_ERR Failed to get port mode for ltl %d\n", (int)member_ltl);
    PIXM_LOG(KR_LVL_DEBUG, "port_mode 0x%08x\n", (unsigned)mode);
    // The list as received, its size word set to the one a 4096-bit set has.
    bmp4096_t vlans;
    memcpy(&vlans, record->vlans, sizeof vlans);
    vlans.size = sizeof vlans.bits;
    if (bitset_bitcount(kr_bmp_one(&vlans)) != 0) {
        kr_pixm_batch_set_cbl_states(msg, pc, &vlans, 1);
    } else {
        bmp4096_t cached;
        kr_bmp_init(&cached);
        // An empty list programs nothing. It is logged only if the cache holds VLANs for the
        // channel, since an empty list is unremarkable when the channel has none.
        if (kr_get_port_cbl_state_list_cache(msg, pc, &cached) == 0 && bitset_bitcount(kr_bmp_one(&cached)) != 0)
            PIXM_LOG(KR_LVL_LOG, "DPA_VLAN_ERR Empty vlan list recived for mbr %d, pc %d\n", (int)member_ltl, (int)pc);
    }
    // The list is looked up under the channel but programmed on the member port. By now the VLAN
    // list above has already been handled, so a failed lookup returns 2 without undoing it.
    if (mode == 1 || mode == 4) {
        bmp4096_t promis;
        kr_bmp_init(&promis);
        if (kr_get_port_pvlan_promiscuous_list_cache(msg, pc, &promis) != 0) {
            PIXM_LOG(KR_LVL_LOG, "DPA_PVLAN_ERR Failed to get pvlan promis from cache for ltl %d\n", (int)pc);
            return 2;
        }
        // The loop ends at the first result outside 1 to 4094, so VLANs 0 and 4095 are never
        // programmed here. A VLAN that fails is logged and the rest are still tried.
        for (int v = bitset_find_bit(kr_bmp_one(&promis), 1); v >= 1 && v <= 4094;
             v = bitset_next_bit(kr_bmp_one(&promis), v)) {
            PIXM_LOG(KR_LVL_DEBUG, "program pvlan promis for ltl %d vlan %d\n", (int)member_ltl, v);
            if (kr_pixm_set_cbl_state(msg, member_ltl, (uint32_t)v, 1, 4) != 0)
                PIXM_LOG(KR_LVL_LOG, "DPA_PVLAN_ERR Failed to program pvlan trunk for ltl %d vlan %d\n",
                         (int)member_ltl, v);
        }
    }
    return 0;
}

namespace {

// One entry of the membership message; its status is set only on failure.
void member_entry(mts_msg_t *msg, rix_agents_mod_pc_memb_payld_t *rec, rix_agents_pc_bundle_data_t *e, uint32_t node,
                  bool *allocated)
{
    // Log lines carry the name of the message handler, not of this helper.
    const char *fn = "kr_pixm_upd_pc_memb";
    const bool add = rec->oper != 0;
    // Despite its name, this field is used as the interface index of the channel. The sub-group
    // number itself is read from the port cache further down.
    const uint32_t P = e->subgroup;
    uint32_t mbr = kr_ifindex_to_lltl(e->if_index);
    // A port with no local number is skipped with its status unchanged, so the reply does not show
    // it as failed.
    if (mbr == 0) {
        PIXM_LOG(KR_LVL_DEBUG, "%s: Not for this RIX mbr_ltl %x\n", fn, (unsigned)mbr);
        return;
    }
    uint32_t link = 0;
    if (dp_get(39, mbr, &link) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Error in getting link_state for %d\n", fn, (int)mbr);
        e->status = KR_PIXM_E_MEMBER;
        return;
    }
    // Only a join needs the link up; a removal goes on with the link down. When the first word of
    // the port information is nonzero, a notification is sent to the node as well, but the entry
    // fails either way.
    if (add && link != 1) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: link_state for %d is not UP\n", fn, (int)mbr);
        uint8_t info[KR_PORT_INFO_REC_LEN] = {};
        if (dp(44, mbr, 1, info, sizeof info) == 0 && kr_get_le32(info) != 0) {
            PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: Sending LINK DOWN for %d\n", fn, (int)mbr);
            kr_send_notif(0, info, mbr, node);
        }
        e->status = KR_PIXM_E_MEMBER;
        return;
    }
    uint32_t sgid = KR_PC_SGID_NONE;
    if (kr_get_port_sub_grp_id_cache(msg, mbr, &sgid) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Error in getting sub_grp_id for %d\n", fn, (int)mbr);
        e->status = KR_PIXM_E_MEMBER;
        return;
    }
    PIXM_LOG(KR_LVL_DEBUG, "Got sub-grp id %u for ltl %u\n", (unsigned)sgid, (unsigned)mbr);
    // A port with no sub-group assigned goes into sub-group 0, and the cache and the bundle both
    // get that number.
    if (sgid == KR_PC_SGID_NONE) {
        PIXM_LOG(KR_LVL_DEBUG, "Forcing subgroup to zero\n");
        sgid = 0;
    }
    uint16_t channel = 0;
    if_index_port_channel_get_channel(P, &channel);
    int cached = kr_pixm_update_pc_cache(msg, P, channel, P, mbr, sgid, add ? 0 : 1);
    if (cached == -1) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s : Error in updating PC cache for %d\n", fn, (int)mbr);
        e->status = KR_PIXM_E_MEMBER;
        return;
    }
    // The cache has taken the change and the data plane is left alone, so only forwarding states
    // and QoS are still to be told. On a removal the forwarding-state call returns at once.
    if (cached == 1) {
        PIXM_LOG(KR_LVL_DEBUG, "%s : PC Cache updated successfully for %d, not programming\n", fn, (int)mbr);
        kr_prog_pc_member_cbl(rec, msg, P, mbr);
        if (add) {
            if (kr_qos_pc_member_add_notify_handler(msg, P, mbr) != 0) e->status = KR_PIXM_E_MEMBER;
            return;
        }
        uint8_t info[272] = {};
        if (kr_get_pc_mbr_info_cache(msg, 0, P, info) != 0) {
            PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s Can't get pc info for pc ifidx: %d\n", "kr_pc_mbr_updt_notify",
                     (int)P);
            e->status = KR_PIXM_E_MEMBER;
            return;
        }
        // The QoS handler takes the word at byte 8 of the cached channel information where the
        // join handler takes the interface index, which is why a removal needs the extra lookup.
        if (kr_qos_pc_member_delete_notify_handler(msg, kr_get_le32(info + 8), mbr) != 0) e->status = KR_PIXM_E_MEMBER;
        return;
    }
    uint32_t known = 0;
    // A failed read also leaves 'known' at 0. A removal from an unknown channel therefore ends
    // here with its status unchanged, while a join goes on and may create the channel.
    dp_get(271, P, &known);
    if (known == 0 && !add) {
        PIXM_LOG(KR_LVL_DEBUG, "This is not an add and bundle_index does not exist. So just continue\n");
        return;
    }
    uint32_t pc = kr_port_channel_to_lltl(channel);
    if (pc == 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: No free port channels \n", fn);
        e->status = KR_PIXM_E_NO_PC;
        return;
    }
    PIXM_LOG(KR_LVL_DEBUG, "%s: pc_lltl %d chan %d\n", fn, (int)pc, (int)channel);
    uint32_t index = KR_PC_ENTRIES;
    // The return code has to be tested as well as the range: a failed read sets the index to 0,
    // which would pass for a valid entry.
    if (dp_get(122, pc, &index) != 0 || index >= KR_PC_ENTRIES) {
        PIXM_LOG(KR_LVL_DEBUG, "%s: Allocating a new PC \n", fn);
        if (alloc_new_bundle(P, pc, channel, mbr, P) != 0) {
            e->status = KR_PIXM_E_MEMBER;
            return;
        }
        // The allocation call returns only a status here, so the index is read again to learn
        // which entry the channel was given.
        if (dp_get(122, pc, &index) != 0 || index >= KR_PC_ENTRIES) {
            // The member was not added: it must not read as success.
            PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Cannot allocate new bundle\n");
            e->status = KR_PIXM_E_MEMBER;
            return;
        }
        *allocated = true;
    }
    if (!add) {
        remove_port_from_bundle(msg, mbr, index);
        return;
    }
    kr_qos_pc_member_add_notify_handler(msg, P, mbr);
    PIXM_LOG(KR_LVL_DEBUG, "%s: mbr_ltl %d sub_grp_id %d \n", fn, (int)mbr, (int)sgid);
    if (add_port_to_bundle(pc, index, mbr, sgid) != 0) {
        e->status = KR_PIXM_E_MEMBER;
    } else if (*allocated) {
        uint32_t priv = 0;
        if (dp_get(209, mbr, &priv) != 0)
            PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: dpa_kr_is_priv_port failed for %d \n", fn, (int)mbr);
        else if (priv != 0)
            dp_set(210, mbr, pc);
    }
    kr_prog_pc_member_cbl(rec, msg, P, mbr);
}

}  // namespace

// Entries are handled in order, and a failed one does not stop the rest, since its failure is
// recorded in its own status. The return is 1 only when the message cannot be parsed; a reply that
// fails to encode or send is logged and still returns 0.
int kr_pixm_upd_pc_memb(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    (void)opcode;
    PIXM_LOG(KR_LVL_DEBUG, "kr_pixm_upd_pc_memb len=%d\n", (int)length);
    uint32_t node = kr_get_dest_dov_nodeid(msg, nullptr);
    rix_agents_mod_pc_memb_payld_t *rec = nullptr;
    if (payload == nullptr || rix_agents_mod_pc_memb_payld_to_struct(&rec, payload, (int32_t)length, 0) != 0 ||
        rec == nullptr) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR couldn't parse upd_pc_memb message\n");
        // The parser may leave a record behind even when it reports an error, so it is freed here
        // if there is one.
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        return 1;
    }
    // The VLAN text is built only when debug logging is on. The size word is set on a copy because
    // the record itself is encoded again for the reply and must keep what was received.
    if ((kr_debug_print_krpixmagent & KR_LVL_DEBUG) != 0) {
        char text[256];
        bmp4096_t vlans;
        memcpy(&vlans, rec->vlans, sizeof vlans);
        vlans.size = sizeof vlans.bits;
        int done = 0;
        bitset_snprintf(text, sizeof text, kr_bmp_one(&vlans), 1, &done);
        PIXM_LOG(KR_LVL_DEBUG, "Got PC vlans: %s\n", text);
    }
    bool allocated = false;
    for (uint32_t i = 0; i < rec->num_ports; i++) member_entry(msg, rec, &rec->ports[i], node, &allocated);
    PIXM_LOG(KR_LVL_DEBUG, "building resp for mod_pc_memb\n");
    uint8_t *out = nullptr;
    uint32_t allocated_len = 0, used = 0;
    // The reply is the request record with the statuses filled in, so this has to follow the loop.
    // The length sent is 'used', the encoded size, not the size of the allocated buffer.
    if (rix_agents_mod_pc_memb_payld_to_tlv(rec, &out, &allocated_len, 0, &used, 0) == 0 && out != nullptr) {
        if (kr_pixm_send_response(msg, out, used) < 0)
            PIXM_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed size %d\n", "kr_pixm_upd_pc_memb", (int)used);
    } else {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: struct to payload returned error \n", "kr_pixm_upd_pc_memb");
    }
    // Both buffers belong to this function and come from the agent heap. The output is freed
    // outside the branch above, so that a buffer left by a failed encoding is released too.
    if (out != nullptr) kr_heap_free(kr_agent_heap, out);
    kr_heap_free(kr_agent_heap, rec);
    return 0;
}
