// The switch-wide, LISP and beacon rows at apply, switch, temporary clean-up
// and delete, each data-path call checked with its argument, flags and
// buffer bytes as the real data path received them.
#include <cstring>
#include <string>
#include <vector>

#include "cache_env.h"

namespace cache_test {
namespace {

// One expected data-path call. An empty sent means that no buffer bytes are expected, as in the
// LISP rows, whose value travels in arg.
struct want {
    uint32_t op, arg, flags;
    std::vector<uint8_t> sent;
};

// The recorded calls must match in number and order. The count is asserted first because the loop
// indexes both vectors with the same i; a mismatch leaves this helper only, and the calling test
// goes on with its other checks.
void expect_calls(const std::vector<want> &w)
{
    ASSERT_EQ(calls().size(), w.size()) << "operations";
    for (size_t i = 0; i < w.size(); i++) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(calls()[i].op, w[i].op);
        EXPECT_EQ(calls()[i].arg, w[i].arg);
        EXPECT_EQ(calls()[i].flags, w[i].flags);
        EXPECT_EQ(calls()[i].sent, w[i].sent);
    }
}

// One switch-wide setting described as data, so that one test body serves all five: the pointer to
// member picks the row inside a cache, and apply and sw are the functions under test for it.
struct member {
    const char *name;
    kr_glb_cache_t kr_dov_cache_t::*field;
    int (*apply)(kr_dov_cache_t *);
    int (*sw)(kr_dov_cache_t *, kr_dov_cache_t *);
    uint32_t op, flags;   // op 0: none
};
const member kLb{"load balancing", &kr_dov_cache_t::pc_lb, kr_pc_lb_apply_cache, kr_pc_lb_switch_cache, 150, 2};
const member kAging{"MAC aging", &kr_dov_cache_t::l2aging, kr_l2aging_apply_cache, kr_l2aging_switch_cache, 14, 2};
const member kUufb{"flood blocking", &kr_dov_cache_t::l2_uufb, kr_l2_uufb_apply_cache, kr_l2_uufb_switch_cache, 641, 3};
const member kIgmp{"IGMP", &kr_dov_cache_t::igmp_glb, kr_igmp_glb_apply_cache, kr_igmp_glb_switch_cache, 0, 0};
const member kDhcp{"DHCP", &kr_dov_cache_t::dhcps_glb, kr_dhcps_glb_apply_cache, kr_dhcps_glb_switch_cache, 319, 2};

// At most one call is expected for a step. The value travels in the buffer and arg stays 0: load
// balancing 7 gives operation 150, arg 0, flags 2 and the bytes of le32(7). A setting with op 0
// expects nothing, whatever push says.
std::vector<want> pushed(const member &m, bool push, uint32_t v)
{
    if (!push || m.op == 0) return {};
    return {{m.op, 0, m.flags, le32(v)}};
}

using SettingRows = Cache;

// A re-sent value moves from temp to cached and is pushed only if the two differed. For a value
// not re-sent the default is pushed, while cached keeps the old value: load balancing cached at 5
// and not re-sent pushes 2 and still holds 5 afterwards. IGMP follows the same rules for its row,
// without the calls.
TEST_F(SettingRows, SwitchWideApply)
{
    struct apply_case {
        const member *m;
        uint32_t c, t;
        bool resent, push;
        // value counts only where push is true; the 0 in the other rows is a filler.
        uint32_t value, c_after;
    };
    const apply_case cases[] = {
        {&kLb, 5, 5, true, false, 0, 5},     // re-sent as cached: nothing
        {&kLb, 5, 7, true, true, 7, 7},      // re-sent otherwise: pushed, cached
        {&kLb, 5, 0, false, true, 2, 5},     // not re-sent: the default
        {&kAging, 600, 0, false, true, 300, 600},
        {&kAging, 300, 0, false, true, 300, 300},   // even when the data path has it
        {&kAging, 600, 600, true, false, 0, 600},
        {&kUufb, 0, 1, true, true, 1, 1},
        {&kUufb, 1, 0, false, true, 0, 1},
        {&kIgmp, 0, 1, true, false, 0, 1},   // IGMP never calls the data path
        {&kIgmp, 1, 0, false, false, 0, 1},
        {&kDhcp, 1, 0, false, true, 0, 1},
        {&kDhcp, 0, 1, true, true, 1, 1},
    };
    for (const apply_case &k : cases) {
        SCOPED_TRACE(std::string(k.m->name) + " C " + std::to_string(k.c) + " T " + std::to_string(k.t) +
                     (k.resent ? " re-sent" : ""));
        // The calls of the case before must go, since expect_calls compares the whole record.
        calls().clear();
        kr_glb_cache_t &g = a->cache.*k.m->field;
        // Filled in the order cached, temp, flags. g refers to the row inside A's cache, so the
        // checks below read what apply left there.
        g = {k.c, k.t, (uint8_t)(k.resent ? 1 : 0)};
        EXPECT_EQ(k.m->apply(&a->cache), 0);
        expect_calls(pushed(*k.m, k.push, k.value));
        EXPECT_EQ(g.cached, k.c_after);
        EXPECT_EQ(g.temp, 0u);
        EXPECT_EQ(g.flags, 0);
    }
    EXPECT_EQ(kr_pc_lb_apply_cache(nullptr), -1);
}

// A switch compares the cached values of the old and the new supervisor and pushes the new one if
// they differ in effect. Load balancing 0 and 2 count as equal, so neither direction makes a call,
// yet 5 to 0 pushes a plain 0 and not 2.
TEST_F(SettingRows, SwitchWideSwitch)
{
    struct switch_case {
        const member *m;
        uint32_t from, to;
        bool push;
    };
    const switch_case cases[] = {
        {&kLb, 0, 2, false}, {&kLb, 2, 0, false}, {&kLb, 2, 5, true}, {&kLb, 5, 0, true},
        // MAC aging 0 is aging off, not the default 300.
        {&kAging, 0, 300, true}, {&kAging, 300, 0, true}, {&kAging, 300, 600, true}, {&kAging, 600, 0, true},
        {&kAging, 300, 300, false},
        {&kUufb, 0, 1, true}, {&kUufb, 1, 1, false},
        {&kIgmp, 0, 1, false},
        {&kDhcp, 1, 0, true}, {&kDhcp, 1, 1, false},
    };
    for (const switch_case &k : cases) {
        SCOPED_TRACE(std::string(k.m->name) + " " + std::to_string(k.from) + " to " + std::to_string(k.to));
        calls().clear();
        (a->cache.*k.m->field) = {k.from, 0, 0};
        (b->cache.*k.m->field) = {k.to, 0, 0};
        EXPECT_EQ(k.m->sw(&a->cache, &b->cache), 0);
        expect_calls(pushed(*k.m, k.push, k.to));
        // The switch brings the data path into line, not the rows: both sides keep their cached
        // value.
        EXPECT_EQ((a->cache.*k.m->field).cached, k.from);
        EXPECT_EQ((b->cache.*k.m->field).cached, k.to);
    }
    EXPECT_EQ(kr_l2aging_switch_cache(&a->cache, nullptr), -1);
}

// The second argument of the clean-up decides the fate of a replay: 1 commits temp into cached, 0
// discards it. The steps build on one another: the first commit leaves MAC aging at 900, and the
// second finds nothing re-sent and takes it back to 300.
TEST_F(SettingRows, SwitchWideReplayCleanUpAndDelete)
{
    // Two updates in one replay: the second is kept, C waits.
    b->state = KR_DOV_STATE_MODINS_START;
    const uint32_t v1 = 600, v2 = 900;
    EXPECT_EQ(send(kB, 1, &v1), 1);
    EXPECT_EQ(send(kB, 1, &v2), 1);
    EXPECT_EQ(b->cache.l2aging.temp, 900u);
    EXPECT_EQ(b->cache.l2aging.cached, 300u);
    // A commit of a replay that did not re-send the flood blocking leaves 0.
    b->cache.l2_uufb.cached = 1;
    EXPECT_EQ(kr_dov_cache_temp_cleanup(&b->cache, 1), 0);
    EXPECT_EQ(b->cache.l2aging.cached, 900u);
    EXPECT_EQ(b->cache.l2_uufb.cached, 0u);
    EXPECT_EQ(b->cache.l2aging.flags, 0);
    // Not re-sent and committed, MAC aging is its default 300, as apply
    // would push it: 0 would be aging off.
    EXPECT_EQ(kr_dov_cache_temp_cleanup(&b->cache, 1), 0);
    EXPECT_EQ(b->cache.l2aging.cached, 300u);
    // Both sides now hold 300, so the switch has nothing to do. Had the commit left 0 in B, the
    // switch would have pushed it, as the 300 to 0 case of the switch test shows.
    a->cache.l2aging.cached = 300;
    calls().clear();
    EXPECT_EQ(kr_l2aging_switch_cache(&a->cache, &b->cache), 0);
    EXPECT_TRUE(calls().empty());
    // Without commit the re-sent value goes.
    EXPECT_EQ(send(kB, 0, &v1), 1);
    // The 600 sent as type 0 belongs to load balancing; after a clean-up without commit neither
    // cached nor temp may hold it.
    EXPECT_EQ(kr_dov_cache_temp_cleanup(&b->cache, 0), 0);
    EXPECT_EQ(b->cache.pc_lb.cached, 0u);
    EXPECT_EQ(b->cache.pc_lb.temp, 0u);
    // Delete: MAC aging 300, everything else 0.
    b->cache.pc_lb = {4, 4, 1};
    b->cache.dhcps_glb = {1, 0, 0};
    EXPECT_EQ(kr_dov_cache_delete(&b->cache), 0);
    EXPECT_EQ(b->cache.l2aging.cached, 300u);
    EXPECT_EQ(b->cache.pc_lb.cached, 0u);
    EXPECT_EQ(b->cache.pc_lb.flags, 0);
    EXPECT_EQ(b->cache.dhcps_glb.cached, 0u);
}

// Two items share one row and one flags field, so the flag cannot tell which of them was re-sent.
// Apply compares each item's temp with its cached value, and an item not re-sent has temp 0, which
// becomes its new value. Operation 495 for ITR/ETR comes before 496 for PETR.
TEST_F(SettingRows, Lisp)
{
    const uint32_t petr = 0x0100000a;   // 10.0.0.1 as received
    struct lisp_case {
        const char *name;
        // Filled in the order itr_etr, temp_itr_etr, petr, temp_petr, flags. from goes to A and
        // matters only to a switch; cache goes to B, whose row is checked after either function.
        kr_lisp_glb_cache_t from, cache;
        bool is_switch;
        std::vector<want> calls;
        uint32_t itr_after, petr_after;
    };
    const lisp_case cases[] = {
        {"only ITR/ETR re-sent: a PETR not re-sent is reset", {}, {1, 1, petr, 0, 1}, false,
         {{496, 0, 16, {}}}, 1, 0},
        {"nothing re-sent", {}, {1, 0, 0, 0, 0}, false, {{495, 0, 16, {}}}, 0, 0},
        {"both re-sent anew", {}, {0, 1, 0, petr, 1}, false, {{495, 1, 16, {}}, {496, petr, 16, {}}}, 1, petr},
        {"switch: equal ITR/ETR, other PETR", {1, 0, 0x0200000a, 0, 0}, {1, 0, petr, 0, 0}, true,
         {{496, petr, 16, {}}}, 1, petr},
        {"switch: both differ", {0, 0, 0, 0, 0}, {1, 0, petr, 0, 0}, true,
         {{495, 1, 16, {}}, {496, petr, 16, {}}}, 1, petr},
        {"switch: equal", {1, 0, petr, 0, 0}, {1, 0, petr, 0, 0}, true, {}, 1, petr},
    };
    for (const lisp_case &k : cases) {
        SCOPED_TRACE(k.name);
        calls().clear();
        a->cache.lisp_glb = k.from;
        b->cache.lisp_glb = k.cache;
        if (k.is_switch)
            EXPECT_EQ(kr_lisp_glb_switch_cache(&a->cache, &b->cache), 0);
        else
            EXPECT_EQ(kr_lisp_glb_apply_cache(&b->cache), 0);
        expect_calls(k.calls);
        EXPECT_EQ(b->cache.lisp_glb.itr_etr, k.itr_after);
        EXPECT_EQ(b->cache.lisp_glb.petr, k.petr_after);
        if (!k.is_switch) {
            EXPECT_EQ(b->cache.lisp_glb.temp_itr_etr, 0u);
            EXPECT_EQ(b->cache.lisp_glb.temp_petr, 0u);
            EXPECT_EQ(b->cache.lisp_glb.flags, 0);
        }
    }
    // Kind 2 stores nothing but is answered as the others.
    kr_dov_cache_init(&a->cache);
    kr_dov_cache_init(&b->cache);
    // With A as the owner, the same update is answered with 0 from A and with 1 from B.
    owner(kA);
    const kr_lisp_glb_value_t other{2, 9};
    EXPECT_EQ(send(kA, 15, &other), 0);
    EXPECT_EQ(send(kB, 15, &other), 1);
    b->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(send(kB, 15, &other), 1);
    // The replay mark is set although no value was stored, so the row expected is zero but for
    // flags. Comparing the whole row shows a stray write to any field.
    EXPECT_EQ(b->cache.lisp_glb.flags, 1);
    const kr_lisp_glb_cache_t none{};
    kr_lisp_glb_cache_t zero{};
    zero.flags = 1;
    EXPECT_EQ(memcmp(&b->cache.lisp_glb, &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(&a->cache.lisp_glb, &none, sizeof zero), 0);
    // Delete clears both items.
    a->cache.lisp_glb = {1, 1, petr, petr, 1};
    EXPECT_EQ(kr_lisp_glb_delete_cache(&a->cache), 0);
    EXPECT_EQ(memcmp(&a->cache.lisp_glb, &none, sizeof zero), 0);
    EXPECT_EQ(kr_lisp_glb_apply_cache(nullptr), -1);
}

// Flattens a record to eight bytes, flags first: interval9 becomes le32(2) followed by 0, 9, 0, 0.
// The same form serves as the expected buffer and for comparing two records.
std::vector<uint8_t> beacon_bytes(const rix_mgr_beacon_cfg_t &r)
{
    std::vector<uint8_t> v = le32(r.flags);
    v.insert(v.end(), {r.enabled, r.interval, r.miss_threshold, r.split_action});
    return v;
}

TEST_F(SettingRows, Beacon)
{
    // The debug mask is raised for the log check near the end. It is a global, so the last
    // statement sets 0x87 for the tests that follow.
    kr_debug_print_krtracking_cache = 0xff;
    // The first field marks which of the others count. full marks all four with 0xf; interval9 and
    // interval5 mark the interval alone with 0x2, so interval5 agrees with full although its other
    // fields are 0.
    const rix_mgr_beacon_cfg_t full{0xf, 1, 5, 4, 1}, interval9{0x2, 0, 9, 0, 0}, interval5{0x2, 0, 5, 0, 0};
    struct beacon_case {
        const char *name;
        bool is_switch;
        rix_mgr_beacon_cfg_t from, cached, temp;
        uint32_t flags;
        std::vector<want> calls;
        rix_mgr_beacon_cfg_t cached_after;
    };
    // A new record replaces the cached one whole and is not merged: after interval9 was re-sent
    // alone, the cached enabled field is 0. Apply without a re-sent record leaves the cached one
    // in place, unlike the commit further down.
    const beacon_case cases[] = {
        {"replay re-sent the same record", false, {}, full, full, 1, {}, full},
        {"replay re-sent a new interval alone", false, {}, full, interval9, 1,
         {{521, 0, 2, beacon_bytes(interval9)}}, interval9},
        {"replay without a beacon record", false, {}, full, {}, 0, {}, full},
        {"switch to a supervisor that never sent one", true, full, {}, {}, 0, {}, {}},
        {"switch: only the fields the new record marks count", true, full, interval5, {}, 0, {}, interval5},
        {"switch: a marked field differs", true, full, interval9, {}, 0, {{521, 0, 2, beacon_bytes(interval9)}},
         interval9},
    };
    for (const beacon_case &k : cases) {
        SCOPED_TRACE(k.name);
        calls().clear();
        log_lines().clear();
        a->cache.beacon = {k.from, {}, 0};
        b->cache.beacon = {k.cached, k.temp, k.flags};
        if (k.is_switch)
            EXPECT_EQ(kr_beacon_switch_cache(&a->cache, &b->cache), 0);
        else
            EXPECT_EQ(kr_beacon_apply_cache(&b->cache), 0);
        expect_calls(k.calls);
        EXPECT_EQ(beacon_bytes(b->cache.beacon.cached), beacon_bytes(k.cached_after));
        if (!k.is_switch) {
            EXPECT_EQ(b->cache.beacon.flags, 0u);
            EXPECT_EQ(beacon_bytes(b->cache.beacon.temp), beacon_bytes({}));
        }
    }
    // Same record twice from the owner: 0 both times.
    owner(kA);
    EXPECT_EQ(send(kA, 16, &full), 0);
    EXPECT_EQ(send(kA, 16, &full), 0);
    // A replay that re-sent the same record says why nothing is sent.
    a->cache.beacon = {full, full, 1};
    log_lines().clear();
    EXPECT_EQ(kr_beacon_apply_cache(&a->cache), 0);
    EXPECT_TRUE(logged("Beacon config not changed. hence skipping"));
    // A commit without a re-sent record clears the cached one.
    EXPECT_EQ(kr_beacon_temp_cleanup_cache(&a->cache, 1), 0);
    EXPECT_EQ(beacon_bytes(a->cache.beacon.cached), beacon_bytes({}));
    EXPECT_EQ(kr_beacon_apply_cache(nullptr), -1);
    EXPECT_EQ(kr_beacon_temp_cleanup_cache(nullptr, 1), -1);
    kr_debug_print_krtracking_cache = 0x87;
}

}  // namespace
}  // namespace cache_test
