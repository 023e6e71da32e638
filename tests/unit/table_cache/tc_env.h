// The zone, SPAN and service rows of the cache on the port agent's shared
// environment (agent_env.h): a host of the program's own with four uplinks
// (LTL 17 to 20) and four virtual ports (LTL 49 to 52), supervisors A and B
// as records, A configuring. Items reach the rows as a handler hands them
// over: a kr_cfg_spec_t with a message from the sending supervisor through
// kr_dov_cache_update. The agent's data-path calls are recorded (and may be
// answered by the test); SPAN sessions reach the real data path and are read
// back through its listing operations.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent_env.h"
#include "krdovinfo_api.h"
#include "krtbl_caches.h"

namespace tc_test {

using agent_env::bytes;
using agent_env::mac6;
using agent_env::kA;
using agent_env::kB;

// One SPAN session as the data path holds it.
struct dp_session {
    bool used = false;
    uint32_t type = 0;
    std::set<uint32_t> dests, rx, tx;
    std::set<uint32_t> rx_vlans, tx_vlans;
};
dp_session read_dp_session(uint32_t ssn);

// keltar's output for 'args' against the host.
std::string keltar(const std::string &args);

class TcEnv : public agent_env::AgentTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // One item from 'who' through the cache core; its answer.
    static int feed(const mac6 &who, uint32_t type, uint32_t sub, uint32_t key, const void *value);
    // 'd' starts a replay (insertion start: its temporary tables emptied) and ends it.
    static void replay_start(dov_info *d);
    static void replay_end(dov_info *d) { d->state = KR_DOV_STATE_MODINS_END; }
    // The recorded calls of the operations in 'ops', in order: each "op/arg".
    static std::vector<std::string> sequence(const std::set<uint32_t> &ops);
};

}  // namespace tc_test
