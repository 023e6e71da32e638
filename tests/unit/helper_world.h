// Waits on rq9v's helper world, on which the frames the module injects (MAC
// announcements, ARP, clean frames) enter the switch: a case looks at what
// came once the helper world ran all that was queued on it, so that nothing
// it still holds comes later.
#pragma once

#include <chrono>
#include <thread>

#include "rq9v_internal.h"

namespace dp_test {

// Waits (at most 5 s) until 'ready()' holds and the helper world has run all
// that was queued on it (the request running too). False on the deadline.
template <typename Ready>
inline bool helper_world_delivered(Ready ready)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready() || rq9v::helper_count() != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The same without a condition of the case's own.
inline bool helper_world_drained()
{
    return helper_world_delivered([] { return true; });
}

}  // namespace dp_test
