// The security items and the VLAN-to-segment map with real supervisor
// records and the data path on a running host: what updates store, the
// two-half items' shared re-send mark, the DHCP feature-disable clean-up,
// the map requests, and the records apply sends.
#include <cstring>
#include <string>
#include <vector>

#include "cache_env.h"
#include "item_tables.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krintf_cache.h"
#include "krport_cfg_rec.h"
#include "krport_sec_cache.h"

namespace {

using namespace cache_test;

// The flags of the items here (port security to the VLAN-to-segment map);
// the other items of a touched port decide for themselves.
std::vector<uint32_t> flags_of(const kr_port_config_t &rec)
{
    std::vector<uint32_t> out;
    for (uint32_t f : port_item_tables::flags_of(rec))
        if ((f >= KR_PCFG_F_PSEC_ENABLE && f <= KR_PCFG_F_PSEC_STICKY) ||
            (f >= KR_PCFG_F_DHCPS_TRUST && f <= KR_PCFG_F_VLAN_VXLAN_MAP))
            out.push_back(f);
    return out;
}

constexpr uint32_t kVeth = 100, kVeth2 = 101;
constexpr uint32_t kDhcps = 19, kDai = 20, kIpsg = 21, kMap = 22, kPortMode = 3;

// A VLAN-to-segment request: {software bridge domain, VLAN} entries.
std::vector<uint8_t> map_request(bool create, const std::vector<std::pair<uint32_t, uint32_t>> &entries)
{
    std::vector<uint8_t> r(KR_VXLAN_MAP_REQ_ENTRIES + KR_VXLAN_MAP_REQ_ENTRY_SIZE * entries.size());
    r[KR_VXLAN_MAP_REQ_CREATE] = create ? 1 : 0;
    kr_put_le32(r.data() + KR_VXLAN_MAP_REQ_COUNT, (uint32_t)entries.size());
    kr_put_le32(r.data() + 12, 1);   // one port
    for (size_t i = 0; i < entries.size(); i++) {
        uint8_t *e = r.data() + KR_VXLAN_MAP_REQ_ENTRIES + KR_VXLAN_MAP_REQ_ENTRY_SIZE * i;
        kr_put_le32(e, entries[i].first);
        kr_put_le32(e + 4, entries[i].second);
    }
    return r;
}

class SecItemRecords : public Cache {
protected:
    void SetUp() override
    {
        Cache::SetUp();
        for (uint32_t ltl : {kVeth, kVeth2}) {
            uint8_t w[4];
            kr_put_le32(w, 2);
            ASSERT_EQ(kr_dpa_call_indirect1(94, ltl, KR_DPA_COPY_IN, w, sizeof w, nullptr), 0) << ltl;
        }
        owner(kA);
        calls().clear();
    }
    void TearDown() override
    {
        kr_intf_delete_cache(&a->cache);
        kr_intf_delete_cache(&b->cache);
        for (uint32_t ltl : {kVeth, kVeth2}) {
            uint8_t w[4] = {};
            kr_dpa_call_indirect1(95, ltl, KR_DPA_COPY_IN, w, sizeof w, nullptr);
        }
        Cache::TearDown();
    }

public:
    int item(const mac6 &from, uint32_t ltl, uint32_t sub_type, const void *value)
    {
        return send(from, KR_CFG_TYPE_INTF, value, sub_type, ltl);
    }
    int dhcps(uint32_t ltl, uint32_t kind, uint32_t v)
    {
        kr_port_dhcps_cfg_t c{kind, v};
        return item(kA, ltl, kDhcps, &c);
    }
    int dai_trust(uint32_t ltl, uint8_t trust)
    {
        uint8_t c[12];
        memset(c, 0xEE, sizeof c);   // only the trust byte is read
        uint32_t kind = KR_PORT_SNOOP_KIND_TRUST;
        memcpy(c, &kind, 4);
        c[4] = trust;
        return item(kA, ltl, kDai, c);
    }
    int dai_rate(uint32_t ltl, uint32_t rate, uint32_t burst)
    {
        kr_port_dai_cfg_t c{2, rate, burst};
        return item(kA, ltl, kDai, &c);
    }
    int map(uint32_t ltl, const std::vector<uint8_t> &req) { return item(kA, ltl, kMap, req.data()); }
    intf_cache *node(uint32_t ltl) { return a->cache.intf[ltl]; }

    // The records sent with operation 363, by LTL.
    static std::vector<std::pair<uint32_t, kr_port_config_t>> records()
    {
        std::vector<std::pair<uint32_t, kr_port_config_t>> out;
        for (const dp_call &c : calls()) {
            if (c.op != 363) continue;
            kr_port_config_t rec;
            EXPECT_EQ(c.sent.size(), sizeof rec.bytes);
            memcpy(rec.bytes, c.sent.data(), std::min(c.sent.size(), sizeof rec.bytes));
            out.emplace_back(c.arg, rec);
        }
        return out;
    }
    // Ends the replay of A and returns the one record sent, or fails. What
    // the data path answers is not looked at: the record is what the items
    // made (its snooping setters are not all there yet).
    kr_port_config_t apply_one()
    {
        calls().clear();
        (void)kr_intf_apply_cache(&a->cache);
        auto recs = records();
        EXPECT_EQ(recs.size(), 1u);
        if (recs.empty()) {
            kr_port_config_t none;
            kr_pcfg_zero(&none);
            return none;
        }
        return recs[0].second;
    }
};

TEST_F(SecItemRecords, ANewNodeHoldsThePortSecurityDefaultsAndStickyTwo)
{
    uint32_t enable = 1;
    ASSERT_EQ(item(kA, kVeth, 13, &enable), 0);
    intf_cache *n = node(kVeth);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ps_enable, 1u);
    EXPECT_EQ(n->temp_ps_enable, 0u);
    EXPECT_EQ(n->ps_learn, 1u);
    EXPECT_EQ(n->temp_ps_learn, 1u);
    EXPECT_EQ(n->ps_max_addr, 1u);
    EXPECT_EQ(n->temp_ps_max_addr, 1u);
    EXPECT_EQ(n->ps_age_time, 0u);
    EXPECT_EQ(n->temp_ps_age_time, 0u);
    EXPECT_EQ(n->ps_age_type, 1u);
    EXPECT_EQ(n->temp_ps_age_type, 1u);
    EXPECT_EQ(n->ps_sticky, 2u) << "the node is zero-filled first";
    EXPECT_EQ(n->temp_ps_sticky, 2u);
    for (uint32_t v = 0; v < 4096; v++) ASSERT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, v) | kr_vxlan_map_get(&n->temp_vlan_vxlan_map, v), 0) << v;
    EXPECT_EQ(kr_port_psec_cache_node_init(nullptr), -1);
    EXPECT_EQ(kr_port_vlan_vxlan_map_cache_node_init(nullptr), -1);
}

// An update sets the half its kind names and leaves the other.
TEST_F(SecItemRecords, SnoopingUpdatesSetTheHalfTheirKindNames)
{
    ASSERT_EQ(dhcps(kVeth, 2, 300), 0);
    intf_cache *n = node(kVeth);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->dhcps_rate, 300u);
    EXPECT_EQ(n->dhcps_trust, 0);
    ASSERT_EQ(dhcps(kVeth, 1, 257), 0);
    EXPECT_EQ(n->dhcps_trust, 1) << "the low byte";
    EXPECT_EQ(n->dhcps_rate, 300u);

    ASSERT_EQ(dai_rate(kVeth, 40, 9), 0);
    ASSERT_EQ(dai_trust(kVeth, 1), 0);
    EXPECT_EQ(n->dai_trust, 1);
    EXPECT_EQ(n->dai_rate, 40u);
    EXPECT_EQ(n->dai_burst, 9u);
    uint8_t on = 1;
    ASSERT_EQ(item(kA, kVeth, kIpsg, &on), 0);
    EXPECT_EQ(n->ipsg, 1);

    // A sender that may not configure still stores, and is told not to program.
    EXPECT_EQ(item(kB, kVeth, kIpsg, &on), 1);
    ASSERT_NE(b->cache.intf[kVeth], nullptr);
    EXPECT_EQ(b->cache.intf[kVeth]->ipsg, 1);

    // While replaying: the temporary half only, the item marked re-sent.
    a->state = KR_DOV_STATE_MODINS_START;
    ASSERT_EQ(dai_rate(kVeth, 70, 3), 1);
    EXPECT_EQ(n->temp_dai_rate, 70u);
    EXPECT_EQ(n->temp_dai_burst, 3u);
    EXPECT_EQ(n->temp_dai_trust, 0);
    EXPECT_EQ(n->dai_rate, 40u);
    EXPECT_TRUE(bmp4096_is_bit_set(&n->processed, (int)kDai));
    EXPECT_EQ(n->flags & KR_INTF_NODE_TOUCHED, KR_INTF_NODE_TOUCHED);
    EXPECT_TRUE(records().empty()) << "recording programs nothing";
}

// One re-send of either half counts for both: the half not re-sent is
// compared with its temporary value of 0 and programmed as 0.
TEST_F(SecItemRecords, AReSentHalfMarksTheOtherHalfReSentToo)
{
    struct half_case {
        const char *name;
        void (*configure)(SecItemRecords *);   // owner's values before the replay
        void (*resend)(SecItemRecords *);      // the one half re-sent, as configured
        uint32_t flag, off, width;             // the other half's field
    };
    const half_case cases[] = {
        {"DHCP trust alone", [](SecItemRecords *t) {
             t->dhcps(kVeth, 1, 1);
             t->dhcps(kVeth, 2, 500);
         },
         [](SecItemRecords *t) { t->dhcps(kVeth, 1, 1); }, KR_PCFG_F_DHCPS_RATE, KR_PCFG_DHCPS_RATE, 4},
        {"DHCP rate alone", [](SecItemRecords *t) {
             t->dhcps(kVeth, 1, 1);
             t->dhcps(kVeth, 2, 500);
         },
         [](SecItemRecords *t) { t->dhcps(kVeth, 2, 500); }, KR_PCFG_F_DHCPS_TRUST, KR_PCFG_DHCPS_TRUST, 1},
        {"ARP inspection trust alone", [](SecItemRecords *t) {
             t->dai_trust(kVeth, 1);
             t->dai_rate(kVeth, 100, 9);
         },
         [](SecItemRecords *t) { t->dai_trust(kVeth, 1); }, KR_PCFG_F_DAI_RATE, KR_PCFG_DAI_RATE, 4},
        {"ARP inspection rate alone", [](SecItemRecords *t) {
             t->dai_trust(kVeth, 1);
             t->dai_rate(kVeth, 100, 9);
         },
         [](SecItemRecords *t) { t->dai_rate(kVeth, 100, 9); }, KR_PCFG_F_DAI_TRUST, KR_PCFG_DAI_TRUST, 1},
    };
    for (const half_case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_intf_delete_cache(&a->cache);
        a->state = KR_DOV_STATE_MODINS_END;
        c.configure(this);
        a->state = KR_DOV_STATE_MODINS_START;
        c.resend(this);
        kr_port_config_t rec = apply_one();
        EXPECT_EQ(flags_of(rec), std::vector<uint32_t>{c.flag}) << "only the half not re-sent changes";
        EXPECT_EQ(c.width == 1 ? kr_pcfg_u8(&rec, c.off) : kr_pcfg_u32(&rec, c.off), 0u);
        if (c.flag == KR_PCFG_F_DAI_RATE) {
            EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_DAI_BURST), 0u);
        }
    }
}

// ARP inspection's rate half is one value of two words: a burst interval
// alone is a change, at apply and at switch, and is committed with the rate.
TEST_F(SecItemRecords, ArpInspectionBurstIntervalGoesWithTheRate)
{
    ASSERT_EQ(dai_rate(kVeth, 100, 9), 0);
    ASSERT_EQ(item(kB, kVeth, kDai, std::vector<uint8_t>(12).data()), 1);   // B: kind 0, a rate of 0
    intf_cache *n = node(kVeth), *nb = b->cache.intf[kVeth];
    ASSERT_TRUE(n != nullptr && nb != nullptr);
    nb->dai_rate = 100;
    nb->dai_burst = 4;
    kr_port_config_t rec;
    kr_pcfg_zero(&rec);
    uint8_t changed = 0;
    ASSERT_EQ(kr_port_dai_switch_cache(n, nb, &rec, &changed), 0);
    EXPECT_EQ(flags_of(rec), std::vector<uint32_t>{KR_PCFG_F_DAI_RATE});
    EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_DAI_RATE), 100u);
    EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_DAI_BURST), 4u);

    a->state = KR_DOV_STATE_MODINS_START;
    ASSERT_EQ(dai_rate(kVeth, 100, 4), 1);
    rec = apply_one();
    EXPECT_EQ(flags_of(rec), std::vector<uint32_t>{KR_PCFG_F_DAI_RATE});
    EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_DAI_BURST), 4u);
    EXPECT_EQ(n->dai_burst, 4u);
    EXPECT_EQ(n->temp_dai_rate | n->temp_dai_burst, 0u);

    // Not re-sent: the default pair, and nothing when the rate alone is 15.
    a->state = KR_DOV_STATE_MODINS_START;
    uint8_t on = 1;
    ASSERT_EQ(item(kA, kVeth, kIpsg, &on), 1);
    rec = apply_one();
    EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_DAI_RATE), 15u);
    EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_DAI_BURST), 5u);
    n->dai_burst = 11;
    a->state = KR_DOV_STATE_MODINS_START;
    on = 0;
    ASSERT_EQ(item(kA, kVeth, kIpsg, &on), 1);
    rec = apply_one();
    EXPECT_EQ(kr_pcfg_flag(&rec, KR_PCFG_F_DAI_RATE), 0) << "rate 15 means nothing configured, whatever the burst";

    // A commit takes trust, rate and burst interval together.
    n->temp_dai_trust = 1;
    n->temp_dai_rate = 30;
    n->temp_dai_burst = 6;
    ASSERT_EQ(kr_port_dai_temp_cleanup_cache(n, 1), 0);
    EXPECT_EQ(n->dai_trust, 1);
    EXPECT_EQ(n->dai_rate, 30u);
    EXPECT_EQ(n->dai_burst, 6u);
}

TEST_F(SecItemRecords, DhcpDisableClearsTheSendersSnoopingValuesAndKeepsTheBursts)
{
    for (uint32_t ltl : {kVeth, kVeth2}) {
        ASSERT_EQ(dhcps(ltl, 1, 1), 0);
        ASSERT_EQ(dhcps(ltl, 2, 500), 0);
        ASSERT_EQ(dai_trust(ltl, 1), 0);
        ASSERT_EQ(dai_rate(ltl, 100, 9), 0);
        uint8_t on = 1;
        ASSERT_EQ(item(kA, ltl, kIpsg, &on), 0);
        ASSERT_EQ(item(kB, ltl, kIpsg, &on), 1);
        intf_cache *n = node(ltl);
        n->temp_dhcps_trust = n->temp_dai_trust = n->temp_ipsg = 1;
        n->temp_dhcps_rate = n->temp_dai_rate = 7;
        n->temp_dai_burst = 8;
        n->ps_enable = 1;
        n->reprog = 1;
        n->flags = KR_INTF_NODE_TOUCHED;
        bmp4096_set_bit(&n->processed, (int)kDhcps);
    }
    fake_msg from_a(kA);
    kr_cfg_spec_t req{};
    req.msg = &from_a.msg;

    // The cache off: nothing to do, nothing changed.
    kr_rix_rt_info.cache_on = 0;
    EXPECT_EQ(kr_dhcps_intf_cache_cleanup(&req), 0);
    kr_rix_rt_info.cache_on = 1;
    EXPECT_EQ(node(kVeth)->dhcps_rate, 500u);

    EXPECT_EQ(kr_dhcps_intf_cache_cleanup(nullptr), 1);
    const mac6 stranger{0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};
    fake_msg from_stranger(stranger);
    kr_cfg_spec_t no_cache{};
    no_cache.msg = &from_stranger.msg;
    EXPECT_EQ(kr_dhcps_intf_cache_cleanup(&no_cache), 1);
    EXPECT_EQ(node(kVeth)->dhcps_rate, 500u);

    calls().clear();
    EXPECT_EQ(kr_dhcps_intf_cache_cleanup(&req), 0);
    EXPECT_TRUE(calls().empty()) << "the clean-up programs nothing";
    for (uint32_t ltl : {kVeth, kVeth2}) {
        SCOPED_TRACE(ltl);
        const intf_cache *n = node(ltl);
        EXPECT_EQ(n->dhcps_trust | n->temp_dhcps_trust | n->dai_trust | n->temp_dai_trust | n->ipsg | n->temp_ipsg, 0);
        EXPECT_EQ(n->dhcps_rate | n->temp_dhcps_rate | n->dai_rate | n->temp_dai_rate, 0u);
        EXPECT_EQ(n->dai_burst, 9u);
        EXPECT_EQ(n->temp_dai_burst, 8u);
        EXPECT_EQ(n->ps_enable, 1u) << "not a snooping value";
        EXPECT_EQ(n->reprog, 1u);
        EXPECT_EQ(n->flags, KR_INTF_NODE_TOUCHED);
        EXPECT_TRUE(bmp4096_is_bit_set(&n->processed, (int)kDhcps));
        EXPECT_EQ(b->cache.intf[ltl]->ipsg, 1) << "another supervisor's cache";
    }
}

TEST_F(SecItemRecords, MapRequestsChangeOnlyTheVlansTheyList)
{
    ASSERT_EQ(map(kVeth, map_request(true, {{5000, 10}, {5001, 11}, {5002, 12}})), 0);
    intf_cache *n = node(kVeth);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(map(kVeth, map_request(false, {{5001, 11}})), 0);
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 10), 5000);
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 11), 0);
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 12), 5002);

    // The later of two entries for one VLAN wins; a bridge domain is kept as its low 16 bits.
    ASSERT_EQ(map(kVeth, map_request(true, {{6000, 20}, {6001, 20}, {0x12345, 21}})), 0);
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 20), 6001);
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 21), 0x2345);

    // VLANs of 4096 and above name no entry: skipped, the rest of the request kept.
    intf_cache before;
    memcpy(&before, n, sizeof before);
    ASSERT_EQ(map(kVeth, map_request(true, {{7000, 4096}, {7001, 30}, {7002, 0xFFFFFFFFu}})), 0);
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 30), 7001);
    kr_vxlan_map_set(&n->vlan_vxlan_map, 30, 0);
    EXPECT_EQ(memcmp(&before, n, sizeof before), 0) << "an entry outside the map was written";
    a->state = KR_DOV_STATE_MODINS_START;
    ASSERT_EQ(map(kVeth, map_request(true, {{7000, 4096}, {7000, 65536 + 5}})), 1);
    EXPECT_EQ(kr_vxlan_map_get(&n->temp_vlan_vxlan_map, 5), 0);
    EXPECT_EQ(n->ps_learn, 1u) << "the field after the temporary map";
}

// The change test of an update is only traced: a request whose only entry
// lies outside the map makes the same map as none.
TEST_F(SecItemRecords, MapChangeTestSkipsVlansOutsideTheMap)
{
    uint32_t saved = kr_debug_print_krportvlanvxlanmap_cache;
    kr_debug_print_krportvlanvxlanmap_cache |= KR_LVL_DEBUG;
    ASSERT_EQ(map(kVeth, map_request(true, {{7000, 4096}})), 0);
    EXPECT_TRUE(logged("Cfg changed = 0 by DOV"));
    log_lines().clear();
    ASSERT_EQ(map(kVeth, map_request(true, {{7000, 4095}})), 0);
    EXPECT_TRUE(logged("Cfg changed = 1 by DOV"));
    kr_debug_print_krportvlanvxlanmap_cache = saved;
    EXPECT_EQ(kr_vxlan_map_get(&node(kVeth)->vlan_vxlan_map, 4095), 7000);
}

TEST_F(SecItemRecords, MapReplayedWithoutEntriesIsStillReSent)
{
    ASSERT_EQ(map(kVeth, map_request(true, {{5000, 10}})), 0);
    a->state = KR_DOV_STATE_MODINS_START;
    ASSERT_EQ(map(kVeth, map_request(true, {})), 1);
    intf_cache *n = node(kVeth);
    EXPECT_TRUE(bmp4096_is_bit_set(&n->processed, (int)kMap));
    // Re-sent, all zero, over a mapped VLAN: the empty map is programmed.
    kr_port_config_t rec = apply_one();
    EXPECT_EQ(flags_of(rec), std::vector<uint32_t>{KR_PCFG_F_VLAN_VXLAN_MAP});
    EXPECT_EQ(kr_pcfg_u16(&rec, KR_PCFG_VLAN_VXLAN_MAP + 2 * 10), 0);
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 10), 0);
}

// Each row judges its own item: a map re-sent as cached programs nothing
// though the port mode of the same port is programmed.
TEST_F(SecItemRecords, MapReSentEqualIsNotProgrammedWithThePortMode)
{
    auto req = map_request(true, {{5000, 10}, {5001, 11}});
    ASSERT_EQ(map(kVeth, req), 0);
    a->state = KR_DOV_STATE_MODINS_START;
    ASSERT_EQ(map(kVeth, req), 1);
    uint16_t trunk = 1;
    ASSERT_EQ(item(kA, kVeth, kPortMode, &trunk), 1);
    kr_port_config_t rec = apply_one();
    EXPECT_EQ(kr_pcfg_flag(&rec, KR_PCFG_F_PORT_MODE), 1);
    EXPECT_EQ(kr_pcfg_flag(&rec, KR_PCFG_F_VLAN_VXLAN_MAP), 0);
    EXPECT_EQ(kr_vxlan_map_get(&node(kVeth)->vlan_vxlan_map, 11), 5001);
}

}  // namespace
