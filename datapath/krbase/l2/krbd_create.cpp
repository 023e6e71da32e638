// Creation, update and destruction of bridge domains: owner bits, the maps
// and lists a domain enters and leaves, what hangs off it elsewhere (IGMP
// snooping, VTEP list, ARP table, ports of its swbd), singly, in batches and
// for a VLAN bitmap.
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_platform.h"
#include "krarp.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krl2table.h"
#include "krlog.h"
#include "krpixmtable.h"

// Brings bridge domains into being, changes them and takes them down. A request is checked, then
// its swbd decides between updating a known domain and creating one; creation picks a free number,
// fills the record and enters it in maps and lists under the tables write lock. Destruction clears
// one owner bit, and once none is left it unhooks the domain, flushes its MAC entries and runs the
// closing steps in that order. Calls into other modules are made with the tables lock released.
// The bitmap and batch calls repeat these paths, with one shared MAC flush where possible.
#define BD_ERR(...) KR_LOG(kr_debug_print_krbd, KR_LVL_LOG, __VA_ARGS__)
#define BD_TRACE(...) KR_LOG(kr_debug_print_krbd, KR_LVL_DEBUG, __VA_ARGS__)
#define BD_DETAIL(...) KR_LOG(kr_debug_print_krbd, KR_LVL_ERROR, __VA_ARGS__)

static constexpr uint32_t BD_SEGMENT_HEADROOM = 66;
static constexpr uint32_t BD_NOTIFY_NO_MACDISTR = 38;
// 512 bytes are 4096 bits, one for each VLAN number from 0 to 4095.
static constexpr uint32_t BD_VLAN_BITMAP_BYTES = 512;

// The VLANs a VLAN bridge domain may have: VLAN 4095 has no entry in the VLAN map.
static bool bd_vlan_ok(uint32_t vlan) { return vlan >= 1 && vlan <= 4094; }

static void bd_tables_wlock(void) { vmk_SpinlockWriteLock(kr_bd_tables_lock); }
static void bd_tables_wunlock(void) { vmk_SpinlockWriteUnlock(kr_bd_tables_lock); }

static void bd_set_group(kr_bd_t *bd, uint32_t group_ip)
{
    bd->group_ip = group_ip;
    bd->group_mac[0] = 0x01;
    bd->group_mac[1] = 0x00;
    bd->group_mac[2] = 0x5E;
    bd->group_mac[3] = (uint8_t)((group_ip >> 16) & 0x7F);
    bd->group_mac[4] = (uint8_t)(group_ip >> 8);
    bd->group_mac[5] = (uint8_t)group_ip;
}

// Copies at most KR_BD_NAME_SIZE - 1 characters and zeroes the rest, so the name always ends in a
// terminator and nothing of a longer earlier name remains.
static void bd_set_name(kr_bd_t *bd, const char *name)
{
    size_t n = strnlen(name, KR_BD_NAME_SIZE - 1);
    memcpy(bd->name, name, n);
    memset(bd->name + n, 0, KR_BD_NAME_SIZE - n);
}

// Step 1 of a creation: whether the request may be served.
static bool bd_request_ok(const kr_bd_info_t *r)
{
    // Only vdc 1 is served, and swbd 0 is refused because destruction takes it to mean that there
    // is no map entry to remove. The VLAN is checked for VLAN domains alone; other types pass with
    // whatever VLAN they carry.
    if (r == nullptr || r->vdc != 1 || r->swbd == 0) return false;
    if (r->bd_type == KR_BD_TYPE_VLAN && !bd_vlan_ok(r->vlan)) return false;
    return true;
}

// ---- Creation ----------------------------------------------------------------------------------

uint32_t kr_hwbd_create(kr_bd_info_t *request, uint32_t flag)
{
    // Expects a request that bd_request_ok has accepted: the pointer is used at once, and the VLAN
    // later indexes kr_vlan_hwbd_table without another check. Returns the new number, or 0 on
    // failure.
    BD_TRACE("%s: vdc %d swbd %d vlan %d type %d name %s", __func__, request->vdc, request->swbd, request->vlan,
             request->bd_type, request->name);
    // Held from the choice of the number until the record is live; otherwise two creations could
    // choose the same number.
    bd_tables_wlock();
    uint32_t hwbd = kr_get_new_hwbd();
    if (hwbd == 0) {
        BD_ERR("BD_HWBD_ALLOC %s: Could not allocate HWBD for SWBD %d", __func__, request->swbd);
        bd_tables_wunlock();
        return 0;
    }
    // Flag 3 asks for the owner bit of flag 2 without the IGMP snooping setup. It has to be turned
    // into 2 before it is merged into the owner bits, or it would set two of them.
    bool skip_igmp = flag == 3;
    if (flag == 3) flag = 2;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    bd->vdc = request->vdc;
    kr_word_set(bd->vlan, request->vlan);
    bd->flags |= (uint8_t)flag;
    // A number handed out again carries no VLAN access list of its last life.
    kr_word_set(bd->feature_flags, 0);
    kr_word_set(bd->vacl_id, 0);
    kr_word_set(bd->dr_ltl, 0);
    kr_word_set(bd->multi_uplinks, 0);
    bd->bd_type = request->bd_type;
    bd->swbd = request->swbd;
    bd->segment_id = request->segment_id;
    bd_set_group(bd, request->group_ip);
    bd_set_name(bd, request->name);
    kr_word_set(bd->mac_dsn, 0);
    kr_word_set(bd->vtep_dsn, 0);
    bd->encap_mode = request->encap_mode;
    bd->vff_mode = request->vff_mode;
    // From here on a failure must undo what was entered. The owner bits go back to 0, and the
    // record was never set live, so the number stays free.
    if (kr_int32_list_add(&kr_hwbd_list, hwbd) != 0) {
        BD_ERR("BD_HWBD_LIST_ADD %s: Could not put BD %d into list", __func__, hwbd);
        bd->flags = 0;
        bd_tables_wunlock();
        return 0;
    }
    if (bd->bd_type == KR_BD_TYPE_VLAN) {
        if (kr_int32_list_add(&kr_bd_vlan_list, request->vlan) != 0) {
            BD_ERR("BD_VLAN_LIST_ADD Couldn't put VLAN %d into list", request->vlan);
            // The domain is already in the hwbd list at this point and has to come out again
            // before the number is given up.
            kr_int32_list_remove(&kr_hwbd_list, hwbd);
            bd->flags = 0;
            bd_tables_wunlock();
            return 0;
        }
        // The entry is visible before the domain is live, which is why kr_vlan_live_hwbd tests the
        // record as well.
        kr_word_set(kr_vlan_hwbd_table[request->vlan], hwbd);
    } else if (bd->bd_type == KR_BD_TYPE_SEGMENT) {
        kr_add_seg_to_hwbd_map(request->segment_id, hwbd);
    }
    BD_TRACE("%s: Add SWBD %d to HWBD %d map", __func__, request->swbd, hwbd);
    kr_add_swbd_to_hwbd(request->swbd, hwbd);
    // Set last, when the record, maps and lists are complete, so that code testing the live state
    // does not find a half-filled domain.
    kr_bd_set_live(bd, 1);
    bd_tables_wunlock();
    // The setup in the other modules runs without the tables lock and on a domain that is already
    // live. A failure of the VTEP or ARP setup is logged and the domain stays, so its number is
    // still returned.
    if (bd->bd_type == KR_BD_TYPE_VLAN) {
        if (!skip_igmp) kr_l2mcast_config_bd(hwbd, 1);
    } else if (bd->bd_type == KR_BD_TYPE_SEGMENT) {
        if (!skip_igmp) kr_l2mcast_config_bd(hwbd, 0);
        if (kr_vtep_bd_in_init(hwbd) != 0) BD_ERR("BD_VTEP_TABLE_INIT Error initializing VTEP table for BD %s", bd->name);
        BD_TRACE("%s setting vxlan mode: %d", __func__, request->segment_mode);
        kr_word_set(bd->segment_mode, request->segment_mode);
        kr_word_set(bd->segment_feature, request->segment_feature);
        BD_TRACE("%s setting vxlan feature: %d", __func__, request->segment_feature);
    }
    if (kr_arp_bd_in_init(hwbd) != 0) BD_ERR("BD_ARP_TABLE_INIT Error initializing ARP table for BD %s", bd->name);
    return hwbd;
}

// Binds the ports that already name this swbd but have no hwbd yet. A port with a nonzero hw_bd
// keeps its binding. The request must hold the final hwbd, since that is what gets copied into the
// port.
void kr_update_port_hwbd(const kr_bd_info_t *request)
{
    for (uint32_t ltl = KR_LTL_PHYS_FIRST; ltl <= KR_LTL_PC_LAST; ltl++) {
        kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
        if (entry == nullptr || entry->hw_bd != 0 || entry->sw_bd != request->swbd) continue;
        entry->hw_bd = request->hwbd;
        kr_word_set(entry->native_vlan, request->vlan);
        kr_word_set(entry->seg_id, request->segment_id);
        // Only ports of a segment domain with a nonzero segment id get the extra headroom; for
        // other ports the numbers are all that is set.
        if (request->segment_id != 0 && request->bd_type == KR_BD_TYPE_SEGMENT) {
            BD_TRACE("%s: Set headroom for ltl %d", __func__, ltl);
            kr_platform_set_headroom_on_veth(entry->platform_device, BD_SEGMENT_HEADROOM);
            BD_TRACE("%s, ltl %d, hw_bd %d, vlan %d", __func__, ltl, request->hwbd, request->vlan);
        }
    }
}

// Compares the request with the record field by field and acts on the differences only. Record
// fields change under the tables write lock, which is dropped for the multicast and provisioning
// calls.
uint32_t kr_hwbd_update(uint32_t hwbd, const kr_bd_info_t *request)
{
    BD_TRACE("%s: vdc %d swbd %d vlan %d type %d name %s", __func__, request->vdc, request->swbd, request->vlan,
             request->bd_type, request->name);
    if (hwbd >= KR_MAX_HWBDS) return 2;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    bd_tables_wlock();
    // A VLAN domain cannot move to another VLAN. The test comes before the first change, so a
    // return of 2 leaves the record as it was.
    if (bd->bd_type == KR_BD_TYPE_VLAN && request->vlan != kr_word_get(bd->vlan)) {
        bd_tables_wunlock();
        return 2;
    }
    bd_set_name(bd, request->name);
    if (request->segment_id != bd->segment_id) {
        BD_TRACE("%s: HWBD %d. SegID changed from %d to %d", __func__, request->hwbd, bd->segment_id,
                 request->segment_id);
        // Releases the old id first, so that it leads to another domain with the same segment, if
        // there is one, and no longer to this one. Only then does the record take the new id and
        // enter the map under it.
        kr_release_seg_to_hwbd_map(bd->segment_id, hwbd);
        bd->segment_id = request->segment_id;
        kr_add_seg_to_hwbd_map(request->segment_id, hwbd);
    }
    if (request->vff_mode != bd->vff_mode) {
        BD_TRACE("%s: HWBD %d SWBD %d: VFF mode changed from %d to %d", __func__, hwbd, bd->swbd, bd->vff_mode,
                 request->vff_mode);
        bd->vff_mode = request->vff_mode;
    }
    if (request->group_ip != bd->group_ip) {
        BD_TRACE("%s: HWBD %d. SegGrpIP changed from %x to %x", __func__, hwbd, bd->group_ip, request->group_ip);
        // bd_set_group overwrites the old address, but leaving the old group happens later, after
        // the unlock, and needs it.
        uint32_t old = bd->group_ip;
        bd_set_group(bd, request->group_ip);
        bd_tables_wunlock();
        // Membership follows the group only in multicast mode with encap mode 0. The record still
        // has the old encap mode here, so a change of that mode in the same request is dealt with
        // afterwards, starting from the new group.
        if (kr_word_get(bd->segment_mode) == KR_SEG_MODE_MCAST && bd->encap_mode == 0) {
            kr_segbd_leave_mcast_group(hwbd, old, 1);
            kr_segbd_join_mcast_group(request->group_ip);
        }
        // The encap section expects the lock held, and both of its branches release it.
        bd_tables_wlock();
    }
    if (request->encap_mode != bd->encap_mode) {
        BD_TRACE("%s: HWBD %d SWBD %d: Encap mode changed from %d to %d", __func__, hwbd, bd->swbd, bd->encap_mode,
                 request->encap_mode);
        bd->encap_mode = request->encap_mode;
        // Copied while the lock is held, because the join or leave below runs after the unlock.
        uint32_t group = bd->group_ip;
        bd_tables_wunlock();
        // Going to encap mode 0 cleans up the provisioning and then joins the group; going from 0
        // to another mode leaves it. A group of 0 means there is nothing to join or leave.
        if (request->encap_mode == 0) {
            kr_vdp_cleanup_provisioning(hwbd);
            if (group != 0) kr_segbd_join_mcast_group(group);
        } else if (group != 0) {
            kr_segbd_leave_mcast_group(hwbd, group, 1);
        }
    } else {
        bd_tables_wunlock();
    }
    // The setters are called without the tables lock. If one fails, the function returns 1 and the
    // changes made above stay in force.
    if (request->segment_mode != kr_word_get(bd->segment_mode)) {
        uint8_t mode = request->segment_mode;
        if (kr_set_vxlan_segment_mode(hwbd, &mode) != 0) {
            BD_ERR("BD_UPDATE%s: Couldn't set BD mode for BD %d", __func__, hwbd);
            return 1;
        }
    }
    if (request->segment_feature != kr_word_get(bd->segment_feature)) {
        uint8_t feature = request->segment_feature;
        if (kr_set_vxlan_segment_feature(hwbd, &feature) != 0) {
            BD_ERR("BD_UPDATE%s: Couldn't set BD features for BD %d", __func__, hwbd);
            return 1;
        }
    }
    return 0;
}

// Steps 3 to 5 of a creation for a request that passed step 1: update the
// domain of a known swbd, or create one. 0, or 3 when the creation failed.
static uint32_t bd_create_or_update(uint32_t creator, kr_bd_info_t *request)
{
    // The swbd is the identity of a request: a second creation with the same swbd becomes an
    // update. The owner bits are not touched then, so the domain stays with whoever created it.
    uint32_t hwbd = kr_swbd_to_hwbd(request->swbd);
    if (hwbd != 0) {
        request->hwbd = hwbd;
        BD_TRACE("%s: HWBD exists for SWBD %d. Update its info.", __func__, request->swbd);
        kr_hwbd_update(hwbd, request);
        return 0;
    }
    request->hwbd = 0;
    // The module creator gets flag 2, the datapath start gets 3, which is the same owner without
    // IGMP snooping setup, and any other creator gets 1.
    uint32_t flag = creator == KR_BD_CREATOR_MODULE ? 2 : creator == KR_BD_CREATOR_DP_INIT ? 3 : 1;
    hwbd = kr_hwbd_create(request, flag);
    // Must be set before the port update, which copies this number into the ports. On failure it
    // tells the caller 0.
    request->hwbd = hwbd;
    if (hwbd == 0) return 3;
    BD_TRACE("%s: Called kr_hwbd_create for vlan %d swbd %d. Got hwbd %d", __func__, request->vlan, request->swbd,
             hwbd);
    kr_update_port_hwbd(request);
    // Runs after the ports have been bound to the new hwbd.
    kr_mac_move_and_learn_for_all_ports(request);
    return 0;
}

// Checks, creates or updates, and logs failures. Returns 2 for a refused request and 3 when no
// domain could be made. A null request is allowed and ends as a refusal, which is why the log call
// tests the pointer for each field.
uint32_t kr_create_bd_info(uint32_t creator, kr_bd_info_t *request)
{
    if (!bd_request_ok(request)) {
        BD_ERR("BD_INVAL_ARGS %s: INVAL info %p vdc %d swbd %d vlan %d", __func__, (void *)request,
               request != nullptr ? request->vdc : 0, request != nullptr ? request->swbd : 0,
               request != nullptr ? request->vlan : 0);
        return 2;
    }
    BD_TRACE("%s: SWBD %d vlan %d seg_id %d bd_type %d creator 0x%x", __func__, request->swbd, request->vlan,
             request->segment_id, request->bd_type, creator);
    uint32_t rc = bd_create_or_update(creator, request);
    if (rc != 0) {
        BD_ERR("BD_HWBD_CREATE %s: HWBD create fail SWBD %d VLAN %d BD Name %s", __func__, request->swbd,
               request->vlan, request->name);
    }
    return rc;
}

uint32_t kr_create_bd(uint32_t creator, void *buf)
{
    // A null buffer takes the normal refusal path, so it is logged there and gives 2.
    if (buf == nullptr) return kr_create_bd_info(creator, nullptr);
    kr_bd_info_t request;
    kr_bd_info_decode(static_cast<uint8_t *>(buf), &request);
    uint32_t rc = kr_create_bd_info(creator, &request);
    // Written back whatever the result: the found or new number on success, 0 after a failed
    // creation, and the caller's own value after a refusal.
    kr_put_le32(static_cast<uint8_t *>(buf) + KR_BDI_HWBD, request.hwbd);
    return rc;
}

// ---- Destruction ---------------------------------------------------------------------------------

// The owner bit a destroyer clears.
static uint8_t bd_destroyer_bit(uint32_t destroyer)
{
    // Any code other than the module's and the exit code counts as the agent.
    return destroyer == KR_BD_CREATOR_MODULE || destroyer == KR_BD_DESTROYER_EXIT ? KR_BD_OWNER_MODULE
                                                                                  : KR_BD_OWNER_AGENT;
}

// What a destruction notes before its flush for the steps after it.
struct bd_destroy_t {
    // The defaults describe a domain with nothing left to do after the flush: with group 0 and no
    // MAC distribution, bd_destroy_has_end gives false. Only segment domains change the three
    // noted values.
    kr_bd_t *bd = nullptr;
    uint32_t noted_mode = KR_SEG_MODE_MCAST;
    uint32_t noted_group = 0;
    bool macdistr = false;
};

// A destruction up to its MAC-table flush: false when the domain stays (not
// live, or another owner holds it).
static bool bd_destroy_begin(uint32_t hwbd, const uint32_t *destroyer, uint32_t exiting, bd_destroy_t *d)
{
    if (hwbd >= KR_MAX_HWBDS) {
        BD_ERR("BD_INVALID_BD kr_bd_destroy non-valid hwbd %d", hwbd);
        return false;
    }
    // Without a destroyer code the call acts for the agent.
    uint32_t code = destroyer != nullptr ? *destroyer : KR_BD_CREATOR_AGENT;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    d->bd = bd;
    bd_tables_wlock();
    if (!kr_bd_is_live(bd)) {
        bd_tables_wunlock();
        return false;
    }
    // Each destroyer gives up its own claim only. While a bit of another owner is set, the domain
    // stays live and the function returns false.
    bd->flags &= (uint8_t)~bd_destroyer_bit(code);
    kr_word_set(bd->dr_ltl, 0);
    kr_word_set(bd->multi_uplinks, 0);
    if (bd->flags != 0) {
        BD_ERR("BD_BD_IN_USE kr_bd_destroy hwbd %d in use: flag[%d]", hwbd, bd->flags);
        bd_tables_wunlock();
        return false;
    }
    BD_TRACE("%s(hwbd %d, type %d, swbd %d, name %s, vlan %d)", "kr_bd_destroy", hwbd, bd->bd_type, bd->swbd, bd->name,
             kr_word_get(bd->vlan));
    // The domain is still live, and still in maps and lists, while ARP and VTEP state is removed
    // without the lock.
    bd_tables_wunlock();
    kr_arp_bd_in_exit(hwbd, exiting);
    if (bd->bd_type == KR_BD_TYPE_SEGMENT) {
        if (kr_vtep_bd_in_exit(hwbd) != 0) BD_ERR("BD_VTEP_TABLE_EXIT Error cleaning VTEP table for BD %s", bd->name);
        // Noted now because the feature word belongs to the record, and bd_destroy_end works from
        // the noted values.
        d->macdistr = (kr_word_get(bd->segment_feature) & KR_SEG_FEATURE_MACDISTR) != 0;
    }
    // When the whole layer stops, the flood list and the IGMP snooping state are not cleaned
    // domain by domain.
    if (code != KR_BD_DESTROYER_EXIT) {
        kr_pixm_clear_list_entry(KR_BD_FLOOD_LTL(hwbd));
        if (bd->bd_type == KR_BD_TYPE_VLAN) kr_l2mcast_config_bd(hwbd, 0);
    }
    bd_tables_wlock();
    // Comes before the map entries are removed, so a lookup that still finds an entry sees a
    // domain that is no longer live. The number cannot be handed out before the unlock, since
    // allocation needs the same lock.
    kr_bd_set_live(bd, 0);
    if (bd->bd_type == KR_BD_TYPE_VLAN) {
        uint32_t vlan = kr_word_get(bd->vlan);
        // A later VLAN domain of the same VLAN keeps the VLAN's entries.
        if (vlan < KR_VLAN_HWBD_ENTRIES && kr_word_get(kr_vlan_hwbd_table[vlan]) == hwbd) {
            kr_int32_list_remove(&kr_bd_vlan_list, vlan);
            kr_word_set(kr_vlan_hwbd_table[vlan], 0);
        }
    } else if (bd->bd_type == KR_BD_TYPE_SEGMENT) {
        // Passes the segment on to another live domain with the same id, if the map led to this
        // one.
        kr_release_seg_to_hwbd_map(bd->segment_id, hwbd);
        // Mode and group are kept for the multicast leave, which comes after the flush and outside
        // the lock.
        d->noted_mode = kr_word_get(bd->segment_mode);
        d->noted_group = bd->group_ip;
    }
    if (bd->swbd != 0) {
        BD_TRACE("%s: Del SWBD %d to HWBD %d map", "kr_bd_destroy", bd->swbd, hwbd);
        kr_del_swbd_to_hwbd(bd->swbd);
    }
    kr_int32_list_remove(&kr_hwbd_list, hwbd);
    bd_tables_wunlock();
    return true;
}

// The steps after the flush; none for a VLAN domain.
static bool bd_destroy_has_end(const bd_destroy_t &d)
{
    // Also decides in kr_destroy_bd_list whether a domain can wait for the shared flush or needs
    // its own one at once.
    return (d.noted_mode == KR_SEG_MODE_MCAST && d.noted_group != 0) || d.macdistr;
}

static void bd_destroy_end(uint32_t hwbd, const bd_destroy_t &d)
{
    if (d.noted_mode == KR_SEG_MODE_MCAST && d.noted_group != 0) kr_segbd_leave_mcast_group(hwbd, d.noted_group, 1);
    if (d.macdistr) {
        BD_TRACE("MAC distribution is set in BD that is removed now %s ", d.bd->name);
        // Preset to 1, so the notification goes out only when the search succeeds and itself
        // stores 0, meaning that no domain with MAC distribution is left.
        uint8_t any = 1;
        if (kr_find_macdistr_vxlan(0, &any) == 0 && any == 0) {
            BD_TRACE("No MAC distribution in BD. Notify DPA %s ", d.bd->name);
            uint8_t zero[4] = {0, 0, 0, 0};
            if (kr_dp_send_notify(BD_NOTIFY_NO_MACDISTR, zero, sizeof zero) != 0) {
                BD_ERR("BD_SEND_NOTIF_FAIL %s: Sending notification to DPA to cancel MAC distr timers failed",
                       "kr_bd_destroy");
            }
        }
    }
}

// Unhooks the domain, flushes its MAC entries, then does the closing steps. It has no result: a
// caller cannot tell from it whether the domain went or stayed with another owner.
void kr_bd_destroy(uint32_t hwbd, const uint32_t *destroyer, uint32_t exiting)
{
    bd_destroy_t d;
    if (!bd_destroy_begin(hwbd, destroyer, exiting, &d)) return;
    // The domain's MAC entries go with it, so that a domain made later with
    // this hwbd does not inherit them. The flush runs whatever the entry count
    // says: a learn on another processor that found the domain in use may be
    // adding an entry that the count does not show yet; the learn looks at
    // in_use again under the slot lock, and the flush visits that slot after
    // in_use became 0 (if_bridge_rt.cpp, ft_domain_gone_locked).
    if (ft.rt_slots != nullptr) {
        vmk_SpinlockLock(d.bd->lock);
        bridge_rtflush(&ft, 0xFF, (uint16_t)hwbd);
        vmk_SpinlockUnlock(d.bd->lock);
    }
    // Runs after the record lock is released, with the noted values and not the record's current
    // mode and group.
    bd_destroy_end(hwbd, d);
}

// The buffer holds the destroyer code. A return of 0 means the request was carried out, also when
// the number was not live or another owner kept the domain.
uint32_t kr_destroy_hwbd(uint32_t hwbd, const void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t destroyer = kr_get_le32(static_cast<const uint8_t *>(buf));
    BD_TRACE("kr_destroy_hwbd(hwbd %d, flags %x", hwbd, destroyer);
    kr_bd_destroy(hwbd, &destroyer, 0);
    return 0;
}

uint32_t kr_destroy_hwbd_for_swbd(uint32_t swbd, const void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t destroyer = kr_get_le32(static_cast<const uint8_t *>(buf));
    BD_TRACE("%s: (swbd %d, flags %x", __func__, swbd, destroyer);
    uint32_t hwbd = kr_swbd_to_hwbd(swbd);
    // An unknown swbd gives 2, the same code as a missing buffer.
    if (hwbd == 0) {
        BD_TRACE("%s: Couldn't get HWBD for SWBD %d", __func__, swbd);
        return 2;
    }
    kr_bd_destroy(hwbd, &destroyer, 0);
    return 0;
}

uint32_t kr_clear_bd_list(uint32_t, const void *)
{
    BD_TRACE("kr_clear_bd_list");
    const uint32_t destroyer = KR_BD_CREATOR_AGENT;
    for (uint32_t hwbd = 1; hwbd < KR_MAX_HWBDS; hwbd++) {
        // Acts for the agent, so a domain held by the module stays even if it passes these tests.
        if (!kr_bd_is_live(&kr_bd_table[hwbd]) || !kr_is_user_created_bd(hwbd)) continue;
        // Only domains with an empty flood list go. A count of 0xFFFFFFFF, which
        // kr_get_bd_port_count reports as 0, is not 0 here and keeps the domain.
        if (kr_pixm_count_list_entry(KR_BD_FLOOD_LTL(hwbd)) != 0) continue;
        BD_TRACE("kr_destroy_hwbd(hwbd %d, flags %x", hwbd, destroyer);
        kr_bd_destroy(hwbd, &destroyer, 0);
        BD_TRACE("Destroyed  bd %d  ", hwbd);
    }
    return 0;
}

// ---- VLAN bitmaps and batches -----------------------------------------------------------------------

// Bit 'vlan' of a 516-byte VLAN bitmap record whose size word is 'size'.
static bool bd_bitmap_test(const uint8_t *rec, uint32_t size, uint32_t vlan)
{
    // Bits run from the highest to the lowest in each byte, after the four-byte size word. VLAN 10
    // is in byte 4 + 1 = 5 under the mask 0x80 >> 2 = 0x20. A VLAN beyond the given size counts as
    // not set.
    if (vlan >= 8 * size) return false;
    return (rec[4 + vlan / 8] & (0x80u >> (vlan % 8))) != 0;
}

// Checks a bitmap buffer; 0, or 2 after the caller's message.
static bool bd_bitmap_ok(const void *buf, const uint32_t *count, uint32_t *size)
{
    if (buf == nullptr || count == nullptr || *count == 0) return false;
    // The buffer must be exactly one bitmap record long, whatever its size word says.
    if (*count != KR_VLAN_SET_BYTES) return false;
    *size = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (*size != BD_VLAN_BITMAP_BYTES) kr_assert_bad("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__);
    // Should the assertion return, a larger size is cut to 512, so the last byte read is 4 + 511 =
    // 515, the end of the 516-byte record. A smaller size is kept and shortens the range of VLANs.
    if (*size > BD_VLAN_BITMAP_BYTES) *size = BD_VLAN_BITMAP_BYTES;
    return true;
}

// The bitmap is both request and answer: a bit still set on return stands for a VLAN whose domain
// was created or updated. The return code is 0 even if some VLANs failed.
uint32_t kr_create_bd_list(uint32_t creator, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count == 0) {
        BD_ERR("BD_INVAL_ARGS %s: invalid input ", __func__);
        return 2;
    }
    uint32_t size = 0;
    if (!bd_bitmap_ok(buf, count, &size)) {
        BD_ERR("BD_INVAL_ARGS Invalid VLAN Create bitmap size");
        return 2;
    }
    uint8_t *rec = static_cast<uint8_t *>(buf);
    for (uint32_t vlan = 1; vlan <= 4095; vlan++) {
        if (!bd_bitmap_test(rec, size, vlan)) continue;
        // Starts from zeros, so no segment, group or name is requested. The VLAN number serves as
        // the swbd too.
        kr_bd_info_t r{};
        r.vlan = (uint16_t)vlan;
        r.swbd = vlan;
        r.vdc = 1;
        r.bd_type = KR_BD_TYPE_VLAN;
        // Clears the bit of a VLAN that failed. VLAN 4095 always ends here, as bd_vlan_ok refuses
        // it: byte 4 + 511 = 515, mask 0x80 >> 7 = 0x01.
        if (kr_create_bd_info(creator, &r) != 0) rec[4 + vlan / 8] &= (uint8_t) ~(0x80u >> (vlan % 8));
    }
    return 0;
}

// Destroys the domains of the VLANs set in the bitmap, which itself is not changed. Each one
// either is flushed and finished at once or waits for the shared flush. VLANs without a live
// domain, or with one that another owner keeps, are passed over and the return code stays 0.
uint32_t kr_destroy_bd_list(uint32_t destroyer, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count == 0) {
        BD_ERR("BD_INVAL_ARGS%s : invalid input ", __func__);
        return 2;
    }
    uint32_t size = 0;
    if (!bd_bitmap_ok(buf, count, &size)) {
        BD_ERR("BD_INVAL_ARGS Invalid VLAN Delete bitmap size");
        return 2;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    // Domains with nothing to do after their flush share one flush at the
    // end: one walk of the MAC table instead of one per domain. Until it has
    // run they are not handed out again, so no new domain inherits their
    // entries; taking and releasing each one's lock lets an operation that
    // found it in use finish first, as the flush under that lock would.
    uint8_t pending[KR_MAX_HWBDS] = {};
    bool any = false;
    for (uint32_t vlan = 1; vlan <= 4095; vlan++) {
        if (!bd_bitmap_test(rec, size, vlan)) continue;
        // A VLAN leads to the domain of its primary, so two VLANs may give the same number; the
        // second finds it no longer live and is skipped. VLAN 4095 becomes 0, a record that is
        // never live.
        uint32_t hwbd = vlan == 4095 ? 0 : kr_vlan_primary_to_hwbd(vlan);
        bd_destroy_t d;
        if (!bd_destroy_begin(hwbd, &destroyer, 0, &d)) continue;
        // Without a MAC table there is nothing to flush, and the closing steps follow directly.
        if (ft.rt_slots == nullptr) {
            bd_destroy_end(hwbd, d);
            continue;
        }
        vmk_SpinlockLock(d.bd->lock);
        // The closing steps have to come after the flush, so such a domain cannot wait for the
        // shared one.
        if (bd_destroy_has_end(d)) {
            bridge_rtflush(&ft, 0xFF, (uint16_t)hwbd);
            vmk_SpinlockUnlock(d.bd->lock);
            bd_destroy_end(hwbd, d);
            continue;
        }
        vmk_SpinlockUnlock(d.bd->lock);
        bd_tables_wlock();
        // Set under the tables lock because kr_get_new_hwbd reads it under that lock when it looks
        // for a free number.
        kr_word_set(d.bd->flush_pending, 1);
        bd_tables_wunlock();
        pending[hwbd] = 1;
        any = true;
    }
    if (any) {
        bridge_rtflush_domains(&ft, 0xFF, pending, KR_MAX_HWBDS);
        bd_tables_wlock();
        // The marks are cleared only after the shared flush has returned; from then on these
        // numbers can be handed out again.
        for (uint32_t hwbd = 1; hwbd < KR_MAX_HWBDS; hwbd++)
            if (pending[hwbd] != 0) kr_word_set(kr_bd_table[hwbd].flush_pending, 0);
        bd_tables_wunlock();
    }
    return 0;
}

// The number of records of a batch, or -1 when the payload is missing or the
// records do not lie within the buffer.
static int64_t bd_batch_count(const void *buf, const uint32_t *count, uint32_t record_size)
{
    // A batch is a four-byte record count followed by the records. A count of 0 is a valid empty
    // batch, and extra bytes after the last record are accepted.
    if (buf == nullptr || count == nullptr || *count == 0) {
        BD_DETAIL("Payload/Size == NULL or size = 0");
        return -1;
    }
    // The count word itself must fit before it is read.
    if (*count < 4) return -1;
    uint64_t n = kr_get_le32(static_cast<const uint8_t *>(buf));
    // Computed in 64 bits so that a huge count cannot wrap. For 0x40000000 records of 4 bytes the
    // product is 2^32, which would be 0 in 32 bits and pass the test.
    if (4 + n * record_size > *count) return -1;
    BD_TRACE("Num_bds in payload = %d", (int)n);
    return (int64_t)n;
}

// The buffer is only read, so the new numbers are not passed back; callers find them through the
// swbd.
uint32_t kr_create_bd_batched(uint32_t creator, const void *buf, uint32_t *count)
{
    int64_t n = bd_batch_count(buf, count, KR_BD_INFO_SIZE);
    if (n < 0) return 2;
    const uint8_t *p = static_cast<const uint8_t *>(buf) + 4;
    for (int64_t i = 0; i < n; i++, p += KR_BD_INFO_SIZE) {
        kr_bd_info_t r;
        kr_bd_info_decode(p, &r);
        // A record that fails the check is skipped without changing the result.
        if (!bd_request_ok(&r)) continue;
        BD_TRACE("%s: SWBD %d  seg_id %d creator 0x%x", __func__, r.swbd, r.segment_id, creator);
        if (bd_create_or_update(creator, &r) != 0) {
            BD_ERR("BD_HWBD_CREATE fail %s: SWBD %d VLAN %d BD Name %s", __func__, r.swbd, r.vlan, r.name);
            // The first failed creation ends the batch. Domains made from earlier records stay,
            // and later records are not looked at.
            return 1;
        }
    }
    return 0;
}

// Goes through the whole batch, unlike the batched creation: an unknown swbd turns the result into
// 2, but the records after it are still handled. With swbds 100, 200 and 300 and only 200 unknown,
// 100 and 300 are processed and the result is 2. The destroyer is always the agent, whatever the
// first argument says.
uint32_t kr_destroy_hwbd_for_swbd_batched(uint32_t, const void *buf, uint32_t *count)
{
    int64_t n = bd_batch_count(buf, count, 4);
    if (n < 0) return 2;
    const uint8_t *p = static_cast<const uint8_t *>(buf) + 4;
    uint32_t rc = 0;
    const uint32_t destroyer = KR_BD_CREATOR_AGENT;
    for (int64_t i = 0; i < n; i++, p += 4) {
        uint32_t swbd = kr_get_le32(p);
        BD_TRACE("%s: (swbd %d, flags %x", __func__, swbd, 0);
        uint32_t hwbd = kr_swbd_to_hwbd(swbd);
        if (hwbd == 0) {
            BD_TRACE("%s: Couldn't get HWBD for SWBD %d", __func__, swbd);
            rc = 2;
            continue;
        }
        kr_bd_destroy(hwbd, &destroyer, 0);
    }
    return rc;
}
