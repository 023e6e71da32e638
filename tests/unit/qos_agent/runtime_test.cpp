// The QoS agent's runtime: the table maps of opcodes 56322 and 56323 with
// their reply byte for byte (and maps cut short or refused), the
// fair-queuing switch from the supervisor and from the data path with its one
// timer, the port-up notification, an interface change, and the two timers
// on the driven clock.
#include <cstring>

#include "dpa_timer.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdovinfo_api.h"
#include "krdpanotify.h"
#include "qos_agent_env.h"

namespace {

using namespace qos_test;
using agent_env::calls_of;

// Walks the ring until it is back at its head, which is not a timer itself. All matches are
// counted, so a timer started twice shows up as 2.
size_t timers_named(const char *name)
{
    size_t n = 0;
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next) n += strcmp(t->name, name) == 0;
    return n;
}

// The seed makes each map's bytes and words differ, so a map programmed into another's slot is
// noticed. Seed 2 gives bytes 2, 3, 4 and on, and word1 0x11223346.
sup_pdl_qos::table_map tmap(uint16_t type, uint8_t seed)
{
    sup_pdl_qos::table_map m;
    m.type = type;
    for (int i = 0; i < 64; i++) m.map[i] = uint8_t(seed + i);
    m.word1 = 0x11223344u + seed;
    m.word2 = 0x55667788u + seed;
    return m;
}

// Op 243's record of a map: its 64 bytes, then the words in host order.
bytes tmap_record(const sup_pdl_qos::table_map &m)
{
    bytes r = m.map;
    // 64 map bytes and two words of 4 make 72.
    r.resize(72, 0);
    kr_put_le32(&r[64], m.word1);
    kr_put_le32(&r[68], m.word2);
    return r;
}

class Runtime : public Env {
public:
    void SetUp() override
    {
        Env::SetUp();
        // Has to follow Env::SetUp, which initialises the interface this setting belongs to.
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);   // A configures the host
    }
    void TearDown() override
    {
        // The setting is global, so it is cleared here, before Env shuts down what it belongs to.
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        Env::TearDown();
    }
};

TEST_F(Runtime, TableMapsProgramTheirSlotsAndTheReplyCarriesTheFirstFailure)
{
    struct Case {
        const char *name;
        std::vector<sup_pdl_qos::table_map> maps;
        uint32_t fail_slot;                  // op 243 refuses this slot (0: none)
        std::vector<uint32_t> slots;         // op 243's arguments, in order
        uint32_t status, last_type;
    };
    sup_pdl_qos::table_map cut = tmap(11, 9);
    // The map declares 40 bytes instead of its full 72. It must be refused without keeping the
    // good map behind it from being programmed.
    cut.length = 40;
    // Type 1 goes to slot 13, type 2 to slot 14, and a type from 11 up to its number less 10, so
    // 12 gives 2 and 22 gives 12. Types 3 and 5 program nothing but still count as the last type
    // seen, as the third case shows with 3.
    const Case cases[] = {
        {"types 1, 5 and 12", {tmap(1, 0), tmap(5, 1), tmap(12, 2)}, 0, {13, 2}, 0, 12},
        {"no table map", {}, 0, {}, 0, 0},
        {"types 2 and 22 and 3", {tmap(2, 0), tmap(22, 1), tmap(3, 2)}, 0, {14, 12}, 0, 3},
        {"a refused map ahead of a good one", {tmap(1, 0), tmap(12, 2)}, 13, {13, 2}, 0x415E0002u, 12},
        {"a map shorter than 72 bytes", {cut, tmap(12, 2)}, 0, {2}, 0x415E0002u, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        agent_env::clear_answers();
        // Only the one slot is refused. In the fourth case slot 13 fails, slot 2 is still
        // programmed, and the status keeps the failure.
        if (c.fail_slot != 0) agent_env::failing_at() = {{KR_OP_QOS_SET_TMAP, c.fail_slot}};
        const bytes msg = sup_pdl_qos::global_info(0xA1B2C3D4u, 0x0F0E0D0Cu, c.maps);
        ASSERT_NO_FATAL_FAILURE(deliver_to(kA, MTS_OPC_QOSMGR_SEND_GLOBAL_INFO, msg, kr_qos_process_global_info));
        std::vector<uint32_t> slots;
        // Each call is matched back to the map its slot belongs to, so the right slot with another
        // map's content fails as well.
        for (const agent_env::dp_call &k : calls_of(KR_OP_QOS_SET_TMAP)) {
            slots.push_back(k.arg);
            for (const auto &m : c.maps) {
                const bool its_slot =
                    (m.type == 1 && k.arg == 13) || (m.type == 2 && k.arg == 14) || (m.type >= 11 && m.type - 10u == k.arg);
                if (its_slot) {
                    EXPECT_EQ(k.sent, tmap_record(m)) << "slot " << k.arg;
                }
            }
        }
        EXPECT_EQ(slots, c.slots);
        auto replies = received(kA, MTS_OPC_QOSMGR_SEND_GLOBAL_INFO);
        ASSERT_EQ(replies.size(), 1u);
        // The reply mixes byte orders: status and last type are big-endian, while the two words of
        // the request come back as they were sent, at 8 and 16. All other bytes must be zero.
        bytes want(32, 0);
        kr_put_be32(&want[0], c.status);
        kr_put_le32(&want[8], 0xA1B2C3D4u);
        kr_put_be32(&want[12], c.last_type);
        kr_put_le32(&want[16], 0x0F0E0D0Cu);
        EXPECT_EQ(replies[0], want);
        sup_pdl_qos::global_info_reply r;
        ASSERT_TRUE(sup_pdl_qos::parse_global_info_reply(replies[0], &r));
        EXPECT_EQ(r.last_type, c.last_type);
        EXPECT_TRUE(r.rest_zero);
    }
    // 56323 programs the same and sends no reply.
    agent_env::clear_answers();
    agent_env::clear_records();
    ASSERT_NO_FATAL_FAILURE(deliver_to(kA, MTS_OPC_QOSMGR_GLOBAL_INFO_REQ,
                                       sup_pdl_qos::global_info(1, 2, {tmap(1, 0), tmap(5, 1), tmap(12, 2)}),
                                       kr_qos_process_global_info));
    // Of the three maps only types 1 and 12 have a slot.
    EXPECT_EQ(calls_of(KR_OP_QOS_SET_TMAP).size(), 2u);
    EXPECT_TRUE(received(kA, MTS_OPC_QOSMGR_GLOBAL_INFO_REQ).empty());
    EXPECT_TRUE(received(kA, MTS_OPC_QOSMGR_SEND_GLOBAL_INFO).empty());
}

TEST_F(Runtime, AnotherSupervisorNeitherSetsTheMapsNorSwitchesFairQueuing)
{
    // A is the configuring supervisor, so B's maps are refused before any is looked at. B still
    // gets a reply, with the failure status and a last type of 0.
    ASSERT_NO_FATAL_FAILURE(deliver_to(kB, MTS_OPC_QOSMGR_SEND_GLOBAL_INFO,
                                       sup_pdl_qos::global_info(1, 2, {tmap(1, 0), tmap(12, 2)}),
                                       kr_qos_process_global_info));
    EXPECT_TRUE(calls_of(KR_OP_QOS_SET_TMAP).empty());
    auto replies = received(kB, MTS_OPC_QOSMGR_SEND_GLOBAL_INFO);
    ASSERT_EQ(replies.size(), 1u);
    sup_pdl_qos::global_info_reply r;
    ASSERT_TRUE(sup_pdl_qos::parse_global_info_reply(replies[0], &r));
    EXPECT_EQ(r.status, 0x415E0002u);
    EXPECT_EQ(r.last_type, 0u);
    // No reply is looked for here, so the refusal is seen from the missing timer, the unchanged
    // flag and the log line.
    ASSERT_NO_FATAL_FAILURE(deliver_to(kB, MTS_OPC_QOSMGR_DFQ, sup_pdl_qos::dfq(1), kr_qos_process_dfq_flag));
    EXPECT_EQ(timers_named("DQ_Timer"), 0u);
    EXPECT_EQ(dfq_status_flag, 0u);
    EXPECT_TRUE(agent_env::logged("not the configuring supervisor"));
}

TEST_F(Runtime, ATableMapCutShortIsNotReadPastItsMessage)
{
    // The last TLV promises 72 bytes and the message ends 30 bytes in: the
    // read stops at the message's end (ASan would see one byte more).
    bytes msg = sup_pdl_qos::global_info(0, 0, {tmap(12, 0)});
    msg.resize(msg.size() - 42);
    auto *exact = new uint8_t[msg.size()];
    memcpy(exact, msg.data(), msg.size());
    // Starts at a value the call must overwrite, so the 0 checked below was really stored.
    uint32_t last = 9;
    EXPECT_EQ(kr_qos_apply_global_info(exact, (uint32_t)msg.size(), &last), TLV_E_ARRAY);
    EXPECT_EQ(last, 0u);
    delete[] exact;
    EXPECT_TRUE(calls_of(KR_OP_QOS_SET_TMAP).empty());
    // A header alone, and less than a header.
    uint8_t hdr[16] = {};
    // 16 bytes are a complete request without maps and succeed. With 15 the header is incomplete,
    // and the request is only logged, even with no message behind it.
    EXPECT_EQ(kr_qos_apply_global_info(hdr, 16, &last), 0u);
    EXPECT_EQ(kr_qos_process_global_info(nullptr, MTS_OPC_QOSMGR_GLOBAL_INFO_REQ, hdr, 15), 0);
    EXPECT_TRUE(agent_env::logged("qosagent: process global info - NULL request received"));
}

TEST_F(Runtime, OneFairQueuingTimerWhateverSwitchesIt)
{
    auto dfq = [](uint32_t flag) {
        ASSERT_NO_FATAL_FAILURE(deliver_to(kA, MTS_OPC_QOSMGR_DFQ, sup_pdl_qos::dfq(flag), kr_qos_process_dfq_flag));
    };
    auto notify = [](uint32_t v) {
        uint8_t rec[8] = {};
        kr_put_le32(rec, v);
        kr_send_dpa_notify(KR_DP_NOTIFY_QOS_DQ, rec);
    };
    // The rate timer runs from the agent's start, while the fair-queuing timer exists only after a
    // switch.
    EXPECT_EQ(timers_named("DQ_Timer"), 0u);
    EXPECT_EQ(timers_named("QRATE Timer"), 1u);
    dfq(1);
    // The repeated switch must not start a second timer.
    dfq(1);
    EXPECT_EQ(timers_named("DQ_Timer"), 1u);
    // The supervisor and the data path switch the same state, so either can find it already on and
    // either can turn it off.
    notify(KR_QOS_DQ_ON);
    EXPECT_EQ(timers_named("DQ_Timer"), 1u) << "already on";
    dfq(0);
    EXPECT_EQ(timers_named("DQ_Timer"), 0u);
    EXPECT_EQ(dfq_status_flag, 0u);
    notify(KR_QOS_DQ_ON);
    EXPECT_EQ(timers_named("DQ_Timer"), 1u);
    notify(KR_QOS_DQ_OFF);
    EXPECT_EQ(timers_named("DQ_Timer"), 0u);
    // Stopped while on, started again: the supervisor's switch starts it anew.
    dfq(1);
    // Stopping the agent must also forget that fair queuing was on. Otherwise the dfq(1) after the
    // restart would be taken as a repeat and start no timer.
    ASSERT_EQ(kr_qos_agent_exit(), 0);
    EXPECT_EQ(timers_named("DQ_Timer"), 0u);
    EXPECT_EQ(timers_named("QRATE Timer"), 0u);
    ASSERT_EQ(kr_qos_agent_init(), 0);
    dfq(1);
    EXPECT_EQ(timers_named("DQ_Timer"), 1u);
    // An empty payload carries no flag, which is logged as a missing argument.
    ASSERT_NO_FATAL_FAILURE(deliver_to(kA, MTS_OPC_QOSMGR_DFQ, {}, kr_qos_process_dfq_flag));
    EXPECT_TRUE(agent_env::logged("DPAQOS_NULL_ARG qosagent: process dfq flag - Got NULL flag"));
}

TEST_F(Runtime, PortUpReprogramsUplinksOnlyAndTheTimersTick)
{
    // 17 and 48 are the two ends of the uplink range. 16 and 49 lie just outside it, 49 being the
    // first virtual port.
    for (uint32_t ltl : {17u, 48u, 16u, 49u}) {
        uint8_t rec[8] = {};
        kr_put_le32(rec, ltl);
        kr_send_dpa_notify(KR_DP_NOTIFY_PORT_UP, rec);
    }
    std::vector<uint32_t> args;
    for (const agent_env::dp_call &c : calls_of(KR_OP_QOS_REPROGRAM_Q)) args.push_back(c.arg);
    EXPECT_EQ(args, (std::vector<uint32_t>{17, 48}));
    // Interface 0 stands for none and reaches no policer; 562 is passed on as the operation's
    // argument.
    kr_qos_interface_state_chg(0);
    EXPECT_TRUE(calls_of(KR_OP_QOS_UPDATE_POLICERS).empty());
    kr_qos_interface_state_chg(562);
    ASSERT_EQ(calls_of(KR_OP_QOS_UPDATE_POLICERS).size(), 1u);
    EXPECT_EQ(calls_of(KR_OP_QOS_UPDATE_POLICERS)[0].arg, 562u);
    EXPECT_EQ(kr_qos_cleanup_queues(), 0);
    ASSERT_EQ(calls_of(KR_OP_QOS_Q_CLEANUP).size(), 1u);
    EXPECT_EQ(calls_of(KR_OP_QOS_Q_CLEANUP)[0].arg, 1u) << "the host's pools went with the switch";

    agent_env::clear_records();
    kr_qos_set_dfq(1);
    // 24 seconds is a multiple of both periods: 24 / 8 gives 3 rate updates and 24 / 3 gives 8
    // fair-queuing ticks.
    for (int s = 0; s < 24; s++) agent_env::advance_us(1000000);
    EXPECT_EQ(calls_of(KR_OP_PER_QRATE_UPDATE).size(), 3u) << "every 8 s";
    EXPECT_EQ(calls_of(KR_OP_KRQOS_DQ_TIMER_HDL).size(), 8u) << "every 3 s";
}

}  // namespace
