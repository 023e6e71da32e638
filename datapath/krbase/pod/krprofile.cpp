// Port profiles: the profile lines of the switch text, the profile list and
// its ids, the records handed to the agent, and the application of a profile
// to a port through its private settings.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krheap.h"
#include "krinband.h"
#include "krl2table.h"
#include "krlog.h"
#include "krport_info.h"
#include "krport_inband.h"
#include "krport_iscsi.h"
#include "krport_link.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krstrings.h"
#include "krstun_hooks.h"
#include "krswitchdata.h"

// Turns profile text lines into kr_profile_t records on one list and applies a record to a port.
// switch_cmd_profile handles one attribute per line, so a profile is built up over several lines
// that name it. dravik_port_pg_data_update finds the profile by name and pushes mode, VLANs,
// capabilities and link settings to the port, then does the same for the port channel of a
// physical member. The list has to exist before a new profile can be stored. kr_ltl_l3_ctrl and
// kr_ltl_veth each remember a single port, so applying a profile can also take a role away from
// its port.
#define PR_ERR(...) KR_LOG(kr_debug_print_krswitchdata, KR_LVL_LOG, __VA_ARGS__)
#define PR_TRACE(...) KR_LOG(kr_debug_print_krswitchdata, KR_LVL_DEBUG, __VA_ARGS__)

kr_list_t *kr_profile_list = nullptr;
uint32_t kr_profile_id = 0;

namespace {

constexpr uint32_t kMaxVlan = 4095;
constexpr uint32_t kPortTypeVmk = 2;

// Marks a port number so that the setter works on the port's private settings. The layer-3 control
// and feature-veth setters below are given the plain number instead.
uint32_t priv(uint32_t ltl) { return ltl | KR_LTL_PRIV_FLAG; }

// The setters take a pointer to a 4-byte little-endian value. The buffer lives only for the length
// of the call, so op must not keep the pointer.
int put_u32(int (*op)(uint32_t, const void *), uint32_t arg, uint32_t value)
{
    uint8_t buf[4];
    kr_put_le32(buf, value);
    return op(arg, buf);
}

bool same_name(const char *a, const char *b)
{
    // The casts matter because tolower is undefined for negative char values other than EOF.
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
    // The loop ends at the first terminator, so the names match only if both end there: "web" and
    // "web1" compare a terminator with '1' and differ.
    return *a == *b;
}

// ---- The trunk VLAN list ----------------------------------------------------------------------

void add_vlans(kr_profile_t *p, uint32_t from, uint32_t to)
{
    // The bit number is the VLAN number. Callers pass bounds already checked by vlan_ok, with from
    // not above to.
    for (uint32_t v = from; v <= to; v++) {
        PR_TRACE("Adding vlan : %d", (int)v);
        bitset_set_bit(kr_profile_vlans(p), (int)v);
        PR_TRACE("Checking: vlan %d is %s", (int)v, bitset_is_bit_set(kr_profile_vlans(p), (int)v) ? "set" : "unset");
    }
}

// Reads the decimal number at list[*i] (none reads as 0), saturating above
// what any VLAN can be.
uint32_t read_number(const char *list, size_t len, size_t *i)
{
    uint32_t n = 0;
    while (*i < len && isdigit((unsigned char)list[*i])) {
        // Once n reaches 100000 further digits are skipped but not added, so a long number cannot
        // wrap round to a valid VLAN: 4294967297 stops at 429496 and is refused as out of range.
        if (n < 100000) n = n * 10 + (uint32_t)(list[*i] - '0');
        (*i)++;
    }
    return n;
}

bool vlan_ok(uint32_t v, size_t pos)
{
    if (v >= 1 && v <= kMaxVlan) return true;
    PR_TRACE("Bad vlan list. char %d is a vlan %d out of range", (int)pos, (int)v);
    return false;
}

// Adds the VLANs of the list word (items N or A-B joined by ",") item by
// item; false at the first malformed item, those before it staying added.
bool parse_vlan_list(kr_profile_t *p, const char *list)
{
    // Only the first word is the list; whatever follows a space or tab is left alone.
    size_t len = 0;
    while (list[len] != '\0' && list[len] != ' ' && list[len] != '\t') len++;
    size_t i = 0;
    for (;;) {
        // A missing number reads as 0, which vlan_ok refuses. That is how an empty list, a leading
        // comma and a trailing comma fail: "5," adds 5, then reads 0 and returns false.
        uint32_t a = read_number(list, len, &i);
        uint32_t b = a;
        if (i < len && list[i] == '-') {
            if (!vlan_ok(a, i + 1)) return false;
            i++;
            b = read_number(list, len, &i);
            if (i < len && list[i] == '-') {
                PR_TRACE("BAD vlan list. char %d is a second hypen in a range", (int)(i + 1));
                return false;
            }
            if (i < len && list[i] != ',') {
                PR_TRACE("BAD vlan list. char %d is non-numeric", (int)(i + 1));
                return false;
            }
            if (!vlan_ok(b, i + 1)) return false;
            // A range must rise, so "5-5" is refused; a single VLAN is written as "5".
            if (b <= a) {
                PR_TRACE("BAD vlan list. Range end should be > Range begin");
                return false;
            }
        } else {
            if (i < len && list[i] != ',') {
                PR_TRACE("BAD vlan list. char %d is non-numeric", (int)(i + 1));
                return false;
            }
            if (!vlan_ok(a, i + 1)) return false;
        }
        // For "10-12,20" the first pass adds 10, 11 and 12 and steps over the comma, and the
        // second adds 20 and ends at the list's end.
        add_vlans(p, a, b);
        if (i >= len) return true;
        i++;   // the ","
    }
}

// ---- The profile line ---------------------------------------------------------------------------

kr_profile_t *new_profile(const char *name)
{
    auto *p = static_cast<kr_profile_t *>(kr_heap_alloc(kr_datapath_heap, sizeof(kr_profile_t)));
    if (p == nullptr) return nullptr;
    memset(p, 0, sizeof *p);
    // The counter is raised first, so the first id is 1, also after kr_profile_id_wrap has set it
    // to 0. A line that fails later does not give its id back.
    p->id = ++kr_profile_id;
    p->vlan = KR_PROFILE_NO_VLAN;
    // These defaults are full duplex, automatic speed (1, as in speed_text) and access mode
    // without a VLAN.
    p->duplex = 1;
    p->speed = 1;
    p->mode = 0;
    p->mtu = 1500;
    p->vlans.size = sizeof p->vlans.bits;
    // A name too long for the field is cut and still terminated.
    snprintf(p->name, sizeof p->name, "%s", name);
    // The list element is part of the profile itself. The profile must therefore stay allocated
    // while it is linked, and freeing it frees the element too.
    p->link.data = p;
    return p;
}

// One attribute with its value; false when the line fails.
bool apply_attribute(kr_profile_t *p, const char *attr)
{
    const char *value = kr_find_next_arg(attr);
    if (stris(attr, "access") == 0) {
        // The mode changes before the value is checked, so on an existing profile a line without a
        // VLAN fails but still leaves it in access mode.
        p->mode = 0;
        if (value == nullptr) return false;
        // Base 0 also takes hexadecimal and octal, so "0x10" gives 16 and "010" gives 8.
        p->vlan = (uint32_t)strtoul(value, nullptr, 0);
        return true;
    }
    if (stris(attr, "trunk") == 0) {
        p->mode = 1;
        // A trunk line drops the native VLAN, so a native-vlan line takes effect only if it comes
        // after the trunk line.
        p->vlan = KR_PROFILE_NO_VLAN;
        // A trunk without a list is accepted. VLANs are added to those already in the profile, as
        // nothing here clears the bitmap.
        return value == nullptr || parse_vlan_list(p, value);
    }
    if (stris(attr, "native-vlan") == 0) {
        if (value == nullptr) return false;
        p->vlan = (uint32_t)strtoul(value, nullptr, 0);
        PR_TRACE("%s: Setting native vlan to %d in profile %s", "switch_cmd_profile", (int)p->vlan, p->name);
        return true;
    }
    if (stris(attr, "duplex") == 0) {
        if (value != nullptr && stris(value, "full") == 0) p->duplex = 1;
        else if (value != nullptr && stris(value, "half") == 0) p->duplex = 0;
        else return false;
        return true;
    }
    if (stris(attr, "speed") == 0) {
        if (value == nullptr) return false;
        if (stris(value, "10") == 0) p->speed = 10;
        else if (stris(value, "100") == 0) p->speed = 100;
        else if (stris(value, "1000") == 0) p->speed = 1000;
        else if (stris(value, "auto") == 0) p->speed = 1;
        else return false;
        return true;
    }
    if (stris(attr, "capability") == 0) {
        // Capabilities can only be switched on by a line. A missing or unknown capability name
        // changes nothing and still counts as success.
        if (value == nullptr) return true;
        if (stris(value, "l3control") == 0) p->l3control = 1;
        else if (stris(value, "iscsi-multipath") == 0) p->iscsi_multipath = 1;
        else if (stris(value, "feature-veth") == 0) p->feature_veth = 1;
        return true;
    }
    if (stris(attr, "mtu") == 0) {
        if (value == nullptr) return false;
        uint32_t mtu = (uint32_t)strtoul(value, nullptr, 0);
        PR_TRACE("%s: Saw MTU %d in profile %s", "switch_cmd_profile", (int)mtu, p->name);
        // Both limits are allowed values. An MTU outside them leaves the profile's former one in
        // place.
        if (mtu < KR_PROFILE_MTU_MIN || mtu > KR_PROFILE_MTU_MAX) {
            PR_ERR("SWD_BAD_MTU %s: Bad MTU %d in profile %s", "switch_cmd_profile", (int)mtu, p->name);
            return false;
        }
        p->mtu = mtu;
        return true;
    }
    PR_TRACE("invalid attr");
    return false;
}

const char *speed_text(uint32_t speed)
{
    switch (speed) {
    case 10: return "Speed      : 10";
    case 100: return "Speed      : 100";
    case 1000: return "Speed      : 1000";
    case 1: return "Speed      : Auto";
    default: return "Speed      : Invalid";
    }
}

// ---- Application ------------------------------------------------------------------------------------

// The port's MAC restored as a static entry of the profile's access VLAN.
void restore_static_mac(uint32_t ltl, uint32_t vlan, const uint8_t *mac)
{
    PR_TRACE("restore static mac for ltl %d, vlan %d %02x%02x:%02x%02x:%02x%02x", (int)ltl, (int)vlan, mac[0], mac[1],
             mac[2], mac[3], mac[4], mac[5]);
    // Bridge domain 0 means none, and a VLAN outside 1 to 4094 is treated the same way without a
    // lookup.
    uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? kr_vlan_primary_to_hwbd(vlan) : 0;
    if (hwbd == 0) {
        PR_ERR("SWD_BD_VLAN Cannot find BD for vlan %d", (int)vlan);
        return;
    }
    uint32_t held = 0;
    // The table update runs under the domain's lock. The value that locking puts in held has to go
    // back to the unlock call, which therefore comes before the result is examined.
    if (!kr_bd_ft_lock(hwbd, &held)) {
        PR_ERR("SWD_BD_VLAN Cannot find BD for vlan %d", (int)vlan);
        return;
    }
    uint32_t svlan = vlan;
    int rc = bridge_rtupdate(&ft, mac, 1, IFBAF_STATIC, ltl, &svlan, 0, (uint16_t)hwbd);
    kr_bd_ft_unlock(hwbd, &held);
    if (rc != 0) {
        PR_ERR("SWD_STATIC_MAC Cannot add static fte for vlan %d", (int)vlan);
        return;
    }
    PR_TRACE("mac restored in BD %d", (int)hwbd);
}

void apply_access(uint32_t ltl, const kr_profile_t *p)
{
    PR_TRACE("%s: Setting ltl %d to access VLAN %d", "dravik_port_pg_data_update", (int)ltl, (int)p->vlan);
    uint8_t buf[4] = {};
    // The native VLAN is read before the port is moved, so the comparison below sees the port's
    // earlier setting. A failed read counts as no VLAN.
    uint32_t cp_native = kr_get_port_native_vlan(ltl, buf) == 0 ? kr_get_le32(buf) : KR_PROFILE_NO_VLAN;
    // The VLAN is created first so that it exists when the port is moved into it.
    switch_create_vlan(p->vlan);
    switch_move_port_to_vlan(ltl, p->vlan);
    // The MAC is restored only for a virtual port that was already in this VLAN, and VLAN 0 is
    // left out.
    if (p->vlan != cp_native || p->vlan == 0 || !kr_ltl_is_virt(ltl)) return;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return;
    static const uint8_t zero[6] = {};
    // An all-zero MAC means the port entry holds no address yet, so there is nothing to restore.
    if (memcmp(entry->mac, zero, 6) == 0) return;
    uint8_t mac[6];
    memcpy(mac, entry->mac, 6);
    restore_static_mac(ltl, p->vlan, mac);
}

void apply_trunk(uint32_t ltl, const kr_profile_t *p)
{
    if (p->vlan != KR_PROFILE_NO_VLAN) {
        PR_TRACE("%s: Setting ltl %d to TRUNK with native VLAN %d", "dravik_port_pg_data_update", (int)ltl,
                 (int)p->vlan);
        switch_create_vlan(p->vlan);
        dravik_activate_vlan_on_port(ltl, p->vlan);
        put_u32(kr_set_port_native_vlan, priv(ltl), p->vlan);
    } else {
        PR_TRACE("%s: Setting ltl %d to TRUNK: no native VLAN in OD!", "dravik_port_pg_data_update", (int)ltl);
        // The previous native VLAN is fetched for the trace alone; the clearing below does not
        // depend on it.
        uint8_t buf[4] = {};
        kr_get_port_native_vlan(ltl, buf);
        PR_TRACE("%s: Prev native vlan for ltl %d is %d in cp config.", "dravik_port_pg_data_update", (int)ltl,
                 (int)kr_get_le32(buf));
        kr_clear_system_native_vlan(ltl);
    }
    const bitset_t *set = kr_profile_vlans(p);
    // The search returns a negative number when no bit is left. Each VLAN is created before it is
    // activated on the port.
    for (int v = bitset_find_bit(set, 0); v >= 0; v = bitset_next_bit(set, v)) {
        PR_TRACE("%s: Adding VLAN %d to ltl %d", "dravik_port_pg_data_update", v, (int)ltl);
        switch_create_vlan((uint32_t)v);
        dravik_activate_vlan_on_port(ltl, (uint32_t)v);
    }
    // The system VLANs are updated with the whole set, once each VLAN in it has been activated.
    kr_update_system_vlans(ltl, set);
}

// The layer-3 control capability; false when the port cannot be read.
bool apply_l3control(uint32_t ltl, const kr_profile_t *p)
{
    const char *fn = "dravik_port_pg_data_update";
    if (p->l3control != 0) {
        PR_TRACE("%s: Capability L3 control set on ltl (%d) old l3ctrl ltl (%d)", fn, (int)ltl, (int)kr_ltl_l3_ctrl);
        // Applying the profile again to the port that holds the role ends here, so the interface
        // is not set and LACP is not notified a second time.
        if (kr_ltl_l3_ctrl == ltl) return true;
        PR_TRACE("%s: Setting l3 control interface on ltl (%d) old l3ctrl ltl (%d)", fn, (int)ltl,
                 (int)kr_ltl_l3_ctrl);
        kr_ltl_l3_ctrl = ltl;
        auto *info = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_PORT_INFO_SIZE));
        if (info == nullptr) {
            PR_ERR("SWD_NO_MEMORY %s: Error in alloc from heap", fn);
            return false;
        }
        if (kr_get_port_info(ltl, info) != 0) {
            PR_ERR("SWD_NO_PORT_INFO %s", fn);
            kr_heap_free(kr_datapath_heap, info);
            return false;
        }
        // The device name is copied out of the port info block, which is why the block can be
        // freed at the end of this branch.
        char name[KR_PI_DEVICE_NAME_SIZE];
        kr_get_text(info + KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE, name);
        dravik_stun_set_l3control_if(name);
        put_u32(kr_set_l3_control_if, ltl, 1);
        kr_l3_control_up_notify_lacp(kr_get_l2_or_l3_packet_vlan(), ltl);
        kr_heap_free(kr_datapath_heap, info);
        return true;
    }
    PR_TRACE("%s: Capability L3 control not set on ltl (%d) l3ctrl ltl (%d)", fn, (int)ltl, (int)kr_ltl_l3_ctrl);
    // Only the port that holds the role gives it up. A profile without the capability, applied to
    // another port, leaves the current layer-3 control port alone.
    if (kr_ltl_l3_ctrl == ltl) {
        PR_TRACE("%s: UnSetting ltl %d as l3 control interface", fn, (int)ltl);
        kr_ltl_l3_ctrl = 0;
        dravik_stun_set_l3control_if(nullptr);
        put_u32(kr_set_l3_control_if, ltl, 0);
    }
    return true;
}

void apply_feature_veth(uint32_t ltl, const kr_profile_t *p)
{
    const char *fn = "dravik_port_pg_data_update";
    if (p->feature_veth != 0) {
        PR_TRACE("%s: Capability Feature veth set on ltl (%d) old feature_veth ltl (%d)", fn, (int)ltl,
                 (int)kr_ltl_veth);
        // The role has one holder: a new port replaces the remembered one, and repeating the
        // profile on the same port does nothing.
        if (kr_ltl_veth != ltl) {
            PR_TRACE("%s: Setting veth interface on ltl (%d) old veth ltl (%d)", fn, (int)ltl, (int)kr_ltl_veth);
            kr_ltl_veth = ltl;
            put_u32(kr_set_feature_veth_if, ltl, 1);
        }
        return;
    }
    PR_TRACE("%s: Capability feature veth not set on ltl (%d) veth ltl (%d)", fn, (int)ltl, (int)kr_ltl_veth);
    if (kr_ltl_veth == ltl) {
        PR_TRACE("%s: UnSetting ltl %d as veth interface", fn, (int)ltl);
        kr_ltl_veth = 0;
        put_u32(kr_set_feature_veth_if, ltl, 0);
    }
}

// A layer-3 control profile goes to host kernel interfaces only; false (and
// the agent told) for any other port.
bool l3control_port_ok(uint32_t ltl, const kr_profile_t *p)
{
    const char *fn = "dravik_port_pg_data_update";
    PR_TRACE("%s: Attempt to set Capability L3 control on ltl (%d)", fn, (int)ltl);
    void *device = kr_get_port_platform_device(ltl);
    if (device == nullptr) {
        PR_ERR("SWD_PORTID %s: Failure in getting port id from ltl: %d", fn, (int)ltl);
        return false;
    }
    uint32_t port_id = kr_platform_dev_port_id(device);
    PR_TRACE("%s:Port id is %d.", fn, (int)port_id);
    // The type starts at 0, which is not kPortTypeVmk, so a type query that fails without writing
    // a value leads to refusal.
    uint32_t type = 0;
    kr_platform_get_port_type(device, &type);
    PR_TRACE("%s: Port type of ltl %d is  %d", fn, (int)ltl, (int)type);
    if (type == kPortTypeVmk) return true;
    PR_ERR("SWD_L3CTRL %s: L3 ctrl portgroup %s cannot be applied on a non VMKernel port with ltl %d", fn, p->name,
           (int)ltl);
    kr_datapath_syslog_print(1, "krswitchdata",
                             "L3 Control and System VLAN configurations not applied on vethernet port. VMware "
                             "Port[%d] DVPortGroup[%s]. L3 Control can be applied only on VMKernel port. ",
                             (int)port_id, p->name);
    return false;
}

}  // namespace

// ---- Lookup and deletion ------------------------------------------------------------------------------

int kr_profile_lookup(kr_profile_t **out, const char *name)
{
    // Returning 0 means bad arguments only. An unknown name, or a list that does not exist yet,
    // returns 1 with *out null, so callers must check both.
    if (out == nullptr || name == nullptr) {
        PR_ERR("SWD_INV_ARGS kr_profile_lookup: Invalid args.");
        return 0;
    }
    *out = nullptr;
    if (kr_profile_list == nullptr) return 1;
    for (kr_list_element_t *e = kr_profile_list->head; e != nullptr; e = e->next) {
        auto *p = static_cast<kr_profile_t *>(e->data);
        if (same_name(p->name, name)) {
            *out = p;
            break;
        }
    }
    return 1;
}

// Unlike the lookup by name, this returns 1 only when the id is found; a missing list or id gives
// 0.
int kr_profile_lookup_by_id(kr_profile_t **out, uint32_t id)
{
    if (out == nullptr) {
        PR_ERR("SWD_INV_ARGS kr_profile_lookup_by_id: Invalid args.");
        return 0;
    }
    *out = nullptr;
    if (kr_profile_list == nullptr) return 0;
    for (kr_list_element_t *e = kr_profile_list->head; e != nullptr; e = e->next) {
        auto *p = static_cast<kr_profile_t *>(e->data);
        if (p->id == id) {
            *out = p;
            return 1;
        }
    }
    return 0;
}

// Frees the profile without unlinking it. The list element lies inside the freed memory, so the
// caller must have taken the profile off the list first.
int kr_profile_delete(kr_profile_t *profile)
{
    PR_TRACE("%s: Deleting %s.", __func__, profile->name);
    kr_heap_free(kr_datapath_heap, profile);
    return 1;
}

void kr_profile_delete_all(void)
{
    PR_TRACE("%s: Entered.", __func__);
    if (kr_profile_list == nullptr) return;
    // Each profile is dequeued before it is freed, so the list never points at freed memory; a
    // null result ends the loop.
    while (void *data = kr_profile_list->actions->dequeue(kr_profile_list))
        kr_profile_delete(static_cast<kr_profile_t *>(data));
}

void kr_profile_id_wrap(void)
{
    // At 992 the sum is 1024 and the counter goes on; from 993 it restarts, and the next profile
    // gets id 1.
    if (kr_profile_id + 32 > 1024) {
        PR_TRACE("%s: Wrapping around the profile id at %u ", "dravik_switch_data_update", kr_profile_id);
        kr_profile_id = 0;
    }
}

// ---- The profile line -------------------------------------------------------------------------------------

int switch_cmd_profile(const char *text)
{
    PR_TRACE("Profile command : %s", text != nullptr ? text : "");
    if (text == nullptr) return 0;
    char name[KR_PROFILE_NAME_MAX + 1];
    strncpy_until_space(name, sizeof name, text);
    kr_profile_t *p = nullptr;
    if (kr_profile_lookup(&p, name) == 0) {
        PR_ERR("SWD_INV_ARGS %s: Error finding profile %s", __func__, name);
        return 0;
    }
    // Remembers who owns p. A new profile belongs to this function until it is enqueued and is
    // freed on failure, while one found on the list must not be freed here.
    bool created = false;
    if (p == nullptr) {
        p = new_profile(name);
        if (p == nullptr) {
            PR_ERR("SWD_NO_MEMORY %s: Cannot alloc profile", __func__);
            return 0;
        }
        created = true;
        PR_TRACE("Created new profile [%s]", p->name);
    }
    const char *attr = kr_find_next_arg(text);
    bool ok;
    if (attr == nullptr) {
        PR_TRACE("No profile attribute specified for %s", p->name);
        ok = false;
    } else {
        ok = apply_attribute(p, attr);
    }
    if (!ok) {
        // A new profile disappears with its failed line. An existing one stays, along with any
        // change the attribute made before it failed.
        if (created) kr_heap_free(kr_datapath_heap, p);
        return 0;
    }
    // Storing comes last, so a profile whose first line fails never becomes visible to lookups.
    // Without a list the new profile is dropped.
    if (created && (kr_profile_list == nullptr ||
                    kr_profile_list->actions->enqueue(kr_profile_list, &p->link, p) != 1)) {
        PR_ERR("SWD_ENQUEUE_PROF %s: Error storing profile %s in database", __func__, p->name);
        kr_heap_free(kr_datapath_heap, p);
        return 0;
    }
    PR_TRACE("Updated profile [%s] successfully", text);
    kr_dump_profile(p);
    return 0;
}

// ---- The agent's records and the dumps ----------------------------------------------------------------------

int kr_get_number_of_profiles(uint32_t *out)
{
    if (out == nullptr) return 0;
    *out = kr_profile_list != nullptr ? kr_profile_list->count : 0;
    return 0;
}

int kr_get_system_profile_data(void *out, uint32_t room)
{
    if (out == nullptr || kr_profile_list == nullptr) return 0;
    auto *rec = static_cast<uint8_t *>(out);
    uint32_t used = 0;
    for (kr_list_element_t *e = kr_profile_list->head; e != nullptr; e = e->next) {
        // Only whole records are written: room for two and a half yields two. The function returns
        // 0 either way, so a caller sizes the buffer from kr_get_number_of_profiles.
        if (room - used < KR_SYS_PROFILE_REC_SIZE || room < used) break;
        auto *p = static_cast<const kr_profile_t *>(e->data);
        uint8_t *r = rec + used;
        // Clearing the record first leaves an empty text in the list field of a profile without
        // trunk VLANs.
        memset(r, 0, KR_SYS_PROFILE_REC_SIZE);
        kr_put_text(r + KR_SPR_NAME_OFF, KR_SPR_NAME_SIZE, p->name);
        kr_put_le32(r + KR_SPR_ID_OFF, p->id);
        kr_put_le32(r + KR_SPR_VLAN_OFF, p->vlan);
        kr_put_le32(r + KR_SPR_DUPLEX_OFF, p->duplex);
        kr_put_le32(r + KR_SPR_SPEED_OFF, p->speed);
        kr_put_le32(r + KR_SPR_MODE_OFF, p->mode);
        kr_put_le32(r + KR_SPR_MTU_OFF, p->mtu);
        char *list = reinterpret_cast<char *>(r + KR_SPR_LIST_OFF);
        if (bitset_bitcount(kr_profile_vlans(p)) == 0) {
            PR_TRACE("List <empty>");
        } else {
            int done = 0;
            bitset_snprintf(list, KR_SPR_LIST_SIZE, kr_profile_vlans(p), 1, &done);
            // A VLAN list too long for the field is cut, and the last byte is set so that the text
            // still ends inside it.
            list[KR_SPR_LIST_SIZE - 1] = '\0';
            PR_TRACE("List : %s", list);
        }
        PR_TRACE("sysProfData: (%s)", p->name);
        used += KR_SYS_PROFILE_REC_SIZE;
    }
    return 0;
}

void kr_dump_profile(const kr_profile_t *p)
{
    // The level is tested once up front, which spares the walk over the VLAN bitmap when nothing
    // would be printed.
    if ((kr_debug_print_krswitchdata & KR_LVL_DEBUG) == 0 || p == nullptr) return;
    PR_TRACE(" ");
    PR_TRACE("Profile    : %s", p->name);
    PR_TRACE("ID         : %d", (int)p->id);
    PR_TRACE("Mode       : %s", p->mode == 1 ? "Trunk" : "Access");
    PR_TRACE("Vlan       : %d", (int)p->vlan);
    PR_TRACE("MTU        : %d", (int)p->mtu);
    PR_TRACE("Duplex     : %s", p->duplex == 1 ? "Full" : "Half");
    PR_TRACE("%s", speed_text(p->speed));
    PR_TRACE("Capability : L3-Control (%s) iSCSI-Multipath (%s) Feature-Veth (%s)", p->l3control ? "yes" : "no",
             p->iscsi_multipath ? "yes" : "no", p->feature_veth ? "yes" : "no");
    PR_TRACE("Vlan Bitmap: ");
    const bitset_t *set = kr_profile_vlans(p);
    if (bitset_bitcount(set) == 0) PR_TRACE("Empty VLAN bitmap");
    for (int v = bitset_find_bit(set, 0); v >= 0; v = bitset_next_bit(set, v)) PR_TRACE("%d", v);
    PR_TRACE(" ");
}

void kr_dump_profile_all(void)
{
    if (kr_profile_list == nullptr) return;
    for (kr_list_element_t *e = kr_profile_list->head; e != nullptr; e = e->next)
        kr_dump_profile(static_cast<const kr_profile_t *>(e->data));
}

int dravik_cmd_profile_print(const char *)
{
    kr_dump_profile_all();
    return 0;
}

int dravik_cmd_profile_install(const char *text)
{
    if (text == nullptr) return 0;
    // The text starts with the port number, in decimal, hexadecimal or octal; the second word is
    // the profile name.
    uint32_t ltl = (uint32_t)strtoul(text, nullptr, 0);
    char name[KR_PROFILE_NAME_MAX + 1] = {};
    if (const char *w = kr_find_next_arg(text); w != nullptr) strncpy_until_space(name, sizeof name, w);
    PR_TRACE("Applying profile [%s] to ltl[%d]", name, (int)ltl);
    dravik_port_pg_data_update(ltl, name);
    return 0;
}

// ---- Application ------------------------------------------------------------------------------------------

int dravik_port_pg_data_update(uint32_t ltl, const char *name)
{
    const char *fn = "dravik_port_pg_data_update";
    PR_TRACE("%s: Apply profile %s on ltl %d", fn, name != nullptr ? name : "", (int)ltl);
    kr_profile_t *p = nullptr;
    // A null name fails in the lookup and is logged here; an unknown name passes and is caught by
    // the next test. Both return 0, as 1 is kept for a failure in apply_l3control.
    if (kr_profile_lookup(&p, name) == 0) {
        PR_ERR("SWD_PROF_NOEXIST %s: Error finding profile %s", fn, "(none)");
        return 0;
    }
    if (p == nullptr) {
        PR_TRACE("%s: Profile [%s] does not exist", fn, name);
        return 0;
    }
    // This check comes before the first change, so a port refused for layer-3 control keeps all
    // its former settings.
    if (p->l3control != 0 && !l3control_port_ok(ltl, p)) return 0;
    kr_set_profile_id_in_port_entry(ltl, p->id);
    kr_dump_profile(p);
    // A failure to set the mode, or the inband VLAN below, is logged and the remaining settings
    // are still applied.
    if (put_u32(kr_set_port_mode, priv(ltl), p->mode) != 0)
        PR_ERR("SWD_LTL_TRUNK %s: Failed setting ltl %d to TRUNK mode", fn, (int)ltl);
    if (ltl == KR_LTL_INBAND && put_u32(kr_set_inband_vlan, 0, p->vlan) != 0)
        PR_ERR("SWD_INBAND_FAIL %s: Setting Inband Vlan[%d] for profile[%s] failed", fn, (int)p->vlan, p->name);
    if (p->mode == 0) apply_access(ltl, p);
    else apply_trunk(ltl, p);
    // Stopping here skips the settings that follow, including the one that brings the port up;
    // mode and VLANs are already applied.
    if (!apply_l3control(ltl, p)) return 1;
    // Pinning is only ever switched on here. Applying a profile without the capability leaves an
    // earlier pinning in place.
    if (p->iscsi_multipath != 0) {
        PR_TRACE("%s: Capability iSCSI set on ltl (%d)", fn, (int)ltl);
        put_u32(kr_set_port_veth_to_phys_pinning, priv(ltl), 1);
    } else {
        PR_TRACE("%s: Ignoring Capability iSCSI clear on ltl (%d)", fn, (int)ltl);
    }
    apply_feature_veth(ltl, p);
    put_u32(kr_set_port_duplex, priv(ltl), p->duplex);
    put_u32(kr_set_port_speed, priv(ltl), p->speed);
    put_u32(kr_set_port_auto_neg, priv(ltl), 1);
    put_u32(kr_set_port_mtu, priv(ltl), p->mtu);
    // Administrative and link state are raised after duplex, speed and MTU, so the port is brought
    // up with its new settings.
    put_u32(kr_set_port_admin_state, priv(ltl), KR_PORT_STATE_UP);
    put_u32(kr_set_port_link_state, priv(ltl), KR_PORT_STATE_UP);
    uint8_t buf[4] = {};
    // A physical port in a port channel passes the profile on to the channel, which goes through
    // this function again under its own port number. A channel number of 0 means the port is in
    // none.
    if (kr_ltl_is_phys(ltl) && kr_get_port_pc_ltl(ltl, buf) == 0 && kr_get_le32(buf) != 0)
        kr_apply_profile_to_port(kr_get_le32(buf), p->id);
    return 0;
}

int kr_apply_profile_to_port(uint32_t ltl, uint32_t id)
{
    kr_profile_t *p = nullptr;
    // The profile is found by id but applied by name, so the application looks it up a second
    // time.
    if (kr_profile_lookup_by_id(&p, id) == 0 || p == nullptr) {
        PR_ERR("SWD_PROF_LOOKUP %s: Error finding profile for id %d", __func__, (int)id);
        return 1;
    }
    // The name is copied: the application may not change the list, but the
    // record is only borrowed.
    char name[KR_PROFILE_NAME_MAX + 1];
    // The copy takes KR_PROFILE_NAME_MAX + 1 bytes whatever the name's length, so the profile's
    // name field must be at least that large.
    memcpy(name, p->name, sizeof name);
    // The result of the application is not passed on: this function returns 1 only when the id is
    // unknown.
    dravik_port_pg_data_update(ltl, name);
    return 0;
}
