// Each family's messages exchanged between the supervisor peer, built from
// the byte layouts by hand, and the module's generated codecs; the peer is
// first held against the hand-written vectors.
#include "codec_test_util.h"
#include "kr_stats_codecs.h"
#include "l2fm_codecs.h"
#include "peers/vectors.h"
#include "rix_mgr_codecs.h"
#include "sup_msgs.h"
#include "vim_rix_codecs.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>

namespace {

using ::testing::ElementsAre;
using namespace sup_peer;

const identity master = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 1, 1};

// A module record with room for 'n' list entries, zeroed.
template <class P, class E>
P *with_entries(bytes &block, uint32_t n)
{
    block.assign(sizeof(P) + n * sizeof(E), 0);
    return reinterpret_cast<P *>(block.data());
}

class Exchange : public CodecTest {
protected:
    template <class T>
    T *in(uint32_t (*to_struct)(T **, const tlv_array_t *, int32_t, uint32_t), const bytes &a)
    {
        return own(decode_with(to_struct, a));
    }
};

TEST_F(Exchange, PeerAgreesWithTheHandWrittenVectors)
{
    EXPECT_EQ(vectors::heartbeat_req, build_heartbeat_req(master, 1, {5}, 0x1122334455667788ull));
    heartbeat_resp h;
    ASSERT_TRUE(parse_heartbeat_resp(vectors::heartbeat_resp, &h));
    EXPECT_EQ(5u, h.slot);
    EXPECT_EQ(128u, h.max_vports);
    EXPECT_EQ(0x0A000001u, h.mgmt_ipv4);
    uint32_t ifindex = 0;
    counters c{};
    ASSERT_TRUE(parse_stats_rsp(vectors::stats_port_rsp(), &ifindex, &c));
    EXPECT_EQ(0x1A000010u, ifindex);
    EXPECT_EQ(0x0100u, c[5]);
    EXPECT_EQ(0x0110u, c[19]);
    EXPECT_EQ(vectors::l2fm_flush_multi_port,
              build_l2fm_flush_multi_port(7, 9, {2, 0, 0, 0, 0, 1}, 0x1A000001, {0x1A000002, 0x1A000003}));
}

TEST_F(Exchange, ModuleManager)
{
    // Heartbeat in, answer out.
    auto *hb = in(rix_mgr_dpa_heartbeat_req_to_struct, build_heartbeat_req(master, 0, {0, 5, 255}, 77));
    EXPECT_EQ(0, std::memcmp(master.mac.data(), hb->supervisor.mac.address, 6));
    EXPECT_EQ(1u, hb->supervisor.role);
    EXPECT_EQ(77u, hb->request_id);
    EXPECT_EQ(0x84, hb->slot_bitmap[4]) << "slots 0 and 5";
    EXPECT_EQ(0x01, hb->slot_bitmap[35]) << "slot 255";

    rix_mgr_dpa_heartbeat_resp_t resp{};
    resp.module_state = 3;
    resp.slot = __builtin_bswap32(4);
    resp.max_vports = __builtin_bswap32(512);
    resp.request_id = hb->request_id;
    heartbeat_resp h;
    ASSERT_TRUE(parse_heartbeat_resp(encode_with(rix_mgr_dpa_heartbeat_resp_to_tlv, resp), &h));
    EXPECT_EQ(4u, h.slot);
    EXPECT_EQ(512u, h.max_vports);
    EXPECT_EQ(3u, h.module_state);
    EXPECT_EQ(77u, h.request_id);

    // Node identity.
    rix_mgr_dpa_nodeid_req_t nr{};
    nr.uuid_type = 2;
    std::strcpy(reinterpret_cast<char *>(nr.host_uuid), "4c4c4544-0042-3910-8052-b4c04f4d4731");
    std::strcpy(reinterpret_cast<char *>(nr.host_name), "esx-07");
    std::strcpy(reinterpret_cast<char *>(nr.release), "4.2(1)QB2(2.2)");
    nr.card_number = 6;
    nr.max_vports = __builtin_bswap32(1024);
    nodeid_req n;
    ASSERT_TRUE(parse_nodeid_req(encode_with(rix_mgr_dpa_nodeid_req_to_tlv, nr), &n));
    EXPECT_EQ("4c4c4544-0042-3910-8052-b4c04f4d4731", n.uuid);
    EXPECT_EQ("esx-07", n.host_name);
    EXPECT_EQ("4.2(1)QB2(2.2)", n.release);
    EXPECT_EQ(6u, n.card_number);
    EXPECT_EQ(1024u, n.max_vports);

    auto *ns = in(rix_mgr_dpa_nodeid_resp_to_struct, build_nodeid_resp(5, n.uuid, master));
    EXPECT_EQ(5u, __builtin_bswap32(ns->slot)) << "reversed once more by the receiver";
    EXPECT_EQ(n.uuid, std::string(reinterpret_cast<const char *>(ns->host_uuid)));
    EXPECT_EQ(1u, ns->supervisor.kind);

    // Module insertion.
    auto *st = in(rix_mgr_dpa_modins_start_req_to_struct, build_modins_start(1, 60000, 1, 0xABCDEF0123ull, 2));
    EXPECT_EQ(1u, st->sup_reload);
    EXPECT_EQ(60000u, st->sup_uptime);
    EXPECT_EQ(0xABCDEF0123ull, st->sup_start_time);
    EXPECT_EQ(2u, st->flap_count);

    beacon_cfg cfg{0x1, 1, 5, 3, 1, false};
    auto *end = in(rix_mgr_dpa_modins_end_req_to_struct, build_modins_end(0, cfg));
    EXPECT_EQ(5u, end->beacon_cfg.interval);
    EXPECT_EQ(2u, end->beacon_cfg.split_action) << "no TLV 41: re-pin";

    rix_mgr_dpa_modins_resp_t ir{};
    ir.slot = __builtin_bswap32(5);
    ir.beacon_status.flags = 0x40;
    modins_resp m;
    ASSERT_TRUE(parse_modins_resp(encode_with(rix_mgr_dpa_modins_resp_to_tlv, ir), &m));
    EXPECT_EQ(5u, m.slot);
    EXPECT_EQ(0x40u, m.beacon.flags);

    // Beacon state.
    auto *bq = in(rix_mgr_beacon_state_req_to_struct, build_beacon_state_req(0));
    EXPECT_EQ(0u, bq->port_channel);
    bytes block;
    auto *bs = with_entries<rix_mgr_beacon_state_resp_t, rix_mgr_beacon_state_t>(block, 2);
    bs->num_entries = 2;
    bs->entries[1].port_channel = 0x16000002;
    bs->entries[1].members[17] = 0x1A000005;
    bs->entries[1].member_counts[4] = 3;
    testing::internal::CaptureStdout();
    bytes sa = encode_with(rix_mgr_beacon_state_resp_to_tlv, *bs);
    testing::internal::GetCapturedStdout();
    std::vector<beacon_state> states;
    ASSERT_TRUE(parse_beacon_state_resp(sa, &states));
    ASSERT_EQ(2u, states.size());
    EXPECT_EQ(0x16000002u, states[1].port_channel);
    EXPECT_EQ(0x1A000005u, states[1].members[17]);
    EXPECT_EQ(3u, states[1].member_counts[1]);

    // Remote command.
    auto *cli = in(rix_mgr_rix_remote_cli_req_to_struct, build_remote_cli_req(0, "show version"));
    EXPECT_EQ(12u, cli->cmd_len);
    EXPECT_EQ("show version", std::string(reinterpret_cast<const char *>(cli->command)));
    auto *out = own(static_cast<rix_mgr_rix_remote_cli_rsp_t *>(
        kr_heap_alloc(kr_agent_heap, sizeof(rix_mgr_rix_remote_cli_rsp_t))));
    std::memset(out, 0, sizeof *out);
    out->output_len[0] = 3;
    std::memcpy(out->output, "v1\n", 3);
    remote_cli_rsp r;
    ASSERT_TRUE(parse_remote_cli_rsp(encode_with(rix_mgr_rix_remote_cli_rsp_to_tlv, *out), &r));
    EXPECT_EQ(3u, r.length);
    EXPECT_EQ("v1\n", r.output);
}

TEST(InbandMac, AnnouncementAndAnswerInTheModulesLayout)
{
    EXPECT_EQ(build_inband_mac_notify({0x00, 0x50, 0x56, 0x0a, 0x00, 0x11}, 0x04030201),
              (bytes{0x00, 0x50, 0x56, 0x0a, 0x00, 0x11, 0, 0, 0x01, 0x02, 0x03, 0x04}));

    bytes a(284, 0);
    a[0] = 0xFF, a[1] = 0xFF, a[2] = 0xFF, a[3] = 0xFF;
    const uint8_t mac[6] = {0x02, 0xC4, 0x19, 0x10, 0x2A, 0x05};
    std::memcpy(a.data() + 4, mac, 6);
    a[24] = 0x01, a[27] = 0x04;
    std::memcpy(a.data() + 28, "esx-a", 5);
    inband_mac_rsp r;
    ASSERT_TRUE(parse_inband_mac_rsp(a, &r));
    EXPECT_EQ(r.status, 0xFFFFFFFFu);
    EXPECT_EQ(0, std::memcmp(r.mac.data(), mac, 6));
    EXPECT_EQ(r.cookie, 0x04000001u);
    EXPECT_EQ(r.host_name, "esx-a");
    // A name that fills its field is not read past it.
    std::memset(a.data() + 28, 'x', 256);
    ASSERT_TRUE(parse_inband_mac_rsp(a, &r));
    EXPECT_EQ(r.host_name.size(), 256u);
    a.pop_back();
    EXPECT_FALSE(parse_inband_mac_rsp(a, &r));
}

TEST_F(Exchange, PortStatistics)
{
    auto *q = in(kr_stats_port_req_to_struct, build_stats_req(1, 0x16000001));
    EXPECT_EQ(1u, q->operation);
    EXPECT_EQ(0x16000001u, q->interface);

    kr_stats_port_rsp_t rsp{};
    rsp.interface = 0x16000001;
    rsp.counters.rx_packets = 10;
    rsp.counters.tx_flood = 0x0102030405060708ull;
    rsp.counters.tx_word12 = 12;
    uint32_t ifindex = 0;
    counters c{};
    ASSERT_TRUE(parse_stats_rsp(encode_with(kr_stats_port_rsp_to_tlv, rsp), &ifindex, &c));
    EXPECT_EQ(0x16000001u, ifindex);
    EXPECT_EQ(10u, c[5]);
    EXPECT_EQ(0x0102030405060708ull, c[11]);
    EXPECT_EQ(12u, c[20]);
}

TEST_F(Exchange, AttachNotices)
{
    bytes block;
    auto *ap = with_entries<vim_rix_attach_pending_notify_pld_t, vim_rix_attach_pending_info_t>(block, 1);
    ap->num_entries = 1;
    vim_rix_attach_pending_info_t &e = ap->entries[0];
    e.attach_cookie = 41;
    e.local_ifindex = 0x1B000031;
    std::strcpy(reinterpret_cast<char *>(e.port_group_name), "web-pg");
    std::strcpy(reinterpret_cast<char *>(e.vm_name), "web-01");
    std::strcpy(reinterpret_cast<char *>(e.vm_uuid), "422a1b2c");
    e.dvs_port = 100;
    e.port_class = 4;
    e.attr_byte27 = 9;
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    std::memcpy(e.mac, mac, 6);
    std::vector<attach_info> att;
    ASSERT_TRUE(parse_attach_pending_notify(encode_with(vim_rix_attach_pending_notify_pld_to_tlv, *ap), &att));
    ASSERT_EQ(1u, att.size());
    EXPECT_EQ(41u, att[0].attach_cookie);
    EXPECT_EQ("web-pg", att[0].port_group);
    EXPECT_EQ("web-01", att[0].vm_name);
    EXPECT_EQ(100u, att[0].dvs_port);
    EXPECT_EQ(4u, att[0].port_class);
    EXPECT_EQ(0x56, att[0].mac[2]);

    auto *dp = with_entries<vim_rix_detach_pending_notify_pld_t, vim_rix_detach_pending_info_t>(block, 1);
    dp->num_entries = 1;
    dp->entries[0].attach_cookie = 41;
    dp->entries[0].local_ifindex = 0x1B000031;
    std::vector<port_ref> det;
    ASSERT_TRUE(parse_detach_pending_notify(encode_with(vim_rix_detach_pending_notify_pld_to_tlv, *dp), &det));
    ASSERT_EQ(1u, det.size());
    EXPECT_EQ(41u, det[0].a);
    EXPECT_EQ(0x1B000031u, det[0].b);

    auto *up = with_entries<vim_rix_att_update_notify_pld_t, vim_rix_att_update_info_t>(block, 1);
    up->num_entries = 1;
    up->entries[0].update_cookie = 3;
    std::strcpy(reinterpret_cast<char *>(up->entries[0].vm_uuid), "new-uuid");
    std::vector<update_info> upd;
    ASSERT_TRUE(parse_att_update_notify(encode_with(vim_rix_att_update_notify_pld_to_tlv, *up), &upd));
    ASSERT_EQ(1u, upd.size());
    EXPECT_EQ(3u, upd[0].update_cookie);
    EXPECT_EQ("new-uuid", upd[0].vm_uuid);

    vim_rix_vmotion_event_notify_t vm{};
    vm.event = 2;
    vm.dvs_port = 100;
    vm.attr_byte3 = 1;
    vm.attr_byte4 = 3;
    vmotion v;
    ASSERT_TRUE(parse_vmotion(encode_with(vim_rix_vmotion_event_notify_to_tlv, vm), &v));
    EXPECT_EQ(2u, v.event);
    EXPECT_EQ(3u, v.attr4);
    EXPECT_THAT(v.order, ElementsAre(22, 37, 38, 45, 46));
}

TEST_F(Exchange, AttachRequestsAndAnswers)
{
    // Pending attaches.
    auto *gi = in(vim_rix_attach_pending_get_info_req_pld_to_struct, build_get_info_req(3, 2, 0x1B000031));
    EXPECT_EQ(3u, gi->slot);
    EXPECT_EQ(2u, gi->limit);
    EXPECT_EQ(0x1B000031u, gi->after);
    bytes block;
    auto *gr = with_entries<vim_rix_attach_pending_get_info_rsp_pld_t, vim_rix_attach_pending_info_t>(block, 2);
    gr->slot = 3;
    gr->more = 1;
    gr->num_entries = 2;
    gr->entries[0].local_ifindex = 0x1B000032;
    gr->entries[1].local_ifindex = 0x1B000033;
    uint8_t slot = 0, more = 0;
    std::vector<attach_info> list;
    ASSERT_TRUE(parse_get_info_rsp(encode_with(vim_rix_attach_pending_get_info_rsp_pld_to_tlv, *gr), &slot, &more,
                                   &list));
    EXPECT_EQ(3u, slot);
    EXPECT_EQ(1u, more);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(0x1B000033u, list[1].local_ifindex);

    // Attach acknowledgement: one entry with its pinning, one without.
    ack_entry a1;
    a1.local_ifindex = 0x1B000031;
    a1.global_ifindex = 0x1A001000;
    a1.attach_cookie = 41;
    a1.flags = 0x0081;
    a1.stats[8] = 99;
    a1.pinned_subgroup = 2;
    a1.backup.fill(1);
    a1.loop_protocols = 0x0A;
    ack_entry a2 = a1;
    a2.local_ifindex = 0x1B000032;
    a2.send_pinning = false;
    auto *ack = in(vim_rix_att_ack_req_pld_to_struct, build_att_ack_req({a1, a2}));
    ASSERT_EQ(2u, ack->num_entries);
    EXPECT_EQ(0x0081u, ack->entries[0].flags);
    EXPECT_EQ(99u, ack->entries[0].stats.tx_packets);
    EXPECT_EQ(2u, ack->entries[0].pinned_subgroup);
    EXPECT_EQ(0x0Au, ack->entries[0].loop_dis_conf.protocols);
    EXPECT_EQ(32u, ack->entries[1].pinned_subgroup);
    EXPECT_EQ(32u, ack->entries[1].backup_subgroups[6]);

    auto *ar = with_entries<vim_rix_att_ack_rsp_pld_t, vim_rix_att_ack_rsp_info_t>(block, 2);
    ar->num_entries = 2;
    for (uint32_t i = 0; i < 2; i++) {
        ar->entries[i].local_ifindex = ack->entries[i].local_ifindex;
        ar->entries[i].attach_cookie = ack->entries[i].attach_cookie;
        ar->entries[i].stats = ack->entries[i].stats;
    }
    ar->entries[1].result = 7;
    std::vector<ack_result> results;
    ASSERT_TRUE(parse_att_ack_rsp(encode_with(vim_rix_att_ack_rsp_pld_to_tlv, *ar), &results));
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(7u, results[1].result);
    EXPECT_EQ(99u, results[0].stats[8]);

    // Update acknowledgement.
    auto *ua = in(vim_rix_att_update_ack_req_pld_to_struct, build_update_ack_req({{0x1B000031, 41, 3}}));
    ASSERT_EQ(1u, ua->num_entries);
    EXPECT_EQ(3u, ua->entries[0].update_cookie);
    auto *ur = with_entries<vim_rix_att_update_ack_rsp_pld_t, vim_rix_att_update_ack_rsp_info_t>(block, 1);
    ur->num_entries = 1;
    ur->entries[0] = {0x1B000031, 41, 3, 0};
    std::vector<update_ack_result> uacks;
    ASSERT_TRUE(parse_update_ack_rsp(encode_with(vim_rix_att_update_ack_rsp_pld_to_tlv, *ur), &uacks));
    ASSERT_EQ(1u, uacks.size());
    EXPECT_EQ(41u, uacks[0].attach_cookie);

    // Virtual-port statistics.
    auto *sq = in(vim_rix_stats_req_pld_to_struct, build_vport_stats_req({{0x1A001000, 0x1B000031, 0}}));
    ASSERT_EQ(1u, sq->num_entries);
    EXPECT_EQ(0x1A001000u, sq->entries[0].global_ifindex);
    auto *sr = with_entries<vim_rix_stats_rsp_pld_t, vim_rix_stats_rsp_info_t>(block, 1);
    sr->num_entries = 1;
    sr->entries[0].local_ifindex = 0x1B000031;
    sr->entries[0].result = 1;
    sr->entries[0].stats.rx_bytes = 1500;
    std::vector<vport_stats> vs;
    ASSERT_TRUE(parse_vport_stats_rsp(encode_with(vim_rix_stats_rsp_pld_to_tlv, *sr), &vs));
    ASSERT_EQ(1u, vs.size());
    EXPECT_EQ(1u, vs[0].result);
    EXPECT_EQ(1500u, vs[0].stats[6]);

    // Pinning.
    auto *pq = in(vim_rix_pinning_info_req_pld_to_struct, build_pinning_req(10, 0x1B000031));
    EXPECT_EQ(10u, pq->limit);
    auto *pr = with_entries<vim_rix_pinning_info_rsp_pld_t, vim_rix_pinning_info_t>(block, 2);
    pr->num_entries = 2;
    pr->more = 1;
    pr->entries[0] = {0x1B000032, 0x1A001001, 1, 0x1A000001};
    pr->entries[1] = {0x1B000033, 0x1A001002, 2, 0x1A000002};
    std::vector<pinning> pins;
    ASSERT_TRUE(parse_pinning_rsp(encode_with(vim_rix_pinning_info_rsp_pld_to_tlv, *pr), &pins));
    ASSERT_EQ(2u, pins.size());
    EXPECT_EQ(2u, pins[1].subgroup);
    EXPECT_EQ(0x1A000002u, pins[1].port);
}

TEST_F(Exchange, LayerTwoManager)
{
    auto *f = in(l2fm_flush_mac_entries_multi_port_req_msg_to_struct,
                 build_l2fm_flush_multi_port(7, 9, {2, 0, 0, 0, 0, 1}, 0x1A000001, {0x1A000002, 0x1A000003}));
    EXPECT_EQ(7u, f->value_32);
    EXPECT_EQ(2u, f->num_ifindex);
    EXPECT_EQ(0x1A000003u, f->ifindex[1]);
    EXPECT_EQ(1u, f->mac[5]);

    bytes block;
    auto *mv = with_entries<l2fm_mac_move_ntfn_t, l2fm_mac_move_entry_t>(block, 1);
    mv->num_entries = 1;
    mv->entries[0].value_6 = 6;
    mv->entries[0].value_26 = 26;
    mv->entries[0].mac[0] = 0x02;
    std::vector<l2fm_move> moves;
    ASSERT_TRUE(parse_l2fm_mac_move(encode_with(l2fm_mac_move_ntfn_to_tlv, *mv), &moves));
    ASSERT_EQ(1u, moves.size());
    EXPECT_EQ(26u, moves[0].v26);
    EXPECT_EQ(0x02, moves[0].mac[0]);
}

}   // namespace
