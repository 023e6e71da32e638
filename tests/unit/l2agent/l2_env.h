// The layer-2 agent's tests on the port agent's shared environment
// (agent_env.h): a host of the program's own whose data path keeps the real
// MAC table, bridge domains and port security, the agent's data-path calls
// recorded, supervisor A (and B) as records and as peers on the agent's
// transport, the agent's clock driven. Requests are built by the supervisor
// peer's own code and handed to the agent's handlers; answers are read back
// with the peer's parsers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent_env.h"
#include "kragent.h"
#include "krl2agent.h"
#include "sup_msgs_l2.h"

namespace l2_test {

using agent_env::bytes;
using agent_env::mac6;

using agent_env::calls;
using agent_env::calls_of;
using agent_env::count_calls;
using agent_env::failing_ops;
using agent_env::log_count;
using agent_env::log_lines;
using agent_env::logged;
using agent_env::nb_calls_of;
using agent_env::replies;
using agent_env::status_at;
using agent_env::status_of;

using agent_env::kA;
using agent_env::kB;
using agent_env::kCard;
using agent_env::kNodeA;
using agent_env::kNodeB;

constexpr uint32_t kUplinks = 2;   // vmnic0, vmnic1: LTL 17, 18
constexpr uint32_t kVnics = 6;     // vm0.eth0..: LTL 49 to 54
constexpr uint32_t kVlanA = 10, kVlanB = 20;

inline uint32_t uplink_if(uint32_t ltl) { return agent_env::uplink_ifindex(ltl - 17); }
inline uint32_t lveth_if(uint32_t ltl) { return agent_env::lveth_ifindex(ltl - 49); }
inline uint32_t veth_if(uint32_t n) { return agent_env::veth_ifindex(n); }

using agent_env::dp;
using agent_env::dp_get32;
using agent_env::dp_read32;
using agent_env::dp_set32;

// ---- The data path, straight (not recorded).
// A VLAN's bridge domain ('swbd' the VLAN's own when 0); its hardware index.
uint32_t make_bd(uint32_t vlan, uint32_t swbd = 0);
// A segment bridge domain of software bridge domain 'swbd' named 'name'.
uint32_t make_segment_bd(uint32_t swbd, const std::string &name, uint32_t segid);
// A segment bridge domain with MAC distribution, and a software-installed
// MAC in it behind the tunnel endpoint 'vtep' (operation 725, a port of
// another host).
uint32_t make_distributing_bd(uint32_t swbd, uint32_t segid, const std::string &name = "");
void install_remote_mac(uint32_t swbd, const mac6 &mac, uint32_t vtep);
// Destroys every bridge domain, empties those the host keeps.
void destroy_bds();
// A MAC entry through operation 17: 'flags' the entry's (0 learned).
void add_mac(uint32_t hwbd, const mac6 &mac, uint32_t ltl, uint8_t flags = 0, uint32_t svlan = 0);
// The entry of 'mac' in 'hwbd' (operation 16); false when there is none.
bool lookup_mac(uint32_t hwbd, const mac6 &mac, uint8_t *flags = nullptr, uint32_t *ltl = nullptr);
// Every entry of 'hwbd' in the data path's order (operation 15).
std::vector<mac6> macs_of(uint32_t hwbd);
// The n-th address of a test's table: 02:00:<tag>:00:<n>.
mac6 mac_n(uint32_t n, uint8_t tag = 0x10);
// The hardware bridge domain of 'vlan' (623), 0 when none.
uint32_t hwbd_of(uint32_t swbd);
// The port-security record of 'ltl' (222), empty when the port has none.
std::vector<uint8_t> psec_of(uint32_t ltl);
// Port security on 'ltl' through operation 217.
void psec_on(uint32_t ltl);

// An acknowledged attach of the local virtual port of 'ltl' under the global
// index 'veth' for supervisor A (and B), as the port agent keeps it.
void attach_acked(uint32_t ltl, uint32_t veth, bool both = false);

// The keltar program's output for 'args' against the host.
std::string keltar(const std::string &args);

class Env : public agent_env::AgentTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Hands 'payload' of 'opcode' from 'sup' to 'handler'; its result. The
    // answer, if any, is the last of replies().
    int call(kr_agent_handler_t handler, uint32_t opcode, const bytes &payload, const mac6 &sup = agent_env::kA);
    // The one answer of the last call (a test failure without exactly one).
    const bytes &answer();

    // One page of the whole-table query (148500), parsed; its raw bytes in 'raw'.
    sup_peer::get_mac_rsp get_mac(const sup_peer::get_mac_req &req, bytes *raw = nullptr);
    // One page of the one-VLAN query (148520).
    sup_peer::get_mac_rsp get_mac_vlan(const sup_peer::get_mac_req &req);
};

}  // namespace l2_test
