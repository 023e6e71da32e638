// Link state reporting on the driven clock: the data path's link
// notifications of the uplinks, the link-up timer, the link update after a
// port command, the re-sending after a switchover, and the link-status
// entries as the supervisor peer reads them.
#include <cstring>
#include <string>
#include <vector>

#include "dpa_platform.h"
#include "dpa_timer.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdemux_api.h"
#include "krdpa_indirect.h"
#include "krdov_switchover.h"
#include "krpfmagent.h"
#include "krport_link.h"
#include "krportagent.h"
#include "pa_env.h"
#include "krdpa_contract.h"
#include "sup_msgs_agents.h"

namespace {

using namespace pa_test;

// These are the link states in notifications and in the data path's port record. The entries sent
// to a supervisor count differently: up is 1 there as well, but down is 3.
constexpr uint32_t kUp = 1, kDown = 2, kActual = 0x2000000;
const std::vector<uint16_t> kEntryOrder = {2, 65, 66, 68, 14, 67};

// Uplink LTLs start at 17, so LTL 17 is port 0 and LTL 20 is port 3.
uint32_t uplink_if(uint32_t ltl)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, kCard, ltl - 17, 0);
    return i;
}

// Writes one little-endian word for an LTL. The assertion returns only from this helper; a test
// that calls it goes on after a failure.
void dp_set(uint32_t op, uint32_t ltl, uint32_t v)
{
    uint8_t w[4];
    kr_put_le32(w, v);
    ASSERT_EQ(kr_dpa_call_indirect1(op, ltl, 2, w, 4, nullptr), 0) << op;
}

// Reads the port record back and picks out the link state that operation 113 writes. The buffer
// starts as zeros, so if nothing is filled in the result is 0, neither up nor down.
uint8_t cp_link(uint32_t ltl)
{
    uint8_t rec[1044] = {};
    kr_dpa_call_indirect1(44, ltl, 1, rec, sizeof rec, nullptr);
    return rec[26];
}

size_t port_timers()
{
    size_t n = 0;
    // The queue is circular and its head is not a timer, so the walk ends when it comes back to
    // the head.
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next)
        if (strcmp(t->name, "port_timer") == 0) n++;
    return n;
}

// Builds the 16-byte notification as four little-endian words in the order LTL, duplex, speed,
// state, and hands it straight to the handler.
void link_notify(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t state)
{
    uint8_t p[16];
    kr_put_le32(p, ltl);
    kr_put_le32(p + 4, duplex);
    kr_put_le32(p + 8, speed);
    kr_put_le32(p + 12, state);
    process_link_state_update(p);
}

std::vector<uint32_t> values_sent(uint32_t op, uint32_t ltl)
{
    std::vector<uint32_t> out;
    // Calls that sent fewer than four bytes are left out, which also keeps the word read within
    // the buffer.
    for (const dp_call &c : calls_of(op))
        if (c.arg == ltl && c.sent.size() >= 4) out.push_back(kr_get_le32(c.sent.data()));
    return out;
}

// The four uplinks start with a physical link that is up while the control plane still has them
// down. A later kUp from cp_link is therefore the agent's doing. Only supervisor A has a state
// configured for them, so B serves as the one that must not hear anything.
class Link : public Agent {
protected:
    void SetUp() override
    {
        Agent::SetUp();
        supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
        for (uint32_t ltl = 17; ltl <= 20; ltl++) {
            dp_set(28, ltl, uplink_if(ltl));   // as the uplink's attach names it
            // No port channel; a later test puts the channel's LTL 562 here.
            dp_set(127, ltl, 0);
            dp_set(113, ltl, kDown);
            ctl("port link vmnic" + std::to_string(ltl - 17) + " up 10000 full");
            cache_admin(a, ltl, 1);   // A configured the uplinks up; B nothing
        }
        // lacp_told() counts a debug line of the LACP agent, so that level must be on. The mask is
        // global and is put back in TearDown.
        saved_lacp_ = kr_debug_print_krlacpagent;
        kr_debug_print_krlacpagent |= KR_LVL_DEBUG;
        // Comes last, because the setup above fills these records itself.
        calls().clear();
        log_lines().clear();
        nb_calls().clear();
    }
    void TearDown() override
    {
        kr_debug_print_krlacpagent = saved_lacp_;
        Agent::TearDown();
    }
    // How often the LACP agent heard of a link change of 'ltl' (it keeps no
    // entry here, and says so).
    static size_t lacp_told(uint32_t ltl)
    {
        // The newline closes the number, so a search for one LTL cannot match a longer number that
        // begins with the same digits.
        return log_count("kr_lacp_process_link_state_chg:No LACP Port Entry for LTL " + std::to_string(ltl) + "\n");
    }
    uint32_t saved_lacp_ = 0;
    // The link-status entries 'sup' received, one vector per message.
    std::vector<std::vector<sup_peer::link_state>> reports(const mac6 &sup)
    {
        // One inner vector per message and one element per entry, so the tests can tell a single
        // message with three entries from three messages. Reading consumes the messages, and a
        // second call sees only newer ones.
        std::vector<std::vector<sup_peer::link_state>> out;
        for (const sent_msg &m : take(sup, MTS_OPC_RIX_AGENTS_LINK_STATUS)) {
            std::vector<sup_peer::link_state> e;
            EXPECT_TRUE(sup_peer::parse_link_status(m.payload, &e));
            EXPECT_EQ(m.dst_sap, 0u);
            out.push_back(e);
        }
        return out;
    }
};

TEST_F(Link, ALinkUpIsReportedOnceItsTimerFindsTheLinkStillUp)
{
    link_notify(17, 2, 10000, kUp);
    // The repeated link-up reaches the LACP agent again but does not start a second timer.
    link_notify(17, 2, 10000, kUp);
    EXPECT_EQ(port_timers(), 1u) << "one timer however many link-ups";
    EXPECT_NE(timer_table[17], nullptr);
    EXPECT_EQ(lacp_told(17), 2u);
    EXPECT_TRUE(reports(kA).empty()) << "nothing before the timer";

    // 4.9 s pass without a report and the next 0.2 s bring it, which places the expiry at five
    // seconds after the first notification.
    advance_us(4900000);
    EXPECT_TRUE(reports(kA).empty());
    advance_us(200000);
    auto a_got = reports(kA);
    ASSERT_EQ(a_got.size(), 1u);
    ASSERT_EQ(a_got[0].size(), 1u);
    const sup_peer::link_state &e = a_got[0][0];
    EXPECT_EQ(e.if_index, uplink_if(17));
    EXPECT_EQ(e.state, 1);
    EXPECT_EQ(e.speed, 10000u);
    EXPECT_EQ(e.order, kEntryOrder);
    EXPECT_TRUE(reports(kB).empty()) << "B configured no state for the port";
    EXPECT_EQ(timer_table[17], nullptr);
    EXPECT_EQ(port_timers(), 0u);
    EXPECT_EQ(cp_link(17), kUp);
    // Index 0 is LTL 17. The time is that of the expiry, five seconds after the notification, and
    // the switchover test builds on such entries.
    EXPECT_EQ(linkup_last_time[0].sec, 1800000005);
    EXPECT_EQ(nb_calls_of("kr_vdp_URP_state_update").size(), 1u);
}

// The timer does not trust the notification that started it: it looks at the link again, finds it
// down and only gives up its table entry.
TEST_F(Link, AnExpiryWithTheLinkDownSendsAndWritesNothing)
{
    link_notify(18, 2, 10000, kUp);
    ctl("port link vmnic1 down");
    calls().clear();
    advance_us(6000000);
    EXPECT_TRUE(reports(kA).empty());
    EXPECT_TRUE(values_sent(113, 18).empty());
    // The time stays 0, so a switchover finds no link-up of this port to send again.
    EXPECT_EQ(linkup_last_time[1].sec, 0);
    EXPECT_EQ(timer_table[18], nullptr);
    EXPECT_EQ(cp_link(18), kDown);
}

// Three ways for a notification to count as a link-down, two of which even carry the state up. All
// must have the same effects: one report, removal from the channel, the LACP agent told, and no
// timer.
TEST_F(Link, AControlPlaneLinkUpWithoutALastingLinkIsALinkDown)
{
    struct Case {
        const char *name;
        uint32_t speed, state, timer_state;
        bool nic_unknown;   // the NIC's link parameters cannot be read yet
    };
    const Case cases[] = {
        {"speed 0", 0, kUp, 2, false},
        {"speed discovery not finished", 10000, kUp, 1, true},
        {"link down", 10000, kDown, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The port has to be up in the control plane first; a drop of a port that is not up is
        // merely rechecked, as the next test shows.
        dp_set(113, 19, kUp);
        dp_set(127, 19, 562);
        kr_platform_set_speed_timer_state(19, (uint8_t)c.timer_state);
        // A recognisable time at the index of LTL 19. It must survive the two cases whose
        // notification says up and be cleared in the third.
        linkup_last_time[2] = {1, 1};
        calls().clear();
        log_lines().clear();
        nb_calls().clear();
        overrides().clear();
        // Makes the query answer with status 1 instead of parameters.
        if (c.nic_unknown) overrides()[770] = {1, 0};
        // Uplink 19 in channel 7 of both supervisors' caches.
        for (dov_info *d : {a, b}) {
            kr_pc_cache_entry_t &e = d->cache.pc_cfg[1];
            e.channel = 7;
            e.ltl = 562;
            e.ifindex = e.global_ltl = agent_env::pc_ifindex(7);
            // The uplink is the only member, so its removal empties the channel and the cache
            // entry becomes free.
            bmp32_set_bit(&e.sg_members[0], 19 - 17);
        }
        link_notify(19, 2, c.speed, c.state);
        overrides().clear();
        EXPECT_TRUE(logged("kr_check_and_remove_from_pc: ltl 19 pc_ltl 562"));
        auto a_got = reports(kA);
        ASSERT_EQ(a_got.size(), 1u);
        ASSERT_EQ(a_got[0].size(), 1u);
        EXPECT_EQ(a_got[0][0].if_index, uplink_if(19));
        // The entry says state 3 and speed 0 even where the notification carried a speed of 10000.
        EXPECT_EQ(a_got[0][0].state, 3);
        EXPECT_EQ(a_got[0][0].status, KR_LINK_REASON_DOWN);
        EXPECT_EQ(a_got[0][0].speed, 0u);
        EXPECT_EQ(a_got[0][0].order, kEntryOrder);
        EXPECT_EQ(cp_link(19), kDown);
        EXPECT_EQ(values_sent(579, 19), (std::vector<uint32_t>{0}));
        EXPECT_EQ(lacp_told(19), 1u);
        for (dov_info *d : {a, b}) EXPECT_EQ(d->cache.pc_cfg[1].channel, KR_PC_CACHE_FREE) << "out of every cache";
        // One call for each of the two caches that held the uplink.
        EXPECT_EQ(calls_of(KR_OP_QOS_Q_DELETE_PC_MEMBER).size(), 2u);
        EXPECT_EQ(timer_table[19], nullptr);
        // Only a reported link-down forgets the link-up time.
        EXPECT_EQ(linkup_last_time[2].sec, c.state == kDown ? 0 : 1);
    }
}

// The first link-up only starts the timer and the control plane still reads down. A drop now is no
// change to report, so the handler compares with the actual link, which is still up.
TEST_F(Link, ADropBeforeTheTimerIsARecheckThatReportsNothing)
{
    link_notify(20, 2, 10000, kUp);
    // Resets the count, so the one LACP call checked below belongs to the drop.
    nb_calls().clear();
    log_lines().clear();
    link_notify(20, 2, 10000, kDown);
    EXPECT_TRUE(logged("cp port admin state not UP, checking actual values "));
    EXPECT_TRUE(reports(kA).empty());
    EXPECT_EQ(lacp_told(20), 1u);
    EXPECT_NE(timer_table[20], nullptr) << "a pending timer is not cancelled";
    // The timer left running must find the link down when it expires, otherwise it would report a
    // link-up.
    ctl("port link vmnic3 down");
    advance_us(6000000);
    EXPECT_TRUE(reports(kA).empty());
}

TEST_F(Link, EntryFieldsFromTheDataPathsAnswers)
{
    struct Case {
        const char *name;
        // Maps an operation to its status and value. Operation 35 answers the speed, 33 the
        // auto-negotiation and 37 the duplex.
        std::map<uint32_t, dp_override> answers;
        uint32_t speed, status;
        uint8_t duplex;
    };
    // A speed of 0xFFFFFFFF is sent as 0, and a failed duplex query as 3. The status follows
    // auto-negotiation: 0x40E50008 when it answers 1, 0x40E50009 when it answers 0, and 0 when the
    // query fails.
    const Case cases[] = {
        {"speed unknown", {{35, {0, 0xFFFFFFFF}}, {33, {0, 1}}, {37, {0, 2}}}, 0, 0x40E50008, 2},
        {"duplex query fails", {{35, {0, 1000}}, {33, {0, 0}}, {37, {4, 0}}}, 1000, 0x40E50009, 3},
        {"auto-negotiation query fails", {{35, {0, 100}}, {33, {4, 0}}, {37, {0, 1}}}, 100, 0, 1},
    };
    uint8_t rec[1044] = {};
    // A genuine port record, because kr_send_notif takes the LTL and the interface index from it.
    // It is read before the overrides are in place.
    ASSERT_EQ(kr_dpa_call_indirect1(44, 17, 1, rec, sizeof rec, nullptr), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        overrides() = c.answers;
        EXPECT_EQ(kr_send_notif(1, rec, 17, kNodeA), 0);
        auto got = reports(kA);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), 1u);
        EXPECT_EQ(got[0][0].speed, c.speed);
        EXPECT_EQ(got[0][0].duplex, c.duplex);
        EXPECT_EQ(got[0][0].status, c.status);
        EXPECT_EQ(got[0][0].state, 1);
        EXPECT_EQ(got[0][0].value_67, 0u);
    }
    overrides().clear();
    EXPECT_TRUE(reports(kB).empty());
}

// The record starts with the LTL, followed by the index. Each half leaves one of them at 0, and
// either is enough for -1 and no message.
TEST_F(Link, ARecordWithoutLtlOrIndexSendsNothing)
{
    uint8_t rec[1044] = {};
    kr_put_le32(rec, 17);
    EXPECT_EQ(kr_send_notif(1, rec, 17, kNodeA), -1);
    EXPECT_TRUE(logged("DPA_INTERNAL_ERR kr_send_notif(ltl 17 if_ind 0)"));
    kr_put_le32(rec, 0);
    kr_put_le32(rec + 4, uplink_if(17));
    EXPECT_EQ(kr_send_notif(0, rec, 17, kNodeA), -1);
    EXPECT_TRUE(reports(kA).empty());
}

TEST_F(Link, NotificationsForOtherLtlsAreIgnored)
{
    // 16 and 49 lie directly outside the uplink range 17 to 48; the others are far beyond it, up
    // to the largest 32-bit value.
    for (uint32_t ltl : {0u, 16u, 49u, 568u, 600u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ltl);
        calls().clear();
        link_notify(ltl, 2, 10000, kUp);
        link_notify(ltl, 2, 10000, kDown);
        EXPECT_TRUE(calls().empty()) << "nothing read or written";
        EXPECT_TRUE(nb_calls().empty());
    }
    EXPECT_EQ(port_timers(), 0u);
    EXPECT_TRUE(logged("DPA_LTL_ERR process_link_state_update: link notification for ltl 600 ignored"));
}

// The port command's link update: one message with the enabled uplinks whose
// link is up, to the commanding supervisor only.
TEST_F(Link, APortCommandBringsUpAndReportsTheEnabledUplinksThatAreUp)
{
    // Takes the physical link of LTL 20 away, so its enable command must not lead to an entry.
    ctl("port link vmnic3 down");
    struct Entry {
        uint32_t ifindex;
        std::vector<uint32_t> cmds;
    };
    if_index_t vport = 0;
    if_index_lveth_init(&vport, kCard, 0, 0);
    // Command 1 is the enable and may stand at any position: second for LTL 17, first for LTL 19.
    // The virtual port in between is skipped, leaving LTLs 17, 18 and 19 in the order of the
    // request.
    const std::vector<Entry> entries = {
        {uplink_if(17), {3, 1}}, {vport, {1}}, {uplink_if(18), {1}}, {uplink_if(20), {1}}, {uplink_if(19), {1, 6}},
    };
    std::vector<uint8_t> buf(8);
    kr_put_le32(buf.data(), 0);
    for (const Entry &e : entries) {
        size_t at = buf.size();
        // Entries have no fixed size: 12 bytes plus 528 per command, so the one for LTL 17 takes
        // 1068 bytes and the next begins right behind it. Resizing may move the buffer, so the
        // pointer is taken only afterwards.
        buf.resize(at + 12 + 528 * e.cmds.size(), 0);
        auto *ie = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(buf.data() + at);
        ie->if_index = e.ifindex;
        ie->num_cmds = (uint32_t)e.cmds.size();
        for (size_t i = 0; i < e.cmds.size(); i++) ie->cmds[i].cmd = e.cmds[i];
    }
    reinterpret_cast<rix_agents_port_cmd_payld_t *>(buf.data())->data.num_intf = (uint32_t)entries.size();
    // Gives LTL 18 an admin state of down, which the update has to turn into 1. Clearing the calls
    // next keeps this write out of the check.
    dp_set(137, 18, 2);
    calls().clear();

    send_link_update_to_ethpm(kNodeA, reinterpret_cast<rix_agents_port_cmd_payld_t *>(buf.data()));
    auto got = reports(kA);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 3u);
    const uint32_t expect[] = {uplink_if(17), uplink_if(18), uplink_if(19)};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(got[0][i].if_index, expect[i]);
        EXPECT_EQ(got[0][i].state, 1);
        EXPECT_EQ(got[0][i].order, kEntryOrder);
    }
    EXPECT_TRUE(reports(kB).empty());
    for (uint32_t ltl : {17u, 18u, 19u}) EXPECT_EQ(cp_link(ltl), kUp) << ltl;
    EXPECT_EQ(values_sent(137, 18), (std::vector<uint32_t>{1})) << "its admin state was down";
    // The uplink without a link is left out of the message and its control-plane state is not
    // written either.
    EXPECT_TRUE(values_sent(113, 20).empty());
    EXPECT_TRUE(logged("DPA_INTERNAL_ERR LINK IS NOT UP device 0x"));
    EXPECT_TRUE(logged("send_link_update_to_ethpm:Skipping internal port ifdx 0x"));
}

TEST_F(Link, AnUplinkUpButAdministrativelyDownInTheCacheGoesDownSilently)
{
    dp_set(113, 19, kUp);
    // The cached admin state now says down while both the physical link and the control plane say
    // up.
    a->cache.intf[19]->port_state = 2;
    std::vector<uint8_t> buf(8 + 12 + 528, 0);
    auto *p = reinterpret_cast<rix_agents_port_cmd_payld_t *>(buf.data());
    p->data.num_intf = 1;
    auto *ie = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(p->entries);
    ie->if_index = uplink_if(19);
    ie->num_cmds = 1;
    // Without an enable in the request the cached state decides, so the port is set down in the
    // data path and no supervisor is told.
    ie->cmds[0].cmd = 6;   // an MTU, no enable
    calls().clear();
    send_link_update_to_ethpm(kNodeA, p);
    EXPECT_EQ(values_sent(113, 19), (std::vector<uint32_t>{kDown}));
    EXPECT_EQ(cp_link(19), kDown);
    EXPECT_TRUE(reports(kA).empty());
    send_link_update_to_ethpm(kNodeA, nullptr);
    EXPECT_TRUE(logged("DPA_NULL_ARG ERROR: req is NULL "));
}

TEST_F(Link, AfterASwitchoverOnlyLinkUpsOfTheLast15SecondsAreSentAgain)
{
    // The window is measured back from this moment. Exactly 15 s before still counts, 16 s does
    // not, and a link-up later than the switchover is sent as well.
    sup_switched_last_time = {1800000100, 500};
    linkup_last_time[0] = {1800000085, 500};   // 15 s before
    linkup_last_time[1] = {1800000084, 400};   // 16 s before
    linkup_last_time[2] = {1800000120, 0};     // after it
    kr_send_linkup_if_required();
    auto got = reports(kA);
    // One message per uplink, not one message with two entries.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][0].if_index, uplink_if(17));
    EXPECT_EQ(got[1][0].if_index, uplink_if(19));
    // Every time is cleared, including that of the uplink that was too old to be sent again.
    for (const dpa_time_t &t : linkup_last_time) {
        EXPECT_EQ(t.sec, 0);
        EXPECT_EQ(t.nsec, 0);
    }
    EXPECT_TRUE(reports(kB).empty());
}

}  // namespace
