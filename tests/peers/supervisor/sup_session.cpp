/*
 * Turns frames into sorted lists, and calls into messages to one module. on_frame() lets the peer
 * decode a frame, then files each new message as a node-id request, an answer or a notification;
 * the take_ methods search the answers and remove what they return. Each message sorted refreshes
 * agent_mac and agent_node, and the send methods use these as the destination, so the module must
 * have been heard first. announce() needs no such address and goes to everyone.
 */
#include "sup_session.h"

#include <chrono>
#include <cstring>

namespace sup_link {

namespace {

const mac_t BCAST_MAC = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// Request ids of different supervisors never meet: the module takes a
// repeated id for a duplicate whoever sent it.
sup_session::sup_session(const settings &s, peer::send_fn send)
    : s_(s), send_(send), peer_(s.link, send), next_id_(uint64_t(s.link.node) << 20)
{
}

void sup_session::on_frame(const bytes &raw)
{
    if (raw.size() < ETH_LEN) return;
    mac_t dst;
    std::memcpy(dst.data(), raw.data(), 6);
    if (dst != s_.link.mac && dst != BCAST_MAC) return;
    peer_.on_frame(raw);
    // seen_ is the index of the first message not yet sorted; when the session is not bounded, the
    // earlier ones stay in the list and must not be filed twice.
    for (; seen_ < peer_.messages.size(); seen_++) {
        peer::message &m = peer_.messages[seen_];
        agent_mac = m.src;
        agent_node = m.h.src_node;
        heard_agent = true;
        if (m.h.opcode == OPC_NODEID && (m.h.rr_token & RR_RESPONSE) == 0) {
            sup_peer::nodeid_req r;
            if (sup_peer::parse_nodeid_req(m.payload, &r)) nodeid_requests.push_back(r);
            // A request that does not parse is dropped here rather than filed as a notification.
            continue;
        }
        if ((m.h.rr_token & RR_RESPONSE) != 0) {
            answers.push_back(answer{m.h.opcode, m.h.rr_token, m.payload});
            continue;
        }
        notifications.push_back(m);
    }
    if (bounded_) {
        // The two resets belong together: with seen_ left at 3, the next message, at index 0,
        // would not be sorted.
        peer_.messages.clear();
        seen_ = 0;
    }
}

void sup_session::announce()
{
    // Goes straight through send_, so the peer's retransmission does not cover it.
    send_(build_node_cfg(s_.link, BCAST_MAC, BCAST));
}

void sup_session::send_nodeid_resp(uint32_t slot, const std::string &uuid)
{
    sup_peer::identity id;
    id.mac = s_.link.mac;
    id.role = s_.role;
    id.kind = s_.kind;
    peer_.send_msg(agent_mac, agent_node, AGENT_SAP, RIX_MGR_SAP, OPC_NODEID, sup_peer::build_nodeid_resp(slot, uuid, id));
}

// Just the identity in the payload takes 'named'; the frame still leaves through this session's
// own peer_.
uint64_t sup_session::send_heartbeat_as(const mac_t &named, const std::vector<int> &slots)
{
    sup_peer::identity id;
    id.mac = named;
    id.role = s_.role;
    id.kind = s_.kind;
    uint64_t rid = ++next_id_;
    peer_.send_msg(agent_mac, agent_node, AGENT_SAP, RIX_MGR_SAP, OPC_HEARTBEAT,
                   sup_peer::build_heartbeat_req(id, s_.peer_link, slots, rid), uint32_t(rid));
    return rid;
}

uint64_t sup_session::send_heartbeat(const std::vector<int> &slots, uint64_t request_id)
{
    sup_peer::identity id;
    id.mac = s_.link.mac;
    id.role = s_.role;
    id.kind = s_.kind;
    // A given id is sent as it stands and leaves next_id_ alone, so a caller can repeat a
    // heartbeat. Node 5 starts from 0x500000, so its first own id is 0x500001; the token carries
    // the low 32 bits.
    uint64_t rid = request_id != 0 ? request_id : ++next_id_;
    peer_.send_msg(agent_mac, agent_node, AGENT_SAP, RIX_MGR_SAP, OPC_HEARTBEAT,
                   sup_peer::build_heartbeat_req(id, s_.peer_link, slots, rid), uint32_t(rid));
    return rid;
}

uint32_t sup_session::send_modins_start(uint32_t reload, uint16_t flap_count)
{
    // A supervisor up for a second: its start-up time in milliseconds of the
    // wall clock, which the host's time stamps (ACL logging) count from.
    constexpr uint32_t uptime_ms = 1000;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Placed one uptime in the past so that the two values agree: a clock at 5,000,000 ms gives a
    // start of 4,999,000.
    const uint64_t started = (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(now).count() - uptime_ms;
    return peer_.send_msg(agent_mac, agent_node, AGENT_SAP, RIX_MGR_SAP, OPC_MODINS_START,
                          sup_peer::build_modins_start(reload, uptime_ms, 0, started, flap_count), 0x55);
}

uint32_t sup_session::send_modins_end(uint32_t timed_out, const sup_peer::beacon_cfg &beacon)
{
    return peer_.send_msg(agent_mac, agent_node, AGENT_SAP, RIX_MGR_SAP, OPC_MODINS_END,
                          sup_peer::build_modins_end(timed_out, beacon), 0x56);
}

uint32_t sup_session::send_sample(uint32_t a, uint32_t b)
{
    // The sample agent reads its two words in the host's order.
    bytes req(8);
    std::memcpy(req.data(), &a, 4);
    std::memcpy(req.data() + 4, &b, 4);
    return peer_.send_msg(agent_mac, agent_node, AGENT_SAP, 0x1234, 9001, req, 0x77);
}

uint32_t sup_session::send_raw(uint32_t opcode, const bytes &payload, uint32_t token)
{
    return peer_.send_msg(agent_mac, agent_node, AGENT_SAP, RIX_MGR_SAP, opcode, payload, token);
}

// The oldest match wins. With a nonzero request_id, heartbeat answers that do not parse or carry
// another id stay in the list; for other opcodes request_id is ignored.
std::optional<sup_session::answer> sup_session::take_answer(uint32_t opcode, uint64_t request_id)
{
    for (size_t i = 0; i < answers.size(); i++) {
        if (answers[i].opcode != opcode) continue;
        if (opcode == OPC_HEARTBEAT && request_id != 0) {
            sup_peer::heartbeat_resp r;
            if (!sup_peer::parse_heartbeat_resp(answers[i].payload, &r) || r.request_id != request_id) continue;
        }
        answer a = answers[i];
        answers.erase(answers.begin() + long(i));
        return a;
    }
    return std::nullopt;
}

std::optional<sup_peer::heartbeat_resp> sup_session::take_heartbeat_resp(uint64_t request_id)
{
    std::optional<answer> a = take_answer(OPC_HEARTBEAT, request_id);
    sup_peer::heartbeat_resp r;
    // The answer has already left the list here, so one that does not parse is gone, and the
    // caller sees the same nullopt as for no answer.
    if (!a || !sup_peer::parse_heartbeat_resp(a->payload, &r)) return std::nullopt;
    return r;
}

std::optional<sup_peer::modins_resp> sup_session::take_modins_resp(uint32_t opcode)
{
    // Matches by opcode alone, so the tokens 0x55 and 0x56 of the start and end requests play no
    // part.
    std::optional<answer> a = take_answer(opcode);
    sup_peer::modins_resp r;
    if (!a || !sup_peer::parse_modins_resp(a->payload, &r)) return std::nullopt;
    return r;
}

}  // namespace sup_link
