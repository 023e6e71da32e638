// The forwarding-entry operations of a bridge domain: the copy-out record and
// its flag encoding, walks, removal kinds, flushes, conversions, the batched
// listing and the counters.
#include <set>

#include "macs_test_util.h"

using namespace macs_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

class FtOps : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        if (HasFatalFailure()) return;
        bd_ = make_vlan_bd(100);
        ASSERT_NE(bd_, 0u);
        make_port(50);
        make_uplink(17);
    }
    uint32_t bd_ = 0;
};

TEST(FteFlags, EncodingBothWays)
{
    struct Case {
        uint8_t entry;
        uint8_t exported;
    };
    const Case cases[] = {{IFBAF_STATIC, KR_FTE_F_STATIC}, {IFBAF_SWINSTALL, KR_FTE_F_SWINSTALL},
                          {IFBAF_PVLAN, KR_FTE_F_PVLAN},   {IFBAF_SECURE, KR_FTE_F_SECURE},
                          {IFBAF_PENDING, KR_FTE_F_PENDING}, {IFBAF_DROP, KR_FTE_F_DROP}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(kr_fte_flags_from_entry(c.entry), c.exported);
        if (c.entry != IFBAF_SWINSTALL) {
            EXPECT_EQ(kr_fte_flags_to_entry(c.exported), c.entry);
        }
    }
    EXPECT_EQ(kr_fte_flags_to_entry(KR_FTE_F_SWINSTALL), 0);   // ignored on input
}

TEST_F(FtOps, NextAndLookup)
{
    uint8_t zero[6] = {}, out[KR_BD_FT_ENTRY_SIZE];
    EXPECT_EQ(kr_get_next_bd_ft_entry(bd_, zero, out), 3u);
    std::set<mac_t> want;
    for (uint32_t i = 1; i <= 5; i++) {
        ASSERT_EQ(insert((uint16_t)bd_, mac(i * 977), 50, i == 1 ? IFBAF_SWINSTALL : 0), 0);
        want.insert(mac(i * 977));
    }
    advance(3);
    std::set<mac_t> got;
    uint8_t cookie[6] = {};
    while (kr_get_next_bd_ft_entry(bd_, cookie, out) == 0) {
        kr_bd_ft_entry_t e;
        kr_bd_ft_entry_decode(out, &e);
        EXPECT_EQ(e.now, now());
        EXPECT_EQ(e.ltl, 50u);
        mac_t m;
        memcpy(m.data(), e.mac, 6);
        if (m == mac(977)) {
            EXPECT_EQ(e.flags, KR_FTE_F_SWINSTALL);
        }
        got.insert(m);
        memcpy(cookie, e.mac, 6);
    }
    EXPECT_EQ(got, want);
    // Lookup: a miss leaves the record alone; a hit leaves 'now' as it was.
    memset(out, 0xAB, sizeof out);
    mac_t absent = mac(1);
    EXPECT_EQ(kr_lookup_bd_ft_entry(bd_, absent.data(), out), 1u);
    for (uint8_t b : out) ASSERT_EQ(b, 0xAB);
    mac_t m = mac(977 * 2);
    EXPECT_EQ(kr_lookup_bd_ft_entry(bd_, m.data(), out), 0u);
    EXPECT_EQ(kr_get_le32(out + KR_FTE_NOW), 0xABABABABu);
    EXPECT_EQ(memcmp(out + KR_FTE_MAC, m.data(), 6), 0);
    EXPECT_EQ(kr_lookup_bd_ft_entry(4102, m.data(), out), 4u);
    EXPECT_EQ(kr_lookup_bd_ft_entry(bd_ + 1, m.data(), out), 4u);
    EXPECT_EQ(kr_lookup_bd_ft_entry(bd_, nullptr, out), 2u);
}

TEST_F(FtOps, AddConvertsFlagsAndEntryMaxStays)
{
    mac_t m = mac(1);
    std::vector<uint8_t> rec = fte(m, 17, KR_FTE_F_STATIC | KR_FTE_F_DROP);
    ASSERT_EQ(kr_add_bd_ft_entry(bd_, rec.data()), 0u);
    kr_bridge_rtnode_t e;
    ASSERT_TRUE(find((uint16_t)bd_, m, &e));
    EXPECT_EQ(e.brt_flags, IFBAF_STATIC | IFBAF_DROP);
    EXPECT_EQ(e.brt_ltl, 0u);
    EXPECT_EQ(bridge_rtlookup(&ft, m.data(), (uint16_t)bd_), 0u);
    std::vector<uint8_t> test = fte(m, 50, KR_FTE_F_PVLAN, 0, 77);
    ASSERT_EQ(kr_add_bd_ft_entry_test(bd_, test.data()), 0u);
    ASSERT_TRUE(find((uint16_t)bd_, m, &e));
    EXPECT_EQ(e.brt_flags, IFBAF_PVLAN);
    EXPECT_EQ(e.brt_ltl, 50u);
    EXPECT_EQ(e.brt_svlan, 77u);
    std::vector<uint8_t> max = u32(10);
    EXPECT_EQ(kr_set_bd_ft_entry_max(bd_, max.data()), 0u);
    std::vector<uint8_t> out(4);
    ASSERT_EQ(kr_get_bd_ft_entry_max(bd_, out.data()), 0u);
    EXPECT_EQ(kr_get_le32(out.data()), KR_FT_BD_MAX_ENTRIES);
    EXPECT_EQ(kr_add_bd_ft_entry(4102, rec.data()), 4u);
    EXPECT_EQ(kr_add_bd_ft_entry(bd_, nullptr), 2u);
}

TEST_F(FtOps, RemoveKinds)
{
    struct Case {
        const char *name;
        uint8_t flags;
        uint8_t macflags;
        uint32_t kind;
        bool kept;
        uint8_t flags_after;
    };
    const Case cases[] = {
        {"placeholder, any kind", IFBAF_PENDING, 0, 1, false, 0},
        {"port security, not secure", IFBAF_STATIC, 0, 1, false, 0},
        {"port security, secure private VLAN", IFBAF_SECURE | IFBAF_PVLAN, 0, 1, true, IFBAF_PVLAN | IFBAF_STATIC},
        {"port security, secure own address", IFBAF_SECURE, IFBMF_OWN_ADDR, 1, true, IFBAF_STATIC},
        {"port security, plain secure", IFBAF_SECURE, 0, 1, false, 0},
        {"port's MAC, own static", IFBAF_SECURE | IFBAF_DROP, IFBMF_VNIC, 2, true, IFBAF_STATIC},
        {"port's MAC, other", IFBAF_STATIC, 0, 2, false, 0},
        {"plain", IFBAF_STATIC, IFBMF_VNIC, 3, false, 0},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mac_t m = mac(++n);
        ASSERT_EQ(insert((uint16_t)bd_, m, 50, c.flags, c.macflags), 0);
        std::vector<uint8_t> rec = fte(m, 0, 0, c.kind);
        EXPECT_EQ(kr_remove_bd_ft_entry(bd_, rec.data()), 0u);
        kr_bridge_rtnode_t e;
        bool kept = find((uint16_t)bd_, m, &e);
        EXPECT_EQ(kept, c.kept);
        if (kept) {
            EXPECT_EQ(e.brt_flags, c.flags_after);
        }
    }
    std::vector<uint8_t> absent = fte(mac(99));
    EXPECT_EQ(kr_remove_bd_ft_entry(bd_, absent.data()), 1u);
}

TEST_F(FtOps, FlushMasksAndPortRemoval)
{
    struct Case {
        const char *name;
        uint8_t mask;
        size_t left;   // of: dynamic, static, drop, secure
    };
    const Case cases[] = {{"0: dynamic only", 0, 3}, {"0x10: drop and dynamic", KR_FTE_F_DROP, 2},
                          {"0x40: every entry", KR_FTE_F_ALL, 0}};
    const uint8_t kinds[] = {0, IFBAF_STATIC, IFBAF_STATIC | IFBAF_DROP, IFBAF_SECURE};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(insert((uint16_t)bd_, mac(i), 50, kinds[i]), 0);
        EXPECT_EQ(kr_flush_bd_ft(bd_, &c.mask), 0u);
        EXPECT_EQ(walk((uint16_t)bd_).size(), c.left);
        bridge_rtflush(&ft, 0xFF, (uint16_t)bd_);
    }
    struct PortCase {
        const char *name;
        uint8_t kind;
        size_t left;   // of: dynamic and static on LTL 50, dynamic on 17
    };
    const PortCase ports[] = {{"kind 1: all of the LTL", 1, 1}, {"kind 2: dynamic", 2, 2}, {"kind 3: nothing", 3, 3}};
    for (const PortCase &c : ports) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(insert((uint16_t)bd_, mac(1), 50), 0);
        ASSERT_EQ(insert((uint16_t)bd_, mac(2), 50, IFBAF_STATIC), 0);
        ASSERT_EQ(insert((uint16_t)bd_, mac(3), 17), 0);
        uint8_t rec[KR_FT_REMOVE_PORT_REC_SIZE];
        kr_put_le32(rec, 50);
        rec[4] = c.kind;
        EXPECT_EQ(kr_remove_bd_ft_port(bd_, rec), 0u);
        EXPECT_EQ(walk((uint16_t)bd_).size(), c.left);
        bridge_rtflush(&ft, 0xFF, (uint16_t)bd_);
    }
    const uint8_t mask = 0;
    EXPECT_EQ(kr_flush_bd_ft(4102, &mask), 4u);
    EXPECT_EQ(kr_flush_bd_ft(bd_, nullptr), 2u);
}

TEST_F(FtOps, ConversionsOnSecurePorts)
{
    enum Seen { ZERO, NOW, UNCHANGED };
    struct Case {
        const char *name;
        uint8_t psec;
        uint32_t timeout;
        bool to_static;
        uint8_t flags_before;
        uint8_t flags_after;
        Seen seen;
    };
    const uint8_t abs = KR_L2_PSEC_ON | KR_L2_PSEC_AGE_ABSOLUTE;
    const Case cases[] = {
        {"to static", abs, 60, true, IFBAF_SECURE, IFBAF_SECURE | IFBAF_STATIC, ZERO},
        {"to dynamic, aging", abs, 60, false, IFBAF_SECURE | IFBAF_STATIC, IFBAF_SECURE, NOW},
        {"to dynamic, aging time 0", abs, 0, false, IFBAF_SECURE | IFBAF_STATIC, IFBAF_SECURE, ZERO},
        {"port without security", 0, 60, true, IFBAF_SECURE, IFBAF_SECURE, UNCHANGED},
        {"not a secure entry", abs, 60, true, 0, 0, UNCHANGED},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_secure_port(50, c.psec, c.timeout);
        mac_t m = mac(++n);
        ASSERT_EQ(insert((uint16_t)bd_, m, 50, c.flags_before), 0);   // seen now
        uint32_t before = now();
        advance(2);
        std::vector<uint8_t> rec = fte(m);
        uint32_t rc = c.to_static ? kr_convert_dynamic_to_static(bd_, rec.data())
                                  : kr_convert_static_to_dynamic(bd_, rec.data());
        EXPECT_EQ(rc, 0u);
        kr_bridge_rtnode_t e;
        ASSERT_TRUE(find((uint16_t)bd_, m, &e));
        EXPECT_EQ(e.brt_flags, c.flags_after);
        EXPECT_EQ(e.brt_seen, c.seen == ZERO ? 0u : c.seen == NOW ? now() : before);
    }
    std::vector<uint8_t> absent = fte(mac(99));
    EXPECT_EQ(kr_convert_dynamic_to_static(bd_, absent.data()), 1u);
}

TEST_F(FtOps, ExistsChecksItsArguments)
{
    mac_t m = mac(1);
    ASSERT_EQ(insert((uint16_t)bd_, m, 50), 0);
    uint32_t six = 6, five = 5;
    EXPECT_EQ(kr_bd_ft_entry_exists(bd_, m.data(), &six), 0u);
    EXPECT_EQ(kr_bd_ft_entry_exists(bd_, m.data(), &five), 2u);
    EXPECT_EQ(kr_bd_ft_entry_exists(bd_, nullptr, &six), 2u);
    mac_t other = mac(2);
    EXPECT_EQ(kr_bd_ft_entry_exists(bd_, other.data(), &six), 4u);
    ASSERT_EQ(insert(3000, m, 50), 0);   // a domain not in use
    EXPECT_EQ(kr_bd_ft_entry_exists(3000, m.data(), &six), 4u);
    EXPECT_EQ(kr_bd_ft_entry_exists(4102, m.data(), &six), 4u);
}

TEST_F(FtOps, BatchedListing)
{
    std::set<mac_t> want;
    for (uint32_t i = 0; i < 25; i++) {
        ASSERT_EQ(insert((uint16_t)bd_, mac(i * 131), 50), 0);
        want.insert(mac(i * 131));
    }
    const uint32_t room = 10;
    std::vector<uint8_t> buf(KR_FT_BATCH_HDR_SIZE + room * KR_FT_BATCH_STRIDE, 0xEE);
    memset(buf.data(), 0, KR_FT_BATCH_HDR_SIZE);
    kr_put_le32(buf.data() + KR_FT_BATCH_COUNT, room);
    uint32_t wrong = room * KR_FT_BATCH_STRIDE - 1;
    EXPECT_EQ(kr_get_next_bd_ft_entries(bd_, buf.data(), &wrong), 2u);
    EXPECT_EQ(kr_get_le32(buf.data() + KR_FT_BATCH_COUNT), room);   // nothing changed
    EXPECT_EQ(kr_get_next_bd_ft_entries(bd_, nullptr, &wrong), 2u);
    std::set<mac_t> got;
    int calls = 0;
    for (;;) {
        uint32_t count = room * KR_FT_BATCH_STRIDE;
        kr_put_le32(buf.data() + KR_FT_BATCH_COUNT, room);
        ASSERT_EQ(kr_get_next_bd_ft_entries(bd_, buf.data(), &count), 0u);
        calls++;
        uint32_t n = kr_get_le32(buf.data() + KR_FT_BATCH_COUNT);
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *e = buf.data() + KR_FT_BATCH_HDR_SIZE + i * KR_FT_BATCH_STRIDE;
            mac_t m;
            memcpy(m.data(), e + KR_FTE_MAC, 6);
            EXPECT_TRUE(got.insert(m).second) << "listed twice";
            EXPECT_EQ(kr_get_le32(e + KR_FTE_NOW), now());
            EXPECT_EQ(kr_get_le32(e + KR_BD_FT_ENTRY_SIZE), 0xEEEEEEEEu);   // the 4 spare bytes
        }
        if (buf[KR_FT_BATCH_DONE] == 1 || calls > 10) break;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(calls, 3);
    uint32_t count = room * KR_FT_BATCH_STRIDE;
    kr_put_le32(buf.data() + KR_FT_BATCH_COUNT, room);
    EXPECT_EQ(kr_get_next_bd_ft_entries(4102, buf.data(), &count), 4u);
}

TEST_F(FtOps, SlotwiseWalkAndCounters)
{
    uint32_t other = make_vlan_bd(200);
    for (uint32_t i = 0; i < 6; i++) ASSERT_EQ(insert((uint16_t)(i % 2 ? bd_ : other), mac(i * 7), 50), 0);
    ASSERT_EQ(insert((uint16_t)bd_, mac(100), 50, 0, IFBMF_VNIC), 0);
    uint8_t cookie[6] = {}, rec[KR_FT_SLOTWISE_REC_SIZE];
    uint32_t cookie_bd = 0;
    uint32_t last_slot = 0, seen = 0;
    while (kr_get_next_bd_ft_entry_slotwise(cookie_bd, cookie, rec) == 0) {
        cookie_bd = kr_get_le32(rec);
        uint32_t slot = kr_get_le32(rec + 4);
        memcpy(cookie, rec + 8 + KR_FTE_MAC, 6);
        EXPECT_EQ(slot, bridge_rthash((uint16_t)cookie_bd, cookie));
        EXPECT_GE(slot, last_slot);
        last_slot = slot;
        if (++seen > 10) break;
    }
    EXPECT_EQ(seen, 7u);
    uint8_t counts[KR_FT_NUM_ENTRIES_REC_SIZE];
    ASSERT_EQ(kr_get_num_ft_entries(0, counts), 0u);
    EXPECT_EQ(kr_get_le64(counts), 7u);
    EXPECT_EQ(kr_get_le32(counts + 8), 1u);
    uint8_t stats[KR_FT_AGING_STATS_SIZE];
    advance(301);
    bridge_rtage(&ft, 1);
    ASSERT_EQ(kr_get_ft_emergency_aging_stats(0, stats), 0u);
    EXPECT_EQ(kr_get_le32(stats + 4), 7u);    // entries_aged
    EXPECT_EQ(kr_get_le32(stats + 0), 0u);    // emergency_runs
}

TEST_F(FtOps, DropInitClearsDropEntriesOfLiveDomains)
{
    uint32_t other = make_vlan_bd(200);
    ASSERT_EQ(insert((uint16_t)bd_, mac(1), 0, IFBAF_STATIC | IFBAF_DROP), 0);
    ASSERT_EQ(insert((uint16_t)other, mac(2), 0, IFBAF_STATIC | IFBAF_DROP), 0);
    ASSERT_EQ(insert((uint16_t)other, mac(3), 50, IFBAF_STATIC), 0);
    ASSERT_EQ(insert(3000, mac(4), 0, IFBAF_STATIC | IFBAF_DROP), 0);   // not in use: left
    EXPECT_EQ(kr_drop_init(0, nullptr), 0u);
    EXPECT_FALSE(find((uint16_t)bd_, mac(1)));
    EXPECT_FALSE(find((uint16_t)other, mac(2)));
    EXPECT_TRUE(find((uint16_t)other, mac(3)));
    EXPECT_TRUE(find(3000, mac(4)));
    uint8_t out[4];
    EXPECT_EQ(kr_port_get_headroom(569, out), 1u);
    EXPECT_EQ(kr_port_get_headroom(60, out), 1u);
}
