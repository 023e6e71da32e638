// A supervisor's side of a host joining it, over any frame pipe: it answers
// the module's node-id requests, sends heartbeats and insertion requests,
// and collects what the module answers, all from the peer's own frame and
// message layouts. One 'sup_session' per supervisor; several may share a pipe
// (each takes the frames sent to its MAC or to everyone).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sup_link.h"
#include "sup_msgs.h"

namespace sup_link {

constexpr uint32_t OPC_HEARTBEAT = 148504, OPC_NODEID = 148505, OPC_MODINS_START = 148506,
                   OPC_MODINS_END = 148507;
constexpr uint32_t AGENT_SAP = 747, RIX_MGR_SAP = 744, RR_RESPONSE = 0x80000000;

class sup_session {
public:
    struct settings {
        peer_cfg link;          // its MAC, node address and the switch domain
        uint32_t role = 0;      // 0 standalone, 1 master, 2 slave
        uint32_t kind = 1;
        uint32_t peer_link = 0; // the peer-link state its heartbeats carry
    };
    sup_session(const settings &s, peer::send_fn send);

    // One frame seen on the pipe; frames for other MACs are left alone.
    void on_frame(const bytes &raw);

    // What the module sent, in order of arrival (consumed by the take_*).
    std::vector<sup_peer::nodeid_req> nodeid_requests;
    struct answer {
        uint32_t opcode = 0;
        uint32_t rr_token = 0;
        bytes payload;
    };
    std::vector<answer> answers;              // responses to this supervisor's requests
    std::vector<peer::message> notifications; // anything else the module sent it

    // The module's MAC and node address, from its last message.
    mac_t agent_mac{};
    uint32_t agent_node = 0;
    bool heard_agent = false;

    // Announces the supervisor's node to the link (a node configuration frame).
    void announce();
    // Answers a node-id request: the module takes 'slot' and this supervisor.
    void send_nodeid_resp(uint32_t slot, const std::string &uuid);
    // A heartbeat naming 'slots' as the modules it knows; returns its request id.
    uint64_t send_heartbeat(const std::vector<int> &slots, uint64_t request_id = 0);
    // The same heartbeat payload, but naming another supervisor's MAC.
    uint64_t send_heartbeat_as(const mac_t &named, const std::vector<int> &slots);
    uint32_t send_modins_start(uint32_t reload = 0, uint16_t flap_count = 0);
    uint32_t send_modins_end(uint32_t timed_out, const sup_peer::beacon_cfg &beacon = {});
    // The sample agent's request (two words to sum, answered with opcode 9001).
    uint32_t send_sample(uint32_t a, uint32_t b);
    // Any request of the module manager with a payload of the caller's making.
    uint32_t send_raw(uint32_t opcode, const bytes &payload, uint32_t token = 0x99);

    // The first response of 'opcode' (and, for heartbeats, of 'request_id'),
    // removed from the answers.
    std::optional<answer> take_answer(uint32_t opcode, uint64_t request_id = 0);
    std::optional<sup_peer::heartbeat_resp> take_heartbeat_resp(uint64_t request_id);
    std::optional<sup_peer::modins_resp> take_modins_resp(uint32_t opcode);

    // Retransmission and repeat suppression on the link (sup_link::peer);
    // 'bounded' also drops each message of the module once it is sorted into
    // the lists above, so that only what the caller keeps there stays.
    void set_reliability(const peer::reliability &r)
    {
        peer_.set_reliability(r);
        bounded_ = r.bounded;
    }
    void tick(int64_t now_ms) { peer_.retransmit(now_ms); }
    const peer &link() const { return peer_; }

    const settings &cfg() const { return s_; }
    void set_peer_link(uint32_t state) { s_.peer_link = state; }
    // The role its next heartbeats carry.
    void set_role(uint32_t role) { s_.role = role; }
    uint32_t bad_frames() const { return peer_.bad(); }

private:
    settings s_;
    peer::send_fn send_;
    peer peer_;
    uint64_t next_id_ = 1000;
    size_t seen_ = 0;
    bool bounded_ = false;
};

}  // namespace sup_link
