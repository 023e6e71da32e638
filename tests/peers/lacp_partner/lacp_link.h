// The scripted LACP partner (lacp_partner.py) at the far end of a running
// host's uplinks, driven from a test or benchmark that acts as the agent: the
// host's PDUs are taken where the data path sends them (the uplinks' frames,
// "port collect") and handed to the partner, the partner's frames injected at
// their uplinks ("port inject"), and each notification 19 the data path makes
// of them read from layer-2 device 0 and handed to the agent. The partner
// follows the agent's clock. Failures are messages, so that gtest and plain
// programs can use it alike.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lacp_link {

using bytes = std::vector<uint8_t>;

// The partner process. Not copyable; stopped by its destructor.
class partner_proc {
public:
    partner_proc() = default;
    ~partner_proc();
    partner_proc(const partner_proc &) = delete;
    partner_proc &operator=(const partner_proc &) = delete;
    // Starts the script with /usr/bin/python3; false (and 'why') when it did not
    // come up.
    bool start(const std::string &script, std::string *why);
    bool ready() const { return ready_; }
    // One command; its lines before "ok" in 'out'. False with the partner's
    // error (or its loss) in 'error'.
    bool cmd(const std::string &line, std::vector<std::string> *out, std::string *error);

private:
    pid_t pid_ = -1;
    FILE *to_ = nullptr, *from_ = nullptr;
    bool ready_ = false;
};

// One frame the data path sent out of an uplink.
struct host_pdu {
    uint64_t ms;     // the agent's clock when it was taken
    uint32_t ltl;    // the uplink it left
    uint32_t vlan;   // the VLAN the host gave it (0: none)
    bytes frame;
    // Fields of the LACPDU by their offsets in the 124-byte frame.
    uint8_t actor_state() const { return frame.size() > 32 ? frame[32] : 0; }
    uint8_t partner_state() const { return frame.size() > 52 ? frame[52] : 0; }
    uint16_t actor_port() const { return frame.size() > 31 ? (uint16_t)(frame[30] << 8 | frame[31]) : 0; }
};

// How the exchange reaches the host and the agent.
struct host_io {
    std::function<std::string(const std::string &)> ctl;   // one host control line, its answer
    std::function<uint64_t()> now_ms;                        // the agent's clock
    std::function<void(uint64_t us)> advance;                // the agent's clock on, its timers run
    std::function<void(uint8_t *notif)> deliver;             // notification 19 to the agent
    const char *device0 = nullptr;                           // layer-2 device 0's path below the host root
    uint32_t first_ltl = 17, uplinks = 0;                    // vmnic0.. from this LTL
};

inline std::string uplink_name(uint32_t first_ltl, uint32_t ltl) { return "vmnic" + std::to_string(ltl - first_ltl); }

class link {
public:
    link(partner_proc &partner, host_io io) : partner_(partner), io_(std::move(io)) {}
    ~link();
    link(const link &) = delete;
    link &operator=(const link &) = delete;
    // The agent handed the data path a PDU (operation 529 answered 0).
    void host_sent(const uint8_t *frame, uint32_t len);
    // Forgets what is in flight and what was recorded; empties the uplinks'
    // queues and layer-2 device 0.
    void reset();
    // Moves the exchange on until neither side has anything in flight. False
    // with the first failure in 'error'.
    bool pump(std::string *error);
    // 'ms' of the agent's clock in steps of 'step_ms', the partner ticking along.
    bool run(uint64_t ms, uint64_t step_ms, std::string *error);
    // A frame into the switch at the uplink; with 'lacp' the notification
    // the data path makes of it is awaited and delivered (false without one).
    bool inject(uint32_t ltl, const bytes &frame, bool lacp, std::string *error);
    // The partner's lines of a command; its "tx" frames are queued.
    bool partner(const std::string &line, std::vector<std::string> *out, std::string *error);

    std::vector<host_pdu> pdus;             // every host PDU taken, oldest first
    std::vector<host_pdu> others;           // the other frames the uplinks sent meanwhile
    std::vector<bytes> notifications;       // every notification 19 delivered, its 36 bytes
    bool record_notifications = false;

private:
    bool take_host_pdus(std::string *error);
    bool next_notification(bytes *n);
    int device0();
    std::vector<host_pdu> collect(const std::vector<uint32_t> &ltls);
    void queue_tx(const std::vector<std::string> &lines);

    partner_proc &partner_;
    host_io io_;
    std::vector<uint32_t> expected_;                   // uplinks of the PDUs handed over, not yet taken
    std::vector<std::pair<uint32_t, bytes>> to_host_;  // the partner's frames, not yet injected
    int fd_ = -1;
};

// Hex text of bytes, and back.
std::string hex(const bytes &b);
bytes unhex(const std::string &s);

}  // namespace lacp_link
