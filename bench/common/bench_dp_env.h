// The data path as a benchmark starts it, the program acting as the module
// itself: the kernel log rings, the platform, the infrastructure, a lock
// domain and the data-path heap, then the tables and the frame machinery a
// benchmark asks for, and their stop in reverse order. Start it once per
// program, before any timed loop.
#pragma once

#include <cstdint>

namespace bench {

struct dp_parts_t {
    const char *program = "bench";    // the prefix of its failure message
    const char *lock_domain = nullptr; // the data path's lock domain; none: its locks take the host's default
    uint32_t heap_limit = 20480000;   // the data-path heap's limit
    bool ports = true;                // the port table, with the card and the LTL table
    bool ltl_maps = false;            // the multi-destination LTL maps
    bool macs = false;                // the MAC table, the bridge domains and the private-VLAN table
    bool switch_data = false;         // the switch's data (profiles, switch texts)
    bool packets = false;             // the packet pool
    bool scheduler = false;           // the stage scheduler
    bool capture_filters = false;     // the capture filters
    bool ipdb = false;                // the IP database
    bool dhcps = false;               // DHCP snooping's state and binding table
    bool sdp = false;                 // the service data path (no timer queue: its wheel never ticks)
};

// Starts 'parts' in the order of the data path's start; on a failure it
// prints "<program>: <what> failed" and exits with 1.
void dp_start(const dp_parts_t &parts);
// Stops what dp_start started, in reverse order (nothing when it did not run).
void dp_stop();

// A private host root for the program (made below /tmp, named after it, and
// given to the tools' side as KR_HOST_ROOT), the module's timer queue and the
// data path's device "dravik" served below the root: the program then acts
// as the data-path module to a device client. Exits with 1 on a failure.
// Call after dp_start; serve_dpa_device_stop unregisters the device and
// destroys the timer queue (stop what runs on it first), and dp_stop then
// removes the root.
void serve_dpa_device(const char *program);
void serve_dpa_device_stop();

}  // namespace bench
