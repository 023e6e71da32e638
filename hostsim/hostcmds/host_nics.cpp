#include "host_nics.h"

#include <cstdio>
#include <sstream>

#include "dvs_event.h"

bool host_nics(std::vector<host_nic> &nics, const char *prog)
{
    static char answer[1 << 16];
    if (DVSMisc_HostCommand("nics", answer, sizeof answer) != 0) {
        fprintf(stderr, "%s: the host does not answer (is vmkhost running on $KR_HOST_ROOT?)\n", prog);
        return false;
    }
    std::istringstream in(answer);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        host_nic n;
        if (l >> n.name >> n.mac >> n.link >> n.speed >> n.duplex >> n.mtu) nics.push_back(n);
    }
    return true;
}
