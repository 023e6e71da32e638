#include "lacp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "aipc.h"
#include "dpa_timer.h"
#include "kragent.h"
#include "krdpanotify.h"
#include "krint32list.h"
#include "krmempool.h"
#include "kr_platform.h"
#include "krfsm.h"
#include "krheap.h"
#include "krlacpagent.h"
#include "krdpa_indirect.h"
#include "krlog.h"

namespace lacp_env {

std::vector<call_t> &calls()
{
    static std::vector<call_t> c;
    return c;
}

std::vector<std::string> call_names()
{
    std::vector<std::string> out;
    for (const call_t &c : calls()) out.push_back(c.fn);
    return out;
}

size_t count(const std::string &fn)
{
    return (size_t)std::count_if(calls().begin(), calls().end(), [&](const call_t &c) { return c.fn == fn; });
}

std::map<std::string, int> &answers()
{
    static std::map<std::string, int> m;
    return m;
}

std::vector<std::string> &log()
{
    static std::vector<std::string> l;
    return l;
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
size_t logged(const std::string &needle)
{
    return (size_t)std::count_if(log().begin(), log().end(),
                                 [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

void clear()
{
    calls().clear();
    log().clear();
}

standin_hook_t standin_hook = nullptr;

namespace {

bool platform_owned = false;
bool own_table = false, own_pool = false;

int record(const char *fn, const uint32_t *args, uint32_t nargs, int)
{
    calls().push_back({fn, std::vector<uint32_t>(args, args + nargs)});
    auto it = answers().find(fn);
    return it != answers().end() ? it->second : 0;
}

int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    // The text starts 16 bytes into the buffer, and shorter buffers are dropped. strnlen() bounds
    // the copy by the given size, so text without a terminator is not read past its end.
    if (size >= 16)
        log().emplace_back(static_cast<const char *>(buffer) + 16, strnlen(static_cast<const char *>(buffer) + 16, size - 16));
    return 0;
}

// The data path's registrations of the agent's notifications are answered
// here (a test's data path may be a stand-in); every other call goes where
// it went.
kr_agent_dpa_call_fn_t saved_dpa_call = nullptr;
int registrations(uint32_t op, uint32_t ident, uint32_t flags, void *buf, uint32_t size, uint32_t *len)
{
    if (op == KR_DP_OP_REGISTER_NOTIFY || op == KR_DP_OP_DEREGISTER_NOTIFY) return 0;
    return saved_dpa_call(op, ident, flags, buf, size, len);
}

}  // namespace

void start(bool own_platform)
{
    platform_owned = own_platform;
    if (own_platform) {
        kr_heap_init();
        kr_agent_clock_set_virtual(1800000000, 0);
        kr_log_forward = capture_log;
        standin_hook = record;
        kr_mempool_init();
        kr_agent_heap_init();
    }
    // Saved before it is replaced, because registrations() passes other calls on to it. A second
    // start() without a stop() would save registrations() itself, which would then call itself
    // without end.
    saved_dpa_call = kr_agent_dpa_call;
    kr_agent_dpa_call = registrations;
    // An environment without the agent's handler table gets one for the
    // agent's handlers, for as long as the agent runs.
    own_table = kr_agent_hash == nullptr;
    if (own_table) {
        if (kr_agent_heap == nullptr) kr_agent_heap_init();
        own_pool = kr_agent_pool == nullptr;
        if (own_pool) kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
        kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    }
    answers().clear();
    clear();
    ASSERT_EQ(kr_fsm_init(), 0);
    if (kr_lacp_agent_init() != 0) {
        std::string lines;
        for (const std::string &l : log()) lines += l;
        FAIL() << "the agent did not start:\n" << lines;
    }
    ASSERT_NE(kr_lacp_heap, nullptr);
}

void stop()
{
    kr_lacp_db_exit(0);
    // Checked between deleting the entries and the agent's exit, since the exit sets kr_lacp_heap
    // to null.
    EXPECT_EQ(kr_lacp_heap->objects, 0u) << "LACP heap has live blocks";
    EXPECT_EQ(kr_lacp_agent_exit(), 0);
    EXPECT_EQ(kr_lacp_heap, KR_HEAP_NULL);
    EXPECT_EQ(kr_fsm_exit(), 0) << "the library's heap has live events or transactions";
    kr_agent_dpa_call = saved_dpa_call;
    answers().clear();
    if (own_table) {
        kr_int32hash_tbl_destroy(kr_agent_hash);
        kr_agent_hash = nullptr;
        own_table = false;
    }
    // The table goes before the pool it was created on. With an own platform the pool is left to
    // the block below, so it is not destroyed twice.
    if (own_pool && !platform_owned) {
        kr_mempool_destroy(kr_agent_pool);
        kr_agent_pool = nullptr;
    }
    own_pool = false;
    if (platform_owned) {
        standin_hook = nullptr;
        EXPECT_EQ(queued_timers(), 0u) << "a timer outlived its owner";
        kr_mempool_destroy(kr_agent_pool);
        kr_agent_pool = nullptr;
        kr_heap_exit(1);
    }
}

void release_log() { kr_log_forward = kr_dpa_call_indirect1; }

void advance_us(uint64_t us)
{
    kr_agent_clock_advance_us(us);
    // The timers compare against the clock reading taken here, so it has to come after the advance
    // and before the expired ones are run.
    dpa_timer_read_clock();
    dpa_timer_run_expired();
}

size_t queued_timers()
{
    size_t n = 0;
    // The queue is a ring whose head is no timer itself, so an empty queue points back to its head
    // and counts 0.
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next) n++;
    return n;
}

kr_lacp_port_t *port(uint32_t ltl, uint16_t state, uint32_t channel, uint16_t mode)
{
    kr_lacp_port_t *p = kr_lacp_db_port_create(ltl);
    if (p == nullptr) return nullptr;
    p->config.channel_no = channel;
    p->config.mode = mode;
    p->fsm.cur_state = p->fsm.prev_state = state;
    return p;
}

}  // namespace lacp_env
