// Two running hosts on one machine, the second in a child process (a host's
// client channel and its namespace names are one per process) that takes
// its orders a line at a time over a pipe; and the steps of one host's side
// of a VXLAN underlay that the pair tests share: an uplink on VLAN 10, a
// vmknic made an encapsulation interface, the segment replicating head end,
// and the uplink's namespace a silent bridge that a link joins to the other's.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "overlay_host_util.h"

namespace overlay_test {

inline int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

inline std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// One end of the line exchange between the hosts' processes.
struct channel {
    int in = -1, out = -1;
    std::string buf;
    bool readable() const
    {
        if (buf.find('\n') != std::string::npos) return true;
        pollfd p{in, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    // The next line; false at the other side's end.
    bool line(std::string &l)
    {
        for (;;) {
            if (size_t nl = buf.find('\n'); nl != std::string::npos) {
                l = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return true;
            }
            char c[256];
            ssize_t got = read(in, c, sizeof c);
            if (got <= 0) return false;
            buf.append(c, (size_t)got);
        }
    }
    void say(const std::string &l) const
    {
        const std::string t = l + "\n";
        ssize_t w = write(out, t.data(), t.size());
        (void)w;
    }
};

// The other host: 'body' runs in a forked child with its end of the
// channel, its return the child's exit status. Gone, the object tells the
// child "done" and reaps it, killed after 30 s; its host and namespaces go
// with it.
class child_host {
public:
    explicit child_host(const std::function<int(channel)> &body)
    {
        int to[2], from[2];
        if (pipe(to) != 0) return;
        if (pipe(from) != 0) {
            close(to[0]);
            close(to[1]);
            return;
        }
        fflush(stdout);
        fflush(stderr);
        pid_ = fork();
        if (pid_ == 0) {
            close(to[1]);
            close(from[0]);
            int rc = body(channel{to[0], from[1], ""});
            fflush(stdout);
            _exit(rc);
        }
        close(to[0]);
        close(from[1]);
        c_ = channel{from[0], to[1], ""};
    }
    ~child_host()
    {
        if (c_.out >= 0) {
            c_.say("done");
            close(c_.out);
        }
        if (c_.in >= 0) close(c_.in);
        if (pid_ <= 0) return;
        for (int i = 0; i < 300; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            usleep(100000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    child_host(const child_host &) = delete;
    child_host &operator=(const child_host &) = delete;

    bool started() const { return pid_ > 0; }
    // The child's next line after 'order' (none when empty), within
    // 'seconds'; this process's own host 'n', when it has one, keeps its
    // exchange going meanwhile.
    std::string ask(const std::string &order, krtest::netns_ports *n = nullptr, int seconds = 120)
    {
        if (!order.empty()) c_.say(order);
        if (n != nullptr) {
            n->until([&] { return c_.readable(); }, seconds);
        } else {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (!c_.readable() && std::chrono::steady_clock::now() < end) {
                pollfd p{c_.in, POLLIN, 0};
                poll(&p, 1, 100);
            }
        }
        std::string l;
        if (!c_.readable() || !c_.line(l)) return "fail: the other host went";
        return l;
    }

private:
    pid_t pid_ = -1;
    channel c_;
};

// Uplink vmnic1 of VLAN 10 as the port agent makes it, forwarding, up, MTU
// 1500; with 'card' its card segments inside VXLAN (the capability set as
// the host reports it, taken by the data path at the next link up): "" or
// what failed.
inline std::string underlay_uplink(krtest::netns_ports &n, krtest::ns_port *&up, bool card = false)
{
    constexpr uint32_t OP_SET_ADMIN_STATE = 30, OP_SET_PORT_MTU = 41;
    up = &n.add_uplink(1);
    if (up->ltl == 0) return "no uplink";
    const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() + " access " +
                                         std::to_string(krtest::netns_ports::VLAN_A) + " " + std::to_string(up->ltl) +
                                         " 2>&1");
    if (said.find("ltl " + std::to_string(up->ltl)) == std::string::npos) return "uplink: " + said;
    if (!krtest::netns_ports::forward_vlans(*up) || !u32_op(OP_SET_ADMIN_STATE, up->ltl, 1) ||
        !u32_op(OP_SET_PORT_MTU, up->ltl, 1500))
        return "the uplink's state";
    return card ? card_segments(n, *up) : "";
}

// The vmknic, attached and an access port of VLAN 10, made an encapsulation
// interface (operation 626) whose address the data path has taken.
inline bool encap_vmknic(krtest::netns_ports &n, krtest::ns_port &vmk)
{
    constexpr uint32_t OP_SET_INTERFACE = 626;
    return n.acknowledged(vmk) && n.access(vmk, krtest::netns_ports::VLAN_A) && u32_op(OP_SET_INTERFACE, vmk.ltl, 1) &&
           n.until([&] { return active_ip(vmk.ltl) == host_order(vmk.ip); }, 20);
}

// The segment bridge domain replicating head end: its hardware bridge
// domain, 0 when that failed.
inline uint32_t replicating_segment()
{
    constexpr uint32_t OP_SEGMENT_MODE = 722;
    const uint32_t seg = krtest::netns_ports::hwbd_of_swbd(krtest::netns_ports::SEGMENT_SWBD);
    uint8_t replicate = 1;
    if (seg == 0 || kr_dpa_call_indirect1(OP_SEGMENT_MODE, seg, KR_DPA_COPY_IN, &replicate, 1, nullptr) != 0) return 0;
    return seg;
}

// The uplink's namespace becomes a bridge of the underlay, silent itself:
// "" or the step that failed.
inline std::string underlay_bridge(const krtest::ns_port &up)
{
    const std::string u = "ip netns exec " + up.ns + " ";
    for (const char *c : {"sysctl -qw net.ipv6.conf.all.disable_ipv6=1", "sysctl -qw net.ipv6.conf.default.disable_ipv6=1",
                          "ip addr flush dev eth0", "ip link add br0 type bridge", "ip link set eth0 master br0",
                          "ip link set br0 up"})
        if (sh(u + c) != 0) return std::string("underlay: ") + c;
    return "";
}

// The underlay: one link 'name' between the bridges of namespaces 'a' and 'b'.
inline bool join_underlays(const std::string &a, const std::string &b, const std::string &name)
{
    if (sh("ip netns exec " + a + " ip link add " + name + " type veth peer name " + name + " netns " + b) != 0)
        return false;
    for (const std::string &ns : {a, b})
        if (sh("ip netns exec " + ns + " ip link set " + name + " master br0 up") != 0) return false;
    return true;
}

}  // namespace overlay_test
