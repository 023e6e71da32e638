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
    for (uint8_t i = 0; i < 56; i++) payload.push_back(i);
    uint32_t seq = 1;
    std::vector<bytes> frames = build_message(as_agent, sup, 0x0601, build_mts(h, payload), 1, true, &seq);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], link_vectors::data_frame_100());
    EXPECT_EQ(frames[0].size(), 162u);

    frame f;
    ASSERT_TRUE(parse_frame(frames[0], &f));
    peer_cfg s;
    EXPECT_EQ(build_ack(s, f, 0x0601, F_ACK, 0), link_vectors::ack_of_data_frame_100);
    EXPECT_EQ(build_node_cfg(s, mac_t{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, BCAST), link_vectors::node_cfg_0601);
}

TEST(SupLink, ParsesTheHandWrittenFrame)
{
    frame f;
    ASSERT_TRUE(parse_frame(link_vectors::data_frame_100(), &f));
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
    marker[19] ^= 1;
    bytes long_total = good;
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
    for (size_t i = 0; i < msg.size(); i++) msg[i] = uint8_t(i * 7);
    uint32_t seq = 1;
    std::vector<bytes> frames = build_message(cfg, agent, 0x0602, msg, 9, true, &seq);
    ASSERT_EQ(frames.size(), 3u);
    const uint32_t totals[] = {1404, 1404, 312}, offsets[] = {0, 1404, 2808};
    const uint8_t flags[] = {0x21, 0x21, 0x01};
    reassembler r;
    std::optional<bytes> out;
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

}  // namespace
