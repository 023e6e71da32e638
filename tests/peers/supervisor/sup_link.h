// The supervisor peer's side of the link: AIPC frames with MTS messages,
// written from their byte layouts and sharing no code with the agent's
// transport. The peer builds what a supervisor sends (data frames, fragments,
// acknowledgements, configuration frames) and takes apart what the agent
// sends, refusing malformed frames with a reason.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace sup_link {

using bytes = std::vector<uint8_t>;
using mac_t = std::array<uint8_t, 6>;

constexpr size_t ETH_LEN = 14, SNAP_LEN = 8, AIPC_LEN = 40, FRAME_HDRS = 62, MTS_LEN = 44;
constexpr size_t FRAG_DATA = 1364;           // data bytes per fragment
constexpr uint8_t F_ACK_REQ = 0x01, F_ACK = 0x02, F_NACK = 0x04, F_MORE = 0x20;
constexpr uint16_t CFG_TYPE = 16;
constexpr uint32_t BCAST = 0xFFFFFFFF;
extern const uint8_t SNAP[SNAP_LEN];

struct aipc_hdr {
    uint8_t version = 0, flags = 0;
    uint16_t type = 0;
    uint32_t total_len = 0, saddr = 0, daddr = 0, seq_no = 0, reserved = 0, msg_id = 0, offset = 0;
    int8_t ack_status = 0;
    uint8_t remote_mac_learning = 0;
    uint16_t domain_id = 0;
    uint32_t reserved2 = 0;
};

struct mts_hdr {
    uint32_t version = 4, dst_node = 0, src_node = 0, dst_sap = 0, src_sap = 0, opcode = 0, msg_id = 0,
             rr_token = 0;
    std::array<uint8_t, 8> reserved{};
    uint32_t total_len = 0;
};

struct frame {
    mac_t dst{}, src{};
    uint16_t length_field = 0;
    aipc_hdr h;
    bytes data;                 // the bytes behind the AIPC header, as total_len counts them
};

// A frame from its parts; the 802.3 length is 8 + 40 + the data.
bytes build_frame(const mac_t &dst, const mac_t &src, const aipc_hdr &h, const bytes &data);
// Takes a frame apart; false with the reason for anything that is not a whole
// AIPC frame (short, wrong marker, total_len outside the frame).
bool parse_frame(const bytes &raw, frame *out, std::string *why = nullptr);

bytes build_mts(const mts_hdr &h, const bytes &payload);
bool parse_mts(const bytes &msg, mts_hdr *h, bytes *payload, std::string *why = nullptr);

// The peer's own node and link settings.
struct peer_cfg {
    mac_t mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    uint32_t node = 0x0601;
    uint16_t domain = 42;
    uint8_t remote_mac_learning = 0;
};

// The frames of one message from 'cfg' to node 'daddr' at 'dst' with message
// number 'msg_id': fragments of 1364 data bytes, offsets counting the 40-byte
// headers, 0x20 on all but the last, 0x01 on each when 'reliable'.
std::vector<bytes> build_message(const peer_cfg &cfg, const mac_t &dst, uint32_t daddr, const bytes &msg,
                                 uint32_t msg_id, bool reliable, uint32_t *seq);
// The acknowledgement of 'acked' from 'from' (kind F_ACK or F_NACK).
bytes build_ack(const peer_cfg &cfg, const frame &acked, uint32_t from, uint8_t kind, int8_t status);
// A node configuration frame from 'cfg' with its 16 address bytes.
bytes build_node_cfg(const peer_cfg &cfg, const mac_t &dst, uint32_t daddr);

// Reassembles the agent's fragments: whole messages come out once.
class reassembler {
public:
    std::optional<bytes> feed(const frame &f);
    // Keeps at most 'n' unfinished messages, forgetting the oldest (0: no bound).
    size_t max_open = 0;

private:
    std::deque<std::tuple<uint32_t, uint32_t, uint32_t>> order_;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::map<uint32_t, frame>> parts_;
};

// A supervisor over any frame pipe: acknowledges what asks for it, joins
// fragments, queues whole MTS messages, and sends requests and answers.
class peer {
public:
    using send_fn = std::function<bool(const bytes &)>;
    peer(const peer_cfg &cfg, send_fn send) : cfg_(cfg), send_(std::move(send)) {}

    // One frame from the agent. Frames the peer refuses are counted in bad().
    void on_frame(const bytes &raw);
    // Sends an MTS message to the agent at 'dst'/'node'; returns its MTS message number.
    uint32_t send_msg(const mac_t &dst, uint32_t node, uint32_t dst_sap, uint32_t src_sap, uint32_t opcode,
                      const bytes &payload, uint32_t rr_token = 0, bool reliable = true, uint8_t reject = 0);
    struct message {
        mac_t src{};
        mts_hdr h;
        bytes payload;
        uint32_t aipc_msg_id = 0;
    };
    std::vector<message> messages;     // whole messages from the agent, in order
    std::vector<frame> acks;           // acknowledgements from the agent
    std::vector<frame> cfgs;           // configuration frames from the agent
    uint32_t bad() const { return bad_; }
    bool ack_enabled = true;           // false: drops its acknowledgements (a lost ack)
    std::vector<bytes> sent;           // every frame the peer sent
    const peer_cfg &cfg() const { return cfg_; }

    // Delivery over a lossy link, as the agent's transport does it: a
    // message that asks for an acknowledgement goes again every 'retry_ms'
    // until the agent acknowledges it, at most 'retries' times; a message of
    // the agent's that comes again (the peer's acknowledgement was lost) is
    // acknowledged again but queued once. Off while 'retry_ms' is 0. With
    // 'bounded' the peer keeps no history (sent, acks, cfgs) and at most
    // 'window' message numbers for the repeats, for a peer that runs long.
    struct reliability {
        int64_t retry_ms = 0;
        int retries = 6;
        size_t window = 4096;
        bool bounded = false;
    };
    void set_reliability(const reliability &r);
    // Sends what is due again; 'now_ms' on any steady clock.
    void retransmit(int64_t now_ms);
    uint64_t retransmitted() const { return retransmitted_; }
    uint64_t given_up() const { return given_up_; }
    uint64_t repeats() const { return repeats_; }
    size_t unacknowledged() const { return pending_.size(); }

private:
    peer_cfg cfg_;
    send_fn send_;
    reassembler reasm_;
    uint32_t bad_ = 0, aipc_id_ = 100, mts_id_ = 500, seq_ = 1000;
    reliability rel_;
    struct pending {
        std::vector<bytes> frames;
        int64_t due = 0;
        int left = 0;
    };
    std::map<uint32_t, pending> pending_;            // AIPC message number -> its frames
    std::set<std::pair<uint32_t, uint32_t>> heard_;  // (sender node, message number)
    std::deque<std::pair<uint32_t, uint32_t>> heard_order_;
    uint64_t retransmitted_ = 0, given_up_ = 0, repeats_ = 0;
    int64_t now_ = -1;   // the last retransmit()'s time, -1 before the first
};

}  // namespace sup_link
