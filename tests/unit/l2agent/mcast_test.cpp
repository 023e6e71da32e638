// The multicast-snooping agent on the agent's driven clock: the reconnect
// window driven by the supervisor events the cache reports, the per-VLAN
// switch and the group walk against the host's data path. Requests come
// from the supervisor peer's own code.
#include <cstring>

#include "kr_bytes.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krl2mcastagent.h"
#include "l2_env.h"
#include "sup_msgs_agents.h"

namespace {

using namespace l2_test;

// Microseconds in a second, the unit advance_us takes, so 400 * kSecond runs well past a
// 300-second window.
constexpr uint64_t kSecond = 1000000;
constexpr uint32_t kUpgradeStage = 407;   // the data path's upgrade stage, 1 while one runs

class Mcast : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        kr_debug_print_krl2mcastagent = 0xFF;
        // Replies go to keep_reply for the length of a case; TearDown puts kr_agent_send_response
        // back.
        kr_l2mcast_send_response = agent_env::keep_reply;
        ASSERT_EQ(kr_l2mcast_agent_init(), 0);
        // Whatever the init recorded is dropped, so a case sees only the calls and logs it causes
        // itself.
        agent_env::clear_records();
    }
    void TearDown() override
    {
        // The agent exits while Env is still up, since its exit cancels a pending timer. Each case
        // must therefore end with the agent initialised.
        kr_l2mcast_agent_exit();
        kr_l2mcast_send_response = kr_agent_send_response;
        agent_env::clear_answers();
        Env::TearDown();
    }
    // The window's operations in the order they ran, with the second of the
    // driven clock at which each did (from the start of the case).
    struct op_at {
        uint32_t op;
        uint64_t second;
        // Lets EXPECT_EQ compare whole vectors, so an extra, absent, late or misordered operation
        // fails the row.
        bool operator==(const op_at &) const = default;
    };
};

// Event 1 or 2 opens a window that ends with op 359 after 300 seconds: event 1 at second 10 gives
// 467 at 10 and 359 at 310. A second one restarts the wait, so events at 10 and 110 give a single
// 359 at 410.
TEST_F(Mcast, TheReconnectWindowFollowsTheSupervisorsEvents)
{
    struct event {
        uint64_t at_s;      // when, seconds from the case's start
        // The version matters for events 3 and 1: version 0 gives 466 and then 467, while version
        // 1 gives 357 at event 3 and nothing at event 1. Event 2 gives 467 even during an upgrade.
        uint32_t version, event;
    };
    struct Case {
        const char *what;
        bool upgrade;
        std::vector<event> events;
        std::vector<op_at> expect;
    } cases[] = {
        {"insertion, version 0", false, {{0, 0, 3}, {10, 0, 1}},
         {{466, 0}, {467, 10}, {359, 310}}},
        {"two ends 100 s apart", false, {{0, 0, 3}, {10, 0, 1}, {110, 0, 1}},
         {{466, 0}, {467, 10}, {467, 110}, {359, 410}}},
        {"version 1 replays everything", false, {{0, 1, 3}, {10, 1, 1}}, {{357, 0}}},
        {"a switchover alone", false, {{5, 0, 2}}, {{467, 5}, {359, 305}}},
        {"upgrade: version 0 ignored", true, {{0, 0, 3}, {10, 0, 1}}, {}},
        {"upgrade: version 2 ignored", true, {{0, 2, 3}, {10, 2, 1}}, {}},
        {"upgrade: a switchover still ends the window", true, {{0, 0, 2}}, {{467, 0}, {359, 300}}},
        {"an unknown event", false, {{0, 0, 9}}, {}},
    };
    const uint32_t window_ops[] = {357, 359, 466, 467};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        agent_env::clear_answers();
        if (c.upgrade) agent_env::overrides()[kUpgradeStage] = {0, 1};
        std::vector<op_at> seen;
        uint64_t now = 0;
        size_t next = 0;
        // Stamps each window operation recorded so far with the current second, then clears the
        // records so that none is counted twice.
        auto collect = [&] {
            for (const auto &call : calls())
                for (uint32_t op : window_ops)
                    if (call.op == op) seen.push_back({op, now});
            agent_env::clear_records();
        };
        agent_env::clear_records();
        // The latest expected end is at second 410; running on to 700 leaves time for a stray
        // second 359 to show up.
        for (uint64_t s = 0; s <= 700; s++) {
            // Events must be listed in order of time, because one whose second has already passed
            // would hold back all that follow it.
            while (next < c.events.size() && c.events[next].at_s == s) {
                kr_l2mcast_notify(77, c.events[next].version, c.events[next].event);
                next++;
            }
            // Collecting before the clock moves stamps the calls made by the notification itself
            // with second s.
            collect();
            advance_us(kSecond);
            // Set before the second collect, so an operation run by the timer gets the second just
            // reached: the step from 309 to 310 records 359 at 310.
            now = s + 1;
            collect();
        }
        EXPECT_EQ(seen, c.expect);
        // Holds for rows that never started a timer too, and lets the next row begin without one.
        EXPECT_EQ(l2mcast_reconnect_timer, nullptr);
    }
}

TEST_F(Mcast, ExitCancelsTheReconnectTimer)
{
    // An unknown event is only logged; the timer below comes from event 1.
    kr_l2mcast_notify(77, 0, 9);
    EXPECT_TRUE(logged("IGMP_L2M_UNSUPPORTED_OP krl2mcastagent: Ignored op: 9"));
    kr_l2mcast_notify(77, 0, 1);
    ASSERT_NE(l2mcast_reconnect_timer, nullptr);
    EXPECT_EQ(kr_l2mcast_agent_exit(), 0);
    EXPECT_EQ(l2mcast_reconnect_timer, nullptr);
    EXPECT_TRUE(logged("krl2mcastagent: Canceling timer_id  "));
    agent_env::clear_records();
    // Longer than the 300 seconds the window would have lasted, so a timer that survived the exit
    // would have sent its end operation by now.
    advance_us(400 * kSecond);
    EXPECT_EQ(count_calls(KR_OP_L2MCAST_RECONNECT_END), 0u);
    // TearDown exits the agent once more and needs it initialised.
    ASSERT_EQ(kr_l2mcast_agent_init(), 0);
}

TEST_F(Mcast, SnoopingIsSwitchedPerVlanAndAnswered)
{
    make_bd(kVlanA);
    make_bd(kVlanB);
    // Without a message the update is refused with -1.
    EXPECT_EQ(kr_l2mcast_config_update(nullptr, MTS_OPC_RIX_MGR_SNOOP_CONFIG, nullptr, 0), -1);
    agent_env::fake_msg m(kA);
    // One request carries both directions: the first VLAN is switched on, the second off, and each
    // becomes its own call with the VLAN as argument.
    bytes req = sup_peer::build_snoop_config(0x44, {{1, (uint16_t)kVlanA}, {0, (uint16_t)kVlanB}});
    EXPECT_EQ(kr_l2mcast_config_update(&m.msg, MTS_OPC_RIX_MGR_SNOOP_CONFIG, req.data(), (uint32_t)req.size()), 0);
    auto c = calls_of(KR_OP_L2MCAST_CONFIG);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].arg, kVlanA);
    EXPECT_EQ(kr_get_le32(c[0].sent.data()), 1u);
    EXPECT_EQ(c[1].arg, kVlanB);
    EXPECT_EQ(kr_get_le32(c[1].sent.data()), 0u);
    // Starting from 9 shows that the 0 checked below was read from the reply.
    uint32_t status = 9, token = 0;
    ASSERT_TRUE(sup_peer::parse_two_words(answer(), 14, 9, &status, &token));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(token, 0x44u);
}

// Each group is followed by a member list of its own length, so a wrong step would misread the
// next group. Empty and wholly remote groups sit between and after the others to expose that, and
// both must still reach the data path.
TEST_F(Mcast, GroupsAreWalkedByTheirOwnMemberCounts)
{
    make_bd(kVlanA);
    const uint32_t elsewhere = veth_if(900);   // a port of another host
    const std::vector<sup_peer::snoop_group> groups = {
        {0xE1010101, 0, (uint16_t)kVlanA, {lveth_if(49), lveth_if(50)}},
        {0xE1010102, 0, (uint16_t)kVlanA, {}},
        {0xE1010103, 0, (uint16_t)kVlanA, {lveth_if(51), elsewhere, lveth_if(52), elsewhere, lveth_if(53)}},
        {0xE1010104, 0, (uint16_t)kVlanA, {elsewhere, elsewhere}},
    };
    agent_env::fake_msg m(kA);
    bytes req = sup_peer::build_snoop_groups(0x45, groups);
    EXPECT_EQ(kr_l2mcast_group_update(&m.msg, MTS_OPC_RIX_MGR_SNOOP_GROUP, req.data(), (uint32_t)req.size()), 0);
    auto c = calls_of(KR_OP_L2MCAST_SET_GROUP);
    ASSERT_EQ(c.size(), 4u);
    const std::vector<std::vector<uint32_t>> local = {{49, 50}, {}, {51, 52, 53}, {}};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const bytes &r = c[i].sent;
        // The record is 12 bytes plus 4 for each local member: the third group names five ports,
        // two of them elsewhere, and so sends 24 bytes with a count of 3.
        ASSERT_EQ(r.size(), 12 + 4 * local[i].size());
        EXPECT_EQ(c[i].arg, kVlanA);
        EXPECT_EQ(kr_get_le32(r.data()), groups[i].bd);
        EXPECT_EQ(kr_get_le16(r.data() + 8), kVlanA);
        EXPECT_EQ(kr_get_le16(r.data() + 10), local[i].size());
        for (size_t k = 0; k < local[i].size(); k++) EXPECT_EQ(kr_get_le32(r.data() + 12 + 4 * k), local[i][k]);
    }
    uint32_t status = 9, token = 0;
    ASSERT_TRUE(sup_peer::parse_two_words(answer(), 14, 9, &status, &token));
    EXPECT_EQ(token, 0x45u);
}

}  // namespace
