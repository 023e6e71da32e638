/*
 * Plays the supervisor's side of port attach, detach and update. poll first walks the session's
 * unread notifications, acknowledges those that decode and records each port's global index, then
 * collects the module's answers to those acknowledgements. Both halves share the attached and
 * kinds maps and the detaching_ set, which decide when a port's index ends. What happened is
 * returned as events, which describe turns into text; forget_read trims the notifications already
 * walked.
 */
#include "sup_attach.h"

#include <cstdio>

namespace sup_link {

sup_attach::sup_attach(sup_session &s, uint32_t first_global) : s_(s), next_global_(first_global) {}

std::vector<sup_attach::event> sup_attach::poll()
{
    std::vector<event> out;
    // seen_ persists between calls, so a notification is acknowledged in one poll only. It also
    // moves past messages that fail to decode and opcodes not handled here.
    for (; seen_ < s_.notifications.size(); seen_++) {
        const peer::message &m = s_.notifications[seen_];
        switch (m.h.opcode) {
        case OPC_ATTACH_PENDING: {
            std::vector<sup_peer::attach_info> es;
            if (!sup_peer::parse_attach_pending_notify(m.payload, &es)) {
                // A notification that does not decode gets no acknowledgement. The BAD event
                // carries the opcode in its status field, where describe looks for it.
                out.push_back({event::BAD, 0, 0, 0, 0, m.h.opcode, 0, {}});
                break;
            }
            std::vector<sup_peer::ack_entry> acks;
            for (const sup_peer::attach_info &a : es) {
                auto it = attached.find(a.local_ifindex);
                // A port still in the map keeps its global index, even when it is announced twice.
                // Otherwise the index callback chooses if one is set, and the counter advances
                // only when there is none.
                uint32_t global = it != attached.end() ? it->second : index ? index(a) : next_global_++;
                attached[a.local_ifindex] = global;
                kinds[a.local_ifindex] = a.port_class;
                // Clearing the mark here cancels the pending removal. If port 5 is detached and
                // attached again before the detach answer is handled, again is true, and that
                // answer later finds no mark and leaves the new attachment in the maps.
                bool again = detaching_.erase(a.local_ifindex) != 0;
                sup_peer::ack_entry e;
                e.local_ifindex = a.local_ifindex;
                e.global_ifindex = global;
                e.attach_cookie = a.attach_cookie;
                e.pinned_subgroup = 32;   // no sub-group
                e.backup.fill(32);
                acks.push_back(e);
                out.push_back({event::ATTACH, a.local_ifindex, global, a.attach_cookie, 0, 0, a.port_class,
                               a.vm_name, again});
            }
            // One acknowledgement answers the whole notification, with an entry for each port in
            // it.
            s_.send_raw(OPC_ATTACH_ACK, sup_peer::build_att_ack_req(acks), 0x141333);
            break;
        }
        case OPC_DETACH_PENDING: {
            std::vector<sup_peer::port_ref> es;   // cookie, local index
            if (!sup_peer::parse_detach_pending_notify(m.payload, &es)) {
                out.push_back({event::BAD, 0, 0, 0, 0, m.h.opcode, 0, {}});
                break;
            }
            std::vector<sup_peer::ack_entry> acks;
            for (const sup_peer::port_ref &d : es) {
                auto it = attached.find(d.b);
                sup_peer::ack_entry e;
                e.local_ifindex = d.b;
                // A port that was never attached here is still acknowledged, with global index 0.
                e.global_ifindex = it != attached.end() ? it->second : 0;
                e.attach_cookie = d.a;
                e.send_pinning = false;
                acks.push_back(e);
                // The port is only marked; its index stays in attached until the module's answer
                // reports success, so the answer's event can still name it.
                detaching_.insert(d.b);
                out.push_back({event::DETACH, d.b, e.global_ifindex, d.a, 0, 0, 0, {}});
            }
            s_.send_raw(OPC_DETACH_ACK, sup_peer::build_att_ack_req(acks), 0x141335);
            break;
        }
        case OPC_ATT_UPDATE: {
            std::vector<sup_peer::update_info> es;
            if (!sup_peer::parse_att_update_notify(m.payload, &es)) {
                out.push_back({event::BAD, 0, 0, 0, 0, m.h.opcode, 0, {}});
                break;
            }
            std::vector<sup_peer::port_ref> acks;
            for (const sup_peer::update_info &u : es) {
                // port_ref has no fixed meaning for its members: here the local index comes first
                // and the attach cookie second, while the detach entries above hold them the other
                // way round.
                acks.push_back({u.local_ifindex, u.attach_cookie, u.update_cookie});
                out.push_back({event::UPDATE, u.local_ifindex, 0, u.attach_cookie, u.update_cookie, 0, 0, {}});
            }
            s_.send_raw(OPC_ATT_UPDATE_ACK, sup_peer::build_update_ack_req(acks), 0x141346);
            break;
        }
        default: break;
        }
    }
    // Answers are handled after all the notifications, so an attach read in this same poll has
    // already cleared its mark when an older detach answer is examined.
    for (uint32_t opc : {OPC_ATTACH_ACK, OPC_DETACH_ACK}) {
        while (std::optional<sup_session::answer> a = s_.take_answer(opc)) {
            std::vector<sup_peer::ack_result> rs;
            if (!sup_peer::parse_att_ack_rsp(a->payload, &rs)) {
                out.push_back({event::BAD, 0, 0, 0, 0, opc, 0, {}});
                continue;
            }
            for (const sup_peer::ack_result &r : rs) {
                event e{opc == OPC_ATTACH_ACK ? event::ATTACH_ANSWER : event::DETACH_ANSWER, r.local_ifindex, 0,
                        r.attach_cookie, 0, r.result, 0, {}};
                auto it = attached.find(r.local_ifindex);
                // The index is copied into the event before the entry can be erased below; it
                // stays 0 for an unknown port.
                if (it != attached.end()) e.global_ifindex = it->second;
                // A detach the module took ends the port's index here, unless
                // the port was attached again before the module answered it.
                if (opc == OPC_DETACH_ACK && r.result == 0 && it != attached.end() &&
                    detaching_.erase(r.local_ifindex) != 0) {
                    // The mark is tested last in the condition, so a detach answer with a nonzero
                    // result leaves both the mark and the index in place. The iterator is not used
                    // again after this erase.
                    attached.erase(it);
                    kinds.erase(r.local_ifindex);
                }
                out.push_back(e);
            }
        }
    }
    // Update answers change no port state; they are only reported, and an undecodable one does not
    // stop the rest from being read.
    while (std::optional<sup_session::answer> a = s_.take_answer(OPC_ATT_UPDATE_ACK)) {
        std::vector<sup_peer::update_ack_result> rs;
        if (!sup_peer::parse_update_ack_rsp(a->payload, &rs)) {
            out.push_back({event::BAD, 0, 0, 0, 0, OPC_ATT_UPDATE_ACK, 0, {}});
            continue;
        }
        for (const sup_peer::update_ack_result &r : rs)
            out.push_back({event::UPDATE_ANSWER, r.local_ifindex, 0, r.attach_cookie, r.update_cookie, r.result, 0, {}});
    }
    return out;
}

// Erasing and resetting belong together: with five notifications and seen_ at 3, the two unread
// ones move to the front and the next poll must start at 0, or it would skip them.
void sup_attach::forget_read()
{
    s_.notifications.erase(s_.notifications.begin(), s_.notifications.begin() + long(seen_));
    seen_ = 0;
}

std::string sup_attach::describe(const event &e)
{
    // snprintf cuts the text to fit, so a long port name shortens the line, possibly losing the
    // cookie and index after it, rather than overrunning the buffer.
    char b[200];
    switch (e.kind) {
    case event::ATTACH:
        snprintf(b, sizeof b, "attach pending: port 0x%08x (%s%s%s), cookie %u -> acknowledged with global index 0x%08x",
                 e.local_ifindex, e.port_class == 1 ? "uplink" : e.port_class == 4 ? "virtual machine" : "host NIC",
                 e.name.empty() ? "" : " ", e.name.c_str(), e.cookie, e.global_ifindex);
        break;
    case event::DETACH:
        snprintf(b, sizeof b, "detach pending: port 0x%08x, cookie %u -> acknowledged (global index 0x%08x)",
                 e.local_ifindex, e.cookie, e.global_ifindex);
        break;
    case event::UPDATE:
        snprintf(b, sizeof b, "attach update: port 0x%08x, cookie %u, update %u -> acknowledged", e.local_ifindex,
                 e.cookie, e.update);
        break;
    case event::ATTACH_ANSWER:
        snprintf(b, sizeof b, "the module answered the attach of port 0x%08x: status 0x%x", e.local_ifindex, e.status);
        break;
    case event::DETACH_ANSWER:
        snprintf(b, sizeof b, "the module answered the detach of port 0x%08x: status 0x%x", e.local_ifindex, e.status);
        break;
    case event::UPDATE_ANSWER:
        snprintf(b, sizeof b, "the module answered the update of port 0x%08x: status 0x%x", e.local_ifindex, e.status);
        break;
    case event::BAD: snprintf(b, sizeof b, "a message of opcode %u that does not decode", e.status); break;
    }
    return b;
}

}  // namespace sup_link
