// vmkhost's control commands that set the switch's properties as the
// management plane does: the switch's configuration text and the host-state
// text, handed to the portset class's property callbacks.
#pragma once

#include <string>

// "switch-config PORTSET HEX" and "host-state PORTSET HEX": the text, hex
// encoded by vmkhostctl, with its NUL added. True when 'cmd' is one of them,
// with the answer in 'out'.
bool vmkhost_dvsprops_command(const std::string &cmd, const std::string &arg, std::string &out);
