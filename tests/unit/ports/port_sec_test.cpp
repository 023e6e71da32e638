// Port security, port blocking and the per-port feature switches: the flag
// table of the security operations, the security record, the reset, the
// block reasons, the disable-loop-detect settings with the host's count, and
// the conflict warnings sent as syslog.
#include <functional>

#include "krl2table.h"
#include "port_settings_test_util.h"

namespace {

using namespace port_settings_test;

// Each test works on one virtual port and checks an operation twice: by the status it returns and
// by the fields it leaves in the port entry. The entry pointer is taken once in the set-up, so a
// test can plant a state in the entry directly or read what a setter wrote there. A null buffer on
// a valid port gives status 2 throughout; the status for a port that does not exist differs
// between operations (4, 2 or even 0), so the tests pin it for each.
class PortSec : public DataPath {
protected:
    // The base set-up has to run first: it starts the port table in which the port is then
    // created.
    void SetUp() override
    {
        DataPath::SetUp();
        e_ = create(kVeth, KR_PORT_TYPE_VIRT);
        // The helper returns null when the creation left no valid port. A fatal failure here keeps
        // the test body from running, so the bodies use the pointer unchecked.
        ASSERT_NE(e_, nullptr);
    }
    // The tests use LTL 71, which none of them creates, as the port that does not exist.
    static constexpr uint32_t kVeth = 70;
    // Points into the port table, which owns the entry; it means this port only until the port is
    // destroyed.
    kr_port_entry_t *e_ = nullptr;
};

// Fills a whole aging record, so 'rec' must have KR_PSEC_AGING_REC_SIZE bytes. The kind selects
// the field that counts: 0 applies the time, 1 the type, and the steps below show that 2 applies
// neither. The returned kind is not used by the callers.
uint8_t aging_rec(uint8_t kind, uint32_t time, uint8_t type, uint8_t *rec)
{
    memset(rec, 0xEE, KR_PSEC_AGING_REC_SIZE);   // bytes not read
    rec[0] = kind;
    // The time is stored for every kind. A record of kind 1 carries time 0, so an operation that
    // applied it regardless would lose the 300 the type steps expect to keep.
    kr_put_le32(rec + KR_PSEC_AGING_TIME_OFF, time);
    rec[KR_PSEC_AGING_TYPE_OFF] = type;
    return kind;
}

// Each step runs on the flags the steps before it left.
TEST_F(PortSec, SecurityOperationsSetTheirFlagBits)
{
    // The default is 0x14. Read from the steps below: 0x01 is security on, 0x02 the DSM bit, 0x04
    // and 0x08 aging types 1 and 2, 0x10 aging off, 0x20 sticky. So 0x14 is aging type 1 with
    // aging off.
    EXPECT_EQ(e_->portsec_flags, KR_PSEC_FLAGS_DEFAULT);
    EXPECT_EQ(e_->ps_max_sec_addr, 1);
    // Shared by the aging steps through their reference captures; each refills it right before its
    // call, so nothing carries over from one record to the next.
    uint8_t rec[KR_PSEC_AGING_REC_SIZE];
    struct Step {
        const char *name;
        // A callable, not a result: the operation runs when the loop reaches the step, so the
        // earlier steps have already changed the port by then.
        std::function<int()> op;
        uint8_t flags;
        uint16_t max_addr;
        uint32_t aging;
    };
    // The flags go 0x14, 0x15 (enabled), 0x17 (DSM), back to 0x15, then 0x05 once an aging time
    // removes 0x10. Type 2 swaps 0x04 for 0x08, giving 0x09. Sticky adds 0x20 to 0x05, giving
    // 0x25. Ignored requests still return 0, so only the unchanged fields tell them apart from
    // applied ones. Enabling takes any non-zero value (7 here), and disabling drops bit 0x01
    // alone: the maximum of 8 survives.
    const Step steps[] = {
        {"security off: the DSM bit is not touched", [] { return put(kr_set_clear_ps_dsm, kVeth, 0); }, 0x14, 1, 0},
        {"security off: no maximum", [] { return put(kr_set_ps_max_sec_addr_port, kVeth, 5); }, 0x14, 1, 0},
        {"security off: no sticky", [] { return put(kr_ps_enable_disable_sticky_sec_addr_port, kVeth, 1); }, 0x14, 1,
         0},
        {"security off: no aging",
         [&] { aging_rec(0, 300, 0, rec); return kr_set_ps_aging_time_type_dyn_sec_addr_port(kVeth, rec); }, 0x14, 1,
         0},
        {"enable", [] { return put(kr_set_clear_ps_enable, kVeth, 7); }, 0x15, 1, 0},
        {"DSM 0 sets the bit", [] { return put(kr_set_clear_ps_dsm, kVeth, 0); }, 0x17, 1, 0},
        {"DSM 1 clears it", [] { return put(kr_set_clear_ps_dsm, kVeth, 1); }, 0x15, 1, 0},
        {"maximum: low 16 bits", [] { return put(kr_set_ps_max_sec_addr_port, kVeth, 0x10008); }, 0x15, 8, 0},
        {"aging time 300 clears aging off",
         [&] { aging_rec(0, 300, 0, rec); return kr_set_ps_aging_time_type_dyn_sec_addr_port(kVeth, rec); }, 0x05, 8,
         300},
        {"aging type 2",
         [&] { aging_rec(1, 0, 2, rec); return kr_set_ps_aging_time_type_dyn_sec_addr_port(kVeth, rec); }, 0x09, 8,
         300},
        {"aging type 3 changes nothing",
         [&] { aging_rec(1, 0, 3, rec); return kr_set_ps_aging_time_type_dyn_sec_addr_port(kVeth, rec); }, 0x09, 8,
         300},
        {"aging kind 2 changes nothing",
         [&] { aging_rec(2, 0, 1, rec); return kr_set_ps_aging_time_type_dyn_sec_addr_port(kVeth, rec); }, 0x09, 8,
         300},
        {"aging type 1",
         [&] { aging_rec(1, 0, 1, rec); return kr_set_ps_aging_time_type_dyn_sec_addr_port(kVeth, rec); }, 0x05, 8,
         300},
        {"sticky 1 sets", [] { return put(kr_ps_enable_disable_sticky_sec_addr_port, kVeth, 1); }, 0x25, 8, 300},
        {"sticky 3 nothing", [] { return put(kr_ps_enable_disable_sticky_sec_addr_port, kVeth, 3); }, 0x25, 8, 300},
        {"sticky 2 clears", [] { return put(kr_ps_enable_disable_sticky_sec_addr_port, kVeth, 2); }, 0x05, 8, 300},
        {"aging time 0 sets aging off",
         [&] { aging_rec(0, 0, 0, rec); return kr_set_ps_aging_time_type_dyn_sec_addr_port(kVeth, rec); }, 0x15, 8,
         0},
        {"disable", [] { return put(kr_set_clear_ps_enable, kVeth, 0); }, 0x14, 8, 0},
    };
    // The checks are not fatal, so the loop goes on after a mismatch. As the steps build on each
    // other, the first one reported is the one to look at.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.op(), 0);
        EXPECT_EQ(e_->portsec_flags, s.flags);
        EXPECT_EQ(e_->ps_max_sec_addr, s.max_addr);
        EXPECT_EQ(e_->ps_aging_time, s.aging);
    }
    // Bad port before the buffer for the aging record; the buffer first elsewhere.
    EXPECT_EQ(kr_set_ps_aging_time_type_dyn_sec_addr_port(71, nullptr), 4);
    // With a valid port the missing record is what is left to complain about, hence 2 and not 4.
    EXPECT_EQ(kr_set_ps_aging_time_type_dyn_sec_addr_port(kVeth, nullptr), 2);
    EXPECT_EQ(kr_set_clear_ps_enable(kVeth, nullptr), 2);
    EXPECT_EQ(put(kr_set_clear_ps_enable, 569, 1), 4);
    EXPECT_EQ(put(kr_set_clear_ps_dsm, 71, 1), 4);
}

// The timeout is given only while security is on, aging is on and the addresses are not sticky.
// The test removes the obstacles one at a time (flags 0x14, 0x15, 0x05) and then brings in the
// last one with 0x25.
TEST_F(PortSec, TimeoutAnswersOnlyForAgingPorts)
{
    EXPECT_EQ(get(kr_get_secure_port_timeout, kVeth).first, 4) << "security off";
    EXPECT_EQ(put(kr_set_clear_ps_enable, kVeth, 1), 0);
    EXPECT_EQ(get(kr_get_secure_port_timeout, kVeth).first, 4) << "aging off";
    uint8_t rec[KR_PSEC_AGING_REC_SIZE];
    aging_rec(0, 600, 0, rec);
    EXPECT_EQ(kr_set_ps_aging_time_type_dyn_sec_addr_port(kVeth, rec), 0);
    // Status and value are compared together; 'get' fills the buffer with 0xDEADBEEF first, so a
    // success that wrote nothing would not pass.
    EXPECT_EQ(get(kr_get_secure_port_timeout, kVeth), std::make_pair(0, 600u));
    EXPECT_EQ(kr_is_port_secure(kVeth), 1);
    EXPECT_EQ(put(kr_ps_enable_disable_sticky_sec_addr_port, kVeth, 1), 0);
    EXPECT_EQ(get(kr_get_secure_port_timeout, kVeth).first, 4) << "sticky";
    uint8_t flags = 0;
    kr_get_portsec_flags(kVeth, &flags);
    // Enabled 0x01, aging type 1 0x04 and sticky 0x20. The aging-off bit 0x10 went with the 600
    // seconds above.
    EXPECT_EQ(flags, 0x25);
    // The variable still holds the first answer, so an operation that zeroed it for a bad port
    // would be noticed.
    kr_get_portsec_flags(71, &flags);
    EXPECT_EQ(flags, 0x25) << "nothing for a bad port";
    EXPECT_EQ(kr_is_port_secure(71), 0);
}

TEST_F(PortSec, SecurityRecordNamesThePort)
{
    uint8_t rec[KR_PORT_SEC_INFO_SIZE];
    EXPECT_EQ(kr_get_port_sec_info(kVeth, rec), 4) << "security off";
    // Security is still off here, yet the answer is 2 and not 4: the buffer is checked before the
    // security state.
    EXPECT_EQ(kr_get_port_sec_info(kVeth, nullptr), 2);
    struct Case {
        uint32_t ltl;
        const char *name;
    };
    const Case cases[] = {{1, "inband"}, {2, "aipc"}, {3, "span"}, {5, "inband port security"}, {8, "l2"}, {kVeth, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ltl);
        // The set-up has already created kVeth; the other ports are created here, in the private
        // view.
        kr_port_entry_t *e = c.ltl == kVeth ? e_ : create(c.ltl, KR_PORT_TYPE_VIRT, true);
        // A different index for each port, 0x1005 for LTL 5 for example, shows a record taken from
        // the wrong entry.
        e->if_index = 0x1000 + c.ltl;
        // The two views get different VLANs so that the record reveals which one was read: 20 with
        // the view bit in the LTL, 30 without it.
        e->priv_info.native_vlan = 20;
        e->cp_info.native_vlan = 30;
        ASSERT_EQ(put(kr_set_clear_ps_enable, c.ltl, 1), 0);
        // The fill marks the bytes the operation leaves alone; the check of byte 81 depends on it.
        memset(rec, 0xAA, sizeof rec);
        // The view bit only selects the native VLAN. The LTL stored in the record is the plain
        // number, as the next check shows.
        ASSERT_EQ(kr_get_port_sec_info(c.ltl | P, rec), 0);
        EXPECT_EQ(kr_get_le32(rec + KR_PSI_LTL_OFF), c.ltl);
        EXPECT_EQ(kr_get_le32(rec + KR_PSI_IF_INDEX_OFF), 0x1000 + c.ltl);
        EXPECT_EQ(kr_get_le16(rec + KR_PSI_NATIVE_VLAN_OFF), 20) << "the private view, as asked";
        EXPECT_STREQ(reinterpret_cast<const char *>(rec + KR_PSI_DEV_NAME_OFF), c.name);
        EXPECT_EQ(kr_get_le16(rec + KR_PSI_MAX_ADDR_OFF), 1);
        EXPECT_EQ(kr_get_le32(rec + KR_PSI_AGING_TIME_OFF), 0u);
        EXPECT_EQ(rec[KR_PSI_FLAGS_OFF], 0x15);
        EXPECT_EQ(rec[81], 0xAA) << "the last three bytes are not written";
        ASSERT_EQ(kr_get_port_sec_info(c.ltl, rec), 0);
        EXPECT_EQ(kr_get_le16(rec + KR_PSI_NATIVE_VLAN_OFF), 30);
    }
}

// The argument decides how far the reset goes: both values flush the secure addresses, 1 keeps the
// port's settings and 0 puts them back to the defaults.
TEST_F(PortSec, ResetFlushesSecureMacsAndOptionallyTheSettings)
{
    // The MAC table is keyed by address and hardware bridge domain, so the test needs a real
    // domain first. The creation writes its number back into 'r'.
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = 10;
    r.vlan = 10;
    r.bd_type = KR_BD_TYPE_VLAN;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u);
    const uint32_t hwbd = r.hwbd;
    ASSERT_NE(hwbd, 0u);
    // The 0x02 in the first byte marks a locally administered unicast address.
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x33};
    e_->platform_device = e_;   // walked by the reset as a port with a host port
    // Enabling moves the flags from 0x14 to 0x15; without that, kept settings and default settings
    // would look the same after the reset.
    ASSERT_EQ(put(kr_set_clear_ps_enable, kVeth, 1), 0);
    // Needed twice, because the first reset removes the address and the second must have something
    // to flush again.
    auto add_secure = [&] {
        ASSERT_EQ(bridge_rtupdate(&ft, mac, 0, IFBAF_SECURE, kVeth, nullptr, 0, (uint16_t)hwbd), 0);
    };
    add_secure();
    EXPECT_EQ(kr_psec_init(1, nullptr), 0);
    // What counts is that the address no longer leads to this port; the value a failed lookup
    // returns does not matter.
    EXPECT_NE(bridge_rtlookup(&ft, mac, (uint16_t)hwbd), kVeth) << "flushed";
    EXPECT_EQ(e_->portsec_flags, 0x15) << "settings kept";
    add_secure();
    EXPECT_EQ(kr_psec_init(0, nullptr), 0);
    EXPECT_NE(bridge_rtlookup(&ft, mac, (uint16_t)hwbd), kVeth);
    EXPECT_EQ(e_->portsec_flags, KR_PSEC_FLAGS_DEFAULT);
    EXPECT_EQ(e_->ps_max_sec_addr, 1);
    // The made-up device pointer is taken back before the tear-down runs.
    e_->platform_device = nullptr;
}

// Each reason from 0 to 31 owns the bit of that number in the port's mask, and the port counts as
// blocked while at least one bit is left.
TEST_F(PortSec, BlockReasons)
{
    struct Step {
        const char *name;
        bool set;
        uint32_t reason;
        uint32_t mask;
    };
    // The mask accumulates: reason 0 gives 0x1, 31 adds 0x80000000, 2 adds 0x4. Clearing 31 leaves
    // 0x5. Reason 32 has no bit in a 32-bit mask and must change nothing; in particular it must
    // not wrap round to bit 0.
    const Step steps[] = {
        {"reason 0", true, 0, 0x1},          {"reason 31", true, 31, 0x80000001},
        {"reason 32: nothing", true, 32, 0x80000001}, {"reason 2", true, 2, 0x80000005},
        {"clear 31", false, 31, 0x5},        {"clear 32: nothing", false, 32, 0x5},
        {"clear all", false, KR_PORTBLOCK_ALL, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(put(s.set ? kr_portblock_set : kr_portblock_clear, kVeth, s.reason), 0);
        EXPECT_EQ(get(kr_portblock_get, kVeth), std::make_pair(0, s.mask));
        EXPECT_EQ(krportblock_is_enabled(e_), s.mask != 0 ? 1u : 0u);
    }
    // The entry need not be in use; a bad LTL is not an error.
    EXPECT_EQ(put(kr_portblock_set, 71, 4), 0);
    // Reason 4 is bit 4, that is 0x10.
    EXPECT_EQ(entry(71)->portblock_mask, 0x10u);
    EXPECT_EQ(put(kr_portblock_set, 600, 4), 0);
    // The status is 0 although nothing was read: 0xDEADBEEF is the fill of 'get', so the caller's
    // buffer was not touched.
    EXPECT_EQ(get(kr_portblock_get, 600), std::make_pair(0, 0xDEADBEEFu));
    // No port was created at 71, so no destruction will clear this mask; the test does it.
    entry(71)->portblock_mask = 0;
}

// The host counts the ports that have at least one protocol set. The count moves only when a port
// goes from no protocols to some or back.
TEST_F(PortSec, DisableLoopDetectCountsPortsOnTheHost)
{
    uint8_t cfg[KR_PORT_DIS_LOOP_CFG_SIZE] = {};
    // All checks are relative to this start value, so the test does not depend on the count being
    // zero.
    const uint32_t count0 = kr_card_get_vrrp_port_count();
    create(20, KR_PORT_TYPE_PHYS);
    kr_put_le32(cfg, 0x2);
    // The three refused calls must not count either: the first step below expects exactly one more
    // than the start value.
    EXPECT_EQ(kr_set_port_dis_loop_cfg(20, cfg), 2) << "not on an uplink";
    EXPECT_EQ(kr_set_port_dis_loop_cfg(71, cfg), 4);
    EXPECT_EQ(kr_set_port_dis_loop_cfg(kVeth, nullptr), 2);
    struct Step {
        uint32_t protocols;
        uint32_t count;
    };
    // 0x2 counts the port, 0x6 finds it counted already, the first 0 takes it off, the second 0
    // must not take it off again, and 0x11 counts it anew.
    for (const Step &s : {Step{0x2, 1}, Step{0x6, 1}, Step{0, 0}, Step{0, 0}, Step{0x11, 1}}) {
        SCOPED_TRACE(s.protocols);
        kr_put_le32(cfg, s.protocols);
        // Bytes behind the protocol word are set too, so the comparison below covers more than
        // that word.
        cfg[4] = 0x02;
        cfg[20] = 10;
        EXPECT_EQ(kr_set_port_dis_loop_cfg(kVeth, cfg), 0);
        EXPECT_EQ(kr_card_get_vrrp_port_count(), count0 + s.count);
    }
    uint8_t out[KR_PORT_DIS_LOOP_CFG_SIZE];
    EXPECT_EQ(kr_get_port_dis_loop_cfg(kVeth, out), 0);
    // The settings read back are those of the last step, with protocols 0x11.
    EXPECT_EQ(memcmp(out, cfg, sizeof out), 0);
    EXPECT_EQ(kr_get_port_dis_loop_cfg(kVeth, nullptr), 2);
    EXPECT_EQ(kr_get_port_dis_loop_cfg(71, out), 4);
    // Destroying the port clears its settings, and the host's count with them.
    EXPECT_EQ(kr_destroy_port(kVeth, nullptr), 0);
    EXPECT_EQ(kr_card_get_vrrp_port_count(), count0);
    // The port is gone, so the pointer is dropped with it.
    e_ = nullptr;
}

TEST_F(PortSec, FloodBlockingOverrideAndMultiMac)
{
    create(20, KR_PORT_TYPE_PHYS);
    // A physical port exists but cannot take the override: 2, against 4 for a port that does not
    // exist.
    EXPECT_EQ(put(kr_set_port_uufb_override, 20, 1), 2);
    EXPECT_EQ(put(kr_set_port_uufb_override, 71, 1), 4);
    EXPECT_EQ(kr_set_port_uufb_override(kVeth, nullptr), 2);
    // The value reads back as 1, so 0x101 is not stored as given.
    EXPECT_EQ(put(kr_set_port_uufb_override, kVeth, 0x101), 0);
    EXPECT_EQ(get(kr_get_port_uufb_override, kVeth), std::make_pair(0, 1u));
    // Virtual ports at low LTLs take the override just as kVeth does.
    for (uint32_t ltl : {6u, 16u}) {
        create(ltl, KR_PORT_TYPE_VIRT, true);
        EXPECT_EQ(put(kr_set_port_uufb_override, ltl, 1), 0) << ltl;
    }

    EXPECT_EQ(put(kr_multi_mac_set_interface, kVeth, 0x201), 0);
    EXPECT_EQ(get(kr_multi_mac_get_interface, kVeth), std::make_pair(0, 1u));
    // This pair answers 2 for a port that does not exist, where the override above answers 4.
    EXPECT_EQ(put(kr_multi_mac_set_interface, 71, 1), 2);
    EXPECT_EQ(get(kr_multi_mac_get_interface, 71).first, 2);
}

// The warnings of a virtual port, by its settings; 'vrrp' sets the
// disable-loop-detect protocols.
TEST_F(PortSec, ConflictWarningMatrix)
{
    // The expected texts are compared whole, so a change of wording, port name or punctuation in
    // the warnings has to be made here as well.
    const std::string pv_learn = "PVLAN/DIS_MAC_AUTO_LEARN: Veth6: PVLAN config is not supported when 'mac "
                                 "auto-static-learn' is disabled.";
    const std::string pv_loop =
        "PVLAN/DIS_LOOP_DETECT: Veth6: PVLAN config is not supported when 'disable-loop-detect' is applied.";
    const std::string uufb = "UUFB/DIS_MAC_AUTO_LEARN: Veth6: UUFB config is not supported when 'mac "
                             "auto-static-learn' is disabled.";
    const std::string psec =
        "PSEC/DIS_LOOP_DETECT: Veth6: PSEC config is not supported when 'disable-loop-detect' is applied.";
    // The flags of a row are the complete input of the check, and 'want' lists the warnings in the
    // order they are sent.
    struct Case {
        const char *name;
        uint8_t mode;
        bool no_auto_learn, loop_off, uufb_on, override_on, secure;
        std::vector<std::string> want;
    };
    // A PVLAN mode conflicts with learning off and with loop detection off; flood blocking
    // conflicts with learning off unless the port overrides it; security conflicts with loop
    // detection off. The second row therefore yields only the security warning: access is no PVLAN
    // mode, and flood blocking is off.
    const Case cases[] = {
        {"nothing set", KR_PORT_MODE_ACCESS, false, false, false, false, false, {}},
        {"access, every feature", KR_PORT_MODE_ACCESS, true, true, false, false, true, {psec}},
        {"host mode, learning off", KR_PORT_MODE_PVLAN_HOST, true, false, false, false, false, {pv_learn}},
        {"promiscuous, loop detect off, secure", KR_PORT_MODE_PVLAN_PROM, false, true, false, false, true,
         {pv_loop, psec}},
        {"flood blocking, learning off", KR_PORT_MODE_TRUNK, true, false, true, false, false, {uufb}},
        {"flood blocking overridden", KR_PORT_MODE_TRUNK, true, false, true, true, false, {}},
        {"all four", KR_PORT_MODE_PVLAN_HOST, true, true, true, false, true, {pv_learn, pv_loop, uufb, psec}},
    };
    // The rows write the fields directly instead of calling the setters, which would send warnings
    // of their own. Every input is set in every row, so none is inherited from the row before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        e_->port_mode = c.mode;
        // 0x50 is 5 x 16, and the port name counts from 1: Veth6. In the same way 0x10 gives Veth2
        // in the next test.
        e_->veth_if_index = 0x1c000050;   // Veth (5 + 1)
        e_->automac_learning_disable = c.no_auto_learn;
        kr_put_le32(e_->dis_loop_cfg, c.loop_off ? 0x2 : 0);
        // This switch belongs to the host, not to the port, and the last row leaves it on; the
        // base class turns it off in its tear-down.
        kr_card.uufb_enabled = c.uufb_on;
        e_->uufb_override = c.override_on;
        e_->portsec_flags = c.secure ? 0x15 : 0x14;
        // The call first moves the waiting notifications into the list, and the clear then drops
        // them, so only warnings of the check below are seen.
        syslogs().clear();
        check_n_syslog_feature_conflict(e_);
        std::vector<std::string> texts;
        for (const Syslog &s : syslogs()) {
            EXPECT_EQ(s.severity, 3u);
            EXPECT_EQ(s.tag, "dravik");
            texts.push_back(s.text);
        }
        EXPECT_EQ(texts, c.want);
    }
    // Only virtual ports are examined.
    e_->port_type = KR_PORT_TYPE_PHYS;
    // The fields of the last row, which gave all four warnings, are still in place, so the silence
    // comes from the port type alone.
    syslogs().clear();
    check_n_syslog_feature_conflict(e_);
    EXPECT_TRUE(syslogs().empty());
    e_->port_type = KR_PORT_TYPE_VIRT;
    // The protocols were planted without the setter and so never entered the host's count; they
    // are removed the same way.
    kr_put_le32(e_->dis_loop_cfg, 0);
}

// Each setter of a feature runs the whole check again, even when its value changes nothing, and so
// repeats the warnings that still apply.
TEST_F(PortSec, WritersOfTheFeaturesRunTheCheck)
{
    e_->port_mode = KR_PORT_MODE_PVLAN_PROM;
    e_->veth_if_index = 0x10;   // Veth2
    // Loop detection is still on, so neither the PVLAN mode nor security has anything to conflict
    // with.
    EXPECT_EQ(put(kr_set_clear_ps_enable, kVeth, 1), 0);
    EXPECT_TRUE(syslogs().empty());
    // Only the first byte is set, which makes the protocol word 1 and turns the feature on.
    uint8_t cfg[KR_PORT_DIS_LOOP_CFG_SIZE] = {1};
    EXPECT_EQ(kr_set_port_dis_loop_cfg(kVeth, cfg), 0);
    EXPECT_EQ(syslogs().size(), 2u) << "PVLAN and PSEC with loop detection off";
    EXPECT_EQ(put(kr_set_clear_ps_enable, kVeth, 1), 0);
    EXPECT_EQ(put(kr_set_port_uufb_override, kVeth, 0), 0);
    // Two warnings from each of the three calls: 2, 4, 6. The assertion is fatal because entries 4
    // and 5 are indexed next.
    ASSERT_EQ(syslogs().size(), 6u);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(syslogs()[4].text.rfind("PVLAN/DIS_LOOP_DETECT: Veth2:", 0), 0u);
    EXPECT_EQ(syslogs()[5].text.rfind("PSEC/DIS_LOOP_DETECT: Veth2:", 0), 0u);
    // Cleared through the operation, since the setter above had counted the port on the host.
    kr_clear_port_dis_loop_cfg(kVeth);
}

}  // namespace
