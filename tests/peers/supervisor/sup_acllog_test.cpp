// The peer's ACL-logging messages against byte vectors written from the
// layout.
#include <gtest/gtest.h>

#include "sup_acllog.h"

namespace {

using sup_acllog::bytes;

// Each TLV is a two-byte type, a two-byte length and the value, after a four-byte count, all most
// significant byte first.
TEST(SupAcllog, MessagesByteForByte)
{
    EXPECT_EQ(sup_acllog::build_cmd(1, 2, 0x0a0b0c0d),
              (bytes{0, 0, 0, 3, 0, 24, 0, 2, 0, 1, 0, 25, 0, 2, 0, 2, 0, 26, 0, 4, 0x0a, 0x0b, 0x0c, 0x0d}));

    sup_acllog::config c;
    c.disable = 1;
    c.timeout = 0x01020304;
    c.dov_addr_type = 1;
    c.dov_ipv4 = 0x0a000001;
    c.servers[2] = {1, 0xc0a80001, 0x1234, 7};
    bytes blk = sup_acllog::config_block(c);
    ASSERT_EQ(blk.size(), 104u);
    // The default limit of 5000 is 0x1388, hence 0x88, 0x13 twice.
    EXPECT_EQ(bytes(blk.begin(), blk.begin() + 12), (bytes{1, 0, 0x88, 0x13, 0x88, 0x13, 4, 3, 2, 1, 4, 6}));
    EXPECT_EQ(bytes(blk.begin() + 12, blk.begin() + 20), (bytes{1, 0, 0, 0, 1, 0, 0, 0x0a}));
    EXPECT_EQ(bytes(blk.begin() + 80, blk.end()),
              (bytes{1, 0, 0, 0, 1, 0, 0xa8, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 7, 0}));
    // Port 514 is 0x0202, so both bytes are 2 and this pair cannot show the byte order; the 0x1234
    // port above does.
    EXPECT_EQ(blk[32 + 20], 0x02) << "the other servers keep port 514";
    EXPECT_EQ(blk[32 + 21], 0x02);

    bytes m = sup_acllog::build_config(0, 9, c);
    ASSERT_EQ(m.size(), 4u + 6 + 8 + 4 + 104);
    EXPECT_EQ(bytes(m.begin(), m.begin() + 22),
              (bytes{0, 0, 0, 3, 0, 15, 0, 2, 0, 0, 0, 16, 0, 4, 0, 0, 0, 9, 0, 17, 0, 104}));
    EXPECT_EQ(bytes(m.begin() + 22, m.end()), blk);
}

TEST(SupAcllog, TheReplyFieldByField)
{
    bytes r = {0, 0, 0, 6, 0, 18, 0, 2, 0, 7, 0, 19, 0, 2, 0, 2, 0, 20, 0, 4, 0, 0, 1, 2,
               0, 21, 0, 2, 0, 0, 0, 22, 0, 2, 0, 5, 0, 23, 0, 2, 1, 0};
    sup_acllog::reply got;
    ASSERT_TRUE(sup_acllog::parse_reply(r, &got));
    EXPECT_EQ(got.req_flags, 7);
    EXPECT_EQ(got.cmd, 2);
    EXPECT_EQ(got.req_id, 0x102u);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.deny_flows, 5);
    EXPECT_EQ(got.allow_flows, 256);
    // Cutting the last six bytes and lowering the count to 5 keeps the array consistent, so the
    // refusal comes from the absent type 23.
    bytes missing(r.begin(), r.end() - 6);
    missing[3] = 5;
    EXPECT_FALSE(sup_acllog::parse_reply(missing, &got));
    bytes wide = r;
    // Byte 39 is the low length byte of the last TLV, and the extra byte pushed next makes its
    // claimed three bytes present, so only the width is wrong.
    wide[39] = 3;   // allow_flows claims 3 bytes
    wide.push_back(0);
    EXPECT_FALSE(sup_acllog::parse_reply(wide, &got));
}

}  // namespace
