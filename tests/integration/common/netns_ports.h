// Linux network namespaces behind the ports of a running host, for tests that
// send real traffic through the switch while a supervisor test peer configures
// it: a sup_host (vmkhost with its modules, corvald, the peer behind vmnic0)
// whose data path has the bridge domains of VLANs 10 and 20, made through the
// data path's own operation; each port added is a namespace with one
// interface "eth0" (an address of 10.214.0.0/24) whose veth peer backs a
// virtual port or an uplink of the host. The host runs on the driven clock
// (advance()); the agent corvald keeps its own.
//
//   if (std::string why = krtest::netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
//   krtest::netns_ports n;                       // the host
//   ASSERT_TRUE(n.ready());
//   ASSERT_TRUE(n.start()) << n.host().agent_messages();   // agent joined, inserted, VLANs 10 and 20
//   krtest::ns_port &a = n.add_vnic(), &b = n.add_vnic();
//   ASSERT_TRUE(n.access(a, 10) && n.access(b, 10));       // the peer's port commands
//   EXPECT_TRUE(n.until_ping(a, b));
//
// With 'pair' the host has two supervisors: the peer behind vmnic0 as the
// master of a pair and a second peer as its slave (peer link up), both
// joined and inserted; only the master plays the attach lifecycle.
//
// Beside VLANs 10 and 20 the data path has one segment bridge domain
// (software bridge domain 5000, "netns-seg"), made through the same
// operation, which segment() puts a port into.
//
// A virtual port is in a port group, so that the switch offers it for attach,
// and the peer plays the supervisor's side of the attach lifecycle
// (sup_attach.h): it acknowledges every attach with a fresh global index.
// A virtual port is named to the supervisor by the global index the
// supervisor gave it when it acknowledged the attach (ns_port::ifindex, 0 until then:
// acknowledged() waits until the data path holds it); an uplink by its module
// interface index. Everything runs on the test's thread; waits poll with
// deadlines in seconds and keep the exchange going (tick(), a heartbeat a
// second): a test's own long waits call tick() too, so that the supervisor
// stays heard.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sup_attach.h"
#include "sup_host.h"
#include "sup_msgs_agents.h"

namespace krtest {

// One interface of a namespace that holds many: the peer of the host's veth
// 'veth', named 'ifname' inside, with 'mac'.
struct ns_link {
    std::string veth, ifname, mac;
};

struct ns_port {
    std::string ns;        // the namespace, its interface is eth0
    std::string veth;      // the host end of the veth pair, the port's backend
    std::string name;      // the host's port (vm<N>.eth0 or vmnic<N>)
    std::string mac;       // eth0's MAC (a virtual port's MAC too)
    std::string ip;        // eth0's address, without the prefix length
    bool uplink = false;
    uint32_t ltl = 0;      // the data path's local LTL
    uint32_t ifindex = 0;  // what the supervisor names it by (0: not known yet)
};

class netns_ports {
public:
    static constexpr uint32_t VLAN_A = 10, VLAN_B = 20;
    static constexpr uint32_t SEGMENT_SWBD = 5000, SEGMENT_ID = 6500;
    static constexpr const char *SEGMENT_NAME = "netns-seg";

    // Why these tests cannot run here ("" when they can): root, ip and ping.
    static std::string missing();

    explicit netns_ports(const char *prefix = "netns", bool pair = false);
    ~netns_ports();
    netns_ports(const netns_ports &) = delete;
    netns_ports &operator=(const netns_ports &) = delete;

    // The host is up.
    bool ready() const { return ready_; }
    suptest::sup_host &host() { return h_; }
    sup_link::sup_session &sup() { return *sup_; }
    // The slave of a pair (null without one).
    sup_link::sup_session *sup_b() { return sup_b_; }

    // Starts corvald; its supervisor (the peer) takes the host (join and
    // insertion answered), then the bridge domains of VLANs 10 and 20 are
    // made, and the segment bridge domain. True once done. With 'agent_ns'
    // corvald runs in that network namespace.
    bool start(const std::string &agent_ns = "");

    // A namespace behind a new virtual port, connected and up, its LTL
    // known; with 'vm_uuid' the port's virtual machine has that BIOS UUID. A
    // failed step fails the test (ADD_FAILURE) and leaves ltl 0.
    ns_port &add_vnic(const std::string &vm_uuid = "");
    // A namespace behind uplink vmnic<n> (n from 1; vmnic0 carries the
    // supervisor), its module interface index as ifindex.
    ns_port &add_uplink(uint32_t n);
    // A host kernel interface vmk<n>: a vmknic port of the host whose veth's
    // far end, in the namespace, holds the interface's address (Linux answers
    // ARP for it); the host is told the address too (vmkhostctl vmknic-ip),
    // which the agent's address query reads. Connected and up, its LTL known.
    ns_port &add_vmknic(uint32_t n);
    // The host's address of the vmknic: 'ip', or none for "" (vmknic-ip).
    bool vmknic_ip(const ns_port &p, const std::string &ip);
    // The port's link up or down, and its detachment (vmkhostctl port ...).
    bool link(const ns_port &p, bool up);
    bool detach(const ns_port &p);
    const std::deque<ns_port> &ports() const { return ports_; }

    // Waits until the supervisor's acknowledgement of the port's attach was
    // taken: the data path holds the global index it gave (operation 163),
    // which becomes ifindex. False after 'seconds'.
    bool acknowledged(ns_port &p, int seconds = 20);

    // Waits until the module offered the port's attach to the supervisor
    // (an attach pending naming the port and its port group).
    bool offered(const ns_port &p, int seconds = 10);

    // One round of the exchange: the frames to the peer, its answers to the
    // attach lifecycle, a heartbeat once a second after start().
    void tick();
    // Ticks until 'f' holds or 'seconds' pass.
    bool until(const std::function<bool()> &f, int seconds = 20);

    // One request of 'opcode' from the supervisor and its answer's payload
    // (none when it did not come within 10 s).
    std::optional<suptest::bytes> request(uint32_t opcode, const suptest::bytes &payload);
    // One port command message from the supervisor and its own answer as the
    // peer reads it (none when it did not come within 10 s).
    std::optional<sup_peer::port_cmd_msg> command(const sup_peer::port_cmd_msg &req);
    // One interface entry of 'p' with its commands {code, value}.
    static sup_peer::port_cmd_intf entry(const ns_port &p, const std::vector<std::pair<uint32_t, uint32_t>> &cmds);
    // The supervisor's commands that make 'p' an access port of 'vlan' and
    // enable it (mode, access VLAN, enable), then its forwarding states:
    // true when every entry answered 0 and the states were taken.
    bool access(const ns_port &p, uint32_t vlan);
    // The same into the segment bridge domain: an access port of software
    // bridge domain 5000, enabled, forwarding on it.
    bool segment(const ns_port &p);
    // Forwarding on VLANs 10 and 20 in the port's control-plane view, set
    // through the data path as the supervisor's forwarding-state message
    // would once the port has its access VLAN.
    static bool forward_vlans(const ns_port &p);
    // Forwarding on one more VLAN the same way.
    static bool forward_vlan(const ns_port &p, uint32_t vlan);

    // One ping round from 'from' to 'to' (two echo requests, 1 s for each
    // answer): true when one was answered.
    bool ping(const ns_port &from, const ns_port &to);
    // Pings until one is answered or 'seconds' pass.
    bool until_ping(const ns_port &from, const ns_port &to, int seconds = 20);

    // The hardware bridge domain of 'vlan' (operation 621), 0 when none.
    static uint32_t hwbd_of_vlan(uint32_t vlan);
    // The hardware bridge domain of a software bridge domain (operation 623), 0 when none.
    static uint32_t hwbd_of_swbd(uint32_t swbd);
    // A bridge domain of the data path (operation 4) for 'vlan' with the
    // software bridge domain 'swbd'; true when made.
    static bool make_bd(uint32_t vlan, uint32_t swbd);
    // A segment bridge domain (operation 4) of 'swbd' with segment id and
    // name; true when made.
    static bool make_segment_bd(uint32_t swbd, uint32_t segid, const std::string &name);
    // Whether 'ltl' is a member of hardware bridge domain 'hwbd' (operation 589).
    static bool in_bd(uint32_t hwbd, uint32_t ltl);
    // The data path's port record of 'ltl' (operation 44, control-plane view),
    // empty when it has none.
    static std::vector<uint8_t> port_record(uint32_t ltl);

    // Namespace 'ns' with one interface per link, each up and the host ends
    // up too, made in bulk (a test with hundreds of ports); a message in
    // 'why' when a step failed. remove_links undoes it.
    static bool make_links(const std::string &ns, const std::vector<ns_link> &links, std::string *why);
    static void remove_links(const std::string &ns, const std::vector<ns_link> &links);
    // Each named interface of 'ns' sends one broadcast frame of the local
    // experimental EtherType from its own address ('src' instead when given),
    // through an AF_PACKET socket (python3): the addresses the switch learns.
    static bool send_from(const std::string &ns, const std::vector<std::string> &ifnames, const std::string &src = "");

    // The in-band path to the supervisor, as the switch text's in-band VLAN
    // line makes it: the tunnel's external in-band port (LTL 12) joins 'vlan',
    // which the uplink carries, the in-band ports (LTLs 1 and 5) and the
    // tunnel's in-band port (LTL 11) the reserved in-band VLAN; from then on
    // the peer answers a heartbeat answer's in-band MAC request with its
    // announcement of INBAND_MAC. True once the module holds that MAC.
    static constexpr std::array<uint8_t, 6> INBAND_MAC = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x11};
    bool inband(uint32_t vlan = suptest::CONTROL_VLAN);

    // Moves the host's clock on by 'us'; true once what it woke has run.
    bool advance(uint64_t us);

private:
    ns_port &add(bool uplink, uint32_t n, const std::string &vm_uuid = "", bool vmknic = false);

    suptest::sup_host h_;
    sup_link::sup_session *sup_ = nullptr;
    sup_link::sup_session *sup_b_ = nullptr;
    std::unique_ptr<sup_link::sup_attach> att_;
    bool ready_ = false, joined_ = false, inband_ = false;
    std::chrono::steady_clock::time_point next_heartbeat_{};
    uint32_t token_ = 0x2000;
    uint32_t vnics_ = 0;
    std::deque<ns_port> ports_;
    const std::string id_;
};

}  // namespace krtest
