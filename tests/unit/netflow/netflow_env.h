// The flow library's test fixture: the infrastructure the library runs on
// (heaps, pools, generic lists and the agent heap), made and destroyed per
// test, with a check that the agent heap and the list-header pool are left as
// they were found.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "krheap.h"
#include "krlist.h"
#include "krmempool.h"

namespace netflow_test {

using bytes = std::vector<uint8_t>;

class FlowLib : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Blocks of the agent heap and list heads out now.
    static uint32_t heap_objects() { return kr_agent_heap->objects; }
    static uint32_t list_heads_out() { return krlist_header_pool->total_objects - krlist_header_pool->avail_objects; }

private:
    uint32_t objects_at_start_ = 0;
    uint32_t heads_at_start_ = 0;
};

// The kr_lveth_to_veth answers of the stand-in in the programs without the
// port agent: a local index maps to 'veth' while 'acked' is set.
struct lveth_answer {
    uint32_t lveth = 0;
    uint32_t veth = 0;
    bool acked = false;
};
extern lveth_answer lveth_standin;

}  // namespace netflow_test
