#include "vlan_env.h"

#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_indirect.h"

namespace vlan_test {

bmp4096_t vlans(std::initializer_list<uint32_t> list)
{
    bmp4096_t b;
    bmp4096_init(&b);
    for (uint32_t v : list) bmp4096_set_bit(&b, (int)v);
    return b;
}

std::vector<uint32_t> members(const bmp4096_t *b)
{
    std::vector<uint32_t> out;
    if (b == nullptr) return out;
    for (int v = 0; v < 4096; v++)
        if (bmp4096_is_bit_set(b, v)) out.push_back((uint32_t)v);
    return out;
}

std::vector<uint32_t> members(const std::vector<uint8_t> &wire, size_t offset)
{
    std::vector<uint32_t> out;
    if (wire.size() < offset + 516) return out;
    for (uint32_t v = 0; v < 4096; v++)
        if ((wire[offset + 4 + v / 8] & (0x80 >> (v % 8))) != 0) out.push_back(v);
    return out;
}

std::vector<uint8_t> mac_record(const uint8_t mac[6], uint32_t ltl, uint32_t swbd, uint8_t flags, uint32_t svlan)
{
    std::vector<uint8_t> r(36, 0);
    kr_put_le32(&r[0], ltl);
    kr_put_le32(&r[4], svlan);
    memcpy(&r[16], mac, 6);
    r[22] = flags;
    kr_put_le32(&r[32], swbd);
    return r;
}

namespace {

int record_call2(uint32_t op, uint32_t arg, uint32_t flags, void *b1, uint32_t s1, uint32_t *c1, void *b2,
                 uint32_t s2, uint32_t *c2)
{
    dp_call c{op, arg, flags, {}, 0};
    if (b1 != nullptr) c.sent.assign(static_cast<uint8_t *>(b1), static_cast<uint8_t *>(b1) + s1);
    c.status = kr_dpa_call_indirect2(op, arg, flags, b1, s1, c1, b2, s2, c2);
    calls().push_back(std::move(c));
    return calls().back().status;
}

uint32_t *const masks[] = {&kr_debug_print_krvlan_cache, &kr_debug_print_krigmp_vlancache,
                           &kr_debug_print_krdhcps_vlancache, &kr_debug_print_krdai_vlancache,
                           &kr_debug_print_krpvlan_cache, &kr_debug_print_krvlanmac_cache, &kr_debug_print_krbmp_api};

}  // namespace

void VlanRows::SetUp()
{
    DataPath::SetUp();
    ASSERT_EQ(kr_dov_api_init(), 0);
    kr_rix_rt_info.cache_on = 1;
    memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
    kr_smac_dpa_call2 = record_call2;
    // Every trace: the tests read the reports' lines.
    for (uint32_t *m : masks) {
        saved_masks_.push_back(*m);
        *m = 0xFF;
    }
}

void VlanRows::TearDown()
{
    for (size_t i = 0; i < saved_masks_.size(); i++) *masks[i] = saved_masks_[i];
    kr_smac_dpa_call2 = kr_dpa_call_indirect2;
    // Leave the data path as the next test expects it: no bridge domain of ours.
    for (uint32_t v = 1; v < 200; v++)
        if (bd_exists(v)) destroy_vlans({v});
    for (uint32_t v = 1; v < 200; v++) {
        uint8_t rec[8] = {};
        kr_put_le16(rec, (uint16_t)v);
        kr_put_le16(rec + 2, (uint16_t)v);
        kr_dpa_call_indirect1(149, 0, KR_DPA_COPY_IN, rec, 8, nullptr);
        kr_put_le32(rec + 4, 0);
        kr_dpa_call_indirect1(360, 0, KR_DPA_COPY_IN, rec, 8, nullptr);
    }
    memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
    kr_dov_api_exit();
    DataPath::TearDown();
}

dov_info *VlanRows::record(uint8_t last, uint32_t state)
{
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x33, 0x44, last};
    dov_info *info = nullptr;
    EXPECT_EQ(kr_dov_info_create(kr_mac(mac), &info), 0);
    if (info != nullptr) {
        info->state = state;
        records_.push_back(info);
    }
    return info;
}

void VlanRows::drop(dov_info *info)
{
    if (info == nullptr) return;
    kr_int32_list_remove(&dov_list, kr_get_mac_hash(kr_mac(info->mac)));
    kr_dov_info_delete(info);
    records_.erase(std::remove(records_.begin(), records_.end(), info), records_.end());
}

static kr_cfg_spec_t spec_of(dov_info *s, uint32_t type, uint32_t index, const void *value)
{
    kr_cfg_spec_t item{};
    item.cfg_type = type;
    item.ltl_or_vlan = index;
    item.value = value;
    memcpy(item.mac, s->mac, 6);
    return item;
}

int VlanRows::vlan_item(dov_info *s, std::initializer_list<uint32_t> list, uint32_t op)
{
    bmp4096_t b = vlans(list);
    kr_cfg_spec_t item = spec_of(s, KR_CFG_TYPE_VLAN, 0, &b);
    item.bitmap_op = op;
    return kr_vlan_update_cache(&s->cache, &item);
}

int VlanRows::snoop_item(dov_info *s, uint32_t type, std::initializer_list<uint32_t> list, uint32_t op)
{
    bmp4096_t b = vlans(list);
    kr_cfg_spec_t item = spec_of(s, type, 0, &b);
    item.bitmap_op = op;
    switch (type) {
    case KR_CFG_TYPE_IGMP_VLAN: return kr_igmp_vlan_update_cache(&s->cache, &item);
    case KR_CFG_TYPE_DHCPS_VLAN: return kr_dhcps_vlan_update_cache(&s->cache, &item);
    default: return kr_dai_vlan_update_cache(&s->cache, &item);
    }
}

int VlanRows::pvlan_type(dov_info *s, uint32_t vlan, uint8_t type)
{
    kr_cfg_spec_t item = spec_of(s, KR_CFG_TYPE_PVLAN, vlan, &type);
    item.sub_type = 1;
    return kr_pvlan_update_cache(&s->cache, &item);
}

int VlanRows::pvlan_assoc(dov_info *s, uint32_t vlan, uint16_t primary)
{
    kr_cfg_spec_t item = spec_of(s, KR_CFG_TYPE_PVLAN, vlan, &primary);
    item.sub_type = 2;
    return kr_pvlan_update_cache(&s->cache, &item);
}

int VlanRows::mac_item(dov_info *s, uint32_t index, const std::vector<uint8_t> &rec, uint32_t sub)
{
    kr_cfg_spec_t item = spec_of(s, KR_CFG_TYPE_MAC, index, rec.data());
    item.sub_type = sub;
    return kr_mac_update_cache(&s->cache, &item);
}

uint32_t VlanRows::hwbd_of(uint32_t vlan)
{
    std::vector<uint8_t> bd(172, 0);
    kr_put_le16(&bd[4], (uint16_t)vlan);
    kr_put_le16(&bd[6], 1);
    if (kr_dpa_call_indirect1(689, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd.data(), 172, nullptr) != 0) return 0;
    return kr_get_le32(&bd[0]);
}

bool VlanRows::bd_exists(uint32_t vlan) { return hwbd_of(vlan) != 0; }

int VlanRows::igmp_enabled(uint32_t vlan)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(487, vlan, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, w, 4, nullptr) != 0) return -1;
    return (int)kr_get_le32(w);
}

void VlanRows::pvlan_entry(uint32_t vlan, uint32_t &primary, uint32_t &type)
{
    uint8_t rec[8] = {};
    kr_put_le16(rec + 2, (uint16_t)vlan);
    int st = kr_dpa_call_indirect1(148, vlan, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, 8, nullptr);
    primary = st == 0 ? kr_get_le16(rec) : 0;
    type = st == 0 ? kr_get_le32(rec + 4) : 0;
}

bool VlanRows::dp_has_mac(uint32_t vlan, const uint8_t mac[6], uint32_t *ltl)
{
    uint32_t hwbd = hwbd_of(vlan);
    if (hwbd == 0) return false;
    uint8_t m[6], out[36] = {};
    memcpy(m, mac, 6);
    int st = kr_dpa_call_indirect2(16, hwbd, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_TWO_BUFFERS, m, 6, nullptr,
                                   out, 36, nullptr);
    if (st == 0 && ltl != nullptr) *ltl = kr_get_le32(out);
    return st == 0;
}

static void bd_list_call(uint32_t op, std::initializer_list<uint32_t> list)
{
    std::vector<uint8_t> w(516, 0);
    kr_put_le32(w.data(), 512);
    for (uint32_t v : list) w[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
    uint32_t len = 516;
    kr_dpa_call_indirect1(op, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, w.data(), 0, &len);
}

void VlanRows::create_vlans(std::initializer_list<uint32_t> list) { bd_list_call(361, list); }
void VlanRows::destroy_vlans(std::initializer_list<uint32_t> list) { bd_list_call(362, list); }

void VlanRows::clear_records()
{
    calls().clear();
    log_lines().clear();
}

std::vector<uint32_t> VlanRows::ops_of(std::initializer_list<uint32_t> keep)
{
    std::vector<uint32_t> out;
    for (const dp_call &c : calls())
        if (std::find(keep.begin(), keep.end(), c.op) != keep.end()) out.push_back(c.op);
    return out;
}

}  // namespace vlan_test
