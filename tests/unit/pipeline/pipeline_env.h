// What the pipeline's tests share: one start of the data path's platform,
// infrastructure, port table, packet pool and scheduler per program (each
// program acts as the module itself), the kernel log ring's lines, frames
// read from the pcap fixtures, and packets and ports made for a case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krpacket.h"
#include "krsched.h"
#include "vmkapi_pkt.h"

#include "unit/dp_log_reader.h"

namespace pipeline_test {

// Source LTLs created in the port table by the environment (virtual ports,
// one uplink, the AIPC ports 8 and 10, the layer-2 in-band port 12).
constexpr uint32_t kVethA = 50;
constexpr uint32_t kVethB = 60;
constexpr uint32_t kUplink = 20;

using dp_test::log_clear;
using dp_test::log_count;
using dp_test::log_lines;

// The first frame of tests/fixtures/packets/<name>.pcap, read field by field.
std::vector<uint8_t> pcap_frame(const std::string &name);

// A host packet holding 'frame', 'mapped' bytes of it mapped (all by default).
vmk_PktHandle *make_pkt(const std::vector<uint8_t> &frame, uint32_t mapped = ~0u, uint16_t headroom = 0);
// A plain Ethernet II frame of 'len' bytes from one MAC to another.
std::vector<uint8_t> plain_frame(uint32_t len, uint8_t tag = 0);
// A context from the pool bound to 'pkt' as a frame from 'src_ltl'.
kr_packet_ctx_t *ctx_for(vmk_PktHandle *pkt, uint32_t src_ltl = kVethA);
// Frees the context's packet and the context.
void drop_ctx(kr_packet_ctx_t *ctx);

// Contexts of the "packet" pool held by someone (the scheduler's caches
// are emptied first).
uint32_t pool_in_use();

// Back to the scheduler's start: stages, counters and control words as the
// start leaves them, log cleared.
void scheduler_restart();

}  // namespace pipeline_test
