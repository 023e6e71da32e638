// The VLAN list and per-VLAN snooping rows on their own against the real data
// path: the answers to items, apply and switch by the state of the two sets,
// the delayed deletion, and the reports of data-path failures.
#include <cstring>

#include "kr_bytes.h"
#include "vlan_env.h"

namespace {

using namespace vlan_test;

using vl = std::vector<uint32_t>;

// Finds the recorded data-path call with this op that has nth earlier matches. The result points
// into the list calls() hands out, so read it before clear_records() runs.
const dp_call *nth_call(uint32_t op, size_t nth = 0)
{
    // The short circuit makes nth count down on matching calls alone: with nth 1, the first match
    // compares 1 and leaves 0, and the second match is returned.
    for (const dp_call &c : calls())
        if (c.op == op && nth-- == 0) return &c;
    // Null means that fewer than nth + 1 calls matched; tests use this to show that an op was not
    // sent.
    return nullptr;
}

// Sets a pair's bitmaps; an empty optional list leaves it none.
void set_pair(kr_bmp_cache_t &p, const vl *cached, const vl *temp)
{
    // Whatever the pair held goes first, because fill allocates straight into its two pointers.
    kr_delete_bmp(&p);
    auto fill = [](bmp4096_t *&b, const vl &list) {
        kr_alloc_bmp(KR_BMP4096_SIZE, &b);
        for (uint32_t v : list) bmp4096_set_bit(b, (int)v);
    };
    // A null list leaves the pointer unset, while a pointer to an empty list gives an allocated
    // bitmap with no bits. The rows tell these two apart, so the cases must too.
    if (cached != nullptr) fill(p.cached, *cached);
    if (temp != nullptr) fill(p.temp, *temp);
}

class VlanList : public VlanRows {};

// Each case sends one item to a new record and checks both the answer and where the VLANs landed.
// A supervisor in the END state gets 0 and its cached set changes; one in the START state gets 1
// and its temporary set changes.
TEST_F(VlanList, ItemsAnswerAndLandInTheSetOfTheSendersPhase)
{
    struct Case {
        const char *name;
        uint32_t state;
        std::initializer_list<uint32_t> list;
        uint32_t op;
        int answer;
        bool to_temp;
        vl after;
    };
    const Case cases[] = {
        {"configuring supervisor", KR_DOV_STATE_MODINS_END, {10, 20}, 1, 0, false, {10, 20}},
        {"replaying supervisor that owns the configuration", KR_DOV_STATE_MODINS_START, {10}, 1, 1, true, {10}},
        {"empty set: nothing changes, the set is allocated", KR_DOV_STATE_MODINS_END, {}, 1, 0, false, {}},
        {"VLAN 0 is never set", KR_DOV_STATE_MODINS_END, {0, 5}, 1, 0, false, {5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dov_info *s = record(1, c.state);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(vlan_item(s, c.list, c.op), c.answer);
        kr_bmp_cache_t &p = s->cache.vlan_cache.vlan;
        // Picked after the item was sent, since the item itself allocates the bitmap; a pointer
        // read earlier would still be null.
        bmp4096_t *target = c.to_temp ? p.temp : p.cached;
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(members(target), c.after);
        // The other set must stay unallocated, not just empty: a temporary set that exists would
        // look like a replay to a later apply.
        EXPECT_EQ(c.to_temp ? p.cached : p.temp, nullptr);
        drop(s);
    }
    // A removal clears only the listed VLANs; VLAN 0 stays untouched.
    dov_info *s = record(2, KR_DOV_STATE_MODINS_END);
    vlan_item(s, {10, 20, 30});
    // Set by hand because an item does not set VLAN 0. The set is now {0, 10, 20, 30}, so removing
    // {0, 20} must leave {0, 10, 30} if the removal skips 0.
    bmp4096_set_bit(s->cache.vlan_cache.vlan.cached, 0);
    clear_records();
    EXPECT_EQ(vlan_item(s, {0, 20}, 2), 0);
    EXPECT_EQ(members(s->cache.vlan_cache.vlan.cached), (vl{0, 10, 30}));
    EXPECT_TRUE(ops_of({361, 362}).empty()) << "the handler programs the item, not the cache";
}

// Apply compares the cached set with the re-sent one. VLANs only in the re-sent set are created,
// the re-sent set becomes the cached one, and VLANs only in the old cached set stay in temp until
// the post-processing step deletes them. With cached {10} and temp {20}, 20 is sent with 361,
// cached ends as {20} and temp as {10}.
TEST_F(VlanList, ApplyByTheStateOfTheTwoSets)
{
    struct Case {
        const char *name;
        // Null stands for a set that does not exist. The cases hold addresses, so the lists they
        // point at must be named variables that outlive the table.
        const vl *cached, *temp;
        vl created;   // VLANs sent with 361; empty: no call
        const vl *cached_after;
        const vl *pending;   // the temporary set after the row: VLANs left for deletion
    };
    const vl v10{10}, v10_20{10, 20}, v20{20};
    const Case cases[] = {
        {"equal: no call, temporary released", &v10, &v10, {}, &v10, nullptr},
        {"nothing re-sent: no creation, every cached VLAN pending, cached released", &v10_20, nullptr, {}, nullptr,
         &v10_20},
        {"no cached set: every re-sent VLAN created and cached", nullptr, &v10_20, {10, 20}, &v10_20, nullptr},
        {"neither set: nothing", nullptr, nullptr, {}, nullptr, nullptr},
        {"a difference: 20 created, 10 pending", &v10, &v20, {20}, &v20, &v10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
        kr_bmp_cache_t &p = s->cache.vlan_cache.vlan;
        // This fills the bitmaps without touching the data path, so a pending VLAN need not have a
        // bridge domain here. For deletions the test therefore checks the request sent, not a
        // domain disappearing.
        set_pair(p, c.cached, c.temp);
        clear_records();
        EXPECT_EQ(kr_vlan_apply_cache(&s->cache), 0);
        if (c.created.empty()) {
            EXPECT_EQ(nth_call(361), nullptr);
        } else {
            ASSERT_NE(nth_call(361), nullptr);
            EXPECT_EQ(members(nth_call(361)->sent), c.created);
            for (uint32_t v : c.created) EXPECT_TRUE(bd_exists(v)) << v;
        }
        EXPECT_EQ(nth_call(362), nullptr) << "the row itself destroys nothing";
        if (c.cached_after == nullptr)
            EXPECT_EQ(p.cached, nullptr);
        else
            EXPECT_EQ(members(p.cached), *c.cached_after);
        if (c.pending == nullptr) {
            EXPECT_EQ(p.temp, nullptr);
        } else {
            EXPECT_EQ(members(p.temp), *c.pending);
            // The static-MAC row's end destroys them, once.
            clear_records();
            EXPECT_EQ(kr_vlan_post_apply_switchover_processing(&s->cache), 0);
            ASSERT_NE(nth_call(362), nullptr);
            EXPECT_EQ(members(nth_call(362)->sent), *c.pending);
            EXPECT_EQ(p.temp, nullptr);
            clear_records();
            // The first run released temp, and that pointer is what marks work as pending, so a
            // repeat must succeed without reaching the data path.
            EXPECT_EQ(kr_vlan_post_apply_switchover_processing(&s->cache), 0);
            EXPECT_TRUE(calls().empty()) << "nothing pending: no call";
        }
        drop(s);
        // The cases share one data path. Bridge domains made by one case are removed here so that
        // bd_exists() in the next case proves that case's own creation.
        destroy_vlans({10, 20});
    }
}

TEST_F(VlanList, AReplayWithoutVlansDestroysEveryCachedVlanAtTheStaticMacRow)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    EXPECT_EQ(vlan_item(s, {10, 20}), 0);
    // The handler programs them itself.
    create_vlans({10, 20});
    ASSERT_TRUE(bd_exists(10) && bd_exists(20));
    // No item arrives between the two states, so temp stays null. That is how a replay that
    // re-sent no VLANs looks to apply.
    s->state = KR_DOV_STATE_MODINS_START;
    s->state = KR_DOV_STATE_MODINS_END;
    clear_records();
    // Moves {10, 20} from the cached set to the pending one. It has to run before the static-MAC
    // row, which would otherwise find nothing pending and delete nothing.
    kr_vlan_apply_cache(&s->cache);
    EXPECT_TRUE(bd_exists(10) && bd_exists(20)) << "not yet";
    EXPECT_TRUE(calls().empty());
    kr_mac_apply_cache(&s->cache);
    // One deletion request covers both VLANs, and no creation goes with it.
    EXPECT_EQ(ops_of({361, 362}), (vl{362}));
    EXPECT_FALSE(bd_exists(10) || bd_exists(20));
    EXPECT_TRUE(logged("VLAN List Deletion Successfull - List : 10,20"));
}

// A VLAN the data path failed to create is reported and left out of the
// cached set, so that the next replay's apply asks for it again.
TEST_F(VlanList, AVlanTheDataPathFailsToCreateIsReportedAndAskedForAgain)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_START);
    // 4095 is no VLAN the data path creates a bridge domain for.
    EXPECT_EQ(vlan_item(s, {30, 4095}), 1);
    s->state = KR_DOV_STATE_MODINS_END;
    clear_records();
    EXPECT_EQ(kr_vlan_apply_cache(&s->cache), 0);
    EXPECT_TRUE(bd_exists(30));
    EXPECT_TRUE(logged("VLAN List Creation Failed - List : 4095"));
    // Although both VLANs were re-sent, the cached set takes 30 alone. Caching 4095 as well would
    // make the next replay compare equal, and the creation would not be tried again.
    EXPECT_EQ(members(s->cache.vlan_cache.vlan.cached), (vl{30}));

    // The second replay sends the same list: temp {30, 4095} against cached {30} leaves 4095 as
    // the whole difference.
    s->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(vlan_item(s, {30, 4095}), 1);
    s->state = KR_DOV_STATE_MODINS_END;
    clear_records();
    EXPECT_EQ(kr_vlan_apply_cache(&s->cache), 0);
    ASSERT_EQ(ops_of({361, 362}), (vl{361}));
    EXPECT_EQ(members(calls()[0].sent), (vl{4095})) << "only the VLAN that failed";
    destroy_vlans({30});
}

// The data path refuses a VLAN deletion once: the VLANs it still holds go
// back to the cached set, and the next replay without them deletes them.
int (*g_forward)(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) = nullptr;
// Works both as the switch that limits the refusal to one call and as the proof, checked
// afterwards, that the refusal took place.
int g_deletions_refused = 0;
// Stands in for kr_agent_dpa_call, so its signature must match. The refused deletion returns 2
// without being forwarded, which leaves the VLAN in the data path; other ops and later deletions
// pass through.
int refuse_a_deletion(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    if (op == 362 && g_deletions_refused == 0) {
        g_deletions_refused++;
        return 2;
    }
    return g_forward(op, arg, flags, buf, size, count);
}

TEST_F(VlanList, AVlanWhoseDeletionFailedIsDeletedAtTheNextApply)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_START);
    EXPECT_EQ(vlan_item(s, {10, 20}), 1);
    s->state = KR_DOV_STATE_MODINS_END;
    EXPECT_EQ(kr_vlan_apply_cache(&s->cache), 0);
    ASSERT_TRUE(bd_exists(10) && bd_exists(20));

    // Runs a whole replay and returns the result of the deletion step. Items must be sent in the
    // START state to reach temp, and the records are cleared after them so that what remains comes
    // from apply and deletion.
    auto replay = [&](std::initializer_list<uint32_t> vlans) {
        s->state = KR_DOV_STATE_MODINS_START;
        EXPECT_EQ(vlan_item(s, vlans), 1);
        s->state = KR_DOV_STATE_MODINS_END;
        clear_records();
        EXPECT_EQ(kr_vlan_apply_cache(&s->cache), 0);
        return kr_vlan_post_apply_switchover_processing(&s->cache);
    };
    // The real entry point must be saved before the hook goes in, since the hook forwards through
    // g_forward, which starts as null.
    g_forward = kr_agent_dpa_call;
    g_deletions_refused = 0;
    kr_agent_dpa_call = refuse_a_deletion;
    // Cached {10, 20} against temp {10} leaves 20 pending. Its deletion is refused, so 20 returns
    // to the cached set and the failure shows in the return value.
    EXPECT_NE(replay({10}), 0);
    // Put back before the ASSERT below, which leaves the test on failure and would otherwise let
    // the hook reach later tests.
    kr_agent_dpa_call = g_forward;
    ASSERT_EQ(g_deletions_refused, 1);
    EXPECT_TRUE(logged("VLAN List Deletion Failed - List : 20"));
    EXPECT_TRUE(bd_exists(20));
    EXPECT_EQ(members(s->cache.vlan_cache.vlan.cached), (vl{10, 20})) << "20 is still in the data path";

    // The same replay again finds 20 in the cached set but not in temp, so its deletion is
    // requested a second time and now goes through.
    EXPECT_EQ(replay({10}), 0);
    EXPECT_EQ(ops_of({361, 362}), (vl{362}));
    EXPECT_FALSE(bd_exists(20));
    EXPECT_EQ(members(s->cache.vlan_cache.vlan.cached), (vl{10}));
    destroy_vlans({10});
}

// The old owner's VLANs are copied, not moved: its cached set keeps {10, 20}. The copy waits in
// the new cache's temp, where the post-processing step looks for deletions, so the switch itself
// makes no call.
TEST_F(VlanList, SwitchToASupervisorWithoutVlansLeavesTheOldOwnersVlansPendingInTheNewCache)
{
    dov_info *old_owner = record(1, KR_DOV_STATE_MODINS_END);
    dov_info *next = record(2, KR_DOV_STATE_MODINS_END);
    vlan_item(old_owner, {10, 20});
    clear_records();
    EXPECT_EQ(kr_vlan_switch_cache(&old_owner->cache, &next->cache), 0);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(next->cache.vlan_cache.vlan.cached, nullptr);
    EXPECT_EQ(members(next->cache.vlan_cache.vlan.temp), (vl{10, 20}));
    EXPECT_EQ(members(old_owner->cache.vlan_cache.vlan.cached), (vl{10, 20}));
}

// ---- The snooping rows ----------------------------------------------------------------

struct SnoopRow {
    const char *name;
    uint32_t type;
    uint32_t op;
    // A pointer to member, so one test body can reach each row's bitmap pair as
    // vlan_cache.*(r.node).
    kr_bmp_cache_t kr_vlan_cache_t::*node;
    int (*apply)(kr_dov_cache_t *);
    int (*sw)(kr_dov_cache_t *, kr_dov_cache_t *);
    // What a set bit stands for. For IGMP it means snooping is off and the default is on; for the
    // other two it means the feature is on and the default is off. A return to the default must
    // therefore turn the feature on exactly when this is true.
    bool set_means_disabled;
};
const SnoopRow snoop_rows[] = {
    {"igmp", KR_CFG_TYPE_IGMP_VLAN, 365, &kr_vlan_cache_t::igmp_vlan, kr_igmp_vlan_apply_cache,
     kr_igmp_vlan_switch_cache, true},
    {"dhcp snooping", KR_CFG_TYPE_DHCPS_VLAN, 424, &kr_vlan_cache_t::dhcps_vlan, kr_dhcps_vlan_apply_cache,
     kr_dhcps_vlan_switch_cache, false},
    {"arp inspection", KR_CFG_TYPE_DAI_VLAN, 425, &kr_vlan_cache_t::dai_vlan, kr_dai_vlan_apply_cache,
     kr_dai_vlan_switch_cache, false},
};

// Whether the call turns the feature on: IGMP by its argument, the other two
// by the request's action word (0 on, 1 off).
bool turns_on(const dp_call &c) { return c.op == 365 ? c.arg == 1 : kr_get_le32(&c.sent[516]) == 0; }

class Snooping : public VlanRows {};

TEST_F(Snooping, NothingReSentBringsEveryCachedVlanBackToTheDefault)
{
    for (const SnoopRow &r : snoop_rows) {
        SCOPED_TRACE(r.name);
        dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
        EXPECT_EQ(snoop_item(s, r.type, {10, 20}), 0);
        s->state = KR_DOV_STATE_MODINS_START;   // a replay re-sending nothing for this row
        s->state = KR_DOV_STATE_MODINS_END;
        clear_records();
        kr_bmp_cache_t &p = s->cache.vlan_cache.*(r.node);
        r.apply(&s->cache);
        // Both VLANs travel in a single request, not one request each.
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].op, r.op);
        EXPECT_EQ(members(calls()[0].sent), (vl{10, 20}));
        // IGMP back on, DHCP snooping and ARP inspection back off.
        EXPECT_EQ(turns_on(calls()[0]), r.set_means_disabled);
        EXPECT_EQ(p.cached, nullptr);
        drop(s);
    }
}

TEST_F(Snooping, SwitchProgramsTheDifferenceBetweenTheOwnersAndNothingWhenEqual)
{
    for (const SnoopRow &r : snoop_rows) {
        SCOPED_TRACE(r.name);
        dov_info *a = record(1, KR_DOV_STATE_MODINS_END);
        dov_info *b = record(2, KR_DOV_STATE_MODINS_END);
        snoop_item(a, r.type, {10, 20});
        snoop_item(b, r.type, {10, 20});
        kr_bmp_cache_t &pa = a->cache.vlan_cache.*(r.node), &pb = b->cache.vlan_cache.*(r.node);
        // Both temporary sets are allocated, though empty, so that the null checks after the
        // switch show it released them even when it had nothing to program.
        kr_alloc_bmp(KR_BMP4096_SIZE, &pa.temp);
        kr_alloc_bmp(KR_BMP4096_SIZE, &pb.temp);
        clear_records();
        EXPECT_EQ(r.sw(&a->cache, &b->cache), 0);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(pa.temp, nullptr);
        EXPECT_EQ(pb.temp, nullptr);
        // Only the old owner has 20: it goes back to the default.
        snoop_item(b, r.type, {20}, 2);
        clear_records();
        // The old owner has {10, 20} and the new one {10}, so the difference is 20 alone and 10 is
        // left as it is.
        r.sw(&a->cache, &b->cache);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].op, r.op);
        EXPECT_EQ(members(calls()[0].sent), (vl{20}));
        EXPECT_EQ(turns_on(calls()[0]), r.set_means_disabled);
        EXPECT_EQ(members(pa.cached), (vl{10, 20})) << "switch changes no cached set";
        EXPECT_EQ(members(pb.cached), (vl{10}));
        drop(a);
        drop(b);
    }
}

TEST_F(Snooping, ItemsFromAReplayingOrAnUnallowedSupervisorAreStoredOnly)
{
    for (const SnoopRow &r : snoop_rows) {
        SCOPED_TRACE(r.name);
        dov_info *s = record(1, KR_DOV_STATE_MODINS_START);
        EXPECT_EQ(snoop_item(s, r.type, {10}), 1);
        EXPECT_EQ(members((s->cache.vlan_cache.*(r.node)).temp), (vl{10}));
        // An empty item is answered like any other from a replaying supervisor and leaves the
        // earlier VLANs in place.
        EXPECT_EQ(snoop_item(s, r.type, {}), 1);
        EXPECT_EQ(members((s->cache.vlan_cache.*(r.node)).temp), (vl{10}));
        // Two active supervisors, neither the owner nor the master.
        s->state = KR_DOV_STATE_MODINS_END;
        dov_info *other = record(2, KR_DOV_STATE_MODINS_END);
        ASSERT_NE(other, nullptr);
        // With both records as slaves, neither qualifies as master. The state still picks the set,
        // so 30 lands in cached, but the answer is 1: an answer of 1 does not by itself mean the
        // temporary set was used.
        s->role = other->role = KR_DOV_ROLE_SLAVE;
        EXPECT_EQ(snoop_item(s, r.type, {30}), 1);
        EXPECT_EQ(members((s->cache.vlan_cache.*(r.node)).cached), (vl{30}));
        drop(s);
        drop(other);
    }
}

TEST_F(Snooping, AnIgmpEnableTheDataPathFailsOnReportsExactlyThoseVlans)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    create_vlans({10});
    snoop_item(s, KR_CFG_TYPE_IGMP_VLAN, {10, 77});   // 77 has no bridge domain
    clear_records();
    // With no temporary set, apply turns snooping back on for both cached VLANs. VLAN 10 succeeds
    // and 77 fails, and the log must list each under its own outcome instead of reporting the
    // whole request one way.
    kr_igmp_vlan_apply_cache(&s->cache);
    EXPECT_TRUE(logged("IGMP Snooping Enable Successfull - List : 10"));
    EXPECT_TRUE(logged("IGMP Snooping Enable Failed - List : 77"));
    EXPECT_EQ(igmp_enabled(10), 1);
}

}  // namespace
