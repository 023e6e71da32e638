// The decision tables every per-port item is run through, on nodes of the
// test's own and through the item's row of the interface table: apply
// (reprogram flag x re-sent x cached value in the default set x cached and
// temporary differ), switch, temp clean-up and delete, missing arguments.
// A test lists its items as item_case rows and runs the tables over them.
// The expected outcome is worked out here from the case, not from the
// items' code.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "krdovinfo_api.h"
#include "krheap.h"
#include "krintf_cache.h"
#include "krport_cfg_rec.h"
#include "krport_items.h"
#include "krport_sec_cache.h"

namespace port_item_tables {

// One item, or one half of a two-half item, as the table of rows and the
// port record see it. Items with a larger value are driven through one
// entry (the rest stays at what a new node holds).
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
    uint8_t rec_width = 4;           // 1, 2 or 4 bytes in the record
    bool compare_unsent = false;     // apply programs a differing resting value also when not re-sent
    bool switch_default_set = true;  // false: switch programs any change, default set or not
    uint32_t partner_flag = 0;       // the other half's flag, programmed with this one at reprogram
    // Items whose value is a block are driven by tokens into a list of the
    // test's (token 0: all zero).
    bool (*rec_is)(const kr_port_config_t &, uint32_t v) = nullptr;   // the record holds 'v'; null: rec_value
    bool (*same)(uint32_t a, uint32_t b) = nullptr;                    // equality; null: the same token
    bool reprog_clears_cached = false;   // the reprogram flag clears the cached value, then the ordinary choice
};

inline bool same(const item_case &it, uint32_t a, uint32_t b) { return it.same != nullptr ? it.same(a, b) : a == b; }

#define PORT_ITEM_PAIR(c, t)                                                             \
    [](intf_cache *n, uint32_t cv, uint32_t tv) {                                        \
        n->c = (std::remove_reference_t<decltype(n->c)>)cv;                              \
        n->t = (std::remove_reference_t<decltype(n->t)>)tv;                              \
    },                                                                                   \
        [](const intf_cache *n) { return (uint32_t)n->c; }, [](const intf_cache *n) { return (uint32_t)n->t; }

struct node_deleter {
    void operator()(intf_cache *n) const
    {
        kr_vxlan_map_clear(&n->vlan_vxlan_map);
        kr_vxlan_map_clear(&n->temp_vlan_vxlan_map);
        delete n;
    }
};
using node_ptr = std::unique_ptr<intf_cache, node_deleter>;

// A node as the core makes it: zero-filled, then every item's initialiser.
// The map's blocks come from the supervisors' heap, made here when a test
// program has none.
inline node_ptr fresh_node(uint32_t ltl)
{
    if (kr_dov_info_heap == nullptr) {
        kr_heap_init();
        kr_dov_info_heap = kr_heap_create("DOV Info", 0x100000, 0x800000);
    }
    node_ptr n(new intf_cache());
    bmp4096_init(&n->processed);
    kr_port_sgid_cache_node_init(n.get());
    kr_port_pinned_sgid_cache_node_init(n.get());
    kr_port_psec_cache_node_init(n.get());
    kr_port_vlan_vxlan_map_cache_node_init(n.get());
    kr_port_vns_org_init_cache(n.get());
    kr_port_vns_svcbind_init_cache(n.get());
    n->ltl = ltl;
    return n;
}

// The flags the record carries.
inline std::vector<uint32_t> flags_of(const kr_port_config_t &rec)
{
    std::vector<uint32_t> out;
    for (uint32_t f = 0; f < KR_PORT_CFG_VLANS; f++)
        if (kr_pcfg_flag(&rec, f) != 0) out.push_back(f);
    return out;
}

inline uint32_t rec_value(const item_case &it, const kr_port_config_t &rec)
{
    switch (it.rec_width) {
    case 1:
        return kr_pcfg_u8(&rec, it.rec_off);
    case 2:
        return kr_pcfg_u16(&rec, it.rec_off);
    default:
        return kr_pcfg_u32(&rec, it.rec_off);
    }
}

// Checks that 'rec' carries exactly the item's field with 'v' (and, when
// 'whole', its other half's flag), or nothing.
inline void expect_programmed(const item_case &it, const kr_port_config_t &rec, uint8_t changed, bool programmed,
                              uint32_t v, bool whole)
{
    std::vector<uint32_t> want;
    if (programmed) want.push_back(it.rec_flag);
    if (whole && it.partner_flag != 0) want.push_back(it.partner_flag);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(flags_of(rec), want);
    EXPECT_EQ(changed, want.empty() ? 0 : 1);
    if (!programmed) return;
    if (it.rec_is != nullptr)
        EXPECT_TRUE(it.rec_is(rec, v)) << "the record does not hold " << v;
    else
        EXPECT_EQ(rec_value(it, rec), v);
    if (it.rec_flag == KR_PCFG_F_PINNED_SGIDS) {
        for (uint32_t i = 1; i < 32; i++) EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_PINNED_SGIDS + 4 * i), KR_SGID_NONE);
    }
}

inline void expect_rows(const std::vector<item_case> &items)
{
    for (const item_case &it : items) {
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

inline std::vector<apply_case> apply_cases(const item_case &it)
{
    std::vector<apply_case> v;
    uint32_t x = it.configured[0], y = it.configured[1];
    for (uint32_t s : it.default_set) {
        // Not re-sent, the temporary value rests; an item that compares it
        // anyway programs it where it differs.
        bool pushed = it.compare_unsent && !same(it, s, it.rest);
        v.push_back({"not re-sent, cached " + std::to_string(s) + (pushed ? " takes the resting value" : " means nothing configured"),
                     false, false, s, it.rest, pushed, it.rest});
    }
    for (uint32_t c : it.configured)
        v.push_back({"not re-sent, cached " + std::to_string(c) + " goes back to the default", false, false, c,
                     it.rest, true, it.dflt});
    v.push_back({"re-sent as cached", false, true, x, x, !same(it, x, x), x});
    v.push_back({"re-sent another value", false, true, x, y, !same(it, x, y), y});
    for (uint32_t s : it.default_set) {
        v.push_back({"re-sent " + std::to_string(x) + " over " + std::to_string(s), false, true, s, x, true, x});
        if (s != it.dflt)
            v.push_back({"re-sent the default over " + std::to_string(s), false, true, s, it.dflt,
                         !same(it, s, it.dflt), it.dflt});
    }
    if (it.reprog_clears_cached) {
        // The cached value is 0 first: only a re-sent value other than 0 is programmed.
        v.push_back({"reprogram: re-sent as cached", true, true, x, x, true, x});
        v.push_back({"reprogram: not re-sent, cached the default", true, false, it.dflt, it.rest,
                     !same(it, 0, it.rest), it.rest});
        v.push_back({"reprogram: not re-sent, cached configured", true, false, x, it.rest, !same(it, 0, it.rest),
                     it.rest});
        return v;
    }
    v.push_back({"reprogram: re-sent as cached", true, true, x, x, true, x});
    v.push_back({"reprogram: not re-sent, cached the default", true, false, it.dflt, it.rest, true, it.dflt});
    v.push_back({"reprogram: not re-sent, cached configured", true, false, x, it.rest, true, it.dflt});
    return v;
}

inline void run_apply_table(const std::vector<item_case> &items)
{
    for (const item_case &it : items) {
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
            expect_programmed(it, rec, changed, c.programmed, c.value, c.reprog && !it.reprog_clears_cached);
            uint32_t kept = c.reprog && it.reprog_clears_cached ? 0 : c.cached;
            EXPECT_EQ(it.cached(n.get()), c.programmed ? c.value : kept) << "cached after apply";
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

inline std::vector<switch_case> switch_cases(const item_case &it)
{
    std::vector<switch_case> v;
    uint32_t x = it.configured[0], y = it.configured[1];
    for (uint32_t a : it.default_set)
        for (uint32_t b : it.default_set) {
            bool pushed = !it.switch_default_set && !same(it, a, b);
            v.push_back({std::to_string(a) + " to " + std::to_string(b) +
                             (pushed ? ": a change all the same" : ": both nothing configured"),
                         false, false, a, b, pushed});
        }
    v.push_back({"the same value", false, false, x, x, !same(it, x, x)});
    v.push_back({"another value", false, false, x, y, !same(it, x, y)});
    for (uint32_t s : it.default_set) {
        v.push_back({std::to_string(s) + " to " + std::to_string(x), false, false, s, x, true});
        v.push_back({std::to_string(x) + " to " + std::to_string(s), false, false, x, s, true});
    }
    v.push_back({"reprogram, both the default", true, false, it.dflt, it.dflt, true});
    v.push_back({"the old owner has no node", false, true, 0, it.dflt, true});
    return v;
}

inline void run_switch_table(const std::vector<item_case> &items)
{
    for (const item_case &it : items) {
        const kr_intf_cfg_row_t &row = kr_intf_cfg_table[it.row];
        for (const switch_case &c : switch_cases(it)) {
            SCOPED_TRACE(std::string(it.name) + ": " + c.what);
            node_ptr from = fresh_node(20), to = fresh_node(20);
            it.set(from.get(), c.from, it.rest);
            it.set(to.get(), c.to, it.rest);
            to->reprog = c.reprog ? 1 : 0;
            // Copies of the nodes' bytes, which own nothing they point to.
            std::unique_ptr<intf_cache> from_before(new intf_cache(*from)), to_before(new intf_cache(*to));
            kr_port_config_t rec;
            kr_pcfg_zero(&rec);
            uint8_t changed = 0;
            ASSERT_EQ(row.sw(c.from_missing ? nullptr : from.get(), to.get(), &rec, &changed), 0);
            expect_programmed(it, rec, changed, c.programmed, c.to, c.reprog || c.from_missing);
            EXPECT_EQ(memcmp(from.get(), from_before.get(), sizeof(intf_cache)), 0) << "switch changed the old node";
            EXPECT_EQ(memcmp(to.get(), to_before.get(), sizeof(intf_cache)), 0) << "switch changed the new node";
            EXPECT_EQ(it.cached(from.get()), c.from);
            EXPECT_EQ(it.cached(to.get()), c.to);
        }
    }
}

inline void run_temp_cleanup_and_delete(const std::vector<item_case> &items)
{
    for (const item_case &it : items) {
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

inline void run_missing_arguments(const std::vector<item_case> &items)
{
    for (const item_case &it : items) {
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

}  // namespace port_item_tables

// The tables as tests of 'suite' over the item_case list 'items()'.
#define PORT_ITEM_TABLE_TESTS(suite, items)                                                           \
    TEST(suite, EachItemHasItsRowSubTypeAndClasses) { port_item_tables::expect_rows(items()); }          \
    TEST(suite, ApplyDecidesByReprogramResentDefaultSetAndDifference)                                  \
    {                                                                                                  \
        port_item_tables::run_apply_table(items());                                                    \
    }                                                                                                  \
    TEST(suite, SwitchProgramsTheNewOwnersValueWhereItDiffers) { port_item_tables::run_switch_table(items()); } \
    TEST(suite, TempCleanupCommitsOrDropsAndDeleteClears)                                              \
    {                                                                                                  \
        port_item_tables::run_temp_cleanup_and_delete(items());                                        \
    }                                                                                                  \
    TEST(suite, MissingArgumentsAreRefused) { port_item_tables::run_missing_arguments(items()); }
