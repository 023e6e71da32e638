// The data path as its tests start it, each program acting as the module
// itself: the kernel log ring, the platform, the infrastructure, a lock
// domain and the data-path heap, then the tables a test area asks for, and
// their stop in reverse order. The frame-path and pipeline programs start it
// once per program, the table tests once per case.
#pragma once

#include <cstdint>

namespace dp_test {

struct dp_parts_t {
    const char *lock_domain = "data path tests";
    uint32_t heap_limit = 20480000;   // the data path's own limit
    bool ltl_maps = true;             // the multi-destination LTL maps
    bool macs = false;                // the MAC entry pool and table
    bool bds = false;                 // the bridge-domain layer
    bool pvlans = false;              // the private-VLAN table
    bool mac_moves = false;           // the MAC-move list and its one-second timer
    bool packets = false;             // the packet pool and the scheduler
    bool ipsnoop = false;             // DHCP snooping, the IP database and the security-group tags
    bool acls = false;                // the ACL engine (its heap, pools, locks and stages) and flow table
    bool qos = false;                 // the QoS stores and tables (no timer queue: no policers)
    bool netflow = false;             // flow monitoring: its policy locks, the heap "netflow", its stages
    bool sdp = false;                 // the service data path (no timer queue: its wheel never ticks)
    bool destroy_ports = false;       // the stop destroys the ports left behind
    bool check_clean = false;         // the stop checks the heap is empty and no lock order was broken
    bool overlay = false;             // the overlay's frame (needs the bridge domains; dp_overlay.h)
};

// Starts 'parts' in the order of the data path's start. Failures are fatal
// to the caller: wrap the call in ASSERT_NO_FATAL_FAILURE.
void dp_start(const dp_parts_t &parts);
// Stops what dp_start started, in reverse order.
void dp_stop();

}  // namespace dp_test
