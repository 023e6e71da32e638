// The port-index agent's forwarding states and the port agent's pinning
// answers against the real data path and two supervisors: a vmkhost of the
// program's own with the modules loaded, the agent's data-path calls sent to
// it and recorded, the agent's log captured, and requests sent by the
// supervisor peer over the agent's own transport, handed to the handler the
// agent installs for their opcode, and the answers read back by the peer.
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

namespace cbl_test {

using mac6 = std::array<uint8_t, 6>;
using bytes = std::vector<uint8_t>;

struct dp_call {
    uint32_t op, arg, flags;
    bytes sent;     // what a call that hands data in handed in
    int status;
};
std::vector<dp_call> &calls();
std::vector<dp_call> calls_of(uint32_t op);
// Operations answered by the test with this status instead of the data path.
std::map<uint32_t, int> &failing();
// The same for one operation on one argument only (0: answered as done,
// without the data path).
std::map<std::pair<uint32_t, uint32_t>, int> &answer_on();

// Microseconds the agent's clock moves on with every data-path call (0 by default).
uint64_t &us_per_call();

std::vector<std::string> &log_lines();
bool logged(const std::string &needle);
size_t log_count(const std::string &needle);

struct sent_msg {
    uint32_t opcode, dst_sap, rr_token, msg_id;   // the MTS message number: a repeat carries its original's
    bytes payload;
};

constexpr mac6 kA{0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr mac6 kB{0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t kNodeA = 0x0301, kNodeB = 0x0401;
constexpr uint32_t kCard = 5;
constexpr uint32_t kUplinks = 4;     // vmnic0..3, LTL 17 to 20
constexpr uint32_t kVnics = 14;      // vm0.eth0.., LTL 49 to 62

// Interface indexes of this host.
uint32_t uplink_if(uint32_t ltl);
uint32_t lveth_if(uint32_t port);
uint32_t veth_if(uint32_t n);
uint32_t pc_if(uint32_t n);

class Env : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Supervisors A and B (state 0 leaves one out).
    void supervisors(uint32_t state_a, uint32_t state_b);
    dov_info *a = nullptr, *b = nullptr;

    // Sends 'payload' as 'opcode' from 'sup' and runs the handler of the
    // opcode on it as the agent's loop would; the handler's result.
    int request(const mac6 &sup, uint32_t opcode, const bytes &payload, uint32_t rr_token = 0x55);
    // What 'sup' received since the last call (of 'opcode' only, when given;
    // the others are dropped).
    std::vector<sent_msg> take(const mac6 &sup, uint32_t opcode = 0);

    static std::string ctl(const std::string &line);
};

// Data-path helpers, straight to the data path (not recorded).
int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size);
int dp_u32_in(uint32_t op, uint32_t arg, uint32_t value);
uint32_t dp_u32_out(uint32_t op, uint32_t arg);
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
// The host's root folder (tools reach its data path through KR_HOST_ROOT).
std::string host_root();

}  // namespace cbl_test
