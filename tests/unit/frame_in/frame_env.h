// What the frame-path tests share: one start of the data path's platform,
// infrastructure, port, bridge-domain and MAC tables, packet pool and
// scheduler per program, frames from the pcap fixtures, and ports, bridge
// domains and packets made for a case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krpacket.h"
#include "krporttable.h"
#include "vmkapi_pkt.h"

#include "unit/dp_log_reader.h"

namespace frame_test {

// The first frame of tests/fixtures/frame_in/<name>.pcap, read field by field.
std::vector<uint8_t> pcap_frame(const std::string &name);
// A frame with the injection header of the fixtures (hwbd at bytes 14 and
// 15, the inner frame from byte 50) as the module's own injection makes it:
// the header rebuilt with the module's mark.
std::vector<uint8_t> own_injection(std::vector<uint8_t> frame);
// A host packet holding 'frame' with 'mapped' bytes mapped (all by default)
// and, when 'tci' is not -1, that tag in its metadata.
vmk_PktHandle *make_pkt(const std::vector<uint8_t> &frame, int32_t tci = -1, uint32_t mapped = ~0u);
// A context from the pool bound to 'pkt' as a frame from 'src_ltl'.
kr_packet_ctx_t *ctx_for(vmk_PktHandle *pkt, uint32_t src_ltl);
// Frees the context's packet and the context.
void drop_ctx(kr_packet_ctx_t *ctx);

// Creates 'ltl' (its type by its range) in 'mode' with native VLAN 'vlan'.
kr_port_entry_t *make_port(uint32_t ltl, uint32_t mode, uint16_t vlan);
// A VLAN bridge domain for 'swbd' with 'segment_id'; its hwbd, 0 on failure.
uint32_t make_bd(uint32_t swbd, uint16_t vlan, uint32_t segment_id);

using dp_test::log_clear;
using dp_test::log_count;
using dp_test::log_lines;

}  // namespace frame_test
