// The cache against real supervisor records and the real data path: a
// vmkhost of the program's own with the modules loaded, the agent's
// data-path calls sent to it and recorded in order, the agent's log
// captured, the agent's clock driven (a data-path call can move it on), and
// the heartbeats the agent sends to each supervisor recorded.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "krdov_cache.h"
#include "kr_upacket.h"
#include "krdovinfo_api.h"

namespace cache_test {

using mac6 = std::array<uint8_t, 6>;

struct dp_call {
    uint32_t op, arg, flags;
    std::vector<uint8_t> sent;
};

struct heartbeat {
    uint32_t node;
    uint32_t sec;   // the agent's clock when it was sent
};

// The calls of the operations the cache programs (the supervisor store's own
// reads of MACs, versions and stages are left out), since the last clear.
std::vector<dp_call> &calls();
std::vector<uint32_t> ops();
std::vector<std::string> &log_lines();
bool logged(const std::string &needle);
std::vector<heartbeat> &heartbeats();
// How far each call of an operation moves the agent's clock on.
std::map<uint32_t, uint64_t> &advance_us();

// The value of a 4-byte buffer, little-endian.
std::vector<uint8_t> le32(uint32_t v);

// A message whose frame came from 'src'.
struct fake_msg {
    explicit fake_msg(const mac6 &src);
    fake_msg(const fake_msg &) = delete;
    uint8_t frame[14] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
};

constexpr mac6 kA{0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr mac6 kB{0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t kNodeA = 0x0301, kNodeB = 0x0401;

// Who sends a per-port item and what the framework answers: B replaying
// while it is the owner (the temporary value), A the owner, B neither owner
// nor master (both the cached value).
struct sender_case {
    const char *name;
    uint32_t b_state;
    const mac6 *from;
    int answer;
    bool replay;
};
inline constexpr sender_case kItemSenders[] = {
    {"replaying owner", KR_DOV_STATE_MODINS_START, &kB, 1, true},
    {"allowed (the owner)", KR_DOV_STATE_MODINS_END, &kA, 0, false},
    {"not allowed (not the owner, not master)", KR_DOV_STATE_MODINS_END, &kB, 1, false},
};

// Supervisors A (primary) and B (secondary), both with node ids, in the
// states and roles a test sets.
class Cache : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    dov_info *a = nullptr, *b = nullptr;
    // Records an item of 'type' from 'from' through the framework.
    int send(const mac6 &from, uint32_t type, const void *value, uint32_t sub_type = 0, uint32_t key = 0);
    static void owner(const mac6 &m);
};

}  // namespace cache_test
