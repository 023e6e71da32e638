// The QoS agent's download sessions from the supervisor's side and through
// the callbacks: the policy and node steps and what they leave in the
// session and the data path's QoS session, a second and a third open, the
// 56323 request at the first open, and one policy staged alike from both
// layouts.
#include <cstring>

#include "kr_bytes.h"
#include "kraclagent.h"
#include "krdpa_contract.h"
#include "qos_agent_env.h"

namespace {

using namespace qos_test;
using agent_env::calls_of;
using agent_env::logged;

// Global ids as the supervisor sends them. The agent gives each a local id in the supervisor's
// table, which the tests look up with kr_get_lpolicy_id and kr_get_lnode_id.
constexpr uint64_t kPolicy = 50, kClass = 60;

// Drives supervisor A's session in two ways: the driver sends opens and items as a supervisor
// would, while step() calls one callback directly so that its own return value can be checked.
class Session : public Env {
public:
    // Supervisor A's session open, with policy 50 added.
    qos_agent_session *open_with_policy(sup_pdl::driver &d)
    {
        auto r = d.open();
        EXPECT_TRUE(r && r->opcode == sup_pdl::OPEN_OK);
        d.item(sup_pdl::ADD_POLICY, kPolicy, 0, {});
        // Drops the records of the open and of the policy item, so that a case which expects
        // qos_ops() to be empty sees only what its own steps caused.
        agent_env::clear_records();
        return ses_of(kA);
    }
    // Calls one session callback as supervisor A and returns its answer. The message and both
    // reply pointers are null, and an empty payload goes in as a null pointer with size 0, which
    // is how the "no payload" case gets its input.
    int step(int (*cb)(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **, uint32_t *),
             uint64_t g, uint64_t k, bytes payload = {})
    {
        return cb(key_of(kA), nullptr, 1, g, k, payload.empty() ? nullptr : payload.data(), (uint32_t)payload.size(),
                  nullptr, nullptr);
    }
};

TEST_F(Session, StepsAgainstTheSessionAndTheDataPath)
{
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas below cannot capture anything. The fixture, the
        // driver and the session come in as arguments instead.
        void (*run)(Session *, sup_pdl::driver &, qos_agent_session *);
    };
    const Case cases[] = {
        {"deleting an unknown node answers 0 and leaves the session open; an unknown policy fails it",
         [](Session *t, sup_pdl::driver &, qos_agent_session *s) {
             // The node step has to come first: it must leave the session open, whereas the
             // unknown policy after it puts the session into the failed state.
             EXPECT_EQ(t->step(kr_qosagent_del_plcy_node, kPolicy, 999), 0);
             EXPECT_EQ(s->state, KR_QOS_SES_OPEN);
             EXPECT_EQ(s->deleted_lnodes.count, 0u);
             EXPECT_EQ(t->step(kr_qosagent_del_plcy, 777, 0), 1);
             EXPECT_EQ(s->state, KR_QOS_SES_FAILED);
         }},
        {"adding a known policy answers 0 with the warning and records nothing",
         [](Session *t, sup_pdl::driver &, qos_agent_session *s) {
             EXPECT_EQ(t->step(kr_qosagent_add_plcy, kPolicy, 0), 0);
             EXPECT_TRUE(logged("DPAQOS_INTERNAL_WARN kr_qosagent_add_plcy: 50 Policy was already present at 0"));
             // The one entry is the policy that open_with_policy added. A second add that was
             // recorded would make the count 2.
             EXPECT_EQ(s->added_plcys.count, 1u);
             EXPECT_TRUE(qos_ops().empty());
         }},
        {"replacing an unknown node, or one no policy references, runs as an add",
         [](Session *t, sup_pdl::driver &, qos_agent_session *s) {
             const bytes cm = sup_pdl_qos::classmap_item(cos_class(kClass), false);
             EXPECT_EQ(t->step(kr_qosagent_replace_plcy_node, kPolicy, kClass, cm), 0);
             EXPECT_TRUE(logged("qosagent: replacing node calling add since we don't have it!"));
             EXPECT_EQ(calls_of(KR_OP_QOS_ADD_PNODE).size(), 1u);
             agent_env::clear_records();
             // The first replace created node 60, but no policy uses it yet, so its list of
             // references is empty and this replace takes the add path again. The session still
             // counts the node once.
             EXPECT_EQ(t->step(kr_qosagent_replace_plcy_node, kPolicy, kClass, cm), 0);
             EXPECT_TRUE(logged("calling add since we don't have it")) << "known, but refs are empty";
             EXPECT_EQ(s->added_lnodes.count, 1u);
             EXPECT_EQ(s->state, KR_QOS_SES_OPEN);
         }},
        {"replace policy always answers 1 and leaves the session",
         [](Session *t, sup_pdl::driver &, qos_agent_session *s) {
             EXPECT_EQ(t->step(kr_qosagent_replace_plcy, kPolicy, 0), 1);
             EXPECT_EQ(s->state, KR_QOS_SES_OPEN);
             EXPECT_TRUE(qos_ops().empty());
         }},
        {"after a failed add node every later step answers 1 without effect",
         [](Session *t, sup_pdl::driver &, qos_agent_session *s) {
             // Makes the data path refuse the node. The agent must then undo its own part as well:
             // the local id it had just given class 60 goes back, and the session records no added
             // node.
             agent_env::failing_ops() = {KR_OP_QOS_ADD_PNODE};
             const bytes cm = sup_pdl_qos::classmap_item(cos_class(kClass), false);
             EXPECT_EQ(t->step(kr_qosagent_add_plcy_node, kPolicy, kClass, cm), 1);
             EXPECT_EQ(s->state, KR_QOS_SES_FAILED);
             EXPECT_EQ(kr_get_lnode_id(kTblA, kClass), -1) << "the new node is freed again";
             EXPECT_EQ(s->added_lnodes.count, 0u);
             // With the forced failure taken away, the answers of 1 below can only come from the
             // failed state of the session, not from the data path.
             agent_env::clear_answers();
             agent_env::clear_records();
             EXPECT_EQ(t->step(kr_qosagent_add_plcy_node, kPolicy, kClass, cm), 1);
             EXPECT_EQ(t->step(kr_qosagent_add_plcy, 51, 0), 1);
             EXPECT_EQ(t->step(kr_qosagent_del_plcy, kPolicy, 0), 1);
             EXPECT_EQ(t->step(kr_qosagent_del_plcy_node, kPolicy, kClass), 1);
             EXPECT_TRUE(qos_ops().empty());
             // Policy 51 was refused before it got a local id, so a failed session leaves no trace
             // in the table either.
             EXPECT_EQ(kr_get_lpolicy_id(kTblA, 51), -1);
         }},
        {"a node the codec cannot size or decode answers 1 and leaves the session open",
         [](Session *t, sup_pdl::driver &, qos_agent_session *s) {
             EXPECT_EQ(t->step(kr_qosagent_add_plcy_node, kPolicy, kClass, {0, 0, 0, 1, 0, 19, 0, 9, 1}), 1);
             bytes cut = sup_pdl_qos::classmap_item(cos_class(kClass), false);
             // Cuts the last 3 bytes off a class map that is otherwise well formed. Unlike a data
             // path failure, an undecodable payload is refused before any operation is sent, and
             // the session stays usable.
             cut.resize(cut.size() - 3);
             EXPECT_EQ(t->step(kr_qosagent_add_plcy_node, kPolicy, kClass, cut), 1);
             EXPECT_EQ(t->step(kr_qosagent_add_plcy_node, kPolicy, kClass), 1) << "no payload";
             EXPECT_EQ(s->state, KR_QOS_SES_OPEN);
             EXPECT_TRUE(qos_ops().empty());
         }},
        {"a second open by one supervisor aborts its session first; a third supervisor cannot open",
         [](Session *t, sup_pdl::driver &d, qos_agent_session *) {
             auto r = d.open();
             // A failed ASSERT returns from the lambda only, so the loop below still goes on to
             // the next case.
             ASSERT_TRUE(r);
             EXPECT_EQ(r->opcode, sup_pdl::OPEN_OK);
             // The order counts: the old session is aborted before the new one opens. An exact
             // match also shows that nothing else was sent.
             EXPECT_EQ(qos_ops(), (std::vector<uint32_t>{KR_OP_QOS_ABORT, KR_OP_QOS_OPEN}));
             EXPECT_EQ(kr_get_lpolicy_id(kTblA, kPolicy), -1) << "the aborted session's policy is freed";
             // A and B now hold a session each, so neither the allocator nor the open callback has
             // room for a third key, and the output pointer stays null.
             sup_pdl::driver b = t->driver(kB);
             ASSERT_TRUE(b.open());
             qos_agent_session *third = nullptr;
             EXPECT_EQ(kr_qos_alloc_ses(0x12345, &third), -1);
             EXPECT_EQ(third, nullptr);
             EXPECT_EQ(kr_qosagent_open(0x12345, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr), -1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh agent, since some leave a failed session or extra ids behind.
        // The framework has already run SetUp once, and the SetUp here leaves it something to tear
        // down at the end.
        TearDown();
        SetUp();
        sup_pdl::driver d = driver(kA);
        qos_agent_session *s = open_with_policy(d);
        ASSERT_NE(s, nullptr);
        c.run(this, d, s);
    }
}

TEST_F(Session, TheFirstOpenAsksForTheTableMapsOnce)
{
    sup_pdl::driver a = driver(kA), b = driver(kB);
    ASSERT_TRUE(a.open());
    agent_env::pump(4);
    // Reading the messages also takes them away, as the later check for an empty list relies on.
    auto got = received(kA, MTS_OPC_QOSMGR_GLOBAL_INFO_REQ);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], bytes(32, 0));
    EXPECT_EQ(received(kB, MTS_OPC_QOSMGR_GLOBAL_INFO_REQ).size(), 1u) << "every active supervisor";
    ASSERT_TRUE(b.open());
    // A's second open replaces its session, yet neither it nor B's first open asks for the maps
    // again.
    ASSERT_TRUE(a.open());
    agent_env::pump(4);
    EXPECT_TRUE(received(kA, MTS_OPC_QOSMGR_GLOBAL_INFO_REQ).empty());
    // Cleaning up table B is enough to make A's next open ask again, so the request is not tied to
    // the opening supervisor's own table.
    kr_qosagent_cleanup_tbl(kTblB);
    ASSERT_TRUE(a.open());
    agent_env::pump(4);
    EXPECT_EQ(received(kA, MTS_OPC_QOSMGR_GLOBAL_INFO_REQ).size(), 1u) << "again after a table clean-up";
}

TEST_F(Session, OnePolicyStagesAlikeFromBothLayouts)
{
    uint32_t lacl = 0;
    ASSERT_EQ(kr_map_alloc_lacl_id(kTblA, 31, &lacl), 0);
    sup_pdl_qos::policy p;
    p.gid = kPolicy;
    sup_pdl_qos::qos_class acl_class;
    acl_class.classmap = 61;
    sup_qos::filter acl;
    acl.type = 1;
    acl.id = 31;
    sup_qos::filter nested;
    nested.type = 7;
    nested.id = 62;
    acl_class.filters = {acl, nested};
    acl_class.policer = 70;
    acl_class.policer_cfg.cir = 10;
    acl_class.policer_cfg.bc = 2000;
    acl_class.policer_cfg.flags = 0x02;
    sup_pdl_qos::qos_class inner = cos_class(62);
    // Class map 62 comes before class map 61, whose second filter refers to it, so 62 already has
    // a local id when 61 is staged.
    p.classes = {inner, acl_class};
    std::vector<std::vector<bytes>> staged;
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "older layout" : "current layout");
        TearDown();
        SetUp();
        // The new environment has an empty table, so access list 31 needs its local id again
        // before the download. The filter check below compares against this value.
        ASSERT_EQ(kr_map_alloc_lacl_id(kTblA, 31, &lacl), 0);
        sup_pdl::driver d = driver(kA, older);
        ASSERT_TRUE(d.open());
        agent_env::clear_records();
        sup_pdl_qos::send_policy(d, p);
        qos_agent_session *s = ses_of(kA);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->state, KR_QOS_SES_OPEN);
        std::vector<bytes> sent;
        for (const agent_env::dp_call &c : agent_env::calls())
            if (c.op == KR_OP_QOS_ADD_PNODE || c.op == KR_OP_QOS_ADD_POLICY) sent.push_back(c.sent);
        // In order: class map 62, class map 61, the policer, the policy. The fixed indexes 1 and 3
        // below depend on it.
        ASSERT_EQ(sent.size(), 4u) << "two class maps, the policer, the policy";
        // The access list and the nested class map carry local ids.
        const bytes &cm = sent[1];
        const int nested_id = kr_get_lnode_id(kTblA, 62);
        ASSERT_GE(nested_id, 0);
        // The first filter starts at byte 8 + 4 + 3 = 15 of the class map, and the second lies one
        // KR_QOS_FILTER_SIZE further on.
        EXPECT_EQ(kr_get_le32(&cm[8 + 4 + 3 + KR_QOS_FLT_VALUE]), lacl);
        EXPECT_EQ(kr_get_le32(&cm[8 + 4 + 3 + KR_QOS_FILTER_SIZE + KR_QOS_FLT_VALUE]), uint32_t(nested_id));
        ASSERT_EQ(s->added_aclrefs.count, 1u);
        // The policy: its classes and policer by local id.
        const bytes &pol = sent[3];
        EXPECT_EQ(kr_get_le32(&pol[0]), uint32_t(kr_get_lpolicy_id(kTblA, kPolicy)));
        EXPECT_EQ(kr_get_le32(&pol[4]), 2u);
        EXPECT_EQ(kr_get_le32(&pol[8 + KR_QOS_AG_CLASSMAP]), uint32_t(nested_id));
        // Class 62 has no policer, which the policy's record shows as all ones. The second record,
        // one KR_QOS_AG_SIZE on, names policer 70 by its local id.
        EXPECT_EQ(kr_get_le32(&pol[8 + KR_QOS_AG_POLICER]), 0xFFFFFFFFu);
        EXPECT_EQ(kr_get_le32(&pol[8 + KR_QOS_AG_SIZE + KR_QOS_AG_POLICER]), uint32_t(kr_get_lnode_id(kTblA, 70)));
        staged.push_back(sent);
    }
    ASSERT_EQ(staged.size(), 2u);
    // The byte strings contain local ids, so they match only if both runs also gave out the same
    // ids.
    EXPECT_EQ(staged[0], staged[1]);
}

}  // namespace
