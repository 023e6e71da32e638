// The agent runtime's test bench: the data path's answers, the agent's parts
// not built here, and a link to a supervisor peer over a socket pair with the
// agent's clock driven by the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kragent.h"
#include "sup_link.h"

namespace agent_env {

// What the data path answers: per operation a status (0 succeeds) and the
// bytes it writes back.
struct dp_answers {
    uint32_t domain = 42;
    int card_status = 0;
    uint32_t card = 5;
    uint32_t mgmt_ip = 0x0A010203;     // 10.1.2.3
    std::map<uint32_t, int> status;     // operation -> status (default 0)
    std::vector<uint32_t> calls;        // operations called, in order
    std::vector<uint8_t> last_611;      // the last heap-usage answer handed in
};
extern dp_answers dp;

// The agent's parts this runtime calls, as they answered.
struct standins {
    int notify_init = 0, dov_init = 0, rix_init = 0, allplatform_init = 0;
    int active_connections = 0;
    std::vector<uint32_t> active_nodes;
    int rix_reset_result = 0;
    int resets = 0;
    std::vector<std::string> exits;     // the stop calls, in order
    std::vector<std::pair<uint32_t, uint32_t>> registered;   // notification type, length
};
extern standins parts;

// Log lines the runtime wrote (kr_log_emit is captured).
std::vector<std::string> &log_lines();
bool logged(const std::string &needle);

extern const sup_link::mac_t agent_mac;
extern const sup_link::mac_t sup_mac;

// One process-wide start of the infrastructure layers the runtime uses.
void infra_once();

// The transport up (heap, tables, device, MTS client) with a socket pair in
// place of layer-2 device 0, the agent's clock virtual from T0.
class Link : public ::testing::Test {
protected:
    static constexpr uint32_t T0 = 1000000;
    void SetUp() override;
    void TearDown() override;

    // The agent at node 'node' with its MTS client registered.
    void bind(uint32_t node = 0x0602);
    // Frames the agent wrote since the last call.
    std::vector<sup_link::bytes> take_frames();
    // Writes a frame into the agent's device and lets one pass read it.
    void inject(const sup_link::bytes &frame);
    // Hands a frame straight to the receive path, as the select loop would.
    void rcv(const sup_link::bytes &frame);
    // Lets the agent read every frame waiting on its device.
    void drain();
    // Moves the clock 'us' on and runs the timers that are due.
    void advance(uint64_t us);
    // Frames the peer gets, acknowledgements answered when it is meant to.
    void pump_to_peer();

    int sv_[2] = {-1, -1};
    aipc_physical_dev_t dev_{};
    sup_link::peer_cfg sup_cfg_;
    sup_link::peer *peer_ = nullptr;
};

}  // namespace agent_env
