// A supervisor store on the real infrastructure library, with the data path
// stood in for: the supervisor MACs, the version text, the upgrade stage and
// the in-band entries it keeps, and every call it was asked.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "krdovinfo_api.h"

using mac6 = std::array<uint8_t, 6>;

struct dp_state {
    mac6 pri{}, sec{}, stby{};
    std::string version;
    uint32_t stage = 0;
    std::array<std::array<uint8_t, 8>, 2> inb{};
    std::vector<uint32_t> calls;
    std::vector<std::pair<uint32_t, uint32_t>> op_args;   // (operation, argument)
    std::vector<uint32_t> bd_lookups;                     // VLANs of the bridge-domain lookups
    uint32_t native_vlan_rc = 0;                          // answer of the native-VLAN read
    uint32_t fail_op = 0;   // this operation answers 1
    int heartbeat_indicator = -1;   // the last value of operation 194
};
extern dp_state dp;

// A received message whose frame came from 'src'.
struct fake_msg {
    explicit fake_msg(const mac6 &src);
    fake_msg(const fake_msg &) = delete;
    uint8_t frame[14] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
};

std::vector<std::string> &log_lines();
bool logged(const std::string &needle);

class Store : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    dov_info *make(const mac6 &m, uint32_t state, uint32_t role = 0);
};
