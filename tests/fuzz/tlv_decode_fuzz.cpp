// libFuzzer target for the table-driven TLV decoder. One run fuzzes one
// header width (KR_FUZZ_WIDTH=16 or 32). Input: a selector byte (table and
// operation), then the TLV array as received. The array is handed over with
// its exact length, so any read past it is an ASan finding; a block left in
// the agent heap after an input is a finding too. Every destination is a heap
// block of exactly the size its caller would give (the decoded size, a
// field's size, an element's width), so any write past it is a finding.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "krdebug.h"
#include "krheap.h"
#include "tlv_utils.h"

namespace {

uint32_t zero_init(void *record, uint32_t size)
{
    std::memset(record, 0, size);
    return 0;
}

uint32_t count_at_8(const void *record)
{
    uint32_t n;
    std::memcpy(&n, static_cast<const uint8_t *>(record) + 8, 4);
    return n;
}

uint32_t count_at_4(const void *record)
{
    uint32_t n;
    std::memcpy(&n, static_cast<const uint8_t *>(record) + 4, 4);
    return n;
}

// Touches every value byte, so that a value pointer or length that leads out
// of the input shows.
uint32_t sum_to_struct(void *dest, const void *value, uint32_t length, uint32_t)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; i++) sum = sum * 31 + static_cast<const uint8_t *>(value)[i];
    std::memcpy(dest, &sum, sizeof sum);
    return sum & 1;
}

tlvu_table_t vdc_vlan_id_tbl[] = {
    tlvu_table_head(6, "vdc_vlan_id_t", zero_init),
    tlvu_table_field(1, 2, 0, TLVU_INT),
    tlvu_table_field(2, 4, 2, TLVU_INT),
    tlvu_table_end(),
};

tlvu_table_t l2fm_bpdu_recp_msg_tbl[] = {
    tlvu_table_head(12, "l2fm_bpdu_recp_msg_t", zero_init),
    tlvu_table_field(13, 4, 0, TLVU_INT),
    tlvu_table_field(14, 4, 4, TLVU_INT),
    tlvu_table_field(3, 4, 8, TLVU_INT),
    tlvu_table_field(4, 6, 12, TLVU_VAR_ARRAY, 0, count_at_8, vdc_vlan_id_tbl),
    tlvu_table_end(),
};

// Three levels: a counted array of records that hold a nested record.
tlvu_table_t l2fm_bpdu_recp_rsp_tbl[] = {
    tlvu_table_head(10, "l2fm_bpdu_recp_rsp_t", zero_init),
    tlvu_table_field(5, 6, 0, 0, 0, nullptr, vdc_vlan_id_tbl),
    tlvu_table_field(15, 4, 6, TLVU_INT),
    tlvu_table_end(),
};

tlvu_table_t l2fm_bpdu_recp_rsp_msg_tbl[] = {
    tlvu_table_head(8, "l2fm_bpdu_recp_rsp_msg_t", zero_init),
    tlvu_table_field(25, 4, 0, TLVU_INT),
    tlvu_table_field(3, 4, 4, TLVU_INT),
    tlvu_table_field(16, 10, 8, TLVU_VAR_ARRAY, 0, count_at_4, l2fm_bpdu_recp_rsp_tbl),
    tlvu_table_end(),
};

// Every other kind: numbers of odd sizes, fixed and bounded arrays, a user
// codec, a merge group.
tlvu_table_t kinds_tbl[] = {
    tlvu_table_head(48, "kinds_t", zero_init),
    tlvu_table_field(1, 8, 0, TLVU_INT),
    tlvu_table_field(2, 3, 8, TLVU_INT),
    tlvu_table_field(3, 2, 12, TLVU_INT | TLVU_FIXED_ARRAY, 8),
    tlvu_table_field(4, 4, 20, TLVU_INT | TLVU_VAR_ARRAY, 12, count_at_4),
    tlvu_table_user_field(5, 4, 0, 0, nullptr, sum_to_struct, nullptr),
    tlvu_table_user_field(6, 4, 32, TLVU_INT | TLVU_FIXED_ARRAY, nullptr, sum_to_struct, nullptr, 8),
    tlvu_table_field(7, 2, 40, TLVU_INT | TLVU_MERGED | TLVU_MERGE_HEAD),
    tlvu_table_field(7, 4, 42, TLVU_INT | TLVU_MERGED),
    tlvu_table_field(7, 1, 46, TLVU_MERGED),
    tlvu_table_end(),
};
// A nested record with an open-ended array of its own, at the end of its
// parent, where the decoded size makes room for it.
tlvu_table_t tail_inner_tbl[] = {
    tlvu_table_head(4, "tail_inner_t", zero_init),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_field(2, 4, 4, TLVU_INT | TLVU_VAR_ARRAY, 0, nullptr),
    tlvu_table_end(),
};

tlvu_table_t tail_tbl[] = {
    tlvu_table_head(8, "tail_t", zero_init),
    tlvu_table_field(9, 4, 0, TLVU_INT),
    tlvu_table_field(10, 4, 4, 0, 0, nullptr, tail_inner_tbl),
    tlvu_table_field(11, 4, 8, TLVU_VAR_ARRAY, 0, nullptr, tail_inner_tbl),
    tlvu_table_end(),
};

tlvu_table_t *const tables[] = {l2fm_bpdu_recp_msg_tbl, l2fm_bpdu_recp_rsp_msg_tbl, kinds_tbl, tail_tbl};
constexpr unsigned n_tables = sizeof tables / sizeof tables[0];

bool wide = false;

uint32_t decode(void **rec, const uint8_t *a, int32_t len, tlvu_table_t *t, uint32_t flags)
{
    return wide ? tlvu32_table_convert_tlv_to_struct(rec, a, len, t, flags)
                : tlvu_table_convert_tlv_to_struct(rec, a, len, t, flags);
}

uint32_t struct_size(uint32_t *size, const uint8_t *a, int32_t len, tlvu_table_t *t)
{
    return wide ? tlvu32_table_get_struct_size_from_tlv(size, a, len, t)
                : tlvu_table_get_struct_size_from_tlv(size, a, len, t);
}

uint32_t get_field(void *dest, const uint8_t *a, int32_t len, uint32_t type, tlvu_table_t *t)
{
    return wide ? tlvu32_get_field(dest, a, len, type, 0, t)
                : tlvu_get_field(dest, a, len, static_cast<uint16_t>(type), 0, t);
}

// A block of exactly 'n' bytes.
std::unique_ptr<uint8_t[]> place(uint32_t n)
{
    return std::unique_ptr<uint8_t[]>(new uint8_t[n > 0 ? n : 1]);
}

// What a caller of get_field hands over for entry 'i': the whole record for
// a user codec, the span of its members for a merge head, else the field.
uint32_t field_place_size(tlvu_table_t *t, uint32_t i)
{
    const tlvu_field_t &f = t[i].field;
    if ((f.flags & TLVU_USER) != 0) return t[0].head.record_size;
    uint32_t end = f.offset + static_cast<uint32_t>(f.width);
    if ((f.flags & TLVU_MERGE_HEAD) != 0) {
        for (uint32_t j = i + 1; t[j].field.width != -1 && t[j].field.tlv_type == f.tlv_type &&
                                 (t[j].field.flags & TLVU_MERGED) != 0;
             j++)
            end = std::max(end, t[j].field.offset + static_cast<uint32_t>(t[j].field.width));
    }
    return end - f.offset;
}

// Iterates while elements come; one that does not fit its place (0x4A) is
// refused and the iteration goes on, as a caller's would.
template <class Itr, class Init, class Next>
void drain(const uint8_t *a, int32_t len, tlvu_table_t *t, uint32_t type, uint8_t *dest, Init init, Next next)
{
    Itr itr;
    if (init(&itr, a, len, t, 0, static_cast<decltype(Itr::tlv_type)>(type)) != 0) return;
    for (int i = 0; i < 100000; i++) {
        uint32_t rc = next(dest, &itr);
        if (rc != 0 && rc != TLVU_E_OVERFLOW) break;
    }
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *w = std::getenv("KR_FUZZ_WIDTH");
    wide = w != nullptr && std::strcmp(w, "32") == 0;
    // Run the dump and the error paths, trace nothing; the 32-bit form prints
    // to the standard output, which nobody reads here.
    kr_debug_print_misc = KR_LVL_ERROR;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    if (kr_heap_init() != 0 || kr_agent_heap_init() != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The decoder trusts the count alone for a length of 0; a receiver always
    // passes what it received.
    if (size < 2 || size > 1 << 20) return 0;
    const uint8_t sel = data[0];
    const uint8_t *array = data + 1;
    const int32_t len = static_cast<int32_t>(size - 1);
    tlvu_table_t *table = tables[sel % n_tables];

    switch ((sel / n_tables) % 4) {
    case 0: {
        void *rec = nullptr;
        (void)decode(&rec, array, len, table, 0);
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        break;
    }
    case 1: {
        // The record a caller sizes with the decoded size.
        uint32_t need = 0;
        if (struct_size(&need, array, len, table) == 0 && need <= (1u << 24)) {
            std::unique_ptr<uint8_t[]> rec_place = place(need);
            void *rec = rec_place.get();
            (void)decode(&rec, array, len, table, TLVU_CALLER_RECORD);
        }
        break;
    }
    case 2:
        for (uint32_t i = 1; table[i].field.width != -1; i++) {
            if ((table[i].field.flags & (TLVU_FIXED_ARRAY | TLVU_VAR_ARRAY)) != 0) continue;
            if ((table[i].field.flags & (TLVU_MERGED | TLVU_MERGE_HEAD)) == TLVU_MERGED) continue;
            std::unique_ptr<uint8_t[]> dest = place(field_place_size(table, i));
            (void)get_field(dest.get(), array, len, table[i].field.tlv_type, table);
        }
        break;
    default:
        for (uint32_t i = 1; table[i].field.width != -1; i++) {
            if ((table[i].field.flags & (TLVU_FIXED_ARRAY | TLVU_VAR_ARRAY)) == 0) continue;
            std::unique_ptr<uint8_t[]> dest = place(static_cast<uint32_t>(table[i].field.width));
            if (wide)
                drain<tlvu32_field_itr_t>(array, len, table, table[i].field.tlv_type, dest.get(),
                                          tlvu32_field_itr_init, tlvu32_field_itr_get_next);
            else
                drain<tlvu_field_itr_t>(array, len, table, table[i].field.tlv_type, dest.get(),
                                        tlvu_field_itr_init, tlvu_field_itr_get_next);
        }
        break;
    }
    if (wide)
        tlvu32_table_print(array, len);
    else
        tlvu_table_print(array, len);

    if (kr_agent_heap->objects != 0) {
        std::fprintf(stderr, "agent heap holds %u blocks after an input\n", kr_agent_heap->objects);
        std::abort();
    }
    return 0;
}
