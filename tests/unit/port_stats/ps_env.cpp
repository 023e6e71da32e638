/*
 * Sets up and takes down the fixture behind the statistics tests, and carries their requests to
 * the agent and back. The host and its three virtual ports are made once for the program, while
 * agent state, counters and channels are renewed around each test. A request travels from the peer
 * through pump() to the agent's queue, dispatch() runs its handler, and a second pump() brings the
 * answer back. Channels and members are noted as they are made, so that TearDown() can undo them
 * in the data path, which outlives the test.
 */
#include "ps_env.h"

#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_indirect.h"
#include "krint32list.h"
#include "krlog.h"
#include "krpfmagent.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "mts.h"

namespace ps_test {

// For example, distinct(1000) holds 1009 as its receive byte rate, which has index 9.
counters distinct(uint64_t base)
{
    counters c{};
    for (uint32_t i = 0; i < c.size(); i++) c[i] = base + i;
    return c;
}

namespace {

using agent_env::dp_read32;
using agent_env::dp_set32;
using agent_env::pump;

// Never reset between tests, so a late answer to an earlier request cannot match a newer token.
uint32_t next_token = 100;
constexpr int kRounds = 8;   // until neither side has anything left

// Runs the handler of each queued message, as the agent's loop does.
void dispatch()
{
    while (kr_upacket_t *pak = agent_env::next_received()) {
        mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
        kr_agent_handler_t handler = nullptr;
        uint32_t opcode = (uint32_t)mts_opc_get(&handle);
        if (kr_int32hash_tbl_read(kr_agent_hash, opcode, &handler) == 0 && handler != nullptr)
            handler(&handle, opcode, mts_payload_get(&handle), mts_payload_size(&handle));
        else
            ADD_FAILURE() << "no handler for opcode " << opcode;
        // Released only after the handler has returned, because the payload it was given comes
        // from this message. Messages without a handler are released too.
        mts_drop(agent_mts_queue, &handle);
    }
}

// On the driven clock: the host's own timers stay still. The virtual ports
// are the data path's own, made by its operation: a host's virtual port
// announces its MAC with RARP frames of its own in the background, which its
// counters would take in mid-test.
[[maybe_unused]] ::testing::Environment *const host_environment = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "portstats";
    c.args = {"--virtual-clock"};
    c.ports_made = [] {
        // Operation 94 makes a port; kind 2 gives a virtual port here, and make_channel() uses 3
        // for a channel.
        for (uint32_t ltl = 49; ltl <= 51; ltl++) dp_set32(94, ltl, 2);
    };
    c.peers = 1;
    c.handlers = true;
    return c;
}());

}  // namespace

void Stats::SetUp()
{
    ASSERT_TRUE(agent_env::host_ready()) << "vmkhost did not start";
    ASSERT_TRUE(agent_env::channel_open()) << "the data path's device did not open";
    kr_agent_clock_set_virtual(1800000000, 0);
    agent_env::record_agent();
    kr_debug_print_krportagent = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    ASSERT_EQ(kr_port_agent_init(), 0);
    // No supervisor record here: with the cache off the data path maps a
    // channel's interface index, as it does for a host without a supervisor.
    kr_rix_rt_info.cache_on = 0;
    // The ports live longer than a test, so counts left by the previous one are wiped first.
    for (uint32_t ltl : {17u, 18u, 19u, 20u, 49u, 50u, 51u}) set_counters(ltl, counters{});
    // Start-up traffic is run to its end before the records are dropped; in the other order it
    // would count towards the test.
    pump(kRounds);
    agent_env::drop_sent();
    agent_env::clear_records();
    agent_env::clear_answers();
}

void Stats::TearDown()
{
    agent_env::clear_answers();
    // Members are detached before their channel is dismantled, the reverse of how make_channel()
    // builds it. The entry is released last, once its record, sub-group counts and port are gone.
    for (uint32_t m : members_) {
        dp_set32(127, m, 0);
        dp_set32(123, m, 0);
    }
    for (uint32_t pc : channels_) {
        uint32_t entry = pc - KR_LTL_PC_FIRST;
        uint8_t none[1280] = {};
        kr_dpa_call_indirect1(121, entry, 2, none, sizeof none, nullptr);
        for (uint32_t sg = 0; sg < 32; sg++) {
            uint8_t r[8];
            kr_put_le32(r, sg);
            kr_put_le32(r + 4, 0);
            kr_dpa_call_indirect1(135, entry, 2, r, sizeof r, nullptr);
        }
        kr_dpa_call_indirect1(95, pc, 2, nullptr, 0, nullptr);
        dp_set32(254, entry, KR_PC_CHANNEL_FREE);
    }
    channels_.clear();
    members_.clear();
    kr_hr.reconnect = 0;
    kr_rix_rt_info.cache_on = 1;
    kr_port_agent_exit();
    kr_dov_api_exit();
    agent_env::release_agent();
}

std::optional<bytes> Stats::ask(uint32_t opcode, const bytes &payload)
{
    uint32_t token = ++next_token;
    // Noted before sending, so that only messages arriving from here on are searched for the
    // answer.
    size_t seen = agent_env::received_count(agent_env::kA);
    agent_env::send_from(agent_env::kA, 100, opcode, payload, token);
    pump(kRounds);
    dispatch();
    pump(kRounds);
    if (const bytes *answer = agent_env::answer_to(agent_env::kA, seen, opcode, token)) return *answer;
    // No answer is kept apart from an answer with an empty payload, which comes back as an empty
    // vector.
    return std::nullopt;
}

void Stats::set_counters(uint32_t ltl, const counters &c)
{
    uint8_t rec[KR_PORT_COUNTERS_LEN];
    for (uint32_t i = 0; i < c.size(); i++) kr_put_le64(rec + 8 * i, c[i]);
    // Both operations get the same full record: 136 stores the counters and 315 the rates. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(kr_dpa_call_indirect1(136, ltl, 2, rec, sizeof rec, nullptr), 0) << "counters of " << ltl;
    ASSERT_EQ(kr_dpa_call_indirect1(315, ltl, 2, rec, sizeof rec, nullptr), 0) << "rates of " << ltl;
}

counters Stats::get_counters(uint32_t ltl)
{
    uint8_t rec[KR_PORT_COUNTERS_LEN] = {};
    EXPECT_EQ(kr_dpa_call_indirect1(45, ltl, 1, rec, sizeof rec, nullptr), 0) << "counters of " << ltl;
    counters c{};
    for (uint32_t i = 0; i < c.size(); i++) c[i] = kr_get_le64(rec + 8 * i);
    return c;
}

uint32_t Stats::make_channel(uint32_t channel, uint32_t ifindex, const std::vector<std::vector<uint32_t>> &sub_groups)
{
    uint32_t pc = dp_read32(253, channel);
    EXPECT_TRUE(kr_ltl_is_pc(pc)) << "no free channel entry";
    if (!kr_ltl_is_pc(pc)) return 0;
    uint32_t entry = pc - KR_LTL_PC_FIRST;
    EXPECT_EQ(dp_set32(94, pc, 3), 0) << "channel port " << pc;
    // Noted as soon as the port exists, so it is taken down even if a later step fails.
    channels_.push_back(pc);
    EXPECT_EQ(dp_set32(28, pc, ifindex), 0);
    // The link is made in both directions: the port learns its entry, then the entry its port.
    EXPECT_EQ(dp_set32(123, pc, entry), 0);
    EXPECT_EQ(dp_set32(125, entry, pc), 0);
    uint8_t rec[1280] = {};
    for (uint32_t sg = 0; sg < sub_groups.size(); sg++)
        for (uint32_t k = 0; k < sub_groups[sg].size(); k++) {
            uint32_t m = sub_groups[sg][k];
            // Each sub-group owns eight 4-byte slots from 0x80 on. With {{17}, {18}}, 17 goes to
            // 0x80 and 18 to 0xA0. A sub-group may hold at most eight members, as a ninth would
            // land in the slots of the next.
            kr_put_le32(rec + 0x80 + 4 * (8 * sg + k), m);
            EXPECT_EQ(dp_set32(127, m, pc), 0) << "member " << m;
            EXPECT_EQ(dp_set32(123, m, entry), 0);
            members_.push_back(m);
        }
    EXPECT_EQ(kr_dpa_call_indirect1(121, entry, 2, rec, sizeof rec, nullptr), 0);
    for (uint32_t sg = 0; sg < sub_groups.size(); sg++) {
        uint8_t r[8];
        kr_put_le32(r, sg);
        kr_put_le32(r + 4, (uint32_t)sub_groups[sg].size());
        EXPECT_EQ(kr_dpa_call_indirect1(135, entry, 2, r, sizeof r, nullptr), 0);
    }
    return pc;
}

void Stats::attach_record(uint32_t lveth, uint32_t veth)
{
    kr_attach_info *r = kr_create_attach_info(lveth, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kr_add_attach_info(r), 0);
    r->veth_ifindex = veth;
    dov_att_info &s = r->slots[0];
    // Peer A sends the requests, so the attached slot has to carry its MAC.
    memcpy(s.dov_mac, agent_env::kA.data(), 6);
    s.in_use = 1;
    s.current_state = KR_ATT_CS_ATTACHED;
    s.attach = r;
    s.cookie = r->cookie;
}

}  // namespace ps_test
