// The IGMP snooping table: per-VLAN enabling, group replace and delete with
// the default entry's router port, the walk's bucket order, the query frame
// (checked by tshark), mark and sweep, the switchover split of replication
// ids, and the replication-id faults: a reprogrammed group leaves its id's
// list alone, and a removal counts down what the group was bound to.
#include <cstdio>
#include <unistd.h>

#include "krbd_neighbours.h"
#include "krinband.h"
#include "krl2mcasttable.h"
#include "unit/dp_log_reader.h"
#include "macs_test_util.h"

using namespace macs_test;

// Drives the snooping table through its byte-level operations and checks the outcome in the group
// lists, the LTL member lists and the replication-id counts. The tests start from one snooping
// domain, VLAN 10, whose number is in bd_. set_group gives a group an LTL of its own and bind ties
// it to a replication id; ltl_of resolves either kind to an LTL, which members, dirty and
// kr_pixm_get_rid_cnt then inspect. The module works on the shared g_table, so the fixture zeroes
// and registers it before init and unregisters it only after exit.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

namespace {

kr_l2mcast_bd_t g_table[KR_MAX_HWBDS];

class Mcast : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        memset(g_table, 0, sizeof g_table);
        kr_l2mcasttable_set_group_ptr(g_table);
        ASSERT_EQ(kr_l2mcasttable_init(), 0);
        bd_ = make_vlan_bd(10);
        // A fatal failure in SetUp keeps the test body from running, so no test indexes a table
        // with the 0 that marks a failed creation.
        ASSERT_NE(bd_, 0u);
        ASSERT_NE(kr_multicast_table[bd_].group_list, nullptr) << "a VLAN domain snoops from its creation";
    }
    void TearDown() override
    {
        // Exit runs while the table is still registered; clearing the pointer first would leave
        // the module to tear down a table it no longer has.
        kr_l2mcasttable_exit();
        kr_l2mcasttable_set_group_ptr(nullptr);
        DataPath::TearDown();
    }
    // Op 356 on VLAN 10.
    static uint32_t set_group(uint32_t group, std::vector<uint32_t> members, uint32_t source = 0, int short_by = 0)
    {
        // Payload: group at 0, source at 4, a 16-bit VLAN at 8, a 16-bit member count at 10, then
        // 4 bytes for each member. Members {20, 21, 22} make 12 + 12 = 24 bytes.
        std::vector<uint8_t> b(12 + 4 * members.size());
        kr_put_le32(b.data(), group);
        kr_put_le32(b.data() + 4, source);
        kr_put_le16(b.data() + 8, 10);
        kr_put_le16(b.data() + 10, (uint16_t)members.size());
        for (size_t i = 0; i < members.size(); i++) kr_put_le32(b.data() + 12 + 4 * i, members[i]);
        // short_by lowers only the announced length; the buffer stays whole. Two members take 20
        // bytes, so short_by 1 announces 19, which no longer covers the count of 2 in the header.
        uint32_t len = (uint32_t)b.size() - short_by;
        return kr_l2mcast_set_group(10, b.data(), &len);
    }
    // Op 355: the group's LTL, 0 when not found.
    static uint32_t ltl_of(uint32_t group)
    {
        uint8_t r[8];
        kr_put_le32(r, 10);
        // The result field starts as non-zero, so a 0 read back for a missing group must have been
        // written by the call.
        kr_put_le32(r + 4, 0xFFFF);
        uint32_t rc = kr_group_get_ltl(group, r);
        // Ties the return code to the result: 0 comes exactly with a non-zero LTL.
        EXPECT_EQ(rc == 0, kr_get_le32(r + 4) != 0);
        return kr_get_le32(r + 4);
    }
    static std::vector<uint32_t> members(uint32_t ltl)
    {
        std::vector<uint32_t> out;
        // Entry 0 asks for the first member and a returned 0 ends the list. Callers compare with
        // ordered vectors, so the order of the members is checked too.
        for (uint32_t m = kr_pixm_next_list_entry(ltl, 0); m != 0; m = kr_pixm_next_list_entry(ltl, m)) out.push_back(m);
        return out;
    }
    static std::vector<uint32_t> walk()
    {
        // The cursor holds the last group returned; starting from 0 gives the first group, and a
        // non-zero return code ends the walk.
        std::vector<uint32_t> out;
        uint8_t g[4] = {};
        while (kr_get_next_vlan_v4_group(10, g) == 0) out.push_back(kr_get_le32(g));
        return out;
    }
    static void rid(uint32_t id, uint32_t ltl)
    {
        // The fatal assertion below leaves only this helper; the calling test carries on after it.
        std::vector<uint8_t> b = u32(ltl);
        ASSERT_EQ(kr_rid_set_ltl_av(id, b.data()), 0u);
    }
    static uint32_t bind(uint32_t group, uint32_t id, uint32_t vlan = 10)
    {
        uint8_t b[8];
        kr_put_le32(b, vlan);
        kr_put_le32(b + 4, id);
        return kr_group_set_rid_av(group, b);
    }
    // Valid only for LTLs from KR_LTL_MD_FIRST up. The 0 that ltl_of returns for a missing group
    // would wrap the unsigned index.
    static bool dirty(uint32_t ltl) { return (pixm_md_ltl_table[ltl - KR_LTL_MD_FIRST].flags & KR_PIXM_FLAG_DIRTY) != 0; }
    static uint32_t md_alloc(std::vector<uint32_t> m)
    {
        uint8_t o[4];
        // A new list has a replication-id count of 0; mapping an id to it with rid() adds one, and
        // so does each group bound to that id.
        EXPECT_EQ(kr_pixm_list_ltl_alloc(0, o), 0);
        uint32_t l = kr_get_le32(o);
        for (uint32_t x : m) kr_pixm_add_list_entry(l, x);
        return l;
    }
    uint32_t bd_ = 0;
};

TEST_F(Mcast, PerVlanEnablingAndItsBitmap)
{
    uint8_t v[4];
    EXPECT_EQ(kr_l2mcast_get_config(10, v), 0u);
    EXPECT_EQ(kr_get_le32(v), 1u);
    kr_put_le32(v, 0);
    EXPECT_EQ(kr_l2mcast_config(10, v), 0u);
    EXPECT_EQ(kr_l2mcast_bd_snoop_state(bd_), 0);
    EXPECT_EQ(kr_multicast_table[bd_].group_list, nullptr);
    // v still holds 0 from the step before, but the missing domain alone decides the result.
    EXPECT_EQ(kr_l2mcast_config(11, v), 1u) << "no domain for VLAN 11";
    EXPECT_EQ(kr_l2mcast_get_config(4095, v), 1u);
    // Domain 0 answers -1, which is distinct from the 0 of a domain whose snooping is off.
    EXPECT_EQ(kr_l2mcast_bd_snoop_state(0), -1);
    std::vector<uint8_t> bm(KR_L2MCAST_VLAN_BITMAP_SIZE, 0);
    kr_put_le32(bm.data(), 512);
    // The bits count from the top of each byte, behind a 4-byte length. VLAN 10 is byte 4 + 1 with
    // mask 0x20, VLAN 11 the same byte with mask 0x10, and 4095 is byte 4 + 511 = 515 with mask
    // 0x01.
    for (uint32_t x : {10u, 11u, 4095u}) bm[4 + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    uint32_t len = (uint32_t)bm.size();
    // The call rewrites the bitmap in place: on return a bit is left only where the VLAN was
    // configured.
    EXPECT_EQ(kr_l2mcast_config_list(1, bm.data(), &len), 0u);
    EXPECT_NE(bm[4 + 10 / 8] & (0x80 >> 2), 0) << "VLAN 10 configured";
    EXPECT_EQ(bm[4 + 11 / 8] & (0x80 >> 3), 0) << "VLAN 11 has no domain";
    EXPECT_EQ(bm[4 + 4095 / 8] & 0x01, 0) << "bit 4095 is always cleared";
    EXPECT_EQ(kr_l2mcast_bd_snoop_state(bd_), 1);
    // A length of 515 cuts off the byte at index 515, the last one of the bitmap.
    len = 515;
    EXPECT_EQ(kr_l2mcast_config_list(1, bm.data(), &len), 2u);
}

TEST_F(Mcast, GroupReplaceDeleteAndTheRouterPort)
{
    EXPECT_EQ(set_group(0, {17, 30}), 0u);   // default entry: router port 17
    const uint32_t g = 0xEF010203;           // 239.1.2.3
    EXPECT_EQ(set_group(g, {20, 21, 22}), 0u);
    uint32_t l = ltl_of(g);
    EXPECT_GE(l, KR_PIXM_POOL_FIRST);
    // Of the default entry's {17, 30} only the first member, the router port, joins the group's
    // own list; 30 does not.
    EXPECT_EQ(members(l), (std::vector<uint32_t>{17, 20, 21, 22}));
    EXPECT_EQ(set_group(g, {23}), 0u);
    EXPECT_EQ(ltl_of(g), l) << "the group keeps its LTL";
    // The new members replace the old ones instead of adding to them, and the router port is put
    // in again although the request does not name it.
    EXPECT_EQ(members(l), (std::vector<uint32_t>{17, 23}));
    EXPECT_EQ(set_group(g, {}, 0x0A000001), 0u) << "a source-specific delete is ignored";
    EXPECT_EQ(ltl_of(g), l);
    EXPECT_EQ(set_group(g, {24, 25}, 0, 1), 1u) << "shorter than its members";
    EXPECT_EQ(set_group(g, {}), 0u);
    EXPECT_EQ(ltl_of(g), 0u);
    // l was read before the delete, because afterwards the group no longer leads to its LTL.
    EXPECT_EQ(pixm_md_ltl_table[l - KR_LTL_MD_FIRST].flags & KR_PIXM_FLAG_IN_USE, 0u) << "its LTL released";
    EXPECT_EQ(set_group(g, {}), 0u) << "deleting an absent group";
}

TEST_F(Mcast, WalkGoesInBucketOrder)
{
    for (uint32_t g : {0xE0010203u /* bucket 3 */, 0xE0010210u /* bucket 0 */, 0xE0010213u /* bucket 3 */})
        ASSERT_EQ(set_group(g, {20}), 0u);
    // Bucket 0 comes first although its group was added second; the two groups in bucket 3 keep
    // the order in which they were added.
    EXPECT_EQ(walk(), (std::vector<uint32_t>{0xE0010210u, 0xE0010203u, 0xE0010213u}));
    uint8_t w[4];
    kr_put_le32(w, 0xE0010213u);
    // The last group has no successor and gives 3, the same code as an unknown group; a VLAN
    // without a domain gives 2.
    EXPECT_EQ(kr_get_next_vlan_v4_group(10, w), 3u);
    kr_put_le32(w, 0xE0099999u);
    EXPECT_EQ(kr_get_next_vlan_v4_group(10, w), 3u) << "a group not in the table";
    EXPECT_EQ(kr_get_next_vlan_v4_group(11, w), 2u);
}

TEST_F(Mcast, ReprogrammingAReplicationIdGroupLeavesTheIdsListAlone)
{
    const uint32_t flood = KR_BD_FLOOD_LTL(bd_);
    std::vector<uint8_t> p = u32(50);
    make_port(50);
    // Gives the flood list a member, so that a group wrongly writing to it would show as something
    // other than {50}.
    ASSERT_EQ(kr_add_bd_port(bd_, p.data()), 0u);
    // Replication id 569 + bd_ has the number of the domain's flood list but
    // is not in the RID table; replication id 7 maps to a shared LTL.
    const uint32_t shared = md_alloc({40, 41});
    rid(7, shared);
    EXPECT_EQ(bind(0xEF000001, flood), 0u);
    EXPECT_EQ(bind(0xEF000002, 7), 0u);
    EXPECT_EQ(bind(0xEF000003, 7), 0u);
    // One count for the mapping of id 7 and one for each of the two groups bound to it.
    EXPECT_EQ(kr_pixm_get_rid_cnt(shared), 3u);
    EXPECT_EQ(ltl_of(0xEF000001), 0u) << "an id the RID table does not hold names no LTL";
    EXPECT_EQ(ltl_of(0xEF000002), shared);
    // Both groups move from an id to an LTL of their own. Editing the list behind the id instead
    // would change the flood list or the members that 0xEF000003 still uses.
    EXPECT_EQ(set_group(0xEF000001, {60}), 0u);
    EXPECT_EQ(set_group(0xEF000002, {61}), 0u);
    EXPECT_EQ(members(flood), std::vector<uint32_t>{50}) << "the flood list is untouched";
    EXPECT_EQ(members(shared), (std::vector<uint32_t>{40, 41}));
    // 0xEF000002 gave up its count, 3 to 2; the mapping and 0xEF000003 remain.
    EXPECT_EQ(kr_pixm_get_rid_cnt(shared), 2u);
    uint32_t own = ltl_of(0xEF000002);
    EXPECT_NE(own, shared);
    EXPECT_EQ(members(own), std::vector<uint32_t>{61});
    // Clearing the list must undo each group by its kind: 0xEF000003 gives back its count on the
    // shared LTL, 2 to 1, while 0xEF000002 releases the LTL it owns.
    EXPECT_EQ(bind(0, 0), 0u);
    EXPECT_TRUE(walk().empty()) << "group 0 with id 0 empties the list";
    EXPECT_EQ(kr_pixm_get_rid_cnt(shared), 1u) << "the last group bound to id 7 gave its count back";
    EXPECT_EQ(pixm_md_ltl_table[own - KR_LTL_MD_FIRST].flags, 0u) << "a group's own LTL is released";
}

TEST_F(Mcast, RemovalCountsDownWhatTheGroupWasBoundTo)
{
    const uint32_t a = md_alloc({40});
    const uint32_t b = md_alloc({41});
    rid(5, a);
    // An entry for replication id 0 itself, as the agent may program it.
    std::vector<uint8_t> w = u32(b);
    kr_int32hash_tbl_add(kr_l2mcast_rid_table, 0, w.data());
    // The entry was put straight into the table, so the count that rid() would have added is added
    // by hand and b starts at 1.
    kr_pixm_incr_rid_cnt(b);
    EXPECT_EQ(bind(0xEF000005, 5), 0u);
    EXPECT_EQ(kr_pixm_get_rid_cnt(a), 2u);
    EXPECT_EQ(bind(0xEF000005, 5), 0u) << "binding again";
    EXPECT_EQ(kr_pixm_get_rid_cnt(a), 2u) << "counts once";
    // Id 0 means removal here, not a binding to id 0. The count must come off a, to which the
    // group was bound (2 to 1); looking up the id in the request would take it off b.
    EXPECT_EQ(bind(0xEF000005, 0), 0u);
    EXPECT_EQ(ltl_of(0xEF000005), 0u);
    EXPECT_EQ(kr_pixm_get_rid_cnt(a), 1u);
    EXPECT_EQ(kr_pixm_get_rid_cnt(b), 1u) << "id 0's LTL is not the group's";
    EXPECT_EQ(bind(0xEF000005, 4671), 1u);
    EXPECT_EQ(bind(0xEF000005, 5, 11), 1u) << "VLAN 11 has no domain";
}

TEST_F(Mcast, ModuleInsertionMarksAndTheReconnectEndSweeps)
{
    ASSERT_EQ(set_group(0xEF000001, {20}), 0u);
    ASSERT_EQ(set_group(0xEF000002, {21}), 0u);
    // Taken now, because after the sweep the second group can no longer be looked up, yet its LTL
    // must be seen to be released.
    const uint32_t l1 = ltl_of(0xEF000001), l2 = ltl_of(0xEF000002);
    const uint32_t shared = md_alloc({40});
    rid(9, shared);
    ASSERT_EQ(bind(0xEF000009, 9), 0u);
    // The sweep removes only what was marked before, so without a mark all three groups stay.
    EXPECT_EQ(kr_l2mcast_reconnect_end(0), 0u);
    EXPECT_EQ(walk().size(), 3u) << "nothing is dirty yet";
    EXPECT_EQ(kr_l2mcast_mod_ins_start(0), 0u);
    EXPECT_TRUE(dirty(l1) && dirty(l2));
    EXPECT_FALSE(dirty(shared)) << "an id's LTL is no group's own";
    // Programming a group again clears the mark on its LTL and keeps the LTL, which is what saves
    // the group from the sweep.
    ASSERT_EQ(set_group(0xEF000001, {22}), 0u);   // replayed
    EXPECT_FALSE(dirty(l1));
    EXPECT_EQ(kr_l2mcast_mod_ins_end(0), 0u);
    EXPECT_EQ(kr_l2mcast_reconnect_end(0), 0u);
    EXPECT_EQ(ltl_of(0xEF000001), l1);
    EXPECT_EQ(ltl_of(0xEF000002), 0u);
    EXPECT_EQ(pixm_md_ltl_table[l2 - KR_LTL_MD_FIRST].flags, 0u) << "released";
    // The group bound to an id outlives the sweep without being replayed, since the shared LTL was
    // never marked.
    EXPECT_EQ(ltl_of(0xEF000009), shared);
    EXPECT_EQ(members(shared), std::vector<uint32_t>{40});
}

TEST_F(Mcast, SwitchoverGivesEveryGroupAnLtlOfItsOwn)
{
    const uint32_t shared = md_alloc({40, 41});
    rid(5, shared);
    ASSERT_EQ(bind(0xEF000010, 5), 0u);   // bucket 0, visited first
    ASSERT_EQ(bind(0xEF000001, 5), 0u);   // bucket 1
    ASSERT_EQ(bind(0xEF000002, 6), 0u);   // id 6 is not in the RID table
    // The mapping and the two bindings had brought the count to 3; it is set to 2, one for each
    // group bound to id 5.
    kr_pixm_reset_rid_cnt(shared);
    kr_pixm_incr_rid_cnt(shared);
    kr_pixm_incr_rid_cnt(shared);
    EXPECT_EQ(kr_l2mcast_do_switchover(0), 0u);
    uint32_t first = ltl_of(0xEF000010), second = ltl_of(0xEF000001);
    // The group visited first gets a new LTL with a copy of the members, and the last one takes
    // over the shared LTL, so neither can change the other's list any more.
    EXPECT_NE(first, shared);
    EXPECT_EQ(members(first), (std::vector<uint32_t>{40, 41}));
    EXPECT_EQ(second, shared);
    // Both are marked, so a group that is not programmed again goes with the next sweep.
    EXPECT_TRUE(dirty(first) && dirty(second));
    EXPECT_EQ(ltl_of(0xEF000002), 0u) << "removed";
    EXPECT_EQ(walk().size(), 2u);
    EXPECT_EQ(kr_int32_list_count(&kr_l2mcast_rid_table->buckets[5]), 0u) << "the RID table ends empty";
    // The sweep after it removes the groups that are not replayed.
    ASSERT_EQ(set_group(0xEF000001, {40}), 0u);
    // The replay cleared the mark of 0xEF000001; 0xEF000010 is still marked and is removed.
    EXPECT_EQ(kr_l2mcast_reconnect_end(0), 0u);
    EXPECT_EQ(walk(), std::vector<uint32_t>{0xEF000001});
    // The clean-up empties everything.
    EXPECT_EQ(kr_l2mcast_cleanup(0), 0u);
    EXPECT_TRUE(walk().empty());
}

// Returns what the command printed, or nothing if it could not be started. The exit status is
// dropped, so a failing command shows only in its output.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The frame the query sender hands to the host, behind its 54-byte wrapping,
// dissected by tshark with both checksums validated (status 1: good).
TEST_F(Mcast, QueryFrameAsTsharkReadsIt)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    struct Case {
        uint32_t group, source;
        // The fields stand in the order of the -e options below; the two closing 1s are the states
        // of the IP and IGMP checksums.
        const char *want;
    } cases[] = {
        {0, 0, "10.0.0.0,224.0.0.1,32,1,2,0x11,0.0.0.0,1,1"},
        {0xEF010203, 0x0A010101, "10.1.1.1,239.1.2.3,32,1,2,0x11,239.1.2.3,1,1"},
    };
    // The process id keeps test runs at the same time from sharing a file.
    std::string path = ::testing::TempDir() + "igmp_query_" + std::to_string(getpid()) + ".pcap";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // A pcap file header: magic, version 2.4, a snap length of 65535 and link type 1, Ethernet.
    // Writing it little-endian byte by byte makes it independent of the host.
    uint8_t hdr[24] = {};
    kr_put_le32(hdr, 0xa1b2c3d4);
    kr_put_le16(hdr + 4, 2);
    kr_put_le16(hdr + 6, 4);
    kr_put_le32(hdr + 16, 65535);
    kr_put_le32(hdr + 20, 1);
    fwrite(hdr, 1, sizeof hdr, f);
    for (const Case &c : cases) {
        uint8_t frame[KR_L2MCAST_QUERY_LEN];
        // The fill makes bytes that the builder leaves alone tell apart from bytes that it sets to
        // zero.
        memset(frame, 0xAB, sizeof frame);
        kr_l2mcast_build_query(frame, c.group, c.source);
        EXPECT_EQ(frame[0], 0xAB) << "the wrapping stays as it was";
        const uint8_t tail[14] = {};
        // Behind the 54 bytes come 14 of Ethernet header and 32 of IP packet, which end at 100.
        // The 14 bytes after that are padding and must have been zeroed over the fill.
        EXPECT_EQ(memcmp(frame + 100, tail, 14), 0);
        uint8_t rec[16] = {};
        // Captured and original length are the same; tshark finds the next record by the captured
        // one.
        kr_put_le32(rec + 8, KR_L2MCAST_QUERY_LEN - 54);
        kr_put_le32(rec + 12, KR_L2MCAST_QUERY_LEN - 54);
        fwrite(rec, 1, sizeof rec, f);
        fwrite(frame + 54, 1, KR_L2MCAST_QUERY_LEN - 54, f);
    }
    // Closing flushes the buffered records, which tshark could otherwise miss.
    fclose(f);
    std::string out = run("tshark -r " + path +
                          " -o ip.check_checksum:TRUE -T fields -E separator=, -e ip.src -e ip.dst -e ip.len -e ip.ttl"
                          " -e ip.proto -e igmp.type -e igmp.maddr -e ip.checksum.status -e igmp.checksum.status"
                          " 2>/dev/null");
    // Removed before the checks, so that a failing assertion leaves no file behind.
    unlink(path.c_str());
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    // Fatal, because the loop below indexes both lines.
    ASSERT_EQ(lines.size(), 2u) << out;
    for (size_t i = 0; i < 2; i++) EXPECT_EQ(lines[i], cases[i].want);
}

TEST_F(Mcast, QueriesNeedARouterPortAndTheWrapping)
{
    uint32_t saved = kr_debug_print_krl2mcasttable;
    // The counted messages depend on the debug level; the old value is put back at the end, as it
    // outlives the test.
    kr_debug_print_krl2mcasttable |= KR_LVL_DEBUG;
    dp_test::log_clear();
    // A missing router port is no error: the call returns 0 before it tries the wrapping, which
    // the empty log shows.
    EXPECT_EQ(kr_l2mcast_send_query(10, 0), 0) << "no default entry: nothing is sent";
    EXPECT_EQ(dp_test::log_count("dbus_encap failed."), 0);
    ASSERT_EQ(set_group(0, {17}), 0u);
    dp_test::log_clear();
    EXPECT_EQ(kr_l2mcast_send_query(10, 0), -1) << "no supervisor to wrap it for";
    EXPECT_EQ(dp_test::log_count("dbus_encap failed."), 1);

    // With the primary supervisor and the in-band port's MAC the query is
    // wrapped and handed to the injection, which LTL 11 without a host port
    // refuses here.
    const uint8_t sup[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(kr_inb_mux_tbl[0].mac, sup, 6);
    kr_inb_mux_tbl[0].valid = 1;
    ASSERT_EQ(kr_create_port(KR_LTL_INBAND, u32(KR_PORT_TYPE_VIRT).data()), 0);
    dp_test::log_clear();
    EXPECT_EQ(kr_l2mcast_send_query(10, 0), -1);
    // Both failures return -1, so the log tells them apart: the wrapping now works and the next
    // step refuses.
    EXPECT_EQ(dp_test::log_count("dbus_encap failed."), 0);
    EXPECT_EQ(dp_test::log_count("kr_platform_init_queue_packet failed for BD"), 1);
    dp_test::log_clear();
    // Port 50 was not created in this test, so the wrapping has no interface index to use and
    // fails again.
    EXPECT_EQ(kr_l2mcast_send_gen_or_gs_query(10, 50, 0xEF010203, 0), -1)
        << "a query for a port needs the port's interface index";
    EXPECT_EQ(dp_test::log_count("dbus_encap failed."), 1);
    EXPECT_EQ(kr_l2mcast_send_query(11, 0), -1) << "no snooping domain for VLAN 11";
    kr_destroy_port(KR_LTL_INBAND, nullptr);
    memset(kr_inb_mux_tbl, 0, sizeof kr_inb_mux_tbl);
    kr_debug_print_krl2mcasttable = saved;
}

}  // namespace
