// The static-MAC row against the real data path: items by phase and sub
// type, MACs whose keys collide, the full pool, refused indexes, apply and
// switch by differences, and the pool's names.
#include <array>
#include <cstring>
#include <random>
#include <unordered_map>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_indirect.h"
#include "vlan_env.h"

namespace {

using namespace vlan_test;

constexpr uint32_t kLtl = 100;

std::array<uint8_t, 6> nth_mac(uint32_t n)
{
    return {0x02, 0x00, (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
}

// Two MACs with the same key of the supervisor-record hash.
std::pair<std::array<uint8_t, 6>, std::array<uint8_t, 6>> colliding_macs()
{
    std::unordered_map<uint32_t, uint32_t> seen;
    for (uint32_t n = 1;; n++) {
        auto m = nth_mac(n);
        uint32_t h = kr_get_mac_hash(kr_mac(m.data()));
        auto [it, fresh] = seen.emplace(h, n);
        if (!fresh) return {nth_mac(it->second), m};
    }
}

uint32_t cached_count(dov_info *s, uint32_t index)
{
    kr_vlan_mac_node_t *n = s->cache.vlan_cache.mac[index];
    return n == nullptr ? 0 : kr_int32_list_count(&n->cached);
}
uint32_t temp_count(dov_info *s, uint32_t index)
{
    kr_vlan_mac_node_t *n = s->cache.vlan_cache.mac[index];
    return n == nullptr ? 0 : kr_int32_list_count(&n->temp);
}
// The stored record of 'mac' in the list, or empty.
std::vector<uint8_t> stored(kr_int32_list_t *list, const uint8_t *mac)
{
    uint32_t key = kr_mac_list_find(list, mac);
    if (key == 0) return {};
    std::vector<uint8_t> e(KR_SMAC_ENTRY_SIZE);
    kr_int32_list_get_data(list, key, e.data());
    return e;
}

class StaticMacs : public VlanRows {};

TEST_F(StaticMacs, ItemsByPhaseAndSubType)
{
    const uint8_t m[6] = {0x00, 0x0c, 0x29, 0, 0, 1};
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    EXPECT_EQ(mac_item(s, 10, mac_record(m, kLtl, 10, 1, 0)), 0);
    // Same LTL, flags and SWBD, another secondary VLAN: the stored entry stays.
    EXPECT_EQ(mac_item(s, 10, mac_record(m, kLtl, 10, 1, 77)), 0);
    EXPECT_EQ(kr_get_le32(&stored(&s->cache.vlan_cache.mac[10]->cached, m)[KR_SMAC_OFF_SVLAN]), 0u);
    // Removing a MAC that is not listed changes nothing; still answered 0.
    const uint8_t other[6] = {0x00, 0x0c, 0x29, 0, 0, 2};
    EXPECT_EQ(mac_item(s, 10, mac_record(other, kLtl, 10), 25), 0);
    EXPECT_EQ(cached_count(s, 10), 1u);
    // While replaying, add and remove change the temporary list only.
    s->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(mac_item(s, 10, mac_record(other, kLtl, 10)), 1);
    EXPECT_EQ(mac_item(s, 10, mac_record(m, kLtl, 10)), 1);
    EXPECT_EQ(mac_item(s, 10, mac_record(m, kLtl, 10), 25), 1);
    EXPECT_EQ(cached_count(s, 10), 1u);
    EXPECT_EQ(temp_count(s, 10), 1u);
    EXPECT_EQ(kr_get_le32(&stored(&s->cache.vlan_cache.mac[10]->temp, other)[KR_SMAC_OFF_CACHE_FLAGS]), 1u);
    // A change of the LTL while replaying keeps the stored cache-flags word.
    EXPECT_EQ(mac_item(s, 10, mac_record(other, kLtl + 1, 10)), 1);
    auto e = stored(&s->cache.vlan_cache.mac[10]->temp, other);
    EXPECT_EQ(kr_get_le32(&e[KR_SMAC_OFF_LTL]), kLtl + 1);
    EXPECT_EQ(kr_get_le32(&e[KR_SMAC_OFF_CACHE_FLAGS]), 1u);
    EXPECT_TRUE(ops_of({16, 17, 18, 623}).empty());
}

TEST_F(StaticMacs, TwoMacsWhoseKeysCollideAreBothKeptAndRemovedApart)
{
    auto [m1, m2] = colliding_macs();
    ASSERT_EQ(kr_get_mac_hash(kr_mac(m1.data())), kr_get_mac_hash(kr_mac(m2.data())));
    create_vlans({10});
    dov_info *s = record(1, KR_DOV_STATE_MODINS_START);
    EXPECT_EQ(mac_item(s, 10, mac_record(m1.data(), kLtl, 10)), 1);
    EXPECT_EQ(mac_item(s, 10, mac_record(m2.data(), kLtl + 1, 10)), 1);
    EXPECT_EQ(temp_count(s, 10), 2u);
    s->state = KR_DOV_STATE_MODINS_END;
    kr_mac_apply_cache(&s->cache);
    uint32_t ltl = 0;
    EXPECT_TRUE(dp_has_mac(10, m1.data(), &ltl));
    EXPECT_EQ(ltl, kLtl);
    EXPECT_TRUE(dp_has_mac(10, m2.data(), &ltl));
    EXPECT_EQ(ltl, kLtl + 1);
    EXPECT_EQ(cached_count(s, 10), 2u);
    // Removing the first leaves the second, whichever key each holds.
    EXPECT_EQ(mac_item(s, 10, mac_record(m1.data(), kLtl, 10), 25), 0);
    kr_int32_list_t *cached = &s->cache.vlan_cache.mac[10]->cached;
    EXPECT_TRUE(stored(cached, m1.data()).empty());
    EXPECT_FALSE(stored(cached, m2.data()).empty());
    // The first again, then the second removed: the first stays.
    EXPECT_EQ(mac_item(s, 10, mac_record(m1.data(), kLtl, 10)), 0);
    EXPECT_EQ(mac_item(s, 10, mac_record(m2.data(), kLtl + 1, 10), 25), 0);
    EXPECT_FALSE(stored(cached, m1.data()).empty());
    EXPECT_TRUE(stored(cached, m2.data()).empty());
}

TEST_F(StaticMacs, AFullPoolAndIndexesPastTheNodeTableAreRefused)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    kr_debug_print_krvlanmac_cache = KR_DEBUG_DEFAULT;   // 8,192 items: no traces
    for (uint32_t n = 0; n < KR_SMAC_POOL_MAX; n++) {
        auto m = nth_mac(n + 1);
        ASSERT_EQ(mac_item(s, 1 + n % 2, mac_record(m.data(), kLtl, 10)), 0) << n;
    }
    auto extra = nth_mac(KR_SMAC_POOL_MAX + 1);
    struct Case {
        const char *name;
        uint32_t index;
        const char *logged;
        int answer;   // no room, or an index the cache does not keep
    };
    const Case cases[] = {
        {"the pool is full", 3, "not recorded", KR_CACHE_REFUSED},
        {"index 4102", 4102, "refused", 1},
        {"index 70000", 70000, "refused", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_lines().clear();
        EXPECT_EQ(mac_item(s, c.index, mac_record(extra.data(), kLtl, 10)), c.answer);
        EXPECT_TRUE(logged(c.logged));
    }
    EXPECT_EQ(cached_count(s, 1) + cached_count(s, 2) + cached_count(s, 3), KR_SMAC_POOL_MAX);
    // One removed: there is room again.
    auto first = nth_mac(1);
    EXPECT_EQ(mac_item(s, 1, mac_record(first.data(), kLtl, 10), 25), 0);
    EXPECT_EQ(mac_item(s, 3, mac_record(extra.data(), kLtl, 10)), 0);
}

TEST_F(StaticMacs, ApplyByTheStateOfEachIndexsLists)
{
    const uint8_t kept[6] = {0x00, 0x0c, 0x29, 1, 0, 1};
    const uint8_t gone[6] = {0x00, 0x0c, 0x29, 1, 0, 2};
    const uint8_t fresh[6] = {0x00, 0x0c, 0x29, 1, 0, 3};
    const uint8_t moved[6] = {0x00, 0x0c, 0x29, 1, 0, 4};
    const uint8_t lost[6] = {0x00, 0x0c, 0x29, 1, 0, 5};
    create_vlans({10, 20, 30, 40});
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    // Before: kept and gone in 10, moved in 10's software domain, a whole index 30.
    for (const uint8_t *m : {kept, gone, moved}) mac_item(s, 10, mac_record(m, kLtl, 10));
    mac_item(s, 30, mac_record(gone, kLtl, 30));
    // The handler programmed them.
    for (const uint8_t *m : {kept, gone, moved}) {
        std::vector<uint8_t> r = mac_record(m, kLtl, 10);
        kr_dpa_call_indirect1(17, hwbd_of(10), KR_DPA_COPY_IN, r.data(), 36, nullptr);
    }
    std::vector<uint8_t> r30 = mac_record(gone, kLtl, 30);
    kr_dpa_call_indirect1(17, hwbd_of(30), KR_DPA_COPY_IN, r30.data(), 36, nullptr);
    // The replay: kept, moved to software domain 20, fresh in 40, and one
    // whose software domain 99 does not map.
    s->state = KR_DOV_STATE_MODINS_START;
    mac_item(s, 10, mac_record(kept, kLtl, 10));
    mac_item(s, 10, mac_record(moved, kLtl, 20));
    mac_item(s, 40, mac_record(fresh, kLtl, 40));
    mac_item(s, 40, mac_record(lost, kLtl, 99));
    s->state = KR_DOV_STATE_MODINS_END;
    clear_records();
    kr_mac_apply_cache(&s->cache);

    EXPECT_TRUE(dp_has_mac(10, kept));
    EXPECT_FALSE(dp_has_mac(10, gone));
    EXPECT_FALSE(dp_has_mac(30, gone));
    EXPECT_FALSE(dp_has_mac(10, moved)) << "removed from the old domain";
    EXPECT_TRUE(dp_has_mac(20, moved)) << "then added to the new one";
    EXPECT_TRUE(dp_has_mac(40, fresh));
    // The move: 18 on 10's domain before 17 on 20's.
    size_t rm = 0, add = 0;
    for (size_t i = 0; i < calls().size(); i++) {
        const dp_call &c = calls()[i];
        if (c.sent.size() < 22 || memcmp(&c.sent[16], moved, 6) != 0) continue;
        if (c.op == 18 && c.arg == hwbd_of(10) && rm == 0) rm = i + 1;
        if (c.op == 17 && c.arg == hwbd_of(20) && add == 0) add = i + 1;
    }
    EXPECT_TRUE(rm != 0 && add != 0 && rm < add);
    // Not configured any more: removed with removal kind 2.
    for (const dp_call &c : calls())
        if (c.op == 18 && c.sent.size() >= 28 && memcmp(&c.sent[16], gone, 6) == 0) {
            EXPECT_EQ(kr_get_le32(&c.sent[KR_SMAC_OFF_REMOVE_KIND]), 2u);
        }
    // The cached lists are what was re-sent, the unmappable one lost; the
    // temporary lists are empty.
    EXPECT_EQ(cached_count(s, 10), 2u);
    EXPECT_EQ(cached_count(s, 30), 0u);
    EXPECT_EQ(cached_count(s, 40), 1u);
    EXPECT_TRUE(stored(&s->cache.vlan_cache.mac[40]->cached, lost).empty());
    EXPECT_EQ(temp_count(s, 10) + temp_count(s, 40), 0u);
    // Copied as programmed: the cache-flags word of the temporary list.
    EXPECT_EQ(kr_get_le32(&stored(&s->cache.vlan_cache.mac[40]->cached, fresh)[KR_SMAC_OFF_CACHE_FLAGS]), 1u);
}

TEST_F(StaticMacs, SwitchProgramsTheDifferencesAndChangesNoList)
{
    const uint8_t both[6] = {0x00, 0x0c, 0x29, 2, 0, 1};
    const uint8_t old_only[6] = {0x00, 0x0c, 0x29, 2, 0, 2};
    const uint8_t new_only[6] = {0x00, 0x0c, 0x29, 2, 0, 3};
    create_vlans({10, 20});
    dov_info *a = record(1, KR_DOV_STATE_MODINS_END);
    dov_info *b = record(2, KR_DOV_STATE_MODINS_END);
    mac_item(a, 10, mac_record(both, kLtl, 10));
    mac_item(a, 10, mac_record(old_only, kLtl, 10));
    mac_item(a, 20, mac_record(old_only, kLtl, 20));
    mac_item(b, 10, mac_record(both, kLtl, 10));
    mac_item(b, 10, mac_record(new_only, kLtl, 10));
    for (const uint8_t *m : {both, old_only}) {
        std::vector<uint8_t> r = mac_record(m, kLtl, 10);
        kr_dpa_call_indirect1(17, hwbd_of(10), KR_DPA_COPY_IN, r.data(), 36, nullptr);
    }
    std::vector<uint8_t> r20 = mac_record(old_only, kLtl, 20);
    kr_dpa_call_indirect1(17, hwbd_of(20), KR_DPA_COPY_IN, r20.data(), 36, nullptr);
    kr_mac_switch_cache(&a->cache, &b->cache);
    EXPECT_TRUE(dp_has_mac(10, both));
    EXPECT_TRUE(dp_has_mac(10, new_only));
    EXPECT_FALSE(dp_has_mac(10, old_only));
    EXPECT_FALSE(dp_has_mac(20, old_only));
    EXPECT_EQ(cached_count(a, 10), 2u);
    EXPECT_EQ(cached_count(a, 20), 1u);
    EXPECT_EQ(cached_count(b, 10), 2u);
}

TEST_F(StaticMacs, DeleteFreesEveryNodeSlotZeroIncluded)
{
    // No walk visits slot 0, but its MAC entries come from the pool delete destroys.
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    const uint8_t m[6] = {0x00, 0x0c, 0x29, 4, 0, 1};
    for (uint32_t index : {0u, 1u, 4101u}) {
        mac_item(s, index, mac_record(m, kLtl, 10));
        pvlan_type(s, index, 4);
    }
    kr_vlan_cache_t &vc = s->cache.vlan_cache;
    ASSERT_TRUE(vc.mac[0] != nullptr && vc.pvlan[0] != nullptr && vc.mac[4101] != nullptr);
    EXPECT_EQ(kr_dov_cache_delete(&s->cache), 0);
    for (uint32_t index : {0u, 1u, 4101u}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(vc.mac[index], nullptr);
        EXPECT_EQ(vc.pvlan[index], nullptr);
    }
    EXPECT_EQ(vc.mac_pool, nullptr);
    drop(s);
}

TEST_F(StaticMacs, PoolNamesCountAcrossCachesAndRestartAfter999999)
{
    struct Case {
        uint32_t counter;
        const char *name;
        uint32_t next;
    };
    const Case cases[] = {{41, "vlanmac_41", 42}, {999998, "vlanmac_999998", 999999}, {999999, "vlanmac_999999", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_vlan_mac_pool_counter = c.counter;
        log_lines().clear();
        kr_dov_cache_t *cache = new kr_dov_cache_t();
        kr_dov_cache_init(cache);
        EXPECT_TRUE(logged(std::string("Creating vlan mac cache mempool: ") + c.name));
        EXPECT_EQ(kr_vlan_mac_pool_counter, c.next);
        EXPECT_NE(cache->vlan_cache.mac_pool, nullptr);
        kr_dov_cache_delete(cache);
        delete cache;
    }
}

}  // namespace
