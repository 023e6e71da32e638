// Flow transforms read as their instruction tables and run on records, flow
// merges, and the checks the library shares (status texts, names and
// descriptions).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flow_checks.h"
#include "flow_convert.h"
#include "flow_def_master.h"
#include "flow_field.h"
#include "flow_transform.h"
#include "netflow_env.h"

namespace {

using netflow_test::FlowDefs;
using netflow_test::test_def;

// N is given as the fourth value of a test_def entry to make the field a non-key. Entries without
// it count as keys, which the merge test relies on when it expects three merges from four fields.
constexpr uint32_t K = FLOW_DEF_FIELD_TYPE_KEY, N = FLOW_DEF_FIELD_TYPE_NON_KEY;

// The copy the registered check hands out for the field it serves: one
// action of these parameters from the source's field kSrcField.
struct copy_shape {
    uint32_t size = 2;
    // A mask of 0 means shifted_copy does not call the mask setter, so a case cannot ask for a
    // mask that keeps no bits.
    uint64_t mask = 0;
    // A shift of 0 likewise leaves its setter uncalled, while bitwise is passed on in every case.
    // In the case table 0 overwrites the destination and 1 ors into it.
    uint32_t left = 0, right = 0, bitwise = 0;
};
// Shared by the tests and the registered callback, whose parameters leave no room for test data. A
// test whose destination depends on the conversion must set it before flow_transform_create,
// because the callback reads it during compilation and an earlier test may have left other values
// here.
copy_shape shape;
// The two ids must differ. A definition with just kSrcField cannot fill kDstField field for field,
// so the compilation has to go through shifted_copy.
constexpr uint32_t kSrcField = FLOW_FIELD_TRNS_SRC_PORT;   // 2 bytes in the catalogue
constexpr uint32_t kDstField = FLOW_FIELD_TRNS_DST_PORT;

// Called while a transform is compiled, for a destination holding kDstField. It turns the current
// shape into one action on the list and reports NOT_FOUND when either definition lacks its field.
// The size comes from the shape and not from either field, so a test can ask for a copy longer
// than the field itself.
flow_status shifted_copy(uint32_t field, flow_convert_action_list_st *list, flow_def_st *src, flow_def_st *dst)
{
    uint32_t so = 0, d_o = 0;
    // Both offsets are looked up before the action is created, so these early returns have nothing
    // to free.
    if (flow_def_get_field_offset(src, kSrcField, &so) != FLOW_STATUS_SUCCESS) return FLOW_STATUS_NOT_FOUND;
    if (flow_def_get_field_offset(dst, field, &d_o) != FLOW_STATUS_SUCCESS) return FLOW_STATUS_NOT_FOUND;
    flow_convert_action_st *a = nullptr;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a status.
    EXPECT_EQ(flow_convert_action_create(&a), FLOW_STATUS_SUCCESS);
    flow_convert_action_set_copy(a, so, d_o, shape.size);
    if (shape.mask != 0) flow_convert_action_set_copy_mask(a, shape.mask);
    if (shape.left != 0) flow_convert_action_set_copy_left_shift(a, shape.left);
    if (shape.right != 0) flow_convert_action_set_copy_right_shift(a, shape.right);
    flow_convert_action_set_copy_bitwise(a, shape.bitwise);
    // The action is not freed here. Once added, it belongs to the list.
    EXPECT_EQ(flow_convert_action_list_add_action(list, a), FLOW_STATUS_SUCCESS);
    return FLOW_STATUS_SUCCESS;
}

// Every test here runs with shifted_copy registered for kDstField. The registration is made afresh
// for each test and dropped after it, so conversions do not carry over from one test to the next,
// though the global shape does.
class Transforms : public FlowDefs {
protected:
    void SetUp() override
    {
        FlowDefs::SetUp();
        ASSERT_EQ(flow_convert_register(kDstField, shifted_copy), FLOW_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The conversion module is shut down before the base fixture, whose tear-down checks the
        // heap and would otherwise still find the registration's memory there.
        flow_convert_exit();
        FlowDefs::TearDown();
    }
    static std::vector<flow_transform_instr_t> table(const flow_transform_t *t)
    {
        return std::vector<flow_transform_instr_t>(t->instr, t->instr + t->count);
    }
};

// ---- Compilation ------------------------------------------------------------------

TEST_F(Transforms, IdenticalDefinitionsCompileToOneCopyOfTheWholeSpan)
{
    // The fields touch one another: 4 to 8, 8 to 12, 12 to 14 and 14 to 18. With the same offsets
    // on both sides, each copy continues the one before it and the four can become one.
    test_def a{{FLOW_FIELD_IPV4_SRC_ADDR, 4, 4}, {FLOW_FIELD_IPV4_DST_ADDR, 8, 4},
               {FLOW_FIELD_TRNS_SRC_PORT, 12, 2}, {FLOW_FIELD_CNT_PKTS, 14, 4, N}};
    test_def b{{FLOW_FIELD_IPV4_SRC_ADDR, 4, 4}, {FLOW_FIELD_IPV4_DST_ADDR, 8, 4},
               {FLOW_FIELD_TRNS_SRC_PORT, 12, 2}, {FLOW_FIELD_CNT_PKTS, 14, 4, N}};
    flow_transform_t *t = nullptr;
    ASSERT_EQ(flow_transform_create(&t, a, b), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(t->count, 1);
    EXPECT_EQ(t->instr[0].opcode, (uint32_t)FLOW_TRANSFORM_COPY);
    EXPECT_EQ(t->instr[0].src_offset, 4u);
    EXPECT_EQ(t->instr[0].dst_offset, 4u);
    // 4 + 4 + 2 + 4 bytes, from offset 4 up to 18. The four bytes before the first field belong to
    // no field and are not copied.
    EXPECT_EQ(t->instr[0].size, 14u);
    // One user is the test_def itself and the second is the transform.
    EXPECT_EQ(a.get()->users, 2u) << "the transform locks both definitions";
    // Deletion takes the address of the pointer, so that it can null it, and gives back the user
    // count on both definitions.
    EXPECT_EQ(flow_transform_delete(&t), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(a.get()->users, 1u);
    EXPECT_EQ(b.get()->users, 1u);
}

// A destination with no field that can be filled is a result of its own, NOT_FOUND, kept apart
// from the INVALID_ARGS that bad pointers give.
TEST_F(Transforms, NothingToFillIsNotFoundAndLeavesNothing)
{
    test_def src{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}};
    // Reserved fields are padding and ask for no source, so a definition made of nothing else
    // gives an empty table. The same id may appear twice at different offsets.
    test_def reserved{{FLOW_FIELD_MISC_RESERVED, 0, 4}, {FLOW_FIELD_MISC_RESERVED, 4, 2}};
    // Ordinary fields, but the source holds neither of them and the one registered conversion
    // serves another field.
    test_def unfillable{{FLOW_FIELD_IPV6_SRC_ADDR, 0, 16}, {FLOW_FIELD_CNT_BYTES, 16, 4, N}};
    for (flow_def_st *dst : {reserved.get(), unfillable.get()}) {
        flow_transform_t *t = nullptr;
        EXPECT_EQ(flow_transform_create(&t, src, dst), FLOW_STATUS_NOT_FOUND);
        EXPECT_EQ(t, nullptr);
        // The failed call must leave no lock behind, or the definitions could not be released
        // later.
        EXPECT_EQ(src.get()->users, 1u);
        EXPECT_EQ(dst->users, 1u);
    }
    // The pointer passed for the result has to be null on entry. full already points at a
    // transform, so the third call below is refused rather than overwriting it.
    flow_transform_t *t = nullptr, held{}, *full = &held;
    EXPECT_EQ(flow_transform_create(nullptr, src, src), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_transform_create(&t, nullptr, src), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_transform_create(&full, src, src), FLOW_STATUS_INVALID_ARGS);
}

// The flag decides what happens to destination fields the source cannot fill: with 0 they keep
// their bytes, with 1 the table gains instructions that clear them. The table is compiled again
// when the flag changes, so pointers into t->instr do not outlive a change.
TEST_F(Transforms, SetToZeroJoinsAdjacentClearsAndRecompilesOnlyOnAChange)
{
    // Field 4 of the destination is fillable; the three after it are not.
    test_def src{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}};
    test_def dst{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4},
                 {FLOW_FIELD_L2_SRC_VLAN_ID, 4, 2},
                 {FLOW_FIELD_IPV4_DST_ADDR, 6, 4},
                 {FLOW_FIELD_CNT_BYTES_LONG, 10, 8, N}};
    flow_transform_t *t = nullptr;
    ASSERT_EQ(flow_transform_create(&t, src, dst), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(t->count, 1);
    // The address of the table is kept to show that setting the same flag again does not rebuild
    // it. A new transform starts with the flag at 0.
    const flow_transform_instr_t *before = t->instr;
    EXPECT_EQ(flow_transform_set_to_zero(t, 0), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(t->instr, before) << "the current flag changes nothing";

    // 18 is the destination's record size, 4 + 2 + 4 + 8. The 0xEE filler makes untouched bytes
    // differ from both copied and cleared ones.
    std::vector<uint8_t> in(4, 0x11), out(18, 0xEE);
    ASSERT_EQ(flow_transform_set_to_zero(t, 1), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(t->count, 2);
    EXPECT_EQ(t->instr[0].opcode, (uint32_t)FLOW_TRANSFORM_COPY);
    EXPECT_EQ(t->instr[1].opcode, (uint32_t)FLOW_TRANSFORM_ZERO);
    EXPECT_EQ(t->instr[1].dst_offset, 4u);
    // The clears of 2, 4 and 8 bytes at offsets 4, 6 and 10 follow one another and join into one
    // of 14 bytes, ending at 18.
    EXPECT_EQ(t->instr[1].size, 14u);
    ASSERT_EQ(flow_transform(t, in.data(), out.data()), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Back to 0: the clears go and the bytes are left alone again.
    ASSERT_EQ(flow_transform_set_to_zero(t, 0), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(t->count, 1);
    // The previous run left zeros here, so the filler is written again before looking for bytes
    // that stay alone.
    out.assign(18, 0xEE);
    flow_transform(t, in.data(), out.data());
    EXPECT_EQ(out[4], 0xEE);
    EXPECT_EQ(flow_transform_set_to_zero(nullptr, 1), FLOW_STATUS_INVALID_ARGS);
    flow_transform_delete(&t);
}

// Each case compiles one action and checks both the opcode chosen and the value it produces. The
// mask is applied before the shift: 0xABCD with mask 0x00F0 is 0x00C0, and right 4 makes it
// 0x000C. In Or mode the result joins what the destination held: 0x35 with mask 0x0F, left 4, is
// 0x50, and 0x01 turns it into 0x51.
TEST_F(Transforms, ShiftedAndMaskedCopiesByWidthMaskDirectionAndMode)
{
    struct Case {
        const char *name;
        copy_shape shape;
        // Written as plain numbers and compared with the compiled instruction, so a change in the
        // opcodes' numbering fails here.
        uint32_t opcode;
        // Held in 64 bits whatever the width. The test moves the first size bytes in memory, which
        // are the low ones on a little-endian machine.
        uint64_t src, dst_before, dst_after;
    };
    // Shift counts past the width differ by size. Left 20 on 2 bytes pushes every bit out and
    // leaves 0, while right 36 on 4 bytes counts as 36 - 32 = 4. Mask 0xF0000 has no bit within 2
    // bytes and is dropped, so 0x0006 right 1 gives 3 and not 0. A mask with no shift, or a width
    // of 3, falls back to the plain copy, which ignores the mask or shift.
    const Case cases[] = {
        {"2 bytes right 4", {2, 0, 0, 4, 0}, 19, 0xABCD, 0xFFFF, 0x0ABC},
        {"2 bytes right 4, Or", {2, 0, 0, 4, 1}, 20, 0xABCD, 0xF000, 0xFABC},
        {"2 bytes mask 0x00F0 right 4", {2, 0x00F0, 0, 4, 0}, 15, 0xABCD, 0xFFFF, 0x000C},
        {"2 bytes mask 0xFF left 4", {2, 0xFF, 4, 0, 0}, 13, 0xABCD, 0, 0x0CD0},
        {"2 bytes left 20 is left 20 cut to 16 bits", {2, 0, 20, 0, 0}, 17, 0xABCD, 0x1234, 0x0000},
        {"2 bytes, a mask above the width is no mask", {2, 0xF0000, 0, 1, 0}, 19, 0x0006, 0, 0x0003},
        {"1 byte right 2 (DSCP of a TOS)", {1, 0, 0, 2, 0}, 11, 0xB8, 0xFF, 0x2E},
        {"1 byte mask 0x0F left 4, Or", {1, 0x0F, 4, 0, 1}, 6, 0x35, 0x01, 0x51},
        {"4 bytes right 36 is right 4", {4, 0, 0, 36, 0}, 27, 0x12345678, 0, 0x01234567},
        {"4 bytes mask right 8", {4, 0xFF00, 0, 8, 0}, 23, 0x12345678, 0, 0x56},
        {"8 bytes left 8, Or", {8, 0, 8, 0, 1}, 34, 0x0102030405060708ull, 0xFF, 0x02030405060708FFull},
        {"8 bytes mask right 60", {8, 0xF000000000000000ull, 0, 60, 0}, 31, 0xA000000000000000ull, 0, 0xA},
        {"a mask alone is a plain copy", {2, 0x00FF, 0, 0, 0}, 4, 0xABCD, 0, 0xABCD},
        {"3 bytes shifted is a plain copy", {3, 0, 0, 4, 0}, 4, 0x123456, 0, 0x123456},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the compilation, which is when shifted_copy reads it.
        shape = c.shape;
        // The source value at 8 and the destination field at 16, each 8 bytes
        // of room so that every width fits.
        test_def src{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}, {kSrcField, 8, 8}};
        test_def dst{{kDstField, 16, 8}};
        flow_transform_t *t = nullptr;
        ASSERT_EQ(flow_transform_create(&t, src, dst), FLOW_STATUS_SUCCESS);
        ASSERT_EQ(t->count, 1);
        EXPECT_EQ(t->instr[0].opcode, c.opcode);
        // 8 + 8 bytes for the source and 16 + 8 for the destination, matching the offsets above.
        std::vector<uint8_t> in(16, 0), out(24, 0);
        memcpy(&in[8], &c.src, shape.size);
        // The destination's earlier value matters in both modes: Or cases build on it, and the
        // others must replace it completely.
        memcpy(&out[16], &c.dst_before, shape.size);
        ASSERT_EQ(flow_transform(t, in.data(), out.data()), FLOW_STATUS_SUCCESS);
        // Starts at 0 so that the bytes above the copied width compare equal to those of
        // dst_after.
        uint64_t got = 0;
        memcpy(&got, &out[16], shape.size);
        EXPECT_EQ(got, c.dst_after);
        // Deleted within the round, while the two definitions it locks still exist.
        flow_transform_delete(&t);
    }
}

TEST_F(Transforms, AMissingRecordWritesNothing)
{
    test_def a{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}};
    flow_transform_t *t = nullptr;
    ASSERT_EQ(flow_transform_create(&t, a, a), FLOW_STATUS_SUCCESS);
    std::vector<uint8_t> in(4, 1), out(4, 7);
    EXPECT_EQ(flow_transform(t, nullptr, out.data()), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_transform(t, in.data(), nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_transform(nullptr, in.data(), out.data()), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 7));
    // With a count of 0 there is no instruction to run, so an empty table succeeds and writes
    // nothing.
    flow_transform_t empty{};
    EXPECT_EQ(flow_transform(&empty, in.data(), out.data()), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_transform_delete(nullptr), FLOW_STATUS_INVALID_ARGS);
    flow_transform_delete(&t);
}

// Compilation is the place where offsets are held against record sizes. Each failure must return
// INVALID_ARGS, leave the result null and release the source.
TEST_F(Transforms, AFieldOrActionPastItsRecordFailsTheCompilation)
{
    // As a supervisor could send them: the record sizes do not cover the fields.
    struct Case {
        const char *name;
        // These choose which record is shortened. With both false the third case damages a field's
        // offset instead, and its two sizes are not used.
        bool short_src, short_dst;
        uint32_t src_size, dst_size;
    };
    // The source field runs from 8 to 12, so a record of 11 is one byte short. The destination
    // field runs from 4 to 8, so 7 is one byte short.
    const Case cases[] = {
        {"source field past the source record", true, false, 11, 12},
        {"destination field past the destination record", false, true, 12, 7},
        {"an unused source field past the record", false, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test_def src{{FLOW_FIELD_IPV4_SRC_ADDR, 8, 4}, {FLOW_FIELD_IPV4_DST_ADDR, 0, 4}};
        test_def dst{{FLOW_FIELD_IPV4_SRC_ADDR, 4, 4}};
        if (c.short_src) src.get()->record_size = c.src_size;
        if (c.short_dst) dst.get()->record_size = c.dst_size;
        if (!c.short_src && !c.short_dst) {
            // In 32 bits 0xFFFFFFFE + 4 wraps to 2, which would look like an end inside the
            // record. The destination does not use this field, yet it still fails the compilation.
            flow_def_field_list_lookup(src.get()->field_list, FLOW_FIELD_IPV4_DST_ADDR, 0)->offset = 0xFFFFFFFE;
        }
        flow_transform_t *t = nullptr;
        EXPECT_EQ(flow_transform_create(&t, src, dst), FLOW_STATUS_INVALID_ARGS);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(src.get()->users, 1u);
    }
    // A registered conversion's copy that reaches past the source record.
    shape = {8, 0, 0, 0, 0};
    // The action copies 8 bytes from offset 8 and ends at 16, while the source's last field ends
    // at 10. The destination has room for all 8, so the source side alone causes the refusal.
    test_def src{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}, {kSrcField, 8, 2}};
    test_def dst{{kDstField, 0, 8}};
    flow_transform_t *t = nullptr;
    EXPECT_EQ(flow_transform_create(&t, src, dst), FLOW_STATUS_INVALID_ARGS);
}

// Compares the compiled table, with its joined copies, against a simple model that copies one
// field at a time. Both definitions come from one master, so they share its fields and differ in
// where these lie.
TEST_F(Transforms, ARunEqualsAFieldByFieldCopyByTheTwoLayouts)
{
    // An aged record's definition (the default layout) into an export layout
    // (packed), whose one field the source lacks stays as it was.
    flow_def_master_st *m = nullptr;
    ASSERT_EQ(flow_def_master_create(&m, "test", "aged"), FLOW_STATUS_SUCCESS);
    const uint32_t keys[] = {FLOW_FIELD_IPV4_SRC_ADDR, FLOW_FIELD_IPV4_DST_ADDR, FLOW_FIELD_TRNS_SRC_PORT,
                             FLOW_FIELD_TRNS_DST_PORT, FLOW_FIELD_IP_PROT, FLOW_FIELD_IP_TOS,
                             FLOW_FIELD_INTF_INPUT,    FLOW_FIELD_MAC_SRC_ADDR};
    for (uint32_t id : keys) ASSERT_EQ(flow_def_master_add_key(m, id, 0), FLOW_STATUS_SUCCESS);
    for (uint32_t id : {FLOW_FIELD_CNT_BYTES_LONG, FLOW_FIELD_CNT_PKTS_LONG, FLOW_FIELD_TIME_FIRST,
                        FLOW_FIELD_TIME_LAST})
        ASSERT_EQ(flow_def_master_add_non_key(m, id, 0), FLOW_STATUS_SUCCESS);
    flow_def_template_st *aged_t = nullptr, *export_t = nullptr;
    ASSERT_EQ(flow_def_template_create(&aged_t, "aged layout"), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_template_create(&export_t, "export layout"), FLOW_STATUS_SUCCESS);
    // This template adds a field the master does not have. It reaches the export definition alone,
    // which makes it the field the source lacks.
    ASSERT_EQ(flow_def_template_add_internal(export_t, FLOW_FIELD_CNT_FLOWS, 0), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_template_set_format_function(export_t, flow_def_packed_formatter), FLOW_STATUS_SUCCESS);
    flow_def_st *aged = nullptr, *exp = nullptr;
    ASSERT_EQ(flow_def_create(&aged, m, aged_t), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_create(&exp, m, export_t), FLOW_STATUS_SUCCESS);
    flow_transform_t *t = nullptr;
    ASSERT_EQ(flow_transform_create(&t, aged, exp), FLOW_STATUS_SUCCESS);

    // A fixed seed gives the same records on each run, so a failing round can be repeated.
    std::mt19937 rng(88);
    for (int round = 0; round < 50; round++) {
        std::vector<uint8_t> in(aged->record_size), out(exp->record_size), want;
        for (uint8_t &b : in) b = (uint8_t)rng();
        for (uint8_t &b : out) b = (uint8_t)rng();
        // The expectation starts as a copy of the output's random bytes, so gaps and the field
        // without a source must come through unchanged.
        want = out;
        // Passing null starts the walk and passing the last field continues it. The destination
        // port is expected from the source's own destination port, although shifted_copy is
        // registered for that id: a field both sides hold is copied directly.
        for (const flow_def_field_st *f = flow_def_field_list_walk(exp->field_list, nullptr, 0); f != nullptr;
             f = flow_def_field_list_walk(exp->field_list, f, 0)) {
            const flow_def_field_st *s = flow_def_field_list_lookup(aged->field_list, f->field, 0);
            if (s != nullptr) memcpy(&want[f->offset], &in[s->offset], f->size);
        }
        ASSERT_EQ(flow_transform(t, in.data(), out.data()), FLOW_STATUS_SUCCESS);
        ASSERT_EQ(out, want) << "round " << round;
    }
    // The transform goes first because it holds a user count on both definitions. These in turn go
    // before the master and templates they were made from.
    flow_transform_delete(&t);
    flow_def_delete(&aged);
    flow_def_delete(&exp);
    flow_def_master_delete(&m);
    flow_def_template_delete(&aged_t);
    flow_def_template_delete(&export_t);
}

TEST_F(Transforms, ShowListsEveryInstruction)
{
    shape = {2, 0x00F0, 0, 4, 0};
    test_def src{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}, {kSrcField, 4, 2}};
    // One field of each kind: a direct copy, one through the conversion, and one that nothing
    // fills, which the flag below turns into a clear.
    test_def dst{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}, {kDstField, 4, 2}, {FLOW_FIELD_L2_SRC_VLAN_ID, 6, 2}};
    flow_transform_t *t = nullptr;
    ASSERT_EQ(flow_transform_create(&t, src, dst), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_transform_set_to_zero(t, 1), FLOW_STATUS_SUCCESS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(flow_transform_show_internal(t), FLOW_STATUS_SUCCESS);
    // The copies at 0 and 4 touch but stay separate, since the second has a mask and a shift. The
    // mask is printed in hexadecimal without a prefix, and the names are empty because these
    // definitions have none.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Flow Transform:\n  Source: \n  Dest:   \n  Copies:\n"
              "    Copy 4 bytes from source 0 to dest 0\n"
              "    Copy 2 bytes from source 4 to dest 4 with mask f0 and right shift 4\n"
              "    Zero 2 bytes at dest 6\n");
    EXPECT_EQ(flow_transform_show_internal(nullptr), FLOW_STATUS_INVALID_ARGS);
    flow_transform_delete(&t);
}

// ---- Merges ---------------------------------------------------------------------------

class Merges : public FlowDefs {};

// Both modes add counters and keep the later last time. They differ on overflow: check mode writes
// nothing at all, while merge mode sets the counter to its maximum, merges the remaining fields
// and still returns OVERFLOW.
TEST_F(Merges, CheckModeRefusesAnOverflowUntouchedMergeModeSaturatesAndGoesOn)
{
    // A key, a 32-bit packet counter, a 64-bit byte counter, the last time.
    test_def d{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4},
               {FLOW_FIELD_CNT_PKTS, 4, 4, N},
               {FLOW_FIELD_CNT_BYTES_LONG, 8, 8, N},
               {FLOW_FIELD_TIME_LAST, 16, 4, N}};
    flow_merge_t *m = nullptr;
    ASSERT_EQ(flow_merge_create(&m, d), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(m->count, 3) << "keys do not merge";
    // Builds a record by the offsets of the definition above. The vector starts zeroed, so whole
    // records can be compared.
    auto rec = [](uint32_t key, uint32_t pkts, uint64_t bytes, uint32_t last) {
        std::vector<uint8_t> r(20);
        memcpy(&r[0], &key, 4);
        memcpy(&r[4], &pkts, 4);
        memcpy(&r[8], &bytes, 8);
        memcpy(&r[16], &last, 4);
        return r;
    };
    // 0xFFFFFFF0 + 0x20 is 0x100000010, one bit too wide for the packet counter, while the other
    // two fields merge without trouble.
    std::vector<uint8_t> a = rec(1, 0xFFFFFFF0u, 100, 50), b = rec(2, 0x20, 5, 70);
    const std::vector<uint8_t> a0 = a, b0 = b;
    EXPECT_EQ(flow_merge(m, a.data(), b.data(), FLOW_MERGE_MODE_CHECK), FLOW_STATUS_OVERFLOW);
    EXPECT_EQ(a, a0);
    EXPECT_EQ(b, b0);
    EXPECT_EQ(flow_merge(m, a.data(), b.data(), FLOW_MERGE_MODE_MERGE), FLOW_STATUS_OVERFLOW);
    // The packets stop at the maximum, the bytes are 100 + 5, and the time is the later of 50 and
    // 70. The key stays 1 although the other record has 2, as a merge does not compare keys.
    EXPECT_EQ(a, rec(1, 0xFFFFFFFFu, 105, 70));
    EXPECT_EQ(b, b0);
    std::vector<uint8_t> c = rec(1, 1, 1, 1);
    EXPECT_EQ(flow_merge(m, c.data(), b.data(), FLOW_MERGE_MODE_CHECK), FLOW_STATUS_SUCCESS);
    // Without an overflow check mode does write: 1 + 0x20 packets, 1 + 5 bytes and the later time.
    EXPECT_EQ(c, rec(1, 0x21, 6, 70));
    for (uint32_t mode : {0u, 3u}) EXPECT_EQ(flow_merge(m, a.data(), b.data(), mode), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_merge(m, nullptr, b.data(), 1), FLOW_STATUS_INVALID_ARGS);

    testing::internal::CaptureStdout();
    flow_merge_show(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Flow Merge:\n  Flow Def: \n  Copies:\n    Merge 4 bytes from offset 4\n"
              "    Merge 8 bytes from offset 8\n    Merge 4 bytes from offset 16\n");
    EXPECT_EQ(flow_merge_delete(&m), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(m, nullptr);
    // The first deletion nulled m, so a second one is refused instead of freeing twice.
    EXPECT_EQ(flow_merge_delete(&m), FLOW_STATUS_INVALID_ARGS);
}

TEST_F(Merges, NothingToMergeIsNotFound)
{
    // Non-keys whose types have no merge function: an address and a MAC.
    test_def d{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}, {FLOW_FIELD_IPV4_DST_ADDR, 4, 4, N},
               {FLOW_FIELD_MAC_SRC_ADDR, 8, 6, N}};
    flow_merge_t *m = nullptr;
    EXPECT_EQ(flow_merge_create(&m, d), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(m, nullptr);
    test_def past{{FLOW_FIELD_CNT_PKTS, 0, 4, N}};
    // The counter ends at 4, one byte past this record, and a merge is refused for that just as a
    // transform is.
    past.get()->record_size = 3;
    EXPECT_EQ(flow_merge_create(&m, past), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_merge_create(&m, nullptr), FLOW_STATUS_INVALID_ARGS);
}

// ---- Common checks ------------------------------------------------------------------

TEST(FlowChecks, NamesDescriptionsAndStatusTexts)
{
    // Eight different allowed characters, the space among them, and 32 more make exactly the
    // longest valid name.
    const std::string forty = "Ab9- _()" + std::string(32, 'x');
    ASSERT_EQ(forty.size(), 40u);
    struct Case {
        const char *name;
        const char *value;
        uint32_t valid;
    };
    // The table below keeps pointers into both strings, so they must be named objects that outlive
    // it and not temporaries.
    const std::string forty_one = forty + "y";
    const Case names[] = {
        {"40 of the allowed characters", forty.c_str(), 1}, {"41 characters", forty_one.c_str(), 0},
        {"empty", "", 0},        {"a slash", "mon/1", 0},   {"a colon", "mon:1", 0},
        {"none", nullptr, 0},    {"@.[]{}", "a@b.c[d]{e}", 1},
    };
    // The message prints the case's name and not its value, since one of the values is null.
    for (const Case &c : names) EXPECT_EQ(flow_name_is_valid(c.value), c.valid) << c.name;
    // Descriptions may be 80 characters long and accept the slash that names refuse.
    EXPECT_EQ(flow_desc_is_valid(std::string(80, '/').c_str()), 1u);
    EXPECT_EQ(flow_desc_is_valid(std::string(81, 'd').c_str()), 0u);
    EXPECT_EQ(flow_desc_is_valid(""), 0u);
    EXPECT_EQ(flow_desc_is_valid(nullptr), 0u);

    EXPECT_STREQ(flow_status_to_string(0), "Success");
    EXPECT_STREQ(flow_status_to_string(7), "Overflow");
    EXPECT_STREQ(kr_nf_flow_status_to_string(17), "Could not open socket.");
    // 17 is the last code with a text of its own, so 18 is the first to get the fallback.
    EXPECT_STREQ(flow_status_to_string(18), "Invalid failure code");
    EXPECT_STREQ(kr_nf_flow_status_to_string(0xFFFFFFFF), "Invalid failure code");
    // The bound wins over the string's real length, and a null string counts as empty whatever the
    // bound.
    EXPECT_EQ(flow_strnlen("abc", 2), 2u);
    EXPECT_EQ(flow_strnlen("abc", 0), 0u);
    EXPECT_EQ(flow_strnlen(nullptr, 9), 0u);
}

}  // namespace
