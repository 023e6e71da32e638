// The LACP protocol against the scripted partner (tests/peers/lacp_partner)
// on the port agent's environment: a host of the program's own with ten
// uplinks vmnic0..vmnic9 (LTL 17 to 26, each with a MAC of its own), the
// agent's ARP/LACP port (LTL 16) and one virtual port vm0.eth0 (LTL 49), its
// data path real. The exchange (lacp_link) takes the host's PDUs where the
// data path sends them and hands them to the partner, injects the partner's
// answers at their uplinks, and hands each notification 19 the data path
// makes of them to kr_lacp_proto_rx_pdu. Time is the agent's driven clock,
// which the partner follows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent_env.h"
#include "kr_lacp_db.h"
#include "lacp_link.h"

namespace lacp_partner {

using agent_env::bytes;
using lacp_link::host_pdu;

constexpr uint32_t kUplinks = 10;   // vmnic0.. at LTL 17..
constexpr uint32_t kFirstLtl = 17;
constexpr uint32_t kVmLtl = 49;     // vm0.eth0
inline std::string uplink(uint32_t ltl) { return lacp_link::uplink_name(kFirstLtl, ltl); }
// The uplink's own MAC, 02:00:00:00:01:LTL.
inline agent_env::mac6 uplink_mac(uint32_t ltl) { return {0x02, 0x00, 0x00, 0x00, 0x01, (uint8_t)ltl}; }

// One partner command; its lines (a "tx" frame is queued for the host).
std::vector<std::string> partner(const std::string &command);

// Now on the agent's clock, milliseconds.
uint64_t now_ms();

// Every host PDU taken since the case began, oldest first; those of one uplink.
std::vector<host_pdu> &pdus();
std::vector<host_pdu> pdus_of(uint32_t ltl);
// Frames that reached vm0.eth0 since the last look.
std::vector<bytes> vm_frames();
// Operation 484's answer while not empty (the data path fills it only from a
// supervisor's PDUs, which these tests do not send).
bytes &lacp_port_info();

// Moves the exchange on until neither side has anything in flight.
void pump();
// Runs 'ms' of the agent's clock in steps of 'step_ms', the partner ticking.
void run(uint64_t ms, uint64_t step_ms = 100);
// Runs until 'done' holds (true) or 'ms' have passed (false).
template <typename F>
bool run_until(F done, uint64_t ms, uint64_t step_ms = 100)
{
    for (uint64_t t = 0; t < ms; t += step_ms) {
        if (done()) return true;
        run(step_ms, step_ms);
    }
    return done();
}

// The partner port's PDU with 'overrides' (its pdu command), injected at the
// uplink and handed on as notification 19.
void inject_pdu(uint32_t ltl, const std::string &overrides = "");
// A frame from the partner port of 'ltl' to 'dst' injected at the uplink.
void inject_frame(uint32_t ltl, const std::string &dst, const std::string &payload_hex);

// An LACP port entry for 'ltl' in 'channel' with 'mode' and 'priority',
// started as the agent starts one (event 15 with a transaction).
kr_lacp_port_t *start_port(uint32_t ltl, uint32_t channel, uint16_t mode = 1, uint16_t priority = 0x80);
uint16_t state_of(uint32_t ltl);
// When the agent last got a PDU of the uplink (0: never in this case).
uint64_t last_rx_ms(uint32_t ltl);
// The events the port's machine took since history slot 'from' (the history
// holds the last 64).
std::vector<uint16_t> events_since(uint32_t ltl, uint16_t from);
// Its last 'n' events, oldest first.
std::vector<uint16_t> last_events(uint32_t ltl, uint16_t n);
// Whether 'a' then 'b' follow each other in 'events'.
bool in_turn(const std::vector<uint16_t> &events, uint16_t a, uint16_t b);
// The uplinks "keltar show pc" lists as members of the channel of 'pc_ltl'.
std::vector<uint32_t> keltar_members(uint32_t pc_ltl);

// The fixture: the agent's data-path calls recorded, LACP's tables fresh for
// each case, the LACP offload on (operation 530 with 1), headless; after each
// case no system VLAN, channel or queued frame is left.
class LacpHostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The supervisor link up (heartbeat indicator 1) or not.
    static void supervisor_link(bool up);
    // A system VLAN on the uplink (operation 426), taken off after the case.
    static void system_vlan(uint32_t ltl, uint32_t vlan);

private:
    bool started_ = false;
};

// The same with the scripted partner, without ports; skipped without
// python3-scapy.
class LacpPartnerTest : public LacpHostTest {
protected:
    void SetUp() override;
};

}  // namespace lacp_partner
