// The supervisor's configuration commands, one per capability a user tries
// by hand (supervisor_config COMMAND ...): each sends what the supervisor
// sends for it over the supervisor's link, waits for the module's answers,
// prints them and, when a step is refused, undoes the steps before it.
//
// A command runs in the process that holds the joined supervisor
// (supervisor_join --serve); the client only checks its arguments first.
// Run with no link, a command checks its arguments and sends nothing.
//
// Exit codes: 0 done, 1 the module refused or did not answer (its answer
// printed, "no answer" for none) or the supervisor refused first what would
// cut a port off or break what it made (why printed, nothing sent), 2 a
// missing or malformed argument (the usage printed).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sup_pdl_session.h"

namespace sup_cmds {

using bytes = std::vector<uint8_t>;

// What the configurations the supervisor made need for their removal.
struct state {
    struct span_session {
        bool remote = false;
        std::vector<uint32_t> sources;   // interface indexes
        uint32_t dir = 3;                // 1 receive, 2 transmit, 3 both
        uint32_t dest = 0;               // a local session's destination
        std::vector<uint16_t> vlans;     // the filter
    };
    std::map<uint32_t, span_session> span;
    struct channel {
        std::vector<uint32_t> members;   // interface indexes
        std::vector<std::string> names;  // as the command named them
        std::vector<uint16_t> vlans;
        // The segment bridge domain 'port' put the channel in, 0 none: its
        // members forward on it beside 'vlans'.
        uint16_t segment = 0;
        bool lacp = false;
        // Members out of the channel, by where their way back stands
        // (OUT_* of sup_cmds.cpp): their link went down, or LACP brought
        // them down, and they join it again as the module reports them back.
        std::map<uint32_t, uint32_t> out;
        // The module's reports that moved each of them, counted: one that
        // comes while keep_channels waits on the member's step holds over
        // what the step saw before.
        std::map<uint32_t, uint32_t> moves;
    };
    std::map<uint32_t, channel> channels;
    std::map<uint32_t, uint16_t> port_vlans;   // the access VLAN 'port' gave a port, by interface index
    // What 'port' last set a port forwarding on, by interface index: a VLAN,
    // or a segment's bridge domain (4096 and up). Not for a channel's own.
    std::map<uint32_t, uint16_t> port_fwd;
    struct instance {
        uint32_t if_index = 0;
        uint8_t dir = 1;   // 1 in, 2 out
    };
    std::map<uint32_t, instance> acls, qos;   // by the supervisor's id
    uint64_t pdl_session = 0;                 // the last download session's number
    std::set<uint32_t> qos_policed;           // QoS policies with a policer
    // QoS policies whose class's access list is downloaded: its ports.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> qos_lists;
    // Flow monitors by the supervisor's id: where their exports go (the
    // supervisor forwards the module's flowsets to the collector) and the
    // port they watch; a removed one's last exports are still forwarded.
    struct monitor {
        uint32_t if_index = 0, ip = 0;
        uint16_t port = 0;
        uint32_t sequence = 0, records = 0;
        bool removed = false;
    };
    std::map<uint32_t, monitor> monitors;
    std::set<uint32_t> snooped;   // VLANs with DHCP snooping on
    std::map<uint32_t, std::vector<uint32_t>> circuits;   // by VLAN: the ports its snooping gave a circuit
    std::set<uint32_t> vlans;     // VLANs this supervisor made
    struct segment {
        uint32_t id = 0, group = 0;
        std::vector<uint32_t> vteps;
        std::string name;
        uint32_t version = 0;
    };
    std::map<uint32_t, segment> segments;   // by software bridge domain
    struct service_node {
        uint32_t ip = 0, vlan = 0, path = 0, port = 0;
        uint8_t fail_mode = 1;   // 1 open: traffic passes a dead node unserviced; 0 closed: dropped
    };
    std::map<uint32_t, service_node> nodes;   // by node index
    uint32_t service_bd = 0;   // the service bridge domain this supervisor set, 0 none
};

// How a command reaches the module: the supervisor that runs it.
class link {
public:
    virtual ~link() = default;
    // One request of 'opcode' and its answer's payload (none within 10 s).
    virtual std::optional<bytes> request(uint32_t opcode, const bytes &payload) = 0;
    // A request whose answer may come late: its token, for take().
    virtual uint32_t send(uint32_t opcode, const bytes &payload) = 0;
    // The answer to send()'s 'token' once it came (taken away), else none;
    // token 0 takes the first answer of 'opcode'.
    virtual std::optional<bytes> take(uint32_t opcode, uint32_t token) = 0;
    // The interface index the supervisor names a port by (vmnicN, a virtual
    // port's client name or MAC); 0 when it knows no such port.
    virtual uint32_t if_index(const std::string &port) = 0;
    // Keeps the exchange going for 'ms' (heartbeats, attaches).
    virtual void wait(int ms) = 0;
    // What kind of port the supervisor knows 'port' as from its attach:
    // PORT_UPLINK, PORT_VMKNIC, PORT_VM, or 0 when it does not know.
    virtual uint8_t port_class(const std::string &port) = 0;
    state memory;
};

constexpr uint8_t PORT_UPLINK = 1, PORT_VMKNIC = 2, PORT_VM = 4;

struct command {
    const char *name;
    const char *usage;   // the arguments after the name
    const char *what;
    int (*run)(const std::vector<std::string> &args, link *l, std::string *out);
};
const std::vector<command> &commands();

// What the module reports of its own that the channels this supervisor made
// act on: a member's link (148502) and its LACP state (148522). Only noted
// in 'memory'; keep_channels acts on it.
void notice(state &memory, uint32_t opcode, const bytes &payload);
// The supervisor's side of its channels between commands: a member whose
// link came back joins its channel again (lacp on: the membership is sent
// again; LACP: protocol up, then the membership and the hardware enables
// once its partner selected it), and a member that LACP brought down (its
// partner timed out) leaves the channel and starts LACP again. What it did,
// a line each, in 'out'. Each call takes one step of each such member.
void keep_channels(link *l, std::string *out);

// Runs argv[0] with the rest: its exit code, what it prints in 'out'. With
// no link only the arguments are checked (0 or 2).
int run(const std::vector<std::string> &argv, link *l, std::string *out);
// Every command's usage, one a line.
std::string usage();
bool known(const std::string &name);

}  // namespace sup_cmds
