// VLAN-to-segment maps per port: add, delete and whole-map changes with the
// tables, the count and the bridge-domain membership they leave, the request
// checks, the read-back of one VLAN, and the port's own software domain.
#include <sstream>

#include "unit/dp_host_tables.h"
#include "unit/dp_igmp_requests.h"

namespace {

using namespace dp_host_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

constexpr uint32_t kGroup = 0xEF010203;   // 239.1.2.3

class SegMap : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        if (HasFatalFailure()) return;
        dp_test::notify_tap_start();
        dp_test::igmp_interface(true);
        reset();
        h5000_ = make_segment_bd(5000, 9000, kGroup, "seg-blue");
        h6000_ = make_segment_bd(6000, 9100, 0, "seg-red");
        port_ = make_port(50);
        port_->native_vlan = 10;
        port_->hw_vlan_cap = 0;
    }
    // An operation-734 request: 'add' or delete 'entries' (swbd, VLAN) on 'ports'.
    static std::vector<uint8_t> request(bool add, const std::vector<uint32_t> &ports,
                                        const std::vector<std::pair<uint32_t, uint32_t>> &entries)
    {
        std::vector<uint8_t> r(KR_SEGMAP_REQ_HDR_SIZE + KR_SEGMAP_REQ_ENTRY_SIZE * entries.size(), 0);
        r[KR_SEGMAP_REQ_ACTION_OFF] = add ? 1 : 0;
        kr_put_le32(&r[KR_SEGMAP_REQ_NUM_ENTRIES_OFF], (uint32_t)entries.size());
        kr_put_le32(&r[KR_SEGMAP_REQ_NUM_PORTS_OFF], (uint32_t)ports.size());
        for (size_t i = 0; i < ports.size() && i < KR_SEGMAP_REQ_MAX_PORTS; i++)
            kr_put_le32(&r[KR_SEGMAP_REQ_PORTS_OFF + 4 * i], ports[i]);
        for (size_t i = 0; i < entries.size(); i++) {
            kr_put_le32(&r[KR_SEGMAP_REQ_ENTRIES_OFF + 8 * i], entries[i].first);
            kr_put_le32(&r[KR_SEGMAP_REQ_ENTRIES_OFF + 8 * i + 4], entries[i].second);
        }
        return r;
    }
    static int apply(std::vector<uint8_t> r)
    {
        uint32_t len = (uint32_t)r.size();
        return kr_set_port_vlan_vxlan_mapping(0, r.data(), &len);
    }
    static uint32_t reverse(kr_port_entry_t *e, uint32_t swbd)
    {
        return kr_port_vlan_vxlan_mapping_node_lookup(e->b2d_table, swbd);
    }
    void TearDown() override
    {
        dp_test::igmp_interface(false);
        DataPath::TearDown();
    }
    // The group requests kept since the last reset.
    static std::vector<std::string> &requests()
    {
        static std::vector<std::string> kept;
        for (const dp_test::notice_t &n : dp_test::notify_take()) {
            const std::string r = dp_test::igmp_request(n.type, n.data);
            if (!r.empty()) kept.push_back(r);
        }
        return kept;
    }
    static void reset()
    {
        requests().clear();
    }
    // The groups joined ("0") or left ("1") since the last reset, by their addresses.
    static std::vector<std::string> igmp(const std::string &op)
    {
        std::vector<std::string> out;
        for (const std::string &d : requests()) {
            std::istringstream in(d);
            std::string what, group;
            in >> what >> group;
            if (what == op) out.push_back(group);
        }
        return out;
    }
    uint32_t h5000_ = 0, h6000_ = 0;
    kr_port_entry_t *port_ = nullptr;
};

TEST_F(SegMap, AddingAMappingLearnsJoinsAndAnnounces)
{
    reset();
    ASSERT_EQ(apply(request(true, {50}, {{5000, 100}})), 0);
    ASSERT_NE(port_->d2b_table, nullptr);
    EXPECT_EQ(port_->d2b_table[100], 5000u);
    EXPECT_EQ(reverse(port_, 5000), 100u);
    EXPECT_EQ(port_->vlan_vxlan_flag, 1u);
    EXPECT_TRUE(learned_in(h5000_, 50));
    EXPECT_TRUE(bd_has_port(h5000_, 50));
    // Announced (the frames are the MAC-move tests'), a series.
    EXPECT_EQ(series(50), kr_mac_move_max_count);
    // The group is joined by the mapping, and again by the domain's new member.
    EXPECT_EQ(igmp("0"),
              (std::vector<std::string>{std::to_string(kGroup), std::to_string(kGroup)}));
    EXPECT_EQ(get_u32(kr_get_ltl_vlan_vxlan_flag, 50), std::make_pair(0, 1u));

    // Deleting it: unlearned, out of the domain, the group left, the series ended.
    reset();
    ASSERT_EQ(apply(request(false, {50}, {{5000, 100}})), 0);
    EXPECT_EQ(port_->vlan_vxlan_flag, 0u);
    EXPECT_EQ(port_->d2b_table[100], 0u);
    EXPECT_EQ(reverse(port_, 5000), 0u);
    EXPECT_FALSE(learned_in(h5000_, 50));
    EXPECT_FALSE(bd_has_port(h5000_, 50));
    EXPECT_EQ(series(50), 0u);
    // Left as the member goes and as the mapping goes: nothing uses it then.
    EXPECT_EQ(igmp("1"), (std::vector<std::string>{std::to_string(kGroup), std::to_string(kGroup)}));
    // The tables stay with the port (the packet path reads them without a
    // lock); its destruction frees them.
    EXPECT_NE(port_->d2b_table, nullptr);
    EXPECT_NE(port_->b2d_table, nullptr);
}

TEST_F(SegMap, DeletingAPairThePortDoesNotHoldKeepsTheOthers)
{
    ASSERT_EQ(apply(request(true, {50}, {{5000, 100}})), 0);
    // A pair never added, and one whose VLAN maps elsewhere: nothing changes.
    ASSERT_EQ(apply(request(false, {50}, {{6000, 200}, {6000, 100}})), 0);
    EXPECT_EQ(port_->vlan_vxlan_flag, 1u);
    EXPECT_EQ(port_->d2b_table[100], 5000u);
    EXPECT_EQ(reverse(port_, 5000), 100u);
    EXPECT_TRUE(bd_has_port(h5000_, 50));
    EXPECT_TRUE(learned_in(h5000_, 50));
    // A port that never had tables: nothing.
    make_port(51);
    ASSERT_EQ(apply(request(false, {51}, {{5000, 100}})), 0);
    EXPECT_EQ(entry(51)->d2b_table, nullptr);
    EXPECT_EQ(entry(51)->vlan_vxlan_flag, 0u);
}

TEST_F(SegMap, AddingTwiceOrRemappingAVlanCountsVlans)
{
    ASSERT_EQ(apply(request(true, {50}, {{5000, 100}, {5000, 100}})), 0);
    EXPECT_EQ(port_->vlan_vxlan_flag, 1u) << "one VLAN mapped";
    // VLAN 100 to another domain: the old one's address goes, the port joins the new one.
    ASSERT_EQ(apply(request(true, {50}, {{6000, 100}})), 0);
    EXPECT_EQ(port_->vlan_vxlan_flag, 1u);
    EXPECT_EQ(reverse(port_, 6000), 100u);
    EXPECT_EQ(reverse(port_, 5000), 0u);
    EXPECT_FALSE(learned_in(h5000_, 50));
    EXPECT_TRUE(learned_in(h6000_, 50));
    EXPECT_TRUE(bd_has_port(h6000_, 50));
}

TEST_F(SegMap, WholeMapReplacesVlanByVlan)
{
    std::vector<uint8_t> map(KR_SEGMAP_WHOLE_MAP_BYTES, 0);
    auto set = [&](uint32_t vlan, uint16_t swbd) { kr_put_le16(&map[2 * vlan], swbd); };
    // A map without a mapping on a port without tables allocates nothing.
    ASSERT_EQ(kr_set_port_vlan_vxlan_map(50, map.data()), 0);
    EXPECT_EQ(port_->d2b_table, nullptr);

    set(100, 5000);
    set(300, 5000 + 1);   // software domain 5001 does not resolve: recorded only
    ASSERT_EQ(kr_set_port_vlan_vxlan_map(50, map.data()), 0);
    EXPECT_EQ(port_->vlan_vxlan_flag, 2u);
    EXPECT_TRUE(bd_has_port(h5000_, 50));
    EXPECT_EQ(port_->d2b_table[300], 5001u);

    // The same mapping again changes nothing for that VLAN.
    kr_port_mac_move_cancel(50);
    ASSERT_EQ(kr_set_port_vlan_vxlan_map(50, map.data()), 0);
    EXPECT_EQ(series(50), 0u);

    // 100 to 6000 instead: unlearned in 5000's domain (still a member there),
    // learned and a member in 6000's.
    set(100, 6000);
    ASSERT_EQ(kr_set_port_vlan_vxlan_map(50, map.data()), 0);
    EXPECT_FALSE(learned_in(h5000_, 50));
    EXPECT_TRUE(bd_has_port(h5000_, 50));
    EXPECT_TRUE(learned_in(h6000_, 50));
    EXPECT_TRUE(bd_has_port(h6000_, 50));
    EXPECT_EQ(reverse(port_, 6000), 100u);
    EXPECT_EQ(reverse(port_, 5000), 0u);

    // An empty map removes every mapping and keeps the tables.
    std::vector<uint8_t> empty(KR_SEGMAP_WHOLE_MAP_BYTES, 0);
    ASSERT_EQ(kr_set_port_vlan_vxlan_map(50, empty.data()), 0);
    EXPECT_EQ(port_->vlan_vxlan_flag, 0u);
    EXPECT_NE(port_->d2b_table, nullptr);
    EXPECT_FALSE(learned_in(h6000_, 50));

    EXPECT_EQ(kr_set_port_vlan_vxlan_map(50, nullptr), 2);
    EXPECT_EQ(kr_set_port_vlan_vxlan_map(52, map.data()), 2);
    make_port(20);
    EXPECT_EQ(kr_set_port_vlan_vxlan_map(20, map.data()), 0) << "not a virtual port: skipped";
    EXPECT_EQ(entry(20)->d2b_table, nullptr);
}

TEST_F(SegMap, RequestChecks)
{
    make_port(17);
    struct Case {
        const char *name;
        std::vector<uint8_t> req;
        int delta;   // bytes added to or taken from the length
        int rc;
    };
    std::vector<uint8_t> good = request(true, {50}, {{5000, 100}});
    std::vector<uint8_t> vlan4096 = request(true, {50}, {{5000, 100}, {6000, 4096}});
    std::vector<uint8_t> many = request(true, {50}, {{5000, 100}});
    kr_put_le32(&many[KR_SEGMAP_REQ_NUM_PORTS_OFF], 51);
    std::vector<uint8_t> huge = request(true, {50}, {});
    kr_put_le32(&huge[KR_SEGMAP_REQ_NUM_ENTRIES_OFF], 0x20000000);   // 216 + 8N wraps 32 bits
    const Case cases[] = {
        {"one byte short", good, -1, 1},
        {"one byte long", good, +1, 1},
        {"shorter than the header", good, -(int)good.size() + 12, 1},
        {"an entry count that wraps the length", huge, 0, 1},
        {"a VLAN above 4095", vlan4096, 0, 2},
        {"more than 50 ports", many, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> r = c.req;
        r.resize(r.size() + 8);
        uint32_t len = (uint32_t)((int)c.req.size() + c.delta);
        EXPECT_EQ(kr_set_port_vlan_vxlan_mapping(0, r.data(), &len), c.rc);
        EXPECT_EQ(port_->vlan_vxlan_flag, 0u) << "nothing changed";
        EXPECT_EQ(port_->d2b_table, nullptr);
    }
    uint32_t len = (uint32_t)good.size();
    EXPECT_EQ(kr_set_port_vlan_vxlan_mapping(0, nullptr, &len), 2);
    EXPECT_EQ(kr_set_port_vlan_vxlan_mapping(0, good.data(), nullptr), 2);
    // Ports that do not exist or are not virtual are skipped, the others done.
    EXPECT_EQ(apply(request(true, {52, 17, 50}, {{5000, 100}})), 0);
    EXPECT_EQ(port_->vlan_vxlan_flag, 1u);
    EXPECT_EQ(entry(17)->d2b_table, nullptr);
    // No ports listed: nothing.
    EXPECT_EQ(apply(request(true, {}, {{6000, 200}})), 0);
}

TEST_F(SegMap, UnresolvedDomainsAndMultiMacPorts)
{
    // A software domain that does not resolve is recorded; reading it back
    // says the domain is unusable, and nothing is learned or joined.
    reset();
    ASSERT_EQ(apply(request(true, {50}, {{7777, 300}})), 0);
    EXPECT_EQ(port_->vlan_vxlan_flag, 1u);
    EXPECT_EQ(series(50), 0u);
    EXPECT_TRUE(igmp("0").empty());
    uint8_t vlan[4], info[KR_BD_INFO_SIZE];
    kr_put_le32(vlan, 300);
    EXPECT_EQ(kr_get_vlan_vxlan_mapping(50, vlan, info), 4);
    // A multi-MAC port records the mapping and joins the group, but neither
    // learns nor becomes a member.
    kr_port_entry_t *mm = make_port(51);
    mm->multi_mac_capable = 1;
    reset();
    ASSERT_EQ(apply(request(true, {51}, {{5000, 100}})), 0);
    EXPECT_EQ(mm->vlan_vxlan_flag, 1u);
    EXPECT_FALSE(learned_in(h5000_, 51));
    EXPECT_FALSE(bd_has_port(h5000_, 51));
    EXPECT_EQ(igmp("0").size(), 1u) << "the mapping's own join";
    // A domain whose feature byte is set: the mapping joins no group (the new member still does).
    const uint32_t h8000 = make_segment_bd(8000, 9200, 0xEF000009, "seg-feat", KR_SEG_FEATURE_MACDISTR);
    reset();
    ASSERT_EQ(apply(request(true, {50}, {{8000, 400}})), 0);
    EXPECT_TRUE(bd_has_port(h8000, 50));
    EXPECT_EQ(igmp("0").size(), 1u);
}

TEST_F(SegMap, ReadingOneVlansMapping)
{
    ASSERT_EQ(apply(request(true, {50}, {{5000, 100}})), 0);
    std::vector<uint8_t> info(KR_BD_INFO_SIZE, 0xAA);
    uint8_t vlan[4];
    kr_put_le32(vlan, 100);
    ASSERT_EQ(kr_get_vlan_vxlan_mapping(50, vlan, info.data()), 0);
    EXPECT_EQ(kr_get_le32(&info[KR_BDI_SEGMENT_ID]), 9000u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&info[KR_BDI_NAME]), "seg-blue");
    EXPECT_EQ(info[KR_SEGMAP_REPLY_ZERO_OFF], 0);
    EXPECT_EQ(info[KR_BDI_HWBD], 0xAA) << "no other byte is written";
    struct Case {
        const char *name;
        uint32_t ltl, vlan;
        int rc;
    };
    const Case cases[] = {
        {"unmapped VLAN", 50, 101, 2}, {"VLAN 4096", 50, 4096, 2}, {"no such port", 52, 100, 2},
        {"LTL above 568", 600, 100, 2}, {"port without tables", 20, 100, 2},
    };
    make_port(20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_put_le32(vlan, c.vlan);
        EXPECT_EQ(kr_get_vlan_vxlan_mapping(c.ltl, vlan, info.data()), c.rc);
    }
    EXPECT_EQ(kr_get_vlan_vxlan_mapping(50, nullptr, info.data()), 2);
}

TEST_F(SegMap, PortsOwnSoftwareDomain)
{
    make_vlan_bd(10);
    kr_port_mac_move_and_learn(50, port_->mac, 10, 0, 0);
    const uint32_t hwbd10 = kr_vlan_primary_to_hwbd(10);
    ASSERT_TRUE(learned_in(hwbd10, 50));
    // Pinned in a channel: unpinned first.
    kr_portchannel_entry_t *pce = make_channel(0, {{17}});
    port_->pc_ltl_used = 561;
    ASSERT_EQ(kr_update_pinned_sub_group_id(port_, 0, 1), 0);
    port_->sw_bd = 10;
    kr_bd_table[h5000_].vlan = 3001;
    kr_bd_table[h5000_].encap_mode = 1;
    reset();
    ASSERT_EQ(set_u32(kr_set_port_sw_bd, 50, 5000), 0);
    EXPECT_EQ(port_->pinned_sub_grp_id, NONE);
    EXPECT_EQ(pce->num_pinned[0], 0u);
    EXPECT_FALSE(learned_in(hwbd10, 50)) << "the old domain's address goes";
    EXPECT_EQ(port_->sw_bd, 5000u);
    EXPECT_EQ(port_->hw_bd, h5000_);
    EXPECT_EQ(port_->seg_id, 9000u);
    EXPECT_EQ(port_->encap_mode, 1u);
    EXPECT_EQ(port_->native_vlan, 3001u);
    EXPECT_EQ(port_->cp_info.native_vlan, 3001u);
    EXPECT_FALSE(bd_has_port(h5000_, 50)) << "the callers add the port";
    // Refusals leave the port as it was.
    EXPECT_EQ(set_u32(kr_set_port_sw_bd, 50, 7777), 4);
    EXPECT_EQ(port_->sw_bd, 5000u);
    EXPECT_EQ(kr_set_port_sw_bd(50, nullptr), 2);
    EXPECT_EQ(set_u32(kr_set_port_sw_bd, 52, 5000), 4);
    EXPECT_EQ(set_u32(kr_set_port_sw_bd, 50 | P, 6000), 0) << "view bits masked";
    EXPECT_EQ(port_->sw_bd, 6000u);
}

}  // namespace
