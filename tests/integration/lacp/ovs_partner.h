// A real LACP partner for the host's uplinks: Open vSwitch with its user-space
// datapath (datapath_type=netdev, no kernel module), run as a private
// instance in a network namespace of its own, its database, sockets, logs
// and pid files under a folder of the test's. Its bridge br0 has a bond of
// the far ends of the veth pairs that back the host's uplinks (with or
// without fast LACP), and an access port on a VLAN that leads to a client
// namespace of its own. Stopped by its pids, its namespaces and veths
// removed, in the destructor.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace krtest {

class ovs_partner {
public:
    // Why it cannot run here ("" when it can): root, ip, ping and Open
    // vSwitch's programs and schema.
    static std::string missing();

    // 'id' names the namespaces, veths and the folder (/tmp/krovs<id>).
    explicit ovs_partner(const std::string &id);
    ~ovs_partner();
    ovs_partner(const ovs_partner &) = delete;
    ovs_partner &operator=(const ovs_partner &) = delete;

    // The instance with br0; false (and 'why') when a step failed.
    bool start(std::string *why);
    // A veth pair: 'host_end' stays in the test's namespace (it backs an
    // uplink), its peer 'member' goes into the partner's namespace.
    bool add_link(const std::string &host_end, const std::string &member, std::string *why);
    // bond0 of 'members' in bond mode 'mode' (active-backup, balance-slb:
    // by source MAC, broadcasts taken on the active member only,
    // balance-tcp: by flow, LACP needed), with 'lacp' active and fast, an
    // access port of 'vlan' (its frames untagged).
    bool add_bond(const std::vector<std::string> &members, int vlan, const std::string &mode, bool lacp,
                  std::string *why);
    // An access port of br0 on 'vlan' whose veth peer is eth0 of the client
    // namespace, with 'ip'/24.
    bool add_client(int vlan, const std::string &ip, std::string *why);

    const std::string &ns() const { return ns_; }
    const std::string &client_ns() const { return client_; }
    // ovs-appctl against the instance; its output.
    std::string appctl(const std::string &args) const;
    // Sets a member's link up or down through an ip(8) kept running in the
    // partner's namespace, without waiting for a program to start: a link
    // taken down on both sides "at once" leaves the partner no time to send
    // on a member the host already took down. False when it could not be
    // handed on.
    bool set_link(const std::string &member, bool up);

private:
    std::string vsctl(const std::string &args) const;

    std::string id_, dir_, ns_, client_;
    std::vector<std::string> host_ends_;
    FILE *links_ = nullptr;
    bool started_ = false;
};

}  // namespace krtest
