// The peer's service-node messages against byte vectors written from the
// wire layouts: what it builds, TLV by TLV, and what it reads of the
// module's answers and notifications, with the refusals of malformed ones.
#include "sup_vsn.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using sup_vsn::bytes;

// One TLV: type and length big-endian, then the value.
bytes T(uint16_t type, const bytes &value)
{
    bytes b;
    b.reserve(4 + value.size());
    // The length counts the value alone, without the four header bytes. The 61 flow counters below
    // make an array of 4 + 61 * 12 = 736 bytes, so its header carries 0x02, 0xE0. Only the low 16
    // bits of the size are written, so a value has to stay below 65536 bytes.
    for (uint8_t x : {uint8_t(type >> 8), uint8_t(type), uint8_t(value.size() >> 8), uint8_t(value.size())})
        b.push_back(x);
    for (uint8_t x : value) b.push_back(x);
    return b;
}

// Takes the braced byte lists of the tests. The explicit bytes(value) selects the overload above;
// passing the list on as it is would call this one again without end.
bytes T(uint16_t type, std::initializer_list<uint8_t> value)
{
    return T(type, bytes(value));
}

// An array: the count big-endian, then the TLVs.
bytes A(std::initializer_list<bytes> tlvs)
{
    // Only the low count byte is filled, which is enough for lists written out by hand, up to 255
    // TLVs. The count is of elements, not bytes, and a nested array has a count of its own.
    bytes b = {0, 0, 0, uint8_t(tlvs.size())};
    for (const bytes &t : tlvs) b.insert(b.end(), t.begin(), t.end());
    return b;
}

// The same layout for lists built in a loop, with all four count bytes taken from the size.
bytes A(const std::vector<bytes> &tlvs)
{
    bytes b = {uint8_t(tlvs.size() >> 24), uint8_t(tlvs.size() >> 16), uint8_t(tlvs.size() >> 8), uint8_t(tlvs.size())};
    for (const bytes &t : tlvs) b.insert(b.end(), t.begin(), t.end());
    return b;
}

// Multi-byte fields mostly get a different value in each byte, so a swapped byte order shows up.
// The comparisons are of whole messages: a TLV out of order, of another width, missing or added
// fails them too.
TEST(SupVsn, RequestsTravelTlvByTlv)
{
    sup_vsn::vsn_cfg c;
    c.indx = 0x0102;
    c.vlan = 0x0304;
    c.sw_bd = 0x05060708;
    c.ipaddr = 0x0A000001;
    c.fail_mode = 1;
    c.valid = 1;
    c.tcp_stchk = 2;
    c.l3_frag_chk = 3;
    c.type = 4;
    c.l3_mode = 1;
    // 6081 is 0x17C1, hence the bytes 0x17, 0xC1 under type 105.
    c.l3_port = 6081;
    c.bypass_pellamtraffic = 1;
    EXPECT_EQ(sup_vsn::build_vsncfg(c),
              A({T(0, {1, 2}), T(2, {3, 4}), T(144, {5, 6, 7, 8}), T(3, {10, 0, 0, 1}), T(40, {1}), T(1, {1}),
                 T(168, {2}), T(169, {3}), T(82, {4}), T(104, {1}), T(105, {0x17, 0xC1}), T(166, {1})}));

    // The count (125) before the Pellam flag (167), services last.
    sup_vsn::svcpath_cfg p;
    p.indx = 300;
    p.valid = 1;
    p.update_ver = 2;
    p.pp_id = 0x11223344;
    p.is_vsn = 1;
    p.pellam = 1;
    // p.count stays unset, so the 1 expected under type 125 comes from the size of this list. Type
    // 91 occurs twice in the result: at the top level it is the path's index (300 = 0x012C),
    // inside TLV 117 the service's vsn_indx (7).
    p.services = {{1, 7, 0x0A0B0C0D, 0x01020304}};
    EXPECT_EQ(sup_vsn::build_svcpath(p),
              A({T(91, {0x01, 0x2C}), T(130, {1}), T(156, {2}), T(129, {0x11, 0x22, 0x33, 0x44}), T(131, {1}),
                 T(125, {1}), T(167, {1}),
                 T(117, A({T(132, {1}), T(91, {0, 7}), T(108, {10, 11, 12, 13}), T(110, {1, 2, 3, 4})}))}));

    // The initializer is positional and follows the member order of vsn_bind, so reordering that
    // struct changes what this line means without a compile error.
    EXPECT_EQ(sup_vsn::build_vsnbind({5, 9, 1, 12, 0x1C000010, 3, 4}),
              A({T(0, {0, 5}), T(91, {0, 9}), T(6, {1}), T(133, {0, 12}), T(4, {0x1C, 0, 0, 0x10}), T(43, {0, 3}),
                 T(107, {0, 4})}));
    EXPECT_EQ(sup_vsn::build_org(0x1C000010, 1), A({T(4, {0x1C, 0, 0, 0x10}), T(55, {1})}));
    EXPECT_EQ(sup_vsn::build_globalcfg(4097), A({T(144, {0, 0, 0x10, 0x01})}));
    EXPECT_EQ(sup_vsn::build_vsn_stats_req(1, 0, 3), A({T(51, {1}), T(56, {0}), T(0, {0, 3})}));
    // Both index TLVs travel even when one is zero. The 256 asked for shows that type 65 is two
    // bytes wide here; in the answer it is a four-byte count.
    EXPECT_EQ(sup_vsn::build_conn_req(0x0102030405060708ull, 4, 0, 256),
              A({T(64, {1, 2, 3, 4, 5, 6, 7, 8}), T(0, {0, 4}), T(91, {0, 0}), T(65, {1, 0})}));
    // Each list follows its own count, and its elements are plain repeated TLVs, with no array
    // around them: one node index, then two path indexes.
    EXPECT_EQ(sup_vsn::build_vsvc_info_req({1}, {2, 3}),
              A({T(150, {0}), T(92, {0}), T(152, {0}), T(153, {0}), T(47, {0, 1}), T(0, {0, 1}), T(154, {0, 2}),
                 T(133, {0, 2}), T(133, {0, 3})}));

    sup_vsn::ping_cmd pc;
    pc.cmd_id = 7;
    pc.seq_start = 0x0100;
    pc.timeout = 2;
    pc.ping_tag = 9;
    pc.ping_value = 0xDEADBEEF;
    pc.no_of_seq = 3;
    pc.nodes = {{10, 0x0A000005, 4097}};
    EXPECT_EQ(sup_vsn::build_ping(pc),
              A({T(67, {0, 7}), T(88, {1, 0}), T(89, {2}), T(84, {9}), T(80, {0xDE, 0xAD, 0xBE, 0xEF}),
                 T(90, {0, 0, 0, 3}), T(47, {0, 1}),
                 T(92, A({T(2, {0, 10}), T(3, {10, 0, 0, 5}), T(144, {0, 0, 0x10, 0x01})}))}));
}

TEST(SupVsn, AnswersAndNotificationsRead)
{
    sup_vsn::resp r;
    ASSERT_TRUE(sup_vsn::parse_resp(A({T(10, {0, 0, 0, 6}), T(11, {0, 3}), T(12, {0, 0, 0, 9}), T(13, {0, 0, 0, 1})}), &r));
    EXPECT_EQ(r, (sup_vsn::resp{6, 3, 9, 1}));

    sup_vsn::bind_resp b;
    // Type 6 is four bytes wide in this answer but a single byte in the bind request, so the two
    // layouts cannot share a reader for it.
    ASSERT_TRUE(sup_vsn::parse_bindresp(
        A({T(10, {0, 0, 0, 7}), T(11, {0, 3}), T(0, {0, 5}), T(4, {0x1C, 0, 0, 0x10}), T(6, {0, 0, 0, 1})}), &b));
    EXPECT_EQ(b, (sup_vsn::bind_resp{7, 3, 5, 0x1C000010, 1}));

    sup_vsn::ipdb_info ip;
    ASSERT_TRUE(sup_vsn::parse_ipdb_info(A({T(9, {0, 0, 0, 3}), T(102, {0, 4}), T(3, {10, 1, 2, 3}),
                                             T(4, {0x1C, 0, 0, 1}), T(5, {0x1C, 0, 0, 2})}),
                                          &ip));
    EXPECT_EQ(ip, (sup_vsn::ipdb_info{3, 4, 0x0A010203, 0x1C000001, 0x1C000002}));

    // A node with one port: the port's profile type (108) second.
    const bytes port = A({T(4, {0x1C, 0, 0, 0x10}), T(108, {2}), T(43, {0x12, 0x34}), T(55, {1}), T(54, {0, 0, 0, 0})});
    // The MAC address travels as six one-byte TLVs of type 45, and only their order tells which
    // byte is which.
    const bytes node = A({T(0, {0, 3}), T(2, {0, 10}), T(144, {0, 0, 0x10, 0x01}), T(3, {10, 0, 0, 5}), T(40, {1}),
                          T(1, {1}), T(45, {0}), T(45, {0x50}), T(45, {0x56}), T(45, {1}), T(45, {2}), T(45, {3}),
                          T(104, {0}), T(106, {1}), T(49, {0, 1}), T(50, port)});
    sup_vsn::vsn_info_resp vi;
    ASSERT_TRUE(sup_vsn::parse_vsn_info_resp(A({T(46, {1}), T(47, {1}), T(48, node)}), &vi));
    // This must be an ASSERT: the lines after it index nodes[0], which an empty list does not
    // have.
    ASSERT_EQ(vi.nodes.size(), 1u);
    EXPECT_EQ(vi.sdp_enable, 1);
    EXPECT_EQ(vi.nodes[0].mac, (sup_vsn::mac6{0, 0x50, 0x56, 1, 2, 3}));
    EXPECT_EQ(vi.nodes[0].veths, (std::vector<sup_vsn::veth_info>{{0x1C000010, 2, 0x1234, 1, 0}}));

    // A report of one node whose ping went unanswered.
    const bytes rn = A({T(2, {0, 10}), T(3, {10, 0, 0, 5}), T(144, {0, 0, 0x10, 0x01}),
                        T(93, A({T(94, {1}), T(95, {0, 0, 0, 0, 0, 0, 0, 0}), T(96, {0, 0, 0, 6})}))});
    sup_vsn::ping_reply pr;
    ASSERT_TRUE(sup_vsn::parse_ping_reply(
        A({T(67, {0, 7}), T(84, {9}), T(80, {0xDE, 0xAD, 0xBE, 0xEF}), T(91, {0, 0, 0, 2}), T(47, {0, 1}), T(92, rn)}),
        &pr));
    // The braces nest as the list, one entry, then its ping_node and ping_status. The sequence
    // number 2 comes from type 91, four bytes wide here and two in the path and bind requests.
    EXPECT_EQ(pr, (sup_vsn::ping_reply{7, 9, 0xDEADBEEF, 2, {{{10, 0x0A000005, 4097}, {1, 0, 6}}}}));

    // Empty lists: a clearing request's statistics and a connection list of none.
    std::vector<sup_vsn::vsn_stats> st{{}};
    // st goes in holding one default element, so the check for empty passes only if the reader
    // drops what the caller's vector held.
    ASSERT_TRUE(sup_vsn::parse_vsn_stats_resp(A({T(47, {0})}), &st));
    EXPECT_TRUE(st.empty());
    sup_vsn::conns cs;
    ASSERT_TRUE(sup_vsn::parse_conns(A({T(64, {0, 0, 0, 0, 0, 0, 0, 0}), T(65, {0, 0, 0, 0})}), &cs));
    EXPECT_EQ(cs, sup_vsn::conns{});
}

// Each counter's value names its own type: the type itself in the packet block, 0x100 plus the
// type in the flow block. A counter in the wrong slot or from the wrong block is then visible in
// the number.
TEST(SupVsn, CountersTakeTheirSlotsByType)
{
    std::vector<bytes> pkt, flow;
    for (uint8_t t = 4; t <= 40; t++) pkt.push_back(T(t, {0, 0, 0, 0, 0, 0, 0, t}));
    for (uint8_t t = 102; t <= 107; t++) pkt.push_back(T(t, {0, 0, 0, 0, 0, 0, 0, t}));
    for (uint8_t t = 41; t <= 101; t++) flow.push_back(T(t, {0, 0, 0, 0, 0, 0, 1, t}));
    // Type 0 has two meanings by depth: the outer TLV 0 holds the whole node entry, the inner one
    // its two-byte index.
    const bytes entry = A({T(0, {0, 2}), T(1, A({T(2, A(pkt)), T(3, A(flow))}))});
    std::vector<sup_vsn::vsn_stats> st;
    ASSERT_TRUE(sup_vsn::parse_vsn_stats_resp(A({T(47, {1}), T(0, entry)}), &st));
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].indx, 2);
    EXPECT_EQ(st[0].pkt[0], 4u);
    EXPECT_EQ(st[0].pkt[36], 40u);
    // Types 4 to 40 fill slots 0 to 36, so 102 follows directly at 37 and 107 ends the block at
    // 42.
    EXPECT_EQ(st[0].pkt[37], 102u);
    EXPECT_EQ(st[0].pkt[42], 107u);
    // Up to type 61 the slot is the type less 41. Types 62 to 64 are taken out of the run, so 65
    // lands in slot 21; they return as 64, 62, 63 in slots 31 to 33, and from 75 on the slot is
    // again the type less 41, ending with 101 in slot 60.
    EXPECT_EQ(st[0].flow[20], 0x100u + 61);
    EXPECT_EQ(st[0].flow[21], 0x100u + 65);
    EXPECT_EQ(st[0].flow[31], 0x100u + 64);
    EXPECT_EQ(st[0].flow[32], 0x100u + 62);
    EXPECT_EQ(st[0].flow[33], 0x100u + 63);
    EXPECT_EQ(st[0].flow[34], 0x100u + 75);
    EXPECT_EQ(st[0].flow[60], 0x100u + 101);
}

TEST(SupVsn, MalformedAnswersAreRefused)
{
    sup_vsn::resp r;
    sup_vsn::conns cs;
    sup_vsn::vsn_info_resp vi;
    struct Case {
        const char *name;
        bool ok;
    };
    // The readers run while this array is being initialised, so ok already holds each result. The
    // case with a length past the end is written as raw bytes because T always writes the length
    // its value has: there the header claims 9 bytes and 4 follow.
    const Case cases[] = {
        {"a number of the wrong width",
         sup_vsn::parse_resp(A({T(10, {0, 6}), T(11, {0, 3}), T(12, {0, 0, 0, 9}), T(13, {0, 0, 0, 1})}), &r)},
        {"a field missing", sup_vsn::parse_resp(A({T(10, {0, 0, 0, 6}), T(11, {0, 3}), T(12, {0, 0, 0, 9})}), &r)},
        {"a count past the elements", sup_vsn::parse_conns(A({T(64, {0, 0, 0, 0, 0, 0, 0, 0}), T(65, {0, 0, 0, 1})}), &cs)},
        {"a length past the end", sup_vsn::parse_resp({0, 0, 0, 1, 0, 10, 0, 9, 0, 0, 0, 6}, &r)},
        {"a node of five MAC bytes",
         sup_vsn::parse_vsn_info_resp(A({T(46, {1}), T(47, {1}),
                                         T(48, A({T(0, {0, 3}), T(2, {0, 10}), T(144, {0, 0, 0, 1}), T(3, {0, 0, 0, 5}),
                                                  T(40, {1}), T(1, {1}), T(45, {0}), T(45, {1}), T(45, {2}), T(45, {3}),
                                                  T(45, {4}), T(104, {0}), T(106, {1}), T(49, {0, 0})}))}),
                                      &vi)},
    };
    for (const Case &c : cases) EXPECT_FALSE(c.ok) << c.name;
}

}   // namespace
