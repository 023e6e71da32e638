// The agent's cache code against the real data path: a vmkhost of the
// program's own with the modules loaded, the agent's data-path calls sent to
// it through the call channel and recorded in order, the agent's log
// captured. Helpers make and read ports through the data path's own
// operations.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "krdovinfo_api.h"
#include "running_host.h"

namespace intf_test {

// One data-path call of the agent, with the buffer as it was sent.
struct dp_call {
    uint32_t op, arg, flags;
    std::vector<uint8_t> sent;
    int status;
};

// The calls since the last clear, the agent's log lines.
std::vector<dp_call> &calls();
std::vector<uint32_t> ops();   // the operations of calls(), in order
std::vector<std::string> &log_lines();
bool logged(const std::string &needle);
// How many of the recorded lines hold 'needle'.
size_t count_logged(const std::string &needle);

// The host, started once for the program (before the first test).
krtest::running_host &host();

class DataPath : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Calls made by the test itself, not recorded.
    static int set32(uint32_t op, uint32_t arg, uint32_t value);
    static uint32_t get32(uint32_t op, uint32_t arg, int *status = nullptr);
    // Creates 'ltl' afresh with the type its range has.
    void make_port(uint32_t ltl);
    static void destroy_port(uint32_t ltl);
    // The 1044-byte port information record (control-plane view).
    static std::vector<uint8_t> port_info(uint32_t ltl);
    // A 516-byte VLAN bitmap read with a counted operation (595, 533).
    static std::vector<uint8_t> vlan_bitmap(uint32_t op, uint32_t ltl, int *status = nullptr);
    static bool bitmap_empty(const std::vector<uint8_t> &bm);
    static bool bitmap_has(const std::vector<uint8_t> &bm, uint32_t vlan);
    // VLAN 'vlan' forwarding on trunk 'ltl' (added, then state 1).
    static void forward(uint32_t ltl, uint32_t vlan);
    // A VLAN bridge domain (software domain = VLAN).
    static void make_vlan_bd(uint32_t vlan);

    std::vector<uint32_t> made_;
};

}  // namespace intf_test
