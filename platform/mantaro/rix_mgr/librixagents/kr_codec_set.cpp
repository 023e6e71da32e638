// The common body of the generated codec sets.
#include "kr_codec_set.h"

#include <cstdio>

uint32_t kr_codec_to_tlv(const char *name, uint32_t variant, tlvu_table_t *table, const void *record,
                         uint8_t **p_tlv_array, uint32_t *allocated_length, uint32_t headroom,
                         uint32_t *used_length, uint32_t flags)
{
    uint32_t rc = variant == 32
                      ? tlvu32_table_convert_struct_to_tlv(p_tlv_array, allocated_length, table, record,
                                                           headroom, used_length, flags)
                      : tlvu_table_convert_struct_to_tlv(p_tlv_array, allocated_length, table, record,
                                                         headroom, used_length, flags);
    if (rc != 0) std::printf("%s: ERR 0x%x\n", name, rc);
    return rc;
}

// A counted array whose count field claims more elements than arrived would
// lead every reader of the record past its end: such a payload is refused.
static uint32_t check_counts(tlvu_table_t *table, const void *record)
{
    for (uint32_t i = 1; table[i].field.width != -1; i++) {
        const tlvu_field_t &f = table[i].field;
        if ((f.flags & TLVU_VAR_ARRAY) == 0 || f.count == nullptr) continue;
        if (f.count(record) > f.decoded) return TLVU_E_TRUNCATED;
    }
    return 0;
}

uint32_t kr_codec_to_struct(const char *name, uint32_t variant, tlvu_table_t *table, void **p_obj_ref,
                            const uint8_t *tlv_array, int32_t tlv_len, uint32_t flags)
{
    uint32_t rc = variant == 32
                      ? tlvu32_table_convert_tlv_to_struct(p_obj_ref, tlv_array, tlv_len, table, flags)
                      : tlvu_table_convert_tlv_to_struct(p_obj_ref, tlv_array, tlv_len, table, flags);
    if (rc == 0 && p_obj_ref != nullptr && *p_obj_ref != nullptr) rc = check_counts(table, *p_obj_ref);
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
    if (rc == 0 && size > INT32_MAX) rc = TLVU_E_OVERFLOW;
    if (rc != 0) {
        std::printf("%s: ERR 0x%x\n", name, rc);
        return -1;
    }
    return static_cast<int32_t>(size);
}
