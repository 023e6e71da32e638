// A change of the active supervisor on a running host with corvald: the
// notice from the active supervisor itself, from the standby while the active
// one still heartbeats, from the standby once it is silent, and from a station
// the module does not know; and the module reset when the host joins the
// switch.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sup_host.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SUP_S = {0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};
const sup_link::mac_t STRANGER = {0x00, 0x50, 0x56, 0x0d, 0x00, 0x04};
constexpr uint32_t OPC_SUP_SWITCHED = 148508, OPC_SAMPLE = 9001;
constexpr uint32_t S_NODE = 0x0701;   // slot 6

sup_link::bytes switched_to(uint8_t slot)
{
    sup_link::bytes p(8, 0);
    p[6] = slot;
    return p;
}

sup_link::mac_t dp_mac(uint32_t op)
{
    sup_link::mac_t m{};
    kr_dpa_call_indirect1(op, 0, 1, m.data(), 6, nullptr);
    return m;
}

class SupSwitchover : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.ready()) << h.host().log("dravik"); }
    sup_host h;

    // 'p's notice, then a sample request from 'a' whose answer the module
    // sends after whatever it answered to the notice: true when 'p' got the
    // switchover answer.
    bool notice(sup_session &p, sup_session &a)
    {
        p.send_raw(OPC_SUP_SWITCHED, switched_to(uint8_t((p.cfg().link.node >> 8) - 1)));
        a.send_sample(1, 2);
        EXPECT_TRUE(h.until([&] { return a.take_answer(OPC_SAMPLE).has_value(); }, 10)) << h.agent_log();
        std::optional<sup_session::answer> r = p.take_answer(OPC_SUP_SWITCHED);
        if (r.has_value()) {
            EXPECT_EQ(r->payload, (sup_link::bytes{0x00, 0x78, 0, 0, 0, 0, 0, 0, 0, 0}));
        }
        return r.has_value();
    }
};

TEST_F(SupSwitchover, ActiveSupervisorMovesToTheStandbyOnlyOnceItIsSilent)
{
    sup_session &a = h.add_peer(SUP_A);
    sup_session &s = h.add_peer(SUP_S, S_NODE, 0, false);
    sup_session &x = h.add_peer(STRANGER, 0x0801, 0, false);
    // The standby supervisor's MAC as the supervisor settings give it.
    sup_link::mac_t stby = SUP_S;
    ASSERT_EQ(kr_dpa_call_indirect1(555, 0, 3, stby.data(), 6, nullptr), 0);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_log();
    for (sup_session *p : {&s, &x}) {
        p->agent_mac = a.agent_mac;
        p->agent_node = a.agent_node;
        p->announce();
    }

    // The active supervisor's own notice re-keys nothing but is answered.
    EXPECT_TRUE(notice(a, a));
    EXPECT_EQ(dp_mac(399), SUP_A);

    // The standby's notice while the active one was answered a moment ago.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(h.heartbeat(a).has_value()) << h.agent_log();
    EXPECT_FALSE(notice(s, a));
    EXPECT_EQ(dp_mac(399), SUP_A);

    // Silent for more than two seconds: a station the module does not know
    // gets nothing, the standby takes over.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(notice(x, a));
    EXPECT_EQ(dp_mac(399), SUP_A);
    EXPECT_TRUE(notice(s, a)) << h.agent_log();
    EXPECT_EQ(dp_mac(399), SUP_S) << "the new active supervisor is the primary";
    EXPECT_EQ(dp_mac(549), SUP_A) << "the old one is the standby";

    // Heartbeats now come from the new active supervisor; the old one's are
    // not taken.
    std::optional<sup_peer::heartbeat_resp> hb;
    ASSERT_TRUE(h.until([&] { return (hb = h.heartbeat(s, suptest::CARD, 1)).has_value(); }, 10)) << h.agent_log();
    EXPECT_EQ(hb->slot, suptest::CARD);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(h.heartbeat(a, suptest::CARD, 1).has_value());
}

// The host joins the switch: the module reset empties the data path's
// port-channel table whatever LACP says.
TEST_F(SupSwitchover, ModuleResetWhenTheHostJoinsTheSwitch)
{
    uint8_t ltl[4], count[8], members[1280];
    kr_put_le32(ltl, 562);
    ASSERT_EQ(kr_dpa_call_indirect1(125, 1, 2, ltl, 4, nullptr), 0);
    kr_put_le32(count, 3);
    kr_put_le32(count + 4, 2);
    ASSERT_EQ(kr_dpa_call_indirect1(135, 1, 2, count, 8, nullptr), 0);
    ASSERT_EQ(kr_dpa_call_indirect1(120, 1, 1, members, sizeof members, nullptr), 0);
    ASSERT_EQ(kr_get_le32(members + 12), 2u);

    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.until([&] {
        return kr_dpa_call_indirect1(120, 1, 1, members, sizeof members, nullptr) == 0 && kr_get_le32(members + 12) == 0;
    }, 20)) << h.agent_log();
}

}  // namespace
