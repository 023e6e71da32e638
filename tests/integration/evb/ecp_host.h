// The ECP session on a running host, with a peer at the far end of its
// uplink: vmkhost with its modules and a switch whose uplink vmnic0 (LTL 17)
// is the host end of a veth and a trunk forwarding on its native VLAN 1, as
// the supervisor's port profile makes an uplink; at the other end, in a
// network namespace, the scripted bridge (evb_bridge.py, writing what it sees
// to a pcap) or nothing, for a peer of the caller's own; this program as the
// agent, its runtime on layer-2 device 0 (the link brought up as corvald
// brings it up) and its clock driven, the ECP agent started with an upper
// layer of subtype 1 that records its deliveries, the agent's log lines kept.
// Root only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "krecp_api.h"
#include "krevb_agent.h"
#include "krvdp_api.h"
#include "krdovinfo_api.h"
#include "running_host.h"
#include "sup_session.h"

namespace ecp_host {

using bytes = std::vector<uint8_t>;

// Why these tests cannot run here ("" when they can).
std::string missing();

struct delivery {
    uint32_t len, ltl;
    bytes payload;
};

struct log_line {
    uint32_t level;
    std::string text;
};

// One ECP frame of a pcap as tshark's ecp21 and vdp21 dissectors read it.
struct dissected {
    uint32_t len = 0;      // on the wire
    std::string src, dst;
    uint32_t version = 0, op = 0, subtype = 0, seq = 0;
    bytes payload;         // vdp21's TLVs (headers and values), then the bytes dissected as data
    bool readable = true;  // false when a TLV's value is not shown as bytes
};
// Every ECP frame of the pcap file 'path', in order; empty when tshark fails.
std::vector<dissected> dissect(const std::string &path);
// Every frame of the pcap file 'path' as recorded, in order.
std::vector<bytes> pcap_frames(const std::string &path);
// A payload of 'n' bytes (0, or 3 and more) as VDP TLVs of a type VDP does not
// define, so that vdp21 shows their values: values from 'seed' on.
bytes tlv_payload(size_t n, uint8_t seed);

enum class far_end { bridge, none };

class host {
public:
    static constexpr uint32_t UPLINK = 17;
    static constexpr uint16_t NATIVE_VLAN = 1;
    explicit host(const char *prefix = "ecphost", far_end end = far_end::bridge);
    ~host();
    bool ready() const { return ready_; }
    const std::string &why() const { return why_; }
    krtest::running_host &vmk() { return *host_; }

    // One command to the bridge; true once it answered "ok".
    bool bridge(const std::string &command);
    // Bridge events (lines) since the start.
    const std::vector<std::string> &events() const { return events_; }
    size_t count(const std::string &prefix) const;
    // Runs the agent's receive path and reads the bridge's events until 'f'
    // holds or 'ms' pass.
    bool until(const std::function<bool()> &f, int ms = 5000);
    // Lets frames settle: runs the receive path for 'ms'.
    void settle(int ms);
    // Reads what is there now: the agent's device and the bridge's events.
    void pump_now() { pump(0); }
    // One frame of the agent's device, handled as the select loop handles
    // it: 0 none there, 1 an AIPC frame (a notification among them), 2 another
    // frame, dropped.
    int read_one();
    // Moves the agent's clock on by 'us' and runs its due timers.
    void advance(uint64_t us);
    // Stops the ECP agent and starts it again with the upper layer of
    // subtype 1; the records below start empty. False when the start failed.
    bool restart();

    // The records handed to operation 761 and their statuses.
    struct tx {
        bytes rec;
        int status;
    };
    std::vector<tx> sent;
    std::vector<uint32_t> switched;   // the words handed to operation 769
    std::vector<delivery> delivered;
    std::vector<log_line> log;        // the agent's lines, traces of the ECP agent included
    int logged(const std::string &needle, uint32_t level = 0) const;

    // The bridge records into 'name'.pcap below the host's root from now on.
    bool new_pcap(const std::string &name);
    const std::string &pcap_path() const { return pcap_; }
    std::vector<dissected> pcap() const { return dissect(pcap_); }
    std::string station_mac() const { return station_; }
    std::string bridge_mac() const { return "02:bb:00:00:00:01"; }
    std::string ns() const { return ns_; }
    std::string veth() const { return veth_; }   // the uplink's end, in this namespace

private:
    void pump(int wait_ms);
    void read_bridge(int wait_ms);

    std::unique_ptr<krtest::running_host> host_;
    bool ready_ = false;
    std::string why_, ns_, veth_, pcap_, station_, partial_;
    pid_t bridge_ = -1;
    int to_bridge_ = -1, from_bridge_ = -1;
    int runtime_ = 0;   // 1: the infrastructure started, 2: the agent framework too
    std::vector<std::string> events_;
};

// A supervisor the agent knows (its record joined, as the supervisor
// connection leaves it) behind the uplink: the supervisor test peer reads
// what the bridge's capture saw on the control VLAN, and its acknowledgements
// enter by the uplink. The uplink must carry the control VLAN
// (carry_control_vlan).
class sup_behind_uplink {
public:
    static constexpr uint32_t NODE = 0x0301;
    static constexpr uint16_t CONTROL_VLAN = 3969;
    static constexpr sup_link::mac_t MAC = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
    explicit sup_behind_uplink(host &h);
    ~sup_behind_uplink();
    sup_behind_uplink(const sup_behind_uplink &) = delete;
    sup_behind_uplink &operator=(const sup_behind_uplink &) = delete;
    bool ready() const { return rec_ != nullptr; }
    dov_info *record() const { return rec_; }
    // The texts of the syslog messages (SAP 52) the peer received holding 'needle'.
    std::vector<std::string> syslogs(const std::string &needle);

private:
    host &h_;
    sup_link::sup_session peer_;
    dov_info *rec_ = nullptr;
    size_t seen_ = 0;
};

// The uplink also carries the control VLAN (tagged), as a supervisor's
// uplink profile carries its system VLAN: the agent's device port is in it,
// and without it what the agent sends its supervisor never leaves the host.
bool carry_control_vlan(host &h);

extern host *current;

}  // namespace ecp_host
