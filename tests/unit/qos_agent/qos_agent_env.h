// The QoS agent's tests: a host of the program's own (uplinks vmnic0 to
// vmnic3 at LTL 17 to 20, virtual ports at LTL 49 on) on the driven clock,
// the agent's data-path calls recorded and answerable (agent_env.h), the
// policy-download framework, the table agent with tables 1 and 2 for
// supervisors A and B (both known and inserted, so that syslog messages and
// notifications reach them), the ACL agent (access-list references, user 6)
// and the QoS agent started, and each supervisor's session driver over the
// agent's transport.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent_env.h"
#include "krqosagent.h"
#include "sup_pdl_qos.h"
#include "sup_pdl_session.h"

namespace qos_test {

using agent_env::bytes;
using agent_env::mac6;
using agent_env::kA;
using agent_env::kB;

constexpr uint32_t kTblA = 1, kTblB = 2;

uint32_t key_of(const mac6 &sup);
// The data-path operations of QoS the agent called since the records were
// cleared, in order.
std::vector<uint32_t> qos_ops();
uint32_t uplink_if(uint32_t n);
uint32_t vnic_if(uint32_t n);
// The syslog texts 'sup' received since the last look.
std::vector<std::string> syslog_texts(const mac6 &sup);
// Whether any of 'texts' holds 'needle'.
bool has_text(const std::vector<std::string> &texts, const std::string &needle);
// Hands 'payload' of MTS 'opcode' from 'sup' to 'handler' as the agent's
// loop would (the received message, so that an answer goes back to 'sup').
void deliver_to(const mac6 &sup, uint32_t opcode, const bytes &payload,
                int (*handler)(mts_msg_t *, uint32_t, uint8_t *, uint32_t));
// What 'sup' received of 'opcode' since the last look (payloads).
std::vector<bytes> received(const mac6 &sup, uint32_t opcode);

// A class map matching CoS 'bits', its global id 'gid'.
sup_pdl_qos::qos_class cos_class(uint64_t gid, uint32_t bits = 0x20);

// An installed instance of policy 'gid' of table 'tbl' (allocated when new)
// as a commit leaves it: on the policy's active list and the table's
// statistics list; its record has type 1, so the LTL stays as given.
kr_qos_pinst_node_t *installed_instance(uint32_t tbl, uint64_t gid, uint32_t id, uint8_t use, uint32_t ltl);

class Env : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;
    // The driver of supervisor 'sup': user 4, the current layout (32-bit
    // framing) unless 'older'.
    sup_pdl::driver driver(const mac6 &sup, bool older = false, uint32_t user = sup_pdl_qos::kQosUser);
    // A whole policy from 'sup' in one session, verified and committed; the
    // replies' opcodes.
    void download(const mac6 &sup, const sup_pdl_qos::policy &p, bool older = false);
    qos_agent_session *ses_of(const mac6 &sup);
};

}  // namespace qos_test
