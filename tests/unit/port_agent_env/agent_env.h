// The port agent's test environment, shared by its unit tests: a vmkhost of
// the program's own with the modules loaded (card 5, its uplinks and virtual
// ports made through the host's control socket), the agent's data-path calls
// sent there and recorded (single operations answered by the test instead),
// the EVB station's calls read back from its traces, the
// agent's log captured, the agent's clock driven, and, over the agent's own
// transport, supervisor peers A and B that read what the agent sends with the
// supervisor peer's own message code.
// What a test area needs beyond this (its own records, its own fixture) is
// built on top in that area's env file.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kr_upacket.h"
#include "krdovinfo_api.h"
#include "mts.h"

namespace agent_env {

using mac6 = std::array<uint8_t, 6>;
using bytes = std::vector<uint8_t>;

constexpr mac6 kA{0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr mac6 kB{0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t kNodeA = 0x0301, kNodeB = 0x0401;
constexpr uint32_t kAgentNode = 0x0602;
constexpr mac6 kAgentMac{0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};
constexpr uint32_t kCard = 5;

// ---- What the agent asked of the data path (one- and two-buffer calls).
struct dp_call {
    uint32_t op, arg, flags;
    bytes sent;     // what a call that hands data in handed in (a two-buffer call: its first buffer)
    int status;
};
std::vector<dp_call> &calls();
std::vector<dp_call> calls_of(uint32_t op);
size_t count_calls(uint32_t op);
size_t count_calls(uint32_t op, uint32_t arg);

// Operations answered by the test instead of the data path.
// An operation's status and, on success, the 4-byte value it writes back.
struct dp_override {
    int status;
    uint32_t value;
};
std::map<uint32_t, dp_override> &overrides();
// Answers of an operation given in turn, each its status and, on success,
// the bytes it writes back; once they are used up the operation goes on as
// the rest of these say.
struct dp_scripted {
    int status;
    bytes out;
};
std::map<uint32_t, std::deque<dp_scripted>> &scripted();
std::set<uint32_t> &failing_ops();                              // answer 1
std::set<std::pair<uint32_t, uint32_t>> &failing_at();          // (operation, argument): answer 1
// (operation, n): the n-th call of the operation since the records were cleared (from 0) answers 1.
std::set<std::pair<uint32_t, size_t>> &failing_nth();
std::map<uint32_t, int> &status_of();                           // answer this status
std::map<std::pair<uint32_t, uint32_t>, int> &status_at();      // (operation, argument): this status
// Operations answered by a test's function instead of the data path (before
// any other answer above): it
// gets the argument and the call's buffer (what a call that hands data in
// handed in), may write its answer there, and returns the status.
using dp_script = std::function<int(uint32_t arg, uint8_t *buf, uint32_t size)>;
std::map<uint32_t, dp_script> &script_fns();
// Microseconds the agent's clock moves on with every data-path call (0 by default).
uint64_t &us_per_call();

// ---- The agent's log.
std::vector<std::string> &log_lines();
bool logged(const std::string &needle);
size_t log_count(const std::string &needle);

// ---- A call the port agent made of the EVB station: its name and arguments.
struct nb_call {
    std::string fn;
    std::vector<uint32_t> args;
};
std::vector<nb_call> &nb_calls();
std::vector<nb_call> nb_calls_of(const std::string &fn);

// EVB on for the scope, with an empty VDP store of its own (no timers
// running), so that the station's hooks give their own answers.
struct evb_on_scope {
    evb_on_scope();
    ~evb_on_scope();
    evb_on_scope(const evb_on_scope &) = delete;
    evb_on_scope &operator=(const evb_on_scope &) = delete;
};

// ---- Answers the agent sent through a send-response hook (keep_reply).
std::vector<bytes> &replies();
int keep_reply(mts_msg_t *msg, const void *payload, uint32_t length);

// Forgets the recorded data-path calls, neighbour calls and log lines.
void clear_records();
// Forgets what the test answers instead of the data path.
void clear_answers();

// Sends the agent's log and data-path calls to the recorders above (and
// turns on the station's traces), all records and answers cleared;
// release_agent puts the agent's own back.
void record_agent();
void release_agent();

// A received message from 'src' (its frame's source MAC).
struct fake_msg {
    explicit fake_msg(const mac6 &src);
    fake_msg(const fake_msg &) = delete;
    uint8_t frame[64] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
};

// ---- Straight to the data path, unrecorded.
int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size);
int dp_set32(uint32_t op, uint32_t arg, uint32_t value);
// The 4-byte value 'op' writes back; its status in 'status' when given.
uint32_t dp_get32(uint32_t op, uint32_t arg, int *status = nullptr);
// The same, the call expected to succeed.
uint32_t dp_read32(uint32_t op, uint32_t arg);

// ---- Interface indexes of this host.
uint32_t uplink_ifindex(uint32_t port, uint32_t slot = kCard);
uint32_t lveth_ifindex(uint32_t port, uint32_t slot = kCard);
uint32_t veth_ifindex(uint32_t n);
uint32_t pc_ifindex(uint32_t n);

// ---- The host, once per program.
struct host_cfg {
    std::string name;                  // the host's folder
    std::vector<std::string> args;     // vmkhost's own options
    uint32_t uplinks = 4;              // vmnic0.., LTL 17 on, connected and up
    uint32_t vnics = 0;                // vm0.eth0.., LTL 49 on, connected and up
    // Run after the ports are made (the area's own data-path setup).
    void (*ports_made)() = nullptr;
    // The agent's transport (switch domain 42, layer-2 device 0 on a socket
    // pair, the agent's MTS address) and the supervisors' peers on it; false
    // leaves only the agent's heap.
    bool transport = true;
    uint32_t peers = 2;                // A, or A and B
    bool handlers = false;             // the agent's opcode-to-handler table
};
// Registers the host's start and stop with the test program; call once at
// namespace scope.
::testing::Environment *use_host(const host_cfg &cfg);
bool host_ready();      // vmkhost started
bool channel_open();    // and the data path's device opened
// One host control line; its answer.
std::string ctl(const std::string &line);
// Adds a port to dvs0, connects it and links it up.
void port(const std::string &kind, const std::string &name, const std::string &extra = "");
// The host's root folder (tools reach its data path through KR_HOST_ROOT).
std::string host_root();

// ---- The agent's transport and the supervisors' peers.
// Hands what the agent wrote to the peer it is addressed to and lets the
// agent read what the peers wrote, up to 'rounds' times while anything moves.
void pump(int rounds = 1);
// Lets the agent's transport take in what the peers wrote.
void drain_agent();
// 'sup' sends the agent a message (not yet taken in).
void send_from(const mac6 &sup, uint32_t src_sap, uint32_t opcode, const bytes &payload, uint32_t token);
// The next whole message the agent's transport queued, or null.
kr_upacket_t *next_received();
// A whole message the agent sent to a supervisor.
struct sent_msg {
    uint32_t opcode, dst_sap, rr_token, msg_id;   // the MTS message number: a repeat carries its original's
    bytes payload;
    uint32_t dst_node;                            // the node it was addressed to
};
// What 'sup' received since the last call (of 'opcode' only, when not 0).
std::vector<sent_msg> take(const mac6 &sup, uint32_t opcode = 0);
// Forgets everything the peers received.
void drop_sent();
// The answer to request 'token' among what 'sup' received from message 'from' on.
const bytes *answer_to(const mac6 &sup, size_t from, uint32_t opcode, uint32_t token);
size_t received_count(const mac6 &sup);

// ---- The agent's own state.
// Moves the agent's clock on and runs the timers that are due.
void advance_us(uint64_t us);
// Supervisors A and B in 'states' (0 leaves one out); both known to the data
// path as primary and secondary.
void supervisors(uint32_t state_a, uint32_t state_b, dov_info **a, dov_info **b);
// The attach records' heap, pool and table (ASSERT_NO_FATAL_FAILURE them).
void attach_tables_init();
void attach_tables_exit();
// The port-index agent's map of virtual ports.
void pixm_veth_init();
void pixm_veth_exit();

// A fixture with supervisor records A and B.
class AgentTest : public ::testing::Test {
protected:
    void supervisors(uint32_t state_a, uint32_t state_b) { agent_env::supervisors(state_a, state_b, &a, &b); }
    dov_info *a = nullptr, *b = nullptr;

    static std::vector<sent_msg> take(const mac6 &sup, uint32_t opcode = 0) { return agent_env::take(sup, opcode); }
    static std::string ctl(const std::string &line) { return agent_env::ctl(line); }
    static void port(const std::string &kind, const std::string &name, const std::string &extra = "")
    {
        agent_env::port(kind, name, extra);
    }
    static void advance_us(uint64_t us) { agent_env::advance_us(us); }
};

}  // namespace agent_env
