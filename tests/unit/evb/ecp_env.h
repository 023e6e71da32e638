// The ECP agent in one process against a recording stand-in of the data path:
// every operation call kept with its bytes, statuses chosen per operation,
// the station's MAC answered for LTL 8, the agent's clock driven, the log's
// lines kept with their levels, EVB's state on (evb_global.state), and an upper layer of subtype 1 that records its deliveries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "krecp_api.h"
#include "krevb_agent.h"
#include "krvdp_api.h"

namespace ecp_env {

using bytes = std::vector<uint8_t>;

struct dp_rec {
    uint32_t op, ident, flags;
    bytes data;   // what the agent handed in (size, or the counted bytes)
};

struct log_line {
    uint32_t level;
    std::string text;
};

struct delivery {
    uint32_t payload_len, ltl;
    bytes payload;
};

extern const uint8_t station_mac[6];   // LTL 8's
extern const uint8_t bridge_mac[6];
extern const uint8_t vdp_mac[6];       // the upper layer's destination
constexpr uint32_t UPLINK = 20;
constexpr uint16_t VLAN = 7;

// A port as operations 44 and 68 show it.
struct port {
    uint8_t mode = 1, admin = 1, link = 1;   // a trunk, up
    uint32_t bundle = 0, segment = 0, swbd = 0;
    uint8_t mac[6] = {};
    std::string name;
};

struct state {
    std::vector<dp_rec> calls;
    std::map<uint32_t, port> ports;    // operations 44 and 68 answer 4 for others (LTL 8 aside)
    std::map<uint32_t, std::vector<uint32_t>> members;   // a channel's members (operations 122, 120)
    std::map<uint32_t, uint32_t> bd_segment;             // operation 48
    std::map<uint32_t, uint32_t> ipv4;                   // operation 432, by LTL
    std::map<uint32_t, std::map<uint32_t, int>> status_at;   // operation -> argument -> status
    std::map<uint32_t, int> status;    // operation -> status it answers (0 by default)
    std::vector<log_line> log;
    std::vector<delivery> delivered;
};
extern state st;

// The 761 records handed in, oldest first.
std::vector<bytes> sent();
// Log lines holding 'needle' (at 'level' when it is not 0).
int logged(const std::string &needle, uint32_t level = 0);
// The session's show reply.
rix_agents_evb_stn_ecp_sess_data_t sess();
// A piece of notification 34: head (LTL, VLAN, length word) and 'data'; a
// last piece carries one byte more, as the data path sends it.
bytes piece(const bytes &data, bool last, uint32_t ltl = UPLINK);
// The data of a received frame as the data path lays it out: addresses, no
// EtherType, the header in network order, the sequence in host order, the
// payload.
bytes rx_frame(uint16_t hdr, uint16_t seq, const bytes &payload, const uint8_t *src = bridge_mac);
// Hands a whole frame to the agent in pieces of at most 1,015 data bytes.
void receive(const bytes &frame, uint32_t ltl = UPLINK);
// The records of an upper layer's payload: the request PDU's expected bytes.
void advance(uint64_t us);
// The upper layer of subtype 1 that records into st.delivered.
void indicate(const ecp_ulp_ind_t *ind, const uint8_t *payload);

// The agent started, subtype 1 registered with vdp_mac, EVB on; stopped after.
class Ecp : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    bool started_ = false;
};

}  // namespace ecp_env
