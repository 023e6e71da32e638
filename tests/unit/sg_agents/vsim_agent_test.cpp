// The virtual-zone agent against a running host's data path: zones from
// supervisors A (which configures) and B (whose zones are only stored), by
// MTS message and inside a download of user 8, what the data path and the
// senders' zone rows hold, and the agent's other requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_env.h"
#include "bitset.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krbmp_template.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krpdlagent.h"
#include "krportagent.h"
#include "krtbl_caches.h"
#include "krvsimagent.h"
#include "sup_wqs_vsim.h"

namespace {

using agent_env::bytes;
using agent_env::kA;
using agent_env::kB;
using agent_env::mac6;
namespace sv = sup_wqs_vsim;

::testing::Environment *const the_host = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "vsimagent";
    c.uplinks = 1;
    c.vnics = 4;
    c.handlers = true;
    c.args = {"--virtual-clock"};
    return c;
}());

// Tests use kRemote + 1 as well, so neither value may match a port of this host, or entries meant
// as remote would be programmed.
constexpr uint32_t kRemote = 0x1a7f0001;   // an interface of another host

// Fixture that starts the agent for each test on one host that stays up for the whole program. A
// test calls add or deliver to pass a supervisor's message straight to a handler, then compares
// three places: the calls recorded on the way to the data path (sent_zone), the sender's cached
// row (cached) and the data path's own reading (zone_of). Zones outlast a test, so SetUp and
// TearDown both clear them from the data path.
class VsimAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open());
        agent_env::record_agent();
        kr_debug_print_krvsimagent = 0xFF;
        ASSERT_EQ(kr_pdl_agent_init(), 0);
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        kr_dov_cache_control(1);
        agent_env::supervisors(4, 4, &a_, &b_);
        // Makes A the configuring supervisor by its six-byte MAC. B's zones go through the same
        // handler but stop at B's cache, as the tests below check.
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
        kr_rix_rt_info.cache_on = 1;
        ASSERT_EQ(kr_vsim_agent_init(), 0);
        for (uint32_t i = 0; i < 4; i++) {
            if_[i] = agent_env::lveth_ifindex(i);
            ltl_[i] = kr_ifindex_to_lltl(if_[i]);
            ASSERT_NE(ltl_[i], 0u);
        }
        // The data path keeps zones across tests, so they are removed here, once the agent is up.
        // Dropping sent messages and records comes last, so that the counts in a test start at
        // zero.
        agent_env::dp(KR_OP_VSIM_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0);
        agent_env::drop_sent();
        agent_env::clear_records();
    }
    void TearDown() override
    {
        kr_vsim_agent_exit();
        agent_env::dp(KR_OP_VSIM_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0);
        agent_env::clear_answers();
        kr_rix_rt_info.cache_on = 0;
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_dov_cache_control(1);
        kr_rix_api_exit();
        kr_dov_api_exit();
        kr_pdl_agent_exit();
        agent_env::release_agent();
        kr_debug_print_krvsimagent = KR_DEBUG_DEFAULT;
    }
    // Runs 'handler' on what 'sup' sent: its result, and what 'sup' received back.
    int deliver(const mac6 &sup, uint32_t opcode, const bytes &payload,
                int (*handler)(mts_msg_t *, uint32_t, uint8_t *, uint32_t), std::vector<bytes> *answers = nullptr)
    {
        // Throws away what the supervisor had already received, so that the answers hold just what
        // this handler call produced.
        agent_env::take(sup);
        agent_env::send_from(sup, 1300, opcode, payload, 0x99);
        agent_env::drain_agent();
        kr_upacket_t *pak = agent_env::next_received();
        EXPECT_NE(pak, nullptr);
        if (pak == nullptr) return -100;
        mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
        const int rc = handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
        // The handler's payload pointer comes from h, so the packet is dropped only after the
        // handler has returned.
        mts_drop(0, &h);
        std::vector<bytes> got;
        for (const auto &m : agent_env::take(sup)) got.push_back(m.payload);
        if (answers != nullptr) *answers = got;
        return rc;
    }
    int add(const mac6 &sup, const sv::zone &z, std::vector<bytes> *answers = nullptr)
    {
        return deliver(sup, sv::OPC_ZONE_ADD, sv::zone_add(z), kr_vsim_add_vzone, answers);
    }
    static sv::zone zone(uint16_t id, std::vector<sv::intf> intfs)
    {
        sv::zone z;
        z.id = id;
        z.enabled = 1;
        z.default_action = 1;
        z.intfs = std::move(intfs);
        return z;
    }
    // The zone row slot of 'id' in 'who's cache, or null.
    static const kr_vsim_zone_t *cached(dov_info *who, uint16_t id)
    {
        // Returns a pointer into the live cache, not a copy. Deletes are checked with a new
        // lookup, because the row's zone_id is what tells whether the slot still holds the zone.
        for (const kr_vsim_zone_t &z : who->cache.vsim_cfg)
            if (z.zone_id == id) return &z;
        return nullptr;
    }
    // The one op 338 record sent since the records were cleared.
    static bytes sent_zone()
    {
        const auto calls = agent_env::calls_of(KR_OP_VSIM_INSERT_VZONE_ENTRY);
        // This expectation does not stop the helper, so with no call it returns a zeroed record of
        // full size and the fixed offsets read by the tests stay in range.
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? bytes(KR_VSIM_VZONE_REC_SIZE, 0) : calls[0].sent;
    }
    // The zone of a port as the data path reads it back (op 375): zone id, inside, outside.
    static std::vector<uint32_t> zone_of(uint32_t ltl)
    {
        // Op 375 fills three little-endian 32-bit words. If the call fails the vector is empty,
        // which differs from an expected triple and lets a caller tell a refusal from zone 0.
        uint8_t out[12] = {};
        if (agent_env::dp(KR_OP_VSIM_GET_QBM_INFO, ltl, KR_DPA_COPY_OUT, out, sizeof out) != 0) return {};
        return {kr_get_le32(out), kr_get_le32(out + 4), kr_get_le32(out + 8)};
    }

    dov_info *a_ = nullptr, *b_ = nullptr;
    uint32_t if_[4] = {}, ltl_[4] = {};
};

TEST_F(VsimAgent, AZoneIsCachedAndProgrammedWithItsPorts)
{
    // Four entries go in but three ports come out: the remote member is left out of the record, so
    // the member count is 1 and slot 0 holds if_[2]'s LTL.
    ASSERT_EQ(add(kA, zone(5, {{if_[0], sv::INSIDE, 1}, {if_[1], sv::OUTSIDE, 1}, {if_[2], sv::MEMBER, 1},
                               {kRemote, sv::MEMBER, 2}})),
              0);
    const bytes rec = sent_zone();
    ASSERT_EQ(rec.size(), KR_VSIM_VZONE_REC_SIZE);
    EXPECT_EQ(kr_get_le16(&rec[KR_VZR_ZONE_ID]), 5);
    EXPECT_EQ(kr_get_le32(&rec[KR_VZR_INSIDE]), ltl_[0]);
    EXPECT_EQ(kr_get_le32(&rec[KR_VZR_OUTSIDE]), ltl_[1]);
    EXPECT_EQ(rec[KR_VZR_COUNT], 1);
    EXPECT_EQ(kr_get_le32(&rec[KR_VZR_MEMBERS]), ltl_[2]);
    EXPECT_EQ(kr_get_le32(&rec[2064]), if_[2]) << "the member's interface index";
    // Statuses are four bytes apart from offset 1040, so this reads slot 1, the first one after
    // the single member in slot 0.
    EXPECT_EQ(kr_get_le32(&rec[1040 + 4]), 1u) << "unused member slots keep status 1";
    const kr_vsim_zone_t *c = cached(a_, 5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->inside_ltl, ltl_[0]);
    // The cached bitmap starts at LTL 16: a member's bit is its LTL minus 16, so LTL 17 is bit 1.
    EXPECT_NE(bitset_is_bit_set(kr_bmp_one(&c->members), int(ltl_[2] - 16)), 0);
    EXPECT_EQ(zone_of(ltl_[2]), (std::vector<uint32_t>{5, ltl_[0], ltl_[1]}));
}

TEST_F(VsimAgent, AllRemoteZonesAndTheStoredOnlyAnswer)
{
    // All on other hosts: programmed without ports (the data path's answer is the result).
    const int rc = add(kA, zone(6, {{kRemote, sv::INSIDE, 2}, {kRemote + 1, sv::MEMBER, 2}}));
    const bytes rec = sent_zone();
    // The expected result is taken from the recorded status, so the test holds whether the data
    // path accepts or refuses a zone without ports, and fails if the agent reports something else.
    EXPECT_EQ(rc, agent_env::calls_of(KR_OP_VSIM_INSERT_VZONE_ENTRY).at(0).status == 0 ? 0 : -1);
    EXPECT_EQ(kr_get_le32(&rec[KR_VZR_INSIDE]), 0u);
    EXPECT_EQ(rec[KR_VZR_COUNT], 0);

    // B's zones are only stored: none sends no answer.
    agent_env::clear_records();
    std::vector<bytes> answers;
    ASSERT_EQ(add(kB, zone(6, {{kRemote, sv::INSIDE, 2}}), &answers), 0);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(agent_env::count_calls(KR_OP_VSIM_INSERT_VZONE_ENTRY), 0u);

    // Two insides, the second wins; the first keeps its status; a remote
    // entry not marked 2 does not get past the answer's room.
    ASSERT_EQ(add(kB, zone(7, {{if_[0], sv::INSIDE, 9}, {if_[1], sv::INSIDE, 9}, {kRemote, sv::MEMBER, 7},
                               {if_[2], sv::MEMBER, 9}}),
                  &answers),
              0);
    ASSERT_EQ(answers.size(), 1u);
    sv::zone back;
    ASSERT_TRUE(sv::parse_zone(answers[0], &back));
    EXPECT_EQ(back.id, 7);
    EXPECT_EQ(back.unused8, 0u);
    // Four entries were sent and three come back. if_[0] keeps 9, if_[1] gets 0 as the inside port
    // that counts, and the remote entry with status 7 takes the third place, so if_[2] is not in
    // the answer.
    ASSERT_EQ(back.intfs.size(), 3u);
    EXPECT_EQ(back.intfs[0], (sv::intf{if_[0], sv::INSIDE, 9}));
    EXPECT_EQ(back.intfs[1], (sv::intf{if_[1], sv::INSIDE, 0}));
    EXPECT_EQ(back.intfs[2], (sv::intf{kRemote, sv::MEMBER, 7}));
    const kr_vsim_zone_t *c = cached(b_, 7);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->inside_ltl, ltl_[1]);
}

TEST_F(VsimAgent, BadInterfacesRejectTheZoneBeforeTheCache)
{
    struct Case {
        const char *name;
        std::vector<sv::intf> intfs;
        int result;
    } cases[] = {
        {"an unknown type on a local interface", {{if_[0], 5, 1}}, -1},
        {"an unknown type on a remote one is only counted", {{kRemote, 5, 2}, {if_[0], sv::INSIDE, 1}}, 0},
    };
    uint16_t id = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        EXPECT_EQ(add(kA, zone(id, c.intfs)), c.result);
        EXPECT_EQ(cached(a_, id) != nullptr, c.result == 0);
        EXPECT_EQ(agent_env::count_calls(KR_OP_VSIM_INSERT_VZONE_ENTRY), c.result == 0 ? 1u : 0u);
        id++;
    }
    // 256 members do not fit the record's one-byte count.
    std::vector<sv::intf> many;
    // 255 is the largest count one byte holds, so 256 is one too many. The four ports repeat, and
    // each repeat counts as a member.
    for (uint32_t i = 0; i < 256; i++) many.push_back({if_[i % 4], sv::MEMBER, 1});
    agent_env::clear_records();
    EXPECT_EQ(add(kA, zone(30, many)), -1);
    EXPECT_EQ(cached(a_, 30), nullptr);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VSIM_INSERT_VZONE_ENTRY), 0u);
    // A count past the entries, a short payload: refused, no answer.
    sv::zone lie = zone(31, {{if_[0], sv::INSIDE, 1}});
    lie.count = 40;
    EXPECT_EQ(deliver(kA, sv::OPC_ZONE_ADD, sv::zone_add(lie), kr_vsim_add_vzone), -1);
    const bytes full = sv::zone_add(zone(32, {{if_[0], sv::INSIDE, 1}}));
    EXPECT_EQ(deliver(kA, sv::OPC_ZONE_ADD, bytes(full.begin(), full.begin() + 12), kr_vsim_add_vzone), -1);
    EXPECT_EQ(deliver(kA, sv::OPC_ZONE_ADD, bytes(full.begin(), full.end() - 3), kr_vsim_add_vzone), -1);
    // Records were last cleared before the 256-member zone, so this zero covers that zone and the
    // three malformed payloads.
    EXPECT_EQ(agent_env::count_calls(KR_OP_VSIM_INSERT_VZONE_ENTRY), 0u);
}

TEST_F(VsimAgent, MemberBitsOfTheCachedValue)
{
    // An LTL's bit is the LTL minus 16: 17 gives bit 1 and 527 gives bit 511, while 528 would give
    // 512 and is accepted without a bit. LTLs 6 and 568 are also accepted without one; 16 and 569
    // are refused.
    struct Case {
        uint32_t ltl;
        int result;
        int bit;   // -1: none
    } cases[] = {{16, -1, -1}, {6, 0, -1}, {528, 0, -1}, {527, 0, 511}, {17, 0, 1}, {568, 0, -1}, {569, -1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ltl);
        kr_vsim_dpa_vzone_t rec;
        kr_vsim_dpa_vzone_init(&rec);
        rec.vzone_id = 3;
        rec.num_member_ltls = 1;
        rec.member_ltl[0] = c.ltl;
        // v starts uninitialised, so the bit counts below hold only if kr_prepare_vsim_update_cfg
        // writes the whole bitmap. After a refusal v is not read, hence the continue.
        kr_vsim_zone_t v;
        EXPECT_EQ(kr_prepare_vsim_update_cfg(&v, &rec), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(bitset_bitcount(kr_bmp_one(&v.members)), c.bit < 0 ? 0 : 1);
        if (c.bit >= 0) {
            EXPECT_NE(bitset_is_bit_set(kr_bmp_one(&v.members), c.bit), 0);
        }
    }
}

TEST_F(VsimAgent, DeletesAreRecordedAndOnlyTheConfiguringSupervisorsApplied)
{
    ASSERT_EQ(add(kA, zone(9, {{if_[0], sv::INSIDE, 1}, {if_[1], sv::OUTSIDE, 1}, {if_[3], sv::MEMBER, 1}})), 0);
    ASSERT_EQ(add(kB, zone(9, {{if_[0], sv::INSIDE, 1}})), 0);
    ASSERT_NE(cached(b_, 9), nullptr);
    // B's delete: its own row forgets the zone, the data path keeps it, status 1.
    agent_env::clear_records();
    std::vector<bytes> answers;
    ASSERT_EQ(deliver(kB, sv::OPC_ZONE_DEL, sv::zone_delete(9), kr_vsim_delete_vzone, &answers), 0);
    uint16_t id = 0;
    uint32_t status = 0;
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(sv::parse_zone_delete(answers[0], &id, &status));
    EXPECT_EQ(id, 9);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VSIM_DELETE_VZONE_ENTRY), 0u);
    EXPECT_EQ(cached(b_, 9), nullptr);
    EXPECT_NE(cached(a_, 9), nullptr);
    EXPECT_EQ(zone_of(ltl_[3])[0], 9u);
    // A's delete: recorded in A's row, then op 340.
    ASSERT_EQ(deliver(kA, sv::OPC_ZONE_DEL, sv::zone_delete(9), kr_vsim_delete_vzone, &answers), 0);
    ASSERT_TRUE(sv::parse_zone_delete(answers.at(0), &id, &status));
    EXPECT_EQ(status, 0u);
    // Records were not cleared after B's delete, so a count of one also shows that B's request
    // sent no op 340.
    const auto del = agent_env::calls_of(KR_OP_VSIM_DELETE_VZONE_ENTRY);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].sent, (bytes{9, 0}));
    EXPECT_EQ(cached(a_, 9), nullptr);
    // After the delete the read may fail or report another zone; an empty result is mapped to 0 so
    // that both pass.
    EXPECT_NE(zone_of(ltl_[3]).empty() ? 0u : zone_of(ltl_[3])[0], 9u);
    // A zone nobody knows: answered like any other.
    ASSERT_EQ(deliver(kA, sv::OPC_ZONE_DEL, sv::zone_delete(200), kr_vsim_delete_vzone, &answers), 0);
    ASSERT_TRUE(sv::parse_zone_delete(answers.at(0), &id, &status));
    EXPECT_EQ(id, 200);
    // Short or misdirected: no answer.
    const bytes d = sv::zone_delete(9);
    EXPECT_EQ(deliver(kA, sv::OPC_ZONE_DEL, bytes(d.begin(), d.begin() + 5), kr_vsim_delete_vzone, &answers), -1);
    EXPECT_TRUE(answers.empty());
}

TEST_F(VsimAgent, ModifyCleanupAndChannelRemoval)
{
    ASSERT_EQ(add(kA, zone(11, {{if_[0], sv::INSIDE, 1}, {if_[1], sv::OUTSIDE, 1}, {if_[2], sv::MEMBER, 1}})), 0);
    agent_env::clear_records();
    std::vector<bytes> answers;
    // Modify is accepted with result 0, but the empty interface list causes neither an answer nor
    // a data path call, and the zone stays as it was added.
    EXPECT_EQ(deliver(kA, sv::OPC_ZONE_MOD, sv::zone_add(zone(11, {})), kr_vsim_modify_vzone, &answers), 0);
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(agent_env::calls().empty());

    // The zone's two service ports join a multi-destination list once, whichever members name it.
    agent_env::status_of()[KR_OP_PIXM_LIST_ADD_LLTL] = 0;
    // Indexes are passed in network byte order. if_[2] is a member of zone 11 and is listed twice,
    // yet the zone's inside and outside ports are each added once, inside first; kRemote adds
    // nothing.
    const uint32_t listed[] = {htonl(if_[2]), htonl(kRemote), htonl(if_[2])};
    kr_vsimagent_add_ltl(600, listed, 3);
    const auto adds = agent_env::calls_of(KR_OP_PIXM_LIST_ADD_LLTL);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].arg, 600u);
    EXPECT_EQ(kr_get_le32(adds[0].sent.data()), ltl_[0]);
    EXPECT_EQ(kr_get_le32(adds[1].sent.data()), ltl_[1]);
    agent_env::clear_answers();
    agent_env::clear_records();

    // Argument 0 leaves the data path alone, argument 1 sends the cleanup op. The cache keeps the
    // zone in both cases.
    kr_vsim_cleanup(0);
    EXPECT_TRUE(agent_env::calls().empty());
    EXPECT_EQ(zone_of(ltl_[2])[0], 11u);
    kr_vsim_cleanup(1);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VSIM_CLEANUP), 1u);
    const std::vector<uint32_t> after = zone_of(ltl_[2]);
    EXPECT_TRUE(after.empty() || after[0] == 0) << "the data path forgot the zone";
    EXPECT_NE(cached(a_, 11), nullptr) << "the cache did not";

    agent_env::clear_records();
    kr_vsimagent_remove_pc(561);
    const auto pc = agent_env::calls_of(KR_OP_VSIM_REMOVE_PC);
    ASSERT_EQ(pc.size(), 1u);
    // 561 is 0x231, sent as a 32-bit little-endian value: 0x31, 0x02, 0, 0.
    EXPECT_EQ(pc[0].sent, (bytes{0x31, 0x02, 0, 0}));
}

TEST_F(VsimAgent, AZoneInsideAUser8DownloadIsHandledAsTheMessage)
{
    sup_pdl::driver::link l;
    // Runs one download message through kr_pdl_handler. deliver would not do here, because it
    // takes kA's answers itself and the driver must find them through answer. ASSERT_NE leaves
    // just this lambda, not the test.
    l.send = [](uint32_t opc, const bytes &payload) {
        agent_env::send_from(kA, 1300, opc, payload, 0x5d1);
        agent_env::drain_agent();
        kr_upacket_t *pak = agent_env::next_received();
        ASSERT_NE(pak, nullptr);
        mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
        kr_pdl_handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
        mts_drop(0, &h);
    };
    l.answer = [](uint32_t opc) -> std::optional<bytes> {
        // Takes only messages of the opcode asked for and returns the newest; nullopt tells the
        // driver that no answer came.
        auto got = agent_env::take(kA, opc);
        if (got.empty()) return std::nullopt;
        return got.back().payload;
    };
    sup_pdl::driver d(l, sv::kZoneUser, 16, 40);
    auto r = sv::zone_download(d, zone(12, {{if_[0], sv::INSIDE, 1}, {if_[1], sv::OUTSIDE, 1}, {if_[3], sv::MEMBER, 1}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, 38u) << "program ok";
    const bytes rec = sent_zone();
    EXPECT_EQ(kr_get_le16(&rec[KR_VZR_ZONE_ID]), 12);
    EXPECT_NE(cached(a_, 12), nullptr);
    EXPECT_EQ(zone_of(ltl_[3]), (std::vector<uint32_t>{12, ltl_[0], ltl_[1]}));
}

}  // namespace
