// The port agent's attach records, attach messages and link reporting
// against the real data path and two supervisors: a vmkhost of the
// program's own with the modules loaded (its ports made through the host's
// control socket), the agent's data-path calls sent to it and recorded, the
// agent's log captured, the agent's clock driven, the calls of the
// neighbours not built yet recorded (their answers settable), and what the
// agent sends each supervisor read back by the supervisor peer's own
// message code from the frames of the agent's transport.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "krdovinfo_api.h"
#include "krport_attach.h"
#include "sup_link.h"

namespace pa_test {

using mac6 = std::array<uint8_t, 6>;
using bytes = std::vector<uint8_t>;

struct dp_call {
    uint32_t op, arg, flags;
    bytes sent;     // what a call that hands data in handed in
    int status;
};
std::vector<dp_call> &calls();
// An operation answered by the test instead of the data path: its status
// and, on success, the 4-byte value it writes back.
struct dp_override {
    int status;
    uint32_t value;
};
std::map<uint32_t, dp_override> &overrides();
// The calls of 'op', in order.
std::vector<dp_call> calls_of(uint32_t op);

std::vector<std::string> &log_lines();
bool logged(const std::string &needle);
size_t log_count(const std::string &needle);

// A neighbour's placeholder call: its name and arguments.
struct nb_call {
    std::string fn;
    std::vector<uint32_t> args;
};
std::vector<nb_call> &nb_calls();
std::vector<nb_call> nb_calls_of(const std::string &fn);
// What a neighbour answers (its placeholder's own answer when unset).
std::map<std::string, int> &nb_answers();

// A whole message the agent sent to a supervisor.
struct sent_msg {
    uint32_t opcode, dst_sap;
    bytes payload;
};

constexpr mac6 kA{0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr mac6 kB{0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t kNodeA = 0x0301, kNodeB = 0x0401;
constexpr uint32_t kCard = 5;

// A 457-byte attach record as the data path sends it.
struct notify_rec {
    uint8_t b[KR_ATTACH_NOTIFY_LEN] = {};
    notify_rec(uint8_t op, uint8_t kind, uint32_t ls_port);
    notify_rec &text(uint32_t off, uint32_t width, const std::string &s);
    notify_rec &u32(uint32_t off, uint32_t v);
    notify_rec &u8(uint32_t off, uint8_t v);
};

// The host, the transport and the supervisor records, once per program.
class Agent : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Supervisors A and B in 'states' (0 leaves one out); both known to the
    // data path as primary and secondary.
    void supervisors(uint32_t state_a, uint32_t state_b);
    dov_info *a = nullptr, *b = nullptr;

    // What each supervisor received since the last call (the peer reads the
    // agent's frames and acknowledges them).
    std::vector<sent_msg> take(const mac6 &sup);
    std::vector<sent_msg> take(const mac6 &sup, uint32_t opcode);

    // One host control line; its answer.
    static std::string ctl(const std::string &line);
    // Makes the portset and adds a port; connects and links it up when asked.
    static void port(const std::string &kind, const std::string &name, const std::string &extra = "");

    // The configuration cache of 'sup' holds the admin state 'state' for 'ltl'.
    void cache_admin(dov_info *sup, uint32_t ltl, uint16_t state);

    // Moves the agent's clock on and runs the timers that are due.
    static void advance_us(uint64_t us);

    // 'sup' sends the agent a message (request token 'token'); the agent's
    // transport takes it in and 'handler' runs on it as the agent's loop
    // runs a handler. The handler's result; -2 when no message came through.
    static int deliver(const mac6 &sup, uint32_t opcode, const bytes &payload,
                       int (*handler)(mts_msg_t *, uint32_t, uint8_t *, uint32_t), uint32_t token = 0);
};

}  // namespace pa_test
