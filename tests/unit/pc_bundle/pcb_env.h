// Port-channel bundles and membership against the real data path: a vmkhost
// of the program's own (card 5, ten uplinks vmnic0..vmnic9 at LTL 17 to 26,
// connected and up), the agent's bundle code in this program with its
// data-path calls sent there and recorded (single operations can be made to
// fail), the calls of the neighbours not built yet recorded (answers
// settable), the agent's log captured, and the membership message's answers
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

#include "kr_upacket.h"
#include "krdovinfo_api.h"
#include "krportagent.h"

namespace pcb {

using bytes = std::vector<uint8_t>;
using mac6 = std::array<uint8_t, 6>;

constexpr uint32_t kCard = 5;
constexpr uint32_t kUplinks = 10;   // LTL 17 to 26

struct dp_call {
    uint32_t op, arg, flags;
    bytes sent;
    int status;
};
std::vector<dp_call> &calls();
std::vector<dp_call> calls_of(uint32_t op);
// Operations answered 1 by the test instead of the data path.
std::set<uint32_t> &failing_ops();

std::vector<std::string> &log_lines();
bool logged(const std::string &needle);

struct nb_call {
    std::string fn;
    std::vector<uint32_t> args;
};
std::vector<nb_call> nb_calls_of(const std::string &fn);
std::map<std::string, int> &nb_answers();
// Forgets the recorded data-path calls, neighbour calls and log lines.
void clear_records();

// The membership message's answers.
std::vector<bytes> &replies();

// A received message from 'src' (its frame's source MAC).
struct fake_msg {
    explicit fake_msg(const mac6 &src);
    fake_msg(const fake_msg &) = delete;
    uint8_t frame[64] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
};
extern const mac6 kSup;

uint32_t uplink_if(uint32_t ltl);   // the interface index of uplink LTL 17..48
uint32_t pc_if(uint32_t channel);   // a port-channel interface index (type 22)

// Straight to the data path, unrecorded.
int raw(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size);
uint32_t raw_get(uint32_t op, uint32_t arg, int *status = nullptr);
int raw_set(uint32_t op, uint32_t arg, uint32_t value);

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
    // The supervisor that configures the host (cache off: the right to
    // configure is the sender's).
    dov_info *sup = nullptr;
};

}  // namespace pcb
