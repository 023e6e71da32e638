// What the frame-path tests see of packet capture: the entries the packet log
// took since it was last emptied, and capture filters set and cleared as the
// capture tool sets them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dp_test {

// Empties the packet log (it keeps running).
void pktlog_clear();
// The entries written since, oldest first, each as "len <bytes captured>
// point <capture point>".
std::vector<std::string> pktlog_details();
// Sets the filter of capture point 'point' to 'text' and its compiled
// 'stream', as the capture tool does (text first).
void set_capture_filter(uint32_t point, const std::string &text, std::vector<uint8_t> stream);

}  // namespace dp_test
