// The whole-port configuration apply (operation 363): a fixed sequence of
// steps, one per property, each run only when its change flag is set.
#include "krport_config.h"

#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krheap.h"
#include "krlog.h"
#include "krpc_pinning.h"
#include <cstdint>
#include "krdhcps.h"
#include "krwqs.h"
#include "krlisp.h"
#include "krsdp_l3.h"
#include "krsdp.h"
#include "krport_info.h"
#include "krport_iscsi.h"
#include "krport_link.h"
#include "krport_macmove.h"
#include "krport_sec.h"
#include "krport_segmap.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krportvlan.h"

#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define PT_INFO(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_INFO, __VA_ARGS__)

namespace {

// Both ends are inclusive, so a walk from the first to the last covers 4094 VLANs and leaves out 0
// and 4095, which 802.1Q reserves.
constexpr uint32_t kFirstVlan = 1, kLastVlan = 4094;
constexpr uint32_t kSwBdState = 4040;   // vlan-list entry of a software bridge domain above 4095
// Length given to kr_set_port_pinned_sgids_dov; the record has to hold this many bytes from
// KR_PC_CFG_PINNED_SGIDS on.
constexpr uint32_t kPinnedSgidsBytes = 128;

// One run of the sequence over one record.
struct apply_t {
    uint32_t ltl;          // the argument: setters by LTL
    uint32_t rec_ltl;      // the record's own LTL: requests and bridge-domain steps
    // Points into the caller's record and is not a copy, so a flag cleared here is seen by the
    // caller after the return.
    uint8_t *cfg;
    int status = 0;        // the first failure: a later success must not hide it

    // Flags and values are byte offsets into the same record, and a nonzero byte counts as set.
    // The byte is read afresh on each call, so a flag that result() has cleared reads as unset
    // from then on.
    bool flagged(size_t flag) const { return cfg[flag] != 0; }
    uint32_t u32(size_t off) const { return kr_get_le32(cfg + off); }
    const uint8_t *at(size_t off) const { return cfg + off; }

    void note(int rc)
    {
        // Results of 0, 5 and 7 in that order leave status at 5: a zero changes nothing and the 7
        // comes too late.
        if (status == 0) status = rc;
    }
    // Records a setter's result; a failure clears the step's flag and is logged.
    bool result(int rc, size_t flag, int site, const char *setter, bool traced = false)
    {
        note(rc);
        if (rc == 0) return true;
        // Tells the caller that this step failed. The reverse does not hold: a flag that is still
        // set may belong to a step that was ignored for this kind of port, or that was not reached
        // because the sequence stopped early.
        cfg[flag] = 0;
        // The auto-negotiation, duplex and speed steps pass traced, so their failures are logged
        // at trace level. They still count in status and still clear the flag.
        if (traced)
            PT_TRACE("%s(%d): %s returned %d for LTL %d\n", "kr_set_port_config", site, setter, rc, ltl);
        else
            PT_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d\n", "kr_set_port_config", site, setter,
                   rc, ltl);
        return false;
    }
};

// Gate for the steps that apply to virtual ports. The two fixed LTLs pass as well, although
// kr_ltl_is_virt is asked first and separately.
bool is_virtual_like(uint32_t ltl) { return kr_ltl_is_virt(ltl) || ltl == KR_LTL_SDP || ltl == KR_LTL_ARP; }

// Encodes one state request for a VLAN on a port and sends it. The VLAN is cut to 16 bits to fit
// the request. A failure is logged here but not noted in the apply_t, so each caller decides
// whether the returned status counts.
int send_cbl(uint32_t ltl, uint32_t vlan, uint8_t state, uint16_t flags, bool trace)
{
    kr_port_cbl_state_t req = {(uint16_t)vlan, state, 0, flags};
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    kr_port_cbl_state_encode(&req, rec);
    if (trace) PT_TRACE("%s:(%d,%d) = %d\n", "kr_set_port_vlan_list", ltl, vlan, state);
    int rc = kr_set_port_cbl_state(ltl, rec);
    if (rc != 0) PT_ERR("PORTTABLE_INTERNAL_ERR %s: VLAN %d state %d for LTL %d returned %d\n", "kr_set_port_cbl_state",
                        vlan, state, ltl, rc);
    return rc;
}

// Blocking before forwarding: every VLAN with a bridge domain whose state is
// not 1 first, then those whose state is 1. The status of the last request
// and, in '*first' when given, of the first that failed.
int two_passes(uint32_t ltl, const uint8_t *list, bool trace, int *first = nullptr)
{
    // Stays 0 when no VLAN in the range has a live bridge domain, so a list with nothing to send
    // counts as success.
    int rc = 0;
    for (int pass = 0; pass < 2; pass++)
        for (uint32_t v = kFirstVlan; v <= kLastVlan; v++) {
            bool forwarding = list[v] == 1;
            // With list[10] = 1 and list[20] = 0, and a bridge domain for both, pass 0 sends VLAN
            // 20 and pass 1 sends VLAN 10. A state such as 2 also belongs to pass 0 and is sent
            // unchanged.
            if (forwarding != (pass == 1) || kr_vlan_live_hwbd(v) == 0) continue;
            rc = send_cbl(ltl, v, list[v], 0, trace);
            // A failure does not end the walk; the remaining VLANs still get their requests, and
            // this keeps the earliest error.
            if (first != nullptr && *first == 0) *first = rc;
        }
    return rc;
}

// Returns a zeroed buffer, so a field the caller does not fill goes out as 0. The caller owns it
// and must give it back to kr_datapath_heap; null means the allocation failed and has already been
// logged.
uint8_t *heap_request(uint32_t size)
{
    uint8_t *req = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, size));
    if (req == nullptr) {
        PT_ERR("PORTTABLE_NO_MEM %s: error in alloc from datapath heap\n", "kr_set_port_config");
        return nullptr;
    }
    memset(req, 0, size);
    return req;
}

// The shared signature that lets one_port drive the kr_dhcps_ and kr_lisp_ setters. The last
// argument is the address of the request's length, so callers need a variable for it.
typedef int (*list_op_t)(uint32_t, const void *, uint32_t *);

// A one-port request: the listed values, count 1, the record's LTL.
int one_port(const apply_t &a, list_op_t op, const char *wrapper, const char *name,
             std::initializer_list<uint32_t> values)
{
    // Two words follow the values: the count and the LTL. The DAI rate step passes two values,
    // giving 4 * (2 + 2) = 16 bytes: rate at 0, burst at 4, count at 8, LTL at 12. A single value
    // gives 12 bytes.
    uint32_t length = 4 * ((uint32_t)values.size() + 2);
    uint8_t *req = heap_request(length);
    // The caller hands this status to result(), so running out of memory fails just this step and
    // the sequence goes on.
    if (req == nullptr) return KR_DPA_STATUS_FAIL;
    size_t off = 0;
    for (uint32_t v : values) {
        kr_put_le32(req + off, v);
        off += 4;
    }
    kr_put_le32(req + off, 1);
    kr_put_le32(req + off + 4, a.rec_ltl);
    int rc = op(0, req, &length);
    if (rc != 0) PT_ERR("PORTTABLE_INTERNAL_ERR %s: %s returned %d for LTL %d\n", wrapper, name, rc, a.rec_ltl);
    // Reached after success and failure alike, since a failed op is logged without an early
    // return.
    kr_heap_free(kr_datapath_heap, req);
    return rc;
}

int set_sgt(const apply_t &a)
{
    // The fixed header plus room for one LTL. This request cannot go through one_port because its
    // tag is a 16-bit field and it carries an action word ahead of the count.
    uint32_t length = KR_WQS_SGT_CFG_HDR + 4;
    uint8_t *req = heap_request(length);
    if (req == nullptr) return KR_DPA_STATUS_FAIL;
    kr_put_le16(req + KR_WQS_CFG_SGT, kr_get_le16(a.at(KR_PC_CFG_SGT)));
    kr_put_le32(req + KR_WQS_CFG_ACTION, KR_WQS_ACTION_SET);
    kr_put_le32(req + KR_WQS_CFG_COUNT, 1);
    kr_put_le32(req + KR_WQS_CFG_LTLS, a.rec_ltl);
    int rc = kr_wqs_sxp_set_sgt(0, req, &length);
    if (rc != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: %s returned %d for LTL %d\n", "kr_set_port_sgt", "kr_wqs_sxp_set_sgt", rc,
               a.rec_ltl);
    kr_heap_free(kr_datapath_heap, req);
    return rc;
}

// The return value covers only the scratch buffer: -1 when it cannot be allocated, else 0. A
// failing setter is recorded through result() and still returns 0, so the caller carries on.
int set_admin_state(apply_t &a)
{
    uint8_t *info = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_PORT_INFO_SIZE));
    if (info == nullptr) {
        PT_ERR("PORTTABLE_NO_MEM %s: Error in alloc from datapath heap\n", "kr_set_port_config");
        return -1;
    }
    memset(info, 0, KR_PORT_INFO_SIZE);
    // The flag is combined with the LTL for this query alone; the setters below get the plain LTL.
    kr_get_port_info(a.ltl | KR_LTL_ACTUAL_FLAG, info);
    int rc;
    const char *setter;
    // Only a port that is down now and is asked to come up takes the short path. Asking an up port
    // for up or for down, or a down port for down, goes through kr_set_port_admin_state.
    if (info[KR_PI_PORT_STATE] == KR_PORT_STATE_DOWN && a.u32(KR_PC_CFG_ADMIN_STATE) == KR_PORT_STATE_UP) {
        PT_TRACE("Setting only the admin state\n");
        setter = "kr_set_only_port_admin_state";
        rc = kr_set_only_port_admin_state(a.ltl, a.at(KR_PC_CFG_ADMIN_STATE));
    } else {
        PT_TRACE("Setting both the admin and link_state\n");
        setter = "kr_set_port_admin_state";
        rc = kr_set_port_admin_state(a.ltl, a.at(KR_PC_CFG_ADMIN_STATE));
    }
    kr_heap_free(kr_datapath_heap, info);
    a.result(rc, KR_PC_FLAG_ADMIN_STATE, 5, setter);
    return 0;
}

// Mode and native tagging; false stops the sequence.
bool set_mode(apply_t &a)
{
    // Mode 4 exists only in the record: it is sent to the setter as trunk, with native tagging 1.
    // Each other mode sends tagging 0, so going from mode 4 to a plain trunk also switches the
    // tagging off.
    uint32_t mode = a.u32(KR_PC_CFG_PORT_MODE);
    uint32_t tagging = 0;
    if (mode == 4) {
        mode = KR_PORT_MODE_TRUNK;
        tagging = 1;
    }
    uint8_t buf[4];
    kr_put_le32(buf, mode);
    // Tagging is left untouched when the mode was refused, and the caller then skips the remaining
    // steps.
    if (!a.result(kr_set_port_mode(a.ltl, buf), KR_PC_FLAG_PORT_MODE, 7, "kr_set_port_mode")) return false;
    kr_put_le32(buf, tagging);
    int rc = kr_set_tag_native(a.ltl, buf);
    // Uses note() and not result(): the mode itself was applied, so its flag stays set and the
    // sequence continues, while the call still reports the tagging error.
    a.note(rc);
    if (rc == 0)
        PT_TRACE("Setting tag-native value %u for ltl %u\n", tagging, a.ltl);
    else
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Setting tag-native value %u for ltl %u failed with error %u\n",
               "kr_set_port_config", tagging, a.ltl, (uint32_t)rc);
    return true;
}

// A failed re-add leaves the port out of that VLAN: the call's status says so.
void update_ltl_bd_membership(apply_t &a, kr_port_entry_t *entry)
{
    uint32_t ltl = a.rec_ltl;
    uint8_t ltl_word[4];
    kr_put_le32(ltl_word, ltl);
    // The mode is taken from the port entry and not from the record, whose mode field means
    // something only when its flag is set.
    uint8_t mode = entry->port_mode;
    const uint8_t *vlan_list = a.at(KR_PC_CFG_VLAN_LIST);
    if (mode == KR_PORT_MODE_TRUNK) {
        // The trunk membership is rebuilt from nothing: first the port leaves its VLANs, then it
        // joins those whose entry is 1 and that have a live bridge domain. A VLAN dropped from the
        // list therefore needs no step of its own.
        kr_remove_trunk_ltl_from_all_vlans(ltl);
        for (uint32_t v = kFirstVlan; v <= kLastVlan; v++) {
            if (vlan_list[v] != 1 || kr_vlan_live_hwbd(v) == 0) continue;
            uint8_t vbuf[4];
            kr_put_le32(vbuf, v);
            int rc = kr_add_trunk_vlan(ltl, vbuf);
            a.note(rc);
            if (rc != 0) PT_ERR("PORTTABLE_INTERNAL_ERR %s: adding VLAN %d to trunk LTL %d returned %d\n",
                                "kr_update_ltl_bd_membership", v, ltl, rc);
        }
        return;
    }
    // The two private VLAN modes take their states from the PVLAN list; the other modes that get
    // here use the ordinary list.
    const uint8_t *list =
        mode == KR_PORT_MODE_PVLAN_PROM || mode == KR_PORT_MODE_PVLAN_HOST ? a.at(KR_PC_CFG_PVLAN_LIST) : vlan_list;
    uint32_t sw_bd = entry->sw_bd;
    kr_port_entry_t *headroom_port = nullptr;
    uint8_t next[4];
    // Starts from 0 and asks for the bridge domain after bd until the call returns nonzero. The
    // cursor has to be advanced at the top of the body, before the continue statements, or the
    // walk would ask for the same one again.
    for (uint32_t bd = 0; kr_get_next_hwbd(bd, next) == 0;) {
        bd = kr_get_le32(next);
        // Keeps the index inside kr_bd_table.
        if (bd >= KR_MAX_HWBDS) break;
        const kr_bd_t &rec = kr_bd_table[bd];
        // Unused slots are skipped, and so is the bridge domain the port belongs to now, so the
        // walk takes the port out of other bridge domains only.
        if (!kr_word_get(rec.in_use) || rec.swbd == sw_bd) continue;
        bool plain_vlan = rec.vlan != 0 && kr_is_port_vlan_privileged(ltl, rec.vlan) == 0;
        // Removal needs either a VLAN for which the port is not privileged or a segment. With vlan
        // 10, a privileged port and segment 0 the port stays; with the same VLAN and segment 5000
        // it is removed, as it is with vlan 0 and segment 5000.
        if (!plain_vlan && rec.segment_id == 0) continue;
        PT_TRACE("removing ltl %d from HWBD %d\n", ltl, bd);
        kr_remove_bd_port_walk(bd, ltl, &headroom_port);
    }
    // The walk passes the same pointer to each removal and the headroom is cleared once, after the
    // last. The pointer is still null here if nothing was removed.
    kr_bd_clear_port_headroom(headroom_port);
    uint32_t hw_bd = entry->hw_bd;
    if (hw_bd == 0) {
        PT_ERR("PORTTABLE_INV_BD_FOR_LTL %s: invalid hw_bd for ltl %d\n", "kr_update_ltl_bd_membership", ltl);
        return;
    }
    // A software bridge domain past the end of the list has no entry of its own and shares one:
    // 100 reads list[100], while 5000 reads list[4040]. Indexing with 5000 directly would read
    // outside the list.
    uint8_t state = list[sw_bd < KR_PC_CFG_VLANS ? sw_bd : kSwBdState];
    PT_TRACE("kr_update_ltl_bd_membership: sw_bd %d cbl %d bd %d\n", sw_bd, state, hw_bd);
    if (state != 1) return;
    PT_TRACE("dpa_kr_add_bd_port(%d, %d)\n", hw_bd, ltl);
    uint32_t rc = kr_add_bd_port(hw_bd, ltl_word);
    a.note((int)rc);
    if (rc != 0) PT_ERR("PORTTABLE_INTERNAL_ERR %s: kr_add_bd_port(%d, %d) returned %d\n",
                        "kr_update_ltl_bd_membership", hw_bd, ltl, rc);
}

// Every request is sent; the first that failed is the step's status.
void set_port_vlan_list(apply_t &a, kr_port_entry_t *entry)
{
    const uint8_t *list = a.at(KR_PC_CFG_VLAN_LIST);
    // Access ports send one request for their own bridge domain and trunks send the whole list. In
    // other modes nothing is sent here; the private VLAN modes are served by set_port_pvlan_list.
    if (entry->port_mode == KR_PORT_MODE_ACCESS) {
        uint32_t sw_bd = entry->sw_bd;
        // Zero means the port has no software bridge domain, so there is no state to send and this
        // is no error.
        if (sw_bd == 0) return;
        a.note(send_cbl(a.rec_ltl, sw_bd & 0xFFFF, list[sw_bd < KR_PC_CFG_VLANS ? sw_bd : kSwBdState], 0, true));
    } else if (entry->port_mode == KR_PORT_MODE_TRUNK) {
        int first = 0;
        two_passes(a.rec_ltl, list, true, &first);
        a.note(first);
    }
}

void free_promis_table(kr_port_entry_t *entry, uint32_t ltl)
{
    // The pointer is taken out under the write lock and the memory is freed after the unlock. Code
    // that reads the pointer under the same lock sees the table or null, and the lock is not held
    // across the free. A second call finds null and returns.
    kr_port_trunk_write_lock(entry);
    void *table = entry->pvlan_promis_trunk_table;
    entry->pvlan_promis_trunk_table = nullptr;
    kr_port_trunk_write_unlock(entry);
    if (table == nullptr) return;
    PT_TRACE("free(pvlan_promis_trunk_table) ltl %d\n", ltl);
    kr_heap_free(kr_datapath_heap, table);
}

void free_pvlan_bmp(kr_port_entry_t *entry)
{
    // Same order as in free_promis_table: detach under the lock, then free.
    kr_port_trunk_write_lock(entry);
    bitset_t *bmp = entry->pvlan_bmp;
    entry->pvlan_bmp = nullptr;
    kr_port_trunk_write_unlock(entry);
    if (bmp != nullptr) kr_heap_free(kr_datapath_heap, bmp);
}

int set_port_pvlan_list(const apply_t &a, kr_port_entry_t *entry)
{
    uint32_t ltl = a.rec_ltl;
    const uint8_t *list = a.at(KR_PC_CFG_PVLAN_LIST);
    switch (entry->port_mode) {
    case KR_PORT_MODE_PVLAN_PROM: {
        uint8_t nbuf[4];
        int rc = kr_get_port_native_vlan(ltl, nbuf);
        // Checked before the first request is sent, so a port without a readable native VLAN keeps
        // its states and its table.
        if (rc != 0) {
            PT_ERR("PORTTABLE_ISCSI_ERR %s: Get Native VLAN failed for LTL %d\n", "kr_set_port_pvlan_list", ltl);
            return rc;
        }
        uint32_t native = kr_get_le32(nbuf);
        int result = two_passes(ltl, list, false);
        // Sent after the list so that the native VLAN ends in state 1 even where the list gives it
        // another state.
        send_cbl(ltl, native, 1, 0, false);
        uint32_t hw_bd = entry->hw_bd;
        if (hw_bd == 0) {
            PT_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: LTL %d has no HWBD for native vlan %d\n", "kr_set_port_pvlan_list",
                   ltl, native);
        } else {
            uint8_t ltl_word[4];
            kr_put_le32(ltl_word, ltl);
            result = (int)kr_add_bd_port(hw_bd, ltl_word);
        }
        free_promis_table(entry, ltl);
        return result;
    }
    case KR_PORT_MODE_PVLAN_HOST: {
        uint32_t v = kr_word_get(entry->native_vlan);
        // Keeps list[v] in range: a native VLAN value of 5000 is replaced by 1.
        if (v >= KR_PC_CFG_VLANS) v = 1;
        int rc = send_cbl(ltl, v, list[v], 0, false);
        uint8_t look[KR_PVLAN_ENTRY_SIZE] = {};
        // The lookup entry serves as both key and answer. Only the VLAN at offset 2 is filled in;
        // the primary VLAN at offset 0 and the type at offset 4 are read from it when the lookup
        // returns 0.
        kr_put_le16(look + 2, (uint16_t)v);
        if (kr_lookup_pvlan_table(0, look) == 0) {
            uint32_t type = kr_get_le32(look + 4);
            uint32_t primary = kr_get_le16(look);
            // For these two types the primary VLAN also gets its state from the list. The bound
            // protects list[primary], because that index comes from the lookup and not from the
            // record.
            if ((type == 4 || type == 5) && primary < KR_PC_CFG_VLANS) {
                PT_TRACE("%s:(%d,%d) = %d\n", "kr_set_port_pvlan_list", ltl, primary, list[primary]);
                rc = send_cbl(ltl, primary, list[primary], 0, false);
            }
        }
        free_pvlan_bmp(entry);
        free_promis_table(entry, ltl);
        return rc;
    }
    case KR_PORT_MODE_TRUNK: {
        kr_port_trunk_write_lock(entry);
        uint16_t *table = static_cast<uint16_t *>(entry->pvlan_promis_trunk_table);
        if (table != nullptr) {
            PT_TRACE("Clean up pvlan_promis_trunk_table ltl %d\n", ltl);
            // Resets the table in place to the identity mapping, so table[200] becomes 200, and
            // keeps the allocation. The write lock covers the whole loop, so code that takes the
            // lock does not meet a half-reset table.
            for (uint32_t v = 0; v < KR_PC_CFG_VLANS; v++) kr_word_set(table[v], (uint16_t)v);
        }
        kr_port_trunk_write_unlock(entry);
        bool any = false;
        for (uint32_t v = 1; v < KR_PC_CFG_VLANS; v++) {
            // Only entries equal to 1 are sent, marked with KR_PIXM_CBL_PVLAN. Unlike two_passes,
            // this loop sends no other states and does not ask for a live bridge domain.
            if (list[v] != 1) continue;
            any = true;
            send_cbl(ltl, v, 1, KR_PIXM_CBL_PVLAN, false);
        }
        free_pvlan_bmp(entry);
        // An empty list means the trunk carries no private VLANs, so the rest of its private VLAN
        // data goes too; otherwise only the bitmap is dropped.
        if (!any) kr_free_port_pvlan_info(entry);
        return 0;
    }
    default:
        // The remaining modes have no private VLAN states to send; what an earlier mode left
        // behind is released.
        kr_free_port_pvlan_info(entry);
        return 0;
    }
}

// The steps of the virtual ports (LTL 49 to 560, 6 and 16), in order.
struct virtual_step {
    // The first two fields are byte offsets into the record. The texts change and ignore are used
    // directly as format strings with the LTL as sole argument, so each must hold exactly one %u.
    // The setter text is for the log; fn is what gets called.
    size_t flag, value;
    int site;
    const char *change, *ignore, *setter;
    int (*fn)(uint32_t, const void *);
};
// Row order is the order of application. The site numbers 27 to 31 follow the LISP step's 26 and
// identify the step in the log.
const virtual_step virtual_steps[] = {
    {KR_PC_FLAG_ISCSI_MP, KR_PC_CFG_ISCSI_MP, 27, "Port iscsi multipath enable Change for LTL %u\n",
     "Ignore Port iscsi multipath enable Change for LTL %u (non-virtual LTL)\n", "kr_set_port_veth_to_phys_pinning",
     kr_set_port_veth_to_phys_pinning},
    {KR_PC_FLAG_UUFB_OVERRIDE, KR_PC_CFG_UUFB_OVERRIDE, 28, "Port UUFB Override Change for LTL %u\n",
     "Ignore Port UUFB Override Change for LTL %u (non-virtual LTL)\n", "kr_set_port_uufb_override",
     kr_set_port_uufb_override},
    {KR_PC_FLAG_L2LISP, KR_PC_CFG_L2LISP, 29, "Port L2 LISP enable Change for LTL %u\n",
     "Ignore Port L2 LISP enable Change for LTL %u (non-virtual LTL)\n", "kr_l2lisp_set_interface",
     kr_l2lisp_set_interface},
    {KR_PC_FLAG_L3VNSERVICE, KR_PC_CFG_L3VNSERVICE, 30, "Port L3 VNSERVICE enable Change for LTL %u\n",
     "Ignore Port L3 VNSERVICE enable Change for LTL %u (non-virtual LTL)\n", "kr_vns_sdp_set_l3_interface",
     kr_vns_sdp_set_l3_interface},
    {KR_PC_FLAG_DIS_LOOP_CFG, KR_PC_CFG_DIS_LOOP_CFG, 31, "Port dis-loop-detect config change for LTL %u\n",
     "Ignore dis-loop-detect cfg on non-virtual LTL %u\n", "kr_set_port_dis_loop_cfg", kr_set_port_dis_loop_cfg},
};

}  // namespace

int kr_set_port_config(uint32_t ltl, void *record)
{
    if (record == nullptr || ltl > KR_MAX_LTL) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // The 0 is a placeholder until the next line reads the LTL from the record; status is not
    // listed and starts at its default of 0.
    apply_t a{ltl, 0, static_cast<uint8_t *>(record)};
    a.rec_ltl = a.u32(KR_PC_CFG_LTL);
    // The record's steps act on its own LTL: a record for another port (or
    // for a view the argument may not name) is refused whole.
    if (a.rec_ltl != ltl) {
        PT_ERR("PORTTABLE_INV_ARGS %s: the record's LTL %u is not LTL %u\n", __func__, a.rec_ltl, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    PT_TRACE("%s: LTL %d configuration in progress\n", __func__, ltl);

    if (a.flagged(KR_PC_FLAG_MTU)) {
        PT_TRACE("Port MTU Change\n");
        // An ignored change is not a failure: status and the flag both stay as they were.
        if (kr_ltl_is_phys(ltl)) {
            a.result(kr_set_port_mtu(ltl, a.at(KR_PC_CFG_MTU)), KR_PC_FLAG_MTU, 1, "kr_set_port_mtu");
        } else {
            PT_TRACE("%s: Ignoring MTU change for LTL %d\n", __func__, ltl);
        }
    }
    if (a.flagged(KR_PC_FLAG_AUTO_NEG)) {
        PT_TRACE("Port Autoneg Change\n");
        a.result(kr_set_port_auto_neg(ltl, a.at(KR_PC_CFG_AUTO_NEG)), KR_PC_FLAG_AUTO_NEG, 2, "kr_set_port_auto_neg",
                 true);
    }
    if (a.flagged(KR_PC_FLAG_DUPLEX)) {
        PT_TRACE("Port Duplex Change\n");
        a.result(kr_set_port_duplex(ltl, a.at(KR_PC_CFG_DUPLEX)), KR_PC_FLAG_DUPLEX, 3, "kr_set_port_duplex", true);
    }
    if (a.flagged(KR_PC_FLAG_SPEED)) {
        PT_TRACE("Port Speed Change\n");
        a.result(kr_set_port_speed(ltl, a.at(KR_PC_CFG_SPEED)), KR_PC_FLAG_SPEED, 4, "kr_set_port_speed", true);
    }
    if (a.flagged(KR_PC_FLAG_ADMIN_STATE)) {
        PT_TRACE("Port Admin State Change\n");
        // Leaves at once with a fixed status, without the closing log line and without the status
        // collected so far.
        if (set_admin_state(a) != 0) return KR_DPA_STATUS_FAIL;
    }
    if (a.flagged(KR_PC_FLAG_PC_LTL)) {
        PT_TRACE("Port PC LTL Change\n");
        // The setter gets a private copy, so anything it writes there does not reach the caller's
        // record.
        uint8_t copy[4];
        memcpy(copy, a.at(KR_PC_CFG_PC_LTL), 4);
        a.result(kr_set_port_pc_ltl(ltl, copy), KR_PC_FLAG_PC_LTL, 6, "kr_set_port_pc_ltl");
    }
    if (a.flagged(KR_PC_FLAG_PORT_MODE)) {
        PT_TRACE("Port Mode Change\n");
        // The membership and list steps choose their branch by the port's mode, so they must not
        // run after a refused mode change. C++ forbids a goto past an initialised variable in the
        // same scope, so the locals of each later step have to stay inside that step's block.
        if (!set_mode(a)) goto done;
    }
    if (a.flagged(KR_PC_FLAG_AUTOMAC_DISABLE)) {
        PT_TRACE("Port auto static mac learning disable Change for LTL %u\n", ltl);
        if (is_virtual_like(ltl))
            a.result(kr_set_port_automac_learning_disable(ltl, a.at(KR_PC_CFG_AUTOMAC_DISABLE)),
                     KR_PC_FLAG_AUTOMAC_DISABLE, 8, "kr_set_port_automac_learning_disable");
        else
            PT_TRACE("Ignore Port auto static mac learning disable Change for LTL %u (non-virtual LTL)\n", ltl);
    }
    if (a.flagged(KR_PC_FLAG_PORT_VLAN)) {
        uint32_t vlan = a.u32(KR_PC_CFG_PORT_VLAN);
        PT_TRACE("Port Interface VLAN Change %d\n", vlan);
        // One field carries two kinds of number: a value such as 100 sets the native VLAN, while
        // one past the VLAN list, such as 5000, sets a software bridge domain. Both share the flag
        // and site 9.
        bool ok = vlan < KR_PC_CFG_VLANS
                      ? a.result(kr_set_port_native_vlan(ltl, a.at(KR_PC_CFG_PORT_VLAN)), KR_PC_FLAG_PORT_VLAN, 9,
                                 "kr_set_port_native_vlan")
                      : a.result(kr_set_port_sw_bd(ltl, a.at(KR_PC_CFG_PORT_VLAN)), KR_PC_FLAG_PORT_VLAN, 9,
                                 "kr_set_port_sw_bd");
        if (!ok) goto done;
    }
    // Membership depends on the mode, the bridge domain and both lists, so one change among the
    // four is enough. It has to follow the mode and VLAN steps because it works from the port
    // entry, and it runs once however many of the flags are set.
    if (a.flagged(KR_PC_FLAG_PORT_MODE) || a.flagged(KR_PC_FLAG_PORT_VLAN) || a.flagged(KR_PC_FLAG_VLAN_LIST) ||
        a.flagged(KR_PC_FLAG_PVLAN_LIST))
        update_ltl_bd_membership(a, entry);
    else
        PT_TRACE("No change in LTL %d's BD membership info required\n", ltl);
    if (a.flagged(KR_PC_FLAG_VLAN_LIST)) {
        PT_TRACE("Port VLAN List Change\n");
        // The step notes its own status and does not go through result(), so a failure here leaves
        // the VLAN list flag set.
        set_port_vlan_list(a, entry);
    }
    if (a.flagged(KR_PC_FLAG_PVLAN_LIST)) {
        PT_TRACE("Port PVLAN List Change\n");
        // The third step whose failure ends the sequence, after mode and VLAN; the security, DHCPS
        // and later steps are then skipped.
        if (!a.result(set_port_pvlan_list(a, entry), KR_PC_FLAG_PVLAN_LIST, 12, "kr_set_port_pvlan_list")) goto done;
    }
    if (a.flagged(KR_PC_FLAG_PSEC_ENABLE)) {
        PT_TRACE("Psec Enable Change\n");
        a.result(kr_set_clear_ps_enable(ltl, a.at(KR_PC_CFG_PSEC_ENABLE)), KR_PC_FLAG_PSEC_ENABLE, 13,
                 "kr_set_clear_ps_enable");
    }
    if (a.flagged(KR_PC_FLAG_PSEC_MAX_ADDR)) {
        PT_TRACE("Psec Max Address Change\n");
        a.result(kr_set_ps_max_sec_addr_port(ltl, a.at(KR_PC_CFG_PSEC_MAX_ADDR)), KR_PC_FLAG_PSEC_MAX_ADDR, 14,
                 "kr_set_ps_max_sec_addr_port");
    }
    if (a.flagged(KR_PC_FLAG_PSEC_AGE_TIME)) {
        PT_TRACE("Psec Aging Time Change\n");
        uint8_t req[KR_PSEC_AGING_REC_SIZE] = {};
        // The first byte tells the shared setter which field counts: 0 for the aging time, 1 for
        // the aging type. The two properties therefore go out as separate requests, each with the
        // other field left 0.
        req[0] = 0;
        kr_put_le32(req + KR_PSEC_AGING_TIME_OFF, a.u32(KR_PC_CFG_PSEC_AGE_TIME));
        a.result(kr_set_ps_aging_time_type_dyn_sec_addr_port(ltl, req), KR_PC_FLAG_PSEC_AGE_TIME, 15,
                 "kr_set_ps_aging_time_type_dyn_sec_addr_port");
    }
    if (a.flagged(KR_PC_FLAG_PSEC_AGE_TYPE)) {
        PT_TRACE("Psec Aging Type Change\n");
        uint8_t req[KR_PSEC_AGING_REC_SIZE] = {};
        req[0] = 1;
        // The record holds the type as a 32-bit word and the request as a byte, so only the low 8
        // bits are passed on.
        req[KR_PSEC_AGING_TYPE_OFF] = (uint8_t)a.u32(KR_PC_CFG_PSEC_AGE_TYPE);
        a.result(kr_set_ps_aging_time_type_dyn_sec_addr_port(ltl, req), KR_PC_FLAG_PSEC_AGE_TYPE, 16,
                 "kr_set_ps_aging_time_type_dyn_sec_addr_port");
    }
    if (a.flagged(KR_PC_FLAG_PSEC_STICKY)) {
        PT_TRACE("Psec Sticky Change\n");
        a.result(kr_ps_enable_disable_sticky_sec_addr_port(ltl, a.at(KR_PC_CFG_PSEC_STICKY)), KR_PC_FLAG_PSEC_STICKY,
                 17, "kr_ps_enable_disable_sticky_sec_addr_port");
    }
    if (a.flagged(KR_PC_FLAG_DHCPS_TRUST)) {
        PT_TRACE("Port DHCPS trust Change\n");
        // The trust value is a single byte in the record and is widened to a 32-bit word for the
        // request.
        a.result(one_port(a, kr_dhcps_set_dhcp_trust_state, "kr_set_port_dhcps_trust", "kr_dhcps_set_dhcp_trust_state",
                          {a.cfg[KR_PC_CFG_DHCPS_TRUST]}),
                 KR_PC_FLAG_DHCPS_TRUST, 18, "kr_set_port_dhcps_trust");
    }
    if (a.flagged(KR_PC_FLAG_DHCPS_RATE)) {
        PT_TRACE("Port DHCPS rate Change\n");
        a.result(one_port(a, kr_dhcps_set_dhcp_rate_limit, "kr_set_port_dhcps_rate", "kr_dhcps_set_dhcp_rate_limit",
                          {a.u32(KR_PC_CFG_DHCPS_RATE)}),
                 KR_PC_FLAG_DHCPS_RATE, 19, "kr_set_port_dhcps_rate");
    }
    if (a.flagged(KR_PC_FLAG_DAI_TRUST)) {
        PT_TRACE("Port DAI trust Change\n");
        a.result(one_port(a, kr_dhcps_set_dai_trust_state, "kr_set_port_dai_trust", "kr_dhcps_set_dai_trust_state",
                          {a.cfg[KR_PC_CFG_DAI_TRUST]}),
                 KR_PC_FLAG_DAI_TRUST, 20, "kr_set_port_dai_trust");
    }
    if (a.flagged(KR_PC_FLAG_DAI_RATE)) {
        // The burst has no flag of its own and travels with the rate. The order of the values
        // fixes their place in the request.
        PT_TRACE("Port DAI rate Change\n");
        a.result(one_port(a, kr_dhcps_set_dai_rate_limit, "kr_set_port_dai_rate", "kr_dhcps_set_dai_rate_limit",
                          {a.u32(KR_PC_CFG_DAI_RATE), a.u32(KR_PC_CFG_DAI_BURST)}),
                 KR_PC_FLAG_DAI_RATE, 21, "kr_set_port_dai_rate");
    }
    if (a.flagged(KR_PC_FLAG_VLAN_VXLAN_MAP)) {
        PT_TRACE("Port Vxlan vlan map Change for LTL %u\n", ltl);
        a.result(kr_set_port_vlan_vxlan_map(ltl, a.at(KR_PC_CFG_VLAN_VXLAN_MAP)), KR_PC_FLAG_VLAN_VXLAN_MAP, 22,
                 "kr_set_port_vlan_vxlan_map");
    }
    if (a.flagged(KR_PC_FLAG_IPSG_STATE)) {
        PT_TRACE("Port IPSG state Change\n");
        a.result(one_port(a, kr_dhcps_enable_ipsg_intf, "kr_set_port_ipsg_state", "kr_dhcps_enable_ipsg_intf",
                          {a.cfg[KR_PC_CFG_IPSG_STATE]}),
                 KR_PC_FLAG_IPSG_STATE, 23, "kr_set_port_ipsg_state");
    }
    if (a.flagged(KR_PC_FLAG_SGID)) {
        PT_TRACE("Port SGID Change for LTL %u\n", ltl);
        if (kr_ltl_is_phys(ltl))
            a.result(kr_set_port_sub_grp_id(ltl, a.at(KR_PC_CFG_SGID)), KR_PC_FLAG_SGID, 24, "kr_set_port_sub_grp_id");
        else
            PT_TRACE("Ignore Port SGID Change for LTL %u (non-PHY LTL)\n", ltl);
    }
    if (a.flagged(KR_PC_FLAG_PINNED_SGIDS)) {
        PT_TRACE("Port pinned SGID Change for LTL %u\n", ltl);
        // LTL 10 and 12 are accepted for this step although is_virtual_like refuses them.
        if (is_virtual_like(ltl) || ltl == 10 || ltl == 12) {
            uint32_t length = kPinnedSgidsBytes;
            a.result(kr_set_port_pinned_sgids_dov(ltl, a.at(KR_PC_CFG_PINNED_SGIDS), &length),
                     KR_PC_FLAG_PINNED_SGIDS, 25, "kr_set_port_pinned_sgids_dov");
        } else {
            PT_TRACE("Ignore Port pinned SGID Change for LTL %u (non-virtual LTL)\n", ltl);
        }
    }
    if (a.flagged(KR_PC_FLAG_LISP)) {
        PT_TRACE("Port LISP Config Change\n");
        // Gateway and mask are sent along with the enable byte under one flag; three values plus
        // count and LTL make a 20-byte request.
        a.result(one_port(a, kr_lisp_set_ipv4_port_config, "kr_set_port_lisp_state", "kr_lisp_set_ipv4_port_config",
                          {a.cfg[KR_PC_CFG_LISP_ENABLE], a.u32(KR_PC_CFG_LISP_GATEWAY), a.u32(KR_PC_CFG_LISP_MASK)}),
                 KR_PC_FLAG_LISP, 26, "kr_set_port_lisp_state");
    }
    for (const virtual_step &s : virtual_steps) {
        if (!a.flagged(s.flag)) continue;
        PT_TRACE(s.change, ltl);
        if (is_virtual_like(ltl))
            a.result(s.fn(ltl, a.at(s.value)), s.flag, s.site, s.setter);
        else
            PT_TRACE(s.ignore, ltl);
    }
    if (a.flagged(KR_PC_FLAG_VNS_ORG)) {
        uint8_t req[KR_VNS_ORGCFG_SIZE] = {};
        kr_put_le32(req + KR_VNSO_LTL, a.rec_ltl);
        req[KR_VNSO_ENABLED] = a.cfg[KR_PC_CFG_VNS_ORG];
        int rc = kr_vns_sdp_orgcfg(KR_VNS_ORGCFG_SET, req);
        // This step and the next do by hand what result() does, note the status and clear the flag
        // on failure, because their log lines carry other details.
        a.note(rc);
        if (rc == 0) {
            PT_TRACE("SDP-ORGCFG : enable %d, ltl %d\n", req[4], a.rec_ltl);
        } else {
            a.cfg[KR_PC_FLAG_VNS_ORG] = 0;
            PT_ERR("PORTTABLE_INTERNAL_ERR %s: SDP-ORGCFG : failed. enable %d, ltl %d, rc %d\n", __func__, req[4],
                   a.rec_ltl, rc);
        }
    }
    if (a.flagged(KR_PC_FLAG_SERVICE_BIND)) {
        // The value selects the operation and is not itself sent: nonzero binds, zero unbinds. The
        // service path is filled in for both.
        uint32_t code = a.cfg[KR_PC_CFG_SERVICE_BIND] != 0 ? KR_VNS_PPCFG_BIND : KR_VNS_PPCFG_UNBIND;
        uint8_t req[KR_VNS_PPCFG_SIZE] = {};
        kr_put_le16(req + KR_VNSB_SVCPATH, kr_get_le16(a.at(KR_PC_CFG_SERVICE_PATH)));
        kr_put_le32(req + KR_VNSB_LTL, a.rec_ltl);
        int rc = kr_vns_sdp_ppcfg(code, req);
        a.note(rc);
        if (rc == 0) {
            PT_TRACE("SDP-PPCFG : code %d, ltl %d\n", code, a.rec_ltl);
        } else {
            a.cfg[KR_PC_FLAG_SERVICE_BIND] = 0;
            PT_ERR("PORTTABLE_INTERNAL_ERR %s: SDP-PPCFG : failed. code %d, ltl %d, rc %d\n", __func__, code,
                   a.rec_ltl, rc);
        }
    }
    if (a.flagged(KR_PC_FLAG_SGT)) {
        PT_TRACE("Port SGT Change\n");
        a.result(set_sgt(a), KR_PC_FLAG_SGT, 34, "kr_set_port_sgt");
    }
    if (a.flagged(KR_PC_FLAG_MULTI_MAC)) {
        PT_TRACE("Port multi mac capability changed \n");
        uint8_t value[4];
        // Widens the one-byte setting to the four-byte word that is handed to the setter.
        kr_put_le32(value, a.cfg[KR_PC_CFG_MULTI_MAC]);
        a.result(kr_multi_mac_set_interface(a.rec_ltl, value), KR_PC_FLAG_MULTI_MAC, 35,
                 "kr_set_port_multi_mac_capable");
    }
// Reached by falling through as well as by goto. If the speed setter returned 5 and the SGT step
// later 7, the call returns 5 and both flags are cleared in the record.
done:
    PT_INFO("%s: LTL %d configuration completed with retval %d\n", __func__, ltl, a.status);
    return a.status;
}
