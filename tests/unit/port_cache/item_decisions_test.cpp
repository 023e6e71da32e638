// What apply and switch program for each link, port-channel LTL and
// sub-group item, run through the items' rows of the interface table on
// nodes of the test's own: one table of cases over every item, each with its
// own default, default set and resting value. The expected outcome is worked
// out here from the case, not from the items' code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "item_tables.h"
#include "krport_link_cache.h"

namespace {

using namespace port_item_tables;

void set_pinned(intf_cache *n, uint32_t cv, uint32_t tv)
{
    for (uint32_t i = 0; i < 32; i++) n->pinned_sgid[i] = n->temp_pinned_sgid[i] = KR_SGID_NONE;
    n->pinned_sgid[0] = cv;
    n->temp_pinned_sgid[0] = tv;
}

const std::vector<item_case> &items()
{
    static const std::vector<item_case> v = {
        {"port mode", 0, 3, 0x07, KR_PCFG_PORT_MODE, KR_PCFG_F_PORT_MODE, 0, {0}, {1, 4}, 0,
         PORT_ITEM_PAIR(port_mode, temp_port_mode)},
        {"MTU", 1, 4, 0x02, KR_PCFG_MTU, KR_PCFG_F_MTU, 1500, {0, 1500}, {9000, 9216}, 0, PORT_ITEM_PAIR(mtu, temp_mtu)},
        {"autonegotiation", 2, 5, 0x02, KR_PCFG_AUTONEG, KR_PCFG_F_AUTONEG, 1, {0, 1}, {2, 3}, 0,
         PORT_ITEM_PAIR(autoneg, temp_autoneg)},
        {"duplex", 3, 6, 0x02, KR_PCFG_DUPLEX, KR_PCFG_F_DUPLEX, 1, {0, 1}, {2, 3}, 0, PORT_ITEM_PAIR(duplex, temp_duplex)},
        {"speed", 4, 7, 0x02, KR_PCFG_SPEED, KR_PCFG_F_SPEED, 1000, {0, 1000}, {100, 10}, 0, PORT_ITEM_PAIR(speed, temp_speed)},
        // In the data path's terms: 1 up, 2 down, 0 no state at all.
        {"admin state", 5, 8, 0x07, KR_PCFG_ADMIN_STATE, KR_PCFG_F_ADMIN_STATE, 2, {0, 2}, {1, 3}, 0,
         PORT_ITEM_PAIR(port_state, temp_port_state)},
        {"port-channel LTL", 6, 9, 0x02, KR_PCFG_PC_LTL, KR_PCFG_F_PC_LTL, 0, {0}, {562, 568}, 0,
         PORT_ITEM_PAIR(pc_ltl, temp_pc_ltl)},
        // Sub-group 0 is a sub-group; only 32 means none.
        {"sub-group id", 20, 23, 0x02, KR_PCFG_SGID, KR_PCFG_F_SGID, 32, {32}, {5, 0}, 32, PORT_ITEM_PAIR(sgid, temp_sgid)},
        {"pinned sub-group ids", 21, 24, 0x09, KR_PCFG_PINNED_SGIDS, KR_PCFG_F_PINNED_SGIDS, 32, {32}, {5, 0}, 32,
         set_pinned, [](const intf_cache *n) { return n->pinned_sgid[0]; },
         [](const intf_cache *n) { return n->temp_pinned_sgid[0]; }},
    };
    return v;
}

PORT_ITEM_TABLE_TESTS(PortItems, items)

TEST(PortItems, NewNodesHoldNoSubGroupAndNoPinning)
{
    node_ptr n(new intf_cache());
    kr_port_sgid_cache_node_init(n.get());
    kr_port_pinned_sgid_cache_node_init(n.get());
    EXPECT_EQ(n->sgid, 32);
    EXPECT_EQ(n->temp_sgid, 32);
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(n->pinned_sgid[i], 32u);
        EXPECT_EQ(n->temp_pinned_sgid[i], 32u);
    }
    kr_port_sgid_cache_node_init(nullptr);
    kr_port_pinned_sgid_cache_node_init(nullptr);
}

// Only entries 0 to 7 carry preferences; programming copies all 32.
TEST(PortItems, PinnedListsCompareTheirFirstEightEntriesAndCopyAll)
{
    const kr_intf_cfg_row_t &row = kr_intf_cfg_table[21];
    kr_port_config_t rec;
    uint8_t changed = 0;

    // Re-sent, differing only past entry 7: nothing, and the temporary list rests.
    node_ptr n = fresh_node(100);
    n->temp_pinned_sgid[9] = 3;
    bmp4096_set_bit(&n->processed, 24);
    kr_pcfg_zero(&rec);
    ASSERT_EQ(row.apply(n.get(), &rec, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(n->temp_pinned_sgid[9], 32u);

    // Not re-sent, entries 0 to 7 all none but a later one set: the default.
    n = fresh_node(100);
    n->pinned_sgid[12] = 4;
    kr_pcfg_zero(&rec);
    ASSERT_EQ(row.apply(n.get(), &rec, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(n->pinned_sgid[12], 4u);

    // Re-sent with a change in entry 7: all 32 entries reach the record and the cache.
    n = fresh_node(100);
    for (uint32_t i = 0; i < 32; i++) n->temp_pinned_sgid[i] = i % 4;
    n->temp_pinned_sgid[7] = 1;
    bmp4096_set_bit(&n->processed, 24);
    kr_pcfg_zero(&rec);
    ASSERT_EQ(row.apply(n.get(), &rec, &changed), 0);
    EXPECT_EQ(changed, 1);
    for (uint32_t i = 0; i < 32; i++) {
        uint32_t want = i == 7 ? 1 : i % 4;
        EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_PINNED_SGIDS + 4 * i), want) << i;
        EXPECT_EQ(n->pinned_sgid[i], want) << i;
        EXPECT_EQ(n->temp_pinned_sgid[i], 32u) << i;
    }

    // Switch between lists that differ past entry 7 only: nothing.
    node_ptr from = fresh_node(100), to = fresh_node(100);
    from->pinned_sgid[0] = to->pinned_sgid[0] = 2;
    to->pinned_sgid[20] = 1;
    kr_pcfg_zero(&rec);
    changed = 0;
    ASSERT_EQ(row.sw(from.get(), to.get(), &rec, &changed), 0);
    EXPECT_EQ(changed, 0);
    // With a difference in entry 1, the whole new list.
    to->pinned_sgid[1] = 6;
    ASSERT_EQ(row.sw(from.get(), to.get(), &rec, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_PINNED_SGIDS + 4 * 1), 6u);
    EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_PINNED_SGIDS + 4 * 20), 1u);
}

}  // namespace
