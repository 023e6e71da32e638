// The port, LACP, IGMP, SPAN, hulvey and EVB messages exchanged between the
// supervisor peer (its own byte layouts) and the module's codecs, the
// hand-written ones of the records whose entries differ in size included:
// the peer's requests decode to what it meant, and the module's replies and
// notifications read back as encoded.
#include "codec_test_util.h"
#include "peers/vectors.h"
#include "rix_agents_evb_codecs.h"
#include "rix_agents_ha_codecs.h"
#include "rix_agents_span_codecs.h"
#include "rix_agents_varlist.h"
#include "sup_msgs_agents.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using ::testing::ElementsAre;
using namespace sup_peer;

// The set is a 4-byte word followed by a bitmap whose first bit, the top one of its first byte, is
// VLAN 0. VLAN 10 is thus byte 4 + 1 with mask 0x80 >> 2 = 0x20, and VLAN 4095 the lowest bit of
// byte 515, so 'set' must span 516 bytes for the full range.
bool vlan_on(const uint8_t *set, uint16_t v) { return (set[4 + v / 8] & (0x80 >> (v % 8))) != 0; }

// One row of a table of checks. The body is a function of its own, so an ASSERT that fails inside
// it ends that body only and the loop goes on to the next row.
struct Exchange {
    const char *name;
    std::function<void()> run;
};

class PeerAgents : public CodecTest {};

// The peer's EVB reader and status builder against the bytes written out by
// hand, and the module's encoder of the same records against them.
TEST_F(PeerAgents, EvbRepliesAndStatusAgreeWithTheHandWrittenVectors)
{
    EXPECT_EQ(vectors::evb_status_on, build_evb_status(1));
    EXPECT_EQ((bytes{0, 0, 0, 0}), build_evb_status(0));

    evb_vsi_info v;
    // Filled from the hand-written bytes alone; the same bytes are later the target for the
    // module's encoder, which ties peer and module to one layout without comparing them with each
    // other.
    ASSERT_TRUE(parse_evb_vsi(vectors::evb_vsi_reply, &v));
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01};
    EXPECT_EQ(49u, v.ltl);
    EXPECT_EQ(5000u, v.segment);
    EXPECT_EQ(0, std::memcmp(mac, v.mac, 6));
    EXPECT_EQ(0x0A010205u, v.ipv4);
    EXPECT_EQ(7, v.vdp_state);
    EXPECT_EQ(3, v.vsi_state);
    EXPECT_EQ(2u, v.rwd_expiries);
    EXPECT_EQ(4u, v.since_cmd);
    EXPECT_EQ(3u, v.since_rsp);
    EXPECT_EQ(3u, v.cmd_type);
    EXPECT_EQ(37u, v.cmd_len);
    EXPECT_EQ(3u, v.rsp_type);
    EXPECT_EQ(37u, v.rsp_len);
    // The numbered fields are tied to the reader's names by value: value_290 carries the address
    // 0x0A010205, and value_293 the 2 read above as rwd_expiries.
    rix_agents_evb_stn_vsi_info_data_t vr{};
    vr.ltl = 49, vr.segment = 5000, vr.value_290 = 0x0A010205, vr.vdp_state = 7, vr.vsi_state = 3, vr.value_293 = 2;
    vr.since_cmd = 4, vr.since_rsp = 3, vr.cmd_type = 3, vr.cmd_len = 37, vr.rsp_type = 3, vr.rsp_len = 37;
    std::memcpy(vr.mac, mac, 6);
    EXPECT_EQ(vectors::evb_vsi_reply, encode_with(rix_agents_evb_stn_vsi_info_data_to_tlv, vr));

    evb_ecp_sess e;
    ASSERT_TRUE(parse_evb_ecp(vectors::evb_ecp_reply, &e));
    // Eight different bytes, so a swap of the two halves or of bytes within them would be seen.
    EXPECT_EQ(0x0102030405060708ull, e.session);
    EXPECT_EQ(14, e.ack_timeout);
    EXPECT_EQ(3, e.max_retries);
    EXPECT_EQ(0u, e.tx_frames);
    EXPECT_EQ(1u, e.tx_errors);
    EXPECT_EQ(2u, e.tx_queue);
    EXPECT_EQ(0u, e.rx_frames);
    EXPECT_EQ(1u, e.enabled);
    EXPECT_EQ(1, e.rx_state);
    EXPECT_EQ(3, e.tx_state);
    EXPECT_EQ(5u, e.ack_timer_expired);
    EXPECT_EQ(6u, e.ack_received);
    EXPECT_EQ(7u, e.req_received);
    EXPECT_EQ(0x0102, e.last_rx_seq);
    EXPECT_EQ(0u, e.reserved);
    EXPECT_EQ(1, e.retries);
    EXPECT_EQ(0x0203, e.rx_seq);
    EXPECT_EQ(0x0304, e.tx_seq);
    EXPECT_EQ(1, e.seq_step);
    // Starts zeroed, and what the reader found as 0 is simply not set. The distinct 5, 6 and 7 in
    // value_309 to value_311 pair them with ack_timer_expired, ack_received and req_received.
    rix_agents_evb_stn_ecp_sess_data_t er{};
    er.session_id = 0x0102030405060708ull, er.ack_timeout = 14, er.max_retries = 3, er.tx_errors = 1, er.tx_queue = 2;
    er.value_306 = 1, er.value_307 = 1, er.value_308 = 3, er.value_309 = 5, er.value_310 = 6, er.value_311 = 7;
    er.value_312 = 0x0102, er.retries = 1, er.rx_seq = 0x0203, er.tx_seq = 0x0304, er.value_317 = 1;
    EXPECT_EQ(vectors::evb_ecp_reply, encode_with(rix_agents_evb_stn_ecp_sess_data_to_tlv, er));

    // A reply one TLV short is not a reply.
    bytes cut = vectors::evb_vsi_reply;
    // The 12 goes with the 8 bytes dropped from the end: thirteen values are compared above, one
    // more than 12. With the bytes cut alone, the refusal could come from a start that disagrees
    // with the length and not from the missing value.
    cut[3] = 12;
    cut.resize(cut.size() - 8);
    EXPECT_FALSE(parse_evb_vsi(cut, &v));
}

// The SPAN interface reply: each item's interface index and error word, as
// the peer reads them and as the module encodes them.
TEST_F(PeerAgents, SpanInterfaceReplyAgreesWithTheHandWrittenVector)
{
    // Starts at 7, so the 0 expected below must come from the message.
    uint32_t status = 7;
    std::vector<span_if_item> items;
    ASSERT_TRUE(parse_span_if_items(vectors::span_if_reply, &status, &items));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(items, (std::vector<span_if_item>{{0x01050000, 0xFFFFFFFD}, {0x01050001, 0}}));
    // Room for the 8-byte head and two items of 8 bytes, which follow the head in the same buffer.
    // The alignment is what makes the cast below usable.
    alignas(8) uint8_t rb[8 + 16] = {};
    auto *r = reinterpret_cast<rix_agents_span_if_hw_prg_resp_t *>(rb);
    r->num_intf = 2;
    r->intfs[0] = {0x01050000, 0xFFFFFFFD};
    r->intfs[1] = {0x01050001, 0};
    EXPECT_EQ(vectors::span_if_reply, encode_with(rix_agents_span_if_hw_prg_resp_to_tlv, *r));
    bytes cut = vectors::span_if_reply;
    // With the last 4 bytes gone the message ends too early, and the parser must return false even
    // though the first item is still whole.
    cut.resize(cut.size() - 4);
    items.clear();
    EXPECT_FALSE(parse_span_if_items(cut, &status, &items));
}

// The rows check two directions: the peer builds a request and the module's decoder must give the
// same values, or the module encodes a record and the peer's reader must. A decoded record is a
// block on kr_agent_heap that the row frees itself, after its last read or re-encoding.
TEST_F(PeerAgents, RequestsDecodeAndRepliesReadBack)
{
    const Exchange cases[] = {
        {"148501 port commands: the peer's request decodes, the module's echo reads back",
         [] {
             port_cmd_msg m;
             // One interface gets two commands and the other gets one, so their entries differ in
             // size and the place of the second depends on the first.
             port_cmd_intf a{0x1a000001, 0, {}};
             a.cmds.push_back({7, 0, 5, {}});
             port_cmd b24{24, 0, 0, std::vector<uint8_t>(31, 32)};
             // Only the first of the 31 bytes differs from 32, so the checks of param[0] and
             // param[30] pin both ends of the backup.
             b24.backup[0] = 3;
             a.cmds.push_back(b24);
             m.intfs.push_back(a);
             m.intfs.push_back({0x1a000002, 0, {{7, 0, 9, {}}}});
             bytes req = build_port_cmd(m);
             auto *d = decode_with(rix_agents_port_cmd_payld_to_struct, req);
             ASSERT_NE(nullptr, d);
             ASSERT_EQ(2u, d->data.num_intf);
             // The cast at the start of the area reaches the first entry only; the second is
             // checked through the peer's reader at the end of this row.
             auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(d->entries);
             EXPECT_EQ(0x1a000001u, e->if_index);
             ASSERT_EQ(2u, e->num_cmds);
             uint32_t w;
             // param is an array of bytes; memcpy reads its word without assuming alignment, and
             // the 5 shows that it is in host order.
             std::memcpy(&w, e->cmds[0].param, 4);
             EXPECT_EQ(5u, w);
             EXPECT_EQ(3, e->cmds[1].param[0]);
             EXPECT_EQ(32, e->cmds[1].param[30]);
             // The reply: the same message with statuses filled in.
             e->status = 4;
             // Changed in place in the decoded block, so this must come before the encoding, and
             // the free only after it.
             e->cmds[1].status = 6;
             bytes rsp = encode_with(rix_agents_port_cmd_payld_to_tlv, *d);
             kr_heap_free(kr_agent_heap, d);
             port_cmd_msg back;
             ASSERT_TRUE(parse_port_cmd(rsp, &back));
             ASSERT_EQ(2u, back.intfs.size());
             EXPECT_EQ(4u, back.intfs[0].status);
             EXPECT_EQ(6u, back.intfs[0].cmds[1].status);
             EXPECT_EQ(b24.backup.size(), back.intfs[0].cmds[1].backup.size());
             EXPECT_EQ(9u, back.intfs[1].cmds[0].word);
         }},
        {"148491 VLAN states: solo and list parts decode in one block",
         [] {
             bytes req = build_cbl_req(0x77, {{0x1a000001, 10, 1}, {0x1a000002, 20, 3}},
                                       {{0x1a000003, {1, 100, 4094}, {200}}});
             auto *d = decode_with(rix_agents_set_cbl_req_payld_to_struct, req);
             ASSERT_NE(nullptr, d);
             EXPECT_EQ(0x77u, d->data.cbl);
             ASSERT_EQ(2u, d->solo->num_entries);
             EXPECT_EQ(20, d->solo->entries[1].vlan);
             EXPECT_EQ(3, d->solo->entries[1].state);
             ASSERT_NE(nullptr, d->list);
             ASSERT_EQ(1u, d->list->num_entries);
             const auto &l = d->list->entries[0];
             EXPECT_EQ(0x1a000003u, l.if_index);
             // VLAN 4094 is mask 0x80 >> 6 = 0x02 of the bitmap's last byte. That 200 is off here
             // and on in the other set shows that the two were not mixed up.
             EXPECT_TRUE(vlan_on(l.enable, 100) && vlan_on(l.enable, 4094) && !vlan_on(l.enable, 200));
             EXPECT_TRUE(vlan_on(l.disable, 200));
             // One free is enough: solo and list lie in the same block as 'd'.
             kr_heap_free(kr_agent_heap, d);
             rix_agents_set_cbl_rsp_payld_t r{0, 0x77};
             bytes rsp = encode_with(rix_agents_set_cbl_rsp_payld_to_tlv, r);
             // Both start at values other than the expected ones, so a reader that writes nothing
             // would fail.
             uint32_t st = 1, tok = 0;
             ASSERT_TRUE(parse_status_token(rsp, &st, &tok));
             EXPECT_EQ(0u, st);
             EXPECT_EQ(0x77u, tok);
         }},
        {"148493 membership: the request decodes, the echo with statuses reads back",
         [] {
             bytes req = build_pc_memb(1, 42, {{0x1a000001, 0, 0}, {0x1a000002, 1, 0}});
             auto *d = decode_with(rix_agents_mod_pc_memb_payld_to_struct, req);
             ASSERT_NE(nullptr, d);
             ASSERT_EQ(2, d->num_ports);
             EXPECT_EQ(1u, d->ports[1].subgroup);
             // No VLAN list is passed to the builder, so VLAN 1 is one it puts in itself.
             EXPECT_TRUE(vlan_on(d->vlans, 1));
             // Only the second port gets a status; the 7 read back at index 1 shows that it stayed
             // with its port.
             d->ports[1].status = 7;
             bytes rsp = encode_with(rix_agents_mod_pc_memb_payld_to_tlv, *d);
             kr_heap_free(kr_agent_heap, d);
             uint8_t oper = 0;
             uint32_t tok = 0;
             std::vector<pc_member> m;
             ASSERT_TRUE(parse_pc_memb(rsp, &oper, &tok, &m));
             EXPECT_EQ(42u, tok);
             ASSERT_EQ(2u, m.size());
             EXPECT_EQ(7u, m[1].status);
         }},
        {"148502 link state: the module's notification reads back",
         [] {
             alignas(8) uint8_t buf[4 + 2 * 20] = {};
             auto *p = reinterpret_cast<rix_agents_link_status_payld_t *>(buf);
             p->num_entries = 2;
             p->entries[0] = {0x1a000001, 10000, 1, {}, 1, 0, 0};
             // The differing 5 and 9 would show neighbouring fields exchanged, which the two zeros
             // at the end of the first entry cannot.
             p->entries[1] = {0x1a000002, 0, 3, {}, 3, 5, 9};
             bytes n = encode_with(rix_agents_link_status_payld_to_tlv, *p);
             std::vector<link_state> got;
             ASSERT_TRUE(parse_link_status(n, &got));
             ASSERT_EQ(2u, got.size());
             EXPECT_EQ(10000u, got[0].speed);
             EXPECT_EQ(3, got[1].state);
             EXPECT_EQ(9u, got[1].value_67);
         }},
        {"148494 and 148495 IGMP: configuration and groups decode",
         [] {
             auto *c = decode_with(rix_agents_snoop_config_payld_to_struct, build_snoop_config(5, {{1, 10}, {0, 20}}));
             ASSERT_NE(nullptr, c);
             EXPECT_EQ(5u, c->rr_token);
             ASSERT_EQ(2, c->num_entries);
             EXPECT_EQ(20, c->entries[1].vlan);
             kr_heap_free(kr_agent_heap, c);
             // The second group has no members, so an empty member list is covered too.
             bytes g = build_snoop_groups(6, {{4097, 0xe0000001, 10, {1, 2, 3}}, {4098, 0xe0000002, 20, {}}});
             auto *d = decode_with(rix_agents_snoop_v4_group_payld_to_struct, g);
             ASSERT_NE(nullptr, d);
             EXPECT_EQ(6u, d->data.rr_token);
             ASSERT_EQ(2, d->data.num_groups);
             auto *g0 = reinterpret_cast<rix_agents_snoop_v4_group_info_t *>(d->entries);
             ASSERT_EQ(3, g0->num_members);
             EXPECT_EQ(3u, g0->members[2].if_index);
             // Entries are packed without an index, so the second starts after the first's 12
             // fixed bytes and its 3 members of 4 bytes: 12 + 12 = 24. Another member count above
             // needs another offset here.
             auto *g1 = reinterpret_cast<rix_agents_snoop_v4_group_info_t *>(d->entries + 12 + 12);
             EXPECT_EQ(0xe0000002u, g1->group);
             EXPECT_EQ(0, g1->num_members);
             kr_heap_free(kr_agent_heap, d);
         }},
        {"148523 to 148528 and 148530 LACP requests decode; 148522 and the channel reply read back",
         [] {
             // The arguments count up, so a field's value tells its position: mode is the fifth.
             // The same idea serves the channel configuration below, where port_state is the
             // seventh word and value_145 the ninth.
             auto *u = decode_with(rix_agents_lacp_proto_up_req_to_struct, build_lacp_proto_up(1, 2, 3, 4, 5));
             ASSERT_NE(nullptr, u);
             EXPECT_EQ(5u, u->mode);
             kr_heap_free(kr_agent_heap, u);
             // The receive and transmit requests share one builder, which takes the interface
             // first and the channel second; one field of the pair is checked in each.
             auto *rx = decode_with(rix_agents_lacp_rx_hw_en_req_to_struct, build_lacp_hw_en(7, 8));
             ASSERT_NE(nullptr, rx);
             EXPECT_EQ(8u, rx->oper_pc_index);
             kr_heap_free(kr_agent_heap, rx);
             auto *tx = decode_with(rix_agents_lacp_tx_hw_en_req_to_struct, build_lacp_hw_en(9, 10));
             ASSERT_NE(nullptr, tx);
             EXPECT_EQ(9u, tx->if_index);
             kr_heap_free(kr_agent_heap, tx);
             const uint32_t cc[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
             auto *n = decode_with(rix_agents_channel_config_notif_to_struct, build_channel_config(cc));
             ASSERT_NE(nullptr, n);
             EXPECT_EQ(9u, n->value_145);
             EXPECT_EQ(7u, n->port_state);
             kr_heap_free(kr_agent_heap, n);
             auto *q = decode_with(rix_agents_get_lacp_info_req_to_struct, build_lacp_info_req(11, 1, {5, 6}));
             ASSERT_NE(nullptr, q);
             ASSERT_EQ(2u, q->num_intf);
             EXPECT_EQ(6u, q->intfs[1].if_index);
             kr_heap_free(kr_agent_heap, q);

             rix_agents_lacp_state_change_t sc{1, 2, 0x3d};
             uint32_t a = 0, b = 0, f = 0;
             ASSERT_TRUE(parse_lacp_state_change(encode_with(rix_agents_lacp_state_change_to_tlv, sc), &a, &b, &f));
             EXPECT_EQ(0x3du, f);

             // 12 bytes of head, 8 of channel and 280 for its one member, laid one after the other
             // and reached by casts. The zeroed buffer supplies the fields that are not set below.
             alignas(8) uint8_t rb[12 + 8 + 280] = {};
             auto *r = reinterpret_cast<rix_agents_get_lacp_channel_info_rsp_t *>(rb);
             r->data.rr_token = 11;
             r->data.num_channels = 1;
             auto *ch = reinterpret_cast<rix_agents_chann_lacp_info_t *>(r->entries);
             ch->channel = 3;
             ch->num_members = 1;
             auto &m = ch->members[0];
             m.if_index = 0x1a000001;
             // Above 32 bits, so a counter cut to one word would not read back.
             m.stats.pdus_sent = 1234567890123ull;
             std::strcpy(reinterpret_cast<char *>(m.lag_id), "[(8000,0-1-2-3-4-5,1)]");
             m.actor.element.sys_id.mac[5] = 5;
             m.actor.state.activity = 1;
             m.actor.state.distributing = 1;
             std::strcpy(reinterpret_cast<char *>(m.event_time), "Thu Jan  1 00:00:00 1970\n");
             m.elapsed = 77;
             std::vector<lacp_channel> got;
             uint32_t tok = 0, res = 1;
             ASSERT_TRUE(parse_lacp_channels(encode_with(rix_agents_get_lacp_channel_info_rsp_to_tlv, *r), &tok, &res, &got));
             EXPECT_EQ(11u, tok);
             ASSERT_EQ(1u, got.size());
             ASSERT_EQ(1u, got[0].members.size());
             EXPECT_EQ(1234567890123ull, got[0].members[0].pdus_sent);
             EXPECT_EQ("[(8000,0-1-2-3-4-5,1)]", got[0].members[0].lag_id);
             EXPECT_EQ(5, got[0].members[0].actor_mac[5]);
             // activity is bit 0 (0x01) and distributing bit 5 (0x20) of the state byte; the two
             // bit-fields set above must add up to 0x21.
             EXPECT_EQ(0x21, got[0].members[0].actor_state);
             // The newline is part of the text: the reader must hand it back untrimmed.
             EXPECT_EQ("Thu Jan  1 00:00:00 1970\n", got[0].members[0].aggregated_at);
             EXPECT_EQ(77u, got[0].members[0].aggregated_for);
         }},
        {"34832, 34833 and 34834 SPAN requests decode; the interface reply reads its count as 0",
         [] {
             auto *s = decode_with(rix_agents_span_ssn_hw_prg_to_struct, build_span_ssn(1, 2, 0x3000));
             ASSERT_NE(nullptr, s);
             EXPECT_EQ(0x3000u, s->dst_ltl);
             kr_heap_free(kr_agent_heap, s);
             auto *f = decode_with(rix_agents_span_ssn_filter_prg_to_struct, build_span_filter(0, 2, 1, {10, 4095}));
             ASSERT_NE(nullptr, f);
             // One bit for each of 4096 VLANs makes 512 bytes. This size word is also the 4 bytes
             // that vlan_on skips, which is why the whole set is passed to it and not the bitmap.
             EXPECT_EQ(512u, f->vlans.size);
             EXPECT_TRUE(vlan_on(reinterpret_cast<const uint8_t *>(&f->vlans), 10));
             EXPECT_TRUE(vlan_on(reinterpret_cast<const uint8_t *>(&f->vlans), 4095));
             kr_heap_free(kr_agent_heap, f);
             auto *i = decode_with(rix_agents_span_if_hw_prg_to_struct, build_span_if(0, 1, 2, 3, {7, 8, 9}));
             ASSERT_NE(nullptr, i);
             ASSERT_EQ(3u, i->num_intf);
             EXPECT_EQ(9u, i->intfs[2].if_index);
             kr_heap_free(kr_agent_heap, i);
             alignas(8) uint8_t rb[8 + 16] = {};
             auto *r = reinterpret_cast<rix_agents_span_if_hw_prg_resp_t *>(rb);
             r->num_intf = 2;
             r->intfs[0] = {7, 0};
             r->intfs[1] = {8, 22};
             // The 9 makes sure that the 0 expected as count is read from the message. It is 0
             // although two items were encoded, so the results must be taken from the items and
             // not sized by that count.
             uint32_t res = 1, count = 9;
             std::vector<uint32_t> results;
             ASSERT_TRUE(parse_span_if_resp(encode_with(rix_agents_span_if_hw_prg_resp_to_tlv, *r), &res, &count, &results));
             EXPECT_EQ(0u, count);
             EXPECT_THAT(results, ElementsAre(0u, 22u));
         }},
        {"233473 and 233474 hulvey requests decode; the fabric view reads back",
         [] {
             auto *m = decode_with(rix_agents_hulvey_modv_req_to_struct, build_hulvey_modv_req(1));
             ASSERT_NE(nullptr, m);
             EXPECT_EQ(1u, m->req);
             kr_heap_free(kr_agent_heap, m);
             auto *f = decode_with(rix_agents_hulvey_fabv_req_to_struct, build_hulvey_fabv_req(2, 3));
             ASSERT_NE(nullptr, f);
             EXPECT_EQ(3u, f->cookie.resume);
             kr_heap_free(kr_agent_heap, f);
             // Three nested heads of 8 bytes each, for the view, its channel and the sgid record,
             // then two interfaces of 36.
             alignas(8) uint8_t vb[8 + 8 + 8 + 2 * 36] = {};
             auto *v = reinterpret_cast<rix_agents_hulvey_fabv_pcinfo_t *>(vb);
             v->data.num_pcs = 1;
             auto *pc = reinterpret_cast<rix_agents_hulvey_fabv_pc_pinning_info_t *>(v->entries);
             pc->data.pc_if_index = 0x16000001;
             pc->data.num_sgids = 1;
             auto *sg = reinterpret_cast<rix_agents_hulvey_fabv_sgidinfo_t *>(pc->entries);
             sg->sgid = 2;
             sg->num_intf = 1;
             // The two counts add up: 1 + 1 gives the two interfaces read back, so intfs[1], the
             // one that is named, is reached only with this second count.
             sg->num_intf_2 = 1;
             sg->intfs[1].if_index = 0x1a000002;
             std::strcpy(reinterpret_cast<char *>(sg->intfs[1].name), "Ethernet3/2");
             std::vector<fabv_pc> got;
             ASSERT_TRUE(parse_fabric_view(encode_with(rix_agents_hulvey_fabv_pcinfo_to_tlv, *v), &got));
             ASSERT_EQ(1u, got.size());
             ASSERT_EQ(1u, got[0].sgids.size());
             ASSERT_EQ(2u, got[0].sgids[0].intfs.size());
             EXPECT_EQ("Ethernet3/2", got[0].sgids[0].intfs[1].second);
         }},
        {"285698 and 285699 EVB requests decode",
         [] {
             auto *c = decode_with(rix_agents_evb_stn_cmd_data_to_struct, build_evb_cmd(1, 0, 3));
             ASSERT_NE(nullptr, c);
             EXPECT_EQ(1u, c->cmd);
             EXPECT_EQ(3, c->slot);
             kr_heap_free(kr_agent_heap, c);
             // The four bytes differ, so the 4 expected in max_retries shows that it is taken from
             // the last of them.
             const uint8_t p[4] = {1, 2, 3, 4}, mac[6] = {1, 0x80, 0xc2, 0, 0, 0};
             auto *e = decode_with(rix_agents_evb_stn_config_params_data_to_struct, build_evb_params(p, mac));
             ASSERT_NE(nullptr, e);
             EXPECT_EQ(4, e->max_retries);
             EXPECT_EQ(0, std::memcmp(mac, e->dst_mac, 6));
             kr_heap_free(kr_agent_heap, e);
         }},
        {"high-availability and boot-variable records round-trip between the peer and the codecs",
         [] {
             ha_node l, p;
             l.v208 = 1, l.v213 = 2, l.v215 = 0x01020304;
             // Bytes far apart in the array, so that a short copy or a shift would show.
             l.v210[0] = 0x11, l.v210[47] = 0x22;
             p.v211 = 0x3344, p.v216[19] = 0x55;
             auto *d = decode_with(rix_agents_hamgr_node_info_conf_lp_to_struct, build_ha_node_lp(l, p));
             ASSERT_NE(nullptr, d);
             EXPECT_EQ(0x01020304u, d->local.value_215);
             EXPECT_EQ(0x22, d->local.value_210[47]);
             EXPECT_EQ(0x3344, d->peer.value_211);
             // A value the peer did not send: reading 99 back shows that the encoder works from
             // the record and not from a kept copy of the request.
             d->peer.value_214 = 99;
             ha_node l2, p2;
             ASSERT_TRUE(parse_ha_node_lp(encode_with(rix_agents_hamgr_node_info_conf_lp_to_tlv, *d), &l2, &p2));
             kr_heap_free(kr_agent_heap, d);
             EXPECT_EQ(0x11, l2.v210[0]);
             EXPECT_EQ(2, l2.v213);
             EXPECT_EQ(99u, p2.v214);
             EXPECT_EQ(0x55, p2.v216[19]);
             // Strings of 16 characters and of 1, so a mix-up of the two or of their lengths would
             // show.
             auto *b = decode_with(rix_agents_set_bootvars_req_to_struct, build_bootvars("bootflash:/a.bin", "b"));
             ASSERT_NE(nullptr, b);
             std::string f, s;
             ASSERT_TRUE(parse_bootvars(encode_with(rix_agents_set_bootvars_req_to_tlv, *b), &f, &s));
             kr_heap_free(kr_agent_heap, b);
             EXPECT_EQ("bootflash:/a.bin", f);
             EXPECT_EQ("b", s);
         }},
        {"the one-record replies read back; 34826 ERSPAN decodes",
         [] {
             rix_agents_lacp_proto_up_rsp_t u{};
             u.result = 1, u.if_index = 2, u.oper_pc_index = 3, u.proto_type = 4, u.flags = 5;
             std::strcpy(reinterpret_cast<char *>(u.lag_id), "[(1,2,3)]");
             lacp_proto_up_rsp pu;
             ASSERT_TRUE(parse_lacp_proto_up_rsp(encode_with(rix_agents_lacp_proto_up_rsp_to_tlv, u), &pu));
             EXPECT_EQ("[(1,2,3)]", pu.lag_id);
             EXPECT_EQ(5u, pu.flags);
             // Reused by the parses that follow, whose values differ from what the one before
             // left: x goes 7, 11, 3, 12. A parse that writes nothing would therefore be noticed.
             uint32_t x = 0, y = 0;
             rix_agents_lacp_rx_hw_en_rsp_t rx{7, 8};
             ASSERT_TRUE(parse_two_words(encode_with(rix_agents_lacp_rx_hw_en_rsp_to_tlv, rx), 98, 92, &x, &y));
             EXPECT_EQ(8u, y);
             rix_agents_lacp_clear_counters_rsp_t cc{11, 0};
             ASSERT_TRUE(parse_two_words(encode_with(rix_agents_lacp_clear_counters_rsp_to_tlv, cc), 140, 51, &x, &y));
             EXPECT_EQ(11u, x);
             rix_agents_snoop_rsp_payld_t sr{};
             sr.status = 3, sr.rr_token = 6;
             ASSERT_TRUE(parse_two_words(encode_with(rix_agents_snoop_rsp_payld_to_tlv, sr), 14, 9, &x, &y));
             EXPECT_EQ(3u, x);
             EXPECT_EQ(6u, y);
             rix_agents_span_ssn_hw_prg_resp_t sp{12};
             ASSERT_TRUE(parse_span_result(encode_with(rix_agents_span_ssn_hw_prg_resp_to_tlv, sp), &x));
             EXPECT_EQ(12u, x);

             alignas(8) uint8_t nb[4 + 172] = {};
             auto *n = reinterpret_cast<rix_agents_hulvey_modv_pnic_info_t *>(nb);
             n->num_pnics = 1;
             n->pnics[0].if_index = 0x1a000001;
             std::strcpy(reinterpret_cast<char *>(n->pnics[0].name), "vmnic0");
             std::strcpy(reinterpret_cast<char *>(n->pnics[0].description), "Not available");
             std::vector<pnic> nics;
             ASSERT_TRUE(parse_modv_pnics(encode_with(rix_agents_hulvey_modv_pnic_info_to_tlv, *n), &nics));
             ASSERT_EQ(1u, nics.size());
             EXPECT_EQ("vmnic0", nics[0].name);
             EXPECT_EQ("Not available", nics[0].description);

             erspan e;
             e.action = 1, e.ssn = 2, e.dst_ip = 0x0a000001, e.ttl = 64, e.erspan_id = 9, e.mtu = 1500;
             e.ip_prec = 3, e.dscp = 40;
             e.mac2[5] = 0x55;
             auto *d = decode_with(rix_agents_span_erspan_src_prg_to_struct, build_erspan(e));
             ASSERT_NE(nullptr, d);
             EXPECT_EQ(0x0a000001u, d->dst_ip);
             EXPECT_EQ(64u, d->ttl);
             EXPECT_EQ(0x55, d->mac_2[5]);
             EXPECT_EQ(1500u, d->mtu);
             // Nothing in this row sets a header version; the 2 comes from the defaults of erspan
             // or from its builder.
             EXPECT_EQ(2u, d->hdr_version);
             EXPECT_EQ(3u, d->ip_prec);
             EXPECT_EQ(40u, d->dscp);
             kr_heap_free(kr_agent_heap, d);

             rix_agents_evb_stn_vsi_info_data_t vsi{};
             vsi.ltl = 0x40, vsi.segment = 5000, vsi.mac[5] = 7, vsi.vdp_state = 3;
             uint32_t ltl = 0, seg = 0;
             uint8_t mac[6] = {}, st = 0;
             // This form of parse_evb_vsi returns four values through separate pointers; the form
             // that fills a record is used in the EVB test above.
             ASSERT_TRUE(parse_evb_vsi(encode_with(rix_agents_evb_stn_vsi_info_data_to_tlv, vsi), &ltl, &seg, mac, &st));
             EXPECT_EQ(5000u, seg);
             EXPECT_EQ(7, mac[5]);
             EXPECT_EQ(3, st);
             rix_agents_evb_stn_ecp_sess_data_t ecp{};
             // 300 is 0x012C and needs both bytes of the 16-bit sequence number.
             ecp.session_id = 0x1122334455667788ull, ecp.tx_queue = 17, ecp.rx_seq = 300;
             uint64_t sess = 0, q = 0;
             uint16_t seq = 0;
             ASSERT_TRUE(parse_evb_ecp(encode_with(rix_agents_evb_stn_ecp_sess_data_to_tlv, ecp), &sess, &q, &seq));
             EXPECT_EQ(0x1122334455667788ull, sess);
             EXPECT_EQ(17u, q);
             EXPECT_EQ(300, seq);
         }},
    };
    for (const Exchange &c : cases) {
        // Adds the row's name to the report of a failure inside its body.
        SCOPED_TRACE(c.name);
        c.run();
    }
}

}   // namespace
