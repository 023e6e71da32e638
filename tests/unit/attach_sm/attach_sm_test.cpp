// The attach state machine on the driven clock with one and two supervisors:
// what each slot sends and when, the detach retry limit, the silent attached
// slot, the rebinding at module insertion, and the record and slot states
// row by row. What the agent sends is read by the supervisor peer's own
// message code.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dpa_timer.h"
#include "if_index.h"
#include "krport_attach.h"
#include "krport_attach_sm.h"
#include "krportagent.h"
#include "pa_env.h"
#include "sup_msgs.h"

namespace {

using namespace pa_test;

// Runs the agent's attach and detach code against one or two supervisor peers while a simulated
// clock moves in steps of the retry period below, 5,000,000 us or 5 s. A test sets up its
// supervisors, raises attach or detach notifications for virtual ports, then compares three views
// of the result: the slots of the attach record, the agent's log lines and the messages the peers
// received. Messages and log lines pile up between checks, so a test drops the old ones before the
// step it wants to count. Acknowledgements are either written straight into the slots or delivered
// as real peer messages.
constexpr uint64_t kRetryUs = 5000000;
// A third supervisor. With A and B set up both slots of a record are taken, so this address finds
// no room.
const mac6 kC{0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};

// The interface index under which the agent files the record of port ls on this card; lookups and
// the entries in the messages both use it.
uint32_t lveth(uint32_t ls)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, kCard, ls, 0);
    return i;
}

std::string mac_text(const mac6 &m)
{
    // Six pairs of hex digits, five colons and the terminating zero make 18 bytes.
    char b[18];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// The state machine's trace of one send to one supervisor.
std::string attach_sent(const mac6 &m) { return "DOV Attach for " + mac_text(m) + " cookie"; }
std::string update_sent(const mac6 &m) { return "DOV Attach Update for " + mac_text(m) + " cookie"; }
// The double t is part of the text being matched. Changing it here alone would make the detach
// counts drop to 0.
std::string detach_sent(const mac6 &m) { return "DOV Dettach for " + mac_text(m) + " cookie"; }

class StateMachine : public Agent {
protected:
    // Must run before the first attach of a test, since the records get their slots from the
    // supervisors known at that time. A count other than 2 gives state 0 for the second
    // supervisor. Messages and log lines from the setup are dropped, so later counts start from
    // zero.
    void with(uint32_t count)
    {
        supervisors(KR_DOV_STATE_MODINS_END, count == 2 ? (uint32_t)KR_DOV_STATE_MODINS_END : 0u);
        // The order matters: tests use one index for both lists, so ours[i] must be the supervisor
        // that holds slots[i].
        ours = count == 2 ? std::vector<mac6>{kA, kB} : std::vector<mac6>{kA};
        drain();
        log_lines().clear();
    }
    std::vector<mac6> ours;

    // Raises the attach as the host would and looks the record up by its index. If a detaching
    // record still holds the port, the new one waits in that record's pending_link, and callers
    // take it from there.
    static kr_attach_info *attach_vm(uint32_t ls)
    {
        kr_port_process_attach_notify(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, ls).b);
        return kr_find_attach_info(lveth(ls));
    }
    static void detach_vm(uint32_t ls)
    {
        kr_port_process_attach_notify(notify_rec(KR_ATTACH_OP_DETACH, KR_PORT_KIND_VM, ls).b);
    }
    // What an accepted attach acknowledgement leaves in every slot.
    static void acked(kr_attach_info *r)
    {
        for (uint32_t i = 0; i < KR_MAX_DOV_SLOTS; i++) {
            // A slot without a supervisor has no timer to stop and must not be made to look
            // attached.
            if (r->slots[i].in_use == 0) continue;
            // The attach notification started a retry timer for this slot. Left running, it would
            // blur later checks on whether a timer exists.
            kr_port_stop_attach_timer(r, i);
            r->slots[i].current_state = KR_ATT_CS_ATTACHED;
            r->slots[i].flags = 0;
        }
    }
    // What each supervisor received. Frames are handed to the peers (and
    // their transport acknowledgements back) before the clock moves, so
    // that nothing is sent twice by the transport's own retries.
    std::vector<sent_msg> inbox_a, inbox_b;
    // Moves new messages from the peers into the two inboxes, where they stay until a test asks
    // for them or drains them.
    void collect()
    {
        for (sent_msg &m : take(kA)) inbox_a.push_back(std::move(m));
        for (sent_msg &m : take(kB)) inbox_b.push_back(std::move(m));
    }
    void advance(uint64_t us)
    {
        collect();
        advance_us(us);
        // Picks up what the timers sent during the step, so that the peers have it before the
        // clock moves again.
        collect();
    }
    void drain()
    {
        collect();
        // Collecting first matters: a message still on its way to a peer would otherwise turn up
        // in the next count.
        inbox_a.clear();
        inbox_b.clear();
    }
    // The messages of 'opcode' (0: every one) 'sup' received since the last look.
    std::vector<sent_msg> msgs(const mac6 &sup, uint32_t opcode = 0)
    {
        collect();
        std::vector<sent_msg> &in = sup == kA ? inbox_a : inbox_b;
        std::vector<sent_msg> out, rest;
        // Messages of another opcode go back to the inbox in their order. With an attach, an
        // update and an attach waiting, asking for attaches returns two and leaves the update for
        // a later call.
        for (sent_msg &m : in) (opcode == 0 || m.opcode == opcode ? out : rest).push_back(std::move(m));
        in = std::move(rest);
        return out;
    }
    // The attach-pending entries 'sup' received since the last look.
    std::vector<sup_peer::attach_info> attaches(const mac6 &sup)
    {
        std::vector<sup_peer::attach_info> out;
        for (const sent_msg &m : msgs(sup, MTS_OPC_VIM_RIX_ATTACH_PENDING)) {
            std::vector<sup_peer::attach_info> e;
            // EXPECT is needed here because the ASSERT macros can't be used in a function that
            // returns a value.
            EXPECT_TRUE(sup_peer::parse_attach_pending_notify(m.payload, &e));
            // One message may carry several entries, so the size of the result counts ports
            // offered, not messages.
            out.insert(out.end(), e.begin(), e.end());
        }
        return out;
    }
    static bool timer_runs(const kr_attach_info *r, uint32_t idx) { return r->slots[idx].timer != nullptr; }
};

// The same with supervisor A alone and with A and B.
class BySupervisors : public StateMachine, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        // The base fixture has to bring the agent up before supervisors can be added.
        StateMachine::SetUp();
        with(GetParam());
    }
};
// The suffix becomes part of the test name, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Supervisors, BySupervisors, ::testing::Values(1u, 2u),
                         [](const ::testing::TestParamInfo<uint32_t> &i) { return i.param == 1 ? "A" : "AandB"; });

// An attach nobody acknowledges goes out at once and then every 5 s, with
// no limit, to each supervisor with its slot's cookie.
TEST_P(BySupervisors, AnUnansweredAttachIsSentEvery5SecondsWithoutEnd)
{
    {
        kr_attach_info *r = attach_vm(0);
        ASSERT_NE(r, nullptr);
        for (const mac6 &m : ours) {
            auto got = attaches(m);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].local_ifindex, lveth(0));
            // A slot starts out with the record's own cookie, so the first message can be compared
            // with r->cookie. The later rounds compare with the slot's cookie.
            EXPECT_EQ(got[0].attach_cookie, r->cookie);
        }
        if (GetParam() == 1) {
            EXPECT_TRUE(msgs(kB).empty());
        }
        EXPECT_EQ(log_count(attach_sent(kA)), 1u);
        for (uint32_t round = 2; round <= 40; round++) {
            // Stopping 1 us short and then adding that 1 us pins the period from both sides:
            // nothing after 4,999,999 us, one message at 5,000,000.
            advance(kRetryUs - 1);
            for (const mac6 &m : ours) ASSERT_TRUE(attaches(m).empty()) << "early, round " << round;
            advance(1);
            for (uint32_t i = 0; i < ours.size(); i++) {
                auto got = attaches(ours[i]);
                ASSERT_EQ(got.size(), 1u) << "round " << round;
                EXPECT_EQ(got[0].attach_cookie, r->slots[i].cookie);
                // The send made by the notification itself counts as attempt 1, so the first timer
                // run brings the count to 2, which is where the loop starts.
                EXPECT_EQ(r->slots[i].attempts, round);
                EXPECT_TRUE(timer_runs(r, i));
            }
        }
    }
}

// A detach nobody acknowledges goes out 6 times per slot, 5 s apart; the
// 7th run gives up the slot and frees the record unless another slot still
// awaits its acknowledgement.
TEST_P(BySupervisors, AnUnansweredDetachIsSentSixTimesThenTheRecordIsFreed)
{
    const bool two = GetParam() == 2;
    kr_attach_info *r = attach_vm(1);
    ASSERT_NE(r, nullptr);
    acked(r);
    drain();
    log_lines().clear();
    detach_vm(1);
    ASSERT_EQ(r->desired_state, KR_ATT_DS_DETACH);
    // The clock moves in half rounds; B's retries run half a round behind A's.
    const uint64_t half = kRetryUs / 2;
    // B's timer is stopped at 0 s and started again at 2.5 s. A then runs at 5, 10, up to 30 s and
    // B at 7.5, 12.5, up to 32.5 s, which lets the test look at the record after A has given up
    // and before B has.
    if (two) kr_port_stop_attach_timer(r, 1);
    advance(half);
    if (two) kr_port_start_attach_timer(r, 1);
    for (int i = 0; i < 9; i++) advance(half);   // 25 s
    // One send at 0 s plus the runs at 5, 10, 15, 20 and 25 s. The log is counted because it has
    // one line for each send by the state machine.
    EXPECT_EQ(log_count(detach_sent(kA)), 6u);
    ASSERT_EQ(kr_find_attach_info(lveth(1)), r);
    // The transport may repeat a message; what the supervisors read is the
    // record's detach.
    auto detaches = msgs(kA, MTS_OPC_VIM_RIX_DETACH_PENDING);
    ASSERT_FALSE(detaches.empty());
    std::vector<sup_peer::port_ref> e;
    ASSERT_TRUE(sup_peer::parse_detach_pending_notify(detaches.back().payload, &e));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].a, r->cookie);
    EXPECT_EQ(e[0].b, lveth(1));
    if (two) {
        EXPECT_FALSE(msgs(kB, MTS_OPC_VIM_RIX_DETACH_PENDING).empty());
    }

    // B's run at 27.5 s falls into this step and is its sixth send.
    advance(half);
    advance(half);   // 30 s: A's 7th run
    EXPECT_EQ(log_count("DPA_INTERNAL_ERR Too many detach notify retries for "), 1u);
    if (two) {
        // Giving up clears the acknowledgement flag of A's slot. B's flag is still set, and that
        // alone keeps the record alive.
        ASSERT_EQ(kr_find_attach_info(lveth(1)), r) << "B still awaits its acknowledgement";
        EXPECT_EQ(r->slots[0].flags & KR_ATT_ACK_PENDING, 0);
        EXPECT_NE(r->slots[1].flags & KR_ATT_ACK_PENDING, 0);
        EXPECT_FALSE(timer_runs(r, 0));
        EXPECT_EQ(log_count(detach_sent(kB)), 6u);
        advance(half);   // 32.5 s: B's 7th run
        EXPECT_EQ(log_count("DPA_INTERNAL_ERR Too many detach notify retries for "), 2u);
    }
    // From here on r points to a freed record and must not be read; the remaining checks use the
    // index, the list count and the log.
    EXPECT_EQ(kr_find_attach_info(lveth(1)), nullptr);
    EXPECT_EQ(attach_list_num, 0u);
    for (const mac6 &m : ours) EXPECT_EQ(log_count(detach_sent(m)), 6u);
    drain();
    // Another 50 s would bring out a timer that had outlived the record.
    advance(10 * kRetryUs);
    for (const sent_msg &m : msgs(kA)) ADD_FAILURE() << "after the record is gone: opcode " << m.opcode;
}

// A slot that has the port and owes nothing sends nothing and has no timer;
// a pending flag makes it send updates every 5 s instead.
TEST_P(BySupervisors, AnAttachedSlotWithoutPendingFlagsIsSilent)
{
    {
        kr_attach_info *r = attach_vm(0);
        for (uint32_t i = 0; i < ours.size(); i++) {
            // The slots are set by hand without stopping their timers, unlike in acked(), so that
            // the next run of the machine has to stop them itself.
            r->slots[i].current_state = KR_ATT_CS_ATTACHED;
            r->slots[i].flags = 0;
        }
        ASSERT_TRUE(timer_runs(r, 0)) << "the attach retry ran";
        drain();
        // notify_all addresses every supervisor at once; passing one MAC, as further down, runs
        // the machine for that supervisor's slot.
        EXPECT_EQ(kr_port_check_attach(r, notify_all), 0u);
        for (uint32_t i = 0; i < ours.size(); i++) EXPECT_FALSE(timer_runs(r, i));
        advance(12 * kRetryUs);
        for (const mac6 &m : ours) EXPECT_TRUE(msgs(m).empty());

        // Only A's slot gets a flag, so with two supervisors B's slot shows that pending work in
        // one slot does not wake the other.
        r->slots[0].flags = KR_ATT_STATS_PENDING;
        log_lines().clear();
        EXPECT_EQ(kr_port_check_attach(r, kA.data()), 0u);
        advance(kRetryUs);
        advance(kRetryUs);
        // One update from the direct call, then one at 5 s and one at 10 s.
        EXPECT_EQ(log_count(update_sent(kA)), 3u);
        EXPECT_EQ(msgs(kA, MTS_OPC_VIM_RIX_ATT_UPDATE).size(), 3u);
        if (GetParam() == 2) {
            EXPECT_TRUE(msgs(kB).empty());
            EXPECT_FALSE(timer_runs(r, 1));
        }
    }
}

// With A alone, B's address matches no slot, and the call reports that instead of taking a free
// one.
TEST_F(StateMachine, ASupervisorWithoutASlotIsRefused)
{
    with(1);
    kr_attach_info *r = attach_vm(0);
    EXPECT_EQ(kr_port_check_attach(r, kB.data()), KR_PORT_E_NO_SLOT);
    EXPECT_TRUE(logged("DPA_DOV_ERR DOV Attach Info NULL for " + mac_text(kB)));
}

// Module insertion by a supervisor: every record is offered to it again 5 s
// later with the record's cookie and attempts from 0; whether it held the
// slot before or takes the free one.
TEST_F(StateMachine, ModuleInsertionOffersEveryAttachedPortAgain5SecondsLater)
{
    struct Case {
        const char *name;
        mac6 inserting;
        uint32_t slot;
    } cases[] = {{"a supervisor that had the slot", kA, 0}, {"a new supervisor takes the free slot", kB, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        with(1);
        std::vector<kr_attach_info *> rs = {attach_vm(0), attach_vm(1)};
        for (kr_attach_info *r : rs) {
            acked(r);
            // Planted values: had the slot kept its defaults, the checks for 0 attempts and for
            // the record's cookie would pass without any reset.
            r->slots[0].attempts = 9;
            r->slots[0].cookie = 777;   // renewed by an earlier update of a pending slot
        }
        if (c.slot == 1) {
            // B is known and about to insert.
            ASSERT_EQ(kr_dov_info_create(kr_mac(kB.data()), &b), 0);
            // B is put into the state it has while inserting, after the records exist, so it holds
            // no slot in them and has to be given slot 1.
            b->state = KR_DOV_STATE_MODINS_START;
            kr_set_dov_nodeid_info(b, KR_DOV_ROLE_STANDALONE, kNodeB);
        }
        drain();
        kr_port_cleanup(kr_mac(c.inserting.data()));
        for (kr_attach_info *r : rs) {
            const dov_att_info &s = r->slots[c.slot];
            EXPECT_EQ(s.in_use, 1);
            EXPECT_EQ(memcmp(s.dov_mac, c.inserting.data(), 6), 0);
            EXPECT_EQ(s.attach, r);
            EXPECT_EQ(s.current_state, KR_ATT_CS_PENDING);
            EXPECT_EQ(s.cookie, r->cookie);
            EXPECT_EQ(s.attempts, 0u);
            EXPECT_EQ(s.flags, 0);
            EXPECT_TRUE(timer_runs(r, c.slot));
        }
        // The insertion itself only arms the timers. The first offer comes from their run, which
        // is also why attempts is still 0 above.
        EXPECT_TRUE(msgs(c.inserting).empty()) << "nothing before 5 s";
        advance(kRetryUs - 1);
        EXPECT_TRUE(msgs(c.inserting).empty());
        advance(1);
        auto got = attaches(c.inserting);
        // Two records give two entries, expected in the order in which the ports were attached.
        ASSERT_EQ(got.size(), 2u);
        for (uint32_t i = 0; i < 2; i++) {
            EXPECT_EQ(got[i].local_ifindex, rs[i]->ifindex);
            EXPECT_EQ(got[i].attach_cookie, rs[i]->cookie);
            EXPECT_EQ(rs[i]->slots[c.slot].attempts, 1u);
        }
        if (c.slot == 1) {
            EXPECT_TRUE(msgs(kA).empty()) << "A keeps its attached slots";
            for (kr_attach_info *r : rs) EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_ATTACHED);
        }
    }
}

TEST_F(StateMachine, AThirdSupervisorsInsertionStopsAtTheFirstRecord)
{
    with(2);
    kr_attach_info *r0 = attach_vm(0), *r1 = attach_vm(1);
    acked(r0);
    acked(r1);
    drain();
    // A byte copy of the second record's slots covers timers, cookies and counters as well as the
    // states checked one by one.
    dov_att_info before[2];
    memcpy(before, r1->slots, sizeof before);
    log_lines().clear();
    kr_port_cleanup(kr_mac(kC.data()));
    // Both records are full. A walk that went on to the second would log this line twice.
    EXPECT_EQ(log_count("DPA_MAC_ERR No empty slot for dov mac " + mac_text(kC)), 1u) << "the walk stopped";
    EXPECT_EQ(log_count("DPA_DOV_ERR Could not get an empty dov att info idx for " + mac_text(kC)), 1u);
    for (kr_attach_info *r : {r0, r1}) {
        EXPECT_EQ(kr_get_dov_att_info_idx(r, kC.data()), -1);
        for (uint32_t i = 0; i < 2; i++) EXPECT_EQ(r->slots[i].current_state, KR_ATT_CS_ATTACHED);
    }
    EXPECT_EQ(memcmp(before, r1->slots, sizeof before), 0);
    advance(kRetryUs);
    advance(kRetryUs);
    EXPECT_TRUE(msgs(kA).empty());
    EXPECT_TRUE(msgs(kB).empty());
}

// Module insertion drops detaching records (a queued attach takes the place
// and is offered) and keeps masked ones silent.
TEST_F(StateMachine, ModuleInsertionDropsDetachingRecordsAndKeepsMaskedOnesSilent)
{
    with(1);
    kr_attach_info *gone = attach_vm(0), *queued_for = attach_vm(1), *masked = attach_vm(2);
    for (kr_attach_info *r : {gone, queued_for, masked}) acked(r);
    // The detach stays unacknowledged, so this record is still in the list, in detach state, when
    // the module inserts.
    detach_vm(0);
    detach_vm(1);
    // Port 1 is still detaching, so this attach creates a second record queued behind the first.
    attach_vm(1);
    kr_attach_info *queued = queued_for->pending_link;
    ASSERT_NE(queued, nullptr);
    // The mask is added to the attach state rather than replacing it, so the record still wants
    // the port.
    masked->desired_state |= KR_ATT_DS_MASKED;
    // Throws away the attaches and detaches sent so far; the counts below then belong to the
    // insertion.
    msgs(kA);
    kr_port_cleanup(kr_mac(kA.data()));
    EXPECT_EQ(kr_find_attach_info(lveth(0)), nullptr);
    ASSERT_EQ(kr_find_attach_info(lveth(1)), queued);
    EXPECT_EQ(queued->desired_state, KR_ATT_DS_ATTACH);
    // Masking does not spare the slot from the reset. It shows in the sending, where no offer goes
    // out for this port.
    EXPECT_EQ(masked->slots[0].current_state, KR_ATT_CS_PENDING);
    // The promoted record and the masked one; the two detaching records are gone without any
    // acknowledgement.
    EXPECT_EQ(attach_list_num, 2u);
    advance(kRetryUs);
    auto got = attaches(kA);
    ASSERT_EQ(got.size(), 1u) << "only the promoted record; the masked one stays silent";
    EXPECT_EQ(got[0].local_ifindex, lveth(1));
    EXPECT_EQ(got[0].attach_cookie, queued->cookie);
    EXPECT_TRUE(msgs(kA, MTS_OPC_VIM_RIX_DETACH_PENDING).empty());
}

// The rows of the record and slot state table that the host's own events
// and the machine drive.
TEST_F(StateMachine, RecordAndSlotStatesRowByRow)
{
    with(2);
    // Each row runs in its own function, so a failed ASSERT leaves just that row and the loop
    // still resets the agent for the next one.
    struct Row {
        const char *name;
        std::function<void()> run;
    };
    const Row rows[] = {
        {"attach, slot 1, machine run: attach pending, timer 5 s",
         [this] {
             kr_attach_info *r = attach_vm(0);
             for (uint32_t i = 0; i < 2; i++) {
                 EXPECT_EQ(r->slots[i].current_state, KR_ATT_CS_PENDING);
                 EXPECT_TRUE(timer_runs(r, i));
             }
             EXPECT_EQ(attaches(kA).size(), 1u);
             EXPECT_EQ(attaches(kB).size(), 1u);
         }},
        {"attach, slot 2, identity update: flags set, update sent, retried every 5 s",
         [this] {
             kr_attach_info *r = attach_vm(0);
             acked(r);
             drain();
                          notify_rec upd(KR_ATTACH_OP_UPDATE, KR_PORT_KIND_VM, 0);
             upd.text(KR_ATT_OFF_VM_UUID, 48, "another-uuid");
             kr_process_attach_update(upd.b);
             for (uint32_t i = 0; i < 2; i++) {
                 // One update sets both flags in both slots, and each slot keeps its own pair
                 // until its supervisor answers.
                 EXPECT_EQ(r->slots[i].flags, KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING);
                 EXPECT_TRUE(timer_runs(r, i));
             }
             advance(kRetryUs);
             for (const mac6 &m : {kA, kB}) {
                 auto got = msgs(m, MTS_OPC_VIM_RIX_ATT_UPDATE);
                 // One update sent at once and one retry at 5 s.
                 ASSERT_EQ(got.size(), 2u);
                 std::vector<sup_peer::update_info> e;
                 ASSERT_TRUE(sup_peer::parse_att_update_notify(got[1].payload, &e));
                 ASSERT_EQ(e.size(), 1u);
                 // This is the retry, and it still carries number 1: repeating an update does not
                 // count as a new one.
                 EXPECT_EQ(e[0].update_cookie, 1u);
                 EXPECT_EQ(e[0].vm_uuid, "another-uuid");
             }
         }},
        {"attach to detach, slot 2, data-path detach: flags set, detach pending",
         [this] {
             kr_attach_info *r = attach_vm(0);
             acked(r);
             drain();
             detach_vm(0);
             for (uint32_t i = 0; i < 2; i++) {
                 EXPECT_EQ(r->slots[i].flags, KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING);
                 // The attach had already used attempt 1. Finding 1 again rather than 2 shows that
                 // the detach starts its own count, on which its retry limit rests.
                 EXPECT_EQ(r->slots[i].attempts, 1u);
                 EXPECT_TRUE(timer_runs(r, i));
             }
             for (const mac6 &m : {kA, kB}) EXPECT_EQ(msgs(m, MTS_OPC_VIM_RIX_DETACH_PENDING).size(), 1u);
             for (dov_att_info &s : r->slots) s.flags = 0;   // acknowledged
         }},
        {"detach, slot 1: nothing sent for that slot",
         [this] {
             kr_attach_info *r = attach_vm(0);
             acked(r);
             r->slots[1].current_state = KR_ATT_CS_PENDING;   // B never had it
             drain();
             detach_vm(0);
             // A supervisor that never had the port has nothing to release, so the record must not
             // wait for its answer.
             EXPECT_EQ(r->slots[1].flags & KR_ATT_ACK_PENDING, 0);
             EXPECT_FALSE(timer_runs(r, 1));
             // Running the machine for B directly succeeds as well, yet sends nothing and starts
             // no timer.
             EXPECT_EQ(kr_port_check_attach(r, kB.data()), 0u);
             EXPECT_FALSE(timer_runs(r, 1));
             EXPECT_EQ(log_count(detach_sent(kB)), 0u);
             EXPECT_EQ(log_count(detach_sent(kA)), 1u);
             for (dov_att_info &s : r->slots) s.flags = 0;
         }},
        {"any, supervisor declared failed: slot zeroed, its timer gone",
         [this] {
             kr_attach_info *r = attach_vm(0);
             kr_cleanup_dov_attach_info(kr_mac(kB.data()));
             EXPECT_EQ(r->slots[1].in_use, 0);
             EXPECT_EQ(r->slots[1].timer, nullptr);
             EXPECT_EQ(attaches(kB).size(), 1u) << "sent before B failed";
             advance(kRetryUs);
             EXPECT_TRUE(attaches(kB).empty());
             // A's inbox was not read before in this row, so this is the first attach plus the
             // retry at 5 s. B's failure leaves A's slot working.
             EXPECT_EQ(attaches(kA).size(), 2u);
         }},
        {"queued, older record freed: becomes attach, machine runs",
         [this] {
             kr_attach_info *r = attach_vm(0);
             acked(r);
             detach_vm(0);
             attach_vm(0);
             kr_attach_info *q = r->pending_link;
             ASSERT_NE(q, nullptr);
             for (dov_att_info &s : r->slots) s.flags = 0;   // both detaches acknowledged
             drain();
                          // Freeing the old record hands back the queued one, already promoted.
                          // Its attach goes out without the clock moving.
                          EXPECT_EQ(kr_port_free_attach_and_announce(r), q);
             EXPECT_EQ(q->desired_state, KR_ATT_DS_ATTACH);
             for (const mac6 &m : {kA, kB}) {
                 auto got = attaches(m);
                 ASSERT_EQ(got.size(), 1u);
                 EXPECT_EQ(got[0].attach_cookie, q->cookie);
             }
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        log_lines().clear();
        row.run();
        // The rows all use port 0, so the records of one row have to go before the next begins.
        kr_attach_rix_reset();
        drain();
    }
}

// The timer entry points refuse what is not a slot in use.
TEST_F(StateMachine, TimerCallsCheckTheirSlot)
{
    with(1);
    kr_attach_info *r = attach_vm(0);
    // Slot numbers are 0 and 1, so 2 is out of range. This call and the one with a null record
    // account for the two assertion lines.
    kr_port_start_attach_timer(r, 2);
    kr_port_stop_attach_timer(nullptr, 0);
    EXPECT_EQ(log_count("KR_ASSERT FAILURE"), 2u);
    // Index 1 is within range but holds no supervisor, which is why the log shows an all-zero MAC.
    kr_port_start_attach_timer(r, 1);
    EXPECT_TRUE(logged("DPA_INVALID_ARG DOV Attach Info Timer Arg ivalid for 00:00:00:00:00:00"));
    EXPECT_FALSE(timer_runs(r, 1));
    EXPECT_EQ(kr_port_attach_timer_hdlr(nullptr), -1);
    EXPECT_TRUE(logged("DPA_NULL_ARG kr_port_attach_timer_hdlr:dov_att_info is NULL"));
    // A zeroed slot that belongs to no record: its attach pointer is null, which the handler has
    // to notice before using it.
    dov_att_info loose{};
    EXPECT_EQ(kr_port_attach_timer_hdlr(&loose), -1);
    EXPECT_TRUE(logged("DPA_NULL_ARG kr_port_attach_timer_hdlr:kr_attach_info is NULL"));
    EXPECT_EQ(kr_port_attach_timer_hdlr(&r->slots[1]), -1) << "a slot not in use";
    // A running timer is left alone: one send per 5 s however often started.
    msgs(kA);
    // The attach already started this timer. If each start added another, three sends would arrive
    // after 5 s instead of one.
    kr_port_start_attach_timer(r, 0);
    kr_port_start_attach_timer(r, 0);
    advance(kRetryUs);
    EXPECT_EQ(attaches(kA).size(), 1u);
}

// The rows that the supervisors' acknowledgements drive, each sent by a
// supervisor peer's own message through the agent's transport.
TEST_F(StateMachine, AcknowledgementRowsOfTheStateTable)
{
    with(2);
    // Builds a message body with one entry. Attach and detach acknowledgements share this layout
    // and are told apart by the opcode given to deliver.
    auto ack = [](kr_attach_info *r, uint32_t cookie, uint32_t global) {
        sup_peer::ack_entry e;
        e.local_ifindex = r->ifindex;
        e.global_ifindex = global;
        e.attach_cookie = cookie;
        e.pinned_subgroup = 32;
        e.backup.fill(32);
        return sup_peer::build_att_ack_req({e});
    };
    constexpr uint32_t kGlobal = 0x1C000101;
    struct Row {
        const char *name;
        std::function<void()> run;
    };
    const Row rows[] = {
        {"attach, slot 1, attach acknowledgement with the slot's cookie: slot 2, timer stopped",
         [&, this] {
             kr_attach_info *r = attach_vm(0);
             ASSERT_EQ(deliver(kA, MTS_OPC_ATTACH_ACK, ack(r, r->slots[0].cookie, kGlobal), kr_port_att_det_ack_handler), 0);
             EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_ATTACHED);
             EXPECT_FALSE(timer_runs(r, 0));
             // An acknowledgement settles the slot of the supervisor that sent it and no other.
             EXPECT_EQ(r->slots[1].current_state, KR_ATT_CS_PENDING) << "B has not acknowledged";
             EXPECT_TRUE(timer_runs(r, 1));
             drain();
             advance(kRetryUs);
             EXPECT_TRUE(attaches(kA).empty());
             EXPECT_EQ(attaches(kB).size(), 1u);
         }},
        {"attach, slot 1, attach acknowledgement with another cookie: 0x418f001b, attach re-sent at once",
         [&, this] {
             kr_attach_info *r = attach_vm(0);
             drain();
             log_lines().clear();
             // Delivery still gives 0 for the wrong cookie; the mismatch shows in the slot, which
             // stays pending, and in the attach that follows without waiting for the timer.
             ASSERT_EQ(deliver(kA, MTS_OPC_ATTACH_ACK, ack(r, r->slots[0].cookie + 77, kGlobal), kr_port_att_det_ack_handler), 0);
             EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_PENDING);
             EXPECT_EQ(log_count(attach_sent(kA)), 1u) << "right after the answer";
             // The first attach and the immediate repeat.
             EXPECT_EQ(r->slots[0].attempts, 2u);
             EXPECT_TRUE(timer_runs(r, 0));
         }},
        {"attach, slot 2, update acknowledgement matching cookie and number: flags cleared, timer stopped",
         [&, this] {
             kr_attach_info *r = attach_vm(0);
             acked(r);
             notify_rec upd(KR_ATTACH_OP_UPDATE, KR_PORT_KIND_VM, 0);
             upd.text(KR_ATT_OFF_VM_UUID, 48, "renamed");
             kr_process_attach_update(upd.b);
             ASSERT_TRUE(timer_runs(r, 0));
             // The entry names the port, the slot's cookie and the update number. The number ties
             // the answer to one particular update of the record.
             ASSERT_EQ(deliver(kA, MTS_OPC_ATTACH_UPDATE_ACK,
                               sup_peer::build_update_ack_req({{r->ifindex, r->slots[0].cookie, r->update_cookie}}),
                               kr_port_att_update_ack_handler),
                       0);
             EXPECT_EQ(r->slots[0].flags, 0);
             EXPECT_FALSE(timer_runs(r, 0));
             EXPECT_TRUE(timer_runs(r, 1)) << "B still owes its acknowledgement";
         }},
        {"attach, slot 2, detach acknowledgement: slot 1, flags cleared, attach offered again 5 s later",
         [&, this] {
             kr_attach_info *r = attach_vm(0);
             ASSERT_EQ(deliver(kA, MTS_OPC_ATTACH_ACK, ack(r, r->slots[0].cookie, kGlobal), kr_port_att_det_ack_handler), 0);
             ASSERT_EQ(r->slots[0].current_state, KR_ATT_CS_ATTACHED);
             drain();
             // The record still wants the port, so an answer saying it was released makes the slot
             // start over instead of freeing the record.
             ASSERT_EQ(deliver(kA, MTS_OPC_DETACH_ACK, ack(r, r->slots[0].cookie, kGlobal), kr_port_att_det_ack_handler), 0);
             EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_PENDING);
             EXPECT_EQ(r->slots[0].flags, 0);
             EXPECT_TRUE(timer_runs(r, 0));
             // Unlike after a wrong cookie, the new offer waits for the timer.
             EXPECT_TRUE(attaches(kA).empty());
             advance(kRetryUs);
             EXPECT_EQ(attaches(kA).size(), 1u);
         }},
        {"detach, slot 2, detach acknowledgements with the slots' cookies: freed when no slot awaits one",
         [&, this] {
             kr_attach_info *r = attach_vm(0);
             // Both slots are attached through real messages, because a slot that is still pending
             // would take no part in the detach.
             for (const mac6 &m : {kA, kB}) {
                 uint32_t idx = m == kA ? 0 : 1;
                 ASSERT_EQ(deliver(m, MTS_OPC_ATTACH_ACK, ack(r, r->slots[idx].cookie, kGlobal), kr_port_att_det_ack_handler), 0);
             }
             detach_vm(0);
             ASSERT_EQ(r->desired_state, KR_ATT_DS_DETACH);
             ASSERT_EQ(deliver(kA, MTS_OPC_DETACH_ACK, ack(r, r->slots[0].cookie, kGlobal), kr_port_att_det_ack_handler), 0);
             ASSERT_EQ(kr_find_attach_info(lveth(0)), r) << "B still awaits";
             EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_PENDING);
             // The arguments are built from r before the handler runs. The handler then frees the
             // record, so the check after it goes by index.
             EXPECT_EQ(deliver(kB, MTS_OPC_DETACH_ACK, ack(r, r->slots[1].cookie, kGlobal), kr_port_att_det_ack_handler), 0);
             EXPECT_EQ(kr_find_attach_info(lveth(0)), nullptr);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        log_lines().clear();
        row.run();
        kr_attach_rix_reset();
        drain();
    }
}

}  // namespace
