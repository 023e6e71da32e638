// The tunnel's encapsulation layers: each writes its header in front of a
// frame going to the supervisor, or checks its header on a frame coming from
// it and leaves the bytes to strip in headRoomLen. A frame from the
// supervisor is stripped only after every check of the layer has passed.
#include <cstring>

#include "kr_bytes.h"
#include "stun_imports.h"
#include "stun_internal.h"

// Writes and checks the transport, SNAP, Ethernet and IPv4/UDP headers around tunnel frames, and
// runs message protection as one more layer. To send, stun_open() makes room and a layer fills it;
// to receive, a layer validates its header, sets headRoomLen, and stun_strip() removes that many
// bytes. The layers work on one packet record and communicate through it: saved headers, protocol
// and payload state set by one are read by another, so their order matters. The domain id and the
// local address come from stun_info.
#define KRSTUN_TRACE(...) stun_log(kr_debug_print_krstun, STUN_TRACE, __VA_ARGS__)
#define KRSTUN_DROP(...) stun_log(kr_debug_print_krstun, STUN_DROP_NOTE, __VA_ARGS__)

namespace {

// The LLC bytes AA AA 03 that announce SNAP, then a 3-byte OUI. The 2-byte protocol id follows
// separately because it varies by transport.
constexpr uint8_t kSnap[6] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3};
constexpr uint16_t kEthertypeMin = 0x600;

// Has to follow each pull or push, because both change where the packet's contents begin and how
// long they are.
void refresh(stun_pkt_t *rec)
{
    rec->data = kr_platform_packet_contents(rec->pkt);
    rec->len = kr_platform_packet_length(rec->pkt);
}

}  // namespace

const char *stun_protocol_name(uint32_t protocol)
{
    // The order has to follow the numeric protocol values, since the value is used as the index.
    // The same holds for the transport names below.
    static const char *const names[] = {"STUN_AIPC",    "STUN_INBAND",  "STUN_SPAN", "STUN_FTP",
                                        "STUN_HA_HB_1", "STUN_HA_HB_2", "STUN_ANY",  "STUN_BEACON"};
    return protocol < 8 ? names[protocol] : "STUN_UNKNOWN";
}
const char *stun_direction_name(uint32_t direction)
{
    return direction == TO_PEER ? "TO_PEER" : direction == FROM_PEER ? "FROM_PEER" : "UNKNOWN";
}
const char *stun_source_name(uint32_t source) { return source == FROM_DP ? "FROM_DP" : "FROM_CP"; }
const char *stun_payload_name(uint32_t payload)
{
    return payload == STUN_PAYLOAD_RAW ? "STUN_PAYLOAD_RAW" : payload == STUN_PAYLOAD_ENCRYPTED ? "STUN_PAYLOAD_ENCRYPTED"
                                                                                                 : "UNKNOWN";
}
const char *stun_transport_name(uint32_t transport)
{
    static const char *const names[] = {"L2_TRANSPORT", "L2_SNAP_TRANSPORT", "L2_TUNNEL_TRANSPORT",
                                        "L3_TUNNEL_TRANSPORT", "RAW_TRANSPORT"};
    return transport < 5 ? names[transport] : "UNKNOWN";
}

// ---- Opening and stripping ------------------------------------------------------------------

int stun_open(stun_pkt_t *rec, uint32_t bytes)
{
    if (kr_platform_packet_pull(rec->pkt, bytes) != 0) return -1;
    rec->headRoomLen = bytes;
    refresh(rec);
    return 0;
}

int stun_strip(stun_pkt_t *rec)
{
    // Layers that leave nothing to remove report 0, so stripping after them does nothing.
    if (rec->headRoomLen == 0) return 0;
    if (rec->headRoomLen > rec->len || kr_platform_packet_push(rec->pkt, rec->headRoomLen) != 0) return -1;
    // Clearing the count makes a second strip harmless and stops the next layer from adding to an
    // old value.
    rec->headRoomLen = 0;
    refresh(rec);
    return 0;
}

// ---- Transport header -----------------------------------------------------------------------

int stun_process_transport(stun_pkt_t *rec)
{
    uint32_t domain = stun_info.domainId.load(std::memory_order_relaxed);
    if (rec->direction == TO_PEER) {
        if (rec->protocol > STUN_BEACON) {
            KRSTUN_TRACE("%s: Bad protocol value %d\n", __func__, (int)rec->protocol);
            return -1;
        }
        if (rec->len < STUN_TRANSPORT_HDR_LEN) return -1;
        rec->data[0] = static_cast<uint8_t>(rec->protocol);
        // The mask leaves the source bit clear, which marks the frame as coming from the data
        // path. The payload state has to be final by now, so protection runs before this layer
        // when sending.
        rec->data[1] = static_cast<uint8_t>(rec->payload & 0x7F);
        // The header has 16 bits for the domain id, so the configured id has to fit in them to
        // match on the way back.
        kr_put_le16(rec->data + 2, static_cast<uint16_t>(domain));
        rec->headRoomLen = 0;
    } else {
        if (rec->len < STUN_TRANSPORT_HDR_LEN) {
            KRSTUN_TRACE("Dropping packet with wrong domain id, received (%d), expected (%d)\n", -1, (int)domain);
            return -1;
        }
        uint32_t got = kr_get_le16(rec->data + 2);
        if (got != domain) {
            KRSTUN_TRACE("Dropping packet with wrong domain id, received (%d), expected (%d)\n", (int)got, (int)domain);
            return -1;
        }
        uint32_t proto = rec->data[0];
        // For a byte of 0x81 the source is 1 and the payload state is 1.
        uint32_t source = rec->data[1] >> 7;
        uint32_t payload = rec->data[1] & 0x7F;
        // A received frame has to claim the supervisor as its source and may carry only the
        // protocols up to STUN_INBAND, a narrower range than the send side accepts.
        if (source != FROM_CP || payload > STUN_PAYLOAD_ENCRYPTED || proto > STUN_INBAND) {
            KRSTUN_TRACE("%s: Bad protocol/src/payload value 0x%x,%x,%x\n", __func__, proto, source, payload);
            return -1;
        }
        // The record is updated only after all checks, so a refused header changes none of these
        // fields.
        rec->source = source;
        rec->payload = payload;
        rec->protocol = proto;
        rec->headRoomLen = STUN_TRANSPORT_HDR_LEN;
    }
    KRSTUN_TRACE("THdr : domainId (%d) source (%s) payload (%s) protocol (%s)\n", (int)domain,
                 stun_source_name(rec->direction == TO_PEER ? FROM_DP : rec->source), stun_payload_name(rec->payload),
                 stun_protocol_name(rec->protocol));
    return 0;
}

// ---- Ethernet with LLC/SNAP ---------------------------------------------------------------------

void stun_parse_ethernet(stun_pkt_t *rec)
{
    if (rec->len >= STUN_ETH_HDR_LEN) memcpy(rec->ethHdr, rec->data, STUN_ETH_HDR_LEN);
}

void stun_parse_ethernet_snap(stun_pkt_t *rec)
{
    if (rec->len >= STUN_ETH_SNAP_LEN) memcpy(rec->snapHdr, rec->data + STUN_ETH_HDR_LEN, STUN_SNAP_HDR_LEN);
}

int stun_process_ethernet_snap(stun_pkt_t *rec)
{
    if (rec->direction == TO_PEER) {
        // A zero type field is taken to mean that no Ethernet header was saved, so there would be
        // no addresses to write.
        if (kr_get_be16(rec->ethHdr + 12) == 0) {
            KRSTUN_DROP("Dropped : Ethernet Header not present\n");
            return -1;
        }
        if (rec->len < STUN_ETH_SNAP_LEN) return -1;
        memcpy(rec->data, rec->ethHdr, 12);
        // The 802.3 length leaves out the 14-byte Ethernet header: a packet of 122 bytes gets 108.
        kr_put_be16(rec->data + 12, static_cast<uint16_t>(rec->len - STUN_ETH_HDR_LEN));
        memcpy(rec->data + 14, kSnap, sizeof kSnap);
        kr_put_be16(rec->data + 20, STUN_SNAP_L2_TUNNEL);
        rec->headRoomLen = 0;
        return 0;
    }
    if (rec->len < STUN_ETH_SNAP_LEN) {
        KRSTUN_TRACE("%s: Bad ethertype 0x%x\n", __func__, rec->len >= 14 ? kr_get_be16(rec->data + 12) : 0u);
        return -1;
    }
    uint16_t type = kr_get_be16(rec->data + 12);
    if (type >= kEthertypeMin) {
        KRSTUN_TRACE("%s: Bad ethertype 0x%x\n", __func__, type);
        return -1;
    }
    const uint8_t *s = rec->data + 14;
    if (memcmp(s, kSnap, sizeof kSnap) != 0) {
        KRSTUN_TRACE("%s: Bad SNAP header 0x%x:%x:%x:%x:%x:%x\n", __func__, s[0], s[1], s[2], s[3], s[4], s[5]);
        return -1;
    }
    uint16_t pid = kr_get_be16(rec->data + 20);
    uint32_t mode = rec->mode;
    // In L3 mode the protocol id tells two kinds of frame apart and either is accepted; the other
    // modes accept just the id that the send branch writes.
    if (mode == L3_TUNNEL_TRANSPORT) {
        if (pid != STUN_SNAP_DBUS && pid != STUN_SNAP_AIPC) {
            KRSTUN_TRACE("%s: Bad SNAP type 0x%x. tunnelMode: %d expected etherType: 0x%x or 0x%x\n", __func__, pid,
                         (int)mode, STUN_SNAP_DBUS, STUN_SNAP_AIPC);
            return -1;
        }
    } else if (pid != STUN_SNAP_L2_TUNNEL) {
        KRSTUN_TRACE("%s: Bad SNAP type 0x%x. tunnelMode: %d expected etherType: 0x%x\n", __func__, pid, (int)mode,
                     STUN_SNAP_L2_TUNNEL);
        return -1;
    }
    // Copied before the strip, which takes these bytes out of the packet's view.
    memcpy(rec->ethHdr, rec->data, STUN_ETH_HDR_LEN);
    memcpy(rec->snapHdr, rec->data + STUN_ETH_HDR_LEN, STUN_SNAP_HDR_LEN);
    rec->headRoomLen = STUN_ETH_SNAP_LEN;
    return 0;
}

// ---- Plain Ethernet (from the supervisor only) ----------------------------------------------------

int stun_process_ethernet(stun_pkt_t *rec)
{
    if (rec->direction != FROM_PEER) return -1;
    // A frame too short for the header gets type 0 and is refused by the same test as an 802.3
    // length.
    uint16_t type = rec->len >= STUN_ETH_HDR_LEN ? kr_get_be16(rec->data + 12) : 0;
    if (type < kEthertypeMin) {
        KRSTUN_TRACE("%s: Bad ethertype 0x%x\n", __func__, type);
        return -1;
    }
    // Other types are logged but still accepted.
    if (type != 0x0800 && type != 0x0806) KRSTUN_TRACE("%s: Unexpected Ethertype %d: not IP/ARP\n", __func__, type);
    memcpy(rec->ethHdr, rec->data, STUN_ETH_HDR_LEN);
    // Clears any SNAP header left in the record, since this frame has none.
    memset(rec->snapHdr, 0, sizeof rec->snapHdr);
    rec->headRoomLen = STUN_ETH_HDR_LEN;
    return 0;
}

// ---- IPv4 with UDP -----------------------------------------------------------------------------------

int stun_process_ip(stun_pkt_t *rec)
{
    uint32_t self = stun_info.dpIpAddr.load(std::memory_order_relaxed);
    // Zero stands for an address not configured yet; without one, neither a source can be written
    // nor a destination checked.
    if (self == 0) {
        KRSTUN_DROP("Dropped : DP IP address (0x%x) not set\n", self);
        return -1;
    }
    if (rec->direction == TO_PEER && rec->protocol == STUN_SPAN) {
        // A whole datagram of the data path's remote SPAN: only its source changes.
        if (rec->len < 20) return -1;
        // Copied without conversion, so dpIpAddr has to be held in network byte order. The
        // destination comparison below relies on the same.
        memcpy(rec->data + 12, &self, 4);
        rec->headRoomLen = 0;
        return 0;
    }
    if (rec->direction == TO_PEER) {
        // The upper limit is what a 16-bit total length can express.
        if (rec->len < STUN_IP_UDP_LEN || rec->len > 0xFFFF) return -1;
        uint8_t *d = rec->data;
        // The inner frame's addresses are behind the protection header (and
        // may be encrypted): its saved Ethernet header names the supervisor.
        uint32_t dest = stun_resolve_mac_to_ip(rec->ethHdr);
        // Version 4 with a header of 5 words, 20 bytes, which is why the UDP header starts at
        // offset 20.
        d[0] = 0x45;
        d[1] = 0;
        // The host's byte order, as the raw socket is handed it; the host's
        // header-included send writes the total length itself.
        kr_put_le16(d + 2, static_cast<uint16_t>(rec->len));
        // Identification, flags and fragment offset are all zero.
        memset(d + 4, 0, 4);
        d[8] = 255;
        d[9] = 17;
        memset(d + 10, 0, 2);
        memcpy(d + 12, &self, 4);
        memcpy(d + 16, &dest, 4);
        kr_put_be16(d + 20, STUN_UDP_PORT);
        kr_put_be16(d + 22, STUN_UDP_PORT);
        // The UDP length counts its own 8-byte header but not the IP header: 1500 bytes in all
        // gives 1480. Unlike the IP total above, it is in network order.
        kr_put_be16(d + 24, static_cast<uint16_t>(rec->len - 20));
        // In IPv4 a zero UDP checksum means that none was computed.
        memset(d + 26, 0, 2);
        rec->headRoomLen = 0;
        return 0;
    }
    if (rec->len < STUN_IP_UDP_LEN) {
        KRSTUN_TRACE("%s: Drop. Expecting IPv4 packets only. Seeing IP version %d\n", __func__,
                     rec->len > 0 ? rec->data[0] >> 4 : 0);
        return -1;
    }
    // Both headers are copied before validation and the checks read the copies, so the record also
    // holds the headers of a refused datagram.
    memcpy(rec->ipHdr, rec->data, sizeof rec->ipHdr);
    memcpy(rec->udpHdr, rec->data + 20, sizeof rec->udpHdr);
    const uint8_t *ip = rec->ipHdr;
    if ((ip[0] >> 4) != 4) {
        KRSTUN_TRACE("%s: Drop. Expecting IPv4 packets only. Seeing IP version %d\n", __func__, ip[0] >> 4);
        return -1;
    }
    if (ip[9] != 17) {
        KRSTUN_TRACE("%s: Bad IP proto 0x%x\n", __func__, ip[9]);
        return -1;
    }
    // IP options are refused, because the UDP header was taken from the fixed offset 20.
    if ((ip[0] & 0x0F) != 5) {
        KRSTUN_TRACE("%s: Bad IP header length %d\n", __func__, ip[0] & 0x0F);
        return -1;
    }
    uint32_t total = kr_get_be16(ip + 2);
    // The match has to be exact, so a datagram with trailing bytes is refused as well as a
    // truncated one.
    if (total != rec->len) {
        KRSTUN_TRACE("%s: Bad IP datagram length %u. Does not match packet size %u\n", __func__, total, rec->len);
        return -1;
    }
    // The mask removes the three flag bits: a field of 0x4000, don't fragment, gives offset 0 and
    // passes.
    uint32_t frag = kr_get_be16(ip + 6) & 0x1FFF;
    if (frag != 0) {
        KRSTUN_TRACE("%s: Drop. IP fragment offset is %d, should be 0\n", __func__, (int)frag);
        return -1;
    }
    uint32_t dest;
    memcpy(&dest, ip + 16, 4);
    if (dest != self) {
        KRSTUN_TRACE("Dropped : Packet received at wrong destination Received IP address (0x%x) not equal to self "
                     "address (0x%x)\n",
                     dest, self);
        return -1;
    }
    uint16_t dport = kr_get_be16(rec->udpHdr + 2);
    if (dport != STUN_UDP_PORT) {
        KRSTUN_TRACE("%s: Drop. Bad UDP dest port %u. Must be %u\n", __func__, dport, STUN_UDP_PORT);
        return -1;
    }
    rec->headRoomLen = STUN_IP_UDP_LEN;
    return 0;
}

// ---- Message protection -------------------------------------------------------------------------------

int stun_process_security(stun_pkt_t *rec)
{
    uint32_t r = isec(rec);
    KRSTUN_TRACE("%s : headroom(%d)\n", __func__, (int)rec->headRoomLen);
    switch (r) {
    case ISEC_DONE:
        // ISEC_DONE also covers frames sent behind the plain header, so those are marked
        // STUN_PAYLOAD_ENCRYPTED too.
        rec->payload = rec->direction == TO_PEER ? STUN_PAYLOAD_ENCRYPTED : STUN_PAYLOAD_RAW;
        return 0;
    case ISEC_NOT_APPLIED:
        return 0;
    case ISEC_DROP:
        return -1;
    // A code not known here counts as a failure, so the frame does not pass as if it had been
    // processed.
    default:
        KRSTUN_DROP("%s: Unknown return code from isec: %d\n", __func__, (int)r);
        return -1;
    }
}
