// Convert actions, action lists, the registry of convert checks and the
// chunk allocator, over definitions that hold fields at given offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flow_chunk.h"
#include "flow_convert.h"
#include "netflow_env.h"

namespace {

using netflow_test::FlowLib;
using netflow_test::test_def;

std::vector<std::string> calls;

// A check that declines.
flow_status decline(uint32_t field, flow_convert_action_list_st *, flow_def_st *, flow_def_st *)
{
    calls.push_back("decline " + std::to_string(field));
    return FLOW_STATUS_NOT_FOUND;
}

// DSCP from the source's IP TOS byte: a one-byte copy shifted right by 2, in
// the way the default checks are written.
flow_status dscp_from_tos(uint32_t field, flow_convert_action_list_st *list, flow_def_st *src, flow_def_st *dst)
{
    calls.push_back("dscp " + std::to_string(field));
    uint32_t src_off = 0, dst_off = 0;
    if (flow_def_get_field_offset(src, FLOW_FIELD_IP_TOS, &src_off) != FLOW_STATUS_SUCCESS) return FLOW_STATUS_NOT_FOUND;
    if (flow_def_get_field_offset(dst, field, &dst_off) != FLOW_STATUS_SUCCESS) return FLOW_STATUS_NOT_FOUND;
    flow_convert_action_st *a = nullptr;
    flow_status st = flow_convert_action_create(&a);
    if (st != FLOW_STATUS_SUCCESS) return st;
    if ((st = flow_convert_action_set_copy(a, src_off, dst_off, 1)) != FLOW_STATUS_SUCCESS ||
        (st = flow_convert_action_set_copy_right_shift(a, 2)) != FLOW_STATUS_SUCCESS ||
        (st = flow_convert_action_list_add_action(list, a)) != FLOW_STATUS_SUCCESS) {
        flow_convert_action_delete(&a);
        return st;
    }
    return FLOW_STATUS_SUCCESS;
}

class Convert : public FlowLib {
protected:
    void SetUp() override
    {
        FlowLib::SetUp();
        calls.clear();
        // The module starts with its first registration; this one is for a
        // field no test asks for.
        ASSERT_EQ(flow_convert_register(FLOW_FIELD_CNT_FLOWS, decline), FLOW_STATUS_SUCCESS);
        ASSERT_EQ(flow_convert_action_list_create(&list), FLOW_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        clear(list);
        EXPECT_EQ(flow_convert_action_list_delete(&list), FLOW_STATUS_SUCCESS);
        EXPECT_EQ(flow_convert_exit(), FLOW_STATUS_SUCCESS);
        FlowLib::TearDown();
    }
    // Removes and deletes every action of 'l'.
    static void clear(flow_convert_action_list_st *l)
    {
        while (flow_convert_action_st *a = flow_convert_action_list_walk(l, nullptr)) {
            ASSERT_EQ(flow_convert_action_list_remove_action(l, a), FLOW_STATUS_SUCCESS);
            ASSERT_EQ(flow_convert_action_delete(&a), FLOW_STATUS_SUCCESS);
        }
    }
    std::vector<flow_convert_action_st *> actions() const
    {
        std::vector<flow_convert_action_st *> out;
        for (flow_convert_action_st *a = flow_convert_action_list_walk(list, nullptr); a != nullptr;
             a = flow_convert_action_list_walk(list, a))
            out.push_back(a);
        return out;
    }

    flow_convert_action_list_st *list = nullptr;
};

TEST_F(Convert, AFieldTheSourceHoldsIsOneCopyOfTheDestinationsSize)
{
    ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, dscp_from_tos), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, decline), FLOW_STATUS_SUCCESS);
    test_def src{{FLOW_FIELD_IP_DSCP, 3, 1}, {FLOW_FIELD_IP_TOS, 7, 1}};
    test_def dst{{FLOW_FIELD_IP_DSCP, 10, 2}};
    EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_DSCP, list, src, dst), FLOW_STATUS_SUCCESS);
    const auto a = actions();
    ASSERT_EQ(a.size(), 1u);
    uint32_t s = 0, d = 0, size = 0;
    EXPECT_EQ(flow_convert_action_get_action(a[0]), FLOW_CONVERT_ACTION_TYPE_COPY);
    EXPECT_EQ(flow_convert_action_get_copy(a[0], &s, &d, &size), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(s, 3u);
    EXPECT_EQ(d, 10u);
    EXPECT_EQ(size, 2u) << "the destination's size";
    EXPECT_TRUE(calls.empty()) << "no check is asked";
}

TEST_F(Convert, ChecksAreTriedInRegistrationOrder)
{
    ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, decline), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_PREC, dscp_from_tos), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, dscp_from_tos), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, decline), FLOW_STATUS_SUCCESS);
    test_def src{{FLOW_FIELD_IP_TOS, 7, 1}};
    test_def dst{{FLOW_FIELD_IP_DSCP, 4, 1}};
    EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_DSCP, list, src, dst), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(calls, (std::vector<std::string>{"decline 26", "dscp 26"})) << "the walk ends at the first success";
    const auto a = actions();
    ASSERT_EQ(a.size(), 1u);
    uint32_t s = 0, d = 0, size = 0, right = 0;
    flow_convert_action_get_copy(a[0], &s, &d, &size);
    flow_convert_action_get_copy_right_shift(a[0], &right);
    EXPECT_EQ(std::vector<uint32_t>({s, d, size, right}), std::vector<uint32_t>({7, 4, 1, 2}));
}

TEST_F(Convert, NothingFillsTheField)
{
    test_def src{{FLOW_FIELD_IP_TOS, 7, 1}};
    test_def dst{{FLOW_FIELD_IP_DSCP, 4, 1}};
    EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_DSCP, list, src, dst), FLOW_STATUS_NOT_FOUND) << "no check";
    ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, decline), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_DSCP, list, src, dst), FLOW_STATUS_NOT_FOUND) << "every check declines";
    // The source has the field, the destination does not: the direct copy
    // fails at its first step and leaves nothing behind.
    const uint32_t objects = heap_objects();
    EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_TOS, list, src, dst), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(heap_objects(), objects);
    EXPECT_TRUE(actions().empty());
    EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_TOS, nullptr, src, dst), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_TOS, list, nullptr, dst), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_TOS, list, src, nullptr), FLOW_STATUS_INVALID_ARGS);
}

TEST_F(Convert, UnregisterTakesTheFirstEntryOfThatFieldAndFunction)
{
    ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, dscp_from_tos), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, dscp_from_tos), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_unregister(FLOW_FIELD_IP_DSCP, decline), FLOW_STATUS_NOT_FOUND) << "another function";
    EXPECT_EQ(flow_convert_unregister(FLOW_FIELD_IP_PREC, dscp_from_tos), FLOW_STATUS_NOT_FOUND) << "another field";
    EXPECT_EQ(flow_convert_unregister(FLOW_FIELD_IP_DSCP, dscp_from_tos), FLOW_STATUS_SUCCESS);
    test_def src{{FLOW_FIELD_IP_TOS, 0, 1}};
    test_def dst{{FLOW_FIELD_IP_DSCP, 0, 1}};
    EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_DSCP, list, src, dst), FLOW_STATUS_SUCCESS) << "the twin stays";
    EXPECT_EQ(flow_convert_unregister(FLOW_FIELD_IP_DSCP, dscp_from_tos), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_unregister(FLOW_FIELD_IP_DSCP, dscp_from_tos), FLOW_STATUS_NOT_FOUND);
}

TEST_F(Convert, CopyMaskAndShiftsOnlyOnSmallCopies)
{
    flow_convert_action_st *a = nullptr;
    ASSERT_EQ(flow_convert_action_create(&a), FLOW_STATUS_SUCCESS);
    uint64_t mask = 0;
    uint32_t left = 0, right = 0, mode = 0;

    ASSERT_EQ(flow_convert_action_set_copy(a, 0, 0, 16), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_set_copy_mask(a, 0xF0), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_set_copy_left_shift(a, 2), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_set_copy_right_shift(a, 2), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_set_copy_bitwise(a, FLOW_CONVERT_BITWISE_COPY_OR), FLOW_STATUS_SUCCESS);
    flow_convert_action_get_copy_mask(a, &mask);
    flow_convert_action_get_copy_left_shift(a, &left);
    flow_convert_action_get_copy_bitwise(a, &mode);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(mode, (uint32_t)FLOW_CONVERT_BITWISE_COPY_OR);

    ASSERT_EQ(flow_convert_action_set_zero(a, 4, 2), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_set_copy_mask(a, 0xF0), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_set_copy_bitwise(a, 1), FLOW_STATUS_INVALID_ARGS);
    flow_convert_action_get_copy_mask(a, &mask);
    flow_convert_action_get_copy_bitwise(a, &mode);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(mode, 0u) << "setting a type clears the mode";

    ASSERT_EQ(flow_convert_action_set_copy(a, 1, 2, 8), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_set_copy_mask(a, 0x00FF00FF00FF00FFull), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_set_copy_right_shift(a, 3), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_set_copy_left_shift(a, 5), FLOW_STATUS_SUCCESS);
    flow_convert_action_get_copy_mask(a, &mask);
    flow_convert_action_get_copy_left_shift(a, &left);
    flow_convert_action_get_copy_right_shift(a, &right);
    EXPECT_EQ(mask, 0x00FF00FF00FF00FFull);
    EXPECT_EQ(left, 5u);
    EXPECT_EQ(right, 0u) << "a left shift after a right one leaves only the left";
    EXPECT_EQ(flow_convert_action_set_copy_right_shift(a, 1), FLOW_STATUS_SUCCESS);
    flow_convert_action_get_copy_left_shift(a, &left);
    EXPECT_EQ(left, 0u);

    // Functions.
    flow_convert_simple_func_t simple = nullptr;
    uint32_t s = 9, d = 9, arg = 9;
    EXPECT_EQ(flow_convert_action_set_simple_func(a, nullptr, 1, 2), FLOW_STATUS_INVALID_ARGS);
    ASSERT_EQ(flow_convert_action_set_simple_func(a, flow_field_tos_to_dscp, 1, 2), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_get_simple_func(a, &simple, &s, &d), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(simple, flow_field_tos_to_dscp);
    flow_convert_action_get_copy_mask(a, &mask);
    EXPECT_EQ(mask, 0u) << "cleared with the type";
    EXPECT_EQ(flow_convert_action_set_copy_mask(a, 1), FLOW_STATUS_INVALID_ARGS);
    flow_convert_complex_func_t complex = nullptr;
    EXPECT_EQ(flow_convert_action_set_complex_func(a, nullptr, 3), FLOW_STATUS_INVALID_ARGS);
    auto fn = [](flow_def_st *, flow_def_st *, const uint8_t *, uint8_t *, uint32_t) { return FLOW_STATUS_SUCCESS; };
    ASSERT_EQ(flow_convert_action_set_complex_func(a, fn, 3), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_get_complex_func(a, &complex, &arg), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(arg, 3u);
    EXPECT_EQ(flow_convert_action_get_simple_func(a, &simple, &s, &d), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(simple, nullptr);
    EXPECT_EQ(flow_convert_action_get_complex_func(a, nullptr, &arg), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_get_zero(nullptr, &d, &s), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_set_zero(nullptr, 0, 1), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_get_action(nullptr), 0u);
    EXPECT_EQ(flow_convert_action_delete(&a), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(a, nullptr);
}

TEST_F(Convert, ActionsAndListsInUse)
{
    flow_convert_action_st *a = nullptr, *b = nullptr;
    ASSERT_EQ(flow_convert_action_create(&a), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_create(&a), FLOW_STATUS_INVALID_ARGS) << "a full holder";
    ASSERT_EQ(flow_convert_action_create(&b), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_list_add_action(list, a), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_list_add_action(list, b), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(actions(), (std::vector<flow_convert_action_st *>{a, b})) << "the order of appending";

    EXPECT_EQ(flow_convert_action_delete(&a), FLOW_STATUS_IN_USE);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(flow_convert_action_list_delete(&list), FLOW_STATUS_IN_USE);
    EXPECT_NE(list, nullptr);

    flow_convert_action_list_st *other = nullptr;
    ASSERT_EQ(flow_convert_action_list_create(&other), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_list_add_action(other, a), FLOW_STATUS_MEM_ALLOC_FAILURE) << "on a list already";
    EXPECT_EQ(flow_convert_action_list_remove_action(other, a), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(flow_convert_action_list_walk(other, nullptr), nullptr);
    EXPECT_EQ(flow_convert_action_list_delete(&other), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(other, nullptr);

    EXPECT_EQ(flow_convert_action_list_remove_action(list, a), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_convert_action_list_remove_action(list, a), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(actions(), (std::vector<flow_convert_action_st *>{b}));
    EXPECT_EQ(flow_convert_action_delete(&a), FLOW_STATUS_SUCCESS);

    EXPECT_EQ(flow_convert_action_list_add_action(nullptr, b), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_list_remove_action(list, nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_list_walk(nullptr, b), nullptr);
    EXPECT_EQ(flow_convert_action_delete(nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_delete(&a), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_list_delete(nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_list_create(nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_convert_action_list_create(&list), FLOW_STATUS_INVALID_ARGS) << "a full holder";
}

TEST_F(Convert, NamesAndShow)
{
    EXPECT_STREQ(flow_convert_action_type_en_get_string_short(7), "?7?");
    EXPECT_STREQ(flow_convert_action_type_en_get_string_short(4294967295u), "?4294967295?");
    EXPECT_STREQ(flow_convert_action_type_en_get_string_short(FLOW_CONVERT_ACTION_TYPE_COPY), "Copy");
    EXPECT_STREQ(flow_convert_bitwise_copy_en_get_string_short(2), "?2?");
    EXPECT_STREQ(flow_convert_bitwise_copy_en_get_string_short(1), "Or");

    flow_convert_action_st *a = nullptr, *z = nullptr;
    ASSERT_EQ(flow_convert_action_create(&a), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_convert_action_create(&z), FLOW_STATUS_SUCCESS);
    flow_convert_action_set_copy(a, 3, 9, 2);
    flow_convert_action_set_copy_mask(a, 0xABCD);
    flow_convert_action_set_copy_right_shift(a, 4);
    flow_convert_action_set_copy_bitwise(a, FLOW_CONVERT_BITWISE_COPY_OR);
    flow_convert_action_set_zero(z, 1, 6);
    flow_convert_action_list_add_action(list, a);
    flow_convert_action_list_add_action(list, z);
    testing::internal::CaptureStdout();
    flow_convert_action_list_show(list);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Action list has 2 actions.\n\n"
              "Action type: Copy\nCopy src: 3\nCopy dst: 9\nCopy size: 2\nCopy mask: abcd\nCopy left shift: 0\n"
              "Copy right shift: 4\nCopy bitwise: Or\nSimple func: not set\nComplex func: not set\n"
              "Action type: Zero\nCopy src: 0\nCopy dst: 1\nCopy size: 6\nCopy mask: 0\nCopy left shift: 0\n"
              "Copy right shift: 0\nCopy bitwise: And\nSimple func: not set\nComplex func: not set\n");
}

TEST_F(Convert, ElementsComeBackZeroFilled)
{
    chunk_st *c = chunk_create(0, 40, 10, 1, 0, "test chunk");
    ASSERT_NE(c, nullptr);
    for (int round = 0; round < 3; round++) {
        auto *e = static_cast<uint8_t *>(chunk_malloc(c));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(e, e + 40), std::vector<uint8_t>(40, 0)) << round;
        memset(e, 0xA5, 40);
        EXPECT_EQ(chunk_free(c, e), 1);
    }
    EXPECT_EQ(chunk_free(c, nullptr), 0);
    EXPECT_EQ(chunk_malloc(nullptr), nullptr);
    void *kept = chunk_malloc(c);
    EXPECT_EQ(chunk_destroy(c), 1);
    EXPECT_EQ(chunk_destroy(nullptr), 0);
    EXPECT_EQ(chunk_free(nullptr, kept), 1) << "an element outlives its chunk";

    // An action made after a used one was deleted starts fresh.
    flow_convert_action_st *a = nullptr;
    ASSERT_EQ(flow_convert_action_create(&a), FLOW_STATUS_SUCCESS);
    flow_convert_action_set_copy(a, 1, 2, 4);
    flow_convert_action_set_copy_mask(a, ~0ull);
    flow_convert_action_delete(&a);
    ASSERT_EQ(flow_convert_action_create(&a), FLOW_STATUS_SUCCESS);
    const flow_convert_action_st zero{};
    EXPECT_EQ(memcmp(a, &zero, sizeof zero), 0);
    flow_convert_action_delete(&a);
}

// The module's life: started by a registration, stopped with entries still
// in it, started again.
class ConvertLife : public FlowLib {};

TEST_F(ConvertLife, ExitDropsTheRegistryAndARegistrationStartsItAgain)
{
    test_def src, dst{{FLOW_FIELD_IP_DSCP, 0, 1}};
    const uint32_t objects = heap_objects(), heads = list_heads_out();
    EXPECT_EQ(flow_convert_exit(), FLOW_STATUS_SUCCESS) << "never started";
    EXPECT_EQ(flow_convert_unregister(FLOW_FIELD_IP_DSCP, dscp_from_tos), FLOW_STATUS_NOT_FOUND);
    for (int cycle = 0; cycle < 2; cycle++) {
        SCOPED_TRACE(cycle);
        calls.clear();
        ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, decline), FLOW_STATUS_SUCCESS);
        ASSERT_EQ(flow_convert_register(FLOW_FIELD_IP_DSCP, decline), FLOW_STATUS_SUCCESS);
        flow_convert_action_list_st *l = nullptr;
        ASSERT_EQ(flow_convert_action_list_create(&l), FLOW_STATUS_SUCCESS);
        EXPECT_EQ(flow_convert_check(FLOW_FIELD_IP_DSCP, l, src, dst), FLOW_STATUS_NOT_FOUND);
        EXPECT_EQ(calls.size(), 2u) << "the same pair twice is two entries";
        EXPECT_EQ(flow_convert_action_list_delete(&l), FLOW_STATUS_SUCCESS);
        EXPECT_EQ(flow_convert_exit(), FLOW_STATUS_SUCCESS);
        EXPECT_EQ(heap_objects(), objects);
        EXPECT_EQ(list_heads_out(), heads);
    }
}

}  // namespace
