// Private-VLAN ports: the association of host ports, promiscuous ports and
// promiscuous trunks with their private VLANs, built request by request from
// the forwarding-state requests, and the queries about it.
#include "krl2table.h"
#include "krportvlan_util.h"

// ---- The promiscuous trunk table: entry v is the VLAN that v is translated to ------------------

static uint16_t *promis_table(const kr_port_entry_t *entry)
{
    // The entry holds the table as an untyped pointer, so the const on the entry does not reach
    // the table's contents. The result is null until promis_table_get has published a table, and
    // callers have to test for that before indexing.
    return static_cast<uint16_t *>(entry->pvlan_promis_trunk_table);
}

// Reads one entry as a single atomic load, because another thread may be storing to it through
// promis_put. The const_cast is there to form the atomic_ref; nothing is written. The caller must
// have checked that vlan is below KR_PVLAN_PROMIS_TABLE_ENTRIES, since the index is not tested
// here.
static uint16_t promis_get(const uint16_t *table, uint32_t vlan)
{
    return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(table[vlan])).load(std::memory_order_relaxed);
}

// Counterpart of promis_get, with the same range precondition. Relaxed order is enough because
// each entry stands alone: no reader infers anything about one VLAN's entry from the value of
// another's.
static void promis_put(uint16_t *table, uint32_t vlan, uint16_t value)
{
    std::atomic_ref<uint16_t>(table[vlan]).store(value, std::memory_order_relaxed);
}

// ---- Publishing and freeing the tables the egress stage reads --------------------------------------
//
// The egress stage reads pvlan_bmp and pvlan_promis_trunk_table under the
// entry's rw_lock held shared (krport_pvlan_egress.cpp). A table is therefore
// made complete before it is hung on the entry, and it is taken off the entry
// under the lock held exclusive before it is freed: once the lock has been
// released no reader can still hold it.

static void pvlan_publish_bmp(kr_port_entry_t *entry, bitset_t *bmp)
{
    // The lock covers the exchange of the pointer, not later changes to single bits. The previous
    // pointer is overwritten without being freed, so this may be called only while the field is
    // null, as kr_set_pvlan_config does.
    kr_port_trunk_write_lock(entry);
    entry->pvlan_bmp = bmp;
    kr_port_trunk_write_unlock(entry);
}

static void pvlan_publish_promis_table(kr_port_entry_t *entry, uint16_t *table)
{
    kr_port_trunk_write_lock(entry);
    entry->pvlan_promis_trunk_table = table;
    kr_port_trunk_write_unlock(entry);
}

// Does nothing for a null entry or an entry without a bitmap. The field is left null, so a
// repeated call finds nothing to free, and the next promiscuous request allocates a new, empty
// bitmap.
void kr_port_pvlan_bmp_free(kr_port_entry_t *entry)
{
    if (entry == nullptr || entry->pvlan_bmp == nullptr) return;
    kr_port_trunk_write_lock(entry);
    bitset_t *bmp = entry->pvlan_bmp;
    entry->pvlan_bmp = nullptr;
    kr_port_trunk_write_unlock(entry);
    pv_set_free(&bmp);
}

void kr_port_pvlan_promis_table_free(kr_port_entry_t *entry)
{
    if (entry == nullptr || entry->pvlan_promis_trunk_table == nullptr) return;
    kr_port_trunk_write_lock(entry);
    void *table = entry->pvlan_promis_trunk_table;
    entry->pvlan_promis_trunk_table = nullptr;
    kr_port_trunk_write_unlock(entry);
    kr_heap_free(kr_datapath_heap, table);
}

// Allocates the table with every entry holding its own index. False on no memory.
static bool promis_table_get(kr_port_entry_t *entry)
{
    // An existing table is kept as it is, so translations set by earlier requests survive later
    // ones.
    if (entry->pvlan_promis_trunk_table != nullptr) return true;
    uint16_t *table = static_cast<uint16_t *>(
        kr_heap_alloc(kr_datapath_heap, KR_PVLAN_PROMIS_TABLE_ENTRIES * sizeof(uint16_t)));
    if (table == nullptr) {
        // The function name is spelled out because __func__ would give the name of this helper
        // instead of the request handler's.
        PV_ERR("PORTTABLE_NO_MEM %s: Failed to allocate pvlan_promis_trunk_table for ltl %d", "kr_set_pvlan_config",
               entry->ltl);
        return false;
    }
    // An entry equal to its own index means "not translated", so a new table changes no VLAN.
    // Plain stores will do here, as no other thread can reach the table before it is published.
    for (uint32_t v = 0; v < KR_PVLAN_PROMIS_TABLE_ENTRIES; v++) table[v] = (uint16_t)v;
    pvlan_publish_promis_table(entry, table);
    return true;
}

static void promis_table_free(kr_port_entry_t *entry)
{
    if (entry->pvlan_promis_trunk_table == nullptr) return;
    PV_TRACE("free(pvlan_promis_trunk_table) ltl %d", entry->ltl);
    kr_port_pvlan_promis_table_free(entry);
}

static void pvlan_bmp_free(kr_port_entry_t *entry, bool trace)
{
    if (entry->pvlan_bmp == nullptr) return;
    if (trace) PV_TRACE("free(pvlan_bmp) ltl %d", entry->ltl);
    kr_port_pvlan_bmp_free(entry);
}

// ---- Building the association -------------------------------------------------------------------------

int kr_set_pvlan_config(uint32_t arg, const kr_port_cbl_state_t *request)
{
    // A view bit makes the argument no LTL: private and actual requests leave
    // the association alone.
    kr_port_entry_t *entry = kr_get_valid_port_entry(arg);
    if (entry == nullptr || request == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint32_t vlan = request->vlan;
    uint8_t state = request->state;
    pv_pvlan_t pv = pv_lookup(vlan);
    PV_TRACE("%s: ltl %d vlan %d primary %d type %d", __func__, arg, vlan, pv.primary, pv.type);
    // The requested VLAN's own type decides most of what follows: a secondary VLAN has to be tied
    // to its primary, while any other VLAN stands for itself.
    bool secondary = kr_pvlan_type_is_secondary(pv.type);

    switch (entry->port_mode) {
    case KR_PORT_MODE_TRUNK: {
        // A trunk carries ordinary VLANs too. Requests without the PVLAN flag leave the
        // association untouched.
        if ((request->flags & KR_PIXM_CBL_PVLAN) == 0) return KR_DPA_STATUS_OK;
        PV_TRACE("%s: KR_PORT_MODE_TRUNK & KR_PIXM_CBL_PVLAN", __func__);
        // Primary and type are recorded before the range check and the allocation, so they stay
        // changed even if the request then fails for lack of memory. The table store below reads
        // the primary back from the entry and depends on this order.
        kr_word_set(entry->pvlan_primary, pv.primary);
        kr_word_set(entry->pvlan_type, KR_PVLAN_TYPE_PROMISCUOUS);
        // The table has one entry per VLAN 0 to 4095.
        if (vlan >= KR_PVLAN_PROMIS_TABLE_ENTRIES) return KR_DPA_STATUS_OK;
        // Example: with secondary 101 under primary 100, a forwarding request stores table[101] =
        // 100, and a request with any other state stores table[101] = 101 again. Other secondaries
        // of the same primary keep their own entries.
        if (secondary) {
            if (!promis_table_get(entry)) return KR_DPA_STATUS_FAIL;
            uint16_t *table = promis_table(entry);
            if (state == KR_CBL_FWD) {
                PV_TRACE("set pvlan promiscuous trunk table %d --> %d", vlan, entry->pvlan_primary);
                promis_put(table, vlan, entry->pvlan_primary);
            } else {
                PV_TRACE("unset pvlan promiscuous trunk table %d --> %d", vlan, vlan);
                promis_put(table, vlan, (uint16_t)vlan);
            }
        } else if (entry->pvlan_promis_trunk_table != nullptr) {
            // A VLAN that is not secondary must not keep a translation from a time when it was
            // one, so its entry goes back to its own index. Without a table there is nothing to
            // undo, and none is allocated for it.
            promis_put(promis_table(entry), vlan, (uint16_t)vlan);
        }
        return KR_DPA_STATUS_OK;
    }
    case KR_PORT_MODE_PVLAN_PROM:
        PV_TRACE("%s: KR_PORT_MODE_PVLAN_PROMISCUOUS", __func__);
        // The bitmap is created by the first request in this mode, whatever its state. If the
        // allocation fails, the type and primary of the entry are still as they were.
        if (entry->pvlan_bmp == nullptr) {
            bitset_t *bmp = pv_set_alloc();
            if (bmp == nullptr) {
                PV_ERR("PORTTABLE_NO_MEM %s: Failed to allocate pvlan_bmp for ltl %d", __func__, arg);
                return KR_DPA_STATUS_FAIL;
            }
            pvlan_publish_bmp(entry, bmp);
        }
        kr_word_set(entry->pvlan_type, KR_PVLAN_TYPE_PROMISCUOUS);
        if (state == KR_CBL_FWD) {
            // Forwarding a secondary also admits its primary. For secondary 101 under primary 100,
            // bits 100 and 101 are both set; for VLAN 100 itself, only bit 100 is.
            if (secondary) {
                kr_word_set(entry->pvlan_primary, pv.primary);
                PV_TRACE("bmp4096_set_bit(%d) PRIMARY", pv.primary);
                pv_bit_put(entry->pvlan_bmp, pv.primary, true);
            }
            PV_TRACE("bmp4096_set_bit(%d)", vlan);
            pv_bit_put(entry->pvlan_bmp, vlan, true);
        } else {
            PV_TRACE("bmp4096_clear_bit(%d)", vlan);
            // Only the requested VLAN's bit is cleared. A primary's bit that was set along with a
            // secondary stays, since other secondaries may still rely on it; it goes with a
            // request for the primary itself or with the whole bitmap.
            pv_bit_put(entry->pvlan_bmp, vlan, false);
        }
        return KR_DPA_STATUS_OK;
    case KR_PORT_MODE_PVLAN_HOST:
        PV_TRACE("%s: KR_PORT_MODE_PVLAN_HOST", __func__);
        // Recorded whatever the requested state.
        if (secondary) {
            kr_word_set(entry->pvlan_primary, pv.primary);
            kr_word_set(entry->pvlan_secondary, (uint16_t)vlan);
            kr_word_set(entry->pvlan_type, pv.type);
        }
        // The bitmap belongs to promiscuous mode, so one left over from an earlier mode is dropped
        // here. A VLAN that is not secondary leaves the recorded pair as it was.
        pvlan_bmp_free(entry, false);
        return KR_DPA_STATUS_OK;
    default:
        PV_TRACE("%s: port_mode %d: set pvlan_type to 0", __func__, entry->port_mode);
        kr_word_set(entry->pvlan_primary, 0);
        kr_word_set(entry->pvlan_secondary, 0);
        kr_word_set(entry->pvlan_type, KR_PVLAN_TYPE_NONE);
        pvlan_bmp_free(entry, false);
        return KR_DPA_STATUS_OK;
    }
}

// ---- Queries --------------------------------------------------------------------------------------------

int kr_get_port_pvlan_host_info(uint32_t ltl, uint16_t *primary, uint16_t *secondary)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    // The port is checked first, so a bad port gives the no-entry status even when an output
    // pointer is null. Both outputs are written only on success.
    if (primary == nullptr || secondary == nullptr) return KR_DPA_STATUS_FAIL;
    uint8_t word[KR_PORT_U32_REC_SIZE];
    // The actual mode is asked for explicitly through the flag. A port in another mode gives no
    // entry, whereas a host port with no secondary association yet gives a failure, so callers can
    // tell the two apart.
    if (kr_get_port_mode(ltl | KR_LTL_ACTUAL_FLAG, word) != KR_DPA_STATUS_OK) return KR_DPA_STATUS_FAIL;
    if (kr_get_le32(word) != KR_PORT_MODE_PVLAN_HOST) return KR_DPA_STATUS_NO_ENTRY;
    if (!kr_pvlan_type_is_secondary(kr_word_get(entry->pvlan_type))) return KR_DPA_STATUS_FAIL;
    *primary = kr_word_get(entry->pvlan_primary);
    *secondary = kr_word_get(entry->pvlan_secondary);
    return KR_DPA_STATUS_OK;
}

// Clears the association of every mode at once, including the translation table, which changing
// the mode in kr_set_pvlan_config does not free.
void kr_free_port_pvlan_info(kr_port_entry_t *entry)
{
    if (entry == nullptr) return;
    kr_word_set(entry->pvlan_type, KR_PVLAN_TYPE_NONE);
    kr_word_set(entry->pvlan_primary, 0);
    kr_word_set(entry->pvlan_secondary, 0);
    pvlan_bmp_free(entry, false);
    promis_table_free(entry);
}

int kr_get_port_pvlan_promiscuous_table(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    // The buffer is both input and output: the VLAN is read from it and the translation is written
    // back at its own offset. With 101 translated to 100, asking for 101 yields 100, and asking
    // for an untranslated 102 yields 102.
    uint16_t vlan = kr_get_le16(rec + KR_PVLAN_PROMIS_VLAN_OFF);
    if (vlan >= KR_PVLAN_PROMIS_TABLE_ENTRIES) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr || entry->pvlan_promis_trunk_table == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    kr_put_le16(rec + KR_PVLAN_PROMIS_VALUE_OFF, promis_get(promis_table(entry), vlan));
    return KR_DPA_STATUS_OK;
}

int kr_pvlan_port_cleanup(uint32_t ltl, const void *buf)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    // A missing buffer means no force. Only the exact value 1 forces the cleanup; with any other
    // value the port must be administratively down.
    uint32_t force = buf != nullptr ? kr_get_le32(static_cast<const uint8_t *>(buf)) : 0;
    if (force == 1 || entry->cp_info.admin_state == KR_PORT_STATE_DOWN) {
        promis_table_free(entry);
        pvlan_bmp_free(entry, true);
        kr_word_set(entry->pvlan_type, KR_PVLAN_TYPE_NONE);
    }
    // Set on every call with a valid port, even when the association itself was kept.
    kr_word_set(kr_pvlan_syslog_mac_error, 10);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_cp_pvlan_list(uint32_t ltl, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) {
        PV_ERR("PORTTABLE_INV_ARPS %s : NULL Argument for LTL %d !! ", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    // The size must match exactly, as the whole set is written. The count is only checked and is
    // not updated.
    if (*count != KR_VLAN_SET_BYTES) {
        PV_ERR("PORTTABLE_INV_ARPS %s: Invalid BMP Size %d for LTL %d", __func__, *count, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    uint8_t *bm = static_cast<uint8_t *>(buf);
    // Emptied before the mode is known, so each later return, including the failing one, leaves a
    // well-formed set instead of the caller's old bytes.
    pv_bitmap_reset(bm);
    uint8_t word[KR_PORT_U32_REC_SIZE];
    if (kr_get_port_mode(ltl, word) != KR_DPA_STATUS_OK) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port mode for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    switch (kr_get_le32(word)) {
    case KR_PORT_MODE_ACCESS:
        PV_TRACE("LTL %d: Mode == Access, PVLAN list = default", ltl);
        return KR_DPA_STATUS_OK;
    case KR_PORT_MODE_PVLAN_HOST: {
        // A host port lists its one secondary VLAN, and only if that VLAN currently resolves to
        // forwarding.
        kr_port_cbl_state_t rec{entry->pvlan_secondary, 0, 0, 0};
        if (kr_resolve_get_port_cbl_state(ltl, &rec, entry) == 0 && rec.state == KR_CBL_FWD)
            pv_bitmap_set(bm, entry->pvlan_secondary);
        return KR_DPA_STATUS_OK;
    }
    case KR_PORT_MODE_PVLAN_PROM:
        // The size test keeps the copy within both bitmaps. The VLAN bits start 4 bytes into the
        // caller's buffer, and each byte is loaded atomically because requests can change bits
        // meanwhile.
        if (entry->pvlan_bmp != nullptr && entry->pvlan_bmp->size == KR_VLAN_BM_SIZE) {
            for (uint32_t i = 0; i < KR_VLAN_BM_SIZE; i++)
                bm[4 + i] = std::atomic_ref<uint8_t>(entry->pvlan_bmp->bits[i]).load(std::memory_order_relaxed);
        }
        return KR_DPA_STATUS_OK;
    default: {
        const uint16_t *table = promis_table(entry);
        // Trunks report the secondary side of each translation: 101 is listed if it maps to 100,
        // while an entry holding its own index is skipped. Zero both starts the walk and ends it.
        // Without a table the list stays empty.
        for (uint32_t vlan = pv_next_vlan(0); vlan != 0; vlan = pv_next_vlan(vlan)) {
            if (table == nullptr || vlan >= KR_PVLAN_PROMIS_TABLE_ENTRIES) continue;
            uint16_t to = promis_get(table, vlan);
            if (to == vlan) continue;
            PV_TRACE("%s: LTL %d, TRUNK(), VLAN-P(%d), VLAN-S(%d) ", __func__, ltl, to, vlan);
            pv_bitmap_set(bm, vlan);
        }
        return KR_DPA_STATUS_OK;
    }
    }
}
