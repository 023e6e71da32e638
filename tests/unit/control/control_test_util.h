// The fixture of the control-interface tests: the data path's tables, the
// layer-2 device module in the program so that notifications are queued on
// its device 0, a fresh registry and the host card's addresses of the frames.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krcard.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"

namespace control_test {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAgentMac[6] = {0x02, 0xc4, 0x19, 0x00, 0x00, 0x08};
constexpr uint8_t kAipcMac[6] = {0x02, 0xc4, 0x19, 0x00, 0x00, 0x02};
constexpr uint32_t kCard = 2;
constexpr uint32_t kDomain = 0x12C;

inline Bytes u32(uint32_t v)
{
    Bytes b(4);
    kr_put_le32(b.data(), v);
    return b;
}

// A golden frame from tests/golden/notify (hex, any line breaks).
inline Bytes golden(const std::string &name)
{
    std::ifstream in(std::string(KR_TEST_SOURCE_DIR) + "/golden/notify/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string hex, line;
    while (std::getline(in, line)) hex += line;
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "control tests", .destroy_ports = true, .check_clean = true}));
        dp_test::notify_tap_start();
        kr_notify_init();
        kr_notify_set_msg_ids(0, 0);
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_notify_init();
        dp_test::dp_stop();
    }
    // The card's addresses as the agent and the supervisor set them, and the
    // control-channel port with its MAC.
    static void address_the_card()
    {
        ASSERT_EQ(kr_set_user_dpa_mac(0, kAgentMac), 0);
        ASSERT_EQ(kr_set_card_number(0, u32(kCard).data()), 0);
        ASSERT_EQ(kr_set_card_domain(0, u32(kDomain).data()), 0);
        ASSERT_EQ(kr_create_port(KR_LTL_PRIV_FLAG | KR_LTL_AIPC, u32(2).data()), 0);
        memcpy(kr_get_ltl_port_entry(KR_LTL_AIPC)->mac, kAipcMac, 6);
    }
    static std::vector<dp_test::notice_t> take() { return dp_test::notify_take(); }
};

}  // namespace control_test
