// A check of a running host's data path against the configuration its
// supervisor test peers sent: the test keeps what it had the peers send in an
// expected_config, and config_differences reads the data path back through
// its operations (from the test's own process, kr_dpa_api_init done) and
// lists every difference as a line of text, none when they agree.
//
// Checked: the port channels (channel number, interface index, members by
// sub-group, each member's channel LTL), the segments (every segment bridge
// domain the data path has, by software bridge domain: segment id, group,
// encapsulation and flood modes, name, unicast mode, MAC distribution, ARP
// suppression), the bridge domains of the expected VLANs, each expected
// port's mode, native VLAN, MTU and VLAN list, the private VLANs (every
// VLAN of the data path with a private-VLAN type: its type and primary), the
// static MACs of the expected VLANs, and the mirroring sessions (type,
// destinations, sources and VLAN filters, as the data path lists them), and
// the host-wide settings that are set in the expected_config (the MAC aging
// time, unknown-unicast flood blocking, the channels' load balancing).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace krtest {

struct expected_channel {
    uint32_t ifindex = 0;
    std::map<uint32_t, std::set<uint32_t>> members;   // sub-group -> uplink LTLs
};

struct expected_segment {
    uint32_t segid = 0, group = 0, encap_mode = 0, flood_mode = 0;
    uint32_t cfg_flags = 0;   // 1 unicast, 2 MAC distribution, 4 ARP suppression
    std::string name;
};

struct expected_port {
    int mode = -1;          // -1: not checked
    int native_vlan = -1;
    int mtu = -1;
    std::optional<std::set<uint32_t>> vlans;   // the VLAN list (op 595)
};

struct expected_pvlan {
    uint32_t type = 0;      // 3 primary, 4 isolated, 5 community
    uint32_t primary = 0;   // the VLAN itself when it has none
};

using mac_addr = std::array<uint8_t, 6>;

struct expected_span {
    uint32_t type = 0;                       // 0 local, 2 encapsulated
    std::set<uint32_t> dests, rx, tx;        // LTLs; destinations of a local session
    std::set<uint32_t> rx_vlans, tx_vlans;   // the filters
};

struct expected_config {
    std::map<uint32_t, expected_channel> channels;   // by channel number
    std::map<uint32_t, expected_segment> segments;   // by software bridge domain
    std::set<uint32_t> vlans;                        // VLANs with a bridge domain
    std::map<uint32_t, expected_port> ports;         // by LTL
    std::map<uint32_t, expected_pvlan> pvlans;       // by VLAN: every VLAN with a private-VLAN type
    std::map<uint32_t, std::map<mac_addr, uint32_t>> static_macs;   // VLAN -> MAC -> LTL, for 'vlans'
    std::map<uint32_t, expected_span> spans;         // by session number: every session of the data path
    // Host-wide: the aging time in seconds (0: aging off; read through the
    // bridge domain of the first of 'vlans'), flood blocking (0 off), the
    // load-balancing algorithm.
    std::optional<uint32_t> aging, uufb, lb_algo;
};

std::vector<std::string> config_differences(const expected_config &want);

}  // namespace krtest
