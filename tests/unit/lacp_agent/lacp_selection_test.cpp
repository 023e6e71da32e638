// The channel selection and the port utilities on a running host's data
// path: candidates made by the port utilities' own initialisation, their
// partners set as a received PDU records them, and the selection run raising
// its events in their machines (whose actions send through the data path).
#include "lacp_partner_env.h"

#include <cstring>
#include <string>
#include <vector>

#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kr_lacp_utils.h"
#include "lacp_env.h"

namespace {

using namespace lacp_partner;

constexpr uint32_t kChannel = 5;
const uint8_t kActorMac[6] = {0x02, 0xa7, 0xc3, 0x00, 0x00, 0x3c};
const uint8_t kPartnerMac[6] = {0x02, 0xbb, 0x00, 0x00, 0x00, 0xff};

kr_lacp_port_info_t partner_info(uint16_t port, uint16_t key = 100, uint16_t port_priority = 0x80,
                                 const uint8_t *mac = kPartnerMac, uint16_t sys_priority = 0x7000)
{
    kr_lacp_port_info_t i{};
    i.sys_priority = sys_priority;
    memcpy(i.sys_mac, mac, 6);
    i.key = key;
    i.port_priority = port_priority;
    i.port_number = port;
    i.state = 0x3d;
    return i;
}

// Back among the candidates, as re-initialisation and a new first PDU put it.
void again(kr_lacp_port_t *p)
{
    p->fsm.cur_state = p->fsm.prev_state = KR_LACP_ST_WAIT_CHANNEL_SELECT;
    p->sel_info.last_sel = LACP_SEL_TYPE_INVALID;
    p->sel_info.curr_sel = LACP_SEL_TYPE_NOT_PROCESSED;
}

// A member of 'channel' that has met its partner and waits for the channel's
// selection (state 6, Not processed), as the first PDU leaves it.
kr_lacp_port_t *candidate(uint32_t ltl, const kr_lacp_port_info_t &partner, uint32_t channel = kChannel)
{
    kr_lacp_port_t *p = kr_lacp_db_port_create(ltl);
    if (p == nullptr) return nullptr;
    p->config.channel_no = channel;
    p->config.mode = KR_LACP_MODE_ACTIVE;
    p->config.priority = 0x80;
    EXPECT_EQ(kr_lacp_utils_init_port(p), 0);
    p->partner_oper = partner;
    p->port_flags |= KR_LACP_PF_PARTNER_RECORDED;
    again(p);
    return p;
}

kr_lacp_channel_t *channel(uint32_t no = kChannel)
{
    kr_lacp_channel_t *c = nullptr;
    kr_lacp_db_get_pc(no, &c);
    return c;
}

// The events each port took in one selection run.
std::vector<std::vector<uint16_t>> run_selection(const std::vector<kr_lacp_port_t *> &ports)
{
    std::vector<uint16_t> from;
    for (kr_lacp_port_t *p : ports) from.push_back(p->fsm.hist_next);
    EXPECT_EQ(kr_lacp_proto_proc_sel(channel()), 0);
    std::vector<std::vector<uint16_t>> out;
    for (size_t i = 0; i < ports.size(); i++) out.push_back(events_since(ports[i]->ltl, from[i]));
    return out;
}

using Events = std::vector<uint16_t>;
constexpr uint16_t SUSPEND = KR_LACP_EV_LOCAL_OR_PARTNER_MISCONFIGURATION;
constexpr uint16_t SELECT = KR_LACP_EV_PORT_SELECTED_MEMBER_FOR_AGGREGATION;

class LacpSelection : public LacpHostTest {};
class LacpPortUtils : public LacpHostTest {};

// A member that failed the supervisor's compatibility check is suspended on
// every run in which it is a candidate and never gives the channel its LAG,
// though it ranks first; a run that finds a port Selected already raises
// nothing for it.
TEST_F(LacpSelection, ACompatibilityFailureIsSuspendedOnEveryRun)
{
    kr_lacp_port_t *a = candidate(17, partner_info(1));
    kr_lacp_port_t *b = candidate(18, partner_info(2));
    ASSERT_TRUE(a && b);
    a->config.compat_chk_failed = 1;
    EXPECT_EQ(run_selection({a, b}), (std::vector<Events>{{SUSPEND}, {SELECT}}));
    EXPECT_EQ(a->fsm.cur_state, KR_LACP_ST_SUSPENDED);
    EXPECT_EQ(b->fsm.cur_state, KR_LACP_ST_ATTACHED_TO_AGGREGATOR);
    const std::string lag = "[(02:bb:00:00:00:ff, 28672, 100, 0x0, 0x0), (02:a7:c3:00:00:3c, 32768, 5, 0x0, 0x0)]";
    EXPECT_EQ(kr_lacp_get_lag_id_str(&channel()->lag_id), lag) << "b's, the partner the low element";

    again(a);
    EXPECT_EQ(run_selection({a, b}), (std::vector<Events>{{SUSPEND}, {}}));
    EXPECT_EQ(b->sel_info.curr_sel, LACP_SEL_TYPE_SELECTED);
    EXPECT_EQ(kr_lacp_get_lag_id_str(&channel()->lag_id), lag);
}

// Members facing another partner system or key are suspended; another port
// priority or number does not matter. Selected ones go in rank order: on the
// partner's view, which ranks first.
TEST_F(LacpSelection, APartnerSystemOrKeySuspendsAPortIdDoesNot)
{
    const uint8_t other_mac[6] = {0x02, 0xbb, 0x00, 0x00, 0x01, 0x00};
    struct Case {
        const char *name;
        uint32_t ltl;
        kr_lacp_port_info_t partner;
        uint16_t event;
    } const cases[] = {
        {"the first", 17, partner_info(1), SELECT},
        {"another port priority (ranks first, elects the LAG)", 18, partner_info(2, 100, 0x40), SELECT},
        {"another port number", 19, partner_info(9), SELECT},
        {"another key", 20, partner_info(3, 101), SUSPEND},
        {"another system", 21, partner_info(4, 100, 0x80, other_mac), SUSPEND},
    };
    std::vector<kr_lacp_port_t *> ports;
    for (const Case &c : cases) ports.push_back(candidate(c.ltl, c.partner));
    std::vector<Events> got = run_selection(ports);
    for (size_t i = 0; i < ports.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[i], Events{cases[i].event});
    }
    std::vector<uint32_t> order;
    for (kr_lacp_port_t *p = channel()->sel_list; p != nullptr; p = p->sel_next) order.push_back(p->ltl);
    EXPECT_EQ(order, (std::vector<uint32_t>{18, 17, 19}));
}

// Ports of equal rank keep port_list order, where the port linked last comes
// first.
TEST_F(LacpSelection, EqualRanksKeepPortListOrder)
{
    kr_lacp_port_t *a = candidate(17, partner_info(1));
    kr_lacp_port_t *b = candidate(18, partner_info(1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(channel()->port_list, b);
    EXPECT_EQ(kr_lacp_proto_cmp_ports(a, b), 0);
    run_selection({a, b});
    EXPECT_EQ(channel()->sel_list, b);
    EXPECT_EQ(b->sel_next, a);
    EXPECT_TRUE(agent_env::logged(
        "LACP_AGENT_INTERNAL_ERR kr_lacp_proto_proc_sel: LTL(17) already found in member list of channel(5)"));
}

// A run that suspends every candidate selects nobody and clears the
// channel's LAG id, so that the next one elects a new LAG.
TEST_F(LacpSelection, SuspendingEveryCandidateClearsTheLag)
{
    kr_lacp_port_t *a = candidate(17, partner_info(1, 100));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(run_selection({a}), (std::vector<Events>{{SELECT}}));
    EXPECT_TRUE(kr_lacp_proto_is_lag_set(&channel()->lag_id));
    a->config.compat_chk_failed = 1;
    again(a);
    EXPECT_EQ(run_selection({a}), (std::vector<Events>{{SUSPEND}}));
    EXPECT_FALSE(kr_lacp_proto_is_lag_set(&channel()->lag_id));
    EXPECT_TRUE(agent_env::logged("Clearing LAG For Channel(5)"));

    kr_lacp_port_t *b = candidate(18, partner_info(2, 200));
    EXPECT_EQ(run_selection({b}), (std::vector<Events>{{SELECT}}));
    EXPECT_EQ(channel()->lag_id.low.key, 200) << "elected anew";
}

// Actor and partner with equal system ids: the ports rank on the partner's
// information, and a port's LAG id has the actor's as its low element.
TEST_F(LacpSelection, EqualSystemIdsRankOnThePartner)
{
    kr_lacp_port_t *a = candidate(17, partner_info(9, kChannel, 0x80, kActorMac, 32768));
    kr_lacp_port_t *b = candidate(18, partner_info(3, kChannel, 0x80, kActorMac, 32768));
    ASSERT_TRUE(a && b);
    EXPECT_LT(kr_lacp_proto_cmp_ports(a, b), 0) << "partner port 9 after 3, though actor 0x601 before 0x602";
    EXPECT_GT(kr_lacp_proto_cmp_ports(b, a), 0);
    run_selection({a, b});
    EXPECT_EQ(std::string(kr_lacp_get_lag_id_str(&a->lag_id)),
              "[(02:a7:c3:00:00:3c, 32768, 5, 0x80, 0x601), (02:a7:c3:00:00:3c, 32768, 5, 0x80, 0x9)]");
}

// Events of a run can take members down: a Selected member in state 13 put
// in standby or suspended is re-initialised, which unlinks it. The run goes
// on without it and keeps none of them in its order; when the last member
// goes, its channel entry goes with it and the run ends there.
TEST_F(LacpSelection, MembersTheRunTakesDown)
{
    kr_lacp_port_t *last = candidate(26, partner_info(9));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(run_selection({last}), (std::vector<Events>{{SELECT}}));
    last->fsm.cur_state = last->fsm.prev_state = KR_LACP_ST_COLLECTING_AND_DISTRIBUTING;
    std::vector<kr_lacp_port_t *> ports;
    for (uint32_t ltl = 17; ltl <= 24; ltl++) ports.push_back(candidate(ltl, partner_info((uint16_t)(ltl - 16))));
    ports.push_back(last);
    std::vector<Events> got = run_selection(ports);
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(got[i], Events{SELECT}) << ports[i]->ltl;
    EXPECT_EQ(got[8], Events{KR_LACP_EV_PORT_SELECTED_AS_HOT_STANDBY_FOR_AGGREGATION}) << "outranked by eight";
    EXPECT_EQ(last->fsm.cur_state, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED) << "and brought down";
    EXPECT_EQ(last->channel_entry, nullptr);
    std::vector<uint32_t> order;
    for (kr_lacp_port_t *p = channel()->sel_list; p != nullptr; p = p->sel_next) order.push_back(p->ltl);
    EXPECT_EQ(order, (std::vector<uint32_t>{17, 18, 19, 20, 21, 22, 23, 24})) << "the port that left is not listed";
    EXPECT_EQ(channel()->num_ifs, 8u);

    kr_lacp_port_t *only = candidate(25, partner_info(1), kChannel + 1);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(kr_lacp_proto_proc_sel(channel(kChannel + 1)), 0);
    EXPECT_EQ(only->sel_info.curr_sel, LACP_SEL_TYPE_SELECTED);
    only->fsm.cur_state = only->fsm.prev_state = KR_LACP_ST_COLLECTING_AND_DISTRIBUTING;
    only->config.compat_chk_failed = 1;
    EXPECT_EQ(kr_lacp_proto_proc_sel(channel(kChannel + 1)), 0);
    EXPECT_EQ(only->fsm.cur_state, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
    EXPECT_EQ(channel(kChannel + 1), nullptr) << "the last member took the channel entry";
    EXPECT_FALSE(agent_env::logged("Clearing LAG For Channel(6)")) << "the run ended with it";
}

TEST_F(LacpSelection, TheComparisons)
{
    const uint8_t lo[6] = {0x02, 0xbb, 0x00, 0x00, 0x00, 0x7f}, hi[6] = {0x02, 0xbb, 0x00, 0x00, 0x00, 0x80};
    struct Case {
        const char *name;
        kr_lacp_port_info_t a, b;
        int sys, port;
    } const cases[] = {
        {"lower priority first", partner_info(1, 1, 0x80, hi, 10), partner_info(1, 1, 0x80, lo, 11), 1, 0},
        {"then the lower MAC, bytes unsigned", partner_info(1, 1, 0x80, hi), partner_info(1, 1, 0x80, lo), -1, 0},
        {"equal systems", partner_info(1), partner_info(2), 0, 1},
        {"port priority before number", partner_info(1, 1, 0x90), partner_info(2, 1, 0x80), 0, -1},
        {"keys do not take part", partner_info(1, 7), partner_info(1, 8), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_lacp_proto_cmp_sys_ids(&c.a, &c.b), c.sys);
        EXPECT_EQ(kr_lacp_proto_cmp_sys_ids(&c.b, &c.a), -c.sys);
        EXPECT_EQ(kr_lacp_proto_cmp_port_ids(&c.a, &c.b), c.port);
    }
    kr_lacp_port_info_t one = partner_info(1);
    EXPECT_EQ(kr_lacp_proto_cmp_sys_ids(&one, &one), 0);
    EXPECT_TRUE(agent_env::logged("LACP_AGENT_INV_ARGS kr_lacp_proto_cmp_sys_ids: Memory aliasing problem"));
    EXPECT_EQ(kr_lacp_proto_cmp_port_ids(&one, &one), 0);
    EXPECT_TRUE(agent_env::logged("LACP_AGENT_INV_ARGS kr_lacp_proto_cmp_port_ids: Memory aliasing problem"));
    kr_lacp_port_t *a = candidate(17, partner_info(1));
    kr_lacp_port_t *b = candidate(18, partner_info(2), kChannel + 1);
    EXPECT_EQ(kr_lacp_proto_cmp_ports(a, b), 0);
    EXPECT_TRUE(agent_env::logged("LACP_AGENT_INV_ARGS kr_lacp_proto_cmp_ports: Channel Entries for port1"));
    EXPECT_EQ(kr_lacp_proto_cmp_ports(a, a), 0);
    EXPECT_EQ(kr_lacp_proto_proc_sel(nullptr), -1);
    EXPECT_TRUE(agent_env::logged("LACP_AGENT_INV_ARGS kr_lacp_proto_proc_sel: NULL Arg !! "));
}

// Selection types, their events and flags, and the text of a LAG id.
TEST_F(LacpSelection, SelectionTypesAndLagText)
{
    kr_lacp_port_t *p = candidate(17, partner_info(1));
    ASSERT_NE(p, nullptr);
    struct Case {
        uint16_t sel;
        const char *name;
        uint16_t event;
        uint32_t flag;
    } const cases[] = {
        {0, "Invalid", 0, 0},       {1, "Not processed", 0, 0}, {2, "Individual", 0, 0x1},
        {3, "Suspended", 26, 0x8},  {4, "Hot-Standby", 28, 0x2}, {5, "Selected", 27, 0x4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(kr_lacp_get_sel_type_str(c.sel), c.name);
        p->sel_info.last_sel = 1;
        uint16_t ev = 0;
        EXPECT_EQ(kr_lacp_proto_set_sel_and_get_event(p, c.sel, &ev), 0);
        EXPECT_EQ(ev, c.event);
        uint32_t flags = 0xFF;
        EXPECT_EQ(kr_lacp_proto_set_flags(p, &flags), 0);
        EXPECT_EQ(flags, c.flag);
    }
    EXPECT_STREQ(kr_lacp_get_sel_type_str(6), "Unknown");
    // From Selected back to Invalid: the channel selects again in 2 s, the
    // port's LAG id and misconfiguration go.
    p->sel_info.last_sel = LACP_SEL_TYPE_SELECTED;
    p->port_flags |= KR_LACP_PF_MISCONFIGURED;
    p->lag_id.low.key = 9;
    kr_lacp_timer_stop(&channel()->pc_sel_timer);
    kr_lacp_proto_set_sel_and_get_event(p, LACP_SEL_TYPE_INVALID, nullptr);
    EXPECT_TRUE(kr_lacp_timer_running(&channel()->pc_sel_timer));
    EXPECT_EQ(channel()->pc_sel_timer.timeout, KR_LACP_PC_SEL_US);
    EXPECT_EQ(p->port_flags & KR_LACP_PF_MISCONFIGURED, 0u);
    EXPECT_FALSE(kr_lacp_proto_is_lag_set(&p->lag_id));

    kr_lacp_lag_id_t lag{};
    lag.low = {0x7000, {0x02, 0xbb, 0x00, 0x00, 0x00, 0xff}, 100, 0x80, 1};
    lag.high = {65535, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 65535, 0xffff, 0xffff};
    const char *text = kr_lacp_get_lag_id_str(&lag);
    EXPECT_STREQ(text, "[(02:bb:00:00:00:ff, 28672, 100, 0x80, 0x1), (ff:ff:ff:ff:ff:ff, 65535, 65535, 0xffff, 0xffff)]");
    EXPECT_LT(strlen(text), 128u);
    EXPECT_EQ(kr_lacp_get_lag_id_str(&p->lag_id), text) << "one buffer, overwritten by the next call";
}

// The first member makes the channel entry, clearing the last one deletes
// it; a port already linked is not linked twice, and a channel entry made
// for that call goes again.
TEST_F(LacpPortUtils, LinkingToTheChannel)
{
    kr_lacp_port_t *p = lacp_env::port(17, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 11);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(channel(11), nullptr);
    ASSERT_EQ(kr_lacp_utils_init_port(p), 0);
    kr_lacp_channel_t *c = channel(11);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->port_list, p);
    EXPECT_EQ(c->num_ifs, 1u);
    EXPECT_EQ(p->channel_entry, c);

    p->config.channel_no = 12;
    EXPECT_EQ(kr_lacp_utils_init_port(p), -1);
    EXPECT_TRUE(agent_env::logged("LACP_AGENT_INV_ARGS kr_lacp_utils_init_port: LTL(17) : already linked to"));
    EXPECT_EQ(channel(12), nullptr) << "the entry made for the call is gone";
    EXPECT_EQ(c->num_ifs, 1u);
    EXPECT_EQ(c->port_list, p);
    EXPECT_EQ(p->chan_next, nullptr);

    p->config.channel_no = 11;
    kr_lacp_utils_clear_port(p);
    EXPECT_EQ(channel(11), nullptr) << "the last member took its channel with it";
    EXPECT_EQ(p->channel_entry, nullptr);
}

// The actor port number is ((slot + 1) << 8) | (LTL - 16); a new slot
// renumbers every enabled port and no other, sending nothing.
TEST_F(LacpPortUtils, ActorPortNumbers)
{
    struct Case {
        uint32_t slot, ltl;
        uint16_t number;
    } const cases[] = {{0, 17, 0x0101}, {2, 48, 0x0320}, {5, 26, 0x060A}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ltl);
        agent_env::overrides()[KR_OP_GET_CARD_NUMBER] = {0, c.slot};
        kr_lacp_port_t *p = lacp_env::port(c.ltl, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 3);
        ASSERT_EQ(kr_lacp_utils_init_port(p), 0);
        EXPECT_EQ(p->actor_oper.port_number, c.number);
    }
    kr_lacp_port_t *off = lacp_env::port(30, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 3);
    off->actor_oper.port_number = 0x0777;
    const size_t sent = agent_env::count_calls(KR_OP_LACP_TX_PDU);
    kr_lacp_utils_update_port_num(3);
    EXPECT_EQ(kr_lacp_db_get_port(17)->actor_oper.port_number, 0x0401);
    EXPECT_EQ(kr_lacp_db_get_port(48)->actor_oper.port_number, 0x0420);
    EXPECT_EQ(off->actor_oper.port_number, 0x0777) << "not enabled";
    EXPECT_TRUE(agent_env::logged("kr_lacp_utils_update_port_num:Updated portnum for LTL(17) [0x101] -> [0x401]"));
    EXPECT_EQ(agent_env::count_calls(KR_OP_LACP_TX_PDU), sent);
    agent_env::overrides()[KR_OP_GET_CARD_NUMBER] = {1, 0};
    kr_lacp_port_t *q = lacp_env::port(31, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 3);
    ASSERT_EQ(kr_lacp_utils_init_port(q), 0);
    EXPECT_EQ(q->actor_oper.port_number, 0x010F) << "slot 0 when it cannot be read";
    EXPECT_TRUE(agent_env::logged("LACP_AGENT_INTERNAL_ERR kr_lacp_utils_init_port: LTL(31): Failed to get Slot no"));
}

// What initialisation leaves: the actor, the timers (a first wait of 25 s
// for the partner; the periodic timer only on an active port), and the rate
// limit open, so that an NTT request sends at once.
TEST_F(LacpPortUtils, Initialisation)
{
    struct Case {
        uint16_t mode;
        uint8_t state;
        bool periodic;
    } const cases[] = {{KR_LACP_MODE_ACTIVE, 0x07, true}, {KR_LACP_MODE_PASSIVE, 0x06, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        kr_lacp_db_port_delete(17, 0);
        kr_lacp_port_t *p = lacp_env::port(17, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 3, c.mode);
        p->config.priority = 0x40;
        ASSERT_EQ(kr_lacp_utils_init_port(p), 0);
        EXPECT_EQ(p->actor_oper.sys_priority, 32768);
        EXPECT_EQ(memcmp(p->actor_oper.sys_mac, kActorMac, 6), 0);
        EXPECT_EQ(p->actor_oper.key, 3);
        EXPECT_EQ(p->actor_oper.port_priority, 0x40);
        EXPECT_EQ(p->actor_oper.state, c.state);
        EXPECT_EQ(p->partner_oper.state, KR_LACP_STATE_TIMEOUT);
        EXPECT_EQ(kr_lacp_timer_running(&p->periodic_tx_timer), c.periodic);
        EXPECT_TRUE(kr_lacp_timer_running(&p->partner_rx_timer));
        EXPECT_EQ(p->partner_rx_timer.timeout, KR_LACP_SHORT_TIMEOUT_US) << "the next starts use 3 s";
        EXPECT_EQ(p->sel_info.curr_sel, LACP_SEL_TYPE_INVALID);
        const size_t sent = agent_env::count_calls(KR_OP_LACP_TX_PDU);
        kr_lacp_proto_set_ntt(p);
        EXPECT_EQ(agent_env::count_calls(KR_OP_LACP_TX_PDU), sent + 1) << "at once";
        EXPECT_EQ(p->port_flags & KR_LACP_PF_NTT, 0u);
        EXPECT_EQ(p->stats[KR_LACP_STAT_TX], 1u);
    }
    // A port that is not enabled ignores the request.
    kr_lacp_port_t *off = lacp_env::port(18, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 3);
    const size_t sent = agent_env::count_calls(KR_OP_LACP_TX_PDU);
    kr_lacp_proto_set_ntt(off);
    EXPECT_EQ(agent_env::count_calls(KR_OP_LACP_TX_PDU), sent);
    EXPECT_EQ(off->port_flags & KR_LACP_PF_NTT, 0u);
}

}  // namespace
