// Flow transforms and flow merges.
#include "flow_transform.h"

#include <cstdio>
#include <cstring>

#include "flow_checks.h"
#include "flow_def_master.h"
#include "krheap.h"
#include "krlog.h"
#include "tlv_utils.h"   // kr_debug_print_misc

#define XFORM_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_ERROR, __VA_ARGS__)
#define XFORM_DBG(...) KR_LOG(kr_debug_print_misc, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The value's width of a shifting opcode, 0 for a plain copy.
uint32_t shift_width(uint32_t size) { return size == 1 || size == 2 || size == 4 || size == 8 ? size : 0; }

// Eight bytes is a separate case because shifting a 64-bit value by 64 is undefined. A size of 2
// gives 0xffff.
uint64_t width_mask(uint32_t size) { return size == 8 ? ~0ull : (1ull << (8 * size)) - 1; }

// The 64-bit parameters keep the sum from wrapping: offset 0xfffffffc with size 8 gives
// 0x100000004, which fails, where a 32-bit sum would give 4 and pass. A range may end exactly at
// the record's end, so offset 4 with size 4 fits a record of 8.
bool inside(uint64_t offset, uint64_t size, uint32_t record_size) { return offset + size <= record_size; }

// Every field of the definition lies inside its record.
bool fields_inside(const flow_def_st *def)
{
    for (const flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(def->field_list, f, 0))
        if (!inside(f->offset, f->size, def->record_size)) return false;
    return true;
}

// An action reads and writes inside the two records; a complex conversion
// gets them whole.
bool action_inside(const flow_convert_action_st *a, const flow_def_st *src, const flow_def_st *dst)
{
    // The getters are bypassed here and the action's own members are compared with the record
    // sizes. Call this after join, since joining changes the sizes.
    switch (a->type) {
    case FLOW_CONVERT_ACTION_TYPE_ZERO:
        return inside(a->dst_offset, a->size, dst->record_size);
    case FLOW_CONVERT_ACTION_TYPE_SIMPLE_FUNC:
        // A simple conversion reads one byte and writes one.
        return inside(a->src_offset, 1, src->record_size) && inside(a->dst_offset, 1, dst->record_size);
    case FLOW_CONVERT_ACTION_TYPE_COPY:
        return inside(a->src_offset, a->size, src->record_size) && inside(a->dst_offset, a->size, dst->record_size);
    // A type without a case here passes too. One that fill does not know either ends the
    // compilation there with FLOW_STATUS_INVALID_ARGS.
    default:
        return true;
    }
}

// Takes every action off the list, frees them and the list.
void drop_list(flow_convert_action_list_st *list)
{
    // The helpers log under the name of the public function they work for, so their messages all
    // read as coming from the compile step.
    static const char fn[] = "flow_transform_create_instructions";
    if (list == nullptr) return;
    // Each round asks for the list's first action again instead of walking on from the last one,
    // because that one has just been freed.
    while (flow_convert_action_st *a = flow_convert_action_list_walk(list, nullptr)) {
        flow_convert_action_list_remove_action(list, a);
        const flow_status st = flow_convert_action_delete(&a);
        // A failed delete is logged and the loop goes on. The compile status has been settled by
        // then and is not changed by the cleanup.
        if (st != FLOW_STATUS_SUCCESS) XFORM_ERR("%s: fflow_convert_action_delete failed with status %d\n", fn, (int)st);
    }
    flow_convert_action_list_delete(&list);
}

// Appends a clear of the destination field.
flow_status add_zero(flow_convert_action_list_st *list, uint32_t offset, uint32_t size)
{
    static const char fn[] = "flow_transform_create_instructions";
    flow_convert_action_st *a = nullptr;
    flow_status st = flow_convert_action_create(&a);
    if (st != FLOW_STATUS_SUCCESS) {
        XFORM_ERR("%s: flow_convert_action_create failed with status %d\n", fn, (int)st);
        return st;
    }
    st = flow_convert_action_set_zero(a, offset, size);
    if (st != FLOW_STATUS_SUCCESS) {
        XFORM_ERR("%s: flow_convert_action_set_zero failed with status %d\n", fn, (int)st);
        // The action belongs to this function until the list has accepted it, so both failure
        // paths after its creation delete it. Once added, it is freed by drop_list or drop_joined.
        flow_convert_action_delete(&a);
        return st;
    }
    st = flow_convert_action_list_add_action(list, a);
    if (st != FLOW_STATUS_SUCCESS) {
        XFORM_ERR("%s: flow_convert_action_list_add_action failed with status %d\n", fn, (int)st);
        flow_convert_action_delete(&a);
    }
    return st;
}

// The actions of every destination field but the reserved ones, in list order.
flow_status collect(flow_transform_t *t, flow_convert_action_list_st *list)
{
    static const char fn[] = "flow_transform_create_instructions";
    // The destination's fields drive the compilation. A source field that no destination field
    // asks for leads to no action.
    const flow_def_field_list_st *fields = t->dst->field_list;
    for (const flow_def_field_st *f = flow_def_field_list_walk(fields, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(fields, f, 0)) {
        uint32_t id = 0, offset = 0, size = 0;
        flow_status st = flow_def_field_get_field(f, &id);
        if (st != FLOW_STATUS_SUCCESS) {
            XFORM_ERR("%s: flow_def_field_get_field failed with status %d\n", fn, (int)st);
            return st;
        }
        // This test comes before the set-to-zero handling, so reserved fields get no clear even
        // when the flag is set.
        if (id == FLOW_FIELD_MISC_RESERVED) continue;
        st = flow_convert_check(id, list, t->src, t->dst);
        if (st == FLOW_STATUS_SUCCESS) continue;
        // NOT_FOUND means that this field cannot be filled from the source, which is an expected
        // answer and not a failure. Any other status ends the compilation.
        if (st != FLOW_STATUS_NOT_FOUND) {
            XFORM_DBG("%s(%d): default case  with status %d\n", fn, __LINE__, (int)st);
            return st;
        }
        // With the flag at 0 the field is left out of the table, so the transform does not clear
        // it and the caller's bytes stay there.
        if (t->set_to_zero == 0) continue;
        if ((st = flow_def_field_get_offset(f, &offset)) != FLOW_STATUS_SUCCESS) {
            XFORM_ERR("%s: flow_def_field_get_offset failed with status %d\n", fn, (int)st);
            return st;
        }
        if ((st = flow_def_field_get_size(f, &size)) != FLOW_STATUS_SUCCESS) {
            XFORM_ERR("%s: flow_def_field_get_size failed with status %d\n", fn, (int)st);
            return st;
        }
        if ((st = add_zero(list, offset, size)) != FLOW_STATUS_SUCCESS) return st;
    }
    return FLOW_STATUS_SUCCESS;
}

// Frees an action taken off the list while joining.
flow_status drop_joined(flow_convert_action_list_st *list, flow_convert_action_st *b)
{
    // The pointer b is passed by value, so the caller's copy still holds the old address after the
    // delete. That is why join leaves its inner loop straight after this call instead of walking
    // on from b.
    static const char fn[] = "flow_transform_create_instructions";
    flow_status st = flow_convert_action_list_remove_action(list, b);
    if (st != FLOW_STATUS_SUCCESS) {
        XFORM_ERR("%s(%d): flow_convert_action_list_remove_action failed with status %d\n", fn, __LINE__, (int)st);
        return st;
    }
    st = flow_convert_action_delete(&b);
    if (st != FLOW_STATUS_SUCCESS)
        XFORM_ERR("%s(%d): flow_convert_action_delete failed with status %d\n", fn, __LINE__, (int)st);
    return st;
}

// The type has to be tested as well, because flow_transform_action_is_simple_copy looks at the
// mask and the shifts but not at the type. A copy with a mask and no shift is not plain here and
// is never joined.
bool is_plain_copy(const flow_convert_action_st *a)
{
    return a->type == FLOW_CONVERT_ACTION_TYPE_COPY && flow_transform_action_is_simple_copy(a) == 1;
}

// Joins clears that continue each other, and plain copies that continue each
// other on both sides, into their first.
flow_status join(flow_convert_action_list_st *list)
{
    // For each action a, the whole list is searched for an action b that starts exactly where a
    // ends. The search begins at the head, so b may stand before a: with clears of 4 bytes at 4
    // and then at 0, the second one absorbs the first.
    static const char fn[] = "flow_transform_create_instructions";
    for (flow_convert_action_st *a = flow_convert_action_list_walk(list, nullptr); a != nullptr;
         a = flow_convert_action_list_walk(list, a)) {
        // A grown action has a new end, so the search starts over until nothing fits. Clears of 4
        // bytes at 0, 8 and 4 become 0 to 8 in the first round and 0 to 12 in the second. Each
        // growth removes one action from the list, so the loop ends.
        bool grown = true;
        while (grown) {
            grown = false;
            if (a->type == FLOW_CONVERT_ACTION_TYPE_ZERO) {
                uint32_t a_dst = 0, a_size = 0;
                flow_status st = flow_convert_action_get_zero(a, &a_dst, &a_size);
                if (st != FLOW_STATUS_SUCCESS) {
                    XFORM_ERR("%s(%d): flow_convert_action_get_zero failed with status %d\n", fn, __LINE__, (int)st);
                    return st;
                }
                for (flow_convert_action_st *b = flow_convert_action_list_walk(list, nullptr); b != nullptr;
                     b = flow_convert_action_list_walk(list, b)) {
                    if (b == a || b->type != FLOW_CONVERT_ACTION_TYPE_ZERO) continue;
                    uint32_t b_dst = 0, b_size = 0;
                    flow_convert_action_get_zero(b, &b_dst, &b_size);
                    // The sum is made in 64 bits so that an end past 32 bits cannot wrap round and
                    // match a low offset. Two clears of the same range do not match and both stay.
                    if ((uint64_t)a_dst + a_size != b_dst) continue;
                    // The first action is widened before the second is dropped, so a failing
                    // setter leaves both ranges in the list.
                    if ((st = flow_convert_action_set_zero(a, a_dst, a_size + b_size)) != FLOW_STATUS_SUCCESS) {
                        XFORM_ERR("%s: flow_convert_action_set_zero failed with status %d\n", fn, (int)st);
                        return st;
                    }
                    if ((st = drop_joined(list, b)) != FLOW_STATUS_SUCCESS) return st;
                    grown = true;
                    // Both b and the local a_size are out of date now. The next round reads the
                    // size from the action again.
                    break;
                }
            } else if (is_plain_copy(a)) {
                uint32_t a_src = 0, a_dst = 0, a_size = 0;
                flow_status st = flow_convert_action_get_copy(a, &a_src, &a_dst, &a_size);
                if (st != FLOW_STATUS_SUCCESS) {
                    XFORM_ERR("%s(%d): flow_convert_action_get_copy failed with status %d\n", fn, __LINE__, (int)st);
                    return st;
                }
                for (flow_convert_action_st *b = flow_convert_action_list_walk(list, nullptr); b != nullptr;
                     b = flow_convert_action_list_walk(list, b)) {
                    if (b == a || !is_plain_copy(b)) continue;
                    uint32_t b_src = 0, b_dst = 0, b_size = 0;
                    flow_convert_action_get_copy(b, &b_src, &b_dst, &b_size);
                    // Both sides must continue, since one memcpy moves one unbroken range. Copies
                    // of 4 bytes from 0 to 8 and from 4 to 12 become 8 bytes from 0 to 8, while
                    // copies from 0 to 8 and from 4 to 16 stay apart.
                    if ((uint64_t)a_src + a_size != b_src || (uint64_t)a_dst + a_size != b_dst) continue;
                    // The setter clears the Or mode, which a plain copy does not use.
                    if ((st = flow_convert_action_set_copy(a, a_src, a_dst, a_size + b_size)) != FLOW_STATUS_SUCCESS) {
                        XFORM_ERR("%s(%d): flow_convert_action_set_copy failed with status %d\n", fn, __LINE__,
                                  (int)st);
                        return st;
                    }
                    if ((st = drop_joined(list, b)) != FLOW_STATUS_SUCCESS) return st;
                    grown = true;
                    break;
                }
            }
        }
    }
    return FLOW_STATUS_SUCCESS;
}

// One action as an instruction.
flow_status fill(flow_transform_instr_t *in, const flow_convert_action_st *a)
{
    static const char fn[] = "flow_transform_create_instructions";
    flow_status st = FLOW_STATUS_SUCCESS;
    *in = flow_transform_instr_t{};
    // The instruction has just been zeroed, so each case sets no more than its opcode uses. The
    // table's memory comes straight from the heap and is not cleared elsewhere.
    switch (flow_convert_action_get_action(a)) {
    case FLOW_CONVERT_ACTION_TYPE_ZERO:
        in->opcode = FLOW_TRANSFORM_ZERO;
        return flow_convert_action_get_zero(a, &in->dst_offset, &in->size);
    case FLOW_CONVERT_ACTION_TYPE_SIMPLE_FUNC:
        in->opcode = FLOW_TRANSFORM_SIMPLE_FUNC;
        if ((st = flow_convert_action_get_simple_func(a, &in->simple_func, &in->src_offset, &in->dst_offset)) !=
            FLOW_STATUS_SUCCESS)
            XFORM_ERR("%s(%d): flow_convert_action_get_simple_func failed with status %d\n", fn, __LINE__, (int)st);
        return st;
    case FLOW_CONVERT_ACTION_TYPE_COMPLEX_FUNC:
        in->opcode = FLOW_TRANSFORM_COMPLEX_FUNC;
        if ((st = flow_convert_action_get_complex_func(a, &in->complex_func, &in->complex_arg)) != FLOW_STATUS_SUCCESS)
            XFORM_ERR("%s(%d): flow_convert_action_get_complex_func failed with status %d\n", fn, __LINE__, (int)st);
        return st;
    case FLOW_CONVERT_ACTION_TYPE_COPY:
        // A copy needs more work than the other types: its mask, shifts and bitwise mode are read
        // below, and they decide whether it stays a memcpy or becomes a shifting opcode.
        break;
    default:
        // An unknown type fails the whole compilation, and the caller then frees the half-filled
        // table.
        XFORM_ERR("%s(%d): FLOW_CONVERT_ACTION_TYPE_INVALID\n", fn, __LINE__);
        return FLOW_STATUS_INVALID_ARGS;
    }
    in->opcode = FLOW_TRANSFORM_COPY;
    flow_convert_action_get_copy(a, &in->src_offset, &in->dst_offset, &in->size);
    if ((st = flow_convert_action_get_copy_mask(a, &in->mask)) != FLOW_STATUS_SUCCESS) {
        XFORM_ERR("%s(%d): flow_convert_action_get_copy_mask failed with status %d\n", fn, __LINE__, (int)st);
        return st;
    }
    if ((st = flow_convert_action_get_copy_left_shift(a, &in->left_shift)) != FLOW_STATUS_SUCCESS) {
        XFORM_ERR("%s(%d): flow_convert_action_get_copy_left_shift failed with status %d\n", fn, __LINE__, (int)st);
        return st;
    }
    if ((st = flow_convert_action_get_copy_right_shift(a, &in->right_shift)) != FLOW_STATUS_SUCCESS) {
        XFORM_ERR("%s(%d): flow_convert_action_get_copy_right_shift failed with status %d\n", fn, __LINE__, (int)st);
        return st;
    }
    if ((st = flow_convert_action_get_copy_bitwise(a, &in->bitwise)) != FLOW_STATUS_SUCCESS) {
        XFORM_ERR("%s(%d): flow_convert_action_get_copy_bitwise failed with status %d\n", fn, __LINE__, (int)st);
        return st;
    }
    // The plain copy opcode set above stands unless the size is 1, 2, 4 or 8 and one of the shifts
    // is not 0.
    const uint32_t w = shift_width(in->size);
    // A mask without a shift, or on a size of no integer width, is a plain copy.
    if (w != 0 && (in->left_shift != 0 || in->right_shift != 0)) {
        // Mask bits count only within the value's width. A mask of 0xff00 on a one-byte value has
        // none there, so the unmasked opcode is chosen; applying that mask would turn each value
        // into 0.
        const bool masked = (in->mask & width_mask(w)) != 0;
        const bool or_mode = in->bitwise == FLOW_CONVERT_BITWISE_COPY_OR;
        // The right-shifting form is taken only when the left shift is 0, so the left one wins if
        // both are set. Two bytes with mask 0x0ff0, right shift 4 and no Or give 5 + 8 + 0 + 2 + 0
        // = 15; four bytes without a mask, shifted left with Or, give 5 + 16 + 4 + 0 + 1 = 26.
        in->opcode = flow_transform_shift_opcode(w, masked, in->left_shift == 0, or_mode);
    }
    return FLOW_STATUS_SUCCESS;
}

// ---- Running ------------------------------------------------------------------------

template <class T>
T load(const uint8_t *p)
{
    // The value goes through memcpy because a field may lie at any byte offset, where reading it
    // through a T pointer could be misaligned. Bytes keep the machine's own order.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The counterpart of load, with memcpy for the same reason.
template <class T>
void store(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
}

// Opcodes 5 to 36 on a value of T, shifted in W bits.
template <class T, class W>
void shift_op(const flow_transform_instr_t &in, const uint8_t *s, uint8_t *d)
{
    // W is the type the shift is done in, which is wider than T for one- and two-byte values.
    constexpr uint32_t bits = 8 * sizeof(W);
    // The low three bits undo flow_transform_shift_opcode: 4 means no mask, 2 a right shift, 1 the
    // Or mode. Opcode 15 gives k = 2, so with mask 0x0ff0 and shift 4 the value 0x1234 becomes
    // 0x0230 and then 0x0023.
    const uint32_t k = (in.opcode - FLOW_TRANSFORM_SHIFT_FIRST) % 8;
    W v = (W)load<T>(s);
    if ((k & 4) == 0) v &= (W)in.mask;
    // The count is taken modulo the width of W, because a shift by the full width or more is
    // undefined. For a value of up to four bytes a count of 33 therefore acts as 1, and 32 leaves
    // the value as it is.
    v = (k & 2) != 0 ? (W)(v >> (in.right_shift % bits)) : (W)(v << (in.left_shift % bits));
    // The cast drops bits pushed past the field's width: one byte 0x81 shifted left by 1 is 0x102
    // in W and 0x02 in the field.
    T out = (T)v;
    // Or mode keeps the bits the destination already has, so its result depends on the caller's
    // initial bytes and on instructions that ran earlier.
    if ((k & 1) != 0) out = (T)(load<T>(d) | out);
    store<T>(d, out);
}

// Offsets and sizes are not tested here, since the compile step has checked them against the
// record sizes. The buffers must therefore be at least as long as the record_size of their
// definitions.
void run(const flow_transform_t *t, const flow_transform_instr_t &in, const uint8_t *src, uint8_t *dst)
{
    switch (in.opcode) {
    case FLOW_TRANSFORM_NOP:
        return;
    case FLOW_TRANSFORM_ZERO:
        memset(dst + in.dst_offset, 0, in.size);
        return;
    case FLOW_TRANSFORM_SIMPLE_FUNC:
        in.simple_func(src + in.src_offset, dst + in.dst_offset);
        return;
    case FLOW_TRANSFORM_COMPLEX_FUNC:
        (void)in.complex_func(t->src, t->dst, src, dst, in.complex_arg);
        return;
    case FLOW_TRANSFORM_COPY:
        // The use of memcpy means the two records must not overlap, so a record cannot be
        // transformed in place.
        memcpy(dst + in.dst_offset, src + in.src_offset, in.size);
        return;
    default:
        break;
    }
    // Opcodes past the last shifting one do nothing. Those below the first have returned above, so
    // the subtraction that follows cannot wrap.
    if (in.opcode > FLOW_TRANSFORM_SHIFT_LAST) return;
    const uint8_t *s = src + in.src_offset;
    uint8_t *d = dst + in.dst_offset;
    // The quotient is the width's index: opcode 26 gives 21 / 8 = 2, a four-byte value. What is
    // left of the division is decoded in shift_op.
    switch ((in.opcode - FLOW_TRANSFORM_SHIFT_FIRST) / 8) {
    case 0: shift_op<uint8_t, uint32_t>(in, s, d); break;
    case 1: shift_op<uint16_t, uint32_t>(in, s, d); break;
    case 2: shift_op<uint32_t, uint32_t>(in, s, d); break;
    default: shift_op<uint64_t, uint64_t>(in, s, d); break;
    }
}

// A name of at most 40 characters, which a decoded master need not end.
const char *master_name(const flow_def_st *def, int *len)
{
    // Callers print the name with a precision of len, so it needs no terminator. Without a name
    // the length is 0.
    const char *name = flow_def_master_get_name(flow_def_get_master(def));
    *len = name == nullptr ? 0 : (int)flow_strnlen(name, FLOW_DEF_NAME_SIZE);
    return name == nullptr ? "" : name;
}

}  // namespace

// ---- Transforms -------------------------------------------------------------------

uint32_t flow_transform_action_is_simple_copy(const flow_convert_action_st *action)
{
    // Neither the action's type nor its bitwise mode is looked at, so a caller has to know that it
    // holds a copy. A null action gives 0.
    return action != nullptr && action->mask == 0 && action->left_shift == 0 && action->right_shift == 0 ? 1 : 0;
}

// The work goes through a temporary list: collect fills it, join shortens it, the bounds check and
// the count run over it, and fill turns it into the table. The transform itself is not touched
// until all of that has succeeded, which is what lets a failed recompilation keep the old table.
flow_status flow_transform_create_instructions(flow_transform_t *t)
{
    static const char fn[] = "flow_transform_create_instructions";
    if (t == nullptr || t->src == nullptr || t->dst == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // This runs before the convert registry is asked, because the actions are built from the
    // offsets and sizes of these fields.
    if (!fields_inside(t->src) || !fields_inside(t->dst)) {
        XFORM_ERR("%s: a field lies past its record\n", fn);
        return FLOW_STATUS_INVALID_ARGS;
    }
    flow_convert_action_list_st *list = nullptr;
    flow_status st = flow_convert_action_list_create(&list);
    if (st != FLOW_STATUS_SUCCESS) {
        XFORM_ERR("%s: flow_convert_action_list_create failed with status %d\n", fn, (int)st);
        return st;
    }
    flow_transform_instr_t *table = nullptr;
    uint32_t count = 0;
    st = collect(t, list);
    // An empty list is reported as an error, so an installed table has at least one instruction.
    // With set-to-zero on, this happens only if the destination has no field besides reserved
    // ones.
    if (st == FLOW_STATUS_SUCCESS && flow_convert_action_list_walk(list, nullptr) == nullptr) {
        st = FLOW_STATUS_NOT_FOUND;
        XFORM_ERR("%s: flow_convert_action_list_walk failed with status %d\n", fn, (int)st);
    }
    if (st == FLOW_STATUS_SUCCESS) st = join(list);
    if (st == FLOW_STATUS_SUCCESS) {
        for (const flow_convert_action_st *a = flow_convert_action_list_walk(list, nullptr); a != nullptr;
             a = flow_convert_action_list_walk(list, const_cast<flow_convert_action_st *>(a))) {
            count++;
            // The joined actions are tested, so these are the ranges that will really run. A bad
            // one does not stop the loop, so each is logged and the count is complete.
            if (!action_inside(a, t->src, t->dst)) {
                XFORM_ERR("%s: an action reaches past a record\n", fn);
                st = FLOW_STATUS_INVALID_ARGS;
            }
        }
        // The count is stored in 16 bits, so more than 65535 actions would be cut off. The limit
        // also keeps the byte size below within 32 bits.
        if (st == FLOW_STATUS_SUCCESS && count > UINT16_MAX) st = FLOW_STATUS_TOO_LONG;
    }
    if (st == FLOW_STATUS_SUCCESS) {
        const uint32_t bytes = count * (uint32_t)sizeof(flow_transform_instr_t);
        table = static_cast<flow_transform_instr_t *>(kr_heap_alloc(kr_agent_heap, bytes));
        if (table == nullptr) {
            XFORM_ERR("%s: alloc for size %d failed \n", fn, (int)bytes);
            st = FLOW_STATUS_MEM_ALLOC_FAILURE;
        }
    }
    if (st == FLOW_STATUS_SUCCESS) {
        uint32_t i = 0;
        // The list has not changed since it was counted, so i stays below count.
        for (const flow_convert_action_st *a = flow_convert_action_list_walk(list, nullptr);
             a != nullptr && st == FLOW_STATUS_SUCCESS;
             a = flow_convert_action_list_walk(list, const_cast<flow_convert_action_st *>(a)))
            st = fill(&table[i++], a);
    }
    // The list goes on success as well as on failure. The instructions hold copies of the values
    // and function pointers, not references to the actions.
    drop_list(list);
    if (st != FLOW_STATUS_SUCCESS) {
        if (table != nullptr) kr_heap_free(kr_agent_heap, table);
        return st;
    }
    // The old table is freed only now that the new one is complete. The pointer and the count must
    // change together, since flow_transform uses the count as its bound.
    if (t->instr != nullptr) kr_heap_free(kr_agent_heap, t->instr);
    t->instr = table;
    t->count = (uint16_t)count;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_transform_create(flow_transform_t **out, flow_def_st *src, flow_def_st *dst)
{
    if (out == nullptr || *out != nullptr || src == nullptr || dst == nullptr) return FLOW_STATUS_INVALID_ARGS;
    auto *t = static_cast<flow_transform_t *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_transform_t)));
    if (t == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    *t = flow_transform_t{};
    // Both definitions are locked before they are compiled, so the layouts that the offsets come
    // from are already fixed.
    flow_status st = flow_def_lock(src);
    if (st != FLOW_STATUS_SUCCESS) {
        kr_heap_free(kr_agent_heap, t);
        return st;
    }
    if ((st = flow_def_lock(dst)) != FLOW_STATUS_SUCCESS) {
        // flow_def_delete gives back what flow_def_lock took. It gets the address of the
        // parameter, so the caller's own pointer is not changed.
        flow_def_delete(&src);
        kr_heap_free(kr_agent_heap, t);
        return st;
    }
    t->src = src;
    t->dst = dst;
    // The transform was zeroed, so this first compilation runs with set-to-zero 0 and no earlier
    // table. If it fails no table has been installed, and only the two locks and the transform are
    // undone.
    if ((st = flow_transform_create_instructions(t)) != FLOW_STATUS_SUCCESS) {
        flow_def_delete(&src);
        flow_def_delete(&dst);
        kr_heap_free(kr_agent_heap, t);
        return st;
    }
    *out = t;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_transform_set_to_zero(flow_transform_t *t, uint8_t flag)
{
    if (t == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // Clears are compiled into the table and the flag is not read while a record is converted, so
    // only a changed flag calls for a new table.
    if (t->set_to_zero == flag) return FLOW_STATUS_SUCCESS;
    t->set_to_zero = flag;
    return flow_transform_create_instructions(t);
}

flow_status flow_transform(const flow_transform_t *t, const uint8_t *src_rec, uint8_t *dst_rec)
{
    if (t == nullptr || src_rec == nullptr || dst_rec == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // Instructions run in table order, which matters where an Or adds to bytes written earlier.
    // Destination bytes that no instruction writes keep what the caller put there, so clear the
    // record first if that matters.
    for (uint32_t i = 0; i < t->count; i++) run(t, t->instr[i], src_rec, dst_rec);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_transform_delete(flow_transform_t **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_transform_t *t = *holder;
    *holder = nullptr;
    // Local copies are used because flow_def_delete takes the address of the pointer.
    flow_def_st *src = t->src, *dst = t->dst;
    const flow_status s1 = src != nullptr ? flow_def_delete(&src) : FLOW_STATUS_SUCCESS;
    // The second release runs whatever the first one returned, so a failure on the source does not
    // leave the destination locked.
    const flow_status s2 = dst != nullptr ? flow_def_delete(&dst) : FLOW_STATUS_SUCCESS;
    if (t->instr != nullptr) kr_heap_free(kr_agent_heap, t->instr);
    kr_heap_free(kr_agent_heap, t);
    return s1 != FLOW_STATUS_SUCCESS ? s1 : s2;
}

flow_status flow_transform_show_internal(const flow_transform_t *t)
{
    if (t == nullptr) return FLOW_STATUS_INVALID_ARGS;
    int sl = 0, dl = 0;
    const char *sn = master_name(t->src, &sl), *dn = master_name(t->dst, &dl);
    printf("Flow Transform:\n  Source: %.*s\n  Dest:   %.*s\n  Copies:\n", sl, sn, dl, dn);
    for (uint32_t i = 0; i < t->count; i++) {
        const flow_transform_instr_t &in = t->instr[i];
        switch (in.opcode) {
        case FLOW_TRANSFORM_NOP:
            // This skips the line break after the switch too, so an empty instruction prints
            // nothing.
            continue;
        case FLOW_TRANSFORM_ZERO:
            printf("    Zero %d bytes at dest %d", (int)in.size, (int)in.dst_offset);
            break;
        case FLOW_TRANSFORM_SIMPLE_FUNC:
            printf("    Copy from source %d to dest %d (Convert with simple function)", (int)in.src_offset,
                   (int)in.dst_offset);
            break;
        case FLOW_TRANSFORM_COMPLEX_FUNC:
            printf("    Copy to dest %d (Convert with complex function)", (int)in.dst_offset);
            break;
        case FLOW_TRANSFORM_COPY:
            printf("    Copy %d bytes from source %d to dest %d", (int)in.size, (int)in.src_offset, (int)in.dst_offset);
            break;
        default:
            if (in.opcode <= FLOW_TRANSFORM_SHIFT_LAST) {
                // The same precedence as in fill: with both shifts set the left one is shown,
                // which is the one that runs.
                const bool left = in.left_shift != 0;
                printf("    Copy %d bytes from source %d to dest %d with mask %llx and %s shift %d", (int)in.size,
                       (int)in.src_offset, (int)in.dst_offset, (unsigned long long)in.mask, left ? "left" : "right",
                       (int)(left ? in.left_shift : in.right_shift));
            }
            break;
        }
        printf("\n");
    }
    return FLOW_STATUS_SUCCESS;
}

// ---- Merges ---------------------------------------------------------------------------

namespace {

// The list's link is part of the entry's own allocation, so queueing needs no second block and one
// free releases both.
struct merge_temp {
    kr_list_element_t element;
    flow_merge_entry_t entry;
};

// The queue hands back the data pointer given to enqueue, which is the start of the allocated
// merge_temp, so it can go straight to the heap.
void drop_merge_list(kr_list_t *list)
{
    while (void *e = list->actions->dequeue(list)) kr_heap_free(kr_agent_heap, e);
    kr_list_destroy(list);
}

}  // namespace

flow_status flow_merge_create(flow_merge_t **out, flow_def_st *def)
{
    static const char fn[] = "flow_merge_create";
    if (out == nullptr || *out != nullptr || def == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // The merge functions read and write the records at the fields' places.
    if (!fields_inside(def)) {
        XFORM_ERR("%s: a field lies past its record\n", fn);
        return FLOW_STATUS_INVALID_ARGS;
    }
    // The number of merging fields is not known in advance, so entries are gathered in this list
    // first and then copied into one block of the right size.
    kr_list_t *list = kr_list_create(nullptr, 0, "Field Merge List", 0);
    if (list == nullptr) return FLOW_STATUS_FAILURE;
    flow_status st = FLOW_STATUS_SUCCESS;
    for (const flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, 0);
         f != nullptr && st == FLOW_STATUS_SUCCESS; f = flow_def_field_list_walk(def->field_list, f, 0)) {
        // Key fields get no entry, and flow_merge does not compare them either. The caller must
        // pair records that belong together.
        if (flow_def_field_is_key(f)) continue;
        uint32_t id = 0;
        if ((st = flow_def_field_get_field(f, &id)) != FLOW_STATUS_SUCCESS) break;
        const flow_field_merge_func_t merge = flow_field_get_merge_func(id);
        // A field without a merge function is left out, so record a keeps its own value there.
        if (merge == nullptr) continue;
        auto *tmp = static_cast<merge_temp *>(kr_heap_alloc_internal(kr_agent_heap, sizeof(merge_temp), fn, __LINE__));
        if (tmp == nullptr) {
            st = FLOW_STATUS_MEM_ALLOC_FAILURE;
            break;
        }
        *tmp = merge_temp{};
        // A result of 0 means the entry was not queued, so it is freed here. Once it is queued the
        // list owns it, and the error exits below leave it to drop_merge_list.
        if (list->actions->enqueue(list, &tmp->element, tmp) == 0) {
            kr_heap_free(kr_agent_heap, tmp);
            st = FLOW_STATUS_MEM_ALLOC_FAILURE;
            break;
        }
        tmp->entry.merge = merge;
        if ((st = flow_def_field_get_offset(f, &tmp->entry.offset)) != FLOW_STATUS_SUCCESS) break;
        st = flow_def_field_get_size(f, &tmp->entry.size);
    }
    if (st == FLOW_STATUS_SUCCESS && list->count == 0) st = FLOW_STATUS_NOT_FOUND;
    if (st == FLOW_STATUS_SUCCESS && list->count > UINT16_MAX) st = FLOW_STATUS_TOO_LONG;
    flow_merge_t *m = nullptr;
    if (st == FLOW_STATUS_SUCCESS) {
        // The entries follow the header in the same allocation, so one free in flow_merge_delete
        // releases the whole merge. The 16-bit limit above keeps this size within 32 bits.
        const uint32_t bytes = (uint32_t)(sizeof(flow_merge_t) + list->count * sizeof(flow_merge_entry_t));
        m = static_cast<flow_merge_t *>(kr_heap_alloc_internal(kr_agent_heap, bytes, fn, __LINE__));
        if (m == nullptr) st = FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    if (st == FLOW_STATUS_SUCCESS) {
        // No lock is taken, unlike in a transform, so the definition must outlive the merge for as
        // long as flow_merge_show may be called.
        m->def = def;
        m->count = (uint16_t)list->count;
        uint32_t i = 0;
        for (const kr_list_element_t *e = list->head; e != nullptr; e = e->next)
            m->entries[i++] = static_cast<const merge_temp *>(e->data)->entry;
        *out = m;
    }
    // Reached on success and on failure alike. The entries were copied by value, so the merge does
    // not point into the list.
    drop_merge_list(list);
    return st;
}

flow_status flow_merge(const flow_merge_t *m, uint8_t *a, const uint8_t *b, uint32_t mode)
{
    if (m == nullptr || a == nullptr || b == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (mode != FLOW_MERGE_MODE_MERGE && mode != FLOW_MERGE_MODE_CHECK) return FLOW_STATUS_INVALID_ARGS;
    // The check pass covers all entries before the first one is applied. If the second of two
    // fields would overflow, mode 2 returns with the first still unmerged, while mode 1 merges the
    // first, goes on through the second and returns the overflow.
    if (mode == FLOW_MERGE_MODE_CHECK) {
        for (uint32_t i = 0; i < m->count; i++) {
            const flow_merge_entry_t &e = m->entries[i];
            const flow_status st = e.merge(FLOW_FIELD_MERGE_MODE_CHECK, e.size, a + e.offset, b + e.offset);
            if (st != FLOW_STATUS_SUCCESS) return st;
        }
    }
    flow_status result = FLOW_STATUS_SUCCESS;
    for (uint32_t i = 0; i < m->count; i++) {
        const flow_merge_entry_t &e = m->entries[i];
        const flow_status st = e.merge(FLOW_FIELD_MERGE_MODE_APPLY, e.size, a + e.offset, b + e.offset);
        // An overflow does not stop the loop, and a later success does not erase it from the
        // result. Any other failure returns at once, with the fields before it already merged into
        // a.
        if (st == FLOW_STATUS_OVERFLOW) result = st;
        else if (st != FLOW_STATUS_SUCCESS) return st;
    }
    return result;
}

flow_status flow_merge_show(const flow_merge_t *m)
{
    if (m == nullptr) return FLOW_STATUS_INVALID_ARGS;
    int len = 0;
    const char *name = master_name(m->def, &len);
    printf("Flow Merge:\n  Flow Def: %.*s\n  Copies:\n", len, name);
    for (uint32_t i = 0; i < m->count; i++)
        printf("    Merge %d bytes from offset %d\n", (int)m->entries[i].size, (int)m->entries[i].offset);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_merge_delete(flow_merge_t **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // The create step took no lock on the definition, so there is nothing to release besides the
    // block itself.
    kr_heap_free(kr_agent_heap, *holder);
    *holder = nullptr;
    return FLOW_STATUS_SUCCESS;
}
