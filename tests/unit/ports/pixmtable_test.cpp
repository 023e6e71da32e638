// The LTL maps: the global and upgrade-time conversions, port mappings, the
// pool range, member lists and their walk, the clearing operation, interface
// indexes, and a start that cannot make its pool or hash.
#include "ports_test_util.h"

namespace {

using ports_test::DataPath;

// Drives the LTL maps through the module's own operations and checks both the answers and the
// tables behind them. The helpers pack arguments as 4-byte little-endian buffers, the form the
// operations take, so a test reads as plain LTL numbers. Tests build up state in order: ports are
// created first, then mapped to global LTLs or put in member lists, and later checks rely on what
// earlier lines left. Local LTLs from 569 up are multi-destination ones, with their records in a
// table indexed by LTL minus 569; lower ones are ports.
class Pixm : public DataPath {
protected:
    // An 'ltl' of 0 asks for the global LTL to be unmapped.
    static int map(uint32_t gltl, uint32_t ltl)
    {
        uint8_t buf[4];
        kr_put_le32(buf, ltl);
        return kr_pixm_gltl_set_lltl(gltl, buf);
    }
    // Drops the status and returns just the LTL, which is 0 when the pool is used up.
    static uint32_t alloc(uint32_t gltl) { return read_u32(kr_pixm_list_ltl_alloc, gltl).second; }
    // A 'member' of 0 empties the list instead of adding to it.
    static int add(uint32_t ltl, uint32_t member)
    {
        uint8_t buf[4];
        kr_put_le32(buf, member);
        return kr_pixm_list_add_lltl(ltl, buf);
    }
    // Walks by asking for the next member above the last one. 0 can both start and end the walk
    // because it is refused as a member.
    static std::vector<uint32_t> members(uint32_t ltl)
    {
        std::vector<uint32_t> out;
        for (uint32_t m = kr_pixm_next_list_entry(ltl, 0); m != 0; m = kr_pixm_next_list_entry(ltl, m)) out.push_back(m);
        return out;
    }
};

TEST_F(Pixm, GlobalAndUpgradeRules)
{
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
    ASSERT_EQ(map(0x01000005, 50), 0);
    // A second global LTL on the same port does not displace the first: both resolve to 50 below.
    // This one also lies inside the flood range, so the two conversions can be told apart.
    ASSERT_EQ(map(0x02000010, 50), 0);
    uint8_t base[4];
    kr_put_le32(base, 0x02000000);
    ASSERT_EQ(kr_pixm_gltl_set_flood_base(0, base), 0);
    struct Case {
        const char *name;
        uint32_t gltl;
        uint32_t global;
        uint32_t upgrade;
    };
    // With a top byte of 0, the global conversion adds the low 16 bits to 569: 0x00AB0064 gives
    // 569 + 100 = 669. Other values are looked up in the map. The upgrade conversion tries the
    // flood range before the map, so 0x02000010 gives 569 + 16 = 585 although it is mapped to 50,
    // and it answers 0 for plain indexes.
    const Case cases[] = {
        {"plain index 100", 100, 669, 0},
        {"bits 16-23 are ignored", 0x00AB0064, 669, 0},
        {"global LTL 0", 0, 569, 0},
        {"no check against the last LTL", 0x0000FFFF, 569 + 0xFFFF, 0},
        {"mapped port", 0x01000005, 50, 50},
        {"not mapped", 0x01000006, 0, 0},
        {"first of the flood range", 0x02000000, 0, 569},
        {"last of the flood range", 0x02000000 + 4101, 0, 4670},
        {"a mapping inside the flood range", 0x02000010, 50, 569 + 0x10},
        {"past the flood range", 0x02000000 + 4102, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_gltl_to_lltl(c.gltl), c.global);
        EXPECT_EQ(kr_gltl_to_lltl_upgrade_AV(c.gltl), c.upgrade);
        EXPECT_EQ(read_u32(kr_pixm_gltl_get_lltl, c.gltl), std::make_pair(0, c.global));
        EXPECT_EQ(read_u32(kr_pixm_gltl_get_lltl_av, c.gltl), std::make_pair(0, c.upgrade));
    }
}

TEST_F(Pixm, PortMappings)
{
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
    // 600 is a multi-destination LTL, which cannot be the target of a port mapping.
    EXPECT_EQ(map(0x01000005, 600), 2);
    EXPECT_EQ(map(0x01000005, 51), 2);   // not valid
    EXPECT_EQ(kr_gltl_to_lltl(0x01000005), 0u);
    ASSERT_EQ(map(0x01000005, 50), 0);
    EXPECT_EQ(kr_lltl_to_gltl(50), 0x01000005u);
    EXPECT_EQ(read_u32(kr_pixm_lltl_get_gltl, 50), std::make_pair(0, 0x01000005u));
    EXPECT_EQ(read_u32(kr_pixm_lltl_get_gltl, 569), std::make_pair(0, 0u));
    // A global LTL that maps to a multi-destination LTL is not removed by a port's unmapping.
    uint32_t md = alloc(0x03000001);
    ASSERT_EQ(md, KR_PIXM_POOL_FIRST);
    // The status is 0 although nothing was removed, so the map itself has to be read.
    EXPECT_EQ(map(0x03000001, 0), 0);
    EXPECT_EQ(kr_gltl_to_lltl(0x03000001), md);
    // Unmapping clears both directions, global to local and local to global.
    EXPECT_EQ(map(0x01000005, 0), 0);
    EXPECT_EQ(kr_gltl_to_lltl(0x01000005), 0u);
    EXPECT_EQ(kr_lltl_to_gltl(50), 0u);
    EXPECT_EQ(kr_pixm_gltl_set_lltl(1, nullptr), 2);
}

TEST_F(Pixm, PoolRangeWhenFullAndAfterAFree)
{
    // The pool hands out LTLs in ascending order, and this loop takes them all.
    for (uint32_t ltl = KR_PIXM_POOL_FIRST; ltl <= KR_LTL_MD_LAST; ltl++) ASSERT_EQ(alloc(0), ltl);
    // A full pool still answers status 0; the LTL of 0 is what tells a caller that it got none.
    EXPECT_EQ(read_u32(kr_pixm_list_ltl_alloc, 0x04000001), std::make_pair(0, 0u));
    EXPECT_EQ(kr_gltl_to_lltl(0x04000001), 0u);
    ASSERT_EQ(kr_pixm_list_ltl_free(5000, nullptr), 0);
    // 5000 is the one free LTL, so it must be the one handed out again.
    EXPECT_EQ(alloc(0x04000001), 5000u);
    EXPECT_EQ(kr_gltl_to_lltl(0x04000001), 5000u);
    // Freeing takes the mapping and the counts with it.
    kr_pixm_incr_rid_cnt(5000);
    ASSERT_EQ(add(5000, 50), 0);
    ASSERT_EQ(kr_pixm_list_ltl_free(5000, nullptr), 0);
    EXPECT_EQ(kr_gltl_to_lltl(0x04000001), 0u);
    EXPECT_EQ(kr_pixm_get_rid_cnt(5000), 0u);
    EXPECT_EQ(kr_pixm_count_list_entry(5000), 0u);
    // 568 and 9605 lie just outside the multi-destination range, one at each end.
    EXPECT_EQ(kr_pixm_list_ltl_free(568, nullptr), 2);
    EXPECT_EQ(kr_pixm_list_ltl_free(9605, nullptr), 2);
}

TEST_F(Pixm, MemberListsAndTheirWalk)
{
    // The repeated 10 is accepted with status 0 but stored once, hence a count of 3.
    for (uint32_t m : {30u, 10u, 20u, 10u}) ASSERT_EQ(add(600, m), 0);
    EXPECT_EQ(kr_pixm_count_list_entry(600), 3u);
    struct Case {
        uint32_t prev;
        int rc;
        uint32_t next;
    };
    // The walk finds the lowest member above 'prev', which need not be a member itself: 15 leads
    // to 20. Both 0 and 0xFFFFFFFF start from the beginning. Past the last member the answer is 3
    // and the buffer keeps its old value, 30.
    const Case cases[] = {{0xFFFFFFFF, 0, 10}, {0, 0, 10}, {10, 0, 20}, {15, 0, 20}, {20, 0, 30}, {30, 3, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prev);
        uint8_t buf[4];
        kr_put_le32(buf, c.prev);
        EXPECT_EQ(kr_md_get_next_ltl(600, buf), c.rc);
        EXPECT_EQ(kr_get_le32(buf), c.next);
    }
    uint8_t buf[4] = {};
    EXPECT_EQ(kr_md_get_next_ltl(568, buf), 3);
    EXPECT_EQ(kr_md_get_next_ltl(600, nullptr), 2);
    // Every lookup of the list is counted.
    uint8_t stats[8];
    ASSERT_EQ(kr_pixm_list_get_stats(600, stats), 0);
    // The six steps above are the minimum; other calls may count as lookups too.
    EXPECT_GE(kr_get_le64(stats), 6u);
    EXPECT_EQ(kr_pixm_list_get_stats(600, nullptr), 2);
    EXPECT_EQ(add(568, 10), 2);
    // The direct call refuses member 0, while the operation used further down takes it as a
    // request to empty the list.
    EXPECT_EQ(kr_pixm_add_list_entry(600, 0), -1);
    EXPECT_EQ(kr_pixm_del_list_entry(600, 11), -1);
    EXPECT_EQ(kr_pixm_del_list_entry(600, 20), 0);
    EXPECT_EQ(members(600), (std::vector<uint32_t>{10, 30}));
    ASSERT_EQ(add(600, 0), 0);
    EXPECT_EQ(kr_pixm_count_list_entry(600), 0u);
    // 0xFFFFFFFF marks an LTL out of range, distinct from 0 for an empty list.
    EXPECT_EQ(kr_pixm_count_list_entry(9605), 0xFFFFFFFFu);
}

TEST_F(Pixm, ClearingKeepsSystemPortsOnlyUnlessReconnecting)
{
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
    ASSERT_EQ(create(51, KR_PORT_TYPE_VIRT, true), 0);
    entry(50)->priv_info.admin_state = KR_PORT_STATE_UP;
    entry(51)->cp_info.admin_state = KR_PORT_STATE_UP;   // only the private view counts
    entry(51)->sw_bd = 40;
    ASSERT_EQ(map(0x01000005, 51), 0);
    // 700 is not a port but a multi-destination LTL. The same members go into a flood-range list
    // (600) and a pool list (4700) to show that both are cleared alike.
    for (uint32_t m : {50u, 51u, 700u}) {
        ASSERT_EQ(add(600, m), 0);
        ASSERT_EQ(add(4700, m), 0);
    }
    kr_pixm_lltl_set_dirty_bit(4700);
    kr_pixm_incr_rid_cnt(4700);

    uint8_t flag[4];
    // A flag of 1 means reconnecting: the map is emptied but the member lists stay.
    kr_put_le32(flag, 1);
    ASSERT_EQ(kr_pixm_clear_tables(0, flag), 0);
    EXPECT_EQ(kr_gltl_to_lltl(0x01000005), 0u);
    EXPECT_EQ(kr_lltl_to_gltl(51), 0u) << "a reconnect clears the map too";
    EXPECT_EQ(members(600), (std::vector<uint32_t>{50, 51, 700}));

    // The reconnect removed this mapping, so it is made again for the full clear to have something
    // to remove.
    ASSERT_EQ(map(0x01000005, 51), 0);
    kr_put_le32(flag, 0);
    ASSERT_EQ(kr_pixm_clear_tables(0, flag), 0);
    EXPECT_EQ(kr_gltl_to_lltl(0x01000005), 0u);
    EXPECT_EQ(members(600), std::vector<uint32_t>{50});
    EXPECT_EQ(members(4700), std::vector<uint32_t>{50});
    EXPECT_EQ(pixm_md_ltl_table[4700 - 569].flags, 0u);
    // The replication count outlives the clear, unlike the dirty flag.
    EXPECT_EQ(kr_pixm_get_rid_cnt(4700), 1u);
    EXPECT_EQ(entry(51)->sw_bd, 1u);         // reset to its defaults
    EXPECT_EQ(entry(51)->gltl, 0u) << "the port's half of the map goes too";
    EXPECT_EQ(read_u32(kr_pixm_lltl_get_gltl, 51), std::make_pair(0, 0u));

    // The hash goes first, even without a buffer.
    ASSERT_EQ(map(0x01000007, 50), 0);
    // A failure status here does not mean that nothing changed: the mapping just made is gone.
    EXPECT_EQ(kr_pixm_clear_tables(0, nullptr), 2);
    EXPECT_EQ(kr_gltl_to_lltl(0x01000007), 0u);
}

TEST_F(Pixm, ReplicationCounts)
{
    // Counting down from 0 stays at 0 and does not wrap.
    EXPECT_EQ(kr_pixm_decr_rid_cnt(600), 0u);
    EXPECT_EQ(kr_pixm_incr_rid_cnt(600), 1u);
    EXPECT_EQ(kr_pixm_incr_rid_cnt(600), 2u);
    EXPECT_EQ(kr_pixm_decr_rid_cnt(600), 1u);
    kr_pixm_reset_rid_cnt(600);
    EXPECT_EQ(kr_pixm_get_rid_cnt(600), 0u);
    EXPECT_EQ(kr_pixm_incr_rid_cnt(568), 0xFFFFFFFFu);
    EXPECT_EQ(kr_pixm_get_rid_cnt(9605), 0xFFFFFFFFu);
    kr_pixm_lltl_set_dirty_bit(600);
    EXPECT_EQ(pixm_md_ltl_table[600 - 569].flags, KR_PIXM_FLAG_DIRTY);
    kr_pixm_lltl_clear_dirty_bit(600);
    EXPECT_EQ(pixm_md_ltl_table[600 - 569].flags, 0u);
}

TEST_F(Pixm, InterfaceIndexesOfThisHost)
{
    uint8_t card[4];
    kr_put_le32(card, 5);
    ASSERT_EQ(kr_set_card_number(0, card), 0);
    ASSERT_EQ(create(562, KR_PORT_TYPE_CHAN), 0);
    entry(562)->if_index = 0x16000123;
    struct Case {
        const char *name;
        uint32_t ifindex;
        uint32_t ltl;
    };
    // Port channels are found by their stored if_index; the others are computed from the index and
    // must carry this host's card number, 5. Ethernet port n is LTL 17 + n, so 3 gives 20 and 31
    // gives 48; port 32 would run into the virtual ports and is refused. Virtual port n is 49 + n,
    // so 511 gives 560, the last one. Module Ethernet keeps card and port at different bit
    // positions.
    const Case cases[] = {
        {"port channel", 0x16000123, 562},
        {"unknown port channel", 0x16000124, 0},
        {"physical Ethernet port 3", (26u << 24) | (5u << 16) | (3u << 8), 20},
        {"physical Ethernet of another card", (26u << 24) | (6u << 16) | (3u << 8), 0},
        {"physical Ethernet port 32", (26u << 24) | (5u << 16) | (32u << 8), 0},
        {"local virtual Ethernet port 10", (27u << 24) | (5u << 16) | (10u << 4), 59},
        {"local virtual Ethernet port 511", (27u << 24) | (5u << 16) | (511u << 4), 560},
        {"local virtual Ethernet port 512", (27u << 24) | (5u << 16) | (512u << 4), 0},
        {"module Ethernet port 31", (37u << 24) | (5u << 14) | (31u << 6), 48},
        {"another type", (28u << 24) | (5u << 16), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_dp_ifindex_to_lltl(c.ifindex), c.ltl);
    }
}

// A start that cannot make its pool or its hash fails, and leaves nothing.
class PixmStart : public DataPath {
protected:
    // Set in the constructor because the test framework runs SetUp after it.
    PixmStart() { with_pixm_ = false; }
};

TEST_F(PixmStart, WithoutItsPoolOrHashTheStartFails)
{
    // Occupies the pool's name, so the start cannot create its own.
    kr_mempool_t *taken = kr_mempool_create("PIXM_UNI", 16);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(kr_pixmtable_init(), -1);
    EXPECT_EQ(pixm_ltl_table, nullptr);
    kr_mempool_destroy(taken);

    kr_heap_t *heap = kr_datapath_heap;
    // The name is free again by now; this time the heap is too small for the start. The pool must
    // not be left behind.
    kr_datapath_heap = kr_heap_create("small", 1024, 4096);
    EXPECT_EQ(kr_pixmtable_init(), -1);
    EXPECT_EQ(pixm_uni_pool, nullptr);
    EXPECT_EQ(kr_mempool_find("PIXM_UNI"), nullptr);
    kr_heap_destroy(kr_datapath_heap, 1);
    // The real heap has to be back before the last start below, which is expected to succeed.
    kr_datapath_heap = heap;
    // The conversions and operations stay safe without the tables.
    EXPECT_EQ(kr_gltl_to_lltl(0x01000005), 0u);
    EXPECT_EQ(kr_pixm_get_md_list(600), nullptr);
    uint8_t buf[4] = {};
    EXPECT_EQ(kr_pixm_list_add_lltl(600, buf), 2);

    // Two failed starts do not prevent a good one. The test made these tables itself, so it also
    // takes them down.
    ASSERT_EQ(kr_pixmtable_init(), 0);
    kr_pixmtable_exit();
}

}  // namespace
