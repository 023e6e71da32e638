// A supervisor's side of the attach lifecycle, over a sup_session: it
// acknowledges every attach pending (141332) with a fresh global index
// (141333), every detach pending (141334) with a detach acknowledgement
// naming the index it gave the port (141335), and every attach update
// (141345) with its acknowledgement (141346); and it reads the module's
// answers to them. Messages are read and written with the peer's own
// layouts (sup_msgs.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sup_session.h"

namespace sup_link {

constexpr uint32_t OPC_ATTACH_PENDING = 141332, OPC_ATTACH_ACK = 141333, OPC_DETACH_PENDING = 141334,
                   OPC_DETACH_ACK = 141335, OPC_ATT_UPDATE = 141345, OPC_ATT_UPDATE_ACK = 141346;
constexpr uint32_t GLOBAL_VETH_BASE = 0x1C000000;   // interface type 28

class sup_attach {
public:
    // What happened, in order, for the caller to print or check.
    struct event {
        enum kind_t { ATTACH, DETACH, UPDATE, ATTACH_ANSWER, DETACH_ANSWER, UPDATE_ANSWER, BAD } kind;
        uint32_t local_ifindex = 0, global_ifindex = 0, cookie = 0, update = 0, status = 0;
        uint8_t port_class = 0;   // attaches: 1 uplink, 2 vmknic, 3 vswif, 4 virtual machine
        std::string name;         // attaches: the client's name
        bool again = false;       // attaches: after a detach the module has not answered yet
    };

    explicit sup_attach(sup_session &s, uint32_t first_global = GLOBAL_VETH_BASE + 1);
    // The global index of a port not attached yet from 'index' instead of the
    // next fresh one, so that the two supervisors of a pair name a port alike.
    std::function<uint32_t(const sup_peer::attach_info &)> index;

    // Answers what the session received since the last call and reads the
    // module's answers; returns what happened.
    std::vector<event> poll();

    // Ports this supervisor holds attached: local index -> the global index
    // it gave. An index stays while the port is attached, so a repeated
    // attach pending is acknowledged with the same one.
    std::map<uint32_t, uint32_t> attached;
    // The port kind of each attached port.
    std::map<uint32_t, uint8_t> kinds;

    static std::string describe(const event &e);
    // Drops the session's notifications this has read, for a caller that
    // reads them only through poll().
    void forget_read();

private:
    sup_session &s_;
    uint32_t next_global_;
    // Ports whose detach pending came after their last attach pending.
    std::set<uint32_t> detaching_;
    size_t seen_ = 0;
};

}  // namespace sup_link
