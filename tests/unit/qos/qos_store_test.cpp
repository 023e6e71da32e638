// The QoS policy store and its download sessions through the real call
// channel: policy and node length rules, node sizes and their reads, queuing
// class maps and their pools, table maps, the queuing switch, what abort and
// a reopen free, and the clearing of every table.
#include <gtest/gtest.h>

#include "krqos_table.h"
#include "krqos.h"
#include "qos_env.h"
#include "unit/dp_log_reader.h"

namespace {

using namespace qos_test;
using namespace qos_driver;

// The call runs while the program's statics are initialised, which puts it ahead of the tests.
const auto *const env = add_environment();

// The helper takes a pointer to member, so one function can count whichever staging list of a
// session a test names. It reads the session's memory directly and not through the call channel,
// so it shows what is held before a commit.
class Store : public QosTest {
protected:
    static uint32_t staged(uint32_t session, kr_int32_list_t kr_qos_session_t::*list)
    {
        return kr_int32_list_count(&(qos_session[session].*list));
    }
};

// The rows share one session and build on each other, so the staged column is a running total: 0,
// 1, 1, 1, 2, 2. A refused row must leave the count where the row before it left it, and moving a
// row changes the numbers after it.
TEST_F(Store, PolicyLengthsAgainstTheClassCount)
{
    const bytes two = policy({{1}, {2}});   // 4 + 88 x 2
    struct Case {
        const char *name;
        uint32_t id;
        bytes rec;
        uint32_t status;
        uint32_t staged;
    };
    const Case cases[] = {
        {"the id alone", 7, {}, 2, 0},
        {"exactly 4 + 88 x 2 bytes", 7, two, 0, 1},
        {"one byte less", 8, bytes(two.begin(), two.end() - 1), 1, 1},
        {"three bytes, no class count", 8, {1, 0, 0}, 1, 1},
        {"more than the classes take is kept", 9, [&] { bytes b = two; b.push_back(0xEE); return b; }(), 0, 2},
        {"a policy id past 383", 384, two, 2, 2},
    };
    ASSERT_EQ(ch().open(1, 0), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ch().add_policy(1, c.id, c.rec), c.status);
        EXPECT_EQ(staged(1, &kr_qos_session_t::qos_add_policy), c.staged);
    }
    EXPECT_EQ(dp_test::log_count("QOSTABLE_POLICY_ERR kr_qos_add_policy: Invalid policy len 0"), 1);
    // The actual length is worked out from the class count in the record: 2 classes give 4 + 88 x
    // 2 = 180, while the shortened record brings 179.
    EXPECT_EQ(dp_test::log_count("add policy - policy is whacked. len: 179 actual: 180"), 1);
    // A policy staged again under its id replaces the first, which is freed.
    const uint32_t objects = qos_heap->objects;
    // The new record is one class, 4 + 88 = 92 bytes, in place of 180. An unchanged object count
    // shows that the old record was freed when the new one was taken.
    EXPECT_EQ(ch().add_policy(1, 7, policy({{3}})), 0u);
    EXPECT_EQ(qos_heap->objects, objects);
    ASSERT_EQ(ch().commit(1).status, 0u);
    bytes got;
    ASSERT_EQ(ch().get_policy(7, 1000, &got), 0u);
    EXPECT_EQ(got, policy({{3}}));
    uint32_t size = 0;
    ASSERT_EQ(ch().get_policy(9, 1000, &got), 0u);
    // This policy was staged with 181 bytes. The room of 1,000 is not what cuts it: the trailing
    // 0xEE is gone because the length follows the class count.
    EXPECT_EQ(got, two) << "the stored length is 4 + 88 x classes";
    ASSERT_EQ(ch().get_policy_size(9, &size), 0u);
    EXPECT_EQ(size, 180u);
    // A room that is too small still succeeds for a policy and gives its first bytes. A node read
    // refuses the same case with status 2.
    ASSERT_EQ(ch().get_policy(9, 10, &got), 0u);
    EXPECT_EQ(got, bytes(two.begin(), two.begin() + 10)) << "no more than the room";
    // Both stagings of id 8 were refused, so the commit had nothing to install under it. An id out
    // of range, as on the next line, gives the same status as one that is absent.
    EXPECT_EQ(ch().get_policy(8, 1000, &got), 1u) << "never installed";
    EXPECT_EQ(ch().get_policy(384, 1000, &got), 1u);
    EXPECT_EQ(ch().get_policy_size(8, &size), 1u);
}

// Ids, the high mark and the lengths are checked in a fixed order: an id out of range leaves
// kr_qos_max_classid alone, but a node refused for its length has already raised it.
TEST_F(Store, NodeIdsAndTheHighestClassId)
{
    const bytes cm = classmap(1, {cos_filter(1, 0x10)});
    struct Case {
        const char *name;
        uint32_t id;
        bytes node;   // empty: the node id and pool id only (count 8)
        uint32_t status;
        uint32_t max_after;
    };
    const Case cases[] = {
        {"node 3071", 3071, cm, 0, 3071},
        {"node 3072", 3072, cm, 2, 3071},
    };
    ASSERT_EQ(ch().open(2, 0), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ch().add_node(2, c.id, 0, c.node), c.status);
        EXPECT_EQ(kr_qos_max_classid, c.max_after);
    }
    EXPECT_EQ(dp_test::log_count("QOSTABLE_NODE_ERR kr_qos_add_pnode: Invalid node id 3072"), 1);
    ASSERT_EQ(ch().clear_tables(), 0u);
    // The mark is set back by hand so that the next id, 40, is a new maximum. A mark left at 3071
    // would hide whether the refused node raises it.
    kr_qos_max_classid = 0;
    EXPECT_EQ(ch().add_node(1, 40, 0, {}), 2u) << "count 8: no node";
    EXPECT_EQ(kr_qos_max_classid, 40u) << "raised before the length is checked";
    // The call returns one more than the stored mark, 40 + 1, so its result is an exclusive bound.
    EXPECT_EQ(kr_qos_get_highest_classid(), 41u);
    EXPECT_EQ(dp_test::log_count("add pnode - Invalid node len 0"), 1);
    // The same id twice keeps the first.
    EXPECT_EQ(ch().add_node(1, 5, 0, cm), 0u);
    // The second node is refused silently: the status is 0, yet the read after the commit returns
    // the first one. Policies do the opposite and keep the last record staged under an id.
    EXPECT_EQ(ch().add_node(1, 5, 0, classmap(2, {cos_filter(9, 0x1)})), 0u);
    ASSERT_EQ(ch().commit(1).status, 0u);
    bytes got;
    ASSERT_EQ(ch().get_pnode(5, 200, &got), 0u);
    EXPECT_EQ(got, cm);
    EXPECT_EQ(ch().get_pnode(6, 200, &got), 3u) << "never installed";
    EXPECT_EQ(ch().get_pnode(3072, 200, &got), 3u);
}

TEST_F(Store, NodeSizesAndTheirReads)
{
    // The expected 75 bytes are the class map's 7, then 42 and 26 for the filters. The 42 are a
    // 6-byte filter header, a 4-byte range count and 32 bytes for the two ranges.
    const bytes range2 = range_filter(8, {{64, 128}, {512, 1500}});
    const bytes node75 = classmap(1, {range2, cos_filter(2, 0x3)});
    bytes bad12 = classmap(1, {cos_filter(1, 0x1)});
    // The first filter starts after the 7-byte class map header and keeps its type at offset 5, so
    // this turns the CoS filter into type 12. Staging still accepts the node, but its size then
    // reads as 0.
    bad12[7 + 5] = 12;
    const bytes pol = policer({});
    struct Case {
        const char *name;
        uint32_t id;
        bytes node;
        uint32_t size;
    };
    const Case cases[] = {
        {"a type-8 filter of 2 ranges and a type-2 filter", 1, node75, 7 + 42 + 26},
        {"a type-12 filter", 2, bad12, 0},
        {"a class map of no filter", 3, classmap(0, {}), 7},
        {"a policer", 4, pol, 76},
    };
    ASSERT_EQ(ch().open(1, 0), 0u);
    for (const Case &c : cases) ASSERT_EQ(ch().add_node(1, c.id, 0, c.node), 0u) << c.name;
    ASSERT_EQ(ch().commit(1).status, 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The start value differs from every expected size, so a size of 0 has to be written by
        // the call and cannot be left over.
        uint32_t size = 0xDEAD;
        ASSERT_EQ(ch().get_pnode_sz(c.id, &size), 0u);
        EXPECT_EQ(size, c.size);
        // Size 0 cannot be read back through the channel, so that node is read by a direct call
        // after the loop.
        if (c.size == 0) continue;
        bytes got;
        ASSERT_EQ(ch().get_pnode(c.id, c.size, &got), 0u);
        EXPECT_EQ(got, bytes(c.node.begin(), c.node.begin() + c.size));
        // The exact size is enough and one byte less is refused; a node is not cut to fit.
        EXPECT_EQ(ch().get_pnode(c.id, c.size - 1, &got), 2u) << "room too small";
    }
    // A node of size 0: the operation copies nothing and succeeds; the call
    // channel refuses an element count of 0 on the way back, so a caller of
    // the device sees 2.
    uint8_t room[16];
    memset(room, 0xA5, sizeof room);
    // The count goes in as the room, 16, and comes back as the bytes copied, 0. The 0xA5 fill
    // shows that the buffer was not touched.
    uint32_t count = sizeof room;
    EXPECT_EQ(kr_qos_get_pnode(2, room, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(room[0], 0xA5);
    uint32_t size = 0;
    EXPECT_EQ(ch().get_pnode_sz(3072, &size), 3u);
    EXPECT_EQ(ch().get_pnode_sz(9, &size), 3u);
}

// Each count or length inside a node is checked against the bytes that came with it before the
// node is staged, so a refused node must leave no entry in the session's list.
TEST_F(Store, NodesThatRunPastTheirBytesAreRefused)
{
    bytes short_count = classmap(1, {cos_filter(1, 0x1)}, 2);   // says 2 filters, holds 1
    bytes long_ranges = classmap(1, {range_filter(9, {{1, 2}, {3, 4}})});
    // Offset 7 skips the class map header and 6 the filter header, which lands on the range count.
    kr_put_le32(&long_ranges[7 + 6], 3);                          // says 3 ranges, holds 2
    bytes pol75 = policer({});
    pol75.pop_back();
    bytes header_only = classmap(1, {});
    header_only.pop_back();                                       // 6 bytes: no filter count
    struct Case {
        const char *name;
        bytes node;
        uint32_t status;
    };
    const Case cases[] = {
        {"filter count past the bytes", short_count, 2},
        {"range count past the bytes", long_ranges, 2},
        {"a policer of 75 bytes", pol75, 2},
        {"a class map of 6 bytes", header_only, 2},
        {"a walk that stops at type 0 needs no more", [] { bytes b = classmap(1, {cos_filter(1, 1)}, 3); b[7 + 5] = 0; return b; }(), 0},
        {"a node of type 2", [] { bytes b = policer({}); b[0] = 2; return b; }(), 1},
        // The packet path asserts on a bitmap whose size word is not its type's.
        {"a CoS bitmap that says 8 bytes", [] { bytes b = classmap(1, {cos_filter(1, 0x1)}); kr_put_le32(&b[7 + 6], 8); return b; }(), 2},
        {"a DSCP bitmap that says 4 bytes", classmap(1, {filter(3, [] { bytes v(20, 0); v[0] = 4; return v; }())}), 2},
        {"a second filter's QoS-group bitmap that says 0", classmap(1, {cos_filter(1, 0x1), filter(6, bytes(20, 0))}), 2},
        {"a DSCP bitmap of 8 bytes", classmap(1, {filter(3, [] { bytes v(20, 0); v[0] = 8; return v; }())}), 0},
        {"a QoS-group bitmap of 16 bytes", classmap(1, {filter(6, [] { bytes v(20, 0); v[0] = 16; return v; }())}), 0},
    };
    ASSERT_EQ(ch().open(1, 0), 0u);
    // Each row gets its own id. A repeated id would keep the earlier node and return 0, which
    // would hide the row's own result.
    uint32_t id = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        EXPECT_EQ(ch().add_node(1, id, 0, c.node), c.status);
        EXPECT_EQ(kr_int32_list_find(&qos_session[1].qos_add_node, id), c.status == 0 ? 1 : 0) << "staged";
        // Only refusals with status 2 log this text. The unknown node type is refused with 1 and
        // must not add to the count, which log_clear restarts for each row.
        EXPECT_EQ(dp_test::log_count("QOSTABLE_NODE_ERR kr_qos_add_pnode: add pnode - node"), c.status == 2 ? 1 : 0);
        id++;
    }
}

// A pool is recorded only for a class map that holds a queuing filter, wherever it stands in the
// list: node 20 has it second, after a CoS filter. Node 22 is given pool 8, which is not kept.
TEST_F(Store, QueuingClassMapsRecordTheirPool)
{
    const bytes qcm = classmap(0, {cos_filter(1, 1), queue_filter(2)});
    // Type 11 counts as a queuing filter too, so node 21 records its pool.
    bytes proto = classmap(0, {filter(11, bytes(20, 0))});
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_EQ(ch().add_node(1, 20, 7, qcm), 0u);
    ASSERT_EQ(ch().add_node(1, 21, 9, proto), 0u);
    ASSERT_EQ(ch().add_node(1, 22, 8, classmap(0, {cos_filter(1, 1)})), 0u);
    uint32_t pool = 0;
    // The two list calls report differently: get_data returns 0 when the id is found, while find
    // returns 0 when it is absent.
    EXPECT_EQ(kr_int32_list_get_data(&qos_session[1].qos_add_respool, 20, &pool), 0);
    EXPECT_EQ(pool, 7u);
    EXPECT_EQ(kr_int32_list_get_data(&qos_session[1].qos_add_respool, 21, &pool), 0);
    EXPECT_EQ(pool, 9u);
    EXPECT_EQ(kr_int32_list_find(&qos_session[1].qos_add_respool, 22), 0) << "no queuing filter";
    // Committed into the lookup table, each queuing class gets its host pool.
    ASSERT_EQ(ch().commit(1).status, 0u);
    ASSERT_NE(kr_qos_respool_table.respool[20], nullptr);
    ASSERT_NE(kr_qos_respool_table.respool[21], nullptr);
    EXPECT_EQ(kr_qos_respool_table.respool[20]->gclassid, 7u);
    EXPECT_EQ(kr_qos_respool_table.respool[21]->gclassid, 9u);
    EXPECT_EQ(kr_qos_respool_table.respool[22], nullptr);
    EXPECT_EQ(kr_qos_respool_count, 2u);
    // Nothing may stay pending, since the commit has already given both classes their host pools.
    EXPECT_EQ(kr_int32_list_count(&qos_pending_respool), 0u);
}

TEST_F(Store, TableMapsAndTheQueuingSwitch)
{
    // Map 0 is left out of this loop because it starts as all zeros, while the others start as the
    // identity map.
    for (uint32_t m = 1; m < KR_QOS_TMAPS; m++) {
        SCOPED_TRACE(m);
        for (uint32_t d = 0; d < 64; d++) ASSERT_EQ(kr_qos_tmap[m].map[d], d);
        EXPECT_EQ(kr_qos_tmap[m].word1, 0u);
        EXPECT_EQ(kr_qos_tmap[m].word2, 255u);
    }
    for (uint32_t d = 0; d < 64; d++) ASSERT_EQ(kr_qos_tmap[0].map[d], 0u);
    EXPECT_EQ(kr_qos_tmap[0].word2, 0u);
    bytes map(64);
    // A reversed map differs from the identity at every index, so a write that did not take effect
    // cannot pass.
    for (uint32_t d = 0; d < 64; d++) map[d] = (uint8_t)(63 - d);
    EXPECT_EQ(ch().set_tmap(14, tmap(map, 0x11223344, 7)), 0u);
    EXPECT_EQ(kr_qos_tmap[14].map[0], 63u);
    EXPECT_EQ(kr_qos_tmap[14].map[63], 0u);
    EXPECT_EQ(kr_qos_tmap[14].word1, 0x11223344u);
    EXPECT_EQ(kr_qos_tmap[14].word2, 7u);
    EXPECT_EQ(ch().set_tmap(15, tmap(map, 0, 0)), 2u);
    // The same call is made three times with the same arguments and its result alternates, so the
    // order of the expected values matters.
    for (uint32_t expect : {0u, 1u, 0u}) EXPECT_EQ(ch().call(475, 0, 16, nullptr), expect);
}

TEST_F(Store, AbortReopenAndReverifyFreeWhatWasStaged)
{
    make_port(50);
    // The baseline is read after the port is made, so later differences come from the sessions
    // alone.
    const uint32_t objects = qos_heap->objects, used = qos_heap->bytes;
    // A failed ASSERT leaves only this lambda, not the test, so each call to it is wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    auto stage = [&](uint32_t session) {
        ASSERT_EQ(ch().open(session, 0), 0u);
        ASSERT_NO_FATAL_FAILURE(stage_policy(session, 3, 100, 101));
        ASSERT_NO_FATAL_FAILURE(stage_policy(session, 0, 0, kNone));   // ids 0 are staged too
        ASSERT_EQ(ch().add_node(session, 102, 4, classmap(0, {queue_filter(1)})), 0u);
        ASSERT_EQ(ch().add_inst(session, inst_req(1, pinst(3, 1, 1, 0, 0, 50))).status, 0u);
        ASSERT_EQ(ch().add_inst(session, inst_req(2, pinst(0, 2, 2, 0, 0, 50))).status, 0u);
        ASSERT_EQ(ch().verify(session).status, 0u);
    };
    ASSERT_NO_FATAL_FAILURE(stage(1));
    // This shows that staging did allocate; without it the equal counts after the abort would
    // prove nothing.
    EXPECT_GT(qos_heap->objects, objects);
    EXPECT_EQ(ch().abort(1), 0u);
    EXPECT_EQ(qos_heap->objects, objects);
    EXPECT_EQ(qos_heap->bytes, used);
    EXPECT_EQ(staged(1, &kr_qos_session_t::qos_add_respool), 0u);

    // Reopened without commit or abort: what the session held is freed.
    ASSERT_NO_FATAL_FAILURE(stage(2));
    EXPECT_EQ(ch().open(2, 1), 0u);
    EXPECT_EQ(qos_heap->objects, objects);
    EXPECT_EQ(qos_heap->bytes, used);

    // Verified twice: the first instances (and their policers) go.
    ASSERT_NO_FATAL_FAILURE(stage(1));
    // The count already includes the instances built by the first verify. If the second verify
    // kept them beside its own, the total would grow.
    const uint32_t after_one = qos_heap->objects;
    ASSERT_EQ(ch().verify(1).status, 0u);
    EXPECT_EQ(qos_heap->objects, after_one);
    EXPECT_EQ(ch().abort(1), 0u);
    EXPECT_EQ(qos_heap->objects, objects);
    EXPECT_EQ(ch().abort(3), 2u);
}

TEST_F(Store, ClearTablesEmptiesEveryTableAndStage)
{
    for (uint32_t ltl : {20u, 50u, 561u}) make_port(ltl);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, 50), 0u);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_EQ(install(1, 2, 3, KR_QOS_USE_EGRESS, 20), 0u);
    // Session 2 works on table 1 and binds policy 3, which was staged only in session 1: committed
    // policies are shared by both tables.
    ASSERT_EQ(ch().open(2, 1), 0u);
    ASSERT_EQ(install(2, 3, 3, KR_QOS_USE_EGRESS, 561), 0u);
    ASSERT_EQ(ch().switch_table(1, 0), 0u);
    // The instance on port 561 was installed in table 1, and its bit is checked once the switch
    // has made that table the lookup table.
    ASSERT_TRUE(egress_bit(561));
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 4, 110, kNone));   // staged, never committed

    ASSERT_EQ(ch().clear_tables(), 0u);
    for (uint32_t t = 0; t < KR_QOS_MAX_TABLES; t++)
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
            for (uint32_t k = 0; k < KR_QOS_SLOTS; k++) ASSERT_EQ(slot(t, ltl, k), nullptr) << t << " " << ltl;
    for (uint32_t ltl : {20u, 50u, 561u}) {
        SCOPED_TRACE(ltl);
        EXPECT_FALSE(ingress_bit(ltl));
        EXPECT_FALSE(egress_bit(ltl));
    }
    EXPECT_EQ(ingress_parse(50) & 7, 7u) << "the parse flags stay";
    uint32_t table = 9;
    ASSERT_EQ(ch().lookup_table(&table), 0u);
    // Clearing empties the tables but does not switch back: table 1, chosen above, is still the
    // lookup table. The start value 9 shows that the call wrote the result.
    EXPECT_EQ(table, 1u);
    bytes got;
    EXPECT_EQ(ch().get_policy(3, 100, &got), 1u);
    EXPECT_EQ(ch().get_pnode(100, 100, &got), 3u);
    EXPECT_EQ(staged(1, &kr_qos_session_t::qos_add_node), 0u) << "the sessions are aborted";
    // The count is compared with 0 and not with a baseline, so it covers the installed policies,
    // nodes and instances as well as policy 4, which was only staged.
    EXPECT_EQ(qos_heap->objects, 0u);
}

}  // namespace
