// QoS policy instances through the real call channel: the refusals of add
// and verify with their codes, the queuing bandwidth check, instances that
// name no port, commit into a table that is not the lookup table and the
// switch to it, deletion and the stage bits it leaves, the clean-up of one
// table, and policers recomputed for a port's new speed.
#include <gtest/gtest.h>

#include <cstring>

#include "krpc_members.h"
#include "krqos.h"
#include "krqos_queue.h"
#include "qos_env.h"
#include "unit/dp_log_reader.h"

namespace {

using namespace qos_test;
using namespace qos_driver;

// Drives policy instances through add, verify, commit, switch and delete, and compares the answers
// with the data path's own tables, which the cases read directly. Records gather in a session;
// verify builds a runtime instance for a staged descriptor, and commit moves it into a slot of the
// session's table. If that is the lookup table the port's stage bits come on at once, otherwise
// they wait for the switch. The order therefore matters: open, stage, add, verify, commit. This
// initialiser registers the environment during static start-up, before gtest runs a case.
const auto *const env = add_environment();

constexpr uint32_t kVeth = 50;
constexpr uint32_t kUplink = 20;
// The policy id a pending queuing record holds once its instance is deleted.
constexpr uint32_t kAll = 0xFFFFFFFFu;

class Instances : public QosTest {
protected:
    // The staged descriptor of instance 'id' in 'session', or null.
    static kr_qos_dp_pinst_config_t *staged(uint32_t session, uint32_t id)
    {
        // Stays null when the id is not in the session's list, which is how the cases recognise a
        // refused add.
        void *p = nullptr;
        kr_int32_list_get_data(&qos_session[session].qos_add_pinst, id, &p);
        return static_cast<kr_qos_dp_pinst_config_t *>(p);
    }
    // Port channel 'index' (LTL 561 + index) of the member uplinks, each made.
    static void make_channel(uint32_t index, const std::vector<uint32_t> &members)
    {
        // An existing channel is reused, so a second call changes its members: {17, 18} followed
        // by {17} halves its speed from 2000 to 1000 Mbps. Nothing is recomputed by that, and a
        // dropped member's own pc_ltl stays as it was.
        kr_port_entry_t *pc = kr_get_valid_port_entry(KR_LTL_PC_FIRST + index);
        if (pc == nullptr) pc = make_port(KR_LTL_PC_FIRST + index);
        pc->pc_entry_index = (uint8_t)index;
        kr_portchannel_entry_t &pce = kr_portchannel_table[index];
        pce.pc_ltl = KR_LTL_PC_FIRST + index;
        pce.num_ports[0] = (uint32_t)members.size();
        // Every member position is filled by repeating the list, so {17, 18} becomes 17, 18, 17,
        // 18 and so on. The test for an empty list also avoids a remainder by zero.
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) pce.mem_lltl[0][k] = members.empty() ? 0 : members[k % members.size()];
        for (uint32_t m : members) {
            kr_port_entry_t *e = kr_get_valid_port_entry(m);
            if (e == nullptr) e = make_port(m);
            e->pc_ltl = KR_LTL_PC_FIRST + index;
        }
    }
    void TearDown() override
    {
        // The cases write the global port-channel table directly, so its rows are reset here,
        // before the base class stops the data path, and no member carries over into the next
        // case.
        for (uint32_t i = 0; i < KR_MAX_PC; i++) kr_pc_table_entry_init(i);
        QosTest::TearDown();
    }
    // Two queuing classes of 'a' and 'b' percent as policy 'policy' (class
    // maps 200 and 201), staged in 'session'.
    void stage_queuing(uint32_t session, uint32_t policy, uint64_t a, uint64_t b)
    {
        // The pool arguments 1 and 2 reappear as the gclassid of the two classes' pool records
        // after a commit.
        ASSERT_EQ(ch().add_node(session, 200, 1, classmap(0, {queue_filter(1)})), 0u);
        ASSERT_EQ(ch().add_node(session, 201, 2, classmap(0, {queue_filter(2)})), 0u);
        // The bandwidth is the first action of class 200 and the second of class 201, so both
        // positions must be read. Class 201 has no queue limit, and its queue depth comes out as
        // 0.
        ASSERT_EQ(ch().add_policy(session, policy,
                                  qos_driver::policy({{200, kNoPolicer, {bw_action(a), qlimit_action(64)}},
                                                      {201, kNoPolicer, {mark_action(0, 46), bw_action(b)}}})),
                  0u);
    }
};

TEST_F(Instances, AddAndVerifyRefusalsCarryTheirCodes)
{
    make_port(kVeth);
    // Every round ends in an abort, which drops what was staged, so each one opens the session and
    // stages the same ids again.
    auto prepare = [&] {
        ASSERT_EQ(ch().open(1, 0), 0u);
        ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
        policer_cfg unusable;
        unusable.flags = 0x10;
        ASSERT_EQ(ch().add_node(1, 102, 0, policer(unusable)), 0u);
        // Policies with dangling references are accepted at this point; the references are
        // followed only when an instance of the policy is verified.
        ASSERT_EQ(ch().add_policy(1, 4, policy({{200}})), 0u);             // no class map 200
        ASSERT_EQ(ch().add_policy(1, 5, policy({{100, 300}})), 0u);        // no policer 300
        ASSERT_EQ(ch().add_policy(1, 6, policy({{100, 102}})), 0u);
        ASSERT_EQ(ch().add_policy(1, 8, policy({{101}})), 0u);             // a policer as class map
    };
    struct Case {
        const char *name;
        uint64_t policy;
        uint8_t use;
        uint32_t add_status, add_code;
        uint32_t verify_status, verify_code;
    };
    // Add judges the descriptor alone, its use and policy id, while verify follows the policy to
    // its nodes. The id 0x100000003 has 3, an existing policy, in its low 32 bits, so it is
    // refused only if all 64 bits are compared. After a refused add the session holds no instance,
    // and verify answers 0 and 1000.
    const Case cases[] = {
        {"use 3", 3, 3, 1, 1059, 0, 1000},
        {"use 6", 3, 6, 1, 1059, 0, 1000},
        {"policy id 384", 384, 1, 1, 1060, 0, 1000},
        {"policy id past 32 bits", 0x100000003ull, 1, 1, 1060, 0, 1000},
        {"no policy 7", 7, 1, 0, 1000, 1, 1052},
        {"a missing class map", 4, 1, 0, 1000, 1, 1054},
        {"a node that is no class map", 8, 1, 0, 1000, 1, 1054},
        {"a missing policer", 5, 1, 0, 1000, 1, 1055},
        {"a policer with flag bit 4", 6, 1, 0, 1000, 1, 1056},
        {"a sound one", 3, 1, 0, 1000, 0, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(prepare());
        result r = ch().add_inst(1, inst_req(1, pinst(c.policy, 1, c.use, 0, 0, kVeth)));
        EXPECT_EQ(r.status, c.add_status);
        EXPECT_EQ(r.code, c.add_code);
        EXPECT_EQ(staged(1, 1) != nullptr, c.add_status == 0) << "staged only when added";
        r = ch().verify(1);
        EXPECT_EQ(r.status, c.verify_status);
        EXPECT_EQ(r.code, c.verify_code);
        if (c.verify_status == 0 && c.add_status == 0) {
            EXPECT_NE(staged(1, 1)->dp_pinst, nullptr);
        }
        // The descriptor itself stays staged after a failed verify; only its runtime instance is
        // gone.
        if (c.verify_status != 0) {
            EXPECT_EQ(staged(1, 1)->dp_pinst, nullptr) << "a failed instance is released";
        }
        EXPECT_EQ(ch().abort(1), 0u);
    }
    // An instance id staged twice.
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_EQ(ch().add_inst(1, inst_req(9, pinst(3, 9, 1, 0, 0, kVeth))).status, 0u);
    // Same id but use 2, so the use left in the staged descriptor tells which of the two adds won.
    result r = ch().add_inst(1, inst_req(9, pinst(3, 9, 2, 0, 0, kVeth)));
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.code, 1062u);
    EXPECT_EQ(staged(1, 9)->desc[KR_QOS_PI_USE], KR_QOS_USE_INGRESS) << "the first stays";
    EXPECT_EQ(ch().add_inst(3, inst_req(10, pinst(3, 10, 1, 0, 0, kVeth))).code, 1062u) << "session 3";
    // No verify came before, so this installs policy 3 and its nodes but not instance 9. Session 0
    // can then name policy 3 without staging it.
    ASSERT_EQ(ch().commit(1).status, 0u);
    // Session 0 says so and verifies on.
    ASSERT_EQ(ch().open(0, 0), 0u);
    ASSERT_EQ(ch().add_inst(0, inst_req(1, pinst(3, 1, 1, 0, 0, kVeth))).status, 0u);
    r = ch().verify(0);
    EXPECT_EQ(r.status, 0u);
    // A code other than 1000 is not a failure by itself: here it comes with status 0.
    EXPECT_EQ(r.code, 1065u);
}

TEST_F(Instances, QueuingBandwidthIsCheckedOnUplinksAndChannels)
{
    make_port(kVeth);
    make_port(kUplink);
    make_channel(0, {17});
    struct Case {
        const char *name;
        uint64_t a, b;
        uint32_t ltl;
        uint32_t status, code;
    };
    // The two percentages may add up to exactly 100; 101 is refused on an uplink and on a port
    // channel, while a virtual port is not held to the limit.
    const Case cases[] = {
        {"60 + 40 on an uplink", 60, 40, kUplink, 0, 1000},
        {"60 + 41 on an uplink", 60, 41, kUplink, 1, 1057},
        {"60 + 41 on a port channel", 60, 41, 561, 1, 1057},
        {"60 + 41 on a virtual port", 60, 41, kVeth, 0, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ch().open(1, 0), 0u);
        ASSERT_NO_FATAL_FAILURE(stage_queuing(1, 10, c.a, c.b));
        ASSERT_EQ(ch().add_inst(1, inst_req(1, pinst(10, 1, KR_QOS_USE_EGRESS_Q, 0, 0, c.ltl))).status, 0u);
        result r = ch().verify(1);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(ch().abort(1), 0u);
    }
    // One message for each of the two refused cases.
    EXPECT_EQ(dp_test::log_count("alloc pinst - bw validation failed"), 2);
}

TEST_F(Instances, InstancesOfNoPortVerifyAndAreNeverInstalled)
{
    make_port(kUplink);
    make_channel(1, {17, 18});   // 2000 Mbps
    // Taken before anything is staged, so that the count after the commit shows exactly what
    // stayed.
    const uint32_t objects = qos_heap->objects;
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_NO_FATAL_FAILURE(stage_queuing(1, 10, 50, 50));
    // The fourth pinst argument, 1, marks the instance as one of no port, although 562 is a real
    // channel here.
    ASSERT_EQ(ch().add_inst(1, inst_req(1, pinst(3, 1, KR_QOS_USE_INGRESS, 1, 0, 562))).status, 0u);
    ASSERT_EQ(ch().add_inst(1, inst_req(2, pinst(10, 2, KR_QOS_USE_EGRESS_Q, 1, 0, 562))).status, 0u);
    ASSERT_EQ(ch().verify(1).status, 0u);
    ASSERT_NE(staged(1, 1)->dp_pinst, nullptr);
    // 10 % of 1000 Mbps gives 250000; the channel's 2000 Mbps would have given 500000.
    EXPECT_EQ(staged(1, 1)->dp_pinst->policers[0]->bucket.fill1, 250000u) << "sized for 1000 Mbps, not the channel's";
    ASSERT_EQ(ch().commit(1).status, 0u);
    EXPECT_EQ(slot(0, 562, KR_QOS_SLOT_INGRESS), nullptr);
    EXPECT_EQ(slot(0, 562, KR_QOS_SLOT_EGRESS_Q), nullptr);
    EXPECT_FALSE(ingress_bit(562));
    // Released: only the committed nodes and policies stay in the heap, with
    // the pool records of the two queuing classes.
    EXPECT_EQ(qos_heap->objects, objects + 8);
    EXPECT_EQ(kr_qos_respool_count, 2u);

    // Egress queuing on an uplink with a queuing class map names no port.
    ASSERT_EQ(ch().open(1, 0), 0u);
    // Policy 10 comes from the commit above, so only the instance is staged. The same use verified
    // on channel 562; on uplink 20 it is refused.
    ASSERT_EQ(ch().add_inst(1, inst_req(3, pinst(10, 3, KR_QOS_USE_EGRESS_Q, 1, 0, kUplink))).status, 0u);
    result r = ch().verify(1);
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.code, 1058u);
    EXPECT_EQ(dp_test::log_count("QOSTABLE_INTERNAL_ERR alloc_dp_pinst: Bad pinst type: 1 ltl: 20"), 1);
}

TEST_F(Instances, CommitIntoAnotherTableWaitsForTheSwitch)
{
    make_port(kVeth);
    make_port(kUplink);
    ASSERT_EQ(ch().open(2, 1), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(2, 3, 100, 101));
    ASSERT_EQ(ch().add_inst(2, inst_req(1, pinst(3, 1, KR_QOS_USE_INGRESS, 0, 0, kVeth))).status, 0u);
    ASSERT_EQ(ch().add_inst(2, inst_req(2, pinst(3, 2, KR_QOS_USE_EGRESS, 0, 0, kUplink))).status, 0u);
    ASSERT_EQ(ch().verify(2).status, 0u);
    // Read before the commit, to show that filling a table other than the lookup table leaves the
    // port's parse depth alone.
    const uint32_t parse = ingress_parse(kVeth);
    ASSERT_EQ(ch().commit(2).status, 0u);
    EXPECT_NE(slot(1, kVeth, KR_QOS_SLOT_INGRESS), nullptr);
    EXPECT_NE(slot(1, kUplink, KR_QOS_SLOT_EGRESS), nullptr);
    EXPECT_FALSE(ingress_bit(kVeth));
    EXPECT_FALSE(egress_bit(kUplink));
    EXPECT_EQ(ingress_parse(kVeth), parse);

    struct Case {
        const char *name;
        uint32_t new_tbl, prev;
        uint32_t status, lookup_after;
        bool bits_after;
    };
    // The rows build on each other, since a refused switch leaves the lookup table of the row
    // before. Both instances live in table 1 alone, so the stage bits are on exactly while table 1
    // is looked up. Table 4 is refused as the new and as the previous table, and 255 is accepted
    // only in the row whose previous table is 0.
    const Case cases[] = {
        {"to table 1", 1, 0, 0, 1, true},
        {"to no table with previous 1", 255, 1, 2, 1, true},
        {"to table 4", 4, 1, 2, 1, true},
        {"from table 4", 0, 4, 2, 1, true},
        {"back to table 0", 0, 1, 0, 0, false},
        {"to no table with previous 0", 255, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ch().switch_table(c.new_tbl, c.prev), c.status);
        // Starts at a value no row expects, so a read that writes nothing back is noticed.
        uint32_t lookup = 9;
        ASSERT_EQ(ch().lookup_table(&lookup), 0u);
        EXPECT_EQ(lookup, c.lookup_after);
        // Operation 566 carries no buffer and returns the lookup table's number as its status.
        EXPECT_EQ(ch().call(566, 0, 16, nullptr), c.lookup_after);
        EXPECT_EQ(ingress_bit(kVeth), c.bits_after);
        EXPECT_EQ(egress_bit(kUplink), c.bits_after);
    }
    EXPECT_EQ(ingress_parse(kVeth) & 7, 7u) << "set with the stage bit, kept when it is cleared";
    EXPECT_EQ(egress_parse(kUplink) & 7, 7u);

    // Commit without verify installs nodes and policies, no instance.
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 4, 110, 111));
    ASSERT_EQ(ch().add_inst(1, inst_req(5, pinst(4, 5, KR_QOS_USE_EGRESS, 0, 0, kVeth))).status, 0u);
    ASSERT_EQ(ch().commit(1).status, 0u);
    EXPECT_EQ(slot(0, kVeth, KR_QOS_SLOT_EGRESS), nullptr);
    uint32_t size = 0;
    EXPECT_EQ(ch().get_policy_size(4, &size), 0u);
    EXPECT_EQ(ch().get_pnode_sz(110, &size), 0u);
    EXPECT_EQ(ch().get_pnode_sz(111, &size), 0u);
    EXPECT_EQ(dp_test::log_count("activate pinst - Could assert here - the pinst is now gone"), 1);
}

TEST_F(Instances, ACommitReplacesAnInstalledInstance)
{
    make_port(kVeth);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, kVeth), 0u);
    kr_qos_dp_pinst_t *first = slot(0, kVeth, KR_QOS_SLOT_INGRESS);
    ASSERT_NE(first, nullptr);
    const uint32_t objects = qos_heap->objects;
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));   // the same ids again
    // A slot is found by table, port and use, not by instance id, so instance 7 displaces instance
    // 1.
    ASSERT_EQ(install(1, 7, 3, KR_QOS_USE_INGRESS, kVeth), 0u);
    EXPECT_NE(slot(0, kVeth, KR_QOS_SLOT_INGRESS), nullptr);
    EXPECT_EQ(qos_heap->objects, objects) << "the displaced instance and records are released";
    EXPECT_TRUE(ingress_bit(kVeth));
}

TEST_F(Instances, DeletionKeepsTheStagesAnotherInstanceNeeds)
{
    make_port(kVeth);
    make_port(kUplink);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_NO_FATAL_FAILURE(stage_queuing(1, 10, 30, 30));
    // Instances 1 and 2 share the port's ingress stage bit, which the deletions below depend on.
    // Only the egress queuing instance uses policy 10. The first element is spelled as a tuple so
    // that the type of the whole list can be deduced.
    for (auto [id, use, ltl] : {std::tuple{1u, KR_QOS_USE_INGRESS, kVeth}, {2u, KR_QOS_USE_INGRESS_Q, kVeth},
                                {3u, KR_QOS_USE_EGRESS_Q, kUplink}})
        ASSERT_EQ(ch().add_inst(1, inst_req(id, pinst(use == KR_QOS_USE_EGRESS_Q ? 10 : 3, id, use, 0, 0, ltl))).status,
                  0u);
    ASSERT_EQ(ch().verify(1).status, 0u);
    ASSERT_EQ(ch().commit(1).status, 0u);
    ASSERT_TRUE(ingress_bit(kVeth));
    ASSERT_TRUE(egress_bit(kUplink));
    // The same port in table 1, which is not the lookup table.
    ASSERT_EQ(ch().open(2, 1), 0u);
    // Policy 3 was committed through session 1 for table 0 and is found here for table 1: policies
    // and nodes are shared by the tables.
    ASSERT_EQ(install(2, 4, 3, KR_QOS_USE_INGRESS_Q, kVeth), 0u);

    struct Case {
        const char *name;
        uint32_t session;
        bytes desc;
        uint32_t status;
        bool ingress_after;
    };
    // The rows run in order on shared state. The refusals remove nothing; then the ingress
    // instance goes while the queuing one holds the bit, session 2 empties its slot in table 1
    // without touching the bit, and removing the last ingress instance in table 0 clears it.
    // Repeating a deletion finds an empty slot and returns 1.
    const Case cases[] = {
        {"use 3", 0, pinst(3, 1, 3, 0, 0, kVeth), 1, true},
        {"an instance of no port", 0, pinst(3, 1, 1, 1, 0, kVeth), 1, true},
        {"LTL 569", 0, pinst(3, 1, 1, 0, 0, 569), 1, true},
        {"a port not in use", 0, pinst(3, 1, 1, 0, 0, 60), 1, true},
        {"session 3", 3, pinst(3, 1, 1, 0, 0, kVeth), 2, true},
        {"an empty slot", 0, pinst(3, 1, KR_QOS_USE_EGRESS, 0, 0, kVeth), 1, true},
        {"ingress, the ingress queuing instance stays", 0, pinst(3, 1, 1, 0, 0, kVeth), 0, true},
        {"from table 1, which is not in use", 2, pinst(3, 4, 4, 0, 0, kVeth), 0, true},
        {"ingress queuing, the last of the direction", 0, pinst(3, 2, 4, 0, 0, kVeth), 0, false},
        {"ingress again: nothing to remove", 0, pinst(3, 1, 1, 0, 0, kVeth), 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ch().del_inst(c.session, c.desc), c.status);
        EXPECT_EQ(ingress_bit(kVeth), c.ingress_after);
    }
    EXPECT_EQ(slot(1, kVeth, KR_QOS_SLOT_INGRESS_Q), nullptr);

    // An egress queuing instance's pending record: cleared, and in the lookup
    // table the uplink's queues go.
    kr_qos_qinfo_t *q = kr_qos_get_reg_qinfo(0, kUplink);
    ASSERT_NE(q, nullptr);
    // Filled with a non-zero pattern so that the zeros and the policy id checked below must have
    // been written by the deletion.
    memset(q, 0x5A, sizeof *q);
    EXPECT_EQ(ch().del_inst(0, pinst(10, 3, KR_QOS_USE_EGRESS_Q, 0, 0, kUplink)), 0u);
    EXPECT_FALSE(egress_bit(kUplink));
    EXPECT_EQ(q->policy_id, kAll);
    EXPECT_EQ(q->entry[200].bw, 0u);
    EXPECT_EQ(q->state[201], 0u);
}

TEST_F(Instances, EgressQueuingWritesThePendingRecord)
{
    make_port(kUplink);
    kr_qos_qinfo_t *q = kr_qos_get_reg_qinfo(0, kUplink);
    ASSERT_NE(q, nullptr);
    // The earlier policy is imitated by writing the pending record directly; no instance of it was
    // ever installed.
    q->policy_id = 4;                 // a queuing policy before
    q->entry[50].bw = 20;             // whose class 50 has a queue
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_EQ(ch().add_node(1, 50, 0, classmap(0, {queue_filter(9)})), 0u);   // raises the class ids to 50
    ASSERT_NO_FATAL_FAILURE(stage_queuing(1, 10, 70, 30));
    ASSERT_EQ(install(1, 1, 10, KR_QOS_USE_EGRESS_Q, kUplink), 0u);
    // Committed into the lookup table, the record is applied at once: the
    // earlier policy's class (marked 2) goes, the new classes (marked 1) get
    // their queues, and every mark is back to 0.
    EXPECT_EQ(q->policy_id, 10u);
    EXPECT_EQ(q->entry[50].bw, 0u) << "the earlier policy's queue goes";
    EXPECT_EQ(q->entry[200].bw, 70u);
    EXPECT_EQ(q->entry[200].queue_depth, 64u);
    EXPECT_EQ(q->entry[201].bw, 30u);
    EXPECT_EQ(q->entry[201].queue_depth, 0u);
    for (uint32_t id : {50u, 200u, 201u}) EXPECT_EQ(q->state[id], 0u) << id;
    ASSERT_NE(kr_qos_ltl_table[kUplink], nullptr);
    EXPECT_EQ(kr_qos_ltl_table[kUplink]->queue[50], nullptr);
    ASSERT_NE(kr_qos_ltl_table[kUplink]->queue[200], nullptr);
    EXPECT_EQ(kr_qos_ltl_table[kUplink]->queue[200]->bw, 70u);
    // Queue 201 takes the depth of 0 from its record, as its class has no queue limit action.
    EXPECT_EQ(kr_qos_ltl_table[kUplink]->queue[201]->queue_depth, 0u);
    EXPECT_TRUE(egress_bit(kUplink));
    for (uint32_t id : {50u, 200u, 201u}) ASSERT_NE(kr_qos_get_respool_name(id), nullptr) << id;
    EXPECT_EQ(kr_qos_respool_table.respool[200]->gclassid, 1u);
    EXPECT_EQ(kr_qos_respool_table.respool[201]->gclassid, 2u);
}

TEST_F(Instances, CleaningATableReleasesItsInstancesOnly)
{
    make_port(kVeth);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, kVeth), 0u);
    ASSERT_EQ(ch().open(2, 1), 0u);
    ASSERT_EQ(install(2, 2, 3, KR_QOS_USE_EGRESS, kVeth), 0u);
    // Makes table 1 the lookup table, so the clean-up below runs on the table in use and its
    // effect on a lit stage bit can be seen.
    ASSERT_EQ(ch().switch_table(1, 0), 0u);
    ASSERT_TRUE(egress_bit(kVeth));
    // Puts an entry into the pending pool list, which the clean-up has to empty as well.
    ASSERT_EQ(kr_int32_list_add_data(&qos_pending_respool, 7, "abcd"), 0);
    EXPECT_EQ(ch().cleanup_table(1), 0u);
    EXPECT_EQ(slot(1, kVeth, KR_QOS_SLOT_EGRESS), nullptr);
    EXPECT_NE(slot(0, kVeth, KR_QOS_SLOT_INGRESS), nullptr);
    // Unlike the deletion of a port's last instance in a direction, the clean-up does not clear
    // the bit, even though the slot is now empty.
    EXPECT_TRUE(egress_bit(kVeth)) << "stage bits stay";
    EXPECT_EQ(kr_int32_list_count(&qos_pending_respool), 0u);
    uint32_t size = 0;
    EXPECT_EQ(ch().get_policy_size(3, &size), 0u) << "policies and nodes stay";
    EXPECT_EQ(ch().get_pnode_sz(101, &size), 0u);
    // Table 7 still gets status 0, whereas switch_table refuses table 4 with status 2.
    EXPECT_EQ(ch().cleanup_table(7), 0u);
}

TEST_F(Instances, ASpeedChangeResizesTheBucketsAndKeepsTheirContent)
{
    make_channel(0, {17, 18});   // 2000 Mbps
    make_channel(1, {19, 21});
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, 561), 0u);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_EQ(install(1, 2, 3, KR_QOS_USE_EGRESS_Q, 562), 0u);
    // These references point into the installed instances, so the values read after the speed
    // change show that the buckets were updated in place. They hold only while no commit or
    // deletion replaces the instances.
    kr_police_bucket_t &b = slot(0, 561, KR_QOS_SLOT_INGRESS)->policers[0]->bucket;
    kr_police_bucket_t &q = slot(0, 562, KR_QOS_SLOT_EGRESS_Q)->policers[0]->bucket;
    EXPECT_EQ(b.fill1, 500000u);
    EXPECT_EQ(q.fill1, 500000u);
    // Marker values: a bucket that was built anew instead of resized would lose them.
    b.tokens1 = 123;
    b.conform_bytes = 77;
    // Rewriting the channels to one member each changes no bucket yet; operation 303, called with
    // the channel's LTL, does the recomputation.
    make_channel(0, {17});
    make_channel(1, {19});
    EXPECT_EQ(ch().call(303, 561, 16, nullptr), 0u);
    EXPECT_EQ(b.fill1, 250000u);
    EXPECT_EQ(b.max1, 250000u);
    EXPECT_EQ(b.fill2, 250000u);
    EXPECT_EQ(b.tokens1, 123u);
    EXPECT_EQ(b.conform_bytes, 77u);
    EXPECT_EQ(ch().call(303, 562, 16, nullptr), 0u);
    // Channel 562 also fell to 1000 Mbps, so a resize would have given 250000.
    EXPECT_EQ(q.fill1, 500000u) << "an egress queuing instance keeps its buckets";
    EXPECT_EQ(ch().call(303, 569, 16, nullptr), 1u);
    EXPECT_EQ(ch().call(303, 30, 16, nullptr), 1u) << "a port not in use";
}

TEST_F(Instances, AMemberLeavingAChannelResizesItsPolicers)
{
    make_channel(0, {17, 18});
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_EGRESS, 561), 0u);
    kr_police_bucket_t &b = slot(0, 561, KR_QOS_SLOT_EGRESS)->policers[0]->bucket;
    ASSERT_EQ(b.fill1, 500000u);
    // The member leaves through the data path's own function, which resizes the policers itself;
    // no operation 303 follows. One uplink of 1000 Mbps remains, so the bucket drops from 500000
    // to 250000.
    ASSERT_EQ(kr_check_and_remove_port_from_pc(18), 0);
    EXPECT_EQ(kr_portchannel_table[0].num_ports[0], 1u);
    EXPECT_EQ(b.fill1, 250000u);
    EXPECT_EQ(b.max2, 250000u);
}

}  // namespace
