// The MAC-distribution agent's tests on the layer-2 agent's environment: the
// agent started (pools, handlers, notifications) and its mode on, the module
// connected, supervisor A a peer on the agent's transport. Nodes the tests
// put into the table themselves carry a VTEP address; the supervisor's side
// is played with the supervisor peer's own layouts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "krvxlanagent.h"
#include "l2_env.h"

namespace vxlan_test {

using namespace l2_test;

constexpr uint32_t kVtep = 0x0A000001;   // 10.0.0.1

class VxEnv : public Env {
protected:
    void SetUp() override;
    void TearDown() override;

    // A node of 'swbd' and 'mac' put into the table (flags, VTEP); null when
    // the insertion refused it.
    static vxlan_mac_node_t *node(uint32_t swbd, const mac6 &mac, uint16_t flags = VXLAN_NODE_LOCAL,
                                  uint32_t vtep = kVtep);
    // Every bucket's node count and report count and the table's total
    // equal a recount; the chains are sorted and each node in its bucket.
    static void expect_counts_consistent();
    static uint32_t flagged_nodes();
    static uint32_t nodes_in_table();
    // The update messages (148558) supervisor A received since the last call.
    static std::vector<sup_peer::mac_update> reports();
    // Supervisor A answers 'u' with every MAC of it and its cookie ('tick'
    // instead of the cookie's own when not 0): the answer as the handler
    // receives it.
    static int answer(const sup_peer::mac_update &u, uint32_t tick = 0, uint32_t rr_token = 0);
    // The host has one active VTEP interface, of address 'ip': every MAC leaves from it.
    static void one_vtep(uint32_t ip = kVtep)
    {
        vtep_entry[0] = {49, ip};
        num_act_vtep_xfaces = 1;
    }
    // The same through the data path: a vmknic of the host made its one
    // overlay interface, whose notification 35 the agent follows.
    static void data_path_vtep(uint32_t ip = kVtep);
    // Moves the driven clock on until the update timer has run once more.
    static void tick();
    // A timer of the agent's queue named 'name': its period in microseconds, or -1.
    static int32_t timer_period(const char *name);
    static size_t timers_named(const char *name);
    // The payloads of the data path's notifications of 'type' queued on the
    // host's layer-2 device 0 since the last call; the others are dropped.
    static std::vector<bytes> dp_notifications(uint32_t type);
};

// Host kernel interfaces vmk1 to vmk<n> of the host for the scope, each up:
// their LTLs.
struct vmknics {
    std::vector<uint32_t> ltl;
    explicit vmknics(size_t count);
    ~vmknics();
    vmknics(const vmknics &) = delete;
    vmknics &operator=(const vmknics &) = delete;
    // Lists interface 'i' for the overlay (operation 626) or takes it out.
    int list(size_t i, uint32_t on) const;
    // Gives interface 'i' its address as the agent does (operation 612).
    int address(size_t i, uint32_t ip) const;
    static std::string name(size_t i) { return "vmk" + std::to_string(i + 1); }
};

}  // namespace vxlan_test
