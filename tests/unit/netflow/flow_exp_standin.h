// The agent runtime under the exporter library in programs without it: the
// notifications sent to the supervisors are recorded and answered with a
// chosen result; packet descriptors and buffers come from the C library, and
// how many are out is counted so a test can see none is left.
#pragma once

#include <cstdint>
#include <vector>

namespace netflow_test {

struct sent_notification {
    uint32_t opcode, dsap, node;
    std::vector<uint8_t> payload;
};

struct runtime_standin {
    std::vector<sent_notification> sent;
    int answer = 0;          // the sender's result
    int paks_out = 0;        // descriptors taken and not returned
    int buffers_out = 0;
    bool refuse_paks = false;
    int card_status = 2;     // the data path's answer to the card number
    uint32_t card = 0;
};
extern runtime_standin runtime;

}  // namespace netflow_test
