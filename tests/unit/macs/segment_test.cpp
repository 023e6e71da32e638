// Overlay segments: mode and features, the join and leave rules of segment
// groups, the batch of segment changes (byte by byte), MAC-distribution
// counting across calls, sequence numbers and the per-swbd questions.
#include "krbd_segment.h"
#include "krlisp.h"
#include "macs_test_util.h"
#include "unit/dp_igmp_requests.h"

using namespace macs_test;

// Builds overlay domains with seg, changes them through the module's operations and reads the
// effect from kr_bd_table and the notifications. Joins and leaves of groups arrive as
// notifications, which igmp turns into strings and takes out of the queue. Calling reset before a
// step drops the requests still pending, so that the next igmp shows just those of that step. The
// fixture turns the IGMP interface on after the base set-up and off before the base teardown.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

namespace {

constexpr uint32_t kGroup = 0xEF010203;   // 239.1.2.3

class Segment : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        dp_test::igmp_interface(true);
    }
    void TearDown() override
    {
        dp_test::igmp_interface(false);
        DataPath::TearDown();
    }
    static uint32_t seg(uint32_t swbd, uint32_t segid, uint8_t feature, uint8_t mode, uint32_t group = 0)
    {
        kr_bd_info_t r = segment_request(swbd, segid, feature, mode);
        // Set before make_bd, so the domain is created with its group already in the request.
        r.group_ip = group;
        return make_bd(r);
    }
    static void add_port(uint32_t hwbd, uint32_t ltl)
    {
        // The port is created only if it does not exist yet, so a test may name the same LTL
        // again.
        if (kr_get_valid_port_entry(ltl) == nullptr) make_port(ltl);
        std::vector<uint8_t> b = u32(ltl);
        ASSERT_EQ(kr_add_bd_port(hwbd, b.data()), 0u);
    }
    static uint32_t op622(uint32_t opcode, const std::vector<kr_seg_swbd_info_t> &recs)
    {
        // A 4-byte record count, then the records of 28 bytes: two records make 60 bytes. The
        // count matches the records here, so malformed payloads have to be built without this
        // helper.
        std::vector<uint8_t> b(4 + KR_SEG_SWBD_INFO_SIZE * recs.size());
        kr_put_le32(b.data(), (uint32_t)recs.size());
        for (size_t i = 0; i < recs.size(); i++) kr_seg_swbd_info_encode(&recs[i], b.data() + 4 + 28 * i);
        uint32_t len = (uint32_t)b.size();
        return kr_update_seg_swbd(opcode, b.data(), &len);
    }
    // The group requests since the last look.
    static std::vector<std::string> igmp()
    {
        std::vector<std::string> out;
        std::vector<notification_t> &all = notifications();
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        // Other notifications stay in the queue for of_type.
        for (auto it = all.begin(); it != all.end();) {
            const std::string r = dp_test::igmp_request(it->type, it->data);
            if (r.empty()) {
                ++it;
                continue;
            }
            out.push_back(r);
            it = all.erase(it);
        }
        return out;
    }
    static void reset()
    {
        igmp();
    }
    static std::string op(uint32_t what, uint32_t group, uint32_t src = dp_test::kIgmpIfIp)
    {
        // The form is request, group and source in decimal, where 0 is a join and 1 a leave: op(0,
        // kGroup) starts with "0 4009820675".
        return std::to_string(what) + " " + std::to_string(group) + " " + std::to_string(src);
    }
};

TEST_F(Segment, UpdateRecordLayout)
{
    kr_seg_swbd_info_t r{0x0102, 0x03040506, 0xEF010203, 1, 2, 0x0A0B0C0D, 1, 3};
    uint8_t b[KR_SEG_SWBD_INFO_SIZE];
    // The fill proves that the encoder writes its padding: bytes 26 and 27 come out as 0 only if
    // it sets them.
    memset(b, 0xCC, sizeof b);
    kr_seg_swbd_info_encode(&r, b);
    const uint8_t want[28] = {0x02, 0x01, 0, 0, 6, 5, 4, 3, 3, 2, 1, 0xEF, 1, 0, 0, 0,
                              2,    0,    0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 1, 3, 0, 0};
    EXPECT_EQ(memcmp(b, want, 28), 0);
    kr_seg_swbd_info_t back;
    // Decodes the expected bytes and not the encoder's output, so the same mistake in both
    // directions cannot cancel out.
    kr_seg_swbd_info_decode(want, &back);
    EXPECT_EQ(back.swbd, 0x0A0B0C0Du);
    EXPECT_EQ(back.group_ip, 0xEF010203u);
    EXPECT_EQ(back.cfg_flags, 3);
}

TEST_F(Segment, ModeToMulticastClearsFeaturesJoinsAndTellsTheAgentWhenTheLastDistributionGoes)
{
    uint32_t h = seg(100, 5000, KR_SEG_FEATURE_MACDISTR | KR_SEG_FEATURE_ARP_TERM, KR_SEG_MODE_UCAST, kGroup);
    add_port(h, 60);
    uint8_t vtep[KR_VTEP_REC_SIZE] = {1, 0, 0, 10};
    ASSERT_EQ(kr_vtep_list_add_entry(h, vtep), 0u);
    reset();
    // reset drops only the group requests; this drops the rest as well, so a type 38 seen later
    // comes from the mode change.
    notifications().clear();
    uint8_t mode = KR_SEG_MODE_MCAST;
    EXPECT_EQ(kr_set_vxlan_segment_mode(h, &mode), 0u);
    // Multicast mode drops both features that the domain was created with.
    EXPECT_EQ(kr_bd_table[h].segment_feature, 0);
    EXPECT_EQ(igmp(), std::vector<std::string>{op(0, kGroup)});
    EXPECT_EQ(kr_vxlan_igmp_joins_left(h), 6u) << "its joins started";
    EXPECT_EQ(static_cast<kr_vtep_list_t *>(kr_bd_table[h].vtep_list)->head, nullptr) << "its VTEPs are gone";
    std::vector<notification_t> n = of_type(38);
    ASSERT_EQ(n.size(), 1u);
    // The four zero bytes tell the agent that no domain with MAC distribution is left.
    EXPECT_EQ(n[0].data, std::vector<uint8_t>(4, 0));
    // The same mode again does nothing.
    reset();
    EXPECT_EQ(kr_set_vxlan_segment_mode(h, &mode), 0u);
    EXPECT_TRUE(igmp().empty());
    // Back to unicast: the group is left, no other domain using it.
    mode = KR_SEG_MODE_UCAST;
    EXPECT_EQ(kr_set_vxlan_segment_mode(h, &mode), 0u);
    EXPECT_EQ(igmp(), std::vector<std::string>{op(1, kGroup)});
}

TEST_F(Segment, VlanDomainsAndUnknownDomainsAreNoSegments)
{
    uint32_t v = make_vlan_bd(10);
    uint8_t b = 1;
    struct Case {
        const char *name;
        // KR_MAX_HWBDS is the first number past the end, so that case needs a range check before
        // the table is read.
        uint32_t hwbd;
    } cases[] = {{"VLAN domain", v}, {"free record", 77}, {"beyond the table", KR_MAX_HWBDS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_set_vxlan_segment_mode(c.hwbd, &b), 4u);
        EXPECT_EQ(kr_get_vxlan_segment_mode(c.hwbd, &b), 4u);
        EXPECT_EQ(kr_set_vxlan_segment_feature(c.hwbd, &b), 4u);
        EXPECT_EQ(kr_get_vxlan_segment_feature(c.hwbd, &b), 4u);
    }
    uint32_t h = seg(100, 5000, 0, KR_SEG_MODE_UCAST);
    uint8_t f = 3;
    EXPECT_EQ(kr_set_vxlan_segment_feature(h, &f), 0u);
    // Cleared so that the 3 read back must come from the domain.
    f = 0;
    EXPECT_EQ(kr_get_vxlan_segment_feature(h, &f), 0u);
    EXPECT_EQ(f, 3);
}

TEST_F(Segment, LeaveKeepsAGroupThatAnotherDomainStillUses)
{
    uint32_t a = seg(100, 5000, 0, KR_SEG_MODE_MCAST, kGroup);
    uint32_t b = seg(101, 5001, 0, KR_SEG_MODE_MCAST, kGroup);
    uint32_t c = seg(102, 5002, 0, KR_SEG_MODE_MCAST, kGroup);
    add_port(c, 61);
    // Sets the joins left to 6 for all three domains, so a later 0 or 6 shows whose joins were
    // stopped.
    for (uint32_t h : {a, b, c}) kr_lisp_igmp_join_start(h);
    reset();
    // a is skipped, b has no ports (its joins stop), c still has one: kept.
    kr_segbd_leave_mcast_group(a, kGroup, 1);
    EXPECT_TRUE(igmp().empty());
    EXPECT_EQ(kr_vxlan_igmp_joins_left(a), 6u);
    EXPECT_EQ(kr_vxlan_igmp_joins_left(b), 0u);
    EXPECT_EQ(kr_vxlan_igmp_joins_left(c), 6u);
    std::vector<uint8_t> w = u32(61);
    // Takes the last port from c; with none of the other domains needing the group, the same leave
    // call now sends the request.
    ASSERT_EQ(kr_remove_bd_port(c, w.data()), 0u);
    reset();
    kr_segbd_leave_mcast_group(a, kGroup, 1);
    EXPECT_EQ(igmp(), std::vector<std::string>{op(1, kGroup)});
    // Joining needs a domain with a port.
    reset();
    kr_segbd_join_mcast_group(kGroup);
    // At this point none of the three domains has a port.
    EXPECT_TRUE(igmp().empty());
    add_port(b, 62);
    // Drops whatever adding the port sent, so that the join below must come from the call under
    // test.
    reset();
    kr_segbd_join_mcast_group(kGroup);
    EXPECT_EQ(igmp(), std::vector<std::string>{op(0, kGroup)});
    // A new source address: every multicast-mode group is left on the old and,
    // where ports need it, joined on the new.
    reset();
    kr_segbd_rejoin_mcast_groups(0x0A000001, 0x0A000002);
    // The domains are taken in the order a, b, c. Only b has a port, so a gives a leave, b a leave
    // and a join with the new address, and c a leave. The shared group is left once for each
    // domain.
    EXPECT_EQ(igmp(), (std::vector<std::string>{op(1, kGroup, 0x0A000001), op(1, kGroup, 0x0A000001),
                                                op(0, kGroup, 0x0A000002), op(1, kGroup, 0x0A000001)}));
}

TEST_F(Segment, BatchAppliesEachOpcodeAndItsTail)
{
    uint32_t h = seg(100, 5000, 0, KR_SEG_MODE_MCAST, kGroup);
    add_port(h, 60);
    // Written straight into the table, so that the 0 checked after opcode 1 is a real change.
    kr_bd_table[h].encap_mode = 1;
    auto rec = [&](uint32_t segid, uint32_t group, uint32_t encap, uint32_t vff) {
        // The swbd is 100, the domain h, unless a test overwrites it; the last field is the
        // feature flags.
        kr_seg_swbd_info_t r{1, segid, group, encap, vff, 100, KR_SEG_MODE_MCAST, 0};
        return r;
    };
    // Opcode 1 deletes the segment id with encapsulation and flood mode, and runs no encapsulation step.
    reset();
    EXPECT_EQ(op622(1, {rec(0, kGroup, 1, 0)}), 0u);
    EXPECT_EQ(kr_bd_table[h].segment_id, 0u);
    // The record asks for encapsulation 1, so the 0 shows that opcode 1 clears the mode and does
    // not apply the record's value.
    EXPECT_EQ(kr_bd_table[h].encap_mode, 0u);
    EXPECT_EQ(kr_segment_to_hwbd(5000), 0u);
    EXPECT_TRUE(igmp().empty());
    uint8_t out[4];
    // The domain still exists, but without a segment id both questions about its swbd answer 3.
    EXPECT_EQ(kr_get_encap_mode_for_swbd(100, out), 3u);
    EXPECT_EQ(kr_get_vff_mode_for_swbd(100, out), 3u);
    // Opcode 4: id, group (leave the old, join the new), then encapsulation.
    reset();
    kr_seg_swbd_info_t unknown = rec(6001, 0, 0, 0);
    unknown.swbd = 999;   // no domain: passed over
    // The unknown swbd comes first, so the second record taking effect proves that the batch goes
    // on after it.
    EXPECT_EQ(op622(4, {unknown, rec(6000, 0xEF000009, 0, 1)}), 0u);
    EXPECT_EQ(kr_segment_to_hwbd(6000), h);
    EXPECT_EQ(kr_bd_table[h].group_ip, 0xEF000009u);
    EXPECT_EQ(memcmp(kr_bd_table[h].group_mac, "\x01\x00\x5e\x00\x00\x09", 6), 0);
    EXPECT_EQ(igmp(), (std::vector<std::string>{op(1, kGroup), op(0, 0xEF000009)}));
    EXPECT_EQ(kr_get_encap_mode_for_swbd(100, out), 0u);
    EXPECT_EQ(kr_get_vff_mode_for_swbd(100, out), 0u);
    EXPECT_EQ(kr_get_le32(out), 1u);
    // Opcode 3 without a group changes nothing but the tail, here the features.
    kr_bd_table[h].group_ip = 0;
    kr_seg_swbd_info_t t = rec(0, 0, 0, 0);
    // The features arrive in the record's flags and are applied although the group and the segment
    // id are 0.
    t.cfg_flags = KR_SEG_FEATURE_ARP_TERM;
    reset();
    EXPECT_EQ(op622(3, {t}), 0u);
    EXPECT_TRUE(igmp().empty());
    EXPECT_EQ(kr_bd_table[h].segment_feature, KR_SEG_FEATURE_ARP_TERM);
    // Bad payloads.
    uint32_t len = 0;
    uint8_t b[4] = {1, 0, 0, 0};
    // With a length of 0 not even the count may be read, although the buffer holds one.
    EXPECT_EQ(kr_update_seg_swbd(0, b, &len), 2u);
    len = 4;
    EXPECT_EQ(kr_update_seg_swbd(0, b, &len), 2u) << "one record announced, none sent";
    EXPECT_EQ(kr_update_seg_swbd(0, nullptr, &len), 2u);
}

TEST_F(Segment, SequenceNumbersAndFinders)
{
    uint32_t md = seg(100, 5000, KR_SEG_FEATURE_MACDISTR, KR_SEG_MODE_UCAST);
    uint32_t uc = seg(101, 5001, 0, KR_SEG_MODE_UCAST);
    uint32_t mc = seg(102, 5002, 0, KR_SEG_MODE_MCAST);
    // The argument names no domain and does not matter: this call raises the number of domains
    // with MAC distribution, here only md.
    EXPECT_EQ(kr_increment_mac_bd_dsn(12345), 0u);
    EXPECT_EQ(kr_bd_table[md].mac_dsn, 1);
    EXPECT_EQ(kr_bd_table[uc].mac_dsn, 0);
    EXPECT_EQ(kr_bd_table[mc].mac_dsn, 0);
    // A count of 2, then the swbds 102 and 100, each as 4 little-endian bytes. Unlike the call
    // above, the batch goes by this list and not by the feature.
    std::vector<uint8_t> b = {2, 0, 0, 0, 102, 0, 0, 0, 100, 0, 0, 0};
    uint32_t len = (uint32_t)b.size();
    EXPECT_EQ(kr_increment_mac_bd_dsn_batched(0, b.data(), &len), 0u);
    EXPECT_EQ(kr_bd_table[mc].mac_dsn, 1) << "a listed multicast domain counts too";
    EXPECT_EQ(kr_bd_table[md].mac_dsn, 2);
    // The unknown swbd stands first, so a number of 100 left unchanged shows that the batch stops
    // there instead of passing over it.
    b = {2, 0, 0, 0, 99, 0, 0, 0, 100, 0, 0, 0};
    EXPECT_EQ(kr_increment_mac_bd_dsn_batched(0, b.data(), &len), 1u) << "swbd 99 has no domain";
    EXPECT_EQ(kr_bd_table[md].mac_dsn, 2) << "the batch ended there";
    kr_bd_table[md].mac_dsn = 255;
    kr_increment_mac_bd_dsn(0);
    EXPECT_EQ(kr_bd_table[md].mac_dsn, 0) << "modulo 256";
    // Neither answer is 9, so the 1 must have been written by the call.
    uint8_t f = 9;
    EXPECT_EQ(kr_find_macdistr_vxlan(0, &f), 0u);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(kr_find_unicast_vxlan(0, &f), 0u);
    EXPECT_EQ(f, 1);
    // After this md is the only domain still in unicast mode, and the answer turns to 0: a domain
    // with MAC distribution does not count as a unicast one.
    kr_bd_table[uc].segment_mode = KR_SEG_MODE_MCAST;
    EXPECT_EQ(kr_find_unicast_vxlan(0, &f), 0u);
    EXPECT_EQ(f, 0);
    // Port segment ids follow their domains.
    kr_port_entry_t *p = make_port(70);
    p->hw_bd = mc;
    kr_port_entry_t *q = make_port(71);
    // A VLAN domain has no segment id to hand on, so the port in it must keep its 77.
    q->hw_bd = make_vlan_bd(10);
    q->seg_id = 77;
    EXPECT_EQ(kr_update_port_segment_id(0), 0u);
    EXPECT_EQ(p->seg_id, 5002u);
    EXPECT_EQ(q->seg_id, 77u);
}

TEST_F(Segment, CountingResumesAtItsCursorUntilTheTableIsCounted)
{
    uint32_t md = seg(100, 5000, KR_SEG_FEATURE_MACDISTR, KR_SEG_MODE_UCAST);
    uint32_t other = seg(101, 5001, 0, KR_SEG_MODE_UCAST);
    // The domain receives 3000 + 2000 + 1000 = 6000 entries, so its limit is raised above that.
    kr_bd_table[md].ft_entry_max = 20000;
    for (uint32_t i = 0; i < 3000; i++) ASSERT_EQ(insert((uint16_t)md, mac(i), 60, IFBAF_STATIC), 0);
    // The ranges start at 0, 100000 and 200000, so no address repeats within the domain and no
    // insert replaces an earlier entry.
    for (uint32_t i = 0; i < 2000; i++)
        ASSERT_EQ(insert((uint16_t)md, mac(100000 + i), 0, IFBAF_STATIC | IFBAF_SWINSTALL), 0);
    for (uint32_t i = 0; i < 1000; i++) ASSERT_EQ(insert((uint16_t)md, mac(200000 + i), 60), 0);   // dynamic
    // The same addresses in a domain without MAC distribution; counting by address alone or across
    // domains would show in the totals.
    for (uint32_t i = 0; i < 500; i++) ASSERT_EQ(insert((uint16_t)other, mac(i), 60, IFBAF_STATIC), 0);
    uint8_t rec[KR_MD_COUNT_REC_SIZE] = {};
    int calls = 0;
    // The cursor and the running counts live in rec, so each call must get the same record. A
    // cursor of 0 means both start and finished, hence the test after the call; the limit of 10
    // ends the loop if the cursor never returns to 0.
    do {
        ASSERT_EQ(kr_count_l2_md_entries(0, rec), 0u);
        calls++;
    } while (kr_get_le32(rec + KR_MD_COUNT_CURSOR) != 0 && calls < 10);
    EXPECT_GE(calls, 2) << "6500 entries take more than one call";
    EXPECT_EQ(kr_get_le32(rec + KR_MD_COUNT_LOCAL), 3000u);
    EXPECT_EQ(kr_get_le32(rec + KR_MD_COUNT_INSTALLED), 2000u);
    // The sum of the 3000 local and 2000 installed entries; the 1000 dynamic ones and the 500 of
    // the other domain are left out.
    EXPECT_EQ(kr_get_le32(rec + KR_MD_COUNT_TOTAL), 5000u);
    // The first slot number past the end: the call must read no slot, keep the counts and set the
    // cursor back to 0.
    kr_put_le32(rec + KR_MD_COUNT_CURSOR, KR_FT_NSLOTS);
    EXPECT_EQ(kr_count_l2_md_entries(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec + KR_MD_COUNT_TOTAL), 5000u) << "a cursor past the table counts nothing";
    EXPECT_EQ(kr_get_le32(rec + KR_MD_COUNT_CURSOR), 0u);
}

}  // namespace
