// The flow-monitoring agent's tests: a host of the program's own (uplinks
// vmnic0 and vmnic1 at LTL 17 and 18, virtual ports at LTL 49 on), the
// agent's data-path calls recorded and answerable (agent_env.h), the
// policy-download framework and the table agent started with tables 1 and 2
// for supervisors A and B, table 1 the data path's table in force, and each
// supervisor's session driver and show link over the agent's transport.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent_env.h"
#include "krnfagent.h"
#include "sup_pdl_nf.h"
#include "sup_pdl_session.h"

namespace nf_test {

using agent_env::bytes;
using agent_env::kA;
using agent_env::kB;
using agent_env::mac6;

constexpr uint32_t kTblA = 1, kTblB = 2;
constexpr uint32_t kLtl0 = 49;   // vm0.eth0; the next ports follow

// Counters of the data path's session block (operation 293), by index.
enum : uint32_t { C_OPEN = 0, C_VERIFY = 1, C_COMMIT = 2, C_ABORT = 3, C_ADD = 4, C_DEL = 5 };

uint32_t key_of(const mac6 &sup);
// The flow-monitoring operations the agent called since the records were
// cleared, in order.
std::vector<uint32_t> nf_ops();
// The op 188 and 189 records the agent sent, in order.
std::vector<bytes> conf_records();
uint32_t vnic_if(uint32_t n);
// The agent's log since the records were cleared, a line each.
std::string log_text();

// ---- The data path's state, read straight (unrecorded).
int64_t dp_counter(uint32_t index);
std::vector<int64_t> dp_counters();
// The monitor ids of a table (376) and a monitor's record (291).
std::vector<uint32_t> dp_monitors(uint32_t table);
bytes dp_monitor(uint32_t table, uint32_t id);
// A port's interface record (292): the input and output monitors' names.
struct dp_intf {
    bool bound = false;
    std::string in, out;
};
dp_intf dp_interface(uint32_t ltl);

// The agent's own state.
kr_nf_dpa_ses_t *ses_of(const mac6 &sup);
kr_nf_dpa_mon_t *agent_monitor(const std::string &name, uint32_t table = kTblA);

class Env : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    sup_pdl::driver driver(const mac6 &sup, int width = 16);
    sup_pdl::driver::link show_link(const mac6 &sup);
    // A monitor of policy id 'gid' named 'name' on the given bindings, in one
    // session from 'sup', verified and committed.
    void install(const mac6 &sup, uint64_t gid, const std::string &name, const std::vector<sup_pdl_nf::binding> &b);
    // Removes the bindings in one session, committed.
    void remove(const mac6 &sup, uint64_t gid, const std::string &name, const std::vector<sup_pdl_nf::binding> &b);
};

// An input (or output) binding of port 'ltl'.
sup_pdl_nf::binding on_ltl(uint32_t ltl, uint32_t direction = 0);

}  // namespace nf_test
