// The supervisor's flow definitions, masters, templates and builds: the
// peer's bytes decoded into the flow library's objects, encoded back, and
// serialised for the data path against layouts written here by hand; and
// the values whose lengths and counts do not add up, refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flow_def_alternate.h"
#include "flow_def_master.h"
#include "flow_serial.h"
#include "kr_nf_codecs.h"
#include "netflow_env.h"
#include "sup_flowdef.h"
#include "xty_build.h"

namespace {

namespace sf = sup_flowdef;
using bytes = std::vector<uint8_t>;

void le32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void le16(bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void text(bytes &b, const std::string &s, size_t width)
{
    for (size_t i = 0; i < width; i++) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}
void be32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// The value of the first TLV of 'type' in a peer array.
bytes value_of(const bytes &a, uint16_t type)
{
    sup_peer::tlv_view v;
    EXPECT_TRUE(v.load(a));
    const bytes *p = v.get_any(type);
    return p != nullptr ? *p : bytes{};
}

// A serialised field list, as the data path reads it.
void ser_list(bytes &b, uint32_t id, uint16_t flags, uint32_t max, const std::vector<sf::field> &fields)
{
    le32(b, 2), le32(b, id), le16(b, flags), le32(b, uint32_t(fields.size())), le32(b, max);
    le32(b, uint32_t(fields.size()));
    for (const sf::field &f : fields) {
        le32(b, 1), le32(b, f.id), le32(b, f.type), le32(b, f.size), le32(b, f.offset), le32(b, f.param);
    }
}

const std::vector<sf::field> kFields = {{10, 1, 4, 28, 0}, {2, 1, 2, 32, 0}, {7, 2, 8, 40, 77}};

template <class T, class Dec>
T *decode(Dec dec, const bytes &a, uint32_t *rc)
{
    T *rec = nullptr;
    *rc = dec(&rec, a.data(), int32_t(a.size()), 0);
    return rec;
}

class NfCodecs : public netflow_test::FlowLib {};

TEST_F(NfCodecs, AFieldListOfThreeIsA146ByteValueDecodedInTheOrderReceived)
{
    sf::field_list l{0x4242, 0x0300, 0, kFields};
    const bytes a = sf::encode_field_list(l);
    ASSERT_EQ(value_of(a, 1).size(), 146u);

    uint32_t rc = 0;
    flow_def_field_list_st *list = decode<flow_def_field_list_st>(kr_nf_flow_def_field_list_to_struct, a, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(list->count, 3u);
    EXPECT_EQ(list->list.count, 3u);
    EXPECT_EQ(list->list.id, 0x4242u);
    EXPECT_EQ(list->list.flags & 0xFF00, 0x0300);
    std::vector<uint32_t> ids;
    for (const flow_def_field_st *f = flow_def_field_list_walk(list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(list, f, 0))
        ids.push_back(f->field);
    EXPECT_EQ(ids, (std::vector<uint32_t>{10, 2, 7}));
    EXPECT_EQ(flow_def_field_list_walk(list, nullptr, 2)->param, 77u);

    // Encoded again: the sender's bytes, the flags' state bits aside.
    const uint16_t flags = list->list.flags;
    list->list.flags = 0x0300;
    uint8_t *out = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(kr_nf_flow_def_field_list_to_tlv(list, &out, &alloc, 0, &used, 0), 0u);
    list->list.flags = flags;
    EXPECT_EQ(bytes(out, out + used), a);
    kr_heap_free(kr_agent_heap, out);
    kr_nf_codec_field_list_release(list);

    // Without its list TLV, a list still decodes as an empty list that works.
    sup_peer::tlv_writer w;
    w.u32(2, 0);
    const bytes bare = w.finish();
    list = decode<flow_def_field_list_st>(kr_nf_flow_def_field_list_to_struct, bare, &rc);
    ASSERT_EQ(rc, 0u);
    flow_def_field_st *f = nullptr;
    ASSERT_EQ(flow_def_field_create(&f), FLOW_STATUS_SUCCESS);
    f->field = 8;
    EXPECT_EQ(flow_def_field_list_add(list, f, FLOW_DEF_FIELD_LIST_APPEND), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_field_list_get_size(list), 1u);
    kr_nf_codec_field_list_release(list);
}

TEST_F(NfCodecs, ATemplateWithoutObjectsSendsThreeZeroBytesAndDecodesToNone)
{
    const bytes a = sf::encode_template({"tmpl", std::nullopt, std::nullopt, std::nullopt});
    for (uint16_t t : {1, 2, 3}) EXPECT_EQ(value_of(a, t), bytes{0}) << t;

    uint32_t rc = 0;
    flow_def_template_st *t = decode<flow_def_template_st>(kr_nf_flow_def_template_to_struct, a, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_STREQ(t->name, "tmpl");
    EXPECT_EQ(t->internal, nullptr);
    EXPECT_EQ(t->propagated_alts, nullptr);
    EXPECT_EQ(t->alts, nullptr);
    uint8_t *out = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(kr_nf_flow_def_template_to_tlv(t, &out, &alloc, 0, &used, 0), 0u);
    EXPECT_EQ(bytes(out, out + used), a);
    kr_heap_free(kr_agent_heap, out);
    kr_nf_codec_template_release(t);
}

TEST_F(NfCodecs, TwoAlternatesDecodeIntoANewGroupEachWithBothLists)
{
    sf::group g{9, 0, 0, {{{1, 0, 0, {{8, 0, 0, 0, 0}}}, {2, 0, 0, {{12, 0, 0, 0, 0}, {13, 0, 0, 0, 0}}}}, {}}};
    sf::templ t{"alts", sf::field_list{5, 0, 0, {{40, 3, 4, 0, 0}}}, std::nullopt, g};
    const bytes a = sf::encode_template(t);

    uint32_t rc = 0;
    flow_def_template_st *d = decode<flow_def_template_st>(kr_nf_flow_def_template_to_struct, a, &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_NE(d->alts, nullptr);
    EXPECT_EQ(d->propagated_alts, nullptr);
    ASSERT_EQ(d->alts->list.count, 2u);
    EXPECT_EQ(d->alts->list.id, 9u);
    const auto *first = static_cast<const flow_def_alternate_st *>(d->alts->list.head->data);
    const auto *second = static_cast<const flow_def_alternate_st *>(d->alts->list.head->next->data);
    EXPECT_EQ(flow_def_field_list_get_size(first->source), 1u);
    EXPECT_EQ(flow_def_field_list_get_size(first->destination), 2u);
    ASSERT_NE(second->source, nullptr);
    ASSERT_NE(second->destination, nullptr);
    EXPECT_EQ(flow_def_field_list_get_size(second->source), 0u);
    EXPECT_EQ(flow_def_field_list_get_size(second->destination), 0u);
    ASSERT_NE(d->internal, nullptr);
    EXPECT_EQ(d->internal->count, 1u);

    // Serialised: the name, the internal list, then the one group.
    bytes want;
    le32(want, 5), text(want, "alts", 41);
    ser_list(want, 5, d->internal->list.flags, 0, {{40, 3, 4, 0, 0}});
    bytes grp;
    le32(grp, 9), le16(grp, d->alts->list.flags), le32(grp, 2), le32(grp, 0);
    le32(grp, 3);
    ser_list(grp, 1, first->source->list.flags, 0, {{8, 0, 0, 0, 0}});
    ser_list(grp, 2, first->destination->list.flags, 0, {{12, 0, 0, 0, 0}, {13, 0, 0, 0, 0}});
    le32(grp, 3);
    ser_list(grp, 0, second->source->list.flags, 0, {});
    ser_list(grp, 0, second->destination->list.flags, 0, {});
    le32(want, 4), le32(want, uint32_t(8 + grp.size())), want.insert(want.end(), grp.begin(), grp.end());
    const uint32_t len = kr_nf_flow_def_template_serialized_len(d);
    ASSERT_EQ(len, want.size());
    bytes got(len);
    ASSERT_EQ(kr_nf_flow_def_tempalte_serialize(d, got.data(), int32_t(len)), 0);
    EXPECT_EQ(got, want);
    kr_nf_codec_template_release(d);
}

TEST_F(NfCodecs, AProgramOfCodeSize40SendsTwoInstructionsAndKeepsItsSize)
{
    xty_build_program_st p{};
    uint8_t code[48] = {};
    for (uint32_t i = 0; i < 12; i++) std::memcpy(code + 4 * i, &i, 4);
    p.code = code;
    p.code_size = 40;
    uint8_t *out = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(kr_nf_xty_build_program_to_tlv(&p, &out, &alloc, 0, &used, 0), 0u);
    const bytes a(out, out + used);
    kr_heap_free(kr_agent_heap, out);
    sf::program peer{{{0, 1, 2, 3}, {4, 5, 6, 7}}, 40};
    EXPECT_EQ(a, sf::encode_program(peer));
    const bytes v = value_of(a, 0);
    ASSERT_EQ(v.size(), 4u + 2 * 36);
    EXPECT_EQ(v[3], 2);
    EXPECT_EQ(value_of(a, 1), (bytes{0, 0, 0, 40}));

    // Decoded, the block covers the 40 bytes the size names: the serialiser
    // copies them all, the last 8 zero.
    uint32_t rc = 0;
    xty_build_program_st *d = decode<xty_build_program_st>(kr_nf_xty_build_program_to_struct, a, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(d->code_size, 40u);
    bytes ser(48);
    ASSERT_EQ(kr_nf_xty_build_program_serialize(d, ser.data(), 48), 0);
    bytes want;
    le32(want, 9), le32(want, 40);
    for (uint32_t i = 0; i < 8; i++) le32(want, i);
    le32(want, 0), le32(want, 0);
    EXPECT_EQ(ser, want);
    kr_heap_free(kr_agent_heap, d->code);
    kr_heap_free(kr_agent_heap, d);
}

TEST_F(NfCodecs, ACountOfZeroAllocatesNothingAndEmptySlotsStillTravel)
{
    sf::build b{};
    const bytes a = sf::encode_build(b);
    // Six lengths, each of an empty program's array (count, and TLVs 0 and 1).
    EXPECT_EQ(value_of(a, 0).size(), 24u + 6 * 20);
    EXPECT_EQ(value_of(a, 1).size(), 24u + 6 * 20);

    const uint32_t blocks = heap_objects();
    uint32_t rc = 0;
    xty_build_st *d = decode<xty_build_st>(kr_nf_xty_build_to_struct, a, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(heap_objects(), blocks + 1);   // the build alone
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ((&d->inp_program[0][0])[i].code, nullptr);
    EXPECT_EQ(kr_nf_xty_build_serialized_len(d), 104u);

    uint8_t *out = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(kr_nf_xty_build_to_tlv(d, &out, &alloc, 0, &used, 0), 0u);
    EXPECT_EQ(bytes(out, out + used), a);
    kr_heap_free(kr_agent_heap, out);

    // A size without code cannot be sent: the encode fails, and the values
    // already made go back (the fixture counts the heap's blocks).
    d->out_program[2][1].code_size = 16;
    out = nullptr, alloc = 0, used = 0;
    EXPECT_EQ(kr_nf_xty_build_to_tlv(d, &out, &alloc, 0, &used, 0), 73u);
    EXPECT_EQ(out, nullptr);
    kr_nf_codec_build_release(d);
}

TEST_F(NfCodecs, DecodedDefinitionMasterAndBuildSerialiseToTheHandWrittenLayouts)
{
    sf::definition def{{28, 2, 1, 0, 6, 8, 0, 48, 9}, {0x1234, 0x0500, 0, kFields}};
    uint32_t rc = 0;
    flow_def_st *d = decode<flow_def_st>(kr_nf_flow_def_to_struct, sf::encode_definition(def), &rc);
    ASSERT_EQ(rc, 0u);
    bytes want;
    le32(want, 7);
    for (uint32_t w : def.words) le32(want, w);
    ser_list(want, 0x1234, d->field_list->list.flags, 0, kFields);
    ASSERT_EQ(kr_nf_flow_def_serialized_len(d), 62u + 24 * 3);
    bytes got(want.size());
    ASSERT_EQ(kr_nf_flow_def_serialize(d, got.data(), int32_t(got.size())), 0);
    EXPECT_EQ(got, want);
    kr_nf_codec_def_release(d);

    sf::master m{3, "client", "master one", "the first", 0x11, 48, 2, 4, {7, 0, 16, kFields}};
    flow_def_master_st *dm = decode<flow_def_master_st>(kr_nf_flow_def_master_to_struct, sf::encode_master(m), &rc);
    ASSERT_EQ(rc, 0u);
    want.clear();
    le32(want, 6), le32(want, 3), text(want, "client", 41), text(want, "master one", 41), text(want, "the first", 81);
    le32(want, 0x11), le32(want, 48), le32(want, 2), le32(want, 4);
    ser_list(want, 7, dm->field_list->list.flags, 16, kFields);
    ASSERT_EQ(kr_nf_flow_def_master_serialized_len(dm), want.size());
    got.assign(want.size(), 0);
    ASSERT_EQ(kr_nf_flow_def_master_serialize(dm, got.data(), int32_t(got.size())), 0);
    EXPECT_EQ(got, want);
    kr_nf_codec_master_release(dm);

    sf::build b{};
    b.input[0] = {{{1, 2, 3, 4}}, 16};
    b.output[5] = {{{5, 6, 7, 8}, {9, 10, 11, 12}}, 32};
    b.word_p = 0xABCD;
    xty_build_st *db = decode<xty_build_st>(kr_nf_xty_build_to_struct, sf::encode_build(b), &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(db->option, 0xABCDu);
    want.clear();
    le32(want, 10), le32(want, 104 + 48);
    for (uint32_t i = 0; i < 12; i++) {
        const sf::program &p = i < 6 ? b.input[i] : b.output[i - 6];
        le32(want, 9), le32(want, p.code_size);
        for (const sf::command &c : p.code) le32(want, c.opcode), le32(want, c.offset), le32(want, c.size), le32(want, c.param);
    }
    got.assign(want.size(), 0);
    ASSERT_EQ(kr_nf_xty_build_serialize(db, got.data(), int32_t(got.size())), 0);
    EXPECT_EQ(got, want);
    kr_nf_codec_build_release(db);
}

TEST_F(NfCodecs, TextsThatFillTheirWidthAreCutToIt)
{
    sf::master m{1, std::string(41, 'c'), std::string(41, 'n'), std::string(81, 'd'), 0, 0, 0, 0, {}};
    uint32_t rc = 0;
    flow_def_master_st *d = decode<flow_def_master_st>(kr_nf_flow_def_master_to_struct, sf::encode_master(m), &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(std::string(d->client_name), std::string(40, 'c'));
    EXPECT_EQ(std::string(d->name), std::string(40, 'n'));
    EXPECT_EQ(std::string(d->desc), std::string(80, 'd'));
    kr_nf_codec_master_release(d);

    flow_def_template_st *t = decode<flow_def_template_st>(
        kr_nf_flow_def_template_to_struct, sf::encode_template({std::string(41, 't'), {}, {}, {}}), &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(std::string(t->name), std::string(40, 't'));
    kr_nf_codec_template_release(t);
}

// ---- Values whose lengths and counts do not add up ----

bytes head(uint32_t count)
{
    bytes v;
    be32(v, 1), v.push_back(0), v.push_back(0), be32(v, count), be32(v, 0);
    return v;
}

bytes array_of(uint16_t type, const bytes &value, uint16_t type2 = 0xFFFF, uint32_t v2 = 0)
{
    sup_peer::tlv_writer w;
    w.raw(type, value.data(), value.size());
    if (type2 != 0xFFFF) w.u32(type2, v2);
    return w.finish();
}

struct bad_case {
    const char *what;
    int kind;   // 0 field list, 1 template, 2 program, 3 build
    bytes array;
};

std::vector<bad_case> bad_cases()
{
    std::vector<bad_case> c;
    const bytes field = sf::encode_field({1, 1, 4, 0, 0});
    bytes v = head(1);
    v.insert(v.end(), field.begin(), field.end() - 1);
    c.push_back({"a field part of 43 bytes", 0, array_of(1, v, 2, 1)});
    v = head(2);
    v.insert(v.end(), field.begin(), field.end());
    v.insert(v.end(), field.begin(), field.begin() + 10);
    c.push_back({"a field part of 54 bytes", 0, array_of(1, v, 2, 2)});
    c.push_back({"a count TLV above the fields", 0, array_of(1, head(0), 2, 5)});

    bytes g{1};
    bytes gv = head(1);
    be32(gv, 500);
    gv.resize(gv.size() + 20);
    const bytes group = array_of(0, gv);
    g.insert(g.end(), group.begin(), group.end());
    c.push_back({"an alternate running past its group", 1, array_of(3, g)});
    bytes g3{1};
    bytes gv3 = head(0);
    gv3.push_back(0), gv3.push_back(0);
    const bytes group3 = array_of(0, gv3);
    g3.insert(g3.end(), group3.begin(), group3.end());
    c.push_back({"two bytes of an alternate length", 1, array_of(2, g3)});

    bytes code;
    be32(code, 3);
    const bytes cmd = [] {
        sup_peer::tlv_writer w;
        w.u32(0, 1).u32(1, 2).u32(2, 3).u32(3, 4);
        return w.finish();
    }();
    code.insert(code.end(), cmd.begin(), cmd.end());
    code.insert(code.end(), cmd.begin(), cmd.end());
    c.push_back({"an instruction count above the commands", 2, array_of(0, code, 1, 48)});
    bytes one;
    be32(one, 1);
    one.insert(one.end(), cmd.begin(), cmd.end());
    c.push_back({"a code size past the last partial instruction", 2, array_of(0, one, 1, 40)});

    const bytes prog = sf::encode_program({});
    bytes slots;
    for (int i = 0; i < 6; i++) {
        be32(slots, i == 3 ? 300 : uint32_t(prog.size()));
        slots.insert(slots.end(), prog.begin(), prog.end());
    }
    c.push_back({"a program running past its direction", 3, array_of(0, slots)});
    slots.resize(3 * (4 + prog.size()));
    c.push_back({"three of six programs", 3, array_of(1, slots)});
    bytes zero;
    for (int i = 0; i < 6; i++) be32(zero, 0);
    c.push_back({"programs of no bytes, not even a count", 3, array_of(0, zero)});
    c.push_back({"a field list of no bytes", 1, array_of(1, bytes{1})});
    return c;
}

TEST_F(NfCodecs, ValuesWhoseLengthsAndCountsDoNotAddUpAreRefusedWith73)
{
    for (const bad_case &c : bad_cases()) {
        SCOPED_TRACE(c.what);
        uint32_t rc = 0;
        const int32_t len = int32_t(c.array.size());
        switch (c.kind) {
        case 0: {
            flow_def_field_list_st *l = nullptr;
            rc = kr_nf_flow_def_field_list_to_struct(&l, c.array.data(), len, 0);
            kr_nf_codec_field_list_release(l);
            break;
        }
        case 1: {
            flow_def_template_st *t = nullptr;
            rc = kr_nf_flow_def_template_to_struct(&t, c.array.data(), len, 0);
            if (t != nullptr) {
                EXPECT_EQ(t->alts, nullptr);
            }
            kr_nf_codec_template_release(t);
            break;
        }
        case 2: {
            xty_build_program_st *p = nullptr;
            rc = kr_nf_xty_build_program_to_struct(&p, c.array.data(), len, 0);
            if (p != nullptr && p->code != nullptr) kr_heap_free(kr_agent_heap, p->code);
            if (p != nullptr) kr_heap_free(kr_agent_heap, p);
            break;
        }
        default: {
            xty_build_st *b = nullptr;
            rc = kr_nf_xty_build_to_struct(&b, c.array.data(), len, 0);
            kr_nf_codec_build_release(b);
            break;
        }
        }
        EXPECT_EQ(rc, 73u);
    }
}

}  // namespace
