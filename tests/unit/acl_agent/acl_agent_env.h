// The ACL agent's tests: a host of the program's own (uplinks vmnic0 and
// vmnic1 at LTL 17 and 18, virtual ports at LTL 49 on), the agent's
// data-path calls recorded and answerable (agent_env.h), the policy-download
// framework and the table agent started with tables 1 and 2 for supervisors
// A and B, and each supervisor's session driver over the agent's transport.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "agent_env.h"
#include "kraclagent.h"
#include "sup_acl_compiler.h"
#include "sup_pdl_acl.h"
#include "sup_pdl_session.h"

namespace acl_test {

using agent_env::bytes;
using agent_env::mac6;
using agent_env::kA;
using agent_env::kB;

constexpr uint32_t kTblA = 1, kTblB = 2;

// The owner key of a supervisor's messages.
uint32_t key_of(const mac6 &sup);
// The data-path operations of the ACL engine the agent called since the
// records were cleared, in order.
std::vector<uint32_t> acl_ops();
// A list of 'n' five-tuple rules, the same for the same seed.
sup_acl::Trie five_tuple(uint32_t n, uint32_t seed = 7);
// A deny-TCP-to-port-80-else-permit IPv4 list.
sup_acl::Trie deny_http();
uint32_t uplink_if(uint32_t n);
uint32_t vnic_if(uint32_t n);
// The lists the data path holds (306, 307): their local ids.
std::vector<uint32_t> dp_lists();
// Instances of table 'tbl' (308, 309).
std::vector<bytes> dp_instances(uint32_t tbl);

// vm0.eth0 (LTL 49) and vm1.eth0 (LTL 50) forward in VLAN 10, as the port
// agent sets them.
void vlan10_ports();
// The first frame of a fixture of tests/fixtures/acl (python3-scapy), its
// TCP or UDP destination port changed when 'dport' is given.
bytes fixture(const char *name, int dport = -1);
// Injects 'f' into the switch from 'port' 'times' times, one list each.
void inject(const std::string &port, const bytes &f, int times = 1);
// The number of frames that left 'port' since the last look; with 'only',
// of those the copies of it. A virtual port's MAC announcements reach the
// others some time after the port came up, in the middle of a test.
size_t collected(const std::string &port, const bytes *only = nullptr);

class Env : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The driver of supervisor 'sup' (user 3, 16-bit framing unless said).
    sup_pdl::driver driver(const mac6 &sup, uint32_t user = sup_pdl_acl::kAclUser, int width = 16);
    // A whole list with instances from 'sup' in one session, committed.
    void download(const mac6 &sup, uint32_t gid, uint32_t root, const sup_acl::Trie &t,
                  const std::vector<sup_pdl_acl::port_instance> &inst);
};

}  // namespace acl_test
