// Flow definitions from masters and templates, the masters' and templates'
// own rules, and the library's debug selection and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_def.h"
#include "flow_def_alternate.h"
#include "flow_def_master.h"
#include "flow_field_table.h"
#include "netflow_env.h"

namespace {

using netflow_test::FlowDefs;
using netflow_test::test_def;

constexpr uint32_t K = FLOW_DEF_FIELD_TYPE_KEY, N = FLOW_DEF_FIELD_TYPE_NON_KEY, I = FLOW_DEF_FIELD_TYPE_INTERNAL;

// Compared in the tests as whole vectors, so a wrong order, type or repeat shows up as well as a
// missing field.
struct field_at {
    uint32_t id, type;
    bool operator==(const field_at &) const = default;
};

std::vector<field_at> fields_of(const flow_def_field_list_st *l)
{
    std::vector<field_at> out;
    for (const flow_def_field_st *f = flow_def_field_list_walk(l, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(l, f, 0))
        out.push_back({f->field, f->type});
    return out;
}

// Fixture whose helpers build masters and templates. They check with EXPECT and not ASSERT,
// because ASSERT returns without a value and so can't be used in functions that return one; after
// a failure the caller goes on with whatever pointer it got.
class Defs : public FlowDefs {
protected:
    // Keys are added before non-keys, an order that the expected lists in the tests rely on. Param
    // 0 is enough because the fields passed here have a size of their own.
    flow_def_master_st *master(const char *name, std::vector<uint32_t> keys, std::vector<uint32_t> non_keys,
                               const char *client = "test client")
    {
        flow_def_master_st *m = nullptr;
        EXPECT_EQ(flow_def_master_create(&m, client, name), FLOW_STATUS_SUCCESS);
        for (uint32_t id : keys) EXPECT_EQ(flow_def_master_add_key(m, id, 0), FLOW_STATUS_SUCCESS);
        for (uint32_t id : non_keys) EXPECT_EQ(flow_def_master_add_non_key(m, id, 0), FLOW_STATUS_SUCCESS);
        return m;
    }
    flow_def_template_st *templ(const char *name, std::vector<uint32_t> internal = {})
    {
        flow_def_template_st *t = nullptr;
        EXPECT_EQ(flow_def_template_create(&t, name), FLOW_STATUS_SUCCESS);
        // Param 4 gives the reserved field its size; fields with a fixed size keep theirs, so
        // FLOW_FIELD_INTF_INPUT_NF stays at 2.
        for (uint32_t id : internal) EXPECT_EQ(flow_def_template_add_internal(t, id, 4), FLOW_STATUS_SUCCESS);
        return t;
    }
    // The sum of a master's field sizes, as its record size must be.
    static uint32_t sum_of_sizes(const flow_def_master_st *m)
    {
        uint32_t sum = 0;
        for (const flow_def_field_st *f = flow_def_field_list_walk(m->field_list, nullptr, 0); f != nullptr;
             f = flow_def_field_list_walk(m->field_list, f, 0))
            sum += f->size;
        return sum;
    }
};

// ---- Definitions ------------------------------------------------------------------

TEST_F(Defs, OneDefinitionPerMasterAndTemplateSharedByUseCount)
{
    const uint32_t objects = heap_objects();
    flow_def_master_st *m = master("five tuple", {FLOW_FIELD_IPV4_SRC_ADDR}, {FLOW_FIELD_CNT_BYTES_LONG});
    flow_def_template_st *t = templ("cache");
    flow_def_st *a = nullptr, *b = nullptr, *found = nullptr;
    ASSERT_EQ(flow_def_create(&a, m, t), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_create(&b, m, t), FLOW_STATUS_SUCCESS);
    // The pair of master and template identifies a definition, so the second create hands out the
    // first one and only raises its use count.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->users, 2u);
    EXPECT_EQ(t->users, 1u) << "the template counts definitions, not uses";
    EXPECT_EQ(flow_def_get_master(a), m);
    EXPECT_EQ(flow_def_get_template(a), t);
    EXPECT_EQ(flow_def_lookup(&found, m, t), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(found, a);

    // flow_def_delete sets the caller's holder to null, so a second pointer is needed to look at
    // the count. It may be used only until the last delete below.
    flow_def_st *keep = a;
    EXPECT_EQ(flow_def_delete(&a), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(keep->users, 1u) << "the first delete leaves it in place";
    EXPECT_EQ(flow_def_lookup(&found, m, t), FLOW_STATUS_SUCCESS);
    // The last use ends the definition: its template's count falls to 0, which permits the
    // template's deletion below, and a lookup now fails and clears its result.
    EXPECT_EQ(flow_def_delete(&b), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(t->users, 0u);
    EXPECT_EQ(flow_def_lookup(&found, m, t), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(flow_def_delete(&b), FLOW_STATUS_INVALID_ARGS) << "an empty holder";

    EXPECT_EQ(flow_def_template_delete(&t), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_master_delete(&m), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(heap_objects(), objects);
}

TEST_F(Defs, MasterFieldsThenTheInternalFieldsTheMasterLacks)
{
    flow_def_master_st *m =
        master("m", {FLOW_FIELD_IPV4_SRC_ADDR, FLOW_FIELD_INTF_INPUT_NF}, {FLOW_FIELD_CNT_BYTES_LONG});
    flow_def_template_st *t =
        templ("t", {FLOW_FIELD_INTF_INPUT_SNMP_INDEX, FLOW_FIELD_INTF_INPUT_NF, FLOW_FIELD_MISC_RESERVED});
    flow_def_st *d = nullptr;
    ASSERT_EQ(flow_def_create(&d, m, t), FLOW_STATUS_SUCCESS);
    // Master fields first, in their order, then the template's internal fields.
    // FLOW_FIELD_INTF_INPUT_NF is in both and keeps the master's type, so it counts among the keys
    // and not among the internal fields.
    EXPECT_EQ(fields_of(d->field_list),
              (std::vector<field_at>{{FLOW_FIELD_IPV4_SRC_ADDR, K},
                                     {FLOW_FIELD_INTF_INPUT_NF, K},
                                     {FLOW_FIELD_CNT_BYTES_LONG, N},
                                     {FLOW_FIELD_INTF_INPUT_SNMP_INDEX, I},
                                     {FLOW_FIELD_MISC_RESERVED, I}}))
        << "131 once, as the master's key";
    EXPECT_EQ(d->alts, nullptr) << "no alternate groups";
    EXPECT_NE(d->field_list, m->field_list);
    // Keys 4 + 2 = 6, the one non-key 8, internal fields 4 + 4 = 8, the second 4 being the
    // reserved field's param.
    EXPECT_EQ(std::vector<uint32_t>({d->num_key_fields, d->num_non_key_fields, d->num_internal_fields, d->key_size,
                                     d->non_key_size, d->internal_size}),
              std::vector<uint32_t>({2, 1, 2, 6, 8, 8}));
    for (const flow_def_field_st *f = flow_def_field_list_walk(d->field_list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(d->field_list, f, 0))
        EXPECT_LE(f->offset + f->size, d->record_size) << f->field;
    EXPECT_EQ(flow_def_delete(&d), FLOW_STATUS_SUCCESS);
    flow_def_template_delete(&t);
    flow_def_master_delete(&m);
}

TEST_F(Defs, RecordSizeAndFieldQueries)
{
    test_def d{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4},
               {FLOW_FIELD_CNT_BYTES_LONG, 8, 8, N},
               {FLOW_FIELD_INTF_INPUT_NF, 4, 2, I}};
    d.get()->users = 0;   // not in use yet, as while a layout runs
    // The record must at least hold the sum of its fields, 14 bytes; a size equal to the sum is
    // accepted.
    EXPECT_EQ(flow_def_set_record_size(d, 13), FLOW_STATUS_INVALID_ARGS) << "one byte below 4 + 8 + 2";
    EXPECT_EQ(flow_def_set_record_size(d, 14), FLOW_STATUS_SUCCESS);
    d.get()->users = 1;
    EXPECT_EQ(flow_def_set_record_size(d, 16), FLOW_STATUS_IN_USE);
    // Use is checked before the size, or 1 would give FLOW_STATUS_INVALID_ARGS as 13 did. Neither
    // refused call changes the 14 read back below.
    EXPECT_EQ(flow_def_set_record_size(d, 1), FLOW_STATUS_IN_USE) << "whatever the size";
    EXPECT_EQ(flow_def_set_record_size(nullptr, 16), FLOW_STATUS_INVALID_ARGS);
    uint32_t v = 0;
    EXPECT_EQ(flow_def_get_record_size(d, &v), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(v, 14u);

    // Ids 0 and 177 lie outside the valid range. The calls with a status tell such an id
    // (FLOW_STATUS_INVALID_ARGS) from a valid one that the definition lacks
    // (FLOW_STATUS_NOT_FOUND).
    EXPECT_EQ(flow_def_get_field(d, 0), nullptr);
    EXPECT_EQ(flow_def_get_field(d, 177), nullptr);
    EXPECT_EQ(flow_def_get_field(d, FLOW_FIELD_CNT_BYTES_LONG)->offset, 8u);
    EXPECT_EQ(flow_def_get_field_offset(d, 177, &v), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_get_field_offset(d, FLOW_FIELD_IPV4_DST_ADDR, &v), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(flow_def_get_field_offset(nullptr, FLOW_FIELD_IPV4_SRC_ADDR, &v), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_get_field_size(d, FLOW_FIELD_INTF_INPUT_NF, &v), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(flow_def_get_field_param(d, FLOW_FIELD_INTF_INPUT_NF, nullptr), FLOW_STATUS_INVALID_ARGS);

    // A value that is neither null nor a usable pointer: it must be overwritten with null even
    // when the id is refused, and nothing may read through it.
    flow_def_field_st *f = reinterpret_cast<flow_def_field_st *>(1);
    EXPECT_EQ(flow_def_find_field(&f, d, 0), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(flow_def_find_field(&f, d, FLOW_FIELD_IPV4_DST_ADDR), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(flow_def_find_field(nullptr, d, FLOW_FIELD_IPV4_SRC_ADDR), FLOW_STATUS_INVALID_ARGS);
    // Only the exact start of a field matches. Bytes 4 and 5 belong to this field, yet 5 finds
    // nothing.
    EXPECT_EQ(flow_def_get_field_from_offset(d, 4)->field, (uint32_t)FLOW_FIELD_INTF_INPUT_NF);
    EXPECT_EQ(flow_def_get_field_from_offset(d, 5), nullptr);

    EXPECT_EQ(flow_def_get_num_of_non_key_fields(d, &v), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(flow_def_get_key_size(d, nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_get_platform_space(d), &d.get()->platform_space);
    EXPECT_EQ(flow_def_get_platform_space(nullptr), nullptr);
    EXPECT_EQ(flow_def_lock(nullptr), FLOW_STATUS_INVALID_ARGS);
}

TEST_F(Defs, CreateRefusesAndLeavesNothingBehind)
{
    flow_def_master_st *m = master("m", {FLOW_FIELD_IPV4_SRC_ADDR}, {FLOW_FIELD_CNT_PKTS});
    flow_def_template_st *t = templ("t", {FLOW_FIELD_INTF_INPUT_NF});
    flow_def_st *d = nullptr;
    EXPECT_EQ(flow_def_create(nullptr, m, t), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_create(&d, nullptr, t), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_create(&d, m, nullptr), FLOW_STATUS_INVALID_ARGS);
    // Not a real object. Create has to refuse a holder that isn't empty, since storing its result
    // would lose what the holder points to, and it must do so without following the pointer.
    flow_def_st *full = reinterpret_cast<flow_def_st *>(8);
    EXPECT_EQ(flow_def_create(&full, m, t), FLOW_STATUS_INVALID_ARGS) << "a full holder";

    const uint32_t objects = heap_objects();
    // A layout that fails: its status, and the template untouched.
    ASSERT_EQ(flow_def_template_set_format_function(t, [](flow_def_st *) { return FLOW_STATUS_OVERFLOW; }),
              FLOW_STATUS_SUCCESS);
    // The layout's own status comes back to the caller. By then the definition exists, as the
    // layout takes it as its argument, so it has to be freed again and the template's count must
    // stay 0.
    EXPECT_EQ(flow_def_create(&d, m, t), FLOW_STATUS_OVERFLOW);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(t->users, 0u);
    EXPECT_EQ(heap_objects(), objects);
    // Null puts the default layout back, so the next failure can't come from the layout set above.
    ASSERT_EQ(flow_def_template_set_format_function(t, nullptr), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(t->format_function, flow_def_default_formatter);

    // An alternate whose source is empty puts in a field of no type.
    flow_def_alternate_group_st *g = nullptr;
    flow_def_alternate_st *alt = nullptr;
    ASSERT_EQ(flow_def_alternate_group_create(&g, "no source"), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_alternate_create(&alt), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_alternate_add_dest_field(alt, FLOW_FIELD_CNT_FLOWS), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_alternate_group_add(g, alt), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_template_add_alts(t, g), FLOW_STATUS_SUCCESS);
    // Counted again because the template now holds alternates as well, which a failed create must
    // leave alone.
    const uint32_t with_alts = heap_objects();
    EXPECT_EQ(flow_def_create(&d, m, t), FLOW_STATUS_FAILURE);
    EXPECT_EQ(heap_objects(), with_alts);
    ASSERT_EQ(flow_def_template_remove_alts(t, g), FLOW_STATUS_SUCCESS);
    flow_def_alternate_group_delete(&g);

    // Memory running out at every step on the way (an alternate that
    // applies included) ends the creation cleanly until it suffices.
    ASSERT_EQ(flow_def_alternate_group_create(&g, nullptr), FLOW_STATUS_SUCCESS);
    alt = nullptr;
    ASSERT_EQ(flow_def_alternate_create(&alt), FLOW_STATUS_SUCCESS);
    // This alternate replaces the master's FLOW_FIELD_CNT_PKTS by two fields,
    // FLOW_FIELD_CNT_PKTS_LONG and FLOW_FIELD_CNT_FLOWS.
    flow_def_alternate_add_src_field(alt, FLOW_FIELD_CNT_PKTS);
    flow_def_alternate_add_dest_field(alt, FLOW_FIELD_CNT_PKTS_LONG);
    flow_def_alternate_add_dest_field(alt, FLOW_FIELD_CNT_FLOWS);
    ASSERT_EQ(flow_def_alternate_group_add(g, alt), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_template_add_propagated_alts(t, g), FLOW_STATUS_SUCCESS);
    // The template doesn't need the caller's group any more: the alternate still takes effect in
    // the definition checked below.
    flow_def_alternate_group_delete(&g);
    const uint32_t ready = heap_objects();
    uint32_t budget = 0;
    flow_status st;
    do {
        SCOPED_TRACE(budget);
        heap_budget(budget);
        st = flow_def_create(&d, m, t);
        heap_budget(0);
        if (st != FLOW_STATUS_SUCCESS) {
            EXPECT_EQ(st, FLOW_STATUS_MEM_ALLOC_FAILURE);
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(t->users, 0u);
            EXPECT_EQ(heap_objects(), ready);
        }
        budget += 8;
    } while (st != FLOW_STATUS_SUCCESS && budget < 8192);
    ASSERT_EQ(st, FLOW_STATUS_SUCCESS);
    // The source field is gone from the definition. Its two replacements stand at the end, after
    // the internal field, and have the type of the field they replace, non-key.
    EXPECT_EQ(fields_of(d->field_list), (std::vector<field_at>{{FLOW_FIELD_IPV4_SRC_ADDR, K},
                                                               {FLOW_FIELD_INTF_INPUT_NF, I},
                                                               {FLOW_FIELD_CNT_PKTS_LONG, N},
                                                               {FLOW_FIELD_CNT_FLOWS, N}}));
    EXPECT_EQ(d->alts, t->propagated_alts) << "the propagated group is recorded";
    EXPECT_EQ(flow_def_delete(&d), FLOW_STATUS_SUCCESS);

    // A master left without fields by a failed replacement.
    flow_def_field_list_st *bad = nullptr;
    flow_def_field_st *f = nullptr;
    ASSERT_EQ(flow_def_field_list_create(&bad), FLOW_STATUS_SUCCESS);
    // One id as a key and again as a non-key. The list itself takes both; it is the master that
    // refuses the pair.
    for (uint32_t type : {K, N}) {
        f = nullptr;
        flow_def_field_create(&f);
        f->field = FLOW_FIELD_IPV4_SRC_ADDR;
        f->type = type;
        flow_def_field_list_add(bad, f, FLOW_DEF_FIELD_LIST_APPEND);
    }
    // The key goes in first, then the non-key with the same id is refused. The old fields have
    // been dropped by then and don't come back, so the master is left with a null list, and both
    // create and add_key turn it down.
    EXPECT_EQ(flow_def_master_update_fields(m, bad), FLOW_STATUS_ALREADY_EXISTS);
    EXPECT_EQ(m->field_list, nullptr);
    EXPECT_EQ(flow_def_create(&d, m, t), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_master_add_key(m, FLOW_FIELD_IPV4_SRC_ADDR, 0), FLOW_STATUS_INVALID_ARGS);
    // The replacement list remains the caller's to delete, after a failure as after a success.
    flow_def_field_list_delete(&bad);

    flow_def_template_delete(&t);
    flow_def_master_delete(&m);
}

// ---- Masters ------------------------------------------------------------------------

TEST_F(Defs, MastersByClientAndName)
{
    flow_def_master_st *a = nullptr, *b = nullptr, *c = nullptr, *found = nullptr;
    ASSERT_EQ(flow_def_master_create(&a, "Flow-Exp-Options", "options Scope-Master"), FLOW_STATUS_SUCCESS);
    // Client and name together identify a master: the same pair is refused, the same name under
    // another client is not.
    EXPECT_EQ(flow_def_master_create(&b, "Flow-Exp-Options", "options Scope-Master"), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(flow_def_master_create(&b, "another client", "options Scope-Master"), FLOW_STATUS_SUCCESS);
    EXPECT_NE(b->id, a->id);
    EXPECT_STREQ(flow_def_master_get_desc(b), "User defined");
    EXPECT_EQ(flow_def_master_create(&c, "client", "a/b"), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_master_create(&c, "client", std::string(41, 'x').c_str()), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_master_create(nullptr, "client", "x"), FLOW_STATUS_INVALID_ARGS);

    EXPECT_EQ(flow_def_master_lookup(&found, "another client", "options Scope-Master"), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(found, b);
    EXPECT_EQ(flow_def_master_lookup(&found, "nobody", "options Scope-Master"), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    // Set to a real master first, so the null afterwards shows that a refused lookup clears its
    // result too.
    found = a;
    EXPECT_EQ(flow_def_master_lookup(&found, "", "options Scope-Master"), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(flow_def_master_lookup_id(a->id), a);
    EXPECT_EQ(flow_def_master_lookup_id(0), nullptr);
    // The walk passes over other clients' masters: a was created first, yet b is the first result.
    EXPECT_EQ(flow_def_master_list_walk(nullptr, "another client"), b);
    EXPECT_EQ(flow_def_master_list_walk(b, "another client"), nullptr);

    EXPECT_EQ(flow_def_master_set_desc(a, std::string(81, 'd').c_str()), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_master_set_desc(a, std::string(80, 'd').c_str()), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(std::string(flow_def_master_get_desc(a)), std::string(80, 'd'));
    EXPECT_EQ(flow_def_master_set_properties(a, 0), FLOW_STATUS_INVALID_ARGS);
    // Properties are bits: 0x5 less 0x1 leaves 0x4. An argument of 0 names no bit and is refused.
    flow_def_master_set_properties(a, 0x5);
    flow_def_master_remove_properties(a, 0x1);
    EXPECT_EQ(flow_def_master_get_properties(a), 0x4u);
    EXPECT_EQ(flow_def_master_set_config(a, 0), FLOW_STATUS_INVALID_ARGS);

    EXPECT_EQ(flow_def_master_delete(&a), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_master_delete(&b), FLOW_STATUS_SUCCESS);
}

TEST_F(Defs, MasterIdsGoOnAndWrapToTheFirstFreeOne)
{
    // The counter is global to the library and other tests move it on, so it has to be reset for
    // the ids to be 1, 2 and 3.
    flow_def_master_current_id = 0;
    flow_def_master_st *m[5] = {};
    const char *names[] = {"one", "two", "three", "four", "five"};
    for (int i = 0; i < 3; i++) ASSERT_EQ(flow_def_master_create(&m[i], "c", names[i]), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>({m[0]->id, m[1]->id, m[2]->id}), std::vector<uint32_t>({1, 2, 3}));
    // Frees id 2, but the next master gets 4: ids aren't reused until the counter has run over the
    // top.
    ASSERT_EQ(flow_def_master_delete(&m[1]), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_master_create(&m[1], "c", "two"), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(m[1]->id, 4u) << "the counter goes on";

    // Masters hold 1, 3 and 4; past the top the search restarts at 1.
    flow_def_master_current_id = 4294967294u;
    ASSERT_EQ(flow_def_master_create(&m[3], "c", "four"), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(m[3]->id, 4294967295u);
    // The counter is at its maximum. 0 is no valid id and 1 is still taken, so the search ends at
    // 2, free since the second master was created anew as 4.
    ASSERT_EQ(flow_def_master_create(&m[4], "c", "five"), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(m[4]->id, 2u);
    for (auto *&x : m) EXPECT_EQ(flow_def_master_delete(&x), FLOW_STATUS_SUCCESS);
}

TEST_F(Defs, MasterFieldRules)
{
    flow_def_master_st *m = master("m", {FLOW_FIELD_IPV4_SRC_ADDR}, {FLOW_FIELD_CNT_BYTES});
    // The byte counters 157 and 158 are variants of one field: the long one takes the short one's
    // place, and the short id then removes it. After that nothing is left to remove and the result
    // is FLOW_STATUS_NOT_FOUND.
    EXPECT_EQ(flow_def_master_add_non_key(m, FLOW_FIELD_CNT_BYTES_LONG, 0), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(fields_of(m->field_list),
              (std::vector<field_at>{{FLOW_FIELD_IPV4_SRC_ADDR, K}, {FLOW_FIELD_CNT_BYTES_LONG, N}}))
        << "158 replaces 157";
    EXPECT_EQ(flow_def_master_remove_non_key(m, FLOW_FIELD_CNT_BYTES), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(fields_of(m->field_list), (std::vector<field_at>{{FLOW_FIELD_IPV4_SRC_ADDR, K}}))
        << "removing 157 removes 158";
    EXPECT_EQ(flow_def_master_remove_non_key(m, FLOW_FIELD_CNT_BYTES), FLOW_STATUS_NOT_FOUND);

    // A key wins over a non-key: adding a key's id as a non-key fails, but adding a non-key's id
    // as a key changes its type. Param 3 has no effect on the port's 2 bytes.
    EXPECT_EQ(flow_def_master_add_non_key(m, FLOW_FIELD_IPV4_SRC_ADDR, 0), FLOW_STATUS_ALREADY_EXISTS);
    EXPECT_EQ(flow_def_master_add_non_key(m, FLOW_FIELD_TRNS_SRC_PORT, 0), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_master_add_key(m, FLOW_FIELD_TRNS_SRC_PORT, 3), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(fields_of(m->field_list),
              (std::vector<field_at>{{FLOW_FIELD_IPV4_SRC_ADDR, K}, {FLOW_FIELD_TRNS_SRC_PORT, K}}))
        << "a non-key field turned into a key";
    // The reserved field is the exception to the rule of one field per id, and its param is its
    // size, so the record is 4 + 2 + 4 + 2 = 12 bytes.
    EXPECT_EQ(flow_def_master_add_non_key(m, FLOW_FIELD_MISC_RESERVED, 4), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_master_add_non_key(m, FLOW_FIELD_MISC_RESERVED, 2), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_field_list_get_size(m->field_list), 4u) << "field 1 twice";
    EXPECT_EQ(m->record_size, 4u + 2 + 4 + 2);
    EXPECT_EQ(m->record_size, sum_of_sizes(m)) << "a field added again is counted once";
    EXPECT_EQ(flow_def_master_remove_key(m, FLOW_FIELD_TRNS_SRC_PORT), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_master_remove_key(m, FLOW_FIELD_CNT_FLOWS), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(m->record_size, sum_of_sizes(m));
    EXPECT_EQ(flow_def_master_add_key(m, 177, 0), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_master_add_non_key(m, 0, 0), FLOW_STATUS_INVALID_ARGS);

    // The count can't go below 0, so an extra unlock doesn't wrap it to a huge value and leave the
    // master locked.
    EXPECT_EQ(flow_def_master_unlock(m), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(m->refcount, 0u) << "unlock at 0 stays 0";
    // Until the unlock the master is frozen: adding, removing, replacing and deleting are refused
    // with FLOW_STATUS_IN_USE.
    EXPECT_EQ(flow_def_master_lock(m), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_master_add_key(m, FLOW_FIELD_IPV4_DST_ADDR, 0), FLOW_STATUS_IN_USE);
    EXPECT_EQ(flow_def_master_add_non_key(m, FLOW_FIELD_CNT_FLOWS, 0), FLOW_STATUS_IN_USE);
    EXPECT_EQ(flow_def_master_remove_key(m, FLOW_FIELD_IPV4_SRC_ADDR), FLOW_STATUS_IN_USE);
    // Replacing drops the old list, so the master's own list can't be the source. That is checked
    // before the lock, hence not FLOW_STATUS_IN_USE.
    EXPECT_EQ(flow_def_master_update_fields(m, m->field_list), FLOW_STATUS_INVALID_ARGS) << "its own list";
    flow_def_field_list_st *repl = nullptr;
    ASSERT_EQ(flow_def_field_list_create(&repl), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_master_update_fields(m, repl), FLOW_STATUS_IN_USE);
    EXPECT_EQ(flow_def_field_list_get_size(m->field_list), 3u) << "nothing changed while locked";
    EXPECT_EQ(flow_def_master_delete(&m), FLOW_STATUS_IN_USE);
    EXPECT_EQ(flow_def_master_unlock(m), FLOW_STATUS_SUCCESS);

    // A replacement takes the keys and non-keys in order and skips the rest.
    const std::pair<uint32_t, uint32_t> replacement[] = {
        {FLOW_FIELD_IPV4_DST_ADDR, K}, {FLOW_FIELD_INTF_INPUT_NF, I}, {FLOW_FIELD_CNT_PKTS_LONG, N}};
    for (auto [id, type] : replacement) {
        flow_def_field_st *f = nullptr;
        flow_def_field_create(&f);
        f->field = id;
        f->type = type;
        flow_def_field_list_add(repl, f, FLOW_DEF_FIELD_LIST_APPEND);
    }
    EXPECT_EQ(flow_def_master_update_fields(m, repl), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(fields_of(m->field_list),
              (std::vector<field_at>{{FLOW_FIELD_IPV4_DST_ADDR, K}, {FLOW_FIELD_CNT_PKTS_LONG, N}}));
    EXPECT_EQ(m->record_size, 12u);
    flow_def_field_list_delete(&repl);
    EXPECT_EQ(flow_def_master_delete(&m), FLOW_STATUS_SUCCESS);
}

TEST_F(Defs, ADeletedMasterLivesUntilItsLastDefinition)
{
    const uint32_t objects = heap_objects();
    flow_def_master_st *m = master("m", {FLOW_FIELD_IPV4_SRC_ADDR}, {});
    flow_def_template_st *t1 = templ("one"), *t2 = templ(nullptr);
    flow_def_st *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(flow_def_create(&d1, m, t1), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_create(&d2, m, t2), FLOW_STATUS_SUCCESS);
    EXPECT_NE(d1, d2);
    const uint32_t id = m->id;
    // Delete empties the holder it is given, so a copy is passed and m stays usable. That is valid
    // only while a definition keeps the master in memory.
    flow_def_master_st *held = m, *found = nullptr;
    // Unlike a lock, definitions don't stop the deletion. The master is taken out of the lookups
    // and marked deleted, and its memory waits for the last definition.
    EXPECT_EQ(flow_def_master_delete(&held), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(flow_def_master_lookup(&found, "test client", "m"), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(flow_def_master_lookup_id(id), nullptr);
    EXPECT_EQ(m->deleted, 1u);

    flow_def_debug_enable(FLOW_DEF_DEBUG_DETAILED);
    // The messages show the moment at which the memory goes: nothing with d1, "Destroyed" with d2.
    // After that m must not be used.
    flow_def_master_debug_enable(m, FLOW_DEF_DEBUG_DETAILED);
    testing::internal::CaptureStdout();
    EXPECT_EQ(flow_def_delete(&d1), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "one definition left";
    testing::internal::CaptureStdout();
    EXPECT_EQ(flow_def_delete(&d2), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nFlow record: Master(m) Destroyed");
    flow_def_template_delete(&t1);
    flow_def_template_delete(&t2);
    EXPECT_EQ(heap_objects(), objects);
}

TEST_F(Defs, ADeletedMasterLockedThroughItsDefinitionGoesWithTheLock)
{
    const uint32_t objects = heap_objects();
    flow_def_master_st *m = master("m", {FLOW_FIELD_IPV4_SRC_ADDR}, {});
    flow_def_template_st *t = templ("t");
    flow_def_st *d = nullptr;
    ASSERT_EQ(flow_def_create(&d, m, t), FLOW_STATUS_SUCCESS);
    flow_def_master_st *held = m;
    ASSERT_EQ(flow_def_master_delete(&held), FLOW_STATUS_SUCCESS);
    // The name and id no longer find the master, but its definition does, and a master marked
    // deleted can still be locked.
    ASSERT_EQ(flow_def_master_lock(flow_def_get_master(d)), FLOW_STATUS_SUCCESS);
    // The last definition is gone, yet the lock holds the master, which is why reading m->refcount
    // next is valid.
    EXPECT_EQ(flow_def_delete(&d), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(m->refcount, 1u) << "still held by its lock";
    flow_def_master_debug_enable(m, FLOW_DEF_DEBUG_DETAILED);
    testing::internal::CaptureStdout();
    // Unlocking does the pending destruction: the count is reported first, then the end of the
    // master. m is dangling from here on.
    EXPECT_EQ(flow_def_master_unlock(m), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nFlow record: Master(m) Unlocked: refcount 1 -> 0\nFlow record: Master(m) Destroyed");
    flow_def_template_delete(&t);
    EXPECT_EQ(heap_objects(), objects);
}

// ---- Templates ----------------------------------------------------------------------

TEST_F(Defs, TemplatesFrozenWhileInUse)
{
    flow_def_template_st *t = templ("display"), *other = nullptr, *found = nullptr;
    EXPECT_EQ(flow_def_template_create(&other, "display"), FLOW_STATUS_IN_USE) << "the name exists";
    EXPECT_EQ(flow_def_template_create(&other, "no:colon"), FLOW_STATUS_INVALID_ARGS);
    // Null means a template without a name. The rule that a name may exist once doesn't apply to
    // such templates, so a second one follows.
    EXPECT_EQ(flow_def_template_create(&other, nullptr), FLOW_STATUS_SUCCESS);
    flow_def_template_st *unnamed2 = nullptr;
    EXPECT_EQ(flow_def_template_create(&unnamed2, nullptr), FLOW_STATUS_SUCCESS) << "any number of unnamed ones";
    EXPECT_EQ(flow_def_template_lookup(&found, "display"), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(found, t);
    EXPECT_EQ(flow_def_template_lookup(&found, ""), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_template_lookup(&found, "cache"), FLOW_STATUS_NOT_FOUND);

    EXPECT_EQ(flow_def_template_add_internal(t, FLOW_FIELD_INTF_INPUT_NF, 0), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_template_add_internal(t, FLOW_FIELD_INTF_INPUT_NF, 0), FLOW_STATUS_ALREADY_EXISTS);
    EXPECT_EQ(flow_def_template_add_internal(t, FLOW_FIELD_MISC_RESERVED, 2), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_template_add_internal(t, FLOW_FIELD_MISC_RESERVED, 2), FLOW_STATUS_SUCCESS) << "1 repeats";
    EXPECT_EQ(flow_def_template_remove_internal(t, FLOW_FIELD_CNT_FLOWS), FLOW_STATUS_NOT_FOUND);
    flow_def_alternate_group_st *g = nullptr, *mine = nullptr;
    ASSERT_EQ(flow_def_alternate_group_create(&g, nullptr), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_template_remove_alts(t, g), FLOW_STATUS_INVALID_ARGS) << "never had alternates";
    EXPECT_EQ(flow_def_template_get_alts(t, &mine), FLOW_STATUS_NOT_FOUND);
    EXPECT_EQ(flow_def_template_add_alts(t, g), FLOW_STATUS_SUCCESS);
    // The template answers with a group of its own, which has a fixed name; g, which was added to
    // it, has none.
    EXPECT_EQ(flow_def_template_get_alts(t, &mine), FLOW_STATUS_SUCCESS);
    EXPECT_STREQ(mine->name, "Template alts");

    flow_def_master_st *m = master("m", {FLOW_FIELD_IPV4_SRC_ADDR}, {});
    flow_def_st *d = nullptr;
    // Creating a definition freezes the template until that definition is deleted, because the
    // definition was laid out from these fields, alternates and layout function.
    ASSERT_EQ(flow_def_create(&d, m, t), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_template_add_internal(t, FLOW_FIELD_CNT_FLOWS, 0), FLOW_STATUS_IN_USE);
    EXPECT_EQ(flow_def_template_remove_internal(t, FLOW_FIELD_INTF_INPUT_NF), FLOW_STATUS_IN_USE);
    EXPECT_EQ(flow_def_template_add_alts(t, g), FLOW_STATUS_IN_USE);
    EXPECT_EQ(flow_def_template_remove_propagated_alts(t, g), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_template_set_format_function(t, flow_def_packed_formatter), FLOW_STATUS_IN_USE);
    flow_def_template_st *held = t;
    // The failed delete must not empty the holder, or the caller would lose a template that still
    // exists.
    EXPECT_EQ(flow_def_template_delete(&held), FLOW_STATUS_IN_USE);
    EXPECT_EQ(held, t);
    EXPECT_EQ(flow_def_delete(&d), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_def_template_add_internal(t, FLOW_FIELD_CNT_FLOWS, 0), FLOW_STATUS_SUCCESS) << "free again";

    flow_def_alternate_group_delete(&g);
    flow_def_master_delete(&m);
    EXPECT_EQ(flow_def_template_delete(&t), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(flow_def_template_delete(&t), FLOW_STATUS_INVALID_ARGS);
    flow_def_template_delete(&other);
    flow_def_template_delete(&unnamed2);
}

// ---- Debug selection and messages ---------------------------------------------------------

TEST_F(Defs, DebugShow)
{
    flow_def_master_st *m = master("quiet", {}, {}), *n = master("loud", {}, {});
    testing::internal::CaptureStdout();
    flow_def_debug_show();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "all off";

    ASSERT_EQ(flow_def_debug_enable(FLOW_DEF_DEBUG_STANDARD), FLOW_STATUS_SUCCESS);
    testing::internal::CaptureStdout();
    // The global change has set the bit in both masters too. A master is listed only where it
    // differs from the global selection, so neither shows up.
    flow_def_debug_show();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nFlow Record:\n  Flow Record standard debugging is on");

    // Now both differ: quiet lacks the standard bit that is on globally, loud has a detailed bit
    // that is off globally. Loud's standard bit agrees and isn't mentioned.
    ASSERT_EQ(flow_def_master_debug_disable(m, FLOW_DEF_DEBUG_STANDARD), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_master_debug_enable(n, FLOW_DEF_DEBUG_DETAILED), FLOW_STATUS_SUCCESS);
    testing::internal::CaptureStdout();
    flow_def_debug_show();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nFlow Record:\n  Flow Record standard debugging is on"
              "\n  Flow Record quiet:\n    Flow Record standard debugging is off"
              "\n  Flow Record loud:\n    Flow Record detailed debugging is on");

    // Global changes bring every master to the global bit of that level.
    ASSERT_EQ(flow_def_debug_disable(FLOW_DEF_DEBUG_STANDARD), FLOW_STATUS_SUCCESS);
    // These calls overwrite the standard bit in both masters, so quiet no longer differs and drops
    // out of the list. Only the given level is touched, and loud keeps its detailed bit.
    ASSERT_EQ(flow_def_debug_enable(FLOW_DEF_DEBUG_STANDARD), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_debug_disable(FLOW_DEF_DEBUG_STANDARD), FLOW_STATUS_SUCCESS);
    testing::internal::CaptureStdout();
    flow_def_debug_show();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nFlow Record:\n  Flow Record loud:\n    Flow Record detailed debugging is on");

    EXPECT_EQ(flow_def_debug_enable(3), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_master_debug_disable(nullptr, 0), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_master_debug_enable(m, 3), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_def_debug_is_valid(2), 1u);
    EXPECT_EQ(flow_def_debug_is_valid(3), 0u);
    flow_def_master_delete(&m);
    flow_def_master_delete(&n);
}

TEST_F(Defs, MessagesFollowTheGlobalAndTheMastersMasks)
{
    // One run of the same sequence of calls with a given selection, and the exact messages it must
    // print.
    struct Step {
        const char *name;
        std::vector<uint32_t> global_levels;
        std::vector<uint32_t> master_levels;   // the master created under the global ones, then these enabled
        const char *expect;
    };
    // Failures appear from the standard level on, the successful add from the error level on, and
    // creation, locks and deletion at the detailed level. With the master's mask alone, the
    // refused second create stays silent: it has no master whose mask could apply, and the global
    // selection is off.
    const Step steps[] = {
        {"all off", {}, {}, ""},
        {"standard: failures only", {FLOW_DEF_DEBUG_STANDARD}, {},
         "\nFlow record: Master failed to create - Name problem"
         "\nFlow record: Master failed to add non-key field - Field already present"},
        {"error: successes too", {FLOW_DEF_DEBUG_ERROR}, {},
         "\nFlow record: Master failed to create - Name problem"
         "\nFlow record: Master failed to add non-key field - Field already present"
         "\nFlow record: Master succeeded to add non-key field"},
        {"the master's detail alone", {}, {FLOW_DEF_DEBUG_DETAILED},
         "\nFlow record: Master failed to add non-key field - Field already present"
         "\nFlow record: Master succeeded to add non-key field"
         "\nFlow record: Master(m) Locked: refcount 0 -> 1"
         "\nFlow record: Master(m) Unlocked: refcount 1 -> 0"
         "\nFlow record: Master(m) Deleted"
         "\nFlow record: Master(m) Destroyed"},
        {"detailed from the start", {FLOW_DEF_DEBUG_DETAILED}, {},
         "\nFlow record: Master(m) Created"
         "\nFlow record: Master failed to create - Name problem"
         "\nFlow record: Master failed to add non-key field - Field already present"
         "\nFlow record: Master succeeded to add non-key field"
         "\nFlow record: Master(m) Locked: refcount 0 -> 1"
         "\nFlow record: Master(m) Unlocked: refcount 1 -> 0"
         "\nFlow record: Master(m) Deleted"
         "\nFlow record: Master(m) Destroyed"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // Enabled before the master is created, or "Created" could not appear. Levels for the
        // master itself can only be set afterwards, so the row that uses them lacks that message.
        for (uint32_t l : s.global_levels) flow_def_debug_enable(l);
        testing::internal::CaptureStdout();
        flow_def_master_st *m = nullptr, *again = nullptr;
        ASSERT_EQ(flow_def_master_create(&m, "c", "m"), FLOW_STATUS_SUCCESS);
        for (uint32_t l : s.master_levels) flow_def_master_debug_enable(m, l);
        // These four calls bring out one failed create, a key added without a message, a failed
        // add of the same id, and a successful add.
        flow_def_master_create(&again, "c", "m");
        flow_def_master_add_key(m, FLOW_FIELD_IPV4_SRC_ADDR, 0);
        flow_def_master_add_non_key(m, FLOW_FIELD_IPV4_SRC_ADDR, 0);
        flow_def_master_add_non_key(m, FLOW_FIELD_CNT_FLOWS, 0);
        flow_def_master_lock(m);
        flow_def_master_unlock(m);
        // No definition or lock holds the master, so it is deleted and destroyed in one call, and
        // both messages come.
        flow_def_master_delete(&m);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.expect);
        // Clears every level, so the next step starts with nothing enabled.
        for (uint32_t l = 0; l <= FLOW_DEF_DEBUG_DETAILED; l++) flow_def_debug_disable(l);
    }
}

}  // namespace
