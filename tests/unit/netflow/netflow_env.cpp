#include "netflow_env.h"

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
