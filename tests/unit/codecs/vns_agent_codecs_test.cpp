// The service-node family against hand-written bytes: the service-path
// request with no services and with its room of four, the MAC's six one-byte
// TLVs, the counter blocks in type order, the statistics and connection
// answers that list nothing, the connection image at its fixed offsets, the
// wire orders that differ from the record order, and the counts that name
// more than arrived. Then the supervisor peer's own bytes: its requests
// decode to their records and the module's answers read back in it.
#include "codec_test_util.h"
#include "sup_vsn.h"
#include "vns_agent_codecs.h"

#include <string>

namespace {

using VnsCodecs = CodecTest;

// "00 01 0a" -> {0x00, 0x01, 0x0A}; spaces are ignored.
bytes hex(const std::string &s)
{
    bytes b;
    std::string digits;
    for (char c : s)
        if (c != ' ') digits += c;
    // Takes two digits at a time, so "0a" gives 10. An odd last digit would be dropped, and a pair
    // that does not start with a hex digit makes std::stoul throw.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

bytes cat(std::initializer_list<bytes> parts)
{
    // Joins the parts in order and adjusts no count: a caller that appends TLVs must already have
    // put the right total into the first part.
    bytes b;
    for (const bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Decodes with the codec set, expecting 'rc'; the record is freed at the end.
template <class T>
uint32_t decode_rc(uint32_t (*to_struct)(T **, const tlv_array_t *, int32_t, uint32_t), const bytes &a)
{
    T *r = nullptr;
    // A refused decode logs an error line, so the output is captured and thrown away to keep the
    // test log readable.
    testing::internal::CaptureStdout();
    uint32_t rc = to_struct(&r, a.data(), int32_t(a.size()), 0);
    testing::internal::GetCapturedStdout();
    // A refusal may or may not have handed out a record, so the pointer and not rc decides whether
    // something is freed.
    if (r != nullptr) kr_heap_free(kr_agent_heap, r);
    return rc;
}

// The path fields: indx 1, valid 1, update_ver 0, pp_id 16, is_vsn 1, then
// the count (125) and the Pellam flag (167), in that order.
bytes path_head(uint8_t count_tlvs, uint8_t count)
{
    // The leading count is the seven fixed TLVs plus count_tlvs, while TLV 125 carries count.
    // Keeping the two apart lets a test name more services than it sends: path_head(2, 4)
    // announces 9 TLVs but four services.
    char h[16];
    snprintf(h, sizeof h, "%08x", 7u + count_tlvs);
    char c[4];
    snprintf(c, sizeof c, "%02x", count);
    return hex(std::string(h) + "005b0002 0001 00820001 01 009c0001 00 00810004 00000010 00830001 01 007d0001 " + c +
               " 00a70001 01");
}

// Service k: is_cluster k & 1, vsn_indx k, prof_type 0x10 + k, prof_id 100 + k.
bytes path_service(uint8_t k)
{
    // The length 0x1f = 31 is 4 for the nested count, 5 for the flag, 6 for the index and 8 for
    // each of the two profile fields. Service 1 gets flag 1, index 1, type 0x11 and id 0x65 = 101.
    // Type 0x5b = 91 holds the path's own index outside and vsn_indx in here.
    char v[160];
    snprintf(v, sizeof v, "0075001f 00000004 00840001 %02x 005b0002 00%02x 006c0004 000000%02x 006e0004 000000%02x",
             k & 1, k, 0x10 + k, 100 + k);
    return hex(v);
}

TEST_F(VnsCodecs, ServicePathRequestWithNoneAndWithFourServices)
{
    const bytes none = path_head(0, 0);
    auto *p = own(decode_with(vns_agent_dpa_sdp_svcpath_cfg_req_to_struct, none));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->indx, 1);
    EXPECT_EQ(p->pp_id, 16u);
    EXPECT_EQ(p->pellam, 1);
    EXPECT_EQ(p->no_of_svc, 0);
    // The size function reports the number of services the record holds, here none.
    EXPECT_EQ(vns_agent_dpa_sdp_svcpath_cfg_req_get_svc_sz(p), 0u);
    // The encoder writes the count before the Pellam flag, as it came.
    EXPECT_EQ(encode_with(vns_agent_dpa_sdp_svcpath_cfg_req_to_tlv, *p), none);

    const bytes four = cat({path_head(4, 4), path_service(1), path_service(2), path_service(3), path_service(4)});
    vns_agent_dpa_sdp_qbcpath_cfg_req_t *q = own(decode_with(vns_agent_dpa_sdp_svcpath_cfg_req_to_struct, four));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->no_of_qbc, 4);
    for (uint8_t k = 1; k <= 4; k++) {
        // Services are numbered from 1 and slots from 0, so service k is expected in slot k - 1.
        // Their order on the wire is kept.
        const vns_agent_dpa_sdp_qbc_t &s = q->qbc[k - 1];
        EXPECT_EQ(s.is_cluster, k & 1);
        EXPECT_EQ(s.vsn_indx, k);
        EXPECT_EQ(s.prof_type, 0x10u + k);
        EXPECT_EQ(s.prof_id, 100u + k);
    }
    // Encoding the decoded record must reproduce the hand-written bytes, so the encoder is checked
    // against them and not against the decoder.
    EXPECT_EQ(encode_with(vns_agent_dpa_sdp_svcpath_cfg_req_to_tlv, *q), four);
    EXPECT_EQ(tlv_types(four), (std::vector<uint16_t>{91, 130, 156, 129, 131, 125, 167, 117, 117, 117, 117}));

    // A fifth service has no room; a count above the services that came is refused.
    const bytes five = cat({path_head(5, 5), path_service(1), path_service(2), path_service(3), path_service(4),
                            path_service(5)});
    // Count and services agree at five here, so only the room of four can cause the refusal.
    EXPECT_EQ(decode_rc(vns_agent_dpa_sdp_svcpath_cfg_req_to_struct, five), TLVU_E_OVERFLOW);
    // The total of 9 TLVs is right and the array is complete in itself; just TLV 125, which says 4
    // where two services follow, makes it fail. Overflow and truncation have separate codes.
    const bytes short_of = cat({path_head(2, 4), path_service(1), path_service(2)});
    EXPECT_EQ(decode_rc(vns_agent_dpa_sdp_svcpath_cfg_req_to_struct, short_of), TLVU_E_TRUNCATED);
}

TEST_F(VnsCodecs, MacTravelsAsSixOneByteTlvs)
{
    // The fields left at zero still travel: the expected bytes hold ten field TLVs and six for the
    // MAC, 16 = 0x10 in the leading count.
    vns_agent_dpa_vsvc_node_info_t n{};
    n.indx = 7;
    n.type = 2;
    n.l3_mode = 1;
    n.sw_bd = 0x01020304;
    n.ipaddr = 0x0A000005;
    n.fail_mode = 1;
    n.online = 1;
    n.version = 2;
    // Six different bytes, so their order shows. The first is 0x00, which must still get its own
    // TLV, or the later bytes would move up a place when decoded.
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xAB, 0xCD, 0xEF};
    memcpy(n.mac, mac, 6);
    const bytes a = hex(
        "00000010 00000002 0007 00520001 02 00680001 01 00900004 01020304 00030004 0a000005 00280001 01"
        "00690002 0000 00a80001 00 006a0001 01 008e0001 02"
        "002d0001 00 002d0001 50 002d0001 56 002d0001 ab 002d0001 cd 002d0001 ef");
    EXPECT_EQ(encode_with(vns_agent_dpa_vsvc_node_info_to_tlv, n), a);
    auto *d = own(decode_with(vns_agent_dpa_vsvc_node_info_to_struct, a));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(0, memcmp(d->mac, mac, 6));

    bytes seven = a;
    // The count goes from 16 to 17 so that the appended TLV belongs to the array. It is a seventh
    // 0x2d TLV for a six-byte field, hence the overflow.
    seven[3] = 0x11;
    const bytes extra = hex("002d0001 99");
    seven.insert(seven.end(), extra.begin(), extra.end());
    EXPECT_EQ(decode_rc(vns_agent_dpa_vsvc_node_info_to_struct, seven), TLVU_E_OVERFLOW);
}

TEST_F(VnsCodecs, CounterBlocksTravelInTypeOrder)
{
    // Each 8-byte slot is filled with its own index, with 0x01 as the top byte. The value that
    // arrives under a type then tells which slot it came from, and all eight bytes are seen to
    // travel.
    vns_agent_dpa_sdp_vsn_flow_stats_t f{};
    for (int i = 0; i < 62; i++) {
        uint64_t v = 0x0100000000000000ull + uint64_t(i);
        memcpy(reinterpret_cast<uint8_t *>(&f) + 8 * i, &v, 8);
    }
    const auto items = tlv_items(encode_with(vns_agent_dpa_sdp_vsn_flow_stats_to_tlv, f));
    ASSERT_EQ(items.size(), 61u);   // slot 61 stays home
    for (size_t k = 0; k < items.size(); k++) {
        // The types run from 41 to 101 without a gap, but the slots behind them do not: 61 is slot
        // 20, 62 jumps to slot 32, 64 to slot 31, 65 goes back to slot 21, and 75 continues at
        // slot 34. An encoder that walked the record in memory order would put wrong values under
        // types 62 to 74.
        const uint16_t type = uint16_t(41 + k);
        // 41-61 slots 0-20, 62-64 slots 32, 33, 31, 65-74 slots 21-30, 75-101 slots 34-60.
        const int from = type <= 61 ? type - 41 : type == 62 ? 32 : type == 63 ? 33 : type == 64 ? 31
                                                   : type <= 74 ? type - 65 + 21 : type - 75 + 34;
        SCOPED_TRACE(type);
        EXPECT_EQ(items[k].type, type);
        // The value is 0x0100000000000000 plus the slot, most significant byte first, so the slot
        // number is the last byte.
        EXPECT_EQ(items[k].value, (bytes{1, 0, 0, 0, 0, 0, 0, uint8_t(from)}));
    }

    vns_agent_dpa_sdp_vsn_pkt_stats_t p{};
    for (int i = 0; i < 44; i++) {
        // Here the index sits one byte higher, so it is expected as the second-to-last byte on the
        // wire.
        uint64_t v = uint64_t(i) << 8;
        memcpy(reinterpret_cast<uint8_t *>(&p) + 8 * i, &v, 8);
    }
    const auto pi = tlv_items(encode_with(vns_agent_dpa_sdp_vsn_pkt_stats_to_tlv, p));
    ASSERT_EQ(pi.size(), 43u);   // slot 43 stays home
    for (size_t k = 0; k < pi.size(); k++) {
        SCOPED_TRACE(k);
        // Slots 0 to 36 use types 4 to 40 and slots 37 to 42 use types 102 to 107: k = 37 gives
        // 102 and k = 42 gives 107. In contrast to the flow counters, slot order and type order
        // agree.
        EXPECT_EQ(pi[k].type, k < 37 ? 4 + k : 102 + k - 37);
        EXPECT_EQ(pi[k].value, (bytes{0, 0, 0, 0, 0, 0, uint8_t(k), 0}));
    }
}

TEST_F(VnsCodecs, AnswersThatListNothing)
{
    // A clearing request's statistics: the count alone still decodes.
    const bytes stats = hex("00000001 002f0001 00");
    // No extra room is asked for, so the count must stay 0 for the encoder to have nothing to read
    // behind the record.
    block_of<vns_agent_dpa_sdp_vsn_stats_resp_t> s;
    EXPECT_EQ(encode_with(vns_agent_dpa_sdp_vsn_stats_resp_to_tlv, *s), stats);
    auto *sd = own(decode_with(vns_agent_dpa_sdp_vsn_stats_resp_to_struct, stats));
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(vns_agent_dpa_sdp_vsn_stats_resp_get_vsn_sz(sd), 0u);

    // No connections: the position and the count.
    block_of<kr_vns_sdp_conns_t> c;
    // The position is sent even when no connection follows. Its eight different bytes check its
    // width and order.
    c->cursor = 0x0102030405060708ull;
    const bytes conns = hex("00000002 00400008 0102030405060708 00410004 00000000");
    EXPECT_EQ(encode_with(kr_vns_sdp_conns_to_tlv, *c), conns);
    auto *cd = own(decode_with(kr_vns_sdp_conns_to_struct, conns));
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(cd->cursor, 0x0102030405060708ull);
    EXPECT_EQ(kr_vns_sdp_conns_get_conn_sz(cd), 0u);
}

// Writes the low n bytes of v at position at, least significant first: 0x0800 with n = 2 becomes
// 00 08. The buffer must already reach at + n, since nothing is grown here. Going byte by byte
// also allows unaligned positions, which the 106-byte stride produces.
void put(bytes &b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));   // the host's order, as the data path writes
}

// One connection as the data path lays it out, 106 bytes from 'at'.
void connection_image(bytes &b, size_t at)
{
    // The layout is 52 bytes of common fields, two flows of 26 bytes and two length bytes: 52 + 2
    // * 26 + 2 = 106. The offsets are written out as numbers so that a field moved in the record's
    // declaration makes the test fail.
    put(b, at + 0, 0x11223344, 4);
    b[at + 4] = 1;   // half-open: never travels
    // A spare byte that does not travel either. It is non-zero so that it would be noticed if it
    // reached the decoded record.
    b[at + 5] = 0xEE;
    b[at + 6] = 6;
    b[at + 7] = 5;
    put(b, at + 8, 0x0800, 2);
    put(b, at + 10, 0xBEEF, 2);
    put(b, at + 12, 0x0A000001, 4);
    put(b, at + 16, 0x0A000002, 4);
    put(b, at + 20, 1234, 2);
    put(b, at + 22, 80, 2);
    put(b, at + 24, 0x41, 4);
    put(b, at + 28, 0x42, 4);
    // Four single-byte fields at 32 to 35, numbered 0x20 to 0x23. The peer must find the first in
    // action_1 and the last in offload_2.
    for (int i = 0; i < 4; i++) b[at + 32 + size_t(i)] = uint8_t(0x20 + i);
    // Twelve bytes in four groups of three, sent as types 162 to 165 three times each. The first
    // group, 0x30 to 0x32, ends up in actions_1 and the last, 0x39 to 0x3B, in offloads_2.
    for (int i = 0; i < 12; i++) b[at + 36 + size_t(i)] = uint8_t(0x30 + i);
    put(b, at + 48, 0x80000064, 4);
    for (size_t f = 0; f < 2; f++) {
        // Flow A starts at 52 and flow B at 78. Adding f to the values keeps the two apart. Bytes
        // 20 to 23 of a flow are not written and are expected as a zero value in TLV 0x51.
        const size_t o = at + 52 + 26 * f;
        put(b, o + 0, 0xF0 + f, 4);
        put(b, o + 4, 2 + 2 * f, 4);
        put(b, o + 8, 0x0102030405060708ull + f, 8);
        put(b, o + 16, 0xA0B0C0D0 + f, 4);
        put(b, o + 24, 0x5150 + f, 2);
    }
    b[at + 104] = 3;
    b[at + 105] = 1;
}

TEST_F(VnsCodecs, ConnectionImageIsReadAtItsFixedOffsets)
{
    // Two connections, so the second starts at 118 and its flow B's byte
    // count at 118 + 78 + 8.
    block_of<kr_vns_sdp_conns_t> c(2 * 106);
    // A reference to the block's own storage: what is written through img is what the encoder
    // reads through c.
    bytes &img = c.storage;
    // The header is 12 bytes, an 8-byte position and a 4-byte count, so the first connection
    // begins at 12 and the second at 12 + 106 = 118.
    put(img, 0, 0x1234, 8);
    put(img, 8, 2, 4);
    connection_image(img, 12);
    connection_image(img, 118);
    // Both images are identical up to here. A different id and byte count in the second one expose
    // a wrong stride, which could otherwise pass by reading the first connection twice.
    put(img, 118, 0x55667788, 4);
    put(img, 118 + 78 + 8, 0x1122334455667788ull, 8);

    const bytes a = encode_with(kr_vns_sdp_conns_to_tlv, *c);
    EXPECT_EQ(tlv_types(a), (std::vector<uint16_t>{64, 65, 66, 66}));
    // Index 2 is the first of the two TLVs 66, after the position and the count.
    const bytes first = tlv_items(a)[2].value;
    // The wire order is not the memory order: 103 is the segment, stored at offset 48, yet it
    // comes sixth, before fields stored ahead of it.
    EXPECT_EQ(tlv_types(first), (std::vector<uint16_t>{67, 68, 69, 70, 41, 103, 71, 72, 73, 74, 75, 76, 77, 78, 98, 99,
                                                       162, 162, 162, 163, 163, 163, 164, 164, 164, 165, 165, 165,
                                                       79, 79, 143, 157}));
    EXPECT_EQ(tlv_value(first, 67), hex("11223344"));
    EXPECT_EQ(tlv_value(first, 103), hex("80000064"));
    EXPECT_EQ(tlv_value(first, 74), hex("0050"));
    // Index 28 is the first TLV 79, flow A: 16 single TLVs and 12 for the four groups of three
    // come before it. Inside, types 0x43 = 67 and 0x29 = 41 are used again with a flow's own
    // meaning, so a type is only unique within its nesting level.
    EXPECT_EQ(tlv_items(first)[28].value,
              hex("00000006 00430004 000000f0 00290004 00000002 00650008 0102030405060708"
                  "00500004 a0b0c0d0 00510004 00000000 00640002 5150"));

    // The same bytes are read by the peer's parser, which names the fields, so a value stored
    // under the wrong type shows up even if encoder and decoder agree with each other.
    sup_vsn::conns got;
    ASSERT_TRUE(sup_vsn::parse_conns(a, &got));
    EXPECT_EQ(got.cursor, 0x1234u);
    ASSERT_EQ(got.list.size(), 2u);
    const sup_vsn::conn &k = got.list[0];
    EXPECT_EQ(k.conn_id, 0x11223344u);
    EXPECT_EQ(k.proto, 6);
    EXPECT_EQ(k.kind, 5);
    EXPECT_EQ(k.eth_type, 0x0800);
    EXPECT_EQ(k.value_41, 0xBEEF);
    EXPECT_EQ(k.ip_1, 0x0A000001u);
    EXPECT_EQ(k.ip_2, 0x0A000002u);
    EXPECT_EQ(k.port_1, 1234);
    EXPECT_EQ(k.port_2, 80);
    EXPECT_EQ(k.ltl_1, 0x41u);
    EXPECT_EQ(k.ltl_2, 0x42u);
    EXPECT_EQ(k.action_1, 0x20);
    EXPECT_EQ(k.offload_2, 0x23);
    EXPECT_EQ(k.actions_1, (std::array<uint8_t, 3>{0x30, 0x31, 0x32}));
    EXPECT_EQ(k.offloads_2, (std::array<uint8_t, 3>{0x39, 0x3A, 0x3B}));
    EXPECT_EQ(k.segment, 0x80000064u);
    // Flow B holds the values for f = 1: 0xF0 + 1, 2 + 2 * 1 = 4, the byte count ending in 09 and
    // 0x5151. The 0 is the part of the image that was not written.
    EXPECT_EQ(k.flows[1], (sup_vsn::flow{0xF1, 4, 0x0102030405060709ull, 0xA0B0C0D1, 0, 0x5151}));
    EXPECT_EQ(k.list_len_1, 3);
    EXPECT_EQ(k.list_len_2, 1);
    EXPECT_EQ(got.list[1].conn_id, 0x55667788u);
    EXPECT_EQ(got.list[1].flows[1].bytes, 0x1122334455667788ull);

    // Decoded back, the image is what travelled: the half-open byte and the
    // spare stay 0.
    auto *d = own(decode_with(kr_vns_sdp_conns_to_struct, a));
    ASSERT_NE(d, nullptr);
    // The comparison covers the whole block of 12 + 2 * 106 = 224 bytes, so the expected copy
    // needs zeros at offsets 4 and 5 of both connections, the two bytes that are not sent.
    bytes expect = img;
    expect[12 + 4] = expect[12 + 5] = expect[118 + 4] = expect[118 + 5] = 0;
    EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(d), reinterpret_cast<uint8_t *>(d) + expect.size()), expect);
}

TEST_F(VnsCodecs, PortEntryPutsTheProfileTypeSecond)
{
    // The initialiser follows the record's order, where the type 7 is fourth. On the wire it comes
    // second, as TLV 0x6c, ahead of 0x1234.
    vns_agent_dpa_sdp_veth_info_t v{0x1C000010, 0x1234, 1, 7, 0};
    EXPECT_EQ(encode_with(vns_agent_dpa_sdp_veth_info_to_tlv, v),
              hex("00000005 00040004 1c000010 006c0001 07 002b0002 1234 00370001 01 00360004 00000000"));
}

TEST_F(VnsCodecs, CountsPastWhatArrivedAreRefused)
{
    struct Case {
        const char *name;
        uint32_t rc;
    };
    // Ping: count 3, one node; 257 nodes for a room of 256.
    const bytes node = hex("00000003 00020002 000a 00030004 0a000005 00900004 00001001");
    // The announced count and the number of nodes are separate parameters, so the same builder
    // makes matching and contradictory requests. The leading total is computed from what is really
    // sent, 7 + nodes, which leaves TLV 0x2f as the only possible contradiction.
    auto ping = [&](uint16_t count, int nodes) {
        char h[128];
        snprintf(h, sizeof h, "%08x 00430002 0001 00580002 0000 00590001 01 00540001 00 00500004 00000000"
                              "005a0004 00000001 002f0002 %04x", 7 + nodes, count);
        bytes b = hex(h);
        for (int i = 0; i < nodes; i++) {
            // A node is 26 = 0x1a bytes: 4 for its count, then 6, 8 and 8 for its three TLVs.
            const bytes t = cat({hex("005c001a"), node});
            b.insert(b.end(), t.begin(), t.end());
        }
        return b;
    };
    // Full information: a path count past its indexes.
    const bytes vsvc = hex("00000008 00960001 00 005c0001 00 00980001 00 00990001 00 002f0002 0000 009a0002 0003"
                           "00850002 0001 00850002 0002");
    // The decodes run while the table is built; their codes are compared afterwards.
    const Case cases[] = {
        {"ping, count 3 and one node", decode_rc(vns_agent_dpa_sdp_ping_req_to_struct, ping(3, 1))},
        {"ping, 257 nodes", decode_rc(vns_agent_dpa_sdp_ping_req_to_struct, ping(257, 257))},
        {"full information, 3 paths named and 2 sent", decode_rc(vns_agent_dpa_vsvc_info_req_to_struct, vsvc)},
    };
    EXPECT_EQ(cases[0].rc, TLVU_E_TRUNCATED) << cases[0].name;
    EXPECT_EQ(cases[1].rc, TLVU_E_OVERFLOW) << cases[1].name;
    // Six fixed TLVs and two path indexes make the total of 8 correct; just TLV 0x9a says 3.
    EXPECT_EQ(cases[2].rc, TLVU_E_TRUNCATED) << cases[2].name;
    // With count and nodes in agreement the same builder's request decodes, so the refusals above
    // come from the counts and not from the fixed TLVs.
    auto *ok = own(decode_with(vns_agent_dpa_sdp_ping_req_to_struct, ping(2, 2)));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->no_of_vsn, 2);
    EXPECT_EQ(ok->vsn[1].sw_bd, 0x1001u);
}

// ---- The supervisor peer's bytes -------------------------------------------------------------------

TEST_F(VnsCodecs, ThePeersRequestsDecodeToTheirRecords)
{
    // Here the bytes come from the peer's builder and the codec only decodes. Most numbers are
    // chosen to be distinct, so two exchanged fields would be noticed.
    sup_vsn::vsn_cfg c;
    c.indx = 9;
    c.sw_bd = 4097;
    c.ipaddr = 0x0A000009;
    c.valid = 1;
    c.tcp_stchk = 1;
    c.l3_frag_chk = 1;
    c.type = 3;
    c.l3_mode = 1;
    c.l3_port = 6081;
    c.bypass_pellamtraffic = 1;
    auto *n = own(decode_with(vns_agent_dpa_sdp_vsncfg_req_to_struct, sup_vsn::build_vsncfg(c)));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->indx, 9);
    EXPECT_EQ(n->sw_bd, 4097u);
    EXPECT_EQ(n->ipaddr, 0x0A000009u);
    EXPECT_EQ(n->l3_frag_chk, 1);
    EXPECT_EQ(n->type, 3);
    EXPECT_EQ(n->l3_port, 6081);
    EXPECT_EQ(n->bypass_pellamtraffic, 1);

    sup_vsn::svcpath_cfg pc;
    // 511 does not fit in one byte, so both bytes of the index must arrive. The same holds for the
    // 300 connections requested further down.
    pc.indx = 511;
    pc.valid = 1;
    pc.pp_id = 77;
    pc.pellam = 1;
    // The four numbers of a service are the flag, vsn_indx, the profile type and the profile id,
    // which is why slot 1 is expected to hold index 4 and id 6.
    pc.services = {{0, 3, 1, 2}, {1, 4, 5, 6}};
    auto *p = own(decode_with(vns_agent_dpa_sdp_svcpath_cfg_req_to_struct, sup_vsn::build_svcpath(pc)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->indx, 511);
    EXPECT_EQ(p->no_of_qbc, 2);
    EXPECT_EQ(p->qbc[1].vsn_indx, 4);
    EXPECT_EQ(p->qbc[1].prof_id, 6u);

    auto *b = own(decode_with(vns_agent_dpa_sdp_vsnbind_req_to_struct, sup_vsn::build_vsnbind({5, 0, 1, 12, 0x1C000010})));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->vsn, 5);
    EXPECT_EQ(b->ctrl, 1);
    EXPECT_EQ(b->qbcpath_indx, 12);
    EXPECT_EQ(b->veth, 0x1C000010u);

    auto *o = own(decode_with(vns_agent_dpa_sdp_org_req_to_struct, sup_vsn::build_org(0x1C000011, 1)));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->veth, 0x1C000011u);
    EXPECT_EQ(o->valid, 1);

    auto *g = own(decode_with(vns_agent_dpa_sdp_globalcfg_req_to_struct, sup_vsn::build_globalcfg(4100)));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->sw_bd, 4100u);

    auto *s = own(decode_with(vns_agent_dpa_sdp_vsn_stats_req_to_struct, sup_vsn::build_vsn_stats_req(1, 1, 4)));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->clear, 1);
    EXPECT_EQ(s->flow_table, 1);
    EXPECT_EQ(s->indx, 4);

    auto *q = own(decode_with(vns_agent_dpa_sdp_conn_req_to_struct, sup_vsn::build_conn_req(65535, 0, 7, 300)));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->cursor, 65535u);
    EXPECT_EQ(q->qbcpath_indx, 7);
    EXPECT_EQ(q->no_of_conns, 300);

    // The two lists have different lengths, 2 and 1, so exchanged counts or indexes would be
    // detected.
    auto *v = own(decode_with(vns_agent_dpa_vsvc_info_req_to_struct, sup_vsn::build_vsvc_info_req({1, 2}, {3})));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->no_of_nodes, 2);
    EXPECT_EQ(v->node_indxs[1], 2);
    EXPECT_EQ(v->no_of_paths, 1);
    EXPECT_EQ(v->path_indxs[0], 3);

    sup_vsn::ping_cmd pg;
    pg.cmd_id = 4;
    pg.seq_start = 100;
    pg.timeout = 2;
    pg.ping_tag = 5;
    pg.ping_value = 0xCAFE;
    pg.no_of_seq = 3;
    // A node is its VLAN, address and bridge domain. The second has zeros around its address and
    // must still be decoded as a complete node.
    pg.nodes = {{10, 0x0A000005, 4097}, {0, 0x0A000006, 0}};
    auto *r = own(decode_with(vns_agent_dpa_sdp_ping_req_to_struct, sup_vsn::build_ping(pg)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cmd_id, 4);
    EXPECT_EQ(r->seq_start, 100);
    EXPECT_EQ(r->timeout, 2);
    EXPECT_EQ(r->ping_tag, 5);
    EXPECT_EQ(r->ping_value, 0xCAFEu);
    EXPECT_EQ(r->no_of_seq, 3u);
    // The function returns the number of nodes, not a size in bytes.
    EXPECT_EQ(vns_agent_dpa_sdp_ping_req_get_vsn_sz(r), 2u);
    EXPECT_EQ(r->vsn[0].vlan, 10);
    EXPECT_EQ(r->vsn[1].ipaddr, 0x0A000006u);
}

TEST_F(VnsCodecs, TheModulesAnswersReadBackInThePeer)
{
    // The opposite direction: the module's codec encodes and the peer parses. Four different
    // numbers show that no two fields are exchanged.
    vns_agent_dpa_sdp_resp_t rs{6, 3, 9, 1};
    sup_vsn::resp r;
    ASSERT_TRUE(sup_vsn::parse_resp(encode_with(vns_agent_dpa_sdp_resp_to_tlv, rs), &r));
    EXPECT_EQ(r, (sup_vsn::resp{6, 3, 9, 1}));

    vns_agent_dpa_sdp_bindresp_t br{7, 3, 5, 0x1C000010, 1};
    sup_vsn::bind_resp b;
    ASSERT_TRUE(sup_vsn::parse_bindresp(encode_with(vns_agent_dpa_sdp_bindresp_to_tlv, br), &b));
    EXPECT_EQ(b, (sup_vsn::bind_resp{7, 3, 5, 0x1C000010, 1}));

    vns_agent_dpa_sdp_ipdb_info_t ip{3, 4, 0x0A010203, 0x1C000001, 0};
    sup_vsn::ipdb_info pi;
    ASSERT_TRUE(sup_vsn::parse_ipdb_info(encode_with(vns_agent_dpa_sdp_ipdb_info_to_tlv, ip), &pi));
    EXPECT_EQ(pi, (sup_vsn::ipdb_info{3, 4, 0x0A010203, 0x1C000001, 0}));

    // Two nodes, the second with 256 ports: a nested node holds its ports in its own room.
    block_of<vns_agent_dpa_sdp_vsn_info_resp_t> vi;
    // Starting with sdp_enable, fields are set by name because this record is too large for a
    // positional initialiser; what is not set is expected to read as zero.
    vi->sdp_enable = 1;
    vi->no_of_vsn = 2;
    vi->vsn[0] = {};
    vi->vsn[0].indx = 1;
    vi->vsn[0].valid = 1;
    vi->vsn[1].indx = 2;
    vi->vsn[1].valid = 1;
    vi->vsn[1].l3_mode = 1;
    vi->vsn[1].mac[5] = 9;
    // 256 is one more than a byte can count, so a count cut to eight bits would arrive as 0.
    vi->vsn[1].no_of_veth = 256;
    // The 16-bit field and the profile type both take k, and the flag takes k & 1. For k = 255 the
    // peer must see 0xFF, 0xFF and 1; its own structure lists the flag fourth, while the record
    // has it third.
    for (uint32_t k = 0; k < 256; k++) vi->vsn[1].veths[k] = {0x1C000000 + k, uint16_t(k), uint8_t(k & 1), uint8_t(k), 0};
    const bytes via = encode_with(vns_agent_dpa_sdp_vsn_info_resp_to_tlv, *vi);
    sup_vsn::vsn_info_resp pv;
    ASSERT_TRUE(sup_vsn::parse_vsn_info_resp(via, &pv));
    ASSERT_EQ(pv.nodes.size(), 2u);
    // The first node has no ports, so the 256 of its neighbour must not be credited to it.
    EXPECT_TRUE(pv.nodes[0].veths.empty());
    ASSERT_EQ(pv.nodes[1].veths.size(), 256u);
    EXPECT_EQ(pv.nodes[1].veths[255], (sup_vsn::veth_info{0x1C0000FF, 0xFF, 0xFF, 1, 0}));
    EXPECT_EQ(pv.nodes[1].mac[5], 9);
    auto *vd = own(decode_with(vns_agent_dpa_sdp_vsn_info_resp_to_struct, via));
    ASSERT_NE(vd, nullptr);
    EXPECT_EQ(vd->vsn[1].no_of_veth, 256);
    EXPECT_EQ(vd->vsn[1].veths[255].veth, 0x1C0000FFu);

    block_of<vns_agent_dpa_vsvc_info_resp_t> fi;
    fi->no_of_nodes = 1;
    fi->node_info[0].indx = 3;
    fi->node_info[0].version = 2;
    fi->no_of_paths = 1;
    fi->path_info[0].indx = 255;
    fi->path_info[0].no_of_qbc = 2;
    // Only the second service is filled in. With a count of 2 the first one still travels, as four
    // zeros, and the peer must keep it in place so that the second stays second.
    fi->path_info[0].qbc[1] = {1, 3, 8, 9};
    fi->no_of_ports = 1;
    fi->ports[0] = {0x1C000010, 255, 1};
    sup_vsn::vsvc_info_resp pf;
    ASSERT_TRUE(sup_vsn::parse_vsvc_info_resp(encode_with(vns_agent_dpa_vsvc_info_resp_to_tlv, *fi), &pf));
    ASSERT_EQ(pf.nodes.size(), 1u);
    EXPECT_EQ(pf.nodes[0].version, 2);
    ASSERT_EQ(pf.paths.size(), 1u);
    EXPECT_EQ(pf.paths[0].services, (std::vector<sup_vsn::svc>{{0, 0, 0, 0}, {1, 3, 8, 9}}));
    EXPECT_EQ(pf.ports, (std::vector<sup_vsn::vsvc_port>{{0x1C000010, 255, 1}}));

    block_of<vns_agent_dpa_sdp_vsn_stats_resp_t> st;
    st->no_of_vsn = 1;
    st->vsn[0].indx = 4;
    uint64_t v = 77;
    // Slot 31 travels as type 64, one of the types out of slot order, so finding 77 in flow[31]
    // shows that the peer undoes the same reordering. Packet slot 42 is the last one that is sent.
    memcpy(reinterpret_cast<uint8_t *>(&st->vsn[0].stats.flow_stats) + 31 * 8, &v, 8);
    memcpy(reinterpret_cast<uint8_t *>(&st->vsn[0].stats.pkt_stats) + 42 * 8, &v, 8);
    std::vector<sup_vsn::vsn_stats> ps;
    ASSERT_TRUE(sup_vsn::parse_vsn_stats_resp(encode_with(vns_agent_dpa_sdp_vsn_stats_resp_to_tlv, *st), &ps));
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].indx, 4);
    EXPECT_EQ(ps[0].flow[31], 77u);
    EXPECT_EQ(ps[0].pkt[42], 77u);

    block_of<vns_agent_dpa_sdp_ping_reply_t> pr;
    pr->cmd_id = 4;
    pr->ping_tag = 5;
    pr->ping_value = 0xCAFE;
    pr->seq_num = 2;
    pr->no_of_vsn = 1;
    pr->vsn[0].vlan = 10;
    pr->vsn[0].ipaddr = 0x0A000005;
    pr->vsn[0].sw_bd = 4097;
    // The middle value 1500 stands between two zeros, so its position inside the nested status is
    // checked too.
    pr->vsn[0].status = {0, 1500, 0};
    sup_vsn::ping_reply pp;
    ASSERT_TRUE(sup_vsn::parse_ping_reply(encode_with(vns_agent_dpa_sdp_ping_reply_to_tlv, *pr), &pp));
    EXPECT_EQ(pp, (sup_vsn::ping_reply{4, 5, 0xCAFE, 2, {{{10, 0x0A000005, 4097}, {0, 1500, 0}}}}));
}

}   // namespace
