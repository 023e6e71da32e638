// The flow-monitoring sessions from the supervisor's side: every state (no
// slot, idle, open, verified, failed) against every request (a change,
// verify, commit, abort, open), each row checked by the reply, the
// data-path operations made, the data path's session counters and what it
// holds of the monitor and its port afterwards; then the edge cases of
// slots, unfinished sessions, refused commits, references and removals of
// monitors the agent does not know.
#include <map>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "nf_agent_env.h"

namespace {

using namespace nf_test;
using agent_env::logged;
using agent_env::status_of;
namespace nf = sup_pdl_nf;

constexpr uint32_t NO_REPLY = 0, NONE = 0xFFFFFFFF;

enum class St { free, idle, open, verified, failed };
enum class Ev { change, verify, commit, abort, open };

const char *name(St s)
{
    static const char *n[] = {"no slot", "idle", "open", "verified", "failed"};
    return n[int(s)];
}
const char *name(Ev e)
{
    static const char *n[] = {"change", "verify", "commit", "abort", "open"};
    return n[int(e)];
}

class Session : public Env {
protected:
    // Brings supervisor A's session to 'st'; from open on it holds monitor
    // 5 on the input of port 49.
    void reach(sup_pdl::driver &d, St st)
    {
        if (st == St::free) return;
        if (st == St::idle) {
            status_of()[KR_OP_NF_SES_OPEN] = 1;
            ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_FAIL);
            status_of().clear();
            return;
        }
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        nf::send_monitor(d, nf::five_tuple_monitor(5, "mon5", {on_ltl(kLtl0)}));
        ASSERT_EQ(ses_of(kA)->state, KR_NF_SES_OPEN) << log_text();
        if (st == St::verified) {
            ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
        }
        if (st == St::failed) {
            d.item(sup_pdl::ADD_POLICY, 6, 0, {1, 2, 3});   // no monitor record
            ASSERT_EQ(ses_of(kA)->state, KR_NF_SES_FAILED);
        }
    }
};

struct Row {
    St st;
    Ev ev;
    uint32_t reply;                // NO_REPLY for a change
    std::vector<uint32_t> ops;     // the flow operations the request made
    uint32_t state_after;          // NONE: no slot after
    bool monitor;                  // the data path holds monitor 5 (from its verify on)
    bool port;                     // and it on port 49 (from its commit on)
};

TEST_F(Session, EveryStateAgainstEveryRequest)
{
    using namespace sup_pdl;
    const uint32_t O = KR_OP_NF_SES_OPEN, V = KR_OP_NF_SES_VERIFY, C = KR_OP_NF_SES_COMMIT, A = KR_OP_NF_SES_ABORT,
                   ADD = KR_OP_NF_ADD_MONITOR_CONFIG;
    const Row rows[] = {
        {St::free, Ev::change, NO_REPLY, {}, NONE, false, false},
        {St::free, Ev::verify, VERIFY_FAIL, {}, NONE, false, false},
        {St::free, Ev::commit, COMMIT_FAIL, {}, NONE, false, false},
        {St::free, Ev::abort, ABORT_FAIL, {}, NONE, false, false},
        {St::free, Ev::open, OPEN_OK, {O}, KR_NF_SES_OPEN, false, false},
        {St::idle, Ev::change, NO_REPLY, {}, KR_NF_SES_FAILED, false, false},
        {St::idle, Ev::verify, VERIFY_FAIL, {V}, KR_NF_SES_FAILED, false, false},   // session -1, refused
        {St::idle, Ev::commit, COMMIT_OK, {}, KR_NF_SES_IDLE, false, false},
        {St::idle, Ev::abort, ABORT_OK, {}, KR_NF_SES_IDLE, false, false},
        {St::idle, Ev::open, OPEN_OK, {O}, KR_NF_SES_OPEN, false, false},
        {St::open, Ev::change, NO_REPLY, {ADD}, KR_NF_SES_OPEN, false, false},
        {St::open, Ev::verify, VERIFY_OK, {V}, KR_NF_SES_VERIFIED, true, false},
        {St::open, Ev::commit, COMMIT_FAIL, {A}, NONE, false, false},
        {St::open, Ev::abort, ABORT_OK, {A}, NONE, false, false},
        {St::open, Ev::open, OPEN_OK, {A, O}, KR_NF_SES_OPEN, false, false},
        {St::verified, Ev::change, NO_REPLY, {}, KR_NF_SES_FAILED, true, false},
        {St::verified, Ev::verify, VERIFY_FAIL, {}, KR_NF_SES_FAILED, true, false},   // the monitor exists: 8
        {St::verified, Ev::commit, COMMIT_OK, {C}, NONE, true, true},
        {St::verified, Ev::abort, ABORT_OK, {A}, NONE, false, false},
        {St::verified, Ev::open, OPEN_OK, {A, O}, KR_NF_SES_OPEN, false, false},
        {St::failed, Ev::change, NO_REPLY, {}, KR_NF_SES_FAILED, false, false},
        {St::failed, Ev::verify, VERIFY_FAIL, {}, KR_NF_SES_FAILED, false, false},
        {St::failed, Ev::commit, COMMIT_FAIL, {A}, NONE, false, false},
        {St::failed, Ev::abort, ABORT_OK, {A}, NONE, false, false},
        {St::failed, Ev::open, OPEN_OK, {A, O}, KR_NF_SES_OPEN, false, false},
    };
    const std::map<uint32_t, uint32_t> counter_of = {{O, C_OPEN}, {V, C_VERIFY}, {C, C_COMMIT}, {A, C_ABORT}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(name(r.st)) + " + " + name(r.ev));
        sup_pdl::driver d = driver(kA);
        reach(d, r.st);
        if (HasFatalFailure()) return;
        const std::vector<int64_t> before = dp_counters();
        agent_env::clear_records();
        std::optional<reply> rep;
        switch (r.ev) {
        case Ev::change: {
            nf::binding b = on_ltl(kLtl0 + 1);
            b.name = "mon5";
            nf::send_bindings(d, 5, {b});
            break;
        }
        case Ev::verify: rep = d.verify(); break;
        case Ev::commit: rep = d.commit(); break;
        case Ev::abort: rep = d.abort(); break;
        case Ev::open: rep = d.open(); break;
        }
        if (r.reply == NO_REPLY) {
            EXPECT_FALSE(rep.has_value());
        } else {
            ASSERT_TRUE(rep.has_value());
            EXPECT_EQ(rep->opcode, r.reply) << log_text();
        }
        EXPECT_EQ(nf_ops(), r.ops);
        const std::vector<int64_t> after = dp_counters();
        for (const auto &[op, c] : counter_of) {
            const int64_t made = std::count(r.ops.begin(), r.ops.end(), op);
            EXPECT_EQ(after[c] - before[c], made) << "counter of op " << op;
        }
        kr_nf_dpa_ses_t *s = ses_of(kA);
        if (r.state_after == NONE) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->state, r.state_after);
        }
        const std::vector<uint32_t> mons = dp_monitors(kTblA);
        EXPECT_EQ(!mons.empty() && mons[0] == 5, r.monitor);
        EXPECT_EQ(dp_interface(kLtl0).in == "mon5", r.port);
        if (r.port) {
            const bytes rec = dp_monitor(kTblA, 5);
            ASSERT_EQ(rec.size(), KR_NF_MONITOR_REPLY_SIZE);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rec[8])), "mon5");
            EXPECT_EQ(kr_get_le32(&rec[96]), 60u) << "the active timeout the attributes gave";
        }
        if (r.ev == Ev::verify && r.st == St::verified) {
            EXPECT_TRUE(logged("status= 8")) << log_text();
        }

        // Back to nothing for the next row.
        TearDown();
        SetUp();
    }
}

TEST_F(Session, AThirdSupervisorGetsNoSlot)
{
    sup_pdl::driver a = driver(kA), b = driver(kB);
    ASSERT_EQ(a.open()->opcode, sup_pdl::OPEN_OK);
    ASSERT_EQ(b.open()->opcode, sup_pdl::OPEN_OK);
    agent_env::clear_records();
    EXPECT_EQ(kr_nfagent_open(0xC0FFEE, nullptr, 1, 0, 0, nullptr, 0, nullptr, nullptr), -1);
    EXPECT_TRUE(logged("Could not get session for DOV id")) << log_text();
    EXPECT_TRUE(agent_env::calls().empty());
    EXPECT_EQ(ses_of(kA)->tbl_id, kTblA);
    EXPECT_EQ(ses_of(kB)->tbl_id, kTblB);
}

TEST_F(Session, OpenOverAnUnfinishedSession)
{
    // Verified: the monitor object exists with the reference verify took.
    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    const uint32_t old_dp = ses_of(kA)->dp_ses_id;
    nf::send_monitor(d, nf::five_tuple_monitor(5, "mon5", {on_ltl(kLtl0)}));
    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
    ASSERT_NE(agent_monitor("mon5"), nullptr);
    ASSERT_EQ(agent_monitor("mon5")->ref_count, 1u);
    agent_env::clear_records();
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    EXPECT_EQ(nf_ops(), (std::vector<uint32_t>{KR_OP_NF_SES_ABORT, KR_OP_NF_SES_OPEN}));
    EXPECT_EQ(agent_env::calls_of(KR_OP_NF_SES_ABORT)[0].arg, old_dp);
    EXPECT_EQ(agent_monitor("mon5"), nullptr) << "its last reference released";
    EXPECT_EQ(kr_nf_map_get_lmon_id(5, kTblA), 0u);

    // Open only: the monitor never reached the table; its local id is freed.
    nf::send_monitor(d, nf::five_tuple_monitor(6, "mon6", {on_ltl(kLtl0)}));
    ASSERT_EQ(kr_nf_map_get_lmon_id(6, kTblA), 6u);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    EXPECT_TRUE(logged("Session aborted early")) << log_text();
    EXPECT_EQ(kr_nf_map_get_lmon_id(6, kTblA), 0u);
    EXPECT_TRUE(dp_monitors(kTblA).empty());
}

TEST_F(Session, RefusedCommits)
{
    // A verify whose data-path verify failed: the commit is refused, the
    // data-path session aborted and the slot released.
    {
        sup_pdl::driver d = driver(kA);
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        nf::send_monitor(d, nf::five_tuple_monitor(5, "mon5", {on_ltl(kLtl0)}));
        status_of()[KR_OP_NF_SES_VERIFY] = 1;
        EXPECT_EQ(d.verify()->opcode, sup_pdl::VERIFY_FAIL);
        status_of().clear();
        agent_env::clear_records();
        EXPECT_EQ(d.commit()->opcode, sup_pdl::COMMIT_FAIL);
        EXPECT_TRUE(logged("Session in invalid state 3")) << log_text();
        EXPECT_EQ(nf_ops(), std::vector<uint32_t>{KR_OP_NF_SES_ABORT});
        EXPECT_EQ(ses_of(kA), nullptr);
        // The monitor object verify made goes with its id.
        EXPECT_EQ(agent_monitor("mon5"), nullptr);
        EXPECT_EQ(kr_nf_map_get_lmon_id(5, kTblA), 0u);
    }
    // A commit whose data-path commit fails still releases the removed
    // monitor's reference and answers the failure.
    install(kA, 7, "mon7", {on_ltl(kLtl0)});
    ASSERT_EQ(agent_monitor("mon7")->ref_count, 1u);
    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    nf::binding b = on_ltl(kLtl0);
    b.name = "mon7";
    nf::send_bindings(d, 7, {b}, true);
    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
    status_of()[KR_OP_NF_SES_COMMIT] = 1;
    agent_env::clear_records();
    EXPECT_EQ(d.commit()->opcode, sup_pdl::COMMIT_FAIL);
    EXPECT_EQ(nf_ops(), std::vector<uint32_t>{KR_OP_NF_SES_COMMIT});
    EXPECT_FALSE(logged("NetFlow Session commit in datapath succeeded"));
    ASSERT_NE(agent_monitor("mon7"), nullptr);
    EXPECT_EQ(agent_monitor("mon7")->ref_count, 0u);
    EXPECT_EQ(agent_monitor("mon7")->delayed_deletion, 1u);
    EXPECT_EQ(ses_of(kA), nullptr);
}

// A commit of a session that was never verified, or whose verify failed, is
// refused and gives back what the session took: its local ids and its
// data-path session. Many such rounds leave room for the next monitor.
TEST_F(Session, RefusedCommitsLeaveRoomForTheNextMonitor)
{
    const std::vector<int64_t> before = dp_counters();
    for (uint64_t gid = 20; gid < 40; gid++) {
        SCOPED_TRACE(gid);
        const bool verify_fails = gid % 2 != 0;
        sup_pdl::driver d = driver(kA);
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        nf::send_monitor(d, nf::five_tuple_monitor(gid, "mon" + std::to_string(gid), {on_ltl(kLtl0)}));
        ASSERT_NE(kr_nf_map_get_lmon_id(gid, kTblA), 0u);
        if (verify_fails) {
            status_of()[KR_OP_NF_SES_VERIFY] = 1;
            ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_FAIL);
            status_of().clear();
        }
        ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_FAIL);
        EXPECT_EQ(kr_nf_map_get_lmon_id(gid, kTblA), 0u);
        EXPECT_EQ(ses_of(kA), nullptr);
    }
    const std::vector<int64_t> after = dp_counters();
    EXPECT_EQ(after[C_OPEN] - before[C_OPEN], after[C_ABORT] - before[C_ABORT]) << "no data-path session left open";
    ASSERT_NO_FATAL_FAILURE(install(kA, 5, "mon5", {on_ltl(kLtl0)})) << log_text();
    EXPECT_EQ(dp_interface(kLtl0).in, "mon5");
    EXPECT_EQ(dp_monitors(kTblA), std::vector<uint32_t>{5});
}

TEST_F(Session, ARemovalAtCountZeroDoesNotWrapIt)
{
    for (uint32_t user_delete : {1u, 0u}) {
        SCOPED_TRACE(user_delete);
        install(kA, 7, "mon7", {on_ltl(kLtl0)});
        agent_monitor("mon7")->ref_count = 0;
        sup_pdl::driver d = driver(kA);
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        nf::binding b = on_ltl(kLtl0);
        b.name = "mon7";
        nf::send_bindings(d, 7, {b}, true);
        // The message never carries the mark: the agent's own word.
        static_cast<kr_nf_config_t *>(ses_of(kA)->change_list.head->data)->user_delete = user_delete;
        ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
        ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK);
        if (user_delete != 0) {
            EXPECT_EQ(agent_monitor("mon7"), nullptr);
            EXPECT_EQ(kr_nf_map_get_lmon_id(7, kTblA), 0u);
        } else {
            ASSERT_NE(agent_monitor("mon7"), nullptr);
            EXPECT_EQ(agent_monitor("mon7")->ref_count, 0u);
            EXPECT_EQ(agent_monitor("mon7")->delayed_deletion, 1u);
        }
        TearDown();
        SetUp();
    }
}

// An abort after verify takes away the monitor the session added and the
// reference its binding took on an earlier session's monitor, and nothing
// that earlier session installed.
TEST_F(Session, AbortAfterVerifyUndoesOnlyWhatTheSessionTook)
{
    install(kA, 5, "mon5", {on_ltl(kLtl0)});
    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    nf::send_monitor(d, nf::five_tuple_monitor(6, "mon6", {on_ltl(kLtl0 + 1)}));
    nf::binding b = on_ltl(kLtl0 + 2);
    b.name = "mon5";
    nf::send_bindings(d, 5, {b});
    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
    ASSERT_EQ(agent_monitor("mon5")->ref_count, 2u);
    ASSERT_NE(agent_monitor("mon6"), nullptr);
    ASSERT_EQ(d.abort()->opcode, sup_pdl::ABORT_OK);
    EXPECT_EQ(agent_monitor("mon6"), nullptr);
    EXPECT_EQ(kr_nf_map_get_lmon_id(6, kTblA), 0u);
    ASSERT_NE(agent_monitor("mon5"), nullptr);
    EXPECT_EQ(agent_monitor("mon5")->ref_count, 1u) << "the reference verify took goes back";
    EXPECT_EQ(dp_monitors(kTblA), std::vector<uint32_t>{5});
    EXPECT_EQ(dp_interface(kLtl0).in, "mon5");
    EXPECT_FALSE(dp_interface(kLtl0 + 2).bound);
}

// Every end of a session that does not commit it (a refused commit, an
// abort, an open over it) gives back what the session took, whatever its
// items were and however far its verify came: no local id stays held and no
// reference stays taken. Two rounds of the table run on one agent, a dozen
// of them sessions that name a monitor nobody added; the next install works.
TEST_F(Session, EveryEndWithoutACommitGivesBackWhatTheSessionTook)
{
    enum class Item { unknown_binding, known_binding, node_only };
    enum class Verify { none, ok, data_path_refuses };
    struct Case {
        Item item;
        Verify verify;
        Ev end;   // commit (refused), abort or open
    };
    const Case cases[] = {
        {Item::unknown_binding, Verify::none, Ev::commit},
        {Item::unknown_binding, Verify::none, Ev::abort},
        {Item::unknown_binding, Verify::none, Ev::open},
        {Item::unknown_binding, Verify::data_path_refuses, Ev::commit},   // refused at the monitor look-up
        {Item::unknown_binding, Verify::data_path_refuses, Ev::abort},
        {Item::unknown_binding, Verify::data_path_refuses, Ev::open},
        {Item::known_binding, Verify::none, Ev::commit},
        {Item::known_binding, Verify::none, Ev::abort},
        {Item::known_binding, Verify::none, Ev::open},
        {Item::known_binding, Verify::ok, Ev::abort},
        {Item::known_binding, Verify::ok, Ev::open},
        {Item::known_binding, Verify::data_path_refuses, Ev::commit},
        {Item::known_binding, Verify::data_path_refuses, Ev::abort},
        {Item::known_binding, Verify::data_path_refuses, Ev::open},
        {Item::node_only, Verify::none, Ev::commit},
        {Item::node_only, Verify::none, Ev::abort},
        {Item::node_only, Verify::none, Ev::open},
        {Item::node_only, Verify::data_path_refuses, Ev::abort},
    };
    ASSERT_NO_FATAL_FAILURE(install(kA, 5, "mon5", {on_ltl(kLtl0)})) << log_text();
    uint64_t gid = 20;
    for (int round = 0; round < 2; round++) {
        for (const Case &c : cases) {
            static const char *item_name[] = {"an unknown monitor's binding", "mon5's binding", "a node"};
            static const char *verify_name[] = {"no verify", "verified", "verify refused"};
            SCOPED_TRACE(std::string("round ") + std::to_string(round) + ": " + item_name[int(c.item)] + ", " +
                         verify_name[int(c.verify)] + ", then " + name(c.end));
            gid++;
            const uint32_t ids = nf_mon_map[kTblA].count;
            sup_pdl::driver d = driver(kA);
            ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
            nf::binding b = on_ltl(kLtl0 + 1);
            switch (c.item) {
            case Item::unknown_binding:
                b.name = "mon" + std::to_string(gid);
                nf::send_bindings(d, gid, {b});
                break;
            case Item::known_binding:
                b.name = "mon5";
                nf::send_bindings(d, 5, {b});
                break;
            case Item::node_only: {
                nf::attributes a;
                a.name = "mon" + std::to_string(gid);
                d.item(sup_pdl::ADD_NODE, gid, 1, nf::node(nf::NODE_ATTRIBUTES, nf::encode_attributes(a)));
                break;
            }
            }
            ASSERT_EQ(ses_of(kA)->state, KR_NF_SES_OPEN) << log_text();
            if (c.verify != Verify::none) {
                if (c.verify == Verify::data_path_refuses) status_of()[KR_OP_NF_SES_VERIFY] = 1;
                const uint32_t want = c.verify == Verify::ok ? sup_pdl::VERIFY_OK : sup_pdl::VERIFY_FAIL;
                ASSERT_EQ(d.verify()->opcode, want) << log_text();
                status_of().clear();
            }
            switch (c.end) {
            case Ev::commit: EXPECT_EQ(d.commit()->opcode, sup_pdl::COMMIT_FAIL); break;
            case Ev::abort: EXPECT_EQ(d.abort()->opcode, sup_pdl::ABORT_OK); break;
            default: EXPECT_EQ(d.open()->opcode, sup_pdl::OPEN_OK); break;
            }
            EXPECT_EQ(nf_mon_map[kTblA].count, ids) << "local ids held";
            EXPECT_EQ(kr_nf_map_get_lmon_id(gid, kTblA), 0u);
            EXPECT_EQ(kr_nf_map_get_lmon_id(5, kTblA), 5u);
            ASSERT_NE(agent_monitor("mon5"), nullptr) << log_text();
            EXPECT_EQ(agent_monitor("mon5")->ref_count, 1u) << log_text();
            EXPECT_EQ(dp_interface(kLtl0).in, "mon5");
            EXPECT_FALSE(dp_interface(kLtl0 + 1).bound);
            if (c.end == Ev::open) {
                EXPECT_TRUE(d.abort().has_value());
            }
            EXPECT_EQ(ses_of(kA), nullptr);
        }
    }
    ASSERT_NO_FATAL_FAILURE(install(kA, 6, "mon6", {on_ltl(kLtl0 + 2)})) << log_text();
    EXPECT_EQ(dp_interface(kLtl0 + 2).in, "mon6");
    EXPECT_EQ(dp_monitors(kTblA), (std::vector<uint32_t>{5, 6}));
}

// A removal naming a monitor the agent does not know (the supervisor
// replaying a removal the host never saw) is answered as done and changes
// nothing else: the session's other items still reach the data path at
// verify, commit and abort, and an aborted session's monitors give their
// ids back. Ten such sessions leave room for the next monitor.
TEST_F(Session, AnUnknownRemovalLeavesTheRestOfTheSessionAsItWas)
{
    nf::binding ghost = on_ltl(kLtl0 + 1);
    ghost.name = "ghost";
    auto session = [&](uint64_t gid, Ev last) {
        const std::string mon = "mon" + std::to_string(gid);
        sup_pdl::driver d = driver(kA);
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        nf::send_monitor(d, nf::five_tuple_monitor(gid, mon, {on_ltl(kLtl0)}));
        agent_env::clear_records();
        nf::send_bindings(d, 99, {ghost}, true);
        EXPECT_TRUE(nf_ops().empty()) << "nothing to remove";
        ASSERT_EQ(ses_of(kA)->state, KR_NF_SES_OPEN);
        EXPECT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
        if (last == Ev::commit) {
            EXPECT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK);
        } else {
            EXPECT_EQ(d.abort()->opcode, sup_pdl::ABORT_OK);
        }
        EXPECT_EQ(nf_ops(), (std::vector<uint32_t>{KR_OP_NF_SES_VERIFY,
                                                   last == Ev::commit ? KR_OP_NF_SES_COMMIT : KR_OP_NF_SES_ABORT}));
        EXPECT_EQ(ses_of(kA), nullptr);
        EXPECT_EQ(dp_interface(kLtl0).in, last == Ev::commit ? mon : "");
        EXPECT_EQ(kr_nf_map_get_lmon_id(gid, kTblA) != 0, last == Ev::commit);
    };
    for (uint64_t gid = 20; gid < 30; gid++) {
        SCOPED_TRACE(gid);
        ASSERT_NO_FATAL_FAILURE(session(gid, Ev::abort));
    }
    ASSERT_NO_FATAL_FAILURE(install(kA, 5, "mon5", {on_ltl(kLtl0 + 2)})) << log_text();
    EXPECT_EQ(dp_interface(kLtl0 + 2).in, "mon5");
    ASSERT_NO_FATAL_FAILURE(session(6, Ev::commit));
}

}  // namespace
