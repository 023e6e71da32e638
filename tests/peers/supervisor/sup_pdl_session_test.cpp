// The policy-download session driver and the access-list items against byte
// vectors written out by hand from their layouts.
#include <gtest/gtest.h>

#include "sup_pdl_acl.h"
#include "sup_pdl_session.h"

namespace {

using sup_pdl::bytes;

// Covers fields whose bytes all differ, so a swapped pair or a reversed word cannot pass
// unnoticed. The policy record is packed without padding: 4 + 1 + 4 + 4 + 1 + 4 = 18 bytes.
TEST(SupPdlAcl, ItemsInNetworkOrder)
{
    sup_pdl_acl::policy_hdr h;
    h.acl_type = 0x01020304;
    h.stats = 1;
    h.numrules = 0x00000203;
    h.root_node = 0x0A0B0C0D;
    h.kind = 2;
    h.spare = 0x11223344;
    EXPECT_EQ(sup_pdl_acl::policy(h), (bytes{1, 2, 3, 4, 1, 0, 0, 2, 3, 10, 11, 12, 13, 2, 0x11, 0x22, 0x33, 0x44}));
    // The wire order is not the argument order: the fourth argument, 0x0506, lies right after the
    // first, and the third comes after the two single bytes, followed by a zero byte.
    EXPECT_EQ(sup_pdl_acl::instance(0x1A000123, 2, 0x00010203, 0x0506, 7),
              (bytes{0x1A, 0x00, 0x01, 0x23, 0x05, 0x06, 2, 7, 0, 1, 2, 3, 0}));
    // The one-byte type after the count leaves the 4-byte ids unaligned, at bytes 5 and 9.
    EXPECT_EQ(sup_pdl_acl::stats_request(1, {0x101, 0x20304}),
              (bytes{0, 0, 0, 2, 1, 0, 0, 1, 1, 0, 2, 3, 4}));
}

TEST(SupPdlAcl, StatisticsReplyNestsBySize)
{
    // One entry of node 9 with one block of root 900 holding rule 1 = 5 and
    // rule 2 = 2^32 + 1, then 8 zero bytes.
    const bytes v = {0, 0, 0, 1, 0, 0, 0, 0x40,                  // entries, total 64
                     0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0x30,      // entry: node, blocks, 48
                     0, 0, 3, 0x84, 0, 0, 0, 2, 0, 0, 0, 0x24,   // block: 900, 2 counters, 36
                     0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5,
                     0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1,
                     0, 0, 0, 0, 0, 0, 0, 0};
    // Sizes count their own headers: a block is 12 + 2 * 12 = 36 bytes, its entry 12 + 36 = 48,
    // and the total 8 + 48 + 8 = 64 takes in the trailing zeros asked for by the last argument.
    EXPECT_EQ(sup_pdl_acl::stats_reply({{9, {{900, {{1, 5}, {2, (1ull << 32) + 1}}}}}}, 8), v);
    std::vector<sup_pdl_acl::entry> e;
    uint32_t total = 0;
    ASSERT_TRUE(sup_pdl_acl::parse_stats_reply(v, &e, &total));
    EXPECT_EQ(total, 64u);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].blocks[0].counters[1].count, (1ull << 32) + 1);
    bytes bad = v;
    // Byte 31 is the low byte of the block's size. Raised from 36 to 48 it exceeds the 36 bytes
    // the entry has left after its own header.
    bad[31] = 0x30;   // a block as large as its entry runs past it
    EXPECT_FALSE(sup_pdl_acl::parse_stats_reply(bad, &e));
}

// The driver over a link that records what it sent and answers from a queue.
struct fake {
    std::vector<std::pair<uint32_t, bytes>> sent;
    std::vector<bytes> answers;
    int asked = 0;
    // Both callbacks hold a pointer to this object, so it must stay in place for as long as the
    // driver uses the link.
    sup_pdl::driver::link link()
    {
        return {[this](uint32_t o, const bytes &p) { sent.push_back({o, p}); },
                [this](uint32_t) -> std::optional<bytes> {
                    // Counted before the queue is looked at, so waits that end without an answer
                    // show up too.
                    asked++;
                    if (answers.empty()) return std::nullopt;
                    bytes a = answers.front();
                    answers.erase(answers.begin());
                    return a;
                }};
    }
};

// Runs one item, one answered verify and one unanswered commit in both widths, with the reply
// assembled by hand so that the parser is not checked against the peer's own builder.
TEST(SupPdlSession, BothFramingsItemsUnansweredRepliesReadFieldByField)
{
    for (int width : {16, 32}) {
        SCOPED_TRACE(width);
        fake f;
        sup_pdl::driver d(f.link(), 6, width, 0x77);
        // Reply 17 to user 6, session 0x77, policy 0, with the record
        // {1000, 2390, -1, 0} in the module's order.
        const int h = width / 8;
        // Type and length each take h bytes, most significant first: 2 in the 16-bit framing and 4
        // in the 32-bit one. The values inside stay the same in both.
        auto tlv = [&](bytes &b, uint32_t type, const bytes &v) {
            for (int i = h - 1; i >= 0; i--) b.push_back(uint8_t(type >> (8 * i)));
            for (int i = h - 1; i >= 0; i--) b.push_back(uint8_t(v.size() >> (8 * i)));
            b.insert(b.end(), v.begin(), v.end());
        };
        // The leading word is the number of TLVs that follow, seven here, and must change along
        // with them.
        bytes hdr = {0, 0, 0, 7};
        tlv(hdr, 1, {0, 0, 0, 1});
        tlv(hdr, 2, {0, 0, 0, 0});
        tlv(hdr, 3, {0, 0, 0, 17});
        tlv(hdr, 4, {0, 0, 0, 6});
        tlv(hdr, 5, {0, 0, 0, 0, 0, 0, 0, 0x77});
        tlv(hdr, 6, bytes(8, 0));
        tlv(hdr, 7, bytes(8, 0));
        // The outer array holds three TLVs: the header array, the payload's length and the payload
        // itself.
        bytes msg = {0, 0, 0, 3};
        tlv(msg, 1, hdr);
        tlv(msg, 2, {0, 0, 0, 16});
        // Read least significant byte first, E8 03 is 1000 and 56 09 is 2390; the -1 comes back as
        // 0xFFFFFFFF because the field is unsigned.
        tlv(msg, 3, {0xE8, 3, 0, 0, 0x56, 9, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
        f.answers.push_back(msg);

        // The verify reply is already queued, so an item that wrongly waited would consume it and
        // the verify below would fail as well.
        d.item(sup_pdl::ADD_INST, 5, 0, sup_pdl_acl::instance(1, 1, 5));
        EXPECT_EQ(f.asked, 0) << "an item waits for nothing";
        auto r = d.verify();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->opcode, 17u);
        EXPECT_EQ(r->user, 6u);
        EXPECT_EQ(r->session, 0x77u);
        ASSERT_TRUE(r->has_record);
        EXPECT_EQ(r->code, 1000u);
        EXPECT_EQ(r->site, 2390u);
        EXPECT_EQ(r->flag, 0xFFFFFFFFu);
        ASSERT_EQ(f.sent.size(), 2u);
        EXPECT_EQ(f.sent[0].first, width == 16 ? 9060u : 148511u);
        sup_pdl::pdl_msg m;
        ASSERT_TRUE(sup_pdl::parse(f.sent[0].second, width, &m));
        EXPECT_EQ(m.opcode, 13u);
        EXPECT_EQ(m.user, 6u);
        EXPECT_EQ(m.policy, 5u);
        EXPECT_EQ(m.payload, sup_pdl_acl::instance(1, 1, 5));
        // The verify took the only queued answer, so this request is sent but ends without a
        // reply.
        EXPECT_FALSE(d.commit()) << "no answer";
    }
}

}  // namespace
