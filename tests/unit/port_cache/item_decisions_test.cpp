// What apply and switch program for each link, port-channel LTL and
// sub-group item, run through the items' rows of the interface table on
// nodes of the test's own: one table of cases over every item, each with its
// own default, default set and resting value. The expected outcome is worked
// out here from the case, not from the items' code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "krintf_cache.h"
#include "krport_cfg_rec.h"
#include "krport_link_cache.h"

namespace {

// One item as the table of rows and the port record see it. A pinned list is
// driven through its entry 0 (the other entries stay 32).
struct item_case {
    const char *name;
    uint32_t row, sub_type;
    uint8_t mask;
    uint32_t rec_off, rec_flag;
    uint32_t dflt;
    std::vector<uint32_t> default_set;   // every value meaning nothing configured
    std::vector<uint32_t> configured;    // values outside it, at least two
    uint32_t rest;                       // the temporary value outside a replay
    void (*set)(intf_cache *, uint32_t cached, uint32_t temp);
    uint32_t (*cached)(const intf_cache *);
    uint32_t (*temp)(const intf_cache *);
};

#define PAIR(c, t)                                                                        \
    [](intf_cache *n, uint32_t cv, uint32_t tv) {                                        \
        n->c = (decltype(n->c))cv;                                                       \
        n->t = (decltype(n->t))tv;                                                       \
    },                                                                                   \
        [](const intf_cache *n) { return (uint32_t)n->c; }, [](const intf_cache *n) { return (uint32_t)n->t; }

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
         PAIR(port_mode, temp_port_mode)},
        {"MTU", 1, 4, 0x02, KR_PCFG_MTU, KR_PCFG_F_MTU, 1500, {0, 1500}, {9000, 9216}, 0, PAIR(mtu, temp_mtu)},
        {"autonegotiation", 2, 5, 0x02, KR_PCFG_AUTONEG, KR_PCFG_F_AUTONEG, 1, {0, 1}, {2, 3}, 0,
         PAIR(autoneg, temp_autoneg)},
        {"duplex", 3, 6, 0x02, KR_PCFG_DUPLEX, KR_PCFG_F_DUPLEX, 1, {0, 1}, {2, 3}, 0, PAIR(duplex, temp_duplex)},
        {"speed", 4, 7, 0x02, KR_PCFG_SPEED, KR_PCFG_F_SPEED, 1000, {0, 1000}, {100, 10}, 0, PAIR(speed, temp_speed)},
        // In the data path's terms: 1 up, 2 down, 0 no state at all.
        {"admin state", 5, 8, 0x07, KR_PCFG_ADMIN_STATE, KR_PCFG_F_ADMIN_STATE, 2, {0, 2}, {1, 3}, 0,
         PAIR(port_state, temp_port_state)},
        {"port-channel LTL", 6, 9, 0x02, KR_PCFG_PC_LTL, KR_PCFG_F_PC_LTL, 0, {0}, {562, 568}, 0,
         PAIR(pc_ltl, temp_pc_ltl)},
        // Sub-group 0 is a sub-group; only 32 means none.
        {"sub-group id", 20, 23, 0x02, KR_PCFG_SGID, KR_PCFG_F_SGID, 32, {32}, {5, 0}, 32, PAIR(sgid, temp_sgid)},
        {"pinned sub-group ids", 21, 24, 0x09, KR_PCFG_PINNED_SGIDS, KR_PCFG_F_PINNED_SGIDS, 32, {32}, {5, 0}, 32,
         set_pinned, [](const intf_cache *n) { return n->pinned_sgid[0]; },
         [](const intf_cache *n) { return n->temp_pinned_sgid[0]; }},
    };
    return v;
}
#undef PAIR

struct node_deleter {
    void operator()(intf_cache *n) const { delete n; }
};
using node_ptr = std::unique_ptr<intf_cache, node_deleter>;

node_ptr fresh_node(uint32_t ltl)
{
    node_ptr n(new intf_cache());
    bmp4096_init(&n->processed);
    kr_port_sgid_cache_node_init(n.get());
    kr_port_pinned_sgid_cache_node_init(n.get());
    n->ltl = ltl;
    return n;
}

// The flags the record carries.
std::vector<uint32_t> flags_of(const kr_port_config_t &rec)
{
    std::vector<uint32_t> out;
    for (uint32_t f = 0; f < KR_PORT_CFG_VLANS; f++)
        if (kr_pcfg_flag(&rec, f) != 0) out.push_back(f);
    return out;
}

// Checks that 'rec' carries exactly the item's field with 'v', or nothing.
void expect_programmed(const item_case &it, const kr_port_config_t &rec, uint8_t changed, bool programmed, uint32_t v)
{
    if (!programmed) {
        EXPECT_EQ(changed, 0);
        EXPECT_TRUE(flags_of(rec).empty());
        return;
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(flags_of(rec), std::vector<uint32_t>{it.rec_flag});
    EXPECT_EQ(kr_pcfg_u32(&rec, it.rec_off), v);
    if (it.rec_flag == KR_PCFG_F_PINNED_SGIDS) {
        for (uint32_t i = 1; i < 32; i++) EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_PINNED_SGIDS + 4 * i), KR_SGID_NONE);
    }
}

TEST(PortItems, EachItemHasItsRowSubTypeAndClasses)
{
    for (const item_case &it : items()) {
        SCOPED_TRACE(it.name);
        const kr_intf_cfg_row_t &row = kr_intf_cfg_table[it.row];
        EXPECT_EQ(row.sub_type, it.sub_type);
        EXPECT_EQ(row.class_mask, it.mask);
    }
}

// One apply case: the node's reprogram flag, whether the item was re-sent,
// its cached and temporary values, and what apply programs.
struct apply_case {
    std::string what;
    bool reprog, resent;
    uint32_t cached, temp;
    bool programmed;
    uint32_t value;
};

std::vector<apply_case> apply_cases(const item_case &it)
{
    std::vector<apply_case> v;
    uint32_t x = it.configured[0], y = it.configured[1];
    for (uint32_t s : it.default_set)
        v.push_back({"not re-sent, cached " + std::to_string(s) + " means nothing configured", false, false, s,
                     it.rest, false, 0});
    for (uint32_t c : it.configured)
        v.push_back({"not re-sent, cached " + std::to_string(c) + " goes back to the default", false, false, c,
                     it.rest, true, it.dflt});
    v.push_back({"re-sent as cached", false, true, x, x, false, 0});
    v.push_back({"re-sent another value", false, true, x, y, true, y});
    for (uint32_t s : it.default_set) {
        v.push_back({"re-sent " + std::to_string(x) + " over " + std::to_string(s), false, true, s, x, true, x});
        if (s != it.dflt)
            v.push_back({"re-sent the default over " + std::to_string(s), false, true, s, it.dflt, true, it.dflt});
    }
    v.push_back({"reprogram: re-sent as cached", true, true, x, x, true, x});
    v.push_back({"reprogram: not re-sent, cached the default", true, false, it.dflt, it.rest, true, it.dflt});
    v.push_back({"reprogram: not re-sent, cached configured", true, false, x, it.rest, true, it.dflt});
    return v;
}

TEST(PortItems, ApplyDecidesByReprogramResentDefaultSetAndDifference)
{
    for (const item_case &it : items()) {
        const kr_intf_cfg_row_t &row = kr_intf_cfg_table[it.row];
        for (const apply_case &c : apply_cases(it)) {
            SCOPED_TRACE(std::string(it.name) + ": " + c.what);
            node_ptr n = fresh_node(20);
            it.set(n.get(), c.cached, c.temp);
            n->reprog = c.reprog ? 1 : 0;
            if (c.resent) bmp4096_set_bit(&n->processed, (int)it.sub_type);
            kr_port_config_t rec;
            kr_pcfg_zero(&rec);
            uint8_t changed = 0;
            ASSERT_EQ(row.apply(n.get(), &rec, &changed), 0);
            expect_programmed(it, rec, changed, c.programmed, c.value);
            EXPECT_EQ(it.cached(n.get()), c.programmed ? c.value : c.cached) << "cached after apply";
            EXPECT_EQ(it.temp(n.get()), it.rest) << "temporary after apply";
        }
    }
}

struct switch_case {
    std::string what;
    bool reprog, from_missing;
    uint32_t from, to;
    bool programmed;
};

std::vector<switch_case> switch_cases(const item_case &it)
{
    std::vector<switch_case> v;
    uint32_t x = it.configured[0], y = it.configured[1];
    for (uint32_t a : it.default_set)
        for (uint32_t b : it.default_set)
            v.push_back({std::to_string(a) + " to " + std::to_string(b) + ": both nothing configured", false, false, a,
                         b, false});
    v.push_back({"the same value", false, false, x, x, false});
    v.push_back({"another value", false, false, x, y, true});
    for (uint32_t s : it.default_set) {
        v.push_back({std::to_string(s) + " to " + std::to_string(x), false, false, s, x, true});
        v.push_back({std::to_string(x) + " to " + std::to_string(s), false, false, x, s, true});
    }
    v.push_back({"reprogram, both the default", true, false, it.dflt, it.dflt, true});
    v.push_back({"the old owner has no node", false, true, 0, it.dflt, true});
    return v;
}

TEST(PortItems, SwitchProgramsTheNewOwnersValueWhereItDiffers)
{
    for (const item_case &it : items()) {
        const kr_intf_cfg_row_t &row = kr_intf_cfg_table[it.row];
        for (const switch_case &c : switch_cases(it)) {
            SCOPED_TRACE(std::string(it.name) + ": " + c.what);
            node_ptr from = fresh_node(20), to = fresh_node(20);
            it.set(from.get(), c.from, it.rest);
            it.set(to.get(), c.to, it.rest);
            to->reprog = c.reprog ? 1 : 0;
            node_ptr from_before = fresh_node(20), to_before = fresh_node(20);
            memcpy(from_before.get(), from.get(), sizeof(intf_cache));
            memcpy(to_before.get(), to.get(), sizeof(intf_cache));
            kr_port_config_t rec;
            kr_pcfg_zero(&rec);
            uint8_t changed = 0;
            ASSERT_EQ(row.sw(c.from_missing ? nullptr : from.get(), to.get(), &rec, &changed), 0);
            expect_programmed(it, rec, changed, c.programmed, c.to);
            EXPECT_EQ(memcmp(from.get(), from_before.get(), sizeof(intf_cache)), 0) << "switch changed the old node";
            EXPECT_EQ(memcmp(to.get(), to_before.get(), sizeof(intf_cache)), 0) << "switch changed the new node";
        }
    }
}

TEST(PortItems, TempCleanupCommitsOrDropsAndDeleteClears)
{
    for (const item_case &it : items()) {
        const kr_intf_cfg_row_t &row = kr_intf_cfg_table[it.row];
        for (uint32_t update : {0u, 1u}) {
            SCOPED_TRACE(std::string(it.name) + (update ? ": committed" : ": dropped"));
            node_ptr n = fresh_node(20);
            uint32_t x = it.configured[0], y = it.configured[1];
            it.set(n.get(), x, y);
            bmp4096_set_bit(&n->processed, (int)it.sub_type);
            ASSERT_EQ(row.temp_cleanup(n.get(), update), 0);
            EXPECT_EQ(it.cached(n.get()), update ? y : x);
            EXPECT_EQ(it.temp(n.get()), it.rest);
            EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, (int)it.sub_type));
            // A commit after the item was not re-sent takes the resting value.
            it.set(n.get(), x, it.rest);
            ASSERT_EQ(row.temp_cleanup(n.get(), 1), 0);
            EXPECT_EQ(it.cached(n.get()), it.rest);
        }
        SCOPED_TRACE(std::string(it.name) + ": delete");
        node_ptr n = fresh_node(20);
        it.set(n.get(), it.configured[0], it.configured[1]);
        bmp4096_set_bit(&n->processed, (int)it.sub_type);
        ASSERT_EQ(row.del(n.get()), 0);
        EXPECT_EQ(it.cached(n.get()), 0u);
        EXPECT_EQ(it.temp(n.get()), 0u);
        EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, (int)it.sub_type));
    }
}

TEST(PortItems, MissingArgumentsAreRefused)
{
    for (const item_case &it : items()) {
        SCOPED_TRACE(it.name);
        const kr_intf_cfg_row_t &row = kr_intf_cfg_table[it.row];
        node_ptr n = fresh_node(20);
        kr_port_config_t rec;
        uint8_t changed = 0;
        kr_cfg_spec_t item{};
        EXPECT_EQ(row.update(nullptr, &item), 1);
        EXPECT_EQ(row.update(n.get(), &item), 1) << "no value";
        EXPECT_EQ(row.apply(nullptr, &rec, &changed), -1);
        EXPECT_EQ(row.apply(n.get(), nullptr, &changed), -1);
        EXPECT_EQ(row.apply(n.get(), &rec, nullptr), -1);
        EXPECT_EQ(row.sw(n.get(), nullptr, &rec, &changed), -1);
        EXPECT_EQ(row.sw(n.get(), n.get(), nullptr, &changed), -1);
        EXPECT_EQ(row.sw(n.get(), n.get(), &rec, nullptr), -1);
        EXPECT_EQ(row.temp_cleanup(nullptr, 1), -1);
        EXPECT_EQ(row.del(nullptr), -1);
    }
}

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
