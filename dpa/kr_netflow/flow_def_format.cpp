// The record layouts: default (aligned), packed and in list order. Positions
// are 16-bit, as offsets and record sizes are where they cross to the data
// path and the exporter.
#include <array>

#include "flow_def.h"
#include "flow_field_ops.h"
#include "flow_field_table.h"

namespace {

// Gives the fields of a flow definition their offsets and then sets the record size, in one of
// three layouts. The default and packed formatters share one helper: reserved internal fields
// first, then keys, non-key fields and the remaining internal ones, each group sorted by alignment
// through repeated passes over the list. The default layout also aligns positions and uses the gap
// ahead of the non-key fields. The in-order layout keeps the order of the list and aligns each
// field. A failed step ends the layout at once and leaves earlier offsets set.
uint16_t align_up(uint16_t pos, uint32_t alignment)
{
    if (alignment <= 1) return pos;
    // Position 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8, and 8 stays 8. Alignments 0 and 1
    // have returned above, which keeps the division off zero.
    return (uint16_t)((pos + alignment - 1) / alignment * alignment);
}

uint32_t alignment_of(const flow_def_field_st *f) { return flow_field_get_alignment(f->field, f->size); }

// One layout in progress: the position, the record's alignment and which
// ids are placed.
struct layout {
    flow_def_st *def;
    uint16_t pos = 0;
    uint32_t record_alignment = 1;
    // Indexed by id, hence one entry more than the highest id. Only internal fields are marked, so
    // one that shares its id with a key still gets a place.
    std::array<bool, FLOW_FIELD_MAX + 1> placed{};

    explicit layout(flow_def_st *d) : def(d) {}

    bool is_placed(const flow_def_field_st *f) const { return f->field <= FLOW_FIELD_MAX && placed[f->field]; }
    void mark(const flow_def_field_st *f)
    {
        if (f->field <= FLOW_FIELD_MAX) placed[f->field] = true;
    }

    flow_status place_at(flow_def_field_st *f, uint16_t at)
    {
        const flow_status st = flow_def_field_set_offset(f, at);
        if (st == FLOW_STATUS_SUCCESS) pos = (uint16_t)(at + f->size);
        return st;
    }

    // Every field of 'type' whose alignment is 'a', in list order, for which
    // 'pick' answers true, handed to 'put'.
    template <class Pick, class Put>
    flow_status pass(uint32_t type, uint32_t a, Pick pick, Put put)
    {
        for (flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, type); f != nullptr;
             f = flow_def_field_list_walk(def->field_list, f, type)) {
            // The alignment must match exactly: a field whose alignment is not in the table given
            // to place is visited by no pass.
            if (alignment_of(f) != a || !pick(f)) continue;
            const flow_status st = put(f);
            if (st != FLOW_STATUS_SUCCESS) return st;
        }
        return FLOW_STATUS_SUCCESS;
    }

    // Passes over 'alignments' in order, each field aligned up (or not, for a
    // packed layout) at the position.
    template <size_t N>
    flow_status place(uint32_t type, const uint32_t (&alignments)[N], bool aligned, bool internal_once)
    {
        for (uint32_t a : alignments) {
            const flow_status st = pass(
                type, a, [&](const flow_def_field_st *f) { return !internal_once || !is_placed(f); },
                [&](flow_def_field_st *f) {
                    // The record's alignment grows to the widest one placed, so that the default
                    // layout can round the record size to it. Packed layouts skip both steps.
                    if (aligned) {
                        if (a > record_alignment) record_alignment = a;
                        pos = align_up(pos, a);
                    }
                    if (internal_once) mark(f);
                    return place_at(f, pos);
                });
            if (st != FLOW_STATUS_SUCCESS) return st;
        }
        return FLOW_STATUS_SUCCESS;
    }

    // Reserved internal fields (id 1) all at 0, their space counted.
    flow_status reserved()
    {
        for (flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, FLOW_DEF_FIELD_TYPE_INTERNAL);
             f != nullptr; f = flow_def_field_list_walk(def->field_list, f, FLOW_DEF_FIELD_TYPE_INTERNAL)) {
            if (f->field != FLOW_FIELD_MISC_RESERVED) continue;
            const flow_status st = flow_def_field_set_offset(f, 0);
            if (st != FLOW_STATUS_SUCCESS) return st;
            mark(f);
            // Each reserved field adds its size although all share offset 0: two of 8 and 4 bytes
            // move the position to 12. The mark on their id keeps later internal passes from
            // placing them again.
            pos = (uint16_t)(pos + f->size);
        }
        return FLOW_STATUS_SUCCESS;
    }
};

// From wide to narrow, an aligned field is followed by narrower ones without padding, as long as
// sizes are multiples of the alignment. The reverse order below puts the widest fields last,
// against an aligned end.
constexpr uint32_t largest_first[] = {8, 4, 2, 1};
constexpr uint32_t smallest_first[] = {1, 2, 4, 8};

}  // namespace

flow_status flow_def_default_formatter(flow_def_st *def)
{
    if (def == nullptr) return FLOW_STATUS_INVALID_ARGS;
    layout l(def);
    flow_status st = l.reserved();
    if (st != FLOW_STATUS_SUCCESS) return st;
    l.pos = align_up(l.pos, 4);
    l.record_alignment = 4;
    st = l.place(FLOW_DEF_FIELD_TYPE_KEY, largest_first, true, false);
    if (st != FLOW_STATUS_SUCCESS) return st;
    const uint16_t key_end = align_up(l.pos, 4);
    l.pos = key_end;

    if (def->num_non_key_fields != 0) {
        // The non-key block ends on a multiple of its widest alignment; the
        // gap below it takes internal fields that fit.
        uint32_t widest = 1;
        for (const flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, FLOW_DEF_FIELD_TYPE_NON_KEY);
             f != nullptr; f = flow_def_field_list_walk(def->field_list, f, FLOW_DEF_FIELD_TYPE_NON_KEY))
            if (alignment_of(f) > widest) widest = alignment_of(f);
        // The non-key fields are placed unaligned, and place would not raise the record's
        // alignment for them, so it is done here.
        if (widest > l.record_alignment) l.record_alignment = widest;
        // Padding that ends the non-key block on a multiple of widest. With key_end 12, one 8-byte
        // field and widest 8, 8 - 12 - 8 becomes 65524 in 16 bits and % 8 leaves 4: the field sits
        // at 16 and ends at 24. This needs non_key_size to be the sum of the non-key sizes.
        const uint16_t gap = (uint16_t)((uint16_t)(widest - key_end - def->non_key_size) % widest);
        l.pos = (uint16_t)(key_end + gap);
        st = l.place(FLOW_DEF_FIELD_TYPE_NON_KEY, smallest_first, false, false);
        if (st != FLOW_STATUS_SUCCESS) return st;
        const uint16_t non_key_end = l.pos;

        uint16_t at = key_end;
        uint16_t free_gap = gap;
        // key_end is a multiple of 4, and only when it is also one of 8 can the gap start with an
        // 8-aligned field. Going down in alignment keeps the next field aligned without padding.
        for (uint32_t a = key_end % 8 == 0 ? 8 : 4; a >= 1; a /= 2) {
            st = l.pass(
                FLOW_DEF_FIELD_TYPE_INTERNAL, a,
                [&](const flow_def_field_st *f) { return !l.is_placed(f) && f->size < free_gap; },
                [&](flow_def_field_st *f) {
                    const flow_status s = flow_def_field_set_offset(f, at);
                    if (s != FLOW_STATUS_SUCCESS) return s;
                    l.mark(f);
                    at = (uint16_t)(at + f->size);
                    free_gap = (uint16_t)(free_gap - f->size);
                    return FLOW_STATUS_SUCCESS;
                });
            if (st != FLOW_STATUS_SUCCESS) return st;
        }
        l.pos = non_key_end;
    }

    st = l.place(FLOW_DEF_FIELD_TYPE_INTERNAL, smallest_first, true, true);
    if (st != FLOW_STATUS_SUCCESS) return st;
    return flow_def_set_record_size(def, align_up(l.pos, l.record_alignment));
}

flow_status flow_def_packed_formatter(flow_def_st *def)
{
    if (def == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // The same order of groups as in the default layout, but without alignment, gap or rounding:
    // keys of 4, 2 and 1 bytes with matching alignments stand at 0, 4 and 6, and the record ends
    // at 7.
    layout l(def);
    flow_status st = l.reserved();
    if (st == FLOW_STATUS_SUCCESS) st = l.place(FLOW_DEF_FIELD_TYPE_KEY, largest_first, false, false);
    if (st == FLOW_STATUS_SUCCESS && def->num_non_key_fields != 0)
        st = l.place(FLOW_DEF_FIELD_TYPE_NON_KEY, smallest_first, false, false);
    if (st == FLOW_STATUS_SUCCESS) st = l.place(FLOW_DEF_FIELD_TYPE_INTERNAL, smallest_first, false, true);
    if (st != FLOW_STATUS_SUCCESS) return st;
    return flow_def_set_record_size(def, l.pos);
}

flow_status flow_def_in_order_formatter(flow_def_st *def)
{
    if (def == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // As the layout is defined: the internal fields' space first, then every
    // field, the internal ones again, from there.
    uint16_t pos = 0;
    for (const flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, FLOW_DEF_FIELD_TYPE_INTERNAL);
         f != nullptr; f = flow_def_field_list_walk(def->field_list, f, FLOW_DEF_FIELD_TYPE_INTERNAL))
        pos = (uint16_t)(align_up(pos, alignment_of(f)) + f->size);
    for (flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(def->field_list, f, 0)) {
        // For a key and then an internal field, both 4 bytes and 4-aligned, the first loop brings
        // the position to 4; the key goes to 4, the internal field to 8, and the record size is
        // 12.
        pos = align_up(pos, alignment_of(f));
        const flow_status st = flow_def_field_set_offset(f, pos);
        if (st != FLOW_STATUS_SUCCESS) return st;
        pos = (uint16_t)(pos + f->size);
    }
    return flow_def_set_record_size(def, pos);
}
