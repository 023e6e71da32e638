// ECP frames between the uplinks and the agent's EVB station: the bridge's
// frames to the station address, or from an uplink to the group address the
// station itself sends to, become notification 34 in pieces; the
// agent's frames, with the uplink and VLAN in a 4-byte trailer, leave on that
// uplink without the trailer, padded to the minimum frame; a frame for
// anything but an uplink in use is refused with status 4.
#include "krecp.h"

#include <atomic>
#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krlog.h"
#include "krport_egress.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"

uint32_t kr_debug_print_krecp = KR_DEBUG_DEFAULT;
uint32_t ecp_status = 0;

#define ECP_ERR(...) KR_LOG(kr_debug_print_krecp, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define ECP_TRACE(...) KR_LOG(kr_debug_print_krecp, KR_PORT_LVL_TRACE, __VA_ARGS__)

namespace {

constexpr uint32_t kStationLtl = 8;
constexpr uint32_t kNotifyLimit = 1023;   // header and data of a last piece
constexpr uint32_t kPieceSize = 1024;
constexpr uint32_t kEgressOnly = 0x40000000;

// The group address of the station's last frame (the nearest bridge's until
// it sent one): a standard bridge answers to it, not to the station's MAC.
// Written by the agent's frames, read by the bridge's.
std::atomic<uint64_t> station_group{0x0180C2000000ull};

uint64_t mac_word(const uint8_t *mac)
{
    return (uint64_t)kr_get_be16(mac) << 32 | kr_get_be32(mac + 2);
}

bool relay_capable(uint32_t ltl)
{
    return (kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl)) && kr_get_valid_port_entry(ltl) != nullptr;
}

// The agent's frame: out of the uplink its trailer names, on its VLAN.
uint32_t to_upstream(kr_packet_ctx_t *ctx)
{
    ECP_TRACE("This is DPA originated ECP Packet, Need to transmit it");
    vmk_PktHandle *pkt = ctx->platform_pkt;
    uint32_t len = kr_platform_packet_length(pkt);
    if (kr_platform_packet_mac_header(pkt) == nullptr || len < 14 + KR_ECP_TRAILER_SIZE) {
        ECP_ERR("%s: NULL Packet", "kr_ecp_tx_pdu_to_upstream");
        return 1;
    }
    uint8_t trailer[KR_ECP_TRAILER_SIZE];
    if (kr_platform_copy_unmapped(pkt, KR_ECP_TRAILER_SIZE, len - KR_ECP_TRAILER_SIZE, trailer) != 0) {
        ECP_ERR("%s: NULL Packet", "kr_ecp_tx_pdu_to_upstream");
        return 1;
    }
    uint32_t ltl = kr_get_le16(trailer);
    uint32_t vlan = kr_get_le16(trailer + 2);
    const uint8_t *dst = kr_platform_packet_mac_header(pkt);
    if ((dst[0] & 1) != 0) station_group.store(mac_word(dst), std::memory_order_relaxed);
    // Whoever writes to the agent's port chooses the egress: only an uplink
    // or port channel in use will do (the relay port may be a channel).
    if (!relay_capable(ltl)) {
        ECP_ERR("%s: ECP frame for LTL %d, which is no uplink in use, dropped", "kr_ecp_tx_pdu_to_upstream", (int)ltl);
        return 1;
    }
    if (vlan == 0) {
        uint8_t buf[4];
        if (kr_get_port_native_vlan(ltl, buf) != 0) {
            ECP_ERR("Failed to get Native VLAN for LTL %d", (int)ltl);
            return 1;
        }
        vlan = kr_get_le32(buf);
    }
    kr_packet_ctx_t *copy = kr_replicate_packet(ctx, -1);
    if (copy == nullptr) {
        ECP_ERR("%s:Failed to replicate packet.", "kr_ecp_tx_pdu_to_upstream");
        return 1;
    }
    uint32_t want = len - KR_ECP_TRAILER_SIZE;
    if (kr_platform_set_pkt_len(copy->platform_pkt, want) == 0) kr_packet_take(copy, copy->platform_pkt);
    if (copy->length != want || copy->mapped_len < want) {
        ECP_ERR("%s : Mapped len %d, needed %d", "kr_ecp_tx_pdu_to_upstream", (int)copy->mapped_len, (int)want);
        kr_platform_free_packet(copy->platform_pkt);
        kr_free_packet(copy);
        return 1;
    }
    copy->dest_ltl = ltl;
    copy->src_ltl = KR_LTL_INBAND;
    copy->orig_src_ltl = 0;
    copy->act_src_ltl = 11;
    copy->stage_mask = kEgressOnly;
    copy->list_stage_mask = kEgressOnly;
    copy->vlan = (uint16_t)vlan;
    copy->unmatchable = 1;
    copy->lacp_flags = 0;
    copy->no_learn = 0;
    copy->is_inband = 0;
    kr_enqueue_packet_context_list(copy);
    ctx->dest_ltl = 0;
    return 1;
}

// The bridge's frame to the station: notification 34 in pieces.
uint32_t to_agent(kr_packet_ctx_t *ctx)
{
    uint8_t station[6];
    uint32_t mac_len = 6;
    const bool to_station = kr_get_port_mac_addr(kStationLtl, station, &mac_len) == 0 && memcmp(ctx->dmac, station, 6) == 0;
    // A bridge answers to the group the station sent to, always from upstream.
    const bool to_group =
        mac_word(ctx->dmac) == station_group.load(std::memory_order_relaxed) && relay_capable(ctx->src_ltl);
    if (!to_station && !to_group) {
        ECP_TRACE("Received ECP packet is not intended for this node");
        return 1;
    }
    ctx->unmatchable = 1;
    uint32_t len = kr_platform_packet_length(ctx->platform_pkt);
    ECP_TRACE("Received ECP packet, Length %d", (int)len);
    if (len > KR_ECP_MAX_FRAME) {
        ECP_ERR("Bridge sent ECP packet greater than Max Frame Length");
        return 1;
    }
    if (ctx->mapped_len < len) {
        ECP_TRACE("Received ECP packet is not Contiguous");
        vmk_PktHandle *before = ctx->platform_pkt;
        kr_packet_map_len(ctx, len);
        if (ctx->platform_pkt == before || ctx->mapped_len < len) {
            ECP_ERR("Error Cloning received ECP packet");
            return 1;
        }
    }
    // kr_ecp_parse_pdu
    const uint8_t *frame = kr_platform_packet_mac_header(ctx->platform_pkt);
    if (frame == nullptr || len < 18) {
        ECP_ERR("%s: NULL Packet", "kr_ecp_parse_pdu");
        ECP_ERR("(LTL %d) : Failed to parse Rx ECP PDU", (int)ctx->src_ltl);
        return 1;
    }
    ECP_TRACE("Received ECP Packet Length is %d bytes", (int)len);
    // Header, data, and the one byte more that a last piece carries.
    uint8_t buf[KR_ECP_NOTIF_HDR_SIZE + KR_ECP_MAX_FRAME + 1] = {};
    uint8_t *data = buf + KR_ECP_NOTIF_HDR_SIZE;
    memcpy(data, frame, 12);
    memcpy(data + 14, frame + 14, 2);
    kr_put_le16(data + 16, kr_get_be16(frame + 16));
    memcpy(data + 18, frame + 18, len - 18);

    int32_t total = (int32_t)(len + KR_ECP_NOTIF_HDR_SIZE);
    uint32_t rest = len;
    uint32_t pos = 0;
    while (true) {
        uint8_t *hdr = buf + pos;
        kr_put_le32(hdr, ctx->src_ltl);
        kr_put_le16(hdr + 4, ctx->vlan);
        uint32_t size;
        if (total <= (int32_t)kNotifyLimit) {
            kr_put_le16(hdr + 6, (uint16_t)((rest << 1) | 1));
            size = rest + KR_ECP_NOTIF_HDR_SIZE + 1;
            ECP_TRACE("ECP Packet within Notification Limit, Size %d", (int)size);
        } else {
            kr_put_le16(hdr + 6, (uint16_t)(KR_ECP_NOTIF_PIECE_DATA << 1));
            size = kPieceSize;
            ECP_TRACE("ECP Packet Exceeds Notif Size, Sending this Fragment");
        }
        if (kr_dp_send_notify(KR_DP_NOTIFY_ECP_PDU, hdr, size) != 0) {
            ECP_ERR("%s Failure Notifying the DPA with size %d", "kr_ecp_send_notification", (int)size);
            return 1;
        }
        total -= (int32_t)kNotifyLimit;
        if (total <= 0) break;
        pos += KR_ECP_NOTIF_PIECE_DATA;
        rest -= KR_ECP_NOTIF_PIECE_DATA;
    }
    return 1;
}

}  // namespace

uint32_t kr_proc_ecp_pdu(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) {
        ECP_ERR("%s: PACKET Pointer NULL !!", __func__);
        return 1;
    }
    if (ctx->ethertype != KR_ECP_ETHERTYPE) return 0;
    if (ctx->src_ltl == KR_LTL_ARP) return to_upstream(ctx);
    if (ctx->src_ltl == KR_LTL_INBAND) {
        ECP_TRACE("DPA Packet of Size %d will be sent to upstream LTL %d", (int)ctx->length, (int)ctx->dest_ltl);
        return 0;
    }
    return to_agent(ctx);
}

int kr_ecp_protocol_status(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        ECP_ERR("NULL status value for ECP protocol handling");
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t v = kr_get_le32(static_cast<const uint8_t *>(buf));
    kr_word_set(ecp_status, v);
    ECP_TRACE("New ECP Protocol Status %d", (int)v);
    return KR_DPA_STATUS_OK;
}

int kr_ecp_tx_pdu(uint32_t, const void *record, uint32_t *size)
{
    if (record == nullptr || size == nullptr) {
        ECP_ERR("%s: Input Arg NULL", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const uint8_t *r = static_cast<const uint8_t *>(record);
    if (*size < KR_ECP_TX_HDR_SIZE) {
        ECP_ERR("%s: ECP record of %d bytes refused", __func__, (int)*size);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t len = kr_get_le16(r + 6) >> 1;
    ECP_TRACE("DPA sent ECP Packet of size %d to transmit", (int)len);
    // The frame must lie inside the record, hold its addresses and the
    // trailer, and fit the injection.
    if (len < 14 + KR_ECP_TRAILER_SIZE || len > KR_INJECT_MAX_FRAME || KR_ECP_TX_HDR_SIZE + len > *size) {
        ECP_ERR("%s: ECP frame length %d does not fit the record of %d bytes", __func__, (int)len, (int)*size);
        return KR_DPA_STATUS_BAD_ARG;
    }
    // No agent frame chooses another egress than an uplink or port channel
    // in use; saying so here lets the agent count the refusal.
    uint32_t ltl = kr_get_le32(r) & 0xFFFF;
    if (!relay_capable(ltl)) {
        ECP_ERR("%s: ECP frame for LTL %d, which is no uplink in use, refused", __func__, (int)ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    // The switch's ingress drops a frame below the minimum as too small: a
    // shorter one enters padded, the trailer after the padding.
    uint32_t frame_len = len - KR_ECP_TRAILER_SIZE;
    uint32_t out = (frame_len < KR_MIN_FRAME_LEN ? KR_MIN_FRAME_LEN : frame_len) + KR_ECP_TRAILER_SIZE;
    uint8_t frame[KR_INJECT_MAX_FRAME];
    memcpy(frame, r + KR_ECP_TX_HDR_SIZE, frame_len);
    if (frame_len < KR_MIN_FRAME_LEN) memset(frame + frame_len, 0, KR_MIN_FRAME_LEN - frame_len);
    kr_put_le16(frame + out - 4, (uint16_t)kr_get_le32(r));
    kr_put_le16(frame + out - 2, kr_get_le16(r + 4));
    dravik_send_ecp_upstream(KR_LTL_ARP, frame, out, 0);
    return KR_DPA_STATUS_OK;
}
