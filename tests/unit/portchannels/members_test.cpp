// Port-channel membership changes: member counts and what they keep in step
// (beacon state, designated sub-group, spreading), all members replaced, a
// new member's forwarding states, counters handed over, the removal of one
// member with its slot rewrite, and the destruction of a channel.
#include "krpixmtable.h"
#include "krvsim.h"
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;

// The variable exists only so that the call runs during static initialization, before the test
// program starts its tests. GoogleTest takes ownership of the environment, so nothing here deletes
// it.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

class Members : public DataPath {
protected:
    static int set_cbl(uint32_t arg, uint16_t vlan, uint8_t state)
    {
        // The last two fields are passed as zero. The record goes through the encoder, so the
        // handler gets bytes laid out as a real caller would send them.
        kr_port_cbl_state_t r{vlan, state, 0, 0};
        uint8_t rec[KR_PORT_CBL_STATE_SIZE];
        kr_port_cbl_state_encode(&r, rec);
        return kr_set_port_cbl_state(arg, rec);
    }
    // Builds the eight-byte record by hand: the sub-group at offset 0, the count at 4, both
    // little-endian. The handler's code is handed back unchecked so that refusals can be tested
    // too.
    static int set_count(uint32_t index, uint32_t sg, uint32_t n)
    {
        uint8_t rec[KR_PC_NUM_PORTS_SIZE];
        kr_put_le32(rec, sg);
        kr_put_le32(rec + 4, n);
        return kr_set_num_ports_in_pc(index, rec);
    }
    // The members record: 'groups[sg]' in the slots of each sub-group, counts set.
    static std::vector<uint8_t> members_record(const std::vector<std::vector<uint32_t>> &groups)
    {
        // Zero-filled, so a sub-group that is not listed carries count 0 and empty slots. That is
        // how a record makes a sub-group disappear.
        std::vector<uint8_t> rec(KR_CHANNEL_MEMBERS_SIZE, 0);
        for (uint32_t sg = 0; sg < groups.size(); sg++) {
            kr_put_le32(&rec[KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * sg], (uint32_t)groups[sg].size());
            // The slots are one flat array with 8 per sub-group: groups[1][2] goes to slot 10, 40
            // bytes past the offset. A group must therefore hold at most 8 members, or it would
            // run into the next one's slots.
            for (uint32_t k = 0; k < groups[sg].size(); k++)
                kr_put_le32(&rec[KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (8 * sg + k)], groups[sg][k]);
        }
        return rec;
    }
    // Copies the full row of 8 slots whatever num_ports says, so a comparison also sees how the
    // slots behind the last member are filled.
    static std::vector<uint32_t> slots(uint32_t index, uint32_t sg)
    {
        const kr_portchannel_entry_t &pce = kr_portchannel_table[index];
        return std::vector<uint32_t>(pce.mem_lltl[sg], pce.mem_lltl[sg] + KR_PC_MAX_MEMBERS);
    }
    // Marks channel 0's beacon state; beacon_resets() tells whether it was cleared since.
    static void mark_beacons()
    {
        kr_portchannel_table[0].beacon_miss[0][1] = 7;
        kr_portchannel_table[0].split_mode = 1;
    }
    // Both marks must be gone for a 1. A state that was only half cleared reads as not reset.
    static uint32_t beacon_resets()
    {
        const kr_portchannel_entry_t &pce = kr_portchannel_table[0];
        return pce.beacon_miss[0][1] == 0 && pce.split_mode == 0 ? 1 : 0;
    }
    // An access virtual port of VLAN 20 that the channel's passes adopt.
    kr_port_entry_t *adoptable(uint32_t ltl)
    {
        kr_port_entry_t *e = make_port(ltl);
        e->native_vlan = 20;
        return e;
    }
};

TEST_F(Members, MemberCountKeepsBeaconsDesignatedAndSpreadInStep)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> before;   // counts of sub-groups 0, 1, 2
        uint32_t sg, count;
        uint32_t bcast_before, bcast_after;
        uint32_t resets;
        bool spread;   // the virtual ports were spread again
    };
    // The beacon rule turns on how many sub-groups still have members: {1, 1} losing sub-group 1
    // leaves one and resets, {1, 1, 1} losing it leaves two and does not. Spreading turns on a
    // sub-group going from 0 to a member, so 1 to 2 leaves the ports alone.
    const Case cases[] = {
        {"emptying one of two resets the beacons", {1, 1}, 1, 0, 0, 0, 1, false},
        {"emptying one of three does not", {1, 1, 1}, 1, 0, 0, 0, 0, false},
        {"emptying the designated moves it to the lowest with members", {1, 1, 1}, 0, 0, 0, 1, 0, false},
        {"a first member spreads the ports", {1, 0}, 1, 1, 0, 0, 0, true},
        {"one to two spreads nothing", {1, 1}, 1, 2, 0, 0, 0, false},
    };
    kr_set_trunk_cbl_state(561, 20, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_portchannel_entry_t *pce = make_channel(0, {});
        // Set again for each case, because the channel's port 561 is destroyed at the end of the
        // one before.
        kr_set_trunk_cbl_state(561, 20, 1);
        // Fills a sub-group with copies of one LTL: counts {1, 1, 1} give 17, 18 and 19 in
        // sub-groups 0, 1 and 2.
        for (uint32_t sg = 0; sg < c.before.size(); sg++) set_members(0, sg, std::vector<uint32_t>(c.before[sg], 17 + sg));
        pce->bcast_sgid = c.bcast_before;
        kr_port_entry_t *v = adoptable(50);
        // Marked as the last step of the preparation, so that a cleared mark can only come from
        // the count change below.
        mark_beacons();
        EXPECT_EQ(set_count(0, c.sg, c.count), 0);
        EXPECT_EQ(pce->num_ports[c.sg], c.count);
        EXPECT_EQ(beacon_resets(), c.resets);
        EXPECT_EQ(pce->bcast_sgid, c.bcast_after);
        // The virtual port starts with no channel. It ends with 561 only if the spreading pass ran
        // and adopted it.
        EXPECT_EQ(v->pc_ltl_used, c.spread ? 561u : 0u);
        // The fixture is set up once per test, not once per case, so the ports and the table entry
        // are taken down by hand before the next round builds channel 0 again.
        kr_destroy_port(50, nullptr);
        kr_destroy_port(561, nullptr);
        kr_pc_table_entry_init(0);
    }
    // The bounds, one past the end each: sub-groups end at 31, channel indexes at 7 and slots at 8
    // per sub-group. A bad record answers 2, an index without a channel 4, and a refused count is
    // not stored.
    EXPECT_EQ(set_count(0, 32, 1), 2);
    EXPECT_EQ(set_count(8, 0, 1), 4);
    EXPECT_EQ(set_count(0, 0, 9), 2) << "more members than slots";
    EXPECT_EQ(kr_portchannel_table[0].num_ports[0], 0u);
    EXPECT_EQ(kr_set_num_ports_in_pc(0, nullptr), 2);
}

TEST_F(Members, ReplacingAllMembersRepinsTheChannelsPorts)
{
    kr_portchannel_entry_t *pce = make_channel(0, {{17}, {18}});
    kr_set_trunk_cbl_state(561, 20, 1);
    kr_port_entry_t *v = adoptable(50);
    // The channel has to be recorded before the pin, because pinning refuses a port that uses
    // none.
    v->pc_ltl_used = 561;
    ASSERT_EQ(kr_update_pinned_sub_group_id(v, 1, 1), 0);
    // The designated sub-group is put on the one about to vanish, so finding 0 afterwards shows
    // that it was moved.
    pce->bcast_sgid = 1;
    // Sub-group 1 goes; sub-group 0 holds 17, 19 and 21. The record's pinned block is ignored.
    std::vector<uint8_t> rec = members_record({{17, 19, 21}});
    // A count that no real pinning here could give. If the record's block were copied,
    // num_pinned[0] would read 40 instead of 1.
    kr_put_le32(&rec[KR_CHANNEL_MEMBERS_NUM_PINNED_OFF], 40);
    mark_beacons();
    ASSERT_EQ(kr_update_channel_members_sgid_chg(0, rec.data()), 0);
    EXPECT_EQ(pce->num_ports[0], 3u);
    EXPECT_EQ(pce->num_ports[1], 0u);
    // The unused slots stay 0. Removing a single member behaves differently: there the remaining
    // members are repeated until the 8 slots are full.
    EXPECT_EQ(slots(0, 0), (std::vector<uint32_t>{17, 19, 21, 0, 0, 0, 0, 0})) << "the record's slots as they are";
    EXPECT_EQ(beacon_resets(), 1u) << "one sub-group left";
    EXPECT_EQ(pce->bcast_sgid, 0u);
    // Unpinned first, then spread again: the port is back, in sub-group 0.
    EXPECT_EQ(v->pc_ltl_used, 561u);
    EXPECT_EQ(v->pinned_sub_grp_id, 0u);
    EXPECT_EQ(pce->num_pinned[0], 1u) << "the pinning code's count, not the record's";
    EXPECT_EQ(pce->num_pinned[1], 0u);
    // This operation answers 4 for a null record and for too many members, where the single-count
    // operation answers 2.
    EXPECT_EQ(kr_update_channel_members_sgid_chg(0, nullptr), 4);
    EXPECT_EQ(kr_update_channel_members_sgid_chg(8, rec.data()), 4);
    kr_put_le32(&rec[KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * 5], 9);
    EXPECT_EQ(kr_update_channel_members_sgid_chg(0, rec.data()), 4) << "more members than slots";
    EXPECT_EQ(pce->num_ports[5], 0u);
}

TEST_F(Members, NewMemberTakesTheChannelsForwardingStates)
{
    // Only these three VLANs get a bridge domain. VLAN 40 is left out on purpose, to show what
    // happens to a channel state without one.
    make_vlan_bd(10);
    make_vlan_bd(20);
    make_vlan_bd(30);
    make_channel(0, {{17}});
    make_port(17, KR_PORT_MODE_TRUNK);
    make_port(18, KR_PORT_MODE_TRUNK);
    // The channel does not forward VLAN 30, so this state must end at 0. It shows that the copy
    // also clears states and does not merely add the channel's.
    ASSERT_EQ(set_cbl(18, 30, 1), 0);   // the member's own state is overwritten
    for (uint16_t v : {10, 20, 40}) set_cbl(561, v, 1);
    uint8_t rec[KR_PC_MEMBER_SIZE];
    // The member's LTL comes first, the channel's second.
    kr_put_le32(rec, 18);
    kr_put_le32(rec + 4, 561);
    ASSERT_EQ(kr_program_pc_member(0, rec), 0);
    int found = 0;
    for (uint16_t v : {10, 20, 30, 40}) {
        SCOPED_TRACE(v);
        // VLAN 40 has no bridge domain and is skipped.
        EXPECT_EQ(kr_get_trunk_cbl_state(18, v, &found), v == 10 || v == 20 ? 1u : 0u);
    }
    struct Case {
        const char *name;
        uint32_t member, pc, failing;
    };
    // The last value is the LTL that the log must name, printed in hex: the missing member 19
    // appears as 0x13, the missing channel 562 as 0x232.
    for (const Case &c : {Case{"member not in use", 19, 561, 19}, Case{"channel not in use", 18, 562, 562},
                          Case{"channel LTL above 568", 18, 600, 600}}) {
        SCOPED_TRACE(c.name);
        kr_put_le32(rec, c.member);
        kr_put_le32(rec + 4, c.pc);
        dp_test::log_clear();
        EXPECT_EQ(kr_program_pc_member(0, rec), 2);
        char text[96];
        snprintf(text, sizeof text, "Null port entry for ltl 0x%x", c.failing);
        EXPECT_EQ(dp_test::log_count(text), 1);
    }
    EXPECT_EQ(kr_program_pc_member(0, nullptr), 2);
}

TEST_F(Members, MemberProfileGoesToTheChannel)
{
    make_channel(0, {{17}});
    // Profile 77 does not exist, so the failed lookup in the log is the visible sign that the id
    // reached the channel's port. The call itself still answers 0.
    make_port(17)->profile_id = 77;
    dp_test::log_clear();
    EXPECT_EQ(set_u32(kr_apply_mbr_profile_to_pc, 17, 561), 0);
    // The channel is given the member's profile id (no profile has it here).
    EXPECT_EQ(dp_test::log_count("SWD_PROF_LOOKUP kr_apply_profile_to_port: Error finding profile for id 77"), 1);
    EXPECT_EQ(kr_apply_mbr_profile_to_pc(17, nullptr), 2);
    EXPECT_EQ(set_u32(kr_apply_mbr_profile_to_pc, 18, 561), 4);
    EXPECT_EQ(set_u32(kr_apply_mbr_profile_to_pc, 600, 561), 4);
}

TEST_F(Members, CountersHandedOverAndBack)
{
    make_channel(0, {{17, 18}});
    kr_port_entry_t *pc = entry(561);
    kr_port_entry_t *m1 = make_port(17), *m2 = make_port(18);
    // One list of 13 counters drives the seeding and both checks, so a counter added here is
    // covered in each of those loops.
    uint64_t kr_port_entry_t::*const moved[] = {
        &kr_port_entry_t::rx_packets,       &kr_port_entry_t::rx_ucast_packets, &kr_port_entry_t::rx_bcast_packets,
        &kr_port_entry_t::rx_mcast_packets, &kr_port_entry_t::rx_bytes,         &kr_port_entry_t::rx_drops,
        &kr_port_entry_t::tx_packets,       &kr_port_entry_t::tx_ucast_packets, &kr_port_entry_t::tx_bcast_packets,
        &kr_port_entry_t::tx_mcast_packets, &kr_port_entry_t::tx_bytes,         &kr_port_entry_t::tx_drops,
        &kr_port_entry_t::tx_flood_packets,
    };
    // The channel's value differs for each counter (1000, 2000, up to 13000), so an amount booked
    // to the wrong counter would show.
    uint64_t base = 1000;
    for (auto f : moved) {
        pc->*f = base;
        m1->*f = 10;
        m2->*f = 5;
        base += 1000;
    }
    pc->rx_ucast_bytes = 77;
    m1->rx_ucast_bytes = 7;
    std::vector<uint8_t> rec = members_record({{17, 18}});
    // Adding members takes their counts out of the channel's own: 1000 - (10 + 5) = 985 for the
    // first counter. Deleting them puts the 15 back.
    ASSERT_EQ(kr_set_channel_stats_add(561, rec.data()), 0);
    base = 1000;
    for (auto f : moved) {
        EXPECT_EQ(pc->*f, base - 15);
        base += 1000;
    }
    EXPECT_EQ(pc->rx_ucast_bytes, 77u) << "per-cast bytes are not moved";
    ASSERT_EQ(kr_set_channel_stats_del(561, rec.data()), 0);
    base = 1000;
    for (auto f : moved) {
        EXPECT_EQ(pc->*f, base) << "restored";
        base += 1000;
    }
    // A member listed twice counts twice; wrap-around below 0.
    pc->rx_packets = 5;
    // Member 17 holds 10 received packets and is listed in two sub-groups, so 20 is taken from 5
    // and the unsigned 64-bit counter wraps to 2^64 - 15.
    std::vector<uint8_t> twice = members_record({{17}, {17}});
    ASSERT_EQ(kr_set_channel_stats_add(561, twice.data()), 0);
    EXPECT_EQ(pc->rx_packets, (uint64_t)5 - 20);
    // A member that cannot be read stores nothing.
    std::vector<uint8_t> bad = members_record({{18, 19}});
    pc->tx_packets = 42;
    EXPECT_EQ(kr_set_channel_stats_add(561, bad.data()), 1);
    EXPECT_EQ(pc->tx_packets, 42u);
    EXPECT_EQ(kr_set_channel_stats_add(562, rec.data()), 1);
    EXPECT_EQ(kr_set_channel_stats_del(561, nullptr), 1);
}

TEST_F(Members, RemovingTheMiddleMemberRewritesTheSlots)
{
    kr_portchannel_entry_t *pce = make_channel(0, {{17, 18, 19}, {20}});
    for (uint32_t ltl : {17, 18, 19, 20}) {
        // Removal finds the channel through the member's own pc_ltl, so it has to be set for the
        // call to do anything.
        make_port(ltl, KR_PORT_MODE_TRUNK)->pc_ltl = 561;
    }
    kr_port_entry_t *b = entry(18);
    b->bundle_port = 2;
    b->rx_packets = 30;
    b->rx_ucast_packets = 9;
    entry(561)->rx_packets = 100;
    entry(561)->rx_ucast_packets = 50;
    make_vlan_bd(20);
    make_vlan_bd(30);
    ASSERT_EQ(set_cbl(18, 20, 1), 0);
    ASSERT_EQ(set_cbl(18, 30, 1), 0);
    b->native_vlan = 30;
    ASSERT_EQ(kr_check_and_remove_port_from_pc(18), 0);
    // The two remaining members keep their order and repeat over the 8 slots. The other
    // sub-group's row is untouched.
    EXPECT_EQ(slots(0, 0), (std::vector<uint32_t>{17, 19, 17, 19, 17, 19, 17, 19}));
    EXPECT_EQ(pce->num_ports[0], 2u);
    EXPECT_EQ(slots(0, 1), std::vector<uint32_t>(8, 20));
    EXPECT_EQ(b->pc_ltl, 0u);
    EXPECT_EQ(b->bundle_port, 0u);
    // 100 of the channel plus 30 of the member. The unicast counter stays at 50 although the
    // member held 9.
    EXPECT_EQ(entry(561)->rx_packets, 130u) << "its counters back to the channel";
    EXPECT_EQ(entry(561)->rx_ucast_packets, 50u) << "without the unicast counts";
    int found = 0;
    EXPECT_EQ(kr_get_trunk_cbl_state(18, 20, &found), 0u) << "only its native VLAN kept";
    EXPECT_EQ(kr_get_trunk_cbl_state(18, 30, &found), 1u);
    EXPECT_EQ(kr_get_valid_port_entry(561) != nullptr, true);
}

TEST_F(Members, RemovalThatLosesASubGroupRepinsItsPorts)
{
    kr_portchannel_entry_t *pce = make_channel(0, {{17}, {18}});
    for (uint32_t ltl : {17, 18}) make_port(ltl)->pc_ltl = 561;
    kr_port_entry_t *v = adoptable(50);
    v->pc_ltl_used = 561;
    // Pinned to the sub-group whose only member is removed next, so the port has to move to
    // sub-group 0 and the counter with it.
    ASSERT_EQ(kr_update_pinned_sub_group_id(v, 1, 1), 0);
    ASSERT_EQ(kr_check_and_remove_port_from_pc(18), 0);
    EXPECT_EQ(pce->num_ports[1], 0u);
    EXPECT_EQ(v->pinned_sub_grp_id, 0u);
    EXPECT_EQ(pce->num_pinned[0], 1u);
    EXPECT_EQ(pce->num_pinned[1], 0u);
}

TEST_F(Members, RemovingTheLastMemberDestroysTheChannel)
{
    uint8_t out[4];
    // The channel is taken by its number, 300, so that the number is really allocated and its
    // release can be checked at the end.
    ASSERT_EQ(kr_get_lltl_for_channel(300, out), 0);
    ASSERT_EQ(kr_get_le32(out), 561u);
    // Port and table entry are linked by hand in both directions: the port holds index 0, the
    // entry holds LTL 561.
    make_port(561, KR_PORT_MODE_TRUNK)->pc_entry_index = 0;
    kr_portchannel_table[0].pc_ltl = 561;
    set_members(0, 0, {17});
    make_port(17)->pc_ltl = 561;
    // A global LTL for the channel, mapped both ways.
    ASSERT_EQ(set_u32(kr_pixm_gltl_set_lltl, 0x01004321, 561), 0);
    kr_port_entry_t *v = adoptable(50);
    v->pc_ltl_used = 561;
    ASSERT_EQ(kr_update_pinned_sub_group_id(v, 0, 1), 0);
    // Info messages are switched on for the configuration lines counted at the end, and the log is
    // emptied so that the setup's own lines do not count.
    kr_debug_print_krporttable |= KR_PORT_LVL_INFO;
    dp_test::log_clear();

    // A zone that lists the channel among its members.
    ASSERT_EQ(kr_vsim_init(), 0);
    make_port(60);
    // Zone 4 lists the channel first and port 60 second. Once the channel has left, 60 must have
    // moved up to the first place.
    uint8_t zone[KR_VZONE_REC_SIZE] = {};
    kr_put_le16(zone + KR_VZONE_OFF_ID, 4);
    zone[KR_VZONE_OFF_COUNT] = 2;
    kr_put_le32(zone + KR_VZONE_OFF_MEMBERS, 561);
    kr_put_le32(zone + KR_VZONE_OFF_MEMBERS + 4, 60);
    ASSERT_EQ(kr_vsim_insert_vzone_entry(0, zone), 0u);
    // Checked before the removal, since the later zone checks would mean little if the channel had
    // never joined.
    ASSERT_EQ(kr_get_valid_port_entry(561)->vzone_id, 4);

    ASSERT_EQ(kr_check_and_remove_port_from_pc(17), 0);
    EXPECT_EQ(kr_get_valid_port_entry(561), nullptr);
    EXPECT_EQ(vzone_table[4]->num_member_ltls, 1) << "the channel left its zone";
    EXPECT_EQ(vzone_table[4]->member_ltl[0], 60u);
    // The zones are read before this call, because it shuts the zone code down.
    kr_vsim_exit();
    // The lookup succeeds with index 8, one past the last channel, which stands for no channel.
    EXPECT_EQ(get_u32(kr_get_pce_index_from_channel, 300), std::make_pair(0, 8u)) << "the number is free";
    EXPECT_EQ(kr_portchannel_table[0].channel_number, KR_PC_CHANNEL_FREE);
    EXPECT_EQ(kr_portchannel_table[0].pc_ltl, 0u);
    EXPECT_EQ(v->pinned_sub_grp_id, NONE);
    EXPECT_EQ(v->pc_ltl_used, 0u);
    EXPECT_EQ(get_u32(kr_pixm_gltl_get_lltl, 0x01004321), std::make_pair(0, 0u)) << "the global LTL map is cleared";
    // The two clean-up records: the pinning and VLAN lists, then the whole port.
    EXPECT_EQ(dp_test::log_count("kr_set_port_config: LTL 561 configuration completed"), 2);
}

TEST_F(Members, RemovalRefusals)
{
    make_channel(0, {{17}});
    // A port in no channel is a success without effect, while a port that does not exist answers
    // 4.
    make_port(17);   // no channel recorded
    EXPECT_EQ(kr_check_and_remove_port_from_pc(17), 0);
    EXPECT_EQ(kr_portchannel_table[0].num_ports[0], 1u) << "nothing changed";
    EXPECT_EQ(kr_check_and_remove_port_from_pc(19), 4);
    // Recorded in a channel that does not list it.
    make_port(18)->pc_ltl = 561;
    dp_test::log_clear();
    EXPECT_EQ(kr_check_and_remove_port_from_pc(18), 1);
    EXPECT_EQ(dp_test::log_count("LTL 18 not found in PC LTL 561 mbr list"), 1);
    EXPECT_EQ(kr_portchannel_table[0].num_ports[0], 1u);
    // Recorded in a channel whose port is gone.
    entry(18)->pc_ltl = 563;
    EXPECT_EQ(kr_check_and_remove_port_from_pc(18), 1);
    // A count above the 8 slots (written around the operations) walks the slots only.
    set_members(0, 1, {18, 20});
    // The sub-group really lists 18 and 20. With a count of 40, a loop trusting the count would
    // run past its 8 slots; the removal must still find 18 and leave 20 in each slot.
    kr_portchannel_table[0].num_ports[1] = 40;
    entry(18)->pc_ltl = 561;
    EXPECT_EQ(kr_check_and_remove_port_from_pc(18), 0);
    EXPECT_EQ(slots(0, 1), std::vector<uint32_t>(8, 20));
}

TEST_F(Members, DestructionOfAChannel)
{
    make_channel(0, {{17}});
    // The pointer is kept because the entry's fields are read again after the channel is
    // destroyed, to see them cleared.
    kr_port_entry_t *pc = entry(561);
    pc->if_index = 0x16000001;
    pc->rx_packets = 9;
    snprintf(pc->ifname, sizeof pc->ifname, "po1");
    // 562 has no port and 569 lies one past the last channel LTL. Both answer 4.
    EXPECT_EQ(kr_destroy_port_channel(562, 1), 4);
    EXPECT_EQ(kr_destroy_port_channel(569, 1), 4);
    // Learned MAC entries of the channel go; its own settings are cleared
    // before the port is destroyed; no zone lists it, which is no failure.
    const uint32_t hwbd = make_vlan_bd(10);
    const uint8_t learned_mac[6] = {0x02, 9, 9, 9, 9, 9};
    uint32_t held = 0;
    // The table is changed only with the bridge domain's lock held, hence the fatal check. The
    // same variable is handed back to the unlock.
    ASSERT_TRUE(kr_bd_ft_lock(hwbd, &held));
    ASSERT_EQ(bridge_rtupdate(&ft, learned_mac, 0, 0, 561, nullptr, 0, (uint16_t)hwbd), 0);
    kr_bd_ft_unlock(hwbd, &held);
    dp_test::log_clear();
    EXPECT_EQ(kr_destroy_port_channel(561, 0), 0);
    EXPECT_EQ(dp_test::log_count("Failed to remove DOV config for PC LTL 561"), 0);
    EXPECT_EQ(kr_get_valid_port_entry(561), nullptr);
    EXPECT_EQ(kr_portchannel_table[0].channel_number, KR_PC_CHANNEL_FREE);
    EXPECT_EQ(bridge_rtexist(&ft, learned_mac, (uint16_t)hwbd), 0);
    EXPECT_EQ(pc->if_index, 0u);
    EXPECT_STREQ(pc->ifname, "");
    EXPECT_EQ(pc->rx_packets, 0u);
}

}  // namespace
