// The switch's MAC announcements while a test sets up the ports of a running
// host. The switch announces a virtual NIC's MAC twice there: when the host
// sets it at the connect, and when the agent moves the port to its native
// VLAN. rq9v's helper world injects each broadcast RARP frame as if the port
// had sent it, some time later, so it reaches whichever ports forward on the
// VLAN by then. (A series repeats them from five seconds on.)
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace host_announcements {

// The announcement of 'mac' (12 hex digits), padded to 60 bytes.
inline std::string frame(const std::string &mac)
{
    std::string f = "ffffffffffff" + mac + "8035" + "0001080006040003" + mac + "00000000" + mac + "00000000";
    f.resize(120, '0');
    return f;
}

// A counter of a "port show" answer ("name=value" lines); -1 when missing.
inline long counter(const std::string &show, const std::string &name)
{
    size_t at = show.find("\n" + name + "=");
    if (at == std::string::npos) return -1;
    return std::strtol(show.c_str() + at + name.size() + 2, nullptr, 10);
}

struct Vnic {
    std::string port;   // the host's port id or name
    std::string mac;    // 12 hex digits
};

// Waits until each of 'vnics' sent its two announcements, then takes what
// every port (the vnics and 'others') collected: nothing but announcements
// of the other vnics. 'show' gives a port's "port show" answer, 'collect'
// the hex of the frames that left a port since the last look. "" when all
// is so, else what is not.
inline std::string settle(const std::vector<Vnic> &vnics, const std::vector<std::string> &others,
                          const std::function<std::string(const std::string &)> &show,
                          const std::function<std::vector<std::string>(const std::string &)> &collect)
{
    for (const Vnic &v : vnics) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        long n = 0;
        while ((n = counter(show(v.port), "rx_frames")) != 2) {
            if (n > 2 || std::chrono::steady_clock::now() > end)
                return "port " + v.port + " sent " + std::to_string(n) + " frames, not its two announcements";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<std::string> ports = others;
    for (const Vnic &v : vnics) ports.push_back(v.port);
    for (const std::string &p : ports) {
        for (const std::string &hex : collect(p)) {
            bool known = false;
            for (const Vnic &v : vnics) known = known || (v.port != p && hex == frame(v.mac));
            if (!known) return "port " + p + " got " + hex + ", no announcement of another port";
        }
    }
    return "";
}

}  // namespace host_announcements
