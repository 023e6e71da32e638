// Every generated record type of every family: filled with arbitrary values,
// encoded and decoded back to what travels (uncarried bytes take their
// defaults), sized exactly, and refused on every truncation of its array.
// Then the engine's behaviour at the codec boundary on one real record.
#include "codec_test_util.h"
#include "kr_stats_codecs.h"
#include "l2fm_codecs.h"
#include "rix_agents_codecs.h"
#include "rix_mgr_codecs.h"
#include "vim_rix_codecs.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_converters.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "rix_agents_vtep_codecs.h"
#include "rix_agents_evb_codecs.h"
#include "rix_agents_ha_codecs.h"
#include "rix_agents_hulvey_codecs.h"
#include "rix_agents_igmp_codecs.h"
#include "rix_agents_lacp_codecs.h"
#include "rix_agents_port_codecs.h"
#include "rix_agents_span_codecs.h"
#include "codec_release.h"
#include "kr_lisp_codecs.h"
#include "kr_wqs_sxp_codecs.h"
#include "kr_qos_codecs.h"
#include "vsim_codecs.h"
#include "pc_cfg_codecs.h"
#include "kr_dhcps_codecs.h"
#include "vns_agent_codecs.h"

#include <gmock/gmock.h>

#include <random>
#include <string>

namespace {

using ::testing::ElementsAre;

struct family_t {
    const kr_codec_desc_t *records;
    uint32_t n;
};

const family_t families[] = {
    {rix_mgr_codec_catalogue, rix_mgr_codec_catalogue_len},
    {kr_stats_codec_catalogue, kr_stats_codec_catalogue_len},
    {vim_rix_codec_catalogue, vim_rix_codec_catalogue_len},
    {l2fm_codec_catalogue, l2fm_codec_catalogue_len},
    {rix_agents_codec_catalogue, rix_agents_codec_catalogue_len},
    {rix_agents_mac_codec_catalogue, rix_agents_mac_codec_catalogue_len},
    {rix_agents_bd_codec_catalogue, rix_agents_bd_codec_catalogue_len},
    {rix_agents_vtep_codec_catalogue, rix_agents_vtep_codec_catalogue_len},
    {rix_agents_dist_codec_catalogue, rix_agents_dist_codec_catalogue_len},
    {rix_agents_port_codec_catalogue, rix_agents_port_codec_catalogue_len},
    {rix_agents_lacp_codec_catalogue, rix_agents_lacp_codec_catalogue_len},
    {rix_agents_igmp_codec_catalogue, rix_agents_igmp_codec_catalogue_len},
    {rix_agents_span_codec_catalogue, rix_agents_span_codec_catalogue_len},
    {rix_agents_hulvey_codec_catalogue, rix_agents_hulvey_codec_catalogue_len},
    {rix_agents_evb_codec_catalogue, rix_agents_evb_codec_catalogue_len},
    {rix_agents_ha_codec_catalogue, rix_agents_ha_codec_catalogue_len},
    {vsim_codec_catalogue, vsim_codec_catalogue_len},
    {kr_lisp_codec_catalogue, kr_lisp_codec_catalogue_len},
    {kr_wqs_sxp_codec_catalogue, kr_wqs_sxp_codec_catalogue_len},
    {kr_qos_codec_catalogue, kr_qos_codec_catalogue_len},
    {pc_cfg_codec_catalogue, pc_cfg_codec_catalogue_len},
    {kr_dhcps_codec_catalogue, kr_dhcps_codec_catalogue_len},
    {vns_agent_codec_catalogue, vns_agent_codec_catalogue_len},
};

constexpr uint32_t ELEMENTS = 2;

// What a custom field carries, known by its converter.
enum class conv { plain, name, mac, inet, list, cookie, other };

conv kind_of(const tlvu_field_t &f)
{
    if ((f.flags & TLVU_USER) == 0) return conv::plain;
    if (f.to_tlv == bd_name_struct_to_tlv || f.to_tlv == fwm_flush_mac_bd_name_struct_to_tlv ||
        f.to_tlv == fwm_get_mac_bd_name_struct_to_tlv || f.to_tlv == vlan_vxlan_mapping_config_bd_name_struct_to_tlv)
        return conv::name;
    if (f.to_tlv == rix_agents_mac_entry_mac_to_data_buf || f.to_tlv == rix_agents_mac_entry_rsp_mac_to_data_buf ||
        f.to_tlv == rix_agents_rix_mac_cookie_to_data_buf || f.to_tlv == rix_agents_dov_mac_cookie_to_data_buf)
        return conv::mac;
    if (f.to_tlv == rix_agents_inet_addr_a_to_data_buf) return conv::inet;
    bool plain = false;
    if (test_release::pointer_target(f, &plain) != nullptr) return conv::list;
    if (plain) return conv::cookie;
    return conv::other;
}

// Fields whose converters have tests of their own and no random form here.
bool has_other_fields(tlvu_table_t *t)
{
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        const tlvu_field_t &f = t[i].field;
        if (kind_of(f) == conv::other) return true;
        if (f.sub_table != nullptr && has_other_fields(f.sub_table)) return true;
        bool plain = false;
        tlvu_table_t *target = test_release::pointer_target(f, &plain);
        if (target != nullptr && has_other_fields(target)) return true;
    }
    return false;
}

bool has_user_fields(tlvu_table_t *t)
{
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        const tlvu_field_t &f = t[i].field;
        if ((f.flags & TLVU_USER) != 0) return true;
        if (f.sub_table != nullptr && has_user_fields(f.sub_table)) return true;
    }
    return false;
}

// The open-ended counted array, which grows the record past its fixed part.
const tlvu_field_t *counted_entry(tlvu_table_t *t)
{
    for (uint32_t i = 1; t[i].field.width != -1; i++)
        if ((t[i].field.flags & TLVU_VAR_ARRAY) != 0 && t[i].field.array_bytes == 0) return &t[i].field;
    return nullptr;
}

// Marks the bytes of 'rec' (at 'base' in 'mask') that travel.
void mark_carried(tlvu_table_t *t, const uint8_t *rec, std::vector<bool> &mask, size_t base)
{
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        const tlvu_field_t &f = t[i].field;
        uint32_t w = uint32_t(f.width);
        uint32_t n = 1;
        if ((f.flags & TLVU_FIXED_ARRAY) != 0) n = f.array_bytes / w;
        if ((f.flags & TLVU_VAR_ARRAY) != 0) n = f.count(rec);
        for (uint32_t e = 0; e < n; e++) {
            size_t at = base + f.offset + size_t(e) * w;
            if (f.sub_table != nullptr)
                mark_carried(f.sub_table, rec + f.offset + size_t(e) * w, mask, at);
            else
                for (uint32_t b = 0; b < w; b++) mask[at + b] = true;
        }
    }
}

// Default values of a record of 'size' bytes, nested records' defaults included.
void apply_defaults(tlvu_table_t *t, uint8_t *rec, uint32_t size)
{
    if (t[0].head.default_init != nullptr) t[0].head.default_init(rec, size);
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        const tlvu_field_t &f = t[i].field;
        if (f.sub_table != nullptr && (f.flags & TLVU_VAR_ARRAY) == 0)
            apply_defaults(f.sub_table, rec + f.offset, uint32_t(f.width));
    }
}

// Sets the count that 'count' reads to ELEMENTS. The u8, u16 and u32 words
// of the fixed part that move the count are found by trying each one (a count
// may travel in no TLV, or be the sum of two words); the first gets ELEMENTS,
// the others 0.
bool set_count(tlvu_table_t *t, const tlvu_field_t &counted, uint8_t *rec)
{
    const uint32_t fixed = t[0].head.record_size;
    struct word {
        uint32_t off, width;
    };
    std::vector<word> parts;
    for (uint32_t width : {4u, 2u, 1u}) {
        for (uint32_t off = 0; off + width <= fixed; off++) {
            bool inside = false;   // a part already found covers it
            for (const word &p : parts) inside |= off < p.off + p.width && p.off < off + width;
            if (inside) continue;
            uint8_t saved[4];
            std::memcpy(saved, rec + off, width);
            std::memset(rec + off, 0, width);
            uint32_t base = counted.count(rec);
            rec[off] = 1;   // host order: the low byte first
            uint32_t one = counted.count(rec);
            rec[off] = 2;
            uint32_t two = counted.count(rec);
            std::memcpy(rec + off, saved, width);
            if (one == base + 1 && two == base + 2) parts.push_back({off, width});
        }
    }
    if (parts.empty()) return false;
    for (const word &p : parts) std::memset(rec + p.off, 0, p.width);
    uint32_t v = ELEMENTS;
    std::memcpy(rec + parts[0].off, &v, parts[0].width);
    return counted.count(rec) == ELEMENTS;
}

uint8_t *random_list(tlvu_table_t *t, std::mt19937 &rng, int depth);

// Gives the custom fields of a randomly filled record values they can carry:
// names of any length, any address family, lists (or null) behind pointers.
void fill(tlvu_table_t *t, uint8_t *rec, std::mt19937 &rng, int depth)
{
    // Counted arrays with room in the record hold ELEMENTS of it.
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        const tlvu_field_t &f = t[i].field;
        if ((f.flags & TLVU_VAR_ARRAY) != 0 && f.array_bytes != 0 && !set_count(t, f, rec))
            ADD_FAILURE() << t[0].head.type_name << ": no count";
    }
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        const tlvu_field_t &f = t[i].field;
        uint8_t *at = rec + f.offset;
        switch (kind_of(f)) {
        case conv::name: {
            uint32_t n = rng() % 129;
            std::memset(at, 0, 129);
            for (uint32_t c = 0; c < n; c++) at[c] = uint8_t('a' + rng() % 26);
            break;
        }
        case conv::inet: {
            uint32_t af = rng() % 4;
            std::memcpy(rec, &af, 4);
            break;
        }
        case conv::list: {
            bool plain;
            uint8_t *l = depth < 3 && rng() % 4 != 0 ? random_list(test_release::pointer_target(f, &plain), rng, depth + 1)
                                                     : nullptr;
            std::memcpy(at, &l, sizeof l);
            break;
        }
        case conv::cookie: {
            // The cookie's type and length lie before it.
            uint8_t type = uint8_t(rng() % 3);
            rec[f.offset - 4] = type;
            void *c = nullptr;
            if (type != 0) {
                tlvu_table_t *ct = type == 1 ? rix_agents_dov_mac_cookie_tbl : rix_agents_rix_mac_cookie_tbl;
                uint32_t sz = ct[0].head.record_size;
                auto *b = static_cast<uint8_t *>(kr_heap_alloc_internal(kr_agent_heap, sz, "test", __LINE__));
                for (uint32_t k = 0; k < sz; k++) b[k] = uint8_t(rng());
                c = b;
            }
            std::memcpy(at, &c, sizeof c);
            // An empty cookie decodes with length 0, as a sender sets it.
            uint16_t len = type == 0 ? 0 : uint16_t(rng());
            std::memcpy(at - 2, &len, 2);
            break;
        }
        default:
            break;
        }
        if (f.sub_table == nullptr) continue;
        uint32_t n = (f.flags & TLVU_VAR_ARRAY) != 0 ? f.count(rec) : 1;
        for (uint32_t e = 0; e < n; e++) fill(f.sub_table, at + size_t(e) * uint32_t(f.width), rng, depth);
    }
}

uint8_t *random_list(tlvu_table_t *t, std::mt19937 &rng, int depth)
{
    const tlvu_field_t *counted = counted_entry(t);
    uint32_t size = t[0].head.record_size + (counted != nullptr ? ELEMENTS * uint32_t(counted->width) : 0);
    auto *l = static_cast<uint8_t *>(kr_heap_alloc_internal(kr_agent_heap, size, "test", __LINE__));
    for (uint32_t k = 0; k < size; k++) l[k] = uint8_t(rng());
    if (counted != nullptr && !set_count(t, *counted, l)) ADD_FAILURE() << t[0].head.type_name << ": no count";
    fill(t, l, rng, depth);
    return l;
}

// One header width of the engine, for records nested at a width other than
// their codec set's.
struct width_ops {
    uint32_t (*size)(tlvu_table_t *, const void *);
    uint32_t (*encode)(uint8_t **, uint32_t *, tlvu_table_t *, const void *, uint32_t, uint32_t *, uint32_t);
    uint32_t (*struct_size)(uint32_t *, const uint8_t *, int32_t, tlvu_table_t *);
};
const width_ops w16 = {tlvu_table_size, tlvu_table_convert_struct_to_tlv, tlvu_table_get_struct_size_from_tlv};
const width_ops w32 = {tlvu32_table_size, tlvu32_table_convert_struct_to_tlv, tlvu32_table_get_struct_size_from_tlv};

// The record's codec set where it has one at this width, else the engine.
struct codec {
    const kr_codec_desc_t &d;
    const width_ops &w;
    explicit codec(const kr_codec_desc_t &desc) : d(desc), w(desc.variant == 32 ? w32 : w16) {}

    uint32_t tlv_size(const void *rec) const { return d.get_tlv_sz ? d.get_tlv_sz(rec) : w.size(d.table, rec); }
    bytes encode(const void *rec) const
    {
        uint8_t *arr = nullptr;
        uint32_t alloc = 0, used = 0;
        uint32_t rc = d.to_tlv ? d.to_tlv(rec, &arr, &alloc, 0, &used, 0)
                               : w.encode(&arr, &alloc, d.table, rec, 0, &used, 0);
        EXPECT_EQ(0u, rc);
        bytes a;
        if (rc == 0) a.assign(arr, arr + used);
        if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
        return a;
    }
    uint32_t decode(void **out, const bytes &a, uint32_t len) const
    {
        return d.to_struct ? d.to_struct(out, a.data(), int32_t(len), 0)
                           : kr_codec_to_struct(d.prefix, d.variant, d.table, out, a.data(), int32_t(len), 0);
    }
    int32_t struct_size(const bytes &a) const
    {
        if (d.get_struct_sz) return d.get_struct_sz(a.data(), int32_t(a.size()));
        uint32_t need = 0;
        return w.struct_size(&need, a.data(), int32_t(a.size()), d.table) == 0 ? int32_t(need) : -1;
    }
};

class Catalogue : public CodecTest {};

TEST_F(Catalogue, EveryRecordRoundTripsAndRefusesTruncation)
{
    std::mt19937 rng(24);
    uint32_t checked = 0;
    for (const family_t &fam : families) {
        for (uint32_t r = 0; r < fam.n; r++) {
            const kr_codec_desc_t &d = fam.records[r];
            SCOPED_TRACE(std::string(d.type_name) + " at " + std::to_string(d.variant) + " bits");
            tlvu_table_t *t = d.table;
            ASSERT_STREQ(d.type_name, t[0].head.type_name);
            ASSERT_EQ(d.record_size, t[0].head.record_size);
            if (has_other_fields(t)) continue;   // converters with tests of their own
            const bool custom = has_user_fields(t);
            const codec c(d);
            for (int round = 0; round < (custom ? 8 : 1); round++) {
                const tlvu_field_t *counted = counted_entry(t);
                uint32_t size = d.record_size + (counted != nullptr ? ELEMENTS * uint32_t(counted->width) : 0);
                bytes rec(size);
                for (uint8_t &b : rec) b = uint8_t(rng());
                if (counted != nullptr) {
                    ASSERT_TRUE(set_count(t, *counted, rec.data()));
                }
                fill(t, rec.data(), rng, 0);

                bytes a = c.encode(rec.data());
                EXPECT_EQ(c.tlv_size(rec.data()), a.size());
                if (d.variant == 32)
                    tlv32_items(a);   // well formed
                else
                    tlv_items(a);
                EXPECT_EQ(int32_t(size), c.struct_size(a));

                void *out = nullptr;
                ASSERT_EQ(0u, c.decode(&out, a, uint32_t(a.size())));
                if (custom) {
                    // What travels comes back: the decoded record encodes alike.
                    EXPECT_EQ(a, c.encode(out));
                } else {
                    std::vector<bool> mask(size, false);
                    mark_carried(t, rec.data(), mask, 0);
                    bytes expect(size, 0);
                    apply_defaults(t, expect.data(), size);
                    for (uint32_t i = 0; i < size; i++)
                        if (mask[i]) expect[i] = rec[i];
                    EXPECT_EQ(expect, bytes(static_cast<uint8_t *>(out), static_cast<uint8_t *>(out) + size));
                }
                test_release::release(t, out);

                // Every shorter length is refused, read from a copy of exactly that size.
                uint32_t step = a.size() > 4096 ? 97 : 1;
                testing::internal::CaptureStdout();
                for (uint32_t len = 1; len < a.size(); len += step) {
                    bytes cut(a.begin(), a.begin() + len);
                    void *o = nullptr;
                    uint32_t rc = c.decode(&o, cut, len);
                    test_release::release(t, o);
                    if (rc != TLVU_E_TRUNCATED) {
                        ADD_FAILURE() << "length " << len << " of " << a.size() << ": " << rc;
                        break;
                    }
                }
                testing::internal::GetCapturedStdout();
                test_release::release_fields(t, rec.data());
            }
            checked++;
        }
    }
    EXPECT_GT(checked, 110u);
}

// ---- The engine's rules as the codecs show them ------------------------------------

using Codec = CodecTest;

TEST_F(Codec, DecoderRefusals)
{
    struct Case {
        const char *name;
        bytes array;
        uint32_t rc;
    };
    const Case cases[] = {
        {"empty array", {0, 0, 0, 0}, TLVU_E_INVALID},
        {"negative count", {0x80, 0, 0, 1, 0x00, 0x25, 0x00, 0x00}, TLVU_E_INVALID},
        {"count past the TLVs", {0, 0, 0, 2, 0x00, 0x25, 0x00, 0x04, 0, 0, 0, 1}, TLVU_E_TRUNCATED},
        {"length past the end", {0, 0, 0, 1, 0x00, 0x25, 0xFF, 0xFF, 0, 0, 0, 1}, TLVU_E_TRUNCATED},
        {"header cut", {0, 0, 0, 1, 0x00, 0x25, 0x00}, TLVU_E_TRUNCATED},
        {"nested array lies about its length",
         {0, 0, 0, 1, 0x00, 0x2C, 0x00, 0x08, 0, 0, 0, 1, 0x00, 0x25, 0x00, 0x10}, TLVU_E_TRUNCATED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rix_mgr_dpa_modins_end_req_t *d = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.rc, rix_mgr_dpa_modins_end_req_to_struct(&d, c.array.data(), int32_t(c.array.size()), 0));
        testing::internal::GetCapturedStdout();
        if (d != nullptr) kr_heap_free(kr_agent_heap, d);
    }

    // A fixed array of six receiving a seventh element.
    bytes mac = {0, 0, 0, 7};
    for (int i = 0; i < 7; i++) mac.insert(mac.end(), {0x00, 0x1C, 0x00, 0x01, uint8_t(i)});
    mac_t *m = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TLVU_E_OVERFLOW, rix_mgr_dov_mac_to_struct(&m, mac.data(), int32_t(mac.size()), 0));
    testing::internal::GetCapturedStdout();
    if (m != nullptr) kr_heap_free(kr_agent_heap, m);
}

// A count field that names more elements than arrived would send every
// reader of the record past its end.
TEST_F(Codec, CountBeyondItsElementsIsRefused)
{
    struct Case {
        const char *name;
        uint8_t count;
        uint32_t rc;
    };
    const Case cases[] = {{"count 5, one entry", 5, TLVU_E_TRUNCATED},
                          {"count 1, one entry", 1, 0},
                          {"count 0, one entry", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes a = {0, 0, 0, 2,
                         0x00, 0x14, 0x00, 0x10,                     // 20: one detach entry
                         0, 0, 0, 2, 0x00, 0x17, 0x00, 0x04, 0, 0, 0, 7,
                         0x00, 0x08, 0x00, 0x00,
                         0x00, 0x12, 0x00, 0x04, 0, 0, 0, c.count};  // 18: the count, after it
        vim_rix_detach_pending_notify_pld_t *d = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.rc, vim_rix_detach_pending_notify_pld_to_struct(&d, a.data(), int32_t(a.size()), 0));
        std::string out = testing::internal::GetCapturedStdout();
        if (c.rc != 0) {
            EXPECT_NE(std::string::npos, out.find("vim_rix_detach_pending_notify_pld_to_struct: ERR 0x48"));
        }
        ASSERT_NE(nullptr, d);
        if (c.rc == 0) {
            EXPECT_EQ(7u, d->entries[0].attach_cookie);
        }
        kr_heap_free(kr_agent_heap, d);
    }
}

TEST_F(Codec, UnknownTypesSkippedAnyOrderLastWins)
{
    const bytes a = {0, 0, 0, 5,
                     0x00, 0x27, 0x00, 0x01, 0x05,                     // 39 interval
                     0x03, 0xE7, 0x00, 0x03, 0xAA, 0xBB, 0xCC,         // 999: unknown
                     0x00, 0x25, 0x00, 0x02, 0x12, 0x34,               // 37 flags, 2 of 4 bytes
                     0x00, 0x27, 0x00, 0x01, 0x06,                     // 39 again
                     0x00, 0x29, 0x00, 0x01, 0x01};                    // 41
    rix_mgr_beacon_cfg_t *b = nullptr;
    ASSERT_EQ(0u, rix_mgr_beacon_cfg_to_struct(&b, a.data(), int32_t(a.size()), 0));
    own(b);
    EXPECT_EQ(0x1234u, b->flags) << "a 2-byte TLV fills the low-order bytes";
    EXPECT_EQ(6u, b->interval);
    EXPECT_EQ(1u, b->split_action);
}

TEST_F(Codec, CountedArrayGrowsTheRecordByItsElements)
{
    bytes block(sizeof(vim_rix_detach_pending_notify_pld_t) + 3 * sizeof(vim_rix_detach_pending_info_t));
    auto *r = reinterpret_cast<vim_rix_detach_pending_notify_pld_t *>(block.data());
    r->num_entries = 3;
    bytes a = encode_with(vim_rix_detach_pending_notify_pld_to_tlv, *r);
    EXPECT_EQ(int32_t(4 + 3 * 8), vim_rix_detach_pending_notify_pld_get_struct_sz(a.data(), int32_t(a.size())));
    EXPECT_EQ(int32_t(4 + 3 * 8), vim_rix_detach_pending_notify_pld_get_struct_sz(a.data()));

    r->num_entries = 0;
    a = encode_with(vim_rix_detach_pending_notify_pld_to_tlv, *r);
    EXPECT_THAT(tlv_types(a), ElementsAre(18));
    vim_rix_detach_pending_notify_pld_t *d = nullptr;
    ASSERT_EQ(0u, vim_rix_detach_pending_notify_pld_to_struct(&d, a.data(), int32_t(a.size()), 0));
    own(d);
    EXPECT_EQ(0u, d->num_entries);
}

TEST_F(Codec, CallerBufferOneByteShort)
{
    rix_mgr_beacon_cfg_t b{};
    uint32_t need = rix_mgr_beacon_cfg_get_tlv_sz(&b);
    bytes buf(need - 1, 0);
    uint8_t *p = buf.data();
    uint32_t alloc = need - 1, used = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TLV_E_ARRAY, rix_mgr_beacon_cfg_to_tlv(&b, &p, &alloc, 0, &used, TLVU_CALLER_BUFFER));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("rix_mgr_beacon_cfg_to_tlv: ERR 0x30"));
    EXPECT_EQ(buf.data(), p);
    EXPECT_EQ(need - 1, alloc);

    // With room for it, the array goes after the head room.
    bytes room(need + 8, 0xEE);
    p = room.data();
    alloc = need + 8;
    ASSERT_EQ(0u, rix_mgr_beacon_cfg_to_tlv(&b, &p, &alloc, 8, &used, TLVU_CALLER_BUFFER));
    EXPECT_EQ(need, used);
    EXPECT_EQ(0xEE, room[7]);
    EXPECT_THAT(bytes(room.begin() + 8, room.begin() + 12), ElementsAre(0, 0, 0, 5));
}

TEST_F(Codec, GetFieldAndIterator)
{
    bytes block(sizeof(l2fm_move_l2ft_entries_req_msg_t) + 3 * 4);
    auto *r = reinterpret_cast<l2fm_move_l2ft_entries_req_msg_t *>(block.data());
    r->value_26 = 26;
    r->num_vlans = 3;
    r->vlans[0] = 10;
    r->vlans[1] = 20;
    r->vlans[2] = 30;
    bytes a = encode_with(l2fm_move_l2ft_entries_req_msg_to_tlv, *r);
    uint32_t v = 0;
    EXPECT_EQ(0u, l2fm_move_l2ft_entries_req_msg_get_field(&v, a.data(), int32_t(a.size()), 26, 0));
    EXPECT_EQ(26u, v);
    EXPECT_EQ(TLVU_E_NOT_FOUND, l2fm_move_l2ft_entries_req_msg_get_field(&v, a.data(), int32_t(a.size()), 77, 0));

    tlvu_field_itr_t itr;
    ASSERT_EQ(0u, l2fm_move_l2ft_entries_req_msg_field_itr_init(&itr, a.data(), int32_t(a.size()), 0, 10));
    std::vector<uint32_t> got;
    while (l2fm_move_l2ft_entries_req_msg_field_get_next(&v, &itr) == 0) got.push_back(v);
    EXPECT_THAT(got, ElementsAre(10, 20, 30));
}

}   // namespace
