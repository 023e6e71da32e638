// The table-driven TLV engine with 16-bit TLV headers.
#include "tlv_utils.h"

#include "tlv_array_internal.h"
#include "tlv_utils_template.h"

// Binds the shared table-driven engine to 16-bit TLV headers and offers it through plain functions
// that forward their arguments. The width16 adapter narrows and widens types and lengths between
// the engine's 32-bit numbers and the 16-bit array primitives. The variable below gates the
// errors, traces and dump that this width sends to the agent log.
uint32_t kr_debug_print_misc = KR_DEBUG_DEFAULT;

namespace {

struct width16 {
    static constexpr uint32_t hdr = TLV_HDR_SIZE;
    static constexpr uint32_t type_mask = 0xFFFF;
    // Selects the agent log in the engine's message macros and makes the dump obey the misc word.
    static constexpr bool wide = false;

    static uint32_t add_at(uint8_t *array, uint32_t capacity, uint32_t end, uint32_t type,
                           uint32_t length, const void *value, uint32_t netorder)
    {
        if (length > TLV_MAX_VALUE_LEN) return TLV_E_ARRAY;   // no 16-bit TLV carries it
        // The narrowing of the length loses nothing after the check above. The type is cut to its
        // low 16 bits, the same bits that type_mask keeps in lookups.
        return tlv_array_add_tlv_at(array, capacity, end, static_cast<uint16_t>(type),
                                    static_cast<uint16_t>(length), value, netorder);
    }

    static uint32_t next(const uint8_t *array, uint32_t *type, uint32_t *length,
                         const uint8_t **value, uint32_t netorder, uintptr_t *cursor)
    {
        // Zeroed so that the outputs are defined even when the step fails before it sets them.
        uint16_t t = 0, l = 0;
        uint32_t rc = tlv_array_get_next_tlv(array, &t, &l, value, netorder, cursor);
        *type = t;
        *length = l;
        return rc;
    }
};

using eng = tlvu_engine::engine<width16>;

}   // namespace

uint32_t tlvu_table_get_table_entry(tlvu_table_t *table, uint16_t tlv_type, uint32_t *entry)
{
    return eng::get_table_entry(table, tlv_type, entry);
}

uint32_t tlvu_get_n_set_sizeof_merge_fields(tlvu_table_t *table, uint32_t entry)
{
    return eng::merge_size(table, entry);
}

uint32_t tlvu_table_size(tlvu_table_t *table, const void *record)
{
    return eng::table_size(table, record);
}

uint32_t tlvu_table_convert_struct_to_tlv(uint8_t **p_tlv_array, uint32_t *allocated_length,
                                          tlvu_table_t *table, const void *record,
                                          uint32_t headroom, uint32_t *used_length,
                                          uint32_t flags)
{
    return eng::encode(p_tlv_array, allocated_length, table, record, headroom, used_length, flags);
}

uint32_t tlvu_table_get_struct_size_from_tlv(uint32_t *size, const tlv_array_t *tlv_array,
                                             int32_t tlv_len, tlvu_table_t *table)
{
    // __func__ is evaluated here, so the engine's messages carry the name of this public function
    // and not that of the template's method.
    return eng::get_struct_size(size, tlv_array, tlv_len, table, __func__);
}

uint32_t tlvu_table_convert_tlv_to_struct(void **p_obj_ref, const tlv_array_t *tlv_array,
                                          int32_t tlv_len, tlvu_table_t *table, uint32_t flags)
{
    return eng::convert_tlv_to_struct(p_obj_ref, tlv_array, tlv_len, table, flags, __func__);
}

uint32_t tlvu_get_field(void *dest, const tlv_array_t *tlv_array, int32_t tlv_len,
                        uint16_t tlv_type, uint32_t flags, tlvu_table_t *table)
{
    return eng::get_field(dest, tlv_array, tlv_len, tlv_type, flags, table, __func__);
}

uint32_t tlvu_field_itr_init(tlvu_field_itr_t *itr, const tlv_array_t *tlv_array, int32_t tlv_len,
                             tlvu_table_t *table, uint32_t flags, uint16_t tlv_type)
{
    return eng::itr_init(itr, tlv_array, tlv_len, table, flags, tlv_type);
}

uint32_t tlvu_field_itr_get_next(void *dest, tlvu_field_itr_t *itr)
{
    // No table is passed, because the iterator kept the one given to tlvu_field_itr_init.
    return eng::itr_get_next(dest, itr, __func__);
}

void tlvu_table_print(const tlv_array_t *tlv_array, int32_t allocated)
{
    eng::print(tlv_array, allocated);
}
