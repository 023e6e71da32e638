// What the capture tests share: the frames of tests/fixtures/capture as pcap
// records, pcap files read back, and the capture operations called as the
// device calls them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "krpacket.h"

namespace capture_test {

struct pcap_rec_t {
    uint32_t sec = 0;
    uint32_t usec = 0;
    uint32_t orig_len = 0;
    std::vector<uint8_t> bytes;
};

struct pcap_file_t {
    bool ok = false;          // a classic pcap file, every record whole
    uint32_t snaplen = 0;
    uint32_t linktype = 0;
    std::vector<pcap_rec_t> recs;
};

// Every record of a classic pcap file, field by field in the file's order.
pcap_file_t read_pcap(const std::string &path);
// The fixture's frames, in order.
const std::vector<pcap_rec_t> &fixture_frames();
std::string fixture_path();

// A context from the pool for 'frame' from 'src_ltl' (its own host packet),
// with the addresses that the basic parse takes.
kr_packet_ctx_t *frame_ctx(const std::vector<uint8_t> &frame, uint32_t src_ltl = 50);

// The capture field record (265, 266).
std::array<uint8_t, 8> fields(uint16_t field, uint16_t ltl, uint16_t vlan, uint16_t state);
// The u64 value of 264 and 267.
std::array<uint8_t, 8> value(uint64_t v);

// Reads the log's information record (261).
struct log_info_t {
    uint32_t slots, capture_size, enabled, mode;
    uint64_t total, wrapped, lost, skipped, stop_at;
};
log_info_t log_info();

// Entry records read with op 262 from the oldest on (the log suspended);
// each is the 196-byte header and 'count' frame bytes.
std::vector<std::vector<uint8_t>> read_entries(uint32_t count);

// Back to the state at load: every point off, no filter, the log cleared
// and running with the default capture size and no stop count.
void reset_capture();

}  // namespace capture_test
