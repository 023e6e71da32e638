// The supervisor peer's messages of the MAC table, bridge-domain, VTEP and
// distributed MAC and VTEP table families: builders of what a supervisor
// sends and parsers of what the module sends, each written from the
// message's byte layout (TLV numbers and orders by hand, not from the
// module's tables). Transport-free: bytes in, bytes out. Parsers return
// false for a malformed array or a missing field.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sup_tlv.h"

namespace sup_peer {

using mac_addr = std::array<uint8_t, 6>;

// ---- 32-bit arrays (u32 count, types and lengths, big-endian) ----

class tlv32_writer {
public:
    tlv32_writer &u8(uint32_t type, uint8_t v);
    tlv32_writer &u16(uint32_t type, uint16_t v);
    tlv32_writer &u32(uint32_t type, uint32_t v);
    // A u32 that travels in host order (least significant byte first here).
    tlv32_writer &host32(uint32_t type, uint32_t v);
    tlv32_writer &raw(uint32_t type, const void *value, size_t n);
    tlv32_writer &raw(uint32_t type, const bytes &value) { return raw(type, value.data(), value.size()); }
    bytes finish() const;

private:
    uint32_t count_ = 0;
    bytes body_;
};

struct tlv32 {
    uint32_t type;
    bytes value;
};

class tlv32_view {
public:
    bool load(const bytes &a);
    const std::vector<tlv32> &items() const { return items_; }
    std::vector<uint32_t> types() const;
    const bytes *get_any(uint32_t type) const;
    std::vector<const bytes *> all(uint32_t type) const;
    bool u8(uint32_t type, uint8_t *v) const;
    bool u16(uint32_t type, uint16_t *v) const;
    bool u32(uint32_t type, uint32_t *v) const;
    bool host32(uint32_t type, uint32_t *v) const;

private:
    std::vector<tlv32> items_;
};

// ---- Shared pieces ----

// An address: family 1 (IPv4, the number 'v4') or 2 (IPv6, 'v6').
struct inet {
    uint32_t family = 1;
    uint32_t v4 = 0;
    std::array<uint8_t, 16> v6{};
    bool operator==(const inet &) const = default;
};
bytes inet_array(const inet &a, int width);
bool parse_inet(const bytes &a, int width, inet *out);

struct l2_entry {
    mac_addr mac{};
    uint16_t vlan = 0;
    uint32_t swbd = 0, value_157 = 0, if_index = 0, age = 0, flags = 0;
    bool operator==(const l2_entry &) const = default;
};
bytes l2_entry_array(const l2_entry &e);
bool parse_l2_entry(const bytes &a, l2_entry *out);

// ---- MAC table (requests) ----

bytes build_static_mac_req(uint32_t oper, uint32_t token, const std::vector<l2_entry> &entries);
bytes build_smlist_req(uint32_t version, uint32_t token, const std::vector<l2_entry> &entries);

struct get_mac_req {
    uint32_t token = 0, cli_kind = 0, cookie_valid = 0;
    std::array<uint8_t, 11> cookie{};
    std::array<uint8_t, 40> cli{};
    std::array<uint8_t, 6> swbd_bytes{};
    uint32_t value_154 = 0;
    std::string bd_name;
    uint8_t read_kind = 0, bd_by_name = 0, options = 0;
};
bytes build_get_mac_req(const get_mac_req &r);
// The display filter of a whole-table query (the request's 40-byte record,
// little-endian as the supervisor lays it out).
struct get_mac_filter {
    uint8_t static_only = 0, dynamic_only = 0, mac_on = 0, if_on = 0, vlan_on = 0, module_on = 0;
    uint16_t vlan = 0;
    uint32_t if_index = 0;
    uint16_t module = 0;
    mac_addr mac{};
    uint8_t secure_only = 0;
};
std::array<uint8_t, 40> get_mac_filter_bytes(const get_mac_filter &f);
// The one-VLAN query's VLAN selector (6 bytes: a word not read, the VLAN).
std::array<uint8_t, 6> get_mac_vlan_bytes(uint16_t vlan);
// A cookie's VLAN and address (the 11-byte record of an answer).
uint16_t get_mac_cookie_vlan(const std::array<uint8_t, 11> &c);
mac_addr get_mac_cookie_mac(const std::array<uint8_t, 11> &c);
// 'vlans' travel after the age type (a per-VLAN request, which the host refuses).
bytes build_aging_req(uint32_t token, uint32_t global, uint32_t aging, uint32_t value_87,
                      const std::vector<uint32_t> &vlans = {});
bytes build_flush_mac_req(uint32_t token, uint32_t flags, uint32_t if_index, uint32_t vlan, const mac_addr &mac,
                          const std::string &bd_name);
bytes build_uufb_req(uint32_t token, uint32_t enable);

// ---- MAC table (replies and notifications) ----

struct static_mac_rsp {
    uint32_t result = 0, token = 0;
    std::vector<std::pair<uint32_t, l2_entry>> rows;   // status, entry
};
bool parse_static_mac_rsp(const bytes &a, static_mac_rsp *out);

// Status, token: the static-list, flush, unknown-unicast and aging replies.
struct status_rsp {
    uint32_t status = 0, token = 0, count = 0;
};
bool parse_smlist_rsp(const bytes &a, status_rsp *out);
bool parse_flush_mac_rsp(const bytes &a, status_rsp *out);
bool parse_uufb_rsp(const bytes &a, status_rsp *out);
bool parse_aging_rsp(const bytes &a, status_rsp *out);

struct get_mac_rsp {
    uint32_t cookie_valid = 0, value_82 = 0, token = 0, value_154 = 0;
    std::array<uint8_t, 11> cookie{};
    uint16_t vlan = 0;
    std::vector<l2_entry> entries;
    uint32_t word_167 = 0, word_168 = 0;
};
bool parse_get_mac_rsp(const bytes &a, get_mac_rsp *out);
// The whole listing a query starts: 'first' is sent through 'ask' (the
// request's bytes in, the answer's bytes out, empty when none came), then
// every follow-up with the last answer's cookie, software bridge domain and
// more flag, until an answer is not full. The pages in order; false when an
// answer is missing or malformed, or after 'max_pages'.
bool follow_get_mac(const get_mac_req &first, const std::function<bytes(const bytes &)> &ask,
                    std::vector<get_mac_rsp> *pages, size_t max_pages = 100000);

struct secure_mac {
    uint32_t count = 0;   // the aged notification's count
    uint32_t if_index = 0, vlan = 0;
    mac_addr mac{};
};
bool parse_secure_new_learn(const bytes &a, secure_mac *out);
bool parse_dyn_sec_mac_aged(const bytes &a, secure_mac *out);

// ---- Bridge domains ----

struct bd_info {
    uint32_t swbd = 0;
    uint16_t vlan = 0, vdc = 0, vlan_type = 0, type = 0;
    uint32_t segid = 0, mcast_ip = 0, encap_mode = 0, vff_mode = 0;
    std::string name;
    uint32_t status = 0, cfg_flags = 0;
    bool operator==(const bd_info &) const = default;
};
struct bd_config {
    uint8_t is_create = 0;
    uint32_t token = 0;
    std::vector<bd_info> bds;
};
bytes build_bd_config(const bd_config &c);
bool parse_bd_config(const bytes &a, bd_config *out);

struct seg_bd {
    uint32_t vdc = 0, swbd = 0, segid = 0, mcast = 0, encap_mode = 0, vff_mode = 0, status = 0, cfg_flags = 0;
    bool operator==(const seg_bd &) const = default;
};
struct seg_bd_config {
    uint16_t oper = 0;
    uint32_t token = 0;
    std::vector<seg_bd> bds;
};
bytes build_seg_bd_config(const seg_bd_config &c);
bool parse_seg_bd_config(const bytes &a, seg_bd_config *out);

bytes build_pvlan_assoc_req(uint32_t type, uint32_t sel, uint32_t primary, uint32_t token,
                            const std::vector<std::pair<uint32_t, uint32_t>> &secondaries);
bool parse_pvlan_assoc_rsp(const bytes &a, status_rsp *out);
bytes build_vff_config(const mac_addr &mac, uint32_t flags);

// ---- VTEPs and VLAN-to-segment mappings ----

struct vtep {
    uint32_t flags = 0, notif_type = 0;
    inet ip;
    bool operator==(const vtep &) const = default;
};
// The 16-bit VTEP report (148552, and the answer to 148554).
bool parse_vtep_info_update(const bytes &a, std::vector<std::pair<uint32_t, vtep>> *out);

struct mapping {
    std::string name;
    uint32_t vlan = 0, value_207 = 0, status = 0;
    bool operator==(const mapping &) const = default;
};
struct mapping_config {
    uint8_t create = 0;
    uint32_t token = 0;
    std::vector<uint32_t> if_index;   // at most 50
    std::vector<mapping> mappings;
};
bytes build_mapping_config(const mapping_config &c);
bool parse_mapping_config(const bytes &a, mapping_config *out);

// ---- Distributed MAC and VTEP tables (32-bit arrays) ----

struct swbd_version {
    uint32_t swbd = 0, mac_version = 0, vtep_version = 0;
    bool operator==(const swbd_version &) const = default;
};
bytes build_version_publish(const std::vector<swbd_version> &v);
struct swbd_info_req {
    uint32_t msg_type = 0, token = 0;
    std::vector<swbd_version> versions;
};
bool parse_get_swbd_info_req(const bytes &a, swbd_info_req *out);
// The same record as the supervisor sends it (the version-mismatch message),
// its count in host order too.
bytes build_get_swbd_info_req(const swbd_info_req &r);
bytes build_clear_stale(uint32_t flags, uint32_t token);

struct swbd_vteps {
    uint32_t swbd = 0, version = 0, update_type = 0;
    bool has_list = false;
    std::vector<vtep> vteps;
};
bytes build_swbd_vtep_update(uint32_t token, const std::vector<swbd_vteps> &bds);

struct mac_entry {
    uint32_t op = 0, if_index = 0, module = 0;
    mac_addr mac{};
    inet vtep_addr;
    bool has_ip_list = false;
    std::vector<inet> vm_ips;
    bool operator==(const mac_entry &) const = default;
};
struct swbd_macs {
    uint32_t flags = 0, swbd = 0, version = 0;
    bool has_list = false;
    std::vector<mac_entry> macs;
};
// Cookie type 1: {swbd, mac}; 2: {tick, slot, mac}; 0: none.
struct cookie {
    uint8_t type = 0;
    uint16_t length = 0;
    uint32_t swbd = 0, tick = 0, slot = 0;
    mac_addr mac{};
};
struct mac_update {
    uint32_t msg_type = 0, token = 0;
    cookie ck;
    std::vector<swbd_macs> bds;
};
bytes build_mac_update(const mac_update &u);
bool parse_mac_update(const bytes &a, mac_update *out);

struct swbd_mac_status {
    uint32_t swbd = 0, status = 0;
    bool has_list = false;
    std::vector<std::pair<uint32_t, mac_addr>> macs;   // status, MAC
};
struct mac_update_rsp {
    uint32_t status = 0, token = 0;
    cookie ck;
    std::vector<swbd_mac_status> bds;
};
bytes build_mac_update_rsp(const mac_update_rsp &r);
// The supervisor's answer to a host's MAC update: every MAC of it with status
// 0 and the update's own cookie, or one naming 'tick' instead (an answer to
// an older report) when it is not 0; 'token' the answer's rr_token.
mac_update_rsp answer_mac_update(const mac_update &u, uint32_t tick = 0, uint32_t token = 0);

}   // namespace sup_peer
