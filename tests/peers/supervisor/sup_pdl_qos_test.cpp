// The peer's QoS settings messages and statistics requests against byte
// vectors written out from their layouts, and its reply readers on replies
// written out by hand, whole and cut short.
#include <gtest/gtest.h>

#include <algorithm>

#include "sup_pdl_qos.h"

namespace {

using sup_pdl_qos::bytes;

// Pins the message builders to literal bytes, so a change of field order, width or byte order in
// any of them shows up here.
TEST(SupPdlQos, MessagesAreTheirLayoutsByteForByte)
{
    sup_pdl_qos::table_map m;
    m.type = 12;
    for (int i = 0; i < 64; i++) m.map[i] = uint8_t(i);
    m.word1 = 0x01020304;
    m.word2 = 0x0A0B0C0D;
    // The two header words go least significant byte first at bytes 4 and 8, while the array after
    // byte 16 is big-endian: count 1, type 12, length 72, which is the 64 map bytes plus the two
    // 4-byte words.
    bytes want = {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0,
                  0, 0, 0, 1, 0, 12, 0, 72};
    for (int i = 0; i < 64; i++) want.push_back(uint8_t(i));
    want.insert(want.end(), {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D});
    EXPECT_EQ(sup_pdl_qos::global_info(0x12345678, 0xDEADBEEF, {m}), want);
    // An explicit length cuts the value as well as the length field: 16 header bytes, 4 of count,
    // 4 of TLV header and 10 of map. Byte 23 is the low byte of that length, after the count at 16
    // to 19 and the type at 20 and 21.
    m.length = 10;
    bytes short_map = sup_pdl_qos::global_info(0, 0, {m});
    ASSERT_EQ(short_map.size(), 16u + 4 + 4 + 10);
    EXPECT_EQ(short_map[23], 10);

    EXPECT_EQ(sup_pdl_qos::dfq(1), (bytes{1, 0, 0, 0}));
    EXPECT_EQ(sup_pdl_qos::stats_request_av(3, {{7, 0x1B000102}}),
              (bytes{1, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x00, 0x01, 0x02}));
    // The current layout's index travels least significant byte first.
    const bytes cur = sup_pdl_qos::stats_request(4, {{9, 0x1B000102}});
    const bytes tail = {0x02, 0x01, 0x00, 0x1B};
    // Searching for the four index bytes pins their order and leaves the surrounding TLVs of the
    // current layout unchecked.
    EXPECT_TRUE(std::search(cur.begin(), cur.end(), tail.begin(), tail.end()) != cur.end());
}

TEST(SupPdlQos, RepliesAreReadFieldByField)
{
    bytes g = {0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 12, 0xEF, 0xBE, 0xAD, 0xDE};
    g.resize(32, 0);
    sup_pdl_qos::global_info_reply r;
    ASSERT_TRUE(sup_pdl_qos::parse_global_info_reply(g, &r));
    EXPECT_EQ(r.last_type, 12u);
    EXPECT_EQ(r.word1, (bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(r.word2, (bytes{0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_TRUE(r.rest_zero);
    // Neither a nonzero word at byte 4 nor a stray last byte makes the reader fail. They come back
    // as zero4, read big-endian, and as rest_zero false, so a caller that cares has to check them
    // itself.
    g[4] = 0x41;
    g[31] = 1;
    ASSERT_TRUE(sup_pdl_qos::parse_global_info_reply(g, &r));
    EXPECT_FALSE(r.rest_zero);
    EXPECT_EQ(r.zero4, 0x41000000u);
    EXPECT_FALSE(sup_pdl_qos::parse_global_info_reply(bytes(31, 0), &r));

    // One entry: a class (six counters), a policer (three), a match-any (one).
    bytes s = {0, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0, 3};
    // Each sub-record starts with a 4-byte id, a 2-byte kind and a 2-byte counter count; 8-byte
    // counters follow. Here that is class 60 with six of them.
    s.insert(s.end(), {0, 0, 0, 60, 0, 1, 0, 6});
    for (int c = 1; c <= 6; c++) s.insert(s.end(), {0, 0, 0, 0, 0, 0, 0, uint8_t(c)});
    s.insert(s.end(), {0, 0, 0, 61, 0, 4, 0, 3});
    // The high word is 1, so the third counter is 2^32 + 3, which a reader keeping just 32 bits
    // would return as 3.
    for (int c = 1; c <= 3; c++) s.insert(s.end(), {0, 0, 0, 1, 0, 0, 0, uint8_t(c)});
    s.insert(s.end(), {0, 0, 0, 5, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9});
    std::vector<sup_pdl_qos::stats_entry> e;
    std::string why;
    ASSERT_TRUE(sup_pdl_qos::parse_stats_reply(s, &e, &why)) << why;
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].tag, 2);
    EXPECT_EQ(e[0].first, 1);
    EXPECT_EQ(e[0].id, 7u);
    ASSERT_EQ(e[0].subs.size(), 3u);
    EXPECT_EQ(e[0].subs[0].counters, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(e[0].subs[1].counters[2], 0x100000003ull);
    EXPECT_EQ(e[0].subs[2].id, 5u);
    EXPECT_EQ(e[0].subs[2].counters, (std::vector<uint64_t>{9}));
    // The whole reply is 120 bytes, so the cuts of 1, 8, 15 up to 113 bytes end inside counters,
    // sub-record headers and the entry header.
    for (size_t cut = 1; cut < s.size(); cut += 7)
        EXPECT_FALSE(sup_pdl_qos::parse_stats_reply(bytes(s.begin(), s.end() - cut), &e)) << cut;
    // One byte too many must fail as well, since the counts have to use up the reply exactly.
    s.push_back(0);
    EXPECT_FALSE(sup_pdl_qos::parse_stats_reply(s, &e));
}

}  // namespace
