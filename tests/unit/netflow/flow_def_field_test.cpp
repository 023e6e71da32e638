// Flow definition fields and field lists on a heap of their own, built
// twice: against the agent's build of the infrastructure and against the
// data path's (KR_DATAPATH), whose flow monitoring links the same code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "flow_def_field.h"
#include "flow_field_table.h"
#include "krheap.h"
#include "krlist.h"
#include "krmempool.h"
#include "xty_build_program.h"

namespace {

// Gives each test a new heap and checks on the way out that nothing is left in it. Lists from
// list_of are destroyed by the fixture; a field that is on no list must be deleted by the test, or
// the object count fails.
class FieldList : public ::testing::Test {
protected:
    // The heap layer comes up first, then the pools, then the lists, and TearDown takes them down
    // in reverse. An ASSERT here stops the test before its body runs on a half-built base.
    void SetUp() override
    {
        ASSERT_EQ(kr_heap_init(), 0);
        ASSERT_EQ(kr_mempool_init(), 0);
        ASSERT_EQ(kr_list_init(), 0);
        heap = kr_heap_create("netflow", 20480, 1u << 27);
        ASSERT_NE(heap, nullptr);
    }
    void TearDown() override
    {
        // Has to come before the count below, since these lists and their fields are still live
        // objects in the heap.
        for (flow_def_field_list_st *l : lists) kr_nf_flow_def_field_list_clear_destroy(l, heap);
        EXPECT_EQ(heap->objects, 0u) << "blocks left in the heap";
        EXPECT_EQ(kr_heap_destroy(heap, 0), 0);
        EXPECT_EQ(kr_list_exit(), 0);
        EXPECT_EQ(kr_mempool_exit(), 0);
        kr_heap_exit(1);
    }

    // The new field is on no list yet. It belongs to the caller until it is added to one, whose
    // destruction then frees it.
    flow_def_field_st *field(uint32_t id, uint32_t type = FLOW_DEF_FIELD_TYPE_KEY, uint32_t param = 0)
    {
        flow_def_field_st *f = nullptr;
        EXPECT_EQ(kr_nf_flow_def_field_create(&f, heap), FLOW_STATUS_SUCCESS);
        f->field = id;
        f->type = type;
        f->param = param;
        flow_def_field_set_size(f);
        return f;
    }
    // A list of fields (id, type) appended in order; destroyed by TearDown.
    flow_def_field_list_st *list_of(std::initializer_list<std::pair<uint32_t, uint32_t>> fields)
    {
        flow_def_field_list_st *l = nullptr;
        EXPECT_EQ(kr_nf_flow_def_field_list_create(&l, heap), FLOW_STATUS_SUCCESS);
        for (auto [id, type] : fields)
            EXPECT_EQ(kr_nf_flow_def_field_list_add(l, field(id, type), FLOW_DEF_FIELD_LIST_APPEND), FLOW_STATUS_SUCCESS);
        // From here TearDown owns the list. A test that destroyed it as well would free it twice.
        lists.push_back(l);
        return l;
    }
    // Reads back the ids in list order. Type 0 takes in fields of any type, another value just
    // those of that type.
    static std::vector<uint32_t> ids(const flow_def_field_list_st *l, uint32_t type = 0)
    {
        std::vector<uint32_t> out;
        for (const flow_def_field_st *f = flow_def_field_list_walk(l, nullptr, type); f != nullptr;
             f = flow_def_field_list_walk(l, f, type))
            out.push_back(f->field);
        return out;
    }

    kr_heap_t *heap = nullptr;
    std::vector<flow_def_field_list_st *> lists;
};

constexpr uint32_t K = FLOW_DEF_FIELD_TYPE_KEY, N = FLOW_DEF_FIELD_TYPE_NON_KEY, I = FLOW_DEF_FIELD_TYPE_INTERNAL;

TEST_F(FieldList, RecordsAndTheSizeRule)
{
    flow_def_field_st *f = nullptr;
    EXPECT_EQ(kr_nf_flow_def_field_create(nullptr, heap), FLOW_STATUS_INVALID_ARGS);
    ASSERT_EQ(kr_nf_flow_def_field_create(&f, heap), FLOW_STATUS_SUCCESS);
    // Comparing the whole record with a zeroed one also covers the members no other check in this
    // test reads.
    const flow_def_field_st zero{};
    EXPECT_EQ(memcmp(f, &zero, sizeof zero), 0) << "zero-filled";
    EXPECT_EQ(flow_def_field_set_size(f), FLOW_STATUS_INVALID_ARGS) << "id 0";

    // The catalogue's size, or the param for a field of variable size.
    struct Case { uint32_t id, param, size; };
    // The address field is 4 bytes whatever its param says, here 9. The reserved field and the
    // interface name take theirs from the param, so 6 gives 6 and 32 gives 32.
    for (const Case &c : {Case{FLOW_FIELD_IPV4_SRC_ADDR, 9, 4}, Case{FLOW_FIELD_CNT_BYTES_LONG, 0, 8},
                          Case{FLOW_FIELD_MISC_RESERVED, 6, 6}, Case{FLOW_FIELD_INTF_NAME, 32, 32}}) {
        SCOPED_TRACE(c.id);
        f->field = c.id;
        f->param = c.param;
        // A wrong value on purpose, so a call that returned success without writing the size would
        // be noticed.
        f->size = 99;
        EXPECT_EQ(flow_def_field_set_size(f), FLOW_STATUS_SUCCESS);
        EXPECT_EQ(f->size, c.size);
    }

    // f still carries the last case, the interface name with param 32. Type and offset are set now
    // so the clone has something to keep and something to drop.
    f->type = N;
    f->offset = 12;
    flow_def_field_st *c = nullptr;
    ASSERT_EQ(kr_nf_flow_def_field_clone(f, &c, heap), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>({c->field, c->type, c->param, c->size, c->offset}),
              std::vector<uint32_t>({FLOW_FIELD_INTF_NAME, N, 32, 32, 0}))
        << "same id, type and param; offset 0";
    EXPECT_EQ(kr_nf_flow_def_field_clone(f, &c, heap), FLOW_STATUS_INVALID_ARGS) << "a full holder";
    uint32_t v = 0;
    EXPECT_EQ(flow_def_field_get_param(c, &v), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(v, 32u);
    EXPECT_EQ(flow_def_field_get_offset(c, nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_field_set_as_key(c), FLOW_STATUS_SUCCESS);
    // The three questions exclude each other, so their answers add up to 1 for a field with one of
    // these types.
    EXPECT_EQ(flow_def_field_is_key(c) + flow_def_field_is_non_key(c) + flow_def_field_is_internal(c), 1u);
    EXPECT_EQ(flow_def_field_is_key(nullptr), 0u);

    EXPECT_EQ(kr_nf_flow_def_field_delete(&c, heap), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(kr_nf_flow_def_field_delete(&c, heap), FLOW_STATUS_INVALID_ARGS) << "an empty holder";
    // The delete above emptied c, so the refusal that follows is due to the id and not to a full
    // holder. A field with id 0 can still be deleted.
    f->field = 0;
    EXPECT_EQ(kr_nf_flow_def_field_clone(f, &c, heap), FLOW_STATUS_INVALID_ARGS) << "id 0";
    EXPECT_EQ(kr_nf_flow_def_field_delete(&f, heap), FLOW_STATUS_SUCCESS);
}

TEST_F(FieldList, AppendAndIdOrder)
{
    flow_def_field_list_st *l = list_of({});
    // 74 goes in first, 28 before it, 111 at the end and 77 between 74 and 111, so insertion at
    // the head, middle and tail is covered.
    for (uint32_t id : {74u, 28u, 111u, 77u})
        ASSERT_EQ(flow_def_field_list_add(l, field(id), FLOW_DEF_FIELD_LIST_ID_ORDER), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(ids(l), (std::vector<uint32_t>{28, 74, 77, 111}));

    // Same id as a field on the list but another type. Ordered insertion refuses it on the id
    // alone, and the refusals leave it with the test for the next attempts.
    flow_def_field_st *dup = field(77, N);
    EXPECT_EQ(flow_def_field_list_add(l, dup, FLOW_DEF_FIELD_LIST_ID_ORDER), FLOW_STATUS_FAILURE);
    EXPECT_EQ(l->count, 4u) << "a present id is refused";
    EXPECT_EQ(flow_def_field_list_add(l, dup, 3), FLOW_STATUS_FAILURE) << "another mode";
    EXPECT_EQ(flow_def_field_list_add(l, dup, FLOW_DEF_FIELD_LIST_APPEND), FLOW_STATUS_SUCCESS) << "append allows it";
    // A field can be on one list at a time. This is refused for the field's own state, as append
    // has no objection to a repeated id.
    EXPECT_EQ(flow_def_field_list_add(l, dup, FLOW_DEF_FIELD_LIST_APPEND), FLOW_STATUS_FAILURE) << "on a list already";
    EXPECT_EQ(ids(l), (std::vector<uint32_t>{28, 74, 77, 111, 77}));
    EXPECT_EQ(flow_def_field_list_lookup(l, 77, 0)->type, K) << "the first in list order";
    // Giving a type passes over the earlier key 77 and finds the appended one. No internal 77
    // exists, so the next lookup returns null.
    EXPECT_EQ(flow_def_field_list_lookup(l, 77, N), dup);
    EXPECT_EQ(flow_def_field_list_lookup(l, 77, I), nullptr);
    EXPECT_EQ(flow_def_field_list_lookup(nullptr, 77, 0), nullptr);

    flow_def_field_list_st *other = list_of({});
    // Removal checks that the field is on the list it is given, so a wrong list cannot take it off
    // its real one or upset the counts.
    EXPECT_EQ(flow_def_field_list_remove(other, dup), FLOW_STATUS_FAILURE) << "not on this list";
    EXPECT_EQ(flow_def_field_list_remove(l, dup), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_field_list_remove(l, dup), FLOW_STATUS_FAILURE);
    EXPECT_EQ(l->count, 4u);
    EXPECT_EQ(flow_def_field_list_get_size(l), 4u);
    EXPECT_EQ(flow_def_field_list_add(nullptr, dup, 1), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_field_list_remove(l, nullptr), FLOW_STATUS_INVALID_ARGS);
    // Once removed, the field is no longer freed along with the list. Without this delete TearDown
    // would find a block left in the heap.
    EXPECT_EQ(kr_nf_flow_def_field_delete(&dup, heap), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(kr_nf_flow_def_field_list_create(nullptr, heap), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(kr_nf_flow_def_field_list_create(&l, heap), FLOW_STATUS_INVALID_ARGS) << "a full holder";
    kr_nf_flow_def_field_list_clear_destroy(nullptr, heap);
}

TEST_F(FieldList, WalkByType)
{
    // The types are interleaved so that a filtered walk has to skip fields: from key 74 to key 77
    // it passes over 158.
    flow_def_field_list_st *l = list_of({{74, K}, {158, N}, {77, K}, {131, I}, {159, N}});
    EXPECT_EQ(ids(l), (std::vector<uint32_t>{74, 158, 77, 131, 159}));
    EXPECT_EQ(ids(l, K), (std::vector<uint32_t>{74, 77}));
    EXPECT_EQ(ids(l, N), (std::vector<uint32_t>{158, 159}));
    EXPECT_EQ(ids(l, I), (std::vector<uint32_t>{131}));
    EXPECT_EQ(flow_def_field_list_walk(l, nullptr, 4), nullptr) << "a type above 3";
    EXPECT_EQ(flow_def_field_list_walk(nullptr, nullptr, 0), nullptr);
    const flow_def_field_st *first = flow_def_field_list_walk(l, nullptr, 0);
    // The list is needed just to find the first field. From 74 the walk follows the field's own
    // link, and the next non-key is 158.
    EXPECT_EQ(flow_def_field_list_walk(nullptr, first, N)->field, 158u) << "a field walks on without its list";
    EXPECT_EQ(flow_def_field_list_get_size(nullptr), 0u);
}

// The list and the array must hold the same ids, with order and type ignored. {7, 5, 0} matches a
// list of 5 and 7, while an id too many or too few on either side gives 0.
TEST_F(FieldList, MatchesArray)
{
    struct Case {
        const char *name;
        std::initializer_list<std::pair<uint32_t, uint32_t>> list;
        std::vector<uint32_t> ids;   // zero-terminated
        uint32_t expect;
    };
    const Case cases[] = {
        {"empty list, empty array", {}, {0}, 1},
        {"an id more in the array", {{5, K}, {7, N}}, {5, 7, 9, 0}, 0},
        {"an unknown id first", {{5, K}, {7, N}}, {9, 5, 7, 0}, 0},
        {"another order, any type", {{5, K}, {7, N}}, {7, 5, 0}, 1},
        {"an id fewer", {{5, K}, {7, N}}, {5, 0}, 0},
        {"a list, an empty array", {{5, K}}, {0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's list is registered with the fixture, so the lists pile up until TearDown and
        // need no cleanup in the loop.
        EXPECT_EQ(flow_def_field_list_matches_array(list_of(c.list), c.ids.data()), c.expect);
    }
    const uint32_t none[] = {0};
    EXPECT_EQ(flow_def_field_list_matches_array(nullptr, none), 1u) << "a missing list has no fields";
}

// Being present is not enough: the ids must also share one type in the full list. 5 and 6 are both
// keys there and pass; 5 and 7 are both present but fail as key and non-key. Group application
// relies on the same rule when it skips a source of mixed types.
TEST_F(FieldList, SubListNeedsOneType)
{
    flow_def_field_list_st *l = list_of({{5, K}, {6, K}, {7, N}, {8, N}});
    struct Case {
        const char *name;
        std::initializer_list<std::pair<uint32_t, uint32_t>> sub;
        uint32_t expect;
    };
    // The sub-list's own types do not matter (an alternate's are 0).
    const Case cases[] = {
        {"two keys", {{6, 0}, {5, 0}}, 1},
        {"two non-keys", {{8, 0}, {7, 0}}, 1},
        {"a key and a non-key", {{5, 0}, {7, 0}}, 0},
        {"an id the list lacks", {{5, 0}, {9, 0}}, 0},
        {"empty", {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flow_def_field_list_is_sub_list(l, list_of(c.sub)), c.expect);
    }
    // A missing sub-list gives 0, whereas an empty one gives 1. The array comparison differs,
    // treating a missing list as an empty one.
    EXPECT_EQ(flow_def_field_list_is_sub_list(l, nullptr), 0u);
}

TEST_F(FieldList, DestroyFreesEveryField)
{
    const uint32_t before = heap->objects;
    // Created directly and not through list_of, because this test destroys the list itself and the
    // fixture must not do so again.
    flow_def_field_list_st *l = nullptr;
    ASSERT_EQ(kr_nf_flow_def_field_list_create(&l, heap), FLOW_STATUS_SUCCESS);
    // Goes through the whole id range, starting at 1 because 0 is not a field. The ids are
    // distinct, so ordered insertion accepts each of them.
    for (uint32_t id = 1; id <= FLOW_FIELD_MAX; id++)
        ASSERT_EQ(kr_nf_flow_def_field_list_add(l, field(id), FLOW_DEF_FIELD_LIST_ID_ORDER), FLOW_STATUS_SUCCESS);
    // One object for the list itself and one for each field: adding a field allocates nothing
    // further.
    EXPECT_EQ(heap->objects, before + 1 + FLOW_FIELD_MAX);
    kr_nf_flow_def_field_list_clear_destroy(l, heap);
    EXPECT_EQ(heap->objects, before);
}

// The names both sides print, with their out-of-range answers, and the
// serialised lengths of a field and a program.
TEST(FlowNames, CacheTypesDirectionsTrafficTypesAndSerialisedLengths)
{
    struct Case {
        const char *got;
        const char *want;
    };
    // Each table is tried below, at and beyond its limits. Cache type 5 still has a name, MAX, and
    // 6 is the first past it. Directions start at 0, but traffic types start at 1, so 0 is invalid
    // there.
    const Case cases[] = {
        {kr_nf_cache_type_to_string(0), "INVALID"},     {kr_nf_cache_type_to_string(1), "normal"},
        {kr_nf_cache_type_to_string(2), "permanent"},   {kr_nf_cache_type_to_string(3), "immediate"},
        {kr_nf_cache_type_to_string(4), "workspace"},   {kr_nf_cache_type_to_string(5), "MAX"},
        {kr_nf_cache_type_to_string(6), "INVALID"},     {kr_nf_cache_type_to_string(0xFFFFFFFF), "INVALID"},
        {kr_nf_xty_direction_get_name(0), "INPUT"},     {kr_nf_xty_direction_get_name(1), "OUTPUT"},
        {kr_nf_xty_direction_get_name(2), "INVALID"},   {kr_nf_xty_traffic_type_get_name(0), "INVALID"},
        {kr_nf_xty_traffic_type_get_name(1), "IPV4"},   {kr_nf_xty_traffic_type_get_name(2), "IPV6"},
        {kr_nf_xty_traffic_type_get_name(3), "MPLS"},   {kr_nf_xty_traffic_type_get_name(4), "L2"},
        {kr_nf_xty_traffic_type_get_name(5), "INVALID"}, {kr_nf_xty_traffic_type_get_name(-1), "INVALID"},
    };
    for (const Case &c : cases) EXPECT_STREQ(c.got, c.want);
    EXPECT_EQ(kr_nf_flow_def_field_serialized_len(), 24u);
    xty_build_program_st empty{nullptr, 0};
    uint8_t code[32] = {};
    // The count is in bytes of code: 32 bytes plus the fixed 8 that an empty program also takes
    // make 40. A missing program gives 0, not 8.
    xty_build_program_st two{code, 32};
    EXPECT_EQ(kr_nf_xty_build_program_serialized_len(&empty), 8u);
    EXPECT_EQ(kr_nf_xty_build_program_serialized_len(&two), 40u);
    EXPECT_EQ(kr_nf_xty_build_program_serialized_len(nullptr), 0u);
}

}  // namespace
