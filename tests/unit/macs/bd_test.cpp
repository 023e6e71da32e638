// Bridge domains: the information record, the getters and lookups, owner bits
// and the life cycle through the single, bitmap and batch operations, and the
// private-VLAN table.
#include "krlisp.h"
#include "macs_test_util.h"
#include "unit/dp_igmp_requests.h"

using namespace macs_test;

// Registered during static initialization, so it is in place before any test runs; googletest owns
// the object and deletes it.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

// The fixture for tests of whole domains. The operations exchange packed little-endian buffers, so
// the helpers encode the request, make the call and give back the status together with the value
// written. It sets up no ports of its own; a test that needs one makes it.
class Bd : public DataPath {
protected:
    // Op 4 with 'creator': result and the hwbd written back.
    static std::pair<uint32_t, uint32_t> op_create(uint32_t creator, const kr_bd_info_t &r)
    {
        uint8_t buf[KR_BD_INFO_SIZE] = {};
        kr_bd_info_encode(&r, buf);
        // The record is both request and answer: a successful call writes the hwbd into its first
        // field, from where it is read back.
        uint32_t rc = kr_create_bd(creator, buf);
        return {rc, kr_get_le32(buf + KR_BDI_HWBD)};
    }
    // The assertion sits in a helper, so a failure ends only the helper and the test goes on. The
    // status it expects, 0, does not prove that the domain went: a domain with another owner, or
    // an unknown number, gives 0 as well.
    static void op_destroy(uint32_t hwbd, uint32_t destroyer)
    {
        std::vector<uint8_t> d = u32(destroyer);
        ASSERT_EQ(kr_destroy_hwbd(hwbd, d.data()), 0u);
    }
    static bool live(uint32_t hwbd) { return kr_hwbd_to_bd(hwbd) != nullptr; }
    // Builds a VLAN set: four bytes with the length, 512, then 4096 bits with the highest bit of
    // each byte first. VLAN 10 is bit 10 % 8 = 2 of byte 4 + 10 / 8 = 5, so its mask is 0x20. The
    // length is written after the fill because the fill covers those bytes too.
    static std::vector<uint8_t> bitmap(std::initializer_list<uint32_t> vlans, bool all = false)
    {
        std::vector<uint8_t> b(KR_VLAN_SET_BYTES, all ? 0xFF : 0);
        kr_put_le32(b.data(), 512);
        for (uint32_t v : vlans) b[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
        return b;
    }
    // Reads a bit by the same layout as bitmap sets it.
    static bool bit(const std::vector<uint8_t> &b, uint32_t v) { return (b[4 + v / 8] & (0x80 >> (v % 8))) != 0; }
    static std::pair<uint32_t, uint32_t> read_u32(uint32_t (*fn)(uint32_t, void *), uint32_t arg)
    {
        uint8_t buf[4];
        // A value that no case expects as an answer. It lets a test tell an operation that wrote 0
        // from one that failed and left the buffer alone.
        kr_put_le32(buf, 0xDEADBEEF);
        uint32_t rc = fn(arg, buf);
        return {rc, kr_get_le32(buf)};
    }
};

TEST_F(Bd, InfoRecordLayout)
{
    kr_bd_info_t info{};
    // The fields get values whose bytes differ, so that a wrong byte order or a field at the wrong
    // offset shows in the comparison.
    info.hwbd = 0x01020304;
    info.vlan = 0x0506;
    info.vdc = 1;
    info.dr_ltl = 0x11;
    info.multi_uplinks = 1;
    info.segment_id = 0x00ABCDEF;
    info.group_ip = 0xE0000001;
    info.swbd = 0x2233;
    info.bd_type = 1;
    info.segment_mode = 1;
    info.segment_feature = 3;
    strcpy(info.name, "blue");
    info.vtep_dsn = 7;
    info.mac_dsn = 9;
    uint8_t b[KR_BD_INFO_SIZE];
    // The fill makes bytes that the encoder does not write visible.
    memset(b, 0xCC, sizeof b);
    kr_bd_info_encode(&info, b);
    // The numbers are little-endian, the group address included: 0xE0000001 is stored as 1, 0, 0,
    // 0xE0 at offset 20. Offsets 24 to 31 hold fields left at zero in info.
    const uint8_t head[40] = {4, 3, 2, 1, 6, 5, 1, 0, 0x11, 0, 0, 0, 1, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0,
                              1, 0, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0x33, 0x22, 0, 0, 1, 0, 1, 3};
    EXPECT_EQ(memcmp(b, head, sizeof head), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(b + 40), "blue");
    // The bytes after the name are 0 and not the fill, so no old buffer content follows a short
    // name into the record.
    EXPECT_EQ(b[44], 0);
    EXPECT_EQ(b[168], 0);
    EXPECT_EQ(b[169], 7);
    EXPECT_EQ(b[170], 9);
    EXPECT_EQ(b[171], 0xCC);   // reserved: not written
    kr_bd_info_t back;
    kr_bd_info_decode(b, &back);
    EXPECT_EQ(back.segment_id, info.segment_id);
    EXPECT_STREQ(back.name, "blue");
}

TEST_F(Bd, DefaultDomainsSurviveTheAgent)
{
    // Numbers are given out from 1 upwards, and the rest of the test relies on these two. Both
    // domains belong to the module, not to the agent.
    EXPECT_EQ(make_bd(vlan_request(1, 1), KR_BD_CREATOR_DP_INIT), 1u);
    EXPECT_EQ(make_bd(vlan_request(3972, 3972), KR_BD_CREATOR_DP_INIT), 2u);
    // The agent's creation for swbd 1 updates it and adds no owner.
    auto [rc, hwbd] = op_create(KR_BD_CREATOR_AGENT, vlan_request(1, 1));
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(hwbd, 1u);
    EXPECT_EQ(kr_bd_table[1].flags, KR_BD_OWNER_MODULE);
    // The call succeeds, but the agent is no owner of this domain, so it stays. Only the exit
    // destroyer below ends it.
    op_destroy(1, KR_BD_CREATOR_AGENT);
    EXPECT_TRUE(live(1));
    // Domain 2 is still in use here, which leaves 1 as the lowest free number for the next
    // creation.
    op_destroy(1, KR_BD_DESTROYER_EXIT);
    EXPECT_FALSE(live(1));
    // The lowest free hwbd is handed out next.
    EXPECT_EQ(make_vlan_bd(50), 1u);
}

TEST_F(Bd, CreationTwiceUpdatesAndOneDestroyEnds)
{
    auto first = op_create(0, vlan_request(10, 10));
    // The same swbd again finds the existing domain. Ownership is one bit per owner and not a
    // count, so a single destroy by the agent is enough after two creations.
    auto second = op_create(0, vlan_request(10, 10));
    EXPECT_EQ(first, second);
    EXPECT_EQ(kr_bd_table[first.second].flags, KR_BD_OWNER_AGENT);
    // Another VLAN for a VLAN domain: 0, and nothing changes.
    auto moved = op_create(0, vlan_request(10, 11));
    EXPECT_EQ(moved.first, 0u);
    // The status above is 0 although the new VLAN was ignored. The old VLAN is still in the
    // record, and VLAN 11 has no map entry.
    EXPECT_EQ(kr_bd_table[first.second].vlan, 10);
    EXPECT_EQ(kr_vlan_to_hwbd(11), 0u);
    op_destroy(first.second, 0);
    EXPECT_FALSE(live(first.second));
    // Both maps, by VLAN and by swbd, must lose the domain; a stale entry would lead to a free
    // number or to the next domain that gets it.
    EXPECT_EQ(kr_vlan_to_hwbd(10), 0u);
    EXPECT_EQ(kr_swbd_to_hwbd(10), 0u);
}

TEST_F(Bd, CreationRefusesBadRequests)
{
    struct Case {
        const char *name;
        kr_bd_info_t r;
    };
    kr_bd_info_t vdc0 = vlan_request(5, 5);
    vdc0.vdc = 0;
    const Case cases[] = {
        {"vdc other than 1", vdc0},
        {"swbd 0", vlan_request(0, 5)},
        {"VLAN 0", vlan_request(5, 0)},
        {"VLAN 4095, which has no VLAN map entry", vlan_request(5, 4095)},
        {"VLAN 4096", vlan_request(5, 4096)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(op_create(0, c.r).first, 2u);
    }
    EXPECT_EQ(kr_create_bd(0, nullptr), 2u);
    // A refused request must leave no half-made domain in the list.
    EXPECT_EQ(kr_int32_list_count(&kr_hwbd_list), 0u);
}

TEST_F(Bd, Getters)
{
    uint32_t a = make_vlan_bd(10);
    // The segment is created between the two VLAN domains and shares its name with the second, so
    // that the walks have something to skip and the lookup by name has two matches.
    kr_bd_info_t seg = segment_request(500, 9000);
    strcpy(seg.name, "same");
    uint32_t s = make_bd(seg);
    kr_bd_info_t named = vlan_request(20, 20);
    strcpy(named.name, "same");
    uint32_t b = make_bd(named);
    // The table below uses these numbers as plain constants, so they are checked first.
    ASSERT_EQ(a, 1u);
    ASSERT_EQ(s, 2u);
    ASSERT_EQ(b, 3u);
    struct Case {
        const char *name;
        uint32_t (*fn)(uint32_t, void *);
        uint32_t arg;
        uint32_t rc;
        uint32_t value;
    };
    // The two kinds of failure differ in what they write. A walk at its end gives 3 and writes 0;
    // an unknown domain gives 4 and leaves the buffer as it was. Only the two VLAN domains count
    // as VLANs, and the segment walk finds hwbd 2 alone.
    const Case cases[] = {
        {"number of bds", kr_get_number_of_bds, 0, 0, 3},
        {"number of vlans", kr_get_number_of_vlans, 0, 0, 2},
        {"next vlan from 0", kr_get_next_vlan, 0, 0, 10},
        {"next vlan after the last", kr_get_next_vlan, 20, 3, 0},
        {"next hwbd from 0", kr_get_next_hwbd, 0, 0, 1},
        {"next hwbd after the last", kr_get_next_hwbd, 3, 3, 0},
        {"next segment hwbd from 0", kr_get_next_seg_hwbd, 0, 0, 2},
        {"next segment hwbd after it", kr_get_next_seg_hwbd, 2, 3, 0},
        {"entry count", kr_get_bd_ft_entry_count, 1, 0, 0},
        {"entry max", kr_get_bd_ft_entry_max, 1, 0, 4096},
        {"entry count, hwbd 0", kr_get_bd_ft_entry_count, 0, 4, 0xDEADBEEF},
        {"port count", kr_get_bd_port_count, 1, 0, 0},
        {"aging time", kr_get_bd_ft_timeout, 1, 0, 300},
        {"aging time, hwbd 4102", kr_get_bd_ft_timeout, 4102, 4, 0xDEADBEEF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_u32(c.fn, c.arg), std::make_pair(c.rc, c.value));
    }
    // The per-domain value of op 14 is only stored: op 13 reads the global one.
    std::vector<uint8_t> v = u32(77);
    EXPECT_EQ(kr_set_bd_ft_timeout(1, v.data()), 0u);
    EXPECT_EQ(kr_bd_table[1].ft_timeout, 77u);
    EXPECT_EQ(read_u32(kr_get_bd_ft_timeout, 1).second, 300u);
    EXPECT_EQ(kr_set_bd_ft_timeout(3000, v.data()), 4u);
    uint8_t rec[KR_BD_INFO_SIZE];
    // The two getters refuse hwbd 0 with different statuses, so a caller cannot swap one for the
    // other without a look at its checks.
    EXPECT_EQ(kr_get_bd_info(0, rec), 4u);
    EXPECT_EQ(kr_get_bdinfo_for_hwbd(0, rec), 2u);
    ASSERT_EQ(kr_get_bd_info(2, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec + KR_BDI_SEGMENT_ID), 9000u);
    EXPECT_EQ(kr_get_le16(rec + KR_BDI_BD_TYPE), 1u);
    EXPECT_EQ(kr_get_bd_stats(1, rec), 0u);
    EXPECT_EQ(kr_clear_bd_stats(5, rec), 4u);
    // By name: the highest match; by segment: the whole record of the first.
    kr_bd_info_t q{};
    strcpy(q.name, "same");
    kr_bd_info_encode(&q, rec);
    EXPECT_EQ(kr_get_hwbd_for_bdname(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec), 3u);
    strcpy(q.name, "none");
    kr_bd_info_encode(&q, rec);
    // A name that no domain has still gives 0; the caller has to look at the number, which is 0
    // then. The lookup by swbd at the end of this block answers 3 instead.
    EXPECT_EQ(kr_get_hwbd_for_bdname(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec), 0u);
    // Starts from an empty record so that the name of the last query is gone.
    q = kr_bd_info_t{};
    q.segment_id = 9000;
    kr_bd_info_encode(&q, rec);
    EXPECT_EQ(kr_get_hwbd_for_segid(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec), 2u);
    EXPECT_EQ(kr_get_le32(rec + KR_BDI_SWBD), 500u);
    // The segment id 9000 stays in the query, yet the answer is hwbd 3 and not the segment's 2:
    // this lookup goes by the swbd alone.
    q.swbd = 20;
    kr_bd_info_encode(&q, rec);
    EXPECT_EQ(kr_get_hwbd_for_swbd(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec), 3u);
    q.swbd = 21;
    kr_bd_info_encode(&q, rec);
    EXPECT_EQ(kr_get_hwbd_for_swbd(0, rec), 3u);
    // Designated-receiver sanity of a domain without one.
    uint8_t out[4] = {1, 1, 1, 1};
    // The call succeeds and writes 0 over the ones in the buffer; having no receiver is an answer
    // here, not an error.
    EXPECT_EQ(kr_bd_check_dr_sanity(1, out), 0u);
    EXPECT_EQ(kr_get_le32(out), 0u);
    EXPECT_EQ(kr_bd_check_dr_sanity(9, out), 4u);
    EXPECT_EQ(kr_bd_check_dr_sanity(1, nullptr), 2u);
}

TEST_F(Bd, VlanLookups)
{
    uint32_t hwbd = make_vlan_bd(100);
    // VLAN 101 becomes a secondary of VLAN 100. It has no domain of its own, which is what
    // separates the two lookups below.
    kr_pvlan_entry_t pv{100, 101, 0};
    uint8_t pvrec[KR_PVLAN_ENTRY_SIZE];
    kr_pvlan_entry_encode(&pv, pvrec);
    ASSERT_EQ(kr_insert_pvlan_table(0, pvrec), 0u);
    struct Case {
        const char *name;
        uint32_t (*fn)(uint32_t, void *);
        uint16_t vlan;
        uint16_t vdc;
        uint32_t rc;
        uint32_t hwbd;
    };
    // The exact lookup finds nothing for VLAN 101, while the other goes through its primary, 100,
    // and finds the domain. They also differ for 4095: the exact one refuses it with 2 and leaves
    // the record alone, the other reports 3 and writes 0.
    const Case cases[] = {
        {"exact", kr_vlan_get_exact_hwbd, 100, 1, 0, hwbd},
        {"exact, secondary has none", kr_vlan_get_exact_hwbd, 101, 1, 3, 0},
        {"exact, 4095", kr_vlan_get_exact_hwbd, 4095, 1, 2, 0xDEADBEEF},
        {"exact, 0", kr_vlan_get_exact_hwbd, 0, 1, 2, 0xDEADBEEF},
        {"exact, vdc 2", kr_vlan_get_exact_hwbd, 100, 2, 2, 0xDEADBEEF},
        {"through primary", kr_vlan_lookup_hwbd, 101, 1, 0, hwbd},
        {"through primary, 4095", kr_vlan_lookup_hwbd, 4095, 1, 3, 0},
        {"through primary, 0", kr_vlan_lookup_hwbd, 0, 1, 2, 0xDEADBEEF},
        {"through primary, vdc 0", kr_vlan_lookup_hwbd, 101, 0, 2, 0xDEADBEEF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t rec[KR_BD_INFO_SIZE] = {};
        // The hwbd is the first field of the record, so this start value shows whether the call
        // wrote an answer.
        kr_put_le32(rec, 0xDEADBEEF);
        kr_put_le16(rec + KR_BDI_VLAN, c.vlan);
        kr_put_le16(rec + KR_BDI_VDC, c.vdc);
        EXPECT_EQ(c.fn(0, rec), c.rc);
        EXPECT_EQ(kr_get_le32(rec), c.hwbd);
    }
    EXPECT_EQ(kr_get_dr_port(101), 0u);
}

TEST_F(Bd, BitmapCreationAndDestruction)
{
    std::vector<uint8_t> all = bitmap({}, true);
    uint32_t len = KR_VLAN_SET_BYTES;
    ASSERT_EQ(kr_create_bd_list(0, all.data(), &len), 0u);
    // The set has 4096 bits; 0 is passed over and 4095 fails, which leaves 4094 domains. The call
    // as a whole still returns 0, so a caller learns of a failed VLAN only from its cleared bit.
    EXPECT_EQ(kr_int32_list_count(&kr_hwbd_list), 4094u);   // VLANs 1 to 4094
    EXPECT_TRUE(bit(all, 0));                                // VLAN 0 is not considered
    EXPECT_TRUE(bit(all, 4094));
    EXPECT_FALSE(bit(all, 4095));                            // failed: cleared
    // In an empty table the VLANs are taken in ascending order from 1, so here each VLAN gets the
    // hwbd of its own number.
    EXPECT_EQ(kr_vlan_to_hwbd(4094), 4094u);
    // Up to 4101 domains: seven segments fill the table, the next fails.
    for (uint32_t i = 0; i < 7; i++) EXPECT_NE(make_bd(segment_request(10000 + i, 20000 + i)), 0u) << i;
    // 4094 VLAN domains and 7 segments make 4101, so the table is full and the status is 3.
    EXPECT_EQ(op_create(0, segment_request(11000, 21000)).first, 3u);
    std::vector<uint8_t> bad(100);
    uint32_t badlen = 100;
    EXPECT_EQ(kr_create_bd_list(0, bad.data(), &badlen), 2u);
    EXPECT_EQ(kr_destroy_bd_list(0, bad.data(), &badlen), 2u);
    EXPECT_EQ(kr_create_bd_list(0, nullptr, &len), 2u);
    // A fresh set, because the creation cleared bit 4095 in the first one.
    std::vector<uint8_t> again = bitmap({}, true);
    ASSERT_EQ(kr_destroy_bd_list(0, again.data(), &len), 0u);
    EXPECT_EQ(again, bitmap({}, true));   // returned unchanged
    // The destruction goes by VLAN, so the seven segments stay although every bit was set.
    EXPECT_EQ(kr_int32_list_count(&kr_hwbd_list), 7u);
    EXPECT_EQ(kr_int32_list_count(&kr_bd_vlan_list), 0u);
}

TEST_F(Bd, Batches)
{
    std::vector<kr_bd_info_t> recs = {vlan_request(10, 10), vlan_request(11, 11), vlan_request(12, 12)};
    recs[1].vdc = 0;   // skipped
    // The layout of a batch: a count of four bytes, then that many records of fixed size.
    std::vector<uint8_t> buf(4 + recs.size() * KR_BD_INFO_SIZE);
    kr_put_le32(buf.data(), (uint32_t)recs.size());
    for (size_t i = 0; i < recs.size(); i++) kr_bd_info_encode(&recs[i], buf.data() + 4 + i * KR_BD_INFO_SIZE);
    uint32_t len = (uint32_t)buf.size();
    // A count that runs past the buffer is refused before anything is made.
    kr_put_le32(buf.data(), 4);
    EXPECT_EQ(kr_create_bd_batched(0, buf.data(), &len), 2u);
    EXPECT_EQ(kr_int32_list_count(&kr_hwbd_list), 0u);
    kr_put_le32(buf.data(), 3);
    // The record with vdc 0 does not fail the batch. The status is 0 and its neighbours are made,
    // so a caller has to look up each swbd to know which ones exist.
    ASSERT_EQ(kr_create_bd_batched(0, buf.data(), &len), 0u);
    EXPECT_NE(kr_swbd_to_hwbd(10), 0u);
    EXPECT_EQ(kr_swbd_to_hwbd(11), 0u);
    EXPECT_NE(kr_swbd_to_hwbd(12), 0u);
    uint32_t zero = 0;
    EXPECT_EQ(kr_create_bd_batched(0, buf.data(), &zero), 2u);
    // Destruction by swbd: unknown ones give 2, the known ones go.
    std::vector<uint8_t> ids(4 + 3 * 4);
    kr_put_le32(ids.data(), 3);
    kr_put_le32(ids.data() + 4, 10);
    kr_put_le32(ids.data() + 8, 11);
    kr_put_le32(ids.data() + 12, 12);
    // One byte short: three ids need 4 + 3 * 4 = 16 bytes, and 15 are announced. The batch is
    // refused as a whole, so swbd 10 is still there afterwards.
    uint32_t idlen = (uint32_t)ids.size() - 1;
    EXPECT_EQ(kr_destroy_hwbd_for_swbd_batched(0, ids.data(), &idlen), 2u);
    EXPECT_NE(kr_swbd_to_hwbd(10), 0u);
    idlen = (uint32_t)ids.size();
    // The status is again 2, this time because swbd 11 is unknown. The batch goes on past it, and
    // 12, which comes after it, is destroyed too. The same status can thus mean that nothing or
    // nearly everything was done.
    EXPECT_EQ(kr_destroy_hwbd_for_swbd_batched(0, ids.data(), &idlen), 2u);
    EXPECT_EQ(kr_swbd_to_hwbd(10), 0u);
    EXPECT_EQ(kr_swbd_to_hwbd(12), 0u);
    // One at a time.
    make_vlan_bd(30);
    std::vector<uint8_t> d = u32(0);
    EXPECT_EQ(kr_destroy_hwbd_for_swbd(31, d.data()), 2u);
    EXPECT_EQ(kr_destroy_hwbd_for_swbd(30, d.data()), 0u);
    EXPECT_EQ(kr_swbd_to_hwbd(30), 0u);
}

TEST_F(Bd, ClearListKeepsDomainsWithPortsOrAnotherOwner)
{
    uint32_t empty = make_vlan_bd(10);
    uint32_t with_port = make_vlan_bd(11);
    // The agent does not own this domain, so clearing the agent's list must leave it even though
    // it has no port.
    uint32_t module = make_bd(vlan_request(12, 12), KR_BD_CREATOR_MODULE);
    make_port(50);
    // Puts the port straight on the domain's flood list, without kr_add_bd_port; that list alone
    // is enough to count as having a port.
    ASSERT_EQ(kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(with_port), 50), 0);
    EXPECT_EQ(kr_clear_bd_list(0, nullptr), 0u);
    EXPECT_FALSE(live(empty));
    EXPECT_TRUE(live(with_port));
    EXPECT_TRUE(live(module));
}

TEST_F(Bd, DestroyedDomainTakesItsMacEntriesAlong)
{
    uint32_t hwbd = make_vlan_bd(10);
    // A static and a secure entry, the second with port 0: neither kind may survive the domain.
    ASSERT_EQ(insert((uint16_t)hwbd, mac(1), 50, IFBAF_STATIC), 0);
    ASSERT_EQ(insert((uint16_t)hwbd, mac(2), 0, IFBAF_SECURE), 0);
    op_destroy(hwbd, 0);
    // The new domain has to get the same number, otherwise the empty walk below would prove
    // nothing about leftovers.
    EXPECT_EQ(make_vlan_bd(20), hwbd);
    EXPECT_TRUE(walk((uint16_t)hwbd).empty());
    EXPECT_EQ(kr_bd_table[hwbd].ft_entry_count, 0u);
    uint32_t held = 7;
    op_destroy(hwbd, 0);
    // The lock call returns 0 for a destroyed domain and for 4102 as well; what tells them from a
    // live one is held, which goes from 7 to 0.
    EXPECT_EQ(kr_bd_ft_lock(hwbd, &held), 0);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(kr_bd_ft_lock(4102, &held), 0);
}

// Op 362 flushes the MAC entries of every VLAN domain it destroys in one walk
// of the table: each of them loses all its entries, the domains it does not
// destroy (not listed, or held by another owner) keep theirs, and the numbers
// of the destroyed ones are handed out again afterwards.
TEST_F(Bd, BitmapDestructionTakesEveryDomainsMacEntriesAlong)
{
    uint32_t a = make_vlan_bd(10), b = make_vlan_bd(11), unlisted = make_vlan_bd(12);
    uint32_t held = make_bd(vlan_request(13, 13), KR_BD_CREATOR_MODULE);
    ASSERT_NE(held, 0u);
    // One entry of each kind goes into each domain, which gives the 5 entries that the table of
    // cases expects where a domain is kept.
    const uint8_t kinds[] = {0, IFBAF_STATIC, IFBAF_SWINSTALL, IFBAF_PVLAN, IFBAF_SECURE};
    uint32_t n = 0;
    // The MAC number runs on across the domains, so all 20 entries have different addresses.
    for (uint32_t bd : {a, b, unlisted, held})
        for (uint8_t k : kinds) ASSERT_EQ(insert((uint16_t)bd, mac(++n), 50, k), 0);
    // VLAN 13 is listed but its domain belongs to the module, and VLAN 12 is left out: two
    // different reasons for a domain to stay.
    std::vector<uint8_t> list = bitmap({10, 11, 13});
    uint32_t len = KR_VLAN_SET_BYTES;
    ASSERT_EQ(kr_destroy_bd_list(0, list.data(), &len), 0u);
    struct Case {
        const char *name;
        uint32_t hwbd;
        bool live;
        size_t entries;
    };
    const Case cases[] = {
        {"destroyed", a, false, 0},
        {"destroyed too", b, false, 0},
        {"not listed", unlisted, true, 5},
        {"held by the module", held, true, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(live(c.hwbd), c.live);
        EXPECT_EQ(walk((uint16_t)c.hwbd).size(), c.entries);
        EXPECT_EQ(kr_bd_table[c.hwbd].ft_entry_count, c.entries);
    }
    // Compares the slots really in use with the table's own total, which a flush has to lower by
    // exactly the entries it removed. Two domains with 5 entries each are left.
    EXPECT_EQ(count_slots(), kr_ft_total_l2_entries(&ft));
    EXPECT_EQ(make_vlan_bd(20), std::min(a, b));
}

// The frame path checks that a domain is in use before it learns; a domain
// destroyed between that check and the learn must not keep what the learn
// adds, or the next domain with its number inherits it. Each case is that
// interleaving played in order: learn, destroy, the late learn, a new domain.
TEST_F(Bd, LearnAfterTheDomainWentLeavesNothingForItsSuccessor)
{
    make_port(50);
    make_secure_port(51, KR_L2_PSEC_ON, 0);
    struct Case {
        const char *name;
        bool had_entries;   // the domain held entries when destroyed
        bool secure;        // the late learn is a secure learn
        int expect;         // its result
    };
    // The statuses of the late learn are not alike: the ordinary learn answers 0 although nothing
    // is kept, while the secure one answers 1. The first therefore does not tell the frame path
    // that the domain has gone.
    const Case cases[] = {
        {"learn into a domain with entries", true, false, 0},
        {"learn into an empty domain", false, false, 0},
        {"secure learn", true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round uses VLANs 10 and 20 anew, so it has to destroy both domains before the next
        // one starts.
        uint16_t hwbd = (uint16_t)make_vlan_bd(10);
        ASSERT_NE(hwbd, 0);
        if (c.had_entries) {
            ASSERT_EQ(bridge_rtupdate(&ft, mac(1).data(), 0, 0, 50, nullptr, 0, hwbd), 0);
        }
        op_destroy(hwbd, 0);
        int rc = c.secure ? kr_secure_mac_update(&ft, mac(2).data(), 51, nullptr, hwbd)
                          : bridge_rtupdate(&ft, mac(2).data(), 0, 0, 50, nullptr, 0, hwbd);
        EXPECT_EQ(rc, c.expect);
        // The successor must get the number of the destroyed domain; only then would it inherit an
        // entry that the late learn left.
        ASSERT_EQ(make_vlan_bd(20), hwbd);
        EXPECT_TRUE(walk(hwbd).empty());
        EXPECT_EQ(kr_bd_table[hwbd].ft_entry_count, 0u);
        // The total covers entries that a walk of this one domain would not find.
        EXPECT_EQ(kr_ft_total_l2_entries(&ft), 0u);
        op_destroy(hwbd, 0);
    }
}

TEST_F(Bd, LastMacDistributionSegmentTellsTheAgent)
{
    uint32_t a = make_bd(segment_request(100, 5000, KR_SEG_FEATURE_MACDISTR, KR_SEG_MODE_UCAST));
    uint32_t b = make_bd(segment_request(101, 5001, KR_SEG_FEATURE_MACDISTR, KR_SEG_MODE_UCAST));
    ASSERT_NE(kr_bd_table[a].vtep_list, nullptr) << "a segment has its VTEP list";
    EXPECT_EQ(kr_segment_to_hwbd(5001), b);
    // The other MAC-distribution segment is still there, so the agent is told nothing yet.
    op_destroy(a, 0);
    EXPECT_TRUE(of_type(38).empty());
    op_destroy(b, 0);
    std::vector<notification_t> sent = of_type(38);
    ASSERT_EQ(sent.size(), 1u);
    // The notification carries four zero bytes, and it is sent once, when the last such segment
    // goes.
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(kr_segment_to_hwbd(5001), 0u);
}

TEST_F(Bd, MulticastSegmentLeavesItsGroupWhenDestroyed)
{
    kr_bd_info_t r = segment_request(100, 5000, 0, KR_SEG_MODE_MCAST);
    r.group_ip = 0xE1020304;   // 225.2.3.4
    uint32_t hwbd = make_bd(r);
    EXPECT_EQ(memcmp(kr_bd_table[hwbd].group_mac, "\x01\x00\x5e\x02\x03\x04", 6), 0);
    dp_test::igmp_interface(true);
    // Drops what the creation and the interface change may have sent, so that the list holds only
    // what the destruction causes.
    notifications().clear();
    op_destroy(hwbd, 0);
    // Switched off before the checks, so that a failed assertion does not leave the interface on
    // for later tests.
    dp_test::igmp_interface(false);
    // No other domain uses the group: the overlay is asked to leave it.
    std::vector<std::string> leave;
    for (const notification_t &n : notifications())
        if (!dp_test::igmp_request(n.type, n.data).empty()) leave.push_back(dp_test::igmp_request(n.type, n.data));
    ASSERT_EQ(leave.size(), 1u);
    EXPECT_EQ(leave[0], "1 " + std::to_string(0xE1020304u) + " " + std::to_string(dp_test::kIgmpIfIp));
}

TEST_F(Bd, PrivateVlanTable)
{
    // Encodes the request, calls the operation and decodes the same buffer whatever the status
    // was, so that a test can also check what a failing call wrote.
    auto op = [](uint32_t (*fn)(uint32_t, void *), uint32_t arg, kr_pvlan_entry_t e, kr_pvlan_entry_t *out) {
        uint8_t b[KR_PVLAN_ENTRY_SIZE];
        kr_pvlan_entry_encode(&e, b);
        uint32_t rc = fn(arg, b);
        kr_pvlan_entry_decode(b, out);
        return rc;
    };
    auto set = [](uint32_t (*fn)(uint32_t, const void *), kr_pvlan_entry_t e) {
        uint8_t b[KR_PVLAN_ENTRY_SIZE];
        kr_pvlan_entry_encode(&e, b);
        return fn(0, b);
    };
    kr_pvlan_entry_t out;
    // A VLAN without an entry is its own primary, so a lookup of an ordinary VLAN succeeds.
    EXPECT_EQ(op(kr_lookup_pvlan_table, 0, {0, 100, 0}, &out), 0u);
    EXPECT_EQ(out.primary_vlan, 100);
    EXPECT_EQ(out.pvlan_type, 0u);
    // VLAN 0 gives 3, and the two 9s of the request are overwritten with 0 rather than returned as
    // if they were an answer.
    EXPECT_EQ(op(kr_lookup_pvlan_table, 0, {9, 0, 9}, &out), 3u);
    EXPECT_EQ(out.primary_vlan, 0);
    EXPECT_EQ(out.pvlan_type, 0u);
    EXPECT_EQ(set(kr_insert_pvlan_table, {100, 101, 0}), 0u);
    // The type is set apart from the mapping. The primary in this request is 0, yet the lookup
    // below still gives 100, so the call changes the type alone.
    EXPECT_EQ(set(kr_set_pvlan_type, {0, 101, 2}), 0u);
    EXPECT_EQ(op(kr_lookup_pvlan_table, 0, {0, 101, 0}, &out), 0u);
    EXPECT_EQ(out.primary_vlan, 100);
    EXPECT_EQ(out.pvlan_type, 2u);
    // The walk passes over VLAN 100, which is only a primary and has no mapping of its own.
    EXPECT_EQ(op(kr_get_next_pvlan, 0, {}, &out), 0u);
    EXPECT_EQ(out.vlan, 101);
    EXPECT_EQ(out.primary_vlan, 100);
    EXPECT_EQ(out.pvlan_type, 2u);
    EXPECT_EQ(op(kr_get_next_pvlan, 101, {}, &out), 3u);
    EXPECT_EQ(op(kr_get_next_pvlan, 4094, {}, &out), 3u);
    // The largest argument ends the walk too. If one were added to it unchecked it would wrap to
    // 0, and the walk would find VLAN 101 again.
    EXPECT_EQ(op(kr_get_next_pvlan, 0xFFFFFFFF, {}, &out), 3u);
    EXPECT_EQ(kr_get_next_pvlan(0, nullptr), 2u);
    // VLANs beyond the table are refused.
    EXPECT_EQ(set(kr_insert_pvlan_table, {100, 4095, 0}), 2u);
    EXPECT_EQ(set(kr_insert_pvlan_table, {4095, 100, 0}), 2u);
    EXPECT_EQ(set(kr_set_pvlan_type, {0, 4095, 2}), 2u);
    EXPECT_EQ(op(kr_lookup_pvlan_table, 0, {0, 4095, 0}, &out), 2u);
    // The initialization also clears a table in use: VLAN 101 is its own primary again, and its
    // type is back to 0.
    EXPECT_EQ(kr_pvlan_table_init(0, nullptr), 0u);
    EXPECT_EQ(op(kr_lookup_pvlan_table, 0, {0, 101, 0}, &out), 0u);
    EXPECT_EQ(out.primary_vlan, 101);
    EXPECT_EQ(out.pvlan_type, 0u);
}

TEST_F(Bd, DestructionNamesTheWholeHwbd)
{
    uint32_t hwbd = make_vlan_bd(10);
    ASSERT_EQ(hwbd, 1u);
    // The number 65537 belongs to no domain. The helper still expects status 0, so only the check
    // of hwbd 1 shows that the right thing was left alone.
    op_destroy(hwbd + 65536, 0);   // not hwbd 1 cut to 16 bits
    EXPECT_TRUE(live(hwbd));
}

TEST_F(Bd, TwoDomainsOfOneVlanKeepTheLatersMapEntry)
{
    uint32_t first = make_bd(vlan_request(10, 10));
    uint32_t second = make_bd(vlan_request(11, 10));   // another swbd, the same VLAN
    ASSERT_NE(first, second);
    // The VLAN map holds one hwbd per VLAN, and the later creation takes the entry over from the
    // first domain.
    EXPECT_EQ(kr_vlan_to_hwbd(10), second);
    // The first domain still has VLAN 10 in its record, but the map entry is no longer its own.
    // Clearing it by VLAN alone would cut off the second domain.
    op_destroy(first, 0);
    EXPECT_EQ(kr_vlan_to_hwbd(10), second);
    // The list of VLANs follows the same rule: 10 stays in it as long as the second domain lives,
    // and the walk finds nothing after that one is destroyed.
    EXPECT_EQ(read_u32(kr_get_next_vlan, 0), std::make_pair(0u, 10u));
    op_destroy(second, 0);
    EXPECT_EQ(kr_vlan_to_hwbd(10), 0u);
    EXPECT_EQ(read_u32(kr_get_next_vlan, 0), std::make_pair(3u, 0u));
}
