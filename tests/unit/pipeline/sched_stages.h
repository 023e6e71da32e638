// Test stages for the scheduler's tests: every row of the stage table can get
// a per-packet, list and middle function that records its call ("s7", "l30",
// "m12") and then does what the case says. Unless told otherwise a per-packet
// stage goes on, a list stage goes on, the list stage of 30 hands the group's
// packets on (frees them, recording "tx <dest_ltl> <count>"), and a middle
// function puts the group back on the active list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "krsched.h"

namespace pipeline_test {

using StageFn = std::function<uint32_t(kr_packet_ctx_t *)>;
using MidFn = std::function<void(kr_packet_ctx_t *, kr_ctx_list_t *)>;

struct TestStages {
    // Empties the whole table, then registers test functions for the rows given.
    void use(std::initializer_list<uint32_t> per_packet, std::initializer_list<uint32_t> list = {0, 30},
             std::initializer_list<uint32_t> middle = {});
    StageFn func[KR_MAX_STAGES];
    StageFn list[KR_MAX_STAGES];
    MidFn mid[KR_MAX_STAGES];
    std::vector<std::string> calls;
    std::string trace() const;   // the calls joined by blanks
    void clear();
};

extern TestStages stages;

// Runs a list of 'count' frames of 'len' bytes from 'src_ltl' through the
// scheduler.
void run_list(uint32_t src_ltl, uint32_t count, uint32_t len = 64, uint32_t src_stage = 0, int32_t tci = -1);

}  // namespace pipeline_test
