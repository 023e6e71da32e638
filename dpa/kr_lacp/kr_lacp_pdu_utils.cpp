// The LACPDU codec: every field goes through lacp_pkt_enc_val and
// lacp_pkt_dec_val, which keep the cursor and the room left together.
#include "kr_lacp_pdu_utils.h"

#include <cstring>

#include "kr_bytes.h"
#include "krlog.h"

#define PDU_ERR(...) KR_LOG(kr_debug_print_kr_lacp_pdu_utils, KR_LVL_WARNING, __VA_ARGS__)
#define PDU_TRACE(...) KR_LOG(kr_debug_print_kr_lacp_pdu_utils, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint8_t kSubtypeLacp = 1;
constexpr uint8_t kSubtypeMarker = 2;
constexpr uint8_t kMarkerInformation = 1;
constexpr uint8_t kVersion = 1;
constexpr uint8_t kActorType = 1, kPartnerType = 2, kCollectorType = 3, kTerminatorType = 0;
constexpr uint8_t kInfoLength = 20;
constexpr uint8_t kCollectorLength = 16;
constexpr uint32_t kReserved = 3, kCollectorReserved = 12, kTerminatorReserved = 50;
// The body is read from the actor's type octet on.
constexpr uint32_t kBodyOff = 16;
constexpr uint32_t kBodyRoom = KR_LACP_FRAME_SIZE - kBodyOff;

const char *dir_text(uint32_t direction) { return direction == 0 ? "RX" : "TX"; }

int enc_u8(uint8_t **cur, uint32_t *rem, uint8_t v) { return lacp_pkt_enc_val(cur, rem, &v, 1); }
int enc_u16(uint8_t **cur, uint32_t *rem, uint16_t v) { return lacp_pkt_enc_val(cur, rem, &v, 2); }

int enc_zeros(uint8_t **cur, uint32_t *rem, uint32_t size)
{
    if (*rem < size) {
        PDU_ERR("Insufficient space in packet : rem_len %u: size %u \n", *rem, size);
        return -1;
    }
    memset(*cur, 0, size);
    *cur += size;
    *rem -= size;
    return 0;
}

// One information half: type, length and the six fields.
int enc_info(uint8_t **cur, uint32_t *rem, uint8_t type, const kr_lacp_info_t &in)
{
    int rc;
    if ((rc = enc_u8(cur, rem, type)) != 0 || (rc = enc_u8(cur, rem, kInfoLength)) != 0 ||
        (rc = enc_u16(cur, rem, in.sys_priority)) != 0 || (rc = lacp_pkt_enc_val(cur, rem, in.sys_mac, 6)) != 0 ||
        (rc = enc_u16(cur, rem, in.key)) != 0 || (rc = enc_u16(cur, rem, in.port_priority)) != 0 ||
        (rc = enc_u16(cur, rem, in.port_number)) != 0 || (rc = enc_u8(cur, rem, in.state)) != 0)
        PDU_ERR("Failed to encode PDU , rem_len %u\n", *rem);
    return rc;
}

// The type octet is read and not looked at; the length must be 20.
int dec_info(const uint8_t **cur, uint32_t *rem, kr_lacp_info_t *out)
{
    uint8_t type = 0, length = 0;
    int rc;
    if ((rc = lacp_pkt_dec_val(cur, rem, &type, 1)) != 0 || (rc = lacp_pkt_dec_val(cur, rem, &length, 1)) != 0) {
        PDU_ERR("Failed to decode PDU: rem_len %u\n", *rem);
        return rc;
    }
    if (length != kInfoLength) {
        PDU_ERR("Bad PDU: rem_len %u: val %u\n", *rem, (unsigned)kInfoLength);
        return -1;
    }
    if ((rc = lacp_pkt_dec_val(cur, rem, &out->sys_priority, 2)) != 0 ||
        (rc = lacp_pkt_dec_val(cur, rem, out->sys_mac, 6)) != 0 || (rc = lacp_pkt_dec_val(cur, rem, &out->key, 2)) != 0 ||
        (rc = lacp_pkt_dec_val(cur, rem, &out->port_priority, 2)) != 0 ||
        (rc = lacp_pkt_dec_val(cur, rem, &out->port_number, 2)) != 0 ||
        (rc = lacp_pkt_dec_val(cur, rem, &out->state, 1)) != 0) {
        PDU_ERR("Failed to decode PDU: rem_len %u\n", *rem);
        return rc;
    }
    out->pad = 0;
    return 0;
}

int bit(uint8_t state, int n) { return (state >> n) & 1; }

bool sane(const uint8_t *frame, uint32_t length)
{
    const char *fn = "kr_lacp_check_sanity";
    if (length != KR_LACP_FRAME_SIZE) {
        PDU_ERR("%s: Got pkt_len=%d LACP_PDU len=%d \n", fn, (int)length, (int)KR_LACP_FRAME_SIZE);
        return false;
    }
    if (memcmp(frame, KR_LACP_MAC, 6) != 0) {
        PDU_ERR("%s: LACP dmac not correct \n", fn);
        return false;
    }
    if (kr_get_be16(frame + 12) != KR_LACP_ETHERTYPE) {
        PDU_ERR("%s: proto type not correct \n", fn);
        return false;
    }
    const uint8_t subtype = frame[KR_LACP_PDU_OFF];
    if (subtype == kSubtypeMarker && frame[kBodyOff] != kMarkerInformation) {
        PDU_ERR("%s: Received marker response packet.We donot run marker generator.", fn);
        return false;
    }
    if (subtype != kSubtypeLacp && subtype != kSubtypeMarker) {
        PDU_ERR("%s: Not a marker packet either. position: %d\n", fn, subtype);
        return false;
    }
    if (frame[KR_LACP_PDU_OFF + 1] != kVersion) PDU_ERR("%s: version %d not correct \n", fn, frame[KR_LACP_PDU_OFF + 1]);
    return true;
}

}  // namespace

int lacp_util_dec_val(const uint8_t *in, uint32_t size, void *out)
{
    if (in == nullptr || out == nullptr || size == 0) return -1;
    switch (size) {
    case 2: {
        uint16_t v = kr_get_be16(in);
        memcpy(out, &v, 2);
        break;
    }
    case 4: {
        uint32_t v = kr_get_be32(in);
        memcpy(out, &v, 4);
        break;
    }
    case 8: {
        uint64_t v = kr_get_be64(in);
        memcpy(out, &v, 8);
        break;
    }
    default: memcpy(out, in, size); break;
    }
    return 0;
}

int lacp_pkt_enc_val(uint8_t **cursor, uint32_t *remaining, const void *value, uint32_t size)
{
    if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || value == nullptr || size == 0) {
        PDU_ERR("Failed to encode LACP PDU\n");
        return -1;
    }
    if (size > *remaining) {
        PDU_ERR("No space in LACP PDU to get value of val_size %u: rem_len %u:\n", size, *remaining);
        return -1;
    }
    uint8_t *c = *cursor;
    switch (size) {
    case 2: {
        uint16_t v;
        memcpy(&v, value, 2);
        kr_put_be16(c, v);
        break;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, value, 4);
        kr_put_be32(c, v);
        break;
    }
    case 8: {
        uint64_t v;
        memcpy(&v, value, 8);
        kr_put_be64(c, v);
        break;
    }
    default: memcpy(c, value, size); break;
    }
    *cursor += size;
    *remaining -= size;
    return 0;
}

int lacp_pkt_dec_val(const uint8_t **cursor, uint32_t *remaining, void *out, uint32_t size)
{
    if (cursor == nullptr || remaining == nullptr || size == 0) return -1;
    if (size > *remaining) {
        PDU_ERR("No space in LACP PDU to get value of val_size %u: rem_len %u:\n", size, *remaining);
        return -1;
    }
    if (lacp_util_dec_val(*cursor, size, out) != 0) {
        PDU_ERR("Failed to decode LACP PDU\n");
        return -1;
    }
    *cursor += size;
    *remaining -= size;
    return 0;
}

int kr_lacp_encode_pdu(const kr_lacp_info_t info[2], uint8_t *out, uint32_t length)
{
    if (length != KR_LACP_PDU_SIZE) {
        PDU_ERR("%s:Invalid length %d\n", __func__, (int)length);
        return -1;
    }
    if (info == nullptr) {
        PDU_ERR("Failed to encode LACP PDU\n");
        return -1;
    }
    uint8_t *cur = out;
    uint32_t rem = length;
    int rc;
    if ((rc = enc_u8(&cur, &rem, kSubtypeLacp)) != 0 || (rc = enc_u8(&cur, &rem, kVersion)) != 0) {
        PDU_ERR("Failed to encode PDU , rem_len %u\n", rem);
        return rc;
    }
    if ((rc = enc_info(&cur, &rem, kActorType, info[0])) != 0) return rc;
    if (enc_zeros(&cur, &rem, kReserved) != 0) return -1;
    if ((rc = enc_info(&cur, &rem, kPartnerType, info[1])) != 0) return rc;
    if (enc_zeros(&cur, &rem, kReserved) != 0) return -1;
    if ((rc = enc_u8(&cur, &rem, kCollectorType)) != 0 || (rc = enc_u8(&cur, &rem, kCollectorLength)) != 0 ||
        (rc = enc_u16(&cur, &rem, 0)) != 0) {
        PDU_ERR("Failed to encode PDU , rem_len %u\n", rem);
        return rc;
    }
    if (enc_zeros(&cur, &rem, kCollectorReserved) != 0) return -1;
    if ((rc = enc_u8(&cur, &rem, kTerminatorType)) != 0 || (rc = enc_u8(&cur, &rem, 0)) != 0) {
        PDU_ERR("Failed to encode PDU , rem_len %u\n", rem);
        return rc;
    }
    if (enc_zeros(&cur, &rem, kTerminatorReserved) != 0) return -1;
    return 0;
}

int kr_lacp_decode_pdu(uint32_t ltl, uint32_t direction, const uint8_t *frame, uint32_t frame_length,
                       kr_lacp_info_t info[2])
{
    if (frame == nullptr || info == nullptr || !sane(frame, frame_length)) {
        PDU_ERR("Sanity checks on LACP PDU failed\n");
        return -1;
    }
    const uint8_t *cur = frame + kBodyOff;
    uint32_t rem = kBodyRoom;
    int rc = dec_info(&cur, &rem, &info[0]);
    if (rc != 0) return rc;
    const kr_lacp_info_t &a = info[0];
    PDU_TRACE("(LTL %d, DIR %s) : Actorstate=%x agg=%d insync=%d coll=%d dis=%d active=%d short_timeout=%x "
              "Port ID (0x%x.0x%x), Key (%d)\n",
              (int)ltl, dir_text(direction), a.state, bit(a.state, 2), bit(a.state, 3), bit(a.state, 4),
              bit(a.state, 5), bit(a.state, 0), bit(a.state, 1), a.port_priority, a.port_number, a.key);
    // The reserved octets after the actor half are skipped, not read.
    if (rem < kReserved) {
        PDU_ERR("Failed to decode PDU: rem_len %u\n", rem);
        return -1;
    }
    cur += kReserved;
    rem -= kReserved;
    if ((rc = dec_info(&cur, &rem, &info[1])) != 0) return rc;
    const kr_lacp_info_t &p = info[1];
    PDU_TRACE("(LTL %d, DIR %s) :Partnerstate=%x agg=%d insync=%d coll=%d dis=%d active=%d short_timeout=%x "
              "Port ID (0x%x.0x%x), Key (%d)\n\n",
              (int)ltl, dir_text(direction), p.state, bit(p.state, 2), bit(p.state, 3), bit(p.state, 4),
              bit(p.state, 5), bit(p.state, 0), bit(p.state, 1), p.port_priority, p.port_number, p.key);
    return 0;
}
