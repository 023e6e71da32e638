// The virtual-zone row: merge and exclusivity of members, the purge, one slot
// per zone id, the member limit, the sorted comparison at apply and the op 338
// record, answered here by the test (the data path has no zone table yet).
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "tc_env.h"

namespace tc_test {
namespace {

using agent_env::calls_of;
using agent_env::clear_records;
using agent_env::logged;

// Shorthand for one zone update. A port left at 0 means that the update does not give one, so a
// merge keeps the port already cached.
struct Zone {
    uint16_t id;
    uint32_t inside = 0, outside = 0;
    uint8_t action = 0, enabled = 0;
    std::vector<uint32_t> members;   // LTLs
};

class Vsim : public TcEnv {
protected:
    void SetUp() override
    {
        TcEnv::SetUp();
        agent_env::script_fns()[KR_OP_VSIM_INSERT_VZONE_ENTRY] = [](uint32_t, uint8_t *, uint32_t) { return 0; };
        agent_env::script_fns()[KR_OP_VSIM_DELETE_VZONE_ENTRY] = [](uint32_t, uint8_t *, uint32_t) { return 0; };
    }
    static kr_vsim_zone_t rec(const Zone &z)
    {
        kr_vsim_zone_t r{};
        r.zone_id = z.id;
        kr_bmp_init(&r.members);
        // Bits count from KR_VSIM_FIRST_LTL, so a member must not lie below it. members() adds the
        // same offset back.
        for (uint32_t l : z.members) bitset_set_bit(kr_bmp_one(&r.members), (int)(l - KR_VSIM_FIRST_LTL));
        r.inside_ltl = z.inside;
        r.outside_ltl = z.outside;
        r.default_action = z.action;
        r.enabled = z.enabled;
        return r;
    }
    static int send(const Zone &z, const mac6 &who = kA)
    {
        kr_vsim_zone_t r = rec(z);
        // Sub-type and key stay 0 because the zone id travels inside the record.
        return feed(who, KR_CFG_TYPE_VSIM_CFG, 0, 0, &r);
    }
    // Walks the whole table instead of stopping at the first match, so that an id held in two
    // slots fails the test. A null result means that the zone is not there.
    static kr_vsim_zone_t *find(kr_vsim_zone_t *t, uint16_t id)
    {
        kr_vsim_zone_t *f = nullptr;
        for (uint32_t i = 0; i < KR_VSIM_ZONES; i++)
            if (t[i].zone_id == id) {
                EXPECT_EQ(f, nullptr) << "zone " << id << " held twice";
                f = &t[i];
            }
        return f;
    }
    static std::vector<uint32_t> members(const kr_vsim_zone_t *z)
    {
        std::vector<uint32_t> out;
        // The bits are visited in ascending order, so expected lists are written sorted whatever
        // order the members were sent in.
        for (int b = bitset_first_bit(kr_bmp_one(&z->members)); b >= 0; b = bitset_next_bit(kr_bmp_one(&z->members), b))
            out.push_back((uint32_t)b + KR_VSIM_FIRST_LTL);
        return out;
    }
    static std::vector<uint16_t> sent_zones()
    {
        std::vector<uint16_t> out;
        for (auto &c : calls_of(KR_OP_VSIM_INSERT_VZONE_ENTRY)) out.push_back(kr_get_le16(c.sent.data()));
        return out;
    }
    static std::vector<uint16_t> deleted_zones()
    {
        std::vector<uint16_t> out;
        for (auto &c : calls_of(KR_OP_VSIM_DELETE_VZONE_ENTRY)) out.push_back(kr_get_le16(c.sent.data()));
        return out;
    }
    kr_vsim_zone_t *cached(uint16_t id) { return find(a->cache.vsim_cfg, id); }
};

TEST_F(Vsim, MergeExclusivityAndPurge)
{
    ASSERT_EQ(send({5, 49, 50, 1, 1, {51}}), 0);
    ASSERT_EQ(send({6, 0, 0, 0, 0, {52}}), 0);
    ASSERT_EQ(send({7, 0, 60, 3, 1, {54}}), 0);
    // The cases build on each other: each starts from the zone its predecessor left, so their
    // order matters. In the second, action 2 is ignored because no port comes with it, while
    // enabled 0 is taken since ports 49 and 50 are both cached.
    struct Case {
        const char *what;
        Zone update;
        uint32_t inside, outside;
        uint8_t action, enabled;
        std::vector<uint32_t> members;
    } cases[] = {
        {"members only: ports, action and flag stay", {5, 0, 0, 0, 1, {53}}, 49, 50, 1, 1, {51, 53}},
        {"no ports: the flag is copied as both are set", {5, 0, 0, 2, 0, {}}, 49, 50, 1, 0, {51, 53}},
        {"an inside port takes the action", {5, 61, 0, 2, 1, {}}, 61, 50, 2, 1, {51, 53}},
        {"a member of zone 6 moves here", {5, 0, 0, 0, 1, {52}}, 61, 50, 2, 1, {51, 52, 53}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(c.update), 0);
        kr_vsim_zone_t *z = cached(5);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->inside_ltl, c.inside);
        EXPECT_EQ(z->outside_ltl, c.outside);
        EXPECT_EQ(z->default_action, c.action);
        EXPECT_EQ(z->enabled, c.enabled);
        EXPECT_EQ(members(z), c.members);
    }
    EXPECT_EQ(cached(6), nullptr) << "zone 6 lost its last member and has no ports: purged";
    EXPECT_TRUE(logged("Purging vzone_id 6"));

    // Zone 7 keeps its outside port when its member leaves.
    ASSERT_EQ(send({5, 0, 0, 0, 1, {54}}), 0);
    ASSERT_NE(cached(7), nullptr);
    EXPECT_TRUE(members(cached(7)).empty());
    EXPECT_EQ(members(cached(5)), (std::vector<uint32_t>{51, 52, 53, 54}));
}

TEST_F(Vsim, AZoneIdHasOneSlotAndTablesAndMembersAreBounded)
{
    // Slot 0 free, slot 3 holding zone 9: zone 9 is merged there.
    a->cache.vsim_cfg[3] = rec({9, 49, 0, 1, 0, {51}});
    ASSERT_EQ(send({9, 0, 0, 0, 0, {52}}), 0);
    EXPECT_EQ(a->cache.vsim_cfg[0].zone_id, KR_VSIM_ZONE_FREE);
    EXPECT_EQ(members(&a->cache.vsim_cfg[3]), (std::vector<uint32_t>{51, 52}));

    // Seven zones, 10 to 16, join zone 9 and fill the eight slots. A further id finds no room,
    // while updates to the zones present still work.
    for (uint16_t id = 10; id < 17; id++) ASSERT_EQ(send({id, 49, 0, 0, 0, {}}), 0) << id;
    clear_records();
    EXPECT_EQ(send({17, 49, 0, 0, 0, {}}), KR_CACHE_REFUSED) << "a ninth zone";
    EXPECT_TRUE(logged("Cannot find or create index!"));

    // At most 255 members, whole or merged.
    Zone big{10, 0, 0, 0, 0, {}};
    // LTLs 16 to 271 make 256 members, one too many; without the last one the zone fits exactly.
    // Merging LTL 400 afterwards would again make 256 and is refused without changing the zone.
    for (uint32_t l = 16; l < 16 + 256; l++) big.members.push_back(l);
    clear_records();
    EXPECT_EQ(send(big), KR_CACHE_REFUSED);
    EXPECT_TRUE(logged("vzone_id 10 would have 256 members, at most 255"));
    EXPECT_TRUE(members(cached(10)).empty()) << "nothing of it stored";
    big.members.pop_back();
    EXPECT_EQ(send(big), 0);
    EXPECT_EQ(send({10, 0, 0, 0, 0, {400}}), KR_CACHE_REFUSED);
    EXPECT_EQ(members(cached(10)).size(), 255u);
}

TEST_F(Vsim, ApplyComparesSortedTablesAndSendsEveryZoneOfTheNewOneAfterDeletingTheOthers)
{
    ASSERT_EQ(send({5, 49, 50, 1, 1, {51}}), 0);
    ASSERT_EQ(send({6, 0, 60, 0, 0, {52}}), 0);

    // The same zones re-sent in the other order take other slots.
    replay_start(a);
    // Zone 6 now takes slot 0 of the temporary table while zone 5 has it in the cached one.
    // Compared slot by slot the tables would differ; sorted by zone they are equal and nothing is
    // sent.
    ASSERT_EQ(send({6, 0, 60, 0, 0, {52}}), 1);
    ASSERT_EQ(send({5, 49, 50, 1, 1, {51}}), 1);
    EXPECT_EQ(a->cache.temp_vsim_cfg[0].zone_id, 6);
    replay_end(a);
    clear_records();
    ASSERT_EQ(kr_vsim_cfg_apply_cache(&a->cache), 0);
    EXPECT_TRUE(sent_zones().empty());
    EXPECT_TRUE(logged("Cache and Temp VSIM Cache are equal"));
    EXPECT_EQ(find(a->cache.temp_vsim_cfg, 6), nullptr) << "the temporary table is emptied";
    EXPECT_EQ(a->cache.vsim_cfg[0].zone_id, 5) << "the cached table as it was";

    // Only zone 5 re-sent, changed: it alone is sent, and zone 6 is forgotten,
    // in the data path too (deleted before the zones are sent).
    replay_start(a);
    // Zone 6 is left out of this replay, which is what deletes it.
    ASSERT_EQ(send({5, 49, 50, 1, 1, {51, 53}}), 1);
    replay_end(a);
    clear_records();
    ASSERT_EQ(kr_vsim_cfg_apply_cache(&a->cache), 0);
    EXPECT_EQ(sent_zones(), (std::vector<uint16_t>{5}));
    EXPECT_EQ(deleted_zones(), (std::vector<uint16_t>{6}));
    ASSERT_GE(agent_env::calls().size(), 2u);
    // The deletion must be the very first call, ahead of the insertion of zone 5.
    EXPECT_EQ(agent_env::calls()[0].op, uint32_t(KR_OP_VSIM_DELETE_VZONE_ENTRY));
    EXPECT_EQ(cached(6), nullptr);
    EXPECT_EQ(members(cached(5)), (std::vector<uint32_t>{51, 53}));

    // A switch to B, who holds nothing, sends nothing and takes A's zones away.
    clear_records();
    ASSERT_EQ(kr_vsim_cfg_switch_cache(&a->cache, &b->cache), 0);
    EXPECT_TRUE(sent_zones().empty());
    EXPECT_EQ(deleted_zones(), (std::vector<uint16_t>{5}));
    // The switch to B left A's own cache alone, so switching back finds zone 5 there and sends it
    // again.
    EXPECT_EQ(kr_vsim_cfg_switch_cache(&b->cache, &a->cache), 0);
    EXPECT_EQ(sent_zones(), (std::vector<uint16_t>{5}));
}

TEST_F(Vsim, TheZoneRecordByteByByte)
{
    // The members are given out of order to show that the record lists them ascending.
    ASSERT_EQ(send({7, 49, 50, 2, 1, {527, 16, 51}}), 0);
    EXPECT_EQ(kr_vsim_cfg_switch_cache(&b->cache, &a->cache), 0);
    auto c = calls_of(KR_OP_VSIM_INSERT_VZONE_ENTRY);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].arg, 0u);
    EXPECT_EQ(c[0].flags, 3u);
    bytes want(KR_VSIM_VZONE_REC_SIZE, 0);
    // Id 7, ports 49 and 50, action 2, enabled 1 and the count 3 fill the first 16 bytes, then
    // each member takes four: 16, 51 and 527, which is 0x20f and so 0x0f, 2. The rest of the
    // fixed-size record stays zero.
    const uint8_t head[] = {7, 0, 0, 0, 49, 0, 0, 0, 50, 0, 0, 0, 2, 1, 3, 0, 16, 0, 0, 0, 51, 0, 0, 0, 0x0f, 2, 0, 0};
    memcpy(want.data(), head, sizeof head);
    EXPECT_EQ(c[0].sent, want);
    EXPECT_EQ(c[0].sent.size(), 3104u);
}

}  // namespace
}  // namespace tc_test
