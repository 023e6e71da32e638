// The supervisor peer's messages of the module-manager, port statistics,
// attach and layer-2 manager families: builders of what a supervisor sends
// and parsers of what the module sends, each written from the message's byte
// layout. Parsers return false for a malformed array or a missing field.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sup_tlv.h"

namespace sup_peer {

// ---- Module manager ----

struct identity {
    std::array<uint8_t, 6> mac{};
    uint32_t role = 0;      // 0 standalone, 1 master, 2 slave
    uint32_t kind = 1;
};

bytes build_heartbeat_req(const identity &sup, uint32_t peer_link, const std::vector<int> &slots,
                          uint64_t request_id);

struct heartbeat_resp {
    uint8_t spare = 0, module_state = 0, reset_request = 0, physical_ports = 0, inband_mac_request = 0;
    uint32_t mgmt_ipv4 = 0, max_vports = 0, slot = 0;   // the last two as values, un-reversed
    std::array<uint8_t, 16> mgmt_ipv6{};
    uint64_t request_id = 0;
};
bool parse_heartbeat_resp(const bytes &a, heartbeat_resp *out);

struct nodeid_req {
    uint8_t uuid_type = 0;
    std::string uuid, host_name, version, release;
    uint32_t card_number = 0, mgmt_ipv4 = 0, max_vports = 0, cpu_sockets = 0;
};
bool parse_nodeid_req(const bytes &a, nodeid_req *out);

bytes build_nodeid_resp(uint32_t slot, const std::string &uuid, const identity &sup);

bytes build_modins_start(uint32_t reload, uint32_t uptime_ms, uint32_t lacp_offload, uint64_t start_time,
                         uint16_t flap_count);

struct beacon_cfg {
    uint32_t flags = 0;
    uint8_t enabled = 0, interval = 0, miss_threshold = 0, split_action = 0;
    bool has_split_action = true;
};
tlv_writer beacon_cfg_array(const beacon_cfg &b);
bool parse_beacon_cfg(const bytes &a, beacon_cfg *out);

bytes build_modins_end(uint32_t timed_out, const beacon_cfg &b);

struct modins_resp {
    uint32_t slot = 0;
    beacon_cfg beacon;
};
bool parse_modins_resp(const bytes &a, modins_resp *out);

// The supervisor's in-band MAC announcement (opcode 9050), what it sends
// when a heartbeat answer carries the in-band MAC request: the MAC, two
// spare bytes, a word the module echoes. The module's answer: status, its
// own in-band MAC, the echoed word at 24 and its host name (256 bytes at 28).
// Host (little-endian) order.
constexpr uint32_t OPC_INBAND_MAC = 9050;
bytes build_inband_mac_notify(const std::array<uint8_t, 6> &mac, uint32_t cookie);

struct inband_mac_rsp {
    uint32_t status = 0, cookie = 0;
    std::array<uint8_t, 6> mac{};
    std::string host_name;
};
bool parse_inband_mac_rsp(const bytes &a, inband_mac_rsp *out);

bytes build_beacon_state_req(uint32_t port_channel);

struct beacon_state {
    uint32_t port_channel = 0, beacon_vlan = 0, state_word = 0;
    std::vector<uint32_t> first_members, subgroup_state, members;   // 32, 32, 512
    std::array<uint32_t, 32> member_counts{};                         // least significant byte first
};
bool parse_beacon_state_resp(const bytes &a, std::vector<beacon_state> *out);

bytes build_remote_cli_req(uint32_t request_type, const std::string &command);

struct remote_cli_rsp {
    uint32_t more = 0, length = 0;
    std::string output;     // up to the first zero byte of the 50000
};
bool parse_remote_cli_rsp(const bytes &a, remote_cli_rsp *out);

// ---- Port statistics ----

// The counters by TLV type (5 to 21).
using counters = std::array<uint64_t, 22>;

bytes build_stats_req(uint8_t operation, uint32_t ifindex);
tlv_writer counters_array(const counters &c);
bool parse_counters(const bytes &a, counters *out);
bool parse_stats_rsp(const bytes &a, uint32_t *ifindex, counters *out);

// ---- Attach family ----

struct attach_info {
    uint32_t attach_cookie = 0, local_ifindex = 0, dvs_port = 0, global_ifindex = 0;
    std::string port_group, switch_uuid, vm_name, vm_uuid;
    std::array<uint8_t, 6> mac{};
    uint8_t attr2 = 0, attr3 = 0, attr4 = 0, vm_uuid_type = 0, port_class = 0, attr27 = 0;
};
bool parse_attach_pending_notify(const bytes &a, std::vector<attach_info> *out);

struct port_ref {
    uint32_t a = 0, b = 0, c = 0;       // the entry's fields in wire order
};
// Detach notice entries: cookie, local index.
bool parse_detach_pending_notify(const bytes &a, std::vector<port_ref> *out);

struct update_info {
    uint32_t local_ifindex = 0, attach_cookie = 0, update_cookie = 0;
    std::string vm_uuid;
    uint8_t vm_uuid_type = 0;
};
bool parse_att_update_notify(const bytes &a, std::vector<update_info> *out);

struct vmotion {
    uint8_t event = 0, attr3 = 0, attr4 = 0;
    uint32_t dvs_port = 0;
    std::string switch_uuid;
    std::vector<uint16_t> order;
};
bool parse_vmotion(const bytes &a, vmotion *out);

bytes build_get_info_req(uint8_t slot, uint8_t limit, uint32_t after);
bool parse_get_info_rsp(const bytes &a, uint8_t *slot, uint8_t *more, std::vector<attach_info> *out);

struct ack_entry {
    uint32_t local_ifindex = 0, global_ifindex = 0, attach_cookie = 0;
    uint16_t flags = 0;
    counters stats{};
    bool send_pinning = true;       // TLVs 41 and 1006
    uint32_t pinned_subgroup = 0;
    std::array<uint8_t, 31> backup{};
    uint32_t loop_protocols = 0;
};
bytes build_att_ack_req(const std::vector<ack_entry> &entries);

struct ack_result {
    uint32_t local_ifindex = 0, attach_cookie = 0, result = 0;
    counters stats{};
};
bool parse_att_ack_rsp(const bytes &a, std::vector<ack_result> *out);

// Update acknowledgement entries: local index, attach cookie, update cookie.
bytes build_update_ack_req(const std::vector<port_ref> &entries);
struct update_ack_result {
    uint32_t local_ifindex = 0, attach_cookie = 0, update_cookie = 0, result = 0;
};
bool parse_update_ack_rsp(const bytes &a, std::vector<update_ack_result> *out);

// Statistics request entries: global index, local index.
bytes build_vport_stats_req(const std::vector<port_ref> &entries);
struct vport_stats {
    uint32_t global_ifindex = 0, local_ifindex = 0, result = 0;
    counters stats{};
};
bool parse_vport_stats_rsp(const bytes &a, std::vector<vport_stats> *out);

bytes build_pinning_req(uint32_t limit, uint32_t after);
struct pinning {
    uint32_t local_ifindex = 0, global_ifindex = 0, subgroup = 0, port = 0;
};
bool parse_pinning_rsp(const bytes &a, std::vector<pinning> *out);

// ---- Layer-2 manager ----

bytes build_l2fm_flush_multi_port(uint16_t v32, uint32_t v29, const std::array<uint8_t, 6> &mac, uint32_t v2,
                                  const std::vector<uint32_t> &ifindexes);

struct l2fm_move {
    uint32_t v6 = 0, v26 = 0;
    std::array<uint8_t, 6> mac{};
};
bool parse_l2fm_mac_move(const bytes &a, std::vector<l2fm_move> *out);

}   // namespace sup_peer
