// vmkhost's distributed-switch events and host facts: the event socket
// (vmkhost.events below the root) that the host's event library reads, and
// the control commands "event", "vmknic-ip", "facts" and "nics" (see
// hostsim/README.md).
#pragma once

#include <string>

// Opens the event socket and starts serving it; false when it cannot be made.
bool vmkhost_events_start(const std::string &root);
// Closes every listener and the socket.
void vmkhost_events_stop(void);
// Runs 'cmd' when it is one of the commands above: true, with the answer in 'out'.
bool vmkhost_events_command(const std::string &cmd, const std::string &arg, std::string &out);
