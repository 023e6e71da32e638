// The LISP family's requests and the host's two messages to SAP 401 against
// the supervisor peer's own bytes: each request the peer builds decodes to
// the record it names, and each message the module encodes reads back in the
// peer.
#include "codec_test_util.h"
#include "ippool_codecs.h"
#include "kr_lisp_codecs.h"
#include "sup_msgs_lisp.h"

#include <cstring>

namespace {

using LispCodecs = CodecTest;

TEST_F(LispCodecs, TheRequestsDecodeToTheirRecords)
{
    auto *port = own(decode_with(kr_lisp_port_ipv4_config_to_struct,
                                 sup_peer::build_lisp_port_ipv4(1, 0x0A000001, 0xFFFFFF00, {0x1A000501, 0x1A000502})));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->num_entries, 2u);
    EXPECT_EQ(port->if_index[1], 0x1A000502u);
    EXPECT_EQ(port->subnet_mask, 0xFFFFFF00u);

    auto *g = own(decode_with(kr_lisp_global_config_to_struct, sup_peer::build_lisp_global(3, 1, 0x0A000009)));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->valid_parts, 3u);
    EXPECT_EQ(g->petr_addr, 0x0A000009u);

    auto *op = own(decode_with(kr_lisp_ipv4_cache_op_to_struct, sup_peer::build_lisp_cache_op(1, 0x0A640000, 16, 4, 7)));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->action, 4u);
    EXPECT_EQ(op->locator, 7u);

    const std::array<uint8_t, 6> mac{0x00, 0x50, 0x56, 1, 2, 3};
    const bytes pool = sup_peer::build_lisp_rloc_pool(1, 300, 0x0A0B0C0D, 0xFFFF0000, 0x0A0B0001, 0x1A000101, mac);
    auto *p = own(decode_with(ippool_vmknic_notify_info_to_struct, pool));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->operation, 1u);
    EXPECT_EQ(p->value16, 300u);
    EXPECT_EQ(p->addr1, 0x0A0B0C0Du);
    EXPECT_EQ(p->if_index, 0x1A000101u);
    EXPECT_EQ(0, memcmp(p->mac, mac.data(), 6));
    // The peer's bytes: a u8 operation first, the MAC as its 6 bytes last.
    EXPECT_EQ(bytes(pool.begin(), pool.begin() + 9), (bytes{0, 0, 0, 7, 0, 9, 0, 1, 1}));
    EXPECT_EQ(bytes(pool.end() - 6, pool.end()), bytes(mac.begin(), mac.end()));
}

TEST_F(LispCodecs, TheHostsMessagesReadBackInThePeer)
{
    bytes nblock(sizeof(kr_lisp_notify_msg_t) + 2 * sizeof(kr_lisp_msg_record_t));
    auto *n = reinterpret_cast<kr_lisp_notify_msg_t *>(nblock.data());
    *n = {7, 5, 0x0A010101, 24, 2};
    n->records[0] = {0x0A020202, 32, 0xC0A80101, 1, 2};
    n->records[1] = {0x0A030303, 16, 0xC0A80202, 3, 4};
    sup_peer::lisp_notify pn;
    ASSERT_TRUE(sup_peer::parse_lisp_notify(encode_with(kr_lisp_notify_msg_to_tlv, *n), &pn));
    EXPECT_EQ(pn, (sup_peer::lisp_notify{7, 5, 0x0A010101, 24,
                                         {{0x0A020202, 32, 0xC0A80101, 1, 2}, {0x0A030303, 16, 0xC0A80202, 3, 4}}}));

    bytes sblock(sizeof(kr_lisp_eid_stats_msg_t) + 2 * sizeof(kr_lisp_eid_stats_t));
    auto *s = reinterpret_cast<kr_lisp_eid_stats_msg_t *>(sblock.data());
    s->num_entries = 2;
    s->entries[0] = {0x0A000001, 32, 0xC0A80001, 10, 20};
    s->entries[1] = {0x0A000002, 24, 0xC0A80002, 30, 40};
    std::vector<sup_peer::lisp_eid_stats> ps;
    ASSERT_TRUE(sup_peer::parse_lisp_eid_stats(encode_with(kr_lisp_eid_stats_msg_to_tlv, *s), &ps));
    EXPECT_EQ(ps, (std::vector<sup_peer::lisp_eid_stats>{{0x0A000001, 32, 0xC0A80001, 10, 20},
                                                        {0x0A000002, 24, 0xC0A80002, 30, 40}}));
}

}   // namespace
