// What the ACL tests on the frame path share: the ACL engine and flow table
// started on the frame-path fixture with recording ports, five-tuple lists
// from the supervisor peer's compiler downloaded through the operations,
// the fixtures' frames (python3-scapy) with changed ports, contexts judged
// by the stages as the scheduler hands them over, and the counters read back
// through operations 225 and 226.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "acl_env.h"
#include "kracl_flow.h"
#include "kracl_stage.h"
#include "kracl_stats.h"
#include "mirror_env.h"

namespace acl_frames {

using acl_test::bytes;

// Ports A, B, C in VLAN 10's domain; A's frames go to B, whose address is known.
constexpr uint32_t kA = 50, kB = 51, kC = 52;
constexpr uint16_t kVlan = 10;
extern uint32_t g_bd;

// A rule over the five-tuple fields (source, destination, protocol, source
// port, destination port); an unset range is a wildcard.
struct R {
    uint8_t action;             // 1 permit, 2 deny
    int32_t proto = -1;
    int32_t dport = -1;
    uint8_t log = 0;
};
sup_acl::Trie ipv4_list(const std::vector<R> &rules);
// A MAC list of one rule over the Ethertype (any when -1).
sup_acl::Trie mac_list(uint8_t action, int32_t ethertype = -1, uint8_t log = 0);
// Downloads 'trie' as list 'id' (root node id 100 + id) with an instance on
// each of 'ports' in 'dir'; statistics unless 'stats' is 0.
void install(uint32_t id, uint8_t kind, const sup_acl::Trie &trie, const std::vector<uint32_t> &ports, uint8_t dir,
             uint8_t stats = 1);
// Operation 370 back and forth empties nothing: the lists go with a
// cleanup of the instances and lists (operation 212).
void remove_all();

// The fixture frame 'name' (tests/fixtures/acl) with its TCP or UDP ports
// changed where given and, when 'dmac' is set, another destination.
bytes frame(const char *name, int32_t sport = -1, int32_t dport = -1, const uint8_t *dmac = nullptr);
// Runs a list of 'n' copies of 'f' from 'src' through the scheduler.
void send_list(uint32_t src, const bytes &f, uint32_t n);
// The ports the recording ports were handed frames for, in order.
std::vector<uint32_t> delivered();

// A context for 'f' from 'src' as the stages see it: 'dest' as its
// destination and 'n' packets in its list.
kr_packet_ctx_t *ctx_of(const bytes &f, uint32_t src, uint32_t dest = kB, uint32_t n = 1);

// The totals of list 'id's statistics entry, and its rule counters read
// back through 225 and 226 (rule id -> count; a collect resets them).
struct Totals {
    uint32_t permit, deny, no_match;
    bool operator==(const Totals &) const = default;
};
Totals totals(uint32_t id);
std::map<uint32_t, uint32_t> rule_counts(uint32_t id);

// Flow-table operations as the agent's helper calls them.
struct Flow {
    kr_aclflow_ctx_t key;
    uint64_t packets;
    uint64_t time;
    uint32_t if_index;
};
struct Reply {
    uint32_t status;
    std::vector<Flow> flows;
    uint32_t remaining = 0;         // 654
    bytes cookie;                   // 652 / 653: the 52 bytes
};
Reply new_flows(uint32_t count);                                   // 654
Reply probe(uint32_t count, const bytes &cookie = bytes(KR_ACLFLOW_COOKIE_SIZE, 0));   // 653
Reply detail(uint32_t filter, uint32_t count, const bytes &cookie = bytes(KR_ACLFLOW_COOKIE_SIZE, 0));   // 652
uint64_t dbg(uint32_t index);                                      // 668's counter
// 666 with the disable byte and both limits, the rest of the record 'fill'.
void config(uint8_t disable, uint16_t max_allow, uint16_t max_deny, uint8_t fill = 0);

// Starts the engine and flow table for a suite on the frame fixture.
class Env : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    uint64_t live_ = 0;
};

}  // namespace acl_frames
