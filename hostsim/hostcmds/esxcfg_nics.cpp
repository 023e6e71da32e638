// esxcfg-nics -l: the host's NICs, one line each under a heading, each
// indented by a blank, so that once its runs of blanks are squeezed field 2
// is the NIC's name and fields 10 on its description.
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_nics.h"

int main(int argc, char **argv)
{
    if (argc != 2 || strcmp(argv[1], "-l") != 0) {
        fprintf(stderr, "usage: esxcfg-nics -l\n");
        return 1;
    }
    std::vector<host_nic> nics;
    if (!host_nics(nics, "esxcfg-nics")) return 1;
    printf("Name    PCI          Driver      Link Speed      Duplex MAC Address       MTU    Description\n");
    for (size_t i = 0; i < nics.size(); i++) {
        const host_nic &n = nics[i];
        char pci[16], speed[16];
        snprintf(pci, sizeof pci, "0000:%02zx:00.0", i + 2);
        snprintf(speed, sizeof speed, "%uMbps", n.speed);
        printf(" %-7s %-12s %-11s %-4s %-10s %-6s %-17s %-6u Host stand-in uplink %s\n", n.name.c_str(), pci, "vmksim",
               n.link.c_str(), speed, n.duplex.c_str(), n.mac.c_str(), n.mtu, n.name.c_str());
    }
    return 0;
}
