// The data path's notifications as the agent gets them, for tests that act as
// the data-path module: the layer-2 device module runs in the program, every
// notification is framed and queued on its device 0, and the test takes the
// queued frames back with their type and data.
#pragma once

#include <cstdint>
#include <vector>

namespace dp_test {

struct notice_t {
    uint32_t type;
    std::vector<uint8_t> data;    // the frame's bytes from offset 110
    std::vector<uint8_t> frame;   // the whole frame
};

// Starts the layer-2 device module in this program unless it runs already
// (the starts are counted), and stops it at the last stop. The program's
// module heap stays as it was.
void plessor_start();
void plessor_stop();
// Keeps the layer-2 device module running from the first call on and empties
// device 0's queue.
void notify_tap_start();
// Every notification queued since the last take (or start), oldest first.
std::vector<notice_t> notify_take();
// While 'on', device 0 takes no notification, so that every send fails as
// when its queue is full.
void notify_refuse(bool on);

}  // namespace dp_test
