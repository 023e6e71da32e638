// The worked examples of the MAC table, bridge-domain, VTEP and distributed
// MAC and VTEP table messages: byte-exact encodings and their decodes, one
// case each.
#include "codec_test_util.h"
#include "codec_release.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_codecs.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "rix_agents_vtep_codecs.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Six different bytes, so a reversed or shifted address differs from the expected one. The leading
// zero byte must survive as well.
const uint8_t MAC[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// The caller names the record type, as Fn stands for the whole function type and T cannot be
// deduced from it. EXPECT is used because ASSERT works only in functions returning void. A record
// is expected even with a failing expect_rc, and the caller has to free it in both cases.
template <class T, class Fn>
T *decode_with(Fn to_struct, const bytes &a, uint32_t expect_rc = 0)
{
    T *d = nullptr;
    EXPECT_EQ(expect_rc, to_struct(&d, a.data(), int32_t(a.size()), 0));
    EXPECT_NE(nullptr, d);
    return d;
}

// Copies the memory of a record for a byte comparison, padding included. For a record with a list
// behind it, n must be the full size, since sizeof(T) covers just the fixed part.
template <class T>
bytes raw(const T *p, size_t n = sizeof(T))
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
    return bytes(b, b + n);
}

// Family 1 keeps its address in host order in the first four bytes; the other twelve stay zero.
// The encoder does the conversion, so 0x0A000001 goes out as 0a 00 00 01.
inet_addr_t v4(uint32_t host_order)
{
    inet_addr_t a{};
    a.af = 1;
    std::memcpy(a.a, &host_order, 4);
    return a;
}

// Family 2 uses all sixteen bytes, counting up from first: v6(0x20) holds 0x20 to 0x2F.
inet_addr_t v6(uint8_t first)
{
    inet_addr_t a{};
    a.af = 2;
    for (int i = 0; i < 16; i++) a.a[i] = uint8_t(first + i);
    return a;
}

// Makes one heap block of a count with the addresses directly behind it. It comes from the agent's
// heap because a mac_update_fixture that is given the list releases it there. The count has to
// match the addresses, since encoder and comparison both go by it.
rix_agents_ip_list_t *ip_list(std::initializer_list<inet_addr_t> addrs)
{
    auto *l = static_cast<rix_agents_ip_list_t *>(
        kr_heap_alloc_internal(kr_agent_heap, sizeof(rix_agents_ip_list_t) + addrs.size() * sizeof(inet_addr_t),
                               "test", __LINE__));
    l->ip_count = uint32_t(addrs.size());
    uint32_t i = 0;
    for (const inet_addr_t &a : addrs) l->ip[i++] = a;
    return l;
}

// A MAC update of one bridge domain holding 'macs' entries (owned by the
// returned block's lists, released with release_update).
struct mac_update_fixture {
    // Room for exactly one bridge-domain element behind the fixed part, which is why swbd_count
    // below is 1.
    block_of<rix_agents_mac_update_t> u{sizeof(rix_agents_swbd_mac_list_t)};
    rix_agents_mac_list_t *list = nullptr;

    explicit mac_update_fixture(uint32_t macs)
    {
        u->msg_type = 2;
        u->rr_token = 77;
        u->swbd_count = 1;
        u->swbd_mac_list[0].flags = 1;
        u->swbd_mac_list[0].swbd = 4097;
        u->swbd_mac_list[0].mac_version = 9;
        // The MAC list is a separate heap block: the bridge-domain element holds a pointer to it,
        // not the entries.
        list = static_cast<rix_agents_mac_list_t *>(kr_heap_alloc_internal(
            kr_agent_heap, sizeof(rix_agents_mac_list_t) + macs * sizeof(rix_agents_mac_entry_t), "test", __LINE__));
        // Clearing the block makes the vm_ip_list pointers null, the state for entries without
        // addresses. The encoder and the destructor both read those pointers.
        std::memset(list, 0, sizeof(rix_agents_mac_list_t) + macs * sizeof(rix_agents_mac_entry_t));
        list->mac_count = macs;
        for (uint32_t i = 0; i < macs; i++) {
            rix_agents_mac_entry_t &e = list->mac_entry[i];
            e.op = 1;
            // Entries differ in interface, last MAC byte and VTEP address, so a mix-up is visible.
            // Entry 1 has interface 101, a MAC ending in 01 and address 10.0.0.2.
            e.if_index = 100 + i;
            std::memcpy(e.mac, MAC, 6);
            e.mac[5] = uint8_t(i);
            e.vtep_addr = v4(0x0A000001 + i);
            e.module = 3;
        }
        u->swbd_mac_list[0].mac_list = list;
    }
    ~mac_update_fixture()
    {
        // The address lists go first, because their pointers are stored in the list freed next. An
        // address list assigned by a test therefore belongs to the fixture and must not be freed
        // by that test.
        for (uint32_t i = 0; i < list->mac_count; i++) test_release::heap_free(list->mac_entry[i].vm_ip_list);
        test_release::heap_free(list);
        test_release::heap_free(u->cookie);
    }
};

// A name for the failure message and a body to run. The bodies capture nothing, so one example
// cannot depend on what another left behind.
struct Example {
    const char *name;
    std::function<void()> run;
};

class WorkedExamples : public CodecTest {};

TEST_F(WorkedExamples, EncodeExactlyAndDecodeBack)
{
    const Example examples[] = {
        {"MAC table entry: 12 TLVs, 80 bytes, the MAC as six TLVs 47",
         [] {
             // 80 bytes are 4 for the count, 6 * 5 = 30 for the MAC and 46 for the other six TLVs.
             rix_agents_l2_entry_t e{};
             std::memcpy(e.mac, MAC, 6);
             e.vlan = 10;
             e.swbd = 4097;
             e.remote_ip = 1;
             e.if_index = 5;
             e.age = 300;
             e.flags = 0x11;
             bytes a = encode_with(rix_agents_l2_entry_to_tlv, e);
             EXPECT_EQ(80u, a.size());
             auto items = tlv_items(a);
             ASSERT_EQ(12u, items.size());
             for (int i = 0; i < 6; i++) {
                 EXPECT_EQ(47, items[i].type);
                 EXPECT_THAT(items[i].value, ElementsAre(MAC[i]));
             }
             auto *d = decode_with<rix_agents_l2_entry_t>(rix_agents_l2_entry_to_struct, a);
             // Both sides are compared as raw memory, so fields the example does not set must come
             // back as zero too.
             EXPECT_EQ(raw(&e), raw(d));
             kr_heap_free(kr_agent_heap, d);
         }},
        {"secure-MAC learn notification, 50 bytes",
         [] {
             rix_agents_secure_new_learn_notif_t n{};
             n.if_index = 5;
             n.vlan = 10;
             std::memcpy(n.mac, MAC, 6);
             // Count 8, then the interface and the VLAN in four bytes each, then six TLVs 0x2f: 4
             // + 8 + 8 + 6 * 5 = 50.
             const bytes expect = {0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,
                                   0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x2f, 0x00, 0x01,
                                   0x00, 0x00, 0x2f, 0x00, 0x01, 0x11, 0x00, 0x2f, 0x00, 0x01, 0x22, 0x00,
                                   0x2f, 0x00, 0x01, 0x33, 0x00, 0x2f, 0x00, 0x01, 0x44, 0x00, 0x2f, 0x00,
                                   0x01, 0x55};
             bytes a = encode_with(rix_agents_secure_new_learn_notif_to_tlv, n);
             EXPECT_EQ(expect, a);
             auto *d = decode_with<rix_agents_secure_new_learn_notif_t>(rix_agents_secure_new_learn_notif_to_struct, a);
             EXPECT_EQ(raw(&n), raw(d));
             kr_heap_free(kr_agent_heap, d);
         }},
        {"count-only get-MAC reply: 9 TLVs, 81 bytes, 41 decoded",
         [] {
             rix_agents_get_mac_rsp_msg_t r{};
             r.done = 1;
             r.rr_token = 0x1234;
             r.total_entries = 1500;
             r.max_entries = 32000;
             bytes a = encode_with(rix_agents_get_mac_rsp_msg_to_tlv, r);
             // Nine headers of 4 bytes and the count take 40 of the 81 bytes. The values take the
             // other 41, the same number as the decoded record's size.
             EXPECT_EQ(81u, a.size());
             EXPECT_THAT(tlv_types(a), ElementsAre(80, 67, 82, 52, 9, 154, 3, 167, 168));
             EXPECT_THAT(tlv_value(a, 168), ElementsAre(0x00, 0x00, 0x7D, 0x00));
             EXPECT_EQ(41, rix_agents_get_mac_rsp_msg_get_struct_sz(a.data(), int32_t(a.size())));
             auto *d = decode_with<rix_agents_get_mac_rsp_msg_t>(rix_agents_get_mac_rsp_msg_to_struct, a);
             EXPECT_EQ(raw(&r), raw(d));
             kr_heap_free(kr_agent_heap, d);
         }},
        {"get-MAC reply with entries: TLVs 167 and 168 carry the first entry's first eight bytes",
         [] {
             // The two totals occupy the same memory as the start of the first entry, so a reply
             // carries either totals or entries. That is why total_entries and max_entries are
             // left alone here.
             block_of<rix_agents_get_mac_rsp_msg_t> r(2 * sizeof(rix_agents_l2_entry_t));
             r->num_entries = 2;
             r->vlan = 10;
             for (int i = 0; i < 2; i++) {
                 std::memcpy(r->entries[i].mac, MAC, 6);
                 r->entries[i].vlan = 10;
                 r->entries[i].if_index = uint32_t(7 + i);
             }
             bytes a = encode_with(rix_agents_get_mac_rsp_msg_to_tlv, *r);
             // The encoder still sends both totals, reading them from the entry. MAC bytes 00 11
             // 22 33 taken as a little-endian number are 0x33221100, which goes out as 33 22 11
             // 00.
             EXPECT_THAT(tlv_value(a, 167), ElementsAre(0x33, 0x22, 0x11, 0x00));
             // The next four bytes are 44 55 from the MAC and 0a 00 from VLAN 10, giving
             // 0x000a5544.
             EXPECT_THAT(tlv_value(a, 168), ElementsAre(0x00, 0x0a, 0x55, 0x44));
             auto *d = decode_with<rix_agents_get_mac_rsp_msg_t>(rix_agents_get_mac_rsp_msg_to_struct, a);
             // Since the entries follow TLVs 167 and 168, the decoded memory must equal the
             // original over its full length, both entries included.
             EXPECT_EQ(r.storage, raw(d, r.storage.size()));
             kr_heap_free(kr_agent_heap, d);
         }},
        {"bridge-domain configuration: three 165-byte elements, names of 0, 5 and 128 characters",
         [] {
             block_of<rix_agents_bd_config_payld_t> c(3 * sizeof(rix_agents_bd_info_t));
             c->num_bds = 3;
             c->is_create = 1;
             c->rr_token = 99;
             const std::string names[3] = {"", "blue1", std::string(128, 'n')};
             for (int i = 0; i < 3; i++) {
                 rix_agents_bd_info_t &b = c->bd_list[i];
                 b.swbd = uint32_t(4096 + i);
                 b.vlan = uint16_t(100 + i);
                 b.segid = uint32_t(5000 + i);
                 b.mcast_ip = 0xE1000001;
                 // Copies the characters without a terminator and relies on the zeroed block to
                 // end the name.
                 std::memcpy(b.bd_name, names[i].data(), names[i].size());
                 b.cfg_flags = 1;
             }
             // The second element starts at 177 = 12 + 165, so the list begins at offset 12 and
             // the elements have no gap between them.
             EXPECT_EQ(177, reinterpret_cast<uint8_t *>(&c->bd_list[1]) - c.storage.data());
             bytes a = encode_with(rix_agents_bd_config_payld_to_tlv, *c);
             std::vector<size_t> name_lengths;
             for (const tlv_item &i : tlv_items(a))
                 if (i.type == 26) name_lengths.push_back(tlv_value(i.value, 149).size());
             // A name travels with its terminating zero, so 5 characters take 6 bytes and 128 take
             // 129. The empty name is the exception: it takes no bytes, not one.
             EXPECT_THAT(name_lengths, ElementsAre(0, 6, 129));
             auto *d = decode_with<rix_agents_bd_config_payld_t>(rix_agents_bd_config_payld_to_struct, a);
             EXPECT_EQ(c.storage, raw(d, c.storage.size()));
             kr_heap_free(kr_agent_heap, d);
         }},
        {"private-VLAN reply: TLV 9 before TLV 14",
         [] {
             rix_agents_pvlan_assoc_rsp_payld_t r{};
             // Different values, 3 and 8, show which field is under which type: the token goes
             // first as TLV 9, then the status as TLV 14.
             r.status = 3;
             r.rr_token = 8;
             bytes a = encode_with(rix_agents_pvlan_assoc_rsp_payld_to_tlv, r);
             EXPECT_EQ((bytes{0, 0, 0, 2, 0, 9, 0, 4, 0, 0, 0, 8, 0, 14, 0, 4, 0, 0, 0, 3}), a);
         }},
        {"VLAN-to-segment configuration: 201, 202, 205, 203, fifty 206, then the mappings from offset 216",
         [] {
             block_of<rix_agents_vlan_vxlan_mapping_config_payld_t> c(2 * sizeof(rix_agents_vlan_vxlan_mapping_config_t));
             c->create = 1;
             c->rr_token = 41;
             c->list_cnt = 2;
             c->num_if_index = 50;
             for (int i = 0; i < 50; i++) c->if_index[i] = uint32_t(0x1000 + i);
             std::memcpy(c->mapping_list[0].bd_name, "seg-a", 5);
             c->mapping_list[0].vlan = 10;
             c->mapping_list[1].vlan = 11;
             c->mapping_list[1].status = 2;
             // Pins the position of the mappings in memory, which lie behind the interface slots.
             EXPECT_EQ(216, reinterpret_cast<uint8_t *>(&c->mapping_list[0]) - c.storage.data());
             bytes a = encode_with(rix_agents_vlan_vxlan_mapping_config_payld_to_tlv, *c);
             // Four single TLVs, one TLV per interface index, then one per mapping: 56 in all.
             std::vector<uint16_t> expect = {201, 202, 205, 203};
             expect.insert(expect.end(), 50, 206);
             expect.insert(expect.end(), {204, 204});
             EXPECT_EQ(expect, tlv_types(a));
             // Inside a mapping, 207 stands between 198 and 199, so the types are not in ascending
             // order here either.
             EXPECT_THAT(tlv_types(tlv_value(a, 204)), ElementsAre(198, 207, 199, 200));
             auto *d = decode_with<rix_agents_vlan_vxlan_mapping_config_payld_t>(
                 rix_agents_vlan_vxlan_mapping_config_payld_to_struct, a);
             EXPECT_EQ(c.storage, raw(d, c.storage.size()));
             kr_heap_free(kr_agent_heap, d);

             // A 51st interface index overflows the 50 slots.
             bytes more = a;
             // Raises the low byte of the leading count from 56 to 57, with no carry to take care
             // of. Without it the appended TLV would lie beyond the announced array. 0xce is 206,
             // an interface index.
             more[3]++;
             more.insert(more.end(), {0x00, 0xce, 0x00, 0x04, 0, 0, 0, 1});
             testing::internal::CaptureStdout();
             // The decode fails but still hands out a record, so it is freed below like a good
             // one.
             d = decode_with<rix_agents_vlan_vxlan_mapping_config_payld_t>(
                 rix_agents_vlan_vxlan_mapping_config_payld_to_struct, more, TLVU_E_OVERFLOW);
             testing::internal::GetCapturedStdout();
             kr_heap_free(kr_agent_heap, d);
         }},
        {"inet_addr_t of family 1 with 16-bit headers, and inside a 32-bit record",
         [] {
             inet_addr_t a = v4(0x0A000001);
             bytes e = encode_with(inet_addr_to_tlv, a);
             // TLV 0xc5 = 197 holds the family and TLV 0xe6 = 230 the address: 4 + 8 + 8 = 20
             // bytes.
             EXPECT_EQ((bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0xc5, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,
                              0x00, 0xe6, 0x00, 0x04, 0x0a, 0x00, 0x00, 0x01}), e);
             auto *d = decode_with<inet_addr_t>(inet_addr_to_struct, e);
             EXPECT_EQ(raw(&a), raw(d));
             kr_heap_free(kr_agent_heap, d);

             rix_agents_mac_entry_t m{};
             m.vtep_addr = a;
             bytes me = encode_with(rix_agents_mac_entry_to_tlv, m);
             // Inside a MAC entry the same address uses four-byte types and lengths, so it grows
             // to 4 + 12 + 12 = 28 bytes. A nested record takes its header width from the message
             // around it.
             EXPECT_EQ((bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xc5, 0x00, 0x00, 0x00, 0x04,
                              0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xe6, 0x00, 0x00, 0x00, 0x04,
                              0x0a, 0x00, 0x00, 0x01}),
                       tlv32_value(me, 171));
             auto *dm = decode_with<rix_agents_mac_entry_t>(rix_agents_mac_entry_to_struct, me);
             EXPECT_EQ(raw(&a), raw(&dm->vtep_addr));
             // A MAC entry can own an address list, so it is released by the helper and not as a
             // single block.
             test_release::mac_entry(dm);
         }},
        {"inet_addr_t of families 2, 0 and 3; an address before its family is ignored",
         [] {
             inet_addr_t six = v6(0x20);
             bytes e = encode_with(inet_addr_to_tlv, six);
             EXPECT_EQ(16u, tlv_value(e, 230).size());
             auto *d = decode_with<inet_addr_t>(inet_addr_to_struct, e);
             EXPECT_EQ(raw(&six), raw(d));
             kr_heap_free(kr_agent_heap, d);
             // For a family other than 1 and 2 no address bytes are sent, even though the record
             // holds 10.0.0.1.
             for (uint32_t fam : {0u, 3u}) {
                 inet_addr_t o = v4(0x0A000001);
                 o.af = fam;
                 EXPECT_TRUE(tlv_value(encode_with(inet_addr_to_tlv, o), 230).empty()) << fam;
             }
             // The address TLV 230 comes first here. The decoder needs the family to interpret it,
             // and at that point none is known, so the address stays zero although the family
             // arrives afterwards. An encoder must therefore write 197 before 230.
             const bytes late = {0x00, 0x00, 0x00, 0x02, 0x00, 0xe6, 0x00, 0x04, 0x0a, 0x00, 0x00, 0x01,
                                 0x00, 0xc5, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01};
             d = decode_with<inet_addr_t>(inet_addr_to_struct, late);
             EXPECT_EQ(1u, d->af);
             EXPECT_EQ(bytes(16, 0), bytes(d->a, d->a + 16));
             kr_heap_free(kr_agent_heap, d);
         }},
        {"table request for three bridge domains: 184 bytes, its count in host order",
         [] {
             block_of<rix_agents_get_swbd_info_req_t> r(3 * sizeof(rix_agents_swbd_version_t));
             r->msg_type = 1;
             r->rr_token = 0x0BADF00D;
             r->swbd_count = 3;
             for (uint32_t i = 0; i < 3; i++) r->swbd_version[i] = {4096 + i, 10 + i, 20 + i};
             bytes a = encode_with(rix_agents_get_swbd_info_req_to_tlv, *r);
             // 4 for the count, three TLVs of 12 bytes and three of 8 + 40: 4 + 36 + 144 = 184.
             EXPECT_EQ(184u, a.size());
             EXPECT_THAT(tlv32_types(a), ElementsAre(270, 46, 182, 268, 268, 268));
             // This number is copied as it lies in memory, so 3 appears as 03 00 00 00. The
             // element lengths and types around it are still most significant byte first.
             EXPECT_THAT(tlv32_value(a, 182), ElementsAre(0x03, 0x00, 0x00, 0x00));
             for (const tlv_item &i : tlv32_items(a))
                 if (i.type == 268) {
                     // Three TLVs with 8-byte headers and 4-byte values behind a 4-byte count: 4 +
                     // 3 * 12 = 40.
                     EXPECT_EQ(40u, i.value.size());
                     EXPECT_THAT(tlv32_types(i.value), ElementsAre(148, 266, 267));
                 }
             auto *d = decode_with<rix_agents_get_swbd_info_req_t>(rix_agents_get_swbd_info_req_to_struct, a);
             EXPECT_EQ(r.storage, raw(d, r.storage.size()));
             kr_heap_free(kr_agent_heap, d);
         }},
        {"VTEP list update with a null list: TLV 178 of length 0, decoded to null",
         [] {
             rix_agents_swbd_vtep_list_update_t u{};
             u.swbd = 4100;
             u.vtep_version = 3;
             bytes a = encode_with(rix_agents_swbd_vtep_list_update_to_tlv, u);
             // Empty and absent lists look alike to the receiver of this value, and the decoded
             // pointer below must be null and not an empty list.
             EXPECT_TRUE(tlv32_value(a, 178).empty());
             auto *d = decode_with<rix_agents_swbd_vtep_list_update_t>(rix_agents_swbd_vtep_list_update_to_struct, a);
             EXPECT_EQ(nullptr, d->vtep_list);
             EXPECT_EQ(4100u, d->swbd);
             kr_heap_free(kr_agent_heap, d);
         }},
        {"the list in TLV 178 has 32-bit headers, the cookie in TLV 188 16-bit ones",
         [] {
             block_of<rix_agents_vtep_list_t> l(sizeof(rix_agents_vtep_t));
             l->vtep_count = 1;
             l->vtep[0].notif_type = 1;
             l->vtep[0].ip = v4(0xC0A80001);
             rix_agents_swbd_vtep_list_update_t u{};
             // The record only borrows the list, which stays with l. The decoder allocates a list
             // of its own, so the decoded one has to be freed separately.
             u.vtep_list = &*l;
             bytes a = encode_with(rix_agents_swbd_vtep_list_update_to_tlv, u);
             bytes inner = tlv32_value(a, 178);
             EXPECT_THAT(tlv32_types(inner), ElementsAre(174, 181));
             EXPECT_THAT(tlv32_types(tlv32_value(inner, 181)), ElementsAre(169, 170, 171));
             auto *d = decode_with<rix_agents_swbd_vtep_list_update_t>(rix_agents_swbd_vtep_list_update_to_struct, a);
             ASSERT_NE(nullptr, d->vtep_list);
             EXPECT_EQ(l.storage, raw(d->vtep_list, l.storage.size()));
             // The list goes before the record, because the pointer to it is read from that
             // record.
             kr_heap_free(kr_agent_heap, d->vtep_list);
             kr_heap_free(kr_agent_heap, d);

             rix_agents_dov_mac_cookie_t cookie{};
             cookie.swbd = 4100;
             std::memcpy(cookie.mac, MAC, 6);
             rix_agents_mac_update_t m{};
             m.cookie_type = 1;
             m.cookie_len = sizeof cookie;
             // The cookie stays on the stack and is just read by the encoder; m is not passed to a
             // release helper.
             m.cookie = &cookie;
             bytes mu = encode_with(rix_agents_mac_update_to_tlv, m);
             bytes c = tlv32_value(mu, 188);
             EXPECT_THAT(tlv_types(c), ElementsAre(148, 229));
             // The MAC is one TLV of six bytes in a cookie, not six TLVs of one byte as in the
             // table entry above.
             EXPECT_THAT(tlv_value(c, 229), ElementsAreArray(MAC));
         }},
        {"cookie types 0, 1 and 2 round-trip; type 0 and a null cookie travel empty; type 3 fails",
         [] {
             rix_agents_dov_mac_cookie_t dov{};
             dov.swbd = 4101;
             std::memcpy(dov.mac, MAC, 6);
             rix_agents_rix_mac_cookie_t rix{};
             rix.tick = 12345;
             rix.slot = 3;
             std::memcpy(rix.mac, MAC, 6);
             // A size of 0 marks the cases that must come back without a cookie. The first has a
             // cookie but type 0, the second type 1 but no cookie.
             struct { uint8_t type; void *cookie; uint16_t len; size_t size; } cases[] = {
                 {0, &dov, 12, 0}, {1, nullptr, 12, 0}, {1, &dov, 12, sizeof dov}, {2, &rix, 16, sizeof rix}};
             for (const auto &c : cases) {
                 SCOPED_TRACE(int(c.type));
                 rix_agents_mac_update_t m{};
                 m.cookie_type = c.type;
                 m.cookie_len = c.len;
                 m.cookie = c.cookie;
                 bytes a = encode_with(rix_agents_mac_update_to_tlv, m);
                 auto *d = decode_with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct, a);
                 if (c.size == 0) {
                     EXPECT_TRUE(tlv32_value(a, 188).empty());
                     EXPECT_EQ(nullptr, d->cookie);
                     // cookie_len was 12 on the sending side. It is expected to be 0 after
                     // decoding, so the length follows the cookie that arrived, not the sender's
                     // field.
                     EXPECT_EQ(0u, d->cookie_len);
                 } else {
                     ASSERT_NE(nullptr, d->cookie);
                     EXPECT_EQ(raw(static_cast<uint8_t *>(c.cookie), c.size),
                               raw(static_cast<uint8_t *>(d->cookie), c.size));
                     EXPECT_EQ(c.len, d->cookie_len);
                 }
                 // The decoded update may own a cookie, so it is released through the helper.
                 test_release::mac_update(d);
             }
             rix_agents_mac_update_t bad{};
             bad.cookie_type = 3;
             bad.cookie = &dov;
             uint8_t *buf = nullptr;
             uint32_t alloc = 0, used = 0;
             testing::internal::CaptureStdout();
             // The encoder is called directly because a failure is expected. The buffer pointer
             // must still be null afterwards, so a refused cookie type leaves nothing to free.
             EXPECT_EQ(TLVU_E_INVALID, rix_agents_mac_update_to_tlv(&bad, &buf, &alloc, 0, &used, 0));
             EXPECT_NE(std::string::npos,
                       testing::internal::GetCapturedStdout().find("rix_agents_mac_update_to_tlv: ERR 0x49"));
             EXPECT_EQ(nullptr, buf);
         }},
        {"MAC update: 245 bytes with one MAC, 106 more per MAC; VM address lists decode back",
         [] {
             for (uint32_t macs : {1u, 2u, 5u}) {
                 mac_update_fixture f(macs);
                 bytes a = encode_with(rix_agents_mac_update_to_tlv, *f.u);
                 // One, two and five MACs give 245, 351 and 669 bytes. The constant step shows
                 // that entries without VM addresses have the same size.
                 EXPECT_EQ(245u + 106u * (macs - 1), a.size()) << macs;
             }
             mac_update_fixture f(3);
             // Entries 0 and 2 get lists of different lengths and entry 1 keeps none, so a decoder
             // that attached a list to the wrong entry would be caught. The fixture frees them.
             f.list->mac_entry[0].vm_ip_list = ip_list({v4(0x0A010101), v6(0x40)});
             f.list->mac_entry[2].vm_ip_list = ip_list({v4(0x0A010102)});
             bytes a = encode_with(rix_agents_mac_update_to_tlv, *f.u);
             auto *d = decode_with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct, a);
             ASSERT_EQ(1u, d->swbd_count);
             rix_agents_mac_list_t *l = d->swbd_mac_list[0].mac_list;
             ASSERT_NE(nullptr, l);
             // The count is checked before the loop, which would otherwise read past a shorter
             // list.
             ASSERT_EQ(3u, l->mac_count);
             for (uint32_t i = 0; i < 3; i++) {
                 SCOPED_TRACE(i);
                 const rix_agents_mac_entry_t &want = f.list->mac_entry[i];
                 const rix_agents_mac_entry_t &got = l->mac_entry[i];
                 // The comparison stops in front of vm_ip_list, since the two pointers differ by
                 // nature. The module is not part of that range and is compared on its own.
                 EXPECT_EQ(raw(&want, offsetof(rix_agents_mac_entry_t, vm_ip_list)),
                           raw(&got, offsetof(rix_agents_mac_entry_t, vm_ip_list)));
                 EXPECT_EQ(want.module, got.module);
                 if (want.vm_ip_list == nullptr) {
                     EXPECT_EQ(nullptr, got.vm_ip_list);
                     continue;
                 }
                 ASSERT_NE(nullptr, got.vm_ip_list);
                 // The lists are compared by content: the count and as many addresses as the
                 // original holds.
                 size_t n = sizeof(rix_agents_ip_list_t) + want.vm_ip_list->ip_count * sizeof(inet_addr_t);
                 EXPECT_EQ(raw(want.vm_ip_list, n), raw(got.vm_ip_list, n));
             }
             test_release::mac_update(d);
         }},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.name);
        // An ASSERT that fails inside a body returns from that body alone, so the remaining
        // examples still run; the trace names the one that failed.
        e.run();
    }
}

}   // namespace
