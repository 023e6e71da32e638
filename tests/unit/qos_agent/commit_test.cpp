// Verify, commit and abort of the QoS agent's sessions: what a commit
// removes (policies without instances in its own table, nodes nothing
// references), what it keeps (a policy with instances, another table's open
// session), the channel instance skipped at verify, a failed session's
// answers, and the access-list references its class maps take and give back.
#include <cstring>
#include <random>

#include "kr_bytes.h"
#include "kraclagent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "qos_agent_env.h"
#include "sup_acl_compiler.h"
#include "sup_pdl_acl.h"

namespace {

using namespace qos_test;
using agent_env::calls_of;
using agent_env::logged;

// The last field is the target type. It is 0 here, unlike the type 1 channel target that
// VerifySkipsAChannelWhoseMembersCannotBeRead builds by hand.
sup_pdl_qos::qos_instance on_vnic(uint32_t id, uint32_t n, uint8_t use = 1)
{
    return {id, use, vnic_if(n), 0, 0};
}

sup_pdl_qos::policy policy_of(uint64_t gid, std::vector<sup_pdl_qos::qos_class> classes,
                              std::vector<sup_pdl_qos::qos_instance> inst)
{
    sup_pdl_qos::policy p;
    p.gid = gid;
    p.classes = std::move(classes);
    p.instances = std::move(inst);
    return p;
}

// Keeps the argument of each recorded call of the operation, in the order calls_of gives them.
// Tests compare the whole vector, so an unexpected extra call fails them just as a missing one
// does.
std::vector<uint32_t> args_of(uint32_t op)
{
    std::vector<uint32_t> out;
    for (const agent_env::dp_call &c : calls_of(op)) out.push_back(c.arg);
    return out;
}

class Commit : public Env {};

TEST_F(Commit, APolicyWithoutInstancesDoesNotSurviveItsCommitInItsOwnTableOnly)
{
    // B's session is opened first and left open with a policy that has no instance. When A
    // commits, policy 90 is just as removable as A's policy 51, and only its table keeps it alive.
    sup_pdl::driver b = driver(kB);
    ASSERT_TRUE(b.open());
    b.item(sup_pdl::ADD_POLICY, 90, 0, {});
    const int b_policy = kr_get_lpolicy_id(kTblB, 90);
    ASSERT_GE(b_policy, 0);
    sup_pdl::driver a = driver(kA);
    ASSERT_TRUE(a.open());
    sup_pdl_qos::send_policy(a, policy_of(50, {cos_class(60)}, {on_vnic(900, 0)}));
    sup_pdl_qos::send_policy(a, policy_of(51, {cos_class(61)}, {}));
    // The local ids have to be read before the commit: the delete call carries the local id, and
    // the mapping of 51 is gone afterwards.
    const int kept = kr_get_lpolicy_id(kTblA, 50), gone = kr_get_lpolicy_id(kTblA, 51);
    agent_env::clear_records();
    auto r = a.verify();
    ASSERT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK);
    r = a.commit();
    ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK);
    EXPECT_EQ(r->code, 1000u);
    // One call in all: policy 50 has an instance and 90 belongs to the other table, so neither may
    // show up here.
    EXPECT_EQ(args_of(KR_OP_QOS_DEL_POLICY), (std::vector<uint32_t>{uint32_t(gone)}));
    EXPECT_EQ(kr_get_lpolicy_id(kTblA, 51), -1);
    EXPECT_EQ(kr_get_lpolicy_id(kTblA, 50), kept);
    EXPECT_EQ(kr_get_lnode_id(kTblA, 61), -1) << "its class map went with it";
    // Only the node of class 61 goes. Class 60 is still referenced by policy 50.
    EXPECT_EQ(args_of(KR_OP_QOS_DEL_PNODE).size(), 1u);
    EXPECT_EQ(kr_get_lpolicy_id(kTblB, 90), b_policy) << "the other supervisor's open session keeps its policy";
    ASSERT_NE(ses_of(kB), nullptr);
    EXPECT_EQ(ses_of(kA), nullptr) << "the committed slot is free";
    ASSERT_NE(policy_id_map[kept].active, nullptr);
    EXPECT_EQ(kr_get_le32(policy_id_map[kept].active->rec + 15), 49u);
}

TEST_F(Commit, ANodeLeavesWithItsLastReference)
{
    // Two sessions download different policies with the same class map 60. Both resolve to one
    // local node, which then counts two references.
    ASSERT_NO_FATAL_FAILURE(download(kA, policy_of(50, {cos_class(60)}, {on_vnic(900, 0)})));
    ASSERT_NO_FATAL_FAILURE(download(kA, policy_of(51, {cos_class(60)}, {on_vnic(901, 1)})));
    const int n = kr_get_lnode_id(kTblA, 60);
    ASSERT_GE(n, 0);
    const int p50 = kr_get_lpolicy_id(kTblA, 50), p51 = kr_get_lpolicy_id(kTblA, 51);
    EXPECT_EQ(kr_qos_pnodeid_ref_cnt(uint32_t(n)), 2u);
    // One row per session. The rows depend on their order: the first takes the count from 2 to 1
    // and the node stays, the second takes it from 1 to 0 and the node goes. Swapped, each row
    // would check the wrong policy's turn.
    struct Case {
        uint64_t policy;
        bool node_stays;
        uint32_t refs_after;
    };
    for (const Case &c : {Case{50, true, 1}, Case{51, false, 0}}) {
        SCOPED_TRACE(c.policy);
        sup_pdl::driver d = driver(kA);
        ASSERT_TRUE(d.open());
        // The item names both the policy and the class, so it detaches class 60 from that one
        // policy and leaves the other policy's reference alone.
        d.item(sup_pdl::DEL_NODE, c.policy, 60, {});
        agent_env::clear_records();
        // Committed without a verify before it, so the removal does not depend on one.
        auto r = d.commit();
        ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK);
        EXPECT_EQ(kr_qos_pnodeid_ref_cnt(uint32_t(n)), c.refs_after);
        EXPECT_EQ(kr_get_lnode_id(kTblA, 60), c.node_stays ? n : -1);
        EXPECT_EQ(args_of(KR_OP_QOS_DEL_PNODE), c.node_stays ? std::vector<uint32_t>{} : std::vector<uint32_t>{uint32_t(n)});
        // The queues of the class leave the policy that deleted it.
        auto q = calls_of(KR_OP_QOS_DELETE_QUEUE_FROM_NODE);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].arg, uint32_t(n));
        // The call's argument is the node and its payload starts with the 16-bit local id of the
        // policy. The data path is therefore told which policy loses the queues, even while the
        // other one still uses the node.
        EXPECT_EQ(kr_get_le16(q[0].sent.data()), c.policy == 50 ? p50 : p51);
    }
}

TEST_F(Commit, VerifySkipsAChannelWhoseMembersCannotBeRead)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_TRUE(d.open());
    sup_pdl_qos::qos_instance pc{902, 1, 561, 0, 1};   // a target of type 1 stays as sent
    // The channel instance is sent first, so the virtual interface behind it shows that verify
    // carries on after a skipped instance instead of stopping there.
    sup_pdl_qos::send_policy(d, policy_of(50, {cos_class(60)}, {pc, on_vnic(900, 0)}));
    agent_env::clear_records();
    auto r = d.verify();
    ASSERT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK);
    EXPECT_TRUE(logged("DPAQOS_INTERNAL_ERR qosagent: verify - failed to get members from uplink"));
    // Instance 902 never reaches the data path. The record of the one call that does starts with
    // the instance id, 900.
    auto sent = calls_of(KR_OP_QOS_ADD_INST);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(kr_get_le32(sent[0].sent.data()), 900u);
    EXPECT_EQ(calls_of(KR_OP_QOS_VERIFY).size(), 1u);
}

TEST_F(Commit, AFailedSessionAnswers1002AndIsCleanedUpAtCommit)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_TRUE(d.open());
    d.item(sup_pdl::ADD_POLICY, 50, 0, {});
    d.item(sup_pdl::DEL_POLICY, 77, 0, {});   // unknown: the session fails
    ASSERT_EQ(ses_of(kA)->state, KR_QOS_SES_FAILED);
    agent_env::clear_records();
    auto r = d.verify();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::VERIFY_FAIL);
    EXPECT_EQ(std::vector<uint32_t>({r->code, r->site, r->flag}), (std::vector<uint32_t>{1002, 2452, 0xFFFFFFFF}));
    // Verifying a failed session is answered by the agent alone, with no operation sent to the
    // data path.
    EXPECT_TRUE(qos_ops().empty());
    r = d.commit();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::COMMIT_FAIL);
    EXPECT_EQ(std::vector<uint32_t>({r->code, r->site}), (std::vector<uint32_t>{1002, 2543}));
    // The clean-up happens at commit: the data path gets an abort and no commit, although the
    // supervisor asked for a commit.
    EXPECT_EQ(qos_ops(), (std::vector<uint32_t>{KR_OP_QOS_ABORT}));
    EXPECT_EQ(ses_of(kA), nullptr);
    // Policy 50 was accepted before the bad item arrived, and its id is taken back along with the
    // session.
    EXPECT_EQ(kr_get_lpolicy_id(kTblA, 50), -1);
    r = d.abort();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::vector<uint32_t>({r->code, r->site}), (std::vector<uint32_t>{1001, 2735})) << "no session now";
}

TEST_F(Commit, APolicyDeletedWithItsInstancesInPlaceIsKeptWith1008)
{
    ASSERT_NO_FATAL_FAILURE(download(kA, policy_of(50, {cos_class(60)}, {on_vnic(900, 0)})));
    const int p = kr_get_lpolicy_id(kTblA, 50);
    sup_pdl::driver d = driver(kA);
    ASSERT_TRUE(d.open());
    // No DEL_INST goes with it, so instance 900 still hangs on the policy when the commit looks at
    // it.
    d.item(sup_pdl::DEL_POLICY, 50, 0, {});
    auto r = d.commit();
    ASSERT_TRUE(r);
    // The opcode still reports success. Only the code, 1008 instead of 1000, tells the supervisor
    // that the policy was kept.
    EXPECT_EQ(r->opcode, sup_pdl::COMMIT_OK);
    EXPECT_EQ(std::vector<uint32_t>({r->code, r->site}), (std::vector<uint32_t>{1008, 2617}));
    EXPECT_EQ(kr_get_lpolicy_id(kTblA, 50), p);
    EXPECT_TRUE(logged("DPAQOS_INTERNAL_ERR kr_qosagent_commit 2617 KR_ASSERT FAILURE"));
}

TEST_F(Commit, AbortOfAnOpenSessionFreesWhatItAllocated)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_TRUE(d.open());
    sup_pdl_qos::send_policy(d, policy_of(50, {cos_class(60)}, {on_vnic(900, 0)}));
    // Local ids are handed out as the items arrive, before any verify, which is why an abort has
    // something to free. The id is read now because the mapping is gone after the abort.
    const int n = kr_get_lnode_id(kTblA, 60);
    agent_env::clear_records();
    auto r = d.abort();
    ASSERT_TRUE(r && r->opcode == sup_pdl::ABORT_OK);
    EXPECT_EQ(std::vector<uint32_t>({r->code, r->site}), (std::vector<uint32_t>{1000, 2729}));
    // The comparison is exact and ordered: the abort first, then the removal of the pool numbered
    // after the node. No separate policy or node deletes are sent.
    EXPECT_EQ(qos_ops(), (std::vector<uint32_t>{KR_OP_QOS_ABORT, KR_OP_QOS_DEL_PLAT_RESPOOL}));
    EXPECT_EQ(args_of(KR_OP_QOS_DEL_PLAT_RESPOOL), (std::vector<uint32_t>{uint32_t(n)}));
    EXPECT_EQ(kr_get_lpolicy_id(kTblA, 50), -1);
    EXPECT_EQ(kr_get_lnode_id(kTblA, 60), -1);
    // The first abort released the slot, so a second one finds no session and answers 1001.
    r = d.abort();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::vector<uint32_t>({r->code, r->site}), (std::vector<uint32_t>{1001, 2735}));
}

TEST_F(Commit, ClassMapsTakeAndGiveBackAccessListReferences)
{
    // An access list downloaded by the ACL agent, without instances of its own.
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    // The full range of a field, from 0 to its maximum. The single rule below uses it for all five
    // dimensions, listed in the same order as dims, so it matches any values.
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    set.rules = {sup_acl::Rule{1, 1, 0, {any(0), any(1), any(5), any(6), any(7)}}};
    sup_pdl::driver acl = driver(kA, true, sup_pdl_acl::kAclUser);
    ASSERT_TRUE(acl.open());
    sup_pdl_acl::send_list(acl, 31, 1031, sup_acl::compile(set), {});
    ASSERT_TRUE(acl.verify());
    auto r = acl.commit();
    ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK);
    // 0 means that the global id has no local one, as the last check of this test relies on.
    const uint32_t lacl = kr_aclagent_get_local_id(kTblA, 31);
    ASSERT_NE(lacl, 0u);
    // Reads the count from the data path's own list table, not from the agent. It gives -1 when
    // there are no lists, more than the buffer holds, a failed call or no record with this id. The
    // final check therefore sees -1 once the list is gone, while 0 means that it exists without
    // references.
    auto ref_cnt = [&]() -> int64_t {
        const uint32_t lists = agent_env::dp_read32(KR_OP_GET_NUM_ACLS, 0);
        // The buffer below holds 8 records, and this bound keeps the size passed to the call
        // within it.
        if (lists == 0 || lists > 8) return -1;
        uint8_t info[8 * KR_ACL_ID_INFO_SIZE] = {};
        uint32_t n = lists * KR_ACL_ID_INFO_SIZE;
        if (kr_dpa_call_indirect1(KR_OP_ACL_GET_ID_INFO, 0, 5, info, 0, &n) != 0) return -1;
        for (uint32_t i = 0; i < lists; i++)
            if (kr_get_le32(info + i * KR_ACL_ID_INFO_SIZE) == lacl)
                return kr_get_le32(info + i * KR_ACL_ID_INFO_SIZE + KR_ACL_INFO_REF_CNT);
        return -1;
    };
    const int64_t base = ref_cnt();
    ASSERT_EQ(base, 0) << "no instance holds it";
    sup_pdl_qos::qos_class c;
    c.classmap = 60;
    sup_qos::filter f;
    // A type 1 filter refers to an access list by its global id, here the list 31 downloaded
    // above.
    f.type = 1;
    f.id = 31;
    c.filters = {f};
    ASSERT_NO_FATAL_FAILURE(download(kA, policy_of(50, {c}, {on_vnic(900, 0)})));
    EXPECT_EQ(ref_cnt(), base + 1);
    EXPECT_EQ(calls_of(KR_OP_ACL_INC_REF_CNT).size(), 1u);
    // The instance and the policy go: the class map's reference with them.
    sup_pdl::driver d = driver(kA);
    ASSERT_TRUE(d.open());
    // The instance has to leave in the same session. With it in place the policy would be kept and
    // the commit would answer 1008 instead of 1000.
    d.item(sup_pdl::DEL_INST, 50, 0, sup_pdl_qos::instance_item(50, on_vnic(900, 0), false));
    d.item(sup_pdl::DEL_NODE, 50, 60, {});
    d.item(sup_pdl::DEL_POLICY, 50, 0, {});
    agent_env::clear_records();
    r = d.commit();
    ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK) << r->code;
    EXPECT_EQ(calls_of(KR_OP_ACL_DEC_REF_CNT).size(), 1u);
    EXPECT_EQ(kr_get_lnode_id(kTblA, 60), -1);
    EXPECT_EQ(ref_cnt(), -1) << "the list is destroyed with its last reference";
    EXPECT_EQ(kr_aclagent_get_local_id(kTblA, 31), 0u) << "and its id released";
}

}  // namespace
