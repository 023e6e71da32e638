// The port VLAN items' tests: items sent through the interface row to a
// supervisor's node, the rows called on it with a record of the test's own,
// data-path operations made to fail on demand, and segment bridge domains
// built through the data path's own operations. Builds on the VLAN rows'
// environment (vlan_env.h).
#pragma once
#include <initializer_list>
#include <set>
#include <vector>

#include "krintf_cache.h"
#include "krport_items.h"
#include "krportvlan_cache.h"
#include "vlan_env.h"

namespace pv_test {

using namespace vlan_test;

// The VLANs whose bytes are 1 in a record's list at 'offset'.
std::vector<uint32_t> record_vlans(const kr_port_config_t &rec, uint32_t offset);
// A frame's source MAC as a message's.
struct msg_from {
    explicit msg_from(const uint8_t mac[6]);
    msg_from(const msg_from &) = delete;
    uint8_t frame[14] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
};

// The data-path operations that answer 2 without reaching the data path
// (still recorded); emptied before each test.
std::set<uint32_t> &failing();

class PortVlan : public VlanRows {
protected:
    void SetUp() override;
    void TearDown() override;

    // Items of 'sender' for 'ltl' through the interface row: the row's answer.
    static int native(dov_info *sender, uint32_t ltl, uint16_t vlan) { return item16(sender, ltl, 10, vlan); }
    // An item of a 16-bit value (mode 3, admin state 8, native VLAN 10, ...).
    static int item16(dov_info *sender, uint32_t ltl, uint32_t sub_type, uint16_t value);
    static int list(dov_info *sender, uint32_t ltl, uint32_t sub_type, std::initializer_list<uint32_t> vlans,
                    uint32_t op = 1);
    static intf_cache *node(dov_info *s, uint32_t ltl) { return s->cache.intf[ltl]; }

    // A segment bridge domain: software domain 'swbd' carrying 'segment'.
    void make_segment_bd(uint32_t swbd, uint32_t segment);
    static void destroy_segment_bd(uint32_t swbd);
    // 'ltl' joins the segment of 'swbd' in the data path (its segment id with it).
    static void join_segment(uint32_t ltl, uint32_t swbd);

    std::vector<uint32_t> segment_bds_;
};

}  // namespace pv_test
