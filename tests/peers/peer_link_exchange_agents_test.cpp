// The port, LACP, IGMP, SPAN, hulvey and EVB messages on the link: MTS
// messages of their opcodes in AIPC frames over a socket pair, between the
// supervisor peer (its own byte layouts) and the agent's runtime (the
// codecs, the hand-written ones of the variable-size records included).
#include "codec_test_util.h"
#include "link_exchange.h"
#include "rix_agents_evb_codecs.h"
#include "rix_agents_span_codecs.h"
#include "rix_agents_varlist.h"
#include "sup_msgs_agents.h"

#include <cstring>
#include <string>

namespace {

using namespace link_exchange;
using namespace sup_peer;

bool vlan_on(const uint8_t *set, uint16_t v) { return (set[4 + v / 8] & (0x80 >> (v % 8))) != 0; }

// ---- Port commands (148501): the echo carries the statuses ----

bytes port_cmd_req()
{
    port_cmd_msg m;
    port_cmd_intf a{0x1a000001, 0, {}};
    a.cmds.push_back({7, 0, 5, {}});
    port_cmd b24{24, 0, 0, std::vector<uint8_t>(31, 32)};
    b24.backup[0] = 3;
    a.cmds.push_back(b24);
    m.intfs.push_back(a);
    m.intfs.push_back({0x1a000002, 0, {{7, 0, 9, {}}}});
    return build_port_cmd(m);
}

bytes port_cmd_agent(const bytes &in)
{
    auto *d = decode_with(rix_agents_port_cmd_payld_to_struct, in);
    if (d == nullptr) return {};
    EXPECT_EQ(2u, d->data.num_intf);
    auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(d->entries);
    EXPECT_EQ(0x1a000001u, e->if_index);
    EXPECT_EQ(2u, e->num_cmds);
    uint32_t w;
    std::memcpy(&w, e->cmds[0].param, 4);
    EXPECT_EQ(5u, w);
    EXPECT_EQ(3, e->cmds[1].param[0]);
    EXPECT_EQ(32, e->cmds[1].param[30]);
    e->status = 4;
    e->cmds[1].status = 6;
    bytes out = encode_with(rix_agents_port_cmd_payld_to_tlv, *d);
    kr_heap_free(kr_agent_heap, d);
    return out;
}

void port_cmd_peer(const bytes &in)
{
    port_cmd_msg back;
    ASSERT_TRUE(parse_port_cmd(in, &back));
    ASSERT_EQ(2u, back.intfs.size());
    EXPECT_EQ(4u, back.intfs[0].status);
    ASSERT_EQ(2u, back.intfs[0].cmds.size());
    EXPECT_EQ(6u, back.intfs[0].cmds[1].status);
    EXPECT_EQ(31u, back.intfs[0].cmds[1].backup.size());
    ASSERT_EQ(1u, back.intfs[1].cmds.size());
    EXPECT_EQ(9u, back.intfs[1].cmds[0].word);
}

// ---- VLAN states (148491): solo and list parts in one block ----

bytes cbl_req() { return build_cbl_req(0x77, {{0x1a000001, 10, 1}, {0x1a000002, 20, 3}}, {{0x1a000003, {1, 100, 4094}, {200}}}); }

bytes cbl_agent(const bytes &in)
{
    auto *d = decode_with(rix_agents_set_cbl_req_payld_to_struct, in);
    if (d == nullptr) return {};
    EXPECT_EQ(0x77u, d->data.cbl);
    EXPECT_EQ(2u, d->solo->num_entries);
    EXPECT_EQ(20, d->solo->entries[1].vlan);
    EXPECT_EQ(3, d->solo->entries[1].state);
    if (d->list == nullptr || d->list->num_entries != 1) {
        ADD_FAILURE() << "the list part is missing";
    } else {
        const auto &l = d->list->entries[0];
        EXPECT_EQ(0x1a000003u, l.if_index);
        EXPECT_TRUE(vlan_on(l.enable, 100) && vlan_on(l.enable, 4094) && !vlan_on(l.enable, 200));
        EXPECT_TRUE(vlan_on(l.disable, 200));
    }
    rix_agents_set_cbl_rsp_payld_t r{0, d->data.cbl};
    kr_heap_free(kr_agent_heap, d);
    return encode_with(rix_agents_set_cbl_rsp_payld_to_tlv, r);
}

void cbl_peer(const bytes &in)
{
    uint32_t st = 1, tok = 0;
    ASSERT_TRUE(parse_status_token(in, &st, &tok));
    EXPECT_EQ(0u, st);
    EXPECT_EQ(0x77u, tok);
}

// ---- Port-channel membership (148493) and its echo ----

bytes memb_req() { return build_pc_memb(1, 42, {{0x1a000001, 0, 0}, {0x1a000002, 1, 0}}); }

bytes memb_agent(const bytes &in)
{
    auto *d = decode_with(rix_agents_mod_pc_memb_payld_to_struct, in);
    if (d == nullptr) return {};
    EXPECT_EQ(2, d->num_ports);
    EXPECT_EQ(1u, d->ports[1].subgroup);
    EXPECT_TRUE(vlan_on(d->vlans, 1));
    d->ports[1].status = 7;
    bytes out = encode_with(rix_agents_mod_pc_memb_payld_to_tlv, *d);
    kr_heap_free(kr_agent_heap, d);
    return out;
}

void memb_peer(const bytes &in)
{
    uint8_t oper = 0;
    uint32_t tok = 0;
    std::vector<pc_member> m;
    ASSERT_TRUE(parse_pc_memb(in, &oper, &tok, &m));
    EXPECT_EQ(1, oper);
    EXPECT_EQ(42u, tok);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(0x1a000002u, m[1].if_index);
    EXPECT_EQ(7u, m[1].status);
}

// ---- Link state (148502), the agent's notification ----

bytes link_agent()
{
    alignas(8) uint8_t buf[4 + 2 * 20] = {};
    auto *p = reinterpret_cast<rix_agents_link_status_payld_t *>(buf);
    p->num_entries = 2;
    p->entries[0] = {0x1a000001, 10000, 1, {}, 1, 0, 0};
    p->entries[1] = {0x1a000002, 0, 3, {}, 3, 5, 9};
    return encode_with(rix_agents_link_status_payld_to_tlv, *p);
}

bytes link_peer(const bytes &in)
{
    std::vector<link_state> got;
    EXPECT_TRUE(parse_link_status(in, &got));
    EXPECT_EQ(2u, got.size());
    if (got.size() == 2) {
        EXPECT_EQ(10000u, got[0].speed);
        EXPECT_EQ(3, got[1].state);
        EXPECT_EQ(9u, got[1].value_67);
    }
    return {};
}

// ---- IGMP snooping (148494 configuration, 148495 groups) ----

bytes snoop_reply(uint32_t token)
{
    rix_agents_snoop_rsp_payld_t sr{};
    sr.status = 0, sr.rr_token = token;
    return encode_with(rix_agents_snoop_rsp_payld_to_tlv, sr);
}

bytes snoop_cfg_req() { return build_snoop_config(5, {{1, 10}, {0, 20}}); }

bytes snoop_cfg_agent(const bytes &in)
{
    auto *c = decode_with(rix_agents_snoop_config_payld_to_struct, in);
    if (c == nullptr) return {};
    EXPECT_EQ(2, c->num_entries);
    EXPECT_EQ(20, c->entries[1].vlan);
    uint32_t token = c->rr_token;
    kr_heap_free(kr_agent_heap, c);
    return snoop_reply(token);
}

bytes snoop_groups_req() { return build_snoop_groups(6, {{4097, 0xe0000001, 10, {1, 2, 3}}, {4098, 0xe0000002, 20, {}}}); }

bytes snoop_groups_agent(const bytes &in)
{
    auto *d = decode_with(rix_agents_snoop_v4_group_payld_to_struct, in);
    if (d == nullptr) return {};
    EXPECT_EQ(2, d->data.num_groups);
    auto *g0 = reinterpret_cast<rix_agents_snoop_v4_group_info_t *>(d->entries);
    EXPECT_EQ(3, g0->num_members);
    EXPECT_EQ(3u, g0->members[2].if_index);
    auto *g1 = reinterpret_cast<rix_agents_snoop_v4_group_info_t *>(d->entries + 12 + 12);
    EXPECT_EQ(0xe0000002u, g1->group);
    EXPECT_EQ(0, g1->num_members);
    uint32_t token = d->data.rr_token;
    kr_heap_free(kr_agent_heap, d);
    return snoop_reply(token);
}

void snoop_peer_5(const bytes &in)
{
    uint32_t st = 1, tok = 0;
    ASSERT_TRUE(parse_two_words(in, 14, 9, &st, &tok));
    EXPECT_EQ(0u, st);
    EXPECT_EQ(5u, tok);
}

void snoop_peer_6(const bytes &in)
{
    uint32_t st = 1, tok = 0;
    ASSERT_TRUE(parse_two_words(in, 14, 9, &st, &tok));
    EXPECT_EQ(0u, st);
    EXPECT_EQ(6u, tok);
}

// ---- LACP: protocol up (148523) and the state change (148522) ----

bytes lacp_up_req() { return build_lacp_proto_up(1, 2, 3, 4, 5); }

bytes lacp_up_agent(const bytes &in)
{
    auto *u = decode_with(rix_agents_lacp_proto_up_req_to_struct, in);
    if (u == nullptr) return {};
    EXPECT_EQ(5u, u->mode);
    rix_agents_lacp_proto_up_rsp_t r{};
    r.result = 0, r.if_index = 1, r.oper_pc_index = 2, r.proto_type = 4, r.flags = 5;
    std::strcpy(reinterpret_cast<char *>(r.lag_id), "[(1,2,3)]");
    kr_heap_free(kr_agent_heap, u);
    return encode_with(rix_agents_lacp_proto_up_rsp_to_tlv, r);
}

void lacp_up_peer(const bytes &in)
{
    lacp_proto_up_rsp pu;
    ASSERT_TRUE(parse_lacp_proto_up_rsp(in, &pu));
    EXPECT_EQ(1u, pu.if_index);
    EXPECT_EQ(2u, pu.pc);
    EXPECT_EQ(5u, pu.flags);
    EXPECT_EQ("[(1,2,3)]", pu.lag_id);
}

bytes lacp_change_agent()
{
    rix_agents_lacp_state_change_t sc{1, 2, 0x3d};
    return encode_with(rix_agents_lacp_state_change_to_tlv, sc);
}

bytes lacp_change_peer(const bytes &in)
{
    uint32_t a = 0, b = 0, f = 0;
    EXPECT_TRUE(parse_lacp_state_change(in, &a, &b, &f));
    EXPECT_EQ(1u, a);
    EXPECT_EQ(2u, b);
    EXPECT_EQ(0x3du, f);
    return {};
}

// ---- SPAN: a session (34832) and its result ----

bytes span_req() { return build_span_ssn(1, 2, 0x3000); }

bytes span_agent(const bytes &in)
{
    auto *s = decode_with(rix_agents_span_ssn_hw_prg_to_struct, in);
    if (s == nullptr) return {};
    EXPECT_EQ(0x3000u, s->dst_ltl);
    kr_heap_free(kr_agent_heap, s);
    rix_agents_span_ssn_hw_prg_resp_t sp{12};
    return encode_with(rix_agents_span_ssn_hw_prg_resp_to_tlv, sp);
}

void span_peer(const bytes &in)
{
    uint32_t x = 0;
    ASSERT_TRUE(parse_span_result(in, &x));
    EXPECT_EQ(12u, x);
}

// ---- Hulvey: the module view (233474) and its NICs ----

bytes modv_req() { return build_hulvey_modv_req(1); }

bytes modv_agent(const bytes &in)
{
    auto *m = decode_with(rix_agents_hulvey_modv_req_to_struct, in);
    if (m == nullptr) return {};
    EXPECT_EQ(1u, m->req);
    kr_heap_free(kr_agent_heap, m);
    alignas(8) uint8_t nb[4 + 172] = {};
    auto *n = reinterpret_cast<rix_agents_hulvey_modv_pnic_info_t *>(nb);
    n->num_pnics = 1;
    n->pnics[0].if_index = 0x1a000001;
    std::strcpy(reinterpret_cast<char *>(n->pnics[0].name), "vmnic0");
    std::strcpy(reinterpret_cast<char *>(n->pnics[0].description), "Not available");
    return encode_with(rix_agents_hulvey_modv_pnic_info_to_tlv, *n);
}

void modv_peer(const bytes &in)
{
    std::vector<pnic> nics;
    ASSERT_TRUE(parse_modv_pnics(in, &nics));
    ASSERT_EQ(1u, nics.size());
    EXPECT_EQ(0x1a000001u, nics[0].if_index);
    EXPECT_EQ("vmnic0", nics[0].name);
    EXPECT_EQ("Not available", nics[0].description);
}

// ---- EVB station: configuration parameters (285698), no reply ----

const uint8_t EVB_P[4] = {1, 2, 3, 4}, EVB_MAC[6] = {1, 0x80, 0xc2, 0, 0, 0};

bytes evb_req() { return build_evb_params(EVB_P, EVB_MAC); }

bytes evb_agent(const bytes &in)
{
    auto *e = decode_with(rix_agents_evb_stn_config_params_data_to_struct, in);
    if (e == nullptr) return {};
    EXPECT_EQ(4, e->max_retries);
    EXPECT_EQ(0, std::memcmp(EVB_MAC, e->dst_mac, 6));
    kr_heap_free(kr_agent_heap, e);
    return {};
}

class LinkExchangeAgents : public Fixture {};

TEST_F(LinkExchangeAgents, EachFamilyTravelsBothWaysAsMtsMessages)
{
    const Case cases[] = {
        {"148501 port commands and their echo", 148501, false, port_cmd_req, port_cmd_agent, port_cmd_peer},
        {"148491 VLAN states and the status reply", 148491, false, cbl_req, cbl_agent, cbl_peer},
        {"148493 membership and its echo", 148493, false, memb_req, memb_agent, memb_peer},
        {"148502 link state notification", 148502, true, link_agent, link_peer, nullptr},
        {"148494 IGMP configuration and the reply", 148494, false, snoop_cfg_req, snoop_cfg_agent, snoop_peer_5},
        {"148495 IGMP groups and the reply", 148495, false, snoop_groups_req, snoop_groups_agent, snoop_peer_6},
        {"148523 LACP protocol up and the reply", 148523, false, lacp_up_req, lacp_up_agent, lacp_up_peer},
        {"148522 LACP state change notification", 148522, true, lacp_change_agent, lacp_change_peer, nullptr},
        {"34832 SPAN session and the result", 34832, false, span_req, span_agent, span_peer},
        {"233474 hulvey module view and its NICs", 233474, false, modv_req, modv_agent, modv_peer},
        {"285698 EVB parameters, no reply", 285698, false, evb_req, evb_agent, nullptr},
    };
    uint32_t token = 0x700;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exchange(c, ++token);
    }
}

}   // namespace
