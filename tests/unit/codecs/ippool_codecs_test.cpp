// The IP-pool records against a hand-written TLV array.
#include "codec_test_util.h"
#include "ippool_codecs.h"

namespace {

// An interface's notification: operation 1, value 0x0102, addresses
// 10.0.0.1, 10.0.0.2 and 255.255.255.0, interface 0x1A000010, MAC
// 00:50:56:01:02:03.
const bytes notify_info = {
    0x00, 0x00, 0x00, 0x07,
    0x00, 0x09, 0x00, 0x01, 0x01,
    0x00, 0x04, 0x00, 0x02, 0x01, 0x02,
    0x00, 0x05, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x01,
    0x00, 0x06, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x02,
    0x00, 0x07, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0x00,
    0x00, 0x08, 0x00, 0x04, 0x1A, 0x00, 0x00, 0x10,
    0x00, 0x16, 0x00, 0x06, 0x00, 0x50, 0x56, 0x01, 0x02, 0x03,
};

class IpPool : public CodecTest {};

TEST_F(IpPool, NotificationDecodesFromAndEncodesToTheHandWrittenArray)
{
    ippool_vmknic_notify_info_t *rec = nullptr;
    ASSERT_EQ(ippool_vmknic_notify_info_to_struct(&rec, reinterpret_cast<const tlv_array_t *>(notify_info.data()),
                                                  (int32_t)notify_info.size(), 0),
              0u);
    own(rec);
    EXPECT_EQ(rec->operation, 1);
    EXPECT_EQ(rec->value16, 0x0102);
    EXPECT_EQ(rec->addr1, 0x0A000001u);
    EXPECT_EQ(rec->addr2, 0x0A000002u);
    EXPECT_EQ(rec->addr3, 0xFFFFFF00u);
    EXPECT_EQ(rec->if_index, 0x1A000010u);
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    EXPECT_EQ(memcmp(rec->mac, mac, 6), 0);
    EXPECT_EQ(encode_with(ippool_vmknic_notify_info_to_tlv, *rec), notify_info);
    // A cut array is refused.
    ippool_vmknic_notify_info_t *cut = nullptr;
    EXPECT_NE(ippool_vmknic_notify_info_to_struct(&cut, reinterpret_cast<const tlv_array_t *>(notify_info.data()),
                                                  (int32_t)notify_info.size() - 3, 0),
              0u);
    own(cut);
}

TEST_F(IpPool, AnswerCarriesItsCountedEntries)
{
    alignas(8) uint8_t storage[4 + 2 * 28] = {};
    auto *rsp = reinterpret_cast<ippool_rix_ip_map_rsp_t *>(storage);
    rsp->num_entries = 2;
    rsp->entries[0].operation = 1;
    rsp->entries[0].if_index = 7;
    rsp->entries[1].operation = 2;
    rsp->entries[1].addr1 = 0x0A000009;
    bytes wire = encode_with(ippool_rix_ip_map_rsp_to_tlv, *rsp);
    ASSERT_FALSE(wire.empty());
    ippool_rix_ip_map_rsp_t *back = nullptr;
    ASSERT_EQ(ippool_rix_ip_map_rsp_to_struct(&back, reinterpret_cast<const tlv_array_t *>(wire.data()),
                                              (int32_t)wire.size(), 0),
              0u);
    own(back);
    ASSERT_EQ(back->num_entries, 2u);
    EXPECT_EQ(back->entries[0].if_index, 7u);
    EXPECT_EQ(back->entries[1].operation, 2);
    EXPECT_EQ(back->entries[1].addr1, 0x0A000009u);
    EXPECT_EQ(ippool_rix_ip_map_rsp_get_num_entries(back), 2u);
}

}  // namespace
