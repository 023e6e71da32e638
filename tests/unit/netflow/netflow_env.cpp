#include "netflow_env.h"

#include <algorithm>
#include <cstring>

#include "flow_def_master.h"
#include "flow_field.h"

namespace netflow_test {

void FlowLib::SetUp()
{
    ASSERT_EQ(kr_heap_init(), 0);
    ASSERT_EQ(kr_mempool_init(), 0);
    ASSERT_EQ(kr_list_init(), 0);
    ASSERT_EQ(kr_agent_heap_init(), 0);
    objects_at_start_ = heap_objects();
    heads_at_start_ = list_heads_out();
}

void FlowLib::TearDown()
{
    EXPECT_EQ(heap_objects(), objects_at_start_) << "blocks left in the agent heap";
    EXPECT_EQ(list_heads_out(), heads_at_start_) << "list heads not returned";
    kr_agent_heap_exit();
    EXPECT_EQ(kr_list_exit(), 0);
    EXPECT_EQ(kr_mempool_exit(), 0);
    kr_heap_exit(1);
}

void FlowDefs::SetUp()
{
    FlowLib::SetUp();
    flow_field_init();
    flow_def_init();
    for (uint32_t level = 0; level <= FLOW_DEF_DEBUG_DETAILED; level++) flow_def_debug_disable(level);
}

void FlowDefs::TearDown()
{
    heap_budget(0);
    for (uint32_t level = 0; level <= FLOW_DEF_DEBUG_DETAILED; level++) flow_def_debug_disable(level);
    flow_def_exit();
    flow_field_exit();
    FlowLib::TearDown();
}

void FlowDefs::heap_budget(uint32_t bytes)
{
    static uint32_t unlimited = 0;
    if (unlimited == 0) unlimited = kr_agent_heap->max_bytes;
    kr_agent_heap->max_bytes = bytes == 0 ? unlimited : kr_agent_heap->bytes + bytes + 1;
}

test_def::test_def(const std::vector<field> &fields)
{
    def_ = static_cast<flow_def_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_st)));
    memset(def_, 0, sizeof *def_);
    flow_def_field_list_create(&def_->field_list);
    for (const field &f : fields) {
        flow_def_field_st *r = nullptr;
        flow_def_field_create(&r);
        *r = flow_def_field_st{{}, f.id, f.type, f.size, f.offset, 0};
        flow_def_field_list_add(def_->field_list, r, FLOW_DEF_FIELD_LIST_APPEND);
        if (f.type == FLOW_DEF_FIELD_TYPE_KEY) def_->num_key_fields++, def_->key_size += f.size;
        if (f.type == FLOW_DEF_FIELD_TYPE_NON_KEY) def_->num_non_key_fields++, def_->non_key_size += f.size;
        if (f.type == FLOW_DEF_FIELD_TYPE_INTERNAL) def_->num_internal_fields++, def_->internal_size += f.size;
        def_->record_size = std::max(def_->record_size, f.offset + f.size);
    }
    flow_def_lock(def_);
}

test_def::~test_def() { EXPECT_EQ(flow_def_delete(&def_), FLOW_STATUS_SUCCESS); }

lveth_answer lveth_standin;

}  // namespace netflow_test

// The port agent's mapping, as the tests set it.
int kr_lveth_to_veth(uint32_t lveth_ifindex, uint32_t *veth_out)
{
    using netflow_test::lveth_standin;
    if (veth_out == nullptr) return 2;
    if (!lveth_standin.acked || lveth_standin.lveth != lveth_ifindex) return 1;
    *veth_out = lveth_standin.veth;
    return 0;
}
