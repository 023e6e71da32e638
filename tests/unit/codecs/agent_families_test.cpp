// The worked examples of the port, LACP, IGMP, SPAN, hulvey, EVB and
// high-availability messages, and of the hand-written codecs of the records
// whose entries differ in size: byte-exact encodings and their decodes, one
// case each; then hostile input to the hand-written decoders.
#include "codec_test_util.h"
#include "rix_agents_codecs.h"
#include "rix_agents_evb_codecs.h"
#include "rix_agents_ha_codecs.h"
#include "rix_agents_span_codecs.h"
#include "rix_agents_varlist.h"

#include <gmock/gmock.h>

#include <functional>
#include <random>
#include <string>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// own is made public because the helpers below are not members, yet hand it the records that the
// fixture is to release.
class AgentFamilies : public CodecTest {
public:
    using CodecTest::own;
};

struct Example {
    const char *name;
    std::function<void()> run;
};

// Copies a record byte for byte, padding included, so two records compare equal only if their
// unused bytes agree too. sizeof(T) does not count entries behind the fixed part; records that
// have them pass the full size.
template <class T>
bytes raw(const T *p, size_t n = sizeof(T))
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
    return bytes(b, b + n);
}

// A record of 'fixed' bytes plus room for its entries, zeroed, in the agent heap.
template <class T>
T *block(AgentFamilies &t, size_t size)
{
    // The block comes from kr_agent_heap, the heap that decoded records are given back to, and is
    // zeroed so that padding and unset counts have a known value for raw and the encoders.
    void *p = kr_heap_alloc_internal(kr_agent_heap, uint32_t(size), "test", __LINE__);
    std::memset(p, 0, size);
    return t.own(static_cast<T *>(p));
}

// A 16-bit TLV array written by hand.
struct tlv_in {
    uint16_t type;
    bytes value;
};

// Lays out a 4-byte count and then, per item, a 2-byte type, a 2-byte length and the value, high
// bytes first: one item of type 4 with value 1 becomes 00 00 00 01, 00 04, 00 01, 01. A count
// given by the caller replaces the number of items, for arrays that get more TLVs appended later
// and for counts that are wrong on purpose.
bytes array_of(std::initializer_list<tlv_in> items, int32_t count = -1)
{
    bytes a(4);
    uint32_t n = count >= 0 ? uint32_t(count) : uint32_t(items.size());
    a[0] = uint8_t(n >> 24), a[1] = uint8_t(n >> 16), a[2] = uint8_t(n >> 8), a[3] = uint8_t(n);
    for (const tlv_in &i : items) {
        a.push_back(uint8_t(i.type >> 8));
        a.push_back(uint8_t(i.type));
        a.push_back(uint8_t(i.value.size() >> 8));
        a.push_back(uint8_t(i.value.size()));
        a.insert(a.end(), i.value.begin(), i.value.end());
    }
    return a;
}

bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

// Fabric view of two port channels, the first with one sub-group of 2 + 1
// interfaces, the second with none.
rix_agents_hulvey_fabv_pcinfo_t *fabric_view(AgentFamilies &t)
{
    // 140 bytes are the 8-byte head, the first port channel with 8 + 8 + 3 * 36 = 124 bytes, and
    // the second with its 8-byte head alone.
    auto *v = block<rix_agents_hulvey_fabv_pcinfo_t>(t, 140);
    v->data.num_pcs = 2;
    auto *pc = reinterpret_cast<rix_agents_hulvey_fabv_pc_pinning_info_t *>(v->entries);
    pc->data.pc_if_index = 0x16000001;
    pc->data.num_sgids = 1;
    auto *sg = reinterpret_cast<rix_agents_hulvey_fabv_sgidinfo_t *>(pc->entries);
    sg->sgid = 3;
    // The interfaces are the sum of both counts, stored in one run: 2 + 1 fill intfs[0] to
    // intfs[2].
    sg->num_intf = 2;
    sg->num_intf_2 = 1;
    for (uint32_t i = 0; i < 3; i++) {
        sg->intfs[i].if_index = 0x1a000000 + i;
        std::snprintf(reinterpret_cast<char *>(sg->intfs[i].name), 32, "Ethernet3/%u", i + 1);
    }
    // Entries differ in size, so the second is found by adding up the first: its head, its
    // sub-group's head and three 36-byte interfaces. Its num_sgids stays at the 0 from block.
    auto *pc2 = reinterpret_cast<rix_agents_hulvey_fabv_pc_pinning_info_t *>(v->entries + 8 + 8 + 3 * 36);
    pc2->data.pc_if_index = 0x16000002;
    return v;
}

// A CBL request of two solo entries and one list entry.
rix_agents_set_cbl_req_payld_t *cbl_request(AgentFamilies &t)
{
    // One block holds the record, 4 + 2 * 8 = 20 bytes of solo part and 4 + 1036 bytes of list
    // part; solo and list point into it, so freeing the record frees all three.
    size_t size = sizeof(rix_agents_set_cbl_req_payld_t) + 4 + 2 * 8 + 4 + 1036;
    auto *r = block<rix_agents_set_cbl_req_payld_t>(t, size);
    uint8_t *b = reinterpret_cast<uint8_t *>(r);
    r->data.cbl = 0x55;
    r->solo = reinterpret_cast<rix_agents_cbl_solo_data_t *>(b + sizeof *r);
    r->solo->num_entries = 2;
    r->solo->entries[0] = {0x1a000001, 10, 1, {}};
    r->solo->entries[1] = {0x1a000002, 20, 3, {}};
    r->list = reinterpret_cast<rix_agents_cbl_list_data_t *>(b + sizeof *r + 4 + 16);
    r->list->num_entries = 1;
    // Default init writes the size words of the two VLAN sets, which zeroed memory lacks; the
    // fields are set after it so that it cannot undo them.
    rix_agents_cbl_list_info_default_init(&r->list->entries[0], 1036);
    r->list->entries[0].if_index = 0x1a000003;
    // The set's first 4 bytes are its size word. Byte 1 of the bits holds VLANs 8 to 15 from the
    // highest bit down, so 13 - 8 = 5 places down from 0x80 is 0x04.
    r->list->entries[0].enable[4 + 1] = 0x04;   // VLAN 13
    return r;
}

template <class T, class Fn>
bytes enc(Fn to_tlv, const T *record)
{
    // A null buffer with a size of 0 makes the encoder allocate one from the agent heap; the used
    // bytes are copied out and the buffer is given back here.
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    uint32_t rc = to_tlv(record, &buf, &alloc, 0, &used, 0);
    EXPECT_EQ(0u, rc);
    bytes out;
    if (rc == 0) out.assign(buf, buf + used);
    if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
    return out;
}

template <class T, class Fn>
T *dec(AgentFamilies &t, Fn to_struct, const bytes &a, uint32_t expect_rc = 0)
{
    // The decoder allocates the record and the fixture takes it over. Null goes back to the caller
    // if nothing was decoded, so the examples assert on it before they read.
    T *d = nullptr;
    EXPECT_EQ(expect_rc, to_struct(&d, a.data(), int32_t(a.size()), 0));
    return d != nullptr ? t.own(d) : nullptr;
}

TEST_F(AgentFamilies, WorkedExamplesEncodeExactlyAndDecodeBack)
{
    AgentFamilies &t = *this;
    const Example examples[] = {
        {"port command payload without entries: 28 bytes, decodes to 8",
         [&] {
             rix_agents_port_cmd_payld_t p{};
             bytes a = enc(rix_agents_port_cmd_payld_to_tlv, &p);
             // 28 bytes are 4 for the count, 4 for the header of TLV 58 (0x3a) and 20 for its
             // value, itself an array: a count of 2 and the TLVs 57 and 14 with 4 bytes each, 4 +
             // 8 + 8.
             EXPECT_THAT(a, ElementsAreArray({0x00, 0x00, 0x00, 0x01, 0x00, 0x3a, 0x00, 0x14, 0x00, 0x00,
                                              0x00, 0x02, 0x00, 0x39, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x0e, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
             EXPECT_EQ(8, rix_agents_port_cmd_payld_get_struct_sz(a.data(), int32_t(a.size())));
             auto *d = dec<rix_agents_port_cmd_payld_t>(t, rix_agents_port_cmd_payld_to_struct, a);
             ASSERT_NE(nullptr, d);
             EXPECT_EQ(bytes(8, 0), raw(d, 8));
         }},
        {"the port-command size of n entries like the first counts every TLV header",
         [&] {
             const size_t entry = 12 + 528;
             auto *p = block<rix_agents_port_cmd_payld_t>(t, 8 + 3 * entry);
             p->data.num_intf = 3;
             for (int i = 0; i < 3; i++) {
                 auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(p->entries + i * entry);
                 e->if_index = 0x1a000000u + i;
                 e->num_cmds = 1;
                 e->cmds[0].cmd = 7;
             }
             uint32_t sz = 0;
             // The size of n entries is worked out from the first, so it matches the encoding here
             // because all three hold one command of code 7.
             EXPECT_EQ(0u, rix_agents_port_cmd_get_tlv_size(p, &sz, 3));
             EXPECT_EQ(enc(rix_agents_port_cmd_payld_to_tlv, p).size(), sz);
         }},
        {"a part longer than a 16-bit length is refused, the array released",
         [&] {
             // 63 list entries of two VLAN sets: 66,532 bytes in TLV 56.
             size_t size = sizeof(rix_agents_set_cbl_req_payld_t) + 4 + 4 + 63 * 1036;
             auto *r = block<rix_agents_set_cbl_req_payld_t>(t, size);
             uint8_t *b = reinterpret_cast<uint8_t *>(r);
             r->solo = reinterpret_cast<rix_agents_cbl_solo_data_t *>(b + sizeof *r);
             r->list = reinterpret_cast<rix_agents_cbl_list_data_t *>(b + sizeof *r + 4);
             r->list->num_entries = 63;
             uint8_t *arr = nullptr;
             uint32_t alloc = 0, used = 0;
             testing::internal::CaptureStdout();
             EXPECT_EQ(TLVU_E_OVERFLOW, rix_agents_set_cbl_req_payld_to_tlv(r, &arr, &alloc, 0, &used, 0));
             testing::internal::GetCapturedStdout();
             // The caller's buffer pointer and size are back at null and 0, so there is nothing
             // left for it to free.
             EXPECT_EQ(nullptr, arr);
             EXPECT_EQ(0u, alloc);
             // One entry fewer brings the part below 65,535 bytes, and the whole array then
             // encodes to 65,520.
             r->list->num_entries = 62;
             EXPECT_EQ(65520u, enc(rix_agents_set_cbl_req_payld_to_tlv, r).size());
         }},
        {"command code 7 with word 5: TLV 62 holds inner TLV 64",
         [] {
             rix_agents_port_cmd_t c{};
             c.cmd = 7;
             // The parameter is written as a host-order word and comes out with its high byte
             // first. TLV 62 has no count in front: its value begins with the type 00 40 of the
             // inner TLV.
             uint32_t w = 5;
             std::memcpy(c.param, &w, 4);
             bytes a = encode_with(rix_agents_port_cmd_to_tlv, c);
             EXPECT_THAT(tlv_value(a, 62), ElementsAre(0x00, 0x40, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05));
         }},
        {"codes 19, 24, 30 and 32 carry their member in inner TLVs 90, 146, 159 and 224",
         [] {
             const uint32_t codes[][2] = {{19, 90}, {24, 146}, {30, 159}, {32, 224}};
             for (const auto &cv : codes) {
                 rix_agents_port_cmd_t c{};
                 rix_agents_port_cmd_default_init(&c, sizeof c);
                 c.cmd = cv[0];
                 // The inner TLV's type is the first two bytes of the value: code 19 gives 00 5a,
                 // which is 90.
                 bytes v = tlv_value(encode_with(rix_agents_port_cmd_to_tlv, c), 62);
                 ASSERT_GE(v.size(), 4u);
                 EXPECT_EQ(cv[1], uint32_t(v[0] << 8 | v[1])) << "code " << cv[0];
             }
         }},
        {"a backup-pinning parameter without TLV 146 holds 32 in its 31 bytes",
         [&] {
             // The decoder passes over type 999, so all 31 bytes of the record come from its
             // defaults.
             bytes a = array_of({{999, be32(0)}});
             auto *d = dec<rix_agents_bkup_pin_cfg_t>(t, rix_agents_bkup_pin_cfg_to_struct, a);
             ASSERT_NE(nullptr, d);
             EXPECT_EQ(bytes(31, 32), raw(d));
         }},
        {"the loop-disable MACs travel as plain 6-byte fields",
         [] {
             rix_agents_loop_dis_cfg_t l{};
             const uint8_t m1[6] = {0, 0, 0x5e, 0, 1, 0}, m2[6] = {0, 0, 0x5e, 0, 1, 0xff};
             std::memcpy(l.mac_start, m1, 6);
             std::memcpy(l.mac_end, m2, 6);
             bytes a = encode_with(rix_agents_loop_dis_cfg_to_tlv, l);
             EXPECT_THAT(tlv_types(a), ElementsAre(160, 161, 162, 163, 164, 165));
             EXPECT_EQ(bytes(m1, m1 + 6), tlv_value(a, 161));
             EXPECT_EQ(bytes(m2, m2 + 6), tlv_value(a, 162));
         }},
        {"a VLAN set is one 516-byte TLV whose size word is in host order",
         [] {
             rix_agents_mod_pc_memb_payld_t m{};
             rix_agents_mod_pc_memb_payld_default_init(&m, sizeof m);
             bytes v = tlv_value(encode_with(rix_agents_mod_pc_memb_payld_to_tlv, m), 5);
             ASSERT_EQ(516u, v.size());
             // 512 is 0x200: stored low byte first it reads 00 02 00 00, whereas high byte first
             // would give 00 00 02 00. The word and 512 bytes of bits make the 516.
             EXPECT_THAT(bytes(v.begin(), v.begin() + 4), ElementsAre(0x00, 0x02, 0x00, 0x00));
             rix_agents_cbl_list_info_t l{};
             rix_agents_cbl_list_info_default_init(&l, sizeof l);
             bytes a = encode_with(rix_agents_cbl_list_info_to_tlv, l);
             for (uint16_t type : {5, 6}) {
                 bytes s = tlv_value(a, type);
                 ASSERT_EQ(516u, s.size());
                 EXPECT_THAT(bytes(s.begin(), s.begin() + 4), ElementsAre(0x00, 0x02, 0x00, 0x00));
             }
         }},
        {"fabric view: count 3, TLV 13, TLV 3 (12 and 7), TLV 3 (12); decodes to 140 bytes",
         [&] {
             auto *v = fabric_view(t);
             bytes a = enc(rix_agents_hulvey_fabv_pcinfo_to_tlv, v);
             EXPECT_EQ(rix_agents_hulvey_fabv_pcinfo_get_tlv_sz(v), a.size());
             auto items = tlv_items(a);
             ASSERT_EQ(3u, items.size());
             EXPECT_EQ(13, items[0].type);
             EXPECT_EQ(3, items[1].type);
             EXPECT_EQ(3, items[2].type);
             // The first port channel is its head, TLV 12, and one sub-group, TLV 7; the second
             // names no sub-groups and so ends after its head.
             EXPECT_THAT(tlv_types(items[1].value), ElementsAre(12, 7));
             EXPECT_THAT(tlv_types(items[2].value), ElementsAre(12));
             // TLVs 8, 9 and 10 are the sub-group's number and its two counts; the three TLVs 11
             // are the 2 + 1 interfaces in one sequence.
             EXPECT_THAT(tlv_types(tlv_value(items[1].value, 7)), ElementsAre(8, 9, 10, 11, 11, 11));
             EXPECT_EQ(140, rix_agents_hulvey_fabv_pcinfo_get_struct_sz(a.data(), int32_t(a.size())));
             auto *d = dec<rix_agents_hulvey_fabv_pcinfo_t>(t, rix_agents_hulvey_fabv_pcinfo_to_struct, a);
             ASSERT_NE(nullptr, d);
             EXPECT_EQ(raw(v, 140), raw(d, 140));
         }},
        {"CBL request: count 3 with TLVs 144, 55 and 56, the list after the solo entries",
         [&] {
             auto *r = cbl_request(t);
             bytes a = enc(rix_agents_set_cbl_req_payld_to_tlv, r);
             uint32_t sz = 0;
             EXPECT_EQ(0u, rix_agents_cbl_req_get_tlv_sz(r, &sz));
             EXPECT_EQ(sz, a.size());
             EXPECT_THAT(tlv_types(a), ElementsAre(144, 55, 56));
             auto *d = dec<rix_agents_set_cbl_req_payld_t>(t, rix_agents_set_cbl_req_payld_to_struct, a);
             ASSERT_NE(nullptr, d);
             uint8_t *b = reinterpret_cast<uint8_t *>(d);
             EXPECT_EQ(0x55u, d->data.cbl);
             // The decoder lays solo and list out behind the record in its own block: the list
             // starts 4 + 8 * 2 = 20 bytes after the solo part.
             EXPECT_EQ(b + sizeof *d, reinterpret_cast<uint8_t *>(d->solo));
             EXPECT_EQ(reinterpret_cast<uint8_t *>(d->solo) + 4 + 8 * 2, reinterpret_cast<uint8_t *>(d->list));
             EXPECT_EQ(raw(r->solo, 20), raw(d->solo, 20));
             EXPECT_EQ(raw(r->list, 4 + 1036), raw(d->list, 4 + 1036));
             // One block: freed with the record by the fixture, nothing else left.
         }},
        {"CBL request: the list before the solo part decodes the same; no solo part, no list",
         [&] {
             auto *r = cbl_request(t);
             auto items = tlv_items(enc(rix_agents_set_cbl_req_payld_to_tlv, r));
             ASSERT_EQ(3u, items.size());
             // The list may arrive before the solo part, though its place in the block depends on
             // the number of solo entries, so the decoder cannot simply place the parts as they
             // come.
             bytes swapped = array_of({{144, items[0].value}, {56, items[2].value}, {55, items[1].value}});
             auto *d = dec<rix_agents_set_cbl_req_payld_t>(t, rix_agents_set_cbl_req_payld_to_struct, swapped);
             ASSERT_NE(nullptr, d);
             ASSERT_NE(nullptr, d->list);
             EXPECT_EQ(raw(r->list, 4 + 1036), raw(d->list, 4 + 1036));
             bytes no_solo = array_of({{144, items[0].value}, {56, items[2].value}});
             // Without a solo part the list is dropped even though TLV 56 arrives; the record
             // still has a solo pointer with a count of 0.
             auto *e = dec<rix_agents_set_cbl_req_payld_t>(t, rix_agents_set_cbl_req_payld_to_struct, no_solo);
             ASSERT_NE(nullptr, e);
             EXPECT_EQ(nullptr, e->list);
             EXPECT_EQ(0u, e->solo->num_entries);
             // A solo count below its entries and no list: the list head lies
             // over the surplus entry and must still read as empty (a fuzzer find).
             bytes low = array_of({{144, items[0].value},
                                   {55, array_of({{12, array_of({{2, be32(1)}, {3, be16(10)}, {4, {1}}})}})}});
             // The solo array holds one entry, TLV 12, but no count, TLV 10, so its num_entries
             // stays 0.
             auto *f = dec<rix_agents_set_cbl_req_payld_t>(t, rix_agents_set_cbl_req_payld_to_struct, low);
             ASSERT_NE(nullptr, f);
             EXPECT_EQ(0u, f->solo->num_entries);
             ASSERT_NE(nullptr, f->list);
             EXPECT_EQ(0u, f->list->num_entries);
         }},
        {"link-state notification with one entry: 62 bytes, TLV 57 = 1 and one TLV 69 of six TLVs",
         [] {
             alignas(8) uint8_t buf[4 + 20] = {};
             auto *p = reinterpret_cast<rix_agents_link_status_payld_t *>(buf);
             p->num_entries = 1;
             p->entries[0].if_index = 0x1a000001;
             p->entries[0].speed = 10000;
             p->entries[0].duplex = 1;
             p->entries[0].link_state = 1;
             bytes a = encode_with(rix_agents_link_status_payld_to_tlv, *p);
             // 62 bytes are 4 for the count, 4 + 4 for TLV 57 and 4 + 46 for TLV 69, whose value
             // is a count and six TLVs.
             EXPECT_EQ(62u, a.size());
             EXPECT_THAT(tlv_types(a), ElementsAre(57, 69));
             EXPECT_THAT(tlv_value(a, 57), ElementsAre(0, 0, 0, 1));
             EXPECT_THAT(tlv_types(tlv_value(a, 69)), ElementsAre(2, 65, 66, 68, 14, 67));
         }},
        {"LACP port information: three levels, eight one-byte flags, fixed texts, u64 counters",
         [&] {
             rix_agents_eth_lacp_info_t i{};
             i.if_index = 0x1a000001;
             // Eight different bytes, so the check on TLV 124 below proves the order of the whole
             // 64-bit counter.
             i.stats.pdus_sent = 0x0102030405060708ull;
             std::strcpy(reinterpret_cast<char *>(i.lag_id), "[(8000,0-0-0-0-0-1,1)]");
             std::strcpy(reinterpret_cast<char *>(i.event_time), "Sun Dec 27 12:00:00 2026\n");
             i.actor.element.sys_id.mac[5] = 1;
             i.actor.state.activity = 1;
             i.actor.state.expired = 1;
             bytes a = encode_with(rix_agents_eth_lacp_info_to_tlv, i);
             // Texts travel at the full width of their fields, 128 and 26 bytes, however short the
             // string in them is.
             EXPECT_EQ(128u, tlv_value(a, 99).size());
             EXPECT_EQ(26u, tlv_value(a, 132).size());
             EXPECT_THAT(tlv_value(tlv_value(a, 131), 124), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
             bytes actor = tlv_value(a, 133);
             EXPECT_THAT(tlv_types(actor), ElementsAre(123, 115));
             bytes element = tlv_value(actor, 123);
             EXPECT_THAT(tlv_types(element), ElementsAre(118, 122, 121));
             EXPECT_THAT(tlv_types(tlv_value(element, 118)), ElementsAre(116, 117, 117, 117, 117, 117, 117));
             EXPECT_THAT(tlv_types(tlv_value(element, 121)), ElementsAre(119, 120));
             auto state = tlv_items(tlv_value(actor, 115));
             ASSERT_EQ(8u, state.size());
             // The eight flags are separate TLVs of types 107 to 114, one byte each, in a fixed
             // order.
             for (uint32_t k = 0; k < 8; k++) {
                 EXPECT_EQ(107 + k, state[k].type);
                 EXPECT_EQ(1u, state[k].value.size());
             }
             auto *d = dec<rix_agents_eth_lacp_info_t>(t, rix_agents_eth_lacp_info_to_struct, a);
             ASSERT_NE(nullptr, d);
             bytes want = raw(&i);
             EXPECT_EQ(want, raw(d));
         }},
        {"LACP channel reply: its head, then its channels",
         [&] {
             // 12 bytes of head, a channel of 8 with one member of 280, and a second channel of 8
             // without members.
             auto *r = block<rix_agents_get_lacp_channel_info_rsp_t>(t, 12 + 8 + 280 + 8);
             r->data.rr_token = 9;
             r->data.num_channels = 2;
             auto *c = reinterpret_cast<rix_agents_chann_lacp_info_t *>(r->entries);
             c->channel = 1;
             c->num_members = 1;
             c->members[0].if_index = 0x1a000001;
             auto *c2 = reinterpret_cast<rix_agents_chann_lacp_info_t *>(r->entries + 8 + 280);
             c2->channel = 2;
             bytes a = enc(rix_agents_get_lacp_channel_info_rsp_to_tlv, r);
             EXPECT_THAT(tlv_types(a), ElementsAre(138, 139, 139));
             EXPECT_THAT(tlv_types(tlv_value(a, 138)), ElementsAre(140, 51, 57));
             auto *d = dec<rix_agents_get_lacp_channel_info_rsp_t>(t, rix_agents_get_lacp_channel_info_rsp_to_struct, a);
             ASSERT_NE(nullptr, d);
             EXPECT_EQ(raw(r, 12 + 8 + 280 + 8), raw(d, 12 + 8 + 280 + 8));
         }},
        {"IGMP: the token at offset 4 goes first, offsets 0 and 1 carry nothing",
         [] {
             rix_agents_snoop_data_t h{};
             h.rr_token = 7;
             h.num_groups = 1;
             EXPECT_THAT(tlv_types(encode_with(rix_agents_snoop_data_to_tlv, h)), ElementsAre(9, 29));
             rix_agents_snoop_config_payld_t c{};
             EXPECT_THAT(tlv_types(encode_with(rix_agents_snoop_config_payld_to_tlv, c)), ElementsAre(9, 27));
             rix_agents_snoop_rsp_payld_t s{};
             EXPECT_THAT(tlv_types(encode_with(rix_agents_snoop_rsp_payld_to_tlv, s)), ElementsAre(9, 14));
         }},
        {"IGMP: a group without member ports has TLV 31 = 0 and no TLV 18",
         [&] {
             rix_agents_snoop_v4_group_payld_t *g = block<rix_agents_snoop_v4_group_payld_t>(t, 8 + 12);
             g->data.num_groups = 1;
             bytes a = enc(rix_agents_snoop_v4_group_payld_to_tlv, g);
             EXPECT_THAT(tlv_types(a), ElementsAre(32, 30));
             bytes e = tlv_value(a, 30);
             EXPECT_THAT(tlv_types(e), ElementsAre(16, 17, 3, 31));
             EXPECT_THAT(tlv_value(e, 31), ElementsAre(0, 0));
         }},
        {"SPAN: a filter's VLAN set is an inner array of 513 TLVs, 2,572 bytes",
         [] {
             rix_agents_span_ssn_filter_prg_t f{};
             f.vlans.size = 512;
             bytes v = tlv_value(encode_with(rix_agents_span_ssn_filter_prg_to_tlv, f), 4);
             // 2,572 bytes are 4 for the count, 4 + 4 for TLV 1 with the size and 512 * (4 + 1)
             // for one TLV 2 per byte of the set.
             EXPECT_EQ(2572u, v.size());
             auto items = tlv_items(v);
             ASSERT_EQ(513u, items.size());
             EXPECT_EQ(1, items[0].type);
             for (uint32_t k = 1; k < 513; k++) ASSERT_EQ(2, items[k].type);
         }},
        {"SPAN: the ERSPAN record sends no TLV 17",
         [] {
             rix_agents_span_erspan_src_prg_t e{};
             auto types = tlv_types(encode_with(rix_agents_span_erspan_src_prg_to_tlv, e));
             EXPECT_EQ(types.end(), std::find(types.begin(), types.end(), 17));
             EXPECT_EQ(0, types.front());
             EXPECT_EQ(21, types.back());
         }},
        {"SPAN: an interface element is 12 bytes of which 8 travel",
         [] {
             alignas(8) uint8_t buf[20 + 12] = {};
             auto *p = reinterpret_cast<rix_agents_span_if_hw_prg_t *>(buf);
             static_assert(sizeof(rix_agents_span_if_hw_prg_item_t) == 12);
             p->num_intf = 1;
             p->intfs[0].if_index = 5;
             // The spare bytes get a value that is not zero and must not reach the array: what is
             // sent is 4 bytes of count and 8 for each of the TLVs 1 and 2.
             std::memset(p->intfs[0].spare, 0xee, 4);
             bytes e = tlv_value(encode_with(rix_agents_span_if_hw_prg_to_tlv, *p), 8);
             EXPECT_THAT(tlv_types(e), ElementsAre(1, 2));
             EXPECT_EQ(4u + 8 + 8, e.size());
         }},
        {"SPAN: the interface reply fills a buffer of exactly its size; its count reads back as 0",
         [&] {
             alignas(8) uint8_t rb[8 + 16] = {};
             auto *r = reinterpret_cast<rix_agents_span_if_hw_prg_resp_t *>(rb);
             r->num_intf = 2;
             r->intfs[0] = {5, 0};
             r->intfs[1] = {6, 1};
             uint32_t sz = rix_agents_span_if_hw_prg_resp_get_tlv_sz(r);
             bytes buf(sz);
             uint8_t *p = buf.data();
             // Here the caller supplies the buffer: its address and size go in, the last argument
             // is 1 instead of enc's 0, and used must come out equal to the size.
             uint32_t alloc = sz, used = 0;
             ASSERT_EQ(0u, rix_agents_span_if_hw_prg_resp_to_tlv(r, &p, &alloc, 0, &used, 1));
             EXPECT_EQ(sz, used);
             EXPECT_THAT(tlv_types(buf), ElementsAre(3, 5, 5));
             auto *d = dec<rix_agents_span_if_hw_prg_resp_t>(t, rix_agents_span_if_hw_prg_resp_to_struct, buf);
             ASSERT_NE(nullptr, d);
             EXPECT_EQ(0u, d->num_intf);
         }},
        {"EVB: the ECP session record sends TLV 318 between 304 and 305",
         [] {
             rix_agents_evb_stn_ecp_sess_data_t s{};
             // An odd size and an 8-byte value at offset 26 pin the packed layout; a change of
             // field widths would stop the build here.
             static_assert(sizeof s == 73);
             static_assert(offsetof(rix_agents_evb_stn_ecp_sess_data_t, tx_queue) == 26);
             s.tx_queue = 17;
             bytes a = encode_with(rix_agents_evb_stn_ecp_sess_data_to_tlv, s);
             auto types = tlv_types(a);
             ASSERT_EQ(19u, types.size());
             EXPECT_THAT(std::vector<uint16_t>(types.begin() + 3, types.begin() + 7), ElementsAre(303, 304, 318, 305));
             EXPECT_THAT(tlv_value(a, 318), ElementsAre(0, 0, 0, 0, 0, 0, 0, 17));
         }},
        {"hulvey: the NIC count is one byte; a sub-group lists both counts; texts at full width",
         [] {
             alignas(8) uint8_t mb[4 + 172] = {};
             auto *m = reinterpret_cast<rix_agents_hulvey_modv_pnic_info_t *>(mb);
             m->num_pnics = 1;
             std::strcpy(reinterpret_cast<char *>(m->pnics[0].name), "vmnic0");
             bytes a = encode_with(rix_agents_hulvey_modv_pnic_info_to_tlv, *m);
             EXPECT_THAT(tlv_value(a, 1), ElementsAre(1));
             bytes n = tlv_value(a, 2);
             // 32, 16 and 64 are the widths of the text fields; a six-character name and empty
             // strings leave them unchanged.
             EXPECT_EQ(32u, tlv_value(n, 4).size());
             EXPECT_EQ(16u, tlv_value(n, 6).size());
             EXPECT_EQ(64u, tlv_value(n, 9).size());
             alignas(8) uint8_t gb[8 + 5 * 36] = {};
             auto *g = reinterpret_cast<rix_agents_hulvey_fabv_sgidinfo_t *>(gb);
             // 3 + 2 interfaces fill the 5 * 36 bytes of room and come out as five TLVs 11; both
             // counts go along in TLVs 9 and 10.
             g->num_intf = 3;
             g->num_intf_2 = 2;
             bytes b = encode_with(rix_agents_hulvey_fabv_sgidinfo_to_tlv, *g);
             EXPECT_THAT(tlv_types(b), ElementsAre(8, 9, 10, 11, 11, 11, 11, 11));
         }},
        {"high availability: two nested nine-field node records; TLV 210 as 48 one-byte TLVs",
         [] {
             rix_agents_hamgr_node_info_conf_lp_t lp{};
             lp.peer.value_210[47] = 0xab;
             bytes a = encode_with(rix_agents_hamgr_node_info_conf_lp_to_tlv, lp);
             EXPECT_THAT(tlv_types(a), ElementsAre(271, 272));
             auto node = tlv_items(tlv_value(a, 272));
             // Of the nine fields eight send one TLV each and the ninth sends its 48 bytes as 48
             // TLVs, at positions 2 to 49; the marked last byte therefore sits at node[49].
             ASSERT_EQ(8u + 48, node.size());
             for (uint32_t k = 2; k < 50; k++) {
                 EXPECT_EQ(210, node[k].type);
                 EXPECT_EQ(1u, node[k].value.size());
             }
             EXPECT_THAT(node[49].value, ElementsAre(0xab));
         }},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.name);
        // An ASSERT that fails leaves just the example's lambda, so the loop goes on to the next
        // example.
        e.run();
    }
}

// ---- Hostile input to the hand-written decoders -------------------------------------

// One hand-written decoder, by its bytes.
struct decoder {
    const char *name;
    uint32_t (*to_struct)(void **, const uint8_t *, int32_t);
};

// Gives a typed decoder the untyped signature of the tables. F is a template argument, not a
// function argument, so each instance is a plain function. The pointer is copied in and out again,
// which lets the test see whether a failed decode changed it.
template <class T, uint32_t (*F)(T **, const tlv_array_t *, int32_t, uint32_t)>
uint32_t as_void(void **r, const uint8_t *a, int32_t l)
{
    T *p = static_cast<T *>(*r);
    uint32_t rc = F(&p, a, l, 0);
    *r = p;
    return rc;
}

const decoder fabv{"fabric view", as_void<rix_agents_hulvey_fabv_pcinfo_t, rix_agents_hulvey_fabv_pcinfo_to_struct>};
const decoder lacp{"LACP channels",
                   as_void<rix_agents_get_lacp_channel_info_rsp_t, rix_agents_get_lacp_channel_info_rsp_to_struct>};
const decoder pcmd{"port commands", as_void<rix_agents_port_cmd_payld_t, rix_agents_port_cmd_payld_to_struct>};
const decoder snoop{"IGMP groups", as_void<rix_agents_snoop_v4_group_payld_t, rix_agents_snoop_v4_group_payld_to_struct>};
const decoder cbl{"CBL request", as_void<rix_agents_set_cbl_req_payld_t, rix_agents_set_cbl_req_payld_to_struct>};

// The value of the header, TLV 58: the number of entries it promises, which need not be the number
// that follows.
bytes pcmd_head(uint32_t n) { return array_of({{57, be32(n)}, {14, be32(0)}}); }
// cmds is what the entry claims, sent what it carries; a claim of 3 with 1 sent is one of the
// cases below. The array's own count, 3 + sent, stays true, so it is the claim alone that is
// wrong.
bytes pcmd_entry(uint32_t if_index, uint32_t cmds, uint32_t sent)
{
    bytes a = array_of({{2, be32(if_index)}, {14, be32(0)}, {57, be32(cmds)}}, int32_t(3 + sent));
    for (uint32_t k = 0; k < sent; k++) {
        bytes c = array_of({{61, be32(7)}, {14, be32(0)}, {62, {0x00, 0x40, 0x00, 0x04, 0, 0, 0, uint8_t(k)}}});
        // Appended by hand behind array_of's items: type 60, then the length in two bytes. c is 4
        // + 8 + 8 + 12 = 32 bytes long.
        a.insert(a.end(), {0x00, 60, uint8_t(c.size() >> 8), uint8_t(c.size())});
        a.insert(a.end(), c.begin(), c.end());
    }
    return a;
}
bytes snoop_head(uint16_t n) { return array_of({{9, be32(1)}, {29, be16(n)}}); }
// Works like pcmd_entry: members is the claim, sent the truth, and the array count includes the
// TLVs appended.
bytes snoop_group(uint16_t members, uint32_t sent)
{
    bytes a = array_of({{16, be32(1)}, {17, be32(0xe0000001)}, {3, be16(10)}, {31, be16(members)}}, int32_t(4 + sent));
    for (uint32_t k = 0; k < sent; k++) {
        bytes m = array_of({{2, be32(k)}});
        a.insert(a.end(), {0x00, 18, 0x00, uint8_t(m.size())});
        a.insert(a.end(), m.begin(), m.end());
    }
    return a;
}

TEST_F(AgentFamilies, HostileInputToTheHandWrittenDecodersIsRefused)
{
    AgentFamilies &t = *this;
    // TLV 10 is the count of solo entries and each TLV 12 one entry; the bad requests below drop,
    // repeat or cut parts of this good one.
    bytes solo = array_of({{10, be16(1)}, {12, array_of({{2, be32(1)}, {3, be16(1)}, {4, {1}}})}});
    bytes cbl_good = array_of({{144, array_of({{9, be32(1)}})}, {55, solo}});
    // Each case names its decoder, array, length and result. A length of its own cuts the array:
    // TLV 58 ends at 4 + 4 + 20 = 28 bytes, so 40 ends inside the TLV 59 behind it, and 10 ends
    // two bytes into a header's value. The two cases that decode show that the others are refused
    // for their fault and not for how the arrays are built.
    const struct {
        const char *name;
        const decoder &d;
        bytes a;
        int32_t len;   // -1: the array's size
        uint32_t rc;
    } cases[] = {
        {"a well-formed port-command payload decodes", pcmd,
         array_of({{58, pcmd_head(2)}, {59, pcmd_entry(1, 2, 2)}, {59, pcmd_entry(2, 1, 1)}}), -1, 0},
        {"an entry naming more commands than it carries", pcmd,
         array_of({{58, pcmd_head(1)}, {59, pcmd_entry(1, 3, 1)}}), -1, TLVU_E_TRUNCATED},
        {"a header naming more entries than arrived", pcmd, array_of({{58, pcmd_head(2)}, {59, pcmd_entry(1, 1, 1)}}),
         -1, TLVU_E_TRUNCATED},
        {"no header", pcmd, array_of({{59, pcmd_entry(1, 1, 1)}}), -1, TLVU_E_INVALID},
        {"only unknown TLVs: no header", pcmd, array_of({{77, be32(1)}}), -1, TLVU_E_NOT_FOUND},
        {"a repeated header", pcmd, array_of({{58, pcmd_head(0)}, {58, pcmd_head(0)}}), -1, TLVU_E_INVALID},
        {"an entry before the header", pcmd, array_of({{59, pcmd_entry(1, 1, 1)}, {58, pcmd_head(1)}}), -1,
         TLVU_E_INVALID},
        {"an entry that fails to decode", pcmd, array_of({{58, pcmd_head(1)}, {59, {0, 0, 0, 9, 0, 2}}}), -1,
         TLVU_E_TRUNCATED},
        {"an entry TLV with an empty value (the fuzzer's first finding)", pcmd,
         array_of({{58, pcmd_head(1)}, {59, {}}}), -1, TLVU_E_TRUNCATED},
        {"a header TLV of 2 bytes", snoop, array_of({{32, {0, 0}}}), -1, TLVU_E_TRUNCATED},
        {"a length that ends inside a TLV", pcmd,
         array_of({{58, pcmd_head(1)}, {59, pcmd_entry(1, 1, 1)}}), 40, TLVU_E_TRUNCATED},
        {"a count of more TLVs than the length holds", pcmd, array_of({{58, pcmd_head(0)}}, 5), -1, TLVU_E_TRUNCATED},
        {"a group naming more members than it carries", snoop,
         array_of({{32, snoop_head(1)}, {30, snoop_group(4, 2)}}), -1, TLVU_E_TRUNCATED},
        {"a group message without its header", snoop, array_of({{30, snoop_group(0, 0)}}), -1, TLVU_E_INVALID},
        {"a group message ending inside its header", snoop, array_of({{32, snoop_head(0)}}), 10, TLVU_E_TRUNCATED},
        {"a LACP channel naming more members than it carries", lacp,
         array_of({{138, array_of({{140, be32(1)}, {51, be32(0)}, {57, be32(1)}})},
                   {139, array_of({{136, be32(1)}, {137, be32(2)}})}}),
         -1, TLVU_E_TRUNCATED},
        {"a fabric view naming more port channels than arrived", fabv,
         array_of({{13, array_of({{1, be32(0)}, {2, {3}}})}}), -1, TLVU_E_TRUNCATED},
        {"a port channel naming more sub-groups than arrived", fabv,
         array_of({{13, array_of({{1, be32(0)}, {2, {1}}})}, {3, array_of({{12, array_of({{4, be32(1)}, {6, {2}}})}})}}),
         -1, TLVU_E_TRUNCATED},
        {"a sub-group whose two counts add up to more interfaces than it carries", fabv,
         array_of({{13, array_of({{1, be32(0)}, {2, {1}}})},
                   {3, array_of({{12, array_of({{4, be32(1)}, {6, {1}}})},
                                 {7, array_of({{8, be32(1)}, {9, {1}}, {10, {1}}, {11, array_of({{4, be32(1)}})}})}})}}),
         -1, TLVU_E_TRUNCATED},
        {"a well-formed CBL request decodes", cbl, cbl_good, -1, 0},
        {"a CBL request without its word", cbl, array_of({{55, solo}}), -1, TLVU_E_NOT_FOUND},
        {"a CBL request with two solo parts", cbl, array_of({{144, array_of({{9, be32(1)}})}, {55, solo}, {55, solo}}),
         -1, TLVU_E_INVALID},
        {"a CBL solo part naming more entries than it carries", cbl,
         array_of({{144, array_of({{9, be32(1)}})}, {55, array_of({{10, be16(3)}})}}), -1, TLVU_E_TRUNCATED},
        {"a CBL request whose length ends inside a TLV", cbl, cbl_good, int32_t(cbl_good.size() - 3), TLVU_E_TRUNCATED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.d.name) + ": " + c.name);
        // A value that no allocation returns and nothing reads through: after a refusal it must
        // still be there, and after a success it must have been replaced by a new record.
        void *const untouched = reinterpret_cast<void *>(0x1);
        void *r = untouched;
        testing::internal::CaptureStdout();
        uint32_t rc = c.d.to_struct(&r, c.a.data(), c.len < 0 ? int32_t(c.a.size()) : c.len);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.rc, rc);
        if (c.rc == 0) {
            ASSERT_NE(untouched, r);
            t.own(r);
        } else {
            EXPECT_EQ(untouched, r) << "no record is returned";
            EXPECT_NE(std::string::npos, out.find("_to_struct: ERR")) << out;
        }
    }
}

}   // namespace

namespace {

// ---- The hand-written records with pseudo-random contents ---------------------------

struct builder {
    std::mt19937 &rng;
    bytes b;
    size_t put(size_t n)   // n random bytes; their offset
    {
        size_t at = b.size();
        for (size_t k = 0; k < n; k++) b.push_back(uint8_t(rng()));
        return at;
    }
    // The pointer holds until the next put, which may move the vector; that is why put returns an
    // offset and not an address.
    template <class T>
    T *at(size_t off) { return reinterpret_cast<T *>(b.data() + off); }
    // Gives 0 to n - 1, so pick(4) yields counts of 0 to 3 and covers empty records.
    uint32_t pick(uint32_t n) { return rng() % n; }
};

// Head, port channels, sub-groups and interfaces are laid down in the order of the record. The
// bytes are random at first, and the counts are then overwritten to match what follows, or the
// encoder would run past the block.
bytes random_fabv(std::mt19937 &rng)
{
    builder w{rng, {}};
    size_t h = w.put(8);
    uint8_t pcs = uint8_t(w.pick(4));
    w.at<rix_agents_hulvey_fabv_pcinfo_data_t>(h)->num_pcs = pcs;
    for (uint8_t p = 0; p < pcs; p++) {
        size_t ph = w.put(8);
        uint8_t sgids = uint8_t(w.pick(4));
        w.at<rix_agents_hulvey_fabv_pc_pinning_info_data_t>(ph)->num_sgids = sgids;
        for (uint8_t s = 0; s < sgids; s++) {
            size_t sh = w.put(8);
            auto *sg = w.at<rix_agents_hulvey_fabv_sgidinfo_t>(sh);
            sg->num_intf = uint8_t(w.pick(3));
            sg->num_intf_2 = uint8_t(w.pick(3));
            // Both counts are read to size the new bytes before the vector grows; sg may dangle
            // once put has run.
            w.put(36u * (sg->num_intf + sg->num_intf_2));
        }
    }
    return w.b;
}

bytes random_lacp(std::mt19937 &rng)
{
    builder w{rng, {}};
    size_t h = w.put(12);
    uint32_t n = w.pick(4);
    w.at<rix_agents_chann_lacp_info_rsp_data_t>(h)->num_channels = n;
    for (uint32_t c = 0; c < n; c++) {
        size_t ch = w.put(8);
        uint32_t m = w.pick(3);
        w.at<rix_agents_chann_lacp_info_t>(ch)->num_members = m;
        w.put(280u * m);
    }
    return w.b;
}

bytes random_pcmd(std::mt19937 &rng)
{
    // The code selects the inner TLV that the parameter is sent in, so it is drawn from a list and
    // not left random.
    static const uint32_t codes[] = {7, 19, 24, 30, 32, 1};
    builder w{rng, {}};
    size_t h = w.put(8);
    uint32_t n = w.pick(4);
    w.at<rix_agents_port_cmd_data_t>(h)->num_intf = n;
    for (uint32_t e = 0; e < n; e++) {
        size_t eh = w.put(12);
        uint32_t q = w.pick(3);
        w.at<rix_agents_port_cmd_intf_entry_t>(eh)->num_cmds = q;
        // put runs first, as the argument of at, so the address is taken after the growth.
        for (uint32_t c = 0; c < q; c++) w.at<rix_agents_port_cmd_t>(w.put(528))->cmd = codes[w.pick(6)];
    }
    return w.b;
}

bytes random_snoop(std::mt19937 &rng)
{
    builder w{rng, {}};
    size_t h = w.put(8);
    uint16_t n = uint16_t(w.pick(4));
    w.at<rix_agents_snoop_data_t>(h)->num_groups = n;
    for (uint16_t g = 0; g < n; g++) {
        size_t gh = w.put(12);
        uint16_t m = uint16_t(w.pick(4));
        w.at<rix_agents_snoop_v4_group_info_t>(gh)->num_members = m;
        w.put(4u * m);
    }
    return w.b;
}

// The parts are put in the order record, solo, list, as in cbl_request, with up to 3 entries of 8
// bytes and up to 2 of 1036. The counts are stored after the last put, when the offsets can be
// turned into pointers without the block moving.
bytes random_cbl(std::mt19937 &rng)
{
    builder w{rng, {}};
    size_t h = w.put(sizeof(rix_agents_set_cbl_req_payld_t));
    size_t solo = w.put(4);
    uint16_t s = uint16_t(w.pick(4));
    w.put(8u * s);
    size_t list = w.put(4);
    uint16_t l = uint16_t(w.pick(3));
    w.put(1036u * l);
    w.at<rix_agents_cbl_solo_data_t>(solo)->num_entries = s;
    w.at<rix_agents_cbl_list_data_t>(list)->num_entries = l;
    auto *r = w.at<rix_agents_set_cbl_req_payld_t>(h);
    // The pointers are set by the caller once the block stops moving.
    r->solo = reinterpret_cast<rix_agents_cbl_solo_data_t *>(solo);
    r->list = reinterpret_cast<rix_agents_cbl_list_data_t *>(list);
    // w.b is a member and is copied on return, so addresses into it would point to the old block;
    // until then solo and list hold offsets.
    return w.b;
}

struct hw_record {
    const char *name;
    // The generator and the four codec functions of a record with their types removed, so that one
    // loop can test all records.
    bytes (*random)(std::mt19937 &);
    uint32_t (*get_tlv_sz)(const void *);
    uint32_t (*to_tlv)(const void *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t);
    int32_t (*get_struct_sz)(const uint8_t *, int32_t);
    uint32_t (*to_struct)(void **, const uint8_t *, int32_t);
    bool pointers;   // the CBL request: solo and list offsets to turn into pointers
};

// The codec functions come in as template arguments, so the lambdas need no captures and convert
// to the plain function pointers of hw_record; each casts the untyped record back to T.
template <class T, uint32_t (*SZ)(const T *),
          uint32_t (*ENC)(const T *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t),
          int32_t (*SSZ)(const tlv_array_t *, int32_t), uint32_t (*DEC)(T **, const tlv_array_t *, int32_t, uint32_t)>
hw_record hw(const char *name, bytes (*random)(std::mt19937 &), bool pointers = false)
{
    return {name,
            random,
            [](const void *r) { return SZ(static_cast<const T *>(r)); },
            [](const void *r, uint8_t **a, uint32_t *al, uint32_t h, uint32_t *u, uint32_t f) {
                return ENC(static_cast<const T *>(r), a, al, h, u, f);
            },
            SSZ,
            as_void<T, DEC>,
            pointers};
}

// P is the common prefix of the four function names and, as text, the record's name. ## before
// __VA_ARGS__ drops the comma if the pointers flag is left out, which then defaults to false.
#define KR_HW(P, T, R, ...) hw<T, P##_get_tlv_sz, P##_to_tlv, P##_get_struct_sz, P##_to_struct>(#P, R, ##__VA_ARGS__)

TEST_F(AgentFamilies, HandWrittenRecordsRoundTripAndRefuseTruncation)
{
    const hw_record records[] = {
        KR_HW(rix_agents_hulvey_fabv_pcinfo, rix_agents_hulvey_fabv_pcinfo_t, random_fabv),
        KR_HW(rix_agents_get_lacp_channel_info_rsp, rix_agents_get_lacp_channel_info_rsp_t, random_lacp),
        KR_HW(rix_agents_port_cmd_payld, rix_agents_port_cmd_payld_t, random_pcmd),
        KR_HW(rix_agents_snoop_v4_group_payld, rix_agents_snoop_v4_group_payld_t, random_snoop),
        KR_HW(rix_agents_set_cbl_req_payld, rix_agents_set_cbl_req_payld_t, random_cbl, true),
    };
    // A fixed seed gives the same records in each run, so a failing round can be repeated.
    std::mt19937 rng(39);
    for (const hw_record &h : records) {
        for (int round = 0; round < 12; round++) {
            SCOPED_TRACE(std::string(h.name) + " round " + std::to_string(round));
            bytes rec = h.random(rng);
            if (h.pointers) {
                // rec has reached its final place, so base plus offset can now replace the
                // offsets; the encoder follows solo and list.
                auto *r = reinterpret_cast<rix_agents_set_cbl_req_payld_t *>(rec.data());
                r->solo = reinterpret_cast<rix_agents_cbl_solo_data_t *>(rec.data() + reinterpret_cast<uintptr_t>(r->solo));
                r->list = reinterpret_cast<rix_agents_cbl_list_data_t *>(rec.data() + reinterpret_cast<uintptr_t>(r->list));
            }
            uint8_t *arr = nullptr;
            uint32_t alloc = 0, used = 0;
            ASSERT_EQ(0u, h.to_tlv(rec.data(), &arr, &alloc, 0, &used, 0));
            bytes a(arr, arr + used);
            kr_heap_free(kr_agent_heap, arr);
            EXPECT_EQ(h.get_tlv_sz(rec.data()), a.size());
            // The CBL request sizes its word a second time.
            EXPECT_EQ(int32_t(rec.size() + (h.pointers ? 4 : 0)), h.get_struct_sz(a.data(), int32_t(a.size())));

            void *d = nullptr;
            ASSERT_EQ(0u, h.to_struct(&d, a.data(), int32_t(a.size())));
            // The first array has been freed, so pointer and sizes go back to null and 0 for the
            // encoder to allocate anew.
            arr = nullptr;
            alloc = used = 0;
            ASSERT_EQ(0u, h.to_tlv(d, &arr, &alloc, 0, &used, 0));
            // Arrays are compared, not records: random bytes in padding are not sent and so do not
            // come back.
            EXPECT_EQ(a, bytes(arr, arr + used)) << "what travels comes back";
            kr_heap_free(kr_agent_heap, arr);
            kr_heap_free(kr_agent_heap, d);

            // Every shorter length is refused, read from a copy of exactly that size.
            testing::internal::CaptureStdout();
            // Arrays above 4096 bytes are cut at lengths 1, 54, 107 and so on, which keeps the
            // number of decodes down; smaller ones are cut at each length from 1.
            uint32_t step = a.size() > 4096 ? 53 : 1;
            for (uint32_t len = 1; len < a.size(); len += step) {
                bytes cut(a.begin(), a.begin() + len);
                void *o = nullptr;
                uint32_t rc = h.to_struct(&o, cut.data(), int32_t(len));
                if (rc != TLVU_E_TRUNCATED || o != nullptr) {
                    ADD_FAILURE() << "length " << len << " of " << a.size() << ": " << rc;
                    if (o != nullptr) kr_heap_free(kr_agent_heap, o);
                    // Ends the loop, not the test: one report per record is enough, and the stdout
                    // capture started above still has to be closed.
                    break;
                }
            }
            testing::internal::GetCapturedStdout();
        }
    }
}

}   // namespace
