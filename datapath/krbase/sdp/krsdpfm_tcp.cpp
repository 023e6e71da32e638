// TCP flow tracking: both directions of a connection followed by sequence,
// acknowledgement and window, the SYN options learnt, the per-direction
// machines cranked with the events seen, the impossible segments denied when
// the node asks for the checks; and the compact note exchanged with nodes.
//
// Locking: every entry takes the connection lock (index & 0x1FF, rank 6)
// for the two tracking records and releases it before returning; the
// packet's own entries are called with the flow's bucket lock held.
#include <cstring>

#include "kr_bytes.h"
#include "krlog.h"
#include "krsdp.h"
#include "krsdpfm.h"

uint32_t kr_debug_print_lanyxfmtcp = 0x87;

#define FMTCP_ERR(...) KR_LOG(kr_debug_print_lanyxfmtcp, KR_LVL_ERROR, __VA_ARGS__)
#define FMTCP_EVENT(...) KR_LOG(kr_debug_print_lanyxfmtcp, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint8_t PROTO_TCP = 6;

// TCP header flags.
constexpr uint8_t TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PSH = 0x08, TH_ACK = 0x10, TH_URG = 0x20;

// What a record has learnt (the note's flags use the same bits).
constexpr uint16_t TRK_SYN = 0x0001;
constexpr uint16_t TRK_FIN = 0x0002;
// Set when this flow sends an ACK equal to the peer's isn plus 1. It is tested before the crank,
// so repeated ACKs move the machine once.
constexpr uint16_t TRK_ACKED_PEER_SYN = 0x0004;
constexpr uint16_t TRK_ACKED_PEER_FIN = 0x0008;
constexpr uint16_t TRK_RST = 0x0010;
// Set on this record by vns_process_tcppairflow when the other direction reported an ACK for this
// one's SYN; a node's note can also bring it in.
constexpr uint16_t TRK_PEER_ACKED_SYN = 0x0020;
constexpr uint16_t TRK_PEER_ACKED_FIN = 0x0040;
// Left by reincarnate on the other direction's record after a SYN without ACK. When that direction
// is then reopened by its own SYN, the bit tells that its mss, sack and scale already belong to
// the new connection.
constexpr uint16_t TRK_PEER_REINCARNATED = 0x0080;
constexpr uint16_t TRK_WINDOW_UPDATE = 0x0400;
constexpr uint16_t TRK_UNA = 0x1000;
constexpr uint16_t TRK_NXT = 0x2000;
constexpr uint16_t TRK_RNXT = 0x4000;
constexpr uint16_t TRK_WINDOW = 0x8000;
// This side's FIN, its ACK of the peer's FIN and the peer's ACK of its own: 0x0002 | 0x0008 |
// 0x0040 = 0x004A. All three must be present, since any two leave one direction unfinished.
constexpr uint16_t TRK_BOTH_FINS = TRK_FIN | TRK_ACKED_PEER_FIN | TRK_PEER_ACKED_FIN;
// The furthest point a sender may reach is rnxt plus the scaled rwnd, so both halves must be
// learnt. With only one known the window checks are skipped and nothing is denied.
constexpr uint16_t TRK_EDGE = TRK_RNXT | TRK_WINDOW;

// Which checks a record's packets get.
constexpr uint16_t CHK_SEQ_IN_WINDOW = 0x1;
constexpr uint16_t CHK_WINDOW_SHRINK = 0x2;
constexpr uint16_t CHK_ACK = 0x4;

// A window scale beyond 14 is taken as 14: the shifts stay inside 32 bits
// whatever a SYN or a node's note carries.
constexpr uint8_t MAX_WSCALE = 14;

constexpr uint32_t TCP_HDR_LEN = 20;

int idx(uint32_t id) { return (int)vns_id_index(id); }
int inc(uint32_t id) { return (int)vns_id_inc(id); }

bool is_tcp(const vns_flowentry_t *flow) { return flow->layer == VNS_FLOW_L4 && flow->protocol == PROTO_TCP; }

// Sequence-space comparisons: the signed 32-bit difference.
int32_t diff(uint32_t a, uint32_t b) { return (int32_t)(a - b); }

// A window of 500 with scale 7 gives 64000; scale 20 is cut to 14. The largest result, 65535 << 14
// = 1073725440, stays below 2^31, which the signed comparisons depend on.
uint32_t scaled(uint16_t window, uint8_t scale)
{
    return (uint32_t)window << (scale > MAX_WSCALE ? MAX_WSCALE : scale);
}

// The connection holding a TCP flow's records, or null. The caller holds
// the connection lock: the entry must be a TCP connection in use whose slot
// still names this flow.
vns_connentry_t *records_of(const vns_flowentry_t *flow)
{
    // Only the index of the cid is used, not its incarnation. After one direction's SYN has given
    // the connection a new cid, the other flow still holds the old one and must reach the same
    // entry.
    const uint32_t index = vns_id_index(flow->cid);
    if (vns_conntable == nullptr || index < 1 || index >= VNS_CONN_TABLE_SIZE || flow->slot > 1) return nullptr;
    vns_connentry_t *conn = vns_conntable[index];
    // The whole fid is compared, incarnation included, so a flow entry reused at the same index
    // does not pick up the records of its predecessor.
    if (conn == nullptr || conn->in_use == 0 || conn->protocol != PROTO_TCP || conn->fid[flow->slot] != flow->fid)
        return nullptr;
    return conn;
}

void count(kr_packet_ctx_t *packet, uint32_t counter)
{
    if (packet->vns_fm_stats != nullptr) packet->vns_fm_stats[counter]++;
}

// 1 a first IPv4 fragment, else 0.
bool first_fragment(const kr_packet_ctx_t *packet)
{
    if ((uint32_t)packet->l3_offset + 8 > packet->mapped_len) return false;
    // The low 13 bits are the fragment offset and 0x2000 is "more fragments": 0x2000 is a first
    // fragment, while 0x4000 (don't fragment) and 0x2001 (a later piece) are not.
    const uint16_t field = kr_get_be16(packet->nh.raw + 6);
    return (field & 0x1FFF) == 0 && (field & 0x2000) != 0;
}

// The fixed part of the segment's header.
struct Segment {
    uint16_t sport, dport;
    uint32_t seq, ack;
    uint16_t win, csum;
    uint8_t flags;
    uint32_t hlen;
    uint32_t dlen;
    // Sequence numbers the segment uses up: its data plus one each for SYN and FIN, so a FIN with
    // 100 bytes counts 101. A pure ACK has 0, skips the sequence check and leaves nxt alone.
    uint32_t slen;
    bool has(uint8_t f) const { return (flags & f) != 0; }
};

struct Options {
    uint16_t mss = 0;
    uint8_t sack = 0;
    int wscale = -1;   // absent
    // -1 tells that the walk was cut short. Options read before that point stay in the struct and
    // are still stored by vns_process_tcpflow, which uses rc for its log line alone.
    int rc = 0;
};

// Walks the SYN's options from byte 20 of the header to 'hlen'; 'avail'
// bytes of the header are mapped. A malformed option ends the walk with -1.
Options parse_options(const uint8_t *th, uint32_t hlen, uint32_t avail)
{
    Options o;
    const uint32_t end = hlen < avail ? hlen : avail;
    if (end < hlen) o.rc = -1;
    // For the bytes 02 04 05 B4 01 03 03 07, i goes 20, 24, 25, 28 and yields mss 1460 and wscale
    // 7. A header length of 20 or less never enters the loop.
    uint32_t i = TCP_HDR_LEN;
    while (i < end) {
        const uint8_t kind = th[i];
        if (kind == 0) break;
        if (kind == 1) {
            i++;
            continue;
        }
        // A kind byte with no length byte behind it gets length 0, which the tests below treat as
        // malformed.
        const uint32_t len = i + 1 < end ? th[i + 1] : 0;
        if (kind == 2) {
            if (len != 4 || i + 4 > end) return o.rc = -1, o;
            o.mss = kr_get_be16(th + i + 2);
        } else if (kind == 3) {
            if (len != 3 || i + 3 > end) return o.rc = -1, o;
            o.wscale = th[i + 2];
        } else if (kind == 4) {
            if (i + 2 > end) return o.rc = -1, o;
            o.sack = 1;
        } else if (len < 2 || i + len > end) {
            // A length of 0 would keep the walk on the same byte forever, and 1 would read the
            // length byte as the next kind.
            return o.rc = -1, o;
        }
        i += kind == 4 ? 2 : len;
    }
    return o;
}

// Gives the flow a new incarnation for the SYN that opened it again. The
// caller holds the connection lock.
void reincarnate(kr_packet_ctx_t *packet, vns_flowentry_t *flow, vns_connentry_t *conn, const Segment &s)
{
    vns_tcp_track_t *x = &conn->fsm.tcp[flow->slot];
    vns_tcp_track_t *p = &conn->fsm.tcp[flow->slot ^ 1];
    // Saved before the record is wiped: they describe what the peer's SYN offered, and if the peer
    // reopened first they are already the new values.
    const uint16_t mss = x->mss;
    const uint8_t sack = x->sack, scale = x->scale;
    const uint16_t old_flags = x->flags;
    memset(x, 0, sizeof *x);
    const uint32_t index = vns_id_index(flow->fid);
    flow->fid = vns_id_value(index, vns_alloc_flowincid(index));
    if ((old_flags & TRK_PEER_REINCARNATED) != 0) {
        x->mss = mss;
        x->sack = sack;
        x->scale = scale;
    } else {
        // This direction is the first to reopen, so the verdicts reached for the old connection
        // must not carry over: they go back to redirect with offload off. The a-side verdicts are
        // reset for ingress packets only.
        for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) {
            flow->actions_b[i] = VNS_ACTION_REDIRECT;
            flow->offload_b[i] = 0;
            if ((packet->vns_flags & KR_VNS_PKT_INGRESS) != 0) {
                flow->actions_a[i] = VNS_ACTION_REDIRECT;
                flow->offload_a[i] = 0;
            }
        }
    }
    // One reopening gives the connection one new incarnation. The first flow finds its cid equal
    // to the connection's and replaces it; the second still holds the old cid, sees a difference
    // and just adopts the new one.
    if (conn->cid == flow->cid) {
        const uint32_t cindex = vns_id_index(conn->cid);
        conn->cid = vns_id_value(cindex, vns_alloc_connincid(cindex));
    }
    flow->cid = conn->cid;
    (void)vns_bind_flow_to_conn(flow, conn->cid);
    vns_fm_init_tcpchecks(flow, x);
    vns_fsm_init(&x->fsm, flow, VNS_TCP_CLOSED, VNS_FSM_TCP);
    (void)vns_fsm_crank_with_check(&x->fsm, VNS_TCPEV_OPEN, packet, conn, flow, "vns_tcp_reincarnate_flow");
    count(packet, VNS_FS_TCP_REINCARNATED);
    if (!s.has(TH_ACK)) p->flags |= TRK_PEER_REINCARNATED;
}

// The checks of step order ack, sequence in window, window shrink: false
// when one fails (counted and logged).
bool checks_pass(kr_packet_ctx_t *packet, const vns_flowentry_t *flow, const vns_tcp_track_t *x,
                 const vns_tcp_track_t *p, const Segment &s)
{
    FMTCP_EVENT("[%010d.%02d] STATEFUL-CHECKS cfg:0x%04x | lrn:0x%04x::0x%04x", idx(flow->fid), inc(flow->fid),
                x->checks, x->flags, p->flags);
    FMTCP_EVENT("[%010d.%02d] OPERANDS snxt %u|rnxt %u|rwnd %u(<<%u) :: snxt %u|rnxt %u|rwnd %u(<<%u)",
                idx(flow->fid), inc(flow->fid), x->nxt, x->rnxt, x->rwnd, x->scale, p->nxt, p->rnxt, p->rwnd,
                p->scale);
    // An ACK may not cover data the peer has not been seen sending: with p->nxt at 5000, 5000
    // passes and 5001 is denied. Until the peer's nxt is learnt the test is skipped.
    if ((x->checks & CHK_ACK) != 0 && (p->flags & TRK_NXT) != 0 && s.has(TH_ACK) && diff(s.ack, p->nxt) > 0) {
        FMTCP_ERR("[%010d.%02d] TCPCHECK-FAILED --- InvalidACK DROP ---", idx(flow->fid), inc(flow->fid));
        count(packet, VNS_FS_TCP_BAD_ACK);
        return false;
    }
    // The start of the segment is measured from the last acknowledged byte. With rnxt 1000, rwnd
    // 500 and scale 1 the limit is 1000 bytes on, so seq 2000 passes and 2001 is denied.
    if ((x->checks & CHK_SEQ_IN_WINDOW) != 0 && (x->flags & TRK_EDGE) == TRK_EDGE && s.slen > 0 &&
        diff(s.seq - x->rnxt, scaled(x->rwnd, x->scale)) > 0) {
        FMTCP_ERR("[%010d.%02d] TCPCHECK FAILED --- SeqPastWin DROP ---", idx(flow->fid), inc(flow->fid));
        count(packet, VNS_FS_TCP_PAST_WINDOW);
        return false;
    }
    if ((x->checks & CHK_WINDOW_SHRINK) != 0 && (p->flags & TRK_EDGE) == TRK_EDGE && s.has(TH_ACK)) {
        // The right edge may advance freely but retreat by no more than one window unit. With rwnd
        // 100 and scale 2 the floor is 99 * 4 = 396: a repeated ACK with window 99 gives 396 and
        // passes, window 98 gives 392 and is denied.
        const int32_t edge = diff(s.ack + scaled(s.win, p->scale), p->rnxt);
        const int32_t floor = (int32_t)(p->rwnd - 1) * (int32_t)(1u << (p->scale > MAX_WSCALE ? MAX_WSCALE : p->scale));
        if (edge < floor) {
            FMTCP_ERR("[%010d.%02d] TCPCHECK FAILED --- WinVari DROP ---", idx(flow->fid), inc(flow->fid));
            count(packet, VNS_FS_TCP_WINDOW_VAR);
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- The packet's segment -----------------------------------------------------------------------------

uint32_t vns_process_tcpflow(kr_packet_ctx_t *packet, vns_flowentry_t *flow)
{
    if (packet == nullptr || flow == nullptr || !is_tcp(flow)) return 0;
    if (packet->l3_valid != KR_L3_VALID_IPV4 || packet->nh.raw == nullptr || packet->ip_proto != PROTO_TCP ||
        packet->l4_valid != KR_L4_VALID_TCP_UDP || packet->h.raw == nullptr ||
        (uint32_t)packet->l4_offset + TCP_HDR_LEN > packet->mapped_len)
        return 0;
    bool checks = vns_flowchecks_allowed(flow->node_index);

    const uint8_t *th = packet->h.raw;
    Segment s;
    s.sport = kr_get_be16(th);
    s.dport = kr_get_be16(th + 2);
    s.seq = kr_get_be32(th + 4);
    s.ack = kr_get_be32(th + 8);
    s.flags = th[13];
    s.win = kr_get_be16(th + 14);
    s.csum = kr_get_be16(th + 16);
    s.hlen = (uint32_t)(th[12] >> 4) * 4;
    uint32_t payload = packet->ip_len >= packet->ip_hdr_len ? (uint32_t)(packet->ip_len - packet->ip_hdr_len) : 0;
    // The IP length of a first fragment covers just that piece, so the size held in vns_result is
    // used instead. It counts the TCP header too, as hlen is taken off it below.
    if ((packet->vns_flags & KR_VNS_PKT_IPFRAG_SIZE) != 0 && packet->vns_result != nullptr && first_fragment(packet))
        payload = packet->vns_result->ip_frag_pkt_size;
    // A data offset below the fixed header or past the payload carries no data.
    s.dlen = s.hlen >= TCP_HDR_LEN && payload > s.hlen ? payload - s.hlen : 0;
    s.slen = s.dlen + (s.has(TH_SYN) ? 1 : 0) + (s.has(TH_FIN) ? 1 : 0);
    FMTCP_EVENT("[%010d.%02d] TCP-PROC |HDR| %d:%d, s:%u a:%u c:%u w:%u hlen:%d dlen:%d slen:%u |%c%c%c%c%c%c|",
                idx(flow->fid), inc(flow->fid), s.sport, s.dport, s.seq, s.ack, s.csum, s.win, (int)s.hlen,
                (int)s.dlen, s.slen, s.has(TH_URG) ? 'U' : ' ', s.has(TH_ACK) ? 'A' : ' ', s.has(TH_PSH) ? 'P' : ' ',
                s.has(TH_RST) ? 'R' : ' ', s.has(TH_SYN) ? 'S' : ' ', s.has(TH_FIN) ? 'F' : ' ');

    // The id is kept aside because reincarnate may change flow->cid while the lock is held; the
    // unlock has to name the same id as the lock.
    const uint32_t locked = flow->cid;
    vns_conn_table_lock(locked);
    vns_connentry_t *conn = records_of(flow);
    if (conn == nullptr) {
        vns_conn_table_unlock(locked);
        return 0;
    }
    const uint8_t slot = flow->slot;
    vns_tcp_track_t *x = &conn->fsm.tcp[slot];
    vns_tcp_track_t *p = &conn->fsm.tcp[slot ^ 1];
    const uint8_t old_state = x->fsm.state;
    uint32_t result = 0;
    bool ran_checks = false;

    if (s.has(TH_SYN)) {
        // Everything in the packet but the TCP data, so that the options are mapped as well. The
        // header pointer is fetched again after mapping, as the old one may no longer be right.
        const uint32_t needed = packet->length > s.dlen ? packet->length - s.dlen : 0;
        if (packet->mapped_len < needed) {
            kr_packet_map_len(packet, needed);
            th = packet->h.raw;
        }
        Options o;
        if (packet->mapped_len < needed || th == nullptr || packet->l4_valid != KR_L4_VALID_TCP_UDP) {
            o.rc = -1;
        } else {
            const uint32_t avail = packet->mapped_len > packet->l4_offset ? packet->mapped_len - packet->l4_offset : 0;
            o = parse_options(th, s.hlen, avail);
        }
        // What a SYN offers tells how the other side may send, so it is stored in the peer's
        // record. The scale there later multiplies the windows this sender advertises.
        p->mss = o.mss;
        p->sack = o.sack;
        if (o.wscale >= 0) {
            p->scale = (uint8_t)o.wscale;
        } else {
            // Scaling holds only if both SYNs carry the option. A SYN-ACK without it therefore
            // also clears the scale that the first SYN had set.
            p->scale = 0;
            x->scale = 0;
        }
        FMTCP_EVENT("[%010d.%02d] TCP-PROC |OPT| (rc %d) mss:%d wscale:%d sack:%d", idx(flow->fid), inc(flow->fid),
                    o.rc, o.mss, o.wscale >= 0 ? o.wscale : 0, o.sack);
        // A SYN with another initial sequence number opens a new connection; judged against the
        // old record it could be denied before reincarnate replaces that record.
        if ((x->flags & TRK_SYN) != 0 && x->isn != s.seq) checks = false;
    }

    // A bare ACK is not checked while the peer's machine is in VNS_TCP_S_SEEN. As ran_checks then
    // stays false, such a segment raises no note either.
    if (checks && !(s.has(TH_ACK) && !s.has(TH_SYN) && p->fsm.state == VNS_TCP_S_SEEN)) {
        ran_checks = true;
        if (!checks_pass(packet, flow, x, p, s)) {
            // The jump leaves the sequence numbers, the learnt flags and both machines untouched,
            // so a denied segment cannot shift the limits that later ones are held to.
            flow->flags |= VNS_FLOW_DENY_NEXT;
            goto done;
        }
    }

    // nxt only moves forward, across the wrap too: from 0xFFFFFFF0, 0x20 more numbers lead to
    // 0x10, whose signed difference is +0x20. A retransmission gives zero or less and changes
    // nothing.
    if (s.slen > 0 && diff(s.seq + s.slen, x->nxt) > 0) {
        x->nxt = s.seq + s.slen;
        x->flags |= TRK_NXT;
    }

    // The first RST ends the processing here, and its event is returned in the form
    // vns_process_tcppairflow takes for the other direction. Further ones do not crank the machine
    // again.
    if (s.has(TH_RST) && (x->flags & TRK_RST) == 0) {
        x->flags |= TRK_RST;
        (void)vns_fsm_crank_with_check(&x->fsm, VNS_TCPEV_RST, packet, conn, flow, "vns_process_tcpflow");
        result = VNS_TCPEV_RST;
        goto done;
    }

    if (s.has(TH_SYN)) {
        if ((x->flags & TRK_SYN) != 0 && x->isn != s.seq) reincarnate(packet, flow, conn, s);
        x->isn = s.seq;
        // Set outright and not just advanced, because a new isn may lie behind the old numbers.
        x->rnxt = x->nxt = s.seq + s.slen;
        x->una = s.seq;
        // These seeds keep the first window updates from looking old. With isn 1000, the peer's
        // ACK of 1001 is compared with x->wl2 = 1000, and this side's next seq 1001 with p->wl1 =
        // 1000.
        x->wl2 = s.seq;
        p->wl1 = s.seq;
        x->flags |= TRK_UNA | TRK_NXT | TRK_RNXT | TRK_SYN;
        (void)vns_fsm_crank_with_check(&x->fsm, VNS_TCPEV_SYN, packet, conn, flow, "vns_process_tcpflow");
    }

    if (s.has(TH_FIN) && (x->flags & TRK_FIN) == 0) {
        x->flags |= TRK_FIN;
        (void)vns_fsm_crank_with_check(&x->fsm, VNS_TCPEV_FIN, packet, conn, flow, "vns_process_tcpflow");
    }

    if (!s.has(TH_ACK)) goto done;
    if ((p->flags & TRK_SYN) != 0 && s.ack == p->isn + 1 && (x->flags & TRK_ACKED_PEER_SYN) == 0) {
        x->flags |= TRK_ACKED_PEER_SYN;
        (void)vns_fsm_crank_with_check(&x->fsm, VNS_TCPEV_OACKFORSYN, packet, conn, flow, "vns_process_tcpflow");
        result = VNS_TCPEV_ACKFORSYN;
    } else if ((p->flags & TRK_FIN) != 0 && diff(s.ack, p->nxt) >= 0 && (x->flags & TRK_ACKED_PEER_FIN) == 0) {
        // p->nxt already counts the FIN, so reaching it proves the FIN was received: a FIN at seq
        // 500 with 10 bytes puts nxt at 511, which an ACK of 510 does not reach.
        x->flags |= TRK_ACKED_PEER_FIN;
        (void)vns_fsm_crank_with_check(&x->fsm, VNS_TCPEV_OACKFORFIN, packet, conn, flow, "vns_process_tcpflow");
        result = VNS_TCPEV_ACKFORFIN;
    }
    // Only an ACK between una and nxt counts. With una 100 and nxt 300, 250 moves una and rnxt to
    // 250, while 90 and 301 leave them alone.
    if (diff(s.ack, p->una) >= 0 && diff(s.ack, p->nxt) <= 0) {
        p->rnxt = p->una = s.ack;
        p->flags |= TRK_UNA | TRK_RNXT;
    }
    if ((p->fsm.state >= VNS_TCP_ESTABLISHED && !s.has(TH_SYN)) ||
        (result == VNS_TCPEV_ACKFORSYN && p->fsm.state == VNS_TCP_S_OAS_SEEN)) {
        // A window from an older segment must not replace a newer one. With wl1 2000 and wl2 700,
        // seq 2000 with ack 700 is taken; seq 1999, or seq 2000 with ack 699, is stale.
        const bool stale = diff(p->wl1, s.seq) >= 0 && (p->wl1 != s.seq || diff(p->wl2, s.ack) > 0);
        if (!stale) {
            // Kept as sent on the wire; p->scale is applied where an edge is computed, so a scale
            // that is corrected later still takes effect.
            p->wnd = p->rwnd = s.win;
            p->wl1 = s.seq;
            p->wl2 = s.ack;
            p->flags |= TRK_WINDOW | TRK_WINDOW_UPDATE;
        }
    }

done:
    const uint8_t new_state = x->fsm.state;
    vns_conn_table_unlock(locked);
    if (new_state != old_state && ran_checks && (new_state == VNS_TCP_CLOSED || new_state == VNS_TCP_ESTABLISHED))
        flow->flags |= VNS_FLOW_TCP_NOTE;
    return result;
}

// Applies to this flow what its opposite direction has just seen. No segment is at hand, so only
// the flag and the machine change, never the sequence numbers or windows. The result is always 0.
int vns_process_tcppairflow(vns_tcp_note_t *, vns_flowentry_t *flow, uint32_t event)
{
    if (flow == nullptr || !is_tcp(flow)) return 0;
    const uint32_t locked = flow->cid;
    vns_conn_table_lock(locked);
    vns_connentry_t *conn = records_of(flow);
    if (conn == nullptr) {
        vns_conn_table_unlock(locked);
        return 0;
    }
    vns_tcp_track_t *t = &conn->fsm.tcp[flow->slot];
    const uint8_t old_state = t->fsm.state;
    if (event == VNS_TCPEV_RST) t->flags |= TRK_RST;
    else if (event == VNS_TCPEV_ACKFORFIN) t->flags |= TRK_PEER_ACKED_FIN;
    else if (event == VNS_TCPEV_ACKFORSYN) t->flags |= TRK_PEER_ACKED_SYN;
    (void)vns_fsm_crank_with_check(&t->fsm, (uint8_t)event, nullptr, conn, flow, "vns_process_tcppairflow");
    const uint8_t new_state = t->fsm.state;
    vns_conn_table_unlock(locked);
    if (new_state != old_state && vns_flowchecks_allowed(flow->node_index) &&
        (new_state == VNS_TCP_CLOSED || new_state == VNS_TCP_ESTABLISHED))
        flow->flags |= VNS_FLOW_TCP_NOTE;
    return 0;
}

// ---- Notes ----------------------------------------------------------------------------------------------

void vns_retrieve_tcp_notedata(vns_flowentry_t *flow, vns_tcp_note_t *notes, uint32_t index)
{
    // The notes array needs two places, one per direction. If the connection no longer holds this
    // flow, the note is left exactly as the caller passed it.
    if (flow == nullptr || notes == nullptr || index > 1 || !is_tcp(flow)) return;
    const uint32_t locked = flow->cid;
    vns_conn_table_lock(locked);
    const vns_connentry_t *conn = records_of(flow);
    if (conn != nullptr) {
        const vns_tcp_track_t *t = &conn->fsm.tcp[flow->slot];
        vns_tcp_note_t *n = &notes[index];
        n->layer = flow->layer;
        n->protocol = flow->protocol;
        n->context = flow->context;
        n->dst_ip = flow->addr_b;
        n->src_ip = flow->addr_a;
        n->dst_port = flow->port_b;
        n->src_port = flow->port_a;
        n->scale = t->scale;
        n->sack = t->sack;
        n->mss = t->mss;
        n->una = t->una;
        n->nxt = t->nxt;
        n->rwnd = t->rwnd;
        n->flags = t->flags;
        n->src_path = flow->path_a;
        n->dst_path = flow->path_b;
    }
    vns_conn_table_unlock(locked);
}

void vns_update_tcpflow_wndscale(vns_flowentry_t *flow, uint8_t scale, uint8_t peer_scale)
{
    if (flow == nullptr || !is_tcp(flow)) return;
    const uint32_t locked = flow->cid;
    vns_conn_table_lock(locked);
    vns_connentry_t *conn = records_of(flow);
    if (conn != nullptr) {
        conn->fsm.tcp[flow->slot].scale = scale;
        conn->fsm.tcp[flow->slot ^ 1].scale = peer_scale;
    }
    vns_conn_table_unlock(locked);
}

void vns_update_tcp_flow(vns_flowentry_t *flow, uint32_t, uint32_t, const vns_tcp_note_t *note)
{
    if (flow == nullptr || note == nullptr || !is_tcp(flow)) return;
    const uint32_t locked = flow->cid;
    vns_conn_table_lock(locked);
    vns_connentry_t *conn = records_of(flow);
    if (conn == nullptr) {
        vns_conn_table_unlock(locked);
        return;
    }
    vns_tcp_track_t *t = &conn->fsm.tcp[flow->slot];
    FMTCP_EVENT("[%010d.%02d] TCP: scale:%d(%d), sack:%d(%d), mss:%d(%d)", idx(flow->fid), inc(flow->fid), t->scale,
                note->scale, t->sack, note->sack, t->mss, note->mss);
    FMTCP_EVENT("[%010d.%02d] TCP: una:%u(%u), nxt:%u(%u), rwnd:%d(%d), flags: 0x%x(0x%x)", idx(flow->fid),
                inc(flow->fid), t->una, note->una, t->nxt, note->nxt, t->rwnd, note->rwnd, t->flags, note->flags);
    t->scale = note->scale;
    t->sack = note->sack;
    t->mss = note->mss;
    t->una = note->una;
    t->nxt = note->nxt;
    t->rwnd = note->rwnd;
    // The values above are replaced, but flags are merged, so a SYN, FIN or RST already seen here
    // is not forgotten when the note lacks it.
    t->flags |= note->flags;
    // With both FINs acknowledged, or a reset known to either side, nothing more is expected. RST
    // is cranked to end the flow, unless its machine has already reached VNS_TCP_TIMEWAIT or
    // beyond.
    if (t->fsm.state < VNS_TCP_TIMEWAIT &&
        ((t->flags & TRK_BOTH_FINS) == TRK_BOTH_FINS || (t->flags & TRK_RST) != 0)) {
        // Traffic counted so far would make the next expiry re-arm the timer instead of ending the
        // flow.
        flow->activity = 0;
        (void)vns_fsm_crank_with_check(&t->fsm, VNS_TCPEV_RST, nullptr, conn, flow, "vns_update_tcp_flow");
    }
    vns_conn_table_unlock(locked);
}
