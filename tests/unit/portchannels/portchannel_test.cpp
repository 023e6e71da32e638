// The port-channel table's operations: allocation by channel number, the
// channel entries and their records, the ports' channel fields, the
// designated sub-group and the broadcast flood check, sub-group states and
// the LACP lookup.
#include <cstdint>
#include "krpacket.h"
#include "krporttable.h"
#include "krinband.h"
#include "krecp.h"
#include "krlacp.h"
#include "krbeacon.h"
#include "krport_inband.h"
#include "krdbus.h"
#include "krspan.h"
#include "kr_dp_threads.h"
#include "krvsim.h"
#include "kr_l3_module.h"
#include "krlisp.h"
#include "krsched.h"
#include "unit/ports/port_settings_test_util.h"

namespace {

using namespace port_settings_test;

// Drives the channel functions directly against the shared kr_portchannel_table and the port
// entries, checking both the status a call returns and the state it leaves behind. Entry index n
// pairs with channel port LTL 561 + n, so indexes run 0 to 7 and 8 means no entry. Steps within a
// test build on one another: an entry, its channel port and its sub-group members are set up in
// stages, and the checks in between pin down what each stage adds. Reordering them changes the
// expected results.
class PortChannel : public DataPath {};

TEST_F(PortChannel, ChannelNumberAllocatesTheLowestFreeEntry)
{
    // Looking up the index claims nothing: channel 100 gets 8, one past the last entry. The LTL
    // lookup on the next line is the call that takes entry 0 and answers 561 + 0.
    EXPECT_EQ(get(kr_get_pce_index_from_channel, 100), std::make_pair(0, 8u));
    EXPECT_EQ(get(kr_get_lltl_for_channel, 100), std::make_pair(0, 561u));
    EXPECT_EQ(kr_portchannel_table[0].channel_number, 100u);
    EXPECT_EQ(kr_portchannel_table[0].pc_ltl, 561u);
    // Entry 0 is found again while its port does not exist (it counts as recording 0).
    EXPECT_EQ(get(kr_get_lltl_for_channel, 100), std::make_pair(0, 561u));
    // Claiming entry 1 succeeds without a port at LTL 562. The recorded index is compared only
    // when an entry is found again, which is why the same call for 200 answers differently below.
    EXPECT_EQ(get(kr_get_lltl_for_channel, 200), std::make_pair(0, 562u));
    // Entry 1 needs its port recording index 1.
    dp_test::log_clear();
    // The missing port counts as recording 0 while the entry found is 1, so the answer is LTL 0
    // although the status stays 0. Callers have to look at the value and not just the status.
    EXPECT_EQ(get(kr_get_lltl_for_channel, 200), std::make_pair(0, 0u));
    EXPECT_EQ(dp_test::log_count("PORTTABLE_MISMATCHED_PC_INDEX pce_ind 0 i 1 mismtch"), 1);
    // Once port 562 exists and records index 1, the same lookup succeeds. Channel 200 kept its
    // claim on entry 1 through the failed attempt.
    make_channel(1);
    EXPECT_EQ(get(kr_get_lltl_for_channel, 200), std::make_pair(0, 562u));
    EXPECT_EQ(get(kr_get_pce_index_from_channel, 200), std::make_pair(0, 1u));
    // A free entry in the middle is the next one claimed; a full table answers 0.
    kr_pc_table_entry_init(0);
    // Seven channels fit exactly: entry 0 was just freed and entries 2 to 7 were never used, while
    // entry 1 still belongs to 200. Channel 300 therefore lands in entry 0, and 999 finds the
    // table full.
    for (uint32_t ch = 300; ch < 307; ch++) EXPECT_NE(get(kr_get_lltl_for_channel, ch).second, 0u) << ch;
    EXPECT_EQ(kr_portchannel_table[0].channel_number, 300u);
    EXPECT_EQ(get(kr_get_lltl_for_channel, 999), std::make_pair(0, 0u));
    EXPECT_EQ(kr_get_lltl_for_channel(999, nullptr), 2);
}

TEST_F(PortChannel, ChannelEntryFieldsAndIndexChecks)
{
    // The port index takes a channel LTL or 0, which clears it; 560 lies just below the first
    // channel port and is refused.
    EXPECT_EQ(put(kr_set_channel_port_index, 3, 565), 0);
    EXPECT_EQ(get(kr_get_channel_port_index, 3), std::make_pair(0, 565u));
    EXPECT_EQ(put(kr_set_channel_port_index, 3, 560), 4);
    EXPECT_EQ(put(kr_set_channel_port_index, 3, 0), 0);
    EXPECT_EQ(put(kr_set_channel_number, 3, 70000), 0) << "not range checked";
    EXPECT_EQ(get(kr_get_channel_number, 3), std::make_pair(0, 70000u));
    // The port count is a sum over the sub-groups: two members in sub-group 0 and one in sub-group
    // 9 give 3.
    set_members(3, 0, {17, 18});
    set_members(3, 9, {19});
    EXPECT_EQ(get(kr_get_num_ports_in_pc, 3), std::make_pair(0, 3u));
    kr_portchannel_table[3].bcast_sgid = 9;
    EXPECT_EQ(get(kr_get_designated_sub_group_in_apc, 3), std::make_pair(0, 9u));
    for (auto fn : {kr_get_channel_port_index, kr_get_channel_number, kr_get_num_ports_in_pc,
                    kr_get_designated_sub_group_in_apc})
        EXPECT_EQ(get(fn, 8).first, 4);
    EXPECT_EQ(put(kr_set_channel_number, 8, 1), 4);
}

TEST_F(PortChannel, MembersRecordsByOffset)
{
    kr_portchannel_entry_t &pce = kr_portchannel_table[2];
    pce.pc_ltl = 563;
    pce.channel_number = 42;
    pce.bcast_sgid = 4;
    set_members(2, 4, {20, 21, 22});
    pce.num_pinned[4] = 6;
    pce.num_vmotion[4] = 1;
    pce.num_l2lisp[4] = 2;
    pce.num_l3vnservice[4] = 3;
    pce.num_special[4] = 5;

    // The 0xAA fill makes a field the getter fails to write show up as a wrong value instead of a
    // plausible zero.
    std::vector<uint8_t> m(KR_CHANNEL_MEMBERS_SIZE, 0xAA);
    ASSERT_EQ(kr_get_channel_members(2, m.data()), 0);
    EXPECT_EQ(kr_get_le32(&m[0x000 + 16]), 3u);
    EXPECT_EQ(kr_get_le32(&m[0x480 + 16]), 6u);
    // Member slots form a 32 by 8 array of 32-bit words, so sub-group 4, slot 3 is word 8 * 4 + 3
    // = 35. The three members repeat across the eight slots: slot 3 shows member 0 (20) and slot 5
    // shows member 2 (22).
    EXPECT_EQ(kr_get_le32(&m[0x080 + 4 * (8 * 4 + 3)]), 20u) << "slot 3 repeats member 0";
    EXPECT_EQ(kr_get_le32(&m[0x080 + 4 * (8 * 4 + 5)]), 22u);
    // The setter stores the slots only.
    for (uint32_t i = 0; i < 32 * 8; i++) kr_put_le32(&m[0x080 + 4 * i], i == 8 * 4 ? 30 : 0);
    // Puts a false count of 9 for sub-group 4 into the record. The entry must still say 3 after
    // the set, so a caller that changes members this way does not change num_ports.
    kr_put_le32(&m[16], 9);
    ASSERT_EQ(kr_set_channel_members(2, m.data()), 0);
    EXPECT_EQ(pce.mem_lltl[4][0], 30u);
    EXPECT_EQ(pce.mem_lltl[4][1], 0u);
    EXPECT_EQ(pce.num_ports[4], 3u);
    EXPECT_EQ(pce.num_pinned[4], 6u);
    EXPECT_EQ(kr_get_channel_members(8, m.data()), 4);

    std::vector<uint8_t> info(KR_PCE_INFO_SIZE, 0xAA);
    ASSERT_EQ(kr_get_pce_info(2, info.data()), 0);
    EXPECT_EQ(kr_get_le32(&info[0x000]), 563u);
    EXPECT_EQ(kr_get_le32(&info[0x004]), 42u);
    EXPECT_EQ(kr_get_le32(&info[0x008 + 16]), 3u);
    EXPECT_EQ(kr_get_le32(&info[0x088 + 16]), 6u);
    EXPECT_EQ(kr_get_le32(&info[0x108 + 4 * 8 * 4]), 30u);
    EXPECT_EQ(kr_get_le32(&info[0x508]), 4u);
    dp_test::log_clear();
    // Index 8 is refused silently, whereas index 9 and a null buffer are refused with a log line
    // each. The two log counts, 0 and then 2, hold that difference.
    EXPECT_EQ(kr_get_pce_info(8, info.data()), 4);
    EXPECT_EQ(dp_test::log_count("Invalid args!"), 0);
    EXPECT_EQ(kr_get_pce_info(9, info.data()), 4);
    EXPECT_EQ(kr_get_pce_info(2, nullptr), 4);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_INV_ARGS kr_get_pce_info: Invalid args!"), 2);

    std::vector<uint8_t> pc(KR_PC_INFO_SIZE, 0xAA);
    ASSERT_EQ(kr_get_pc_info(2, pc.data()), 0);
    // This record starts its counters at 0x00c, and each counter array takes 0x80 bytes, 32
    // sub-groups of 4 bytes. Adding 16 selects sub-group 4. Six arrays end at 0x30c, where the
    // member slots begin.
    EXPECT_EQ(kr_get_le32(&pc[0x008]), 4u);
    EXPECT_EQ(kr_get_le32(&pc[0x00c + 16]), 3u);
    EXPECT_EQ(kr_get_le32(&pc[0x08c + 16]), 6u);
    EXPECT_EQ(kr_get_le32(&pc[0x10c + 16]), 1u) << "vMotion before LISP";
    EXPECT_EQ(kr_get_le32(&pc[0x18c + 16]), 2u);
    EXPECT_EQ(kr_get_le32(&pc[0x20c + 16]), 3u);
    EXPECT_EQ(kr_get_le32(&pc[0x28c + 16]), 5u);
    EXPECT_EQ(kr_get_le32(&pc[0x30c + 4 * 8 * 4]), 30u);
    EXPECT_EQ(kr_get_pc_info(8, pc.data()), 4);
}

// The setters of a port's channel fields: the values each accepts.
TEST_F(PortChannel, PortFieldSettersCheckTheirRanges)
{
    create(20, KR_PORT_TYPE_PHYS);
    create(50, KR_PORT_TYPE_VIRT);
    using Set = int (*)(uint32_t, const void *);
    using Get = int (*)(uint32_t, void *);
    struct Case {
        const char *name;
        Set set;
        Get get;   // null: read the field below
        uint32_t ltl;
        uint32_t value;
        int rc;
    };
    // The cases run in order on the same two ports, and an accepted value is read back at once,
    // before a later case can overwrite it. Most pairs sit on either side of a limit. Sub-group 32
    // is accepted here, although the channel's designated sub-group stops at 31.
    const Case cases[] = {
        {"pce index 7", kr_set_port_pc_entry_index, kr_get_port_pc_entry_index, 20, 7, 0},
        {"pce index 8", kr_set_port_pc_entry_index, kr_get_port_pc_entry_index, 20, 8, 2},
        {"bundle slot 8", kr_set_port_bundle_port, kr_get_port_bundle_port, 20, 8, 0},
        {"bundle slot 9", kr_set_port_bundle_port, kr_get_port_bundle_port, 20, 9, 2},
        {"channel 565 on an uplink", kr_set_port_pc_ltl, kr_get_port_pc_ltl, 20, 565, 0},
        {"channel 565 on a virtual port", kr_set_port_pc_ltl, kr_get_port_pc_ltl, 50, 565, 2},
        {"channel 0 on a virtual port", kr_set_port_pc_ltl, kr_get_port_pc_ltl, 50, 0, 0},
        {"channel 560 on an uplink", kr_set_port_pc_ltl, kr_get_port_pc_ltl, 20, 560, 2},
        {"sub-group 32", kr_set_port_sub_grp_id, kr_get_port_sub_grp_id, 20, 32, 0},
        {"sub-group 33", kr_set_port_sub_grp_id, kr_get_port_sub_grp_id, 20, 33, 2},
        {"channel type on an uplink", kr_set_port_channel_type, kr_get_port_channel_type, 20, 3, 0},
        {"channel type on a virtual port", kr_set_port_channel_type, kr_get_port_channel_type, 50, 3, 2},
        {"LACP flag: the low byte", kr_set_port_is_lacp, nullptr, 20, 0x101, 0},
        {"no port", kr_set_port_bundle_port, kr_get_port_bundle_port, 21, 1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(put(c.set, c.ltl, c.value), c.rc);
        if (c.get != nullptr && c.rc == 0) {
            EXPECT_EQ(get(c.get, c.ltl), std::make_pair(0, c.value));
        }
        // A null value gives 2 even for LTL 21, which has no port and gave 4 with a real value, so
        // the pointer is checked before the port is looked up.
        EXPECT_EQ(c.set(c.ltl, nullptr), 2);
    }
    // Reads back the LACP case, which has no getter in the table: 0x101 was stored as 1.
    EXPECT_EQ(entry(20)->is_lacp, 1);
    EXPECT_EQ(get(kr_get_port_channel_type, 21).first, 4) << "an uplink without entry";
    // Used channel of a virtual port.
    EXPECT_EQ(put(kr_set_port_pc_ltl_used, 50, 562), 0);
    EXPECT_EQ(entry(50)->pc_ltl_used, 562u);
    EXPECT_EQ(put(kr_set_port_pc_ltl_used, 50, 569), 2);
    // The used channel belongs to virtual ports. An uplink gets 1, distinct from the 2 for a
    // channel LTL out of range and the 4 for a missing port.
    EXPECT_EQ(put(kr_set_port_pc_ltl_used, 20, 562), 1);
    EXPECT_EQ(put(kr_set_port_pc_ltl_used, 51, 0), 4);
    entry(50)->pinned_sub_grp_id = 5;
    EXPECT_EQ(get(kr_get_port_pinned_sub_grp_id, 50), std::make_pair(0, 5u));
}

TEST_F(PortChannel, DesignatedSubGroupPrefersActiveMembers)
{
    kr_portchannel_entry_t &pce = kr_portchannel_table[0];
    uint32_t out = 99;
    pce.bcast_sgid = 7;
    EXPECT_EQ(kr_set_bcast_sgid(&pce, &out), 0);
    EXPECT_EQ(out, 7u) << "no members: unchanged";
    set_members(0, 2, {17});
    set_members(0, 5, {18});
    // Sub-group 2 has the lower number and would win on order alone; marking it inactive shows
    // that activity is weighed first, so 5 is chosen.
    pce.sg_inactive[2] = 1;
    EXPECT_EQ(kr_set_bcast_sgid(&pce, &out), 0);
    EXPECT_EQ(out, 5u);
    pce.sg_inactive[5] = 1;
    EXPECT_EQ(kr_set_bcast_sgid(&pce, &out), 0);
    EXPECT_EQ(out, 2u) << "all inactive: the first with members";
    EXPECT_EQ(pce.bcast_sgid, 2u);
    EXPECT_EQ(kr_set_bcast_sgid(nullptr, &out), 2);
    uint32_t n = 0;
    EXPECT_EQ(kr_get_num_sub_group(&pce, &n), 0);
    // Both sub-groups are inactive by now and still count: the number depends on members, not on
    // state.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(kr_get_num_sub_group(&pce, nullptr), 2);
}

TEST_F(PortChannel, FloodCheckMovesALostDesignatedSubGroup)
{
    make_channel(0);
    set_members(0, 1, {17});
    set_members(0, 3, {18});
    kr_portchannel_table[0].bcast_sgid = 1;
    // The counter is compared with its earlier value, so the check does not depend on it starting
    // at zero.
    const uint64_t before = kr_sched_stat(KR_STAT_VPC_INVALID_DESIG);
    EXPECT_EQ(kr_is_bcast_flood_allowed_on_sub_group(561, 1), 1);
    EXPECT_EQ(kr_is_bcast_flood_allowed_on_sub_group(561, 3), 0);
    // Emptying sub-group 1 leaves bcast_sgid pointing at it. The next flood check is what notices:
    // it picks sub-group 3, stores it in the entry, counts the event and answers for the new
    // choice. The query therefore has a side effect on the channel.
    set_members(0, 1, {});
    EXPECT_EQ(kr_is_bcast_flood_allowed_on_sub_group(561, 3), 1);
    EXPECT_EQ(kr_portchannel_table[0].bcast_sgid, 3u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_VPC_INVALID_DESIG), before + 1);
    EXPECT_EQ(kr_is_bcast_flood_allowed_on_sub_group(569, 3), 0);
    EXPECT_EQ(kr_is_bcast_flood_allowed_on_sub_group(50, 3), 0) << "not in a channel";
}

TEST_F(PortChannel, DesignatedSubGroupSetterChecks)
{
    // The refusals follow the order of the checks: value and LTL range first, then the port, then
    // its entry index, then the entry's own LTL. Each step below removes one obstacle so that the
    // next becomes visible.
    EXPECT_EQ(put(kr_set_pc_bcast_sgid, 561, 32), 2);
    EXPECT_EQ(kr_set_pc_bcast_sgid(561, nullptr), 2);
    EXPECT_EQ(put(kr_set_pc_bcast_sgid, 560, 1), 2);
    EXPECT_EQ(put(kr_set_pc_bcast_sgid, 561, 1), 4) << "no port yet";
    create(561, KR_PORT_TYPE_CHAN);
    EXPECT_EQ(put(kr_set_pc_bcast_sgid, 561, 1), 2) << "no entry index";
    entry(561)->pc_entry_index = 0;
    EXPECT_EQ(put(kr_set_pc_bcast_sgid, 561, 1), 2) << "the entry has no LTL";
    kr_portchannel_table[0].pc_ltl = 561;
    // Sub-group 31 is accepted although entry 0 has no members in it; the setter checks the range
    // and not whether the sub-group is populated.
    EXPECT_EQ(put(kr_set_pc_bcast_sgid, 561, 31), 0);
    EXPECT_EQ(kr_portchannel_table[0].bcast_sgid, 31u);
}

TEST_F(PortChannel, SubGroupStateAsymmetryAndLookups)
{
    make_channel(0);
    set_members(0, 0, {17});
    uint8_t rec[KR_PC_SGID_STATE_SIZE];
    // The record carries the question in and the answer out: sub-group at offset 0, state at
    // offset 4, where 0 is active and 1 inactive. The 0xEE preset shows whether the call wrote a
    // state at all.
    auto state = [&](uint32_t sg) {
        kr_put_le32(rec, sg);
        kr_put_le32(rec + 4, 0xEE);
        int rc = kr_get_pc_sgid_state(561, rec);
        return std::make_pair(rc, kr_get_le32(rec + 4));
    };
    // Beacons must be on for an inactive state to be reported. With them off, sub-group 2 reads as
    // active below even though its sg_inactive flag is still set.
    kr_beacon_on = 1;
    EXPECT_EQ(state(4), std::make_pair(0, 0u)) << "symmetric: all active";
    EXPECT_EQ(get(kr_get_channel_is_asym_pc, 561), std::make_pair(0, 0u));
    set_members(0, 2, {18});
    kr_portchannel_table[0].sg_inactive[2] = 1;
    EXPECT_EQ(get(kr_get_channel_is_asym_pc, 561), std::make_pair(0, 1u));
    EXPECT_EQ(state(0), std::make_pair(0, 0u));
    EXPECT_EQ(state(2), std::make_pair(0, 1u));
    EXPECT_EQ(state(4), std::make_pair(0, 1u)) << "no members";
    EXPECT_EQ(state(32).first, 2) << "beyond the 32 sub-groups";
    kr_beacon_on = 0;
    EXPECT_EQ(state(2), std::make_pair(0, 0u)) << "beacons off";
    EXPECT_EQ(kr_get_pc_sgid_state(561, nullptr), 2);
    EXPECT_EQ(kr_get_pc_sgid_state(560, rec), 2);
    EXPECT_EQ(get(kr_get_channel_is_asym_pc, 569), std::make_pair(0, 0u));

    entry(561)->if_index = 0x16000001;
    // Two channel ports share one interface index, and the lookup answers the lower LTL, 561. An
    // unknown index gives LTL 0 with status 0.
    create(563, KR_PORT_TYPE_CHAN)->if_index = 0x16000001;
    EXPECT_EQ(get(kr_get_pc_ifidx_to_lltl, 0x16000001), std::make_pair(0, 561u));
    EXPECT_EQ(get(kr_get_pc_ifidx_to_lltl, 0x16000002), std::make_pair(0, 0u));
}

TEST_F(PortChannel, LacpFlagOfAnUplinkOrTheChannelsFirstLacpMember)
{
    make_channel(0);
    create(17, KR_PORT_TYPE_PHYS);
    create(18, KR_PORT_TYPE_PHYS);
    set_members(0, 3, {17, 18});
    EXPECT_EQ(get(kr_get_port_is_lacp, 561), std::make_pair(4, 0u)) << "no member runs LACP";
    // Only the second member gets the flag, so the channel's answer shows that the lookup passes
    // over member 17 and goes on to 18. The value 5 comes back as stored, not reduced to 1.
    EXPECT_EQ(put(kr_set_port_is_lacp, 18, 5), 0);
    EXPECT_EQ(get(kr_get_port_is_lacp, 561), std::make_pair(0, 5u));
    EXPECT_EQ(get(kr_get_port_is_lacp, 18), std::make_pair(0, 5u));
    EXPECT_EQ(get(kr_get_port_is_lacp, 19), std::make_pair(4, 0u));
    EXPECT_EQ(get(kr_get_port_is_lacp, 562), std::make_pair(2, 0u)) << "channel port not in use";
    EXPECT_EQ(get(kr_get_port_is_lacp, 569), std::make_pair(2, 0u));
    // Index 8 names no entry, so the channel port can no longer reach its members, and the lookup
    // fails although port 18 still has its flag.
    entry(561)->pc_entry_index = 8;
    EXPECT_EQ(get(kr_get_port_is_lacp, 561), std::make_pair(4, 0u));
}

}  // namespace
