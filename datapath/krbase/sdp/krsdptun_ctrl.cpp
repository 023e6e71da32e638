// The lanyx control packets: buffers of "vns-ctrlpkt" for pings, version
// probes and flow notes, their outer head and lanyx header, the send into the
// host switch, the version-probe header, and the flow notes batched per node
// in its pending buffer until it is full, the node's version changes or the
// node's timer flushes it.
#include <cstring>

#include "dravik.h"
#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_l3_module.h"
#include "krbd.h"
#include "krcard.h"
#include "krlog.h"
#include "krsdp.h"
#include "krsdp_vsn.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "krsdptun_hdr.h"

#define TUN_TRACE(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_DEBUG, __VA_ARGS__)
#define TUN_ERR(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t kMinFrame = 60;
constexpr uint32_t kOverlayRoom = 50;   // wyr_send_bd_packet's head in front of the frame
constexpr uint32_t kProbeHeader = 8;
constexpr uint32_t kNoteV1 = 32, kNoteOther = 36;
// Handed to the header writer with every flow-note packet: its third byte
// goes into the type-4 extension.
constexpr uint8_t kNoteObject[4] = {0, 0, 1, 0};

uint8_t *element_of(kr_vns_ctrlpkt_t *buffer) { return reinterpret_cast<uint8_t *>(buffer); }

void empty(kr_vns_ctrlpkt_t *buffer)
{
    buffer->len = buffer->overhead;
    buffer->data = element_of(buffer) + KR_VNS_CTRLPKT_DATA_OFF;
}

// Short frames leave padded with zeros, never with what an earlier frame of
// the buffer left behind.
uint32_t padded(kr_vns_ctrlpkt_t *buffer)
{
    if (buffer->len >= kMinFrame) return buffer->len;
    memset(buffer->data + buffer->len, 0, kMinFrame - buffer->len);
    return kMinFrame;
}

inline uint32_t probe_overhead(bool l3) { return vs_encap_verprobe_overhead(l3 ? 1 : 0); }

// One TCP note as a flow note of 'size' bytes at 'at'.
void put_note(uint8_t *at, const vns_tcp_note_t &n, uint32_t size)
{
    if (size == kNoteV1) {
        if ((n.context >> 24) == 0) {
            kr_put_be16(at, (uint16_t)n.context);
        } else {
            at[0] = 0x10;
            at[1] = 0x00;
        }
    } else {
        at[0] = 0x10;
        at[1] = 0x01;
    }
    at[2] = 4;
    at[3] = n.protocol;
    kr_put_be32(at + 4, n.src_ip);
    kr_put_be32(at + 8, n.dst_ip);
    kr_put_be16(at + 12, n.dst_port);
    kr_put_be16(at + 14, n.src_port);
    kr_put_be16(at + 16, n.mss);
    at[18] = n.scale;
    at[19] = n.sack;
    kr_put_be16(at + 20, n.rwnd);
    kr_put_be16(at + 22, n.flags);
    kr_put_be32(at + 24, n.nxt);
    kr_put_be32(at + 28, n.una);
    if (size != kNoteV1) kr_put_be32(at + 32, n.context);
}

// Sends the node's buffer of notes; a failure loses them and gives the
// buffer back. True when sent. The node's lock is held.
bool send_notes(uint32_t index, kr_vns_sdp_vsn_t &n, const char *fn)
{
    const vs_vsn_addr_t to = {(uint16_t)index, kr_vsn_get(n.bd), kr_vsn_get(n.ip)};
    const int rc = vns_tun_controlpkt_encap_send(&to, KR_LANYX_FLOW_NOTES, n.ctrl_pkt, kNoteObject);
    if (rc == 0) {
        n.ctrl_pkt_count++;
        return true;
    }
    TUN_TRACE("%s: ERROR encap err, encap_err %d.", fn, rc);
    kr_mempool_free(lanyx_ctrlpkt_mempool, n.ctrl_pkt);
    n.ctrl_pkt = nullptr;
    return false;
}

// A node without a version in common with this host has version 0, which
// has no header: its notes wait in a buffer of the default version.
uint32_t notes_version(const kr_vns_sdp_vsn_t &n)
{
    const uint32_t v = kr_vsn_get(n.version) & 7u;
    if (v == 0 && (kr_vsn_get(n.flags) & KR_VSN_NO_COMMON_VER) != 0)
        return kr_vns_sdp_control.default_version.load(std::memory_order_relaxed) & 7u;
    return v;
}

kr_vns_ctrlpkt_t *new_notes_buffer(const kr_vns_sdp_vsn_t &n)
{
    kr_vns_ctrlpkt_t *buffer = vns_tun_alloc_controlpkt(kr_vsn_get(n.bd) == 0, KR_LANYX_FLOW_NOTES, notes_version(n));
    if (buffer == nullptr) TUN_TRACE("OUT OF CTRLPKT BUFFERS");
    return buffer;
}

bool present(const vns_tcp_note_t &n) { return n.flags != 0; }

// The notes to every node of path 'p', each under its lock.
void notify_path(uint32_t p, vns_tcp_note_t *notes)
{
    if (p == 0 || p >= KR_VNS_MAX_SVCPATH || kr_vns_sdp_svcpath_table == nullptr) return;
    const kr_vns_sdp_svcpath_t &path = kr_vns_sdp_svcpath_table[p];
    if (kr_vsn_get(path.valid) == 0) return;
    uint32_t count = kr_vsn_get(path.num_svcs);
    if (count > KR_VNS_MAX_SVCS) count = KR_VNS_MAX_SVCS;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t index = kr_vsn_get(path.svcs[i].vsn_index);
        vns_spin_lock(index);
        vns_notify_app_locked(index, notes);
        vns_spin_unlock(index);
    }
}

}  // namespace

uint32_t vns_tun_sender_id()
{
    uint8_t buf[4] = {};
    uint32_t domain = 0, card = 0;
    if (kr_get_card_domain(0, buf) == 0) domain = kr_get_le32(buf);
    if (kr_get_card_number(0, buf) == 0) card = kr_get_le32(buf);
    return (domain & 0xFFF) << 8 | (card & 0xFF);
}

// ---- Buffers and sending --------------------------------------------------------------------------------

kr_vns_ctrlpkt_t *vns_tun_alloc_controlpkt(uint32_t l3, uint32_t type, uint32_t version)
{
    if (lanyx_ctrlpkt_mempool == nullptr) return nullptr;
    // The header's room goes into one byte: a version without a header for this type has none.
    const uint32_t overhead = type == KR_LANYX_VERSION_PROBE_PDU ? probe_overhead(l3 != 0)
                                                                 : vs_encap_overhead((uint8_t)version, l3 != 0, (uint8_t)type, 0);
    if (overhead > 0xFF) {
        TUN_TRACE("%s: no version %d header for control %d packet.", "vns_tun_alloc_controlpkt", (int)version, (int)type);
        return nullptr;
    }
    // The pool's allocation adds a page when its free list is empty.
    void *element = kr_mempool_alloc(lanyx_ctrlpkt_mempool);
    if (element == nullptr) {
        TUN_TRACE("%s: ERROR allocating control %d packet.", "vns_tun_alloc_controlpkt", (int)type);
        return nullptr;
    }
    auto *buffer = static_cast<kr_vns_ctrlpkt_t *>(element);
    buffer->max_len = KR_VNS_CTRLPKT_MAX_LEN;
    buffer->overhead = (uint8_t)overhead;
    buffer->version = (uint8_t)version;
    empty(buffer);
    TUN_TRACE("/CTRLPDU %d/ : maxlen %d, ovrhd %d, wroff %d", (int)type, (int)buffer->max_len, (int)buffer->overhead,
              (int)buffer->len);
    return buffer;
}

void vns_tun_controlpkt_send(kr_vns_ctrlpkt_t *buffer, uint32_t vlan, uint32_t ltl)
{
    if (kr_vns_sdp_vsn_table != nullptr && kr_vns_sdp_vsn_table->sw_vlan_tag != 0) {
        buffer->data -= 4;
        memmove(buffer->data, buffer->data + 4, 12);
        kr_put_be16(buffer->data + 12, 0x8100);
        kr_put_be16(buffer->data + 14, (uint16_t)(vlan & 0xFFF));
        buffer->len = (uint16_t)(buffer->len + 4);
    }
    dravik_send_packet(buffer->data, padded(buffer), ltl, KR_SEND_PORT_VIRT, vlan);
    empty(buffer);
}

int vs_add_lanyxencap_version_probe(uint8_t *position, vs_lanyxencap_t *record)
{
    const uint8_t bitmap = kr_vns_sdp_control.version_bitmap.load(std::memory_order_relaxed);
    const uint32_t sender = vns_tun_sender_id();
    position[0] = record->version & 7;
    position[1] = record->pdu_type;
    position[2] = bitmap;
    position[3] = 0;
    kr_put_be32(position + 4, sender);
    TUN_TRACE("Encap version probe: bmap %x pdutype %d version %d sender_id %x", bitmap, (int)record->pdu_type,
              (int)(record->version & 7), sender);
    return 0;
}

int vns_tun_controlpkt_encap_send(const vs_vsn_addr_t *dest, uint32_t type, kr_vns_ctrlpkt_t *buffer,
                                  const void *object)
{
    const char *fn = "vns_tun_controlpkt_encap_send";
    if (dest == nullptr || buffer == nullptr) return KR_VNS_CTRL_ERR_HEADER;
    const bool l3 = dest->bd == 0;
    const bool probe = type == KR_LANYX_VERSION_PROBE_PDU;
    const uint32_t payload = buffer->len - buffer->overhead;
    const uint8_t version = probe ? 0 : (uint8_t)(buffer->version & 7);
    const uint32_t header_bytes =
        probe ? kProbeHeader : version < KR_LANYX_VERSIONS ? vs_overhead_ops[version]((uint8_t)type, 0, 0) : 0xFFFFFFFFu;
    if (header_bytes > 0xFF) {
        TUN_ERR("%s: ERROR no version %d header for type %d", fn, (int)version, (int)type);
        return KR_VNS_CTRL_ERR_HEADER;
    }

    vs_lanyxencap_t record{};
    record.pdu_type = (uint8_t)type;
    record.overhead = buffer->overhead;
    record.flags = 0;
    record.version = version;
    record.sequence = vns_tun_next_seqno();
    record.fragment_offset = 0;
    record.payload_length = (uint16_t)payload;
    record.source_word = KR_LTL_SDP;
    record.dst_ltl = 0;
    record.profile_id = 0;
    record.node = *dest;
    record.pdu_object = const_cast<void *>(object);
    record.packet = nullptr;
    record.frame_len = (uint16_t)((probe ? probe_overhead(l3) : vs_encap_overhead(version, l3, (uint8_t)type, 0)) + payload);

    uint8_t *header = nullptr;
    uint16_t vlan = 0;
    uint32_t exit_ltl = KR_LTL_SDP;
    if (l3) {
        const int r = kr_l3_inject_pkt_encap(kr_vns_sdp_l3_appid, buffer->data, kr_vns_sdp_l3_port, dest->ip,
                                             (uint16_t)payload, (uint16_t)header_bytes, &vlan, &exit_ltl);
        if (r != 0) {
            // The node timer pings a silent node every period: no message for each.
            if (type != KR_LANYX_PING_REQ) TUN_TRACE("%s: ERROR adding l3 encap", fn);
            return 3;
        }
        header = buffer->data + KR_VNS_L3_ENCAP_LEN;
        kr_vns_sdp_note_next_hop(dest->index, (uint16_t)kr_vlan_live_hwbd(vlan), buffer->data);
    } else {
        const int r = vns_tun_add_l2_encap(buffer->data, &record);
        if (r != 0) {
            TUN_TRACE("%s: ERROR adding l2 encap", fn);
            return r;
        }
        const kr_bd_t *bd = kr_vns_sdp_get_bd(dest->bd);
        if (bd == nullptr) {
            TUN_TRACE("%s: failed to find hwbd %d", fn, (int)dest->bd);
            return 4;
        }
        if (bd->segment_id == 0) vlan = bd->vlan;
        header = buffer->data + KR_VNS_L2_ENCAP_LEN;
    }

    record.flags = KR_LANYX_F_CLEAR | KR_LANYX_F_FINISH;
    record.pdu_object = const_cast<void *>(object);
    record.packet = nullptr;
    const int added = probe ? vs_add_lanyxencap_version_probe(header, &record) : vs_add_ops[version](header, &record);
    if (added < 0) {
        // A half-written header is never sent.
        TUN_ERR("%s: ERROR writing the version %d header of type %d, err %d", fn, (int)version, (int)type, added);
        return KR_VNS_CTRL_ERR_HEADER;
    }

    if (vlan != 0) {
        vns_tun_controlpkt_send(buffer, vlan, exit_ltl);
        return 0;
    }
    // A segment's bridge domain (or a layer-3 exit without a VLAN): the
    // frame enters its bridge domain behind the overlay's room.
    const uint32_t len = padded(buffer);
    (void)wyr_send_bd_packet(dest->bd, exit_ltl, buffer->data - kOverlayRoom, len + kOverlayRoom);
    empty(buffer);
    return 0;
}

// ---- Flow notes -----------------------------------------------------------------------------------------

void vns_tun_flush_ctrlpdus(uint32_t index)
{
    if (index > 255 || !kr_vns_sdp_vsn_usable(index)) {
        TUN_TRACE("%s: ERROR vsn not exist, vsn_indx %d.", "vns_tun_flush_ctrlpdus", (int)index);
        return;
    }
    kr_vns_sdp_vsn_t &n = *kr_vns_sdp_vsn(index);
    if (n.ctrl_pkt == nullptr || n.ctrl_pkt->len <= n.ctrl_pkt->overhead) return;
    // Held until the node's version is known again.
    if ((kr_vsn_get(n.flags) & KR_VSN_NO_COMMON_VER) != 0) return;
    (void)send_notes(index, n, "vns_tun_flush_ctrlpdus");
}

void vns_notify_app(vns_tcp_note_t *notes)
{
    if (notes == nullptr) return;
    const vns_tcp_note_t *by = present(notes[1]) ? &notes[1] : present(notes[0]) ? &notes[0] : nullptr;
    if (by == nullptr) return;
    const uint32_t forward = by->src_path, reverse = by->dst_path;
    notify_path(forward, notes);
    if (reverse != forward) notify_path(reverse, notes);
}

void vns_notify_app_locked(uint32_t index, vns_tcp_note_t *notes)
{
    const char *fn = "vns_notify_app_locked";
    if (notes == nullptr) return;
    const uint32_t count = (present(notes[0]) ? 1u : 0u) + (present(notes[1]) ? 1u : 0u);
    if (count == 0) return;
    if (index > 255 || !kr_vns_sdp_vsn_usable(index)) {
        TUN_TRACE("%s: ERROR vsn not exist, vsn_indx %d.", fn, (int)index);
        return;
    }
    TUN_TRACE("%s: VSN ID:%d", fn, (int)index);
    kr_vns_sdp_vsn_t &n = *kr_vns_sdp_vsn(index);
    if (n.ctrl_pkt == nullptr) {
        n.ctrl_pkt = new_notes_buffer(n);
        if (n.ctrl_pkt == nullptr) return;
    }
    // The node's version changed: what was batched at the old one leaves
    // first, and the buffer, empty or not, starts anew with the new
    // version's header room and note size. A node without a common version
    // keeps collecting in the buffer it has.
    const uint32_t version = notes_version(n);
    const bool common = (kr_vsn_get(n.flags) & KR_VSN_NO_COMMON_VER) == 0;
    if (common && n.ctrl_pkt->version != version) {
        if (n.ctrl_pkt->len > n.ctrl_pkt->overhead && !send_notes(index, n, fn)) return;
        kr_mempool_free(lanyx_ctrlpkt_mempool, n.ctrl_pkt);
        n.ctrl_pkt = new_notes_buffer(n);
        if (n.ctrl_pkt == nullptr) return;
    }
    kr_vns_ctrlpkt_t *buffer = n.ctrl_pkt;
    const uint32_t size = buffer->version == 1 ? kNoteV1 : kNoteOther;
    if (buffer->len + count * size > buffer->max_len) {
        // Nothing goes to a node that speaks no version of ours: the new
        // notes are lost, the batch waits.
        if (!common) {
            TUN_TRACE("%s: vsn %d has no common version, notes dropped", fn, (int)index);
            return;
        }
        if (!send_notes(index, n, fn)) return;
    }
    for (int which = 1; which >= 0; which--) {
        const vns_tcp_note_t &note = notes[which];
        if (!present(note)) continue;
        put_note(buffer->data + buffer->len, note, size);
        buffer->len = (uint16_t)(buffer->len + size);
        TUN_TRACE(which == 1 ? "%s: forward flow note info,p:%d,0x%08x:%u::0x%08x:%u"
                             : "%s: reverse flow note info,p:%d,0x%08x:%u::0x%08x:%u",
                  fn, (int)note.protocol, note.src_ip, (unsigned)note.src_port, note.dst_ip, (unsigned)note.dst_port);
    }
}
