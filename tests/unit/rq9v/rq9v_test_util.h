// The fixture of rq9v's tests: the module started in the test program (which
// acts as a module), a recording hook table in the data path's place, the
// switch's portset and ports of the host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dravik.h"
#include "rq9v.h"
#include "rq9v_internal.h"
#include "vmksim.h"
#include "vmksim_dvs.h"
#include "vmksim_port.h"

namespace rq9v_test {

// What the hooks saw, and how they answer.
struct HookLog {
    std::mutex m;
    std::vector<std::string> calls;
    std::vector<wyr_port_state_t> states;
    std::vector<wyr_link_rec_t> links;
    std::vector<wyr_mac_update_t> macs;
    std::vector<std::string> data_ops;     // "op port"
    std::vector<std::string> host_states;  // "state text"
    std::vector<std::string> switch_recs;  // "state name uuid data"
    std::vector<uint32_t> hdl_types;       // wyr_get_curr_hdl_type of the port in each port-state call
    std::vector<std::string> syslogs;
    int switch_result = 0;
    int port_result = 0;
    int list_result = 0;
    int data_result = 0;
    uint32_t data_len = 0;      // what a poll (ops 0, 3, 6, 9) writes
    uint32_t admin_state = 1;   // slot 9's answer
    uint32_t max_ports_result = 0;
    vmk_PktListInternal kept;   // packets the receive hooks took
    uint32_t per_packet = 0;
    // Run inside the list receive hook, with its port (settings under an immutable handle).
    std::function<void(uint32_t)> in_list_hook;
    std::function<void(uint32_t, wyr_port_state_t *)> in_port_hook;

    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(s);
    }
    std::vector<std::string> take_calls()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    uint32_t kept_count()
    {
        std::lock_guard<std::mutex> g(m);
        return vmk_PktListGetCount(&kept);
    }
};

extern HookLog *g;
// The full table, and one with every slot empty but slot 0.
extern const wyr_switch_hooks_t kHooks;

// Waits (real time) until 'pred' holds; false after two seconds.
inline bool eventually(const std::function<bool()> &pred)
{
    for (int i = 0; i < 400; i++) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

class Rq9vTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes (and by default connects and links up) a port of the host in dvs0.
    vmk_PortID port(vmksim_PortKind kind, const char *name, uint8_t last, bool up = true,
                    const char *dvport = "12");
    void create_switch() { ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK); }
    // The calls recorded since the last take, without the async brackets.
    std::vector<std::string> plain_calls();
    HookLog log;
    bool hooks_registered = true;
};

std::vector<uint8_t> frame(uint8_t fill, size_t len = 64);
vmk_PktHandle *packet(uint8_t fill, size_t len = 64);

}  // namespace rq9v_test
