// The segment row of the configuration cache against the host's bridge
// domains: one change stored per sub type, the end of a replay without
// apply, the reconciliation at apply and switchover in batches of 100, the
// delayed destruction after the static-MAC row, and the MAC-distribution
// timers that follow the data path.
#include <cstring>

#include "kr_bytes.h"
#include "krdemux_api.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krcache_show.h"
#include "krsegment_cache.h"
#include "rix_cli.h"
#include "vxlan_env.h"

namespace {

using namespace vxlan_test;

// Fixture for the two lists a supervisor keeps, the cached segment list and temp_segment for a
// replay. Cases fill them through change() or kr_segment_cfg_set, run an apply or a switchover,
// and compare the lists with the calls sent and the bridge domains present.
class SegCache : public VxEnv {
protected:
    void SetUp() override
    {
        VxEnv::SetUp();
        kr_debug_print_krsegment_cache = 0xFF;
        // The heartbeat check is reached through a function pointer, so it can be counted here and
        // must be put back in TearDown.
        kr_segment_heartbeat_check = count_heartbeat_check;
        // The counter is static and would otherwise keep the previous case's value.
        heartbeat_checks = 0;
    }
    void TearDown() override
    {
        kr_segment_heartbeat_check = kr_demux_check_n_send_dov_heartbeat;
        kr_debug_print_krsegment_cache = KR_DEBUG_DEFAULT;
        // A case may leave timers running and bridge domains in place; both are removed while the
        // environment is still up.
        vxlan_stop_macdistr_timers();
        destroy_bds();
        VxEnv::TearDown();
    }
    // Static because the hook is a plain function pointer and cannot reach a fixture object.
    static inline size_t heartbeat_checks = 0;
    static int count_heartbeat_check(uint32_t *last)
    {
        heartbeat_checks++;
        // The real check still runs, so counting does not change how an apply behaves.
        return kr_demux_check_n_send_dov_heartbeat(last);
    }

    // Two calls with equal arguments give equal records, which the replay cases rely on for a
    // segment that has not changed. The default name is built from the bridge domain, such as
    // seg5000.
    static kr_segment_cfg_t seg(uint32_t swbd, uint32_t segid, uint32_t flags = 0, const char *name = nullptr)
    {
        kr_segment_cfg_t r{};
        r.swbd = swbd;
        r.segment_id = segid;
        r.group_ip = 0xEF010203;
        r.cfg_flags = flags;
        r.encap_mode = 1;
        r.flood_mode = 2;
        snprintf(r.name, sizeof r.name, "%s", name != nullptr ? name : ("seg" + std::to_string(swbd)).c_str());
        return r;
    }
    // One change from 'who' through the cache core; its answer.
    int change(const kr_segment_cfg_t &r, uint32_t sub, const mac6 &who = kA)
    {
        agent_env::fake_msg m(who);
        kr_cfg_spec_t s{};
        s.msg = &m.msg;
        // The switch bridge domain is the key of the segment lists.
        s.ltl_or_vlan = r.swbd;
        s.cfg_type = KR_CFG_TYPE_SEGMENT;
        s.sub_type = sub;
        s.value = &r;
        // The supervisor's state decides the list: in KR_DOV_STATE_MODINS_START the change goes to
        // temp_segment and is answered 1, so 1 does not by itself mean that nothing was stored.
        return kr_dov_cache_update(&s);
    }
    static bool stored(kr_int32_list_t *l, uint32_t swbd, kr_segment_cfg_t *out = nullptr)
    {
        kr_segment_cfg_t r;
        // 'out' is written only when the key is found; on false the caller's record keeps its old
        // contents.
        if (kr_int32_list_get_data(l, swbd, &r) != 0) return false;
        if (out != nullptr) *out = r;
        return true;
    }
    kr_dov_cache_t &ca() { return a->cache; }
    // The batches of 'op' the agent sent: each one's count word and length.
    static std::vector<std::pair<uint32_t, size_t>> batches(uint32_t op)
    {
        std::vector<std::pair<uint32_t, size_t>> out;
        // The count word tells how many records are in use; the length covers the whole buffer and
        // is the same for a batch that is only part full.
        for (auto &c : calls_of(op)) out.push_back({kr_get_le32(c.sent.data()), c.sent.size()});
        return out;
    }
};

TEST_F(SegCache, EachSubTypeTakesItsFields)
{
    const kr_segment_cfg_t base = seg(5000, 7000);
    ASSERT_EQ(change(base, KR_SEG_ADD), 0);
    // Differs from the base in id, group, encapsulation, flood mode and flags, so a field taken by
    // the wrong sub type shows up.
    kr_segment_cfg_t m{};
    m.swbd = 5000;
    m.segment_id = 7100;
    m.group_ip = 0xEF000009;
    m.encap_mode = 3;
    m.flood_mode = 4;
    m.cfg_flags = 6;
    // The values expected after the change. 41 takes id and encapsulation, 43 the group, 45 the
    // encapsulation, 47 the flood mode, 49 all four, and 62 the flags; 42, 44, 46 and 48 clear the
    // id, group, encapsulation and flood mode in turn; 50 and 61 leave the record as it was.
    struct Case {
        uint32_t sub;
        uint32_t segid, group, encap, flood, flags;
    } cases[] = {
        {41, 7100, base.group_ip, 3, 2, 0}, {42, 0, base.group_ip, 1, 2, 0},  {43, 7000, 0xEF000009, 1, 2, 0},
        {44, 7000, 0, 1, 2, 0},             {45, 7000, base.group_ip, 3, 2, 0}, {46, 7000, base.group_ip, 0, 2, 0},
        {47, 7000, base.group_ip, 1, 4, 0}, {48, 7000, base.group_ip, 1, 0, 0}, {49, 7100, 0xEF000009, 3, 4, 0},
        {62, 7000, base.group_ip, 1, 2, 6}, {50, 7000, base.group_ip, 1, 2, 0}, {61, 7000, base.group_ip, 1, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub);
        kr_segment_cfg_t b = base;
        // Written straight to the list before each row, so no row builds on the result of the one
        // before.
        ASSERT_EQ(kr_int32_list_set_data(&ca().segment, 5000, &b), 0);
        EXPECT_EQ(change(m, c.sub), 0);
        kr_segment_cfg_t r;
        ASSERT_TRUE(stored(&ca().segment, 5000, &r));
        EXPECT_EQ(r.segment_id, c.segid);
        EXPECT_EQ(r.group_ip, c.group);
        EXPECT_EQ(r.encap_mode, c.encap);
        EXPECT_EQ(r.flood_mode, c.flood);
        EXPECT_EQ(r.cfg_flags, c.flags);
        // None of these sub types touches the name.
        EXPECT_STREQ(r.name, "seg5000");
    }
    // An add equal in id, group, flags and name keeps the stored modes.
    kr_segment_cfg_t same = base;
    same.encap_mode = 9;
    same.flood_mode = 9;
    kr_segment_cfg_t b = base;
    ASSERT_EQ(kr_int32_list_set_data(&ca().segment, 5000, &b), 0);
    EXPECT_EQ(change(same, KR_SEG_ADD), 0);
    kr_segment_cfg_t r;
    ASSERT_TRUE(stored(&ca().segment, 5000, &r));
    // The add carried 9 and was answered 0, but the stored 1 stays.
    EXPECT_EQ(r.encap_mode, 1u);
    // A partial change of a segment not stored fails and stores nothing.
    agent_env::clear_records();
    EXPECT_EQ(change(seg(5001, 1), 41), 1);
    EXPECT_TRUE(logged("SEGCACHE_UPDATE_FAIL"));
    EXPECT_FALSE(stored(&ca().segment, 5001));
    EXPECT_EQ(change(base, KR_SEG_DELETE), 0);
    EXPECT_FALSE(stored(&ca().segment, 5000));
    // A second delete finds nothing to remove and is answered 1, unlike the first.
    EXPECT_EQ(change(base, KR_SEG_DELETE), 1);
    EXPECT_TRUE(logged("SEGCACHE_DELETE_FAIL"));
}

TEST_F(SegCache, AReplayStoresApartAndCleanupWithUpdateMakesItTheCachedList)
{
    ASSERT_EQ(change(seg(5000, 1), KR_SEG_ADD), 0);
    ASSERT_EQ(change(seg(5001, 2), KR_SEG_ADD), 0);
    // From here on changes go to temp_segment and leave the cached list alone.
    a->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(change(seg(5001, 3), KR_SEG_ADD), 1) << "stored, but answered 1";
    EXPECT_EQ(change(seg(5002, 4), KR_SEG_ADD), 1);
    // A partial change needs its segment in the replay's own list. 5000 is only in the cached one,
    // so nothing is stored.
    EXPECT_EQ(change(seg(5000, 9), 41), 1);
    EXPECT_FALSE(stored(&ca().temp_segment, 5000)) << "the cached list does not complete the replay";
    EXPECT_EQ(change(seg(5000, 0), KR_SEG_DELETE), 1);
    agent_env::clear_records();
    // With 1 as second argument the replayed list replaces the cached one: 5000 was not replayed
    // and disappears, 5001 takes the replayed id 3, and 5002 is added.
    ASSERT_EQ(kr_segment_temp_cleanup_cache(&ca(), 1), 0);
    EXPECT_TRUE(calls().empty()) << "nothing reaches the data path";
    kr_segment_cfg_t r;
    EXPECT_FALSE(stored(&ca().segment, 5000));
    ASSERT_TRUE(stored(&ca().segment, 5001, &r));
    EXPECT_EQ(r.segment_id, 3u);
    EXPECT_TRUE(stored(&ca().segment, 5002));
    EXPECT_EQ(kr_int32_list_count(&ca().temp_segment), 0u);
}

TEST_F(SegCache, AnApplyWithoutHeapForItsBatchLosesNoSegment)
{
    a->state = KR_DOV_STATE_MODINS_START;
    for (uint32_t i = 0; i < 3; i++) ASSERT_EQ(change(seg(5000 + i, 9000 + i), KR_SEG_ADD), 1);
    a->state = KR_DOV_STATE_MODINS_END;
    ASSERT_EQ(kr_int32_list_count(&ca().temp_segment), 3u);
    // A heap smaller than one batch of 100 records.
    kr_heap_t *small = kr_heap_create("seg no batch", 1024, 16384), *agent = kr_agent_heap;
    ASSERT_NE(small, nullptr);
    kr_agent_heap = small;
    agent_env::clear_records();
    const int rc = kr_segment_apply_cache(&ca());
    kr_heap_destroy(kr_agent_heap, 1);
    // The agent's own heap must be back before the second apply, which needs room for its batch.
    kr_agent_heap = agent;
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(logged("Failure to malloc Payload"));
    // Either list will do after the failure; a segment in neither would be lost, as no later apply
    // could find it.
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_TRUE(stored(&ca().temp_segment, 5000 + i) || stored(&ca().segment, 5000 + i)) << 5000 + i;
    // With room again the same apply programs all three.
    ASSERT_EQ(kr_segment_apply_cache(&ca()), 0);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_TRUE(stored(&ca().segment, 5000 + i)) << 5000 + i;
        EXPECT_NE(hwbd_of(5000 + i), 0u) << 5000 + i;
    }
}

TEST_F(SegCache, ASupervisorThatMayNotConfigureStillWritesItsCachedList)
{
    supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    // Supervisor A owns the configuration while B sends the change.
    memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
    b->role = 0;
    // The answer is 1, yet B's own cached list has the segment, ready for the time B takes over.
    EXPECT_EQ(change(seg(5000, 1), KR_SEG_ADD, kB), 1);
    EXPECT_TRUE(stored(&b->cache.segment, 5000));
    // The owner is global, so it is cleared for the cases that follow.
    memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
}

TEST_F(SegCache, AWholeConfigurationReplaysBesideTheCachedOne)
{
    // Both lists of one supervisor share its pool: a replay of 3,000 cached
    // segments must find room beside them, or the segments it could not
    // store would read as left out and be destroyed at apply.
    for (uint32_t i = 0; i < 3000; i++) {
        kr_segment_cfg_t s = seg(5000 + i, 9000 + i);
        // The third argument picks the list: 1 is the cached list, 2 the replay's.
        ASSERT_EQ(kr_segment_cfg_set(&ca(), &s, 1, KR_SEG_ADD), 0) << i;
    }
    a->state = KR_DOV_STATE_MODINS_START;
    agent_env::clear_records();
    for (uint32_t i = 0; i < 3000; i++) ASSERT_EQ(change(seg(5000 + i, 9000 + i), KR_SEG_ADD), 1);
    // The count below would also reveal a failed store; the log check names the cause.
    EXPECT_FALSE(logged("SEGCACHE_SET_FAIL"));
    EXPECT_EQ(kr_int32_list_count(&ca().temp_segment), 3000u);
    // A list itself holds at most 4,096.
    for (uint32_t i = 3000; i < KR_SEGMENT_LIST_MAX; i++) {
        kr_segment_cfg_t s = seg(5000 + i, 9000 + i);
        ASSERT_EQ(kr_segment_cfg_set(&ca(), &s, 1, KR_SEG_ADD), 0) << i;
    }
    kr_segment_cfg_t one = seg(5000 + KR_SEGMENT_LIST_MAX, 1);
    // One more than the limit is refused with 1, and the count stays where it was.
    EXPECT_EQ(kr_segment_cfg_set(&ca(), &one, 1, KR_SEG_ADD), 1);
    EXPECT_EQ(kr_int32_list_count(&ca().segment), KR_SEGMENT_LIST_MAX);
}

TEST_F(SegCache, TheCacheDisplayShowsBothLists)
{
    ASSERT_EQ(change(seg(5000, 9000), KR_SEG_ADD), 0);
    a->state = KR_DOV_STATE_MODINS_START;
    ASSERT_EQ(change(seg(5001, 9001), KR_SEG_ADD), 1);
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    // The display writes through this global pointer, which must point at the cleared buffer
    // before the call and is reset after it.
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    ASSERT_EQ(kr_segment_print_cache(&ca(), 0), 0);
    const std::string shown(rix_rcli_buffer);
    rix_rcli_buffer_ptr = nullptr;
    // The two segments sit in different lists, so each count must be 1 and both segment ids must
    // appear.
    EXPECT_NE(shown.find("Number of segments in cached list: 1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Number of segments in temp   list: 1"), std::string::npos);
    EXPECT_NE(shown.find("9000"), std::string::npos);
    EXPECT_NE(shown.find("9001"), std::string::npos);
}

TEST_F(SegCache, NewSegmentsAreCreatedInFullBatchesWithAHeartbeatCheckAfterEach)
{
    a->state = KR_DOV_STATE_MODINS_START;
    for (uint32_t i = 0; i < 250; i++) ASSERT_EQ(change(seg(5000 + i, 9000 + i), KR_SEG_ADD), 1);
    agent_env::clear_records();
    heartbeat_checks = 0;
    ASSERT_EQ(kr_segment_apply_cache(&ca()), 0);
    // 250 segments make batches of 100, 100 and 50. Each is 4 bytes of count plus 100 records of
    // 172 bytes, 17204 in all, so the last one is sent at full length too and only its count is
    // smaller.
    const std::vector<std::pair<uint32_t, size_t>> want = {{100, 17204}, {100, 17204}, {50, 17204}};
    EXPECT_EQ(batches(KR_OP_CREATE_BD_BATCHED), want);
    // A lower bound: three batches and at least one step of the sweep.
    EXPECT_GE(heartbeat_checks, 3u + 1u) << "after each batch and each sweep step";
    // The last segment of the part-filled batch, which would be absent if only full batches were
    // sent.
    EXPECT_NE(hwbd_of(5249), 0u);
    EXPECT_EQ(kr_int32_list_count(&ca().segment), 250u);
    EXPECT_EQ(kr_int32_list_count(&ca().temp_segment), 0u);
}

TEST_F(SegCache, AReplayReprogramsOnlyWhatChangedAndDestroysWhatWasLeftOutAfterTheStaticMacRow)
{
    // Replayed into an empty cache: 5000 to 5004 created and cached.
    a->state = KR_DOV_STATE_MODINS_START;
    for (uint32_t i = 0; i < 5; i++) ASSERT_EQ(change(seg(5000 + i, 9000 + i), KR_SEG_ADD), 1);
    ASSERT_EQ(kr_segment_apply_cache(&ca()), 0);
    ASSERT_NE(hwbd_of(5004), 0u);
    kr_segment_cfg_t r;

    // Replay: 5000 equal, 5001 with another segment id, 5002 equal but lost
    // by the data path, 5003 and 5004 left out, 5005 new.
    kr_segment_cfg_t keep[] = {seg(5000, 9000), seg(5001, 9101), seg(5002, 9002), seg(5005, 9005)};
    // Written to the replay's list directly, so the supervisor's state plays no part in where
    // these go.
    for (auto &s : keep) ASSERT_EQ(kr_segment_cfg_set(&ca(), &s, 2, KR_SEG_ADD), 0);
    uint8_t w[4];
    kr_put_le32(w, 5002);
    // A destroy request for one bridge domain: a count of 1, then 5002, both little-endian.
    uint8_t one[8] = {1, 0, 0, 0, w[0], w[1], w[2], w[3]};
    uint32_t count = sizeof one;
    // Sent past the cache, which still lists 5002. The apply can notice the loss only by comparing
    // with the data path, not with its own list.
    ASSERT_EQ(kr_agent_dpa_call(KR_OP_DESTROY_HWBD_FOR_SWBD_BATCHED, 0, 6, one, 0, &count), 0);
    ASSERT_EQ(hwbd_of(5002), 0u);
    agent_env::clear_records();
    ASSERT_EQ(kr_segment_apply_cache(&ca()), 0);
    auto created = calls_of(KR_OP_CREATE_BD_BATCHED);
    ASSERT_EQ(created.size(), 1u);
    std::vector<uint32_t> swbds;
    for (uint32_t i = 0; i < kr_get_le32(created[0].sent.data()); i++)
        swbds.push_back(kr_get_le32(created[0].sent.data() + 4 + KR_BD_INFO_SIZE * i + KR_BDI_SWBD));
    // 5000 is equal in both lists and present in the data path, so it is not sent.
    EXPECT_EQ(swbds, (std::vector<uint32_t>{5001, 5002, 5005}));
    EXPECT_EQ(count_calls(KR_OP_UPDATE_PORT_SEGMENT_ID), 1u) << "one segment id changed: op 750 once";
    EXPECT_TRUE(calls_of(KR_OP_DESTROY_HWBD_FOR_SWBD_BATCHED).empty()) << "destroyed only later";
    // A segment left out stays in the cached list with a mark until its bridge domain is really
    // destroyed; dropping it earlier would leave nothing to destroy it by.
    ASSERT_TRUE(stored(&ca().segment, 5003, &r));
    EXPECT_NE(r.cache_flags & KR_CACHE_FLAG_DELAYED_DELETE, 0);
    ASSERT_TRUE(stored(&ca().segment, 5001, &r));
    EXPECT_EQ(r.segment_id, 9101u);

    // The static-MAC row's apply runs the delayed deletion.
    ASSERT_EQ(kr_mac_apply_cache(&ca()), 0);
    auto destroyed = batches(KR_OP_DESTROY_HWBD_FOR_SWBD_BATCHED);
    ASSERT_EQ(destroyed.size(), 1u);
    // Two bridge domains in a buffer of 404 bytes, which is 4 bytes of count and room for 100 ids
    // of 4 bytes.
    EXPECT_EQ(destroyed[0], (std::pair<uint32_t, size_t>{2, 404}));
    EXPECT_EQ(hwbd_of(5003), 0u);
    EXPECT_EQ(hwbd_of(5004), 0u);
    EXPECT_NE(hwbd_of(5000), 0u);
    EXPECT_FALSE(stored(&ca().segment, 5003));
    // 5000, 5001, 5002 and 5005 remain.
    EXPECT_EQ(kr_int32_list_count(&ca().segment), 4u);
}

TEST_F(SegCache, TheTimersRunExactlyWhenTheDataPathReportsMacDistribution)
{
    a->state = KR_DOV_STATE_MODINS_START;
    ASSERT_EQ(change(seg(5000, 9000, 0x3), KR_SEG_ADD), 1);   // unicast, MAC distribution
    ASSERT_EQ(kr_segment_apply_cache(&ca()), 0);
    EXPECT_EQ(is_macdistr_timers_running(), 1);
    // A replay without it: the segment is destroyed and the timers stop.
    ASSERT_EQ(kr_segment_apply_cache(&ca()), 0);
    // Carries out the delayed deletion and then lets the data path's answer decide about the
    // timers.
    ASSERT_EQ(kr_segment_post_apply_switchover_processing(&ca(), 1), 0);
    EXPECT_EQ(is_macdistr_timers_running(), 0);
    // A failed query stops them too.
    ASSERT_EQ(vxlan_start_macdistr_timers(), 0);
    failing_ops() = {KR_OP_FIND_MACDISTR_VXLAN};
    // The failed query is not passed on: the answer is still 0 and only the timers show it.
    ASSERT_EQ(kr_segment_post_apply_switchover_processing(&ca(), 1), 0);
    EXPECT_EQ(is_macdistr_timers_running(), 0);
}

TEST_F(SegCache, ARefusedBatchAnswersOneWhileTheRestIsStillSent)
{
    a->state = KR_DOV_STATE_MODINS_START;
    for (uint32_t i = 0; i < 150; i++) ASSERT_EQ(change(seg(5000 + i, 9000 + i), KR_SEG_ADD), 1);
    // Refuses only the first create batch, the one with index 0.
    agent_env::status_at() = {{{KR_OP_CREATE_BD_BATCHED, 0}, 1}};
    agent_env::clear_records();
    EXPECT_EQ(kr_segment_apply_cache(&ca()), 1);
    // 150 segments make a batch of 100 and one of 50; the refusal of the first does not hold back
    // the second.
    EXPECT_EQ(calls_of(KR_OP_CREATE_BD_BATCHED).size(), 2u);
    EXPECT_EQ(kr_int32_list_count(&ca().segment), 150u) << "every segment is moved all the same";
    agent_env::status_at().clear();
}

TEST_F(SegCache, SwitchoverMarksOnlyTheOldOwnersSegmentsTheNewOneLacks)
{
    supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    for (uint32_t i = 0; i < 3; i++) {
        kr_segment_cfg_t s = seg(5000 + i, 9000 + i);
        ASSERT_EQ(kr_segment_cfg_set(&a->cache, &s, 1, KR_SEG_ADD), 0);
        ASSERT_EQ(kr_segment_cfg_set(&b->cache, &s, 1, KR_SEG_ADD), 0);
    }
    // Creates the bridge domains from the old owner's list, so that the data path agrees with both
    // lists before the switchover.
    ASSERT_EQ(kr_apply_segment_config(nullptr, &a->cache.segment, 0), 0);
    agent_env::clear_records();
    // Equal lists and data path: nothing programmed, nothing marked.
    ASSERT_EQ(kr_segment_switch_cache(&a->cache, &b->cache), 0);
    EXPECT_TRUE(calls_of(KR_OP_CREATE_BD_BATCHED).empty());
    kr_segment_cfg_t r;
    ASSERT_TRUE(stored(&a->cache.segment, 5002, &r));
    EXPECT_EQ(r.cache_flags & KR_CACHE_FLAG_DELAYED_DELETE, 0);
    // The new owner lacks 5002: only that one is marked, destroyed, unmarked.
    ASSERT_EQ(kr_int32_list_remove(&b->cache.segment, 5002), 0);
    ASSERT_EQ(kr_segment_switch_cache(&a->cache, &b->cache), 0);
    // The switchover only sets the mark. The bridge domain goes in the post-processing below, as
    // after an apply.
    ASSERT_TRUE(stored(&a->cache.segment, 5002, &r));
    EXPECT_NE(r.cache_flags & KR_CACHE_FLAG_DELAYED_DELETE, 0);
    // With 0 as second argument the bridge domain is destroyed but the record stays, with its mark
    // cleared so that it is not destroyed a second time.
    ASSERT_EQ(kr_segment_post_apply_switchover_processing(&a->cache, 0), 0);
    EXPECT_EQ(hwbd_of(5002), 0u);
    EXPECT_NE(hwbd_of(5001), 0u);
    ASSERT_TRUE(stored(&a->cache.segment, 5002, &r)) << "the old owner's list stays intact";
    EXPECT_EQ(r.cache_flags & KR_CACHE_FLAG_DELAYED_DELETE, 0);
}

}  // namespace
