// The LACP agent's frame on a running host, driven by the supervisor test
// peer: its start and stop, the pending responses on the agent's driven
// clock, the protocol up and channel configuration, the status queries, the
// hardware-enable messages and the state notification, the offload switch
// and the link-state hook. Supervisor A configures the host (the master of
// two); B is only allowed to ask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "agent_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kr_lacp_utils.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krint32list.h"
#include "krlacpagent.h"
#include "krpfmagent.h"
#include "lacp_env.h"
#include "mts.h"
#include "sup_msgs_agents.h"

// Installing a handler fails at the n-th call from now (0: never); linked in
// with --wrap.
int install_fails_in = 0;
// These are the mangled names of kr_install_agent_handler, which the linker's --wrap option needs
// literally. If the function's parameters change, the mangled name changes, and both names here
// and the link option have to follow.
extern "C" int __real__Z24kr_install_agent_handlerjPFiP9mts_msg_tjPhjE(uint32_t, kr_agent_handler_t);
extern "C" int __wrap__Z24kr_install_agent_handlerjPFiP9mts_msg_tjPhjE(uint32_t opcode, kr_agent_handler_t h)
{
    // Set to 4, calls one to three count down to 3, 2 and 1 and are passed on; the fourth reaches
    // 0 and fails. At 0 the first test is false, so later calls go through again.
    if (install_fails_in > 0 && --install_fails_in == 0) return -1;
    return __real__Z24kr_install_agent_handlerjPFiP9mts_msg_tjPhjE(opcode, h);
}

namespace {

using namespace agent_env;

::testing::Environment *const host = use_host([] {
    // Four uplinks take LTLs 17 to 20, and the two peers are supervisors A and B. The tests turn
    // an LTL into an uplink index by subtracting 17.
    host_cfg c;
    c.name = "lacp_agent";
    c.uplinks = 4;
    c.peers = 2;
    c.handlers = true;
    return c;
}());

// Operation numbers used to put the host in a state or to read back what the agent wrote into it,
// so the checks do not depend on the agent's own view.
constexpr uint32_t OP_SET_HEARTBEAT = 194, OP_GET_PORT_IS_LACP = 394, OP_GET_CHANNEL_TYPE = 580;
constexpr uint32_t OP_GET_HOST_CONFIG = 536, OP_GET_OFFLOAD = 531, OP_IS_PRIV_PORT = 209;
constexpr uint32_t kChannel = 7;

// send() increments this first, so generated tokens start at 501 and stay clear of the 3 and 7
// chosen by hand.
uint32_t next_token = 500;

// Runs the handler of each queued message as the agent's loop does, leaving
// a message its handler kept.
void dispatch()
{
    while (kr_upacket_t *pak = next_received()) {
        mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
        kr_agent_handler_t handler = nullptr;
        const uint32_t opcode = (uint32_t)mts_opc_get(&handle);
        // An opcode without an installed handler is not an error here: the message is simply
        // dropped below.
        if (kr_int32hash_tbl_read(kr_agent_hash, opcode, &handler) == 0 && handler != nullptr)
            handler(&handle, opcode, mts_payload_get(&handle), mts_payload_size(&handle));
        // A handler that answers later marks the handle with KR_AGENT_KEEP_MSG and from then on
        // owns the message. Dropping it here as well would take it away from the pending response.
        if (handle.magic != KR_AGENT_KEEP_MSG) mts_drop(agent_mts_queue, &handle);
    }
}

bytes proto_up(uint32_t ltl, uint32_t channel = kChannel, uint32_t mode = 5, uint32_t priority = 0x80)
{
    // The default mode 5 is active and 6 passive; the port entries hold them as 1 and 2. Priority
    // 0x80 matches what aggregated() sets, so the defaults count as unchanged settings.
    return sup_peer::build_lacp_proto_up(uplink_ifindex(ltl - 17), pc_ifindex(channel), 0, priority, mode);
}

// A channel configuration: {ifindex, offload, channel, priority, mode, compat, state, flags, type}.
bytes channel_config(uint32_t ltl, uint32_t flags, uint32_t channel, uint32_t mode, uint32_t priority, uint32_t state,
                     uint32_t offload = 1, uint32_t type = 0)
{
    // The order of the words is fixed by the message. The flags say which of them count: 0x01
    // offload, 0x02 channel, 0x04 priority, 0x08 mode, 0x20 state; the others are ignored whatever
    // they hold.
    const uint32_t v[9] = {uplink_ifindex(ltl - 17), offload, channel, priority, mode, 0, state, flags, type};
    return sup_peer::build_channel_config(v);
}

std::vector<uint8_t> host_config(uint32_t ltl)
{
    // The result of the operation is not looked at. The record starts as zeros, so a host that has
    // none and writes nothing reads as an empty configuration.
    std::vector<uint8_t> rec(12, 0);
    dp(OP_GET_HOST_CONFIG, ltl, 1, rec.data(), 12);
    return rec;
}
// The first word holds the channel number plus one: channel 7 reads as 8, and 0 means that no
// channel is configured.
uint32_t host_channel(uint32_t ltl) { return kr_get_le32(host_config(ltl).data()); }

class LacpAgent : public AgentTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(channel_open()) << "the host did not start";
        // The agent's time texts are compared with ones made by gmtime_r and with the start of
        // 1970, so local time has to be UTC. tzset makes the process take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        record_agent();
        ASSERT_EQ(kr_dov_api_init(), 0);
        supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
        // The master role makes A the supervisor that may configure the host. B stays active, and
        // the refusal cases rely on its lack of that role.
        a->role = KR_DOV_ROLE_MASTER;
        ASSERT_NO_FATAL_FAILURE(lacp_env::start(false));
        // Many tests look for log lines that appear only with debugging on. The old value is kept
        // for TearDown because the variable is global.
        saved_ = kr_debug_print_krlacpagent;
        kr_debug_print_krlacpagent = KR_DEBUG_ALL;
        for (uint32_t ltl = 17; ltl <= 20; ltl++) {
            // Each uplink gets its interface index, by which the messages name it, and a zeroed
            // host configuration, since one left by an earlier test would count as a change or as
            // a leftover.
            dp_set32(28, ltl, uplink_ifindex(ltl - 17));
            uint8_t zero[12] = {};
            dp(535, ltl, 2, zero, sizeof zero);
        }
        // Heartbeat 1 makes the host count as connected to its supervisor; with 0 a link change
        // takes the headless path tested further down.
        dp_set32(OP_SET_HEARTBEAT, 0, 1);
        // Lets the traffic caused by the setup run out, then discards the messages and recorded
        // operations, so each test counts from zero.
        pump(8);
        drop_sent();
        clear_records();
    }
    void TearDown() override
    {
        // The agent's LACP part stops first, while the datapath and the supervisor information it
        // may still use are there; those are released after it.
        lacp_env::stop();
        kr_debug_print_krlacpagent = saved_;
        dp_set32(OP_SET_HEARTBEAT, 0, 0);
        dp_set32(530, 0, 0);
        kr_dov_api_exit();
        release_agent();
    }

    // 'sup' sends the message; the answer to it, if any.
    static std::optional<bytes> send(uint32_t opcode, const bytes &payload, const mac6 &sup = kA,
                                     uint32_t token = 0)
    {
        if (token == 0) token = ++next_token;
        // Counted before sending, so that an older answer with the same opcode cannot be taken for
        // this one.
        const size_t seen = received_count(sup);
        send_from(sup, 100, opcode, payload, token);
        // The first pump brings the message to the agent, dispatch() runs its handler, and the
        // second pump carries the answer back to the peer.
        pump(8);
        dispatch();
        pump(8);
        if (const bytes *answer = answer_to(sup, seen, opcode, token)) return *answer;
        // No answer means none by now. A protocol up that waits for its port is answered later,
        // and the tests look for that one with answer_to() and the token.
        return std::nullopt;
    }
    static sup_peer::lacp_proto_up_rsp up_answer(const bytes &a)
    {
        sup_peer::lacp_proto_up_rsp r;
        EXPECT_TRUE(sup_peer::parse_lacp_proto_up_rsp(a, &r));
        return r;
    }
    // Messages of 'opcode' A received since the last look.
    static size_t received(uint32_t opcode) { return take(kA, opcode).size(); }
    // A port collecting and distributing in kChannel, as a protocol up left it.
    static kr_lacp_port_t *aggregated(uint32_t ltl)
    {
        // The entry is put straight into its final state without running the machine. With the
        // priority and state below it equals what proto_up() asks for, so such a message changes
        // nothing.
        kr_lacp_port_t *p = lacp_env::port(ltl, KR_LACP_ST_COLLECTING_AND_DISTRIBUTING, kChannel, 1);
        p->config.priority = 0x80;
        p->config.state = KR_LACP_PORT_STATE_UP;
        // This selection is what the answers report as flag 0x4; hot standby is reported as 0x2.
        p->sel_info.curr_sel = LACP_SEL_TYPE_SELECTED;
        p->lag_id.low.key = 7;
        return p;
    }
    static void stop_timers(kr_lacp_port_t *p)
    {
        // Tests that advance the clock by 75 seconds stop these first; otherwise the machine's own
        // time-outs would move the port out of the state the test has set.
        for (kr_lacp_timer_info_t *t : {&p->periodic_tx_timer, &p->partner_rx_timer, &p->partner_sync_timer,
                                        &p->partner_hw_prog_timer, &p->hw_prog_timer})
            kr_lacp_timer_stop(t);
    }

    uint32_t saved_ = 0;
};

// ---- The agent's start and stop ----

TEST_F(LacpAgent, AFailedFourthHandlerUndoesTheStart)
{
    // The environment has already started the agent, so it is stopped and the state machine layer
    // brought up alone. That makes the failing kr_lacp_agent_init the only thing under test.
    lacp_env::stop();
    ASSERT_EQ(kr_fsm_init(), 0);
    install_fails_in = 4;
    EXPECT_NE(kr_lacp_agent_init(), 0);
    // If the start gave up before a fourth call, the rest of the count would fail some later
    // installation, so it is cleared in any case.
    install_fails_in = 0;
    // The first three handlers were installed before the failure, so their absence shows that the
    // start took them back.
    for (uint32_t opc : {KR_LACP_OPC_PROTO_UP, KR_LACP_OPC_RX_HW_EN, KR_LACP_OPC_TX_HW_EN,
                         KR_LACP_OPC_CHANNEL_CONFIG}) {
        kr_agent_handler_t h = nullptr;
        EXPECT_NE(kr_int32hash_tbl_read(kr_agent_hash, opc, &h), 0) << opc;
    }
    EXPECT_EQ(kr_lacp_heap, KR_HEAP_NULL);
    EXPECT_EQ(kr_heap_find("LACP Agent"), nullptr);
    // Registering the same user again succeeds only if the failed start removed its own
    // registration. It is removed at once, or the restart below would meet it.
    kr_fsm_user_t u{};
    u.user = KR_LACP_FSM_USER;
    EXPECT_EQ(kr_fsm_register_user(&u), 0) << "the registration was undone";
    EXPECT_EQ(kr_fsm_deregister_user(KR_LACP_FSM_USER), 0);
    EXPECT_EQ(kr_fsm_exit(), 0);
    // TearDown stops the agent, so each test that takes it down itself must start it again.
    ASSERT_NO_FATAL_FAILURE(lacp_env::start(false));
}

// ---- Pending responses ----

TEST_F(LacpAgent, PendingResponsesAreKeptInTokenOrder)
{
    // Tokens arrive as 7, 3, 7. The list sorts them to 3, 7, 7, and the two equal tokens keep
    // their order of arrival: LTL 17 before LTL 19.
    EXPECT_FALSE(send(KR_LACP_OPC_PROTO_UP, proto_up(17), kA, 7));
    EXPECT_FALSE(send(KR_LACP_OPC_PROTO_UP, proto_up(18), kA, 3));
    EXPECT_FALSE(send(KR_LACP_OPC_PROTO_UP, proto_up(19), kA, 7));
    std::vector<std::pair<int32_t, uint32_t>> order;
    for (kr_lacp_pending_rsp_t *r = kr_lacp_pending_rsp_first(); r != nullptr; r = r->next)
        order.push_back({r->rr_token, r->cb->ltl});
    EXPECT_EQ(order, (std::vector<std::pair<int32_t, uint32_t>>{{3, 18}, {7, 17}, {7, 19}}));
    // Each port counts its own pending protocol ups, so LTL 17 has one although three are waiting
    // in all.
    EXPECT_EQ(kr_lacp_db_get_port(17)->num_pending_rsp, 1u);

    // The agent's exit frees them without an answer.
    const size_t before = received_count(kA);
    EXPECT_EQ(kr_lacp_agent_exit(), 0);
    pump(8);
    EXPECT_EQ(received_count(kA), before);
    // The heap is checked on exit, so a response left in the list would show up as this log line.
    EXPECT_EQ(log_count("LACP heap still holds blocks"), 0u);
    EXPECT_EQ(kr_fsm_exit(), 0);
    ASSERT_NO_FATAL_FAILURE(lacp_env::start(false));
}

TEST_F(LacpAgent, AQueuedProtocolUpIsAnsweredOnceWhenItsTransactionEnds)
{
    // The machine gets through (0), or an action ended every transaction (4):
    // answered 0; otherwise as a failure.
    const struct {
        uint32_t status, result;
    } cases[] = {{0, 0}, {4, 0}, {1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}, {5, 0xFFFFFFFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // The token is made here and not in send(), because the answer comes after send() has
        // returned and has to be found by it.
        const uint32_t token = ++next_token;
        EXPECT_FALSE(send(KR_LACP_OPC_PROTO_UP, proto_up(17), kA, token));
        ASSERT_EQ(kr_lacp_pending_rsp_count(), 1u);
        kr_lacp_port_t *p = kr_lacp_db_get_port(17);
        ASSERT_NE(p, nullptr);
        const size_t seen = received_count(kA);
        // Ends the transactions by hand with the status of the case, which calls back into the
        // pending response and sends its answer.
        kr_fsm_purge_all_txns(&p->fsm_info, c.status);
        pump(8);
        const bytes *a = answer_to(kA, seen, KR_LACP_OPC_PROTO_UP, token);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(up_answer(*a).result, c.result);
        EXPECT_EQ(up_answer(*a).proto, 0u);
        EXPECT_EQ(kr_lacp_pending_rsp_count(), 0u);
        EXPECT_EQ(p->num_pending_rsp, 0u);
        // Runs the clock through the whole waiting time. If the answered response had kept its
        // timer, a second answer would arrive and the count below would be 2.
        advance_us(KR_LACP_PENDING_RSP_US);
        pump(8);
        EXPECT_EQ(received(KR_LACP_OPC_PROTO_UP), 1u) << "once";
        // The next case uses the same LTL and must find no entry, or its protocol up might be
        // answered at once instead of waiting.
        kr_lacp_db_port_delete(17, 1);
    }
}

TEST_F(LacpAgent, AQueuedProtocolUpTimesOutAfter75Seconds)
{
    // The port's state at the time-out decides the result.
    const struct {
        // Collecting and distributing, hot standby and suspended count as settled and give 0; a
        // port still detached gives the failure value.
        uint16_t state;
        uint32_t result;
    } cases[] = {{KR_LACP_ST_COLLECTING_AND_DISTRIBUTING, 0},
                 {KR_LACP_ST_HOT_STANDBY, 0},
                 {KR_LACP_ST_SUSPENDED, 0},
                 {KR_LACP_ST_DETACHED_LAG_UNDETERMINED, 0xFFFFFFFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        const uint32_t token = ++next_token;
        EXPECT_FALSE(send(KR_LACP_OPC_PROTO_UP, proto_up(18), kA, token));
        kr_lacp_port_t *p = kr_lacp_db_get_port(18);
        ASSERT_NE(p, nullptr);
        stop_timers(p);
        // The state is written directly after the timers are stopped, so it is still the same when
        // the waiting time ends.
        p->fsm.cur_state = c.state;
        const size_t seen = received_count(kA);
        // One microsecond before the end nothing may be sent; the next microsecond brings the
        // answer. Together the two steps pin down the exact length.
        advance_us(KR_LACP_PENDING_RSP_US - 1);
        pump(8);
        EXPECT_EQ(answer_to(kA, seen, KR_LACP_OPC_PROTO_UP, token), nullptr);
        advance_us(1);
        pump(8);
        const bytes *a = answer_to(kA, seen, KR_LACP_OPC_PROTO_UP, token);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(up_answer(*a).result, c.result);
        EXPECT_EQ(kr_lacp_pending_rsp_count(), 0u);
        // The transaction must go with the response, or its later end would call back for a
        // response that no longer exists.
        EXPECT_EQ(p->fsm.txn_head, nullptr) << "its transaction purged";
        EXPECT_EQ(received(KR_LACP_OPC_PROTO_UP), 1u) << "once";
        kr_lacp_db_port_delete(18, 1);
    }
}

TEST_F(LacpAgent, AQueuedChannelConfigurationIsReleasedWithoutAnAnswer)
{
    // Together 0xAF: offload, channel, priority, mode and state all count, so a port without an
    // entry gets a complete configuration and its machine starts.
    const uint32_t all = 0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x80;
    EXPECT_FALSE(send(KR_LACP_OPC_CHANNEL_CONFIG, channel_config(19, all, kChannel, 5, 0x80, 1)));
    ASSERT_EQ(kr_lacp_pending_rsp_count(), 1u);
    EXPECT_EQ(kr_lacp_db_get_port(19)->num_pending_rsp, 0u) << "only protocol ups are counted";
    kr_fsm_purge_all_txns(&kr_lacp_db_get_port(19)->fsm_info, 0);
    EXPECT_EQ(kr_lacp_pending_rsp_count(), 0u);

    // The second way to the same end: here the time runs out instead of the transaction ending,
    // and the entry is released just as silently.
    EXPECT_FALSE(send(KR_LACP_OPC_CHANNEL_CONFIG, channel_config(20, all, kChannel, 5, 0x80, 1)));
    ASSERT_EQ(kr_lacp_pending_rsp_count(), 1u);
    advance_us(KR_LACP_PENDING_RSP_US);
    pump(8);
    EXPECT_EQ(kr_lacp_pending_rsp_count(), 0u);
    EXPECT_EQ(received(KR_LACP_OPC_CHANNEL_CONFIG), 0u);
}

// ---- Protocol up ----

TEST_F(LacpAgent, ProtocolUpAnswers)
{
    // Unchanged settings on an aggregated port: no event, answered at once.
    kr_lacp_port_t *p = aggregated(17);
    std::optional<bytes> a = send(KR_LACP_OPC_PROTO_UP, proto_up(17));
    ASSERT_TRUE(a);
    sup_peer::lacp_proto_up_rsp r = up_answer(*a);
    // The answer comes within the same send(), with no event raised, because channel, priority and
    // mode already match the entry.
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.if_index, uplink_ifindex(0));
    EXPECT_EQ(r.pc, pc_ifindex(kChannel));
    EXPECT_EQ(r.flags, 0x4u) << "selected";
    EXPECT_EQ(r.proto, 0u);
    EXPECT_EQ(r.lag_id, std::string(kr_lacp_get_lag_id_str(&p->lag_id)));
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    // Even an unchanged protocol up writes the port's LACP mark and channel type to the host; 5 is
    // the mode of the message, not the entry's 1.
    EXPECT_EQ(dp_read32(OP_GET_PORT_IS_LACP, 17), 1u);
    EXPECT_EQ(dp_read32(OP_GET_CHANNEL_TYPE, 17), 5u);

    // A fresh port waits; the entry goes before the answer (offload off):
    // protocol type 2, no flags, no LAG id.
    const uint32_t token = ++next_token;
    EXPECT_FALSE(send(KR_LACP_OPC_PROTO_UP, proto_up(18, kChannel, 6), kA, token));
    EXPECT_EQ(dp_read32(OP_GET_CHANNEL_TYPE, 18), 6u);
    EXPECT_EQ(host_channel(18), kChannel + 1) << "the host configuration written";
    // Taken before the message that destroys the machine, as the pending answer is sent while that
    // one is handled.
    const size_t seen = received_count(kA);
    // Flag 0x01 with offload 0 deletes all entries, including LTL 17, which the message does not
    // name; this is checked below.
    EXPECT_FALSE(send(KR_LACP_OPC_CHANNEL_CONFIG, channel_config(18, 0x01, 0, 0, 0, 0, 0)));
    const bytes *later = answer_to(kA, seen, KR_LACP_OPC_PROTO_UP, token);
    ASSERT_NE(later, nullptr);
    r = up_answer(*later);
    EXPECT_EQ(r.result, 0xFFFFFFFFu) << "its machine was destroyed";
    EXPECT_EQ(r.proto, 2u);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.lag_id, "");
    EXPECT_EQ(kr_lacp_db_get_port(17), nullptr);
    EXPECT_EQ(host_channel(18), 0u);

    // A virtual port's interface index: no answer. From B, which may not
    // configure the host: a failure, nothing made.
    EXPECT_FALSE(send(KR_LACP_OPC_PROTO_UP,
                      sup_peer::build_lacp_proto_up(veth_ifindex(3), pc_ifindex(kChannel), 0, 0x80, 5)));
    // Unlike the refused channel configuration, a refused protocol up is answered, with the
    // failure value and protocol type 2.
    a = send(KR_LACP_OPC_PROTO_UP, proto_up(19), kB);
    ASSERT_TRUE(a);
    EXPECT_EQ(up_answer(*a).result, 0xFFFFFFFFu);
    EXPECT_EQ(up_answer(*a).proto, 2u);
    EXPECT_EQ(kr_lacp_db_get_port(19), nullptr);
    EXPECT_TRUE(logged("kr_lacp_agent_protocol_up: Opcode 148523 refused from 00:50:56:0b:00:02"));
}

// ---- Channel configuration ----

TEST_F(LacpAgent, ChannelConfigurationFlags)
{
    // Each case starts from an aggregated port in kChannel, active, priority
    // 0x80, up, its host configuration written.
    enum Outcome { KEPT, DELETED };
    // The first numbers are the message. The rest is the expected result: the entry's fields,
    // whether a down event was raised, whether the host configuration was written again, and the
    // port's LACP mark.
    const struct {
        const char *name;
        uint32_t flags, channel, mode, priority, state, offload;
        Outcome outcome;
        uint32_t want_channel, want_mode, want_priority;
        bool down_event, host_rewritten;
        uint32_t lacp_flag;
    } cases[] = {
        {"priority alone: the entry's channel and mode count", 0x04, 0, 0, 0x40, 0, 1, KEPT, kChannel, 1, 0x40, true,
         true, 0},
        {"mode alone", 0x08, 0, 6, 0, 0, 1, KEPT, kChannel, 2, 0x80, true, true, 0},
        {"the same channel and bit 0x80", 0x82, kChannel, 0, 0, 0, 1, KEPT, kChannel, 1, 0x80, true, false, 1},
        {"state 1 alone, unchanged", 0x20, 0, 0, 0, 1, 1, KEPT, kChannel, 1, 0x80, false, false, 0},
        {"a state change alone", 0x20 | 0x80, 0, 0, 0, 3, 1, KEPT, kChannel, 1, 0x80, true, false, 1},
        {"channel 4096", 0x02, 4096, 0, 0, 0, 1, DELETED, 0, 0, 0, false, false, 0},
        {"mode neither 5 nor 6", 0x08, 0, 4, 0, 0, 1, DELETED, 0, 0, 0, false, false, 0},
        {"port state 2", 0x20, 0, 0, 0, 2, 1, DELETED, 0, 0, 0, false, false, 0},
        {"offload 0, whatever else", 0x01 | 0x02 | 0x08, 9, 5, 0, 0, 0, DELETED, 0, 0, 0, false, false, 0},
    };
    // Modes map as 5 to 1 and 6 to 2, so mode 6 alone turns the entry's 1 into 2 and keeps channel
    // 7 and priority 0x80. A value out of range, such as channel 4096, deletes the entry instead
    // of leaving it as it was.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr_lacp_port_t *p = aggregated(17);
        // A second entry that the message does not name. It tells a deletion of one port from
        // offload 0, which removes them all.
        aggregated(18);
        // Writes the host configuration the case starts from. The records are cleared afterwards,
        // so a recorded operation 535 comes from the message.
        kr_lacp_agent_set_config(0, p);
        clear_records();
        // The slot the next event will take. The walk below starts there and so sees only events
        // raised by this message.
        const uint16_t hist = p->fsm.hist_next;
        EXPECT_FALSE(send(KR_LACP_OPC_CHANNEL_CONFIG,
                          channel_config(17, c.flags, c.channel, c.mode, c.priority, c.state, c.offload)));
        EXPECT_EQ(dp_read32(OP_GET_PORT_IS_LACP, 17), c.lacp_flag);
        p = kr_lacp_db_get_port(17);
        if (c.outcome == DELETED) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(host_channel(17), 0u) << "host configuration cleared";
            EXPECT_EQ(kr_lacp_db_get_port(18) == nullptr, c.offload == 0) << "offload 0 deletes every entry";
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->config.channel_no, c.want_channel);
            EXPECT_EQ(p->config.mode, c.want_mode);
            EXPECT_EQ(p->config.priority, c.want_priority);
            bool down = false;
            // The history is a ring, so the index wraps at KR_FSM_HIST_SIZE and the loop ends on
            // meeting hist_next again, not on a larger value.
            for (uint16_t i = hist; i != p->fsm.hist_next; i = (uint16_t)((i + 1) % KR_FSM_HIST_SIZE))
                down |= p->fsm.history[i].event == KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN;
            EXPECT_EQ(down, c.down_event);
            EXPECT_EQ(!calls_of(535).empty(), c.host_rewritten);
        }
        kr_lacp_db_exit(1);
    }
    EXPECT_EQ(kr_lacp_pending_rsp_count(), 0u);
    EXPECT_EQ(received(KR_LACP_OPC_CHANNEL_CONFIG), 0u) << "never answered";

    // From B: refused, logged, nothing changed.
    aggregated(17);
    // Channel 4096 from A would delete the entry, as the case above shows. The entry being there
    // afterwards proves that the message was refused before it was read.
    EXPECT_FALSE(send(KR_LACP_OPC_CHANNEL_CONFIG, channel_config(17, 0x02, 4096, 0, 0, 0), kB));
    EXPECT_NE(kr_lacp_db_get_port(17), nullptr);
    EXPECT_TRUE(logged("kr_lacp_agent_channel_config: Opcode 148526 refused"));
}

// ---- Information requests ----

TEST_F(LacpAgent, ListRequestLimits)
{
    aggregated(17);
    std::vector<uint32_t> ten;
    // Ten is the longest list accepted, as the next test shows by getting an answer. The host has
    // only four uplinks; the length alone counts here.
    for (uint32_t i = 0; i < 10; i++) ten.push_back(uplink_ifindex(i));
    std::vector<uint32_t> eleven = ten;
    eleven.push_back(uplink_ifindex(10));
    const struct {
        const char *name;
        uint32_t opcode;
        uint8_t type;
        std::vector<uint32_t> ifs;
    } silent[] = {
        {"uplinks, none", KR_LACP_OPC_ETH_INFO, 37, {}},
        {"uplinks, 11", KR_LACP_OPC_ETH_INFO, 37, eleven},
        {"uplinks as channels", KR_LACP_OPC_ETH_INFO, 22, ten},
        {"channels as uplinks", KR_LACP_OPC_CHANNEL_INFO, 37, {pc_ifindex(kChannel)}},
        {"clear, 11", KR_LACP_OPC_CLEAR_COUNTERS, 22, eleven},
    };
    // Sent from B, which may ask for information, so the silence is due to the list or its type
    // and not to the sender. Type 37 stands for uplinks, 22 for channels.
    for (const auto &c : silent) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(send(c.opcode, sup_peer::build_lacp_info_req(1, c.type, c.ifs), kB));
    }
}

TEST_F(LacpAgent, UplinkRecordsInRequestOrder)
{
    // Uplinks 20, 17 and 18 carry entries; 18 was aggregated at a known time.
    for (uint32_t ltl : {17u, 18u, 20u}) aggregated(ltl);
    kr_lacp_port_t *p = kr_lacp_db_get_port(18);
    uint32_t now = 0, usec = 0;
    kr_platform_current_time(&now, &usec);
    // Ninety seconds before the agent's present time. The answer must give both this moment as
    // text and the 90 seconds as a duration.
    p->aggr_time.sec = now - 90;
    p->stats[KR_LACP_STAT_TX] = 41;
    p->actor_oper.sys_mac[5] = 0x3c;
    p->actor_oper.state = 0x3d;
    std::vector<uint32_t> ifs;
    // The order 3, 2, 1, 0 differs from the LTL order, so the answer shows whose order is kept.
    // Index 2 is an uplink without an entry, and 4 to 9 are no uplinks of this host; these are
    // left out.
    for (uint32_t i : {3u, 2u, 1u, 0u, 4u, 5u, 6u, 7u, 8u, 9u}) ifs.push_back(uplink_ifindex(i));
    std::optional<bytes> a = send(KR_LACP_OPC_ETH_INFO, sup_peer::build_lacp_info_req(0x77, 37, ifs), kB);
    ASSERT_TRUE(a) << "open to every supervisor";
    uint32_t token = 0;
    std::vector<sup_peer::lacp_port> got;
    ASSERT_TRUE(sup_peer::parse_lacp_eth_info(*a, &token, &got));
    EXPECT_EQ(token, 0x77u);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].if_index, uplink_ifindex(3));
    EXPECT_EQ(got[1].if_index, uplink_ifindex(1));
    EXPECT_EQ(got[2].if_index, uplink_ifindex(0));
    EXPECT_EQ(got[1].channel, kChannel);
    EXPECT_EQ(got[1].flags, 0x4u);
    EXPECT_EQ(got[1].pdus_sent, 41u);
    EXPECT_EQ(got[1].actor_mac[5], 0x3c);
    EXPECT_EQ(got[1].actor_state, 0x3d);
    const time_t at = now - 90;
    char want[32];
    struct tm tm_at {};
    gmtime_r(&at, &tm_at);
    // The same form as ctime() gives, with the day padded by a blank and a newline at the end,
    // which is part of the text in the message.
    strftime(want, sizeof want, "%a %b %e %H:%M:%S %Y\n", &tm_at);
    EXPECT_EQ(got[1].aggregated_at, want);
    EXPECT_EQ(got[1].aggregated_for, 90u);
    EXPECT_EQ(got[0].aggregated_at, "Thu Jan  1 00:00:00 1970\n") << "never aggregated";
    EXPECT_EQ(got[0].aggregated_for, 0u);
}

TEST_F(LacpAgent, ChannelInformationAndClearCounters)
{
    // Channel kChannel has uplinks 17 and 19; channel 3 has none.
    for (uint32_t ltl : {17u, 19u}) {
        kr_lacp_port_t *p = aggregated(ltl);
        ASSERT_EQ(kr_lacp_utils_init_port(p), 0);
        p->stats[KR_LACP_STAT_RX] = 5;
    }
    std::optional<bytes> a = send(KR_LACP_OPC_CHANNEL_INFO,
                                  sup_peer::build_lacp_info_req(0x31, 22, {pc_ifindex(3), pc_ifindex(kChannel)}), kB);
    ASSERT_TRUE(a);
    // Starts at 9 so that the 0 expected below must come from the parsed answer.
    uint32_t token = 0, result = 9;
    std::vector<sup_peer::lacp_channel> got;
    ASSERT_TRUE(sup_peer::parse_lacp_channels(*a, &token, &result, &got));
    EXPECT_EQ(token, 0x31u);
    EXPECT_EQ(result, 0u);
    // Two channels were asked for, but channel 3 has no members and gets no record; the overall
    // result is still 0.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].channel, pc_ifindex(kChannel));
    ASSERT_EQ(got[0].members.size(), 2u);
    std::vector<uint32_t> members = {got[0].members[0].if_index, got[0].members[1].if_index};
    // The order of the members is no promise of the message, so both are sorted before the
    // comparison.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<uint32_t>{uplink_ifindex(0), uplink_ifindex(2)}));

    // Clear counters: a channel without entry changes nothing, the other's
    // members lose all seven counters.
    a = send(KR_LACP_OPC_CLEAR_COUNTERS, sup_peer::build_lacp_info_req(0x32, 22, {pc_ifindex(3)}), kB);
    ASSERT_TRUE(a);
    uint32_t t = 0, status = 9;
    ASSERT_TRUE(sup_peer::parse_two_words(*a, 140, 51, &t, &status));
    EXPECT_EQ(t, 0x32u);
    EXPECT_EQ(status, 0u);
    // Clearing channel 3 reports success, but the 5 received PDUs of channel 7's member must still
    // be there.
    EXPECT_EQ(kr_lacp_db_get_port(17)->stats[KR_LACP_STAT_RX], 5u);
    ASSERT_TRUE(send(KR_LACP_OPC_CLEAR_COUNTERS, sup_peer::build_lacp_info_req(0x33, 22, {pc_ifindex(kChannel)}), kB));
    for (uint32_t ltl : {17u, 19u})
        for (uint64_t s : kr_lacp_db_get_port(ltl)->stats) EXPECT_EQ(s, 0u);
}

// ---- Hardware enabled and the state notification ----

TEST_F(LacpAgent, HardwareEnabledMessages)
{
    // Sends the receive-side message for the uplink in kChannel and hands back the answer, if one
    // came.
    auto rx = [](uint32_t ltl, const mac6 &sup = kA) {
        return send(KR_LACP_OPC_RX_HW_EN, sup_peer::build_lacp_hw_en(uplink_ifindex(ltl - 17), pc_ifindex(kChannel)),
                    sup);
    };
    auto result = [](const bytes &a) {
        uint32_t r = 0, ifx = 0;
        EXPECT_TRUE(sup_peer::parse_two_words(a, 98, 92, &r, &ifx));
        return r;
    };
    std::optional<bytes> a = rx(17);
    ASSERT_TRUE(a);
    // An uplink without an entry is still answered, with an error code; only a sender that may not
    // configure the host gets no answer.
    EXPECT_EQ(result(*a), 0x42380003u) << "no entry";
    aggregated(17);
    a = rx(17);
    ASSERT_TRUE(a);
    EXPECT_EQ(result(*a), 0u) << "already collecting and distributing";
    EXPECT_TRUE(logged("LTL 17 already UP. Not triggering RX HW EN"));
    EXPECT_FALSE(rx(17, kB)) << "only the configuring supervisor";

    // Waiting for the receive side: the event moves the port on. Transmit is
    // never answered.
    kr_lacp_port_t *p = lacp_env::port(18, KR_LACP_ST_WAIT_HW_PROGRAMMING_RX, kChannel, 1);
    const uint16_t hist = p->fsm.hist_next;
    ASSERT_TRUE(rx(18));
    // Must hold before the next line reads that slot, which would otherwise show an old event or
    // an empty one.
    ASSERT_NE(p->fsm.hist_next, hist);
    EXPECT_EQ(p->fsm.history[hist].event, KR_LACP_EV_HW_PROGRAMMING_RX_DONE);
    EXPECT_FALSE(send(KR_LACP_OPC_TX_HW_EN, sup_peer::build_lacp_hw_en(uplink_ifindex(1), pc_ifindex(kChannel))));
}

TEST_F(LacpAgent, TheStateNotificationGoesToSap347)
{
    kr_lacp_port_t *p = aggregated(19);
    // Hot standby instead of selected, so the flags in the message must read 0x2 and not 0x4.
    p->sel_info.curr_sel = LACP_SEL_TYPE_HOT_STANDBY;
    drop_sent();
    EXPECT_EQ(kr_lacp_agent_send_state_change_notif(p), 0);
    std::vector<sent_msg> got = take(kA, KR_LACP_OPC_STATE_CHANGE);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dst_sap, KR_LACP_STATE_CHANGE_SAP);
    uint32_t ifx = 0, pc = 0, flags = 0;
    ASSERT_TRUE(sup_peer::parse_lacp_state_change(got[0].payload, &ifx, &pc, &flags));
    EXPECT_EQ(ifx, uplink_ifindex(2));
    EXPECT_EQ(pc, pc_ifindex(kChannel));
    EXPECT_EQ(flags, 0x2u);
    EXPECT_EQ(take(kB, KR_LACP_OPC_STATE_CHANGE).size(), 1u) << "every active supervisor";
    // With no channel there is nothing to report: the function still returns 0, but it sends no
    // message and leaves a log line.
    p->config.channel_no = KR_LACP_NO_CHANNEL;
    EXPECT_EQ(kr_lacp_agent_send_state_change_notif(p), 0);
    EXPECT_TRUE(take(kA, KR_LACP_OPC_STATE_CHANGE).empty());
    EXPECT_TRUE(logged("LTL 19 has an invalid channel no 4096 configured"));
}

// ---- Link state and the offload switch ----

TEST_F(LacpAgent, LinkStateHeadlessAndHeadfull)
{
    // With a supervisor connected, link up raises nothing and link down raises the down event.
    // Headless, link up first raises the down event; the enabling event and the channel type
    // follow only where the port carries a system VLAN.
    const struct {
        const char *name;
        uint32_t heartbeat, link_up, system_vlan;
        uint16_t mode;
        std::vector<uint16_t> events;
        uint32_t channel_type;   // 0: not written
    } cases[] = {
        {"link up, supervisor connected", 1, 1, 1, 1, {}, 0},
        {"link down, supervisor connected", 1, 0, 1, 1, {KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN}, 0},
        {"link up headless, no system VLAN", 0, 1, 0, 1, {KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN}, 0},
        {"link up headless, system VLAN, passive", 0, 1, 1, 2,
         {KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP}, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr_lacp_port_t *p = aggregated(17);
        p->config.mode = c.mode;
        dp_set32(OP_SET_HEARTBEAT, 0, c.heartbeat);
        // Replaces the host's answer to this operation: result 0 and the value of the case. It is
        // erased at the end of the round so that no later test sees it.
        overrides()[OP_IS_PRIV_PORT] = {0, c.system_vlan};
        clear_records();
        const uint16_t hist = p->fsm.hist_next;
        kr_lacp_process_link_state_chg(17, c.link_up);
        std::vector<uint16_t> events;
        // Repeats of the same event in a row are taken as one, since one raised event may leave
        // several entries in the history.
        for (uint16_t i = hist; i != p->fsm.hist_next; i = (uint16_t)((i + 1) % KR_FSM_HIST_SIZE))
            if (events.empty() || events.back() != p->fsm.history[i].event) events.push_back(p->fsm.history[i].event);
        // This has to come before the list is shortened: with no event expected, the resize would
        // cut any surprise down to nothing and the comparison would pass.
        EXPECT_EQ(events.empty(), c.events.empty());
        // Chained events of the machine itself follow the raised ones.
        events.resize(std::min(events.size(), c.events.size()));
        EXPECT_EQ(events, c.events);
        const auto types = calls_of(579);
        if (c.channel_type == 0) {
            EXPECT_TRUE(types.empty());
        } else {
            ASSERT_EQ(types.size(), 1u);
            // Mode 2 of the entry goes to the host as channel type 6, the number a passive
            // protocol up carries.
            EXPECT_EQ(kr_get_le32(types[0].sent.data()), c.channel_type);
        }
        kr_lacp_db_exit(1);
        overrides().erase(OP_IS_PRIV_PORT);
    }
}

TEST_F(LacpAgent, OffloadOffDeletesEveryEntryWithItsHostConfiguration)
{
    // Each entry is given a host configuration first, so that the zeros at the end are the work of
    // the switch and not the state left by SetUp.
    for (uint32_t ltl : {17u, 18u, 20u}) kr_lacp_agent_set_config(0, aggregated(ltl));
    EXPECT_EQ(kr_lacp_handle_offload_enable(), 0);
    EXPECT_EQ(dp_read32(OP_GET_OFFLOAD, 0), 1u);
    kr_lacp_handle_offload_disable();
    EXPECT_EQ(dp_read32(OP_GET_OFFLOAD, 0), 0u);
    // Switching offload off must clear both places for each port: the agent's entry and the host's
    // copy, which would otherwise keep the channel without an agent entry behind it.
    for (uint32_t ltl : {17u, 18u, 20u}) {
        EXPECT_EQ(kr_lacp_db_get_port(ltl), nullptr);
        EXPECT_EQ(host_config(ltl), std::vector<uint8_t>(12, 0)) << "operation 536 finds none for " << ltl;
    }
}

}  // namespace
