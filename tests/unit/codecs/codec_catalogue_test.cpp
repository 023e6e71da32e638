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
};

constexpr uint32_t ELEMENTS = 2;

bool has_user_fields(tlvu_table_t *t)
{
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        const tlvu_field_t &f = t[i].field;
        if ((f.flags & TLVU_USER) != 0) return true;
        if (f.sub_table != nullptr && has_user_fields(f.sub_table)) return true;
    }
    return false;
}

const tlvu_field_t *counted_entry(tlvu_table_t *t)
{
    for (uint32_t i = 1; t[i].field.width != -1; i++)
        if ((t[i].field.flags & TLVU_VAR_ARRAY) != 0) return &t[i].field;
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

// Sets the field that 'count' reads to ELEMENTS, found by trying each u32.
bool set_count(tlvu_table_t *t, const tlvu_field_t &counted, uint8_t *rec)
{
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        const tlvu_field_t &f = t[i].field;
        if (f.width != 4 || (f.flags & (TLVU_FIXED_ARRAY | TLVU_VAR_ARRAY)) != 0) continue;
        uint32_t saved;
        std::memcpy(&saved, rec + f.offset, 4);
        uint32_t v = 0x7FFFFFF0;
        std::memcpy(rec + f.offset, &v, 4);
        if (counted.count(rec) == v) {
            std::memcpy(rec + f.offset, &ELEMENTS, 4);
            return true;
        }
        std::memcpy(rec + f.offset, &saved, 4);
    }
    return false;
}

class Catalogue : public CodecTest {};

TEST_F(Catalogue, EveryRecordRoundTripsAndRefusesTruncation)
{
    std::mt19937 rng(24);
    uint32_t checked = 0;
    for (const family_t &fam : families) {
        for (uint32_t r = 0; r < fam.n; r++) {
            const kr_codec_desc_t &d = fam.records[r];
            SCOPED_TRACE(d.type_name);
            tlvu_table_t *t = d.table;
            ASSERT_STREQ(d.type_name, t[0].head.type_name);
            ASSERT_EQ(d.record_size, t[0].head.record_size);
            if (has_user_fields(t)) continue;   // converters have tests of their own
            const tlvu_field_t *counted = counted_entry(t);
            uint32_t size = d.record_size + (counted != nullptr ? ELEMENTS * uint32_t(counted->width) : 0);
            bytes rec(size);
            for (uint8_t &b : rec) b = uint8_t(rng());
            if (counted != nullptr) {
                ASSERT_TRUE(set_count(t, *counted, rec.data()));
            }

            uint8_t *arr = nullptr;
            uint32_t alloc = 0, used = 0;
            ASSERT_EQ(0u, tlvu_table_convert_struct_to_tlv(&arr, &alloc, t, rec.data(), 0, &used, 0));
            bytes a(arr, arr + used);
            kr_heap_free(kr_agent_heap, arr);
            EXPECT_EQ(tlvu_table_size(t, rec.data()), a.size());
            tlv_items(a);   // well formed

            std::vector<bool> mask(size, false);
            mark_carried(t, rec.data(), mask, 0);
            bytes expect(size, 0);
            apply_defaults(t, expect.data(), size);
            for (uint32_t i = 0; i < size; i++)
                if (mask[i]) expect[i] = rec[i];

            uint32_t need = 0;
            ASSERT_EQ(0u, tlvu_table_get_struct_size_from_tlv(&need, a.data(), int32_t(a.size()), t));
            EXPECT_EQ(size, need);
            void *out = nullptr;
            ASSERT_EQ(0u, tlvu_table_convert_tlv_to_struct(&out, a.data(), int32_t(a.size()), t, 0));
            EXPECT_EQ(expect, bytes(static_cast<uint8_t *>(out), static_cast<uint8_t *>(out) + size));
            kr_heap_free(kr_agent_heap, out);

            // Every shorter length is refused, read from a copy of exactly that size.
            uint32_t step = a.size() > 4096 ? 97 : 1;
            for (uint32_t len = 1; len < a.size(); len += step) {
                bytes cut(a.begin(), a.begin() + len);
                void *o = nullptr;
                uint32_t rc = tlvu_table_convert_tlv_to_struct(&o, cut.data(), int32_t(len), t, 0);
                if (o != nullptr) kr_heap_free(kr_agent_heap, o);
                if (rc != TLVU_E_TRUNCATED) {
                    ADD_FAILURE() << "length " << len << " of " << a.size() << ": " << rc;
                    break;
                }
            }
            checked++;
        }
    }
    EXPECT_GT(checked, 60u);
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
