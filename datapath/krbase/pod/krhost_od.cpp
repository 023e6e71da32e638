// The host's opaque data: the feature table, the building of the host
// configuration text from the features' records and the parse of a stored
// text back into them, the validator, the infrastructure feature and the
// uplinks' port-channel feature.
#include "krhost_od.h"

#include <cctype>
#include <cstring>

#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "kr_platform.h"
#include "krbase64.h"
#include "krbd.h"
#include "krlacp.h"
#include "krlog.h"

// Turns feature configuration into one Base64 text and back. Each record is a type word, a length
// word, the value and an 8-byte end marker, and the feature records sit one after another inside
// an outer global record. A build asks each registered getter to append its record to the build
// area, then pads, validates and encodes the whole; a parse decodes, validates and hands each
// record to the setter registered under its type. Registration must come before either, and a
// build also needs its area set. Both directions hold the host lock throughout, because the build
// and decode areas are shared.
uint32_t kr_debug_print_krhostdata = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krlacp_hostdata = KR_DEBUG_DEFAULT;
// While this is null the lock helpers do nothing, so code that runs before creation or after
// destruction goes on without mutual exclusion.
vmk_Lock kr_host_od_lock = nullptr;

#define HOD_TRACE(...) KR_LOG(kr_debug_print_krhostdata, KR_LVL_DEBUG, __VA_ARGS__)
#define HOD_ERR(...) KR_LOG(kr_debug_print_krhostdata, KR_LVL_LOG, __VA_ARGS__)
#define HL_ERR(...) KR_LOG(kr_debug_print_krlacp_hostdata, KR_LVL_LOG, __VA_ARGS__)
#define HL_TRACE(...) KR_LOG(kr_debug_print_krlacp_hostdata, KR_LVL_DEBUG, __VA_ARGS__)
#define HL_INFO(...) KR_LOG(kr_debug_print_krlacp_hostdata, KR_LVL_INFO, __VA_ARGS__)

// The setter comes first and the getter second, in the order the registry reads them.
const kr_host_od_prop_reg_t kr_host_od_infra_config_prop = {kr_host_od_infra_config_set, kr_host_od_infra_config_get};
const kr_host_od_prop_reg_t kr_host_od_lacp_config_prop = {kr_host_od_lacp_config_set, kr_host_od_lacp_config_get};

namespace {

// Indexed directly by the record type, so slot 0 stays unused. A slot with a null getter is
// skipped when building, and one with a null setter makes a parse of that type fail.
kr_host_od_prop_reg_t registry[KR_HOST_OD_FEATURES + 1];
// Memory supplied from outside; nothing here allocates or frees it. A build fails while it is
// null.
uint8_t *build_area = nullptr;
// One static buffer for all parses, so its contents are valid only while the host lock is held.
uint8_t decode_area[KR_HOST_OD_AREA_SIZE];

// Outer header and outer end marker of a blob.
constexpr uint32_t BLOB_FRAME = 16;
// The answer of kr_get_dv_port_id that is treated here as "this LTL has no port".
constexpr uint32_t NO_PORT_ID = 0xFFFFFFFF;

const kr_host_od_tlv_t *tlv_at(const uint8_t *p) { return reinterpret_cast<const kr_host_od_tlv_t *>(p); }

// Scoped hold of the host lock, which lets the many early returns of the build and the parse
// release it without code of their own.
struct od_lock {
    od_lock()
    {
        if (kr_host_od_lock != nullptr) vmk_SpinlockLock(kr_host_od_lock);
    }
    ~od_lock()
    {
        if (kr_host_od_lock != nullptr) vmk_SpinlockUnlock(kr_host_od_lock);
    }
};

// The same null-tolerant locking for the LACP table. Where both are needed the host lock is
// already held and this one is taken inside it; the reverse order could deadlock.
void lacp_lock()
{
    if (kr_lacp_config_table_lock != nullptr) vmk_SpinlockLock(kr_lacp_config_table_lock);
}
void lacp_unlock()
{
    if (kr_lacp_config_table_lock != nullptr) vmk_SpinlockUnlock(kr_lacp_config_table_lock);
}

// The cast matters: isalnum is undefined for negative values, which a plain char above 127 may
// give. The padding sign counts as Base64 so that stripping the tail does not cut it off.
bool b64_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; }

// Stores little-endian words one after another, so the stored form does not depend on the host.
// There is no bound here: the caller must have 4 bytes free for each word.
void put_words(uint8_t *p, std::initializer_list<uint32_t> ws)
{
    for (uint32_t w : ws) {
        kr_put_le32(p, w);
        p += 4;
    }
}

}  // namespace

// ---- Lock, area, registry ---------------------------------------------------------------------------

int kr_host_od_lock_init(void)
{
    // Below the LACP table lock, which the port-channel feature takes inside it.
    if (kr_bd_lock_create(&kr_host_od_lock, "kr_host_od_lock_init", VMK_SPINLOCK, 1) != 0) {
        // Back to null after a failed creation, so the helpers and the destructor function do not
        // touch a lock that does not exist.
        kr_host_od_lock = nullptr;
        HOD_ERR("HOSTDATA_INTERNAL_ERR %s: Failed to create the host opaque-data lock", __func__);
        return -1;
    }
    return 0;
}

// Nobody may hold or be waiting for the lock at this point. Clearing the pointer also makes a
// second call harmless.
void kr_host_od_lock_exit(void)
{
    if (kr_host_od_lock != nullptr) vmk_SpinlockDestroy(kr_host_od_lock);
    kr_host_od_lock = nullptr;
}

// The area must hold at least KR_HOST_OD_AREA_SIZE bytes, since a build clears that much, and must
// outlive its use here. Taking the lock keeps the pointer from changing under a running build.
void kr_host_od_set_prop_buf_ptrs(void *area)
{
    od_lock hold;
    build_area = static_cast<uint8_t *>(area);
}

// Copies the handler pair, so the caller's structure need not stay alive. A slot counts as taken
// once either handler is set, and a second registration is refused, not merged.
int kr_host_od_register_feature(uint32_t feature, const kr_host_od_prop_reg_t *reg)
{
    const char *fn = "kr_host_od_register_feature";
    if (feature < 1 || feature > KR_HOST_OD_FEATURES || reg == nullptr) {
        HOD_TRACE("%s: Bad parameters: feature=%d prop=%d prop_reg=%p", fn, (int)feature, 0,
                  static_cast<const void *>(reg));
        return -1;
    }
    if (registry[feature].set != nullptr || registry[feature].get != nullptr) {
        HOD_TRACE("%s: Feature %d is already registered.", fn, (int)feature);
        return -1;
    }
    registry[feature] = *reg;
    return 0;
}

// Emptying the table first lets this run again, as otherwise the second run would meet the
// already-registered refusal for both features.
int kr_host_od_register_features(void)
{
    for (kr_host_od_prop_reg_t &r : registry) r = {nullptr, nullptr};
    kr_host_od_register_feature(1, &kr_host_od_infra_config_prop);
    return kr_host_od_register_feature(2, &kr_host_od_lacp_config_prop);
}

// ---- Validation ---------------------------------------------------------------------------------------

int kr_host_od_validate_data(const kr_host_od_tlv_t *rec, uint32_t expected_type, uint32_t max)
{
    const char *fn = "kr_host_od_validate_data";
    // The 8 header bytes are read before any check, so the caller must guarantee that they exist.
    const uint32_t type = krpod_tlv_type(rec), len = krpod_tlv_len(rec);
    if (type != expected_type) {
        HOD_TRACE("%s: prop %d: Expected type %d but found %d", fn, 0, (int)expected_type, (int)type);
        return -1;
    }
    // This must precede the marker read below, because the length decides where that read lands.
    // Callers pass a limit that leaves out the header and the marker, 16 bytes in all, so an
    // accepted length keeps both within the buffer.
    if (len > max) {
        HOD_TRACE("%s: prop %d: len %d exceeds max_len %d", fn, 0, (int)len, (int)max);
        return -1;
    }
    if (len % 4 != 0) {
        HOD_TRACE("%s: prop %d: len %u is not a multiple of %u", fn, 0, len, 4u);
        return -1;
    }
    // The marker starts right behind the value: a length of 12 puts it at offset 20 and the record
    // ends at 28.
    const uint8_t *end = reinterpret_cast<const uint8_t *>(rec) + 8 + len;
    HOD_TRACE("%s: start=%p len=%d endMarkerPtr=%p endMkr=0x%08X", fn, static_cast<const void *>(rec), (int)len,
              static_cast<const void *>(end), kr_get_le32(end));
    if (kr_get_le32(end) != KRPOD_TYPE_END_MARKER) {
        HOD_TRACE("%s: prop %d: Did not find end marker for type %d", fn, 0, (int)expected_type);
        return -1;
    }
    const uint32_t pad = kr_get_le32(end + 4);
    // The outer marker uses its length word for the count of zero bytes that follow it, 0 to 2, to
    // round the blob up for Base64. Feature records have no such padding and must carry 0.
    if (expected_type == KR_HOST_OD_TYPE_GLOBAL ? pad > 2 : pad != 0) {
        if (expected_type == KR_HOST_OD_TYPE_GLOBAL)
            HOD_TRACE("%s: prop %d: End marker length for type %d is not 0, 1 or 2.", fn, 0, (int)expected_type);
        else
            HOD_TRACE("%s: prop %d: End marker length for type %d is not 0", fn, 0, (int)expected_type);
        return -1;
    }
    HOD_TRACE("%s: Prop %d, type %d with end marker validated", fn, 0, (int)expected_type);
    return 0;
}

// ---- Building -------------------------------------------------------------------------------------------

int kr_host_od_config_get(char *data, uint32_t datalen)
{
    // The trace lines carry this name and not the function's own, which matters when searching a
    // log.
    const char *fn = "kr_host_od_prop_get";
    if (data == nullptr || datalen == 0) {
        HOD_TRACE("%s: prop %d: Bad data %p or datalen %d", fn, 0, static_cast<void *>(data), (int)datalen);
        return -1;
    }
    // Held across the getters, so a getter must not call back into a build, a parse or anything
    // else that takes this lock.
    od_lock hold;
    if (build_area == nullptr) {
        HOD_ERR("HOSTDATA_INTERNAL_ERR %s: prop %d: No build area", fn, 0);
        return -1;
    }
    // Clearing also supplies the zero padding bytes behind the outer marker, which are encoded but
    // not written explicitly.
    memset(build_area, 0, KR_HOST_OD_AREA_SIZE);
    kr_put_le32(build_area, KR_HOST_OD_TYPE_GLOBAL);
    uint8_t *w = build_area + 8;
    // Two counts run side by side: room is what remains of the caller's buffer, and len is the
    // outer value's length so far.
    uint32_t room = datalen, len = 0;
    for (uint32_t f = 1; f <= KR_HOST_OD_FEATURES; f++) {
        if (registry[f].get == nullptr) continue;
        // Never more than the build area still holds before its outer end marker.
        uint32_t area_room = KR_HOST_OD_AREA_SIZE - BLOB_FRAME - len;
        // The smallest of three limits is offered: the caller's remaining buffer, the maximum per
        // feature and what the build area still holds.
        uint32_t offer = room < KR_HOST_OD_FEATURE_MAX ? room : KR_HOST_OD_FEATURE_MAX;
        if (offer > area_room) offer = area_room;
        // The getter writes a complete record, header and end marker included, and returns its
        // full size, so the next feature can start right at w + n.
        int n = registry[f].get(w, offer);
        HOD_TRACE("%s: prop %d: Feature %d returned %d", fn, 0, (int)f, n);
        if (n < 0) {
            HOD_TRACE("%s: prop %d: Feature %d returned failure.", fn, 0, (int)f);
            return -1;
        }
        // Checked against the area and not the offer, since a getter may write more than it was
        // offered, as the infrastructure one can. Such an excess is caught by the size check
        // before encoding.
        if (n % 4 != 0 || (uint32_t)n > area_room) {
            HOD_TRACE("%s: prop %d: Feature %d wrote %d bytes, not a multiple of 4.", fn, 0, (int)f, n);
            return -1;
        }
        HOD_TRACE("%s: prop %d: Feature %d wrote %d bytes", fn, 0, (int)f, n);
        w += n;
        // Stops at 0 instead of wrapping around. With room at 0 the size check before encoding
        // fails for any blob.
        room = (uint32_t)n < room ? room - (uint32_t)n : 0;
        len += (uint32_t)n;
    }
    kr_put_le32(build_area + 4, len);
    // Rounds the blob up to a multiple of 3, so that its Base64 text ends without padding signs.
    // With 28 infrastructure bytes and 40 port-channel bytes, 16 + 68 = 84 needs no padding; with
    // the 28 bytes alone, 44 needs 1 and the blob becomes 45.
    const uint32_t pad = (BLOB_FRAME + len) % 3 == 0 ? 0 : 3 - (BLOB_FRAME + len) % 3;
    put_words(build_area + 8 + len, {KRPOD_TYPE_END_MARKER, pad});
    const uint32_t blob = BLOB_FRAME + len + pad;
    HOD_TRACE("%s: prop %d: startPtr=%p globalLenPtr=%p writePtr=%p len=%d", fn, 0, static_cast<void *>(build_area),
              static_cast<void *>(build_area + 4), static_cast<void *>(w), (int)len);
    // The whole buffer: the stored property is the text and zero bytes after it.
    memset(data, 0, datalen);
    // Failures from here on leave the caller's buffer all zero; earlier ones leave it untouched.
    if (kr_host_od_validate_data(tlv_at(build_area), KR_HOST_OD_TYPE_GLOBAL, KR_HOST_OD_AREA_SIZE - BLOB_FRAME) != 0) {
        HOD_TRACE("%s: prop %d: Validation failed.", fn, 0);
        return -1;
    }
    // The encoded size is compared with room, which is datalen less the feature bytes. For a blob
    // of 84 bytes with 68 feature bytes the text is 112 characters, the estimate is 344 / 3 = 114,
    // and datalen must be at least 183 to pass. Passing therefore also leaves zero bytes behind
    // the text.
    if ((4 * blob + 8) / 3 >= room) {
        HOD_TRACE("%s: prop %d: len %d will exceed datalen %d after Base64 encoding.", fn, 0, (int)blob, (int)room);
        return -1;
    }
    int e = kr_base64_encode(data, build_area, (int)blob);
    HOD_TRACE("%s: prop %d: len=%d encoded-len=%d", fn, 0, (int)blob, e);
    return 0;
}

// ---- Parsing ---------------------------------------------------------------------------------------------

int kr_process_host_data(uint32_t prop, const char *data, uint32_t datalen)
{
    const char *fn = "kr_process_host_data";
    HOD_TRACE("%s: called for Host prop %d, :: data(%p), datalen(%d)", fn, (int)prop, static_cast<const void *>(data),
              (int)datalen);
    if (prop != KR_HOST_OD_PROP_CONFIG) {
        HOD_TRACE("%s:Invalid Host prop type %d", fn, (int)prop);
        return -1;
    }
    return kr_host_od_config_set(data, datalen);
}

int kr_host_od_config_set(const char *data, uint32_t datalen)
{
    const char *fn = "kr_host_od_prop_set";
    HOD_TRACE("%s: prop %d: data %p datalen %d", fn, 0, static_cast<const void *>(data), (int)datalen);
    if (data == nullptr || datalen == 0) {
        HOD_TRACE("%s: prop %d: Bad data %p or datalen %d", fn, 0, static_cast<const void *>(data), (int)datalen);
        return -1;
    }
    // The comparison with the init string below reads 7 bytes, so anything shorter must be turned
    // away first.
    if (datalen < 7) {
        HOD_TRACE("%s: prop %d: Skipping set as datalen %d is too small.", fn, 0, (int)datalen);
        return -1;
    }
    // Base64 decodes to fewer bytes than it has characters, so this bound on the text also keeps
    // the decoded bytes within decode_area.
    if (datalen > KR_HOST_OD_AREA_SIZE) {
        HOD_TRACE("%s: prop %d : Datalen (%d) greater than %d", fn, 0, (int)datalen, (int)KR_HOST_OD_AREA_SIZE);
        return -1;
    }
    // The 7 bytes include the terminating zero, so longer text that merely begins this way does
    // not match. A match succeeds without calling any feature.
    if (memcmp(data, "init=0", 7) == 0) {
        HOD_TRACE("%s: prop %d: Matched init string", fn, 0);
        return 0;
    }
    od_lock hold;
    // Drops the tail that is not Base64, such as the zero bytes a build leaves behind its text.
    // Other characters in the middle are left for the decoder.
    uint32_t n = datalen;
    while (n > 0 && !b64_char(data[n - 1])) n--;
    HOD_TRACE("%s: datalen after non-base64 strip: %d", fn, (int)n);
    memset(decode_area, 0, sizeof decode_area);
    int d = kr_base64_decode(decode_area, data, (int)n);
    HOD_TRACE("%s: prop %d: decoded-len=%d", fn, 0, d);
    if (d < 0) {
        HOD_TRACE("%s: prop %d: Base64 decoding failed!", fn, 0);
        return -1;
    }
    // The outer record and its end marker must lie within the decoded bytes.
    if ((uint32_t)d < BLOB_FRAME ||
        kr_host_od_validate_data(tlv_at(decode_area), KR_HOST_OD_TYPE_GLOBAL, (uint32_t)d - BLOB_FRAME) != 0) {
        HOD_TRACE("%s: prop %d: Validation failed.", fn, 0);
        return -1;
    }
    const uint32_t outer = krpod_tlv_len(tlv_at(decode_area));
    uint32_t off = 0;
    while (off < outer) {
        // A header needs 8 bytes. The test also keeps the subtraction of 8 further down from
        // wrapping.
        if (outer - off < 8) {
            HOD_TRACE("%s: prop %d: Record at %d does not end within len %d", fn, 0, (int)off, (int)outer);
            return -1;
        }
        const kr_host_od_tlv_t *rec = tlv_at(decode_area + 8 + off);
        const uint32_t type = krpod_tlv_type(rec), len = krpod_tlv_len(rec);
        HOD_TRACE("%s: prop %d: type=%d len=%d", fn, 0, (int)type, (int)len);
        if (len > KR_HOST_OD_FEATURE_MAX || len % 4 != 0) {
            HOD_TRACE("%s: prop %d: Bad length %d for feature %d", fn, 0, (int)len, (int)type);
            return -1;
        }
        // Written as a subtraction so that a huge length cannot overflow a sum. Since the value
        // ends within the outer value and the outer marker follows, a setter can read the 8 bytes
        // behind its value without leaving the decoded data.
        if (len > outer - off - 8) {
            HOD_TRACE("%s: prop %d: Record at %d does not end within len %d", fn, 0, (int)off, (int)outer);
            return -1;
        }
        // A feature's end marker is walked as a record of its own. For a feature value of 12
        // bytes, the first turn moves off from 0 to 20 and this branch moves it to 28, where the
        // next feature starts.
        if (type == KRPOD_TYPE_END_MARKER) {
            HOD_TRACE("%s: prop %d: skip_len=%d", fn, 0, 8);
            off += 8 + len;
            continue;
        }
        // An unknown type ends the parse with a failure instead of being skipped, so text holding
        // a feature without a setter here is refused from that record on.
        if (type < 1 || type > KR_HOST_OD_FEATURES || registry[type].set == nullptr) {
            HOD_TRACE("%s: prop %d: Type %d has no handler!", fn, 0, (int)type);
            return -1;
        }
        // The setter gets the record from its header on, while len counts the value alone. Setters
        // run as the walk reaches them, so a later failure does not undo what earlier ones
        // applied.
        int rc = registry[type].set(rec, len);
        HOD_TRACE("%s: prop %d: Feature %d returned %d", fn, 0, (int)type, rc);
        if (rc != 0) {
            HOD_TRACE("%s: prop %d: Feature %d returned failure.", fn, 0, (int)type);
            return -1;
        }
        off += 8 + len;
        HOD_TRACE("%s: prop %d: skip_len=%d", fn, 0, (int)(8 + len));
    }
    return 0;
}

// ---- Infrastructure feature ------------------------------------------------------------------------------

int kr_host_od_infra_config_get(void *out, uint32_t max)
{
    // Writes its 28 bytes whatever max is: the build area always holds them.
    (void)max;
    if (out == nullptr) {
        HOD_TRACE("%s: Validation failed for HOST_OD_TYPE_FEATURE_INFRA ", "kr_host_od_infra_config_get");
        return -1;
    }
    uint8_t *o = static_cast<uint8_t *>(out);
    // Seven words, 28 bytes: the feature header with length 12, a nested version record (8 bytes
    // of header and the 4-byte value 1), then the end marker. The 12 must change if the nested
    // content does.
    put_words(o, {HOST_OD_TYPE_FEATURE_INFRA, 12, KR_HOST_OD_TYPE_VERSION, 4, 1, KRPOD_TYPE_END_MARKER, 0});
    HOD_TRACE("%s: data=%p uint32_write_ptr=%p infra_len_ptr=%p", "kr_host_od_infra_get", out,
              static_cast<void *>(o + 8), static_cast<void *>(o + 4));
    HOD_TRACE("%s: infra_len=%d len=%d", "kr_host_od_infra_get", 12, 28);
    if (kr_host_od_validate_data(tlv_at(o), HOST_OD_TYPE_FEATURE_INFRA, KR_HOST_OD_FEATURE_MAX) != 0) {
        HOD_TRACE("%s: Validation failed for HOST_OD_TYPE_FEATURE_INFRA ", "kr_host_od_infra_config_get");
        return -1;
    }
    return (int)KR_HOST_OD_INFRA_SIZE;
}

// Only checks the record; there is no setting to store. The value must consist of exactly one
// nested record.
int kr_host_od_infra_config_set(const kr_host_od_tlv_t *rec, uint32_t len)
{
    const char *fn = "kr_host_od_infra_config_set";
    const uint8_t *b = reinterpret_cast<const uint8_t *>(rec);
    if (krpod_tlv_type(rec) != HOST_OD_TYPE_FEATURE_INFRA) {
        HOD_TRACE("%s:Invalid type %d, expecting %d", fn, (int)krpod_tlv_type(rec), 1);
        return -1;
    }
    if (krpod_tlv_len(rec) != len) {
        HOD_TRACE("OUTERMOST tlv Len %d does not match datalen %d", (int)krpod_tlv_len(rec), (int)len);
        return -1;
    }
    // The nested record's header must lie within the value.
    if (len < 8) {
        HOD_ERR("HOSTDATA_INTERNAL_ERR %s: Traversed %d bytes not equal to datalen %d", fn, 8, (int)len);
        return -1;
    }
    // Offsets count from the feature header, so the nested header is at 8 and 12 and its value at
    // 16.
    const uint32_t ntype = kr_get_le32(b + 8), nlen = kr_get_le32(b + 12);
    uint32_t traversed;
    if (ntype == KR_HOST_OD_TYPE_VERSION) {
        if (nlen != 4) {
            HOD_TRACE("%s: Invalid len %d, expecting %lu bytes", fn, (int)nlen, 4ul);
            return -1;
        }
        if (len < 12) {
            HOD_ERR("HOSTDATA_INTERNAL_ERR %s: Traversed %d bytes not equal to datalen %d", fn, 12, (int)len);
            return -1;
        }
        const uint32_t v = kr_get_le32(b + 16);
        if (v != 1) {
            HOD_TRACE("%s: Invalid Host OD version %d, expecting %d", fn, (int)v, 1);
            return -1;
        }
        HOD_TRACE("Got Host OD Version : 1 from host data");
        traversed = 12;
    } else if (ntype < KR_HOST_OD_TYPE_VERSION) {
        HOD_TRACE("%s: type %d < %d . Dont parse infra TLV", fn, (int)ntype, (int)KR_HOST_OD_TYPE_VERSION);
        // A nested record of a lower type is stepped over unread. If its length runs past the
        // value, len + 1 is chosen so that the comparison below must fail; adding 8 directly could
        // wrap, as 0xFFFFFFFF would become 7.
        traversed = nlen > len - 8 ? len + 1 : nlen + 8;
    } else {
        HOD_ERR("HOSTDATA_INTERNAL_ERR %s: Invalid Host Infra Version type %d, expecting < %d", fn, (int)ntype,
                (int)KR_HOST_OD_TYPE_VERSION);
        return -1;
    }
    // Any bytes left behind the nested record fail here too.
    if (traversed != len) {
        HOD_ERR("HOSTDATA_INTERNAL_ERR %s: Traversed %d bytes not equal to datalen %d", fn, (int)traversed, (int)len);
        return -1;
    }
    // The parse walk made sure that the feature's own end marker follows.
    const uint8_t *m = b + 8 + len;
    if (kr_get_le32(m) != KRPOD_TYPE_END_MARKER) {
        HOD_TRACE("%s: INFRA Host CONFIG's END Marker %d != %d", fn, (int)kr_get_le32(m), -1);
        return -1;
    }
    if (kr_get_le32(m + 4) != 0) {
        HOD_TRACE("%s: INFRA Host CONFIG's END Marker len %d != 0", fn, (int)kr_get_le32(m + 4));
        return -1;
    }
    return 0;
}

// ---- Port-channel feature ---------------------------------------------------------------------------------

namespace {

// Both ends are included, so at most 32 ports can be written.
constexpr uint32_t LACP_FIRST = 17, LACP_LAST = 48;
// Six fields of 12 bytes each (type, length, 4-byte value): the field count itself and the five
// port fields.
constexpr uint32_t LACP_ENTRY = 72;
constexpr uint32_t LACP_HEAD = 32;   // header, version and count fields
constexpr uint32_t LACP_DEFAULT_PRIORITY = 0x8000;

// These numbers are part of the stored text, so renumbering them would make saved text unreadable.
// The entry parser also relies on the five port fields being consecutive, from T_LTL to
// T_PRIORITY.
enum : uint32_t {
    T_VERSION = 0,
    T_NUM_ENTRIES = 1,
    T_NUM_PORT_TLVS = 2,
    T_LTL = 3,
    T_PORTID = 4,
    T_CHANNEL = 5,
    T_MODE = 6,
    T_PRIORITY = 7,
};

}  // namespace

// Works in two passes: the first counts the ports to size the record, the second writes them under
// the LACP lock. A port is written if it has a row, a port ID and a nonzero channel number.
int kr_host_od_lacp_config_get(void *out, uint32_t max)
{
    if (out == nullptr || max == 0) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E2 krlacp: data is NULL or datalen is zero data %p datalen %u", out, max);
        return -1;
    }
    HL_TRACE("krlacp: Received host data get call (datalen %d)", (int)max);
    uint32_t count = 0;
    for (uint32_t ltl = LACP_FIRST; ltl <= LACP_LAST; ltl++) {
        const kr_lacp_port_t *row = kr_lacp_get_port(ltl);
        if (row == nullptr) {
            HL_TRACE("Unable to get LACP Port config for LTL %d", (int)ltl);
            continue;
        }
        if (kr_get_dv_port_id(ltl) == NO_PORT_ID) {
            HL_ERR("LACP_HOST_DATA_INTERNAL_E1 %s:Failed to get portid for LTL %d", "kr_lacp_get_host_data_sz", (int)ltl);
            continue;
        }
        // This pass runs without the LACP lock, hence the atomic read. Its count is a limit for
        // the second pass, not a promise.
        if (__atomic_load_n(&row->channel_no, __ATOMIC_RELAXED) == 0) {
            HL_TRACE("Skipping LTL %d for LACP Host data sz :: ch invalid", (int)ltl);
            continue;
        }
        count++;
    }
    // The fixed 40 bytes are the 32-byte head and the 8-byte end marker, so no ports need 40, one
    // needs 112 and all 32 need 2344. Too little space fails the whole call instead of storing
    // part of the ports.
    if (40 + LACP_ENTRY * count > max) {
        HL_TRACE("LACP Host data Size required(%d) > datalen (%d) ", (int)(40 + LACP_ENTRY * count), (int)max);
        return -1;
    }
    uint8_t *o = static_cast<uint8_t *>(out);
    // The two zeros at offsets 4 and 28, the value length and the entry count, are filled in once
    // the real number of entries is known.
    put_words(o, {KR_HOST_OD_TYPE_FEATURE_LACP, 0, T_VERSION, 4, 0, T_NUM_ENTRIES, 4, 0});
    uint32_t n = 0;
    lacp_lock();
    // Rows may have changed since the count. Stopping at count keeps the writes within the size
    // that was checked, even if more ports qualify by now.
    for (uint32_t ltl = LACP_FIRST; ltl <= LACP_LAST && n < count; ltl++) {
        const kr_lacp_port_t *row = kr_lacp_get_port(ltl);
        if (row == nullptr) continue;
        if (row->channel_no == 0) {
            HL_TRACE("Skipping ltl %d with no LACP channel config", (int)ltl);
            continue;
        }
        const uint32_t port_id = kr_get_dv_port_id(ltl);
        if (port_id == NO_PORT_ID) {
            HL_TRACE("Failed to get port id for ltl %d", (int)ltl);
            continue;
        }
        // The 5 is the number of fields that follow within the entry, and the parser loops by it.
        // Adding a field means changing it and LACP_ENTRY together.
        put_words(o + LACP_HEAD + LACP_ENTRY * n,
                  {T_NUM_PORT_TLVS, 4, 5, T_LTL, 4, ltl, T_PORTID, 4, port_id, T_CHANNEL, 4, row->channel_no, T_MODE, 4,
                   row->channel_mode, T_PRIORITY, 4, row->port_priority});
        n++;
    }
    lacp_unlock();
    // Uses n and not count, as fewer ports may have been written. The 24 bytes are the version and
    // count fields, so one port gives a value length of 96 in a record of 112 bytes.
    kr_put_le32(o + 4, 24 + LACP_ENTRY * n);
    kr_put_le32(o + 28, n);
    put_words(o + LACP_HEAD + LACP_ENTRY * n, {KRPOD_TYPE_END_MARKER, 0});
    HL_TRACE("krlacp: Total Written len %d, Outermost TLV Len %d", (int)(40 + LACP_ENTRY * n), (int)(24 + LACP_ENTRY * n));
    return (int)(40 + LACP_ENTRY * n);
}

// Checks the fixed head field by field, then lets the entry parser apply each port in turn.
// Entries take effect as they are read, so a bad one fails the call but leaves the earlier ones in
// place.
int kr_host_od_lacp_config_set(const kr_host_od_tlv_t *rec, uint32_t len)
{
    const char *fn = "kr_host_od_lacp_config_set";
    HL_TRACE("krlacp: Received host data set call :: datalen(%d)", (int)len);
    if (rec == nullptr || len == 0) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 krlacp: data is NULL or datalen is zero data %p datalen %u",
               static_cast<const void *>(rec), len);
        return -1;
    }
    const uint8_t *b = reinterpret_cast<const uint8_t *>(rec);
    if (kr_get_le32(b) != KR_HOST_OD_TYPE_FEATURE_LACP) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 krlacp: host data validation failed. KR_HOST_OD_TYPE_FEATURE_LACP marker misssing");
        return -1;
    }
    if (kr_get_le32(b + 4) != len) {
        HL_TRACE("%s: datalen(%d) does not match LACP TLV Len(%d)", fn, (int)len, (int)kr_get_le32(b + 4));
        return -1;
    }
    // Two 12-byte fields must be there before the reads up to offset 31 below; the count alone is
    // the last 4 of those bytes.
    if (len < 24) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP TLV Len(%d) too small, should be atleast %d bytes", fn, (int)len, 24);
        return -1;
    }
    if (kr_get_le32(b + 8 + len) != KRPOD_TYPE_END_MARKER) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host data End Marker missing %d", fn, (int)kr_get_le32(b + 8 + len));
        return -1;
    }
    if (kr_get_le32(b + 12 + len) != 0) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host Data End Marker TLV Len(%d) not zero", fn,
               (int)kr_get_le32(b + 12 + len));
        return -1;
    }
    if (kr_get_le32(b + 8) != T_VERSION) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host data Version TLV missing (%d)", fn, (int)kr_get_le32(b + 8));
        return -1;
    }
    if (kr_get_le32(b + 12) != 4) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: Version TLV Len (%d) not correct", fn, (int)kr_get_le32(b + 12));
        return -1;
    }
    if (kr_get_le32(b + 16) != 0) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host Data version (%d) does not match %d", fn,
               (int)kr_get_le32(b + 16), 0);
        return -1;
    }
    if (kr_get_le32(b + 20) != T_NUM_ENTRIES) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host data num_tlv TLV missing (%d)", fn, (int)kr_get_le32(b + 20));
        return -1;
    }
    if (kr_get_le32(b + 24) != 4) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: num_tlv TLV Len (%d) not correct", fn, (int)kr_get_le32(b + 24));
        return -1;
    }
    const uint32_t count = kr_get_le32(b + 28);
    // Success without touching the table: an empty list does not clear channels that are already
    // configured.
    if (count == 0) {
        HL_INFO("%s: No LACP config in host data", fn);
        return 0;
    }
    // Entries lie between offset 32 and the end of the value (8 + len).
    uint32_t off = LACP_HEAD;
    for (uint32_t i = 0; i < count; i++) {
        // The test on off keeps the remaining size from wrapping. A count larger than the entries
        // present ends here with -1, once off reaches the end of the value.
        int s = off < 8 + len ? kr_lacp_host_data_parse_notify_entry(b + off, 8 + len - off, 1) : -1;
        if (s <= 0) {
            HL_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: Failed to parse %d'th entry ", fn, (int)i);
            return -1;
        }
        off += (uint32_t)s;
    }
    return 0;
}

// Returns the bytes consumed, or -1 if the entry cannot be parsed. An entry that is well formed
// but does not apply, for want of an LTL, a matching port or a table row, also returns its size,
// so that the caller goes on to the next one.
int kr_lacp_host_data_parse_notify_entry(const void *entry, uint32_t room, int check_port_id)
{
    const char *fn = "kr_lacp_host_data_parse_notify_entry";
    if (entry == nullptr) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E3 %s: Bad argument ", fn);
        return -1;
    }
    const uint8_t *e = static_cast<const uint8_t *>(entry);
    if (room < 12) return -1;
    if (kr_get_le32(e) != T_NUM_PORT_TLVS) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E4 %s: NUM PORT TLVS missing(%d)", fn, (int)kr_get_le32(e));
        return -1;
    }
    if (kr_get_le32(e + 4) != 4) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E4 %s: Invalid len (%d) for NUM PORT TLVS ", fn, (int)kr_get_le32(e + 4));
        return -1;
    }
    const uint32_t fields = kr_get_le32(e + 8);
    if (fields == 0) {
        HL_ERR("LACP_HOST_DATA_INTERNAL_E4 %s: NUM PORT TLVs is 0", fn);
        return -1;
    }
    uint32_t ltl = 0, port_id = 0, channel = 0, mode = 0, priority = 0;
    bool has_priority = false;
    // off never exceeds room: it starts at 12 after the size check and moves on only past fields
    // found to fit. An oversized field count therefore ends in -1, as each field uses at least 8
    // bytes.
    uint32_t off = 12;
    for (uint32_t i = 0; i < fields; i++) {
        // A field that would run past the record makes the entry unparsable.
        if (room - off < 8 || kr_get_le32(e + off + 4) > room - off - 8) return -1;
        const uint32_t type = kr_get_le32(e + off), flen = kr_get_le32(e + off + 4);
        // A known field whose length is not 4 is stepped over and its variable keeps the initial
        // value, so a bad LTL field has the same effect as a missing one.
        const uint32_t v = flen == 4 ? kr_get_le32(e + off + 8) : 0;
        if (type >= T_LTL && type <= T_PRIORITY) {
            if (flen == 4) {
                switch (type) {
                case T_LTL: ltl = v; HL_TRACE("%s: Parsed LTL %d", fn, (int)v); break;
                case T_PORTID: port_id = v; HL_TRACE("%s: Parsed portid %d", fn, (int)v); break;
                case T_CHANNEL: channel = v; HL_TRACE("%s: Parsed channel no %d", fn, (int)v); break;
                case T_MODE: mode = v; HL_TRACE("%s: Parsed channel mode %d", fn, (int)v); break;
                default:
                    priority = v;
                    has_priority = true;
                    HL_TRACE("%s: Parsed port priority %d", fn, (int)v);
                    break;
                }
            }
        } else {
            // Unknown fields are logged and skipped, so they do not cost the port its other
            // settings.
            HL_ERR("LACP_HOST_DATA_INTERNAL_E4 %s: Unknown LACP Port TLV type(%d)", fn, (int)type);
        }
        off += 8 + flen;
    }
    // Taken before the checks on the content, so that every later return reports the same size.
    // Five 4-byte fields give 12 + 5 * 12 = 72.
    const int size = (int)off;
    if (ltl == 0) {
        HL_TRACE("Failed to parse LTL out of LACP Host data");
        return size;
    }
    // The settings are applied only if the port now at this LTL has the ID recorded in the text.
    // Otherwise they could land on a different port that uses the same LTL. A caller passing 0
    // skips this comparison.
    if (check_port_id) {
        const uint32_t current = kr_get_dv_port_id(ltl);
        if (current == NO_PORT_ID) {
            HL_TRACE("Failed to find dv_port_id for LTL %d", (int)ltl);
            return size;
        }
        if (current != port_id) {
            HL_TRACE("Ignoring LACP Host data for LTL %d. Mismatching PLTFM PORTIDs(%d, %d)", (int)ltl, (int)current,
                     (int)port_id);
            return size;
        }
    }
    lacp_lock();
    // The range is tested before the lookup because the LTL comes from the stored text and can be
    // any number.
    kr_lacp_port_t *row = ltl >= LACP_FIRST && ltl <= LACP_LAST ? kr_lacp_get_port(ltl) : nullptr;
    if (row == nullptr) {
        HL_TRACE("Failed to get LACP Port config for LTL %d", (int)ltl);
        lacp_unlock();
        return size;
    }
    // Told apart by the flag and not by the value, so a stored priority of 0 is kept as 0.
    if (!has_priority) priority = LACP_DEFAULT_PRIORITY;
    bool changed = false;
    // Each field is compared before it is written, so parsing the same text again sends no
    // notification. A missing channel or mode field counts as 0 and overwrites the row with 0.
    if (row->channel_no != channel) row->channel_no = channel, changed = true;
    if (row->channel_mode != mode) row->channel_mode = mode, changed = true;
    if (row->port_priority != priority) row->port_priority = priority, changed = true;
    if (changed) {
        HL_TRACE("Need to notify DPA about host data update for LTL %d", (int)ltl);
        // Cleared first, so the bytes behind the five words are defined.
        // KR_LACP_HOST_DATA_NOTIF_SIZE must be at least 20.
        uint8_t msg[KR_LACP_HOST_DATA_NOTIF_SIZE];
        memset(msg, 0, sizeof msg);
        put_words(msg, {1, ltl, channel, mode, priority});
        // Runs with the LACP lock held, and with the host lock too when the entry comes from a
        // parse, so the receiver must take neither.
        kr_datapath_lacp_host_data_update(msg);
    }
    lacp_unlock();
    return size;
}
