// Port statistics and attach messages: the counters' order and width, rates
// from the data path, nested counters, defaults of missing fields and the
// payloads' counts.
#include "codec_test_util.h"
#include "kr_stats_fill.h"
#include "peers/vectors.h"
#include "vim_rix_codecs.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using ::testing::ElementsAre;

using AttachStats = CodecTest;

// Offsets of the counter fields by wire position (the record is packed, so
// they are written with memcpy).
const size_t counters_by_wire[17] = {
    offsetof(kr_stats_port_t, rx_packets),   offsetof(kr_stats_port_t, rx_word1),
    offsetof(kr_stats_port_t, rx_word3),     offsetof(kr_stats_port_t, rx_word2),
    offsetof(kr_stats_port_t, rx_bytes),     offsetof(kr_stats_port_t, rx_drops),
    offsetof(kr_stats_port_t, rx_byte_rate), offsetof(kr_stats_port_t, rx_packet_rate),
    offsetof(kr_stats_port_t, tx_packets),   offsetof(kr_stats_port_t, tx_word12),
    offsetof(kr_stats_port_t, tx_word14),    offsetof(kr_stats_port_t, tx_word13),
    offsetof(kr_stats_port_t, tx_bytes),     offsetof(kr_stats_port_t, tx_drops),
    offsetof(kr_stats_port_t, tx_flood),     offsetof(kr_stats_port_t, tx_byte_rate),
    offsetof(kr_stats_port_t, tx_packet_rate),
};

TEST_F(AttachStats, PortStatisticsAnswerByteExact)
{
    kr_stats_port_rsp_t r{};
    r.interface = 0x1A000010;
    for (int k = 0; k < 17; k++) {
        uint64_t v = 0x0100 + k;
        std::memcpy(reinterpret_cast<uint8_t *>(&r.counters) + counters_by_wire[k], &v, sizeof v);
    }
    bytes expect = vectors::stats_port_rsp();
    EXPECT_EQ(expect.size(), kr_stats_port_rsp_get_tlv_sz(&r));
    EXPECT_EQ(expect, encode_with(kr_stats_port_rsp_to_tlv, r));

    kr_stats_port_rsp_t *d = nullptr;
    ASSERT_EQ(0u, kr_stats_port_rsp_to_struct(&d, expect.data(), int32_t(expect.size()), 0));
    own(d);
    EXPECT_EQ(0, std::memcmp(&r, d, sizeof r));
}

TEST_F(AttachStats, CountersFromTheDataPath)
{
    uint64_t words[KR_DP_PORT_STATS_WORDS];
    for (uint32_t i = 0; i < KR_DP_PORT_STATS_WORDS; i++) words[i] = 1000 + i;
    words[9] = 12345;
    words[22] = 99;
    kr_stats_port_t s{};
    kr_stats_port_from_dp(&s, words);
    EXPECT_EQ(123u, s.rx_byte_rate) << "rates are divided by 100";
    EXPECT_EQ(0u, s.tx_packet_rate);
    EXPECT_EQ(1010u / 100, s.rx_packet_rate);
    EXPECT_EQ(1003u, s.rx_word3);
    EXPECT_EQ(1002u, s.rx_word2);
    EXPECT_EQ(1014u, s.tx_word14);
    EXPECT_EQ(1020u, s.tx_flood);
    EXPECT_EQ(1019u, s.tx_drops);
    bytes a = encode_with(kr_stats_port_pld_to_tlv, s);
    EXPECT_THAT(tlv_value(a, 16), ElementsAre(0, 0, 0, 0, 0, 0, 0, 123)) << "eight bytes, most significant first";
}

TEST_F(AttachStats, AttachAcknowledgementDefaults)
{
    // An entry with only its ports and cookie: no sub-group, pinned or backup.
    const bytes entry = {0x00, 0x00, 0x00, 0x03,
                         0x00, 0x08, 0x00, 0x04, 0x1B, 0x00, 0x00, 0x31,
                         0x00, 0x09, 0x00, 0x04, 0x1A, 0x00, 0x10, 0x00,
                         0x00, 0x17, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07};
    bytes pld = {0x00, 0x00, 0x00, 0x02,
                 0x00, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,
                 0x00, 0x20, 0x00, uint8_t(entry.size())};
    for (uint8_t b : entry) pld.push_back(b);
    vim_rix_att_ack_req_pld_t *d = nullptr;
    ASSERT_EQ(0u, vim_rix_att_ack_req_pld_to_struct(&d, pld.data(), int32_t(pld.size()), 0));
    own(d);
    ASSERT_EQ(1u, d->num_entries);
    EXPECT_EQ(1u, vim_rix_att_ack_req_pld_get_num_entries(d));
    const vim_rix_att_ack_req_info_t &e = d->entries[0];
    EXPECT_EQ(0x1B000031u, e.local_ifindex);
    EXPECT_EQ(0x1A001000u, e.global_ifindex);
    EXPECT_EQ(7u, e.attach_cookie);
    EXPECT_EQ(32u, e.pinned_subgroup);
    EXPECT_EQ(bytes(31, 32), bytes(e.backup_subgroups, e.backup_subgroups + 31));
    EXPECT_EQ(0u, e.stats.rx_packets);

    vim_rix_attach_pending_info_t *p = nullptr;
    const bytes cookie_only = {0, 0, 0, 1, 0x00, 0x17, 0x00, 0x04, 0, 0, 0, 9};
    ASSERT_EQ(0u, vim_rix_attach_pending_info_to_struct(&p, cookie_only.data(), int32_t(cookie_only.size()), 0));
    own(p);
    EXPECT_EQ(0xFFFFFFFFu, p->dvs_port);
    EXPECT_EQ(255u, p->attr_byte27);
}

TEST_F(AttachStats, AttachAnswerNestsItsCounters)
{
    bytes block(sizeof(vim_rix_att_ack_rsp_pld_t) + 2 * sizeof(vim_rix_att_ack_rsp_info_t));
    auto *r = reinterpret_cast<vim_rix_att_ack_rsp_pld_t *>(block.data());
    r->num_entries = 2;
    r->entries[0].local_ifindex = 0x1B000031;
    r->entries[0].stats.tx_bytes = 0x1122334455667788ull;
    r->entries[1].result = 4;
    bytes a = encode_with(vim_rix_att_ack_rsp_pld_to_tlv, *r);
    EXPECT_THAT(tlv_types(a), ElementsAre(18, 33, 33));
    bytes first = tlv_items(a)[1].value;
    EXPECT_THAT(tlv_types(first), ElementsAre(8, 23, 11, 17));
    EXPECT_THAT(tlv_value(tlv_value(first, 17), 9), ElementsAre(0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88));

    vim_rix_att_ack_rsp_pld_t *d = nullptr;
    ASSERT_EQ(int32_t(block.size()), vim_rix_att_ack_rsp_pld_get_struct_sz(a.data(), int32_t(a.size())));
    ASSERT_EQ(0u, vim_rix_att_ack_rsp_pld_to_struct(&d, a.data(), int32_t(a.size()), 0));
    own(d);
    EXPECT_EQ(0, std::memcmp(block.data(), d, block.size()));
}

TEST_F(AttachStats, WireOrdersAndUncarriedFields)
{
    vim_rix_vmotion_event_notify_t v{};
    v.event = 2;
    v.dvs_port = 100;
    v.attr_byte3 = 1;
    v.attr_byte4 = 3;
    EXPECT_THAT(tlv_types(encode_with(vim_rix_vmotion_event_notify_to_tlv, v)), ElementsAre(22, 37, 38, 45, 46));

    // The get-info answer's count is its third TLV, after slot and more.
    vim_rix_attach_pending_get_info_rsp_pld_t g{};
    g.slot = 3;
    g.more = 1;
    EXPECT_THAT(tlv_types(encode_with(vim_rix_attach_pending_get_info_rsp_pld_to_tlv, g)), ElementsAre(21, 29, 18));

    // The pinning answer's more flag never travels.
    bytes block(sizeof(vim_rix_pinning_info_rsp_pld_t) + sizeof(vim_rix_pinning_info_t));
    auto *p = reinterpret_cast<vim_rix_pinning_info_rsp_pld_t *>(block.data());
    p->num_entries = 1;
    p->more = 1;
    p->entries[0].local_ifindex = 0x1B000031;
    p->entries[0].pinned_port = 0x1A000001;
    bytes a = encode_with(vim_rix_pinning_info_rsp_pld_to_tlv, *p);
    EXPECT_THAT(tlv_types(a), ElementsAre(18, 1005));
    EXPECT_THAT(tlv_types(tlv_value(a, 1005)), ElementsAre(1003, 9, 41, 1004));
    vim_rix_pinning_info_rsp_pld_t *d = nullptr;
    ASSERT_EQ(0u, vim_rix_pinning_info_rsp_pld_to_struct(&d, a.data(), int32_t(a.size()), 0));
    own(d);
    EXPECT_EQ(0u, d->more);
    EXPECT_EQ(0x1A000001u, d->entries[0].pinned_port);
}

}   // namespace
