// What a benchmark reads back after timing one supervisor request against the
// agent: the longest stretch without a heartbeat, and whether the answer came.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_env.h"
#include "sup_link.h"

namespace bench {

// The longest stretch in ms between t0, each heartbeat in turn and t1.
inline double longest_gap_ms(std::chrono::steady_clock::time_point t0,
                             const std::vector<std::chrono::steady_clock::time_point> &beats,
                             std::chrono::steady_clock::time_point t1)
{
    double gap = 0;
    auto last = t0;
    for (auto t : beats) {
        gap = std::max(gap, std::chrono::duration<double, std::milli>(t - last).count());
        last = t;
    }
    return std::max(gap, std::chrono::duration<double, std::milli>(t1 - last).count());
}

// Hands the peer every frame waiting at its end of the transport; true when
// one of the messages it decoded from them carries 'opcode'.
inline bool peer_reads_answer(sup_link::peer &peer, uint32_t opcode)
{
    size_t before = peer.messages.size();
    for (;;) {
        uint8_t buf[4096];
        ssize_t n = recv(peer_fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        peer.on_frame(sup_link::bytes(buf, buf + n));
    }
    for (size_t i = before; i < peer.messages.size(); i++)
        if (peer.messages[i].h.opcode == opcode) return true;
    return false;
}

}  // namespace bench
