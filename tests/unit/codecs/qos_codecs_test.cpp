// The QoS policy codecs against the supervisor peer's own items and
// hand-written byte vectors: the union values, the filter list and where
// decoded filters lie, what cannot be encoded, the older layout's decoders
// and size walks, and the statistics request.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_test_util.h"
#include "kr_bytes.h"
#include "kr_qos_codecs.h"
#include "kr_qos_converters.h"
#include "sup_qos.h"

namespace {

// The value of the first TLV of 'type' in a 16-bit array's top level.
bytes tlv_value(const bytes &a, uint16_t type)
{
    const uint32_t count = kr_get_be32(a.data());
    size_t at = 4;
    for (uint32_t i = 0; i < count && at + 4 <= a.size(); i++) {
        const uint16_t t = kr_get_be16(&a[at]);
        const uint16_t l = kr_get_be16(&a[at + 2]);
        if (t == type) return bytes(a.begin() + at + 4, a.begin() + at + 4 + l);
        at += 4 + l;
    }
    return {};
}

std::vector<uint16_t> tlv_types(const bytes &a)
{
    std::vector<uint16_t> out;
    const uint32_t count = kr_get_be32(a.data());
    size_t at = 4;
    for (uint32_t i = 0; i < count && at + 4 <= a.size(); i++) {
        out.push_back(kr_get_be16(&a[at]));
        at += 4 + kr_get_be16(&a[at + 2]);
    }
    return out;
}

class QosCodecs : public CodecTest {
protected:
    // A node decoded from the current layout into a record its size walk sized.
    bytes decode_node(const bytes &item)
    {
        const int32_t size = kr_qos_policy_node_get_struct_sz_sup1sf(item.data(), int32_t(item.size()));
        EXPECT_GE(size, 76);
        if (size < 76) return {};
        bytes rec(size, 0xA5);
        memset(rec.data(), 0, rec.size());
        kr_qos_policy_node_t *p = reinterpret_cast<kr_qos_policy_node_t *>(rec.data());
        EXPECT_EQ(0u, kr_qos_policy_node_to_struct(&p, item.data(), int32_t(item.size()), TLVU_CALLER_RECORD));
        return rec;
    }
    bytes decode_node_av(const bytes &item, uint32_t *rc = nullptr)
    {
        const int32_t size = kr_qos_policy_node_get_struct_sz_av(item.data(), int32_t(item.size()));
        if (size < 76) {
            if (rc != nullptr) *rc = 0xDEAD;
            return {};
        }
        bytes rec(size, 0);
        kr_qos_policy_node_t *p = reinterpret_cast<kr_qos_policy_node_t *>(rec.data());
        const uint32_t r = kr_qos_policy_node_to_struct_av(&p, item.data(), int32_t(item.size()), TLVU_CALLER_RECORD);
        if (rc != nullptr) *rc = r;
        return rec;
    }
};

TEST_F(QosCodecs, UnionValuesAsTheyTravel)
{
    kr_qos_set_action_t sa{};
    sa.type = 3;
    kr_put_le32(sa.value, 24);   // host order, as the record holds it
    bytes a = encode_with(kr_qos_set_action_to_tlv, sa);
    EXPECT_EQ(tlv_value(a, 22), (bytes{0x00, 0x5A, 0x00, 0x04, 0x00, 0x00, 0x00, 0x18}));
    sup_qos::set_action peer;
    peer.type = 3;
    peer.value = 24;
    EXPECT_EQ(a, sup_qos::set_action_tlv(peer));

    kr_qos_action_group_t g{};
    const uint64_t id = 0x0000000100000002ull;
    memcpy(g.classmap_id, &id, 8);
    g.num_set = 1;
    g.set_actions[0].type = 0;
    kr_put_le32(g.set_actions[0].value, 46);
    a = encode_with(kr_qos_action_group_to_tlv, g);
    EXPECT_EQ(tlv_value(a, 23), (bytes{0x00, 0x69, 0x00, 0x08, 0, 0, 0, 1, 0, 0, 0, 2}));
    const std::vector<uint16_t> types = tlv_types(a);
    EXPECT_EQ(std::count(types.begin(), types.end(), 72), 2) << "both slots of the fixed array travel";
    sup_qos::group pg;
    pg.classmap = id;
    sup_qos::set_action dscp;
    dscp.value = 46;
    pg.sets = {dscp};
    EXPECT_EQ(a, sup_qos::group_tlv(pg));
    kr_qos_action_group_t *back = own(decode_with(kr_qos_action_group_to_struct, a));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(0, memcmp(back, &g, sizeof g)) << "the second slot decodes to a zero set action";

    // A bitmap: its size word from the default, its bits as they came.
    const bytes bm = {0, 0, 0, 1, 0x00, 0x09, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 0x80};
    bmp64_t *b = own(decode_with(bmp64_to_struct, bm));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 8u);
    EXPECT_EQ(bytes(b->bits, b->bits + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 0x80}));
    EXPECT_EQ(bmp32_get_sz(), 4u);
    EXPECT_EQ(bmp64_get_sz(), 8u);
    EXPECT_EQ(bmp128_get_sz(), 16u);

    // An instance, against a vector written out by hand.
    sup_qos::pinst pi;
    pi.value = 9;
    pi.stats_inst = 3;
    pi.use = 2;
    pi.target = 0x1B000040;
    const bytes hand = {0, 0, 0, 6,
                        0, 29, 0, 8, 0, 0, 0, 0, 0, 0, 0, 9,
                        0, 44, 0, 4, 0, 0, 0, 3,
                        0, 30, 0, 1, 2,
                        0, 31, 0, 1, 0,
                        0, 67, 0, 1, 0,
                        0, 33, 0, 8, 0, 33, 0, 4, 0x1B, 0, 0, 0x40};
    EXPECT_EQ(sup_qos::pinst_item(pi), hand);
    kr_qos_pinst_t *ip = own(decode_with(kr_qos_pinst_to_struct, hand));
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->value, 9u);
    EXPECT_EQ(ip->use, 2u);
    EXPECT_EQ(kr_get_le32(ip->target), 0x1B000040u);
    EXPECT_EQ(encode_with(kr_qos_pinst_to_tlv, *ip), hand);
}

TEST_F(QosCodecs, FiltersLiePackedBehindTheClassMap)
{
    const bytes item = sup_qos::classmap_node(1, {sup_qos::ranges(9, {{10, 20}, {30, 40}}), sup_qos::cos(0x24)});
    EXPECT_EQ(kr_qos_policy_node_get_struct_sz_sup1sf(item.data(), int32_t(item.size())), 76 + (26 + 4 + 16) + 26);
    bytes rec = decode_node(item);
    ASSERT_FALSE(rec.empty());
    const uint8_t *cm = rec.data() + 4;
    EXPECT_EQ(cm[0], 1u);
    EXPECT_EQ(cm[2], 2u);
    EXPECT_EQ(cm[3 + 5], 9u);
    EXPECT_EQ(kr_get_le32(cm + 3 + 6), 2u);
    EXPECT_EQ(kr_get_le32(cm + 3 + 10 + 8), 30u);
    EXPECT_EQ(cm[45 + 5], 2u) << "the second filter at class-map offset 45 = 3 + 42";
    EXPECT_EQ(kr_get_le32(cm + 45 + 6), 4u) << "its bitmap's size word";
    EXPECT_EQ(cm[45 + 10], 0x24u);
    // And back: the record encodes to the peer's bytes.
    EXPECT_EQ(encode_with(kr_qos_policy_node_to_tlv, *reinterpret_cast<kr_qos_policy_node_t *>(rec.data())), item);

    // The second filter of type 0 ends the list: no place for a third.
    sup_qos::filter any;
    any.type = 0;
    bytes three = sup_qos::classmap_node(1, {sup_qos::cos(1), any, sup_qos::cos(2)});
    rec = decode_node(three);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[4 + 3 + 5], 2u);
    EXPECT_EQ(rec[4 + 29 + 5], 0u);
    EXPECT_EQ(bytes(rec.begin() + 4 + 29 + 6, rec.begin() + 4 + 29 + 26), bytes(20, 0)) << "an empty TLV 7: zero";
    EXPECT_EQ(bytes(rec.begin() + 4 + 55, rec.end()), bytes(rec.size() - 59, 0)) << "no third filter";
}

TEST_F(QosCodecs, WhatCannotBeEncoded)
{
    bytes f(26, 0);
    for (uint8_t type : {0, 12}) {
        SCOPED_TRACE(type);
        f[5] = type;
        uint8_t *arr = nullptr;
        uint32_t alloc = 0, used = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(kr_qos_filter_to_tlv(reinterpret_cast<kr_qos_filter_t *>(f.data()), &arr, &alloc, 0, &used, 0), 73u);
        // Neither can a class map that holds one.
        bytes node(76 + 26, 0);
        node[4 + 2] = 1;
        memcpy(&node[4 + 3], f.data(), 26);
        EXPECT_NE(kr_qos_policy_node_to_tlv(reinterpret_cast<kr_qos_policy_node_t *>(node.data()), &arr, &alloc, 0, &used, 0), 0u);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(arr, nullptr);
    }
    bytes node(76, 0);
    node[0] = 5;
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kr_qos_policy_node_to_tlv(reinterpret_cast<kr_qos_policy_node_t *>(node.data()), &arr, &alloc, 0, &used, 0), 73u);
    testing::internal::GetCapturedStdout();
}

TEST_F(QosCodecs, NodesKeepTheirContentInsideTheirRecord)
{
    // A policy whose groups run past the node the size walk gave: the walk
    // reads the first TLV 20, a second one brings 20 groups.
    sup_qos::policer_cfg p;
    bytes item = sup_qos::policer_node(p);
    const bytes policy = sup_qos::policy_node(std::vector<sup_qos::group>(20));
    bytes second = tlv_value(policy, 20);
    kr_put_be32(item.data(), 3);
    item.insert(item.end(), {0x00, 0x14, uint8_t(second.size() >> 8), uint8_t(second.size())});
    item.insert(item.end(), second.begin(), second.end());
    EXPECT_EQ(kr_qos_policy_node_get_struct_sz_sup1sf(item.data(), int32_t(item.size())), 76);
    std::vector<uint8_t> rec(76 + 64, 0x5A);
    kr_qos_policy_node_t *r = reinterpret_cast<kr_qos_policy_node_t *>(rec.data());
    testing::internal::CaptureStdout();
    EXPECT_EQ(kr_qos_policy_node_to_struct(&r, item.data(), int32_t(item.size()), TLVU_CALLER_RECORD), 0u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bytes(rec.begin() + 76, rec.end()), bytes(64, 0x5A)) << "nothing past the node";
}

TEST_F(QosCodecs, OlderLayoutDecodersAndWalks)
{
    sup_qos::filter acl;
    acl.type = 1;
    acl.id = 0x1122334455667788ull;
    bytes item = sup_qos::classmap_node_av(1, {sup_qos::ranges(8, {{1, 2}, {3, 4}, {5, 6}}), acl}, 7);
    EXPECT_EQ(kr_qos_policy_node_get_struct_sz_av(item.data(), int32_t(item.size())), 76 + (26 + 24) + 26);
    uint32_t rc = 0;
    bytes rec = decode_node_av(item, &rc);
    ASSERT_EQ(rc, 0u);
    const uint8_t *cm = rec.data() + 4;
    EXPECT_EQ(cm[1], 7u) << "TLV 16";
    EXPECT_EQ(cm[3 + 5], 8u);
    EXPECT_EQ(kr_get_le32(cm + 3 + 6), 3u);
    EXPECT_EQ(kr_get_le32(cm + 3 + 10 + 16 + 4), 6u);
    EXPECT_EQ(cm[3 + 50 + 5], 1u);
    EXPECT_EQ(kr_get_le64(cm + 3 + 50 + 6), 0x1122334455667788ull);

    // A filter of type 10 fails the filter, the class map, the node and the walk.
    sup_qos::filter q = sup_qos::cos(1);
    q.type = 10;
    bytes bad = sup_qos::classmap_node_av(0, {q});
    EXPECT_EQ(kr_qos_policy_node_get_struct_sz_av(bad.data(), int32_t(bad.size())), -1);
    const bytes fbytes = sup_qos::filter_av(q);
    EXPECT_EQ(kr_qos_filter_get_struct_sz_av(fbytes.data(), int32_t(fbytes.size())), -1);
    kr_qos_filter_t *fr = nullptr;
    EXPECT_EQ(kr_qos_filter_to_struct_av(&fr, fbytes.data(), int32_t(fbytes.size()), 0), KR_QOS_E_PART);
    EXPECT_EQ(fr, nullptr);
    const bytes cmbytes = tlv_value(bad, 69);
    EXPECT_EQ(kr_qos_classmap_get_struct_sz_av(cmbytes.data(), int32_t(cmbytes.size())), -1);
    kr_qos_classmap_t *cr = nullptr;
    EXPECT_EQ(kr_qos_classmap_to_struct_av(&cr, cmbytes.data(), int32_t(cmbytes.size()), 0), KR_QOS_E_PART);
    kr_qos_policy_node_t *nr = reinterpret_cast<kr_qos_policy_node_t *>(1);
    EXPECT_EQ(kr_qos_policy_node_to_struct_av(&nr, bad.data(), int32_t(bad.size()), 0), KR_QOS_E_PART);
    EXPECT_EQ(nr, nullptr) << "the node's pointer is cleared";

    // An instance with a 16-bit target.
    sup_qos::pinst pi;
    pi.kind = 1;
    pi.target = 100;
    const bytes inst = sup_qos::pinst_item_av(pi);
    EXPECT_EQ(tlv_value(inst, 33), (bytes{0x00, 0x64}));
    kr_qos_pinst_t *ip = nullptr;
    ASSERT_EQ(kr_qos_pinst_to_struct_av(&ip, inst.data(), int32_t(inst.size()), 0), 0u);
    own(ip);
    EXPECT_EQ(kr_get_le16(reinterpret_cast<uint8_t *>(ip) + 15), 100u);
}

TEST_F(QosCodecs, OlderPolicyGroupsInBothForms)
{
    sup_qos::group g1, g2;
    g1.classmap = 10;
    g1.policer = 11;
    g1.word = 0x01020304;
    sup_qos::set_action dscp;
    dscp.value = 46;
    g1.sets = {dscp};
    g2.classmap = 12;
    g2.policer = ~0ull;
    const bytes first = sup_qos::policy_node_av({g1, g2}, false);
    EXPECT_EQ(tlv_value(tlv_value(first, 71), 73).size(), 136u);
    uint32_t rc = 0;
    bytes rec = decode_node_av(first, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(kr_get_le32(rec.data() + 4), 2u);
    EXPECT_EQ(kr_get_le64(rec.data() + 4 + 4), 10u);
    EXPECT_EQ(kr_get_le64(rec.data() + 4 + 4 + 8), 11u);
    EXPECT_EQ(kr_get_le32(rec.data() + 4 + 4 + 24), 1u);
    EXPECT_EQ(kr_get_le32(rec.data() + 4 + 4 + 28), 0x01020304u) << "as the sender held it";
    EXPECT_EQ(kr_get_le32(rec.data() + 4 + 4 + 32 + 4), 46u);
    EXPECT_EQ(kr_get_le64(rec.data() + 4 + 92), 12u) << "the second group at 92";

    // Second form: three set actions keep two.
    sup_qos::group g3 = g1;
    g3.sets = {dscp, dscp, dscp};
    g3.sets[1].value = 10;
    const bytes second = sup_qos::policy_node_av({g3}, true);
    testing::internal::CaptureStdout();
    rec = decode_node_av(second, &rc);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(kr_get_le32(rec.data() + 4 + 4 + 24), 2u);
    EXPECT_EQ(kr_get_le32(rec.data() + 4 + 4 + 60 + 4), 10u);
    EXPECT_NE(out.find("set actions beyond 2 dropped"), std::string::npos);

    // TLV 75 whose groups end 4 bytes before its end: -1.
    bytes policy = tlv_value(sup_qos::policy_node_av({g1}, true), 71);
    bytes groups = tlv_value(policy, 75);
    groups.insert(groups.end(), {0, 0, 0, 0});
    bytes padded = {0, 0, 0, 2, 0, 27, 0, 4, 0, 0, 0, 1, 0, 75, uint8_t(groups.size() >> 8), uint8_t(groups.size())};
    padded.insert(padded.end(), groups.begin(), groups.end());
    kr_qos_policy_t *pr = nullptr;
    EXPECT_EQ(kr_qos_policy_to_struct_av(&pr, padded.data(), int32_t(padded.size()), 0), 0xFFFFFFFFu);
    EXPECT_EQ(pr, nullptr);

    // Both forms: the TLV 75 groups stay.
    bytes both = tlv_value(sup_qos::policy_node_av({g2}, true), 71);
    const bytes first73 = tlv_value(tlv_value(first, 71), 73);
    kr_put_be32(both.data(), 3);
    both.insert(both.end(), {0, 73, uint8_t(first73.size() >> 8), uint8_t(first73.size())});
    both.insert(both.end(), first73.begin(), first73.end());
    ASSERT_EQ(kr_qos_policy_to_struct_av(&pr, both.data(), int32_t(both.size()), 0), 0u);
    own(pr);
    EXPECT_EQ(kr_get_le64(reinterpret_cast<uint8_t *>(pr) + 4), 12u);
}

TEST_F(QosCodecs, TheStatisticsRequest)
{
    const bytes peer = sup_qos::stats_request(2, {7, 8, 9}, {{1, 0x1B000001}, {0, 0x1B000002}});
    EXPECT_EQ(kr_get_be32(peer.data()), 3u);
    EXPECT_EQ(tlv_types(peer), (std::vector<uint16_t>{61, 111, 112}));
    const int32_t size = kr_qos_stats_req_get_struct_sz(peer.data(), int32_t(peer.size()));
    EXPECT_EQ(size, int32_t(KR_QOS_STATS_REQ_HDR + (4 + 12) + (4 + 16) + 4));
    kr_qos_stats_req_t *r = nullptr;
    ASSERT_EQ(kr_qos_stats_req_to_struct(&r, peer.data(), int32_t(peer.size()), 0), 0u);
    own(r);
    EXPECT_EQ(r->kind, 2u);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(r->list), reinterpret_cast<uint8_t *>(r) + KR_QOS_STATS_REQ_HDR);
    ASSERT_EQ(r->list->cnt, 3u);
    EXPECT_EQ(r->list->ids[2], 9u);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(r->pinst), reinterpret_cast<uint8_t *>(r->list) + 4 + 12)
        << "right behind the identifier list";
    ASSERT_EQ(r->pinst->cnt, 2u);
    EXPECT_EQ(r->pinst->entries[0].byte, 1u);
    EXPECT_EQ(r->pinst->entries[1].if_index, 0x1B000002u);
    // Encoded again: the count 3 and the three TLVs in order, as the peer sends them.
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(kr_qos_stats_req_to_tlv(r, &arr, &alloc, 0, &used, 0), 0u);
    EXPECT_EQ(bytes(arr, arr + used), peer);
    EXPECT_EQ(used, kr_qos_stats_req_get_tlv_sz(r));
    kr_heap_free(kr_agent_heap, arr);

    // The instance list before the identifier list has no place yet.
    bytes swapped = {0, 0, 0, 2};
    const bytes t112 = tlv_value(peer, 112), t111 = tlv_value(peer, 111);
    for (auto [type, v] : {std::pair<uint16_t, bytes>{112, t112}, {111, t111}}) {
        swapped.insert(swapped.end(), {uint8_t(type >> 8), uint8_t(type), uint8_t(v.size() >> 8), uint8_t(v.size())});
        swapped.insert(swapped.end(), v.begin(), v.end());
    }
    kr_qos_stats_req_t *s = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kr_qos_stats_req_to_struct(&s, swapped.data(), int32_t(swapped.size()), 0), 73u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s, nullptr);
}

TEST_F(QosCodecs, TruncatedItemsAreRefusedWithoutReadingPast)
{
    struct Case {
        const char *name;
        bytes item;
        bool older;
    };
    sup_qos::group g;
    g.sets = {sup_qos::set_action{}};
    const Case cases[] = {
        {"current class map", sup_qos::classmap_node(1, {sup_qos::ranges(8, {{1, 2}}), sup_qos::cos(3)}), false},
        {"current policy", sup_qos::policy_node({g, g}), false},
        {"older class map", sup_qos::classmap_node_av(1, {sup_qos::ranges(9, {{1, 2}, {3, 4}})}), true},
        {"older policy", sup_qos::policy_node_av({g, g}, true), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        for (size_t len = 1; len < c.item.size(); len++) {
            // A copy of exactly 'len' bytes: a read past it is an ASan finding.
            std::vector<uint8_t> cut(c.item.begin(), c.item.begin() + len);
            kr_qos_policy_node_t *r = nullptr;
            if (c.older) {
                if (kr_qos_policy_node_get_struct_sz_av(cut.data(), int32_t(len)) >= 0 &&
                    kr_qos_policy_node_to_struct_av(&r, cut.data(), int32_t(len), 0) == 0)
                    kr_heap_free(kr_agent_heap, r);
            } else {
                kr_qos_policy_node_get_struct_sz_sup1sf(cut.data(), int32_t(len));
                kr_qos_policy_node_to_struct(&r, cut.data(), int32_t(len), 0);
                if (r != nullptr) kr_heap_free(kr_agent_heap, r);
            }
        }
        testing::internal::GetCapturedStdout();
    }
}

}  // namespace
