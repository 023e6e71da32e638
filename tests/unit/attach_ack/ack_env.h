// The acknowledgement handlers on the port-attach environment: supervisors A
// (slot 0, configuring the host) and B (slot 1) up, and the port-index
// agent's map of virtual ports. A supervisor's
// acknowledgement is built by the peer, delivered through the agent's
// transport, and its answer read back by the peer's parser.
#pragma once

#include <cstdint>
#include <vector>

#include "krport_attach.h"
#include "pa_env.h"
#include "sup_msgs.h"

namespace ack_test {

using namespace pa_test;

// Local virtual port ls of this host (LTL 49 + ls).
inline uint32_t lveth(uint32_t ls) { return agent_env::lveth_ifindex(ls); }
// Module uplink ls (LTL 17 + ls).
inline uint32_t uplink(uint32_t ls) { return agent_env::uplink_ifindex(ls); }
// A global virtual port index as a supervisor gives it.
inline uint32_t veth(uint32_t number) { return agent_env::veth_ifindex(number); }

// What else a supervisor received around an answer.
struct around {
    std::vector<sent_msg> before, after;
};

class Acks : public Agent {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    static kr_attach_info *attach_vm(uint32_t ls, const uint8_t *counters = nullptr);
    static kr_attach_info *attach_uplink(uint32_t ls);
    static void detach_vm(uint32_t ls);

    // An entry acknowledging 'r' for 'sup' with the slot's cookie.
    static sup_peer::ack_entry entry(const kr_attach_info *r, const mac6 &sup, uint32_t global = 0, uint16_t flags = 0);
    static uint32_t cookie(const kr_attach_info *r, const mac6 &sup);

    // 'sup' sends 'opcode' with 'entries'; the answer as the peer reads it.
    std::vector<sup_peer::ack_result> ack(const mac6 &sup, uint32_t opcode,
                                          const std::vector<sup_peer::ack_entry> &entries, around *seen = nullptr);
    std::vector<sup_peer::update_ack_result> update_ack(const mac6 &sup, const std::vector<sup_peer::port_ref> &entries,
                                                        around *seen = nullptr);
    struct pending_page {
        uint8_t slot = 0, more = 0;
        std::vector<sup_peer::attach_info> entries;
    };
    pending_page pending(const mac6 &sup, uint8_t slot, uint8_t count, uint32_t after);

    // Accepts the attach of 'r' for both supervisors.
    void accept(kr_attach_info *r, uint32_t global);
};

}  // namespace ack_test
