// The module's own LACPDU coder (IEEE 802.1AX): the 110-byte PDU behind the
// 14-byte MAC header, read and written field by field in network order.
#include <cstring>

#include "kr_bytes.h"
#include "krlacp.h"
#include "krlog.h"

uint32_t kr_debug_print_kr_lacp_pdu_utils = KR_DEBUG_DEFAULT;

#define PDU_ERR(...) KR_LOG(kr_debug_print_kr_lacp_pdu_utils, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PDU_INFO(...) KR_LOG(kr_debug_print_kr_lacp_pdu_utils, KR_PORT_LVL_INFO, __VA_ARGS__)

namespace {

// Offsets inside the LACPDU (from its subtype byte).
constexpr uint32_t kSubtype = 0;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kActorTlv = 2;
constexpr uint32_t kPartnerTlv = 22;
constexpr uint32_t kCollectorTlv = 42;
constexpr uint32_t kTerminatorTlv = 58;
constexpr uint8_t kInfoTlvLen = 20;
constexpr uint8_t kCollectorTlvLen = 16;
static_assert(kTerminatorTlv + 2 + 50 == KR_LACP_PDU_SIZE);

constexpr uint8_t kSubtypeLacp = 1;
constexpr uint8_t kSubtypeMarker = 2;
constexpr uint8_t kMarkerRequest = 1;

void read_info(const uint8_t *t, kr_lacp_info_t *out)
{
    out->sys_priority = kr_get_be16(t + 2);
    memcpy(out->sys_mac, t + 4, 6);
    out->key = kr_get_be16(t + 10);
    out->port_priority = kr_get_be16(t + 12);
    out->port_number = kr_get_be16(t + 14);
    out->state = t[16];
    out->pad = 0;
}

void write_info(uint8_t *t, uint8_t type, const kr_lacp_info_t &in)
{
    t[0] = type;
    t[1] = kInfoTlvLen;
    kr_put_be16(t + 2, in.sys_priority);
    memcpy(t + 4, in.sys_mac, 6);
    kr_put_be16(t + 10, in.key);
    kr_put_be16(t + 12, in.port_priority);
    kr_put_be16(t + 14, in.port_number);
    t[16] = in.state;
}

}  // namespace

uint32_t kr_lacp_decode_pdu(uint32_t ltl, uint32_t direction, const uint8_t *frame, uint32_t length,
                            kr_lacp_info_t out[2])
{
    if (frame == nullptr || out == nullptr || length != KR_LACP_FRAME_SIZE) {
        PDU_ERR("(LTL %d, DIR %d) : LACP frame of %d bytes refused", (int)ltl, (int)direction, (int)length);
        return 0xFFFFFFFF;
    }
    if (memcmp(frame, KR_LACP_MAC, 6) != 0 || kr_get_be16(frame + 12) != KR_LACP_ETHERTYPE) {
        PDU_ERR("(LTL %d, DIR %d) : not a slow-protocols frame", (int)ltl, (int)direction);
        return 0xFFFFFFFF;
    }
    const uint8_t *pdu = frame + KR_LACP_PDU_OFF;
    memset(out, 0, 2 * sizeof(kr_lacp_info_t));
    if (pdu[kSubtype] == kSubtypeMarker) {
        // A marker request carries no actor or partner; a response is not ours to take.
        if (pdu[kActorTlv] == kMarkerRequest) return 0;
        PDU_ERR("(LTL %d, DIR %d) : marker response refused", (int)ltl, (int)direction);
        return 0xFFFFFFFF;
    }
    if (pdu[kSubtype] != kSubtypeLacp) {
        PDU_ERR("(LTL %d, DIR %d) : slow-protocols subtype %d refused", (int)ltl, (int)direction, pdu[kSubtype]);
        return 0xFFFFFFFF;
    }
    if (pdu[kVersion] != 1) PDU_INFO("(LTL %d, DIR %d) : LACP version %d", (int)ltl, (int)direction, pdu[kVersion]);
    if (pdu[kActorTlv] != 1 || pdu[kActorTlv + 1] != kInfoTlvLen || pdu[kPartnerTlv] != 2 ||
        pdu[kPartnerTlv + 1] != kInfoTlvLen) {
        PDU_ERR("(LTL %d, DIR %d) : malformed actor or partner information", (int)ltl, (int)direction);
        return 0xFFFFFFFF;
    }
    read_info(pdu + kActorTlv, &out[0]);
    read_info(pdu + kPartnerTlv, &out[1]);
    return 0;
}

uint32_t kr_lacp_encode_pdu(const kr_lacp_info_t records[2], uint8_t *buffer, uint32_t len)
{
    if (records == nullptr || buffer == nullptr || len != KR_LACP_PDU_SIZE) return 0xFFFFFFFF;
    memset(buffer, 0, KR_LACP_PDU_SIZE);
    buffer[kSubtype] = kSubtypeLacp;
    buffer[kVersion] = 1;
    write_info(buffer + kActorTlv, 1, records[0]);
    write_info(buffer + kPartnerTlv, 2, records[1]);
    buffer[kCollectorTlv] = 3;
    buffer[kCollectorTlv + 1] = kCollectorTlvLen;
    // Collector max delay 0, reserved bytes and the terminator stay zero.
    return 0;
}
