// Hostile payloads for the MAC table, bridge-domain, VTEP and distributed
// table records: each is refused with a clear code or decoded within its
// bounds, and nothing decoded is left in the heap once the record is
// released (the fixture checks the agent heap; ASan checks the reads).
#include "codec_release.h"
#include "codec_test_util.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "rix_agents_vtep_codecs.h"

#include <functional>
#include <string>

namespace {

// Big-endian, from shift 24 down to 0. The shift must be signed, since the loop ends when it
// reaches -8.
void put32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void put16(bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// One TLV for arr(). Left at UINT32_MAX, the length is taken from the value; otherwise it is
// written as given while only the real bytes follow. {14, be32(2), 40} claims 40 bytes and carries
// 4.
struct tlv_in {
    uint32_t type;
    bytes value;
    uint32_t length = UINT32_MAX;   // the length to claim, when it lies
};

// An array written by hand, with 32- or 16-bit headers.
bytes arr(int width, std::initializer_list<tlv_in> tlvs, uint32_t count = UINT32_MAX)
{
    bytes a;
    // UINT32_MAX stands for the true number of TLVs, as it does for a length.
    put32(a, count != UINT32_MAX ? count : uint32_t(tlvs.size()));
    for (const tlv_in &t : tlvs) {
        uint32_t len = t.length != UINT32_MAX ? t.length : uint32_t(t.value.size());
        if (width == 32) {
            put32(a, t.type);
            put32(a, len);
        } else {
            // With 16-bit headers only the low half of the type and length is written, so a false
            // length near 2^32 needs the 32-bit form.
            put16(a, uint16_t(t.type));
            put16(a, uint16_t(len));
        }
        a.insert(a.end(), t.value.begin(), t.value.end());
    }
    return a;
}

bytes be32(uint32_t v)
{
    bytes b;
    put32(b, v);
    return b;
}

// The family goes first because an address that arrives before its family is ignored.
bytes inet_v4(int width, uint32_t ip)
{
    return arr(width, {{197, be32(1)}, {230, be32(ip)}});
}

// 'last' is the final octet of the MAC and tells entries apart after decoding. Without an ip_list,
// TLV 184 is still sent, with length 0.
bytes mac_entry(uint8_t last, const bytes &ip_list = {})
{
    return arr(32, {{42, be32(1)}, {2, be32(9)}, {229, {0, 0x11, 0x22, 0x33, 0x44, last}},
                    {171, inet_v4(32, 0x0A000001)}, {184, ip_list}, {186, be32(3)}});
}

// 'count' is what TLV 182 claims and 'addrs' is how many addresses are really written. The array's
// own count word stays true: ip_list(4, 1) has 2 TLVs, claims 4 addresses and carries 1. Its
// headers are 16-bit although it travels inside a 32-bit entry.
bytes ip_list(uint32_t count, uint32_t addrs)
{
    bytes a;
    put32(a, 1 + addrs);
    put16(a, 182);
    put16(a, 4);
    put32(a, count);
    for (uint32_t i = 0; i < addrs; i++) {
        bytes v = inet_v4(16, 0x0A000100 + i);
        put16(a, 194);
        put16(a, uint16_t(v.size()));
        a.insert(a.end(), v.begin(), v.end());
    }
    return a;
}

// As in ip_list(), 'count' may disagree with the entries while the number of TLVs stays true, so a
// refusal comes from the claimed count and not from a broken array. The headers here are 32-bit.
bytes mac_list(uint32_t count, std::initializer_list<bytes> entries)
{
    bytes a;
    put32(a, 1 + uint32_t(entries.size()));
    put32(a, 182);
    put32(a, 4);
    put32(a, count);
    for (const bytes &e : entries) {
        put32(a, 172);
        put32(a, uint32_t(e.size()));
        a.insert(a.end(), e.begin(), e.end());
    }
    return a;
}

// Wraps 'list' in exactly one bridge domain, whatever swbd_count claims. The cookie has type 0,
// length 0 and no bytes, so these payloads exercise the lists alone.
bytes mac_update(const bytes &list, uint32_t swbd_count = 1)
{
    bytes bd = arr(32, {{265, be32(0)}, {148, be32(4097)}, {266, be32(2)}, {195, list}});
    return arr(32, {{46, be32(0)}, {9, be32(5)}, {189, {0}}, {187, {0, 0}}, {188, {}},
                    {182, be32(swbd_count)}, {191, bd}});
}

// One payload with its expected outcome. The table must describe the same record type that
// 'decode' produces, because the release finds the owned lists through it.
struct Case {
    const char *name;
    std::function<bytes()> payload;
    uint32_t rc;
    // Decodes with the record's codec set and checks the result; the record
    // is released afterwards.
    std::function<uint32_t(const bytes &, void **)> decode;
    tlvu_table_t *table;
    std::function<void(void *)> check = nullptr;
};

template <class T, class Fn>
std::function<uint32_t(const bytes &, void **)> with(Fn to_struct)
{
    // Hides the record type behind a void pointer so that one loop can serve every codec. The
    // pointer is handed out whatever the return code, since a refused payload can still leave a
    // partly decoded record to release.
    return [to_struct](const bytes &a, void **out) {
        T *r = nullptr;
        uint32_t rc = to_struct(&r, a.data(), int32_t(a.size()), 0);
        *out = r;
        return rc;
    };
}

// Adds nothing of its own; the base TearDown turns a block left behind by a case into a test
// failure.
class Hostile : public CodecTest {};

TEST_F(Hostile, PayloadsAreRefusedOrBounded)
{
    const std::string long_name(200, 'x');
    const Case cases[] = {
        {"truncated array", [] { bytes a = mac_update(mac_list(1, {mac_entry(1)})); a.resize(a.size() - 3); return a; },
         TLVU_E_TRUNCATED, with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl},
        {"a TLV length past the payload",
         [] { return arr(16, {{9, be32(1)}, {14, be32(2), 40}}); }, TLVU_E_TRUNCATED,
         with<rix_agents_flush_mac_rsp_msg_t>(rix_agents_flush_mac_rsp_msg_to_struct), rix_agents_flush_mac_rsp_msg_tbl},
        {"a 32-bit length near 2^32",
         [] { return arr(32, {{270, be32(1)}, {46, be32(2), 0xFFFFFFF8u}}); }, TLVU_E_TRUNCATED,
         with<rix_agents_get_swbd_info_req_t>(rix_agents_get_swbd_info_req_to_struct), rix_agents_get_swbd_info_req_tbl},
        {"a MAC list that lies about its own lengths",
         [] {
             // In the finished list, bytes 0 to 3 are the count, 4 to 7 the type and 8 to 11 the
             // length, so byte 11 is the low byte of a length that was 4. The list has 122 bytes
             // and the false value would end at 12 + 64 = 76, inside the MAC entry, where the next
             // header would be read from unrelated bytes.
             bytes l = mac_list(1, {mac_entry(1)});
             l[11] = 0x40;   // TLV 182 claims 64 bytes
             return mac_update(l);
         },
         TLVU_E_TRUNCATED, with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl,
         [](void *r) { EXPECT_EQ(nullptr, static_cast<rix_agents_mac_update_t *>(r)->swbd_mac_list[0].mac_list); }},
        {"a VM address list shorter than its count word",
         [] { return mac_update(mac_list(1, {mac_entry(1, {0, 0, 1})})); }, TLVU_E_TRUNCATED,
         with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl},
        {"a MAC list whose count names more entries than arrived",
         [] { return mac_update(mac_list(5, {mac_entry(1), mac_entry(2)})); }, TLVU_E_TRUNCATED,
         with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl},
        {"a VM address list whose count names more addresses than arrived",
         [] { return mac_update(mac_list(1, {mac_entry(1, ip_list(4, 1))})); }, TLVU_E_TRUNCATED,
         with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl},
        {"bridge domains counted beyond those that arrived", [] { return mac_update(mac_list(0, {}), 3); },
         TLVU_E_TRUNCATED, with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl,
         [](void *r) { EXPECT_EQ(1u, static_cast<rix_agents_mac_update_t *>(r)->swbd_count) << "lowered to what arrived"; }},
        {"a VTEP list counted beyond its end points",
         [] {
             // TLV 174 claims two end points and one TLV 181 follows. The outer counts, 267 and
             // 179, are both 1 and true, so only the inner list is at fault.
             bytes vl = arr(32, {{174, be32(2)}, {181, arr(32, {{169, be32(0)}, {170, be32(1)}, {171, inet_v4(32, 7)}})}});
             bytes bd = arr(32, {{148, be32(4097)}, {267, be32(1)}, {177, be32(0)}, {178, vl}});
             return arr(32, {{9, be32(1)}, {179, be32(1)}, {180, bd}});
         },
         TLVU_E_TRUNCATED, with<rix_agents_swbd_vtep_update_req_t>(rix_agents_swbd_vtep_update_req_to_struct),
         rix_agents_swbd_vtep_update_req_tbl},
        {"static MACs counted beyond their entries",
         [] { return arr(16, {{42, be32(1)}, {9, be32(2)}, {11, be32(2)}, {44, arr(16, {{2, be32(5)}})}}); },
         TLVU_E_TRUNCATED, with<rix_agents_static_mac_req_payld_t>(rix_agents_static_mac_req_payld_to_struct),
         rix_agents_static_mac_req_payld_tbl},
        {"bridge domains of a configuration counted beyond their elements",
         [] { return arr(16, {{24, be32(4)}, {25, {1}}, {9, be32(2)}, {26, arr(16, {{7, be32(5)}})}}); },
         TLVU_E_TRUNCATED, with<rix_agents_bd_config_payld_t>(rix_agents_bd_config_payld_to_struct),
         rix_agents_bd_config_payld_tbl},
        {"mappings counted beyond their elements",
         [] { return arr(16, {{201, {1}}, {202, be32(2)}, {204, arr(16, {{198, be32(5)}})}}); }, TLVU_E_TRUNCATED,
         with<rix_agents_vlan_vxlan_mapping_config_payld_t>(rix_agents_vlan_vxlan_mapping_config_payld_to_struct),
         rix_agents_vlan_vxlan_mapping_config_payld_tbl},
        {"a count below the entries: the rest are released",
         [] { return mac_update(mac_list(1, {mac_entry(1, ip_list(1, 1)), mac_entry(2, ip_list(1, 1))})); }, 0,
         with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl,
         [](void *r) {
             // Two entries arrived under a count of 1. The release walks only mac_count entries,
             // so the second entry's address list must already be freed and its pointer cleared,
             // or it would stay in the heap.
             rix_agents_mac_list_t *l = static_cast<rix_agents_mac_update_t *>(r)->swbd_mac_list[0].mac_list;
             ASSERT_NE(nullptr, l);
             EXPECT_EQ(1u, l->mac_count);
             EXPECT_NE(nullptr, l->mac_entry[0].vm_ip_list);
             EXPECT_EQ(nullptr, l->mac_entry[1].vm_ip_list);
         }},
        {"a list TLV received twice replaces the first",
         [] {
             // The first list owns an address list as well, so replacing it has to free two
             // levels. The second list has none, and its MAC ends in 2 instead of 1.
             bytes l1 = mac_list(1, {mac_entry(1, ip_list(1, 1))});
             bytes l2 = mac_list(1, {mac_entry(2)});
             bytes bd = arr(32, {{148, be32(4097)}, {195, l1}, {195, l2}});
             return arr(32, {{182, be32(1)}, {191, bd}});
         },
         0, with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl,
         [](void *r) {
             rix_agents_mac_list_t *l = static_cast<rix_agents_mac_update_t *>(r)->swbd_mac_list[0].mac_list;
             ASSERT_NE(nullptr, l);
             // The final octet 2 comes from the second list, so the later TLV won.
             EXPECT_EQ(2, l->mac_entry[0].mac[5]);
         }},
        // The type of a cookie comes before it: one that follows would label a
        // 12-byte supervisor cookie as the 16-byte kind of the module.
        {"a cookie type after the cookie",
         [] {
             bytes cookie = arr(16, {{148, be32(4100)}, {229, {0, 0x11, 0x22, 0x33, 0x44, 0x55}}});
             // The second TLV 189 changes the type from 1 to 2 once the cookie has been decoded.
             // TLV 182 claims no bridge domains, which leaves the cookie as the only thing to
             // refuse and to release.
             return arr(32, {{46, be32(0)}, {9, be32(5)}, {189, {1}}, {187, {0, 12}}, {188, cookie}, {189, {2}},
                             {182, be32(0)}});
         },
         TLVU_E_INVALID, with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl},
        {"a cookie type after the cookie, in the reply",
         [] {
             bytes cookie = arr(16, {{148, be32(4100)}, {229, {0, 0x11, 0x22, 0x33, 0x44, 0x55}}});
             // The reply carries no TLV 187, so the order rule has to hold without a cookie
             // length.
             return arr(32, {{14, be32(0)}, {9, be32(5)}, {189, {1}}, {188, cookie}, {189, {2}}, {182, be32(0)}});
         },
         TLVU_E_INVALID, with<rix_agents_mac_update_rsp_t>(rix_agents_mac_update_rsp_to_struct),
         rix_agents_mac_update_rsp_tbl},
        {"a cookie type before the cookie, given twice",
         [] {
             bytes cookie = arr(16, {{148, be32(4100)}, {229, {0, 0x11, 0x22, 0x33, 0x44, 0x55}}});
             // Repeating the type is allowed while no cookie has arrived: the last value, 1, is
             // kept and the cookie is decoded as that kind.
             return arr(32, {{189, {2}}, {189, {1}}, {188, cookie}, {182, be32(0)}});
         },
         0, with<rix_agents_mac_update_t>(rix_agents_mac_update_to_struct), rix_agents_mac_update_tbl,
         [](void *r) {
             // The cookie is an untyped pointer, so cookie_type is checked before it is read as
             // the record that belongs to type 1.
             auto *u = static_cast<rix_agents_mac_update_t *>(r);
             EXPECT_EQ(1, u->cookie_type);
             ASSERT_NE(nullptr, u->cookie);
             EXPECT_EQ(4100u, static_cast<rix_agents_dov_mac_cookie_t *>(u->cookie)->swbd);
         }},
        {"a 129-byte name without a terminator",
         [] { return arr(16, {{9, be32(1)}, {149, bytes(129, 'n')}}); }, 0,
         with<rix_agents_flush_mac_req_msg_t>(rix_agents_flush_mac_req_msg_to_struct), rix_agents_flush_mac_req_msg_tbl,
         [](void *r) {
             // The 129 bytes fill the field completely. The last one gives way to the terminator,
             // which leaves 128 characters and lets the string constructor stop inside the field.
             auto *f = static_cast<rix_agents_flush_mac_req_msg_t *>(r);
             EXPECT_EQ(std::string(128, 'n'), std::string(reinterpret_cast<char *>(f->bd_name)));
         }},
        {"a name longer than its field",
         [long_name] { return arr(16, {{149, bytes(long_name.begin(), long_name.end())}, {198, be32(3)}}); }, 0,
         with<rix_agents_vlan_vxlan_mapping_config_t>(rix_agents_vlan_vxlan_mapping_config_to_struct),
         rix_agents_vlan_vxlan_mapping_config_tbl,
         [](void *r) {
             auto *m = static_cast<rix_agents_vlan_vxlan_mapping_config_t *>(r);
             EXPECT_EQ(0, m->bd_name[128]);
             EXPECT_EQ(3u, m->vlan) << "the field after the name is untouched";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes a = c.payload();
        void *rec = nullptr;
        // Only the decode runs under capture. The output is taken back before the first
        // expectation, so a failure message is printed and not swallowed.
        testing::internal::CaptureStdout();
        uint32_t rc = c.decode(a, &rec);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.rc, rc);
        // A refused payload must also print an error line. Nothing is required of the output when
        // the decode succeeds.
        if (c.rc != 0) {
            EXPECT_NE(std::string::npos, out.find(": ERR 0x")) << out;
        }
        // This runs on refused payloads too, for example to see swbd_count lowered from 3 to 1. An
        // ASSERT that fails inside a check returns only from that lambda, so the release below
        // still happens.
        if (rec != nullptr && c.check) c.check(rec);
        // Walks the lists by the counts in the record, so a count left above what arrived would
        // lead it past the last element. A null record is accepted.
        test_release::release(c.table, rec);
    }
}

}   // namespace
