// The order helper (flow_order.h) on captures scapy wrote
// (tests/fixtures/order/make_order_frames.py): a TCP flow through VXLAN
// and LISP with a reordering on the way, a loss, a retransmit and the
// sending machine's own reordering, one segment overtaken whose
// retransmit follows it, and one lost whose two retransmits both come
// late; a stamped UDP stream reversed inside VXLAN over IPv6, and one with
// a datagram missing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "flow_order.h"

namespace {

using krtest::flow_id;

// A capture that can't be read is recorded through EXPECT, which isn't fatal, so the caller still
// gets whatever came back and goes on to count it. Such a failure shows first as the reader's
// reason under the capture's name, then usually as wrong counts.
std::vector<krtest::flow_packet> read(const std::string &name, const flow_id &f)
{
    std::string why;
    std::vector<krtest::flow_packet> got = krtest::read_flow(std::string(KR_ORDER_FIXTURES) + "/" + name, f, &why);
    EXPECT_EQ(why, "") << name;
    return got;
}

// The cases fill this by position, so the order of the fields matters: {"tcp_underlay.pcap", 10,
// 10, 3, 2, 1, 0, 0} means 10 packets, 10 segments, 3 out of order, 2 breaks, 1 late retransmit,
// none missing and none needless.
struct expect {
    const char *file;
    uint64_t packets, segments, out_of_order, breaks, late_retransmits, missing, needless;
};

TEST(FlowOrder, CountsEachPointAgainstTheSender)
{
    struct Case {
        const char *name;
        // Its last member, the source port, is 0 in each case: the port is left open, and the
        // report must name the one it settled on.
        flow_id flow;
        // Not handed to count_order: the report has to arrive at it from the packets, and for the
        // UDP cases it stays 0.
        uint32_t segment;
        // Only the first four counts are compared for the sender; the last three are placeholders
        // here.
        expect sender;
        uint64_t sender_retransmits;
        std::vector<expect> further;
        // The verdict for all further points together, measured against the sender rather than
        // against zero: 1 out of order passes where the sender had 1 itself, 3 fails.
        bool in_order;
    };
    // Some captures come back with other company to pin down the verdict: tcp_far.pcap has the
    // same counts in both its cases, but the report fails only where tcp_underlay.pcap stands
    // beside it. udp_missing.pcap does the same for a loss, which alone must not fail.
    const Case cases[] = {
        {"TCP: reordered inside VXLAN, in order inside LISP",
         {flow_id::TCP, "10.0.0.1", "10.0.0.2", 5201, 0},
         1448,
         {"tcp_sender.pcap", 6, 11, 1, 1, 0, 0, 0},
         1,
         {{"tcp_underlay.pcap", 10, 10, 3, 2, 1, 0, 0}, {"tcp_far.pcap", 10, 10, 0, 0, 0, 0, 1}},
         false},
        {"TCP: a segment overtaken, its retransmit after it",
         {flow_id::TCP, "10.0.0.1", "10.0.0.2", 5201, 0},
         1448,
         {"tcp_sender.pcap", 6, 11, 1, 1, 0, 0, 0},
         1,
         {{"tcp_overtaken.pcap", 10, 10, 1, 1, 0, 0, 1}},
         true},
        {"TCP: a segment's first copy lost, both its retransmits late",
         {flow_id::TCP, "10.0.0.1", "10.0.0.2", 5201, 0},
         1448,
         {"tcp_sender_twice.pcap", 8, 8, 0, 0, 0, 0, 0},
         2,
         {{"tcp_lost_twice.pcap", 6, 6, 0, 0, 1, 0, 0}},
         true},
        {"TCP: the far point alone, as the sender handed it over",
         {flow_id::TCP, "10.0.0.1", "10.0.0.2", 5201, 0},
         1448,
         {"tcp_sender.pcap", 6, 11, 1, 1, 0, 0, 0},
         1,
         {{"tcp_far.pcap", 10, 10, 0, 0, 0, 0, 1}},
         true},
        {"UDP: stamps reversed inside VXLAN, one missing",
         {flow_id::UDP, "10.0.0.1", "10.0.0.255", 5400, 0},
         0,
         {"udp_sender.pcap", 8, 8, 0, 0, 0, 0, 0},
         0,
         {{"udp_reversed.pcap", 8, 8, 7, 1, 0, 0, 0}, {"udp_missing.pcap", 7, 7, 0, 0, 0, 1, 0}},
         false},
        {"UDP: one missing is no reordering",
         {flow_id::UDP, "10.0.0.1", "10.0.0.255", 5400, 0},
         0,
         {"udp_sender.pcap", 8, 8, 0, 0, 0, 0, 0},
         0,
         {{"udp_missing.pcap", 7, 7, 0, 0, 0, 1, 0}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::vector<krtest::flow_packet>>> further;
        for (const expect &e : c.further) further.push_back({e.file, read(e.file, c.flow)});
        const krtest::order_report r = krtest::count_order(c.flow, read(c.sender.file, c.flow), further);
        SCOPED_TRACE(r.text());
        EXPECT_EQ(r.segment, c.segment);
        EXPECT_EQ(r.flow.sport, c.flow.proto == flow_id::TCP ? 40000 : 40100) << "the flow with the most payload";
        EXPECT_EQ(r.sender.packets, c.sender.packets);
        EXPECT_EQ(r.sender.segments, c.sender.segments);
        EXPECT_EQ(r.sender.out_of_order, c.sender.out_of_order);
        EXPECT_EQ(r.sender.breaks, c.sender.breaks);
        EXPECT_EQ(r.sender.retransmits, c.sender_retransmits);
        // Fatal because the loop below indexes the report's points by the case's count; a shorter
        // report would be read past its end.
        ASSERT_EQ(r.further.size(), c.further.size());
        for (size_t i = 0; i < c.further.size(); i++) {
            const expect &e = c.further[i];
            const krtest::point_count &got = r.further[i];
            SCOPED_TRACE(e.file);
            EXPECT_EQ(got.packets, e.packets);
            EXPECT_EQ(got.segments, e.segments);
            EXPECT_EQ(got.out_of_order, e.out_of_order);
            EXPECT_EQ(got.breaks, e.breaks);
            EXPECT_EQ(got.late_retransmits, e.late_retransmits);
            EXPECT_EQ(got.missing, e.missing);
            EXPECT_EQ(got.needless, e.needless);
        }
        EXPECT_EQ(r.in_order(), c.in_order);
    }
}

TEST(FlowOrder, RefusesWhatIsNoEthernetPcap)
{
    std::string why;
    const flow_id f{flow_id::TCP, "10.0.0.1", "10.0.0.2", 5201, 0};
    // The fixture script exists but holds no capture, so this reaches the check of the content,
    // while the next path fails for want of a file; the two must give different reasons.
    EXPECT_TRUE(krtest::read_flow(std::string(KR_ORDER_FIXTURES) + "/make_order_frames.py", f, &why).empty());
    EXPECT_NE(why.find("not a pcap file"), std::string::npos) << why;
    EXPECT_TRUE(krtest::read_flow("/nonexistent/x.pcap", f, &why).empty());
    EXPECT_NE(why.find("no capture file"), std::string::npos) << why;
    // A point that saw nothing of the flow never passes.
    const krtest::order_report r = krtest::count_order(f, read("tcp_sender.pcap", f), {{"nothing", {}}});
    // An empty point has nothing out of order, so comparing counts alone would let it through
    // against a sender that has 1.
    EXPECT_FALSE(r.in_order()) << r.text();
    EXPECT_NE(r.text().find("NOTHING of the flow"), std::string::npos) << r.text();
}

}  // namespace
