/*
 * Routes data-path calls through a hook that either forwards them or answers with an error, and
 * builds the items and bridge domains that the port VLAN tests send. SetUp puts maybe_fail into
 * kr_agent_dpa_call and keeps the previous function in recorder, so an operation listed in
 * failing() is logged by the hook itself and the others go on to recorder. TearDown puts the
 * function and the trace masks back before the base class tears down. The item helpers stamp the
 * sender's MAC on an item and hand it to kr_intf_update_cache.
 */
#include "pv_env.h"

#include <algorithm>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"

namespace pv_test {

std::vector<uint32_t> record_vlans(const kr_port_config_t &rec, uint32_t offset)
{
    std::vector<uint32_t> out;
    for (uint32_t v = 0; v < 4096; v++)
        if (rec.bytes[offset + v] != 0) out.push_back(v);
    return out;
}

msg_from::msg_from(const uint8_t mac[6])
{
    memcpy(frame + 6, mac, 6);
    pak.mac_start = frame;
    msg.pak = &pak;
}

std::set<uint32_t> &failing()
{
    static std::set<uint32_t> ops;
    return ops;
}

namespace {

kr_agent_dpa_call_fn_t recorder;
uint32_t saved_vlan_mask, saved_pvlan_mask;

int maybe_fail(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    if (failing().count(op) == 0) return recorder(op, arg, flags, buf, size, count);
    // The refused call is recorded with no buffer contents, and buf and count stay as the caller
    // left them.
    dp_call c{op, arg, flags, {}, KR_DPA_BAD_ARG};
    calls().push_back(std::move(c));
    return KR_DPA_BAD_ARG;
}

kr_cfg_spec_t item_of(dov_info *s, uint32_t ltl, uint32_t sub_type, const void *value)
{
    kr_cfg_spec_t item{};
    item.cfg_type = KR_CFG_TYPE_INTF;
    item.ltl_or_vlan = ltl;
    item.sub_type = sub_type;
    item.value = value;
    memcpy(item.mac, s->mac, 6);
    return item;
}

}  // namespace

void PortVlan::SetUp()
{
    VlanRows::SetUp();
    failing().clear();
    // Taken after VlanRows::SetUp, so recorder holds the function installed by then. It has to be
    // set before the hook goes in, because maybe_fail calls through it.
    recorder = kr_agent_dpa_call;
    kr_agent_dpa_call = maybe_fail;
    saved_vlan_mask = kr_debug_print_krportvlan_cache;
    saved_pvlan_mask = kr_debug_print_krportpvlan_cache;
    // Every trace too: each format runs.
    kr_debug_print_krportvlan_cache = 0xFF;
    kr_debug_print_krportpvlan_cache = 0xFF;
}

void PortVlan::TearDown()
{
    kr_debug_print_krportvlan_cache = saved_vlan_mask;
    kr_debug_print_krportpvlan_cache = saved_pvlan_mask;
    failing().clear();
    kr_agent_dpa_call = recorder;
    for (uint32_t swbd : segment_bds_) destroy_segment_bd(swbd);
    VlanRows::TearDown();
}

int PortVlan::item16(dov_info *sender, uint32_t ltl, uint32_t sub_type, uint16_t value)
{
    kr_cfg_spec_t item = item_of(sender, ltl, sub_type, &value);
    return kr_intf_update_cache(&sender->cache, &item);
}

int PortVlan::list(dov_info *sender, uint32_t ltl, uint32_t sub_type, std::initializer_list<uint32_t> list_vlans,
                   uint32_t op)
{
    bmp4096_t b = vlans(list_vlans);
    kr_cfg_spec_t item = item_of(sender, ltl, sub_type, &b);
    item.bitmap_op = op;
    return kr_intf_update_cache(&sender->cache, &item);
}

void PortVlan::make_segment_bd(uint32_t swbd, uint32_t segment)
{
    std::vector<uint8_t> bd(172, 0);
    kr_put_le16(&bd[6], 1);
    kr_put_le32(&bd[16], segment);
    kr_put_le32(&bd[24], 1);
    kr_put_le32(&bd[28], 1);
    kr_put_le32(&bd[32], swbd);
    kr_put_le16(&bd[36], 1);
    bd[38] = 1;
    snprintf(reinterpret_cast<char *>(&bd[40]), 129, "seg-%u", segment);
    // A failed ASSERT returns from this function, so a domain that was not created never reaches
    // segment_bds_ and TearDown does not try to destroy it.
    ASSERT_EQ(kr_dpa_call_indirect1(4, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd.data(), 172, nullptr), 0)
        << "segment bridge domain " << swbd;
    segment_bds_.push_back(swbd);
}

void PortVlan::destroy_segment_bd(uint32_t swbd)
{
    uint8_t destroyer[4] = {};
    kr_dpa_call_indirect1(620, swbd, KR_DPA_COPY_IN, destroyer, 4, nullptr);
}

void PortVlan::join_segment(uint32_t ltl, uint32_t swbd) { ASSERT_EQ(set32(625, ltl, swbd), 0) << "port " << ltl; }

}  // namespace pv_test
