// The feature agents' bench: the agent framework up over the supervisor
// peer's socket pair, a data path that records every call with its bytes and
// answers from a table, and stand-ins of the supervisor-connection, port and
// notification agents.
#pragma once

#include <array>
#include <map>
#include <utility>

#include "agent_env.h"

namespace feat_env {

using sup_link::bytes;

struct dp_rec {
    uint32_t op, ident, flags;
    bytes in;           // the buffer as handed in (size + count bytes)
};

struct data_path {
    std::vector<dp_rec> calls;
    std::map<uint32_t, int> status;                          // op -> status (default 0)
    std::map<std::pair<uint32_t, uint32_t>, bytes> answer;   // (op, ident) -> bytes written back
    std::vector<uint32_t> ops() const;
    const dp_rec *find(uint32_t op, uint32_t ident) const;
};
extern data_path dpx;

struct neighbours {
    int dov_hash_rc = 0;
    int reconnect = 0;
    int config_fails = 0;
    int program_mac_rc = 0;
    std::vector<std::array<uint8_t, 6>> programmed;
    int cbl_rc_ltl1 = 0, cbl_rc_ltl5 = 0;
    std::vector<std::array<uint32_t, 3>> cbl;   // ltl, vlan, state
    int unregister_rc = 0;
    std::vector<uint32_t> unregistered;
};
extern neighbours nb;

bytes le32(uint32_t v);

class Agent : public agent_env::Link {
protected:
    void SetUp() override;
    void TearDown() override;
    // A message from the peer to the agent's SAP.
    void send(uint32_t opcode, const bytes &payload, uint32_t token);
    // Runs the agent's loop over what was sent.
    void run();
    // The peer's messages from the agent with this opcode and token.
    const sup_link::peer::message *answer(uint32_t opcode, uint32_t token);
};

}  // namespace feat_env
