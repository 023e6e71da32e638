// Software-installed MACs and MAC distribution: the installation batch byte
// by byte, the stale removal, the resumable walks (also through a slot longer
// than one call's budget), the export and its resumption inside a crowded
// slot, and the virtual-port count kept with the entries.
#include <algorithm>
#include <set>

#include "krbd_segment.h"
#include "krl2table_macd.h"
#include "macs_test_util.h"

using namespace macs_test;

// Drives software MAC installation and MAC distribution through a fixture that makes one
// distributing segment, switch domain 100, and keeps its hardware index. Records are encoded to
// bytes, passed in as batches, and checked afterwards through table lookups, domain counters and
// exported buffers. The resumable walks share a four-byte cursor that starts at 0 and returns to 0
// when done. Exports take only what slot marks announce, so tests set marks through a walk or
// directly before exporting. The environment registered here switches to the virtual clock before
// any fixture starts the data path.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

namespace {

constexpr uint32_t kVtep = 0x0A010203;

class Macd : public DataPath {
protected:
    // The base set-up must come first, because the domain is made in the tables it starts. make_bd
    // gives 0 on failure, so a nonzero index is required before a test body uses it.
    void SetUp() override
    {
        DataPath::SetUp();
        md_ = make_bd(segment_request(100, 5000, KR_SEG_FEATURE_MACDISTR, KR_SEG_MODE_UCAST));
        ASSERT_NE(md_, 0u);
    }
    // Builds one record from zeroed memory; flags of 0 instead of KR_SWMAC_ADD make it a delete.
    // The domain is given by its switch number (100), not by the table index in md_.
    static kr_swmac_entry_t rec(const mac_t &m, bool add, uint32_t swbd = 100, uint32_t gltl = 0x01007000,
                                uint32_t vtep = kVtep)
    {
        kr_swmac_entry_t r{};
        r.gltl = gltl;
        r.flags = add ? KR_SWMAC_ADD : 0;
        r.swbd = swbd;
        memcpy(r.mac, m.data(), 6);
        r.num_ips = 10;
        r.remote_ip = vtep;
        return r;
    }
    static uint32_t install(const std::vector<kr_swmac_entry_t> &recs, int extra = 0)
    {
        std::vector<uint8_t> b(4 + KR_SWMAC_ENTRY_SIZE * recs.size() + 64, 0);
        kr_put_le32(b.data(), (uint32_t)recs.size());
        // Records follow the four-byte count at a stride of 68, which has to equal
        // KR_SWMAC_ENTRY_SIZE: record 0 starts at byte 4, record 1 at byte 72.
        for (size_t i = 0; i < recs.size(); i++) kr_swmac_entry_encode(&recs[i], b.data() + 4 + 68 * i);
        // The length covers the records but not the count word: two records give 136, and an extra
        // of -1 gives 135. The count in the buffer stays at two, so only the claimed length
        // varies.
        uint32_t len = (uint32_t)(KR_SWMAC_ENTRY_SIZE * recs.size() + extra);
        return kr_update_bulk_swinstall_macs(0, b.data(), &len);
    }
    // Calls a resumable walk until its cursor comes back 0.
    static int walk(uint32_t (*fn)(uint32_t, void *), uint32_t arg, uint32_t start = 0)
    {
        uint8_t c[4];
        kr_put_le32(c, start);
        int calls = 0;
        // The body runs before the test because a cursor of 0 means both "start" and "finished".
        do {
            EXPECT_EQ(fn(arg, c), 0u);
            calls++;
        } while (kr_get_le32(c) != 0 && calls < 100);
        // The number of calls shows whether a walk had to stop midway. A cursor that never returns
        // to 0 ends the loop at 100, which fails the comparisons with 1 or 2.
        return calls;
    }
    // One export with room for 'k' records: the MACs written.
    static std::vector<mac_t> export_once(uint32_t k)
    {
        std::vector<uint8_t> b(4 + 16 * k);
        // The first word goes in as the capacity in records and comes back as the number written.
        kr_put_le32(b.data(), k);
        // Unlike the installation batch, this length includes the count word: room for 50 records
        // is 804 bytes.
        uint32_t len = (uint32_t)b.size();
        EXPECT_EQ(kr_mac_learn_bulk_export_entries(0, b.data(), &len), 0u);
        std::vector<mac_t> out;
        for (uint32_t i = 0; i < kr_get_le32(b.data()); i++) {
            kr_macdistr_entry_t e;
            kr_macdistr_entry_decode(b.data() + 4 + 16 * i, &e);
            EXPECT_EQ(e.swbd, 100u);
            mac_t m;
            memcpy(m.data(), e.mac, 6);
            out.push_back(m);
        }
        return out;
    }
    // Addresses that differ only in their first two bytes share one slot.
    static mac_t crowded(uint32_t i) { return mac_t{(uint8_t)(i >> 8), (uint8_t)i, 0x11, 0x22, 0x33, 0x44}; }
    // Hardware index of the segment with switch number 100, used for kr_bd_table and for table
    // lookups.
    uint32_t md_ = 0;
};

TEST_F(Macd, RecordLayouts)
{
    kr_swmac_entry_t r = rec({1, 2, 3, 4, 5, 6}, true, 0x0A0B0C0D, 0x01020304, 0x11223344);
    uint8_t b[KR_SWMAC_ENTRY_SIZE];
    // The 0xCC fill separates bytes the encoder writes as zero from bytes it leaves alone. Bytes
    // 18 and 19 after the MAC must come out as 0.
    memset(b, 0xCC, sizeof b);
    kr_swmac_entry_encode(&r, b);
    const uint8_t head[28] = {4, 3, 2, 1, 1, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 1, 2, 3, 4,
                              5, 6, 0, 0, 10, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(memcmp(b, head, 28), 0);
    kr_macdistr_entry_t e{0x01020304, 0x0506, {0xA, 0xB, 0xC, 0xD, 0xE, 0xF}};
    uint8_t x[KR_MACDISTR_ENTRY_SIZE];
    memset(x, 0xCC, sizeof x);
    kr_macdistr_entry_encode(&e, x);
    // The two bytes after the MAC keep the fill, so the encoder writes only 14 of the 16 bytes. A
    // caller who wants them defined has to clear the buffer first.
    const uint8_t want[16] = {4, 3, 2, 1, 6, 5, 0, 0, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0xCC, 0xCC};
    EXPECT_EQ(memcmp(x, want, 16), 0);
}

TEST_F(Macd, InstallRefreshAndDelete)
{
    make_port(60);
    uint8_t gl[4];
    kr_put_le32(gl, 60);
    ASSERT_EQ(kr_pixm_gltl_set_lltl(0x01008060, gl), 0);   // this host's port 60
    // A nonzero sequence number shows that installation copies it from the domain; deletion must
    // later put the entry back to 0.
    kr_bd_table[md_].mac_dsn = 7;
    ASSERT_EQ(insert((uint16_t)md_, mac(3), 70, IFBAF_SECURE), 0);
    // One batch takes three paths: the first address is new, the second is skipped because its
    // global LTL maps to local port 60, and the third merges into the secure entry on port 70. The
    // skipped record does not change the return code.
    EXPECT_EQ(install({rec(mac(1), true), rec(mac(2), true, 100, 0x01008060), rec(mac(3), true)}), 0u);
    kr_bridge_rtnode_t e;
    ASSERT_TRUE(find((uint16_t)md_, mac(1), &e));
    EXPECT_EQ(e.brt_flags, IFBAF_STATIC | IFBAF_SWINSTALL);
    EXPECT_EQ(e.brt_ltl, 0u);
    EXPECT_EQ(e.brt_remote_ip, kVtep);
    EXPECT_EQ(e.brt_dsn, 7);
    EXPECT_FALSE(find((uint16_t)md_, mac(2))) << "an address of this host's own port";
    ASSERT_TRUE(find((uint16_t)md_, mac(3), &e));
    EXPECT_EQ(e.brt_flags, IFBAF_SECURE | IFBAF_STATIC | IFBAF_SWINSTALL);
    EXPECT_EQ(e.brt_ltl, 70u);
    // A refresh rewrites endpoint and sequence number and clears the dirty mark.
    uint8_t c[4] = {};
    EXPECT_EQ(kr_swinstall_macs_set_dirty(0, c), 0u);
    ASSERT_TRUE(find((uint16_t)md_, mac(1), &e));
    EXPECT_NE(e.brt_flags & IFBAF_DIRTY, 0);
    kr_bd_table[md_].mac_dsn = 8;
    EXPECT_EQ(install({rec(mac(1), true, 100, 0x01007000, 0x0A0A0A0A)}), 0u);
    ASSERT_TRUE(find((uint16_t)md_, mac(1), &e));
    EXPECT_EQ(e.brt_flags, IFBAF_STATIC | IFBAF_SWINSTALL);
    EXPECT_EQ(e.brt_remote_ip, 0x0A0A0A0Au);
    EXPECT_EQ(e.brt_dsn, 8);
    EXPECT_EQ(kr_bd_table[md_].ft_entry_count, 2u);
    // Deletes: the secure entry keeps its other kinds; an unknown address is no error.
    EXPECT_EQ(install({rec(mac(3), false), rec(mac(9), false), rec(mac(1), false)}), 0u);
    ASSERT_TRUE(find((uint16_t)md_, mac(3), &e));
    // IFBAF_STATIC was added by the installation yet stays after the delete; only the software
    // mark, endpoint and sequence number go.
    EXPECT_EQ(e.brt_flags, IFBAF_SECURE | IFBAF_STATIC);
    EXPECT_EQ(e.brt_remote_ip, 0u);
    EXPECT_EQ(e.brt_dsn, 0);
    EXPECT_FALSE(find((uint16_t)md_, mac(1)));
    EXPECT_EQ(kr_bd_table[md_].ft_entry_count, 1u);
    EXPECT_EQ(count_slots(), 1u);
}

TEST_F(Macd, BatchLengthsAndDomains)
{
    uint32_t vlan = make_vlan_bd(10);
    uint32_t plain = make_bd(segment_request(101, 5001, 0, KR_SEG_MODE_UCAST));
    (void)vlan;
    (void)plain;
    // For two records the exact length is 136. Lengths 136 and 203 are accepted, the latter being
    // one byte less than a third record would need; 135 and 204 return 2.
    struct Case {
        const char *name;
        int extra;
        uint32_t rc;
    } cases[] = {{"68 x count", 0, 0}, {"67 more", 67, 0}, {"one byte short", -1, 2}, {"68 more", 68, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty domain, so the lookup below reflects this batch alone.
        bridge_rtflush(&ft, 0xFF, (uint16_t)md_);
        EXPECT_EQ(install({rec(mac(1), true), rec(mac(2), true)}, c.extra), c.rc);
        // A refused batch must install nothing, not even the first record, which lies wholly
        // within the short length.
        EXPECT_EQ(find((uint16_t)md_, mac(1)), c.rc == 0);
    }
    // Records for a VLAN domain, a segment without distribution or no domain
    // are passed over; the others apply.
    bridge_rtflush(&ft, 0xFF, (uint16_t)md_);
    EXPECT_EQ(install({rec(mac(4), true, 10), rec(mac(5), true, 101), rec(mac(6), true, 999), rec(mac(7), true)}), 0u);
    EXPECT_EQ(count_slots(), 1u);
    EXPECT_TRUE(find((uint16_t)md_, mac(7)));
    // A full domain refuses new addresses and counts them.
    kr_bd_table[md_].ft_entry_max = 1;
    kr_sched_stats_clear();
    EXPECT_EQ(install({rec(mac(8), true)}), 0u);
    EXPECT_FALSE(find((uint16_t)md_, mac(8)));
    EXPECT_EQ(kr_sched_stat(KR_STAT_UPD_NO_SPACE), 1u);
}

TEST_F(Macd, StaleEntriesGoOnlyInTheDomainWhoseNumberAdvanced)
{
    uint32_t other = make_bd(segment_request(101, 5001, KR_SEG_FEATURE_MACDISTR, KR_SEG_MODE_UCAST));
    EXPECT_EQ(install({rec(mac(1), true), rec(mac(2), true), rec(mac(3), true, 101)}), 0u);
    ASSERT_EQ(insert((uint16_t)md_, mac(4), 60, IFBAF_STATIC), 0);
    uint8_t b[4] = {};
    uint32_t len = 4;
    kr_put_le32(b, 0);
    // A count of 1 followed by switch domain 100, both little-endian. Here the length of 8
    // includes the count word.
    std::vector<uint8_t> one = {1, 0, 0, 0, 100, 0, 0, 0};
    len = (uint32_t)one.size();
    ASSERT_EQ(kr_increment_mac_bd_dsn_batched(0, one.data(), &len), 0u);
    EXPECT_EQ(install({rec(mac(2), true)}), 0u);   // refreshed after the advance
    EXPECT_EQ(walk(kr_remove_dirty_macs, 0), 1);
    EXPECT_FALSE(find((uint16_t)md_, mac(1)));
    EXPECT_TRUE(find((uint16_t)md_, mac(2)));
    EXPECT_TRUE(find((uint16_t)other, mac(3)));
    EXPECT_TRUE(find((uint16_t)md_, mac(4))) << "a local static entry is no software-installed one";
    // A cursor past the table does nothing.
    kr_put_le32(b, KR_FT_NSLOTS);
    // Advancing the number makes mac(2) stale again, so its survival below proves that the
    // out-of-range cursor visited no slot.
    kr_bd_table[md_].mac_dsn++;
    EXPECT_EQ(kr_remove_dirty_macs(0, b), 0u);
    EXPECT_EQ(kr_get_le32(b), 0u);
    EXPECT_TRUE(find((uint16_t)md_, mac(2)));
}

TEST_F(Macd, MarkAndDeleteByDomain)
{
    uint32_t plain = make_bd(segment_request(101, 5001, KR_SEG_FEATURE_MACDISTR, KR_SEG_MODE_UCAST));
    // The installation has to precede switching the feature off, since records for a segment
    // without distribution are passed over.
    EXPECT_EQ(install({rec(mac(1), true, 101)}), 0u);
    kr_bd_table[plain].segment_feature = 0;   // distribution switched off
    make_port(60);
    ASSERT_EQ(insert((uint16_t)md_, mac(5), 60, IFBAF_STATIC), 0);
    uint8_t c[4];
    kr_put_le32(c, 1234);
    EXPECT_EQ(kr_mark_and_delete(999, c), 2u);
    EXPECT_EQ(kr_get_le32(c), 1234u) << "cursor untouched";
    EXPECT_EQ(walk(kr_mark_and_delete, 101), 1);
    EXPECT_FALSE(find((uint16_t)plain, mac(1)));
    // Marks left by earlier steps are wiped, so the one checked below can only come from this
    // walk.
    memset(bridge_vxlan_macd_flags, 0, KR_BD_MACD_FLAGS_SIZE);
    EXPECT_EQ(walk(kr_mark_and_delete, 100), 1);
    EXPECT_EQ(bridge_vxlan_macd_flags[bridge_rthash((uint16_t)md_, mac(5).data())], 1);
    EXPECT_EQ(export_once(50), std::vector<mac_t>{mac(5)});
    EXPECT_TRUE(export_once(50).empty()) << "exported once, the mark is gone";
}

// A slot with more entries than one call may handle is passed in several calls.
TEST_F(Macd, ResumableWalksPassACrowdedSlot)
{
    kr_bd_table[md_].ft_entry_max = 10000;
    for (uint32_t i = 0; i < 5000; i++) {
        kr_bridge_rtnode_t *n = kr_rtnode_alloc();
        memcpy(n->brt_addr, crowded(i).data(), 6);
        n->bd = (uint16_t)md_;
        n->brt_flags = IFBAF_STATIC | IFBAF_SWINSTALL;
        ASSERT_EQ(bridge_rtnode_insert(&ft, n, (uint16_t)md_), 0);
    }
    // Confirms that all addresses landed in one slot; otherwise the walks' two calls would not
    // show a stop inside a slot.
    ASSERT_EQ(ft.rt_slots[bridge_rthash((uint16_t)md_, crowded(0).data())].count, 5000u);
    EXPECT_EQ(walk(kr_swinstall_macs_set_dirty, 0), 2);
    uint32_t dirty = 0;
    for (uint32_t i = 0; i < 5000; i++) {
        kr_bridge_rtnode_t e;
        ASSERT_TRUE(find((uint16_t)md_, crowded(i), &e));
        dirty += (e.brt_flags & IFBAF_DIRTY) != 0;
    }
    EXPECT_EQ(dirty, 5000u);
    kr_bd_table[md_].mac_dsn = 1;   // all of them stale
    // Here the walk frees entries as it goes, so its second call must resume correctly although
    // those handled by the first are gone.
    EXPECT_EQ(walk(kr_remove_dirty_macs, 0), 2);
    EXPECT_EQ(kr_bd_table[md_].ft_entry_count, 0u);
    EXPECT_EQ(kr_ft_total_l2_entries(&ft), 0u);
}

TEST_F(Macd, ExportResumesInsideACrowdedSlot)
{
    make_port(60);
    for (uint32_t i = 0; i < 60; i++) ASSERT_EQ(insert((uint16_t)md_, crowded(i), 60, IFBAF_STATIC), 0);
    uint8_t c[4] = {};
    // This walk takes the hardware index, whereas kr_mark_and_delete takes the switch domain
    // number.
    EXPECT_EQ(walk(kr_inform_dpa_vxlan_macs, md_), 1);
    std::vector<mac_t> first = export_once(50);
    std::vector<mac_t> second = export_once(50);
    EXPECT_EQ(first.size(), 50u);
    EXPECT_EQ(second.size(), 10u) << "the second export goes on after the first fifty";
    std::set<mac_t> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    // Sizes of 50 and 10 could still hide a repeat; 60 distinct addresses prove that nothing was
    // sent twice or left out.
    EXPECT_EQ(all.size(), 60u);
    EXPECT_TRUE(export_once(50).empty());
    // An address changed after a stop makes the slot be walked whole again.
    kr_put_le32(c, 0);
    walk(kr_inform_dpa_vxlan_macs, md_);
    EXPECT_EQ(export_once(1).size(), 1u);
    make_port(61);
    uint32_t sv = 0;
    ASSERT_EQ(bridge_rtupdate(&ft, crowded(0).data(), 1, IFBAF_STATIC, 61, &sv, 0, (uint16_t)md_), 0);
    // Sixty, not 59: the address already exported comes again, because the change discards the
    // position inside the slot.
    EXPECT_EQ(export_once(100).size(), 60u);
}

TEST_F(Macd, OnlyConfiguredVirtualPortAddressesAreExported)
{
    make_port(60);
    make_uplink(17);
    ASSERT_EQ(insert((uint16_t)md_, mac(1), 60, IFBAF_STATIC), 0);
    ASSERT_EQ(insert((uint16_t)md_, mac(2), 60, IFBAF_SECURE, IFBMF_VNIC), 0);   // burnt-in address
    ASSERT_EQ(insert((uint16_t)md_, mac(3), 60), 0);                             // dynamic
    ASSERT_EQ(insert((uint16_t)md_, mac(4), 17, IFBAF_STATIC), 0);               // uplink
    ASSERT_EQ(insert((uint16_t)md_, mac(5), 60, IFBAF_STATIC | IFBAF_SWINSTALL), 0);
    // Every slot is marked, so whatever is missing from the export was rejected for its entry's
    // own properties.
    memset(bridge_vxlan_macd_flags, 1, KR_BD_MACD_FLAGS_SIZE);
    kr_get_valid_port_entry(60)->if_index = 0x1A000060;
    std::vector<uint8_t> x(4 + 16 * 50);
    kr_put_le32(x.data(), 50);
    uint32_t xl = (uint32_t)x.size();
    ASSERT_EQ(kr_mac_learn_bulk_export_entries(0, x.data(), &xl), 0u);
    ASSERT_EQ(kr_get_le32(x.data()), 2u);
    std::vector<mac_t> got;
    for (uint32_t i = 0; i < 2; i++) {
        kr_macdistr_entry_t e;
        kr_macdistr_entry_decode(x.data() + 4 + 16 * i, &e);
        EXPECT_EQ(e.if_index, 0x1A000060u);
        EXPECT_EQ(e.swbd, 100u);
        got.push_back(mac_t{e.mac[0], e.mac[1], e.mac[2], e.mac[3], e.mac[4], e.mac[5]});
    }
    // Export order follows the slots, not the addresses, so the result is sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<mac_t>{mac(1), mac(2)}));
    std::vector<uint8_t> b(8, 0);
    // Three bytes cannot hold even the count word.
    uint32_t len = 3;
    EXPECT_EQ(kr_mac_learn_bulk_export_entries(0, b.data(), &len), 2u);
    kr_put_le32(b.data(), 1);
    len = 8;
    EXPECT_EQ(kr_mac_learn_bulk_export_entries(0, b.data(), &len), 2u) << "room for one record needs 20 bytes";
    // On refusal the capacity of 1 is overwritten with 0, so a caller reading the count finds no
    // records.
    EXPECT_EQ(kr_get_le32(b.data()), 0u);
}

// The virtual-port count follows the entries a software installation takes over.
TEST_F(Macd, VirtualPortCountFollowsTheEntries)
{
    make_port(60);
    uint32_t sv = 0;
    ASSERT_EQ(bridge_rtupdate(&ft, mac(1).data(), 0, IFBAF_STATIC, 60, &sv, 1, (uint16_t)md_), 0);
    ASSERT_EQ(kr_ft_vnic_l2_entries(&ft), 1u);
    EXPECT_EQ(install({rec(mac(1), true)}), 0u);
    kr_bridge_rtnode_t e;
    ASSERT_TRUE(find((uint16_t)md_, mac(1), &e));
    EXPECT_NE(e.brt_flags & IFBAF_SWINSTALL, 0);
    EXPECT_EQ(install({rec(mac(1), false)}), 0u);
    // Unlike the secure entry in the delete test, this static one disappears entirely once the
    // software mark is removed, and the virtual-port count has to drop with it.
    EXPECT_FALSE(find((uint16_t)md_, mac(1)));
    EXPECT_EQ(kr_ft_vnic_l2_entries(&ft), 0u);
    EXPECT_EQ(kr_ft_total_l2_entries(&ft), 0u);
}

}  // namespace
