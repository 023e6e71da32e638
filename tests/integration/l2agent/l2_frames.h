// Real frames for the layer-2 tests on a running host with namespaces behind
// its ports (netns_ports.h): scapy senders and tcpdump captures run while the
// supervisor keeps heartbeating (a loaded machine takes seconds to start
// python, longer than the module waits for its supervisor), and the data
// path's MAC table read back entry by entry.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_capture.h"
#include "sup_msgs_l2.h"

namespace l2frames {

using krtest::netns_ports;
using krtest::ns_port;
using sup_peer::mac_addr;

inline int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// Why the frame tests cannot run here ("" when they can).
inline std::string missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    if (sh("command -v tcpdump") != 0) return "needs tcpdump (apt-get install -y tcpdump)";
    if (sh("/usr/bin/python3 -c 'import scapy.all'") != 0)
        return "needs scapy for /usr/bin/python3 (apt-get install -y python3-scapy)";
    return "";
}

// Runs 'cmd' through the shell while the exchange goes on; its exit status,
// its output in 'out'.
inline int run_ticking(netns_ports &n, const std::string &cmd, std::string *out = nullptr)
{
    static int serial = 0;
    const std::string file = "/tmp/krl2_run_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", (cmd + " >" + file + " 2>&1").c_str(), (char *)nullptr);
        _exit(127);
    }
    int st = -1;
    if (!n.until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 180)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    if (out != nullptr) *out = krtest::read_file(file);
    unlink(file.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Sends a scapy list expression out of the namespace's eth0.
inline bool scapy(netns_ports &n, const ns_port &p, const std::string &frames)
{
    const std::string file = "/tmp/krl2_send_" + std::to_string(getpid()) + ".py";
    FILE *f = fopen(file.c_str(), "w");
    if (f == nullptr) return false;
    fprintf(f, "from scapy.all import *\nsendp(%s, iface='eth0', verbose=False)\n", frames.c_str());
    fclose(f);
    int rc = run_ticking(n, "ip netns exec " + p.ns + " /usr/bin/python3 " + file);
    unlink(file.c_str());
    return rc == 0;
}

// tcpdump on a namespace's eth0 (by default for the local experimental
// EtherType), started and stopped while the exchange goes on.
class capture : public krtest::ns_capture {
public:
    capture(netns_ports &n, const ns_port &p, const std::string &filter = "ether proto 0x88b5")
        : ns_capture(n, p, filter)
    {
    }
    // The source MACs of what it caught so far.
    std::multiset<std::string> srcs() const
    {
        std::multiset<std::string> out;
        for (const std::string &line : krtest::lines(krtest::run("tcpdump -r " + file() + " -e -n 2>/dev/null"))) {
            size_t sp = line.find(' '), gt = line.find(" > ");
            if (sp != std::string::npos && gt != std::string::npos && gt > sp) out.insert(line.substr(sp + 1, gt - sp - 1));
        }
        return out;
    }
    // Waits until a frame from 'mac' came (the marker that the frames sent
    // before it had their chance), then stops.
    bool stop_after(const std::string &mac)
    {
        bool seen = n_.until([&] { return srcs().count(mac) != 0; }, 20);
        stop();
        return seen;
    }
};

// Frames of the local experimental EtherType from each of 'macs'.
inline std::string frames_from(const std::vector<std::string> &macs, const std::string &dst = "ff:ff:ff:ff:ff:ff")
{
    std::string s = "[";
    for (const std::string &m : macs)
        s += "Ether(src='" + m + "', dst='" + dst + "', type=0x88b5)/Raw(b'l2agent' * 8),";
    return s + "]";
}

inline std::string mac_text(const mac_addr &m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

inline mac_addr mac_of(const std::string &s)
{
    mac_addr m{};
    unsigned v[6] = {};
    sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int i = 0; i < 6; i++) m[i] = uint8_t(v[i]);
    return m;
}

// The entries of bridge domain 'hwbd' in the data path's order, with flags and LTL.
struct dp_entry {
    mac_addr mac;
    uint8_t flags;
    uint32_t ltl;
};
inline std::vector<dp_entry> table_of(uint32_t hwbd)
{
    std::vector<dp_entry> out;
    uint8_t cookie[6] = {}, e[KR_BD_FT_ENTRY_BUF_SIZE];
    for (int i = 0; i < 40000; i++) {
        uint32_t c1 = 0, c2 = 0;
        if (kr_dpa_call_indirect2(KR_OP_GET_NEXT_BD_FT_ENTRY, hwbd, 0x0B, cookie, 6, &c1, e, sizeof e, &c2) != 0) break;
        memcpy(cookie, e + KR_FTE_MAC, 6);
        dp_entry d;
        memcpy(d.mac.data(), cookie, 6);
        d.flags = e[KR_FTE_FLAGS];
        d.ltl = kr_get_le32(e + KR_FTE_LTL);
        out.push_back(d);
    }
    return out;
}

inline bool in_table(uint32_t hwbd, const std::string &mac)
{
    for (const dp_entry &d : table_of(hwbd))
        if (d.mac == mac_of(mac)) return true;
    return false;
}

// No router solicitations or other IPv6 chatter from the namespace.
inline void quiet_ipv6(const ns_port &p) { sh("ip netns exec " + p.ns + " sysctl -w net.ipv6.conf.eth0.disable_ipv6=1"); }

}  // namespace l2frames
