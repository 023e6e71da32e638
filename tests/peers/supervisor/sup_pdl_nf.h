// The supervisor peer's flow-monitoring items of policy user 5 and its show
// request, from their own layouts (16-bit TLV headers, numbers big-endian,
// a text field one TLV a byte): the monitor, its cache timers (node type
// 1), the configuration node wrapper around the flow definitions, masters,
// templates and builds of sup_flowdef.h (node types 2 to 5), the binding to
// an interface or VLAN, and the show request (MTS 9100) with its cookie and
// reply. A five-tuple monitor whose build fills an IPv4 five-tuple with
// packet and byte counters stands ready for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sup_flowdef.h"
#include "sup_pdl_session.h"

namespace sup_pdl_nf {

using bytes = sup_pdl::bytes;
constexpr uint32_t kNfUser = 5;
constexpr uint32_t MTS_SHOW = 9100;
constexpr size_t kNameSize = 64;

struct monitor {
    std::string name, desc = "peer monitor", def_name, master_name, template_name, exporter, sampler;
    uint32_t id = 0, cache_size = 0, cache_type = 1;
    uint16_t template_id = 0;
    uint8_t exporter_version = 9;
    uint32_t word_m = 0, word_n = 0, template_timeout = 0;
};
bytes encode_monitor(const monitor &m);

struct attributes {
    std::string name;
    uint32_t active = 60, inactive = 15, permanent = 1800;
};
bytes encode_attributes(const attributes &a);

// {kind, then a u32 (kinds 0, 1) or the VLAN in 16 bits (kind 2)}.
bytes interface_value(uint8_t kind, uint32_t value);
struct binding {
    uint8_t kind = 0;            // 0 interface index, 1 LTL, 2 VLAN
    uint32_t value = 0;
    bool with_interface = true;  // false leaves the interface TLV out
    uint32_t direction = 0;      // 0 input, 1 output
    uint32_t traffic = 1;        // IPv4
    std::string name;
};
bytes encode_binding(const binding &b);

enum : uint32_t { NODE_ATTRIBUTES = 1, NODE_DEFINITION = 2, NODE_MASTER = 3, NODE_TEMPLATE = 4, NODE_BUILD = 5 };
// The wrapper {u32 node type, u32 array length, the array as one TLV}.
bytes node(uint32_t type, const bytes &inner);

// ---- The five-tuple monitor --------------------------------------------------------------------
// Records of 80 bytes: the data path's 28-byte entry head, then source 28,
// destination 32, protocol 36, TOS 37, ports 38 and 40, TCP flags 44,
// packets 48 (u32), bytes 56 (u64), first 64, last 68, input interface 72,
// direction 76. A definition may give a record size of its own (at least
// 77, where the direction ends).
constexpr uint32_t kFiveTupleRecord = 80;
sup_flowdef::master five_tuple_master(const std::string &name);
sup_flowdef::templ five_tuple_template(const std::string &name);
sup_flowdef::definition five_tuple_definition(uint32_t record_size = kFiveTupleRecord);
sup_flowdef::build five_tuple_build();

// Everything a monitor needs, as one session's items for policy id 'gid':
// add monitor, the five nodes, then each binding.
struct monitor_setup {
    uint64_t gid = 0;
    monitor mon;
    attributes timers;   // its name is the monitor's
    std::vector<binding> bindings;
    uint32_t record_size = kFiveTupleRecord;   // the definition's
};
monitor_setup five_tuple_monitor(uint64_t gid, const std::string &name, std::vector<binding> bindings = {});
void send_monitor(sup_pdl::driver &d, const monitor_setup &s);
void send_bindings(sup_pdl::driver &d, uint64_t gid, const std::vector<binding> &bindings, bool remove = false);

// ---- The show request -----------------------------------------------------------------------------

struct cookie {
    uint32_t cur_cpu = 0, num_caches = 0, more_data = 0, show_header = 0, summary_shown = 0, entry_key = 0;
};
// {u8 type, u8 format, name (64 TLVs), the cookie as a nested array}.
bytes show_request(uint8_t type, const std::string &monitor, const cookie &c, uint8_t format = 0);
struct show_reply {
    cookie c;
    uint32_t data_size = 0;
    size_t text_tlvs = 0;
    std::string text;   // up to its NUL
};
// Reads a reply whose counts and lengths match; false otherwise (and for
// an empty payload).
bool parse_show_reply(const bytes &b, show_reply *out);

// Asks with 'link' until the reply has no more data (at most 'most'
// replies): every reply in order. A missing or unreadable reply ends it.
std::vector<show_reply> show_all(const sup_pdl::driver::link &link, uint8_t type, const std::string &monitor,
                                 size_t most = 10000);

}  // namespace sup_pdl_nf
