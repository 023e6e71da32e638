// The peer's security-group and virtual-zone messages against byte vectors
// written by hand from the layouts.
#include <gtest/gtest.h>

#include "sup_wqs_vsim.h"

namespace {

namespace sv = sup_wqs_vsim;
using sv::bytes;

TEST(SupWqsVsim, SecurityGroupRequestsByteForByte)
{
    // {0, 1}: SXP on, device tracking on; the tracking byte first.
    EXPECT_EQ(sv::sxp_config(0x0102, 0x0a0b0c0d, 0, 1),
              (bytes{0, 0, 0, 3, 0, 6, 0, 2, 0x01, 0x02, 0, 7, 0, 4, 0x0a, 0x0b, 0x0c, 0x0d, 0, 8, 0, 2, 0x01, 0x00}));
    EXPECT_EQ(sv::sgt_config(5, 9, 100, 50, 0, {0x1a000001, 0x1a000002}),
              (bytes{0, 0, 0, 8,                                   //
                     0, 6, 0, 2, 0, 5, 0, 7, 0, 4, 0, 0, 0, 9,     // id, token
                     0, 1, 0, 2, 0, 100, 0, 2, 0, 2, 0, 50,        // tag, old tag
                     0, 3, 0, 4, 0, 0, 0, 0, 0, 4, 0, 4, 0, 0, 0, 2,   // action, count
                     0, 5, 0, 4, 0x1a, 0, 0, 1, 0, 5, 0, 4, 0x1a, 0, 0, 2}));
    // A count that promises more than the indexes sent.
    const bytes lie = sv::sgt_config(1, 1, 1, 0, 0, {7}, 300);
    EXPECT_EQ(bytes(lie.begin() + 38, lie.begin() + 46), (bytes{0, 4, 0, 4, 0, 0, 1, 0x2c}));
}

TEST(SupWqsVsim, RepliesAndBindingsAreReadFieldByField)
{
    const bytes r = {0, 0, 0, 4, 0, 6, 0, 2, 0, 5, 0, 23, 0, 4, 0, 2, 0x44, 0x42,
                     0, 7, 0, 4, 0, 0, 0, 9, 0, 24, 0, 2, 0, 3};
    sv::reply got;
    ASSERT_TRUE(sv::parse_reply(r, &got));
    EXPECT_EQ(got, (sv::reply{5, 0x24442, 9, 3}));
    bytes short_r(r.begin(), r.end() - 1);
    EXPECT_FALSE(sv::parse_reply(short_r, &got));

    // One binding: 10.0.0.5 on index 0x1a000010, VLAN 10, tag 0x64, learnt by DHCP.
    const bytes one = {
        0, 0, 0, 2, 0, 4, 0, 4, 0, 0, 0, 1,   // count 1
        0, 22, 0, 80,                           // the entry: 4 + 20 + 4 x 6 + 5 x 8 bytes
        0, 0, 0, 8,                             //
        0, 16, 0, 20, 1, 0, 0, 0, 5, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 17, 0, 2, 0, 10,                     //
        0, 18, 0, 4, 0x1a, 0, 0, 0x10,          //
        0, 19, 0, 4, 0, 0, 0, 0,                //
        0, 1, 0, 2, 0, 0x64,                    //
        0, 20, 0, 4, 0, 0, 0, 2,                //
        0, 25, 0, 4, 0, 0, 0, 0,                //
        0, 21, 0, 4, 0, 0, 0, 1};
    std::vector<sv::binding> bs;
    ASSERT_TRUE(sv::parse_bindings(one, &bs));
    ASSERT_EQ(bs.size(), 1u);
    const sv::binding want{1, 0x0a000005, 10, 0x1a000010, 0, 0x64, 2, 0, 1};
    EXPECT_EQ(bs[0], want);
    EXPECT_EQ(sv::binding_list({want}), one);
    // A count past the entries, and an address record with stray bytes, are not bindings.
    bytes two = one;
    two[11] = 2;
    EXPECT_FALSE(sv::parse_bindings(two, &bs));
    bytes stray = one;
    stray[40] = 1;
    EXPECT_FALSE(sv::parse_bindings(stray, &bs));
}

TEST(SupWqsVsim, ZoneAddAndDeleteByteForByte)
{
    sv::zone z;
    z.id = 3;
    z.enabled = 1;
    z.default_action = 2;
    z.intfs = {{0x1a000020, sv::INSIDE, 1}};
    const bytes want = {0, 0, 0, 7,                    //
                        0, 4, 0, 2, 0, 3,              // id
                        0, 5, 0, 1, 0,                 //
                        0, 6, 0, 1, 1, 0, 7, 0, 1, 2,  // enabled, action
                        0, 8, 0, 4, 0, 0, 0, 0,        //
                        0, 9, 0, 4, 0, 0, 0, 1,        // count
                        0, 10, 0, 25,                  // the interface
                        0, 0, 0, 3, 0, 1, 0, 4, 0x1a, 0, 0, 0x20, 0, 2, 0, 1, 0, 0, 3, 0, 4, 0, 0, 0, 1};
    EXPECT_EQ(sv::zone_add(z), want);
    sv::zone back;
    ASSERT_TRUE(sv::parse_zone(want, &back));
    EXPECT_EQ(back, z);
    bytes bad = want;
    bad[40] = 2;   // two interfaces promised, one there
    EXPECT_FALSE(sv::parse_zone(bad, &back));

    EXPECT_EQ(sv::zone_delete(7, 9), (bytes{0, 0, 0, 2, 0, 11, 0, 2, 0, 7, 0, 12, 0, 4, 0, 0, 0, 9}));
    uint16_t id = 0;
    uint32_t value = 0;
    ASSERT_TRUE(sv::parse_zone_delete(sv::zone_delete(0x101, 1), &id, &value));
    EXPECT_EQ(id, 0x101);
    EXPECT_EQ(value, 1u);
}

}  // namespace
