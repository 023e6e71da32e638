// A port-channel partner for tests on a running host (root only): the
// host's uplinks on veth pairs whose far ends sit in one network namespace,
// the partner. The far side needs no bonding: each far end is watched on its
// own, so a capture per member shows which member each frame took. Frames
// are sent with scapy (/usr/bin/python3) and captured with tcpdump.
//
//   pc_partner p(host, "krpc", {"vmnic1", "vmnic2"});   // uplinks made, attached, up
//   ASSERT_TRUE(p.ok()) << p.why();
//   auto cap = p.capture(0, "ether dst 02:00:00:00:99:99");
//   ...; p.srcs(cap)                                    // source MACs seen on member 0
//
// A virtual port's namespace is the same kind of thing with one end on a vnic
// (vm_side). Everything made is removed in the destructors.
#pragma once

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "running_host.h"

namespace pctest {

// True when this process may make namespaces and the tools are there;
// otherwise 'why' says what is missing.
bool can_run_frames(std::string *why);

int sh(const std::string &cmd);

// One tcpdump on an interface of a namespace, writing packets as they come.
class capture {
public:
    capture(const std::string &ns, const std::string &ifname, const std::string &filter, const std::string &file);
    ~capture();
    capture(const capture &) = delete;
    capture &operator=(const capture &) = delete;
    bool listening() const { return pid_ > 0; }
    // The source MACs of what it caught so far ("aa:bb:..").
    std::multiset<std::string> srcs() const;
    void stop();

private:
    pid_t pid_ = -1;
    std::string file_, err_;
};

class pc_partner {
public:
    // Makes each uplink on 'host' (portset dvs0), its veth pair, and the
    // partner namespace holding the far ends m0, m1, ...
    pc_partner(krtest::running_host &host, const std::string &tag, const std::vector<std::string> &uplinks);
    ~pc_partner();
    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    const std::string &ns() const { return ns_; }
    std::string far_end(size_t member) const { return "m" + std::to_string(member); }
    std::unique_ptr<capture> watch(size_t member, const std::string &filter);
    // Sends frames out of far end 'member': a scapy list expression.
    bool send(size_t member, const std::string &frames) const;

private:
    krtest::running_host &host_;
    std::string ns_, tag_, why_;
    std::vector<std::string> host_ends_;
    bool ok_ = false;
};

// A virtual machine's NIC: a vnic on 'host' with 'mac', its backend a veth
// whose far end eth0 sits in a namespace of its own.
class vm_side {
public:
    vm_side(krtest::running_host &host, const std::string &tag, const std::string &mac);
    ~vm_side();
    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    const std::string &ns() const { return ns_; }
    std::unique_ptr<capture> watch(const std::string &filter);
    bool send(const std::string &frames) const;

private:
    std::string ns_, host_end_, why_, tag_;
    bool ok_ = false;
};

// Runs a scapy expression ('frames', a list) out of 'ifname' in 'ns'.
bool scapy_send(const std::string &ns, const std::string &ifname, const std::string &frames);

}  // namespace pctest
