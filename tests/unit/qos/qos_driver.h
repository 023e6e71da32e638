// A test-side QoS download driver: the records of a QoS download (policies,
// policy nodes, table maps, instance descriptors) built field by field from
// their byte layouts, and the session operations and reads run through the
// data path's device, as the QoS agent runs them. It shares nothing with the
// data path's own types, so that the two cannot share a mistake.
//
//   qos_driver::channel ch;                     // the device below $KR_HOST_ROOT
//   ch.open(1, 0);                              // session 1 fills table 0
//   ch.add_node(1, 10, 0, qos_driver::classmap(1, {qos_driver::cos_filter(1, 0x10)}));
//   ch.add_policy(1, 5, qos_driver::policy({{10, qos_driver::kNoPolicer}}));
//   ch.add_inst(1, qos_driver::inst_req(1, qos_driver::pinst(5, 1, 1, 0, 0, 50)));
//   ch.verify(1); ch.commit(1);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qos_driver {

using bytes = std::vector<uint8_t>;

constexpr uint64_t kNoPolicer = ~0ull;

// ---- Records --------------------------------------------------------------------------------------------

// A set action (28 bytes): a marking of 'type' 0..4 with a 32-bit value, a
// bandwidth in percent of the link (type 5), a queue limit (type 6).
bytes mark_action(uint32_t type, uint32_t value);
bytes bw_action(uint64_t percent);
bytes qlimit_action(uint64_t limit);

// One class of a policy: its class map, its policer (kNoPolicer for none) and
// up to two set actions.
struct group {
    uint64_t classmap;
    uint64_t policer = kNoPolicer;
    std::vector<bytes> sets = {};
    uint64_t third = 0;
    uint32_t word28 = 0;
};
// The policy record: u32 class count, one 88-byte group per class.
bytes policy(const std::vector<group> &groups);

// Filters (26 bytes, or 26 + 8 per range for types 8 and 9).
bytes filter(uint8_t type, const bytes &value20, uint32_t id = 0, uint8_t negate = 0);
bytes cos_filter(uint32_t id, uint32_t bits);   // type 2, a 32-bit bitmap
bytes queue_filter(uint32_t id);                // type 10
bytes range_filter(uint8_t type, const std::vector<std::pair<uint32_t, uint32_t>> &ranges, uint32_t id = 0);
// Nodes: a class map of the filters, a policer.
bytes classmap(uint8_t op, const std::vector<bytes> &filters, uint8_t count_override = 0xFF);
struct policer_cfg {
    uint64_t cir = 0, pir = 0, bc = 0, be = 0;
    uint32_t rate_unit = 0, burst_unit = 0;
    uint8_t flags = 0;
    bytes conform = {};   // the conform set action (28 bytes), none when empty
};
bytes policer(const policer_cfg &p);
// A table map: 64 DSCP bytes and two words.
bytes tmap(const bytes &map64, uint32_t word1, uint32_t word2);
// The instance descriptor (19 bytes) and the add-instance record (59 bytes).
bytes pinst(uint64_t policy_id, uint32_t pinst_id, uint8_t use, uint8_t non_port, uint8_t flags, uint32_t ltl);
bytes inst_req(uint32_t id, const bytes &pinst, const std::vector<uint32_t> &members = {});

// ---- Calls ----------------------------------------------------------------------------------------------

// A result record's three words and the operation's status.
struct result {
    uint32_t status;
    uint32_t code;
    uint32_t location;
};

class channel {
public:
    // Opens "/vmfs/devices/char/vmkdriver/dravik" below the host root.
    channel();
    ~channel();
    channel(const channel &) = delete;
    channel &operator=(const channel &) = delete;
    bool ok() const { return fd_ >= 0; }

    // The session operations: 230, 200, 203, 243, 205, 231, 207, 208, 206,
    // 374, 372 and 242. Each returns the operation's status (2 also when the
    // call did not reach the data path).
    uint32_t open(uint32_t session, uint32_t table);
    uint32_t add_policy(uint32_t session, uint32_t id, const bytes &policy);
    uint32_t add_node(uint32_t session, uint32_t id, uint32_t pool, const bytes &node);
    uint32_t set_tmap(uint32_t id, const bytes &map);
    result add_inst(uint32_t session, const bytes &req);
    result verify(uint32_t session);
    result commit(uint32_t session);
    uint32_t abort(uint32_t session);
    uint32_t del_inst(uint32_t session, const bytes &pinst);
    uint32_t switch_table(uint32_t new_tbl, uint32_t prev_tbl);
    uint32_t cleanup_table(uint32_t table);
    uint32_t clear_tables();
    // The reads: 201 (at most 'room' bytes), 288, 249, 259 and 373.
    uint32_t get_policy(uint32_t id, uint32_t room, bytes *out);
    uint32_t get_policy_size(uint32_t id, uint32_t *size);
    uint32_t get_pnode(uint32_t id, uint32_t room, bytes *out);
    uint32_t get_pnode_sz(uint32_t id, uint32_t *size);
    uint32_t lookup_table(uint32_t *table);
    // Any one-buffer operation: its status; 'buf' as the data path left it,
    // and with a count the element count it wrote back. A counted buffer's
    // first 'fixed1' bytes are its fixed part, the rest the counted bytes.
    uint32_t call(uint32_t op, uint32_t ident, uint32_t form, bytes *buf, uint32_t *elements = nullptr,
                  bytes *buf2 = nullptr, uint32_t fixed1 = 0);

private:
    int fd_ = -1;
};

}  // namespace qos_driver
