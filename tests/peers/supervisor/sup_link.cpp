// The supervisor peer's AIPC and MTS codec, from the frame and header layouts.
#include "sup_link.h"

namespace sup_link {

// build_frame() writes these eight bytes between the length field and the AIPC header, and
// parse_frame() compares all eight, so a change here alters both directions at once.
const uint8_t SNAP[SNAP_LEN] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x20};

namespace {

void be16(bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void be32(bytes &b, uint32_t v)
{
    // The shift count is signed so that the loop ends when it drops from 0 to -8; an unsigned
    // count would wrap and go on.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Appends 40 bytes (AIPC_LEN) in the order that parse_frame() reads back by fixed offset. A field
// added, resized or moved here must change there too.
void put_aipc(bytes &b, const aipc_hdr &h)
{
    b.push_back(h.version);
    b.push_back(h.flags);
    be16(b, h.type);
    be32(b, h.total_len);
    be32(b, h.saddr);
    be32(b, h.daddr);
    be32(b, h.seq_no);
    be32(b, h.reserved);
    be32(b, h.msg_id);
    be32(b, h.offset);
    b.push_back(uint8_t(h.ack_status));
    b.push_back(h.remote_mac_learning);
    be16(b, h.domain_id);
    be32(b, h.reserved2);
}

bool fail(std::string *why, const char *text)
{
    if (why != nullptr) *why = text;
    return false;
}

}  // namespace

bytes build_frame(const mac_t &dst, const mac_t &src, const aipc_hdr &h, const bytes &data)
{
    bytes b(dst.begin(), dst.end());
    b.insert(b.end(), src.begin(), src.end());
    // Counts what follows the 14 Ethernet bytes: 100 data bytes give 148. h.total_len is written
    // as the caller set it and is not compared with the data, which build_node_cfg() relies on.
    be16(b, uint16_t(SNAP_LEN + AIPC_LEN + data.size()));
    b.insert(b.end(), SNAP, SNAP + SNAP_LEN);
    put_aipc(b, h);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

bool parse_frame(const bytes &raw, frame *out, std::string *why)
{
    // Has to come first: the marker comparison and the fixed offsets below read up to byte 61. A
    // frame of exactly 62 bytes passes and has no data.
    if (raw.size() < FRAME_HDRS) return fail(why, "shorter than its headers");
    if (!std::equal(SNAP, SNAP + SNAP_LEN, raw.begin() + ETH_LEN)) return fail(why, "not the AIPC marker");
    frame f;
    std::copy(raw.begin(), raw.begin() + 6, f.dst.begin());
    std::copy(raw.begin() + 6, raw.begin() + 12, f.src.begin());
    f.length_field = rd16(&raw[12]);
    const uint8_t *a = &raw[ETH_LEN + SNAP_LEN];
    f.h.version = a[0];
    f.h.flags = a[1];
    f.h.type = rd16(a + 2);
    f.h.total_len = rd32(a + 4);
    f.h.saddr = rd32(a + 8);
    f.h.daddr = rd32(a + 12);
    f.h.seq_no = rd32(a + 16);
    f.h.reserved = rd32(a + 20);
    f.h.msg_id = rd32(a + 24);
    f.h.offset = rd32(a + 28);
    f.h.ack_status = int8_t(a[32]);
    f.h.remote_mac_learning = a[33];
    f.h.domain_id = rd16(a + 34);
    f.h.reserved2 = rd32(a + 36);
    size_t avail = raw.size() - ETH_LEN - SNAP_LEN;
    size_t data_len;
    if (f.h.type == CFG_TYPE) {
        data_len = avail - AIPC_LEN;   // a node frame's 16 bytes are not counted
    } else {
        // The lower bound keeps the subtraction below from wrapping, the upper one keeps the copy
        // inside raw. A smaller total_len is accepted and the bytes behind it are dropped: 45 with
        // 46 available gives 5 data bytes.
        if (f.h.total_len < AIPC_LEN || f.h.total_len > avail) return fail(why, "total_len outside the frame");
        data_len = f.h.total_len - AIPC_LEN;
    }
    f.data.assign(raw.begin() + FRAME_HDRS, raw.begin() + FRAME_HDRS + long(data_len));
    *out = std::move(f);
    return true;
}

bytes build_mts(const mts_hdr &h, const bytes &payload)
{
    bytes b;
    be32(b, h.version);
    be32(b, h.dst_node);
    be32(b, h.src_node);
    be32(b, h.dst_sap);
    be32(b, h.src_sap);
    be32(b, h.opcode);
    be32(b, h.msg_id);
    be32(b, h.rr_token);
    b.insert(b.end(), h.reserved.begin(), h.reserved.end());
    // Computed from the payload, whatever h.total_len holds: 56 payload bytes give 100.
    be32(b, uint32_t(payload.size() + MTS_LEN));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Writes straight into *h, unlike parse_frame(): when total_len does not match, the header is
// already filled in although the result is false, and *payload is untouched.
bool parse_mts(const bytes &msg, mts_hdr *h, bytes *payload, std::string *why)
{
    if (msg.size() < MTS_LEN) return fail(why, "shorter than the MTS header");
    const uint8_t *p = msg.data();
    h->version = rd32(p);
    h->dst_node = rd32(p + 4);
    h->src_node = rd32(p + 8);
    h->dst_sap = rd32(p + 12);
    h->src_sap = rd32(p + 16);
    h->opcode = rd32(p + 20);
    h->msg_id = rd32(p + 24);
    h->rr_token = rd32(p + 28);
    std::copy(p + 32, p + 40, h->reserved.begin());
    h->total_len = rd32(p + 40);
    if (h->total_len != msg.size()) return fail(why, "MTS total_len differs from the message");
    payload->assign(msg.begin() + MTS_LEN, msg.end());
    return true;
}

std::vector<bytes> build_message(const peer_cfg &cfg, const mac_t &dst, uint32_t daddr, const bytes &msg,
                                 uint32_t msg_id, bool reliable, uint32_t *seq)
{
    std::vector<bytes> out;
    uint32_t offset = 0;
    // The second half of the condition lets an empty message in for one pass, so it still yields
    // one frame with a bare header. 3000 bytes take three passes, with n = 1364, 1364 and 272.
    for (size_t at = 0; at < msg.size() || (msg.empty() && at == 0); at += FRAG_DATA) {
        size_t n = std::min(FRAG_DATA, msg.size() - at);
        // A message of exactly 1364 bytes is last on its first pass, so no empty fragment follows
        // it.
        bool last = at + n >= msg.size();
        aipc_hdr h;
        h.flags = uint8_t((reliable ? F_ACK_REQ : 0) | (last ? 0 : F_MORE));
        h.total_len = uint32_t(AIPC_LEN + n);
        h.saddr = cfg.node;
        h.daddr = daddr;
        h.seq_no = (*seq)++;
        h.msg_id = msg_id;
        h.offset = offset;
        h.remote_mac_learning = cfg.remote_mac_learning;
        h.domain_id = cfg.domain;
        out.push_back(build_frame(dst, cfg.mac, h, bytes(msg.begin() + long(at), msg.begin() + long(at + n))));
        // Adds the header as well as the data, giving 0, 1404, 2808. reassembler::feed() sums
        // total_len the same way, so both must change together.
        offset += h.total_len;
        if (msg.empty()) break;
    }
    return out;
}

// Swaps the direction of the acked frame and keeps its msg_id, the number by which
// peer::on_frame() finds the message waiting for this acknowledgement.
bytes build_ack(const peer_cfg &cfg, const frame &acked, uint32_t from, uint8_t kind, int8_t status)
{
    aipc_hdr h;
    h.version = acked.h.version;
    h.flags = kind;
    h.type = acked.h.type;
    h.total_len = AIPC_LEN;
    h.saddr = from;
    h.daddr = acked.h.saddr;
    h.msg_id = acked.h.msg_id;
    h.ack_status = status;
    h.domain_id = acked.h.domain_id;
    // Bytes 32-39 are the MTS reserved bytes only where the data starts with an MTS header, at
    // offset 0. For a later fragment or short data both fields stay 0.
    if (acked.h.offset == 0 && acked.data.size() >= MTS_LEN) {
        h.seq_no = rd32(&acked.data[32]);
        h.reserved = rd32(&acked.data[36]);
    }
    return build_frame(acked.src, cfg.mac, h, {});
}

bytes build_node_cfg(const peer_cfg &cfg, const mac_t &dst, uint32_t daddr)
{
    aipc_hdr h;
    h.type = CFG_TYPE;
    h.total_len = AIPC_LEN;
    h.saddr = cfg.node;
    h.daddr = daddr;
    h.remote_mac_learning = cfg.remote_mac_learning;
    h.domain_id = cfg.domain;
    bytes data;
    be32(data, 1);
    be32(data, cfg.node);
    be32(data, 0);
    be32(data, 0);
    // build_frame() puts 8 + 40 + 16 = 64 in the length field, and the two bytes patched below
    // bring it to 48. parse_frame() still finds the 16 bytes, because it sizes CFG_TYPE data from
    // the frame itself.
    bytes b = build_frame(dst, cfg.mac, h, data);
    // The 16 address bytes ride behind a header whose total_len counts 40.
    b[12] = 0;
    b[13] = uint8_t(SNAP_LEN + AIPC_LEN);
    return b;
}

std::optional<bytes> reassembler::feed(const frame &f)
{
    // An unfragmented message passes through without touching the stored state.
    if ((f.h.flags & F_MORE) == 0 && f.h.offset == 0) return f.data;
    std::tuple<uint32_t, uint32_t, uint32_t> key{f.h.saddr, f.h.daddr, f.h.msg_id};
    if (max_open != 0 && parts_.count(key) == 0) {
        // A message whose fragment was lost for good is forgotten in turn.
        while (!order_.empty() && (parts_.size() >= max_open || parts_.count(order_.front()) == 0)) {
            // Finished messages leave parts_ but not order_, so the front key may be stale;
            // erasing it then does nothing and the loop moves on to the oldest one still open.
            parts_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(key);
    }
    auto &parts = parts_[key];
    // A fragment that comes again replaces its earlier copy, so it cannot be joined twice.
    parts[f.h.offset] = f;
    uint32_t expect = 0;
    bytes msg;
    // The map is sorted by offset, so arrival order does not matter. With 0 and 2808 stored, the
    // walk expects 1404, meets 2808 and waits for more.
    for (auto &[off, p] : parts) {
        if (off != expect) return std::nullopt;
        msg.insert(msg.end(), p.data.begin(), p.data.end());
        expect += p.h.total_len;
        if ((p.h.flags & F_MORE) == 0) {
            parts_.erase({f.h.saddr, f.h.daddr, f.h.msg_id});
            return msg;
        }
    }
    return std::nullopt;
}

void peer::on_frame(const bytes &raw)
{
    frame f;
    if (!parse_frame(raw, &f)) {
        bad_++;
        return;
    }
    if (f.h.type == CFG_TYPE) {
        cfgs.push_back(f);
        return;
    }
    if ((f.h.flags & (F_ACK | F_NACK)) != 0) {
        // Either kind of answer, F_NACK included, ends the retransmission; an unknown number
        // erases nothing.
        if (rel_.retry_ms != 0) pending_.erase(f.h.msg_id);
        if (!rel_.bounded) acks.push_back(f);
        return;
    }
    std::optional<bytes> whole = reasm_.feed(f);
    if (!whole) return;
    message m;
    m.src = f.src;
    m.aipc_msg_id = f.h.msg_id;
    if (!parse_mts(*whole, &m.h, &m.payload)) {
        bad_++;
        return;
    }
    if ((f.h.flags & F_ACK_REQ) != 0 && ack_enabled) {
        // Here f is the frame that completed the message, perhaps not the first fragment, so
        // build_ack() may leave seq_no and reserved at 0. The copy below overwrites both, at byte
        // 62 - 40 + 16 = 38.
        bytes ack = build_ack(cfg_, f, cfg_.node, F_ACK, 0);
        // The acknowledgement carries the first fragment's MTS bytes 32-39.
        std::copy(m.h.reserved.begin(), m.h.reserved.end(), ack.begin() + FRAME_HDRS - AIPC_LEN + 16);
        if (!rel_.bounded) sent.push_back(ack);
        send_(ack);
    }
    if (rel_.retry_ms != 0 && (f.h.flags & F_ACK_REQ) != 0) {
        std::pair<uint32_t, uint32_t> id{f.h.saddr, f.h.msg_id};
        // Comes after the acknowledgement on purpose: a repeat means the sender may have missed
        // the last one, and would keep sending if it got no other.
        if (!heard_.insert(id).second) {
            repeats_++;
            return;
        }
        heard_order_.push_back(id);
        if (heard_order_.size() > rel_.window) {
            heard_.erase(heard_order_.front());
            heard_order_.pop_front();
        }
    }
    messages.push_back(std::move(m));
}

void peer::set_reliability(const reliability &r)
{
    rel_ = r;
    reasm_.max_open = r.bounded ? 256 : 0;
}

void peer::retransmit(int64_t now_ms)
{
    now_ = now_ms;
    for (auto it = pending_.begin(); it != pending_.end();) {
        pending &p = it->second;
        // A due time of -1 starts its interval at this call, so such a message is not sent again
        // at once.
        if (p.due < 0) p.due = now_ms + rel_.retry_ms;   // sent before the first look
        if (now_ms < p.due) {
            ++it;
            continue;
        }
        // Checked once the interval has run out, so the last copy also gets its full wait: with 2
        // retries of 1000 ms from time 0, copies go at 1000 and 2000 and the message is given up
        // at 3000.
        if (p.left <= 0) {
            given_up_++;
            it = pending_.erase(it);
            continue;
        }
        for (const bytes &fr : p.frames) send_(fr);
        retransmitted_++;
        p.left--;
        p.due = now_ms + rel_.retry_ms;
        ++it;
    }
}

uint32_t peer::send_msg(const mac_t &dst, uint32_t node, uint32_t dst_sap, uint32_t src_sap, uint32_t opcode,
                        const bytes &payload, uint32_t rr_token, bool reliable, uint8_t reject)
{
    mts_hdr h;
    h.dst_node = node;
    h.src_node = cfg_.node;
    h.dst_sap = dst_sap;
    h.src_sap = src_sap;
    h.opcode = opcode;
    h.msg_id = ++mts_id_;
    h.rr_token = rr_token;
    bytes msg = build_mts(h, payload);
    // Sets a bit in the third byte of the MTS version, so 00 00 00 04 becomes 00 00 01 04. Any
    // nonzero reject has this same effect.
    if (reject != 0) msg[2] |= 0x01;
    std::vector<bytes> frames = build_message(cfg_, dst, node, msg, ++aipc_id_, reliable, &seq_);
    for (const bytes &fr : frames) {
        if (!rel_.bounded) sent.push_back(fr);
        send_(fr);
    }
    // Stored under the AIPC number, not the returned MTS number, because acknowledgements carry
    // the former. The frames are moved away here, so the sending loop has to come first.
    if (rel_.retry_ms != 0 && reliable)
        pending_[aipc_id_] = pending{std::move(frames), now_ < 0 ? -1 : now_ + rel_.retry_ms, rel_.retries};
    return h.msg_id;
}

}  // namespace sup_link
