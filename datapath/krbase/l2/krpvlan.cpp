// The private-VLAN table: the primary VLAN and private-VLAN type of every
// VLAN, which the agent sets and the data path reads to turn a VLAN into its
// bridge domain.
#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"

// Keeps one entry per VLAN in an array whose index is the VLAN number. Initialisation makes each
// VLAN its own primary with type 0. The agent's calls pass an 8-byte little-endian record, have
// its VLAN checked against 4094 and then change or read single words, so the primary and the type
// are set independently. They return 0 for success, 2 for bad arguments and 3 when there is
// nothing to report.
kr_pvlan_entry_t kr_pvlan_table[KR_PVLAN_TABLE_ENTRIES];

#define PV_TRACE(...) KR_LOG(kr_debug_print_krbd, KR_LVL_DEBUG, __VA_ARGS__)
#define PV_EVENT(...) KR_LOG(kr_debug_print_krbd, KR_LVL_INFO, __VA_ARGS__)

static constexpr uint32_t PV_LAST_VLAN = KR_PVLAN_TABLE_ENTRIES - 1;   // 4094

void kr_pvlan_entry_encode(const kr_pvlan_entry_t *e, uint8_t out[KR_PVLAN_ENTRY_SIZE])
{
    kr_put_le16(out + 0, e->primary_vlan);
    kr_put_le16(out + 2, e->vlan);
    kr_put_le32(out + 4, e->pvlan_type);
}

void kr_pvlan_entry_decode(const uint8_t in[KR_PVLAN_ENTRY_SIZE], kr_pvlan_entry_t *e)
{
    e->primary_vlan = kr_get_le16(in + 0);
    e->vlan = kr_get_le16(in + 2);
    e->pvlan_type = kr_get_le32(in + 4);
}

uint32_t kr_pvlan_table_init(uint32_t, const void *)
{
    PV_EVENT("kr_pvlan_table_init()");
    for (uint32_t v = 0; v < KR_PVLAN_TABLE_ENTRIES; v++) {
        kr_word_set(kr_pvlan_table[v].primary_vlan, v);
        kr_word_set(kr_pvlan_table[v].pvlan_type, 0);
    }
    return 0;
}

uint32_t kr_insert_pvlan_table(uint32_t, const void *buf)
{
    if (buf == nullptr) return 2;
    kr_pvlan_entry_t req;
    kr_pvlan_entry_decode(static_cast<const uint8_t *>(buf), &req);
    PV_TRACE("kr_insert_pvlan_table(%d, %d)", req.primary_vlan, req.vlan);
    // The table covers VLANs 0 to 4094 only.
    if (req.vlan > PV_LAST_VLAN || req.primary_vlan > PV_LAST_VLAN) return 2;
    // The record's type is ignored here, just as kr_set_pvlan_type ignores the primary. A primary
    // of 0 makes later lookups of this VLAN return 3.
    kr_word_set(kr_pvlan_table[req.vlan].primary_vlan, req.primary_vlan);
    return 0;
}

uint32_t kr_set_pvlan_type(uint32_t, const void *buf)
{
    if (buf == nullptr) return 2;
    kr_pvlan_entry_t req;
    kr_pvlan_entry_decode(static_cast<const uint8_t *>(buf), &req);
    PV_TRACE("kr_set_pvlan_type(%d, %d)", req.vlan, req.pvlan_type);
    if (req.vlan > PV_LAST_VLAN) return 2;
    kr_word_set(kr_pvlan_table[req.vlan].pvlan_type, req.pvlan_type);
    return 0;
}

uint32_t kr_lookup_pvlan_table(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    uint32_t vlan = kr_get_le16(rec + 2);
    if (vlan > PV_LAST_VLAN) return 2;
    uint16_t primary = kr_word_get(kr_pvlan_table[vlan].primary_vlan);
    // VLAN 0 ends here after initialisation, being its own primary. The outputs are zeroed so that
    // the caller does not take old values for an answer.
    if (primary == 0) {
        kr_put_le16(rec + 0, 0);
        kr_put_le32(rec + 4, 0);
        return 3;
    }
    if (primary != vlan) PV_TRACE("kr_lookup_pvlan_table(): primary_pvlan %d secondary_pvlan %d", primary, vlan);
    kr_put_le16(rec + 0, primary);
    kr_put_le32(rec + 4, kr_word_get(kr_pvlan_table[vlan].pvlan_type));
    return 0;
}

uint32_t kr_get_next_pvlan(uint32_t vlan, void *buf)
{
    PV_TRACE("kr_get_next_pvlan(%d)", vlan);
    if (buf == nullptr) return 2;
    // Searches above 'vlan', so passing each result back in lists all typed VLANs. The 64-bit
    // counter keeps 0xFFFFFFFF + 1 from wrapping to 0 and starting the list again.
    for (uint64_t v = (uint64_t)vlan + 1; v <= PV_LAST_VLAN; v++) {
        uint32_t type = kr_word_get(kr_pvlan_table[v].pvlan_type);
        if (type == 0) continue;
        PV_TRACE("found pvlan %d", (int)v);
        kr_pvlan_entry_t e{kr_word_get(kr_pvlan_table[v].primary_vlan), (uint16_t)v, type};
        kr_pvlan_entry_encode(&e, static_cast<uint8_t *>(buf));
        return 0;
    }
    PV_TRACE("no pvlan found");
    return 3;
}
