// The supervisor peer's messages of the port, LACP, IGMP, SPAN, hulvey and
// EVB agents, the five whose entries differ in size included: builders of
// what a supervisor sends and parsers of what the module sends, written from
// the byte layouts (TLV numbers and orders by hand, not from the module's
// tables). Transport-free: bytes in, bytes out. Parsers return false for a
// malformed array or a missing field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sup_tlv.h"

namespace sup_peer {

// ---- Port commands (148501, 148515; the reply echoes with statuses) ----
struct port_cmd {
    uint32_t code = 0, status = 0;
    uint32_t word = 0;                 // codes without a member record; code 19: the aging time
    // Code 24: 31 sub-group bytes. Code 19 (148515): the VLAN set (516 bytes,
    // port_cmd_vlans) whose secure entries the new aging time refreshes.
    std::vector<uint8_t> backup;
};
struct port_cmd_intf {
    uint32_t if_index = 0, status = 0;
    std::vector<port_cmd> cmds;
};
struct port_cmd_msg {
    uint32_t status = 0;
    std::vector<port_cmd_intf> intfs;
};
bytes build_port_cmd(const port_cmd_msg &m);
// Port security's aging time (148515's code 19) for the VLANs 'vlans'; and the VLANs of such a command.
port_cmd psec_aging_time_cmd(uint32_t seconds, const std::vector<uint16_t> &vlans);
std::vector<uint16_t> port_cmd_vlans(const port_cmd &c);
bool parse_port_cmd(const bytes &a, port_cmd_msg *out);

// ---- Per-port VLAN states (148491, 148510) and their reply ----
struct cbl_solo {
    uint32_t if_index = 0;
    uint16_t vlan = 0;
    uint8_t state = 0;
};
struct cbl_list {
    uint32_t if_index = 0;
    std::vector<uint16_t> enable, disable;   // VLAN numbers
};
bytes build_cbl_req(uint32_t cbl, const std::vector<cbl_solo> &solo, const std::vector<cbl_list> &list);
bool parse_cbl_req(const bytes &a, uint32_t *cbl, std::vector<cbl_solo> *solo, std::vector<cbl_list> *list);
bool parse_status_token(const bytes &a, uint32_t *status, uint32_t *token);   // 148491 reply

// ---- Port-channel membership (148493) and its echo ----
struct pc_member {
    uint32_t if_index = 0, subgroup = 0, status = 0;
};
bytes build_pc_memb(uint8_t oper, uint32_t token, const std::vector<pc_member> &m);
bool parse_pc_memb(const bytes &a, uint8_t *oper, uint32_t *token, std::vector<pc_member> *m);

// ---- Link state (148502) ----
struct link_state {
    uint32_t if_index = 0, speed = 0, status = 0, value_67 = 0;
    uint8_t duplex = 0, state = 0;
    std::vector<uint16_t> order;   // the entry's TLV types as they came
};
bool parse_link_status(const bytes &a, std::vector<link_state> *out);

// ---- IGMP snooping (148494, 148495) ----
struct snoop_vlan {
    uint8_t enabled = 0;
    uint16_t vlan = 0;
};
struct snoop_group {
    uint32_t bd = 0, group = 0;
    uint16_t vlan = 0;
    std::vector<uint32_t> members;
};
bytes build_snoop_config(uint32_t token, const std::vector<snoop_vlan> &v);
bytes build_snoop_groups(uint32_t token, const std::vector<snoop_group> &g);

// ---- LACP ----
bytes build_lacp_proto_up(uint32_t if_index, uint32_t pc, uint32_t compat, uint32_t prio, uint32_t mode);   // 148523
bytes build_lacp_hw_en(uint32_t if_index, uint32_t pc);          // 148524, 148525
bytes build_channel_config(const uint32_t v[9]);                  // 148526
bytes build_lacp_info_req(uint32_t token, uint8_t if_type, const std::vector<uint32_t> &ifs);   // 148527/8/30
bool parse_lacp_state_change(const bytes &a, uint32_t *if_index, uint32_t *pc, uint32_t *flags);   // 148522
struct lacp_port {
    uint32_t if_index = 0, channel = 0, flags = 0;
    uint64_t pdus_sent = 0;
    std::string lag_id;
    uint8_t actor_mac[6] = {}, actor_state = 0;   // the eight flags as bits
    uint8_t partner_mac[6] = {}, partner_state = 0;
    std::string aggregated_at;                    // TLV 132, up to its NUL
    uint64_t aggregated_for = 0;                  // TLV 141
};
struct lacp_channel {
    uint32_t channel = 0;
    std::vector<lacp_port> members;
};
bool parse_lacp_eth_info(const bytes &a, uint32_t *token, std::vector<lacp_port> *out);   // 148527 reply
bool parse_lacp_channels(const bytes &a, uint32_t *token, uint32_t *result, std::vector<lacp_channel> *out);

// ---- SPAN ----
bytes build_span_ssn(uint32_t action, uint32_t ssn, uint32_t ltl);                       // 34832
bytes build_span_filter(uint32_t action, uint32_t ssn, uint32_t dir, const std::vector<uint16_t> &vlans);   // 34833
bytes build_span_if(uint32_t action, uint32_t mode, uint32_t dir, uint32_t ssn, const std::vector<uint32_t> &ifs);   // 34834
bool parse_span_if_resp(const bytes &a, uint32_t *result, uint32_t *count, std::vector<uint32_t> *results);
// The same reply with each item's interface index beside its error word.
struct span_if_item {
    uint32_t if_index = 0, error = 0;
    bool operator==(const span_if_item &) const = default;
};
bool parse_span_if_items(const bytes &a, uint32_t *result, std::vector<span_if_item> *items);

// ---- Hulvey ----
bytes build_hulvey_modv_req(uint32_t word);                       // 233474
bytes build_hulvey_fabv_req(uint32_t word, uint32_t resume);      // 233473
struct fabv_sgid {
    uint32_t sgid = 0;
    uint8_t a = 0, b = 0;
    std::vector<std::pair<uint32_t, std::string>> intfs;
};
struct fabv_pc {
    uint32_t if_index = 0;
    std::vector<fabv_sgid> sgids;
};
bool parse_fabric_view(const bytes &a, std::vector<fabv_pc> *out);

// ---- EVB station ----
bytes build_evb_cmd(uint32_t cmd, uint32_t if_index, uint8_t slot);   // 285699
bytes build_evb_params(const uint8_t p[4], const uint8_t mac[6]);     // 285698
// 285697: no TLVs, the bare 32-bit status word in network order (0 off, else on).
bytes build_evb_status(uint32_t status);
// The reply to command 0: a port's VSI (TLVs 287 to 299, in the record's order).
struct evb_vsi_info {
    uint32_t ltl = 0, segment = 0;
    uint8_t mac[6] = {};
    uint32_t ipv4 = 0;
    uint8_t vdp_state = 0, vsi_state = 0;
    uint32_t rwd_expiries = 0, since_cmd = 0, since_rsp = 0, cmd_type = 0, cmd_len = 0, rsp_type = 0, rsp_len = 0;
};
bool parse_evb_vsi(const bytes &a, evb_vsi_info *out);
// The reply to command 1: the ECP session (TLVs 300 to 318; 318, the queue, sits after 304).
struct evb_ecp_sess {
    uint64_t session = 0;
    uint8_t ack_timeout = 0, max_retries = 0;
    uint64_t tx_frames = 0, tx_errors = 0, tx_queue = 0, rx_frames = 0;
    uint32_t enabled = 0;             // 306
    uint8_t rx_state = 0, tx_state = 0;   // 307, 308
    uint32_t ack_timer_expired = 0, ack_received = 0, req_received = 0;   // 309 to 311
    uint16_t last_rx_seq = 0;         // 312
    uint32_t reserved = 0;            // 313
    uint8_t retries = 0;              // 314
    uint16_t rx_seq = 0, tx_seq = 0, seq_step = 0;   // 315 to 317
};
bool parse_evb_ecp(const bytes &a, evb_ecp_sess *out);

// ---- Replies of one or a few words, and the remaining requests ----
struct lacp_proto_up_rsp {
    uint32_t result = 0, if_index = 0, pc = 0, proto = 0, flags = 0;
    std::string lag_id;
};
bool parse_lacp_proto_up_rsp(const bytes &a, lacp_proto_up_rsp *out);                    // 148523 reply
bool parse_two_words(const bytes &a, uint16_t t1, uint16_t t2, uint32_t *v1, uint32_t *v2);   // 148524, 148530, snoop replies
bool parse_span_result(const bytes &a, uint32_t *result);                                // 34826/32/33 reply
struct pnic {
    uint32_t if_index = 0;
    std::string name, driver, version, firmware, description;
};
bool parse_modv_pnics(const bytes &a, std::vector<pnic> *out);                          // 233474 reply
struct erspan {
    uint32_t action = 0, ssn = 0, dst_ip = 0, ttl = 0, erspan_id = 0, mtu = 0;
    uint32_t ip_prec = 0, dscp = 0, hdr_version = 2;
    uint8_t mac1[6] = {}, mac2[6] = {};
};
bytes build_erspan(const erspan &e);                                                      // 34826
bool parse_evb_vsi(const bytes &a, uint32_t *ltl, uint32_t *segment, uint8_t mac[6], uint8_t *vdp_state);
bool parse_evb_ecp(const bytes &a, uint64_t *session, uint64_t *tx_queue, uint16_t *rx_seq);

// ---- High availability, boot variables (no agent handles them) ----
struct ha_node {
    uint32_t v208 = 0, v209 = 0, v214 = 0, v215 = 0;
    uint8_t v210[48] = {};
    uint16_t v211 = 0, v212 = 0;
    uint8_t v213 = 0;
    uint8_t v216[20] = {};
};
bytes build_ha_node_lp(const ha_node &local, const ha_node &peer);
bool parse_ha_node_lp(const bytes &a, ha_node *local, ha_node *peer);
bytes build_bootvars(const std::string &first, const std::string &second);
bool parse_bootvars(const bytes &a, std::string *first, std::string *second);

}   // namespace sup_peer
