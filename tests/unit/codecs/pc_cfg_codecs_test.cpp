// The port-channel family: its enumerations' names, the nesting of the
// flow query's hash parameters, the fixed arrays of the catalogue records,
// and the load-balancing requests and answers against the supervisor peer's
// own bytes.
#include "codec_test_util.h"
#include "pc_cfg_codecs.h"
#include "pc_cfg_enums.h"
#include "sup_msgs_pc.h"

#include <cstring>
#include <string>

namespace {

using PcCfg = CodecTest;

TEST(PcCfgEnums, NamesAndValues)
{
    for (const char *name : {"source-dest-ip-port", "SOURCE-DEST-IP-PORT", "Source-Dest-Ip-Port", "sOuRcE-dEsT-iP-pOrT"})
        EXPECT_EQ(__pc_eth_portch_lb_algo_t_str2enum(name), 12u) << name;
    EXPECT_EQ(__pc_eth_portch_lb_algo_t_str2enum("source-dest-ip-port-x"), 0u);
    EXPECT_EQ(__pc_eth_portch_lb_algo_t_str2enum("invalid"), 0u);
    EXPECT_EQ(__pc_eth_portch_lb_algo_t_str2enum(""), 0u);
    EXPECT_STREQ(__pc_eth_portch_lb_algo_t_find(0), "invalid");
    EXPECT_STREQ(__pc_eth_portch_lb_algo_t_find(21), "ETH_PORTCH_LB_MAX");
    EXPECT_EQ(__pc_eth_portch_lb_algo_t_find(22), nullptr);

    // The repeated names find the smaller value; each value its own row.
    EXPECT_EQ(__pc_ids_chks_t_str2enum("version"), 16u);
    EXPECT_STREQ(__pc_ids_chks_t_find(22), "version");
    EXPECT_EQ(__pc_ids_chks_t_str2enum("TCP TINY-FRAG"), 15u);
    EXPECT_STREQ(__pc_ids_chks_t_find(23), "IDS_CHK_MAX");
    EXPECT_EQ(__pc_ids_chks_t_find(24), nullptr);

    EXPECT_STREQ(__pc_rl_class_t_find(14), "RL_CLASS_MAX");
    EXPECT_EQ(__pc_rl_class_t_find(15), nullptr);
    EXPECT_EQ(__pc_rl_class_t_str2enum("layer-2 MCAST-snooping"), 13u);
}

pc_eth_portch_rbh_hash_params_t flow_params()
{
    pc_eth_portch_rbh_hash_params_t p{};
    p.vlan = 10;
    p.value_36 = 0x1234;
    p.src_ip = 0x0A000001;
    p.dst_ip = 0x0A000002;
    p.src_port = 1000;
    p.dst_port = 80;
    p.flags = 0x3F;
    const uint8_t s[6] = {0x02, 0, 0, 0, 0, 0x11}, d[6] = {0x02, 0, 0, 0, 0, 0x22};
    memcpy(p.src_mac, s, 6);
    memcpy(p.dst_mac, d, 6);
    return p;
}

sup_peer::pc_flow peer_flow()
{
    sup_peer::pc_flow f;
    f.vlan = 10;
    f.value_36 = 0x1234;
    f.src_ip = 0x0A000001;
    f.dst_ip = 0x0A000002;
    f.src_port = 1000;
    f.dst_port = 80;
    f.flags = 0x3F;
    f.src_mac = {0x02, 0, 0, 0, 0, 0x11};
    f.dst_mac = {0x02, 0, 0, 0, 0, 0x22};
    return f;
}

TEST_F(PcCfg, TheFlowQueryNestsItsHashParametersInOneTlv)
{
    pc_get_eth_portch_lb_fwd_req_t req{};
    req.pc_if_index = 0x16000001;
    req.sgid = 1;
    req.params[0] = flow_params();
    const bytes a = encode_with(pc_get_eth_portch_lb_fwd_req_to_tlv, req);
    EXPECT_EQ(tlv_types(a), (std::vector<uint16_t>{38, 40, 41}));
    const bytes inner = tlv_value(a, 41);
    EXPECT_EQ(tlv_types(inner), (std::vector<uint16_t>{28, 36, 31, 32, 33, 34, 35, 29, 30}));
    EXPECT_EQ(tlv_value(inner, 29), (bytes{0x02, 0, 0, 0, 0, 0x11})) << "a MAC travels as its 6 bytes";
    EXPECT_EQ(tlv_value(inner, 30), (bytes{0x02, 0, 0, 0, 0, 0x22}));
    EXPECT_EQ(tlv_value(inner, 31), (bytes{0x0A, 0, 0, 1}));
    // The peer's own bytes, both ways.
    const bytes peer = sup_peer::build_pc_lb_fwd_req(0x16000001, 1, peer_flow());
    EXPECT_EQ(a, peer);
    auto *d = own(decode_with(pc_get_eth_portch_lb_fwd_req_to_struct, peer));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(0, memcmp(d, &req, sizeof req));
}

TEST_F(PcCfg, LoadBalancingMessagesEqualThePeersBytes)
{
    pc_set_eth_portch_lb_cfg_req_t set{};
    set.algo = 9;
    set.module_bmp[0] = 32;
    set.module_bmp[4] = 0x10;   // module 3
    set.module_bmp[4 + 31] = 0x01;   // module 255
    const bytes peer_set = sup_peer::build_pc_lb_cfg_req(9, {3, 255});
    EXPECT_EQ(encode_with(pc_set_eth_portch_lb_cfg_req_to_tlv, set), peer_set);
    auto *d = own(decode_with(pc_set_eth_portch_lb_cfg_req_to_struct, peer_set));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(0, memcmp(d, &set, sizeof set));

    for (uint32_t status : {0u, 2u}) {
        pc_set_eth_portch_lb_cfg_rsp_t rsp{status};
        EXPECT_EQ(encode_with(pc_set_eth_portch_lb_cfg_rsp_to_tlv, rsp), sup_peer::build_pc_lb_cfg_rsp(status));
    }
    pc_get_eth_portch_lb_fwd_rsp_t fwd{0x16000001, 0x1A000501, 5, 0};
    const bytes peer_fwd = sup_peer::build_pc_lb_fwd_rsp({0x16000001, 0x1A000501, 5, 0});
    EXPECT_EQ(encode_with(pc_get_eth_portch_lb_fwd_rsp_to_tlv, fwd), peer_fwd);
    sup_peer::pc_lb_fwd_rsp back;
    ASSERT_TRUE(sup_peer::parse_pc_lb_fwd_rsp(peer_fwd, &back));
    EXPECT_EQ(back, (sup_peer::pc_lb_fwd_rsp{0x16000001, 0x1A000501, 5, 0}));
}

TEST_F(PcCfg, FixedArraysTravelElementByElement)
{
    struct Case {
        const char *what;
        bytes encoded;
        uint16_t type;
        size_t count;
    };
    pc_eth_portch_lb_cfg_array_t cfgs{};
    cfgs.cfgs[18].algo = 7;
    pc_ids_chk_stats_list_t ids{};
    ids.stats[23].value_16 = 0x0102030405060708ull;
    pc_rl_array_t rls{};
    pltfm_config_acl_t acl{};
    const Case cases[] = {
        {"load-balancing configurations", encode_with(pc_eth_portch_lb_cfg_array_to_tlv, cfgs), 22, 19},
        {"intrusion-check statistics", encode_with(pc_ids_chk_stats_list_to_tlv, ids), 17, 24},
        {"rate limits", encode_with(pc_rl_array_to_tlv, rls), 8, 12},
        {"platform ACLs", encode_with(pltfm_config_acl_to_tlv, acl), 2, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tlv_types(c.encoded), std::vector<uint16_t>(c.count, c.type));
    }
    // The last element keeps its place.
    auto items = tlv_items(cases[1].encoded);
    ASSERT_EQ(items.size(), 24u);
    EXPECT_EQ(tlv_value(items[23].value, 16), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    auto *d = own(decode_with(pc_eth_portch_lb_cfg_array_to_struct, cases[0].encoded));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cfgs[18].algo, 7u);
}

TEST_F(PcCfg, CountedListsFollowTheirCounts)
{
    bytes block(sizeof(pc_rl_stats_all_t) + 2 * sizeof(pc_rl_stats_t), 0);
    auto *all = reinterpret_cast<pc_rl_stats_all_t *>(block.data());
    all->value_11 = 4;
    all->num_stats = 2;
    all->stats[1].rl_class = 13;
    EXPECT_EQ(pc_rl_stats_add_get_sz(all), 2u);
    const bytes a = encode_with(pc_rl_stats_all_to_tlv, *all);
    EXPECT_EQ(tlv_types(a), (std::vector<uint16_t>{11, 26, 27, 27}));
    bytes lblock(sizeof(pc_rl_list_t) + sizeof(pc_rate_limit_t), 0);
    auto *list = reinterpret_cast<pc_rl_list_t *>(lblock.data());
    list->num_limits = 1;
    EXPECT_EQ(pc_rate_limit_add_get_sz(list), 1u);
    EXPECT_EQ(tlv_types(encode_with(pc_rl_list_to_tlv, *list)), (std::vector<uint16_t>{24, 25}));
}

}   // namespace
