// Layer-2 manager messages: the wire order that differs from the record's,
// untransmitted bytes, an empty list, and the records without default values.
#include "codec_test_util.h"
#include "l2fm_codecs.h"
#include "peers/vectors.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using ::testing::ElementsAre;

using L2fm = CodecTest;

TEST_F(L2fm, FlushOfSeveralPortsByteExact)
{
    bytes block(sizeof(l2fm_flush_mac_entries_multi_port_req_msg_t) + 2 * sizeof(uint32_t));
    auto *r = reinterpret_cast<l2fm_flush_mac_entries_multi_port_req_msg_t *>(block.data());
    r->value_32 = 7;
    r->value_2 = 0x1A000001;
    std::memset(r->spare, 0xEE, sizeof r->spare);
    r->value_29 = 9;
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    std::memcpy(r->mac, mac, 6);
    r->num_ifindex = 2;
    r->ifindex[0] = 0x1A000002;
    r->ifindex[1] = 0x1A000003;
    bytes a = encode_with(l2fm_flush_mac_entries_multi_port_req_msg_to_tlv, *r);
    EXPECT_EQ(vectors::l2fm_flush_multi_port, a);

    l2fm_flush_mac_entries_multi_port_req_msg_t *d = nullptr;
    ASSERT_EQ(0u, l2fm_flush_mac_entries_multi_port_req_msg_to_struct(&d, a.data(), int32_t(a.size()), 0));
    own(d);
    EXPECT_EQ(bytes(4, 0), bytes(d->spare, d->spare + 4)) << "bytes without a TLV decode as the default";
    std::memset(r->spare, 0, sizeof r->spare);
    EXPECT_EQ(0, std::memcmp(block.data(), d, block.size()));
}

TEST_F(L2fm, EmptyMoveNotificationCarriesOnlyItsCount)
{
    l2fm_mac_move_ntfn_t n{};
    bytes a = encode_with(l2fm_mac_move_ntfn_to_tlv, n);
    EXPECT_EQ((bytes{0, 0, 0, 1, 0x00, 0x33, 0x00, 0x04, 0, 0, 0, 0}), a);
    l2fm_mac_move_ntfn_t *d = nullptr;
    ASSERT_EQ(0u, l2fm_mac_move_ntfn_to_struct(&d, a.data(), int32_t(a.size()), 0)) << "the count keeps it non-empty";
    own(d);
    EXPECT_EQ(0u, l2fm_mac_move_ntfn_get_sz(d));
}

TEST_F(L2fm, LoadBalanceRecordsHaveNoDefaults)
{
    const bytes only_58 = {0, 0, 0, 1, 0x00, 0x3A, 0x00, 0x04, 0, 0, 0, 6};
    l2fm_set_load_balance_req_t mine;
    std::memset(&mine, 0xAB, sizeof mine);
    l2fm_set_load_balance_req_t *p = &mine;
    ASSERT_EQ(0u, l2fm_set_load_balance_req_to_struct(&p, only_58.data(), int32_t(only_58.size()), TLVU_CALLER_RECORD));
    EXPECT_EQ(0xABABABABu, mine.value_57) << "a caller's bytes stay where no TLV arrives";
    EXPECT_EQ(0xABu, mine.value_59);
    EXPECT_EQ(6u, mine.value_58);

    // With a default-init the caller's record is cleared first.
    l2fm_set_aging_time_rsp_t other;
    std::memset(&other, 0xAB, sizeof other);
    l2fm_set_aging_time_rsp_t *q = &other;
    const bytes only_15 = {0, 0, 0, 1, 0x00, 0x0F, 0x00, 0x04, 0, 0, 0, 1};
    ASSERT_EQ(0u, l2fm_set_aging_time_rsp_to_struct(&q, only_15.data(), int32_t(only_15.size()), TLVU_CALLER_RECORD));
    EXPECT_EQ(0u, other.value_2);
    EXPECT_EQ(1u, other.status);
}

}   // namespace
