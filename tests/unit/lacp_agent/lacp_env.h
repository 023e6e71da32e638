// What the LACP agent's tests share: the LACP heap "LACP Agent", the
// state-machine library with the agent registered as user 0, and the
// database, made as the agent's start will make them; the calls the agent
// makes of the protocol's and the port utilities' stand-ins recorded through
// the stand-in hook (answers settable, 0 when unset); and the agent's log
// captured. Time is the agent's driven clock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kr_lacp_db.h"

namespace lacp_env {

struct call_t {
    std::string fn;
    std::vector<uint32_t> args;
};

// What the stand-ins of lacp_agent_test (lacp_proto_standins.cpp) hand their
// call to: name, arguments (the port's LTL, or the channel's number, first)
// and the answer they would give; the hook's result is their answer. Unset,
// they give their own answer.
using standin_hook_t = int (*)(const char *fn, const uint32_t *args, uint32_t nargs, int answer);
extern standin_hook_t standin_hook;

// Recorded calls of the LACP stand-ins (kr_lacp_*), oldest first.
std::vector<call_t> &calls();
std::vector<std::string> call_names();
size_t count(const std::string &fn);
// What a stand-in answers; unset ones answer 0.
std::map<std::string, int> &answers();

// The agent's log lines since the last clear.
std::vector<std::string> &log();
size_t logged(const std::string &needle);
void clear();

// The heap, the library, the registration and the tables; with
// 'own_platform' false the caller's environment (the port agent's) has made
// the heaps and the clock and keeps the stand-in hook and the log.
// ASSERT_NO_FATAL_FAILURE these.
void start(bool own_platform = true);
// Deletes every entry and checks that nothing of the LACP heap is left.
void stop();
// The log back to the agent's own forwarding.
void release_log();

// Moves the agent's clock on and runs the timers due.
void advance_us(uint64_t us);
// Timers queued on the agent's timer queue.
size_t queued_timers();

// An entry for 'ltl' in 'state' (written into its machine), channel, mode.
kr_lacp_port_t *port(uint32_t ltl, uint16_t state = 3, uint32_t channel = 7, uint16_t mode = 1);

}  // namespace lacp_env
