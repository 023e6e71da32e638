// The port agent on the real agent framework, supervisor records and
// configuration cache, with the data path stood in for: a small port model
// (port records, card number, port channels, the global LTL map, port-block
// reasons, the control VLAN and who forwards on it) that answers the
// agent's operations and records each call; the EVB station's calls are read
// from its traces; the port command's answers are kept. The log,
// the answers and the records of the shared port agent environment
// (agent_env.h); no host.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent_env.h"
#include "krdovinfo_api.h"
#include "krportagent.h"
#include "kr_upacket.h"

using agent_env::bytes;
using agent_env::mac6;

struct dp_call {
    uint32_t op, arg, value;   // value: the buffer's first 32-bit word as passed in
};

struct port_dp {
    uint32_t card = 5;
    std::map<uint32_t, std::array<uint8_t, KR_PORT_INFO_REC_LEN>> ports;   // op 44 by LTL
    std::map<uint32_t, uint32_t> pc_ltl_of_ifindex;                         // op 271
    std::map<uint32_t, uint32_t> lltl_of_channel;                           // op 253
    std::map<uint32_t, uint32_t> gltl;                                      // op 144
    std::map<uint32_t, uint32_t> portblock;                                 // reason mask per LTL
    std::map<uint32_t, uint32_t> admin;                                     // ops 30 and 137
    std::map<uint32_t, uint32_t> tag_native;                                // op 429
    uint32_t control_vlan = 0;                                              // op 177
    std::set<uint32_t> on_control_vlan;   // LTLs whose private view forwards the control VLAN
    std::set<uint32_t> fail_ops;          // these answer 1
    std::set<uint32_t> refused_types;     // notification registrations refused
    std::vector<dp_call> calls;
    std::vector<uint32_t> ops_called(const std::set<uint32_t> &of) const;
    std::vector<dp_call> calls_of(uint32_t op) const;
};
extern port_dp dp;

// A port record in the model: its LTL, interface index, mode and VLAN.
void dp_add_port(uint32_t ltl, uint32_t ifindex, uint8_t mode = 0, uint16_t vlan = 1);

// The EVB station's calls the port agent made, as "fn(arg,...)", read from the
// station's entry traces.
std::vector<std::string> station_calls();
bool station_called(const std::string &call);

using agent_env::log_lines;
using agent_env::logged;

// A received message from 'src' (its frame's source MAC).
using agent_env::fake_msg;

// The answers the port command handler sent.
using agent_env::replies;

// Interface indexes of this host (card 5).
using agent_env::lveth_ifindex;
using agent_env::pc_ifindex;
using agent_env::uplink_ifindex;
using agent_env::veth_ifindex;

constexpr mac6 SUP_A = agent_env::kA, SUP_B = agent_env::kB;

class PortAgent : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Active supervisor records; the first configures the host.
    dov_info *add_supervisor(const mac6 &m);
};
