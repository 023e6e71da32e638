// The MAC table: hash, insertion order and limits, lookups, removals, walks
// and the bounded listing with its cookie.
#include <algorithm>
#include <set>

#include "macs_test_util.h"

using namespace macs_test;

// Checks the table from the hash up: where an entry is linked, how many are accepted, what a
// lookup answers, and which entries each way of removal takes or spares. Most tests put entries in
// with insert(), bypassing the learning rules, and then compare the lists with the separate domain
// and table counts, which must stay in step. Slot 572 recurs because known addresses fall into it,
// which makes the order within one list testable. The walks and the bounded listing resume from an
// address or a cookie instead of a pointer, so entries may vanish between calls.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

class MacTable : public DataPath {};

TEST(MacHash, KnownValues)
{
    // 0xCA0 is 3232, the slot that the all-zero case below expects from the wrapper.
    EXPECT_EQ(polyhash(0, 0, 0), 0xCA0u);
    struct Case {
        const char *name;
        uint16_t bd;
        mac_t mac;
        uint32_t slot;
    };
    // The last two cases differ only in bytes 0 and 1 and share slot 572. Other tests use this
    // pair to build a list of known order.
    const Case cases[] = {
        {"zero", 0, {0, 0, 0, 0, 0, 0}, 3232},
        {"bd 1", 1, {0x02, 0, 0, 0, 0, 0x01}, 3044},
        {"bd 5", 5, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, 572},
        {"bytes 0 and 1 do not count", 5, {0xff, 0xee, 0x2c, 0x3d, 0x4e, 0x5f}, 572},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge_rthash(c.bd, c.mac.data()), c.slot);
    }
    // Without an address, or with a domain number beyond the valid range, the result is slot 0.
    // The same address hashes to 3044 in domain 1.
    EXPECT_EQ(bridge_rthash(1, nullptr), 0u);
    EXPECT_EQ(bridge_rthash(4102, cases[1].mac.data()), 0u);
}

TEST_F(MacTable, InsertKeepsOrderCountsAndRefusesDuplicates)
{
    // Same slot: only bytes 0 and 1 differ; descending MAC order within a domain.
    const mac_t lo{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, hi{0xff, 0xee, 0x2c, 0x3d, 0x4e, 0x5f};
    // The lower address goes in first, so the expected order, higher before lower, cannot come
    // from the order of insertion.
    ASSERT_EQ(insert(5, lo, 50), 0);
    ASSERT_EQ(insert(5, hi, 51), 0);
    // 17 reports a duplicate. Domain and address alone form the key, so the different LTL does not
    // make this a new entry, nor does it move the old one.
    ASSERT_EQ(insert(5, lo, 52), 17);
    ASSERT_EQ(insert(6, lo, 53), 0);   // another domain is another entry
    kr_bridge_rtslot_t &slot = ft.rt_slots[572];
    ASSERT_EQ(slot.count, 2u);
    // The list head is a node without an entry of its own: the first real entry follows it, and
    // that entry's back link points to the head.
    kr_bridge_rtnode_t *first = slot.head->brt_next;
    EXPECT_EQ(memcmp(first->brt_addr, hi.data(), 6), 0);
    EXPECT_EQ(memcmp(first->brt_next->brt_addr, lo.data(), 6), 0);
    EXPECT_EQ(first->brt_next->brt_prev, first);
    EXPECT_EQ(first->brt_prev, slot.head);
    EXPECT_TRUE(find(6, lo));
    // Within a slot the domains come in ascending order: entries of domains 4
    // and 9 that share slot 572 go before and after those of domain 5.
    auto in_slot = [](uint16_t bd) {
        // Tries addresses until one falls into slot 572 for the given domain, because the domain
        // number shifts the hash.
        for (uint32_t n = 1;; n++)
            if (bridge_rthash(bd, mac(n).data()) == 572) return mac(n);
    };
    ASSERT_EQ(insert(9, in_slot(9), 54), 0);
    ASSERT_EQ(insert(4, in_slot(4), 55), 0);
    std::vector<uint16_t> bds;
    // The domains were added in the order 5, 5, 9, 4, so the ascending result shows that each new
    // entry was placed by its key.
    for (kr_bridge_rtnode_t *n = slot.head->brt_next; n != nullptr; n = n->brt_next) bds.push_back(n->bd);
    EXPECT_EQ(bds, (std::vector<uint16_t>{4, 5, 5, 9}));
    kr_bridge_rtnode_t e;
    ASSERT_TRUE(find(5, lo, &e));
    EXPECT_EQ(e.brt_ltl, 50u);   // the duplicate changed nothing
    EXPECT_EQ(kr_bd_table[5].ft_entry_count, 2u);
    // Two entries in domain 5 and one each in 6, 9 and 4; the refused duplicate is not counted.
    EXPECT_EQ(kr_ft_total_l2_entries(&ft), 5u);
    EXPECT_EQ(count_slots(), 5u);
}

TEST_F(MacTable, DomainLimitRefusesThe4097th)
{
    uint32_t hwbd = make_vlan_bd(10);
    for (uint32_t i = 0; i < KR_FT_BD_MAX_ENTRIES; i++) ASSERT_EQ(insert((uint16_t)hwbd, mac(i), 50), 0) << i;
    // 28 means no space. The table as a whole is far from full here, so it is the domain's own
    // limit that refuses.
    EXPECT_EQ(insert((uint16_t)hwbd, mac(5000), 50), 28);
    // The configured insertion refuses too, and op 17 answers 1.
    mac_t m = mac(5001);
    EXPECT_EQ(bridge_rtinsert(&ft, m.data(), IFBAF_STATIC, 50, nullptr, (uint16_t)hwbd), 28);
    std::vector<uint8_t> rec = fte(m, 50, KR_FTE_F_STATIC);
    // The agent's operation turns the table's 28 into its own answer 1.
    EXPECT_EQ(kr_add_bd_ft_entry(hwbd, rec.data()), 1u);
    // Three refusals by different routes have left the count exactly at the limit.
    EXPECT_EQ(kr_bd_table[hwbd].ft_entry_count, KR_FT_BD_MAX_ENTRIES);
}

TEST_F(MacTable, TableLimitsKeepTheLastThousandForPortsOwnAddresses)
{
    // 31,000 ordinary entries over eight domains fill the table for them.
    for (uint32_t i = 0; i < 31000; i++) ASSERT_EQ(insert((uint16_t)(1 + i % 8), mac(i), 50), 0) << i;
    const uint32_t refused0 = kr_get_emergency_aging_stats()->no_space_refusals;
    // Each domain holds 31000 / 8 = 3875 entries, below its limit of 4096, so this refusal comes
    // from the table's limit for ordinary entries.
    EXPECT_EQ(insert(1, mac(40000), 50), 28);
    EXPECT_EQ(kr_get_emergency_aging_stats()->no_space_refusals, refused0 + 1);
    // Ports' own addresses are taken up to 32,000.
    for (uint32_t i = 0; i < 1000; i++) {
        // These add 125 to each domain, which makes 4000. That is still under the domain limit, so
        // the refusal at 32,000 is again the table's.
        ASSERT_EQ(insert((uint16_t)(1 + i % 8), mac(50000 + i), 50, 0, IFBMF_VNIC), 0) << i;
    }
    EXPECT_EQ(kr_ft_total_l2_entries(&ft), 32000u);
    EXPECT_EQ(kr_ft_vnic_l2_entries(&ft), 1000u);
    EXPECT_EQ(insert(2, mac(60000), 50, 0, IFBMF_VNIC), 28);
    EXPECT_EQ(kr_get_emergency_aging_stats()->no_space_refusals, refused0 + 2);
    // Removing a port's own address gives its place back.
    mac_t own = mac(50000);
    // mac(50000) was the first of the own addresses and went to domain 1, hence the domain given
    // here.
    ASSERT_EQ(bridge_rtdaddr(&ft, own.data(), 0, 1), 0);
    EXPECT_EQ(kr_ft_vnic_l2_entries(&ft), 999u);
    // The same insertion was refused before the removal. The freed place is not tied to its
    // domain: it came from 1 and is used by 2.
    EXPECT_EQ(insert(2, mac(60000), 50, 0, IFBMF_VNIC), 0);
}

TEST_F(MacTable, LookupResults)
{
    const uint16_t bd = 7;
    struct Case {
        const char *name;
        uint32_t ltl;
        uint8_t flags;
        uint32_t expect;
    };
    // An entry without an LTL answers 0, meaning drop, only when it is both static and drop.
    // Otherwise the frame is flooded as if the address were unknown.
    const Case cases[] = {
        {"entry on an LTL", 60, 0, 60},
        {"static drop", 0, IFBAF_STATIC | IFBAF_DROP, 0},
        {"drop, not static", 0, IFBAF_DROP, KR_BD_FLOOD_LTL(bd)},
        {"secure without LTL", 0, IFBAF_SECURE, KR_BD_FLOOD_LTL(bd)},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mac_t m = mac(++n);
        ASSERT_EQ(insert(bd, m, c.ltl, c.flags), 0);
        EXPECT_EQ(bridge_rtlookup(&ft, m.data(), bd), c.expect);
        // Existence is separate from the forwarding answer: entries that flood or drop are present
        // all the same.
        EXPECT_EQ(bridge_rtexist(&ft, m.data(), bd), 1);
    }
    mac_t absent = mac(99);
    // An unknown address gives the same flood LTL as some known ones, so a lookup cannot tell
    // whether an entry exists.
    EXPECT_EQ(bridge_rtlookup(&ft, absent.data(), bd), KR_BD_FLOOD_LTL(bd));
    EXPECT_EQ(bridge_rtexist(&ft, absent.data(), bd), 0);
}

// Lookups stop at the first entry past the key: in one crowded slot every
// present address is found and every absent one, whether it sorts before,
// between or after the present ones, in a domain with entries there or not.
TEST_F(MacTable, LookupInACrowdedSlot)
{
    const uint32_t target = 572;
    // Addresses of 'bd' in slot 572: bytes 2 to 5 fixed there, bytes 0 and 1 free.
    auto in_slot = [&](uint16_t bd, uint8_t b0) {
        for (uint32_t n = 1;; n++) {
            mac_t m = mac(n);
            if (bridge_rthash(bd, m.data()) == target) {
                // The first byte is changed only after the slot matches, which is allowed because
                // it does not reach the hash.
                m[0] = b0;
                return m;
            }
        }
    };
    std::vector<std::pair<uint16_t, mac_t>> present, absent;
    for (uint16_t bd : {4, 5, 9}) {
        for (uint8_t b0 : {0x10, 0x30, 0x50, 0x70}) present.push_back({bd, in_slot(bd, b0)});
        // Against the present 0x10, 0x30, 0x50 and 0x70, the absent 0x00 and 0x80 lie outside the
        // range and 0x20 and 0x60 in its gaps.
        for (uint8_t b0 : {0x00, 0x20, 0x60, 0x80}) absent.push_back({bd, in_slot(bd, b0)});
    }
    // These domains have no entry in the slot: 3 sorts before the present ones, 6 between 5 and 9,
    // and 10 after them.
    for (uint16_t bd : {3, 6, 10}) absent.push_back({bd, in_slot(bd, 0x40)});
    uint32_t ltl = 50;
    // The twelve entries get the LTLs 51 to 62, one each, so the check below notices when a
    // neighbour is returned.
    for (const auto &[bd, m] : present) ASSERT_EQ(insert(bd, m, ++ltl), 0);
    ASSERT_EQ(ft.rt_slots[target].count, present.size());
    // The count restarts so that it runs through the list in step with the insertion loop.
    ltl = 50;
    for (const auto &[bd, m] : present) {
        SCOPED_TRACE(testing::Message() << "present: bd " << bd << " first byte " << (int)m[0]);
        EXPECT_EQ(bridge_rtlookup(&ft, m.data(), bd), ++ltl);
    }
    for (const auto &[bd, m] : absent) {
        SCOPED_TRACE(testing::Message() << "absent: bd " << bd << " first byte " << (int)m[0]);
        EXPECT_EQ(bridge_rtlookup(&ft, m.data(), bd), KR_BD_FLOOD_LTL(bd));
        EXPECT_EQ(bridge_rtexist(&ft, m.data(), bd), 0);
    }
}

// A removal by LTL skips a domain whose entry count is 0, so every way an
// entry gets into the table must count it.
TEST_F(MacTable, RemovalByLtlFindsAnEntryMadeAnyWay)
{
    make_port(50);
    make_secure_port(51, KR_L2_PSEC_ON, 0);
    struct Case {
        const char *name;
        uint32_t ltl;
        // Every way of adding is wrapped to return 0 on success, so one loop can treat them alike.
        std::function<int(uint16_t, const mac_t &)> add;
    };
    const Case cases[] = {
        {"learned", 50, [](uint16_t bd, const mac_t &m) { return bridge_rtupdate(&ft, m.data(), 0, 0, 50, nullptr, 0, bd); }},
        {"configured", 50,
         [](uint16_t bd, const mac_t &m) { return bridge_rtinsert(&ft, m.data(), IFBAF_STATIC, 50, nullptr, bd); }},
        {"test insertion", 50,
         [](uint16_t bd, const mac_t &m) { return bridge_rtinsert_test(&ft, m.data(), 0, 50, 0, bd); }},
        {"secure learning", 51,
         [](uint16_t bd, const mac_t &m) {
             int rc = kr_secure_mac_update(&ft, m.data(), 51, nullptr, bd);
             // Secure learning answers 2 for a new address that is to be reported, which here
             // means that the entry was made.
             return rc == 2 ? 0 : rc;
         }},
        {"node insertion", 50, [](uint16_t bd, const mac_t &m) { return insert(bd, m, 50); }},
    };
    uint32_t vlan = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new domain per case starts with a count of 0. With a shared one, an entry counted
        // earlier could hide a path that forgets to count.
        uint16_t bd = (uint16_t)make_vlan_bd(vlan++);
        ASSERT_NE(bd, 0);
        ASSERT_EQ(c.add(bd, mac(7)), 0);
        ASSERT_TRUE(find(bd, mac(7)));
        EXPECT_EQ(kr_bd_table[bd].ft_entry_count, 1u);
        // The last argument 1 removes static entries too, which the configured case needs.
        bridge_rtdelete(&ft, c.ltl, bd, 1);
        EXPECT_FALSE(find(bd, mac(7)));
        EXPECT_EQ(kr_bd_table[bd].ft_entry_count, 0u);
    }
    EXPECT_EQ(count_slots(), kr_ft_total_l2_entries(&ft));
}

TEST_F(MacTable, RemovalByLtlKeepsStaticAndParksSecureOnUplinks)
{
    const uint16_t bd = 3;
    struct Case {
        const char *name;
        uint32_t ltl;
        uint8_t flags;
        // Spared entries are of two sorts: static and software-installed ones keep their LTL,
        // while secure and private VLAN ones on an uplink or port channel stay with LTL 0.
        bool kept_all0;     // after bridge_rtdelete(all 0)
        uint32_t ltl_after; // its LTL then
    };
    const Case cases[] = {
        {"dynamic on uplink", 20, 0, false, 0},
        {"static on uplink", 20, IFBAF_STATIC, true, 20},
        {"software-installed on uplink", 20, IFBAF_SWINSTALL, true, 20},
        {"secure on uplink", 20, IFBAF_SECURE, true, 0},
        {"private VLAN on port channel", 561, IFBAF_PVLAN, true, 0},
        {"secure on virtual port", 60, IFBAF_SECURE, false, 0},
        {"dynamic on virtual port", 60, 0, false, 0},
    };
    uint32_t n = 0;
    for (const Case &c : cases) ASSERT_EQ(insert(bd, mac(++n), c.ltl, c.flags), 0);
    // Shares uplink 20 with the cases but must survive, since the removal is bound to one domain.
    ASSERT_EQ(insert(4, mac(100), 20), 0);   // another domain
    // One call for each LTL in the table of cases, as a removal matches a single LTL.
    bridge_rtdelete(&ft, 20, bd, 0);
    bridge_rtdelete(&ft, 561, bd, 0);
    bridge_rtdelete(&ft, 60, bd, 0);
    n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_bridge_rtnode_t e;
        bool kept = find(bd, mac(++n), &e);
        EXPECT_EQ(kept, c.kept_all0);
        if (kept) {
            EXPECT_EQ(e.brt_ltl, c.ltl_after);
        }
    }
    EXPECT_TRUE(find(4, mac(100)));
    // With 1 the static and software-installed entries go as well. The secure one no longer
    // matches, since the first call set its LTL to 0.
    bridge_rtdelete(&ft, 20, bd, 1);
    EXPECT_FALSE(find(bd, mac(2)));
    EXPECT_FALSE(find(bd, mac(3)));
    EXPECT_EQ(count_slots(), kr_ft_total_l2_entries(&ft));
}

TEST_F(MacTable, FlushByMask)
{
    struct Case {
        const char *name;
        uint32_t mask;
        uint32_t left;   // of the five entries below
    };
    // Dynamic entries go under each mask. IFBAF_SECURE adds the secure one, leaving 3 of 5, and
    // 0xFF takes every kind.
    const Case cases[] = {{"mask 0: dynamic only", 0, 4}, {"secure", IFBAF_SECURE, 3}, {"all", 0xFF, 0}};
    const uint8_t kinds[] = {0, IFBAF_STATIC, IFBAF_SWINSTALL, IFBAF_PVLAN, IFBAF_SECURE};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < 5; i++) ASSERT_EQ(insert(2, mac(i), 50, kinds[i]), 0);
        ASSERT_EQ(insert(9, mac(0), 50), 0);
        bridge_rtflush(&ft, c.mask, 2);
        EXPECT_EQ(walk(2).size(), c.left);
        EXPECT_TRUE(find(9, mac(0)));
        bridge_rtflush(&ft, 0xFF, 2);
        // The flush above spares domain 9, so its entry has to go separately; otherwise the next
        // case's insertion would be refused as a duplicate.
        bridge_rtflush(&ft, 0xFF, 9);
    }
    EXPECT_EQ(kr_ft_total_l2_entries(&ft), 0u);
}

TEST_F(MacTable, UnlearnKeepsDynamicEntries)
{
    ASSERT_EQ(insert(2, mac(1), 50, 0, IFBMF_OWN_ADDR), 0);
    ASSERT_EQ(insert(2, mac(2), 50, IFBAF_STATIC), 0);
    ASSERT_EQ(insert(2, mac(3), 50, IFBAF_SECURE), 0);
    mac_t m1 = mac(1), m2 = mac(2), m3 = mac(3), m4 = mac(4);
    // With the third argument 1 a dynamic entry is not removed: it loses only its own-address
    // mark, and the call still answers 0.
    EXPECT_EQ(bridge_rtdaddr(&ft, m1.data(), 1, 2), 0);
    kr_bridge_rtnode_t e;
    ASSERT_TRUE(find(2, m1, &e));
    EXPECT_EQ(e.brt_macflags & IFBMF_OWN_ADDR, 0);
    EXPECT_EQ(bridge_rtdaddr(&ft, m2.data(), 1, 2), 0);
    EXPECT_EQ(bridge_rtdaddr(&ft, m3.data(), 1, 2), 0);
    EXPECT_FALSE(find(2, m2));
    EXPECT_FALSE(find(2, m3));
    // 2 means that the address is not in the table.
    EXPECT_EQ(bridge_rtdaddr(&ft, m4.data(), 1, 2), 2);
}

TEST_F(MacTable, WalksSurviveARemovedCursor)
{
    // Domain walk: every entry once, also when the cursor entry went.
    std::set<mac_t> all;
    // The multiples of 7919 give 50 distinct addresses that are not consecutive.
    for (uint32_t i = 0; i < 50; i++) {
        ASSERT_EQ(insert(4, mac(i * 7919), 50), 0);
        all.insert(mac(i * 7919));
    }
    ASSERT_EQ(insert(5, mac(1), 50), 0);
    std::vector<mac_t> seen = walk(4);
    EXPECT_EQ(std::set<mac_t>(seen.begin(), seen.end()), all);
    // The set above would hide repeats; the equal size rules them out.
    EXPECT_EQ(seen.size(), all.size());
    kr_bridge_rtnode_t e;
    ASSERT_TRUE(bridge_rtnode_first(&ft, 4, &e));
    kr_bridge_rtnode_t second;
    ASSERT_TRUE(bridge_rtnode_next(&ft, e.brt_addr, 4, &second));
    // The cursor is the copy in e, so its address stays usable as a key after the entry has left
    // the table.
    ASSERT_EQ(bridge_rtdaddr(&ft, e.brt_addr, 0, 4), 0);
    kr_bridge_rtnode_t again;
    ASSERT_TRUE(bridge_rtnode_next(&ft, e.brt_addr, 4, &again));
    // The walk continues from where the removed address would have sorted, so it finds the same
    // successor as before.
    EXPECT_EQ(memcmp(again.brt_addr, second.brt_addr, 6), 0);

    // Slot walk: a removed cursor moves on to the next non-empty slot.
    const mac_t a{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, b{0xff, 0xee, 0x2c, 0x3d, 0x4e, 0x5f};
    bridge_rtflush(&ft, 0xFF, 4);
    bridge_rtflush(&ft, 0xFF, 5);
    ASSERT_EQ(insert(5, a, 50), 0);
    ASSERT_EQ(insert(5, b, 50), 0);   // slot 572: b, then a
    ASSERT_EQ(insert(1, mac(1), 50), 0);
    uint32_t slot_b = 0;
    uint32_t s = 0;
    ASSERT_TRUE(bridge_rtnode_first_slotwise(&ft, &s, &e));
    std::vector<uint32_t> slots;
    // The first entry has already been fetched, so ok starts at 1 and the body runs before each
    // step. The slot in s is updated by the call along with the entry.
    for (int ok = 1; ok; ok = bridge_rtnode_next_slotwise(&ft, e.brt_addr, e.bd, &s, &e)) {
        slots.push_back(s);
        if (memcmp(e.brt_addr, b.data(), 6) == 0) slot_b = s;
    }
    EXPECT_EQ(slots.size(), 3u);
    EXPECT_EQ(slot_b, 572u);
    // From here on the cursor names an entry that is gone. Unlike the domain walk, the slot walk
    // does not look for its place within the slot.
    ASSERT_EQ(bridge_rtdaddr(&ft, b.data(), 0, 5), 0);
    kr_bridge_rtnode_t next;
    uint32_t next_slot = 0;
    // Entry 'a' in the same slot is skipped: the next is (1, mac(1)) in slot 3044.
    ASSERT_EQ(bridge_rtnode_next_slotwise(&ft, b.data(), 5, &next_slot, &next), 1);
    EXPECT_EQ(next_slot, 3044u);
    EXPECT_EQ(next.bd, 1);
    EXPECT_EQ(memcmp(next.brt_addr, mac(1).data(), 6), 0);
}

// Lists domain 'bd' to its end with room for 'room' entries a call; the calls made.
static uint32_t list_all(uint16_t bd, uint32_t room, std::vector<mac_t> *out)
{
    // A cookie of zeros starts at the beginning; the calls then carry it forward, so it must live
    // outside the loop.
    uint32_t cookie_bd = 0;
    uint8_t cookie_mac[6] = {};
    std::vector<uint8_t> buf(room * KR_FT_BATCH_STRIDE);
    uint32_t calls = 0;
    for (;;) {
        // Goes in as the room in the buffer and comes back as the number of entries written, so it
        // has to be set again for each call.
        uint32_t n = room;
        uint8_t done = 0;
        EXPECT_EQ(bridge_rtnode_list(&ft, bd, &cookie_bd, cookie_mac, &n, buf.data(), KR_FT_BATCH_STRIDE, &done), 0);
        calls++;
        for (uint32_t i = 0; i < n; i++) {
            kr_bd_ft_entry_t e;
            kr_bd_ft_entry_decode(buf.data() + i * KR_FT_BATCH_STRIDE, &e);
            mac_t m;
            memcpy(m.data(), e.mac, 6);
            out->push_back(m);
        }
        // The bound ends the loop if a listing never reports that it is done.
        if (done || calls > 100) break;
    }
    return calls;
}

TEST_F(MacTable, ListingResumesAcrossCalls)
{
    std::set<mac_t> want;
    for (uint32_t i = 0; i < 10; i++) {
        ASSERT_EQ(insert(3, mac(i * 104729), 50), 0);
        want.insert(mac(i * 104729));
    }
    // The same addresses in a second domain: if they leaked into the listing, the set would look
    // right but the size would double.
    for (uint32_t i = 0; i < 10; i++) ASSERT_EQ(insert(4, mac(i * 104729), 50), 0);
    struct Case {
        const char *name;
        uint32_t room;
    };
    const Case cases[] = {{"room for all", 64}, {"room for 3", 3}, {"room for 1", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<mac_t> got;
        uint32_t calls = list_all(3, c.room, &got);
        // Allows for the full calls and up to two more to find the end: 2 calls for room 64, 5 for
        // room 3 and 12 for room 1.
        EXPECT_LE(calls, 10 / c.room + 2);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_EQ(std::set<mac_t>(got.begin(), got.end()), want);
    }
    // Room 0 copies nothing and leaves the cookie.
    uint32_t cookie_bd = 0, n = 0;
    // done starts at 9 so that the 0 checked below must have been written by the call.
    uint8_t cookie_mac[6] = {}, done = 9, one[KR_FT_BATCH_STRIDE];
    EXPECT_EQ(bridge_rtnode_list(&ft, 3, &cookie_bd, cookie_mac, &n, one, KR_FT_BATCH_STRIDE, &done), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(done, 0);
    // A missing cookie is an error, answered with 2.
    EXPECT_EQ(bridge_rtnode_list(&ft, 3, nullptr, cookie_mac, &n, one, KR_FT_BATCH_STRIDE, &done), 2);
}

TEST_F(MacTable, ListingStopsOnItsBudgetAndResumesInTheRightPlace)
{
    // Two full domains interleaved over the slots: a call visits at most 4096
    // entries beyond its first slot, so listing domain 1 takes several calls.
    std::set<mac_t> want;
    for (uint32_t i = 0; i < KR_FT_BD_MAX_ENTRIES; i++) {
        ASSERT_EQ(insert(1, mac(i), 50), 0);
        ASSERT_EQ(insert(2, mac(i), 50), 0);
        want.insert(mac(i));
    }
    uint32_t cookie_bd = 0;
    uint8_t cookie_mac[6] = {};
    // The buffer has room for the whole domain, so when the call stops early the reason is its
    // visiting budget and not the space.
    std::vector<uint8_t> buf(KR_FT_BD_MAX_ENTRIES * KR_FT_BATCH_STRIDE);
    uint32_t n = KR_FT_BD_MAX_ENTRIES;
    uint8_t done = 1;
    ASSERT_EQ(bridge_rtnode_list(&ft, 1, &cookie_bd, cookie_mac, &n, buf.data(), KR_FT_BATCH_STRIDE, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_GT(n, 0u);
    // The call ends with some entries copied but not all, and the cookie marks where to go on.
    EXPECT_LT(n, KR_FT_BD_MAX_ENTRIES);
    EXPECT_NE(cookie_bd, 0u);
    std::vector<mac_t> got;
    // Starts again with its own empty cookie, so the result is the full domain and not the
    // remainder of the call above.
    list_all(1, KR_FT_BD_MAX_ENTRIES, &got);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(std::set<mac_t>(got.begin(), got.end()), want);
}

TEST_F(MacTable, DestroyingAPortsAddressInAMacDistributionSegmentTellsTheAgent)
{
    uint32_t hwbd = make_bd(segment_request(5000, 7000, KR_SEG_FEATURE_MACDISTR));
    ASSERT_NE(hwbd, 0u);
    kr_port_entry_t *p = make_port(60);
    p->if_index = 0x1a000060;
    mac_t m1 = mac(1), m2 = mac(2);
    ASSERT_EQ(insert((uint16_t)hwbd, m1, 60, IFBAF_STATIC), 0);
    // Same port and same segment, but software-installed: its removal must stay silent.
    ASSERT_EQ(insert((uint16_t)hwbd, m2, 60, IFBAF_SWINSTALL), 0);
    // Drops whatever the set-up and the insertions sent, so that only the removals are judged.
    notifications().clear();
    ASSERT_EQ(bridge_rtdaddr(&ft, m2.data(), 0, (uint16_t)hwbd), 0);
    EXPECT_TRUE(of_type(36).empty());
    ASSERT_EQ(bridge_rtdaddr(&ft, m1.data(), 0, (uint16_t)hwbd), 0);
    std::vector<notification_t> sent = of_type(36);
    ASSERT_EQ(sent.size(), 1u);
    // The fields are little-endian: LTL 60, interface index 0x1a000060, then 0x88 0x13 for 0x1388,
    // the segment's 5000, and last the six bytes of the address.
    const uint8_t want[16] = {60, 0, 0, 0, 0x60, 0, 0, 0x1a, 0x88, 0x13, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>(want, want + 16));
}
