// A bridge domain's member ports (its flood list), its designated-receiver
// uplink with election, re-election and sanity test, the per-frame flood and
// IGMP gates, and the MAC announcements that follow a new port-channel DR.
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krl2_neighbours.h"
#include "krl2table.h"
#include "krlog.h"
#include "krpixmtable.h"

#define BD_ERR(...) KR_LOG(kr_debug_print_krbd, KR_LVL_LOG, __VA_ARGS__)
#define BD_TRACE(...) KR_LOG(kr_debug_print_krbd, KR_LVL_DEBUG, __VA_ARGS__)

// Inclusive bound. Add and remove accept LTLs 1 to 569, and remove_bd_port looks up no port entry
// for 569 itself.
static constexpr uint32_t BD_MAX_MEMBER_LTL = 569;
// A removal word carries the LTL in its low 24 bits. The upper bits are not noise: remove_bd_port
// passes the whole word to the privilege test.
static constexpr uint32_t BD_REMOVE_LTL_MASK = 0xFFFFFF;

static bool bd_is_uplink_or_pc(uint32_t ltl) { return kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl); }

static uint32_t bd_get_u32(const void *buf) { return kr_get_le32(static_cast<const uint8_t *>(buf)); }
static void bd_put_u32(void *buf, uint32_t v) { kr_put_le32(static_cast<uint8_t *>(buf), v); }

// The live record of 'hwbd', or null (an out-of-range hwbd is reported).
static kr_bd_t *bd_live(uint32_t hwbd) { return kr_hwbd_to_bd(hwbd); }

// The next member of the domain's flood list after 'prev' (0: the first).
static uint32_t bd_next_member(uint32_t hwbd, uint32_t prev)
{
    // 0 is both the start cookie and the end mark, so LTL 0 can never be a member; kr_add_bd_port
    // refuses it for that reason.
    return kr_pixm_next_list_entry(KR_BD_FLOOD_LTL(hwbd), prev);
}

// multi_uplinks: 1 when the members hold at least two uplinks.
static void bd_recount_uplinks(uint32_t hwbd, kr_bd_t *bd)
{
    // Counted afresh from the list rather than adjusted by one, so a repeated add or remove cannot
    // make the flag drift.
    uint32_t uplinks = 0;
    for (uint32_t m = bd_next_member(hwbd, 0); m != 0; m = bd_next_member(hwbd, m)) {
        // The early stop relies on the list yielding physical uplinks before virtual ports. A list
        // in another order would be undercounted.
        if (kr_ltl_is_virt(m)) break;
        // Port channels do not count: one channel plus one physical uplink leaves multi_uplinks at
        // 0.
        if (kr_ltl_is_phys(m) && ++uplinks == 2) break;
    }
    kr_word_set(bd->multi_uplinks, uplinks >= 2 ? 1 : 0);
}

// ---- Candidate, sanity and election ----------------------------------------------------------

int kr_bd_dr_candidate_check(uint32_t ltl, uint16_t vlan)
{
    // The record is both question and answer: the VLAN goes into bytes 0 and 1, and the forwarding
    // state comes back in byte 2. For VLAN 100 it starts 0x64, 0x00.
    uint8_t rec[KR_PORT_CBL_STATE_SIZE] = {};
    kr_put_le16(rec, vlan);
    int rc = kr_get_port_cbl_state(ltl | KR_LTL_ACTUAL_FLAG, rec);
    // State 1 is forwarding. A failed query counts as not forwarding, so a port whose state can't
    // be read is never a candidate.
    if (rc == 0 && rec[2] == 1) return 1;
    BD_TRACE("CBL State not FWD (%d) on LTL %d, Vlan %d", rc == 0 ? rec[2] : rc, ltl, vlan);
    return 0;
}

static uint32_t bd_pc_members(const kr_port_entry_t *entry)
{
    // A failed query reads as 0 members, so the election and the sanity test both pass over a
    // channel whose count can't be read.
    uint8_t count[4];
    if (kr_get_num_ports_in_pc(entry->pc_entry_index, count) != 0) return 0;
    return kr_get_le32(count);
}

int kr_bd_dr_sanity_check(uint32_t dr, uint16_t vlan)
{
    // Returns 1 when the present DR may stay and 0 when kr_set_bd_dr_port must elect again. The
    // channel tests come first, the forwarding test applies to every kind of port, and the link,
    // bundling and in-band tests are for physical uplinks only.
    if (kr_ltl_is_pc(dr)) {
        kr_port_entry_t *entry = kr_get_valid_port_entry(dr);
        if (entry == nullptr) {
            BD_ERR("BD_NO_PORT_DR Port entry not found for PC ltl %d", dr);
            return 0;
        }
        if (bd_pc_members(entry) == 0) {
            BD_TRACE("DR: PC ltl %d has zero members", dr);
            return 0;
        }
        if (kr_port_is_span_dest(entry)) {
            BD_TRACE("DR: PC ltl %d is SPAN destination, rerun election", dr);
            return 0;
        }
    }
    if (!kr_bd_dr_candidate_check(dr, vlan)) {
        BD_ERR("BD_NO_PORT_ENTRY for vlan %d is %d, not a candidate, rerun election", vlan, dr);
        return 0;
    }
    if (kr_ltl_is_phys(dr)) {
        kr_port_entry_t *entry = kr_get_valid_port_entry(dr);
        if (entry == nullptr) {
            BD_ERR("BD_INV_DR_CANDIDATE for vlan %d is %d, port entry NULL, rerun election", vlan, dr);
            return 0;
        }
        // A physical port bundled into a channel can't be the DR under its own LTL, even when it
        // forwards and its link is up.
        if (entry->pc_ltl != 0) {
            BD_ERR("BD_NOPORT_DR for vlan %d is %d, member of PC %d, rerun election", vlan, dr, entry->pc_ltl);
            return 0;
        }
        uint32_t link = kr_get_uplink_link_state(dr);
        if (link != 1 || kr_get_port_platform_device(dr) == nullptr) {
            BD_ERR("BD_LINK_DR for vlan %d is %d, Link state %d, rerun election", vlan, dr, link);
            return 0;
        }
        // In the packet VLAN the DR has to be the first usable in-band uplink. When none is found,
        // inband stays 0 and the test is skipped.
        if (vlan == kr_get_l2_or_l3_packet_vlan()) {
            uint32_t inband = 0;
            kr_inb_phys_find_first_port(&inband);
            if (inband != 0 && inband != dr) {
                BD_ERR("BD_DR_INBAND DR inband VLAN %d is %d, instead should be %d, rerun election", vlan, dr, inband);
                return 0;
            }
        }
    }
    BD_TRACE("DR for vlan %d is %d, passed sanity", vlan, dr);
    return 1;
}

// Elects the domain's DR over its members; 'p' and 'state' are the triggering
// port and its new forwarding state.
static void bd_elect_dr(uint32_t hwbd, kr_bd_t *bd, uint8_t state, uint32_t p)
{
    uint16_t vlan = kr_word_get(bd->vlan);
    uint32_t inband = 0;
    if (vlan == kr_get_l2_or_l3_packet_vlan()) kr_inb_phys_find_first_port(&inband);
    // Three ranks are gathered in one walk. The first usable channel wins and ends it; a channel
    // that is a SPAN destination is the fallback; a live physical uplink is the last choice.
    // Fallback and provisional are overwritten as the walk goes on, so with two live uplinks and
    // no channel the later one wins.
    uint32_t provisional = 0;
    uint32_t fallback = 0;
    uint32_t elected = 0;
    for (uint32_t m = bd_next_member(hwbd, 0); m != 0 && elected == 0; m = bd_next_member(hwbd, m)) {
        // The port that went down may still be on the flood list, as when kr_cleanup_bd_dr_port
        // triggers the election, so it is skipped by number and not by its recorded state.
        if (m == p && state != 1) {
            BD_TRACE("DR port %d down, do not reselect it", m);
            continue;
        }
        if (!kr_bd_dr_candidate_check(m, vlan)) {
            BD_TRACE("Port %d not a candidate for vlan %d", m, vlan);
            continue;
        }
        if (kr_ltl_is_phys(m)) {
            uint32_t link = kr_get_uplink_link_state(m);
            if (link == 1 && kr_get_port_platform_device(m) != nullptr) {
                // In the packet VLAN any live uplink stands in for the in-band one, which keeps
                // the result in line with the in-band test of the sanity check.
                provisional = inband != 0 ? inband : m;
            } else {
                BD_TRACE("Link State not UP (%d) on LTL %d, Vlan %d", link, m, vlan);
            }
        } else if (kr_ltl_is_pc(m)) {
            kr_port_entry_t *entry = kr_get_valid_port_entry(m);
            if (entry == nullptr) {
                BD_TRACE("DR:[final check] Port entry not found for PC ltl %d", m);
            } else if (bd_pc_members(entry) == 0) {
                BD_TRACE("DR:[final check] PC ltl %d zero members", m);
            } else if (kr_port_is_span_dest(entry)) {
                // Such a channel still beats every physical uplink, but the sanity check rejects
                // it, so the next uplink event on the domain runs the election again.
                fallback = m;
            } else {
                elected = m;
            }
        }
    }
    if (elected == 0) elected = fallback != 0 ? fallback : provisional;
    // A DR of 0 means none, and the flood gates then let every port through.
    if (elected == 0) {
        BD_TRACE("Unable to elect a DR Port for Vlan %d, ltl (%d,%d)", vlan, p, state);
        kr_word_set(bd->dr_ltl, 0);
        return;
    }
    BD_TRACE("Elected %d as DR Port for Vlan %d", elected, vlan);
    // Only a channel triggers announcements. They go out before dr_ltl is stored, so code reading
    // it meanwhile still sees the previous DR.
    kr_port_entry_t *pc = kr_ltl_is_pc(elected) ? kr_get_valid_port_entry(elected) : nullptr;
    if (pc != nullptr) {
        BD_TRACE("%s: send mac_move for vlan %d ", __func__, vlan);
        kr_send_mac_move_for_all_veths(pc, vlan);
    }
    kr_word_set(bd->dr_ltl, elected);
}

int kr_set_bd_dr_port(uint32_t hwbd, uint8_t state, uint32_t p)
{
    // Decides whether an event on port 'p' calls for an election. State 1 means forwarding and any
    // other value means the port is gone. The result is -1 only for an unknown domain; 0 does not
    // promise that a DR was found.
    kr_bd_t *bd = bd_live(hwbd);
    if (bd == nullptr) {
        BD_ERR("BD_DR_NOBD %s: BD not found for hw_bd %d", __func__, hwbd);
        return -1;
    }
    uint16_t vlan = kr_word_get(bd->vlan);
    BD_TRACE("%s: vlan[%d] HWBD[%d] Port[%d] CBL[%d]", __func__, vlan, hwbd, p, state);
    // Events on virtual ports end here, so callers may pass any port without filtering it.
    if (!bd_is_uplink_or_pc(p)) {
        BD_TRACE("Port %d is not PC nor Phys", p);
        return 0;
    }
    uint32_t d = kr_word_get(bd->dr_ltl);
    // No DR, or a DR that went down, always elects. Where the DR would normally stay, the event
    // still serves as a chance to test it, and a failed sanity check elects after all.
    bool elect;
    if (d == 0) {
        elect = true;
    } else if (p == d && state != 1) {
        BD_TRACE("DR Port %d has gone down, rerun DR election", d);
        elect = true;
    } else if (p == d) {
        BD_TRACE("Port %d is already the DR", d);
        elect = !kr_bd_dr_sanity_check(d, vlan);
    } else if (state != 1) {
        BD_TRACE("DR Port %d, New port has gone down, no DR change", d);
        elect = !kr_bd_dr_sanity_check(d, vlan);
    } else if (kr_ltl_is_pc(d)) {
        BD_TRACE("DR Port %d is a PC, no DR change", d);
        elect = !kr_bd_dr_sanity_check(d, vlan);
    } else if (kr_ltl_is_phys(d) && kr_ltl_is_phys(p)) {
        BD_TRACE("DR Port %d is a Phys Port, No PC in Vlan, No DR Change", d);
        elect = !kr_bd_dr_sanity_check(d, vlan);
    } else {
        // The usual way here is a channel starting to forward while a physical uplink is DR. The
        // election then prefers the channel if it has members and is no SPAN destination.
        elect = true;
    }
    if (elect) bd_elect_dr(hwbd, bd, state, p);
    return 0;
}

// ---- Member ports ---------------------------------------------------------------------------------

uint32_t kr_add_bd_port(uint32_t hwbd, const void *buf)
{
    // Results: 0 added, 1 the list refused the port, 2 bad buffer or LTL, 4 no such domain.
    if (buf == nullptr) return 2;
    uint32_t ltl = bd_get_u32(buf);
    if (ltl == 0 || ltl > BD_MAX_MEMBER_LTL) return 2;
    kr_bd_t *bd = bd_live(hwbd);
    if (bd == nullptr) return 4;
    // A LISP port always joins the domain of the LISP VLAN, whichever domain the caller named.
    if (kr_is_port_lisp(ltl) != 0 && kr_word_get(bd->vlan) != KR_LISP_VLAN) {
        BD_TRACE("%s: LISP is enabled on ltl %d. Switch LISP VLAN %d BD.", __func__, ltl, KR_LISP_VLAN);
        uint32_t lisp = kr_vlan_primary_to_hwbd(KR_LISP_VLAN);
        if (lisp == 0) {
            BD_TRACE("%s: Can't find BD for LISP vlan", __func__);
            return 4;
        }
        bd = bd_live(lisp);
        if (bd == nullptr) {
            BD_TRACE("%s: Can't find BD %d.", __func__, lisp);
            return 4;
        }
        // The number and the record must switch together: the list is keyed by hwbd, while
        // pinning, the uplink count and the group join read bd.
        hwbd = lisp;
    }
    BD_TRACE("kr_add_bd_port(bd %d, ltl %d)", hwbd, ltl);
    if (kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(hwbd), ltl) != 0) {
        BD_ERR("BD_PORT_ADD kr_pixm_add_list_entry(%d, %d) failed", KR_BD_FLOOD_LTL(hwbd), ltl);
        return 1;
    }
    kr_check_and_add_veth_pinning(ltl, kr_word_get(bd->vlan));
    if (kr_ltl_is_phys(ltl)) bd_recount_uplinks(hwbd, bd);
    // The join is repeated for each port added; remove_bd_port issues the matching leave under the
    // same three conditions.
    if (bd->bd_type == KR_BD_TYPE_SEGMENT && kr_word_get(bd->segment_mode) == KR_SEG_MODE_MCAST &&
        bd->encap_mode == 0) {
        BD_TRACE("%s: Join for HWBD %d ltl %d group 0x%x", __func__, hwbd, ltl, bd->group_ip);
        kr_segbd_join_mcast_group(bd->group_ip);
    }
    return 0;
}

// A native segment domain whose last virtual port left gives up its VLAN.
static void bd_clear_native_vlan_mapping(uint32_t hwbd, kr_bd_t *bd)
{
    BD_TRACE("%s: Clear HWBD(%d)/segment(%d) to vlan mapping if applicable", __func__, hwbd, bd->segment_id);
    // The VLAN is read under the lock, but the member walk and the VDP call below run with it
    // released. The saved copy is what VDP is told and what clears the reverse entry.
    vmk_SpinlockWriteLock(kr_bd_tables_lock);
    uint32_t vlan = kr_word_get(bd->vlan);
    vmk_SpinlockWriteUnlock(kr_bd_tables_lock);
    uint32_t urp = 0;
    for (uint32_t m = bd_next_member(hwbd, 0); m != 0; m = bd_next_member(hwbd, m)) {
        if (kr_ltl_is_virt(m)) return;
        if (bd_is_uplink_or_pc(m)) urp = m;
    }
    // Without an uplink or channel among the members there is no port to name to VDP, and the
    // mapping stays.
    if (urp == 0) return;
    BD_TRACE("%s: Clear HWBD(%d) to vlan mapping", __func__, hwbd);
    kr_vdp_update_urp_vlan(urp, vlan, 1);
    vmk_SpinlockWriteLock(kr_bd_tables_lock);
    // Both directions of the mapping go under one hold of the lock, so no reader that takes it
    // sees only half removed.
    kr_word_set(bd->vlan, 0);
    if (vlan < KR_VLAN_HWBD_ENTRIES) kr_word_set(kr_vlan_hwbd_table[vlan], 0);
    vmk_SpinlockWriteUnlock(kr_bd_tables_lock);
}

// 'headroom_port' non-null: a walk's removal (kr_remove_bd_port_walk).
static uint32_t remove_bd_port(uint32_t hwbd, const void *buf, kr_port_entry_t **headroom_port)
{
    // A null buffer yields word 0, so the trace can run before the argument check rejects it.
    uint32_t word = buf != nullptr ? bd_get_u32(buf) : 0;
    uint32_t ltl = word & BD_REMOVE_LTL_MASK;
    BD_TRACE("%s: ltl %d bd %d", "kr_remove_bd_port", ltl, hwbd);
    if (buf == nullptr || ltl < 1 || ltl > BD_MAX_MEMBER_LTL) return 2;
    kr_bd_t *bd = bd_live(hwbd);
    if (bd == nullptr) return 4;
    kr_port_entry_t *entry = ltl != BD_MAX_MEMBER_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    uint16_t vlan = kr_word_get(bd->vlan);
    const bool privileged = kr_is_port_vlan_privileged(word, vlan) != 0;
    if (entry != nullptr) {
        // The headroom clear is the only effect of removing a port that is not
        // a member; a walk clears it once at its end.
        if (headroom_port != nullptr && !privileged && !kr_pixm_has_list_entry(KR_BD_FLOOD_LTL(hwbd), ltl)) {
            *headroom_port = entry;
            // The walk sees the same result as for a failed list delete, and the entry handed back
            // tells it whose headroom kr_bd_clear_port_headroom must clear at the end.
            return 2;
        }
        BD_TRACE("%s: Clearing the headroom for ltl %d", "kr_remove_bd_port", ltl);
        // This happens before the outcome is known: the headroom is also cleared for a privileged
        // port that is then kept.
        kr_platform_set_headroom_on_veth(entry->platform_device, 0);
    }
    // A privileged port stays a member while it has a platform device or is a channel, and the
    // caller still gets 0. Only a privileged port with neither is really removed.
    if (privileged) {
        void *device = kr_get_port_platform_device(ltl);
        BD_TRACE("%s: ltl=0x%X plat_dev=0x%p", "kr_remove_bd_port", word, device);
        if (device != nullptr) {
            BD_TRACE("%s: not deleting system ltl 0x%X on bd %d.", "kr_remove_bd_port", word, hwbd);
            return 0;
        }
        if (kr_ltl_is_pc(ltl)) {
            BD_TRACE("%s: not deleting sys ltl %d from BD %d", "kr_remove_bd_port", ltl, hwbd);
            return 0;
        }
    }
    BD_TRACE("kr_remove_bd_port(bd %d, ltl %d)", hwbd, ltl);
    // The port leaves the list before anything else, so the uplink recount and the re-election
    // below no longer find it.
    if (kr_pixm_del_list_entry(KR_BD_FLOOD_LTL(hwbd), ltl) != 0) return 2;
    uint32_t held = 0;
    // 'held' carries the lock's state from the lock call to the unlock call, so both must get the
    // same variable. The port's learned addresses are dropped only when the lock was obtained.
    if (kr_bd_ft_lock_ptr(bd, &held)) {
        kr_l2_remove_ltl_all((uint16_t)hwbd, ltl);
        kr_bd_ft_unlock_ptr(bd, &held);
    }
    if (vlan != 0) kr_check_and_remove_veth_pinning(ltl, vlan);
    if (kr_word_get(bd->dr_ltl) == ltl) {
        BD_TRACE("DR Port %d is removed from BD %d", ltl, hwbd);
        // Clearing the DR first makes kr_set_bd_dr_port take its "no DR" branch and elect without
        // a sanity check. A domain with VLAN 0 is left without a DR.
        kr_word_set(bd->dr_ltl, 0);
        if (vlan != 0) kr_set_bd_dr_port(hwbd, 0, ltl);
    }
    if (kr_ltl_is_phys(ltl)) bd_recount_uplinks(hwbd, bd);
    BD_TRACE("%s: Leave for HWBD %d ltl %d group 0x%x", "kr_remove_bd_port", hwbd, ltl, bd->group_ip);
    if (bd->bd_type == KR_BD_TYPE_SEGMENT && kr_word_get(bd->segment_mode) == KR_SEG_MODE_MCAST) {
        // With encap_mode 0 each removal issues a leave. Otherwise the domain may hold a native
        // VLAN, and losing a physical uplink is no reason to give that up.
        if (bd->encap_mode == 0) {
            kr_segbd_leave_mcast_group(hwbd, bd->group_ip, 0);
        } else if (!kr_ltl_is_phys(ltl)) {
            bd_clear_native_vlan_mapping(hwbd, bd);
        }
    }
    return 0;
}

uint32_t kr_remove_bd_port(uint32_t hwbd, const void *buf) { return remove_bd_port(hwbd, buf, nullptr); }

// The caller passes the whole word, upper bits included, and *headroom_port is written only when
// the port was no member, so it should be null before the walk.
uint32_t kr_remove_bd_port_walk(uint32_t hwbd, uint32_t ltl_word, kr_port_entry_t **headroom_port)
{
    uint8_t buf[4];
    bd_put_u32(buf, ltl_word);
    return remove_bd_port(hwbd, buf, headroom_port);
}

void kr_bd_clear_port_headroom(kr_port_entry_t *entry)
{
    // Null means the walk found no headroom left to clear.
    if (entry == nullptr) return;
    BD_TRACE("%s: Clearing the headroom for ltl %d", "kr_remove_bd_port", entry->ltl);
    kr_platform_set_headroom_on_veth(entry->platform_device, 0);
}

uint32_t kr_get_next_bd_port(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    if (bd_live(hwbd) == nullptr) {
        BD_TRACE("%s: BD %d is NULL", __func__, hwbd);
        return 4;
    }
    // The buffer is the cursor: 0 or 0xFFFFFFFF starts the walk and each call writes the next
    // member. With a list of 5 then 9, three calls give 5, 9 and then 0 with result 3. Calling
    // again with that 0 starts over, so callers must stop at 3.
    uint32_t cookie = bd_get_u32(buf);
    if (cookie == 0xFFFFFFFF) cookie = 0;
    uint32_t next = bd_next_member(hwbd, cookie);
    bd_put_u32(buf, next);
    return next != 0 ? 0 : 3;
}

uint32_t kr_bd_check_port(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) {
        BD_ERR("BD_INVAL_ARGS %s: Bad LTL Arg for VLAN %d", __func__, hwbd);
        return 2;
    }
    if (bd_live(hwbd) == nullptr) return 4;
    uint32_t ltl = bd_get_u32(buf);
    for (uint32_t m = bd_next_member(hwbd, 0); m != 0; m = bd_next_member(hwbd, m)) {
        if (m == ltl) return 0;
    }
    // The same result as for an unknown domain, so a caller can't tell the two apart.
    return 4;
}

uint32_t kr_set_bd_dr(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) {
        BD_ERR("BD_INVAL_ARGS %s: Bad arg for dr", __func__);
        return 2;
    }
    kr_bd_t *bd = bd_live(hwbd);
    if (bd == nullptr) {
        BD_ERR("BD_NO_BD_PORT Failed to get BD ptr for BD %d", hwbd);
        return 4;
    }
    // The value is stored as given, without election, candidate test or MAC announcement; 0 clears
    // the DR. A later uplink event may replace it.
    kr_word_set(bd->dr_ltl, bd_get_u32(buf));
    return 0;
}

// ---- Uplink loss and MAC announcements -------------------------------------------------------------

static void bd_dr_port_lost_in_vlan(uint32_t vlan, uint32_t ltl)
{
    uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    if (hwbd == 0) {
        BD_ERR("BD_NO_BD_FOR_VLAN %s: BD not found for VLAN %d", __func__, vlan);
        return;
    }
    // State 0 marks the port as gone, which keeps the election from choosing it again.
    kr_set_bd_dr_port(hwbd, 0, ltl);
}

void kr_cleanup_bd_dr_port(uint32_t ltl)
{
    BD_TRACE("%s: Port %d", __func__, ltl);
    if (ltl >= KR_PORT_TABLE_SIZE) return;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return;
    uint8_t b[4];
    // Re-elects in every domain the port carries: all VLANs of its set for a trunk, a single
    // domain for an access port.
    if (kr_get_port_mode(ltl | KR_LTL_ACTUAL_FLAG, b) != 0) {
        BD_TRACE("%s: Failed getting port_mode for ltl %d", __func__, ltl);
        return;
    }
    uint32_t mode = kr_get_le32(b);
    if (mode != KR_PORT_MODE_ACCESS) {
        // The VLAN set is copied under the port's lock and walked after it,
        // since the re-elections call into other code.
        uint8_t bits[512];
        bool have = false;
        if (bd_is_uplink_or_pc(ltl)) {
            kr_vlan_set_t *row = kr_uplink_row(ltl);
            if (row != nullptr) {
                memcpy(bits, row->bits, sizeof bits);
                have = true;
            }
        } else if (kr_ltl_has_trunk_set(ltl)) {
            kr_port_trunk_read_lock(entry);
            // 512 bytes hold one bit for each of 4096 VLANs. A smaller set is not copied, since
            // the copy would read past its end.
            if (entry->cbl_trunk_state != nullptr && entry->cbl_trunk_state->size >= sizeof bits) {
                memcpy(bits, entry->cbl_trunk_state->bits, sizeof bits);
                have = true;
            }
            kr_port_trunk_read_unlock(entry);
        }
        if (!have) {
            BD_TRACE("%s: CBL State NULL for ltl %d", __func__, ltl);
            return;
        }
        for (uint32_t vlan = 1; vlan <= 4095; vlan++) {
            // Bits run from the top of each byte. VLAN 100 is byte 12, mask 0x80 >> 4 = 0x08; VLAN
            // 4095 is byte 511, mask 0x01.
            if ((bits[vlan / 8] & (0x80u >> (vlan % 8))) == 0) continue;
            bd_dr_port_lost_in_vlan(vlan, ltl);
        }
        return;
    }
    uint32_t hwbd = 0;
    uint32_t vlan = 0;
    // A segment ID takes precedence over the native VLAN. In that case vlan stays 0, and that is
    // what the error below prints.
    if (entry->seg_id != 0) {
        hwbd = kr_segment_to_hwbd(entry->seg_id);
    } else {
        if (kr_get_port_native_vlan(ltl, b) != 0) {
            BD_TRACE("%s: Failed getting vlan for ltl %d", __func__, ltl);
            return;
        }
        vlan = kr_get_le32(b);
        hwbd = kr_vlan_primary_to_hwbd(vlan);
    }
    if (hwbd == 0) {
        BD_ERR("BD_NO_BD_FOR_VLAN %s: BD not found for VLAN %d", __func__, vlan);
        return;
    }
    kr_set_bd_dr_port(hwbd, 0, ltl);
}

// Whether a virtual port behind port channel 'pc' forwards in 'vlan'.
static bool bd_veth_behind(const kr_port_entry_t *e, const kr_port_entry_t *pc, uint16_t vlan)
{
    // A port pinned to no uplink counts as behind every channel; one pinned elsewhere is left out.
    if (e->pinned_phys_ltl != 0 && e->pinned_phys_ltl != pc->ltl) return false;
    uint32_t native = e->native_vlan >= 1 && e->native_vlan <= 4094 ? e->native_vlan : 0;
    // The native VLAN is turned into its primary before comparing, so a port in secondary 201 of
    // primary 200 matches VLAN 200. A native VLAN outside 1 to 4094 matches nothing.
    return native != 0 && kr_pvlan_primary(native) == vlan;
}

void kr_send_mac_move_for_all_veths(kr_port_entry_t *pc, uint16_t vlan)
{
    if (pc == nullptr) return;
    BD_TRACE("%s: pc_ltl %d vlan %d ", __func__, pc->ltl, vlan);
    static constexpr uint32_t extra[] = {10, 12};
    auto visit = [&](uint32_t ltl) {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr || !bd_veth_behind(e, pc, vlan)) return;
        kr_port_mac_move_send_all_vlans(e);
        kr_port_mac_move_start(ltl, 0);
    };
    for (uint32_t ltl : extra) visit(ltl);
    for (uint32_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) visit(ltl);
}

void kr_mac_move_and_learn_for_all_ports(const kr_bd_info_t *info)
{
    // Only a segment domain goes on: VLAN domains have no VLAN-to-segment mapping to look up.
    if (info == nullptr || info->swbd == 0 || info->bd_type == KR_BD_TYPE_VLAN) {
        BD_TRACE("%s: NULL/Invalid BD or VLAN BD. Hence Returning ", __func__);
        return;
    }
    for (uint32_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr || e->vlan_vxlan_flag == 0) continue;
        BD_TRACE("%s: LTL %d has vlan_vxlan mappings", __func__, ltl);
        uint32_t vlan = kr_port_vlan_vxlan_mapping_node_lookup(e->b2d_table, info->swbd);
        // The lookup runs from segment domain to VLAN, and 0 means this port does not map the
        // domain.
        if (vlan == 0) continue;
        BD_TRACE("%s: LTL %d:: vlan %d <--> vxlan %d.. TX mac move ", __func__, ltl, vlan, info->segment_id);
        kr_port_mac_move_and_learn_for_single_mapped_bd(ltl, e->mac, info->hwbd, vlan, 1);
        BD_TRACE("dpa_kr_add_bd_port(%d, %d)", info->hwbd, ltl);
        uint8_t b[4];
        kr_put_le32(b, ltl);
        // The result is not checked, so a port that can't be added does not stop the ones after
        // it.
        kr_add_bd_port(info->hwbd, b);
    }
}

// ---- Gates and small getters ---------------------------------------------------------------------

int kr_is_bcast_flood_tx_allowed_on_bd(uint32_t hwbd, uint32_t ltl)
{
    kr_bd_t *bd = bd_live(hwbd);
    if (bd == nullptr) return -1;
    // Broadcast leaves only through the DR, so that one copy reaches the network. With DR 5, port
    // 5 gets 1 and port 6 gets 0; with no DR every port gets 1. An unknown domain gives -1, which
    // a caller must not read as true.
    uint32_t dr = kr_word_get(bd->dr_ltl);
    if (dr != 0 && dr != ltl) {
        kr_sched_count(KR_STAT_FLOOD_TX_BLK);
        return 0;
    }
    kr_sched_count(KR_STAT_FLOOD_TX_DR);
    return 1;
}

// Whether the domain is the control VLAN's VLAN domain.
static bool bd_is_control_vlan_bd(const kr_bd_t *bd)
{
    // An unset control VLAN matches no domain, and a segment domain that happens to use the same
    // VLAN number does not qualify.
    uint32_t ctrl = kr_get_l2_or_l3_control_vlan();
    return ctrl != KR_BAD_VLAN && bd->bd_type == KR_BD_TYPE_VLAN && kr_word_get(bd->vlan) == ctrl;
}

int kr_is_bcast_flood_rx_allowed_on_bd(uint32_t hwbd, uint32_t ltl)
{
    kr_bd_t *bd = bd_live(hwbd);
    if (bd == nullptr) return -1;
    uint32_t dr = kr_word_get(bd->dr_ltl);
    if (dr == 0 || dr == ltl) {
        kr_sched_count(KR_STAT_FLOOD_RX_DR);
        return 1;
    }
    // Unlike the transmit gate, receive makes an exception: the control VLAN's domain accepts
    // broadcast on every uplink.
    if (bd_is_control_vlan_bd(bd)) {
        kr_sched_count(KR_STAT_FLOOD_RX_CTRL);
        return 1;
    }
    kr_sched_count(KR_STAT_FLOOD_RX_BLK);
    return 0;
}

int kr_is_igmp_control_rx_allowed_on_bd(uint32_t hwbd, uint32_t ltl)
{
    kr_bd_t *bd = bd_live(hwbd);
    if (bd == nullptr) return -1;
    uint32_t dr = kr_word_get(bd->dr_ltl);
    if (dr == 0) {
        kr_sched_count(KR_STAT_IGMP_RX_PORT_ERR);
        return 1;
    }
    if (bd_is_control_vlan_bd(bd)) {
        // The control VLAN's domain blocks only when it has two or more physical uplinks, and then
        // only a channel DR may receive. A physical DR is refused even on its own port: with
        // multi_uplinks 1 and physical DR 5, a frame on 5 gets 0.
        if (kr_word_get(bd->multi_uplinks) == 0 || (kr_ltl_is_pc(dr) && ltl == dr)) {
            BD_TRACE("%s: Allowing RX IGMP CTRL on L3Ctrl/AIPC HWBD %d LTL %d", __func__, hwbd, ltl);
            kr_sched_count(KR_STAT_IGMP_RX_DR);
            return 1;
        }
        BD_TRACE("%s: Blocking RX IGMP CTRL on L3Ctrl/AIPC HWBD %d LTL %d", __func__, hwbd, ltl);
        kr_sched_count(KR_STAT_IGMP_RX_BLK);
        return 0;
    }
    BD_TRACE("%s: Allowing Rx IGMP CTRL on non-L3Ctrl/AIPC HWBD %d LTL %d", __func__, hwbd, ltl);
    kr_sched_count(KR_STAT_IGMP_RX_NON_CTRL);
    return 1;
}

uint32_t kr_get_dr_port(uint32_t vlan)
{
    // An invalid or unmapped VLAN ends at record 0, and the live test below then decides whether
    // there is a DR to return.
    uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? kr_vlan_primary_to_hwbd(vlan) : 0;
    const kr_bd_t *bd = &kr_bd_table[hwbd];
    return kr_bd_is_live(bd) ? kr_word_get(bd->dr_ltl) : 0;
}

uint32_t kr_get_bd_flag(uint32_t hwbd, uint8_t *out)
{
    // The index is checked before the table is touched. The flags come straight from the slot,
    // with no test that the domain is live.
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS) || out == nullptr) return 4;
    *out = kr_word_get(kr_bd_table[hwbd].flags);
    return 0;
}
