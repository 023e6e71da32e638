// The body of the table-driven TLV engine, written once for both header
// widths. W supplies the width: its header size, its array primitives and
// whether messages go to the agent log (16-bit) or the standard output
// (32-bit). tlv_utils.cpp and tlv32_utils.cpp instantiate it.
//
// Every length read from an array is bounded by its true size (L + header) in
// 64-bit arithmetic: a 16-bit or 32-bit sum would wrap and let a hostile
// length pass the bound.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "kr_platform.h"
#include "krheap.h"
#include "krlog.h"
#include "tlv_array.h"
#include "tlv_utils.h"

// Errors: 16-bit to the agent log under bit 0x01 of the misc word, 32-bit to
// the standard output always. Traces: 16-bit only, under bit 0x10.
#define TLVU_ERR(...)                                                   \
    do {                                                                \
        if constexpr (W::wide) {                                        \
            std::printf(__VA_ARGS__);                                   \
        } else {                                                        \
            KR_LOG(kr_debug_print_misc, KR_LVL_ERROR, __VA_ARGS__);     \
        }                                                               \
    } while (0)

// The dump: already gated, printed whole.
#define TLVU_DUMP(...)                                                  \
    do {                                                                \
        if constexpr (W::wide) {                                        \
            std::printf(__VA_ARGS__);                                   \
        } else {                                                        \
            kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_ERROR, __VA_ARGS__); \
        }                                                               \
    } while (0)

// Needs a template parameter named W in scope, so it works only inside the engine. With wide
// headers the body is empty and the arguments are not evaluated, so they must have no side effects
// that the code relies on.
#define TLVU_TRACE(...)                                                 \
    do {                                                                \
        if constexpr (!W::wide) KR_LOG(kr_debug_print_misc, KR_LVL_DEBUG, __VA_ARGS__); \
    } while (0)

namespace tlvu_engine {

// ---- Table access ---------------------------------------------------------------

inline tlvu_field_t &entry_at(tlvu_table_t *table, uint32_t i)
{
    // Slot 0 of a table is its head, read as table[0].head. Field entries start at 1, which is why
    // the scans below begin there.
    return table[i].field;
}

inline bool is_end(const tlvu_field_t &f)
{
    // A width of -1 closes the table. No entry count is stored, so a table without this entry
    // would send each scan past its end.
    return f.width == -1;
}

inline bool is_array(const tlvu_field_t &f)
{
    return (f.flags & (TLVU_FIXED_ARRAY | TLVU_VAR_ARRAY)) != 0;
}

inline bool is_merge_head(const tlvu_field_t &f)
{
    // Both bits together mark the entry that starts a merge group and owns its TLV.
    return (f.flags & (TLVU_MERGED | TLVU_MERGE_HEAD)) == (TLVU_MERGED | TLVU_MERGE_HEAD);
}

inline bool is_bare_member(const tlvu_field_t &f)
{
    // The merged bit alone marks a follower, whose bytes travel inside the head's TLV and which
    // has no TLV of its own.
    return (f.flags & (TLVU_MERGED | TLVU_MERGE_HEAD)) == TLVU_MERGED;
}

inline uint32_t width_of(const tlvu_field_t &f)
{
    // Zero and negative widths count as no bytes, so the end marker's -1 cannot turn into a huge
    // unsigned number.
    return f.width > 0 ? static_cast<uint32_t>(f.width) : 0;
}

// The array's count, types and lengths follow the head's order bit.
inline uint32_t netorder_of(const tlvu_table_t *table)
{
    // This governs the array's own words only. Values flagged TLVU_INT travel big-endian whatever
    // the head says.
    return (table[0].head.flags & TLVU_HOST_ORDER) != 0 ? 0 : 1;
}

inline uint32_t rd_count(const uint8_t *array, uint32_t netorder)
{
    uint32_t v;
    if (netorder != 0)
        return (static_cast<uint32_t>(array[0]) << 24) | (static_cast<uint32_t>(array[1]) << 16) |
               (static_cast<uint32_t>(array[2]) << 8) | array[3];
    std::memcpy(&v, array, sizeof v);
    return v;
}

// Numbers of 2, 4 and 8 bytes travel big-endian.
inline bool is_swapped_size(uint32_t n)
{
    // A TLVU_INT field of another width, such as 1 or 3, is copied byte for byte.
    return n == 2 || n == 4 || n == 8;
}

inline void host_be_copy(uint8_t *dst, const uint8_t *src, uint32_t n)
{
    if constexpr (std::endian::native == std::endian::big) {
        std::memcpy(dst, src, n);
    } else {
        // Reversing is its own inverse, so the encoder and the decoder share this routine. On a
        // little-endian machine 04 03 02 01 becomes 01 02 03 04. The two places must not overlap:
        // in place, the second half would read bytes already replaced.
        for (uint32_t i = 0; i < n; i++) dst[i] = src[n - 1 - i];
    }
}

inline uint32_t fixed_elements(const tlvu_field_t &f)
{
    // The test also keeps a zero width from dividing. With array_bytes 12 and width 4 the record
    // holds 3 elements.
    return f.width > 0 ? f.array_bytes / static_cast<uint32_t>(f.width) : 0;
}

// Elements an array field of 'record' sends. A variable array's count is
// held to the room the record reserves for it.
inline uint32_t elements_of(const tlvu_field_t &f, const void *record)
{
    // A fixed array sends all its elements, whatever they contain; no count is asked for.
    if ((f.flags & TLVU_FIXED_ARRAY) != 0) return fixed_elements(f);
    if (f.count == nullptr || record == nullptr) return 0;
    uint32_t n = f.count(record);
    // array_bytes of 0 marks an open-ended array, which has no reserved room to hold the count to.
    if (f.array_bytes != 0 && KR_ASSERT_FAILS(n <= fixed_elements(f))) n = fixed_elements(f);
    return n;
}

// One TLV as the walk read it.
struct tlv_ref {
    uint32_t type;
    uint32_t length;
    // Points into the array that was read, so a tlv_ref must not outlive it.
    const uint8_t *value;
};

template <class W>
struct engine {
    // Kept in 64 bits so that sums and products with it are 64-bit too.
    static constexpr uint64_t hdr = W::hdr;

    // ---- Table operations ---------------------------------------------------

    static uint32_t get_table_entry(tlvu_table_t *table, uint32_t tlv_type, uint32_t *entry)
    {
        if (KR_ASSERT_FAILS(table != NULL) || KR_ASSERT_FAILS(entry != NULL)) return TLVU_E_INVALID;
        // The caller's number is cut to the width of a wire type before it is compared.
        tlv_type &= W::type_mask;
        for (uint32_t i = 1; !is_end(entry_at(table, i)); i++) {
            const tlvu_field_t &f = entry_at(table, i);
            // The first matching entry wins. Bare members share their head's type and are passed
            // over, so the type of a merge group leads to the entry that describes the whole
            // group.
            if (f.tlv_type == tlv_type && !is_bare_member(f)) {
                *entry = i;
                return 0;
            }
        }
        return TLVU_E_NOT_FOUND;
    }

    // Calls 'fn'(member) for the head and each member of its merge group.
    template <class F>
    static void for_each_member(tlvu_table_t *table, uint32_t entry, F fn)
    {
        const tlvu_field_t &head = entry_at(table, entry);
        fn(head);
        // A group is one unbroken run in the table: it ends at the end marker, at another type or
        // at an entry without the merged bit. Sizing, encoding and decoding all go through this
        // loop, so table order is the order of the members in the value.
        for (uint32_t j = entry + 1;; j++) {
            const tlvu_field_t &m = entry_at(table, j);
            if (is_end(m) || m.tlv_type != head.tlv_type || (m.flags & TLVU_MERGED) == 0) break;
            fn(m);
        }
    }

    static uint32_t merge_size(tlvu_table_t *table, uint32_t entry)
    {
        if (table == nullptr || entry == 0) return 0;
        tlvu_field_t &head = entry_at(table, entry);
        if (is_end(head) || !is_merge_head(head)) return 0;
        // merged_size caches the sum, and 0xFFFFFFFF means it has not been worked out yet. The
        // result is written into the table, which must therefore be writable, and a later change
        // to a member's width would not be noticed.
        if (head.merged_size != 0xFFFFFFFFu) return head.merged_size;
        const tlvu_field_t &nxt = entry_at(table, entry + 1);
        if (!is_end(nxt)) {
            // Two layouts are reported: an unmerged entry that reuses the group's type, and a bare
            // member of another type that follows no head. The sum is still made from the members
            // that belong to the group.
            bool broken = (nxt.tlv_type == head.tlv_type && (nxt.flags & TLVU_MERGED) == 0) ||
                          (nxt.tlv_type != head.tlv_type && is_bare_member(nxt));
            (void)KR_ASSERT_FAILS(!broken);
        }
        uint32_t sum = 0;
        // Members of widths 4, 2 and 1 give a value of 7 bytes.
        for_each_member(table, entry, [&](const tlvu_field_t &m) { sum += width_of(m); });
        head.merged_size = sum;
        return sum;
    }

    // ---- Encoded size ---------------------------------------------------------

    static void check_kind(const tlvu_field_t &f, uint32_t i)
    {
        // Only merged entries are checked. They are plain bytes copied side by side, so array,
        // user and nested kinds do not combine with them. A bad entry is reported and sizing goes
        // on.
        if ((f.flags & (TLVU_MERGED | TLVU_MERGE_HEAD)) == 0) return;
        if ((f.flags & (TLVU_FIXED_ARRAY | TLVU_VAR_ARRAY | TLVU_USER)) == 0 && f.sub_table == nullptr)
            return;
        TLVU_ERR("TLV_PRINT: entry [%d] has invalid flags[0x%x]\n", static_cast<int>(i), f.flags);
        (void)KR_ASSERT_FAILS((f.flags & (TLVU_FIXED_ARRAY | TLVU_VAR_ARRAY | TLVU_USER)) == 0 &&
                              f.sub_table == NULL);
    }

    // The encoded size without wrap; callers clamp.
    static uint64_t size64(tlvu_table_t *table, const uint8_t *record)
    {
        if (table == nullptr) return 0;
        // Starts with the count word, which even an empty array has.
        uint64_t size = 4;
        for (uint32_t i = 1; !is_end(entry_at(table, i)); i++) {
            tlvu_field_t &f = entry_at(table, i);
            check_kind(f, i);
            if (is_array(f)) {
                uint32_t n = elements_of(f, record);
                // Plain elements have one size, so the contents need not be visited: 3 elements of
                // width 4 with a 4-byte header add 3 * 8 = 24 bytes.
                if (f.sub_table == nullptr && (f.flags & TLVU_USER) == 0) {
                    size += n * (hdr + width_of(f));
                    continue;
                }
                // User and nested elements are measured one by one from their contents, which
                // takes a record.
                if (record == nullptr) continue;
                for (uint32_t e = 0; e < n; e++) {
                    const uint8_t *elem = record + f.offset + static_cast<uint64_t>(e) * width_of(f);
                    if ((f.flags & TLVU_USER) != 0) {
                        // data_sz must cover what to_tlv will produce, because the encoder
                        // allocates from this total and an append past the end is refused.
                        if (f.data_sz != nullptr) size += hdr + f.data_sz(elem);
                    } else {
                        size += hdr + size64(f.sub_table, elem);
                    }
                }
            } else if ((f.flags & TLVU_USER) != 0) {
                if (f.data_sz != nullptr && record != nullptr) size += hdr + f.data_sz(record);
            } else if (f.sub_table != nullptr) {
                // Without a record the nested table is still measured, from the parts whose size
                // is known without one.
                size += hdr + size64(f.sub_table, record != nullptr ? record + f.offset : nullptr);
                TLVU_TRACE("%s: field entry[%d] length [%d]\n", "tlvu_table_size",
                           static_cast<int>(i), static_cast<int>(size));
            } else if (is_bare_member(f)) {
                // carried in its head's TLV
            } else if (is_merge_head(f)) {
                size += hdr + merge_size(table, i);
            } else {
                size += hdr + width_of(f);
            }
        }
        return size;
    }

    static uint32_t table_size(tlvu_table_t *table, const void *record)
    {
        uint64_t size = size64(table, static_cast<const uint8_t *>(record));
        // UINT32_MAX thus also stands for any size too large for the return type.
        return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
    }

    // ---- Encoder ----------------------------------------------------------------

    struct out_array {
        uint8_t *array;
        uint32_t capacity;
        uint32_t netorder;
        // Points at the caller's used length. It counts from the start of the array, count word
        // included, and leaves out the headroom in front.
        uint32_t *used;
    };

    // The used length is the array's end: each TLV goes there, no walk.
    static uint32_t append(out_array &out, uint32_t type, uint32_t length, const void *value)
    {
        uint32_t rc = W::add_at(out.array, out.capacity, *out.used, type, length, value, out.netorder);
        // Moves only after a successful append, so after a refusal it still marks the end of the
        // last complete TLV.
        if (rc == 0) *out.used += static_cast<uint32_t>(hdr) + length;
        return rc;
    }

    static uint32_t emit_value(out_array &out, const tlvu_field_t &f, const uint8_t *src)
    {
        uint32_t w = width_of(f);
        uint8_t tmp[8];
        const uint8_t *v = src;
        // The number is turned in tmp and the record stays untouched. Eight bytes are enough, as
        // no wider size is swapped.
        if ((f.flags & TLVU_INT) != 0 && is_swapped_size(w)) {
            host_be_copy(tmp, src, w);
            v = tmp;
        }
        return append(out, f.tlv_type, w, v);
    }

    static uint32_t emit_merge(out_array &out, tlvu_table_t *table, uint32_t entry, const uint8_t *record)
    {
        // The other kinds have their record checked by emit_fields; this one checks its own.
        if (KR_ASSERT_FAILS(record != NULL)) return TLVU_E_INVALID;
        const tlvu_field_t &head = entry_at(table, entry);
        uint32_t length = merge_size(table, entry);
        // Members are scattered over the record, so they are gathered here first. At least one
        // byte is requested, so that a group of zero width does not ask for an empty block.
        uint8_t *tmp = static_cast<uint8_t *>(kr_heap_alloc_internal(
            kr_agent_heap, std::max<uint32_t>(length, 1), "tlvu_table_get_merge_fields", __LINE__));
        if (KR_ASSERT_FAILS(tmp != NULL)) return TLVU_E_NOMEM;
        uint32_t pos = 0;
        for_each_member(table, entry, [&](const tlvu_field_t &m) {
            // Held to what is left of the buffer, whose length comes from the cached sum.
            uint32_t w = std::min(width_of(m), length - pos);
            // The head's integer flag speaks for the whole group; a member's own flag is not
            // looked at. Under it, a 4-byte 1 and a 2-byte 2 go out as 00 00 00 01 00 02. A member
            // that had to be cut is copied as it is.
            if ((head.flags & TLVU_INT) != 0 && is_swapped_size(w) && w == width_of(m))
                host_be_copy(tmp + pos, record + m.offset, w);
            else
                std::memcpy(tmp + pos, record + m.offset, w);
            pos += w;
        });
        uint32_t rc = append(out, head.tlv_type, length, tmp);
        // Freed whether or not the append worked, because the value has been copied by then.
        kr_heap_free(kr_agent_heap, tmp);
        return rc;
    }

    // The nested record's array is encoded in place, where its TLV's value
    // goes, and the header is written once its length is known: no buffer of
    // its own and no copy for every element of a list.
    static uint32_t emit_nested(out_array &out, const tlvu_field_t &f, uint32_t i,
                                const uint8_t *src, uint32_t flags)
    {
        uint64_t at = static_cast<uint64_t>(*out.used) + hdr;
        // The nested array needs at least its own count word. Past this check the position fits 32
        // bits, since it lies below the capacity.
        if (at + 4 > out.capacity) return TLV_E_ARRAY;
        uint8_t *sub = out.array + at;
        uint32_t sub_alloc = out.capacity - static_cast<uint32_t>(at), sub_used = 0;
        // The room behind the outer header is passed as a caller's buffer, so the nested call
        // allocates nothing. Its byte order comes from the nested table's own head. On failure the
        // outer count and used length have not moved.
        uint32_t rc = encode(&sub, &sub_alloc, f.sub_table, src, 0, &sub_used, flags | TLVU_CALLER_BUFFER);
        if (rc != 0) return rc;
        // The value already lies where the append would copy it, so only the header and count are
        // written. With 12 bytes used and a 4-byte header, the nested array starts at 16; if it
        // takes 20 bytes, the outer used length becomes 36.
        rc = append(out, f.tlv_type, sub_used, sub);
        TLVU_TRACE("%s: entry[%d] sub_bytes[%x] sub_len[%x]\n", "tlvu_table_convert_struct_to_tlv",
                   static_cast<int>(i), sub_alloc, sub_used);
        return rc;
    }

    static uint32_t emit_user(out_array &out, const tlvu_field_t &f, uint32_t i, const uint8_t *src)
    {
        void *value = nullptr;
        uint32_t length = 0, must_free = 0;
        uint32_t rc = f.to_tlv(src, f.flags & TLVU_INT, &value, &length, &must_free);
        // The outputs of a failed callback are not looked at, so it has to release whatever it
        // allocated before it returns an error.
        if (rc != 0) return rc;
        rc = append(out, f.tlv_type, length, value);
        // A callback that sets must_free hands over a block from kr_agent_heap. It is freed here
        // even if the append was refused.
        if (must_free != 0 && value != nullptr) kr_heap_free(kr_agent_heap, value);
        TLVU_TRACE("%s: userdef entry[%d] bytes[%d]\n", "tlvu_table_convert_struct_to_tlv",
                   static_cast<int>(i), static_cast<int>(length));
        return rc;
    }

    static uint32_t emit_array(out_array &out, tlvu_table_t *table, const tlvu_field_t &f, uint32_t i,
                               const uint8_t *record, uint32_t flags)
    {
        uint32_t n = elements_of(f, record);
        for (uint32_t e = 0; e < n; e++) {
            // Elements lie width bytes apart, starting at the field's offset, and each goes out as
            // a TLV of its own with the same type.
            const uint8_t *elem = record + f.offset + static_cast<uint64_t>(e) * width_of(f);
            uint32_t rc = 0;
            if ((f.flags & TLVU_USER) != 0) {
                if (f.to_tlv != nullptr) rc = emit_user(out, f, i, elem);
            } else if (f.sub_table != nullptr) {
                rc = emit_nested(out, f, i, elem, flags);
            } else {
                rc = emit_value(out, f, elem);
                TLVU_TRACE("%s: added type[%d] len[%d]\n", "tlvu_table_convert_struct_to_tlv_array",
                           static_cast<int>(f.tlv_type), f.width);
            }
            // The first failure ends the array; the elements already appended stay in the buffer
            // and in its count.
            if (rc != 0) return rc;
        }
        TLVU_TRACE("%s: tlv_table[%p] entry[%d] num_bytes[%x]\n", "tlvu_table_convert_struct_to_tlv",
                   static_cast<void *>(table), static_cast<int>(i), *out.used);
        return 0;
    }

    static uint32_t emit_fields(out_array &out, tlvu_table_t *table, const uint8_t *record, uint32_t flags)
    {
        for (uint32_t i = 1; !is_end(entry_at(table, i)); i++) {
            const tlvu_field_t &f = entry_at(table, i);
            uint32_t rc = 0;
            // The order of these tests decides what an entry with several flags is: array first,
            // then user, nested, merged, and plain last. size64 uses the same order, and the two
            // have to stay in step or the allocated size would no longer match what is written.
            if (is_array(f)) {
                if (record == nullptr) return TLVU_E_INVALID;
                rc = emit_array(out, table, f, i, record, flags);
            } else if ((f.flags & TLVU_USER) != 0) {
                if (f.to_tlv != nullptr) {
                    if (record == nullptr) return TLVU_E_INVALID;
                    // A single user field gets the whole record, not the field's place in it, so
                    // its callback can draw on several members. In an array the callback gets the
                    // element.
                    rc = emit_user(out, f, i, record);
                }
            } else if (f.sub_table != nullptr) {
                if (record == nullptr) return TLVU_E_INVALID;
                rc = emit_nested(out, f, i, record + f.offset, flags);
            } else if (is_bare_member(f)) {
                // carried in its head's TLV
            } else if (is_merge_head(f)) {
                rc = emit_merge(out, table, i, record);
            } else {
                if (record == nullptr) return TLVU_E_INVALID;
                rc = emit_value(out, f, record + f.offset);
            }
            if (rc != 0) return rc;
        }
        return 0;
    }

    static uint32_t encode(uint8_t **p_tlv_array, uint32_t *allocated_length, tlvu_table_t *table,
                           const void *record, uint32_t headroom, uint32_t *used_length, uint32_t flags)
    {
        if (p_tlv_array == nullptr || allocated_length == nullptr || used_length == nullptr)
            return TLVU_E_INVALID;
        if (KR_ASSERT_FAILS(table != NULL)) return TLVU_E_INVALID;
        (void)KR_ASSERT_FAILS(((flags & 0x1) && (*allocated_length > 0) && (*p_tlv_array != ((void *)0))) || (!(flags & 0x1) && (*allocated_length == 0) && (*p_tlv_array == ((void *)0))));
        // Remembers who owns the buffer: only one allocated in this call may be freed on failure.
        bool allocated = false;
        if (*p_tlv_array == nullptr || *allocated_length == 0) {
            uint64_t size = size64(table, static_cast<const uint8_t *>(record)) + headroom;
            // A size beyond 32 bits is not requested at all and ends like a failed allocation.
            void *buf = size <= UINT32_MAX
                            ? kr_heap_alloc_internal(kr_agent_heap, static_cast<uint32_t>(size),
                                                     "tlvu_table_allocate_tlv", __LINE__)
                            : nullptr;
            if (buf == nullptr) {
                TLVU_ERR("%s: out of memory\n", "tlvu_table_allocate_tlv");
                TLVU_ERR("%s: ERR 0x%x\n", "tlvu_table_allocate_tlv", TLVU_E_NOMEM);
                return TLVU_E_NOMEM;
            }
            // The headroom is cleared along with the array.
            std::memset(buf, 0, size);
            *p_tlv_array = static_cast<uint8_t *>(buf);
            *allocated_length = static_cast<uint32_t>(size);
            allocated = true;
            TLVU_TRACE("%s: allocated length [%d]\n", "tlvu_table_allocate_tlv",
                       static_cast<int>(size));
        }
        // Room for the count word at least, or nothing is written.
        if (headroom > *allocated_length || *allocated_length - headroom < 4) return TLV_E_ARRAY;
        // The array starts behind the headroom, and capacity and used length count from there.
        // With 100 bytes allocated and a headroom of 16, the array has 84.
        out_array out{*p_tlv_array + headroom, *allocated_length - headroom, netorder_of(table),
                      used_length};
        *used_length = 4;
        // The appends read the count and raise it, so it must be zero first; a caller's buffer may
        // hold anything.
        std::memset(out.array, 0, 4);
        TLVU_TRACE("%s: tlv_array[%p] struct[%p] size[%x]\n", "tlvu_table_convert_struct_to_tlv",
                   static_cast<void *>(out.array), record, table[0].head.record_size);
        uint32_t rc = emit_fields(out, table, static_cast<const uint8_t *>(record), flags);
        // Takes back the buffer allocated here and resets the caller's pointer and length, so
        // nothing is left to free. A buffer the caller brought stays, with the TLVs written before
        // the failure.
        if (rc != 0 && allocated) {
            kr_heap_free(kr_agent_heap, *p_tlv_array);
            *p_tlv_array = nullptr;
            *allocated_length = 0;
        }
        return rc;
    }

    // ---- The walk -------------------------------------------------------------

    // Reads the TLVs of an array one after the other, never past 'len' bytes
    // from its start when 'bounded'.
    struct walker {
        const uint8_t *array;
        // When false, the array's own count is the only limit of the walk.
        bool bounded;
        int64_t len;
        uint32_t netorder;
        const char *who;
        int64_t left = 0;          // TLVs of the count not yet read
        uint64_t walked = 4;       // count word included
        // Zero makes the first step start behind the count word.
        uintptr_t cursor = 0;

        // Reads the count. Returns 0, or TLVU_E_TRUNCATED when the count word
        // itself is not within the bound.
        uint32_t start(int32_t *count)
        {
            if (bounded && len < 4) {
                TLVU_ERR("%s: trunkated1 tlv alloc %d, curr %d\n", who, static_cast<int>(len), 4);
                return TLVU_E_TRUNCATED;
            }
            *count = static_cast<int32_t>(rd_count(array, netorder));
            // A negative count is treated as no TLVs, while the raw number is still returned for
            // the caller to judge.
            left = *count > 0 ? *count : 0;
            return 0;
        }

        bool more() const { return left > 0; }

        uint32_t next(tlv_ref *t)
        {
            // The subtraction cannot wrap: start requires at least the 4 bytes counted in walked,
            // and a step that passes the bound ends the walk with an error. The test comes before
            // the read, so the header itself lies within the bound.
            if (bounded && static_cast<uint64_t>(len) - walked < hdr) {
                TLVU_ERR("%s: trunkated1 tlv alloc %d, curr %d\n", who, static_cast<int>(len),
                         static_cast<int>(walked));
                return TLVU_E_TRUNCATED;
            }
            uint32_t rc = W::next(array, &t->type, &t->length, &t->value, netorder, &cursor);
            if (rc != 0) {
                TLVU_ERR("%s: can't get all tlv array ERR 0x%x\n", who, rc);
                return rc;
            }
            walked += hdr + t->length;
            left--;
            // The step read only the header, so the value is checked here before the caller
            // touches it. With len 20, walked 4 and a TLV of length 13 behind a 4-byte header,
            // walked becomes 21 and the array is truncated.
            if (bounded && walked > static_cast<uint64_t>(len)) {
                TLVU_ERR("%s: trunkated1 tlv alloc %d, curr %d\n", who, static_cast<int>(len),
                         static_cast<int>(std::min<uint64_t>(walked, INT32_MAX)));
                return TLVU_E_TRUNCATED;
            }
            return 0;
        }

        // Walks to the first TLV of 'type'. Returns 0, TLVU_E_NOT_FOUND or the
        // walk's error.
        uint32_t find(uint32_t type, tlv_ref *t)
        {
            int32_t count;
            uint32_t rc = start(&count);
            if (rc != 0) return rc;
            // On success the cursor, the walked bytes and the TLVs left all stand just behind the
            // match. The field iterator takes them over to continue from there.
            while (more()) {
                rc = next(t);
                if (rc != 0) return rc;
                if (t->type == type) return 0;
            }
            return TLVU_E_NOT_FOUND;
        }
    };

    static walker make_walker(const uint8_t *array, bool bounded, int64_t len, tlvu_table_t *table,
                              const char *who)
    {
        return walker{array, bounded, len, netorder_of(table), who};
    }

    // ---- Decoded size -----------------------------------------------------------

    static uint32_t struct_size(uint64_t *size, const uint8_t *array, bool bounded, int64_t len,
                                tlvu_table_t *table, const char *who)
    {
        if (KR_ASSERT_FAILS(size != NULL) || KR_ASSERT_FAILS(array != NULL) ||
            KR_ASSERT_FAILS(table != NULL))
            return TLVU_E_INVALID;
        *size = table[0].head.record_size;
        walker wk = make_walker(array, bounded, len, table, who);
        int32_t count;
        uint32_t rc = wk.start(&count);
        // An array without TLVs decodes to the bare record size.
        if (rc != 0 || count <= 0) return rc;
        while (wk.more()) {
            tlv_ref t;
            rc = wk.next(&t);
            if (rc != 0) return rc;
            uint32_t idx;
            // Types the table does not know add nothing, and decode passes over them in the same
            // way.
            if (get_table_entry(table, t.type, &idx) != 0) continue;
            const tlvu_field_t &f = entry_at(table, idx);
            if ((f.flags & TLVU_VAR_ARRAY) != 0) {
                // An array with room in the record needs no more: counting
                // its elements would make a nested record with such an array
                // look larger than its place and refuse it.
                if (f.array_bytes == 0) *size += width_of(f);
            } else if (f.sub_table != nullptr) {
                uint64_t inner;
                // Only the surplus counts, because the parent's size already includes the nested
                // record's fixed part. For example, a nested size of 40 against a record size of
                // 16 adds 24. An error in the nested array is not reported here; decode walks the
                // same bytes later and returns it.
                if (struct_size(&inner, t.value, true, t.length, f.sub_table, who) == 0 &&
                    inner > f.sub_table[0].head.record_size)
                    *size += inner - f.sub_table[0].head.record_size;
            }
        }
        return 0;
    }

    static uint32_t get_struct_size(uint32_t *size, const uint8_t *array, int32_t tlv_len,
                                    tlvu_table_t *table, const char *who)
    {
        if (KR_ASSERT_FAILS(size != NULL)) return TLVU_E_INVALID;
        uint64_t s = 0;
        // A tlv_len of zero or less means that the length is unknown, and the walk is then
        // unbounded.
        uint32_t rc = struct_size(&s, array, tlv_len > 0, tlv_len, table, who);
        // The size given back is then clamped to UINT32_MAX, and the error tells that it is not
        // the real one.
        if (rc == 0 && s > UINT32_MAX) rc = TLVU_E_OVERFLOW;
        *size = static_cast<uint32_t>(std::min<uint64_t>(s, UINT32_MAX));
        return rc;
    }

    // ---- Decoding one value -------------------------------------------------------

    static void decode_value(uint8_t *dest, const tlv_ref &t, const tlvu_field_t &f, const char *who)
    {
        uint32_t w = width_of(f);
        uint8_t tmp[8];
        const uint8_t *v = t.value;
        // The swap goes by the length on the wire, not the field's width. On a little-endian
        // machine a 2-byte 00 05 becomes 05 00 and fills the low half of a 4-byte field.
        if ((f.flags & TLVU_INT) != 0 && is_swapped_size(t.length)) {
            host_be_copy(tmp, t.value, t.length);
            v = tmp;
        }
        // A longer value is cut and a shorter one leaves the rest of the field as it was. Either
        // case is only logged, and the decode goes on.
        uint32_t n = std::min(t.length, w);
        if (n != 0) std::memcpy(dest, v, n);
        if (t.length != w) TLVU_ERR("%s: elem sz [0x%x] differs from tlv_sz[0x%x]\n", who, w, t.length);
    }

    // 'dest' is the head's place; members lie at their offsets from it.
    static void decode_merge(uint8_t *dest, const tlv_ref &t, tlvu_table_t *table, uint32_t entry)
    {
        const tlvu_field_t &head = entry_at(table, entry);
        uint32_t pos = 0;
        for_each_member(table, entry, [&](const tlvu_field_t &m) {
            // The difference is signed, because a member may lie before its head in the record.
            uint8_t *place = dest + (static_cast<int64_t>(m.offset) - head.offset);
            uint32_t w = width_of(m);
            // pos never passes the length, so a short value simply leaves the remaining members
            // with nothing to copy.
            uint32_t n = std::min(w, t.length - pos);
            if (n != 0) std::memcpy(place, t.value + pos, n);
            pos += n;
            // A member the value reached only in part keeps its bytes as they came.
            if ((head.flags & TLVU_INT) != 0 && is_swapped_size(w) && n == w) {
                uint8_t tmp[8];
                // Through tmp, since host_be_copy cannot reverse bytes in place.
                host_be_copy(tmp, place, w);
                std::memcpy(place, tmp, w);
            }
        });
    }

    // ---- Decode -------------------------------------------------------------------

    // 'room' is the space at *p_obj_ref when the caller knows it (a place in
    // a parent record, a field's destination); no_room_limit means the record
    // holds the decoded size.
    static constexpr uint64_t no_room_limit = UINT64_MAX;

    static uint32_t decode(void **p_obj_ref, const uint8_t *array, bool bounded, int64_t len,
                           tlvu_table_t *table, uint32_t flags, uint64_t room, const char *who)
    {
        if (KR_ASSERT_FAILS(p_obj_ref != NULL) || KR_ASSERT_FAILS(array != NULL) ||
            KR_ASSERT_FAILS(table != NULL))
            return TLVU_E_INVALID;
        walker wk = make_walker(array, bounded, len, table, who);
        int32_t num_tlv;
        uint32_t rc = wk.start(&num_tlv);
        if (rc != 0) return rc;
        // An array without TLVs is refused, and this holds for a nested array as well.
        if (KR_ASSERT_FAILS(num_tlv > 0)) return TLVU_E_INVALID;
        (void)KR_ASSERT_FAILS(((flags & 0x1) && (*p_obj_ref != ((void *)0))) || (!(flags & 0x1) && (*p_obj_ref == ((void *)0))));
        TLVU_TRACE("%s: num_tlv[%d]\n", who, num_tlv);

        uint64_t size;
        // The array is read twice: this pass works out how large the record must be and the loop
        // below fills it. The size has to be known first, because open-ended arrays extend past
        // the fixed record.
        rc = struct_size(&size, array, bounded, len, table, who);
        if (rc != 0) return rc;
        if (size == 0) return 0;
        // A nested record whose open-ended array would pass its place holds
        // more elements than there is room for.
        if (size > UINT32_MAX || size > room) return TLVU_E_OVERFLOW;
        if (*p_obj_ref == nullptr) {
            void *rec = kr_heap_alloc_internal(kr_agent_heap, static_cast<uint32_t>(size),
                                               "tlvu_template_table_convert_tlv_to_struct", __LINE__);
            if (rec == nullptr) return TLVU_E_NOMEM;
            // Fields whose TLV is missing therefore read as zero unless default_init sets them. A
            // record supplied by the caller is not cleared here. The new one is handed over at
            // once, and later errors do not free it, so the caller owns it even when the decode
            // fails.
            std::memset(rec, 0, size);
            *p_obj_ref = rec;
        }
        uint8_t *rec = static_cast<uint8_t *>(*p_obj_ref);
        if (table[0].head.default_init != nullptr)
            table[0].head.default_init(rec, static_cast<uint32_t>(size));
        // The element counters live in the table, so one table serves one decode at a time. The
        // reset matters for lists of nested records, where the same nested table is used again for
        // each element.
        for (uint32_t i = 1; !is_end(entry_at(table, i)); i++) entry_at(table, i).decoded = 0;

        // A fresh walker for the filling pass. Its start result can be ignored, as the same count
        // word was read successfully above.
        wk = make_walker(array, bounded, len, table, who);
        (void)wk.start(&num_tlv);
        while (wk.more()) {
            tlv_ref t;
            rc = wk.next(&t);
            if (rc != 0) return rc;
            uint32_t idx;
            // Unknown types are skipped, so an array may carry TLVs this table does not describe.
            if (get_table_entry(table, t.type, &idx) != 0) continue;
            tlvu_field_t &f = entry_at(table, idx);
            TLVU_TRACE("%s: entry[%d] data_sz[%d] flags[%x] p_struct[%p]\n", who,
                       static_cast<int>(idx), static_cast<int>(t.length), f.flags,
                       static_cast<void *>(rec));
            uint8_t *dest;
            if (is_array(f)) {
                bool open_ended = (f.flags & TLVU_FIXED_ARRAY) == 0 && f.array_bytes == 0;
                // Arrays with reserved room take no more elements than fit; one more ends the
                // decode with an overflow.
                if (!open_ended && KR_ASSERT_FAILS(f.decoded < fixed_elements(f)))
                    return TLVU_E_OVERFLOW;
                // The counter picks the place: with offset 8, width 4 and two elements already
                // decoded, the third goes to 16. Elements are placed by order of arrival, so TLVs
                // of other types may stand between them.
                uint64_t at = f.offset + static_cast<uint64_t>(f.decoded) * width_of(f);
                // The decoded size made room for every element of its type.
                if (open_ended && KR_ASSERT_FAILS(at + width_of(f) <= size)) return TLVU_E_OVERFLOW;
                dest = rec + at;
                f.decoded++;
            } else if ((f.flags & TLVU_USER) != 0) {
                // A single user field gets the whole record, as it does in the encoder.
                dest = rec;
            } else {
                dest = rec + f.offset;
            }
            if ((f.flags & TLVU_USER) != 0) {
                // The callback's status is dropped, so a value it rejects does not stop the rest
                // of the record.
                if (f.to_struct != nullptr) (void)f.to_struct(dest, t.value, t.length, f.flags & TLVU_INT);
            } else if (f.sub_table != nullptr) {
                void *sub = dest;
                // An array element is its width; a single field may use the
                // room the decoded size made after it.
                uint64_t sub_room = is_array(f) ? width_of(f) : size - static_cast<uint64_t>(dest - rec);
                // sub is the place inside the parent and is not null, so the nested call fills it
                // without allocating. A nested size above sub_room is refused before anything is
                // written there.
                rc = decode(&sub, t.value, true, t.length, f.sub_table, flags | TLVU_CALLER_RECORD,
                            sub_room, who);
                if (rc != 0) {
                    TLVU_TRACE("%s: sub_table for entry[%d] tlv_dlen[%d]\n", who,
                               static_cast<int>(idx), static_cast<int>(t.length));
                    TLVU_ERR("%s: bad subtable parse\n", who);
                    return rc;
                }
            } else if (is_merge_head(f) && !is_array(f)) {
                decode_merge(dest, t, table, idx);
            } else {
                decode_value(dest, t, f, who);
            }
        }
        return 0;
    }

    static uint32_t convert_tlv_to_struct(void **p_obj_ref, const uint8_t *array, int32_t tlv_len,
                                          tlvu_table_t *table, uint32_t flags, const char *who)
    {
        return decode(p_obj_ref, array, tlv_len > 0, tlv_len, table, flags, no_room_limit, who);
    }

    // Decodes one found TLV of entry 'idx' into 'dest', as the field alone:
    // 'dest' holds the field's width and no more, so a nested record whose
    // open-ended array would pass it is refused.
    static uint32_t decode_field(void *dest, const tlv_ref &t, tlvu_table_t *table, uint32_t idx,
                                 uint32_t flags, const char *who)
    {
        const tlvu_field_t &f = entry_at(table, idx);
        // Here the callback gets dest itself even for a single field, because there is no record
        // around it, and its status is returned.
        if ((f.flags & TLVU_USER) != 0)
            return f.to_struct != nullptr ? f.to_struct(dest, t.value, t.length, f.flags & TLVU_INT) : 0;
        if (f.sub_table != nullptr) {
            void *sub = dest;
            uint32_t rc = decode(&sub, t.value, true, t.length, f.sub_table, flags | TLVU_CALLER_RECORD,
                                 width_of(f), who);
            if (rc != 0) TLVU_ERR("%s: bad subtable parse\n", who);
            return rc;
        }
        if (is_merge_head(f) && !is_array(f))
            decode_merge(static_cast<uint8_t *>(dest), t, table, idx);
        else
            decode_value(static_cast<uint8_t *>(dest), t, f, who);
        return 0;
    }

    static uint32_t get_field(void *dest, const uint8_t *array, int32_t tlv_len, uint32_t tlv_type,
                              uint32_t flags, tlvu_table_t *table, const char *who)
    {
        if (KR_ASSERT_FAILS(dest != NULL) || KR_ASSERT_FAILS(array != NULL)) return TLVU_E_INVALID;
        uint32_t idx;
        uint32_t rc = get_table_entry(table, tlv_type, &idx);
        if (rc != 0) return rc;
        // A single destination cannot take several elements; array fields are read through the
        // iterator instead.
        if (KR_ASSERT_FAILS(!is_array(entry_at(table, idx)))) return TLVU_E_INVALID;
        walker wk = make_walker(array, tlv_len > 0, tlv_len, table, who);
        tlv_ref t;
        rc = wk.find(tlv_type & W::type_mask, &t);
        // Each failure of the walk, a truncated array included, reaches the caller as not found.
        // The actual code is only in the message.
        if (rc != 0) {
            TLVU_ERR("%s: rcode[0x%x] tlv_type[0x%x]\n", who, rc, tlv_type);
            return TLVU_E_NOT_FOUND;
        }
        return decode_field(dest, t, table, idx, flags, who);
    }

    // ---- Field iterator -------------------------------------------------------------

    template <class Itr>
    static uint32_t itr_init(Itr *itr, const uint8_t *array, int32_t tlv_len, tlvu_table_t *table,
                             uint32_t flags, uint32_t tlv_type)
    {
        if (KR_ASSERT_FAILS(itr != NULL) || KR_ASSERT_FAILS(array != NULL) ||
            KR_ASSERT_FAILS(table != NULL) || KR_ASSERT_FAILS(tlv_len >= 0))
            return TLVU_E_INVALID;
        // If a check below fails, the iterator stays zeroed, and itr_get_next refuses it because
        // its array pointer is null.
        std::memset(static_cast<void *>(itr), 0, sizeof *itr);
        uint32_t idx;
        uint32_t rc = get_table_entry(table, tlv_type, &idx);
        if (rc != 0) return rc;
        if (KR_ASSERT_FAILS(is_array(entry_at(table, idx)))) return TLVU_E_INVALID;
        // The iterator keeps pointers to the array and the table and copies neither, so both must
        // stay in place until the iteration is over.
        itr->tlv_array = array;
        itr->tlv_len = tlv_len;
        itr->table = table;
        itr->flags = flags;
        itr->tlv_type = static_cast<decltype(itr->tlv_type)>(tlv_type);
        itr->entry = idx;
        // Marks an iterator that has not searched for its first element yet.
        itr->index = -1;
        return 0;
    }

    template <class Itr>
    static uint32_t itr_get_next(void *dest, Itr *itr, const char *who)
    {
        if (KR_ASSERT_FAILS(dest != NULL) || KR_ASSERT_FAILS(itr != NULL)) return TLVU_E_INVALID;
        if (KR_ASSERT_FAILS(itr->tlv_array != NULL) || KR_ASSERT_FAILS(itr->table != NULL))
            return TLVU_E_INVALID;
        if (KR_ASSERT_FAILS(is_array(entry_at(itr->table, itr->entry)))) return TLVU_E_INVALID;
        bool bounded = itr->tlv_len > 0;
        tlv_ref t;
        // The first call searches the array for the type. Later calls look only at the next TLV,
        // so the elements have to stand side by side.
        if (itr->index < 0) {
            walker wk = make_walker(itr->tlv_array, bounded, itr->tlv_len, itr->table, who);
            uint32_t rc = wk.find(itr->tlv_type, &t);
            if (rc != 0) {
                TLVU_ERR("%s: rcode[0x%x] tlv_type[0x%x]\n", who, rc, static_cast<uint32_t>(itr->tlv_type));
                return TLVU_E_NOT_FOUND;
            }
            itr->cursor = wk.cursor;
            // Position and remaining count are saved as plain numbers, since the walker itself
            // lives only for this call.
            itr->consumed = static_cast<uint32_t>(wk.walked);
            itr->tlvs_left = static_cast<uint32_t>(wk.left);
            itr->index = 0;
        } else {
            // This comes before the look at tlvs_left. With a tlv_len of 20, all 20 bytes consumed
            // and a 4-byte header, 20 < 24 answers truncated, so a caller's loop has to end on
            // that code as well as on not found.
            if (bounded && static_cast<uint64_t>(itr->tlv_len) < itr->consumed + hdr)
                return TLVU_E_TRUNCATED;
            // Bytes past the count's last TLV are no TLVs: the elements are over.
            if (itr->tlvs_left == 0) return TLVU_E_NOT_FOUND;
            uint32_t rc = W::next(itr->tlv_array, &t.type, &t.length, &t.value,
                                  netorder_of(itr->table), &itr->cursor);
            if (rc != 0) return rc;
            uint64_t end = itr->consumed + hdr + t.length;
            // Checked before the state is updated and before the value is used.
            if (bounded && end > static_cast<uint64_t>(itr->tlv_len)) return TLVU_E_TRUNCATED;
            itr->consumed = static_cast<uint32_t>(end);
            itr->tlvs_left--;
            itr->index++;
            // A TLV of another type ends the elements. The iterator has already moved past it.
            if (t.type != itr->tlv_type) return TLVU_E_NOT_FOUND;
        }
        // The raw value is published before decoding, so the caller can look at it even if the
        // element is then refused.
        itr->length = t.length;
        itr->value = t.value;
        // A user codec's status is its own; a nested element that does not
        // fit is refused (the next call goes on with the element after it).
        uint32_t rc = decode_field(dest, t, itr->table, itr->entry, itr->flags, who);
        return (entry_at(itr->table, itr->entry).flags & TLVU_USER) != 0 ? 0 : rc;
    }

    // ---- Dump -----------------------------------------------------------------------

    static void print(const uint8_t *array, int32_t allocated)
    {
        if (array == nullptr) return;
        if constexpr (!W::wide) {
            // The error bit of the misc word turns the 16-bit dump on; the wide form prints
            // whenever it is called.
            if ((kr_debug_print_misc & KR_LVL_ERROR) == 0) return;
        }
        bool bounded = allocated > 0;
        if (bounded && allocated < 4) return;
        // The dump gets no table, so it reads the array in network order. One written in host
        // order shows wrong counts and lengths on a little-endian machine.
        int32_t count = static_cast<int32_t>(rd_count(array, 1));
        TLVU_DUMP("TLV_PRINT: allocated %d; num_tlvs %d\n", allocated, count);
        uint64_t off = 4;
        for (int32_t i = 0; i < count; i++) {
            if (bounded && off + hdr > static_cast<uint64_t>(allocated)) break;
            uint32_t type, length;
            const uint8_t *value;
            // The cursor is rebuilt from the offset, so the step reads exactly the header that was
            // just checked against the bound.
            uintptr_t cursor = reinterpret_cast<uintptr_t>(array + off);
            (void)W::next(array, &type, &length, &value, 1, &cursor);
            // Without a bound the stored length is compared with itself and passes. With one, the
            // subtraction cannot wrap, because the header was found to fit.
            uint64_t avail = bounded ? static_cast<uint64_t>(allocated) - off - hdr : length;
            if (length > avail) break;
            char val[32];
            // Zero-filled, so an empty value prints as 0x00000000. Of longer values only the first
            // 4 bytes are shown.
            uint8_t b[4] = {0, 0, 0, 0};
            std::memcpy(b, value, std::min<uint32_t>(length, 4));
            if (length == 1) {
                std::snprintf(val, sizeof val, " 0x%02x\n", b[0]);
            } else if (length == 2) {
                uint16_t v;
                // Shown as the machine reads it: the bytes 00 05 print as 0x0500 on a
                // little-endian machine.
                std::memcpy(&v, b, 2);
                std::snprintf(val, sizeof val, " 0x%04x\n", v);
            } else if (length == 3) {
                std::snprintf(val, sizeof val, " %02x %02x %02x\n", b[0], b[1], b[2]);
            } else {
                uint32_t v;
                std::memcpy(&v, b, 4);
                std::snprintf(val, sizeof val, " 0x%08x\n", v);
            }
            TLVU_DUMP("\tptr %p; offset %d; type %d; len %d; val:%s", static_cast<const void *>(array + off),
                 static_cast<int>(off), static_cast<int>(type), static_cast<int>(length), val);
            off += hdr + length;
        }
        // Counts the count word and the TLVs printed, so it falls short of the array when the loop
        // stopped early.
        TLVU_DUMP("\tTotal size: %d\n", static_cast<int>(std::min<uint64_t>(off, INT32_MAX)));
    }

};

}   // namespace tlvu_engine
