// The supervisor peer's service-node messages, from their byte layouts
// (16-bit TLV headers, numbers big-endian): the requests 0x27801 to 0x2781e
// it sends to the agent and readers of the answers, the ping reports
// (0x27818) and the address changes (0x27806) the module sends to SAP 753.
// Each builder writes its TLVs in the order they travel; each reader takes
// TLVs by type, refuses a number of the wrong width and a count that names
// more elements than arrived.
//
//   s.send_raw(sup_vsn::OPC_VSN_CFG, sup_vsn::build_vsncfg({.indx = 3, .ipaddr = ip, .valid = 1, .l3_mode = 1}));
//   auto a = s.take_answer(sup_vsn::OPC_VSN_CFG | sup_link::RR_RESPONSE);
//   sup_vsn::resp r;  sup_vsn::parse_resp(a->payload, &r);   // r.rc, r.id == 3
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sup_session.h"
#include "sup_tlv.h"

namespace sup_vsn {

using bytes = sup_peer::bytes;
using mac6 = std::array<uint8_t, 6>;

constexpr uint32_t kSap = 753;   // the supervisor's service-node SAP
constexpr uint32_t OPC_GLOBAL_CFG = 0x27801, OPC_VSN_CFG = 0x27802, OPC_VSN_BIND = 0x27803, OPC_DEBUG = 0x27804,
                   OPC_IPDB_INFO = 0x27806, OPC_VSN_INFO = 0x27814, OPC_VSN_STATS = 0x27815, OPC_ORG = 0x27816,
                   OPC_VSN_CONN = 0x27817, OPC_PING = 0x27818, OPC_SVCPATH_CFG = 0x2781b, OPC_VSVC_INFO = 0x2781d,
                   OPC_VSVC_CONN = 0x2781e;

// ---- Requests ------------------------------------------------------------------------------------

// 0x27801: {144 sw_bd}.
bytes build_globalcfg(uint32_t sw_bd);

struct vsn_cfg {
    uint16_t indx = 0, vlan = 0;
    uint32_t sw_bd = 0, ipaddr = 0;
    uint8_t fail_mode = 0, valid = 0, tcp_stchk = 0, l3_frag_chk = 0, type = 0, l3_mode = 0;
    uint16_t l3_port = 0;
    uint8_t bypass_pellamtraffic = 0;
};
// 0x27802: 0, 2, 144, 3, 40, 1, 168, 169, 82, 104, 105, 166.
bytes build_vsncfg(const vsn_cfg &c);

struct svc {
    uint8_t is_cluster = 0;
    uint16_t vsn_indx = 0;
    uint32_t prof_type = 0, prof_id = 0;
    bool operator==(const svc &) const = default;
};
struct svcpath_cfg {
    uint16_t indx = 0;
    uint8_t valid = 0, update_ver = 0;
    uint32_t pp_id = 0;
    uint8_t is_vsn = 0, pellam = 0;
    std::vector<svc> services;
    // The count sent; by default the number of services.
    std::optional<uint8_t> count;
};
// 0x2781b: 91, 130, 156, 129, 131, 125 (the count), 167, then a TLV 117 per
// service {132, 91, 108, 110}.
bytes build_svcpath(const svcpath_cfg &c);

struct vsn_bind {
    uint16_t vsn = 0, value_91 = 0;
    uint8_t ctrl = 0;   // 1 bind, 0 unbind
    uint16_t qbcpath_indx = 0;
    uint32_t veth = 0;
    uint16_t value_43 = 0, value_107 = 0;
};
// 0x27803: 0, 91, 6, 133, 4, 43, 107.
bytes build_vsnbind(const vsn_bind &b);
// 0x27816: {4 veth, 55 valid}.
bytes build_org(uint32_t veth, uint8_t valid);
// 0x27814: {44 selector}.
bytes build_vsn_info_req(uint32_t selector = 0);
// 0x27815: {51 clear, 56 flow_table, 0 indx}.
bytes build_vsn_stats_req(uint8_t clear, uint8_t flow_table, uint16_t indx);
// 0x27817 (by node indx) and 0x2781e (by path qbcpath_indx): {64 cursor, 0, 91, 65 no_of_conns}.
bytes build_conn_req(uint64_t cursor, uint16_t indx, uint16_t qbcpath_indx, uint16_t no_of_conns);
// 0x2781d: four flags 150, 92, 152, 153, then {47 count, a TLV 0 per node
// index}, {154 count, a TLV 133 per path index}.
bytes build_vsvc_info_req(const std::vector<uint16_t> &nodes = {}, const std::vector<uint16_t> &paths = {});

struct ping_node {
    uint16_t vlan = 0;
    uint32_t ipaddr = 0, sw_bd = 0;
    bool operator==(const ping_node &) const = default;
};
struct ping_cmd {
    uint16_t cmd_id = 0, seq_start = 0;
    uint8_t timeout = 1, ping_tag = 0;
    uint32_t ping_value = 0, no_of_seq = 1;
    std::vector<ping_node> nodes;
};
// 0x27818: 67, 88, 89, 84, 80, 90, 47 (the node count), a TLV 92 per node {2, 3, 144}.
bytes build_ping(const ping_cmd &c);

// ---- What the module sends -------------------------------------------------------------------------

// The answer to 0x27801, 0x27802, 0x27816 and 0x2781b: {10 rc, 11 slot, 12 id, 13 extra}.
struct resp {
    uint32_t rc = 0;
    uint16_t slot = 0;
    uint32_t id = 0, extra = 0;
    bool operator==(const resp &) const = default;
};
bool parse_resp(const bytes &a, resp *out);

// The answer to 0x27803: {10 rc, 11 slot, 0 vsn, 4 veth, 6 ctrl (u32)}.
struct bind_resp {
    uint32_t rc = 0;
    uint16_t slot = 0, vsn = 0;
    uint32_t veth = 0, ctrl = 0;
    bool operator==(const bind_resp &) const = default;
};
bool parse_bindresp(const bytes &a, bind_resp *out);

struct veth_info {
    uint32_t veth = 0;
    uint8_t prof_type = 0;
    uint16_t prof_id = 0;
    uint8_t org = 0;
    uint32_t value_54 = 0;
    bool operator==(const veth_info &) const = default;
};
struct vsn_info {
    uint16_t indx = 0, vlan = 0;
    uint32_t sw_bd = 0, ipaddr = 0;
    uint8_t fail_mode = 0, valid = 0;
    mac6 mac{};
    uint8_t l3_mode = 0, online = 0;
    std::vector<veth_info> veths;
    bool operator==(const vsn_info &) const = default;
};
struct vsn_info_resp {
    uint8_t sdp_enable = 0;
    std::vector<vsn_info> nodes;
    bool operator==(const vsn_info_resp &) const = default;
};
// The answer to 0x27814: {46, 47 u8 count, a TLV 48 per node}; a node is
// {0, 2, 144, 3, 40, 1, six 45, 104, 106, 49 u16 count, a TLV 50 per port}
// and a port {4, 108 u8, 43 u16, 55, 54}.
bool parse_vsn_info_resp(const bytes &a, vsn_info_resp *out);

struct vsvc_node {
    uint16_t indx = 0;
    uint8_t type = 0, l3_mode = 0;
    uint32_t sw_bd = 0, ipaddr = 0;
    uint8_t fail_mode = 0;
    uint16_t l3_port = 0;
    uint8_t tcp_stchk = 0, online = 0, version = 0;
    mac6 mac{};
    bool operator==(const vsvc_node &) const = default;
};
struct vsvc_path {
    uint16_t indx = 0;
    uint8_t is_vsn = 0;
    uint32_t pp_id = 0;
    std::vector<svc> services;
    bool operator==(const vsvc_path &) const = default;
};
struct vsvc_port {
    uint32_t veth = 0;
    uint16_t qbcpath_indx = 0;
    uint8_t org = 0;
    bool operator==(const vsvc_port &) const = default;
};
struct vsvc_info_resp {
    std::vector<vsvc_node> nodes;
    std::vector<vsvc_path> paths;
    std::vector<vsvc_port> ports;
    bool operator==(const vsvc_info_resp &) const = default;
};
// The answer to 0x2781d: {47 count, a TLV 92 per node, 154 count, a TLV 133
// per path, 155 count, a TLV 153 per port}; counts u16.
bool parse_vsvc_info_resp(const bytes &a, vsvc_info_resp *out);

struct vsn_stats {
    uint16_t indx = 0;
    std::array<uint64_t, 43> pkt{};    // the packet counters, slots 0 to 42
    std::array<uint64_t, 61> flow{};   // the flow counters, slots 0 to 60
    bool operator==(const vsn_stats &) const = default;
};
// The answer to 0x27815: {47 u8 count, a TLV 0 per node {0 indx, 1 {2 the
// packet block: types 4 to 40, 102 to 107; 3 the flow block: types 41 to 101}}}.
// Flow types 62, 63 and 64 fill slots 32, 33 and 31.
bool parse_vsn_stats_resp(const bytes &a, std::vector<vsn_stats> *out);
// The flow-counter slot a flow TLV type fills (41 to 101).
uint32_t flow_slot(uint16_t type);

struct flow {
    uint32_t flow_id = 0, flags = 0;
    uint64_t bytes = 0;
    uint32_t tcp_value_1 = 0, value_81 = 0;
    uint16_t tcp_value_2 = 0;
    bool operator==(const flow &) const = default;
};
struct conn {
    uint32_t conn_id = 0;
    uint8_t proto = 0, kind = 0;
    uint16_t eth_type = 0, value_41 = 0;
    uint32_t segment = 0, ip_1 = 0, ip_2 = 0;
    uint16_t port_1 = 0, port_2 = 0;
    uint32_t ltl_1 = 0, ltl_2 = 0;
    uint8_t action_1 = 0, action_2 = 0, offload_1 = 0, offload_2 = 0;
    std::array<uint8_t, 3> actions_1{}, actions_2{}, offloads_1{}, offloads_2{};
    std::array<flow, 2> flows{};
    uint8_t list_len_1 = 0, list_len_2 = 0;
    bool operator==(const conn &) const = default;
};
struct conns {
    uint64_t cursor = 0;
    std::vector<conn> list;
    bool operator==(const conns &) const = default;
};
// The answer to 0x27817 and 0x2781e: {64 cursor, 65 u32 count, a TLV 66 per
// connection}; a connection {67, 68, 69, 70, 41, 103, 71 to 76, 77, 78, 98,
// 99, three each of 162 to 165, two 79, 143, 157}, a flow {67, 41, 101, 80, 81, 100}.
bool parse_conns(const bytes &a, conns *out);

struct ping_status {
    uint8_t err_flag = 0;
    uint64_t rtt = 0;
    uint32_t err = 0;
    bool operator==(const ping_status &) const = default;
};
struct ping_reply_node {
    ping_node node;
    ping_status status;
    bool operator==(const ping_reply_node &) const = default;
};
struct ping_reply {
    uint16_t cmd_id = 0;
    uint8_t ping_tag = 0;
    uint32_t ping_value = 0, seq_num = 0;
    std::vector<ping_reply_node> nodes;
    bool operator==(const ping_reply &) const = default;
};
// Notification 0x27818: {67, 84, 80, 91, 47 u16 count, a TLV 92 per node
// {2, 3, 144, 93 {94, 95, 96}}}.
bool parse_ping_reply(const bytes &a, ping_reply *out);

struct ipdb_info {
    uint32_t cmd = 0;   // 1 add, 2 delete, 3 change
    uint16_t slot = 0;
    uint32_t ipaddr = 0, ifindex = 0, ifindex_old = 0;
    bool operator==(const ipdb_info &) const = default;
};
// Notification 0x27806: {9, 102, 3, 4, 5}.
bool parse_ipdb_info(const bytes &a, ipdb_info *out);

// The module's notifications of 'opcode' to SAP 753 that 's' received, in
// order, removed from its list.
std::vector<bytes> take_notifications(sup_link::sup_session &s, uint32_t opcode);

}   // namespace sup_vsn
