// Learning, the move rules, secure learning, aging on the virtual clock and
// the secure-MAC notifications 6 and 17.
#include <algorithm>
#include <set>

#include "krl2_lookup.h"
#include "macs_test_util.h"

using namespace macs_test;

// Drives the learning calls through a small fixture and checks what each leaves behind: the stored
// entry, the return code, the counters and the notifications. The fixture prepares one domain and
// a fixed set of ports, and the tests move time with advance(), since refresh stamps and aging
// limits are compared in whole seconds. Ordinary learning goes through learn(), learning on
// secured ports through secure(), and agent_add() plays the agent's answer that turns a
// placeholder into a secure entry. Aging passes then remove or report entries according to their
// kind and their port's settings.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

// The port numbers carry meaning in these tests: 50 to 52 are virtual ports, 17 and 20 are uplinks
// and 561 is the port channel. The move rules depend on which of these groups the old and new LTL
// belong to.
class Learn : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the ports would be built on a half-made environment.
        if (HasFatalFailure()) return;
        hwbd_ = (uint16_t)make_vlan_bd(100);
        ASSERT_NE(hwbd_, 0);
        // The interface index is derived from the LTL, so LTL 50 gets 0x1a000032 and a
        // notification can be traced to its port.
        for (uint32_t ltl : {50u, 51u, 52u}) make_port(ltl)->if_index = 0x1a000000 + ltl;
        for (uint32_t ltl : {17u, 20u}) make_uplink(ltl);
        make_port(561);
    }
    // Returns the code of the table: 0 when the frame is accepted, 1 when a move rule refuses it,
    // 28 when there is no room for a new address. 0 does not prove that the entry moved or was
    // even stored.
    int learn(const mac_t &m, uint32_t ltl, uint8_t flags = 0, uint32_t own = 0, uint32_t ip = 0)
    {
        return bridge_rtupdate_with_ip(&ft, m.data(), 0, flags, ltl, nullptr, own, hwbd_, ip);
    }
    // Returns 0 when the address is already secured on this port, 2 when the agent has to be told
    // and 1 when the frame is refused without a report.
    int secure(const mac_t &m, uint32_t ltl) { return kr_secure_mac_update(&ft, m.data(), ltl, nullptr, hwbd_); }
    kr_bridge_rtnode_t entry(const mac_t &m)
    {
        // A missing address marks the test as failed but does not stop it, as EXPECT_TRUE does not
        // return.
        kr_bridge_rtnode_t e{};
        EXPECT_TRUE(find(hwbd_, m, &e));
        return e;
    }
    // Adds (hwbd, m) as the agent does: op 17 with the exported flags.
    uint32_t agent_add(const mac_t &m, uint32_t ltl, uint8_t exported)
    {
        std::vector<uint8_t> rec = fte(m, ltl, exported);
        return kr_add_bd_ft_entry(hwbd_, rec.data());
    }
    uint16_t hwbd_ = 0;
};

TEST_F(Learn, MoveRules)
{
    struct Case {
        const char *name;
        uint8_t flags;       // the entry's kind before the frame
        uint32_t was;        // its LTL before the frame
        uint32_t ltl;        // where the frame comes from
        uint8_t learn_flags;
        // The gap matters for a move from a virtual port to an uplink: even with MOVE, an entry
        // refreshed in the current second stays where it is.
        uint32_t wait;       // seconds between the entry's refresh and the frame
        // Read this together with now_on. In the same-second case the code is 0 although the entry
        // stays on LTL 50, whereas a refused move gives 1.
        int rc;
        uint32_t now_on;
    };
    const Case cases[] = {
        {"local to uplink without MOVE", 0, 50, 17, 0, 1, 1, 50},
        {"local to uplink with MOVE", 0, 50, 17, IFBAF_MOVE, 1, 0, 17},
        {"local to uplink with MOVE in the same second", 0, 50, 17, IFBAF_MOVE, 0, 0, 50},
        {"special local port to port channel without MOVE", 0, 16, 561, 0, 1, 1, 16},
        {"local to another local", 0, 50, 51, 0, 0, 0, 51},
        {"uplink to uplink", 0, 17, 20, 0, 0, 0, 20},
        {"uplink to local", 0, 17, 50, 0, 0, 0, 50},
        {"port channel to uplink", 0, 561, 17, 0, 0, 0, 17},
        {"secure local to uplink, even with MOVE", IFBAF_SECURE, 50, 17, IFBAF_MOVE, 1, 1, 50},
        {"secure local to another local", IFBAF_SECURE, 50, 51, 0, 1, 1, 50},
        {"secure uplink to local", IFBAF_SECURE, 17, 50, 0, 1, 1, 17},
        {"secure without LTL to local", IFBAF_SECURE, 0, 50, 0, 1, 1, 0},
        {"secure uplink to uplink", IFBAF_SECURE, 17, 20, 0, 1, 0, 20},
        {"secure without LTL to port channel", IFBAF_SECURE, 0, 561, 0, 1, 0, 561},
        {"static drop entry", IFBAF_STATIC | IFBAF_DROP, 0, 50, 0, 1, 1, 0},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new address per case keeps the entries of earlier cases out of the way, because the
        // table is not emptied between cases.
        mac_t m = mac(++n);
        ASSERT_EQ(insert(hwbd_, m, c.was, c.flags), 0);
        // Runs after the insertion, so that the entry's stamp is older than the frame by exactly
        // this many seconds.
        if (c.wait != 0) advance(c.wait);
        EXPECT_EQ(learn(m, c.ltl, c.learn_flags), c.rc);
        EXPECT_EQ(entry(m).brt_ltl, c.now_on);
    }
}

TEST_F(Learn, NewAddressesAndRefreshes)
{
    mac_t m = mac(1);
    ASSERT_EQ(learn(m, 50), 0);
    kr_bridge_rtnode_t e = entry(m);
    EXPECT_EQ(e.brt_ltl, 50u);
    EXPECT_EQ(e.brt_flags, 0);
    EXPECT_EQ(e.brt_seen, now());
    // Without the wait the old and the new stamp would be equal and the refresh could not be seen.
    advance(7);
    ASSERT_EQ(learn(m, 50), 0);
    EXPECT_EQ(entry(m).brt_seen, now());
    // A port's own address is static, marked and counted as a virtual port's.
    mac_t own = mac(2);
    // The last argument marks the address as the port's own. Together with IFBAF_STATIC it makes a
    // static entry that also counts towards the virtual ports' total.
    ASSERT_EQ(learn(own, 51, IFBAF_STATIC, 1), 0);
    e = entry(own);
    EXPECT_EQ(e.brt_flags, IFBAF_STATIC);
    EXPECT_EQ(e.brt_macflags, IFBMF_OWN_ADDR | IFBMF_VNIC);
    EXPECT_EQ(kr_ft_vnic_l2_entries(&ft), 1u);
    // A port that does not learn its own address statically.
    kr_get_ltl_port_entry(52)->automac_learning_disable = 1;
    mac_t skipped = mac(3);
    // The call still answers 0 here, so only the lookup that follows shows that the address was
    // not stored.
    EXPECT_EQ(learn(skipped, 52, IFBAF_STATIC, 1), 0);
    EXPECT_FALSE(find(hwbd_, skipped));
    // The two are m and own; the skipped address must not be counted either.
    EXPECT_EQ(kr_bd_table[hwbd_].ft_entry_count, 2u);
}

// A learned address is linked where its lookup stopped: in a slot shared by
// two domains and filled in no order, by learning and by the agent's
// insertions, the list stays ordered and every address is found once.
TEST_F(Learn, LearnedAddressesTakeTheirPlaceInACrowdedSlot)
{
    const uint16_t other = (uint16_t)make_vlan_bd(200);
    ASSERT_NE(other, 0);
    // Both domains have to meet in this slot, which is fixed by the first domain's hash of mac(1).
    const uint32_t slot = bridge_rthash(hwbd_, mac(1).data());
    // Bytes 0 and 1 do not reach the hash; an address of the other domain in the same slot.
    mac_t theirs = mac(1);
    // Domain and address both enter the hash, so the same MAC usually falls into another slot for
    // the other domain. The loop tries mac(1), then mac(2) and so on until one collides.
    for (uint32_t n = 2; bridge_rthash(other, theirs.data()) != slot; n++) theirs = mac(n);
    struct Item {
        uint16_t bd;
        mac_t m;
        uint32_t ltl;
        bool learned;   // else the agent's insertion
    };
    std::vector<Item> items;
    // The values are out of order and lie on both sides of 0x80, so comparing the bytes as signed
    // numbers would put 0x80 and 0xff in the wrong place.
    const uint8_t firsts[] = {0x40, 0x00, 0xff, 0x41, 0x80, 0x3f, 0x7f, 0x02};
    uint32_t ltl = 50;
    for (uint8_t b0 : firsts) {
        for (uint16_t bd : {hwbd_, other}) {
            mac_t m = bd == hwbd_ ? mac(1) : theirs;
            m[0] = b0;
            m[1] = (uint8_t)(b0 ^ 0x5a);
            // Even first bytes are learned and odd ones inserted: 0x40, 0x00, 0x80 and 0x02
            // against 0xff, 0x41, 0x3f and 0x7f. Each domain thus gets four of either sort, mixed
            // in time.
            items.push_back({bd, m, ltl, (b0 & 1) == 0});
            // The LTL runs 50, 51, 52 and back to 50, so neighbours in the list differ in port and
            // a lookup that returns the wrong entry is likely to show.
            ltl = ltl == 52 ? 50 : ltl + 1;
        }
    }
    for (const Item &it : items) {
        if (it.learned)
            ASSERT_EQ(bridge_rtupdate(&ft, it.m.data(), 0, 0, it.ltl, nullptr, 0, it.bd), 0);
        else
            ASSERT_EQ(insert(it.bd, it.m, it.ltl), 0);
    }
    // Learning the same addresses again on the same ports must add nothing; a search that stopped
    // too early would link a second copy and raise the counts below.
    for (const Item &it : items) ASSERT_EQ(bridge_rtupdate(&ft, it.m.data(), 0, 0, it.ltl, nullptr, 0, it.bd), 0);
    // Eight first bytes in two domains make 16 entries, all in this one slot.
    EXPECT_EQ(ft.rt_slots[slot].count, items.size());
    EXPECT_TRUE(slots_in_order());
    for (const Item &it : items) {
        SCOPED_TRACE(testing::Message() << "bd " << it.bd << " first byte " << (int)it.m[0]);
        EXPECT_EQ(bridge_rtlookup(&ft, it.m.data(), it.bd), it.ltl);
        // The second lookup function has to agree with the table's own one on the same list.
        EXPECT_EQ(kr_bd_mac_lookup(it.bd, it.m.data()), it.ltl);
    }
    EXPECT_EQ(kr_bd_table[hwbd_].ft_entry_count, items.size() / 2);
    EXPECT_EQ(kr_bd_table[other].ft_entry_count, items.size() / 2);
    // The whole table holds the same 16 entries, so none was linked into another slot.
    EXPECT_EQ(count_slots(), items.size());
}

TEST_F(Learn, FullDomainRefusesNewAddresses)
{
    // The filling starts at mac(1000), which leaves mac(1) and mac(2) unknown for the refusals
    // below.
    for (uint32_t i = 0; i < KR_FT_BD_MAX_ENTRIES; i++) ASSERT_EQ(insert(hwbd_, mac(1000 + i), 50), 0);
    // The statistic is compared with its value before the calls, so earlier refusals do not
    // matter.
    uint64_t before = kr_sched_stat(KR_STAT_UPD_NO_SPACE);
    EXPECT_EQ(learn(mac(1), 50), 28);
    EXPECT_EQ(kr_sched_stat(KR_STAT_UPD_NO_SPACE), before + 1);
    // Secure learning reports the same lack of space as 1 instead of 28, but it raises the same
    // counter.
    EXPECT_EQ(secure(mac(2), 50), 1);
    EXPECT_EQ(kr_sched_stat(KR_STAT_UPD_NO_SPACE), before + 2);
    EXPECT_EQ(learn(mac(1000), 51), 0);   // known addresses still refresh and move
}

TEST_F(Learn, TunnelEndpoint)
{
    mac_t m = mac(1);
    ASSERT_EQ(learn(m, 17, 0, 0, 0x0a000001), 0);
    EXPECT_EQ(entry(m).brt_remote_ip, 0x0a000001u);
    ASSERT_EQ(learn(m, 17, 0, 0, 0), 0);
    EXPECT_EQ(entry(m).brt_remote_ip, 0x0a000001u);   // endpoint 0 keeps it
    // A move to another uplink that brings its own endpoint replaces the stored one.
    ASSERT_EQ(learn(m, 20, 0, 0, 0x0a000002), 0);
    EXPECT_EQ(entry(m).brt_remote_ip, 0x0a000002u);
    ASSERT_EQ(learn(m, 50), 0);                        // an access virtual port
    EXPECT_EQ(entry(m).brt_remote_ip, 0u);
    mac_t own = mac(2);
    ASSERT_EQ(learn(own, 17, 0, 0, 0x0a000003), 0);
    // The address is first learned as an ordinary remote one. Marked as the port's own, it loses
    // the endpoint even though the call passes one.
    ASSERT_EQ(learn(own, 17, 0, 1, 0x0a000003), 0);    // the port's own address
    EXPECT_EQ(entry(own).brt_remote_ip, 0u);
}

TEST_F(Learn, SoftwareInstalledEntryBecomesLocalAndItsMarkIsCounted)
{
    mac_t m = mac(1);
    ASSERT_EQ(insert(hwbd_, m, 17, IFBAF_SWINSTALL), 0);
    EXPECT_EQ(kr_ft_vnic_l2_entries(&ft), 0u);
    ASSERT_EQ(learn(m, 50, IFBAF_STATIC, 1), 0);
    kr_bridge_rtnode_t e = entry(m);
    // The comparison is exact: the software-installed mark must be gone, not merely joined by the
    // static one.
    EXPECT_EQ(e.brt_flags, IFBAF_STATIC);
    EXPECT_EQ(e.brt_ltl, 50u);
    EXPECT_NE(e.brt_macflags & IFBMF_VNIC, 0);
    // The entry existed before it was marked, so the count has to rise on an update as well as on
    // an insertion. Otherwise the removal below would take away one that was never added.
    EXPECT_EQ(kr_ft_vnic_l2_entries(&ft), 1u);
    ASSERT_EQ(bridge_rtdaddr(&ft, m.data(), 0, hwbd_), 0);
    EXPECT_EQ(kr_ft_vnic_l2_entries(&ft), 0u);
}

TEST_F(Learn, NonStaticPrivateVlanWarningsAreLimited)
{
    // The limit is a global that each warning lowers by one. It is set before the run and put back
    // at the end, so that tests running later find their full allowance.
    kr_pvlan_syslog_mac_error = 10;
    mac_t m = mac(1);
    ASSERT_EQ(insert(hwbd_, m, 50, IFBAF_PVLAN), 0);
    // Twelve frames against an allowance of ten: the last two are still accepted but send nothing.
    for (int i = 0; i < 12; i++) ASSERT_EQ(learn(m, 50), 0);
    std::vector<notification_t> sys = of_type(8);
    ASSERT_EQ(sys.size(), 10u);
    EXPECT_EQ(kr_get_le32(sys[0].data.data()), 3u);
    EXPECT_STREQ(reinterpret_cast<const char *>(sys[0].data.data() + KR_SYSLOG_TAG_OFF), "PVLAN-RIX");
    EXPECT_STREQ(reinterpret_cast<const char *>(sys[0].data.data() + KR_SYSLOG_TEXT_OFF),
                 "Non-Static PVLAN MAC entry -- 0200:0000:0001, please shut/no shut the Veth");
    EXPECT_EQ(kr_pvlan_syslog_mac_error, 0);
    kr_pvlan_syslog_mac_error = 10;
}

TEST_F(Learn, SecurePlaceholderLifecycle)
{
    make_secure_port(50, KR_L2_PSEC_ON | KR_L2_PSEC_AGE_ABSOLUTE, 60);
    make_secure_port(51, KR_L2_PSEC_ON | KR_L2_PSEC_AGE_ABSOLUTE, 60);
    mac_t m = mac(1);
    struct Step {
        const char *name;
        // The waits add up: the four frames arrive 0, 0, 5 and 6 seconds after the first report. A
        // new report needs more than five seconds, so the third frame is only refused.
        uint32_t wait;
        uint32_t ltl;
        int rc;
    };
    const Step before_agent[] = {
        {"new address: report", 0, 50, 2},
        {"again at once", 0, 50, 1},
        {"five seconds later", 5, 50, 1},
        {"six seconds later: report again", 1, 50, 2},
    };
    for (const Step &s : before_agent) {
        SCOPED_TRACE(s.name);
        if (s.wait != 0) advance(s.wait);
        EXPECT_EQ(secure(m, s.ltl), s.rc);
    }
    // The flags hold the placeholder mark alone, so the address is not yet secure.
    EXPECT_EQ(entry(m).brt_flags, IFBAF_PENDING);
    // The agent secures it: the placeholder mark goes, aging counts from now.
    ASSERT_EQ(agent_add(m, 50, KR_FTE_F_SECURE), 0u);
    kr_bridge_rtnode_t e = entry(m);
    EXPECT_EQ(e.brt_flags, IFBAF_SECURE);
    EXPECT_EQ(e.brt_seen, now());
    EXPECT_EQ(secure(m, 50), 0);
    EXPECT_EQ(secure(m, 51), 2);   // secured elsewhere: reported
    // The same frame from the wrong port that was reported with 2 just before is now refused with
    // 1 and causes no report.
    kr_get_ltl_port_entry(51)->portsec_flags |= KR_L2_PSEC_STOP_LEARN;
    EXPECT_EQ(secure(m, 51), 1);
    // A stopped port drops what is not secure, and takes no new address.
    mac_t other = mac(2);
    // A plain dynamic entry on the stopped port. The next frame from it is refused and also takes
    // the entry out of the table.
    ASSERT_EQ(insert(hwbd_, other, 51), 0);
    EXPECT_EQ(secure(other, 51), 1);
    EXPECT_FALSE(find(hwbd_, other));
    EXPECT_EQ(secure(mac(3), 51), 1);
    EXPECT_FALSE(find(hwbd_, mac(3)));
}

TEST_F(Learn, UnansweredPlaceholderAgesAfterFiveSeconds)
{
    // The port's own aging time is 0, so the five seconds tested here belong to the placeholder
    // and not to the port.
    make_secure_port(50, KR_L2_PSEC_ON, 0);
    mac_t m = mac(1);
    ASSERT_EQ(secure(m, 50), 2);
    // The limit itself still counts as alive: the entry stays at 5 seconds and goes at 6.
    advance(5);
    bridge_rtage(&ft, 0);
    EXPECT_TRUE(find(hwbd_, m));
    advance(1);
    bridge_rtage(&ft, 0);
    EXPECT_FALSE(find(hwbd_, m));
}

TEST_F(Learn, DynamicEntriesLiveForTheAgingTime)
{
    mac_t m = mac(1);
    ASSERT_EQ(learn(m, 50), 0);
    mac_t fixed = mac(2);
    ASSERT_EQ(learn(fixed, 51, IFBAF_STATIC, 1), 0);
    uint32_t aged = kr_get_emergency_aging_stats()->entries_aged;
    // An age of exactly 300 is kept and 301 is removed. The static entry has the same age and
    // stays.
    advance(300);
    bridge_rtage(&ft, 0);
    EXPECT_TRUE(find(hwbd_, m));
    advance(1);
    bridge_rtage(&ft, 0);
    EXPECT_FALSE(find(hwbd_, m));
    EXPECT_TRUE(find(hwbd_, fixed));
    EXPECT_EQ(kr_get_emergency_aging_stats()->entries_aged, aged + 1);
    // Op 14 with domain 0 sets the aging time of every pass; op 13 reads it back.
    std::vector<uint8_t> ten = u32(10);
    ASSERT_EQ(kr_set_bd_ft_timeout(0, ten.data()), 0u);
    ASSERT_EQ(learn(m, 50), 0);
    advance(11);
    std::vector<uint8_t> out(4);
    // The time was set through domain 0 and is read through another one, which shows that they
    // share a single value.
    ASSERT_EQ(kr_get_bd_ft_timeout(hwbd_, out.data()), 0u);
    EXPECT_EQ(kr_get_le32(out.data()), 10u);
    ASSERT_EQ(kr_age_bd(65535, out.data()), 0u);
    EXPECT_FALSE(find(hwbd_, m));
}

TEST_F(Learn, IncrementalPassesExamine4095EntriesAndResume)
{
    uint16_t other = (uint16_t)make_vlan_bd(200);
    // Each domain gets 3000 entries, below its own limit, and together the 6000 exceed what one
    // incremental pass may examine.
    for (uint32_t i = 0; i < 3000; i++) {
        ASSERT_EQ(insert(hwbd_, mac(i), 50), 0);
        ASSERT_EQ(insert(other, mac(i), 50), 0);
    }
    advance(301);
    // The cursor outlives a pass, so it is set here to make the stopping place independent of
    // earlier passes.
    ft.rt_cursor = 0;
    bridge_rtage(&ft, 0);
    // With every entry expired, each one examined is also removed: 6000 less 4095 leaves 1905.
    EXPECT_EQ(kr_ft_total_l2_entries(&ft), 6000u - KR_FT_AGE_BUDGET);
    uint32_t stop = ft.rt_cursor;
    // The stop must lie inside the table, or one of the two ranges checked below would be empty
    // and prove nothing.
    ASSERT_GT(stop, 0u);
    ASSERT_LT(stop, ft.rt_nslots - 1);
    // Slots before the stop are aged; the stop slot and those after wait.
    uint32_t waiting = 0;
    for (uint32_t s = stop + 1; s < ft.rt_nslots; s++) waiting += ft.rt_slots[s].count;
    EXPECT_GT(waiting, 0u);
    for (uint32_t s = 0; s < ft.rt_nslots; s++) {
        // The stop slot is left out of the check because the budget may run out in the middle of
        // its list.
        if (s < stop) {
            EXPECT_EQ(ft.rt_slots[s].count, 0u) << s;
        }
    }
    // The remaining 1905 fit into one budget, so this pass reaches the end of the table.
    bridge_rtage(&ft, 0);
    EXPECT_EQ(kr_ft_total_l2_entries(&ft), 0u);
    EXPECT_EQ(ft.rt_cursor, ft.rt_nslots - 1);   // the next pass starts at slot 0 again
    // A domain other than 0 and 65535 in op 21 ages the whole table at once.
    for (uint32_t i = 0; i < 5000; i++) ASSERT_EQ(insert((uint16_t)(i % 2 ? hwbd_ : other), mac(i), 50), 0);
    advance(301);
    std::vector<uint8_t> buf(4);
    // One call removes 5000 entries, more than an incremental pass could, and they go from both
    // domains whatever domain the call names.
    ASSERT_EQ(kr_age_bd(5, buf.data()), 0u);
    EXPECT_EQ(kr_ft_total_l2_entries(&ft), 0u);
    // A missing buffer is answered with 2.
    EXPECT_EQ(kr_age_bd(65535, nullptr), 2u);
}

TEST_F(Learn, ExpiredSecureEntriesAreReportedUntilAFullPass)
{
    struct Case {
        const char *name;
        uint8_t psec;
        uint32_t reports;   // notifications 6 per incremental pass
    };
    const Case cases[] = {
        {"absolute aging", KR_L2_PSEC_ON | KR_L2_PSEC_AGE_ABSOLUTE, 1},
        {"sticky", KR_L2_PSEC_ON | KR_L2_PSEC_AGE_ABSOLUTE | KR_L2_PSEC_STICKY, 0},
        {"aging time 0", KR_L2_PSEC_ON | KR_L2_PSEC_AGE_ABSOLUTE | KR_L2_PSEC_AGE_NONE, 0},
        {"no aging type", KR_L2_PSEC_ON, 0},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_entry_t *p = make_secure_port(50, c.psec, 60);
        p->if_index = 0x1a000032;
        mac_t m = mac(++n);
        ASSERT_EQ(agent_add(m, 50, KR_FTE_F_SECURE), 0u);
        // One second short of the port's 60. At 60 the entry already counts as expired, unlike a
        // dynamic entry, which outlives its limit until the next second.
        advance(59);
        notifications().clear();
        bridge_rtage(&ft, 0);
        EXPECT_TRUE(of_type(6).empty());
        advance(1);
        bridge_rtage(&ft, 0);
        // The second pass shows that a report neither removes the entry nor is remembered: the
        // same entry is reported again.
        bridge_rtage(&ft, 0);
        std::vector<notification_t> sent = of_type(6);
        ASSERT_EQ(sent.size(), 2 * c.reports);
        EXPECT_TRUE(find(hwbd_, m));
        if (c.reports != 0) {
            // LTL 50, interface index, the domain's swbd 100, the MAC.
            const uint8_t want[16] = {50, 0, 0, 0, 0x32, 0, 0, 0x1a, 100, 0, 0x02, 0, 0, 0, 0, (uint8_t)n};
            EXPECT_EQ(sent[0].data, std::vector<uint8_t>(want, want + 16));
            std::vector<uint8_t> buf(4);
            ASSERT_EQ(kr_age_bd(1, buf.data()), 0u);   // a full pass removes it, silently
            EXPECT_FALSE(find(hwbd_, m));
            // Still the two reports of the incremental passes; the removal added none.
            EXPECT_EQ(of_type(6).size(), 2u);
        }
        // Cases without reports keep their entry on LTL 50, whose settings the next case replaces,
        // so the domain is emptied first.
        bridge_rtflush(&ft, 0xFF, hwbd_);
    }
}

TEST_F(Learn, BatchedSecureReportOf23EntriesGives10And10And3)
{
    uint16_t other = (uint16_t)make_vlan_bd(300);
    kr_port_entry_t *host = make_secure_port(50, KR_L2_PSEC_ON, 0);
    host->if_index = 0x1a000032;
    host->port_mode = KR_PORT_MODE_PVLAN_HOST;
    host->cp_info.port_mode = KR_PORT_MODE_PVLAN_HOST;
    // The host's records must carry the secondary VLAN 101, not the domain's own 100.
    host->pvlan_primary = 100;
    host->pvlan_secondary = 101;
    host->pvlan_type = KR_PVLAN_TYPE_ISOLATED;
    make_secure_port(51, KR_L2_PSEC_ON, 0)->if_index = 0x1a000033;
    make_port(52);   // no port security: not reported
    // The table is walked by hash slot, so records come in no useful order. They are compared as
    // encoded bytes in a set.
    std::set<std::vector<uint8_t>> want;
    auto expect = [&](uint32_t ltl, uint32_t if_index, uint32_t mode, uint16_t vlan, const mac_t &m) {
        kr_smac_learn_rec_t r{ltl, if_index, mode, vlan, {}};
        memcpy(r.mac, m.data(), 6);
        std::vector<uint8_t> b(KR_SMAC_LEARN_REC_SIZE);
        kr_smac_learn_rec_encode(&r, b.data());
        want.insert(b);
    };
    for (uint32_t i = 0; i < 23; i++) {
        mac_t m = mac(i + 1);
        // Five entries belong to the private VLAN host and eighteen to the access port, which
        // makes 23 over two domains.
        if (i < 5) {
            ASSERT_EQ(insert(hwbd_, m, 50, IFBAF_SECURE), 0);
            expect(50, 0x1a000032, KR_PORT_MODE_PVLAN_HOST, 101, m);
        } else {
            ASSERT_EQ(insert(other, m, 51, IFBAF_SECURE), 0);
            expect(51, 0x1a000033, KR_PORT_MODE_ACCESS, 300, m);
        }
    }
    ASSERT_EQ(insert(hwbd_, mac(100), 51), 0);                 // not secure
    ASSERT_EQ(insert(hwbd_, mac(101), 52, IFBAF_SECURE), 0);   // port without security
    EXPECT_EQ(kr_request_secured_dynamic_macs(0), 0u);
    // The request only leaves a mark; the notifications come from the separate sending call, which
    // clears it.
    EXPECT_EQ(kr_request_dynamic_secured_entries, 1u);
    kr_send_batched_smac_new_learn_notif();
    EXPECT_EQ(kr_request_dynamic_secured_entries, 0u);
    std::vector<notification_t> sent = of_type(17);
    ASSERT_EQ(sent.size(), 3u);
    const uint32_t counts[] = {10, 10, 3};
    std::set<std::vector<uint8_t>> got;
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        // A batch has its full size even when it holds three records, so the reader must go by the
        // count in the first four bytes.
        ASSERT_EQ(sent[k].data.size(), KR_SMAC_LEARN_BATCH_SIZE);
        const uint8_t *p = sent[k].data.data();
        ASSERT_EQ(kr_get_le32(p), counts[k]);
        for (uint32_t i = 0; i < counts[k]; i++) {
            const uint8_t *r = p + 4 + i * KR_SMAC_LEARN_REC_SIZE;
            // Repeated records would merge in the set. As the three counts add up to 23, an equal
            // set also means that none was sent twice.
            got.insert(std::vector<uint8_t>(r, r + KR_SMAC_LEARN_REC_SIZE));
        }
        // After the third batch's records, from byte 4 + 3 * KR_SMAC_LEARN_REC_SIZE on, the rest
        // must be zero and show nothing left from the batch before.
        for (uint32_t o = 4 + counts[k] * KR_SMAC_LEARN_REC_SIZE; o < KR_SMAC_LEARN_BATCH_SIZE; o++) {
            ASSERT_EQ(p[o], 0) << o;
        }
    }
    EXPECT_EQ(got, want);
    // No buffer: nothing is sent and the request is cleared all the same.
    kr_request_dynamic_secured_entries = 1;
    notifications().clear();
    // Makes the next single heap allocation fail.
    vmksim_FailNext("vmk_HeapAlloc", VMK_NO_MEMORY, 1);
    kr_send_batched_smac_new_learn_notif();
    EXPECT_TRUE(of_type(17).empty());
    EXPECT_EQ(kr_request_dynamic_secured_entries, 0u);
}

TEST_F(Learn, RefreshingSecureEntries)
{
    make_secure_port(50, KR_L2_PSEC_ON | KR_L2_PSEC_AGE_ABSOLUTE, 60);
    mac_t m = mac(1), fixed = mac(2);
    ASSERT_EQ(agent_add(m, 50, KR_FTE_F_SECURE), 0u);
    ASSERT_EQ(agent_add(fixed, 50, KR_FTE_F_SECURE | KR_FTE_F_STATIC), 0u);
    // A static secure entry carries the stamp 0, and the refresh below must not give it a real
    // one.
    EXPECT_EQ(entry(fixed).brt_seen, 0u);
    advance(40);
    std::vector<uint8_t> ltl = u32(50);
    // Restarts the aging of the secure entries on the given LTL, here 40 seconds into their 60.
    ASSERT_EQ(kr_change_expiration_time(hwbd_, ltl.data()), 0u);
    EXPECT_EQ(entry(m).brt_seen, now());
    EXPECT_EQ(entry(fixed).brt_seen, 0u);
}

TEST_F(Learn, EmergencyAging)
{
    ASSERT_EQ(learn(mac(1), 50), 0);
    ASSERT_EQ(learn(mac(2), 51, IFBAF_STATIC, 1), 0);
    advance(301);
    EXPECT_EQ(kr_emergency_aging(&ft), 0);
    EXPECT_FALSE(find(hwbd_, mac(1)));
    EXPECT_TRUE(find(hwbd_, mac(2)));
    // The pointer refers to the live statistics: the checks after the second run read new values
    // through it.
    const kr_ft_aging_stats_t *s = kr_get_emergency_aging_stats();
    EXPECT_EQ(s->emergency_runs, 1u);
    EXPECT_EQ(s->emergency_failures, 0u);
    EXPECT_NE(s->last_emergency_sec, 0u);
    // Nothing to remove: the alert goes to the agent's syslog.
    notifications().clear();
    // Only the static entry is left, so the run frees nothing, which counts as a failure and
    // returns 1.
    EXPECT_EQ(kr_emergency_aging(&ft), 1);
    EXPECT_EQ(s->emergency_runs, 2u);
    EXPECT_EQ(s->emergency_failures, 1u);
    std::vector<notification_t> sys = of_type(8);
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(kr_get_le32(sys[0].data.data()), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(sys[0].data.data() + KR_SYSLOG_TAG_OFF), "if_bridge_rt");
    EXPECT_STREQ(reinterpret_cast<const char *>(sys[0].data.data() + KR_SYSLOG_TEXT_OFF),
                 "kr_emergency_aging: ALERT : Emergency aging failed. Possible DOS attack ");
}
