// The lanyx tunnel between the data path and its service nodes: the outer
// heads (a 22-byte 802.3/LLC/SNAP head at layer 2, the layer-3 module's
// Ethernet/IPv4/UDP head to port 19999 at layer 3), the lanyx header behind
// them through a table of header operations indexed by header version, the
// engine that wraps a frame for its node and the decapsulation that checks
// and unwraps what a node sends back.
//
// Byte order: a header is assembled as 32-bit words in "host order", which
// here always means each word's bytes reversed against the wire (the wire
// form is every word big-endian). The CRC of a version-1 header is taken
// over that host-order form with its CRC field zero. An unfinished header
// (written by add without the finish flag) stays in host order in the frame
// until update header finishes it; nothing else reads it.
//
// Locking: none of its own. The CRC table is written once at start; node
// entries are read whole (krsdp_vsn.h); the sequence counter is one relaxed
// atomic shared by data frames, fragments and control packets. A node's
// pending flow notes are under the node's lock; the control-packet pool is
// taken inside it, never the other way round.
#pragma once

#include <atomic>
#include <cstdint>

#include "krpacket.h"
#include "krsdp.h"
#include "vmkapi.h"

extern uint32_t kr_debug_print_lanyxtun;     // the engine and decapsulation
extern uint32_t kr_debug_print_lanyxtunv1;   // the version-1 header operations
extern uint32_t kr_debug_print_lanyxtunv2;   // the version-2 header operations

// ---- Outer heads ------------------------------------------------------------------------------------

constexpr uint32_t KR_VNS_L2_ENCAP_LEN = 22;
constexpr uint32_t KR_VNS_L3_ENCAP_LEN = 42;
constexpr uint16_t KR_VNS_LANYX_ETHERTYPE = 0x8870;   // in place of an 802.3 length above 1500
constexpr uint16_t KR_VNS_ETHERTYPE_IPV6 = 0x86DD;
constexpr uint8_t KR_VNS_LANYX_OUI[3] = {0x02, 0xA7, 0xC3};
constexpr uint16_t KR_VNS_LANYX_PID = 0x0136;
constexpr uint32_t KR_VNS_MAX_FRAME = 1514;
constexpr uint32_t KR_VNS_ENCAP_HEADROOM = 128;       // a clone's room: every overhead without options

extern uint16_t kr_vns_sdp_l3_port;    // 19999
extern uint32_t kr_vns_sdp_l3_appid;   // 9, at the layer-3 module
extern uint32_t vns_tun_print_headers; // 1: dump finished and decapsulated frames (under trace)

// ---- PDU types and the encapsulation record ---------------------------------------------------------

enum : uint8_t {
    KR_LANYX_REQUEST = 1,
    KR_LANYX_RESPONSE = 2,
    KR_LANYX_NOBODY = 3,
    KR_LANYX_FLOW_NOTES = 4,
    KR_LANYX_PING_REQ = 5,
    KR_LANYX_PING_REPLY = 6,
    KR_LANYX_VERSION_PROBE_PDU = 7,
    KR_LANYX_VERSION_PDU = 8,
    KR_LANYX_REQUEST_V1 = 9,   // written as type 1
    KR_LANYX_ERROR_V2 = 10,
};

// Record flags.
constexpr uint16_t KR_LANYX_F_CLEAR = 0x01;        // write the base header afresh
constexpr uint16_t KR_LANYX_F_FINISH = 0x02;       // CRC and wire order at once
constexpr uint16_t KR_LANYX_F_LATER_FRAG = 0x04;   // a layer-2 fragment after the first
constexpr uint16_t KR_LANYX_F_MORE_FIRST = 0x10;   // more fragments follow (on a first fragment)
constexpr uint16_t KR_LANYX_F_RETRIEVED = 0x20;
constexpr uint16_t KR_LANYX_F_OWN_SMAC = 0x40;     // outer source MAC from 'mac'
constexpr uint16_t KR_LANYX_F_MORE_LATER = 0x80;   // more fragments follow (a later fragment, version 2)

// vs_lanyxencap_t: one per frame or control message.
struct vs_lanyxencap_t {
    uint8_t pdu_type;
    uint8_t overhead;            // outer head and lanyx header
    uint8_t mac[6];              // outer source MAC with KR_LANYX_F_OWN_SMAC
    uint32_t saved_context;      // version 2's retrieve
    uint16_t flags;              // KR_LANYX_F_*
    uint8_t version;             // low 3 bits
    uint8_t version_pad;         // cleared with 'version' by retrieve
    uint32_t sequence;
    uint16_t fragment_offset;
    uint16_t payload_length;
    uint32_t source_word;        // the frame's source LTL (version 2's retrieve: a context word)
    uint32_t dst_ltl;
    uint16_t frame_len;          // the whole outgoing frame
    uint16_t profile_id;
    uint16_t path_id;            // (path index << 4) | position
    vs_vsn_addr_t node;          // data frames set only the index
    void *pdu_object;            // the packet context, a ping body, a flow-note object
    kr_packet_ctx_t *packet;
};

// ---- Header operations ------------------------------------------------------------------------------

using vs_retrieve_fn = int (*)(uint8_t *header, vs_lanyxencap_t *record);
using vs_updateheader_fn = void (*)(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint8_t layer3, vs_lanyxencap_t *record);
using vs_add_fn = int (*)(uint8_t *header, vs_lanyxencap_t *record);
using vs_overhead_fn = uint32_t (*)(uint8_t pdu_type, uint8_t options_length, uint32_t flags);
// 'ping' is a ping body as krsdp_vsn.h lays it out, written for a ping reply only.
using vs_decap_fn = int (*)(kr_packet_ctx_t *ctx, uint32_t length, uint8_t *header, uint8_t *type, uint8_t *ping);

constexpr uint32_t KR_LANYX_VERSIONS = 3;   // 0, 1 and 2
extern const vs_retrieve_fn vs_retrieve_ops[KR_LANYX_VERSIONS];
extern const vs_updateheader_fn vs_updateheader_ops[KR_LANYX_VERSIONS];
extern const vs_add_fn vs_add_ops[KR_LANYX_VERSIONS];
extern const vs_overhead_fn vs_overhead_ops[KR_LANYX_VERSIONS];
extern const vs_decap_fn vs_decap_ops[KR_LANYX_VERSIONS];

// Version 1.
constexpr uint32_t KR_LANYX_V1_BASE = 20;
uint32_t vs1_lanyxencap_overhead(uint8_t pdu_type, uint8_t options_length, uint32_t flags);
int vs1_add_lanyxencap(uint8_t *header, vs_lanyxencap_t *record);
void vs1_updateheader(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint8_t layer3, vs_lanyxencap_t *record);
int vs1_retrieve_prelanyxencap(uint8_t *header, vs_lanyxencap_t *record);
int vs1_decap_lanyxencap(kr_packet_ctx_t *ctx, uint32_t length, uint8_t *header, uint8_t *type, uint8_t *ping);

// Version 2.
uint32_t vs2_lanyxencap_overhead(uint8_t pdu_type, uint8_t options_length, uint32_t flags);
int vs2_add_lanyxencap(uint8_t *header, vs_lanyxencap_t *record);
void vs2_updateheader(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint8_t layer3, vs_lanyxencap_t *record);
int vs2_retrieve_prelanyxencap(uint8_t *header, vs_lanyxencap_t *record);
int vs2_decap_lanyxencap(kr_packet_ctx_t *ctx, uint32_t length, uint8_t *header, uint8_t *type, uint8_t *ping);

// ---- CRC ----------------------------------------------------------------------------------------------

constexpr uint32_t vns_tun_crc16_poly = 0xA001;
extern uint32_t vns_tun_crc16_ctabl[256];
// CRC-16, reflected 0xA001, initial 0xFFFF, no final XOR, over 'len' bytes.
uint16_t vns_tun_crc16(const uint8_t *data, uint32_t len);

// ---- The engine ---------------------------------------------------------------------------------------

// The lanyx sequence counter: incremented before use, so the first is 1.
extern std::atomic<uint32_t> vns_tun_seqno;
uint32_t vns_tun_next_seqno(void);

// Fills the CRC table and the node table's software-VLAN-tag flag.
void vns_tun_init(void);
uint32_t vs_encap_overhead(uint8_t version, uint8_t layer3, uint8_t pdu_type, uint8_t option_bytes);
uint32_t vs_encap_verprobe_overhead(uint8_t layer3);
void vns_calculate_options_len(kr_packet_ctx_t *ctx, uint32_t option_flags);
// 0, 1 no node MAC, 2 no service-port MAC.
int vns_tun_add_l2_encap(uint8_t *position, vs_lanyxencap_t *record);
// 0 or -1; '*status' bit 0: the header is written but the list stage finishes it.
int vs_tun_encap(kr_packet_ctx_t *ctx, uint32_t *status, uint8_t pdu_type);
int vns_tun_get_globalports(kr_packet_ctx_t *ctx, uint32_t *gsrc, uint32_t *gdst);
int vs_tun_get_sourceindex(kr_packet_ctx_t *ctx, uint32_t *gsrc);
void vns_packet_hex_dump(const uint8_t *data, uint32_t length);
void vns_tun_repoint_packetcontext(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt);
void vns_tun_update_packetcontext(kr_packet_ctx_t *ctx);
void vns_tun_set_outer_iplen(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint16_t ip_len);
vmk_PktHandle *vns_tun_downsize_pkt(vmk_PktHandle *pkt, uint32_t bytes);
void vns_tun_dump_hdr(void);

// ---- Decapsulation --------------------------------------------------------------------------------------

// 0 with '*type' set (8 for a version PDU), or -1 for a frame to drop.
int vs_tun_decap(kr_packet_ctx_t *ctx, void *unused, uint8_t *type, uint8_t *record);
// The first configured node 1 to 255 with this resolved or configured MAC, or 0.
uint32_t vns_lookup_vsn(const uint8_t *mac);
int vns_tun_coalesce_frags(kr_packet_ctx_t *ctx, vmk_PktHandle *first, vmk_PktHandle *second, uint32_t offset,
                           uint32_t length);
int vns_tun_strip_tupledata(kr_packet_ctx_t *ctx);

// ---- Control packets ------------------------------------------------------------------------------------

// Pings (type 5), version probes (type 7) and flow notes (type 4) built in
// buffers of "vns-ctrlpkt" (krsdp.h): the room for the outer head and the
// lanyx header is reserved in front, callers append bodies at data + len.

// A buffer made ready for a PDU of 'type' at header 'version' (layer 3 when
// 'l3'), or null when the pool is exhausted or the version has no header for
// the type.
kr_vns_ctrlpkt_t *vns_tun_alloc_controlpkt(uint32_t l3, uint32_t type, uint32_t version);
// Puts the outer head and the lanyx header in front of the buffer's bodies
// and sends the frame into the host switch. 0 sent; 1 no node MAC, 2 no
// service-port MAC, 3 the layer-3 head failed, 4 the bridge domain is not in
// use, 5 the lanyx header could not be written (nothing is sent). The buffer
// stays the caller's; after a send it is empty again.
int vns_tun_controlpkt_encap_send(const vs_vsn_addr_t *dest, uint32_t type, kr_vns_ctrlpkt_t *buffer,
                                  const void *object);
constexpr int KR_VNS_CTRL_ERR_HEADER = 5;
// Sends a finished frame on 'ltl' in 'vlan' (padded to 60 bytes) and empties the buffer.
void vns_tun_controlpkt_send(kr_vns_ctrlpkt_t *buffer, uint32_t vlan, uint32_t ltl);
// Writes the 8-byte version-probe header at 'position'. 0.
int vs_add_lanyxencap_version_probe(uint8_t *position, vs_lanyxencap_t *record);
// Sends the node's pending flow notes, unless it has no header version in
// common with this host. The caller holds the node's lock.
void vns_tun_flush_ctrlpdus(uint32_t index);
// Appends a packet's notes (note 1 then note 0, those whose flags are set) to
// the node's pending buffer, sending it first when they would not fit or the
// node's version changed. The caller holds the node's lock. (vns_notify_app,
// krsdpfm.h, does it for every node of the notes' service paths.)
struct vns_tcp_note_t;
void vns_notify_app_locked(uint32_t index, vns_tcp_note_t *notes);
