// A port's moves between bridge domains: a new access VLAN or a new software
// bridge domain takes it out of the hardware bridge domain it is in and into
// the one the new VLAN or software bridge domain maps to; and the port-mode
// setters of the mode command.
#include <cstring>

#include "krdov_cache.h"
#include "krportagent.h"

namespace {

constexpr uint32_t OP_ADD_BD_PORT = 6, OP_SET_MODE = 32, OP_SET_NATIVE_VLAN = 43, OP_PVLAN_LOOKUP = 148;
constexpr uint32_t OP_VLAN_LOOKUP_HWBD = 621, OP_GET_HWBD_FOR_SWBD = 623, OP_SET_PORT_SWBD = 625;
// The hardware bridge domain, VLAN and VDC are 16-bit fields in this record; the software bridge
// domain is 32 bits wide.
constexpr uint32_t BD_REC_LEN = 172, BD_OFF_HWBD = 0, BD_OFF_VLAN = 4, BD_OFF_VDC = 6, BD_OFF_SWBD = 32;
constexpr uint32_t PVLAN_REC_LEN = 8, PVLAN_ISOLATED = 4, PVLAN_COMMUNITY = 5;
constexpr uint32_t VLAN_RESERVED = 4095;

// Returns 2 when no data path entry point is installed, so callers see an ordinary nonzero
// failure.
int dpa_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

int dpa_set_u32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t b[4];
    kr_put_le32(b, value);
    return dpa_call(op, arg, 2, b, sizeof b);
}

// Operations 621 and 623 share one record: the VLAN or the software bridge
// domain in, the hardware bridge domain out.
int bd_lookup(uint32_t op, uint32_t vlan, uint32_t swbd, uint32_t *hwbd)
{
    uint8_t rec[BD_REC_LEN] = {};
    kr_put_le16(rec + BD_OFF_VLAN, (uint16_t)vlan);
    kr_put_le16(rec + BD_OFF_VDC, 1);
    kr_put_le32(rec + BD_OFF_SWBD, swbd);
    // The record is passed both ways in one call. On failure the result is set to 0, which the
    // callers read as "no hardware bridge domain".
    int rc = dpa_call(op, 0, 3, rec, sizeof rec);
    *hwbd = rc == 0 ? kr_get_le16(rec + BD_OFF_HWBD) : 0;
    return rc;
}

int vlan_lookup_hwbd(uint32_t vlan, uint32_t *hwbd) { return bd_lookup(OP_VLAN_LOOKUP_HWBD, vlan, 0, hwbd); }
int hwbd_for_swbd(uint32_t swbd, uint32_t *hwbd) { return bd_lookup(OP_GET_HWBD_FOR_SWBD, 0, swbd, hwbd); }

// The VLAN goes in at offset 2; the primary VLAN comes back at offset 0 and the type at offset 4.
// Both outputs are written even on failure, so check the status before using them.
int pvlan_lookup(uint32_t vlan, uint32_t *primary, uint32_t *type)
{
    uint8_t rec[PVLAN_REC_LEN] = {};
    kr_put_le16(rec + 2, (uint16_t)vlan);
    int rc = dpa_call(OP_PVLAN_LOOKUP, 0, 3, rec, sizeof rec);
    *primary = kr_get_le16(rec);
    *type = kr_get_le32(rec + 4);
    return rc;
}

// The item points at the by-value parameter, which is gone after the return. Both callers treat a
// nonzero status as a reason to stop before the data path is touched, and then return 0
// themselves. A new software bridge domain is stored under the same access VLAN key.
int cache_access_vlan(mts_msg_t *msg, uint32_t ltl, uint32_t value)
{
    kr_cfg_spec_t item = {};
    item.msg = msg;
    item.ltl_or_vlan = ltl;
    item.cfg_type = KR_CFG_TYPE_INTF;
    item.sub_type = KR_INTF_SUB_ACCESS_VLAN;
    item.value = &value;
    return kr_dov_cache_update(&item);
}

// The port leaves 'old_bd' unless the new one is that same domain; a port in
// no domain has nothing to leave.
bool leaves(uint32_t old_bd, int new_rc, uint32_t new_bd) { return old_bd != 0 && (new_rc != 0 || new_bd != old_bd); }

int set_mode(uint32_t ltl, uint32_t mode) { return dpa_set_u32(OP_SET_MODE, ltl, mode); }

// The data path's name field, bounded: a record is not trusted to end it.
int port_name_len(const kr_port_rec_t *r)
{
    return (int)strnlen(reinterpret_cast<const char *>(r->info + KR_PIR_NAME), KR_PIR_NAME_LEN);
}
// The text may lack a terminating zero, so print it only with "%.*s" and the length from
// port_name_len.
const char *port_name(const kr_port_rec_t *r) { return reinterpret_cast<const char *>(r->info + KR_PIR_NAME); }

// The record serves the log line alone; with a null record the mode is still set.
int set_pvlan_mode(const kr_port_rec_t *r, uint32_t ltl, uint32_t mode)
{
    if (r != nullptr)
        PORT_LOG(KR_LVL_DEBUG, "dpa_kr_set_port_mode(%.*s, 0x%08x, %d)\n", port_name_len(r), port_name(r), (unsigned)ltl,
                 (int)mode);
    else
        PORT_LOG(KR_LVL_DEBUG, "dpa_kr_set_port_mode(%s, 0x%08x, %d)\n", "", (unsigned)ltl, (int)mode);
    return set_mode(ltl, mode);
}

}  // namespace

// The steps run in a fixed order: cache, old domains, native VLAN, new domain. The port thus
// leaves its old domain before it joins the next. Only the status of the final add is returned;
// earlier failures are logged or dropped and the move goes on.
int kr_port_cfg_move_vlan(mts_msg_t *msg, uint32_t ltl, kr_port_rec_t *record, uint32_t new_vlan)
{
    const char *fn = "kr_port_cfg_move_vlan";
    if (record == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NULL_ARG port_entry NULL LTL : %d\n", (int)ltl);
        return 0;
    }
    const uint32_t old_vlan = kr_port_rec_vlan(record);
    if (cache_access_vlan(msg, ltl, new_vlan) != 0) return 0;
    PORT_LOG(KR_LVL_DEBUG, "LTL : %d\n", (int)ltl);

    uint32_t old_bd = 0;
    // The old domain is found through the record's software bridge domain, not its VLAN. If there
    // is none or the lookup fails, old_bd stays 0 and there is nothing to leave.
    if (kr_port_rec_swbd(record) != 0) {
        hwbd_for_swbd(kr_port_rec_swbd(record), &old_bd);
        PORT_LOG(KR_LVL_DEBUG, "old vlan = %d, old bd = %d\n", (int)old_vlan, (int)old_bd);
    }
    uint32_t new_bd = 0;
    int new_rc = vlan_lookup_hwbd(new_vlan, &new_bd);
    PORT_LOG(KR_LVL_DEBUG, "new vlan = %d, new bd = %d\n", (int)new_vlan, (int)new_bd);

    // With the port in domain 5, a new domain 5 keeps it there and a new domain 7 takes it out. A
    // failed lookup of the new VLAN also takes it out, and the port then ends in no domain.
    if (leaves(old_bd, new_rc, new_bd)) {
        PORT_LOG(KR_LVL_DEBUG, "Removing ltl(%d) from BD(%d)\n", (int)ltl, (int)old_bd);
        if (dpa_kr_remove_bd_port(old_bd, ltl) != 0)
            PORT_LOG(KR_LVL_DEBUG, "remove port from BD failed oldBD %d\n", (int)old_bd);
    }

    // For an isolated or community VLAN the port is also taken out of the domain of the primary
    // VLAN. This depends only on the old VLAN, so it happens even if the port stayed in old_bd
    // above.
    if (old_vlan != 0) {
        uint32_t primary = 0, type = 0;
        if (pvlan_lookup(old_vlan, &primary, &type) != 0) {
            PORT_LOG(KR_LVL_LOG, "DPA_PVLAN_ERR %s: pvlan lookup failed %d\n", fn, (int)old_vlan);
        } else {
            PORT_LOG(KR_LVL_DEBUG, "oldvlan %d pvlan type %d\n", (int)old_vlan, (int)type);
            if (type == PVLAN_ISOLATED || type == PVLAN_COMMUNITY) {
                PORT_LOG(KR_LVL_DEBUG, "%s: remove from primary vlan %d\n", fn, (int)primary);
                uint32_t primary_bd = 0;
                if (vlan_lookup_hwbd(primary, &primary_bd) == 0 && dpa_kr_remove_bd_port(primary_bd, ltl) != 0)
                    PORT_LOG(KR_LVL_DEBUG, "remove port from BD %d failed\n", (int)primary_bd);
            }
        }
    }

    // VLAN 4095 is never written as native VLAN, but the domain handling before and after applies
    // to it as well.
    if (new_vlan != VLAN_RESERVED) {
        PORT_LOG(KR_LVL_DEBUG, "Setting native vlan(%d) on ltl(%d) \n", (int)new_vlan, (int)ltl);
        if (new_bd == 0) PORT_LOG(KR_LVL_DEBUG, "Setting only native vlan field as hwbd does not exist\n");
        dpa_set_u32(OP_SET_NATIVE_VLAN, ltl, new_vlan);
    }
    // A VLAN without a hardware domain is not an error: the native VLAN has been written and the
    // move counts as done.
    if (new_bd == 0) return 0;

    PORT_LOG(KR_LVL_DEBUG, "Adding ltl(%d) to BD(%d)\n", (int)ltl, (int)new_bd);
    // The argument order is the reverse of the other calls here: the domain is the argument and
    // the LTL is the value.
    int rc = dpa_set_u32(OP_ADD_BD_PORT, new_bd, ltl);
    if (rc != 0) PORT_LOG(KR_LVL_LOG, "DPA_BD_ERR add port to BD failed \n");
    return rc;
}

// Works like kr_port_cfg_move_vlan but finds both domains through software bridge domains. It
// writes the port's software bridge domain instead of a native VLAN and does no private VLAN
// cleanup.
int kr_port_cfg_swbd(mts_msg_t *msg, kr_port_rec_t *record, uint32_t new_swbd)
{
    const char *fn = "kr_port_cfg_swbd";
    if (record == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NULL_ARG port_entry NULL LTL : %d\n", 0);
        return 0;
    }
    const uint32_t ltl = kr_port_rec_ltl(record);
    if (cache_access_vlan(msg, ltl, new_swbd) != 0) return 0;
    const uint32_t old_swbd = kr_port_rec_swbd(record);
    PORT_LOG(KR_LVL_DEBUG, "%s: LTL %d old_swbd %d old_hwbd %d old_vlan %d new_swbd %d\n", fn, (int)ltl, (int)old_swbd,
             (int)kr_port_rec_hwbd(record), (int)kr_port_rec_vlan(record), (int)new_swbd);

    uint32_t old_bd = 0;
    if (old_swbd != 0) {
        hwbd_for_swbd(old_swbd, &old_bd);
        PORT_LOG(KR_LVL_DEBUG, "old swbd = %d, old hwbd = %d\n", (int)old_swbd, (int)old_bd);
    }
    uint32_t new_bd = 0;
    int new_rc = hwbd_for_swbd(new_swbd, &new_bd);
    PORT_LOG(KR_LVL_DEBUG, "new swbd = %d, new hwbd = %d\n", (int)new_swbd, (int)new_bd);

    if (leaves(old_bd, new_rc, new_bd)) {
        PORT_LOG(KR_LVL_DEBUG, "Removing ltl(%d) from BD(%d)\n", (int)ltl, (int)old_bd);
        if (dpa_kr_remove_bd_port(old_bd, ltl) != 0)
            PORT_LOG(KR_LVL_DEBUG, "remove port from BD failed oldBD %d\n", (int)old_bd);
    }
    PORT_LOG(KR_LVL_DEBUG, "Setting SWBD %d for ltl(%d)\n", (int)new_swbd, (int)ltl);
    // A failure here is only logged; the port is still added to the hardware domain.
    if (dpa_set_u32(OP_SET_PORT_SWBD, ltl, new_swbd) != 0)
        PORT_LOG(KR_LVL_LOG, "DPA_SWBD_ERR Setting SWBD %d failed for %d\n", (int)new_swbd, (int)ltl);

    if (new_bd != 0) {
        PORT_LOG(KR_LVL_DEBUG, "Adding ltl(%d) to BD(%d)\n", (int)ltl, (int)new_bd);
        int rc = dpa_set_u32(OP_ADD_BD_PORT, new_bd, ltl);
        if (rc != 0) {
            PORT_LOG(KR_LVL_LOG, "DPA_PORT_ERR add port %d to BD %d failed \n", (int)ltl, (int)new_bd);
            // Leaves before VDP is started, so a port that could not join its domain does not
            // start it.
            return rc;
        }
    }
    // Also reached when the new software bridge domain has no hardware domain. A VDP failure does
    // not change the result.
    if (kr_port_start_vdp_if_required(ltl) != 0) PORT_LOG(KR_LVL_ERROR, "Error starting VDP on the LTL %d\n", (int)ltl);
    return 0;
}

// The mode values are 0 for access, 1 for trunk, 2 for private VLAN promiscuous and 3 for private
// VLAN host. The record is unused in the first two and only logged in the others.
int kr_port_cfg_access_mode(kr_port_rec_t *, uint32_t ltl) { return set_mode(ltl, 0); }

int kr_port_cfg_trunk_mode(kr_port_rec_t *, uint32_t ltl) { return set_mode(ltl, 1); }

int kr_port_cfg_pvlan_prom_mode(kr_port_rec_t *record, uint32_t ltl) { return set_pvlan_mode(record, ltl, 2); }

int kr_port_cfg_pvlan_host_mode(kr_port_rec_t *record, uint32_t ltl) { return set_pvlan_mode(record, ltl, 3); }
