// The port-channel rows of the configuration cache against the real data
// path's channel table: membership changes stored by the port agent's own
// builder, the slot choice, the Cache diff, the rebuild at insertion start,
// the programming of a new table with its counters, the link-down removal
// and the queries.
#include <cstring>

#include "kr_stats_codecs.h"
#include "kragent.h"
#include "krcache_show.h"
#include "rix_cli.h"
#include "krintf_cache.h"
#include "krpc_cfg_cache.h"
#include "krpc_mbr_cache.h"
#include "krportvlan_cache.h"
#include "pcb_env.h"
#include "krdpa_contract.h"

namespace pcb {
namespace {

using agent_env::failing_at;
using agent_env::failing_nth;
using agent_env::overrides;

// The second supervisor's address, for the tests where two supervisors hold caches at once;
// changes come from kSup unless a test names another sender.
constexpr mac6 kOther = agent_env::kB;

// Fixture for the cache tests. Changes go in through add(), del() or change(), and the outcome is
// read straight from the supervisor's two tables: pc_cfg, the cached one, and temp_pc_cfg, the one
// a replay fills.
class PcCache : public Bundles {
protected:
    void SetUp() override
    {
        Bundles::SetUp();
        // The cache is switched on for each test because the query test switches it off before it
        // ends.
        kr_dov_cache_control(1);
        kr_debug_print_krpc_cfg_cache = 0xFF;
        kr_rix_rt_info.cache_debug = 0;
    }
    void TearDown() override
    {
        kr_debug_print_krpc_cfg_cache = KR_DEBUG_DEFAULT;
        // Two tests name kSup as configuration owner in this global; zeroing it keeps that choice
        // from reaching the next test.
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        Bundles::TearDown();
    }
    // A membership change as the port agent stores it; the row's answer.
    int change(uint32_t channel, uint32_t ltl, uint32_t sgid, uint8_t op, const mac6 &from = kSup)
    {
        // The sender's address decides whose cache is changed. pc_if(channel) is passed twice, as
        // interface index and as global LTL, so both fields of the entry end up equal. Operation 0
        // adds and 1 removes; the answer is 0 for program now, 1 for stored only and -1 for
        // refused.
        fake_msg m(from);
        return kr_pixm_update_pc_cache(&m.msg, pc_if(channel), channel, pc_if(channel), ltl, sgid, op);
    }
    int add(uint32_t channel, uint32_t ltl, uint32_t sgid = 0) { return change(channel, ltl, sgid, 0); }
    int del(uint32_t channel, uint32_t ltl, uint32_t sgid = 0) { return change(channel, ltl, sgid, 1); }
    // Finds a channel by its number in either table and gives null when it is absent. The result
    // points into the table itself, so subtracting the table's start gives the slot number, which
    // several tests rely on.
    kr_pc_cache_entry_t *slot_of(kr_pc_cache_entry_t *t, uint32_t channel)
    {
        for (uint32_t i = 0; i < KR_PC_CACHE_ENTRIES; i++)
            if (t[i].channel == channel) return &t[i];
        return nullptr;
    }
    kr_pc_cache_entry_t *cached(uint32_t channel) { return slot_of(sup->cache.pc_cfg, channel); }
    static bool member(const kr_pc_cache_entry_t *e, uint32_t sg, uint32_t ltl)
    {
        // Bit 0 of a sub-group's bitmap stands for LTL 17, so LTL 25 is bit 8. The LTL must be 17
        // or more; a missing entry counts as not holding the member.
        return e != nullptr && bmp32_is_bit_set(&e->sg_members[sg], (int)(ltl - 17)) != 0;
    }
    // Null when the cache has no node for the LTL, which is how the tests see that a freed
    // channel's node is gone.
    intf_cache *node(uint32_t ltl) { return sup->cache.intf[ltl]; }
    // A channel in the data path with its members, as the cache programs it.
    void dp_channel(uint32_t slot, uint32_t channel, std::vector<std::pair<uint32_t, uint32_t>> members)
    {
        kr_pc_cache_entry_t e[KR_PC_CACHE_ENTRIES];
        // The table is an uninitialised local, so it has to be set up before one entry is filled
        // in.
        kr_pc_tbl_init(e);
        e[0].channel = channel;
        e[0].ltl = KR_PC_FIRST_LTL + slot;
        e[0].ifindex = e[0].global_ltl = pc_if(channel);
        for (auto [ltl, sg] : members) bmp32_set_bit(&e[0].sg_members[sg], (int)(ltl - 17));
        ASSERT_EQ(kr_config_channel_cache(&e[0]), 0);
        // Creating the channel is not enough: operation 127 also records the channel's LTL under
        // each member port. With slot 5, member 17 gets KR_PC_FIRST_LTL + 5.
        for (auto [ltl, sg] : members) ASSERT_EQ(raw_set(127, ltl, KR_PC_FIRST_LTL + slot), 0);
    }
    // What the supervisor reads as a channel's totals: base plus members.
    static uint64_t rx_total(uint32_t channel)
    {
        fake_msg m(kSup);
        // The statistics call is made as if a supervisor's message were being handled. The pointer
        // is cleared again afterwards because m dies with this function and later code must not
        // see it.
        rix_mts_req = &m.msg;
        kr_stats_port_t s{};
        EXPECT_EQ(kr_port_get_pc_stats(pc_if(channel), &s), 0);
        rix_mts_req = nullptr;
        return s.rx_packets;
    }
    // Sets a port's received packets. The record is read first and written back whole, so the
    // counters behind the first eight bytes keep their values. The return type is void because
    // ASSERT_EQ leaves the function without a value.
    static void set_rx(uint32_t ltl, uint64_t packets)
    {
        uint8_t st[KR_PC_PORT_STATS_SIZE] = {};
        ASSERT_EQ(raw(45, ltl, 1, st, sizeof st), 0);
        kr_put_le64(st, packets);
        ASSERT_EQ(raw(136, ltl, 2, st, sizeof st), 0);
    }
};

TEST_F(PcCache, AnAddStoresTheChannelAndTheMembersPortItems)
{
    ASSERT_EQ(raw_set(251, 18, KR_PC_SGID_NONE), 0);
    EXPECT_EQ(add(40, 17, 2), 0) << "allowed sender, no replay: program now";
    kr_pc_cache_entry_t *e = cached(40);
    ASSERT_NE(e, nullptr);
    // The entry's LTL follows from its slot: slot 0 has KR_PC_FIRST_LTL, slot 5 has that plus 5.
    EXPECT_EQ(e->ltl, KR_PC_FIRST_LTL + (uint32_t)(e - sup->cache.pc_cfg));
    EXPECT_EQ(e->ifindex, pc_if(40));
    EXPECT_EQ(e->global_ltl, pc_if(40));
    EXPECT_TRUE(member(e, 2, 17));
    ASSERT_NE(node(17), nullptr);
    EXPECT_EQ(node(17)->pc_ltl, e->ltl) << "the member's channel LTL item";
    ASSERT_NE(node(e->ltl), nullptr);
    EXPECT_EQ(node(e->ltl)->port_state, 1) << "the channel is up";
    EXPECT_EQ(node(e->ltl)->native_vlan, 1) << "no native VLAN cached: 1";
    // KR_PC_ENTRIES is one past the last table index, the answer for a channel the data path does
    // not hold.
    EXPECT_EQ(raw_get(255, 40), KR_PC_ENTRIES) << "only stored: the port agent programs";
}

TEST_F(PcCache, TheSlotChoiceFollowsTheDataPathAndRefusesWhatCannotFit)
{
    // The data path holds channel 40 in slot 5: the cache takes slot 5.
    dp_channel(5, 40, {{17, 0}});
    // The cache has no entry for channel 40 yet, so slot 5 can come only from the data path; an
    // empty cache alone gives no reason to start there.
    EXPECT_EQ(add(40, 18), 0);
    EXPECT_EQ(cached(40), &sup->cache.pc_cfg[5]);
    EXPECT_EQ(sup->cache.pc_cfg[5].ltl, KR_PC_FIRST_LTL + 5);

    // A cache that holds another channel in that slot disagrees.
    sup->cache.pc_cfg[5].channel = 41;
    // Drops the log so far, so that the two messages checked below come from the refused add.
    clear_records();
    EXPECT_EQ(add(40, 19), -1);
    EXPECT_TRUE(logged("Chan num mismatch, cache and DP inconsistent"));
    EXPECT_TRUE(logged("No free pcs in cache"));
    // Puts the entry back, so that channel 40 takes up one slot and seven are left for the loop
    // further down.
    sup->cache.pc_cfg[5].channel = 40;

    clear_records();
    fake_msg m(kSup);
    // Channel number 4096 is refused although slots are free. The call is made directly, with 0
    // for both interface values, so no interface index has to be formed for such a number.
    EXPECT_EQ(kr_pixm_update_pc_cache(&m.msg, 0, 4096, 0, 19, 0, 0), -1);
    EXPECT_TRUE(logged("No free pcs in cache"));

    // Seven more channels fill the table; a ninth has no slot.
    for (uint32_t c = 50; c < 57; c++) ASSERT_EQ(add(c, 20 + (c - 50)), 0) << c;
    clear_records();
    // Slot 5 holds channel 40 and the other seven hold 50 to 56, so channel 60 finds the table
    // full and must leave no entry behind.
    EXPECT_EQ(add(60, 19), -1);
    EXPECT_TRUE(logged("No free pcs in cache"));
    EXPECT_EQ(cached(60), nullptr);
}

TEST_F(PcCache, ABadMemberIsRefusedBeforeASlotIsClaimed)
{
    // LTL 49 would be bit 32, the first one past a 32-bit member bitmap. Ten different channels
    // are tried, more than the table has slots, so a slot claimed before the check would show up
    // as a used entry.
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(add(100 + i, 49), -1);
    for (uint32_t i = 0; i < KR_PC_CACHE_ENTRIES; i++) EXPECT_EQ(sup->cache.pc_cfg[i].channel, KR_PC_CACHE_FREE);
    EXPECT_EQ(add(40, 17), 0) << "the eight slots are all still free";
}

TEST_F(PcCache, AFullSubGroupRefusesANinthMemberButTakesOneItHolds)
{
    // LTLs 17 to 24 give sub-group 3 its eight members, which makes 25 the ninth.
    for (uint32_t ltl = 17; ltl < 25; ltl++) ASSERT_EQ(add(40, ltl, 3), 0);
    clear_records();
    EXPECT_EQ(add(40, 25, 3), -1);
    EXPECT_TRUE(logged("No room for mem ltl 25 in PC ltl"));
    EXPECT_FALSE(member(cached(40), 3, 25));
    // A member the full sub-group holds passes, its port items recorded again.
    node(20)->pc_ltl = 0;
    // The item was zeroed by hand just before, so finding the channel LTL there again proves that
    // this repeated add wrote it, not the first one.
    EXPECT_EQ(add(40, 20, 3), 0);
    EXPECT_TRUE(member(cached(40), 3, 20));
    EXPECT_EQ(node(20)->pc_ltl, cached(40)->ltl);
}

TEST_F(PcCache, ReplayedAndRefusedSendersStoreButDoNotProgram)
{
    // In this state the same call writes to temp_pc_cfg and leaves the cached table alone; the
    // answer 1 tells the caller not to program.
    sup->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(add(40, 17), 1) << "replaying: stored only";
    EXPECT_EQ(cached(40), nullptr);
    kr_pc_cache_entry_t *t = slot_of(sup->cache.temp_pc_cfg, 40);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(member(t, 0, 17));
    ASSERT_NE(node(17), nullptr);
    // The member's node has a separate item for the replay, so the channel LTL in force is not
    // overwritten by the replayed one.
    EXPECT_EQ(node(17)->temp_pc_ltl, t->ltl);
    sup->state = KR_DOV_STATE_HB;

    // A second supervisor that is neither owner nor master may not configure.
    dov_info *other = nullptr;
    ASSERT_EQ(kr_dov_info_create(kr_mac(kOther.data()), &other), 0);
    other->state = KR_DOV_STATE_HB;
    // With kSup as owner, a change from the second supervisor is stored but answered with 1, even
    // though that supervisor is not replaying.
    memcpy(kr_rix_rt_info.cfg_owner_mac, kSup.data(), 6);
    clear_records();
    EXPECT_EQ(change(41, 18, 0, 0, kOther), 1);
    EXPECT_TRUE(logged("Config not allowed from DOV"));
    EXPECT_NE(slot_of(other->cache.pc_cfg, 41), nullptr) << "stored in its cached table all the same";
}

TEST_F(PcCache, RemovalsFreeTheChannelAfterItsLastMember)
{
    ASSERT_EQ(add(40, 17, 0), 0);
    ASSERT_EQ(add(40, 18, 1), 0);
    // The LTL is kept in a local because the entry can no longer be found once its last member is
    // gone.
    const uint32_t pc = cached(40)->ltl;
    ASSERT_NE(node(pc), nullptr);

    // Named in the wrong sub-group: taken from the one that holds it.
    EXPECT_EQ(del(40, 18, 0), 0);
    EXPECT_FALSE(member(cached(40), 1, 18));
    EXPECT_EQ(node(18)->pc_ltl, 0);
    // Held nowhere: nothing changes, its channel LTL item included.
    ASSERT_EQ(add(41, 19), 0);
    // Port 19 belongs to channel 41. The removal below names channel 40, so it must not clear an
    // item that points at 41.
    const uint32_t pc41 = cached(41)->ltl;
    EXPECT_EQ(del(40, 19, 0), 0);
    EXPECT_EQ(node(19)->pc_ltl, pc41) << "a member of another channel stays one";
    EXPECT_TRUE(member(cached(41), 0, 19));

    // An operation that is neither 0 nor 1 fails and leaves member 17 in place, which the next
    // removal needs.
    EXPECT_EQ(change(40, 17, 0, 2), -1) << "operation 2";
    EXPECT_EQ(del(40, 17, 0), 0);
    EXPECT_EQ(cached(40), nullptr) << "the last member frees the entry";
    EXPECT_EQ(node(pc), nullptr) << "and the channel LTL's node";

    // Member 0 removes every member; of a channel without any it answers 0.
    ASSERT_EQ(add(42, 20, 0), 0);
    ASSERT_EQ(add(42, 21, 4), 0);
    // LTL 0 stands for all members here: 20 in sub-group 0 and 21 in sub-group 4 both go, although
    // the call names sub-group 0.
    EXPECT_EQ(del(42, 0), 0);
    EXPECT_EQ(cached(42), nullptr);
    // An entry with a channel number and LTL but no member bits is built by hand. A removal finds
    // no last member to take out of it, so the entry is not freed.
    kr_pc_cache_entry_t *claimed = &sup->cache.pc_cfg[7];
    claimed->channel = 43;
    claimed->ltl = KR_PC_FIRST_LTL + 7;
    EXPECT_EQ(del(43, 0), 0);
    EXPECT_EQ(cached(43), claimed) << "left claimed";
}

TEST_F(PcCache, TheCacheDiffIgnoresSlotsAndGlobalLtlsOnly)
{
    // Builds a full table from rows of slot, channel, global LTL and one member, which goes into
    // sub-group 0. The LTL is derived from the slot, so moving a channel to another slot changes
    // its LTL as well.
    auto table = [](std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> rows) {
        std::vector<kr_pc_cache_entry_t> t(KR_PC_CACHE_ENTRIES);
        kr_pc_tbl_init(t.data());
        for (auto [slot, channel, gltl, member] : rows) {
            t[slot].channel = channel;
            t[slot].ltl = KR_PC_FIRST_LTL + slot;
            t[slot].ifindex = pc_if(channel);
            t[slot].global_ltl = gltl;
            bmp32_set_bit(&t[slot].sg_members[0], (int)(member - 17));
        }
        return t;
    };
    // Channel 40 sits in slot 0 and 41 in slot 1. In the case with other slots they move to 3 and
    // 6, in swapped order, and the tables must still compare equal.
    auto base = table({{0, 40, 1, 17}, {1, 41, 2, 18}});
    struct Case {
        const char *name;
        std::vector<kr_pc_cache_entry_t> other;
        bool equal;
    } cases[] = {
        {"the same", base, true},
        {"other slots", table({{6, 41, 2, 18}, {3, 40, 1, 17}}), true},
        {"other global LTLs", table({{0, 40, 9, 17}, {1, 41, 8, 18}}), true},
        {"another member bit", table({{0, 40, 1, 17}, {1, 41, 2, 19}}), false},
        {"a channel less", table({{0, 40, 1, 17}}), false},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_pc_tbl_equal(base.data(), c.other.data()), c.equal);
    }
    // Works on a copy, so base stays the reference; the interface index of channel 41 is the one
    // field that differs.
    auto other_if = base;
    other_if[1].ifindex = pc_if(99);
    EXPECT_FALSE(kr_pc_tbl_equal(base.data(), other_if.data())) << "another interface index";
}

TEST_F(PcCache, TheRebuildAtInsertionStartReadsTheDataPath)
{
    dp_channel(2, 40, {{17, 0}, {18, 3}});
    ASSERT_EQ(raw_set(144, 0x1234, KR_PC_FIRST_LTL + 2), 0);   // the data path's global LTL for it
    // A channel the cache holds but the data path does not.
    ASSERT_EQ(add(70, 20), 0);
    // Taken before the rebuild, since afterwards channel 70 has no entry to read the LTL from.
    const uint32_t gone = cached(70)->ltl;
    ASSERT_NE(node(gone), nullptr);
    // What op 163 gives for the channel LTL, read as the agent reads it.
    const uint32_t dp_gltl = raw_get(163, KR_PC_FIRST_LTL + 2);

    // The rebuild replaces the cached table with what the data path holds: channel 40 appears in
    // slot 2, its data path slot, and channel 70 disappears together with its node.
    ASSERT_EQ(kr_pc_cfg_cache_modins_start(&sup->cache, 1), 0);
    kr_pc_cache_entry_t *e = &sup->cache.pc_cfg[2];
    EXPECT_EQ(e->channel, 40u);
    EXPECT_EQ(e->ltl, KR_PC_FIRST_LTL + 2);
    EXPECT_EQ(e->ifindex, pc_if(40));
    EXPECT_EQ(e->global_ltl, dp_gltl) << "version 1: the data path's global LTL";
    EXPECT_TRUE(member(e, 0, 17));
    EXPECT_TRUE(member(e, 3, 18));
    EXPECT_EQ(cached(70), nullptr);
    EXPECT_EQ(node(gone), nullptr) << "the vanished channel's node is deleted";

    // The data path has not changed since the first run, so the version argument alone accounts
    // for the different global LTL.
    ASSERT_EQ(kr_pc_cfg_cache_modins_start(&sup->cache, 2), 0);
    EXPECT_EQ(sup->cache.pc_cfg[2].global_ltl, pc_if(40)) << "other versions: the interface index";
}

TEST_F(PcCache, AChannelsVlanListsReachItsMembers)
{
    ASSERT_EQ(add(40, 17), 0);
    ASSERT_EQ(add(40, 18), 0);
    const uint32_t pc = cached(40)->ltl;
    // Sends VLANs 10 and 11 for one LTL as a supervisor's interface change, the route on which the
    // cache passes a channel's list on to its members.
    auto vlan_list_item = [&](uint32_t ltl) {
        bmp4096_t vlans;
        kr_bmp_init(&vlans);
        bmp4096_set_bit(&vlans, 10);
        bmp4096_set_bit(&vlans, 11);
        fake_msg m(kSup);
        kr_cfg_spec_t s{};
        s.msg = &m.msg;
        s.ltl_or_vlan = ltl;
        s.cfg_type = KR_CFG_TYPE_INTF;
        s.sub_type = 11;
        s.value = &vlans;
        s.bitmap_op = 1;
        return kr_dov_cache_update(&s);
    };
    // Both the node and its list may be absent for a port that never received one; that counts as
    // not having the VLAN.
    auto has_vlan = [&](uint32_t ltl, int v) {
        return node(ltl) != nullptr && node(ltl)->vlan_list.cached != nullptr &&
               bmp4096_is_bit_set(node(ltl)->vlan_list.cached, v) != 0;
    };
    EXPECT_EQ(vlan_list_item(pc), 0);
    // Neither port was sent a list of its own, so VLANs 10 and 11 can have reached 17 and 18 only
    // through the channel.
    for (uint32_t m : {17u, 18u}) {
        SCOPED_TRACE(m);
        EXPECT_TRUE(has_vlan(m, 10) && has_vlan(m, 11));
    }
    // A channel LTL without an entry passes nothing on.
    const uint32_t lone = KR_PC_FIRST_LTL + 7;
    // Channel number 0 has no entry, so a free slot does not read as channel 0.
    ASSERT_EQ(cached(0), nullptr);
    EXPECT_EQ(vlan_list_item(lone), 0);
    EXPECT_FALSE(has_vlan(19, 10));
}

TEST_F(PcCache, TheCacheDisplayShowsCachedAndTemporaryChannels)
{
    ASSERT_EQ(add(40, 17, 2), 0);
    sup->state = KR_DOV_STATE_MODINS_START;
    ASSERT_EQ(add(40, 18, 2), 1);
    // The pointer differences are slot numbers. The channel has to sit in the same slot of both
    // tables before the cached and temporary lines are compared.
    ASSERT_EQ(cached(40) - sup->cache.pc_cfg, slot_of(sup->cache.temp_pc_cfg, 40) - sup->cache.temp_pc_cfg);
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    ASSERT_EQ(kr_pc_print_cache(&sup->cache, 0), 0);
    // The text is copied before the output pointer is cleared; after that no later command writes
    // into this buffer through it.
    const std::string shown(rix_rcli_buffer);
    rix_rcli_buffer_ptr = nullptr;
    EXPECT_NE(shown.find("Port Channel 40 Configuration"), std::string::npos) << shown;
    for (const char *line : {"Channel(C)", "Channel(T)", "SUB GRP[2] LTL LIST(C)", "SUB GRP[2] LTL LIST(T)"})
        EXPECT_NE(shown.find(line), std::string::npos) << line;
    EXPECT_NE(shown.find("18"), std::string::npos);
}

// ---- Programming ------------------------------------------------------------------------

TEST_F(PcCache, EqualTablesProgramNothing)
{
    ASSERT_EQ(add(40, 17), 0);
    memcpy(sup->cache.temp_pc_cfg, sup->cache.pc_cfg, sizeof sup->cache.pc_cfg);
    // Swapping two slots changes the order but not the set of channels, which the diff must treat
    // as equal.
    std::swap(sup->cache.temp_pc_cfg[0], sup->cache.temp_pc_cfg[6]);
    clear_records();
    uint32_t equal = 0;
    EXPECT_EQ(kr_prog_pc_updates_cache(sup->cache.pc_cfg, sup->cache.temp_pc_cfg, &equal, &sup->cache), 0);
    // The return value reports success only; that nothing had to be done comes back through this
    // output.
    EXPECT_EQ(equal, 1u);
    EXPECT_TRUE(calls_of(94).empty() && calls_of(95).empty() && calls_of(121).empty());
}

TEST_F(PcCache, OneChangedMemberRebuildsEveryChannelWithItsTotalsKept)
{
    // Channel 40 (17, 18) in slot 0 and channel 41 (19) in slot 1, in the data
    // path and in the cache; then 18 leaves 40 and 20 joins it.
    dp_channel(0, 40, {{17, 0}, {18, 0}});
    dp_channel(1, 41, {{19, 0}});
    // Loads the cache from the data path, so that both agree before the temporary table is
    // changed.
    ASSERT_EQ(kr_pc_cfg_cache_modins_start(&sup->cache, 2), 0);
    set_rx(17, 100);
    set_rx(18, 200);
    set_rx(19, 300);
    set_rx(20, 50);
    set_rx(KR_PC_FIRST_LTL, 1000);
    set_rx(KR_PC_FIRST_LTL + 1, 2000);
    // Channel 40 starts at 1000 + 100 + 200 = 1300 and channel 41 at 2000 + 300 = 2300. Both
    // totals must survive the rebuild.
    const uint64_t t40 = rx_total(40), t41 = rx_total(41);
    EXPECT_EQ(t40, 1300u);
    memcpy(sup->cache.temp_pc_cfg, sup->cache.pc_cfg, sizeof sup->cache.pc_cfg);
    // Member 18 is bit 1 and member 20 is bit 3, so sub-group 0 goes from members 17 and 18 to 17
    // and 20.
    bmp32_clear_bit(&sup->cache.temp_pc_cfg[0].sg_members[0], 18 - 17);
    bmp32_set_bit(&sup->cache.temp_pc_cfg[0].sg_members[0], 20 - 17);
    clear_records();
    ASSERT_EQ(kr_pc_cfg_apply_cache(&sup->cache), 0);
    // Channel 41 did not change, yet it is created again too: a difference in one channel rebuilds
    // the whole table.
    EXPECT_EQ(calls_of(94).size(), 2u) << "both channels created again";
    pc_view v = keltar_pc(0);
    EXPECT_EQ(v.channel, 40u);
    // Each sub-group has eight slots that its members fill in turn, so two members alternate and a
    // single member, as in channel 41, takes all eight.
    EXPECT_EQ(v.slots[0], (std::vector<uint32_t>{17, 20, 17, 20, 17, 20, 17, 20}));
    EXPECT_EQ(keltar_pc(1).slots[0], std::vector<uint32_t>(8, 19));
    EXPECT_EQ(raw_get(126, 18), 0u) << "the member that left is no channel's";
    // Members 17 and 20 bring 100 and 50, so a base of 1150 gives 1300 again; an unchanged base of
    // 1000 would show 1150 in total.
    EXPECT_EQ(rx_total(40), t40) << "18's traffic stays counted, 20's earlier traffic is not";
    EXPECT_EQ(rx_total(41), t41);
    EXPECT_TRUE(member(cached(40), 0, 20)) << "the replayed table is the cached one now";
    // A successful apply also empties the temporary table, so the next replay starts from nothing.
    EXPECT_EQ(slot_of(sup->cache.temp_pc_cfg, 40), nullptr);
    EXPECT_EQ(calls_of(KR_OP_QOS_UPDATE_POLICERS).size(), 2u);
}

TEST_F(PcCache, AnApplyThatGivesUpIsNotRecordedAndTheNextReplayProgramsIt)
{
    // One way for the apply to fail: the position, counted from 0, of the operation 255 call that
    // is made to fail.
    struct Case {
        const char *what;
        size_t failing_call;   // of operation 255
    } cases[] = {{"before the teardown", 0}, {"after the rebuild", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dp_channel(0, 40, {{17, 0}, {18, 0}});
        ASSERT_EQ(kr_pc_cfg_cache_modins_start(&sup->cache, 2), 0);
        // The replayed table is kept aside because it has to be loaded twice: once for the failing
        // apply and once for the repeat.
        kr_pc_cache_entry_t replay[KR_PC_CACHE_ENTRIES];
        static_assert(sizeof replay == sizeof sup->cache.pc_cfg);
        memcpy(replay, sup->cache.pc_cfg, sizeof replay);
        ASSERT_NE(slot_of(replay, 40), nullptr);
        bmp32_set_bit(&slot_of(replay, 40)->sg_members[0], 20 - 17);
        memcpy(sup->cache.temp_pc_cfg, replay, sizeof replay);
        clear_records();
        failing_nth() = {{255, c.failing_call}};
        // The apply answers 0 even when it gives up. What shows the failure is the log line and
        // the cached table, which still lacks member 20 and so differs from the next replay.
        ASSERT_EQ(kr_pc_cfg_apply_cache(&sup->cache), 0);
        failing_nth().clear();
        EXPECT_TRUE(logged("KRPORTCHANNEL_PCEINDX_ERR"));
        EXPECT_FALSE(member(cached(40), 0, 20)) << "recorded as done";
        // The same replay is loaded again. Had the failed apply been recorded as done, the two
        // tables would be equal and nothing would be programmed.
        memcpy(sup->cache.temp_pc_cfg, replay, sizeof replay);
        clear_records();
        ASSERT_EQ(kr_pc_cfg_apply_cache(&sup->cache), 0);
        EXPECT_EQ(calls_of(94).size(), 1u) << "the same replay programs the channel";
        EXPECT_TRUE(member(cached(40), 0, 20));
        // The slot is asked from the data path rather than taken as 0, since the channel was
        // created again.
        const uint32_t slot = raw_get(255, 40);
        ASSERT_LT(slot, KR_PC_ENTRIES);
        const std::vector<uint32_t> &members = keltar_pc(slot).slots[0];
        EXPECT_NE(std::find(members.begin(), members.end(), 20u), members.end());
        // Applying an empty table takes the channel down, so the second case can create channel 40
        // in slot 0 again.
        kr_pc_tbl_init(sup->cache.temp_pc_cfg);
        ASSERT_EQ(kr_pc_cfg_apply_cache(&sup->cache), 0) << "every channel down for the next case";
    }
}

TEST_F(PcCache, AnEmptyNewTableTearsEveryChannelDown)
{
    dp_channel(0, 40, {{17, 0}});
    dp_channel(3, 41, {{18, 0}});
    ASSERT_EQ(kr_pc_cfg_cache_modins_start(&sup->cache, 2), 0);
    // Nothing has filled the temporary table, so it holds no channels and both channels of the
    // data path must go.
    ASSERT_EQ(kr_pc_cfg_apply_cache(&sup->cache), 0);
    for (uint32_t i = 0; i < KR_PC_ENTRIES; i++) EXPECT_EQ(raw_get(124, i), 0u) << i;
    EXPECT_EQ(cached(40), nullptr);
}

TEST_F(PcCache, AChannelThatCannotBeMadeIsUndoneAndTheOthersAreCreated)
{
    ASSERT_EQ(add(40, 17), 0);
    ASSERT_EQ(add(41, 18), 0);
    ASSERT_EQ(add(42, 19), 0);
    ASSERT_EQ(add(42, 20), 0);
    memcpy(sup->cache.temp_pc_cfg, sup->cache.pc_cfg, sizeof sup->cache.pc_cfg);
    // add() only stores, and the cached table is now empty, so all three channels are new both to
    // the cache and to the data path.
    kr_pc_tbl_init(sup->cache.pc_cfg);
    // 41's global LTL cannot be mapped; 42's members carry system VLANs.
    failing_at() = {{144, pc_if(41)}};
    overrides()[209] = {0, 1};
    // Slot and LTL are read now because the apply empties the temporary table.
    const uint32_t slot41 = (uint32_t)(slot_of(sup->cache.temp_pc_cfg, 41) - sup->cache.temp_pc_cfg);
    const uint32_t pc42 = slot_of(sup->cache.temp_pc_cfg, 42)->ltl;
    clear_records();
    // One failing channel does not fail the apply; the checks below look at channels 40 and 42 on
    // either side of it.
    ASSERT_EQ(kr_pc_cfg_apply_cache(&sup->cache), 0);
    EXPECT_TRUE(logged("pixm_gltl_set_lltl failed"));
    EXPECT_EQ(raw_get(258, slot41), KR_PC_CHANNEL_FREE) << "the failed channel's slot is free again";
    EXPECT_EQ(raw_get(124, slot41), 0u);
    EXPECT_LT(raw_get(255, 40), KR_PC_ENTRIES);
    EXPECT_LT(raw_get(255, 42), KR_PC_ENTRIES);
    auto prof = calls_of(210);
    ASSERT_FALSE(prof.empty());
    EXPECT_EQ(prof.back().arg, 20u) << "the last member with a system VLAN gives its profile";
    EXPECT_EQ(kr_get_le32(prof.back().sent.data()), pc42);
}

TEST_F(PcCache, FailingMemberRecordLeavesTheChannelWithItsCounts)
{
    ASSERT_EQ(add(40, 17, 2), 0);
    memcpy(sup->cache.temp_pc_cfg, sup->cache.pc_cfg, sizeof sup->cache.pc_cfg);
    kr_pc_tbl_init(sup->cache.pc_cfg);
    failing_ops() = {121};
    overrides()[209] = {0, 1};
    clear_records();
    ASSERT_EQ(kr_pc_cfg_apply_cache(&sup->cache), 0);
    EXPECT_TRUE(logged("Set members failed for"));
    const uint32_t slot = raw_get(255, 40);
    ASSERT_LT(slot, KR_PC_ENTRIES);
    // The count stays at 1 although recording the member failed: the channel is left standing, not
    // undone as a failed global LTL mapping is.
    EXPECT_EQ(keltar_pc(slot).count[2], 1u);
    // The override gives the member a system VLAN, so a profile would normally be sent; the failed
    // record ends the work on this channel before that and before the policers.
    EXPECT_TRUE(calls_of(210).empty());
    EXPECT_TRUE(calls_of(KR_OP_QOS_UPDATE_POLICERS).empty());
}

TEST_F(PcCache, ALinkDownLeavesEveryCachedTableAndToldQosOncePerSupervisor)
{
    dov_info *other = nullptr;
    ASSERT_EQ(kr_dov_info_create(kr_mac(kOther.data()), &other), 0);
    other->state = KR_DOV_STATE_HB;
    memcpy(kr_rix_rt_info.cfg_owner_mac, kSup.data(), 6);
    // Both supervisors cache members 17 and 18, so taking 17 out leaves 18 behind and neither
    // entry is freed.
    ASSERT_EQ(add(40, 17), 0);
    ASSERT_EQ(add(40, 18), 0);
    ASSERT_EQ(change(40, 17, 0, 0, kOther), 1);
    ASSERT_EQ(change(40, 18, 0, 0, kOther), 1);
    // The other one replays: its cached table changes, not its temporary one.
    other->state = KR_DOV_STATE_MODINS_START;
    ASSERT_EQ(change(40, 17, 0, 0, kOther), 1);
    clear_records();
    EXPECT_EQ(kr_check_and_remove_from_pc_cache(17, 0), 0);
    EXPECT_FALSE(member(cached(40), 0, 17));
    EXPECT_FALSE(member(slot_of(other->cache.pc_cfg, 40), 0, 17));
    EXPECT_TRUE(member(slot_of(other->cache.temp_pc_cfg, 40), 0, 17));
    auto qos = calls_of(KR_OP_QOS_Q_DELETE_PC_MEMBER);
    // Two calls, one for each supervisor whose cached table held port 17.
    ASSERT_EQ(qos.size(), 2u);
    EXPECT_EQ(qos[0].arg, 17u);

    clear_records();
    // A port that no table holds is not an error: the answer is still 0, with one log line per
    // supervisor and no call to QoS.
    EXPECT_EQ(kr_check_and_remove_from_pc_cache(25, 0), 0);
    EXPECT_EQ(agent_env::log_count("LTL 25 not found in Cache"), 2u);
    EXPECT_TRUE(calls_of(KR_OP_QOS_Q_DELETE_PC_MEMBER).empty());
}

// ---- Queries -------------------------------------------------------------------------------

TEST_F(PcCache, QueriesAnswerFromTheSendersCurrentTable)
{
    ASSERT_EQ(add(40, 17, 4), 0);
    const uint32_t pc = cached(40)->ltl;
    fake_msg m(kSup);
    uint8_t info[KR_PC_CACHE_ENTRY_REC_SIZE] = {};

    // Outside a supervisor message there is no cache to ask.
    clear_records();
    // Without a message there is no sender whose cache could be chosen, and the answer is 0, which
    // is no channel's LTL.
    EXPECT_EQ(kr_get_pc_ifidx_to_lltl_cache(pc_if(40)), 0u);
    EXPECT_TRUE(logged("Could not get cache"));
    rix_mts_req = &m.msg;
    EXPECT_EQ(kr_get_pc_ifidx_to_lltl_cache(pc_if(40)), pc);
    // The channel can be named by interface index with LTL 0, as here, or by LTL with interface
    // index 0, as further down.
    EXPECT_EQ(kr_get_pc_mbr_info_cache(&m.msg, 0, pc_if(40), info), 0);
    EXPECT_EQ(kr_get_le32(info + 8), pc);
    EXPECT_EQ(kr_get_le32(info + 12), 40u);
    // The sub-groups follow the 16-byte head at eight bytes each, so sub-group 4 starts at 16 + 32
    // = 48 and its member bits are at 52.
    EXPECT_EQ(kr_get_le32(info + 16 + 8 * 4), 4u) << "sub-group 4's bitmap";
    EXPECT_EQ(memcmp(info + 16 + 8 * 4 + 4, cached(40)->sg_members[4].bits, 4), 0);
    // Needed beside the comparison above, which would also hold if both bitmaps were zero.
    EXPECT_NE(kr_get_le32(info + 16 + 8 * 4 + 4), 0u);
    EXPECT_EQ(kr_get_pc_mbr_info_cache(&m.msg, pc, 0, info), 0) << "by channel LTL";

    // The copied entry is a snapshot.
    kr_pc_cache_entry_t copy;
    ASSERT_EQ(kr_get_pc_info_for_mbr_cache(&m.msg, 17, &copy), 0);
    ASSERT_EQ(add(40, 18, 4), 0);
    EXPECT_FALSE(member(&copy, 4, 18));
    uint32_t sg = 0;
    EXPECT_EQ(kr_pc_cache_get_mbr_sgid(&copy, 17, &sg), 0);
    EXPECT_EQ(sg, 4u);
    // LTL 49 is past the last member bit, so the lookup fails and overwrites the 4 found before
    // with the none value.
    EXPECT_EQ(kr_pc_cache_get_mbr_sgid(&copy, 49, &sg), -1);
    EXPECT_EQ(sg, KR_SGID_NONE);

    // Replaying, only the temporary table answers.
    sup->state = KR_DOV_STATE_MODINS_START;
    // The temporary table is still empty, so a channel that the cached table holds is not found
    // while the sender replays.
    EXPECT_EQ(kr_get_pc_ifidx_to_lltl_cache(pc_if(40)), 0u);
    EXPECT_EQ(kr_get_pc_mbr_info_cache(&m.msg, pc, 0, info), -1);
    ASSERT_EQ(add(40, 17, 4), 1);
    EXPECT_EQ(kr_get_pc_ifidx_to_lltl_cache(pc_if(40)), slot_of(sup->cache.temp_pc_cfg, 40)->ltl);
    sup->state = KR_DOV_STATE_HB;

    // Off, the data path answers the interface index; the others fail.
    dp_channel(3, 77, {{20, 0}});
    ASSERT_EQ(raw_set(28, KR_PC_FIRST_LTL + 3, pc_if(77)), 0);
    kr_dov_cache_control(0);
    clear_records();
    // With the cache off, this query gives the same answer as operation 271 of the data path.
    // Channel 77 was never stored in the cache, so it can come from nowhere else.
    EXPECT_EQ(kr_get_pc_ifidx_to_lltl_cache(pc_if(77)), raw_get(271, pc_if(77)));
    EXPECT_EQ(kr_get_pc_mbr_info_cache(&m.msg, 0, pc_if(40), info), -1);
    EXPECT_TRUE(logged("Cache Disabled, returning error"));
    EXPECT_EQ(kr_get_pc_info_for_mbr_cache(&m.msg, 17, &copy), -1);
    rix_mts_req = nullptr;
}

TEST_F(PcCache, ASubGroupMoveToOrFromNoneChangesNothing)
{
    ASSERT_EQ(add(40, 17, 1), 0);
    fake_msg m(kSup);
    // A move to none and a move from none both answer 0 and touch nothing; member 17 stays in
    // sub-group 1.
    EXPECT_EQ(kr_pc_cfg_cache_update_sub_grp_mbrs(&m.msg, 17, 1, KR_SGID_NONE), 0);
    EXPECT_EQ(kr_pc_cfg_cache_update_sub_grp_mbrs(&m.msg, 17, KR_SGID_NONE, 2), 0);
    EXPECT_TRUE(member(cached(40), 1, 17));
    EXPECT_EQ(kr_pc_cfg_cache_update_sub_grp_mbrs(&m.msg, 17, 33, 2), -1);
    // Moving a member to the sub-group it is already in must not lose it, as setting the bit first
    // and clearing it second would.
    EXPECT_EQ(kr_pc_cfg_cache_update_sub_grp_mbrs(&m.msg, 17, 1, 1), 0);
    EXPECT_TRUE(member(cached(40), 1, 17));
    EXPECT_EQ(kr_pc_cfg_cache_update_sub_grp_mbrs(&m.msg, 17, 1, 5), 0);
    EXPECT_TRUE(member(cached(40), 5, 17));
}

}  // namespace
}  // namespace pcb
