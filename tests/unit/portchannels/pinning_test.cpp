// Sub-group pinning of virtual ports: the least-loaded and special-port
// choice, the counters one move changes, the supervisor's preferences, and a
// property: after any sequence of pins, unpins and re-pins the counters of
// every sub-group equal a recount of the pinned ports by kind.
#include <random>

#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;

// Static storage only serves to run the registration before the tests start. GoogleTest owns the
// object from then on.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

// One sub-group's state for a case.
struct Sg {
    // The zero defaults let a case name only the counters it is about. Designated initializers
    // must follow this order, so a field moved here breaks the cases below.
    uint32_t ports = 0, pinned = 0, vmotion = 0, l2lisp = 0, l3vns = 0, special = 0, inactive = 0;
};

// Writes the counters directly, with no ports behind them, so a test can start from loads that
// would be tedious to build. It covers all 32 sub-groups, and those not listed become 0, so
// nothing is left over from the case before.
void load(kr_portchannel_entry_t *pce, const std::vector<Sg> &sgs)
{
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        Sg s = sg < sgs.size() ? sgs[sg] : Sg{};
        pce->num_ports[sg] = s.ports;
        pce->num_pinned[sg] = s.pinned;
        pce->num_vmotion[sg] = s.vmotion;
        pce->num_l2lisp[sg] = s.l2lisp;
        pce->num_l3vnservice[sg] = s.l3vns;
        pce->num_special[sg] = s.special;
        pce->sg_inactive[sg] = s.inactive;
    }
}

class Pinning : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before the channel and the port are built on top of it.
        if (HasFatalFailure()) return;
        pce_ = make_channel(0, {});
        port_ = make_port(50);
        port_->native_vlan = 10;
        // The port uses the channel but is not pinned yet. Each test decides how it gets its
        // sub-group.
        port_->pc_ltl_used = 561;
    }
    kr_portchannel_entry_t *pce_ = nullptr;
    kr_port_entry_t *port_ = nullptr;
};

TEST_F(Pinning, LeastLoadedAndSpecialPortChoice)
{
    struct Case {
        const char *name;
        std::vector<Sg> sgs;
        uint32_t vmotion, l2lisp, l3vns;   // the port's flags
        int rc;
        uint32_t chosen;                   // 32: left unpinned
    };
    // Plain ports go by num_pinned, flagged ports by num_special first and then by their own kind.
    // With special counts 4 and 1 the second sub-group wins although it has more vMotion ports.
    // With both flags and equal special counts, min(1, 5) = 1 beats min(4, 2) = 2, so sub-group 0
    // is taken.
    const Case cases[] = {
        {"equal load: the lower sub-group", {{.ports = 1}, {.ports = 1}}, 0, 0, 0, 0, 0},
        {"3 pinned to 0, 2 to 1", {{.ports = 1, .pinned = 3}, {.ports = 2, .pinned = 2}}, 0, 0, 0, 0, 1},
        {"sub-groups without members are skipped", {{}, {.ports = 1, .pinned = 9}, {}}, 0, 0, 0, 0, 1},
        {"an inactive sub-group is never chosen", {{.ports = 1, .inactive = 1}, {.ports = 1, .pinned = 5}}, 0, 0, 0,
         0, 1},
        {"the only sub-group with members inactive: none", {{.ports = 2, .inactive = 1}}, 0, 0, 0, -1, NONE},
        {"no sub-group with members: none", {}, 0, 0, 0, -1, NONE},
        {"vMotion: the lower special count wins over the vMotion count",
         {{.ports = 1, .pinned = 4, .vmotion = 1, .special = 4}, {.ports = 1, .pinned = 2, .vmotion = 2, .special = 1}},
         1, 0, 0, 0, 1},
        {"vMotion: fewer vMotion ports with equal special counts",
         {{.ports = 1, .vmotion = 3, .special = 3}, {.ports = 1, .pinned = 7, .vmotion = 1, .special = 3}}, 1, 0, 0, 0,
         1},
        {"two flags count by the lower of their counters",
         {{.ports = 1, .vmotion = 1, .l2lisp = 5, .special = 5}, {.ports = 1, .vmotion = 4, .l2lisp = 2, .special = 5}},
         1, 1, 0, 0, 0},
        {"a plain port ignores the special counters",
         {{.ports = 1, .pinned = 2, .special = 0}, {.ports = 1, .pinned = 1, .special = 9}}, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(pce_, c.sgs);
        // The field is reset directly rather than through an unpin, which would count down the
        // loads just written.
        port_->pinned_sub_grp_id = NONE;
        port_->vmotion_if = c.vmotion;
        port_->l2lisp_if = c.l2lisp;
        port_->l3_vnservice_if = c.l3vns;
        EXPECT_EQ(kr_get_avail_sgid_and_update(561, port_), c.rc);
        EXPECT_EQ(port_->pinned_sub_grp_id, c.chosen);
        if (c.chosen != NONE) {
            // The chosen sub-group must have grown by exactly one, for example from 2 to 3 in the
            // second case.
            EXPECT_EQ(pce_->num_pinned[c.chosen], (c.chosen < c.sgs.size() ? c.sgs[c.chosen].pinned : 0) + 1);
        }
    }
    // A port that uses no channel is left alone with 0; a missing one is refused.
    port_->pc_ltl_used = 0;
    port_->pinned_sub_grp_id = NONE;
    load(pce_, {{.ports = 1}});
    EXPECT_EQ(kr_get_avail_sgid_and_update(561, port_), 0);
    EXPECT_EQ(port_->pinned_sub_grp_id, NONE);
    EXPECT_EQ(kr_get_avail_sgid_and_update(561, nullptr), -1);
}

TEST_F(Pinning, AllSubGroupsFullStillPins)
{
    // Both sub-groups are at or above the limit of 512. The limit only causes a message, which
    // gives the lowest load; the port still goes to the less loaded sub-group 0.
    load(pce_, {{.ports = 1, .pinned = 512}, {.ports = 1, .pinned = 600}});
    EXPECT_EQ(kr_get_avail_sgid_and_update(561, port_), 0);
    EXPECT_EQ(port_->pinned_sub_grp_id, 0u);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_MAX_SG_PIN_LIMIT pc_ltl 561: NumVethsPinned 512 for all SGs"), 1);
}

TEST_F(Pinning, OneMoveChangesBothSubGroupsByKind)
{
    load(pce_, {{}, {}, {.ports = 1, .pinned = 3, .vmotion = 2, .l2lisp = 1, .l3vns = 4, .special = 3},
                {}, {}, {.ports = 1, .pinned = 1, .l3vns = 1, .special = 1}});
    port_->vmotion_if = 1;
    port_->l2lisp_if = 1;
    // Set directly, because the counters loaded for sub-group 2 are taken to include this port
    // already.
    port_->pinned_sub_grp_id = 2;
    ASSERT_EQ(kr_update_pinned_sub_group_id(port_, 5, 1), 0);
    EXPECT_EQ(port_->pinned_sub_grp_id, 5u);
    struct Want {
        uint32_t sg, pinned, vmotion, l2lisp, l3vns, special;
    };
    // In sub-group 2 the pinned count goes from 3 to 2, vMotion 2 to 1, L2 LISP 1 to 0 and special
    // 3 to 2; sub-group 5 gains one of each. The special count moves by one although the port has
    // two flags, and num_l3vnservice stays because that flag is not set.
    for (const Want &w : {Want{2, 2, 1, 0, 4, 2}, Want{5, 2, 1, 1, 1, 2}}) {
        SCOPED_TRACE(w.sg);
        EXPECT_EQ(pce_->num_pinned[w.sg], w.pinned);
        EXPECT_EQ(pce_->num_vmotion[w.sg], w.vmotion);
        EXPECT_EQ(pce_->num_l2lisp[w.sg], w.l2lisp);
        EXPECT_EQ(pce_->num_l3vnservice[w.sg], w.l3vns);
        EXPECT_EQ(pce_->num_special[w.sg], w.special);
    }
    // The same sub-group again changes nothing.
    ASSERT_EQ(kr_update_pinned_sub_group_id(port_, 5, 1), 0);
    EXPECT_EQ(pce_->num_pinned[5], 2u);

    // A counter already at 0 stays there and says so.
    pce_->num_vmotion[5] = 0;
    ASSERT_EQ(kr_update_pinned_sub_group_id(port_, NONE, 1), 0);
    EXPECT_EQ(pce_->num_vmotion[5], 0u);
    EXPECT_EQ(pce_->num_pinned[5], 1u);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_INV_SG_DATA num_vmotion 0"), 1);

    // Refusals leave the port as it is.
    port_->pinned_sub_grp_id = 2;
    kr_debug_print_krporttable |= KR_PORT_LVL_TRACE;
    // 32 is the value for no sub-group, so 33 is the first one out of range.
    EXPECT_EQ(kr_update_pinned_sub_group_id(port_, 33, 1), -1);
    EXPECT_EQ(kr_update_pinned_sub_group_id(nullptr, 3, 1), -1);
    // Even an unpin is refused once the port names no channel. A port must therefore be unpinned
    // before its pc_ltl_used is cleared or changed, or its old counters keep it.
    port_->pc_ltl_used = 0;
    EXPECT_EQ(kr_update_pinned_sub_group_id(port_, NONE, 1), -1);
    EXPECT_EQ(port_->pinned_sub_grp_id, 2u);
    EXPECT_EQ(dp_test::log_count("ltl 50 has invalid pc_ltl_used 0 old_sgid 2 new_sgid 32"), 1);
    port_->pc_ltl_used = 562;   // no such channel
    EXPECT_EQ(kr_update_pinned_sub_group_id(port_, 3, 1), -1);
    EXPECT_EQ(pce_->num_pinned[2], 2u);
}

TEST_F(Pinning, ControlPortCarriesTheDesignatedSubGroupWhenActive)
{
    load(pce_, {{.ports = 1}, {.ports = 1}, {.ports = 1, .inactive = 1}});
    // Port 10 is the control port. Pinning it pulls the channel's designated sub-group along,
    // first from 0 to 1.
    kr_port_entry_t *ctl = make_port(10);
    ctl->pc_ltl_used = 561;
    pce_->bcast_sgid = 0;
    ASSERT_EQ(kr_update_pinned_sub_group_id(ctl, 1, 1), 0);
    EXPECT_EQ(pce_->bcast_sgid, 1u);
    // The pin itself succeeds although sub-group 2 is inactive; only the designated one stays
    // behind.
    ASSERT_EQ(kr_update_pinned_sub_group_id(ctl, 2, 1), 0);
    EXPECT_EQ(pce_->bcast_sgid, 1u) << "an inactive sub-group is not designated";
    // Another port moves nothing.
    ASSERT_EQ(kr_update_pinned_sub_group_id(port_, 0, 1), 0);
    EXPECT_EQ(pce_->bcast_sgid, 1u);
}

TEST_F(Pinning, MoveIsAnnouncedThroughTheNewSubGroup)
{
    load(pce_, {{.ports = 1}, {.ports = 1}});
    // Recording has to start before the pin, since the query is sent from within it.
    watch_queries();
    ASSERT_EQ(kr_get_avail_sgid_and_update(561, port_), 0);
    // The access port: announced once (the frames are the MAC-move tests'), a
    // query on its VLAN, a series.
    EXPECT_EQ(queries(), std::vector<std::string>{"10 50"});
    EXPECT_EQ(series(50), kr_mac_move_max_count);
    // The caller's lock held: no announcement; unpinning announces nothing.
    for (uint32_t sg : {1u, NONE}) {
        // Ends the series left from the step before, so that a 0 afterwards means no new one was
        // started.
        kr_port_mac_move_cancel(50);
        // The last argument is 0 for the move to sub-group 1, which stands for the caller holding
        // the lock, and 1 for the unpin. Each silent case thus has its own reason.
        ASSERT_EQ(kr_update_pinned_sub_group_id(port_, sg, sg == NONE ? 1 : 0), 0);
        EXPECT_TRUE(queries().empty());
        EXPECT_EQ(series(50), 0u);
    }
}

// ---- Preferences ---------------------------------------------------------------------------------------

TEST_F(Pinning, PreferenceListPinsToTheFirstUsable)
{
    // Sub-group 0 has a member, 1 has none, 2 is inactive and 3 has two. Only 0 and 3 are usable.
    load(pce_, {{.ports = 1}, {}, {.ports = 1, .inactive = 1}, {.ports = 2}});
    auto list = [](std::vector<uint32_t> first) {
        std::vector<uint8_t> b(KR_PINNED_SGIDS_SIZE);
        // The list always has 32 slots, with NONE behind the given ones.
        for (uint32_t i = 0; i < 32; i++) kr_put_le32(&b[4 * i], i < first.size() ? first[i] : NONE);
        return b;
    };
    struct Case {
        const char *name;
        std::vector<uint32_t> slots;
        uint32_t size;
        uint8_t split_action;
        int rc;
        uint32_t pinned;   // after
    };
    // For {1, 2, 3, 0} the walk passes 1 (no members) and 2 (inactive) and takes 3, although 0
    // would do as well: the order of the list decides, not the load. In the last case the only
    // usable entry sits in slot 8, so the pinning stays at 7.
    const Case cases[] = {
        {"skips no members and inactive", {1, 2, 3, 0}, 128, 2, 0, 3},
        {"inactive preferred is no effective sub-group, even with split action 1", {2, 0}, 128, 1, 0, 0},
        {"nothing usable: the pinning stays", {1, 2}, 128, 2, 0, 7},
        {"a size of 64 is refused", {3}, 64, 2, 2, 7},
        {"slot 3 above 32 is refused", {3, NONE, NONE, 40}, 128, 2, 2, 7},
        {"slot 8 is never read", {NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0}, 128, 2, 0, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        port_->pinned_sub_grp_id = 7;   // counted nowhere: the channel has no sub-group 7
        // 31 marks the stored preferences as untouched, so a refused call that had stored anything
        // in slot 0 would show.
        for (uint32_t &s : port_->pinned_sgids_dov) s = 31;
        kr_split_action = c.split_action;
        std::vector<uint8_t> b = list(c.slots);
        uint32_t size = c.size;
        EXPECT_EQ(kr_set_port_pinned_sgids_dov(50, b.data(), &size), c.rc);
        EXPECT_EQ(port_->pinned_sub_grp_id, c.pinned);
        EXPECT_EQ(port_->pinned_sgids_dov[0], c.rc == 0 ? kr_get_le32(b.data()) : 31u) << "stored whole or not at all";
    }
    uint32_t size = 128;
    EXPECT_EQ(kr_set_port_pinned_sgids_dov(50, nullptr, &size), 2);
    std::vector<uint8_t> b = list({0});
    EXPECT_EQ(kr_set_port_pinned_sgids_dov(51, b.data(), &size), 4);
    // A short call carries fewer slots and is read no further.
    size = 8;
    EXPECT_EQ(kr_set_port_pinned_sgids_dov(50, b.data(), &size), 2);

    // Read back.
    std::vector<uint8_t> out(KR_PINNED_SGIDS_SIZE, 0xAA);
    size = 128;
    ASSERT_EQ(kr_get_port_pinned_sgids_dov(50, out.data(), &size), 0);
    EXPECT_EQ(size, 128u);
    EXPECT_EQ(kr_get_le32(&out[0]), port_->pinned_sgids_dov[0]);
    EXPECT_EQ(kr_get_le32(&out[124]), port_->pinned_sgids_dov[31]);
    size = 64;
    EXPECT_EQ(kr_get_port_pinned_sgids_dov(50, out.data(), &size), 2) << "no room";
    EXPECT_EQ(kr_get_port_pinned_sgids_dov(51, out.data(), &size), 4);
}

TEST_F(Pinning, SplitActionDecidesWhetherAnInactivePreferenceCounts)
{
    load(pce_, {{.ports = 1}, {.ports = 1, .inactive = 1}});
    // The one preference points at a sub-group that has a member but is inactive, so the split
    // action alone decides the outcome.
    port_->pinned_sgids_dov[0] = 1;
    for (uint8_t action : {1, 2}) {
        SCOPED_TRACE(action);
        kr_split_action = action;
        // 99 is neither a sub-group nor NONE. Finding NONE after the failure shows that the output
        // is written in that case too.
        uint32_t out = 99;
        EXPECT_EQ(kr_get_avail_pinned_dov_sgid(port_, pce_, &out), action == 1 ? 0 : -1);
        EXPECT_EQ(out, action == 1 ? 1u : NONE);
    }
    EXPECT_EQ(kr_get_avail_pinned_dov_sgid(port_, nullptr, nullptr), -1);
}

TEST_F(Pinning, SingleValuePreference)
{
    load(pce_, {{.ports = 1}, {.ports = 1}, {}});
    struct Case {
        const char *name;
        uint32_t value;
        int rc;
        uint32_t pinned, slot0;
    };
    // The cases build on each other and their order matters. The first pins the port to 1, where
    // it stays, and the refused 33 leaves the 2 stored by the case before it.
    const Case cases[] = {
        {"pins to an active sub-group with members", 1, 0, 1, 1},
        {"32 keeps the port where it is", NONE, 0, 1, NONE},
        {"a sub-group without members is stored only", 2, 0, 1, 2},
        {"above 32 is refused", 33, 2, 1, 2},
    };
    port_->pinned_sub_grp_id = NONE;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set_u32(kr_set_port_pinned_sub_grp_id, 50, c.value), c.rc);
        EXPECT_EQ(port_->pinned_sub_grp_id, c.pinned);
        EXPECT_EQ(port_->pinned_sgids_dov[0], c.slot0);
    }
    EXPECT_EQ(kr_set_port_pinned_sub_grp_id(50, nullptr), 2);
    EXPECT_EQ(set_u32(kr_set_port_pinned_sub_grp_id, 52, 0), 4);
    // Reading back gives the sub-group the port is pinned to, 1, and not the stored preference,
    // which is 2 by now.
    EXPECT_EQ(get_u32(kr_get_port_pinned_sub_grp_id, 50), std::make_pair(0, 1u));
}

TEST_F(Pinning, AgentCleanupDropsPreferencesAndUplinkPinning)
{
    load(pce_, {{.ports = 1}});
    port_->pinned_sgids_dov[3] = 0;
    port_->pinned_sub_grp_id = NONE;
    // Pinned through the call, so that the channel's counter and the port agree before the
    // clean-up.
    ASSERT_EQ(kr_update_pinned_sub_group_id(port_, 0, 1), 0);
    kr_port_entry_t *other = make_port(51);
    // Its iSCSI pinning is switched off (shown in the iSCSI tests, whose ports have host names).
    other->cp_info.veth_pinning = 1;
    // The walk visits ports with a host device and channels.
    static uint32_t device = 1;
    port_->platform_device = &device;
    other->platform_device = &device;
    EXPECT_EQ(kr_port_agent_cleanup(0, nullptr), 0);
    EXPECT_EQ(port_->pinned_sgids_dov[0], NONE);
    EXPECT_EQ(port_->pinned_sgids_dov[3], 0u) << "only slot 0 is reset";
    EXPECT_EQ(port_->pinned_sub_grp_id, 0u) << "the port keeps its sub-group";
    EXPECT_EQ(kr_set_port_repin_veth_to_phys_pinning(561, nullptr), 0);
    port_->platform_device = nullptr;
    other->platform_device = nullptr;
}

TEST_F(Pinning, ClearPinnedSgid)
{
    load(pce_, {{.ports = 1}});
    ASSERT_EQ(kr_update_pinned_sub_group_id(port_, 0, 1), 0);
    EXPECT_EQ(kr_clear_pinned_sgid(50), 0);
    EXPECT_EQ(port_->pinned_sub_grp_id, NONE);
    EXPECT_EQ(pce_->num_pinned[0], 0u);
    EXPECT_EQ(kr_clear_pinned_sgid(52), 4);
    EXPECT_EQ(kr_clear_pinned_sgid(569), 4);
    // The unpin is refused for a port without a channel, as shown above, yet the clear still
    // answers 0.
    port_->pc_ltl_used = 0;
    EXPECT_EQ(kr_clear_pinned_sgid(50), 0) << "whatever the unpin answered";
}

// ---- The counters against a recount ---------------------------------------------------------------------

class PinningProperty : public DataPath {};

// Every sub-group of every channel counts exactly the ports pinned to it, by kind.
::testing::AssertionResult counters_match_recount()
{
    // Only the first two channels are looked at, the ones the property test builds.
    for (uint32_t i = 0; i < 2; i++) {
        const kr_portchannel_entry_t &pce = kr_portchannel_table[i];
        for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
            uint32_t pinned = 0, vm = 0, l2 = 0, l3 = 0, special = 0;
            for (uint32_t ltl = 1; ltl <= KR_LTL_VIRT_LAST; ltl++) {
                const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
                // A port belongs to a counter only if it names this channel and this sub-group.
                // The scan covers the control port as well as the virtual ports.
                if (e == nullptr || e->pc_ltl_used != KR_LTL_PC_FIRST + i || e->pinned_sub_grp_id != sg) continue;
                pinned++;
                vm += e->vmotion_if != 0;
                l2 += e->l2lisp_if != 0;
                l3 += e->l3_vnservice_if != 0;
                // Counted once per port however many flags it has: a port with vMotion and L2 LISP
                // adds 1 to each of those two and 1 here.
                special += (e->vmotion_if | e->l2lisp_if | e->l3_vnservice_if) != 0;
            }
            if (pce.num_pinned[sg] != pinned || pce.num_vmotion[sg] != vm || pce.num_l2lisp[sg] != l2 ||
                pce.num_l3vnservice[sg] != l3 || pce.num_special[sg] != special)
                return ::testing::AssertionFailure()
                       << "channel " << i << " sub-group " << sg << ": counted " << pce.num_pinned[sg] << "/"
                       << pce.num_vmotion[sg] << "/" << pce.num_l2lisp[sg] << "/" << pce.num_l3vnservice[sg] << "/"
                       << pce.num_special[sg] << ", recount " << pinned << "/" << vm << "/" << l2 << "/" << l3 << "/"
                       << special;
        }
    }
    // No port is pinned without a channel.
    for (uint32_t ltl = 1; ltl <= KR_LTL_VIRT_LAST; ltl++) {
        // The loop above skips ports that name no channel, so one still holding a sub-group would
        // go unseen without this second pass.
        const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e != nullptr && e->pinned_sub_grp_id != NONE && !kr_ltl_is_pc(e->pc_ltl_used))
            return ::testing::AssertionFailure() << "ltl " << ltl << " pinned without a channel";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PinningProperty, CountersEqualARecountAfterAnySequence)
{
    // The seed is fixed and the generator's output is defined by the standard. Taking the
    // remainder, rather than a library distribution whose results may differ, makes a failing step
    // come back in each run.
    std::mt19937 rng(3115);
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    // Two trunk channels forwarding VLANs 10 and 20, with members in sub-groups 0 to 3.
    const uint32_t hwbd10 = make_vlan_bd(10), hwbd20 = make_vlan_bd(20);
    for (uint32_t i = 0; i < 2; i++) {
        // One member per sub-group: 17 to 20 for channel 0 and 21 to 24 for channel 1.
        make_channel(i, {{17 + 4 * i}, {18 + 4 * i}, {19 + 4 * i}, {20 + 4 * i}});
        for (uint16_t v : {10, 20}) kr_set_trunk_cbl_state(KR_LTL_PC_FIRST + i, v, 1);
    }
    // Access virtual ports of both VLANs with random flags, members of their
    // VLAN's domain; the control port 10 too.
    std::vector<uint32_t> ports;
    for (uint32_t ltl = 49; ltl < 73; ltl++) {
        kr_port_entry_t *e = make_port(ltl);
        uint16_t vlan = ltl % 2 == 0 ? 10 : 20;
        e->native_vlan = vlan;
        e->cbl_state = 1;
        // The flags are drawn once, before any pinning, and then stay. An unpin counts down by the
        // flags the port has at that time, so a flag changed while pinned would leave the counters
        // off.
        e->vmotion_if = pick(4) == 0;
        e->l2lisp_if = pick(5) == 0;
        e->l3_vnservice_if = pick(6) == 0;
        set_u32(kr_add_bd_port, vlan == 10 ? hwbd10 : hwbd20, ltl);
        ports.push_back(ltl);
    }
    make_port(10)->native_vlan = 10;
    ports.push_back(10);

    // Return codes are ignored on purpose. Many steps are refused, for example on a port that uses
    // no channel yet, and a refusal must leave the counters right as well.
    for (int step = 0; step < 3000; step++) {
        kr_port_entry_t *e = entry(ports[pick((uint32_t)ports.size())]);
        uint32_t index = pick(2);
        const uint32_t pc_ltl = KR_LTL_PC_FIRST + index;
        std::string what;
        switch (pick(12)) {
        case 0:
            what = "pin";
            // The draw runs from 0 to 32, so now and then this pin is an unpin.
            kr_update_pinned_sub_group_id(e, pick(33), 1);
            break;
        case 1:
            what = "unpin";
            kr_update_pinned_sub_group_id(e, NONE, 1);
            break;
        case 2:
            // As the egress stage moves a port to another channel.
            what = "use another channel";
            // Unpinned first, while pc_ltl_used still names the old channel. The other way round,
            // the count would be taken from the new channel and the old one would keep the port.
            if (e->pc_ltl_used != pc_ltl && kr_ltl_is_pc(e->pc_ltl_used)) kr_update_pinned_sub_group_id(e, NONE, 1);
            e->pc_ltl_used = pc_ltl;
            break;
        case 3:
            what = "least loaded";
            kr_get_avail_sgid_and_update(e->pc_ltl_used, e);
            break;
        case 4:
            what = "re-pin lost sub-groups";
            kr_repin_virtual_ports(index, nullptr);
            break;
        case 5:
            what = "spread";
            kr_repin_veths_equally_across_sgs(index);
            break;
        case 6:
            what = "pin unpinned";
            kr_pin_unpinned_virtual_ports(index);
            break;
        case 7: {
            what = "member count";
            uint8_t rec[KR_PC_NUM_PORTS_SIZE];
            // Sub-group 0 to 3 with 0, 1 or 2 members, so sub-groups keep emptying and filling
            // again.
            kr_put_le32(rec, pick(4));
            kr_put_le32(rec + 4, pick(3));
            kr_set_num_ports_in_pc(index, rec);
            break;
        }
        case 8:
            what = "inactive flag";
            // Written straight into the table, so ports already pinned there stay and must still
            // be counted.
            kr_portchannel_table[index].sg_inactive[pick(4)] = pick(2);
            break;
        case 9:
            what = "preference";
            // One draw in five clears the preference. Otherwise it is 0 to 4, and sub-group 4
            // never has members here, so that value is only stored.
            set_u32(kr_set_port_pinned_sub_grp_id, e->ltl, pick(5) == 0 ? NONE : pick(5));
            break;
        case 10:
            what = pick(2) ? "cleanup" : "VLAN stops";
            // Branching on the label instead of drawing again keeps the name in a failure message
            // true to what ran.
            if (what == "cleanup")
                set_u32(kr_cleanup_pinning_for_pc, 0, pc_ltl);
            else
                kr_reset_pinning_for_access_virtual_ports(pick(2) ? 10 : 20, index);
            break;
        default:
            what = "split action";
            // 1 or 2, the two settings that differ in whether an inactive preference counts.
            kr_split_action = (uint8_t)(1 + pick(2));
            break;
        }
        // Checked after each step rather than at the end, so a failure names the operation that
        // caused the mismatch.
        ASSERT_TRUE(counters_match_recount()) << "step " << step << " (" << what << ", ltl " << e->ltl << ")";
    }
    // The sequence did pin: some ports end pinned.
    uint32_t pinned = 0;
    // Counters of 0 would also match a recount if nothing had ever been pinned. This rules out
    // such an empty pass.
    for (uint32_t ltl : ports) pinned += entry(ltl)->pinned_sub_grp_id != NONE;
    EXPECT_GT(pinned, 0u);
}

}  // namespace
