// A whole host's ports in one supervisor's cache: 32 uplinks and 480 virtual
// ports with a trunk of every VLAN, the virtual ports with VLANs mapped to
// segments, all get their node in the supervisors' heap; when the heap is
// full, a port that cannot get a node, or a map that cannot get room, is
// refused (the sender programs nothing the cache would not give back) and
// says so in the log.
#include <cstring>
#include <vector>

#include "cache_env.h"
#include "kr_bytes.h"
#include "krdovinfo_api.h"
#include "krheap.h"
#include "krintf_cache.h"
#include "krport_sec_cache.h"

namespace {

using namespace cache_test;

constexpr uint32_t kPortMode = 3, kVlanList = 11, kMap = 22;
constexpr uint32_t kFirstUplink = 17, kFirstVeth = 49, kVeths = 480;

// A VLAN-to-segment request mapping VLAN first + i to bridge domain 5000 + i.
std::vector<uint8_t> map_request(uint32_t first, uint32_t n)
{
    std::vector<uint8_t> r(KR_VXLAN_MAP_REQ_ENTRIES + KR_VXLAN_MAP_REQ_ENTRY_SIZE * n);
    r[KR_VXLAN_MAP_REQ_CREATE] = 1;
    kr_put_le32(r.data() + KR_VXLAN_MAP_REQ_COUNT, n);
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *e = r.data() + KR_VXLAN_MAP_REQ_ENTRIES + KR_VXLAN_MAP_REQ_ENTRY_SIZE * i;
        kr_put_le32(e, 5000 + i);
        kr_put_le32(e + 4, first + i);
    }
    return r;
}

class PortNodesHeap : public Cache {
protected:
    void SetUp() override
    {
        Cache::SetUp();
        owner(kA);
        bmp4096_init(&all_);
        for (int v = 1; v <= 4094; v++) bmp4096_set_bit(&all_, v);
    }
    void TearDown() override
    {
        for (void *p : hogs_) kr_heap_free(kr_dov_info_heap, p);
        kr_intf_delete_cache(&a->cache);
        Cache::TearDown();
    }
    // One item of port 'ltl' from A, the owner (a VLAN list adds its VLANs).
    int item(uint32_t ltl, uint32_t sub_type, const void *value)
    {
        fake_msg m(kA);
        kr_cfg_spec_t it{};
        it.msg = &m.msg;
        it.cfg_type = KR_CFG_TYPE_INTF;
        it.sub_type = sub_type;
        it.ltl_or_vlan = ltl;
        it.value = value;
        it.bitmap_op = 1;
        return kr_dov_cache_update(&it);
    }
    // Takes everything the supervisors' heap has left.
    void fill_heap()
    {
        for (uint32_t size = 65536; size >= 8; size /= 2)
            while (void *p = kr_heap_alloc(kr_dov_info_heap, size)) hogs_.push_back(p);
    }
    bmp4096_t all_;
    std::vector<void *> hogs_;
};

TEST_F(PortNodesHeap, AWholeHostsPortsFitAndAPortThatCannotIsRefusedAndLogged)
{
    const uint16_t trunk = 1;
    const std::vector<uint8_t> map = map_request(100, 8);
    std::vector<uint32_t> ltls;
    for (uint32_t i = 0; i < 32; i++) ltls.push_back(kFirstUplink + i);
    for (uint32_t i = 0; i < kVeths; i++) ltls.push_back(kFirstVeth + i);
    for (uint32_t ltl : ltls) {
        SCOPED_TRACE(ltl);
        ASSERT_EQ(item(ltl, kPortMode, &trunk), 0);
        ASSERT_EQ(item(ltl, kVlanList, &all_), 0);
        if (ltl >= kFirstVeth) {
            ASSERT_EQ(item(ltl, kMap, map.data()), 0);
        }
    }
    for (uint32_t ltl : ltls) {
        SCOPED_TRACE(ltl);
        const intf_cache *n = a->cache.intf[ltl];
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->port_mode, trunk);
        ASSERT_NE(n->vlan_list.cached, nullptr);
        EXPECT_EQ(bmp4096_bitcount(n->vlan_list.cached), 4094);
        EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 107), ltl >= kFirstVeth ? 5007 : 0);
    }
    EXPECT_FALSE(logged("Could not allocate"));

    fill_heap();
    log_lines().clear();
    const uint32_t channel = 561;
    const uint32_t refused = kr_dov_cache_refused;
    EXPECT_EQ(item(channel, kPortMode, &trunk), KR_CACHE_REFUSED) << "a port without a node is refused";
    EXPECT_EQ(a->cache.intf[channel], nullptr);
    EXPECT_TRUE(logged("Could not allocate an interface cache node for LTL : 561"));
    const std::vector<uint8_t> more = map_request(3000, 2);
    EXPECT_EQ(item(kFirstVeth, kMap, more.data()), KR_CACHE_REFUSED) << "a map without room is refused";
    EXPECT_TRUE(logged("Could not allocate the vlan vxlan map of LTL 49"));
    EXPECT_EQ(kr_dov_cache_refused, refused + 2);
    EXPECT_TRUE(logged("DPADOV_CACHE_FULL Item of cfg type 14 sub type 22 key 49 from"));
    const intf_cache *n = a->cache.intf[kFirstVeth];
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 3000), 0) << "nothing of the request is kept";
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 100), 5000);

    // Room again: the same request is taken.
    for (void *p : hogs_) kr_heap_free(kr_dov_info_heap, p);
    hogs_.clear();
    EXPECT_EQ(item(kFirstVeth, kMap, more.data()), 0);
    EXPECT_EQ(kr_vxlan_map_get(&n->vlan_vxlan_map, 3001), 5001);
}

}  // namespace
