// Per-VLAN forwarding states sent by the supervisor peer (148491, 148510):
// the membership each port mode gets, what is recorded, what reaches the
// data path, and the answers.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>

#include "cbl_env.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krdov_cache.h"
#include "krheap.h"
#include "krintf_cache.h"
#include "krportagent.h"
#include "krportvlan_cache.h"
#include "sup_msgs_agents.h"

namespace {

using namespace cbl_test;

constexpr uint32_t kAccess = 0, kTrunk = 1, kPvlanHost = 3;
constexpr uint32_t kChannel = 7;
constexpr uint32_t kPc = 561;             // the channel's LTL once claimed (first free entry)
constexpr uint32_t kMbrOld = 19, kMbrNew = 20;
constexpr uint32_t kSwbd = 5000;          // a segment's bridge domain, beyond the VLANs
constexpr uint32_t kPrimary = 30, kSecondary = 31;

// A list entry as the supervisor means it: the VLANs it names and which of
// them forward (the peer's builder carries the two as TLVs 5 and 6).
struct list_entry {
    uint32_t if_index;
    std::vector<uint16_t> vlans, forwarding;
};
bytes cbl_req(uint32_t token, const std::vector<sup_peer::cbl_solo> &solo, const std::vector<list_entry> &list = {})
{
    std::vector<sup_peer::cbl_list> l;
    for (const list_entry &e : list) l.push_back({e.if_index, e.vlans, e.forwarding});
    return sup_peer::build_cbl_req(token, solo, l);
}

void put_cbl(uint32_t ltl, uint32_t vlan, uint8_t state)
{
    uint8_t rec[6] = {};
    kr_put_le16(rec, (uint16_t)vlan);
    rec[2] = state;
    ASSERT_EQ(dp(74, ltl, 2, rec, 6), 0) << "state of " << vlan << " on " << ltl;
}

void trunk(uint32_t ltl, uint32_t vlan, bool in)
{
    if (trunk_has(ltl, vlan) != in) dp_u32_in(in ? 97 : 98, ltl, vlan);
    ASSERT_EQ(trunk_has(ltl, vlan), in) << "trunk VLAN " << vlan << " of " << ltl;
}

// The VLANs of the data-path calls 'op' on 'arg'.
std::vector<uint32_t> values(uint32_t op, uint32_t arg)
{
    std::vector<uint32_t> out;
    for (const dp_call &c : calls_of(op))
        if (c.arg == arg && c.sent.size() >= 4) out.push_back(kr_get_le32(c.sent.data()));
    return out;
}

// The states and flags op 74 wrote on 'ltl'.
std::vector<std::pair<uint32_t, uint32_t>> writes(uint32_t ltl)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const dp_call &c : calls_of(74))
        if (c.arg == ltl && c.sent.size() == 6) out.push_back({c.sent[2], kr_get_le16(c.sent.data() + 4)});
    return out;
}

bool cached_bit(dov_info *sup, uint32_t ltl, uint32_t sub_type, int bit)
{
    if (sup == nullptr || sup->cache.intf[ltl] == nullptr) return false;
    kr_bmp_cache_t *pair = kr_get_port_vlan_cache_node(sup->cache.intf[ltl], sub_type);
    return pair != nullptr && pair->cached != nullptr && bmp4096_is_bit_set(pair->cached, bit) != 0;
}

class Cbl : public Env {
protected:
    static inline uint32_t hw10 = 0, hw20 = 0, hw_primary = 0, hw_swbd = 0;

    void SetUp() override
    {
        Env::SetUp();
        supervisors(KR_DOV_STATE_MODINS_END, 0);
        world();
        cache_channel(kChannel, kPc, {kMbrOld, kMbrNew});
        // Every case starts from: uplinks 17 and 18 trunks without VLAN 20,
        // VLAN 10 forwarding on 17; vnic 49 access, vnic 50 private-VLAN
        // host outside the primary's domain; the channel a trunk whose
        // member 19 forwards VLAN 10 and member 20 does not.
        for (uint32_t ltl : {17u, 18u, kPc, kMbrOld, kMbrNew}) set_mode(ltl, kTrunk);
        trunk(17, 10, true);
        put_cbl(17, 10, 1);
        for (uint32_t ltl : {17u, 18u, kPc, kMbrOld, kMbrNew}) {
            trunk(ltl, 20, false);
            put_cbl(ltl, 20, 0);
        }
        trunk(kMbrOld, 10, true);
        put_cbl(kMbrOld, 10, 1);
        trunk(kMbrNew, 10, false);
        put_cbl(kMbrNew, 10, 0);
        trunk(kPc, 10, false);
        put_cbl(kPc, 10, 0);
        // Their single state is that of their native VLAN.
        set_mode(49, kAccess);
        dp_u32_in(7, hw_swbd, 49);
        set_mode(50, kPvlanHost);
        ASSERT_EQ(dp_u32_in(43, 50, kSecondary), 0);
        dp_u32_in(7, hw_primary, 50);
        put_cbl(50, kSecondary, 0);
        calls().clear();
        log_lines().clear();
        take(kA);
    }

    // Bridge domains, the private-VLAN pair and the port channel, once per program.
    void world()
    {
        static bool made = false;
        if (made) return;
        made = true;
        hw10 = make_bd(10);
        hw20 = make_bd(20);
        hw_primary = make_bd(kPrimary);
        make_bd(kSecondary);
        hw_swbd = make_bd(0, kSwbd);
        uint8_t pv[8] = {};
        kr_put_le16(pv, kPrimary);
        kr_put_le16(pv + 2, kSecondary);
        kr_put_le32(pv + 4, 5);
        ASSERT_EQ(dp(149, 0, 2, pv, 8), 0);
        ASSERT_EQ(dp(360, 0, 2, pv, 8), 0);
        kr_put_le16(pv, kPrimary);
        kr_put_le16(pv + 2, kPrimary);
        kr_put_le32(pv + 4, 1);
        ASSERT_EQ(dp(149, 0, 2, pv, 8), 0);

        ASSERT_EQ(make_channel(kChannel, {kMbrOld, kMbrNew}), kPc);
    }

    // Sends one message and checks its one answer: status and the echoed token.
    void send(uint32_t opcode, const bytes &req, uint32_t token, uint32_t want_status = 0)
    {
        request(kA, opcode, req);
        auto got = take(kA, opcode);
        ASSERT_EQ(got.size(), 1u) << "one answer";
        uint32_t status = 0xFFFFFFFF, tok = 0;
        ASSERT_TRUE(sup_peer::parse_status_token(got[0].payload, &status, &tok));
        EXPECT_EQ(status, want_status);
        if (want_status == 0) {
            EXPECT_EQ(tok, token) << "token echoed";
        }
    }
};

// One change per case through 148491 (148510 where it is the mapping's flag),
// and what it made of the port's membership and state.
TEST_F(Cbl, EachPortModeTurnsAStateIntoItsMembership)
{
    struct Case {
        const char *name;
        uint32_t opcode;
        uint32_t if_index;
        uint16_t vlan;
        uint8_t state;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a trunk already forwarding the VLAN adds nothing, still writes the state", MTS_OPC_PIXM_SET_CBL,
         uplink_if(17), 10, 1,
         [] {
             EXPECT_TRUE(values(97, 17).empty());
             EXPECT_EQ(writes(17), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));
             EXPECT_EQ(cbl_of(17, 10), 1);
         }},
        {"a trunk newly forwarding gets the VLAN", MTS_OPC_PIXM_SET_CBL, uplink_if(18), 20, 1,
         [] {
             EXPECT_EQ(values(97, 18), std::vector<uint32_t>{20});
             EXPECT_TRUE(trunk_has(18, 20));
             EXPECT_EQ(cbl_of(18, 20), 1);
         }},
        {"a trunk blocking a forwarding VLAN loses it", MTS_OPC_PIXM_SET_CBL, uplink_if(17), 10, 0,
         [] {
             EXPECT_EQ(values(98, 17), std::vector<uint32_t>{10});
             EXPECT_FALSE(trunk_has(17, 10));
             EXPECT_EQ(cbl_of(17, 10), 0);
         }},
        {"an access port joins the domain of a bridge-domain number past the VLANs", MTS_OPC_PIXM_SET_CBL,
         lveth_if(0), kSwbd, 1,
         [this] {
             ASSERT_EQ(calls_of(623).size(), 1u);
             EXPECT_EQ(kr_get_le32(calls_of(623)[0].sent.data() + 32), kSwbd);
             EXPECT_EQ(values(6, hw_swbd), std::vector<uint32_t>{49});
             auto p = bd_ports(hw_swbd);
             EXPECT_NE(std::find(p.begin(), p.end(), 49u), p.end());
             EXPECT_TRUE(cached_bit(a, 49, 11, 4040)) << "cached as bit 4040";
         }},
        {"a private-VLAN host port's secondary VLAN joins the primary's domain", MTS_OPC_PIXM_SET_CBL,
         lveth_if(1), kSecondary, 1,
         [this] {
             ASSERT_EQ(calls_of(621).size(), 1u);
             EXPECT_EQ(kr_get_le16(calls_of(621)[0].sent.data() + 4), kPrimary);
             EXPECT_EQ(values(6, hw_primary), std::vector<uint32_t>{50});
             auto p = bd_ports(hw_primary);
             EXPECT_NE(std::find(p.begin(), p.end(), 50u), p.end());
             EXPECT_TRUE(cached_bit(a, 50, 12, kSecondary)) << "a private-VLAN port's list";
         }},
        {"a port channel's members each follow their own old state", MTS_OPC_PIXM_SET_CBL, pc_if(kChannel), 10, 1,
         [] {
             EXPECT_EQ(values(97, kPc), std::vector<uint32_t>{10});
             EXPECT_TRUE(values(97, kMbrOld).empty()) << "already forwarding";
             EXPECT_EQ(values(97, kMbrNew), std::vector<uint32_t>{10});
             for (uint32_t l : {kPc, kMbrOld, kMbrNew}) EXPECT_EQ(cbl_of(l, 10), 1) << l;
             EXPECT_TRUE(trunk_has(kMbrNew, 10));
         }},
        {"the private-VLAN flag: no trunk VLAN on the channel nor its members", MTS_OPC_PVLAN_TRUNK_MAPPING,
         pc_if(kChannel), 20, 1,
         [this] {
             EXPECT_TRUE(calls_of(97).empty());
             EXPECT_TRUE(calls_of(98).empty());
             for (uint32_t l : {kPc, kMbrOld, kMbrNew})
                 EXPECT_EQ(writes(l), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}})) << l;
             EXPECT_TRUE(cached_bit(a, kPc, 12, 20)) << "recorded in the private-VLAN list";
         }},
        {"an interface without LTL is skipped", MTS_OPC_PIXM_SET_CBL, uplink_if(17) + 0x10000000, 10, 0,
         [] {
             EXPECT_TRUE(calls_of(74).empty());
             EXPECT_EQ(cbl_of(17, 10), 1);
         }},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        // The data path keeps an access port's one state under its native
        // VLAN, never under a bridge-domain number: the test keeps it.
        answer_on()[{96, 49}] = 0;
        answer_on()[{74, 49}] = 0;
        send(c.opcode, cbl_req(0x77, {{c.if_index, c.vlan, c.state}}), 0x77);
        c.check();
    }
}

// The agent's own ports below the uplinks (the in-band agent's call, with no
// message): the state is written, no bridge domain is touched.
TEST_F(Cbl, APortBelowTheUplinksGetsItsStateWithoutABridgeDomain)
{
    const uint32_t ltl = 5;
    uint8_t mode[4] = {};
    ASSERT_EQ(dp(31, ltl, 1, mode, 4), 0) << "the in-band port-security LTL exists";
    set_mode(ltl, kAccess);
    ASSERT_EQ(dp_u32_in(43, ltl, 10), 0);
    put_cbl(ltl, 10, 0);
    calls().clear();
    EXPECT_EQ(kr_pixm_set_cbl_state(nullptr, ltl, 10, 1, 0), 0);
    EXPECT_EQ(calls_of(623).size(), 1u);
    EXPECT_TRUE(calls_of(6).empty());
    EXPECT_TRUE(calls_of(7).empty());
    EXPECT_EQ(writes(ltl), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));
    EXPECT_EQ(cbl_of(ltl, 10), 1);
    EXPECT_EQ(a->cache.intf[ltl], nullptr) << "nothing recorded without a message";
}

// A supervisor that may not configure now: recorded, nothing in the data path.
TEST_F(Cbl, AStoredOnlyChangeReachesNeitherMembershipNorState)
{
    supervisors(0, KR_DOV_STATE_MODINS_END);   // B joins A: neither is master
    calls().clear();
    request(kB, MTS_OPC_PIXM_SET_CBL, cbl_req(0x12, {{uplink_if(18), 20, 1}}, {{uplink_if(18), {20}, {20}}}));
    uint32_t status = 1, tok = 0;
    auto got = take(kB, MTS_OPC_PIXM_SET_CBL);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(sup_peer::parse_status_token(got[0].payload, &status, &tok));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(tok, 0x12u);
    for (uint32_t op : {96u, 97u, 98u, 6u, 7u, 74u, 483u}) EXPECT_TRUE(calls_of(op).empty()) << op;
    EXPECT_EQ(cbl_of(18, 20), 0);
    EXPECT_TRUE(cached_bit(b, 18, 11, 20)) << "B's cache holds it";
}

// A list entry of 148491: at most one batch per state, the record byte-exact.
TEST_F(Cbl, AListEntryIsAtMostTwoBatches)
{
    send(MTS_OPC_PIXM_SET_CBL, cbl_req(0x31, {}, {{uplink_if(18), {10, 20, 4094}, {10, 4094}}, {uplink_if(17), {}, {}}}),
         0x31);
    auto b = calls_of(483);
    ASSERT_EQ(b.size(), 2u) << "one per state; the empty entry sends nothing";
    for (const auto &[k, state, vlans] : {std::tuple{0, 1u, std::vector<uint32_t>{10, 4094}},
                                         std::tuple{1, 0u, std::vector<uint32_t>{20}}}) {
        SCOPED_TRACE(k);
        const bytes &r = b[k].sent;
        ASSERT_EQ(r.size(), 4104u);
        EXPECT_EQ(b[k].arg, 0u);
        EXPECT_EQ(kr_get_le32(r.data()), 18u);
        EXPECT_EQ(kr_get_le32(r.data() + 4100), state);
        std::vector<uint32_t> members;
        for (uint32_t v = 0; v < 4096; v++) {
            if (r[4 + v] == 1) members.push_back(v);
            if (r[4 + v] > 1) ADD_FAILURE() << "member byte " << v << " = " << int(r[4 + v]);
        }
        EXPECT_EQ(members, vlans);
    }
    EXPECT_EQ(cbl_of(18, 10), 1);
    EXPECT_EQ(cbl_of(18, 20), 0);
    EXPECT_TRUE(trunk_has(18, 10));
    EXPECT_TRUE(cached_bit(a, 18, 11, 10));
    EXPECT_FALSE(cached_bit(a, 18, 11, 20));
    // Nothing but the batches changes states.
    EXPECT_TRUE(calls_of(74).empty());
}

// A list entry of 148510 goes one VLAN at a time, each marked with flag 4.
TEST_F(Cbl, ATrunkMappingListGoesOneVlanAtATimeWithTheFlag)
{
    send(MTS_OPC_PVLAN_TRUNK_MAPPING, cbl_req(0x41, {}, {{uplink_if(18), {10, 20}, {10}}}), 0x41);
    EXPECT_TRUE(calls_of(483).empty());
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> w;
    for (const dp_call &c : calls_of(74)) w.push_back({kr_get_le16(c.sent.data()), c.sent[2], kr_get_le16(c.sent.data() + 4)});
    EXPECT_EQ(w, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{10, 1, 4}, {20, 0, 4}}));
    EXPECT_TRUE(calls_of(97).empty()) << "a trunk gets no VLAN from the mapping";
    EXPECT_TRUE(cached_bit(a, 18, 12, 10));
}

// The mapping's walk is one change at a time, several data-path calls each:
// on a slow data path the supervisors must still get a heartbeat every second.
TEST_F(Cbl, ALongTrunkMappingKeepsTheHeartbeatsGoing)
{
    std::vector<uint16_t> vlans;
    for (uint16_t v = 100; v < 700; v++) vlans.push_back(v);
    us_per_call() = 2000;
    timespec t0;
    kr_agent_clock_gettime(CLOCK_REALTIME, &t0);
    request(kA, MTS_OPC_PVLAN_TRUNK_MAPPING, cbl_req(0x61, {}, {{uplink_if(18), vlans, vlans}}));
    timespec t1;
    kr_agent_clock_gettime(CLOCK_REALTIME, &t1);
    us_per_call() = 0;
    const long seconds = t1.tv_sec - t0.tv_sec;
    ASSERT_GE(seconds, 5) << "the walk took several seconds of the agent's clock";
    // The transport repeats what the peer's acknowledgement, not read during
    // the walk, has not confirmed yet: count each message once.
    std::set<uint32_t> beat_ids, answer_ids;
    for (const sent_msg &m : take(kA)) {
        if (m.opcode == 148504) beat_ids.insert(m.msg_id);
        if (m.opcode == MTS_OPC_PVLAN_TRUNK_MAPPING) answer_ids.insert(m.msg_id);
    }
    const size_t beats = beat_ids.size();
    EXPECT_EQ(answer_ids.size(), 1u);
    EXPECT_GE(beats, (size_t)seconds - 1) << "about one heartbeat per second of the walk";
    EXPECT_LE(beats, (size_t)seconds + 1);
    EXPECT_EQ(calls_of(74).size(), vlans.size());
}

TEST_F(Cbl, BadRequestsAreAnsweredOrDroppedAsTheirMessageSays)
{
    const bytes junk(40, 0xEE);
    send(MTS_OPC_PIXM_SET_CBL, junk, 0, 0x41E80003);
    send(MTS_OPC_PVLAN_TRUNK_MAPPING, junk, 0, 0x41E80003);
    EXPECT_TRUE(calls_of(74).empty());
    EXPECT_TRUE(calls_of(483).empty());

    for (size_t len : {0u, 4u, 11u}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(request(kA, MTS_OPC_PVLAN_TRUNK_MAPPING, bytes(len, 0)), 1);
        EXPECT_TRUE(take(kA, MTS_OPC_PVLAN_TRUNK_MAPPING).empty()) << "no answer";
        EXPECT_TRUE(logged("DPA_INVALID_ARG len error " + std::to_string(len)));
    }
    send(MTS_OPC_PVLAN_TRUNK_MAPPING, bytes(12, 0), 0, 0x41E80003);
}

// A data-path step that fails ends its entry only; the answer stays 0.
// A change whose port mode cannot be read (from the cache, which asks the
// data path for a port it has no mode of) ends before the data path.
TEST_F(Cbl, AFailingEntryDoesNotStopTheNext)
{
    answer_on()[{31, 17}] = 1;
    send(MTS_OPC_PIXM_SET_CBL, cbl_req(0x51, {{uplink_if(17), 10, 0}, {uplink_if(18), 20, 1}}), 0x51);
    EXPECT_TRUE(logged("DPA_PORTMODE_ERR Failed to get port mode for ltl 17"));
    EXPECT_TRUE(writes(17).empty()) << "the failed entry wrote nothing";
    EXPECT_EQ(cbl_of(17, 10), 1);
    EXPECT_EQ(cbl_of(18, 20), 1) << "the next one applied";
}

// A state the cache has no room for is neither cached nor programmed, and
// the answer carries the failure status; with room again it applies.
TEST_F(Cbl, AStateTheCacheHasNoRoomForFailsTheAnswer)
{
    std::vector<void *> hogs;
    for (uint32_t size = 65536; size >= 8; size /= 2)
        while (void *p = kr_heap_alloc(kr_dov_info_heap, size)) hogs.push_back(p);
    const uint32_t refused = kr_dov_cache_refused;
    send(MTS_OPC_PIXM_SET_CBL, cbl_req(0x61, {{uplink_if(18), 20, 1}}), 0x61, 0x41E80003);
    EXPECT_EQ(kr_dov_cache_refused, refused + 1);
    EXPECT_TRUE(logged("DPA_CBL_ERR kr_pixm_set_cbl: 1 VLAN states not cached, no room"));
    EXPECT_TRUE(writes(18).empty());
    EXPECT_EQ(cbl_of(18, 20), 0);

    for (void *p : hogs) kr_heap_free(kr_dov_info_heap, p);
    send(MTS_OPC_PIXM_SET_CBL, cbl_req(0x62, {{uplink_if(18), 20, 1}}), 0x62);
    EXPECT_EQ(kr_dov_cache_refused, refused + 1);
    EXPECT_EQ(cbl_of(18, 20), 1);
}

}  // namespace
