// A running host for a benchmark of the port agent's code, the program acting
// as the agent: vmkhost on a root of its own with the modules loaded and the
// data path's device opened, the switch's portset "dvs0" with the card, its
// uplinks and virtual ports made through the host's control socket, then the
// agent's parts a benchmark asks for (its heap and hooks, its transport to
// the supervisors on a socket pair, the supervisor records, the attach table,
// the map of the virtual ports' global indexes), and their stop in reverse
// order. Start it once per program (or per part of one), before any timed
// loop; a benchmark's own records and peers go on top.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mts.h"
#include "running_host.h"

namespace bench {

using dpa_call_fn = int (*)(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count);
using answer_fn = int (*)(mts_msg_t *msg, const void *payload, uint32_t length);

// One supervisor the agent's transport reaches: its node and MAC.
struct sup_node_t {
    uint32_t node = 0;
    const uint8_t *mac = nullptr;
};

struct transport_t {
    bool on = false;                         // the agent's transport on layer-2 device 0, a socket pair
    ssize_t (*write)(int, const void *, size_t) = nullptr;   // the agent's frames out (none: written as they are)
    void (*sockets_made)(const int sv[2]) = nullptr;          // the benchmark's socket buffers
    sup_node_t sups[2] = {};                 // the supervisors' nodes (node 0: none)
};

struct host_parts_t {
    const char *program = "bench";           // the prefix of its failure messages
    const char *root = "bench";              // the host's folder, /tmp/<root>.XXXXXX
    std::vector<std::string> host_args = {}; // vmkhost's own options ("--virtual-clock")
    // ---- The host's data path, through its device.
    uint32_t card = 5;
    uint32_t switch_domain = 0;              // 0: left unset
    const uint8_t *dp_primary = nullptr;     // the supervisor MACs the data path knows (none: unset)
    const uint8_t *dp_secondary = nullptr;
    uint32_t uplinks = 0;                    // vmnic0.. (LTL 17 on), 10 Gb/s with link, connected
    bool uplinks_up = false;                 // and up, the control plane's link up too
    bool uplink_trunks = false;              // and trunks
    uint32_t vnics = 0;                      // vm0.eth0.. (LTL 49 on), connected
    // ---- The agent in this program.
    dpa_call_fn dpa_call = nullptr;          // its data-path call (none: the plain one); the log is always quiet
    answer_fn port_answers = nullptr;        // kr_port_send_response (none: left)
    answer_fn pixm_answers = nullptr;        // kr_pixm_send_response (none: left)
    uint32_t virtual_clock_s = 0;            // the agent's clock driven from this second (0: the real one)
    transport_t transport = {};
    bool dov = true;                         // the supervisor records
    bool rix = false;                        // the current API table
    const uint8_t *sup = nullptr;            // one supervisor's record (none: no record)
    uint32_t sup_state = 0;                  // its state
    uint32_t sup_node = 0;                   // its node as a standalone supervisor (0: unset)
    bool attach_table = false;               // the attach records' heap, pool and table
    bool veth_map = false;                   // the supervisors' global indexes of the virtual ports
};

// Starts 'parts'; false when the host or a part did not start (reported as
// "<program>: the host did not start" or what failed).
bool host_start(const host_parts_t &parts);
// Stops what host_start started, in reverse order, the host last.
void host_stop();
krtest::running_host &host();
// The transport's socket pair: the agent's end and the one the peers read and write.
int agent_fd();
int peer_fd();

// One bare data-path call (the card number, operation 54) in us, the mean of 'rounds'.
double bare_call_us(uint32_t rounds);

inline double us_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace bench
