// Alternates and alternate groups applied to field lists, and flow filters
// over the records of a definition.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "flow_def_alternate.h"
#include "flow_def_master.h"
#include "flow_filter.h"
#include "flow_field_table.h"
#include "netflow_env.h"

namespace {

using netflow_test::FlowDefs;
using netflow_test::test_def;

// Field types as the tables below write them: each fld row gives an id, then K or N, then param
// and size.
constexpr uint32_t K = FLOW_DEF_FIELD_TYPE_KEY, N = FLOW_DEF_FIELD_TYPE_NON_KEY;

// Ids by role in the cases below: a key, a non-key, and the fields that
// replace them.
constexpr uint32_t K1 = FLOW_FIELD_IPV4_SRC_ADDR, N1 = FLOW_FIELD_CNT_FLOWS, A = FLOW_FIELD_CNT_BYTES,
                   B = FLOW_FIELD_CNT_BYTES_LONG, C = FLOW_FIELD_CNT_PKTS_LONG, A2 = FLOW_FIELD_IPV4_DST_ADDR;

// The values of a list field that the tests compare, held apart from the heap so they outlive the
// list. The offset is left out, so a difference there goes unnoticed by these comparisons.
struct fld {
    uint32_t id, type, param, size;
    bool operator==(const fld &) const = default;
};

// Lets gtest print a field by its values when two vectors differ, instead of dumping raw bytes.
std::ostream &operator<<(std::ostream &os, const fld &f)
{
    return os << "{" << f.id << " type " << f.type << " param " << f.param << " size " << f.size << "}";
}

// The two sides of an alternate as bare ids: {{A}, {B, C}} reads as A replaced by B and C.
struct alt_ids {
    std::vector<uint32_t> src, dst;
};

// Builds lists, alternates and groups from plain tables and reads lists back as vectors. What the
// helpers return belongs to the test, which deletes it; the exception is a list handed to an
// application that fails.
class Alternates : public FlowDefs {
protected:
    // Builds a list in the order given. The size in the table row is not used here: it is worked
    // out from the id and param, so a row's size matters just where it stands as an expected
    // value.
    flow_def_field_list_st *list_of(const std::vector<fld> &fields)
    {
        flow_def_field_list_st *l = nullptr;
        EXPECT_EQ(flow_def_field_list_create(&l), FLOW_STATUS_SUCCESS);
        for (const fld &f : fields) {
            flow_def_field_st *r = nullptr;
            flow_def_field_create(&r);
            r->field = f.id;
            r->type = f.type;
            r->param = f.param;
            // Has to follow the assignments above, since the size is derived from the field's id
            // and, for fields of variable size, from its param.
            flow_def_field_set_size(r);
            flow_def_field_list_add(l, r, FLOW_DEF_FIELD_LIST_APPEND);
        }
        return l;
    }
    static std::vector<fld> fields_of(const flow_def_field_list_st *l)
    {
        std::vector<fld> out;
        // A null position starts at the first field, and passing the last result moves on by one.
        // Type 0 lets fields of any type through.
        for (const flow_def_field_st *f = flow_def_field_list_walk(l, nullptr, 0); f != nullptr;
             f = flow_def_field_list_walk(l, f, 0))
            out.push_back({f->field, f->type, f->param, f->size});
        return out;
    }
    // The ids go in one by one, so their order in the table is the order the walks return later.
    // No type, param or size is given; an application fills in type and param.
    static flow_def_alternate_st *alt(const alt_ids &ids)
    {
        flow_def_alternate_st *a = nullptr;
        EXPECT_EQ(flow_def_alternate_create(&a), FLOW_STATUS_SUCCESS);
        for (uint32_t id : ids.src) EXPECT_EQ(flow_def_alternate_add_src_field(a, id), FLOW_STATUS_SUCCESS);
        for (uint32_t id : ids.dst) EXPECT_EQ(flow_def_alternate_add_dest_field(a, id), FLOW_STATUS_SUCCESS);
        return a;
    }
    // The alternates are reachable through g->list afterwards, in the order given, and the tests
    // delete the group without deleting them one by one.
    static flow_def_alternate_group_st *group(const std::vector<alt_ids> &alts)
    {
        flow_def_alternate_group_st *g = nullptr;
        EXPECT_EQ(flow_def_alternate_group_create(&g, "test group"), FLOW_STATUS_SUCCESS);
        for (const alt_ids &a : alts) EXPECT_EQ(flow_def_alternate_group_add(g, alt(a)), FLOW_STATUS_SUCCESS);
        return g;
    }
    static uint32_t size(const flow_def_alternate_group_st *g) { return g->list.count; }
};

// Runs each case on a new list and a new group, because an application changes both: the list
// loses and gains fields, and the alternates' destinations take over type and param.
TEST_F(Alternates, GroupApplication)
{
    struct Case {
        const char *name;
        std::vector<fld> list;
        std::vector<alt_ids> alts;
        std::vector<fld> expect;
    };
    // In the first case A leaves the middle of the list, and B and C go to the end. They take type
    // N and param 7 from A, but their size of 8 comes from their own ids.
    const Case cases[] = {
        {"{A} -> {B, C} on {K1, A, N1}",
         {{K1, K, 0, 4}, {A, N, 7, 4}, {N1, N, 0, 4}},
         {{{A}, {B, C}}},
         {{K1, K, 0, 4}, {N1, N, 0, 4}, {B, N, 7, 8}, {C, N, 7, 8}}},
        {"the same on a list without A", {{K1, K, 0, 4}, {N1, N, 0, 4}}, {{{A}, {B, C}}}, {{K1, K, 0, 4}, {N1, N, 0, 4}}},
        {"a key replaced by keys", {{K1, K, 3, 4}, {N1, N, 0, 4}}, {{{K1}, {A2}}}, {{N1, N, 0, 4}, {A2, K, 3, 4}}},
        {"a source split across key and non-key is skipped",
         {{K1, K, 0, 4}, {A, N, 0, 4}},
         {{{K1, A}, {B}}},
         {{K1, K, 0, 4}, {A, N, 0, 4}}},
        {"a destination already present: the source goes, nothing comes",
         {{K1, K, 0, 4}, {A, N, 0, 4}, {N1, N, 0, 4}},
         {{{A}, {N1}}},
         {{K1, K, 0, 4}, {N1, N, 0, 4}}},
        {"the second alternate applies to the first one's output",
         {{K1, K, 0, 4}, {A, N, 5, 4}},
         {{{A}, {B}}, {{B}, {C}}},
         {{K1, K, 0, 4}, {C, N, 5, 8}}},
        {"an empty group", {{K1, K, 0, 4}}, {}, {{K1, K, 0, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        flow_def_field_list_st *l = list_of(c.list);
        flow_def_alternate_group_st *g = group(c.alts);
        // Success does not mean that something was replaced: a missing source, a source of mixed
        // types and an empty group return it too, with the list unchanged.
        EXPECT_EQ(flow_def_alternate_group_apply(g, l), FLOW_STATUS_SUCCESS);
        // The vectors compare in order, so this also pins that replacements are appended at the
        // tail and not put where the source stood.
        EXPECT_EQ(fields_of(l), c.expect);
        flow_def_field_list_delete(&l);
        flow_def_alternate_group_delete(&g);
    }
    // The destinations keep what the application gave them.
    flow_def_alternate_group_st *g = group({{{A}, {B, C}}});
    flow_def_field_list_st *l = list_of({{A, N, 9, 4}});
    flow_def_alternate_group_apply(g, l);
    // The group's list stores its members as untyped data, hence the cast to get at the first
    // alternate.
    const flow_def_alternate_st *a = static_cast<flow_def_alternate_st *>(g->list.head->data);
    // Type N and param 9 were written into the alternate itself and remain after the call. The
    // size stays 0 there, while the fields that reach the list are sized.
    EXPECT_EQ(fields_of(a->destination), (std::vector<fld>{{B, N, 9, 0}, {C, N, 9, 0}}));
    // Refused arguments leave the list with the caller, which deletes it below. That differs from
    // an application that runs out of memory halfway.
    EXPECT_EQ(flow_def_alternate_group_apply(nullptr, l), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_alternate_group_apply(g, nullptr), FLOW_STATUS_INVALID_ARGS);
    flow_def_field_list_delete(&l);
    flow_def_alternate_group_delete(&g);
}

TEST_F(Alternates, AFailedApplicationDestroysTheList)
{
    // Made before the count is taken, so the group's own objects are part of the baseline and the
    // comparison at the end concerns the list alone.
    flow_def_alternate_group_st *g = group({{{A}, {B, C}}});
    const uint32_t before = heap_objects();
    flow_def_field_list_st *l = list_of({{K1, K, 0, 4}, {A, N, 0, 4}});
    // Room for the one clone that A's freed space makes, not for two.
    heap_budget(1);
    // K1 stays, A is taken out, B's clone uses the one allowance and C's clone fails. The list is
    // then half changed, and the call destroys it instead of handing it back.
    EXPECT_EQ(flow_def_alternate_group_apply(g, l), FLOW_STATUS_MEM_ALLOC_FAILURE);
    heap_budget(0);
    // The test does not delete l. The call received the pointer by value and could not clear it,
    // so l now holds a stale address that must not be used again.
    EXPECT_EQ(heap_objects(), before) << "the list and its fields are gone";
    flow_def_alternate_group_delete(&g);
}

TEST_F(Alternates, AlternatesAndTheirFields)
{
    flow_def_alternate_st *a = alt({{A, K1}, {B}});
    // Ids are unique within one side of an alternate but not across the two, so A is refused as a
    // second source and accepted as a destination.
    EXPECT_EQ(flow_def_alternate_add_src_field(a, A), FLOW_STATUS_ALREADY_EXISTS);
    EXPECT_EQ(flow_def_alternate_add_dest_field(a, A), FLOW_STATUS_SUCCESS) << "the other side";
    EXPECT_EQ(flow_def_alternate_add_src_field(a, 177), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_alternate_add_dest_field(nullptr, A), FLOW_STATUS_INVALID_ARGS);
    // The refused adds left no trace: the source still holds the two ids in insertion order, with
    // type, param and size at 0.
    EXPECT_EQ(fields_of(a->source), (std::vector<fld>{{A, 0, 0, 0}, {K1, 0, 0, 0}})) << "ids only";

    // This walk goes by id: 0 asks for the first, an id asks for the one after it, and a returned
    // 0 ends the walk. An id that is not in the list also gives 0, so the result cannot tell the
    // two apart.
    EXPECT_EQ(flow_def_alternate_walk_src_fields(a, 0), A);
    EXPECT_EQ(flow_def_alternate_walk_src_fields(a, A), K1);
    EXPECT_EQ(flow_def_alternate_walk_src_fields(a, K1), 0u);
    EXPECT_EQ(flow_def_alternate_walk_src_fields(a, C), 0u) << "an id not there";
    EXPECT_EQ(flow_def_alternate_walk_dest_fields(a, B), A);
    EXPECT_EQ(flow_def_alternate_walk_dest_fields(nullptr, 0), 0u);

    flow_def_alternate_st *copy = nullptr;
    ASSERT_EQ(flow_def_alternate_copy(&copy, a), FLOW_STATUS_SUCCESS);
    // The copy has lists of its own with equal contents, which is why it can be deleted separately
    // further down.
    EXPECT_NE(copy->source, a->source);
    EXPECT_EQ(fields_of(copy->source), fields_of(a->source));
    EXPECT_EQ(fields_of(copy->destination), fields_of(a->destination));
    // The holder must be null on entry. Otherwise the earlier copy's only pointer would be
    // overwritten and its memory lost.
    EXPECT_EQ(flow_def_alternate_copy(&copy, a), FLOW_STATUS_INVALID_ARGS) << "a full holder";

    // One group at a time, and not freed while in it.
    flow_def_alternate_group_st *g = group({}), *h = group({});
    ASSERT_EQ(flow_def_alternate_group_add(g, a), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_alternate_group_add(h, a), FLOW_STATUS_FAILURE);
    EXPECT_EQ(flow_def_alternate_group_remove(h, a), FLOW_STATUS_FAILURE);
    // A second pointer to the same alternate. Deleting clears the holder it is given, so a keeps
    // its value for the group calls, and after the successful delete it is stale.
    flow_def_alternate_st *held = a;
    // The refusal leaves held as it was, so the same holder serves for the delete after the
    // removal from g.
    EXPECT_EQ(flow_def_alternate_delete(&held), FLOW_STATUS_IN_USE);
    EXPECT_EQ(flow_def_alternate_group_remove(g, a), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_alternate_delete(&held), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(flow_def_alternate_delete(&held), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_alternate_delete(&copy), FLOW_STATUS_SUCCESS);
    flow_def_alternate_group_delete(&g);
    flow_def_alternate_group_delete(&h);
    // The delete before this one emptied the holder, so a second call is refused and does not free
    // the group twice.
    EXPECT_EQ(flow_def_alternate_group_delete(&h), FLOW_STATUS_INVALID_ARGS);
}

TEST_F(Alternates, LookupMergeAndSplit)
{
    // The first alternate, {A} -> {B, C}, is the list's head and the second, {K1, A2} -> {N1}, its
    // tail. The checks below refer to them by those positions.
    flow_def_alternate_group_st *g = group({{{A}, {B, C}}, {{K1, A2}, {N1}}});
    flow_def_alternate_st *probe = alt({{A2, K1}, {N1}}), *found = nullptr;
    EXPECT_EQ(flow_def_alternate_group_lookup_alt(g, probe, &found), FLOW_STATUS_SUCCESS) << "ids in another order";
    // The result is the group's own member with equal ids, not the probe, which stays outside the
    // group and belongs to the test.
    EXPECT_EQ(found, static_cast<flow_def_alternate_st *>(g->list.tail->data));
    flow_def_alternate_st *other = alt({{A}, {B}});
    // Both sides must match as whole sets: {A} -> {B} shares its source with the head but lacks C.
    // The failed lookup also clears the result left by the one before.
    EXPECT_EQ(flow_def_alternate_group_lookup_alt(g, other, &found), FLOW_STATUS_NOT_FOUND) << "a destination fewer";
    EXPECT_EQ(found, nullptr);

    // Id arrays end with a 0, which is no valid field id. k_dst lists C before B to show that the
    // order does not count.
    const uint32_t k_src[] = {A, 0}, k_dst[] = {C, B, 0}, n1[] = {N1, 0};
    EXPECT_EQ(flow_def_alternate_src_lookup(g, k_src), g->list.head->data);
    EXPECT_EQ(flow_def_alternate_dst_lookup_walk(g, nullptr, k_dst), g->list.head->data);
    // A null position searches from the head; an alternate given as position is itself passed
    // over. Only the head leads to B and C, so going on from there finds nothing.
    EXPECT_EQ(flow_def_alternate_dst_lookup_walk(g, static_cast<flow_def_alternate_st *>(g->list.head->data), k_dst),
              nullptr);
    EXPECT_EQ(flow_def_alternate_dst_lookup_walk(g, nullptr, n1), g->list.tail->data);

    EXPECT_EQ(flow_def_alternate_group_merge(g, g), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(size(g), 2u) << "a group merged into itself";
    // The second alternate equals g's head with its destinations swapped. The merge therefore adds
    // just {A} -> {B}, and g grows from 2 to 3.
    flow_def_alternate_group_st *h = group({{{A}, {B}}, {{A}, {C, B}}});
    EXPECT_EQ(flow_def_alternate_group_merge(g, h), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(size(g), 3u) << "only {A} -> {B} was missing";
    EXPECT_NE(g->list.tail->data, h->list.head->data) << "a copy";

    // Takes out of g what h also has: {A} -> {B, C} and the merged {A} -> {B} go, and {K1, A2} ->
    // {N1} remains, as the probe confirms.
    EXPECT_EQ(flow_def_alternate_group_split(g, h), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(size(g), 1u);
    EXPECT_EQ(flow_def_alternate_group_lookup_alt(g, probe, &found), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(size(h), 2u) << "the other group keeps its own";
    // Here the list being searched is also the one being emptied, so the split has to cope with
    // entries vanishing as it goes.
    EXPECT_EQ(flow_def_alternate_group_split(g, g), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(size(g), 0u) << "split off itself";
    EXPECT_EQ(flow_def_alternate_group_merge(nullptr, h), FLOW_STATUS_INVALID_ARGS);

    // The lookups did not take these two over. They never joined a group, so the test frees them
    // itself.
    flow_def_alternate_delete(&probe);
    flow_def_alternate_delete(&other);
    flow_def_alternate_group_delete(&g);
    flow_def_alternate_group_delete(&h);
}

// ---- Filters --------------------------------------------------------------------------

class Filters : public FlowDefs {
protected:
    // Makes a match for the range low to high, both ends included. The bounds are copied as
    // host-order bytes, the same form record() uses, so bounds and record compare alike. The
    // caller holds the first reference.
    static flow_field_match_st *match(uint32_t id, uint32_t low, uint32_t high)
    {
        flow_field_match_st *m = nullptr;
        uint8_t lo[4], hi[4];
        memcpy(lo, &low, 4);
        memcpy(hi, &high, 4);
        EXPECT_EQ(flow_field_match_create(&m, id, nullptr, lo, hi), FLOW_STATUS_SUCCESS);
        return m;
    }
    // A record of the test definition: the three words in host order.
    static std::vector<uint8_t> record(uint32_t src, uint32_t dst, uint32_t flows)
    {
        // Bytes 8 to 11 stay zero and belong to no field of the definition, so flows sits at 12
        // and can be found only by its offset, not by adding up the sizes before it.
        std::vector<uint8_t> r(16);
        memcpy(&r[0], &src, 4);
        memcpy(&r[4], &dst, 4);
        memcpy(&r[12], &flows, 4);
        return r;
    }
};

TEST_F(Filters, EveryMatchMustAccept)
{
    test_def d{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}, {FLOW_FIELD_IPV4_DST_ADDR, 4, 4}, {FLOW_FIELD_CNT_FLOWS, 12, 4, N}};
    flow_filter_st *f = nullptr;
    ASSERT_EQ(flow_filter_create(&f, d, "src 10-20 (flows 5 up)"), FLOW_STATUS_SUCCESS);
    // One use is held by the test's own definition object and one by the filter, which keeps the
    // definition alive as long as the filter exists.
    EXPECT_EQ(d.get()->users, 2u) << "a use of the definition";
    EXPECT_EQ(flow_filter_matches(f, record(0, 0, 0).data()), 1u) << "no entries: every record";

    // The upper bound ~0u is the largest 32-bit value, which turns the range for flows into a
    // plain minimum of 5.
    flow_field_match_st *src = match(FLOW_FIELD_IPV4_SRC_ADDR, 10, 20), *flows = match(FLOW_FIELD_CNT_FLOWS, 5, ~0u);
    ASSERT_EQ(flow_filter_add_match(f, src), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_filter_add_match(f, flows), FLOW_STATUS_SUCCESS);
    // The caller's reference plus the filter's. The test still has to release its own at the end.
    EXPECT_EQ(src->ref_count, 2u);
    // The place to read comes from the definition, not from the match: flows is at offset 12
    // there, with size 4.
    EXPECT_EQ(f->entries[1].offset, 12u);
    EXPECT_EQ(f->entries[1].size, 4u);
    struct Case { uint32_t src, dst, flows, expect; };
    // 10 and 20 show that both ends of the range are included, and dst 99 passes because no entry
    // looks at it. Source 9 fails the first match; source 15 passes it, but 4 flows fail the
    // second.
    for (const Case &c : {Case{10, 99, 5, 1}, Case{20, 0, 1000, 1}, Case{9, 0, 5, 0}, Case{15, 0, 4, 0}}) {
        // Labels a failure with both numbers at once: source 10 with 5 flows shows as 10005.
        SCOPED_TRACE(c.src * 1000 + c.flows);
        EXPECT_EQ(flow_filter_matches(f, record(c.src, c.dst, c.flows).data()), c.expect);
    }

    flow_field_match_st *second = match(FLOW_FIELD_IPV4_SRC_ADDR, 1, 2), *absent = match(FLOW_FIELD_TRNS_SRC_PORT, 1, 2);
    EXPECT_EQ(flow_filter_add_match(f, second), FLOW_STATUS_FAILURE) << "a second match on one field";
    EXPECT_EQ(flow_filter_add_match(f, absent), FLOW_STATUS_FAILURE) << "a field the definition lacks";
    // A refused add takes no reference, so the caller's count is unchanged.
    EXPECT_EQ(second->ref_count, 1u);
    // Removal goes by the match object and not by its field: src is on the same field and is in
    // the filter, yet second is not found.
    EXPECT_EQ(flow_filter_remove_match(f, second), FLOW_STATUS_FAILURE) << "never added";
    EXPECT_EQ(flow_filter_add_match(nullptr, second), FLOW_STATUS_INVALID_ARGS);

    // Removing the first of three entries moves the third into its place.
    flow_field_match_st *dst = match(FLOW_FIELD_IPV4_DST_ADDR, 0, 0);
    ASSERT_EQ(flow_filter_add_match(f, dst), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_filter_remove_match(f, src), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(f->count, 2u);
    EXPECT_EQ(f->entries[0].match, dst);
    EXPECT_EQ(f->entries[1].match, flows);
    EXPECT_EQ(src->ref_count, 1u);
    // With src gone, a source of 0 is no longer turned down. The range of dst is 0 to 0, so
    // destination 0 passes here and destination 1 fails below.
    EXPECT_EQ(flow_filter_matches(f, record(0, 0, 5).data()), 1u);
    EXPECT_EQ(flow_filter_matches(f, record(0, 1, 5).data()), 0u);

    // Deleting a filter that still holds matches releases them and the
    // definition: the test's own references are the last ones.
    EXPECT_EQ(flow_filter_delete(&f), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(d.get()->users, 1u);
    EXPECT_EQ(dst->ref_count, 1u);
    EXPECT_EQ(flows->ref_count, 1u);
    // Each match is back to one reference, so the deletes succeed. They clear the loop's copy of
    // the pointer, and the named variables keep addresses that are no longer valid.
    for (flow_field_match_st *m : {src, flows, second, absent, dst}) EXPECT_EQ(flow_field_match_delete(&m), FLOW_STATUS_SUCCESS);
}

TEST_F(Filters, CreateAndDeleteRefusals)
{
    test_def d{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}};
    flow_filter_st *f = nullptr;
    // An empty name and one with a slash are refused, while spaces and brackets were accepted in
    // the test above. These refusals leave f null, which the successful create below depends on.
    EXPECT_EQ(flow_filter_create(&f, d, ""), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_filter_create(&f, d, "a/b"), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_filter_create(&f, nullptr, "f"), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_filter_create(nullptr, d, "f"), FLOW_STATUS_INVALID_ARGS);
    ASSERT_EQ(flow_filter_create(&f, d, std::string(40, 'n').c_str()), FLOW_STATUS_SUCCESS);
    // The name comes back whole at 40 characters, not cut short.
    EXPECT_EQ(std::string(f->name), std::string(40, 'n'));
    EXPECT_EQ(flow_filter_create(&f, d, "f"), FLOW_STATUS_INVALID_ARGS) << "a full holder";
    // Sets the use count by hand to act as a user of the filter. It must return to 0 before the
    // last delete, or the filter would stay allocated.
    f->users = 1;
    EXPECT_EQ(flow_filter_delete(&f), FLOW_STATUS_IN_USE);
    f->users = 0;
    EXPECT_EQ(flow_filter_delete(&f), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_filter_delete(&f), FLOW_STATUS_INVALID_ARGS);
    // A missing filter accepts nothing, unlike a filter without entries, which accepts every
    // record.
    EXPECT_EQ(flow_filter_matches(nullptr, nullptr), 0u);
}

}  // namespace
