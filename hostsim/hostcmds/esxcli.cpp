// esxcli: the host's command-line interface, as far as the stand-in host
// has it: "network nic list", as a table or, with --formatter=keyvalue, as
// KEY=VALUE lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_nics.h"

int main(int argc, char **argv)
{
    bool keyvalue = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--formatter=keyvalue") == 0)
            keyvalue = true;
        else if (strncmp(argv[i], "--formatter=", 12) == 0 && strcmp(argv[i] + 12, "table") != 0) {
            fprintf(stderr, "esxcli: unknown formatter %s\n", argv[i] + 12);
            return 1;
        } else if (argv[i][0] != '-')
            words.push_back(argv[i]);
    }
    if (words != std::vector<std::string>{"network", "nic", "list"}) {
        fprintf(stderr, "usage: esxcli [--formatter=keyvalue|table] network nic list\n");
        return 1;
    }
    std::vector<host_nic> nics;
    if (!host_nics(nics, "esxcli")) return 1;
    if (!keyvalue) printf("Name     Driver  Admin Status  Link Status  Speed  Duplex  MAC Address        MTU   Description\n");
    for (const host_nic &n : nics) {
        if (keyvalue) {
            printf("NicList.Nic.AdminStatus.string=Up\n");
            printf("NicList.Nic.Description.string=Host stand-in uplink %s\n", n.name.c_str());
            printf("NicList.Nic.Driver.string=vmksim\n");
            printf("NicList.Nic.Duplex.string=%s\n", n.duplex.c_str());
            printf("NicList.Nic.Link.string=%s\n", n.link.c_str());
            printf("NicList.Nic.MACAddress.string=%s\n", n.mac.c_str());
            printf("NicList.Nic.MTU.integer=%u\n", n.mtu);
            printf("NicList.Nic.Name.string=%s\n", n.name.c_str());
            printf("NicList.Nic.Speed.integer=%u\n", n.speed);
        } else {
            printf("%-8s %-7s %-13s %-12s %-6u %-7s %-18s %-5u Host stand-in uplink %s\n", n.name.c_str(), "vmksim",
                   "Up", n.link.c_str(), n.speed, n.duplex.c_str(), n.mac.c_str(), n.mtu, n.name.c_str());
        }
    }
    return 0;
}
