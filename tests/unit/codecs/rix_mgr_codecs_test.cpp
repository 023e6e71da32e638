// Module-manager messages: the worked examples byte for byte against
// hand-written vectors, byte-reversed slot and port counts, TLV orders and the
// family's default values.
#include "codec_test_util.h"
#include "peers/vectors.h"
#include "rix_mgr_codecs.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Swaps the four bytes and is its own inverse, so the same helper prepares a field and reads it
// back. The encoder writes integers most significant byte first, so reversed(5) = 0x05000000 goes
// out as 05 00 00 00, while a plain 5 goes out as 00 00 00 05.
uint32_t reversed(uint32_t v)
{
    return __builtin_bswap32(v);
}

// Record behind the heartbeat vector. A value changed here must be changed in
// vectors::heartbeat_resp too, because the test compares both the encoded bytes and the decoded
// record with it.
rix_mgr_dpa_heartbeat_resp_t worked_heartbeat_resp()
{
    rix_mgr_dpa_heartbeat_resp_t r{};
    r.spare = 0;
    r.module_state = 5;
    r.reset_request = 1;
    r.physical_ports = 32;
    r.mgmt_ipv4 = 0x0A000001;
    // These two fields are held byte-reversed in the record: 128 becomes 0x80000000 and travels as
    // 80 00 00 00. physical_ports, just above, is stored plain.
    r.max_vports = reversed(128);
    r.slot = reversed(5);
    // Bytes 0, 1 and 15 give fe80::1; the thirteen between stay zero from r{}.
    r.mgmt_ipv6[0] = 0xFE;
    r.mgmt_ipv6[1] = 0x80;
    r.mgmt_ipv6[15] = 0x01;
    // Eight different bytes, so a wrong byte order or swapped halves cannot go unnoticed.
    r.request_id = 0x0102030405060708ull;
    r.inband_mac_request = 1;
    return r;
}

using RixMgr = CodecTest;

TEST_F(RixMgr, HeartbeatAnswerEncodesByteExactAndDecodesBack)
{
    rix_mgr_dpa_heartbeat_resp_t r = worked_heartbeat_resp();
    // The size function must agree with what the encoder then produces, so both are held against
    // the same vector.
    EXPECT_EQ(vectors::heartbeat_resp.size(), rix_mgr_dpa_heartbeat_resp_get_tlv_sz(&r));
    bytes a = encode_with(rix_mgr_dpa_heartbeat_resp_to_tlv, r);
    EXPECT_EQ(vectors::heartbeat_resp, a);
    // The order is fixed and not ascending: 55 comes second and 1 only after 7. Sorting the
    // encoder's fields by type would break this.
    EXPECT_THAT(tlv_types(a), ElementsAre(8, 55, 9, 10, 6, 7, 1, 34, 65, 57));
    EXPECT_THAT(tlv_value(a, 1), ElementsAre(0x05, 0x00, 0x00, 0x00)) << "slot 5, least significant first";
    EXPECT_THAT(tlv_value(a, 7), ElementsAre(0x80, 0x00, 0x00, 0x00)) << "128 ports";

    rix_mgr_dpa_heartbeat_resp_t *d = nullptr;
    // Decodes the vector, not the bytes just encoded, so a mistake made alike in both directions
    // cannot cancel out. A failed ASSERT leaves the test before d is dereferenced.
    ASSERT_EQ(0u, rix_mgr_dpa_heartbeat_resp_to_struct(&d, vectors::heartbeat_resp.data(),
                                                       int32_t(vectors::heartbeat_resp.size()), 0));
    own(d);
    // Compares sizeof r bytes, including any padding, so bytes the decoder left unset would fail
    // here even with the fields right.
    EXPECT_EQ(0, std::memcmp(&r, d, sizeof r));
    EXPECT_EQ(5u, reversed(d->slot)) << "the receiver reverses once more";
}

TEST_F(RixMgr, HeartbeatRequestDecodesFromHandWrittenBytes)
{
    rix_mgr_dpa_heartbeat_req_t *d = nullptr;
    ASSERT_EQ(0u, rix_mgr_dpa_heartbeat_req_to_struct(&d, vectors::heartbeat_req.data(),
                                                      int32_t(vectors::heartbeat_req.size()), 0));
    own(d);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(0, std::memcmp(mac, d->supervisor.mac.address, 6));
    EXPECT_EQ(1u, d->supervisor.role);
    EXPECT_EQ(1u, d->supervisor.kind);
    EXPECT_EQ(1u, d->peer_link_state);
    // The first four bytes are a size word, 0x20 = 32, stored least significant byte first. The
    // bits start at byte 4, where 0x04 sets bit 2.
    EXPECT_THAT(bytes(d->slot_bitmap, d->slot_bitmap + 5), ElementsAre(0x20, 0, 0, 0, 0x04));
    EXPECT_EQ(0x1122334455667788ull, d->request_id);

    // And the same record encodes to the same bytes: the supervisor identity
    // in the order 29, 30, 31, its MAC as six one-byte TLVs.
    EXPECT_EQ(vectors::heartbeat_req, encode_with(rix_mgr_dpa_heartbeat_req_to_tlv, *d));
}

TEST_F(RixMgr, NodeIdRequestOrderAndPlainCardNumber)
{
    rix_mgr_dpa_nodeid_req_t r{};
    // Stored plain, unlike max_vports on the next line: one record mixes both conventions, and
    // treating them alike would change the bytes of TLV 3 or TLV 7.
    r.card_number = 5;
    r.max_vports = reversed(128);
    std::strcpy(reinterpret_cast<char *>(r.release), "4.2(1)QB2(2.2)");
    bytes a = encode_with(rix_mgr_dpa_nodeid_req_to_tlv, r);
    EXPECT_THAT(tlv_types(a), ElementsAre(2, 3, 4, 5, 1, 6, 67, 7, 15, 16, 17, 34));
    EXPECT_THAT(tlv_value(a, 1), ElementsAre(0, 0, 0, 5)) << "the card number is not reversed";
    EXPECT_THAT(tlv_value(a, 7), ElementsAre(0x80, 0, 0, 0));
    // Arrays travel at full length whatever they hold. The only text set above has 14 characters,
    // yet these values are 48, 256 and 32 bytes long.
    EXPECT_EQ(48u, tlv_value(a, 4).size());
    EXPECT_EQ(256u, tlv_value(a, 5).size());
    EXPECT_EQ(32u, tlv_value(a, 16).size());
}

// Records decoded from arrays that lack a field take their defaults.
TEST_F(RixMgr, DefaultsOfMissingFields)
{
    // One TLV: count 1, type 0x26 = 38, length 1, value 1, which is the enabled flag.
    const bytes beacon_without_41 = {0x00, 0x00, 0x00, 0x01, 0x00, 0x26, 0x00, 0x01, 0x01};
    rix_mgr_beacon_cfg_t *b = nullptr;
    ASSERT_EQ(0u, rix_mgr_beacon_cfg_to_struct(&b, beacon_without_41.data(),
                                               int32_t(beacon_without_41.size()), 0));
    own(b);
    EXPECT_EQ(1u, b->enabled);
    // The default is 2, not 0, so a decoder that merely returned zeroed memory would fail here.
    EXPECT_EQ(2u, b->split_action) << "no TLV 41 means re-pin";

    // One TLV of type 0x21 = 33 with a four-byte value of 1; the slot bitmap's TLV is absent.
    const bytes heartbeat_peer_link_only = {0x00, 0x00, 0x00, 0x01, 0x00, 0x21, 0x00, 0x04, 0, 0, 0, 1};
    rix_mgr_dpa_heartbeat_req_t *h = nullptr;
    ASSERT_EQ(0u, rix_mgr_dpa_heartbeat_req_to_struct(&h, heartbeat_peer_link_only.data(),
                                                      int32_t(heartbeat_peer_link_only.size()), 0));
    own(h);
    bytes bitmap(h->slot_bitmap, h->slot_bitmap + 36);
    bytes empty(36, 0);
    // The default bitmap is not all zero: its size word of 32 sits in the first byte, followed by
    // 32 empty bytes, 36 in total.
    empty[0] = 32;
    EXPECT_EQ(empty, bitmap) << "an empty 256-bit bitmap with size word 32";

    // Whatever the sender kept as its configuration version, none travels.
    rix_mgr_dpa_modins_start_req_t s{};
    s.cfg_version = 0x1234;
    s.flap_count = 3;
    s.sup_start_time = 0x0102030405060708ull;
    bytes a = encode_with(rix_mgr_dpa_modins_start_req_to_tlv, s);
    EXPECT_THAT(tlv_types(a), ElementsAre(27, 43, 56, 62, 77));
    // The flap count travels in two bytes, most significant first.
    EXPECT_THAT(tlv_value(a, 77), ElementsAre(0, 3));
    rix_mgr_dpa_modins_start_req_t *d = nullptr;
    ASSERT_EQ(0u, rix_mgr_dpa_modins_start_req_to_struct(&d, a.data(), int32_t(a.size()), 0));
    own(d);
    EXPECT_EQ(0u, d->cfg_version);
    EXPECT_EQ(3u, d->flap_count);
    EXPECT_EQ(0x0102030405060708ull, d->sup_start_time);
}

TEST_F(RixMgr, InsertionAnswerNestsTheBeaconStatus)
{
    rix_mgr_dpa_modins_resp_t r{};
    r.slot = reversed(5);
    r.beacon_status.flags = 0x20;
    bytes a = encode_with(rix_mgr_dpa_modins_resp_to_tlv, r);
    // The nested block's length 0x20 is 32 bytes: 4 for its own count of 5, 8 for the flags TLV
    // and 5 for each of the four one-byte fields. Fields that are zero are written out too.
    const bytes expect = {0x00, 0x00, 0x00, 0x02,
                          0x00, 0x01, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00,
                          0x00, 0x2C, 0x00, 0x20,
                          0x00, 0x00, 0x00, 0x05,
                          0x00, 0x25, 0x00, 0x04, 0x00, 0x00, 0x00, 0x20,
                          0x00, 0x26, 0x00, 0x01, 0x00,
                          0x00, 0x27, 0x00, 0x01, 0x00,
                          0x00, 0x28, 0x00, 0x01, 0x00,
                          0x00, 0x29, 0x00, 0x01, 0x00};
    EXPECT_EQ(expect, a);
}

TEST_F(RixMgr, BeaconStateAnswer)
{
    // No entries: only the count travels, and the count function says so in the log.
    rix_mgr_beacon_state_resp_t none{};
    // Encoding prints, so standard output is captured around it. The expected text is exactly 14
    // characters long, which is why just that much of the output is compared; whatever follows is
    // left open.
    testing::internal::CaptureStdout();
    bytes a = encode_with(rix_mgr_beacon_state_resp_to_tlv, none);
    EXPECT_EQ("num_entries: 0", testing::internal::GetCapturedStdout().substr(0, 14));
    EXPECT_EQ((bytes{0, 0, 0, 1, 0x00, 0x2E, 0x00, 0x04, 0, 0, 0, 0}), a);

    // One entry: one TLV 47 holding its whole array of 2444 bytes' worth of fields.
    bytes block(sizeof(rix_mgr_beacon_state_resp_t) + sizeof(rix_mgr_beacon_state_t));
    // The entries lie directly behind the fixed part, so the block has to be sized for num_entries
    // of them before entries[0] is touched. The vector starts zeroed and keeps ownership of the
    // memory.
    auto *resp = reinterpret_cast<rix_mgr_beacon_state_resp_t *>(block.data());
    resp->num_entries = 1;
    resp->entries[0].port_channel = 0x16000001;
    // Index 511 is the last member slot. A value there shows that the whole array travels, not
    // just a used part at the front.
    resp->entries[0].members[511] = 7;
    resp->entries[0].member_counts[0] = 2;
    EXPECT_EQ(2444u, sizeof(rix_mgr_beacon_state_t));
    testing::internal::CaptureStdout();
    a = encode_with(rix_mgr_beacon_state_resp_to_tlv, *resp);
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(tlv_types(a), ElementsAre(46, 47));
    bytes entry = tlv_value(a, 47);
    std::vector<uint16_t> inner = tlv_types(entry);
    // 3 + 32 + 32 + 1 + 512 = 580 nested TLVs. The single one at index 67 = 3 + 32 + 32 holds the
    // member counts together, and the 512 members follow it one by one.
    ASSERT_EQ(3u + 32 + 32 + 1 + 512, inner.size());
    EXPECT_EQ(48, inner[0]);
    EXPECT_EQ(53, inner[67]);
    EXPECT_EQ(128u, tlv_value(entry, 53).size()) << "member counts travel as one element";

    rix_mgr_beacon_state_resp_t *d = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0u, rix_mgr_beacon_state_resp_to_struct(&d, a.data(), int32_t(a.size()), 0));
    testing::internal::GetCapturedStdout();
    own(d);
    EXPECT_EQ(0, std::memcmp(block.data(), d, block.size()));
}

TEST_F(RixMgr, RemoteCommandAnswerAlwaysCarriesTheWholeOutput)
{
    auto *r = own(static_cast<rix_mgr_rix_remote_cli_rsp_t *>(
        kr_heap_alloc(kr_agent_heap, sizeof(rix_mgr_rix_remote_cli_rsp_t))));
    // The checks below expect zeros in bytes that are not set here, such as the last three of
    // more_output, so the heap block is cleared first.
    std::memset(r, 0, sizeof *r);
    r->more_output[0] = 1;
    // The length is a byte array, 0x34 then 0x12 for 0x1234, and goes out in the order it is
    // stored. It does not shorten the output: 0x1234 is neither the 3 characters copied below nor
    // the 50000 bytes sent.
    r->output_len[0] = 0x34;
    r->output_len[1] = 0x12;
    std::memcpy(r->output, "ok\n", 3);
    // 4 bytes of count, three 4-byte headers, two 4-byte values and 50000 bytes of output make
    // 50024.
    EXPECT_EQ(50024u, rix_mgr_rix_remote_cli_rsp_get_tlv_sz(r));
    bytes a = encode_with(rix_mgr_rix_remote_cli_rsp_to_tlv, *r);
    ASSERT_EQ(50024u, a.size());
    EXPECT_THAT(tlv_value(a, 22), ElementsAre(1, 0, 0, 0));
    EXPECT_THAT(tlv_value(a, 23), ElementsAre(0x34, 0x12, 0, 0)) << "least significant byte first";
    EXPECT_EQ(50000u, tlv_value(a, 21).size());
}

// The wrappers report an engine failure under their own names.
TEST_F(RixMgr, FailuresNameTheWrapper)
{
    // A count of zero with nothing after it. to_struct refuses it with 0x49 and leaves b null, so
    // there is nothing to free, while the size function accepts it.
    const bytes empty = {0, 0, 0, 0};
    rix_mgr_beacon_cfg_t *b = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TLVU_E_INVALID, rix_mgr_beacon_cfg_to_struct(&b, empty.data(), 4, 0));
    // Count 1, but the bytes end after the type 0x25, before a length. The size function answers
    // -1 and logs a different code, 0x48.
    EXPECT_EQ(-1, rix_mgr_beacon_cfg_get_struct_sz(bytes{0, 0, 0, 1, 0, 0x25}.data(), 6));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("rix_mgr_beacon_cfg_to_struct: ERR 0x49\n")) << out;
    EXPECT_NE(std::string::npos, out.find("rix_mgr_beacon_cfg_get_struct_sz: ERR 0x48\n")) << out;
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(int32_t(sizeof(rix_mgr_beacon_cfg_t)), rix_mgr_beacon_cfg_get_struct_sz(empty.data(), 4))
        << "an empty array sizes to the fixed part";
}

}   // namespace
