// The flow library's test fixture: the infrastructure the library runs on
// (heaps, pools, generic lists and the agent heap), made and destroyed per
// test, with a check that the agent heap and the list-header pool are left as
// they were found.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flow_def.h"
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

// FlowLib with the catalogue built and the flow-definition library started,
// its debug selection off; both stopped before the heap is checked.
class FlowDefs : public FlowLib {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lets the agent heap grant 'bytes' more, then refuse (0: no limit).
    static void heap_budget(uint32_t bytes);
};

// A flow definition built the way the supervisor's are decoded: the fields
// given, in order, with their offsets and sizes, the totals counted, and no
// master or template. It holds one use, dropped (freeing it) with the object.
class test_def {
public:
    struct field {
        uint32_t id;
        uint32_t offset;
        uint32_t size;
        uint32_t type = FLOW_DEF_FIELD_TYPE_KEY;
    };
    test_def() : test_def(std::vector<field>{}) {}
    test_def(std::initializer_list<field> fields) : test_def(std::vector<field>(fields)) {}
    explicit test_def(const std::vector<field> &fields);
    ~test_def();
    test_def(const test_def &) = delete;
    test_def &operator=(const test_def &) = delete;
    flow_def_st *get() const { return def_; }
    operator flow_def_st *() const { return def_; }

private:
    flow_def_st *def_ = nullptr;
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
