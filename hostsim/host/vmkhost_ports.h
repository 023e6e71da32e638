// vmkhost's control commands for the host's distributed switch (portsets,
// ports, backends, frames); see hostsim/README.md.
#pragma once

#include <string>

// Runs 'cmd' with its argument text when it is one of these commands
// ("portset", "portsets", "port", "ports"): true, with the answer in 'out'.
bool vmkhost_ports_command(const std::string &cmd, const std::string &arg, std::string &out);
// Destroys every portset (their ports, backends and the switch's state),
// before the modules unload.
void vmkhost_ports_stop(void);
