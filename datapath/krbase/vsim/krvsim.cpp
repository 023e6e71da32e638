// Virtual zones: the zone table, its operations, the port markings and the
// preparing of a zone's service-VM ports. The operations run in the call
// interface's context and take no lock of their own; the fields the redirect
// stages and flooding read are stored as whole words.
#include "krvsim.h"

#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krdebug.h"
#include "krheap.h"
#include "krl2mcasttable.h"
#include "krl2table.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krport_macmove.h"
#include "krporttable.h"
#include "krsched.h"

// Keeps a table of zones, each tying member ports to an inside and an outside service-VM port, and
// mirrors it in the zone id and side marked on every port concerned. The zone id is the slot
// number; kr_vsim_init allocates a record for each slot, and a record whose vzone_id is 0 is free.
// List and marks must move together, so code that drops a port from a zone also resets its marks.
// An insert compares the request with the slot's old content, overwrites it, then prepares the
// service ports and marks the members.
uint32_t kr_debug_print_krvsim = KR_DEBUG_DEFAULT;

// Slot 0 has a record too, but an insert takes ids from 1 only. Ports in no zone carry id 0, so a
// lookup through their mark lands on this empty record.
kr_vzone_t *vzone_table[KR_VZONE_TABLE_SIZE];
uint8_t kr_num_vzones;

#define VSIM_ERR(...) KR_LOG(kr_debug_print_krvsim, KR_LVL_LOG, __VA_ARGS__)
#define VSIM_TRACE(...) KR_LOG(kr_debug_print_krvsim, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Holds the table's records and the temporary record of an insert. It is null before kr_vsim_init
// and after kr_vsim_exit or a failed start.
kr_heap_t *vsim_heap = nullptr;

constexpr uint32_t VSIM_SRC_STAGE = 10;
constexpr uint32_t VSIM_DST_STAGE = 17;
constexpr uint32_t LAST_PORT_LTL = 568;
// Trunk VLANs are walked to the last hardware bridge domain's VLAN; the
// per-VLAN sets hold 4096 bits, and a VLAN past them is not forwarded.
constexpr uint32_t LAST_TRUNK_VLAN = 4101;
// The trunk walks run up to 4101, but trunk_forwards answers false from 4096 on, so 4095 is the
// last VLAN acted upon.
constexpr uint32_t VLAN_SET_BITS = 4096;

// Turns an id from outside into a record or null, so that callers need one check for both a bad id
// and an empty slot.
kr_vzone_t *slot(uint32_t id) { return id < KR_VZONE_TABLE_SIZE ? vzone_table[id] : nullptr; }

bool zone_in_use(const kr_vzone_t *z) { return z != nullptr && z->vzone_id != 0; }

bool zone_is_empty(const kr_vzone_t *z)
{
    return z->num_member_ltls == 0 && z->inside_ltl == 0 && z->outside_ltl == 0;
}

// Marks an in-use port up to LTL 568; any other is skipped, naming its role.
void mark_port(uint32_t ltl, uint16_t zone, uint8_t type, const char *role)
{
    kr_port_entry_t *e = ltl <= LAST_PORT_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (e == nullptr) {
        VSIM_TRACE("krvsim: No Port Entry Found for %sLTL", role);
        return;
    }
    kr_word_set(e->vzone_id, zone);
    kr_word_set(e->vzone_side, type);
}

// Gives a port back to the state of one in no zone. An LTL that is too high or has no port is
// passed over, so callers needn't check first.
void reset_port(uint32_t ltl) { mark_port(ltl, 0, KR_VZONE_REGULAR, ""); }

// Whether a trunk port forwards 'vlan'; bits past the per-VLAN set read as
// not forwarding (the store takes a virtual port's read lock).
bool trunk_forwards(uint32_t ltl, uint32_t vlan)
{
    if (vlan >= VLAN_SET_BITS) return false;
    int found = 0;
    return kr_get_trunk_cbl_state(ltl, (uint16_t)vlan, &found) != 0;
}

// Adds the zone's two service ports to the multicast lists this member is on, for each VLAN it
// uses: the native one in access mode, every forwarded one on a trunk, the primary one in both
// private-VLAN modes. It is called only when the zone has both service ports.
void member_mcast(const kr_port_entry_t *e, uint32_t ltl, const kr_vzone_t *z)
{
    uint32_t rc = 0;
    switch (e->port_mode) {
    case KR_PORT_MODE_ACCESS:
        rc = kr_vsim_add_svm_to_mcast_list(ltl, z->inside_ltl, z->outside_ltl, e->native_vlan);
        break;
    case KR_PORT_MODE_TRUNK:
        for (uint32_t vlan = 1; vlan <= LAST_TRUNK_VLAN; vlan++)
            if (trunk_forwards(ltl, vlan)) rc |= kr_vsim_add_svm_to_mcast_list(ltl, z->inside_ltl, z->outside_ltl, vlan);
        break;
    case KR_PORT_MODE_PVLAN_PROM:
    case KR_PORT_MODE_PVLAN_HOST:
        rc = kr_vsim_add_svm_to_mcast_list(ltl, z->inside_ltl, z->outside_ltl, e->pvlan_primary);
        break;
    default: break;
    }
    if (rc != 0) VSIM_TRACE("krvsim: Error in adding SVM ltls to mcast list");
}

// Removes the zone in slot 'id' (in use): every port it names is reset.
void delete_zone(uint32_t id)
{
    kr_vzone_t *z = vzone_table[id];
    for (uint32_t i = 0; i < z->num_member_ltls; i++) {
        if (z->member_ltl[i] == 0) {
            VSIM_TRACE("krvsim: Member LTL is zero");
            continue;
        }
        reset_port(z->member_ltl[i]);
    }
    if (z->inside_ltl != 0) reset_port(z->inside_ltl);
    if (z->outside_ltl != 0) reset_port(z->outside_ltl);
    // The record is cleared after the ports, because the loop above needs its member list and
    // count. It stays allocated in its slot for the next insert.
    kr_vsim_vzone_init(z);
    // The slot must have been in use: lowering a count of 0 would wrap the 8-bit counter to 255.
    kr_word_set(kr_num_vzones, kr_num_vzones - 1);
    VSIM_TRACE("krvsim: Deleted vzone entry from table; Updated Count %d", (int)kr_num_vzones);
}

bool lists_member(const kr_vzone_t *z, uint32_t ltl)
{
    for (uint32_t i = 0; i < z->num_member_ltls; i++)
        if (z->member_ltl[i] == ltl) return true;
    return false;
}

// Clears the table only. The marks on the ports stay, which is why kr_vsim_cleanup resets the
// ports itself before calling this.
void clear_all_records(void)
{
    for (kr_vzone_t *z : vzone_table)
        if (z != nullptr) kr_vsim_vzone_init(z);
    kr_word_set(kr_num_vzones, 0);
}

using mac_fn_t = void (*)(uint32_t ltl, const uint8_t *mac, uint32_t vlan);

// Gives the learn call the same three parameters as kr_port_mac_unlearn, so svm_mac_walk can hold
// either one in a single pointer.
void learn_fn(uint32_t ltl, const uint8_t *mac, uint32_t vlan) { kr_port_mac_move_and_learn(ltl, mac, vlan, 0, 0); }

// The service-VM MAC walk of unlearn and learn.
uint32_t svm_mac_walk(uint32_t ltl, bool unlearn)
{
    kr_port_entry_t *e = ltl <= LAST_PORT_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    // Only a port already marked inside or outside may be unlearnt, so configure_svm_port has to
    // mark it first.
    if (unlearn && e->vzone_side == KR_VZONE_REGULAR) {
        VSIM_TRACE("krvsim: Attempt to unlearn MAC address of non SVM port");
        return KR_DPA_STATUS_BAD_ARG;
    }
    const mac_fn_t fn = unlearn ? kr_port_mac_unlearn : learn_fn;
    uint8_t mac[6];
    memcpy(mac, e->mac, sizeof mac);
    // The native VLAN is handled in every mode, even in one refused below. On a trunk that
    // forwards it, the walk comes to it a second time.
    fn(ltl, mac, e->native_vlan);
    switch (e->port_mode) {
    case KR_PORT_MODE_ACCESS: return KR_DPA_STATUS_OK;
    case KR_PORT_MODE_TRUNK:
        for (uint32_t vlan = 1; vlan <= LAST_TRUNK_VLAN; vlan++)
            if (trunk_forwards(ltl, vlan)) fn(ltl, mac, vlan);
        return KR_DPA_STATUS_OK;
    // Private-VLAN ports end up here as well. As configure_svm_port treats any nonzero result as a
    // failure, such a port can't be set up as a service-VM port by an insert.
    default:
        VSIM_ERR("VSIM_INTERNAL_ERR %s: Invalid port mode", unlearn ? "kr_vsim_unlearn_svm_mac" : "kr_vsim_learn_svm_mac");
        return KR_DPA_STATUS_BAD_ARG;
    }
}

// Forgets what the port learnt in the domain of 'vlan'.
void forget_learnt(uint32_t ltl, const kr_port_entry_t *e, uint32_t vlan)
{
    // With a segment the domain comes from the segment and vlan plays no part; otherwise it comes
    // from the VLAN.
    const uint32_t hwbd = e->seg_id != 0 ? kr_segment_to_hwbd(e->seg_id) : kr_vlan_primary_to_hwbd(vlan);
    uint32_t held = 0;
    // The entries are removed only under the domain's lock. Without a domain, or when the lock
    // isn't obtained, nothing is forgotten and the caller isn't told.
    if (hwbd == 0 || kr_bd_ft_lock(hwbd, &held) == 0) return;
    kr_l2_remove_ltl_dynamic((uint16_t)hwbd, ltl);
    kr_bd_ft_unlock(hwbd, &held);
}

// A port becoming a zone's service-VM port learns nothing more, and what it
// learnt before is of the hosts behind the service VM's other port (their
// frames passed it while both were plain ports): such an entry would send a
// member's frames straight to the port, past the zone's redirect. It goes.
void forget_svm_port_learnt(uint32_t ltl)
{
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return;
    if (e->port_mode != KR_PORT_MODE_TRUNK) {
        forget_learnt(ltl, e, e->native_vlan);
        return;
    }
    for (uint32_t vlan = 1; vlan <= LAST_TRUNK_VLAN; vlan++)
        if (trunk_forwards(ltl, vlan)) forget_learnt(ltl, e, vlan);
}

// Steps 10 and 11 of an insert: one service-VM port. 0, or 1.
uint32_t configure_svm_port(uint32_t ltl, uint16_t zone, uint8_t type, uint8_t *status)
{
    const char *role = type == KR_VZONE_INSIDE ? "Inside " : "Outside ";
    if (ltl > LAST_PORT_LTL || kr_get_valid_port_entry(ltl) == nullptr) {
        VSIM_TRACE("krvsim: No Port Entry Found for %sLTL", role);
        return KR_DPA_STATUS_FAIL;
    }
    // The order matters: the unlearn step refuses a port still marked regular, so the mark comes
    // first. What the port learnt is dropped after that.
    mark_port(ltl, zone, type, role);
    if (kr_vsim_unlearn_svm_mac(ltl) != 0) return KR_DPA_STATUS_FAIL;
    forget_svm_port_learnt(ltl);
    // Clears the port's status word in the caller's own request, in little-endian form. It is
    // reached only on success, so after a failure the word is still what the caller sent.
    kr_put_le32(status, 0);
    VSIM_TRACE(type == KR_VZONE_INSIDE ? "krvsim: Inside LTL Configured." : "krvsim: Outside LTL Configured.");
    return KR_DPA_STATUS_OK;
}

// Common exit for a service port that could not be set up. It frees the temporary record only;
// what the insert has already written to the table and the ports stays.
uint32_t insert_fail(kr_vzone_t *temp)
{
    kr_heap_free(vsim_heap, temp);
    VSIM_TRACE("krvsim: Returning FAIL from function %s", "kr_vsim_insert_vzone_entry");
    return KR_DPA_STATUS_FAIL;
}

}  // namespace

// ---- The wire form ------------------------------------------------------------------------------

void kr_vsim_vzone_read(const uint8_t *rec, kr_vzone_t *zone)
{
    // Member slots beyond the count must read as 0, because an insert copies the whole member
    // array into the table and not just the counted part.
    memset(static_cast<void *>(zone), 0, sizeof *zone);
    zone->vzone_id = kr_get_le16(rec + KR_VZONE_OFF_ID);
    zone->inside_ltl = kr_get_le32(rec + KR_VZONE_OFF_INSIDE);
    zone->outside_ltl = kr_get_le32(rec + KR_VZONE_OFF_OUTSIDE);
    zone->default_action = rec[KR_VZONE_OFF_ACTION];
    zone->enabled = rec[KR_VZONE_OFF_ENABLED];
    zone->num_member_ltls = rec[KR_VZONE_OFF_COUNT];
    for (uint32_t i = 0; i < zone->num_member_ltls; i++) {
        zone->member_ltl[i] = kr_get_le32(rec + KR_VZONE_OFF_MEMBERS + 4 * i);
        zone->member_status[i] = kr_get_le32(rec + KR_VZONE_OFF_MEMBER_STATUS + 4 * i);
        zone->member_if_index[i] = kr_get_le32(rec + KR_VZONE_OFF_MEMBER_IF_INDEX + 4 * i);
    }
    zone->inside_if_index = kr_get_le32(rec + KR_VZONE_OFF_INSIDE_IF_INDEX);
    zone->outside_if_index = kr_get_le32(rec + KR_VZONE_OFF_OUTSIDE_IF_INDEX);
    zone->inside_status = kr_get_le32(rec + KR_VZONE_OFF_INSIDE_STATUS);
    zone->outside_status = kr_get_le32(rec + KR_VZONE_OFF_OUTSIDE_STATUS);
}

void kr_vsim_vzone_write(const kr_vzone_t *zone, uint8_t *rec)
{
    // The status and interface-index fields are not written, so in the caller's buffer they keep
    // what they held before.
    kr_put_le16(rec + KR_VZONE_OFF_ID, zone->vzone_id);
    kr_put_le32(rec + KR_VZONE_OFF_INSIDE, zone->inside_ltl);
    kr_put_le32(rec + KR_VZONE_OFF_OUTSIDE, zone->outside_ltl);
    rec[KR_VZONE_OFF_ACTION] = zone->default_action;
    rec[KR_VZONE_OFF_ENABLED] = zone->enabled;
    rec[KR_VZONE_OFF_COUNT] = zone->num_member_ltls;
    for (uint32_t i = 0; i < zone->num_member_ltls; i++)
        kr_put_le32(rec + KR_VZONE_OFF_MEMBERS + 4 * i, zone->member_ltl[i]);
}

// ---- The table ----------------------------------------------------------------------------------

uint32_t kr_vsim_vzone_init(kr_vzone_t *zone)
{
    // Clears the id, ports, action, enabled flag and members one word at a time; the status and
    // interface-index fields are left alone.
    if (zone == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_word_set(zone->vzone_id, 0);
    kr_word_set(zone->inside_ltl, 0);
    kr_word_set(zone->outside_ltl, 0);
    kr_word_set(zone->default_action, 0);
    kr_word_set(zone->enabled, 0);
    kr_word_set(zone->num_member_ltls, 0);
    for (uint32_t &m : zone->member_ltl) kr_word_set(m, 0);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vsim_find_vzone(uint32_t ltl)
{
    // Looks at member lists only, so a zone's inside or outside port is not found. The result 0
    // means no zone, which works because zones start at slot 1.
    for (uint32_t i = 0; i < KR_VZONE_TABLE_SIZE; i++) {
        const kr_vzone_t *z = vzone_table[i];
        if (z != nullptr && lists_member(z, ltl)) return i;
    }
    return 0;
}

void kr_vsim_remove_ltl_from_vzone(uint32_t vzone_id, uint32_t ltl)
{
    kr_vzone_t *z = slot(vzone_id);
    if (z == nullptr) return;
    const uint32_t n = z->num_member_ltls;
    for (uint32_t j = 0; j < n; j++) {
        if (z->member_ltl[j] != ltl) continue;
        // Taking 5 out of {5, 7, 9} lowers the count to 2, moves 9 into the hole and clears the
        // last slot, leaving {9, 7}. For the last member the two moves merely store 0 again. The
        // port's marks are not touched; callers reset them.
        kr_word_set(z->member_ltl[j], 0);
        kr_word_set(z->num_member_ltls, n - 1);
        // The last member fills the hole: member order is not kept.
        if (n - 1 > 0) {
            kr_word_set(z->member_ltl[j], z->member_ltl[n - 1]);
            kr_word_set(z->member_ltl[n - 1], 0);
        }
        return;
    }
}

uint32_t kr_vsim_vzone_print(const kr_vzone_t *zone)
{
    if (zone == nullptr) return KR_DPA_STATUS_BAD_ARG;
    VSIM_TRACE("krvsim: vzone id  : %d", (int)zone->vzone_id);
    VSIM_TRACE("krvsim: default action: %d", (int)zone->default_action);
    VSIM_TRACE("krvsim: enabled/disabled: %d", (int)zone->enabled);
    VSIM_TRACE("krvsim: Inside LTL  : %d", (int)zone->inside_ltl);
    VSIM_TRACE("krvsim: Outside LTL: %d", (int)zone->outside_ltl);
    VSIM_TRACE("krvsim: Num Member LTLs: %d", (int)zone->num_member_ltls);
    for (uint32_t i = 0; i < zone->num_member_ltls; i++)
        VSIM_TRACE("krvsim: Member LTL %d is: %d", (int)i, (int)zone->member_ltl[i]);
    return KR_DPA_STATUS_OK;
}

void kr_vsim_dump_table(void)
{
    VSIM_TRACE("krvsim: Num vzones %d", (int)kr_num_vzones);
    for (uint32_t i = 1; i < KR_VZONE_TABLE_SIZE; i++) kr_vsim_vzone_print(vzone_table[i]);
}

// ---- Start and stop -----------------------------------------------------------------------------

int kr_vsim_init(void)
{
    vsim_heap = kr_heap_create("vsim", KR_VSIM_HEAP_INITIAL, KR_VSIM_HEAP_MAX);
    if (vsim_heap == nullptr) {
        VSIM_ERR("VSIM_INTERNAL_ERR %s: failed creating VSIM heap ", __func__);
        return -1;
    }
    // Every slot gets its record now, so later operations only fill and clear records and the
    // pointers stay the same until kr_vsim_exit.
    for (kr_vzone_t *&z : vzone_table) {
        z = static_cast<kr_vzone_t *>(kr_heap_alloc(vsim_heap, sizeof(kr_vzone_t)));
        if (z == nullptr) {
            VSIM_ERR("VSIM_NO_MEM %s: allocating structure failed !!!! ", __func__);
            // The start unwinds only the steps before this one.
            for (kr_vzone_t *&f : vzone_table) f = nullptr;
            kr_heap_destroy(vsim_heap, 1);
            vsim_heap = nullptr;
            return -1;
        }
        memset(static_cast<void *>(z), 0, sizeof *z);
        kr_vsim_vzone_init(z);
    }
    kr_vsim_dump_table();
    // The redirect stages are registered once all the records exist, since they read the table.
    kr_sched_register_stage(VSIM_SRC_STAGE, "VSIM Src Redir", kr_vsim_src_redirect_stage, nullptr, nullptr);
    kr_sched_register_stage(VSIM_DST_STAGE, "VSIM Dst Redir", kr_vsim_dst_redirect_stage, nullptr, nullptr);
    kr_word_set(kr_num_vzones, 0);
    return 0;
}

void kr_vsim_exit(void)
{
    clear_all_records();
    // The stages are withdrawn before the records they read are freed.
    kr_sched_deregister_stage(VSIM_SRC_STAGE);
    kr_sched_deregister_stage(VSIM_DST_STAGE);
    for (uint32_t i = 0; i < KR_VZONE_TABLE_SIZE; i++) {
        // Slots are empty after a failed start, and the heap is null then too, so this function
        // can be called in that state.
        if (vzone_table[i] == nullptr) continue;
        VSIM_TRACE("krvsim: %s: Cleaning up %d variable", __func__, (int)i);
        VSIM_TRACE("krvsim: Freeing VSIM struct");
        kr_heap_free(vsim_heap, vzone_table[i]);
        vzone_table[i] = nullptr;
    }
    if (vsim_heap == nullptr) return;
    VSIM_ERR("VSIM_INTERNAL_ERR %s: Destroying non empty  VSIM heap", __func__);
    kr_heap_destroy(vsim_heap, 1);
    vsim_heap = nullptr;
}

// ---- Operations ---------------------------------------------------------------------------------

uint32_t kr_vsim_insert_vzone_entry(uint32_t, void *request)
{
    if (request == nullptr) {
        VSIM_TRACE("krvsim: NULL vzone pointer recieved");
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint8_t *rec = static_cast<uint8_t *>(request);
    const uint16_t id = kr_get_le16(rec + KR_VZONE_OFF_ID);
    if (id < 1 || id > KR_VZONE_LAST_ID || slot(id) == nullptr) {
        VSIM_TRACE("krvsim: Vzone_id is not in range");
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (kr_num_vzones >= KR_VZONE_MAX_ZONES) {
        VSIM_TRACE("krvsim: Reached Max number of vzones permitted in a DVS");
        return KR_DPA_STATUS_FAIL;
    }
    // The request is decoded into a record of its own because the slot's old content is still
    // needed to work out which ports leave the zone. Each return below has to free it.
    kr_vzone_t *temp = static_cast<kr_vzone_t *>(kr_heap_alloc(vsim_heap, sizeof(kr_vzone_t)));
    if (temp == nullptr) {
        VSIM_ERR("VSIM_NO_MEM %s: vsim heap alloc failed, size %lu", __func__, (unsigned long)sizeof(kr_vzone_t));
        return KR_DPA_STATUS_FAIL;
    }
    kr_vsim_vzone_read(rec, temp);
    kr_vzone_t *z = vzone_table[id];

    // A request with no member and no service port never makes a zone. If the id is in use its
    // zone is deleted, and the answer is FAIL in both cases.
    if (zone_is_empty(temp)) {
        if (z->vzone_id == 0)
            VSIM_TRACE("Received update about new VSD ID %d, with 0 members", (int)id);
        else
            delete_zone(id);
        kr_heap_free(vsim_heap, temp);
        return KR_DPA_STATUS_FAIL;
    }
    // Has to be taken before the id is stored in the record further down; after that a new zone
    // can't be told from an updated one, and the count would go wrong.
    const bool is_new = z->vzone_id == 0;
    if (is_new) VSIM_TRACE("krvsim: increment the num vzone");

    // Members coming from another zone leave it; every marked member starts over.
    for (uint32_t i = 0; i < temp->num_member_ltls; i++) {
        const uint32_t ltl = temp->member_ltl[i];
        const kr_port_entry_t *e = ltl <= LAST_PORT_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
        if (e == nullptr) continue;
        if (e->vzone_id == 0) {
            VSIM_TRACE("krvsim: vzone id is 0. so Continue. do nothing");
            continue;
        }
        // A port marked for zone 3 that is now listed for zone 5 leaves zone 3's list here, so it
        // is not a member of both. If it already belongs to this zone, the comparison with the old
        // list below deals with it.
        if (e->vzone_id != id) kr_vsim_remove_ltl_from_vzone(e->vzone_id, ltl);
        reset_port(ltl);
    }
    // A service port that changes is reset while the record still names the old one. Swapping
    // ports 10 and 11 resets both, and configure_svm_port then marks each with its new side.
    if (z->inside_ltl != temp->inside_ltl) {
        if (z->inside_ltl != 0) reset_port(z->inside_ltl);
        kr_word_set(z->inside_ltl, 0);
    }
    if (z->outside_ltl != temp->outside_ltl) {
        if (z->outside_ltl != 0) reset_port(z->outside_ltl);
        kr_word_set(z->outside_ltl, 0);
    }
    if (!is_new) {
        // With old members {5, 7, 9} and new ones {7}, slot 0 loses 5 and receives 9, loses 9 and
        // receives 7, and only then does j move on.
        for (uint32_t j = 0; j < z->num_member_ltls;) {
            const uint32_t ltl = z->member_ltl[j];
            if (lists_member(temp, ltl)) {
                VSIM_TRACE("krvsim: New insert entry has the same zone.So nothing changed.index %d, ltl %d", (int)j,
                           (int)ltl);
                j++;
                continue;
            }
            // Slot j now holds the former last member: look at it again.
            kr_vsim_remove_ltl_from_vzone(id, ltl);
            reset_port(ltl);
        }
    }

    kr_word_set(z->vzone_id, id);
    kr_word_set(z->inside_ltl, temp->inside_ltl);
    kr_word_set(z->outside_ltl, temp->outside_ltl);
    kr_word_set(z->default_action, temp->default_action);
    // The request's own enabled byte is not used: the flag is set when the request names both
    // service ports.
    if (temp->inside_ltl != 0 && temp->outside_ltl != 0) kr_word_set(z->enabled, 1);
    // The whole array is copied and not just the counted part, so slots past the new count are
    // overwritten with the zeros of the temporary record.
    for (uint32_t i = 0; i < KR_VZONE_MAX_MEMBERS; i++) kr_word_set(z->member_ltl[i], temp->member_ltl[i]);
    kr_word_set(z->num_member_ltls, temp->num_member_ltls);
    if (is_new) {
        kr_word_set(kr_num_vzones, kr_num_vzones + 1);
        VSIM_TRACE("krvsim: inserted vzone entry into table; Count %d", (int)kr_num_vzones);
    }

    // Service ports come before the members: if either one fails, the insert ends with no member
    // marked for the zone.
    if (z->inside_ltl != 0 &&
        configure_svm_port(z->inside_ltl, id, KR_VZONE_INSIDE, rec + KR_VZONE_OFF_INSIDE_STATUS) != 0)
        return insert_fail(temp);
    if (z->outside_ltl != 0 &&
        configure_svm_port(z->outside_ltl, id, KR_VZONE_OUTSIDE, rec + KR_VZONE_OFF_OUTSIDE_STATUS) != 0)
        return insert_fail(temp);

    const bool both = z->inside_ltl != 0 && z->outside_ltl != 0;
    for (uint32_t i = 0; i < z->num_member_ltls; i++) {
        const uint32_t ltl = z->member_ltl[i];
        if (ltl == 0) {
            VSIM_TRACE("krvsim: Member LTL is zero");
            continue;
        }
        const kr_port_entry_t *e = ltl <= LAST_PORT_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
        if (e == nullptr) {
            VSIM_TRACE("krvsim: No Port Entry Found for Member LTL");
            continue;
        }
        mark_port(ltl, id, KR_VZONE_REGULAR, "Member ");
        if (both) member_mcast(e, ltl, z);
        // The status word at the member's own position in the request is cleared only for a port
        // that exists; for a skipped one it keeps the value sent.
        kr_put_le32(rec + KR_VZONE_OFF_MEMBER_STATUS + 4 * i, 0);
    }

    // Moving members can empty another zone. If port 40 was all that zone 3 had, inserting it into
    // zone 5 leaves zone 3 with nothing, and it is deleted here. The in-use test keeps free slots
    // from lowering the count.
    for (uint32_t s = 1; s <= KR_VZONE_LAST_ID; s++)
        if (zone_in_use(vzone_table[s]) && zone_is_empty(vzone_table[s])) delete_zone(s);

    VSIM_TRACE("krvsim: Freeing VSIM struct");
    kr_heap_free(vsim_heap, temp);
    VSIM_TRACE("krvsim: Returning Success after Configuration %s", __func__);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vsim_modify_vzone_entry(uint32_t, void *request)
{
    return request == nullptr ? KR_DPA_STATUS_BAD_ARG : KR_DPA_STATUS_OK;
}

uint32_t kr_vsim_delete_vzone_entry(uint32_t, void *request)
{
    if (request == nullptr) {
        VSIM_TRACE("krvsim: NULL vzone id pointer recieved");
        return KR_DPA_STATUS_BAD_ARG;
    }
    // Only the two bytes of the zone id are read from the request, in little-endian order.
    const uint16_t id = kr_get_le16(static_cast<const uint8_t *>(request));
    if (id < 1 || id > KR_VZONE_LAST_ID || slot(id) == nullptr) {
        VSIM_TRACE("krvsim: Vzone_id is not in range");
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (kr_num_vzones == 0) {
        VSIM_TRACE("krvsim: Num vzones already 0!!");
        return KR_DPA_STATUS_BAD_ARG;
    }
    // delete_zone relies on this check, as it lowers the zone count without looking.
    if (vzone_table[id]->vzone_id == 0) {
        VSIM_TRACE("krvsim: Vzone with vzone id %d doesn't exist in the table", (int)id);
        return KR_DPA_STATUS_BAD_ARG;
    }
    delete_zone(id);
    VSIM_TRACE("krvsim: Returning Success after Delete Config %s", __func__);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vsim_cleanup(void)
{
    uint8_t word[4];
    // Each call continues from the port found before it, and the first answer other than OK ends
    // the walk. The LTL is stored before a port may be skipped, so a skipped port still moves the
    // walk forward.
    for (uint32_t ltl = 0xFFFFFFFF; kr_get_next_valid_port(ltl, word) == KR_DPA_STATUS_OK;) {
        ltl = kr_get_le32(word);
        if (ltl > LAST_PORT_LTL || kr_get_valid_port_entry(ltl) == nullptr) continue;
        VSIM_TRACE("krvsim: Cleaning up the port entry for ltl %d", (int)ltl);
        reset_port(ltl);
    }
    clear_all_records();
    VSIM_TRACE("krvsim: Num vzones %d", (int)kr_num_vzones);
    VSIM_TRACE("krvsim: kr_vsim_cleanup complete");
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vsim_get_next_vzone(uint32_t prev, void *out)
{
    if (out == nullptr) {
        VSIM_TRACE("krvsim: NULL vzone pointer recieved");
        return KR_DPA_STATUS_BAD_ARG;
    }
    // Calling with 0 and then with each id returned visits all zones in rising order. Once prev is
    // the last id the answer is BAD_ARG, while END means that ids were left to look at but none
    // was in use.
    const uint32_t start = prev + 1;
    if (start > KR_VZONE_LAST_ID) {
        VSIM_TRACE("krvsim: prev_vzone_id is not in range");
        return KR_DPA_STATUS_BAD_ARG;
    }
    for (uint32_t s = start; s <= KR_VZONE_LAST_ID; s++) {
        if (!zone_in_use(vzone_table[s])) continue;
        kr_vsim_vzone_write(vzone_table[s], static_cast<uint8_t *>(out));
        return KR_DPA_STATUS_OK;
    }
    VSIM_TRACE("krvsim: Past the last Vzone entry.");
    return KR_DPA_STATUS_END;
}

uint32_t kr_vsim_get_svm_info(uint32_t ltl, void *out)
{
    if (out == nullptr || ltl == 0) return KR_DPA_STATUS_BAD_ARG;
    const kr_port_entry_t *e = ltl <= LAST_PORT_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    // A port in no zone passes this test with id 0 and gets an OK answer of three zero words, read
    // from the empty record in slot 0.
    if (e == nullptr || e->vzone_id > KR_VZONE_MAX_ID) return KR_DPA_STATUS_FAIL;
    const kr_vzone_t *z = vzone_table[e->vzone_id];
    uint8_t *rec = static_cast<uint8_t *>(out);
    kr_put_le32(rec, e->vzone_id);
    kr_put_le32(rec + 4, z != nullptr ? z->inside_ltl : 0);
    kr_put_le32(rec + 8, z != nullptr ? z->outside_ltl : 0);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vsim_is_vsim_port_lltl(uint32_t ltl, uint8_t *is_vsim)
{
    if (is_vsim == nullptr) {
        VSIM_ERR("VSIM_INV_ARGS %s: Null pointer passed", __func__);
        return KR_DPA_STATUS_FAIL;
    }
    *is_vsim = 0;
    const kr_port_entry_t *e = ltl <= LAST_PORT_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    // The answer has already been set to 0 by now, so a caller that ignores the END status still
    // reads the port as not belonging to a service VM.
    if (e == nullptr) {
        VSIM_TRACE("%s : No Port Entry Found for ltl %u", __func__, ltl);
        return KR_DPA_STATUS_END;
    }
    *is_vsim = kr_word_get(e->vzone_side) != KR_VZONE_REGULAR ? 1 : 0;
    return KR_DPA_STATUS_OK;
}

int kr_vsim_remove_pc(uint32_t, const uint32_t *pc_ltl)
{
    if (pc_ltl == nullptr) {
        VSIM_TRACE("krvsim: NULL PC LTL pointer recieved");
        return KR_DPA_STATUS_BAD_ARG;
    }
    const uint32_t ltl = kr_get_le32(reinterpret_cast<const uint8_t *>(pc_ltl));
    const uint32_t index = kr_vsim_find_vzone(ltl);
    // A channel that is in no zone is not an error. If it was a zone's last member, the zone keeps
    // its slot here; an insert's closing sweep removes it, provided it has no service port either.
    if (index > 0) {
        VSIM_TRACE("krvsim: found the member ltl in vsd table %d.", (int)index);
        kr_vsim_remove_ltl_from_vzone(index, ltl);
        reset_port(ltl);
    }
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vsim_add_member_ltl_to_vzone(uint32_t, void *request)
{
    if (request == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *rec = static_cast<const uint8_t *>(request);
    const uint32_t id = kr_get_le32(rec + KR_VZONE_APPEND_OFF_ID);
    const uint32_t ltl = kr_get_le32(rec + KR_VZONE_APPEND_OFF_LTL);
    const kr_vzone_t *z = slot(id);
    if (z == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // The port must already be in the zone's list, as an insert left it. Only its marks are set
    // again; the list and the count don't change.
    if (lists_member(z, ltl)) {
        mark_port(ltl, (uint16_t)id, KR_VZONE_REGULAR, "Member ");
        return KR_DPA_STATUS_OK;
    }
    VSIM_ERR("VSIM_INTERNAL_ERR %s: Reached Max member ltls %d for vzone %d", __func__, (int)z->num_member_ltls,
             (int)id);
    return KR_DPA_STATUS_FAIL;
}

// ---- Service-VM ports ---------------------------------------------------------------------------

uint32_t kr_vsim_unlearn_svm_mac(uint32_t ltl) { return svm_mac_walk(ltl, true); }

uint32_t kr_vsim_learn_svm_mac(uint32_t ltl) { return svm_mac_walk(ltl, false); }

uint32_t kr_vsim_add_svm_to_mcast_list(uint32_t member, uint32_t inside, uint32_t outside, uint32_t vlan)
{
    VSIM_TRACE("krvsim: in %s mem_ltl %d in_ltl %d out_ltl %d vlan %d", __func__, (int)member, (int)inside,
               (int)outside, (int)vlan);
    uint8_t group_word[4];
    // This word is both the position in the walk and its result: it starts at 0, and each call
    // replaces it with the next group of the VLAN.
    kr_put_le32(group_word, 0);
    while (kr_get_next_vlan_v4_group(vlan, group_word) == KR_DPA_STATUS_OK) {
        const uint32_t group = kr_get_le32(group_word);
        // A group of 0 has to end the walk, because passing it back in would be the same as
        // starting over.
        if (group == 0) break;
        VSIM_TRACE("kr_vsim_add_svm_to_mcast_list: VLAN %d", (int)vlan);
        uint8_t ltl_rec[KR_L2MCAST_GROUP_LTL_REC];
        kr_put_le32(ltl_rec, vlan);
        // Cleared beforehand so that a lookup which fills in nothing reads as 0 and the group is
        // skipped below.
        kr_put_le32(ltl_rec + 4, 0);
        if (kr_group_get_ltl(group, ltl_rec) != 0) continue;
        const uint32_t md = kr_get_le32(ltl_rec + 4);
        if (md == 0 || kr_pixm_get_md_list(md) == nullptr) continue;
        VSIM_TRACE("krvsim: list ltl %d", (int)md);
        // Only lists this member is already on are extended, so the service ports receive just the
        // groups that the member receives.
        if (!kr_pixm_has_list_entry(md, member)) continue;
        uint8_t word[4];
        kr_put_le32(word, inside);
        kr_pixm_list_add_lltl(md, word);
        kr_put_le32(word, outside);
        kr_pixm_list_add_lltl(md, word);
    }
    return KR_DPA_STATUS_OK;
}
