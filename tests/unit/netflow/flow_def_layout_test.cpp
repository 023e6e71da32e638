// The record layouts: definitions built from a master and a template whose
// layout function places them, one case per line.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "flow_def_master.h"
#include "flow_field_table.h"
#include "netflow_env.h"

namespace {

using netflow_test::FlowDefs;
using netflow_test::test_def;

// Fields by size, and one variable-size field whose param gives 8 bytes.
constexpr uint32_t KEY4 = FLOW_FIELD_IPV4_SRC_ADDR, KEY2 = FLOW_FIELD_TRNS_SRC_PORT, KEY1 = FLOW_FIELD_IP_PROT,
                   KEY8 = FLOW_FIELD_MISC_HARDWARE_FIELD, NK8 = FLOW_FIELD_CNT_BYTES_LONG, NK4 = FLOW_FIELD_CNT_PKTS,
                   NK2 = FLOW_FIELD_TRNS_DST_PORT, INT2 = FLOW_FIELD_INTF_INPUT_NF, INT4 = FLOW_FIELD_INTF_INPUT_SNMP_INDEX,
                   RESERVED = FLOW_FIELD_MISC_RESERVED;

// One row of the table below: the layout to run, the field ids for the master and the template,
// and the offsets and record size that must result. The offsets are keyed by id, so a row can't
// hold the same id twice; a repeated field needs a test that keeps list order.
struct Case {
    const char *name;
    flow_def_format_func_t layout;
    std::vector<uint32_t> keys, non_keys, internal;   // internal fields get param 4
    std::map<uint32_t, uint32_t> offsets;             // id -> offset
    uint32_t record_size;
};

class Layouts : public FlowDefs {};

TEST_F(Layouts, Cases)
{
    const auto dflt = flow_def_default_formatter, packed = flow_def_packed_formatter,
               in_order = flow_def_in_order_formatter;
    // With a 4-byte key and an 8-byte non-key, the default layout puts the non-key at 8 and leaves
    // bytes 4 to 7 free. A 2-byte internal field goes into that gap and the record stays at 16;
    // the 4-byte one goes to 16 and the record grows to 24. The packed layout leaves no gaps: keys
    // of 8 and 1 bytes at 0 and 8, then non-keys of 2 and 8 bytes at 9 and 11, 19 in all.
    const Case cases[] = {
        {"default {4, 2}", dflt, {KEY2, KEY4}, {}, {}, {{KEY4, 0}, {KEY2, 4}}, 8},
        {"default {4} {8, 4}: gap 0", dflt, {KEY4}, {NK8, NK4}, {}, {{KEY4, 0}, {NK4, 4}, {NK8, 8}}, 16},
        {"default {4} {8}: a 2-byte internal in the gap", dflt, {KEY4}, {NK8}, {INT2},
         {{KEY4, 0}, {INT2, 4}, {NK8, 8}}, 16},
        {"default {4} {8}: a 4-byte internal after the block", dflt, {KEY4}, {NK8}, {INT4},
         {{KEY4, 0}, {NK8, 8}, {INT4, 16}}, 24},
        {"default without non-keys: internal fields after the key block", dflt, {KEY4, KEY1}, {}, {INT2},
         {{KEY4, 0}, {KEY1, 4}, {INT2, 8}}, 12},
        {"default, reserved field and a 4-byte key", dflt, {KEY4}, {}, {RESERVED}, {{RESERVED, 0}, {KEY4, 4}}, 8},
        {"packed {1, 8} {8, 2}", packed, {KEY1, KEY8}, {NK8, NK2}, {}, {{KEY8, 0}, {KEY1, 8}, {NK2, 9}, {NK8, 11}}, 19},
        {"packed, reserved field and a 4-byte key", packed, {KEY4}, {}, {RESERVED}, {{RESERVED, 0}, {KEY4, 4}}, 8},
        {"packed, internal fields last, smallest first", packed, {KEY2}, {NK4}, {INT4, INT2},
         {{KEY2, 0}, {NK4, 2}, {INT2, 6}, {INT4, 8}}, 12},
        // As the layout is defined, the record starts with unused space as
        // large as its internal fields.
        {"in order, after the internal fields' space", in_order, {KEY1}, {NK4}, {INT2},
         {{KEY1, 2}, {NK4, 4}, {INT2, 8}}, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        flow_def_master_st *m = nullptr;
        flow_def_template_st *t = nullptr;
        ASSERT_EQ(flow_def_master_create(&m, "layouts", "m"), FLOW_STATUS_SUCCESS);
        ASSERT_EQ(flow_def_template_create(&t, "t"), FLOW_STATUS_SUCCESS);
        // The param sizes KEY8 alone; KEY4 still takes 4 bytes, or KEY2 could not follow it at 4.
        for (uint32_t id : c.keys) flow_def_master_add_key(m, id, 8);
        for (uint32_t id : c.non_keys) flow_def_master_add_non_key(m, id, 0);
        for (uint32_t id : c.internal) flow_def_template_add_internal(t, id, 4);
        // Has to be set before the definition is created, because creation runs the layout and a
        // template in use refuses a new one.
        ASSERT_EQ(flow_def_template_set_format_function(t, c.layout), FLOW_STATUS_SUCCESS);
        flow_def_st *d = nullptr;
        ASSERT_EQ(flow_def_create(&d, m, t), FLOW_STATUS_SUCCESS);
        std::map<uint32_t, uint32_t> offsets;
        for (const flow_def_field_st *f = flow_def_field_list_walk(d->field_list, nullptr, 0); f != nullptr;
             f = flow_def_field_list_walk(d->field_list, f, 0))
            offsets[f->field] = f->offset;
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(d->record_size, c.record_size);
        // The definition goes first, since a template in use can't be deleted. Both names must be
        // free again for the next row, which creates "m" and "t" anew.
        EXPECT_EQ(flow_def_delete(&d), FLOW_STATUS_SUCCESS);
        flow_def_template_delete(&t);
        flow_def_master_delete(&m);
    }
}

TEST_F(Layouts, SeveralReservedFieldsAllAtZero)
{
    // Both reserved fields start with offset 9, so the zeros checked below must come from the
    // layout. Their 4 and 2 bytes are added up, which puts the key at 6 and the end of the record
    // at 10.
    test_def d{{RESERVED, 9, 4, FLOW_DEF_FIELD_TYPE_INTERNAL},
               {KEY4, 0, 4},
               {RESERVED, 9, 2, FLOW_DEF_FIELD_TYPE_INTERNAL}};
    // The layout sets the record size, which is refused with FLOW_STATUS_IN_USE while the
    // definition is in use.
    d.get()->users = 0;
    ASSERT_EQ(flow_def_packed_formatter(d), FLOW_STATUS_SUCCESS);
    std::vector<uint32_t> offsets;
    for (const flow_def_field_st *f = flow_def_field_list_walk(d.get()->field_list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(d.get()->field_list, f, 0))
        offsets.push_back(f->offset);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 6, 0})) << "each reserved field's space counted";
    EXPECT_EQ(d.get()->record_size, 10u);
    d.get()->users = 1;
}

TEST_F(Layouts, AFieldWithoutACatalogueRecordKeepsOffsetZero)
{
    for (auto layout : {flow_def_default_formatter, flow_def_packed_formatter}) {
        test_def d{{RESERVED, 0, 4, FLOW_DEF_FIELD_TYPE_INTERNAL}, {200, 0, 0}, {KEY4, 0, 4}};
        d.get()->users = 0;
        ASSERT_EQ(layout(d), FLOW_STATUS_SUCCESS);
        // Field 200 starts at offset 0 and has size 0, so it must neither move nor push the key
        // away from 4, right after the reserved bytes.
        EXPECT_EQ(flow_def_field_list_lookup(d.get()->field_list, 200, 0)->offset, 0u);
        EXPECT_EQ(flow_def_field_list_lookup(d.get()->field_list, KEY4, 0)->offset, 4u);
        d.get()->users = 1;
    }
    EXPECT_EQ(flow_def_default_formatter(nullptr), FLOW_STATUS_INVALID_ARGS);
}

}  // namespace
