// The port agent's attach records, attach messages and link reporting on
// the port agent's shared environment (agent_env.h): the real data path and
// two supervisors, what the agent sends each supervisor read back by the
// supervisor peer's own message code from the frames of the agent's
// transport.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent_env.h"
#include "krdovinfo_api.h"
#include "krport_attach.h"
#include "sup_link.h"

namespace pa_test {

using agent_env::bytes;
using agent_env::mac6;

using agent_env::calls;
using agent_env::calls_of;
using agent_env::dp_call;
// An operation answered by the test instead of the data path: its status
// and, on success, the 4-byte value it writes back.
using agent_env::dp_override;
using agent_env::overrides;

using agent_env::log_count;
using agent_env::log_lines;
using agent_env::logged;

// A call the port agent made of the EVB station: its name and arguments.
using agent_env::nb_call;
using agent_env::nb_calls;
using agent_env::nb_calls_of;

// A whole message the agent sent to a supervisor.
using agent_env::sent_msg;

using agent_env::kA;
using agent_env::kB;
using agent_env::kCard;
using agent_env::kNodeA;
using agent_env::kNodeB;

// A 457-byte attach record as the data path sends it.
struct notify_rec {
    uint8_t b[KR_ATTACH_NOTIFY_LEN] = {};
    notify_rec(uint8_t op, uint8_t kind, uint32_t ls_port);
    notify_rec &text(uint32_t off, uint32_t width, const std::string &s);
    notify_rec &u32(uint32_t off, uint32_t v);
    notify_rec &u8(uint32_t off, uint8_t v);
};

// Supervisors A and B, a driven clock and the attach tables, on the host of
// the program (four uplinks, LTL 17 to 20, and three virtual ports, LTL 49
// to 51, all connected and up).
class Agent : public agent_env::AgentTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // What each supervisor received since the last call (the peer reads the
    // agent's frames and acknowledges them); of 'opcode' only, when given.
    static std::vector<sent_msg> take(const mac6 &sup);
    static std::vector<sent_msg> take(const mac6 &sup, uint32_t opcode);

    // The configuration cache of 'sup' holds the admin state 'state' for 'ltl'.
    void cache_admin(dov_info *sup, uint32_t ltl, uint16_t state);

    // 'sup' sends the agent a message (request token 'token'); the agent's
    // transport takes it in and 'handler' runs on it as the agent's loop
    // runs a handler. The handler's result; -2 when no message came through.
    static int deliver(const mac6 &sup, uint32_t opcode, const bytes &payload,
                       int (*handler)(mts_msg_t *, uint32_t, uint8_t *, uint32_t), uint32_t token = 0);
};

}  // namespace pa_test
