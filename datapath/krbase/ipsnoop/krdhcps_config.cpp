// DHCP snooping's configuration operations: the global switches, snooping and
// ARP inspection per VLAN, trust and source guard per port, single binding
// edits, the getters of the tools' displays and the feature's removal.
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krbmp_template.h"
#include "krdebug.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"
#include "krdhcps_pkt.h"
#include "krlog.h"
#include "krporttable.h"

// The operations decode a caller's buffer, mostly little-endian words, and apply it to the policy
// tables, the port entries or the binding table. Policy writes happen under kr_dhcps_config_lock
// and single binding edits under dhcps_bt_lock. Where a policy change also removes a VLAN's or
// port's bindings, the config lock is released for the removal and taken again, so lists are not
// applied as one atomic step. The stage bits on bridge domains and ports follow the settings and
// are shared between features. Removing the feature mostly replays the same setters with zeroed
// records.
#define CFG_ERR(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_LOG, __VA_ARGS__)
#define CFG_WARN(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_INFO, __VA_ARGS__)
#define CFG_TRACE(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Every 12-bit VLAN ID, one bit each in a 512-byte bitmap.
constexpr uint32_t kVlanIds = 4096;

// Both accessors dereference the table pointers directly, so the tables must exist before an
// operation here runs.
kr_dhcps_vlan_policy_table_t &vpt() { return *kr_dhcps_vlan_policy_table_ptr; }
kr_dhcps_port_policy_table_t &ppt() { return *kr_dhcps_port_policy_table_ptr; }

// The getters read without the lock while the setters write under it.
template <typename T>
T relaxed(const T &v)
{
    // std::atomic_ref wants a non-const object, hence the cast; the value is only loaded.
    return std::atomic_ref<T>(const_cast<T &>(v)).load(std::memory_order_relaxed);
}

// ---- VLANs ---------------------------------------------------------------------------------------

enum class feature { dhcp, dai };

// Hands out a reference so the same choice of table serves reads and writes. It does not check the
// range: vlan must be below kVlanIds.
uint8_t &feature_byte(feature f, uint32_t vlan)
{
    return f == feature::dhcp ? vpt().dhcp_vlan_enable[vlan] : vpt().dai_vlan[vlan].dai_enable;
}

// The two features share one stage bit per bridge domain, so each must know whether the other is
// on before touching it.
uint8_t other_byte(feature f, uint32_t vlan) { return feature_byte(f == feature::dhcp ? feature::dai : feature::dhcp, vlan); }

// The bridge domain of VLAN 1 to 4094 through its primary VLAN, or null.
kr_bd_t *vlan_bd(uint32_t vlan)
{
    if (vlan < 1 || vlan > 4094) return nullptr;
    const uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    // 0 stands for no bridge domain, and the bound is tested before the table is indexed for the
    // liveness test.
    if (hwbd == 0 || hwbd >= KR_MAX_HWBDS || !kr_bd_is_live(&kr_bd_table[hwbd])) return nullptr;
    return &kr_bd_table[hwbd];
}

// Under kr_dhcps_config_lock for writing. A VLAN without bridge domain is
// not recorded: its byte stays 0.
void vlan_enable(feature f, uint32_t vlan, const char *fn)
{
    kr_bd_t *bd = vlan_bd(vlan);
    if (bd == nullptr) {
        CFG_TRACE("%s : kr_bd_t invalid for vlan %u\n", fn, vlan);
        return;
    }
    feature_byte(f, vlan) = 1;
    // If the other feature is on, it has already set the bits. With ARP inspection on for VLAN 10,
    // enabling snooping there changes only the byte.
    if (other_byte(f, vlan) == 0) {
        kr_word_or(bd->stage_mask, KR_DHCPS_STAGE_BIT);
        kr_word_or(bd->list_stage_mask, KR_DHCPS_STAGE_BIT);
    }
}

// Under kr_dhcps_config_lock for writing, which DHCP snooping releases for
// the removal of the VLAN's dynamic bindings.
void vlan_disable(feature f, uint32_t vlan, const char *fn)
{
    // Cleared before the bridge domain is looked up, so a VLAN whose domain has gone does not stay
    // recorded as enabled.
    feature_byte(f, vlan) = 0;
    if (f == feature::dhcp) {
        // The byte is already 0 when the lock opens, so readers in the gap see snooping off for
        // this VLAN.
        vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
        kr_dhcps_delete_vlan_bes(&kr_dhcp_bt, vlan, 0);
        vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    }
    // Looked up after the lock is retaken, and the other feature's byte is read after it too,
    // because both may have changed during the removal.
    kr_bd_t *bd = vlan_bd(vlan);
    if (bd == nullptr) {
        CFG_TRACE("%s : kr_bd_t invalid for vlan %u\n", fn, vlan);
        return;
    }
    // The stage stays on the domain while the other feature still needs it.
    if (other_byte(f, vlan) == 0) {
        kr_word_clear(bd->stage_mask, KR_DHCPS_STAGE_BIT);
        kr_word_clear(bd->list_stage_mask, KR_DHCPS_STAGE_BIT);
    }
}

// A bitmap record's 512 bytes of bits; a size word other than 512 is
// reported and the bits are read as 512 bytes all the same.
struct vlan_bits {
    bmp4096_t bmp;
    vlan_bits(const uint8_t *rec, bool report_size)
    {
        // rec must have at least 516 readable bytes: the size word and the bits. No length reaches
        // this constructor.
        if (report_size) (void)KR_ASSERT_FAILS(kr_get_le32(rec) == KR_DHCPS_BMP_BYTES);
        bmp.size = KR_DHCPS_BMP_BYTES;
        // A private copy, so the count and the loops work on the same bits even if the caller's
        // buffer changes.
        memcpy(bmp.bits, rec + 4, KR_DHCPS_BMP_BYTES);
    }
    // The most significant bit comes first: VLAN 10 is byte 1, mask 0x80 >> 2 = 0x20. vlan must be
    // below 4096.
    bool has(uint32_t vlan) const { return (bmp.bits[vlan / 8] & (0x80u >> (vlan % 8))) != 0; }
    uint32_t count() const { return bmp4096_bitcount(&bmp); }
};

uint32_t two_bitmaps(feature f, const void *buf, const char *fn)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer passed\n", fn);
        return KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // The VLANs to enable come first and those to disable in the record behind them, so the
    // caller's buffer must hold both.
    const vlan_bits on(b, true), off(b + KR_DHCPS_BMP_SIZE, true);
    CFG_TRACE("%s: num_enable_vlans  %d num_disable_vlans %d\n", fn, (int)on.count(), (int)off.count());
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    for (uint32_t v = 0; v < kVlanIds; v++)
        if (on.has(v)) vlan_enable(f, v, fn);
    // Runs after the enables, so a VLAN listed in both bitmaps ends up disabled.
    for (uint32_t v = 0; v < kVlanIds; v++)
        if (off.has(v)) vlan_disable(f, v, fn);
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

uint32_t bitmap_action(feature f, const void *buf, const char *fn)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer passed\n", fn);
        return KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    const vlan_bits vlans(b, false);
    // The action word follows the bitmap record. A value that is none of the three known actions
    // changes nothing and still returns 0.
    const uint32_t action = kr_get_le32(b + KR_DHCPS_BMP_SIZE);
    const uint32_t n = vlans.count();
    CFG_TRACE("%s: num_vlans  %d \n", fn, (int)n);
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    // The exact action takes part in both steps: it enables the listed VLANs here and disables the
    // rest below.
    if (n != 0 && (action == KR_DHCPS_VLAN_ENABLE || action == KR_DHCPS_VLAN_EXACT)) {
        for (uint32_t v = 0; v < kVlanIds; v++) {
            if (!vlans.has(v)) continue;
            CFG_TRACE("%s Enabling vlan %d\n", fn, (int)v);
            vlan_enable(f, v, fn);
        }
    }
    if (action == KR_DHCPS_VLAN_DISABLE || action == KR_DHCPS_VLAN_EXACT) {
        // Chooses which bits to act on. Disable takes the set ones, exact the clear ones: exact
        // with 10 and 20 leaves just those two on, and exact with an empty bitmap turns off all
        // VLANs.
        const bool listed = action == KR_DHCPS_VLAN_DISABLE;
        for (uint32_t v = 0; v < kVlanIds; v++) {
            if (vlans.has(v) != listed) continue;
            CFG_TRACE("%s Disabling vlan %d\n", fn, (int)v);
            // For snooping this opens the lock on each pass, so other configuration calls can run
            // between two VLANs.
            vlan_disable(f, v, fn);
        }
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

// ---- Ports ---------------------------------------------------------------------------------------

enum class port_setting { dhcp_trust, dai_trust, ipsg };

// Under kr_dhcps_config_lock for writing, which DHCP trust releases for the
// removal of the port's dynamic bindings.
void apply_port(port_setting s, kr_port_entry_t *e, uint32_t ltl, bool on)
{
    switch (s) {
    case port_setting::dhcp_trust:
        if (on) {
            // Each setting is kept twice, as a flag in the port entry and as a row of the policy
            // table. Source guard reads the flag, while ARP inspection and the getters read the
            // table, so both must change together.
            e->dhcps_flags |= KR_DHCPS_PORT_DHCP_TRUSTED;
            ppt().dhcp[ltl].dhcp_trust = KR_DHCPS_TRUSTED;
            // The port is already marked trusted when the lock opens. The entry pointer is not
            // used again after this point.
            vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
            kr_dhcps_delete_ltl_be(&kr_dhcp_bt, ltl, 0);
            vmk_SpinlockWriteLock(kr_dhcps_config_lock);
        } else {
            e->dhcps_flags &= (uint8_t)~KR_DHCPS_PORT_DHCP_TRUSTED;
            ppt().dhcp[ltl].dhcp_trust = KR_DHCPS_UNTRUSTED;
        }
        break;
    case port_setting::dai_trust:
        if (on)
            e->dhcps_flags |= KR_DHCPS_PORT_DAI_TRUSTED;
        else
            e->dhcps_flags &= (uint8_t)~KR_DHCPS_PORT_DAI_TRUSTED;
        ppt().dai[ltl].dai_trust = on ? KR_DHCPS_TRUSTED : KR_DHCPS_UNTRUSTED;
        break;
    case port_setting::ipsg:
        if (on) {
            e->dhcps_flags |= KR_DHCPS_PORT_IPSG;
            // Source guard needs stage 3 on the port itself, whereas the VLAN features set it on
            // the bridge domain.
            kr_word_or(e->ingress_stages, KR_DHCPS_STAGE_BIT);
        } else {
            e->dhcps_flags &= (uint8_t)~KR_DHCPS_PORT_IPSG;
            // Stage 3 stays while the port's relay helper still needs it.
            if ((e->dhcps_flags & (KR_DHCPS_PORT_IPSG | KR_DHCPS_PORT_RELAY_HELPER)) == 0)
                kr_word_clear(e->ingress_stages, KR_DHCPS_STAGE_BIT);
        }
        ppt().ipsg_enable[ltl] = on ? 1 : 0;
        break;
    }
}

int port_list(port_setting s, const void *buf, const uint32_t *length, const char *fn)
{
    if (!kr_dhcps_started(fn)) return (int)KR_DHCPS_FAIL;
    if (buf == nullptr || length == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer(s) passed\n", fn);
        return (int)KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // The first test makes sure the count at offset 4 can be read. The second is done in 64 bits:
    // a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass with an empty list.
    if (*length < KR_DHCPS_PORT_LIST_FIXED ||
        (uint64_t)*length != KR_DHCPS_PORT_LIST_FIXED + 4ull * kr_get_le32(b + 4)) {
        CFG_ERR("DHCPS_SIZE_ERROR %s: Insufficient size of struct ptr passed\n", fn);
        return (int)KR_DHCPS_FAIL;
    }
    const bool on = kr_get_le32(b) != 0;
    const uint32_t n = kr_get_le32(b + 4);
    // Only traced. The length test has already shown that the buffer holds n entries, and repeated
    // ports are simply applied again.
    if (n > KR_DHCPS_PORT_ROWS) CFG_TRACE("%s: num_entries passed is more than num ports\n", fn);
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t ltl = kr_get_le32(b + KR_DHCPS_PORT_LIST_FIXED + 4 * i);
        // Looked up anew for each entry, since apply_port may have released the lock on the
        // previous pass.
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        // A missing port is skipped and the rest of the list still applies; the result stays 0.
        if (e == nullptr) {
            CFG_WARN("%s : Local ltl %u doesnt hv valid port entry as the LVETH may not exist on this RIX\n", fn, ltl);
            continue;
        }
        apply_port(s, e, ltl, on);
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

// ---- Global switches ------------------------------------------------------------------------------

uint32_t set_flag(uint8_t kr_dhcps_vlan_policy_table_t::*field, bool on)
{
    // The caller names the field by member pointer and must not hold the lock already. Storing
    // exactly 0 or 1 matters for filter_mode, which binding_admits compares with 1.
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    vpt().*field = on ? 1 : 0;
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

uint32_t get_byte(uint32_t index, uint32_t bound, void *buf, uint8_t value_of(uint32_t))
{
    // A null buffer or an index out of range also returns 0 and leaves the buffer untouched, so
    // the result does not tell whether a value was written.
    if (buf == nullptr || index >= bound) return 0;
    *static_cast<uint8_t *>(buf) = value_of(index);
    return 0;
}

}  // namespace

uint32_t kr_dhcps_enable_dhcp_snoop(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const bool on = kr_get_le32(static_cast<const uint8_t *>(buf)) != 0;
    set_flag(&kr_dhcps_vlan_policy_table_t::dhcp_snoop_enable, on);
    // Comes after the switch is off and set_flag has released the config lock, so the flush runs
    // with neither lock held by this function.
    if (!on) kr_dhcps_binding_table_flush(&kr_dhcp_bt);
    return 0;
}

uint32_t kr_dhcps_enable_dhcp_vlan(uint32_t, const void *buf) { return two_bitmaps(feature::dhcp, buf, __func__); }

uint32_t kr_dhcps_enable_dai_vlan(uint32_t, const void *buf) { return two_bitmaps(feature::dai, buf, __func__); }

uint32_t kr_dhcps_dai_set_validate_on(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    // Three words: source MAC, destination MAC, addresses. They change under one write lock, so
    // ARP inspection, which holds the read lock throughout, sees either the old three or the new
    // three.
    vpt().dai_validate_src_mac = kr_get_le32(b) != 0 ? 1 : 0;
    vpt().dai_validate_dst_mac = kr_get_le32(b + 4) != 0 ? 1 : 0;
    vpt().dai_validate_ip = kr_get_le32(b + 8) != 0 ? 1 : 0;
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

int kr_dhcps_set_dhcp_trust_state(uint32_t, const void *buf, uint32_t *length)
{
    return port_list(port_setting::dhcp_trust, buf, length, __func__);
}

int kr_dhcps_set_dai_trust_state(uint32_t, const void *buf, uint32_t *length)
{
    return port_list(port_setting::dai_trust, buf, length, __func__);
}

int kr_dhcps_enable_ipsg_intf(uint32_t, const void *buf, uint32_t *length)
{
    return port_list(port_setting::ipsg, buf, length, __func__);
}

uint32_t kr_dhcps_update_bind_entry(uint32_t, const void *buf, uint32_t *length)
{
    if (buf == nullptr || length == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s called with null pointer\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // The same rule as in port_list: the fixed part must be there before the count is read, and
    // the 64-bit product keeps a huge count from wrapping to a small size.
    if (*length < KR_DHCPS_BE_LIST_FIXED ||
        (uint64_t)*length != KR_DHCPS_BE_LIST_FIXED + (uint64_t)KR_DHCPS_BE_SIZE * kr_get_le32(b)) {
        CFG_ERR("DHCPS_SIZE_ERROR %s: kr_dhcps_be_list_t size is not accurate\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint32_t n = kr_get_le32(b);
    for (uint32_t i = 0; i < n; i++) {
        kr_dhcps_be_t be;
        kr_dhcps_be_decode(b + KR_DHCPS_BE_LIST_FIXED + KR_DHCPS_BE_SIZE * i, &be);
        // In a record from the caller, state carries the operation to perform; in a table entry it
        // holds the binding's state.
        switch (be.state) {
        case KR_DHCPS_OP_REMOVE: {
            vmk_SpinlockLock(dhcps_bt_lock);
            const uint32_t rc = kr_dhcps_binding_entry_remove(&kr_dhcp_bt, be.mac, be.vlan, be.type, 0);
            vmk_SpinlockUnlock(dhcps_bt_lock);
            if (rc != 0) CFG_WARN("%s Entry to be deleted does not exist\n", __func__);
            // Runs even if no binding was found, and after the table lock is released.
            kr_dhcps_ipdb_unlearn(&be);
            break;
        }
        case KR_DHCPS_OP_ADD: {
            vmk_SpinlockLock(dhcps_bt_lock);
            const kr_dhcps_bind_entry_t *e = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, be.mac, be.vlan);
            // An unconfirmed binding does not block the add; the insert below may take its place.
            // Lookup and insert share one hold of the lock, so no other holder can add the same
            // key between them.
            if (e != nullptr && e->be.state != KR_DHCPS_STATE_UNCONFIRMED) {
                vmk_SpinlockUnlock(dhcps_bt_lock);
                // The duplicate alone is skipped: the entries behind it are
                // the caller's too.
                CFG_WARN("%s: Entry already exists, KR_DHCP_SNOOP_ENTRY_ADD op not possible\n", __func__);
                break;
            }
            // Starts as the new address. If the insert leaves it alone, the comparison below finds
            // no change and nothing is unlearned.
            uint32_t old_ip = be.ip_addr;
            const uint32_t rc = kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, &old_ip);
            vmk_SpinlockUnlock(dhcps_bt_lock);
            if (rc != 0) {
                CFG_WARN("%s: kr_dhcps_binding_entry_insert failed\n", __func__);
                break;
            }
            if (old_ip != be.ip_addr) {
                kr_dhcps_be_t old = be;
                old.ip_addr = old_ip;
                kr_dhcps_ipdb_unlearn(&old);
            }
            kr_dhcps_ipdb_learn(&be);
            break;
        }
        case KR_DHCPS_OP_UPDATE: {
            vmk_SpinlockLock(dhcps_bt_lock);
            const uint32_t rc = kr_dhcps_binding_table_update(&kr_dhcp_bt, &be, 0);
            vmk_SpinlockUnlock(dhcps_bt_lock);
            if (rc != 0) CFG_WARN("%s Entry to be updated does not exist\n", __func__);
            break;
        }
        // An unknown operation skips its own record and the loop goes on.
        default:
            CFG_TRACE("%s Should never reacach here\n", __func__);
            break;
        }
    }
    // Failures of single records are logged but not returned; KR_DHCPS_FAIL is kept for a bad
    // buffer or length.
    return 0;
}

uint32_t kr_dhcps_get_dhcp_vlan_en(uint32_t vlan, void *buf)
{
    // The lambda captures nothing, so it converts to the plain function pointer get_byte takes. It
    // is called only after the index has passed the bound. The other byte getters work the same
    // way.
    return get_byte(vlan, kVlanIds, buf, [](uint32_t v) { return relaxed(vpt().dhcp_vlan_enable[v]); });
}

uint32_t kr_dhcps_get_dhcp_intf_status(uint32_t ltl, void *buf)
{
    return get_byte(ltl, KR_DHCPS_PORT_ROWS, buf, [](uint32_t l) { return relaxed(ppt().dhcp[l].dhcp_trust); });
}

uint32_t kr_dhcps_get_dai_vlan_en(uint32_t vlan, void *buf)
{
    return get_byte(vlan, kVlanIds, buf, [](uint32_t v) { return relaxed(vpt().dai_vlan[v].dai_enable); });
}

uint32_t kr_dhcps_get_dai_intf_status(uint32_t ltl, void *buf)
{
    return get_byte(ltl, KR_DHCPS_PORT_ROWS, buf, [](uint32_t l) { return relaxed(ppt().dai[l].dai_trust); });
}

uint32_t kr_dhcps_get_ipsg_intf_status(uint32_t ltl, void *buf)
{
    return get_byte(ltl, KR_DHCPS_PORT_ROWS, buf, [](uint32_t l) { return relaxed(ppt().ipsg_enable[l]); });
}

uint32_t kr_dhcps_set_mac_addr_verify(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    // Reads a single byte, unlike the switches that take a 32-bit word.
    return set_flag(&kr_dhcps_vlan_policy_table_t::verify_mac, *static_cast<const uint8_t *>(buf) != 0);
}

uint32_t kr_dhcps_clear_dynamic_be(uint32_t)
{
    kr_dhcps_binding_table_flush(&kr_dhcp_bt);
    return 0;
}

uint32_t kr_dhcps_set_syslog_level(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_PARAM %s: NULL param rxed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint32_t level = kr_get_le32(static_cast<const uint8_t *>(buf));
    // The level is not under the config lock; this store pairs with the relaxed load in the
    // getter.
    std::atomic_ref<uint32_t>(kr_dhcps_syslog).store(level, std::memory_order_relaxed);
    CFG_TRACE("%s: syslog for dhcps set to %u\n", __func__, level);
    return 0;
}

uint32_t kr_dhcps_get_syslog_level(uint32_t, void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_PARAM %s: NULL param rxed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    kr_put_le32(static_cast<uint8_t *>(buf), relaxed(kr_dhcps_syslog));
    return 0;
}

uint32_t kr_dhcps_enable_dhcp_vlan_new(uint32_t, const void *buf) { return bitmap_action(feature::dhcp, buf, __func__); }

uint32_t kr_dhcps_enable_dai_vlan_new(uint32_t, const void *buf) { return bitmap_action(feature::dai, buf, __func__); }

uint32_t kr_dhcps_set_filter_mode(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPSCONFIG_INV_ARGS %s: Null pointer passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint32_t mode = kr_get_le32(static_cast<const uint8_t *>(buf));
    // Other nonzero values are stored as 1 as well: a mode of 2 becomes IP-only, and 0 means
    // IP-MAC.
    set_flag(&kr_dhcps_vlan_policy_table_t::filter_mode, mode != 0);
    CFG_TRACE("%s: filter_mode = %d\n", __func__, (int)(mode != 0));
    return 0;
}

uint32_t kr_dhcps_get_filter_mode(uint32_t, void *buf)
{
    // Returns 0 without a report, where the syslog level getter fails on null.
    if (buf == nullptr) return 0;
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    const uint32_t mode = vpt().filter_mode;
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    // The buffer is written after the lock is released, and takes four bytes although the field is
    // one.
    kr_put_le32(static_cast<uint8_t *>(buf), mode);
    return 0;
}

void kr_dhcps_cleanup_intf_config(void)
{
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    for (uint32_t ltl = 0; ltl < KR_DHCPS_PORT_ROWS; ltl++) {
        kr_dhcps_port_dhcp_policy_t &d = ppt().dhcp[ltl];
        kr_dhcps_port_dai_policy_t &a = ppt().dai[ltl];
        // The policy rows are reset before the entry is looked up, so rows of ports that do not
        // exist are cleared too.
        d.dhcp_rate = 0;
        d.dhcp_trust = KR_DHCPS_UNTRUSTED;
        a.dai_rate = 0;
        a.dai_burst = 0;
        a.dai_trust = KR_DHCPS_UNTRUSTED;
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr) continue;
        // This drops the relay helper flag along with the rest, so the stage bit can go without
        // the test apply_port makes.
        e->dhcps_flags = 0;
        kr_word_clear(e->ingress_stages, KR_DHCPS_STAGE_BIT);
        ppt().ipsg_enable[ltl] = 0;
        e->relay_helper_addr = 0;
        // Ending the string at its first byte empties the text without wiping the rest.
        e->opt82_text[0] = 0;
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
}

uint32_t kr_dhcps_disable_feature(uint32_t)
{
    CFG_TRACE("%s: Cleaning up all config upon no feature dhcp\n", __func__);
    // One zeroed buffer serves all the setters below that need zeros, so it must be at least as
    // long as the longest record they read; the validation setter alone reads 12 bytes.
    uint8_t zeros[KR_DHCPS_RELAY_CFG_SIZE] = {};
    // Snooping goes off and the table is flushed before the other settings are taken down.
    kr_dhcps_enable_dhcp_snoop(0, zeros);
    kr_dhcps_mark_static_invalid(0);
    kr_dhcps_delete_static_invalid(0);
    kr_dhcps_set_mac_addr_verify(0, zeros);
    kr_dhcps_dai_set_validate_on(0, zeros);
    // Zero puts the filter back to IP-MAC mode.
    kr_dhcps_set_filter_mode(0, zeros);
    kr_dhcps_enable_dhcp_relay(0, zeros);
    kr_dhcps_enable_global_opt82(0, zeros);
    kr_dhcps_enable_relay_opt82(0, zeros);
    uint8_t agent[KR_DHCPS_RELAY_CFG_SIZE] = {};
    kr_put_le32(agent, 1);
    kr_dhcps_set_vmk_info_cfg(0, agent);
    uint8_t all[KR_DHCPS_CFG_VLAN_NEW_SIZE];
    kr_put_le32(all, KR_DHCPS_BMP_BYTES);
    // All 4096 bits are set, together with the disable action. IDs 0 and 4095 do no harm:
    // vlan_disable clears their bytes and finds no bridge domain for them.
    memset(all + 4, 0xFF, KR_DHCPS_BMP_BYTES);
    kr_put_le32(all + KR_DHCPS_BMP_SIZE, KR_DHCPS_VLAN_DISABLE);
    kr_dhcps_enable_dhcp_vlan_new(0, all);
    // Both calls are needed to free the stage bits: where both features were on, the first leaves
    // the bits in place for ARP inspection and this one clears them.
    kr_dhcps_enable_dai_vlan_new(0, all);
    kr_dhcps_cleanup_intf_config();
    kr_dhcps_cleanup_config();
    kr_dhcps_clear_dhcp_stats(0);
    kr_dhcps_clear_dai_stats(0, all);
    return 0;
}
