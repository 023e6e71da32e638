// The IP database and iSCSI records of a virtual port's state property: the
// addresses learned on the port and the uplink device an iSCSI port is
// pinned to, written when the port goes and applied when it comes back.
#include <cstdio>
#include <cstring>
#include <atomic>

#include "kr_bytes.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krlog.h"
#include "krpod_features.h"
#include "krpod_neighbours.h"
#include "krport_iscsi.h"
#include "krporttable.h"

// Saves two per-port records as type-length-value data and reads them back into the port that
// returns. Each get function lays out type, length, version 0, sub-records and a closing marker in
// the caller's buffer, then returns the bytes written or -1; the iSCSI one returns 0 when the port
// has no pinned uplink. Each set function checks type, length, version and marker before it reads
// the contents. Addresses pass through kr_ipdb_ip_array_to_struct into the stored-address table,
// while the uplink's device name is kept in the port entry. Numbers are little-endian; only the IP
// address is big-endian.
uint32_t kr_debug_print_kripdb_pod = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kriscsi_pod = KR_DEBUG_DEFAULT;

#define IPDB_ERR(...) KR_LOG(kr_debug_print_kripdb_pod, KR_LVL_LOG, __VA_ARGS__)
#define IPDB_TRACE(...) KR_LOG(kr_debug_print_kripdb_pod, KR_LVL_DEBUG, __VA_ARGS__)
#define ISCSI_ERR(...) KR_LOG(kr_debug_print_kriscsi_pod, KR_LVL_LOG, __VA_ARGS__)
#define ISCSI_TRACE(...) KR_LOG(kr_debug_print_kriscsi_pod, KR_LVL_DEBUG, __VA_ARGS__)

const krpod_prop_reg_t krpod_ipdb_state_prop = {krpod_ipdb_state_set, krpod_ipdb_state_get};
const krpod_prop_reg_t krpod_iscsi_state_prop = {krpod_iscsi_state_set, krpod_iscsi_state_get};

namespace {

// An entry's value is a 4-byte sub-record count and three sub-records of 12 bytes, each an 8-byte
// header and a 4-byte value: 4 + 3 * 12 = 40. Adding a sub-record in krpod_ipdb_state_get changes
// both constants and the entry stride.
constexpr uint32_t ENTRY_VALUE_LEN = 40;
constexpr uint32_t ENTRY_SUB_RECORDS = 3;
// Version, count and closing marker: the least value of an IP database record.
constexpr uint32_t IPDB_EMPTY_LEN = 12;
// Version, sub-record header and closing marker of an iSCSI record.
constexpr uint32_t ISCSI_FRAME = 16;

// An address as the IP database holds it (host order).
void dotted(uint32_t ip, char (&out)[16])
{
    snprintf(out, sizeof out, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

// Stores the words in little-endian order, one after another; the caller must already have checked
// that 4 bytes per word fit at p.
void put_words(uint8_t *p, std::initializer_list<uint32_t> ws)
{
    for (uint32_t w : ws) {
        kr_put_le32(p, w);
        p += 4;
    }
}

// The VLAN recorded for an address learned in bridge domain 'bd': a segment
// or a domain beyond the VLAN range has none.
uint32_t vlan_of_bd(uint32_t bd)
{
    // The range is checked before the lookup because bd comes from a learned entry, and 0 serves
    // as "none" both for the domain and for the VLAN returned.
    if (bd == 0 || bd >= KR_MAX_HWBDS) return 0;
    const kr_bd_t *rec = kr_hwbd_to_bd(bd);
    if (rec == nullptr || rec->bd_type == KR_BD_TYPE_SEGMENT) return 0;
    return kr_word_get(rec->vlan);
}

uint32_t bd_of_vlan(uint32_t vlan)
{
    if (vlan < 1 || vlan > 4094) return 0;
    // A secondary private VLAN is replaced by its primary, since the bridge domain is looked up
    // under the primary. The result is range-checked again because it indexes kr_vlan_hwbd_table.
    uint32_t primary = kr_pvlan_primary(vlan);
    if (primary < 1 || primary > 4094) return 0;
    return kr_word_get(kr_vlan_hwbd_table[primary]);
}

}  // namespace

// ---- IP database record ------------------------------------------------------------------------

int krpod_ipdb_state_get(uint32_t ltl, void *out, uint32_t max)
{
    IPDB_TRACE("kripdb: Received POD get call ltl %d", (int)ltl);
    if (out == nullptr || max == 0) {
        IPDB_ERR("IPDB_INVALID_ARGS kripdb: data is NULL or datalen is zero data %p datalen %u", out, max);
        return -1;
    }
    uint8_t *o = static_cast<uint8_t *>(out);
    // Twelve bytes are what the header write below needs; the full size is checked once the entry
    // count is known.
    if (max < 12) {
        IPDB_ERR("IPDB_PKT_SIZE_ERR kripdb: size more than allowed: %u infra %u ip array %u", max, 16u, 4u);
        return -1;
    }
    // The length stays 0 until the record is complete. If a later check fails, the buffer holds a
    // record that kripdb_set_internal refuses, because 0 is below IPDB_EMPTY_LEN.
    put_words(o, {KRPOD_TYPE_FEATURE_IP_DB, 0, 0});
    if (ltl > KR_MAX_LTL) {
        IPDB_ERR("IPDB_INTERNAL_ERR kripdb: unable to calculate size");
        return -1;
    }
    kr_ipdb_port_row_t &row = kr_ipdb_port_table[ltl];
    // Before the IP database starts there is nothing to write.
    const bool started = kr_ipdb_heap != nullptr;
    // The count is read without the row lock, so it serves only as an upper bound: the buffer is
    // sized for n entries, and the walk below counts what it really writes.
    const uint32_t n = started ? std::atomic_ref<uint8_t>(row.count).load(std::memory_order_relaxed) : 0;
    for (uint32_t i = 0; i < n; i++) IPDB_TRACE("kripdb: %s  sz %d", "kr_ipdb_get_pod_ip_entry_sz", (int)ENTRY_VALUE_LEN);
    // The array is the 4-byte count plus n entries. The other 16 bytes of the record are type,
    // length, version and closing marker, which is why the check below adds 16. With one 48-byte
    // entry, 52 + 16 = 68 bytes are needed.
    const uint32_t array = KR_IPDB_POD_ENTRY_SIZE * n + 4;
    IPDB_TRACE("kripdb: %s  sz %d", "kr_ipdb_get_pod_ip_array_sz", (int)array);
    IPDB_TRACE("kripdb: Num entries in ipdb port table %d len %d", (int)n, (int)array);
    if (array + 16 > max) {
        IPDB_ERR("IPDB_PKT_SIZE_ERR kripdb: size more than allowed: %u infra %u ip array %u", max, 16u, array);
        return -1;
    }
    uint32_t k = 0;
    if (started) vmk_SpinlockWriteLock(row.lock);
    // The list may have changed since the count was read. Stopping at n keeps the writes within
    // the size already checked, and a shorter list simply ends with a smaller k.
    for (const kr_ipdb_port_entry_t *a = row.head; a != nullptr && k < n; a = a->next, k++) {
        uint32_t vlan = vlan_of_bd(a->bd);
        char ip[16];
        dotted(a->ip_addr, ip);
        IPDB_TRACE("kripdb: Writing into POD");
        IPDB_TRACE("kripdb: IP %s vlan %d", ip, (int)vlan);
        // An entry fills 48 bytes, an 8-byte header and a 40-byte value, and the stride has to
        // match that: the reader finds the next entry from the length field, not from the stride.
        uint8_t *e = o + 16 + KR_IPDB_POD_ENTRY_SIZE * k;
        put_words(e, {KR_IPDB_TLV_ENTRY, ENTRY_VALUE_LEN, ENTRY_SUB_RECORDS, KR_IPDB_TLV_IP, 4});
        kr_put_be32(e + 20, a->ip_addr);   // network byte order
        // The VLAN goes before the domain. The reader applies sub-records in order, so for entries
        // written here the recorded domain is the one left in place.
        put_words(e + 24, {KR_IPDB_TLV_VLAN, 4, vlan, KR_IPDB_TLV_BD, 4, a->bd});
    }
    if (started) vmk_SpinlockWriteUnlock(row.lock);
    // From here on k is used and not n, so that count, marker and length describe the entries
    // really written. For k = 1 the value is 48 + 12 = 60, the marker sits at offset 64 and 68
    // bytes are returned.
    const uint32_t value = KR_IPDB_POD_ENTRY_SIZE * k + 12;
    kr_put_le32(o + 12, k);
    kr_put_le32(o + 16 + KR_IPDB_POD_ENTRY_SIZE * k, KRPOD_TYPE_END_MARKER);
    kr_put_le32(o + 4, value);
    IPDB_TRACE("kripdb: Written len %d", (int)(value + 8));
    IPDB_TRACE("kripdb: Size of value field %d", (int)value);
    return (int)(value + 8);
}

int krpod_ipdb_state_set(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len)
{
    IPDB_TRACE("kripdb: Received POD set call ltl %d", (int)ltl);
    return kripdb_set_internal(ltl, rec, len, 0);
}

// Checks the frame of a record and hands its entry array to kr_ipdb_ip_array_to_struct. A nonzero
// show has the entries traced without being stored; krpod_ipdb_state_set passes 0.
int kripdb_set_internal(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len, uint8_t show)
{
    if (rec == nullptr || len == 0) {
        IPDB_ERR("IPDB_INVALID_ARGS kripdb: data is NULL or datalen is zero data %p datalen %u",
                 static_cast<const void *>(rec), len);
        return -1;
    }
    IPDB_TRACE("kripdb: datalen %d", (int)len);
    if (krpod_tlv_type(rec) != KRPOD_TYPE_FEATURE_IP_DB) {
        IPDB_ERR("IPDB_INVALID_ARGS kripdb: POD validation failed. KRPOD_TYPE_FEATURE_IP_DB marker misssing");
        return -1;
    }
    const uint32_t rl = krpod_tlv_len(rec);
    IPDB_TRACE("kripdb: Written len %d", (int)rl);
    if (rl > len) {
        IPDB_ERR("IPDB_PKT_SIZE_ERR kripdb: Length passed by infra is less than written length");
        return -1;
    }
    // The version, the count and the closing marker must all lie in the value.
    if (rl < IPDB_EMPTY_LEN) {
        IPDB_ERR("IPDB_PKT_SIZE_ERR kripdb: Written length %u is shorter than an empty record", rl);
        return -1;
    }
    const uint8_t *b = reinterpret_cast<const uint8_t *>(rec);
    // The version is the first word of the value, just after the 8-byte header, and 0 is the one
    // version accepted.
    if (kr_get_le32(b + 8) != 0) {
        IPDB_ERR("IPDB_INVALID_VERSION kripdb: POD validation failed. KRPOD_TYPE_IP_DB_POD_VERSION marker missing");
        return -1;
    }
    // The value starts at offset 8 and the marker is its last word, so it lies at 8 + rl - 4. A
    // 60-byte value has it at offset 64.
    if (kr_get_le32(b + 4 + rl) != KRPOD_TYPE_END_MARKER) {
        IPDB_ERR("IPDB_INVALID_MARKER kripdb: POD validation failed. KRPOD_TYPE_END_MARKER marker missing");
        return -1;
    }
    // The array begins after the version and ends before the marker, so it is 8 bytes shorter than
    // the value. The earlier minimum of 12 keeps this subtraction from wrapping and leaves at
    // least the count.
    int rc = kr_ipdb_ip_array_to_struct(ltl, b + 12, rl - 8, show);
    if (rc != 0) IPDB_ERR("IPDB_INTERNAL_ERR kripdb: Error in reading POD");
    return rc;
}

int kr_ipdb_ip_array_to_struct(uint32_t ltl, const uint8_t *array, uint32_t size, uint8_t show)
{
    if (array == nullptr || size < 4) return -1;
    const uint32_t count = kr_get_le32(array);
    if (count == 0) return 0;
    // Every entry and sub-record must end before the closing marker.
    uint32_t off = 4;
    for (uint32_t i = 0; i < count; i++) {
        // off never passes size, so size - off cannot wrap. Comparing the length with the space
        // left, instead of adding it to off, keeps a huge length from overflowing. For a 52-byte
        // array the first entry, at 4, may have a value of at most 40 bytes.
        if (size - off < 8 || krpod_tlv_len(reinterpret_cast<const krpod_tlv_t *>(array + off)) > size - off - 8) {
            // The array starts 12 bytes into the record, so adding 12 logs the offset within the
            // record.
            IPDB_ERR("IPDB_INTERNAL_ERR kripdb: Entry %u at %u does not end before the closing marker", i, off + 12);
            return -1;
        }
        const uint8_t *e = array + off;
        const uint32_t etype = kr_get_le32(e);
        const uint32_t elen = kr_get_le32(e + 4);
        const uint32_t eend = off + 8 + elen;
        // Moving on before the type is examined lets the unknown-type branch continue straight to
        // the next entry.
        off = eend;
        if (etype != KR_IPDB_TLV_ENTRY) {
            IPDB_ERR("IPDB_INTERNAL_ERR kripdb: Ignoring unknown TLV type");
            continue;
        }
        // The count must be present before it is read below, and the 4 bytes also keep the first
        // room calculation from going negative.
        if (elen < 4) {
            IPDB_ERR("IPDB_INTERNAL_ERR kripdb: Entry %u has no sub-record count", i);
            return -1;
        }
        kr_ipdb_entry_t entry;
        memset(&entry, 0, sizeof entry);
        entry.ltl = ltl;
        const uint32_t subs = kr_get_le32(e + 8);
        uint32_t s = 12;   // from the entry's start
        for (uint32_t j = 0; j < subs; j++) {
            // The entry ends at 8 + elen, and s never goes beyond that. With elen 40 the room is
            // 36, 24 and 12 bytes for the three sub-records.
            const uint32_t room = 8 + elen - s;
            if (room < 8 || kr_get_le32(e + s + 4) > room - 8) {
                IPDB_ERR("IPDB_INTERNAL_ERR kripdb: Sub-record %u of entry %u does not end within the entry", j, i);
                return -1;
            }
            const uint32_t stype = kr_get_le32(e + s);
            const uint32_t slen = kr_get_le32(e + s + 4);
            const uint8_t *v = e + s + 8;
            s += 8 + slen;
            if (stype != KR_IPDB_TLV_IP && stype != KR_IPDB_TLV_VLAN && stype != KR_IPDB_TLV_BD) {
                IPDB_ERR("IPDB_INTERNAL_ERR kripdb: Ignoring unknown TLV type");
                continue;
            }
            if (slen < 4) {
                IPDB_ERR("IPDB_INTERNAL_ERR kripdb: Sub-record %u of entry %u is too short for its value", j, i);
                return -1;
            }
            if (stype == KR_IPDB_TLV_IP) {
                entry.ip_addr = kr_get_be32(v);
                char ip[16];
                dotted(entry.ip_addr, ip);
                IPDB_TRACE("kripdb: POD IPDB Entry IP Address %s", ip);
            } else if (stype == KR_IPDB_TLV_VLAN) {
                const uint32_t vlan = kr_get_le32(v);
                // A VLAN that has no bridge domain on this host gives 0 here; a domain sub-record
                // that follows replaces it.
                entry.bd = bd_of_vlan(vlan);
                IPDB_TRACE("kripdb: POD VLAN %d BD %d", (int)vlan, (int)entry.bd);
            } else {
                entry.bd = kr_get_le32(v);
                IPDB_TRACE("kripdb: POD BD %d", (int)entry.bd);
            }
        }
        IPDB_TRACE("kripdb: POD IPDB Entry");
        kr_ipdb_print_table_entry(&entry);
        // Entries are stored as they are read. If a later entry is malformed the function returns
        // -1, but those before it stay in the table.
        if (!show) kr_ipdb_add_to_port_pod_table(&entry);
    }
    return 0;
}

// ---- iSCSI record --------------------------------------------------------------------------------

int krpod_iscsi_state_get(uint32_t ltl, void *out, uint32_t max)
{
    if (out == nullptr || max == 0) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: data is NULL or datalen is zero data %p datalen %u", out, max);
        return -1;
    }
    // A return of 0 means there is no record to write, which differs from -1: a port without
    // pinning is a normal case.
    if (kr_is_port_veth_pinning_allowed_and_configured(ltl) == 0) {
        ISCSI_TRACE("kriscsi_pod: pod_get on ltl %d, not iscsi pinned", (int)ltl);
        return 0;
    }
    ISCSI_TRACE("kriscsi_pod: Received POD get call ltl %d, len %d", (int)ltl, (int)max);
    const kr_port_entry_t *veth = kr_get_valid_port_entry(ltl);
    const uint32_t uplink = veth != nullptr ? veth->pinned_phys_ltl : 0;
    // Port number 0 stands for "not pinned", and a port without a valid entry takes the same path.
    if (uplink == 0) {
        ISCSI_TRACE("kriscsi_pod: vmknic %d, unable to get pinned ltl", (int)ltl);
        return 0;
    }
    const kr_port_entry_t *phys = kr_get_valid_port_entry(uplink);
    if (phys == nullptr) {
        ISCSI_TRACE("kriscsi_pod: vmknic %d , pinned ltl %d port entry NULL", (int)ltl, (int)uplink);
        return -1;
    }
    char name[KR_ISCSI_POD_NAME_MAX];
    memset(name, 0, sizeof name);
    void *device = kr_get_port_platform_device(uplink);
    if (device == nullptr || kr_platform_get_dev_name(device, name, sizeof name) != 0) {
        ISCSI_TRACE("kriscsi_pod: vmknic %d , pinned ltl %d dev name NULL", (int)ltl, (int)uplink);
        return -1;
    }
    // The strlen below needs a terminator, even if the platform filled the whole buffer.
    name[sizeof name - 1] = 0;
    // The length with its terminator is rounded up to a multiple of 4, so the marker stays
    // aligned. A 6-character name gives (6 + 4) & ~3 = 8 bytes, an 8-character name gives 12.
    const uint32_t n = (uint32_t)(strlen(name) + 1 + 3) & ~3u;
    ISCSI_TRACE("kriscsi_pod: vmknic %d, pinned ltl %d, device %s, tlv_length %d", (int)ltl, (int)uplink, name,
                (int)(n + 16));
    if (max < n + 24) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR krisci_pod: datalen %d podlen %d not enough space", (int)max, (int)(n + 24));
        return -1;
    }
    uint8_t *o = static_cast<uint8_t *>(out);
    // Clearing first supplies the name's terminator and padding, as the copy below brings only the
    // characters.
    memset(o, 0, n + 24);
    // The value length is n + 16: version, sub-record header, name and marker. For n = 8 that is
    // 24, the marker lies at offset 28 and the record takes 32 bytes.
    put_words(o, {KRPOD_TYPE_FEATURE_ISCSI, n + 16, 0, KR_ISCSI_TLV_UPLINK, n});
    memcpy(o + 20, name, strnlen(name, n - 1));
    kr_put_le32(o + 20 + n, KRPOD_TYPE_END_MARKER);
    ISCSI_TRACE("kriscsi_pod: Bytes written %d", (int)(n + 24));
    return (int)(n + 24);
}

int krpod_iscsi_state_set(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len)
{
    if (rec == nullptr || len == 0) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: data is NULL or datalen is zero data %p datalen %u",
                  static_cast<const void *>(rec), len);
        return -1;
    }
    ISCSI_TRACE("kriscsi_pod: Received POD set call ltl %d, datalen %d", (int)ltl, (int)len);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(rec);
    if (krpod_tlv_type(rec) != KRPOD_TYPE_FEATURE_ISCSI) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: POD validation failed. Incorrect KRPOD_TYPE_FEATURE_ISCSI %d",
                  (int)krpod_tlv_type(rec));
        return -1;
    }
    const uint32_t rl = krpod_tlv_len(rec);
    if (rl > len) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: POD length %d less than written length %d", (int)len, (int)rl);
        return -1;
    }
    // The version, the sub-record header and the marker lie within the value.
    if (rl < ISCSI_FRAME) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: POD length %d is shorter than an empty record", (int)rl);
        return -1;
    }
    if (kr_get_le32(b + 4 + rl) != KRPOD_TYPE_END_MARKER) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: POD validation failed. Incorrect KRPOD_TYPE_END_MARKER %d",
                  (int)kr_get_le32(b + 4 + rl));
        return -1;
    }
    if (kr_get_le32(b + 8) != 0) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: POD validation failed. Incorrect KRPOD_TYPE_ISCSI_POD_VERSION %d",
                  (int)kr_get_le32(b + 8));
        return -1;
    }
    if (kr_get_le32(b + 12) != KR_ISCSI_TLV_UPLINK) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: POD validation failed. Incorrect KR_ISCSI_TLV_UPLINK %d",
                  (int)kr_get_le32(b + 12));
        return -1;
    }
    // The port entry is looked up only after the frame has been accepted, and nothing in it
    // changes until the name length has passed too.
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: Unable to get veth entry");
        return -1;
    }
    const uint32_t n = kr_get_le32(b + 16);
    // The name must also end before the closing marker.
    if (n < 1 || n > KR_ISCSI_POD_NAME_MAX || n > rl - ISCSI_FRAME) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR kriscsi_pod: Invalid length for phy port platform device name %d", (int)n);
        return -1;
    }
    // The old name is wiped so that no tail of it remains behind a shorter one. stored_dev must
    // hold at least KR_ISCSI_POD_NAME_MAX bytes, the largest n accepted above.
    memset(entry->stored_dev, 0, sizeof entry->stored_dev);
    memcpy(entry->stored_dev, b + 20, n);
    // The record need not carry a terminator: the last byte is forced to zero, and a name that
    // fills all n bytes loses its last character.
    entry->stored_dev[n - 1] = 0;
    entry->stored_source = 1;
    ISCSI_TRACE("kriscsi_pod: Storing phy device %s for vmk port %d", entry->stored_dev, (int)ltl);
    return 0;
}
