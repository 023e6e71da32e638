// Reads the data path's kernel log ring from a test acting as the module.
#pragma once

#include <string>
#include <vector>

namespace dp_test {

// Lines of the kernel log ring written since the last log_clear().
std::vector<std::string> log_lines();
void log_clear();
// How many of those lines contain 'needle'.
int log_count(const std::string &needle);

}  // namespace dp_test
