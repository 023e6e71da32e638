// What the mirroring tests share: the mirroring feature started on the
// frame-path fixture, ports whose transmit functions record what they are
// handed, and the records of the mirroring operations.
#pragma once

#include <cstdint>
#include <vector>

#include "krspan.h"
#include "unit/frame_in/frame_env.h"

namespace mirror_test {

using namespace frame_test;

// One packet a port's transmit function was handed.
struct Sent {
    uint32_t ltl;
    std::vector<uint8_t> bytes;
    uint32_t mss = 0;         // a large TCP packet's, left to the port to cut
    bool must_csum = false;   // a checksum left to the port to complete
};
std::vector<Sent> &sent();
// Records every packet and frees it.
uint32_t record_list(uint32_t ltl, void *device, vmk_PktList list);
int record_one(uint32_t ltl, void *device, void *packet);
// The device every test port carries (the port walks list only ports that have one).
extern int g_device;

// An access port in 'vlan' (forwarding) that records what it transmits and,
// when 'hwbd' is not 0, is a member of that bridge domain.
kr_port_entry_t *access_port(uint32_t ltl, uint16_t vlan, uint32_t hwbd);

// Records of the operations, little-endian.
std::vector<uint8_t> span_data(uint32_t ssn, uint32_t dst, uint32_t type, uint32_t erspan_id = 0, uint32_t ttl = 0,
                               uint32_t ipp = 0, uint32_t dscp = 0, uint32_t mtu = 0, uint32_t hdr_ver = 0);
std::vector<uint8_t> src_rec(uint32_t ltl, uint32_t dir);
std::vector<uint8_t> dst_rec(uint32_t ltl, uint32_t ip = 0);
std::vector<uint8_t> filter_rec(uint32_t ssn, uint32_t direction, const std::vector<uint16_t> &vlans);
// A local session 'ssn' with the destination ports 'dests' and the sources
// 'srcs' in direction 'dir'; every VLAN passes both filters.
void local_session(uint32_t ssn, const std::vector<uint32_t> &dests, const std::vector<uint32_t> &srcs, uint32_t dir);

// Starts the feature for a suite (the frame fixture has started the tables)
// and stops it.
void span_start();
void span_stop();

// Runs 'frame' from 'src' through the scheduler.
void send(uint32_t src, const std::vector<uint8_t> &frame, int32_t tci = -1);

// An Ethernet II frame of 'len' bytes from 'smac' to 'dmac', type 0x88B5
// with a counting payload.
std::vector<uint8_t> eth_frame(const uint8_t *dmac, const uint8_t *smac, uint32_t len);

// An IPv4 TCP frame of 'segments' x 'mss' payload bytes as a namespace with
// the default offloads hands it over, its TCP checksum field holding the
// pseudo-header sum only; the sequence numbers wrap inside it.
std::vector<uint8_t> large_tcp_frame(const uint8_t *dmac, const uint8_t *smac, uint32_t mss, uint32_t segments);

}  // namespace mirror_test
