// Every message of the agent family on the link: the supervisor peer sends
// it (its own byte layouts) as an MTS message with one of its opcodes, the
// agent's side takes the received message with the message's parse
// operation and answers with the build operation of its reply, which the
// peer reads with its own parser. Messages without a reply of their own
// record are only parsed.
#include "link_exchange.h"
#include "rix_agents_msgs_codecs.h"
#include "sup_msgs_agents.h"
#include "sup_msgs_l2.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace link_exchange;
using namespace sup_peer;

// The received message, parsed by 'parse': the record (freed by the case),
// or null after a failed expectation.
template <class T>
T *parsed(uint32_t (*parse)(mts_msg_t *, uint32_t *, T **), mts_msg_t *m)
{
    uint32_t size = 0;
    T *r = nullptr;
    // These are EXPECT checks since gtest's ASSERT macros return without a value and cannot stand
    // in a function that returns one. A failure therefore runs on, and the caller has to test the
    // pointer for null before using it.
    EXPECT_EQ(0u, parse(m, &size, &r));
    EXPECT_NE(nullptr, r);
    EXPECT_GT(size, 0u);
    return r;
}

// The array 'build' makes of 'rec'.
template <class T>
bytes built(uint32_t (*build)(const T *, uint8_t **, uint32_t *), const T *rec)
{
    uint8_t *a = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(0u, build(rec, &a, &len));
    bytes out;
    // The bytes are copied out before the array is released, so the result outlives it. A build
    // that leaves the pointer null gives an empty vector.
    if (a != nullptr) out.assign(a, a + len);
    if (a != nullptr) rix_agents_free_msg_data(a);
    return out;
}

// Takes any record type through void * and accepts null, so a parse-only case can call it after a
// failed parse without a test of its own. A record left unreleased shows in the object count that
// exchange compares.
void heap_release(void *p)
{
    if (p != nullptr) kr_heap_free(kr_agent_heap, p);
}

// One exchange, described by plain function pointers: 'peer' makes the payload, 'agent' parses it
// and returns the reply, 'check' reads that reply. Because there is no captured state, lambdas can
// fill the pointers only if they capture nothing. A null 'check' has two effects: agent_handler
// sends no response, and exchange expects that none arrived.
struct PCase {
    const char *name;
    uint32_t opcode;
    bytes (*peer)();
    bytes (*agent)(mts_msg_t *);   // the reply, none when empty
    void (*check)(const bytes &);  // the peer reading the reply; null: no reply
};

// The handler has no context argument, so the running case goes in and the results come out
// through these three. The exchange method sets them afresh before it sends a message.
const PCase *current_case = nullptr;
int handled_count = 0;
int reply_rc = 0;

int agent_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *, uint32_t)
{
    // Counted before anything can fail, so exchange can tell a message that did not arrive (0)
    // from one delivered twice (2).
    handled_count++;
    EXPECT_EQ(current_case->opcode, opcode);
    bytes out = current_case->agent(msg);
    // The presence of a 'check' decides whether to respond, not the size of 'out': after a failed
    // parse the empty array is still passed on. For a case without a reply, reply_rc stays 0.
    if (current_case->check != nullptr) reply_rc = kr_agent_send_response(msg, out.data(), uint32_t(out.size()));
    return 0;
}

// The 0x02 in the first byte marks a locally administered unicast address. The last two bytes
// differ from each other and from the rest, so reversed or shifted bytes would fail the
// comparisons.
const mac_addr MAC_A = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x01};

// Both sides of the static MAC case use this entry: static_peer sends it and static_check compares
// the whole returned entry with it. A value changed here also has to be changed in
// static_rsp_agent and get_mac_rsp_agent, which spell out the expected numbers.
l2_entry entry_a()
{
    l2_entry e;
    e.mac = MAC_A;
    e.vlan = 10;
    e.swbd = 4096;
    e.if_index = 0x1a000001;
    e.flags = 1;
    return e;
}

// ---- MAC table ----

bytes uufb_peer() { return build_uufb_req(0x51, 1); }
bytes uufb_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_uufb_req_msg_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->enable);
    // The token is copied into the reply before the record goes back to the heap. The check then
    // looks for 0x51 again, which shows that the reply was made from the parsed request and not
    // from constants.
    rix_agents_uufb_rsp_msg_t rsp{r->rr_token, 0};
    heap_release(r);
    return built(rix_agents_build_uufb_rsp_msg_payld, &rsp);
}
void uufb_check(const bytes &a)
{
    status_rsp s;
    ASSERT_TRUE(parse_uufb_rsp(a, &s));
    EXPECT_EQ(0x51u, s.token);
    EXPECT_EQ(0u, s.status);
}

bytes aging_peer() { return build_aging_req(0x52, 1, 300, 7); }
bytes aging_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_aging_req_msg_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(300u, r->aging_time);
    // 300 and 7 are neighbouring arguments of the peer's builder, and their different values would
    // expose a swap of the two fields.
    EXPECT_EQ(7u, r->value_87);
    rix_agents_aging_rsp_msg_t rsp{r->rr_token, 0, 0};
    heap_release(r);
    return built(rix_agents_build_aging_rsp_msg_payld, &rsp);
}
void aging_check(const bytes &a)
{
    status_rsp s;
    ASSERT_TRUE(parse_aging_rsp(a, &s));
    EXPECT_EQ(0x52u, s.token);
}

bytes flush_peer() { return build_flush_mac_req(0x53, 1, 0x1a000001, 10, MAC_A, "seg-a"); }
bytes flush_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_flush_mac_req_msg_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(0x1a000001u, r->if_index);
    // Building a std::string makes this a comparison of text; two char pointers would compare as
    // addresses. It also relies on a terminator in the parsed name.
    EXPECT_EQ(std::string("seg-a"), reinterpret_cast<const char *>(r->bd_name));
    EXPECT_EQ(0, std::memcmp(MAC_A.data(), r->mac, 6));
    rix_agents_flush_mac_rsp_msg_t rsp{r->rr_token, 0};
    heap_release(r);
    return built(rix_agents_build_flush_mac_rsp_msg_payld, &rsp);
}
void flush_check(const bytes &a)
{
    status_rsp s;
    ASSERT_TRUE(parse_flush_mac_rsp(a, &s));
    EXPECT_EQ(0x53u, s.token);
}

bytes static_peer() { return build_static_mac_req(1, 0x54, {entry_a()}); }
bytes static_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_static_mac_req_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->list_cnt);
    // The reply record ends in an array of entries, so it is laid over raw storage with room for
    // its head and one entry. The storage starts as zeros, which gives fields not set below a
    // known value, and it has to live until the build has read it.
    std::vector<uint8_t> buf(sizeof(rix_agents_static_mac_rsp_payld_t) + sizeof(rix_agents_static_mac_rsp_t), 0);
    auto *rsp = reinterpret_cast<rix_agents_static_mac_rsp_payld_t *>(buf.data());
    rsp->rr_token = r->rr_token;
    rsp->num_entries = 1;
    rsp->entries[0].status = 3;
    // The entry is copied by value out of the request, so this has to come before the release.
    // static_check expects it back equal to entry_a() in every compared field, next to the status
    // 3 set above.
    rsp->entries[0].entry = r->entries[0];
    heap_release(r);
    return built(rix_agents_build_static_mac_rsp_payld, rsp);
}
void static_check(const bytes &a)
{
    static_mac_rsp s;
    ASSERT_TRUE(parse_static_mac_rsp(a, &s));
    EXPECT_EQ(0x54u, s.token);
    ASSERT_EQ(1u, s.rows.size());
    EXPECT_EQ(3u, s.rows[0].first);
    // Compares the complete entry, so a field lost in either the parse or the build fails here.
    EXPECT_EQ(entry_a(), s.rows[0].second);
}

bytes smlist_peer() { return build_smlist_req(3, 0x55, {entry_a(), entry_a()}); }
bytes smlist_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_smlist_cfg_dnld_req_payld, m);
    if (r == nullptr) return {};
    // The two entries sent are identical and still count as two: the parse is expected to keep
    // duplicates.
    EXPECT_EQ(2u, r->num_req);
    EXPECT_EQ(3u, r->version);
    // In this record the status comes first and the token second, the reverse of the flooding and
    // flush replies. The initialiser goes by position, so the order matters.
    rix_agents_smlist_cfg_dnld_rsp_msg_t rsp{0, r->rr_token};
    heap_release(r);
    return built(rix_agents_build_smlist_cfg_dnld_rsp_payld, &rsp);
}
void smlist_check(const bytes &a)
{
    status_rsp s;
    ASSERT_TRUE(parse_smlist_rsp(a, &s));
    EXPECT_EQ(0x55u, s.token);
}

bytes get_mac_peer()
{
    get_mac_req r;
    r.token = 0x56;
    r.bd_name = "seg-b";
    // The peer names this field by its TLV type; on the agent's side the same number arrives as
    // swbd.
    r.value_154 = 4097;
    return build_get_mac_req(r);
}
bytes get_mac_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_get_mac_req_msg_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(std::string("seg-b"), reinterpret_cast<const char *>(r->bd_name));
    EXPECT_EQ(4097u, r->swbd);
    // Room is made for one entry, but num_entries keeps the zero of the storage, so the reply
    // states an empty list and the check reads just its head fields.
    std::vector<uint8_t> buf(sizeof(rix_agents_get_mac_rsp_msg_t) + sizeof(rix_agents_l2_entry_t), 0);
    auto *rsp = reinterpret_cast<rix_agents_get_mac_rsp_msg_t *>(buf.data());
    rsp->done = 1;
    rsp->rr_token = r->rr_token;
    rsp->swbd = r->swbd;
    rsp->vlan = 10;
    heap_release(r);
    return built(rix_agents_build_get_mac_rsp_msg_payld, rsp);
}
void get_mac_check(const bytes &a)
{
    get_mac_rsp s;
    ASSERT_TRUE(parse_get_mac_rsp(a, &s));
    EXPECT_EQ(0x56u, s.token);
    EXPECT_EQ(4097u, s.value_154);
    EXPECT_EQ(10, s.vlan);
}

// ---- Port agent ----

bytes cbl_peer() { return build_cbl_req(0x77, {{0x1a000001, 10, 1}}, {{0x1a000003, {1, 100}, {200}}}); }
bytes cbl_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_set_cbl_req_payld, m);
    if (r == nullptr) return {};
    // The request's token 0x77 arrives in the field called cbl, and the reply returns it from
    // there.
    EXPECT_EQ(0x77u, r->data.cbl);
    EXPECT_EQ(1u, r->solo->num_entries);
    rix_agents_set_cbl_rsp_payld_t rsp{0, r->data.cbl};
    heap_release(r);
    return built(rix_agents_build_set_cbl_rsp_payld, &rsp);
}
void cbl_check(const bytes &a)
{
    // The starting values are the opposite of what is expected (1 for a status of 0, 0 for the
    // token), so an output the parser leaves alone cannot pass by chance.
    uint32_t st = 1, tok = 0;
    ASSERT_TRUE(parse_status_token(a, &st, &tok));
    EXPECT_EQ(0u, st);
    EXPECT_EQ(0x77u, tok);
}

bytes memb_peer() { return build_pc_memb(1, 42, {{0x1a000001, 0, 0}, {0x1a000002, 1, 0}}); }
bytes memb_agent(mts_msg_t *m)
{
    // The parse with rsp in its name and the build with req in its name take the same record type.
    // The request can thus be changed in place and built again as the answer, and it is released
    // only after the build has read it.
    auto *r = parsed(rix_agents_parse_mod_pc_memb_rsp_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(2, r->num_ports);
    // Changes the second port alone, so memb_check, which reads ports[1], also shows that the
    // members kept their order.
    r->ports[1].status = 7;
    bytes out = built(rix_agents_build_mod_pc_memb_req_payld, r);
    heap_release(r);
    return out;
}
void memb_check(const bytes &a)
{
    uint8_t oper = 0;
    uint32_t token = 0;
    std::vector<pc_member> ports;
    ASSERT_TRUE(parse_pc_memb(a, &oper, &token, &ports));
    EXPECT_EQ(42u, token);
    ASSERT_EQ(2u, ports.size());
    EXPECT_EQ(7u, ports[1].status);
}

bytes port_cmd_peer()
{
    port_cmd_msg m;
    m.intfs.push_back({0x1a000001, 0, {{7, 0, 5, {}}}});
    return build_port_cmd(m);
}
bytes port_cmd_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_port_cmd_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->data.num_intf);
    // The entries area is viewed as interface entries through a cast, and this points at the
    // first. Setting the status in place leaves the commands behind it alone, and port_cmd_check
    // wants the command word 5 back as well.
    auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(r->entries);
    e->status = 4;
    bytes out = built(rix_agents_build_port_cmd_payld, r);
    heap_release(r);
    return out;
}
void port_cmd_check(const bytes &a)
{
    port_cmd_msg back;
    ASSERT_TRUE(parse_port_cmd(a, &back));
    ASSERT_EQ(1u, back.intfs.size());
    EXPECT_EQ(4u, back.intfs[0].status);
    ASSERT_EQ(1u, back.intfs[0].cmds.size());
    EXPECT_EQ(5u, back.intfs[0].cmds[0].word);
}

// ---- Bridge domains and mappings: the configuration comes back with statuses ----

bd_config bds()
{
    bd_config c;
    c.is_create = 1;
    c.token = 0x80;
    bd_info a;
    a.swbd = 4096;
    a.vlan = 10;
    a.segid = 5000;
    a.name = "seg-a";
    c.bds = {a};
    return c;
}
bytes bd_peer() { return build_bd_config(bds()); }
bytes bd_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_bd_config_rsp_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->num_bds);
    EXPECT_EQ(std::string("seg-a"), reinterpret_cast<const char *>(r->bd_list[0].bd_name));
    r->bd_list[0].status = 11;
    bytes out = built(rix_agents_build_bd_config_req_payld, r);
    // The size operation has to predict exactly the number of bytes that the build produced from
    // the same record, status change included.
    EXPECT_EQ(out.size(), rix_agents_build_bd_config_req_size(r));
    heap_release(r);
    return out;
}
void bd_check(const bytes &a)
{
    bd_config c;
    ASSERT_TRUE(parse_bd_config(a, &c));
    ASSERT_EQ(1u, c.bds.size());
    // The status 11 set by the agent is the one permitted difference between what was sent and
    // what came back.
    bd_info want = bds().bds[0];
    want.status = 11;
    EXPECT_EQ(want, c.bds[0]);
}

bytes seg_peer()
{
    seg_bd_config c;
    c.oper = 1;
    c.token = 0x81;
    // The values go by position; the third, 5000, is the one that seg_agent reads as segid.
    c.bds = {{1, 4096, 5000, 0xE0000001, 1, 0, 0, 2}};
    return build_seg_bd_config(c);
}
bytes seg_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_seg_bd_config_rsp_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->num_bds);
    EXPECT_EQ(5000u, r->bd_list[0].segid);
    // Only the status is written, so the token 0x81 that seg_check expects is the one carried
    // through from the request.
    r->bd_list[0].status = 12;
    bytes out = built(rix_agents_build_seg_bd_config_req_payld, r);
    heap_release(r);
    return out;
}
void seg_check(const bytes &a)
{
    seg_bd_config c;
    ASSERT_TRUE(parse_seg_bd_config(a, &c));
    EXPECT_EQ(0x81u, c.token);
    ASSERT_EQ(1u, c.bds.size());
    EXPECT_EQ(12u, c.bds[0].status);
}

bytes mapping_peer() { return build_mapping_config({1, 0x83, {0x1001}, {{"seg-a", 10, 1, 0}}}); }
bytes mapping_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_vlan_vxlan_mapping_config_rsp_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->list_cnt);
    // The name is not touched here, yet mapping_check reads it again: the text has to survive the
    // parse and the second build, not just the status word.
    r->mapping_list[0].status = 22;
    bytes out = built(rix_agents_build_vlan_vxlan_mapping_config_req_payld, r);
    heap_release(r);
    return out;
}
void mapping_check(const bytes &a)
{
    mapping_config c;
    ASSERT_TRUE(parse_mapping_config(a, &c));
    ASSERT_EQ(1u, c.mappings.size());
    EXPECT_EQ(22u, c.mappings[0].status);
    EXPECT_EQ("seg-a", c.mappings[0].name);
}

bytes vff_peer() { return build_vff_config(MAC_A, 3); }
bytes vff_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_vff_config_data, m);
    if (r != nullptr) {
        EXPECT_EQ(3u, r->flags);
    }
    // Outside the test for null, since heap_release accepts a null pointer. The empty return value
    // is not sent, because this case has no check.
    heap_release(r);
    return {};
}

// ---- LACP ----

bytes lacp_eth_peer() { return build_lacp_info_req(0x90, 1, {0x1a000001}); }
bytes lacp_eth_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_get_lacp_info_req, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->num_intf);
    std::vector<uint8_t> buf(sizeof(rix_agents_get_lacp_eth_info_rsp_t) + sizeof(rix_agents_eth_lacp_info_t), 0);
    auto *rsp = reinterpret_cast<rix_agents_get_lacp_eth_info_rsp_t *>(buf.data());
    rsp->rr_token = r->rr_token;
    rsp->num_ports = 1;
    // Taken from the parsed request, which ties the reply to the interface that was asked about.
    rsp->ports[0].if_index = r->intfs[0].if_index;
    rsp->ports[0].channel = 561;
    // The two sides told apart: the actor collecting, its partner in sync.
    rsp->ports[0].actor.state.collecting = 1;
    // One side sets the last byte of its address and the other the first, so an address written
    // reversed or under the wrong side would be noticed.
    rsp->ports[0].actor.element.sys_id.mac[5] = 0x3c;
    rsp->ports[0].partner.state.synchronization = 1;
    rsp->ports[0].partner.state.distributing = 1;
    rsp->ports[0].partner.element.sys_id.mac[0] = 0x02;
    heap_release(r);
    return built(rix_agents_build_get_lacp_eth_info_rsp, rsp);
}
void lacp_eth_check(const bytes &a)
{
    uint32_t token = 0;
    std::vector<lacp_port> ports;
    ASSERT_TRUE(parse_lacp_eth_info(a, &token, &ports));
    EXPECT_EQ(0x90u, token);
    ASSERT_EQ(1u, ports.size());
    EXPECT_EQ(0x1a000001u, ports[0].if_index);
    EXPECT_EQ(561u, ports[0].channel);
    // In the LACP state byte, collecting is 0x10, synchronization 0x08 and distributing 0x20. The
    // actor thus reads 0x10 and the partner 0x08 + 0x20 = 0x28. Bit-fields laid out in another
    // order would give other bytes.
    EXPECT_EQ(0x10, ports[0].actor_state);
    EXPECT_EQ(0x28, ports[0].partner_state);
    EXPECT_EQ(0x3c, ports[0].actor_mac[5]);
    EXPECT_EQ(0x02, ports[0].partner_mac[0]);
}

bytes lacp_clear_peer() { return build_lacp_info_req(0x91, 1, {0x1a000001}); }
bytes lacp_clear_agent(mts_msg_t *m)
{
    // Clearing counters is asked for with the same payload as the interface information, so the
    // same parse serves both; the opcode tells them apart.
    auto *r = parsed(rix_agents_parse_get_lacp_info_req, m);
    if (r == nullptr) return {};
    rix_agents_lacp_clear_counters_rsp_t rsp{r->rr_token, 0};
    heap_release(r);
    return built(rix_agents_build_lacp_clear_counters_rsp, &rsp);
}
void lacp_clear_check(const bytes &a)
{
    uint32_t token = 0, result = 1;
    // The token of this reply travels in TLV 140 and the result in 51, whereas the VTEP update
    // reply uses 9 and 14 for its two words.
    ASSERT_TRUE(parse_two_words(a, 140, 51, &token, &result));
    EXPECT_EQ(0x91u, token);
    EXPECT_EQ(0u, result);
}

bytes proto_up_peer() { return build_lacp_proto_up(0x1a000001, 561, 1, 32768, 2); }
bytes proto_up_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_lacp_proto_up_req, m);
    if (r == nullptr) return {};
    EXPECT_EQ(32768u, r->port_priority);
    // The braces zero the whole record, so the lag_id bytes behind the text and the fields not set
    // below have a defined value when the build reads them.
    rix_agents_lacp_proto_up_rsp_t rsp{};
    rsp.if_index = r->if_index;
    rsp.oper_pc_index = r->cfg_pc_index;
    // Six bytes are the five characters of the text and its terminator.
    std::memcpy(rsp.lag_id, "lag-1", 6);
    rsp.proto_type = 1;
    heap_release(r);
    return built(rix_agents_build_lacp_proto_up_rsp, &rsp);
}
void proto_up_check(const bytes &a)
{
    lacp_proto_up_rsp r;
    ASSERT_TRUE(parse_lacp_proto_up_rsp(a, &r));
    EXPECT_EQ(0x1a000001u, r.if_index);
    // 561 was sent as the configured channel and comes back as the operating one, because the
    // agent copies cfg_pc_index to oper_pc_index.
    EXPECT_EQ(561u, r.pc);
    EXPECT_EQ("lag-1", r.lag_id);
}

// Serves two cases: opcodes 0x2442C and 0x2442D carry the same payload but go to different parse
// operations, and only the receive side answers.
bytes hw_en_peer() { return build_lacp_hw_en(0x1a000002, 562); }
bytes rx_en_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_lacp_rx_hw_en_req, m);
    if (r == nullptr) return {};
    EXPECT_EQ(562u, r->oper_pc_index);
    // By position, the result is first and the interface second. rx_en_check reads them from TLVs
    // 98 and 92.
    rix_agents_lacp_rx_hw_en_rsp_t rsp{0, r->if_index};
    heap_release(r);
    return built(rix_agents_build_lacp_rx_hw_en_rsp, &rsp);
}
void rx_en_check(const bytes &a)
{
    uint32_t result = 1, if_index = 0;
    ASSERT_TRUE(parse_two_words(a, 98, 92, &result, &if_index));
    EXPECT_EQ(0u, result);
    EXPECT_EQ(0x1a000002u, if_index);
}
bytes tx_en_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_lacp_tx_hw_en_req, m);
    if (r != nullptr) {
        EXPECT_EQ(0x1a000002u, r->if_index);
    }
    heap_release(r);
    return {};
}

bytes channel_peer()
{
    // Nine words by position. The agent looks at the third (561, the channel) and the ninth (5,
    // value_145), so a parse that stops early or slips by one field is caught.
    const uint32_t v[9] = {0x1a000001, 1, 561, 32768, 2, 1, 3, 4, 5};
    return build_channel_config(v);
}
bytes channel_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_channel_config_notif, m);
    if (r != nullptr) {
        EXPECT_EQ(561u, r->channel);
        EXPECT_EQ(5u, r->value_145);
    }
    heap_release(r);
    return {};
}

// ---- EVB station: a command answered with a port's VSI, settings with the ECP session ----

bytes evb_cmd_peer() { return build_evb_cmd(2, 0x1a000005, 3); }
bytes evb_cmd_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_evb_stn_cmd_data, m);
    if (r == nullptr) return {};
    EXPECT_EQ(3, r->slot);
    rix_agents_evb_stn_vsi_info_data_t vsi{};
    vsi.ltl = 49;
    // The interface index of the command is returned in the segment field, so evb_cmd_check can
    // see from 0x1a000005 that the reply belongs to its request. The fields left out stay zero
    // through the braces above.
    vsi.segment = r->if_index;
    std::memcpy(vsi.mac, MAC_A.data(), 6);
    vsi.vdp_state = 4;
    heap_release(r);
    return built(rix_agents_build_evb_stn_vsi_info_data, &vsi);
}
void evb_cmd_check(const bytes &a)
{
    uint32_t ltl = 0, segment = 0;
    uint8_t mac[6] = {}, state = 0;
    ASSERT_TRUE(parse_evb_vsi(a, &ltl, &segment, mac, &state));
    EXPECT_EQ(49u, ltl);
    EXPECT_EQ(0x1a000005u, segment);
    EXPECT_EQ(4, state);
    EXPECT_EQ(0, std::memcmp(MAC_A.data(), mac, 6));
}

bytes evb_params_peer()
{
    const uint8_t p[4] = {1, 2, 3, 4};
    return build_evb_params(p, MAC_A.data());
}
bytes evb_params_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_evb_stn_config_params_data, m);
    if (r == nullptr) return {};
    // The peer sends the parameters 1, 2, 3, 4, so the number says which position was read:
    // max_retries is the fourth.
    EXPECT_EQ(4, r->max_retries);
    rix_agents_evb_stn_ecp_sess_data_t ecp{};
    // Eight different bytes, so swapped halves or a reversed byte order would change the number
    // that evb_params_check reads.
    ecp.session_id = 0x0102030405060708ull;
    ecp.tx_queue = 99;
    ecp.rx_seq = 0x1234;
    heap_release(r);
    return built(rix_agents_build_evb_stn_ecp_sess_data, &ecp);
}
void evb_params_check(const bytes &a)
{
    uint64_t session = 0, queue = 0;
    uint16_t rx = 0;
    ASSERT_TRUE(parse_evb_ecp(a, &session, &queue, &rx));
    EXPECT_EQ(0x0102030405060708ull, session);
    EXPECT_EQ(99u, queue);
    EXPECT_EQ(0x1234, rx);
}

// ---- Distributed MAC and VTEP tables ----

bytes publish_peer() { return build_version_publish({{4096, 3, 4}, {4097, 5, 6}}); }
// A version that differs is asked for (the VXLAN agent's request).
bytes publish_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_swbd_version_publish_pld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(2u, r->swbd_count);
    // Storage for the head of the request and one version, zeroed, in the same way as for the
    // other records with a list at their end.
    std::vector<uint8_t> buf(sizeof(rix_agents_get_swbd_info_req_t) + sizeof(rix_agents_swbd_version_t), 0);
    auto *req = reinterpret_cast<rix_agents_get_swbd_info_req_t *>(buf.data());
    req->msg_type = 1;
    req->rr_token = 0x93;
    req->swbd_count = 1;
    // Of the two versions published, the second is asked for, so publish_check has to find {4097,
    // 5, 6}. Taking the first by mistake would give 4096. The copy has to be made before the
    // published record is freed.
    req->swbd_version[0] = r->swbd_version[1];
    // The bridge-domain and MAC update records have free functions of their own, which are used
    // here in place of heap_release. The object count in exchange covers them too.
    rix_agents_free_swbd_version_plublish_pld(r);
    return built(rix_agents_build_get_swbd_info_req, req);
}
void publish_check(const bytes &a)
{
    swbd_info_req r;
    ASSERT_TRUE(parse_get_swbd_info_req(a, &r));
    EXPECT_EQ(0x93u, r.token);
    ASSERT_EQ(1u, r.versions.size());
    EXPECT_EQ((swbd_version{4097, 5, 6}), r.versions[0]);
}

bytes info_req_peer() { return build_get_swbd_info_req({2, 0x94, {{4098, 7, 8}}}); }
bytes info_req_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_get_swbd_info_req, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->swbd_count);
    EXPECT_EQ(4098u, r->swbd_version[0].swbd);
    // Nothing is changed between parse and build, so this is a plain round trip: the check expects
    // the token 0x94 and the versions exactly as sent.
    bytes out = built(rix_agents_build_get_swbd_info_req, r);
    rix_agents_free_get_swbd_info_req(r);
    return out;
}
void info_req_check(const bytes &a)
{
    swbd_info_req r;
    ASSERT_TRUE(parse_get_swbd_info_req(a, &r));
    EXPECT_EQ(0x94u, r.token);
    ASSERT_EQ(1u, r.versions.size());
    EXPECT_EQ(8u, r.versions[0].vtep_version);
}

bytes stale_peer() { return build_clear_stale(3, 0x95); }
bytes stale_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_swbd_clear_stale_entries_notify_pld, m);
    // Both numbers are the peer's arguments in their order, 3 as the flags and 0x95 as the token.
    // The message has no reply, so these expectations are the whole of the test.
    if (r != nullptr) {
        EXPECT_EQ(3u, r->flags);
        EXPECT_EQ(0x95u, r->rr_token);
    }
    rix_agents_free_swbd_clear_stale_entries_notify_pld(r);
    return {};
}

// Sent by update_peer and used again by update_check as the expected value, so the entry has to be
// the same on each call.
mac_update update()
{
    mac_update u;
    u.msg_type = 1;
    u.token = 0x96;
    u.ck = {1, 12, 4096, 0, 0, MAC_A};
    swbd_macs b;
    b.swbd = 4096;
    b.version = 9;
    // This flag goes with b.macs, as has_ip_list goes with e.vm_ips further down. update_agent
    // expects both lists to arrive as pointers that are not null.
    b.has_list = true;
    mac_entry e;
    e.op = 1;
    e.if_index = 0x1a000001;
    e.mac = MAC_A;
    e.vtep_addr.v4 = 0x0A000001;
    e.has_ip_list = true;
    e.vm_ips = {inet{1, 0xC0A80001, {}}};
    b.macs = {e};
    u.bds = {b};
    return u;
}
bytes update_peer() { return build_mac_update(update()); }
// The module answers a supervisor's update with its own update.
bytes update_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_mac_update, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->swbd_count);
    EXPECT_EQ(1, r->cookie_type);
    rix_agents_mac_list_t *l = r->swbd_mac_list[0].mac_list;
    // The pointer test stands first in the condition, so a missing list fails the expectation
    // instead of being read through. The count is tested before the first entry for the same
    // reason.
    EXPECT_TRUE(l != nullptr && l->mac_count == 1 && l->mac_entry[0].vm_ip_list != nullptr);
    // The peer sent 0x96. A new token shows that the message read by update_check was built from
    // the record after this change and is not the peer's own update.
    r->rr_token = 0x97;
    bytes out = built(rix_agents_build_mac_update, r);
    uint32_t size = 0;
    // This size operation returns a result code and writes the size through the pointer, unlike
    // the one for bridge domains, which returns the size itself. Both have to agree with the
    // length actually built.
    EXPECT_EQ(0u, rix_agents_build_mac_update_get_tlv_sz(r, &size));
    EXPECT_EQ(out.size(), size);
    rix_agents_free_mac_update(r);
    return out;
}
void update_check(const bytes &a)
{
    mac_update u;
    ASSERT_TRUE(parse_mac_update(a, &u));
    EXPECT_EQ(0x97u, u.token);
    ASSERT_EQ(1u, u.bds.size());
    ASSERT_EQ(1u, u.bds[0].macs.size());
    // Compares one whole MAC entry, with its interface, its VTEP address and the list of addresses
    // nested within it.
    EXPECT_EQ(update().bds[0].macs[0], u.bds[0].macs[0]);
}

bytes update_rsp_peer()
{
    mac_update_rsp r;
    r.token = 0x98;
    r.ck = {2, 16, 0, 7, 3, MAC_A};
    // Two results for the same MAC that differ in their status, 0 and 5. The agent looks for 5 in
    // the second, so a parse that repeats the first entry or reverses the list fails.
    r.bds = {{4096, 0, true, {{0, MAC_A}, {5, MAC_A}}}};
    return build_mac_update_rsp(r);
}
bytes update_rsp_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_mac_update_rsp, m);
    if (r != nullptr) {
        EXPECT_EQ(0x98u, r->rr_token);
        EXPECT_EQ(1u, r->swbd_count);
        rix_agents_mac_list_rsp_t *l = r->swbd_mac_list[0].mac_list;
        EXPECT_TRUE(l != nullptr && l->mac_count == 2 && l->mac_entry[1].status == 5);
    }
    rix_agents_free_mac_update_rsp(r);
    return {};
}

bytes vtep_update_peer()
{
    swbd_vteps b;
    b.swbd = 4096;
    b.version = 2;
    b.update_type = 1;
    b.has_list = true;
    vtep v;
    v.ip.v4 = 0x0A000002;
    b.vteps = {v};
    return build_swbd_vtep_update(0x99, {b});
}
bytes vtep_update_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_swbd_vtep_update_req_payld, m);
    if (r == nullptr) return {};
    EXPECT_EQ(1u, r->swbd_count);
    rix_agents_vtep_list_t *l = r->swbd_vtep_list[0].vtep_list;
    // Reads through the list pointer only after testing it, as update_agent does.
    EXPECT_TRUE(l != nullptr && l->vtep_count == 1);
    // Has to come before the free below, since the token is read from the request.
    rix_agents_swbd_vtep_update_rsp_t rsp{r->rr_token, 0};
    rix_agents_free_swbd_vtep_update_req_payld(r);
    return built(rix_agents_build_swbd_vtep_update_rsp_payld, &rsp);
}
void vtep_update_check(const bytes &a)
{
    uint32_t token = 0, status = 1;
    ASSERT_TRUE(parse_two_words(a, 9, 14, &token, &status));
    EXPECT_EQ(0x99u, token);
    EXPECT_EQ(0u, status);
}

// Requests that the peer sends, one exchange for each row. The columns follow PCase: name for the
// failure trace, opcode, peer, agent, check. A new row needs an agent function that frees the
// record it parsed, or the heap count at the end of exchange fails, and a null in the last column
// if the agent is not to answer.
const PCase cases[] = {
    {"0x24439 unknown-unicast flooding", 0x24439, uufb_peer, uufb_agent, uufb_check},
    {"0x24422 aging time", 0x24422, aging_peer, aging_agent, aging_check},
    {"0x24424 MAC flush", 0x24424, flush_peer, flush_agent, flush_check},
    {"0x24412 static MACs", 0x24412, static_peer, static_agent, static_check},
    {"0x24413 static MAC list download", 0x24413, smlist_peer, smlist_agent, smlist_check},
    {"0x24428 MAC table read", 0x24428, get_mac_peer, get_mac_agent, get_mac_check},
    {"0x2441E VLAN states", 0x2441E, cbl_peer, cbl_agent, cbl_check},
    {"0x2440D port-channel membership", 0x2440D, memb_peer, memb_agent, memb_check},
    {"0x24423 port command", 0x24423, port_cmd_peer, port_cmd_agent, port_cmd_check},
    {"0x24410 bridge domains", 0x24410, bd_peer, bd_agent, bd_check},
    {"0x2443A segment bridge domains", 0x2443A, seg_peer, seg_agent, seg_check},
    {"0x24452 VLAN-to-segment mappings", 0x24452, mapping_peer, mapping_agent, mapping_check},
    {"0x45802 VFF configuration", 0x45802, vff_peer, vff_agent, nullptr},
    {"0x2442F LACP interface information", 0x2442F, lacp_eth_peer, lacp_eth_agent, lacp_eth_check},
    {"0x24432 LACP clear counters", 0x24432, lacp_clear_peer, lacp_clear_agent, lacp_clear_check},
    {"0x2442B LACP protocol up", 0x2442B, proto_up_peer, proto_up_agent, proto_up_check},
    {"0x2442C LACP receive enabling", 0x2442C, hw_en_peer, rx_en_agent, rx_en_check},
    {"0x2442D LACP transmit enabling", 0x2442D, hw_en_peer, tx_en_agent, nullptr},
    {"0x2442E channel configuration", 0x2442E, channel_peer, channel_agent, nullptr},
    {"285699 EVB station command", 285699, evb_cmd_peer, evb_cmd_agent, evb_cmd_check},
    {"285698 EVB station parameters", 285698, evb_params_peer, evb_params_agent, evb_params_check},
    {"0x24454 version publication", 0x24454, publish_peer, publish_agent, publish_check},
    {"0x24453 bridge-domain information request", 0x24453, info_req_peer, info_req_agent, info_req_check},
    {"0x24456 stale entries cleared", 0x24456, stale_peer, stale_agent, nullptr},
    {"0x2444D supervisor's MAC update", 0x2444D, update_peer, update_agent, update_check},
    {"0x24450 MAC update reply", 0x24450, update_rsp_peer, update_rsp_agent, nullptr},
    {"0x24451 VTEP update", 0x24451, vtep_update_peer, vtep_update_agent, vtep_update_check},
};


// ---- Replies and notifications the module would send: parsed only ----

// A case of a record of words: the peer's array and the words the agent
// reads back.
template <class T>
void expect_words(uint32_t (*parse)(mts_msg_t *, uint32_t *, T **), mts_msg_t *m,
                  std::initializer_list<std::pair<size_t, uint32_t>> words)
{
    // T cannot be told from the word list but is fixed by the parse operation; WORDS_CASE names it
    // as well, so a row whose parse and record type differ does not compile.
    T *r = parsed(parse, m);
    if (r == nullptr) return;
    for (auto [off, v] : words) {
        uint32_t got;
        // The words are read by byte offset into the record, in the host's byte order; memcpy
        // avoids any demand on alignment. A word that is not listed is not checked, as in the
        // aging reply, which lists just its token at offset 0.
        std::memcpy(&got, reinterpret_cast<const uint8_t *>(r) + off, 4);
        EXPECT_EQ(v, got) << "offset " << off;
    }
    heap_release(r);
}

// Makes a row from an array expression and a list of {offset, value} pairs. The commas within the
// braces split the pairs into separate macro arguments, and __VA_ARGS__ puts them together again.
// ARRAY is one argument, so its commas have to stay inside parentheses. Neither lambda captures
// anything, which lets both become the function pointers of PCase, and the array is built only
// when the case runs.
#define WORDS_CASE(NAME, OPC, PARSE, T, ARRAY, ...)                                                     \
    PCase { NAME, OPC, []() { return ARRAY; },                                                          \
            [](mts_msg_t *m) { expect_words<T>(PARSE, m, {__VA_ARGS__}); return bytes{}; }, nullptr }

bytes link_status_peer()
{
    tlv_writer e;
    e.u32(2, 0x1a000007).u32(65, 10000).u8(66, 1).u8(68, 1).u32(14, 0).u32(67, 9);
    // The count in TLV 57 is written by hand and has to match the number of nested 69 entries,
    // here one.
    return tlv_writer().u32(57, 1).nested(69, e).finish();
}
bytes link_status_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_link_status_payld, m);
    if (r != nullptr) {
        EXPECT_EQ(1u, r->num_entries);
        EXPECT_EQ(0x1a000007u, r->entries[0].if_index);
        EXPECT_EQ(10000u, r->entries[0].speed);
        EXPECT_EQ(1, r->entries[0].link_state);
        EXPECT_EQ(9u, r->entries[0].value_67);
    }
    heap_release(r);
    return {};
}

bytes proto_up_rsp_peer()
{
    // The rest of the 128 bytes is zero, which supplies the terminator that the agent's text
    // comparison needs.
    uint8_t lag[128] = {'l', 'a', 'g', '-', '2'};
    return tlv_writer().u32(98, 0).u32(92, 0x1a000001).u32(93, 561).raw(99, lag, 128).u32(100, 1).u32(94, 6).finish();
}
bytes proto_up_rsp_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_lacp_proto_up_rsp, m);
    if (r != nullptr) {
        EXPECT_EQ(561u, r->oper_pc_index);
        EXPECT_EQ(std::string("lag-2"), reinterpret_cast<const char *>(r->lag_id));
        EXPECT_EQ(6u, r->flags);
    }
    heap_release(r);
    return {};
}

bytes static_rsp_peer()
{
    // The entry travels as its own array.
    tlv_writer full;
    full.u32(51, 0).u32(9, 0x62).u32(52, 1);
    bytes entry = l2_entry_array(entry_a());
    tlv_writer r2;
    // The entry is already a finished array with its own count, so it goes in with raw, while
    // nested takes a writer. The result is an array in TLV 50 within an array in TLV 53.
    r2.u32(14, 2).raw(50, entry.data(), entry.size());
    full.nested(53, r2);
    return full.finish();
}
bytes static_rsp_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_static_mac_rsp_payld, m);
    if (r != nullptr) {
        EXPECT_EQ(0x62u, r->rr_token);
        EXPECT_EQ(1u, r->num_entries);
        EXPECT_EQ(2u, r->entries[0].status);
        EXPECT_EQ(10, r->entries[0].entry.vlan);
        EXPECT_EQ(0x1a000001u, r->entries[0].entry.if_index);
    }
    heap_release(r);
    return {};
}

bytes vtep_info_peer()
{
    inet ip;
    ip.v4 = 0x0A000009;
    // Only v4 was set on the address, and the agent still expects the family 1 in the parsed
    // record. The address is an array of its own, added with raw for the same reason as the MAC
    // entry above.
    bytes addr = inet_array(ip, 16);
    tlv_writer v;
    v.u32(169, 1).u32(170, 2).raw(171, addr.data(), addr.size());
    tlv_writer info;
    info.u32(2, 0x1a000008).nested(173, v);
    return tlv_writer().u32(174, 1).nested(175, info).finish();
}
bytes vtep_info_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_vtep_info_update_payld, m);
    if (r != nullptr) {
        EXPECT_EQ(1u, r->num_vteps);
        EXPECT_EQ(0x1a000008u, r->vteps[0].if_index);
        EXPECT_EQ(2u, r->vteps[0].vtep.notif_type);
        EXPECT_EQ(1u, r->vteps[0].vtep.ip.af);
    }
    heap_release(r);
    return {};
}

bytes ha_node_peer()
{
    uint8_t v210[48] = {1, 2, 3}, v216[20] = {9};
    // byte_list writes 48 separate TLVs of type 210 with one byte each, while 216 holds its 20
    // bytes in a single TLV. The array therefore counts 2 + 48 + 6 = 56 TLVs. The agent has to
    // gather the repeated ones in order: the third becomes value_210[2], which is 3.
    return tlv_writer().u32(208, 1).u32(209, 2).byte_list(210, v210, 48).u16(211, 3).u16(212, 4).u8(213, 5)
        .u32(214, 6).u32(215, 7).raw(216, v216, 20).finish();
}
bytes ha_node_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_hamgr_node_info_conf_rsp_payld, m);
    if (r != nullptr) {
        EXPECT_EQ(2u, r->value_209);
        EXPECT_EQ(3, r->value_210[2]);
        EXPECT_EQ(5, r->value_213);
        EXPECT_EQ(7u, r->value_215);
        EXPECT_EQ(9, r->value_216[0]);
    }
    heap_release(r);
    return {};
}

bytes profile_peer()
{
    uint8_t name[64] = {'p', 'p', '1'};
    // The name takes 64 one-byte TLVs, three letters and then zeros, so the array has 65 in all.
    // The zeros matter, as the agent compares value_274 as terminated text.
    return tlv_writer().u32(273, 5).byte_list(274, name, 64).finish();
}
bytes profile_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_sm_update_pp_conf_rsp_payld, m);
    if (r != nullptr) {
        EXPECT_EQ(5u, r->value_273);
        EXPECT_EQ(std::string("pp1"), reinterpret_cast<const char *>(r->value_274));
    }
    heap_release(r);
    return {};
}


bytes vsi_peer()
{
    // The numbers mostly rise with the TLV types, so a wrong value points at the field it was
    // taken from: vsi_state is 3 from type 292, and rsp_len is 10 from type 299, the last one.
    return tlv_writer().u32(287, 50).u32(288, 5001).raw(289, MAC_A.data(), 6).u32(290, 1).u8(291, 2).u8(292, 3)
        .u32(293, 4).u32(294, 5).u32(295, 6).u32(296, 7).u32(297, 8).u32(298, 9).u32(299, 10).finish();
}
bytes vsi_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_evb_stn_vsi_info_data, m);
    if (r != nullptr) {
        EXPECT_EQ(5001u, r->segment);
        EXPECT_EQ(3, r->vsi_state);
        EXPECT_EQ(10u, r->rsp_len);
        EXPECT_EQ(0, std::memcmp(MAC_A.data(), r->mac, 6));
    }
    heap_release(r);
    return {};
}

bytes ecp_peer()
{
    // Type 318 stands between 304 and 305, out of numerical order, and carries the 5 that the
    // agent expects as tx_queue. The widths vary from one to eight bytes, and the small values
    // differ, so a field read from a neighbour's TLV gives a number that does not fit.
    return tlv_writer().u64(300, 0x1122334455667788ull).u8(301, 1).u8(302, 2).u64(303, 3).u64(304, 4).u64(318, 5)
        .u64(305, 6).u32(306, 7).u8(307, 8).u8(308, 9).u32(309, 10).u32(310, 11).u32(311, 12).u16(312, 13)
        .u32(313, 14).u8(314, 15).u16(315, 16).u16(316, 17).u16(317, 18).finish();
}
bytes ecp_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_evb_stn_ecp_sess_data, m);
    if (r != nullptr) {
        EXPECT_EQ(0x1122334455667788ull, r->session_id);
        EXPECT_EQ(5u, r->tx_queue);
        EXPECT_EQ(13, r->value_312);
        EXPECT_EQ(16, r->rx_seq);
        EXPECT_EQ(18, r->value_317);
    }
    heap_release(r);
    return {};
}

bytes pnic_peer()
{
    // Fixed-size fields filled up with zeros, so the texts end properly for the comparisons in
    // pnic_agent. The sizes given to raw below have to match these arrays.
    uint8_t name[32] = {'v', 'm', 'n', 'i', 'c', '0'}, drv[16] = {'i', 'x', 'g', 'b', 'e'}, v32[32] = {}, v16[16] = {},
            desc[64] = {'u', 'p', 'l', 'i', 'n', 'k'};
    tlv_writer p;
    p.u32(3, 0x1a000011).raw(4, name, 32).raw(5, MAC_A.data(), 6).raw(6, drv, 16).raw(7, v32, 32).raw(8, v16, 16)
        .raw(9, desc, 64);
    return tlv_writer().u8(1, 1).nested(2, p).finish();
}
bytes pnic_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_hulvey_modv_pnic_info, m);
    if (r != nullptr) {
        EXPECT_EQ(1, r->num_pnics);
        EXPECT_EQ(0x1a000011u, r->pnics[0].if_index);
        EXPECT_EQ(std::string("vmnic0"), reinterpret_cast<const char *>(r->pnics[0].name));
        EXPECT_EQ(std::string("uplink"), reinterpret_cast<const char *>(r->pnics[0].description));
    }
    heap_release(r);
    return {};
}

bytes get_mac_rsp_peer()
{
    uint8_t cookie[11] = {1};
    bytes e = l2_entry_array(entry_a());
    // The list count (TLV 52) is 1 and goes with the single entry in TLV 44. This is the filled
    // counterpart of the empty list that get_mac_agent answers with.
    return tlv_writer().u32(80, 0).raw(67, cookie, 11).u32(82, 1).u32(52, 1).u32(9, 0x6b).u32(154, 4096).u16(3, 10)
        .raw(44, e.data(), e.size()).finish();
}
bytes get_mac_rsp_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_get_mac_rsp_msg_payld, m);
    if (r != nullptr) {
        EXPECT_EQ(0x6bu, r->rr_token);
        EXPECT_EQ(1u, r->num_entries);
        EXPECT_EQ(0x1a000001u, r->entries[0].if_index);
    }
    heap_release(r);
    return {};
}

// A port with three words and no actor or partner part. eth_info_peer and channels_peer both use
// it, the second one level deeper.
tlv_writer lacp_port_array(uint32_t if_index, uint32_t channel)
{
    tlv_writer p;
    p.u32(77, if_index).u32(103, channel).u32(94, 1);
    return p;
}
bytes eth_info_peer()
{
    // One TLV 135 for each port, repeated under the same type, with the count 2 ahead of them. The
    // agent reads ports[1], so the second must neither replace the first nor change places with
    // it.
    return tlv_writer().u32(140, 0x6c).u32(57, 2).nested(135, lacp_port_array(0x1a000001, 561))
        .nested(135, lacp_port_array(0x1a000002, 561)).finish();
}
bytes eth_info_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_get_lacp_eth_info_rsp, m);
    if (r != nullptr) {
        EXPECT_EQ(2u, r->num_ports);
        EXPECT_EQ(0x1a000002u, r->ports[1].if_index);
        EXPECT_EQ(561u, r->ports[1].channel);
    }
    heap_release(r);
    return {};
}

bytes channels_peer()
{
    tlv_writer head, ch;
    head.u32(140, 0x6d).u32(51, 0).u32(57, 1);
    // The two ports sit inside the channel's own array, and the 2 in TLV 137 is their number. The
    // head and the channel are separate arrays beside each other at the top level.
    ch.u32(136, 562).u32(137, 2).nested(135, lacp_port_array(0x1a000003, 562)).nested(135, lacp_port_array(0x1a000004, 562));
    return tlv_writer().nested(138, head).nested(139, ch).finish();
}
bytes channels_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_get_lacp_channel_info_rsp, m);
    if (r != nullptr) {
        EXPECT_EQ(0x6du, r->data.rr_token);
        EXPECT_EQ(1u, r->data.num_channels);
        rix_agents_chann_lacp_info_t ch;
        // Copies the fixed part of the first channel out of the entries area, so the fields can be
        // read from a properly aligned object. The members are not looked at, only their number.
        std::memcpy(&ch, r->entries, sizeof ch);
        EXPECT_EQ(562u, ch.channel);
        EXPECT_EQ(2u, ch.num_members);
    }
    heap_release(r);
    return {};
}

bytes fabv_peer()
{
    uint8_t name[32] = {'v', 'm', 'n', 'i', 'c', '1'};
    tlv_writer head, pc, pch, sg, intf;
    head.u32(1, 0).u8(2, 1);
    // Filled from the inside out, since nested copies an array as it stands: intf has to be
    // complete before sg takes it, sg before pc, and pc before the outer array. Reversing two of
    // these steps would send an empty inner array.
    intf.u32(4, 0x1a000021).raw(5, name, 32);
    sg.u32(8, 7).u8(9, 1).u8(10, 0).nested(11, intf);
    pch.u32(4, 0x16000001).u8(6, 1);
    pc.nested(12, pch).nested(7, sg);
    return tlv_writer().nested(13, head).nested(3, pc).finish();
}
bytes fabv_agent(mts_msg_t *m)
{
    auto *r = parsed(rix_agents_parse_hulvey_fabv_pcinfo, m);
    if (r != nullptr) {
        EXPECT_EQ(1, r->data.num_pcs);
        rix_agents_hulvey_fabv_pc_pinning_info_data_t pc;
        // Reads the fixed part of the first port channel, as channels_agent does for its channel.
        // pc_if_index comes from pch (TLV 12) and num_sgids from its TLV 6.
        std::memcpy(&pc, r->entries, sizeof pc);
        EXPECT_EQ(0x16000001u, pc.pc_if_index);
        EXPECT_EQ(1, pc.num_sgids);
    }
    heap_release(r);
    return {};
}

// Here the peer sends what would otherwise be the agent's own replies, to put their parse
// operations to the test, so no row has a check and an answer counts as a failure. The TLV order
// on the wire and the word order in the record can differ: the private-VLAN reply sends type 9
// (0x67) before type 14 (4), but 4 is expected at offset 0 and 0x67 at offset 4.
const PCase reply_cases[] = {
    WORDS_CASE("0x24439 unknown-unicast reply", 0x24439, rix_agents_parse_uufb_rsp_msg_payld, rix_agents_uufb_rsp_msg_t,
               tlv_writer().u32(9, 0x61).u32(51, 2).finish(), {0, 0x61}, {4, 2}),
    WORDS_CASE("0x24424 MAC flush reply", 0x24424, rix_agents_parse_flush_mac_rsp_msg_payld,
               rix_agents_flush_mac_rsp_msg_t, tlv_writer().u32(9, 0x63).u32(51, 1).finish(), {0, 0x63}, {4, 1}),
    WORDS_CASE("0x24422 aging reply", 0x24422, rix_agents_parse_aging_rsp_msg_payld, rix_agents_aging_rsp_msg_t,
               tlv_writer().u32(9, 0x64).u32(51, 0).u32(52, 0).finish(), {0, 0x64}),
    WORDS_CASE("0x24413 static MAC list reply", 0x24413, rix_agents_parse_smlist_cfg_dnld_rsp_payld,
               rix_agents_smlist_cfg_dnld_rsp_msg_t, tlv_writer().u32(14, 3).u32(9, 0x65).finish(), {0, 3}, {4, 0x65}),
    WORDS_CASE("0x2440B VLAN state reply", 0x2440B, rix_agents_parse_set_cbl_rsp_payld, rix_agents_set_cbl_rsp_payld_t,
               tlv_writer().u32(14, 0).u32(9, 0x66).finish(), {4, 0x66}),
    WORDS_CASE("0x24417 private-VLAN reply", 0x24417, rix_agents_parse_pvlan_assoc_rsp_payld,
               rix_agents_pvlan_assoc_rsp_payld_t, tlv_writer().u32(9, 0x67).u32(14, 4).finish(), {0, 4}, {4, 0x67}),
    WORDS_CASE("0x2440E snooping reply", 0x2440E, rix_agents_parse_snoop_rsp_payld, rix_agents_snoop_rsp_payld_t,
               tlv_writer().u32(9, 0x68).u32(14, 5).finish(), {0, 5}, {4, 0x68}),
    WORDS_CASE("0x2442A LACP state change", 0x2442A, rix_agents_parse_lacp_state_change, rix_agents_lacp_state_change_t,
               tlv_writer().u32(92, 0x1a000003).u32(93, 563).u32(94, 0x3d).finish(), {0, 0x1a000003}, {4, 563},
               {8, 0x3d}),
    WORDS_CASE("0x2442C LACP receive reply", 0x2442C, rix_agents_parse_lacp_rx_hw_en_rsp, rix_agents_lacp_rx_hw_en_rsp_t,
               tlv_writer().u32(98, 1).u32(92, 0x1a000004).finish(), {0, 1}, {4, 0x1a000004}),
    WORDS_CASE("0x24432 LACP clear-counters reply", 0x24432, rix_agents_parse_lacp_clear_counters_rsp,
               rix_agents_lacp_clear_counters_rsp_t, tlv_writer().u32(140, 0x6e).u32(51, 2).finish(), {0, 0x6e},
               {4, 2}),
    WORDS_CASE("0x24437 LACP information reply", 0x24437, rix_agents_parse_lacp_get_info_rsp,
               rix_agents_lacp_get_info_rsp_t, tlv_writer().u32(142, 6).finish(), {0, 6}),
    WORDS_CASE("0x24448 VTEP report acknowledgement", 0x24448, rix_agents_parse_vtep_info_update_rsp_payld,
               rix_agents_vtep_info_update_rsp_t, tlv_writer().u32(14, 7).finish(), {0, 7}),
    WORDS_CASE("0x24449 VTEP distribution reply", 0x24449, rix_agents_parse_swbd_vtep_update_rsp_payld,
               rix_agents_swbd_vtep_update_rsp_t, tlv_writer().u32(9, 0x69).u32(14, 8).finish(), {0, 0x69}, {4, 8}),
    WORDS_CASE("0x24459 boot variable reply", 0x24459, rix_agents_parse_set_bootvars_rsp_payld,
               rix_agents_set_bootvars_rsp_t, tlv_writer().u32(14, 9).finish(), {0, 9}),
    WORDS_CASE("0x24458 node state update", 0x24458, rix_agents_parse_hamgr_node_update_payld,
               rix_agents_hamgr_node_update_payld_t, tlv_writer().u32(217, 1).u32(218, 2).u32(219, 3).finish(),
               {0, 1}, {4, 2}, {8, 3}),
    WORDS_CASE("node configuration status", 0x2445A, rix_agents_parse_hamgr_conf_status_payld,
               rix_agents_hamgr_conf_status_payld_t, tlv_writer().u32(14, 10).u32(9, 0x6a).finish(), {0, 10},
               {4, 0x6a}),
    {"0x24416 link state", 0x24416, link_status_peer, link_status_agent, nullptr},
    {"0x2442B LACP protocol-up reply", 0x2442B, proto_up_rsp_peer, proto_up_rsp_agent, nullptr},
    {"0x24412 static MAC reply", 0x24412, static_rsp_peer, static_rsp_agent, nullptr},
    {"0x2444A VTEP report", 0x2444A, vtep_info_peer, vtep_info_agent, nullptr},
    {"0x24457 node information", 0x24457, ha_node_peer, ha_node_agent, nullptr},
    {"0x2445C port-profile update reply", 0x2445C, profile_peer, profile_agent, nullptr},
    {"285700 EVB station VSI", 285700, vsi_peer, vsi_agent, nullptr},
    {"285701 EVB station ECP session", 285701, ecp_peer, ecp_agent, nullptr},
    {"0x39002 module view", 0x39002, pnic_peer, pnic_agent, nullptr},
    {"0x39001 fabric view", 0x39001, fabv_peer, fabv_agent, nullptr},
    {"0x24428 MAC table read reply", 0x24428, get_mac_rsp_peer, get_mac_rsp_agent, nullptr},
    {"0x2442F LACP interface information reply", 0x2442F, eth_info_peer, eth_info_agent, nullptr},
    {"0x24430 LACP channel information reply", 0x24430, channels_peer, channels_agent, nullptr},
};

class FamilyParseLink : public Fixture {
protected:
    // Runs one row from installing the handler to removing it. The expectations in between are
    // non-fatal so that the last step is reached even when the exchange goes wrong; a fatal one
    // would return early and leave the handler installed.
    void exchange(const PCase &c, uint32_t token)
    {
        current_case = &c;
        handled_count = 0;
        reply_rc = 0;
        // Clears what earlier rows left, so from_agent below cannot find an old message.
        peer_->messages.clear();
        ASSERT_EQ(kr_install_agent_handler(c.opcode, agent_handler), 0);
        // Taken after the handler is installed and compared before it is removed, so the
        // difference covers the message and its reply alone. A record that an agent function
        // forgets to free raises the later count by at least one.
        const uint32_t heap_objects = kr_agent_heap->objects;
        peer_->send_msg(agent_env::agent_mac, AGENT_NODE, KR_AGENT_SAP, PEER_SAP, c.opcode, c.peer(), token);
        run();
        EXPECT_EQ(1, handled_count);
        // The reply is looked up under the request's own opcode; the token below tells that it
        // answers this request.
        const sup_link::peer::message *m = from_agent(c.opcode);
        if (c.check == nullptr) {
            EXPECT_EQ(nullptr, m) << "no answer to this message";
        } else {
            EXPECT_GT(reply_rc, 0);
            EXPECT_NE(nullptr, m);
            // A missing reply has already failed the line above; this test just keeps the null
            // pointer from being read.
            if (m != nullptr) {
                // A response carries the request's token with the top bit set, so 0x100 comes back
                // as 0x80000100. This is the token of the message header, separate from the one
                // inside the payload, such as 0x51, which the check functions compare.
                EXPECT_EQ(token | 0x80000000u, m->h.rr_token);
                EXPECT_EQ(PEER_SAP, m->h.dst_sap);
                c.check(m->payload);
            }
        }
        EXPECT_EQ(heap_objects, kr_agent_heap->objects) << "every parsed record freed";
        EXPECT_EQ(0u, peer_->bad()) << "the peer refused a frame";
        EXPECT_EQ(kr_uninstall_agent_handler(c.opcode), 0);
    }
};

TEST_F(FamilyParseLink, EveryMessageParsedOnArrivalAndAnsweredByItsBuild)
{
    uint32_t token = 0x100;
    for (const PCase &c : cases) {
        // Adds the row's name to failures reported during this pass; without it they would show
        // only the shared lines in exchange.
        SCOPED_TRACE(c.name);
        // The token goes up with each row, so a late reply to an earlier row would not match the
        // one expected now.
        exchange(c, token++);
    }
}

TEST_F(FamilyParseLink, RepliesAndNotificationsParsedOnArrival)
{
    // Starts at 0x200, apart from the 0x100 of the test above, so a token seen in a failure also
    // tells which table it came from.
    uint32_t token = 0x200;
    for (const PCase &c : reply_cases) {
        SCOPED_TRACE(c.name);
        exchange(c, token++);
    }
}

}   // namespace
