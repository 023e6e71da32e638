// Bundles and membership changes: member records before and after, as the
// data path holds them and keltar shows them.
#include <cstring>

#include "krdpa_indirect.h"
#include "pcb_env.h"
#include "krdpa_contract.h"

namespace pcb {
namespace {

using slots8 = std::vector<uint32_t>;

// Reads the member record of channel entry 'index' and picks out the count of sub-group 'sg'. The
// counts are little-endian 32-bit words at the front of the record, so sub-group 3's count is at
// byte 12.
uint32_t record_count(uint32_t index, uint32_t sg)
{
    uint8_t rec[KR_PC_MEMBERS_REC_LEN] = {};
    // EXPECT, not ASSERT: a fatal googletest assertion needs a void function, and this one returns
    // a value. A failed read is therefore reported and the buffer still decoded.
    EXPECT_EQ(raw(120, index, 1, rec, sizeof rec), 0);
    return kr_get_le32(rec + 4 * sg);
}

// The whole record as raw bytes, so that a test can show a refused or failed call left every slot
// and count as it was, not just the sub-group it aimed at.
bytes member_record(uint32_t index)
{
    bytes rec(KR_PC_MEMBERS_REC_LEN, 0);
    EXPECT_EQ(raw(120, index, 1, rec.data(), (uint32_t)rec.size()), 0);
    return rec;
}

// The members of a sub-group fill its eight slots in turn, in order of joining: 17, 18, 19 give 17
// 18 19 17 18 19 17 18. When one leaves, the rest close up and the rotation is laid out again. The
// steps build on each other, so their order matters.
TEST_F(Bundles, MembersJoinAndLeaveASubGroupInRotation)
{
    // Each step on one channel, then its sub-group as keltar shows it.
    struct Step {
        const char *name;
        bool add;            // add_port_to_bundle, else the link-down removal
        uint32_t ltl, sg;
        slots8 slots;
        uint32_t count;
    };
    const Step steps[] = {
        {"A into an empty sub-group", true, 17, 0, {17, 17, 17, 17, 17, 17, 17, 17}, 1},
        {"B joins", true, 18, 0, {17, 18, 17, 18, 17, 18, 17, 18}, 2},
        {"C joins", true, 19, 0, {17, 18, 19, 17, 18, 19, 17, 18}, 3},
        {"B leaves", false, 18, 0, {17, 19, 17, 19, 17, 19, 17, 19}, 2},
        {"20, 21, 22 in sub-group 1", true, 20, 1, {20, 20, 20, 20, 20, 20, 20, 20}, 1},
        {"", true, 21, 1, {20, 21, 20, 21, 20, 21, 20, 21}, 2},
        {"", true, 22, 1, {20, 21, 22, 20, 21, 22, 20, 21}, 3},
        {"20 leaves {20, 21, 22}", false, 20, 1, {21, 22, 21, 22, 21, 22, 21, 22}, 2},
    };
    uint32_t pc = 0, index = 0;
    make_channel(7, &pc, &index);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.add)
            ASSERT_EQ(add_port_to_bundle(pc, index, s.ltl, s.sg), 0);
        else
            kr_check_and_remove_from_pc(s.ltl, pc);
        pc_view v = keltar_pc(index);
        EXPECT_EQ(v.ltl, pc);
        EXPECT_EQ(v.slots[s.sg], s.slots);
        EXPECT_EQ(v.count[s.sg], s.count);
        // Operation 126 gives the channel a port belongs to, so it must follow the member record:
        // the channel's LTL after a join, 0 after a removal.
        EXPECT_EQ(raw_get(126, s.ltl), s.add ? pc : 0u) << "the member's channel";
    }
    // "show pc" lists the two sub-groups with their distinct members.
    pc_view v = keltar_pc(index);
    // The text names each member once, not once per slot: 17 and 19 are left in sub-group 0, 21
    // and 22 in sub-group 1.
    EXPECT_NE(v.shown.find("17,19,"), std::string::npos) << v.shown;
    EXPECT_NE(v.shown.find("21,22,"), std::string::npos) << v.shown;
}

// Eight slots hold at most eight distinct members. 17 to 24 fill sub-group 3, so 25 has no slot
// and the call returns 1.
TEST_F(Bundles, ANinthDistinctMemberIsRefusedAndNothingIsWritten)
{
    uint32_t pc = 0, index = 0;
    make_channel(9, &pc, &index);
    for (uint32_t ltl = 17; ltl < 25; ltl++) ASSERT_EQ(add_port_to_bundle(pc, index, ltl, 3), 0);
    bytes before = member_record(index);
    EXPECT_EQ(record_count(index, 3), 8u);
    // The eight good joins made calls of their own; dropping them leaves only what the refused
    // join issues.
    calls().clear();
    EXPECT_EQ(add_port_to_bundle(pc, index, 25, 3), 1);
    EXPECT_EQ(member_record(index), before);
    EXPECT_TRUE(calls_of(121).empty() && calls_of(135).empty() && calls_of(127).empty());
    EXPECT_EQ(raw_get(126, 25), 0u);
    EXPECT_EQ(keltar_pc(index).slots[3], (slots8{17, 18, 19, 20, 21, 22, 23, 24}));
}

// Sub-groups 0 and 1 get one member each, so the first removal empties a sub-group and the second
// empties the channel. Only the first may ask for a re-pin (operation 297), as after the second
// there is no channel left to pin to.
TEST_F(Bundles, TheLastMemberTearsTheChannelDownAnotherSubGroupsMembersKeepItAndRepin)
{
    uint32_t pc = 0, index = 0;
    make_channel(11, &pc, &index);
    ASSERT_EQ(add_port_to_bundle(pc, index, 17, 0), 0);
    ASSERT_EQ(add_port_to_bundle(pc, index, 18, 1), 0);

    // Sub-group 0 empties while sub-group 1 keeps 18: the virtual ports re-pin.
    calls().clear();
    kr_check_and_remove_from_pc(17, pc);
    ASSERT_EQ(calls_of(297).size(), 1u);
    EXPECT_EQ(calls_of(297)[0].arg, index);
    pc_view v = keltar_pc(index);
    EXPECT_EQ(v.channel, 11u);
    EXPECT_EQ(v.count[0], 0u);
    EXPECT_EQ(v.slots[0], slots8(8, 0));
    EXPECT_EQ(v.count[1], 1u);
    uint8_t info[KR_PORT_INFO_REC_LEN];
    // Reading the port info succeeds only while the port exists, so the return code alone serves
    // as the existence check, here and after the second removal.
    EXPECT_EQ(raw(44, pc, 1, info, sizeof info), 0) << "the channel's port stays";

    // The last member of the last sub-group: the channel goes, no re-pin.
    calls().clear();
    kr_check_and_remove_from_pc(18, pc);
    EXPECT_TRUE(calls_of(297).empty());
    EXPECT_NE(raw(44, pc, 1, info, sizeof info), 0) << "the channel's port is destroyed";
    v = keltar_pc(index);
    EXPECT_EQ(v.channel, KR_PC_CHANNEL_FREE);
    EXPECT_EQ(v.ltl, 0u);
    EXPECT_EQ(raw_get(126, 18), 0u);
    EXPECT_EQ(calls_of(KR_OP_QOS_GET_LOOKUP_PINST_TBL_ID).size(), 1u) << "QoS looks for the channel's instances";
    // The zone that held the channel lets it go.
    ASSERT_EQ(calls_of(KR_OP_VSIM_REMOVE_PC).size(), 1u);
    // The channel's LTL travels as its low 16 bits, low byte first, then two zero bytes: 0x0456
    // would be 56 04 00 00.
    EXPECT_EQ(calls_of(KR_OP_VSIM_REMOVE_PC)[0].sent, (bytes{uint8_t(pc), uint8_t(pc >> 8), 0, 0}));
    // The SPAN agent takes the channel out of every mirroring session.
    ASSERT_EQ(calls_of(671).size(), 1u);
    EXPECT_EQ(calls_of(671)[0].arg, pc);
    // The entry is free for the next channel.
    EXPECT_EQ(kr_port_channel_to_lltl(12), pc);
}

// Port 26 is set up to disagree with the record: it names the channel as its own, but no sub-group
// lists it. The removal must clear the port's own state first and only then return 1 for the
// missing sub-group.
TEST_F(Bundles, AnLtlInNoSubGroupReturnsOneAfterItsOwnStateIsReset)
{
    uint32_t pc = 0, index = 0;
    make_channel(13, &pc, &index);
    ASSERT_EQ(add_port_to_bundle(pc, index, 17, 0), 0);
    // 26 believes it is in the channel; the member record does not hold it.
    ASSERT_EQ(raw_set(127, 26, pc), 0);
    ASSERT_EQ(raw_set(132, 26, 2), 0);
    bytes before = member_record(index);
    EXPECT_EQ(remove_port_from_bundle(nullptr, 26, index), 1);
    EXPECT_EQ(raw_get(126, 26), 0u);
    ASSERT_EQ(calls_of(132).size(), 1u);
    // The 2 stored above for port 26 is replaced by the "none" value, although no slot in the
    // record was ever its own.
    EXPECT_EQ(kr_get_le32(calls_of(132)[0].sent.data()), KR_PC_BUNDLE_SLOT_NONE);
    EXPECT_EQ(calls_of(232).size(), 1u);
    EXPECT_EQ(member_record(index), before);
    EXPECT_TRUE(calls_of(251).empty()) << "no message: the sub-group is left to the cache";
    // A member not in the channel at all changes nothing there either.
    kr_check_and_remove_from_pc(25, pc);
    EXPECT_TRUE(logged("DPA_LTL_ERR kr_check_and_remove_from_pc: ltl 25 doesn't exists in pc"));
    EXPECT_EQ(member_record(index), before);
}

// Each case makes one operation fail, so the set-up stops at a different depth. Whatever the
// depth, the port, the entry and the global LTL mapping must all be gone afterwards. The cases
// share channel 20, so each also starts from what the last one undid.
TEST_F(Bundles, AFailingStepOfTheSetUpUndoesWhatWasDone)
{
    struct Case {
        const char *name;
        uint32_t failing_op;
        bool port_left;   // the channel's port exists afterwards
    };
    const Case cases[] = {
        {"port index refused", 125, false},
        {"port not created", 94, false},
        {"global LTL not mapped", 144, false},
        {"entry index not stored", 123, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t pc = kr_port_channel_to_lltl(20);
        ASSERT_NE(pc, 0u);
        // Entries are numbered from the first channel LTL, so the index is the distance from it.
        uint32_t index = pc - KR_LTL_PC_FIRST;
        failing_ops() = {c.failing_op};
        EXPECT_EQ(alloc_new_bundle(pc_if(20), pc, 20, 17, pc_if(20)), 1);
        // The forced failure ends here, so that it reaches neither the checks below nor the next
        // case.
        failing_ops().clear();
        uint8_t info[KR_PORT_INFO_REC_LEN];
        EXPECT_EQ(raw(44, pc, 1, info, sizeof info) == 0, c.port_left);
        pc_view v = keltar_pc(index);
        EXPECT_EQ(v.channel, KR_PC_CHANNEL_FREE) << "the entry is free again";
        EXPECT_EQ(raw_get(145, pc_if(20)), 0u) << "no global LTL left mapped";
    }
}

// The channel's counters, totals and mode as members come and go.
uint64_t stat_of(uint32_t ltl, uint32_t i)
{
    // 23 counters of 8 bytes each make the 184 bytes.
    uint8_t s[184] = {};
    EXPECT_EQ(raw(45, ltl, 1, s, sizeof s), 0);
    return kr_get_le64(s + 8 * i);
}

// Counter i becomes seed * 100 + i, so a value tells both its port and its index: 705 is counter 5
// of the port seeded with 7.
void set_stats(uint32_t ltl, uint64_t seed)
{
    uint8_t s[184] = {};
    for (uint32_t i = 0; i < 23; i++) kr_put_le64(s + 8 * i, seed * 100 + i);
    ASSERT_EQ(raw(136, ltl, 2, s, sizeof s), 0);
}

// Indexes of the counters that move between a member and the channel's base. The test expects the
// others, such as 5, to stay put.
constexpr uint32_t kCarried[] = {0, 1, 2, 3, 4, 8, 11, 12, 13, 14, 15, 19, 20};

// A join subtracts the member's counters from the channel's base and a removal adds them back. For
// counter 0, base 700 falls to 600 when 17 (100) joins and to 300 when 18 (300) joins; 300 + 100 +
// 300 is still 700. When 18 leaves, the base returns to 600.
TEST_F(Bundles, AMembersCountersMoveThroughTheBaseSoTheTotalsStay)
{
    uint32_t pc = 0, index = 0;
    make_channel(21, &pc, &index);
    set_stats(pc, 7);
    set_stats(17, 1);
    set_stats(18, 3);
    // The channel's total: its base plus its members.
    auto total = [&](std::initializer_list<uint32_t> members, uint32_t i) {
        uint64_t t = stat_of(pc, i);
        for (uint32_t m : members) t += stat_of(m, i);
        return t;
    };
    // Taken before any join, while the base is the whole total; every later sum is held against
    // these values.
    std::vector<uint64_t> alone;
    for (uint32_t i : kCarried) alone.push_back(total({}, i));
    ASSERT_EQ(add_port_to_bundle(pc, index, 17, 0), 0);
    ASSERT_EQ(add_port_to_bundle(pc, index, 18, 0), 0);
    for (size_t k = 0; k < alone.size(); k++) EXPECT_EQ(total({17, 18}, kCarried[k]), alone[k]) << kCarried[k];
    EXPECT_EQ(stat_of(pc, 5), 705u) << "a per-kind byte counter is not carried";
    // A member already in the channel does not move its counters again.
    ASSERT_EQ(add_port_to_bundle(pc, index, 17, 0), 0);
    for (size_t k = 0; k < alone.size(); k++) EXPECT_EQ(total({17, 18}, kCarried[k]), alone[k]) << kCarried[k];
    kr_check_and_remove_from_pc(18, pc);
    for (size_t k = 0; k < alone.size(); k++) EXPECT_EQ(total({17}, kCarried[k]), alone[k]) << kCarried[k];
    EXPECT_EQ(stat_of(pc, 0), 700u - 100u) << "base 700 less member 17's 100";
}

// A bridge domain for 'vlan' (its software number the VLAN).
void make_vlan_bd(uint16_t vlan)
{
    std::vector<uint8_t> bd(172, 0);
    // The VLAN goes in twice, as 16 bits at offset 4 and as 32 bits at offset 32.
    kr_put_le16(&bd[4], vlan);
    kr_put_le16(&bd[6], 1);
    kr_put_le32(&bd[32], vlan);
    raw(4, 0, 3, bd.data(), (uint32_t)bd.size());
}

TEST_F(Bundles, AJoinMakesTheChannelFollowTheMembersModeAndNativeVlan)
{
    // The domain has to exist before the first case, whose join moves the channel into VLAN 20.
    make_vlan_bd(20);
    struct Case {
        const char *name;
        uint32_t member_mode, member_vlan;
        bool vlan_moves;
    };
    const Case cases[] = {
        {"trunk member on VLAN 20", 1, 20, true},
        {"trunk member on the channel's VLAN", 1, 1, false},
        {"access member on the channel's VLAN", 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t pc = 0, index = 0;
        make_channel(30, &pc, &index);
        ASSERT_EQ(raw_set(32, 19, c.member_mode), 0);
        ASSERT_EQ(raw_set(43, 19, c.member_vlan), 0);
        uint32_t pc_vlan_before = raw_get(42, pc);
        // The channel must start on VLAN 1, since that is what makes a member on VLAN 1 a case
        // without a move.
        ASSERT_EQ(pc_vlan_before, 1u);
        calls().clear();
        ASSERT_EQ(add_port_to_bundle(pc, index, 19, 0), 0);
        EXPECT_EQ(raw_get(31, pc), c.member_mode);
        EXPECT_EQ(raw_get(42, pc), c.member_vlan);
        EXPECT_EQ(calls_of(6).size(), c.vlan_moves ? 1u : 0u) << "joins the member's bridge domain";
        EXPECT_EQ(calls_of(43).size(), c.vlan_moves ? 1u : 0u);
        bool vlan1_read = false;
        for (const dp_call &k : calls_of(96)) vlan1_read |= k.arg == pc && kr_get_le16(k.sent.data()) == 1;
        EXPECT_EQ(vlan1_read, c.member_mode == 1) << "a trunk member's VLAN 1 state is read";
        // Without a move, these calls may carry VLAN 1 only; with one, any VLAN passes.
        for (const dp_call &k : calls_of(74)) EXPECT_TRUE(c.vlan_moves || kr_get_le16(k.sent.data()) == 1);
        EXPECT_EQ(nb_calls_of("kr_vdp_URP_pc_member_update").size(), 1u);
        EXPECT_EQ(calls_of(KR_OP_QOS_UPDATE_POLICERS).size(), 1u) << "the channel's policers follow its speed";
        // The only member leaves, which takes channel 30 down so the next case can make it afresh.
        // Port 19 is reused too, so its mode and VLAN go back to 0 and 1.
        kr_check_and_remove_from_pc(19, pc);
        raw_set(32, 19, 0);
        raw_set(43, 19, 1);
        clear_records();
    }
}

// Operation 2 is neither add nor delete. Both counter reads come before the operation is looked
// at, so exactly two calls are seen, then the log line, and no member update is announced.
TEST_F(Bundles, AnOperationOtherThanAddOrDeleteOnlyReads)
{
    uint32_t pc = 0, index = 0;
    make_channel(31, &pc, &index);
    set_stats(17, 2);
    calls().clear();
    kr_port_pc_member_chg(2, pc, 17);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].op, 45u);
    EXPECT_EQ(calls()[1].op, 45u);
    EXPECT_TRUE(logged("DPA_INTERNAL_ERR kr_port_pc_member_chg: Invalid operation 2"));
    EXPECT_TRUE(nb_calls_of("kr_vdp_URP_pc_member_update").empty());
}

TEST(UniqueBundleList, EveryMemberOncePerSubGroupTheSlotsInRotation)
{
    struct Case {
        const char *name;
        uint32_t count;
        slots8 in, out;
        uint32_t count_out;
        bool warned;
    };
    // Zeros are gaps and are skipped, and members keep the order of first appearance. {5, 5, 7}
    // with count 3 holds two distinct members, so the count becomes 2 with a warning. A count of 0
    // means the sub-group is passed over, even if its slots are filled.
    const Case cases[] = {
        {"a repeated member and a wrong count", 3, {5, 5, 7, 0, 0, 0, 0, 0}, {5, 7, 5, 7, 5, 7, 5, 7}, 2, true},
        {"gaps between members", 2, {0, 9, 0, 0, 4, 0, 0, 0}, {9, 4, 9, 4, 9, 4, 9, 4}, 2, false},
        {"eight distinct", 8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 8, false},
        {"a count of 0 leaves the slots", 0, {5, 5, 7, 0, 0, 0, 0, 0}, {5, 5, 7, 0, 0, 0, 0, 0}, 0, false},
        {"a count with no members", 2, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_lines().clear();
        // Stands in for the log path and keeps the text, which starts 16 bytes into the record. It
        // captures nothing, so it converts to a plain function pointer.
        kr_log_forward = [](uint32_t, uint32_t, uint32_t, void *b, uint32_t n, uint32_t *) {
            if (n > 16) log_lines().emplace_back(static_cast<char *>(b) + 16);
            return 0;
        };
        kr_pc_members_t m{};
        m.count[4] = c.count;
        for (uint32_t k = 0; k < 8; k++) m.slot[4][k] = c.in[k];
        // A second sub-group with one member, 30, shows that each is worked out by itself: it must
        // become eight 30s whatever sub-group 4 holds.
        m.count[5] = 1;
        m.slot[5][0] = 30;
        create_unique_bundle_list(&m);
        EXPECT_EQ(slots8(m.slot[4], m.slot[4] + 8), c.out);
        EXPECT_EQ(m.count[4], c.count_out);
        EXPECT_EQ(logged("DPA_INTERNAL_WARN pc count is off - correcting"), c.warned);
        EXPECT_EQ(slots8(m.slot[5], m.slot[5] + 8), slots8(8, 30));
        // The hook is global, so it is put back for the tests that run later.
        kr_log_forward = kr_dpa_call_indirect1;
    }
}

}  // namespace
}  // namespace pcb
