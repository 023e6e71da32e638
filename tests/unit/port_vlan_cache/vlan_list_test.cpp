// The VLAN list and private-VLAN list items: set and clear operations by
// sender and phase, the apply and switch decisions with what earlier rows of
// the same record pull in, the clean-ups, the reductions to the native VLAN
// and a heap that cannot give a bitmap.
#include <optional>

#include "krdebug.h"
#include "krheap.h"
#include "pv_env.h"

namespace {

using namespace pv_test;

// The refusal trace matched in the heap test spells out ltl 60, so a new kVeth means editing that
// string too.
constexpr uint32_t kVeth = 60, kChannel = 561;
// Item sub-types, which also index the node's processed bitmap. They are not rows of
// kr_intf_cfg_table, where these two lists sit at 8 and 9.
constexpr uint32_t kVlanList = 11, kPvlanList = 12;
using vlist = std::vector<uint32_t>;

// Works on one supervisor, s, whose state decides where an item lands: in MODINS_END a list item
// changes the cached bitmap, in MODINS_START the temporary one. Cases therefore build a node by
// switching s->state between sends, and delete the node first, or bitmaps of the previous case
// would carry over.
class VlanLists : public PortVlan {
protected:
    void SetUp() override
    {
        PortVlan::SetUp();
        s = record(1, KR_DOV_STATE_MODINS_END);
        ASSERT_NE(s, nullptr);
        // With its MAC here, s is the supervisor allowed to configure, so its live items answer 0;
        // the second supervisor in the first test gets 1.
        memcpy(kr_rix_rt_info.cfg_owner_mac, s->mac, 6);
    }

    // Takes sub-type 11 or 12; the lookup answers null for 10, which has no pair of bitmaps to
    // refer to.
    static kr_bmp_cache_t &pair(intf_cache *n, uint32_t sub) { return *kr_get_port_vlan_cache_node(n, sub); }
    // Keeps a missing bitmap (nullopt) apart from a bitmap with no VLAN in it (an empty vector);
    // the expectations depend on that difference.
    static std::optional<vlist> held(const bmp4096_t *b)
    {
        if (b == nullptr) return std::nullopt;
        return members(b);
    }

    // A fresh node of kVeth: the cached lists, then what a replay re-sent
    // (none: the list was not re-sent); the supervisor left replaying.
    intf_cache *prepared(std::optional<vlist> cached, std::optional<vlist> resent, std::optional<vlist> pv_cached = {},
                         std::optional<vlist> pv_resent = {})
    {
        kr_delete_intf_cache_node(&s->cache.intf[kVeth]);
        s->state = KR_DOV_STATE_MODINS_END;
        // The native VLAN item creates the node, so there is one to return even when no list is
        // given.
        native(s, kVeth, 1);
        put(kVlanList, cached);
        put(kPvlanList, pv_cached);
        s->state = KR_DOV_STATE_MODINS_START;
        put(kVlanList, resent);
        put(kPvlanList, pv_resent);
        clear_records();
        return node(s, kVeth);
    }

    // The list of 'sub' in the record: written with its flag (and *changed), or not at all.
    static void expect_written(const kr_port_config_t &rec, uint8_t changed, uint32_t sub,
                               const std::optional<vlist> &written)
    {
        uint32_t flag = sub == kVlanList ? KR_PCFG_F_VLAN_LIST : KR_PCFG_F_PVLAN_LIST;
        uint32_t field = sub == kVlanList ? KR_PCFG_VLAN_LIST : KR_PCFG_PVLAN_LIST;
        EXPECT_EQ(changed, written ? 1 : 0);
        EXPECT_EQ(kr_pcfg_flag(&rec, flag), written ? 1 : 0);
        EXPECT_EQ(record_vlans(rec, field), written.value_or(vlist{}));
    }

    dov_info *s = nullptr;

private:
    // None sends no item at all, while an empty list sends an item with no bit set. The bitmap is
    // built bit by bit because list() takes only an initializer list, not a run-time vector.
    void put(uint32_t sub, const std::optional<vlist> &l)
    {
        if (!l) return;
        bmp4096_t b = vlans({});
        for (uint32_t v : *l) bmp4096_set_bit(&b, (int)v);
        kr_cfg_spec_t item{};
        item.ltl_or_vlan = kVeth;
        item.cfg_type = KR_CFG_TYPE_INTF;
        item.sub_type = sub;
        item.value = &b;
        item.bitmap_op = 1;
        memcpy(item.mac, s->mac, 6);
        kr_intf_update_cache(&s->cache, &item);   // an empty list re-sent sets nothing
    }
};

// Runs each case's items in order on a fresh node, then looks at its bitmaps. In the first case
// {10, 20, 30} is set with operation 1 and {10} cleared with operation 2, leaving {20, 30}. In the
// replay case the cached {30} survives, because the clear of 30 and the set of 40 both act on the
// temporary list, which ends as {40}.
TEST_F(VlanLists, UpdatesSetAndClearTheSendersListOfThePhase)
{
    struct Step {
        uint32_t state;
        uint32_t sub;
        vlist vlans;
        uint32_t op;
        int answer;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::optional<vlist> cached, temp;
        bool touched;
    };
    const uint32_t live = KR_DOV_STATE_MODINS_END, replay = KR_DOV_STATE_MODINS_START;
    // Operation 0x101 has low byte 1 and sets {7, 8}; 0x100 has low byte 0 and clears 8, so 0
    // clears just as 2 does and {7} remains.
    const Case cases[] = {
        {"add, then remove", {{live, kVlanList, {10, 20, 30}, 1, 0}, {live, kVlanList, {10}, 2, 0}}, vlist{20, 30}, {},
         false},
        {"VLAN 0 is never set", {{live, kVlanList, {0, 5}, 1, 0}}, vlist{5}, {}, false},
        {"only the operation's low byte counts",
         {{live, kVlanList, {7, 8}, 0x101, 0}, {live, kVlanList, {8}, 0x100, 0}}, vlist{7}, {}, false},
        {"an empty message changes nothing", {{live, kVlanList, {9}, 1, 0}, {live, kVlanList, {}, 2, 0}}, vlist{9}, {},
         false},
        {"a replay collects in the temporary list, which starts empty",
         {{live, kVlanList, {30}, 1, 0}, {replay, kVlanList, {30}, 2, 1}, {replay, kVlanList, {40}, 1, 1}}, vlist{30},
         vlist{40}, true},
        {"the private-VLAN list alike", {{live, kPvlanList, {100, 101}, 1, 0}, {replay, kPvlanList, {102}, 1, 1}},
         vlist{100, 101}, vlist{102}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_delete_intf_cache_node(&s->cache.intf[kVeth]);
        // One sub-type per case: the bitmaps and the processed bit are checked for the first
        // step's.
        uint32_t sub = c.steps[0].sub;
        for (const Step &st : c.steps) {
            s->state = st.state;
            bmp4096_t b = vlans({});
            for (uint32_t v : st.vlans) bmp4096_set_bit(&b, (int)v);
            kr_cfg_spec_t item{};
            item.ltl_or_vlan = kVeth;
            item.sub_type = st.sub;
            item.value = &b;
            item.bitmap_op = st.op;
            memcpy(item.mac, s->mac, 6);
            EXPECT_EQ(kr_intf_update_cache(&s->cache, &item), st.answer);
        }
        intf_cache *n = node(s, kVeth);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(held(pair(n, sub).cached), c.cached);
        if (c.temp) {
            EXPECT_EQ(held(pair(n, sub).temp), c.temp);
        }
        // Replay items mark the node and the sub-type as seen; live items leave both marks clear.
        EXPECT_EQ((n->flags & KR_INTF_NODE_TOUCHED) != 0, c.touched);
        EXPECT_EQ(bmp4096_is_bit_set(&n->processed, (int)sub) != 0, c.touched);
    }
    // A supervisor that may not configure still changes its cached list.
    s->state = KR_DOV_STATE_MODINS_END;
    dov_info *other = record(2, KR_DOV_STATE_MODINS_END);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(list(other, kVeth, kVlanList, {50}), 1);
    EXPECT_EQ(held(node(other, kVeth)->vlan_list.cached), (vlist{50}));
}

TEST_F(VlanLists, AChannelsListGoesToItsMembersInReplayAndOut)
{
    // The port-channel row's trace says it was asked.
    const uint32_t saved = kr_debug_print_krpc_cfg_cache;
    // The trace bits go on because the trace text is the only sign checked here that the members'
    // update was called. The EXPECT macros do not return, so the restore at the end is reached
    // after a failed check too.
    kr_debug_print_krpc_cfg_cache = 0xFF;
    for (uint32_t state : {KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_START}) {
        for (uint32_t sub : {kVlanList, kPvlanList}) {
            SCOPED_TRACE(std::to_string(state) + " " + std::to_string(sub));
            s->state = state;
            clear_records();
            list(s, kChannel, sub, {10});
            EXPECT_TRUE(logged("kr_updt_pc_mem_vlan_list"));
            clear_records();
            list(s, kVeth, sub, {10});
            EXPECT_FALSE(logged("kr_updt_pc_mem_vlan_list"));
        }
    }
    kr_debug_print_krpc_cfg_cache = saved;
}

// Apply compares the temporary list with the cached one and writes the record if they differ, or
// if reprog, the flag of an earlier row or, for the VLAN list, a changed private-VLAN list calls
// for it. Afterwards the cached list holds what was re-sent and the temporary one is freed.
// Example: cached {10, 20} and re-sent {10, 30} writes and caches {10, 30}; re-sent {10, 20}
// writes nothing unless one of the other reasons holds.
TEST_F(VlanLists, ApplyWritesTheListWhenItChangedOrAnEarlierRowOfTheRecordWasProgrammed)
{
    struct Case {
        const char *name;
        uint32_t sub;
        std::optional<vlist> cached, resent;
        std::vector<uint32_t> record_flags;   // set by the rows before
        bool reprog;
        std::optional<vlist> pv_cached, pv_resent;   // the other list, for the VLAN list's test
        std::optional<vlist> written;                // none: nothing written
        std::optional<vlist> cached_after;           // none: no cached bitmap
    };
    const vlist a{10, 20}, b{10, 30};
    // In the optional columns {} means none and vlist{} an empty list. When a held list is not
    // re-sent, or is re-sent empty, the record carries an empty list and the cached bitmap is gone
    // afterwards. If no list was ever held there is nothing to take away and nothing is written.
    const Case cases[] = {
        {"re-sent as cached", kVlanList, a, a, {}, false, {}, {}, {}, a},
        {"re-sent as cached, the native VLAN programmed", kVlanList, a, a, {KR_PCFG_F_PORT_VLAN}, false, {}, {}, a, a},
        {"re-sent as cached, the mode programmed", kVlanList, a, a, {KR_PCFG_F_PORT_MODE}, false, {}, {}, a, a},
        {"re-sent as cached, reprogram", kVlanList, a, a, {}, true, {}, {}, a, a},
        {"re-sent as cached, the private-VLAN list changed", kVlanList, a, a, {}, false, vlist{100}, vlist{101}, a, a},
        {"re-sent as cached, the private-VLAN list re-sent as cached", kVlanList, a, a, {}, false, vlist{100},
         vlist{100}, {}, a},
        {"re-sent as another list", kVlanList, a, b, {}, false, {}, {}, b, b},
        {"not re-sent over a list: an empty list", kVlanList, a, {}, {}, false, {}, {}, vlist{}, {}},
        {"not re-sent, the mode programmed: an empty list", kVlanList, a, {}, {KR_PCFG_F_PORT_MODE}, false, {}, {},
         vlist{}, {}},
        {"not re-sent, never held", kVlanList, {}, {}, {}, false, {}, {}, {}, {}},
        {"re-sent empty over a list: an empty list", kVlanList, a, vlist{}, {}, false, {}, {}, vlist{}, {}},
        {"private VLANs re-sent as cached", kPvlanList, a, a, {}, false, {}, {}, {}, a},
        {"private VLANs, the VLAN list programmed", kPvlanList, a, a, {KR_PCFG_F_VLAN_LIST}, false, {}, {}, a, a},
        {"private VLANs, the mode programmed", kPvlanList, a, a, {KR_PCFG_F_PORT_MODE}, false, {}, {}, a, a},
        {"private VLANs re-sent as another list", kPvlanList, a, b, {}, false, {}, {}, b, b},
        {"private VLANs not re-sent", kPvlanList, a, {}, {}, false, {}, {}, vlist{}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        intf_cache *n = c.sub == kVlanList ? prepared(c.cached, c.resent, c.pv_cached, c.pv_resent)
                                           : prepared({}, {}, c.cached, c.resent);
        ASSERT_NE(n, nullptr);
        n->reprog = c.reprog ? 1 : 0;
        kr_port_config_t rec;
        kr_pcfg_zero(&rec);
        // The flags are how apply learns that an earlier row wrote to this record; setting them by
        // hand tests one row without running the others.
        for (uint32_t f : c.record_flags) kr_pcfg_set_flag(&rec, f);
        uint8_t changed = 0;
        int rc = c.sub == kVlanList ? kr_vlan_list_apply_cache(n, &rec, &changed)
                                    : kr_pvlan_list_apply_cache(n, &rec, &changed);
        EXPECT_EQ(rc, 0);
        expect_written(rec, changed, c.sub, c.written);
        EXPECT_EQ(held(pair(n, c.sub).cached), c.cached_after);
        EXPECT_EQ(pair(n, c.sub).temp, nullptr) << "the temporary list is freed";
    }
}

// Rows 7 to 9 of the table, in order, on one record: what each programs
// brings the next ones.
TEST_F(VlanLists, ARecordCarriesTheListsWithTheNativeVlanAndThePrivateVlansWithTheVlanList)
{
    struct Case {
        const char *name;
        std::optional<uint16_t> native_resent;   // cached 10
        std::optional<vlist> resent, pv_resent;  // cached {10, 20} and {30}
        bool mode_programmed;
        bool vlan, vlans, pvlans;                // what the record carries
    };
    // Row 7 handles the native VLAN, row 8 the VLAN list and row 9 the private VLANs. A flag
    // carries a write only forward, so with private VLANs {31} re-sent against the cached {30},
    // row 8 must compare those lists itself: it writes {10, 20} before row 9 writes {31}. With
    // VLAN list {10} against {10, 20}, row 8 writes and its flag makes row 9 write the unchanged
    // {30}; row 7 has run by then, so the native VLAN stays out.
    const Case cases[] = {
        {"everything re-sent as cached", 10, vlist{10, 20}, vlist{30}, false, false, false, false},
        {"the mode programmed: all three", 10, vlist{10, 20}, vlist{30}, true, true, true, true},
        {"the native VLAN not re-sent: all three", {}, vlist{10, 20}, vlist{30}, false, true, true, true},
        {"another native VLAN: all three", 11, vlist{10, 20}, vlist{30}, false, true, true, true},
        {"another VLAN list: the private VLANs too", 10, vlist{10}, vlist{30}, false, false, true, true},
        {"other private VLANs: the VLAN list too", 10, vlist{10, 20}, vlist{31}, false, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_delete_intf_cache_node(&s->cache.intf[kVeth]);
        s->state = KR_DOV_STATE_MODINS_END;
        native(s, kVeth, 10);
        list(s, kVeth, kVlanList, {10, 20});
        list(s, kVeth, kPvlanList, {30});
        s->state = KR_DOV_STATE_MODINS_START;
        if (c.native_resent) native(s, kVeth, *c.native_resent);
        bmp4096_t r = vlans({}), p = vlans({});
        for (uint32_t v : *c.resent) bmp4096_set_bit(&r, (int)v);
        for (uint32_t v : *c.pv_resent) bmp4096_set_bit(&p, (int)v);
        // The empty items create the temporary bitmaps; the copies below then fill them with the
        // case's VLANs, which list() cannot take at run time.
        list(s, kVeth, kVlanList, {});
        list(s, kVeth, kPvlanList, {});
        bmp4096_copy(node(s, kVeth)->vlan_list.temp, &r);
        bmp4096_copy(node(s, kVeth)->pvlan_list.temp, &p);

        kr_port_config_t rec;
        kr_pcfg_zero(&rec);
        if (c.mode_programmed) kr_pcfg_set_flag(&rec, KR_PCFG_F_PORT_MODE);
        for (uint32_t row = 7; row <= 9; row++) {
            uint8_t changed = 0;
            EXPECT_EQ(kr_intf_cfg_table[row].apply(node(s, kVeth), &rec, &changed), 0) << "row " << row;
        }
        EXPECT_EQ(kr_pcfg_flag(&rec, KR_PCFG_F_PORT_VLAN) != 0, c.vlan);
        EXPECT_EQ(kr_pcfg_flag(&rec, KR_PCFG_F_VLAN_LIST) != 0, c.vlans);
        EXPECT_EQ(kr_pcfg_flag(&rec, KR_PCFG_F_PVLAN_LIST) != 0, c.pvlans);
        if (c.vlans) {
            EXPECT_EQ(record_vlans(rec, KR_PCFG_VLAN_LIST), *c.resent);
        }
        if (c.pvlans) {
            EXPECT_EQ(record_vlans(rec, KR_PCFG_PVLAN_LIST), *c.pv_resent);
        }
    }
}

// Compares the cached list of the old owner's node with the new owner's. From {10, 20} to {30} the
// record gets {30}; from {10, 20} to no list it gets an empty one; equal lists are written only
// for another reason, such as the flag of an earlier row.
TEST_F(VlanLists, SwitchWritesTheNewOwnersListWhenTheOwnersDifferOrAnEarlierRowWasProgrammed)
{
    dov_info *to = record(2, KR_DOV_STATE_MODINS_END);
    ASSERT_NE(to, nullptr);
    struct Case {
        const char *name;
        uint32_t sub;
        std::optional<vlist> from, to;   // the cached lists
        std::optional<vlist> pv_from, pv_to;
        std::vector<uint32_t> record_flags;
        bool reprog, no_old_node;
        std::optional<vlist> written;
    };
    const vlist a{10, 20}, b{30};
    const Case cases[] = {
        {"alike", kVlanList, a, a, {}, {}, {}, false, false, {}},
        {"both never held", kVlanList, {}, {}, {}, {}, {}, false, false, {}},
        {"another list", kVlanList, a, b, {}, {}, {}, false, false, b},
        {"the new owner holds none: an empty list", kVlanList, a, {}, {}, {}, {}, false, false, vlist{}},
        {"alike, the native VLAN programmed", kVlanList, a, a, {}, {}, {KR_PCFG_F_PORT_VLAN}, false, false, a},
        {"alike, the mode programmed", kVlanList, a, a, {}, {}, {KR_PCFG_F_PORT_MODE}, false, false, a},
        {"alike, the private VLANs differ", kVlanList, a, a, vlist{5}, {}, {}, false, false, a},
        {"alike, reprogram", kVlanList, a, a, {}, {}, {}, true, false, a},
        {"no old node", kVlanList, {}, a, {}, {}, {}, true, true, a},
        {"private VLANs alike", kPvlanList, a, a, {}, {}, {}, false, false, {}},
        {"private VLANs alike, the VLAN list programmed", kPvlanList, a, a, {}, {}, {KR_PCFG_F_VLAN_LIST}, false,
         false, a},
        {"other private VLANs", kPvlanList, a, b, {}, {}, {}, false, false, b},
    };
    auto fill = [&](dov_info *who, uint32_t sub, const std::optional<vlist> &l) {
        if (!l) return;
        bmp4096_t m = vlans({});
        for (uint32_t v : *l) bmp4096_set_bit(&m, (int)v);
        list(who, kVeth, sub, {});
        bmp4096_copy(kr_get_port_vlan_cache_node(node(who, kVeth), sub)->cached, &m);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_delete_intf_cache_node(&s->cache.intf[kVeth]);
        kr_delete_intf_cache_node(&to->cache.intf[kVeth]);
        uint32_t other = c.sub == kVlanList ? kPvlanList : kVlanList;
        // With no item sent after the delete, s has no node for the port and the switch gets a
        // null old node. That case sets reprog as well.
        if (!c.no_old_node) {
            native(s, kVeth, 1);
            fill(s, c.sub, c.from);
            fill(s, other, c.pv_from);
        }
        native(to, kVeth, 1);
        fill(to, c.sub, c.to);
        fill(to, other, c.pv_to);
        node(to, kVeth)->reprog = c.reprog ? 1 : 0;
        kr_port_config_t rec;
        kr_pcfg_zero(&rec);
        for (uint32_t f : c.record_flags) kr_pcfg_set_flag(&rec, f);
        uint8_t changed = 0;
        int rc = c.sub == kVlanList ? kr_vlan_list_switch_cache(node(s, kVeth), node(to, kVeth), &rec, &changed)
                                    : kr_pvlan_list_switch_cache(node(s, kVeth), node(to, kVeth), &rec, &changed);
        EXPECT_EQ(rc, 0);
        expect_written(rec, changed, c.sub, c.written);
        EXPECT_EQ(held(pair(node(to, kVeth), c.sub).cached), c.to) << "the new owner's node is unchanged";
    }
}

// Cleanup ends a replay: with update 1 the temporary list replaces the cached one, with 0 it is
// dropped, and either way it is freed and the processed bit cleared. A commit with nothing re-sent
// leaves a cached bitmap with no VLANs, where apply in the same situation leaves no bitmap at all.
TEST_F(VlanLists, TempCleanupCommitsOrDiscardsTheReplayAndDeleteFreesBoth)
{
    struct Case {
        const char *name;
        std::optional<vlist> cached, resent;
        uint32_t update;
        std::optional<vlist> cached_after;
    };
    const Case cases[] = {
        {"commit", vlist{10}, vlist{20}, 1, vlist{20}},
        {"commit into a list never held", {}, vlist{20}, 1, vlist{20}},
        {"commit without the list re-sent: emptied", vlist{10}, {}, 1, vlist{}},
        {"discard", vlist{10}, vlist{20}, 0, vlist{10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t sub : {kVlanList, kPvlanList}) {
            intf_cache *n = sub == kVlanList ? prepared(c.cached, c.resent) : prepared({}, {}, c.cached, c.resent);
            EXPECT_EQ(kr_intf_cfg_table[sub == kVlanList ? 8 : 9].temp_cleanup(n, c.update), 0);
            EXPECT_EQ(held(pair(n, sub).cached), c.cached_after);
            EXPECT_EQ(pair(n, sub).temp, nullptr);
            EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, (int)sub));
        }
    }
    intf_cache *n = prepared(vlist{10}, vlist{20}, vlist{30}, vlist{40});
    EXPECT_EQ(kr_vlan_list_delete_cache(n), 0);
    EXPECT_EQ(kr_pvlan_list_delete_cache(n), 0);
    for (uint32_t sub : {kVlanList, kPvlanList}) {
        EXPECT_EQ(pair(n, sub).cached, nullptr);
        EXPECT_EQ(pair(n, sub).temp, nullptr);
        EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, (int)sub));
    }
    for (auto *fn : {kr_vlan_list_temp_cleanup_cache, kr_pvlan_list_temp_cleanup_cache}) EXPECT_EQ(fn(nullptr, 1), -1);
    EXPECT_EQ(kr_vlan_list_delete_cache(nullptr), -1);
    EXPECT_EQ(kr_get_port_vlan_cache_node(n, 10), nullptr);
}

// Keeps what the list and the native VLAN have in common: {10, 20, 30} with native 20 becomes
// {20}, and with 40 it becomes empty, because the reduction adds nothing. A native value of 5000
// lies beyond the bitmap's 0 to 4095 and also leaves the list empty.
TEST_F(VlanLists, ReductionKeepsOnlyTheNativeVlan)
{
    struct Case {
        const char *name;
        uint32_t sub;
        uint32_t temp;
        uint16_t native_vlan;
        std::optional<vlist> before;   // the list reduced: none, missing
        std::optional<vlist> after;
    };
    const vlist l{10, 20, 30};
    const Case cases[] = {
        {"the native VLAN in the list", kVlanList, 0, 20, l, vlist{20}},
        {"the native VLAN not in the list", kVlanList, 0, 40, l, vlist{}},
        {"a software bridge domain as native VLAN", kVlanList, 0, 5000, l, vlist{}},
        {"the temporary list", kVlanList, 1, 30, l, vlist{30}},
        {"no list", kVlanList, 0, 20, {}, {}},
        {"private VLANs", kPvlanList, 0, 10, l, vlist{10}},
        {"private VLANs, the temporary list", kPvlanList, 1, 10, l, vlist{10}},
        {"private VLANs, no list", kPvlanList, 1, 10, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_delete_intf_cache_node(&s->cache.intf[kVeth]);
        // The state has to match temp, so that the native VLAN and the list land in the copy,
        // cached or temporary, that the reduction is told to work on.
        s->state = c.temp != 0 ? KR_DOV_STATE_MODINS_START : KR_DOV_STATE_MODINS_END;
        native(s, kVeth, c.native_vlan);
        if (c.before) {
            bmp4096_t m = vlans({});
            for (uint32_t v : *c.before) bmp4096_set_bit(&m, (int)v);
            list(s, kVeth, c.sub, {});
            kr_bmp_cache_t &p = pair(node(s, kVeth), c.sub);
            bmp4096_copy(c.temp != 0 ? p.temp : p.cached, &m);
        }
        intf_cache *n = node(s, kVeth);
        // Sending the items in replay has set these marks; they are cleared so that what is seen
        // below comes from the reduction itself.
        bmp4096_clear_bit(&n->processed, (int)c.sub);
        n->flags = 0;
        clear_records();
        int rc = c.sub == kVlanList ? kr_remove_intf_all_vlans_except_native(n, c.temp)
                                    : kr_remove_intf_all_pvlans_except_native(n, c.temp);
        EXPECT_EQ(rc, 0);
        kr_bmp_cache_t &p = pair(n, c.sub);
        EXPECT_EQ(held(c.temp != 0 ? p.temp : p.cached), c.after);
        bool marked = c.temp != 0 && c.before.has_value();
        EXPECT_EQ((n->flags & KR_INTF_NODE_TOUCHED) != 0, marked);
        EXPECT_EQ(bmp4096_is_bit_set(&n->processed, (int)c.sub) != 0, marked);
        // Only the VLAN list's reduction logs a missing bitmap; the private-VLAN one passes over
        // it silently, as it does for a null node below, although both answer -1 there.
        if (!c.before) {
            EXPECT_EQ(logged("vlan bmp NULL"), c.sub == kVlanList);
        }
    }
    clear_records();
    EXPECT_EQ(kr_remove_intf_all_vlans_except_native(nullptr, 0), -1);
    EXPECT_TRUE(logged("NULL Args"));
    clear_records();
    EXPECT_EQ(kr_remove_intf_all_pvlans_except_native(nullptr, 0), -1);
    EXPECT_FALSE(logged("NULL Args"));
}

// Blocks of the supervisor-record heap held until the heap gives no more.
struct heap_filler {
    std::vector<void *> blocks;
    heap_filler() { fill(); }
    // Again after the heap got blocks back.
    void fill()
    {
        // Going from large to small blocks lets the small sizes use up what the large ones leave
        // over, until not even 16 bytes can be had.
        for (uint32_t size : {65536u, 4096u, 256u, 16u})
            while (void *b = kr_heap_alloc(kr_dov_info_heap, size)) blocks.push_back(b);
    }
    ~heap_filler()
    {
        for (void *b : blocks) kr_heap_free(kr_dov_info_heap, b);
    }
};

// With no cached list held before, apply has to allocate the cached bitmap; on a full heap it
// answers 2 and still frees the temporary one. A live item for a list without a bitmap is refused
// with KR_CACHE_REFUSED. The node itself survives both, and takes the same item once the heap has
// room.
TEST_F(VlanLists, AHeapWithoutRoomForABitmapLosesTheItemOrTheRecordNotTheNode)
{
    intf_cache *n = prepared({}, vlist{10, 20});
    ASSERT_NE(n, nullptr);
    {
        heap_filler full;
        ASSERT_FALSE(full.blocks.empty());
        // The cached copy of the re-sent list cannot be made: no record for the port.
        kr_port_config_t rec;
        kr_pcfg_zero(&rec);
        uint8_t changed = 0;
        EXPECT_EQ(kr_vlan_list_apply_cache(n, &rec, &changed), 2);
        EXPECT_TRUE(logged("Could not allocate Port VLAN bitmap(cached)"));
        EXPECT_EQ(n->vlan_list.cached, nullptr);
        EXPECT_EQ(n->vlan_list.temp, nullptr);
        // An item with no list to hold it is refused, and said so.
        full.fill();   // apply gave the temporary list back
        s->state = KR_DOV_STATE_MODINS_END;
        clear_records();
        EXPECT_EQ(list(s, kVeth, kPvlanList, {30}), KR_CACHE_REFUSED);
        EXPECT_TRUE(logged("Could not allocate port pvlan bitmap (cached) for ltl 60"));
        EXPECT_EQ(n->pvlan_list.cached, nullptr);
    }
    // The filler went out of scope and gave its blocks back, so the item refused above now
    // succeeds on the same node.
    EXPECT_EQ(list(s, kVeth, kPvlanList, {30}), 0);
    EXPECT_EQ(held(n->pvlan_list.cached), (vlist{30}));
}

}  // namespace
