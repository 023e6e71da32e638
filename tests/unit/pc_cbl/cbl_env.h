// The port-index agent's forwarding states and the port agent's pinning
// answers on the port agent's shared environment (agent_env.h) with two
// supervisors: requests sent by the supervisor peer over the agent's own
// transport, handed to the handler the agent installs for their opcode, and
// the answers read back by the peer.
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
#include "krportagent.h"
#include "sup_link.h"

namespace cbl_test {

using agent_env::bytes;
using agent_env::mac6;

using agent_env::calls;
using agent_env::calls_of;
using agent_env::dp_call;
// Operations answered by the test with this status instead of the data path.
inline std::map<uint32_t, int> &failing() { return agent_env::status_of(); }
// The same for one operation on one argument only (0: answered as done,
// without the data path).
inline std::map<std::pair<uint32_t, uint32_t>, int> &answer_on() { return agent_env::status_at(); }
using agent_env::us_per_call;

using agent_env::log_count;
using agent_env::log_lines;
using agent_env::logged;

using agent_env::sent_msg;

using agent_env::kA;
using agent_env::kB;
using agent_env::kCard;
using agent_env::kNodeA;
using agent_env::kNodeB;
constexpr uint32_t kUplinks = 4;     // vmnic0..3, LTL 17 to 20
constexpr uint32_t kVnics = 14;      // vm0.eth0.., LTL 49 to 62

// Interface indexes of this host.
inline uint32_t uplink_if(uint32_t ltl) { return agent_env::uplink_ifindex(ltl - KR_LTL_UPLINK_FIRST); }
inline uint32_t lveth_if(uint32_t port) { return agent_env::lveth_ifindex(port); }
inline uint32_t veth_if(uint32_t n) { return agent_env::veth_ifindex(n); }
inline uint32_t pc_if(uint32_t n) { return agent_env::pc_ifindex(n); }

class Env : public agent_env::AgentTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sends 'payload' as 'opcode' from 'sup' and runs the handler of the
    // opcode on it as the agent's loop would; the handler's result.
    int request(const mac6 &sup, uint32_t opcode, const bytes &payload, uint32_t rr_token = 0x55);
};

// Data-path helpers, straight to the data path (not recorded).
using agent_env::dp;
inline int dp_u32_in(uint32_t op, uint32_t arg, uint32_t value) { return agent_env::dp_set32(op, arg, value); }
inline uint32_t dp_u32_out(uint32_t op, uint32_t arg) { return agent_env::dp_read32(op, arg); }
// The control-plane forwarding state of 'vlan' on 'ltl' (-1 when unreadable).
int cbl_of(uint32_t ltl, uint32_t vlan);
uint16_t cbl_flags_of(uint32_t ltl, uint32_t vlan);
// Creates bridge domain of VLAN 'vlan' (software bridge domain 'swbd', the
// VLAN's own when 0); its hardware index.
uint32_t make_bd(uint32_t vlan, uint32_t swbd = 0);
// Ports of bridge domain 'hwbd'.
std::vector<uint32_t> bd_ports(uint32_t hwbd);
// Whether 'vlan' is in the trunk of 'ltl' (its VLAN list).
bool trunk_has(uint32_t ltl, uint32_t vlan);
void set_mode(uint32_t ltl, uint32_t mode);
// A port channel as the port-index agent builds it: claimed for 'channel',
// its port made and named with the channel's interface index, 'members' in
// sub-group 0 ('second' in sub-group 1) and their channel set. Its LTL.
uint32_t make_channel(uint32_t channel, const std::vector<uint32_t> &members, const std::vector<uint32_t> &second = {});
// The channel of LTL 'pc' in the cached table of every supervisor record, as
// the cache holds a channel its supervisor configured: the agent's channel
// queries answer from there while the cache is on.
void cache_channel(uint32_t channel, uint32_t pc, const std::vector<uint32_t> &members,
                   const std::vector<uint32_t> &second = {});
// The host's root folder (tools reach its data path through KR_HOST_ROOT).
using agent_env::host_root;

}  // namespace cbl_test
