// The VXLAN record of a virtual port's state property: the card and tunnel
// endpoints of the host a multi-MAC port leaves, so that the host it comes
// to can have the old host's endpoints clean the port's MAC addresses.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krbd_multimac.h"
#include "krcard.h"
#include "krheap.h"
#include "krlog.h"
#include "krpod_features.h"
#include "krpod_neighbours.h"
#include "krporttable.h"

// Writes the host's tunnel endpoint addresses and card number into a port's record, and on set
// compares the recorded card with the local one. If they differ, the port has come from another
// host, and the old host's endpoints are kept in the record that multi_mac_clean of the port entry
// points to. A set runs from krpod_vxlan_state_set through krvxlan_set_internal, which checks the
// frame, to kr_vxlan_to_struct, which reads the sub-records. The operations at the end run the
// same code on one shared buffer, so a get has to fill it before a set or show can use it.
uint32_t kr_debug_print_krvxlan_pod = KR_DEBUG_DEFAULT;

#define VX_ERR(...) KR_LOG(kr_debug_print_krvxlan_pod, KR_LVL_LOG, __VA_ARGS__)
#define VX_TRACE(...) KR_LOG(kr_debug_print_krvxlan_pod, KR_LVL_DEBUG, __VA_ARGS__)

const krpod_prop_reg_t krpod_vxlan_state_prop = {krpod_vxlan_state_set, krpod_vxlan_state_get};

uint8_t kr_vxlan_pod_data[KR_VXLAN_POD_DATA_SIZE];
int kr_vxlan_pod_last_written_len;

// Both sides must agree on four addresses: the reader bounds its copies by KR_VXLAN_POD_MAX_VTEPS
// while it fills arrays of the previous-host record's type.
static_assert(sizeof(kr_multi_mac_vmotion_rec_t) == 24 && KR_MM_MAX_VTEPS == KR_VXLAN_POD_MAX_VTEPS,
              "the previous-host record holds the record's four addresses");

namespace {

// Version, sub-record count and closing marker.
constexpr uint32_t VXLAN_EMPTY_LEN = 12;

void dotted_host(uint32_t ip_host, char (&out)[16])
{
    snprintf(out, sizeof out, "%u.%u.%u.%u", ip_host >> 24, (ip_host >> 16) & 0xFF, (ip_host >> 8) & 0xFF, ip_host & 0xFF);
}

// Fetches this host's card number as a little-endian word. On false, *card is left as it was, so
// callers must test the result.
bool card_number(uint32_t *card)
{
    uint8_t buf[4];
    if (kr_get_card_number(0, buf) != 0) return false;
    *card = kr_get_le32(buf);
    return true;
}

}  // namespace

int krpod_vxlan_state_get(uint32_t ltl, void *out, uint32_t max)
{
    const char *fn = "krpod_vxlan_state_get";
    VX_TRACE("krvxlan: Received POD get call ltl %d datatlen %d ", (int)ltl, (int)max);
    if (out == nullptr || max == 0) {
        VX_ERR("VXLANPOD_INVALID_ARGS %s data is NULL or datalen is zero data %p datalen %u", fn, out, max);
        return -1;
    }
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Unable to retrieve port entry for ltl %d", fn, (int)ltl);
        return -1;
    }
    // Ports without the multi-MAC capability return 0, meaning no record and no error.
    if (!e->multi_mac_capable) {
        VX_TRACE("No multi mac capability configured. Not storing in POD");
        return 0;
    }
    // Either a mapping flag or a segment id is enough to write the record; the port is skipped
    // only when both are zero.
    if (e->vlan_vxlan_flag == 0 && e->seg_id == 0) {
        VX_TRACE("No VXLAN - VLAN Mapping configured ");
        return 0;
    }
    if (max <= 16) {
        VX_ERR("VXLANPOD_SIZE_ERR %s Not enough size to write details to POD %d", fn, (int)max);
        return -1;
    }
    uint32_t vteps[KR_VXLAN_POD_MAX_VTEPS];
    uint32_t c = 0;
    if (kr_get_l2lisp_vteps(vteps, &c) != 0) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Unable to retrieve vteps", fn);
        return -1;
    }
    // The clamp bounds the size calculation and the loop that reads vteps to the four slots of the
    // array.
    if (c > KR_VXLAN_POD_MAX_VTEPS) c = KR_VXLAN_POD_MAX_VTEPS;
    uint8_t *o = static_cast<uint8_t *>(out);
    kr_put_le32(o, KRPOD_TYPE_FEATURE_VXLAN);
    // The length stays 0 until everything is written, so a record abandoned by one of the failures
    // below is refused on set as shorter than VXLAN_EMPTY_LEN.
    kr_put_le32(o + 4, 0);
    kr_put_le32(o + 8, 0);
    // This counts the sub-record count (4), the endpoint count (12), the address list (8 + 4c) and
    // the slot (12). The 16 bytes added in the check are type, length, version and marker. Two
    // endpoints give 44 + 16 = 60 bytes.
    const uint32_t s = 4 * c + 36;
    VX_TRACE("krvxlanagent: %s  sz %d", "kr_vxlan_get_pod_array_sz", (int)s);
    if (s + 16 > max) {
        VX_ERR("VXLANPOD_SIZE_ERR %s size more than allowed: %u buffer len %u overhead %u data len", fn, max, 16u, s);
        return -1;
    }
    uint32_t card = 0;
    if (!card_number(&card)) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Unable to retrieve RIX card number", "kr_vxlan_to_tlv");
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Error in copying POD!!", fn);
        return -1;
    }
    // Three sub-records follow: endpoint count, endpoint list and slot. The list is the only one
    // of variable length, so everything after it is placed relative to 4 * c.
    kr_put_le32(o + 12, 3);
    kr_put_le32(o + 16, KR_VXLAN_TLV_NUM_VTEPS);
    kr_put_le32(o + 20, 4);
    kr_put_le32(o + 24, c);
    kr_put_le32(o + 28, KR_VXLAN_TLV_VTEPS);
    kr_put_le32(o + 32, 4 * c);
    // The record keeps the addresses in network byte order.
    for (uint32_t k = 0; k < c; k++) kr_put_be32(o + 36 + 4 * k, vteps[k]);
    uint8_t *t = o + 36 + 4 * c;
    kr_put_le32(t, KR_VXLAN_TLV_SLOT);
    kr_put_le32(t + 4, 4);
    kr_put_le32(t + 8, card);
    kr_put_le32(t + 12, KRPOD_TYPE_END_MARKER);
    // The value excludes the 8-byte header. For two endpoints it is 52, the marker is at offset 56
    // and 60 bytes are returned.
    kr_put_le32(o + 4, 4 * c + 44);
    VX_TRACE("krvxlan: Written len %d", (int)(4 * c + 52));
    VX_TRACE("krvxlan: Size of value field %d", (int)(4 * c + 44));
    return (int)(4 * c + 52);
}

int krpod_vxlan_state_set(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len)
{
    VX_TRACE("krvxlan: Received POD set call ltl %d", (int)ltl);
    return krvxlan_set_internal(ltl, rec, len, 0);
}

// Checks the port and the record's frame before any sub-record is read. show = 1 makes
// kr_vxlan_to_struct trace the endpoints it has read; the set path passes 0.
int krvxlan_set_internal(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len, uint32_t show)
{
    const char *fn = "krvxlan_set_internal";
    if (rec == nullptr || len == 0) {
        VX_ERR("VXLANPOD_INVALID_ARGS %s data is NULL or datalen is zero data %p datalen %u", fn,
               static_cast<const void *>(rec), len);
        return -1;
    }
    if (kr_get_valid_port_entry(ltl) == nullptr) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Failed to get port entry for LTL %d", fn, (int)ltl);
        return -1;
    }
    VX_TRACE("krvxlan: datalen %d", (int)len);
    if (krpod_tlv_type(rec) != KRPOD_TYPE_FEATURE_VXLAN) {
        VX_ERR("VXLANPOD_INVALID_ARGS %s POD validation failed. KRPOD_TYPE_FEATURE_VXLAN marker misssing", fn);
        return -1;
    }
    const uint32_t rl = krpod_tlv_len(rec);
    VX_TRACE("krvxlan: Written len %d", (int)rl);
    if (rl > len) {
        VX_ERR("VXLANPOD_SIZE_ERR %s Length passed by infra is less than written length", fn);
        return -1;
    }
    // The minimum also keeps rl - 8, passed on below, from wrapping: at 12 it leaves exactly the
    // 4-byte sub-record count.
    if (rl < VXLAN_EMPTY_LEN) {
        VX_ERR("VXLANPOD_SIZE_ERR %s Written length %u is shorter than an empty record", fn, rl);
        return -1;
    }
    const uint8_t *b = reinterpret_cast<const uint8_t *>(rec);
    if (kr_get_le32(b + 8) != 0) {
        VX_ERR("VXLANPOD_INVALID_VERSION %s POD validation failed. KRPOD_TYPE_VXLAN_POD_VERSION marker missing", fn);
        return -1;
    }
    // The marker is the last word of the value, which starts at offset 8: for a value of 52 it
    // lies at 56.
    if (kr_get_le32(b + 4 + rl) != KRPOD_TYPE_END_MARKER) {
        VX_ERR("VXLANPOD_INVALID_MARKER %s POD validation failed. KRPOD_TYPE_END_MARKER marker missing", fn);
        return -1;
    }
    int rc = kr_vxlan_to_struct(ltl, b + 12, rl - 8, show);
    if (rc != 0) VX_ERR("VXLANPOD_INTERNAL_ERR %s Error in reading POD", fn);
    return rc;
}

int kr_vxlan_to_struct(uint32_t ltl, const uint8_t *array, uint32_t size, uint32_t show)
{
    const char *fn = "kr_vxlan_to_struct";
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (array == nullptr || size < 4 || e == nullptr) return -1;
    // Sub-records are gathered in a zeroed local copy, so a malformed record returns before the
    // port entry is touched. Values that the record leaves out read as 0.
    kr_multi_mac_vmotion_rec_t work;
    memset(&work, 0, sizeof work);
    const uint32_t subs = kr_get_le32(array);
    VX_TRACE("num_tlvs %d ", (int)subs);
    uint32_t off = 4;
    for (uint32_t i = 0; i < subs; i++) {
        // off stays at or below size, so the subtractions do not wrap, and a huge length is caught
        // by comparing it with the space left. The message adds 12 to give the offset within the
        // whole record.
        if (size - off < 8 || kr_get_le32(array + off + 4) > size - off - 8) {
            VX_ERR("VXLANPOD_INTERNAL_ERR %s Sub-record %u at %u does not end before the closing marker", fn, i,
                   off + 12);
            return -1;
        }
        const uint32_t type = kr_get_le32(array + off);
        const uint32_t slen = kr_get_le32(array + off + 4);
        const uint8_t *v = array + off + 8;
        // The step is taken before the type is tested, so an unknown sub-record is logged and
        // passed over by its length.
        off += 8 + slen;
        if (type == KR_VXLAN_TLV_VTEPS) {
            // Four slots: a record that claims more is not this system's.
            if (slen / 4 > KR_VXLAN_POD_MAX_VTEPS) {
                VX_ERR("VXLANPOD_INTERNAL_ERR %s %u VTEP addresses are more than %u", fn, slen / 4,
                       KR_VXLAN_POD_MAX_VTEPS);
                return -1;
            }
            for (uint32_t k = 0; k < slen / 4; k++) {
                work.vtep_ip[k] = kr_get_be32(v + 4 * k);
                char ip[16];
                dotted_host(work.vtep_ip[k], ip);
                VX_TRACE("krvxlan: POD VTEP IP %d %s", (int)k, ip);
            }
        } else if (type == KR_VXLAN_TLV_NUM_VTEPS || type == KR_VXLAN_TLV_SLOT) {
            if (slen < 4) {
                VX_ERR("VXLANPOD_INTERNAL_ERR %s Sub-record %u is too short for its value", fn, i);
                return -1;
            }
            const uint32_t w = kr_get_le32(v);
            if (type == KR_VXLAN_TLV_NUM_VTEPS) {
                // The count comes from its own sub-record and not from the length of the list. It
                // needs its own limit because the loops below index vtep_ip with it; slots the
                // list did not fill read as 0.
                if (w > KR_VXLAN_POD_MAX_VTEPS) {
                    VX_ERR("VXLANPOD_INTERNAL_ERR %s VTEP count %u is more than %u", fn, w, KR_VXLAN_POD_MAX_VTEPS);
                    return -1;
                }
                work.vtep_count = w;
                VX_TRACE("krvxlan: POD Num Vteps %d", (int)w);
            } else {
                work.module = w;
                VX_TRACE("krvxlan: POD Slot number %d", (int)w);
            }
        } else {
            VX_ERR("VXLANPOD_INTERNAL_ERR %s Ignoring unknown TLV type", fn);
        }
    }
    uint32_t card = 0;
    if (!card_number(&card)) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Unable to retrieve RIX card number", fn);
        return -1;
    }
    // An equal card number means the port has not changed hosts, and the previous-host record
    // stays as it is.
    if (work.module != card) {
        VX_TRACE("Slot value in vxlan POD is different from current RIX. Henceltl has vMotioned from slot %d to slot %d ",
                 (int)work.module, (int)card);
        // The port entry owns this record. It is allocated at the first move and overwritten by
        // later ones, so a port that moves repeatedly does not gather allocations.
        auto *prev = static_cast<kr_multi_mac_vmotion_rec_t *>(e->multi_mac_clean);
        if (prev == nullptr) {
            prev = static_cast<kr_multi_mac_vmotion_rec_t *>(kr_heap_alloc(kr_datapath_heap, sizeof *prev));
            if (prev == nullptr) {
                VX_ERR("VXLANPOD_NO_MEMORY %s Unable to allocate memory for POD; not enough memory.", fn);
                return -1;
            }
            memset(prev, 0, sizeof *prev);
            e->multi_mac_clean = prev;
        }
        prev->vtep_count = work.vtep_count;
        prev->module = work.module;
        // Only vtep_count slots are copied. When the record is reused, slots beyond the count may
        // hold older addresses, so readers must go by the count.
        for (uint32_t k = 0; k < work.vtep_count; k++) prev->vtep_ip[k] = work.vtep_ip[k];
    }
    if (show == 1) {
        VX_TRACE("Num of vteps %d ", (int)work.vtep_count);
        VX_TRACE("Slot Number %d ", (int)work.module);
        for (uint32_t k = 0; k < work.vtep_count; k++) {
            char ip[16];
            dotted_host(work.vtep_ip[k], ip);
            VX_TRACE("VTEP IP %d %s", (int)k, ip);
        }
    }
    return 0;
}

// ---- Operations 736 to 738 -----------------------------------------------------------------------

static const krpod_tlv_t *vxlan_pod_rec() { return reinterpret_cast<const krpod_tlv_t *>(kr_vxlan_pod_data); }
// A failed get leaves a negative length and a skipped one leaves 0. Both become 0 here, which
// krvxlan_set_internal refuses as an empty argument.
static uint32_t vxlan_pod_len() { return kr_vxlan_pod_last_written_len > 0 ? (uint32_t)kr_vxlan_pod_last_written_len : 0; }

// Fills the shared buffer and notes the byte count for the set and show operations. The result is
// kept only in kr_vxlan_pod_last_written_len, since the operation itself returns 0 in each case.
int kr_vxlan_pod_get(uint32_t ltl)
{
    kr_vxlan_pod_last_written_len = krpod_vxlan_state_get(ltl, kr_vxlan_pod_data, KR_VXLAN_POD_DATA_SIZE);
    return 0;
}

// Applies the buffer of the last get to the given port, which may be a different one. A failure is
// logged, not returned.
int kr_vxlan_pod_set(uint32_t ltl)
{
    if (krpod_vxlan_state_set(ltl, vxlan_pod_rec(), vxlan_pod_len()) != 0)
        VX_ERR("VXLANPOD_INTERNAL_ERR %s krvxlan_config_set returned error", "kr_vxlan_pod_set");
    return 0;
}

int kr_vxlan_pod_show(uint32_t ltl)
{
    if (krvxlan_set_internal(ltl, vxlan_pod_rec(), vxlan_pod_len(), 1) != 0)
        VX_ERR("VXLANPOD_INTERNAL_ERR %s kr_vxlan_pod_show returned error", "kr_vxlan_pod_show");
    return 0;
}
