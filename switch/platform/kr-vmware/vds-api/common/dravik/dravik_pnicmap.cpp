// Physical port slots: an uplink keeps the same slot (LTL 17 + slot) across
// reconnects and reloads, by its NIC's number (vmnicN gets slot N) or through
// the NIC map built when the switch is created, which the host can keep as
// host data (the PNICMAP record).
#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krhostdata.h"
#include "krcard.h"

#define PCI_ERR(...) KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, __VA_ARGS__)
#define PCI_TRACE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, __VA_ARGS__)
#define PCI_INTERNAL(...) KR_LOG(kr_debug_print_dravik, KR_LVL_LOG, __VA_ARGS__)

kr_pnic_entry_t pnic_array[KR_PHYS_PORTS];
kr_pnic_entry_t pnic_array_hd[KR_PHYS_PORTS];
int32_t kr_pnic_count = 0;
uint32_t use_pnic_host_opaque_data = 0;
uint32_t kr_pnic_host_data_ignored = 0;

namespace {

// Characters of a NIC name before its number ("vmnic").
constexpr size_t kNicPrefixLen = 5;
// A number this large is no slot; reading stops growing there.
constexpr uint32_t kNumberCap = 1000000;

bool slot_in_use(uint32_t slot) { return slot < KR_PHYS_PORTS && kr_phys_port_table[slot].in_use == 1; }

// What the characters from the sixth on say: no sixth character, a number, or
// something that is not one.
enum class NicNumber { none, number, not_number };

NicNumber nic_number(const char *name, size_t len, uint32_t *n)
{
    if (len <= kNicPrefixLen) return NicNumber::none;
    uint32_t value = 0;
    for (size_t i = kNicPrefixLen; i < len; i++) {
        if (name[i] < '0' || name[i] > '9') return NicNumber::not_number;
        if (value < kNumberCap) value = value * 10 + (uint32_t)(name[i] - '0');
    }
    *n = value;
    return NicNumber::number;
}

// The highest slot from 31 down that no port holds.
uint32_t highest_free_slot(void)
{
    for (int32_t s = (int32_t)KR_PHYS_PORTS - 1; s >= 0; s--)
        if (!slot_in_use((uint32_t)s)) return (uint32_t)s;
    return KR_PNIC_NO_SLOT;
}

// A chosen slot that another port holds would overwrite that port's entry:
// the uplink gets the first free slot instead, or none.
uint32_t never_taken(uint32_t port_id, const char *nic_name, uint32_t slot)
{
    if (!slot_in_use(slot)) return slot;
    PCI_ERR("%s: vmnic %s tried to get port %d, but it's already in use.\n", "kr_get_phys_port_table_slot",
            nic_name != nullptr ? nic_name : "", (int)slot);
    uint32_t free_slot = kr_get_unused_port_number(port_id, KR_PORT_KIND_PHYS);
    if (free_slot == KR_NO_SLOT || slot_in_use(free_slot)) {
        PCI_ERR("%s: Failed getting free port\n", "kr_get_phys_port_table_slot");
        return KR_PNIC_NO_SLOT;
    }
    return free_slot;
}

uint32_t slot_without_map(uint32_t port_id, const char *nic_name)
{
    if (nic_name == nullptr) {
        uint32_t slot = kr_get_unused_port_number(port_id, KR_PORT_KIND_PHYS);
        if (slot == KR_NO_SLOT) {
            PCI_ERR("%s: No free port table entries, failing\n", "kr_phys_port_table_add");
            return KR_PNIC_NO_SLOT;
        }
        return slot;
    }
    size_t len = strlen(nic_name);
    uint32_t n = 0;
    switch (nic_number(nic_name, len, &n)) {
    case NicNumber::number:
        if (n < KR_PHYS_PORTS) return never_taken(port_id, nic_name, n);
        PCI_INTERNAL("PLFMESX_INTERNAL_WARN kr_pci: %s: Nicname is > vmnic%d. Assign phys slot from end\n",
                     "kr_phys_port_table_add", (int)n);
        use_pnic_host_opaque_data = 1;
        return highest_free_slot();
    case NicNumber::none:
        // Five characters or fewer: no number to read.
        return never_taken(port_id, nic_name, 0);
    case NicNumber::not_number:
        break;
    }
    use_pnic_host_opaque_data = 1;
    uint32_t slot = highest_free_slot();
    return slot != KR_PNIC_NO_SLOT ? slot : never_taken(port_id, nic_name, 0);
}

// Compared over the NIC name's length (a map name holds at most 32 characters).
bool name_begins_with(const char *entry, const char *nic_name, size_t len)
{
    return strncmp(entry, nic_name, len < KR_PNIC_NAME_SIZE ? len : KR_PNIC_NAME_SIZE) == 0;
}

uint32_t slot_with_map(uint32_t port_id, const char *nic_name)
{
    PCI_TRACE("kr_pci: %s: Called with arg nicname %s \n", "kr_get_phys_port_table_slot",
              nic_name != nullptr ? nic_name : "");
    if (nic_name == nullptr) {
        PCI_INTERNAL("PLFMESX_INV_PARAMS %s: ERROR: Invalid nicname. Don't assign port. Return drop index\n",
                     "kr_get_phys_port_table_slot");
        return never_taken(port_id, nic_name, 0);
    }
    size_t len = strlen(nic_name);
    int32_t count = kr_pnic_count < (int32_t)KR_PHYS_PORTS ? kr_pnic_count : (int32_t)KR_PHYS_PORTS;
    kr_pnic_entry_t *match = nullptr;
    for (int32_t i = 0; i < count && match == nullptr; i++)
        if (name_begins_with(pnic_array[i].name, nic_name, len)) match = &pnic_array[i];
    if (match != nullptr && match->slot != KR_PNIC_NO_SLOT) return never_taken(port_id, nic_name, match->slot);

    // No slot in the map yet: the highest free slot, recorded in the map.
    kr_pnic_entry_t *entry = match != nullptr ? match : &pnic_array[0];
    for (int32_t s = (int32_t)KR_PHYS_PORTS - 1; s >= 0; s--) {
        if (slot_in_use((uint32_t)s)) continue;
        if (name_begins_with(entry->name, nic_name, len)) {
            entry->slot = (uint32_t)s;
            return (uint32_t)s;
        }
        kr_pnic_entry_t &same = pnic_array[s];
        if (same.slot != KR_PNIC_NO_SLOT) continue;
        if (same.name[0] != 0) {
            PCI_INTERNAL("PLFMESX_INTERNAL_ERR kr_pci: %s: pnicmap idx %d not free\n", "kr_get_phys_port_table_slot",
                         (int)s);
            return never_taken(port_id, nic_name, 0);
        }
        kr_put_text(reinterpret_cast<uint8_t *>(same.name), KR_PNIC_NAME_SIZE, nic_name);
        same.slot = (uint32_t)s;
        return (uint32_t)s;
    }
    return never_taken(port_id, nic_name, 0);
}

void trace_map(const kr_pnic_entry_t *map)
{
    for (uint32_t i = 0; i < KR_PHYS_PORTS; i++)
        PCI_TRACE("kr_pci: pnic index %d name %s phys_slot %d\n", (int)i, map[i].name, (int)map[i].slot);
}

void map_encode(const kr_pnic_entry_t *map, uint8_t *out)
{
    for (uint32_t i = 0; i < KR_PHYS_PORTS; i++) {
        uint8_t *e = out + i * KR_PNIC_ENTRY_SIZE;
        memset(e, 0, KR_PNIC_ENTRY_SIZE);
        kr_put_text(e, KR_PNIC_NAME_SIZE, map[i].name);
        kr_put_le32(e + KR_PNIC_SLOT_OFF, map[i].slot);   // the host's byte order
    }
}

void map_decode(const uint8_t *in, kr_pnic_entry_t *map)
{
    for (uint32_t i = 0; i < KR_PHYS_PORTS; i++) {
        const uint8_t *e = in + i * KR_PNIC_ENTRY_SIZE;
        kr_get_text(e, KR_PNIC_NAME_SIZE, map[i].name);
        map[i].slot = kr_get_le32(e + KR_PNIC_SLOT_OFF);
    }
}

}  // namespace

uint32_t kr_get_phys_port_table_slot(uint32_t port_id, const char *nic_name)
{
    if (nic_name != nullptr && nic_name[0] == 0) nic_name = nullptr;
    return kr_pnic_count < 1 ? slot_without_map(port_id, nic_name) : slot_with_map(port_id, nic_name);
}

// ---- The map from the host's NIC list -----------------------------------------------------------------------

void dravik_pnicmap_init(void)
{
    memset(pnic_array, 0, sizeof pnic_array);
    memset(pnic_array_hd, 0, sizeof pnic_array_hd);
    for (kr_pnic_entry_t &e : pnic_array) e.slot = KR_PNIC_NO_SLOT;
    kr_pnic_count = 0;
}

void dravik_create_pnic_index_table(void)
{
    uint8_t count_buf[4] = {};
    kr_get_port_pnic_count(0, count_buf);
    uint32_t count = kr_get_le32(count_buf);
    for (uint32_t i = 0; i < count; i++) {
        char buf[100] = {};
        if (kr_get_port_pnic_name(i, buf) != 0) {
            PCI_INTERNAL("PLFMESX_VMW_ERR %s: Failed setting card nic KR_CARD_INFO_MEMORY\n", __func__);
            buf[0] = 0;
        }
        buf[sizeof buf - 1] = 0;
        // At most 31 characters of it are kept.
        char name[KR_PNIC_NAME_SIZE] = {};
        memcpy(name, buf, strnlen(buf, 31));
        size_t len = strlen(name);
        uint32_t slot = KR_PNIC_NO_SLOT;
        uint32_t n = 0;
        NicNumber kind = nic_number(name, len, &n);
        bool cdn = kind == NicNumber::not_number;
        if (cdn) {
            use_pnic_host_opaque_data = 1;
        } else if (kind == NicNumber::number) {
            if (n > KR_PHYS_PORTS - 1) {
                PCI_INTERNAL("PLFMESX_INTERNAL_WARN kr_pci: %s: Nicname is > vmnic%d. Assign phys slot from end\n",
                             __func__, (int)n);
                use_pnic_host_opaque_data = 1;
            } else {
                slot = n;
            }
        }
        PCI_INTERNAL("CARD_INTERNAL_MSG %s: NIC init dravik is complete \n", __func__);
        PCI_TRACE("NIC init complete %s\n", name);
        PCI_TRACE("NIC init complete %d is_cdn_nic %d\n", (int)i, cdn ? 1 : 0);
        PCI_TRACE("NIC init complete vmnic_name %s\n", name);
        PCI_TRACE("nicnum complete %d\n", (int)slot);
        kr_pnic_entry_t &e = pnic_array[kr_pnic_count];
        memcpy(e.name, name, sizeof e.name);
        e.slot = slot;
        kr_pnic_count++;
        if (kr_pnic_count == (int32_t)KR_PHYS_PORTS) {
            PCI_INTERNAL("PLFMESX_VMW_WARN kr_pci: %s : System has reached%d Physical Nics. Not Processing "
                         "furtherintfs.\n",
                         __func__, (int)KR_PHYS_PORTS);
            break;
        }
    }
    trace_map(pnic_array);
    if (use_pnic_host_opaque_data == 1) krplatform_update_host_data();
}

// ---- The map as host data -------------------------------------------------------------------------------------

uint32_t krplatform_host_od_pnicmap_config_set(const void *data, uint32_t len)
{
    PCI_TRACE("kr_pci: Recieved host data set call datalen %d\n", (int)len);
    if (data == nullptr || len == 0) {
        PCI_INTERNAL("PLFMESX_INV_PARAMS kr_pci: %s : data is NULL or datalen is zero data %p datalen %u\n", __func__,
                     data, len);
        return KR_HOST_FAIL;
    }
    // Shorter data holds no whole record: nothing of it is read.
    if (len < KR_PNICMAP_REC_SIZE) {
        PCI_INTERNAL("PLFMESX_INTERNAL_ERR kr_pci: %s : PNIC_ARRAY Host data sizereqd(%d) > datalen (%d)\n", __func__,
                     (int)KR_PNICMAP_REC_SIZE, (int)len);
        return KR_HOST_FAIL;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(data);
    uint32_t type = kr_get_le32(rec);
    uint32_t map_len = kr_get_le32(rec + 4);
    uint32_t end_type = kr_get_le32(rec + 8 + KR_PNIC_MAP_SIZE);
    uint32_t end_len = kr_get_le32(rec + 12 + KR_PNIC_MAP_SIZE);
    if (type != KR_PNICMAP_TYPE) {
        PCI_INTERNAL("PLFMESX_INTERNAL_ERR kr_pci: %s :Host data validation failed. KR_HOST_OD_TYPE_FEATURE_PNICMAP "
                     "marker missing\n",
                     __func__);
        return KR_HOST_FAIL;
    }
    if (map_len != KR_PNIC_MAP_SIZE) {
        PCI_INTERNAL("PLFMESX_INTERNAL_ERR kr_pci: %s :sz_pnic_arr(%d) doesn't matchPNICArray TLV Len(%d)\n", __func__,
                     (int)KR_PNIC_MAP_SIZE, (int)map_len);
        return KR_HOST_FAIL;
    }
    if (end_type != 0xFFFFFFFF) {
        PCI_INTERNAL("PLFMESX_INTERNAL_ERR kr_pci: %s : PNICMAP Host data end markermissing. %d\n", __func__,
                     (int)end_type);
        return KR_HOST_FAIL;
    }
    if (end_len != 0) {
        PCI_INTERNAL("PLFMESX_INTERNAL_ERR kr_pci: %s : PNICMAP Host data end markerTLV Len(%d) not 0\n", __func__,
                     (int)end_len);
        return KR_HOST_FAIL;
    }
    map_decode(rec + 8, pnic_array_hd);
    PCI_TRACE("kr_pci: Printing Retrieved HOD pnic_array\n");
    trace_map(pnic_array_hd);
    for (uint32_t i = 0; i < KR_PHYS_PORTS; i++) {
        if (strncmp(pnic_array[i].name, pnic_array_hd[i].name, 32) == 0) continue;
        PCI_INTERNAL("PLFMESX_INTERNAL_WARN kr_pci: %s : The vmnic names in Host opaque data  and current system "
                     "statedo not match. Some NICs have changed in system. Ignore HostOpaque data.\n",
                     __func__);
        kr_pnic_host_data_ignored = 1;
        break;
    }
    if (use_pnic_host_opaque_data == 1 && kr_pnic_host_data_ignored != 1) {
        PCI_TRACE("kr_pci: copying pnic_host opaque data to pnic array\n");
        memcpy(pnic_array, pnic_array_hd, sizeof pnic_array);
    }
    return 0;
}

uint32_t krplatform_host_od_pnicmap_config_get(void *buf, uint32_t len)
{
    PCI_TRACE("kr_pci: Recieved host data get call datalen %d\n", (int)len);
    if (buf == nullptr || len == 0) {
        PCI_INTERNAL("PLFMESX_INV_PARAMS kr_pci: %s : data is NULL or datalen is zero data %p datalen %u\n", __func__,
                     buf, len);
        return KR_HOST_FAIL;
    }
    uint32_t written = 0;
    if (use_pnic_host_opaque_data != 0) {
        if (len < KR_PNICMAP_REC_SIZE) {
            PCI_INTERNAL("PLFMESX_INTERNAL_ERR kr_pci: %s : PNIC_ARRAY Host data sizereqd(%d) > datalen (%d)\n",
                         __func__, (int)KR_PNICMAP_REC_SIZE, (int)len);
            return KR_HOST_FAIL;
        }
        uint8_t *rec = static_cast<uint8_t *>(buf);
        kr_put_le32(rec, KR_PNICMAP_TYPE);
        kr_put_le32(rec + 4, KR_PNIC_MAP_SIZE);
        map_encode(pnic_array, rec + 8);
        kr_put_le32(rec + 8 + KR_PNIC_MAP_SIZE, 0xFFFFFFFF);
        kr_put_le32(rec + 12 + KR_PNIC_MAP_SIZE, 0);
        PCI_TRACE("kr_pci: Total len %d ,sz_pnic_arr %d\n", (int)KR_PNICMAP_REC_SIZE, (int)KR_PNIC_MAP_SIZE);
        written = KR_PNICMAP_REC_SIZE;
    } else {
        PCI_TRACE("kr_pci: Don't need to update OD with PNICMAP info\n");
    }
    PCI_TRACE("kr_pci: Printing pnic_array to %s be stored in HOD\n", written == 0 ? "NOT" : "");
    trace_map(pnic_array);
    return written;
}
