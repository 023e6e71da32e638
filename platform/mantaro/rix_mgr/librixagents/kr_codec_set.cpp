// The common body of the generated codec sets.
#include "kr_codec_set.h"

#include <cstdio>
#include <cstring>

uint32_t kr_codec_to_tlv(const char *name, uint32_t variant, tlvu_table_t *table, const void *record,
                         uint8_t **p_tlv_array, uint32_t *allocated_length, uint32_t headroom,
                         uint32_t *used_length, uint32_t flags)
{
    // Only 32 selects the engine's 32-bit header form. Any other variant value runs the 16-bit
    // one, with the same arguments in the same order.
    uint32_t rc = variant == 32
                      ? tlvu32_table_convert_struct_to_tlv(p_tlv_array, allocated_length, table, record,
                                                           headroom, used_length, flags)
                      : tlvu_table_convert_struct_to_tlv(p_tlv_array, allocated_length, table, record,
                                                         headroom, used_length, flags);
    if (rc != 0) std::printf("%s: ERR 0x%x\n", name, rc);
    return rc;
}

// Left in a counted entry's working counter until the engine resets it, which
// it does once it has set the record up for the decode.
constexpr uint32_t NOT_STARTED = 0xFFFFFFFFu;

// The first failure of a nested list in the decode under way.
static uint32_t nested_failure;

void kr_codec_nested_failed(uint32_t rc)
{
    if (nested_failure == 0) nested_failure = rc;
}

// Entry 0 is the table's head, so the walk starts at 1 and ends at the entry whose width is -1. An
// engine that fails before setting up the record leaves the mark in place, which lets check_counts
// tell that case from a decode that brought 0 elements.
static void mark_not_started(tlvu_table_t *table)
{
    if (table == nullptr) return;
    for (uint32_t i = 1; table[i].field.width != -1; i++)
        if ((table[i].field.flags & TLVU_VAR_ARRAY) != 0) table[i].field.decoded = NOT_STARTED;
}

// The count field may lie at any byte offset, so it is copied with memcpy instead of being read
// through a cast pointer. Any width other than 1 or 2 reads 4 bytes.
static uint32_t read_count(const uint8_t *at, uint32_t width)
{
    uint32_t v = 0;
    if (width == 1) {
        v = *at;
    } else if (width == 2) {
        uint16_t h;
        std::memcpy(&h, at, 2);
        v = h;
    } else {
        std::memcpy(&v, at, 4);
    }
    return v;
}

static void write_count(uint8_t *at, uint32_t width, uint32_t v)
{
    if (width == 1) {
        *at = static_cast<uint8_t>(v);
    } else if (width == 2) {
        uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(at, &h, 2);
    } else {
        std::memcpy(at, &v, 4);
    }
}

// Sets the count field(s) to the 'arrived' elements (which fit their width,
// being fewer than the count they held).
static void lower_count(uint8_t *rec, const kr_codec_counted_t &c, uint32_t arrived)
{
    if (c.second_offset < 0) {
        write_count(rec + c.count_offset, c.count_width, arrived);
        return;
    }
    // The first count keeps its value as far as it can and the second takes the rest. Counts of 3
    // and 4 with 5 elements arrived become 3 and 2; with 2 arrived they become 2 and 0.
    uint32_t first = read_count(rec + c.count_offset, c.count_width);
    if (first > arrived) first = arrived;
    write_count(rec + c.count_offset, c.count_width, first);
    write_count(rec + c.second_offset, c.count_width, arrived - first);
}

// A counted array whose count field claims more elements than arrived would
// lead every reader of the record past its end: such a payload is refused.
static uint32_t check_counts(tlvu_table_t *table, void *record, const kr_codec_counted_t *counted)
{
    uint32_t rc = 0;
    for (uint32_t i = 1; table[i].field.width != -1; i++) {
        tlvu_field_t &f = table[i].field;
        if ((f.flags & TLVU_VAR_ARRAY) == 0) continue;
        if (f.decoded == NOT_STARTED) {
            f.decoded = 0;   // the record was never set up: leave it alone
            continue;
        }
        if (f.count == nullptr) continue;
        uint32_t n = f.count(record);
        uint8_t *rec = static_cast<uint8_t *>(record);
        // A claim of 5 with 3 decoded fails, and the field is lowered to 3. A claim of 2 with 3
        // decoded is accepted, and element 2 is released where a release operation is given.
        if (n > f.decoded) {
            rc = TLVU_E_TRUNCATED;
            if (counted != nullptr) lower_count(rec, *counted, f.decoded);
        } else if (n < f.decoded && counted != nullptr && counted->release != nullptr) {
            for (uint32_t e = n; e < f.decoded; e++)
                counted->release(rec + f.offset + static_cast<size_t>(e) * static_cast<uint32_t>(f.width));
        }
    }
    return rc;
}

uint32_t kr_codec_to_struct(const char *name, uint32_t variant, tlvu_table_t *table, void **p_obj_ref,
                            const uint8_t *tlv_array, int32_t tlv_len, uint32_t flags,
                            const kr_codec_counted_t *counted)
{
    // A field converter can start a nested decode through this same function, so the outer
    // decode's failure is put aside here and put back afterwards. Without that the nested run
    // would wipe it or report it as its own.
    uint32_t outer_failure = nested_failure;
    nested_failure = 0;
    mark_not_started(table);
    uint32_t rc = variant == 32
                      ? tlvu32_table_convert_tlv_to_struct(p_obj_ref, tlv_array, tlv_len, table, flags)
                      : tlvu_table_convert_tlv_to_struct(p_obj_ref, tlv_array, tlv_len, table, flags);
    // This also runs after a failed engine call, because the partly filled record still goes to
    // the caller, who frees it by its count. The engine's own code wins over the count error.
    if (table != nullptr && p_obj_ref != nullptr && *p_obj_ref != nullptr) {
        uint32_t crc = check_counts(table, *p_obj_ref, counted);
        if (rc == 0) rc = crc;
    } else if (table != nullptr) {
        // With no record to check, just the marks are taken back, so the shared table does not
        // carry 0xFFFFFFFF on as a decoded count.
        for (uint32_t i = 1; table[i].field.width != -1; i++)
            if (table[i].field.decoded == NOT_STARTED) table[i].field.decoded = 0;
    }
    if (rc == 0) rc = nested_failure;
    nested_failure = outer_failure;
    if (rc == 0 && counted != nullptr && counted->check != nullptr && p_obj_ref != nullptr && *p_obj_ref != nullptr)
        rc = counted->check(*p_obj_ref, tlv_array, tlv_len);
    if (rc != 0) std::printf("%s: ERR 0x%x\n", name, rc);
    return rc;
}

int32_t kr_codec_get_struct_sz(const char *name, uint32_t variant, tlvu_table_t *table,
                               const uint8_t *tlv_array, int32_t tlv_len)
{
    uint32_t size = 0;
    uint32_t rc = variant == 32
                      ? tlvu32_table_get_struct_size_from_tlv(&size, tlv_array, tlv_len, table)
                      : tlvu_table_get_struct_size_from_tlv(&size, tlv_array, tlv_len, table);
    // The result is signed and -1 means failure, so a size above INT32_MAX cannot be returned as
    // itself.
    if (rc == 0 && size > INT32_MAX) rc = TLVU_E_OVERFLOW;
    if (rc != 0) {
        std::printf("%s: ERR 0x%x\n", name, rc);
        return -1;
    }
    return static_cast<int32_t>(size);
}
