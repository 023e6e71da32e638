// The order of one flow along a road through the switch, as outside tools
// see it: tcpdump writes a pcap file at each capture point (the sending
// machine's port at the host's end of its veth, and one or more points
// further on: an uplink's far end, the receiving machine's interface), and
// a reader of our own takes each frame field by field, through VXLAN (UDP
// 4789 or 8472) and LISP (UDP 4341) to the flow's own packet.
//
// A TCP flow is counted by sequence number: at each point, a segment of new
// data whose sequence number is below the highest one already seen there
// was first sent after a later one (out of order). At the sending point a
// packet of data seen there before is a retransmit; further on, a late
// segment whose bytes the sender retransmitted is a retransmit, and no
// reordering, when fewer of its copies come than the sender sent (a copy
// was lost on the way), and a retransmit whose every copy came was
// needless. Counts are in the flow's wire segments (its SYN's MSS less the
// timestamps), so that a large packet the sending machine hands over counts
// as the segments it becomes. A UDP stream is counted by the stamp in each
// datagram's payload (stamp_send.cpp): below the highest seen is out of
// order.
//
// The sending point's own count is what the machine handed over out of
// order; a point further on that counts more saw the switch reorder.
//
// While a probe runs, each point's interface takes a flow's frames on one
// processor (RPS over all of them), as a NIC's queue does: a veth hands a
// frame to the processor that sent it, so frames a program or one of the
// switch's threads sends from two processors in turn can overtake each
// other before anything reads them, and tcpdump and the port's backend on
// one interface can take them in two orders.
//
//   krtest::order_probe p(tick);
//   p.at("vm1 sends", "", a.veth);                    // the machine's side of the host
//   p.at("underlay", a.up->ns, "eth0", "udp port 8472");
//   ASSERT_EQ(p.start(), "");
//   krtest::tcp_run r = krtest::iperf_tcp(a.ns, b.ns, b_ip, 2, tick);
//   krtest::order_report o = p.finish({krtest::flow_id::TCP, a_ip, b_ip, 5201});
//   EXPECT_TRUE(o.in_order()) << o.text();
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace krtest {

// The flow: its protocol, addresses as inet_ntop writes them and
// destination port; source port 0 takes the one that carried the most
// payload at the sending point (iperf3's data connection, not its control).
struct flow_id {
    enum proto_t { TCP = 6, UDP = 17 };
    proto_t proto = TCP;
    std::string src, dst;
    uint16_t dport = 0, sport = 0;
};

// One packet of a flow as a point saw it: TCP sequence number and payload
// length, or a UDP datagram's stamp (none: ~0).
struct flow_packet {
    uint16_t sport = 0;
    uint32_t seq = 0, len = 0;
    uint64_t stamp = ~uint64_t(0);
    bool syn = false;
    uint32_t syn_mss = 0;   // the SYN's MSS option, 0 without
    bool syn_ts = false;    // the SYN offers timestamps
};

// The flow's packets in one pcap file (Ethernet link type), in the order
// the file holds them; 'why' says what made the file unreadable ("" when
// it was read). Frames the reader cannot take whole (truncated headers,
// later fragments, other flows) are left out.
std::vector<flow_packet> read_flow(const std::string &pcap, const flow_id &f, std::string *why);

// What one point saw of the flow.
struct point_count {
    std::string name;
    uint64_t packets = 0;       // the flow's packets with data (datagrams)
    uint64_t segments = 0;      // those in wire segments (datagrams)
    uint64_t out_of_order = 0;  // segments of new data behind a later one
    uint64_t breaks = 0;        // times the order broke (a run of late ones is one)
    uint64_t retransmits = 0;   // the sender's segments sent again (sending point only)
    uint64_t late_retransmits = 0;  // further on: lost before this point, late as the sender's retransmits
    uint64_t needless = 0;      // further on: the sender's retransmits whose every copy came here
    uint64_t missing = 0;       // further on: segments the sender sent that never came
    uint64_t dropped = 0;       // frames tcpdump says the kernel dropped
    std::string capture;        // tcpdump's closing counts
    std::string first_breaks;   // the first few breaks, for locating one
    std::string why;            // the capture failed: then nothing above counts
};

struct order_report {
    flow_id flow;
    uint32_t segment = 0;       // bytes of a wire segment (TCP)
    point_count sender;
    std::vector<point_count> further;
    // Every point further on was read whole and counts no more out of order
    // than the sending point.
    bool in_order() const;
    // A point's counts, and the figures of each, one line each.
    std::string text() const;
};

// Counts a flow's packets, the sending point's first: exposed for the
// helper's own test.
order_report count_order(const flow_id &f, const std::vector<flow_packet> &sender,
                         const std::vector<std::pair<std::string, std::vector<flow_packet>>> &further,
                         const std::string &sender_name = "sender");

// tcpdump on 'ifname' in network namespace 'ns' ("" for the machine's own)
// writing a pcap file of the first 'snap' bytes of each frame through
// 'filter', with a kernel buffer of 64 MiB.
class pcap_capture {
public:
    pcap_capture(const std::string &ns, const std::string &ifname, const std::string &filter, int snap = 192);
    ~pcap_capture();
    pcap_capture(const pcap_capture &) = delete;
    pcap_capture &operator=(const pcap_capture &) = delete;

    // Waits up to 'seconds' (calling 'tick' between looks) until tcpdump
    // listens; false when it did not, or ended.
    bool listening(const std::function<void()> &tick, int seconds = 20);
    // Stops it (SIGINT, then SIGKILL after 10 s): the frames the kernel
    // dropped by its closing lines, -1 when it said none.
    long stop();
    const std::string &file() const { return file_; }
    std::string report() const;
    // tcpdump's closing counts, once stopped.
    const std::string &closing() const { return closing_; }

private:
    std::string file_, err_, closing_;
    pid_t pid_ = -1;
};

// A flow's capture points and their counts: at() the sending point first,
// then the points further on; start() once all are given, finish() after
// the traffic.
class order_probe {
public:
    explicit order_probe(std::function<void()> tick) : tick_(std::move(tick)) {}
    ~order_probe();
    order_probe(const order_probe &) = delete;
    order_probe &operator=(const order_probe &) = delete;
    // A point: 'filter' is tcpdump's (by default every IP frame).
    void at(const std::string &name, const std::string &ns, const std::string &ifname,
            const std::string &filter = "ip or ip6");
    // "" once every tcpdump listens, else which did not.
    std::string start();
    // How many of the flow's packets point 'i' (in the order given) holds
    // so far.
    size_t seen(size_t i, const flow_id &f) const;
    order_report finish(const flow_id &f);

private:
    struct point {
        std::string name, ns, ifname, filter;
        std::unique_ptr<pcap_capture> cap;
        std::vector<std::string> rps;   // the queues' masks before
    };
    void unsteer();
    std::function<void()> tick_;
    std::vector<point> points_;
};

// One iperf3 TCP run of 'seconds' from namespace 'from' to 'to_ip' in 'to',
// its sender on cubic, Linux's default (iperf3 -C: a namespace may not make
// it its own default where the machine does not allow it), every wait
// bounded and 'tick' called meanwhile.
struct tcp_run {
    double mbps = 0;
    uint64_t retransmits = 0;    // the sender's, as iperf3 gives them
    std::string congestion;      // what the sender used
    std::string error;           // "" when it ran
};
tcp_run iperf_tcp(const std::string &from, const std::string &to, const std::string &to_ip, int seconds,
                  const std::function<void()> &tick, uint16_t port = 5201);

// stamp_send in namespace 'ns': 'count' datagrams of 'size' bytes to
// 'to_ip':'port' (a broadcast address too), 'burst' to a sendmmsg call,
// 'gap_us' between calls, stamped from 'first', from source port 'sport'
// (0: the kernel's pick); its exit code, -1 when it had to be killed after
// 'seconds'.
struct stamp_run {
    uint32_t count = 20000, burst = 64, size = 1000, gap_us = 1000;
    uint64_t first = 0;
    uint16_t sport = 0;
};
int send_stamped(const std::string &ns, const std::string &to_ip, uint16_t port, const stamp_run &s,
                 const std::function<void()> &tick, int seconds = 30);

// Whether these tests can run here ("" when they can): root, tcpdump, iperf3.
std::string order_tools_missing();

}  // namespace krtest
