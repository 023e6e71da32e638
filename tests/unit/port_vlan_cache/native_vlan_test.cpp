// The access and native VLAN item against the real data path: the change
// test with real segment bridge domains, update by sender and phase, the
// apply and switch decisions, and the clean-ups.
#include <optional>

#include "kr_bytes.h"
#include "krport_items.h"
#include "pv_env.h"

namespace {

using namespace pv_test;

constexpr uint32_t kVeth = 60, kNoPort = 555;
// Both numbers lie above the 12-bit VLAN range, which is what marks a value of this item as a
// software bridge domain instead of a VLAN.
constexpr uint16_t kSwbdA = 5000, kSwbdB = 5001;
constexpr uint32_t kSegA = 7000, kSegB = 7001;

class NativeVlan : public PortVlan {
protected:
    void SetUp() override
    {
        PortVlan::SetUp();
        make_port(kVeth);
        make_segment_bd(kSwbdA, kSegA);
        make_segment_bd(kSwbdB, kSegB);
        join_segment(kVeth, kSwbdA);   // the port carries segment A
        int st = 0;
        // Confirms that the data path refuses this LTL, since the unknown-port case below relies
        // on it.
        get32(670, kNoPort, &st);
        ASSERT_NE(st, 0) << "LTL " << kNoPort << " is no port";
        // Drops the calls made by the setup, so that ops() lists only what a test causes.
        clear_records();
    }

    // A node of 'ltl' whose cached native VLAN is 'cached' and, when given,
    // whose replay re-sent 'resent'.
    intf_cache *prepared(dov_info *s, uint32_t ltl, uint16_t cached, std::optional<uint16_t> resent)
    {
        // Starts from no node, so nothing of the previous case is left, neither flags nor
        // processed bits nor a temporary value.
        kr_delete_intf_cache_node(&s->cache.intf[ltl]);
        s->state = KR_DOV_STATE_MODINS_END;
        EXPECT_EQ(native(s, ltl, cached), 0);
        // From here on a sent value goes to the temporary field and the cached one stays. The
        // record is left in this state for the caller.
        s->state = KR_DOV_STATE_MODINS_START;
        if (resent) {
            EXPECT_EQ(native(s, ltl, *resent), 1);
        }
        clear_records();
        return node(s, ltl);
    }
};

// Two different numbers are a change without further questions. An equal software bridge domain
// may have got another segment since the port was programmed, so the port's segment (670) is
// compared with that of the domain, found through its hardware bridge domain (623) and that one's
// record (48). A lookup that fails ends the chain and counts as a change.
TEST_F(NativeVlan, ChangeTestAsksTheDataPathOnlyForOneSoftwareBridgeDomainComparedWithItself)
{
    // The hardware bridge domain of A, for the case whose record cannot be read.
    struct Case {
        const char *name;
        uint16_t old_vlan, new_vlan;
        uint32_t ltl;
        uint32_t failing_op;
        int changed;
        // The exact sequence of operations expected, which also shows where a failed lookup stops.
        std::vector<uint32_t> ops;
        const char *message;
    };
    const Case cases[] = {
        {"one VLAN", 10, 10, kVeth, 0, 0, {}, nullptr},
        {"another VLAN", 10, 20, kVeth, 0, 1, {}, nullptr},
        {"a VLAN to a domain", 10, kSwbdA, kVeth, 0, 1, {}, nullptr},
        {"a domain to a VLAN", kSwbdA, 10, kVeth, 0, 1, {}, nullptr},
        {"another domain", kSwbdA, kSwbdB, kVeth, 0, 1, {}, nullptr},
        {"the domain whose segment the port carries", kSwbdA, kSwbdA, kVeth, 0, 0, {670, 623, 48}, nullptr},
        {"a domain of another segment than the port's", kSwbdB, kSwbdB, kVeth, 0, 1, {670, 623, 48}, nullptr},
        {"a port the data path does not know", kSwbdA, kSwbdA, kNoPort, 0, 1, {670},
         "DPADOV_SEGID_ERR kr_is_interface_vlan_changed: Get port_segid failed for LTL 555"},
        {"a domain without bridge domain", 5999, 5999, kVeth, 0, 1, {670, 623},
         "DPADOV_SWBD_HWBD kr_is_interface_vlan_changed: Get hwbd failed for swbd 5999"},
        {"a bridge domain that cannot be read", kSwbdA, kSwbdA, kVeth, 48, 1, {670, 623, 48},
         "DPADOV_BD_ERR kr_is_interface_vlan_changed: Get BD info failed for hwbd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_records();
        failing().clear();
        // Set after the clearing above, so a refusal applies to its own case only.
        if (c.failing_op != 0) failing().insert(c.failing_op);
        EXPECT_EQ(kr_is_interface_vlan_changed(c.old_vlan, c.new_vlan, c.ltl), c.changed);
        EXPECT_EQ(ops(), c.ops);
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message));
        }
    }
    // The same domain carries a new segment now, while the port keeps the one
    // it was programmed with.
    failing().clear();
    // The number 5000 stays while its segment goes from 7000 to 7100. The port still carries 7000,
    // so comparing the domain with itself reports a change until the port joins again.
    destroy_segment_bd(kSwbdA);
    make_segment_bd(kSwbdA, 7100);
    EXPECT_EQ(kr_is_interface_vlan_changed(kSwbdA, kSwbdA, kVeth), 1);
    join_segment(kVeth, kSwbdA);
    EXPECT_EQ(kr_is_interface_vlan_changed(kSwbdA, kSwbdA, kVeth), 0);
}

TEST_F(NativeVlan, UpdateStoresBySenderAndPhase)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    dov_info *other = record(2, KR_DOV_STATE_MODINS_END);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(other, nullptr);
    // Makes the first record the configuration owner; the second one then stands for a supervisor
    // that may not configure.
    memcpy(kr_rix_rt_info.cfg_owner_mac, s->mac, 6);

    // The owner outside a replay: cached, programmed by the caller now.
    EXPECT_EQ(native(s, kVeth, 10), 0);
    EXPECT_EQ(node(s, kVeth)->native_vlan, 10);
    EXPECT_EQ(node(s, kVeth)->flags, 0);
    EXPECT_FALSE(bmp4096_is_bit_set(&node(s, kVeth)->processed, 10));
    // A supervisor that may not configure: stored all the same, not programmed.
    EXPECT_EQ(native(other, kVeth, 20), 1);
    EXPECT_EQ(node(other, kVeth)->native_vlan, 20);
    EXPECT_TRUE(logged("Config not allowed from DOV 00:50:56:33:44:02"));
    // Replaying: the temporary value, touched and re-sent, even for the owner.
    s->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(native(s, kVeth, kSwbdA), 1);
    EXPECT_EQ(node(s, kVeth)->native_vlan, 10);
    EXPECT_EQ(node(s, kVeth)->temp_native_vlan, kSwbdA);
    EXPECT_EQ(node(s, kVeth)->flags & KR_INTF_NODE_TOUCHED, KR_INTF_NODE_TOUCHED);
    // Bit 10 belongs to the item, not to VLAN 10: it is set here by a re-sent 5000, and it was
    // still clear after VLAN 10 was stored outside a replay.
    EXPECT_TRUE(bmp4096_is_bit_set(&node(s, kVeth)->processed, 10));

    uint8_t changed = 0;
    kr_port_config_t rec;
    kr_cfg_spec_t no_value{};
    // With no node or no value the update answers 1, the same as for a value that is not to be
    // programmed now, while the other functions answer -1 to a null argument.
    EXPECT_EQ(kr_interface_vlan_update_cache(nullptr, &no_value), 1);
    EXPECT_EQ(kr_interface_vlan_update_cache(node(s, kVeth), &no_value), 1);
    EXPECT_EQ(kr_interface_vlan_apply_cache(node(s, kVeth), nullptr, &changed), -1);
    EXPECT_EQ(kr_interface_vlan_switch_cache(node(s, kVeth), nullptr, &rec, &changed), -1);
    EXPECT_EQ(kr_interface_vlan_temp_cleanup_cache(nullptr, 1), -1);
    EXPECT_EQ(kr_interface_vlan_delete_cache(nullptr), -1);
    EXPECT_TRUE(logged("kr_interface_vlan_apply_cache:Invalid input argument"));
}

// A value that was not re-sent falls back to VLAN 1, whatever was cached. A re-sent one is written
// if the change test reports a change, if the node is marked for reprogramming, or if the mode was
// programmed in the same record.
TEST_F(NativeVlan, ApplyProgramsTheDefaultWhenNotResentAndAChangeOrAProgrammedModeOtherwise)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    ASSERT_NE(s, nullptr);
    struct Case {
        const char *name;
        uint16_t cached;
        std::optional<uint16_t> resent;
        bool reprog, mode_programmed;
        uint32_t failing_op;
        std::optional<uint16_t> pushed;   // none: nothing written
    };
    // In the last row the port's segment cannot be read, so equality is not proven and the domain
    // is written again.
    const Case cases[] = {
        {"not re-sent: VLAN 1", 10, {}, false, false, 0, 1},
        {"not re-sent over a cached 1: VLAN 1 all the same", 1, {}, false, false, 0, 1},
        {"not re-sent, never set", 0, {}, false, false, 0, 1},
        {"not re-sent, reprogram: VLAN 1", 10, {}, true, false, 0, 1},
        {"re-sent as cached", 10, 10, false, false, 0, {}},
        {"re-sent as another VLAN", 10, 20, false, false, 0, 20},
        {"re-sent as cached with the mode programmed", 10, 10, false, true, 0, 10},
        {"re-sent as cached, reprogram", 10, 10, true, false, 0, 10},
        {"the domain whose segment the port carries", kSwbdA, kSwbdA, false, false, 0, {}},
        {"the same domain while the port carries another segment", kSwbdB, kSwbdB, false, false, 0, kSwbdB},
        {"the same domain, the port's segment unreadable", kSwbdA, kSwbdA, false, false, 670, kSwbdA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        failing().clear();
        // Runs before the refusal is set up, so the node is prepared with the data path answering
        // normally.
        intf_cache *n = prepared(s, kVeth, c.cached, c.resent);
        ASSERT_NE(n, nullptr);
        n->reprog = c.reprog ? 1 : 0;
        if (c.failing_op != 0) failing().insert(c.failing_op);
        kr_port_config_t rec;
        kr_pcfg_zero(&rec);
        // Plays the part of a port mode already placed in this record, which makes even an
        // unchanged VLAN go out again.
        if (c.mode_programmed) kr_pcfg_set_flag(&rec, KR_PCFG_F_PORT_MODE);
        uint8_t changed = 0;
        EXPECT_EQ(kr_interface_vlan_apply_cache(n, &rec, &changed), 0);
        EXPECT_EQ(changed, c.pushed ? 1 : 0);
        EXPECT_EQ(kr_pcfg_flag(&rec, KR_PCFG_F_PORT_VLAN), c.pushed ? 1 : 0);
        // The record starts zeroed, so 0 here means that the field was not written.
        EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_PORT_VLAN), c.pushed.value_or(0));
        // Apply also commits: the value written becomes the cached one. Re-sent 20 over a cached
        // 10 leaves 20, and without a re-sent value the node ends at 1.
        EXPECT_EQ(n->native_vlan, c.pushed.value_or(c.cached)) << "cached after";
        EXPECT_EQ(n->temp_native_vlan, 0) << "temporary after";
    }
}

TEST_F(NativeVlan, SwitchProgramsTheNewOwnersValueWhenTheyDiffer)
{
    dov_info *from = record(1, KR_DOV_STATE_MODINS_END);
    dov_info *to = record(2, KR_DOV_STATE_MODINS_END);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    struct Case {
        const char *name;
        std::optional<uint16_t> old_vlan;   // none: the old owner has no node
        uint16_t new_vlan;
        bool reprog, mode_programmed;
        std::optional<uint16_t> pushed;
    };
    // Never set (0) and VLAN 1 both mean the default, so moving between them writes nothing unless
    // the node is marked for reprogramming. Whenever a never-set VLAN has to be written, it goes
    // out as 1.
    const Case cases[] = {
        {"never set and VLAN 1 count alike", 0, 1, false, false, {}},
        {"VLAN 1 and never set", 1, 0, false, false, {}},
        {"reprogram, both at the default", 1, 1, true, false, 1},
        {"one VLAN", 10, 10, false, false, {}},
        {"one VLAN, the mode programmed", 10, 10, false, true, 10},
        {"another VLAN", 10, 20, false, false, 20},
        {"back to VLAN 1", 10, 1, false, false, 1},
        // The data path refuses VLAN 0, and would then skip the rest of the port's record.
        {"to a VLAN never set: VLAN 1", 10, 0, false, false, 1},
        {"reprogram a VLAN never set: VLAN 1", 10, 0, true, false, 1},
        {"reprogram", 10, 10, true, false, 10},
        {"no old node", {}, 30, true, false, 30},
        {"the domain whose segment the port carries", kSwbdA, kSwbdA, false, false, {}},
        {"the same domain, another segment than the port's", kSwbdB, kSwbdB, false, false, kSwbdB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both nodes are removed, so the case without an old VLAN really meets an old owner that
        // has no node for the port.
        kr_delete_intf_cache_node(&from->cache.intf[kVeth]);
        kr_delete_intf_cache_node(&to->cache.intf[kVeth]);
        if (c.old_vlan) native(from, kVeth, *c.old_vlan);
        native(to, kVeth, c.new_vlan);
        to->cache.intf[kVeth]->reprog = c.reprog ? 1 : 0;
        kr_port_config_t rec;
        kr_pcfg_zero(&rec);
        if (c.mode_programmed) kr_pcfg_set_flag(&rec, KR_PCFG_F_PORT_MODE);
        uint8_t changed = 0;
        EXPECT_EQ(kr_interface_vlan_switch_cache(node(from, kVeth), node(to, kVeth), &rec, &changed), 0);
        EXPECT_EQ(changed, c.pushed ? 1 : 0);
        EXPECT_EQ(kr_pcfg_flag(&rec, KR_PCFG_F_PORT_VLAN), c.pushed ? 1 : 0);
        EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_PORT_VLAN), c.pushed.value_or(0));
        // Unlike apply, switch only fills the record: a new owner's 0 that is written as 1 stays 0
        // in its node.
        EXPECT_EQ(node(to, kVeth)->native_vlan, c.new_vlan) << "no node changes";
        if (c.old_vlan) {
            EXPECT_EQ(node(from, kVeth)->native_vlan, *c.old_vlan);
        }
    }
}

TEST_F(NativeVlan, APortWhoseVlanWasNeverSetStillGetsItsListAtSwitchover)
{
    dov_info *from = record(1, KR_DOV_STATE_MODINS_END);
    dov_info *to = record(2, KR_DOV_STATE_MODINS_END);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    create_vlans({10});
    // Only the new owner knows the port, a trunk, and never sent its native VLAN.
    item16(to, kVeth, 3, 1);
    list(to, kVeth, 11, {10});
    ASSERT_NE(node(to, kVeth), nullptr);
    // The case depends on this: the node exists through its mode and list alone, with the native
    // VLAN still at 0.
    ASSERT_EQ(node(to, kVeth)->native_vlan, 0);
    clear_records();
    // The whole port goes, every item of the new owner's: this port has no
    // port of the host behind it, so the overlay's interface step refuses its
    // part (2, which the switchover reports); the VLAN steps are taken all
    // the same.
    kr_intf_switch_cache(&from->cache, &to->cache);
    const dp_call *sent = nullptr;
    for (const dp_call &k : calls())
        if (k.op == 363 && k.arg == kVeth) sent = &k;
    ASSERT_NE(sent, nullptr);
    // The never-set 0 must have been turned into the default before the record was sent.
    EXPECT_EQ(kr_get_le32(&sent->sent[KR_PCFG_PORT_VLAN]), 1u);
    // The VLAN list is read back from the data path, which shows that the steps after the native
    // VLAN were carried out too.
    EXPECT_EQ(members(vlan_bitmap(595, kVeth), 0), std::vector<uint32_t>{10});
}

TEST_F(NativeVlan, ASoftwareBridgeDomainReachesThePortThroughTheApply)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    ASSERT_NE(s, nullptr);
    struct Case {
        const char *name;
        uint16_t resent;
        uint32_t swbd, segment;   // the port's afterwards
        bool sent;
    };
    const Case cases[] = {
        {"into segment B", kSwbdB, kSwbdB, kSegB, true},
        {"segment B again: nothing to send", kSwbdB, kSwbdB, kSegB, false},
        {"back into segment A", kSwbdA, kSwbdA, kSegA, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so the value is taken as re-sent in a replay and left for the
        // apply to program.
        s->state = KR_DOV_STATE_MODINS_START;
        ASSERT_EQ(native(s, kVeth, c.resent), 1);
        // Comes after the value is stored, so the records counted below stem from the apply alone.
        clear_records();
        EXPECT_EQ(kr_intf_apply_cache(&s->cache), 0);
        size_t sent = 0;
        // Counts the port records sent. The second case expects none, because the first one
        // committed domain B to the node and moved the port into segment B.
        for (const dp_call &k : calls())
            if (k.op == 363 && k.arg == kVeth) sent++;
        EXPECT_EQ(sent, c.sent ? 1u : 0u);
        EXPECT_EQ(get32(624, kVeth), c.swbd);
        EXPECT_EQ(get32(670, kVeth), c.segment);
        EXPECT_EQ(node(s, kVeth)->native_vlan, c.resent);
    }
}

TEST_F(NativeVlan, TempCleanupCommitsOrDiscardsAndDeleteForgets)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    ASSERT_NE(s, nullptr);
    struct Case {
        const char *name;
        std::optional<uint16_t> resent;
        uint32_t update;
        uint16_t cached_after;
    };
    // A commit copies the temporary value even when nothing was re-sent, so a cached 10 becomes 0.
    // A discard keeps the 10 and drops the 20.
    const Case cases[] = {
        {"commit", 20, 1, 20},
        {"commit without the value re-sent", {}, 1, 0},
        {"discard", 20, 0, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        intf_cache *n = prepared(s, kVeth, 10, c.resent);
        EXPECT_EQ(kr_interface_vlan_temp_cleanup_cache(n, c.update), 0);
        EXPECT_EQ(n->native_vlan, c.cached_after);
        EXPECT_EQ(n->temp_native_vlan, 0);
        // The item's processed mark goes in both directions, commit and discard, so the next
        // replay starts without it.
        EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, 10));
    }
    intf_cache *n = prepared(s, kVeth, 10, 20);
    // Delete forgets this item's cached value, temporary value and mark, but leaves the node
    // itself in place, as the reads below rely on.
    EXPECT_EQ(kr_interface_vlan_delete_cache(n), 0);
    EXPECT_EQ(n->native_vlan, 0);
    EXPECT_EQ(n->temp_native_vlan, 0);
    EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, 10));
}

}  // namespace
