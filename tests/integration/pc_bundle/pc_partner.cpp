/*
 * Gives a host's ports a far side made of network namespaces and veth pairs, where scapy sends
 * real frames and tcpdump records what arrives. Each constructor builds the links with ip
 * commands, then attaches the host's ports to them; it stops at the first failure with the reason
 * in why_, and sets ok_ only at its end. A capture must be listening before the frames are sent,
 * since it records nothing that passed earlier. The process id in the names keeps test processes
 * running side by side apart.
 */
#include "pc_partner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace pctest {

// Returns the raw status from system(), so callers compare it only with 0.
int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

bool can_run_frames(std::string *why)
{
    if (geteuid() != 0) {
        *why = "needs root: network namespaces, veths and AF_PACKET sockets";
        return false;
    }
    for (const char *tool : {"ip", "tcpdump"})
        if (sh(std::string("command -v ") + tool) != 0) {
            *why = std::string("needs ") + tool + " (apt-get install -y iproute2 tcpdump)";
            return false;
        }
    // The full path matters: scapy_send runs this same interpreter, and another python3 on the
    // PATH could have different modules.
    if (sh("/usr/bin/python3 -c 'import scapy.all'") != 0) {
        *why = "needs scapy for /usr/bin/python3 (apt-get install -y python3-scapy)";
        return false;
    }
    return true;
}

bool scapy_send(const std::string &ns, const std::string &ifname, const std::string &frames)
{
    // 'frames' is a Python expression pasted in as it stands. Going through a file keeps its
    // quotes away from the shell.
    std::string py = "from scapy.all import *\nsendp(" + frames + ", iface='" + ifname + "', verbose=False)\n";
    std::string file = "/tmp/krpc_send_" + std::to_string(getpid()) + ".py";
    FILE *f = fopen(file.c_str(), "w");
    if (f == nullptr) return false;
    fputs(py.c_str(), f);
    fclose(f);
    int rc = sh("ip netns exec " + ns + " /usr/bin/python3 " + file);
    unlink(file.c_str());
    return rc == 0;
}

// ---- Captures --------------------------------------------------------------------

capture::capture(const std::string &ns, const std::string &ifname, const std::string &filter, const std::string &file)
    : file_(file), err_(file + ".err")
{
    // A leftover error file could already hold "listening on" and end the wait below before the
    // new tcpdump is ready.
    unlink(file_.c_str());
    unlink(err_.c_str());
    pid_ = fork();
    if (pid_ == 0) {
        FILE *e = freopen(err_.c_str(), "w", stderr);
        (void)e;
        // "-U" writes each packet out as it is captured, so srcs() can read the file while the
        // capture still runs.
        execlp("ip", "ip", "netns", "exec", ns.c_str(), "tcpdump", "-i", ifname.c_str(), "-n", "-U", "-w",
               file_.c_str(), filter.c_str(), (char *)nullptr);
        // Reached only when exec fails; _exit keeps the child from flushing stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // Listening once it says so.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (krtest::read_file(err_).find("listening on") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
}

capture::~capture()
{
    stop();
    unlink(file_.c_str());
    unlink(err_.c_str());
}

void capture::stop()
{
    // Also covers a failed fork: kill() with -1 would signal every process the caller may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    // Reaps tcpdump, so it has finished writing before the destructor removes the files.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// One entry per captured frame, so a source seen three times counts three. Each call reads the
// whole file again.
std::multiset<std::string> capture::srcs() const
{
    std::multiset<std::string> out;
    // "-e" lines: "HH:MM:SS.us SRC > DST, ..."
    for (const std::string &line : krtest::lines(krtest::run("tcpdump -r " + file_ + " -e -n 2>/dev/null"))) {
        size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        size_t gt = line.find(" > ", sp);
        if (gt == std::string::npos) continue;
        // With "12:00:00.000001 02:00:00:00:77:01 > ...", sp is 15 and gt is 33, which leaves the
        // 17 characters of the MAC.
        out.insert(line.substr(sp + 1, gt - sp - 1));
    }
    return out;
}

// ---- The partner -----------------------------------------------------------------

pc_partner::pc_partner(krtest::running_host &host, const std::string &tag, const std::vector<std::string> &uplinks)
    : host_(host), tag_(tag + std::to_string(getpid()))
{
    ns_ = tag_ + "p";
    if (sh("ip netns add " + ns_) != 0) {
        why_ = "ip netns add " + ns_ + " failed";
        return;
    }
    for (size_t i = 0; i < uplinks.size(); i++) {
        // Linux allows 15 characters in an interface name: "krpc", a seven-digit process id and
        // "u0" make 13.
        std::string host_end = tag_ + "u" + std::to_string(i);
        // Recorded before the link exists, so the destructor also clears up after a failure
        // halfway.
        host_ends_.push_back(host_end);
        const std::string far = far_end(i);
        for (const std::string &cmd : {"ip link add " + host_end + " type veth peer name " + far + " netns " + ns_,
                                       "ip link set " + host_end + " up", "ip netns exec " + ns_ + " ip link set " + far + " up",
                                       // IPv6 would send its own frames out of the far ends.
                                       "ip netns exec " + ns_ + " sysctl -w net.ipv6.conf." + far + ".disable_ipv6=1"})
            if (sh(cmd) != 0) {
                why_ = cmd + " failed";
                return;
            }
        // The veth must exist by now, as the attach names its host end.
        for (const std::string &cmd : {"port add dvs0 uplink " + uplinks[i] + " speed 10000 link up",
                                       "port attach " + uplinks[i] + " afpacket " + host_end, "port connect " + uplinks[i],
                                       "port up " + uplinks[i]})
            if (host_.ctl(cmd).find("error") != std::string::npos) {
                why_ = "host: " + cmd;
                return;
            }
    }
    ok_ = true;
}

pc_partner::~pc_partner()
{
    sh("ip netns del " + ns_);
    for (const std::string &h : host_ends_) sh("ip link del " + h);
}

std::unique_ptr<capture> pc_partner::watch(size_t member, const std::string &filter)
{
    // The file name is fixed per member, so one capture on a member has to end before the next
    // starts there.
    return std::make_unique<capture>(ns_, far_end(member), filter,
                                     "/tmp/" + tag_ + "_m" + std::to_string(member) + ".pcap");
}

bool pc_partner::send(size_t member, const std::string &frames) const { return scapy_send(ns_, far_end(member), frames); }

// ---- A virtual machine's side ----------------------------------------------------

vm_side::vm_side(krtest::running_host &host, const std::string &tag, const std::string &mac)
    : tag_(tag + std::to_string(getpid()))
{
    ns_ = tag_ + "v";
    host_end_ = tag_ + "v0";
    for (const std::string &cmd : {"ip netns add " + ns_, "ip link add " + host_end_ + " type veth peer name eth0 netns " + ns_,
                                   "ip link set " + host_end_ + " up", "ip netns exec " + ns_ + " ip link set eth0 address " + mac,
                                   "ip netns exec " + ns_ + " ip link set eth0 up",
                                   "ip netns exec " + ns_ + " sysctl -w net.ipv6.conf.eth0.disable_ipv6=1"})
        if (sh(cmd) != 0) {
            why_ = cmd + " failed";
            return;
        }
    std::string out = host.ctl("port add dvs0 vnic vm1.eth0 mac " + mac);
    std::vector<std::string> l = krtest::lines(out);
    // The port's name is taken from the reply's second line; a shorter reply counts as failure.
    if (l.size() < 2) {
        why_ = "host: port add vnic: " + out;
        return;
    }
    for (const std::string &cmd : {"port attach " + l[1] + " afpacket " + host_end_, "port connect " + l[1], "port up " + l[1]})
        if (host.ctl(cmd).find("error") != std::string::npos) {
            why_ = "host: " + cmd;
            return;
        }
    ok_ = true;
}

vm_side::~vm_side()
{
    // Runs after a failed setup too; deleting something that was never made just fails quietly.
    sh("ip netns del " + ns_);
    sh("ip link del " + host_end_);
}

std::unique_ptr<capture> vm_side::watch(const std::string &filter)
{
    return std::make_unique<capture>(ns_, "eth0", filter, "/tmp/" + tag_ + "_vm.pcap");
}

bool vm_side::send(const std::string &frames) const { return scapy_send(ns_, "eth0", frames); }

}  // namespace pctest
