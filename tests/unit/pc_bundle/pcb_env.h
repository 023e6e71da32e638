// Port-channel bundles and membership on the port agent's shared
// environment (agent_env.h): card 5, ten uplinks vmnic0..vmnic9 at LTL 17 to
// 26, connected and up, no transport; the membership message's answers
// kept. Channels are read back as an operator reads them: keltar's
// port-channel views.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent_env.h"
#include "kr_upacket.h"
#include "krdovinfo_api.h"
#include "krportagent.h"

namespace pcb {

using agent_env::bytes;
using agent_env::mac6;

constexpr uint32_t kCard = agent_env::kCard;
constexpr uint32_t kUplinks = 10;   // LTL 17 to 26

using agent_env::calls;
using agent_env::calls_of;
using agent_env::clear_records;
using agent_env::dp_call;
using agent_env::failing_ops;
using agent_env::fake_msg;
using agent_env::log_lines;
using agent_env::logged;
using agent_env::nb_call;
using agent_env::nb_calls_of;
// The membership message's answers.
using agent_env::replies;
constexpr mac6 kSup = agent_env::kA;

// The interface index of uplink LTL 17..48.
inline uint32_t uplink_if(uint32_t ltl) { return agent_env::uplink_ifindex(ltl - 17); }
// A port-channel interface index (type 22).
inline uint32_t pc_if(uint32_t channel) { return agent_env::pc_ifindex(channel); }

// Straight to the data path, unrecorded.
inline int raw(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    return agent_env::dp(op, arg, flags, buf, size);
}
inline uint32_t raw_get(uint32_t op, uint32_t arg, int *status = nullptr) { return agent_env::dp_get32(op, arg, status); }
inline int raw_set(uint32_t op, uint32_t arg, uint32_t value) { return agent_env::dp_set32(op, arg, value); }

// One channel table entry as "keltar dump pc" prints it, and the sub-group
// member lists "keltar show pc" prints.
struct pc_view {
    uint32_t ltl = 0, channel = 0;
    uint32_t count[32] = {};
    std::vector<uint32_t> slots[32];     // the eight slots of each sub-group
    std::string shown;                    // "keltar show pc"'s line(s) of the entry
};
pc_view keltar_pc(uint32_t index);

class Bundles : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A channel named and set up as the membership message does it: the table
    // entry claimed (operation 253) and alloc_new_bundle; its LTL and index.
    void make_channel(uint32_t channel, uint32_t *pc_ltl, uint32_t *index);
    // The supervisor that configures the host (the cache on, as on a
    // default host).
    dov_info *sup = nullptr;
};

}  // namespace pcb
