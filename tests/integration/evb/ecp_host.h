// The ECP session on a running host, with the scripted adjacent bridge at the
// far end of its uplink: vmkhost with its modules and a switch whose uplink
// vmnic0 (LTL 17) is the host end of a veth; the bridge (evb_bridge.py) in a
// network namespace on the other end, writing what it sees to a pcap; this
// program as the agent, its runtime on layer-2 device 0 (the link brought up
// as corvald brings it up) and its clock driven, the ECP agent started with
// an upper layer of subtype 1 that records its deliveries. Root only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "krecp_api.h"
#include "running_host.h"

namespace ecp_host {

using bytes = std::vector<uint8_t>;

// Why these tests cannot run here ("" when they can).
std::string missing();

struct delivery {
    uint32_t len, ltl;
    bytes payload;
};

// One frame of the bridge's pcap as tshark's ecp21 dissector reads it.
struct dissected {
    std::string src;
    uint32_t version, op, subtype, seq;
    std::string payload;   // hexadecimal, "" for none
};

class host {
public:
    static constexpr uint32_t UPLINK = 17;
    explicit host(const char *prefix = "ecphost");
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
    // Moves the agent's clock on by 'us' and runs its due timers.
    void advance(uint64_t us);

    // The records handed to operation 761 and their statuses.
    struct tx {
        bytes rec;
        int status;
    };
    std::vector<tx> sent;
    std::vector<delivery> delivered;
    // The bridge's pcap through tshark: every ECP frame.
    std::vector<dissected> pcap();
    std::string station_mac() const { return station_; }
    std::string bridge_mac() const { return "02:bb:00:00:00:01"; }
    std::string ns() const { return ns_; }
    std::string veth() const { return veth_; }

private:
    void pump(int wait_ms);
    void read_bridge(int wait_ms);

    std::unique_ptr<krtest::running_host> host_;
    bool ready_ = false;
    std::string why_, ns_, veth_, pcap_, station_, partial_;
    pid_t bridge_ = -1;
    int to_bridge_ = -1, from_bridge_ = -1;
    std::vector<std::string> events_;
    void *log_buffer_ = nullptr;
};

extern host *current;

}  // namespace ecp_host
