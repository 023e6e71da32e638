// What apply and switch program for the feature switches, the service
// organisation and binding, the security group tag, the multi-MAC
// capability and the port LISP setting: the shared decision tables over
// their rows, with each item's default set and the ways it departs from the
// link settings. Items whose value is a block are driven by tokens into the
// lists of blocks below.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "item_tables.h"

namespace {

using namespace port_item_tables;

// ---- Blocks ---------------------------------------------------------------------------

kr_loop_detect_cfg_t loop_cfg(uint32_t mask, uint8_t mac_last, uint16_t port)
{
    kr_loop_detect_cfg_t c{};
    c.proto_mask = mask;
    c.mac_last[5] = mac_last;
    c.port = port;
    c.ip_proto = port != 0 ? 17 : 0;
    c.dst_ip[0] = port != 0 ? 224 : 0;
    return c;
}

// 0 none; 1 no protocol but a MAC range (nothing configured); 2 VRRP; 3 a
// custom protocol and QUMA; 4 VRRP with other bytes than 2.
const std::vector<kr_loop_detect_cfg_t> loop_cfgs = {
    {}, loop_cfg(0, 9, 0), loop_cfg(0x02, 0, 0), loop_cfg(0x11, 9, 5000), loop_cfg(0x02, 9, 0),
};

// 0 none; 1 an enable whose low byte is 0 (nothing configured); 2 enabled;
// 3 as 2 but for the enable's upper bytes; 4 another gateway.
const std::vector<kr_port_lisp_cfg_t> lisp_cfgs = {
    {}, {0x100, 0, 0}, {1, 0x0a000001, 0xffffff00}, {0x101, 0x0a000001, 0xffffff00}, {1, 0x0a000002, 0xffffff00},
};

kr_svcbind_cfg_t binding(uint32_t ltl, uint8_t valid, uint16_t indx, uint8_t spare = 0)
{
    kr_svcbind_cfg_t b{};
    b.ltl = ltl;
    b.valid = valid;
    b.sp_tbl_indx = indx;
    b.spare = spare;
    return b;
}

// 0 none; 1 unbound with other fields set (nothing configured); 2 and 3
// bound to two paths; 4 as 2 but for byte 13.
const std::vector<kr_svcbind_cfg_t> bindings = {
    {}, binding(60, 0, 7), binding(60, 1, 5), binding(60, 1, 6), binding(60, 1, 5, 9),
};

template <typename T>
uint32_t token_of(const std::vector<T> &list, const T &v)
{
    for (uint32_t i = 0; i < list.size(); i++)
        if (memcmp(&list[i], &v, sizeof v) == 0) return i;
    return 0xffffffff;
}

#define BLOCKS(list, c, t)                                                                                      \
    [](intf_cache *n, uint32_t cv, uint32_t tv) {                                                              \
        n->c = list[cv];                                                                                       \
        n->t = list[tv];                                                                                       \
    },                                                                                                         \
        [](const intf_cache *n) { return token_of(list, n->c); }, [](const intf_cache *n) { return token_of(list, n->t); }

bool loop_rec_is(const kr_port_config_t &rec, uint32_t v)
{
    const kr_loop_detect_cfg_t &c = loop_cfgs[v];
    const uint8_t *p = rec.bytes + KR_PCFG_LOOP_DETECT;
    return kr_get_le32(p) == c.proto_mask && memcmp(p + 4, c.mac_first, 6) == 0 && memcmp(p + 10, c.mac_last, 6) == 0 &&
           kr_get_le16(p + 16) == c.port && kr_get_le16(p + 18) == c.ip_proto && memcmp(p + 20, c.dst_ip, 4) == 0;
}

bool lisp_rec_is(const kr_port_config_t &rec, uint32_t v)
{
    const kr_port_lisp_cfg_t &l = lisp_cfgs[v];
    return kr_pcfg_u8(&rec, KR_PCFG_LISP_ENABLE) == (l.enable & 0xff) &&
           kr_pcfg_u32(&rec, KR_PCFG_LISP_GATEWAY) == l.gateway && kr_pcfg_u32(&rec, KR_PCFG_LISP_MASK) == l.mask;
}

// The record carries byte 13 as 0.
bool binding_rec_is(const kr_port_config_t &rec, uint32_t v)
{
    const kr_svcbind_cfg_t &b = bindings[v];
    const uint8_t *p = rec.bytes + KR_PCFG_SVC_BIND;
    return kr_get_le16(p) == b.first[0] && kr_get_le16(p + 2) == b.first[1] && kr_get_le32(p + 4) == b.ltl &&
           kr_get_le16(p + 8) == b.sp_id && kr_get_le16(p + 10) == b.ep_id && p[12] == b.valid && p[13] == 0 &&
           kr_get_le16(p + 14) == b.sp_tbl_indx;
}

// Two unbound records are equal whatever else they hold; byte 13 never counts.
bool binding_same(uint32_t a, uint32_t b)
{
    const kr_svcbind_cfg_t &x = bindings[a], &y = bindings[b];
    if (x.valid == 0 && y.valid == 0) return true;
    return x.valid == y.valid && x.ltl == y.ltl && x.sp_tbl_indx == y.sp_tbl_indx;
}

const std::vector<item_case> &items()
{
    static const std::vector<item_case> v = [] {
        std::vector<item_case> t;
        auto add = [&t](item_case c) { t.push_back(c); };
        item_case lisp{"port LISP", 22, 35, 0x01, 0, KR_PCFG_F_LISP, 0, {0, 1}, {2, 3, 4}, 0,
                       BLOCKS(lisp_cfgs, port_lisp, temp_port_lisp)};
        lisp.rec_is = lisp_rec_is;
        lisp.reprog_clears_cached = true;
        lisp.compare_unsent = true;
        lisp.switch_default_set = false;
        add(lisp);
        // The five 32-bit switches, each driven through its own pair below.
        item_case iscsi{"iSCSI multipath", 23, 36, 0x01, KR_PCFG_ISCSI_MP, KR_PCFG_F_ISCSI_MP, 0, {0}, {1, 7}, 0,
                        PORT_ITEM_PAIR(iscsi_mp, temp_iscsi_mp)};
        item_case uufb{"UUFB override", 24, 37, 0x01, KR_PCFG_UUFB_OVERRIDE, KR_PCFG_F_UUFB_OVERRIDE, 0, {0}, {1, 7}, 0,
                       PORT_ITEM_PAIR(uufb_override, temp_uufb_override)};
        item_case l2{"layer-2 LISP", 25, 38, 0x01, KR_PCFG_L2LISP, KR_PCFG_F_L2LISP, 0, {0}, {1, 7}, 0,
                     PORT_ITEM_PAIR(l2lisp_enable, temp_l2lisp_enable)};
        item_case l3{"layer-3 service", 26, 52, 0x01, KR_PCFG_L3VNSERVICE, KR_PCFG_F_L3VNSERVICE, 0, {0}, {1, 7}, 0,
                     PORT_ITEM_PAIR(l3vnservice_enable, temp_l3vnservice_enable)};
        item_case smac{"automatic static MAC learning", 27, 50, 0x01, KR_PCFG_AUTO_SMAC_DISABLE,
                       KR_PCFG_F_AUTO_SMAC_DISABLE, 0, {0}, {1, 7}, 0,
                       PORT_ITEM_PAIR(auto_smac_learning, temp_auto_smac_learning)};
        l2.reprog_clears_cached = l3.reprog_clears_cached = true;
        for (item_case *c : {&iscsi, &uufb, &l2, &l3, &smac}) {
            c->compare_unsent = true;
            add(*c);
        }
        item_case loop{"loop detection disable", 28, 51, 0x01, 0, KR_PCFG_F_LOOP_DETECT, 0, {0, 1}, {2, 3, 4}, 0,
                       BLOCKS(loop_cfgs, loop_detect, temp_loop_detect)};
        loop.rec_is = loop_rec_is;
        loop.compare_unsent = true;
        add(loop);
        item_case org{"service organisation", 29, 57, 0x01, KR_PCFG_VNS_ORG, KR_PCFG_F_VNS_ORG, 0, {0}, {1, 2}, 0,
                      PORT_ITEM_PAIR(vns_org, temp_vns_org)};
        org.rec_width = 1;
        // Only two zeros are equal: a non-zero value is programmed again.
        org.same = [](uint32_t a, uint32_t b) { return a == 0 && b == 0; };
        add(org);
        item_case bind{"service binding", 30, 58, 0x01, 0, KR_PCFG_F_SVC_BIND, 0, {0, 1}, {2, 3, 4}, 0,
                       BLOCKS(bindings, svcbind, temp_svcbind)};
        bind.rec_is = binding_rec_is;
        bind.same = binding_same;
        add(bind);
        add({"security group tag", 31, 61, 0x01, KR_PCFG_SGT, KR_PCFG_F_SGT, 0, {0}, {100, 65535}, 0,
             PORT_ITEM_PAIR(sgt, temp_sgt), 2});
        add({"multi-MAC capable", 32, 64, 0x01, KR_PCFG_MULTI_MAC, KR_PCFG_F_MULTI_MAC, 0, {0}, {1, 255}, 0,
             PORT_ITEM_PAIR(multi_mac_capable, temp_multi_mac_capable), 1});
        return t;
    }();
    return v;
}

TEST(PortFeatItems, EachItemHasItsRowSubTypeAndClasses) { expect_rows(items()); }

TEST(PortFeatItems, ApplyDecidesByReprogramResentDefaultSetAndDifference) { run_apply_table(items()); }

TEST(PortFeatItems, SwitchProgramsTheNewOwnersValueWhereItDiffers) { run_switch_table(items()); }

TEST(PortFeatItems, TempCleanupCommitsOrDropsAndDeleteClears) { run_temp_cleanup_and_delete(items()); }

TEST(PortFeatItems, MissingArgumentsAreRefused) { run_missing_arguments(items()); }

// The edge cases, named, so that a change of the tables above
// cannot lose them unseen.
TEST(PortFeatItems, NamedEdgeCases)
{
    auto apply = [](uint32_t row, intf_cache *n, kr_port_config_t *rec) {
        uint8_t changed = 0;
        kr_pcfg_zero(rec);
        EXPECT_EQ(kr_intf_cfg_table[row].apply(n, rec, &changed), 0);
        return changed;
    };
    kr_port_config_t rec;

    // A block with no protocol but a MAC range, not re-sent: 24 zero bytes.
    node_ptr n = fresh_node(60);
    n->loop_detect = loop_cfgs[1];
    EXPECT_EQ(apply(28, n.get(), &rec), 1);
    EXPECT_TRUE(loop_rec_is(rec, 0));
    EXPECT_EQ(token_of(loop_cfgs, n->loop_detect), 0u);

    // The organisation re-sent as cached (1): programmed again.
    n = fresh_node(60);
    n->vns_org = n->temp_vns_org = 1;
    bmp4096_set_bit(&n->processed, 57);
    EXPECT_EQ(apply(29, n.get(), &rec), 1);
    EXPECT_EQ(kr_pcfg_u8(&rec, KR_PCFG_VNS_ORG), 1);

    // A binding re-sent differing only in byte 13: nothing.
    n = fresh_node(60);
    n->svcbind = bindings[2];
    n->temp_svcbind = bindings[4];
    bmp4096_set_bit(&n->processed, 58);
    EXPECT_EQ(apply(30, n.get(), &rec), 0);

    // Layer-2 LISP and port LISP with the reprogram flag, not re-sent: the
    // cached value is cleared and nothing is programmed.
    n = fresh_node(60);
    n->l2lisp_enable = 1;
    n->port_lisp = lisp_cfgs[2];
    n->reprog = 1;
    EXPECT_EQ(apply(25, n.get(), &rec), 0);
    EXPECT_EQ(apply(22, n.get(), &rec), 0);
    EXPECT_EQ(n->l2lisp_enable, 0u);
    EXPECT_EQ(token_of(lisp_cfgs, n->port_lisp), 0u);
    // The iSCSI item with the flag programs its default even when cached 0.
    EXPECT_EQ(apply(23, n.get(), &rec), 1);
    EXPECT_EQ(kr_pcfg_u32(&rec, KR_PCFG_ISCSI_MP), 0u);

    // LISP at switch: enables differing only above the low byte differ, and
    // program the same enable byte.
    node_ptr from = fresh_node(60), to = fresh_node(60);
    from->port_lisp = lisp_cfgs[2];
    to->port_lisp = lisp_cfgs[3];
    uint8_t changed = 0;
    kr_pcfg_zero(&rec);
    EXPECT_EQ(kr_intf_cfg_table[22].sw(from.get(), to.get(), &rec, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(kr_pcfg_u8(&rec, KR_PCFG_LISP_ENABLE), 1);
}

TEST(PortFeatItems, NewNodesBelongToNoOrganisationAndNoServicePath)
{
    node_ptr n(new intf_cache());
    memset(n.get(), 0xa5, sizeof(intf_cache));
    EXPECT_EQ(kr_port_vns_org_init_cache(n.get()), 0);
    EXPECT_EQ(kr_port_vns_svcbind_init_cache(n.get()), 0);
    EXPECT_EQ(n->vns_org, 0);
    EXPECT_EQ(n->temp_vns_org, 0);
    EXPECT_EQ(token_of(bindings, n->svcbind), 0u);
    EXPECT_EQ(token_of(bindings, n->temp_svcbind), 0u);
    EXPECT_EQ(kr_port_vns_org_init_cache(nullptr), 0);
    EXPECT_EQ(kr_port_vns_svcbind_init_cache(nullptr), 0);
    n->vlan_vxlan_map = n->temp_vlan_vxlan_map = kr_vxlan_map_t{};   // the fill holds no blocks to free
}

}  // namespace
