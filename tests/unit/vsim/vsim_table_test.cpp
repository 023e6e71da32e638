// The virtual-zone table: its start and stop, the operations' rows, and the
// operations as scenarios read back through the next-zone walk, the
// service-VM queries and the port markings; zone records are built field by
// field from their layout, not with the module's own code. The service VM's
// ports leave the MAC table and join the members' multicast groups; a trunk
// member forwarding every VLAN is walked to the end of its VLAN set.
#include "krdpa_call.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krpixmtable.h"
#include "krvsim.h"
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;

// The initializer exists for its side effect: the environment is registered before main runs the
// tests. GoogleTest owns the object from then on, so nothing here deletes it.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

using Ltls = std::vector<uint32_t>;
using Rec = std::vector<uint8_t>;

// An operation 338 request; the agent presets every status word to 1.
struct Zone {
    // The one field without a default, so each Zone names its id. A zero in either port field asks
    // for no such port, and an empty member list is a valid thing to send.
    uint16_t id;
    uint32_t in = 0, out = 0;
    uint8_t action = 0;
    Ltls members = {};
    // Encodes the request by fixed little-endian offsets. Three arrays of 256 words start at 16,
    // 1040 and 2064 and are indexed alike: member 1 has its LTL at 20, its status at 1044 and its
    // third word at 2068. An offset changed here must also change in next() and in the tests that
    // read statuses.
    Rec bytes() const
    {
        Rec b(3104, 0);
        kr_put_le16(&b[0], id);
        kr_put_le32(&b[4], in);
        kr_put_le32(&b[8], out);
        b[12] = action;
        b[13] = 1;   // ignored: enabled is the data path's to decide
        // The count is a single byte, so a test can ask for at most 255 members; 256 would be
        // encoded as 0.
        b[14] = (uint8_t)members.size();
        for (size_t i = 0; i < members.size(); i++) {
            kr_put_le32(&b[16 + 4 * i], members[i]);
            kr_put_le32(&b[1040 + 4 * i], 1);
            kr_put_le32(&b[2064 + 4 * i], 0x1c000000 + members[i]);
        }
        // The status words of the inside port and then the outside port. The insert sets one to 0
        // when that port is configured, so a 1 left here means the port was not asked for or was
        // not reached.
        kr_put_le32(&b[3096], 1);
        kr_put_le32(&b[3100], 1);
        return b;
    }
};

// A zone as operation 350 gives it back.
struct Seen {
    // Comes first so that Seen{rc} sets the result alone. A failed read then shows id 0, no ports
    // and no members.
    uint32_t rc;
    uint16_t id = 0;
    uint32_t in = 0, out = 0;
    uint8_t action = 0, enabled = 0;
    Ltls members = {};
};

using Marks = std::pair<uint16_t, uint8_t>;   // vzone_id, role

static uint8_t g_device;   // stands for a host port in the port walk

// Starts the zone module afresh for each test on top of the DataPath tables. The static helpers
// encode the requests and decode the answers byte by byte, so the tests compare plain values and
// the record layout stays in one place.
class VzoneOps : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        // The array is static and outlives each test, so groups left by an earlier one are wiped
        // before the multicast table is started on it.
        memset(g_groups, 0, sizeof g_groups);
        kr_l2mcasttable_set_group_ptr(g_groups);
        ASSERT_EQ(kr_l2mcasttable_init(), 0);
        ASSERT_EQ(kr_vsim_init(), 0);
        saved_ = kr_debug_print_krvsim;
        // Several tests count debug lines, which need this level. The log is cleared last, so that
        // lines written while the module starts are not counted.
        kr_debug_print_krvsim = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_krvsim = saved_;
        kr_vsim_exit();
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
            if (kr_port_entry_t *e = entry(ltl); e != nullptr && e->platform_device == &g_device) e->platform_device = nullptr;
        // The multicast table stops while it still has its group array; the pointer is withdrawn
        // only afterwards, the reverse of SetUp.
        kr_l2mcasttable_exit();
        kr_l2mcasttable_set_group_ptr(nullptr);
        DataPath::TearDown();
    }

    // Takes the record by reference because the operation writes its status words back into it.
    // Tests that check statuses use this form; the Zone form below throws its copy away.
    static uint32_t insert(Rec &rec) { return kr_vsim_insert_vzone_entry(0, rec.data()); }
    static uint32_t insert(const Zone &z)
    {
        Rec rec = z.bytes();
        return insert(rec);
    }
    static uint32_t remove(uint16_t id)
    {
        uint8_t b[2];
        kr_put_le16(b, id);
        return kr_vsim_delete_vzone_entry(0, b);
    }
    static Seen next(uint32_t prev)
    {
        // Filled with 0xEE rather than zero, so that bytes the operation did not write can be told
        // from zeros it did write.
        Rec b(3104, 0xEE);
        Seen s{kr_vsim_get_next_vzone(prev, b.data())};
        // Nothing is decoded after a failure, as the buffer may still hold the fill pattern, whose
        // count byte would read as 238 members.
        if (s.rc != 0) return s;
        s.id = kr_get_le16(&b[0]);
        s.in = kr_get_le32(&b[4]);
        s.out = kr_get_le32(&b[8]);
        s.action = b[12];
        s.enabled = b[13];
        for (uint32_t i = 0; i < b[14]; i++) s.members.push_back(kr_get_le32(&b[16 + 4 * i]));
        // Checks the byte just after the last member: with two members that is offset 24, where a
        // third LTL would begin.
        EXPECT_EQ(b[16 + 4 * b[14]], 0xEE) << "the rest of the buffer is the caller's";
        return s;
    }
    // The ids the walk lists, in order.
    static std::vector<uint16_t> zones()
    {
        std::vector<uint16_t> ids;
        // 0xFFFFFFFF asks for the first zone, and each id found is the key for the next call. With
        // zones 7 and 200 the calls return 7, then 200, then result 3, which ends the loop.
        for (Seen s = next(0xFFFFFFFF); s.rc == 0; s = next(s.id)) ids.push_back(s.id);
        return ids;
    }
    // Role 0 is the inside port, 1 the outside port and 2 everything else, so a port in no zone
    // reads (0, 2) and a member of zone 5 reads (5, 2). The entry is not checked for null: the LTL
    // must have a port.
    static Marks marks(uint32_t ltl) { return {entry(ltl)->vzone_id, entry(ltl)->vzone_side}; }
    static std::array<uint32_t, 4> svm_info(uint32_t ltl)
    {
        // Starts as zeros, so a call that fails without writing shows up as zone 0 with no ports.
        uint8_t b[12] = {};
        uint32_t rc = kr_vsim_get_svm_info(ltl, b);
        return {rc, kr_get_le32(b), kr_get_le32(b + 4), kr_get_le32(b + 8)};
    }
    static std::pair<uint32_t, uint8_t> is_svm(uint32_t ltl)
    {
        // Preset to a value that is no answer, so the expected 0 for a missing port proves that
        // the operation writes the byte even when it fails.
        uint8_t answer = 0xEE;
        uint32_t rc = kr_vsim_is_vsim_port_lltl(ltl, &answer);
        return {rc, answer};
    }
    // For comparisons where the members matter and their order does not, since moves and removals
    // may reorder a zone's list.
    static Ltls sorted(Ltls v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    // An IGMP group of 'vlan' with its members; the group's list LTL.
    static uint32_t group(uint32_t vlan, uint32_t ip, const Ltls &members)
    {
        // A 12-byte header with the address at 0, the VLAN at 8 and the member count at 10, then
        // four bytes per member: three members make 24 bytes.
        Rec b(12 + 4 * members.size());
        kr_put_le32(&b[0], ip);
        kr_put_le16(&b[8], (uint16_t)vlan);
        kr_put_le16(&b[10], (uint16_t)members.size());
        for (size_t i = 0; i < members.size(); i++) kr_put_le32(&b[12 + 4 * i], members[i]);
        uint32_t len = (uint32_t)b.size();
        EXPECT_EQ(kr_l2mcast_set_group(vlan, b.data(), &len), 0u) << vlan;
        // The lookup reads the VLAN from the first word and puts the list LTL in the second, which
        // is zeroed first so that a lookup that finds nothing returns 0.
        uint8_t r[8];
        kr_put_le32(r, vlan);
        kr_put_le32(r + 4, 0);
        EXPECT_EQ(kr_group_get_ltl(ip, r), 0u);
        return kr_get_le32(r + 4);
    }
    static Ltls list(uint32_t md)
    {
        Ltls out;
        // LTL 0 both starts the walk and marks its end; every other value returned is the cursor
        // for the next call.
        for (uint32_t m = kr_pixm_next_list_entry(md, 0); m != 0; m = kr_pixm_next_list_entry(md, m)) out.push_back(m);
        return out;
    }
    static void forward(uint32_t ltl, uint32_t first, uint32_t last)
    {
        for (uint32_t v = first; v <= last; v++) kr_set_trunk_cbl_state(ltl, (uint16_t)v, KR_CBL_FWD);
    }

    static kr_l2mcast_bd_t g_groups[KR_MAX_HWBDS];
    uint32_t saved_ = 0;
};

kr_l2mcast_bd_t VzoneOps::g_groups[KR_MAX_HWBDS];

TEST_F(VzoneOps, StartMakesTheHeapTheRecordsAndTheStages)
{
    kr_heap_t *h = kr_heap_find("vsim");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->min_bytes, 819200u);
    EXPECT_EQ(h->max_bytes, 1048576u);
    // One record per slot, 0 to 257. Zone ids run from 1 to 256, so the first and last slots hold
    // no zone, yet the append operation still accepts 257 as an index.
    EXPECT_EQ(h->objects, 258u);
    EXPECT_STREQ(kr_stages[10].name, "VSIM Src Redir");
    EXPECT_STREQ(kr_stages[17].name, "VSIM Dst Redir");
    EXPECT_EQ(kr_stages[10].func, &kr_vsim_src_redirect_stage);
    EXPECT_EQ(kr_stages[17].func, &kr_vsim_dst_redirect_stage);
    EXPECT_EQ(kr_stages[10].listfunc, nullptr);
    // The stop is checked in the middle of the test, so the module is started again at the end for
    // TearDown to stop.
    kr_vsim_exit();
    EXPECT_EQ(kr_heap_find("vsim"), nullptr);
    EXPECT_EQ(kr_stages[10].func, nullptr);
    EXPECT_EQ(kr_stages[17].func, nullptr);
    EXPECT_EQ(vzone_table[1], nullptr);
    ASSERT_EQ(kr_vsim_init(), 0);
}

TEST_F(VzoneOps, TheOperationRowsHaveHandlersAndRecordSizes)
{
    // The size is that of the operation's first record: 3104 for a whole zone, 2 for an id, 12 for
    // the three words svm_info() reads, 1 for the answer is_svm() reads and 8 for an id with an
    // LTL.
    const std::pair<uint32_t, uint32_t> rows[] = {
        {KR_OP_VSIM_INSERT_VZONE_ENTRY, 3104}, {KR_OP_VSIM_MODIFY_VZONE_ENTRY, 3104},
        {KR_OP_VSIM_DELETE_VZONE_ENTRY, 2},    {KR_OP_VSIM_CLEANUP, 0},
        {KR_OP_VSIM_GET_NEXT_VZONE, 3104},     {KR_OP_VSIM_GET_QBM_INFO, 12},
        {KR_OP_VSIM_IS_VSIM_PORT_LLTL, 1},     {KR_OP_VSIM_REMOVE_PC, 4},
        {KR_OP_VSIM_ADD_MEMBER_LTL_TO_VZONE, 8},
    };
    for (const auto &[op, size] : rows) {
        SCOPED_TRACE(op);
        const kr_dpa_op_t *row = kr_dpa_op_table_lookup(op);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->handler, nullptr);
        EXPECT_TRUE(row->sizes.known);
        EXPECT_EQ(row->sizes.rec1, size);
    }
}

TEST_F(VzoneOps, IdsOutOfRangeAndAFullTable)
{
    for (uint32_t ltl = 50; ltl <= 59; ltl++) make_port(ltl);
    EXPECT_EQ(remove(5), 2u) << "no zone yet";
    EXPECT_EQ(dp_test::log_count("krvsim: Num vzones already 0!!"), 1);
    struct Case {
        uint16_t id;
        uint32_t insert, remove;
    };
    // Tries both edges of the id range. 256 is the last valid id, so its insert and removal both
    // succeed; 0, 257 and 0xFFFF are refused with 2 and leave no count and no marking behind.
    const Case cases[] = {{0, 2, 2}, {257, 2, 2}, {256, 0, 0}, {0xFFFF, 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(insert(Zone{c.id, 0, 0, 0, {50}}), c.insert);
        EXPECT_EQ(remove(c.id), c.remove);
        EXPECT_EQ(kr_num_vzones, 0);
        EXPECT_EQ(marks(50), Marks(0, 2));
    }
    EXPECT_EQ(kr_vsim_insert_vzone_entry(0, nullptr), 2u);
    EXPECT_EQ(kr_vsim_delete_vzone_entry(0, nullptr), 2u);

    // Zone n gets port 49 + n: zone 1 has port 50, zone 3 port 52 and zone 8 port 57. Ports 58 and
    // 59 stay free for the requests that must fail.
    for (uint16_t id = 1; id <= 8; id++) ASSERT_EQ(insert(Zone{id, 0, 0, 0, {49u + id}}), 0u) << id;
    EXPECT_EQ(kr_num_vzones, 8);
    EXPECT_EQ(remove(100), 2u) << "no such zone";
    EXPECT_EQ(dp_test::log_count("krvsim: Vzone with vzone id 100 doesn't exist in the table"), 1);
    dp_test::log_clear();
    // With eight zones stored, an update of existing zone 3 is refused just like new zone 9. Both
    // return 1 before any status, marking or member list changes.
    for (const Zone &z : {Zone{9, 0, 0, 0, {58}}, Zone{3, 0, 0, 0, {59}}}) {
        SCOPED_TRACE(z.id);
        Rec rec = z.bytes();
        EXPECT_EQ(insert(rec), 1u);
        EXPECT_EQ(kr_get_le32(&rec[1040]), 1u) << "the preset status stays";
    }
    EXPECT_EQ(dp_test::log_count("krvsim: Reached Max number of vzones permitted in a DVS"), 2);
    EXPECT_EQ(marks(59), Marks(0, 2));
    EXPECT_EQ(next(2).members, Ltls{52}) << "zone 3 unchanged";
    EXPECT_EQ(zones(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(VzoneOps, AMemberMovesToAnotherZoneAndItsEmptiedZoneGoes)
{
    for (uint32_t ltl : {50u, 51u, 52u, 60u}) make_port(ltl);
    ASSERT_EQ(insert(Zone{3, 60, 0, 1, {50, 51}}), 0u);
    ASSERT_EQ(insert(Zone{5, 0, 0, 0, {50}}), 0u);
    // The walk returns the lowest id above its key, so next(0) is zone 3 here and next(3) is zone
    // 5.
    EXPECT_EQ(next(0).members, Ltls{51}) << "50 left zone 3";
    EXPECT_EQ(marks(50), Marks(5, 2));
    EXPECT_EQ(marks(51), Marks(3, 2));
    // Zone 3 loses its last member but keeps its inside port: it stays.
    ASSERT_EQ(insert(Zone{5, 0, 0, 0, {50, 51}}), 0u);
    Seen three = next(0);
    EXPECT_EQ(three.id, 3);
    EXPECT_TRUE(three.members.empty());
    EXPECT_EQ(three.in, 60u);
    EXPECT_EQ(sorted(next(3).members), (Ltls{50, 51}));
    // Zone 7 with members only is emptied by zone 8 and deleted at the end.
    ASSERT_EQ(insert(Zone{7, 0, 0, 0, {52}}), 0u);
    ASSERT_EQ(insert(Zone{8, 0, 0, 0, {52}}), 0u);
    EXPECT_EQ(zones(), (std::vector<uint16_t>{3, 5, 8}));
    EXPECT_EQ(kr_num_vzones, 3);
    EXPECT_EQ(marks(52), Marks(8, 2));
    // A member the new request drops is reset; order is not kept.
    ASSERT_EQ(insert(Zone{5, 0, 0, 0, {51}}), 0u);
    EXPECT_EQ(next(3).members, Ltls{51});
    EXPECT_EQ(marks(50), Marks(0, 2));
}

TEST_F(VzoneOps, ReplacingTheInsidePortResetsTheOldOne)
{
    for (uint32_t ltl : {50u, 60u, 61u}) make_port(ltl);
    ASSERT_EQ(insert(Zone{4, 60, 0, 0, {50}}), 0u);
    EXPECT_EQ(marks(60), Marks(4, 0));
    // The same id sent again replaces the stored zone. The old inside port must lose its marking,
    // or it would still be taken for a service-VM port, and the zone count stays at 1.
    ASSERT_EQ(insert(Zone{4, 61, 0, 0, {50}}), 0u);
    EXPECT_EQ(marks(60), Marks(0, 2));
    EXPECT_EQ(marks(61), Marks(4, 0));
    EXPECT_EQ(svm_info(50), (std::array<uint32_t, 4>{0, 4, 61, 0}));
    EXPECT_EQ(kr_num_vzones, 1);
}

TEST_F(VzoneOps, EmptyRequests)
{
    make_port(50);
    Rec rec = Zone{6}.bytes();
    EXPECT_EQ(insert(rec), 1u) << "a new zone with nothing";
    EXPECT_EQ(dp_test::log_count("Received update about new VSD ID 6, with 0 members"), 1);
    EXPECT_EQ(kr_num_vzones, 0);
    EXPECT_EQ(next(0xFFFFFFFF).rc, 3u);
    ASSERT_EQ(insert(Zone{6, 0, 0, 0, {50}}), 0u);
    // Result 1 does not mean that nothing happened: an empty request for a stored zone deletes it
    // and resets its member, whereas for a new id it only fails.
    EXPECT_EQ(insert(rec), 1u) << "an existing zone with nothing";
    EXPECT_EQ(kr_num_vzones, 0);
    EXPECT_EQ(marks(50), Marks(0, 2));
    EXPECT_EQ(next(0xFFFFFFFF).rc, 3u);
}

TEST_F(VzoneOps, AZoneWithOnlyItsInsidePortIsStoredDisabled)
{
    make_vlan_bd(10);
    for (uint32_t ltl : {50u, 51u, 60u}) make_port(ltl);
    entry(50)->native_vlan = 10;
    const uint32_t md = group(10, 0xE1000001, {50});
    ASSERT_NE(md, 0u);
    // 99 has no port. It stays in the stored list in its place, but its status is not cleared,
    // while the members on either side of it are configured as usual.
    Rec rec = Zone{2, 60, 0, 1, {50, 99, 51}}.bytes();
    ASSERT_EQ(insert(rec), 0u);
    Seen z = next(1);
    EXPECT_EQ(z.id, 2);
    EXPECT_EQ(z.enabled, 0) << "the request's enabled byte is not taken";
    EXPECT_EQ(z.in, 60u);
    EXPECT_EQ(z.action, 1);
    EXPECT_EQ(z.members, (Ltls{50, 99, 51}));
    EXPECT_EQ(marks(50), Marks(2, 2));
    EXPECT_EQ(marks(51), Marks(2, 2));
    EXPECT_EQ(marks(60), Marks(2, 0));
    // One word per member in request order: 1040 for port 50, 1044 for the missing 99 and 1048 for
    // port 51.
    const uint32_t member_status[] = {kr_get_le32(&rec[1040]), kr_get_le32(&rec[1044]), kr_get_le32(&rec[1048])};
    EXPECT_EQ(member_status[0], 0u);
    EXPECT_EQ(member_status[1], 1u) << "a missing port keeps the agent's status";
    EXPECT_EQ(member_status[2], 0u);
    EXPECT_EQ(kr_get_le32(&rec[3096]), 0u) << "inside configured";
    EXPECT_EQ(kr_get_le32(&rec[3100]), 1u);
    // With one service port only, the zone is not enabled, so the inside port does not join the
    // group of member 50.
    EXPECT_EQ(list(md), Ltls{50}) << "no multicast list is touched";
    EXPECT_EQ(svm_info(50), (std::array<uint32_t, 4>{0, 2, 60, 0}));
}

TEST_F(VzoneOps, BothServicePortsLeaveTheMacTableAndJoinTheMembersGroups)
{
    const uint32_t bd10 = make_vlan_bd(10), bd20 = make_vlan_bd(20);
    kr_port_entry_t *inside = make_port(60);
    inside->native_vlan = 10;
    // A trunk forwarding both VLANs, so that its own MAC is learnt in two domains and the insert
    // has to remove it from each.
    make_port(61, KR_PORT_MODE_TRUNK)->native_vlan = 10;
    forward(61, 10, 10);
    forward(61, 20, 20);
    kr_port_mac_move_and_learn(60, entry(60)->mac, 10, 0, 0);
    kr_port_mac_move_and_learn(61, entry(61)->mac, 10, 0, 0);
    kr_port_mac_move_and_learn(61, entry(61)->mac, 20, 0, 0);
    // Without these checks the later ones that the MACs are gone would pass even if nothing had
    // been learnt.
    ASSERT_TRUE(learned_in(bd10, 60));
    ASSERT_TRUE(learned_in(bd20, 61));
    // Members: access on VLAN 10, a trunk forwarding VLAN 20, a private-VLAN host of 10.
    make_port(50)->native_vlan = 10;
    // The native VLAN is not 20, so the service ports can reach this member's group only through
    // the trunk's forwarding set.
    make_port(51, KR_PORT_MODE_TRUNK)->native_vlan = 1;
    forward(51, 20, 20);
    kr_port_entry_t *pv = make_port(52);
    pv->port_mode = KR_PORT_MODE_PVLAN_HOST;
    // A private-VLAN host is found by its primary VLAN, a third way for a member to be matched to
    // a group's VLAN.
    pv->pvlan_primary = 10;
    // Port 70 shares VLAN 10 with the members but is in no zone. Its group must stay as it is,
    // which shows that groups are chosen by member and not by VLAN alone.
    make_port(70)->native_vlan = 10;
    const uint32_t access = group(10, 0xE1000001, {50});
    const uint32_t trunk = group(20, 0xE1000002, {51});
    const uint32_t pvlan = group(10, 0xE1000003, {52});
    const uint32_t other = group(10, 0xE1000004, {70});

    Rec rec = Zone{3, 60, 61, 0, {50, 51, 52}}.bytes();
    ASSERT_EQ(insert(rec), 0u);
    EXPECT_EQ(next(0).enabled, 1);
    EXPECT_FALSE(learned_in(bd10, 60));
    EXPECT_FALSE(learned_in(bd10, 61));
    EXPECT_FALSE(learned_in(bd20, 61)) << "a trunk's own MAC leaves every VLAN it forwards";
    EXPECT_EQ(kr_get_le32(&rec[3096]), 0u);
    EXPECT_EQ(kr_get_le32(&rec[3100]), 0u);
    EXPECT_EQ(list(access), (Ltls{50, 60, 61}));
    EXPECT_EQ(list(trunk), (Ltls{51, 60, 61}));
    EXPECT_EQ(list(pvlan), (Ltls{52, 60, 61}));
    EXPECT_EQ(list(other), Ltls{70}) << "a group of no member";
    EXPECT_EQ(is_svm(60), std::make_pair(0u, (uint8_t)1));
    EXPECT_EQ(is_svm(61), std::make_pair(0u, (uint8_t)1));
    EXPECT_EQ(marks(61), Marks(3, 1));
}

// A service VM that bridged its two ports while they were plain ports left
// the table with the addresses of the hosts behind each on the other: once
// the ports are the zone's, a member's frame to such an address would go
// straight to the port. The zone comes up without them; a member's own
// entries and a static one on a service port stay.
TEST_F(VzoneOps, WhatTheServicePortsLearntBeforeTheZoneGoes)
{
    const uint32_t bd10 = make_vlan_bd(10);
    make_port(60)->native_vlan = 10;
    make_port(61)->native_vlan = 10;
    make_port(50)->native_vlan = 10;
    const uint8_t far[6] = {0x02, 0x00, 0x00, 0x00, 0x0f, 0x01}, behind_inside[6] = {0x02, 0x00, 0x00, 0x00, 0x0f, 0x02},
                  fixed[6] = {0x02, 0x00, 0x00, 0x00, 0x0f, 0x03};
    uint32_t sv = 0;
    // Flags of 0 make this and the next entry dynamic ones, which the insert must remove; the
    // third is static and must survive on the same port 61.
    ASSERT_EQ(bridge_rtinsert(&ft, far, 0, 61, &sv, (uint16_t)bd10), 0);
    ASSERT_EQ(bridge_rtinsert(&ft, behind_inside, 0, 60, &sv, (uint16_t)bd10), 0);
    ASSERT_EQ(bridge_rtinsert(&ft, fixed, IFBAF_STATIC, 61, &sv, (uint16_t)bd10), 0);
    kr_port_mac_move_and_learn(50, entry(50)->mac, 10, 0, 0);
    ASSERT_EQ(bridge_rtlookup(&ft, far, bd10), 61u);

    Rec rec = Zone{3, 60, 61, 0, {50}}.bytes();
    ASSERT_EQ(insert(rec), 0u);
    EXPECT_EQ(bridge_rtexist(&ft, far, (uint16_t)bd10), 0) << "learnt on the outside port";
    EXPECT_EQ(bridge_rtexist(&ft, behind_inside, (uint16_t)bd10), 0) << "learnt on the inside port";
    EXPECT_EQ(bridge_rtlookup(&ft, fixed, bd10), 61u) << "a static entry";
    // The removal goes by service port, not by domain: port 50 learnt its address in the same
    // domain and keeps it.
    EXPECT_TRUE(learned_in(bd10, 50)) << "a member's own";
}

TEST_F(VzoneOps, AServicePortThatCannotBePreparedFailsTheInsert)
{
    make_port(50);
    make_port(60)->port_mode = KR_PORT_MODE_PVLAN_PROM;
    Rec rec = Zone{4, 60, 0, 0, {50}}.bytes();
    EXPECT_EQ(insert(rec), 1u) << "its MAC cannot be removed in that mode";
    EXPECT_EQ(dp_test::log_count("VSIM_INTERNAL_ERR kr_vsim_unlearn_svm_mac: Invalid port mode"), 1);
    EXPECT_EQ(kr_get_le32(&rec[3096]), 1u);
    // The service ports are prepared before the members, so a failure there leaves every member's
    // status at the agent's 1. The zone and the marking of port 60 remain all the same, so the
    // result does not mean a rollback.
    EXPECT_EQ(kr_get_le32(&rec[1040]), 1u) << "the members were not reached";
    EXPECT_EQ(next(0).id, 4) << "the zone stays stored";
    EXPECT_EQ(marks(60), Marks(4, 0));
    rec = Zone{5, 0, 88, 0, {50}}.bytes();
    EXPECT_EQ(insert(rec), 1u) << "a missing outside port";
    // The results tell the causes apart: 2 for a port that exists but has another role, 4 for an
    // LTL with no port, whether inside the range or past it.
    EXPECT_EQ(kr_vsim_unlearn_svm_mac(50), 2u) << "not a service-VM port";
    EXPECT_EQ(kr_vsim_unlearn_svm_mac(99), 4u);
    EXPECT_EQ(kr_vsim_unlearn_svm_mac(600), 4u);
}

TEST_F(VzoneOps, QueriesAnswerByThePortsRole)
{
    for (uint32_t ltl : {50u, 51u, 60u, 61u}) make_port(ltl);
    ASSERT_EQ(insert(Zone{7, 60, 61, 0, {50}}), 0u);
    ASSERT_EQ(insert(Zone{200, 0, 0, 0, {51}}), 0u);
    struct Next {
        uint32_t prev, rc;
        uint16_t id;
    };
    // The key need not be a stored id: 0 finds zone 7. Keys up to 255 can have a successor and
    // give 3 when there is none; 256 and above are refused with 2, except for the starting value
    // 0xFFFFFFFF.
    const Next walk[] = {{0xFFFFFFFF, 0, 7}, {0, 0, 7}, {7, 0, 200}, {200, 3, 0}, {255, 3, 0}, {256, 2, 0}, {300, 2, 0}};
    for (const Next &n : walk) {
        SCOPED_TRACE(n.prev);
        Seen s = next(n.prev);
        EXPECT_EQ(s.rc, n.rc);
        EXPECT_EQ(s.id, n.id);
    }
    EXPECT_EQ(kr_vsim_get_next_vzone(0, nullptr), 2u);

    struct Port {
        uint32_t ltl;
        std::array<uint32_t, 4> info;   // op 375: result, zone, inside, outside
        std::pair<uint32_t, uint8_t> svm;   // op 377: result, answer
    };
    make_port(52);
    // Port 52 exists in no zone and succeeds with zeros, unlike 99 and 569, which have no port.
    // The two operations fail with different codes, and LTL 0 gives 2 from the first but 3 from
    // the second.
    const Port ports[] = {
        {50, {0, 7, 60, 61}, {0, 0}},  {60, {0, 7, 60, 61}, {0, 1}}, {61, {0, 7, 60, 61}, {0, 1}},
        {51, {0, 200, 0, 0}, {0, 0}},  {52, {0, 0, 0, 0}, {0, 0}},   {99, {1, 0, 0, 0}, {3, 0}},
        {569, {1, 0, 0, 0}, {3, 0}},   {0, {2, 0, 0, 0}, {3, 0}},
    };
    for (const Port &p : ports) {
        SCOPED_TRACE(p.ltl);
        EXPECT_EQ(svm_info(p.ltl), p.info);
        EXPECT_EQ(is_svm(p.ltl), p.svm);
    }
    EXPECT_EQ(kr_vsim_get_svm_info(50, nullptr), 2u);
    EXPECT_EQ(kr_vsim_is_vsim_port_lltl(60, nullptr), 1u);
}

TEST_F(VzoneOps, RemovalCleanupAndAppend)
{
    make_channel(0, {{17}});
    for (uint32_t ltl : {50u, 51u, 60u, 61u}) make_port(ltl)->platform_device = &g_device;
    ASSERT_EQ(insert(Zone{9, 60, 61, 0, {50, 561, 51}}), 0u);

    // Operation 395: an LTL no zone lists changes nothing.
    uint8_t word[4];
    kr_put_le32(word, 52);
    EXPECT_EQ(kr_vsim_remove_pc(0, reinterpret_cast<const uint32_t *>(word)), 0);
    EXPECT_EQ(next(0).members, (Ltls{50, 561, 51}));
    kr_put_le32(word, 50);
    EXPECT_EQ(kr_vsim_remove_pc(0, reinterpret_cast<const uint32_t *>(word)), 0);
    // Port 50 was first of {50, 561, 51}, so 51 moves into its place and the list becomes {51,
    // 561}. Callers cannot rely on the order of the request after a removal.
    EXPECT_EQ(next(0).members, (Ltls{51, 561})) << "the last member fills the hole";
    EXPECT_EQ(marks(50), Marks(0, 2));
    EXPECT_EQ(kr_vsim_remove_pc(0, nullptr), 2);

    // Operation 396 re-marks a member and refuses anything else.
    entry(51)->vzone_id = 0;
    // Port 51 now carries the wrong zone and role although zone 9 still lists it, the state the
    // append operation has to repair.
    entry(51)->vzone_side = 1;
    auto append = [](uint32_t id, uint32_t ltl) {
        uint8_t b[8];
        kr_put_le32(b, id);
        kr_put_le32(b + 4, ltl);
        return kr_vsim_add_member_ltl_to_vzone(0, b);
    };
    EXPECT_EQ(append(9, 51), 0u);
    EXPECT_EQ(marks(51), Marks(9, 2));
    // Port 50 was removed above, so it is no longer listed. The zone is full at its present two
    // members, and the LTL is refused instead of being added.
    EXPECT_EQ(append(9, 50), 1u);
    EXPECT_EQ(dp_test::log_count("VSIM_INTERNAL_ERR kr_vsim_add_member_ltl_to_vzone: Reached Max member ltls 2 for vzone 9"), 1);
    EXPECT_EQ(next(0).members, (Ltls{51, 561})) << "nothing appended";
    // 257 is the last slot and passes the range check, so it fails with 1 for an empty slot; 258
    // and above fail with 2.
    EXPECT_EQ(append(257, 51), 1u) << "slot 257 holds no zone";
    EXPECT_EQ(append(258, 51), 2u);
    EXPECT_EQ(append(0xFFFFFFFF, 51), 2u);
    EXPECT_EQ(kr_vsim_add_member_ltl_to_vzone(0, nullptr), 2u);

    // Operation 341 clears every zone and every marking.
    ASSERT_EQ(insert(Zone{10, 0, 0, 0, {50}}), 0u);
    EXPECT_EQ(kr_vsim_cleanup(), 0u);
    EXPECT_EQ(kr_num_vzones, 0);
    EXPECT_EQ(next(0xFFFFFFFF).rc, 3u);
    for (uint32_t ltl : {50u, 51u, 60u, 61u, 561u}) {
        SCOPED_TRACE(ltl);
        EXPECT_EQ(marks(ltl), Marks(0, 2));
    }
}

TEST_F(VzoneOps, ATrunkForwardingEveryVlanIsWalkedWithinItsVlanSet)
{
    make_vlan_bd(10);
    make_port(50, KR_PORT_MODE_TRUNK);
    make_port(60)->native_vlan = 10;
    make_port(61, KR_PORT_MODE_TRUNK);
    // Sets the bits up to the very last VLAN. After 4095 the walk has to stop by itself, because a
    // search from 4096 would leave the set.
    forward(50, 1, 4095);
    forward(61, 1, 4095);
    const uint32_t md = group(10, 0xE1000001, {50});
    ASSERT_EQ(insert(Zone{1, 60, 61, 0, {50}}), 0u);
    EXPECT_EQ(list(md), (Ltls{50, 60, 61}));
    // Runs the walk over port 61's set again in both directions. This test makes a domain for VLAN
    // 10 only, and the other forwarded VLANs must not turn the result into a failure.
    EXPECT_EQ(kr_vsim_unlearn_svm_mac(61), 0u);
    EXPECT_EQ(kr_vsim_learn_svm_mac(61), 0u);
    EXPECT_EQ(dp_test::log_count("BITSIZE"), 0) << "no bit past the VLAN set was asked for";
}

}  // namespace
