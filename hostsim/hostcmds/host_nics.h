// The stand-in host's NICs, as its utilities print them.
#pragma once

#include <string>
#include <vector>

struct host_nic {
    std::string name, mac, link, duplex;
    unsigned speed = 0, mtu = 1500;
};

// Asks the running host for its uplinks. False (with a line on standard
// error) when there is no host to ask.
bool host_nics(std::vector<host_nic> &nics, const char *prog);
