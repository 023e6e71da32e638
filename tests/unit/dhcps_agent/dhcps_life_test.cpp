// The DHCP snooping agent's start and stop, sessions, aging and relay items
// on a host of the program's own (agent_env.h): the agent's clock driven, its
// data-path calls recorded, supervisors A (the configuring one) and B as
// peers speaking through the supervisor peer's session driver and its own
// DHCP snooping items.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "agent_env.h"
#include "kr_bytes.h"
#include "kr_dhcps_defs.h"
#include "krdebug.h"
#include "krdhcpsagent.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krpdlagent.h"
#include "krportagent.h"
#include "sup_pdl_dhcps.h"

namespace {

using agent_env::bytes;
using agent_env::kA;
using agent_env::kB;
using agent_env::mac6;
namespace ds = sup_pdl_dhcps;

::testing::Environment *const the_host = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "dhcpsagent";
    c.uplinks = 2;
    c.vnics = 2;
    c.handlers = true;
    // Timers follow the virtual clock, so a tick comes only when a test calls advance_us; the
    // aging test counts ticks to the microsecond and relies on this.
    c.args = {"--virtual-clock"};
    return c;
}());

// Hands one request from 'sup' to the download framework as the agent's loop would.
void deliver(const mac6 &sup, const bytes &payload, uint32_t opcode)
{
    // The request crosses the channel and is picked up again as a received packet, so the handler
    // reads the opcode and payload from a message, not from the caller's arguments.
    agent_env::send_from(sup, 1300, opcode, payload, 0x5d1);
    agent_env::drain_agent();
    kr_upacket_t *pak = agent_env::next_received();
    ASSERT_NE(pak, nullptr);
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    kr_pdl_handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
    // Dropped last: the payload pointer given to the handler was taken from this message, so it
    // must stay whole until the handler has returned.
    mts_drop(0, &h);
}

// A driver whose 'send' runs deliver() to its end, so the agent has handled the request before the
// driver asks for the answer. Both lambdas copy 'sup', since the driver outlives this call. A test
// that makes several drivers gives each its own session id.
sup_pdl::driver driver_of(const mac6 &sup, uint64_t session = 1)
{
    sup_pdl::driver::link l;
    l.send = [sup](uint32_t opc, const bytes &payload) { deliver(sup, payload, opc); };
    l.answer = [sup](uint32_t opc) -> std::optional<bytes> {
        // take() yields all messages of this opcode for 'sup'; with several waiting the newest is
        // the answer, and with none the driver gets an empty optional.
        auto got = agent_env::take(sup, opc);
        if (got.empty()) return std::nullopt;
        return got.back().payload;
    };
    return sup_pdl::driver(l, ds::kUser, 16, session);
}

bool has_callback(uint32_t type, kr_dpa_notify_cb_t cb)
{
    const kr_notify_entry_t &e = kr_notify_table[type];
    // Only the first 'count' slots are looked at, so a pointer left behind in a slot past the
    // count is not taken for a registration.
    for (uint32_t i = 0; i < e.count; i++)
        if (e.callbacks[i] == cb) return true;
    return false;
}

// The registration of the DHCP user, or null both when the framework has no table and when the
// user is not in it, so tests can also ask after the agent has stopped.
const kr_pdl_registration_t *user7()
{
    kr_pdl_registration_t *r = nullptr;
    if (kr_pdl_agent_hash == nullptr || kr_int32hash_tbl_read(kr_pdl_agent_hash, PDL_USER_DHCP, &r) != 0) return nullptr;
    return r;
}

// Blocks of the agent heap held until it gives no more; then 'room' of the
// smallest blocks but one size handed back.
struct heap_filler {
    std::vector<void *> blocks;
    // Sizes go from large to small, each until the heap refuses it, so the small ones fill what
    // the large ones could not use. With room = 8 the last eight blocks taken are freed again,
    // starting from the smallest size that still fitted.
    explicit heap_filler(uint32_t room = 0)
    {
        for (uint32_t size : {65536u, 4096u, 256u, 16u})
            while (void *b = kr_heap_alloc(kr_agent_heap, size)) blocks.push_back(b);
        for (uint32_t i = 0; i < room && !blocks.empty(); i++) {
            kr_heap_free(kr_agent_heap, blocks.back());
            blocks.pop_back();
        }
    }
    ~heap_filler()
    {
        // Blocks handed back by the constructor were popped from the list, so none is freed twice.
        for (void *b : blocks) kr_heap_free(kr_agent_heap, b);
    }
};

// SetUp brings up the download framework and the lookup caches but not the agent: each test calls
// start() itself. The heap's block count is noted before that and compared after the agent's exit,
// so a block leaked anywhere in a test fails that test.
class DhcpsLife : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open());
        agent_env::record_agent();
        // A global that outlives the test, so TearDown puts the default back.
        kr_debug_print_krdhcpsagent = 0xFF;
        ASSERT_EQ(kr_pdl_agent_init(), 0);
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        kr_dov_cache_control(1);
        agent_env::supervisors(4, 4, &a_, &b_);
        // Makes A the configuring supervisor. The tests that expect B's items to be ignored depend
        // on this, and TearDown zeroes it again.
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
        // Taken once the framework and caches are up, so their own blocks belong to the baseline
        // and only the agent's count as left over.
        objects_ = kr_agent_heap->objects;
        // Messages sent during set-up are thrown away, so an answer that a driver takes belongs to
        // its own request.
        agent_env::drop_sent();
    }
    void TearDown() override
    {
        if (started_) kr_dhcps_agent_exit();
        // Compared before the caches and the framework exit, because blocks they give back would
        // shift the count away from the baseline.
        EXPECT_EQ(kr_agent_heap->objects, objects_) << "agent heap blocks left";
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_dov_cache_control(1);
        kr_rix_api_exit();
        kr_dov_api_exit();
        kr_pdl_agent_exit();
        agent_env::release_agent();
        kr_debug_print_krdhcpsagent = KR_DEBUG_DEFAULT;
    }
    void start()
    {
        // A failed start returns here with started_ still false, so TearDown does not stop an
        // agent that never ran. The assertion leaves only this helper; a caller that must stop too
        // wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(kr_dhcps_agent_init(), 0);
        started_ = true;
    }
    // Stops the agent; its result.
    int stop()
    {
        // Cleared before the exit call, so TearDown does not stop the agent a second time even
        // when the exit reports an error.
        started_ = false;
        return kr_dhcps_agent_exit();
    }

    dov_info *a_ = nullptr, *b_ = nullptr;
    uint32_t objects_ = 0;
    bool started_ = false;
};

TEST_F(DhcpsLife, StartInstallsItsCallbacksAndAgesEveryTick)
{
    start();
    EXPECT_TRUE(has_callback(9, kr_dhcp_bt_dynamic_export_handler));
    EXPECT_TRUE(has_callback(10, kr_dhcps_port_shut_handler));
    EXPECT_TRUE(has_callback(11, kr_dhcps_syslog_notify_handler));
    EXPECT_TRUE(has_callback(22, kr_dhcp_clear_bt_bulk_export_handler));
    const kr_pdl_registration_t *r = user7();
    ASSERT_NE(r, nullptr);
    // Fatal on a mismatch, because the loop below indexes six rows of the table.
    ASSERT_EQ(r->rows, 6u);
    const uint32_t opcodes[] = {4, 10, 13, 16, 19, 26};
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(r->table[i].pdl_opcode, opcodes[i]);
    // Rows 0 and 4 carry opcodes 4 and 19 in the list above: the session's open and its commit.
    EXPECT_EQ(r->table[0].callback, kr_dhcpsnoop_agent_open);
    EXPECT_EQ(r->table[4].callback, kr_dhcpsnoop_agent_commit);

    // The first tick after 50 ms; then the re-arm counts 2^20 us to the
    // second: a tick every 51.2 ms.
    agent_env::clear_records();
    agent_env::advance_us(49999);
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_BT_AGE), 0u);
    agent_env::advance_us(1);
    ASSERT_EQ(agent_env::count_calls(KR_OP_DHCPS_BT_AGE), 1u);
    // One microsecond short of the second period: the count must still be 1 here and become 2 with
    // the next microsecond.
    agent_env::advance_us(51199);
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_BT_AGE), 1u);
    agent_env::advance_us(1);
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_BT_AGE), 2u);
    // The re-arm counts from the expiry run, so the clock moves a period at a time.
    agent_env::advance_us(51200);
    agent_env::advance_us(51200);
    // The four ticks fell at 50000, 101200, 152400 and 203600 us after the start.
    const auto calls = agent_env::calls_of(KR_OP_DHCPS_BT_AGE);
    ASSERT_EQ(calls.size(), 4u);
    // Each tick sends the same 42 bytes, a 1 followed by zeros, so nothing is carried over from
    // one tick to the next.
    bytes want(42, 0);
    want[0] = 1;
    for (const auto &c : calls) {
        EXPECT_EQ(c.arg, 0u);
        EXPECT_EQ(c.sent, want);
    }

    // Stopped, it ages no more and leaves nothing registered.
    EXPECT_EQ(stop(), 0);
    agent_env::clear_records();
    // Two whole periods, so a timer still armed after the stop would have fired and been recorded.
    agent_env::advance_us(51200 * 2);
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_BT_AGE), 0u);
    for (uint32_t t : {9u, 10u, 11u, 22u}) EXPECT_EQ(kr_notify_table[t].count, 0u) << t;
    EXPECT_EQ(user7(), nullptr);
    EXPECT_EQ(session_info_table, nullptr);
    EXPECT_EQ(dhcpsnoop_mempool, nullptr);
}

// A start that fails at any step undoes the steps before it, in reverse: no
// notification or download callback is left to reach the agent, its buffer
// goes back to the heap (the fixture counts the heap's blocks), and a start
// after it takes every step again.
TEST_F(DhcpsLife, AFailedStartUndoesWhatItDid)
{
    // Someone else's table for the same user. It is static because the registration holds a
    // pointer to it, and the check below compares that pointer with this array.
    static const kr_pdl_callback_row_t other[1] = {{PDL_OPC_OPEN, kr_dhcpsnoop_agent_open}};
    struct Case {
        const char *name;
        const char *logged;
        std::function<void()> block, unblock;   // what makes the step fail, and its removal
    };
    // The lambdas capture these two by reference: what a block() takes stays held here through the
    // failed start until its unblock() lets it go.
    kr_mempool_t *taken = nullptr;
    std::unique_ptr<heap_filler> full;
    // Each case names the message of the step it makes fail. The last one gives eight small blocks
    // back, so that the steps before the session table still find memory and the table is what
    // fails.
    const Case cases[] = {
        {"no room for the aging buffer", "Failed to allocate mem for kr_dhcps_age_data",
         [&] { full = std::make_unique<heap_filler>(); }, [&] { full.reset(); }},
        {"user 7 has a callback table", "DHCP SNOOP Installing PDL callback table failed",
         [] { ASSERT_EQ(kr_install_pdl_callback_table(PDL_USER_DHCP, 1, other), 0); },
         [] { kr_uninstall_pdl_callback_table(PDL_USER_DHCP); }},
        {"the pool's name is taken", "Allocating mempool for dhcp snoop map failed",
         [&] { ASSERT_NE(taken = kr_int32hash_mempool_create("DHCP SNOOP ", sizeof(void *)), nullptr); },
         [&] { kr_mempool_destroy(taken); }},
        {"no room for the session table", "Creating the dhcp snoop session table failed",
         [&] { full = std::make_unique<heap_filler>(8); }, [&] { full.reset(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        const uint32_t objects = kr_agent_heap->objects;
        ASSERT_NO_FATAL_FAILURE(c.block());
        // Two counts are needed: this one, with the blocker in place, shows that the failed start
        // kept nothing, while 'objects' shows later that the blocker itself is gone.
        const uint32_t blocked = kr_agent_heap->objects;
        EXPECT_NE(kr_dhcps_agent_init(), 0);
        EXPECT_EQ(kr_agent_heap->objects, blocked) << "the aging buffer went back";
        // The non-zero result only says that some step failed; the message proves it was the step
        // this case aims at.
        EXPECT_TRUE(agent_env::logged(c.logged));
        for (uint32_t t : {9u, 10u, 11u, 22u}) EXPECT_EQ(kr_notify_table[t].count, 0u) << t;
        EXPECT_EQ(session_info_table, nullptr);
        EXPECT_EQ(dhcpsnoop_mempool, nullptr);
        // The pointer must be cleared as well as freed, or a later exit or start could take the
        // old buffer for a live one.
        EXPECT_EQ(kr_dhcps_age_data, nullptr);
        const kr_pdl_registration_t *r = user7();
        // 'c' refers into 'cases', so comparing the two message pointers picks out the second
        // case. There the foreign table must still be registered; in the others a missing
        // registration and one without a table both count as none.
        EXPECT_EQ(r != nullptr ? r->table : nullptr, c.logged == cases[1].logged ? other : nullptr)
            << "only a table the agent did not install stays";
        c.unblock();
        EXPECT_EQ(kr_agent_heap->objects, objects);
        // A full start and stop after each failure shows that no name, table or callback of the
        // failed attempt stands in the way of the next.
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_EQ(stop(), 0);
    }
}

TEST_F(DhcpsLife, SessionsOpenCloseAndStop)
{
    start();
    const uint32_t base = kr_agent_heap->objects;
    // Called directly, past the download framework; the third argument is the session id under
    // which the session is found afterwards.
    EXPECT_EQ(kr_dhcpsnoop_agent_open(0, nullptr, 7, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    kr_dhcps_ses_track_t *s = kr_dhcps_find_session(7);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, 1u);
    EXPECT_EQ(s->session_id, 7u);
    EXPECT_EQ(s->plcy_count, 0u);
    EXPECT_EQ(kr_dhcpsnoop_agent_close(7), 0);
    EXPECT_EQ(kr_dhcps_find_session(7), nullptr);
    EXPECT_EQ(kr_agent_heap->objects, base);
    // The session is gone after the first close, so a second close finds nothing, returns -1 and
    // logs it.
    EXPECT_EQ(kr_dhcpsnoop_agent_close(7), -1);
    EXPECT_TRUE(agent_env::logged("DHCPS_RETRIEVE_SESSION_FAIL krdhcpagent: Couldn't retrieve DHCP dpa ses"));

    // Closing frees the nodes with their data: three policies stored.
    ASSERT_EQ(kr_dhcpsnoop_agent_open(0, nullptr, 8, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    for (uint32_t i = 0; i < 3; i++) {
        bytes n = ds::node(ds::STATE, ds::one_value(i));
        EXPECT_EQ(kr_dhcpsnoop_agent_add_plcy(0, nullptr, 8, i, 0, n.data(), uint32_t(n.size()), nullptr, nullptr), 0);
    }
    EXPECT_EQ(kr_dhcps_find_session(8)->plcy_count, 3u);
    EXPECT_EQ(kr_dhcpsnoop_agent_close(8), 0);
    EXPECT_EQ(kr_agent_heap->objects, base);

    // Stop with two sessions open, one with a policy, frees both.
    ASSERT_EQ(kr_dhcpsnoop_agent_open(0, nullptr, 1, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    // The ids differ by 1024 and share a bucket, so a stop that freed just one session per bucket
    // would leave blocks behind.
    ASSERT_EQ(kr_dhcpsnoop_agent_open(0, nullptr, 1025, 0, 0, nullptr, 0, nullptr, nullptr), 0);   // the same bucket
    bytes n = ds::node(ds::STATE, ds::one_value(1));
    ASSERT_EQ(kr_dhcpsnoop_agent_add_plcy(0, nullptr, 1025, 1, 0, n.data(), uint32_t(n.size()), nullptr, nullptr), 0);
    // The freed memory is checked in TearDown, against the count taken before the start; 'base'
    // was taken with the agent running and no longer fits.
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(session_info_table, nullptr);
    EXPECT_EQ(user7(), nullptr);
    EXPECT_EQ(dhcpsnoop_mempool, nullptr);
}

TEST_F(DhcpsLife, PoliciesAreBoundedAndBelongToOpenSessions)
{
    start();
    bytes n = ds::node(ds::STATE, ds::one_value(1));
    // Every call adds the same node with the same arguments. Repeats are not merged: twenty calls
    // give twenty policies.
    auto add = [&](uint64_t ses) {
        return kr_dhcpsnoop_agent_add_plcy(0, nullptr, ses, 1, 0, n.data(), uint32_t(n.size()), nullptr, nullptr);
    };
    EXPECT_EQ(add(3), -1) << "never opened";
    ASSERT_EQ(kr_dhcpsnoop_agent_open(0, nullptr, 3, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    // Bytes that are no node, or none: refused, the session goes on.
    const uint32_t before = kr_agent_heap->objects;
    bytes junk = {0, 0, 0, 1, 0, 1};
    // A payload that is no node gives 1, unlike the -1 for an unknown or full session, and it must
    // leave neither a block nor a counted policy.
    EXPECT_EQ(kr_dhcpsnoop_agent_add_plcy(0, nullptr, 3, 1, 0, junk.data(), 6, nullptr, nullptr), 1);
    EXPECT_EQ(kr_dhcpsnoop_agent_add_plcy(0, nullptr, 3, 1, 0, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(kr_agent_heap->objects, before);
    EXPECT_EQ(kr_dhcps_find_session(3)->plcy_count, 0u);
    for (int i = 0; i < 20; i++) ASSERT_EQ(add(3), 0) << i;
    // The count with the session full at 20 policies; the refused 21st must not leave its copy on
    // the heap.
    const uint32_t held = kr_agent_heap->objects;
    EXPECT_EQ(add(3), -1) << "a 21st policy";
    EXPECT_EQ(kr_dhcps_find_session(3)->plcy_count, 20u);
    EXPECT_EQ(kr_agent_heap->objects, held);
    EXPECT_EQ(kr_dhcpsnoop_agent_close(3), 0);
    EXPECT_EQ(add(3), -1) << "closed";
}

// ---- Through the peer's downloads --------------------------------------------------------------

TEST_F(DhcpsLife, HelperAddressGoesToItsPortsLtls)
{
    start();
    const uint32_t if0 = agent_env::lveth_ifindex(0), if1 = agent_env::lveth_ifindex(1);
    const uint32_t ltl0 = kr_ifindex_to_lltl(if0), ltl1 = kr_ifindex_to_lltl(if1);
    // Without this, an interface that resolves to no LTL would let the comparison of the sent LTLs
    // pass on zeros.
    ASSERT_NE(ltl0, 0u);
    sup_pdl::driver d = driver_of(kA);
    agent_env::clear_records();
    auto r = ds::download(d, {{ds::HELPER_ADDR, ds::helper_addr(1, 0xC0000201, {if0, if1})}});
    ASSERT_TRUE(r);
    const auto calls = agent_env::calls_of(KR_OP_DHCPS_SET_RELAY_HELPER_ADDR);
    ASSERT_EQ(calls.size(), 1u);
    // Three 32-bit words and one more for each port: 12 + 2 * 4 = 20 bytes, all little-endian. The
    // third word is the port count, here 2.
    ASSERT_EQ(calls[0].sent.size(), 20u);
    const uint8_t *b = calls[0].sent.data();
    EXPECT_EQ(kr_get_le32(b), 1u);
    EXPECT_EQ(kr_get_le32(b + 4), 0xC0000201u);
    EXPECT_EQ(kr_get_le32(b + 8), 2u);
    EXPECT_EQ(kr_get_le32(b + 12), ltl0);
    EXPECT_EQ(kr_get_le32(b + 16), ltl1);
    // The commit's answer follows the status of the data-path call, so the test holds whether or
    // not the data path accepts the address.
    EXPECT_EQ(r->opcode, calls[0].status == 0 ? uint32_t(sup_pdl::COMMIT_OK) : uint32_t(sup_pdl::COMMIT_FAIL));

    // A payload that does not decode sends nothing and fails the commit.
    agent_env::clear_records();
    sup_pdl::driver d2 = driver_of(kA, 2);
    r = ds::download(d2, {{ds::HELPER_ADDR, {0, 0, 0, 0}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, uint32_t(sup_pdl::COMMIT_FAIL));
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_SET_RELAY_HELPER_ADDR), 0u);
}

TEST_F(DhcpsLife, RelaySwitchesTakeAnyNonZeroAsOnAndOnlyFromTheConfiguringSupervisor)
{
    start();
    struct Case {
        uint32_t item, op, value;
        uint8_t byte;
    };
    // 256 and 0x200 have a zero low byte: cutting the value down to its low byte would send 0,
    // while the agent must send 1.
    const Case cases[] = {
        {ds::RELAY, KR_OP_DHCPS_ENABLE_DHCP_RELAY, 1, 1},
        {ds::RELAY, KR_OP_DHCPS_ENABLE_DHCP_RELAY, 256, 1},
        {ds::RELAY, KR_OP_DHCPS_ENABLE_DHCP_RELAY, 0, 0},
        {ds::GLOBAL_OPT82, KR_OP_DHCPS_ENABLE_GLOBAL_OPT82, 0x200, 1},
        {ds::RELAY_OPT82, KR_OP_DHCPS_ENABLE_RELAY_OPT82, 7, 1},
    };
    // Each download gets a session of its own: the five cases use 10 to 19, A and B in turn, and
    // the two downloads after the loop use 20 and 21.
    uint64_t session = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item * 1000 + c.value);
        agent_env::clear_records();
        sup_pdl::driver d = driver_of(kA, session++);
        ASSERT_TRUE(ds::download(d, {{c.item, ds::one_value(c.value)}}));
        const auto calls = agent_env::calls_of(c.op);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].sent, bytes{c.byte});

        // B may not configure: nothing reaches the data path, and the commit succeeds.
        agent_env::clear_records();
        sup_pdl::driver db = driver_of(kB, session++);
        auto r = ds::download(db, {{c.item, ds::one_value(c.value)}});
        ASSERT_TRUE(r);
        // B's items are skipped, not refused: B sees a successful commit although nothing was
        // applied.
        EXPECT_EQ(r->opcode, uint32_t(sup_pdl::COMMIT_OK));
        EXPECT_EQ(agent_env::count_calls(c.op), 0u);
    }

    // So for the clearing of the counters and the helper address.
    agent_env::clear_records();
    sup_pdl::driver db = driver_of(kB, session++);
    auto r = ds::download(db, {{ds::CLEAR_DHCP_STATS, {}},
                               {ds::HELPER_ADDR, ds::helper_addr(0, 0, {agent_env::lveth_ifindex(0)})}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, uint32_t(sup_pdl::COMMIT_OK));
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_CLEAR_DHCP_STATS), 0u);
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_SET_RELAY_HELPER_ADDR), 0u);
    sup_pdl::driver da = driver_of(kA, session++);
    ASSERT_TRUE(ds::download(da, {{ds::CLEAR_DHCP_STATS, {}}}));
    const auto clr = agent_env::calls_of(KR_OP_DHCPS_CLEAR_DHCP_STATS);
    ASSERT_EQ(clr.size(), 1u);
    // The clearing has no payload to compare, so the call is recognised by its flags.
    EXPECT_EQ(clr[0].flags, uint32_t(KR_DPA_ARG_ONLY));
}

TEST_F(DhcpsLife, CommitAppliesInOrderAndStopsAtTheFirstFailure)
{
    start();
    // An empty session commits.
    sup_pdl::driver d0 = driver_of(kA, 20);
    auto r = ds::download(d0, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, uint32_t(sup_pdl::COMMIT_OK));
    EXPECT_EQ(kr_dhcps_find_session(20), nullptr) << "closed by its commit";

    // Type 30 second of three: the first applied, the third not.
    agent_env::clear_records();
    sup_pdl::driver d1 = driver_of(kA, 21);
    r = ds::download(d1, {{ds::RELAY, ds::one_value(1)}, {30, ds::one_value(1)}, {ds::RELAY_OPT82, ds::one_value(1)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, uint32_t(sup_pdl::COMMIT_FAIL));
    // The applied item is not rolled back: a call to switch the relay off again would make this
    // count 2.
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_ENABLE_DHCP_RELAY), 1u);
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_ENABLE_RELAY_OPT82), 0u);
    EXPECT_TRUE(agent_env::logged("DHCPS_INVALID_PAYLOAD krdhcpagent: Received incorrect pdl payload"));
    // A failed commit closes its session just as a successful one does.
    EXPECT_EQ(kr_dhcps_find_session(21), nullptr);

    // Two of one type apply in order.
    agent_env::clear_records();
    sup_pdl::driver d2 = driver_of(kA, 22);
    r = ds::download(d2, {{ds::RELAY, ds::one_value(1)}, {ds::RELAY, ds::one_value(0)}});
    ASSERT_TRUE(r);
    const auto calls = agent_env::calls_of(KR_OP_DHCPS_ENABLE_DHCP_RELAY);
    ASSERT_EQ(calls.size(), 2u);
    // On, then off: both calls are made, and their order decides that the relay ends up off.
    EXPECT_EQ(calls[0].sent, bytes{1});
    EXPECT_EQ(calls[1].sent, bytes{0});

    // A commit of a session never opened.
    agent_env::clear_records();
    // Called directly with an id this test has not opened; the result is -1, as for a policy added
    // to an unknown session.
    EXPECT_EQ(kr_dhcpsnoop_agent_commit(0, nullptr, 99, 0, 0, nullptr, 0, nullptr, nullptr), -1);
}

}  // namespace
