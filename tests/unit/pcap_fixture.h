// The first frame of a pcap fixture file, read field by field, for the tests
// that feed fixture frames to the data path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dp_test {

// The first frame of the pcap file at 'path' (either byte order, Ethernet
// link type). A missing or short file, a truncated record and, with 'whole',
// a frame captured shorter than it was are test failures; the result is then
// empty.
std::vector<uint8_t> pcap_first_frame(const std::string &path, bool whole);

}  // namespace dp_test
