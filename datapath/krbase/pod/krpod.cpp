// A port's opaque data: the feature registry, the building of a property's
// text from the features' records and the parsing of a stored text back into
// the features, the record validator and the infrastructure feature.
#include "krpod.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "krbase64.h"
#include "krlog.h"
#include "krpod_neighbours.h"
#include "kr_platform.h"

uint32_t kr_debug_print_krpod = KR_DEBUG_DEFAULT;

#define POD_ERR(...) KR_LOG(kr_debug_print_krpod, KR_LVL_LOG, __VA_ARGS__)
#define POD_TRACE(...) KR_LOG(kr_debug_print_krpod, KR_LVL_DEBUG, __VA_ARGS__)

// The registries and their areas; written only at the module's start.
static krpod_prop_reg_t krpod_config_reg[KRPOD_FEATURE_LAST + 1];
static krpod_prop_reg_t krpod_state_reg[KRPOD_FEATURE_LAST + 1];
static krpod_prop_reg_t krpod_uplink_reg[KRPOD_FEATURE_LAST + 1];
static uint8_t *krpod_config_area;
static uint8_t *krpod_state_area;
static uint8_t *krpod_uplink_area;
// Every parse decodes here; nothing is written outside it.
static uint8_t krpod_parse_area[KRPOD_PARSE_AREA_SIZE];

// A stored text decodes to at most 3 bytes per 4 characters: more than this
// many characters could not fit the parse area.
static constexpr uint32_t KRPOD_ENCODED_MAX = KRPOD_PARSE_AREA_SIZE / 3 * 4;
// A blob's outer header and outer end marker.
static constexpr uint32_t KRPOD_BLOB_FRAME = 16;

const krpod_prop_reg_t krpod_infra_config_prop = {krpod_infra_config_set, krpod_infra_config_get};
const krpod_prop_reg_t krpod_infra_state_prop = {krpod_infra_state_set, krpod_infra_state_get};

static krpod_prop_reg_t *registry_of(uint32_t prop)
{
    switch (prop) {
    case KRPOD_PROP_CONFIG: return krpod_config_reg;
    case KRPOD_PROP_STATE: return krpod_state_reg;
    case KRPOD_PROP_UPLINK: return krpod_uplink_reg;
    default: return nullptr;
    }
}

static bool is_virtual(uint32_t ltl) { return ltl >= 49 && ltl <= 560; }
static bool is_uplink(uint32_t ltl) { return ltl >= 17 && ltl <= 48; }

static const krpod_tlv_t *tlv_at(const uint8_t *p) { return reinterpret_cast<const krpod_tlv_t *>(p); }

void krpod_set_prop_buf_ptrs(void *config, void *state, void *uplink)
{
    krpod_config_area = static_cast<uint8_t *>(config);
    krpod_state_area = static_cast<uint8_t *>(state);
    krpod_uplink_area = static_cast<uint8_t *>(uplink);
}

// ---- Registry -------------------------------------------------------------------------------------

int krpod_register_feature(uint32_t feature, uint32_t prop, const krpod_prop_reg_t *reg)
{
    if (prop == 0 || prop > 4 || !krpod_is_feature(feature) || reg == nullptr) {
        POD_ERR("POD_INTERNAL_MSG %s: Bad parameters: feature=%d prop=%d prop_reg=%p", __func__, (int)feature,
                (int)prop, static_cast<const void *>(reg));
        return -1;
    }
    krpod_prop_reg_t *table = registry_of(prop);
    if (table == nullptr) {
        POD_ERR("POD_INTERNAL_MSG %s: Bad property %d for feature %d", __func__, (int)prop, (int)feature);
        return -1;
    }
    if (table[feature].set != nullptr || table[feature].get != nullptr) {
        POD_ERR("POD_INTERNAL_MSG %s: Feature %d is already registered.", __func__, (int)feature);
        return -1;
    }
    table[feature] = *reg;
    return 0;
}

int krpod_register_features(void)
{
    POD_TRACE("%s: Entered.", __func__);
    krpod_register_feature(KRPOD_TYPE_FEATURE_INFRA, KRPOD_PROP_CONFIG, &krpod_infra_config_prop);
    krpod_register_feature(KRPOD_TYPE_FEATURE_INFRA, KRPOD_PROP_STATE, &krpod_infra_state_prop);
    krpod_register_feature(KRPOD_TYPE_FEATURE_IP_DB, KRPOD_PROP_STATE, &krpod_ipdb_state_prop);
    krpod_register_feature(KRPOD_TYPE_FEATURE_ISCSI, KRPOD_PROP_STATE, &krpod_iscsi_state_prop);
    krpod_register_feature(KRPOD_TYPE_FEATURE_VXLAN, KRPOD_PROP_STATE, &krpod_vxlan_state_prop);
    return krpod_register_feature(KRPOD_TYPE_FEATURE_INFRA, KRPOD_PROP_UPLINK, &krpod_infra_config_prop);
}

// ---- Validation -------------------------------------------------------------------------------------

int krpod_validate_data(uint32_t ltl, uint32_t prop, const krpod_tlv_t *rec, uint32_t expected_type, uint32_t max)
{
    const char *fn = __func__;
    uint32_t type = krpod_tlv_type(rec);
    uint32_t len = krpod_tlv_len(rec);
    if (type != expected_type) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Expected type %d but found %d", fn, (int)ltl, (int)prop,
                (int)expected_type, (int)type);
        return -1;
    }
    if (len > max) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: len %d exceeds max %d", fn, (int)ltl, (int)prop, (int)len,
                (int)max);
        return -1;
    }
    if (len % 4 != 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: len %u is not a multiple of %u", fn, (int)ltl, (int)prop, len,
                4u);
        return -1;
    }
    const krpod_tlv_t *marker = tlv_at(krpod_tlv_value(rec) + len);
    if (krpod_tlv_type(marker) != KRPOD_TYPE_END_MARKER) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Did not find end marker for type %d", fn, (int)ltl, (int)prop,
                (int)expected_type);
        return -1;
    }
    uint32_t marker_len = krpod_tlv_len(marker);
    if (expected_type == KRPOD_TYPE_GLOBAL && marker_len > 2) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d: prop %d: End marker length for type %d is not 0, 1 or 2.", fn, (int)ltl,
                (int)prop, (int)expected_type);
        return -1;
    }
    if (expected_type != KRPOD_TYPE_GLOBAL && marker_len != 0) {
        POD_ERR("POD_INTERNAL_POD %s: ltl %d: prop %d: End marker len for type %d is not 0", fn, (int)ltl, (int)prop,
                (int)expected_type);
        return -1;
    }
    return 0;
}

// ---- The infrastructure feature ----------------------------------------------------------------------

// Writes the 28-byte record at 'out'.
static void krpod_infra_get(uint32_t ltl, uint8_t *out)
{
    POD_TRACE("%s: data=%p uint32_write_ptr=%p infra_len_ptr=%p", __func__, static_cast<void *>(out),
              static_cast<void *>(out + 8), static_cast<void *>(out + 4));
    kr_put_le32(out, KRPOD_TYPE_FEATURE_INFRA);
    kr_put_le32(out + 4, KRPOD_INFRA_VALUE_LEN);
    kr_put_le32(out + 8, KRPOD_TYPE_POD_VERSION);
    kr_put_le32(out + 12, 4);
    kr_put_le32(out + 16, KRPOD_FORMAT_VERSION);
    kr_put_le32(out + 20, KRPOD_TYPE_END_MARKER);
    kr_put_le32(out + 24, 0);
    POD_TRACE("%s: ltl %d: infra_len=%d len=%d", __func__, (int)ltl, (int)KRPOD_INFRA_VALUE_LEN,
              (int)KRPOD_INFRA_REC_SIZE);
}

// Every caller offers a slot of at least 28 bytes, whatever 'max' says.
static int infra_get(const char *fn, uint32_t prop, uint32_t ltl, void *out)
{
    auto *p = static_cast<uint8_t *>(out);
    krpod_infra_get(ltl, p);
    if (krpod_validate_data(ltl, prop, tlv_at(p), KRPOD_TYPE_FEATURE_INFRA, KRPOD_FEATURE_MAX) != 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d: Validation failed.", fn, (int)ltl);
        return -1;
    }
    return (int)KRPOD_INFRA_REC_SIZE;
}

int krpod_infra_config_get(uint32_t ltl, void *out, uint32_t)
{
    return infra_get(__func__, KRPOD_PROP_CONFIG, ltl, out);
}

int krpod_infra_state_get(uint32_t ltl, void *out, uint32_t)
{
    return infra_get(__func__, KRPOD_PROP_STATE, ltl, out);
}

int krpod_infra_config_set(uint32_t, const krpod_tlv_t *, uint32_t) { return 0; }
int krpod_infra_state_set(uint32_t, const krpod_tlv_t *, uint32_t) { return 0; }

// ---- Building a property's text ---------------------------------------------------------------------

// The blob of 'ltl' built in 'slot' from 'reg', then its text in 'data'.
static int build(const char *fn, uint32_t ltl, uint32_t prop, uint8_t *slot, const krpod_prop_reg_t *reg, char *data,
                 uint32_t datalen)
{
    if (data == nullptr || datalen == 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Bad data %p or dlen %d", fn, (int)ltl, (int)prop,
                static_cast<void *>(data), (int)datalen);
        return -1;
    }
    POD_TRACE("%s: ltl %d prop %d: data %p datalen %d", fn, (int)ltl, (int)prop, static_cast<void *>(data),
              (int)datalen);
    if (slot == nullptr || reg == nullptr) {
        POD_ERR("POD_INTERNAL_ERR %s: ltl %d: Bad prop code %d", fn, (int)ltl, (int)prop);
        return -1;
    }
    memset(slot, 0, KRPOD_SLOT_SIZE);
    kr_put_le32(slot, KRPOD_TYPE_GLOBAL);
    uint32_t pos = KRPOD_TLV_HDR;
    uint32_t room = datalen;
    uint32_t total = 0;
    for (uint32_t f = KRPOD_FEATURE_FIRST; f <= KRPOD_FEATURE_LAST; f++) {
        if (reg[f].get == nullptr) continue;
        // What a feature is offered never reaches past the slot's outer end
        // marker; the room the buffer leaves decides the rest.
        uint32_t slot_room = KRPOD_SLOT_SIZE - KRPOD_BLOB_FRAME - total;
        uint32_t offer = room < KRPOD_FEATURE_MAX ? room : KRPOD_FEATURE_MAX;
        if (offer > slot_room) offer = slot_room;
        int n = reg[f].get(ltl, slot + pos, offer);
        POD_TRACE("%s: ltl %d prop %d: Feature %d returned %d", fn, (int)ltl, (int)prop, (int)f, n);
        if (n < 0 || (uint32_t)n > slot_room) {
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Feature %d returned failure.", fn, (int)ltl, (int)prop,
                    (int)f);
            return -1;
        }
        if (n % 4 != 0) {
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Feature %d wrote %d bytes, not a multiple of 4.", fn,
                    (int)ltl, (int)prop, (int)f, n);
            return -1;
        }
        POD_TRACE("%s: ltl %d prop %d: Feature %d wrote %d bytes", fn, (int)ltl, (int)prop, (int)f, n);
        pos += (uint32_t)n;
        room = (uint32_t)n < room ? room - (uint32_t)n : 0;
        total += (uint32_t)n;
    }
    uint32_t pad = (total + KRPOD_BLOB_FRAME) % 3 == 0 ? 0 : 3 - (total + KRPOD_BLOB_FRAME) % 3;
    kr_put_le32(slot + 4, total);
    kr_put_le32(slot + KRPOD_TLV_HDR + total, KRPOD_TYPE_END_MARKER);
    kr_put_le32(slot + KRPOD_TLV_HDR + total + 4, pad);
    uint32_t blob = KRPOD_BLOB_FRAME + total + pad;
    if (krpod_validate_data(ltl, prop, tlv_at(slot), KRPOD_TYPE_GLOBAL, KRPOD_SLOT_SIZE - KRPOD_BLOB_FRAME) != 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Validation failed.", fn, (int)ltl, (int)prop);
        return -1;
    }
    if (datalen <= KRPOD_TEXT_PREFIX + (4 * blob + 8) / 3) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: len %d will exceed datalen %d after Base64 encoding.", fn,
                (int)ltl, (int)prop, (int)blob, (int)datalen);
        return -1;
    }
    memset(data, 0, datalen);
    int encoded = kr_base64_encode(data + KRPOD_TEXT_PREFIX, slot, (int)blob);
    char prefix[KRPOD_TEXT_PREFIX + 1];
    snprintf(prefix, sizeof prefix, "len=%7d;", encoded);
    memcpy(data, prefix, KRPOD_TEXT_PREFIX);   // without its NUL: the base64 text follows
    POD_TRACE("%s: ltl %d prop %d: len=%d encoded-len=%d", fn, (int)ltl, (int)prop, (int)blob, encoded);
    return 0;
}

static int krpod_prop_get(uint32_t ltl, uint32_t prop, const krpod_prop_reg_t *reg, char *data, uint32_t datalen)
{
    const char *fn = __func__;
    if (!is_virtual(ltl)) {
        POD_ERR("POD_INTERNAL_MSG %s: prop %d: ltl %d is not a virtual port.", fn, (int)prop, (int)ltl);
        return -1;
    }
    uint8_t *area = prop == KRPOD_PROP_CONFIG ? krpod_config_area : prop == KRPOD_PROP_STATE ? krpod_state_area : nullptr;
    uint8_t *slot = area != nullptr ? area + (ltl - 49) * KRPOD_SLOT_SIZE : nullptr;
    return build(fn, ltl, prop, slot, reg, data, datalen);
}

static int krpod_uplink_prop_get(uint32_t ltl, char *data, uint32_t datalen)
{
    const char *fn = __func__;
    if (!is_uplink(ltl)) {
        POD_ERR("POD_INTERNAL_MSG %s: prop %d: ltl %d is not a virtual port.", fn, (int)KRPOD_PROP_UPLINK, (int)ltl);
        return -1;
    }
    uint8_t *slot = krpod_uplink_area != nullptr ? krpod_uplink_area + (ltl - 17) * KRPOD_SLOT_SIZE : nullptr;
    return build(fn, ltl, KRPOD_PROP_UPLINK, slot, krpod_uplink_reg, data, datalen);
}

int krpod_config_get(uint32_t ltl, char *data, uint32_t datalen)
{
    if (is_virtual(ltl)) return krpod_prop_get(ltl, KRPOD_PROP_CONFIG, krpod_config_reg, data, datalen);
    return krpod_uplink_prop_get(ltl, data, datalen);
}

int krpod_state_get(uint32_t ltl, char *data, uint32_t datalen)
{
    return krpod_prop_get(ltl, KRPOD_PROP_STATE, krpod_state_reg, data, datalen);
}

// ---- Parsing a stored text -----------------------------------------------------------------------------

// The number behind "len=" as strtoul with base 0 reads it, but never past
// 'end': blanks, then 0x for hexadecimal, another leading 0 for octal, else
// decimal. Saturates instead of wrapping.
static uint32_t read_length(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) p++;
    uint32_t base = 10;
    if (p < end && *p == '0') {
        base = 8;
        if (end - p >= 3 && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2]))) {
            base = 16;
            p += 2;
        }
    }
    uint64_t v = 0;
    for (; p < end; p++) {
        int c = static_cast<unsigned char>(*p), d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        if ((uint32_t)d >= base) break;
        v = v * base + (uint32_t)d;
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    }
    return (uint32_t)v;
}

// Logs at most six records from the start of the decoded blob, never past
// 'limit' bytes.
static void krpod_dump_data(const uint8_t *blob, uint32_t limit)
{
    uint32_t off = 0;
    for (int n = 0; n < 6 && off + KRPOD_TLV_HDR <= limit; n++) {
        uint32_t type = kr_get_le32(blob + off);
        uint32_t len = kr_get_le32(blob + off + 4);
        if (type == KRPOD_TYPE_POD_VERSION) {
            if (off + KRPOD_TLV_HDR + 4 > limit) break;
            POD_TRACE("Type: %10s; Length: %d, Value: %d", "POD-Version", (int)len,
                      (int)kr_get_le32(blob + off + KRPOD_TLV_HDR));
            if (len > limit - off - KRPOD_TLV_HDR) break;
            off += KRPOD_TLV_HDR + len;
            continue;
        }
        if (type == KRPOD_TYPE_GLOBAL || type == KRPOD_TYPE_FEATURE_INFRA)
            POD_TRACE("Type: %10s; Length: %d", type == KRPOD_TYPE_GLOBAL ? "Global" : "Infra", (int)len);
        else if (type == KRPOD_TYPE_END_MARKER)
            POD_TRACE("Type:  EndMarker; Length: %d", (int)len);
        else
            POD_TRACE("Type: Unknown");
        off += KRPOD_TLV_HDR;
    }
}

// Parses a stored property text of a virtual port ('uplink' false) or an
// uplink into the features of 'reg'.
static int parse(const char *fn, bool uplink, uint32_t ltl, uint32_t prop, const krpod_prop_reg_t *reg,
                 const char *data, uint32_t datalen)
{
    if (data == nullptr || datalen == 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Bad data %p or dlen %d", fn, (int)ltl, (int)prop,
                static_cast<const void *>(data), (int)datalen);
        return -1;
    }
    POD_TRACE("%s: ltl %d prop %d: data %p datalen %d", fn, (int)ltl, (int)prop, static_cast<const void *>(data),
              (int)datalen);
    if (datalen < 7) {
        if (uplink)
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Skipping set as dlen %d is too small.", fn, (int)ltl,
                    (int)prop, (int)datalen);
        else
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Skipping set as datalen %d is too small.", fn, (int)ltl,
                    (int)prop, (int)datalen);
        return -1;
    }
    if (memcmp(data, "init=0", 7) == 0) {
        POD_TRACE("%s: ltl %d prop %d: Matched init string", fn, (int)ltl, (int)prop);
        return 0;
    }
    if (memcmp(data, "len=", 4) != 0)
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Did not see len field", fn, (int)ltl, (int)prop);
    uint32_t encoded = read_length(data + 4, data + datalen);
    POD_TRACE("%s: encoded_len=%d", fn, (int)encoded);
    // The declared characters must lie within the text and decode into the
    // parse area: checked before anything is read or written.
    uint32_t after_prefix = datalen > KRPOD_TEXT_PREFIX ? datalen - KRPOD_TEXT_PREFIX : 0;
    if (encoded > after_prefix || encoded > KRPOD_ENCODED_MAX) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: encoded_len %u exceeds the text (%u) or the parse area (%u)",
                fn, (int)ltl, (int)prop, encoded, after_prefix, KRPOD_ENCODED_MAX);
        return -1;
    }
    memset(krpod_parse_area, 0, sizeof krpod_parse_area);
    int decoded = kr_base64_decode(krpod_parse_area, data + KRPOD_TEXT_PREFIX, (int)encoded);
    if (decoded < 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Base64 decoding failed", fn, (int)ltl, (int)prop);
        return -1;
    }
    POD_TRACE("%s: ltl %d prop %d: decoded-len=%d", fn, (int)ltl, (int)prop, decoded);
    // The outer record and its end marker must lie within the decoded bytes.
    uint32_t have = (uint32_t)decoded;
    if (have < KRPOD_BLOB_FRAME) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: decoded-len %d is shorter than a blob", fn, (int)ltl, (int)prop,
                decoded);
        return -1;
    }
    const krpod_tlv_t *outer = tlv_at(krpod_parse_area);
    if (krpod_validate_data(ltl, prop, outer, KRPOD_TYPE_GLOBAL, have - KRPOD_BLOB_FRAME) != 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Validation failed.", fn, (int)ltl, (int)prop);
        return -1;
    }
    uint32_t total = krpod_tlv_len(outer);
    if ((kr_debug_print_krpod & KR_LVL_DEBUG) != 0)
        krpod_dump_data(krpod_parse_area, have < total + KRPOD_BLOB_FRAME ? have : total + KRPOD_BLOB_FRAME);
    if (total == 0) return 0;

    uint32_t used = 0;
    for (uint32_t i = 1;; i++) {
        // Each record, header and value, must end within the outer length.
        if (total - used < KRPOD_TLV_HDR) {
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Record %d at %d does not end within len %d", fn, (int)ltl,
                    (int)prop, (int)i, (int)used, (int)total);
            return -1;
        }
        const krpod_tlv_t *rec = tlv_at(krpod_parse_area + KRPOD_TLV_HDR + used);
        uint32_t type = krpod_tlv_type(rec);
        uint32_t len = krpod_tlv_len(rec);
        POD_TRACE("%s: ltl %d prop %d: i=%d type=%x len=%d", fn, (int)ltl, (int)prop, (int)i, type, (int)len);
        // The text is outside input: an unknown type is refused, not asserted.
        if (!krpod_is_feature(type) && type != KRPOD_TYPE_END_MARKER) {
            POD_ERR("POD_INTERNAL_ERR %s: ltl %d prop %d: Type %d does not match expected feature %d", fn, (int)ltl,
                    (int)prop, (int)type, (int)i);
            return -1;
        }
        if (len > KRPOD_FEATURE_MAX || len % 4 != 0) {
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Bad length %d for feature %d", fn, (int)ltl, (int)prop,
                    (int)len, (int)type);
            return -1;
        }
        if (len > total - used - KRPOD_TLV_HDR) {
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Record %d at %d does not end within len %d", fn, (int)ltl,
                    (int)prop, (int)i, (int)used, (int)total);
            return -1;
        }
        if (type != KRPOD_TYPE_END_MARKER) {
            int (*set)(uint32_t, const krpod_tlv_t *, uint32_t) = reg[type].set;
            if (set == nullptr) {
                if (uplink)
                    POD_ERR("POD_INTERNAL_MSG: %s: ltl %d prop %d: Type %d has no hdlr", fn, (int)ltl, (int)prop,
                            (int)type);
                else
                    POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Type %d has no hdlr", fn, (int)ltl, (int)prop,
                            (int)type);
                return -1;
            }
            int rc = set(ltl, rec, len);
            POD_TRACE("%s: ltl %d prop %d: Feature %d returned %d", fn, (int)ltl, (int)prop, (int)type, rc);
            if (rc != 0) {
                if (uplink)
                    POD_ERR("POD_INTERNAL_MSG: %s: ltl %d prop %d: Feature %d returned failure", fn, (int)ltl,
                            (int)prop, (int)type);
                else
                    POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Feature %d returned failure.", fn, (int)ltl,
                            (int)prop, (int)type);
                return -1;
            }
        }
        POD_TRACE("%s: ltl %d prop %d: skip_len=%d", fn, (int)ltl, (int)prop, (int)(len + KRPOD_TLV_HDR));
        used += len + KRPOD_TLV_HDR;
        if (used == total) return 0;
    }
}

static int krpod_prop_set(uint32_t ltl, uint32_t prop, const krpod_prop_reg_t *reg, const char *data,
                          uint32_t datalen)
{
    if (!is_virtual(ltl)) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d is not a virtual port.", __func__, (int)ltl);
        return -1;
    }
    return parse(__func__, false, ltl, prop, reg, data, datalen);
}

static int krpod_uplink_prop_set(uint32_t ltl, const char *data, uint32_t datalen)
{
    if (!is_uplink(ltl)) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d is not a virtual port", __func__, (int)ltl);
        return -1;
    }
    return parse(__func__, true, ltl, KRPOD_PROP_UPLINK, krpod_uplink_reg, data, datalen);
}

int krpod_config_set(uint32_t ltl, const char *data, uint32_t datalen)
{
    if (is_virtual(ltl)) return krpod_prop_set(ltl, KRPOD_PROP_CONFIG, krpod_config_reg, data, datalen);
    return krpod_uplink_prop_set(ltl, data, datalen);
}

int krpod_state_set(uint32_t ltl, const char *data, uint32_t datalen)
{
    return krpod_prop_set(ltl, KRPOD_PROP_STATE, krpod_state_reg, data, datalen);
}
