// Port security, port blocking and per-port feature switches.
#include "krport_sec.h"

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krcard.h"
#include "krl2table.h"
#include "krlog.h"
#include "krport_feat_neighbours.h"
#include "kr_platform_nic.h"
#include "krportvlan.h"

#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define PT_INFO(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_INFO, __VA_ARGS__)

namespace {

// Reads four little-endian bytes, whatever the alignment of the buffer. It does not test for null,
// so each handler has to do that first.
uint32_t in_u32(const void *buf) { return kr_get_le32(static_cast<const uint8_t *>(buf)); }

// Returns the success status so that a getter can end with this call.
int out_u32(void *buf, uint32_t value)
{
    kr_put_le32(static_cast<uint8_t *>(buf), value);
    return KR_DPA_STATUS_OK;
}

// Clears first and sets afterwards, so a bit named in both masks ends up set. Example: flags 0x05
// with set 0x02 and clear 0x04 become 0x01 and then 0x03. The other bits are preserved, which lets
// each setter change its own flag alone.
void flags_set(kr_port_entry_t *e, uint8_t set, uint8_t clear)
{
    kr_word_set(e->portsec_flags, (uint8_t)((kr_word_get(e->portsec_flags) & ~clear) | set));
}

bool secure(const kr_port_entry_t *e) { return kr_port_entry_is_secure(e); }

// The in-use entry of a security setter with security on; null (and '*rc')
// otherwise: 2 without buffer, 4 for a bad port, 0 when security is off.
kr_port_entry_t *psec_entry(uint32_t ltl, const void *buf, int *rc)
{
    if (buf == nullptr) {
        *rc = KR_DPA_STATUS_BAD_ARG;
        return nullptr;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        *rc = KR_DPA_STATUS_NO_ENTRY;
        return nullptr;
    }
    *rc = KR_DPA_STATUS_OK;
    // With security off the result is null while the status is success. Setters return that status
    // directly, so their request is accepted but changes nothing.
    return secure(e) ? e : nullptr;
}

// Back to one secure address, no aging time and the default flags. Any runtime setting is lost,
// including whether security is enabled.
void reset_psec(kr_port_entry_t *e)
{
    kr_word_set(e->portsec_flags, KR_PSEC_FLAGS_DEFAULT);
    kr_word_set(e->ps_aging_time, 0);
    kr_word_set(e->ps_max_sec_addr, 1);
}

// The configuration is kept as raw bytes; this picks out its protocol word. Nonzero means loop
// detection is disabled for something, which is what the port count and the conflict warnings go
// by.
uint32_t dis_loop_protocols(const kr_port_entry_t *e) { return kr_get_le32(e->dis_loop_cfg + KR_DIS_LOOP_PROTOCOLS_OFF); }

// Virtual ports and the agent's two service ports take per-port feature switches.
bool takes_port_features(kr_ltl_t ltl) { return kr_ltl_is_virt(ltl) || ltl == KR_LTL_SDP || ltl == KR_LTL_ARP; }

// An entry without a lock is passed through unlocked. block_unlock makes the same test, so the
// lock count goes up and down in pairs.
void block_lock(kr_port_entry_t *e)
{
    if (e->portblock_lock == nullptr) return;
    vmk_SpinlockWriteLock(e->portblock_lock);
    wyr_platform_incr_rq9_lock_count(1, "krportblock_lock", __LINE__);
}

void block_unlock(kr_port_entry_t *e)
{
    if (e->portblock_lock == nullptr) return;
    vmk_SpinlockWriteUnlock(e->portblock_lock);
    wyr_platform_incr_rq9_lock_count(-1, "krportblock_unlock", __LINE__);
}

// Sends one conflict warning and logs it without its tag.
void conflict_warning(const char *text)
{
    // The text is passed as an argument to "%s" so that it is not itself taken as a format.
    kr_datapath_syslog_print(3, "dravik", "%s", text);
    // The tag ends at the first blank: "PSEC/DIS_LOOP_DETECT: Veth3: ..." is logged as "Veth3:
    // ...". A text without a blank is logged whole.
    const char *blank = strchr(text, ' ');
    PT_INFO("%s", blank != nullptr ? blank + 1 : text);
}

}  // namespace

// ---- Port security ------------------------------------------------------------------------------

int kr_set_clear_ps_enable(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // Does not go through psec_entry, which gives no entry while security is off; enabling has to
    // work in just that state.
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (in_u32(buf) != 0)
        flags_set(e, KR_PSEC_ENABLED, 0);
    else
        flags_set(e, 0, KR_PSEC_ENABLED);
    // Must follow the flag change, because the check reads the entry's new state.
    check_n_syslog_feature_conflict(e);
    return KR_DPA_STATUS_OK;
}

int kr_set_clear_ps_dsm(uint32_t ltl, const void *buf)
{
    int rc;
    kr_port_entry_t *e = psec_entry(ltl, buf, &rc);
    if (e == nullptr) return rc;
    // The sense is reversed compared with the enable request: zero sets the flag and any other
    // value clears it.
    if (in_u32(buf) == 0)
        flags_set(e, KR_PSEC_DSM, 0);
    else
        flags_set(e, 0, KR_PSEC_DSM);
    return KR_DPA_STATUS_OK;
}

int kr_set_ps_max_sec_addr_port(uint32_t ltl, const void *buf)
{
    int rc;
    kr_port_entry_t *e = psec_entry(ltl, buf, &rc);
    if (e == nullptr) return rc;
    // Only the low 16 bits are kept, so 65537 is stored as 1.
    kr_word_set(e->ps_max_sec_addr, (uint16_t)in_u32(buf));
    return KR_DPA_STATUS_OK;
}

int kr_set_ps_aging_time_type_dyn_sec_addr_port(uint32_t ltl, const void *buf)
{
    // Tested ahead of the buffer, so a bad port with a null buffer reports the missing entry; the
    // other security setters report the bad argument in that case.
    if (kr_get_valid_port_entry(ltl) == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    int rc;
    kr_port_entry_t *e = psec_entry(ltl, buf, &rc);
    if (e == nullptr) return rc;
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    // The first byte selects what the record changes: 0 the aging time, 1 the aging type. Any
    // other value is accepted without effect.
    if (rec[0] == 0) {
        uint32_t time = kr_get_le32(rec + KR_PSEC_AGING_TIME_OFF);
        kr_word_set(e->ps_aging_time, time);
        // A time of zero means no aging. The flag makes kr_get_secure_port_timeout report no entry
        // instead of a timeout of zero.
        if (time == 0)
            flags_set(e, KR_PSEC_AGING_OFF, 0);
        else
            flags_set(e, 0, KR_PSEC_AGING_OFF);
    } else if (rec[0] == 1) {
        uint8_t type = rec[KR_PSEC_AGING_TYPE_OFF];
        // The two type flags exclude each other, so setting one clears the other in the same
        // store. An unknown type leaves both alone.
        if (type == 1) flags_set(e, KR_PSEC_AGING_TYPE1, KR_PSEC_AGING_TYPE2);
        if (type == 2) flags_set(e, KR_PSEC_AGING_TYPE2, KR_PSEC_AGING_TYPE1);
    }
    return KR_DPA_STATUS_OK;
}

int kr_ps_enable_disable_sticky_sec_addr_port(uint32_t ltl, const void *buf)
{
    int rc;
    kr_port_entry_t *e = psec_entry(ltl, buf, &rc);
    if (e == nullptr) return rc;
    uint32_t v = in_u32(buf);
    // 1 turns the flag on and 2 turns it off; other values change nothing and still succeed. While
    // it is on, kr_get_secure_port_timeout gives no timeout for the port.
    if (v == 1) flags_set(e, KR_PSEC_STICKY, 0);
    if (v == 2) flags_set(e, 0, KR_PSEC_STICKY);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_sec_info(uint32_t arg, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // The argument may carry view bits. They are masked off for the lookup and the record, but the
    // full argument goes to the native VLAN query below.
    const kr_ltl_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr || !secure(e)) return KR_DPA_STATUS_NO_ENTRY;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    kr_put_le32(rec + KR_PSI_LTL_OFF, ltl);
    kr_put_le32(rec + KR_PSI_IF_INDEX_OFF, e->if_index);
    uint8_t word[4];
    // A failed query is reported as VLAN 0 and does not fail the whole request.
    uint32_t vlan = kr_get_port_native_vlan(arg, word) == KR_DPA_STATUS_OK ? kr_get_le32(word) : 0;
    kr_put_le16(rec + KR_PSI_NATIVE_VLAN_OFF, (uint16_t)vlan);
    // These ports get a fixed name; for the rest the platform is asked for the device's name.
    const char *fixed = ltl == KR_LTL_INBAND       ? "inband"
                        : ltl == KR_LTL_AIPC       ? "aipc"
                        : ltl == KR_LTL_SPAN       ? "span"
                        : ltl == KR_LTL_INBAND_PSEC ? "inband port security"
                        : ltl == KR_LTL_L2DEV_FIRST ? "l2"
                                                   : nullptr;
    // Zeroed in full because the whole array is copied to the caller, so the bytes behind a short
    // name must not be leftover stack contents. The terminator is enforced again after either way
    // of filling it.
    char name[KR_PSI_DEV_NAME_SIZE] = {};
    if (fixed != nullptr) {
        strncpy(name, fixed, sizeof name - 1);
    } else if (kr_platform_get_dev_name(e->platform_device, name, sizeof name) != 0) {
        name[0] = '\0';
    }
    name[sizeof name - 1] = '\0';
    memcpy(rec + KR_PSI_DEV_NAME_OFF, name, sizeof name);
    kr_put_le16(rec + KR_PSI_MAX_ADDR_OFF, kr_word_get(e->ps_max_sec_addr));
    kr_put_le32(rec + KR_PSI_AGING_TIME_OFF, kr_word_get(e->ps_aging_time));
    rec[KR_PSI_FLAGS_OFF] = kr_word_get(e->portsec_flags);
    return KR_DPA_STATUS_OK;
}

int kr_psec_init(uint32_t arg, const void *)
{
    uint8_t word[4];
    // Walks by cursor: each call takes the last value and writes the next one into word. It ends
    // on a failure status or on the value 0, which is also the starting point, so going on from
    // there would begin the walk again.
    for (uint32_t hwbd = 0; kr_get_next_hwbd(hwbd, word) == 0;) {
        hwbd = kr_get_le32(word);
        if (hwbd == 0) break;
        kr_clear_secure_macs((uint16_t)hwbd);
    }
    // A nonzero argument clears the secure addresses only and keeps the settings of the ports.
    if (arg != 0) return KR_DPA_STATUS_OK;
    // The walk starts from all ones, not from 0, so that port 0 is not taken as already visited.
    for (uint32_t prev = 0xFFFFFFFF; kr_get_next_valid_port(prev, word) == KR_DPA_STATUS_OK;) {
        prev = kr_get_le32(word);
        kr_port_entry_t *e = kr_get_valid_port_entry(prev);
        if (e != nullptr) reset_psec(e);
    }
    return KR_DPA_STATUS_OK;
}

int kr_get_secure_port_timeout(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint8_t flags = kr_word_get(e->portsec_flags);
    // A timeout exists only with security on, aging not switched off and sticky not set. Otherwise
    // the caller gets no entry and the buffer is left unwritten.
    if ((flags & KR_PSEC_ENABLED) == 0 || (flags & (KR_PSEC_AGING_OFF | KR_PSEC_STICKY)) != 0)
        return KR_DPA_STATUS_NO_ENTRY;
    return out_u32(buf, kr_word_get(e->ps_aging_time));
}

int kr_is_port_secure(uint32_t ltl)
{
    // The result is 1 or 0, not a status; a bad port counts as not secure.
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    return e != nullptr && secure(e) ? 1 : 0;
}

void kr_get_portsec_flags(uint32_t ltl, uint8_t *out)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    // For a bad port the output keeps its former value and nothing is reported, so the caller
    // should initialise it.
    if (e != nullptr && out != nullptr) *out = kr_word_get(e->portsec_flags);
}

// ---- Port blocking ----------------------------------------------------------------------------------

void krportblock_enable(kr_port_entry_t *entry, uint32_t reason)
{
    if (entry == nullptr) return;
    block_lock(entry);
    // Each reason owns one bit, so independent causes can block a port together. Reason 3 gives
    // 0x08 and adding reason 5 gives 0x28; clearing 3 then leaves 0x20. Reasons of 32 and above
    // are ignored, as shifting a 32-bit value that far is undefined.
    if (reason < 32) kr_word_set(entry->portblock_mask, kr_word_get(entry->portblock_mask) | (1u << reason));
    block_unlock(entry);
}

void krportblock_disable(kr_port_entry_t *entry, uint32_t reason)
{
    if (entry == nullptr) return;
    block_lock(entry);
    // The special value is tested first and drops every reason in one store.
    if (reason == KR_PORTBLOCK_ALL)
        kr_word_set(entry->portblock_mask, 0u);
    else if (reason < 32)
        kr_word_set(entry->portblock_mask, kr_word_get(entry->portblock_mask) & ~(1u << reason));
    block_unlock(entry);
}

int kr_portblock_set(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // Uses the lookup that does not insist on a valid entry, so the mask can be changed whatever
    // the port's state. If there is no entry at all, the call does nothing and success is still
    // returned.
    krportblock_enable(kr_get_ltl_port_entry(ltl), in_u32(buf));
    return KR_DPA_STATUS_OK;
}

int kr_portblock_clear(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    krportblock_disable(kr_get_ltl_port_entry(ltl), in_u32(buf));
    return KR_DPA_STATUS_OK;
}

int kr_portblock_get(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    // Success does not prove that the buffer was written: without an entry it keeps what the
    // caller had in it.
    if (e != nullptr) out_u32(buf, kr_word_get(e->portblock_mask));
    return KR_DPA_STATUS_OK;
}

// ---- Feature switches ------------------------------------------------------------------------------

int kr_set_port_uufb_override(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for UUFB disabled state ", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (!takes_port_features(ltl)) {
        PT_ERR("PORTTABLE_INV_ARGS %s: UUFB disabled not allowed on phy ltl %d", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    // Kept as one byte. A nonzero value exempts the port from the UUFB warning, which is why the
    // conflict check follows the store.
    kr_word_set(e->uufb_override, (uint8_t)in_u32(buf));
    check_n_syslog_feature_conflict(e);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_dis_loop_cfg(uint32_t ltl, void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s:NULL Arg for disable-loop-detect cfg.", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    // Copies the whole block, so the buffer must have room for KR_PORT_DIS_LOOP_CFG_SIZE bytes.
    // Unlike the setter, this works for physical ports too.
    memcpy(buf, e->dis_loop_cfg, KR_PORT_DIS_LOOP_CFG_SIZE);
    return KR_DPA_STATUS_OK;
}

int kr_set_port_dis_loop_cfg(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for disable-loop-detect cfg.", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (!takes_port_features(ltl)) {
        PT_TRACE("%s: dis-loop-detect not allowed on phy ltl %d", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        PT_TRACE("%s: Failed to get port entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    // Has to be read before the copy overwrites it; the comparison below needs both states.
    const uint32_t before = dis_loop_protocols(e);
    memcpy(e->dis_loop_cfg, buf, KR_PORT_DIS_LOOP_CFG_SIZE);
    const uint32_t after = dis_loop_protocols(e);
    // The card counts ports, not protocols, so only a change between zero and nonzero matters.
    // Going from 0 to 3 adds the port, 3 to 1 changes nothing, and 1 to 0 removes it. Repeating
    // the same request leaves the count as it is.
    if (before == 0 && after != 0) kr_card_incr_vrrp_port_count();
    if (before != 0 && after == 0) kr_card_decr_vrrp_port_count();
    check_n_syslog_feature_conflict(e);
    return KR_DPA_STATUS_OK;
}

// Port destruction calls this once the entry is no longer valid: the host's
// count must still lose the port, so the entry is cleared whatever its state.
void kr_clear_port_dis_loop_cfg(kr_ltl_t ltl)
{
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    if (e == nullptr || !takes_port_features(ltl)) return;
    // Must come before the memset, which erases the evidence that this port was counted. A second
    // call then finds zero and does not decrement again.
    if (dis_loop_protocols(e) != 0) kr_card_decr_vrrp_port_count();
    memset(e->dis_loop_cfg, 0, KR_PORT_DIS_LOOP_CFG_SIZE);
    if (e->valid) check_n_syslog_feature_conflict(e);
}

int kr_multi_mac_set_interface(uint32_t ltl, const void *buf)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    // A null buffer and a bad port share one status and one message here, unlike in the setters
    // above.
    if (buf == nullptr || e == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: Cannot find port entry for ltl %d", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const uint8_t v = (uint8_t)in_u32(buf);
    PT_TRACE("%s: Setting ltl %d's multi-mac capability to %d", __func__, ltl, v);
    kr_word_set(e->multi_mac_capable, v);
    return KR_DPA_STATUS_OK;
}

int kr_multi_mac_get_interface(uint32_t ltl, void *buf)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (buf == nullptr || e == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: Cannot find port entry for ltl %d", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    return out_u32(buf, kr_word_get(e->multi_mac_capable));
}

// ---- Conflict warnings ----------------------------------------------------------------------------

void check_n_syslog_feature_conflict(kr_port_entry_t *entry)
{
    // Warns only and refuses nothing: the conflicting settings stay in force. The tests are
    // independent, so one call can send several warnings, and each later change repeats those that
    // still hold.
    if (entry == nullptr || entry->port_type != KR_PORT_TYPE_VIRT) return;
    // Takes 20 bits above the lowest four and counts from one: 0x50 gives 5 and so Veth6. The
    // number has at most seven digits, so every message below fits in the text buffer.
    const uint32_t n = ((entry->veth_if_index >> 4) & 0xFFFFF) + 1;
    const bool no_auto_learn = entry->automac_learning_disable != 0;
    const bool loop_off = dis_loop_protocols(entry) != 0;
    char text[160];
    if (entry->port_mode == KR_PORT_MODE_PVLAN_PROM || entry->port_mode == KR_PORT_MODE_PVLAN_HOST) {
        if (no_auto_learn) {
            snprintf(text, sizeof text,
                     "PVLAN/DIS_MAC_AUTO_LEARN: Veth%u: PVLAN config is not supported when 'mac auto-static-learn' "
                     "is disabled.", n);
            conflict_warning(text);
        }
        if (loop_off) {
            snprintf(text, sizeof text,
                     "PVLAN/DIS_LOOP_DETECT: Veth%u: PVLAN config is not supported when 'disable-loop-detect' is "
                     "applied.", n);
            conflict_warning(text);
        }
    }
    // Needs the card-wide switch on and no override on this port; setting the override ends this
    // warning.
    if (kr_card.uufb_enabled != 0 && no_auto_learn && entry->uufb_override == 0) {
        snprintf(text, sizeof text,
                 "UUFB/DIS_MAC_AUTO_LEARN: Veth%u: UUFB config is not supported when 'mac auto-static-learn' is "
                 "disabled.", n);
        conflict_warning(text);
    }
    if (secure(entry) && loop_off) {
        snprintf(text, sizeof text,
                 "PSEC/DIS_LOOP_DETECT: Veth%u: PSEC config is not supported when 'disable-loop-detect' is applied.",
                 n);
        conflict_warning(text);
    }
}
