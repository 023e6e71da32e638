/*
 * Checks the codec and the peer without a socket or a real clock. Built frames are compared byte
 * for byte with those in link_vectors, damaged copies must be refused with a reason, and a
 * fragmented message must survive arriving out of order. The last two tests drive a peer through a
 * callback in place of the link and pass the time to retransmit() by hand. The agent's side is
 * played by the same builders, given a peer_cfg with the agent's address and node.
 */
#include <gtest/gtest.h>

#include "link_vectors.h"
#include "sup_link.h"

using namespace sup_link;

namespace {

const mac_t agent = {0x02, 0xC4, 0x19, 0x10, 0x2A, 0x05};
const mac_t sup = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(SupLink, BuildsTheHandWrittenFrames)
{
    // The agent's first message, built by the peer as if it were the agent.
    peer_cfg as_agent;
    as_agent.mac = agent;
    as_agent.node = 0x0602;
    as_agent.remote_mac_learning = 1;
    mts_hdr h;
    h.dst_node = 0x0601;
    h.src_node = 0x0602;
    h.dst_sap = 100;
    h.src_sap = 747;
    h.opcode = 9001;
    h.msg_id = 1;
    bytes payload;
    // 56 payload bytes and the 44-byte MTS header make 100 data bytes, hence a frame of 14 + 8 +
    // 40 + 100 = 162.
    for (uint8_t i = 0; i < 56; i++) payload.push_back(i);
    uint32_t seq = 1;
    std::vector<bytes> frames = build_message(as_agent, sup, 0x0601, build_mts(h, payload), 1, true, &seq);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], link_vectors::data_frame_100());
    EXPECT_EQ(frames[0].size(), 162u);

    frame f;
    ASSERT_TRUE(parse_frame(frames[0], &f));
    // The default settings already hold the supervisor's address and node 0x0601.
    peer_cfg s;
    EXPECT_EQ(build_ack(s, f, 0x0601, F_ACK, 0), link_vectors::ack_of_data_frame_100);
    EXPECT_EQ(build_node_cfg(s, mac_t{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, BCAST), link_vectors::node_cfg_0601);
}

TEST(SupLink, ParsesTheHandWrittenFrame)
{
    frame f;
    ASSERT_TRUE(parse_frame(link_vectors::data_frame_100(), &f));
    // 8 + 40 + 100; total_len below leaves out the 8 marker bytes and is 140.
    EXPECT_EQ(f.length_field, 148);
    EXPECT_EQ(f.h.flags, F_ACK_REQ);
    EXPECT_EQ(f.h.total_len, 140u);
    EXPECT_EQ(f.h.domain_id, 42);
    mts_hdr h;
    bytes payload;
    ASSERT_TRUE(parse_mts(f.data, &h, &payload));
    EXPECT_EQ(h.opcode, 9001u);
    EXPECT_EQ(h.src_sap, 747u);
    EXPECT_EQ(payload.size(), 56u);
}

TEST(SupLink, RefusesWhatIsNotAWholeFrame)
{
    bytes good = link_vectors::data_frame_100();
    struct Case { const char *name; bytes raw; };
    bytes marker = good;
    // Byte 19 is the sixth of the marker, which starts at 14.
    marker[19] ^= 1;
    bytes long_total = good;
    // The low byte of total_len, at 14 + 8 + 4 + 3: 140 becomes 255 while only 140 bytes are
    // there.
    long_total[29] = 0xFF;
    std::vector<Case> cases = {
        {"truncated", bytes(good.begin(), good.begin() + 40)},
        {"wrong marker", marker},
        {"total_len past the frame", long_total},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame f;
        std::string why;
        EXPECT_FALSE(parse_frame(c.raw, &f, &why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(SupLink, FragmentsAndReassembles)
{
    peer_cfg cfg;
    bytes msg(3000);
    // The pattern repeats every 256 bytes, and 1364 is not a multiple of that, so fragments joined
    // in the wrong order would not compare equal.
    for (size_t i = 0; i < msg.size(); i++) msg[i] = uint8_t(i * 7);
    uint32_t seq = 1;
    std::vector<bytes> frames = build_message(cfg, agent, 0x0602, msg, 9, true, &seq);
    ASSERT_EQ(frames.size(), 3u);
    const uint32_t totals[] = {1404, 1404, 312}, offsets[] = {0, 1404, 2808};
    const uint8_t flags[] = {0x21, 0x21, 0x01};
    reassembler r;
    std::optional<bytes> out;
    // The last fragment comes first and the middle one closes the gap, so nothing may come out
    // before index 1.
    for (int i : {2, 0, 1}) {
        frame f;
        ASSERT_TRUE(parse_frame(frames[size_t(i)], &f));
        EXPECT_EQ(f.h.total_len, totals[i]);
        EXPECT_EQ(f.h.offset, offsets[i]);
        EXPECT_EQ(f.h.flags, flags[i]);
        out = r.feed(f);
        if (i != 1) {
            EXPECT_FALSE(out);
        }
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, msg);
}

// Over a lossy link: the peer's message goes again until acknowledged and at
// most 'retries' times; the agent's message that comes twice (its
// acknowledgement lost) is acknowledged twice and queued once.
TEST(SupLink, RetransmitsUntilAcknowledgedAndDropsRepeats)
{
    std::vector<bytes> wire;
    peer p(peer_cfg{}, [&](const bytes &f) { return wire.push_back(f), true; });
    p.set_reliability({1000, 2, 16, true});
    // Gives the peer a clock, so the messages sent next are due at 1000. Without it their interval
    // would start at the call with 999 and the one with 1000 would send nothing.
    p.retransmit(0);
    p.send_msg(agent, 0x0602, 747, 744, 148504, bytes(20, 1), 0x10);   // lost, then acknowledged
    p.send_msg(agent, 0x0602, 747, 744, 148504, bytes(20, 2), 0x11);   // never acknowledged
    ASSERT_EQ(wire.size(), 2u);
    frame first, second;
    ASSERT_TRUE(parse_frame(wire[0], &first));
    ASSERT_TRUE(parse_frame(wire[1], &second));
    p.retransmit(999);
    EXPECT_EQ(wire.size(), 2u) << "nothing before its second";
    p.retransmit(1000);
    ASSERT_EQ(wire.size(), 4u);
    EXPECT_EQ(wire[2], wire[0]);
    EXPECT_EQ(wire[3], wire[1]);

    peer_cfg as_agent;
    as_agent.mac = agent;
    as_agent.node = 0x0602;
    p.on_frame(build_ack(as_agent, first, 0x0602, F_ACK, 0));
    // At 2000 the second message goes for its last time, at 3000 it is given up, and at 4000
    // nothing is left. With both messages resent at 1000, that makes 3 retransmissions.
    for (int64_t t : {2000, 3000, 4000}) p.retransmit(t);
    ASSERT_EQ(wire.size(), 5u) << "the acknowledged one no more, the other once more";
    EXPECT_EQ(wire[4], wire[1]);
    EXPECT_EQ(p.retransmitted(), 3u);
    EXPECT_EQ(p.given_up(), 1u);
    EXPECT_EQ(p.unacknowledged(), 0u);

    mts_hdr h;
    h.dst_node = 0x0601;
    h.src_node = 0x0602;
    uint32_t seq = 1;
    // Eight payload bytes fit in one fragment, so element 0 is the whole message.
    bytes again = build_message(as_agent, peer_cfg{}.mac, 0x0601, build_mts(h, bytes(8, 3)), 77, true, &seq)[0];
    wire.clear();
    p.on_frame(again);
    p.on_frame(again);
    EXPECT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.repeats(), 1u);
    EXPECT_EQ(wire.size(), 2u) << "each copy acknowledged";
    EXPECT_TRUE(p.sent.empty()) << "a bounded peer keeps no history";
}

}  // namespace

// A long-running peer remembers the agent's last 'window' message numbers
// only: a number older than that is taken as new, a recent one still as a
// repeat, so that what the peer holds stops growing once the window is full.
TEST(SupLink, RepeatWindowIsBounded)
{
    peer p(peer_cfg{}, [](const bytes &) { return true; });
    p.set_reliability({1000, 6, 4, true});
    peer_cfg as_agent;
    as_agent.mac = agent;
    as_agent.node = 0x0602;
    mts_hdr h;
    h.dst_node = 0x0601;
    h.src_node = 0x0602;
    auto msg = [&](uint32_t id) {
        uint32_t seq = id;
        return build_message(as_agent, peer_cfg{}.mac, 0x0601, build_mts(h, bytes(8, uint8_t(id))), id, true, &seq)[0];
    };
    // With a window of 4, numbers 5 and 6 push out 1 and 2, leaving 3 to 6.
    for (uint32_t id = 1; id <= 6; id++) p.on_frame(msg(id));
    ASSERT_EQ(p.messages.size(), 6u);
    p.on_frame(msg(6));
    // 3 is the oldest number still held, the edge of the window. A repeat does not renew its
    // place.
    p.on_frame(msg(3));
    EXPECT_EQ(p.repeats(), 2u) << "the last four numbers are remembered";
    p.on_frame(msg(1));
    p.on_frame(msg(2));
    EXPECT_EQ(p.repeats(), 2u) << "older ones are forgotten";
    EXPECT_EQ(p.messages.size(), 8u);
}
