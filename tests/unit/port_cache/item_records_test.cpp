// The link, port-channel LTL and sub-group items with real supervisor
// records and the data path on a running host: updates by replaying,
// allowed and refused senders; the resets the port-channel cache makes and
// the apply after them; the queries answered from the asking supervisor's
// cache or, failing that, from the data path.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cache_env.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krintf_cache.h"
#include "krport_cfg_rec.h"
#include "krport_link_cache.h"

namespace {

using namespace cache_test;

// LTLs 20 and 21 lie in the range 17 to 48 that make_port treats as uplinks, and 100 lies outside
// it. SetUp makes these three but not 300, which stands for a port the data path does not have.
constexpr uint32_t kUplink = 20, kUplink2 = 21, kVeth = 100, kNoPort = 300;
constexpr uint32_t kOpGetMtu = 1, kOpGetAdminState = 29;


// An item's sub type, a value of its width, and where it lands in the node.
struct update_case {
    const char *name;
    uint32_t sub_type;
    std::vector<uint8_t> value;
    // Both readers widen to 32 bits, so one table can compare 16-bit fields, the signed sub-group
    // id and a list entry with the same want.
    uint32_t (*cached)(const intf_cache *);
    uint32_t (*temp)(const intf_cache *);
    uint32_t want;   // the value as the node holds it
};

// Low byte first: 9000 is 0x2328 and becomes 0x28, 0x23.
std::vector<uint8_t> u16(uint16_t v) { return {(uint8_t)v, (uint8_t)(v >> 8)}; }
std::vector<uint8_t> u32(uint32_t v)
{
    std::vector<uint8_t> b(4);
    memcpy(b.data(), &v, 4);
    return b;
}
// A pinned list is 32 entries of 4 bytes, hence 128 bytes. Entry 0 gets the given id and the
// others 32, which means none, so pinned(7) is 7, 32, 32 and so on.
std::vector<uint8_t> pinned(uint32_t first)
{
    std::vector<uint8_t> b(128);
    for (uint32_t i = 0; i < 32; i++) {
        uint32_t v = i == 0 ? first : 32;
        memcpy(b.data() + 4 * i, &v, 4);
    }
    return b;
}

// Expands to two initializers, the reader of the cached copy and then of the temporary one, in the
// order of update_case's members. The argument is pasted after n->, so pinned_sgid[0] works as
// well as a plain field.
#define VALUES(c, t) [](const intf_cache *n) { return (uint32_t)n->c; }, [](const intf_cache *n) { return (uint32_t)n->t; }

// Each value differs from what an unused node holds, so a write to the wrong copy shows. That is
// why the sub-group id can use 0: its resting value is 32, while the link items rest at 0.
const std::vector<update_case> &update_cases()
{
    static const std::vector<update_case> v = {
        {"port mode", 3, u16(1), VALUES(port_mode, temp_port_mode), 1},
        {"MTU", 4, u16(9000), VALUES(mtu, temp_mtu), 9000},
        {"autonegotiation", 5, u16(2), VALUES(autoneg, temp_autoneg), 2},
        {"duplex", 6, u16(2), VALUES(duplex, temp_duplex), 2},
        {"speed", 7, u16(100), VALUES(speed, temp_speed), 100},
        {"admin state", 8, u16(1), VALUES(port_state, temp_port_state), 1},
        {"port-channel LTL", 9, u16(562), VALUES(pc_ltl, temp_pc_ltl), 562},
        {"sub-group id", 23, u32(0), VALUES(sgid, temp_sgid), 0},
        {"pinned sub-group ids", 24, pinned(7), VALUES(pinned_sgid[0], temp_pinned_sgid[0]), 7},
    };
    return v;
}
#undef VALUES

class PortItemRecords : public Cache {
protected:
    void SetUp() override
    {
        Cache::SetUp();
        for (uint32_t ltl : {kUplink, kUplink2, kVeth}) make_port(ltl);
        // Making the ports goes through the data path too; clearing here lets a test's first look
        // at the records start from nothing.
        calls().clear();
    }
    // Both supervisors' caches go first, then the ports, and the base fixture last, since the
    // calls for the ports still need what it set up. The status of operation 95 is not checked, so
    // one failing port does not keep the others from their turn.
    void TearDown() override
    {
        kr_intf_delete_cache(&a->cache);
        kr_intf_delete_cache(&b->cache);
        for (uint32_t ltl : made_) {
            uint8_t w[4] = {};
            kr_dpa_call_indirect1(95, ltl, KR_DPA_COPY_IN, w, sizeof w, nullptr);
        }
        Cache::TearDown();
    }
    void make_port(uint32_t ltl)
    {
        uint8_t w[4];
        // The port kind follows from the LTL: 20 gives 1, 100 gives 2.
        kr_put_le32(w, ltl >= 17 && ltl <= 48 ? 1 : 2);
        ASSERT_EQ(kr_dpa_call_indirect1(94, ltl, KR_DPA_COPY_IN, w, sizeof w, nullptr), 0) << ltl;
        // Reached only when operation 94 succeeded, because the assertion above returns from this
        // helper. TearDown therefore handles just the ports that were really made.
        made_.push_back(ltl);
    }
    // Returns the answer to the sender, which tests compare with 0 or 1. An answer of 1 does not
    // mean the value was dropped: the sender's own node can still hold it.
    int item(const mac6 &from, uint32_t ltl, uint32_t sub_type, const void *value)
    {
        return send(from, KR_CFG_TYPE_INTF, value, sub_type, ltl);
    }
    // Programs a record of one field straight to the data path.
    static void program(uint32_t ltl, uint32_t off, uint32_t flag, uint32_t v)
    {
        kr_port_config_t rec;
        // Starting from a zeroed record leaves the other fields unflagged, so a test can give the
        // data path one value without disturbing the rest of the port's settings.
        kr_pcfg_zero(&rec);
        kr_pcfg_put_u32(&rec, KR_PCFG_LTL, ltl);
        kr_pcfg_push_u32(&rec, off, flag, v);
        ASSERT_EQ(kr_send_port_config(&rec, ltl), 0);
    }
    static uint32_t get32(uint32_t op, uint32_t ltl)
    {
        // Zeroed first, so a call that fails without writing reads as 0. The status is checked
        // with EXPECT because an ASSERT cannot be used in a function that returns a value.
        uint8_t w[4] = {};
        EXPECT_EQ(kr_dpa_call_indirect1(op, ltl, KR_DPA_COPY_OUT, w, sizeof w, nullptr), 0) << op;
        return kr_get_le32(w);
    }
    // The records sent with operation 363, by LTL.
    static std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records()
    {
        // Copies the bytes, so the result stays valid after calls() is cleared. Order and repeats
        // are kept: two records to one LTL give two entries.
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        for (const dp_call &c : calls())
            if (c.op == 363) out.emplace_back(c.arg, c.sent);
        return out;
    }
    // Reads four bytes at the offset with no length check of its own; the record has to be a whole
    // one, as the apply test asserts before it looks at fields.
    static uint32_t field(const std::vector<uint8_t> &rec, uint32_t off) { return kr_get_le32(rec.data() + off); }
    // The flags are one byte per field, starting at KR_PCFG_FLAGS. A field's value counts only
    // when its flag is set, so tests look at the flag as well as the value.
    static bool flagged(const std::vector<uint8_t> &rec, uint32_t flag) { return rec[KR_PCFG_FLAGS + flag] != 0; }

    std::vector<uint32_t> made_;
};

TEST_F(PortItemRecords, UpdatesGoToTheTemporaryValueWhileReplayingElseToTheCachedOne)
{
    for (const update_case &u : update_cases()) {
        for (const sender_case &s : kItemSenders) {
            SCOPED_TRACE(std::string(u.name) + ", " + s.name);
            // Both caches are emptied for each pair of item and sender, so the node checked below
            // is a new one and its other copy still has its resting value.
            kr_intf_delete_cache(&a->cache);
            kr_intf_delete_cache(&b->cache);
            b->state = s.b_state;
            owner(s.replay ? kB : kA);
            // Compares addresses, not MAC bytes: a row has to point at kA itself for its node to
            // be looked up in A's cache.
            dov_info *d = s.from == &kA ? a : b;
            EXPECT_EQ(item(*s.from, kUplink, u.sub_type, u.value.data()), s.answer);
            intf_cache *n = d->cache.intf[kUplink];
            ASSERT_NE(n, nullptr);
            // The copy that must not change keeps its resting value: 32 for the two sub-group
            // items, 0 for the link items.
            uint32_t untouched = u.sub_type == 23 || u.sub_type == 24 ? 32 : 0;
            if (s.replay) {
                EXPECT_EQ(u.temp(n), u.want);
                EXPECT_EQ(u.cached(n), untouched);
                // The bit's index is the item's sub type, for example 4 for the MTU. It tells
                // apply that the item was re-sent, which a temporary value equal to the resting
                // one could not show.
                EXPECT_TRUE(bmp4096_is_bit_set(&n->processed, (int)u.sub_type));
                EXPECT_EQ(n->flags & KR_INTF_NODE_TOUCHED, KR_INTF_NODE_TOUCHED);
            } else {
                EXPECT_EQ(u.cached(n), u.want);
                EXPECT_EQ(u.temp(n), untouched);
                EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, (int)u.sub_type));
                EXPECT_EQ(n->flags, 0);
            }
        }
    }
    // Nothing in the loops clears calls(), so this one check covers every item with every sender.
    EXPECT_TRUE(records().empty()) << "recording an item programs nothing";
}

// A replay that re-sends some link settings of an uplink and a virtual port;
// apply sends each port one record with exactly what changed.
TEST_F(PortItemRecords, ApplyAfterAReplayProgramsTheChangesAndTheDefaultsOfTheLtlsClass)
{
    owner(kA);
    // The data path must first hold up and 9000 on both ports. Otherwise reading 2 and 1500 at the
    // end would not show that apply changed anything.
    for (uint32_t ltl : {kUplink, kVeth}) {
        program(ltl, KR_PCFG_ADMIN_STATE, KR_PCFG_F_ADMIN_STATE, 1);
        program(ltl, KR_PCFG_MTU, KR_PCFG_F_MTU, 9000);
    }
    ASSERT_EQ(get32(kOpGetAdminState, kUplink), 1u);
    ASSERT_EQ(get32(kOpGetMtu, kUplink), 9000u);
    for (uint32_t ltl : {kUplink, kVeth}) {
        uint16_t mtu = 9000, up = 1, trunk = 1;
        ASSERT_EQ(item(kA, ltl, 4, &mtu), 0);
        ASSERT_EQ(item(kA, ltl, 8, &up), 0);
        ASSERT_EQ(item(kA, ltl, 3, &trunk), 0);
    }
    // From here on A is replaying, so the items below land in the temporary values while MTU 9000,
    // admin state 1 and port mode 1 stay cached for apply to compare with.
    a->state = KR_DOV_STATE_MODINS_START;
    uint16_t trunk = 1, speed = 1000;
    for (uint32_t ltl : {kUplink, kVeth}) {
        ASSERT_EQ(item(kA, ltl, 3, &trunk), 1);   // as cached
        ASSERT_EQ(item(kA, ltl, 7, &speed), 1);   // over 0
    }
    // Drops the records sent during setup, so the two counted below are apply's own.
    calls().clear();
    ASSERT_EQ(kr_intf_apply_cache(&a->cache), 0);
    auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    // Worked through for the uplink: port mode 1 was re-sent as 1 and is left out; speed 1000 over
    // 0 is sent; MTU 9000 was not re-sent and falls back to 1500; admin state 1 falls back to 2.
    // The virtual port's record carries the admin state but neither MTU nor speed, since those two
    // are uplink items.
    for (auto &[ltl, rec] : recs) {
        SCOPED_TRACE(ltl);
        ASSERT_EQ(rec.size(), KR_PORT_CFG_REC_SIZE);
        EXPECT_FALSE(flagged(rec, KR_PCFG_F_PORT_MODE)) << "re-sent as cached";
        EXPECT_TRUE(flagged(rec, KR_PCFG_F_ADMIN_STATE));
        EXPECT_EQ(field(rec, KR_PCFG_ADMIN_STATE), 2u) << "not re-sent: down";
        bool uplink = ltl == kUplink;
        EXPECT_EQ(flagged(rec, KR_PCFG_F_MTU), uplink);
        EXPECT_EQ(flagged(rec, KR_PCFG_F_SPEED), uplink);
        if (uplink) {
            EXPECT_EQ(field(rec, KR_PCFG_MTU), 1500u);
            EXPECT_EQ(field(rec, KR_PCFG_SPEED), 1000u);
        }
        // Autonegotiation and duplex were never configured, and a cached 0 already counts as their
        // default, so missing them in the replay sends nothing.
        EXPECT_FALSE(flagged(rec, KR_PCFG_F_AUTONEG) || flagged(rec, KR_PCFG_F_DUPLEX)) << "nothing configured";
        EXPECT_FALSE(flagged(rec, KR_PCFG_F_SGID) || flagged(rec, KR_PCFG_F_PINNED_SGIDS));
    }
    intf_cache *up = a->cache.intf[kUplink], *veth = a->cache.intf[kVeth];
    ASSERT_TRUE(up != nullptr && veth != nullptr);
    // Apply also writes what it programmed back to the cached copy; a later replay is compared
    // with these values.
    EXPECT_EQ(up->mtu, 1500);
    EXPECT_EQ(up->port_state, 2);
    EXPECT_EQ(veth->mtu, 9000) << "not an uplink item on a virtual port";
    // What the data path made of the records.
    EXPECT_EQ(get32(kOpGetAdminState, kUplink), 2u);
    EXPECT_EQ(get32(kOpGetAdminState, kVeth), 2u);
    EXPECT_EQ(get32(kOpGetMtu, kUplink), 1500u);
}

TEST_F(PortItemRecords, ChannelResetClearsTheCachedOrTheReplayedChannel)
{
    owner(kA);
    uint16_t pc = 562;
    ASSERT_EQ(item(kA, kUplink, 9, &pc), 0);
    intf_cache *n = a->cache.intf[kUplink];
    ASSERT_NE(n, nullptr);

    // Outside a replay: the cached channel only, and nothing is marked.
    n->temp_pc_ltl = 7;
    EXPECT_EQ(kr_intf_reset_pc_ltl_cache(n, 0), 0);
    EXPECT_EQ(n->pc_ltl, 0);
    EXPECT_EQ(n->temp_pc_ltl, 7);
    EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, 9));
    EXPECT_EQ(n->flags, 0);

    // During a replay: the re-sent channel becomes none, so apply programs 0.
    n->pc_ltl = 562;
    n->temp_pc_ltl = 0;
    a->state = KR_DOV_STATE_MODINS_START;
    // The second argument picks the copy: 0 clears the cached channel, 1 works on the replayed one
    // and leaves the cached 562 for apply to compare with. Both return 0.
    EXPECT_EQ(kr_intf_reset_pc_ltl_cache(n, 1), 0);
    EXPECT_EQ(n->pc_ltl, 562);
    EXPECT_TRUE(bmp4096_is_bit_set(&n->processed, 9));
    calls().clear();
    ASSERT_EQ(kr_intf_apply_cache(&a->cache), 0);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(flagged(recs[0].second, KR_PCFG_F_PC_LTL));
    EXPECT_EQ(field(recs[0].second, KR_PCFG_PC_LTL), 0u);
    // Once 0 has been programmed, the cached channel follows it.
    EXPECT_EQ(n->pc_ltl, 0);

    EXPECT_EQ(kr_intf_reset_pc_ltl_cache(nullptr, 0), -1);
    // This function returns an unsigned value, so its -1 for a null argument arrives as 0xFFFFFFFF
    // and the expected value needs the cast.
    EXPECT_EQ(kr_port_pc_ltl_cache_force_reprog(nullptr), (uint32_t)-1);
}

// Force reprogram of the channel or of the sub-group: every node counts as
// re-sent, none is reset for want of updates, and each programs what it
// holds as re-sent.
TEST_F(PortItemRecords, ForcedReprogramPushesTheReplayedValuesOfEveryNode)
{
    struct force_case {
        const char *name;
        uint32_t sub_type;
        uint32_t flag, off;
        uint32_t (*force)(kr_dov_cache_t *);
        // Writes both copies directly, casting to the field's own type: 16 bits for the channel,
        // signed 32 bits for the sub-group id.
        void (*set)(intf_cache *, uint32_t cached, uint32_t temp);
        uint32_t none;
        uint32_t value;   // one the data path takes for the uplink
    };
    const force_case cases[] = {
        {"port-channel LTL", 9, KR_PCFG_F_PC_LTL, KR_PCFG_PC_LTL, kr_port_pc_ltl_cache_force_reprog,
         [](intf_cache *n, uint32_t c, uint32_t t) {
             n->pc_ltl = (uint16_t)c;
             n->temp_pc_ltl = (uint16_t)t;
         },
         0, 561},
        {"sub-group id", 23, KR_PCFG_F_SGID, KR_PCFG_SGID, kr_port_sgid_cache_force_reprog,
         [](intf_cache *n, uint32_t c, uint32_t t) {
             n->sgid = (int32_t)c;
             n->temp_sgid = (int32_t)t;
         },
         32, 3},
    };
    owner(kA);
    for (const force_case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_intf_delete_cache(&a->cache);
        // The previous case left A replaying. Without this the items below would go to the
        // temporary values and not answer 0.
        a->state = KR_DOV_STATE_MODINS_END;
        uint16_t trunk = 1;
        // Any accepted item will do here: it creates the nodes that the set calls below write to.
        for (uint32_t ltl : {kUplink, kUplink2}) ASSERT_EQ(item(kA, ltl, 3, &trunk), 0);
        // Both nodes hold the value as cached; only the first re-sent it.
        c.set(a->cache.intf[kUplink], c.value, c.value);
        c.set(a->cache.intf[kUplink2], c.value, c.none);
        // For the channel, the first node has 561 both cached and re-sent, which a plain apply
        // would take as unchanged; after the force it must still be sent. The second has 561
        // cached but 0 as re-sent, and must not carry the field.
        ASSERT_EQ(c.force(&a->cache), 0u);
        for (uint32_t ltl : {kUplink, kUplink2}) {
            intf_cache *n = a->cache.intf[ltl];
            EXPECT_TRUE(bmp4096_is_bit_set(&n->processed, (int)c.sub_type));
            EXPECT_EQ(n->flags & KR_INTF_NODE_TOUCHED, KR_INTF_NODE_TOUCHED);
        }
        a->state = KR_DOV_STATE_MODINS_START;
        calls().clear();
        ASSERT_EQ(kr_intf_apply_cache(&a->cache), 0);
        ASSERT_NE(a->cache.intf[kUplink], nullptr);
        ASSERT_NE(a->cache.intf[kUplink2], nullptr) << "reset for want of updates";
        for (auto &[ltl, rec] : records()) {
            SCOPED_TRACE(ltl);
            // A record for the second uplink is allowed, as other items may need one, but it must
            // not flag the forced item.
            EXPECT_EQ(flagged(rec, c.flag), ltl == kUplink);
            if (ltl == kUplink) {
                EXPECT_EQ(field(rec, c.off), c.value);
            }
        }
        EXPECT_EQ(c.sub_type == 9 ? (uint32_t)a->cache.intf[kUplink]->pc_ltl : (uint32_t)a->cache.intf[kUplink]->sgid,
                  c.value);
    }
    EXPECT_EQ(kr_port_sgid_cache_force_reprog(nullptr), (uint32_t)-1);
}

TEST_F(PortItemRecords, SubGroupSetDefaultResetsOneCopy)
{
    owner(kA);
    uint32_t sg = 5;
    ASSERT_EQ(item(kA, kUplink, 23, &sg), 0);
    intf_cache *n = a->cache.intf[kUplink];
    ASSERT_NE(n, nullptr);
    // The two copies hold different ids, 5 and 6, so the checks can tell which one was reset.
    n->temp_sgid = 6;
    EXPECT_EQ(kr_port_sgid_cache_set_default(n, 0), 0u);
    EXPECT_EQ(n->sgid, 32);
    EXPECT_EQ(n->temp_sgid, 6);
    EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, 23));
    EXPECT_EQ(n->flags, 0);
    n->sgid = 5;
    // Here 1 is a success: the result matches the copy that was reset, and only 0xFFFFFFFF reports
    // failure. Resetting the temporary id also marks sub type 23 as re-sent, so apply treats the
    // missing sub-group as the supervisor's choice.
    EXPECT_EQ(kr_port_sgid_cache_set_default(n, 1), 1u);
    EXPECT_EQ(n->sgid, 5);
    EXPECT_EQ(n->temp_sgid, 32);
    EXPECT_TRUE(bmp4096_is_bit_set(&n->processed, 23));
    EXPECT_EQ(n->flags & KR_INTF_NODE_TOUCHED, KR_INTF_NODE_TOUCHED);
    EXPECT_EQ(kr_port_sgid_cache_set_default(nullptr, 0), (uint32_t)-1);
}

// ---- Queries ---------------------------------------------------------------------------------

// A message with a source MAC and a source node address.
struct query_msg {
    query_msg(const mac6 &src, uint32_t node)
    {
        // In an Ethernet header the source MAC follows the 6 bytes of the destination, so it
        // occupies bytes 6 to 11.
        memcpy(frame + 6, src.data(), 6);
        // The packet points into this object's own arrays, which is why it cannot be copied: a
        // copy would still refer to the first object's frame and header.
        pak.mac_start = frame;
        pak.network_start = hdr;
        msg.pak = &pak;
        mts_addr_t a{node, 0};
        mts_saddr_set(&msg, &a);
    }
    query_msg(const query_msg &) = delete;
    uint8_t frame[14] = {};
    uint8_t hdr[MTS_HDR_LEN] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
};

class PortQueries : public PortItemRecords {
protected:
    void SetUp() override
    {
        PortItemRecords::SetUp();
        owner(kA);
        // Saved after the base SetUp, so this is whatever hook the fixture runs with. Tests that
        // swap the hook go back to this one.
        forward_ = kr_agent_dpa_call;
    }
    void TearDown() override
    {
        // Put back before the base TearDown, which makes data-path calls of its own and must not
        // run through a test's substitute.
        kr_agent_dpa_call = forward_;
        PortItemRecords::TearDown();
    }
    // The data path refuses to say a port's mode.
    static int mode_unreadable(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
    {
        if (op == 31) {
            // This call never reaches forward_, so it is recorded by hand; otherwise count_op(31)
            // would miss the question that was asked and refused.
            calls().push_back({op, arg, flags, {}});
            return 4;
        }
        return forward_(op, arg, flags, buf, size, count);
    }
    // Static because the hook is a plain function pointer: mode_unreadable has no fixture object
    // to find the saved hook through.
    static kr_agent_dpa_call_fn_t forward_;
    static size_t count_op(uint32_t op)
    {
        size_t n = 0;
        for (const dp_call &c : calls()) n += c.op == op;
        return n;
    }
};
kr_agent_dpa_call_fn_t PortQueries::forward_;

TEST_F(PortQueries, ModeComesFromTheAskersCacheElseFromTheDataPath)
{
    // Each source has its own mode, so the answer shows where it came from: 1 is the data path, 4
    // is A's cached value, 0 is A's temporary value when nothing was re-sent, and 2 is B's node.
    program(kVeth, KR_PCFG_PORT_MODE, KR_PCFG_F_PORT_MODE, 1);   // the data path: trunk
    uint16_t mode4 = 4, mode2 = 2;
    ASSERT_EQ(item(kA, kVeth, 3, &mode4), 0);
    const mac6 unknown{0x00, 0x50, 0x56, 0x0c, 0x00, 0x03}, zero{};
    const uint32_t nodeA = a->slot_id, nodeB = b->slot_id;
    struct mode_case {
        const char *name;
        mac6 mac;
        uint32_t node;
        uint32_t ltl;
        bool cache_on, a_replays, b_node;
        int answer;
        uint16_t mode;
        bool asks_dp;
        // Defaults to false, so only the row with a failing data path has to name it. That row's
        // mode is a filler, since a mode is compared only when the answer is 0.
        bool dp_fails = false;
    };
    const mode_case cases[] = {
        {"the asker's cached mode", kA, nodeA, kVeth, true, false, false, 0, 4, false},
        {"a replaying asker that did not re-send it", kA, nodeA, kVeth, true, true, false, 0, 0, false},
        {"by node id without a usable MAC", zero, nodeA, kVeth, true, false, false, 0, 4, false},
        {"a replaying asker by node id", zero, nodeA, kVeth, true, true, false, 0, 0, false},
        {"an unknown node id", zero, 0x7701, kVeth, true, false, false, 0, 1, true},
        {"an unknown supervisor", unknown, nodeA, kVeth, true, false, false, 0, 1, true},
        {"the asker has no node for the port", kB, nodeB, kVeth, true, false, false, 0, 1, true},
        {"another supervisor's node is not the asker's", kB, nodeB, kVeth, true, false, true, 0, 2, false},
        {"the cache is off", kA, nodeA, kVeth, false, false, false, 0, 1, true},
        {"the data path cannot say", kB, nodeB, kVeth, true, false, false, -1, 0, true, true},
    };
    for (const mode_case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_rix_rt_info.cache_on = c.cache_on ? 1 : 0;
        // A's cached mode stays 4 in every row. While A replays, the query reads the temporary
        // copy instead and answers 0 without asking the data path, even though the port really has
        // mode 1.
        a->state = c.a_replays ? KR_DOV_STATE_MODINS_START : KR_DOV_STATE_MODINS_END;
        // B gets a node only in the row that asks for one; a node left from an earlier row would
        // answer in place of the data path.
        kr_intf_delete_cache(&b->cache);
        if (c.b_node) {
            ASSERT_EQ(item(kB, kVeth, 3, &mode2), 1);
        }
        query_msg m(c.mac, c.node);
        // Cleared after the item is sent, so the count below belongs to the query alone.
        calls().clear();
        kr_agent_dpa_call = c.dp_fails ? mode_unreadable : forward_;
        uint16_t mode = 0xBEEF;
        EXPECT_EQ(kr_get_port_mode_cache(&m.msg, c.ltl, &mode), c.answer);
        if (c.answer == 0) {
            EXPECT_EQ(mode, c.mode);
        }
        // Checks the source as well as the value: a cached answer must not ask at all, and a
        // fallback asks exactly once, even when it is refused.
        EXPECT_EQ(count_op(31), c.asks_dp ? 1u : 0u);
    }
    kr_agent_dpa_call = forward_;
    kr_rix_rt_info.cache_on = 1;
    query_msg m(kA, kNodeA);
    uint16_t mode = 0xBEEF;
    // LTL 569 is refused rather than looked up, and the caller's variable keeps its 0xBEEF.
    EXPECT_EQ(kr_get_port_mode_cache(&m.msg, 569, &mode), -1);
    EXPECT_EQ(mode, 0xBEEF);
    EXPECT_EQ(kr_get_port_mode_cache(nullptr, kVeth, &mode), -1);
    EXPECT_EQ(kr_get_port_mode_cache(&m.msg, kVeth, nullptr), -1);
}

TEST_F(PortQueries, SubGroupsComeFromTheAskersCacheElseFromTheDataPath)
{
    program(kUplink, KR_PCFG_SGID, KR_PCFG_F_SGID, 3);
    kr_port_config_t rec;
    kr_pcfg_zero(&rec);
    uint32_t ids[32];
    // The data path's list is 2, 3 and then 32 to the end. Its second entry differs from the
    // cached list's 32, so entry 1 tells the sources apart as well as entry 0.
    for (uint32_t i = 0; i < 32; i++) ids[i] = i < 2 ? 2 + i : 32;
    kr_pcfg_put_pinned_sgids(&rec, ids);
    // Writing the ids and flagging them are separate steps for a list. It is sent by hand because
    // program takes a single 32-bit field.
    kr_pcfg_set_flag(&rec, KR_PCFG_F_PINNED_SGIDS);
    kr_pcfg_put_u32(&rec, KR_PCFG_LTL, kVeth);
    ASSERT_EQ(kr_send_port_config(&rec, kVeth), 0);

    uint32_t sg = 7;
    std::vector<uint8_t> pin = pinned(6);
    ASSERT_EQ(item(kA, kUplink, 23, &sg), 0);
    ASSERT_EQ(item(kA, kVeth, 24, pin.data()), 0);
    struct sg_case {
        const char *name;
        mac6 mac;
        bool cache_on, a_replays;
        uint32_t sgid, pinned0, pinned1;
        bool asks_dp;
    };
    const mac6 bcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const sg_case cases[] = {
        {"the asker's cached ids", kA, true, false, 7, 6, 32, false},
        {"a replaying asker before it re-sent them", kA, true, true, 32, 32, 32, false},
        {"the asker has no node", kB, true, false, 3, 2, 3, true},
        {"no usable MAC", bcast, true, false, 3, 2, 3, true},
        {"the cache is off", kA, false, false, 3, 2, 3, true},
    };
    for (const sg_case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_rix_rt_info.cache_on = c.cache_on ? 1 : 0;
        a->state = c.a_replays ? KR_DOV_STATE_MODINS_START : KR_DOV_STATE_MODINS_END;
        // The node address is kNodeA in every row, so the expected source follows the MAC: kB and
        // the broadcast address both end at the data path although the message names that node.
        query_msg m(c.mac, kNodeA);
        calls().clear();
        uint32_t got = 0xBEEF;
        EXPECT_EQ(kr_get_port_sub_grp_id_cache(&m.msg, kUplink, &got), 0);
        EXPECT_EQ(got, c.sgid);
        uint32_t list[32];
        // Fills the list with a value that is no sub-group id, so an entry the query did not write
        // would show. Entry 31 is checked below to prove that the copy reaches the end.
        memset(list, 0xEE, sizeof list);
        EXPECT_EQ(kr_get_port_pinned_sub_grp_id_cache(&m.msg, kVeth, list), 0);
        EXPECT_EQ(list[0], c.pinned0);
        EXPECT_EQ(list[1], c.pinned1);
        EXPECT_EQ(list[31], 32u);
        // Two queries were made, so a fallback gives 2 in total, one operation for each, and
        // cached answers give 0.
        EXPECT_EQ(count_op(250) + count_op(601), c.asks_dp ? 2u : 0u);
    }
    kr_rix_rt_info.cache_on = 1;
    a->state = KR_DOV_STATE_MODINS_END;
    query_msg m(kB, kNodeB);
    uint32_t got = 0xBEEF, list[32];
    // A missing port is not an error for this query: it succeeds with 32, no sub-group. LTL 569
    // below is refused with -1 and leaves both outputs as they were.
    EXPECT_EQ(kr_get_port_sub_grp_id_cache(&m.msg, kNoPort, &got), 0) << "a port the data path lacks";
    EXPECT_EQ(got, 32u);
    got = 0xBEEF;
    list[0] = 0xBEEF;
    EXPECT_EQ(kr_get_port_sub_grp_id_cache(&m.msg, 569, &got), -1);
    EXPECT_EQ(kr_get_port_pinned_sub_grp_id_cache(&m.msg, 569, list), -1);
    EXPECT_EQ(got, 0xBEEFu);
    EXPECT_EQ(list[0], 0xBEEFu);
    EXPECT_EQ(kr_get_port_sub_grp_id_cache(nullptr, kUplink, &got), -1);
    EXPECT_EQ(kr_get_port_pinned_sub_grp_id_cache(&m.msg, kVeth, nullptr), -1);
}

}  // namespace
